// The 132 server configuration parameters (see kqconfig_rec.h).
#include "server_config/kqconfig_rec.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "oslib/host_names.h"
#include "runtime/env_settings.h"
#include "server_config/kqconfig_struct.h"

// Yields two initializers, the field's size and then its offset, in the order the size and offset
// members stand in kqconfig_param. Both are taken from the declared field, so resizing a field in
// kqconfig_rec updates its row by itself; the read width of a text row is a separate number and
// does not follow.
#define KQ_FIELD(f) sizeof(kqconfig_rec::f), offsetof(kqconfig_rec, f)

// In the order the line parser tries the names.
extern "C" const kqconfig_param kqconfig_params[KQCONFIG_PARAM_COUNT] = {
    {"ROOTNAME", KQ_T, KQ_RULE_NONE, 18, KQ_FIELD(rootname), 0, ""},
    {"ROOTPATH", KQ_T, KQ_RULE_NONE, 65, KQ_FIELD(rootpath), 0, ""},
    {"DBSERVERNAME", KQ_T, KQ_RULE_NONE, 18, KQ_FIELD(dbservername), 0, "$HOST"},
    {"MIRRORPATH", KQ_T, KQ_RULE_NONE, 65, KQ_FIELD(mirrorpath), 0, ""},
    {"PHYSDBS", KQ_T, KQ_RULE_NONE, 18, KQ_FIELD(physdbs), 0, ""},
    {"MSGPATH", KQ_T, KQ_RULE_NONE, 65, KQ_FIELD(msgpath), 0, "/dev/tty"},
    {"CONSOLE", KQ_T, KQ_RULE_NONE, 65, KQ_FIELD(console), 0, "/dev/console"},
    {"TAPEDEV", KQ_T, KQ_RULE_NONE, 65, KQ_FIELD(tapedev), 0, "nul"},
    {"LTAPEDEV", KQ_T, KQ_RULE_NONE, 65, KQ_FIELD(ltapedev), 0, "nul"},
    {"SHMBASE", KQ_U, KQ_RULE_NONE, 0, KQ_FIELD(shmbase), 201326592, nullptr},
    {"ROOTOFFSET", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(rootoffset), 0, nullptr},
    {"ROOTSIZE", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(rootsize), 0, nullptr},
    {"MIRROR", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(mirror), 0, nullptr},
    {"MIRROROFFSET", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(mirroroffset), 0, nullptr},
    {"PHYSFILE", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(physfile), 200, nullptr},
    {"LOGFILES", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(logfiles), 6, nullptr},
    {"LOGSIZE", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(logsize), 500, nullptr},
    {"TAPEBLK", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(tapeblk), 16, nullptr},
    {"TAPESIZE", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(tapesize), 10240, nullptr},
    {"LTAPEBLK", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(ltapeblk), 16, nullptr},
    {"LTAPESIZE", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(ltapesize), 10240, nullptr},
    {"SERVERNUM", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(servernum), 0, nullptr},
    {"DEADLOCK_TIMEOUT", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(deadlock_timeout), 60, nullptr},
    {"RESIDENT", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(resident), 0, nullptr},
    {"LOCKS", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(locks), 2000, nullptr},
    {"BUFFERS", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(buffers), 1000, nullptr},
    {"DD_HASHSIZE", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(dd_hashsize), 31, nullptr},
    {"DD_HASHMAX", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(dd_hashmax), 10, nullptr},
    {"LESSMEM_SRT", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(lessmem_srt), 0, nullptr},
    {"DBSPACETEMP", KQ_T, KQ_RULE_NONE, 254, KQ_FIELD(dbspacetemp), 0, ""},
    {"PHYSBUFF", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(physbuff), 64, nullptr},
    {"LOGBUFF", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(logbuff), 64, nullptr},
    {"LOGSMAX", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(logsmax), 6, nullptr},
    {"CLEANERS", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(cleaners), 1, nullptr},
    {"CKPTINTVL", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(ckptintvl), 300, nullptr},
    {"LRUS", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(lrus), -1, nullptr},
    {"LRU_MAX_DIRTY", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(lru_max_dirty), 60, nullptr},
    {"LRU_MIN_DIRTY", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(lru_min_dirty), 50, nullptr},
    {"SPINCNT", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(spincnt), 0, nullptr},
    {"LTXHWM", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(ltxhwm), 50, nullptr},
    {"LTXEHWM", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(ltxehwm), 60, nullptr},
    {"STAGEBLOB", KQ_T, KQ_RULE_STAGEBLOB, 18, KQ_FIELD(stageblob), 0, ""},
    {"OPTICAL_LIB_PATH", KQ_T, KQ_RULE_NONE, 128, KQ_FIELD(optical_lib_path), 0, ""},
    {"TRACES", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(traces), 0, nullptr},
    {"TRACEFLAGS", KQ_U, KQ_RULE_NONE, 0, KQ_FIELD(traceflags), 0, nullptr},
    {"CCFLAGS", KQ_U, KQ_RULE_NONE, 0, KQ_FIELD(ccflags), 0, nullptr},
    {"TXTIMEOUT", KQ_H, KQ_RULE_NONE, 0, KQ_FIELD(txtimeout), 300, nullptr},
    {"NUMCPUVPS", KQ_N, KQ_RULE_CPU_CLASS, 0, KQ_FIELD(numcpuvps), 1, nullptr},
    {"NUMAIOVPS", KQ_NOPT, KQ_RULE_AIO_CLASS, 0, KQ_FIELD(numaiovps), -1, nullptr},
    {"SHMVIRTSIZE", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(shmvirtsize), -1, nullptr},
    {"SHMADD", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(shmadd), 8192, nullptr},
    {"SHMTOTAL", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(shmtotal), 0, nullptr},
    {"NOAGE", KQ_N, KQ_RULE_CPU_CLASS, 0, KQ_FIELD(noage), 0, nullptr},
    {"AFF_SPROC", KQ_N, KQ_RULE_CPU_CLASS, 0, KQ_FIELD(aff_sproc), 0, nullptr},
    {"AFF_NPROCS", KQ_N, KQ_RULE_CPU_CLASS, 0, KQ_FIELD(aff_nprocs), 0, nullptr},
    {"RA_PAGES", KQ_NOPT, KQ_RULE_NONE, 0, KQ_FIELD(ra_pages), -1, nullptr},
    {"RA_THRESHOLD", KQ_NOPT, KQ_RULE_NONE, 0, KQ_FIELD(ra_threshold), -1, nullptr},
    {"NETTYPE", KQ_S, KQ_RULE_NONE, 0, 0, 0, 0, nullptr},
    {"DBSERVERALIASES", KQ_S, KQ_RULE_NONE, 0, 0, 0, 0, nullptr},
    {"QSTATS", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(qstats), 0, nullptr},
    {"WSTATS", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(wstats), 0, nullptr},
    {"IOSTATS", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(iostats), 0, nullptr},
    {"TBLSPACE_STATS", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(tblspace_stats), 1, nullptr},
    {"MULTIPROCESSOR", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(multiprocessor), 0, nullptr},
    {"USEOSTIME", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(useostime), 0, nullptr},
    {"FILLFACTOR", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(fillfactor), 90, nullptr},
    {"STACKSIZE", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(stacksize), 32, nullptr},
    {"PC_HASHSIZE", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(pc_hashsize), 31, nullptr},
    {"PC_POOLSIZE", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(pc_poolsize), 127, nullptr},
    {"DS_HASHSIZE", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(ds_hashsize), 31, nullptr},
    {"DS_POOLSIZE", KQ_N, KQ_RULE_POSITIVE, 0, KQ_FIELD(ds_poolsize), 127, nullptr},
    {"FASTIDXBLD", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(fastidxbld), 1, nullptr},
    {"BTAPPENDERS", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(btappenders), 0, nullptr},
    {"DRNODE", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(drnode), 1, nullptr},
    {"DRNAME", KQ_T, KQ_RULE_NONE, 18, KQ_FIELD(drname), 0, ""},
    {"DRINTERVAL", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(drinterval), 30, nullptr},
    {"DRTIMEOUT", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(drtimeout), 30, nullptr},
    {"DRAUTO", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(drauto), 0, nullptr},
    {"DRLOSTFOUND", KQ_T, KQ_RULE_NONE, 65, KQ_FIELD(drlostfound), 0, "$D/etc/dr.lostfound"},
    {"OFF_RECVRY_THREADS", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(off_recvry_threads), 10, nullptr},
    {"ON_RECVRY_THREADS", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(on_recvry_threads), 1, nullptr},
    {"HETERO_COMMIT", KQ_N, KQ_RULE_ONE_OR_ZERO, 0, KQ_FIELD(hetero_commit), 0, nullptr},
    {"DATASKIP", KQ_T, KQ_RULE_DATASKIP, 254, KQ_FIELD(dataskip), 0, "off"},
    {"RESTARTABLE_RESTORE", KQ_N, KQ_RULE_ON_OFF, 0, KQ_FIELD(restartable_restore), 0, nullptr},
    {"MAX_PDQPRIORITY", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(max_pdqpriority), 100, nullptr},
    {"OPTCOMPIND", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(optcompind), 2, nullptr},
    {"DUMPSHMEM", KQ_N8, KQ_RULE_NONE, 0, KQ_FIELD(dumpshmem), 1, nullptr},
    {"DUMPGCORE", KQ_N8, KQ_RULE_NONE, 0, KQ_FIELD(dumpgcore), 0, nullptr},
    {"DUMPCORE", KQ_N8, KQ_RULE_NONE, 0, KQ_FIELD(dumpcore), 0, nullptr},
    {"DUMPCNT", KQ_N8, KQ_RULE_NONE, 0, KQ_FIELD(dumpcnt), 1, nullptr},
    {"DUMPDIR", KQ_T, KQ_RULE_NONE, 128, KQ_FIELD(dumpdir), 0, "/tmp"},
    {"BLOCKTIMEOUT", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(blocktimeout), 3600, nullptr},
    {"AFCRASH", KQ_H, KQ_RULE_NONE, 0, KQ_FIELD(afcrash), 513, nullptr},
    {"AFFAIL", KQ_H, KQ_RULE_NONE, 0, KQ_FIELD(affail), 1, nullptr},
    {"AFWARN", KQ_H, KQ_RULE_NONE, 0, KQ_FIELD(afwarn), 1, nullptr},
    {"AFLINES", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(aflines), 0, nullptr},
    {"SYSALARMPROGRAM", KQ_T, KQ_RULE_READABLE_FILE, 128, KQ_FIELD(sysalarmprogram), 0,
     "$D/etc/evidence.bat"},
    {"LRUBUFFS", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(lrubuffs), -1, nullptr},
    {"LRUPOLICY", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(lrupolicy), 0, nullptr},
    {"MUTEX_WAIT_LISTS", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(mutex_wait_lists), 0, nullptr},
    {"SINGLE_CPU_VP", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(single_cpu_vp), 0, nullptr},
    {"ALARMPROGRAM", KQ_T, KQ_RULE_NONE, 128, KQ_FIELD(alarmprogram), 0, "$D/etc/log_full.bat"},
    {"DS_MAX_QUERIES", KQ_NOPT, KQ_RULE_NONE, 0, KQ_FIELD(ds_max_queries), -1, nullptr},
    {"DS_TOTAL_MEMORY", KQ_NOPT, KQ_RULE_NONE, 0, KQ_FIELD(ds_total_memory), -1, nullptr},
    {"DS_MAX_SCANS", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(ds_max_scans), 1048576, nullptr},
    {"ONDBSPACEDOWN", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(ondbspacedown), 2, nullptr},
    {"LBU_PRESERVE", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(lbu_preserve), 0, nullptr},
    {"OPCACHEMAX", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(opcachemax), 128, nullptr},
    {"BAR_ACT_LOG", KQ_T, KQ_RULE_NONE, 128, KQ_FIELD(bar_act_log), 0, "/tmp/bar_act.log"},
    {"BAR_DEBUG_LOG", KQ_T, KQ_RULE_NONE, 128, KQ_FIELD(bar_debug_log), 0, "/tmp/bar_dbug.log"},
    {"BAR_BSALIB_PATH", KQ_T, KQ_RULE_NONE, 128, KQ_FIELD(bar_bsalib_path), 0, ""},
    {"BAR_MAX_BACKUP", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(bar_max_backup), 4, nullptr},
    {"BAR_RETRY", KQ_N16, KQ_RULE_NONE, 0, KQ_FIELD(bar_retry), 1, nullptr},
    {"BAR_DEBUG", KQ_N16, KQ_RULE_NONE, 0, KQ_FIELD(bar_debug), 0, nullptr},
    {"BAR_NB_XPORT_COUNT", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(bar_nb_xport_count), 10, nullptr},
    {"BAR_XFER_BUF_SIZE", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(bar_xfer_buf_size), 15, nullptr},
    {"VRX_LOGBUFFERS", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(vrx_logbuffers), 2048, nullptr},
    {"VRX_EVALTHREADS", KQ_N, KQ_RULE_EVALTHREADS, 0, KQ_FIELD(vrx_evalthreads), 1, nullptr},
    {"VRX_DSLOCKWAIT", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(vrx_dslockwait), 5, nullptr},
    {"VRX_QUEUEMEM", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(vrx_queuemem), 4096, nullptr},
    {"VRX_NIFMEM", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(vrx_nifmem), 4, nullptr},
    {"VRX_NIFQUEUES", KQ_N, KQ_RULE_NO_DEFAULT, 0, KQ_FIELD(vrx_nifqueues), 0, nullptr},
    {"VRX_NIFRETRY", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(vrx_nifretry), 301, nullptr},
    {"VRX_MAXFLOATSETS", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(vrx_maxfloatsets), 1, nullptr},
    {"VRX_FLOATSITES", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(vrx_floatsites), 0, nullptr},
    {"KQLANGMAP", KQ_S, KQ_RULE_NONE, 0, 0, 0, 0, nullptr},
    {"VPCLASS", KQ_S, KQ_RULE_NONE, 0, 0, 0, 0, nullptr},
    {"DIRECTIVES", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(directives), 1, nullptr},
    {"OPT_GOAL", KQ_N, KQ_RULE_NONE, 0, KQ_FIELD(opt_goal), -1, nullptr},
    {"ZSM_DATA_POOL", KQ_T, KQ_RULE_NONE, 63, KQ_FIELD(zsm_data_pool), 0, "ZSMData"},
    {"ZSM_LOG_POOL", KQ_T, KQ_RULE_NONE, 63, KQ_FIELD(zsm_log_pool), 0, "ZSMLogs"},
    {"LOG_BACKUP_MODE", KQ_T, KQ_RULE_NONE, 19, KQ_FIELD(log_backup_mode), 0, "MANUAL"},
};

