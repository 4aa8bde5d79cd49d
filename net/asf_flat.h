// The flat buffer of the hand-off of associations: a caller's block in
// which records are laid out one after another, each pointer replaced by
// an offset from the start of the block.
#pragma once
#include <stdint.h>

enum { ASF_FLAT_UNALIGNED = 1 };  // flag: no 4-byte padding after an area

struct asf_flat_buffer {
  int32_t flags;
  int32_t pool;       // for the records a reader allocates
  unsigned char *base;
  int32_t capacity;   // bytes
  int32_t used;       // bytes written or read so far
};

extern "C" {
// A record over base (not owned), or null: a base that is not 4-byte
// aligned is refused unless flag 1 is set; also a null base or a negative
// capacity.
asf_flat_buffer *asf_flat_new(int32_t flags, int32_t pool, void *base, int32_t capacity);
// Frees the record (not the block): 0, or -1 for null.
int32_t asf_flat_free(asf_flat_buffer *flat);
}
