#pragma once

#include <QString>

#include <cstdint>

// The address of a function in an ELF file's symbol tables (its link-time
// value), or 0 when the file or the symbol is missing.
uint64_t FindElfSymbol(const QString& fileName, const char* symbol);

// A function's link-time address and size in bytes; false (and both 0) when
// the file or the symbol is missing.
bool FindElfFunction(const QString& fileName, const char* symbol, uint64_t& value, uint64_t& size);
