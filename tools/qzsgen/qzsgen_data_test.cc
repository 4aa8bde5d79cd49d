// Tests of the generated locale data: every file loads through the locale
// library; every locale agrees with the same locale compiled by localedef
// (classes, case, numeric, monetary, time and messages strings); every
// converter agrees with iconv on every character of its source code set.
#include <errno.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wchar.h>
#include <wctype.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "locale/qz_bytetree.h"
#include "locale/qz_codeset.h"
#include "locale/qz_convert.h"
#include "locale/qz_ctype.h"
#include "locale/qz_datafile.h"
#include "locale/qz_frame.h"
#include "locale/qz_lcnumeric.h"
#include "locale/qz_lcofile.h"
#include "locale/qz_locale.h"
#include "locale/qz_locname.h"
#include "locale/qz_setlocale.h"
#include "tools/qzsgen/qzsgen_data.h"
#include "tools/qzsgen/qzsgen_input.h"

// newlocale keeps the split LOCPATH for the life of the process; the leak
// checker of sanitizer builds is told so.
extern "C" const char *__lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace {

// The TAVERLINDIR that the build fills.
std::string data_root() { return QZSGEN_DATA_ROOT; }

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The generated locales, with the code set iconv and localedef know them by.
struct gen_locale {
  const char *file;      // under qzs/lc11
  const char *spec;      // short locale spec of this system
  const char *source;    // localedef -i
  const char *charmap;   // localedef -f, iconv name
  uint16_t csnum;
};

const gen_locale kLocales[] = {
    {"default.lco", nullptr, "POSIX", "ISO-8859-1", 819},
    {"en_us/0333.lco", "en_us.8859-1", "en_US", "ISO-8859-1", 819},
    {"en_us/04e4.lco", "en_us.cp1252", "en_US", "CP1252", 1252},
    {"en_us/e01c.lco", "en_us.utf8", "en_US", "UTF-8", 57372},
    {"de_de/0333.lco", "de_de.8859-1", "de_DE", "ISO-8859-1", 819},
    {"ja_jp/13ba.lco", "ja_jp.eucjp", "ja_JP", "EUC-JP", 5050},
    {"th_th/e01d.lco", "th_th.thai620", "th_TH", "TIS-620", 57373},
};

// The locale of each code set whose code-set tree lists the characters.
const gen_locale *locale_of(const char *charmap) {
  for (const gen_locale &l : kLocales)
    if (strcmp(l.charmap, charmap) == 0 && l.spec != nullptr) return &l;
  return nullptr;
}

struct loaded {
  qz_locale *loc = nullptr;
  int32_t read = -1, finish = -1;
  ~loaded() {
    if (loc != nullptr) qz_lc_destroy(loc);
  }
};

// Compiles locale source `source` with `charmap` by localedef, as locale
// `name` in a new temporary directory *dir that LOCPATH then points at, and
// opens it with newlocale into *gl; the case stops when either fails.
void localedef_open(const std::string &source, const std::string &charmap, const std::string &name,
                    std::string *dir, locale_t *gl) {
  char tmpl[] = "/tmp/qzsgen_ld_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  *dir = tmpl;
  const std::string cmd =
      "localedef -c -i " + source + " -f " + charmap + " " + *dir + "/" + name + " >/dev/null 2>&1";
  int rc = system(cmd.c_str());
  struct stat st;
  ASSERT_EQ(stat((*dir + "/" + name + "/LC_CTYPE").c_str(), &st), 0) << cmd << " (status " << rc << ")";
  setenv("LOCPATH", dir->c_str(), 1);
  *gl = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
  ASSERT_NE(*gl, static_cast<locale_t>(0)) << name;
}

// Frees what localedef_open made: the locale, LOCPATH and the directory.
void localedef_close(const std::string &dir, locale_t gl) {
  if (gl != static_cast<locale_t>(0)) freelocale(gl);
  unsetenv("LOCPATH");
  if (!dir.empty()) {
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
  }
}

// Loads a generated file as locale creation does, finding it through the
// data-file search under TAVERLINDIR.
void load(const char *file, loaded *out) {
  ASSERT_EQ(qz_create_null_locale_4(&out->loc), 0);
  int32_t err = 0;
  FILE *fp = qz_open_datafile(&err, file, "lc", "11");
  ASSERT_NE(fp, nullptr) << file << " not found under " << data_root();
  out->read = qz_lco_read_all(fp, out->loc);
  if (out->read == 0) out->finish = qz_lc_finish(out->loc);
}

// Every character of a tree, by walking it with bounded look-ups: a cut
// character (error 7) continues, a found one is a character.
void enumerate(const qz_byte_tree *tree, std::string prefix, std::vector<std::string> *out) {
  if (prefix.size() >= 4) return;
  for (int b = 0; b < 256; ++b) {
    std::string s = prefix + static_cast<char>(b);
    int32_t err = 0, used = 0;
    const void *e = qz_bt_nlookup_len(s.data(), tree, static_cast<int32_t>(s.size()), &used, &err);
    if (e != nullptr) out->push_back(s);
    else if (err == 7) enumerate(tree, s, out);
  }
}

uint32_t wvalue(const std::string &bytes) {
  uint32_t w = 0;
  for (unsigned char b : bytes) w = w << 8 | b;
  return w;
}

// The character's value in the compiled locale, or -1 when that locale does
// not take the bytes as one character.
long host_wc(locale_t gl, const std::string &bytes) {
  locale_t old = uselocale(gl);
  mbstate_t st;
  memset(&st, 0, sizeof st);
  wchar_t wc = 0;
  size_t n = mbrtowc(&wc, bytes.data(), bytes.size(), &st);
  uselocale(old);
  if (bytes.size() == 1 && bytes[0] == '\0') return n == 0 ? 0 : -1;
  return n == bytes.size() ? static_cast<long>(wc) : -1;
}

std::string host_mb(locale_t gl, wchar_t wc) {
  locale_t old = uselocale(gl);
  char buf[16];
  mbstate_t st;
  memset(&st, 0, sizeof st);
  size_t n = wcrtomb(buf, wc, &st);
  uselocale(old);
  return n == static_cast<size_t>(-1) ? std::string() : std::string(buf, n);
}

// A generated locale loaded through the library.
class GeneratedLocaleFile : public ::testing::TestWithParam<gen_locale> {
 protected:
  void SetUp() override {
    setenv("TAVERLINDIR", data_root().c_str(), 1);
    unsetenv("QZ_PATH");
    load(GetParam().file, &lo_);
    ASSERT_EQ(lo_.read, 0) << GetParam().file << " error " << lo_.loc->error;
    ASSERT_EQ(lo_.finish, 0);
  }
  loaded lo_;
};

// The same locale beside it, compiled by localedef into a temporary
// directory that LOCPATH points newlocale at.
class GeneratedLocale : public GeneratedLocaleFile {
 protected:
  void SetUp() override {
    GeneratedLocaleFile::SetUp();
    if (HasFatalFailure()) return;
    const gen_locale &l = GetParam();
    localedef_open(l.source, l.charmap, std::string(l.source) + "." + l.charmap, &dir_, &gl_);
  }
  void TearDown() override { localedef_close(dir_, gl_); }
  std::string dir_;
  locale_t gl_ = static_cast<locale_t>(0);
};

// Locale creation finds and loads the same file by its locale name, through
// the shared cache, with a clean error cell.
TEST_P(GeneratedLocaleFile, LoadsThroughTheLocaleCache) {
  const gen_locale &l = GetParam();
  if (l.spec == nullptr) {
    qz_locale *loc = nullptr;
    ASSERT_EQ(qz_createlocale_4(&loc), 0) << (loc ? loc->error : -1);
    EXPECT_EQ(loc->error, 0);
    qz_lc_unload(loc);
    return;
  }
  qz_locale *a = nullptr, *b = nullptr;
  ASSERT_EQ(qz_lc_load(&a, l.spec, nullptr, nullptr), 0) << l.spec << " error " << (a ? a->error : -1);
  EXPECT_EQ(a->error, 0);
  ASSERT_EQ(qz_lc_load(&b, l.spec, nullptr, nullptr), 0);
  EXPECT_EQ(a, b);
  if (l.csnum == 819 && strcmp(l.source, "en_US") == 0) {
    // The client locale's default locale name names this file.
    qz_locale *c = nullptr;
    ASSERT_EQ(qz_lc_load(&c, "en_US.819", nullptr, nullptr), 0) << (c ? c->error : -1);
    EXPECT_EQ(c->error, 0);
    qz_lc_unload(c);
  }
  int32_t err = 0;
  EXPECT_EQ(qz_cs_name2cs_num(&err, a->csname[0], nullptr), l.csnum);
  qz_lc_unload(b);
  qz_lc_unload(a);
}

TEST_P(GeneratedLocaleFile, LoadsCleanWithItsCodeSet) {
  const gen_locale &l = GetParam();
  qz_locale *loc = lo_.loc;
  EXPECT_EQ(loc->error, 0) << "error cell after load";
  int32_t err = 0;
  EXPECT_EQ(qz_cs_name2cs_num(&err, loc->csname[0], nullptr), l.csnum) << loc->csname[0];
  bool multibyte = strcmp(l.charmap, "UTF-8") == 0 || strcmp(l.charmap, "EUC-JP") == 0;
  EXPECT_EQ(loc->single_byte != 0, !multibyte);
  // POSIX orders its characters as their bytes, which is code-set order;
  // the others collate by the weight tables of their own order.
  if (strcmp(l.source, "POSIX") == 0) {
    EXPECT_NE(loc->codeset_order, 0);
  } else if (strcmp(l.source, "th_TH") != 0) {
    EXPECT_EQ(loc->codeset_order, 0);
    EXPECT_GE(loc->coll_levels, strcmp(l.source, "ja_JP") == 0 ? 1 : 4);
  }
  if (l.spec != nullptr) {
    // The locale-spec functions name exactly the generated file.
    char fname[64] = {};
    ASSERT_EQ(qz_lc_spec2lc_fname(&err, l.spec, fname, nullptr, nullptr), 0) << l.spec;
    EXPECT_STREQ(fname, l.file);
  }
  std::string text = slurp(data_root() + "/qzs/lc11/" + l.file);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
}

// Classes, case and display width of every character of a loaded locale
// against the compiled one.
void expect_classes_agree(qz_locale *loc, locale_t gl_) {
  std::vector<std::string> chars;
  enumerate(loc->codeset_tree, "", &chars);
  ASSERT_GT(chars.size(), 127u);
  const char *names[] = {"upper", "lower", "alpha", "digit", "space", "cntrl",
                         "punct", "graph", "print", "xdigit", "blank"};
  std::string bad;
  int mismatches = 0;
  auto note = [&](const std::string &what) {
    if (++mismatches <= 12) bad += what + "\n";
  };
  for (const std::string &c : chars) {
    long wc = host_wc(gl_, c);
    char where[48];
    snprintf(where, sizeof where, "char %08X (U+%04lX)", wvalue(c), wc);
    if (wc < 0) {
      note(std::string(where) + " is not a character of the compiled locale");
      continue;
    }
    // Code sets whose converter composes characters (CP1255, CP1258) hold a
    // base letter back for the mark that may follow: nothing to compare.
    if (wc == 0 && c != std::string(1, '\0')) continue;
    for (const char *n : names) {
      int32_t mask = qz_ctype(loc, n);
      bool ours = loc->class_table != nullptr
                      ? (loc->class_table[static_cast<unsigned char>(c[0])] & mask) != 0
                      : __qz_im_iswctype(loc, wvalue(c), mask) != 0;
      bool theirs = iswctype_l(static_cast<wint_t>(wc), wctype_l(n, gl_), gl_) != 0;
      if (ours != theirs) note(std::string(where) + " " + n + (ours ? " set" : " clear"));
    }
    {
      // Display width: the class "full_width" (none in a locale without
      // double-width characters) where the compiled locale's width is 2.
      const int32_t full = qz_ctype(loc, "full_width");
      const bool ours = full != 0 && (loc->class_table != nullptr
                                          ? (loc->class_table[static_cast<unsigned char>(c[0])] & full) != 0
                                          : __qz_im_iswctype(loc, wvalue(c), full) != 0);
      // Widths count for printable characters only.
      locale_t old = uselocale(gl_);
      const int width = wcwidth(static_cast<wchar_t>(wc));
      uselocale(old);
      if (width >= 0 && ours != (width == 2))
        note(std::string(where) + " full_width" + (ours ? " set" : " clear"));
    }
    for (int up = 0; up < 2; ++up) {
      wint_t t = up ? towupper_l(static_cast<wint_t>(wc), gl_) : towlower_l(static_cast<wint_t>(wc), gl_);
      // Without a partner the character stays itself (a code set may give
      // one value two byte forms); a partner that the compiled locale's
      // converter holds back (composing code sets) is not compared.
      std::string tb = t == static_cast<wint_t>(wc) ? c : host_mb(gl_, static_cast<wchar_t>(t));
      if (tb.empty()) continue;
      uint32_t want = wvalue(tb);
      uint32_t got;
      if (loc->upper_map != nullptr) got = (up ? loc->upper_map : loc->lower_map)[static_cast<unsigned char>(c[0])];
      else got = up ? __qz_im_towupper(loc, wvalue(c)) : __qz_im_towlower(loc, wvalue(c));
      if (got != want) {
        char m[64];
        snprintf(m, sizeof m, " %s gives %08X, localedef %08X", up ? "upper" : "lower", got, want);
        note(where + std::string(m));
      }
    }
  }
  if (loc->single_byte) {
    // Bytes that are no character of ours are none of the compiled locale's.
    for (int b = 0; b < 256; ++b) {
      std::string s(1, static_cast<char>(b));
      int32_t err = 0;
      bool ours = qz_bt_lookup(s.data(), loc->codeset_tree, &err) != nullptr;
      if (!ours && host_wc(gl_, s) >= 0) note("byte " + std::to_string(b) + " missing from the code set");
    }
  }
  EXPECT_EQ(mismatches, 0) << bad;
  EXPECT_EQ(loc->error, 0) << "class and case look-ups of valid characters left an error";
}

TEST_P(GeneratedLocale, ClassesAndCaseAgreeWithLocaledef) { expect_classes_agree(lo_.loc, gl_); }

// An item of ours beside the compiled locale's.
struct item_pair {
  int32_t ours;
  nl_item theirs;
};

// Time formats of the shipped locales whose glibc form does not read the
// same here: %Z has no equivalent, and %T writes no leading zeros here.
const char *rewritten_format(const char *source, int32_t item) {
  static const struct {
    const char *source;
    int32_t item;
    const char *want;
  } kRewritten[] = {{"en_US", 0, "%a %d %b %Y %r"},
                    {"de_DE", 0, "%a %d %b %Y %H:%M:%S"},
                    {"de_DE", 62, "%H:%M:%S"}};
  for (const auto &r : kRewritten)
    if (strcmp(r.source, source) == 0 && r.item == item) return r.want;
  return nullptr;
}

// Whether every conversion of a time format is one of this system's:
// flags, width and precision, then a plain conversion or an E, O or i form.
bool only_our_conversions(const std::string &f) {
  const std::string plain = "%aAbBcCdDeFgHhIjmMnprRStTuwxXyY", e = "CgyYcxX", o = "CDHIMRSTdejmuwy";
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    ++i;
    while (i < f.size() && strchr(" #'+-0", f[i]) != nullptr) ++i;
    while (i < f.size() && isdigit(static_cast<unsigned char>(f[i]))) ++i;
    if (i < f.size() && f[i] == '.')
      for (++i; i < f.size() && isdigit(static_cast<unsigned char>(f[i]));) ++i;
    if (i + 1 < f.size() && (f[i] == 'E' || f[i] == 'O' || f[i] == 'i')) {
      const std::string &set = f[i] == 'E' ? e : f[i] == 'O' ? o : std::string("FYy");
      if (set.find(f[i + 1]) == std::string::npos) return false;
      ++i;
      continue;
    }
    if (i >= f.size() || plain.find(f[i]) == std::string::npos) return false;
  }
  return true;
}

