// XDR streams of LIBQTR: descriptor stream, media data stream, splice and the
// free handle (see qtr.h).
#include "storage_manager/qtr.h"

#include <arpa/inet.h>
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// ---- descriptor stream ----

constexpr u_int kFdBuf = 4096;

// One buffer serves either direction. When decoding, the bytes from pos up to len are still
// unread; when encoding, the first pos bytes wait to be written and len is unused.
struct FdStream {
  int fd;
  char buf[kFdBuf];
  u_int pos = 0;  // next byte to read or free byte to write
  u_int len = 0;  // bytes read into buf (decode)
  bool failed = false;
};

FdStream *fds(XDR *x) { return static_cast<FdStream *>(x->x_private); }

// Overwrites the buffer, so it may be called only when everything in it has been consumed. Any
// positive count is enough, because fd_getbytes comes back for the rest.
bool fd_fill(FdStream *s) {
  for (;;) {
    ssize_t n = read(s->fd, s->buf, kFdBuf);
    if (n > 0) {
      s->pos = 0;
      s->len = static_cast<u_int>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    s->failed = true;
    return false;
  }
}

// Writes out all pending bytes, resuming after partial writes. pos returns to zero only on full
// success.
bool fd_drain(FdStream *s) {
  u_int done = 0;
  while (done < s->pos) {
    ssize_t n = write(s->fd, s->buf + done, s->pos - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      s->failed = true;
      return false;
    }
    done += static_cast<u_int>(n);
  }
  s->pos = 0;
  return true;
}

// Copies in pieces across refills. With 4092 bytes buffered and 5000 wanted, it takes 4092,
// refills, and takes the remaining 908 from as many refills as needed.
bool_t fd_getbytes(XDR *x, char *out, u_int n) {
  FdStream *s = fds(x);
  while (n > 0) {
    if (s->pos == s->len && !fd_fill(s)) return FALSE;
    u_int k = std::min(n, s->len - s->pos);
    std::memcpy(out, s->buf + s->pos, k);
    s->pos += k;
    out += k;
    n -= k;
  }
  return TRUE;
}

bool_t fd_putbytes(XDR *x, const char *in, u_int n) {
  FdStream *s = fds(x);
  // After a failed drain some buffered bytes may already be written while pos is unchanged;
  // draining again would send them twice, so the stream refuses further data.
  if (s->failed) return FALSE;
  while (n > 0) {
    // The buffer is drained when another byte needs room, not when it becomes full, so up to 4096
    // bytes can wait until destroy.
    if (s->pos == kFdBuf && !fd_drain(s)) return FALSE;
    u_int k = std::min(n, kFdBuf - s->pos);
    std::memcpy(s->buf + s->pos, in, k);
    s->pos += k;
    in += k;
    n -= k;
  }
  return TRUE;
}

// The step through int32_t restores the sign: the wire word fffffffb becomes -5, where a direct
// widening to a 64-bit long would give 4294967291.
bool_t fd_getlong(XDR *x, long *v) {
  uint32_t w;
  if (!fd_getbytes(x, reinterpret_cast<char *>(&w), 4)) return FALSE;
  *v = static_cast<long>(static_cast<int32_t>(ntohl(w)));
  return TRUE;
}

bool_t fd_putlong(XDR *x, const long *v) {
  uint32_t w = htonl(static_cast<uint32_t>(*v));
  return fd_putbytes(x, reinterpret_cast<const char *>(&w), 4);
}

u_int no_getpostn(XDR *) { return 0; }
bool_t no_setpostn(XDR *, u_int) { return FALSE; }
// A null result makes XDR routines fall back to the ordinary get and put operations.
int32_t *no_inline(XDR *, u_int) { return nullptr; }
bool_t no_control(XDR *, int, void *) { return FALSE; }

void fd_destroy(XDR *x) {
  FdStream *s = fds(x);
  if (s == nullptr) return;
  // The operation is checked because pos is a read position when decoding, and draining would then
  // write input back. The descriptor stays open for its owner to close.
  if (x->x_op == XDR_ENCODE && s->pos > 0) (void)fd_drain(s);
  delete s;
  x->x_private = nullptr;
}

const __rpc_xdr::xdr_ops kFdOps = {fd_getlong,  fd_putlong,  fd_getbytes, fd_putbytes, no_getpostn,
                               no_setpostn, no_inline,   fd_destroy,  no_control};

// ---- media data stream ----

struct FrStream {
  xdrfr_info info;
  xdrfr_read_fn read_cb;
  xdrfr_write_fn write_cb;
  char *buf = nullptr;   // the buffer write_cb handed back
  u_int room = 0;        // its size
  u_int used = 0;        // bytes put into it
  uint64_t offset = 0;   // stream offset of buf[0]
  uint64_t *counter = nullptr;
  bool failed = false;
};

FrStream *frs(XDR *x) { return static_cast<FrStream *>(x->x_private); }

// Passes the filled part to the callback and adopts the buffer it returns. With 16-byte buffers
// the calls carry offset 0 with no bytes, offset 0 with 16, then offset 16 with 16. The offset
// advances only after success, and one failure makes the stream fail for good.
bool fr_hand_over(FrStream *s, u_int final) {
  if (s->failed) return false;
  char *next = nullptr;
  u_int room = 0;
  // The callback's offset has 32 bits, so beyond 4 GiB it wraps while s->offset keeps the full
  // value.
  int ok = s->write_cb(&s->info, s->buf, s->used, static_cast<u_int>(s->offset), final, &next, &room);
  ++s->info.seq;
  if (!ok || next == nullptr || room == 0) {
    s->failed = true;
    return false;
  }
  s->offset += s->used;
  s->buf = next;
  s->room = room;
  s->used = 0;
  return true;
}

// Room for at least one byte; the buffer is handed over when it is full.
bool fr_room(FrStream *s) {
  if (s->failed) return false;
  if (s->buf == nullptr || s->used == s->room) return fr_hand_over(s, 0);
  return true;
}

// Fills the current buffer piece by piece. A buffer that becomes exactly full stays here until
// another byte arrives or xdrfr_flush is called. The counter grows with each piece, so it includes
// pieces placed before a later failure.
bool_t fr_putbytes(XDR *x, const char *in, u_int n) {
  FrStream *s = frs(x);
  while (n > 0) {
    if (!fr_room(s)) return FALSE;
    u_int k = std::min(n, s->room - s->used);
    std::memcpy(s->buf + s->used, in, k);
    s->used += k;
    in += k;
    n -= k;
    if (s->counter != nullptr) *s->counter += k;
  }
  return TRUE;
}

// Going through fr_putbytes lets a word straddle two buffers when fewer than 4 bytes of room
// remain.
bool_t fr_putlong(XDR *x, const long *v) {
  uint32_t w = htonl(static_cast<uint32_t>(*v));
  return fr_putbytes(x, reinterpret_cast<const char *>(&w), 4);
}

bool_t fr_getlong(XDR *, long *) { return FALSE; }
bool_t fr_getbytes(XDR *, char *, u_int) { return FALSE; }
u_int fr_getpostn(XDR *x) { return static_cast<u_int>(frs(x)->offset + frs(x)->used); }

// Buffered bytes are not handed over here, so xdrfr_flush must come first. The buffer came from
// the callback and is not freed.
void fr_destroy(XDR *x) {
  delete frs(x);
  x->x_private = nullptr;
}

const __rpc_xdr::xdr_ops kFrOps = {fr_getlong,  fr_putlong, fr_getbytes, fr_putbytes, fr_getpostn,
                               no_setpostn, no_inline,  fr_destroy,  no_control};

// ---- free handle ----

bool_t free_getlong(XDR *, long *) { return FALSE; }
bool_t free_putlong(XDR *, const long *) { return FALSE; }
bool_t free_getbytes(XDR *, char *, u_int) { return FALSE; }
bool_t free_putbytes(XDR *, const char *, u_int) { return FALSE; }
void free_destroy(XDR *) {}

const __rpc_xdr::xdr_ops kFreeOps = {free_getlong, free_putlong, free_getbytes, free_putbytes, no_getpostn,
                                 no_setpostn,  no_inline,    free_destroy,  no_control};

}  // namespace

