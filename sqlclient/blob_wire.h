// TEXT and BYTE values on the wire: streaming input values to the server
// after the values message, fetching a row's TEXT/BYTE column into a
// locator or a file, and the TEXT/BYTE part of an array fetch.
//
// A value travels in segments: int16 code 39, int16 length (0..1024 when
// sent; any length up to 32767 is read), the bytes and a pad byte after an
// odd length; a segment of length 0 ends the value. Request 40 (blob
// abort) tells the server to abandon a value being sent.
//
// Work buffers: rt_state.blob_bufs[0] is the segment buffer (1028 bytes: a
// 4-byte segment header and 1024 data bytes, or a carried multibyte tail of
// at most 4 bytes and 1024 data bytes), blob_bufs[1] the conversion buffer
// (4101 bytes: header and converted data). Allocated once by
// blob_buffers_ensure, freed with the runtime state; a value of any size
// streams through them.
//
// Code-set conversion: a TEXT value is converted (client to database when
// sent, database to client when received) when the converter is loaded and
// the DBAPICODE flag is clear; with DBAPICODE active a received TEXT value
// goes through the to-client map instead. A multibyte character cut by a
// chunk boundary is carried to the front of the next chunk, so it is
// converted whole. When sending, chunks are read small enough that a
// converted segment never exceeds 1024 bytes (1024 divided by the
// converter's expansion factor rounded up); a segment that converts to
// nothing (all of it carried) is not sent, since an empty segment would end
// the value.
//
// blob_send_inputs(list, count, vars): nothing when the pending count
//   (rt_state.pending_blobs, set by the values message) is 0. Else request
//   41 with the count, and each locator (113) or file (116) input that is
//   not NULL is streamed in order; the first failure ends the loop. Request
//   outstanding is set while the values stream. The result is 0 or the
//   failing value's code (its request 40 already written); -406 when the
//   work buffers cannot be had.
// blob_send_locator(loc): opens the locator for sending (failure: 40,
//   -452); a named or open file locator with open flag BLOB_OPEN_WHOLE (0x10)
//   has its size reset to -1 first. The 41 message is flushed, then the
//   segments: a read failure writes 40 and gives -454, as does a failed
//   conversion; each full segment is flushed. The close failing: 40, -453.
// blob_send_file(name, name_len, type): a name over 128 bytes (after
//   trailing blanks) or a file that cannot be opened: 40, -461; read or
//   conversion failure 40, -463; close failure 40, -462.
// blob_fetch_to_locator(desc, col_type, col_len, loc, ind, s) and
// blob_fetch_to_file(desc, col_len, name, name_len, ind, col_type, s), for
//   the row copy: a column length other than 56 is an unexpected reply
//   (-408, the connection dropped) and -1. The locator's indicator becomes
//   -1 for a NULL descriptor (flag 0x01), else 0, its data type the column
//   type, its size 0; descriptor flag 0x10 sets open flag 0x20. A NULL value
//   sends nothing: a named-file locator (and the file of a file host
//   variable) is created empty (opened for receiving and closed); *ind -1,
//   0. Otherwise the locator (or file) is opened for receiving with the
//   descriptor's size (failure: -1, nothing sent), and request 4 with the
//   statement id, 38 with the descriptor and 12 go out; the segments are
//   written as they come. A write that fails skips the rest of the value,
//   closes, reads the end of the reply (12, or 10 and 12); when the status
//   is then -451 (the value does not fit) *ind is 1 and the result 0 (the
//   status stays -451), else -1. After the empty segment: replies 10 (the
//   statement is done), then 12, or 13 (the error read) and 12; closed;
//   0, or -1 when the close fails. Any other reply code: 13 is read and
//   must be followed by 12, anything else is an unexpected reply; closed,
//   -1. After an unexpected reply the connection is gone with its
//   statement records: the caller must not touch s again.
// blob_convert_chunk(cv, src, len, dst, room, written, carry, carry_len):
//   converts src (len bytes, a previously carried tail already at its
//   front) into dst (at most room bytes); *written the bytes made. An
//   incomplete character of at most 4 bytes at the end is copied to carry
//   (*carry_len its length, else 0). 0, or -1 (an unmappable character, no
//   room, a cut character longer than 4 bytes).
//
// Array fetch (rows lie in the statement's fetch buffer from its start,
// row i at fetch_buf + i * row_size; the host variables' data point at
// arrays: locators step by sizeof(blob_locator), 16-bit indicators by 2,
// an indicator variable by the element size of its own type and length):
// blob_array_prepare(s, count, vars, outputs, rows): for each row and each
//   BYTE or TEXT column whose host variable is a locator (11, 12, 113 with
//   a data pointer), locator element i gets indicator -1 (NULL) or 0, open
//   flag 0x20 from descriptor flag 0x10, status 0, the column type and size
//   0; the indicator also goes to element i of the indicator array or
//   variable. The number of values that are not NULL.
// blob_array_request_row(s, count, vars, outputs, row, st): for each BYTE
//   or TEXT column of the row: no data pointer -402, a host type other
//   than 11, 12, 113 or 116 -608, the file host type -999, a column length
//   other than 56 -408 (unexpected reply); a NULL value is skipped, any
//   other gets request 38 with its descriptor (blob_array_request). The
//   status code (the error set).
// blob_array_request(desc, col_len): 38 and the descriptor; -1 after an
//   unexpected column length.
// blob_array_receive_row(s, count, vars, outputs, null_needs_indicator,
//   row, st): receives the row's values into locator element row
//   (blob_array_receive); the indicator (-1 NULL, 1 cut, else 0) into the
//   indicator element; a positive one sets warning bytes 0 and 1 and
//   "01004"; a NULL without any indicator is -467 when asked for. The
//   status code.
// blob_array_receive(desc, col_type, col_len, loc, ind, st): as the single
//   fetch's reading, without the end of the reply; a value that does not
//   fit its locator (also at open: a memory buffer too small) is skipped
//   and gives *ind 1 and 0, and the -451 is no error then (the status code
//   goes back to 0).
// blob_array_reply_end(st, s): clears request outstanding; replies 10 (the
//   statement done), then 12 gives 0, 13 (read) and 12 gives 0 with the
//   error set; anything else is an unexpected reply and -1.
// blob_array_fetch(s, count, vars, outputs, null_needs_indicator, rows):
//   steps 4 and 5 for a batch of rows: prepare; when values are to come,
//   92 with their count and 4 with the statement id, the requests of each
//   row, end of request, the values of each row, the end of the reply. A
//   failed request check leaves no half-written request behind: while
//   nothing of it has been flushed it is dropped from the send buffer, else
//   the connection is aborted (its records freed). A failed receive reads
//   the rest of the reply to its end when the connection is still there.
//   The status code.
#pragma once
#include <stdint.h>

