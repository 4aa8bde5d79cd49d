#include "net/asf_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "net/asf_flat.h"
#include "net/asf_test_env.h"
#include "runtime/rt_tls.h"

using namespace asftest;

namespace {

int32_t &err_no() { return rt_tls()->os_errno; }

// A plain TCP listener on 127.0.0.1 with an ephemeral port.
struct tcp_peer {
  int lfd = -1;
  int fd = -1;
  int port = 0;
  tcp_peer() {
    lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lfd, (sockaddr *)&a, sizeof a);
    listen(lfd, 4);
    socklen_t n = sizeof a;
    getsockname(lfd, (sockaddr *)&a, &n);
    port = ntohs(a.sin_port);
  }
  ~tcp_peer() {
    if (fd >= 0) close(fd);
    close(lfd);
  }
  std::string address() const { return "127.0.0.1|" + std::to_string(port) + "|soctcp"; }
  bool accept_one() {
    fd = accept(lfd, nullptr, nullptr);
    return fd >= 0;
  }
};

// Fills the association's send buffer with text and returns it.
asf_buffer *fill_send(asf_assoc *a, const std::string &text) {
  asf_buffer *b = a->slots[ASF_BUF_SEND];
  if (!b) return nullptr;
  memcpy(b->start + b->reserve, text.data(), text.size());
  b->cur = b->start + b->reserve;
  b->len = (int32_t)text.size();
  return b;
}

std::string read_peer(int fd, size_t n) {
  std::string s(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd, s.data() + got, n - got, 0);
    if (r <= 0) break;
    got += (size_t)r;
  }
  s.resize(got);
  return s;
}

class tcp_test : public drv_test {
 protected:
  struct received {
    int32_t status;
    int32_t secondary;
  };
  // A receive with the time limit: status 0 with the bytes in *got (the
  // buffer handed back to its slot), else the control block's status and
  // secondary.
  received receive_text(asf_assoc *a, int32_t limit, std::string *got) {
    asf_control_block rc = ctl(a, limit);
    asf_buffer *rb = nullptr;
    if (asf_driver_receive(&rc, &rb) != 0) return {rc.status, rc.secondary};
    got->assign(rb->cur, (size_t)rb->len);
    asf_buffer_put(a, ASF_SLOT_RECEIVE | ASF_SLOT_NORMAL, rb);
    return {0, 0};
  }
};

// ---- address texts ---------------------------------------------------------------

struct parse_case {
  const char *text;
  bool listener;
  int32_t status;    // 0: parsed
  const char *ip;    // dotted, when parsed
  int port;
};

TEST_F(tcp_test, ParsesAddressTexts) {
  const parse_case cases[] = {
      {"127.0.0.1|1526|soctcp", false, 0, "127.0.0.1", 1526},
      {"localhost|1526|soctcp", false, 0, "127.0.0.1", 1526},
      {"10.1.2.3|ftp|soctcp", false, 0, "10.1.2.3", 21},
      {"10.1.2.3||soctcp", false, 0, "10.1.2.3", 0},
      {"*|1526|soctcp", true, 0, "0.0.0.0", 1526},
      {"*127.0.0.1|1526|soctcp", false, 0, "127.0.0.1", 1526},
      // A connector's lone star leaves an empty host: no broadcast connect.
      {"*|1526|soctcp", false, ASF_E_HOST, nullptr, 0},
      {"1.2.3.4.5|1526|soctcp", false, ASF_E_HOST, nullptr, 0},
      {"127.0.0.1|70000|soctcp", false, ASF_E_SERVICE, nullptr, 0},
      {"127.0.0.1|1526", false, ASF_E_ADDRESS, nullptr, 0},
      {"127.0.0.1", false, ASF_E_ADDRESS, nullptr, 0},
      {"", false, ASF_E_ADDRESS, nullptr, 0},
  };
  for (const parse_case &c : cases) {
    asf_driver_block drv{};
    drv.flags = c.listener ? ASF_DRV_LISTENING : ASF_DRV_CONNECTING;
    asf_addr_rec rec{};
    asf_control_block cb{};
    int32_t rc = asf_tcp_parse(c.text, &rec, &cb, &drv);
    EXPECT_EQ(cb.status, c.status) << c.text;
    EXPECT_EQ(rc, c.status == 0 ? 0 : -1) << c.text;
    if (c.status != 0) continue;
    asf_tcp_addr a = asf_tcp_addr_get(rec);
    EXPECT_EQ(a.ip, inet_addr(c.ip)) << c.text;
    EXPECT_EQ(a.port, (uint32_t)htons((uint16_t)c.port)) << c.text;
  }
  asf_control_block cb{};
  asf_addr_rec rec{};
  EXPECT_EQ(asf_tcp_parse(nullptr, &rec, &cb, nullptr), -1);
  EXPECT_EQ(cb.status, ASF_E_ADDRESS);
  std::string big = std::string(396, 'h') + "|1|x";
  EXPECT_EQ(asf_tcp_parse(big.c_str(), &rec, &cb, nullptr), -1);
  EXPECT_EQ(cb.status, ASF_E_ADDRESS);
}

TEST_F(tcp_test, UnknownHostAndServiceNameTheirTextInTheMessage) {
  asf_addr_rec rec{};
  asf_control_block cb{};
  w32_fault_arm("gethostbyname", -1, WSAHOST_NOT_FOUND);
  EXPECT_EQ(asf_tcp_parse("dbhost7|1526|soctcp", &rec, &cb, nullptr), -1);
  EXPECT_EQ(cb.status, ASF_E_HOST);
  EXPECT_STREQ(cb.message, "dbhost7");
  w32_fault_clear();
  cb = {};
  w32_fault_arm("getservbyname", -1, WSANO_DATA);
  EXPECT_EQ(asf_tcp_parse("127.0.0.1|sqlturbo|soctcp", &rec, &cb, nullptr), -1);
  EXPECT_EQ(cb.status, ASF_E_SERVICE);
  EXPECT_STREQ(cb.message, "sqlturbo");
}

