// The association protocol state machine, client side: one connect
// attempt (the connection request in text or binary form and the server's
// reply), the confirmation step, release and abort, and the send, receive,
// interrupt and option services. Everything but raw connections (server
// types "raw" and "dr", which carry data straight over the driver) travels
// through the multiplexer (net/asf_mux.h).
//
// Protocol states (client): 10 request sent, 11 accepted with a
// confirmation to come, 20 open, 50 closing, 100 failed.
//
// Form of the request: the text form when the part is a database record,
// the service is "dbxserv" or "srvtavl" and asf_needs_binary_form says 0;
// else the binary form (code word 100, body, trailer 0x00 0x7F). Requests
// are size-checked as they are built so that the first frame never exceeds
// the 2056 bytes the peer accepts.
//
// The password travels in the request as the protocol requires; it is
// never written to a log, the dump or the trace.
//
// An association with a module context (net/csm_assoc.h): every send goes
// through the module chain when it wraps and every receive when it
// unwraps, raw or not: on a raw connection the data itself, on any other
// the multiplexer's bytes (frames, the server's confirmation, the final
// message of a release), so that nothing after the module's handshake
// crosses in clear. A write that stopped part way returns status 6 with
// the buffer as it was, for the same send again; otherwise the buffer is
// reset. The release of an open raw connection ends the chain in order
// before the transport closes (its failure fails the release, and the
// abort remains); an abort, and the close of any other connection,
// abandons it (on a multiplexed connection after the multiplexer closed).
#pragma once
#include <stdint.h>

#include "net/asf_pdu.h"
#include "net/asf_records.h"

enum {
  ASF_PS_SENT = 10,
  ASF_PS_CONFIRM = 11,
  ASF_PS_OPEN = 20,
  ASF_PS_CLOSING = 50,
  ASF_PS_HANDED_OFF = 60,
  ASF_PS_FAILED = 100,
  ASF_PROTO_SAVE_BYTES = 64,
};

struct asf_proto_state {
  int32_t state;
  int32_t peer_version;   // -1 for a raw connection
  int32_t request_kind;   // -1 when none
  unsigned char reserved[48];
  asf_names_rec names;
  asf_data_format format;
};
static_assert(sizeof(asf_proto_state) <= 112);

extern "C" {
// The association's protocol record, or null.
asf_proto_state *asf_proto_of(asf_assoc *a);
// One client attempt over entry (the connect loop runs it per entry).
int32_t asf_proto_connect(asf_control_block *cb, asf_conn_entry *entry, asf_connect_params *p,
                          asf_identity *process, asf_identity *peer, asf_assoc *carrier);
// Reads the server's confirmation (state 11 only).
int32_t asf_proto_confirm(asf_control_block *cb, asf_pdu_part **reply, conn_env_list **env,
                          asf_identity *peer);
// type 9 release or 10 abort; req carries the flags (and the release's
// marker and buffer).
int32_t asf_proto_close(asf_control_block *cb, int32_t type, asf_request_block *req);
int32_t asf_proto_send(asf_control_block *cb, asf_data_params *p);
int32_t asf_proto_receive(asf_control_block *cb, asf_data_params *p);
int32_t asf_proto_option(asf_control_block *cb, asf_option_params *opt);

struct asf_flat_buffer;
// Hand-off of the protocol record. Save appends 64 bytes, little-endian
// words unless noted: state, peer version, request kind, the names
// (server type 8 bytes, version, protocol 8 bytes, option word), the data
// format (six words), one word 0; then the multiplexer's state
// (sl_mux_save, which saves the driver binding); the state becomes 60.
// -25546 without a protocol record, -25557 without room. Restore reads
// them back into a new protocol record made under the saved server type
// and protocol, then the multiplexer's state: the saved state, or 100 and
// -1 when the multiplexer's restore fails; also (-25598, the connection
// closed again) for a saved state other than 1, 12 to 18, 20 and 100, or
// a raw connection (peer version -1) with a multiplexed one or the reverse.
int32_t asf_proto_save(asf_control_block *cb, asf_flat_buffer *flat);
int32_t asf_proto_restore(asf_control_block *cb, asf_flat_buffer *flat);
}
