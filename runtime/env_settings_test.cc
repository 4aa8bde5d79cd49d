/*
 * Checks the lookup order of settings, the rc file syntax, the locale defaults and the small path
 * and environment helpers. Cases that depend on the environment run inside RT_IN_CHILD and first
 * build an env_world, which clears the variables, points them at temporary directories and writes
 * the rc files. The first env_get or push then builds the thread's table from that state, so rc
 * files and variables read by the build must be in place before it. Results are compared through
 * val and through the status word in the thread block.
 */
#include "runtime/env_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/rt_testing.h"
#include "runtime/rt_tls.h"

namespace {

// Variables the cases below read; the child clears them so that the
// machine's own environment cannot answer for the rc files or defaults.
const char *const k_cleared[] = {"DBPATH", "DBDATE", "DBTEMP", "DBANSIWARN", "ENVIGNORE", "DBNLS",
                                 "LANG", "LC_ALL", "LC_COLLATE", "LC_CTYPE", "LC_MONETARY",
                                 "LC_NUMERIC", "LC_TIME", "TERM", "SUBQCACHESZ", "TAVERLINDIR", "HOME"};

// A child's world: an installation directory and a home directory, each with
// an optional rc file.
struct env_world {
  rt_temp_dir dir, home;
  // The clearing comes first because TAVERLINDIR and HOME are themselves in the cleared list. A
  // case that wants one of the cleared variables in the process sets it after constructing the
  // world.
  env_world(const std::string &install_rc, const std::string &user_rc) {
    for (const char *n : k_cleared) unsetenv(n);
    setenv("TAVERLINDIR", dir.path.c_str(), 1);
    setenv("HOME", home.path.c_str(), 1);
    // An empty text writes no file, so these cases also cover an rc file that cannot be opened.
    if (!install_rc.empty()) dir.write("etc/taverlin.rc", install_rc);
    if (!user_rc.empty()) home.write(".taverlin", user_rc);
  }
};

// The leading "=" keeps an empty value, shown as "=", apart from no value at all, shown as
// "<null>".
std::string val(const char *name) {
  const char *v = env_get(name);
  return v ? std::string("=") + v : std::string("<null>");
}

// The expected names are written out a second time here, so a row that is moved, renamed or
// dropped in the table shows up with its index.
TEST(EnvDefaults, TableHoldsTheNinetyEightRowsInOrder) {
  const char *order =
      "ASFDEBUG CR_LOCKBLOB LOCKSSFU DBAPICODE DBBLOBBUF DBDATE DBDEFAULTMODE DBDELIMITER DBLANG "
      "DBMONEY DBPATH DBPRINT DBTEMP DBTIME DBTODAY DBMAXPROC DBVCLOSE ENVIGNORE TAVERLINASFDBG "
      "TAVERLINCONRETRY TAVERLINCONTIME TAVERLINDIR TAVERLINOPCACHE TAVERLINSERVER TAVERLINSQLHOSTS "
      "TAVERLINCONCSMCFG TAVERLINKEYTAB TAVERLINTERM FET_BUF_SIZE LD_LIBRARY_PATH KQCONFIG OPTOFC PATH "
      "QPLANTEST SQDEBUG SQLIDEBUG WQCONFIG TERM TERMCAP TZ DBNLS COLLCHAR LANG LC_COLLATE LC_CTYPE "
      "LC_MONETARY LC_NUMERIC LC_TIME DELIMIDENT QZS8BITFSYS CC8BITLEVEL QZ_DATE QZ_DATETIME "
      "QZ_MATCHES DB_LOCALE CLIENT_LOCALE SERVER_LOCALE DBALSBC DBASCIIBC DBCODESET DBCONNECT "
      "DBCSOVERRIDE DBCSCONV DBCENTURY DBSPACETEMP DBUPSPACE DEBUG DUMPCORE DUMPDIR DUMPMEM DUMPSHMEM "
      "GCORE TAVERLINSTACKSIZE QVT_UPDDESC LIGHT_SCANS NOSHMSG NOSORTINDEX QVT_DIRECTIVES OPTCOMPIND "
      "SUBQCACHESZ NO_KEYFIRST NO_PREDPROMOTE NO_SUBQF PDQPRIORITY PSORT_DBTEMP PSORT_NPROCS SHELL "
      "SQLHOSTS SQLSTATS SQL_FROM_DBIMPORT W1 W2 SINGLELEVEL LKNOTIFY LOCKDOWN NODEFDAC PLCONFIG "
      "OPT_GOAL";
  std::istringstream in(order);
  std::string want;
  int i = 0;
  for (; in >> want; ++i) {
    // Stops the case at a null name, which the string comparison below must not be given.
    ASSERT_NE(env_default_table[i].name, nullptr) << "row " << i;
    EXPECT_EQ(want, env_default_table[i].name) << "row " << i;
  }
  // The loop ends with the expected list, so this count shows that the list itself covers the
  // whole table.
  EXPECT_EQ(i, ENV_DEFAULT_COUNT);
  EXPECT_EQ(env_default_table[ENV_DEFAULT_COUNT].name, nullptr);

  const char *defaults[][2] = {
      {"DBDELIMITER", "|"},   {"DBPATH", "."},         {"DBPRINT", "lpr"},       {"DBTEMP", "/tmp"},
      {"TAVERLINDIR", "/usr/taverlin"}, {"TAVERLINTERM", "termcap"}, {"WQCONFIG", "kqconfig"},
      {"TERM", "dumb"},       {"TERMCAP", "/etc/termcap"}, {"SUBQCACHESZ", "10"}, {"SINGLELEVEL", "no"},
      {"LKNOTIFY", "yes"},    {"LOCKDOWN", "no"},      {"NODEFDAC", "no"},
  };
  int with_default = 0;
  for (int r = 0; r < ENV_DEFAULT_COUNT; ++r) {
    // A row missing from the list above must have a null default, so a default added to the table
    // alone fails here.
    const char *expect = nullptr;
    for (auto &d : defaults) {
      if (strcmp(d[0], env_default_table[r].name) == 0) expect = d[1];
    }
    if (expect) {
      ++with_default;
      EXPECT_STREQ(env_default_table[r].def, expect) << env_default_table[r].name;
    } else {
      EXPECT_EQ(env_default_table[r].def, nullptr) << env_default_table[r].name;
    }
  }
  // Counts matched rows. A misspelt name in the expected list would match no row and bring this
  // below 14.
  EXPECT_EQ(with_default, 14);
}

TEST(EnvDefaults, NameListsSentToTheServer) {
  EXPECT_STREQ(env_connect_names[0], "DBDATE");
  EXPECT_STREQ(env_connect_names[19], "RASHELP");
  const char *locale[] = {"DB_LOCALE", "DBNLS", "LC_CTYPE", "LC_COLLATE", "LC_NUMERIC", "LC_MONETARY", "LC_TIME"};
  // The locale block begins at index 20, right behind RASHELP at 19, and runs to 26; the null at
  // 27 ends the list.
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(env_connect_names[20 + i], locale[i]);
  EXPECT_EQ(env_connect_names[27], nullptr);
  EXPECT_STREQ(env_session_names[0], "DBTIME");
  // A name in the middle is checked as well as the ends, so an insertion balanced by a removal
  // further on does not pass unseen.
  EXPECT_STREQ(env_session_names[36], "DBANSIWARN");
  EXPECT_STREQ(env_session_names[44], "OPT_GOAL");
  EXPECT_EQ(env_session_names[45], nullptr);
}

TEST(EnvGet, DefaultsAnswerInACleanEnvironment) {
  // DBDATE has a row without a default, so null comes with status 0 here. The entry count shows
  // that the build reached the last row.
  RT_IN_CHILD({
    env_world w("", "");
    EXPECT_EQ(val("DBPATH"), "=.");
    EXPECT_EQ(val("DBTEMP"), "=/tmp");
    EXPECT_EQ(val("TERM"), "=dumb");
    EXPECT_EQ(val("SUBQCACHESZ"), "=10");
    EXPECT_EQ(val("DBDATE"), "<null>");
    EXPECT_EQ(rt_tls()->env_status, 0);
    EXPECT_EQ(rt_tls()->env_var_count, ENV_DEFAULT_COUNT);
  });
}

// Where a value comes from: process environment, user file, installation
// file, defaults table, in that order.
struct precedence_case {
  const char *install_rc;
  const char *user_rc;
  // Differs from "", which puts an empty DBPATH into the process environment and must hide both
  // files.
  const char *process;  // null: not in the process environment
  const char *expect;
};

TEST(EnvGet, Precedence) {
  // DBPATH serves for all rows because its table default "." differs from each other value used,
  // so the answer tells which source gave it.
  const precedence_case cases[] = {
      {"", "", nullptr, "=."},
      {"DBPATH /inst\n", "", nullptr, "=/inst"},
      {"", "DBPATH /home\n", nullptr, "=/home"},
      {"DBPATH /inst\n", "DBPATH /home\n", nullptr, "=/home"},
      {"DBPATH /inst\n", "DBPATH /home\n", "/proc", "=/proc"},
      {"DBPATH /inst\n", "DBPATH /home\n", "", "="},  // an empty process value counts
  };
  for (const auto &c : cases) {
    // Names the two file texts in a failure message, as the rows share the same assertion.
    SCOPED_TRACE(std::string("install=") + c.install_rc + " user=" + c.user_rc);
    RT_IN_CHILD({
      env_world w(c.install_rc, c.user_rc);
      if (c.process) setenv("DBPATH", c.process, 1);
      EXPECT_EQ(val("DBPATH"), c.expect);
    });
  }
}

TEST(EnvGet, StatusWords) {
  // Both names in the rc file lack a table row, so the reader must pass over them without failing
  // the build. DBANSIWARN then shows the other way in: once the process has it, the status goes
  // from -5 to 0.
  RT_IN_CHILD({
    env_world w("DBANSIWARN 1\nNOTAVARIABLE x\n", "");
    EXPECT_EQ(val("NOTAVARIABLE"), "<null>");
    EXPECT_EQ(rt_tls()->env_status, -5);
    EXPECT_EQ(env_get(nullptr), nullptr);
    EXPECT_EQ(rt_tls()->env_status, -7);
    // Not in the table: only the process environment can give it.
    EXPECT_EQ(val("DBANSIWARN"), "<null>");
    EXPECT_EQ(rt_tls()->env_status, -5);
    setenv("DBANSIWARN", "1", 1);
    EXPECT_EQ(val("DBANSIWARN"), "=1");
    EXPECT_EQ(rt_tls()->env_status, 0);
    EXPECT_EQ(val("DBDATE"), "<null>");  // in the table without a value
    EXPECT_EQ(rt_tls()->env_status, 0);
  });
}

// A remembered slot never changes an answer: a slot that is fresh, stale,
// pointing at another name or outside the table gives env_get's value and
// status, and so does every change of the environment or the table between
// two calls.
TEST(EnvGet, HintedAnswersAsEnvGetDoes) {
  // After the sweep over starting slots, one slot is kept through pushes, a null push, setenv,
  // putenv and an edit of putenv's own buffer. In "QZ_DATETIME=%d" index 13 is the d, so writing m
  // there changes the answer to "%m" with no call at all. The last unsetenv uncovers the null that
  // was pushed before, not the "%H" of the rc file. It also takes the local buffer out of the
  // environment before the buffer goes out of scope.
  RT_IN_CHILD({
    env_world w("QZ_DATETIME %H\n", "");
    auto same = [](const char *name, int32_t *slot) {
      const char *want = env_get(name);
      const int32_t want_status = rt_tls()->env_status;
      // A value that the lookup itself does not set, so a hinted call that forgot to write its
      // status would be noticed.
      rt_tls()->env_status = 99;
      // Compares the pointers, not the text: both calls must hand out the very same string.
      EXPECT_EQ(env_get_hinted(name, slot), want) << (name ? name : "(null)");
      EXPECT_EQ(rt_tls()->env_status, want_status) << (name ? name : "(null)");
    };
    const char *names[] = {"QZ_DATETIME", "DBTIME", "DBPATH", "OPT_GOAL", "ASFDEBUG",
                           "NOTAVARIABLE", nullptr};
    for (int32_t start : {-1, 0, 52, 97, 98, 100000, -7}) {
      // The starts cover a fresh slot, the first row, QZ_DATETIME's own row at 52, the last row at
      // 97, one past the end, far beyond it, and a negative other than -1. The names include one
      // outside the table and null.
      for (const char *n : names) {
        int32_t slot = start;
        same(n, &slot);
        // The first call may have stored the right index, so this one takes the short way where
        // the name has a row; otherwise the slot is still what it was.
        same(n, &slot);  // again with whatever the first call left
      }
    }
    int32_t slot = -1;
    same("QZ_DATETIME", &slot);
    EXPECT_STREQ(env_get_hinted("QZ_DATETIME", &slot), "%H");
    ASSERT_EQ(env_push_value("QZ_DATETIME", "%M"), 0);
    EXPECT_STREQ(env_get_hinted("QZ_DATETIME", &slot), "%M");
    ASSERT_EQ(env_push_value("QZ_DATETIME", nullptr), 0);
    EXPECT_EQ(env_get_hinted("QZ_DATETIME", &slot), nullptr);
    setenv("QZ_DATETIME", "%S", 1);
    EXPECT_STREQ(env_get_hinted("QZ_DATETIME", &slot), "%S");
    char assign[] = "QZ_DATETIME=%d";
    putenv(assign);
    EXPECT_STREQ(env_get_hinted("QZ_DATETIME", &slot), "%d");
    assign[13] = 'm';  // putenv's text is the environment's own
    EXPECT_STREQ(env_get_hinted("QZ_DATETIME", &slot), "%m");
    unsetenv("QZ_DATETIME");
    EXPECT_EQ(env_get_hinted("QZ_DATETIME", &slot), nullptr);
    // The slot of one name used for another.
    int32_t other = -1;
    same("DBPATH", &other);
    same("QZ_DATETIME", &other);
    same("DBPATH", &other);
  });
}

TEST(EnvRcFile, LineFormat) {
  // With "DBMONEY " in front the line has 1008 characters, so the reader's buffer grows seven
  // times, from 128 to 1024 bytes.
  std::string long_value(1000, 'v');
  std::string rc =
      "# DBTEMP /comment\n"
      "\n"
      "DBDATE\n"                          // no white space: the empty value
      "LANG\n"                            // locale name with empty value: ignored
      "DBPATH \t /a b  \n"                // value keeps inner and trailing blanks
      "DBMONEY " + long_value + "\n"      // longer than the line buffer
      "DBPRINT lp\r\n"                    // text mode: CR LF ends the line
      " DBTIME leading\n"                 // empty name: no variable
      "DBTEMP /last";                     // no newline: not used
  // DBTIME stays null because the blank before it makes the name empty. DBTEMP keeps its table
  // default, as both of its lines are unusable: one is a comment and the other lacks a newline.
  RT_IN_CHILD({
    env_world w(rc, "");
    EXPECT_EQ(val("DBDATE"), "=");
    EXPECT_EQ(val("LANG"), "<null>");
    EXPECT_EQ(val("DBPATH"), "=/a b  ");
    EXPECT_EQ(val("DBMONEY"), "=" + long_value);
    EXPECT_EQ(val("DBPRINT"), "=lp");
    EXPECT_EQ(val("DBTIME"), "<null>");
    EXPECT_EQ(val("DBTEMP"), "=/tmp");
  });
}

TEST(EnvRcFile, BinaryJunkIsSkippedLineByLine) {
  std::string junk;
  // 131 is odd, so i * 131 runs through all 256 byte values. Newlines are replaced by x, which
  // keeps the 3000 bytes on one line.
  for (int i = 0; i < 3000; ++i) junk += static_cast<char>((i * 131 + 7) % 256 == '\n' ? 'x' : (i * 131 + 7) % 256);
  // The explicit length is needed because of the embedded NUL, which would otherwise end the
  // string after "DB". The reader sees only that "DB" as the name, finds no such row and leaves
  // DBPATH alone. The 0xFF byte that follows must not be taken for the end of the file, or the
  // DBDATE line would never be reached.
  std::string rc = junk + "\n" + std::string("DB\0PATH /nul\n", 14) + "\xFF\xFE\n#\nDBDATE dmy4\n";
  RT_IN_CHILD({
    env_world w(rc, "");
    EXPECT_EQ(val("DBDATE"), "=dmy4");
    EXPECT_EQ(val("DBPATH"), "=.");
  });
}

TEST(EnvRcFile, FlagsAndErrorsOfOneFile) {
  // Calls the reader directly with a null ignore list. LC_CTYPE has no value, so its bit 8 must
  // stay off; the other lines give 2 + 64 + 1 = 67. The second file's "3" lies on top of the first
  // file's "2" in the table, yet adds no bit.
  RT_IN_CHILD({
    env_world w("", "");
    rt_temp_dir d;
    d.write("rc", "LANG de_DE.819\nLC_TIME fr_FR.819\nLC_CTYPE\nDBNLS 2\n");
    int32_t flags = 0;
    EXPECT_EQ(env_read_rc_file(d.file("rc").c_str(), nullptr, &flags), 0);
    EXPECT_EQ(flags, ENV_RC_LANG | ENV_RC_LC_TIME | ENV_RC_NLS);
    d.write("rc3", "DBNLS 3\n");
    flags = 0;
    EXPECT_EQ(env_read_rc_file(d.file("rc3").c_str(), nullptr, &flags), 0);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(val("DBNLS"), "=3");  // stored, but no NLS bit
    EXPECT_EQ(env_read_rc_file(d.file("missing").c_str(), nullptr, &flags), 0);
  });
}

TEST(EnvRcFile, EnvIgnore) {
  struct ig_case {
    const char *envignore;
    const char *dbpath, *dbdate;
  } cases[] = {
      {"DBPATH:DBDATE", "=.", "<null>"},
      {":DBPATH", "=.", "=iso"},
      {"DBDATE::", "=/p", "<null>"},
      {"dbpath", "=/p", "=iso"},  // names are case-sensitive
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.envignore);
    // ENVIGNORE is set after the world, which clears it, and before the first lookup, which reads
    // it once for the build.
    RT_IN_CHILD({
      env_world w("DBPATH /p\n", "DBDATE iso\n");
      setenv("ENVIGNORE", c.envignore, 1);
      EXPECT_EQ(val("DBPATH"), c.dbpath);
      EXPECT_EQ(val("DBDATE"), c.dbdate);
    });
  }
}

