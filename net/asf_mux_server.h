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
