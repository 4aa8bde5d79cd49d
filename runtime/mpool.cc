// Per-thread memory pool. The free-count arithmetic is that of blocks whose
// header counts 8 bytes: a 1020-byte block hands out its bytes from offset 8
// upwards and its next free byte lies at 1020 minus its free count. On a
// 64-bit host the real header (next pointer and free count) is wider than 8
// bytes, so each block is allocated with the extra header bytes in front and
// every offset counted from the block start maps to
// header + (offset - 8).
#include "runtime/mpool.h"

#include <stdlib.h>

#include "runtime/rt_tls.h"

namespace {

struct blk_hdr {
  blk_hdr *next;
  int16_t free;
};

constexpr size_t k_block = 1020;      // ordinary block
constexpr size_t k_counted_hdr = 8;   // header bytes the arithmetic counts
constexpr int16_t k_first_free = 1000;
constexpr size_t k_own_block = 500;   // requests from here on get a block of their own
// Largest request whose block size still fits the 32-bit arithmetic.
constexpr size_t k_max_request = 0x7FFFFFFF - 64;

// Address of the byte at `offset` (counted from the block start, >= 8).
unsigned char *at(blk_hdr *b, size_t offset) {
  return reinterpret_cast<unsigned char *>(b) + sizeof(blk_hdr) + (offset - k_counted_hdr);
}

blk_hdr *make_block(size_t block_size) {
  return static_cast<blk_hdr *>(calloc(1, sizeof(blk_hdr) + block_size - k_counted_hdr));
}

// Inserts b before the first block from *link on whose free count is not
// greater than b's.
void insert_from(blk_hdr **link, blk_hdr *b) {
  while (*link != nullptr && (*link)->free > b->free) link = &(*link)->next;
  b->next = *link;
  *link = b;
}

}  // namespace

extern "C" void *mpool_new(void) {
  blk_hdr *b = make_block(k_block);
  if (b == nullptr) return nullptr;
  b->free = k_first_free;
  b->next = nullptr;
  auto **head = reinterpret_cast<blk_hdr **>(at(b, k_counted_hdr));
  *head = b;
  return head;
}

extern "C" void *mpool_alloc_in(size_t size, void *pool) {
  if (pool == nullptr || size > k_max_request) return nullptr;
  size = (size + 3) & ~static_cast<size_t>(3);
  auto **head = static_cast<blk_hdr **>(pool);

  if (size < k_own_block && *head != nullptr) {
    // The fullest block that still fits, when the first one fits.
    blk_hdr **link = head;
    blk_hdr *cand = *head;
    while (cand->next != nullptr && static_cast<size_t>(cand->next->free) >= size) {
      link = &cand->next;
      cand = cand->next;
    }
    if (static_cast<size_t>(cand->free) >= size) {
      unsigned char *p = at(cand, k_block - static_cast<size_t>(cand->free));
      cand->free = static_cast<int16_t>(cand->free - static_cast<int16_t>(size));
      *link = cand->next;
      insert_from(link, cand);
      return p;
    }
  }

  size_t block_size = size < k_own_block ? k_block : size + k_counted_hdr;
  blk_hdr *b = make_block(block_size);
  if (b == nullptr) return nullptr;
  b->free = static_cast<int16_t>(block_size - k_counted_hdr - size);
  insert_from(head, b);
  return at(b, k_counted_hdr);
}

extern "C" void *mpool_alloc(size_t size) { return mpool_alloc_in(size, rt_tls()->cur_pool); }

extern "C" void mpool_release(void *pool) {
  if (pool == nullptr) return;
  auto **head = static_cast<blk_hdr **>(pool);
  // The list head lives in the first block, which is somewhere in the chain:
  // walk the chain first, free the block holding the head last.
  blk_hdr *first = nullptr;
  for (blk_hdr *b = *head; b != nullptr;) {
    blk_hdr *next = b->next;
    if (reinterpret_cast<void *>(at(b, k_counted_hdr)) == pool) {
      first = b;
    } else {
      free(b);
    }
    b = next;
  }
  free(first);
}

int mpool_block_free(void *pool, int i) {
  blk_hdr *b = *static_cast<blk_hdr **>(pool);
  for (; b != nullptr && i > 0; --i) b = b->next;
  return b ? b->free : -1;
}

int mpool_block_count(void *pool) {
  int n = 0;
  for (blk_hdr *b = *static_cast<blk_hdr **>(pool); b != nullptr; b = b->next) ++n;
  return n;
}
