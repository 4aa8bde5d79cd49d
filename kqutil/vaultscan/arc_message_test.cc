// The message printer: prefixes and classes, the screen echo, the error
// limit, the fatal and success exits with the results file, and the debug
// hold with its two releases.
#include "kqutil/vaultscan/arc_message.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "kqutil/vaultscan/arc_test_util.h"

namespace {

class MessagePrinter : public arc_state_test {};

TEST_F(MessagePrinter, PrefixesByClass) {
  arc_config.debug = 2;
  struct class_case {
    uint32_t flags;
    const char *text;
    int32_t result;
    const char *line;  // null: nothing written
  } cases[] = {
      {MSG_ERROR, "e %d", 0, "ERROR: e 7\n"},
      {MSG_WARNING, "w %d", 0, "WARNING: w 7\n"},
      {MSG_STATUS, "s %d", 0, "STATUS: s 7\n"},
      {MSG_VSTATUS, "v %d", 0, "STATUS: v 7\n"},
      {MSG_CRITICAL, "c %d", 0, "CRITICAL ERROR: c 7\n"},
      {MSG_CRITICAL | MSG_ERROR, "ce %d", 0, "CRITICAL ERROR: ce 7\n"},
      {MSG_DBG1, "d1 %d", 0, "DEBUG: d1 7\n"},
      {MSG_DBG2, "d2 %d", 0, "DEBUG: d2 7\n"},
      {MSG_DBG4, "d4 %d", 1, nullptr},
      {MSG_DBG8 | MSG_STATUS, "d8 %d", 1, nullptr},
      {0, "plain %d", 0, "plain 7\n"},
  };
  std::string want;
  for (const class_case &c : cases) {
    EXPECT_EQ(arc_message(c.flags, c.text, 7), c.result) << c.text;
    if (c.line) want += c.line;
  }
  EXPECT_EQ(arc_message(MSG_TIME, "t"), 0);
  std::string l = log();
  ASSERT_GT(l.size(), 60u);
  EXPECT_EQ(l.substr(17, 43), "\n-----------------------------------------\n");
  std::string rest = l.substr(60);
  EXPECT_EQ(rest.substr(0, want.size()), want);
  std::string time_line = rest.substr(want.size());
  ASSERT_EQ(time_line.size(), 28u) << time_line;
  EXPECT_EQ(time_line.substr(0, 7), "TIME: [");
  EXPECT_EQ(time_line.substr(24), "] t\n");
  EXPECT_EQ(arc_error_count(), 1);  // a critical error is not counted
  EXPECT_EQ(arc_message_count(), 12);  // debug messages above the level count too
}

TEST_F(MessagePrinter, ScreenEchoOfStatusAndCritical) {
  arc_mode = ARC_SCREEN;
  testing::internal::CaptureStdout();
  arc_message(MSG_STATUS, "Scan PASSED");
  arc_message(MSG_CRITICAL, "Retrying read");
  arc_message(MSG_ERROR, "not echoed");
  arc_message(MSG_VSTATUS, "log only");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Scan PASSED\nCRITICAL ERROR: Retrying read\n");
  arc_mode = 0;
  testing::internal::CaptureStdout();
  arc_message(MSG_STATUS, "quiet");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(MessagePrinter, EmptyLogPathUsesStandardError) {
  arc_config.msgpath[0] = 0;
  testing::internal::CaptureStderr();
  arc_message(MSG_WARNING, "to stderr");
  arc_message(MSG_WARNING, "again");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("-----\nWARNING: to stderr\nWARNING: again\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("-----", err.find("to stderr")), std::string::npos);  // one header
}

TEST_F(MessagePrinter, ErrorLimit) {
  arc_config.max_errors = 10;
  for (int i = 1; i <= 12; i++) arc_message(MSG_ERROR, "error %d", i);
  std::string l = log();
  EXPECT_NE(l.find("ERROR: error 9\n"), std::string::npos);
  EXPECT_EQ(l.find("error 10"), std::string::npos);
  EXPECT_EQ(l.find("error 11"), std::string::npos);
  EXPECT_NE(l.find("ERROR: error 9\nERROR: Exceeded the maximum number or errors (10)\n\tError printing is "
                   "suspended.\n"),
            std::string::npos);
  EXPECT_EQ(arc_error_count(), 12);
  // Warnings still go through.
  arc_message(MSG_WARNING, "still here");
  EXPECT_NE(log().find("WARNING: still here\n"), std::string::npos);
}

using MessagePrinterDeathTest = MessagePrinter;

TEST_F(MessagePrinterDeathTest, FatalAndSuccessEndTheProcess) {
  arc_mode = ARC_SCREEN;
  EXPECT_EXIT(arc_message(MSG_STATUS | MSG_FATAL, "Scan FAILED"), testing::ExitedWithCode(1), "");
  EXPECT_NE(log().find("STATUS: Scan FAILED\n"), std::string::npos);
  EXPECT_EXIT(arc_message(MSG_FATAL, "Archive Validation Failed."), testing::ExitedWithCode(1), "");
  EXPECT_NE(log().find("\nArchive Validation Failed.\n"), std::string::npos);
  EXPECT_EXIT(arc_message(MSG_SUCCESS, "Archive Validation Passed"), testing::ExitedWithCode(0), "");

  // In pipe mode the verdict goes to the results file; a long fatal text is
  // cut to 195 characters there.
  arc_mode = ARC_PIPE;
  snprintf(arc_config.pipe_name, sizeof arc_config.pipe_name, "\\\\.\\pipe\\arc9");
  setenv("DBTEMP", (dir_ + "/tmp").c_str(), 1);
  std::string long_text(300, 'z');
  EXPECT_EXIT(arc_message(MSG_ERROR | MSG_FATAL, "%s", long_text.c_str()), testing::ExitedWithCode(1), "");
  EXPECT_EQ(arc_test_read(dir_ + "/tmp/arc9.log"), "F" + std::string(195, 'z') + "\n" + log_ + "\n");
  EXPECT_EXIT(arc_message(MSG_SUCCESS, "Archive Validation Passed"), testing::ExitedWithCode(0), "");
  EXPECT_EQ(arc_test_read(dir_ + "/tmp/arc9.log").size(), 81u);
  // A results file that cannot be made is reported; the status stays.
  setenv("DBTEMP", (dir_ + "/no such dir").c_str(), 1);
  EXPECT_EXIT(arc_message(MSG_FATAL, "end"), testing::ExitedWithCode(1), "");
  EXPECT_NE(log().find("ERROR: Unable to open results file(" + dir_ + "/no such dir/arc9.log) error 2\n"),
            std::string::npos);
  unsetenv("DBTEMP");
}

// The hold's sleeps are the stand-in's: the hook releases the hold from
// "outside" after a few seconds of virtual time.
std::string release_path;
int release_after;
bool release_by_signal;
void releasing_sleep(DWORD) {
  if (--release_after > 0) return;
  if (release_by_signal)
    raise(SIGUSR1);
  else
    arc_test_write(release_path, "");
}

TEST_F(MessagePrinter, DebugHoldReleases) {
  setenv("TAVL_VS_DEBUG", "36", 1);  // MSG_STATUS | MSG_DBG2
  arc_config.debug = 1;
  release_path = work_ + "/vs_release";
  w32_set_sleep(releasing_sleep);
  for (bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal);
    release_after = 3;
    release_by_signal = by_signal;
    testing::internal::CaptureStderr();
    arc_message(MSG_STATUS, "hold here");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(release_after, 0);
    EXPECT_NE(err.find("holding after a message of class 0x4: send SIGUSR1 or create " + release_path), std::string::npos)
        << err;
    EXPECT_NE(err.find(by_signal ? "released by SIGUSR1\n" : "released by " + release_path + "\n"), std::string::npos)
        << err;
    EXPECT_FALSE(arc_test_exists(release_path));
  }
  // A debug-2 message at level 1 is not written and does not hold; a class
  // outside the mask does not hold.
  release_after = 1000;
  arc_message(MSG_DBG2, "below the level");
  arc_message(MSG_WARNING, "not in the mask");
  EXPECT_EQ(release_after, 1000);
  // The default SIGUSR1 action is back after the hold.
  struct sigaction now;
  sigaction(SIGUSR1, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST_F(MessagePrinter, DebugHoldMaskReading) {
  w32_set_sleep(releasing_sleep);
  release_path = work_ + "/vs_release";
  release_by_signal = false;
  // Unset: off for the rest of the run, even when set later.
  release_after = 1000;
  arc_message(MSG_STATUS, "no mask");
  setenv("TAVL_VS_DEBUG", "4", 1);
  arc_message(MSG_STATUS, "still off");
  EXPECT_EQ(release_after, 1000);
  // 0 counts as not yet read: a later value is taken.
  arc_message_reset();
  setenv("TAVL_VS_DEBUG", "0", 1);
  arc_message(MSG_STATUS, "zero");
  setenv("TAVL_VS_DEBUG", "4", 1);
  release_after = 2;
  testing::internal::CaptureStderr();
  arc_message(MSG_STATUS, "now holds");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(release_after, 0);
  unsetenv("TAVL_VS_DEBUG");
}

}  // namespace
