#include "Platform/Fonts/FontCatalogue.h"

#include <fontconfig/fontconfig.h>

#include <system_error>

TFontCatalogueReader::TFontCatalogueReader() {
    try {
        // fontconfig keeps one current configuration per process and sets it
        // atomically, so the toolkit finds it in place or reads its own.
        FRead = std::async(std::launch::async, [] { return FcInit() == FcTrue; });
    } catch (const std::system_error&) {
    }
}

TFontCatalogueReader::~TFontCatalogueReader() {
    if (FRead.valid())
        FRead.wait();
}

bool TFontCatalogueReader::Read() {
    if (FRead.valid())
        FReadOk = FRead.get();
    else if (!FReadOk)
        FReadOk = FcInit() == FcTrue;
    return FReadOk;
}
