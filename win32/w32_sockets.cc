// Winsock socket calls over BSD sockets; ISO TP4 over Unix sequenced-packet
// sockets named under <root>/osi/.
#include "win32/w32_sockets.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>

#include "win32/w32_core.h"

namespace {

// What the stand-in knows of a socket beyond its descriptor: TP4 sockets
// and the socket file a TP4 socket bound (removed at its close).
struct sock_info {
  // Taken from the address family in w32_socket and copied from the listener in w32_accept. It
  // decides whether addresses go through the SOCKADDR_TP translation and whether urgent data and
  // TCP_NODELAY are refused.
  bool iso = false;
  // Empty until a TP4 bind succeeds, and left empty for accepted sockets, so closing an accepted
  // connection does not unlink its listener's file.
  std::string bound_path;
};
// Guards g_socks and is held only around map access, not across accept, connect or close. It is
// not recursive: is_iso and closesocket take it themselves, so neither may be called with it held.
std::mutex g_mu;
// Keyed by descriptor number. w32_socket and w32_accept add the records, closesocket removes them.
std::map<int, sock_info> g_socks;

// Null selects the real poll().
std::atomic<w32_poll_fn> g_poll{nullptr};

// A descriptor without a record counts as not ISO, so its calls go straight to the kernel, which
// reports what is wrong with it.
bool is_iso(SOCKET s) {
  std::lock_guard<std::mutex> g(g_mu);
  auto it = g_socks.find((int)s);
  return it != g_socks.end() && it->second.iso;
}

// Returns SOCKET_ERROR so that int calls can set the error and leave in one expression. Calls that
// return a SOCKET use it for the error alone and return INVALID_SOCKET themselves.
int fail(int wsa) {
  WSASetLastError(wsa);
  return SOCKET_ERROR;
}
// Must directly follow the failed system call, before anything else can change errno.
int fail_errno() { return fail(w32_wsa_from_errno(errno)); }

// A descriptor that fits an int; larger SOCKET values are not ours.
bool fd_ok(SOCKET s) { return s <= (SOCKET)0x7fffffff; }

// The TP4 address of a Unix socket file name "<node>.<selector>" (the
// part after the last '/'); an empty or unreadable name gives an address
// without node and selector.
void tp_from_path(const char *path, w32_sockaddr_tp *out) {
  // Filled in before any parsing, so each early return below leaves a valid ISO address with both
  // lengths 0.
  memset(out, 0, sizeof *out);
  out->tp_family = W32_AF_ISO;
  const char *base = strrchr(path, '/');
  base = base ? base + 1 : path;
  // The last dot separates the selector, so a node may itself contain dots: "a.b.258" gives node
  // "a.b" and selector 258.
  const char *dot = strrchr(base, '.');
  if (!*base || !dot) return;
  char *end = nullptr;
  unsigned long sel = strtoul(dot + 1, &end, 10);
  // Refuses a selector without digits, with trailing characters, or too large for its two bytes.
  if (end == dot + 1 || *end || sel > 0xFFFF) return;
  // High byte first: 258 becomes 1, 2, which w32_tp_path turns back into 258.
  unsigned char b[2] = {(unsigned char)(sel >> 8), (unsigned char)sel};
  // The result can be ignored: a node over 62 bytes is refused before the output is touched, so
  // the empty address set up above remains.
  w32_tp_build(base, (size_t)(dot - base), b, out);
}

// Copies a native result of `have` bytes into the caller's room.
int give_addr(const void *native, int have, void *addr, int *len) {
  // A caller that passes no buffer does not want the address, which is not an error.
  if (!addr || !len) return 0;
  // Too little room fails as a whole: nothing is copied and *len keeps the caller's value.
  if (*len < have) return fail(WSAEFAULT);
  memcpy(addr, native, (size_t)have);
  *len = have;
  return 0;
}

// The Unix address of a TP4 address given by a caller; false with the
// Winsock error set.
bool unix_from_tp(const void *addr, int len, sockaddr_un *un, std::string *path) {
  if (!addr || len < W32_TP_SIZE) {
    WSASetLastError(WSAEFAULT);
    return false;
  }
  w32_sockaddr_tp tp;
  // Copied out because the caller's pointer carries no alignment guarantee.
  memcpy(&tp, addr, sizeof tp);
  if (tp.tp_family != W32_AF_ISO) {
    WSASetLastError(WSAEAFNOSUPPORT);
    return false;
  }
  *path = w32_tp_path(tp);
  // w32_tp_path reports a malformed address and an unusable node name alike, as an empty string.
  if (path->empty()) {
    WSASetLastError(WSAEINVAL);
    return false;
  }
  memset(un, 0, sizeof *un);
  un->sun_family = AF_UNIX;
  // A path of exactly the array's size is refused too, since the copy below includes the
  // terminating NUL.
  if (path->size() >= sizeof un->sun_path) {
    WSASetLastError(WSAENAMETOOLONG);
    return false;
  }
  memcpy(un->sun_path, path->c_str(), path->size() + 1);
  return true;
}

// A socket-level address call (getsockname, getpeername) of either family.
template <typename Call>
int name_call(SOCKET s, void *addr, int *len, Call call) {
  if (!fd_ok(s)) return fail(WSAENOTSOCK);
  if (is_iso(s)) {
    sockaddr_un un;
    socklen_t n = sizeof un;
    memset(&un, 0, sizeof un);
    if (call((int)s, (sockaddr *)&un, &n) != 0) return fail_errno();
    w32_sockaddr_tp tp;
    // An unnamed Unix socket returns only the family, so n ends where sun_path begins. The empty
    // string then yields an address without node and selector.
    tp_from_path(n > offsetof(sockaddr_un, sun_path) ? un.sun_path : "", &tp);
    return give_addr(&tp, W32_TP_SIZE, addr, len);
  }
  // Large enough for any family's address; n comes back as the size really used, and that is what
  // the caller must have room for.
  sockaddr_storage ss;
  socklen_t n = sizeof ss;
  if (call((int)s, (sockaddr *)&ss, &n) != 0) return fail_errno();
  return give_addr(&ss, (int)n, addr, len);
}

}  // namespace

