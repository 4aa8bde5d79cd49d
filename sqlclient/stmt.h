// Statements and cursors, row descriptions, the fetch buffer and FETCH.
//
// A reply that ends the connection (the server's exit, an unexpected
//   reply, a lost network) frees the connection's records, the one in use
//   among them: OPEN, FETCH, CLOSE, EXECUTE and DECLARE then return the
//   stored error, -25582 after an exit, and never touch the record again;
//   the caller must not either (it looks the name up anew).
// stmt_lookup_id(name, kind): the name without trailing blanks; kind 0
//   checks it as an identifier (ident_check), a kind with bits 0x64 drops
//   them and takes the name as it is; folded to lower case unless
//   DELIMIDENT is set (the connection's value, else the environment's). A
//   record of that name and kind tag (any tag for kind 2) moves to the front
//   of the connection's list; otherwise a new one (id -1) is put there. Null
//   without a connection, for a bad identifier, or without memory (-406).
// stmt_declare: -404 for a null record; a record still holding a prepared
//   statement (an id with the declared and prepared flags) is freed first
//   (stmt_free) and the DECLARE goes on with a fresh record of the name,
//   which the caller looks up again; a record holding a server statement
//   whose text (piece by piece) or scroll/hold flags differ is closed first;
//   the text is copied (the last piece without trailing blanks), the lists
//   kept, the declared flag set. With DBANSIWARN set a reserved cursor name
//   sets warning bytes 0 and 5 and "01I08".
// stmt_open(rec, list, descriptor, vars, mode, option): a cursor linked to a
//   deferred prepared record first takes its statement id or prepares it in
//   this request (stmt_open_linked, sqlclient/stmt_prepare.h), and sends
//   neither its own text nor (until it holds the id) request 4; -404 without text;
//   inputs from the named descriptor (-469 when missing), the list, the
//   vars (with the record's input count) or the record's own inputs. A
//   record without server statement first sends 1 (with its '?' count,
//   -460 for a text over 65535 bytes), 22 (or 111 with capability 0x40 and
//   deferred prepare) and 49, and reads the describe reply unless deferred
//   prepare is on with OPTOFC off. Under OPTOFC (capability 0x01, not an
//   insert cursor) an OPEN of mode 0 only remembers its arguments (state 1;
//   a second one with the second server flag set: -586) and the first FETCH
//   opens it (mode 2), leaving the request open for the fetch. Otherwise:
//   4 id, 3 name (once), 24 scroll, 43 hold, 5 values, the TEXT/BYTE input
//   values (41 and their segments, sqlclient/blob_wire.h), 108 with
//   capability 0x02 for an automatically freed cursor, 87 or 6; end and
//   read. A TEXT/BYTE input that fails ends the OPEN with its code (its 40
//   sent, the request ended). An insert cursor (kind 6) sends no 5, no
//   TEXT/BYTE values and no 108; mode 1 gives -416 (nothing sent); an open
//   one holding rows sends them first in a request of their own
//   (stmt_insert_flush, sqlclient/stmt_array.h; a failure ends the OPEN).
// stmt_close: -404 without text or prepared flag; with the second server
//   flag a cursor not open (or declared and not opened here) gives -259. A
//   combined-open cursor whose statement-done reply (10) came sends
//   nothing. Otherwise (an insert cursor's held rows first, in a request
//   of their own, after which the close carries no 4 id) 4 id, 10, and 11
//   unless prepared (the description is
//   then reset, so the next OPEN sends the text again); a cursor freed at
//   close is freed after the reply. The closed flag is set.
// stmt_execute: a singleton statement: 1 and 22 (or 4 id; or nothing for a
//   record whose deferred prepare messages wait in the send buffer), 5, 16, 11; 100
//   when the done reply came without a row (kind 3: only with the second
//   server flag and no row processed); the first row into the outputs; the
//   description reset afterwards. -410 without id and text.
// stmt_fetch (NEXT): -404 null record; combined open as above (state 0:
//   -400); not open -400; a kind other than 2 or 56 -488; a named output
//   descriptor that is missing -469; on a sequential cursor other fetch
//   types -482. Rows left in
//   the buffer are handed out without a message; when none is left and the
//   done flag is clear, 4 id and 9 with the fetch size bring the next batch.
//   100 when no row is left.
//   A scroll cursor takes every fetch type (stmt_fetch_scroll). While
//   fetch_array_size is above 0, NEXT on a sequential cursor hands out a
//   whole batch into host-variable arrays (sqlclient/stmt_array.h).
// stmt_read_describe (reply 8): statement types 2, 3, 4, 6, 7, 33, 56 carry
//   a row description, which is checked when read: a negative row size or
//   column count, a column whose offset plus its storage size passes the
//   row, or a name offset outside the names text is an unexpected reply
//   (-408, connection dropped; -1). The fetch size: 1024 for a row size up
//   to 512, else 2048, or the row size above 1024; raised to FET_BUF_SIZE
//   (decimal, clamped to 32767) when that is not smaller; at least 4096.
//   With a TEXT/BYTE column: the row size, raised to FET_BUF_SIZE only for
//   a record whose prepare is deferred.
// stmt_copy_row: the current row into the host variables by column type
//   (see the row copy in stmt_fetch.cc); indicators, truncation warnings
//   (bytes 0 and 1, "01004"), -402, -467, -485, -608. A BYTE or TEXT
//   column's value is fetched from the server then (request 38) into the
//   locator or the file of a file host variable (sqlclient/blob_wire.h);
//   a reply that drops the connection there frees the record, and the
//   callers (FETCH, EXECUTE) touch it no more.
#pragma once
#include <stdint.h>