// LC_* from LANG when DBNLS asks for it.
struct nls_case {
  const char *name;
  const char *install_rc;
  const char *dbnls, *lang, *lc_time;  // process environment; null = unset
  const char *expect_lc_time;
  // Null means that LC_TIME must still be absent from the process, even though the table has been
  // given a value for it.
  const char *expect_process_lc_time;  // what getenv gives afterwards
};

TEST(EnvInit, LocaleNamesFollowLang) {
  // An empty LANG counts as none, so "dbnls 2" gets en_US.819. In "empty process value is set"
  // LC_TIME is present but empty and would hide the table, so the build has to write the process
  // variable too. The last row shows that DBNLS=0 leaves LC_TIME without a value although LANG is
  // there.
  const nls_case cases[] = {
      {"lang from process", "", "1", "xx_YY.819", nullptr, "=xx_YY.819", nullptr},
      {"no lang anywhere", "", "1", nullptr, nullptr, "=en_US.819", nullptr},
      {"dbnls 2", "", "2", "", nullptr, "=en_US.819", nullptr},
      {"lang from rc", "LANG ab_CD.819\n", "1", nullptr, nullptr, "=ab_CD.819", nullptr},
      {"dbnls from rc", "DBNLS 1\nLANG ab_CD.819\n", nullptr, nullptr, nullptr, "=ab_CD.819", nullptr},
      {"rc value stays", "LC_TIME ef_GH.819\n", "1", "xx_YY.819", nullptr, "=ef_GH.819", nullptr},
      {"process value wins", "", "1", "xx_YY.819", "pq_RS.819", "=pq_RS.819", "pq_RS.819"},
      {"empty process value is set", "", "1", "xx_YY.819", "", "=xx_YY.819", "xx_YY.819"},
      {"no nls", "", "0", "xx_YY.819", nullptr, "<null>", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RT_IN_CHILD({
      env_world w(c.install_rc, "");
      if (c.dbnls) setenv("DBNLS", c.dbnls, 1);
      if (c.lang) setenv("LANG", c.lang, 1);
      if (c.lc_time) setenv("LC_TIME", c.lc_time, 1);
      EXPECT_EQ(val("LC_TIME"), c.expect_lc_time);
      const char *p = getenv("LC_TIME");
      if (c.expect_process_lc_time) {
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p, c.expect_process_lc_time);
      } else {
        EXPECT_EQ(p, nullptr);
      }
    });
  }
}

