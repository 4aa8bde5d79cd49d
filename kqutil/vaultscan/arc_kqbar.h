// The XBSA input driver: the archive read back from a backup service through
// the calls of xbsa/xbsa_api.h, one stored object per unit. The objects are
// those of one backup action (VS_ACTIONID) of the backup tool, listed in its
// boot file (VS_ZQBAR; the rotation program renames old ones to
// zqbar.N.yyMMdd.HHmmss).
//
// Boot file: text lines of at most 1023 characters, eleven fields separated
// by white space:
//   1 text, at most 18   object space name "/<1>", first path component
//   2 text, at most 18   second path component
//   3 text, at most 5    resource type
//   4 int32              not used
//   5 int32              backup action id
//   6 int32              third path component ("/<1>/<2>/<6>")
//   7, 8 int32           the two words of the copy id
//   9, 10, 11 text, at most 19 each, not used (may be missing)
// A field longer than its limit, a line longer than 1023 characters and a
// number that is not a whole decimal int32 are refused, never cut: the line
// is skipped with "Boot file line %d refused: %s" (the reason). A line with
// fewer than eight fields is skipped likewise.
//
// Every unit has the number 1; the units are the lines of the action in file
// order, the file read forward across opens. The first open checks the block
// size (below 65536 bytes, since the data block carries it in 16 bits:
// "Block size of %d bytes is too large for XBSA input: it must be below 65536
// bytes"), loads the library (arc_nt_dl.h), makes the descriptor, calls
// BSAInit and opens the boot file; a failure there ends the input (-1). Each
// unit is one transaction: BSABeginTxn and BSAGetObject at its first read,
// BSAGetData for the next blocks, BSAEndData and BSAEndTxn (vote 2) at its
// close. A delivered count above the buffer's length fails the read ("XBSA
// delivered %d bytes into a block of %d bytes"); a count that is not whole
// pages gives "Data block not multiple of pagesize(4096)." and the whole
// pages are used.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "xbsa/xbsa_api.h"

enum { ARC_BOOT_LINE_MAX = 1023 };

struct arc_boot_line {
  char space[19];     // field 1
  char path[19];      // field 2
  char resource[6];   // field 3
  int32_t unused4;
  int32_t action;     // field 5
  int32_t component;  // field 6
  int32_t copy_left, copy_right;
  char extra[3][20];  // fields 9-11, empty when missing
};

struct arc_bsa_gfd {
  int32_t action_id;
  char boot_path[128];
  FILE *boot;
  int32_t boot_lines;  // lines read so far
  arc_boot_line line;
  uint32_t handle;
  xbsa_object_descriptor object;
  xbsa_object_owner owner;
  char *environment[2];
  xbsa_api_version version;
  xbsa_data_block block;
  int16_t state;  // 2 initialised, 4 object opened, 5 data flowing, 7 transaction ended
  int16_t last_rc;
  int16_t found;
};

extern "C" {
// Splits one boot-file line (without its newline; len bytes, no NUL needed)
// into *out. 0, or -1 with the reason in why (size bytes).
int32_t arc_boot_parse_line(const char *text, size_t len, arc_boot_line *out, char *why, size_t size);

arc_bsa_gfd *arc_bsa_alloc_gfd(void);
void arc_bsa_free_gfd(arc_bsa_gfd *g);

int32_t arc_bsa_open(void **gfd, uint8_t **buffer);
int32_t arc_bsa_read(void *gfd, uint8_t **buffer);
int32_t arc_bsa_close(void *gfd);
void arc_bsa_release(void *gfd);
}