TEST_F(tcp_test, FormatsAddresses) {
  setenv("TAVL_W32_HOSTNAME", "ownbox", 1);
  asf_driver_block drv{};
  drv.name = "soctcp";
  auto text_of = [&](const char *ip, int port, int32_t *kind) {
    asf_addr_rec rec{};
    asf_tcp_addr_put(&rec, asf_tcp_addr{inet_addr(ip), htons((uint16_t)port)});
    asf_driver_request *r = nullptr;
    asf_control_block cb{};
    EXPECT_EQ(asf_tcp_format(&rec, &r, &drv, &cb), 0);
    keep(r);
    *kind = r ? r->spec->kind : -1;
    return r ? std::string(r->spec->text) : std::string();
  };
  int32_t kind = 0;
  EXPECT_EQ(text_of("127.0.0.1", 1526, &kind), "localhost|1526|soctcp");
  EXPECT_EQ(kind, ASF_ADDR_NAME);
  EXPECT_EQ(text_of("0.0.0.0", 1526, &kind), "WILDCARD|1526|soctcp");
  // The connection's own address (reported and requested alike).
  asf_tcp_addr own{inet_addr("10.9.8.7"), htons(99)};
  asf_tcp_addr_put(&drv.reported_addr, own);
  asf_tcp_addr_put(&drv.request_addr, own);
  EXPECT_EQ(text_of("10.9.8.7", 1526, &kind), "ownbox|1526|soctcp");
  EXPECT_EQ(kind, ASF_ADDR_NAME);
  w32_fault_arm("gethostbyaddr", -1, WSAHOST_NOT_FOUND);
  EXPECT_EQ(text_of("10.0.0.1", 80, &kind), "a000001|80|soctcp");
  EXPECT_EQ(kind, ASF_ADDR_HEX);
  unsetenv("TAVL_W32_HOSTNAME");
}

TEST_F(tcp_test, OsiAddressTexts) {
  asf_driver_block drv{};
  drv.name = "socosi";
  asf_addr_rec rec{};
  asf_control_block cb{};
  ASSERT_EQ(asf_osi_parse("NODE7|1526|socosi", &rec, &cb, &drv), 0);
  asf_osi_addr o = asf_osi_addr_get(rec);
  EXPECT_STREQ(o.node, "NODE7");
  EXPECT_EQ(o.selector[0], 0x05);
  EXPECT_EQ(o.selector[1], 0xF6);
  asf_driver_request *r = nullptr;
  ASSERT_EQ(asf_osi_format(&rec, &r, &drv, &cb), 0);
  keep(r);
  EXPECT_STREQ(r->spec->text, "NODE7|1526|socosi");
  EXPECT_EQ(r->spec->kind, ASF_ADDR_NAME);
  ASSERT_EQ(asf_osi_parse("N||socosi", &rec, &cb, &drv), 0);
  EXPECT_EQ(asf_osi_addr_get(rec).selector[1], 0);
  for (const char *bad : {"N|1526", "N|abc|socosi", "N|65536|socosi",
                          "12345678901234567890123456789012|1|socosi"}) {
    cb = {};
    EXPECT_EQ(asf_osi_parse(bad, &rec, &cb, &drv), -1) << bad;
    EXPECT_EQ(cb.status, ASF_E_ADDRESS) << bad;
  }
  std::string node31(31, 'n');
  EXPECT_EQ(asf_osi_parse((node31 + "|1|socosi").c_str(), &rec, &cb, &drv), 0);
}

// ---- Windows Sockets wrappers ------------------------------------------------------

// The errors each wrapper lists and the numbers it stores for them, as
// the driver's callers read them (the Winsock number less 10000 unless
// shown otherwise).
struct wrapper_row {
  const char *call;
  std::vector<int> listed;
  std::map<int, int> exceptions;
};

const std::vector<wrapper_row> &wrapper_rows() {
  static const std::vector<wrapper_row> rows = {
      {"accept", {WSAEINTR, WSAEFAULT, WSAEINVAL, WSAEMFILE, WSAEWOULDBLOCK, WSAEINPROGRESS, WSAENOTSOCK,
                  WSAEOPNOTSUPP, WSAENETDOWN, WSAENOBUFS, WSANOTINITIALISED},
       {{WSAENOTSOCK, 9}}},
      {"bind", {WSAEFAULT, WSAEINVAL, WSAEINPROGRESS, WSAENOTSOCK, WSAEAFNOSUPPORT, WSAEADDRINUSE,
                WSAENETDOWN, WSAENOBUFS, WSANOTINITIALISED},
       {{WSAEINVAL, 9}, {WSAEAFNOSUPPORT, 49}, {WSAENETDOWN, 13}}},
      {"closesocket", {WSAEINTR, WSAEWOULDBLOCK, WSAEINPROGRESS, WSAENOTSOCK, WSAENETDOWN, WSANOTINITIALISED},
       {{WSAENOTSOCK, 9}}},
      {"connect", {WSAEINTR, WSAEFAULT, WSAEINVAL, WSAEMFILE, WSAEWOULDBLOCK, WSAEINPROGRESS, WSAENOTSOCK,
                   WSAEDESTADDRREQ, WSAEAFNOSUPPORT, WSAEADDRINUSE, WSAEADDRNOTAVAIL, WSAENETDOWN,
                   WSAENETUNREACH, WSAENOBUFS, WSAEISCONN, WSAETIMEDOUT, WSAECONNREFUSED, WSANOTINITIALISED},
       {{WSAEMFILE, 9}, {WSAEWOULDBLOCK, 36}}},
      {"ioctlsocket", {WSAEINVAL, WSAEINPROGRESS, WSAENOTSOCK, WSAENETDOWN, WSANOTINITIALISED},
       {{WSAENOTSOCK, 9}}},
      {"listen", {WSAEINVAL, WSAEMFILE, WSAEINPROGRESS, WSAENOTSOCK, WSAEOPNOTSUPP, WSAEADDRINUSE,
                  WSAENETDOWN, WSAENOBUFS, WSAEISCONN, WSANOTINITIALISED},
       {}},
      {"recv", {WSAEINTR, WSAEINVAL, WSAEWOULDBLOCK, WSAEINPROGRESS, WSAENOTSOCK, WSAEMSGSIZE, WSAEOPNOTSUPP,
                WSAENETDOWN, WSAECONNABORTED, WSAECONNRESET, WSAENOTCONN, WSAESHUTDOWN, WSANOTINITIALISED},
       {{WSAEINVAL, 14}, {WSAEOPNOTSUPP, 9}}},
      {"send", {WSAEINTR, WSAEACCES, WSAEFAULT, WSAEINVAL, WSAEWOULDBLOCK, WSAEINPROGRESS, WSAENOTSOCK,
                WSAEMSGSIZE, WSAEOPNOTSUPP, WSAENETDOWN, WSAENETRESET, WSAECONNABORTED, WSAECONNRESET,
                WSAENOBUFS, WSAENOTCONN, WSAESHUTDOWN, WSANOTINITIALISED},
       {{WSAENETRESET, 9}}},
      {"setsockopt", {WSAEFAULT, WSAEINVAL, WSAEINPROGRESS, WSAENOTSOCK, WSAENOPROTOOPT, WSAENETDOWN,
                      WSAENETRESET, WSAENOTCONN, WSANOTINITIALISED},
       {{WSAEINVAL, 14}, {WSAENOTCONN, 9}}},
      {"shutdown", {WSAEINVAL, WSAEINPROGRESS, WSAENOTSOCK, WSAENETDOWN, WSAENOTCONN, WSANOTINITIALISED}, {}},
      {"socket", {WSAEMFILE, WSAEINPROGRESS, WSAEPROTOTYPE, WSAEPROTONOSUPPORT, WSAESOCKTNOSUPPORT,
                  WSAEAFNOSUPPORT, WSAENETDOWN, WSAENOBUFS, WSANOTINITIALISED},
       {{WSAESOCKTNOSUPPORT, 13}, {WSAEAFNOSUPPORT, 13}}},
  };
  return rows;
}

