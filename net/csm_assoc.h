// The module chain of an association: the CSM context kept in the
// association's module word (asf_assoc::module_ctx), its transport
// callbacks over the association's driver, and the association-level
// operations the connect, verify, send, receive, release and abort paths
// call.
//
// Transport callbacks (net/csm_chain.h):
//   write    a transient buffer (ownership -2) over the block, through the
//            driver's send slot with the control block of the current
//            request; a send that stops with status 6 (time limit, would
//            block) reports the bytes it wrote; any other failure -1 with
//            the driver's status left in that control block;
//   read     the association's receive buffer, taken from its slot by the
//            driver's receive; one at a time (a second read while one is
//            out: -28089);
//   release  the receive buffer back into its slot, emptied.
//
// Connection information handed to the module's begin operation:
//   word 0  the credential part (kind, user, password): on the connecting
//           side the entry's (its password withheld as the connect loop
//           sends it), on the accepting side a copy of the client's, which
//           a module that authenticates the client may change (a user kind
//           with a non-empty user name counts as verified)
//   word 1  the service record (the request's, or the client's)
//   word 3  the process identity      word 4  the database or request part
//   word 5  the environment list      word 7  the peer identity
//   word 8  the entry's server name   word 9  the entry's address {kind, text}
//   word 10 the connection entry      words 2 and 6 are 0
// The record and what it points to are valid during the begin calls only.
//
// The callbacks take the control block of the operation they run in (a
// per-thread record of it), so that a send and a receive of the same
// association may run at once on two threads; the chain's lock keeps their
// wraps and unwraps apart.
//
// Receive hands out a view of the unwrapped data: current = start = the
// data, length = capacity = its size, header reserve 0, ownership copied
// from the transport buffer it came from. It stays valid until the next
// receive, end or abort of the association.
#pragma once
#include <stdint.h>

#include "net/asf_records.h"

struct asf_assoc;
struct csm_context;

extern "C" {
// The connecting side, after the transport (and the connection request)
// is up: starts the chain of entry->options.csm over cb's association with
// the begin flags wrap and unwrap. 0, or -1 with the CSM error in cb (no
// context left behind). -28082 when the association already has one.
int32_t csm_assoc_start_connect(asf_control_block *cb, asf_conn_entry *entry, asf_connect_params *p);
// The accepting side: the chain of the association's entry, with a copy of
// the client's credential part as word 0; on success *cred is that copy as
// the module left it (its texts may be the module's, valid while the
// context lives). 0, or -1 with the CSM error in cb.
int32_t csm_assoc_start_accept(asf_control_block *cb, asf_credentials *cred);
// 1 when a has a context; whether it wraps outgoing, unwraps incoming data.
int32_t csm_has_context(asf_assoc *a);
int32_t csm_assoc_wraps(asf_assoc *a);
int32_t csm_assoc_unwraps(asf_assoc *a);
// One block from buf's current pointer for its length, wrapped and written.
// A write that stopped part way: -1 with status 6; call again with the same
// buffer to write the rest.
int32_t csm_assoc_send(asf_control_block *cb, asf_buffer *buf);
// The next unwrapped block: *out the association's view (see above).
int32_t csm_assoc_receive(asf_control_block *cb, asf_buffer **out);
// Orderly end: the module's end exchange, then the context is freed. No
// context: 0. On failure the context stays (broken); only abort remains.
int32_t csm_assoc_end(asf_control_block *cb);
// Abandons the chain and frees the context; 0 (also without a context).
int32_t csm_assoc_abort(asf_control_block *cb);
// The chain's context of a, or null (for tests).
csm_context *csm_assoc_context(asf_assoc *a);
}
