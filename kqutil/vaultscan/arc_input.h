// Input drivers of the archive checker: the archive arrives in blocks of
// whole 4096-byte pages from a sequence of units (tapes; the pipe; backup
// objects), each opened, read block by block and closed.
//
//   open   (descriptor in/out, none before the first call; block buffer out)
//          unit number > 0 a unit is open; 0 no more input; < 0 failure
//   read   (descriptor, block buffer out): whole pages now in the buffer;
//          0 at the end of the unit; -1 failure
//   close  (descriptor, may be none): 0, or non-zero on failure
//   release (descriptor, may be none): frees the descriptor and its buffer
//          once the input is done with
//
// The table holds the drivers in the order tape, pipe, XBSA (the
// ARC_DRIVER_* numbers of arc_config.h).
#pragma once
#include <stdint.h>

struct arc_input_driver {
  const char *name;
  int32_t (*open)(void **gfd, uint8_t **buffer);
  int32_t (*read)(void *gfd, uint8_t **buffer);
  int32_t (*close)(void *gfd);
  void (*release)(void *gfd);
};

extern "C" {
extern const arc_input_driver arc_input_drivers[3];
// The driver the options selected, or null.
const arc_input_driver *arc_selected_driver(void);
// A block size in bytes must be a whole number of pages, 1 to 0xFFFFF KB
// (what the control word's 20 bits can give): returns it, or ends the
// process (status 1) with "Invalid block size of %lld bytes: ...".
int32_t arc_check_block_size(int64_t bytes);
}
