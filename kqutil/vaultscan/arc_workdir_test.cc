// The work directory: set-up, the wait for a directory being prepared, the
// deletion of old files, saved pages in their three modes, control-page
// names, listings by prefix, the find file, and the date text.
#include "kqutil/vaultscan/arc_init.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "kqutil/vaultscan/arc_codec.h"
#include "kqutil/vaultscan/arc_restart.h"
#include "kqutil/vaultscan/arc_sv_page.h"
#include "kqutil/vaultscan/arc_test_util.h"

namespace {

// Runs the work-directory calls in process and checks what they return, log and leave on disk. The
// WorkDirectory cases build images with page(), which sets the two fields that file names come
// from: the address at offset 0 and, for control pages, the flags at offset 10. The images go
// through the save calls and come back through saved(), arc_read_page() or a listing. Storage
// path, debug level and log are process-wide state, so the fixture points them at a fresh
// directory before a case runs, and waits are measured on a virtual clock instead of slept.
std::vector<uint8_t> page(uint32_t addr, int32_t flags, uint8_t fill) {
  std::vector<uint8_t> p(ARC_PAGE_SIZE, fill);
  arc_put32(p.data(), (int32_t)addr);
  arc_put16(p.data() + 10, flags);
  return p;
}

class WorkDirectory : public arc_state_test {
 protected:
  // The base set-up goes first because it creates dir_ and work_ and points the storage path at
  // them. SAVE is made here because the page savers expect it to exist. The move into dir_ matters
  // for the find file, which is written to the current directory.
  void SetUp() override {
    arc_state_test::SetUp();
    ASSERT_EQ(mkdir((work_ + "/SAVE").c_str(), 0700), 0);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  // The way back comes before the base removes dir_. Otherwise the process would stand in a
  // deleted directory and getcwd() in the next SetUp would fail.
  void TearDown() override {
    if (chdir(cwd_.c_str()) != 0) ADD_FAILURE() << "chdir back failed";
    arc_state_test::TearDown();
  }
  // A missing file reads as an empty string, so a size check on the result also proves that the
  // file exists.
  std::string saved(const std::string &name) { return arc_test_read(work_ + "/SAVE/" + name); }
  std::string cwd_;
};

TEST_F(WorkDirectory, SaveModesAndFirstImage) {
  // Both images carry the same address and so share one file name. They differ in their fill,
  // which tells which of them was kept.
  std::vector<uint8_t> a = page(0x200001, 2, 'a'), b = page(0x200001, 2, 'b');
  // Replace: one image, the last.
  EXPECT_EQ(arc_save_page("PT", a.data(), ARC_SAVE_REPLACE), 4096);
  EXPECT_EQ(arc_save_page("PT", b.data(), ARC_SAVE_REPLACE), 4096);
  EXPECT_EQ(saved("PT.00200001"), std::string(b.begin(), b.end()));
  // Append: both images; the reader takes the first.
  EXPECT_EQ(arc_save_page("RS", a.data(), ARC_SAVE_APPEND), 4096);
  EXPECT_EQ(arc_save_page("RS", b.data(), ARC_SAVE_APPEND), 4096);
  EXPECT_EQ(saved("RS.00200001").size(), 8192u);
  uint8_t *first = arc_read_page("RS", 0x200001);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(memcmp(first, a.data(), 4096), 0);
  free(first);
  // Unique: name, name.1, name.2.
  for (int i = 0; i < 3; i++) EXPECT_EQ(arc_save_page("ER", a.data(), ARC_SAVE_UNIQUE), 4096);
  for (const char *n : {"ER.00200001", "ER.00200001.1", "ER.00200001.2"}) EXPECT_EQ(saved(n).size(), 4096u) << n;
  EXPECT_EQ(arc_test_mode(work_ + "/SAVE/ER.00200001.2"), 0600);
  // A page that was never saved, and a short image.
  EXPECT_EQ(arc_read_page("FL", 0x300002), nullptr);
  // Five bytes can be opened but cannot fill a 4096-byte image, so the reader must give null and
  // not a partly filled buffer.
  arc_test_write(work_ + "/SAVE/FL.00300002", "short");
  EXPECT_EQ(arc_read_page("FL", 0x300002), nullptr);
  std::string l = log();
  EXPECT_NE(l.find("ERROR: Failed to read page(0x00300002) in " + work_ + "/SAVE/FL.00300002\n"), std::string::npos);
  EXPECT_NE(l.find("ERROR: Read call failed error("), std::string::npos);
  // No SAVE folder: the save fails with its message.
  config();
  // Appending creates a missing file but not its missing directory, so a storage path that does
  // not exist makes the save fail.
  snprintf(arc_config.storage, sizeof arc_config.storage, "%s/none", dir_.c_str());
  EXPECT_EQ(arc_save_page("RS", a.data(), ARC_SAVE_APPEND), -1);
  EXPECT_NE(log().find("ERROR: Failed to save page(0x00200001) in " + dir_ + "/none/SAVE/RS.00200001\n"),
            std::string::npos);
}

TEST_F(WorkDirectory, ArchiveControlPagesGetUniqueNames) {
  // The address is -1 as an int32 and would give all these pages one name, so the name comes from
  // the flags: 6 gives VS.0006.
  std::vector<uint8_t> trailer = page(0xFFFFFFFF, 6, 't');
  // Append is asked for, yet the VS prefix takes precedence and each image gets a file of its own.
  // Real appending would leave one VS.0006 of 12288 bytes and no VS.0006.1.
  for (int i = 0; i < 3; i++) EXPECT_EQ(arc_save_page("VS", trailer.data(), ARC_SAVE_APPEND), 4096);
  for (const char *n : {"VS.0006", "VS.0006.1", "VS.0006.2"}) EXPECT_EQ(saved(n).size(), 4096u) << n;
  // Other flags start another name: 0x21 is written as four hex digits, VS.0021, without a suffix
  // because that name is still free.
  std::vector<uint8_t> header = page(0xFFFFFFFF, 0x21, 'h');
  EXPECT_EQ(arc_save_page("VS", header.data(), ARC_SAVE_APPEND), 4096);
  EXPECT_EQ(saved("VS.0021").size(), 4096u);
}

TEST_F(WorkDirectory, ListingByPrefix) {
  for (uint32_t a : {0x100004u, 0x100002u}) {
    std::vector<uint8_t> p = page(a, 0x1000, (uint8_t)a);
    ASSERT_EQ(arc_save_page("RS", p.data(), ARC_SAVE_APPEND), 4096);
  }
  std::vector<uint8_t> other = page(0x100003, 8, 1);
  ASSERT_EQ(arc_save_page("FL", other.data(), ARC_SAVE_APPEND), 4096);
  // The line about the rejected FL file is a DEBUG message, so the debug level has to be set
  // before the listing is made.
  arc_config.debug = 8;
  FILE *list = arc_list_saved_pages("RS");
  ASSERT_NE(list, nullptr);
  // A set, because the pages were saved in descending order and the test relies on no order in the
  // listing.
  std::set<uint32_t> got;
  while (uint8_t *p = arc_next_listed_page(list)) {
    got.insert((uint32_t)arc_get32(p));
    free(p);
  }
  arc_list_close(list);
  EXPECT_EQ(got, (std::set<uint32_t>{0x100002u, 0x100004u}));
  EXPECT_NE(log().find("DEBUG: file FL.00100003 not accepted\n"), std::string::npos);
  // The list stays as list.RS.<n>; a second listing takes the next number.
  list = arc_list_saved_pages("BF");
  // A prefix without saved pages still gives an open list. It is merely empty, so the first step
  // returns null.
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(arc_next_listed_page(list), nullptr);
  arc_list_close(list);
  // One list for RS and one for BF: closing a list leaves its file in SAVE.
  int lists = 0;
  for (const auto &e : std::filesystem::directory_iterator(work_ + "/SAVE"))
    if (e.path().filename().string().rfind("list.", 0) == 0) lists++;
  EXPECT_EQ(lists, 2);
  // A listed name whose file went away ends the walk with its message.
  list = arc_list_saved_pages("RS");
  ASSERT_NE(list, nullptr);
  // The list holds names, not images, so a page deleted after the listing is noticed when its turn
  // comes. Both files go because either may be listed first, and the expected message stops at
  // RS.0010000 so that it matches both.
  unlink((work_ + "/SAVE/RS.00100002").c_str());
  unlink((work_ + "/SAVE/RS.00100004").c_str());
  EXPECT_EQ(arc_next_listed_page(list), nullptr);
  arc_list_close(list);
  EXPECT_NE(log().find("ERROR: Error reading page RS.0010000"), std::string::npos);
}

TEST_F(WorkDirectory, FindFileInTheCurrentDirectory) {
  // The configured path must have no effect: the lines are expected in ./find_file, and this file
  // must not appear.
  snprintf(arc_config.find_file, sizeof arc_config.find_file, "%s/elsewhere", dir_.c_str());
  EXPECT_EQ(arc_find_file_add(0x100011), 0);
  EXPECT_EQ(arc_find_file_add(0x20000A), 0);
  EXPECT_EQ(arc_test_read(dir_ + "/find_file"), "0x00100011    1\n0x0020000A    1\n");
  EXPECT_FALSE(arc_test_exists(dir_ + "/elsewhere"));
  // A line that cannot be written is a failure, never a page listed.
  for (int i = 0; i < 5; i++) ASSERT_EQ(arc_find_file_add(0x100020 + i), 0);
  {
    // A line takes 16 bytes, so the seven written so far make 112, already past the limit of 100.
    // The next append therefore cannot add even part of a line. The inner scope restores the limit
    // before the file is read back.
    arc_file_size_limit limit;
    EXPECT_EQ(arc_find_file_add(0x100030), -1);
  }
  EXPECT_EQ(arc_test_read(dir_ + "/find_file").find("0x00100030"), std::string::npos);
}

TEST_F(WorkDirectory, DeletionKeepsToItsOwnFiles) {
  // A storage path with blanks, a link out of SAVE, a find file that is a
  // directory: only the checker's own folders go.
  std::string store = dir_ + "/work dir";
  ASSERT_EQ(mkdir(store.c_str(), 0700), 0);
  snprintf(arc_config.storage, sizeof arc_config.storage, "%s", store.c_str());
  std::string outside = dir_ + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  arc_test_write(outside + "/precious", "keep");
  // INFO precedes INFO/sub because mkdir() makes no parents. The nested folder shows that the
  // deletion goes down more than one level.
  for (const char *d : {"/SAVE", "/CHUNK_BM", "/INFO", "/INFO/sub"}) ASSERT_EQ(mkdir((store + d).c_str(), 0700), 0);
  arc_test_write(store + "/SAVE/RS.00100000", "x");
  arc_test_write(store + "/INFO/sub/deep", "x");
  arc_test_write(store + "/CHUNK_BM/c1", "x");
  arc_test_write(store + "/vs_status", "");
  arc_test_write(store + "/notes", "mine");
  // Both links lead to a directory outside the storage path. The deletion has to remove the link
  // itself; walking through it would take the file "precious" along.
  ASSERT_EQ(symlink(outside.c_str(), (store + "/SAVE/link").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (store + "/CHUNK_BM/dirlink").c_str()), 0);
  snprintf(arc_config.find_file, sizeof arc_config.find_file, "%s", outside.c_str());
  EXPECT_EQ(arc_delete_old_files(), 0);
  for (const char *d : {"/SAVE", "/CHUNK_BM", "/INFO"}) EXPECT_FALSE(arc_test_exists(store + d)) << d;
  EXPECT_EQ(arc_test_read(outside + "/precious"), "keep");
  // The folders go but the storage directory stays, with the status file and the user's own file
  // in it.
  EXPECT_TRUE(arc_test_exists(store + "/vs_status"));
  EXPECT_EQ(arc_test_read(store + "/notes"), "mine");
  EXPECT_NE(log().find("TIME: ["), std::string::npos);
  EXPECT_NE(log().find("] All old validation files removed.\n"), std::string::npos);
  // A regular find file is removed; a link named as the find file is not followed.
  arc_test_write(dir_ + "/ff", "0x00100000    1\n");
  snprintf(arc_config.find_file, sizeof arc_config.find_file, "%s/ff", dir_.c_str());
  EXPECT_EQ(arc_delete_old_files(), 0);
  EXPECT_FALSE(arc_test_exists(dir_ + "/ff"));
  // This works because the regular file ff is gone by now; symlink() fails on an existing name.
  ASSERT_EQ(symlink((outside + "/precious").c_str(), (dir_ + "/ff").c_str()), 0);
  EXPECT_EQ(arc_delete_old_files(), 0);
  EXPECT_EQ(arc_test_read(outside + "/precious"), "keep");
  // Nothing there at all is no failure.
  EXPECT_EQ(arc_delete_old_files(), 0);
}

TEST_F(WorkDirectory, FreshSetUpAndRestartPage) {
  // The fixture already made SAVE, and a fresh set-up refuses an existing one, as the second call
  // below shows.
  rmdir((work_ + "/SAVE").c_str());
  arc_chunk_system *cs = arc_storage_init(1);
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(cs, arc_chunks);
  EXPECT_EQ(cs->cache_size, 50);
  for (const char *d : {"/SAVE", "/CHUNK_BM", "/INFO"}) EXPECT_EQ(arc_test_mode(work_ + d), 0700) << d;
  // The restart page has address 1 and carries 0x5555 both at offset 4 and in its last four bytes.
  // The values at 12 and 14 add up to the offset of that last field: 24 + 4068 = 4092.
  std::string tp = saved("TP.00000001");
  ASSERT_EQ(tp.size(), 4096u);
  const uint8_t *p = (const uint8_t *)tp.data();
  EXPECT_EQ(arc_get32(p), 1);
  EXPECT_EQ(arc_get32(p + 4), 0x5555);
  EXPECT_EQ(arc_get32(p + 4092), 0x5555);
  EXPECT_EQ(arc_get16(p + 8), 0);
  EXPECT_EQ(arc_get16(p + 10), 0);
  EXPECT_EQ(arc_get16(p + 12), 24);
  EXPECT_EQ(arc_get16(p + 14), 4068);
  EXPECT_EQ(arc_get32(p + 16), 0);
  // A second fresh set-up over the same SAVE folder fails.
  EXPECT_EQ(arc_storage_init(1), nullptr);
  EXPECT_NE(log().find("ERROR: Unable to initialize the save page section\n"), std::string::npos);
  // A set-up that is not new reuses it after the wait.
  arc_chunk_system *again = arc_storage_init(0);
  ASSERT_NE(again, nullptr);
  // Both folders exist and there is no status file, so there was nothing to wait for.
  EXPECT_EQ(w32_sleep_log_get().calls, 0);
}

TEST_F(WorkDirectory, WaitForAnotherRun) {
  // The flags say what is on disk before the wait. A status file that stays does not fail the
  // wait: after 130 seconds the folders are accepted as they are. Missing bitmaps cost one more
  // second, 131000 ms, and then fail; with nothing there at all the wait gives up after 10
  // seconds.
  struct wait_case {
    const char *name;
    bool status_file, save, maps;
    int32_t result;
    int64_t slept_ms;
  } cases[] = {
      {"ready", false, true, true, 0, 0},
      {"being prepared throughout", true, true, true, 0, 130000},  // 4 + 6 + ... + 22
      {"never prepared", false, false, false, -1, 10000},
      {"prepared, bitmaps missing", true, true, false, -1, 131000},
  };
  for (const wait_case &c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from an empty directory keeps one row's files out of the next. The log lies beside
    // work_, not in it, so the messages of all rows are still there after the loop.
    std::filesystem::remove_all(work_);
    mkdir(work_.c_str(), 0700);
    if (c.status_file) arc_test_write(work_ + "/vs_status", "");
    if (c.save) mkdir((work_ + "/SAVE").c_str(), 0700);
    if (c.maps) mkdir((work_ + "/CHUNK_BM").c_str(), 0700);
    w32_sleep_log_reset();
    EXPECT_EQ(arc_storage_wait(), c.result);
    EXPECT_EQ(w32_sleep_log_get().total_ms, c.slept_ms);
  }
  std::string l = log();
  EXPECT_NE(l.find("ERROR: Initialization error, unable to find directory " + work_ + "/CHUNK_BM\n"),
            std::string::npos);
  EXPECT_NE(l.find("ERROR: Unable to initialize the scan error "), std::string::npos);
  // A run that is not new and finds no directory reports the inconsistency.
  std::filesystem::remove_all(work_);
  mkdir(work_.c_str(), 0700);
  EXPECT_EQ(arc_storage_init(0), nullptr);
  EXPECT_NE(log().find("ERROR: Inconsistency detected in the temporary storage directory\n"), std::string::npos);
}

TEST_F(WorkDirectory, InitializeRemovesItsLock) {
  arc_test_write(work_ + "/vs_status", "");  // left by a run that died
  arc_config.debug = 1;
  EXPECT_EQ(arc_initialize(), 0);
  EXPECT_FALSE(arc_test_exists(work_ + "/vs_status"));
  EXPECT_TRUE(arc_test_exists(work_ + "/SAVE/TP.00000001"));
  // Errno 17 is EEXIST: the status file left behind is reported at debug level and does not stop
  // the initialization, which removes it at the end.
  EXPECT_NE(log().find("DEBUG: Probable ERROR in creating file " + work_ + "/vs_status errno 17\n"),
            std::string::npos);
}

TEST_F(WorkDirectory, ReportFiles) {
  mkdir((work_ + "/INFO").c_str(), 0700);
  FILE *f = arc_info_open("TAPE", 1);
  ASSERT_NE(f, nullptr);
  fputs("Started tape 1\n", f);
  fclose(f);
  // Without truncation the second line lands after the first. The stream was closed in between, so
  // its buffered text is already in the file.
  f = arc_info_open("TAPE", 0);
  ASSERT_NE(f, nullptr);
  fputs("Finished tape 1 with 3 reads\n", f);
  fclose(f);
  EXPECT_EQ(arc_test_read(work_ + "/INFO/TAPE"), "Started tape 1\nFinished tape 1 with 3 reads\n");
  f = arc_extent_file_open(3, 1);
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_TRUE(arc_test_exists(work_ + "/SAVE/DBS.3"));
  rmdir((work_ + "/INFO").c_str());
  // INFO still holds TAPE, so the whole tree has to go. Opening a report does not recreate the
  // folder, hence error 2, ENOENT.
  std::filesystem::remove_all(work_ + "/INFO");
  EXPECT_EQ(arc_info_open("chunks", 1), nullptr);
  EXPECT_NE(log().find("ERROR: Unable to open file(" + work_ + "/INFO/chunks) error 2\n"), std::string::npos);
}

TEST(ArcDateText, MonthDayYearAndTime) {
  struct tm t = {};
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026. With tm_isdst at
  // -1 mktime() works out daylight saving itself, and the text shows the same local time again.
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 19;
  t.tm_hour = 15;
  t.tm_min = 41;
  t.tm_sec = 6;
  t.tm_isdst = -1;
  EXPECT_STREQ(arc_date_text(mktime(&t)), "12/19/26 15:41:06");
  // Year 2000 and one-digit fields check that every part is padded to two digits.
  t.tm_year = 100;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 3;
  t.tm_min = 4;
  t.tm_sec = 5;
  EXPECT_STREQ(arc_date_text(mktime(&t)), "01/02/00 03:04:05");
}

}  // namespace

namespace {

// Pages of a generated archive kept the way the scan keeps them: reserve
// pages appended under RS, archive control pages under unique VS names.
TEST_F(WorkDirectory, PagesOfAGeneratedArchive) {
  // The description repeats two pages on purpose: the trailer, which must end up under two VS
  // names, and page 0x100006, whose two images must share one RS file.
  std::string archive = arc_test_generate(dir_, R"({"version": 7, "block_kb": 8,
    "dbspaces": [{"name": "rootdbs", "chunks": [{"size": 120}], "tables": [{"table": "t", "extents": [4]}]}],
    "reserve_stamps": {"chunks": [600, 600]},
    "corruptions": [{"kind": "duplicate", "control": "trailer"}, {"kind": "duplicate", "addr": "0x100006"}]})",
                                          "arc");
  ASSERT_FALSE(archive.empty());
  std::string data = arc_test_read(archive);
  const uint8_t *pages = (const uint8_t *)data.data();
  int reserve = 0;
  for (size_t i = 0; i < data.size() / 4096; i++) {
    const uint8_t *p = pages + i * 4096;
    int32_t addr = arc_get32(p);
    uint16_t flags = (uint16_t)arc_get16(p + 10);
    // The test for -1 relies on the address being read as signed. Reserve pages are told by the
    // mask 0x111F: bit 0x1000 set and the other masked bits clear, so flags 0x1008 are passed over
    // while a bit outside the mask does not matter.
    if (addr == -1 && !(flags & 0x4000)) {
      EXPECT_EQ(arc_save_page("VS", p, ARC_SAVE_APPEND), 4096);
    } else if (addr > 0 && (flags & 0x111F) == 0x1000) {
      EXPECT_EQ(arc_save_page("RS", p, ARC_SAVE_APPEND), 4096);
      reserve++;
    }
  }
  EXPECT_EQ(reserve, 13);  // twelve reserve pages, one of them twice
  for (const char *n : {"VS.0001", "VS.0006", "VS.0006.1"}) EXPECT_EQ(saved(n).size(), 4096u) << n;
  EXPECT_FALSE(arc_test_exists(work_ + "/SAVE/VS.0001.1"));
  // Two appended images of 4096 bytes. The read below returns the first of them.
  EXPECT_EQ(saved("RS.00100006").size(), 8192u);
  uint8_t *chunks = arc_read_page("RS", 0x100006);
  ASSERT_NE(chunks, nullptr);
  EXPECT_EQ(arc_get32(chunks + 4), 600);
  EXPECT_EQ(arc_get16(chunks + 8), 1);
  free(chunks);
  FILE *list = arc_list_saved_pages("RS");
  ASSERT_NE(list, nullptr);
  int listed = 0;
  while (uint8_t *p = arc_next_listed_page(list)) {
    EXPECT_EQ(arc_get16(p + 10), 0x1000);
    listed++;
    free(p);
  }
  arc_list_close(list);
  // Thirteen saves give twelve names, since the repeated page shares a file and the walk returns
  // one image per name.
  EXPECT_EQ(listed, 12);
}

}  // namespace
