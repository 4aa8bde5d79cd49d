// The server configuration record and its 132 parameters.
//
// kqconfig_rec holds one field per parameter (or, for the structured ones,
// a table), the seen and printed masks, and the tables of the structured
// values. kqconfig_params lists the parameters in the order the line parser
// tries their names, each with its kind, read width, field, default and
// special rule; reading, defaults and the rewrite's print forms are all
// driven from that one list.
//
// Kinds and how read mode takes a value (numbers with base 0: decimal,
// "0x" hexadecimal, a leading "0" octal; text after the number ignored; a
// number beyond 32 bits saturates as a 32-bit strtol/strtoul would):
//   T     text, cut to `width` characters        written as a text line
//   N     signed 32-bit                          "%-15s %-15d %s\n"
//   H     signed 32-bit; 2^31 to 2^32-1 (the     "%-15s 0x%-15x %s\n"
//         form a negative value is written in)
//         is that 32-bit pattern
//   U     unsigned 32-bit                        "%-15s 0x%-15x %s\n"
//   N16   the low 16 bits, signed                decimal
//   N8    the low 8 bits, unsigned               decimal
//   NOPT  like N; -1 means not set               decimal, or an empty text
//   S     structured (server_config/kqconfig_struct.h)
// Rules beside the kind:
//   STAGEBLOB      the text before the first ",", count 1; written "%s,%d"
//                  (an empty value when the text is empty)
//   DATASKIP       a value word "on"/"ON" takes the rest of the line up to
//                  its comment; written "%-15s %-15s %s\n" at any length
//   ON_OFF         1 for exactly "on" or "ON", else 0; written "on"/"off"
//   EVALTHREADS    "a" sets a and 0; "a,b" sets both when both are numbers
//                  (else nothing changes); written "a", or "a,b" for b >= 1
//   POSITIVE       only values above 0 are taken (and seen)
//   ONE_OR_ZERO    1 when the number is 1, else 0
//   READABLE_FILE  taken only when the file, or D/etc/<value>, is readable
//   NO_DEFAULT     the defaults leave the field alone
//   CPU_CLASS, AIO_CLASS  refused after a VPCLASS line of that class
// Text defaults: "$D" at the start stands for the installation directory
// (kqconfig_install_dir), "$HOST" for this computer's host name; both are
// cut to the field like any value.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/asf_records.h"

enum {
  KQCONFIG_PARAM_COUNT = 132,
  KQCONFIG_PROTOCOL_COUNT = 12,  // NETTYPE protocols with their own mask bits
  KQCONFIG_MASK_WORDS = 6,       // 192 bits
  KQCONFIG_NETTYPE_MAX = 10,
  KQCONFIG_ALIAS_MAX = 10,
  KQCONFIG_ALIAS_SIZE = 19,
  KQCONFIG_VPCLASS_MAX = 128,
};

enum kqconfig_kind : uint8_t { KQ_T, KQ_N, KQ_H, KQ_U, KQ_N16, KQ_N8, KQ_NOPT, KQ_S };

enum kqconfig_rule : uint8_t {
  KQ_RULE_NONE,
  KQ_RULE_STAGEBLOB,
  KQ_RULE_DATASKIP,
  KQ_RULE_ON_OFF,
  KQ_RULE_EVALTHREADS,
  KQ_RULE_POSITIVE,
  KQ_RULE_ONE_OR_ZERO,
  KQ_RULE_READABLE_FILE,
  KQ_RULE_NO_DEFAULT,
  KQ_RULE_CPU_CLASS,
  KQ_RULE_AIO_CLASS,
};

struct kqconfig_vpclass {
  char name[19];
  int32_t num;        // "num=", default 1
  int32_t max;        // "max=", -1 not set
  int32_t aff_first;  // "aff=", -1 not set
  int32_t aff_last;
  int32_t flags;  // bit 0 noage, bit 1 noyield
};

