/*
 * Checks the hosts.equiv rules, the shared logon entries and the remote trust decision against a
 * test Windows environment with its own root directory, registry and accounts. init_security
 * builds the registry tree and accounts first and then runs nt_security_init, which reads them, so
 * later steps work on a live table with the process user registered. The logon table is
 * process-wide and is sized once, so the tests that build it run through w32_test_in_child. The
 * hosts.equiv test needs only a file and a host name and runs without that set-up.
 */
#include "oslib/logon.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "oslib/nt_user.h"
#include "runtime/rt_tls.h"
#include "win32/w32_handles.h"
#include "win32/w32_registry.h"
#include "win32/w32_security.h"
#include "win32/w32_test_env.h"

namespace {

const char *const k_server = "tavl_test";
const std::string k_base = std::string("SOFTWARE\\TAVERLIN\\Molvan\\") + k_server;

// Returns void because ASSERT_EQ needs it. A failed assertion leaves only this helper: the failure
// is recorded, but the calling test runs on.
void set_value(const std::string &path, const char *name, DWORD type, const void *data, DWORD len) {
  HKEY key;
  DWORD disp;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, &disp),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name, 0, type, (const BYTE *)data, len), ERROR_SUCCESS);
  RegCloseKey(key);
}
void set_sz(const std::string &path, const char *name, const char *text) {
  set_value(path, name, REG_SZ, text, (DWORD)strlen(text) + 1);
}
// nt_uid_next adds one before it hands out an id, so after set_seed(10) the next new name gets 11.
void set_seed(DWORD v) { set_value(k_base + "\\Security\\Users", "UIDSeed", REG_DWORD, &v, 4); }

// The installation tree, alice as process user, bob with a password.
void init_security() {
  w32_test_fresh_root("TESTBOX");
  setenv("TAVERLINSERVER", k_server, 1);
  set_sz(k_base + "\\Environment", "REGMACHINE", "TESTBOX");
  // group_names_load fails on the first group without a "Name", so all four groups need one before
  // nt_security_init runs.
  for (const char *g : {"ZQAAO Group", "ZQDBSA Group", "ZQDBSSO Group"})
    set_sz(k_base + "\\Security\\" + g, "Name", "Taverlin-Admin");
  set_sz(k_base + "\\Security\\ZQUSERS Group", "Name", "*");
  // The authentication domain equals the computer name, so domain_init stops at its first
  // comparison and account names are resolved on this machine.
  set_sz(k_base + "\\Security\\ZQDBSA Group", "Domain", "TESTBOX");
  set_seed(10);
  // The value itself is not used. Writing it creates the Usernames key, which the id store opens
  // but never creates; without it no id could be saved.
  set_sz(k_base + "\\Security\\Users\\Usernames", "UID0", "unused");
  ASSERT_EQ(w32_account_add("TESTBOX", "alice", "pw-a"), 0u);
  ASSERT_EQ(w32_account_add("TESTBOX", "bob", "pw-b"), 0u);
  // This must come before nt_security_init, which takes the user from the process token and
  // registers that user's entry.
  w32_set_process_user("TESTBOX", "alice");
  ASSERT_EQ(nt_security_init(), 0);
}

void write_hosts_equiv(const std::string &text) {
  std::string dir = w32_root() + "/windows/system32/drivers/etc";
  std::string p;
  // mkdir makes one level at a time, so each prefix that ends before a slash is created in turn:
  // "/a/b" gives "/a" and then "/a/b". Starting at 1 skips the empty prefix before the leading
  // slash, and an existing directory merely makes mkdir fail.
  for (size_t i = 1; i <= dir.size(); i++)
    if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0755);
  // Opening truncates the file, so each call replaces the earlier rules. The temporary stream
  // closes at the end of the statement, so the text is on disk before the check reads it.
  std::ofstream(dir + "/hosts.equiv") << text;
}

}  // namespace

