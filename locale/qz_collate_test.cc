// Collation over hand-made LC_COLLATE sections: levels and directions,
// ignorables, elements, expansions, two-part weights, the sort key bytes, the
// agreement of every slot with the general comparison and with the keys (a
// property test over random strings), and the code-value comparisons.
#include "locale/qz_collate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "locale/qz_collate_load.h"
#include "locale/qz_mbchar.h"
#include "locale/qz_mbstring.h"
#include "locale/qz_mbtest_locales.h"

using namespace mbtest;

namespace {

// An LC_COLLATE section: characters with their collation index, and per
// index the weight of each level.
struct coll_def {
  std::vector<std::pair<std::string, uint16_t>> chars;
  std::vector<int> dirs;  // one per level: 1 forward, 2 backward
  int max_index = 0;
  int max_weight = 200;
  int codeset_order = 0;
  std::vector<std::pair<std::vector<qz_wchar>, uint16_t>> elems;
  std::vector<std::vector<qz_wchar>> exps;
  std::vector<std::vector<uint16_t>> weights;  // [index][level]
};

std::string hex(unsigned v, int digits) {
  char b[16];
  snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}

std::string coll_text(const coll_def &d) {
  std::string s = "as_specified\n" + tree_text(d.chars, BTW_NESTED) + "\n";
  s += std::to_string(d.codeset_order) + " " + std::to_string(d.max_index) + " " +
       std::to_string(d.dirs.size()) + " " + std::to_string(d.elems.size()) + " " +
       std::to_string(d.exps.size()) + " " + std::to_string(d.max_weight) + "\n";
  for (int dir : d.dirs) s += hex(dir, 4);
  s += "\n";
  for (auto &e : d.elems) {
    s += hex(static_cast<unsigned>(e.first.size()), 1) + hex(e.second, 4);
    for (qz_wchar c : e.first) s += " " + hex(c, 8);
    s += "\n";
  }
  for (auto &x : d.exps) {
    s += hex(static_cast<unsigned>(x.size()), 1);
    for (qz_wchar c : x) s += " " + hex(c, 8);
    s += "\n";
  }
  for (auto &w : d.weights) {
    for (uint16_t v : w) s += hex(v, 4) + " ";
    s += "\n";
  }
  return s;
}

// Reads the section into a locale made from ctype (its code set and classes)
// and lets it choose its slots.
void add_collation(const coll_def &d, test_locale *loc) {
  std::string text = coll_text(d);
  FILE *fp = fmemopen(text.data(), text.size(), "r");
  ASSERT_NE(fp, nullptr);
  int32_t r = qz_collate_read(fp, loc->loc);
  fclose(fp);
  ASSERT_EQ(r, 0) << "error " << loc->loc->error << "\n" << text;
  loc->loc->codeset_order = d.codeset_order;
  qz_lc_coll_slots(loc->loc);
  loc->loc->error = 0;
}

// Two levels over the single-byte test locale. Level 1 forward: letters
// without case (a=10, b=12, ...), the element "ch" between c and d, x as the
// expansion "ks", digits after letters, space 90, punctuation and controls
// ignorable. Level 2 (backward unless forward2): lower 2, upper 3, e and E
// two-part 40 (their codes break the tie), punctuation 4..35, controls
// ignorable.
enum feature { F_EXP = 1, F_ELEM = 2, F_BACK = 4 };

coll_def two_level(int features, int max_weight = 200) {
  coll_def d;
  d.max_index = 0x80;
  d.max_weight = max_weight;
  d.dirs = {1, (features & F_BACK) ? 2 : 1};
  for (unsigned c = 1; c < 0x80; ++c) d.chars.push_back({std::string(1, char(c)), uint16_t(c)});
  d.weights.assign(0x81, {1, 1});
  for (unsigned c = 1; c < 0x80; ++c) {
    std::vector<uint16_t> &w = d.weights[c];
    if (c >= 'a' && c <= 'z') w = {uint16_t(10 + 2 * (c - 'a')), 2};
    if (c >= 'A' && c <= 'Z') w = {uint16_t(10 + 2 * (c - 'A')), 3};
    if (c >= '0' && c <= '9') w = {uint16_t(70 + (c - '0')), 2};
    if (c == ' ') w = {90, 2};
    if (ascii_class(c) & C_PUNCT) w = {1, uint16_t(4 + (c & 0x1F))};
  }
  // A two-part value no plain weight of the level shares.
  d.weights['e'][1] = 0x8000 | 40;
  d.weights['E'][1] = 0x8000 | 40;
  if (features & F_EXP) {
    d.exps.push_back({'k', 's'});
    d.weights['x'][0] = 0x4000;
    d.exps.push_back({'o', 'e'});
    d.weights[0x80] = {0x4001, 2};  // "ch" when it has both: the expansion "oe"
  }
  if (features & F_ELEM) {
    d.elems.push_back({{'c', 'h'}, 0x80});
    if (!(features & F_EXP)) d.weights[0x80] = {15, 2};
  }
  return d;
}

struct coll_locale {
  test_locale loc;
  explicit coll_locale(const coll_def &d, const ctype_def &ct = sb_def()) {
    make_locale(ct, &loc);
    add_collation(d, &loc);
  }
};

std::string key_of(qz_locale *loc, const std::string &s) {
  int32_t n = qz_full_mbsxfrm(loc, nullptr, s.c_str(), 0);
  EXPECT_GE(n, 0) << s;
  if (n < 0) return "";
  std::string k(static_cast<size_t>(n) + 1, '\x7F');
  EXPECT_EQ(qz_full_mbsxfrm(loc, k.data(), s.c_str(), n + 1), n);
  EXPECT_EQ(k[n], '\0');
  k.resize(n);
  return k;
}

int sgn(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

int key_cmp(const std::string &a, const std::string &b) { return sgn(a.compare(b)); }

std::vector<qz_wchar> wide(const std::string &s) {
  std::vector<qz_wchar> w;
  for (unsigned char c : s) w.push_back(c);
  w.push_back(0);
  return w;
}

TEST(Collate, LevelByLevel) {
  coll_locale cl(two_level(F_EXP | F_ELEM | F_BACK));
  qz_locale *loc = cl.loc;
  EXPECT_EQ(qz_lc_coll_choice(loc), QZ_COLL_IMPL_GENERAL);
  struct row {
    const char *a, *b;
    int want;
  };
  const row rows[] = {
      {"abc", "abd", -1},
      {"Abc", "abd", -1},  // the first level decides before case
      {"abc", "Abc", -1},  // lower before upper at level 2
      {"a-b", "ab", 1},    // punctuation ignorable at level 1, weighed at level 2
      {"a-b", "ab-", -1},  // backward: the '-' last in "ab-" is met first
      {"a\x01" "b", "ab", 0},  // a control character is ignorable at both levels
      {"", "a", -1},
      {"", "", 0},
      {"b", "ab", 1},
      // Backward second level: the last difference decides.
      {"Ab", "aB", -1},
      {"aB", "Ab", 1},
      // Two-part weights: equal weights, the code breaks the tie ('E' < 'e').
      {"E", "e", -1},
      {"e", "E", 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.a) + " vs " + r.b);
    EXPECT_EQ(loc->mbscoll(loc, r.a, r.b), r.want);
    EXPECT_EQ(__qz_im_mbscoll(loc, r.a, r.b), r.want);
    std::vector<qz_wchar> wa = wide(r.a), wb = wide(r.b);
    EXPECT_EQ(qz_full_wcscoll(loc, wa.data(), wb.data()), r.want);
    EXPECT_EQ(key_cmp(key_of(loc, r.a), key_of(loc, r.b)), r.want);
    EXPECT_EQ(loc->error, 0);
  }
}

TEST(Collate, ElementsAndExpansions) {
  coll_locale cl(two_level(F_ELEM));
  qz_locale *loc = cl.loc;
  EXPECT_EQ(qz_lc_coll_choice(loc), QZ_COLL_IMPL_SB_ELEM);
  // "ch" weighs 15: after "cz" (14, ...) is no: "ch" sorts after every c-word.
  EXPECT_EQ(loc->mbscoll(loc, "ch", "cz"), 1);
  EXPECT_EQ(loc->mbscoll(loc, "ch", "d"), -1);
  EXPECT_EQ(loc->mbscoll(loc, "cha", "chb"), -1);
  EXPECT_EQ(loc->mbscoll(loc, "c", "ch"), -1);

  coll_locale ce(two_level(F_EXP));
  loc = ce.loc;
  EXPECT_EQ(qz_lc_coll_choice(loc), QZ_COLL_IMPL_SB_EXP);
  // x weighs as "ks" at level 1 and differs from it at level 2 only.
  EXPECT_EQ(loc->mbscoll(loc, "x", "ks"), -1);  // one level-2 weight against two
  EXPECT_EQ(__qvt_qz_is_mbfscoll_exp(loc, "x", 1, "kt", 2), -1);
  EXPECT_EQ(__qvt_qz_is_mbfscoll_exp(loc, "x", 1, "kr", 2), 1);
  EXPECT_EQ(key_of(loc, "x").substr(0, 2), key_of(loc, "ks").substr(0, 2));

  // A two-character element whose weight is an expansion contributes the
  // expansion's weights once: "ch" weighs as "oe".
  coll_locale both(two_level(F_EXP | F_ELEM));
  loc = both.loc;
  EXPECT_EQ(qz_lc_coll_choice(loc), QZ_COLL_IMPL_GENERAL);
  const std::string kch = key_of(loc, "ch"), koe = key_of(loc, "oe");
  EXPECT_EQ(kch.substr(0, kch.find('\x01')), koe.substr(0, koe.find('\x01')));
  EXPECT_EQ(kch.find('\x01'), 2u);
  // They differ at level 2 only, where "ch" has one weight and "oe" two.
  EXPECT_EQ(loc->mbscoll(loc, "ch", "oe"), -1);
  EXPECT_EQ(loc->mbscoll(loc, "chx", "oeks"), -1);
  EXPECT_EQ(loc->mbscoll(loc, "chx", "oe"), 1);
}

TEST(Collate, SortKeyBytes) {
  coll_locale cl(two_level(F_BACK));
  qz_locale *loc = cl.loc;
  // One character in two levels: level-1 group, 1, level-2 group, 0.
  char out[16];
  memset(out, 0x7F, sizeof out);
  ASSERT_EQ(qz_full_mbsxfrm(loc, out, "b", sizeof out), 3);
  EXPECT_EQ(std::string(out, 4), std::string("\x0C\x01\x02\x00", 4));
  // Out size 0 writes nothing and gives the full length; a short room is cut.
  memset(out, 0x7F, sizeof out);
  EXPECT_EQ(qz_full_mbsxfrm(loc, out, "ab", 0), 5);
  EXPECT_EQ(out[0], '\x7F');
  EXPECT_EQ(qz_full_mbsxfrm(loc, out, "ab", 2), 5);
  EXPECT_EQ(std::string(out, 3), std::string("\x0A\x0C\x7F", 3));
  // The backward level is written from the last character: "aB" gives 3, 2.
  ASSERT_EQ(qz_full_mbsxfrm(loc, out, "aB", sizeof out), 5);
  EXPECT_EQ(std::string(out, 5), std::string("\x0A\x0C\x01\x03\x02", 5));
  // Two-part weights add the code: 'e' is 40 then 0x65 - 2 in two digits (the
  // code range of one-byte characters is 255).
  ASSERT_EQ(qz_full_mbsxfrm(loc, out, "e", sizeof out), 5);
  EXPECT_EQ(std::string(out, 5), std::string("\x12\x01\x28\x02\x65", 5));
  // Characters ignorable at every level leave the key unchanged.
  EXPECT_EQ(key_of(loc, "a\x01\x02" "b"), key_of(loc, "ab"));
  // A character outside the collation tree ends its string's level.
  EXPECT_EQ(qz_full_mbsxfrm(loc, out, "a\x80", sizeof out), 2);
  EXPECT_EQ(std::string(out, 3), std::string("\x0A\x01\x00", 3));
  EXPECT_EQ(loc->error, QZ_EILSEQ);
  loc->error = 0;

  // Highest weight 200: the weight 202 is the single byte 202. Highest
  // weight 1000: 300 is the bytes 3 and 46.
  coll_def d = two_level(0, 200);
  d.weights['q'][0] = 202;
  coll_locale c200(d);
  ASSERT_EQ(qz_full_mbsxfrm(c200.loc, out, "q", sizeof out), 3);
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 202);
  d = two_level(0, 1000);
  d.weights['q'][0] = 300;
  coll_locale c1000(d);
  ASSERT_EQ(qz_full_mbsxfrm(c1000.loc, out, "q", sizeof out), 5);
  EXPECT_EQ(std::string(out, 5), std::string("\x03\x2E\x01\x02\x02", 5));
  // A weight that its digits cannot hold is written as the largest they can.
  d = two_level(0, 200);
  d.weights['q'][0] = 0x3FFF;
  coll_locale big(d);
  ASSERT_EQ(qz_full_mbsxfrm(big.loc, out, "q", sizeof out), 3);
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 255);
}

