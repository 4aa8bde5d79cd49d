// The replication administration operations: 31 replication requests and
// vrx_connect. Each returns an int result and prints nothing.
//
// Road of every operation but vrx_connect:
//   1. No current connection (vrx_sql.h): 5, nothing else happens.
//   2. Unless said otherwise, open the locale context (its error is the
//      result) and convert the object name (limit 72: 44 or a locale error).
//   3. Copy and convert the caller's records and lists (48 when memory runs
//      out); the caller's own records are never changed.
//   4. The checks of the operation, in the order listed below; a failing
//      check returns its result and sends nothing.
//   5. A payload that would not fit the message's 16-bit length is refused:
//      45 for participants, 44 for a name list, with the failing element set
//      to the node that no longer fits.
//   6. Build the payload (48 when it cannot be allocated), send one command,
//      read the result and the reply index.
//   7. Close the locale context and free every copy, on every path.
// Results: 0 success; the positive codes of vrx_records.h and whatever else
// the server returns; -1 when the connection was lost during the exchange;
// the locale errors -23101..-23104; from vrx_connect the SQL status.
//
// Failing element: where an operation takes `failed`, a failing local list
// check, or one of the listed server results, stores there the caller's own
// node at the reported 1-based position (positions 0 and 1 give the first
// node, a position past the end null). In every other case *failed is left
// alone, so callers set it to null first; a null `failed` is never written.
//
// Per operation (name check: identifier of at most 18 bytes in the database
// locale; list check: identifiers and no name twice in the first 18 bytes):
//   vrx_define_repl      name check as is; with flag 2: no list 43, the
//                        participants with select check and primary rule;
//                        rules 58/55/54, schedule 8. Server results 6, 7,
//                        18, 19, 22, 29, 37, 38, 39 name a participant.
//   vrx_modify_repl      name 31; rules 55/54; a schedule whose type is not
//                        0 must be valid (8).
//   vrx_start_repl/stop  name 31; list 44 becomes 33 (stop: 37). Server 33, 30.
//   vrx_delete/suspend/resume_repl  name 31.
//   vrx_participate_repl name 31; no list, or the action's low byte neither
//                        1 nor 2: 43; participants (select checked for
//                        adding only, no rule). The low byte is sent. Server 37.
//   vrx_modify_replmode  no list 43; participants without select check; the
//                        replicate name is not checked. Server 37.
//   vrx_define_serv      name as is; send queue (flag 0x02) and receive
//                        queue (0x04) names as is; no sqlhosts entry 35; a
//                        high flag in 0x3e 101; sync server (0x40) name as
//                        is, its entry 35, equal to the server name 64. A
//                        queue flag without its record is 44.
//   vrx_modify_serv      name as is; receive queue (0x04) as is; entry 35.
//   vrx_modify_servmode  mode not 1 or 2: 68; name as is; entry 35.
//   vrx_delete_serv      name 37.
//   vrx_suspend/resume_serv  name 37; list 44 becomes 33. Server 37 (suspend),
//                        33 (resume).
//   vrx_participate_group name as is; action's low byte neither 1 nor 2: 14;
//                        list 44 becomes 31 (add) or 26 (delete). Server 8,
//                        10, 25, 26, 31, 36.
//   vrx_define_group     name as is; list 44 becomes 31; a schedule whose
//                        type is not 0 must be valid (8); flags without 0x20
//                        and 0x40 get 0x20. Server 25, 31, 36, and 8 with a
//                        reply index.
//   vrx_delete/start/stop/suspend/resume/modify_group  name 11; start and
//                        stop: list 44 becomes 33, server 33, 10; modify: the
//                        schedule check (type 0 fails, null passes).
//   vrx_prune_errors     no locale context; a null or NULL from-time, or a
//                        time whose digit count is outside 0..16: 66.
//   vrx_error_reviewed, vrx_prune_single_error, vrx_move_errortab
//                        the name as the caller gave it is checked (as is);
//                        the converted name is sent.
//   vrx_start_vrx, vrx_stop_vrx  empty payload.
//   vrx_connect_serv, vrx_disconnect_serv  no locale context, no conversion,
//                        no name check; no sqlhosts entry 35 (a null name
//                        44); the name is sent as the caller gave it.
//   vrx_connect          "@" and the name, else TAVERLINSERVER from the
//                        process environment (unset or empty: 5, the current
//                        connection stays); a name over 254 bytes: -25554,
//                        nothing changes; DISCONNECT CURRENT (status
//                        ignored), CONNECT TO the text; the SQL status.
#pragma once
#include <stdint.h>

