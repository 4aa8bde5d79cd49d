#include "oslib/host_names.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "runtime/rt_tls.h"
#include "win32/w32_registry.h"
#include "win32/w32_test_env.h"

namespace {

void set_tcpip_domain(const char *domain) {
  HKEY key;
  DWORD disp;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters",
                            0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, &disp),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "Domain", 0, REG_SZ, (const BYTE *)domain, (DWORD)strlen(domain) + 1),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace

// The domain and the sockets flag are process-wide and set once, so every
// case runs in its own child process.
TEST(HostNames, HostNameIsCompletedWithTheDomainWhenItFits) {
  struct {
    const char *host;
    const char *domain;  // null: no value
    int32_t size;
    const char *expect;
  } cases[] = {
      {"alpha", "corp.example", 256, "alpha.corp.example"},
      {"alpha.lan", "corp.example", 256, "alpha.lan"},   // already has a dot
      {"alpha", "", 256, "alpha"},                       // empty domain
      {"alpha", nullptr, 256, "alpha"},                  // no value at all
      {"alpha", "corp.example", 19, "alpha.corp.example"},  // exactly fits
      {"alpha", "corp.example", 18, "alpha"},            // would not fit: name alone
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.host) + " / " + (c.domain ? c.domain : "(none)") + " / " +
                 std::to_string(c.size));
    w32_test_in_child([&] {
      w32_test_fresh_root();
      setenv("TAVL_W32_HOSTNAME", c.host, 1);
      if (c.domain) set_tcpip_domain(c.domain);
      char buf[256];
      ASSERT_EQ(nt_gethostname(buf, c.size), 0);
      EXPECT_STREQ(buf, c.expect);
      char dom[256];
      uint32_t n = sizeof dom;
      EXPECT_EQ(nt_tcpip_domain(dom, &n), c.domain && *c.domain ? 1 : 0);
    });
  }
}

TEST(HostNames, WithoutWinsockTheComputerNameStandsIn) {
  w32_test_in_child([] {
    w32_test_fresh_root("BOXNAME");
    setenv("TAVL_W32_HOSTNAME", "alpha", 1);
    set_tcpip_domain("corp.example");
    w32_fault_arm("WSAStartup", 1, 10091);
    char buf[256];
    ASSERT_EQ(nt_gethostname(buf, 256), 0);
    EXPECT_STREQ(buf, "boxname");  // lower-cased, no domain
    // Winsock is never started again; the next call uses gethostname.
    ASSERT_EQ(nt_gethostname(buf, 256), 0);
    EXPECT_STREQ(buf, "alpha.corp.example");
  });
  w32_test_in_child([] {
    w32_test_fresh_root("BOXNAME");
    w32_fault_arm("gethostname", 1, WSANO_RECOVERY);
    w32_fault_arm("GetComputerNameA", 1, ERROR_NOT_ENOUGH_MEMORY);
    char buf[256];
    EXPECT_EQ(nt_gethostname(buf, 256), -1);
    EXPECT_EQ(rt_tls()->os_errno, 14);
  });
}

TEST(HostNames, OsGethostnameCutsToTheCallersLength) {
  w32_test_in_child([] {
    w32_test_fresh_root();
    setenv("TAVL_W32_HOSTNAME", "abcdefghij", 1);
    char buf[16];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(os_gethostname(buf, 5), 0);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(os_gethostname(buf, 0), -1);
    EXPECT_EQ(os_gethostname(buf, 1), 0);
    EXPECT_STREQ(buf, "");
  });
}

