// LC_TIME installation: era descriptions parsed and rejected, the joined
// strings, wide forms and name tries of whole loaded locales, and the
// failures of the installation.
#include "locale/qz_lctime_install.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "locale/qz_lcnumeric.h"
#include "locale/qz_lco_test_util.h"
#include "locale/qz_nametrie.h"

using namespace lco_test;

namespace {

// A string token of the section: length, space, hex bytes.
std::string tok(const std::string &s) {
  // An empty string is its length alone, with no space or hex after it. For others, "%X" becomes
  // "2 2558".
  if (s.empty()) return "0";
  static const char hex[] = "0123456789ABCDEF";
  std::string out = std::to_string(s.size()) + " ";
  // Unsigned, because a byte above 0x7F held in a signed char would give a negative index into
  // hex.
  for (unsigned char c : s) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// The count comes first, then the tokens: "o", "i" and "ii" give "3 1 6F 1 69 2 6969".
std::string list(const std::vector<std::string> &items) {
  std::string out = std::to_string(items.size());
  for (const auto &s : items) out += " " + tok(s);
  return out;
}

// The fixture with its era descriptions and alternative digits replaced.
std::string with_time(const std::string &file, const std::vector<std::string> &eras,
                      const std::vector<std::string> &digits) {
  // Follows the section order: the era list, the era date, time and date-and-time formats, then
  // the digits.
  std::string tail = list(eras) + "\n" + tok("%EC") + " " + tok("%X") + " " + tok("%Ec") + "\n" +
                     list(digits) + "\n### LC_MESSAGES";
  // The replaced text is an empty era list, three empty era formats and an empty digit list, so
  // the fixture has to end its LC_TIME section that way.
  return edit(fixture_text(file), "0\n0 0 0\n0\n### LC_MESSAGES", tail);
}

// Turns null into visible text, so a missing string fails the comparison instead of being read
// through a null pointer.
std::string mb(const char *s) { return s ? std::string(s) : std::string("<null>"); }

// Widens byte by byte, which suits ASCII input only, and adds the final zero that ends the lookup
// text.
std::vector<qz_wchar> wide(const char *ascii) {
  std::vector<qz_wchar> v;
  for (const char *p = ascii; *p; ++p) v.push_back(static_cast<unsigned char>(*p));
  v.push_back(0);
  return v;
}

class TimeInstall : public ::testing::Test {
 protected:
  void SetUp() override { isolate_environment(); }
};

// Parses one description in a loaded locale; returns the parse result.
int32_t parse(qz_locale *loc, const std::string &desc, qz_era *rec) {
  // Locale strings end with four zero bytes; the single one of a std::string would not do.
  std::string s = desc + std::string(4, '\0');
  char *strings[1] = {s.data()};
  // The locale's own list is set aside and put back after the parse. Left in place, the local
  // array would be taken for the locale's memory when the locale is released.
  char **saved = loc->time.era_strings;
  int32_t saved_count = loc->time.era_count;
  loc->time.era_strings = strings;
  loc->time.era_count = 1;
  // Cleared so that an error seen afterwards comes from this parse and not from an earlier case.
  loc->error = 0;
  int32_t r = qz_era_parse(loc, rec, 0);
  loc->time.era_strings = saved;
  loc->time.era_count = saved_count;
  return r;
}

TEST_F(TimeInstall, EraDescriptionsParse) {
  struct Case {
    const char *desc;
    // The values give the day before the month and the year, so 1989/01/08 is written 8, 1, 1989.
    // The last four zeros are not compared; the expected texts stand in the fields below.
    qz_era want;
    const char *name, *name2, *format;
  } cases[] = {
      {"+:0:1989/01/08:+*:Heisei:H:%EC%Ey", {1, 0, 8, 1, 1989, 0, 0, 0, 1, 0, 0, 0, 0},
       "Heisei", "H", "%EC%Ey"},
      {"-:1:-0001/12/31:-*:BC:B:%EC %Ey", {-1, 1, 31, 12, -1, 0, 0, 0, -1, 0, 0, 0, 0},
       "BC", "B", "%EC %Ey"},
      {"+:2:1926/12/25:1989/01/07:Showa:S:", {1, 2, 25, 12, 1926, 7, 1, 1989, 0, 0, 0, 0, 0},
       "Showa", "S", ""},
      // No digits read as 0; texts may be empty.
      {"+::/-/:+*:::x", {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, "", "", "x"},
  };
  for (const char *file : {"toy8.lco", "toy16.lco"}) {
    Loaded l;
    load_path(fixture_path(file), &l);
    ASSERT_EQ(l.read, 0);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(file) + " " + c.desc);
      // Left uninitialised on purpose of the contract: qz_era_parse clears the record before it
      // fills it.
      qz_era rec;
      ASSERT_EQ(parse(l.loc, c.desc, &rec), 0);
      EXPECT_EQ(rec.direction, c.want.direction);
      EXPECT_EQ(rec.offset, c.want.offset);
      EXPECT_EQ(rec.start_year, c.want.start_year);
      EXPECT_EQ(rec.start_month, c.want.start_month);
      EXPECT_EQ(rec.start_day, c.want.start_day);
      EXPECT_EQ(rec.end_year, c.want.end_year);
      EXPECT_EQ(rec.end_month, c.want.end_month);
      EXPECT_EQ(rec.end_day, c.want.end_day);
      EXPECT_EQ(rec.end_open, c.want.end_open);
      EXPECT_EQ(mb(rec.name), c.name);
      EXPECT_EQ(mb(rec.name2), c.name2);
      EXPECT_EQ(mb(rec.format), c.format);
      // Parsing makes no wide format; qz_time_widen adds it later in the installation.
      EXPECT_EQ(rec.wformat, nullptr);
      // The record is on the stack, so its strings are freed singly; qz_era_free would release the
      // record as well.
      qz_free(rec.name);
      qz_free(rec.name2);
      qz_free(rec.format);
    }
  }
}

TEST_F(TimeInstall, BadEraDescriptionsFail) {
  struct Case {
    const char *desc;
    // Tells two kinds of failure apart: 49 for a wrong sign or separator, 3 when a name runs to
    // the end without its ':'.
    int32_t err;
  } cases[] = {
      {"+:0:1989/01/08:+0:Heisei:H:%EC", QZ_EERA},  // open end without its star
      {"-:0:1989/01/08:-:Heisei:H:%EC", QZ_EERA},
      {"+:0:1989/01/08:+*", QZ_EERA},            // ends before its name
      {"+:0:1989/01/08:+*:Heisei:H", QZ_ENOMEM},  // second name has no closing ':'
      {"+:0:1989/01/08:+*:Heisei", QZ_ENOMEM},
      {"*:0:1989/01/08:+*:Heisei:H:%EC", QZ_EERA},  // no direction
      {"", QZ_EERA},
      {"+0:1989/01/08:+*:Heisei:H:%EC", QZ_EERA},   // separators missing
      {"+:0:1989-01-08:+*:Heisei:H:%EC", QZ_EERA},
      {"+:0:1989/01/08:1990/01:a:b:c", QZ_EERA},
      {"+:0:1989/01/08+*:a:b:c", QZ_EERA},
  };
  Loaded l;
  load_path(fixture_path("toy8.lco"), &l);
  ASSERT_EQ(l.read, 0);
  for (const Case &c : cases) {
    qz_era rec;
    EXPECT_EQ(parse(l.loc, c.desc, &rec), -1) << c.desc;
    EXPECT_EQ(l.loc->error, c.err) << c.desc;
    EXPECT_EQ(rec.name, nullptr) << c.desc;  // nothing stays allocated
  }

  Loaded l16;
  load_path(fixture_path("toy16.lco"), &l16);
  ASSERT_EQ(l16.read, 0);
  qz_era rec;
  // The bytes 0x81 0x20 are no character in this code set, so the description fails on its way to
  // wide characters, before a field is read, and the error is not 49.
  EXPECT_EQ(parse(l16.loc, "+:0:1989/01/08:+*:\x81\x20:H:%EC", &rec), -1);
  EXPECT_EQ(l16.loc->error, QZ_EILSEQ);
}

TEST_F(TimeInstall, LoadedLocaleHasErasJoinedStringsTriesAndWideForms) {
  const std::string era1 = "+:2:1926/12/25:1989/01/07:Showa:S:%EC%Ey";
  const std::string era2 = "+:1:1989/01/08:+*:Heisei:H:%EC%Ey";
  for (const char *file : {"toy8.lco", "toy16_pooled.lco"}) {
    SCOPED_TRACE(file);
    Loaded l;
    load_text(with_time(file, {era1, era2}, {"o", "i", "ii"}), &l);
    ASSERT_EQ(l.read, 0);
    const qz_time_data &t = l.loc->time;
    ASSERT_NE(t.eras, nullptr);
    ASSERT_EQ(t.era_count, 2);
    EXPECT_STREQ(t.eras[0]->name, "Showa");
    EXPECT_EQ(t.eras[1]->start_year, 1989);
    ASSERT_NE(t.eras[1]->wformat, nullptr);
    // Index 2 of "%EC%Ey" is the 'C', after '%' and 'E'.
    EXPECT_EQ(t.eras[1]->wformat[2], static_cast<qz_wchar>('C'));

    // Joined: first, newline, second, four zero bytes.
    const std::string joined = era1 + "\n" + era2 + std::string(4, '\0');
    ASSERT_NE(t.era_joined, nullptr);
    // Compared by length, so that the four end bytes are checked too; a C string comparison would
    // stop at the first.
    EXPECT_EQ(std::string(t.era_joined, joined.size()), joined);
    ASSERT_NE(t.alt_digits_joined, nullptr);
    const std::string digits = std::string("o\ni\nii") + std::string(4, '\0');
    EXPECT_EQ(std::string(t.alt_digits_joined, digits.size()), digits);
    ASSERT_NE(t.wera_joined, nullptr);
    // The text is ASCII, one wide character for each byte, so the newline stands right after the
    // first description.
    EXPECT_EQ(t.wera_joined[era1.size()], 10u);
    EXPECT_STREQ(qz_nl_langinfo(l.loc, QZ_ALT_DIGITS), "o\ni\nii");

    // Tries: each name maps to its index.
    struct Case {
      // Matching ignores case and takes the longest name: "ii" gives 2 characters and value 2, not
      // the 1 of "i", while "i x" stops after one character. Input after the name, as in "heisei
      // 3", is left alone.
      int trie;
      const char *input;
      int32_t len, value;
    } cases[] = {
        {QZ_TRIE_ERA_NAME, "heisei 3", 6, 1}, {QZ_TRIE_ERA_NAME2, "s", 1, 0},
        {QZ_TRIE_MON, "SEPTEMBER", 9, 8},     {QZ_TRIE_ABMON, "dec", 3, 11},
        {QZ_TRIE_DAY, "saturday", 8, 6},      {QZ_TRIE_ABDAY, "Sun", 3, 0},
        {QZ_TRIE_ALT_DIGIT, "ii", 2, 2},      {QZ_TRIE_ALT_DIGIT, "i x", 1, 1},
        {QZ_TRIE_AMPM, "pm", 2, 1},
        {QZ_TRIE_AMPM, "am", 2, 0},
    };
    for (const Case &c : cases) {
      // Starts at -1, which no case expects, so a lookup that writes nothing is noticed.
      int32_t len = -1, value = -1;
      ASSERT_EQ(qz_trie_lookup(l.loc, t.tries[c.trie], wide(c.input).data(), &len, &value), 0)
          << c.input;
      EXPECT_EQ(len, c.len) << c.input;
      EXPECT_EQ(value, c.value) << c.input;
    }

    // Wide forms of the names and formats.
    ASSERT_NE(t.wmon, nullptr);
    EXPECT_EQ(t.wmon[4][0], static_cast<qz_wchar>('M'));
    ASSERT_NE(t.wabmon, nullptr);
    ASSERT_NE(t.walt_digits, nullptr);
    // Digit 2 is "ii", so its second character is 'i' and the zero follows at index 2.
    EXPECT_EQ(t.walt_digits[2][1], static_cast<qz_wchar>('i'));
    EXPECT_EQ(t.walt_digits[2][2], 0u);
    ASSERT_NE(t.wday[3], nullptr);
    ASSERT_NE(t.wabday[6], nullptr);
    ASSERT_NE(t.wam, nullptr);
    ASSERT_NE(t.wpm, nullptr);
    for (int i = 0; i < QZ_TFMT_COUNT; ++i) EXPECT_NE(t.wfmt[i], nullptr) << i;
  }
}

TEST_F(TimeInstall, AlternativeDigitsAreJoinedWithoutEras) {
  Loaded l;
  load_text(with_time("toy8.lco", {}, {"zero", "one"}), &l);
  ASSERT_EQ(l.read, 0);
  // With an era count of 0 the installation skips the era parsing and leaves both era fields null,
  // while the digits are still joined and put into their trie.
  EXPECT_EQ(l.loc->time.eras, nullptr);
  EXPECT_EQ(l.loc->time.era_joined, nullptr);
  EXPECT_EQ(qz_nl_langinfo(l.loc, QZ_ERA), nullptr);
  EXPECT_STREQ(qz_nl_langinfo(l.loc, QZ_ALT_DIGITS), "zero\none");
  EXPECT_EQ(l.loc->time.tries[QZ_TRIE_ERA_NAME], nullptr);
  EXPECT_NE(l.loc->time.tries[QZ_TRIE_ALT_DIGIT], nullptr);
}

TEST_F(TimeInstall, BadEraFailsTheLoad) {
  Loaded l;
  load_text(with_time("toy8.lco", {"+:0:1989/01/08:+*:A:a:%Ey", "+:0:1989/01/08:+0:B:b:%Ey"},
                      {}),
            &l);
  // The second description has "+0" where "+*" is needed. One bad description fails the whole
  // load, even though the first parsed well.
  EXPECT_EQ(l.read, 1);
  EXPECT_EQ(l.loc->error, QZ_EERA);
  EXPECT_EQ(l.loc->time.eras, nullptr);  // the first record is taken back
}

TEST_F(TimeInstall, InstallationNeedsLcCtype) {
  qz_locale *loc = nullptr;
  ASSERT_EQ(qz_create_null_locale_4(&loc), 0);
  // The result is 0 and not -1: a locale without LC_CTYPE is turned away before any step of the
  // installation runs.
  EXPECT_EQ(qz_time_install(loc), 0);
  EXPECT_EQ(loc->error, QZ_ECATORDER);
  qz_lc_destroy(loc);
}

TEST_F(TimeInstall, EveryFailedAllocationFailsCleanly) {
  // Each allocation of a load with eras and digits fails in turn; every load
  // fails or succeeds without leaking (checked under the sanitizer build).
  const std::string text =
      with_time("toy16.lco", {"+:1:1989/01/08:+*:Heisei:H:%EC%Ey"}, {"o", "i"});
  const std::string path = write_temp(text);
  bool succeeded = false;
  // Each round lets one more allocation through, until a load succeeds. The bound of 4000 only
  // keeps a load that never succeeds from looping for ever.
  for (long allow = 0; allow < 4000 && !succeeded; ++allow) {
    qz_locale *loc = nullptr;
    FILE *fp = fopen(path.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    int32_t r;
    {
      // The scope limits the failing allocator to the creation and the load; opening the file and
      // destroying the locale stay outside it.
      FailingMalloc fm(allow);
      if (qz_create_null_locale_4(&loc) != 0) {
        fclose(fp);
        continue;
      }
      r = qz_lco_read_all(fp, loc);
    }
    if (r == 0) {
      succeeded = true;
      // Shows that the successful load really went through the era steps.
      EXPECT_NE(loc->time.tries[QZ_TRIE_ERA_NAME], nullptr);
    } else {
      EXPECT_NE(loc->error, 0) << allow;
    }
    // Runs after failed loads too, so whatever a partial installation left in the locale has to be
    // releasable.
    qz_lc_destroy(loc);
  }
  unlink(path.c_str());
  // Without this, a loop that used up its bound on failures alone would pass.
  EXPECT_TRUE(succeeded);
}

}  // namespace
