// Tests of the system error texts: every code the stand-in reports has a
// one-line text, and FormatMessageA's buffer and failure rules.
#include "win32/w32_errtext.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "win32/w32_core.h"
#include "win32/w32_services.h"

namespace {

const DWORD kFlags =
    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;

// The allocated text of a code, or "<error>" when FormatMessageA failed.
std::string text_of(DWORD code, DWORD lang = 0) {
  char *p = nullptr;
  DWORD n = FormatMessageA(kFlags, nullptr, code, lang, (LPSTR)&p, 0, nullptr);
  if (n == 0) return "<" + std::to_string(GetLastError()) + ">";
  std::string s(p);
  EXPECT_EQ(n, s.size());
  EXPECT_EQ(LocalFree(p), nullptr);
  return s;
}

}  // namespace

TEST(FormatMessage, EveryReportedCodeHasOneLineOfText) {
  const DWORD codes[] = {0,    2,    3,    5,    6,    8,    87,    122,   123,  183,
                         234,  259,  317,  1009, 1010, 1056, 1058,  1060,  1065, 1072,
                         1073, 1077, 1326, 1332, 1722, 1814, 10014, 11001, 15100};
  for (DWORD c : codes) {
    std::string t = text_of(c);
    EXPECT_FALSE(t.empty() || t[0] == '<') << c << ": " << t;
    EXPECT_EQ(t.find_first_of("\r\n"), std::string::npos) << c;
  }
  EXPECT_EQ(text_of(ERROR_SERVICE_EXISTS), "A service of that name is installed already.");
  EXPECT_EQ(text_of(ERROR_SERVICE_EXISTS, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT)),
            text_of(ERROR_SERVICE_EXISTS));
}

TEST(FormatMessage, FailuresSetTheLastError) {
  EXPECT_EQ(text_of(1078), "<317>");  // no text: the caller's nested report runs
  EXPECT_EQ(text_of(5, MAKELANGID(0x07, SUBLANG_DEFAULT)), "<15100>");

  char buf[64];
  const char *src = "text %1";
  struct {
    DWORD flags;
    LPCVOID source;
    LPSTR buffer;
    DWORD size;
    DWORD error;
  } cases[] = {
      {FORMAT_MESSAGE_FROM_STRING, src, buf, sizeof buf, ERROR_INVALID_PARAMETER},
      {FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE, nullptr, buf, sizeof buf,
       ERROR_INVALID_PARAMETER},
      {FORMAT_MESSAGE_FROM_SYSTEM, nullptr, nullptr, sizeof buf, ERROR_INVALID_PARAMETER},
      {FORMAT_MESSAGE_FROM_SYSTEM, nullptr, buf, 5, ERROR_INSUFFICIENT_BUFFER},
  };
  for (const auto &c : cases) {
    SetLastError(0);
    EXPECT_EQ(FormatMessageA(c.flags, c.source, 5, 0, c.buffer, c.size, nullptr), 0u);
    EXPECT_EQ(GetLastError(), c.error) << c.flags;
  }

  w32_fault_arm("FormatMessageA", 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(text_of(5), "<8>");
  w32_fault_clear();
}

TEST(FormatMessage, CallerBufferTakesTheTextAndItsNul) {
  const std::string t = text_of(ERROR_ACCESS_DENIED);
  std::string buf(t.size() + 1, 'x');
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, buf.data(), DWORD(buf.size()),
                           nullptr),
            t.size());
  EXPECT_EQ(std::string(buf.c_str()), t);
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, buf.data(), DWORD(t.size()),
                           nullptr),
            0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));

  // An allocated text is at least as large as asked.
  char *p = nullptr;
  ASSERT_EQ(FormatMessageA(kFlags, nullptr, 5, 0, (LPSTR)&p, 4096, nullptr), t.size());
  memset(p, 'y', 4096);  // all of it is the caller's (the sanitizer checks the size)
  LocalFree(p);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
}
