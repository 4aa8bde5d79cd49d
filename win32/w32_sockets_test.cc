/*
 * Exercises the Winsock-style calls on real Linux sockets over loopback, and after failing calls
 * reads WSAGetLastError to check which error was reported. The fixture holds one WSAStartup for
 * each socket test, while the address, error-code and byte-order checks run without it. TP4
 * sockets are found again as entries under the osi directory of the test root, which is how the
 * tests see a name being taken and removed. The select tests replace poll with fakes that talk to
 * the test body through globals, so a global must be set before select runs and read after it.
 */
#include "win32/w32_sockets.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "win32/w32_test_env.h"

namespace {

// The base class supplies root_, so its SetUp runs before WSAStartup and its TearDown runs after
// everything else has been undone.
class sockets_test : public w32_root_test {
 protected:
  void SetUp() override {
    w32_root_test::SetUp();
    WSADATA d;
    ASSERT_EQ(WSAStartup(0x0101, &d), 0);
  }
  void TearDown() override {
    WSACleanup();
    // The poll hook is not tied to a fixture object; without this reset, a fake installed by one
    // select test would still answer in the next test.
    w32_set_poll(nullptr);
    w32_root_test::TearDown();
  }
  // A TP4 address of node and a selector number.
  static w32_sockaddr_tp tp(const char *node, unsigned sel) {
    // The selector goes in high byte first: 1526 is 0x05F6 and becomes {0x05, 0xF6}. Bits above
    // the low 16 are dropped.
    unsigned char b[2] = {(unsigned char)(sel >> 8), (unsigned char)sel};
    w32_sockaddr_tp a;
    // EXPECT is needed here, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_EQ(w32_tp_build(node, strlen(node), b, &a), 0);
    return a;
  }
};

TEST(tp_address, BuildsAndReadsTheSeventyTwoBytes) {
  unsigned char sel[2] = {0x05, 0xF6};
  w32_sockaddr_tp a;
  ASSERT_EQ(w32_tp_build("NODE7", 5, sel, &a), 0);
  const unsigned char *raw = reinterpret_cast<const unsigned char *>(&a);
  uint16_t w[4];
  // Copying the first eight bytes out lets them be read as 16-bit words in host byte order without
  // aliasing the struct.
  memcpy(w, raw, 8);
  EXPECT_EQ(w[0], 7);
  EXPECT_EQ(w[1], 0);
  EXPECT_EQ(w[2], 7);  // node length + 2
  EXPECT_EQ(w[3], 2);
  EXPECT_EQ(raw[8], 0x05);
  EXPECT_EQ(raw[9], 0xF6);
  // The selector sits at bytes 8 and 9, so the node text starts at 10; five characters fill 10 to
  // 14 and byte 15 must be zero.
  EXPECT_EQ(memcmp(raw + 10, "NODE7", 5), 0);
  EXPECT_EQ(raw[15], 0);
  char node[32];
  unsigned char back[2];
  ASSERT_EQ(w32_tp_read(&a, W32_TP_SIZE, node, sizeof node, back), 0);
  EXPECT_STREQ(node, "NODE7");
  EXPECT_EQ(back[0], 0x05);
  EXPECT_EQ(back[1], 0xF6);

  // The longest node is 62 characters: 8 header bytes, 2 selector bytes and 62 characters make 72,
  // and one more would not fit.
  std::string n62(62, 'n');
  EXPECT_EQ(w32_tp_build(n62.c_str(), 62, sel, &a), 0);
  EXPECT_EQ(w32_tp_build((n62 + "n").c_str(), 63, sel, &a), -1);
  EXPECT_EQ(w32_tp_read(&a, W32_TP_SIZE, node, sizeof node, back), -1);  // does not fit 32

  // Damaged addresses.
  struct damage {
    int offset;
    // Offsets 0, 4 and 6 are the words w[0], w[2] and w[3] above. The third word allows 2 to 64,
    // the node length plus 2, so 65 is just too large and 1 just too small.
    uint16_t value;
  } cases[] = {{0, 2}, {4, 65}, {4, 1}, {6, 3}};
  for (const damage &d : cases) {
    // Rebuilding in each round leaves exactly one damaged field, so a refusal can be blamed on
    // that field alone.
    ASSERT_EQ(w32_tp_build("N", 1, sel, &a), 0);
    memcpy(reinterpret_cast<unsigned char *>(&a) + d.offset, &d.value, 2);
    EXPECT_EQ(w32_tp_read(&a, W32_TP_SIZE, node, sizeof node, back), -1) << d.offset << " " << d.value;
  }
  ASSERT_EQ(w32_tp_build("N", 1, sel, &a), 0);
  EXPECT_EQ(w32_tp_read(&a, W32_TP_SIZE - 1, node, sizeof node, back), -1);
}

TEST_F(sockets_test, TpPathNamesNodeAndSelector) {
  EXPECT_EQ(w32_tp_path(tp("DBNODE", 1526)), root_ + "/osi/DBNODE.1526");
  // A slash in the node would turn the name into a path through another directory, so the result
  // is an empty path.
  EXPECT_EQ(w32_tp_path(tp("a/b", 1)), "");
  unsigned char sel[2] = {0, 1};
  w32_sockaddr_tp a;
  // The explicit length 3 keeps the embedded NUL, which tp() could not do because its strlen stops
  // at 1. Building accepts such a node and only the path refuses it.
  ASSERT_EQ(w32_tp_build("a\0b", 3, sel, &a), 0);
  EXPECT_EQ(w32_tp_path(a), "");
}

TEST(wsa_errors, LinuxErrnoToWinsock) {
  // The mapping is many-to-one: EAGAIN and EINPROGRESS share a code, as do ECONNRESET and EPIPE,
  // and ENOTSOCK and EBADF.
  const std::pair<int, int> cases[] = {
      {EINTR, WSAEINTR},           {EAGAIN, WSAEWOULDBLOCK},     {EINPROGRESS, WSAEWOULDBLOCK},
      {EADDRINUSE, WSAEADDRINUSE}, {ECONNRESET, WSAECONNRESET},  {EPIPE, WSAECONNRESET},
      {ECONNREFUSED, WSAECONNREFUSED}, {ETIMEDOUT, WSAETIMEDOUT}, {ENOTSOCK, WSAENOTSOCK},
      {EBADF, WSAENOTSOCK},        {EMSGSIZE, WSAEMSGSIZE},      {EOPNOTSUPP, WSAEOPNOTSUPP},
      {ENOTCONN, WSAENOTCONN},     {ENETUNREACH, WSAENETUNREACH}, {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
  };
  for (auto [e, w] : cases) EXPECT_EQ(w32_wsa_from_errno(e), w) << e;
}

TEST_F(sockets_test, StartUpIsCounted) {
  // Takes back the start-up made by SetUp, so the calls below run with none outstanding.
  WSACleanup();
  EXPECT_EQ(w32_socket(W32_AF_INET, W32_SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  int before = w32_wsa_started();
  // A clean-up too many fails and must leave the count unchanged, or the next WSAStartup would not
  // bring the layer back up.
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(w32_wsa_started(), before);
  WSADATA d;
  // This start-up also balances the WSACleanup in TearDown.
  ASSERT_EQ(WSAStartup(0x0101, &d), 0);
  EXPECT_EQ(d.wVersion, 0x0101);
  SOCKET s = w32_socket(W32_AF_INET, W32_SOCK_STREAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  EXPECT_TRUE(fcntl((int)s, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(closesocket(s), 0);
  EXPECT_EQ(w32_socket(3, W32_SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
  // The family is known here but not with a stream type, hence a different error than for family
  // 3.
  EXPECT_EQ(w32_socket(W32_AF_ISO, W32_SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAESOCKTNOSUPPORT);
}

TEST_F(sockets_test, TcpCallsOverLoopback) {
  SOCKET l = w32_socket(W32_AF_INET, W32_SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = w32_inet_addr("127.0.0.1");
  ASSERT_EQ(w32_bind(l, &a, sizeof a), 0);
  ASSERT_EQ(w32_listen(l, 4), 0);
  int n = sizeof a;
  // The port was left 0 at bind, so the kernel chose one; reading the name back into a gives
  // connect the real port.
  ASSERT_EQ(w32_getsockname(l, &a, &n), 0);
  SOCKET c = w32_socket(W32_AF_INET, W32_SOCK_STREAM, 0);
  // One thread can do both ends, because the kernel completes the connection into the listen queue
  // before accept is called.
  ASSERT_EQ(w32_connect(c, &a, sizeof a), 0);
  sockaddr_in peer{};
  n = sizeof peer;
  SOCKET s = w32_accept(l, &peer, &n);
  ASSERT_NE(s, INVALID_SOCKET);
  EXPECT_TRUE(fcntl((int)s, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(peer.sin_addr.s_addr, w32_htonl(0x7F000001));
  // Too small an address room.
  int small = 4;
  EXPECT_EQ(w32_getpeername(c, &peer, &small), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

  w32_linger lg = {1, 60};
  ASSERT_EQ(w32_setsockopt(c, W32_SOL_SOCKET, W32_SO_LINGER, (const char *)&lg, sizeof lg), 0);
  struct linger got{};
  socklen_t gl = sizeof got;
  // The plain getsockopt goes around the layer and shows what the kernel really stored.
  getsockopt((int)c, SOL_SOCKET, SO_LINGER, &got, &gl);
  EXPECT_EQ(got.l_onoff, 1);
  EXPECT_EQ(got.l_linger, 60);
  int on = 1;
  EXPECT_EQ(w32_setsockopt(c, W32_SOL_SOCKET, 0x7777, (const char *)&on, sizeof on), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);

  uint32_t nb = 1;
  ASSERT_EQ(ioctlsocket(c, W32_FIONBIO, &nb), 0);
  char buf[16];
  EXPECT_EQ(w32_recv(c, buf, sizeof buf, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  EXPECT_EQ(w32_recv(c, buf, 1, W32_MSG_OOB), SOCKET_ERROR);  // no urgent byte
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  // Blocking mode is restored so that the receives below wait for their data instead of racing its
  // arrival.
  nb = 0;
  ASSERT_EQ(ioctlsocket(c, W32_FIONBIO, &nb), 0);
  EXPECT_FALSE(fcntl((int)c, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(ioctlsocket(c, 1, &nb), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

  ASSERT_EQ(w32_send(s, "abc", 3, 0), 3);
  ASSERT_EQ(w32_send(s, "!", 1, W32_MSG_OOB), 1);
  uint32_t avail = 0;
  EXPECT_EQ(ioctlsocket(c, W32_FIONREAD, &avail), 0);
  // The urgent byte stays out of the normal stream, so this read gets only "abc" and the "!" needs
  // its own W32_MSG_OOB read.
  EXPECT_EQ(w32_recv(c, buf, 3, 0), 3);
  EXPECT_EQ(w32_recv(c, buf, 1, W32_MSG_OOB), 1);
  EXPECT_EQ(buf[0], '!');

  // The peer gone: a send reports a reset, and no SIGPIPE ends the test.
  ASSERT_EQ(w32_shutdown(s, W32_SD_BOTH), 0);
  EXPECT_EQ(closesocket(s), 0);
  int rc = 0;
  // The first sends can succeed, since the kernel accepts the bytes before the peer's reset
  // arrives; the loop repeats until one fails, at most 100 times.
  for (int i = 0; i < 100 && rc != SOCKET_ERROR; ++i) rc = w32_send(c, buf, sizeof buf, 0);
  EXPECT_EQ(rc, SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  EXPECT_EQ(w32_shutdown(c, 7), SOCKET_ERROR);
  closesocket(c);
  closesocket(l);
  // Nothing may be opened between the two closes, or the descriptor number could be reused and the
  // second close would succeed.
  EXPECT_EQ(closesocket(l), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(sockets_test, TpSocketsKeepMessagesAndTheirNames) {
  SOCKET l = w32_socket(W32_AF_ISO, W32_SOCK_SEQPACKET, W32_ISOPROTO_TP4);
  ASSERT_NE(l, INVALID_SOCKET);
  w32_sockaddr_tp la = tp("SERVER", 1526);
  ASSERT_EQ(w32_bind(l, &la, W32_TP_SIZE), 0);
  ASSERT_EQ(w32_listen(l, 4), 0);
  // The name is in use while the listener holds it.
  SOCKET other = w32_socket(W32_AF_ISO, W32_SOCK_SEQPACKET, 0);
  EXPECT_EQ(w32_bind(other, &la, W32_TP_SIZE), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
  closesocket(other);

  SOCKET c = w32_socket(W32_AF_ISO, W32_SOCK_SEQPACKET, W32_ISOPROTO_TP4);
  w32_sockaddr_tp ca = tp("CLIENT", 4);
  // The client binds its own name before connecting, so that accept has a name to report for it.
  ASSERT_EQ(w32_bind(c, &ca, W32_TP_SIZE), 0);
  ASSERT_EQ(w32_connect(c, &la, W32_TP_SIZE), 0);
  w32_sockaddr_tp seen;
  int n = W32_TP_SIZE;
  SOCKET s = w32_accept(l, &seen, &n);
  ASSERT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(n, W32_TP_SIZE);
  EXPECT_EQ(memcmp(&seen, &ca, W32_TP_SIZE), 0);
  n = W32_TP_SIZE;
  ASSERT_EQ(w32_getpeername(c, &seen, &n), 0);
  EXPECT_EQ(memcmp(&seen, &la, W32_TP_SIZE), 0);
  n = W32_TP_SIZE;
  ASSERT_EQ(w32_getsockname(c, &seen, &n), 0);
  EXPECT_EQ(memcmp(&seen, &ca, W32_TP_SIZE), 0);

  ASSERT_EQ(w32_send(c, "one", 3, 0), 3);
  ASSERT_EQ(w32_send(c, "two", 3, 0), 3);
  char buf[16];
  // The buffer has room for both messages, so a result of 3 rather than 6 shows that message
  // boundaries are kept.
  EXPECT_EQ(w32_recv(s, buf, sizeof buf, 0), 3);
  EXPECT_EQ(w32_recv(s, buf, sizeof buf, 0), 3);
  EXPECT_EQ(memcmp(buf, "two", 3), 0);
  EXPECT_EQ(w32_send(c, "!", 1, W32_MSG_OOB), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEOPNOTSUPP);
  int on = 1;
  EXPECT_EQ(w32_setsockopt(c, W32_IPPROTO_TCP, W32_TCP_NODELAY, (const char *)&on, sizeof on), SOCKET_ERROR);

  // Each socket's own bound name goes with it; the accepted one owns none.
  struct stat st;
  closesocket(s);
  EXPECT_EQ(stat((root_ + "/osi/SERVER.1526").c_str(), &st), 0);
  closesocket(c);
  EXPECT_NE(stat((root_ + "/osi/CLIENT.4").c_str(), &st), 0);
  closesocket(l);
  EXPECT_NE(stat((root_ + "/osi/SERVER.1526").c_str(), &st), 0);

  // Nobody listening: refused.
  c = w32_socket(W32_AF_ISO, W32_SOCK_SEQPACKET, 0);
  EXPECT_EQ(w32_connect(c, &la, W32_TP_SIZE), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  // The short length is reported as WSAEFAULT even though nobody listens at that name.
  EXPECT_EQ(w32_connect(c, &la, 10), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  closesocket(c);
}

// Starts at a value that neither select call below passes on, so a stale value cannot look like a
// real timeout.
int g_timeout = -2;
int fake_poll(struct pollfd *fds, nfds_t n, int timeout) {
  g_timeout = timeout;
  // Only the second descriptor is ready to read.
  for (nfds_t i = 0; i < n; ++i) fds[i].revents = i == 1 ? POLLIN : 0;
  return 1;
}

TEST_F(sockets_test, SelectWaitsToTheMillisecondAndFiltersTheSets) {
  w32_set_poll(fake_poll);
  w32_fd_set r{};
  r.fd_count = 2;
  r.fd_array[0] = (SOCKET)w32_socket(W32_AF_INET, W32_SOCK_STREAM, 0);
  r.fd_array[1] = (SOCKET)w32_socket(W32_AF_INET, W32_SOCK_STREAM, 0);
  SOCKET second = r.fd_array[1];
  // 2 s and 500001 µs are 2500.001 ms, which must round up to 2501; rounding down would end the
  // wait too early.
  w32_timeval tv = {2, 500001};
  EXPECT_EQ(w32_select(0, &r, nullptr, nullptr, &tv), 1);
  EXPECT_EQ(g_timeout, 2501);
  EXPECT_EQ(r.fd_count, 1u);
  EXPECT_EQ(r.fd_array[0], second);
  r.fd_count = 1;
  // A null timeout becomes -1, poll's wait without limit. The remaining socket is now at index 0,
  // which the fake never marks, so the result is 0.
  EXPECT_EQ(w32_select(0, &r, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(g_timeout, -1);
  w32_fd_set none{};
  EXPECT_EQ(w32_select(0, &none, nullptr, nullptr, &tv), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  closesocket(second);
}

// The poll entries select made (one per socket, its events) and the
// readiness a case gives the first socket (the second is never ready).
std::vector<std::pair<int, short>> g_entries;
short g_first_ready = 0;
int recording_poll(struct pollfd *fds, nfds_t n, int) {
  g_entries.clear();
  for (nfds_t i = 0; i < n; ++i) {
    g_entries.push_back({fds[i].fd, fds[i].events});
    // As with the real poll, an event is reported only if it was asked for, except error, hang-up
    // and invalid descriptor, which always come through.
    fds[i].revents = i == 0 ? (short)(g_first_ready & (fds[i].events | POLLERR | POLLHUP | POLLNVAL)) : 0;
  }
  return g_first_ready ? 1 : 0;
}

// A socket named in several sets is polled once, for the events of all
// of them, and each set keeps it by its own event; a hang-up or an error
// puts it in every set it was in.
TEST_F(sockets_test, SelectPollsASocketOnceForAllItsSets) {
  w32_set_poll(recording_poll);
  SOCKET a = w32_socket(W32_AF_INET, W32_SOCK_STREAM, 0);
  SOCKET b = w32_socket(W32_AF_INET, W32_SOCK_STREAM, 0);
  // The count adds up the sets and not the sockets: a hang-up on a alone gives 1 + 1 + 1 = 3.
  const struct {
    short ready;
    int count;
    uint32_t read, write, except;  // a kept in the set (b never is)
  } cases[] = {
      {POLLIN, 1, 1, 0, 0},           {POLLPRI, 1, 0, 0, 1},
      {POLLOUT, 1, 0, 1, 0},          {POLLIN | POLLPRI, 2, 1, 0, 1},
      {POLLHUP, 3, 1, 1, 1},          {POLLERR, 3, 1, 1, 1},
      {0, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    g_first_ready = c.ready;
    // select overwrites the sets with its result, so each case fills them anew.
    w32_fd_set r{}, w{}, e{};
    r.fd_count = 2;
    r.fd_array[0] = a;
    r.fd_array[1] = b;
    w.fd_count = 1;
    w.fd_array[0] = a;
    e.fd_count = 2;
    // Here b stands before a, the reverse of the read set. The poll entries must still follow
    // first appearance, and a must move down to slot 0 when b is dropped.
    e.fd_array[0] = b;
    e.fd_array[1] = a;
    w32_timeval tv = {1, 0};
    EXPECT_EQ(w32_select(0, &r, &w, &e, &tv), c.count) << c.ready;
    ASSERT_EQ(g_entries.size(), 2u);
    EXPECT_EQ(g_entries[0], std::make_pair((int)a, (short)(POLLIN | POLLOUT | POLLPRI)));
    EXPECT_EQ(g_entries[1], std::make_pair((int)b, (short)(POLLIN | POLLPRI)));
    EXPECT_EQ(r.fd_count, c.read) << c.ready;
    EXPECT_EQ(w.fd_count, c.write) << c.ready;
    EXPECT_EQ(e.fd_count, c.except) << c.ready;
    if (r.fd_count) {
      EXPECT_EQ(r.fd_array[0], a);
    }
    if (e.fd_count) {
      EXPECT_EQ(e.fd_array[0], a);
    }
  }
  closesocket(a);
  closesocket(b);
}

TEST(inet_addr, DottedTexts) {
  EXPECT_EQ(w32_inet_addr("127.0.0.1"), htonl(0x7F000001));
  // With fewer than four parts the last one fills the remaining bytes, so "10.1" means 10.0.0.1.
  EXPECT_EQ(w32_inet_addr("10.1"), htonl(0x0A000001));
  EXPECT_EQ(w32_inet_addr(""), W32_INADDR_NONE);
  EXPECT_EQ(w32_inet_addr(nullptr), W32_INADDR_NONE);
  EXPECT_EQ(w32_inet_addr("1.2.3.4.5"), W32_INADDR_NONE);
  EXPECT_EQ(w32_ntohs(w32_htons(1526)), 1526);
  EXPECT_EQ(w32_htons(0x0102), htons(0x0102));
  EXPECT_EQ(w32_ntohl(w32_htonl(7)), 7u);
}

}  // namespace
