// Winsock 1.1 socket calls of the Win32 stand-in, over BSD sockets, and the
// ISO TP4 sockets (address family 7) over Unix sequenced-packet sockets.
//
// As with the name services (w32_winsock.h), the calls whose plain names
// glibc also has carry a w32_ prefix; closesocket, ioctlsocket, WSACleanup
// and WSAGetLastError have no glibc namesake and keep their names. A SOCKET
// is the Linux descriptor; INVALID_SOCKET and SOCKET_ERROR are Winsock's.
//
// Results and errors: every call returns Winsock's result (SOCKET_ERROR or
// INVALID_SOCKET on failure) and leaves a Winsock error number (10000 plus
// the BSD number: WSAEWOULDBLOCK 10035, WSAEINPROGRESS 10036, ...) for
// WSAGetLastError, mapped from the Linux errno by w32_wsa_from_errno. As on
// Windows, a non-blocking connect that has not finished reports
// WSAEWOULDBLOCK, and a would-block send or receive too. Each call takes
// the stand-in's fault hook under its Winsock name ("socket", "bind",
// "connect", "recv", ...): a test arms a Winsock number and the call fails
// with it.
//
// w32_socket refuses with WSANOTINITIALISED while no WSAStartup is in
// force (WSAStartup counts, WSACleanup takes one back). Sockets are made
// close-on-exec. Sends never raise SIGPIPE: a peer that has gone gives
// WSAECONNRESET. closesocket closes the descriptor once, also when the close
// was interrupted.
//
// ISO TP4 (family 7, SOCK_SEQPACKET, protocol 0 or 29): never reaches the
// Linux socket() call as family 7. The socket is a Unix SOCK_SEQPACKET
// socket, so message boundaries are kept; an address is the 72-byte
// SOCKADDR_TP (below), which names the Unix socket file
// <root>/osi/<node>.<selector> (selector in decimal, read big-endian from
// its two bytes). A bind to a name in use fails with WSAEADDRINUSE; the
// file a socket bound is removed when that socket is closed. getsockname,
// getpeername and accept give the SOCKADDR_TP of the bound names (an unbound
// peer gives an empty node and selector length 0). Urgent data does not
// exist on these sockets: MSG_OOB fails with WSAEOPNOTSUPP.
//
// select takes Winsock's descriptor sets (a count and an array, not bit
// masks) and waits with poll() to the millisecond (the time-out's
// microseconds are rounded up to whole milliseconds); descriptors above 1023
// are fine. The poll call is replaceable (w32_set_poll) so that tests of
// time limits never wait.
#pragma once
#include <poll.h>
#include <stdint.h>

#include <string>

#include "win32/w32_types.h"
#include "win32/w32_winsock.h"

typedef uintptr_t SOCKET;
#define INVALID_SOCKET (~(SOCKET)0)
#define SOCKET_ERROR (-1)

// Winsock error numbers (10000 + the BSD number).
#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAELOOP 10062
#define WSAENAMETOOLONG 10063
#define WSAEHOSTUNREACH 10065

// Families, types and protocols (the values Winsock and Linux share for
// INET; 7 is the ISO family of Winsock).
#define W32_AF_INET 2
#define W32_AF_ISO 7
#define W32_SOCK_STREAM 1
#define W32_SOCK_SEQPACKET 5
#define W32_ISOPROTO_TP4 29

// setsockopt levels and options as Winsock numbers them.
#define W32_SOL_SOCKET 0xffff
#define W32_SO_REUSEADDR 0x0004
#define W32_SO_KEEPALIVE 0x0008
#define W32_SO_LINGER 0x0080
#define W32_SO_SNDBUF 0x1001
#define W32_SO_RCVBUF 0x1002
// A DWORD of milliseconds that bounds each blocking recv (0: none); a recv
// that waits that long fails with WSAEWOULDBLOCK. The kernel rounds the
// time up to its clock tick.
#define W32_SO_RCVTIMEO 0x1006
#define W32_SO_ERROR 0x1007
#define W32_IPPROTO_TCP 6
#define W32_TCP_NODELAY 0x0001

#define W32_MSG_OOB 0x1
#define W32_SD_RECEIVE 0
#define W32_SD_SEND 1
#define W32_SD_BOTH 2

// ioctlsocket commands (Winsock's encodings); any other command fails with
// WSAEINVAL.
#define W32_FIONBIO 0x8004667Eu
#define W32_FIONREAD 0x4004667Fu

