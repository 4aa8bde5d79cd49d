// The statement record, as far as the reply readers fill it: the flags, the
// statement type and server id of a describe reply, and the fetch buffer
// that row replies fill. Statements, cursors and their column descriptions
// build on it.
//
// Fetch buffer: fetch_buf holds fetch_buf_size bytes; a row reply copies
// row_size bytes at cur_row and advances it. A row that would pass the end
// of the buffer is refused by the reader (-408), never copied.
#pragma once
#include <stdint.h>

enum {
  STMT_DONE = 0x0004,
  STMT_POSITION_UNKNOWN = 0x0080,
};

struct stmt_rec {
  uint32_t flags;         // STMT_*
  int16_t stmt_type;      // from the describe reply
  int16_t server_id;
  int32_t row_size;
  int32_t column_count;
  unsigned char *fetch_buf;
  int32_t fetch_buf_size;
  unsigned char *cur_row;
  int32_t rows_in_buf;
  int32_t first_row;
  int32_t last_row;
  stmt_rec *next;         // in the connection's list
};