TEST(EnvInit, EachThreadBuildsItsOwnTable) {
  // The second thread reads the rc file again and sees /p, not the value pushed by the first. The
  // lookup after the join shows that the end of that thread left the first one's table untouched.
  RT_IN_CHILD({
    env_world w("DBPATH /p\n", "");
    EXPECT_EQ(val("DBPATH"), "=/p");
    EXPECT_EQ(env_push_value("DBPATH", "/pushed"), 0);
    EXPECT_EQ(val("DBPATH"), "=/pushed");
    std::string other;
    std::thread t([&] { other = val("DBPATH"); });
    t.join();
    EXPECT_EQ(other, "=/p");
    EXPECT_EQ(val("DBPATH"), "=/pushed");
  });
}

TEST(EnvPush, ValuesStackNewestFirst) {
  // The first push comes before any lookup, so it builds the table itself. A pushed null hides
  // "one" beneath it and does not uncover it.
  RT_IN_CHILD({
    env_world w("", "");
    EXPECT_EQ(env_push_value(nullptr, "x"), -7);
    EXPECT_EQ(env_push_value("NOTAVARIABLE", "x"), -5);
    char buf[] = "one";
    EXPECT_EQ(env_push_value("DBDATE", buf), 0);
    buf[0] = 'X';  // the table keeps its own copy
    EXPECT_EQ(val("DBDATE"), "=one");
    EXPECT_EQ(env_push_value("DBDATE", nullptr), 0);
    EXPECT_EQ(val("DBDATE"), "<null>");
  });
}

