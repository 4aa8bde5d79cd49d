// Configuration validation and the shared-memory estimate (see
// kqconfig_validate.h).
#include "server_config/kqconfig_validate.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "server_config/kqfile.h"
#include "server_config/kqmsg.h"
#include "server_config/msgsrv.h"

namespace {

// Each mask is its table size minus one, and the sizes are powers of two, so "hash & mask" gives a
// slot. Only a validation without errors changes them; a failed one leaves the sizes of the last
// success. kqconfig_shm_estimate_kb reads the first two.
int32_t g_lock_table = 128, g_lock_mask = 127;
int32_t g_buffer_table = 64, g_buffer_mask = 63;
int32_t g_third_table = 64, g_third_mask = 63;

// A finding on standard error and to the message service.
template <typename... A>
void say(int32_t number, const char *args, const char *builtin, A... a) {
  // args must describe the types in a, since kqmsg_text uses it to turn down a catalogue text
  // whose conversions would not fit them. The copy is needed to add the newline, as the returned
  // text belongs to the message store.
  std::string fmt = std::string(kqmsg_text(number, args, builtin)) + "\n";
  msgsrv_console(kqfile_std(2), fmt.c_str(), a...);
}

int32_t hold(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Plain ASCII ranges, so the answer does not depend on the locale and accented letters are
// refused.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 1555: a value outside its range.
bool out_of_range(int32_t report, const char *name, int32_t v, int32_t lo, int32_t hi) {
  // Both bounds belong to the range. The result does not depend on report, so the caller counts
  // the error even when nothing is written.
  if (v >= lo && v <= hi) return false;
  if (report) say(1555, "sddd", "%s %d is outside %d to %d.", name, v, lo, hi);
  return true;
}

}  // namespace

extern "C" uint32_t kqconfig_pow2(int64_t n) {
  // Doubles p until it reaches n, so 1025 gives 2048. The second condition ends the loop at
  // 0x80000000: one more shift would make p 0 and the loop would not end for a larger n.
  uint32_t p = 1;
  while ((int64_t)p < n && p < 0x80000000u) p <<= 1;
  return p;
}

extern "C" int32_t kqconfig_lock_table_size(int32_t locks) {
  // Larger lock counts get fewer slots per lock. 8192 locks give 2048 + 6144 = 8192, the same
  // table as 8191 locks. The highest accepted count, 8000000, gives 520480 and so a table of
  // 524288, well inside int32_t.
  int64_t g = locks <= 8191 ? locks : locks <= 73727 ? locks / 4 + 6144 : locks / 16 + 20480;
  return (int32_t)kqconfig_pow2(g);
}

extern "C" int32_t kqconfig_shm_estimate_kb(const kqconfig_rec *rec) {
  // The sizes come from the process-wide tables, not from rec's LOCKS and BUFFERS, so the result
  // describes rec only after rec has passed kqconfig_validate.
  uint32_t c = (uint32_t)g_lock_table, d = (uint32_t)g_buffer_table;
  // With tables of 2048 and 1024: 110823 becomes 110820, plus 20485 is 131305, which becomes
  // 131304, plus 4367 is 135671, rounded down to 135168. That is 132 KB, and 3204 with the fixed
  // 3072 and no connections.
  uint32_t b = (((((16u * c + 78055u) & ~3u) + 20u * d + 5u) & ~3u) + 4367u) & ~4095u;
  int64_t kb = b / 1024u;
  for (int32_t i = 0; i < rec->conn_count && i < KQCONFIG_NETTYPE_MAX; i++)
    if (rec->conn_conns[i] > 0) kb += 128LL * rec->conn_conns[i];
  kb += 3072;
  // The sum is kept in 64 bits and capped here, because a record that was not validated may hold
  // any connection counts.
  return kb > INT32_MAX ? INT32_MAX : (int32_t)kb;
}

extern "C" int32_t kqconfig_is_identifier(const char *t) {
  // An empty name is accepted so that unused alias slots pass the loop in kqconfig_validate.
  if (!t || !*t) return 1;
  if (!is_alpha(*t)) return 0;
  for (t++; *t; t++)
    if (!is_alpha(*t) && !is_digit(*t) && *t != '_') return 0;
  return 1;
}

extern "C" int32_t kqconfig_lock_table(void) { return g_lock_table; }
extern "C" int32_t kqconfig_lock_mask(void) { return g_lock_mask; }
extern "C" int32_t kqconfig_buffer_table(void) { return g_buffer_table; }
extern "C" int32_t kqconfig_buffer_mask(void) { return g_buffer_mask; }
extern "C" int32_t kqconfig_third_table(void) { return g_third_table; }
extern "C" int32_t kqconfig_third_mask(void) { return g_third_mask; }

// The record is changed in place, also when the result is -1. The order of steps matters, because
// later checks and derived values read fields corrected earlier. report governs more than
// messages: LOGFILES, LOGSMAX, CLEANERS and NUMAIOVPS are adjusted only when it is set.
extern "C" int32_t kqconfig_validate(int32_t report, kqconfig_rec *r) {
  int errors = 0;
  const uint32_t cmax = KQCONFIG_CHUNK_MAX;
  // 1, 2: the root and mirror chunks end within the largest chunk offset.
  uint32_t rsum = (uint32_t)r->rootoffset + (uint32_t)r->rootsize;
  // As unsigned numbers, negative values lie far above cmax and fail too. Offset and size are
  // tested on their own because their sum can wrap: 0xFFFFFFFF + 2 would look like 1.
  if ((uint32_t)r->rootoffset > cmax || (uint32_t)r->rootsize > cmax || rsum > cmax) {
    if (report) say(22157, "sdd", "The %s chunk ends at %d, beyond %d.", "root", (int32_t)rsum, (int32_t)cmax);
    errors++;
  }
  if (r->mirror != 0) {
    // The mirror has no size of its own; it takes ROOTSIZE.
    uint32_t msum = (uint32_t)r->mirroroffset + (uint32_t)r->rootsize;
    if ((uint32_t)r->mirroroffset > cmax || (uint32_t)r->rootsize > cmax || msum > cmax) {
      if (report)
        say(22157, "sdd", "The %s chunk ends at %d, beyond %d.", "mirror root", (int32_t)msum, (int32_t)cmax);
      errors++;
    }
  }
  // 3, 4: server names.
  if (!kqconfig_is_identifier(r->dbservername)) {
    if (report) printf(kqmsg_text(22168, "s", "%s is not a valid server name."), r->dbservername), printf("\n");
    errors++;
  }
  // Each bad alias counts as an error of its own.
  for (int32_t i = 0; i < KQCONFIG_ALIAS_MAX; i++) {
    if (!kqconfig_is_identifier(r->aliases[i])) {
      if (report) printf(kqmsg_text(22168, "s", "%s is not a valid server name."), r->aliases[i]), printf("\n");
      errors++;
    }
  }
  // 5, 6: recovery threads.
  if (r->on_recvry_threads < 1) {
    if (report) say(1552, "dd", "ON_RECVRY_THREADS %d is below 1; %d is used.", r->on_recvry_threads, 1);
    // A correction, not an error: the validation can still pass.
    r->on_recvry_threads = 1;
  }
  if (r->off_recvry_threads < 1) {
    if (report) say(1553, "dd", "OFF_RECVRY_THREADS %d is below 1; %d is used.", r->off_recvry_threads, 10);
    r->off_recvry_threads = 10;
  }
  // 7-9.
  if (r->locks < 2000 || r->locks > 8000000) {
    if (report) say(1508, "ddd", "LOCKS %d is outside %d to %d.", r->locks, 2000, 8000000);
    errors++;
  }
  // This compares the values as configured. LOGFILES 6 with LOGSMAX 5 fails here, although the
  // step for check 26 would raise LOGSMAX.
  if (r->logsmax < r->logfiles) {
    if (report) say(19204, "dd", "LOGFILES %d is above LOGSMAX %d.", r->logfiles, r->logsmax);
    errors++;
  }
  if (r->buffers < 100 || r->buffers > 1843200) {
    if (report) say(1509, "ddd", "BUFFERS %d is outside %d to %d.", r->buffers, 100, 1843200);
    errors++;
  }
  // 10: root and mirror chunks in one file must not overlap (always reported).
  if (r->mirror != 0 && strcmp(r->rootpath, r->mirrorpath) == 0) {
    // 64-bit copies, because this check also runs after the chunk range checks have failed, when
    // the int32_t sums could overflow.
    int64_t ro = r->rootoffset, mo = r->mirroroffset, sz = r->rootsize;
    // The ranges exclude their ends. With size 200 and the root at 0, a mirror at 100 overlaps,
    // while one at 200 only touches the root and passes.
    if (ro < mo + sz && mo < ro + sz) {
      say(1501, "", "The root chunk and the mirror chunk overlap.");
      errors++;
    }
  }
  // 11, 12.
  if (r->servernum < 0 || r->servernum > 255) {
    if (report) say(1512, "d", "SERVERNUM %d is outside 0 to 255.", r->servernum);
    errors++;
  }
  if (r->deadlock_timeout < 0) {
    if (report) say(1500, "d", "DEADLOCK_TIMEOUT %d is below 0.", r->deadlock_timeout);
    errors++;
  }
  // 13-15: processors.
  if (r->numcpuvps < 1) r->numcpuvps = r->multiprocessor == 1 ? 2 : 1;
  // NUMCPUVPS has its fallback by now, so SINGLE_CPU_VP with MULTIPROCESSOR 1 and no usable
  // NUMCPUVPS fails here with the value 2.
  if (r->single_cpu_vp != 0 && r->numcpuvps > 1) {
    if (report) say(1695, "", "SINGLE_CPU_VP is set, but NUMCPUVPS is above 1.");
    errors++;
  }
  if (r->single_cpu_vp != 0) {
    for (int32_t i = 0; i < r->vpclass_count; i++) {
      if (strcmp(r->vpclass[i].name, "cpu") != 0 && strcmp(r->vpclass[i].name, "aio") != 0) {
        if (report) say(49983, "", "SINGLE_CPU_VP is set, but a VPCLASS other than cpu and aio is defined.");
        errors++;
        // One error and one message, however many other classes follow.
        break;
      }
    }
  }
  // 16-18.
  if (r->fillfactor < 1 || r->fillfactor > 100) {
    if (report) say(1692, "d", "FILLFACTOR %d is outside 1 to 100.", r->fillfactor);
    errors++;
  }
  if (r->logbuff < 8) {
    if (report) say(22066, "dd", "Buffer size %d is below the minimum; %d is used.", r->logbuff, 64);
    r->logbuff = 64;
  }
  if (r->physbuff < 4) {
    if (report) say(22066, "dd", "Buffer size %d is below the minimum; %d is used.", r->physbuff, 64);
    r->physbuff = 64;
  }
  // 19-25: the LRU queues.
  if (r->lrus == -1) r->lrus = r->multiprocessor != 0 ? (r->numcpuvps > 4 ? r->numcpuvps : 4) : 4;
  // Bounds the automatic value as well: 200 CPU processors on a multiprocessor give 128 queues.
  // Negative values other than -1 become 1.
  r->lrus = hold(r->lrus, 1, 128);
  // On a multiprocessor -1 is left for the next line, which turns it into 16.
  if (r->lrubuffs == -1 && r->multiprocessor == 0) r->lrubuffs = 4;
  if (r->lrubuffs < 1 || r->lrubuffs > 64) r->lrubuffs = 16;
  if (r->lrupolicy < 1 || r->lrupolicy > 31) r->lrupolicy = 0;
  if (r->lru_min_dirty < 0 || r->lru_min_dirty > 100) r->lru_min_dirty = 50;
  if (r->lru_max_dirty < 0 || r->lru_max_dirty > 100) r->lru_max_dirty = 60;
  // 26: logical logs, when reporting.
  if (report) {
    r->logfiles = hold(r->logfiles, 3, 32767);
    // Needed when the hold above has raised LOGFILES: 2 and 2 become 3 and 3.
    if (r->logsmax < r->logfiles) r->logsmax = r->logfiles;
    if (r->logsmax > 32767) r->logsmax = 32767;
    r->cleaners = hold(r->cleaners, 1, 128);
  }
  // 27, 28.
  if (r->ltxehwm < r->ltxhwm) {
    if (report) say(32832, "", "LTXEHWM is below LTXHWM.");
    errors++;
  }
  if (r->stageblob_count < 1) r->stageblob_count = 1;
  // 29-33.
  if (out_of_range(report, "ONDBSPACEDOWN", r->ondbspacedown, 0, 2)) errors++;
  if (out_of_range(report, "LBU_PRESERVE", r->lbu_preserve, 0, 1)) errors++;
  if (out_of_range(report, "DIRECTIVES", r->directives, 0, 1)) errors++;
  if (out_of_range(report, "OPCACHEMAX", r->opcachemax, 0, 4194304)) errors++;
  if (out_of_range(report, "OPT_GOAL", r->opt_goal, -1, 0)) errors++;
  // The derived values below rely on the ranges checked above, so nothing is derived from a record
  // with an error.
  if (errors) return -1;

  // Derived values.
  g_lock_table = kqconfig_lock_table_size(r->locks);
  g_lock_mask = g_lock_table - 1;
  // BUFFERS is at most 1843200 here, so the table is at most 2097152 and the cast loses nothing.
  g_buffer_table = (int32_t)kqconfig_pow2(r->buffers);
  g_buffer_mask = g_buffer_table - 1;
  g_third_table = 64;
  g_third_mask = 63;
  if (r->physfile == 0) r->physfile = r->rootsize / 20;
  // LOGFILES can be 0 when reporting is off, as it is then not raised to 3; the test keeps the
  // division from failing.
  if (r->logsize == 0 && r->logfiles != 0) r->logsize = r->rootsize / 4 / r->logfiles;
  for (int32_t i = 0; i < r->conn_count && i < KQCONFIG_NETTYPE_MAX; i++) {
    if (r->conn_poll[i] == -1) r->conn_poll[i] = 1;
    // Must come before the estimate: an entry without a count becomes 50 connections and adds 6400
    // KB to it.
    if (r->conn_conns[i] == -1 || r->conn_conns[i] > 32767) r->conn_conns[i] = 50;
  }
  if (report && r->numaiovps < 1) r->numaiovps = 2;
  // Takes SHMADD before its limits are applied: SHMADD 100 gives SHMVIRTSIZE 100, and only then
  // becomes 1024.
  if (r->shmvirtsize < 1) r->shmvirtsize = r->shmadd;
  if (r->ra_pages < 0) r->ra_pages = r->multiprocessor > 0 ? 8 : 4;
  // Compared as unsigned, so a negative SHMADD counts as huge and gets the upper limit.
  if ((uint32_t)r->shmadd < 1024) r->shmadd = 1024;
  else if ((uint32_t)r->shmadd >= 524288) r->shmadd = 524288;
  // Needs the final RA_PAGES: with 8 pages a threshold of 20 becomes 4.
  if (r->ra_threshold < 0 || r->ra_threshold > r->ra_pages) r->ra_threshold = r->ra_pages / 2;
  if (r->dd_hashsize < 1) r->dd_hashsize = 31;
  if (r->dd_hashmax < 1) r->dd_hashmax = 10;
  if (r->pc_hashsize < 1) r->pc_hashsize = 31;
  if (r->pc_poolsize < 16) r->pc_poolsize = 127;
  r->max_pdqpriority = hold(r->max_pdqpriority, 0, 100);

  // Decision-support memory.
  int64_t k = kqconfig_shm_estimate_kb(r);
  // The least memory allowed, in kilobytes: 128 for each query, or 256 for each CPU processor when
  // no query count is configured.
  int64_t l = r->ds_max_queries < 1 ? (int64_t)r->numcpuvps * 256 : (int64_t)r->ds_max_queries * 128;
  int32_t m = r->ds_total_memory;
  int64_t total = m;
  if (m < 1) {
    total = r->shmtotal != 0 ? (int64_t)r->shmtotal - k : l;
  } else if (r->shmtotal != 0 && (uint32_t)((int64_t)r->shmtotal - k) < (uint32_t)m) {
    total = (int64_t)r->shmtotal - k;
  }
  // The minimum is applied first and the maximum only otherwise, so a minimum above
  // KQCONFIG_DS_MEMORY_MAX is kept.
  if (l > total) total = l;
  else if (total > KQCONFIG_DS_MEMORY_MAX) total = KQCONFIG_DS_MEMORY_MAX;
  if (total > INT32_MAX) total = INT32_MAX;  // l from a huge DS_MAX_QUERIES
  r->ds_total_memory = (int32_t)total;
  if (m >= 1 && r->ds_total_memory != m)
    say(1550, "dd", "DS_TOTAL_MEMORY %d is changed to %d.", m, r->ds_total_memory);
  // Fits the query count to the final memory at 128 KB each. A count of 0 passes this test and is
  // raised to 1 by the hold below.
  if (r->ds_max_queries < 0 || (int64_t)r->ds_max_queries * 128 > r->ds_total_memory)
    r->ds_max_queries = r->ds_total_memory / 128;
  r->ds_max_queries = hold(r->ds_max_queries, 1, 8388608);
  r->ds_max_scans = hold(r->ds_max_scans, 10, 1048576);

  // Backup parameters.
  if (r->bar_max_backup < 0 || r->bar_max_backup > 32766) r->bar_max_backup = 4;
  if (r->bar_retry < 0 || r->bar_retry == 32767) r->bar_retry = 1;
  if (r->bar_debug < 0 || r->bar_debug == 32767) r->bar_debug = 0;
  if (r->bar_nb_xport_count < 4 || r->bar_nb_xport_count > 32766) r->bar_nb_xport_count = 10;
  if (r->bar_xfer_buf_size < 1 || r->bar_xfer_buf_size > 32766) r->bar_xfer_buf_size = 15;
  return 0;
}
