// Character stream I/O: reading and writing whole characters of a locale's
// code set on the library's streams (through the external fgetc, fwrite,
// feof and ferror) or through caller-supplied byte callbacks, and finding
// the character that holds a given byte of a multibyte string.
//
// A read stops at a character boundary or fails; a write sends a
// character's bytes in order. Errors go to the locale's error cell: 1 not a
// character (or a wide value with no multibyte form), 7 a position before
// the start / too few bytes available / a character cut off by the end of
// the input, 13 a stream or putter write or read error, 14 the caller's
// buffer cannot take the next character with what must follow it, 16 end of
// file before a character began, 17 a read failed with neither end of file
// nor an error on the stream. A failed write may have delivered part of a
// character; a failed read consumes the bytes it read.
//
// The newline of a code set whose shortest character has L bytes is L - 1
// zero bytes and 0x0A (the wide value 10); the terminator is L zero bytes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "locale/qz_locale.h"

extern "C" {

enum {
  QZ_EIO = 13,     // the stream or the putter reported an error
  QZ_EEOF = 16,    // end of file before a character began
  QZ_EREAD = 17,   // a read failed without end of file or a stream error
};

// Delivers one byte; -1 on failure, anything else on success.
typedef int32_t (*qz_putter)(int32_t byte, void *arg);
// The next byte 0..255, or -1 when there is none (other values count as none).
typedef int32_t (*qz_getter)(void *arg);

// Offset of pos inside its character (0 at a first byte), *len that
// character's length; -1 with 7 (pos before start) or 1, *len 0.
int32_t qz_full_charoffset(qz_locale *loc, const char *start, const char *pos, int32_t *len);

// Delivers the character at mb (available < 0: the locale's longest length).
// The terminator delivers nothing. 0 with *count its length; -1 with *count
// the bytes delivered (error 13 from the putter, or the length's error).
int32_t qz_putmb(qz_locale *loc, const char *mb, int32_t available, qz_putter put, void *arg,
                 int32_t *count);
// Counted form: the all-zero character is delivered like any other.
int32_t __qvt_qz_putmb(qz_locale *loc, const char *mb, int32_t len, qz_putter put, void *arg,
                       int32_t *count);
// Reads one character into buf (room for the longest character) through the
// locale's code-set tree. 0 with *count its length; -1 (16 nothing read, 7
// cut off, 1 invalid) with *count the bytes stored.
int32_t qz_getmb(qz_locale *loc, char *buf, qz_getter get, void *arg, int32_t *count);

// The character's pointer; null on failure.
const char *qz_fputmb(qz_locale *loc, const char *mb, FILE *fp);
// wc (0 writes nothing); (qz_wchar)-1 on failure.
qz_wchar qz_fputwc(qz_locale *loc, qz_wchar wc, FILE *fp);
// The bytes before the terminator in one write. 0; -1.
int32_t qz_fputmbs(qz_locale *loc, const char *s, FILE *fp);
// Each value up to the 0. 0; -1.
int32_t qz_fputwcs(qz_locale *loc, const qz_wchar *ws, FILE *fp);

// One character into buf (room for the longest): its length; -1 (16 at end
// of file, 13 on a stream error, else the walk's 1 or 7).
int32_t qz_full_fgetmb(qz_locale *loc, char *buf, FILE *fp);
// One character as a wide value; (qz_wchar)-1 with 16, 13, 17, 7 or 1.
qz_wchar qz_full_fgetwc(qz_locale *loc, FILE *fp);
// One line: characters up to and with the newline, then the terminator, in
// at most size bytes. buf; null (the characters read stay, unterminated).
char *qz_fgetmbs(qz_locale *loc, char *buf, int32_t size, FILE *fp);
// The same in wide values: up to and with 10, then 0, in at most size values.
qz_wchar *qz_fgetwcs(qz_locale *loc, qz_wchar *buf, int32_t size, FILE *fp);

}  // extern "C"