#include "replication_api/vrx_records.h"
#include "runtime/datetime_value.h"

extern "C" {
int32_t vrx_define_repl(const char *name, const vrx_repl_def *def, int32_t flags,
                        const vrx_participant *list, const vrx_participant **failed);
int32_t vrx_modify_repl(const char *name, const vrx_repl_def *def);
int32_t vrx_start_repl(const char *name, const vrx_name_node *servers, int32_t ignored,
                       const vrx_name_node **failed);
int32_t vrx_stop_repl(const char *name, const vrx_name_node *servers, int32_t ignored,
                      const vrx_name_node **failed);
int32_t vrx_delete_repl(const char *name);
int32_t vrx_suspend_repl(const char *name);
int32_t vrx_resume_repl(const char *name);
int32_t vrx_participate_repl(const char *name, int32_t action, const vrx_participant *list,
                             const vrx_participant **failed);
int32_t vrx_modify_replmode(const char *name, const vrx_participant *list,
                            const vrx_participant **failed);
int32_t vrx_define_serv(const char *name, const vrx_serv_def *def);
int32_t vrx_modify_serv(const char *name, const vrx_serv_def *def);
int32_t vrx_modify_servmode(const char *name, int32_t mode);
int32_t vrx_delete_serv(const char *name);
int32_t vrx_suspend_serv(const char *name, const vrx_name_node *servers, int32_t ignored,
                         const vrx_name_node **failed);
int32_t vrx_resume_serv(const char *name, const vrx_name_node *servers, int32_t ignored,
                        const vrx_name_node **failed);
int32_t vrx_participate_group(const char *name, int32_t action, const vrx_name_node *replicates,
                              const vrx_name_node **failed);
int32_t vrx_define_group(const char *name, int32_t flags, const vrx_name_node *replicates,
                         const vrx_schedule *schedule, const vrx_name_node **failed);
int32_t vrx_delete_group(const char *name);
int32_t vrx_start_group(const char *name, const vrx_name_node *servers, int32_t ignored,
                        const vrx_name_node **failed);
int32_t vrx_stop_group(const char *name, const vrx_name_node *servers, int32_t ignored,
                       const vrx_name_node **failed);
int32_t vrx_suspend_group(const char *name);
int32_t vrx_resume_group(const char *name);
int32_t vrx_modify_group(const char *name, int32_t flags, const vrx_schedule *schedule);
int32_t vrx_prune_errors(const datetime_value *from, const datetime_value *to, int32_t flag);
int32_t vrx_error_reviewed(const char *server, int32_t sequence);
int32_t vrx_prune_single_error(const char *server, int32_t sequence);
int32_t vrx_move_errortab(const char *name, int32_t flag);
int32_t vrx_start_vrx(void);
int32_t vrx_stop_vrx(void);
int32_t vrx_connect_serv(const char *name);
int32_t vrx_disconnect_serv(const char *name);
int32_t vrx_connect(const char *server);

// The caller's node at a 1-based position: 0 and 1 give the first node, a
// position past the end null.
const vrx_participant *vrx_nth_participant(const vrx_participant *list, int32_t pos);
const vrx_name_node *vrx_nth_name(const vrx_name_node *list, int32_t pos);
}
