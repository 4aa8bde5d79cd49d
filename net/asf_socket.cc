// The TCP and ISO TP4 socket drivers over the Windows Sockets stand-in.
#include "net/asf_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <initializer_list>

#include "net/asf_assoc.h"
#include "net/asf_flat.h"
#include "net/asf_text.h"
#include "oslib/host_names.h"
#include "runtime/rt_tls.h"
#include "win32/w32_core.h"
#include "win32/w32_process.h"

// Moves association data over TCP or ISO TP4 sockets, reached through the two driver tables at the
// end of the code. Connect, listen, accept and restore give a driver block a soc_state holding the
// socket number; send, receive, save and close then work from it. Both transports share these
// paths and differ in address parsing, formatting, native layout and options, called through
// drv->ops once asf_bind_driver_ops has run. Socket calls mostly go through wrappers that turn
// Winsock errors into the per-thread os_errno, which the callers copy into the control block.
extern "C" const asf_addr_family asf_tcp_family = {2, "internet"};

// ---- Windows Sockets wrappers ----------------------------------------------------
namespace {

// One row entry: the Winsock error to match and the number to store for it. With stored at 0,
// WSAECONNREFUSED (10061) becomes 61; a nonzero stored value replaces that result, as
// WSANOTINITIALISED becomes 50.
struct err_map {
  int wsa;
  int stored;  // 0: the Winsock number less 10000
};

// The errors each wrapper lists, with the numbers that differ from the
// Winsock number less 10000.
const std::initializer_list<err_map> k_accept = {
    {WSAEINTR, 0}, {WSAEFAULT, 0}, {WSAEINVAL, 0}, {WSAEMFILE, 0}, {WSAEWOULDBLOCK, 0},
    {WSAEINPROGRESS, 0}, {WSAENOTSOCK, 9}, {WSAEOPNOTSUPP, 0}, {WSAENETDOWN, 0}, {WSAENOBUFS, 0},
    {WSANOTINITIALISED, 50}};
const std::initializer_list<err_map> k_bind = {
    {WSAEFAULT, 0}, {WSAEINVAL, 9}, {WSAEINPROGRESS, 0}, {WSAENOTSOCK, 0}, {WSAEAFNOSUPPORT, 49},
    {WSAEADDRINUSE, 0}, {WSAENETDOWN, 13}, {WSAENOBUFS, 0}, {WSANOTINITIALISED, 50}};
const std::initializer_list<err_map> k_closesocket = {
    {WSAEINTR, 0}, {WSAEWOULDBLOCK, 0}, {WSAEINPROGRESS, 0}, {WSAENOTSOCK, 9}, {WSAENETDOWN, 0},
    {WSANOTINITIALISED, 50}};
// WSAEWOULDBLOCK is stored as 36 here, not 35 as in the other rows. A non-blocking connect that is
// still under way therefore gives 36 for both 10035 and 10036, and asf_soc_connect needs just the
// one test against EINPROGRESS_NUM.
const std::initializer_list<err_map> k_connect = {
    {WSAEINTR, 0}, {WSAEFAULT, 0}, {WSAEINVAL, 0}, {WSAEMFILE, 9}, {WSAEWOULDBLOCK, 36},
    {WSAEINPROGRESS, 0}, {WSAENOTSOCK, 0}, {WSAEDESTADDRREQ, 0}, {WSAEAFNOSUPPORT, 0},
    {WSAEADDRINUSE, 0}, {WSAEADDRNOTAVAIL, 0}, {WSAENETDOWN, 0}, {WSAENETUNREACH, 0},
    {WSAENOBUFS, 0}, {WSAEISCONN, 0}, {WSAETIMEDOUT, 0}, {WSAECONNREFUSED, 0},
    {WSANOTINITIALISED, 50}};
const std::initializer_list<err_map> k_ioctlsocket = {
    {WSAEINVAL, 0}, {WSAEINPROGRESS, 0}, {WSAENOTSOCK, 9}, {WSAENETDOWN, 0}, {WSANOTINITIALISED, 50}};
const std::initializer_list<err_map> k_listen = {
    {WSAEINVAL, 0}, {WSAEMFILE, 0}, {WSAEINPROGRESS, 0}, {WSAENOTSOCK, 0}, {WSAEOPNOTSUPP, 0},
    {WSAEADDRINUSE, 0}, {WSAENETDOWN, 0}, {WSAENOBUFS, 0}, {WSAEISCONN, 0}, {WSANOTINITIALISED, 50}};
// WSAEWOULDBLOCK stays 35 here, the value that soc_receive compares with EWOULDBLOCK_NUM to tell a
// time-out from a real error.
const std::initializer_list<err_map> k_recv = {
    {WSAEINTR, 0}, {WSAEINVAL, 14}, {WSAEWOULDBLOCK, 0}, {WSAEINPROGRESS, 0}, {WSAENOTSOCK, 0},
    {WSAEMSGSIZE, 0}, {WSAEOPNOTSUPP, 9}, {WSAENETDOWN, 0}, {WSAECONNABORTED, 0},
    {WSAECONNRESET, 0}, {WSAENOTCONN, 0}, {WSAESHUTDOWN, 0}, {WSANOTINITIALISED, 50}};
const std::initializer_list<err_map> k_send = {
    {WSAEINTR, 0}, {WSAEACCES, 0}, {WSAEFAULT, 0}, {WSAEINVAL, 0}, {WSAEWOULDBLOCK, 0},
    {WSAEINPROGRESS, 0}, {WSAENOTSOCK, 0}, {WSAEMSGSIZE, 0}, {WSAEOPNOTSUPP, 0}, {WSAENETDOWN, 0},
    {WSAENETRESET, 9}, {WSAECONNABORTED, 0}, {WSAECONNRESET, 0}, {WSAENOBUFS, 0},
    {WSAENOTCONN, 0}, {WSAESHUTDOWN, 0}, {WSANOTINITIALISED, 50}};
const std::initializer_list<err_map> k_setsockopt = {
    {WSAEFAULT, 0}, {WSAEINVAL, 14}, {WSAEINPROGRESS, 0}, {WSAENOTSOCK, 0}, {WSAENOPROTOOPT, 0},
    {WSAENETDOWN, 0}, {WSAENETRESET, 0}, {WSAENOTCONN, 9}, {WSANOTINITIALISED, 50}};
const std::initializer_list<err_map> k_shutdown = {
    {WSAEINVAL, 0}, {WSAEINPROGRESS, 0}, {WSAENOTSOCK, 0}, {WSAENETDOWN, 0}, {WSAENOTCONN, 0},
    {WSANOTINITIALISED, 50}};
const std::initializer_list<err_map> k_socket = {
    {WSAEMFILE, 0}, {WSAEINPROGRESS, 0}, {WSAEPROTOTYPE, 0}, {WSAEPROTONOSUPPORT, 0},
    {WSAESOCKTNOSUPPORT, 13}, {WSAEAFNOSUPPORT, 13}, {WSAENETDOWN, 0}, {WSAENOBUFS, 0},
    {WSANOTINITIALISED, 50}};

// Stores the error of a failed call when its row lists it; true when the
// call was interrupted and must be repeated.
bool store_error(const std::initializer_list<err_map> &row) {
  // The error is read before anything else, since a later socket call could replace it. When the
  // row does not list it, os_errno keeps its previous value, which is why several callers set it
  // to 0 before the transfer.
  int wsa = WSAGetLastError();
  for (const err_map &m : row) {
    if (m.wsa != wsa) continue;
    rt_tls()->os_errno = m.stored ? m.stored : wsa - WSABASEERR;
    // True for WSAEINTR alone, and only if the row lists it; the number 4 has been stored by then,
    // so a caller that does not repeat the call still sees the interruption.
    return wsa == WSAEINTR;
  }
  return false;
}

// Runs the call until it succeeds or fails for a reason other than an interruption. The failure
// value is a parameter because accept and socket return INVALID_SOCKET where the others return
// SOCKET_ERROR. The call must be repeatable with the same arguments, as the lambda captures them
// by reference.
template <typename R, typename Call>
R wrap(const std::initializer_list<err_map> &row, R failed, Call call) {
  for (;;) {
    R r = call();
    if (r != failed || !store_error(row)) return r;
  }
}

}  // namespace

