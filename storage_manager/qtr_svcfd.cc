// Server transport over an inherited stream socket, the service loop and the
// peer check (see qtr.h).
#include "storage_manager/qtr.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <rpc/svc_mt.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Per-connection state behind a transport. The record stream and the reply id live as long as the
// transport, and fd_destroy deletes them together. Once died is set nothing clears it, so fd_stat
// reports the connection as lost from then on.
struct FdTransport {
  SVCXPRT xprt;
  SVCXPRT_EXT ext;
  XDR xdrs;
  u_int32_t xid = 0;
  bool died = false;
  void (*destroy_cb)(SVCXPRT *) = nullptr;
  const char *name = nullptr;
};

FdTransport *of(SVCXPRT *xprt) { return static_cast<FdTransport *>(xprt->xp_p1); }

// Input callback of the record stream. A short read is returned as it is, because xdrrec asks
// again when it needs more; end of file has to become -1, since a count of zero is not progress.
int read_fd(void *handle, void *buf, int len) {
  auto *t = static_cast<FdTransport *>(handle);
  for (;;) {
    ssize_t n = read(t->xprt.xp_fd, buf, static_cast<size_t>(len));
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && errno == EINTR) continue;
    t->died = true;  // end of file or a failed read: the peer is gone
    return -1;
  }
}

// Output callback of the record stream. One send may accept only part of the buffer, so the loop
// goes on until all of len is out. MSG_NOSIGNAL turns a vanished peer into an error return instead
// of a SIGPIPE that would end the process.
int write_fd(void *handle, void *buf, int len) {
  auto *t = static_cast<FdTransport *>(handle);
  const char *p = static_cast<const char *>(buf);
  int left = len;
  while (left > 0) {
    ssize_t n = send(t->xprt.xp_fd, p, static_cast<size_t>(left), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      t->died = true;
      return -1;
    }
    p += n;
    left -= static_cast<int>(n);
  }
  return len;
}

// The stream must first be moved to the start of the next record, or the header would be decoded
// from leftovers of the previous call. A header that does not decode marks the transport dead.
bool_t fd_recv(SVCXPRT *xprt, struct rpc_msg *msg) {
  FdTransport *t = of(xprt);
  t->xdrs.x_op = XDR_DECODE;
  (void)xdrrec_skiprecord(&t->xdrs);
  if (xdr_callmsg(&t->xdrs, msg)) {
    t->xid = msg->rm_xid;
    return TRUE;
  }
  t->died = true;
  return FALSE;
}

enum xprt_stat fd_stat(SVCXPRT *xprt) {
  FdTransport *t = of(xprt);
  if (t->died) return XPRT_DIED;
  t->xdrs.x_op = XDR_DECODE;
  // xdrrec_eof skips the rest of the current record and tells whether more input is already
  // buffered. It may have to read to do so, which can set died, hence the second look at the flag.
  if (!xdrrec_eof(&t->xdrs)) return XPRT_MOREREQS;
  return t->died ? XPRT_DIED : XPRT_IDLE;
}

bool_t fd_getargs(SVCXPRT *xprt, xdrproc_t proc, void *args) {
  FdTransport *t = of(xprt);
  t->xdrs.x_op = XDR_DECODE;
  return (*proc)(&t->xdrs, args);
}

bool_t fd_reply(SVCXPRT *xprt, struct rpc_msg *msg) {
  FdTransport *t = of(xprt);
  if (t->died) return FALSE;
  t->xdrs.x_op = XDR_ENCODE;
  // The id kept in the transport overrides whatever the message holds, so a value set through
  // fd_control lasts until fd_recv takes the next call.
  msg->rm_xid = t->xid;
  bool_t ok = xdr_replymsg(&t->xdrs, msg);
  // The record ends either way, so a half-encoded reply is not glued to the
  // next one.
  if (!xdrrec_endofrecord(&t->xdrs, TRUE)) ok = FALSE;
  return ok && !t->died;
}

bool_t fd_freeargs(SVCXPRT *, xdrproc_t proc, void *args) {
  return (*proc)(&qtr_xdr_free, args);
}