// Calls one wrapper on a socket that is not open; its result is a failure.
bool call_fails(const std::string &call) {
  SOCKET bad = 1000000;
  char buf[4] = {0, 0, 0, 0};
  int len = 4;
  uint32_t arg = 0;
  int one = 1;
  if (call == "accept") return asf_ws_accept(bad, buf, &len) == INVALID_SOCKET;
  if (call == "bind") return asf_ws_bind(bad, buf, 4) == SOCKET_ERROR;
  if (call == "closesocket") return asf_ws_closesocket(bad) == SOCKET_ERROR;
  if (call == "connect") return asf_ws_connect(bad, buf, 4) == SOCKET_ERROR;
  if (call == "ioctlsocket") return asf_ws_ioctlsocket(bad, W32_FIONBIO, &arg) == SOCKET_ERROR;
  if (call == "listen") return asf_ws_listen(bad, 1) == SOCKET_ERROR;
  if (call == "recv") return asf_ws_recv(bad, buf, 4, 0) == SOCKET_ERROR;
  if (call == "send") return asf_ws_send(bad, buf, 4, 0) == SOCKET_ERROR;
  if (call == "setsockopt")
    return asf_ws_setsockopt(bad, W32_SOL_SOCKET, W32_SO_REUSEADDR, (const char *)&one, 4) == SOCKET_ERROR;
  if (call == "shutdown") return asf_ws_shutdown(bad, 2) == SOCKET_ERROR;
  if (call == "socket") return asf_ws_socket(W32_AF_INET, W32_SOCK_STREAM, 0) == INVALID_SOCKET;
  return false;
}

TEST_F(tcp_test, WrappersStoreTheErrorNumbersOfTheirRows) {
  for (const wrapper_row &row : wrapper_rows()) {
    for (int wsa : row.listed) {
      if (wsa == WSAEINTR) continue;  // repeated: below
      auto ex = row.exceptions.find(wsa);
      int want = ex != row.exceptions.end() ? ex->second : wsa == WSANOTINITIALISED ? 50 : wsa - 10000;
      err_no() = 777;
      w32_fault_arm(row.call, 1, (DWORD)wsa);
      EXPECT_TRUE(call_fails(row.call)) << row.call << " " << wsa;
      EXPECT_EQ(err_no(), want) << row.call << " " << wsa;
      w32_fault_clear();
    }
    // An error the row does not list leaves the number as it was.
    err_no() = 777;
    w32_fault_arm(row.call, 1, WSAELOOP);
    EXPECT_TRUE(call_fails(row.call)) << row.call;
    EXPECT_EQ(err_no(), 777) << row.call;
    w32_fault_clear();
  }
}

