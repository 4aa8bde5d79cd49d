// Chunk bitmaps: the file format byte for byte, the bounded cache, the mark
// and test results, automatic chunks, and bitmaps built from a generated
// archive.
#include "kqutil/vaultscan/arc_chunk.h"

#include <gtest/gtest.h>

#include <set>

#include "kqutil/vaultscan/arc_codec.h"
#include "kqutil/vaultscan/arc_test_util.h"

namespace {

std::vector<uint8_t> record(int32_t chunk, int32_t size, const char *path = "/dev/chunk") {
  std::vector<uint8_t> r(ARC_CHUNK_RECORD, 0);
  arc_put16(r.data(), chunk);
  arc_put32(r.data() + 8, size);
  arc_put16(r.data() + 18, 3);
  arc_put16(r.data() + 20, 0x40);
  arc_put16(r.data() + 22, (int32_t)strlen(path));
  memcpy(r.data() + 24, path, strlen(path));
  return r;
}

class ChunkBitmaps : public arc_state_test {
 protected:
  void SetUp() override {
    arc_state_test::SetUp();
    arc_config.debug = 8;
    cs_ = arc_chunk_system_init(3, work_.c_str(), 1);
    ASSERT_NE(cs_, nullptr);
  }
  void TearDown() override {
    arc_chunk_system_free(cs_);
    arc_state_test::TearDown();
  }
  std::string map_file(int n) { return arc_test_read(work_ + "/CHUNK_BM/c" + std::to_string(n)); }
  void open_chunks(int n, int32_t size) {
    for (int i = 1; i <= n; i++) ASSERT_EQ(chunk_init(record(i, size).data(), cs_), 0);
  }
  arc_chunk_system *cs_ = nullptr;
};

TEST_F(ChunkBitmaps, FileOfAnEightPageChunk) {
  std::vector<uint8_t> r = record(2, 8, "/dev/eight");
  ASSERT_EQ(chunk_init(r.data(), cs_), 0);
  std::string f = map_file(2);
  ASSERT_EQ(f.size(), 197u);
  const uint8_t *b = (const uint8_t *)f.data();
  EXPECT_EQ(memcmp(b, r.data(), ARC_CHUNK_RECORD), 0);
  EXPECT_EQ(arc_get32(b + 152), 2);   // L = 8 / 8 + 1
  EXPECT_EQ(arc_get32(b + 156), 0);   // load stamp
  EXPECT_EQ(arc_get32(b + 160), 0);   // writes
  EXPECT_EQ(arc_get32(b + 164), 1);   // handed back once when made
  EXPECT_EQ(arc_get32(b + 168), 0);   // reads
  EXPECT_EQ(arc_get32(b + 172), -1);
  EXPECT_EQ(std::string(f, 176, 16), std::string(16, '|'));
  EXPECT_EQ(std::string(f, 192, 5), std::string(5, '\0'));
  EXPECT_EQ(cs_->highest_chunk, 2);
  EXPECT_EQ(cs_->state[2], ARC_CHUNK_OPEN);
  EXPECT_EQ(cs_->in_memory, 0);
  EXPECT_EQ(arc_test_mode(work_ + "/CHUNK_BM/c2"), 0600);
  EXPECT_EQ(arc_test_mode(work_ + "/CHUNK_BM"), 0700);

  // Marking pages 0 and 7 sets bits 0 and 7 of byte 192 once written.
  EXPECT_EQ(arc_chunk_mark_page(0x200000, cs_), 0);
  EXPECT_EQ(arc_chunk_mark_page(0x200007, cs_), 0);
  EXPECT_EQ(arc_chunk_mark_page(0x200008, cs_), -1);  // beyond the 8 pages
  ASSERT_EQ(putmap(2, cs_), 0);
  f = map_file(2);
  ASSERT_EQ(f.size(), 197u);
  b = (const uint8_t *)f.data();
  EXPECT_EQ(b[192], 0x81);
  EXPECT_EQ(b[193], 0);
  EXPECT_GT(arc_get32(b + 156), 0);  // the load stamp of the one load
  EXPECT_EQ(arc_get32(b + 164), 2);
  EXPECT_EQ(arc_get32(b + 168), 1);
  EXPECT_NE(log().find("Invalid page address 8\n"), std::string::npos);
}

TEST_F(ChunkBitmaps, CacheEvictsTheEarliestLoaded) {
  open_chunks(4, 100);
  for (int c : {1, 2, 3}) {
    ASSERT_EQ(arc_chunk_mark_page((uint32_t)(c << 20) | 5, cs_), 0);
    EXPECT_EQ(cs_->in_memory, c);
  }
  ASSERT_EQ(arc_chunk_mark_page(0x400005, cs_), 0);
  EXPECT_EQ(cs_->in_memory, 3);
  EXPECT_EQ(cs_->maps[1], nullptr);
  EXPECT_NE(cs_->maps[4], nullptr);
  // Chunk 1 was written when it left: its bit is in the file.
  EXPECT_EQ((uint8_t)map_file(1)[192] & 0x20, 0x20);
  // Touching chunk 2 again does not renew its stamp: it goes next.
  ASSERT_EQ(arc_chunk_mark_page(0x200006, cs_), 0);
  ASSERT_EQ(arc_chunk_mark_page(0x100006, cs_), 0);
  EXPECT_EQ(cs_->maps[2], nullptr);
  EXPECT_EQ(cs_->in_memory, 3);
  // The bitmap read back keeps what was marked before.
  EXPECT_EQ(arc_chunk_mark_page(0x100005, cs_), -10);
  EXPECT_NE(log().find("DEBUG: Page seen twice chunk 1 offset 5\n"), std::string::npos);
  EXPECT_EQ(arc_chunk_flush_all(cs_), 0);
  std::string f = map_file(1);
  EXPECT_EQ((uint8_t)f[192], 0x60);
  EXPECT_EQ(arc_get32((const uint8_t *)f.data() + 168), 2);  // read twice
}

TEST_F(ChunkBitmaps, MarkResultsAndAutomaticChunks) {
  open_chunks(1, 64);
  struct mark_case {
    uint32_t address;
    int32_t auto_chunks;
    int32_t result;
    const char *in_log;
  } cases[] = {
      {0x100003, 0, 0, nullptr},
      {0x100003, 0, -10, "Page seen twice chunk 1 offset 3"},
      {0x500001, 0, -2, "WARNING: Must open chunk 5 first.\nWARNING: Doing an automatic chunk initialization "
                        "for chunk 5\nERROR: Invalid chunk number 5\n"},
      {0x00000005, 1, -2, "ERROR: Invalid chunk number 0\n"},
      {0x7FF00001, 1, -2, "ERROR: Invalid chunk number 2047\n"},
      {0x100040, 0, -1, "Invalid page address 64\n"},
      {0x500001, 1, 0, nullptr},
  };
  for (const mark_case &c : cases) {
    SCOPED_TRACE(c.address);
    unlink(log_.c_str());
    arc_message_reset();
    arc_auto_chunks = c.auto_chunks;
    EXPECT_EQ(arc_chunk_mark_page(c.address, cs_), c.result);
    if (c.in_log) {
      EXPECT_NE(log().find(c.in_log), std::string::npos) << log();
    }
  }
  EXPECT_EQ(cs_->state[5], ARC_CHUNK_OPEN | ARC_CHUNK_AUTO);
  EXPECT_EQ(cs_->highest_chunk, 5);
  ASSERT_EQ(putmap(5, cs_), 0);
  std::string f = map_file(5);
  EXPECT_EQ(f.size(), (size_t)ARC_BM_MAX_BYTES + 195);
  EXPECT_EQ(arc_get32((const uint8_t *)f.data() + 8), 0xFFFFF);
  EXPECT_EQ(std::string(f, 24, 30), "Automatic Chunk initialization");
}

TEST_F(ChunkBitmaps, FirstPageOfChunkOneNeedsNoWarning) {
  arc_auto_chunks = 1;
  EXPECT_EQ(arc_chunk_mark_page(0x100000, cs_), 0);
  EXPECT_EQ(log().find("WARNING"), std::string::npos);
  arc_auto_chunks = 0;
  EXPECT_EQ(arc_chunk_mark_page(0x100000, cs_), -10);
}

TEST_F(ChunkBitmaps, TestRuns) {
  open_chunks(2, 50);
  for (int p = 0; p < 10; p++)
    if (p != 3) {
      ASSERT_EQ(arc_chunk_mark_page(0x100010 + p, cs_), 0);
    }
  ASSERT_EQ(arc_chunk_mark_page(0x100030, cs_), 0);
  ASSERT_EQ(arc_chunk_mark_page(0x100031, cs_), 0);
  struct run_case {
    uint32_t address;
    int32_t count;
    int32_t result;
    uint32_t address_after;
    int32_t count_after;
  } cases[] = {
      {0x100010, 10, -5, 0x100013, 6},  // the fourth page is missing
      {0x100014, 6, 0, 0x10001A, 0},
      {0x100010, 3, 0, 0x100013, 0},
      {0x100030, 4, -4, 0x100032, 0},   // pages 50 and on lie beyond the chunk
      {0x300000, 2, -2, 0x300000, 0},   // chunk 3 not open
      {0x7FF00000, 2, -1, 0x7FF00000, 0},
      {0x200000, 1, -5, 0x200000, 0},
  };
  for (const run_case &c : cases) {
    SCOPED_TRACE(c.address);
    uint32_t a = c.address;
    int32_t n = c.count;
    EXPECT_EQ(arc_chunk_test_pages(&a, cs_, &n), c.result);
    EXPECT_EQ(a, c.address_after);
    EXPECT_EQ(n, c.count_after);
  }
  std::string l = log();
  EXPECT_NE(l.find("ERROR: Page 0x00100013 not found in bitmaps\n"), std::string::npos);
  EXPECT_NE(l.find("ERROR: chunk number 3 not open\n\nERROR: Skipping 2 pages starting at 0\n"), std::string::npos);
  EXPECT_NE(l.find("Page offset 50 larger than chunk 1\n"), std::string::npos);
}

TEST_F(ChunkBitmaps, RecordsAreBoundedAndFilesChecked) {
  // A record that asks for more pages than an address can name gets the
  // largest bitmap, never more.
  ASSERT_EQ(chunk_init(record(1, 0x7FFFFFFF).data(), cs_), 0);
  EXPECT_EQ(map_file(1).size(), (size_t)ARC_BM_MAX_BYTES + 195);
  EXPECT_EQ(arc_chunk_mark_page(0x1FFFFF, cs_), 0);
  ASSERT_EQ(chunk_init(record(2, -5).data(), cs_), 0);
  EXPECT_EQ(map_file(2).size(), 196u);
  EXPECT_EQ(arc_chunk_mark_page(0x200000, cs_), -1);
  EXPECT_EQ(chunk_init(record(0, 8).data(), cs_), -1);
  EXPECT_EQ(chunk_init(record(2047, 8).data(), cs_), -1);
  // A file made earlier is not taken over by a new chunk system.
  arc_chunk_system *other = arc_chunk_system_init(3, work_.c_str(), 0);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(chunk_init(record(1, 8).data(), other), -1);
  arc_chunk_system_free(other);

  // Bitmap files whose length field or size disagree are refused.
  ASSERT_EQ(chunk_init(record(3, 80).data(), cs_), 0);
  std::string path = work_ + "/CHUNK_BM/c3";
  std::string good = map_file(3);
  struct bad_case {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"length too large", [&] { std::string s = good; arc_put32((uint8_t *)s.data() + 152, 1 << 30); return s; }()},
      {"length negative", [&] { std::string s = good; arc_put32((uint8_t *)s.data() + 152, -1); return s; }()},
      {"length off by one", [&] { std::string s = good; arc_put32((uint8_t *)s.data() + 152, 12); return s; }()},
      {"truncated", good.substr(0, good.size() - 1)},
      {"too long", good + "x"},
      {"shorter than a header", good.substr(0, 100)},
      {"empty", ""},
  };
  for (const bad_case &c : cases) {
    SCOPED_TRACE(c.name);
    arc_test_write(path, c.bytes);
    EXPECT_EQ(getmap(3, cs_), -1);
    EXPECT_EQ(cs_->maps[3], nullptr);
    uint32_t a = 0x300000;
    int32_t n = 1;
    EXPECT_EQ(arc_chunk_test_pages(&a, cs_, &n), -4);
  }
  // The good file loads; its profile counters read back at their largest
  // value wrap to the smallest.
  std::string full = good;
  arc_put32((uint8_t *)full.data() + ARC_BM_READS, 0x7FFFFFFF);
  arc_test_write(path, full);
  ASSERT_EQ(getmap(3, cs_), 0);
  EXPECT_EQ(arc_get32(cs_->maps[3] + ARC_BM_READS), INT32_MIN);
}

