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

// Adds no members of its own; it only gives the tests below their suite name on top of
// w32_root_test.
class RegText : public w32_root_test {};

TEST_F(RegText, ImportExportRoundTripIsLossless) {
  int line = -1;
  ASSERT_EQ(w32_reg_import(kFixture, nullptr, &line), 0) << "line " << line;
  std::string out;
  ASSERT_EQ(w32_reg_export("HKEY_LOCAL_MACHINE\\Software\\Taverlin", nullptr, &out), 0);
  // Byte equality needs the fixture in the exporter's own order: subkeys sorted by folded name
  // (MOLVAN before SQLHOSTS), values in creation order, and the first path spelled exactly as the
  // export call above spells it.
  EXPECT_EQ(out, kFixture);
  // The difference nl - start is a line's length without its newline. The first "Long" line has 11
  // characters of name and prefix, 22 bytes of 3 characters each and the backslash: 78. One more
  // byte would make it 81.
  for (size_t start = 0, nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    EXPECT_LE(nl - start, 80u);

  // The values landed with their types and bytes.
  HKEY k = nullptr;
  // The short root and the lower-case path differ from the imported spelling, so this open also
  // checks that lookup ignores case.
  ASSERT_EQ(w32_reg_open_path("HKLM\\software\\taverlin", nullptr, false, &k), 0);
  DWORD type = 0, v = 0, n = sizeof v;
  ASSERT_EQ(RegQueryValueExA(k, "Count", nullptr, &type, (BYTE *)&v, &n), 0);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(v, 10u);
  char buf[64];
  // The size argument is capacity going in and stored size coming out. After the "Count" query it
  // holds 4, too little for the next value, so it is reset before each call.
  n = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(k, "Quote \"and\" back\\slash", nullptr, &type, (BYTE *)buf, &n), 0);
  // The comparison needs a final NUL in the data: the quoted form does not write it, so import has
  // to add it. The doubled backslashes have become single ones again.
  EXPECT_STREQ(buf, "C:\\taverlin\\");
  n = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(k, "Odd", nullptr, &type, (BYTE *)buf, &n), 0);
  EXPECT_EQ(type, REG_DWORD);
  // Two bytes under REG_DWORD do not fit the dword: form, which is for exactly 4 bytes. Hence
  // hex(4) in the fixture, and neither type nor size may be adjusted on the way.
  EXPECT_EQ(n, 2u);
  RegCloseKey(k);
}

