// The message catalogue compiler: source lines to a .qxm catalogue.
//
// Source: one message a line, "number<TAB>text". The number is decimal with
// an optional '-' (error messages are stored under their negative numbers);
// the text takes the escapes \n (newline), \t (tab) and \\ (backslash), and
// every other byte stands for itself. Empty lines and lines whose first byte
// is '#' are skipped. The compiled text is the text with a newline added.
//
// Output (all integers big-endian): 0xFE, the index kind, the entry count
// (signed 16-bit), the index sorted by ascending signed number, then the
// texts in the same order. Kind 'h' (8-byte entries: number as signed
// 16-bit, length 16-bit, offset 32-bit) when every number fits 16 bits, else
// 'i' (10-byte entries: number as signed 32-bit). The writer is written from
// the format alone, not from the runtime's reader.
//
// Refused, with the line number: a line without a tab or with a bad number
// (no digits, other bytes, out of the 32-bit range), a bad escape, a
// duplicate number, a text whose length with its newline exceeds 65535
// bytes; and more than 32767 messages in one source.
#pragma once
#include <stdint.h>

#include <string>

// 0 and the catalogue bytes in *out; -1 and "LINE: reason" (or a reason
// without line) in *error.
int32_t msgc_compile(const std::string &source, std::string *out, std::string *error);
