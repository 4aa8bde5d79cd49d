// Prepared statements: PREPARE (request 2 with the describe, 22 or 111,
// and 49), DESCRIBE into an allocated or a named descriptor, FREE, cursors
// declared on a prepared statement (linked records) and the deferred
// prepare that travels with the next OPEN or EXECUTE.
//
// Linked records (cursor C declared on prepared record P): C->linked is P,
// P->linked is C, P carries STMT_CURSOR_LINKED, and STMT_DEFER_PREPARE when
// its prepare waits for C's OPEN. The description lives in P: a describe
// reply of C's request is read into P and copied into C, and one read into
// P is copied into C (stmt_copy_description: kind, statement id, row size,
// column count, column table, fetch size, rows in buffer, fetch buffer,
// current row, names text; not the DBAPICODE-mapped names nor the row
// numbers). P owns the column table, names text and fetch buffer; C holds
// copies of the pointers. Dissolving the link (a description reset, a free
// on the server or the removal of either record) leaves the blocks with
// the other record, which owns them from then on, and clears its link and
// its STMT_CURSOR_LINKED flag.
//
// stmt_prepare(R, text):
//   - status reset (-439 ends it), counter 2 = 0; null R -404; stmt_init R;
//     the connection (conn_ensure) or its code;
//   - R holding a server statement: with STMT_DEFER_PREPARE only its text
//     is dropped; else the statement is freed on the server
//     (stmt_free_server: 4 id, 11 in a request of their own) and R made a
//     fresh record; a non-zero code ends it;
//   - the prepare message (sqli_put_prepare) or its error; the text kept as
//     R's one-piece text (replacing a different one; -406);
//   - 111 with capability 0x40 when QVT_DEFERRED_PREPARE is on or R carries
//     STMT_DEFER_PREPARE, else 22; then 49;
//   - unless deferred that way, the request is ended and the describe reply
//     read into R; deferred, the messages begin the next request;
//   - a negative code removes R (stmt_remove); else R gains STMT_PREPARED
//     and STMT_PREPARE_DONE. The status code.
// sqli_put_prepare(text): every '?' counts (quotes and comments are not
//   looked at), walking characters of the client locale; a null text or an
//   invalid character -202. The text without trailing blanks, converted
//   client to database when a converter is loaded and DBAPICODE is off (a
//   failure: the locale error), must be at most 65535 bytes (-460, nothing
//   written). Then 2, the count, the text as a string (through the DBAPICODE
//   to-server map into the scratch buffer when that is on). 0 or -1.
// stmt_describe(R, out, name):
//   - status reset, counter 2 = 0, null R -404;
//   - R with STMT_DEFER_PREPARE whose description has not arrived (not
//     linked and no statement id, or its linked cursor not open, and not a
//     combined-open cursor whose first FETCH runs): -1826;
//   - no statement id -410;
//   - a kind other than 2 becomes the status code and goes on; kinds 32 and
//     33 set warning bytes 0 and 4 and "01I07";
//   - out given: stmt_describe_alloc, else stmt_describe_named. A code of 0
//     rebuilds the diagnostics. The status code.
// stmt_describe_alloc: one block, the header followed by one host_var per
//   column (count set, entries null for no columns; the rest of the header
//   zero); type and length by stmt_column_host_type, the name pointing into
//   R's names (the DBAPICODE-mapped copy when DBAPICODE is on), everything
//   else 0. NOT NULL is not marked. -406 stores nothing. The caller frees
//   the block; its names live as long as R's description.
// stmt_describe_named: the named descriptor (-469 when missing; -479 and
//   nothing changed when its capacity is below the column count); its count
//   becomes the column count; entry by entry: type (with the NOT NULL bit
//   0x0100 for a column that is not nullable) and length, a fresh heap copy
//   of the name (mapped to the client under DBAPICODE), spare word 0, the
//   data buffer replaced by one of the storage size (val_buffer_resize:
//   -486, -406). A failure stops at its entry; the entries before stay
//   filled. The entries' names and data buffers are heap blocks (or null)
//   that DESCRIBE frees when it replaces them; the descriptor keeps what
//   DESCRIBE put there until the next DESCRIBE into it.
// stmt_column_host_type: the column's type without bits 0x0700 and its
//   length; CHAR, VARCHAR, NCHAR and NVARCHAR lengths grow by the
//   database-to-client converter's expansion factor (rounded up). A FLOAT
//   or SMALLFLOAT column the server stores as DECIMAL (its type carried
//   0x0400) is reported as the float it is declared as: SMALLFLOAT (4) for
//   precision 8, else FLOAT (8).
// stmt_free(R):
//   - status reset, counter 2 = 0, null R -404;
//   - R with STMT_CURSOR_LINKED sends nothing (the cursor keeps using the
//     server statement);
//   - an open R with text or STMT_PREPARED is closed on the server: an
//     insert cursor sends 10 (11 unless linked) without statement id; a
//     combined-open cursor whose statement-done reply came (not scroll)
//     sends 11 (unless linked) and the end; others 4 id, 10, 11 unless
//     linked. A cursor freed at close sends nothing (combined, done, not
//     scroll) or 4 id, 10 and is removed with its linked record;
//   - a closed R with statement id, not linked, of a kind other than 1 and
//     38, and not a closed cursor freed at close: 4 id, 11;
//   - a code of 0 rebuilds the diagnostics; R is removed by name (unless
//     freed at close already). The status code.
// stmt_free_server(R): not linked: 4 id, 11, end, replies; then R's flags
//   cleared, its text freed, its description reset (a linked R only drops
//   its copies and dissolves the link).
// stmt_declare_prepared(C, name, P, flags): DECLARE of cursor C (scroll and
//   hold flags as stmt_declare) on prepared record P (-404 null, -410 not
//   prepared), with P's text; the records are linked, C takes P's
//   description and STMT_PREPARED (its CLOSE keeps the server statement).
//   P gains STMT_DEFER_PREPARE when its prepare still waits in the send
//   buffer (so C's OPEN sends neither its text nor an id). A cursor already
//   linked to another record is unlinked first. The status code; C may be
//   replaced by a fresh record of the same name (DECLARE of a record still
//   holding a prepared statement frees it): the caller looks the name up.
#pragma once
#include <stdint.h>