SOCKET asf_ws_accept(SOCKET s, void *addr, int *len) {
  return wrap(k_accept, INVALID_SOCKET, [&] { return w32_accept(s, addr, len); });
}
int asf_ws_bind(SOCKET s, const void *addr, int len) {
  return wrap(k_bind, SOCKET_ERROR, [&] { return w32_bind(s, addr, len); });
}
// Called once and not through wrap: after an interrupted close the descriptor may already be
// released, and a repeat could close a number that has been given to another socket.
int asf_ws_closesocket(SOCKET s) {
  int r = closesocket(s);
  if (r == SOCKET_ERROR) store_error(k_closesocket);
  return r;
}
int asf_ws_connect(SOCKET s, const void *addr, int len) {
  return wrap(k_connect, SOCKET_ERROR, [&] { return w32_connect(s, addr, len); });
}
int asf_ws_ioctlsocket(SOCKET s, uint32_t cmd, uint32_t *arg) {
  return wrap(k_ioctlsocket, SOCKET_ERROR, [&] { return ioctlsocket(s, cmd, arg); });
}
int asf_ws_listen(SOCKET s, int backlog) {
  return wrap(k_listen, SOCKET_ERROR, [&] { return w32_listen(s, backlog); });
}
int asf_ws_recv(SOCKET s, char *buf, int len, int flags) {
  return wrap(k_recv, SOCKET_ERROR, [&] { return w32_recv(s, buf, len, flags); });
}
// Leaves an interruption to the caller, with 4 in os_errno, where asf_ws_recv would start the
// receive again. soc_receive uses it under a time limit.
int asf_ws_recv_once(SOCKET s, char *buf, int len) {
  int r = w32_recv(s, buf, len, 0);
  if (r == SOCKET_ERROR) store_error(k_recv);
  return r;
}
int asf_ws_send(SOCKET s, const char *buf, int len, int flags) {
  return wrap(k_send, SOCKET_ERROR, [&] { return w32_send(s, buf, len, flags); });
}
int asf_ws_setsockopt(SOCKET s, int level, int name, const char *value, int len) {
  return wrap(k_setsockopt, SOCKET_ERROR, [&] { return w32_setsockopt(s, level, name, value, len); });
}
int asf_ws_shutdown(SOCKET s, int how) {
  return wrap(k_shutdown, SOCKET_ERROR, [&] { return w32_shutdown(s, how); });
}
SOCKET asf_ws_socket(int af, int type, int protocol) {
  return wrap(k_socket, INVALID_SOCKET, [&] { return w32_socket(af, type, protocol); });
}

// ---- address records -------------------------------------------------------------
asf_tcp_addr asf_tcp_addr_get(const asf_addr_rec &rec) {
  asf_tcp_addr a;
  memcpy(&a.ip, rec.part, 4);
  memcpy(&a.port, rec.part + 4, 4);
  return a;
}
void asf_tcp_addr_put(asf_addr_rec *rec, const asf_tcp_addr &a) {
  memcpy(rec->part, &a.ip, 4);
  memcpy(rec->part + 4, &a.port, 4);
}
// The node text starts the record and the two selector bytes sit at offset 32, high byte first.
// The last node byte is forced to zero so that strlen and %s on the result stay inside the array
// whatever the record held.
asf_osi_addr asf_osi_addr_get(const asf_addr_rec &rec) {
  asf_osi_addr a;
  memcpy(a.node, rec.part, sizeof a.node);
  a.node[sizeof a.node - 1] = '\0';
  memcpy(a.selector, rec.part + 32, 2);
  return a;
}
void asf_osi_addr_put(asf_addr_rec *rec, const asf_osi_addr &a) {
  memcpy(rec->part, a.node, sizeof a.node);
  memcpy(rec->part + 32, a.selector, 2);
}

