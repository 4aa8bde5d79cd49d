// The page scan: the slot check's reasons and passes, the kinds and what the
// scan does with each, the blobspace rule, reserve pages and their tables,
// control pages, and the restart record of finished units.
#include "kqutil/vaultscan/arc_scan.h"

#include <gtest/gtest.h>

#include "kqutil/vaultscan/arc_restart.h"
#include "kqutil/vaultscan/arc_scan_test_util.h"
#include "kqutil/vaultscan/arc_sv_page.h"

namespace {

// Chunk 1, page 0x20: an address holds the chunk number from bit 20 up and the page number below
// it.
const uint32_t kAddr = 0x100020;

class SlotCheck : public arc_scan_test {};

// One edit to a good page and the outcome expected of it.
struct slot_case {
  const char *what;
  int32_t level;
  std::function<void(arc_bytes &)> change;
  const char *reason;  // null: passes
};

// Each case starts from a fresh page that passes, so the reason reported must come from its edit.
// An empty page has 4096 - 24 (header) - 4 (trailing stamp) = 4068 free bytes, the number the
// free-count cases are measured against.
TEST_F(SlotCheck, ReasonsAndPasses) {
  // The edits go by header offset: 0 address, 8 slot count, 10 flags, 12 free pointer, 14 free
  // count, and 4092 for the trailing stamp. The bound 1017 is the number of four-byte slot entries
  // that fit in 4068 bytes.
  const slot_case cases[] = {
      {"empty page", 3, [](arc_bytes &) {}, nullptr},
      {"frcnt 4060", 3, [](arc_bytes &p) { arc_put16(&p[14], 4060); },
       "page->pg_frcnt 4060 != calculated 4068"},
      {"level 1 skips the count", 1, [](arc_bytes &p) { arc_put16(&p[14], 4060); }, nullptr},
      {"level 0 checks nothing", 0, [](arc_bytes &p) { arc_put32(&p[0], 5); }, nullptr},
      {"address", 1, [](arc_bytes &p) { arc_put32(&p[0], 0x100021); }, "pg_addr 100021 != bp->bf_pagenum 100020"},
      {"stamp2", 1, [](arc_bytes &p) { arc_put32(&p[4092], 99); }, "pg_stamp 1234 != PG_STAMP2 99"},
      {"nslots negative", 1, [](arc_bytes &p) { arc_put16(&p[8], -1); }, "pg_nslots -1 < 0 or > 255"},
      {"nslots 300 on kind 1", 1, [](arc_bytes &p) { arc_put16(&p[10], 1), arc_put16(&p[8], 300); },
       "pg_nslots 300 < 0 or > 255"},
      {"nslots 300 on kind 16", 1, [](arc_bytes &p) { arc_put16(&p[8], 300); }, nullptr},
      {"nslots 1018 on kind 16", 1, [](arc_bytes &p) { arc_put16(&p[8], 1018); }, "pg_nslots 1018 < 0 or > 1017"},
      {"frptr 23", 1, [](arc_bytes &p) { arc_put16(&p[12], 23); },
       "pg_frptr 23 < sizeof(page_t) 24 or > RPAGESIZ 4096"},
      {"frptr negative", 1, [](arc_bytes &p) { arc_put16(&p[12], -5); },
       "pg_frptr -5 < sizeof(page_t) 24 or > RPAGESIZ 4096"},
      {"frptr 4096", 1, [](arc_bytes &p) { arc_put16(&p[12], 4096); },
       "pg_frptr 4096 < sizeof(page_t) 24 or > RPAGESIZ 4096"},
      {"frcnt above", 1, [](arc_bytes &p) { arc_put16(&p[14], 4069); }, "pg_frcnt 4069 < 0 or > PAGEFREE 4068"},
      {"frcnt negative", 1, [](arc_bytes &p) { arc_put16(&p[14], -1); }, "pg_frcnt -1 < 0 or > PAGEFREE 4068"},
      {"data pages keep their slot table unchecked", 3, [](arc_bytes &p) { arc_put16(&p[10], 1), arc_put16(&p[14], 0); },
       nullptr},
  };
  for (const slot_case &c : cases) {
    arc_config.slotcheck = (int16_t)c.level;
    // Kind 16 leaves pg_flags & 0x10F at 0, so levels 2 and 3 go on to the slot table and free
    // count. The last case sets the flags to 1, which stops before that, and so a free count of 0
    // passes.
    arc_bytes p = arc_make_page(kAddr, 16);
    c.change(p);
    // The error counter runs on across the cases, so only its growth can be compared.
    int32_t before = arc_slot_errors();
    char er[32];
    // The saved file is named after the address the page holds after the edit, not the one
    // expected: the address case is saved as ER.00100021.
    snprintf(er, sizeof er, "ER.%08X", (uint32_t)arc_pg_addr(p.data()));
    // Most cases share one file name, so a copy left by an earlier case would hide a missing save
    // or look like an unwanted one.
    unlink((work_ + "/SAVE/" + er).c_str());
    arc_message_reset();
    // The log starts anew for the same reason: a reason written earlier must not satisfy the
    // search below.
    unlink(log_.c_str());
    EXPECT_EQ(arc_check_slots(p.data(), kAddr), c.reason ? 1 : 0) << c.what;
    EXPECT_EQ(arc_slot_errors() - before, c.reason ? 1 : 0) << c.what;
    if (c.reason) {
      // The message names the expected address, 100020, even when the page claims another.
      EXPECT_NE(log().find(std::string("ERROR: BAD PAGE 100020: ") + c.reason + "\n"), std::string::npos)
          << c.what << "\n" << log();
      EXPECT_TRUE(saved(er) == std::string(p.begin(), p.end())) << c.what << ": saved as " << er;
    } else {
      EXPECT_FALSE(has_saved(er)) << c.what;
    }
  }
}

// Slot entries grow down from the trailing stamp: entry 1 at 4088, entry 2 at 4084, with the
// offset in the first two bytes and the length in the next two. The data limit therefore falls
// with the slot count, to 4088 for one slot and 4084 for two.
TEST_F(SlotCheck, SlotTable) {
  struct {
    const char *what;
    std::vector<std::pair<int32_t, int32_t>> slots;  // offset, length
    // Where the free space starts. A slot running past it counts as an overlap: 150 + 60 = 210 is
    // beyond 200, while a slot that ends at exactly 200 passes.
    int32_t frptr;
    // Null when the page passes. The limit is tested to the byte: 4024 + 60 = 4084 passes, 4025 +
    // 60 = 4085 does not. Slots of length 0 take no room and may share a start with another slot.
    const char *reason;
  } cases[] = {
      {"two apart", {{100, 50}, {150, 50}}, 200, nullptr},
      {"overlapping", {{100, 50}, {140, 60}}, 200, "slot 2 overlaps adjacent slot"},
      {"inside another", {{100, 50}, {110, 10}}, 200, "slot 2 overlaps adjacent slot"},
      {"same start", {{100, 50}, {100, 10}}, 200, "slot 2 overlaps adjacent slot"},
      {"into the free space", {{100, 50}, {150, 60}}, 200, "slot 2 overlaps adjacent slot"},
      {"before another", {{150, 50}, {120, 40}}, 200, "slot 2 overlaps adjacent slot"},
      {"ends at the limit", {{24, 100}, {4084 - 60, 60}}, 4084, nullptr},
      {"one byte over the limit", {{24, 100}, {4084 - 59, 60}}, 4084,
       "slot 2 (4025,60) overlaps page header or slot table 4084"},
      {"into the header", {{20, 10}}, 200, "slot 1 (20,10) overlaps page header or slot table 4088"},
      {"negative offset", {{-4, 10}}, 200, "slot 1 (-4,10) overlaps page header or slot table 4088"},
      {"empty and unused slots", {{0, 0}, {100, 0}, {100, 10}}, 200, nullptr},
  };
  for (const auto &c : cases) {
    // Flags 0x1000 give 0 under the mask 0x10F, so the slot table is checked on these pages.
    arc_bytes p = arc_make_page(kAddr, 0x1000);
    // Entries use room as well as data: two slots of 50 bytes take 8 + 100 = 108, which leaves a
    // free count of 3960.
    int32_t used = 4 * (int32_t)c.slots.size();
    for (size_t i = 0; i < c.slots.size(); i++) {
      arc_put16(&p[4092 - 4 * (i + 1)], c.slots[i].first);
      arc_put16(&p[4094 - 4 * (i + 1)], c.slots[i].second | 0x8000);  // the top bits are flags
      used += c.slots[i].second;
    }
    arc_put16(&p[8], (int32_t)c.slots.size());
    arc_put16(&p[12], c.frptr);
    // The count agrees with the lengths even in the bad cases, so it cannot be the reason a page
    // is refused; only the placement of the slots can.
    arc_put16(&p[14], 4068 - used);
    arc_message_reset();
    unlink(log_.c_str());
    EXPECT_EQ(arc_check_slots(p.data(), kAddr), c.reason ? 1 : 0) << c.what << "\n" << log();
    if (c.reason) {
      EXPECT_NE(log().find(c.reason), std::string::npos) << c.what << "\n" << log();
    }
  }
}

class PageScan : public arc_scan_test {};

TEST_F(PageScan, KindsAreMarkedSavedAndChecked) {
  // Chunk 2 must be open first, since the pages below carry addresses in it and are looked up in
  // its bitmap.
  open_chunk(2);
  arc_bytes fm = arc_make_page(0x200005, 14);
  arc_bytes fm_used = arc_make_page(0x200006, 14);
  // Entry 100 starts at 24 + 800 = 824, and byte 827 is the high byte of its first int32, so 0x80
  // there sets bit 31 and nothing else.
  fm_used[24 + 8 * 100 + 3] = 0x80;
  struct {
    arc_bytes page;
    bool mark;
    const char *saved;  // file that must hold it, or null
  } cases[] = {
      {arc_make_page(0x200001, 1), true, nullptr},
      {arc_make_page(0x200002, 2), true, nullptr},
      {arc_make_page(0x200003, 0), true, nullptr},
      {arc_make_page(0x200004, 8), true, "FL.00200004"},
      {fm, true, nullptr},
      {fm_used, true, "BF.00200006"},
      {arc_make_page(0x200007, 13), true, nullptr},
      {arc_make_page(0x200008, 16), true, nullptr},
      {arc_make_page(0x200009, 0x0800), true, nullptr},
      {arc_make_page(0x20000A, 0x2000 | 1), true, nullptr},  // kinds keep only the 0x111F bits
  };
  // 0x0800 has no bit inside the mask 0x111F and so lands in kind 0, while 0x2001 keeps its lowest
  // bit and is handled as kind 1.
  for (auto &c : cases) {
    EXPECT_EQ(scan(c.page), 0);
    uint32_t a = (uint32_t)arc_pg_addr(c.page.data());
    EXPECT_EQ(marked(a), c.mark) << std::hex << a;
    if (c.saved) {
      EXPECT_TRUE(saved(c.saved) == std::string(c.page.begin(), c.page.end())) << c.saved;
    }
  }
  EXPECT_FALSE(has_saved("BF.00200005")) << "a free map without a used blobpage is not kept";
  EXPECT_EQ(arc_pages_scanned(), 10);
  EXPECT_NE(log().find("DEBUG: Partition page with pg_flags = 0 addr 0x00200003 \n"), std::string::npos);
  // Kind 0 with other flags goes the partition-page way and is refused there.
  EXPECT_EQ(arc_count_lines(log(), "ERROR"), 1) << log();
  EXPECT_NE(log().find("ERROR: Page (0x200009) is not a partition page(2048)"), std::string::npos) << log();

  // A bad data page is reported by the slot check; page 0 and control pages
  // come back with their flags, unmarked.
  arc_bytes bad = arc_make_page(0x200010, 1);
  // Only the trailing stamp is damaged. The scan still returns 0, because its result tells control
  // pages from others, not bad pages from good ones.
  arc_put32(&bad[4092], 7);
  EXPECT_EQ(scan(bad), 0);
  EXPECT_TRUE(has_saved("ER.00200010"));
  EXPECT_EQ(scan(arc_make_page(0, 0x25)), 0x25);
  EXPECT_EQ(scan(arc_make_page(-1, 0x0006)), 6);
  EXPECT_TRUE(has_saved("VS.0006"));
  EXPECT_EQ(scan(arc_make_page(-1, 0x0006)), 6);
  // A second control page with the same flags goes to a numbered file beside the first instead of
  // replacing it.
  EXPECT_TRUE(has_saved("VS.0006.1"));
  arc_config.kj_version = 5;
  EXPECT_EQ(scan(arc_make_page(-5, 0x0003)), 3) << "-5..-1 are control pages in version 5";
  EXPECT_TRUE(has_saved("VS.0003"));
  arc_config.kj_version = 7;
  // At version 7 the same address makes an ordinary page, hence 0 and not the page's flags.
  EXPECT_EQ(scan(arc_make_page(-5, 0x0003)), 0) << "version 7 knows -1 only";
}

// No chunk is opened here: the bitmap that takes the mark has to come from the automatic chunks,
// which are on only while the reserve page is handled and must be off again afterwards.
TEST_F(PageScan, ReservePageGetsAutomaticChunkAndItsRecords) {
  arc_bytes p = arc_make_page(0x100006, 0x1000, {arc_chunk_rec(1, 300), arc_chunk_rec(2, 50)});
  EXPECT_EQ(scan(p), 0);
  EXPECT_EQ(arc_auto_chunks, 0);
  EXPECT_TRUE(marked(0x100006));
  EXPECT_TRUE(has_saved("RS.00100006"));
  ASSERT_NE(arc_reserve_get(ARC_RS_CHUNKS, 2), nullptr);
  // The size of a chunk record is the int32 at offset 8; the other tests use it to tell which copy
  // of a record was kept.
  EXPECT_EQ(arc_get32(arc_reserve_get(ARC_RS_CHUNKS, 2) + 8), 50);
  EXPECT_EQ(cs_->highest_chunk, 2);
  // No page of chunk 2 was scanned, so its bitmap file can only come from the chunk record.
  EXPECT_TRUE(arc_test_exists(work_ + "/CHUNK_BM/c2"));
}

TEST_F(PageScan, BlobpagesSwallowTheirPages) {
  open_chunk(4);
  // The header page leaves ((10000 + 4135) >> 12) - 1 = 2 pages to pass over, which the two data
  // pages below use up.
  arc_bytes head = arc_make_page(0x400010, 12, {}, 0, 10000);  // ceil(10040 / 4096) = 3 pages
  // Read as a header, this page would claim address 0x5A5A5A5A; the count of pages left is what
  // keeps it from being classified.
  arc_bytes data(4096, 0x5A);
  EXPECT_EQ(scan(head), 0);
  EXPECT_EQ(scan(data), 0);
  EXPECT_EQ(scan(data), 0);
  EXPECT_TRUE(marked(0x400010));
  // One line for the header page and one for each of the two data pages.
  EXPECT_EQ(arc_count_lines(log(), "Processing blob page"), 3);
  arc_bytes next = arc_make_page(0x400013, 1);
  EXPECT_EQ(scan(next), 0);
  EXPECT_TRUE(marked(0x400013)) << "the page after the blobpage is scanned";
  EXPECT_EQ(arc_count_lines(log(), "Processing blob page"), 3);

  // A negative bpg_used is reported and nothing is passed over.
  arc_bytes neg = arc_make_page(0x400020, 12, {}, 0, -5, 77);
  EXPECT_EQ(scan(neg), 0);
  // The first stamp is that of the blobpage before, 1234 = 0x4D2, because the stored stamp is
  // replaced only after the report. The second, 77 = 0x4D, is this page's own trailing stamp.
  EXPECT_NE(log().find("ERROR: BLOB space incorrect (bpg_used).\n blob_pg_stamp 0x4D2 != bstamp2 0x4D "
                       "blobaddr = 0x400020, blobused -5"),
            std::string::npos)
      << log();
  EXPECT_EQ(scan(arc_make_page(0x400021, 1)), 0);
  EXPECT_TRUE(marked(0x400021));

  // Blobpages inside a dbspace that is not a blobspace are refused.
  arc_bytes space = arc_dbspace_rec(3, 0);
  cs_->current_dbspace = space.data();
  EXPECT_EQ(arc_scan_blobspace_page(head.data()), 0);
  EXPECT_NE(log().find("ERROR: Incorrectly processing blobspaces (dbspace 3)"), std::string::npos);
  // The chunk system only borrowed a pointer into the local record, so it is cleared before that
  // record is destroyed.
  cs_->current_dbspace = nullptr;
}

class Reserve : public arc_scan_test {};

// Pages 6 and 7 of chunk 1 are a pair holding the same table. Stamp 500 is read first, so the page
// with 400 is ignored and size 50 stays; a second page with 500 is read as well and overwrites it
// with 80.
TEST_F(Reserve, HigherStampWinsAndEqualStampsReadBoth) {
  arc_bytes a = arc_make_page(0x100006, 0x1000, {arc_chunk_rec(1, 300), arc_chunk_rec(2, 50)}, 0, 0, 500);
  arc_bytes b = arc_make_page(0x100007, 0x1000, {arc_chunk_rec(1, 300), arc_chunk_rec(2, 70)}, 0, 0, 400);
  EXPECT_EQ(arc_reserve_page(a.data(), cs_), 0);
  EXPECT_EQ(arc_reserve_page(b.data(), cs_), 0);
  EXPECT_EQ(arc_get32(arc_reserve_get(ARC_RS_CHUNKS, 2) + 8), 50) << "the lower stamp is ignored";
  arc_bytes c = arc_make_page(0x100007, 0x1000, {arc_chunk_rec(2, 80)}, 0, 0, 500);
  EXPECT_EQ(arc_reserve_page(c.data(), cs_), 0);
  EXPECT_EQ(arc_get32(arc_reserve_get(ARC_RS_CHUNKS, 2) + 8), 80) << "the later of equal stamps wins";
}

TEST_F(Reserve, FourKindsContinuationsAndSkippedRecords) {
  // Slot 1 is filler, not a log record. Taken for one, its 0xEE bytes would push highest_log away
  // from 3.
  arc_bytes logs = arc_make_page(0x100002, 0x1000, {arc_bytes(40, 0xEE), arc_log_rec(3), arc_log_rec(0)});
  arc_bytes spaces = arc_make_page(0x100004, 0x1000, {arc_dbspace_rec(1), arc_dbspace_rec(4, 0x10)});
  // The chunk table goes on at 0x100020 for 2 pages, so 0x100020 and 0x100021 belong to it and
  // 0x100022 does not.
  arc_bytes chunks = arc_make_page(0x100006, 0x1000, {arc_chunk_rec(1, 300)}, 0x100020, 2);
  arc_bytes mirrors = arc_make_page(0x100008, 0x1000, {arc_chunk_rec(1, 300)});
  for (auto *p : {&logs, &spaces, &chunks, &mirrors}) EXPECT_EQ(arc_reserve_page(p->data(), cs_), 0);
  EXPECT_NE(arc_reserve_get(ARC_RS_LOGS, 3), nullptr);
  EXPECT_EQ(cs_->highest_log, 3);
  EXPECT_EQ(cs_->highest_dbspace, 4);
  EXPECT_NE(arc_reserve_get(ARC_RS_MIRRORS, 1), nullptr);
  EXPECT_EQ(arc_reserve_get(ARC_RS_CHUNKS, 5), nullptr);

  arc_bytes c1 = arc_make_page(0x100020, 0x1000, {arc_chunk_rec(5, 20)});
  arc_bytes c2 = arc_make_page(0x100021, 0x1000, {arc_chunk_rec(6, 20)});
  arc_bytes c3 = arc_make_page(0x100022, 0x1000, {arc_chunk_rec(7, 20)});
  // These pages carry nothing that says which table they extend. They are accepted because the
  // chunk page read earlier announced their addresses, so the order of the two loops matters.
  for (auto *p : {&c1, &c2, &c3}) EXPECT_EQ(arc_reserve_page(p->data(), cs_), 0);
  EXPECT_NE(arc_reserve_get(ARC_RS_CHUNKS, 5), nullptr);
  EXPECT_NE(arc_reserve_get(ARC_RS_CHUNKS, 6), nullptr);
  EXPECT_EQ(arc_reserve_get(ARC_RS_CHUNKS, 7), nullptr);
  EXPECT_NE(log().find("DEBUG: Page 0x00100022 was not processed as arc_reserve_page"), std::string::npos);

  // Without checks the tables stay empty.
  arc_reserve_tables_clear();
  // With no mode bits set, ARC_CHECKS is off, and the page is accepted with result 0 but not
  // stored.
  arc_mode = 0;
  EXPECT_EQ(arc_reserve_page(chunks.data(), cs_), 0);
  EXPECT_EQ(arc_reserve_get(ARC_RS_CHUNKS, 1), nullptr);
}

// Numbers one past the end of their table are refused, and so are slots and slot counts that lead
// outside the page. The third case holds a 100-byte slot at 24 + 3950 = 3974 that would fit by
// itself, but the record is taken at 152 bytes and 3974 + 152 = 4126 passes the limit of 4084.
TEST_F(Reserve, RecordsOutsideThePageOrTheirTableRefuseThePage) {
  struct {
    const char *what;
    arc_bytes page;
    const char *reason;
  } cases[] = {
      {"chunk number 2047", arc_make_page(0x100006, 0x1000, {arc_chunk_rec(2047, 10)}),
       "slot 1: chunk_t number 2047 > 2046"},
      {"dbspace number 2048", arc_make_page(0x100004, 0x1000, {arc_dbspace_rec(2048)}),
       "slot 1: dbspace number 2048 > 2047"},
      {"short slot at the slot table", arc_make_page(0x100008, 0x1000, {arc_bytes(3950, 0), arc_bytes(100, 1)}),
       "slot 2 (3974,152) overlaps page header or slot table 4084"},
      {"slot table larger than the page", arc_make_page(0x100002, 0x1000, {arc_bytes(40, 0), arc_log_rec(1)}),
       "pg_nslots 2000 < 0 or > 1017"},
  };
  // Set after the page is built, so the count is wrong while the two real slots stay as they were.
  arc_put16(&cases[3].page[8], 2000);
  for (auto &c : cases) {
    arc_reserve_tables_clear();
    EXPECT_EQ(arc_reserve_page(c.page.data(), cs_), 1) << c.what;
    EXPECT_NE(log().find(c.reason), std::string::npos) << c.what << "\n" << log();
  }
  EXPECT_TRUE(has_saved("ER.00100006"));
  EXPECT_EQ(arc_reserve_get(ARC_RS_CHUNKS, 2047), nullptr);
  // Through the scan the refused page is reported once, not again by the
  // slot check.
  int32_t before = arc_slot_errors();
  EXPECT_EQ(scan(cases[0].page), 0);
  EXPECT_EQ(arc_slot_errors() - before, 1);
}

// Twelve reserve pages are scanned, and pages 4 and 5, a pair, both announce continuations
// 0x100010 and 0x100011. Only the first of these is scanned, so the second has to be found
// missing, and reported once although two pages name it.
TEST_F(Reserve, ValidationFindsMissingContinuationsAndSavedPages) {
  for (uint32_t a = 0x100000; a <= 0x10000B; a++) {
    arc_bytes p = arc_make_page((int32_t)a, 0x1000);
    if (a == 0x100004 || a == 0x100005) p = arc_make_page((int32_t)a, 0x1000, {arc_dbspace_rec(1)}, 0x100010, 2);
    scan(p);
  }
  scan(arc_make_page(0x100010, 0x1000, {arc_dbspace_rec(2)}));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);  // the find file is ./find_file
  // Result 1 stands for missing pages. From here to the return to the old directory the checks are
  // EXPECT, which do not leave the test, so a failure cannot strand later tests in this directory.
  EXPECT_EQ(arc_validate_reserve_pages(), 1);
  EXPECT_EQ(arc_count_lines(log(), "ERROR: Missing reserve page 0x00100011"), 1) << log();
  EXPECT_EQ(arc_test_read(dir_ + "/find_file"), "0x00100011    1\n");