// Scans the list from the front and compares whole names, so the index returned is also the
// parameter's bit in the seen and printed masks. A null name gives -1, like an unknown one.
extern "C" int32_t kqconfig_param_index(const char *name) {
  if (!name) return -1;
  for (int32_t i = 0; i < KQCONFIG_PARAM_COUNT; i++)
    if (strcmp(kqconfig_params[i].name, name) == 0) return i;
  return -1;
}

// Reads the environment again on each call, so a changed TAVERLINDIR takes effect at once. The
// text is held in a thread_local string because the returned pointer must outlive the function;
// each thread has its own copy.
extern "C" const char *kqconfig_install_dir(void) {
  thread_local std::string dir;
  const char *v = env_get("TAVERLINDIR");
  // Assigning a null pointer to a std::string is undefined, so an unset variable becomes empty
  // text here and meets the fallback below.
  dir = v ? v : "";
  while (!dir.empty() && (dir.back() == ' ' || dir.back() == '\t' || dir.back() == '\n')) dir.pop_back();
  // Unset, empty and all-blank values end up here alike. Only trailing blanks were removed: a
  // final slash stays, so "/opt/t/" later forms "/opt/t//etc/log_full.bat".
  if (dir.empty()) dir = "/usr/taverlin";
  return dir.c_str();
}