TEST(EnvSetProcess, CopiesAndNullRemoves) {
  // Index 5 is the last letter of "/tmp/a"; changing it must not reach the environment. Once the
  // variable is removed, the table's default /tmp answers again. The name holding '=' is one that
  // setenv refuses.
  RT_IN_CHILD({
    env_world w("", "");
    char buf[] = "/tmp/a";
    EXPECT_EQ(env_set_process("DBTEMP", buf), 0);
    buf[5] = 'b';
    EXPECT_STREQ(getenv("DBTEMP"), "/tmp/a");
    EXPECT_EQ(val("DBTEMP"), "=/tmp/a");
    EXPECT_EQ(env_set_process("DBTEMP", nullptr), 0);
    EXPECT_EQ(getenv("DBTEMP"), nullptr);
    EXPECT_EQ(val("DBTEMP"), "=/tmp");
    EXPECT_EQ(env_set_process("BAD=NAME", "x"), -2);
    EXPECT_EQ(env_set_process(nullptr, "x"), -2);
  });
}

TEST(EnvHelpers, PathJoin) {
  struct {
    const char *dir, *a, *b, *expect;
    int32_t status;
  } cases[] = {
      {"/d", "etc/", "x.rc", "/d/etc/x.rc", 0},
      {"/d", nullptr, nullptr, "/d/", 0},
      {nullptr, "a", "b", "ab", 0},
      {nullptr, nullptr, "b", "b", 0},
      {nullptr, nullptr, nullptr, nullptr, -4},
      {nullptr, "", "", nullptr, -4},
  };
  for (const auto &c : cases) {
    char *r = env_path_join(c.dir, c.a, c.b);
    if (c.expect) {
      EXPECT_STREQ(r, c.expect);
    } else {
      EXPECT_EQ(r, nullptr);
    }
    // Read straight after the join, before another call can change the status of this thread.
    EXPECT_EQ(rt_tls()->env_status, c.status);
    // The result belongs to the caller; freeing the null of the -4 rows does nothing.
    free(r);
  }
}

TEST(EnvHelpers, HomeDirAndDbnlsMode) {
  // The second half needs a password entry with a home directory for the user who runs the tests,
  // so only a non-null result is asked for.
  RT_IN_CHILD({
    env_world w("", "");
    char *h = env_home_dir();
    EXPECT_EQ(std::string(h ? h : ""), w.home.path);
    free(h);
    unsetenv("HOME");  // the password database answers then
    h = env_home_dir();
    EXPECT_NE(h, nullptr);
    free(h);
  });
  // Only the exact texts count: "1 " with a trailing blank gives 0, just as "3" and the empty
  // value do.
  const char *modes[][2] = {{"1", "1"}, {"2", "2"}, {"3", "0"}, {"1 ", "0"}, {"", "0"}};
  for (auto &m : modes) {
    RT_IN_CHILD({
      env_world w("", "");
      setenv("DBNLS", m[0], 1);
      EXPECT_EQ(env_dbnls_mode(), atoi(m[1])) << "DBNLS='" << m[0] << "'";
    });
  }
}

}  // namespace
