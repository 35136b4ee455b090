#include "Platform/SSH/LibSsh.h"

#include <string>

// The message names the file and the loader's reason, not the missing function.
void TLibSshSpec::Raise(const TLibraryFailure& failure) {
    throw ELibSshLoadError("Az SSH könyvtár (" + failure.File +
                           ") nem tölthető be: " + failure.Reason);
}
