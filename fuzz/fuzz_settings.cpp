/*
 * libFuzzer entry point that hands each generated input, as a QByteArray, to the settings reader.
 */
#include "FuzzTargets.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzTargets::Settings(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
