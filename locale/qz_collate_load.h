// The LC_COLLATE section of a locale object file: collation mode, the
// collation tree (character -> collation index), level count and directions,
// the weight tables, collating elements and expansions, and the two tables
// derived for single-byte work; and the conversion of a wide character to
// bytes by the collation tree.
//
// Section after "### LC_COLLATE\n": a mode line ("as_specified\n" or
// "thai_smo\n", which ends the section), the tree (16-bit elements), six
// decimals V H L E X W, L directions of 4 hex digits each with no separator,
// E element records (1 hex digit n, 4 hex digits index, n x 8 hex digits),
// X expansion records (1 hex digit n, n x 8 hex digits), then the weights:
// for each index 0..H, for each level, 4 hex digits.
#ifndef TAVL_LOCALE_QZ_COLLATE_LOAD_H
#define TAVL_LOCALE_QZ_COLLATE_LOAD_H

#include <cstdint>
#include <cstdio>

#include "locale/qz_locale.h"

extern "C" {

// Bounds of the declared counts; the reader refuses larger ones (error 11).
enum {
  QZ_COLL_MAX_INDEX = 65535,     // collation indexes are 16-bit
  QZ_COLL_MAX_EXPANSIONS = 16384, // a weight names an expansion in 14 bits
  QZ_COLL_MAX_ELEMENTS = 65536,
  QZ_COLL_WEIGHT_EXPANSION = 0x4000,
  QZ_COLL_WEIGHT_TWO_PART = 0x8000,
};

// Reads the section into the locale's empty LC_COLLATE. 0 read; -1 failed:
// an unknown mode line leaves the cell alone; 3 no memory; 21 or 3 from the
// tree; 11 for counts out of bounds, an element index above H, an expansion
// reference outside the expansions, or a tree index above H.
int32_t qz_collate_read(FILE *fp, qz_locale *loc);

// One collating element record / one expansion record; 0 or -1 (error set).
int32_t qz_coll_elem_read(FILE *fp, qz_locale *loc, qz_coll_element *elem);
int32_t qz_coll_exp_read(FILE *fp, qz_locale *loc, qz_coll_expansion *exp);
// Single-byte expansion tables of each level; clears the error cell. 0 or -1.
int32_t qz_coll_byte_tables(qz_locale *loc);
// Element-start flags (only when there are elements): 256 flags, followed in
// the same allocation by
//   - QZ_COLL_ELEM_FILTER_WORDS words of a filter of the first characters of
//     256 and above: bit qz_coll_elem_filter_bit(v) is set for each such first
//     character v;
//   - at word QZ_COLL_ELEM_BY_FIRST a count m, then the numbers of the m
//     elements with characters, ordered by first character and within one
//     first character in table order;
// so that a comparison tries at a position only the elements that begin
// with its character, first in table order first. 0 or -1.
int32_t qz_coll_elem_starts(qz_locale *loc);
enum {
  QZ_COLL_ELEM_FILTER_WORDS = 256,
  QZ_COLL_ELEM_BY_FIRST = 256 + QZ_COLL_ELEM_FILTER_WORDS,
};
inline uint32_t qz_coll_elem_filter_bit(qz_wchar v) {
  return (v * 2654435761u) >> (32 - 13);  // 13 bits: 256 words of 32
}

// Rows of the one-byte characters of the collation tree, for the fast roads:
// per level the sort-key bytes a byte's character writes there (the digit
// groups of its weights, an expansion's in the level's direction, second
// parts with codes), and the level-1 weight the comparison walks. They are
// made from LC_COLLATE alone, the character's wide value being the byte; the
// roads that use them check that the code set reads the byte so. A byte is
// left out (ok 0) when some level's weights end the level at it, lose a
// character of an expansion, or need more than a row holds.
enum { QZ_COLL_ROW_BYTES = 16 };
struct qz_coll_rows {
  int32_t levels;       // levels with rows: the locale's levels
  int32_t coded;        // some row holds a code's digit group
  int32_t code_digits;  // the digits of those groups (the code set's at read)
  uint8_t ok[256];    // 1: the byte's character has a row at every level
  uint8_t elem[256];  // 1: a collating element may begin with the byte
  // 1: an element may match with the byte after its first (0 standing for
  // the end of a counted string): a byte that may begin an element and is
  // followed by none of these begins none.
  uint8_t elem_next[256];
  // Level-1 weight of the byte's character when plain (no expansion, no
  // second part) and the first level goes forward; 1 ignorable; 0 none.
  uint16_t w1[256];
  uint16_t total[256];                // the byte's rows of all levels together
  uint8_t longest[QZ_LC_MAX_LEVELS];  // longest row of each level
  // Byte 0 the row's length, then its key bytes. One row more at the end, so
  // that a row can be copied whole from byte 1.
  uint8_t row[QZ_LC_MAX_LEVELS][256][QZ_COLL_ROW_BYTES];
  uint8_t pad[QZ_COLL_ROW_BYTES];
  // Two-byte characters of the collation tree whose first byte is 0x80 or
  // above, their wide value being their two bytes: for a first byte f with
  // pairs, pair_first[f] is 1 + the number of the pair of second byte
  // pair_lo[f], and the pairs of second bytes pair_lo[f]..pair_hi[f] follow
  // it (0: none). The roads that use them check that the code set reads the
  // two bytes as one character and converts by the general slot. At most
  // QZ_COLL_MAX_PAIRS pairs, the first bytes in ascending order.
  int32_t pair_count;
  int32_t pair_first[256];
  uint8_t pair_lo[256], pair_hi[256];
  struct qz_coll_pair *pairs;  // pair_count records, in the same allocation
  // The pairs' key bytes, level after level per pair, with QZ_COLL_ROW_BYTES
  // bytes more at the end so that a piece can be copied in whole blocks.
  uint8_t *pair_bytes;
};
enum { QZ_COLL_MAX_PAIRS = 4096 };
struct qz_coll_pair {
  uint32_t at;    // first key byte in pair_bytes
  uint16_t w1;    // as qz_coll_rows.w1
  uint8_t ok;     // as qz_coll_rows.ok, and no collating element begins with it
  uint8_t len[QZ_LC_MAX_LEVELS];  // key bytes per level
};
// Derives loc->coll_rows (none for Thai, code-set order or a collation tree
// of longer characters). 0, or -1 with 3.
int32_t qz_coll_rows_build(qz_locale *loc);

// Writes the bytes of wc by the collation tree into out (at most 4 bytes).
// Their number, or -1 with error 1 when wc is not a character of the tree
// (bytes already accepted stay in out). Exported.
int32_t __qz_sl_wctomb(qz_locale *loc, char *out, qz_wchar wc);

}  // extern "C"

#endif  // TAVL_LOCALE_QZ_COLLATE_LOAD_H