namespace {

// The _NUM values are what store_error leaves in os_errno, for example 10048 - 10000 = 48 for an
// address in use. They are not the values of the system's errno.h, so they must not be compared
// with plain errno. NATIVE_ROOM is the size of the native address buffers for both transports.
enum { NATIVE_ROOM = 72, OSI_NODE_MAX = 31, EADDRINUSE_NUM = 48, EWOULDBLOCK_NUM = 35,
       EINPROGRESS_NUM = 36, CONNECT_WAIT_MS = 20000, LISTEN_BACKLOG = 512 };

// Returns a reference into the thread's own block, so it can be assigned to as well as read, and
// threads do not see each other's numbers.
int32_t &os_errno() { return rt_tls()->os_errno; }

bool is_osi(const asf_driver_block *drv) { return drv->id == ASF_DRV_ID_SOCOSI; }

// The name that was not found, cut to the message's room.
void set_message(asf_control_block *ctl, const char *text) {
  // One byte is held back for the terminator, so a name that fills the field is cut by one
  // character.
  size_t n = strnlen(text, sizeof ctl->message - 1);
  memcpy(ctl->message, text, n);
  ctl->message[n] = '\0';
}

// Splits "host|service|protocol": the protocol (after the last '|') is cut
// off, the rest split at its first '|'. False when either '|' is missing.
bool split_address(char *work, char **host, char **service) {
  // The protocol goes first, so that the search for the first '|' sees only host and service.
  // "db1|1521|tcp" gives "db1" and "1521"; "db1|1521" loses "1521" as the protocol, finds no
  // second bar and fails. The results point into work, which must outlive them and is changed even
  // on failure.
  char *last = strrchr(work, '|');
  if (!last) return false;
  *last = '\0';
  char *bar = strchr(work, '|');
  if (!bar) return false;
  *bar = '\0';
  *host = work;
  *service = bar + 1;
  return true;
}

// A decimal port or selector: true with the value when the text is digits
// only and at most 65535 (empty: 0).
bool small_number(const char *text, uint32_t *out) {
  uint32_t v = 0;
  for (const char *p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (uint32_t)(*p - '0');
    // Testing after each digit stops the loop before v can overflow: v is at most 65535 before the
    // next step, so it reaches at most 655359. The text "65536" is refused at its fifth digit, and
    // *out is then left untouched.
    if (v > 0xFFFF) return false;
  }
  *out = v;
  return true;
}

// Decides between a numeric address and a host name in asf_tcp_parse. It checks the characters
// only, not the form, so the conversion that follows must still be tested. Empty text also counts
// as numeric.
bool digits_and_dots(const char *text) {
  for (const char *p = text; *p; ++p) {
    if ((*p < '0' || *p > '9') && *p != '.') return false;
  }
  return true;
}

// 15 and 13 differ only in the bit of value 2, the one set_options tests before it turns keepalive
// on. The value is stored in soc_state, passed from a listener to its accepted connections and
// carried in the hand-off image.
int32_t option_flags_of(const asf_driver_request *req) {
  return req && req->options && req->options->keepalive ? 15 : 13;
}

// A missing request, missing options, or a size of zero or less all give 4096.
int32_t bufsize_of(const asf_driver_request *req) {
  return req && req->options && req->options->bufsize > 0 ? req->options->bufsize : 4096;
}

// Binds s to the native address; over TP4 an address in use moves on to the
// next selector, up to 65535. 0, or -1 with the error number kept.
int32_t bind_native(asf_driver_block *drv, SOCKET s, asf_addr_rec *addr) {
  unsigned char native[NATIVE_ROOM];
  if (!is_osi(drv)) {
    memset(native, 0, sizeof native);
    drv->ops.build_native_address(addr, native);
    return asf_ws_bind(s, native, (int)sizeof(sockaddr_in)) == 0 ? 0 : -1;
  }
  // The selector is handled as one number so that a step carries between its bytes: 0x00FF becomes
  // 0x0100, stored as 1 and 0. Each step is written back to *addr, so after success the caller's
  // record holds the selector that was really bound.
  asf_osi_addr o = asf_osi_addr_get(*addr);
  uint32_t sel = (uint32_t)(o.selector[0] << 8 | o.selector[1]);
  for (;;) {
    memset(native, 0, sizeof native);
    drv->ops.build_native_address(addr, native);
    if (asf_ws_bind(s, native, NATIVE_ROOM) == 0) return 0;
    // Only an address in use is worth another try; other errors would come back for each selector.
    // Testing the limit before the step keeps sel within two bytes and ends the loop.
    if (os_errno() != EADDRINUSE_NUM || sel >= 0xFFFF) return -1;
    ++sel;
    o.selector[0] = (unsigned char)(sel >> 8);
    o.selector[1] = (unsigned char)sel;
    asf_osi_addr_put(addr, o);
  }
}

SOCKET new_socket(const asf_driver_block *drv) {
  return is_osi(drv) ? asf_ws_socket(W32_AF_ISO, W32_SOCK_SEQPACKET, W32_ISOPROTO_TP4)
                     : asf_ws_socket(W32_AF_INET, W32_SOCK_STREAM, 0);
}

soc_state *new_state() { return static_cast<soc_state *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(soc_state))); }

// The send buffer goes back into the association's send slot, reset. A
// buffer handed out by the next-send-buffer service never left the slot.
void store_send(asf_driver_block *drv, asf_buffer *buf) {
  // Owner -2 marks the buffer that is still in its slot; resetting it here would disturb a buffer
  // the caller may be filling.
  if (!buf || buf->owner == -2 || !drv->assoc) return;
  // The fill position goes behind the reserved front part and len becomes the room left, not a
  // data length: with a capacity of 4096 and a reserve of 16, len is 4080. Whatever soc_send had
  // not yet sent is given up by this reset.
  buf->cur = buf->start + buf->reserve;
  buf->len = buf->capacity - buf->reserve;
  asf_buffer *&slot = drv->assoc->slots[ASF_BUF_SEND];
  // An occupied slot keeps the buffer it has.
  if (!slot) slot = buf;
}

// Waits for the control block's time limit before a transfer: 0 when the
// socket is ready (or no limit is set), -1 when it is not.
int32_t wait_limit(asf_driver_block *drv, SOCKET s, int32_t kind, asf_control_block *ctl) {
  int32_t t = ctl->time_limit;
  if (t >= 0) {
    if (t == 0 && !(drv->flags & ASF_DRV_TIMED)) asf_sock_timed_on(drv, (intptr_t)s, ctl);
    return asf_sock_wait((intptr_t)s, 0, t, kind);
  }
  if (drv->flags & ASF_DRV_TIMED) asf_sock_timed_off(drv, (intptr_t)s, ctl);
  return 0;
}

// ---- the shared slots ------------------------------------------------------------
int32_t soc_accept(asf_driver_block *ldrv, asf_assoc *na, asf_driver_request **out, asf_control_block *ctl) {
  auto *lst = static_cast<soc_state *>(ldrv->state);
  if (!lst || !na || !na->binding) {
    asf_set_status(ctl, ASF_E_ACCEPT, 0);
    return -1;
  }
  unsigned char native[NATIVE_ROOM];
  memset(native, 0, sizeof native);
  int len = (int)sizeof native;
  SOCKET s = asf_ws_accept((SOCKET)lst->socket, native, &len);
  if (s == INVALID_SOCKET) {
    asf_set_status(ctl, ASF_E_ACCEPT, os_errno());
    return -1;
  }
  asf_driver_block *nd = &na->binding->drv;
  // The peer's address must be read before it can be formatted, and formatting is skipped when the
  // caller passed no place for the text.
  if (nd->ops.read_native_address(native, &nd->reported_addr) != 0 ||
      (out && nd->ops.format_address(&nd->reported_addr, out, nd, ctl) != 0)) {
    // A status the formatter has already set, such as out of memory, says more than a general
    // accept error and is kept; 0 and 1 count as nothing set.
    if (ctl->status == 0 || ctl->status == 1) asf_set_status(ctl, ASF_E_ACCEPT, 0);
    asf_ws_closesocket(s);
    return -1;
  }
  nd->flags |= ASF_DRV_ACCEPTED;
  nd->ops.set_socket_options(nd, (intptr_t)s, lst->option_flags);
  soc_state *st = new_state();
  if (st) {
    nd->state = st;
    // The state is attached first because the buffers are set up for a driver block that has it.
    // If they cannot be made, the state is freed and detached again, so that nd is not left
    // pointing at freed memory.
    if (asf_alloc_buffers(nd, na, ctl) == 0) {
      st->socket = (int32_t)s;
      st->option_flags = lst->option_flags;
      return 0;
    }
    os_pool_free(ASF_POOL_ASSOC, st);
    nd->state = nullptr;
  }
  asf_ws_closesocket(s);
  asf_set_status(ctl, ASF_E_NOMEM, os_errno());
  return -1;
}

