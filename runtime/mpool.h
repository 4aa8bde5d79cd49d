// Per-thread memory pool: many small allocations served from few heap blocks,
// never released one by one.
//
// A pool is a chain of blocks ordered by decreasing free bytes. Blocks are
// 1020 bytes (8 of them counted as header); the first block offers 1000 bytes;
// a request of 500 bytes or more, after rounding up to a multiple of 4, gets a
// block of its own of the request plus 8 bytes, with 0 bytes left free.
// The pool handle is the address of the chain's list head, kept in the first
// block.
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {
// A new pool of one zeroed 1020-byte block with 1000 bytes free; null when
// memory runs out.
void *mpool_new(void);
// Zero-filled memory aligned to 4 bytes from the pool; null for a null pool,
// when memory runs out (the pool is then unchanged) or for a size whose block
// arithmetic would overflow.
void *mpool_alloc_in(size_t size, void *pool);
// mpool_alloc_in from the calling thread's current pool (rt_tls()->cur_pool).
void *mpool_alloc(size_t size);
// Releases every block of a pool. Used only at thread exit.
void mpool_release(void *pool);
}

// Inspection for tests: the free count of the i-th block of the chain (-1 past
// its end) and the number of blocks.
int mpool_block_free(void *pool, int i);
int mpool_block_count(void *pool);
