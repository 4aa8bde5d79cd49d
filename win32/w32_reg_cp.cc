// Code page 1252 conversion of the registry stand-in.
#include "win32/w32_reg_cp.h"

namespace {

// UTF-16 of the bytes 0x80 to 0x9F; the five bytes the code page leaves
// undefined map to the C1 control of the same number, as Windows does.
const char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

std::u16string w32_reg_ansi_to_wide(const std::string &ansi) {
  std::u16string out;
  out.reserve(ansi.size());
  for (unsigned char c : ansi) out.push_back(c >= 0x80 && c <= 0x9F ? kHigh[c - 0x80] : char16_t(c));
  return out;
}

std::string w32_reg_wide_to_ansi(LPCWSTR wide) {
  std::string out;
  for (size_t i = 0; wide[i]; i++) {
    WCHAR w = wide[i];
    if (w < 0x80 || (w >= 0xA0 && w <= 0xFF)) {
      out.push_back(char(w));
      continue;
    }
    if (w >= 0xD800 && w <= 0xDBFF && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) i++;
    char mapped = '?';
    for (int k = 0; k < 32; k++) {
      if (kHigh[k] == w) {
        mapped = char(0x80 + k);
        break;
      }
    }
    out.push_back(mapped);
  }
  return out;
}
