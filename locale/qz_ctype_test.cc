// Character classes and case mapping: class names, class tests, case of one
// character and of strings, buffer sizing, and the single-byte fast paths
// against the tree paths on the same characters.
#include "locale/qz_ctype.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "locale/qz_lco_test_util.h"
#include "locale/qz_mbchar.h"
#include "locale/qz_mbtest_locales.h"

namespace {

using mbtest::test_locale;

constexpr int32_t kUntouched = 99;

class Ctype : public mbtest::three_locales {};

TEST_F(Ctype, ClassNames) {
  struct Case {
    const char *name;
    int32_t sb, db;
  } cases[] = {
      {"upper", 1, 1},     {"lower", 2, 2},       {"alpha", 4, 4},     {"digit", 8, 8},
      {"space", 16, 16},   {"cntrl", 32, 32},     {"punct", 64, 64},   {"graph", 128, 128},
      {"print", 256, 256}, {"xdigit", 512, 512},  {"blank", 1024, 1024}, {"alnum", 12, 12},
      {"Alpha", 0, 0},     {"alpha ", 0, 0},      {"", 0, 0},
      {"full_width", 0, 2048},
      {"wrapped", 0, 4096},  // identifier 33: the shift is taken modulo 32
      {"gone", 0, 0},        // identifier 21: the bit leaves the 32-bit word
      {"full", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    db->error = kUntouched;
    EXPECT_EQ(qz_ctype(sb, c.name), c.sb);
    EXPECT_EQ(qz_ctype(db, c.name), c.db);
    EXPECT_EQ(db->error, kUntouched);
  }
  EXPECT_EQ(qz_ctype(db, nullptr), 0);
}

TEST_F(Ctype, ClassTests) {
  const int32_t alnum = qz_ctype(db, "alnum");
  const int32_t full = qz_ctype(db, "full_width");
  EXPECT_EQ(__qz_im_iswctype(db, 'A', 1), 1);
  EXPECT_EQ(__qz_im_iswctype(db, '7', alnum), 8);
  EXPECT_EQ(__qz_im_iswctype(db, ' ', alnum), 0);
  EXPECT_EQ(__qz_im_iswctype(db, 0xA4A2, full), full);
  EXPECT_EQ(__qz_im_ismctype(db, "\xA4\xA2", full), full);
  EXPECT_EQ(__qz_im_ismctype(db, "a", 2 | 4), 2 | 4);
  EXPECT_EQ(__qvt_qz_im_ismctype(db, "\xA4\xA2", 2, full), full);
  EXPECT_EQ(__qz_im_iswctype(m2, 'A', 1), 1);  // value 0x41, bytes 0x00 0x41
  EXPECT_EQ(__qz_im_ismctype(m2, "\x8F\xA1\xA2", 4), 4);

  struct Bad {
    int kind;  // 0 isw, 1 ism, 2 counted ism
    qz_wchar w;
    const char *s;
    int32_t n, err;
  } bad[] = {
      {0, 0x1234, nullptr, 0, 1},  {0, 0xA420, nullptr, 0, 1}, {1, 0, "\xA4\x20", 0, 1},
      {1, 0, nullptr, 0, 2},       {2, 0, "\xA4\xA2", 1, 7},   {2, 0, "a", 0, 7},
      {2, 0, "\xA4\x20", 2, 1},    {2, 0, nullptr, 2, 2},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.kind * 100 + b.err);
    db->error = 0;
    int32_t got = b.kind == 0   ? __qz_im_iswctype(db, b.w, 0xFFFF)
                  : b.kind == 1 ? __qz_im_ismctype(db, b.s, 0xFFFF)
                                : __qvt_qz_im_ismctype(db, b.s, b.n, 0xFFFF);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(db->error, b.err);
  }
}

TEST_F(Ctype, CaseOfWideValues) {
  struct Case {
    char loc;
    qz_wchar w, upper, lower;
    int32_t err;
  } cases[] = {
      {'s', 'a', 'A', 'a', 0},
      {'s', 'Z', 'Z', 'z', 0},
      {'s', '1', '1', '1', 0},         // no partner
      {'d', 0xA4A1, 0xA4C1, 0xA4A1, 0},
      {'d', 0xA4C5, 0xA4C5, 0xA4A5, 0},
      {'d', 0xA4F0, 'K', 0xA4F0, 0},   // the pair has no lower field
      {'d', '~', 0xA4FE, '~', 0},
      {'d', 0x1234, 0x1234, 0x1234, 1},  // not a character
      {'m', 'q', 'Q', 'q', 0},
      {'m', 0x8FA1A2, 0x8FA1A1, 0x8FA1A2, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(1, c.loc) + " " + std::to_string(c.w));
    qz_locale *loc = pick(c.loc);
    loc->error = kUntouched;
    EXPECT_EQ(__qz_im_towupper(loc, c.w), c.upper);
    EXPECT_EQ(loc->error, c.err ? c.err : kUntouched);
    loc->error = kUntouched;
    EXPECT_EQ(__qz_im_towlower(loc, c.w), c.lower);
    EXPECT_EQ(loc->error, c.err ? c.err : kUntouched);
  }
}

TEST_F(Ctype, CaseOfOneCharacter) {
  struct Case {
    char loc;
    bool upper;
    std::string src;
    int32_t n;  // -9: the form without a count
    int32_t result;
    std::string written;
    int32_t err;
  } cases[] = {
      {'s', true, "a", -9, 0x101, "A", 0},
      {'s', true, "1", -9, 0x101, "1", 0},
      {'d', true, "\xA4\xF0", -9, 0x201, "K", 0},    // two bytes read, one written
      {'d', true, "~", -9, 0x102, "\xA4\xFE", 0},    // one read, two written
      {'d', false, "\xA4\xC3", -9, 0x202, "\xA4\xA3", 0},
      {'d', true, "\xA4\x20", -9, 0x202, "\xA4\x20", 1},  // invalid: copied up to the bad byte
      {'d', true, "\x80", -9, 0x101, "\x80", 1},
      {'d', true, "\xA4\xF1", -9, -1, "", 1},        // the partner has no multibyte form
      {'d', true, "\xA4\xF0", 2, 0x201, "K", 0},
      {'d', false, "\xA4\xA1", 1, 0, "", 7},         // the lead byte alone
      {'d', false, "\xA4\x20", 2, 0, "", 1},
      {'d', true, "a", 0, 0, "", 7},
      {'d', true, "\xA4\xF1", 2, 0, "", 1},
      {'m', true, std::string("\0a", 2), -9, 0x202, std::string("\0A", 2), 0},
      {'m', false, "\x8F\xA1\xA1", 3, 0x303, "\x8F\xA1\xA2", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(1, c.loc) + (c.upper ? " upper n " : " lower n ") +
                 std::to_string(c.n) + " result " + std::to_string(c.result));
    qz_locale *loc = pick(c.loc);
    std::string src = c.src + std::string(4, '\0');
    char dst[8];
    memset(dst, 0x55, sizeof dst);
    loc->error = kUntouched;
    int32_t got;
    if (c.n == -9)
      got = c.upper ? __qz_im_tomupper(loc, dst, src.data()) : __qz_im_tomlower(loc, dst, src.data());
    else
      got = c.upper ? __qvt_qz_im_tomupper(loc, dst, src.data(), c.n)
                    : __qvt_qz_im_tomlower(loc, dst, src.data(), c.n);
    EXPECT_EQ(got, c.result);
    EXPECT_EQ(loc->error, c.err ? c.err : kUntouched);
    if (!c.written.empty() || c.result == 0) {
      EXPECT_EQ(std::string(dst, c.written.size()), c.written);
      EXPECT_EQ(dst[c.written.size()], '\x55');
    }
  }
  db->error = 0;
  char dst[4];
  EXPECT_EQ(__qz_im_tomupper(db, dst, nullptr), 0);
  EXPECT_EQ(db->error, 2);
  EXPECT_EQ(__qvt_qz_im_tomlower(db, nullptr, "a", 1), 0);
}

TEST_F(Ctype, CaseOfStrings) {
  struct Case {
    char loc;
    bool upper;
    std::string src;
    int32_t result;
    std::string written;  // with the terminator when the call succeeds
    int32_t err;
  } cases[] = {
      {'s', true, "Hello, q1!", 10, std::string("HELLO, Q1!\0", 11), 0},
      {'s', false, "", 0, std::string("\0", 1), 0},
      {'d', true, "a~\xA4\xA1Z\xA4\xF0", 7, std::string("A\xA4\xFE\xA4\xC1ZK\0", 8), 0},
      {'d', false, "A\xA4\xFE\xA4\xC1", 4, std::string("a~\xA4\xA1\0", 5), 0},
      {'d', true, "ab\xA4\x20" "c", -1, "AB", 1},     // stops, output so far left
      {'d', true, "ab\xA4\xF1", -1, "AB", 1},
      {'m', true, std::string("\0a\x8F\xA1\xA2\0b", 7), 7,
       std::string("\0A\x8F\xA1\xA1\0B\0\0", 9), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(1, c.loc) + (c.upper ? " upper " : " lower ") +
                 std::to_string(c.result));
    qz_locale *loc = pick(c.loc);
    std::string src = c.src + std::string(2, '\0');
    std::string dst(24, '\x55');
    loc->error = kUntouched;
    int32_t got = c.upper ? qz_tombsupper(loc, dst.data(), src.data())
                          : qz_tombslower(loc, dst.data(), src.data());
    EXPECT_EQ(got, c.result);
    EXPECT_EQ(loc->error, c.err ? c.err : kUntouched);
    EXPECT_EQ(dst.substr(0, c.written.size()), c.written);
    EXPECT_EQ(dst[c.written.size()], '\x55');  // exactly one terminator
  }
  db->error = 0;
  EXPECT_EQ(qz_tombsupper(db, nullptr, "a"), -1);
  EXPECT_EQ(db->error, 2);
}

TEST_F(Ctype, CaseOfWideStrings) {
  struct Case {
    char loc;
    bool upper;
    std::vector<qz_wchar> src;
    int32_t result;
    std::vector<qz_wchar> written;
  } cases[] = {
      {'s', true, {'a', '1', 'Z', 0}, 0, {'A', '1', 'Z', 0}},
      {'s', false, {'a', 'Z', 0}, 0, {'a', 'z', 0}},
      {'s', true, {'a', 0x100, 'b', 0}, -1, {'A'}},
      {'d', true, {'a', '~', 0xA4A1, 0xA4F0, 0}, 0, {'A', 0xA4FE, 0xA4C1, 'K', 0}},
      {'d', false, {0xA4FE, 0xA4C2, 0}, 0, {'~', 0xA4A2, 0}},
      {'d', true, {'a', 0x1234, 0}, -1, {'A'}},
      {'m', true, {'a', 0x8FA1A2, 0}, 0, {'A', 0x8FA1A1, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(1, c.loc) + (c.upper ? " upper " : " lower ") +
                 std::to_string(c.result));
    qz_locale *loc = pick(c.loc);
    std::vector<qz_wchar> dst(8, 0x5A5A);
    loc->error = 0;
    int32_t got = c.upper ? qz_towcsupper(loc, dst.data(), c.src.data())
                          : qz_towcslower(loc, dst.data(), c.src.data());
    EXPECT_EQ(got, c.result);
    EXPECT_EQ(loc->error, c.result < 0 ? 1 : 0);
    for (size_t i = 0; i < c.written.size(); ++i) EXPECT_EQ(dst[i], c.written[i]) << i;
    EXPECT_EQ(dst[c.written.size()], 0x5A5Au);
  }
}

TEST_F(Ctype, OutputBufferSize) {
  struct Case {
    double factor;
    int32_t n, want;
  } cases[] = {
      {1.0, 10, 10}, {1.5, 10, 20}, {2.0, 10, 20}, {2.01, 3, 9}, {1.0, 0, 0},
      {4.0, 0x1FFFFFFF, 0x7FFFFFFC}, {4.0, 0x20000000, -1}, {1.0, -1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.factor) + " " + std::to_string(c.n));
    db->case_expansion = c.factor;
    db->error = 0;
    EXPECT_EQ(qz_case_conv_outbuflen(db, c.n), c.want);
    EXPECT_EQ(db->error, c.want < 0 ? 9 : 0);
  }
  EXPECT_EQ(qz_case_conv_outbuflen(m2, 4), 8);  // its file gives 1.5
}

// sb with pairs that have a partner in one direction only: '?' has the upper
// partner '!' and no lower one, '$' the lower partner '#' and no upper one.
mbtest::ctype_def sb_one_sided_def() {
  mbtest::ctype_def d = mbtest::sb_def();
  d.pairs.push_back({'!', 0, {"?"}});
  d.pairs.push_back({0, '#', {"$"}});
  return d;
}

// The single-byte tables and string fast paths against the tree functions:
// the same locale read twice, once with the single-byte flag and once
// without, must classify and convert every character alike.
class CtypePaths : public ::testing::TestWithParam<bool> {};

TEST_P(CtypePaths, SingleByteTablesAgreeWithTrees) {
  const mbtest::ctype_def def = GetParam() ? sb_one_sided_def() : mbtest::sb_def();
  test_locale fast, slow;
  mbtest::make_locale(def, &fast, BTW_POOLED, 1);
  mbtest::make_locale(def, &slow, BTW_NESTED, 0);
  ASSERT_NE(fast->upper_map, nullptr);
  ASSERT_EQ(slow->upper_map, nullptr);
  std::string all;
  std::vector<qz_wchar> wall;
  for (unsigned b = 1; b < 0x80; ++b) {
    const char c = static_cast<char>(b);
    for (int32_t mask : {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024})
      EXPECT_EQ(fast->class_table[b] & mask, __qz_im_ismctype(slow, &c, mask)) << b;
    char up[4], low[4];
    ASSERT_EQ(__qz_im_tomupper(slow, up, &c), 0x101) << b;
    ASSERT_EQ(__qz_im_tomlower(slow, low, &c), 0x101) << b;
    EXPECT_EQ(static_cast<unsigned char>(up[0]), fast->upper_map[b]) << b;
    EXPECT_EQ(static_cast<unsigned char>(low[0]), fast->lower_map[b]) << b;
    EXPECT_EQ(__qz_im_towupper(slow, b), fast->upper_map[b]) << b;
    all += c;
    wall.push_back(b);
  }
  wall.push_back(0);
  for (bool upper : {true, false}) {
    std::string a(200, '\x55'), b(200, '\x55');
    auto conv = upper ? qz_tombsupper : qz_tombslower;
    EXPECT_EQ(conv(fast, a.data(), all.c_str()), 127);
    EXPECT_EQ(conv(slow, b.data(), all.c_str()), 127);
    EXPECT_EQ(a, b);
    std::vector<qz_wchar> wa(200, 7), wb(200, 7);
    auto wconv = upper ? qz_towcsupper : qz_towcslower;
    EXPECT_EQ(wconv(fast, wa.data(), wall.data()), 0);
    EXPECT_EQ(wconv(slow, wb.data(), wall.data()), 0);
    EXPECT_EQ(wa, wb);
  }
  EXPECT_EQ(fast->error, 0);
  EXPECT_EQ(slow->error, 0);
  if (GetParam()) {
    // A missing direction keeps the byte; it never maps to the zero byte.
    EXPECT_EQ(fast->upper_map[static_cast<unsigned char>('?')], '!');
    EXPECT_EQ(fast->lower_map[static_cast<unsigned char>('?')], '?');
    EXPECT_EQ(fast->upper_map[static_cast<unsigned char>('$')], '$');
    EXPECT_EQ(fast->lower_map[static_cast<unsigned char>('$')], '#');
    std::string out(8, '\x55');
    EXPECT_EQ(qz_tombslower(fast, out.data(), "a?$b"), 4);
    EXPECT_EQ(out.substr(0, 5), std::string("a?#b\0", 5));
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, CtypePaths, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) {
                           return i.param ? "OneSided" : "BothSides";
                         });

// The locale file fixtures: classes read from their trees through the
// loader, case of the letters they pair ('q' has no partner there).
TEST(CtypeFixtures, LoadedLocales) {
  lco_test::isolate_environment();
  for (const char *name : {"toy8.lco", "toy16.lco", "toy16_pooled.lco"}) {
    SCOPED_TRACE(name);
    lco_test::Loaded l;
    lco_test::load_path(lco_test::fixture_path(name), &l);
    ASSERT_EQ(l.finish, 0);
    qz_locale *loc = l.loc;
    EXPECT_EQ(qz_ctype(loc, "blank"), 1024);
    EXPECT_EQ(__qz_im_ismctype(loc, "Q", 1), 1);
    EXPECT_EQ(__qz_im_ismctype(loc, "7", 4), 4);
    EXPECT_EQ(__qz_im_towlower(loc, 'Q'), qz_wchar('Q'));
    char dst[8];
    EXPECT_EQ(__qz_im_tomupper(loc, dst, "m"), 0x101);
    EXPECT_EQ(dst[0], 'M');
    std::string out(16, '\x55');
    EXPECT_EQ(qz_tombsupper(loc, out.data(), "amz"), 3);
    EXPECT_EQ(out.substr(0, 4), std::string("AMZ\0", 4));
    if (loc->single_byte) {
      EXPECT_EQ(loc->class_table['Q'], 1);
      EXPECT_EQ(loc->upper_map['a'], 'A');
    } else {
      EXPECT_EQ(__qz_im_ismctype(loc, "\x81\x40", 0x20), 0x20);
      EXPECT_EQ(__qz_im_iswctype(loc, 0x8240, 0x20), 0x20);
    }
  }
}

}  // namespace

