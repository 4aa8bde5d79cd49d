// SQLI requests and replies: the request writers, the reply loop and the
// reply readers that fill comm_area and the statement record.
//
// A request is a sequence of messages (16-bit code and its fields, written
// into the current connection's msgbuf), ended by code 12 and a flush; the
// reply is read message by message until the server sends 12 (end) or 56
// (exit). Writers do nothing without a current connection.
//
// Requests (fields in msgbuf encoding; "string" = 16-bit length, bytes, pad):
//   1  command text   int16 input count, int16 total length, the pieces, pad
//   2  prepare        int16 '?' count, string: the text without trailing blanks
//   3  cursor name    string
//   4  statement id   int16
//   5  values         int16 count and the values; nothing at all for count 0
//   9  fetch          int16 fetch buffer size
//   17 put rows       int16 row size; size != 0: int16 count, rows as padded
//                     bytes; size 0: int16 rows buffered
//   23 scroll fetch   int16 type, int32 position, int16 fetch buffer size
//   36 database       string name, int16 mode
//   38 fetch blob     the 56-byte blob descriptor
//   39 blob segment   int16 length, the bytes, pad
//   41 blob values    int16 count;  92 blob array  int16 count
//   code alone (sqli_put_code): 6 open, 10 close, 11 release, 12 end,
//     16 execute, 22 describe, 24 scroll cursor, 40 blob abort, 43 hold,
//     49 prepare end, 53 version, 56 exit, 84 dormant check, 87 open with
//     option, 108 automatic free, 111 deferred describe.
//
// Replies read by stmt_reply_loop (mode 0):
//   8  describe   (for a cursor on a deferred prepared record: into that
//                 record, then shared, stmt_route_describe) int16 statement type, int16 id, int32 (counter 3), int16 row
//                 size, int16 column count, uint16 names length, per column
//                 uint16 name offset, int16 row offset, int16 type, int16
//                 length; the names as padded bytes. Read into the
//                 statement's description and checked by stmt_read_describe
//                 (sqlclient/stmt.h). Types 1, 12, 38 mark a DATABASE-class
//                 statement; 32 and 33 add warning "01I07".
//   10 statement done (done flag);  12 end
//   13 error      int16 number, int16 secondary (counter 1), int16 offset
//                 (counter 4), unless -368: string text; at most 72 bytes are
//                 kept (71 characters in the message), the rest skipped.
//                 -619: 4 bytes and a length-counted block skipped, no status.
//                 Number 0 is set as -407. The loop goes on to the server's 12.
//   14 row        int16 warning bits, int16 row length, the row padded: a
//                 length other than the statement's row size skips the row
//                 (-403, done flag cleared); a row that would pass the end of
//                 the fetch buffer is an unexpected reply (-408, connection
//                 dropped) and is never copied.
//   15 done       int16 warning bits, int32 rows (counter 2), int32 row id
//                 (counter 5), int32 serial (counter 1); done flag set
//   18 counted error  int32 rows (counter 2), then as 13
//   25 row position   int32 number of the first row of the buffer
//   55 counters   int32 counter 0, int32 counter 3
//   56 exit       answered with 56 alone, flushed; the current connection's
//                 database-open flag is cleared when its server is older
//                 than 6.00, and the connection is closed (DISCONNECT CURRENT;
//                 the exit already exchanged, no dormant check is asked)
//   86 redirect   read by the connection code
//   any other code (also -1 after a lost connection): -408 and the current
//   connection dropped with an abort.
// The request-outstanding word is 1 from the flush of the end of request
// until the first reply code is read. When the end-of-request flush fails
// (the network error is in comm_area) no reply is waited for.
#pragma once
#include <stdint.h>

#include "runtime/wire_values.h"
#include "sqlclient/sql_status.h"

struct stmt_rec;
struct host_var_list;
struct host_var;
struct val_desc;

// Value descriptors given to the values message in place of host variables.
struct val_desc_list {
  int32_t count;
  const val_desc *values;
};

enum sqli_request_code {
  SQ_COMMAND = 1,
  SQ_PREPARE = 2,
  SQ_CURNAME = 3,
  SQ_ID = 4,
  SQ_BIND = 5,
  SQ_OPEN = 6,
  SQ_NFETCH = 9,
  SQ_CLOSE = 10,
  SQ_RELEASE = 11,
  SQ_EOT = 12,
  SQ_EXECUTE = 16,
  SQ_PUT = 17,
  SQ_DESCRIBE = 22,
  SQ_SFETCH = 23,
  SQ_SCROLL = 24,
  SQ_DATABASE = 36,
  SQ_FETCHBLOB = 38,
  SQ_BLOBSEG = 39,
  SQ_BLOBABORT = 40,
  SQ_BLOBVALUES = 41,
  SQ_HOLD = 43,
  SQ_PREPARE_END = 49,
  SQ_VERSION = 53,
  SQ_EXIT = 56,
  SQ_ENV = 81,
  SQ_DORMANT = 84,
  SQ_OPEN_OPTION = 87,
  SQ_BLOBARRAY = 92,
  SQ_REPLICATION = 96,
  SQ_AUTOFREE = 108,
  SQ_DEFERRED_DESCRIBE = 111,
};

