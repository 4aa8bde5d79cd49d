// Thread state and the process-wide client record of the client runtime.
//
// rt_thread_state: one record per thread, zero-filled on first use, never
// freed while the thread lives. rt_client_rec: one record per process, made by
// the first rt_client_get, which then runs locale start-up.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include "runtime/dec_value.h"

struct rt_thread_state {
  int32_t cached_minute;      // clock minute at which cached_today was computed
  int32_t cached_today;       // today's day number from the clock
  int32_t dbtoday_today;      // today's day number shifted by DBTODAY
  void *msg_pool;             // the thread's message pool (mpool handle)
  int32_t last_val_error;     // val_get_error / val_set_error
  char *digit_buf;            // DECIMAL formatting work buffer
  int32_t digit_cap;
  int32_t dbtoday_flags;      // state of the DBTODAY evaluation
  dec_value dbtoday_offset;   // DBTODAY - clock, INTERVAL DAY(9) TO SECOND
  int32_t start_status;       // start-up status word, always 0
  int32_t last_loc_error;     // loc_get_error / loc_set_error
  const char *taverlindir;    // cached TAVERLINDIR for the catalogue search
  FILE *cat_stream;           // open message catalogue
  int32_t cat_entries;
  char cat_name[128];
  char cat_path[128];         // catalogue search result
  int32_t last_text_no;       // key of the error-text cache
  char *work_buf;             // message work buffer
  int32_t work_cap;
  int16_t index_kind;
  int32_t window_count;       // entries a probe reads: min(entry count, 8)
  int32_t window_valid;       // entries the window holds from the last probe
  int16_t entry_size;
  char *window_buf;           // 80 bytes
  char *error_text_buf;       // 160 bytes
};

struct rt_client_rec {
  int32_t recv_failed;   // set by the message buffer when a receive fails
  int32_t client_side;   // 1 while a connection is open (orders trace labels)
  int32_t start_status;  // start-up status word, always 0
};

extern "C" {
// The calling thread's state record, made zero-filled on first use; null when
// memory runs out (a later call tries again).
rt_thread_state *rt_thread_state_get(void);
// Start-up status of the thread state record; 0 when it cannot be made.
int32_t rt_thread_init_status(void);
// The thread's message pool; null without a thread state or before one is set.
void *rt_msg_pool_get(void);
// Stores the thread's message pool: 0, or -1 without a thread state.
int32_t rt_msg_pool_set(void *pool);

// The process record; made on the first call, which then runs locale start-up.
// Null when it cannot be allocated or when that start-up fails (the record
// stays; later calls return it without running start-up again).
rt_client_rec *rt_client_get(void);
// Allocates the record, makes it the process record and starts the protocol
// trace for it. Returns the process record (an existing one when another
// caller made it first), or null when memory runs out.
rt_client_rec *rt_client_new(void);
// The client-side flag; 0 without a record.
int32_t rt_is_client_side(void);
// Stores the client-side flag when the record exists; returns the record.
rt_client_rec *rt_set_client_side(int32_t flag);
// Start-up status of the process record; 0 when it cannot be made.
int32_t rt_client_init_status(void);
}