// Runs in two phases when a callback is set: the first call hands control to it, and the next one
// releases everything. After the second phase xprt is dangling, because it is a member of the
// deleted object.
void fd_destroy(SVCXPRT *xprt) {
  FdTransport *t = of(xprt);
  if (t->destroy_cb != nullptr) {
    void (*cb)(SVCXPRT *) = t->destroy_cb;
    t->destroy_cb = nullptr;  // one call only: cb itself destroys again
    cb(xprt);
    return;  // cb destroyed the transport, or kept it for a later destroy
  }
  xprt_unregister(xprt);
  close(xprt->xp_fd);
  XDR_DESTROY(&t->xdrs);
  delete t;
}

bool_t fd_control(SVCXPRT *xprt, const u_int op, void *arg) {
  FdTransport *t = of(xprt);
  switch (op) {
    case QTR_CTL_SET_XID:
      if (arg == nullptr) return FALSE;
      t->xid = *static_cast<u_int32_t *>(arg);
      return TRUE;
    case QTR_CTL_SET_NAME:
      t->name = static_cast<const char *>(arg);
      return TRUE;
    default:
      return FALSE;
  }
}

const struct __rpc_svcxprt::xp_ops kOps = {fd_recv, fd_stat, fd_getargs, fd_reply, fd_freeargs, fd_destroy};
const struct __rpc_svcxprt::xp_ops2 kOps2 = {fd_control};

// On failure the caller still owns fd; on success fd_destroy closes it. Registration comes last,
// since the service loop may use the transport as soon as it is listed.
SVCXPRT *make_transport(int fd, u_int sendsz, u_int recvsz) {
  if (fd < 0 || fcntl(fd, F_GETFD) < 0) return nullptr;  // no such descriptor
  auto *t = new (std::nothrow) FdTransport();
  if (t == nullptr) return nullptr;
  SVCXPRT *x = &t->xprt;
  x->xp_fd = fd;
  x->xp_ops = &kOps;
  x->xp_ops2 = &kOps2;
  // of() finds the enclosing object through this pointer, so each operation in kOps depends on it.
  x->xp_p1 = t;
  x->xp_p3 = &t->ext;
  x->xp_verf.oa_flavor = AUTH_NONE;
  x->xp_verf.oa_base = nullptr;
  x->xp_verf.oa_length = 0;
  x->xp_netid = const_cast<char *>("tcp");
  xdrrec_create(&t->xdrs, sendsz, recvsz, t, read_fd, write_fd);
  xprt_register(x);
  return x;
}

}  // namespace

extern "C" SVCXPRT *qtr_svcfd_create(int fd, u_int sendsz, u_int recvsz) {
  return make_transport(fd, sendsz, recvsz);
}

extern "C" SVCXPRT *svcfdspx_create(int fd, u_int sendsz, u_int recvsz) {
  SVCXPRT *x = make_transport(fd, sendsz, recvsz);
  if (x != nullptr) x->xp_netid = const_cast<char *>("spx");
  return x;
}

extern "C" void svc_set_destroy_callback(SVCXPRT *xprt, void (*cb)(SVCXPRT *)) {
  // The operations table identifies transports made here; for others xp_p1 would not point to an
  // FdTransport, so they are left alone.
  if (xprt != nullptr && xprt->xp_ops == &kOps) of(xprt)->destroy_cb = cb;
}

extern "C" int svc_ping(SVCXPRT *xprt) {
  if (xprt == nullptr) return 0;
  if (xprt->xp_ops == &kOps && of(xprt)->died) return 0;
  // A zero timeout makes poll return at once. Silence means the peer is still there, while
  // readability is ambiguous: it can be data or end of file, which the peek below tells apart.
  struct pollfd p = {xprt->xp_fd, POLLIN, 0};
  int n;
  do {
    n = poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return 0;
  if (n == 0) return 1;
  if (p.revents & (POLLERR | POLLNVAL)) return 0;
  char c;
  ssize_t r;
  do {
    r = recv(xprt->xp_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (r < 0 && errno == EINTR);
  if (r > 0) return 1;  // a request waits: the peer is there
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 1;
  return 0;
}

extern "C" void qtr_svc_run(void) {
  std::vector<struct pollfd> fds;
  for (;;) {
    // The list is rebuilt in each round because serving a request can add or destroy transports.
    // Free slots in svc_pollfd hold a negative descriptor and are skipped.
    fds.clear();
    for (int i = 0; i < svc_max_pollfd; ++i) {
      if (svc_pollfd[i].fd >= 0) fds.push_back({svc_pollfd[i].fd, POLLIN, 0});
    }
    if (fds.empty()) return;
    int n = poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n > 0) svc_getreq_poll(fds.data(), n);
  }
}
