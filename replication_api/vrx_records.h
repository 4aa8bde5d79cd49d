// Records through which a caller of the replication API describes
// replicates, participants, schedules, conflict rules, servers and name
// lists. The caller owns them; the API reads them and never changes them:
// every conversion, lower-casing or defaulting happens on the API's own
// copies. All names are NUL-terminated texts in the client's code set.
//
// These records never travel as they are: the payload builders
// (vrx_payload.h) write their fields one by one, big-endian.
#pragma once
#include <stdint.h>

// Replication frequency.
enum {
  VRX_SCHED_NONE = 0,
  VRX_SCHED_IMMEDIATE = 1,
  VRX_SCHED_INTERVAL = 2,  // every hour:minute
  VRX_SCHED_DAILY = 3,
  VRX_SCHED_WEEKLY = 4,    // day 1..7, Sunday 7
  VRX_SCHED_MONTHLY = 5,   // day 1..31, or VRX_LAST_DAY
  VRX_LAST_DAY = 76,       // 'L': the last day of the month
};
struct vrx_schedule {
  uint16_t hour;   // hour of the day (daily, weekly, monthly) or hours of the interval
  uint8_t minute;  // minute of the hour, or minutes of the interval
  uint8_t type;    // VRX_SCHED_*
  uint8_t day;     // weekly and monthly only
  uint8_t spare;   // not interpreted; sent unchanged
};

// Conflict-resolution rule.
enum {
  VRX_RULE_TIMESTAMP = 1,
  VRX_RULE_PROCEDURE = 2,
  VRX_RULE_IGNORE = 4,
  VRX_PROC_OPTIMIZE = 1,
  VRX_PROC_ALWAYS = 2,
  VRX_PROC_NAME_MAX = 512,
};
struct vrx_conflict_rule {
  uint8_t type;                            // VRX_RULE_*
  char procedure[VRX_PROC_NAME_MAX + 1];   // stored-procedure rules only
  uint8_t mode;                            // stored-procedure rules only: VRX_PROC_*
};

// Definition flags, sent unchanged.
enum : uint32_t {
  VRX_DEF_FLOATCANON = 0x2,
  VRX_DEF_NOLONGNAME = 0x40,
  VRX_DEF_SCOPE_TRANSACTION = 0x100,
  VRX_DEF_SCOPE_ROW = 0x200,
  VRX_DEF_RIS_ON = 0x400,
  VRX_DEF_ATS_ON = 0x800,
  VRX_DEF_TRIGGERS_ON = 0x1000,
  VRX_DEF_RIS_OFF = 0x2000,
  VRX_DEF_ATS_OFF = 0x4000,
  VRX_DEF_TRIGGERS_OFF = 0x8000,
  VRX_DEF_RULE_GIVEN = 0x10000,
  VRX_DEF_SECONDARY_GIVEN = 0x1000000,
};

// Replicate definition.
struct vrx_repl_def {
  uint32_t flags;                // VRX_DEF_*
  vrx_schedule *schedule;        // null: no schedule given
  vrx_conflict_rule *primary;    // null: none given
  vrx_conflict_rule *secondary;  // null: none
};

// One participating table of a replicate, in a singly linked list.
enum {
  VRX_NAME_ROOM = 73,     // server, database and table fields
  VRX_OWNER_ROOM = 41,
  VRX_SELECT_ROOM = 32772,
  VRX_MODE_DEFAULT = 0,   // taken as VRX_MODE_PRIMARY
  VRX_MODE_RECEIVE = 1,
  VRX_MODE_PRIMARY = 2,
};
struct vrx_participant {
  char server[VRX_NAME_ROOM];
  char database[VRX_NAME_ROOM];
  char table[VRX_NAME_ROOM];
  char owner[VRX_OWNER_ROOM];    // empty when none was given
  char select[VRX_SELECT_ROOM];  // the participant's select statement
  uint32_t mode;                 // VRX_MODE_*
  vrx_participant *next;
};