#include "sqlclient/stmt.h"

// An entry of the runtime state's table of named descriptors
// (rt_state.named_descriptors, a name_hash_table): its name first, as the
// name hash look-up reads it, then the descriptor.
struct named_descriptor {
  const char *name;
  host_var_list *list;
};

enum {
  SQL_E_BAD_CHARACTER = -202,
  SQL_E_DESC_TOO_SMALL = -479,
  SQL_E_NO_STORAGE_SIZE = -486,
  SQL_E_NOT_DESCRIBED = -1826,
  SQL_PREPARE_TEXT_MAX = 65535,
};

extern "C" {
int32_t stmt_prepare(stmt_rec *s, const char *text, rt_state *st);
int32_t stmt_describe(stmt_rec *s, host_var_list **out, const char *desc_name);
int32_t stmt_free(stmt_rec *s);
int32_t sqli_put_prepare(const char *text, rt_state *st);
void stmt_free_server(stmt_rec *s, rt_state *st);
void stmt_copy_description(stmt_rec *cursor, stmt_rec *prepared);
void stmt_describe_alloc(stmt_rec *s, host_var_list **out);
void stmt_describe_named(stmt_rec *s, const char *desc_name, rt_state *st);
void stmt_column_host_type(const stmt_column *col, host_var *v);
int32_t stmt_declare_prepared(stmt_rec *cursor, const char *name, stmt_rec *prepared, uint32_t flags);

// The named descriptor of that name, or null.
host_var_list *stmt_named_descriptor(const char *name, rt_state *st);
// Drops the record's share of a linked description (its copies of the
// pointers) and dissolves the link from its side; nothing for a record
// that is not linked.
void stmt_unlink(stmt_rec *s);
// The describe reply (8) for the statement of the reply loop: into its
// linked prepared record and copied back when the link says so, else into
// the record itself (and copied into a linked cursor). As stmt_read_describe.
int32_t stmt_route_describe(stmt_rec *s, rt_state *st);
// DECLARE of a record that still holds a prepared statement (a statement
// id with the declared and prepared flags) frees it first and goes on with
// a fresh record of the name: the record to declare, or null (status set).
stmt_rec *stmt_declare_fresh(stmt_rec *s, const char *name, rt_state *st);
// OPEN of a cursor linked to a deferred prepared record, before OPEN's own
// status reset: takes the prepared statement id, or prepares the record
// with the cursor's text in this request. 0 or the failing code.
int32_t stmt_open_linked(stmt_rec *s, rt_state *st);
// True for a cursor linked to a prepared record whose prepare is deferred.
int32_t stmt_linked_deferred(const stmt_rec *s);

}