int w32_tp_build(const char *node, size_t node_len, const unsigned char sel[2], w32_sockaddr_tp *out) {
  // All checks come before the first write, so a failure leaves *out as it was. A null node is
  // accepted only with length 0.
  if (!out || (!node && node_len) || node_len > W32_TP_NODE_MAX) return -1;
  memset(out, 0, sizeof *out);
  out->tp_family = W32_AF_ISO;
  out->tp_addr_type = 0;
  // Counts selector and node together: node "ab" with selector 1, 2 gives length 4 and the bytes
  // 1, 2, 'a', 'b'. The 62-byte node limit keeps the sum within the 64 address bytes.
  out->tp_taddr_len = (uint16_t)(node_len + 2);
  out->tp_tsel_len = 2;
  out->tp_addr[0] = sel[0];
  out->tp_addr[1] = sel[1];
  if (node_len) memcpy(out->tp_addr + 2, node, node_len);
  return 0;
}

int w32_tp_read(const void *addr, int len, char *node, size_t node_room, unsigned char sel[2]) {
  if (!addr || len < W32_TP_SIZE || !node || node_room == 0) return -1;
  w32_sockaddr_tp tp;
  memcpy(&tp, addr, sizeof tp);
  if (tp.tp_family != W32_AF_ISO) return -1;
  // Length 0 is valid because tp_from_path produces it for unnamed sockets.
  if (tp.tp_tsel_len != 0 && tp.tp_tsel_len != 2) return -1;
  // Must precede the subtraction below: a total smaller than the selector length would turn into a
  // huge size_t.
  if (tp.tp_taddr_len < tp.tp_tsel_len || tp.tp_taddr_len > W32_TP_ADDR_ROOM) return -1;
  size_t n = (size_t)(tp.tp_taddr_len - tp.tp_tsel_len);
  // The extra byte is for the terminator, which the address itself does not carry.
  if (n + 1 > node_room) return -1;
  sel[0] = tp.tp_tsel_len ? tp.tp_addr[0] : 0;
  sel[1] = tp.tp_tsel_len ? tp.tp_addr[1] : 0;
  memcpy(node, tp.tp_addr + tp.tp_tsel_len, n);
  node[n] = '\0';
  return 0;
}