#define W32_INADDR_NONE 0xFFFFFFFFu

// Winsock's linger option record: two 16-bit words.
struct w32_linger {
  uint16_t l_onoff;
  uint16_t l_linger;
};

// Winsock's descriptor set: a count and an array.
#define W32_FD_SETSIZE 64
struct w32_fd_set {
  uint32_t fd_count;
  SOCKET fd_array[W32_FD_SETSIZE];
};
struct w32_timeval {
  int32_t tv_sec;
  int32_t tv_usec;
};

// The ISO TP4 address, 72 bytes, every integer in the machine's order:
//   0  u16 family (7)
//   2  u16 address type (0, hierarchical)
//   4  u16 transport address length (selector length + node length)
//   6  u16 selector length (2)
//   8  64 address bytes: the selector bytes, then the node name without a
//      terminator
enum { W32_TP_SIZE = 72, W32_TP_ADDR_ROOM = 64, W32_TP_NODE_MAX = 62 };
struct w32_sockaddr_tp {
  uint16_t tp_family;
  uint16_t tp_addr_type;
  uint16_t tp_taddr_len;
  uint16_t tp_tsel_len;
  unsigned char tp_addr[W32_TP_ADDR_ROOM];
};
static_assert(sizeof(w32_sockaddr_tp) == W32_TP_SIZE);
static_assert(offsetof(w32_sockaddr_tp, tp_taddr_len) == 4);
static_assert(offsetof(w32_sockaddr_tp, tp_addr) == 8);

// Builds the address of a node (node_len bytes, at most 62) and its two
// selector bytes: 0, or -1 when the node does not fit.
int w32_tp_build(const char *node, size_t node_len, const unsigned char sel[2], w32_sockaddr_tp *out);
// Reads an address of len bytes: 0 with the node (NUL-terminated, room
// node_room) and the selector bytes (zero when the selector length is 0);
// -1 when the length, family, selector length or transport length do not
// hold or the node does not fit node_room.
int w32_tp_read(const void *addr, int len, char *node, size_t node_room, unsigned char sel[2]);
// The Unix socket file of a TP4 address (<root>/osi/<node>.<selector>), or
// empty when the address does not read or the node holds '/' or a NUL.
std::string w32_tp_path(const w32_sockaddr_tp &addr);

// The Winsock number for a Linux errno of a socket call.
int w32_wsa_from_errno(int err);

typedef int (*w32_poll_fn)(struct pollfd *fds, nfds_t n, int timeout_ms);
// Replaces the poll() that select waits with (null: the real one).
void w32_set_poll(w32_poll_fn fn);

extern "C" {
int WSACleanup(void);

SOCKET w32_socket(int af, int type, int protocol);
int w32_bind(SOCKET s, const void *addr, int len);
int w32_connect(SOCKET s, const void *addr, int len);
int w32_listen(SOCKET s, int backlog);
// addr and len may be null; *len is the room in, the address size out.
SOCKET w32_accept(SOCKET s, void *addr, int *len);
int w32_getpeername(SOCKET s, void *addr, int *len);
int w32_getsockname(SOCKET s, void *addr, int *len);
int w32_send(SOCKET s, const char *buf, int len, int flags);
int w32_recv(SOCKET s, char *buf, int len, int flags);
int w32_shutdown(SOCKET s, int how);
int closesocket(SOCKET s);
int w32_setsockopt(SOCKET s, int level, int name, const char *value, int len);
// Only SO_ERROR at the socket level: the pending error of the socket as a
// Winsock number (0 none) in an int, and cleared; other options fail with
// WSAENOPROTOOPT.
int w32_getsockopt(SOCKET s, int level, int name, char *value, int *len);
int ioctlsocket(SOCKET s, uint32_t cmd, uint32_t *arg);
// Counts the ready descriptors and keeps only those in the sets; 0 on
// time-out; a null time-out waits without end.
int w32_select(int nfds, w32_fd_set *readfds, w32_fd_set *writefds, w32_fd_set *exceptfds,
               const w32_timeval *timeout);
// The address of a dotted text (the a.b.c.d forms Winsock takes) in network
// order, or W32_INADDR_NONE (also for an empty or null text).
uint32_t w32_inet_addr(const char *text);
uint16_t w32_htons(uint16_t v);
uint16_t w32_ntohs(uint16_t v);
uint32_t w32_htonl(uint32_t v);
uint32_t w32_ntohl(uint32_t v);
}