// Parses in 64 bits and then clamps, so the result does not depend on how wide long is on the
// platform: "2147483648" gives 2147483647. Text without a leading number, such as "x12", gives 0,
// the same as null.
extern "C" int32_t kqconfig_strtol32(const char *text) {
  if (!text) return 0;
  // strtoll sets errno on failure but does not reset it on success, so an old ERANGE would
  // otherwise survive a good parse.
  errno = 0;
  // Input too long even for 64 bits comes back as LLONG_MAX or LLONG_MIN, which the two tests
  // below clamp like any other large value.
  long long v = strtoll(text, nullptr, 0);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return (int32_t)v;
}

// Takes the sign off by hand, parses the magnitude, checks it against 32 bits and only then
// applies the sign. Handing the whole text to strtoull would negate in 64 bits, and the 32-bit
// overflow could no longer be told from a valid negative number.
extern "C" uint32_t kqconfig_strtoul32(const char *text) {
  if (!text) return 0;
  const char *p = text;
  while (isspace((unsigned char)*p)) p++;
  // The sign must be noted before the pointer moves past it, since the magnitude is parsed without
  // it.
  bool neg = *p == '-';
  if (*p == '-' || *p == '+') p++;
  // strtoull accepts a sign of its own, so without this test "-+5" would be read as -5 instead of
  // the 0 that strtoul returns for it.
  if (*p == '-' || *p == '+') return 0;  // no second sign
  // A magnitude beyond 64 bits saturates at ULLONG_MAX, which is still above UINT32_MAX and so
  // takes the overflow branch too.
  unsigned long long v = strtoull(p, nullptr, 0);
  // A magnitude beyond 32 bits overflows before the sign applies, as in a
  // 32-bit strtoul: "-4294967296" is ULONG_MAX, not 1.
  if (v > UINT32_MAX) {
    errno = ERANGE;
    return UINT32_MAX;
  }
  uint32_t m = (uint32_t)v;
  // Unsigned subtraction wraps modulo 2^32, which gives the bit pattern of the negative number:
  // "-5" becomes 4294967291 and "-4294967295" becomes 1.
  return neg ? (uint32_t)(0u - m) : m;
}

