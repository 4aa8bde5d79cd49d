// Test helper: a glibc locale compiled by localedef into a temporary folder
// and opened through LOCPATH, for tests that set this library's results
// beside the C library's in the same locale.
#pragma once

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "locale/qz_frame.h"

// Compiles source.charmap into a new folder made from tmpl (mkdtemp form),
// stored in *dir, and opens it into *gl. When localedef did not produce
// the category file (no such source or charmap on this machine), *why says
// so and the caller skips. Other failures are fatal here: the caller checks
// HasFatalFailure().
inline void qz_test_glibc_locale_make(const char *tmpl, const char *source, const char *charmap,
                                      const char *category, std::string *dir, locale_t *gl,
                                      std::string *why) {
  std::string made = tmpl;
  ASSERT_NE(mkdtemp(made.data()), nullptr);
  *dir = made;
  const std::string name = std::string(source) + "." + charmap;
  const std::string cmd = std::string("localedef -c -i ") + source + " -f " + charmap + " " +
                          *dir + "/" + name + " >/dev/null 2>&1";
  const int rc = system(cmd.c_str());
  struct stat st;
  if (stat((*dir + "/" + name + "/" + category).c_str(), &st) != 0) {
    *why = "localedef could not compile " + name + " (status " + std::to_string(rc) + ")";
    return;
  }
  setenv("LOCPATH", dir->c_str(), 1);
  *gl = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
  ASSERT_NE(*gl, static_cast<locale_t>(0)) << name;
}

// Frees *gl when open, drops LOCPATH and removes *dir when one was made.
inline void qz_test_glibc_locale_drop(std::string *dir, locale_t *gl) {
  if (*gl != static_cast<locale_t>(0)) freelocale(*gl);
  *gl = static_cast<locale_t>(0);
  unsetenv("LOCPATH");
  if (!dir->empty()) {
    EXPECT_EQ(system(("rm -rf '" + *dir + "'").c_str()), 0);
  }
}

// The library's broken-down time with the fields of a C library one.
inline qz_tm qz_test_tm_from(const struct tm &t) {
  qz_tm q{};
  q.tm_sec = t.tm_sec;
  q.tm_min = t.tm_min;
  q.tm_hour = t.tm_hour;
  q.tm_mday = t.tm_mday;
  q.tm_mon = t.tm_mon;
  q.tm_year = t.tm_year;
  q.tm_wday = t.tm_wday;
  q.tm_yday = t.tm_yday;
  return q;
}
