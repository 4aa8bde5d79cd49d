/*
 * Checks exit codes, process and thread ids and the computer name against the real process and the
 * environment. Forked children show what ExitProcess and a fork do to the status and to the cached
 * thread id. The computer name cases steer the lookup through environment variables and a
 * temporary root, and unset them afterwards because all cases share one process environment.
 */
#include "win32/w32_process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "win32/w32_core.h"

TEST(W32Process, ExitStatusKeepsFailuresVisible) {
  struct {
    UINT code;
    int status;
  } rows[] = {{0, 0}, {1, 1}, {99, 99}, {255, 255}, {256, 255}, {0x10000, 255}, {257, 1}, {(UINT)-1, 255}};
  // A non-zero code whose low byte is 0, such as 256 or 0x10000, must give 255, while 257 keeps
  // its low byte 1.
  for (auto &r : rows) EXPECT_EQ(w32_exit_status(r.code), r.status) << r.code;
  // And ExitProcess really ends the process with it.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // 512 has a zero low byte, so a plain exit(512) would reach the parent as 0, a success.
  if (pid == 0) ExitProcess(512);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 255);
}

TEST(W32Process, ProcessAndThreadIds) {
  EXPECT_EQ(GetCurrentProcessId(), (DWORD)getpid());
  // Also fills this thread's cache before the fork, so the child starts with a stale id that has
  // to be cleared.
  DWORD main_id = GetCurrentThreadId();
  DWORD other = 0;
  std::thread t([&] { other = GetCurrentThreadId(); });
  t.join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, main_id);
  EXPECT_EQ(GetCurrentThreadId(), main_id);
  // A forked child's thread is its own, not the parent's thread it copies.
  pid_t child = fork();
  // The only thread of a forked child has the process id as its thread id on Linux, which gives an
  // independent value to compare with.
  if (child == 0) _exit(GetCurrentThreadId() == (DWORD)getpid() && GetCurrentThreadId() != main_id ? 0 : 1);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

namespace {

std::string name_now() {
  char buf[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = sizeof buf;
  // Returns a text no computer name can equal, since names come back in upper case, so a failure
  // shows in the caller's comparison.
  if (!GetComputerNameA(buf, &size)) return "<failed>";
  EXPECT_EQ(size, strlen(buf));
  return buf;
}

}  // namespace

// Goes from the weakest source to the strongest and leaves the weaker ones set, so each step also
// proves which source wins.
TEST(W32Process, ComputerNameSources) {
  char tmpl[] = "/tmp/w32procXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  setenv("TAVL_W32_ROOT", tmpl, 1);
  w32_root_reset();
  unsetenv("TAVL_W32_COMPUTERNAME");

  setenv("TAVL_W32_HOSTNAME", "build-host7.example.org", 1);
  EXPECT_EQ(name_now(), "BUILD-HOST7");
  setenv("TAVL_W32_HOSTNAME", "averyveryverylonghostname.example", 1);
  EXPECT_EQ(name_now(), "AVERYVERYVERYLO");  // 15 characters

  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the name is read.
  std::ofstream(std::string(tmpl) + "/computername") << "filebox\n";
  EXPECT_EQ(name_now(), "FILEBOX");

  setenv("TAVL_W32_COMPUTERNAME", "envbox", 1);
  EXPECT_EQ(name_now(), "ENVBOX");

  unsetenv("TAVL_W32_COMPUTERNAME");
  unsetenv("TAVL_W32_HOSTNAME");
  std::filesystem::remove_all(tmpl);
  w32_root_reset();
  unsetenv("TAVL_W32_ROOT");
  // The real host name: upper case, no dot, at most 15 characters.
  std::string real = name_now();
  EXPECT_FALSE(real.empty());
  EXPECT_LE(real.size(), 15u);
  EXPECT_EQ(real.find('.'), std::string::npos);
  for (char c : real) EXPECT_EQ(c, toupper((unsigned char)c));
}

TEST(W32Process, ComputerNameBufferTooSmall) {
  setenv("TAVL_W32_COMPUTERNAME", "SIXCHR", 1);
  char buf[16] = "untouched";
  // "SIXCHR" needs 7 with its NUL. At 6 the call must report 7 and leave the buffer alone.
  DWORD size = 6;  // no room for the NUL
  EXPECT_FALSE(GetComputerNameA(buf, &size));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, 7u);
  EXPECT_STREQ(buf, "untouched");
  size = 7;
  EXPECT_TRUE(GetComputerNameA(buf, &size));
  EXPECT_EQ(size, 6u);
  EXPECT_STREQ(buf, "SIXCHR");
  WCHAR wbuf[16];
  // The size counts characters, not bytes, in the W form as well.
  size = 16;
  EXPECT_TRUE(GetComputerNameW(wbuf, &size));
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(wbuf[0], (WCHAR)'S');
  EXPECT_EQ(wbuf[6], 0);
  unsetenv("TAVL_W32_COMPUTERNAME");
}
