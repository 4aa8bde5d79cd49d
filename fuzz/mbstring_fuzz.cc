// Multibyte strings from outside (column data, parameters) through the string,
// collation and sort-key functions of a single-byte locale, a double-byte
// locale (with a backward second level and with forward levels) and a Thai
// locale: any bytes stay inside the buffers the functions' contracts size, a
// sort key's length is the same measured and written, and outside Thai the
// byte roads' keys and comparisons are those of the wide strings' weight
// iterators (an invalid string fails the comparison).
// Input: byte 0 picks the locale, byte 1 the split point; the rest is two
// strings, each also given NUL-terminated.
// fuzz-libs: tavl_locale tavl_bytetree_writer
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "locale/qz_collate.h"
#include "locale/qz_collate_load.h"
#include "locale/qz_lcofile.h"
#include "locale/qz_locale.h"
#include "locale/qz_mbchar.h"
#include "locale/qz_mbstring.h"
#include "locale/qz_thaicoll.h"
#include "tools/bytetree_writer/btw_writer.h"

namespace {

std::string tree(const std::vector<std::pair<std::string, uint16_t>> &chars) {
  const uint16_t zero = 0;
  btw_tree *t = btw_new(2, &zero, btw_elem_hex16);
  for (auto &c : chars)
    btw_add(t, reinterpret_cast<const unsigned char *>(c.first.data()), c.first.size(), &c.second);
  std::string s = btw_write(t, BTW_NESTED);
  btw_delete(t);
  return s;
}

uint16_t ascii_class(unsigned c) {
  uint16_t m = 0;
  if ((c | 32) >= 'a' && (c | 32) <= 'z') m |= 4 | (c < 'a' ? 1 : 2);
  if (c >= '0' && c <= '9') m |= 8;
  if (c == ' ' || (c >= 9 && c <= 13)) m |= 16;
  if (c == ' ' || c == '\t') m |= 1024;
  if (c < 0x20 || c == 0x7F) m |= 32;
  if (c >= 0x20 && c < 0x7F) m |= 256;
  return m;
}

bool read_section(qz_locale *loc, std::string text, int (*reader)(FILE *, qz_locale *)) {
  FILE *fp = fmemopen(text.data(), text.size(), "r");
  if (fp == nullptr) return false;
  const int r = reader(fp, loc);
  fclose(fp);
  return r == 0;
}

int ctype_reader(FILE *fp, qz_locale *loc) { return qz_ctype_read(fp, loc); }
int collate_reader(FILE *fp, qz_locale *loc) { return qz_collate_read(fp, loc); }

// A locale of ASCII (and, double-byte, 0xA4 0xA1..0xFE, full width) with a
// two-level collation: an element "ch", an expansion for 'x', a backward
// second level unless forward is asked for.
qz_locale *make(bool dbcs, bool forward = false) {
  qz_locale *loc = nullptr;
  if (qz_create_null_locale_4(&loc) != 0) return nullptr;
  std::vector<std::pair<std::string, uint16_t>> cs, cases, coll;
  for (unsigned c = 0; c < 0x80; ++c) {
    cs.push_back({std::string(1, char(c)), ascii_class(c)});
    coll.push_back({std::string(1, char(c)), uint16_t(c)});
  }
  if (dbcs)
    for (unsigned t = 0xA1; t <= 0xFE; ++t) {
      const std::string b = {char(0xA4), char(t)};
      cs.push_back({b, uint16_t(2048 | 256)});
      coll.push_back({b, uint16_t(0x80 + (t & 0x0F))});
    }
  for (auto &c : cs) cases.push_back({c.first, 0});
  std::string ctype = tree(cs) + "\n1\n0 full_width\n" + tree(cases) + "\n0\n1.0\n";
  std::string col = "as_specified\n" + tree(coll) + "\n0 144 2 1 1 300\n" +
                    (forward ? "00010001\n" : "00010002\n");
  col += "20090 00000063 00000068\n2 0000006B 00000073\n";
  char w[32];
  for (unsigned i = 0; i <= 144; ++i) {
    const unsigned l1 = i == 'x' ? 0x4000 : i < 0x20 ? 1 : 2 + (i | 32);
    const unsigned l2 = i < 0x20 ? 1 : i >= 'A' && i <= 'Z' ? 3 : i == 'e' ? 0x8005 : 2;
    snprintf(w, sizeof w, "%04X %04X\n", l1, l2);
    col += w;
  }
  if (!read_section(loc, ctype, ctype_reader) || !read_section(loc, col, collate_reader)) {
    qz_lc_destroy(loc);
    return nullptr;
  }
  loc->single_byte = dbcs ? 0 : 1;
  if (qz_lc_tables(loc) != 0) {
    qz_lc_destroy(loc);
    return nullptr;
  }
  return loc;
}

qz_locale *g_locs[4];

int sign(int32_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// The wide values of the NUL-terminated s; false when it does not convert.
bool widen(qz_locale *loc, const char *s, std::vector<qz_wchar> *w) {
  w->assign(strlen(s) + 1, 0);
  loc->error = 0;
  return loc->mbstowcs(loc, w->data(), s, static_cast<int32_t>(w->size())) >= 0 &&
         loc->error == 0;
}

// The byte roads against the wide ones.
void check_roads(qz_locale *loc, const char *pa, const char *pb) {
  std::vector<qz_wchar> wa, wb;
  const bool ok = widen(loc, pa, &wa) && widen(loc, pb, &wb);
  loc->error = 0;
  const int32_t r = loc->mbscoll(loc, pa, pb);
  const int32_t err = loc->error;
  if (!ok) {
    if (r != 0 || err == 0) __builtin_trap();
    return;
  }
  loc->error = 0;
  const int32_t wr = qz_full_wcscoll(loc, wa.data(), wb.data());
  if (loc->error != 0) return;
  if (err != 0 || sign(r) != sign(wr)) __builtin_trap();
  const int32_t k = loc->mbsxfrm(loc, nullptr, pa, 0);
  const int32_t wk = qz_wcsxfrm(loc, nullptr, wa.data(), 0);
  if (k != wk || k < 0) __builtin_trap();
  std::vector<char> key(static_cast<size_t>(k) + 1), wkey(static_cast<size_t>(k) + 1);
  if (loc->mbsxfrm(loc, key.data(), pa, k + 1) != k || qz_wcsxfrm(loc, wkey.data(), wa.data(), k + 1) != k ||
      key != wkey)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_locs[0] = make(false);
  g_locs[1] = make(true);
  g_locs[2] = make(false);
  g_locs[3] = make(true, true);
  // A locale that cannot be made is a broken target, not an input to skip.
  if (g_locs[0] == nullptr || g_locs[1] == nullptr || g_locs[2] == nullptr || g_locs[3] == nullptr)
    __builtin_trap();
  if (qz_lc_coll_choice(g_locs[0]) != QZ_COLL_IMPL_GENERAL) __builtin_trap();
  g_locs[2]->coll_mode = QZ_COLL_THAI;
  qz_lc_coll_slots(g_locs[2]);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  qz_locale *loc = g_locs[data[0] % 4];
  const size_t cut = 2 + (size - 2) * data[1] / 256;
  const std::string a(reinterpret_cast<const char *>(data) + 2, cut - 2);
  const std::string b(reinterpret_cast<const char *>(data) + cut, size - cut);
  const std::string az = a + std::string(4, '\0'), bz = b + std::string(4, '\0');
  const char *pa = az.c_str(), *pb = bz.c_str();
  const int32_t na = static_cast<int32_t>(a.size()), nb = static_cast<int32_t>(b.size());
  loc->error = 0;

  qz_mbsntslen(loc, pa);
  __qvt_qz_mbsntsbytes(loc, pa, na);
  qz_mbswidth(loc, pa, 64);
  qz_mbspwidth(loc, pa, pa + na);
  qz_full_getmbsi(loc, pa, nb);
  qz_full_mbsrchr(loc, pa, pb);
  __qvt_qz_mbschr(loc, pa, na, pb, nb);
  qz_full_mbscspn(loc, pa, pb);
  __qvt_qz_mbspbrk(loc, pa, na, pb, nb);
  qz_full_mbsmbs(loc, pa, pb);
  __qvt_qz_mbsmbs(loc, pa, na, pb, nb);
  std::vector<char> d(az.size() + bz.size());
  memcpy(d.data(), pa, az.size());
  qz_full_mbscat(loc, d.data(), pb);
  memcpy(d.data(), pa, az.size());
  __qvt_qz_mbsncat(loc, d.data(), na, pb, nb, 5);
  qz_mbsncpy(loc, d.data(), pb, 5);
  qz_mbsntstrunc(loc, d.data());
  std::vector<char> e(az.size() + 8);
  memcpy(e.data(), pa, az.size());
  qz_full_putmbsi(loc, e.data(), nb % 4, "z");

  loc->mbscoll(loc, pa, pb);
  loc->mbfscoll(loc, pa, na, pb, nb);
  __qz_im_mbscoll(loc, pa, pb);
  qz_full_mbscmp(loc, pa, pb);
  qz_full_mbsncmp(loc, pa, pb, 4);
  __qvt_qz_thaismoncoll(loc, pa, na, pb, nb);
  const int32_t k = loc->mbsxfrm(loc, nullptr, pa, 0);
  if (k >= 0) {
    std::vector<char> key(static_cast<size_t>(k) + 1);
    if (loc->mbsxfrm(loc, key.data(), pa, k + 1) != k) __builtin_trap();
    std::vector<char> part(static_cast<size_t>(k / 2 + 1));
    loc->mbsxfrm(loc, part.data(), pa, static_cast<int32_t>(part.size()));
  }
  if (loc != g_locs[2]) check_roads(loc, pa, pb);
  std::vector<qz_wchar> wa, wb;
  for (size_t i = 0; i + 4 <= a.size(); i += 4)
    wa.push_back(static_cast<qz_wchar>(data[2 + i]) << 24 | data[3 + i] << 16 | data[4 + i] << 8 |
                 data[5 + i]);
  for (unsigned char c : b) wb.push_back(c);
  wa.push_back(0);
  wb.push_back(0);
  qz_wcsntslen(loc, wa.data());
  qz_wcswidth(loc, wa.data(), 64);
  qz_wcswcs(loc, wa.data(), wb.data());
  __qvt_qz_wcsspn(loc, wa.data(), static_cast<int32_t>(wa.size()) - 1, wb.data(),
                  static_cast<int32_t>(wb.size()) - 1);
  qz_full_wcscoll(loc, wa.data(), wb.data());
  const int32_t wk = qz_wcsxfrm(loc, nullptr, wa.data(), 0);
  if (wk >= 0) {
    std::vector<char> key(static_cast<size_t>(wk) + 1);
    if (qz_wcsxfrm(loc, key.data(), wa.data(), wk + 1) != wk) __builtin_trap();
  }
  return 0;
}
