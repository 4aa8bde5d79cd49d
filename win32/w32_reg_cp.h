// Conversion between the registry's stored ANSI bytes (code page 1252) and
// UTF-16, as the A-form and W-form registry calls need it.
#pragma once
#include <string>

#include "win32/w32_types.h"

// ANSI bytes to UTF-16 code units; every byte maps to one unit.
std::u16string w32_reg_ansi_to_wide(const std::string &ansi);
// A NUL-terminated UTF-16 text to ANSI bytes; a character outside the code
// page (or a lone surrogate) becomes '?', a surrogate pair one '?'.
std::string w32_reg_wide_to_ansi(LPCWSTR wide);
