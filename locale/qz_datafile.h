// Data-file search of the locale library (locale object files, converter
// files, the code-set registry) and the token readers with which every
// object-file reader takes numbers and words from an open stream.
//
// Search for name, sub-directory S, version V (each attempt logged
// "Opened: %s" / "Could not open: %s" through qz_log):
//   1. a name holding byte 0xFF is a literal path, each 0xFF standing for '/';
//   2. an absolute name ('/', '\' or X: followed by '/' or '\') as given;
//   3. else each non-empty ';'-separated element of QZ_PATH: element/name;
//   4. else (QZ_PATH unset or empty) base = $TAVERLINDIR/ or /usr/taverlin/:
//      base qzs/<S><V>/name, then base qzs/<S>/name.
// All failed: "Could not open: <name>", error 8, null. Paths are built in
// 1,024-byte buffers; a path that would not fit is not tried.
//
// Every number and class test here is the C locale's, whatever the host's
// setlocale says.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

extern "C" {

// Size of the search's path buffers (terminator included).
enum { QZ_PATH_BUF = 1024 };

// The search, opening through the fopen slot. err may be null.
FILE *qz_open_datafile(void *err, const char *name, const char *subdir, const char *version);
// The same search, opening with the C runtime's fopen (a literal 0xFF path
// still opens through the fopen slot).
FILE *qz_open_datafile_crt(void *err, const char *name, const char *subdir, const char *version);
// Opens exactly the path given (fopen slot, mode "r"), each 0xFF byte standing
// for '/' and the byte after it copied unexamined. Logs the attempt; error 8
// on failure.
FILE *qz_open_ff_name(void *err, const char *name);

// The environment value through the getenv slot; null when unset or empty.
const char *qz_getenv_set(const char *name);

// ---- token readers ---------------------------------------------------------
// White space: the six ASCII white-space bytes; digits: ASCII only.

// Reads white space through the fgetc slot; pushes the first other byte back.
void qz_skip_space(FILE *fp);
// One byte through the getc slot: its hex value, 0 for any other byte (consumed).
int32_t qz_read_hex_digit(FILE *fp);
// Two hex digits, the first the high four bits.
int32_t qz_read_hex_byte(FILE *fp);
// Exactly min(count, 8) bytes through fgetc, no white-space skipping, as
// value*16 + digit; a non-hex byte counts as digit 0; count <= 0 gives 0.
uint32_t qz_read_hex(FILE *fp, int32_t count);
// qz_skip_space, then qz_read_hex(fp, 8).
uint32_t qz_read_hex32(FILE *fp);
// Skips white space, keeps the next byte whatever it is and up to 39 more
// decimal digits (more digits are read and dropped; the first non-digit is
// pushed back), then converts as atoi does in the C locale (clamped to the
// 32-bit range).
int32_t qz_read_int(FILE *fp);
// Skips white space, keeps the next byte and up to 79 more bytes from
// [0-9+-.Ee] (the first other byte is pushed back; after 80 bytes the token
// ends), then converts as atof does in the C locale.
double qz_read_double(FILE *fp);
// Reads bytes through getc into buf until a white-space byte (pushed back, not
// stored) or until size - 1 bytes are stored; NUL-terminates; returns 0.
// Leading white space is not skipped. size <= 0 stores nothing.
int32_t qz_read_word(char *buf, int32_t size, FILE *fp);

}  // extern "C"

// fopen for the library's data files, used by every default opener (the
// fopen slot's default, the C-runtime search, the code-set registry) and by
// the client runtime's fopen hook: a FIFO opened for reading is refused
// (ENXIO) without being opened. Opening a FIFO that nobody writes to waits
// for ever, and a data file is read with seeks, which a FIFO cannot serve.
inline FILE *qz_fopen_data(const char *path, const char *mode) {
  struct stat st;
  if (path != nullptr && mode != nullptr && mode[0] == 'r' && stat(path, &st) == 0 &&
      S_ISFIFO(st.st_mode)) {
    errno = ENXIO;
    return nullptr;
  }
  return std::fopen(path, mode);
}