TEST_F(tcp_test, InterruptedCallsAreRepeatedButNeverTheClose) {
  // Two interruptions, then the real call (on a socket that is not open).
  w32_fault_arm("recv", 2, WSAEINTR);
  char buf[4];
  EXPECT_EQ(asf_ws_recv(1000000, buf, 4, 0), SOCKET_ERROR);
  EXPECT_EQ(err_no(), 38);
  EXPECT_EQ(w32_recv(1000000, buf, 4, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);  // both faults were used up
  SOCKET s = asf_ws_socket(W32_AF_INET, W32_SOCK_STREAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  w32_fault_arm("closesocket", 2, WSAEINTR);
  EXPECT_EQ(asf_ws_closesocket(s), SOCKET_ERROR);
  EXPECT_EQ(err_no(), 4);
  // The second armed failure is still there: the wrapper tried once.
  EXPECT_EQ(closesocket(s), SOCKET_ERROR);
  w32_fault_clear();
  EXPECT_EQ(closesocket(s), 0);
}

// ---- the TCP driver over loopback ----------------------------------------------------

TEST_F(tcp_test, ConnectsSendsAndReceivesThroughTheBinding) {
  tcp_peer peer;
  asf_assoc *a = assoc();
  a->header_reserve = 6;
  asf_control_block cb = ctl(a);
  ASSERT_EQ(asf_driver_connect(&cb, request(peer.address().c_str())), 0) << cb.status << " " << cb.secondary;
  ASSERT_TRUE(peer.accept_one());
  asf_binding *b = a->binding;
  EXPECT_EQ(b->state, ASF_BIND_CONNECTED);
  EXPECT_EQ(b->flags, 0x2u);
  EXPECT_EQ(a->drv, &b->drv);
  EXPECT_STREQ(b->drv.name, "soctcp");
  EXPECT_STREQ(b->drv.family, "socket");
  EXPECT_EQ(b->drv.bufsize, 4096);
  EXPECT_TRUE(b->drv.flags & ASF_DRV_CONNECTING);
  EXPECT_FALSE(b->drv.flags & ASF_DRV_TIMED);
  auto *st = static_cast<soc_state *>(b->drv.state);
  EXPECT_EQ(st->option_flags, 13);
  // The socket is back in blocking mode after the connect.
  EXPECT_FALSE(fcntl(st->socket, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(fcntl(st->socket, F_GETFD) & FD_CLOEXEC);

  asf_buffer *sb = fill_send(a, "hello, server");
  ASSERT_NE(sb, nullptr);
  EXPECT_EQ(sb->capacity, 4096);
  EXPECT_EQ(sb->reserve, 6);
  a->slots[ASF_BUF_SEND] = nullptr;  // taken out, as the protocol machine does
  ASSERT_EQ(asf_driver_send(&cb, sb), 0);
  EXPECT_EQ(read_peer(peer.fd, 13), "hello, server");
  // Reset and back in its slot.
  EXPECT_EQ(a->slots[ASF_BUF_SEND], sb);
  EXPECT_EQ(sb->cur, sb->start + 6);
  EXPECT_EQ(sb->len, 4096 - 6);

  ASSERT_EQ(send(peer.fd, "reply!", 6, 0), 6);
  asf_buffer *rb = nullptr;
  ASSERT_EQ(asf_driver_receive(&cb, &rb), 0);
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(std::string(rb->cur, (size_t)rb->len), "reply!");
  EXPECT_EQ(a->slots[ASF_BUF_RECEIVE], nullptr);  // the caller holds it
  EXPECT_EQ(asf_buffer_put(a, ASF_SLOT_RECEIVE | ASF_SLOT_NORMAL, rb), 0);

  // A transient buffer is sent but never reset nor stored.
  char data[] = "xyz";
  asf_buffer tb{data, 3, -2, 0, data, 3, 0};
  a->slots[ASF_BUF_SEND] = nullptr;
  ASSERT_EQ(asf_driver_send(&cb, &tb), 0);
  EXPECT_EQ(read_peer(peer.fd, 3), "xyz");
  EXPECT_EQ(a->slots[ASF_BUF_SEND], nullptr);
  a->slots[ASF_BUF_SEND] = sb;

  // Urgent data from the connecting side.
  asf_buffer *ub = a->slots[ASF_BUF_URGENT_SEND];
  a->slots[ASF_BUF_URGENT_SEND] = nullptr;
  ub->start[0] = '!';
  ub->cur = ub->start;
  ub->len = 1;
  ASSERT_EQ(asf_driver_send_urgent(&cb, ub), 0);
  EXPECT_EQ(a->slots[ASF_BUF_URGENT_SEND], ub);
  struct pollfd pf = {peer.fd, POLLPRI, 0};
  ASSERT_EQ(poll(&pf, 1, 5000), 1);
  char oob = 0;
  EXPECT_EQ(recv(peer.fd, &oob, 1, MSG_OOB), 1);
  EXPECT_EQ(oob, '!');

  // The handle option gives the socket in both words.
  int32_t words[2] = {-1, -1};
  asf_option_params opt{5, words};
  ASSERT_EQ(asf_driver_option(&cb, &opt), 0);
  EXPECT_EQ(words[0], st->socket);
  EXPECT_EQ(words[1], st->socket);
}

TEST_F(tcp_test, AHurriedCloseDoesNotLinger) {
  // The peer sees an orderly end after a close, a reset after a hurried
  // one (linger 0: nothing is held back for a peer that stopped reading).
  const struct {
    int32_t flags;
    bool reset;
  } cases[] = {{ASF_ASSOCABORT, false}, {(int32_t)ASF_ASSOCABORT | ASF_CLOSE_HARD, true},
               {(int32_t)ASF_RELEASE | ASF_CLOSE_HARD, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.flags);
    tcp_peer peer;
    asf_assoc *a = assoc();
    asf_control_block cb = ctl(a);
    ASSERT_EQ(asf_driver_connect(&cb, request(peer.address().c_str())), 0) << cb.status;
    ASSERT_TRUE(peer.accept_one());
    ASSERT_EQ(asf_driver_close(&cb, c.flags), 0);
    char byte;
    ssize_t n = recv(peer.fd, &byte, 1, 0);
    if (c.reset) {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(errno, ECONNRESET);
    } else {
      EXPECT_EQ(n, 0);
    }
  }
}

TEST_F(tcp_test, KeepAliveAndBufferSizeOptions) {
  tcp_peer peer;
  options_.keepalive = 1;
  options_.bufsize = 300;
  asf_assoc *a = assoc();
  asf_control_block cb = ctl(a);
  ASSERT_EQ(asf_driver_connect(&cb, request(peer.address().c_str())), 0) << cb.status;
  auto *st = static_cast<soc_state *>(a->drv->state);
  EXPECT_EQ(st->option_flags, 15);
  EXPECT_EQ(a->slots[ASF_BUF_RECEIVE]->capacity, 300);
  int on = 0;
  socklen_t n = sizeof on;
  getsockopt(st->socket, SOL_SOCKET, SO_KEEPALIVE, &on, &n);
  EXPECT_EQ(on, 1);
  getsockopt(st->socket, IPPROTO_TCP, TCP_NODELAY, &on, &n);
  EXPECT_EQ(on, 1);
}

TEST_F(tcp_test, TimeLimitsGiveStatusSixAndKeepTheBuffers) {
  tcp_peer peer;
  asf_assoc *a = assoc();
  asf_control_block cb = ctl(a, 2500);
  ASSERT_EQ(asf_driver_connect(&cb, request(peer.address().c_str())), 0);
  g_poll.result = 0;  // nothing becomes ready
  asf_buffer *rb = nullptr;
  asf_control_block rc = ctl(a, 750);  // a limit under a second waits first
  EXPECT_EQ(asf_driver_receive(&rc, &rb), -1);
  EXPECT_EQ(rc.status, ASF_ST_INTERRUPTED);
  // The whole limit, to the millisecond.
  EXPECT_EQ(g_poll.last_timeout, 750);
  EXPECT_EQ(rb, nullptr);
  EXPECT_NE(a->slots[ASF_BUF_RECEIVE], nullptr);

  asf_buffer *sb = fill_send(a, "data");
  a->slots[ASF_BUF_SEND] = nullptr;
  cb.status = 0;
  EXPECT_EQ(asf_driver_send(&cb, sb), -1);
  EXPECT_EQ(cb.status, ASF_ST_INTERRUPTED);
  EXPECT_EQ(a->slots[ASF_BUF_SEND], sb);

  // A later send finds its buffer and goes through.
  g_poll.result = -1;
  ASSERT_TRUE(peer.accept_one());
  sb = fill_send(a, "again");
  a->slots[ASF_BUF_SEND] = nullptr;
  EXPECT_EQ(asf_driver_send(&cb, sb), 0);
  EXPECT_EQ(read_peer(peer.fd, 5), "again");

  // A would-block from the socket is status 6 as well, the buffer kept.
  g_poll.result = 1;
  sb = fill_send(a, "more");
  a->slots[ASF_BUF_SEND] = nullptr;
  w32_fault_arm("send", 1, WSAEWOULDBLOCK);
  EXPECT_EQ(asf_driver_send(&cb, sb), -1);
  EXPECT_EQ(cb.status, ASF_ST_INTERRUPTED);
  EXPECT_EQ(cb.secondary, 35);
  EXPECT_EQ(a->slots[ASF_BUF_SEND], sb);
  w32_fault_arm("recv", 1, WSAEWOULDBLOCK);
  rb = nullptr;
  EXPECT_EQ(asf_driver_receive(&cb, &rb), -1);
  EXPECT_EQ(cb.status, ASF_ST_INTERRUPTED);
  EXPECT_NE(a->slots[ASF_BUF_RECEIVE], nullptr);
  // Other failures: -25580 with the error number.
  w32_fault_arm("send", 1, WSAECONNRESET);
  sb = fill_send(a, "more");
  a->slots[ASF_BUF_SEND] = nullptr;
  EXPECT_EQ(asf_driver_send(&cb, sb), -1);
  EXPECT_EQ(cb.status, ASF_E_OS);
  EXPECT_EQ(cb.secondary, 54);
  EXPECT_EQ(a->slots[ASF_BUF_SEND], sb);
  // A failed transient buffer is not put into the slot.
  char data[] = "xyz";
  asf_buffer tb{data, 3, -2, 0, data, 3, 0};
  a->slots[ASF_BUF_SEND] = nullptr;
  w32_fault_arm("send", 1, WSAECONNRESET);
  EXPECT_EQ(asf_driver_send(&cb, &tb), -1);
  EXPECT_EQ(a->slots[ASF_BUF_SEND], nullptr);
  EXPECT_EQ(tb.cur, data);
  a->slots[ASF_BUF_SEND] = sb;
}

TEST_F(tcp_test, AZeroByteReadIsAFailure) {
  tcp_peer peer;
  asf_assoc *a = assoc();
  asf_control_block cb = ctl(a);
  ASSERT_EQ(asf_driver_connect(&cb, request(peer.address().c_str())), 0);
  ASSERT_TRUE(peer.accept_one());
  close(peer.fd);
  peer.fd = -1;
  asf_buffer *before = a->slots[ASF_BUF_RECEIVE];
  asf_buffer *rb = nullptr;
  EXPECT_EQ(asf_driver_receive(&cb, &rb), -1);
  EXPECT_EQ(cb.status, ASF_E_OS);
  EXPECT_EQ(a->slots[ASF_BUF_RECEIVE], before);
  EXPECT_EQ(before->len, 0);
}

// The receive time-out on the socket, in ms (0: none).
int64_t socket_timeout_ms(int fd) {
  timeval tv{};
  socklen_t n = sizeof tv;
  if (getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &n) != 0) return -1;
  return (int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

// A time limit is the socket's own receive time-out too; from a second on
// it is the only wait: queued data, data that comes during the wait and
// the time-out itself take no wait call. Shorter limits wait first.
// Untimed receives clear a time-out left on the socket, also one of
// unknown origin (a socket taken over in a hand-off). The end of the
// stream and errors read the same on every road.
TEST_F(tcp_test, TimedReceiveWaitsInTheSocketFromASecondOn) {
  tcp_peer peer;
  asf_assoc *a = assoc();
  asf_control_block cb = ctl(a, 5000);
  ASSERT_EQ(asf_driver_connect(&cb, request(peer.address().c_str())), 0);
  ASSERT_TRUE(peer.accept_one());
  auto *st = static_cast<soc_state *>(a->drv->state);
  const int fd = st->socket;
  EXPECT_EQ(st->recv_timeout, 0);
  auto queue = [&](const char *text) {
    ASSERT_EQ(send(peer.fd, text, strlen(text), 0), (ssize_t)strlen(text));
    int queued = 0;
    while (ioctl(fd, FIONREAD, &queued) == 0 && queued < (int)strlen(text)) std::this_thread::yield();
  };
  auto receive = [&](int32_t limit, std::string *got) {
    const received r = receive_text(a, limit, got);
    EXPECT_NE(a->slots[ASF_BUF_RECEIVE], nullptr);  // back in its slot either way
    return r;
  };
  std::string got;

  // {limit, polls made, the socket's time-out after}; 0x7FFFFFFF ms is
  // about 25 days.
  const struct {
    int32_t limit;
    int polls;
    int timeout;
  } roads[] = {{1000, 0, 1000}, {5000, 0, 5000},   {5000, 0, 5000}, {0x7FFFFFFF, 0, 0x7FFFFFFF},
               {999, 1, 999},   {1, 1, 1},         {0, 0, 0},       {30000, 0, 30000},
               {-1, 0, 0},      {2000, 0, 2000}};
  for (const auto &r : roads) {
    queue("queued");
    const int polls = g_poll.calls;
    const received got_r = receive(r.limit, &got);
    EXPECT_EQ(got_r.status, 0) << r.limit;
    EXPECT_EQ(got, "queued") << r.limit;
    EXPECT_EQ(g_poll.calls - polls, r.polls) << r.limit;
    // The kernel keeps the time-out in clock ticks (up to 10 ms), rounded up.
    EXPECT_GE(socket_timeout_ms(fd), r.timeout) << r.limit;
    EXPECT_LE(socket_timeout_ms(fd), (int64_t)r.timeout + (r.timeout ? 10 : 0)) << r.limit;
    EXPECT_EQ(st->recv_timeout, r.timeout) << r.limit;
  }

  // A time-out of unknown origin is cleared before an untimed receive.
  const timeval left{1, 0};
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &left, sizeof left), 0);
  st->recv_timeout = -1;
  queue("again");
  EXPECT_EQ(receive(-1, &got).status, 0);
  EXPECT_EQ(got, "again");
  EXPECT_EQ(socket_timeout_ms(fd), 0);

  // Data sent during the wait is returned by that receive, with no wait call.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send(peer.fd, "late", 4, 0);
  });
  int polls = g_poll.calls;
  EXPECT_EQ(receive(10000, &got).status, 0);
  late.join();
  EXPECT_EQ(got, "late");
  EXPECT_EQ(g_poll.calls, polls);

  // Nothing comes: status 6 with error number 0, as a wait's time-out, and
  // not before the limit.
  polls = g_poll.calls;
  const auto t0 = std::chrono::steady_clock::now();
  received r = receive(1000, &got);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.status, ASF_ST_INTERRUPTED);
  EXPECT_EQ(r.secondary, 0);
  EXPECT_GE(waited, std::chrono::milliseconds(1000));
  EXPECT_EQ(g_poll.calls, polls);

  // An interrupted recv is an interrupted wait (status 6, 4), not repeated
  // with the whole limit again: the queued text stays for the next receive.
  queue("kept");
  w32_fault_arm("recv", 1, WSAEINTR);
  r = receive(5000, &got);
  EXPECT_EQ(r.status, ASF_ST_INTERRUPTED);
  EXPECT_EQ(r.secondary, 4);
  EXPECT_EQ(receive(5000, &got).status, 0);
  EXPECT_EQ(got, "kept");
  // Other failures of the recv are -25580 with the error number.
  w32_fault_arm("recv", 1, WSAECONNRESET);
  r = receive(5000, &got);
  EXPECT_EQ(r.status, ASF_E_OS);
  EXPECT_EQ(r.secondary, 54);

  // A time-out that cannot be set fails the receive with the error number
  // and leaves the socket's time-out unknown, so that the next receive
  // sets it again.
  queue("later");
  w32_fault_arm("setsockopt", 1, WSAENOTCONN);
  r = receive(3000, &got);
  EXPECT_EQ(r.status, ASF_E_OS);
  EXPECT_EQ(r.secondary, 9);
  EXPECT_EQ(st->recv_timeout, -1);
  EXPECT_EQ(receive(3000, &got).status, 0);
  EXPECT_EQ(got, "later");
  EXPECT_GE(socket_timeout_ms(fd), 3000);
  w32_fault_clear();

  // An urgent byte is no data: a receive with a limit waits on for data
  // until the limit, also where the wait before the recv ended for the
  // byte (a limit under a second), and the data after it is received.
  // The text sent 2 s later ends a receive that would wait past its limit.
  g_poll.result = -1;
  ASSERT_EQ(send(peer.fd, "U", 1, MSG_OOB), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::thread rescue([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    send(peer.fd, "late", 4, 0);
  });
  for (int32_t limit : {300, 1000}) {
    const auto u0 = std::chrono::steady_clock::now();
    r = receive(limit, &got);
    const auto took = std::chrono::steady_clock::now() - u0;
    EXPECT_EQ(r.status, ASF_ST_INTERRUPTED) << limit;
    EXPECT_GE(took, std::chrono::milliseconds(limit)) << limit;
  }
  rescue.join();
  EXPECT_EQ(receive(5000, &got).status, 0);
  EXPECT_EQ(got, "late");

  // The peer's close: a failure with an empty buffer and no error number
  // (none left from an earlier call), whatever the limit.
  shutdown(peer.fd, SHUT_WR);
  for (int32_t limit : {-1, 0, 500, 5000}) {
    err_no() = 54;
    r = receive(limit, &got);
    EXPECT_EQ(r.status, ASF_E_OS) << limit;
    EXPECT_EQ(r.secondary, 0) << limit;
    EXPECT_EQ(a->slots[ASF_BUF_RECEIVE]->len, 0) << limit;
  }
}

TEST_F(tcp_test, ConnectWaitsAtLeastTwentySeconds) {
  tcp_peer peer;
  for (int32_t limit : {5000, 30000, -1}) {
    asf_assoc *a = assoc();
    asf_control_block cb = ctl(a, limit);
    // The connect is still in progress; the wait says writable, but the
    // socket never connected.
    w32_fault_arm("connect", 1, WSAEWOULDBLOCK);
    g_poll.result = 1;
    EXPECT_EQ(asf_driver_connect(&cb, request(peer.address().c_str())), -1);
    EXPECT_EQ(g_poll.last_timeout, limit > 20000 ? limit : 20000) << limit;
    EXPECT_EQ(cb.status, ASF_E_CONNECT);
    EXPECT_EQ(a->binding->state, ASF_BIND_FAILED);
    EXPECT_EQ(a->binding->flags, 0x2u | 0x4u);
    EXPECT_EQ(a->binding->drv.state, nullptr);
    EXPECT_EQ(a->slots[ASF_BUF_SEND], nullptr);
    w32_fault_clear();
  }
  // A time-out of the wait fails the connect too.
  asf_assoc *a = assoc();
  asf_control_block cb = ctl(a, 100);
  w32_fault_arm("connect", 1, WSAEWOULDBLOCK);
  g_poll.result = 0;
  EXPECT_EQ(asf_driver_connect(&cb, request(peer.address().c_str())), -1);
  EXPECT_EQ(cb.status, ASF_E_CONNECT);
}

TEST_F(tcp_test, ConnectFailuresAndTheirStatuses) {
  tcp_peer peer;
  struct fail_case {
    const char *call;
    int wsa;
    int32_t status;
    int32_t secondary;
  } cases[] = {
      {"socket", WSAEMFILE, ASF_E_SOCKET, 24},
      {"bind", WSAEADDRINUSE, ASF_E_BIND, 48},
      {"connect", WSAECONNREFUSED, ASF_E_CONNECT, 61},
      {"connect", WSAETIMEDOUT, ASF_E_CONNECT, 60},
  };
  for (const fail_case &c : cases) {
    asf_assoc *a = assoc();
    asf_control_block cb = ctl(a);
    w32_fault_arm(c.call, 1, (DWORD)c.wsa);
    EXPECT_EQ(asf_driver_connect(&cb, request(peer.address().c_str())), -1) << c.call;
    EXPECT_EQ(cb.status, c.status) << c.call;
    EXPECT_EQ(cb.secondary, c.secondary) << c.call;
    EXPECT_EQ(a->binding->drv.state, nullptr);
    w32_fault_clear();
  }
  // A real refusal: a port that is bound but where nobody listens. The
  // socket keeps the port, so no other test running at the same time can
  // take it and answer.
  int held = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(held, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
  socklen_t n = sizeof sin;
  ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr *>(&sin), &n), 0);
  const int port = ntohs(sin.sin_port);
  asf_assoc *a = assoc();
  asf_control_block cb = ctl(a);
  std::string addr = "127.0.0.1|" + std::to_string(port) + "|soctcp";
  EXPECT_EQ(asf_driver_connect(&cb, request(addr.c_str())), -1);
  EXPECT_EQ(cb.status, ASF_E_CONNECT);
  EXPECT_EQ(cb.secondary, 61);
  close(held);
}