TEST(Collate, CodeSetOrderKeysAreTheString) {
  coll_def d = two_level(F_BACK);
  d.codeset_order = 1;
  coll_locale cl(d);
  qz_locale *loc = cl.loc;
  char out[8];
  EXPECT_EQ(qz_full_mbsxfrm(loc, out, "bA", sizeof out), 2);
  EXPECT_STREQ(out, "bA");
  const qz_wchar w[] = {'b', 'A', 0};
  EXPECT_EQ(qz_wcsxfrm(loc, out, w, 1), 2);
  EXPECT_EQ(out[0], 'b');
  EXPECT_EQ(qz_full_wcscoll(loc, w, w + 1), 1);

  // Multibyte: the key is the multibyte form, and the comparisons follow its
  // byte order (m2's three-byte 0x8FA1A1 sorts before the two-byte 0xA4A1).
  coll_def m;
  m.max_index = 0;
  m.max_weight = 2;
  m.dirs = {1};
  m.codeset_order = 1;
  m.weights = {{0x8002}};
  for (unsigned c = 1; c < 0x80; ++c) m.chars.push_back({bytes_of(c, 2), 0});
  for (unsigned t = 0xA1; t <= 0xFE; ++t) m.chars.push_back({bytes_of(0xA400 | t, 2), 0});
  for (unsigned t = 0xA1; t <= 0xA3; ++t) m.chars.push_back({bytes_of(0x8FA100 | t, 3), 0});
  coll_locale mm(m, m2_def());
  loc = mm.loc;
  const std::string s3 = bytes_of(0x8FA1A1, 3) + std::string(2, '\0');
  const std::string s2 = bytes_of(0xA4A1, 2) + std::string(2, '\0');
  EXPECT_EQ(loc->mbscoll(loc, s3.data(), s2.data()), -1);
  const qz_wchar w3[] = {0x8FA1A1, 0}, w2[] = {0xA4A1, 0};
  EXPECT_EQ(qz_full_wcscoll(loc, w3, w2), -1);
  char k3[8], k2[8];
  EXPECT_EQ(qz_wcsxfrm(loc, k3, w3, sizeof k3), 3);
  EXPECT_EQ(qz_wcsxfrm(loc, k2, w2, sizeof k2), 2);
  EXPECT_LT(memcmp(k3, k2, 2), 0);
}

