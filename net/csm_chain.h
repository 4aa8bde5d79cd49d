// The module chain of one connection: the module named by the connection's
// CSM text, its opening handshake with the partner module over the
// transport, and the wrapping of sent and unwrapping of received blocks.
//
// A connection uses one module (a group of more than one is refused with
// -14500). The chain reaches the transport only through three callbacks:
//   write(ctx, block)  bytes written (fewer than the block: the transport
//                      would block, the rest is written by a retried send),
//                      or -1;
//   read(ctx, &block)  the next transport block (the callback's own; it is
//                      handed back through release), its length, or -1;
//   release(ctx, block) takes a block read back.
// A write or read that fails may leave its own status (the driver's) in the
// control block of the operation; it stands, and -14563 (write) or -14564
// (read) is reported only when the callback left none. A handshake write
// that falls short is -14563.
// The chain's operations take the caller's control block: 0, or -1 with
// the status, secondary code and message there (a send that wrote part of
// its block: status 6; call again with the same block).
//
// A module that bows out of a data call (detail -5008) is marked ended and
// from then on, that call included, the data passes it unchanged.
#pragma once
#include <stdint.h>

#include <mutex>

#include "net/csm_config.h"

struct asf_control_block;

struct csm_transport {
  void *ctx;
  int32_t (*write)(void *ctx, csm_buffer *block);
  int32_t (*read)(void *ctx, csm_buffer **block);
  int32_t (*release)(void *ctx, csm_buffer *block);
};

// Context errors.
enum {
  CSM_E_NO_TEXT = -28081,
  CSM_E_HAS_CONTEXT = -28082,
  CSM_E_NO_CONTEXT = -28083,
  CSM_E_OTHER_BUFFER = -28084,
  CSM_E_CHAIN_RESULT = -28086,
  CSM_E_CONTEXT_STATE = -28087,
  CSM_E_READ_OUT = -28089,
  CSM_E_TP_MISSING = -14562,
  CSM_E_TP_WRITE = -14563,
  CSM_E_TP_READ = -14564,
  CSM_E_NO_CONFIG = -14571,
  CSM_E_ACCEPT_NO_TP = -14572,
  CSM_E_BAD_OPTIONS = -14575,
  CSM_E_NO_CHAIN = -14576,
  CSM_E_NO_BUF_OWNER = -14577,
};

// Context states.
enum {
  CSM_CX_STARTING = 1,
  CSM_CX_READY = 2,
  CSM_CX_WRAPPING = 3,
  CSM_CX_WRITING = 4,
  CSM_CX_WRITE_AGAIN = 6,
  CSM_CX_READING = 7,
  CSM_CX_UNWRAPPING = 8,
  CSM_CX_UNWRAP_FAILED = 9,
  CSM_CX_BROKEN = 10,
};

struct csm_chain {
  csm_set *set;
  csm_entry *entry;      // the module
  void *instance;        // set by begin
  char *conn_options;    // override from the CSM text, or null
  int32_t ended;         // the module bowed out or ended
  int32_t side;          // 0 connecting, 1 accepting
  csm_status st;
  csm_transport tp;
  std::mutex lock;       // wrap, unwrap and the giving back of outputs
};

struct csm_context {
  csm_chain *chain;
  int32_t flags;    // CSM_FLAG_WRAP, CSM_FLAG_UNWRAP from the handshake
  int32_t phase;    // 0 none, 1 unwrap wants more input, 2 more output for the same input
  int32_t state;
  int32_t pending;  // 1: the first receive unwraps before it reads
  const void *app_start;  // the block of the send in progress
  int32_t app_size;
  csm_buffer *out;        // wrapped output not yet written in full
  int32_t out_module;     // 1 when out is the module's (given back through release_buffer)
  int32_t out_written;
  csm_buffer *input;      // current transport input
  csm_buffer *unwrapped;  // current unwrap output
  int32_t unwrapped_module;
  csm_buffer view;        // what a receive hands out
};

// Starts the chain of the CSM text ("name" or "name, \"options\"") over the
// set: loads and starts the module once, runs the opening handshake on the
// given side and makes the context (state 2). info may be null.
int32_t csm_start_connect(asf_control_block *cb, csm_context **out, csm_set *set,
                          const char *csm_text, csm_conn_info *info, int32_t begin_flags,
                          const csm_transport *tp);
int32_t csm_start_accept(asf_control_block *cb, csm_context **out, csm_set *set,
                         const char *csm_text, csm_conn_info *info, const csm_transport *tp);
int32_t csm_send(asf_control_block *cb, csm_context *cx, const void *data, int32_t size);
// *view stays valid until the next receive, end or abort.
int32_t csm_receive(asf_control_block *cb, csm_context *cx, csm_buffer **view);
// Orderly end (states 2 and 9); frees the context on success.
int32_t csm_end(asf_control_block *cb, csm_context *cx);
// Abandons the module instance and frees the context; 0 (also for null).
int32_t csm_abort(asf_control_block *cb, csm_context *cx);
inline int32_t csm_wraps(const csm_context *cx) { return cx && (cx->flags & CSM_FLAG_WRAP) ? 1 : 0; }
inline int32_t csm_unwraps(const csm_context *cx) {
  return cx && (cx->flags & CSM_FLAG_UNWRAP) ? 1 : 0;
}
