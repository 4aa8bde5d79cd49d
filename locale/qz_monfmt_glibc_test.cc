// Money formatting of the generated en_US and de_DE locales beside glibc's
// strfmon in the same locales, compiled by localedef into a temporary
// directory, and of the default locale beside glibc's C locale. The cases where this library decides otherwise are listed with
// their reason; every other case must agree byte for byte.
#include <gtest/gtest.h>
#include <locale.h>
#include <monetary.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "locale/qz_frame.h"
#include "locale/qz_glibc_test_locale.h"
#include "locale/qz_locale.h"
#include "locale/qz_monfmt.h"
#include "locale/qz_setlocale.h"

// newlocale keeps the split LOCPATH for the life of the process; the leak
// checker of sanitizer builds is told so.
extern "C" const char *__lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace {

// One run of the suite. A null spec selects the built-in default locale and glibc's C locale, and
// charmap is then not read. The source does three jobs: localedef's input name, the key that is
// matched against departure::locale, and the test name's suffix. It must therefore be unique and
// made of letters, digits and underscores, as gtest demands of parameter names.
struct gen {
  const char *spec;     // this library's locale name
  const char *source;   // localedef -i
  const char *charmap;  // localedef -f
};

// A case whose result differs from glibc's on purpose.
struct departure {
  // Matched against gen::source ("de_DE"), not against this library's own name ("de_de.8859-1");
  // the format must be spelled exactly as in kFormats.
  const char *locale, *format;
  // Compared with ==, so it has to be the same literal as in kValues.
  double value;
  // The exact text expected from qz_mbsfmon, where leading and trailing blanks count.
  const char *ours;
  const char *reason;
};

// Reasons.
const char R_SIXDEC[] =
    "rounded half up on the six-decimal text (0.995 is 0.995000, giving 1.00); glibc rounds the "
    "binary value, which lies just below";
// 0.5 and -1234.5 are exact in binary, so these are true ties: half up on the magnitude gives 1
// and -1235, where ties to even give 0 and -1234.
const char R_TIE[] = "rounded half up; glibc's printf rounds a tie to even";
// For example "%(#5n" of 1.0 in en_US gives " $     1.00 ": the first blank stands where a
// negative amount has '(' and the last where it has ')'.
const char R_ALIGN[] =
    "with a left precision the part after the value is padded to the width of the other "
    "layout's, here the ')' of negative amounts, so that columns line up";
const char R_INTL[] =
    "the international symbol \"EUR \" is written whole and the layout's space stands between "
    "it and the value; glibc takes its fourth character as the separator";
// Seen in de_DE, whose symbol follows the value: "1,00 EUR" without its symbol is "1,00 " with the
// blank kept. The en_US layout has no such space, so "%!n" needs no entry of this kind there.
const char R_NOSYM[] = "'!' leaves out the symbol but not the layout's space before it";

// Each row must name one case of kFormats times kValues and must still differ from glibc, or the
// test fails. A duplicate row also fails, because it raises the listed count but not the departed
// one. Where two causes meet, as in de_DE "%i" of 0.995, the row gives just the rounding reason. A
// left precision reserves room for separators too: "%=*#6n" of 0.995 has five fill characters in
// C, which does not group, and six in en_US, where 123,456 is seven columns wide.
const departure kDepartures[] = {
    {"C", "%n", 0.995, "1.00", R_SIXDEC},
    {"C", "%i", 0.995, "1.00", R_SIXDEC},
    {"C", "%^n", 0.995, "1.00", R_SIXDEC},
    {"C", "%!n", 0.995, "1.00", R_SIXDEC},
    {"C", "%.0n", 0.5, "1", R_TIE},
    {"C", "%.0n", -0.5, "-1", R_TIE},
    {"C", "%.0n", -1234.5, "-1235", R_TIE},
    {"C", "%(n", 0.995, "1.00", R_SIXDEC},
    {"C", "%+n", 0.995, "1.00", R_SIXDEC},
    {"C", "%12n", 0.995, "        1.00", R_SIXDEC},
    {"C", "%-12n", 0.995, "1.00        ", R_SIXDEC},
    {"C", "%^!i", 0.995, "1.00", R_SIXDEC},
    {"C", "%#5n", 0.995, "     1.00", R_SIXDEC},
    {"C", "%=*#6n", 0.995, " *****1.00", R_SIXDEC},
    {"C", "%(#5n", 0.0, "     0.00 ", R_ALIGN},
    {"C", "%(#5n", 1.0, "     1.00 ", R_ALIGN},
    {"C", "%(#5n", 0.5, "     0.50 ", R_ALIGN},
    {"C", "%(#5n", 12.3, "    12.30 ", R_ALIGN},
    {"C", "%(#5n", 1234.567, "  1234.57 ", R_ALIGN},
    {"C", "%(#5n", 1234567.891, " 1234567.89 ", R_ALIGN},
    {"C", "%(#5n", 0.995, "     1.00 ", R_SIXDEC},
    {"C", "%(#5n", 999.994, "   999.99 ", R_ALIGN},
    {"en_US", "%n", 0.995, "$1.00", R_SIXDEC},
    {"de_DE", "%n", 0.995, "1,00 EUR", R_SIXDEC},
    {"en_US", "%i", 0.995, "USD 1.00", R_SIXDEC},
    {"en_US", "%^n", 0.995, "$1.00", R_SIXDEC},
    {"en_US", "%!n", 0.995, "1.00", R_SIXDEC},
    {"en_US", "%.0n", 0.5, "$1", R_TIE},
    {"en_US", "%.0n", -0.5, "-$1", R_TIE},
    {"en_US", "%.0n", -1234.5, "-$1,235", R_TIE},
    {"en_US", "%(n", 0.995, "$1.00", R_SIXDEC},
    {"en_US", "%+n", 0.995, "$1.00", R_SIXDEC},
    {"en_US", "%12n", 0.995, "       $1.00", R_SIXDEC},
    {"en_US", "%-12n", 0.995, "$1.00       ", R_SIXDEC},
    {"en_US", "%^!i", 0.995, "1.00", R_SIXDEC},
    {"en_US", "%#5n", 0.995, " $     1.00", R_SIXDEC},
    {"en_US", "%=*#6n", 0.995, " $******1.00", R_SIXDEC},
    {"en_US", "%(#5n", 0.0, " $     0.00 ", R_ALIGN},
    {"en_US", "%(#5n", 1.0, " $     1.00 ", R_ALIGN},
    {"en_US", "%(#5n", 0.5, " $     0.50 ", R_ALIGN},
    {"en_US", "%(#5n", 12.3, " $    12.30 ", R_ALIGN},
    {"en_US", "%(#5n", 1234.567, " $ 1,234.57 ", R_ALIGN},
    {"en_US", "%(#5n", 1234567.891, " $1,234,567.89 ", R_ALIGN},
    {"en_US", "%(#5n", 0.995, " $     1.00 ", R_SIXDEC},
    {"en_US", "%(#5n", 999.994, " $   999.99 ", R_ALIGN},
    {"de_DE", "%i", 0.0, "0,00 EUR ", R_INTL},
    {"de_DE", "%i", 1.0, "1,00 EUR ", R_INTL},
    {"de_DE", "%i", -1.0, "-1,00 EUR ", R_INTL},
    {"de_DE", "%i", 0.5, "0,50 EUR ", R_INTL},
    {"de_DE", "%i", -0.5, "-0,50 EUR ", R_INTL},
    {"de_DE", "%i", 12.3, "12,30 EUR ", R_INTL},
    {"de_DE", "%i", -12.3, "-12,30 EUR ", R_INTL},
    {"de_DE", "%i", 1234.567, "1.234,57 EUR ", R_INTL},
    {"de_DE", "%i", -1234.5, "-1.234,50 EUR ", R_INTL},
    {"de_DE", "%i", 1234567.891, "1.234.567,89 EUR ", R_INTL},
    {"de_DE", "%i", 0.995, "1,00 EUR ", R_SIXDEC},
    {"de_DE", "%i", 999.994, "999,99 EUR ", R_INTL},
    {"de_DE", "%^n", 0.995, "1,00 EUR", R_SIXDEC},
    {"de_DE", "%!n", 0.0, "0,00 ", R_NOSYM},
    {"de_DE", "%!n", 1.0, "1,00 ", R_NOSYM},
    {"de_DE", "%!n", -1.0, "-1,00 ", R_NOSYM},
    {"de_DE", "%!n", 0.5, "0,50 ", R_NOSYM},
    {"de_DE", "%!n", -0.5, "-0,50 ", R_NOSYM},
    {"de_DE", "%!n", 12.3, "12,30 ", R_NOSYM},
    {"de_DE", "%!n", -12.3, "-12,30 ", R_NOSYM},
    {"de_DE", "%!n", 1234.567, "1.234,57 ", R_NOSYM},
    {"de_DE", "%!n", -1234.5, "-1.234,50 ", R_NOSYM},
    {"de_DE", "%!n", 1234567.891, "1.234.567,89 ", R_NOSYM},
    {"de_DE", "%!n", 0.995, "1,00 ", R_SIXDEC},
    {"de_DE", "%!n", 999.994, "999,99 ", R_NOSYM},
    {"de_DE", "%.0n", 0.5, "1 EUR", R_TIE},
    {"de_DE", "%.0n", -0.5, "-1 EUR", R_TIE},
    {"de_DE", "%.0n", -1234.5, "-1.235 EUR", R_TIE},
    {"de_DE", "%(n", 0.995, "1,00 EUR", R_SIXDEC},
    {"de_DE", "%+n", 0.995, "1,00 EUR", R_SIXDEC},
    {"de_DE", "%12n", 0.995, "    1,00 EUR", R_SIXDEC},
    {"de_DE", "%-12n", 0.995, "1,00 EUR    ", R_SIXDEC},
    {"de_DE", "%^!i", 0.0, "0,00 ", R_NOSYM},
    {"de_DE", "%^!i", 1.0, "1,00 ", R_NOSYM},
    {"de_DE", "%^!i", -1.0, "-1,00 ", R_NOSYM},
    {"de_DE", "%^!i", 0.5, "0,50 ", R_NOSYM},
    {"de_DE", "%^!i", -0.5, "-0,50 ", R_NOSYM},
    {"de_DE", "%^!i", 12.3, "12,30 ", R_NOSYM},
    {"de_DE", "%^!i", -12.3, "-12,30 ", R_NOSYM},
    {"de_DE", "%^!i", 1234.567, "1234,57 ", R_NOSYM},
    {"de_DE", "%^!i", -1234.5, "-1234,50 ", R_NOSYM},
    {"de_DE", "%^!i", 1234567.891, "1234567,89 ", R_NOSYM},
    {"de_DE", "%^!i", 0.995, "1,00 ", R_SIXDEC},
    {"de_DE", "%^!i", 999.994, "999,99 ", R_NOSYM},
    {"de_DE", "%#5n", 0.995, "      1,00 EUR", R_SIXDEC},
    {"de_DE", "%=*#6n", 0.995, " ******1,00 EUR", R_SIXDEC},
    {"de_DE", "%(#5n", 0.0, "      0,00 EUR ", R_ALIGN},
    {"de_DE", "%(#5n", 1.0, "      1,00 EUR ", R_ALIGN},
    {"de_DE", "%(#5n", 0.5, "      0,50 EUR ", R_ALIGN},
    {"de_DE", "%(#5n", 12.3, "     12,30 EUR ", R_ALIGN},
    {"de_DE", "%(#5n", 1234.567, "  1.234,57 EUR ", R_ALIGN},
    {"de_DE", "%(#5n", 1234567.891, " 1.234.567,89 EUR ", R_ALIGN},
    {"de_DE", "%(#5n", 0.995, "      1,00 EUR ", R_SIXDEC},
    {"de_DE", "%(#5n", 999.994, "    999,99 EUR ", R_ALIGN},
};

// Fourteen formats by twelve values make 168 cases per locale. "%.3n" has no departures, since
// 0.995 needs no rounding at three digits.
const char *kFormats[] = {"%n",  "%i",   "%^n",   "%!n",  "%.0n",  "%(n",   "%+n",
                          "%.3n", "%12n", "%-12n", "%^!i", "%#5n", "%=*#6n", "%(#5n"};
// The values cover zero, both signs, exact ties at no decimals (0.5, -1234.5), a near tie at two
// decimals (0.995), a value that rounds down (999.994) and one with more integer digits than "#5"
// and "#6" reserve (1234567.891).
const double kValues[] = {0.0, 1.0, -1.0, 0.5, -0.5, 12.3, -12.3, 1234.567, -1234.5,
                          1234567.891, 0.995, 999.994};

// Holds the same locale twice, as this library's object and as glibc's. gtest calls TearDown even
// after SetUp has failed or skipped, so the members start out null or empty and are released from
// whatever state SetUp reached.
class MoneyBesideGlibc : public ::testing::TestWithParam<gen> {
 protected:
  void SetUp() override {
    // Set before either locale is made, and with overwrite on, so that values inherited from the
    // caller's environment do not decide the result.
    setenv("TAVERLINDIR", QZS_DATA_ROOT, 1);
    unsetenv("QZ_PATH");
    // This branch needs no localedef and so has no way to skip; dir_ stays empty.
    if (GetParam().spec == nullptr) {
      // The built-in default locale beside glibc's C locale.
      ASSERT_EQ(qz_createlocale_4(&loc_), 0);
      gl_ = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
      ASSERT_NE(gl_, static_cast<locale_t>(0));
      return;
    }
    // Loaded before glibc's side is built, so a failure to load this library's locale is reported
    // as a failure even on a machine where the localedef step would lead to a skip.
    ASSERT_EQ(qz_lc_load(&loc_, GetParam().spec, nullptr, nullptr), 0) << GetParam().spec;
    std::string why;
    qz_test_glibc_locale_make("/tmp/qz_monfmt_XXXXXX", GetParam().source, GetParam().charmap,
                              "LC_MONETARY", &dir_, &gl_, &why);
    // A fatal assertion inside a helper returns from that helper alone, so SetUp has to stop
    // itself here.
    if (HasFatalFailure()) return;
    // A reason without a failure means the glibc locale could not be had; the case is then skipped
    // with that reason instead of failing.
    if (!why.empty()) GTEST_SKIP() << why;
  }
  void TearDown() override {
    qz_test_glibc_locale_drop(&dir_, &gl_);
    // Still null when creating or loading the locale failed.
    if (loc_ != nullptr) qz_lc_unload(loc_);
  }
  qz_locale *loc_ = nullptr;
  locale_t gl_ = static_cast<locale_t>(0);
  std::string dir_;
};

TEST_P(MoneyBesideGlibc, AgreesExceptTheListedDepartures) {
  int compared = 0, departed = 0;
  for (const char *f : kFormats) {
    for (double v : kValues) {
      char ours[256], theirs[256];
      // Cleared for each case so that the code printed on failure belongs to this call.
      loc_->error = 0;
      // Fatal, because after an error return there is no result worth comparing.
      ASSERT_GE(qz_mbsfmon(loc_, ours, sizeof ours, f, v), 0)
          << f << " " << v << " error " << loc_->error;
      ASSERT_GE(strfmon_l(theirs, sizeof theirs, gl_, f, v), 0) << f << " " << v;
      const departure *d = nullptr;
      // The scan has no break, so with duplicate rows the last one would win.
      for (const departure &x : kDepartures)
        if (strcmp(x.locale, GetParam().source) == 0 && strcmp(x.format, f) == 0 &&
            x.value == v) {
          d = &x;
        }
      // A listed case is checked from both sides: our text must be the recorded one, and it must
      // still differ from glibc's. If glibc's result comes to agree, the row fails and has to be
      // removed.
      if (d != nullptr) {
        ++departed;
        EXPECT_STREQ(ours, d->ours) << f << " " << v << ": " << d->reason;
        EXPECT_STRNE(ours, theirs) << f << " " << v << " agrees now: " << d->reason;
        continue;
      }
      EXPECT_STREQ(ours, theirs) << f << " " << v;
      ++compared;
    }
  }
  // Keeps the table from swallowing the comparison. de_DE lists 55 of its 168 cases, which leaves
  // 113 compared; C and en_US list 22 each, which leaves 146.
  EXPECT_GT(compared, 100);
  int listed = 0;
  // Adds 1 for each row of this locale. A row whose format or value matches no case is counted
  // here but not in departed, so a misspelled row shows up as a mismatch.
  for (const departure &x : kDepartures) listed += strcmp(x.locale, GetParam().source) == 0;
  EXPECT_EQ(departed, listed) << "a listed departure is no longer among the cases";
}

INSTANTIATE_TEST_SUITE_P(Generated, MoneyBesideGlibc,
                         ::testing::Values(gen{nullptr, "C", nullptr},
                                           gen{"en_us.8859-1", "en_US", "ISO-8859-1"},
                                           gen{"de_de.8859-1", "de_DE", "ISO-8859-1"}),
                         [](const ::testing::TestParamInfo<gen> &i) {
                           // The suffix of the test name, as in
                           // Generated/MoneyBesideGlibc.AgreesExceptTheListedDepartures/en_US.
                           return std::string(i.param.source);
                         });

}  // namespace