TEST_F(tcp_test, ListensAndAcceptsWithTheClientAddress) {
  asf_assoc *l = assoc(ASF_ROLE_LISTENER);
  asf_control_block lcb = ctl(l);
  ASSERT_EQ(asf_driver_listen(&lcb, request("*|0|soctcp"), 0), 0) << lcb.status;
  EXPECT_EQ(l->binding->state, ASF_BIND_LISTENING);
  EXPECT_EQ(l->binding->flags, 0x11u);
  EXPECT_EQ(l->slots[ASF_BUF_SEND], nullptr);  // a listener has no buffers
  int32_t words[2];
  asf_option_params opt{5, words};
  ASSERT_EQ(asf_driver_option(&lcb, &opt), 0);
  sockaddr_in sin{};
  socklen_t n = sizeof sin;
  ASSERT_EQ(getsockname(words[0], (sockaddr *)&sin, &n), 0);
  std::string addr = "127.0.0.1|" + std::to_string(ntohs(sin.sin_port)) + "|soctcp";

  asf_assoc *c = assoc();
  asf_control_block ccb = ctl(c);
  ASSERT_EQ(asf_driver_connect(&ccb, request(addr.c_str())), 0) << ccb.status;
  asf_assoc *acc = assoc(ASF_ROLE_ACCEPTED);
  asf_driver_request *who = nullptr;
  ASSERT_EQ(asf_driver_accept(&lcb, acc, &who), 0) << lcb.status;
  keep(who);
  EXPECT_EQ(lcb.assoc, l);
  EXPECT_EQ(acc->binding->state, ASF_BIND_CONNECTED);
  EXPECT_TRUE(acc->binding->drv.flags & ASF_DRV_ACCEPTED);
  EXPECT_NE(acc->binding->drv.state, l->binding->drv.state);
  ASSERT_NE(who, nullptr);
  sockaddr_in local{};
  n = sizeof local;
  getsockname(static_cast<soc_state *>(c->drv->state)->socket, (sockaddr *)&local, &n);
  EXPECT_EQ(std::string(who->spec->text), "localhost|" + std::to_string(ntohs(local.sin_port)) + "|soctcp");
  // The client's reported address: the address it bound (any) and the
  // port its connect took.
  asf_tcp_addr mine = asf_tcp_addr_get(c->binding->drv.reported_addr);
  EXPECT_EQ(mine.ip, 0u);
  EXPECT_EQ(mine.port, local.sin_port);

  asf_control_block acb = ctl(acc);
  asf_buffer *sb = fill_send(acc, "from the server");
  acc->slots[ASF_BUF_SEND] = nullptr;
  ASSERT_EQ(asf_driver_send(&acb, sb), 0);
  asf_buffer *rb = nullptr;
  ASSERT_EQ(asf_driver_receive(&ccb, &rb), 0);
  EXPECT_EQ(std::string(rb->cur, (size_t)rb->len), "from the server");
  asf_buffer_put(c, ASF_SLOT_RECEIVE | ASF_SLOT_NORMAL, rb);

  // Mode 1 closes the listening end point; mode 2 listens again on the
  // same address.
  ASSERT_EQ(asf_driver_listen(&lcb, nullptr, 1), 0);
  EXPECT_EQ(l->binding->state, ASF_BIND_FAILED);
  EXPECT_EQ(l->binding->drv.state, nullptr);
  ASSERT_EQ(asf_driver_listen(&lcb, nullptr, 2), 0) << lcb.status;
  EXPECT_EQ(l->binding->state, ASF_BIND_LISTENING);
  EXPECT_NE(l->binding->drv.state, nullptr);
  EXPECT_EQ(asf_driver_listen(&lcb, nullptr, 7), 0);
}

