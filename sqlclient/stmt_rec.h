// The statement record: one statement or cursor of a connection, kept in the
// connection's list (most recently used first) from its look-up until the
// connection closes, a DATABASE statement frees all records, or automatic
// free removes it. The front end holds its address.
//
// Who owns what: the record owns its name, its statement text (a
// null-terminated list of heap pieces), its column table, names texts, fetch
// buffer and the saved arguments of a deferred OPEN (a linked cursor's
// description blocks belong to its prepared record); the host-variable
// arrays belong to the caller (DECLARE keeps only the pointers).
//
// Fetch buffer: fetch_buf holds fetch_buf_size bytes of whole rows; a row
// reply copies row_size bytes at cur_row and advances it. A row that would
// pass the end of the buffer is refused by the reader (-408), never copied.
#pragma once
#include <stdint.h>

struct host_var;
struct host_var_list;
struct stmt_column;

enum {
  STMT_DECLARED = 0x0001,
  STMT_OPEN = 0x0002,
  STMT_DONE = 0x0004,
  STMT_PREPARED = 0x0008,       // PREPARE succeeded, or its messages wait in the send buffer
  STMT_NAME_SENT = 0x0010,
  STMT_SCROLL = 0x0020,
  STMT_OPENED_HERE = 0x0040,
  STMT_POSITION_UNKNOWN = 0x0080,
  STMT_CURSOR_LINKED = 0x0100,  // on a prepared record: a cursor is linked to it
  STMT_FREE_AT_CLOSE = 0x0400,
  STMT_DEFER_PREPARE = 0x0800,  // on a prepared record: its prepare travels with the next OPEN or EXECUTE
  STMT_HOLD = 0x1000,
  STMT_AUTOFREE_ASKED = 0x2000,
  STMT_CLOSED = 0x4000,
  STMT_PREPARE_DONE = 0x8000,   // set with STMT_PREPARED by PREPARE

  // open_options
  STMT_OPT_OPEN_OPTION = 0x01,
  STMT_OPT_DONE_REPLY = 0x02,
};

struct stmt_rec {
  uint32_t flags;         // STMT_*
  int16_t stmt_type;      // kind: statement type from the describe reply, -1 before; 6 insert cursor
  int16_t server_id;      // -1 while the server holds no statement
  int32_t row_size;
  int32_t column_count;
  unsigned char *fetch_buf;
  int32_t fetch_buf_size;
  unsigned char *cur_row;
  int32_t rows_in_buf;
  int32_t first_row;
  int32_t last_row;
  stmt_rec *next;         // in the connection's list
  // A cursor declared on a prepared statement and that prepared record
  // point at each other (the prepared one carries STMT_CURSOR_LINKED); null
  // otherwise. While linked, the description lives in the prepared record
  // and the cursor holds copies of its pointers (sqlclient/stmt_prepare.h).
  stmt_rec *linked;
  int32_t kind_tag;       // list kind: 0 for cursors
  int16_t input_count;
  int16_t output_count;
  host_var *inputs;
  host_var *outputs;
  char **text;            // statement text pieces, null-terminated list
  stmt_column *columns;
  char *names;            // column names, each ended by a zero byte
  int32_t names_len;
  char *mapped_names;     // names through the DBAPICODE to-client map
  char *name;
  int16_t combined_state; // 0 not opened, 1 open deferred, 2 opened by the first FETCH, 3 opened
  char *saved_desc_name;
  host_var_list *saved_inputs;
  uint8_t open_options;   // STMT_OPT_*
  uint32_t describes;     // describe replies read into the record (its buffer is new after each)
};
