// Locale creation, qz_setlocale_4 with the environment and locale name
// rules, the shared cache and category sharing. Every case that changes the
// environment, the working directory or the process-wide cache runs in a
// forked child, which also ends with the sanitizer's leak check.
#include "locale/qz_setlocale.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "locale/qz_lcnumeric.h"
#include "locale/qz_lco_test_util.h"
#include "locale/qz_lctime_install.h"
#include "locale/qz_nametrie.h"

using namespace lco_test;

namespace {

const char *const kVars[] = {"QZ_ALL",  "QZ_CTYPE",    "QZ_COLLATE", "QZ_NUMERIC", "QZ_MONETARY",
                             "QZ_TIME", "QZ_MESSAGES", "QZ_LANG",    "QZSLOG",     "QZSDEBUG"};

void put_file(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// toy8 with a tag in its decimal point, AM string and "yes" string, so that
// each category shows which file it came from.
std::string tagged(char tag) {
  static const char hex[] = "0123456789ABCDEF";
  std::string h = {hex[(tag >> 4) & 15], hex[tag & 15]};
  std::string t = fixture_text("toy8.lco");
  t = edit(t, "### LC_NUMERIC\n1 2C", "### LC_NUMERIC\n1 " + h);
  t = edit(t, " 2 414D 2 504D", " 2 41" + h + " 2 504D");
  t = edit(t, "3 796573", "3 7965" + h);
  return t;
}

std::string with_eras(const std::string &text, const std::string &eras_line) {
  return edit(text, "0\n0 0 0\n0\n### LC_MESSAGES", eras_line + "\n0 0 0\n0\n### LC_MESSAGES");
}

// One era "+:1:1989/01/08:+*:Heisei:H:%EC%Ey" as a list token line.
const char kEraLine[] =
    "1 33 2B3A313A313938392F30312F30383A2B2A3A4865697365693A483A254543254579";

char num_tag(qz_locale *loc) {
  const char *s = loc->nmm.numeric.decimal_point.mb;
  return s ? s[0] : '-';
}
char time_tag(qz_locale *loc) { return loc->time.am ? loc->time.am[1] : '-'; }
char msg_tag(qz_locale *loc) {
  const char *s = loc->nmm.messages.yesstr.mb;
  return s ? s[2] : '-';
}

std::string take(char *s) {
  std::string r = s ? s : "<null>";
  qz_destroystring(s);
  return r;
}

class SetLocale : public ::testing::Test {
 public:
  static std::string dir;

  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/qz_setlocale_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    put_file(dir + "/default.lco", tagged('s'));
    put_file(dir + "/x.lco", tagged('x'));
    put_file(dir + "/y.lco", tagged('y'));
    put_file(dir + "/cs5.lco", edit(tagged('c'), "\n819\n", "\n5\n"));
    put_file(dir + "/badera.lco",
             with_eras(tagged('b'), "1 22 2B3A303A313938392F30312F30383A2B303A413A613A"));
    put_file(dir + "/nosections.lco", "FILE_TYPE=locale_object\nCOMPILER_VERSION=11\nH=3\n819\n");
    put_file(dir + "/junk.lco", "not a locale\n");
    mkdir((dir + "/en_us").c_str(), 0755);
    put_file(dir + "/en_us/0333.lco", tagged('e'));
    mkdir((dir + "/eras").c_str(), 0755);
    put_file(dir + "/eras/default.lco", with_eras(tagged('r'), kEraLine));
    put_file(dir + "/" + std::string(31, 'n'), tagged('n'));
    // Two-byte code set; era "+:1:1989/01/08:+*:<81 40>:H:%EC%Ey".
    put_file(dir + "/era16.lco",
             with_eras(fixture_text("toy16.lco"),
                       "1 29 2B3A313A313938392F30312F30383A2B2A3A81403A483A254543254579"));
  }

  // Runs body in a forked child with a clean environment pointing the
  // data-file search at the fixture directory.
  static void in_child(const std::function<void()> &body) {
    EXPECT_EXIT(
        {
          for (const char *v : kVars) unsetenv(v);
          setenv("QZ_PATH", dir.c_str(), 1);
          qz_log_reset();
          // The child's failures are collected here and printed to stderr,
          // where the death test shows them.
          ::testing::TestPartResultArray results;
          int failures = 0;
          {
            ::testing::ScopedFakeTestPartResultReporter collect(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                &results);
            body();
          }
          for (int i = 0; i < results.size(); ++i) {
            const ::testing::TestPartResult &r = results.GetTestPartResult(i);
            if (!r.failed()) continue;
            ++failures;
            fprintf(stderr, "%s:%d: %s\n", r.file_name(), r.line_number(), r.summary());
          }
          std::exit(failures != 0 ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
  }
};
std::string SetLocale::dir;

qz_locale *null_locale() {
  qz_locale *loc = nullptr;
  EXPECT_EQ(qz_create_null_locale_4(&loc), 0);
  return loc;
}

TEST_F(SetLocale, CreateLocaleFromDefaultFile) {
  in_child([] {
    qz_locale *loc = nullptr;
    ASSERT_EQ(qz_createlocale_4(&loc), 0);
    for (int c = 0; c < QZ_LC_NCATS; ++c) EXPECT_STREQ(loc->filename[c], "default.lco");
    EXPECT_EQ(loc->wfilename[0][0], 'd');
    EXPECT_EQ(num_tag(loc), 's');
    EXPECT_EQ(loc->error, 0);
    qz_lc_unload(loc);

    // With a directory (ending in its separator) its default.lco is read.
    ASSERT_EQ(qz_createlocale2_4(&loc, (dir + "/eras/").c_str()), 0);
    EXPECT_EQ(time_tag(loc), 'r');
    ASSERT_NE(loc->time.eras, nullptr);
    qz_lc_unload(loc);

    // A directory too long for the path is not tried: the search serves.
    ASSERT_EQ(qz_createlocale2_4(&loc, std::string(200, 'd').c_str()), 0);
    EXPECT_EQ(num_tag(loc), 's');
    qz_lc_unload(loc);

    setenv("QZ_PATH", "/nonexistent-qz-dir", 1);
    EXPECT_EQ(qz_createlocale_4(&loc), -1);
    EXPECT_EQ(loc, &qz_locale_sentinel_8);
    EXPECT_EQ(loc->error, QZ_ENOFILE);
    qz_lc_unload(loc);  // sentinels are ignored
  });
}

TEST_F(SetLocale, EmptyNameGivesTheLongForm) {
  in_child([] {
    qz_locale *loc = null_locale();
    const std::string want =
        "QZ_CTYPE = default.lco ; QZ_COLLATE = default.lco ; QZ_NUMERIC = default.lco ; "
        "QZ_MONETARY = default.lco ; QZ_TIME = default.lco ; QZ_MESSAGES = default.lco ; ";
    EXPECT_EQ(take(qz_setlocale_4(loc, QZ_LC_ALL, "")), want);
    EXPECT_EQ(loc->error, 0);
    EXPECT_EQ(loc->single_byte, 1);
    ASSERT_NE(loc->lconv.decimal_point, nullptr);
    EXPECT_EQ(loc->lconv.decimal_point[0], 's');
    // The long form is itself a locale name.
    EXPECT_EQ(take(qz_setlocale_4(loc, QZ_LC_ALL, want.c_str())), want);
    // A query loads nothing and names the current file.
    EXPECT_EQ(take(qz_setlocale_4(loc, QZ_LC_NUMERIC, nullptr)), "default.lco");
    qz_lc_unload(loc);

    loc = null_locale();
    EXPECT_EQ(take(qz_setlocale_4(loc, QZ_LC_NUMERIC, nullptr)), "");
    EXPECT_EQ(loc->nmm.numeric.decimal_point.mb, nullptr);
    qz_lc_unload(loc);
  });
}

TEST_F(SetLocale, EnvironmentPrecedence) {
  struct Case {
    const char *all, *lang, *numeric, *time;
    char num, tim, msg;  // tag of the file each category came from
  } cases[] = {
      {"x.lco", nullptr, nullptr, "y.lco", 'x', 'x', 'x'},  // QZ_ALL wins
      {nullptr, nullptr, nullptr, "y.lco", 's', 'y', 's'},
      {nullptr, "y.lco", "x.lco", nullptr, 'x', 'y', 'y'},
      {"", "x.lco", "", nullptr, 'x', 'x', 'x'},  // empty values count as unset
  };
  for (const Case &c : cases) {
    in_child([&c] {
      if (c.all) setenv("QZ_ALL", c.all, 1);
      if (c.lang) setenv("QZ_LANG", c.lang, 1);
      if (c.numeric) setenv("QZ_NUMERIC", c.numeric, 1);
      if (c.time) setenv("QZ_TIME", c.time, 1);
      qz_locale *loc = null_locale();
      ASSERT_NE(take(qz_setlocale_4(loc, QZ_LC_ALL, "")), "<null>");
      EXPECT_EQ(num_tag(loc), c.num);
      EXPECT_EQ(time_tag(loc), c.tim);
      EXPECT_EQ(msg_tag(loc), c.msg);
      qz_lc_unload(loc);
    });
  }
}

TEST_F(SetLocale, KeywordNames) {
  in_child([] {
    qz_locale *loc = null_locale();
    ASSERT_EQ(take(qz_setlocale_4(loc, QZ_LC_CTYPE, "")), "default.lco");
    EXPECT_EQ(take(qz_setlocale_4(loc, QZ_LC_TIME, "QZ_TIME = y.lco")), "y.lco");
    EXPECT_EQ(time_tag(loc), 'y');
    // For all categories the whole text is LC_CTYPE's file name.
    EXPECT_EQ(take(qz_setlocale_4(loc, QZ_LC_ALL, "QZ_TIME = y.lco")), "<null>");
    EXPECT_EQ(loc->error, QZ_ENOFILE);

    loc->error = 0;
    const char *mixed =
        "QZ_CTYPE = default.lco ; QZ_COLLATE=default.lco ; QZ_NUMERIC =\tx.lco ; "
        "QZ_MONETARY = default.lco ; QZ_TIME =y.lco;QZ_MESSAGES = y.lco";
    EXPECT_EQ(take(qz_setlocale_4(loc, QZ_LC_ALL, mixed)), "<null>");  // "y.lco;QZ_MESSAGES"
    loc->error = 0;
    mixed =
        "QZ_CTYPE = default.lco ; QZ_COLLATE=default.lco ; QZ_NUMERIC =\tx.lco ; "
        "QZ_MONETARY = default.lco ; QZ_TIME =y.lco ; QZ_MESSAGES = y.lco";
    EXPECT_EQ(take(qz_setlocale_4(loc, QZ_LC_ALL, mixed)),
              "QZ_CTYPE = default.lco ; QZ_COLLATE = default.lco ; QZ_NUMERIC = x.lco ; "
              "QZ_MONETARY = default.lco ; QZ_TIME = y.lco ; QZ_MESSAGES = y.lco ; ");
    EXPECT_EQ(num_tag(loc), 'x');
    EXPECT_EQ(msg_tag(loc), 'y');

    // A keyword that no "=" follows is refused.
    loc->error = 0;
    EXPECT_EQ(take(qz_setlocale_4(loc, QZ_LC_TIME, "QZ_TIME y.lco")), "<null>");
    EXPECT_EQ(loc->error, QZ_ERANGE);
    qz_lc_unload(loc);
  });
}

TEST_F(SetLocale, LengthAndCategoryLimits) {
  in_child([] {
    qz_locale *loc = null_locale();
    ASSERT_NE(take(qz_setlocale_4(loc, QZ_LC_ALL, "")), "<null>");
    struct Case {
      int32_t category;
      std::string spec;
      bool null_spec;
      int32_t err;  // 0: loads
    } cases[] = {
        {8, "x.lco", false, QZ_ERANGE},
        {0, "x.lco", false, QZ_ERANGE},
        {8, "", true, QZ_ERANGE},
        // 312 characters, the value itself short.
        {QZ_LC_NUMERIC, "QZ_NUMERIC = x.lco" + std::string(294, ' '), false, QZ_ERANGE},
        {QZ_LC_NUMERIC, "QZ_NUMERIC = x.lco" + std::string(293, ' '), false, 0},
        {QZ_LC_NUMERIC, std::string(31, 'n'), false, 0},
        {QZ_LC_NUMERIC, std::string(32, 'n'), false, QZ_ERANGE},
        {QZ_LC_NUMERIC, "QZ_NUMERIC = " + std::string(32, 'n'), false, QZ_ERANGE},
    };
    for (const Case &c : cases) {
      loc->error = 0;
      std::string r = take(qz_setlocale_4(loc, c.category, c.null_spec ? nullptr : c.spec.c_str()));
      EXPECT_EQ(r == "<null>", c.err != 0) << c.category << " " << c.spec.size();
      EXPECT_EQ(loc->error, c.err) << c.category << " " << c.spec.size();
    }
    // A long name from the environment is refused the same way.
    loc->error = 0;
    setenv("QZ_NUMERIC", std::string(40, 'n').c_str(), 1);
    EXPECT_EQ(take(qz_setlocale_4(loc, QZ_LC_NUMERIC, "")), "<null>");
    EXPECT_EQ(loc->error, QZ_ERANGE);
    qz_lc_unload(loc);
  });
}

TEST_F(SetLocale, CategoryLoadFailures) {
  in_child([] {
    struct Case {
      int32_t category;
      const char *spec;
      bool with_ctype;
      int32_t err;
    } cases[] = {
        {QZ_LC_NUMERIC, "cs5.lco", true, QZ_ECATCS},      // another code set
        {QZ_LC_NUMERIC, "x.lco", false, QZ_ECATCS},       // LC_CTYPE still empty
        {QZ_LC_NUMERIC, "nosuch.lco", true, QZ_ENOFILE},
        {QZ_LC_NUMERIC, "junk.lco", true, QZ_EBADFILE},
        {QZ_LC_NUMERIC, "nosections.lco", true, QZ_EBADFILE},  // section missing
        {QZ_LC_TIME, "badera.lco", true, QZ_EERA},
        {QZ_LC_ALL, "badera.lco", false, QZ_EERA},
    };
    for (const Case &c : cases) {
      qz_locale *loc = null_locale();
      if (c.with_ctype) {
        ASSERT_EQ(take(qz_setlocale_4(loc, QZ_LC_CTYPE, "")), "default.lco");
      }
      EXPECT_EQ(take(qz_setlocale_4(loc, c.category, c.spec)), "<null>") << c.spec;
      EXPECT_EQ(loc->error, c.err) << c.spec;
      qz_lc_unload(loc);
    }
    // LC_CTYPE of another code set loads into a fresh object; the other
    // categories, still empty, then differ from it (12, the load stands).
    qz_locale *loc = null_locale();
    EXPECT_EQ(take(qz_setlocale_4(loc, QZ_LC_CTYPE, "cs5.lco")), "cs5.lco");
    EXPECT_EQ(loc->error, QZ_EMIXEDCS);
    EXPECT_STREQ(loc->csname[0], "5");
    qz_lc_unload(loc);
  });
}

std::string read_file(const std::string &path) {
  std::string text;
  if (FILE *f = fopen(path.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
  }
  return text;
}

TEST_F(SetLocale, CacheSharesObjectsByReferenceCount) {
  in_child([] {
    char logdir[] = "/tmp/qz_setlocale_log_XXXXXX";
    ASSERT_NE(mkdtemp(logdir), nullptr);
    ASSERT_EQ(chdir(logdir), 0);
    setenv("QZSLOG", "on", 1);

    qz_locale *a = nullptr, *b = nullptr;
    ASSERT_EQ(qz_lc_load(&a, "default.lco", nullptr, nullptr), 0);
    ASSERT_EQ(qz_lc_load(&b, "default.lco", nullptr, nullptr), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(qz_lc_cache_refs(a), 2);
    qz_lc_unload(a);
    EXPECT_EQ(qz_lc_cache_refs(a), 1);
    EXPECT_EQ(read_file("qzs.log").find("freeing locale"), std::string::npos);
    char line[64];
    snprintf(line, sizeof line, "freeing locale 0x%lx\n", reinterpret_cast<unsigned long>(b));
    qz_lc_unload(b);
    EXPECT_NE(read_file("qzs.log").find(line), std::string::npos) << read_file("qzs.log");

    // A short locale name is turned into its file name first.
    qz_locale *e = nullptr;
    ASSERT_EQ(qz_lc_load(&e, "en_us.819", nullptr, nullptr), 0);
    EXPECT_EQ(num_tag(e), 'e');
    EXPECT_STREQ(e->filename[QZ_LC_TIME - 2], "en_us/0333.lco");
    qz_locale *e2 = nullptr;
    ASSERT_EQ(qz_lc_load(&e2, "en_us.819", nullptr, nullptr), 0);
    EXPECT_EQ(e, e2);
    qz_lc_unload(e);
    qz_lc_unload(e2);

    // A load that fails is not cached; the object comes back to be released.
    qz_locale *bad = nullptr;
    EXPECT_EQ(qz_lc_load(&bad, "nosuch.lco", nullptr, nullptr), -1);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->error, QZ_ENOFILE);
    EXPECT_EQ(qz_lc_cache_refs(bad), 0);
    qz_lc_unload(bad);

    // With a directory the files are read from there.
    qz_locale *d = nullptr;
    ASSERT_EQ(qz_lc_load(&d, "y.lco", nullptr, dir.c_str()), 0);
    EXPECT_EQ(msg_tag(d), 'y');
    qz_lc_unload(d);
  });
}

TEST_F(SetLocale, CopyCatErrors) {
  in_child([] {
    qz_locale *src = nullptr;
    ASSERT_EQ(qz_createlocale_4(&src), 0);
    qz_locale *dst = null_locale();
    qz_locale *empty = null_locale();
    EXPECT_EQ(qz_copy_cat(dst, src, QZ_LC_TIME), 0);
    EXPECT_EQ(qz_copy_cat(dst, src, QZ_LC_TIME), -1);
    EXPECT_EQ(dst->error, QZ_EHAVECAT);
    dst->error = 0;
    EXPECT_EQ(qz_copy_cat(dst, empty, QZ_LC_NUMERIC), -1);
    EXPECT_EQ(dst->error, QZ_ENOSRCCAT);
    // For all categories the first failing one decides and nothing is copied.
    dst->error = 0;
    EXPECT_EQ(qz_copy_cat(dst, src, QZ_LC_ALL), -1);
    EXPECT_EQ(dst->error, QZ_EHAVECAT);
    EXPECT_EQ(dst->nmm.numeric.decimal_point.mb, nullptr);
    EXPECT_EQ(dst->filename[QZ_LC_CTYPE - 2][0], '\0');
    dst->error = 0;
    EXPECT_EQ(qz_copy_cat(dst, src, 8), -1);
    EXPECT_EQ(dst->error, QZ_ERANGE);
    qz_free_nonshared_loc(dst);
    qz_free_nonshared_loc(empty);
    qz_lc_unload(src);
  });
}

// Copies every category of a locale with an era; the copy works as the
// source does, and either object can be released first.
void copy_and_release(bool source_first) {
  qz_locale *src = nullptr;
  ASSERT_EQ(qz_createlocale2_4(&src, (SetLocale::dir + "/eras/").c_str()), 0);
  qz_locale *dst = null_locale();
  ASSERT_EQ(qz_copy_cat(dst, src, QZ_LC_ALL), 0);
  EXPECT_EQ(dst->error, 0);
  for (int c = 0; c < QZ_LC_NCATS; ++c) EXPECT_STREQ(dst->filename[c], "default.lco");
  EXPECT_EQ(dst->single_byte, 1);
  ASSERT_NE(dst->upper_map, nullptr);
  EXPECT_NE(dst->upper_map, src->upper_map);  // the tables are the copy's own
  EXPECT_EQ(dst->upper_map['a'], 'A');
  ASSERT_NE(dst->lconv.decimal_point, nullptr);
  EXPECT_NE(dst->lconv.decimal_point, src->lconv.decimal_point);
  EXPECT_EQ(dst->lconv.decimal_point[0], 'r');

  qz_locale *first = source_first ? src : dst;
  qz_locale *second = source_first ? dst : src;
  if (source_first)
    qz_lc_unload(first);
  else
    qz_free_nonshared_loc(first);
  // The survivor still has every category: era records, names and tables.
  ASSERT_NE(second->time.eras, nullptr);
  EXPECT_STREQ(second->time.eras[0]->name, "Heisei");
  EXPECT_STREQ(qz_nl_langinfo(second, QZ_ERA), "+:1:1989/01/08:+*:Heisei:H:%EC%Ey");
  EXPECT_STREQ(qz_nl_langinfo(second, QZ_MON_1 + 8), "September");
  qz_wchar w[4];
  EXPECT_EQ(second->mbstowcs(second, w, "abc", 4), 3);
  if (source_first)
    qz_free_nonshared_loc(second);
  else
    qz_lc_unload(second);
}

TEST_F(SetLocale, CopiedCategoriesOutliveEitherObject) {
  in_child([] { copy_and_release(true); });
  in_child([] { copy_and_release(false); });
}

TEST_F(SetLocale, CopyIntoCachedObjectReleasesAtLastReference) {
  in_child([] {
    qz_locale *src = nullptr;
    ASSERT_EQ(qz_createlocale_4(&src), 0);
    qz_locale *a = nullptr, *b = nullptr;
    ASSERT_EQ(qz_lc_load(&a, "x.lco", nullptr, nullptr), 0);
    ASSERT_EQ(qz_lc_load(&b, "x.lco", nullptr, nullptr), 0);
    // Loading again into the cached object replaces its LC_TIME by a share.
    qz_free_category(a, QZ_LC_TIME);
    qz_make_null_category(a, QZ_LC_TIME);
    ASSERT_EQ(qz_copy_cat(a, src, QZ_LC_TIME), 0);
    EXPECT_EQ(time_tag(a), 's');
    qz_free_nonshared_loc(a);
    EXPECT_EQ(qz_lc_cache_refs(b), 1);
    qz_free_nonshared_loc(b);
    EXPECT_EQ(qz_lc_cache_refs(b), 0);
    EXPECT_EQ(time_tag(src), 's');
    qz_lc_unload(src);
  });
}

// A copy of a copy joins the same holders, and reloading a category of an
// object that shares it leaves the other holders their data.
TEST_F(SetLocale, SharedCategoriesSurviveReloadsAndCopiesOfCopies) {
  in_child([] {
    qz_locale *src = nullptr;
    ASSERT_EQ(qz_createlocale2_4(&src, (SetLocale::dir + "/eras/").c_str()), 0);
    qz_locale *d1 = null_locale();
    ASSERT_EQ(qz_copy_cat(d1, src, QZ_LC_ALL), 0);
    qz_locale *d2 = null_locale();
    ASSERT_EQ(qz_copy_cat(d2, d1, QZ_LC_ALL), 0);
    // The source takes new LC_TIME and LC_NUMERIC data; both copies keep the old.
    EXPECT_EQ(take(qz_setlocale_4(src, QZ_LC_TIME, "y.lco")), "y.lco");
    EXPECT_EQ(take(qz_setlocale_4(src, QZ_LC_NUMERIC, "x.lco")), "x.lco");
    EXPECT_EQ(time_tag(src), 'y');
    EXPECT_EQ(num_tag(src), 'x');
    EXPECT_EQ(time_tag(d1), 'r');
    EXPECT_EQ(num_tag(d2), 'r');
    qz_free_nonshared_loc(d1);
    qz_lc_unload(src);
    ASSERT_NE(d2->time.eras, nullptr);
    EXPECT_STREQ(d2->time.eras[0]->name, "Heisei");
    EXPECT_EQ(d2->lconv.decimal_point[0], 'r');
    // The last holder reloads everything and then releases it.
    EXPECT_NE(take(qz_setlocale_4(d2, QZ_LC_ALL, "x.lco")), "<null>");
    EXPECT_EQ(time_tag(d2), 'x');
    qz_free_nonshared_loc(d2);
  });
}

// An object that held a single-byte locale takes a two-byte one: the
// installations of the new categories convert in the new code set.
TEST_F(SetLocale, ReloadIntoAnotherCodeSetInstallsInTheNewOne) {
  in_child([] {
    qz_locale *reused = nullptr;
    ASSERT_EQ(qz_createlocale_4(&reused), 0);
    ASSERT_EQ(reused->single_byte, 1);
    qz_locale *fresh = null_locale();
    for (qz_locale *loc : {reused, fresh}) {
      SCOPED_TRACE(loc == reused ? "reused" : "fresh");
      EXPECT_EQ(take(qz_setlocale_4(loc, QZ_LC_ALL, "era16.lco")).substr(0, 20),
                "QZ_CTYPE = era16.lco");
      EXPECT_EQ(loc->single_byte, 0);
      ASSERT_NE(loc->time.eras, nullptr);
      EXPECT_STREQ(loc->time.eras[0]->name, "\x81\x40");
      ASSERT_NE(loc->time.wera_joined, nullptr);
      EXPECT_EQ(loc->time.wera_joined[18], 0x8140u);
      EXPECT_EQ(loc->time.wera_joined[19], static_cast<qz_wchar>(':'));
      int32_t len = -1, value = -1;
      const qz_wchar name[] = {0x8140, 0};
      EXPECT_EQ(qz_trie_lookup(loc, loc->time.tries[QZ_TRIE_ERA_NAME], name, &len, &value), 0);
      EXPECT_EQ(len, 1);
    }
    qz_lc_unload(fresh);
    qz_lc_unload(reused);
  });
}

}  // namespace