int32_t soc_send(asf_driver_block *drv, asf_buffer *buf, asf_control_block *ctl) {
  auto *st = static_cast<soc_state *>(drv->state);
  if (!st || !buf) {
    asf_set_status(ctl, ASF_E_OS, 0);
    return -1;
  }
  SOCKET s = (SOCKET)st->socket;
  if (wait_limit(drv, s, 5, ctl) != 0) {
    asf_set_status(ctl, ASF_ST_INTERRUPTED, os_errno());
    store_send(drv, buf);
    return -1;
  }
  // A stream send may take only part of the data, so the loop moves on by what was taken: of 1000
  // bytes with 600 accepted, the next pass sends the last 400. An empty buffer makes no call at
  // all and ends with success.
  for (;;) {
    os_errno() = 0;
    int n = buf->len > 0 ? asf_ws_send(s, buf->cur, buf->len, 0) : 0;
    if (n == SOCKET_ERROR) {
      // A would-block keeps the buffer in the send slot as well, so that
      // the next send finds one there.
      if (os_errno() == EWOULDBLOCK_NUM) asf_set_status(ctl, ASF_ST_INTERRUPTED, os_errno());
      else asf_set_status(ctl, ASF_E_OS, os_errno());
      store_send(drv, buf);
      return -1;
    }
    buf->cur += n;
    buf->len -= n;
    if (buf->len <= 0) break;
  }
  store_send(drv, buf);
  return 0;
}

int32_t soc_receive(asf_driver_block *drv, asf_buffer **bufp, asf_control_block *ctl) {
  auto *st = static_cast<soc_state *>(drv->state);
  if (!st || !bufp) {
    asf_set_status(ctl, ASF_E_OS, 0);
    return -1;
  }
  // Remembers who supplied the buffer. One taken from the association's slots here must go back on
  // failure, while a caller's own buffer stays with the caller.
  bool from_slot = false;
  if (!*bufp) {
    if (!drv->assoc || asf_buffer_take(drv->assoc, ASF_SLOT_RECEIVE | ASF_SLOT_NORMAL, bufp) != 0) {
      asf_set_status(ctl, ASF_E_NO_RECEIVE, 0);
      return -1;
    }
    from_slot = true;
  }
  asf_buffer *b = *bufp;
  SOCKET s = (SOCKET)st->socket;
  // The common failure exit. It clears *bufp only for a buffer taken here, so the caller cannot go
  // on using one that is back in its slot.
  auto give_back = [&]() {
    if (from_slot) {
      asf_buffer_put(drv->assoc, ASF_SLOT_RECEIVE | ASF_SLOT_NORMAL, b);
      *bufp = nullptr;
    }
    return -1;
  };
  // A time limit is also the socket's receive time-out (set when it
  // changes; no limit clears it), so that the recv never waits past it.
  // From a second on the recv waits by itself: one call. A shorter limit
  // is first waited for to the millisecond, which the time-out, rounded up
  // to the kernel's clock tick, would not give; the time-out then still
  // bounds the recv when the wait ended for an urgent byte alone, which is
  // no data to receive. Under a limit the recv's time-out reads as the
  // wait's (status 6, error number 0) and an interrupted recv as an
  // interrupted wait (status 6, 4), never repeated with the whole limit.
  const int32_t t = ctl->time_limit;
  const int32_t want = t > 0 ? t : 0;
  if (st->recv_timeout != want) {
    const uint32_t ms = (uint32_t)want;
    if (asf_ws_setsockopt(s, W32_SOL_SOCKET, W32_SO_RCVTIMEO, (const char *)&ms, sizeof ms) != 0) {
      // The option's state is unknown after a failed call. Since want is never negative, -1
      // matches no limit and makes the next receive set the time-out again.
      st->recv_timeout = -1;
      asf_set_status(ctl, ASF_E_OS, os_errno());
      return give_back();
    }
    st->recv_timeout = want;
  }
  // This also holds for 0 and for negative limits, so those reach wait_limit too, where timed mode
  // is switched on or off.
  if (t < ASF_SOC_TIMEOUT_MIN_MS && wait_limit(drv, s, 4, ctl) != 0) {
    asf_set_status(ctl, ASF_ST_INTERRUPTED, os_errno());
    return give_back();
  }
  // Cleared first, so that the end of the stream, which sets no error,
  // reports 0 and not the number of an earlier call.
  os_errno() = 0;
  int n;
  if (t > 0) {
    n = asf_ws_recv_once(s, b->start, b->capacity);
    if (n == SOCKET_ERROR && (os_errno() == 4 || os_errno() == EWOULDBLOCK_NUM)) {
      // A time-out is reported with number 0 and an interruption with 4; both carry the same
      // status, and the secondary number is how a caller tells them apart.
      if (os_errno() != 4) os_errno() = 0;
      asf_set_status(ctl, ASF_ST_INTERRUPTED, os_errno());
      return give_back();
    }
  } else {
    n = asf_ws_recv(s, b->start, b->capacity, 0);
  }
  // Only here does the buffer stay with the caller: cur points at the first byte and len is the
  // count received, which may be less than the capacity.
  if (n > 0) {
    b->cur = b->start;
    b->len = n;
    return 0;
  }
  if (n == 0) {
    // The peer has closed its side. The buffer is emptied and the end of the stream is reported as
    // an error, since a success with no bytes would look like data.
    b->cur = b->start;
    b->len = 0;
    asf_set_status(ctl, ASF_E_OS, os_errno());
  } else if (os_errno() == EWOULDBLOCK_NUM) {
    asf_set_status(ctl, ASF_ST_INTERRUPTED, os_errno());
  } else {
    asf_set_status(ctl, ASF_E_OS, os_errno());
  }
  return give_back();
}

int32_t soc_send_urgent(asf_driver_block *drv, asf_buffer *buf, asf_control_block *ctl) {
  auto *st = static_cast<soc_state *>(drv->state);
  // The flag is set by asf_soc_connect, so other connections, such as accepted ones, return
  // success here without sending and without taking the buffer.
  if (!(drv->flags & ASF_DRV_CONNECTING)) return 0;
  if (!st || !buf) {
    ctl->secondary = 0;
    return -1;
  }
  os_errno() = 0;
  int n = asf_ws_send((SOCKET)st->socket, buf->cur, buf->len, W32_MSG_OOB);
  // The buffer goes back whether or not the send worked, so the caller must not use it after this
  // call. Errors are reported through ctl->secondary alone; the status is not touched.
  if (drv->assoc) asf_buffer_put(drv->assoc, ASF_SLOT_SEND | ASF_SLOT_URGENT, buf);
  if (n == SOCKET_ERROR) {
    ctl->secondary = os_errno();
    return -1;
  }
  return 0;
}

int32_t soc_take_urgent(asf_driver_block *drv, asf_buffer **out, asf_control_block *ctl) {
  if (!drv->assoc || asf_buffer_take(drv->assoc, ASF_SLOT_RECEIVE | ASF_SLOT_URGENT, out) != 0) {
    asf_set_status(ctl, ASF_E_NO_URGENT, os_errno());
    return -1;
  }
  return 0;
}