std::string w32_tp_path(const w32_sockaddr_tp &addr) {
  // Sized for the whole address area plus a NUL, since with selector length 0 the node may fill
  // all 64 bytes.
  char node[W32_TP_ADDR_ROOM + 1];
  unsigned char sel[2];
  if (w32_tp_read(&addr, W32_TP_SIZE, node, sizeof node, sel) != 0) return std::string();
  size_t n = (size_t)(addr.tp_taddr_len - addr.tp_tsel_len);
  // A strlen shorter than the stored length means an embedded NUL, which would cut the file name
  // short and let different nodes share one file. A '/' would name a place outside the osi
  // directory.
  if (strlen(node) != n || strchr(node, '/')) return std::string();
  // Node "ab" with selector bytes 1, 2 gives "osi/ab.258" below the root.
  return w32_root_path("osi/" + std::string(node) + "." + std::to_string((sel[0] << 8) | sel[1]));
}

int w32_wsa_from_errno(int err) {
  switch (err) {
    case EINTR: return WSAEINTR;
    // A closed or invalid descriptor is reported as not a socket, because a SOCKET here is the
    // descriptor itself.
    case EBADF: return WSAENOTSOCK;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
    // EWOULDBLOCK has the same value on Linux and needs no case of its own. A receive that runs
    // into SO_RCVTIMEO also arrives here.
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEWOULDBLOCK;  // Winsock's non-blocking connect
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    // EPIPE is what a send with MSG_NOSIGNAL returns once the peer has gone.
    case ECONNRESET: case EPIPE: return WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    // ENOENT comes from connecting to a Unix socket file that does not exist, which for a TP4
    // caller means that nobody listens at that address.
    case ECONNREFUSED: case ENOENT: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

void w32_set_poll(w32_poll_fn fn) { g_poll = fn; }

extern "C" SOCKET w32_socket(int af, int type, int protocol) {
  if (W32_FAULT("socket")) return INVALID_SOCKET;
  if (w32_wsa_started() <= 0) {
    WSASetLastError(WSANOTINITIALISED);
    return INVALID_SOCKET;
  }
  int fd;
  bool iso = af == W32_AF_ISO;
  if (iso) {
    if (type != W32_SOCK_SEQPACKET) {
      WSASetLastError(WSAESOCKTNOSUPPORT);
      return INVALID_SOCKET;
    }
    if (protocol != 0 && protocol != W32_ISOPROTO_TP4) {
      WSASetLastError(WSAEPROTONOSUPPORT);
      return INVALID_SOCKET;
    }
    // The caller's protocol number is checked above but not passed on, as it means nothing to the
    // Unix family.
    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  } else if (af == W32_AF_INET) {
    fd = socket(AF_INET, type | SOCK_CLOEXEC, protocol);
  } else {
    WSASetLastError(WSAEAFNOSUPPORT);
    return INVALID_SOCKET;
  }
  if (fd < 0) {
    fail_errno();
    return INVALID_SOCKET;
  }
  std::lock_guard<std::mutex> g(g_mu);
  // Assignment replaces any record still held under a reused descriptor number.
  g_socks[fd] = sock_info{iso, std::string()};
  return (SOCKET)fd;
}

extern "C" int w32_bind(SOCKET s, const void *addr, int len) {
  if (W32_FAULT("bind")) return SOCKET_ERROR;
  if (!fd_ok(s)) return fail(WSAENOTSOCK);
  if (!addr || len <= 0) return fail(WSAEFAULT);
  if (!is_iso(s)) {
    // The caller's address goes to the kernel unchanged; only ISO addresses need translation.
    if (bind((int)s, (const sockaddr *)addr, (socklen_t)len) != 0) return fail_errno();
    return 0;
  }
  sockaddr_un un;
  std::string path;
  if (!unix_from_tp(addr, len, &un, &path)) return SOCKET_ERROR;
  if (bind((int)s, (const sockaddr *)&un, sizeof un) != 0) return fail_errno();
  std::lock_guard<std::mutex> g(g_mu);
  // Recorded only after bind succeeded. Otherwise closing a socket whose bind failed with
  // WSAEADDRINUSE would remove the file of the socket that owns the name.
  g_socks[(int)s].bound_path = path;
  return 0;
}

extern "C" int w32_connect(SOCKET s, const void *addr, int len) {
  if (W32_FAULT("connect")) return SOCKET_ERROR;
  if (!fd_ok(s)) return fail(WSAENOTSOCK);
  if (!addr || len <= 0) return fail(WSAEFAULT);
  int rc;
  if (!is_iso(s)) {
    rc = connect((int)s, (const sockaddr *)addr, (socklen_t)len);
  } else {
    sockaddr_un un;
    std::string path;
    // unix_from_tp has already set the Winsock error, so errno must not be mapped here.
    if (!unix_from_tp(addr, len, &un, &path)) return SOCKET_ERROR;
    rc = connect((int)s, (const sockaddr *)&un, sizeof un);
  }
  return rc == 0 ? 0 : fail_errno();
}

extern "C" int w32_listen(SOCKET s, int backlog) {
  if (W32_FAULT("listen")) return SOCKET_ERROR;
  if (!fd_ok(s)) return fail(WSAENOTSOCK);
  return listen((int)s, backlog) == 0 ? 0 : fail_errno();
}

extern "C" SOCKET w32_accept(SOCKET s, void *addr, int *len) {
  if (W32_FAULT("accept")) return INVALID_SOCKET;
  if (!fd_ok(s)) {
    WSASetLastError(WSAENOTSOCK);
    return INVALID_SOCKET;
  }
  bool iso = is_iso(s);
  sockaddr_storage ss;
  socklen_t n = sizeof ss;
  memset(&ss, 0, sizeof ss);
  int fd = accept4((int)s, (sockaddr *)&ss, &n, SOCK_CLOEXEC);
  if (fd < 0) {
    fail_errno();
    return INVALID_SOCKET;
  }
  {
    // The scope ends the lock before the failure path below, where closesocket takes the same
    // mutex. The record has to exist by then so that closesocket can drop it.
    std::lock_guard<std::mutex> g(g_mu);
    g_socks[fd] = sock_info{iso, std::string()};
  }
  int rc;
  if (iso) {
    const sockaddr_un *un = (const sockaddr_un *)&ss;
    w32_sockaddr_tp tp;
    tp_from_path(n > offsetof(sockaddr_un, sun_path) ? un->sun_path : "", &tp);
    rc = give_addr(&tp, W32_TP_SIZE, addr, len);
  } else {
    rc = give_addr(&ss, (int)n, addr, len);
  }
  if (rc != 0) {
    // Kept across closesocket, which may set an error of its own; the caller should see why the
    // address could not be delivered. The accepted connection is lost in that case.
    int err = WSAGetLastError();
    closesocket((SOCKET)fd);
    WSASetLastError(err);
    return INVALID_SOCKET;
  }
  return (SOCKET)fd;
}

extern "C" int w32_getpeername(SOCKET s, void *addr, int *len) {
  if (W32_FAULT("getpeername")) return SOCKET_ERROR;
  return name_call(s, addr, len, [](int fd, sockaddr *a, socklen_t *n) { return getpeername(fd, a, n); });
}

extern "C" int w32_getsockname(SOCKET s, void *addr, int *len) {
  if (W32_FAULT("getsockname")) return SOCKET_ERROR;
  return name_call(s, addr, len, [](int fd, sockaddr *a, socklen_t *n) { return getsockname(fd, a, n); });
}

extern "C" int w32_send(SOCKET s, const char *buf, int len, int flags) {
  if (W32_FAULT("send")) return SOCKET_ERROR;
  if (!fd_ok(s)) return fail(WSAENOTSOCK);
  // A null buffer is allowed for a length of 0.
  if (len < 0 || (!buf && len)) return fail(WSAEFAULT);
  if (flags & ~W32_MSG_OOB) return fail(WSAEOPNOTSUPP);
  if ((flags & W32_MSG_OOB) && is_iso(s)) return fail(WSAEOPNOTSUPP);
  ssize_t n = send((int)s, buf, (size_t)len, MSG_NOSIGNAL | ((flags & W32_MSG_OOB) ? MSG_OOB : 0));
  return n < 0 ? fail_errno() : (int)n;
}

extern "C" int w32_recv(SOCKET s, char *buf, int len, int flags) {
  if (W32_FAULT("recv")) return SOCKET_ERROR;
  if (!fd_ok(s)) return fail(WSAENOTSOCK);
  if (len < 0 || (!buf && len)) return fail(WSAEFAULT);
  if (flags & ~W32_MSG_OOB) return fail(WSAEOPNOTSUPP);
  if ((flags & W32_MSG_OOB) && is_iso(s)) return fail(WSAEOPNOTSUPP);
  ssize_t n = recv((int)s, buf, (size_t)len, (flags & W32_MSG_OOB) ? MSG_OOB : 0);
  if (n < 0) {
    // No urgent byte waiting: Winsock says would-block.
    if ((flags & W32_MSG_OOB) && errno == EINVAL) return fail(WSAEWOULDBLOCK);
    return fail_errno();
  }
  return (int)n;
}

extern "C" int w32_shutdown(SOCKET s, int how) {
  if (W32_FAULT("shutdown")) return SOCKET_ERROR;
  if (!fd_ok(s)) return fail(WSAENOTSOCK);
  // Winsock's 0, 1 and 2 equal Linux's SHUT_RD, SHUT_WR and SHUT_RDWR, so the value passes
  // through.
  if (how < 0 || how > 2) return fail(WSAEINVAL);
  return shutdown((int)s, how) == 0 ? 0 : fail_errno();
}

extern "C" int closesocket(SOCKET s) {
  if (W32_FAULT("closesocket")) return SOCKET_ERROR;
  if (!fd_ok(s)) return fail(WSAENOTSOCK);
  std::string path;
  {
    // The record goes before close(): once the descriptor is closed, another thread may receive
    // the same number and register it, and a later erase would hit that new record.
    std::lock_guard<std::mutex> g(g_mu);
    auto it = g_socks.find((int)s);
    if (it != g_socks.end()) {
      path = it->second.bound_path;
      g_socks.erase(it);
    }
  }
  // Never repeated: after an interrupted close the descriptor is gone.
  int rc = close((int)s);
  if (!path.empty()) unlink(path.c_str());
  if (rc != 0 && errno != EINTR) return fail_errno();
  return 0;
}

extern "C" int w32_setsockopt(SOCKET s, int level, int name, const char *value, int len) {
  if (W32_FAULT("setsockopt")) return SOCKET_ERROR;
  if (!fd_ok(s)) return fail(WSAENOTSOCK);
  if (!value || len <= 0) return fail(WSAEFAULT);
  int rc;
  if (level == W32_SOL_SOCKET) {
    if (name == W32_SO_LINGER) {
      if (len < (int)sizeof(w32_linger)) return fail(WSAEFAULT);
      w32_linger wl;
      memcpy(&wl, value, sizeof wl);
      // Widens Winsock's 16-bit fields to the int fields Linux expects; both count the linger time
      // in seconds.
      struct linger l = {wl.l_onoff ? 1 : 0, wl.l_linger};
      rc = setsockopt((int)s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    } else if (name == W32_SO_RCVTIMEO) {
      if (len < (int)sizeof(uint32_t)) return fail(WSAEFAULT);
      uint32_t ms;
      memcpy(&ms, value, sizeof ms);
      // 1500 ms becomes 1 s and 500000 us. 0 ms gives a zero timeval, which Linux takes as no
      // limit.
      struct timeval tv = {(time_t)(ms / 1000), (suseconds_t)(ms % 1000) * 1000};
      rc = setsockopt((int)s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    } else {
      int opt;
      switch (name) {
        case W32_SO_REUSEADDR: opt = SO_REUSEADDR; break;
        case W32_SO_KEEPALIVE: opt = SO_KEEPALIVE; break;
        case W32_SO_SNDBUF: opt = SO_SNDBUF; break;
        case W32_SO_RCVBUF: opt = SO_RCVBUF; break;
        default: return fail(WSAENOPROTOOPT);
      }
      // Checked after the name, so an unknown option reports WSAENOPROTOOPT whatever its length.
      if (len < (int)sizeof(int)) return fail(WSAEFAULT);
      int v;
      memcpy(&v, value, sizeof v);
      rc = setsockopt((int)s, SOL_SOCKET, opt, &v, sizeof v);
    }
  } else if (level == W32_IPPROTO_TCP && name == W32_TCP_NODELAY) {
    if (is_iso(s)) return fail(WSAENOPROTOOPT);
    if (len < (int)sizeof(int)) return fail(WSAEFAULT);
    int v;
    memcpy(&v, value, sizeof v);
    rc = setsockopt((int)s, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v);
  } else {
    return fail(WSAENOPROTOOPT);
  }
  return rc == 0 ? 0 : fail_errno();
}

extern "C" int w32_getsockopt(SOCKET s, int level, int name, char *value, int *len) {
  if (W32_FAULT("getsockopt")) return SOCKET_ERROR;
  if (!fd_ok(s)) return fail(WSAENOTSOCK);
  if (!value || !len || *len < (int)sizeof(int)) return fail(WSAEFAULT);
  if (level != W32_SOL_SOCKET || name != W32_SO_ERROR) return fail(WSAENOPROTOOPT);
  int err = 0;
  socklen_t n = sizeof err;
  if (getsockopt((int)s, SOL_SOCKET, SO_ERROR, &err, &n) != 0) return fail_errno();
  // Zero must bypass the mapping, whose default case would turn "no error" into WSAEINVAL.
  int wsa = err ? w32_wsa_from_errno(err) : 0;
  memcpy(value, &wsa, sizeof wsa);
  *len = (int)sizeof wsa;
  return 0;
}

extern "C" int ioctlsocket(SOCKET s, uint32_t cmd, uint32_t *arg) {
  if (W32_FAULT("ioctlsocket")) return SOCKET_ERROR;
  if (!fd_ok(s)) return fail(WSAENOTSOCK);
  if (!arg) return fail(WSAEFAULT);
  if (cmd == W32_FIONBIO) {
    // Read first so that the other status flags survive the change of O_NONBLOCK.
    int fl = fcntl((int)s, F_GETFL);
    if (fl < 0) return fail_errno();
    fl = *arg ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    return fcntl((int)s, F_SETFL, fl) == 0 ? 0 : fail_errno();
  }
  if (cmd == W32_FIONREAD) {
    int n = 0;
    if (ioctl((int)s, FIONREAD, &n) != 0) return fail_errno();
    *arg = (uint32_t)n;
    return 0;
  }
  return fail(WSAEINVAL);
}

// The first argument is ignored, since each set carries its own count. The sets stay untouched
// until the poll has succeeded, so a failed call leaves them as the caller built them.
extern "C" int w32_select(int, w32_fd_set *readfds, w32_fd_set *writefds, w32_fd_set *exceptfds,
                          const w32_timeval *timeout) {
  if (W32_FAULT("select")) return SOCKET_ERROR;
  // One poll entry per socket: a socket in several sets (a wait for data
  // or an urgent byte names it in the read and the exception set) is
  // polled once for all its events; at[] keeps each set entry's poll entry.
  struct pollfd fds[3 * W32_FD_SETSIZE];
  uint16_t at[3 * W32_FD_SETSIZE];
  nfds_t n = 0;
  w32_fd_set *sets[3] = {readfds, writefds, exceptfds};
  const short ev[3] = {POLLIN, POLLOUT, POLLPRI};
  size_t entries = 0;
  for (int k = 0; k < 3; ++k) {
    if (!sets[k]) continue;
    // Checked before the entries are read: the caller's array and the local ones, 3 * 64 = 192
    // entries, depend on this limit.
    if (sets[k]->fd_count > W32_FD_SETSIZE) return fail(WSAEINVAL);
    for (uint32_t i = 0; i < sets[k]->fd_count; ++i) {
      if (!fd_ok(sets[k]->fd_array[i])) return fail(WSAENOTSOCK);
      int fd = (int)sets[k]->fd_array[i];
      // With descriptor 5 in the read and exception sets, the second lookup finds entry 0 again:
      // its events become POLLIN | POLLPRI, and at[0] and at[1] are both 0.
      nfds_t j = 0;
      while (j < n && fds[j].fd != fd) ++j;
      if (j == n) {
        fds[n].fd = fd;
        fds[n].events = 0;
        fds[n].revents = 0;
        ++n;
      }
      fds[j].events |= ev[k];
      at[entries++] = (uint16_t)j;
    }
  }
  // As in Winsock, a select without any socket is an error, so it cannot serve as a plain sleep.
  if (n == 0) return fail(WSAEINVAL);
  int ms = -1;
  if (timeout) {
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return fail(WSAEINVAL);
    // 2 s and 1500 us give 2000 + 2 = 2002 ms. Rounding up keeps a wait of 1 us from becoming a
    // poll that returns at once. The 64-bit product holds any tv_sec.
    int64_t t = (int64_t)timeout->tv_sec * 1000 + (timeout->tv_usec + 999) / 1000;
    ms = t > 0x7fffffff ? 0x7fffffff : (int)t;
  }
  // Loaded once, so the null test and the call use the same pointer even if w32_set_poll runs in
  // between.
  w32_poll_fn fn = g_poll.load();
  int rc = fn ? fn(fds, n, ms) : poll(fds, n, ms);
  if (rc < 0) return fail_errno();
  // Readiness in the sense of select: a hung-up or failed socket is
  // readable, writable and in the error set alike.
  int count = 0;
  // Walks at[] in the order the first loop filled it, so it must advance for each entry, ready or
  // not, and null sets must be skipped in both loops.
  size_t e = 0;
  for (int k = 0; k < 3; ++k) {
    if (!sets[k]) continue;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < sets[k]->fd_count; ++i, ++e) {
      short r = fds[at[e]].revents;
      bool ready = (r & ev[k]) || (r & (POLLERR | POLLHUP | POLLNVAL));
      if (ready) {
        // Compacts in place: kept never exceeds i, so no entry is overwritten before it is read.
        sets[k]->fd_array[kept++] = sets[k]->fd_array[i];
        // Counts set entries, so a socket ready in two sets adds 2.
        ++count;
      }
    }
    // After a time-out no entry is ready, so each set given ends up empty.
    sets[k]->fd_count = kept;
  }
  return count;
}

extern "C" uint32_t w32_inet_addr(const char *text) {
  if (!text || !*text) return W32_INADDR_NONE;
  struct in_addr a;
  if (inet_aton(text, &a) == 0) return W32_INADDR_NONE;
  // inet_aton already stores the address in network order, so no swap is needed.
  return a.s_addr;
}

extern "C" uint16_t w32_htons(uint16_t v) { return htons(v); }
extern "C" uint16_t w32_ntohs(uint16_t v) { return ntohs(v); }
extern "C" uint32_t w32_htonl(uint32_t v) { return htonl(v); }
extern "C" uint32_t w32_ntohl(uint32_t v) { return ntohl(v); }
