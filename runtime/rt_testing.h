// Helpers for the runtime's tests: scenarios that change process-wide state
// run in a forked child, with temporary directories for TAVERLINDIR and HOME.
#pragma once
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// Runs body in a forked child; the test fails when any check in it failed.
// The body runs inside a lambda that is a call argument, so that it may hold
// commas; a failed ASSERT ends the body and the child reports the failure.
template <class F>
void rt_child_body(F body) {
  body();
  fflush(nullptr);
  _exit(::testing::Test::HasFailure() ? 1 : 0);
}
#define RT_IN_CHILD(...) \
  EXPECT_EXIT(rt_child_body([&] { __VA_ARGS__; }), ::testing::ExitedWithCode(0), "")

// A fresh directory removed at scope end.
struct rt_temp_dir {
  std::string path;
  rt_temp_dir() {
    char tmpl[] = "/tmp/rt_test_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~rt_temp_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string &rel) const { return path + "/" + rel; }
  // Writes bytes exactly as given, creating parent folders.
  void write(const std::string &rel, const std::string &bytes) const {
    std::filesystem::create_directories(std::filesystem::path(file(rel)).parent_path());
    FILE *f = fopen(file(rel).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
};