TEST_F(tcp_test, ListenFailuresAreReported) {
  asf_assoc *l = assoc(ASF_ROLE_LISTENER);
  asf_control_block cb = ctl(l);
  w32_fault_arm("listen", 1, WSAEADDRINUSE);
  EXPECT_EQ(asf_driver_listen(&cb, request("*|0|soctcp"), 0), -1);
  EXPECT_EQ(cb.status, ASF_E_OS);
  EXPECT_EQ(cb.secondary, 48);
  EXPECT_EQ(l->binding->state, ASF_BIND_FAILED);
  EXPECT_EQ(l->binding->flags, 0x11u | 0x4u);
  EXPECT_EQ(l->binding->drv.state, nullptr);
  w32_fault_clear();
  cb = ctl(l);
  EXPECT_EQ(asf_driver_listen(&cb, request("*|1526"), 0), -1);
  EXPECT_EQ(cb.status, ASF_E_DRIVER_NAME);  // no driver field
}

TEST_F(tcp_test, SaveAndRestoreForAHandOff) {
  tcp_peer peer;
  asf_assoc *a = assoc();
  asf_control_block cb = ctl(a);
  ASSERT_EQ(asf_driver_connect(&cb, request(peer.address().c_str())), 0);
  ASSERT_TRUE(peer.accept_one());
  int32_t sock = static_cast<soc_state *>(a->drv->state)->socket;
  alignas(4) unsigned char image[64] = {};
  asf_flat_buffer *flat = asf_flat_new(0, 1, image, sizeof image);
  ASSERT_EQ(asf_driver_save(&cb, flat), 0) << cb.status;
  EXPECT_EQ(flat->used, 44);
  EXPECT_EQ(a->binding->state, ASF_BIND_SAVED);
  // Seven little-endian words: flags 2, state 6, index 1 (soctcp), driver
  // flags, id 1, buffer size 4096, a state.
  const uint32_t want[7] = {2, 6, 1, a->binding->drv.flags, 1, 4096, 1};
  for (int i = 0; i < 7; ++i) {
    uint32_t w = image[4 * i] | image[4 * i + 1] << 8 | image[4 * i + 2] << 16 | (uint32_t)image[4 * i + 3] << 24;
    EXPECT_EQ(w, want[i]) << i;
  }
  EXPECT_EQ(image[28] | image[29] << 8, sock);
  // The socket is the descriptor handed on: inherited across exec.
  EXPECT_EQ(fcntl(sock, F_GETFD) & FD_CLOEXEC, 0);

  // The child's side.
  asf_assoc *child = assoc();
  asf_control_block ccb = ctl(child);
  flat->used = 0;
  ASSERT_EQ(asf_driver_restore(&ccb, flat), 0) << ccb.status;
  EXPECT_EQ(child->binding->state, ASF_BIND_CONNECTED);
  EXPECT_EQ(child->binding->bufsize_copy, 4096);
  EXPECT_STREQ(child->binding->drv.name, "soctcp");
  EXPECT_EQ(static_cast<soc_state *>(child->drv->state)->socket, sock);
  // No urgent-data notice here: restored without flag 0x100.
  EXPECT_FALSE(child->binding->drv.flags & ASF_DRV_URGENT);
  EXPECT_EQ(rt_tls()->net_ptrs[0], child);
  // Taken over, it is kept from the process's own children again.
  EXPECT_NE(fcntl(sock, F_GETFD) & FD_CLOEXEC, 0);

  // The parent's close after the hand-off leaves the socket open, also
  // when it is a hard abort.
  ASSERT_EQ(asf_driver_close(&cb, (int32_t)ASF_ASSOCABORT | ASF_CLOSE_HARD), 0);
  EXPECT_EQ(a->binding, nullptr);
  EXPECT_EQ(a->slots[ASF_BUF_SEND], nullptr);
  EXPECT_NE(fcntl(sock, F_GETFD), -1);
  asf_buffer *sb = fill_send(child, "child");
  child->slots[ASF_BUF_SEND] = nullptr;
  ASSERT_EQ(asf_driver_send(&ccb, sb), 0);
  EXPECT_EQ(read_peer(peer.fd, 5), "child");
  asf_flat_free(flat);

  // A damaged image: an index outside the table, and a short one.
  unsigned char bad[28] = {};
  bad[8] = 9;
  asf_flat_buffer *bf = asf_flat_new(ASF_FLAT_UNALIGNED, 1, bad, sizeof bad);
  asf_assoc *x = assoc();
  asf_control_block xcb = ctl(x);
  EXPECT_EQ(asf_driver_restore(&xcb, bf), -1);
  EXPECT_EQ(xcb.status, -1);
  bf->used = 4;
  EXPECT_EQ(asf_driver_restore(&xcb, bf), -1);
  asf_flat_free(bf);
  // A socket number that names no socket of this process is not taken.
  int file = open("/dev/null", O_RDONLY | O_CLOEXEC);
  alignas(4) unsigned char other[44] = {};
  memcpy(other, image, 28);
  for (int i = 0; i < 4; ++i) other[28 + i] = (unsigned char)((uint32_t)file >> (8 * i));
  bf = asf_flat_new(0, 1, other, sizeof other);
  asf_assoc *y = assoc();
  asf_control_block ycb = ctl(y);
  EXPECT_EQ(asf_driver_restore(&ycb, bf), -1);
  EXPECT_EQ(ycb.status, ASF_E_OS);
  EXPECT_EQ(y->binding->drv.state, nullptr);
  EXPECT_NE(fcntl(file, F_GETFD), -1);  // left open
  close(file);
  asf_flat_free(bf);
}