extern "C" {

// In the free direction XDR routines release memory and move no data, so the data operations just
// fail. The handle carries no stream state and can be reused for one record after another.
XDR qtr_xdr_free = {XDR_FREE, &kFreeOps, nullptr, nullptr, nullptr, 0};

// The caller keeps ownership of fd and must destroy the stream before closing it, since encoded
// bytes may still be buffered.
bool_t xdrfd_create(XDR *xdrs, int fd, enum xdr_op op) {
  if (fd < 0 || op == XDR_FREE) return FALSE;
  auto *s = new (std::nothrow) FdStream();
  if (s == nullptr) return FALSE;
  s->fd = fd;
  xdrs->x_op = op;
  xdrs->x_ops = &kFdOps;
  xdrs->x_public = nullptr;
  xdrs->x_private = s;
  xdrs->x_base = nullptr;
  xdrs->x_handy = 0;
  return TRUE;
}

int xdrfrw2_create(void *owner, xdrfr_read_fn read_cb, xdrfr_write_fn write_cb) {
  if (owner == nullptr || write_cb == nullptr) return 0;
  auto *s = new (std::nothrow) FrStream();
  if (s == nullptr) return 0;
  // Valid only because the XDR is the first member of the owner, which gives both the same
  // address.
  XDR *xdrs = static_cast<XDR *>(owner);
  s->info.xdrs = xdrs;
  s->info.owner = owner;
  s->info.seq = 0;
  s->read_cb = read_cb;
  s->write_cb = write_cb;
  xdrs->x_op = XDR_ENCODE;
  xdrs->x_ops = &kFrOps;
  xdrs->x_public = nullptr;
  xdrs->x_private = s;
  xdrs->x_base = nullptr;
  xdrs->x_handy = 0;
  return 1;
}

void *xdrfr_owner(XDR *xdrs) {
  // The operations table proves that x_private is an FrStream; without this test another stream's
  // private data would be misread.
  if (xdrs == nullptr || xdrs->x_ops != &kFrOps) return nullptr;
  return frs(xdrs)->info.owner;
}

uint64_t xdrfr_bytes(XDR *xdrs) {
  if (xdrs == nullptr || xdrs->x_ops != &kFrOps) return 0;
  return frs(xdrs)->offset + frs(xdrs)->used;
}

void xdrfr_count(XDR *xdrs, uint64_t *counter) {
  if (xdrs != nullptr && xdrs->x_ops == &kFrOps) frs(xdrs)->counter = counter;
}

bool_t xdrfr_flush(XDR *xdrs, int final) {
  if (xdrs == nullptr || xdrs->x_ops != &kFrOps) return FALSE;
  FrStream *s = frs(xdrs);
  // Before the first byte there is nothing to hand over, so a plain flush succeeds without a call.
  // A final flush still calls the callback, with a null buffer and length 0, so that it learns of
  // the end.
  if (s->buf == nullptr && !final) return TRUE;
  return fr_hand_over(s, final ? 1 : 0) ? TRUE : FALSE;
}

bool_t xdrrec_splice(XDR *from, XDR *to, u_int len) {
  static const char zeros[4] = {0, 0, 0, 0};
  // Padding up to a multiple of four: len 5 gives 3, and len 16 gives 4, which the outer mask
  // turns into 0.
  u_int pad = (4 - (len & 3)) & 3;
  if (to->x_ops == &kFrOps) {
    FrStream *s = frs(to);
    u_int left = len;
    while (left > 0) {
      if (!fr_room(s)) return FALSE;
      u_int k = std::min(left, s->room - s->used);
      // used advances only after the read succeeds, so a failed read leaves no unread bytes
      // counted as content.
      if (!XDR_GETBYTES(from, s->buf + s->used, k)) return FALSE;
      s->used += k;
      left -= k;
      if (s->counter != nullptr) *s->counter += k;
    }
  } else {
    static char tmp[65536];
    u_int left = len;
    while (left > 0) {
      u_int k = std::min<u_int>(left, sizeof tmp);
      if (!XDR_GETBYTES(from, tmp, k) || !XDR_PUTBYTES(to, tmp, k)) return FALSE;
      left -= k;
    }
  }
  if (pad > 0) {
    char skip[4];
    // Padding takes the ordinary put path, so it may start a new buffer and is counted as well:
    // splicing 5 bytes adds 8 to the counter.
    if (!XDR_GETBYTES(from, skip, pad) || !XDR_PUTBYTES(to, zeros, pad)) return FALSE;
  }
  return TRUE;
}

}  // extern "C"
