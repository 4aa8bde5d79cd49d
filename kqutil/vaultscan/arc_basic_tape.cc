/*
 * Reads archive pages from a tape device while an operator changes tapes by number at the console.
 * The first arc_tape_open allocates the state and its single buffer; later opens with the same
 * handle reuse both and ask for next_tape. arc_tape_read then refills that buffer block by block
 * and checks the tape header once per open. arc_tape_close ends one tape but keeps the state, so
 * the next can be opened; arc_tape_release frees it. A wrong or blank tape sets next_tape back, so
 * the following open asks for the same number.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_input.h"
#include "kqutil/vaultscan/arc_message.h"
#include "kqutil/vaultscan/arc_page.h"
#include "kqutil/vaultscan/arc_restart.h"
#include "kqutil/vaultscan/arc_sv_page.h"
#include "kqutil/vaultscan/arc_sys.h"
#include "kqutil/vaultscan/arc_tape.h"
#include "oslib/file_io.h"

// While this is null, answers are read from stdin.
FILE *arc_tape_answers = nullptr;

namespace {

// Keeps the last number parsed, so a line without a number makes the retry message show the
// earlier one.
int32_t last_answer = 0;

void tape_info(const char *format, int32_t a, int32_t b = 0) {
  if (FILE *f = arc_info_open("TAPE", 0)) {
    fprintf(f, format, a, b);
    fclose(f);
  }
}

// One line of the answers; false at the end of the input. The whole line is
// taken, however long, so that nothing of it is read as the next answer.
bool read_line(std::string *line) {
  FILE *in = arc_tape_answers ? arc_tape_answers : stdin;
  line->clear();
  int c;
  while ((c = fgetc(in)) != EOF) {
    if (c == '\n') return true;
    if (line->size() < 4096) line->push_back((char)c);
  }
  // A last line without a newline still counts as an answer if it holds any text.
  return !line->empty();
}

// The operator's answer for a tape: 0 or less, or the tape itself.
int32_t ask_for_tape(int32_t tape) {
  for (;;) {
    printf("\nPlease put in tape number %d.\nType %d <return> or 0 to end: ", tape, tape);
    fflush(stdout);
    std::string line;
    // End of input counts as 0; prompting again would loop forever.
    if (!read_line(&line)) return last_answer = 0;
    char *end = nullptr;
    errno = 0;
    long v = strtol(line.c_str(), &end, 10);
    // Text after the digits is ignored, so "3x" is taken as 3, while an empty line or a value
    // outside int32 is refused.
    bool number = end != line.c_str() && errno == 0 && v >= INT32_MIN && v <= INT32_MAX;
    if (number) last_answer = (int32_t)v;
    if (number && (last_answer <= 0 || last_answer == tape)) return last_answer;
    printf("\n Incorrect input (%d). Please try again.", last_answer);
  }
}

// The tape header's int32 in a slot of 4 bytes, or false.
bool header_slot(const uint8_t *page, int32_t i, int32_t *value) {
  const uint8_t *p = arc_slot_record(page, i, 4, nullptr);
  if (!p) return false;
  *value = arc_get32(p);
  return true;
}

// arc_tape_open has already advanced next_tape, so a mismatch undoes that: with tape 3 asked for
// and 2 found, next_tape goes from 4 back to 3.
int32_t check_tape_number(arc_tape_gfd *g, int32_t found) {
  if (found == g->current_tape) return 0;
  arc_message(MSG_ERROR, "Wrong tape number %d != %d", found, g->current_tape);
  printf("Wrong tape number %d != %d\n", found, g->current_tape);
  fflush(stdout);
  g->next_tape = g->current_tape;
  return -9;
}

}  // namespace

void arc_tape_reset(void) {
  last_answer = 0;
}

extern "C" int32_t arc_tape_check_header(arc_tape_gfd *g, const uint8_t *page) {
  int32_t size, tape;
  // Slot 8 holds the block size in bytes and slot 10 the tape number.
  if (!header_slot(page, 8, &size) || !header_slot(page, 10, &tape)) {
    arc_message(MSG_ERROR, "Tape %d does not begin with a tape header page", g->current_tape);
    return -1;
  }
  if (size != g->block_size) arc_message(MSG_ERROR | MSG_FATAL, "Blocksize mismatch %d != %d", size, g->block_size);
  return check_tape_number(g, tape);
}

extern "C" int32_t arc_tape_check_header_v5(arc_tape_gfd *g, const uint8_t *page) {
  if (arc_get32(page) != -1) {
    arc_message(MSG_ERROR, "Not a Pre-VSA archive tape header");
    return -1;
  }
  int32_t kb = arc_get32(page + 16);
  // This header gives the size in kilobytes. The product is taken in 64 bits because 2097152 *
  // 1024 is already 2^31, one past the int32 range.
  if ((int64_t)kb * 1024 != g->block_size)
    arc_message(MSG_ERROR | MSG_FATAL, "Blocksize mismatch %d != %d", kb, g->block_size);
  return check_tape_number(g, arc_get16(page + 14));
}

extern "C" int32_t arc_tape_open(void **gfd, uint8_t **buffer) {
  arc_tape_gfd *g = (arc_tape_gfd *)*gfd;
  if (!g) {
    int32_t size = arc_check_block_size(arc_config.block_size);
    g = (arc_tape_gfd *)calloc(1, sizeof *g);
    uint8_t *buf = g ? (uint8_t *)malloc((size_t)size) : nullptr;
    if (!buf) {
      arc_message(MSG_ERROR, "Error(%d) allocating memory", errno);
      free(g);
      return -1;
    }
    // calloc left 0 here, which is a valid descriptor that arc_tape_release would close.
    g->fd = -1;
    g->buffer = buf;
    g->block_size = size;
    snprintf(g->device, sizeof g->device, "%s", arc_config.tape_dev);
    g->next_tape = 1;
    // On a restart a configured tape number wins; otherwise reading resumes after the last
    // finished unit, so 4 gives 5, and 0 or less gives 1.
    if (arc_mode & ARC_RESTART) {
      if (arc_config.restart_tape > 0) {
        g->next_tape = arc_config.restart_tape;
      } else {
        int32_t last = arc_last_unit_done(0);
        g->next_tape = (last > 0 ? last : 0) + 1;
      }
    }
    *gfd = g;
  }
  *buffer = g->buffer;

  int32_t answer = ask_for_tape(g->next_tape);
  if ((arc_mode & ARC_VERBOSE) && answer != 0) arc_message(MSG_TIME, "Tape %d started", answer);
  tape_info("Started tape %d\n", answer);
  // Answer 0 ends the input: the state is freed and the caller's pointers are cleared. A negative
  // answer leaves the handle allocated, still to be released.
  if (answer == 0) {
    arc_tape_release(g);
    *gfd = nullptr;
    *buffer = nullptr;
    return 0;
  }
  if (answer < 0) return answer;  // the input ends as a failure; nothing to open
  g->current_tape = answer;
  g->next_tape++;
  int fd;
  do {
    fd = open(g->device, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  arc_message(MSG_DBG2, "opening tape device %d=open(%s)", fd, g->device);
  if (fd < 0) {
    arc_message(MSG_ERROR, "Error(%d) opening tape device(%s)", errno, g->device);
    return -1;
  }
  g->fd = fd;
  g->failures = 0;
  // The tape now in the drive may be another than the one before, even when
  // the same number was asked for again after a wrong tape.
  g->header_checked = 0;
  return answer;
}

extern "C" int32_t arc_tape_read(void *gfd, uint8_t **buffer) {
  arc_tape_gfd *g = (arc_tape_gfd *)gfd;
  if (!g || g->fd < 0) return -1;
  *buffer = g->buffer;
  ssize_t n;
  for (;;) {
    n = arc_sys_read(g->fd, g->buffer, (size_t)g->block_size);
    if (n >= 0) break;
    arc_message(MSG_CRITICAL, "Error(%d) reading tape device(%s)", errno, g->device);
    // A successful read clears failures, so only consecutive errors add up to three.
    if (++g->failures >= 3) arc_message(MSG_CRITICAL | MSG_FATAL, "Unable to read tape device");
    arc_message(MSG_CRITICAL, "Retrying read");
    nt_sleep(2);
  }
  g->failures = 0;
  if (n == 0)
    arc_message(MSG_DBG2, "0 byte Read -- End of tape");
  else if (n < g->block_size)
    arc_message(MSG_WARNING, "Not a complete buffer");
  g->reads++;
  if (n < ARC_RPAGESIZ && !g->header_checked) {
    // A tape that ends before its first page (a blank tape) has no header: it
    // is refused as a wrong tape is, never recorded as read, and asked for
    // again.
    g->header_checked = 1;
    arc_message(MSG_ERROR, "Tape %d does not begin with a tape header page", g->current_tape);
    g->next_tape = g->current_tape;
    return -1;
  }
  if (!g->header_checked) {
    g->header_checked = 1;
    int32_t r;
    if (arc_config.kj_version == 7 || arc_config.kj_version == 9) {
      r = arc_tape_check_header(g, g->buffer);
    } else if (arc_config.kj_version == 5) {
      r = arc_tape_check_header_v5(g, g->buffer);
    } else {
      arc_message(MSG_ERROR, "Unkown Version Number (%d)", arc_config.kj_version);
      r = -1;
    }
    // The caller sees -1 for every refused header, including the -9 of a wrong tape number.
    if (r != 0) return -1;
  }
  // Counts whole pages, the header page included; a trailing part of a page is dropped, and 0
  // means no full page was left.
  return (int32_t)(n / ARC_RPAGESIZ);
}

extern "C" int32_t arc_tape_close(void *gfd) {
  arc_tape_gfd *g = (arc_tape_gfd *)gfd;
  if (!g) {
    arc_message(MSG_DBG4, "gfd is null in arc_tape_close");
    return 0;
  }
  arc_message(MSG_DBG2, "closing tape device fd=%d", g->fd);
  if (arc_mode & ARC_VERBOSE) arc_message(MSG_TIME, "Tape %d completed", g->current_tape);
  g->total_reads += g->reads;
  tape_info("Finished tape %d with %d reads\n", g->current_tape, g->reads);
  g->reads = 0;
  if (g->fd >= 0) {
    int fd = g->fd;
    // Cleared before close, so that a failed close is not repeated by arc_tape_release.
    g->fd = -1;
    if (close(fd) != 0 && errno != EINTR) {
      arc_message(MSG_ERROR, "Error(%d) closeing tape device(%s)", errno, g->device);
      return -1;
    }
  }
  return 0;
}

extern "C" void arc_tape_release(void *gfd) {
  arc_tape_gfd *g = (arc_tape_gfd *)gfd;
  if (!g) return;
  if (g->fd >= 0) close(g->fd);
  free(g->buffer);
  free(g);
}
