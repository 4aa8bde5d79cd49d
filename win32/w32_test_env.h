// Test helpers for code over the Win32 stand-in: temporary directories, a
// fresh state root per test (and a fixture over one), registry texts, and
// running a case in a forked child, for state that is process-wide.
// Header-only; include it from *_test.cc files only.
#pragma once
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "win32/w32_core.h"
#include "win32/w32_registry.h"

// Every directory the helpers below make lies in one folder per test
// program, made when the program starts and removed with all it holds when
// the program ends, so that roots made by cases that never clean up (forked
// children, fixtures that leave a root for the next case) do not pile up.
// Children share it and never remove it: only the process that made it does.
class w32_test_base_dir {
 public:
  static const std::string &path() {
    static w32_test_base_dir base;
    return base.path_;
  }

 private:
  w32_test_base_dir() : owner_(getpid()) {
    std::string tmpl = "/tmp/w32tests.XXXXXX";
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~w32_test_base_dir() {
    if (path_.empty() || getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  pid_t owner_;
  std::string path_;
};
// Made before main, in the test program itself rather than in a child.
inline const std::string &w32_test_base_dir_made = w32_test_base_dir::path();

// A new empty directory <base>/<prefix>XXXXXX; empty when none could be made.
inline std::string w32_test_make_dir(const char *prefix) {
  const std::string &base = w32_test_base_dir::path();
  if (base.empty()) return std::string();
  std::string tmpl = base + "/" + prefix + "XXXXXX";
  if (!mkdtemp(tmpl.data())) return std::string();
  return tmpl;
}

// Removes a directory tree; the case fails when that did not work.
inline void w32_test_remove_tree(const std::string &path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) ADD_FAILURE() << "cleanup of " << path << " failed: " << ec.message();
}

// Points TAVL_W32_ROOT at a new empty directory and returns it. The computer
// name is fixed to `computer` so that tests do not depend on the machine.
inline std::string w32_test_fresh_root(const char *computer = "TESTBOX") {
  std::string root = w32_test_make_dir("w32test");
  if (root.empty()) return root;
  setenv("TAVL_W32_ROOT", root.c_str(), 1);
  setenv("TAVL_W32_COMPUTERNAME", computer, 1);
  w32_root_reset();
  w32_fault_clear();
  return root;
}

// A fixture whose cases run over a fresh state root, root_, removed after the
// case with any armed fault cleared.
class w32_root_test : public ::testing::Test {
 protected:
  void SetUp() override { root_ = w32_test_fresh_root(); }
  void TearDown() override {
    w32_fault_clear();
    w32_test_remove_tree(root_);
  }
  std::string root_;
};

// A fixture whose cases run in a fresh directory, dir, that is also the
// parent of the state root dir/root; both removed after the case.
class w32_dir_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = w32_test_make_dir("w32dir");
    ASSERT_FALSE(dir.empty());
    setenv("TAVL_W32_ROOT", (dir + "/root").c_str(), 1);
    w32_root_reset();
    w32_fault_clear();
  }
  void TearDown() override {
    w32_fault_clear();
    w32_test_remove_tree(dir);
  }
  std::string dir;
};

// Creates (or opens) a key with all access; the case fails when it cannot.
inline HKEY w32_test_create_key(HKEY root, const char *path, DWORD opts = 0, DWORD *disp = nullptr) {
  HKEY k = nullptr;
  DWORD d = 0;
  LONG rc = RegCreateKeyExA(root, path, 0, nullptr, opts, KEY_ALL_ACCESS, nullptr, &k, &d);
  EXPECT_EQ(rc, ERROR_SUCCESS) << path;
  if (disp) *disp = d;
  return k;
}

// Stores a REG_SZ value with its terminator; the case stops when it cannot.
inline void w32_test_set_sz(HKEY k, const char *name, const char *text) {
  ASSERT_EQ(RegSetValueExA(k, name, 0, REG_SZ, (const BYTE *)text, DWORD(strlen(text) + 1)),
            ERROR_SUCCESS);
}

// A string value read into a buffer of `room` bytes, or "<code>" when the
// query failed with that code.
inline std::string w32_test_get_sz(HKEY k, const char *name, DWORD room = 512) {
  std::string buf(room, '\0');
  DWORD n = room;
  LONG rc = RegQueryValueExA(k, name, nullptr, nullptr, (BYTE *)buf.data(), &n);
  return rc == ERROR_SUCCESS ? std::string(buf.c_str()) : std::string("<") + std::to_string(rc) + ">";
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

// Everything f printed on standard output (the C stream and descriptor 1),
// caught in a temporary file that is removed afterwards.
template <typename F>
std::string w32_test_captured_stdout(F f) {
  fflush(stdout);
  char tmpl[] = "/tmp/w32_outXXXXXX";
  int fd = mkstemp(tmpl);
  int saved = dup(1);
  dup2(fd, 1);
  f();
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string out;
  lseek(fd, 0, SEEK_SET);
  char buf[512];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
  close(fd);
  unlink(tmpl);
  return out;
}

// Starts `procs` forked children at once: each waits until all are made,
// then runs child(i) and reports the one character it returns. The
// characters come back in the order the children reported them.
template <typename F>
std::string w32_test_race(int procs, F child) {
  std::string results;
  int go[2], res[2];
  if (pipe(go) != 0) {
    ADD_FAILURE() << "pipe failed";
    return results;
  }
  if (pipe(res) != 0) {
    close(go[0]);
    close(go[1]);
    ADD_FAILURE() << "pipe failed";
    return results;
  }
  std::vector<pid_t> pids;
  for (int i = 0; i < procs; i++) {
    pid_t pid = fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork failed";
      break;
    }
    if (pid == 0) {
      char b;
      close(go[1]);
      if (read(go[0], &b, 1) != 0) _exit(3);  // wait until the parent closes the pipe
      char r = child(i);
      if (write(res[1], &r, 1) != 1) _exit(4);
      _exit(0);
    }
    pids.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  close(res[1]);
  char r;
  while (read(res[0], &r, 1) == 1) results += r;
  close(res[0]);
  for (pid_t p : pids) waitpid(p, nullptr, 0);
  return results;
}
