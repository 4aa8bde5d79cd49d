#include "oslib/nt_user.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "oslib/logon.h"
#include "runtime/rt_tls.h"
#include "win32/w32_netapi.h"
#include "win32/w32_registry.h"
#include "win32/w32_security.h"
#include "win32/w32_test_env.h"

namespace {

const char *const k_server = "tavl_test";
const std::string k_base = std::string("SOFTWARE\\TAVERLIN\\Molvan\\") + k_server;

HKEY make_key(const std::string &path, DWORD options = REG_OPTION_NON_VOLATILE) {
  HKEY key = nullptr;
  DWORD disp = 0;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS,
                            nullptr, &key, &disp),
            ERROR_SUCCESS)
      << path;
  return key;
}

void set_sz(const std::string &path, const char *name, const char *text) {
  HKEY key = make_key(path);
  EXPECT_EQ(RegSetValueExA(key, name, 0, REG_SZ, (const BYTE *)text, (DWORD)strlen(text) + 1),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void set_dword(const std::string &path, const char *name, DWORD v) {
  HKEY key = make_key(path);
  EXPECT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE *)&v, 4), ERROR_SUCCESS);
  RegCloseKey(key);
}

bool get_value(const std::string &path, const char *name, DWORD *type, std::string *data) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  BYTE buf[600];
  DWORD len = sizeof buf;
  LONG rc = RegQueryValueExA(key, name, nullptr, type, buf, &len);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return false;
  data->assign((const char *)buf, len);
  return true;
}

DWORD get_dword(const std::string &path, const char *name) {
  DWORD type = 0;
  std::string d;
  if (!get_value(path, name, &type, &d) || type != REG_DWORD || d.size() != 4) return 0xDEADBEEF;
  DWORD v;
  memcpy(&v, d.data(), 4);
  return v;
}

// The tree the installation program writes for a server instance.
void hive_fixture(const char *computer = "TESTBOX") {
  set_sz(k_base + "\\Environment", "REGMACHINE", computer);
  set_sz(k_base + "\\Security\\ZQAAO Group", "Name", "Taverlin-Admin");
  set_sz(k_base + "\\Security\\ZQDBSA Group", "Name", "Taverlin-Admin");
  set_sz(k_base + "\\Security\\ZQDBSSO Group", "Name", "Taverlin-Admin");
  set_sz(k_base + "\\Security\\ZQUSERS Group", "Name", "*");
  set_sz(k_base + "\\Security\\ZQDBSA Group", "Domain", computer);
  set_dword(k_base + "\\Security\\Users", "UIDSeed", 10);
  RegCloseKey(make_key(k_base + "\\Security\\Users\\Usernames"));
}

const std::string k_users = k_base + "\\Security\\Users";
const std::string k_names = k_users + "\\Usernames";

// A fresh root with the fixture, the server named and alice as process user.
void standard_setup() {
  w32_test_fresh_root("TESTBOX");
  setenv("TAVERLINSERVER", k_server, 1);
  hive_fixture();
  ASSERT_EQ(w32_account_add("TESTBOX", "alice", "pw"), 0u);
  w32_set_process_user("TESTBOX", "alice");
}

