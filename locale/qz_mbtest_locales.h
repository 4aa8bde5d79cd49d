// Locales of the character and case tests, built from an LC_CTYPE section
// text (trees from the tree writer) read by the locale file's LC_CTYPE
// reader, then finished as a loaded locale is: single-byte flag, tables and
// function slots.
//   sb   : one-byte characters 0x00..0x7F, ASCII classes and case, factor 1.0.
//   dbcs : sb plus two-byte characters 0xA4 0xA1..0xFE (class full_width,
//          user class 0), with 0xA4A1..0xA4AF <-> 0xA4C1..0xA4CF, 0xA4F0 whose
//          upper partner is 'K', 0xA4F1 whose upper partner 0xA420 has no
//          multibyte form, and '~' whose upper partner is 0xA4FE; factor 2.0.
//   m2   : shortest length 2: 0x00 0x00..0x7F (ASCII as two bytes), 0xA4
//          0xA1..0xFE, and three-byte 0x8F 0xA1 0xA1..0xA3; letters paired,
//          0x8FA1A1 <-> 0x8FA1A2; factor 1.5.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "locale/qz_bytetree.h"
#include "locale/qz_frame.h"
#include "locale/qz_lcofile.h"
#include "locale/qz_locale.h"
#include "tools/bytetree_writer/btw_writer.h"

namespace mbtest {

enum : uint16_t {
  C_UPPER = 1, C_LOWER = 2, C_ALPHA = 4, C_DIGIT = 8, C_SPACE = 16, C_CNTRL = 32,
  C_PUNCT = 64, C_GRAPH = 128, C_PRINT = 256, C_XDIGIT = 512, C_BLANK = 1024,
  C_FULL = 2048,
};

inline uint16_t ascii_class(unsigned c) {
  uint16_t m = 0;
  if (c >= 'A' && c <= 'Z') m |= C_UPPER | C_ALPHA;
  if (c >= 'a' && c <= 'z') m |= C_LOWER | C_ALPHA;
  if (c >= '0' && c <= '9') m |= C_DIGIT;
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) m |= C_XDIGIT;
  if (c == ' ' || (c >= 9 && c <= 13)) m |= C_SPACE;
  if (c == ' ' || c == '\t') m |= C_BLANK;
  if (c < 0x20 || c == 0x7F) m |= C_CNTRL;
  if (c > 0x20 && c < 0x7F) m |= C_GRAPH;
  if (c >= 0x20 && c < 0x7F) m |= C_PRINT;
  if (c > 0x20 && c < 0x7F && !(m & (C_ALPHA | C_DIGIT))) m |= C_PUNCT;
  return m;
}

struct char_def {
  std::string bytes;
  uint16_t cls;
};

// A case pair {upper, lower} (0 = none) and the characters whose case index
// names it.
struct pair_def {
  qz_wchar upper;
  qz_wchar lower;
  std::vector<std::string> members;
};

struct ctype_def {
  std::vector<char_def> chars;
  std::vector<pair_def> pairs;
  std::vector<std::pair<int, std::string>> classes;        // locale-defined classes
  std::string factor = "1.0";
};

inline std::string bytes_of(qz_wchar w, int len) {
  std::string s;
  for (int i = len - 1; i >= 0; --i) s += static_cast<char>((w >> (8 * i)) & 0xFF);
  return s;
}

inline qz_wchar value_of(const std::string &b) {
  qz_wchar w = 0;
  for (unsigned char c : b) w = (w << 8) | c;
  return w;
}

inline std::string hex8(qz_wchar v) {
  char b[16];
  snprintf(b, sizeof b, "%08X", v);
  return b;
}

inline std::string tree_text(const std::vector<std::pair<std::string, uint16_t>> &chars,
                             btw_form form) {
  const uint16_t zero = 0;
  btw_tree *t = btw_new(2, &zero, btw_elem_hex16);
  for (auto &c : chars) {
    int r = btw_add(t, reinterpret_cast<const unsigned char *>(c.first.data()), c.first.size(),
                    &c.second);
    EXPECT_EQ(r, 0) << "fixture character rejected";
  }
  std::string s = btw_write(t, form);
  btw_delete(t);
  return s;
}

