// LIBQTR: the storage manager's RPC library. It is ONC RPC and XDR as libtirpc
// publishes them (svc_register, svc_sendreply, svcerr_*, xdr_*), plus the calls
// below, which libtirpc lacks.
//
// Server transport over an inherited, connected stream socket
//   qtr_svcfd_create(fd, sendsz, recvsz) builds a transport over fd that reads
//   and writes RPC messages in record marking (libtirpc's xdrrec), with buffers
//   of sendsz and recvsz bytes. Its slots are, in order: receive, status, get
//   arguments, reply, free arguments, destroy; control is the catch-all:
//     QTR_CTL_SET_XID (2), argument a u_int32_t*: the transaction id of the
//       next reply. Receiving a call sets it to the call's id again, so this is
//       how a reply that answers no call of this transport (the first reply of
//       a session) carries the id its reader waits for.
//     QTR_CTL_SET_NAME (69), argument a text or null: the name of the service
//       on this transport; traces only.
//   Any other operation fails. A descriptor that is not open gives no
//   transport (null). The transport registers its descriptor with the
//   service loop as it is made. svcfdspx_create is the same transport for
//   sockets of the sequenced-packet kind; on this system it serves any stream
//   socket. (The name svcfd_create is libtirpc's own transport, which has no
//   id control, hence the prefix.)
//   The caller's port, address length and address go into xp_port,
//   xp_addrlen and xp_raddr (at most sizeof xp_raddr bytes) of the record.
//
//   svc_set_destroy_callback(xprt, cb): the transport's destroy calls cb(xprt)
//   once, instead of destroying; a second destroy (from cb, or after cb
//   returned) releases the transport: descriptor closed, service loop told.
//   A transport dies when a read or write on it fails or the peer closes; the
//   service loop then destroys it.
//
//   svc_ping(xprt) -> 1 while the peer is there, 0 when it closed the
//   connection or the socket failed. Never blocks, consumes nothing.
//
//   qtr_svc_run() serves requests of every transport until none is left, then
//   returns (libtirpc's svc_run never returns); a failing poll also returns.
//
// XDR streams
//   xdrfd_create(xdrs, fd, op): a plain (not record-marked) XDR stream over a
//   descriptor: decode reads through a 4096-byte buffer and fails at end of
//   file; encode writes through the buffer, flushed by destroy. Position and
//   inline access are not offered.
//
//   xdrfrw2_create(owner, read_cb, write_cb) makes the encode stream in the
//   XDR that is the first member of *owner (the save context of LIBPSV). The
//   stream keeps no buffer of its own: it writes into the buffer write_cb hands
//   back. write_cb(info, buf, len, offset, final, &next, &room) is called when
//   the buffer is full, at xdrfr_flush and once before the first byte (len 0,
//   final 0) to get a buffer; buf holds len bytes that begin at stream offset
//   `offset`; final is 1 when the caller flushes to end a run of data. It
//   returns 1 or 0 (the stream then fails); it sets next and room to the
//   buffer for the following bytes (room > 0). info->seq counts the calls.
//   read_cb is kept for decode streams the library may offer; it is not used.
//   xdrfr_owner(xdrs) gives the owner back (null for other streams).
//   xdrfr_bytes(xdrs) is the number of bytes put into the stream so far (its
//   position, which XDR_GETPOS gives only modulo 2^32).
//   xdrfr_count(xdrs, counter): every byte put into the stream from now on is
//   added to *counter; null stops counting.
//   xdrfr_flush(xdrs, final) hands the buffered bytes to write_cb.
//
//   xdrrec_splice(from, to, len): moves len bytes, and the padding that
//   makes them a multiple of four, from the decode stream `from` to the encode
//   stream `to`, as xdr_opaque of len bytes would read and write them (the
//   padding written is zero). Into an xdrfr stream the bytes are read straight
//   into the write buffer. Fails when either side fails.
//
//   qtr_xdr_free: an XDR handle in the free direction; calling a record's XDR
//   routine with it releases what decoding allocated.
#ifndef TAVL_STORAGE_MANAGER_QTR_H
#define TAVL_STORAGE_MANAGER_QTR_H

#include <rpc/rpc.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { QTR_CTL_SET_XID = 2, QTR_CTL_SET_NAME = 69 };

SVCXPRT *qtr_svcfd_create(int fd, u_int sendsz, u_int recvsz);
SVCXPRT *svcfdspx_create(int fd, u_int sendsz, u_int recvsz);
void svc_set_destroy_callback(SVCXPRT *xprt, void (*cb)(SVCXPRT *));
int svc_ping(SVCXPRT *xprt);
void qtr_svc_run(void);

bool_t xdrfd_create(XDR *xdrs, int fd, enum xdr_op op);

typedef struct xdrfr_info {
  XDR *xdrs;
  void *owner;
  u_int seq;
} xdrfr_info;

typedef int (*xdrfr_read_fn)(xdrfr_info *info, char *buf, u_int len);
typedef int (*xdrfr_write_fn)(xdrfr_info *info, char *buf, u_int len, u_int offset,
                              u_int final, char **next, u_int *room);

int xdrfrw2_create(void *owner, xdrfr_read_fn read_cb, xdrfr_write_fn write_cb);
void *xdrfr_owner(XDR *xdrs);
uint64_t xdrfr_bytes(XDR *xdrs);
void xdrfr_count(XDR *xdrs, uint64_t *counter);
bool_t xdrfr_flush(XDR *xdrs, int final);
bool_t xdrrec_splice(XDR *from, XDR *to, u_int len);

extern XDR qtr_xdr_free;

#ifdef __cplusplus
}

#include <stdarg.h>

// xdrproc_t is variadic, the XDR routines are not: calling one through a
// cast of its type is undefined (and stopped by the sanitizers' function
// check). QTR_XDRPROC(f) is a variadic routine of exactly xdrproc_t's type
// that calls f with its object pointer; QTR_XDRPROC_VOID encodes nothing.
template <typename>
struct qtr_xdr_object;
template <typename T>
struct qtr_xdr_object<bool_t (*)(XDR *, T *)> {
  using type = T;
};

template <auto F>
bool_t qtr_xdrproc_call(XDR *xdrs, ...) {
  va_list ap;
  va_start(ap, xdrs);
  void *object = va_arg(ap, void *);
  va_end(ap);
  return F(xdrs, static_cast<typename qtr_xdr_object<decltype(F)>::type *>(object));
}

inline bool_t qtr_xdrproc_void(XDR *, ...) { return TRUE; }

#define QTR_XDRPROC(f) (&qtr_xdrproc_call<&(f)>)
#define QTR_XDRPROC_VOID (&qtr_xdrproc_void)
#endif

#endif