// Runs a case in a child started from this state (a new process).
int child_init_uid() {
  pid_t pid = fork();
  if (pid == 0) {
    int rc = nt_security_init();
    _exit(rc == 0 ? nt_getuid() & 0xFF : 200);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

TEST(NtSecurityInit, WithoutTheServerNameNothingIsTouched) {
  w32_test_in_child([] {
    w32_test_fresh_root();
    unsetenv("TAVERLINSERVER");
    // Any registry or account call would fail with 5 instead of returning 1.
    w32_fault_arm("RegOpenKeyExA", -1, ERROR_ACCESS_DENIED);
    w32_fault_arm("OpenProcessToken", -1, ERROR_ACCESS_DENIED);
    w32_fault_arm("GetComputerNameW", -1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(nt_security_init(), 1);
    EXPECT_STREQ(nt_process_user(), "");
  });
}

TEST(NtSecurityInit, AllocatesTheFirstIdFromTheSeedAndFindsItAgain) {
  w32_test_in_child([] {
    standard_setup();
    // A second process run on the same store finds id 11 and leaves the seed.
    EXPECT_EQ(child_init_uid(), 11);
    EXPECT_EQ(get_dword(k_users, "UIDSeed"), 11u);
    EXPECT_EQ(get_dword(k_names, "TESTBOX\\alice"), 11u);
    DWORD type = 0;
    std::string text;
    ASSERT_TRUE(get_value(k_names, "UID11", &type, &text));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(text, std::string("TESTBOX\\alice", 14));  // with its NUL

    EXPECT_EQ(child_init_uid(), 11);
    ASSERT_EQ(nt_security_init(), 0);
    EXPECT_EQ(nt_getuid(), 11);
    EXPECT_EQ(get_dword(k_users, "UIDSeed"), 11u);
    EXPECT_STREQ(nt_current_user_name(), "TESTBOX\\alice");
    EXPECT_STREQ(nt_group_name(0), "Taverlin-Admin");
    EXPECT_STREQ(nt_group_name(3), "*");
    EXPECT_STREQ(nt_auth_domain(), "TESTBOX");
    EXPECT_EQ(nt_account_lookup_machine(), nullptr);  // the domain is this machine
    EXPECT_STREQ(nt_local_system_name(), "SYSTEM");
    nt_passwd_rec *pw = nt_user_by_uid(11);
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_name, "alice");
    EXPECT_STREQ(pw->pw_shell, "cmd.exe");
    EXPECT_EQ(nt_logon_bucket_count(), 1753);
  });
}

TEST(NtSecurityInit, ForeignLockMakesAllocationGiveUp) {
  w32_test_in_child([] {
    standard_setup();
    RegCloseKey(make_key(k_users + "\\Lock", REG_OPTION_VOLATILE));
    w32_use_virtual_time(0);
    EXPECT_EQ(nt_security_init(), NT_ERR_UID_LOCK);
    w32_sleep_log log = w32_sleep_log_get();
    EXPECT_EQ(log.calls, 50);  // 51 attempts, 50 naps of 100 ms
    EXPECT_EQ(log.total_ms, 5000);
    EXPECT_EQ(get_dword(k_users, "UIDSeed"), 10u);
    // After a reboot the volatile lock is gone and allocation works.
    w32_reg_reboot();
    EXPECT_EQ(nt_security_init(), 0);
    EXPECT_EQ(nt_getuid(), 11);
  });
}

namespace {
int g_naps = 0;
void release_on_fourth_nap(DWORD) {
  if (++g_naps == 4) {
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, (k_users + "\\Lock").c_str()), 0);
  }
}
}  // namespace

TEST(NtUidStore, LockReleasedByItsHolderIsTakenAfterTheNaps) {
  w32_test_in_child([] {
    standard_setup();
    RegCloseKey(make_key(k_users + "\\Lock", REG_OPTION_VOLATILE));
    w32_set_sleep(release_on_fourth_nap);
    uint16_t id = 0;
    EXPECT_EQ(nt_uid_for_name("CORP\\zoe", &id), 0);
    EXPECT_EQ(id, 11);
    EXPECT_EQ(g_naps, 4);
    // The lock is released again after the allocation.
    HKEY k;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (k_users + "\\Lock").c_str(), 0, KEY_READ, &k),
              ERROR_FILE_NOT_FOUND);
  });
}

TEST(NtUidStore, ConcurrentProcessesGetDistinctIds) {
  w32_test_in_child([] {
    standard_setup();
    // Eight processes, four accounts, each account asked for by two at once.
    const int n = 8;
    int fds[n][2];
    std::vector<pid_t> pids;
    for (int i = 0; i < n; i++) {
      ASSERT_EQ(pipe(fds[i]), 0);
      pid_t pid = fork();
      if (pid == 0) {
        std::string name = "CORP\\user" + std::to_string(i % 4);
        uint16_t id = 0;
        int rc = nt_uid_for_name(name.c_str(), &id);
        int out[2] = {rc, id};
        (void)!write(fds[i][1], out, sizeof out);
        _exit(0);
      }
      pids.push_back(pid);
    }
    std::vector<int> ids(n);
    for (int i = 0; i < n; i++) {
      int in[2] = {-1, -1};
      ASSERT_EQ(read(fds[i][0], in, sizeof in), (ssize_t)sizeof in);
      EXPECT_EQ(in[0], 0);
      ids[i] = in[1];
      waitpid(pids[i], nullptr, 0);
    }
    std::set<int> distinct;
    for (int a = 0; a < 4; a++) {
      EXPECT_EQ(ids[a], ids[a + 4]) << "one account, two ids";
      distinct.insert(ids[a]);
      std::string name = "CORP\\user" + std::to_string(a);
      EXPECT_EQ(get_dword(k_names, name.c_str()), (DWORD)ids[a]);
      DWORD type;
      std::string text;
      ASSERT_TRUE(get_value(k_names, ("UID" + std::to_string(ids[a])).c_str(), &type, &text));
      EXPECT_EQ(text, name + std::string(1, '\0'));
    }
    EXPECT_EQ(distinct, (std::set<int>{11, 12, 13, 14}));
    EXPECT_EQ(get_dword(k_users, "UIDSeed"), 14u);
  });
}