// The LC_CTYPE section after its marker. Every character is in the case tree
// (index 0 without partner).
inline std::string ctype_text(const ctype_def &d, btw_form form) {
  std::vector<std::pair<std::string, uint16_t>> cs, cases;
  for (auto &c : d.chars) {
    cs.push_back({c.bytes, c.cls});
    uint16_t ix = 0;
    for (size_t i = 0; i < d.pairs.size(); ++i)
      for (auto &m : d.pairs[i].members)
        if (m == c.bytes) ix = uint16_t(i + 1);
    cases.push_back({c.bytes, ix});
  }
  std::string s = tree_text(cs, form) + "\n" + std::to_string(d.classes.size()) + "\n";
  for (auto &k : d.classes) s += std::to_string(k.first) + " " + k.second + "\n";
  s += tree_text(cases, form) + "\n" + std::to_string(d.pairs.size()) + "\n";
  for (auto &p : d.pairs) s += hex8(p.upper) + " " + hex8(p.lower) + " ";
  return s + d.factor + "\n";
}

struct test_locale {
  qz_locale *loc = nullptr;
  test_locale() = default;
  test_locale(const test_locale &) = delete;
  test_locale &operator=(const test_locale &) = delete;
  ~test_locale() {
    if (loc != nullptr) qz_lc_destroy(loc);
  }
  qz_locale *operator->() const { return loc; }
  operator qz_locale *() const { return loc; }
};

// Reads the section into a new object and finishes it; single_byte < 0 takes
// the flag from the tree, 0 or 1 forces it (for comparing the two paths).
inline void make_locale(const ctype_def &d, test_locale *out, btw_form form = BTW_NESTED,
                        int single_byte = -1) {
  ASSERT_EQ(qz_create_null_locale_4(&out->loc), 0);
  std::string text = ctype_text(d, form);
  FILE *fp = fmemopen(text.data(), text.size(), "r");
  ASSERT_NE(fp, nullptr);
  int32_t r = qz_ctype_read(fp, out->loc);
  fclose(fp);
  ASSERT_EQ(r, 0) << "error " << out->loc->error;
  out->loc->single_byte =
      single_byte >= 0 ? single_byte : out->loc->codeset_tree->max_len == 1 ? 1 : 0;
  ASSERT_EQ(qz_lc_tables(out->loc), 0);
  out->loc->error = 0;
}

inline ctype_def sb_def() {
  ctype_def d;
  for (unsigned c = 0; c < 0x80; ++c) d.chars.push_back({std::string(1, char(c)), ascii_class(c)});
  for (unsigned c = 'a'; c <= 'z'; ++c)
    d.pairs.push_back({c - 32, c, {std::string(1, char(c - 32)), std::string(1, char(c))}});
  return d;
}

inline ctype_def dbcs_def() {
  ctype_def d = sb_def();
  for (unsigned t = 0xA1; t <= 0xFE; ++t)
    d.chars.push_back({bytes_of(0xA400 | t, 2), C_FULL | C_GRAPH | C_PRINT});
  for (unsigned t = 0xA1; t <= 0xAF; ++t)
    d.pairs.push_back({0xA4C0 | (t & 0x1F), 0xA400 | t,
                       {bytes_of(0xA4C0 | (t & 0x1F), 2), bytes_of(0xA400 | t, 2)}});
  d.pairs.push_back({'K', 0, {bytes_of(0xA4F0, 2)}});
  d.pairs.push_back({0xA420, 0, {bytes_of(0xA4F1, 2)}});
  d.pairs.push_back({0xA4FE, '~', {"~", bytes_of(0xA4FE, 2)}});
  d.classes = {{0, "full_width"}, {33, "wrapped"}, {21, "gone"}};
  d.factor = "2.0";
  return d;
}

inline ctype_def m2_def() {
  ctype_def d;
  for (unsigned c = 0; c < 0x80; ++c) d.chars.push_back({bytes_of(c, 2), ascii_class(c)});
  for (unsigned t = 0xA1; t <= 0xFE; ++t) d.chars.push_back({bytes_of(0xA400 | t, 2), C_FULL});
  for (unsigned t = 0xA1; t <= 0xA3; ++t)
    d.chars.push_back({bytes_of(0x8FA100 | t, 3), C_ALPHA});
  for (unsigned c = 'a'; c <= 'z'; ++c)
    d.pairs.push_back({c - 32, c, {bytes_of(c - 32, 2), bytes_of(c, 2)}});
  d.pairs.push_back({0x8FA1A1, 0x8FA1A2, {bytes_of(0x8FA1A1, 3), bytes_of(0x8FA1A2, 3)}});
  d.factor = "1.5";
  return d;
}

// A fixture holding the three locales, made afresh for each case; pick('s'),
// pick('d') or any other letter gives sb, dbcs or m2.
class three_locales : public ::testing::Test {
 protected:
  void SetUp() override {
    make_locale(sb_def(), &sb);
    make_locale(dbcs_def(), &db);
    make_locale(m2_def(), &m2);
  }
  qz_locale *pick(char which) { return which == 's' ? sb.loc : which == 'd' ? db.loc : m2.loc; }
  test_locale sb, db, m2;
};

}  // namespace mbtest
