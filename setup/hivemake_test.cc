// Tests of hivemake: the program run against a fresh state root (its exit
// status, output and the exported tree), its refusals and failure reports,
// and the platform layer's readers working on the tree it wrote.
#include "setup/hivemake.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "oslib/nt_user.h"
#include "oslib/reg_store.h"
#include "setup/setup_test_env.h"
#include "win32/w32_security.h"

namespace {

// Most cases start the real program through run() and then look at the registry from this process,
// which works because both sides share the state root in root_. Failure cases go through
// run_in_child() instead, where hivemake_main runs in a fork that inherits the armed faults.
// TAVERLINSERVER is the other shared state: children inherit it, so the fixture clears it on both
// sides of a test. The last test goes further and lets the platform readers extend the tree
// between two runs.
const char kServerKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\TAVERLIN\\Molvan\\srv1";

// Compared byte for byte, so order and blank lines count. Users stands before ZQAAO Group although
// it is created later, while Name precedes Domain as it is written first. The seed 0000000a is 10
// in hex.
const char kGolden[] = R"(REGEDIT4

[HKEY_LOCAL_MACHINE\SOFTWARE\TAVERLIN\Molvan\srv1]

[HKEY_LOCAL_MACHINE\SOFTWARE\TAVERLIN\Molvan\srv1\Environment]
"REGMACHINE"="TESTBOX"

[HKEY_LOCAL_MACHINE\SOFTWARE\TAVERLIN\Molvan\srv1\Security]

[HKEY_LOCAL_MACHINE\SOFTWARE\TAVERLIN\Molvan\srv1\Security\Users]
"UIDSeed"=dword:0000000a

[HKEY_LOCAL_MACHINE\SOFTWARE\TAVERLIN\Molvan\srv1\Security\Users\Usernames]

[HKEY_LOCAL_MACHINE\SOFTWARE\TAVERLIN\Molvan\srv1\Security\ZQAAO Group]
"Name"="Taverlin-Admin"

[HKEY_LOCAL_MACHINE\SOFTWARE\TAVERLIN\Molvan\srv1\Security\ZQDBSA Group]
"Name"="Taverlin-Admin"
"Domain"="TESTBOX"

[HKEY_LOCAL_MACHINE\SOFTWARE\TAVERLIN\Molvan\srv1\Security\ZQDBSSO Group]
"Name"="Taverlin-Admin"

[HKEY_LOCAL_MACHINE\SOFTWARE\TAVERLIN\Molvan\srv1\Security\ZQUSERS Group]
"Name"="*"

)";

class Hivemake : public w32_root_test {
 protected:
  // A TAVERLINSERVER left in the caller's environment would give the runs without an argument a
  // name and hide the usage message.
  void SetUp() override {
    w32_root_test::SetUp();
    unsetenv("TAVERLINSERVER");
  }
  // Runs even when an ASSERT ended the test early, so a name set there cannot reach the next test.
  void TearDown() override {
    unsetenv("TAVERLINSERVER");
    w32_root_test::TearDown();
  }
  setup_run run(const std::vector<std::string> &args) {
    return setup_run_program(root_, HIVEMAKE_PATH, args);
  }
  // hivemake_main in a forked child, so that faults armed here reach it.
  setup_run run_in_child(const std::vector<std::string> &args) {
    return setup_run_main(root_, "hivemake", hivemake_main, args);
  }
  // Every open error counts as absent, not just a missing key.
  bool has_key(const std::string &path) {
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
      return false;
    RegCloseKey(k);
    return true;
  }
};

}  // namespace

TEST_F(Hivemake, FreshRootGetsExactlyTheTreeAndASecondRunKeepsIt) {
  // The second pass finds the keys in place and a seed of 10, which is already high enough to be
  // kept, so the export must not change.
  for (int pass = 0; pass < 2; pass++) {
    setup_run r = run({"srv1"});
    EXPECT_EQ(r.status, 0) << pass;
    EXPECT_EQ(r.out, "") << pass;
    EXPECT_EQ(r.err, "") << pass;
    // A failed export returns its status and error text, which then shows up here as a mismatch.
    EXPECT_EQ(setup_export(root_, kServerKey), kGolden) << pass;
  }
}