TEST(Collate, ArgumentErrors) {
  coll_locale cl(two_level(F_BACK));
  qz_locale *loc = cl.loc;
  const qz_wchar a[] = {'a', 0};
  EXPECT_EQ(__qvt_qz_full_wcscoll(loc, a, -1, a, 3), 0);
  EXPECT_EQ(loc->error, QZ_EMIXLEN);
  loc->error = 0;
  EXPECT_EQ(__qvt_qz_full_wcscoll(loc, a, -1, a, -5), 0);
  EXPECT_EQ(loc->error, QZ_EMIXLEN);
  loc->error = 0;
  EXPECT_EQ(__qvt_qz_full_wcscoll(loc, nullptr, -1, a, 3), 0);
  EXPECT_EQ(loc->error, QZ_ENULLARG);
  loc->error = 0;
  EXPECT_EQ(__qvt_qz_im_mbfscoll(loc, "a", -1, "b", -5), 0);
  EXPECT_EQ(loc->error, QZ_ERANGE);
  loc->error = 0;
  EXPECT_EQ(loc->mbfscoll(loc, "a", -1, "b", 1), 0);
  EXPECT_EQ(loc->error, QZ_EMIXLEN);
  loc->error = 0;
  EXPECT_EQ(qz_wcsxfrm(loc, nullptr, a, 4), -1);
  EXPECT_EQ(loc->error, QZ_ENULLARG);
  // Counted forms: the counts bound the strings, which may hold a zero byte.
  loc->error = 0;
  EXPECT_EQ(loc->mbfscoll(loc, "ab", 1, "ac", 1), 0);
  EXPECT_EQ(loc->mbfscoll(loc, "ab", 2, "ac", 2), -1);
  EXPECT_EQ(__qvt_qz_full_wcscoll(loc, a, 1, a, 0), 1);
  // An invalid character in a multibyte locale: 0 with error 1.
  test_locale db;
  make_locale(dbcs_def(), &db);
  coll_def d;
  d.max_index = 1;
  d.dirs = {1};
  d.weights = {{2}, {3}};
  for (auto &c : dbcs_def().chars) d.chars.push_back({c.bytes, uint16_t(c.bytes.size() == 2)});
  add_collation(d, &db);
  EXPECT_EQ(db->mbscoll(db, "\xA4\xA1", "a"), 1);
  EXPECT_EQ(db->mbscoll(db, "\xA4", "a"), 0);
  EXPECT_EQ(db->error, QZ_EILSEQ);
  db->error = 0;
  EXPECT_EQ(qz_full_mbsxfrm(db, nullptr, "\xA4", 0), -1);
  EXPECT_EQ(db->error, QZ_EILSEQ);
}

