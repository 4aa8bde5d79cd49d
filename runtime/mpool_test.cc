/*
 * Exercises the pool with real allocations and reads the chain back through mpool_block_free and
 * mpool_block_count. Each test owns a fresh pool through pool_guard, so its expected counts start
 * from one block with 1000 bytes free. Pointer differences show which block served a request, and
 * zeroed shows that the memory handed out carries no earlier data. The last test goes through the
 * calling thread's current pool, which it has to set and clear itself.
 */
#include "runtime/mpool.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <string.h>

#include <random>
#include <vector>

#include "runtime/rt_tls.h"

namespace {

// A failed ASSERT returns from the test at once; the destructor still releases the pool then.
struct pool_guard {
  void *p = mpool_new();
  ~pool_guard() { mpool_release(p); }
};

bool zeroed(const void *p, size_t n) {
  const auto *b = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

TEST(Mpool, FreshPoolHandsOutAdjacentZeroedWords) {
  pool_guard g;
  ASSERT_NE(g.p, nullptr);
  EXPECT_EQ(mpool_block_count(g.p), 1);
  EXPECT_EQ(mpool_block_free(g.p, 0), 1000);
  auto *a = static_cast<unsigned char *>(mpool_alloc_in(12, g.p));
  auto *b = static_cast<unsigned char *>(mpool_alloc_in(12, g.p));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(b - a, 12);
  // 1000 - 12 - 12 = 976.
  EXPECT_EQ(mpool_block_free(g.p, 0), 976);
  EXPECT_TRUE(zeroed(a, 24));
  // Odd sizes are raised to a multiple of 4 and stay aligned.
  auto *c = static_cast<unsigned char *>(mpool_alloc_in(5, g.p));
  auto *d = static_cast<unsigned char *>(mpool_alloc_in(1, g.p));
  EXPECT_EQ(c - b, 12);
  EXPECT_EQ(d - c, 8);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 4, 0u);
  // 5 takes 8 bytes and 1 takes 4, so 976 - 12 = 964.
  EXPECT_EQ(mpool_block_free(g.p, 0), 964);
}

TEST(Mpool, LargeRequestsGetBlocksOfTheirOwn) {
  pool_guard g;
  // 496 is the largest size still served from a shared block, since 497 already rounds up to 500.
  ASSERT_NE(mpool_alloc_in(496, g.p), nullptr);
  EXPECT_EQ(mpool_block_count(g.p), 1);
  EXPECT_EQ(mpool_block_free(g.p, 0), 504);
  // 497 becomes 500: a 508-byte block with nothing left, at the chain's end,
  // although the first block still has room.
  auto *big = static_cast<unsigned char *>(mpool_alloc_in(497, g.p));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(mpool_block_count(g.p), 2);
  EXPECT_EQ(mpool_block_free(g.p, 0), 504);
  EXPECT_EQ(mpool_block_free(g.p, 1), 0);
  EXPECT_TRUE(zeroed(big, 500));
  big[499] = 1;  // the whole rounded request is usable
}

TEST(Mpool, FullFirstBlockMakesANewBlockAtTheFront) {
  pool_guard g;
  // Ten times 100 uses up the 1000 bytes exactly.
  for (int i = 0; i < 10; ++i) ASSERT_NE(mpool_alloc_in(100, g.p), nullptr);
  EXPECT_EQ(mpool_block_count(g.p), 1);
  EXPECT_EQ(mpool_block_free(g.p, 0), 0);
  ASSERT_NE(mpool_alloc_in(4, g.p), nullptr);
  EXPECT_EQ(mpool_block_count(g.p), 2);
  // A later block offers 1020 - 8 = 1012 bytes, not 1000, and 4 of them are gone.
  EXPECT_EQ(mpool_block_free(g.p, 0), 1008);
  EXPECT_EQ(mpool_block_free(g.p, 1), 0);
}

TEST(Mpool, ServesFromTheFullestBlockThatFits) {
  pool_guard g;
  ASSERT_NE(mpool_alloc_in(496, g.p), nullptr);               // A: 504 free
  ASSERT_NE(mpool_alloc_in(600, g.p), nullptr);               // own block: 0
  auto *a400 = static_cast<unsigned char *>(mpool_alloc_in(400, g.p));  // A: 104
  // 200 does not fit in A's 104, so a new block is made: 1012 - 200 = 812.
  ASSERT_NE(mpool_alloc_in(200, g.p), nullptr);               // new C: 812
  ASSERT_EQ(mpool_block_count(g.p), 3);
  EXPECT_EQ(mpool_block_free(g.p, 0), 812);
  EXPECT_EQ(mpool_block_free(g.p, 1), 104);
  // C and A both fit 100; A has less room, so A serves it.
  auto *a100 = static_cast<unsigned char *>(mpool_alloc_in(100, g.p));
  EXPECT_EQ(a100 - a400, 400);
  EXPECT_EQ(mpool_block_free(g.p, 0), 812);
  EXPECT_EQ(mpool_block_free(g.p, 1), 4);
  EXPECT_EQ(mpool_block_free(g.p, 2), 0);
}

TEST(Mpool, ChainStaysOrderedAndMemoryDistinct) {
  pool_guard g;
  // The fixed seed makes every run ask for the same sizes. They include 0, and reach past 500 to
  // mix shared blocks with own ones.
  std::mt19937 rng(7);
  std::vector<std::pair<unsigned char *, size_t>> got;
  for (int i = 0; i < 400; ++i) {
    size_t n = rng() % 3 == 0 ? rng() % 900 : rng() % 120;
    auto *p = static_cast<unsigned char *>(mpool_alloc_in(n, g.p));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(zeroed(p, n)) << "allocation " << i << " overlaps an earlier one";
    // The non-zero fill is what lets the zero check of a later allocation notice an overlap.
    memset(p, 0xA5, n);
    got.emplace_back(p, n);
    for (int b = 1; b < mpool_block_count(g.p); ++b) {
      ASSERT_GE(mpool_block_free(g.p, b - 1), mpool_block_free(g.p, b));
    }
  }
}

TEST(Mpool, RefusesWhatItCannotServe) {
  pool_guard g;
  EXPECT_EQ(mpool_alloc_in(8, nullptr), nullptr);
  EXPECT_EQ(mpool_alloc_in(SIZE_MAX, g.p), nullptr);
  EXPECT_EQ(mpool_alloc_in(SIZE_MAX - 2, g.p), nullptr);  // would wrap when rounded up
  EXPECT_EQ(mpool_alloc_in(static_cast<size_t>(INT32_MAX), g.p), nullptr);
  // A refused request must leave the chain as it was.
  EXPECT_EQ(mpool_block_count(g.p), 1);
  EXPECT_EQ(mpool_block_free(g.p, 0), 1000);
}

TEST(Mpool, AllocTakesTheThreadsCurrentPool) {
  pool_guard g;
  rt_tls()->cur_pool = nullptr;
  EXPECT_EQ(mpool_alloc(8), nullptr);
  rt_tls()->cur_pool = g.p;
  EXPECT_NE(mpool_alloc(8), nullptr);
  EXPECT_EQ(mpool_block_free(g.p, 0), 992);
  // Cleared before g releases the pool, so the thread is not left with a dangling pointer. The
  // checks above are EXPECTs, so a failure still gets here.
  rt_tls()->cur_pool = nullptr;
}

}  // namespace