TEST(HostsEquiv, RulesDecideInFileOrder) {
  struct {
    const char *file;
    const char *user;
    const char *host;
    int expect;
  } cases[] = {
      {"+\n", "anyone", "anyhost", 1},
      {"+ +\n", "anyone", "anyhost", 1},
      {"peer\n", "anyone", "peer", 1},               // host only: any requested user
      {"peer\n", "anyone", "other", 0},
      {"PEER.corp\n", "anyone", "peer.CORP", 1},     // hosts without regard to case
      {"peer.corp\n", "anyone", "peer.corp  \t", 1}, // trailing blanks of the host dropped
      {"peer bob\n", "BOB", "peer", 1},              // users without regard to case
      {"peer bob\n", "carol", "peer", 0},
      {"peer bob\npeer carol\n", "carol", "peer", 1},  // a non-matching user goes on
      {"peer -carol\npeer +\n", "carol", "peer", 0},   // a refused user ends the scan
      {"peer -carol\npeer +\n", "bob", "peer", 1},
      {"-peer\n+\n", "bob", "peer", 0},              // a refused host ends the scan
      {"-peer\n+\n", "bob", "other", 1},
      {"+ -bob\n+\n", "bob", "x", 0},
      {"# peer\n", "bob", "peer", 0},                // comments
      {"\n\n   peer   bob   extra words\n", "bob", "peer", 1},
      {"", "bob", "peer", 0},
  };
  // Names cut by the field limits (user 32, line 128) never match their prefix.
  const std::string user40(40, 'u'), host130(130, 'h');
  // The columns are the file text, the user and the expected result as "0" or "1". In the last row
  // the line is too long, but text still follows "bob", so the user name itself was not cut and
  // may match.
  const std::string long_cases[][3] = {
      {"peer " + user40 + "\n", user40.substr(0, 32), "0"},
      {"peer " + user40.substr(0, 32) + "\n", user40.substr(0, 32), "1"},
      {host130 + "\n", "bob", "0"},
      {"peer bob " + std::string(200, 'x') + "\n", "bob", "1"},  // long tail ignored
  };
  w32_test_fresh_root();
  int32_t on = 1;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("file '") + c.file + "' user " + c.user + " host '" + c.host + "'");
    write_hosts_equiv(c.file);
    EXPECT_EQ(os_hosts_equiv_trusted(c.user, c.host, &on), c.expect);
  }
  for (const auto &c : long_cases) {
    write_hosts_equiv(c[0]);
    // For the 130-letter host the check gets its first 128 letters, the prefix that a cut line
    // would hold. The result must still be 0.
    std::string h = c[0][0] == 'h' ? host130.substr(0, 128) : std::string("peer");
    EXPECT_EQ(os_hosts_equiv_trusted(c[1].c_str(), h.c_str(), &on), c[2] == "1") << c[0];
  }
  // Without bit 0 of the options, or without the file, nothing is trusted.
  write_hosts_equiv("+\n");
  // The value 2 sets a bit, but not bit 0, so a test for any non-zero option would fail here.
  int32_t off = 2;
  EXPECT_EQ(os_hosts_equiv_trusted("bob", "peer", &off), 0);
  EXPECT_EQ(os_hosts_equiv_trusted("bob", "peer", nullptr), 0);
  w32_test_fresh_root();
  EXPECT_EQ(os_hosts_equiv_trusted("bob", "peer", &on), 0);
  // The "+" rule written next would trust everyone, so a result of 0 can only come from the failed
  // directory call.
  w32_fault_arm("GetWindowsDirectoryA", 1, ERROR_PATH_NOT_FOUND);
  write_hosts_equiv("+\n");
  EXPECT_EQ(os_hosts_equiv_trusted("bob", "peer", &on), 0);
}