// The strings of a loaded locale against the compiled one's; a time format
// is compared with what want_format makes of the compiled locale's (null:
// the compiled text itself).
template <typename WantFormat>
void expect_strings_agree(qz_locale *loc, locale_t gl_, WantFormat want_format) {
  std::vector<item_pair> items = {
      {0, D_T_FMT},  {55, RADIXCHAR}, {56, THOUSEP},    {57, YESSTR},       {58, NOSTR},
      {61, D_FMT},   {62, T_FMT},     {63, T_FMT_AMPM}, {64, AM_STR},       {65, PM_STR},
      {67, ERA_D_FMT}, {68, ERA_D_T_FMT}, {69, ERA_T_FMT}, {71, YESEXPR}, {72, NOEXPR}};
  for (int i = 0; i < 7; ++i) {
    items.push_back({1 + i, static_cast<nl_item>(DAY_1 + i)});
    items.push_back({8 + i, static_cast<nl_item>(ABDAY_1 + i)});
  }
  for (int i = 0; i < 12; ++i) {
    items.push_back({15 + i, static_cast<nl_item>(MON_1 + i)});
    items.push_back({35 + i, static_cast<nl_item>(ABMON_1 + i)});
  }
  // An empty 12-hour or era time format is written as the format the C
  // library's strftime falls back to: "%I:%M:%S %p", or (in a locale with
  // eras) the plain date, date-time or time format.
  auto fallback = [&](int32_t item) -> std::string {
    if (item == 63) return "%I:%M:%S %p";
    if (loc->time.era_count == 0) return "";
    const item_pair plain = item == 67   ? item_pair{61, D_FMT}
                            : item == 68 ? item_pair{0, D_T_FMT}
                                         : item_pair{62, T_FMT};
    return want_format(plain.ours, nl_langinfo_l(plain.theirs, gl_));
  };
  for (const item_pair &it : items) {
    const char *ours = qz_nl_langinfo(loc, it.ours);
    const char *theirs = nl_langinfo_l(it.theirs, gl_);
    std::string want = want_format(it.ours, theirs);
    if (want.empty() && (it.ours == 63 || it.ours == 67 || it.ours == 68 || it.ours == 69))
      want = fallback(it.ours);
    EXPECT_STREQ(ours ? ours : "", want.c_str()) << "item " << it.ours;
  }
  // Every time format, the eras' included, uses only conversions this
  // system's time formatter knows.
  std::vector<std::string> formats;
  for (int32_t item : {0, 61, 62, 63, 67, 68, 69}) {
    const char *f = qz_nl_langinfo(loc, item);
    formats.push_back(f ? f : "");
  }
  for (int32_t e = 0; e < loc->time.era_count; ++e) {
    std::string era = loc->time.era_strings[e];
    formats.push_back(era.substr(era.rfind(':') + 1));
  }
  for (const std::string &f : formats) EXPECT_TRUE(only_our_conversions(f)) << "format '" << f << "'";
  // The currency symbol without the compiled locale's position mark.
  const char *crncy = nl_langinfo_l(CRNCYSTR, gl_);
  const char *ours = qz_nl_langinfo(loc, 59);
  EXPECT_STREQ(ours ? ours : "", crncy[0] ? crncy + 1 : crncy);

  qz_lconv *lc = qz_localeconv(loc);
  ASSERT_NE(lc, nullptr);
  struct {
    const char *ours;
    nl_item theirs;
  } strs[] = {{lc->decimal_point, RADIXCHAR},
              {lc->thousands_sep, THOUSEP},
              {lc->grouping, GROUPING},
              {lc->int_curr_symbol, INT_CURR_SYMBOL},
              {lc->currency_symbol, CURRENCY_SYMBOL},
              {lc->mon_decimal_point, MON_DECIMAL_POINT},
              {lc->mon_thousands_sep, MON_THOUSANDS_SEP},
              {lc->mon_grouping, MON_GROUPING},
              {lc->positive_sign, POSITIVE_SIGN},
              {lc->negative_sign, NEGATIVE_SIGN}};
  for (auto &s : strs) {
    // A grouping that groups nothing ("-1" in the source) is empty here.
    const char *theirs = nl_langinfo_l(s.theirs, gl_);
    const bool no_groups = (s.theirs == GROUPING || s.theirs == MON_GROUPING) &&
                           (static_cast<unsigned char>(theirs[0]) == 0xFF || theirs[0] == 127);
    EXPECT_STREQ(s.ours ? s.ours : "", no_groups ? "" : theirs) << "item " << s.theirs;
  }
  struct {
    char ours;
    nl_item theirs;
  } nums[] = {{lc->int_frac_digits, INT_FRAC_DIGITS}, {lc->frac_digits, FRAC_DIGITS},
              {lc->p_cs_precedes, P_CS_PRECEDES},     {lc->p_sep_by_space, P_SEP_BY_SPACE},
              {lc->n_cs_precedes, N_CS_PRECEDES},     {lc->n_sep_by_space, N_SEP_BY_SPACE},
              {lc->p_sign_posn, P_SIGN_POSN},         {lc->n_sign_posn, N_SIGN_POSN}};
  // "Not available" is -1 in the compiled source and CHAR_MAX (127) here.
  for (auto &n : nums) {
    char theirs = *nl_langinfo_l(n.theirs, gl_);
    EXPECT_EQ(n.ours, theirs == -1 ? 127 : theirs) << "item " << n.theirs;
  }
}