TEST_F(ChunkBitmaps, AFailedCreationLeavesNoFileBehind) {
  // The first sighting of chunk 2 cannot write its bitmap; the next one,
  // with room again, makes it and marks its page.
  std::vector<uint8_t> r = record(2, 800);
  {
    arc_file_size_limit limit;
    EXPECT_EQ(arc_chunk_update(r.data(), cs_), -1);
  }
  EXPECT_FALSE(arc_test_exists(work_ + "/CHUNK_BM/c2")) << "no empty or cut bitmap";
  EXPECT_FALSE(arc_test_exists(work_ + "/CHUNK_BM/c2.new"));
  ASSERT_EQ(arc_chunk_update(r.data(), cs_), 0);
  EXPECT_EQ(map_file(2).size(), 800u / 8 + 1 + 195);
  EXPECT_EQ(arc_chunk_mark_page(0x200005, cs_), 0);
}

TEST_F(ChunkBitmaps, UpdateReplacesTheRecordAndProfileCounts) {
  open_chunks(1, 16);
  ASSERT_EQ(arc_chunk_mark_page(0x100002, cs_), 0);
  std::vector<uint8_t> newer = record(1, 16, "/dev/renamed");
  ASSERT_EQ(arc_chunk_update(newer.data(), cs_), 0);
  std::string f = map_file(1);
  EXPECT_EQ(std::string(f, 24, 12), "/dev/renamed");
  EXPECT_EQ((uint8_t)f[192], 0x04);  // the bitmap is kept
  EXPECT_EQ(cs_->in_memory, 0);
  // A record for a chunk without a bitmap makes one.
  ASSERT_EQ(arc_chunk_update(record(6, 16).data(), cs_), 0);
  EXPECT_EQ(cs_->state[6], ARC_CHUNK_OPEN);
  mkdir((work_ + "/INFO").c_str(), 0700);
  ASSERT_EQ(arc_chunk_profile(cs_), 0);
  EXPECT_EQ(arc_test_read(work_ + "/INFO/profile"),
            "Profile Information\n===================\n"
            "Chunk   1\tWrites 0       \tRead 2       \tPuts 2       \n"
            "Chunk   6\tWrites 0       \tRead 1       \tPuts 1       \n");
}