enum sqli_reply_code {
  SR_DESCRIBE = 8,
  SR_DONE = 10,
  SR_EOT = 12,
  SR_ERROR = 13,
  SR_TUPLE = 14,
  SR_STATUS = 15,
  SR_COUNTED_ERROR = 18,
  SR_POSITION = 25,
  SR_BLOBSEG = 39,
  SR_VERSION = 53,
  SR_COUNTERS = 55,
  SR_EXIT = 56,
  SR_DORMANT = 84,
  SR_REDIRECT = 86,
};

enum { SQL_E_NO_TEXT = -368, SQL_E_SKIP_619 = -619, SQL_MESSAGE_KEEP = 72 };

extern "C" {
// Post-send hook, called after every end of request (empty).
void sqli_post_send(void);
// Writes 12, flushes, sets request outstanding: 0, or -1 when the flush
// failed (outstanding stays 0 then).
int32_t sqli_end_request(rt_state *st);
int32_t stmt_reply_loop(stmt_rec *stmt, int32_t mode, rt_state *st);
// After a short reply's first code: error replies consumed, 56 answered,
// 12 required; the status code.
int32_t sqli_reply_tail(int32_t code, rt_state *st);
int32_t sqli_end_and_tail(rt_state *st);

// Writers on the current connection.
void sqli_put_code(int32_t code, rt_state *st);
void sqli_put_command(int32_t input_count, const char *const *pieces, const uint32_t *lengths,
                      int32_t piece_count, rt_state *st);
// sqli_put_prepare (request 2): sqlclient/stmt_prepare.h.
void sqli_put_cursor_name(const char *name, rt_state *st);
void sqli_put_stmt_id(int32_t id, rt_state *st);
// The values message: code, int16 count and each value (host_values.h).
// The values are the input host variables when a list with variables is
// given, else the value descriptors. A host type below 200 goes out by
// val_send_host with its indicator (the 16-bit indicator, else the
// separate indicator variable as 16 bits, else 0); one of 200 or more
// becomes a value descriptor first (val_from_host; one that cannot goes out
// as NULL of type 9) and goes out by val_send_desc, as the descriptors do,
// with the connection's fourth server flag. A count of 0 (or no values)
// writes nothing. The pending TEXT/BYTE count becomes the number of locator
// (113) and file (116) inputs that are not NULL (by indicator or by their
// own pattern): the values streamed after this message. The status code.
int32_t sqli_put_values(int32_t code, const host_var_list *inputs, const val_desc_list *descs, rt_state *st);
// 1 for a locator (113) or file (116) input streamed after the values
// message: its indicator (as the values message takes it) not negative and
// its value not NULL; else 0. The pending count and the streaming both ask it.
int32_t sqli_input_streamed(const host_var *v);
void sqli_put_fetch(int32_t buffer_size, rt_state *st);
void sqli_put_rows(int32_t row_size, int32_t count, const unsigned char *rows, rt_state *st);
void sqli_put_scroll_fetch(int32_t type, int32_t position, int32_t buffer_size, rt_state *st);
void sqli_put_database(const char *name, int32_t mode, rt_state *st);
void sqli_put_fetch_blob(const blob_desc *desc, rt_state *st);
void sqli_put_blob_segment(const void *data, uint32_t length, rt_state *st);
void sqli_put_blob_values(int32_t count, rt_state *st);
void sqli_put_blob_array(int32_t count, rt_state *st);

// Readers (the reply code already read). Those returning int32_t give -1
// when the reply ended the connection (the loop stops), else 0.
void sqli_read_error(rt_state *st);
void sqli_read_counted_error(rt_state *st);
void sqli_read_counters(rt_state *st);
void sqli_read_done(stmt_rec *stmt, rt_state *st);
int32_t stmt_read_describe(stmt_rec *stmt, rt_state *st);
int32_t stmt_read_row(stmt_rec *stmt, rt_state *st);
void stmt_read_position(stmt_rec *stmt, rt_state *st);
void stmt_mark_done(stmt_rec *stmt);
// Reply 56 from the server, as the loop and the tail answer it.
void sqli_answer_exit(rt_state *st);
}
