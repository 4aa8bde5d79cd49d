// The socket transport drivers: "soctcp" (id 1, TCP over Windows Sockets)
// and "socosi" (id 13, ISO TP4: family 7, SOCK_SEQPACKET, protocol 29).
// Both share slots 0-13 of their vectors; slots 14-21 are each driver's own.
//
// Driver state (soc_state, 16 bytes in a hand-off image as four
// little-endian 32-bit words): the socket, two unused words, and the option
// flags handed to set_socket_options (13, or 15 when the connection's
// keep-alive option is set; only bit 2, keep-alive, is looked at).
//
// Hand-off: save_state clears the socket's close-on-exec flag (the socket
// is the descriptor the child inherits); restore_state takes the socket
// only when the number names an open socket of the process (else -25580)
// and sets its close-on-exec flag again. A close with flag 0x100 (handed
// off) neither shuts down nor closes the socket, also together with
// 0x8000.
//
// Address texts are "host|service|protocol" (at most 399 bytes):
//   TCP: service empty (port 0), decimal digits (at most 65535), or a
//        service name looked up for "tcp" (-931 with the name in the
//        message when unknown); host "*" on a listener is any address, a
//        dotted address, or a host name looked up (-930 with the name in
//        the message when unknown). A connector's "*" is skipped; what is
//        left must still name a host, so a lone "*" gives -930 and is never
//        a connect to the broadcast address.
//   OSI: the host is the node name (at most 31 bytes), the service the
//        decimal transport selector (at most 65535; empty: 0).
// Formatted addresses are "host|port|driver" (TCP: "localhost" for
// 127.0.0.1, "WILDCARD" for address 0, the local host name for the
// connection's own address, a looked-up name, else the hexadecimal address
// with kind 2) and "node|selector|driver" (OSI).
//
// Every Windows Sockets call goes through a wrapper (asf_ws_*) that stores
// the error in the per-thread error number (rt_tls()->os_errno) in Unix
// numbering: the Winsock number less 10000, except where a call's row names
// another number; WSANOTINITIALISED is 50; an error the call's row does not
// list leaves the number unchanged. A wrapper repeats its call while it
// fails with WSAEINTR (closesocket never: the descriptor is gone).
//
// Time limits: send and receive wait up to the control block's time limit
// (milliseconds; -1 none) and report status 6 when the socket is not ready.
// A receive with a time limit first takes what the socket already holds,
// without a wait, except right after a send on the socket, when the peer's
// answer is almost never there yet: then it waits at once (the result is
// the same either way; the try would be a system call that finds nothing).
// Connect is a non-blocking connect that waits up to the larger of the time
// limit and 20000 ms, then puts the socket back into blocking mode.
//
// Urgent data: send_urgent sends with MSG_OOB from the connecting side
// (over TP4 it fails with the error in the secondary code only).
// arm_urgent records the association and driver block in the thread's
// urgent slots and returns -1: this platform delivers no urgent-data notice
// to a handler, so restore_state succeeds without flag 0x100.
#pragma once
#include <stdint.h>

#include "net/asf_driver.h"
#include "win32/w32_sockets.h"

struct soc_state {
  int32_t socket;
  int32_t words[2];
  int32_t option_flags;
  // The receive time-out set on the socket, in ms: 0 none, -1 not known
  // (a socket taken over in a hand-off keeps the one its parent set).
  int32_t recv_timeout;
};

// Time limits from this many ms on bound a receive by the socket's own
// time-out alone, one call instead of a wait and a recv; the kernel rounds
// it up by at most a clock tick (4-10 ms), under 1% of such a limit.
// Shorter limits wait first, to the millisecond.
enum { ASF_SOC_TIMEOUT_MIN_MS = 1000 };

extern "C" {
extern const asf_addr_family asf_tcp_family;  // {2, "internet"}
extern const asf_driver_ops asf_tcp_ops;
extern const asf_driver_ops asf_osi_ops;

// The shared slots and the table entries.
int32_t asf_soc_init(asf_control_block *ctl, asf_init_params *req, int32_t id, const char *name);
int32_t asf_soc_terminate(asf_control_block *ctl, asf_flags_params *req);
int32_t asf_soc_connect(asf_driver_block *drv, asf_driver_request *req, asf_control_block *ctl);
int32_t asf_soc_listen(asf_driver_block *drv, asf_driver_request *req, int32_t mode, asf_control_block *ctl);
int32_t asf_soc_restore(asf_driver_block *drv, asf_flat_buffer *flat, asf_control_block *ctl);
int32_t asf_tcp_parse(const char *text, asf_addr_rec *addr, asf_control_block *ctl, asf_driver_block *drv);
int32_t asf_tcp_format(asf_addr_rec *addr, asf_driver_request **out, asf_driver_block *drv,
                       asf_control_block *ctl);
int32_t asf_osi_parse(const char *text, asf_addr_rec *addr, asf_control_block *ctl, asf_driver_block *drv);
int32_t asf_osi_format(asf_addr_rec *addr, asf_driver_request **out, asf_driver_block *drv,
                       asf_control_block *ctl);
}

// The address record's driver parts, read and written by value.
struct asf_tcp_addr {
  uint32_t ip;    // network order
  uint32_t port;  // a 16-bit port in network order
};
struct asf_osi_addr {
  char node[32];
  unsigned char selector[2];  // as in the native address (big-endian)
};
asf_tcp_addr asf_tcp_addr_get(const asf_addr_rec &rec);
void asf_tcp_addr_put(asf_addr_rec *rec, const asf_tcp_addr &a);
asf_osi_addr asf_osi_addr_get(const asf_addr_rec &rec);
void asf_osi_addr_put(asf_addr_rec *rec, const asf_osi_addr &a);

// The Windows Sockets wrappers.
SOCKET asf_ws_accept(SOCKET s, void *addr, int *len);
int asf_ws_bind(SOCKET s, const void *addr, int len);
int asf_ws_closesocket(SOCKET s);
int asf_ws_connect(SOCKET s, const void *addr, int len);
int asf_ws_ioctlsocket(SOCKET s, uint32_t cmd, uint32_t *arg);
int asf_ws_listen(SOCKET s, int backlog);
int asf_ws_recv(SOCKET s, char *buf, int len, int flags);
// recv once, its errors stored as recv's but an interrupted call not
// repeated: under the socket's time-out a repeat would start the limit anew.
int asf_ws_recv_once(SOCKET s, char *buf, int len);
int asf_ws_send(SOCKET s, const char *buf, int len, int flags);
int asf_ws_setsockopt(SOCKET s, int level, int name, const char *value, int len);
int asf_ws_shutdown(SOCKET s, int how);
SOCKET asf_ws_socket(int af, int type, int protocol);