// One server, replicate or group name in a list (at most 72 bytes of name).
enum { VRX_LIST_NAME_ROOM = 76 };
struct vrx_name_node {
  char name[VRX_LIST_NAME_ROOM];
  vrx_name_node *next;
};

// A queue named in a server definition: one reserved byte, then the name.
struct vrx_queue_name {
  char reserved;  // 0; never sent
  char name[73];  // at most 72 bytes and the NUL
};

// Attribute flags of a server definition (low byte of the flag word).
enum {
  VRX_SERV_IDLE = 0x01,
  VRX_SERV_SENDQ = 0x02,
  VRX_SERV_RECVQ = 0x04,
  VRX_SERV_ATSDIR = 0x08,
  VRX_SERV_RISDIR = 0x10,
  VRX_SERV_INIT = 0x20,  // no item of its own
  VRX_SERV_SYNC = 0x40,
  VRX_DIR_ROOM = 129,
  VRX_SYNC_ROOM = 74,
};
// Server role bits (high byte of the flag word) as the command line sets them.
enum {
  VRX_HIGH_LEAF = 0x0a,
  VRX_HIGH_SPORADIC = 0x06,
  VRX_HIGH_SPARSE = 0x10,
  VRX_HIGH_NOSPARSE = 0x20,
};
struct vrx_serv_def {
  uint8_t flags;       // VRX_SERV_*
  uint8_t high_flags;  // role bits
  uint16_t idle;       // idle time-out in minutes
  vrx_queue_name *send_queue;
  vrx_queue_name *recv_queue;
  char ats_dir[VRX_DIR_ROOM];
  char ris_dir[VRX_DIR_ROOM];
  char sync_server[VRX_SYNC_ROOM];
};

// Group flags, server modes and list actions.
enum {
  VRX_GROUP_SEQUENTIAL = 0x20,
  VRX_GROUP_PARALLEL = 0x40,
  VRX_SERVMODE_READONLY = 1,
  VRX_SERVMODE_PRIMARY = 2,
  VRX_ACTION_ADD = 1,
  VRX_ACTION_DELETE = 2,
};

// Results that the API raises itself (the server returns these and others).
enum {
  VRX_OK = 0,
  VRX_LOST = -1,             // the connection was lost during the exchange
  VRX_NO_CONNECTION = 5,     // no current connection; vrx_connect without a server name
  VRX_BAD_SCHEDULE = 8,
  VRX_BAD_GROUP = 11,
  VRX_BAD_GROUP_ACTION = 14,
  VRX_BAD_DELETED_REPL = 26, // a listed replicate when deleting from a group
  VRX_BAD_REPL = 31,
  VRX_BAD_LISTED_SERVER = 33,
  VRX_NO_SQLHOSTS = 35,
  VRX_BAD_SERVER = 37,
  VRX_NO_PARTICIPANTS = 43,  // also a participant action other than 1 or 2
  VRX_BAD_NAME = 44,         // also: a name list too long for one message
  VRX_BAD_PARTICIPANT = 45,  // also: participants too long for one message
  VRX_NO_MEMORY = 48,
  VRX_DUPLICATE = 53,
  VRX_BAD_SECONDARY = 54,
  VRX_NO_SCOPE = 55,
  VRX_NO_RULE = 58,
  VRX_SYNC_IS_SELF = 64,
  VRX_NO_FROM_TIME = 66,
  VRX_BAD_MODE = 68,
  VRX_RECEIVE_NOT_IGNORE = 69,
  VRX_BAD_HIGH_FLAGS = 101,  // also a locale error without its own code
  VRX_LOC_BAD_SPEC = -23101,
  VRX_LOC_NO_MEMORY = -23102,
  VRX_LOC_BAD_CHAR = -23103,
  VRX_LOC_NO_FILE = -23104,
};
