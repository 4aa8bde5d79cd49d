// Code-set converters: loading conversion object files (.cvo) and converting
// text from one code set to another through their byte trees, stateless or
// with shift sequences and a second tree.
//
// A converter is made by one of the four opening functions, read-only while
// converting (any number of threads may share it, each with its own
// qz_cv_state), and released by qz_cv_unload. A null converter means "no
// conversion needed". Failed creations store a sentinel (qz_frame.h) or a
// converter whose error cell tells why.
//
// ---- .cvo file format (LF line ends) --------------------------------------
//   FILE_TYPE=codeset_conversion_object
//   COMPILER_VERSION=9
//   <any name>=N                 N >= 3: the number of header lines
//   N - 3 further lines          skipped unread (comments, names, ...)
//   ws  TWO_TABLES ws SHIFT ws   two decimals, each 0 or 1
//   S0 S1 S2 S3                  four byte strings back to back, no spaces:
//                                each one hex digit L (0..4) and L bytes of
//                                two hex digits ("0" is an empty string).
//                                S0: shift-in (enter the shifted state),
//                                S1: shift-out (leave it); S2, S3 unused.
//   ws  TMIN TMAX X Y SMIN SMAX TABLE   seven decimals: target shortest and
//                                longest character (TMAX 1..4), two unused
//                                values, source shortest and longest, a
//                                table flag that nothing depends on
//   ws  F                        expansion factor (e.g. "1.0", "1.5"): the
//                                most target bytes per source byte
//   the first tree               byte-tree text (qz_bytetree.h), keyed by
//                                source character bytes in order (a two-byte
//                                unit high byte first), element size TMAX + 1
//   the second tree              only when TWO_TABLES is 1
// Element text: two hex digits for byte 0, then n = (byte 0 & 7) pairs of hex
// digits, the target bytes in order (tools/bytetree_writer btw_elem_cvo).
// Byte 0: bits 0-2 n (0..TMAX); 0x08 the source terminator (set it on every
// converter's NUL); 0x10 mapped; 0x20 lossy (replacement target); 0x40 the
// target bytes belong to the shifted state; 0x80 switch to the other tree
// after this character. An element with none of bits 3-7 is unmappable; the
// trees' default element is normally all zero.
// Refused with error 8: a wrong first or second line, a missing header line,
// N < 3, a byte string longer than 4, TMAX outside 1..4, a factor F that is
// not a finite number above 0 and at most 12 (a four-byte character between
// two four-byte shift strings), any element whose n exceeds TMAX, and a tree
// whose mappable NUL character lacks the source-terminator bit. Tree errors: 21 deeper than 4, 3 no memory, 11 malformed.
//
// Converter function chosen at load (first match): two-byte source in host
// (little-endian) order without second tree -> qz_cv_conv_from2; two-byte
// target without shift -> qz_cv_conv_to2 (writes element bytes 2 then 1, the
// big-endian unit in host order); single-byte to single-byte without second
// tree or shift -> qz_cv_conv_byte; else qz_cv_conv_generic. Converters with
// a second tree or the shift flag set convert through qz_cv_conv_shift.
#pragma once

#include <cstdint>
#include <cstdio>

#include "locale/qz_bytetree.h"

