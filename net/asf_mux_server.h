// The multiplexer's server side: reading the first message of an accepted
// association in its three forms, and the header of the answer.
//
// First message, as received (at least 9 bytes):
//   binary request   6-byte header (type 1, length 7 to 2056) and payload;
//   plain text       "dbxs..." (its header would read length 0x6462, type
//                    'x', byte 's'): taken as a type-1 frame of the received
//                    length + 6, the payload being the whole text;
//   framed text      "db", 8 radix-64 characters carrying the header, the
//                    text: any other first message whose header length is
//                    above 2056.
// Anything else is -408.
//
// Multiplexed listeners: a listener whose address text ends in the field
// "sqlmux" has no transport of its own. It gets a muxcon record in the
// process's list (asf_global's mux_list, guarded by the global mutex); a
// client that offers multiplexing (bit 7 of its request's version byte) is
// answered with bit 7, and its connection runs framed and shared, only
// while at least one such listener exists. A type-10 frame (a client opens
// another session on its shared connection) that a session of such a
// connection receives is queued on the first muxcon of the list; the
// listener's accept takes the queue's head, waiting on the muxcon's
// condition while the queue is empty (another thread queues), and the new
// association joins the connection as the session the frame names.
//
// A queued session counts as one of its connection's sessions from the
// receive that queues it until its association closes, so that the
// transport and the connection record outlive the sessions that received
// it. A type-10 frame that cannot be queued (no multiplexed listener, a
// session number outside 1..63 or in use, no memory) is answered with a
// type-12 frame of 22 bytes {length 22, type 12, byte 0x80, value 0, 16
// zero bytes}; so is every session still queued when its listener closes.
#pragma once
#include <stdint.h>

#include "net/asf_mux.h"
#include "oslib/os_prims.h"

enum { ASF_E_FIRST_MESSAGE = -408 };

// Classifies the first message: 0 with *h the request's header and *skip
// the payload's offset in data; -408 when it is not a valid request.
int32_t sl_mux_first_header(const unsigned char *data, int32_t received, mux_frame_header *h,
                            int32_t *skip);

// The version and flags agreed from the request's version byte: the lower
// of its version (bit 7 removed) and the listener's, and flags 3 (framed
// and multiplexed) only when the client offers multiplexing (bit 7) and a
// multiplexed listener exists, else 0.
void sl_mux_first_agree(int32_t byte, int32_t listener_version, int32_t mux_listeners,
                        int32_t *agreed, uint32_t *flags);

// The header of the answer to a request on session 0 (refuse: type 3, else
// 2) or on another session (types 12 and 11, byte the session), value the
// send buffer's capacity; bit 7 of the byte when framed.
mux_frame_header sl_mux_answer_header(int32_t reply_len, int32_t session, int32_t refuse,
                                      int32_t agreed, uint32_t flags, int32_t capacity);

// One queued new session: the type-10 frame's header and payload, the
// connection it came on and the session that received it, and the
// connection's transport binding as that session held it (the receiving
// session may close before the listener takes the entry; the queued
// session's count keeps the binding itself open).
struct sl_mux_new_session {
  mux_frame_header header;
  unsigned char *payload;  // header.length - 6 bytes, pool 1
  int32_t payload_len;
  slcommon *common;
  asf_assoc *receiver;     // compared only, never followed
  asf_binding *binding;
  int32_t binding_size;
  asf_driver_block *drv;
  asf_driver_ops *ops;
  sl_mux_new_session *next;
};

// One multiplexed listener's queue.
struct muxcon {
  os_mutex *slglobal_lock;  // guards the queue
  os_cond muxcon_available; // signalled for each queued session
  sl_mux_new_session *head;
  sl_mux_new_session *tail;
  asf_assoc *listener;
  muxcon *next;
};