namespace {

// Copies at most max characters into the field the row points at and terminates it. The row must
// be a text one: a structured row has size 0, so p.size - 1 would wrap to a huge limit, and its
// offset 0 would aim at rootname. Bytes after the terminator keep their old content.
void set_text(kqconfig_rec *rec, const kqconfig_param &p, const char *text, size_t max) {
  char *f = reinterpret_cast<char *>(rec) + p.offset;
  // The smaller of the two limits wins, and one byte is held back for the terminator: a 76-byte
  // field takes at most 75 characters. strnlen stops at the limit, so longer text is cut without
  // an error.
  size_t n = strnlen(text, max < p.size - 1 ? max : p.size - 1);
  memcpy(f, text, n);
  f[n] = '\0';
}

// Narrows the value to the field's own type and copies exactly that many bytes. The width matters
// because small fields lie side by side: a 4-byte store into dumpshmem would also overwrite
// dumpgcore, dumpcore and dumpcnt.
void set_number(kqconfig_rec *rec, const kqconfig_param &p, int64_t v) {
  char *f = reinterpret_cast<char *>(rec) + p.offset;
  switch (p.kind) {
    case KQ_N16: {
      // Keeps the low 16 bits and reads them as signed: 40000 is stored as 40000 - 65536 = -25536.
      int16_t x = (int16_t)(uint16_t)v;
      memcpy(f, &x, sizeof x);
      break;
    }
    case KQ_N8: {
      // Keeps the low 8 bits, so 257 is stored as 1 and -1 as 255.
      uint8_t x = (uint8_t)v;
      memcpy(f, &x, sizeof x);
      break;
    }
    case KQ_U: {
      uint32_t x = (uint32_t)v;
      memcpy(f, &x, sizeof x);
      break;
    }
    // Serves KQ_N, KQ_H and KQ_NOPT, which share a signed 32-bit field and differ only in how they
    // are read or written. Text and structured rows would land here as well and damage the record,
    // so callers have to filter them out first.
    default: {
      int32_t x = (int32_t)v;
      memcpy(f, &x, sizeof x);
      break;
    }
  }
}

}  // namespace