TEST_F(Hivemake, NameComesFromTheArgumentBeforeTheEnvironment) {
  setenv("TAVERLINSERVER", "envsrv", 1);
  EXPECT_EQ(run({"srv1"}).status, 0);
  EXPECT_TRUE(has_key("SOFTWARE\\TAVERLIN\\Molvan\\srv1\\Security\\Users\\Usernames"));
  // Must come before the run without arguments, which creates this very key.
  EXPECT_FALSE(has_key("SOFTWARE\\TAVERLIN\\Molvan\\envsrv"));
  EXPECT_EQ(run({}).status, 0);
  EXPECT_TRUE(has_key("SOFTWARE\\TAVERLIN\\Molvan\\envsrv\\Security\\Users\\Usernames"));
}

TEST_F(Hivemake, UsageAndRefusedNamesWriteNothing) {
  const std::string longest(106, 'n');  // 25 bytes of prefix + 106 + NUL = 132
  // An empty argument counts as no name, but a bad argument is refused even when the environment
  // holds a usable one. A name from the environment passes the same checks.
  struct {
    const char *env;  // TAVERLINSERVER, null for unset
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {nullptr, {}, "\nUsage : hivemake <dbservername>"},
      {"", {}, "\nUsage : hivemake <dbservername>"},
      {nullptr, {""}, "\nUsage : hivemake <dbservername>"},
      {nullptr, {longest + "x"}, "\nServer name longer than 106 characters : " + longest + "x"},
      {"envsrv", {"a\\b"}, "\nServer name must not contain '\\' : a\\b"},
      {"a\\Security", {}, "\nServer name must not contain '\\' : a\\Security"},
  };
  for (const auto &c : cases) {
    if (c.env)
      setenv("TAVERLINSERVER", c.env, 1);
    else
      unsetenv("TAVERLINSERVER");
    setup_run r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    // Creating the server key would also create its parents, so a missing SOFTWARE shows that not
    // even the top of the path was written.
    EXPECT_FALSE(has_key("SOFTWARE")) << c.out;
  }
  unsetenv("TAVERLINSERVER");
  EXPECT_EQ(run({longest}).status, 0);
  EXPECT_TRUE(has_key("SOFTWARE\\TAVERLIN\\Molvan\\" + longest + "\\Security\\Users\\Usernames"));

  char path[HIVEMAKE_PATH_MAX];
  EXPECT_EQ(hivemake_key_path(longest.c_str(), path), 0);
  // 25 + 106 = 131 characters, and the NUL fills the last of the 132 bytes.
  EXPECT_EQ(strlen(path), size_t(HIVEMAKE_PATH_MAX - 1));
  EXPECT_EQ(hivemake_key_path((longest + "x").c_str(), path), 1);
  EXPECT_EQ(hivemake_key_path("", path), 2);
}