TEST(NtUidStore, SeedAndStoreRules) {
  w32_test_in_child([] {
    standard_setup();
    uint16_t id = 0;
    set_dword(k_users, "UIDSeed", 65534);
    EXPECT_EQ(nt_uid_for_name("CORP\\last", &id), 0);
    EXPECT_EQ(id, 65535);
    EXPECT_EQ(nt_uid_for_name("CORP\\more", &id), NT_ERR_UID_SEED);  // exhausted
    EXPECT_EQ(get_dword(k_users, "UIDSeed"), 65535u);

    // A name value counts only as a 4-byte REG_DWORD.
    set_sz(k_names, "CORP\\text", "11");
    EXPECT_EQ(nt_uid_lookup("CORP\\text", &id), 0);
    HKEY key = make_key(k_names);
    const BYTE eight[8] = {7, 0, 0, 0, 0, 0, 0, 0};
    RegSetValueExA(key, "CORP\\wide", 0, REG_DWORD, eight, 8);
    DWORD big = 0x10005;
    RegSetValueExA(key, "CORP\\big", 0, REG_DWORD, (const BYTE *)&big, 4);
    RegCloseKey(key);
    EXPECT_EQ(nt_uid_lookup("CORP\\wide", &id), 0);
    ASSERT_EQ(nt_uid_lookup("CORP\\big", &id), 1);
    EXPECT_EQ(id, 5);  // the low 16 bits

    // An id whose text has no backslash names the whole text.
    set_sz(k_names, "UID300", "plainname");
    nt_passwd_rec *pw = nt_user_by_uid(300);
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_name, "plainname");
    EXPECT_EQ(pw->pw_uid, 300);
    rt_tls()->os_errno = 0;
    EXPECT_EQ(nt_user_by_uid(301), nullptr);
    EXPECT_EQ(rt_tls()->os_errno, 22);

    // A seed that cannot be written back hands out nothing.
    set_dword(k_users, "UIDSeed", 20);
    w32_fault_arm("RegSetValueExA", 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(nt_uid_for_name("CORP\\nowrite", &id), NT_ERR_UID_SEED);
    EXPECT_EQ(get_dword(k_users, "UIDSeed"), 20u);
    // The seed was written but the name could not be: 12878.
    w32_fault_arm("RegSetValueExA", 1, ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(nt_uid_for_name("CORP\\nowrite", &id), NT_ERR_UID_WRITE);
    // A lock that cannot be removed fails the call even after the id was given.
    w32_fault_arm("RegDeleteKeyA", 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(nt_uid_for_name("CORP\\stuck", &id), NT_ERR_UID_LOCK);
    EXPECT_EQ(nt_uid_lookup("CORP\\stuck", &id), 1);
  });
}

TEST(NtUserByName, OnlyAGoneAccountLosesItsId) {
  w32_test_in_child([] {
    standard_setup();
    ASSERT_EQ(nt_security_init(), 0);
    ASSERT_EQ(w32_account_add("TESTBOX", "bob", "pw"), 0u);
    uint16_t id = 0;
    ASSERT_EQ(nt_uid_for_name("TESTBOX\\bob", &id), 0);
    nt_passwd_rec *pw = nt_user_by_name("bob");
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_name, "bob");
    EXPECT_EQ(pw->pw_uid, id);
    EXPECT_EQ(pw->pw_gid, 0);
    EXPECT_NE(nt_user_by_name("TESTBOX\\bob"), nullptr);

    // A passing failure of the look-up keeps the mapping.
    w32_fault_arm("LookupAccountNameA", -1, RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(nt_user_by_name("TESTBOX\\bob"), nullptr);
    EXPECT_EQ(rt_tls()->os_errno, 22);
    w32_fault_clear();
    EXPECT_EQ(get_dword(k_names, "TESTBOX\\bob"), (DWORD)id);

    // An account deleted from the system loses both values.
    ASSERT_EQ(w32_account_remove("TESTBOX", "bob"), 0u);
    rt_tls()->os_errno = 0;
    EXPECT_EQ(nt_user_by_name("TESTBOX\\bob"), nullptr);
    EXPECT_EQ(rt_tls()->os_errno, 22);
    DWORD type;
    std::string text;
    EXPECT_FALSE(get_value(k_names, "TESTBOX\\bob", &type, &text));
    EXPECT_FALSE(get_value(k_names, ("UID" + std::to_string(id)).c_str(), &type, &text));

    // An account without an id is not a user of this server.
    ASSERT_EQ(w32_account_add("TESTBOX", "carl", "pw"), 0u);
    EXPECT_EQ(nt_user_by_name("carl"), nullptr);

    char out[NT_QUALIFIED_MAX];
    nt_qualify_user("carl", nullptr, out);
    EXPECT_STREQ(out, "TESTBOX\\carl");
    nt_qualify_user("nobody", nullptr, out);  // unknown: the process user's domain
    EXPECT_STREQ(out, "TESTBOX\\nobody");
    nt_qualify_user("carl", "OTHER", out);
    EXPECT_STREQ(out, "OTHER\\carl");
    nt_qualify_user("X\\y", "OTHER", out);
    EXPECT_STREQ(out, "X\\y");
  });
}

// Where the user store lives, and which machine resolves account names.
TEST(NtSecurityInit, StoreRootAndLookupMachine) {
  struct {
    const char *regmachine;
    int result;
  } roots[] = {
      {"\\\\testbox", 0},  // the own name with the prefix, any case: local
      {"TESTBOX", 0},      // without it: a connection to the own machine
      {"", 0},
      {"OTHERBOX", RPC_S_SERVER_UNAVAILABLE},
  };
  for (const auto &c : roots) {
    SCOPED_TRACE(c.regmachine);
    w32_test_in_child([&] {
      standard_setup();
      set_sz(k_base + "\\Environment", "REGMACHINE", c.regmachine);
      EXPECT_EQ(nt_security_init(), c.result);
    });
  }

  struct {
    const char *process_domain;
    const char *server_type;      // null: default (no controller)
    const char *auth_server;      // null: value missing
    const char *dc;               // null: none configured
    int result;
    const char *machine;          // null: this machine
  } lookups[] = {
      {"CORP", "0x1013", nullptr, nullptr, 0, nullptr},        // this machine is CORP's controller
      {"CORP", "0x1003", "AUTHSRV", "PDC01", 0, "AUTHSRV"},    // configured server
      {"TESTBOX", "0x1013", "", "PDC01", 0, "\\\\PDC01"},      // not CORP: controller; empty value skipped
      {"CORP", nullptr, nullptr, "PDC01", 0, "\\\\PDC01"},     // missing value tolerated
      {"CORP", nullptr, nullptr, nullptr, NERR_DCNotFound, nullptr},
  };
  for (const auto &c : lookups) {
    SCOPED_TRACE(std::string(c.process_domain) + " " + (c.auth_server ? c.auth_server : "-"));
    w32_test_in_child([&] {
      standard_setup();
      set_sz(k_base + "\\Security\\ZQDBSA Group", "Domain", "CORP");
      ASSERT_EQ(w32_account_add(c.process_domain, "alice", "pw"), 0u);
      w32_set_process_user(c.process_domain, "alice");
      if (c.server_type) w32_netapi_set("server_type", c.server_type);
      if (c.auth_server) set_sz(k_base + "\\Environment", "Domain Authentication Server", c.auth_server);
      if (c.dc) w32_netapi_set("dc.CORP", c.dc);
      EXPECT_EQ(nt_security_init(), c.result);
      if (c.result == 0) {
        if (c.machine) {
          EXPECT_STREQ(nt_account_lookup_machine(), c.machine);
        } else {
          EXPECT_EQ(nt_account_lookup_machine(), nullptr);
        }
      }
    });
  }

  // Missing pieces of the tree fail with the error of that step.
  w32_test_in_child([] {
    standard_setup();
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, (k_base + "\\Security\\ZQAAO Group").c_str()), 0);
    EXPECT_EQ(nt_security_init(), ERROR_FILE_NOT_FOUND);
  });
  w32_test_in_child([] {
    standard_setup();
    setenv("TAVERLINSERVER", "no_such_server", 1);
    EXPECT_EQ(nt_security_init(), ERROR_FILE_NOT_FOUND);
  });
}