TEST(LogonTable, SharedEntriesAndBuckets) {
  w32_test_in_child([] {
    init_security();
    uint16_t alice = nt_getuid();
    EXPECT_EQ(alice, 11);
    int tokens = w32_handle_count(W32_KIND_TOKEN);

    char name[64] = "bob";
    uint16_t id1 = 0, id2 = 0;
    ASSERT_EQ(nt_logon_user(name, nullptr, "pw-b", &id1), 0);
    EXPECT_STREQ(name, "bob");
    nt_logon_entry *e = nt_logon_find(id1);
    ASSERT_NE(e, nullptr);
    HANDLE first = e->token;
    EXPECT_NE(first, nullptr);
    // Without a domain, "bob" is qualified through the account look-up, so both spellings lead to
    // the same stored name and the same id.
    strcpy(name, "TESTBOX\\bob");
    ASSERT_EQ(nt_logon_user(name, nullptr, "pw-b", &id2), 0);
    EXPECT_STREQ(name, "bob");  // the account part comes back
    EXPECT_EQ(id1, id2);
    EXPECT_EQ(nt_logon_find(id1), e);
    EXPECT_EQ(e->refs, 2);
    EXPECT_EQ(e->token, first);  // the second token was closed
    EXPECT_EQ(w32_handle_count(W32_KIND_TOKEN), tokens + 1);
    // The count goes from 2 to 1, so the entry stays. The second logoff frees it and closes its
    // token, after which e must not be used.
    EXPECT_EQ(nt_logoff_user(id1), 0);
    EXPECT_EQ(nt_logon_find(id1), e);
    EXPECT_EQ(nt_logoff_user(id1), 0);
    EXPECT_EQ(nt_logon_find(id1), nullptr);
    EXPECT_EQ(w32_handle_count(W32_KIND_TOKEN), tokens);
    EXPECT_EQ(nt_logoff_user(id1), NT_ERR_UNKNOWN_UID);

    // Failed logons: the out id is 1 and the table is unchanged.
    strcpy(name, "bob");
    uint16_t id = 0;
    EXPECT_EQ(nt_logon_user(name, nullptr, "wrong", &id), ERROR_LOGON_FAILURE);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(nt_logon_user(name, nullptr, nullptr, &id), 86);
    // LogonUserA runs before the entry is looked up or created, so a refused password leaves no
    // entry behind.
    EXPECT_EQ(nt_logon_find(id1), nullptr);

    // The process user's entry stays at count 1.
    EXPECT_EQ(nt_logoff_user(alice), 0);
    ASSERT_NE(nt_logon_find(alice), nullptr);
    EXPECT_EQ(nt_logon_find(alice), nt_process_user_entry());

    // Ids 1753 apart share a bucket; removing the first keeps the second.
    ASSERT_EQ(nt_logon_bucket_count(), 1753);
    nt_logon_entry *a = nullptr, *b = nullptr;
    // The seeds give the ids 20 and 1773, and 1773 % 1753 is 20, so both land in bucket 20. New
    // entries go to the end of the chain, hence a->next is b.
    set_seed(19);
    ASSERT_EQ(nt_logon_entry_get("u20", "CORP", &a), 0);
    set_seed(19 + 1753);
    ASSERT_EQ(nt_logon_entry_get("u1773", "CORP", &b), 0);
    ASSERT_EQ(a->uid, 20);
    ASSERT_EQ(b->uid, 1773);
    EXPECT_EQ(a->next, b);
    // Removing the head must also repoint b->back at the bucket slot. Otherwise the removal of
    // 1773 below would write through the freed entry.
    EXPECT_EQ(nt_logoff_user(20), 0);
    EXPECT_EQ(nt_logon_find(20), nullptr);
    EXPECT_EQ(nt_logon_find(1773), b);
    EXPECT_EQ(nt_logoff_user(1773), 0);
    EXPECT_EQ(nt_logon_find(1773), nullptr);
    // An id known from the table answers the passwd look-up.
    nt_passwd_rec *pw = nt_user_by_uid(alice);
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_name, "alice");
  });
}

TEST(LogonTable, BucketCountFollowsTheExpectedUsers) {
  // The table takes the first listed prime that is not below users * 10 / 6 in whole numbers: 19
  // gives 31 and keeps 31, 20 gives 33 and takes 71, 1052 gives exactly 1753, and 1053 gives 1755
  // and takes 2207. For 5000 the result 8333 is above every prime, so the largest, 3037, is used.
  struct {
    int32_t users;
    int32_t buckets;
  } cases[] = {{0, 31}, {19, 31}, {20, 71}, {1000, 1753}, {1052, 1753}, {1053, 2207}, {5000, 3037}};
  for (const auto &c : cases) {
    // A second nt_logon_table_init in one process returns 1 without resizing, so each case needs a
    // fresh process.
    w32_test_in_child([&] {
      ASSERT_EQ(nt_logon_table_init(c.users), 1);
      EXPECT_EQ(nt_logon_bucket_count(), c.buckets) << c.users;
    });
  }
}

