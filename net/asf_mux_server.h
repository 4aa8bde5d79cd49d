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
#pragma once
#include <stdint.h>

#include "net/asf_mux.h"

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

extern "C" {
// Listener set-up: flags (the listen request's) may hold no bit but 0x10
// (-25557); the listener's state 1 with flag 1, then the driver binding's
// listen (mode 0) on dreq. An address whose last field is "sqlmux" names a
// multiplexed listener, which this build does not serve (-25592). Every
// failure leaves state 100.
int32_t sl_mux_init_assoc(asf_control_block *cb, asf_driver_request *dreq, uint32_t flags);
// Accepts one client on cb's listener into na and reads its first message:
// the driver's accept (*peer: the client's formatted address, freed by the
// caller with asf_driver_request_free), one receive (180000 ms when cb has
// no limit; a time-out gives -27001), the classification above, then more
// receives until the frame's payload is complete. *request gets a new
// buffer (pool 1, record and data in one block, a NUL after the payload);
// *hdr the request's header. The session's agreed version and flags come
// from sl_mux_first_agree with listener_version. States 15, 16, 17.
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
// The number of multiplexed listeners of the process (0 in this build).
int32_t sl_mux_listener_count(void);
}