TEST_P(GeneratedLocale, StringsAgreeWithLocaledef) {
  expect_strings_agree(lo_.loc, gl_, [&](int32_t item, const char *theirs) {
    const char *want = rewritten_format(GetParam().source, item);
    return std::string(want ? want : theirs);
  });
}

std::string param_name(const ::testing::TestParamInfo<gen_locale> &info) {
  std::string n = std::string(info.param.source) + "_" + info.param.charmap;
  for (char &c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(All, GeneratedLocaleFile, ::testing::ValuesIn(kLocales), param_name);
INSTANTIATE_TEST_SUITE_P(All, GeneratedLocale, ::testing::ValuesIn(kLocales), param_name);

// glibc's time conversions as this system's formatter must be given them.
TEST(TimeFormatRewrite, MapsEachConversionToItsEquivalent) {
  const struct {
    std::u32string in, out;
    bool warns;
  } cases[] = {
      // Read alike: unchanged, without a warning.
      {U"%m/%d/%y %%", U"%m/%d/%y %%", false},
      {U"%EC%Ey\u5E74 %Ex %Od %OH", U"%EC%Ey\u5E74 %Ex %Od %OH", false},
      {U"%a %A %e %b %h %j %I:%M:%S %p %c %x %X %D %n%t", U"%a %A %e %b %h %j %I:%M:%S %p %c %x %X %D %n%t", false},
      // Equivalents: %T and %R with their leading zeros, %F the ISO date.
      {U"%T", U"%H:%M:%S", false},
      {U"%R", U"%H:%M", false},
      {U"%F", U"%Y-%m-%d", false},
      {U"%P", U"%p", false},
      // One weekday digit and two century digits, as glibc writes them.
      {U"%u %w %C %-C", U"%.1u %.1w %.2C %.1C", false},
      // Blank-padded hours; '-' (no padding) is precision 1.
      {U"%k %l", U"%2.1H %2.1I", false},
      {U"%-d. %-k %-m", U"%.1d. %.1H %.1m", false},
      // A modifier without an equivalent is dropped, as glibc ignores it.
      {U"%Ob %OB", U"%b %B", false},
      // No equivalent: dropped with one blank beside it.
      {U"%a %d %b %Y %r %Z", U"%a %d %b %Y %r", true},
      {U"%Z %Y", U"%Y", true},
      {U"%l:%M:%S %P %Z", U"%2.1I:%M:%S %p", true},
      {U"%V/%G%z", U"/", true},
      // Flags without an equivalent go; the conversion stays.
      {U"%^a %#b", U"%a %b", true},
      {U"%Y %", U"%Y ", true},
  };
  for (const auto &c : cases) {
    std::string warn;
    std::u32string got = gen_time_format(c.in, &warn);
    std::string shown;
    for (char32_t ch : c.in) shown += ch < 0x80 ? static_cast<char>(ch) : '?';
    EXPECT_TRUE(got == c.out) << shown;
    EXPECT_EQ(!warn.empty(), c.warns) << shown << ": " << warn;
  }
}

// ---- a wide sample of every locale source and charmap of the machine ---------
//
// The locale package lists the locales it supports with their charmaps
// (SUPPORTED beside the sources). Generating and compiling every one takes
// too long for the test suite, so the sample is: every charmap once, with
// the first locale that uses it, and every sixteenth of the others,
// zh_TW's among them. Each is generated in memory, loaded, and held to the
// same locale compiled by localedef.

struct sample_locale {
  std::string source;   // locale source (with its modifier)
  std::string charmap;  // charmap and iconv name
};

void PrintTo(const sample_locale &l, std::ostream *os) { *os << l.source << " in " << l.charmap; }

std::vector<sample_locale> sample_locales() {
  std::vector<sample_locale> all, out;
  std::ifstream in(std::string(QZSGEN_LOCALE_SOURCES) + "/../SUPPORTED");
  std::string name, cmap;
  while (in >> name >> cmap) {
    // "ca_ES.UTF-8@valencia" is source "ca_ES@valencia" in UTF-8.
    std::string src = name, mod;
    if (size_t at = src.find('@'); at != std::string::npos) mod = src.substr(at), src.resize(at);
    if (size_t dot = src.find('.'); dot != std::string::npos) src.resize(dot);
    all.push_back({src + mod, cmap});
  }
  std::vector<std::string> seen;
  for (size_t i = 0; i < all.size(); ++i) {
    const bool first = std::find(seen.begin(), seen.end(), all[i].charmap) == seen.end();
    if (first) seen.push_back(all[i].charmap);
    if (first || i % 16 == 0 || all[i].source == "zh_TW") out.push_back(all[i]);
  }
  return out;
}

// The characters of a charmap's bytes (longest match first), and back.
std::u32string decode(const charmap &cm, const std::string &bytes) {
  std::u32string out;
  for (size_t i = 0; i < bytes.size();) {
    size_t n = std::min<size_t>(4, bytes.size() - i);
    for (; n > 0; --n) {
      auto it = cm.to_ucs.find(bytes.substr(i, n));
      if (it != cm.to_ucs.end()) {
        out.push_back(it->second);
        break;
      }
    }
    if (n == 0) return U"\uFFFD";  // not text of the charmap
    i += n;
  }
  return out;
}

std::string encode(const charmap &cm, const std::u32string &text) {
  std::string out;
  for (char32_t c : text) {
    auto it = cm.to_bytes.find(c);
    if (it != cm.to_bytes.end()) out += it->second;
  }
  return out;
}

class SampledLocale : public ::testing::TestWithParam<sample_locale> {
 protected:
  void SetUp() override {
    const sample_locale &l = GetParam();
    std::string err, warn, text;
    ASSERT_EQ(cm_read(std::string(QZSGEN_CHARMAPS) + "/" + l.charmap + ".gz", &cm_, &err), 0) << err;
    ls_locale src;
    ASSERT_EQ(ls_read(QZSGEN_LOCALE_SOURCES, l.source, &src, &err), 0) << err;
    gen_lco_opts opts;
    opts.csname = cm_.name.substr(0, 19);
    ASSERT_EQ(gen_lco(src, cm_, opts, &text, &err, &warn), 0) << err;
    ASSERT_EQ(qz_create_null_locale_4(&lo_.loc), 0);
    FILE *fp = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(fp, nullptr);
    lo_.read = qz_lco_read_all(fp, lo_.loc);
    ASSERT_EQ(lo_.read, 0) << "error " << lo_.loc->error;
    ASSERT_EQ(qz_lc_finish(lo_.loc), 0);
    lo_.loc->error = 0;

    localedef_open(l.source, l.charmap, "sample." + l.charmap, &dir_, &gl_);
  }
  void TearDown() override { localedef_close(dir_, gl_); }
  charmap cm_;
  loaded lo_;
  std::string dir_;
  locale_t gl_ = static_cast<locale_t>(0);
};

// Classes, case and widths, then the strings (time formats after the
// rewriting every format gets), from one compilation.
TEST_P(SampledLocale, AgreesWithLocaledef) {
  expect_classes_agree(lo_.loc, gl_);
  expect_strings_agree(lo_.loc, gl_, [&](int32_t item, const char *theirs) {
    static const int32_t kFormats[] = {0, 61, 62, 63, 67, 68, 69};
    if (std::find(std::begin(kFormats), std::end(kFormats), item) == std::end(kFormats))
      return std::string(theirs);
    std::string warn;
    return encode(cm_, gen_time_format(decode(cm_, theirs), &warn));
  });
}

std::string sample_name(const ::testing::TestParamInfo<sample_locale> &info) {
  std::string n = info.param.source + "_" + info.param.charmap;
  for (char &c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Supported, SampledLocale, ::testing::ValuesIn(sample_locales()),
                         sample_name);

// Converters between UTF-8 and every charmap the supported locales use, held
// to iconv: from the code set, every character of its charmap; into it, the
// characters of its charmap, its one-way conversions, and the whole of
// U+0000-U+33FF and U+F900-U+FFFF (where the one-way conversions of every
// code set lie). Generated in memory, loaded through the converter reader.

std::vector<std::string> sample_charmaps() {
  std::vector<std::string> out;
  for (const sample_locale &l : sample_locales())
    if (l.charmap != "UTF-8" && std::find(out.begin(), out.end(), l.charmap) == out.end())
      out.push_back(l.charmap);
  return out;
}

const charmap &utf8_charmap() {
  static charmap cm;
  static bool read = false;
  if (!read) {
    std::string err;
    read = cm_read(std::string(QZSGEN_CHARMAPS) + "/UTF-8.gz", &cm, &err) == 0;
    EXPECT_TRUE(read) << err;
  }
  return cm;
}

// The mismatches of a converter's text against iconv from `from` to `to`
// over `chars`, one line each (at most ten shown); *count gets their number.
std::string converter_mismatches(const std::string &text, const char *from, const char *to,
                                 const std::vector<std::string> &chars, int *count) {
  *count = 0;
  std::string t = text;
  FILE *fp = fmemopen(t.data(), t.size(), "r");
  if (fp == nullptr) return "fmemopen failed";
  auto *cv = static_cast<qz_cv *>(qz_alloc(sizeof(qz_cv)));
  memset(cv, 0, sizeof *cv);
  if (qz_cvo_read(fp, cv) != 0) {
    const int32_t e = cv->error;
    qz_cv_unload(cv);
    *count = 1;
    return "the converter does not load: error " + std::to_string(e);
  }
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    qz_cv_unload(cv);
    *count = 1;
    return std::string("iconv cannot convert ") + from + " to " + to;
  }
  std::string bad;
  for (const std::string &c : chars) {
    char want[32], got[32];
    char *win = const_cast<char *>(c.data()), *wout = want;
    size_t wleft = c.size(), wroom = sizeof want;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Flushed: composing code sets hold a character back for a mark.
    bool ok_theirs = iconv(cd, &win, &wleft, &wout, &wroom) != static_cast<size_t>(-1) &&
                     wleft == 0 && iconv(cd, nullptr, nullptr, &wout, &wroom) != static_cast<size_t>(-1);
    std::string theirs(want, static_cast<size_t>(wout - want));
    const char *in = c.data();
    int32_t left = static_cast<int32_t>(c.size());
    char *out = got;
    int32_t room = sizeof got, lossy = 0;
    cv->error = 0;
    bool ok_ours = qz_cv_mconv(cv, nullptr, &in, &left, &out, &room, &lossy) == 0 && left == 0;
    std::string ours(got, static_cast<size_t>(out - got));
    if (ok_ours != ok_theirs || (ok_ours && ours != theirs)) {
      if (++*count <= 10) {
        char m[96];
        snprintf(m, sizeof m, "%08X: ours %s (%zu bytes), iconv %s (%zu bytes)\n", wvalue(c),
                 ok_ours ? "ok" : "fails", ours.size(), ok_theirs ? "ok" : "fails", theirs.size());
        bad += m;
      }
    }
  }
  iconv_close(cd);
  qz_cv_unload(cv);
  return bad;
}

class SampledConverter : public ::testing::TestWithParam<std::string> {};

TEST_P(SampledConverter, AgreesWithIconv) {
  const std::string &name = GetParam();
  charmap x;
  std::string err;
  ASSERT_EQ(cm_read(std::string(QZSGEN_CHARMAPS) + "/" + name + ".gz", &x, &err), 0) << err;
  const charmap &u8 = utf8_charmap();
  ASSERT_FALSE(u8.chars.empty());

  std::vector<std::string> chars;
  for (const auto &c : x.to_ucs) chars.push_back(c.first);
  int n = 0;
  std::string bad = converter_mismatches(gen_cvo(x, u8), name.c_str(), "UTF-8", chars, &n);
  EXPECT_EQ(n, 0) << name << " to UTF-8:\n" << bad;

  // UTF-8 narrowed to the characters tried, as the source charmap.
  charmap sub;
  sub.name = u8.name;
  for (const auto &c : u8.to_ucs) {
    size_t len = 0;
    const uint32_t u = c.second;
    if (!x.to_bytes.count(u) && gen_oneway_bytes(x.name, u, &len) == nullptr && u > 0x33FF &&
        (u < 0xF900 || u > 0xFFFF))
      continue;
    sub.chars.push_back({c.first, u});
    sub.to_bytes.emplace(u, c.first);
    sub.to_ucs.emplace(c.first, u);
    sub.min_len = std::min(sub.min_len, static_cast<int>(c.first.size()));
    sub.max_len = std::max(sub.max_len, static_cast<int>(c.first.size()));
  }
  chars.clear();
  for (const auto &c : sub.to_ucs) chars.push_back(c.first);
  bad = converter_mismatches(gen_cvo(sub, x), "UTF-8", name.c_str(), chars, &n);
  EXPECT_EQ(n, 0) << "UTF-8 to " << name << ":\n" << bad;
}

INSTANTIATE_TEST_SUITE_P(Supported, SampledConverter, ::testing::ValuesIn(sample_charmaps()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                           std::string n = info.param;
                           for (char &c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// ---- converters ----------------------------------------------------------------

struct cv_pair {
  const char *from, *to;
};

std::vector<cv_pair> all_pairs() {
  const char *sets[] = {"ISO-8859-1", "CP1252", "UTF-8", "EUC-JP", "TIS-620"};
  std::vector<cv_pair> v;
  for (const char *a : sets)
    for (const char *b : sets)
      if (strcmp(a, b) != 0) v.push_back({a, b});
  return v;
}

class GeneratedConverter : public ::testing::TestWithParam<cv_pair> {
 protected:
  void SetUp() override {
    setenv("TAVERLINDIR", data_root().c_str(), 1);
    unsetenv("QZ_PATH");
  }
};

TEST_P(GeneratedConverter, AgreesWithIconvOnEveryCharacter) {
  const cv_pair &p = GetParam();
  const gen_locale *src = locale_of(p.from), *dst = locale_of(p.to);
  ASSERT_NE(src, nullptr);
  ASSERT_NE(dst, nullptr);
  loaded lo;
  load(src->file, &lo);
  ASSERT_EQ(lo.read, 0);
  std::vector<std::string> chars;
  enumerate(lo.loc->codeset_tree, "", &chars);
  ASSERT_GT(chars.size(), 127u);
  if (lo.loc->single_byte) {
    // Single-byte sources: every byte, characters or not.
    chars.clear();
    for (int b = 0; b < 256; ++b) chars.push_back(std::string(1, static_cast<char>(b)));
  }

  qz_cv *cv = nullptr;
  ASSERT_EQ(qz_cv_load(&cv, dst->spec, src->spec, nullptr, nullptr), 1)
      << src->spec << " to " << dst->spec << " error " << (cv ? cv->error : -1);
  iconv_t cd = iconv_open(p.to, p.from);
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));

  int mismatches = 0, converted = 0, lossy_count = 0;
  std::string bad;
  for (const std::string &c : chars) {
    char want[16], got[16];
    char *win = const_cast<char *>(c.data()), *wout = want;
    size_t wleft = c.size(), wroom = sizeof want;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    bool ok_theirs = iconv(cd, &win, &wleft, &wout, &wroom) != static_cast<size_t>(-1) && wleft == 0;
    std::string theirs(want, static_cast<size_t>(wout - want));

    const char *in = c.data();
    int32_t left = static_cast<int32_t>(c.size());
    char *out = got;
    int32_t room = sizeof got, lossy = 0;
    cv->error = 0;
    bool ok_ours = qz_cv_mconv(cv, nullptr, &in, &left, &out, &room, &lossy) == 0 && left == 0;
    std::string ours(got, static_cast<size_t>(out - got));
    if (ok_ours) ++converted;
    if (ok_ours && lossy) ++lossy_count;
    if (ok_ours) {
      EXPECT_LE(static_cast<int32_t>(ours.size()), qz_cv_outbuflen(cv, static_cast<int32_t>(c.size())));
    }
    if (ok_ours != ok_theirs || (ok_ours && ours != theirs)) {
      if (++mismatches <= 10) {
        char m[96];
        snprintf(m, sizeof m, "%08X: ours %s (%zu bytes), iconv %s (%zu bytes)\n", wvalue(c),
                 ok_ours ? "ok" : "fails", ours.size(), ok_theirs ? "ok" : "fails", theirs.size());
        bad += m;
      }
    }
    if (!ok_ours) {
      EXPECT_EQ(cv->error, 1) << "unmappable " << wvalue(c);
    }
  }
  iconv_close(cd);
  EXPECT_EQ(mismatches, 0) << bad;
  EXPECT_GT(converted, 0);
  RecordProperty("lossy", lossy_count);
  qz_cv_unload(cv);
}

TEST_P(GeneratedConverter, NulIsTheTerminator) {
  const cv_pair &p = GetParam();
  qz_cv *cv = nullptr;
  ASSERT_EQ(qz_cv_load(&cv, locale_of(p.to)->spec, locale_of(p.from)->spec, nullptr, nullptr), 1);
  // Without a bytes-left count the conversion stops after the NUL.
  const char text[] = "ab\0cd";
  const char *in = text;
  char out[16];
  char *o = out;
  int32_t room = sizeof out, lossy = 0;
  ASSERT_EQ(qz_cv_mconv(cv, nullptr, &in, nullptr, &o, &room, &lossy), 0) << cv->error;
  EXPECT_EQ(in - text, 3);
  EXPECT_EQ(std::string(out, static_cast<size_t>(o - out)), std::string("ab\0", 3));
  qz_cv_unload(cv);
}

// qz_iconv_open finds the same converters by code-set name.
TEST_P(GeneratedConverter, OpensByCodeSetNames) {
  const cv_pair &p = GetParam();
  struct {
    const char *charmap, *csname;
  } names[] = {{"ISO-8859-1", "8859-1"}, {"CP1252", "cp1252"}, {"UTF-8", "utf8"},
               {"EUC-JP", "eucjp"}, {"TIS-620", "thai620"}};
  const char *from = nullptr, *to = nullptr;
  for (const auto &n : names) {
    if (strcmp(n.charmap, p.from) == 0) from = n.csname;
    if (strcmp(n.charmap, p.to) == 0) to = n.csname;
  }
  ASSERT_NE(from, nullptr);
  ASSERT_NE(to, nullptr);
  qz_cv *cv = nullptr;
  ASSERT_EQ(qz_iconv_open(&cv, to, from), 0) << from << "_" << to << " error " << (cv ? cv->error : -1);
  const char text[] = "Az09";
  const char *in = text;
  int32_t left = 4, room = 16, lossy = 0;
  char out[16];
  char *o = out;
  ASSERT_EQ(qz_cv_mconv(cv, nullptr, &in, &left, &o, &room, &lossy), 0) << cv->error;
  EXPECT_EQ(std::string(out, static_cast<size_t>(o - out)), "Az09");
  qz_cv_unload(cv);
}

std::string pair_name(const ::testing::TestParamInfo<cv_pair> &info) {
  std::string n = std::string(info.param.from) + "_to_" + info.param.to;
  for (char &c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(All, GeneratedConverter, ::testing::ValuesIn(all_pairs()), pair_name);

// ---- registry and layout -----------------------------------------------------------

TEST(GeneratedRegistry, ResolvesTheAliasTableAndTheCharmapNames) {
  setenv("TAVERLINDIR", data_root().c_str(), 1);
  unsetenv("QZ_PATH");
  std::string path = data_root() + "/qzs/cm3/registry";
  int32_t err = 0;
  for (int i = 0; qz_cs_alias_table[i].name != nullptr; ++i) {
    err = 0;
    EXPECT_EQ(qz_cs_name2cs_num(&err, qz_cs_alias_table[i].name, path.c_str()),
              static_cast<uint16_t>(qz_cs_alias_table[i].num))
        << qz_cs_alias_table[i].name;
  }
  struct {
    const char *name;
    uint16_t num;
  } glibc_names[] = {{"ISO-8859-1", 819}, {"UTF-8", 57372}, {"EUC-JP", 5050}, {"TIS-620", 57373}};
  for (auto &g : glibc_names) EXPECT_EQ(qz_cs_name2cs_num(&err, g.name, path.c_str()), g.num) << g.name;
  // Found by the data-file search too, and cached whole.
  EXPECT_EQ(qz_cache_registry(&err, nullptr), 0) << err;
  EXPECT_EQ(qz_cs_name2cs_num(&err, "utf8", nullptr), 57372);
  qz_free_registry_cache();
  std::string text = slurp(path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
}

// The generator writes the same bytes on every run: a fresh run into a
// temporary directory matches the build's data file for file.
TEST(GeneratedData, RunsAreDeterministic) {
  char tmpl[] = "/tmp/qzsgen_run_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string cmd = std::string(QZSGEN_PROGRAM) + " " + tmpl + " 2>/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  std::string diff = std::string("diff -r ") + tmpl + "/qzs " + data_root() + "/qzs >/dev/null";
  EXPECT_EQ(system(diff.c_str()), 0) << diff;
  std::string rm = std::string("rm -rf ") + tmpl;
  EXPECT_EQ(system(rm.c_str()), 0);
}

}  // namespace