// Ends the use of the socket in one of four ways, tested in this order: handed off, hard,
// listener, normal. The state pointer is cleared at the end, so a second close finds none and
// returns 0.
int32_t soc_close(asf_driver_block *drv, int32_t flags, asf_control_block *ctl) {
  auto *st = static_cast<soc_state *>(drv->state);
  if (!st) return 0;
  SOCKET s = (SOCKET)st->socket;
  if (flags & ASF_CLOSE_HANDED_OFF) {
    // The child owns the socket now, also on a hard close.
    drv->flags |= ASF_DRV_CLOSED;
  } else if (flags & ASF_CLOSE_HARD) {
    // At once: a linger of 0 drops what the peer has not taken (a peer
    // that stopped reading would otherwise hold the close for the 60
    // seconds of the connection's linger).
    w32_linger now = {1, 0};
    asf_ws_setsockopt(s, W32_SOL_SOCKET, W32_SO_LINGER, (const char *)&now, sizeof now);
    asf_ws_closesocket(s);
  } else if (flags == ASF_CLOSE_LISTENER) {
    asf_ws_closesocket(s);
  } else {
    drv->flags |= ASF_DRV_CLOSED;
    if (!(flags & ASF_CLOSE_HANDED_OFF) && st->socket > 0) {
      // Shutting down both directions before the close ends the connection itself, even where
      // another process still holds a copy of the descriptor. The hand-off branch must not do this
      // for that very reason.
      asf_ws_shutdown(s, W32_SD_BOTH);
      asf_ws_closesocket(s);
    }
  }
  asf_free_buffers(drv, ctl);
  drv->state = nullptr;
  return 0;
}


// Writes 16 bytes for asf_soc_restore: socket, two state words and option flags, four bytes each
// at offsets 0, 4, 8 and 12. Both functions must change together. Errors go into the err pair, as
// there is no control block here.
int32_t soc_save(asf_driver_block *drv, asf_flat_buffer *flat, int32_t err[2]) {
  auto *st = static_cast<soc_state *>(drv->state);
  unsigned char *p = asf_flat_take(flat, 16);
  if (!p || !st) {
    err[0] = -1;
    err[1] = os_errno();
    return -1;
  }
  // The socket is the descriptor handed on: the child inherits it.
  int fl = fcntl(st->socket, F_GETFD);
  // Clearing close-on-exec is what lets the descriptor survive the exec in the child under the
  // same number. The other descriptor flags are kept.
  if (fl < 0 || fcntl(st->socket, F_SETFD, fl & ~FD_CLOEXEC) != 0) {
    err[0] = -1;
    err[1] = errno;
    return -1;
  }
  const int32_t w[4] = {st->socket, st->words[0], st->words[1], st->option_flags};
  for (int i = 0; i < 4; ++i) asf_flat_put32(p + 4 * i, (int32_t)w[i]);
  return 0;
}

// The socket number of a hand-off image must name an open socket of this
// process; it is then kept from the process's own children again.
bool adopt_socket(int32_t fd) {
  struct stat sb;
  // The number comes from outside this process, so it is tested before use: a closed number fails
  // in fstat, and an open file or pipe fails the socket test. Setting close-on-exec undoes what
  // soc_save cleared.
  if (fd < 0 || fstat(fd, &sb) != 0 || !S_ISSOCK(sb.st_mode)) return false;
  int fl = fcntl(fd, F_GETFD);
  return fl >= 0 && fcntl(fd, F_SETFD, fl | FD_CLOEXEC) == 0;
}

// The option's pointer must lead to room for two 32-bit words; the same socket number is stored in
// both. The socket remains owned by the driver block.
int32_t soc_get_handle(asf_driver_block *drv, void *option, asf_control_block *ctl) {
  auto *st = static_cast<soc_state *>(drv->state);
  auto *o = static_cast<asf_option_params *>(option);
  if (!st || !o || !o->ptr) {
    asf_set_status(ctl, ASF_E_BAD_REQUEST, 0);
    return -1;
  }
  auto *words = static_cast<int32_t *>(o->ptr);
  words[0] = st->socket;
  words[1] = st->socket;
  return 0;
}

int32_t soc_wait(asf_driver_block *, int32_t, asf_control_block *) { return 0; }
int32_t soc_spare(void) { return 0; }

// ---- TCP's own slots -------------------------------------------------------------
int32_t tcp_build_native(asf_addr_rec *addr, void *native) {
  asf_tcp_addr a = asf_tcp_addr_get(*addr);
  sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_port = (uint16_t)a.port;
  sin.sin_addr.s_addr = a.ip;
  memcpy(native, &sin, sizeof sin);
  return 0;
}

int32_t tcp_read_native(const void *native, asf_addr_rec *addr) {
  sockaddr_in sin;
  memcpy(&sin, native, sizeof sin);
  // A record of another address family would be misread, so it is refused and *addr stays
  // unchanged.
  if (sin.sin_family != AF_INET) return -1;
  asf_tcp_addr_put(addr, asf_tcp_addr{sin.sin_addr.s_addr, sin.sin_port});
  return 0;
}

// The common part of both transports. Linger {1, 60} lets a close wait up to 60 seconds for unsent
// data; soc_close replaces it with 0 for a hard close. TP4 returns the result of the linger call,
// while TCP returns 0 whatever the options gave, having also turned off the delay of small
// packets.
int32_t set_options(asf_driver_block *, intptr_t handle, int32_t flags, bool tcp) {
  SOCKET s = (SOCKET)handle;
  int on = 1;
  asf_ws_setsockopt(s, W32_SOL_SOCKET, W32_SO_REUSEADDR, (const char *)&on, sizeof on);
  if (flags & 2) asf_ws_setsockopt(s, W32_SOL_SOCKET, W32_SO_KEEPALIVE, (const char *)&on, sizeof on);
  w32_linger l = {1, 60};
  int rc = asf_ws_setsockopt(s, W32_SOL_SOCKET, W32_SO_LINGER, (const char *)&l, sizeof l);
  if (!tcp) return rc;
  asf_ws_setsockopt(s, W32_IPPROTO_TCP, W32_TCP_NODELAY, (const char *)&on, sizeof on);
  return 0;
}
int32_t tcp_set_options(asf_driver_block *drv, intptr_t handle, int32_t flags) {
  return set_options(drv, handle, flags, true);
}
int32_t osi_set_options(asf_driver_block *drv, intptr_t handle, int32_t flags) {
  return set_options(drv, handle, flags, false);
}

// The per-thread urgent slots: TCP in net_ptrs[0..1], OSI in [2..3].
int32_t arm_urgent(asf_assoc *a, asf_driver_block *drv, int first) {
  rt_tls()->net_ptrs[first] = a;
  rt_tls()->net_ptrs[first + 1] = drv;
  return -1;  // no urgent-data notice on this platform
}
int32_t tcp_arm_urgent(asf_assoc *a, asf_driver_block *drv) { return arm_urgent(a, drv, 0); }
int32_t osi_arm_urgent(asf_assoc *a, asf_driver_block *drv) { return arm_urgent(a, drv, 2); }

// ---- OSI's own slots -------------------------------------------------------------
int32_t osi_build_native(asf_addr_rec *addr, void *native) {
  asf_osi_addr a = asf_osi_addr_get(*addr);
  w32_sockaddr_tp tp;
  // The node name may not fit the native form; asf_soc_connect reports that as an address error.
  if (w32_tp_build(a.node, strlen(a.node), a.selector, &tp) != 0) return -1;
  memcpy(native, &tp, sizeof tp);
  return 0;
}

