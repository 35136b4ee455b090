/*
 * Turns a failed open of libcrypto into ECryptoLibraryError, whose message names the library file
 * and the loader's reason and always ends with a full stop.
 */
#include "Platform/Crypto/LibCrypto.h"

#include <QString>

void TLibCryptoSpec::Raise(const TLibraryFailure& failure) {
    QString text = QStringLiteral("A titkosító könyvtár (%1) nem tölthető be: %2")
                       .arg(QString::fromLocal8Bit(failure.File.c_str()),
                            QString::fromLocal8Bit(failure.Reason.c_str()));
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    throw ECryptoLibraryError(text);
}