#include "runtime/blob_locator.h"
#include "sqlclient/sql_status.h"

struct qz_cv;
struct stmt_rec;
struct host_var;
struct host_var_list;

enum {
  BLOB_SEGMENT_MAX = 1024,
  BLOB_SEGMENT_BUF = 1028,
  BLOB_CONVERT_BUF = 4101,
  BLOB_CARRY_MAX = 4,
  BLOB_OPEN_WHOLE = 0x10,  // open flag: send a file locator to its end

  BLOB_E_NO_BLOB_FILE = -999,
};

extern "C" {
int32_t blob_buffers_ensure(rt_state *st);
int32_t blob_send_inputs(const host_var_list *list, int32_t count, const host_var *vars, rt_state *st);
int32_t blob_send_locator(blob_locator *loc, rt_state *st);
int32_t blob_send_file(const char *name, int32_t name_len, int32_t type, rt_state *st);
int32_t blob_fetch_to_locator(const unsigned char *desc, int32_t col_type, int32_t col_len, blob_locator *loc,
                              int32_t *ind, rt_state *st, stmt_rec *s);
int32_t blob_fetch_to_file(const unsigned char *desc, int32_t col_len, const char *name, int32_t name_len,
                           int32_t *ind, int32_t col_type, rt_state *st, stmt_rec *s);
int32_t blob_convert_chunk(qz_cv *cv, const char *src, int32_t len, char *dst, int32_t room, int32_t *written,
                           char *carry, int32_t *carry_len);

int32_t blob_array_prepare(stmt_rec *s, int32_t count, host_var *vars, host_var_list *outputs, int32_t rows);
int32_t blob_array_request_row(stmt_rec *s, int32_t count, host_var *vars, host_var_list *outputs, int32_t row,
                               rt_state *st);
int32_t blob_array_request(const unsigned char *desc, int32_t col_len, rt_state *st);
int32_t blob_array_receive_row(stmt_rec *s, int32_t count, host_var *vars, host_var_list *outputs,
                               int32_t null_needs_indicator, int32_t row, rt_state *st);
int32_t blob_array_receive(const unsigned char *desc, int32_t col_type, int32_t col_len, blob_locator *loc,
                           int32_t *ind, rt_state *st);
int32_t blob_array_reply_end(rt_state *st, stmt_rec *s);
int32_t blob_array_fetch(stmt_rec *s, int32_t count, host_var *vars, host_var_list *outputs,
                         int32_t null_needs_indicator, int32_t rows, rt_state *st);
}
