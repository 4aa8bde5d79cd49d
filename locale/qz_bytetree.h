// Byte tree: the locale library's table keyed by the bytes of a multibyte
// character, one byte per level. It tells whether a byte sequence is a
// character of the code set, how long it is, and gives the fixed-size element
// stored for it (class mask, case or collation index, converter target).
//
// A tree is created empty by its owner, filled once from its text form inside
// a .lco or .cvo file (qz_bt_load), then only read, and released with its
// owner. Look-ups record errors in the error cell of the error object
// (qz_set_error): 1 (QZ_EILSEQ) for bytes that are not a character, 7 for a
// character that runs past the available bytes. The cell is untouched on
// success.
//
// Text form (numbers are ASCII decimal tokens, hex n is exactly n hex digits):
//   longest shortest flags ws default-element ws then, flags bit 1 clear, the
//   root's nested node record, else the pooled part.
//   nested node: has-kinds has-elements ws [kind list] [element list]
//                then each continue byte's child record in byte order
//   pooled part: K E ws, K kind lists, E element lists, root's pooled record
//   pooled node: has-kinds has-elements ws kind-index element-index, children
//   kind record: hex2 start, hex3 length L, hex3 repeat R, L x hex2, ws
//   element record: hex2 start, hex3 L, hex3 R, L elements, ws
//   a record with L = 0 ends a list (its 8 hex digits only).
//
// The loader refuses (load error 11) what the tables cannot hold: a record
// that reaches past position 255 or a pattern longer than 256, a node reached
// through a continue byte without a kind table, a pooled node without kinds,
// pool indexes out of range, negative pool counts, more than 256 continue
// writes at one node, a character longer than the header's longest, and a
// text that ends early (end of file or read error before its last token).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {

typedef uint32_t qz_wchar;  // bytes of a multibyte character read big-endian

enum { QZ_BT_INVALID = 0, QZ_BT_CONTINUE = 1, QZ_BT_END = 4 };
enum { QZ_BT_FLAG_CREATED = 1, QZ_BT_FLAG_POOLED = 2 };

struct qz_bt_node {
  int32_t child_count;      // continue writes into the kind table; length of children
  int32_t kind_index;       // pooled kind table of this node, else -1
  int32_t elem_index;       // pooled element block of this node, else -1
  uint8_t *kinds;           // 256 kinds: 0 invalid, 1 continue, 4 end
  uint8_t *child_ix;        // 256 child numbers of the continue bytes; null when no children
  uint8_t *elems;           // 256 slots of 2^slot_shift bytes; null: default element
  qz_bt_node **children;    // child_count entries; null when no children
};

struct qz_byte_tree {
  uint32_t elem_size;       // bytes of one element, never 0
  int32_t max_len;          // longest character (0 until loaded)
  int32_t min_len;          // shortest character (4 until loaded)
  uint32_t flags;           // creator's flags | 1; the file's flags after loading
  int32_t n_elem_blocks;    // element blocks made (nested) or pooled
  int32_t n_kind_tables;    // kind tables made (nested, root's included) or pooled
  int32_t n_child_tables;   // child-index tables made
  int32_t load_error;       // 0, 21 too deep, 3 no memory, 11 malformed text
  qz_bt_node *root;
  uint8_t *default_elem;    // elem_size bytes
  int32_t slot_shift;       // least s with 2^s >= elem_size
  uint8_t **pool_kinds;     // pooled form: n_kind_tables kind tables
  uint8_t **pool_elems;     // pooled form: n_elem_blocks element blocks
  int32_t *pool_counts;     // pooled form: continue writes of each pooled kind table
};

// Reads one element's text at the stream's position into dest (size bytes).
typedef void (*qz_bt_elem_reader)(FILE *stream, void *dest, uint32_t size);

// New empty tree (flags | 1, longest 0, shortest 4, root with a zeroed kind
// table); default_elem's elem_size bytes are copied. Null when elem_size is 0
// or memory runs out (no error cell is written; owners report 3).
qz_byte_tree *qz_bt_create(uint32_t elem_size, uint32_t flags, const void *default_elem);

// Fills the tree from its text form at the stream's position. 0; -1 with the
// tree's load error: 21 longest above depth_limit or above 4 (nothing more
// read), 3 no memory, 11 malformed text. A failed tree stays releasable by qz_bt_free.
int32_t qz_bt_load(FILE *stream, qz_byte_tree *tree, int32_t depth_limit,
                   qz_bt_elem_reader reader);

// Element of the character at s (no length bound); null with error 1.
const void *qz_bt_lookup(const void *s, const qz_byte_tree *tree, void *err);
// As qz_bt_lookup; *used gets the bytes examined on success and failure.
const void *qz_bt_lookup_len(const void *s, const qz_byte_tree *tree, int32_t *used, void *err);
// At most n bytes: null with error 7 for n <= 0 or a character cut at n, 1 otherwise.
const void *qz_bt_nlookup(const void *s, const qz_byte_tree *tree, int32_t n, void *err);
// As qz_bt_nlookup; *used: 0 for n <= 0, n for a cut character, else bytes examined.
const void *qz_bt_nlookup_len(const void *s, const qz_byte_tree *tree, int32_t n, int32_t *used,
                              void *err);
// Length of the character at s; 0 with error 1.
int32_t qz_bt_charlen(const void *s, const qz_byte_tree *tree, void *err);
// Two-byte code sets: root child of s[1], slot s[0] of its block; no kind is
// tested. Null with error 7 for n < 2, error 1 when the root has no such child.
const void *qz_bt_lookup_pair(const void *s, const qz_byte_tree *tree, int32_t n, void *err);
// Element of the wide character w (its bytes big-endian, padded with leading
// zero bytes up to the shortest character); null with error 1.
const void *qz_bt_wc_lookup(void *err, qz_wchar w, const qz_byte_tree *tree);

int32_t qz_bt_max_len(const qz_byte_tree *tree);
int32_t qz_bt_min_len(const qz_byte_tree *tree);
int32_t qz_bt_error(const qz_byte_tree *tree);

// Releases the tree and everything it owns; null does nothing.
void qz_bt_free(qz_byte_tree *tree);

}  // extern "C"
