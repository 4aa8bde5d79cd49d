// SQLSTATE and diagnostics of the SQL client runtime.
//
// Each SQL operation leaves an SQLSTATE (five characters and a zero, in the
// process-wide sql_sqlstate) and a diagnostics list: one diag_record per
// condition with the SQLSTATE (warnings) or status code (errors), the server
// and connection it happened on and the message text.
//
// diag_list: one heap block, the header {count, pointer to the first record}
// followed by the records. Room for 8 at first, growing by 8 (a new cleared
// block, the old contents copied); it lives as long as the runtime state.
//
// Warning records are added once per SQLSTATE (diag_add_warning). While the
// statement has no SQLSTATE yet (code 0, text "00000") the first warning
// becomes the statement's SQLSTATE and is written into the first record; a
// later warning is added after it, so every warning of a statement survives.
// An error that follows a pending warning takes the first record's place and
// leaves one record (diag_rebuild).
//
// Warning bits of a done or connect reply (diag_warnings_from_flags), tested
// from bit 0 up; a statement is of DATABASE class when the DATABASE-class bit
// or the connection-statement flag is set:
//   bit    DATABASE class   other
//   0x01   "01I01"          "01006"
//   0x02   "01I03"          "01003"
//   0x04   "01I04"          "01007"
//   0x08   "01I05"          "01I05"
//   0x10   "01I06"          "01I06"
//   0x20   "01I10"          "01I11"
//
// SQLSTATE mapping file quormsg.pam (found by msgcat_find_file), big-endian:
//   offset 0   6 bytes  magic "quor00"
//   offset 6   4 bytes  record count n
//   offset 10  13 bytes per record, sorted by status code, descending:
//              int32 status code, int32 message number, 5 SQLSTATE characters
// The count is not trusted: the table holds the records the file really
// holds, at most n and at most SQLSTATE_MAP_MAX (so that the search's 16-bit
// indices never overflow); a short last record is dropped. The table is read
// once per thread (runtime per-thread block) and never freed.
// A file that cannot be found, opened or read, or lacks the magic, gives the
// SQLSTATE "ZQ000" and leaves the status code as it is: the error being
// reported is never replaced by the file's trouble. (No memory for the table
// is the same.) The load is tried again at the next SQLSTATE.
// A code the file does not list gives "ZQ000".
#pragma once
#include <stdint.h>
#include <stdio.h>

#include "sqlclient/sql_status.h"

enum {
  DIAG_INITIAL_ROOM = 8,
  DIAG_GROW = 8,
  SQLSTATE_MAP_MAX = 32767,
  SQLSTATE_RECORD_BYTES = 13,
  SQLSTATE_HEADER_BYTES = 10,
  SQL_E_MAP_MISSING = -461,
  SQL_E_MAP_MAGIC = -498,
};

struct diag_record {
  char sqlstate[6];
  int32_t code;
  char server_name[256];
  char connection_name[256];
  char message[256];
};

struct diag_list {
  int32_t count;
  diag_record *first;  // the records that follow the header
};

// One record of the loaded mapping table.
struct sqlstate_entry {
  int32_t code;
  char sqlstate[6];
  int32_t msgno;
};

extern "C" {
void diag_reset(rt_state *st);
int32_t diag_reserve(rt_state *st);
void diag_mark_db_statement(rt_state *st);
int32_t diag_add_warning(const char *sqlstate, rt_state *st);
int32_t diag_warnings_from_flags(int32_t bits, rt_state *st);
// kind 1 "01004", 3 "01I09", 4 "01I07", 5 "01I08"; others nothing; -1
// without a runtime state.
int32_t diag_warning_by_kind(int32_t kind);
int32_t diag_rebuild(rt_state *st);
// SQLSTATE text from the status code (the first record's SQLSTATE for code
// 0 with a pending warning); -1 when the mapping file cannot be loaded.
int32_t diag_set_sqlstate(rt_state *st);
// out := SQLSTATE of the condition; result its message number; -1 when the
// file cannot be loaded (out then "ZQ000").
int32_t diag_state_for_code(char *out, int32_t code, const char *record_state);
// Sets the code and the cell to code and the SQLSTATE text to "ZQ000".
void diag_fail(int32_t code, rt_state *st);
// Reads quormsg.pam: 0 with *table and *count, or -461 (not found or not
// opened), -498 (bad magic), -406 (no memory); nothing is set in comm_area.
int32_t sqlstate_map_load(sqlstate_entry **table, int32_t *count);
// Reads the mapping from an open stream (the file's bytes from offset 0).
int32_t sqlstate_map_read(FILE *f, sqlstate_entry **table, int32_t *count);
int32_t sqlstate_map_find(int32_t code, int32_t count, const sqlstate_entry *table);
int32_t sqlstate_warning_msgno(const char *sqlstate);
}

// Test support: forgets this thread's mapping table.
void sqlstate_map_forget_for_tests();
