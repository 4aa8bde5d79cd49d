// Runtime state and status record of the SQL client runtime.
//
// Every SQL operation starts with rt_state_get and rt_status_reset and leaves
// its result in the one process-wide comm_area: the code (0 success, 100 no
// more rows, a negative error number), the error's parameter text, six
// counters and eight warning bytes. The status code cell always holds a copy
// of the code (rt_status_code_addr hands out its address); the SQLSTATE text
// and the diagnostics list are kept by sqlclient/sql_diag.h.
//
// Who owns what: rt_state, comm_area, the status code cell and the SQLSTATE
// buffer are process-wide, made by the first rt_state_get and never freed.
// The status code cell is a process-wide word (not a word of the creating
// thread's block, which would be gone once that thread ends while the state
// lives on). No locks: a program that uses the runtime from several threads
// serialises its SQL operations.
//
// rt_state_get:
//   - first call: the state is made zero-filled (first-warning pass 1), the
//     status reset, the start-up words of the client record and of the thread
//     state checked (-1281, -1280; never set in this system), QVT_AUTOFREE
//     ("1" option 0x02, "0" option 0x04, anything else neither) and
//     QVT_DEFERRED_PREPARE ("1" option 0x08) read once; the protocol trace is
//     told how to read a message buffer's association handle;
//   - every call, unless the set-up guard is on: the client locale start-up
//     (loc_ensure_init); a failure is set as the error (with the guard on, so
//     that the error path does not start it again) and the call returns null;
//   - null also when memory for the state runs out (-406 in comm_area).
// rt_status_reset: code 0 (and the cell), counter 1 0, empty message, the
//   eight warning bytes ' ', diagnostics reset (SQLSTATE "00000"); then,
//   while a request is outstanding (its reply not yet read), -439. Returns
//   the code.
// diag_set_error(code):
//   - with OPTMSG on for the current connection, no request outstanding and
//     unsent bytes buffered: that pending request is completed first (the
//     reply loop with a zeroed statement, OPTMSG off for the call); when it
//     leaves a non-zero code, that code stands and the new one is dropped;
//   - code into comm_area and the cell, diagnostics rebuilt, SQLSTATE set
//     for the code, then diag_add_secondary(counter 1). Returns the latter.
// diag_set_net_error(status, secondary, message): the message (at most 71
//   characters) into comm_area, the status as the code, diagnostics and
//   SQLSTATE as above, counter 1 := the secondary code as a signed 16-bit
//   value, diag_add_secondary(full secondary code).
// rt_set_warnings(bits): DBANSIWARN is read on the first call for the state;
//   when it is unset, bit 0x10 is dropped. Remaining bits add their warning
//   SQLSTATEs (sql_diag.h) and set warning byte 0 and byte i + 1 for each
//   set bit i of 0..6 to 'W'.
// sqli_unexpected_reply: -408 unless the code is already negative, then the
//   current connection is dropped: DISCONNECT CURRENT with abort, no reset.
#pragma once
#include <stdint.h>

#include "runtime/cv_convert.h"
#include "runtime/rt_state.h"

struct conn_rec;
struct diag_list;

enum {
  SQL_E_NOMEM = -406,
  SQL_E_ERROR_ZERO = -407,
  SQL_E_UNEXPECTED = -408,
  SQL_E_OUTSTANDING = -439,
  SQL_E_ROW_LENGTH = -403,
  SQL_E_CLIENT_START = -1281,
  SQL_E_THREAD_START = -1280,
  SQL_NOTFOUND = 100,
};

struct comm_area {
  int32_t code;
  char message[72];   // at most 71 characters and a zero
  char product[8];    // not filled
  int32_t counters[6];
  char warnings[8];   // 'W' or ' '
};

// Options byte of rt_state.
enum {
  RT_OPT_DB_STATEMENT = 0x01,
  RT_OPT_AUTOFREE_ON = 0x02,
  RT_OPT_AUTOFREE_OFF = 0x04,
  RT_OPT_DEFERRED_PREPARE = 0x08,
};

// The database record of a redirect (the database record of a connect).
struct rt_redirect_rec {
  int32_t kind;
  int32_t flags;
  char *server;
  char *database;
  char *text3;
  char *text4;
  unsigned char zero[8];
};

struct rt_state {
  void *blob_bufs[2];          // TEXT/BYTE work buffers
  int32_t first_warning_pass;  // 1 until DBANSIWARN was read
  int32_t ansi_warn_absent;    // 1 when DBANSIWARN was unset at that read
  int32_t pending_blobs;       // set by the values message
  int16_t outstanding;         // 1 from end of request until a reply code was read
  conn_rec *current;           // current connection or null
  rt_redirect_rec redirect;
  int16_t redirect_pending;
  void *named_descriptors;     // name_hash_table of named_descriptor entries; never filled in this system
  int32_t setup_running;       // guard of the locale set-up's error path
  diag_list *diags;
  int32_t diag_capacity;
  char server_name[256];
  char connection_name[256];
  uint8_t options;             // RT_OPT_*
  int16_t conn_statement;      // 1 while a CONNECT runs
  int32_t diag_position;
  char *scratch;
  int32_t scratch_size;
  comm_area *status;
  int32_t *status_cell;
  char *sqlstate;              // char[6]
  cv_growbuf convert_buf;      // a PREPARE text or a value sent, in the database code set
  // server_name and connection_name change only through conn_set_names,
  // which counts each change here; the first diagnostics record remembers
  // (count + 1, 0 unknown) which names it holds, so that the records of
  // statement after statement on one connection copy them once.
  uint32_t names_serial;
  uint32_t diag_first_names;
};

extern "C" {
// The process-wide status record, status code cell and SQLSTATE text.
extern comm_area sql_comm_area;
extern char sql_sqlstate[6];

rt_state *rt_state_get(void);
int32_t rt_status_reset(rt_state *st);
int32_t diag_set_error(int32_t code);
void diag_set_net_error(int32_t status, int32_t secondary, const char *message);
int32_t diag_add_secondary(int32_t code, rt_state *st);
int32_t diag_set_locale_error(int32_t code);
void rt_set_warnings(int32_t bits, rt_state *st);
// querylink ordinal 281.
int32_t *rt_status_code_addr(void);
void sqli_unexpected_reply(rt_state *st);
// Copies at most 71 characters of text into comm_area's message.
void rt_set_message(const char *text);
// The scratch buffer of at least needed bytes (grown in steps of 512; the
// old contents kept), or null without memory (the old buffer stays).
char *rt_scratch_reserve(int32_t needed, rt_state *st);
}

// Test support: forgets the state, the status record and the diagnostics
// (the process-wide records are zeroed; the state is made again on use).
void rt_state_reset_for_tests();