extern "C" {
// Listener set-up: flags (the listen request's) may hold no bit but 0x10
// (-25557); the listener's state 1 with flag 1, then the driver binding's
// listen (mode 0) on dreq. An address whose last field is "sqlmux" makes a
// multiplexed listener instead: flag 2 and a new muxcon at the end of the
// process's list (sl_mux_muxcon_init). Every failure leaves state 100.
int32_t sl_mux_init_assoc(asf_control_block *cb, asf_driver_request *dreq, uint32_t flags);
// Accepts one client on cb's listener into na and reads its first message.
// A plain listener: the driver's accept (*peer: the client's formatted
// address, freed by the caller with asf_driver_request_free), one receive
// (180000 ms when cb has no limit; a time-out gives -27001), the
// classification above, then more receives until the frame's payload is
// complete. The session's agreed version and flags come from
// sl_mux_first_agree with listener_version and sl_mux_listener_count.
// A multiplexed listener: the first queued session of its muxcon (waiting
// while there is none), attached to na (sl_mux_attach_session); *peer the
// connection's client address as its accept formatted it; the queued
// header must be type 10 with a length of at least 7 (-408). Both: *request
// gets a new buffer (pool 1, record and data in one block, a NUL after the
// payload); *hdr the request's header. States 15, 16, 17.
int32_t sl_mux_accept(asf_control_block *cb, asf_assoc *na, int32_t listener_version,
                      asf_driver_request **peer, asf_buffer **request, mux_frame_header *hdr);
// Sends the reply to the connection request on cb's association (state 17,
// else -25598): behind the answer header when the agreed version is 60 or
// more; below 60 an accepted reply gets 0x00 0x0F 0x00 0x0F (prefix kind 1)
// or 0x00 0x0F (kind 2) in front, a refusal nothing. State 20, or 13 after
// a refusal; a refusal on session 0 then waits up to 1000 ms for the client
// to close and ends in state 100 with status 0.
int32_t sl_mux_respond(asf_control_block *cb, int32_t prefix_kind, int32_t refuse,
                       const unsigned char *reply, int32_t len);
// The number of multiplexed listeners of the process.
int32_t sl_mux_listener_count(void);
// The host field of the client address of a's connection (accepted on
// this side), into out: 0; -1 when a has no such connection.
int32_t sl_mux_peer_host(asf_assoc *a, char *out, size_t room);

// A new muxcon for the listener at the end of the process's list, under
// the global mutex: 0; -1 with -27003 (no global state, or a mutex or the
// condition cannot be made) or -406.
int32_t sl_mux_muxcon_init(asf_control_block *cb, asf_assoc *listener);
// Takes the listener's muxcon out of the list (under the global mutex) and
// answers each session still queued on it with a type-12 frame; the
// records are freed. Nothing when the listener has none. The listener's
// own accept cannot be waiting then: an abort waits for pending requests.
void sl_mux_muxcon_remove(asf_assoc *listener);
// Queues the type-10 frame (h, payload of len bytes) that cb's association
// received on connection c, for the first muxcon of the list, and signals
// it: 0; -1 with -406 (no memory) or -25595 (no muxcon, a lock failed).
int32_t sl_mux_queue_new_session(asf_control_block *cb, const mux_frame_header *h,
                                 const unsigned char *payload, int32_t len, slcommon *c);
// The head of the listener's queue into *out, waiting on muxcon_available
// while the queue is empty: 0; -1 with -25595 when the listener has no
// muxcon or a wait fails.
int32_t sl_mux_dequeue_new_session(asf_control_block *cb, asf_assoc *listener,
                                   sl_mux_new_session **out);
// Signals the muxcon's condition: 0; -1 with -25595.
int32_t sl_mux_signal_listener(asf_control_block *cb, muxcon *mc);
// Makes na the session e names on e's connection: the connection's binding
// and slcommon, the session table entry, the receive turn; the session's
// count, taken when the frame was queued, passes to na. 0; -1 with -406
// (the session's buffers) or -408 (the session is no longer free).
int32_t sl_mux_attach_session(asf_control_block *cb, sl_mux_new_session *e, asf_assoc *na);
// Answers a queued session that no listener takes with a type-12 frame
// and gives back its count (the last one closes the transport); frees e.
void sl_mux_drop_new_session(sl_mux_new_session *e);
// Frees an entry's record and payload.
void sl_mux_free_new_session(sl_mux_new_session *e);
}