#include "sqlclient/sql_status.h"
#include "sqlclient/stmt_rec.h"

struct qz_cv;

// One host variable: host type (C host code; bits 0x0700 are flags, masked
// with 0xF8FF), declared length, data, 16-bit indicator or null, a name and
// a spare word, and a separately typed indicator variable.
struct host_var {
  int16_t type;
  int16_t length;
  void *data;
  int16_t *indicator;
  char *name;
  int32_t spare;
  int16_t ind_type;
  int16_t ind_length;
  void *ind_data;
};

// A list of host variables or a descriptor: entries in use and the
// entries; a named descriptor also has its name and the number of entries
// it has room for. The word is not used.
struct host_var_list {
  int32_t count;
  host_var *vars;
  char name[20] = {};
  int16_t capacity = 0;
  int32_t word = 0;
};

// One column of a row description.
struct stmt_column {
  uint16_t name_offset;
  int16_t row_offset;
  int16_t type;      // 0x0100 cleared
  int16_t length;    // DECIMAL, MONEY: precision * 256 + scale
  int16_t nullable;
  // A FLOAT or SMALLFLOAT the server stores as DECIMAL (type flag 0x0400).
  uint8_t stored_as_decimal = 0;
  // The row copy's way for this column, worked out for the host type and
  // length last copied into and the row's conversion: copy_key is bit 32,
  // bit 33 for characters copied as they come, and those two 16-bit words
  // (0: not worked out yet).
  uint8_t copy_kind = 0;
  uint8_t char_trim = 0;    // CHAR into a string: trailing blanks dropped
  uint8_t char_finish = 0;  // more than a zero after the bytes, or cut (char_finish)
  uint64_t copy_key = 0;
  // CHAR into characters without a code-set conversion: the bytes copied,
  // the blanks after them, where the zero goes (-1: none) and the
  // indicator of a non-NULL value (its length when cut, else 0).
  int16_t char_n = 0;
  int16_t char_pad = 0;
  int16_t char_end = 0;
  int16_t char_ind = 0;
};

// The fetch order: the position (ABSOLUTE row number, RELATIVE
// offset), the fetch type (STMT_FETCH_*) and whether a NULL fetched into a
// host variable without indicator is -467.
struct fetch_spec {
  int32_t position;
  int32_t type;
  int32_t null_needs_indicator;
};

enum {
  STMT_KIND_INSERT = 6,
  STMT_FETCH_NEXT = 1,
  STMT_FETCH_PREVIOUS = 2,
  STMT_FETCH_FIRST = 3,
  STMT_FETCH_LAST = 4,
  STMT_FETCH_CURRENT = 5,
  STMT_FETCH_ABSOLUTE = 6,
  STMT_FETCH_RELATIVE = 7,
  STMT_FETCH_MIN = 4096,
  STMT_FETCH_MAX = 32767,
  // Record flag while the array fetch copies its rows: the row copy leaves
  // the TEXT and BYTE columns out (their values come apart).
  STMT_ARRAY_COPY = 0x00010000,

  SQL_E_CURSOR_NOT_OPEN = -400,
  SQL_E_NO_DATA_PTR = -402,
  SQL_E_NO_CURRENT_ROW = -423,
  SQL_E_BAD_STATEMENT = -404,
  SQL_E_NO_STATEMENT = -410,
  SQL_E_INSERT_MODE = -416,
  SQL_E_TEXT_TOO_LONG = -460,
  SQL_E_NEEDS_INDICATOR = -467,
  SQL_E_NO_DESCRIPTOR = -469,
  SQL_E_FETCH_TYPE = -482,
  SQL_E_COUNT_MISMATCH = -485,
  SQL_E_NOT_SELECT = -488,
  SQL_E_NOT_OPEN_CLOSE = -259,
  SQL_E_REOPEN = -586,
  SQL_E_BLOB_HOST = -608,
  SQL_E_NO_ZERO_BYTE = -766,
  SQL_E_AUTOFREED = -276,
  SQL_E_CONN_LOST = -25582,
  LOC_E_BAD_SEQUENCE = -23103,
  LOC_E_CONVERT = -23113,
};

