// The archive checker's configuration: the block of settings filled once at
// start (vs_config.std first, the command line second) and the run-mode flags.
//
// vs_config.std: text lines, each split into two white-space separated words,
// a key and a value. A key beginning with '#' makes a comment; unknown keys
// and empty lines are ignored; a known key without a value sets a text to
// empty and a number to 0. Keys are compared whole and case-sensitively.
// Numbers are read with prefix rules (decimal, 0x hexadecimal, 0 octal).
//
//   VS_DEBUG, VS_SLOTCHECK     int16 (refused outside -32768..32767)
//   VS_STORAGE, VS_FIND_FILE, VS_MSGPATH, VS_ZQBAR, BAR_BSALIB_PATH,
//   VS_TAPEDEV                 texts of at most 127 characters (longer ones
//                              are refused)
//   VS_CHUNK_LRUS              bitmap cache size, clamped to 3..300 after the
//                              whole file is read
//   VS_ACTIONID, VS_EMR        int32
//   VS_CLEANUP, VS_VERBOSE     not 0: ARC_DELETE, ARC_VERBOSE
//   VS_TAPEBLOCK               block size in KB, 0..1048575 (the range of the
//                              control word's block field; refused outside)
//   VS_MAX_ERRORS              error limit; 0..10 becomes 10, negative kept
//   VS_KJ_VERSION              0..5 give 5, 6..8 give 7, 9 and more (and any
//                              negative value) give 9
//   VS_EMR_CHUNK               1..2046 makes that chunk writable by the
//                              restore; any other value is reported and
//                              ignored; may repeat
//
// Every number must fit 32 bits (16 for the int16 keys); a value that does not
// is refused. A refused value fails the configuration: the run ends with
// "Unable to initialize vaultscan resources." and status 1, before any old
// work file is deleted.
#pragma once
#include <stdint.h>

enum : uint32_t {
  ARC_SCREEN = 0x0001,
  ARC_VERBOSE = 0x0002,
  ARC_VERSION = 0x0004,
  ARC_FIND = 0x0008,
  ARC_DELETE = 0x0010,
  ARC_RESTART = 0x0020,
  ARC_MORE_TAPES = 0x0040,
  ARC_PIPE = 0x0080,
  ARC_TAPE = 0x0100,
  ARC_XBSA = 0x0200,
  ARC_INIT = 0x0400,
  ARC_CHECKS = 0x0800,
  ARC_DELETE_EXIT = 0x1000,
  ARC_PERF = 0x2000,
  ARC_DRIVERS = ARC_PIPE | ARC_TAPE | ARC_XBSA,
};

enum {
  ARC_TEXT_MAX = 127,      // longest text setting
  ARC_CHUNK_MAX = 2046,    // highest chunk number
  ARC_LINE_MAX = 367,      // configuration line length the file is meant to keep
  ARC_TAPEBLOCK_MAX = 0xFFFFF,
  ARC_DEFAULT_MAX_ERRORS = 50000,
};

// Driver index of the selected input, in the order of the driver table.
enum { ARC_DRIVER_NONE = -1, ARC_DRIVER_TAPE = 0, ARC_DRIVER_PIPE = 1, ARC_DRIVER_XBSA = 2 };

// Restore-table entries.
enum { ARC_RESTORE_DENIED = -2, ARC_RESTORE_ALLOWED = -1 };

struct arc_config_block {
  char storage[ARC_TEXT_MAX + 1];    // work directory, "."
  char msgpath[ARC_TEXT_MAX + 1];    // message log, "./msg.log"
  char find_file[ARC_TEXT_MAX + 1];  // "./find_file"
  int16_t debug;                     // 0
  int16_t slotcheck;                 // 3
  int32_t chunk_lrus;                // 50, 3..300
  char pipe_name[ARC_TEXT_MAX + 1];  // -p; survives the reset
  char tape_dev[ARC_TEXT_MAX + 1];
  int32_t block_size;                // bytes
  int32_t emr;
  int32_t kj_version;                // 5, 7 or 9; 7
  int32_t max_errors;                // 50000
  int32_t action_id;
  char zqbar[ARC_TEXT_MAX + 1];
  char bsalib[ARC_TEXT_MAX + 1];
  int32_t restore_table[ARC_CHUNK_MAX + 1];  // by chunk number 1..2046
  uint32_t control_word;             // -c, kept whole
  int32_t restart_tape;              // -T, 0 when not given
  int32_t driver;                    // ARC_DRIVER_*
};

extern "C" {
extern arc_config_block arc_config;
extern uint32_t arc_mode;

// Resets the block to its defaults; the pipe name is kept.
void arc_config_defaults(void);
// Reads a configuration file over the defaults already set. 0; -1 when the
// file cannot be opened or read ("Unable to open configuration file %s"); -2 when a
// value was refused (the message names the key).
int32_t arc_read_config(const char *path);
// Writes the configuration summary to the message log.
void arc_print_config(void);
// Reads a number with prefix rules into *out; false unless the whole number
// fits [lo, hi]. Text after the digits is ignored, as strtol does.
bool arc_parse_number(const char *text, int64_t lo, int64_t hi, int64_t *out);
}