struct kqconfig_rec {
  char rootname[19];         // 1 ROOTNAME
  char rootpath[66];         // 2 ROOTPATH
  char dbservername[19];     // 3 DBSERVERNAME
  char mirrorpath[66];       // 4 MIRRORPATH
  char physdbs[19];          // 5 PHYSDBS
  char msgpath[66];          // 6 MSGPATH
  char console[66];          // 7 CONSOLE
  char tapedev[66];          // 8 TAPEDEV
  char ltapedev[66];         // 9 LTAPEDEV
  uint32_t shmbase;          // 10 SHMBASE
  int32_t rootoffset;        // 11 ROOTOFFSET
  int32_t rootsize;          // 12 ROOTSIZE
  int32_t mirror;            // 13 MIRROR
  int32_t mirroroffset;      // 14 MIRROROFFSET
  int32_t physfile;          // 15 PHYSFILE
  int32_t logfiles;          // 16 LOGFILES
  int32_t logsize;           // 17 LOGSIZE
  int32_t tapeblk;           // 18 TAPEBLK
  int32_t tapesize;          // 19 TAPESIZE
  int32_t ltapeblk;          // 20 LTAPEBLK
  int32_t ltapesize;         // 21 LTAPESIZE
  int32_t servernum;         // 22 SERVERNUM
  int32_t deadlock_timeout;  // 23 DEADLOCK_TIMEOUT
  int32_t resident;          // 24 RESIDENT
  int32_t locks;             // 25 LOCKS
  int32_t buffers;           // 26 BUFFERS
  int32_t dd_hashsize;       // 27 DD_HASHSIZE
  int32_t dd_hashmax;        // 28 DD_HASHMAX
  int32_t lessmem_srt;       // 29 LESSMEM_SRT
  char dbspacetemp[255];     // 30 DBSPACETEMP
  int32_t physbuff;          // 31 PHYSBUFF
  int32_t logbuff;           // 32 LOGBUFF
  int32_t logsmax;           // 33 LOGSMAX
  int32_t cleaners;          // 34 CLEANERS
  int32_t ckptintvl;         // 35 CKPTINTVL
  int32_t lrus;              // 36 LRUS
  int32_t lru_max_dirty;     // 37 LRU_MAX_DIRTY
  int32_t lru_min_dirty;     // 38 LRU_MIN_DIRTY
  int32_t spincnt;           // 39 SPINCNT
  int32_t ltxhwm;            // 40 LTXHWM
  int32_t ltxehwm;           // 41 LTXEHWM
  char stageblob[19];        // 42 STAGEBLOB
  int32_t stageblob_count;
  char optical_lib_path[129];   // 43 OPTICAL_LIB_PATH
  int32_t traces;               // 44 TRACES
  uint32_t traceflags;          // 45 TRACEFLAGS
  uint32_t ccflags;             // 46 CCFLAGS
  int32_t txtimeout;            // 47 TXTIMEOUT
  int32_t numcpuvps;            // 48 NUMCPUVPS
  int32_t numaiovps;            // 49 NUMAIOVPS
  int32_t shmvirtsize;          // 50 SHMVIRTSIZE
  int32_t shmadd;               // 51 SHMADD
  int32_t shmtotal;             // 52 SHMTOTAL
  int32_t noage;                // 53 NOAGE
  int32_t aff_sproc;            // 54 AFF_SPROC
  int32_t aff_nprocs;           // 55 AFF_NPROCS
  int32_t ra_pages;             // 56 RA_PAGES
  int32_t ra_threshold;         // 57 RA_THRESHOLD
  int32_t qstats;               // 60 QSTATS
  int32_t wstats;               // 61 WSTATS
  int32_t iostats;              // 62 IOSTATS
  int32_t tblspace_stats;       // 63 TBLSPACE_STATS
  int32_t multiprocessor;       // 64 MULTIPROCESSOR
  int32_t useostime;            // 65 USEOSTIME
  int32_t fillfactor;           // 66 FILLFACTOR
  int32_t stacksize;            // 67 STACKSIZE
  int32_t pc_hashsize;          // 68 PC_HASHSIZE
  int32_t pc_poolsize;          // 69 PC_POOLSIZE
  int32_t ds_hashsize;          // 70 DS_HASHSIZE
  int32_t ds_poolsize;          // 71 DS_POOLSIZE
  int32_t fastidxbld;           // 72 FASTIDXBLD
  int32_t btappenders;          // 73 BTAPPENDERS
  int32_t drnode;               // 74 DRNODE
  char drname[19];              // 75 DRNAME
  int32_t drinterval;           // 76 DRINTERVAL
  int32_t drtimeout;            // 77 DRTIMEOUT
  int32_t drauto;               // 78 DRAUTO
  char drlostfound[76];         // 79 DRLOSTFOUND
  int32_t off_recvry_threads;   // 80 OFF_RECVRY_THREADS
  int32_t on_recvry_threads;    // 81 ON_RECVRY_THREADS
  int32_t hetero_commit;        // 82 HETERO_COMMIT
  char dataskip[255];           // 83 DATASKIP
  int32_t restartable_restore;  // 84 RESTARTABLE_RESTORE
  int32_t max_pdqpriority;      // 85 MAX_PDQPRIORITY
  int32_t optcompind;           // 86 OPTCOMPIND
  uint8_t dumpshmem;            // 87 DUMPSHMEM
  uint8_t dumpgcore;            // 88 DUMPGCORE
  uint8_t dumpcore;             // 89 DUMPCORE
  uint8_t dumpcnt;              // 90 DUMPCNT
  char dumpdir[129];            // 91 DUMPDIR
  int32_t blocktimeout;         // 92 BLOCKTIMEOUT
  int32_t afcrash;              // 93 AFCRASH
  int32_t affail;               // 94 AFFAIL
  int32_t afwarn;               // 95 AFWARN
  int32_t aflines;              // 96 AFLINES
  char sysalarmprogram[129];    // 97 SYSALARMPROGRAM
  int32_t lrubuffs;             // 98 LRUBUFFS
  int32_t lrupolicy;            // 99 LRUPOLICY
  int32_t mutex_wait_lists;     // 100 MUTEX_WAIT_LISTS
  int32_t single_cpu_vp;        // 101 SINGLE_CPU_VP
  char alarmprogram[129];       // 102 ALARMPROGRAM
  int32_t ds_max_queries;       // 103 DS_MAX_QUERIES
  int32_t ds_total_memory;      // 104 DS_TOTAL_MEMORY
  int32_t ds_max_scans;         // 105 DS_MAX_SCANS
  int32_t ondbspacedown;        // 106 ONDBSPACEDOWN
  int32_t lbu_preserve;         // 107 LBU_PRESERVE
  int32_t opcachemax;           // 108 OPCACHEMAX
  char bar_act_log[129];        // 109 BAR_ACT_LOG
  char bar_debug_log[129];      // 110 BAR_DEBUG_LOG
  char bar_bsalib_path[129];    // 111 BAR_BSALIB_PATH
  int32_t bar_max_backup;       // 112 BAR_MAX_BACKUP
  int16_t bar_retry;            // 113 BAR_RETRY
  int16_t bar_debug;            // 114 BAR_DEBUG
  int32_t bar_nb_xport_count;   // 115 BAR_NB_XPORT_COUNT
  int32_t bar_xfer_buf_size;    // 116 BAR_XFER_BUF_SIZE
  int32_t vrx_logbuffers;       // 117 VRX_LOGBUFFERS
  int32_t vrx_evalthreads;      // 118 VRX_EVALTHREADS
  int32_t vrx_evalthreads_second;
  int32_t vrx_dslockwait;    // 119 VRX_DSLOCKWAIT
  int32_t vrx_queuemem;      // 120 VRX_QUEUEMEM
  int32_t vrx_nifmem;        // 121 VRX_NIFMEM
  int32_t vrx_nifqueues;     // 122 VRX_NIFQUEUES
  int32_t vrx_nifretry;      // 123 VRX_NIFRETRY
  int32_t vrx_maxfloatsets;  // 124 VRX_MAXFLOATSETS
  int32_t vrx_floatsites;    // 125 VRX_FLOATSITES
  int32_t directives;        // 128 DIRECTIVES
  int32_t opt_goal;          // 129 OPT_GOAL
  char zsm_data_pool[64];    // 130 ZSM_DATA_POOL
  char zsm_log_pool[64];     // 131 ZSM_LOG_POOL
  char log_backup_mode[20];  // 132 LOG_BACKUP_MODE

