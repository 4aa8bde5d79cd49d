// Thai comparison and sort keys: word pairs through every state of the
// comparison and its end rules, the key bytes, the room of the output, long
// mark runs, and the wide functions of a Thai locale.
#include "locale/qz_thaicoll.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "locale/qz_collate.h"
#include "locale/qz_mbtest_locales.h"

using namespace mbtest;

namespace {

int thai(const std::string &a, const std::string &b) {
  qz_locale *none = nullptr;
  return __qvt_qz_thaismoncoll(none, a.data(), static_cast<int32_t>(a.size()), b.data(),
                               static_cast<int32_t>(b.size()));
}

TEST(ThaiCollate, WordPairs) {
  struct row {
    const char *a, *b;
    int want;
    const char *why;
  };
  const row rows[] = {
      {"\xA1\xE8", "\xA1\xE9", -1, "tone marks after one consonant: the mark lists decide"},
      {"\xA1\xE8\xA2", "\xA1\xA2", 1, "a mark inside against none"},
      {"\xA1\xA2\xE8", "\xA1\xE8\xA2", 1, "a mark left over when the other string ends"},
      {"\xE0\xA1", "\xA1\xE0", 1, "leading vowel held (states 2, 5)"},
      {"\xA1\xE0", "\xE0\xA1", -1, "leading vowel held on the other side (states 1, 4)"},
      {"\xE0", "\xE1", -1, "lone leading vowels"},
      {"\xE1", "\xE0", 1, "lone leading vowels"},
      {"\xA1", "\xE0", -1, "a lone vowel compares by its byte"},
      {"\xE0\xA1", "\xE1\xA1", -1, "two leading vowels, same consonant (state 3)"},
      {"\xE1\xA1", "\xE0\xA1", 1, "two leading vowels, same consonant (state 3)"},
      {"\xE0\xA1", "\xE0\xA2", -1, "two leading vowels, the consonants decide"},
      {"\xE0", "\xE0", 0, "one vowel each, both run out"},
      {"\xE0", "\xE0\xA1", -1, "equal vowels, the other goes on"},
      {"\xE0\xA1", "\xE0", 1, "equal vowels, this one goes on"},
      {"\xA1\xE0\xA2", "\xE0\xA1\xA2", -1, "a held vowel meets a consonant (state 6)"},
      {"\xE0\xA1\xA2", "\xA1\xE0\xA2", 1, "a held vowel meets a consonant (state 6)"},
      {"\xE0\xA2", "\xA1", 1, "the consonant after the vowel decides"},
      {"\xA1\xA2", "\xE0\xA1", -1, "state 4: a base character against the held vowel"},
      {"\xA1\xE8", "\xA1", 1, "the longer string holds more than spaces"},
      {"\xA1\xED", "\xA1\xEE", -1, "0xED and 0xEE are base characters here"},
      {"\xA0", "\xA1", -1, "0xA0 is a base character"},
      {"ab", "ab  ", 0, "trailing spaces of the longer string"},
      {"ab  ", "ab", 0, "trailing spaces of the longer string"},
      {"\xA1\xE8\xA2", "\xA1\xA2 ", 1, "equal lengths: the one that runs out first is greater"},
      {"\xA1\xA2 ", "\xA1\xE8\xA2", -1, "equal lengths, the other way"},
      {"", "", 0, "two empty strings"},
      {"", "\xA1", -1, "empty against a consonant"},
      {"", "  ", 0, "empty against spaces"},
      {"\xA1", "", 1, "a consonant against empty"},
  };
  for (const row &r : rows) {
    EXPECT_EQ(thai(r.a, r.b), r.want) << r.why;
    EXPECT_EQ(__qz_thaismocoll(nullptr, r.a, r.b), r.want) << r.why;
  }
  // Counted strings compare their bytes, a zero byte among them.
  EXPECT_EQ(thai(std::string("\xA1\0\xA2", 3), std::string("\xA1\0\xA3", 3)), -1);
}

TEST(ThaiCollate, ArgumentErrors) {
  test_locale loc;
  make_locale(sb_def(), &loc);
  EXPECT_EQ(__qvt_qz_thaismoncoll(loc, "a", -1, "abc", 3), 0);
  EXPECT_EQ(loc->error, QZ_EMIXLEN);
  loc->error = 0;
  EXPECT_EQ(__qvt_qz_thaismoncoll(loc, "a", -1, "abc", -4), 0);
  EXPECT_EQ(loc->error, QZ_ERANGE);
  loc->error = 0;
  EXPECT_EQ(__qz_thaismocoll(loc, nullptr, "a"), 0);
  EXPECT_EQ(loc->error, QZ_ENULLARG);
  loc->error = 0;
  EXPECT_EQ(__qz_thaismoxfrm(loc, nullptr, nullptr, 0), -1);
  EXPECT_EQ(loc->error, QZ_ENULLARG);
}

std::string key(const std::string &s, int32_t room, int32_t *len) {
  std::string out(static_cast<size_t>(room) + 8, '\x7F');
  *len = __qz_thaismoxfrm(nullptr, out.data(), s.c_str(), room);
  return out;
}

TEST(ThaiCollate, SortKeys) {
  int32_t n = 0;
  std::string k = key("\xE0\xA1", 16, &n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(k.substr(0, 3), std::string("\xA1\xE0\0", 3));
  EXPECT_EQ(k.substr(3, 13), std::string(13, '\0'));  // zero fill up to the room
  EXPECT_EQ(k[16], '\x7F');
  k = key("\xA1\xE8", 16, &n);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(k.substr(0, 4), std::string("\xA1\x02\x8F\0", 4));
  k = key("\xE0\xE1\xA1", 16, &n);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(k.substr(0, 3), "\xE1\xE0\xA1");
  // Marks follow the primary string, each with its position.
  k = key("\xA1\xE8\xA2\xEE\xE0", 16, &n);
  EXPECT_EQ(n, 7);
  EXPECT_EQ(k.substr(0, 7), "\xA1\xA2\xE0\x02\x8F\x03\x95");
  // A short room gets the first bytes and no terminator.
  k = key("\xE0\xA1\xA2", 2, &n);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(k.substr(0, 3), "\xA1\xE0\x7F");
  EXPECT_EQ(__qz_thaismoxfrm(nullptr, nullptr, "\xA1\xE8", 8), 3);
  // Out is written to min(room, 256) at most: a 300-byte key in a room of
  // 350 gives its first 256 bytes and no terminator, a 200-byte key its
  // terminator and zero fill up to byte 256; the length is the whole key's.
  const std::string longer(300, '\xA1');
  k = key(longer, 350, &n);
  EXPECT_EQ(n, 300);
  EXPECT_EQ(k.substr(0, 256), longer.substr(0, 256));
  EXPECT_EQ(k.substr(256), std::string(350 + 8 - 256, '\x7F'));
  const std::string shorter(200, '\xA1');
  k = key(shorter, 350, &n);
  EXPECT_EQ(n, 200);
  EXPECT_EQ(k.substr(0, 200), shorter);
  EXPECT_EQ(k.substr(200, 56), std::string(56, '\0'));
  EXPECT_EQ(k.substr(256), std::string(350 + 8 - 256, '\x7F'));
  k = key(longer, 100, &n);
  EXPECT_EQ(n, 300);
  EXPECT_EQ(k[99], '\xA1');
  EXPECT_EQ(k[100], '\x7F');
}

TEST(ThaiCollate, LongMarkRuns) {
  // Marks beyond the list's capacity take no part in the tie-break.
  std::string a = "\xA1" + std::string(QZ_THAI_MAX_MARKS + 40, '\xE8');
  std::string b = a;
  b.back() = '\xE9';
  EXPECT_EQ(thai(a, b), 0);
  b[5] = '\xE9';
  EXPECT_EQ(thai(a, b), -1);
  int32_t n = 0;
  key(a, 8, &n);
  EXPECT_EQ(n, 1 + 2 * (QZ_THAI_MAX_MARKS + 40));
}

TEST(ThaiCollate, ThaiLocaleSlotsAndWideForms) {
  test_locale loc;
  make_locale(sb_def(), &loc);
  loc->coll_mode = QZ_COLL_THAI;
  qz_lc_coll_slots(loc);
  EXPECT_EQ(loc->mbscoll, &__qz_thaismocoll);
  EXPECT_EQ(loc->mbfscoll, &__qvt_qz_thaismoncoll);
  EXPECT_EQ(loc->mbsxfrm, &__qz_thaismoxfrm);
  const qz_wchar w1[] = {0xE0, 0xA1, 0}, w2[] = {0xA1, 0xE0, 0};
  EXPECT_EQ(qz_full_wcscoll(loc, w1, w2), 1);
  EXPECT_EQ(__qvt_qz_full_wcscoll(loc, w1, 1, w2, 1), 1);
  EXPECT_EQ(loc->mbfscoll(loc, "\xE0\xA1", 2, "\xA1\xE0", 2), 1);
  char out[8];
  EXPECT_EQ(qz_wcsxfrm(loc, out, w1, sizeof out), 2);
  EXPECT_EQ(std::string(out, 2), "\xA1\xE0");
  EXPECT_EQ(qz_full_mbsxfrm(loc, out, "\xA1\xE8", sizeof out), 3);
  EXPECT_EQ(std::string(out, 3), "\xA1\x02\x8F");
  EXPECT_EQ(loc->error, 0);
}

}  // namespace
