// Multibyte and wide string functions over the three test locales: trailing
// blanks, widths, the i-th character, copying and concatenation with their
// error precedence, and the searches; the single-byte fast path against the
// tree path of the same locale.
#include "locale/qz_mbstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "locale/qz_mbchar.h"
#include "locale/qz_mbtest_locales.h"

using namespace mbtest;

namespace {

// The bytes of an ASCII text in a locale, with its terminator: m2 writes every
// character as 0x00 and the byte, and ends with two zero bytes.
std::string enc(char which, const std::string &text) {
  if (which != 'm') return text + std::string(1, '\0');
  std::string s;
  for (char c : text) s += std::string(1, '\0') + c;
  return s + std::string(2, '\0');
}

std::vector<qz_wchar> wide(const std::string &text) {
  std::vector<qz_wchar> w;
  for (unsigned char c : text) w.push_back(c);
  w.push_back(0);
  return w;
}

class MbString : public three_locales {};

TEST_F(MbString, TrailingBlankLengthsInEveryLocale) {
  struct row {
    const char *text;
    int32_t chars;
  };
  const row rows[] = {{"ab  ", 2}, {"a b", 3}, {"   ", 0}, {"ab\t", 3}, {"", 0}, {" a", 2}};
  for (char which : {'s', 'd', 'm'}) {
    qz_locale *loc = pick(which);
    const int32_t unit = which == 'm' ? 2 : 1;
    for (const row &r : rows) {
      const std::string s = enc(which, r.text);
      SCOPED_TRACE(std::string(1, which) + " '" + r.text + "'");
      EXPECT_EQ(qz_mbsntslen(loc, s.data()), r.chars);
      EXPECT_EQ(qz_mbsntsbytes(loc, s.data()), r.chars * unit);
      const int32_t n = static_cast<int32_t>(strlen(r.text)) * unit;
      EXPECT_EQ(__qvt_qz_mbsntslen(loc, s.data(), n), r.chars);
      EXPECT_EQ(__qvt_qz_mbsntsbytes(loc, s.data(), n), r.chars * unit);
      EXPECT_EQ(__qvt_qz_mbsntslen(loc, s.data(), -1), r.chars);
      std::vector<qz_wchar> w = wide(r.text);
      // Wide strings count a tab as a blank (class space, but also cntrl: no).
      EXPECT_EQ(qz_wcsntslen(loc, w.data()), r.chars);
      EXPECT_EQ(loc->error, 0);
    }
  }
}

TEST_F(MbString, TrailingBlankErrors) {
  EXPECT_EQ(qz_mbsntslen(db, nullptr), -1);
  EXPECT_EQ(db->error, QZ_ENULLARG);
  db->error = 0;
  EXPECT_EQ(__qvt_qz_mbsntslen(db, nullptr, -5), -1);
  EXPECT_EQ(db->error, QZ_ENULLARG);  // the null check first
  EXPECT_EQ(__qvt_qz_mbsntslen(db, "ab", -2), -1);
  EXPECT_EQ(db->error, QZ_ERANGE);
  db->error = 0;
  // A two-byte character cut by the count, and an invalid lead byte.
  EXPECT_EQ(__qvt_qz_mbsntslen(db, "a\xA4\xA2", 2), -1);
  EXPECT_EQ(db->error, QZ_EINVAL);
  db->error = 0;
  EXPECT_EQ(qz_mbsntslen(db, "a\x80 "), -1);
  EXPECT_EQ(db->error, QZ_EILSEQ);
  // A counted string may hold the all-zero character, which is no blank.
  const std::string s = std::string("a\0 ", 3);
  sb->error = 0;
  EXPECT_EQ(__qvt_qz_mbsntslen(sb, s.data(), 3), 2);
  EXPECT_EQ(__qvt_qz_wcsntslen(sb, nullptr, 1), -1);
  EXPECT_EQ(sb->error, QZ_ENULLARG);
}

TEST_F(MbString, TruncatingTrailingBlanks) {
  std::vector<qz_wchar> w = wide("ab \t");
  qz_wcsntstrunc(sb, w.data());
  EXPECT_EQ(qz_wcslen(w.data()), 2);
  // The tab is no blank of the multibyte rule: nothing changes.
  std::string s = enc('s', "ab \t");
  EXPECT_EQ(qz_mbsntstrunc(sb, s.data()), nullptr);
  EXPECT_EQ(s, enc('s', "ab \t"));
  for (char which : {'s', 'd', 'm'}) {
    qz_locale *loc = pick(which);
    std::string t = enc(which, "a b  ");
    char *at = qz_mbsntstrunc(loc, t.data());
    ASSERT_NE(at, nullptr) << which;
    EXPECT_EQ(at - t.data(), which == 'm' ? 6 : 3);
    EXPECT_EQ(qz_ismbsterm(loc, at), which == 'm' ? 2 : 1);
    EXPECT_EQ(qz_mbsntslen(loc, t.data()), 3);
  }
}

TEST_F(MbString, Widths) {
  const char *full3 = "\xA4\xA1\xA4\xA2\xA4\xA3";
  EXPECT_EQ(qz_mbswidth(db, full3, 2), 4);
  EXPECT_EQ(qz_mbswidth(db, full3, 9), 6);
  EXPECT_EQ(qz_mbswidth(db, full3, 0), 0);
  EXPECT_EQ(qz_mbwidth(db, full3), 2);
  EXPECT_EQ(qz_mbwidth(db, "a"), 1);
  EXPECT_EQ(qz_mbwidth(db, ""), 0);
  EXPECT_EQ(qz_mbspwidth(db, full3, full3 + 4), 4);
  EXPECT_EQ(qz_mbspwidth(db, full3, full3 + 3), 4);  // the character begun before end counts
  const qz_wchar wfull[] = {0xA4A1, 'x', 0xA4A2, 0};
  EXPECT_EQ(qz_wcswidth(db, wfull, 3), 5);
  EXPECT_EQ(qz_wcspwidth(db, wfull, wfull + 2), 3);
  EXPECT_EQ(qz_wcwidth(db, 0xA4A1), 2);
  EXPECT_EQ(qz_wcwidth(db, 0), 0);
  EXPECT_EQ(db->error, 0);

  // Without the class every printable character has width 1.
  EXPECT_EQ(qz_mbswidth(sb, "abc", 3), 3);
  EXPECT_EQ(qz_wcwidth(sb, 'a'), 1);
  EXPECT_EQ(qz_mbswidth(sb, "a\x01", 2), -1);
  EXPECT_EQ(sb->error, QZ_EINVAL);
  sb->error = 0;
  EXPECT_EQ(qz_wcwidth(sb, 0x0A), -1);
  EXPECT_EQ(sb->error, QZ_EINVAL);
  sb->error = 0;
  const qz_wchar w[] = {'a', 0};
  EXPECT_EQ(qz_wcswidth(sb, w, -1), -1);
  EXPECT_EQ(sb->error, QZ_ENEGCOUNT);
  sb->error = 0;
  EXPECT_EQ(qz_wcspwidth(sb, w + 1, w), -1);
  EXPECT_EQ(sb->error, QZ_EBADPOS);
  sb->error = 0;
  EXPECT_EQ(qz_mbwidth(sb, nullptr), -1);
  EXPECT_EQ(sb->error, QZ_ENULLARG);

  // mbspwidth starts from a clear cell and keeps the class test's error.
  db->error = 33;
  const char *ab = "ab";
  EXPECT_EQ(qz_mbspwidth(db, ab, ab + 2), 2);
  EXPECT_EQ(db->error, 0);
  const char *bad = "a\x80";
  EXPECT_EQ(qz_mbspwidth(db, bad, bad + 2), -1);
  EXPECT_EQ(db->error, QZ_EILSEQ);
  const char *ctl = "a\x02";
  EXPECT_EQ(qz_mbspwidth(db, ctl, ctl + 2), -1);
  EXPECT_EQ(db->error, QZ_EINVAL);
}

TEST_F(MbString, CharacterIndex) {
  char s[16] = "a\xA4\xA2" "b";
  EXPECT_EQ(qz_full_getmbsi(db, s, 0), s);
  EXPECT_EQ(qz_full_getmbsi(db, s, 1), s + 1);
  EXPECT_EQ(qz_full_getmbsi(db, s, 2), s + 3);
  EXPECT_EQ(qz_full_getmbsi(db, s, 3), nullptr);  // past the last character
  EXPECT_EQ(db->error, QZ_ERANGE);
  db->error = 0;
  EXPECT_EQ(qz_full_getmbsi(db, s, -1), nullptr);
  EXPECT_EQ(db->error, QZ_ENEGCOUNT);
  db->error = 0;
  EXPECT_EQ(qz_full_getmbsi(db, nullptr, -1), nullptr);
  EXPECT_EQ(db->error, QZ_ENULLARG);
  db->error = 0;

  // A one-byte character replaced by a two-byte one lengthens the string.
  EXPECT_EQ(qz_full_putmbsi(db, s, 2, "\xA4\xA3"), s + 3);
  EXPECT_STREQ(s, "a\xA4\xA2\xA4\xA3");
  EXPECT_EQ(qz_full_putmbsi(db, s, 1, "z"), s + 1);
  EXPECT_STREQ(s, "az\xA4\xA3");
  // The character put may come from the string itself.
  EXPECT_EQ(qz_full_putmbsi(db, s, 0, s + 2), s);
  EXPECT_STREQ(s, "\xA4\xA3z\xA4\xA3");
  EXPECT_EQ(qz_full_putmbsi(db, s, 1, "\x80"), nullptr);
  EXPECT_EQ(db->error, QZ_EILSEQ);
  db->error = 0;
  EXPECT_EQ(qz_full_putmbsi(db, s, 1, ""), nullptr);
  EXPECT_STREQ(s, "\xA4\xA3z\xA4\xA3");

  std::string m = enc('m', "abc");
  m.resize(12, '\0');
  const std::string bx = std::string("\xA4\xA5", 2);
  EXPECT_EQ(qz_full_putmbsi(m2, m.data(), 1, bx.data()), m.data() + 2);
  EXPECT_EQ(m, std::string("\0a\xA4\xA5\0c\0\0", 8) + std::string(4, '\0'));
}

TEST_F(MbString, LengthErrorPrecedence) {
  // Wide functions test the mixture first, multibyte ones the range first.
  struct row {
    int32_t a, b, wide_err, mb_err;
  };
  const row rows[] = {{-1, 3, 56, 56}, {-1, -5, 56, 9}, {-5, 3, 9, 9}, {3, -1, 56, 56},
                      {-3, -3, 9, 9}};
  qz_wchar wd[16] = {'a', 0};
  const qz_wchar ws[] = {'b', 'c', 'd', 0};
  char md[16] = "a";
  for (const row &r : rows) {
    SCOPED_TRACE(std::to_string(r.a) + "," + std::to_string(r.b));
    sb->error = 0;
    EXPECT_EQ(__qvt_qz_wcscat(sb, wd, r.a, ws, r.b), -1);
    EXPECT_EQ(sb->error, r.wide_err);
    sb->error = 0;
    EXPECT_EQ(__qvt_qz_wcsncat(sb, wd, r.a, ws, r.b, 2), -1);
    EXPECT_EQ(sb->error, r.wide_err);
    sb->error = 0;
    EXPECT_EQ(__qvt_qz_wcsspn(sb, ws, r.a, ws, r.b), -1);
    EXPECT_EQ(sb->error, r.wide_err);
    sb->error = 0;
    EXPECT_EQ(__qvt_qz_wcswcs(sb, ws, r.a, ws, r.b), nullptr);
    EXPECT_EQ(sb->error, r.wide_err);
    sb->error = 0;
    EXPECT_EQ(__qvt_qz_mbscat(sb, md, r.a, "bc", r.b), -1);
    EXPECT_EQ(sb->error, r.mb_err);
    sb->error = 0;
    EXPECT_EQ(__qvt_qz_mbsncat(sb, md, r.a, "bc", r.b, 1), -1);
    EXPECT_EQ(sb->error, r.mb_err);
    sb->error = 0;
    EXPECT_EQ(__qvt_qz_mbsspn(sb, "bc", r.a, "b", r.b), -1);
    EXPECT_EQ(sb->error, r.mb_err);
    sb->error = 0;
    EXPECT_EQ(__qvt_qz_mbschr(sb, "bc", r.a, "b", r.b), nullptr);
    EXPECT_EQ(sb->error, r.mb_err);
    sb->error = 0;
    EXPECT_EQ(__qvt_qz_mbsmbs(sb, "bc", r.a, "b", r.b), nullptr);
    EXPECT_EQ(sb->error, r.mb_err);
  }
  EXPECT_STREQ(md, "a");
  EXPECT_EQ(wd[1], 0u);
  // The null check comes before the lengths; null locales record nothing.
  sb->error = 0;
  EXPECT_EQ(__qvt_qz_mbscat(sb, nullptr, -1, "b", -5), -1);
  EXPECT_EQ(sb->error, QZ_ENULLARG);
  EXPECT_EQ(__qvt_qz_wcscat(nullptr, wd, -1, ws, 3), -1);
  EXPECT_EQ(qz_wcscat(nullptr, ws), nullptr);
}

TEST_F(MbString, WideCopies) {
  qz_wchar d[12];
  for (qz_wchar &v : d) v = 0x55;
  const qz_wchar two[] = {'x', 'y', 0};
  EXPECT_EQ(__qvt_qz_wcsncpy(sb, d, two, -1, 5), 2);
  const qz_wchar want[] = {'x', 'y', 0, 0, 0, 0x55};
  EXPECT_EQ(std::memcmp(d, want, sizeof want), 0);
  EXPECT_EQ(__qvt_qz_wcsncpy(sb, d, two, 2, 1), 1);
  EXPECT_EQ(__qvt_qz_wcsncpy(sb, d, two, 2, -1), -1);
  EXPECT_EQ(sb->error, QZ_ENEGCOUNT);
  EXPECT_EQ(qz_wcscpy(d, two), d);
  EXPECT_EQ(qz_wcscat(d, two), d);
  EXPECT_EQ(qz_wcslen(d), 4);
  EXPECT_EQ(qz_wcsncat(d, two, 1), d);
  EXPECT_EQ(qz_wcslen(d), 5);
  EXPECT_EQ(d[4], static_cast<qz_wchar>('x'));
  EXPECT_EQ(__qvt_qz_wcsncat(sb, d, -1, two, -1, 0), 5);
  EXPECT_EQ(__qvt_qz_wcsncat(sb, d, -1, two, -1, -3), 5);
  // Counts: the values go after dst length and no terminator is written.
  d[3] = 0x77;
  EXPECT_EQ(__qvt_qz_wcscat(sb, d, 1, two, 2), 3);
  EXPECT_EQ(d[1], static_cast<qz_wchar>('x'));
  EXPECT_EQ(d[3], 0x77u);
  EXPECT_EQ(__qvt_qz_wcscat(sb, d, 1, two, 0), 1);
  EXPECT_EQ(__qvt_qz_wcscpy(sb, d, two, -1), 2);
  EXPECT_EQ(__qvt_qz_wcscpy(sb, d, two, 1), 1);
  EXPECT_EQ(qz_wcsncpy(d, two, 1), d);
}

TEST_F(MbString, MultibyteCopies) {
  char d[32];
  std::memset(d, 'Q', sizeof d);
  EXPECT_EQ(qz_mbsncpy(db, d, "ab", 0), d);
  EXPECT_EQ(d[0], '\0');
  EXPECT_EQ(d[1], 'Q');
  EXPECT_EQ(qz_mbsncpy(db, d, "ab", -1), nullptr);
  EXPECT_EQ(db->error, QZ_ENEGCOUNT);
  db->error = 0;
  // n counts characters: two characters are three bytes here.
  EXPECT_EQ(qz_mbsncpy(db, d, "\xA4\xA1" "bc", 2), d);
  EXPECT_STREQ(d, "\xA4\xA1" "b");
  EXPECT_EQ(__qvt_qz_mbsncpy(db, d, "\xA4\xA1" "bc", -1, 9), 4);
  EXPECT_EQ(__qvt_qz_mbsncpy(db, d, "\xA4\xA1" "bc", 3, 9), 3);
  EXPECT_EQ(__qvt_qz_mbsncpy(db, d, "\xA4\xA1" "bc", 1, 9), -1);  // cut inside a character
  EXPECT_EQ(db->error, QZ_EINVAL);
  db->error = 0;
  EXPECT_EQ(qz_mbsncpy(db, d, "a\x80", 5), nullptr);
  EXPECT_EQ(db->error, QZ_EILSEQ);
  db->error = 0;

  EXPECT_EQ(qz_full_mbscpy(db, d, "x\xA4\xA2"), d);
  EXPECT_EQ(qz_full_mbscat(db, d, "yz"), d);
  EXPECT_STREQ(d, "x\xA4\xA2yz");
  EXPECT_EQ(__qvt_qz_mbscat(db, d, -1, "w", -1), 7);  // bytes with the terminator
  EXPECT_EQ(qz_mbsncat(db, d, "\xA4\xA3\xA4\xA4", 1), d);
  EXPECT_STREQ(d, "x\xA4\xA2yzw\xA4\xA3");
  EXPECT_EQ(__qvt_qz_mbsncat(db, d, -1, "123", -1, 2), 10);
  EXPECT_STREQ(d, "x\xA4\xA2yzw\xA4\xA3" "12");
  EXPECT_EQ(__qvt_qz_mbscpy(db, d, "ab", -1), 3);
  EXPECT_EQ(__qvt_qz_mbscpy(db, d, "ab", 2), 2);
  // Counted forms write first and then check the whole result.
  std::memset(d, 'Q', sizeof d);
  EXPECT_EQ(__qvt_qz_mbscat(db, d, 1, "\xA4\xA2", 1), -1);
  EXPECT_EQ(db->error, QZ_EINVAL);
  EXPECT_EQ(d[1], '\xA4');
  db->error = 0;
  EXPECT_EQ(__qvt_qz_mbscat(db, d, 1, "\xA4\xA2", 2), 3);
  EXPECT_EQ(__qvt_qz_mbsncat(db, d, 3, "\xA4\xA1zz", 4, 2), 6);
  EXPECT_EQ(std::string(d, 6), "Q\xA4\xA2\xA4\xA1z");
  EXPECT_EQ(d[6], 'Q');
  d[6] = '\0';
  EXPECT_EQ(qz_full_mbscat(db, d, "\x80"), nullptr);
  EXPECT_EQ(db->error, QZ_EILSEQ);

  // m2: the terminator is two zero bytes.
  char m[16];
  std::memset(m, 'Q', sizeof m);
  const std::string ab = enc('m', "ab");
  EXPECT_EQ(qz_mbsncpy(m2, m, ab.data(), 1), m);
  EXPECT_EQ(std::string(m, 5), std::string("\0a\0\0Q", 5));
  EXPECT_EQ(__qvt_qz_mbscpy(m2, m, ab.data(), -1), 6);
}

TEST_F(MbString, CharacterSearches) {
  const qz_wchar ws[] = {'a', 'b', 'a', 0};
  EXPECT_EQ(qz_wcschr(sb, ws, 'a'), ws);
  EXPECT_EQ(qz_wcsrchr(sb, ws, 'a'), ws + 2);
  EXPECT_EQ(qz_wcschr(sb, ws, 0), ws + 3);
  EXPECT_EQ(qz_wcsrchr(nullptr, ws, 0), ws + 3);
  EXPECT_EQ(__qvt_qz_wcschr(sb, ws, 2, 0), nullptr);
  sb->error = 9;
  EXPECT_EQ(qz_wcschr(sb, ws, 'z'), nullptr);
  EXPECT_EQ(sb->error, 0);

  const char *s = "a\xA4\xA2" "b\xA4\xA2";
  EXPECT_EQ(qz_full_mbschr(db, s, "\xA4\xA2"), s + 1);
  EXPECT_EQ(qz_full_mbsrchr(db, s, "\xA4\xA2"), s + 4);
  EXPECT_EQ(qz_full_mbschr(db, s, "b"), s + 3);
  db->error = 9;
  EXPECT_EQ(qz_full_mbschr(db, s, ""), nullptr);  // the terminator never matches
  EXPECT_EQ(db->error, 0);
  EXPECT_EQ(qz_full_mbschr(db, s, "\xA4"), nullptr);
  EXPECT_EQ(db->error, QZ_EILSEQ);
  db->error = 0;
  EXPECT_EQ(qz_full_mbschr(db, "a\x80" "b", "b"), nullptr);
  EXPECT_EQ(db->error, QZ_EILSEQ);
  db->error = 0;
  EXPECT_EQ(__qvt_qz_mbschr(db, s, 3, "\xA4\xA2", 2), s + 1);
  EXPECT_EQ(__qvt_qz_mbsrchr(db, s, 4, "\xA4\xA2", 2), s + 1);
  EXPECT_EQ(__qvt_qz_mbschr(db, s, 6, "\xA4\xA2", 1), nullptr);  // c runs past its length
  EXPECT_EQ(db->error, QZ_EINVAL);
  // In m2 the 'a' of "ba" is the bytes 0x00 0x61 at an even offset only.
  const std::string m = enc('m', "ba");
  const std::string a = enc('m', "a");
  EXPECT_EQ(qz_full_mbschr(m2, m.data(), a.data()), m.data() + 2);
  // A counted string holds the all-zero character, which a counted c finds.
  const std::string z("x\0y", 3);
  EXPECT_EQ(__qvt_qz_mbschr(sb, z.data(), 3, "\0", 1), z.data() + 1);
}

TEST_F(MbString, SpansAndBreaks) {
  const qz_wchar ws[] = {'a', 'b', 'c', 'a', 0};
  const qz_wchar ab[] = {'b', 'a', 0};
  EXPECT_EQ(qz_wcsspn(sb, ws, ab), 2);
  EXPECT_EQ(qz_wcscspn(sb, ws, ab + 1), 0);
  EXPECT_EQ(qz_wcspbrk(sb, ws, ab + 1), ws);
  const qz_wchar c[] = {'c', 0};
  EXPECT_EQ(qz_wcscspn(sb, ws, c), 2);
  EXPECT_EQ(__qvt_qz_wcsspn(sb, ws, 1, ab, 2), 1);
  const qz_wchar z[] = {'z', 0};
  sb->error = 4;
  EXPECT_EQ(qz_wcspbrk(sb, ws, z), nullptr);
  EXPECT_EQ(sb->error, 0);
  EXPECT_EQ(qz_wcscspn(sb, ws, z), 4);

  for (char which : {'s', 'd', 'm'}) {
    qz_locale *loc = pick(which);
    SCOPED_TRACE(std::string(1, which));
    const std::string s = enc(which, "aabca"), set = enc(which, "ba"), cs = enc(which, "c");
    EXPECT_EQ(qz_full_mbsspn(loc, s.data(), set.data()), 3);
    EXPECT_EQ(qz_full_mbscspn(loc, s.data(), cs.data()), 3);
    EXPECT_EQ(qz_full_mbspbrk(loc, s.data(), cs.data()), s.data() + 3 * (which == 'm' ? 2 : 1));
    const int32_t unit = which == 'm' ? 2 : 1;
    EXPECT_EQ(__qvt_qz_mbsspn(loc, s.data(), 2 * unit, set.data(), 2 * unit), 2);
    EXPECT_EQ(__qvt_qz_mbscspn(loc, s.data(), 5 * unit, cs.data(), unit), 3);
    EXPECT_EQ(__qvt_qz_mbspbrk(loc, s.data(), 3 * unit, cs.data(), unit), nullptr);
    EXPECT_EQ(loc->error, 0);
    // A set without characters fails.
    EXPECT_EQ(qz_full_mbsspn(loc, s.data(), enc(which, "").data()), -1);
    EXPECT_EQ(loc->error, QZ_ERANGE);
    loc->error = 0;
  }
  const char *d = "\xA4\xA1\xA4\xA2x\xA4\xA1";
  EXPECT_EQ(qz_full_mbsspn(db, d, "\xA4\xA2\xA4\xA1"), 2);
  EXPECT_EQ(qz_full_mbspbrk(db, d, "x"), d + 4);
  EXPECT_EQ(qz_full_mbspbrk(db, d, "\xA4"), nullptr);
  EXPECT_EQ(db->error, QZ_EILSEQ);
  db->error = 0;
  EXPECT_EQ(qz_full_mbscspn(db, "ab\x80", "x"), -1);
  EXPECT_EQ(db->error, QZ_EILSEQ);
  db->error = 0;
  // The counted forms count an all-zero character once.
  const std::string zz("a\0a", 3);
  EXPECT_EQ(__qvt_qz_mbsspn(sb, zz.data(), 3, std::string("\0a", 2).data(), 2), 3);
}

TEST_F(MbString, Substrings) {
  const char *s = "xabcab";
  EXPECT_EQ(qz_full_mbsmbs(sb, s, ""), s);
  EXPECT_EQ(qz_full_mbsmbs(sb, s, "ab"), s + 1);
  EXPECT_EQ(qz_full_mbsmbs(sb, s, "abx"), nullptr);
  sb->error = 5;
  EXPECT_EQ(qz_full_mbsmbs(sb, "", ""), nullptr);
  EXPECT_EQ(sb->error, 0);
  EXPECT_EQ(__qvt_qz_mbsmbs(sb, s, 4, "bc", 2), s + 2);
  EXPECT_EQ(__qvt_qz_mbsmbs(sb, s, 3, "bc", 2), nullptr);  // must lie within n
  // Matches start at character positions only: 0xA2 0xA4 0xA3 holds the
  // bytes of 0xA4 0xA3 from its second byte, which is no character start.
  const char *d = "\xA4\xA2\xA4\xA3";
  EXPECT_EQ(qz_full_mbsmbs(db, d, "\xA4\xA3"), d + 2);
  const char *e = "\xA4\xA4\xA4\xA1";
  EXPECT_EQ(qz_full_mbsmbs(db, e, "\xA4\xA1"), e + 2);
  EXPECT_EQ(__qvt_qz_mbsmbs(db, e, 4, "\xA4", 1), nullptr);  // sub is checked first
  EXPECT_EQ(db->error, QZ_EINVAL);
  db->error = 0;
  EXPECT_EQ(qz_full_mbsmbs(db, nullptr, "a"), nullptr);
  EXPECT_EQ(db->error, QZ_ENULLARG);

  const qz_wchar ws[] = {'a', 'b', 'a', 'b', 'c', 0};
  const qz_wchar sub[] = {'a', 'b', 'c', 0};
  const qz_wchar empty[] = {0};
  EXPECT_EQ(qz_wcswcs(sb, ws, sub), ws + 2);
  EXPECT_EQ(qz_wcswcs(sb, ws, empty), ws);
  EXPECT_EQ(qz_wcswcs(sb, empty, empty), empty);
  EXPECT_EQ(__qvt_qz_wcswcs(sb, ws, 4, sub, 3), nullptr);
  // A counted sub with a 0 value matches only the same values.
  const qz_wchar w0[] = {'a', 0, 'x'};
  const qz_wchar s0[] = {'a', 0, 'y'};
  EXPECT_EQ(__qvt_qz_wcswcs(sb, w0, 3, s0, 3), nullptr);
  EXPECT_EQ(__qvt_qz_wcswcs(sb, w0, 3, s0, 2), w0);
}

// Every function gives the same results through the single-byte tables as
// through the code-set tree of the same locale.
TEST(MbStringPaths, SingleByteAndTreeAgree) {
  test_locale fast, tree;
  make_locale(sb_def(), &fast);
  make_locale(sb_def(), &tree, BTW_NESTED, 0);
  ASSERT_TRUE(fast->single_byte);
  ASSERT_FALSE(tree->single_byte);
  const char *texts[] = {"", "a", "ab  ", " \t x\t ", "Hello, world  ", "\x01\x7F", "abcabc"};
  for (const char *t : texts) {
    for (qz_locale *loc : {fast.loc, tree.loc}) loc->error = 0;
    SCOPED_TRACE(t);
    auto both = [&](auto fn) {
      auto a = fn(fast.loc);
      auto b = fn(tree.loc);
      EXPECT_EQ(a, b);
      EXPECT_EQ(fast->error, tree->error);
    };
    const int32_t n = static_cast<int32_t>(strlen(t));
    both([&](qz_locale *l) { return qz_mbsntslen(l, t); });
    both([&](qz_locale *l) { return __qvt_qz_mbsntsbytes(l, t, n); });
    both([&](qz_locale *l) { return qz_mbswidth(l, t, 99); });
    both([&](qz_locale *l) { return qz_mbspwidth(l, t, t + n); });
    both([&](qz_locale *l) { return qz_full_mbsspn(l, t, "abc "); });
    both([&](qz_locale *l) { return __qvt_qz_mbscspn(l, t, n, "lo", 2); });
    both([&](qz_locale *l) {
      char *p = qz_full_mbspbrk(l, t, ",x");
      return p == nullptr ? -1 : p - t;
    });
    both([&](qz_locale *l) {
      char *p = qz_full_mbsrchr(l, t, " ");
      return p == nullptr ? -1 : p - t;
    });
    both([&](qz_locale *l) {
      char *p = qz_full_mbsmbs(l, t, "bc");
      return p == nullptr ? -1 : p - t;
    });
    both([&](qz_locale *l) {
      char buf[64];
      std::string out;
      if (qz_mbsncpy(l, buf, t, 3) != nullptr) out = buf;
      if (qz_mbsntstrunc(l, buf) != nullptr) out += "|" + std::string(buf);
      return out;
    });
    std::vector<qz_wchar> w = wide(t);
    both([&](qz_locale *l) { return qz_wcsntslen(l, w.data()); });
    both([&](qz_locale *l) { return qz_wcswidth(l, w.data(), 99); });
  }
}

}  // namespace
