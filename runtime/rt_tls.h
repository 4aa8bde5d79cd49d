// The per-thread block of the client runtime: one copy per thread, every copy
// starting from the same image. Fields belong to the modules named beside them;
// their order carries no meaning.
#pragma once
#include <stdint.h>

#include "runtime/num_conventions.h"

struct env_entry;       // runtime/env_settings.h
struct env_row;         // runtime/env_settings.h
struct rt_thread_state; // runtime/rt_state.h

// One row of the platform layer's per-thread account table.
struct rt_account_row {
  const char *name;
  const char *domain;
  int32_t id;
  char *owned;  // freed by the account table's clean-up
};

struct rt_host_words {
  uint32_t w[4];
};

struct rt_tls_block {
  void *cur_pool;                  // current memory pool (mpool_alloc)
  int32_t net_initialised;         // SQL client runtime: network set up in this thread
  int32_t ansi_warn;               // SQL client runtime: 1 when DBANSIWARN is unset
  int32_t sqlstate_loaded;         // SQL client runtime: SQLSTATE map read
  void *sqlstate_table;
  int32_t sqlstate_count;
  int32_t apicode_loaded;          // SQL client runtime: DBAPICODE maps
  unsigned char apicode_in[256];
  unsigned char apicode_out[256];
  int32_t apicode_active;
  rt_host_words host_rec;          // platform layer: host entry result
  char user_name[264];             // platform layer: user record name text
  char domain_user[264];           // platform layer: DOMAIN\user of the current user
  rt_account_row accounts[5];      // platform layer: account look-up table
  int32_t account_count;           // initially 4
  int32_t char_table_ready;        // runtime helpers: shared character tables set up
  env_entry *env_vars;             // environment settings: variable table
  int32_t env_var_count;
  const env_row *env_defaults;     // environment settings: defaults (98 rows + null row)
  const char *const *connect_names;      // 20 names sent with a connect, then the locale names
  const char *const *locale_names;       // 7 names and a null
  const char *const *after_connect_names;// 45 names sent after a connect
  int32_t env_status;              // status of the last environment operation
  int32_t os_errno;                // errno-style code of the last failed OS call
  rt_thread_state *thread_state;   // this thread's state record
  char *dblang_cache;              // message catalogue language
  int32_t reserved_word_count;     // identifier checker
  unsigned char time_scratch[9];   // current-datetime digits
  char assign_bufs[4][12];         // name=value texts for putenv (network layer)
  void *net_ptrs[4];               // network layer per-thread socket state
  unsigned char radix64_decode[128];  // radix-64 decode table
  int32_t radix64_ready;
  numfmt_conventions numfmt;       // numeric and monetary conventions
  int32_t century_rule;            // DATE values: DBCENTURY letter, 0 until read
};

// The calling thread's block, initialised on first use from the fixed image.
rt_tls_block *rt_tls(void);