extern "C" {

struct qz_cv;
struct qz_cv_fast;  // derived look-up tables of a loaded converter (private)

// Converter function: cv, in-out input, in-out bytes left or null (input runs
// through its terminator), in-out output or null (count only), in-out room,
// out lossy flag. 0; -1 with the error in cv's cell, cursors after the last
// character converted.
typedef int32_t (*qz_cv_func)(qz_cv *cv, const char **in, int32_t *left, char **out,
                              int32_t *room, int32_t *lossy);

enum {
  QZ_CVE_COUNT = 0x07,
  QZ_CVE_TERM = 0x08,
  QZ_CVE_MAPPED = 0x10,
  QZ_CVE_LOSSY = 0x20,
  QZ_CVE_SHIFTED = 0x40,
  QZ_CVE_SWITCH = 0x80,
  QZ_CVE_ANY = 0xF8,  // an element with none of these is unmappable
};

struct qz_cv {
  int32_t error;       // error cell
  int32_t two_tables;  // the file holds a second tree
  int32_t shift;       // the target uses the shift strings
  int32_t str_len[4];  // 0..4
  int32_t target_min, target_max;
  int32_t source_min, source_max;
  int32_t table_flag;
  float expansion;
  uint8_t str[4][4];  // 0 shift-in, 1 shift-out, 2 and 3 unused
  qz_byte_tree *tree1;
  qz_byte_tree *tree2;  // null without a second tree
  qz_cv_func conv;
  // Derived at load from tree1 for the byte, generic and two-byte-target
  // converters: the root's bytes classified once and the element blocks of
  // two-byte characters reachable by their lead byte, allocated through
  // qz_alloc. Null (no memory for it, another converter function, a
  // stateful converter) means the tree walk alone; both give the same
  // results. Released by qz_cv_unload.
  qz_cv_fast *fast;
};

// The caller's shift state across calls of one text.
struct qz_cv_state {
  int32_t start;         // set: clear second_table and shifted first
  int32_t final;         // set: this call's input ends the text
  int32_t second_table;  // the second tree is in force
  int32_t shifted;       // the output is in the shifted state
};

// ---- opening and releasing (exported) --------------------------------------
// Converter from source_spec's code set to target_spec's. 1 loaded; 0 same
// code set (*out null); -1 (*out a sentinel, or a converter with its error).
int32_t qz_cv_load(qz_cv **out, const char *target_spec, const char *source_spec,
                   const char *registry, const char *dir);
// By locale names (their code-set parts). 1; 0 same code-set part; -1.
int32_t qz_cv_open(qz_cv **out, const char *target_locale, const char *source_locale);
// By code-set names: file "<source>_<target>.cvo". Names holding '/', '\',
// 0xFF or ".." are refused (sentinel 8). 0; -1.
int32_t qz_iconv_open(qz_cv **out, const char *target_cs, const char *source_cs);
// From the named .cvo file (data-file search, "cv", version "9"). 0; -1.
int32_t qz_iconv_open1(qz_cv **out, const char *fname);
// 0 (a sentinel: nothing freed); -1 for null.
int32_t qz_cv_unload(qz_cv *cv);

// ---- converting (exported) -------------------------------------------------
// Input is never read past its bytes left (or its terminator), and only the
// target bytes reported (the room used) are written: the room after them
// keeps what the caller left there.
int32_t qz_cv_mconv(qz_cv *cv, qz_cv_state *state, const char **in, int32_t *left, char **out,
                    int32_t *room, int32_t *lossy);
int32_t qz_miconv(qz_cv *cv, const char **in, int32_t *left, char **out, int32_t *room,
                  int32_t *lossy);
int32_t qz_mconvlen(qz_cv *cv, qz_cv_state *state, const char **in, int32_t *left, int32_t *room,
                    int32_t *lossy);
double qz_iconv_expansion(const qz_cv *cv);
// n times the expansion factor rounded up to a whole number.
int32_t qz_cv_outbuflen(const qz_cv *cv, int32_t n);

// ---- internal --------------------------------------------------------------
// Reads a converter from an open stream (closed on return). 0; -1 with error.
int32_t qz_cvo_read(FILE *fp, qz_cv *cv);
// Element reader of the converter trees (qz_bt_elem_reader). An element whose
// n exceeds size - 1 is stored cut and marks the load as failed.
void qz_cvo_read_elem(FILE *stream, void *dest, uint32_t size);
qz_cv_func qz_cv_pick(const qz_cv *cv);
// Keeps cv's conversion loops to the vector instructions the build assumes,
// as on a CPU without AVX2 (so that tests hold both to the walk). 0; -1 for
// a converter without derived tables.
int32_t qz_cv_keep_narrow(qz_cv *cv);
int32_t qz_cv_conv_from2(qz_cv *, const char **, int32_t *, char **, int32_t *, int32_t *);
int32_t qz_cv_conv_to2(qz_cv *, const char **, int32_t *, char **, int32_t *, int32_t *);
int32_t qz_cv_conv_byte(qz_cv *, const char **, int32_t *, char **, int32_t *, int32_t *);
int32_t qz_cv_conv_generic(qz_cv *, const char **, int32_t *, char **, int32_t *, int32_t *);
int32_t qz_cv_conv_shift(qz_cv *cv, qz_cv_state *state, const char **in, int32_t *left,
                         char **out, int32_t *room, int32_t *lossy);

}  // extern "C"