// The property that makes keys useful: for random strings, the sign of every
// comparison slot equals the sign of the byte comparison of the keys, and
// the single-byte loops agree with the general comparison.
TEST(Collate, KeysOrderAsTheComparison) {
  const char alphabet[] = "aAbBcChHxXkKsSeEoO09 .,-\x01";
  std::mt19937 rng(20261227);
  for (int features : {0, int{F_EXP}, int{F_ELEM}, int{F_BACK}, F_EXP | F_ELEM | F_BACK, F_ELEM | F_BACK}) {
    for (int mw : {200, 1000}) {
      coll_locale cl(two_level(features, mw));
      qz_locale *loc = cl.loc;
      SCOPED_TRACE("features " + std::to_string(features) + " weight " + std::to_string(mw));
      auto rand_str = [&] {
        std::string s;
        const int n = static_cast<int>(rng() % 7);
        for (int i = 0; i < n; ++i) s += alphabet[rng() % (sizeof alphabet - 1)];
        return s;
      };
      for (int i = 0; i < 1500; ++i) {
        const std::string a = rand_str(), b = i % 5 == 0 ? a + rand_str() : rand_str();
        const int slot = loc->mbscoll(loc, a.c_str(), b.c_str());
        ASSERT_EQ(slot, key_cmp(key_of(loc, a), key_of(loc, b))) << a << " | " << b;
        ASSERT_EQ(slot, __qz_im_mbscoll(loc, a.c_str(), b.c_str())) << a << " | " << b;
        ASSERT_EQ(slot, -loc->mbscoll(loc, b.c_str(), a.c_str()));
        ASSERT_EQ(loc->error, 0);
      }
    }
  }
}

