// Numeric, monetary and messages sections, the conventions record and the
// locale items: token readers on small inputs, the section readers and their
// errors, qz_lconv from loaded and hand-set categories, the item queries of
// a loaded and of an empty locale.
#include "locale/qz_lcnumeric.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "locale/qz_frame.h"
#include "locale/qz_lcofile.h"
#include "locale/qz_locale.h"

namespace {

// Gives the token readers a FILE over a string. fmemopen reads the caller's buffer in place, so
// text keeps its own copy and must stay unchanged for as long as fp is open. An object must not be
// copied, because each copy would close the same fp.
struct Stream {
  std::string text;
  FILE *fp;
  explicit Stream(std::string t) : text(std::move(t)) {
    // The size leaves out the string's terminating zero, so a reader that uses up the text meets
    // end of file and not a zero byte.
    fp = fmemopen(text.data(), text.size(), "r");
    EXPECT_NE(fp, nullptr);
  }
  ~Stream() { std::fclose(fp); }
  // Consumes one byte, so it is called once, after the reader under test, to show exactly where
  // that reader stopped.
  int Next() { return std::fgetc(fp); }
};

// A new empty locale, released with all its categories.
struct Locale {
  qz_locale *loc = nullptr;
  Locale() { EXPECT_EQ(qz_create_null_locale_4(&loc), 0); }
  ~Locale() { qz_lc_destroy(loc); }
};

// A locale loaded from one of the locale object fixtures.
struct Loaded : Locale {
  // The Locale base is built first, so loc already exists here. Without TAVL_SOURCE_DIR the
  // fixtures are looked up from the current directory.
  explicit Loaded(const char *name) {
    const char *src = std::getenv("TAVL_SOURCE_DIR");
    std::string path = std::string(src != nullptr ? src : ".") + "/locale/testdata/lco/" + name;
    FILE *fp = std::fopen(path.c_str(), "r");
    EXPECT_NE(fp, nullptr) << path;
    // A constructor cannot use the ASSERT macros, which return a value-less result, so a missing
    // fixture is reported above and the object stays an empty locale.
    if (fp == nullptr) return;
    // No fclose follows, because qz_lco_read_all closes the stream itself. qz_lc_finish may run
    // only after the sections are in.
    EXPECT_EQ(qz_lco_read_all(fp, loc), 0) << "error " << loc->error;
    EXPECT_EQ(qz_lc_finish(loc), 0);
  }
};

// Takes the length from the caller instead of stopping at a zero byte, so decoded tokens are
// compared by their exact bytes. A null pointer becomes visible text in the failure message.
std::string Bytes(const char *s, size_t n) { return s == nullptr ? "(null)" : std::string(s, n); }

TEST(LcoTokens, StringToken) {
  // In the failing rows, next shows how far the reader went before it refused. "-1 41" and "65537
  // 41" are turned down on the length alone, one below 0 and one above 65536, so the space is
  // still unread. "3 4142" has a good length but only two of its three bytes, so the stream is
  // used up.
  struct Case {
    const char *in;
    int32_t rc, err;
    std::string bytes;
    int next;  // byte left in the stream afterwards
  } cases[] = {
      {"0 x", 0, 0, "", 'x'},
      {"3 2C2E2C\n  y", 0, 0, ",.,", 'y'},
      {"2 4g41", 0, 0, "\x40\x41", EOF},  // a non-hex character counts as 0
      {"2 4a4B z", 0, 0, "JK", 'z'},
      {"  +1 41", 0, 0, "A", EOF},
      {"2\n4142", -1, 8, "", '\n'},  // the length must be followed by one space
      {"-1 41", -1, 8, "", ' '},
      {"65537 41", -1, 8, "", ' '},
      {"99999999999 41", -1, 8, "", ' '},
      {"x 41", -1, 8, "", ' '},
      {"-", -1, 8, "", EOF},
      {"", -1, 8, "", EOF},
      {"3 4142", -1, 8, "", EOF},  // the file ends inside the token
      {"2 414", -1, 8, "", EOF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    Stream s(c.in);
    int32_t err = 0;
    // Starts as a non-null dummy, so the null check below passes only if the reader itself stored
    // null on failure.
    char *out = reinterpret_cast<char *>(1);
    EXPECT_EQ(qz_lco_read_string(s.fp, &out, &err), c.rc);
    EXPECT_EQ(err, c.err);
    if (c.rc == 0) {
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(Bytes(out, c.bytes.size()), c.bytes);
      // The zero bytes are checked apart from the contents, because a zero-length token such as "0
      // x" must also yield a real string made of just these four bytes.
      EXPECT_EQ(std::memcmp(out + c.bytes.size(), "\0\0\0\0", 4), 0);
    } else {
      EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(s.Next(), c.next);
    qz_free(out);
  }
}

// Both ends of the 32-bit range are tried from inside and outside: 2147483647 and -2147483648
// pass, one step further fails. Leading zeros do not mean octal, so 0012 is 12 and not 10, and the
// x after it just ends the digits.
TEST(LcoTokens, NumberTokenRefusesWhatDoesNotFit) {
  struct Case {
    const char *in;
    int32_t rc, value;
  } cases[] = {
      {"2147483647", 0, 2147483647},      {"-2147483648", 0, INT32_MIN},
      {"\t\n 0012x", 0, 12},              {"2147483648", -1, 0},
      {"-2147483649", -1, 0},             {"99999999999999999999999999999999999999999999", -1, 0},
      {"+", -1, 0},                       {"x1", -1, 0},
      {"", -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    Stream s(c.in);
    int32_t v = 0;
    EXPECT_EQ(qz_lco_read_number(s.fp, &v), c.rc);
    // A refused token stores nothing, so the value column of the failing rows is only filler.
    if (c.rc == 0) {
      EXPECT_EQ(v, c.value);
    }
  }
}

// The count in g follows the sizes actually stored, not the number announced. "2 3 x" announces
// two, stores 3, then fails on x with count 1. A negative announcement such as -4 succeeds like 0
// and stores no sizes.
TEST(LcoTokens, Grouping) {
  struct Case {
    const char *in;
    int32_t rc, err, count;
    int32_t sizes[3];
  } cases[] = {
      {"3 3 2 1", 0, 0, 3, {3, 2, 1}},
      {"1 3", 0, 0, 1, {3}},
      {"0", 0, 0, 0, {}},
      {"-4 9", 0, 0, 0, {}},
      {"16 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", -1, 4, 15, {1, 2, 3}},
      {"2 3 x", -1, 8, 1, {3}},
      {"2 3", -1, 8, 1, {3}},
      {"3000000000 1", -1, 8, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    Stream s(c.in);
    qz_lc_grouping g;
    // Fills the record with a nonzero pattern, so an expected count of 0 has to come from the
    // reader, even when the very first number is refused as in "3000000000 1".
    std::memset(&g, 0x55, sizeof g);
    int32_t err = 0;
    EXPECT_EQ(qz_grouping_read(s.fp, &g, &err), c.rc);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(g.count, c.count);
    // The table holds just three expected sizes, so the row that stores 15 has its first three
    // compared.
    for (int i = 0; i < c.count && i < 3; i++) EXPECT_EQ(g.sizes[i], c.sizes[i]);
  }
}

// Each text lists the fields in the order the reader takes them. Strings are hex: in the monetary
// text "4 45555220" is the four bytes of "EUR " with its trailing space, and a lone 0 is an empty
// string, which is not null.
TEST(CategorySections, ReadersFillTheRecords) {
  Locale l;
  qz_lc_nmm *b = &l.loc->nmm;
  int32_t err = 0;
  {
    Stream s("1 2C 1 2E\n1 3\n1 2B 1 2D\n### LC_MONETARY\n");
    ASSERT_EQ(qz_numeric_read(s.fp, &b->numeric, &err), 0);
    EXPECT_STREQ(b->numeric.decimal_point.mb, ",");
    EXPECT_STREQ(b->numeric.thousands_sep.mb, ".");
    EXPECT_EQ(b->numeric.grouping.count, 1);
    EXPECT_EQ(b->numeric.grouping.sizes[0], 3);
    EXPECT_STREQ(b->numeric.positive_sign.mb, "+");
    EXPECT_STREQ(b->numeric.negative_sign.mb, "-");
    // The reader also takes the white space after its last string, so the next section's marker
    // starts at the very next byte.
    EXPECT_EQ(s.Next(), '#');
  }
  {
    Stream s("4 45555220 3 E282AC 1 2C 0 2 3 3 0 1 2D\n2 2 1 1 0 1 -1 2147483647\n");
    ASSERT_EQ(qz_monetary_read(s.fp, &b->monetary, &err), 0);
    const qz_lc_monetary &m = b->monetary;
    EXPECT_STREQ(m.int_curr_symbol.mb, "EUR ");
    EXPECT_STREQ(m.currency_symbol.mb, "\xE2\x82\xAC");
    EXPECT_STREQ(m.mon_decimal_point.mb, ",");
    EXPECT_STREQ(m.mon_thousands_sep.mb, "");
    EXPECT_EQ(m.mon_grouping.count, 2);
    EXPECT_STREQ(m.positive_sign.mb, "");
    EXPECT_STREQ(m.negative_sign.mb, "-");
    const int32_t values[] = {m.int_frac_digits, m.frac_digits,    m.p_cs_precedes,
                              m.p_sep_by_space,  m.n_cs_precedes,  m.n_sep_by_space,
                              m.p_sign_posn,     m.n_sign_posn};
    // The readers keep the full 32-bit values. -1 and 2147483647 are narrowed only later, when the
    // conventions record is built.
    const int32_t expect[] = {2, 2, 1, 1, 0, 1, -1, 2147483647};
    for (int i = 0; i < 8; i++) EXPECT_EQ(values[i], expect[i]) << i;
  }
  {
    Stream s("5 5E5B79595D 5 5E5B6E4E5D 3 796573 2 6E6F");
    ASSERT_EQ(qz_messages_read(s.fp, &b->messages, &err), 0);
    EXPECT_STREQ(b->messages.yesexpr.mb, "^[yY]");
    EXPECT_STREQ(b->messages.noexpr.mb, "^[nN]");
    EXPECT_STREQ(b->messages.yesstr.mb, "yes");
    EXPECT_STREQ(b->messages.nostr.mb, "no");
  }
  // One error cell served all three readers, so this shows that none of them left an error behind.
  EXPECT_EQ(err, 0);
  // The category releases free what the readers allocated.
  qz_free_category(l.loc, QZ_LC_NUMERIC);
  qz_free_category(l.loc, QZ_LC_MONETARY);
  qz_free_category(l.loc, QZ_LC_MESSAGES);
}

// Errors can arise at any depth of a section: the group count gives 4, bad tokens give 8. The
// value 4294967296 is a useful probe because cutting it to 32 bits would give a harmless looking
// 0. "values missing" supplies five of the eight monetary numbers.
TEST(CategorySections, ReadersFailWithTheTokenError) {
  enum { NUM, MON, MSG };
  struct Case {
    const char *what;
    int section;
    const char *text;
    int32_t err;
  } cases[] = {
      {"numeric: length then newline", NUM, "1 2C 1\n2E 1 3 1 2B 1 2D", 8},
      {"numeric: 16 group sizes", NUM,
       "1 2C 1 2E 16 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 2B 1 2D", 4},
      {"numeric: ends before the negative sign", NUM, "1 2C 1 2E 1 3 1 2B ", 8},
      {"monetary: a bad currency symbol", MON, "4 45555220 1\n24 1 2C 1 2E 1 3 0 1 2D 2 2 1 0 1 0 1 1",
       8},
      {"monetary: a bad sign", MON, "4 45555220 1 24 1 2C 1 2E 1 3 -1 1 2D 2 2 1 0 1 0 1 1", 8},
      {"monetary: values missing", MON, "4 45555220 1 24 1 2C 1 2E 1 3 0 1 2D 2 2 1 0 1", 8},
      {"monetary: a value that does not fit", MON,
       "4 45555220 1 24 1 2C 1 2E 1 3 0 1 2D 2 2 1 0 1 0 1 4294967296", 8},
      {"monetary: grouping of 20", MON, "0 0 0 0 20 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1", 4},
      {"messages: truncated", MSG, "5 5E5B79595D 5 5E5B6E4E5D 3 7965", 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Locale l;
    Stream s(c.text);
    int32_t err = 0, rc = 0;
    if (c.section == NUM) rc = qz_numeric_read(s.fp, &l.loc->nmm.numeric, &err);
    if (c.section == MON) rc = qz_monetary_read(s.fp, &l.loc->nmm.monetary, &err);
    if (c.section == MSG) rc = qz_messages_read(s.fp, &l.loc->nmm.messages, &err);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, c.err);
    // Needed after a failure too: strings read before the bad token are still owned by the record.
    // The category must match the section that was read.
    qz_free_category(l.loc, c.section == NUM ? QZ_LC_NUMERIC
                            : c.section == MON ? QZ_LC_MONETARY
                                               : QZ_LC_MESSAGES);
  }
}

// Narrows each wide character to one char, so it suits only the plain ASCII texts expected here.
// "(null)" keeps a null pointer apart from an empty wide string.
std::string Wide(const qz_wchar *w) {
  if (w == nullptr) return "(null)";
  std::string s;
  for (; *w != 0; w++) s += static_cast<char>(*w);
  return s;
}

TEST(Conventions, FromALoadedLocale) {
  Loaded l("toy8.lco");
  const qz_lconv *c = qz_localeconv(l.loc);
  ASSERT_EQ(c, &l.loc->lconv);
  EXPECT_STREQ(c->decimal_point, ",");
  EXPECT_EQ(Wide(c->wdecimal_point), ",");
  EXPECT_STREQ(c->thousands_sep, ".");
  // Groupings become byte strings, one byte for each size and a zero at the end: size 3 is "\x03",
  // and the monetary sizes 3 and 2 are "\x03\x02".
  EXPECT_STREQ(c->grouping, "\x03");
  EXPECT_STREQ(c->num_positive_sign, "+");
  EXPECT_STREQ(c->num_negative_sign, "-");
  EXPECT_EQ(Wide(c->wnum_negative_sign), "-");
  EXPECT_STREQ(c->int_curr_symbol, "TOY ");
  EXPECT_EQ(Wide(c->wint_curr_symbol), "TOY ");
  EXPECT_STREQ(c->currency_symbol, "$");
  EXPECT_STREQ(c->mon_decimal_point, ",");
  EXPECT_STREQ(c->mon_thousands_sep, ".");
  EXPECT_STREQ(c->mon_grouping, "\x03\x02");
  EXPECT_STREQ(c->positive_sign, "");
  EXPECT_EQ(Wide(c->wpositive_sign), "");
  EXPECT_STREQ(c->negative_sign, "-");
  const char values[] = {c->int_frac_digits, c->frac_digits,   c->p_cs_precedes,
                         c->p_sep_by_space,  c->n_cs_precedes, c->n_sep_by_space,
                         c->p_sign_posn,     c->n_sign_posn};
  const char expect[] = {2, 2, 1, 0, 1, 0, 1, 127};  // 2147483647 shows as 127
  for (int i = 0; i < 8; i++) EXPECT_EQ(values[i], expect[i]) << i;
}

// Sets the category records by hand and rebuilds the conventions record, to reach limits that the
// loaded fixture does not: string lengths of 255 and 256, no groups, and values too wide for a
// char.
TEST(Conventions, LongStringsEmptyGroupingsAndValues) {
  Locale l;
  qz_lc_numeric &n = l.loc->nmm.numeric;
  qz_lc_monetary &m = l.loc->nmm.monetary;
  std::string s255(255, 'a'), s256(256, 'b');
  // Adds the four zero bytes that strings from the section reader carry, so the hand-set ones have
  // the same form.
  s255.append(4, '\0');
  s256.append(4, '\0');
  n.decimal_point.mb = s255.data();
  n.thousands_sep.mb = s256.data();
  n.grouping.count = 0;
  m.currency_symbol.mb = s256.data();
  m.mon_grouping.count = 3;
  m.mon_grouping.sizes[0] = 0x103;  // the low byte is kept
  m.mon_grouping.sizes[1] = 2;
  m.mon_grouping.sizes[2] = 1;
  m.int_frac_digits = 2147483647;
  m.frac_digits = -1;
  m.p_sign_posn = 300;
  // The conventions record does not follow changes to the categories, so both builders must run
  // after the fields are set and before c is examined.
  qz_lconv_build_numeric(l.loc);
  qz_lconv_build_monetary(l.loc);
  const qz_lconv *c = &l.loc->lconv;
  ASSERT_NE(c->decimal_point, nullptr);
  EXPECT_EQ(std::string(c->decimal_point), std::string(255, 'a'));
  EXPECT_NE(c->decimal_point, s255.data());  // a copy, not the category's string
  EXPECT_EQ(c->thousands_sep, nullptr);
  // A string over the limit loses its wide form as well as its narrow one.
  EXPECT_EQ(c->wthousands_sep, nullptr);
  EXPECT_EQ(c->grouping, nullptr);
  EXPECT_EQ(c->currency_symbol, nullptr);
  // This field was never set, so it covers the null source, while currency_symbol above covers the
  // overlong one.
  EXPECT_EQ(c->int_curr_symbol, nullptr);
  EXPECT_EQ(std::string(c->mon_grouping), "\x03\x02\x01");
  // The low byte of 2147483647 is 0xFF, or -1, so 127 shows that this value is converted
  // specially. Other values keep their low byte: 300 is 0x12C, which leaves 0x2C, or 44.
  EXPECT_EQ(c->int_frac_digits, 127);
  EXPECT_EQ(c->frac_digits, -1);
  EXPECT_EQ(c->p_sign_posn, static_cast<char>(300 & 0xFF));
  // The category's strings belong to this test, not to the locale.
  n = qz_lc_numeric{};
  // Must be done before the test ends. l was declared before s255 and s256, so they are destroyed
  // first, and the locale's release would otherwise meet pointers to dead buffers.
  m.currency_symbol.mb = nullptr;
}

// The item numbers leave room for 20 months, but this locale has 12. Item 26 is 15 + 11, the last
// month; item 27 would be the thirteenth and gives error 9, as does 47 among the short names.
TEST(LocaleItems, LoadedGregorianLocale) {
  Loaded l("toy8.lco");
  struct Case {
    int32_t item;
    const char *value;  // null: no value
    int32_t err;        // error cell afterwards
  } cases[] = {
      {QZ_D_T_FMT, "%a %b %e %H:%M:%S %Y", 0},
      {QZ_DAY_1, "Sunday", 0},
      {QZ_DAY_1 + 6, "Saturday", 0},
      {QZ_ABDAY_1, "Sun", 0},
      {QZ_ABDAY_1 + 3, "Wed", 0},
      {QZ_MON_1, "January", 0},
      {26, "December", 0},
      {27, nullptr, 9},
      {34, nullptr, 9},
      {QZ_ABMON_1, "Jan", 0},
      {46, "Dec", 0},
      {47, nullptr, 9},
      {QZ_RADIXCHAR, ",", 0},
      {QZ_THOUSEP, ".", 0},
      {QZ_YESSTR, "yes", 0},
      {QZ_NOSTR, "no", 0},
      {QZ_CRNCYSTR, "$", 0},
      {QZ_CODESET, "819", 0},
      {QZ_D_FMT, "%m/%d/%y", 0},
      {QZ_T_FMT, "%H:%M:%S", 0},
      {QZ_T_FMT_AMPM, "%I:%M:%S %p", 0},
      {QZ_AM_STR, "AM", 0},
      {QZ_PM_STR, "PM", 0},
      {QZ_ERA_D_FMT, "", 0},
      {QZ_YESEXPR, "^[yY]", 0},
      {QZ_NOEXPR, "^[nN]", 0},
      {QZ_CALENDAR, "gregorian\n", 0},
      {74, nullptr, 77},  // out of range: the cell is left alone
      {-1, nullptr, 77},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.item);
    // A marker value, so that a query that leaves the cell alone can be told from one that stores
    // 0.
    l.loc->error = 77;
    const char *v = qz_nl_langinfo(l.loc, c.item);
    if (c.value == nullptr) {
      EXPECT_EQ(v, nullptr);
    } else {
      ASSERT_NE(v, nullptr);
      EXPECT_STREQ(v, c.value);
    }
    // An err of 0 in the table means the cell was not written, so the marker is expected back.
    EXPECT_EQ(l.loc->error, c.err == 0 ? 77 : c.err);
  }
  // Wide forms of the installed numeric and messages strings and of the
  // calendar name.
  EXPECT_EQ(Wide(qz_wc_nl_langinfo(l.loc, QZ_RADIXCHAR)), ",");
  EXPECT_EQ(Wide(qz_wc_nl_langinfo(l.loc, QZ_YESEXPR)), "^[yY]");
  EXPECT_EQ(Wide(qz_wc_nl_langinfo(l.loc, QZ_CALENDAR)), "gregorian\n");
  // Clears the marker, so the 9 below can come only from the wide query, which applies the same
  // month limit as the narrow one.
  l.loc->error = 0;
  EXPECT_EQ(qz_wc_nl_langinfo(l.loc, 27), nullptr);
  EXPECT_EQ(l.loc->error, 9);
}

// Reads in binary so the bytes reach the loader unchanged. A file that cannot be opened gives an
// empty string, which for toy8.lco shows up as missing section markers.
std::string ReadFile(const std::string &rel) {
  const char *src = std::getenv("TAVL_SOURCE_DIR");
  std::ifstream in(std::string(src != nullptr ? src : ".") + "/locale/testdata/" + rel,
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// toy8.lco with its LC_TIME section replaced by the Hebrew section fixture,
// and edits of it; each loads into a new locale object.
struct HebrewLocale : Locale {
  int32_t rc = -1;
  // from and to describe one edit of the assembled text; an empty from means no edit.
  explicit HebrewLocale(const std::string &from = "", const std::string &to = "") {
    std::string lco = ReadFile("lco/toy8.lco");
    size_t t = lco.find("### LC_TIME\n"), m = lco.find("### LC_MESSAGES\n");
    EXPECT_TRUE(t != std::string::npos && m != std::string::npos);
    std::string text = lco.substr(0, t) + "### LC_TIME\n" + ReadFile("lctime/hebrew.sec") +
                       lco.substr(m);
    if (!from.empty()) {
      // Only the first match in the whole text is replaced, so from must occur first in the
      // section the case means to damage.
      size_t at = text.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    // The stream reads this buffer in place, so the text goes into the member before the stream is
    // opened.
    file = text;
    FILE *fp = fmemopen(file.data(), file.size(), "r");
    // The result is kept and not checked here, because some tests load damaged text on purpose.
    rc = qz_lco_read_all(fp, loc);  // closes the stream
  }
  std::string file;
};

// The month table has 14 names, so offsets 12 and 13, which fail in the Gregorian locale, are
// valid here and offset 14 is the first one refused.
TEST(LocaleItems, LoadedHebrewLocale) {
  HebrewLocale l;
  ASSERT_EQ(l.rc, 0) << "error " << l.loc->error;
  EXPECT_STREQ(qz_nl_langinfo(l.loc, QZ_CALENDAR), "hebrew\n");
  EXPECT_STREQ(qz_nl_langinfo(l.loc, QZ_MON_1), "Tishri");
  EXPECT_STREQ(qz_nl_langinfo(l.loc, QZ_MON_1 + 12), "Adar I");
  EXPECT_STREQ(qz_nl_langinfo(l.loc, QZ_MON_1 + 13), "Adar II");
  EXPECT_STREQ(qz_nl_langinfo(l.loc, QZ_ABMON_1 + 13), "AdII");
  EXPECT_STREQ(qz_nl_langinfo(l.loc, QZ_ERA_D_T_FMT), "%EC %Ey %EH");
  EXPECT_STREQ(qz_nl_langinfo(l.loc, QZ_T_FMT_AMPM), "%I:%M:%S %p");
  l.loc->error = 0;
  EXPECT_EQ(qz_nl_langinfo(l.loc, QZ_MON_1 + 14), nullptr);
  EXPECT_EQ(l.loc->error, 9);
  // The other categories of the file are unaffected.
  EXPECT_STREQ(qz_nl_langinfo(l.loc, QZ_RADIXCHAR), ",");
}

// Each edit changes one token and the load must report that section's own code. The same slip, a
// newline after a string length, gives 3 in LC_TIME but 8 in the numeric and monetary sections.
TEST(LocaleItems, BadSectionsFailTheLoadWithTheirError) {
  struct Case {
    const char *what, *from, *to;
    int32_t err;
  } cases[] = {
      {"LC_TIME: bad string token", "3 4D6F6E", "3\n4D6F6E", 3},
      {"LC_TIME: huge month count", "14\n3 5469", "2000000000\n3 5469", 3},
      {"LC_TIME: calendar line", "hebrew\n", "hebrew \n", 50},
      {"LC_NUMERIC: length then newline", "1 2C 1 2E", "1 2C 1\n2E", 8},
      {"LC_NUMERIC: negative length", "1 2C 1 2E", "1 2C -1 2E", 8},
      {"LC_MONETARY: bad currency symbol", "1 24 1 2C", "1\n24 1 2C", 8},
      {"LC_MONETARY: 16 group sizes", "2 3 2\n", "16 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\n", 4},
      {"LC_MESSAGES: truncated", "2 6E6F", "2 6E", 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HebrewLocale l(c.from, c.to);
    // The whole load reports failure as 1, unlike the -1 of the section readers, and leaves the
    // cause in the locale's error cell. The half-loaded locale is still released by the
    // destructor.
    EXPECT_EQ(l.rc, 1);
    EXPECT_EQ(l.loc->error, c.err);
  }
}

TEST(LocaleItems, EmptyLocaleAndCalendarKinds) {
  Locale l;
  // The code set item gives an empty string even without a loaded locale, while the items in the
  // loop below give null.
  EXPECT_STREQ(qz_nl_langinfo(l.loc, QZ_CODESET), "");
  for (int32_t item : {QZ_RADIXCHAR, QZ_THOUSEP, QZ_YESSTR, QZ_CRNCYSTR, QZ_D_T_FMT, QZ_DAY_1,
                       QZ_ERA, QZ_ALT_DIGITS, QZ_CALENDAR}) {
    SCOPED_TRACE(item);
    EXPECT_EQ(qz_nl_langinfo(l.loc, item), nullptr);
    EXPECT_EQ(qz_wc_nl_langinfo(l.loc, item), nullptr);
  }
  EXPECT_EQ(l.loc->error, 0);
  // With no months loaded, even the first month is past the end, so it records error 9, whereas
  // the other missing items left the cell at 0.
  EXPECT_EQ(qz_nl_langinfo(l.loc, QZ_MON_1), nullptr);
  EXPECT_EQ(l.loc->error, 9);
  // Indexed by calendar kind. The null entries at 0 and 5 lie on either side of the four named
  // kinds, and each name includes its newline.
  const char *names[] = {nullptr, "gregorian\n", "hebrew\n", "islamic\n", "arabic\n", nullptr};
  for (int32_t kind = 0; kind <= 5; kind++) {
    l.loc->time.calendar = kind;
    const char *v = qz_nl_langinfo(l.loc, QZ_CALENDAR);
    if (names[kind] == nullptr) {
      EXPECT_EQ(v, nullptr) << kind;
    } else {
      EXPECT_STREQ(v, names[kind]) << kind;
      EXPECT_EQ(Wide(qz_wc_nl_langinfo(l.loc, QZ_CALENDAR)), names[kind]);
    }
  }
  // Puts back the kind that has no name, so the locale is not released with a calendar whose data
  // was never loaded.
  l.loc->time.calendar = 0;
}

TEST(LocaleItems, VersionsAndCharacterLengths) {
  EXPECT_STREQ(qz_version(), "qzslib-3.07.TC2");
  EXPECT_STREQ(qz_cm_version(), "3");
  EXPECT_STREQ(qz_lc_version(), "11");
  EXPECT_STREQ(qz_cv_version(), "9");
  Loaded sb("toy8.lco");
  EXPECT_EQ(qz_mb_loc_max(sb.loc), 1);
  EXPECT_EQ(qz_mb_loc_min(sb.loc), 1);
  // This fixture mixes one-byte and two-byte characters, so the longest and shortest lengths
  // differ and a swap of the two queries would show.
  Loaded mb("toy16.lco");
  EXPECT_EQ(qz_mb_loc_max(mb.loc), 2);
  EXPECT_EQ(qz_mb_loc_min(mb.loc), 1);
}

}  // namespace
