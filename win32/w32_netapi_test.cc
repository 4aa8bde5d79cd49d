/*
 * Runs the network calls against a fresh root whose computer name is TESTBOX, writing keys with
 * w32_netapi_set and reading the effect back through the public queries. A key counts from the
 * next query on, because the configuration is not cached. Buffers from successful queries go back
 * through NetApiBufferFree.
 */
#include "win32/w32_netapi.h"

#include <gtest/gtest.h>

#include <string>

#include "win32/w32_test_env.h"

namespace {

std::string narrow(const WCHAR *w) {
  std::string s;
  while (*w) s += (char)*w++;
  return s;
}

const WCHAR k_corp[] = {'c', 'o', 'r', 'p', 0};

}  // namespace

TEST(W32NetApi, ServerInfoAnswersFromTheConfiguration) {
  w32_test_fresh_root("TESTBOX");
  LPBYTE buf = nullptr;
  ASSERT_EQ(NetServerGetInfo(nullptr, 101, &buf), (DWORD)NERR_Success);
  SERVER_INFO_101 *si = (SERVER_INFO_101 *)buf;
  EXPECT_EQ(narrow(si->sv101_name), "TESTBOX");
  EXPECT_EQ(si->sv101_type & (SV_TYPE_DOMAIN_CTRL | SV_TYPE_DOMAIN_BAKCTRL), 0u);
  EXPECT_EQ(si->sv101_platform_id, (DWORD)PLATFORM_ID_NT);
  EXPECT_EQ(NetApiBufferFree(buf), (DWORD)NERR_Success);

  // 0x1013 is the default 0x1003 plus the SV_TYPE_DOMAIN_BAKCTRL bit, 0x10.
  ASSERT_EQ(w32_netapi_set("server_type", "0x1013"), 0u);
  // Covers the "\\" prefix and the case-insensitive match in one name.
  const WCHAR self[] = {'\\', '\\', 't', 'e', 's', 't', 'b', 'o', 'x', 0};
  ASSERT_EQ(NetServerGetInfo((LPWSTR)self, 101, &buf), (DWORD)NERR_Success);
  EXPECT_EQ(((SERVER_INFO_101 *)buf)->sv101_type, 0x1013u);
  NetApiBufferFree(buf);

  EXPECT_EQ(NetServerGetInfo(nullptr, 100, &buf), (DWORD)ERROR_INVALID_LEVEL);
  const WCHAR other[] = {'E', 'L', 'S', 'E', 0};
  EXPECT_EQ(NetServerGetInfo((LPWSTR)other, 101, &buf), (DWORD)ERROR_BAD_NETPATH);
  // buf held the freed block's address before the two failing calls, so null proves that they
  // clear it.
  EXPECT_EQ(buf, nullptr);
}

TEST(W32NetApi, DomainControllerIsConfiguredPerDomain) {
  w32_test_fresh_root("TESTBOX");
  LPBYTE buf = nullptr;
  EXPECT_EQ(NetGetDCName(nullptr, k_corp, &buf), (DWORD)NERR_DCNotFound);
  EXPECT_EQ(buf, nullptr);

  // Stored in upper case and without a prefix, yet found for "corp" and returned with "\\" added.
  ASSERT_EQ(w32_netapi_set("dc.CORP", "PDC01"), 0u);
  ASSERT_EQ(NetGetDCName(nullptr, k_corp, &buf), (DWORD)NERR_Success);
  EXPECT_EQ(narrow((const WCHAR *)buf), "\\\\PDC01");
  NetApiBufferFree(buf);

  // Replacing and removing a key.
  ASSERT_EQ(w32_netapi_set("DC.corp", "\\\\PDC02"), 0u);
  ASSERT_EQ(NetGetDCName(nullptr, k_corp, &buf), (DWORD)NERR_Success);
  // Had "DC.corp" been added beside "dc.CORP" instead of replacing it, the first match would still
  // give PDC01.
  EXPECT_EQ(narrow((const WCHAR *)buf), "\\\\PDC02");
  NetApiBufferFree(buf);
  ASSERT_EQ(w32_netapi_set("dc.CORP", nullptr), 0u);
  EXPECT_EQ(NetGetDCName(nullptr, k_corp, &buf), (DWORD)NERR_DCNotFound);

  EXPECT_EQ(w32_netapi_set("bad=key", "x"), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(w32_netapi_set("k", "two\nlines"), (DWORD)ERROR_INVALID_PARAMETER);

  w32_fault_arm("NetGetDCName", 1, RPC_S_SERVER_UNAVAILABLE);
  // The armed code comes back as the status, where an ordinary query would now give
  // NERR_DCNotFound.
  EXPECT_EQ(NetGetDCName(nullptr, k_corp, &buf), (DWORD)RPC_S_SERVER_UNAVAILABLE);
}
