// The pipe driver: the archive written by the backup tool into the named
// pipe given with -p (a name \\host\pipe\name of the named-pipe stand-in),
// in blocks of the control word's block size. The pipe carries one unit;
// a second open reports no more input. A read fills the whole block unless
// the writer ends first; a partial page at the end is dropped.
#pragma once
#include <stdint.h>

#include "win32/w32_types.h"

struct arc_pipe_gfd {
  HANDLE handle;  // INVALID_HANDLE_VALUE when closed
  char name[128];
  int32_t block_size;
  int32_t tape;   // always -1
  int32_t reads;
  uint8_t *buffer;
};

extern "C" {
int32_t arc_pipe_open(void **gfd, uint8_t **buffer);
int32_t arc_pipe_read(void *gfd, uint8_t **buffer);
int32_t arc_pipe_close(void *gfd);
void arc_pipe_release(void *gfd);
}
