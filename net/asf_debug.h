// The debug dump of the association services, switched on by the setting
// TAVERLINASFDBG: a sequence of letters, optionally followed by ':' and a
// file name that runs to the end of the setting.
//
//   A all categories (0x17)   C category 0x2   E category 0x1
//   O category 0x4            S category 0x10
//   l option 0x2              t option 0x4
//
// The categories, options and stream are kept in asf_global. A new file is
// created readable and writable by its owner only; an existing one is
// truncated and keeps its mode; a symbolic link is never followed (the
// open fails). The file receives a header:
//   "ASF Debug Dump  version 6.0\n"
//   "Dump created on: " and the ctime form of the local time (ending "\n")
//   "TAVERLINASFDBG = <setting>\n\n"
// Nothing else is written to it: no password, connection request or data.
#pragma once
#include <stdint.h>
#include <stdio.h>

enum {
  ASF_DBG_E = 0x1, ASF_DBG_C = 0x2, ASF_DBG_O = 0x4, ASF_DBG_S = 0x10, ASF_DBG_ALL = 0x17,
  ASF_DBG_OPT_L = 0x2, ASF_DBG_OPT_T = 0x4,
};

extern "C" {
// Reads the setting into the global state: 0, or -1 without a global state
// or for a bad setting ("Error: invalid option or category - %c \n" or
// "Error: can't open file - %s\n" on standard error; categories and options
// 0 and the stream standard error then).
int32_t asf_debug_init(void);
// Writes the header; 0.
int32_t asf_debug_header(FILE *stream, const char *setting);
// Writes the current local date and time in the ctime form; 0.
int32_t asf_debug_time(FILE *stream);
// Closes the dump file when one is open; the stream becomes standard error.
void asf_debug_close(void);
}
