// Tests of the w32reg program: a fixture file imported and exported back byte
// for byte, and the list, set and delete commands with their exit status.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

#include "win32/w32_registry.h"
#include "win32/w32_test_env.h"

namespace {

// Runs the real program as a child process on the fixture's own root_, so the registry calls made
// in the test itself see what the tool stored.
class W32Reg : public w32_root_test {
 protected:
  // Runs the tool; its standard output goes to *out.
  int run(const std::string &args, std::string *out = nullptr) {
    // args reaches the shell unquoted, so each test must quote or double its backslashes itself.
    // Messages on standard error are discarded; only output and status are checked.
    std::string cmd = std::string(W32REG_PATH) + " --root '" + root_ + "' " + args + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    // The pipe is read to its end first, even when out is null, so that the tool can finish
    // writing. The -1 for a tool that did not exit normally cannot be mistaken for an exit status.
    int st = pclose(p);
    if (out) *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  void write_file(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
};

// Written just as the exporter lays it out, with a blank line after each key and dwords as eight
// hex digits (000003e8 is 1000), since the test compares every byte.
const char kFixture[] =
    "REGEDIT4\n"
    "\n"
    "[HKEY_CURRENT_USER\\Software\\Taverlin\\netrc]\n"
    "\"PROTOCOLLIST\"=\"onsoctcp;\"\n"
    "\n"
    "[HKEY_CURRENT_USER\\Software\\Taverlin\\netrc\\dbhost]\n"
    "\"USER\"=\"bob\"\n"
    "\"AskPassword\"=\"Y\"\n"
    "\"Seed\"=dword:000003e8\n"
    "\"Raw\"=hex:de,ad,be,ef\n"
    "\n";

TEST_F(W32Reg, FixtureRoundTripsByteForByte) {
  std::string in = root_ + "/in.reg", out = root_ + "/out.reg";
  write_file(in, kFixture);
  ASSERT_EQ(run("import " + in), 0);
  // Outside shell quotes a backslash has to be doubled, and doubled again in the C++ literal, so
  // four here become one in the key path.
  ASSERT_EQ(run("export HKEY_CURRENT_USER\\\\Software\\\\Taverlin\\\\netrc " + out), 0);
  FILE *f = fopen(out.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string got;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) got.append(buf, n);
  fclose(f);
  EXPECT_EQ(got, kFixture);

  // What the tool wrote, the registry calls read.
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Taverlin\\netrc\\dbhost", 0, KEY_READ, &k),
            0);
  char user[8];
  DWORD len = sizeof user;
  ASSERT_EQ(RegQueryValueExA(k, "USER", nullptr, nullptr, (BYTE *)user, &len), 0);
  EXPECT_STREQ(user, "bob");
  RegCloseKey(k);
}

TEST_F(W32Reg, SetListDeleteAndExitStatus) {
  const std::string key = "'HKLM\\Software\\Taverlin\\Molvan\\srv1'";
  ASSERT_EQ(run("set " + key + " TAVERLINDIR sz /opt/tav"), 0);
  ASSERT_EQ(run("set " + key + " Port dword 0x10"), 0);
  ASSERT_EQ(run("set " + key + " Bytes binary 0a0b"), 0);
  // The shell joins the two quoted pieces into one argument, the path of a subkey Environment
  // below srv1.
  ASSERT_EQ(run("set " + key + "'\\Environment' @ sz x"), 0);
  std::string out;
  ASSERT_EQ(run("list " + key, &out), 0);
  // Subkeys come before values, and the values appear in the order they were set.
  EXPECT_EQ(out,
            "Environment\\\n"
            "\"TAVERLINDIR\"=\"/opt/tav\"\n"
            "\"Port\"=dword:00000010\n"
            "\"Bytes\"=hex:0a,0b\n");
  ASSERT_EQ(run("delete " + key + " Port"), 0);
  EXPECT_EQ(run("delete " + key + " Port"), 1);  // already gone: error 2
  // Deletes an ancestor of key, so srv1 goes with it and the list that follows must fail.
  ASSERT_EQ(run("delete 'HKLM\\Software\\Taverlin'"), 0);
  EXPECT_EQ(run("list " + key), 1);

  EXPECT_EQ(run("frobnicate"), 2);
  EXPECT_EQ(run("set " + key + " v dword notanumber"), 2);
  // A machine name is an error until add-machine has made its registry.
  EXPECT_EQ(run("--machine nosuchbox list HKLM"), 1);
  ASSERT_EQ(run("add-machine farbox"), 0);
  ASSERT_EQ(run("--machine farbox set HKLM\\\\Software v sz far"), 0);
  // The other spelling shows that machine names match without regard to case.
  ASSERT_EQ(run("--machine FARBOX list HKLM\\\\Software", &out), 0);
  EXPECT_EQ(out, "\"v\"=\"far\"\n");
  // The local Software key still exists but was emptied by the delete above, so an empty listing
  // with status 0 proves that farbox's value stayed on farbox.
  ASSERT_EQ(run("list HKLM\\\\Software", &out), 0);
  EXPECT_EQ(out, "");
}

}  // namespace
