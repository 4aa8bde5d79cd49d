// Validation of a configuration record that kqconfig_read filled, with the
// corrections of the values that have a fallback, the derived values and
// the estimate of the server's resident shared memory.
//
// kqconfig_validate runs 33 checks in a fixed order and never stops early:
// a failing check counts an error (its message written with the report
// flag), a correction only changes the value. Messages 1501 (root and
// mirror overlap) and 1550 (DS_TOTAL_MEMORY changed) are written also with
// reporting off. Messages go to standard error and the message service
// (msgsrv_console), message 22168 (a server name that is not an
// identifier) to standard output. With no error the derived values follow:
// lock, buffer and third hash tables, PHYSFILE and LOGSIZE from ROOTSIZE,
// NETTYPE poll threads and connections, SHMVIRTSIZE, RA_PAGES, SHMADD,
// RA_THRESHOLD, the dictionary and procedure caches, MAX_PDQPRIORITY, the
// decision-support memory and queries, DS_MAX_SCANS, and the backup
// parameters' fallbacks.
//
// Estimate (kilobytes), C the lock table size and D the buffer table size:
//   B = ((((16C + 78055) & ~3) + 20D + 5) & ~3) + 4367, rounded down to a
//       multiple of 4096;
//   B/1024 + 128 for each connection of every NETTYPE entry with more than
//   0 connections + 3072.
#pragma once
#include <stdint.h>

#include "server_config/kqconfig_rec.h"

enum {
  KQCONFIG_CHUNK_MAX = 2097151,
  KQCONFIG_DS_MEMORY_MAX = 4194304,
};

extern "C" {
// 0 when every check passed, -1 when one failed (corrections before the
// end applied, no derived values).
int32_t kqconfig_validate(int32_t report, kqconfig_rec *rec);
// The smallest power of two not below n (1 for n <= 1).
uint32_t kqconfig_pow2(int64_t n);
int32_t kqconfig_lock_table_size(int32_t locks);
int32_t kqconfig_shm_estimate_kb(const kqconfig_rec *rec);
// 1 for a null or empty text, or a letter followed by letters, digits and
// "_"; else 0.
int32_t kqconfig_is_identifier(const char *text);

// The process-wide table sizes (initially 128, 64 and 64) and masks.
int32_t kqconfig_lock_table(void);
int32_t kqconfig_lock_mask(void);
int32_t kqconfig_buffer_table(void);
int32_t kqconfig_buffer_mask(void);
int32_t kqconfig_third_table(void);
int32_t kqconfig_third_mask(void);
}
