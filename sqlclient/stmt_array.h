// Insert cursors and array fetch: the flush of an insert cursor's held rows
// and FETCH NEXT of a whole batch into arrays of host variables.
//
// Insert cursor (statement type 6): its fetch buffer collects whole rows of
//   the row size from the buffer start; the current row pointer is the fill
//   position (a pointer outside the buffer counts as empty or as full);
//   after the describe reply and after each flush the rows-in-buffer word
//   holds the buffer's capacity in rows (0 for a row size of 0). With a row
//   size of 0 the rows-in-buffer word is the count of rows held. Putting
//   rows into the buffer is the caller's.
// stmt_put_flush: conn_ensure (its failure is the result), then 4 id and
//   17: int16 row size; size > 0: int16 row count and each row padded
//   (request outstanding 1 while they are written); size 0: int16 rows
//   held. The fill position returns to the buffer start and the
//   rows-in-buffer word to the capacity. Writes only; the status code.
// stmt_insert_flush: when rows are held (row size > 0 and the fill position
//   past the start, or row size 0 and the word above 0), the flush in a
//   request of its own, ended and its replies read: 1 flushed, 0 nothing
//   held, or the negative status code (the record may be gone then: the
//   connection went with its records). OPEN of an open insert cursor and
//   CLOSE call it first (the close after a flush then carries no 4 id);
//   FREE does the same.
//
// fetch_array_size: process-wide, initially 0. An application sets it
//   directly (extern "C" int16_t); FETCH reads it and lowers it. While it is
//   above 0, FETCH NEXT on a sequential cursor is stmt_array_fetch:
//   1. Every output host variable (and a separate indicator variable) must
//      have an element size (host_array_stride), else -486; nothing is sent.
//   2. When the buffer is empty and the done reply has not come, unless the
//      output goes to a named descriptor: fetch size = row size x
//      fetch_array_size; above 32767 it is 32767 and fetch_array_size
//      becomes 32767 / row size for the rest of the process; a smaller
//      buffer is allocated anew (-406). Then 4 id, 9, end, replies
//      (stmt_fetch_batch); no row: 100 and counter 2 = 0.
//   3. Row i of the buffer goes into element i of every array (data,
//      16-bit indicator: 2-byte elements, indicator variable: its own
//      stride) by the row copy without the TEXT and BYTE columns; at most
//      fetch_array_size rows per FETCH (the arrays hold no more), the rest
//      stays for the next FETCH. A negative code ends the copy.
//   4. The caller's host_var entries are never changed (each row is copied
//      through a stepped copy of them).
//   5. Counter 2 = rows handed out; 0 without a message rebuilds the
//      diagnostics.
// stmt_array_describe_size: the describe reply's fetch size, raised to the
//   16-bit product row size x fetch_array_size when that is larger (a
//   product past 32767 wraps and raises nothing; the fetch clamps it).
// host_array_stride(host type, length), flag bits 0x0700 masked: the
//   declared length for 0, 13, 15, 16, 100, 109, 114, 116; sizeof
//   (blob_locator) for TEXT and BYTE (11, 12) and the locator (113); else
//   the type's storage size (val_storage_size). 0 or less: no element size.
#pragma once
#include <stdint.h>

#include "sqlclient/host_values.h"
#include "sqlclient/sql_status.h"
#include "sqlclient/stmt.h"

extern "C" {
extern int16_t fetch_array_size;

int32_t host_array_stride(int32_t host_type, int32_t length);
int32_t stmt_array_describe_size(int32_t row_size, int32_t fetch);
int32_t stmt_array_fetch(stmt_rec *s, host_var_list *outputs, int32_t desc_flag, int32_t null_needs_indicator,
                         rt_state *st);

// 1 when an insert cursor holds rows to send.
int32_t stmt_put_pending(const stmt_rec *s);
int32_t stmt_put_flush(stmt_rec *s, rt_state *st);
int32_t stmt_insert_flush(stmt_rec *s, rt_state *st);
}