// Walks the parameter list and writes each default through set_number or set_text, then sets the
// fields that have no row of their own. The seen and printed masks are not touched, so a caller
// that needs them empty must clear them. A null record returns before anything happens, the
// language map included.
extern "C" void kqconfig_defaults(kqconfig_rec *rec) {
  if (!rec) return;
  // Copied once into a local string, so all "$D" defaults of one call use the same directory and
  // do not depend on the buffer behind the returned pointer.
  const std::string dir = kqconfig_install_dir();
  for (const kqconfig_param &p : kqconfig_params) {
    // Structured rows carry offset 0 and size 0, so writing one would hit rootname. A
    // KQ_RULE_NO_DEFAULT field keeps whatever the record held before the call.
    if (p.kind == KQ_S || p.rule == KQ_RULE_NO_DEFAULT) continue;
    // Numeric rows have a null def_text, so they must leave the loop before the std::string below
    // is built from it.
    if (p.kind != KQ_T) {
      set_number(rec, p, p.def_num);
      continue;
    }
    std::string text = p.def_text;
    if (text == "$HOST") {
      // Room for 18 characters and the terminator, the size of the dbservername field.
      char host[19] = "";
      // When the name can't be had, the buffer is reset to empty, so no partial text from the
      // failed call reaches the record.
      if (os_gethostname(host, sizeof host) != 0) host[0] = '\0';
      text = host;
    } else if (text.rfind("$D", 0) == 0) {
      // Drops the two characters "$D" and puts the directory in front: with "/usr/taverlin",
      // "$D/etc/log_full.bat" becomes "/usr/taverlin/etc/log_full.bat".
      text = dir + text.substr(2);
    }
    // The limit is the field size, not the read width, so a default may be longer than a value
    // from a line: DRLOSTFOUND has width 65 but its 76-byte field takes a default of 75
    // characters.
    set_text(rec, p, text.c_str(), p.size - 1);
  }
  // The second halves of STAGEBLOB and VRX_EVALTHREADS. A row describes a single field, so the
  // loop above can't reach these two.
  rec->stageblob_count = 1;
  rec->vrx_evalthreads_second = 1;
  // Setting the count to 0 empties a table; its old entries stay in memory and must not be read
  // past the count.
  rec->conn_count = 0;
  rec->proto_count = 0;
  // The aliases have no count, so the entries themselves are cleared to empty strings.
  memset(rec->aliases, 0, sizeof rec->aliases);
  rec->vpclass_count = 0;
  // The map lives outside the record, so giving defaults to one record empties it for the users of
  // any other.
  kqconfig_langmap_clear();
}
