// The tape driver: VS_TAPEDEV read directly in blocks of VS_TAPEBLOCK KB, the
// operator changing tapes at prompts on standard output answered on standard
// input. INFO/TAPE gets "Started tape %d\n" at every open and
// "Finished tape %d with %d reads\n" at every close.
//
// Prompt: "\nPlease put in tape number N.\nType N <return> or 0 to end: "; an
// answer of 0 or less, or N itself, ends it; the end of standard input
// counts as 0. Any other number, or a line without a number, gives
// "\n Incorrect input (%d). Please try again." (the number, or the answer
// last typed), the rest of the line is dropped and the prompt repeats.
//
// The first block of each tape carries the tape header page:
//   versions 7, 9: slot 8 int32 block size in bytes, slot 10 int32 tape number
//   version 5: int32 -1 at 0, int16 tape number at 14, int32 block size in KB
//   at 16
// Every insertion is checked, also the one after a wrong tape. A block-size
// mismatch ends the process; a wrong tape number ends the unit (the read
// fails) and the same tape is asked for again.
#pragma once
#include <stdint.h>
#include <stdio.h>

struct arc_tape_gfd {
  int fd;                // -1 when closed
  char device[128];
  int32_t block_size;    // bytes
  int32_t next_tape;
  int32_t current_tape;  // the tape asked for at the last open
  int32_t reads;         // of the current tape
  int32_t total_reads;
  int32_t failures;      // read failures in a row
  int32_t header_checked;  // the header of the tape now in the drive was checked
  uint8_t *buffer;
};

extern "C" {
int32_t arc_tape_open(void **gfd, uint8_t **buffer);
int32_t arc_tape_read(void *gfd, uint8_t **buffer);
int32_t arc_tape_close(void *gfd);
void arc_tape_release(void *gfd);
// 0; -9 wrong tape; -1 not a header. A block-size mismatch is fatal.
int32_t arc_tape_check_header(arc_tape_gfd *g, const uint8_t *page);
int32_t arc_tape_check_header_v5(arc_tape_gfd *g, const uint8_t *page);
}

// Where the prompt's answers are read (standard input unless a test sets
// another stream) and the forgetting of the process-wide tape state; tests.
extern FILE *arc_tape_answers;
void arc_tape_reset(void);
