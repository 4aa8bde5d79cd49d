// Test helpers for code over the Win32 stand-in: a fresh state root per test
// and running a case in a forked child, for state that is process-wide.
// Header-only; include it from *_test.cc files only.
#pragma once
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "win32/w32_core.h"

// Points TAVL_W32_ROOT at a new empty directory and returns it. The computer
// name is fixed to `computer` so that tests do not depend on the machine.
inline std::string w32_test_fresh_root(const char *computer = "TESTBOX") {
  char tmpl[] = "/tmp/w32testXXXXXX";
  if (!mkdtemp(tmpl)) return std::string();
  setenv("TAVL_W32_ROOT", tmpl, 1);
  setenv("TAVL_W32_COMPUTERNAME", computer, 1);
  w32_root_reset();
  w32_fault_clear();
  return tmpl;
}

// Runs f in a forked child; the case fails when any expectation in the child
// failed or the child died.
template <typename F>
void w32_test_in_child(F f) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    f();
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the child case failed (status " << st << ")";
}