namespace {

// Reads an LC_CTYPE section into a new locale: the qz_ctype_read result, the
// error cell in *err.
int32_t read_section(const std::string &text, test_locale *out, int32_t *err) {
  EXPECT_EQ(qz_create_null_locale_4(&out->loc), 0);
  std::string t = text;
  FILE *fp = fmemopen(t.data(), t.size(), "r");
  EXPECT_NE(fp, nullptr);
  const int32_t r = qz_ctype_read(fp, out->loc);
  fclose(fp);
  *err = out->loc->error;
  return r;
}

// The case factor is checked against the case pairs at load: dbcs's '~'
// becomes the two-byte 0xA4FE, so any factor below 2 would let the string
// conversion write past a buffer sized from it.
TEST(CtypeLoad, CaseFactorBelowTheRealGrowthIsRefused) {
  struct Case {
    const char *factor;
    int32_t result;
  } cases[] = {{"1.0", -1}, {"1.5", -1}, {"1.99", -1}, {"2.0", 0}, {"3.5", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.factor);
    mbtest::ctype_def d = mbtest::dbcs_def();
    d.factor = c.factor;
    test_locale loc;
    int32_t err = 0;
    EXPECT_EQ(read_section(mbtest::ctype_text(d, BTW_NESTED), &loc, &err), c.result);
    EXPECT_EQ(err, c.result < 0 ? 11 : 0);
  }
  // Three-byte characters paired with four-byte ones need 4/3, which the
  // generator writes with six digits.
  mbtest::ctype_def d = mbtest::m2_def();
  d.chars.push_back({mbtest::bytes_of(0x8EA1A1A1, 4), mbtest::C_ALPHA});
  d.pairs.back() = {0x8EA1A1A1, 0x8FA1A2, {mbtest::bytes_of(0x8FA1A2, 3)}};
  for (const char *f : {"1.33333", "1.2"}) {
    SCOPED_TRACE(f);
    d.factor = f;
    test_locale loc;
    int32_t err = 0;
    EXPECT_EQ(read_section(mbtest::ctype_text(d, BTW_NESTED), &loc, &err), f[2] == '3' ? 0 : -1);
  }
}

// A case tree in which "a" followed by a zero byte is one character, while
// the code set makes "a" a character of its own: the string conversion must
// stop at the string's end (error 7), never read the byte after the
// terminator. The source is an exact heap copy, so the sanitizer build also
// sees any read past it.
TEST(CtypeLoad, CaseTreeLongerThanTheCodeSetStaysInsideTheString) {
  const mbtest::ctype_def d = mbtest::dbcs_def();
  std::vector<std::pair<std::string, uint16_t>> cs, cases;
  for (auto &c : d.chars) {
    cs.push_back({c.bytes, c.cls});
    if (c.bytes != "a") cases.push_back({c.bytes, 0});
  }
  cases.push_back({std::string("a\0", 2), 1});
  std::string text = mbtest::tree_text(cs, BTW_NESTED) + "\n0\n" +
                     mbtest::tree_text(cases, BTW_NESTED) + "\n1\n00000041 00000061 2.0\n";
  test_locale loc;
  int32_t err = 0;
  ASSERT_EQ(read_section(text, &loc, &err), 0);
  loc->single_byte = 0;
  ASSERT_EQ(qz_lc_tables(loc), 0);
  for (const char *body : {"a", "xa", "\xA4\xA1" "a"}) {
    SCOPED_TRACE(body);
    const size_t n = std::strlen(body) + 1;
    std::unique_ptr<char[]> src(new char[n]);
    std::memcpy(src.get(), body, n);
    std::string dst(16, '\x55');
    loc->error = 0;
    EXPECT_EQ(qz_tombsupper(loc, dst.data(), src.get()), -1);
    EXPECT_EQ(loc->error, 7);
  }
}

}  // namespace
