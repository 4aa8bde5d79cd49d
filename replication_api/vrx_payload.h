// The replication command message and the builders of its payloads.
//
// Request, one SQLI message, big-endian:
//   uint16 96 | uint16 command code | uint16 payload length | payload
// with no pad byte after an odd length. Reply: int16 result (0 success),
// uint16 index (1-based position, in the caller's list, of the element the
// server rejected; 0 for none). Both reply words are read after every
// command.
//
// Payload notation:
//   STR(n)  uint16 L, then L bytes, L = min(text length + 1, n): the text
//           with its NUL when it fits in n bytes, else its first n bytes.
//           Limits: 19 names, 11 owner, 129 directories and procedures,
//           8193 select statements.
//   H       uint16 4, STR(19) object name (opens every non-empty payload
//           but prune errors).
//   SCHED   uint16 type, minute, hour, day, spare; absent: five zeros.
//   RULE    uint16 type; type 2 adds STR(129) procedure, uint16 mode;
//           absent: uint16 0.
//   PART    int32 mode, STR(19) database, STR(19) server, STR(11) owner,
//           STR(19) table, STR(8193) select; at most 83 + select length.
//
// Each builder reserves the largest size its fields can take for the given
// arguments, zero-fills it, writes the fields from the front and reports
// the whole reserved size as the payload length (the server reads the
// fields by their own lengths). Reserved sizes:
//   1  define replicate   47 + PART sizes (call flag 2 only) + 133 per
//                         stored-procedure rule
//   2,5,6,9,14,18,19,39,40 name only  23
//   3,4,10,11,16,17 name list  25 + 21 x count
//   7  participate repl   27 + PART sizes
//   8,32 server definition 352
//   13 define group       39 + 21 x count
//   15 participate group  name length + 9 + (name length + 3) per name
//   20 modify group       37
//   23 prune errors       from + to + 10 (to 0 without an upper bound)
//   24,35 error reference name length + 9
//   25 move error table   25
//   30,31 start/stop replication 0
//   36 modify replicate   41 + 133 (primary procedure) + 135 (secondary)
//   37 modify repl mode   27 + PART sizes
//   38 modify server mode 27
// The builders do not validate (the operations check before); they return
// 0, or 48 when the buffer cannot be allocated. The caller frees the buffer
// with free(). A payload longer than VRX_PAYLOAD_MAX cannot be carried by
// the 16-bit length: the operations refuse it before building (see
// vrx_participants_fit and vrx_names_fit).
#pragma once
#include <stdint.h>

#include "replication_api/vrx_records.h"
#include "runtime/datetime_value.h"

enum vrx_command_code {
  VRX_CMD_DEFINE_REPL = 1,
  VRX_CMD_DELETE_REPL = 2,
  VRX_CMD_START_REPL = 3,
  VRX_CMD_STOP_REPL = 4,
  VRX_CMD_SUSPEND_REPL = 5,
  VRX_CMD_RESUME_REPL = 6,
  VRX_CMD_PARTICIPATE_REPL = 7,
  VRX_CMD_DEFINE_SERV = 8,
  VRX_CMD_DELETE_SERV = 9,
  VRX_CMD_SUSPEND_SERV = 10,
  VRX_CMD_RESUME_SERV = 11,
  VRX_CMD_DEFINE_GROUP = 13,
  VRX_CMD_DELETE_GROUP = 14,
  VRX_CMD_PARTICIPATE_GROUP = 15,
  VRX_CMD_START_GROUP = 16,
  VRX_CMD_STOP_GROUP = 17,
  VRX_CMD_SUSPEND_GROUP = 18,
  VRX_CMD_RESUME_GROUP = 19,
  VRX_CMD_MODIFY_GROUP = 20,
  VRX_CMD_PRUNE_ERRORS = 23,
  VRX_CMD_ERROR_REVIEWED = 24,
  VRX_CMD_MOVE_ERRORTAB = 25,
  VRX_CMD_START_VRX = 30,
  VRX_CMD_STOP_VRX = 31,
  VRX_CMD_MODIFY_SERV = 32,
  VRX_CMD_PRUNE_SINGLE_ERROR = 35,
  VRX_CMD_MODIFY_REPL = 36,
  VRX_CMD_MODIFY_REPLMODE = 37,
  VRX_CMD_MODIFY_SERVMODE = 38,
  VRX_CMD_CONNECT_SERV = 39,
  VRX_CMD_DISCONNECT_SERV = 40,
};

