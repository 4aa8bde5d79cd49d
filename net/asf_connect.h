// The connect service (type 3) and its loop: resolve the server name into
// connection entries and try them in turn within one time limit, retrying
// an entry whose failure is transient, moving on when another entry may do
// better, stopping when the failure is final.
//
// Time: whole seconds of the stand-in's clock (w32_now_ms), sleeps through
// its Sleep, so tests run the loop's waits on virtual time. The limit is
// the control block's milliseconds rounded up to seconds (-1: 15000 ms).
//
// Slices (asf_retry_timing): remaining := max(0, start + limit - now);
// slice := ceil(remaining / entries left); interval := ceil(slice / retries).
//
// Classification of a failed attempt (asf_classify):
//   7 with secondary -329               3 next entry
//   7 otherwise                         1 stop
//   -27001 -25582 -25580 -908           2 retry after the interval while the
//                                       slice is not used up, else 3
//   -27000 -25599 -25588                3 next entry
//   0                                   0 connected; anything else 1 stop
//
// A refused connect returns -1 with status 7 (the server's error as the
// secondary code) and hands out the association in state 8 for the caller
// to read and abort.
//
// An entry naming a communication support module (option csm, service not
// "srvtavl") goes out without the entry's password: the module
// authenticates. After the transport (and, but for a raw connection, the
// connection request and the server's reply) is up, the module
// configuration is loaded when it is not yet, a reply that already carries
// a part fails with -25590, and the module's chain runs its opening
// handshake over the connection (net/csm_assoc.h); then the server's
// confirmation is read when the reply (code word 110) asked for one. A
// failure of the configuration, of the module or of its handshake ends the
// loop with the CSM error (status, secondary and message from the module
// layer); a failed confirmation is classified as any failed attempt.
//
// Asynchronous mode (an even mode): asf_connect_async keeps the loop's
// state in the association, puts asf_connect_continue in the working
// copy's callback and starts the attempt on the first entry that carries
// no resolution error; each attempt ends by calling that callback, which
// retries, moves on or ends the loop with the same slices and
// classification as the synchronous loop. Entries naming a communication
// support module withhold their password and start the module's chain as
// in the synchronous loop (connecting without the module would leave the
// server waiting for its handshake); no multiplexed connection is joined (a
// new one is opened) and credential kind 17 goes out as it is. At the end the
// continuation frees the list, gives the working copy the caller's
// callback back and finishes the request: the post-handler links the
// association (state 1, or 8 after a refusal) or aborts a failed one, and
// the completion copies the result into the caller's block, destroys a
// failed association and calls the caller's callback exactly once, with
// the caller's block (the working copy lives in the association).
// Attempts run on the transport in the calling thread, so the callback
// may run before asf_request returns; a retried attempt never nests.
// A connect that fails before its first attempt (the checks of
// asf_connect, a list without a usable entry) returns -1 with its status
// and no callback.
#pragma once
#include <stdint.h>

#include "net/asf_records.h"

enum {
  ASF_E_NO_PASSWORD = -952,
  ASF_E_NO_ENTRY = -329,
  ASF_E_CLOCK = -25566,
  ASF_CONNECT_DEFAULT_MS = 15000,
  ASF_ACT_CONNECTED = 0,
  ASF_ACT_STOP = 1,
  ASF_ACT_RETRY = 2,
  ASF_ACT_NEXT = 3,
};

extern "C" {
int32_t asf_now(int32_t *out);
int32_t asf_retry_timing(int32_t start, int32_t limit, int32_t retries, int32_t entries,
                         int32_t *slice_start, int32_t *slice_length, int32_t *interval);
int32_t asf_classify(asf_control_block *cb, int32_t slice_start, int32_t slice_length, int32_t *action);
int32_t asf_connect(asf_control_block *cb, asf_connect_params *p);
int32_t asf_connect_loop(asf_control_block *cb, asf_connect_params *p, asf_entry_list *list,
                         int32_t start, int32_t limit);
// cb is the connect's working copy with its pending record; frees list
// on failure (-1) and when the loop ends.
int32_t asf_connect_async(asf_control_block *cb, asf_connect_params *p, asf_entry_list *list,
                          int32_t start, int32_t limit);
// The continuation: the callback an attempt of the asynchronous loop ends with.
void asf_connect_continue(asf_control_block *work, asf_request_block *req);

// The resolution a connect runs: asf_resolve_server, unless a test put a
// fake in its place.
typedef int32_t (*asf_resolver)(asf_control_block *cb, int32_t no_dbpath, const asf_credentials *cred,
                                const asf_server_spec *spec, asf_entry_list **out);
extern asf_resolver asf_connect_resolver;
}
