// fenrot end to end: the built program in a temporary installation
// directory, with TZ=UTC.
#include "server_config/fenrot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "server_config/kqconfig_test_env.h"
#include "win32/w32_core.h"

namespace {

namespace fs = std::filesystem;

// The status is the raw value from waitpid, not an exit code. Comparing it with 0 therefore asks
// for a normal exit with code 0, and a death by signal fails that too.
struct run_result {
  int status = -1;
  std::string err;
};

// Tests either start the built program through run, in a process of its own, or call fenrot_main
// directly when they need to set the clock or inject a failure. Both ways are judged by the files
// left under dir_.
struct Fenrot : kqconfig_test {
  // Runs fenrot with the extra environment; stdin from /dev/null or from a
  // new pseudo-terminal.
  run_result run(const std::vector<std::string> &env = {}, bool tty = false) {
    int errpipe[2];
    EXPECT_EQ(pipe(errpipe), 0);
    int master = -1;
    std::string slave;
    if (tty) {
      master = posix_openpt(O_RDWR | O_NOCTTY);
      EXPECT_GE(master, 0);
      EXPECT_EQ(grantpt(master), 0);
      EXPECT_EQ(unlockpt(master), 0);
      slave = ptsname(master);
    }
    pid_t pid = fork();
    if (pid == 0) {
      int in = tty ? open(slave.c_str(), O_RDWR | O_NOCTTY) : open("/dev/null", O_RDONLY);
      dup2(in, 0);
      // Standard error goes to the pipe in both modes, so the terminal choice affects standard
      // input alone.
      dup2(errpipe[1], 2);
      close(errpipe[0]);
      setenv("TZ", "UTC", 1);
      // putenv keeps the pointer it is given, hence the copy.
      for (const auto &e : env) putenv(strdup(e.c_str()));
      execl(FENROT_PROGRAM, "fenrot", (char *)nullptr);
      // Reached only if the program cannot be started. _exit skips the exit handlers and stream
      // buffers inherited from the test process.
      _exit(127);
    }
    // The parent must give up its write end, or the read loop below would never see the end of the
    // pipe.
    close(errpipe[1]);
    run_result r;
    char buf[512];
    // The pipe is emptied before waiting: a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = read(errpipe[0], buf, sizeof buf)) > 0;) r.err.append(buf, (size_t)n);
    close(errpipe[0]);
    waitpid(pid, &r.status, 0);
    // The master stays open until the child has ended, since closing it earlier would hang up the
    // child's terminal.
    if (master >= 0) close(master);
    return r;
  }
  std::vector<std::string> etc_files() const {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir_ + "/etc")) out.push_back(e.path().filename().string());
    // Directory iteration has no defined order.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The server number 3 gives the file names their ".3" ending. The extra lines come last, so a
  // case can also repeat a parameter, as the one with SERVERNUM 300 does.
  void config(const std::string &extra) {
    write_cfg("DBSERVERNAME demo\nSERVERNUM 3\nBAR_ACT_LOG " + dir_ + "/act.log\nBAR_DEBUG_LOG " + dir_ +
              "/dbug.log\n" + extra);
  }
  // Builds the same yyMMdd.HHmmss form as the program, in UTC to match the TZ given to the child.
  // Time 0 gives "700101.000000".
  static std::string stamp(time_t t) {
    char b[32];
    struct tm tm;
    gmtime_r(&t, &tm);
    strftime(b, sizeof b, "%y%m%d.%H%M%S", &tm);
    return b;
  }
};

TEST_F(Fenrot, NoBootFileGivesOneEmptyDatedFile) {
  config("");
  time_t before = time(nullptr);
  run_result r = run();
  time_t after = time(nullptr);
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> files = etc_files();
  std::vector<std::string> dated;
  for (const auto &f : files)
    if (f.rfind("zqbar.3.", 0) == 0) dated.push_back(f);
  ASSERT_EQ(dated.size(), 1u) << files.size();
  bool in_run = false;
  // The run may cross a second boundary, so each second from before to after is accepted.
  for (time_t t = before; t <= after; t++) in_run = in_run || dated[0] == "zqbar.3." + stamp(t);
  EXPECT_TRUE(in_run) << dated[0];
  EXPECT_EQ(fs::file_size(dir_ + "/etc/" + dated[0]), 0u);
  EXPECT_FALSE(fs::exists(dir_ + "/etc/zqbar.3"));
  EXPECT_FALSE(fs::exists(dir_ + "/etc/salvage_file.3"));
}