int32_t osi_read_native(const void *native, asf_addr_rec *addr) {
  asf_osi_addr a;
  // Cleared first, so that the unused rest of the node name goes into the record as zeros.
  memset(&a, 0, sizeof a);
  if (w32_tp_read(native, W32_TP_SIZE, a.node, sizeof a.node, a.selector) != 0) return -1;
  asf_osi_addr_put(addr, a);
  return 0;
}

// The formatted address request: made when *out is null; its text has
// room for ASF_ADDR_TEXT_ROOM bytes. Null on memory failure, with
// everything this call made freed.
asf_driver_request *format_target(asf_driver_request **out) {
  asf_driver_request *r = *out;
  bool made_r = false, made_spec = false;
  if (!r) {
    r = static_cast<asf_driver_request *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof *r));
    if (!r) return nullptr;
    made_r = true;
  }
  if (!r->spec) {
    r->spec = static_cast<asf_addr_spec *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(asf_addr_spec)));
    made_spec = r->spec != nullptr;
  }
  if (r->spec && !r->spec->text) {
    r->spec->text = static_cast<char *>(os_pool_alloc(ASF_POOL_ASSOC, ASF_ADDR_TEXT_ROOM));
  }
  if (!r->spec || !r->spec->text) {
    // Only parts made by this call are freed, and the spec goes before the request that points to
    // it. For a caller's request the spec pointer is cleared as well, so it does not dangle.
    if (made_spec) {
      os_pool_free(ASF_POOL_ASSOC, r->spec);
      r->spec = nullptr;
    }
    if (made_r) os_pool_free(ASF_POOL_ASSOC, r);
    return nullptr;
  }
  *out = r;
  return r;
}

}  // namespace

// ---- table entries ---------------------------------------------------------------
extern "C" int32_t asf_soc_init(asf_control_block *, asf_init_params *, int32_t, const char *) {
  WSADATA data;
  // Asks for Winsock 1.1, with the major version in the low byte and the minor in the high one.
  // Another version is given back with WSACleanup, because each successful start needs its own
  // cleanup.
  if (WSAStartup(0x0101, &data) != 0) return -1;
  if ((data.wVersion & 0xFF) != 1 || (data.wVersion >> 8) != 1) {
    WSACleanup();
    return -1;
  }
  return 0;
}

extern "C" int32_t asf_soc_terminate(asf_control_block *, asf_flags_params *) {
  return WSACleanup() == 0 ? 0 : -1;
}

