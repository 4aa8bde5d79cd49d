// A reader for configuration-style text files: reads through a 4096-byte
// buffer and hands out whole lines or white-space-delimited words, skipping
// white space (blank lines too) before each. White space is the space class
// of the shared character table (runtime/rt_ctype.h). The byte 0xFF ends the
// data, as does the end of the file or a read error.
#pragma once
#include <stdint.h>
#include <stdio.h>

#define TXT_BUFFER_SIZE 4096

struct txt_file {
  unsigned char *buffer;  // TXT_BUFFER_SIZE bytes
  int32_t size;           // TXT_BUFFER_SIZE
  int32_t position;       // next byte in the buffer; -1 before the first fill
  unsigned char last;     // the byte last taken; 0xFF once the data ended
  int32_t kind;           // txt_open's third argument
  FILE *stream;
};

extern "C" {
// Null when the file cannot be opened or memory runs out.
txt_file *txt_open(const char *name, const char *mode, int32_t kind);
// The stream's close result; 0 for null or a handle without a stream.
int txt_close(txt_file *f);
// Refills the buffer: 0, or -1 when nothing more can be read.
int32_t txt_fill(txt_file *f);
// Stores at most limit bytes and a NUL (out holds limit + 1 bytes); the
// result is the full length, which may exceed limit, or -1 at end of data.
// The newline is consumed, not stored; a carriage return stays.
int32_t txt_read_line(txt_file *f, char *out, int32_t limit);
// As txt_read_line for a word; out may be null (nothing stored).
int32_t txt_read_word(txt_file *f, char *out, int32_t limit);
// A word of the text at *cursor, which is left on the delimiter; -1 when
// only white space is left (cursor on the NUL) or cursor/text is null.
int32_t txt_next_word(char **cursor, char *out, int32_t limit);
}

// The next byte as the readers take it, -1 at the end of the data; once the
// data has ended (the byte 0xFF, end of file or a read error) it stays ended.
int txt_take_byte(txt_file *f);
