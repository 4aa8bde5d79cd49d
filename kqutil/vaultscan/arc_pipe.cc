/*
 * Reads one unit from a named pipe, in blocks gathered into a single buffer that lives as long as
 * the handle. Open allocates both and publishes the pipe handle in the shared arc_chunks; close
 * shuts the pipe but keeps the memory, which arc_pipe_release frees.
 */
#include "kqutil/vaultscan/arc_pipe.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "kqutil/vaultscan/arc_chunk.h"
#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_input.h"
#include "kqutil/vaultscan/arc_message.h"
#include "kqutil/vaultscan/arc_page.h"
#include "oslib/file_pipe.h"
#include "runtime/rt_tls.h"

extern "C" int32_t arc_pipe_open(void **gfd, uint8_t **buffer) {
  if (*gfd) return 0;  // the pipe carries exactly one unit
  // Bits 4 to 23 of the control word give the size in KiB: 0x100 yields 16, so 16384 bytes go to
  // the check.
  int32_t size = arc_check_block_size((int64_t)((arc_config.control_word >> 4) & 0xFFFFF) * 1024);
  arc_pipe_gfd *g = (arc_pipe_gfd *)calloc(1, sizeof *g);
  uint8_t *buf = g ? (uint8_t *)malloc((size_t)size) : nullptr;
  if (!buf) {
    arc_message(MSG_ERROR, "Error(%d) allocating memory", errno);
    free(g);
    return -1;
  }
  g->handle = INVALID_HANDLE_VALUE;
  g->tape = -1;
  g->block_size = size;
  g->buffer = buf;
  snprintf(g->name, sizeof g->name, "%s", arc_config.pipe_name);
  *gfd = g;
  *buffer = buf;
  if (arc_mode & ARC_VERBOSE) arc_message(MSG_TIME, "Data transfer opened");
  // The caller already holds g and its buffer, so a failed open leaves them for arc_pipe_release
  // to free.
  HANDLE h = NT_OpenPipe(g->name);
  if (h == INVALID_HANDLE_VALUE) {
    arc_message(MSG_ERROR, "Error(%d) opening pipe (%s)", rt_tls()->os_errno, g->name);
    return -1;
  }
  g->handle = h;
  if (arc_chunks) arc_chunks->pipe_handle = (int32_t)(intptr_t)h;
  return 1;
}

extern "C" int32_t arc_pipe_read(void *gfd, uint8_t **buffer) {
  arc_pipe_gfd *g = (arc_pipe_gfd *)gfd;
  if (!g || g->handle == INVALID_HANDLE_VALUE) return -1;
  *buffer = g->buffer;
  uint32_t filled = 0, got = 0;
  // A pipe may deliver less than asked, so reads are appended until the block is full or one
  // brings no bytes.
  while (filled < (uint32_t)g->block_size) {
    got = 0;
    int32_t r = nt_file_read_overlapped(g->handle, g->buffer + filled, (uint32_t)g->block_size - filled, &got,
                                        nullptr);
    if (r != 0 && rt_tls()->os_errno == 4) continue;
    if (got == 0) break;
    filled += got;
  }
  if (got == 0) arc_message(MSG_DBG2, "0 byte Read -- End of pipe");
  g->reads++;
  return (int32_t)(filled / ARC_RPAGESIZ);
}

extern "C" int32_t arc_pipe_close(void *gfd) {
  arc_pipe_gfd *g = (arc_pipe_gfd *)gfd;
  if (!g) {
    arc_message(MSG_DBG4, "gfd is null in arc_tape_close");
    return 0;
  }
  if (g->handle != INVALID_HANDLE_VALUE) {
    if (arc_mode & ARC_VERBOSE) arc_message(MSG_TIME, "Data transfer complete.");
    NT_CloseHandle(g->handle);
    if (arc_chunks) arc_chunks->pipe_handle = -1;
  }
  // Marks the pipe closed, so a second close or the release does not close it again and a later
  // read returns -1.
  g->handle = INVALID_HANDLE_VALUE;
  return 0;
}

extern "C" void arc_pipe_release(void *gfd) {
  arc_pipe_gfd *g = (arc_pipe_gfd *)gfd;
  if (!g) return;
  if (g->handle != INVALID_HANDLE_VALUE) NT_CloseHandle(g->handle);
  free(g->buffer);
  free(g);
}