TEST(Collate, CodeValueComparisons) {
  const qz_wchar abc[] = {'a', 'b', 'c', 0}, ab[] = {'a', 'b', 0};
  EXPECT_EQ(__qvt_qz_wcfscmp(abc, 3, ab, 2), 1);
  EXPECT_EQ(__qvt_qz_wcfscmp(ab, 2, abc, 3), -1);
  EXPECT_EQ(__qvt_qz_wcfscmp(abc, 2, ab, 2), 0);
  EXPECT_EQ(qz_wcscmp(abc, ab), 1);
  EXPECT_EQ(qz_wcscmp(ab, abc), -1);
  EXPECT_EQ(qz_wcscmp(ab, ab), 0);
  EXPECT_EQ(qz_wcsncmp(abc, ab, 0), 0);
  EXPECT_EQ(qz_wcsncmp(abc, ab, 2), 0);
  EXPECT_EQ(qz_wcsncmp(abc, ab, 3), 1);
  // Values with the top bit set compare unsigned, with a sign-correct result.
  const qz_wchar hi[] = {0x80000000u, 0}, lo[] = {1, 0};
  EXPECT_EQ(qz_wcsncmp(hi, lo, 1), 1);
  EXPECT_EQ(qz_wcsncmp(lo, hi, 1), -1);
  EXPECT_EQ(qz_wcscmp(hi, lo), 1);
  EXPECT_EQ(__qvt_qz_wcfscmp(lo, 1, hi, 1), -1);

  test_locale sb, db;
  make_locale(sb_def(), &sb);
  make_locale(dbcs_def(), &db);
  EXPECT_EQ(__qvt_qz_mbscmp(sb, "abc", 3, "ab", 2), 1);
  EXPECT_EQ(__qvt_qz_mbscmp(sb, "abc", -1, "ab", -1), 1);
  EXPECT_EQ(__qvt_qz_mbscmp(sb, "abd", -1, "abc", -1), 1);
  EXPECT_EQ(__qvt_qz_mbscmp(sb, "abc", -1, "ab", 2), 0);
  EXPECT_EQ(sb->error, QZ_EMIXLEN);
  for (qz_locale *loc : {sb.loc, db.loc}) {
    loc->error = 0;
    EXPECT_EQ(qz_full_mbsncmp(loc, "abX", "abY", 2), 0);
    EXPECT_EQ(qz_full_mbsncmp(loc, "abX", "abY", 3), -1);
    EXPECT_EQ(qz_full_mbsncmp(loc, "ab", "abY", 5), -1);
    EXPECT_EQ(qz_full_mbscmp(loc, "ab", "abc"), -1);
    EXPECT_EQ(qz_full_mbscmp(loc, "b", "abc"), 1);
    EXPECT_EQ(qz_full_mbscmp(loc, "abc", "abc"), 0);
    EXPECT_EQ(loc->error, 0);
  }
  // Characters of different lengths: the longer one is greater.
  EXPECT_EQ(qz_full_mbscmp(db, "\xA4\xA1", "z"), 1);
  EXPECT_EQ(qz_full_mbsncmp(db, "\xA4\xA1" "a", "\xA4\xA1" "b", 1), 0);
  EXPECT_EQ(qz_full_mbsncmp(db, "a\xA4", "a\xA4", 2), 0);
  EXPECT_EQ(db->error, QZ_EILSEQ);
  db->error = 0;
  EXPECT_EQ(qz_full_mbscmp(db, "a\x80", "a\x80"), 0);  // both invalid at one place
  EXPECT_EQ(db->error, QZ_EILSEQ);
  db->error = 0;
  EXPECT_EQ(qz_full_mbscmp(db, "a\x80", "ab"), -1);
  EXPECT_EQ(db->error, QZ_EILSEQ);
}

}  // namespace