// Bitmaps built from an archive of the generator: every page the archive
// carries is marked in the chunk its chunk record describes, and a page
// dropped from the archive is the one found missing.
TEST_F(ChunkBitmaps, GeneratedArchive) {
  std::string archive = arc_test_generate(dir_, R"({"version": 7, "block_kb": 16,
    "dbspaces": [
      {"name": "rootdbs", "chunks": [{"size": 200}],
       "tables": [{"database": "stores", "table": "customer", "extents": [16, 8], "used": 20}]},
      {"name": "data2", "chunks": [{"size": 90}, {"size": 40}], "tables": [{"table": "orders", "extents": [60, 20]}]}],
    "corruptions": [{"kind": "drop", "addr": "0x200030"}, {"kind": "duplicate", "addr": "0x100015"}]})",
                                          "arc");
  ASSERT_FALSE(archive.empty());
  std::string data = arc_test_read(archive);
  ASSERT_EQ(data.size() % 16384, 0u);
  const uint8_t *pages = (const uint8_t *)data.data();
  size_t count = data.size() / 4096;
  // The chunk records of reserve page 0x100006, read by the slot table.
  int chunks = 0;
  for (size_t i = 0; i < count; i++) {
    const uint8_t *p = pages + i * 4096;
    if (arc_get32(p) != 0x100006) continue;
    int n = arc_get16(p + 8);
    for (int s = 1; s <= n; s++) {
      int off = arc_get16(p + 4092 - 4 * s), len = arc_get16(p + 4094 - 4 * s) & 0x3FFF;
      ASSERT_EQ(len, ARC_CHUNK_RECORD);
      ASSERT_EQ(arc_chunk_update(p + off, cs_), 0);
      chunks++;
    }
  }
  ASSERT_EQ(chunks, 3);
  std::set<uint32_t> seen;
  int twice = 0;
  for (size_t i = 0; i < count; i++) {
    int32_t addr = arc_get32(pages + i * 4096);
    if (addr == 0 || addr == -1) continue;
    int32_t r = arc_chunk_mark_page((uint32_t)addr, cs_);
    if (r == -10) {
      twice++;
    } else {
      ASSERT_EQ(r, 0) << std::hex << addr;
    }
    seen.insert((uint32_t)addr);
  }
  EXPECT_EQ(twice, 1);
  EXPECT_EQ(cs_->highest_chunk, 3);
  // The first extent of orders: chunk 2 after its two overhead pages, its
  // free-list page and the eight tblspace tblspace pages.
  uint32_t a = 0x20000B;
  int32_t n = 60;
  EXPECT_EQ(arc_chunk_test_pages(&a, cs_, &n), -5);
  EXPECT_EQ(a, 0x200030u);
  EXPECT_EQ(n, 60 - (0x30 - 0x0B) - 1);
  // Every bit set in the written bitmaps is a page of the archive.
  ASSERT_EQ(arc_chunk_flush_all(cs_), 0);
  size_t bits = 0;
  for (int c = 1; c <= 3; c++) {
    std::string f = map_file(c);
    int32_t len = arc_get32((const uint8_t *)f.data() + 152);
    for (int32_t p = 0; p < len * 8; p++)
      if ((uint8_t)f[192 + p / 8] & (1 << (p % 8))) {
        EXPECT_TRUE(seen.count(((uint32_t)c << 20) | (uint32_t)p)) << c << ":" << p;
        bits++;
      }
  }
  EXPECT_EQ(bits, seen.size());
}

}  // namespace