  // A continuation that was never on the archive has no saved copy.
  unlink((work_ + "/SAVE/RS.00100010").c_str());
  // A saved copy that cannot be found gives -1, kept apart from the 1 for a missing page.
  EXPECT_EQ(arc_validate_reserve_pages(), -1);
  EXPECT_NE(log().find("ERROR: Unable to find reserve page 0x00100010"), std::string::npos);
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(Reserve, RereadFromSavedPages) {
  EXPECT_EQ(arc_reread_reserve_pages(cs_), -1);
  EXPECT_NE(log().find("STATUS: Could not find the reserve page."), std::string::npos);
  arc_bytes p = arc_make_page(0x100006, 0x1000, {arc_chunk_rec(3, 40)});
  // The page is saved without being scanned, so chunk 3 can reach the tables only through the
  // file.
  ASSERT_EQ(arc_save_page("RS", p.data(), ARC_SAVE_APPEND), 4096);
  arc_bytes ctl = arc_make_page(-1, 0x1000, {arc_chunk_rec(9, 40)});
  // The name is the address -1 in hex. It fits the pattern of a saved reserve page, so the address
  // has to be looked at before the records are loaded.
  ASSERT_EQ(arc_save_page_as("RS.FFFFFFFF", ctl.data(), ARC_SAVE_APPEND), 4096);
  EXPECT_EQ(arc_reread_reserve_pages(cs_), 0);
  EXPECT_NE(arc_reserve_get(ARC_RS_CHUNKS, 3), nullptr);
  EXPECT_EQ(arc_reserve_get(ARC_RS_CHUNKS, 9), nullptr) << "a page at -1 is not a reserve page";
  // Rereading leaves automatic chunks on, unlike the scan of a reserve page, which turns them off
  // again.
  EXPECT_EQ(arc_auto_chunks, 1);
}

// The dbspaces continue on 30 pages, one record each. Half of them are
// saved before the first page and half after, so that whatever order the
// directory lists them in, some come before it.
TEST_F(Reserve, RereadTakesTheFirstPageOfAKindBeforeItsContinuations) {
  // Continuation k sits at 0x100010 + k and holds dbspace 2 + k, so k from 0 to 29 covers dbspaces
  // 2 to 31, and the first page adds dbspace 1.
  auto continuation = [](int32_t k) { return arc_make_page(0x100010 + k, 0x1000, {arc_dbspace_rec(2 + k)}); };
  for (int32_t k = 0; k < 15; k++) ASSERT_EQ(arc_save_page("RS", continuation(k).data(), ARC_SAVE_APPEND), 4096);
  arc_bytes first = arc_make_page(0x100004, 0x1000, {arc_dbspace_rec(1)}, 0x100010, 30);
  ASSERT_EQ(arc_save_page("RS", first.data(), ARC_SAVE_APPEND), 4096);
  for (int32_t k = 15; k < 30; k++) ASSERT_EQ(arc_save_page("RS", continuation(k).data(), ARC_SAVE_APPEND), 4096);
  EXPECT_EQ(arc_reread_reserve_pages(cs_), 0);
  // A continuation handled before the first page would be turned away as unannounced and leave a
  // gap in this range.
  for (int32_t d = 1; d <= 31; d++) EXPECT_NE(arc_reserve_get(ARC_RS_DBSPACES, d), nullptr) << d;
  EXPECT_EQ(cs_->highest_dbspace, 31);
}

class ControlPages : public arc_scan_test {};

// Slot 1 holds an int32, slot 2 the dbspace record, and the chunk records follow from slot 3.
// Tests that edit a record by slot number depend on this order.
arc_bytes begin_page(int32_t d, int32_t flags, std::vector<arc_bytes> chunks, int32_t dbflags = 0) {
  std::vector<arc_bytes> slots{arc_i32(0), arc_dbspace_rec(d, dbflags)};
  for (auto &c : chunks) slots.push_back(c);
  return arc_make_page(-1, flags, slots);
}

TEST_F(ControlPages, BeginPagesOpenTheDbspaceAndLoadItsRecords) {
  // The 0x40 bit in 0x4050 says that another begin page follows, so the records wait for the page
  // with 0x4010.
  arc_bytes b1 = begin_page(3, 0x4050, {arc_chunk_rec(5, 64, 3)});
  // A following begin page has no dbspace record of its own; its chunk records start at slot 1.
  arc_bytes b2 = arc_make_page(-1, 0x4010, {arc_chunk_rec(6, 64, 3)});
  arc_bytes end = arc_make_page(-1, 0x4020, {arc_i32(3)});
  EXPECT_EQ(scan(b1), 0x4050);
  EXPECT_EQ(arc_reserve_get(ARC_RS_CHUNKS, 5), nullptr) << "read after the last begin page only";
  EXPECT_EQ(scan(b2), 0x4010);
  ASSERT_NE(cs_->current_dbspace, nullptr);
  EXPECT_EQ(arc_get32((const uint8_t *)cs_->current_dbspace), 3);
  EXPECT_NE(arc_reserve_get(ARC_RS_CHUNKS, 6), nullptr);
  EXPECT_TRUE(arc_test_exists(work_ + "/CHUNK_BM/c5"));
  EXPECT_TRUE(arc_test_exists(work_ + "/CHUNK_BM/c6"));
  EXPECT_EQ(scan(end), 0x4020);
  // The end page closes the dbspace, which has to happen before another one can begin.
  EXPECT_EQ(cs_->current_dbspace, nullptr);
  // Both begin pages are in one file, 2 * 4096 bytes: the 0x40 bit is left out of the name, and
  // the dbspace number is added at the end.
  EXPECT_EQ(saved("VS.4010.3").size(), 8192u);
  EXPECT_EQ(saved("VS.4020.3").size(), 4096u);
  EXPECT_EQ(arc_read_dbspace_control_pages(3, true).size(), 8192u);
  EXPECT_EQ(arc_count_lines(log(), "ERROR"), 0) << log();

  // Read again after the scan, for every dbspace.
  arc_reserve_tables_clear();
  EXPECT_EQ(arc_read_all_control_pages(), 0);
  EXPECT_NE(arc_reserve_get(ARC_RS_DBSPACES, 3), nullptr);
  EXPECT_NE(arc_reserve_get(ARC_RS_CHUNKS, 6), nullptr);
}

// Dbspace flag 0x2 makes chunk entries come in pairs, primary then mirror. Slots 3 and 4 are chunk
// 3, slots 5 and 6 chunk 4.
TEST_F(ControlPages, MirroredChunkEntriesAlternate) {
  arc_bytes b = begin_page(2, 0x4010,
                           {arc_chunk_rec(3, 10, 2), arc_chunk_rec(3, 10, 2), arc_chunk_rec(4, 10, 2),
                            arc_chunk_rec(4, 10, 2)},
                           0x2);
  // Both entries of the pair carry chunk number 3, so different sizes are needed to show which
  // table each one went to.
  arc_put32(&b[arc_slot_offset(b.data(), 4) + 8], 99);  // the mirror of chunk 3 differs
  EXPECT_EQ(scan(b), 0x4010);
  EXPECT_EQ(arc_get32(arc_reserve_get(ARC_RS_CHUNKS, 3) + 8), 10);
  EXPECT_EQ(arc_get32(arc_reserve_get(ARC_RS_MIRRORS, 3) + 8), 99);
  EXPECT_NE(arc_reserve_get(ARC_RS_MIRRORS, 4), nullptr);
  EXPECT_TRUE(arc_test_exists(work_ + "/CHUNK_BM/c4"));
}

TEST_F(ControlPages, OrphansAndPagesOutOfOrder) {
  // An end page with no dbspace open has nothing to belong to; it is still kept, under UK.
  EXPECT_EQ(arc_save_control_page(arc_make_page(-1, 0x4020, {arc_i32(1)}).data()), -1);
  EXPECT_NE(log().find("WARNING: Orphaned control page(pg_flags 0x4020) found"), std::string::npos);
  EXPECT_TRUE(has_saved("UK"));
  EXPECT_EQ(scan(begin_page(1, 0x4010, {})), 0x4010);
  // Dbspace 1 has not ended, so a begin page for dbspace 2 is refused. The end page for dbspace 1
  // is accepted afterwards, which shows that the refusal left it open.
  EXPECT_EQ(arc_save_control_page(begin_page(2, 0x4010, {}).data()), -1);
  EXPECT_NE(log().find("ERROR: Invalid archive control page for dbspace 1."), std::string::npos);
  EXPECT_EQ(arc_save_control_page(arc_make_page(-1, 0x4020, {arc_i32(1)}).data()), 4096);

  // A dbspace number out of range opens nothing.
  EXPECT_EQ(arc_save_control_page(begin_page(4000, 0x4010, {}).data()), -1);
  EXPECT_NE(log().find("ERROR: Dbspace number (4000) out of range"), std::string::npos);
  // Accepted only if the refused number 4000 left no dbspace open.
  EXPECT_EQ(arc_save_control_page(begin_page(2, 0x4010, {}).data()), 4096);
  // A begin page without its slot 2 is refused as a bad page.
  arc_control_reset();
  EXPECT_LT(arc_save_control_page(arc_make_page(-1, 0x4010, {arc_i32(0)}).data()), 0);
  EXPECT_TRUE(has_saved("ER.FFFFFFFF"));
}

// The trailer is the control page with flags 6, saved as VS.0006. It is looked for only when bit
// 28 is set and the version has the check. The version 5 step comes before the trailer is saved,
// so its 0 shows a skipped check, not a passed one.
TEST_F(ControlPages, TrailerCheckWithControlWordBit28) {
  EXPECT_EQ(arc_check_control_pages(), 0) << "nothing to read, no trailer asked for";
  arc_config.control_word = 1u << 28;
  EXPECT_EQ(arc_check_control_pages(), -1);
  EXPECT_NE(log().find("ERROR: Failed to find archive trailer page(" + work_ + "/SAVE/VS.0006)."), std::string::npos);
  arc_config.kj_version = 5;
  EXPECT_EQ(arc_check_control_pages(), 0) << "version 5 has no control-page check";
  arc_config.kj_version = 7;
  scan(arc_make_page(-1, 6));
  EXPECT_EQ(arc_check_control_pages(), 0);
}

class RestartRecord : public arc_scan_test {};

TEST_F(RestartRecord, UnitsAreRecordedOnceUntilThePageIsFull) {
  EXPECT_EQ(arc_last_unit_done(1), 0);
  // The repeated 2 must be noticed and not stored again, which leaves three records: 1, 2 and 0.
  for (int32_t u : {1, 2, 2, 0}) {
    cs_->last_unit_done = u;
    arc_unit_done(cs_);
  }
  EXPECT_NE(log().find("DEBUG: Already saved tape 2."), std::string::npos);
  // With unit 0 recorded the answer is 0 and the tapes are reported as done. With just 1 and 2
  // recorded it is 2, as the next test shows.
  EXPECT_EQ(arc_last_unit_done(1), 0);
  EXPECT_NE(log().find("STATUS: Tape 1 had previously been completed"), std::string::npos);
  EXPECT_NE(log().find("STATUS: All tapes have previously been scaned."), std::string::npos);
  uint8_t *page = arc_read_page("TP", 1);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(arc_pg_nslots(page), 3);
  // pg_next stays at 2 although unit 0 was recorded after it.
  EXPECT_EQ(arc_pg_next(page), 2);
  EXPECT_EQ(arc_check_slots(page, 1), 0) << "the record stays a sound page";
  // The page read back belongs to the caller.
  free(page);
  // Units 3 to 507 are 505 more, and with the three already there the page reaches 508.
  for (int32_t u = 3; u <= 507; u++) {  // 508 units fit
    cs_->last_unit_done = u;
    ASSERT_EQ(arc_save_state(cs_), 0) << u;
  }
  cs_->last_unit_done = 508;
  EXPECT_EQ(arc_save_state(cs_), -1);
  EXPECT_NE(log().find("ERROR: Not enough room on Tape page"), std::string::npos);
  // A negative unit is not recorded, so it succeeds even on a full page.
  cs_->last_unit_done = -1;
  EXPECT_EQ(arc_save_state(cs_), 0);
}

TEST_F(RestartRecord, AFailedRewriteKeepsTheUnitsRecordedBefore) {
  for (int32_t u : {1, 2}) {
    cs_->last_unit_done = u;
    arc_unit_done(cs_);
  }
  std::string before = saved("TP.00000001"), state = saved("ST.00000001");
  ASSERT_EQ(before.size(), 4096u);
  {
    // The limit holds as long as this object lives, so the inner block confines it to the two
    // saves that have to fail.
    arc_file_size_limit limit;
    cs_->last_unit_done = 3;
    EXPECT_EQ(arc_save_state(cs_), -1);
    EXPECT_NE(arc_scan_state_save(cs_), 0);
  }
  EXPECT_EQ(saved("TP.00000001"), before) << "the record of units 1 and 2 is whole";
  EXPECT_EQ(saved("ST.00000001"), state);
  EXPECT_EQ(arc_last_unit_done(0), 2);
  // A rewrite that fails must also take its partly written .new file away.
  EXPECT_FALSE(has_saved("TP.00000001.new"));
  EXPECT_FALSE(has_saved("ST.00000001.new"));
}

TEST_F(RestartRecord, AUnitWhoseBitmapsCannotBeWrittenIsNotRecorded) {
  open_chunk(1, 300);
  ASSERT_EQ(scan(arc_make_page(0x100020, 1)), 0);
  // The page has to be waiting in memory; otherwise recording the unit would have no bitmap to
  // write and nothing could fail.
  ASSERT_NE(cs_->maps[1], nullptr) << "the bitmap holds the page in memory";
  // The bitmap file cannot be opened for writing.
  std::string map = work_ + "/CHUNK_BM/c1", aside = work_ + "/c1.aside";
  ASSERT_EQ(rename(map.c_str(), aside.c_str()), 0);
  // A directory under the file's name makes the open fail even for root, which removed write
  // permission would not.
  ASSERT_EQ(mkdir(map.c_str(), 0700), 0);
  cs_->last_unit_done = 1;
  arc_unit_done(cs_);
  EXPECT_NE(log().find("ERROR: Unit 1 is not recorded as done: its bitmaps could not be written"), std::string::npos);
  EXPECT_EQ(arc_last_unit_done(0), 0) << "a restart reads unit 1 again";
  // Once the bitmap can be written, the next unit writes it and is recorded.
  ASSERT_EQ(rmdir(map.c_str()), 0);
  ASSERT_EQ(rename(aside.c_str(), map.c_str()), 0);
  cs_->last_unit_done = 2;
  arc_unit_done(cs_);
  // Unit 1 has no record of its own, but its page was still in memory and is written along with
  // unit 2, so going on after unit 2 loses nothing.
  EXPECT_EQ(arc_last_unit_done(0), 2);
  std::string file = arc_test_read(map);
  ASSERT_GT(file.size(), 192u + 0x20 / 8);
  // The bits start after 192 bytes. Page 0x20 is bit 0 of byte 192 + 4 = 196, the lowest bit of
  // that byte.
  EXPECT_EQ(file[192 + 0x20 / 8] & 1, 1) << "the page of unit 1 is in the bitmap file";
}

}  // namespace

