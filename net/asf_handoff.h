// Hand-off of the process-wide words and of the open associations to a
// child process: each block is written into an anonymous pipe whose read
// end the child inherits, and the read descriptor is published in the
// environment (ASF_G the global words, ASF_S the accepted association,
// ASF_C the client association, ASF_L the listener), decimal.
//
// Global record (28 bytes, little-endian 32-bit words): header length 28;
// the option-4 word; its copy; the terminating word; the two kept words
// after the initialise flags; one word 0.
//
// Block of one association (at most 2056 bytes, only the bytes in use are
// sent): a 28-byte header {header length 28, the association state, 8
// bytes server type and 8 bytes protocol (zero from the saving side), the
// two bytes of the caller area, 2 bytes padding}, then the association's
// flat image (asf_assoc_save): the association parameters
// (asf_flat_put_params), the peer identity block, the protocol record, the
// multiplexer's record and the driver binding with the driver's state.
// The parameters hold the service record the connection exchange left
// (the server's for a client, the client's for an accepted association)
// and, for an accepted association or a listener, the peer's environment
// list and an address record whose two words are the verification kind and
// the protocol version (its texts are not used). The copy of the
// connection entry does not travel: a restored association has none.
//
// Only the descriptors handed on are inheritable: the read end of each
// published pipe and the socket of each saved association (the socket
// driver's save clears its close-on-exec flag; the child's restore sets it
// again). Every other descriptor the layer makes keeps its close-on-exec
// flag. A global record whose byte count differs from its length word,
// and an association block shorter than its header, longer than 2056
// bytes or with another header length, is refused (-25597) whatever the
// close of the descriptor gives.
//
// The saving process drops each saved association as an abort would, its
// transport closed with the handed-off flag (the socket stays open for the
// child). Only a session alone on its connection with no received bytes
// left untaken is handed off (see sl_mux_save), and not one with a
// communication support module on its connection. The parent then starts
// the child with the variables and descriptors inherited (how is the
// caller's business); the child calls the initialise service with flags
// 0x10 and 0x10000, giving a caller area (at least 2 bytes) for each role
// it takes over; the restored associations' handles come back in the
// request's result array, and the associations are linked into their
// role's lists. A refused restore closes the socket it had taken without
// shutting the connection down.
#pragma once
#include <stdint.h>

struct asf_control_block;
struct asf_init_params;
struct asf_flat_buffer;

enum {
  ASF_HANDOFF_GLOBAL_BYTES = 28,
  ASF_HANDOFF_HEADER_BYTES = 28,
  ASF_E_HANDOFF = -25597,
  ASF_E_HANDOFF_MANY = -25548,
};

// Role codes of the variables: 0 global, 1 client, 2 accepted, 3 listener.
const char *asf_handoff_variable(int32_t role_code);

extern "C" {
// Writes data into a new pipe, closes the write end and publishes the read
// end under the role's variable: 0, or -1 with -25597.
int32_t asf_handoff_publish(asf_control_block *ctl, int32_t role_code, const void *data,
                            int32_t length);
int32_t asf_handoff_save_global(asf_control_block *ctl);
// ctl->assoc's image: the association parameters and the peer identity,
// then asf_proto_save. -25546 for an invalid association, -25563 without a
// buffer, -25592 for an association with a communication support module
// on its connection, else the marshalling's status.
int32_t asf_assoc_save(asf_control_block *ctl, asf_flat_buffer *flat);
// Reads the same image back into ctl->assoc, a new association of the
// saved role: its records, then asf_proto_restore (which restores the
// driver binding and state). A server-side image without a known
// verification kind: -25597.
int32_t asf_assoc_restore(asf_control_block *ctl, asf_flat_buffer *flat);
// The association of a role (1 client, 2 accepted, 3 listener): none, 0;
// an invalid one -25546; more than one -25548; its image's failure (the
// pipe driver: -25592); -25597 when publishing fails (the association is
// then left as it was). On success the association is dropped here.
int32_t asf_handoff_save(int32_t role, asf_control_block *ctl);
// ASF_G unset or empty: nothing, 0. Else reads the record back into the
// global state: 0, or -1 with -25597.
int32_t asf_handoff_restore_global(asf_control_block *ctl);
// The association of a role from its variable: unset, empty, or no caller
// area for it in the request: nothing, 0. Else a new association of the
// role over the caller area, rebuilt from the block and linked into its
// role's list; its handle in p->handoff_results (0 listener, 1 accepted,
// 2 client): 0. A refused block -25597; an image that does not read its
// status (nothing is left made). The variable is removed either way.
int32_t asf_handoff_restore(int32_t role, asf_control_block *ctl, asf_init_params *p);
}