TEST(TrustRemoteUser, PasswordOrHostsEquivOnly) {
  w32_test_in_child([] {
    init_security();
    setenv("TAVL_W32_HOSTNAME", "selfhost", 1);
    int32_t on = 1, off = 0;
    int32_t uid = 0, word = 0;
    char text[8] = "junk";
    char user[64];

    strcpy(user, "bob");
    // The missing host is refused before any output is written, so text still holds "junk" and the
    // next call shows that it gets cleared.
    EXPECT_EQ(os_trust_remote_user(user, "pw-b", nullptr, &on, &uid, &word, text), OS_TRUST_NO_HOST);
    EXPECT_EQ(os_trust_remote_user(user, "pw-b", "far", &on, &uid, &word, text), 0);
    EXPECT_GT(uid, 11);
    EXPECT_EQ(word, 1);
    EXPECT_STREQ(text, "");
    strcpy(user, "bob");
    EXPECT_EQ(os_trust_remote_user(user, "bad", "far", &on, &uid, &word, nullptr), OS_TRUST_BAD_PASSWORD);
    EXPECT_EQ(uid, 1);

    // Without a password the peer's own name proves nothing.
    for (const char *host : {"localhost", "LOCALHOST", "selfhost", "far"}) {
      // The name is set again for each host because the check writes the account part back into
      // the buffer.
      strcpy(user, "bob");
      EXPECT_EQ(os_trust_remote_user(user, nullptr, host, &on, &uid, &word, nullptr), OS_TRUST_REFUSED)
          << host;
    }
    write_hosts_equiv("far bob\n");
    // The logon step strips the domain before it stops for the missing password, so the rule "far
    // bob" is compared with "bob". Trust by hosts.equiv creates no logon entry, and uid therefore
    // stays 1.
    strcpy(user, "TESTBOX\\bob");
    EXPECT_EQ(os_trust_remote_user(user, nullptr, "far", &on, &uid, &word, nullptr), 0);
    EXPECT_STREQ(user, "bob");
    EXPECT_EQ(uid, 1);
    strcpy(user, "bob");
    EXPECT_EQ(os_trust_remote_user(user, nullptr, "far", &off, &uid, &word, nullptr), OS_TRUST_REFUSED);
  });
}

// A name or domain too long for the qualified DOMAIN\user form loses its
// backslash when cut; the logon, the trust check and the passwd look-up
// refuse it instead of splitting at a backslash that is not there.
TEST(TrustRemoteUser, OverlongNamesAreRefused) {
  w32_test_in_child([] {
    init_security();
    const std::string long_user = std::string(600, 'a') + "\\bob";
    // Here the domain alone fills the qualified buffer, so the cut falls before the backslash is
    // written.
    const std::string long_domain(600, 'D');
    uint16_t id = 0;
    int32_t on = 1, uid = 0, word = 0;

    std::string buf = long_user;
    EXPECT_EQ(nt_logon_user(&buf[0], nullptr, "pw-b", &id), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(id, 1);
    char user[64] = "bob";
    // Reset to 0, so that the 1 checked below must come from this call.
    id = 0;
    EXPECT_EQ(nt_logon_user(user, long_domain.c_str(), "pw-b", &id), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(id, 1);
    buf = long_user;
    EXPECT_EQ(os_trust_remote_user(&buf[0], "pw-b", "far", &on, &uid, &word, nullptr),
              OS_TRUST_BAD_PASSWORD);

    // Cleared first, so that the 22 below can only come from the look-up.
    rt_tls()->os_errno = 0;
    EXPECT_EQ(nt_user_by_name(long_user.c_str()), nullptr);
    EXPECT_EQ(rt_tls()->os_errno, 22);
  });
}
