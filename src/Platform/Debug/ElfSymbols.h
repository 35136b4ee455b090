#pragma once

#include <QString>

#include <cstdint>

// The address of a symbol in an ELF file's symbol tables (its link-time
// value), or 0 when the file or the symbol is missing.
uint64_t FindElfSymbol(const QString& fileName, const char* symbol);
