// Name conversion, record copies and the checks that the replication API
// makes before it builds a payload.
//
// Every operation opens one locale context: CLIENT_LOCALE and DB_LOCALE
// (through env_get; when only one is set it serves for both; neither set is
// locale error 7), the database locale and the client locale loaded from
// them, and the converter from the client's code set to the database's (null
// when both use the same code set). The context is closed on every path.
//
// Conversion limits (bytes of converted text, without the NUL): names 72
// (object, listed, participants' server, database and table, queues, sync
// server), owners 40, select statements 32768, procedure names 512. A text
// longer than its limit before conversion is 44; one that grows past the
// limit in conversion is locale error 14 (-23103). The destination has room
// for limit + 1 bytes.
//
// Identifier rule (server, replicate, group, database, table and queue
// names): 1 to 18 bytes in the database locale, the first character
// alphabetic (class bit 0x4), every character alphabetic, a digit (0x8) or
// '_'. Lists compare their names over the first 18 bytes (18 characters in
// a multibyte database locale).
//
// Locale errors map to results: 1 and 14 -23103; 3 -23102; 7, 9, 11, 21
// -23101; 8 -23104; any other 101.
#pragma once
#include <stdint.h>

#include "replication_api/vrx_records.h"

struct qz_locale;
struct qz_cv;

enum {
  VRX_LIMIT_NAME = 72,
  VRX_LIMIT_OWNER = 40,
  VRX_LIMIT_SELECT = 32768,
  VRX_LIMIT_PROC = 512,
  VRX_IDENT_MAX = 18,
  VRX_SELECT_CHECK_MAX = 8192,
};

struct vrx_locale_ctx {
  qz_locale *client;
  qz_locale *db;
  qz_cv *cv;      // client to database; null: same code set
  int32_t error;  // last locale-library error seen
};

extern "C" {
// 0, or the mapped locale error (the context is then closed).
int32_t vrx_open_locale(vrx_locale_ctx *ctx);
void vrx_close_locale(vrx_locale_ctx *ctx);
// Converts src into dst (room for limit + 1 bytes): 0, 44, or a mapped
// locale error.
int32_t vrx_convert_name(vrx_locale_ctx *ctx, char *dst, const char *src, int32_t limit);

// The definition into *copy, pointing at the own records (procedure names
// of stored-procedure rules converted): 0 or the conversion's result.
int32_t vrx_copy_repl_def(vrx_locale_ctx *ctx, vrx_repl_def *copy, const vrx_repl_def *def,
                          vrx_schedule *own_schedule, vrx_conflict_rule *own_primary,
                          vrx_conflict_rule *own_secondary);
// Converted copies of a list, in order: 0, 48, or the conversion's result;
// *out is null after a failure and for a null list.
int32_t vrx_copy_participants(vrx_locale_ctx *ctx, vrx_participant **out,
                              const vrx_participant *list);
int32_t vrx_copy_name_list(vrx_locale_ctx *ctx, vrx_name_node **out, const vrx_name_node *list);
// The server definition with its sync server and queue names converted
// (the directories are copied as they stand).
int32_t vrx_copy_serv_def(vrx_locale_ctx *ctx, vrx_serv_def *copy, const vrx_serv_def *def,
                          vrx_queue_name *own_send, vrx_queue_name *own_recv);
void vrx_free_participants(vrx_participant *list);
void vrx_free_name_list(vrx_name_node *list);

// 0 or 44.
int32_t vrx_check_identifier(vrx_locale_ctx *ctx, const char *name, int32_t max);
// 0, 53 (index of the earlier of two equal names), or the identifier
// check's result; *index is the 1-based position of the failing node.
int32_t vrx_check_name_list(vrx_locale_ctx *ctx, const vrx_name_node *list, int32_t *index);
// Over converted copies: 45 (a bad database, server or table name, or a
// checked select that is invalid or over 8192 bytes), 53 (two participants
// on one server), 68 (mode other than 0, 1, 2), 69 (receive-only while the
// primary rule is not ignore). Mode 0 becomes 2; database and table names
// are lower-cased in place.
int32_t vrx_check_participants(vrx_locale_ctx *ctx, vrx_participant *list, int32_t *index,
                               int32_t check_select, const vrx_conflict_rule *primary);
// 0 or 8; a null schedule passes.
int32_t vrx_check_schedule(const vrx_schedule *schedule);
// Define: 0, 58, 55, 54, or the schedule check's 8.
int32_t vrx_check_repl_def(const vrx_repl_def *def);
// Modify: 0, 55, 54.
int32_t vrx_check_repl_change(const vrx_repl_def *def);
int32_t vrx_locale_error(int32_t error);
}