TEST_F(Fenrot, TheBootFileKeepsItsLinesAndADatedFileIsNeverReplaced) {
  config("");
  spit(dir_ + "/etc/zqbar.3", "first\n");
  ASSERT_EQ(run().status, 0);
  spit(dir_ + "/etc/zqbar.3", "second\n");
  ASSERT_EQ(run().status, 0);
  spit(dir_ + "/etc/zqbar.3", "third\n");
  ASSERT_EQ(run().status, 0);
  // Runs within one second differ only by a suffix, so the texts are joined and searched without
  // relying on which file holds which line. The count of three shows that none was replaced.
  std::string all;
  int n = 0;
  for (const auto &f : etc_files())
    if (f.rfind("zqbar.3.", 0) == 0) {
      all += slurp(dir_ + "/etc/" + f);
      n++;
    }
  EXPECT_EQ(n, 3);
  for (const char *line : {"first\n", "second\n", "third\n"}) EXPECT_NE(all.find(line), std::string::npos);
}

// A process killed right after the move leaves the boot file under its
// dated name only and the salvage file still there; the rerun then ends as
// an uninterrupted run does: no boot file under the old name, no salvage
// file, the lines in one dated file (beside the rerun's own empty one).
TEST_F(Fenrot, AKillRightAfterTheMoveIsMendedByTheRerun) {
  config("");
  spit(dir_ + "/etc/zqbar.3", "line\n");
  // The preloaded library comes ahead of the sanitizer runtime, which would otherwise refuse to
  // start an instrumented program in that order.
  run_result r = run({std::string("LD_PRELOAD=") + KILL_AFTER_MOVE, "ASAN_OPTIONS=verify_asan_link_order=0"});
  ASSERT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGKILL) << "not killed: " << r.status;
  // Counts dated files whose whole content equals the text, so the empty file of the rerun does
  // not disturb the count.
  auto holding = [&](const std::string &text) {
    int n = 0;
    for (const auto &f : etc_files())
      if (f.rfind("zqbar.3.", 0) == 0 && slurp(dir_ + "/etc/" + f) == text) n++;
    return n;
  };
  EXPECT_EQ(holding("line\n"), 1);
  EXPECT_FALSE(fs::exists(dir_ + "/etc/zqbar.3"));
  EXPECT_TRUE(fs::exists(dir_ + "/etc/salvage_file.3"));

  r = run();
  ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
  EXPECT_EQ(holding("line\n"), 1);
  EXPECT_FALSE(fs::exists(dir_ + "/etc/zqbar.3"));
  EXPECT_FALSE(fs::exists(dir_ + "/etc/salvage_file.3"));
}

