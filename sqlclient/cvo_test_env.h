// Code-set converters for the SQL client's tests, written as .cvo text
// with the byte-tree writer (tests only: it links tavl_bytetree_writer).
#pragma once
#include <stddef.h>

#include <string>
#include <vector>

#include "locale/qz_convert.h"
#include "tools/bytetree_writer/btw_writer.h"

namespace sqltest {

// Converters written as .cvo text with the byte-tree writer: "upper" maps
// lower-case ASCII letters to upper case and every other byte but 0x7F to
// itself; "triple" writes every byte three times.
inline std::string cvo_text(size_t tmax, const char *factor, int mult, bool upper) {
  const size_t esize = tmax + 1;
  std::vector<unsigned char> zero(esize, 0);
  btw_tree *t = btw_new(esize, zero.data(), btw_elem_cvo);
  std::vector<unsigned char> nul(esize, 0);
  nul[0] = QZ_CVE_TERM | QZ_CVE_MAPPED | 1;
  btw_add(t, reinterpret_cast<const unsigned char *>("\0"), 1, nul.data());
  for (int b = 1; b < 256; ++b) {
    if (b == 0x7F) continue;
    std::vector<unsigned char> e(esize, 0);
    e[0] = static_cast<unsigned char>(QZ_CVE_MAPPED | mult);
    const int to = upper && b >= 'a' && b <= 'z' ? b - 32 : b;
    for (int k = 0; k < mult; ++k) e[1 + k] = static_cast<unsigned char>(to);
    const unsigned char src = static_cast<unsigned char>(b);
    btw_add(t, &src, 1, e.data());
  }
  std::string text = "FILE_TYPE=codeset_conversion_object\nCOMPILER_VERSION=9\nHEADER_LINES=3\n0 0\n0000\n";
  text += "1 " + std::to_string(tmax) + " 0 0 1 1 0\n" + factor + "\n" + btw_write(t, BTW_NESTED) + "\n";
  btw_delete(t);
  return text;
}

}  // namespace sqltest