TEST_F(Hivemake, EveryFailureIsReportedAndExitsOne) {
  // The skip counts follow the program's call order. Key creation 0 is the server key, 3 is ZQAAO
  // Group and 8 is Usernames, the last. Value write 0 is REGMACHINE, 1 to 3 are the admin names, 4
  // is the "*", 5 is Domain and 6 is UIDSeed.
  struct {
    const char *call;
    int skip;  // successful calls before the failing one
    DWORD error;
    std::string out;
  } cases[] = {
      {"RegCreateKeyExA", 0, ERROR_ACCESS_DENIED,
       "Unable to create SOFTWARE\\TAVERLIN\\Molvan\\srv1 sub-key, Errorcode : 5"},
      {"RegCreateKeyExA", 3, ERROR_DISK_FULL,
       "Unable to create ZQAAO Group sub-key, Errorcode : 112"},
      {"RegCreateKeyExA", 8, ERROR_ACCESS_DENIED,
       "Unable to create Usernames sub-key, Errorcode : 5"},
      {"RegSetValueExA", 0, ERROR_ACCESS_DENIED, "\nhivemake_set_regmachine() failed."},
      {"RegSetValueExA", 1, ERROR_ACCESS_DENIED, "\nSetTaverlinAdmin() failed."},
      {"RegSetValueExA", 4, ERROR_ACCESS_DENIED, "\nSetZQUsersGroup() failed."},
      {"RegSetValueExA", 5, ERROR_ACCESS_DENIED, "\nSetDomain() failed"},
      {"RegSetValueExA", 6, ERROR_ACCESS_DENIED, "\nSetUIDSeed() failed."},
  };
  for (const auto &c : cases) {
    w32_fault_clear();
    // Each case needs an empty registry: a UIDSeed left by the case before would be kept, the
    // seventh value write would not happen, and the last fault would never fire.
    w32_test_remove_tree(root_ + "/registry");
    w32_fault_arm(c.call, 1, c.error, c.skip);
    setup_run r = run_in_child({"srv1"});
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_EQ(r.out, c.out);
  }
  w32_fault_clear();
  // The first failing admin name stops SetTaverlinAdmin; the other writers ran.
  w32_test_remove_tree(root_ + "/registry");
  // Skipping one write lets REGMACHINE through and hits the ZQAAO name.
  w32_fault_arm("RegSetValueExA", 1, ERROR_ACCESS_DENIED, 1);
  EXPECT_EQ(run_in_child({"srv1"}).status, 1);
  w32_fault_clear();
  HKEY k;
  ASSERT_EQ(
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\TAVERLIN\\Molvan\\srv1\\Security\\ZQDBSA Group",
                    0, KEY_READ, &k),
      0);
  // This name was never written, so the helper returns its marker for a failed read; Domain in the
  // same key comes from another writer and is there.
  EXPECT_EQ(w32_test_get_sz(k, "Name"), "<2>");
  EXPECT_EQ(w32_test_get_sz(k, "Domain"), "TESTBOX");
  RegCloseKey(k);
  ASSERT_EQ(
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\TAVERLIN\\Molvan\\srv1\\Security\\ZQDBSSO Group",
                    0, KEY_READ, &k),
      0);
  EXPECT_EQ(w32_test_get_sz(k, "Name"), "<2>");
  RegCloseKey(k);
}

TEST_F(Hivemake, PlatformReadersWorkOnTheTreeAndARerunKeepsTheIds) {
  ASSERT_EQ(run({"srv1"}).status, 0);
  ASSERT_EQ(w32_account_add("TESTBOX", "alice", "pw"), 0u);
  ASSERT_EQ(w32_account_add("TESTBOX", "bob", "pw"), 0u);
  // The child keeps the process user, the environment and the readers' state of alice apart from
  // those of bob below.
  w32_test_in_child([] {
    setenv("TAVERLINSERVER", "srv1", 1);
    w32_set_process_user("TESTBOX", "alice");
    ASSERT_EQ(nt_security_init(), 0);
    // The seed is the last id given out, so 10 leads to 11.
    EXPECT_EQ(nt_getuid(), 11);  // the first id handed out
    EXPECT_STREQ(nt_current_user_name(), "TESTBOX\\alice");
    // Indexes 0 to 2 are the three admin groups, 3 is the users group.
    for (int i = 0; i < 3; i++) EXPECT_STREQ(nt_group_name(i), "Taverlin-Admin") << i;
    EXPECT_STREQ(nt_group_name(3), "*");
    EXPECT_STREQ(nt_auth_domain(), "TESTBOX");
    char buf[64];
    DWORD len = sizeof buf;
    ASSERT_EQ(TavlRegGetEnv(HKEY_LOCAL_MACHINE, "REGMACHINE", buf, &len), 0);
    EXPECT_STREQ(buf, "TESTBOX");
  });
  // Run again, hivemake keeps the seed: the next user gets 12, not 11 again.
  setup_run again = run({"srv1"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "");
  w32_test_in_child([] {
    setenv("TAVERLINSERVER", "srv1", 1);
    w32_set_process_user("TESTBOX", "bob");
    ASSERT_EQ(nt_security_init(), 0);
    EXPECT_EQ(nt_getuid(), 12);
    char name[260];
    // Alice's entry, added after the first run, has survived the second.
    ASSERT_EQ(nt_uid_name_lookup(11, name), 1);
    EXPECT_STREQ(name, "TESTBOX\\alice");
  });
}
