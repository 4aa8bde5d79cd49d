#include "win32/w32_winsock.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "win32/w32_test_env.h"

TEST(W32Winsock, StartupGrantsVersionOneOne) {
  WSADATA d;
  EXPECT_EQ(WSAStartup(0x0101, &d), 0);
  EXPECT_EQ(d.wVersion, 0x0101);
  EXPECT_EQ(WSAStartup(0x0202, &d), 0);
  EXPECT_EQ(d.wVersion, 0x0101);
  EXPECT_EQ(WSAStartup(0x0001, &d), WSAVERNOTSUPPORTED);
  w32_fault_arm("WSAStartup", 1, 10091);
  EXPECT_EQ(WSAStartup(0x0101, &d), 10091);
}

TEST(W32Winsock, HostNameFitsOrFails) {
  setenv("TAVL_W32_HOSTNAME", "alpha", 1);
  char buf[16];
  ASSERT_EQ(w32_gethostname(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "alpha");
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(w32_gethostname(buf, 5), -1);  // needs 6 bytes with the NUL
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  EXPECT_EQ(w32_gethostname(buf, 6), 0);
  EXPECT_STREQ(buf, "alpha");
  unsetenv("TAVL_W32_HOSTNAME");
  // The length is refused before any name is fetched, so the unset variable does not matter.
  EXPECT_EQ(w32_gethostname(buf, 0), -1);
}

TEST(W32Winsock, LookupsAndTheirErrorCodes) {
  w32_fault_clear();
  w32_hostent *h = w32_gethostbyname("localhost");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->h_addrtype, 2);
  EXPECT_EQ(h->h_length, 4);
  ASSERT_NE(h->h_addr_list[0], nullptr);
  // Compared as raw bytes because the address contains zeros, which would end a string comparison.
  EXPECT_EQ(memcmp(h->h_addr_list[0], "\x7f\0\0\x01", 4), 0);

  const char lo[4] = {127, 0, 0, 1};
  h = w32_gethostbyaddr(lo, 4, 2);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->h_name, "localhost");
  EXPECT_EQ(w32_gethostbyaddr(lo, 4, 23), nullptr);
  EXPECT_EQ(w32_gethostbyaddr(lo, 2, 2), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

  // A name that cannot exist reports a resolver code, never 0.
  WSASetLastError(0);
  EXPECT_EQ(w32_gethostbyname("no-such-host.invalid"), nullptr);
  int e = WSAGetLastError();
  // A range, because the exact code depends on how the machine's resolver answers.
  EXPECT_TRUE(e >= WSAHOST_NOT_FOUND && e <= WSANO_DATA) << e;

  // Cleared first so that a code left by the previous look-up cannot satisfy the check.
  WSASetLastError(0);
  EXPECT_EQ(w32_getservbyname("no-such-service-xyz", "tcp"), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSANO_DATA);

  // Injected failures, including one without a code.
  w32_fault_arm("gethostbyname", 1, 0);
  // The preset 99 shows that the fault itself writes its code, even when that is 0. The following
  // look-up succeeds because the fault is spent.
  WSASetLastError(99);
  EXPECT_EQ(w32_gethostbyname("localhost"), nullptr);
  EXPECT_EQ(WSAGetLastError(), 0);
  EXPECT_NE(w32_gethostbyname("localhost"), nullptr);
}
