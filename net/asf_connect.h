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
// to read and abort. Only synchronous mode is served; mode 2 fails with
// -25592.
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
}