TEST_F(tcp_test, UnknownDriverIdLeavesNoState) {
  asf_driver_block drv{};
  drv.id = 99;
  asf_control_block cb{};
  EXPECT_EQ(asf_soc_connect(&drv, request("127.0.0.1|1|soctcp"), &cb), -1);
  EXPECT_EQ(cb.status, ASF_E_DRIVER_ID);
  EXPECT_EQ(drv.state, nullptr);
  cb = {};
  EXPECT_EQ(asf_soc_listen(&drv, request("*|1|soctcp"), 0, &cb), -1);
  EXPECT_EQ(cb.status, ASF_E_DRIVER_ID);
  EXPECT_EQ(drv.state, nullptr);
  alignas(4) unsigned char image[16] = {};
  asf_flat_buffer *flat = asf_flat_new(0, 1, image, sizeof image);
  cb = {};
  EXPECT_EQ(asf_soc_restore(&drv, flat, &cb), -1);
  EXPECT_EQ(cb.status, ASF_E_DRIVER_ID);
  EXPECT_EQ(drv.state, nullptr);
  asf_flat_free(flat);
}

TEST_F(tcp_test, StartRequiresWindowsSocketsOnePointOne) {
  asf_control_block cb{};
  int before = w32_wsa_started();
  EXPECT_EQ(asf_soc_init(&cb, nullptr, 1, "soctcp"), 0);
  EXPECT_EQ(w32_wsa_started(), before + 1);
  EXPECT_EQ(asf_soc_terminate(&cb, nullptr), 0);
  EXPECT_EQ(w32_wsa_started(), before);
  w32_fault_arm("WSAStartup", 1, 10091);
  EXPECT_EQ(asf_soc_init(&cb, nullptr, 1, "soctcp"), -1);
  EXPECT_EQ(w32_wsa_started(), before);
}

