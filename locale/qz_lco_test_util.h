// Helpers of the locale object tests: the fixture files, edited variants of
// them in a temporary directory, loading a file into a new locale object,
// and a malloc hook that fails on a chosen allocation.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "locale/qz_frame.h"
#include "locale/qz_lcofile.h"
#include "locale/qz_locale.h"

namespace lco_test {

inline std::string fixture_path(const std::string &name) {
  const char *src = getenv("TAVL_SOURCE_DIR");
  return std::string(src ? src : ".") + "/locale/testdata/lco/" + name;
}

inline std::string fixture_text(const std::string &name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the first occurrence of from (which must be there) by to.
inline std::string edit(std::string text, const std::string &from, const std::string &to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "fixture lacks: " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

inline std::string write_temp(const std::string &text) {
  char name[] = "/tmp/lco_test_XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  if (fd >= 0) {
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
  return name;
}

// Fails the allocation after `allow` more successful ones; -1 never fails.
inline long g_alloc_allow = -1;
inline void *failing_malloc(size_t n) {
  if (g_alloc_allow == 0) return nullptr;
  if (g_alloc_allow > 0) --g_alloc_allow;
  return malloc(n);
}
struct FailingMalloc {
  explicit FailingMalloc(long allow) {
    g_alloc_allow = allow;
    qz_setextfunc(nullptr, QZ_EXT_MALLOC, reinterpret_cast<qz_ext_func>(failing_malloc));
  }
  ~FailingMalloc() {
    qz_setextfunc(nullptr, QZ_EXT_MALLOC, nullptr);
    g_alloc_allow = -1;
  }
};

struct Loaded {
  qz_locale *loc = nullptr;
  int32_t read = -1;    // qz_lco_read_all
  int32_t finish = -1;  // qz_lc_finish, run only after a successful read
  ~Loaded() {
    if (loc != nullptr && loc != &qz_locale_sentinel_3) qz_lc_destroy(loc);
  }
};

// Loads a file the way locale creation does: new empty object, whole file,
// then finish.
inline void load_path(const std::string &path, Loaded *out) {
  ASSERT_EQ(qz_create_null_locale_4(&out->loc), 0);
  FILE *fp = fopen(path.c_str(), "r");
  ASSERT_NE(fp, nullptr) << path;
  out->read = qz_lco_read_all(fp, out->loc);
  if (out->read == 0) out->finish = qz_lc_finish(out->loc);
}

inline void load_text(const std::string &text, Loaded *out) {
  std::string p = write_temp(text);
  load_path(p, out);
  unlink(p.c_str());
}

// Keeps the tests away from any installed registry or data files.
inline void isolate_environment() {
  setenv("QZ_PATH", "/nonexistent-lco-test-dir", 1);
  unsetenv("QZSLOG");
  unsetenv("QZSDEBUG");
}

}  // namespace lco_test