extern "C" {
stmt_rec *stmt_lookup_id(const char *name, int32_t kind);
int32_t stmt_declare(stmt_rec *s, const char *name, const char *const *pieces, host_var_list *inputs,
                     host_var_list *outputs, uint32_t flags);
int32_t stmt_open(stmt_rec *s, host_var_list *inputs, const char *desc_name, host_var *vars, int32_t mode,
                  int32_t option);
int32_t stmt_close(stmt_rec *s);
int32_t stmt_execute(stmt_rec *s, const char *const *pieces, int32_t in_count, host_var *in, int32_t out_count,
                     host_var *out, int32_t null_needs_indicator);
void stmt_free_all(rt_state *st);
// Frees a connection's list of records with everything they own.
void stmt_free_chain(stmt_rec *first);

void stmt_init(stmt_rec *s);
int32_t stmt_copy_text(stmt_rec *s, const char *const *pieces);
int32_t stmt_text_differs(const stmt_rec *s, const char *const *pieces);
void stmt_free_text(stmt_rec *s);
void stmt_reset_description(stmt_rec *s);
int32_t stmt_save_open_args(stmt_rec *s, const host_var_list *inputs, const char *desc_name);
void stmt_free_open_args(stmt_rec *s);
int32_t stmt_close_server(stmt_rec *s, rt_state *st);
void stmt_autofree(stmt_rec *s);
// Ends the request and reads the replies into s: 1, or 0 when a reply
// ended the connection and freed its records, s among them (the status
// then holds an error).
int32_t stmt_read_replies(stmt_rec *s, rt_state *st);
void stmt_remove(const char *name, int32_t kind);
int32_t stmt_check_host_vars(const host_var *vars, int32_t count);
// '?' placeholders outside comments ('{'...'}', "--" to the line end) and
// quoted strings, walking the pieces by characters of the client locale.
int32_t stmt_count_params(const char *const *pieces);

int32_t stmt_convert_names(stmt_rec *s, int32_t names_len);
int32_t stmt_fetch(stmt_rec *s, host_var_list *inputs, host_var_list *outputs, const char *desc_name,
                   const fetch_spec *spec);
// Scroll cursors: every fetch type, served from the fetch buffer when the
// wanted row is there, else by request 23 (type, position, fetch size)
// whose reply 25 numbers the rows of the batch. The position comes from
// the first input host variable when one is given, else from the fetch order.
int32_t stmt_fetch_scroll(stmt_rec *s, host_var_list *inputs, host_var_list *outputs, int32_t desc_flag,
                          const fetch_spec *spec, const char *desc_name);
// 0 the row is in the buffer and the current row points at it; 1 it must
// be fetched (type and position may be rewritten: FIRST and RELATIVE
// become ABSOLUTE); -1 no such row (100, or -423 for CURRENT before any
// fetch, set).
int32_t stmt_scroll_position(stmt_rec *s, int32_t *type, int32_t *position);
int32_t stmt_fetch_next(stmt_rec *s, host_var_list *outputs, int32_t desc_flag, int32_t null_needs_indicator,
                        const char *desc_name);
// The next batch of a sequential cursor whose buffer is empty: 100 when
// the done reply came already; else 4 id (unless a deferred combined open
// named the statement), 9 with the fetch size, end and replies. 0 when rows
// arrived (the current row at the buffer start), else the status code
// (100 without rows, negative on failure; the record may be gone then).
int32_t stmt_fetch_batch(stmt_rec *s, rt_state *st);
// flags: non-zero asks for an indicator for a NULL (-467 without one).
// A record flagged STMT_ARRAY_COPY has its TEXT and BYTE columns left out.
int32_t stmt_copy_row(stmt_rec *s, int32_t count, host_var *vars, host_var_list *outputs, int32_t flags,
                      rt_state *st);
int32_t stmt_convert_text(qz_cv *cv, const char *src, int32_t src_len, char *dst, int32_t room,
                          int32_t *truncated, int32_t pad);
void *stmt_realloc(void *old, int32_t size);
int32_t stmt_put_indicator(int32_t value, int32_t ind_type, void *ind_data, int32_t ind_length);
// FET_BUF_SIZE as a decimal number, at most 32767 (so that it fits the
// 16-bit fetch size); 0 when unset or not a positive number.
int32_t stmt_fet_buf_size(void);
// Bytes of a column's storage in a row (0 for a type without one).
int32_t stmt_column_storage(int32_t type, int32_t length);
}

// Test support: FETCH NEXT of a row already in the fetch buffer takes a
// short road (on by default); off, it takes the general road, so that a test
// can compare the two.
void stmt_fetch_fast_road_for_tests(bool on);

// Sets the error and returns the status code it leaves.
inline int32_t stmt_set_code(int32_t code) {
  diag_set_error(code);
  return sql_comm_area.code;
}