// ---- the OSI driver over the TP4 stand-in ---------------------------------------------

// A plain Unix sequenced-packet socket bound at <root>/osi/<name>.
int bind_osi_file(const std::string &root, const std::string &name) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  mkdir((root + "/osi").c_str(), 0700);
  snprintf(un.sun_path, sizeof un.sun_path, "%s/osi/%s", root.c_str(), name.c_str());
  EXPECT_EQ(bind(fd, (sockaddr *)&un, sizeof un), 0) << name;
  return fd;
}

TEST_F(tcp_test, OsiExchangeKeepsMessagesAndMovesPastSelectorsInUse) {
  std::vector<int> taken;
  for (const char *n : {"TESTBOX.0", "TESTBOX.1", "TESTBOX.2"}) taken.push_back(bind_osi_file(root_, n));
  asf_assoc *l = assoc(ASF_ROLE_LISTENER);
  asf_control_block lcb = ctl(l);
  ASSERT_EQ(asf_driver_listen(&lcb, request("DBNODE|1526|socosi"), 0), 0) << lcb.status << " " << lcb.secondary;
  struct stat sb;
  EXPECT_EQ(stat((root_ + "/osi/DBNODE.1526").c_str(), &sb), 0);

  asf_assoc *c = assoc();
  asf_control_block ccb = ctl(c);
  ASSERT_EQ(asf_driver_connect(&ccb, request("DBNODE|1526|socosi")), 0)
      << ccb.status << " " << ccb.secondary;
  // The client bound TESTBOX with the first free selector.
  asf_osi_addr mine = asf_osi_addr_get(c->binding->drv.reported_addr);
  EXPECT_STREQ(mine.node, "TESTBOX");
  EXPECT_EQ(mine.selector[1], 3);
  asf_assoc *acc = assoc(ASF_ROLE_ACCEPTED);
  asf_driver_request *who = nullptr;
  ASSERT_EQ(asf_driver_accept(&lcb, acc, &who), 0) << lcb.status;
  keep(who);
  EXPECT_STREQ(who->spec->text, "TESTBOX|3|socosi");

  // Two sends are two messages: a receive takes one.
  for (const char *m : {"first", "second"}) {
    asf_buffer *sbuf = fill_send(c, m);
    c->slots[ASF_BUF_SEND] = nullptr;
    ASSERT_EQ(asf_driver_send(&ccb, sbuf), 0);
  }
  asf_control_block acb = ctl(acc);
  for (const char *m : {"first", "second"}) {
    asf_buffer *rb = nullptr;
    ASSERT_EQ(asf_driver_receive(&acb, &rb), 0);
    EXPECT_EQ(std::string(rb->cur, (size_t)rb->len), m);
    asf_buffer_put(acc, ASF_SLOT_RECEIVE | ASF_SLOT_NORMAL, rb);
  }
  // No urgent data over TP4: only the secondary code tells.
  asf_buffer *ub = c->slots[ASF_BUF_URGENT_SEND];
  c->slots[ASF_BUF_URGENT_SEND] = nullptr;
  ub->cur = ub->start;
  ub->len = 1;
  ccb.status = 0;
  EXPECT_EQ(asf_driver_send_urgent(&ccb, ub), -1);
  EXPECT_EQ(ccb.status, 0);
  EXPECT_EQ(ccb.secondary, 45);
  EXPECT_EQ(c->slots[ASF_BUF_URGENT_SEND], ub);

  // The client's bound name goes with its close.
  ASSERT_EQ(stat((root_ + "/osi/TESTBOX.3").c_str(), &sb), 0);
  ASSERT_EQ(asf_driver_close(&ccb, 0), 0);
  EXPECT_NE(stat((root_ + "/osi/TESTBOX.3").c_str(), &sb), 0);
  asf_buffer *rb = nullptr;
  EXPECT_EQ(asf_driver_receive(&acb, &rb), -1);
  EXPECT_EQ(acb.status, ASF_E_OS);
  for (int fd : taken) close(fd);
}

TEST_F(tcp_test, OsiConnectWithoutComputerNameOrListener) {
  asf_assoc *c = assoc();
  asf_control_block cb = ctl(c);
  w32_fault_arm("GetComputerNameA", 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(asf_driver_connect(&cb, request("DBNODE|1526|socosi")), -1);
  EXPECT_EQ(cb.status, ASF_E_OS);
  EXPECT_EQ(cb.secondary, ERROR_NOT_ENOUGH_MEMORY);
  w32_fault_clear();
  asf_assoc *d = assoc();
  cb = ctl(d);
  EXPECT_EQ(asf_driver_connect(&cb, request("DBNODE|1526|socosi")), -1);
  EXPECT_EQ(cb.status, ASF_E_CONNECT);
  EXPECT_EQ(cb.secondary, 61);
  // Nothing of the failed connect stays bound.
  struct stat sb;
  EXPECT_NE(stat((root_ + "/osi/TESTBOX.0").c_str(), &sb), 0);
}

}  // namespace