// An activity log that cannot be opened is said on standard error, also
// when standard input is no terminal.
TEST_F(Fenrot, AnActivityLogThatCannotBeOpenedIsSaidOnStandardError) {
  // The directory "none" is not created, which makes opening the log fail.
  write_cfg("DBSERVERNAME demo\nSERVERNUM 3\nBAR_ACT_LOG " + dir_ + "/none/act.log\n");
  run_result r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Cannot open the activity log " + dir_ + "/none/act.log (error "), std::string::npos) << r.err;
  for (const auto &f : etc_files()) EXPECT_NE(f.rfind("zqbar.3.", 0), 0u) << f;  // nothing rotated
}

// Started with its standard streams closed, fenrot's first files would
// take their numbers: a debug log on standard error or output must not be
// written into the boot file, nor a message into any file it opened.
TEST_F(Fenrot, ClosedStandardStreamsNeverReachTheBootFile) {
  for (const char *stream : {"stderr", "stdout"}) {
    // The prefix has no final dot, so the undated boot file goes as well as the dated ones, and
    // the count below covers this round alone.
    for (const auto &f : etc_files())
      if (f.rfind("zqbar.3", 0) == 0) fs::remove(dir_ + "/etc/" + f);
    config(std::string("BAR_DEBUG 9\nBAR_DEBUG_LOG ") + stream + "\n");
    spit(dir_ + "/etc/zqbar.3", "boot line\n");
    // run cannot serve here, because it gives the child an open standard input and standard error.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(0);
      close(1);
      close(2);
      setenv("TZ", "UTC", 1);
      execl(FENROT_PROGRAM, "fenrot", (char *)nullptr);
      _exit(127);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << stream << " " << status;
    int dated = 0;
    for (const auto &f : etc_files())
      if (f.rfind("zqbar.3.", 0) == 0) {
        dated++;
        EXPECT_EQ(slurp(dir_ + "/etc/" + f), "boot line\n") << stream;
      }
    EXPECT_EQ(dated, 1) << stream;
    EXPECT_EQ(slurp(dir_ + "/act.log"), "") << stream;
  }
}

TEST_F(Fenrot, TransferBufferMessageCarriesBothProcessIds) {
  config("BAR_XFER_BUF_SIZE 16\n");
  ASSERT_EQ(run().status, 0);
  std::string act = slurp(dir_ + "/act.log");
  EXPECT_NE(act.find("BAR_XFER_BUF_SIZE  is too large; 61440 is used."), std::string::npos) << act;
  // "<pid>  <pid>": the same number twice.
  size_t at = act.find(' ', 21);
  ASSERT_NE(at, std::string::npos);
  std::string rest = act.substr(21);
  std::string first = rest.substr(0, rest.find(' '));
  // For "812  812" first has 3 characters, and the 5 that follow must be two spaces and 812 again.
  EXPECT_EQ(rest.compare(first.size(), 2 + first.size(), "  " + first), 0) << act;

  // Removing the log makes the next reading cover a single run.
  fs::remove(dir_ + "/act.log");
  ASSERT_EQ(run({"KQBAR_PARENT_PROCESS_ID=4242"}).status, 0);
  act = slurp(dir_ + "/act.log");
  EXPECT_NE(act.find("  4242 BAR_XFER_BUF_SIZE "), std::string::npos) << act;

  fs::remove(dir_ + "/act.log");
  config("");
  ASSERT_EQ(run().status, 0);
  EXPECT_EQ(slurp(dir_ + "/act.log"), "");
}

TEST_F(Fenrot, DebugLogLinesFollowTheDebugLevel) {
  struct level_case {
    const char *level;
    // Levels 4 and 5 lie on either side of the step from one line to four, and 2 and 9 show that
    // the count holds further out.
    int lines;
  } cases[] = {{"0", 0}, {"2", 1}, {"4", 1}, {"5", 4}, {"9", 4}};
  for (const auto &c : cases) {
    fs::remove(dir_ + "/dbug.log");
    config(std::string("BAR_DEBUG ") + c.level + "\n");
    ASSERT_EQ(run().status, 0);
    // The file is expected even at level 0, where it stays without a line.
    ASSERT_TRUE(fs::exists(dir_ + "/dbug.log")) << c.level;
    std::string d = slurp(dir_ + "/dbug.log");
    EXPECT_EQ((int)std::count(d.begin(), d.end(), '\n'), c.lines) << c.level << "\n" << d;
    if (c.lines) {
      EXPECT_NE(d.find("read_config: return 0\n"), std::string::npos) << d;
    }
    if (c.lines == 4) {
      EXPECT_NE(d.find("read_config:server  demo:3  max_backup 4  retry    1  actfd "), std::string::npos) << d;
      EXPECT_NE(d.find("            buf size   61440  buf count 10  ltapedev nul\n"), std::string::npos) << d;
    }
  }
}

TEST_F(Fenrot, BadConfigurationSpeaksOnlyToATerminal) {
  config("SERVERNUM 300\n");
  run_result quiet = run();
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err.find("cannot be read or is not valid"), std::string::npos) << quiet.err;
  // Same configuration as the quiet run, with a pseudo-terminal as standard input being the one
  // difference.
  run_result loud = run({}, true);
  EXPECT_EQ(loud.status, 0);
  EXPECT_NE(loud.err.find("The server configuration cannot be read or is not valid.\n"), std::string::npos)
      << loud.err;
  for (const auto &f : etc_files()) EXPECT_EQ(f.rfind("zqbar", 0), std::string::npos) << f;
  EXPECT_FALSE(fs::exists(dir_ + "/act.log"));
}

TEST_F(Fenrot, MissingTemplateRotatesNothingAndCreatesNoLog) {
  config("");
  spit(dir_ + "/etc/zqbar.3", "kept\n");
  fs::remove(dir_ + "/etc/kqconfig.std");
  EXPECT_EQ(run().status, 0);
  EXPECT_EQ(slurp(dir_ + "/etc/zqbar.3"), "kept\n");
  // With the template gone, two entries remain, so the run added neither a dated file nor a
  // salvage file.
  EXPECT_EQ(etc_files().size(), 2u);
  EXPECT_FALSE(fs::exists(dir_ + "/act.log"));
  EXPECT_FALSE(fs::exists(dir_ + "/dbug.log"));
}