  uint32_t seen[KQCONFIG_MASK_WORDS];     // read mode: the parameter's line was taken
  uint32_t printed[KQCONFIG_MASK_WORDS];  // rewrite, print: its line was written
  // NETTYPE: the connection table and the protocol table (the printer's).
  asf_names_rec conn[KQCONFIG_NETTYPE_MAX];
  int32_t conn_poll[KQCONFIG_NETTYPE_MAX];
  int32_t conn_conns[KQCONFIG_NETTYPE_MAX];
  int32_t conn_class[KQCONFIG_NETTYPE_MAX];
  int32_t conn_extra[KQCONFIG_NETTYPE_MAX];
  int32_t conn_count;
  asf_names_rec proto[KQCONFIG_NETTYPE_MAX];
  int32_t proto_poll[KQCONFIG_NETTYPE_MAX];
  int32_t proto_conns[KQCONFIG_NETTYPE_MAX];
  int32_t proto_class[KQCONFIG_NETTYPE_MAX];
  int32_t proto_count;
  char aliases[KQCONFIG_ALIAS_MAX][KQCONFIG_ALIAS_SIZE];  // DBSERVERALIASES
  kqconfig_vpclass vpclass[KQCONFIG_VPCLASS_MAX];
  int32_t vpclass_count;
};

struct kqconfig_param {
  const char *name;
  kqconfig_kind kind;
  kqconfig_rule rule;
  uint16_t width;   // T: characters read mode keeps
  uint32_t size;    // field bytes (0 for S)
  uint32_t offset;  // field offset in kqconfig_rec
  int64_t def_num;
  const char *def_text;  // T only
};

extern "C" {
extern const kqconfig_param kqconfig_params[KQCONFIG_PARAM_COUNT];

// The parameter's index in kqconfig_params (exact, case-sensitive), or -1.
int32_t kqconfig_param_index(const char *name);
// The installation directory: TAVERLINDIR through the runtime's env_get,
// trailing blanks, tabs and newlines removed, else "/usr/taverlin". The
// text lives until the next call in the thread.
const char *kqconfig_install_dir(void);
// Every parameter field to its default; the table counts and the language
// map to empty.
void kqconfig_defaults(kqconfig_rec *rec);
// 32-bit strtol and strtoul (base 0) of a text, saturating like 32-bit longs.
int32_t kqconfig_strtol32(const char *text);
uint32_t kqconfig_strtoul32(const char *text);
}

// Mask bits: parameter i (0-based) is bit i; NETTYPE protocol p is bit
// KQCONFIG_PARAM_COUNT + p.
inline bool kqconfig_bit(const uint32_t *mask, int32_t bit) { return (mask[bit >> 5] >> (bit & 31)) & 1u; }
inline void kqconfig_set_bit(uint32_t *mask, int32_t bit) { mask[bit >> 5] |= 1u << (bit & 31); }