// A look-up that fails without an error code is tried again: 31 attempts at
// most, a one-second sleep before each of the 17th to 30th retries.
TEST(HostNames, LookupRetriesOnlyFailuresWithoutACode) {
  struct {
    int failures;
    DWORD error;
    int result;
    int sleeps;
    int left;  // faults not used up: attempts = failures - left (+1 on success)
  } cases[] = {
      {16, 0, 0, 0, 0},
      {17, 0, 0, 1, 0},
      {30, 0, 0, 14, 0},
      {31, 0, -1, 14, 0},
      {40, 0, -1, 14, 9},        // gives up after 31 attempts
      {5, WSAHOST_NOT_FOUND, -1, 0, 4},  // a coded failure is never retried
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("failures " + std::to_string(c.failures) + " error " + std::to_string(c.error));
    w32_test_in_child([&] {
      w32_test_fresh_root();
      w32_use_virtual_time(0);
      w32_fault_arm("gethostbyname", c.failures, c.error);
      os_host_rec rec;
      EXPECT_EQ(os_gethostbyname_r("localhost", &rec, nullptr), c.result);
      w32_sleep_log log = w32_sleep_log_get();
      EXPECT_EQ(log.calls, c.sleeps);
      EXPECT_EQ(log.total_ms, 1000 * c.sleeps);
      if (c.result == 0) {
        EXPECT_STREQ(rec.name, "localhost");
        EXPECT_EQ(rec.addr_type, 2);
        EXPECT_EQ(rec.addr_len, 4);
        EXPECT_EQ(memcmp(rec.addr, "\x7f\0\0\x01", 4), 0);
      } else {
        EXPECT_EQ(rt_tls()->os_errno, (int32_t)c.error);
      }
      // Count the faults still armed: each makes one direct call fail.
      int left = 0;
      while (left < 50 && !w32_gethostbyname("localhost")) left++;
      EXPECT_EQ(left, c.left);
    });
  }
  // The service look-up shares the rule.
  w32_test_in_child([] {
    w32_test_fresh_root();
    w32_use_virtual_time(0);
    w32_fault_arm("getservbyname", 31, 0);
    os_serv_rec rec;
    EXPECT_EQ(os_getservbyname_r("https", "tcp", &rec, nullptr), -1);
    EXPECT_EQ(w32_sleep_log_get().calls, 14);
  });
}

TEST(HostNames, RecordsTakeTheEntryFields) {
  w32_test_in_child([] {
    w32_test_fresh_root();
    // 443 in network order is 0xBB01: the port is sign-extended.
    os_serv_rec s;
    memset(&s, 'x', sizeof s);
    ASSERT_EQ(os_getservbyname_r("https", "tcp", &s, nullptr), 0);
    EXPECT_STREQ(s.name, "https");
    EXPECT_STREQ(s.proto, "tcp");
    EXPECT_EQ(s.port, (int32_t)(int16_t)htons(443));
    EXPECT_LT(s.port, 0);
    // An unknown service fails at once with a code: no 31 attempts.
    w32_use_virtual_time(0);
    EXPECT_EQ(os_getservbyname_r("no-such-service-xyz", "tcp", &s, nullptr), -1);
    EXPECT_EQ(rt_tls()->os_errno, WSANO_DATA);
    EXPECT_EQ(w32_sleep_log_get().calls, 0);

    set_tcpip_domain("corp.example");
    const char lo[4] = {127, 0, 0, 1};
    os_host_rec h;
    ASSERT_EQ(os_gethostbyaddr_r(lo, 4, 2, &h, nullptr), 0);
    EXPECT_STREQ(h.name, "localhost.corp.example");
    EXPECT_EQ(h.addr_len, 4);
    EXPECT_EQ(h.addr_type, 2);
    EXPECT_EQ(memcmp(h.addr, lo, 4), 0);
    w32_hostent *e = nt_gethostbyaddr(lo, 4, 2);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->h_name, "localhost.corp.example");
    w32_fault_arm("gethostbyaddr", 1, WSANO_DATA);
    EXPECT_EQ(os_gethostbyaddr_r(lo, 4, 2, &h, nullptr), -1);
    EXPECT_EQ(rt_tls()->os_errno, WSANO_DATA);
  });
}

TEST(HostNames, SignalTableAndTokenizer) {
  auto fn = [](int) {};
  os_sig_handler f = +fn;
  EXPECT_EQ(os_signal(16, (os_sig_handler)0), nullptr);
  os_sig_handler dfl = os_signal(16, f);
  EXPECT_NE(dfl, nullptr);  // the stored default, not 0
  EXPECT_EQ(os_signal(16, (os_sig_handler)1), f);
  os_sig_handler ign = os_signal(16, (os_sig_handler)0);
  EXPECT_NE(ign, nullptr);
  EXPECT_NE(ign, dfl);
  EXPECT_EQ(os_signal(16, f), dfl);
  EXPECT_EQ(os_signal(64, f), (os_sig_handler)-1);
  EXPECT_EQ(os_signal(-1, f), (os_sig_handler)-1);

  // Two tokenizations interleaved: each keeps its own state.
  char a[] = "one two three", b[] = "x,y";
  char *sa = nullptr, *sb = nullptr;
  EXPECT_STREQ(os_strtok_r(a, " ", &sa), "one");
  EXPECT_STREQ(os_strtok_r(b, ",", &sb), "x");
  EXPECT_STREQ(os_strtok_r(nullptr, " ", &sa), "two");
  EXPECT_STREQ(os_strtok_r(nullptr, ",", &sb), "y");
  EXPECT_STREQ(os_strtok_r(nullptr, " ", &sa), "three");
  EXPECT_EQ(os_strtok_r(nullptr, ",", &sb), nullptr);
}