namespace {

// Random pages: random bytes, and headers and slot tables of every kind with
// random fields, through the scan with every check at every level and
// version; then the reserve and control pages they left are read back.
class RandomPages : public arc_scan_test {};

TEST_F(RandomPages, ScanSurvivesEveryPage) {
  // Messages are thrown away, since thousands of random pages would write a very large log.
  snprintf(arc_config.msgpath, sizeof arc_config.msgpath, "/dev/null");
  arc_message_reset();
  arc_config.debug = 8;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The validation at the end writes its find file into the current directory.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // A fixed seed gives the same pages on each run, so a failure can be repeated. It must not be 0,
  // because the shifts and xors below would then yield 0 for ever.
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed]() {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return (uint32_t)(seed >> 11);
  };
  static const int32_t kinds[] = {0, 1, 2, 8, 12, 13, 14, 16, 0x1000, 0x4010, 0x4050, 0x4020, 6, 0x1002};
  static const int32_t versions[] = {5, 7, 9};
  const int pages = 20000;
  for (int n = 0; n < pages; n++) {
    arc_config.slotcheck = (int16_t)(n % 4);
    // The version moves on every four pages, so twelve pages in a row meet each pair of level and
    // version once.
    arc_config.kj_version = versions[(n / 4) % 3];
    arc_bytes p(4096);
    for (auto &b : p) b = (uint8_t)next();
    // One page in five stays pure noise. The others get believable fields, since noise alone would
    // mostly be refused at the first header checks.
    if (n % 5 != 0) {
      uint32_t pick = next() % 6;
      // One sixth are control pages at -1, one sixth lie among the reserve pages and their
      // neighbours, one sixth run from 0 to -5 for the version 5 control range, and half fall in
      // the first 0x200 pages of chunks 0 to 3.
      int32_t addr = pick == 0   ? -1
                     : pick == 1 ? (int32_t)(0x100000 + next() % 0x30)
                     : pick == 2 ? -(int32_t)(next() % 6)
                                 : (int32_t)(((next() % 4) << 20) | (next() % 0x200));
      arc_put32(&p[0], addr);
      arc_put16(&p[10], kinds[next() % (sizeof kinds / sizeof kinds[0])] | (next() % 4 == 0 ? 0x40 : 0));
      // Ranges from -5 to 1094, past both bounds. Two thirds of the pages then get 0 to 11
      // instead, so that many slot tables are plausible.
      int32_t nslots = (int32_t)(next() % 1100) - 5;
      if (next() % 3) nslots = (int32_t)(next() % 12);
      arc_put16(&p[8], nslots);
      // Both free fields range from -50 to 4149, which crosses their lower and upper bounds.
      arc_put16(&p[12], (int32_t)(next() % 4200) - 50);
      arc_put16(&p[14], (int32_t)(next() % 4200) - 50);
      // Half of the links point near the reserve pages, so that continuations are announced and
      // sometimes met.
      arc_put32(&p[16], next() % 2 ? (int32_t)(0x100000 + next() % 0x40) : (int32_t)next());
      // From -2 to 5: a count of continuation pages on reserve pages and the used bytes on
      // blobpages, with negative values among them.
      arc_put32(&p[20], (int32_t)(next() % 8) - 2);
      // Matching stamps on half of the pages let them get past the stamp check to the later ones.
      if (next() % 2) arc_put32(&p[4092], arc_get32(&p[4]));
      // The cap keeps the writes on the page: entry 1017 lies at 4092 - 4068 = 24, right behind
      // the header, and entry 1018 would overwrite the header.
      for (int32_t i = 1; i <= nslots && i <= 1017; i++) {
        if (next() % 2) arc_put16(&p[4092 - 4 * i], (int32_t)(next() % 4300) - 100);
        if (next() % 2) arc_put16(&p[4094 - 4 * i], (int32_t)(next() % 400));
      }
    }
    arc_scan_page(p.data(), cs_);
  }
  arc_config.control_word = 1u << 28;
  // The results of these three calls are ignored, since random pages have no right answer; they
  // only have to come back.
  arc_check_control_pages();
  arc_validate_reserve_pages();
  arc_reread_reserve_pages(cs_);
  // Refused and skipped pages count as scanned too.
  EXPECT_EQ(arc_pages_scanned(), pages);
  // Shows that many pages did reach the slot check, so the run tested more than early exits.
  EXPECT_GT(arc_slot_errors(), 200);
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