enum {
  VRX_MSG_TYPE = 96,
  VRX_PAYLOAD_MAX = 65535,
  VRX_STR_NAME = 19,
  VRX_STR_OWNER = 11,
  VRX_STR_DIR = 129,
  VRX_STR_SELECT = 8193,
  VRX_CALL_PARTICIPANTS = 2,  // call flag of define replicate: a list is given
};

extern "C" {
// Writes the request through the current connection's message buffer,
// flushes it and reads the reply: the signed result; the index is stored in
// *index when index is given. The caller has made sure a connection is
// current.
int32_t vrx_send_command(int32_t command, const unsigned char *payload, int32_t len,
                         int32_t *index);

// value as 4 big-endian bytes at p.
void vrx_put_int32(unsigned char *p, int32_t value);
// Node count into *count (when given) and the sum of 83 + select length.
int64_t vrx_participants_size(const vrx_participant *list, int32_t *count);
// PART of every node in list order at buf + *pos; *pos advances.
void vrx_put_participants(unsigned char *buf, int32_t *pos, const vrx_participant *list);

// 1 when a payload of base bytes plus the PART sizes of list fits in one
// message; else 0 with *index the 1-based position of the first node that
// does not fit.
int32_t vrx_participants_fit(int32_t base, const vrx_participant *list, int32_t *index);
// As vrx_participants_fit for a name list of 21 bytes per name.
int32_t vrx_names_fit(int32_t base, const vrx_name_node *list, int32_t *index);
// As vrx_names_fit for the participate-group payload of the group name and
// list, which is sized by the names' own lengths.
int32_t vrx_group_names_fit(const char *name, const vrx_name_node *list, int32_t *index);

int32_t vrx_build_define_repl(unsigned char **out, int32_t *len, const char *name,
                              int32_t call_flags, const vrx_participant *list,
                              vrx_repl_def *def);
int32_t vrx_build_modify_repl(unsigned char **out, int32_t *len, const char *name,
                              vrx_repl_def *def);
int32_t vrx_build_name_list(unsigned char **out, int32_t *len, const char *name,
                            const vrx_name_node *list);
int32_t vrx_build_name_only(unsigned char **out, int32_t *len, const char *name);
int32_t vrx_build_participate_repl(unsigned char **out, int32_t *len, const char *name,
                                   int32_t action, const vrx_participant *list);
int32_t vrx_build_modify_replmode(unsigned char **out, int32_t *len, const char *name,
                                  const vrx_participant *list);
int32_t vrx_build_serv_def(unsigned char **out, int32_t *len, const char *name,
                           const vrx_serv_def *def);
int32_t vrx_build_modify_servmode(unsigned char **out, int32_t *len, const char *name,
                                  int32_t mode);
int32_t vrx_build_participate_group(unsigned char **out, int32_t *len, const char *name,
                                    int32_t action, const vrx_name_node *list);
int32_t vrx_build_define_group(unsigned char **out, int32_t *len, const char *name,
                               int32_t flags, const vrx_name_node *list,
                               const vrx_schedule *schedule);
int32_t vrx_build_modify_group(unsigned char **out, int32_t *len, const char *name,
                               int32_t flags, const vrx_schedule *schedule);
// from is not null and not NULL; its digit count is 0..16 (checked before).
int32_t vrx_build_prune_errors(unsigned char **out, int32_t *len, const datetime_value *from,
                               const datetime_value *to, int32_t flag);
int32_t vrx_build_error_ref(unsigned char **out, int32_t *len, const char *name,
                            int32_t sequence);
int32_t vrx_build_move_errortab(unsigned char **out, int32_t *len, const char *name,
                                int32_t flag);

// Lower-cases a procedure name in place in the client locale: through the
// locale's 256-byte lower-case map, or character by character with
// __qz_im_tomlower in a multibyte locale (a character whose lower case has
// another length, or an invalid byte, stays as it is). Null loc: unchanged.
void vrx_lower_procedure(struct qz_locale *loc, char *name);
}
