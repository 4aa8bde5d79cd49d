/*
 * Checks the log registry and its writer from outside: logs are opened, written and closed through
 * the public calls, and the resulting files are compared byte for byte. The fixture gives a test
 * its own directory, a fixed time zone and short helpers for opening a log and reading a file
 * back. The registry, clock, sleep routine, armed faults and environment belong to the process, so
 * a test has to close its logs and undo its settings or the next one inherits them. Files can be
 * read while their log is still open because an append goes to the file without a user-space
 * buffer.
 */
#include "server_config/barlog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/msgcat.h"
#include "win32/w32_core.h"
#include "win32/w32_test_env.h"

namespace {

class Barlog : public w32_root_test {
 protected:
  void SetUp() override {
    w32_root_test::SetUp();
    dir_ = w32_test_make_dir("barlog");
    // Stamps are made with localtime_r, which need not look at a changed TZ by itself, hence the
    // tzset after it. UTC makes the expected dates independent of the machine.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    // The clock and sleep hooks outlive the fixture object, so a virtual clock from one test would
    // otherwise reach the next.
    w32_set_clock(nullptr);
    w32_set_sleep(nullptr);
    w32_test_remove_tree(dir_);
    w32_root_test::TearDown();
  }
  std::string path(const char *name) { return dir_ + "/" + name; }
  // A file that cannot be opened reads as empty text, so an empty result does not prove that the
  // file exists.
  std::string read(const char *name) {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // A failed open is recorded but does not stop the test: the handle stays -1, which the writer
  // ignores and barlog_close answers with 0. The default threshold 0 lets through any level that
  // is not negative.
  int32_t open_log(const char *name, int32_t threshold = 0, const char *prefix = nullptr, int stamp = 0) {
    int32_t h = -1;
    EXPECT_EQ(barlog_open(path(name).c_str(), threshold, &h, prefix, stamp), 0);
    return h;
  }
  std::string dir_;
};

// In "%12 items" the 1 picks the argument "7" and the 2 is copied as text, giving "72 items". "%1
// and %3" expands to "only and " and then loses its last blank to the trimming of the message.
TEST_F(Barlog, NumberedAndPrintfStylesByteForByte) {
  struct {
    const char *format;
    std::vector<const char *> args;
    const char *line;
  } cases[] = {
      {"%1 and %2", {"A\n", "B"}, " A and B\n"},
      {"%1 is 100%%", {"x"}, " x is 100%\n"},
      {"%2-%1", {"a", "b"}, " b-a\n"},
      {"%1 and %3", {"only"}, " only and\n"},   // a missing argument is empty
      {"%12 items", {"7"}, " 72 items\n"},      // only the first digit numbers
      {"%1 done %", {"it"}, " it done\n"},      // a final "%" stops the copying
      {"%1\t \t", {"tabs"}, " tabs\n"},         // trailing blanks and tabs go
      {"%1 ends\n", {"nl"}, " nl ends\n"},      // one newline, not two
      {"no args", {}, " no args\n"},            // printf style without conversions
      {"%s and %s", {"p", "q"}, " p and q\n"},  // printf style with texts
      {"%s %d", {"p"}, " %s %d\n"},             // does not fit: written as it stands
      {"%n", {"p"}, " %n\n"},
  };
  for (auto &c : cases) {
    int32_t h = open_log("t.log");
    // For the case without arguments data() may be null; the count of 0 keeps the vector from
    // being read.
    barlog_write_texts(h, 5, 0, c.format, c.args.data(), (int32_t)c.args.size());
    EXPECT_EQ(barlog_close(h), 0);
    EXPECT_EQ(read("t.log"), c.line) << c.format;
    // An open keeps an existing file and appends to it, so without the unlink the lines of earlier
    // cases would still be there.
    unlink(path("t.log").c_str());
  }
  int32_t h = open_log("p.log");
  // The digit run in "%5d" ends in a letter, so this is a printf width and not argument 5: four
  // padding blanks follow the line's own leading blank. The empty message further down still
  // yields a line, a blank and a newline.
  barlog_write(h, 1, 0, "%5d items", 7);
  barlog_write(h, 1, 0, "%d%%", 50);
  barlog_write(h, 1, 0, "%s", "");
  EXPECT_EQ(read("p.log"), "     7 items\n 50%\n \n");
  EXPECT_EQ(barlog_close(h), 0);
}

// Catalogue texts: a number without a text, and a printf-style text whose
// conversions do not fit the text arguments, give the built-in text.
TEST_F(Barlog, CatalogueMessagesFallBackToTheirBuiltInText) {
  setenv("TAVERLINDIR", dir_.c_str(), 1);
  ASSERT_EQ(symlink(SC_MSG_DIR, (dir_ + "/msg").c_str()), 0);
  // The reset comes after the variable and the link are in place, so that the lookups below start
  // from this directory.
  msgcat_reset_thread();
  int32_t h = open_log("m.log");
  // The trailing blank is deliberate: expansion strips only newlines from an argument, so it
  // survives before "=" in the first line, while at the end of the second message the trimming
  // removes it.
  const char *args[] = {"BAR_XFER_BUF_SIZE ", "61440"};
  barlog_write_msg(h, 1, 0, 43999, "%1= %2", args, 2);
  barlog_write_msg(h, 1, 0, 1502, "builtin %1", args, 1);      // its text wants "%s" and "%d"
  barlog_write_msg(h, 1, 0, 1783, "unused %1", args + 1, 1);  // its text takes one "%s"
  EXPECT_EQ(read("m.log"),
            " BAR_XFER_BUF_SIZE = 61440\n"
            " builtin BAR_XFER_BUF_SIZE\n"
            " Cannot open the server configuration file 61440.\n");
  EXPECT_EQ(barlog_close(h), 0);
  msgcat_reset_thread();
  unsetenv("TAVERLINDIR");
}

// Only the first "%" decides. "%%1" is printf style because a second "%" follows it, while "a%1%d"
// is numbered although a printf conversion comes later.
TEST_F(Barlog, StyleDetection) {
  struct {
    const char *format;
    int numbered;
  } cases[] = {{"%1", 1},  {"x %9 y", 1}, {"%12 z", 1}, {"%d", 0},  {"%5d", 0},   {"%0", 0},
               {"%%1", 0}, {"plain", 0},  {"%1d", 0},   {"%2s", 0}, {"a%1%d", 1}, {"", 0}};
  for (auto &c : cases) EXPECT_EQ(barlog_is_numbered(c.format), c.numbered) << c.format;
}

TEST_F(Barlog, ThresholdStampPrefixAndErrnoLine) {
  w32_use_virtual_time(1772600767000);  // 2026-03-04 05:06:07 UTC
  int32_t h = open_log("s.log", 133, "123  45", 1);
  // The threshold is the lowest level written: 132 is dropped and 133 passes.
  barlog_write(h, 132, 0, "below");
  barlog_write(h, 133, 0, "at %s", "threshold");
  // The error text for 2 is appended separately, so it carries no leading blank, stamp or prefix.
  // The next two calls lie just past the upper bound of 42 and below 1, and add no second line.
  barlog_write(h, 200, 2, "with errno");
  barlog_write(h, 200, 43, "no text for 43");
  barlog_write(h, 200, -4, "none for negatives");
  barlog_write(h, 200, 0, nullptr);
  EXPECT_EQ(read("s.log"),
            " 2026-03-04 05:06:07 123  45 at threshold\n"
            " 2026-03-04 05:06:07 123  45 with errno\n"
            "No such file or directory\n"
            " 2026-03-04 05:06:07 123  45 no text for 43\n"
            " 2026-03-04 05:06:07 123  45 none for negatives\n");
  barlog_write(-1, 500, 0, "dropped");
  // File handles are multiples of 4, so h + 4 has the form of a file handle but is not in the
  // registry; the lookup fails before anything is written.
  barlog_write(h + 4, 500, 0, "unregistered");
  EXPECT_EQ(barlog_close(h), 0);
  // The 19 characters and the NUL fill the 20 bytes exactly. The fraction needs 7 more, so the
  // result is 0 although the date stays in the buffer; the 40-byte buffer takes it and returns 19
  // + 7 = 26.
  char stamp[BARLOG_STAMP_SIZE];
  EXPECT_EQ(barlog_timestamp(stamp, sizeof stamp), 0);  // no room for the fraction
  EXPECT_STREQ(stamp, "2026-03-04 05:06:07");
  char wide[40];
  EXPECT_EQ(barlog_timestamp(wide, sizeof wide), 26);
  EXPECT_STREQ(wide, "2026-03-04 05:06:07.000000");
}

// Blank, prefix and blank take 602 bytes, so with 900 letters and a newline the line would be
// 1503. It is cut to 1022 and the newline put back, which keeps 420 of the letters and lets the
// next message start on its own line.
TEST_F(Barlog, LongLinesKeepTheirNewline) {
  int32_t h = open_log("l.log", 0, std::string(600, 'p').c_str(), 0);
  std::string body(900, 'm');
  barlog_write(h, 1, 0, "%s", body.c_str());
  barlog_write(h, 1, 0, "next");
  std::string got = read("l.log");
  size_t nl = got.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(nl + 1, (size_t)BARLOG_LINE_MAX);
  EXPECT_EQ(got.substr(nl + 1), " " + std::string(600, 'p') + " next\n");
  EXPECT_EQ(barlog_close(h), 0);
}

TEST_F(Barlog, StandardStreams) {
  int32_t out = -1, err = -1;
  ASSERT_EQ(barlog_open("stdout", 0, &out, "pfx", 0), 0);
  ASSERT_EQ(barlog_open("stderr", 0, &err, nullptr, 0), 0);
  // With no other log on these streams, each gets the first handle of its series.
  EXPECT_EQ(out, BARLOG_STDOUT);
  EXPECT_EQ(err, BARLOG_STDERR);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  barlog_write(out, 1, 0, "to %s", "out");
  barlog_write(err, 1, 0, "to err");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), " to err\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " pfx to out\n");
  EXPECT_EQ(barlog_close(out), 0);
  EXPECT_EQ(barlog_find(out), nullptr);
  EXPECT_NE(barlog_find(err), nullptr);
  EXPECT_EQ(barlog_close(err), 0);
  // Closing such a log drops only its record; closing the descriptors would silence the rest of
  // the process.
  EXPECT_EQ(fcntl(1, F_GETFD) >= 0 && fcntl(2, F_GETFD) >= 0, true);  // still open
}

// Two logs on one standard stream (the activity and the debug log both on
// standard error) stay two logs: each keeps its threshold and prefix, and
// closing one leaves the other registered.
TEST_F(Barlog, TwoLogsOnOneStandardStreamKeepTheirOwnThresholds) {
  for (const char *stream : {"stderr", "stdout"}) {
    bool to_err = strcmp(stream, "stderr") == 0;
    int32_t act = -1, debug = -1;
    ASSERT_EQ(barlog_open(stream, 256, &act, "act", 0), 0);
    ASSERT_EQ(barlog_open(stream, 133, &debug, "dbg", 0), 0);
    // The first log takes the base handle and the second the next free one, 4 higher: 2 and 6 on
    // standard error, 1 and 5 on standard output.
    EXPECT_EQ(act, to_err ? BARLOG_STDERR : BARLOG_STDOUT);
    EXPECT_NE(debug, act);
    EXPECT_GT(debug, 0);
    // Runs one write with the stream under test captured, so that each expectation sees the output
    // of that call alone.
    auto caught = [&](auto write) {
      if (to_err) {
        testing::internal::CaptureStderr();
        write();
        return testing::internal::GetCapturedStderr();
      }
      testing::internal::CaptureStdout();
      write();
      return testing::internal::GetCapturedStdout();
    };
    // Level 136 lies between the two thresholds, 133 and 256, so the same message must appear
    // through one handle and vanish through the other.
    EXPECT_EQ(caught([&] { barlog_write(debug, 136, 0, "detail"); }), " dbg detail\n") << stream;
    EXPECT_EQ(caught([&] { barlog_write(act, 136, 0, "detail"); }), "") << stream;
    EXPECT_EQ(caught([&] { barlog_write(act, 512, 0, "note"); }), " act note\n") << stream;
    EXPECT_EQ(barlog_close(debug), 0);
    EXPECT_EQ(barlog_find(debug), nullptr);
    ASSERT_NE(barlog_find(act), nullptr) << stream;
    EXPECT_STREQ(barlog_find(act)->prefix, "act");
    EXPECT_EQ(barlog_close(act), 0);
    EXPECT_EQ(barlog_find(act), nullptr);
  }
}

TEST_F(Barlog, FilesAreCreatedAppendedAndRefused) {
  // With the umask cleared, the mode found on the file is exactly the one the open asked for.
  mode_t old = umask(0);
  int32_t h = open_log("new.log");
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(path("new.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  barlog_write(h, 1, 0, "first");
  EXPECT_EQ(barlog_close(h), 0);
  h = open_log("new.log");  // kept, and appended to
  barlog_write(h, 1, 0, "second");
  EXPECT_EQ(barlog_close(h), 0);
  EXPECT_EQ(read("new.log"), " first\n second\n");
  // A backslash is an ordinary file name character to the host system, so this open reaches the
  // same file only through the path conversion.
  std::string backslashed = path("new.log");
  for (char &c : backslashed)
    if (c == '/') c = '\\';
  ASSERT_EQ(barlog_open(backslashed.c_str(), 0, &h, nullptr, 0), 0);  // the same file
  barlog_write(h, 1, 0, "third");
  EXPECT_EQ(barlog_close(h), 0);
  EXPECT_EQ(read("new.log"), " first\n second\n third\n");

  std::ofstream(path("target")) << "precious\n";
  ASSERT_EQ(symlink(path("target").c_str(), path("link").c_str()), 0);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  mkdir(path("dir").c_str(), 0700);
  // Code 3 is ERROR_PATH_NOT_FOUND and 5 is ERROR_ACCESS_DENIED. The FIFO has no reader, so its
  // non-blocking open fails at once instead of hanging the test. Starting the handle at 77 shows
  // that a failed open overwrites it with -1.
  struct {
    const char *name;
    int32_t code;
  } refused[] = {{"link", 3}, {"fifo", 5}, {"dir", 5}, {"missing/x.log", 3}};
  for (auto &c : refused) {
    int32_t hh = 77;
    EXPECT_EQ(barlog_open(path(c.name).c_str(), 0, &hh, nullptr, 0), c.code) << c.name;
    EXPECT_EQ(hh, -1);
  }
  EXPECT_EQ(read("target"), "precious\n");
  // A character device is a log that keeps nothing.
  int32_t dn = -1;
  ASSERT_EQ(barlog_open("/dev/null", 0, &dn, nullptr, 0), 0);
  barlog_write(dn, 1, 0, "gone");
  EXPECT_EQ(barlog_close(dn), 0);
  // Giving a file away needs root. The owner check accepts the caller and root, and user 4242 is
  // neither.
  if (geteuid() == 0) {  // a log owned by another user
    std::ofstream(path("foreign.log")) << "x\n";
    ASSERT_EQ(chown(path("foreign.log").c_str(), 4242, 4242), 0);
    int32_t hh = 0;
    EXPECT_EQ(barlog_open(path("foreign.log").c_str(), 0, &hh, nullptr, 0), 5);
    EXPECT_EQ(hh, -1);
  }
}

TEST_F(Barlog, RegistryLivesWhileALogIsOpen) {
  int32_t a = open_log("a.log"), b = open_log("b.log", 7, "B", 0);
  ASSERT_NE(barlog_find(b), nullptr);
  EXPECT_STREQ(barlog_find(b)->prefix, "B");
  EXPECT_EQ(barlog_find(b)->threshold, 7);
  // The list is destroyed only when its last record goes, so closing one log must leave the other
  // reachable.
  EXPECT_EQ(barlog_close(a), 0);
  EXPECT_EQ(barlog_find(a), nullptr);
  EXPECT_NE(barlog_find(b), nullptr);
  EXPECT_EQ(barlog_close(b), 0);
  EXPECT_EQ(barlog_find(b), nullptr);
  EXPECT_EQ(barlog_close(-1), 0);
  a = open_log("a.log");  // a new registry after the last close
  EXPECT_NE(barlog_find(a), nullptr);
  // A close that fails still unregisters, with the Win32 error.
  w32_fault_arm("CloseHandle", 1, ERROR_INVALID_HANDLE);
  // The record is removed before CloseHandle is called, so the failure is reported but the handle
  // cannot be found again.
  EXPECT_EQ(barlog_close(a), ERROR_INVALID_HANDLE);
  EXPECT_EQ(barlog_find(a), nullptr);
  w32_fault_clear();
}

TEST_F(Barlog, LockNotObtainedWritesAfterTheBound) {
  w32_use_virtual_time(0);
  w32_sleep_log_reset();
  int32_t h = open_log("k.log");
  // A lock violation is the one error that is retried; another error would end the loop at the
  // first attempt and no sleep would be counted.
  w32_fault_arm("LockFile", -1, ERROR_LOCK_VIOLATION);
  testing::internal::CaptureStderr();
  barlog_write(h, 1, 0, "anyway");
  std::string err = testing::internal::GetCapturedStderr();
  w32_fault_clear();
  EXPECT_EQ(read("k.log"), " anyway\n");
  EXPECT_NE(err.find("without"), std::string::npos);
  w32_sleep_log s = w32_sleep_log_get();
  // A sleep follows each failed attempt, the last included, so the calls equal the 300 tries and
  // add up to 3000 ms of virtual time.
  EXPECT_EQ(s.calls, BARLOG_LOCK_TRIES);
  EXPECT_EQ(s.total_ms, (int64_t)BARLOG_LOCK_TRIES * BARLOG_LOCK_SLEEP_MS);
  EXPECT_EQ(barlog_close(h), 0);
}

// Two processes append to one log at once: every line arrives whole, none
// is lost, and each writer's lines keep their order. The writers wait for
// the lock with the real Sleep: the contention between two processes is
// what is tested. No line may be written without the lock.
TEST_F(Barlog, TwoProcessesAppendWithoutTornOrLostLines) {
  const int kLines = 300;
  std::string file = path("shared.log");
  pid_t kids[2];
  // The capture has to start before the forks, so that the children inherit the redirected
  // descriptor and a note about a missed lock shows up here.
  testing::internal::CaptureStderr();  // the children's too
  for (int k = 0; k < 2; k++) {
    kids[k] = fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      int32_t h = -1;
      // Each child opens the file after the fork and so has a file position of its own; moving to
      // the end under the lock is what stops one from overwriting the other.
      if (barlog_open(file.c_str(), 0, &h, k ? "writer-B" : "writer-A", 0) != 0) _exit(2);
      // The padding is 40 characters for one writer and 70 for the other, so mixed or cut lines
      // cannot pass for whole ones.
      std::string pad(40 + 30 * k, k ? 'b' : 'a');
      for (int i = 0; i < kLines; i++) barlog_write(h, 1, 0, "%05d %s", i, pad.c_str());
      // _exit ends the child without returning into the test runner or flushing stdio buffers
      // copied from the parent.
      barlog_close(h);
      _exit(0);
    }
  }
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::ifstream in(file);
  std::string line;
  int next[2] = {0, 0};
  while (std::getline(in, line)) {
    // A line that does not start with writer B's prefix is held against writer A's next expected
    // line, so a torn one fails the comparison. A line lost in the middle shows as a wrong number,
    // and one lost at the end only in the final counts.
    int k = line.rfind(" writer-B ", 0) == 0 ? 1 : 0;
    char want[200];
    snprintf(want, sizeof want, " writer-%c %05d %s", k ? 'B' : 'A', next[k],
             std::string(40 + 30 * k, k ? 'b' : 'a').c_str());
    ASSERT_EQ(line, want);
    next[k]++;
  }
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
}

}  // namespace
