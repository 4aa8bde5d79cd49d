// Tests of the system error texts: every code the stand-in reports has a
// one-line text, and FormatMessageA's buffer and failure rules.
#include "win32/w32_errtext.h"

#include <gtest/gtest.h>
#include <string.h>

#include <dirent.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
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

// Every error code the stand-in's headers name (the codes its calls set,
// directly or through their errno maps) has a text: the walk reads the
// headers themselves, so that a code added later without a text fails here.
TEST(FormatMessage, EveryCodeTheStandInNamesHasAText) {
  const char *root = getenv("TAVL_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  const std::string dir = std::string(root) + "/win32";
  DIR *d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  // Sizes and the base of the Winsock numbers share the prefixes.
  const std::set<std::string> not_codes = {"WSABASEERR", "WSADESCRIPTION_LEN", "WSASYS_STATUS_LEN"};
  const std::regex define(R"(^#define ((ERROR|WSA|NERR)_?[A-Za-z0-9_]*) +([0-9]+)L?\b)");
  std::map<std::string, DWORD> codes;
  while (dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() < 3 || name.compare(name.size() - 2, 2, ".h") != 0) continue;
    std::ifstream in(dir + "/" + name);
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_search(line, m, define) && not_codes.count(m[1]) == 0)
        codes[m[1]] = DWORD(std::stoul(m[3]));
    }
  }
  closedir(d);
  // The walk found the codes the stand-in sets from its own calls.
  for (const char *named : {"ERROR_BAD_EXE_FORMAT", "ERROR_SEM_TIMEOUT", "WSAECONNREFUSED",
                            "NERR_DCNotFound", "ERROR_PIPE_LISTENING"})
    EXPECT_EQ(codes.count(named), 1u) << named;
  for (const auto &[name, code] : codes) {
    const std::string t = text_of(code);
    EXPECT_FALSE(t.empty() || t[0] == '<') << name << " " << code << ": " << t;
    EXPECT_EQ(t.find_first_of("\r\n"), std::string::npos) << code;
  }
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
