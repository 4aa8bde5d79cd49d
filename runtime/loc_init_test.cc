/*
 * Drives locale start-up through its public calls and checks what it leaves behind: the hook
 * table, loc_state, the error word and the process environment. Start-up remembers success per
 * mode and skips a mode already done, so scenarios set variables, run loc_init or loc_ensure_init,
 * and inspect the results inside RT_IN_CHILD, where nothing carries over to the next one. Failure
 * cases also check that no mode is recorded as done, since that record decides whether a later
 * call tries again. A few hooks that only read the clock or their argument are called directly in
 * the test process.
 */
#include "runtime/loc_init.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "runtime/date_text.h"
#include "runtime/env_settings.h"
#include "runtime/rt_testing.h"

namespace {

// Start-up state is process-wide: every scenario runs in its own child, with
// the locale variables cleared first.
void clear_locale_env() {
  for (const char *v : {"CLIENT_LOCALE", "DB_LOCALE", "SERVER_LOCALE", "DBNLS", "LC_CTYPE",
                        "LC_COLLATE", "LC_NUMERIC", "LC_MONETARY", "LC_TIME", "LANG", "DBCODESET",
                        "DBCONNECT", "QZS8BITFSYS", "DBLANG"})
    unsetenv(v);
}

// Reads the process environment itself, not the settings table behind env_get. An unset variable
// becomes the text "(null)", because a std::string cannot be built from a null pointer; a variable
// set to empty text stays distinguishable from an unset one.
std::string env_or_null(const char *name) {
  const char *v = getenv(name);
  return v ? v : "(null)";
}

TEST(LocHooks, InstalledInTheirOrderEachInItsSlot) {
  // Slot numbers listed in installation order, not slot order: entry 0 is errno in slot 1, entry 1
  // is getenv in slot 0, entry 2 is malloc in slot 13. Reordering the installation means
  // reordering this list too.
  const int32_t order[QZ_EXT_NSLOTS] = {1, 0, 13, 8, 7, 2, 5, 12, 14, 6, 11, 3, 4, 17, 16, 15, 9, 10};
  for (int i = 0; i < QZ_EXT_NSLOTS; ++i) EXPECT_EQ(loc_hook_order[i].slot, order[i]) << i;
  // The slots are nulled first so that a hook installed by the refused mode 3 would show up, and
  // so that the later matches can only come from the mode 1 call.
  RT_IN_CHILD({
    for (int i = 0; i < QZ_EXT_NSLOTS; ++i) qz_setextfunc(nullptr, i, nullptr);
    EXPECT_EQ(loc_install_hooks(3), -1);  // refused: the table stays as it was
    for (int i = 0; i < QZ_EXT_NSLOTS; ++i) EXPECT_EQ(qz_ext_hooks[i], nullptr) << i;
    EXPECT_EQ(loc_install_hooks(LOC_MODE_CLIENT), 0);
    for (const loc_hook_slot &h : loc_hook_order) EXPECT_EQ(qz_ext_hooks[h.slot], h.fn);
    EXPECT_EQ(qz_ext_hooks[QZ_EXT_GETENV], reinterpret_cast<qz_ext_func>(loc_hook_getenv));
    EXPECT_EQ(qz_ext_hooks[QZ_EXT_CURRTIME], reinterpret_cast<qz_ext_func>(loc_hook_currtime));
  });
}

// Clearing done_mask forces a real start-up even if one has already run. The EUC-JP locale is
// chosen because it is multibyte: single_byte being false shows that the requested locale was
// loaded and not the en_US.819 default.
TEST(LocInit, ClientLocaleEntryFollowsStartUp) {
  RT_IN_CHILD({
    clear_locale_env();
    loc_state.done_mask = 0;
    loc_client_locale = nullptr;
    setenv("CLIENT_LOCALE", "ja_JP.eucjp", 1);
    ASSERT_EQ(loc_init(LOC_MODE_CLIENT), 0);
    ASSERT_NE(loc_client_locale, nullptr);
    EXPECT_EQ(loc_client_locale, loc_state.client_locale);
    EXPECT_FALSE(loc_client_locale->single_byte);
  });
}

// Walks the name rules at their edges: a name of 80 characters is refused and one of 79 accepted,
// and a missing '=', an empty name and a null pointer each give -1. "LOC_HOOK_TEST=a=b" splits at
// the first '=', so the value keeps the second one.
TEST(LocHooks, PutenvCopiesNameAndValue) {
  RT_IN_CHILD({
    char no_eq[] = "LANG";
    EXPECT_EQ(loc_hook_putenv(no_eq), -1);
    std::string long_name = std::string(80, 'N') + "=v";
    EXPECT_EQ(loc_hook_putenv(long_name.data()), -1);
    std::string max_name = std::string(79, 'N') + "=v";
    EXPECT_EQ(loc_hook_putenv(max_name.data()), 0);
    char empty[] = "=v";
    EXPECT_EQ(loc_hook_putenv(empty), -1);
    char text[] = "LOC_HOOK_TEST=a=b";
    EXPECT_EQ(loc_hook_putenv(text), 0);
    memset(text, 'x', sizeof text - 1);  // the environment kept its own copy
    EXPECT_EQ(env_or_null("LOC_HOOK_TEST"), "a=b");
    EXPECT_EQ(loc_hook_putenv(nullptr), -1);
  });
}

TEST(LocHooks, ErrnoIsTheFirstWordAndTheClockIsLocalTime) {
  int32_t obj[2] = {5, 6};
  EXPECT_EQ(loc_hook_errno(obj), &obj[0]);
  // The clock is read before and after the hooks, and each date field may match either reading. A
  // run that crosses midnight or New Year between the calls therefore still passes.
  time_t before = time(nullptr);
  qz_tm t{};
  // Fills the record with non-zero bytes, so the zero checks on the fraction and the reserved
  // words prove that the hook wrote them.
  memset(&t, 0x55, sizeof t);
  ASSERT_EQ(loc_hook_currtime(&t), 0);
  qz_date d{};
  ASSERT_EQ(loc_hook_currdate(&d), 0);
  time_t after = time(nullptr);
  struct tm a, b;
  localtime_r(&before, &a);
  localtime_r(&after, &b);
  EXPECT_EQ(t.tm_frac, 0);
  EXPECT_EQ(t.tm_reserved[0], 0);
  EXPECT_EQ(t.tm_reserved[1], 0);
  EXPECT_TRUE(t.tm_year == a.tm_year || t.tm_year == b.tm_year);
  EXPECT_TRUE(t.tm_yday == a.tm_yday || t.tm_yday == b.tm_yday);
  // qz_date holds the full year and a month from 1, while struct tm counts years from 1900 and
  // months from 0: tm_year 123 with tm_mon 2 must come out as 2023 and 3. The qz_tm fields above
  // keep the struct tm counting and are compared unchanged.
  EXPECT_TRUE(d.year == a.tm_year + 1900 || d.year == b.tm_year + 1900);
  EXPECT_TRUE(d.month == a.tm_mon + 1 || d.month == b.tm_mon + 1);
  EXPECT_TRUE(d.day == a.tm_mday || d.day == b.tm_mday);
  EXPECT_EQ(loc_hook_currtime(nullptr), -1);
  EXPECT_EQ(loc_hook_currdate(nullptr), -1);
}

// The environment receives the default as en_US.8859-1 while cat_names holds the normalised
// en_US.819, so the two must not be compared with each other. In the second start-up, the emptied
// getenv slot shows that hooks are installed even for a finished mode, and the unchanged pointer
// shows that the locale is not loaded again.
TEST(LocInit, NoLocaleVariableLoadsTheDefaultAndSetsClientLocale) {
  RT_IN_CHILD({
    clear_locale_env();
    EXPECT_EQ(loc_init(LOC_MODE_CLIENT), 0);
    EXPECT_EQ(loc_get_error(), 0);
    ASSERT_NE(loc_state.client_locale, nullptr);
    EXPECT_EQ(loc_state.db_locale, loc_state.client_locale);
    EXPECT_EQ(env_or_null("CLIENT_LOCALE"), "en_US.8859-1");
    EXPECT_EQ(env_or_null("DB_LOCALE"), "(null)");
    for (int i = 0; i < LOC_CAT_COUNT; ++i) EXPECT_STREQ(loc_state.cat_names[i], "en_US.819");
    EXPECT_EQ(loc_state.cv_client_to_db, nullptr);
    EXPECT_EQ(loc_state.cv_db_to_client, nullptr);
    EXPECT_EQ(loc_state.cv_client_to_os, nullptr);
    EXPECT_EQ(loc_state.cv_os_to_client, nullptr);
    EXPECT_EQ(loc_state.done_mask, LOC_MODE_CLIENT);
    EXPECT_EQ(loc_state.busy, 0);
    // A second start-up only installs the hooks again.
    qz_setextfunc(nullptr, QZ_EXT_GETENV, nullptr);
    qz_locale *first = loc_state.client_locale;
    EXPECT_EQ(loc_init(LOC_MODE_CLIENT), 0);
    EXPECT_EQ(loc_state.client_locale, first);
    EXPECT_EQ(qz_ext_hooks[QZ_EXT_GETENV], reinterpret_cast<qz_ext_func>(loc_hook_getenv));
    EXPECT_EQ(loc_ensure_init(), 0);
  });
}

TEST(LocInit, ConvertersOnlyBetweenDifferentCodeSets) {
  // Only the code set decides whether converters are loaded. en_US.8859-1 and de_DE.819 differ in
  // language and spelling but name the same code set, so that pair gets none; 819 against utf8
  // does.
  const struct {
    const char *client, *db;
    bool converters;
  } cases[] = {
      {"en_US.819", "en_US.utf8", true},
      {"en_US.8859-1", "de_DE.819", false},
      {"ja_JP.eucjp", "en_US.1252", true},
  };
  for (const auto &c : cases) {
    // One child for each pair: in a shared process the second loc_init would find mode 1 done and
    // leave the first pair's converters in place.
    RT_IN_CHILD({
      clear_locale_env();
      setenv("CLIENT_LOCALE", c.client, 1);
      setenv("DB_LOCALE", c.db, 1);
      ASSERT_EQ(loc_init(LOC_MODE_CLIENT), 0) << c.client << " " << c.db;
      EXPECT_EQ(loc_state.cv_client_to_db != nullptr, c.converters) << c.client << " " << c.db;
      EXPECT_EQ(loc_state.cv_db_to_client != nullptr, c.converters);
      EXPECT_EQ(loc_state.cv_client_to_os, nullptr);  // the OS side is the client's code set
      EXPECT_EQ(loc_state.dbnls, 0);
    });
  }
}

TEST(LocInit, ClientLocaleWithAndWithoutDbnls) {
  // With DBNLS unset, the normalised client name is written to DB_LOCALE and LC_CTYPE stays unset;
  // with DBNLS=1 in the next scenario it is the other way round.
  RT_IN_CHILD({
    clear_locale_env();
    setenv("CLIENT_LOCALE", "en_US.8859-1", 1);
    ASSERT_EQ(loc_init(LOC_MODE_CLIENT), 0);
    EXPECT_STREQ(loc_state.cat_names[LOC_CAT_CTYPE], "en_US.819");  // normalised
    EXPECT_EQ(env_or_null("DB_LOCALE"), "en_US.819");               // written back
    EXPECT_EQ(env_or_null("LC_CTYPE"), "(null)");
  });
  RT_IN_CHILD({
    clear_locale_env();
    setenv("CLIENT_LOCALE", "de_DE.8859-1", 1);
    setenv("DBNLS", "1", 1);
    ASSERT_EQ(loc_init(LOC_MODE_CLIENT), 0);
    EXPECT_EQ(loc_state.dbnls, 1);
    for (const char *v : {"LC_CTYPE", "LC_COLLATE", "LC_NUMERIC", "LC_MONETARY", "LC_TIME"})
      EXPECT_EQ(env_or_null(v), "de_DE.819") << v;
    EXPECT_EQ(env_or_null("DB_LOCALE"), "(null)");  // not written with DBNLS
  });
  // The filename entries follow the loc_state category order, so index 0 is CTYPE and index 2 is
  // NUMERIC. Code set 819 is 333 in hexadecimal, which gives the file name 0333.lco. The test sets
  // no name for messages, yet expects de_DE.819, the name that CTYPE, COLLATE and TIME share.
  RT_IN_CHILD({
    // DBNLS without CLIENT_LOCALE: the categories come from the LC_* names.
    clear_locale_env();
    setenv("DBNLS", "2", 1);
    setenv("LC_CTYPE", "de_DE.819", 1);
    setenv("LC_COLLATE", "de_DE.819", 1);
    setenv("LC_NUMERIC", "en_US.819", 1);
    setenv("LC_MONETARY", "en_US.819", 1);
    setenv("LC_TIME", "de_DE.819", 1);
    ASSERT_EQ(loc_init(LOC_MODE_CLIENT), 0);
    EXPECT_STREQ(loc_state.cat_names[LOC_CAT_NUMERIC], "en_US.819");
    EXPECT_STREQ(loc_state.cat_names[LOC_CAT_MESSAGES], "de_DE.819");
    EXPECT_STREQ(loc_state.client_locale->filename[0], "de_de/0333.lco");
    EXPECT_STREQ(loc_state.client_locale->filename[2], "en_us/0333.lco");
  });
}

// Start-up failures, each in its own process, with the code loc_init returns.
TEST(LocInit, StartUpErrorsMapToTheirMessageNumbers) {
  // Each row sets up to four variables; pairs left out are null and are skipped when the row is
  // applied. In the mixed row only QZ_COLLATE names utf8, and one differing category is enough for
  // -23115. In the last row the client locale itself is loadable, so the failure comes from the
  // converter step and not from loading the locale.
  const struct {
    const char *what;
    const char *vars[4][2];
    int32_t code;
  } cases[] = {
      {"no such locale file", {{"CLIENT_LOCALE", "zz_ZZ.819"}}, -23101},
      {"unknown code set", {{"CLIENT_LOCALE", "en_US.nosuchset"}}, -23101},
      {"DBNLS with a CTYPE name of 0",
       {{"DBNLS", "1"}, {"LC_CTYPE", "0abc"}}, -23109},
      {"categories of two code sets",
       {{"CLIENT_LOCALE", "QZ_CTYPE = en_US.819 ; QZ_COLLATE = en_US.utf8 ; QZ_NUMERIC = en_US.819 ; "
                          "QZ_MONETARY = en_US.819 ; QZ_TIME = en_US.819 ; QZ_MESSAGES = en_US.819 ; "}},
       -23115},
      {"no converter file", {{"CLIENT_LOCALE", "en_US.819"}, {"DB_LOCALE", "en_US.1234"}}, -23104},
  };
  for (const auto &c : cases) {
    // A failed start-up does not change the remembered mode, which is still the initial 1. That is
    // why loc_ensure_init, which takes no mode, ends with LOC_MODE_CLIENT in done_mask.
    RT_IN_CHILD({
      clear_locale_env();
      for (const auto &v : c.vars)
        if (v[0]) setenv(v[0], v[1], 1);
      EXPECT_EQ(loc_init(LOC_MODE_CLIENT), c.code) << c.what;
      EXPECT_EQ(loc_get_error(), c.code) << c.what;
      EXPECT_EQ(loc_state.done_mask, 0) << c.what;
      EXPECT_EQ(loc_state.busy, 0);
      // Not done: the next ensure tries again, and succeeds once the setting
      // is mended.
      clear_locale_env();
      EXPECT_EQ(loc_ensure_init(), 0) << c.what;
      EXPECT_EQ(loc_state.done_mask, LOC_MODE_CLIENT);
    });
  }
}

// Every start-up mode makes the DATE setting: dates format after it, and a
// malformed DBDATE fails the start-up as it does in mode 1.
TEST(LocInit, EveryModeSetsUpTheDateFormat) {
  for (int32_t mode : {LOC_MODE_CLIENT, LOC_MODE_SERVER, LOC_MODE_COMPAT}) {
    // 45000 is a day count in which 1 January 1900 is day 1, which makes it 16 March 2023. "Y4MD-"
    // asks for a four-digit year, month and day joined by '-'.
    RT_IN_CHILD({
      clear_locale_env();
      setenv("DBDATE", "Y4MD-", 1);
      ASSERT_EQ(loc_init(mode), 0) << mode;
      char text[32] = "";
      EXPECT_EQ(date_to_text(45000, text, sizeof text), 0) << mode;
      EXPECT_STREQ(text, "2023-03-16") << mode;
    });
    RT_IN_CHILD({
      clear_locale_env();
      setenv("DBDATE", "Q9", 1);
      EXPECT_NE(loc_init(mode), 0) << mode;
      EXPECT_EQ(loc_state.done_mask, 0) << mode;
    });
  }
}

TEST(LocInit, ErrorMapTable) {
  // Positive inputs are library errors and small negative ones environment statuses. -8 is the
  // last status that maps to -23110, so -9 passes through, as do 7 and 0. -23109 must also
  // survive, because start-up sets that code itself and mapping must not lose it.
  const struct {
    int32_t in, out;
  } cases[] = {{3, -23102},  {-2, -23102}, {8, -23101},  {9, -23101},  {11, -23101},
               {21, -23101}, {12, -23115}, {58, -23115}, {-1, -23110}, {-3, -23110},
               {-8, -23110}, {-9, -9},     {7, 7},       {0, 0},       {-23109, -23109}};
  // Each in its own process, as a start-up failure would leave it.
  for (const auto &c : cases) {
    RT_IN_CHILD({
      loc_set_error(c.in);
      EXPECT_EQ(loc_map_error(), c.out) << c.in;
      EXPECT_EQ(loc_get_error(), c.out) << c.in;
    });
  }
  // This part runs in the test process, so the conversion error is set back to 0 for the tests
  // that follow.
  val_set_error(-1205);
  EXPECT_EQ(val_get_error(), -1205);
  val_set_error(0);
}

TEST(LocInit, EnsureDuringAStartUpReturnsAtOnce) {
  // Setting busy by hand imitates a call that re-enters during start-up. It must be cleared again,
  // or the final loc_ensure_init would also return 0 without loading anything. The refused mode 3
  // is not remembered, so that last call still starts mode 1.
  RT_IN_CHILD({
    clear_locale_env();
    loc_state.busy = 1;
    EXPECT_EQ(loc_ensure_init(), 0);
    EXPECT_EQ(loc_state.client_locale, nullptr);  // nothing was started
    loc_state.busy = 0;
    EXPECT_EQ(loc_init(3), -1);
    EXPECT_EQ(loc_state.done_mask, 0);
    EXPECT_EQ(loc_ensure_init(), 0);
    EXPECT_NE(loc_state.client_locale, nullptr);
  });
}

TEST(LocInit, ServerModeTakesServerLocaleAndConvertsTheEnvironment) {
  RT_IN_CHILD({
    clear_locale_env();
    EXPECT_EQ(loc_init(LOC_MODE_SERVER), 0);
    EXPECT_NE(loc_state.db_locale, nullptr);
    EXPECT_STREQ(env_get("SERVER_LOCALE"), "en_US.819");  // pushed into the table
    EXPECT_EQ(loc_state.cv_os_to_client, nullptr);
  });
  // The OS side takes the server's code set here: the UTF-8 bytes C3 A9 in the environment come
  // back as the single byte E9 of the client's 819. Pointers from env_get must stay valid after
  // the variable changes, since callers may hold them. Going back to the first value yields the
  // first pointer again, so earlier copies are kept and found by value, not just the latest one.
  RT_IN_CHILD({
    clear_locale_env();
    setenv("SERVER_LOCALE", "en_US.utf8", 1);
    ASSERT_EQ(loc_init(LOC_MODE_SERVER), 0);
    EXPECT_NE(loc_state.db_locale, loc_state.client_locale);
    ASSERT_NE(loc_state.cv_os_to_client, nullptr);
    ASSERT_NE(loc_state.cv_client_to_os, nullptr);
    // An 8-bit process value is handed out in the client code set.
    setenv("DBPATH", "/tmp/caf\xC3\xA9", 1);
    const char *first = env_get("DBPATH");
    EXPECT_STREQ(first, "/tmp/caf\xE9");
    // Asking again for the unchanged value hands out the same copy rather
    // than a new one per call; a changed value gets its own copy, and the
    // copy handed out before stays as it was.
    EXPECT_EQ(env_get("DBPATH"), first);
    setenv("DBPATH", "/tmp/\xC3\xA9t\xC3\xA9", 1);
    EXPECT_STREQ(env_get("DBPATH"), "/tmp/\xE9t\xE9");
    EXPECT_STREQ(first, "/tmp/caf\xE9");
    setenv("DBPATH", "/tmp/caf\xC3\xA9", 1);
    EXPECT_EQ(env_get("DBPATH"), first);
    setenv("DBTEMP", "/tmp/caf\xC3\xA9", 1);
    EXPECT_STREQ(env_get("DBTEMP"), "/tmp/caf\xE9");
    EXPECT_EQ(loc_state.mode, LOC_MODE_SERVER);
  });
}

TEST(LocInit, CompatibilityModeFromDbcodesetAndDbLocale) {
  // DBCODESET alone is enough to name the locale: 8859-1 becomes en_US.819. Start-up also rewrites
  // DBCONNECT in the process environment, from 3 to 1.
  RT_IN_CHILD({
    clear_locale_env();
    setenv("DBCODESET", "8859-1", 1);
    setenv("DBCONNECT", "3", 1);
    setenv("QZS8BITFSYS", "0", 1);
    ASSERT_EQ(loc_init(LOC_MODE_COMPAT), 0);
    EXPECT_STREQ(loc_state.cat_names[LOC_CAT_CTYPE], "en_US.819");
    EXPECT_EQ(loc_state.dbnls, 2);
    EXPECT_EQ(env_or_null("DBCONNECT"), "1");
    EXPECT_EQ(loc_state.fs_8bit, 0);
  });
  // DB_LOCALE supplies CTYPE and messages, and LC_NUMERIC overrides its own category. An unset
  // LC_TIME does not fall back to DB_LOCALE, so TIME is en_US.819 although DB_LOCALE says de_DE.
  RT_IN_CHILD({
    clear_locale_env();
    setenv("DB_LOCALE", "de_DE.819", 1);
    setenv("DBNLS", "1", 1);
    setenv("LC_NUMERIC", "en_US.819", 1);
    ASSERT_EQ(loc_init(LOC_MODE_COMPAT), 0);
    EXPECT_EQ(loc_state.dbnls, 1);
    EXPECT_STREQ(loc_state.client_locale->filename[0], "de_de/0333.lco");
    EXPECT_STREQ(loc_state.client_locale->filename[2], "en_us/0333.lco");
    // LC_TIME unset: the table's default (from LANG, else en_US.819).
    EXPECT_STREQ(loc_state.cat_names[LOC_CAT_TIME], "en_US.819");
    EXPECT_STREQ(loc_state.cat_names[LOC_CAT_MESSAGES], "de_DE.819");
  });
}

}  // namespace