// Zero is a valid server number. fenrot_main asks a separate flag whether the number is known, so
// 0 is not taken for a missing one.
TEST_F(Fenrot, ServerNumberZeroStillLosesItsSalvageFile) {
  write_cfg("DBSERVERNAME demo\nSERVERNUM 0\nBAR_ACT_LOG " + dir_ + "/act.log\n");
  spit(dir_ + "/etc/salvage_file.0", "old\n");
  EXPECT_EQ(run().status, 0);
  EXPECT_FALSE(fs::exists(dir_ + "/etc/salvage_file.0"));
  EXPECT_FALSE(fs::exists(dir_ + "/etc/zqbar.0"));
}

// A clock one millisecond further on at every reading, started just before
// midnight (2026-12-29 00:00:00 UTC less the case's lead).
int64_t g_tick;
int64_t ticking_clock() { return g_tick++; }

// The dated name is one instant: a rotation at midnight never joins the old
// day's date to the new day's time (which would name it a day too early).
TEST_F(Fenrot, TheDatedNameIsOneInstantAlsoAtMidnight) {
  // fenrot_main runs inside the test process here, so the time zone has to be set in this process
  // too.
  setenv("TZ", "UTC", 1);
  tzset();
  const int64_t midnight_ms = 1798502400000;
  // Each lead moves midnight to another reading of the clock: with 5, the first reading is
  // 23:59:59.995 and the sixth is midnight. The sweep thus puts midnight between successive
  // readings without knowing which one the name uses.
  for (int64_t lead = 0; lead <= 60; lead++) {
    for (const auto &f : etc_files())
      if (f.rfind("zqbar.3", 0) == 0) fs::remove(dir_ + "/etc/" + f);
    config("");
    g_tick = midnight_ms - lead;
    w32_set_clock(ticking_clock);
    EXPECT_EQ(fenrot_main(), 0);
    // Reset ahead of the assertions, because a failed ASSERT leaves the test at once and would
    // keep the ticking clock for later tests.
    w32_set_clock(nullptr);
    std::vector<std::string> dated;
    for (const auto &f : etc_files())
      if (f.rfind("zqbar.3.", 0) == 0) dated.push_back(f);
    ASSERT_EQ(dated.size(), 1u) << lead;
    // A date and time from two readings could give 261228.000000, which neither accepted name
    // matches.
    EXPECT_TRUE(dated[0] == "zqbar.3.261228.235959" || dated[0] == "zqbar.3.261229.000000")
        << lead << ": " << dated[0];
  }
}

TEST_F(Fenrot, RotationFailuresAreWrittenToTheActivityLog) {
  struct fault_case {
    const char *call;
    const char *line;
  } cases[] = {{"GetDateFormatA", "Cannot form the date and time for "},
               {"GetTimeFormatA", "Cannot form the date and time for "},
               {"MoveFileExA", "Cannot move the boot file "},
               {"DeleteFileA", "Cannot delete the salvage file "}};
  for (const auto &c : cases) {
    config("");
    fs::remove(dir_ + "/act.log");
    // The failure is injected by call name. ERROR_ACCESS_DENIED is 5, the number looked for in the
    // log line.
    w32_fault_arm(c.call, 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(fenrot_main(), 0);
    w32_fault_clear();
    std::string act = slurp(dir_ + "/act.log");
    EXPECT_NE(act.find(c.line + dir_ + "/etc/"), std::string::npos) << c.call << ": " << act;
    EXPECT_NE(act.find("(error 5)"), std::string::npos) << act;
    // The salvage file is deleted after the move, so in that case the boot file has already been
    // renamed. The other failures must leave it under its old name.
    if (strcmp(c.call, "DeleteFileA") != 0) {
      EXPECT_TRUE(fs::exists(dir_ + "/etc/zqbar.3")) << c.call;
    }
    // Leftovers of this failure would otherwise be found by the next case.
    fs::remove(dir_ + "/etc/zqbar.3");
    fs::remove(dir_ + "/etc/salvage_file.3");
  }
}

TEST_F(Fenrot, ABootFileThatCannotBeOpenedIsWrittenToTheActivityLog) {
  config("");
  // A directory under the boot file's name cannot be opened for writing, whatever rights the user
  // running the test has.
  fs::create_directory(dir_ + "/etc/zqbar.3");
  EXPECT_EQ(run().status, 0);
  std::string act = slurp(dir_ + "/act.log");
  EXPECT_NE(act.find("Cannot open the boot file"), std::string::npos) << act;
  EXPECT_TRUE(fs::is_directory(dir_ + "/etc/zqbar.3"));
}

}  // namespace
