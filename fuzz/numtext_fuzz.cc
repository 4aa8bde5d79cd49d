// Number and money text from outside (user input, files, the wire): the
// number conversions, the number scanner and the money parser read any
// bytes in a single-byte and a two-byte locale without reading past the
// text, and every end position they give lies within it. The first byte
// picks the locale and the format; the rest is the text.
// fuzz-libs: tavl_locale tavl_bytetree_writer
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "locale/qz_frame.h"
#include "locale/qz_lcofile.h"
#include "locale/qz_locale.h"
#include "locale/qz_monfmt.h"
#include "locale/qz_numconv.h"
#include "locale/qz_numscan.h"
#include "tools/bytetree_writer/btw_writer.h"

namespace {

// Builds the class mask by OR-ing one test after another, so a character can carry several bits:
// 'A' gets 1 + 4 + 128 + 256 = 389, and a tab gets 16 + 1024 + 32 = 1072.
uint16_t ascii_class(unsigned c) {
  uint16_t m = 0;
  if (c >= 'A' && c <= 'Z') m |= 1 | 4;
  if (c >= 'a' && c <= 'z') m |= 2 | 4;
  if (c >= '0' && c <= '9') m |= 8;
  if (c == ' ' || (c >= 9 && c <= 13)) m |= 16;
  if (c == ' ' || c == '\t') m |= 1024;
  if (c < 0x20 || c == 0x7F) m |= 32;
  if (c > 0x20 && c < 0x7F) m |= 128;
  if (c >= 0x20 && c < 0x7F) m |= 256;
  return m;
}

std::string tree(const std::vector<std::pair<std::string, uint16_t>> &chars) {
  const uint16_t zero = 0;
  btw_tree *t = btw_new(2, &zero, btw_elem_hex16);
  for (auto &c : chars)
    btw_add(t, reinterpret_cast<const unsigned char *>(c.first.data()), c.first.size(), &c.second);
  std::string s = btw_write(t, BTW_NESTED);
  btw_delete(t);
  return s;
}

// Fills both forms of a locale string. The bytes are copied and closed with four zero bytes first,
// because the wide form is then made from s->mb. Widening goes through loc, so make_locale calls
// this only after the character tables are in place.
void set_string(qz_locale *loc, qz_lc_string *s, const char *bytes) {
  size_t n = strlen(bytes);
  s->mb = static_cast<char *>(qz_alloc(n + 4));
  memcpy(s->mb, bytes, n);
  memset(s->mb + n, 0, 4);
  qz_lc_widen(loc, &s->wc, s->mb);
}

// One-byte ASCII, or ASCII plus the two-byte characters 0xA4 0xA1..0xFE.
qz_locale *make_locale(bool two_byte) {
  std::vector<std::pair<std::string, uint16_t>> chars, cases;
  for (unsigned c = 0; c < 0x80; ++c) chars.push_back({std::string(1, char(c)), ascii_class(c)});
  if (two_byte)
    for (unsigned t = 0xA1; t <= 0xFE; ++t)
      chars.push_back({std::string{char(0xA4), char(t)}, 2048 | 128 | 256});
  // The case tree holds the same keys as the class tree, each with value 0: 128 keys for one-byte
  // ASCII, 222 with the 94 two-byte characters.
  for (auto &c : chars) cases.push_back({c.first, 0});
  std::string text = tree(chars) + "\n" + (two_byte ? "1\n0 full_width\n" : "0\n") + tree(cases) +
                     "\n0\n1.0\n";
  qz_locale *loc = nullptr;
  if (qz_create_null_locale_4(&loc) != 0) return nullptr;
  // The stream reads straight from text's own storage, so text must stay alive and unchanged until
  // fclose.
  FILE *fp = fmemopen(text.data(), text.size(), "r");
  int32_t r = qz_ctype_read(fp, loc);
  fclose(fp);
  // The character data is made above and not taken from the input, so a failure here is a fault of
  // this setup and stops the run.
  if (r != 0) __builtin_trap();
  loc->single_byte = two_byte ? 0 : 1;
  qz_lc_tables(loc);
  qz_lc_numeric &n = loc->nmm.numeric;
  set_string(loc, &n.decimal_point, ",");
  set_string(loc, &n.thousands_sep, ".");
  // Groups count from the right, three digits and then two: 1234567 is written 12.34.567.
  n.grouping.count = 2;
  n.grouping.sizes[0] = 3;
  n.grouping.sizes[1] = 2;
  set_string(loc, &n.positive_sign, "+");
  // In the two-byte locale the minus sign is itself one of the two-byte characters entered above,
  // so a sign there spans two bytes.
  set_string(loc, &n.negative_sign, two_byte ? "\xA4\xA2" : "-");
  qz_lc_monetary &m = loc->nmm.monetary;
  set_string(loc, &m.int_curr_symbol, "USD ");
  set_string(loc, &m.currency_symbol, "$");
  set_string(loc, &m.mon_decimal_point, ".");
  set_string(loc, &m.mon_thousands_sep, ",");
  m.mon_grouping.count = 1;
  m.mon_grouping.sizes[0] = 3;
  set_string(loc, &m.positive_sign, "");
  set_string(loc, &m.negative_sign, "-");
  m.int_frac_digits = m.frac_digits = 2;
  m.p_cs_precedes = m.n_cs_precedes = 1;
  m.p_sep_by_space = m.n_sep_by_space = 0;
  m.p_sign_posn = 1;
  m.n_sign_posn = 0;
  return loc;
}

// A null end passes, and so does s + n, the position just after the text: with n = 3, s + 3 is
// accepted and s + 4 traps.
void check_end(const char *end, const char *s, size_t n) {
  if (end != nullptr && (end < s || end > s + n)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Both locales are built once, on the first call, and shared by all later inputs; index 1 is the
  // two-byte one.
  static qz_locale *locs[2] = {make_locale(false), make_locale(true)};
  if (size < 1 || size > 4096) return 0;
  qz_locale *loc = locs[data[0] & 1];
  // The remaining seven bits drive every later choice. A first byte of 75 gives the two-byte
  // locale and pick 37, hence base 37, scan format 1 and money format 1.
  const uint32_t pick = data[0] >> 1;
  // The text, terminated for both locales (two zero bytes cover both).
  std::vector<char> text(data + 1, data + size);
  // Taken before the two terminators are added, so an end position beyond the first of them is
  // caught.
  const size_t n = text.size();
  text.push_back(0);
  text.push_back(0);
  const char *s = text.data();
  const char *end = nullptr;
  // The base runs from 0 to 37, which includes values outside the usual 2 to 36.
  qz_mbstol(loc, s, &end, static_cast<int32_t>(pick % 38), pick & 1);
  check_end(end, s, n);
  qz_mbstoul(loc, s, &end, 10, pick & 2);
  check_end(end, s, n);
  qz_mbstod(loc, s, &end, pick & 4);
  check_end(end, s, n);
  int i1 = 0, i2 = 0;
  double d1 = 0, d2 = 0;
  // The text has at most 4095 bytes, so an unbounded string conversion fits with its terminator,
  // in bytes or in wide characters.
  char str[4200];
  qz_wchar wstr[4200];
  static const char *const kScan[] = {"%d %s", "%'f%3d", "%x%lc", "%5s%f", "%u %hd", "%-e %ls"};
  // The arguments are variadic, so each case must pass pointers in the order of its own format:
  // format 1 takes the double first, then the int.
  switch (pick % 6) {
    case 0: qz_mbspnum(loc, s, kScan[0], &i1, str); break;
    case 1: qz_mbspnum(loc, s, kScan[1], &d1, &i2); break;
    case 2: qz_mbspnum(loc, s, kScan[2], &i1, wstr); break;
    case 3: qz_mbspnum(loc, s, kScan[3], str, &d1); break;
    case 4: qz_mbspnum(loc, s, kScan[4], &i1, &i2); break;
    default: qz_mbspnum(loc, s, kScan[5], &d1, wstr); break;
  }
  static const char *const kMon[] = {"%n", "%'i", "%5n %n", "%-'n"};
  // Here the end position is the return value. Only "%5n %n" has a second conversion to use d2.
  end = qz_mbspmon(loc, s, kMon[pick % 4], &d1, &d2);
  check_end(end, s, n);
  return 0;
}
