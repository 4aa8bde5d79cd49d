/*
 * Holds the table of input drivers, picks the configured one and checks block sizes against the
 * page size.
 */
#include "kqutil/vaultscan/arc_input.h"

#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_kqbar.h"
#include "kqutil/vaultscan/arc_message.h"
#include "kqutil/vaultscan/arc_page.h"
#include "kqutil/vaultscan/arc_pipe.h"
#include "kqutil/vaultscan/arc_tape.h"

extern "C" const arc_input_driver arc_input_drivers[3] = {
    {"tape", arc_tape_open, arc_tape_read, arc_tape_close, arc_tape_release},
    {"pipe", arc_pipe_open, arc_pipe_read, arc_pipe_close, arc_pipe_release},
    {"xbsa", arc_bsa_open, arc_bsa_read, arc_bsa_close, arc_bsa_release},
};

extern "C" const arc_input_driver *arc_selected_driver(void) {
  int32_t d = arc_config.driver;
  // The range check keeps d inside the table, whose order must match the ARC_DRIVER_ numbers.
  if (!(arc_mode & ARC_DRIVERS) || d < ARC_DRIVER_TAPE || d > ARC_DRIVER_XBSA) return nullptr;
  return &arc_input_drivers[d];
}

extern "C" int32_t arc_check_block_size(int64_t bytes) {
  const int64_t max = (int64_t)ARC_TAPEBLOCK_MAX * 1024;
  // The limit in the message is rounded down to whole pages: 1048575 KB is not a multiple of 4 KB,
  // so it names 262143 pages.
  if (bytes <= 0 || bytes % ARC_RPAGESIZ != 0 || bytes > max)
    arc_message(MSG_ERROR | MSG_FATAL,
                "Invalid block size of %lld bytes: it must be a whole number of %d-byte pages, at most %lld bytes",
                (long long)bytes, ARC_RPAGESIZ, (long long)(max / ARC_RPAGESIZ * ARC_RPAGESIZ));
  // The cast loses nothing, as the largest accepted size is below 2^30.
  return (int32_t)bytes;
}
