// The process-wide character class table and case maps of the client runtime,
// and their per-thread set-up from DBNLS.
//
// Class slots are indexed by character + 1: slot 0 stands for end of file,
// slot c + 1 for the byte c, so 0xFF has its own slot.
#pragma once
#include <stdint.h>

enum {
  RT_CT_UPPER = 0x01,
  RT_CT_LOWER = 0x02,
  RT_CT_DIGIT = 0x04,
  RT_CT_SPACE = 0x08,
  RT_CT_PUNCT = 0x10,
  RT_CT_CNTRL = 0x20,
  RT_CT_XDIGIT = 0x40,
  RT_CT_PRINT = 0x80,
};

struct rt_ctype_tables {
  unsigned char cls[258];
  unsigned char lower[256];
  unsigned char upper[256];
};

extern "C" {
// Shared by all threads; starts with the built-in ASCII contents.
extern rt_ctype_tables rt_ctype_table;

// Once per thread: with DBNLS "1" or "2" rebuilds the tables from the C
// runtime's LC_CTYPE taken from the environment (-1 when that setlocale fails
// or there is no client record), otherwise reinstalls the built-in upper half.
int32_t rt_nls_ctype_init(void);
}

// Class flags of a byte (0..255) or of EOF (-1).
inline int rt_ctype_flags(int c) { return rt_ctype_table.cls[c + 1]; }
inline bool rt_ctype_is_space(int c) { return (rt_ctype_table.cls[c + 1] & RT_CT_SPACE) != 0; }
