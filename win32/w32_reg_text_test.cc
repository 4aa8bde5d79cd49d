// Tests of the REGEDIT4 text form: lossless round trip, deletions, bad input.
#include "win32/w32_reg_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "win32/w32_test_env.h"

namespace {

// Keys in enumeration order, values in creation order, one of every form;
// "Long" wraps at 80 columns.
const char kFixture[] =
    "REGEDIT4\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Taverlin]\n"
    "@=\"default text\"\n"
    "\"Quote \\\"and\\\" back\\\\slash\"=\"C:\\\\taverlin\\\\\"\n"
    "\"Count\"=dword:0000000a\n"
    "\"Empty\"=\"\"\n"
    "\"Blob\"=hex:00,01,fe,ff\n"
    "\"Long\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
    "  16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27\n"
    "\"Expand\"=hex(2):25,54,41,56,25,00\n"
    "\"Multi\"=hex(7):61,00,62,00,00\n"
    "\"Ctrl\"=hex(1):61,0a,62,00\n"
    "\"Odd\"=hex(4):01,02\n"
    "\"Latin\"=\"caf\xe9\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Taverlin\\Molvan]\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Taverlin\\Molvan\\srv1]\n"
    "\"x\"=\"y\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Taverlin\\SQLHOSTS]\n"
    "\n";

class RegText : public w32_root_test {};

TEST_F(RegText, ImportExportRoundTripIsLossless) {
  int line = -1;
  ASSERT_EQ(w32_reg_import(kFixture, nullptr, &line), 0) << "line " << line;
  std::string out;
  ASSERT_EQ(w32_reg_export("HKEY_LOCAL_MACHINE\\Software\\Taverlin", nullptr, &out), 0);
  EXPECT_EQ(out, kFixture);
  for (size_t start = 0, nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    EXPECT_LE(nl - start, 80u);

  // The values landed with their types and bytes.
  HKEY k = nullptr;
  ASSERT_EQ(w32_reg_open_path("HKLM\\software\\taverlin", nullptr, false, &k), 0);
  DWORD type = 0, v = 0, n = sizeof v;
  ASSERT_EQ(RegQueryValueExA(k, "Count", nullptr, &type, (BYTE *)&v, &n), 0);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(v, 10u);
  char buf[64];
  n = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(k, "Quote \"and\" back\\slash", nullptr, &type, (BYTE *)buf, &n), 0);
  EXPECT_STREQ(buf, "C:\\taverlin\\");
  n = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(k, "Odd", nullptr, &type, (BYTE *)buf, &n), 0);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(n, 2u);
  RegCloseKey(k);
}

TEST_F(RegText, DeletionLines) {
  ASSERT_EQ(w32_reg_import(kFixture, nullptr, nullptr), 0);
  const char change[] =
      "REGEDIT4\r\n"
      "; CRLF lines and comments are accepted\r\n"
      "[-HKEY_LOCAL_MACHINE\\Software\\Taverlin\\Molvan]\r\n"
      "[-HKEY_LOCAL_MACHINE\\Software\\Taverlin\\NoSuchKey]\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Taverlin\\SQLHOSTS]\r\n"
      "\"a\"=\"1\"\r\n"
      "\"a\"=-\r\n"
      "\"never\"=-\r\n"
      "\"b\"=\"2\"\r\n";
  ASSERT_EQ(w32_reg_import(change, nullptr, nullptr), 0);
  std::string out;
  ASSERT_EQ(w32_reg_export("HKEY_LOCAL_MACHINE\\Software\\Taverlin\\SQLHOSTS", nullptr, &out), 0);
  EXPECT_EQ(out, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Taverlin\\SQLHOSTS]\n\"b\"=\"2\"\n\n");
  HKEY k = nullptr;
  EXPECT_EQ(w32_reg_open_path("HKEY_LOCAL_MACHINE\\Software\\Taverlin\\Molvan\\srv1", nullptr,
                              false, &k),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegText, MalformedTextIsRefusedWithItsLine) {
  struct {
    const char *text;
    int line;
  } cases[] = {
      {"", 0},
      {"[HKEY_LOCAL_MACHINE\\X]\n", 1},
      {"REGEDIT4\n\"v\"=\"x\"\n", 2},
      {"REGEDIT4\n[HKEY_NOWHERE\\X]\n", 2},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\X\n", 2},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\a/b]\n", 2},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"v\"=dword:xyz\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"v\"=dword:123456789\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"v\"=\"open\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"v\"=\"bad \\q\"\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"v\"=hex:0,1\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"v\"=hex:01,\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"v\"=hex(zz):01\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\nv=\"x\"\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"v\"\"x\"\n", 3},
  };
  for (const auto &c : cases) {
    int line = -1;
    EXPECT_EQ(w32_reg_import(c.text, nullptr, &line), ERROR_INVALID_PARAMETER) << c.text;
    if (c.line) {
      EXPECT_EQ(line, c.line) << c.text;
    }
  }
  EXPECT_EQ(w32_reg_import("REGEDIT4\n[HKLM\\Software]\n", "nosuchbox", nullptr),
            RPC_S_SERVER_UNAVAILABLE);
}

}  // namespace