TEST_F(RegText, DeletionLines) {
  ASSERT_EQ(w32_reg_import(kFixture, nullptr, nullptr), 0);
  // Applied on top of the fixture. Deleting a missing key or value must not fail, and lines must
  // take effect in order: "a" is set, then removed by the line after it.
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
  // Only Molvan is named in the deletion line; its child srv1 must have gone with it.
  EXPECT_EQ(w32_reg_open_path("HKEY_LOCAL_MACHINE\\Software\\Taverlin\\Molvan\\srv1", nullptr,
                              false, &k),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegText, MalformedTextIsRefusedWithItsLine) {
  struct {
    const char *text;
    // Expected line counted from 1; 0 means that the number is not checked, as for the empty text,
    // which has no line to blame.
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
  // This text is well formed, so the result must be the error of the failing registry call and not
  // 87.
  EXPECT_EQ(w32_reg_import("REGEDIT4\n[HKLM\\Software]\n", "nosuchbox", nullptr),
            RPC_S_SERVER_UNAVAILABLE);
}

// Names that could not come back the same way are refused on the way in,
// with the line: a NUL would cut a key path or value name short, a control
// character would let an exported name split its line. What is stored always
// exports, and importing the export gives the same text.
TEST_F(RegText, NamesThatCannotRoundTripAreRefused) {
  struct {
    // A std::string built with an explicit length keeps the embedded NUL; a plain char pointer
    // would end the text there.
    std::string text;
    int line;
  } cases[] = {
      {std::string("REGEDIT4\n\n[HKLM\\a\0evil]\n\"v\"=\"x\"\n", 29), 3},
      {std::string("REGEDIT4\n[HKLM\\a]\n\"n\0m\"=\"x\"\n", 27), 3},
      {"REGEDIT4\n[HKLM\\a]\n\"n\rm\"=\"x\"\n", 3},
      {"REGEDIT4\n[HKLM\\a\rb]\n", 2},
      {"REGEDIT4\n[HKLM\\a\tb]\n", 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    int line = -1;
    EXPECT_EQ(w32_reg_import(c.text, nullptr, &line), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(line, c.line);
  }
  HKEY k = nullptr;
  DWORD n = 0;
  // Key a may exist, since the second and third texts name it validly before their bad line. Only
  // a value v in it would show that the first path was cut at its NUL.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "a", 0, KEY_READ, &k) == 0) {
    EXPECT_EQ(RegQueryValueExA(k, "v", nullptr, nullptr, nullptr, &n), ERROR_FILE_NOT_FOUND)
        << "a cut key path wrote into HKLM\\a";
    RegCloseKey(k);
  }
  // The calls refuse the same names.
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "x]\n[HKCU", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &k, nullptr),
            ERROR_INVALID_PARAMETER);
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "ok", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                            nullptr),
            0);
  EXPECT_EQ(RegSetValueExA(k, "a\rb", 0, REG_SZ, (const BYTE *)"x", 2), ERROR_INVALID_PARAMETER);
  // Quotes, brackets and backslashes are accepted in a value name, because export can escape them:
  // this one is written as "q\"]\\[x".
  EXPECT_EQ(RegSetValueExA(k, "q\"]\\[x", 0, REG_SZ, (const BYTE *)"x", 2), 0);
  RegCloseKey(k);
  std::string once, twice;
  ASSERT_EQ(w32_reg_export("HKEY_CURRENT_USER", nullptr, &once), 0);
  // Without the deletion, the second export could match the first even if the import did nothing.
  ASSERT_EQ(w32_reg_delete_tree("HKEY_CURRENT_USER\\ok", nullptr), 0);
  ASSERT_EQ(w32_reg_import(once, nullptr, nullptr), 0);
  ASSERT_EQ(w32_reg_export("HKEY_CURRENT_USER", nullptr, &twice), 0);
  EXPECT_EQ(once, twice);
}

// Keys at most 512 deep: a key path of 50,000 levels is refused without
// recursing once per level, 512 levels import and export, and creation
// below a deep handle counts the handle's own depth.
TEST_F(RegText, KeyDepthIsLimited) {
  std::string huge = "REGEDIT4\n[HKEY_CURRENT_USER";
  for (int i = 0; i < 50000; i++) huge += "\\a";
  huge += "]\n";
  int line = -1;
  EXPECT_EQ(w32_reg_import(huge, nullptr, &line), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(line, 2);
  std::string path = "HKEY_CURRENT_USER";
  // Exactly 512 components, the deepest path still accepted.
  for (int i = 0; i < 512; i++) path += "\\d";
  ASSERT_EQ(w32_reg_import("REGEDIT4\n[" + path + "]\n\"v\"=dword:00000001\n", nullptr, &line), 0)
      << line;
  std::string out;
  ASSERT_EQ(w32_reg_export("HKCU\\d", nullptr, &out), 0);
  EXPECT_NE(out.find("[" + path + "]\n\"v\"=dword:00000001\n"), std::string::npos);
  HKEY deep = nullptr, k = nullptr;
  // Dropping the last two characters removes one "\d", so this handle stands at level 511.
  ASSERT_EQ(w32_reg_open_path(path.substr(0, path.size() - 2), nullptr, false, &deep), 0);
  // 511 + 1 = 512 is within the limit, and the key exists already, so the call just opens it.
  EXPECT_EQ(RegCreateKeyExA(deep, "d", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
  RegCloseKey(k);
  // Two components below level 511 would reach 513. The relative path is short, so only adding the
  // handle's own depth can catch this.
  EXPECT_EQ(RegCreateKeyExA(deep, "e\\f", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_BADKEY);
  RegCloseKey(deep);
}

}  // namespace