// Opens a connection in a fixed order: bind the driver's operations, parse the address, create and
// bind the socket, connect without blocking, then set options and buffers. drv->state is attached
// only after the connection stands, so earlier failures need only close the socket.
extern "C" int32_t asf_soc_connect(asf_driver_block *drv, asf_driver_request *req, asf_control_block *ctl) {
  drv->flags |= ASF_DRV_CONNECTING;
  // Must come before the first use of drv->ops, since it selects the TCP or OSI functions for this
  // block.
  if (asf_bind_driver_ops(nullptr, drv) != 0) {
    asf_set_status(ctl, ASF_E_DRIVER_ID, 0);
    return -1;
  }
  // Other kinds of spec are not parsed; the connect then uses the request_addr already in the
  // driver block.
  if (req && req->spec && req->spec->kind == ASF_ADDR_TEXT &&
      drv->ops.parse_address(req->spec->text, &drv->request_addr, ctl, drv) != 0)
    return -1;
  drv->bufsize = bufsize_of(req);
  SOCKET s = new_socket(drv);
  if (s == INVALID_SOCKET) {
    asf_set_status(ctl, ASF_E_SOCKET, os_errno());
    return -1;
  }
  // For failures once the socket exists. The secondary number is passed by value and stored before
  // the close, so an error of the close cannot replace it.
  auto fail = [&](int32_t status, int32_t secondary) {
    asf_set_status(ctl, status, secondary);
    asf_ws_closesocket(s);
    return -1;
  };
  // All zeros means any local address and port 0 for TCP. TP4 needs a node name, so the computer's
  // own is filled in below with selector 0, from which bind_native counts up.
  asf_addr_rec local;
  memset(&local, 0, sizeof local);
  if (is_osi(drv)) {
    char name[16];
    DWORD n = sizeof name;
    if (!GetComputerNameA(name, &n)) return fail(ASF_E_OS, (int32_t)GetLastError());
    asf_osi_addr o;
    memset(&o, 0, sizeof o);
    snprintf(o.node, sizeof o.node, "%s", name);
    asf_osi_addr_put(&local, o);
  }
  // An explicit bind to port 0 makes Linux pick the port at once, among
  // ports that no connection holds, TIME_WAIT ones included: after some
  // thousand short connections within a minute each bind scans the whole
  // range, and once it is used up the bind fails. Deferred to the connect,
  // the port is chosen per destination, as an unbound socket's is.
  if (!is_osi(drv)) {
    int on = 1;
    setsockopt((int)s, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  }
  if (bind_native(drv, s, &local) != 0) return fail(ASF_E_BIND, os_errno());
  unsigned char native[NATIVE_ROOM];
  memset(native, 0, sizeof native);
  int len = (int)sizeof native;
  if (w32_getsockname(s, native, &len) == 0) drv->ops.read_native_address(native, &drv->reported_addr);
  memset(native, 0, sizeof native);
  if (drv->ops.build_native_address(&drv->request_addr, native) != 0) return fail(ASF_E_ADDRESS, 0);
  asf_sock_timed_on(drv, (intptr_t)s, ctl);
  // A non-blocking connect, so that the wait below bounds it.
  uint32_t on = 1, off = 0;
  // Switched back to blocking after the connect, because the later transfers rely on blocking
  // calls unless a limit is set.
  if (asf_ws_ioctlsocket(s, W32_FIONBIO, &on) != 0) return fail(ASF_E_CONNECT, os_errno());
  int native_len = is_osi(drv) ? NATIVE_ROOM : (int)sizeof(sockaddr_in);
  if (asf_ws_connect(s, native, native_len) != 0) {
    if (os_errno() != EINPROGRESS_NUM) return fail(ASF_E_CONNECT, os_errno());
    // The wait lasts at least 20 seconds: a limit of 5000 still waits 20000, one of 30000 waits
    // 30000, and no limit (negative) also gives 20000.
    int32_t t = ctl->time_limit > CONNECT_WAIT_MS ? ctl->time_limit : CONNECT_WAIT_MS;
    if (asf_sock_wait((intptr_t)s, 0, t, 2) != 0) return fail(ASF_E_CONNECT, os_errno());
    // The end of the wait does not prove success, as a refused connect also makes the socket
    // ready. Only a socket that has a peer is connected.
    unsigned char peer[NATIVE_ROOM];
    len = (int)sizeof peer;
    if (w32_getpeername(s, peer, &len) != 0) {
      // Not connected: the socket's own error says why (refused, timed out).
      int wsa = WSAGetLastError(), pending = 0, n = (int)sizeof pending;
      if (w32_getsockopt(s, W32_SOL_SOCKET, W32_SO_ERROR, (char *)&pending, &n) == 0 && pending) wsa = pending;
      // These calls bypass the wrappers, so the number is brought to the stored form by hand:
      // 10061 becomes 61.
      os_errno() = wsa - WSABASEERR;
      return fail(ASF_E_CONNECT, os_errno());
    }
  }
  if (asf_ws_ioctlsocket(s, W32_FIONBIO, &off) != 0) return fail(ASF_E_CONNECT, os_errno());
  if (!is_osi(drv)) {
    // The port the connect bound, with the address bound before it.
    len = (int)sizeof native;
    if (w32_getsockname(s, native, &len) == 0) {
      asf_addr_rec now;
      if (drv->ops.read_native_address(native, &now) == 0) {
        // Only the port is taken over. The address part stays as it was read after the bind, since
        // the connect may replace it with that of a local interface.
        asf_tcp_addr bound = asf_tcp_addr_get(drv->reported_addr);
        bound.port = asf_tcp_addr_get(now).port;
        asf_tcp_addr_put(&drv->reported_addr, bound);
      }
    }
  }
  asf_sock_timed_off(drv, (intptr_t)s, ctl);
  int32_t flags = option_flags_of(req);
  drv->ops.set_socket_options(drv, (intptr_t)s, flags);
  soc_state *st = new_state();
  if (!st) return fail(ASF_E_NOMEM, os_errno());
  drv->state = st;
  // From here the state is attached to the driver block, so it has to be freed and detached along
  // with closing the socket, which fail does not do.
  if (asf_alloc_buffers(drv, drv->assoc, ctl) != 0) {
    os_pool_free(ASF_POOL_ASSOC, st);
    drv->state = nullptr;
    asf_ws_closesocket(s);
    return -1;
  }
  st->socket = (int32_t)s;
  st->option_flags = flags;
  return 0;
}

extern "C" int32_t asf_soc_listen(asf_driver_block *drv, asf_driver_request *req, int32_t mode,
                                  asf_control_block *ctl) {
  // Only modes 0 and 2 open a socket. Mode 0 parses the request's address text, while mode 2
  // listens on the request_addr that the driver block already holds.
  if (mode != 0 && mode != 2) return 0;
  // Must be set before the address is parsed: asf_tcp_parse accepts '*' as any local address only
  // when it sees this flag.
  drv->flags |= ASF_DRV_LISTENING;
  soc_state *st = new_state();
  if (!st) {
    asf_set_status(ctl, ASF_E_NOMEM, os_errno());
    return -1;
  }
  os_pool_free(ASF_POOL_ASSOC, drv->state);
  drv->state = st;
  // Every failure frees the state; the parser has set its own status.
  auto drop_state = [&]() {
    os_pool_free(ASF_POOL_ASSOC, st);
    drv->state = nullptr;
    return -1;
  };
  auto drop = [&](int32_t status, int32_t secondary) {
    asf_set_status(ctl, status, secondary);
    return drop_state();
  };
  if (asf_bind_driver_ops(nullptr, drv) != 0) return drop(ASF_E_DRIVER_ID, 0);
  if (mode == 0 && req && req->spec && req->spec->kind == ASF_ADDR_TEXT &&
      drv->ops.parse_address(req->spec->text, &drv->request_addr, ctl, drv) != 0)
    return drop_state();
  drv->bufsize = bufsize_of(req);
  SOCKET s = new_socket(drv);
  if (s == INVALID_SOCKET) return drop(ASF_E_SOCKET, os_errno());
  int32_t flags = option_flags_of(req);
  // The options come before the bind because address reuse has an effect only if it is set by
  // then; it lets a restarted listener take a port with old connections in TIME_WAIT.
  drv->ops.set_socket_options(drv, (intptr_t)s, flags);
  // request_addr itself is passed, so a TP4 listener that had to move to another selector leaves
  // the bound one there.
  if (bind_native(drv, s, &drv->request_addr) != 0) {
    // Saved before the close, which could store an error of its own.
    int32_t e = os_errno();
    asf_ws_closesocket(s);
    return drop(ASF_E_BIND, e);
  }
  if (asf_ws_listen(s, LISTEN_BACKLOG) != 0) {
    int32_t e = os_errno();
    asf_ws_closesocket(s);
    return drop(ASF_E_OS, e);
  }
  st->socket = (int32_t)s;
  st->option_flags = flags;
  return 0;
}

// Takes over a connection from the image soc_save wrote in another process. Until the image's
// number has passed adopt_socket it is not trusted as a descriptor, and failures free the state
// but do not close the socket.
extern "C" int32_t asf_soc_restore(asf_driver_block *drv, asf_flat_buffer *flat, asf_control_block *ctl) {
  const unsigned char *p = asf_flat_take(flat, 16);
  if (!p) {
    asf_set_status(ctl, -1, os_errno());
    return -1;
  }
  soc_state *st = new_state();
  if (!st) {
    asf_set_status(ctl, ASF_E_NOMEM, os_errno());
    return -1;
  }
  drv->state = st;
  if (asf_bind_driver_ops(nullptr, drv) != 0) {
    os_pool_free(ASF_POOL_ASSOC, st);
    drv->state = nullptr;
    asf_set_status(ctl, ASF_E_DRIVER_ID, 0);
    return -1;
  }
  if (!adopt_socket(asf_flat_get32(p))) {
    os_pool_free(ASF_POOL_ASSOC, st);
    drv->state = nullptr;
    // Plain errno is right here, because adopt_socket makes system calls directly and does not go
    // through the wrappers.
    asf_set_status(ctl, ASF_E_OS, errno);
    return -1;
  }
  if (asf_alloc_buffers(drv, drv->assoc, ctl) != 0) {
    os_pool_free(ASF_POOL_ASSOC, st);
    drv->state = nullptr;
    return -1;
  }
  st->socket = asf_flat_get32(p);
  st->words[0] = asf_flat_get32(p + 4);
  st->words[1] = asf_flat_get32(p + 8);
  st->option_flags = asf_flat_get32(p + 12);
  // The socket may still carry a receive time-out set by the process that handed it on. -1 matches
  // no wanted value, so the first receive sets the option afresh.
  st->recv_timeout = -1;
  if (drv->ops.arm_urgent(drv->assoc, drv) == 0) drv->flags |= ASF_DRV_URGENT;
  return 0;
}

// Turns "host|service|protocol" into an address record. The record is written only on success. For
// a service or host that fails, the offending part is put into the control block's message.
extern "C" int32_t asf_tcp_parse(const char *text, asf_addr_rec *addr, asf_control_block *ctl,
                                 asf_driver_block *drv) {
  if (!text || strlen(text) >= ASF_ADDR_TEXT_ROOM) {
    asf_set_status(ctl, ASF_E_ADDRESS, 0);
    return -1;
  }
  char work[ASF_ADDR_TEXT_ROOM];
  memcpy(work, text, strlen(text) + 1);
  char *host, *service;
  if (!split_address(work, &host, &service)) {
    asf_set_status(ctl, ASF_E_ADDRESS, 0);
    return -1;
  }
  asf_tcp_addr a{0, 0};
  uint32_t port = 0;
  // A numeric service is converted directly and a name is looked up for tcp. An empty service
  // skips both and leaves port 0, which lets the system choose one for a listener.
  if (*service && asf_all_digits(service)) {
    if (!small_number(service, &port)) {
      asf_set_status(ctl, ASF_E_SERVICE, 0);
      set_message(ctl, service);
      return -1;
    }
    a.port = w32_htons((uint16_t)port);
  } else if (*service) {
    os_serv_rec rec;
    if (os_getservbyname_r(service, "tcp", &rec, nullptr) != 0) {
      asf_set_status(ctl, ASF_E_SERVICE, os_errno());
      set_message(ctl, service);
      return -1;
    }
    // The looked-up port is taken as already in network order, so unlike the numeric one it gets
    // no w32_htons.
    a.port = (uint32_t)rec.port & 0xFFFF;
  }
  // For a listener anything after the '*' is ignored and the address stays 0, meaning all
  // interfaces. For other drivers only the star is dropped and the rest is read as the host.
  if (*host == '*') {
    if (drv && (drv->flags & ASF_DRV_LISTENING)) {
      asf_tcp_addr_put(addr, a);
      return 0;
    }
    ++host;
  }
  if (digits_and_dots(host)) {
    a.ip = w32_inet_addr(host);
    if (a.ip == W32_INADDR_NONE) {
      asf_set_status(ctl, ASF_E_HOST, 0);
      set_message(ctl, host);
      return -1;
    }
  } else {
    os_host_rec rec;
    if (os_gethostbyname_r(host, &rec, nullptr) != 0) {
      asf_set_status(ctl, ASF_E_HOST, os_errno());
      set_message(ctl, host);
      return -1;
    }
    memcpy(&a.ip, rec.addr, 4);
  }
  asf_tcp_addr_put(addr, a);
  return 0;
}

// Writes "host|port|name" for an address, choosing the host part from the most readable form that
// can be had. The request is made by format_target if the caller has none.
extern "C" int32_t asf_tcp_format(asf_addr_rec *addr, asf_driver_request **out, asf_driver_block *drv,
                                  asf_control_block *ctl) {
  asf_driver_request *r = format_target(out);
  if (!r) {
    asf_set_status(ctl, ASF_E_NOMEM, os_errno());
    return -1;
  }
  asf_tcp_addr a = asf_tcp_addr_get(*addr);
  char host[257] = "";
  int32_t kind = ASF_ADDR_NAME;
  if (a.ip == w32_htonl(0x7F000001u)) {
    snprintf(host, sizeof host, "localhost");
  } else if (a.ip == 0) {
    snprintf(host, sizeof host, "WILDCARD");
  } else {
    // The address counts as this machine's own only if both the reported and the requested address
    // match it. The local host name then serves without a reverse lookup.
    bool own = drv && a.ip == asf_tcp_addr_get(drv->reported_addr).ip &&
               a.ip == asf_tcp_addr_get(drv->request_addr).ip;
    os_host_rec rec;
    if (own && os_gethostname(host, (int)sizeof host) == 0) {
      // the local host name
    } else if (!own && os_gethostbyaddr_r((const char *)&a.ip, 4, 2, &rec, nullptr) == 0) {
      snprintf(host, sizeof host, "%s", rec.name);
    } else {
      // No name was found, so the address is written in hex without leading zeros: 0x0A000005
      // gives "a000005". The kind changes to ASF_ADDR_HEX so that a reader does not take it for a
      // host name.
      snprintf(host, sizeof host, "%x", w32_ntohl(a.ip));
      kind = ASF_ADDR_HEX;
    }
  }
  snprintf(r->spec->text, ASF_ADDR_TEXT_ROOM, "%s|%d|%s", host, (int)w32_ntohs((uint16_t)a.port),
           drv && drv->name ? drv->name : "");
  r->spec->kind = kind;
  return 0;
}

extern "C" int32_t asf_osi_parse(const char *text, asf_addr_rec *addr, asf_control_block *ctl,
                                 asf_driver_block *) {
  if (!text || strlen(text) >= ASF_ADDR_TEXT_ROOM) {
    asf_set_status(ctl, ASF_E_ADDRESS, 0);
    return -1;
  }
  char work[ASF_ADDR_TEXT_ROOM];
  memcpy(work, text, strlen(text) + 1);
  char *host, *service;
  uint32_t sel = 0;
  // One status covers a missing bar, a node of more than 31 characters, which would leave no room
  // for the terminator, and a selector that is not a number up to 65535. An empty selector gives
  // 0.
  if (!split_address(work, &host, &service) || strlen(host) > OSI_NODE_MAX || !small_number(service, &sel)) {
    asf_set_status(ctl, ASF_E_ADDRESS, 0);
    return -1;
  }
  asf_osi_addr o;
  memset(&o, 0, sizeof o);
  memcpy(o.node, host, strlen(host));
  // High byte first, as asf_osi_format and bind_native read it: 300 is 0x012C and is stored as
  // 0x01 and 0x2C.
  o.selector[0] = (unsigned char)(sel >> 8);
  o.selector[1] = (unsigned char)sel;
  asf_osi_addr_put(addr, o);
  return 0;
}

extern "C" int32_t asf_osi_format(asf_addr_rec *addr, asf_driver_request **out, asf_driver_block *drv,
                                  asf_control_block *ctl) {
  asf_driver_request *r = format_target(out);
  if (!r) {
    asf_set_status(ctl, ASF_E_NOMEM, os_errno());
    return -1;
  }
  asf_osi_addr o = asf_osi_addr_get(*addr);
  snprintf(r->spec->text, ASF_ADDR_TEXT_ROOM, "%s|%d|%s", o.node, (o.selector[0] << 8) | o.selector[1],
           drv && drv->name ? drv->name : "");
  r->spec->kind = ASF_ADDR_NAME;
  return 0;
}

// The entries are matched by position to the fields of asf_driver_ops, so their order must follow
// that structure. A swap of two functions with the same signature would compile and call the wrong
// one.
extern "C" const asf_driver_ops asf_tcp_ops = {
    asf_soc_init, asf_soc_terminate, asf_soc_connect, asf_soc_listen, soc_accept, soc_send,
    soc_receive, soc_send_urgent, soc_take_urgent, soc_close, soc_save, asf_soc_restore,
    soc_get_handle, soc_wait, asf_tcp_parse, asf_tcp_format, soc_spare, tcp_build_native,
    tcp_read_native, tcp_set_options, tcp_arm_urgent, soc_spare};

// The same order as the TCP table, with the osi_ functions in the slots that depend on the address
// form, the socket options or the urgent slots. A change to a shared function therefore affects
// both transports.
extern "C" const asf_driver_ops asf_osi_ops = {
    asf_soc_init, asf_soc_terminate, asf_soc_connect, asf_soc_listen, soc_accept, soc_send,
    soc_receive, soc_send_urgent, soc_take_urgent, soc_close, soc_save, asf_soc_restore,
    soc_get_handle, soc_wait, asf_osi_parse, asf_osi_format, soc_spare, osi_build_native,
    osi_read_native, osi_set_options, osi_arm_urgent, soc_spare};
