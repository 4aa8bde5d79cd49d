// The single entry point of the association services, asf_request, with its
// service table, state table, pending-request records and completion.
//
// asf_request(cb, req):
//   - null cb: -1, nothing written; null req: status -25563, -1;
//   - status := 1, secondary := 0, message emptied, mode 0 := 1;
//   - type outside 0..20: -25551;
//   - types 0, 2, 11, 13, 14, 15 and option 4 or 260 run their handler with
//     the caller's block and no association: no pending record, no state
//     check, no completion;
//   - every other type reserves the pending record of its group (busy:
//     -25552), applies the state table (refusal: -25598, the cell's next
//     state is kept), runs the handler with the record's working copy, the
//     post-handler when the handler failed or the mode is synchronous, and
//     in synchronous mode completes the request: the caller's block receives
//     status, secondary code and message, and the association is destroyed
//     when the service and its result say so.
// The association's own mutex is held only while its pending records and
// state are looked at, never while a handler runs; it is used only when the
// association is marked for thread use (flag 0x10).
//
// In asynchronous mode a successful handler leaves its pending record busy;
// the service's continuation finishes it with asf_complete_request. A
// handler that fails in asynchronous mode is completed at once (its post-
// handler has run): the caller's block receives the status, an association
// made for the request is destroyed, and no callback is called.
#pragma once
#include <stdint.h>

#include "net/asf_assoc.h"
#include "net/asf_records.h"

typedef int32_t (*asf_handler)(asf_control_block *cb, void *priv, asf_request_block *req);
typedef int32_t (*asf_post_handler)(asf_control_block *cb, void *priv);

struct asf_service_row {
  asf_handler handler;       // null: the type is invalid
  asf_post_handler post;     // or null
};

struct asf_state_cell {
  int8_t next;
  int8_t ok;
};

extern "C" {
// One row per service type 0..20. The rows are fixed when the layer is
// built; a test may swap a row to stand a fake service in for a real one.
extern asf_service_row asf_service_table[ASF_SERVICE_COUNT];
// Rows for types 3..10, columns for states 0..8.
extern const asf_state_cell asf_state_table[8][9];

int32_t asf_request(asf_control_block *cb, asf_request_block *req);

// The request group of a type (ASF_GROUP_A..D), or ASF_GROUP_NONE.
int32_t asf_request_group(int32_t type);
// Reserves the pending record and applies the state table; the private
// area, or null with the status in cb.
asf_assoc_private *asf_begin_request(asf_control_block *cb, asf_request_block *req,
                                     asf_callback callback);
// Completes a pending request: copies the result into the caller's block,
// carries out a deferred abort, destroys the association where the service
// and the result say so, calls the caller's callback in asynchronous mode.
void asf_complete_request(int32_t type, asf_control_block *work);

// Ends an association as an abort (or release) request asks: the protocol
// level end, removal from its list (state 4, then 7), and the close of a
// hand-off descriptor.
int32_t asf_close_assoc(asf_control_block *cb, asf_assoc_private *priv, asf_request_block *abort_req);
// Protocol-level end: closes the transport and frees the records that the
// connection exchange left in the association.
int32_t asf_end_assoc(asf_control_block *cb, int32_t type, asf_request_block *req);

// Services of this module.
int32_t asf_svc_abort(asf_control_block *cb, void *priv, asf_request_block *req);
int32_t asf_svc_option(asf_control_block *cb, void *priv, asf_request_block *req);
int32_t asf_svc_nop(asf_control_block *cb, void *priv, asf_request_block *req);
int32_t asf_svc_next_send_buffer(asf_control_block *cb, void *priv, asf_request_block *req);
int32_t asf_svc_release(asf_control_block *cb, void *priv, asf_request_block *req);
int32_t asf_post_release(asf_control_block *cb, void *priv);
int32_t asf_post_noop(asf_control_block *cb, void *priv);
int32_t asf_svc_wait(asf_control_block *cb, void *priv, asf_request_block *req);
int32_t asf_svc_resolve(asf_control_block *cb, void *priv, asf_request_block *req);

// The connect service (net/asf_connect.cc), the data services
// (net/asf_proto.cc) and the server side (net/asf_server.cc).
int32_t asf_svc_connect(asf_control_block *cb, void *priv, asf_request_block *req);
int32_t asf_post_connect(asf_control_block *cb, void *priv);
int32_t asf_svc_listen(asf_control_block *cb, void *priv, asf_request_block *req);
int32_t asf_svc_accept(asf_control_block *cb, void *priv, asf_request_block *req);
int32_t asf_post_accept(asf_control_block *cb, void *priv);
int32_t asf_svc_respond(asf_control_block *cb, void *priv, asf_request_block *req);
int32_t asf_post_respond(asf_control_block *cb, void *priv);
int32_t asf_svc_send(asf_control_block *cb, void *priv, asf_request_block *req);
int32_t asf_svc_receive(asf_control_block *cb, void *priv, asf_request_block *req);
int32_t asf_svc_interrupt(asf_control_block *cb, void *priv, asf_request_block *req);
int32_t asf_svc_verify(asf_control_block *cb, void *priv, asf_request_block *req);
}
