// Byte-tree writer: collects characters (1 to 4 bytes each) with their
// elements and writes the tree's text form, nested or pooled, as the locale
// library's tree loader reads it inside .lco and .cvo files.
//
// The writer knows nothing of the loader's code; it is written from the text
// form alone so that a misreading on one side shows up on the other.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string>

struct btw_tree;

// Appends the text of one element of `size` bytes to `out`.
typedef void (*btw_elem_writer)(std::string &out, const unsigned char *elem, size_t size);

// 2-byte elements as four hex digits of the host-order 16-bit value.
void btw_elem_hex16(std::string &out, const unsigned char *elem, size_t size);
// Converter elements: byte 0 as two hex digits, then (byte 0 & 7) further
// bytes as two hex digits each.
void btw_elem_cvo(std::string &out, const unsigned char *elem, size_t size);

// New empty tree; `default_elem` (elem_size bytes) is copied. Null for size 0.
btw_tree *btw_new(size_t elem_size, const void *default_elem, btw_elem_writer writer);
void btw_delete(btw_tree *t);

// Adds the character `bytes[0..len)` with its element (null: the default).
// 0; -1 when len is outside 1..4 or the character and one already added are
// each other's prefix. Adding the same bytes again replaces the element.
int btw_add(btw_tree *t, const unsigned char *bytes, size_t len, const void *elem);

// Number of characters added.
size_t btw_count(const btw_tree *t);

enum btw_form { BTW_NESTED = 0, BTW_POOLED = 1 };

// The tree's text: header (longest, shortest, flags), default element, then
// the nested root record or the pooled part. Element tables and blocks hold
// run-length records; in the pooled form identical tables and blocks are
// written once. An empty tree has longest 0 and shortest 4.
std::string btw_write(const btw_tree *t, btw_form form);
