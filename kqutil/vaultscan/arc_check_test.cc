// Whole check runs of the program on generated archives (the verdict with
// each corruption, the reports, the counters, pipe results, restarts of an
// interrupted tape run) and the partition-page mapping in process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "kqutil/vaultscan/arc_dbspace.h"
#include "kqutil/vaultscan/arc_partn.h"
#include "kqutil/vaultscan/arc_scan_test_util.h"
#include "win32/w32_pipes.h"

namespace {

// The format takes, in this order, the version, the blocks per tape, the root dbspace's flags and
// extra keys. Chunks are numbered in the order they are listed: rootdbs has chunk 1, data2 has
// chunks 2 and 3, blobs has chunk 4. The tests' page addresses depend on these sizes: customer's
// 16 pages start at 0x100015 and its 8 pages at 0x100025, so a change here moves the addresses
// that the tests below drop or expect.
const char kDesc[] = R"({"version": %d, "block_kb": 16, "tape_blocks": %d,
 "logs": [{"number": 1, "size": 10, "used": 3}],
 "dbspaces": [
  {"name": "rootdbs", "flags": %d, "chunks": [{"size": 300, "path": "/dev/root"}],
   "tables": [{"database": "stores", "table": "customer", "extents": [16, 8], "used": 20}]},
  {"name": "data2", "mirrored": true, "chunks": [{"size": 100}, {"size": 60}],
   "tables": [{"table": "orders", "extents": [40, 30], "used": 50}]},
  {"name": "blobs", "blobspace": true, "blobpage_kb": 8, "chunks": [{"size": 100, "overhead": 4}],
   "blobs": [{"used": 5000}, {"used": 100, "blobpage": 7}]}]%s})";

// The extra text lands right after the last array, so it has to begin with a comma to keep the
// JSON valid. The parameters are not in the order of the format's slots. With tape_blocks left at
// 0 the archive is the single tape that tape_run expects; the restart tests pass 8 to spread it
// over several. The finished text must stay below 2048 bytes, since snprintf cuts off the rest.
std::string desc(int version, const std::string &extra = "", int tape_blocks = 0, int root_flags = 0) {
  char buf[2048];
  snprintf(buf, sizeof buf, kDesc, version, tape_blocks, root_flags, extra.c_str());
  return buf;
}

// Runs within one test share the work directory, the log and the find file, so what one run leaves
// is there for the next. Tests that check several archives call fresh() between them; the restart
// tests leave the work directory in place on purpose, because it holds what the resumed run needs.
class CheckRun : public arc_dir_test {
 protected:
  // A tape check run of a one-tape archive: tape 1, then the end.
  arc_run_result tape_run(const std::string &archive, std::vector<std::string> extra_args = {},
                          const std::string &cfg_extra = "") {
    // The configuration and the answers are written before the run starts, because the program is
    // given both as files. The prompts are answered from the file, so nobody has to be at a
    // terminal.
    config("VS_TAPEDEV " + archive + "\nVS_TAPEBLOCK 16\n" + cfg_extra);
    arc_test_write(dir_ + "/answers", "1\n0\n");
    stdin_path_ = dir_ + "/answers";
    std::vector<std::string> args{"-t", "-s"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return run(args);
  }
  void fresh() {
    // The tree goes as a whole and comes back empty, so no saved page or bitmap of the last
    // archive can be taken for one of the next. An old log would matter just as much: the tests
    // search it for texts, and a message from an earlier run would satisfy them.
    w32_test_remove_tree(work_);
    mkdir(work_.c_str(), 0700);
    unlink(log_.c_str());
    unlink((dir_ + "/find_file").c_str());
  }
};

TEST_F(CheckRun, CleanArchivesPassInEveryVersionWithTheirReports) {
  // The saved partition page shows how the versions number a partition. Version 5 puts the dbspace
  // at bit 24, so page 2 of dbspace 1 is 0x01000002; versions 7 and 9 put it at bit 20, which
  // gives 0x00100002.
  for (int version : {5, 7, 9}) {
    SCOPED_TRACE(version);
    fresh();
    std::string archive = arc_test_generate(dir_, desc(version), "v" + std::to_string(version));
    arc_run_result r = tape_run(archive, {}, "VS_KJ_VERSION " + std::to_string(version) + "\n");
    EXPECT_EQ(r.status, 0) << r.out << log();
    std::string l = log();
    EXPECT_EQ(arc_count_lines(l, "ERROR"), 0) << l;
    for (const char *t : {"STATUS: Reserve page validation PASSED\n", "STATUS: Table checks PASSED\n",
                          "STATUS: BLOBChunk checks PASSED\n", "STATUS: Tables/Fragments validated:\t4\n",
                          "STATUS: Tables with missing data:\t0\n", "STATUS: Total missing pages:\t\t0\n",
                          "Archive Validation Passed"})
      EXPECT_NE(l.find(t), std::string::npos) << t << "\n" << l;
    // The table's two extents and the free rest of chunk 1, sorted by start.
    std::string dbs1 = arc_test_read(work_ + "/INFO/DBS.1");
    // The first extent has 16 pages from 0x100015, which end at 0x100024, so the second starts
    // right behind it at 0x100025. The two names and addresses are compared as one string, which
    // also proves that no other line stands between them.
    EXPECT_NE(dbs1.find("stores:customer                          0x00100015               16\n"
                        "stores:customer                          0x00100025                8\n"),
              std::string::npos)
        << dbs1;
    // The second extent ends at 0x10002C. The 10 pages from 0x10002D match the size of the one log
    // in the description, and the free space begins after them: 0x2D + 10 = 0x37.
    EXPECT_NE(dbs1.find("FREE                                     0x00100037"), std::string::npos) << dbs1;
    EXPECT_EQ(dbs1.find("ERROR"), std::string::npos);
    // The partition page of the table is kept under its partnum.
    EXPECT_TRUE(arc_test_exists(work_ + (version == 5 ? "/SAVE/PT.01000002" : "/SAVE/PT.00100002")));
    std::string chunks = arc_test_read(work_ + "/INFO/chunks");
    EXPECT_NE(chunks.find("    Chunk path                     /dev/root\n"), std::string::npos) << chunks;
    EXPECT_NE(chunks.find("    Log ID of chunk creation       "), std::string::npos) << chunks;
    std::string dbspace = arc_test_read(work_ + "/INFO/dbspace");
    EXPECT_NE(dbspace.find("    Name                           rootdbs"), std::string::npos) << dbspace;
    EXPECT_NE(dbspace.find("    BLOBpage size                  8\n"), std::string::npos) << dbspace;
    EXPECT_NE(arc_test_read(work_ + "/INFO/logs").find(" Log file number                1\n"), std::string::npos);
  }
}

// Each corruption: its messages, and whether it fails the verdict.
TEST_F(CheckRun, EachCorruptionGivesItsMessagesAndVerdict) {
  // A row gives the JSON of one corruption, texts that must all be in the log, and whether the run
  // must exit with 1. Addresses follow from the layout: 0x100019 is the fifth page of customer's
  // first extent, while 0x100024 and 0x100025 are the last page of one extent and the first of the
  // next. Decimal 1048578 is partnum 0x100002. Blobpage 0x400000 lies at 0x400004 because chunk 4
  // begins with 4 overhead pages.
  struct {
    const char *what, *corruption;
    std::vector<const char *> texts;
    bool fails;
  } cases[] = {
      {"a missing data page", R"({"kind": "drop", "addr": "0x100019"})",
       {"ERROR: Table stores:customer partnum 0x00100002 missing physical page 0x00100019\n",
        "ERROR: Table stores:customer           missing 1 pages\n", "STATUS: Table checks FAILED\n",
        "STATUS: Tables with missing data:\t1\n", "STATUS: Total missing pages:\t\t1\n"},
       true},
      {"a missing run across extents", R"({"kind": "drop", "addr": "0x100024", "count": 2})",
       {"missing physical page 0x00100024\n", "missing physical page 0x00100025\n",
        "STATUS: Total missing pages:\t\t2\n"},
       true},
      {"a missing free-list page", R"({"kind": "drop_freelist", "chunk": 2})",
       {"ERROR: Missing chunk free list page (0x00200002)\n", "ERROR: Dbspace 2 has bad chunk free list page(s).\n"},
       true},
      {"a free list that loops", R"({"kind": "freelist_next", "chunk": 2})",
       {"ERROR: BAD PAGE 200002: free list of chunk 2 returns to page 0x00200002\n",
        "ERROR: Dbspace 2 has bad chunk free list page(s).\n", "STATUS: Table checks FAILED\n"},
       true},
      {"a missing reserve page", R"({"kind": "drop", "addr": "0x10000A"})",
       {"ERROR: Unable to find reserve page 0x0010000A\n", "STATUS: Reserve page validation FAILED\n",
        "STATUS: Table checks PASSED\n"},
       true},
      {"a slot-check error", R"({"kind": "stamp2", "addr": "0x100019"})",
       {"ERROR: BAD PAGE 100019: pg_stamp ", "STATUS: 1 slot check errors\n"}, true},
      {"a corrupt partition page", R"({"kind": "bad_partition", "partnum": "0x100002", "how": "npused"})",
       {"has incorrect number of pages ->used", "Partition 1048578 found but corrupt, skipping check.",
        "ERROR: Unable to located partition page 1048578\n"},
       true},
      {"too many extents", R"({"kind": "bad_partition", "partnum": "0x100002", "how": "extents"})",
       {"ERROR: Parition 0x00100002 has incorrect number of extents 509\n"}, true},
      {"a missing blobspace overhead page", R"({"kind": "drop", "addr": "0x400002"})",
       {"ERROR: Page 0x00400002 not found in bitmaps", "STATUS: BLOBChunk checks FAILED\n"}, true},
      {"a missing blobpage", R"({"kind": "drop", "addr": "0x400004"})",
       {"ERROR: BLOB Page 0x00400000, addr 0x00400004 not found\n"}, true},
      {"a dropped partition", R"({"kind": "bad_partition", "partnum": "0x100002", "how": "dropped"})",
       {"STATUS: Tables/Fragments validated:\t3\n"}, false},
      {"an in-place alter", R"({"kind": "bad_partition", "partnum": "0x200002", "how": "alter"})",
       {"STATUS: Tables/Fragments validated:\t3\n"}, false},
      {"overlapping extents", R"({"kind": "overlap_extents", "partnum": "0x100002", "extent": 1, "at": "0x100020"})",
       {"ERROR: Extent overlap in dbspace 1\n"}, false},
      {"a page twice", R"({"kind": "duplicate", "addr": "0x100019"})", {}, false},
      {"an orphan end page", R"({"kind": "orphan_end"})", {"WARNING: Orphaned control page"}, false},
      {"no trailer", R"({"kind": "no_trailer"})", {}, false},
      {"a missing reserve continuation", R"(, "reserve_per_page": {"chunks": 1}, "corruptions": [{"kind": "drop", "addr": "0x10000E"}])",
       {"ERROR: Missing (1) reserve pages\n", "STATUS: Reserve page validation FAILED\n"}, true},
  };
  // Numbers the archives c0, c1 and so on. They lie in the test's directory, which fresh() does
  // not empty, so the cases must not share a name.
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    // A case that begins with ',' gives the description's extra keys itself.
    std::string extra = c.corruption[0] == ',' ? std::string(c.corruption)
                                               : std::string(R"(, "corruptions": [)") + c.corruption + "]";
    std::string archive = arc_test_generate(dir_, desc(7, extra), "c" + std::to_string(n++));
    arc_run_result r = tape_run(archive);
    std::string l = log();
    // The exit status and the verdict line are checked separately, since both depend on the same
    // result and neither proves the other. The rows that pass matter too: an overlap, a duplicate
    // page or a missing trailer may be reported, but must not turn the verdict.
    EXPECT_EQ(r.status, c.fails ? 1 : 0) << l;
    EXPECT_NE(l.find(c.fails ? "Archive Validation Failed.\n" : "Archive Validation Passed"), std::string::npos) << l;
    for (const char *t : c.texts) EXPECT_NE(l.find(t), std::string::npos) << t << "\n" << l;
    // This bound is what catches a free-list walk that goes round its loop: the expected texts
    // would still be found in such a log, among a great many repeats.
    EXPECT_LE(arc_count_lines(l, "ERROR"), 12) << "each fault is reported a few times, never per step of a walk";
  }
}

TEST_F(CheckRun, MissingPagesGoToTheFindFileAndOverlapsToTheReport) {
  std::string archive = arc_test_generate(
      dir_,
      desc(7, R"(, "corruptions": [{"kind": "drop", "addr": "0x100019"},
                  {"kind": "overlap_extents", "partnum": "0x100002", "extent": 1, "at": "0x100020"}])"),
      "f");
  arc_run_result r = tape_run(archive);
  // The missing page alone causes the failure; an overlap without it passes, as the table of
  // corruptions shows.
  EXPECT_EQ(r.status, 1);
  // The whole file is compared, so this also proves that the overlap adds nothing to it.
  EXPECT_EQ(arc_test_read(dir_ + "/find_file"), "0x00100019    1\n");
  std::string dbs1 = arc_test_read(work_ + "/INFO/DBS.1");
  // The first extent covers 0x100015 to 0x100024 and the moved one starts at 0x100020, so they
  // share five pages, 0x100020 to 0x100024. The report is sorted by start, and the error line
  // stands between the two extents it is about.
  EXPECT_NE(dbs1.find("stores:customer                          0x00100015               16\n"
                      "ERROR: Extent overlap\n"
                      "stores:customer                          0x00100020                8\n"),
            std::string::npos)
      << dbs1;
}

TEST_F(CheckRun, NoTableValidatedFails) {
  // A root dbspace the table checks skip, and no other: nothing validated.
  std::string archive = arc_test_generate(
      dir_, R"({"dbspaces": [{"name": "rootdbs", "flags": 8192, "tables": [{"table": "t"}]}]})", "n");
  arc_run_result r = tape_run(archive);
  // The table checks pass because they met nothing wrong, yet the run must fail: an archive in
  // which no table was looked at proves nothing. Hence a failing status together with a PASSED
  // line below.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(log().find("Archive Validation Failed. - No tables validated\n"), std::string::npos) << log();
  EXPECT_NE(log().find("STATUS: Table checks PASSED\n"), std::string::npos) << log();
  // No blobspace, so no free-map page was saved.
  EXPECT_NE(log().find("STATUS: NO Blob chunks to validate.\n"), std::string::npos) << log();
}

// Pages outside a dbspace's begin and end pages: in version 5, whose archives
// carry no dbspace control pages, the partition page names its dbspace; in
// versions 7 and 9 they belong to no dbspace, so an archive whose dbspaces
// lost their begin pages (here: none at all, and an end page without its
// begin pages) cannot have its tables checked.
TEST_F(CheckRun, PagesOutsideADbspaceCountOnlyInVersion5) {
  for (int version : {5, 7, 9}) {
    SCOPED_TRACE(version);
    fresh();
    std::string archive = arc_test_generate(
        dir_, desc(version, R"(, "control_pages": false, "corruptions": [{"kind": "orphan_end"}])"),
        "o" + std::to_string(version));
    arc_run_result r = tape_run(archive, {}, "VS_KJ_VERSION " + std::to_string(version) + "\n");
    std::string l = log();
    // The warning is expected in all three versions; what differs is whether the tables can still
    // be checked without the control pages.
    EXPECT_NE(l.find("WARNING: Orphaned control page(pg_flags 0x4020) found\n"), std::string::npos) << l;
    if (version == 5) {
      EXPECT_EQ(r.status, 0) << l;
      EXPECT_NE(l.find("Archive Validation Passed"), std::string::npos) << l;
    } else {
      EXPECT_EQ(r.status, 1) << l;
      EXPECT_NE(l.find("ERROR: Missing Partition pages - All tables might not be checked.\n"), std::string::npos)
          << l;
      // The partition page is in the archive, but without an open dbspace it is not kept, and that
      // is why the table checks find no partition pages.
      EXPECT_FALSE(arc_test_exists(work_ + "/SAVE/PT.00100002"));
    }
  }
}

// A pipe check run (control word with bit 30) and its results file.
TEST_F(CheckRun, PipeRunsWriteTheirVerdictToTheResultsFile) {
  setenv("TAVL_W32_ROOT", (dir_ + "/root").c_str(), 1);
  w32_root_reset();
  // Gives the two archives different names, p0 and p1, since both stay in the test's directory.
  int n = 0;
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken);
    fresh();
    std::string archive = arc_test_generate(
        dir_, desc(9, broken ? R"(, "corruptions": [{"kind": "drop", "addr": "0x200010"}])" : ""), "p" + std::to_string(n++));
    config("VS_KJ_VERSION 9\n");
    // A pipe run checks in a work directory prepared beforehand.
    ASSERT_EQ(run({"-i"}).status, 0) << log();
    const char *pipe = "\\\\.\\pipe\\vs_check";
    // The pipe is created before the program starts, so that it exists when the program opens it.
    // It is outbound because the test is the writer, and it allows a single instance.
    HANDLE h = CreateNamedPipeA(pipe, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 65536, 65536, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::string data = arc_test_read(archive);
    // Writing needs its own thread. ConnectNamedPipe waits for the program to open the pipe and
    // run() waits for the program to end, so on one thread neither would get on. The thread uses
    // data by reference, which therefore has to live until the join.
    std::thread w([h, &data] {
      if (!ConnectNamedPipe(h, nullptr)) return;
      DWORD written;
      // Pieces of 5000 bytes do not line up with the 16 KB tape blocks: the first block ends
      // inside the fourth piece. The reader has to put blocks together from several reads instead
      // of relying on one read per block.
      for (size_t at = 0; at < data.size(); at += 5000)
        WriteFile(h, data.data() + at, (DWORD)std::min<size_t>(5000, data.size() - at), &written, nullptr);
      // Closing the handle ends the stream, which tells the reader that no more data will come.
      CloseHandle(h);
    });
    stdin_path_ = "/dev/null";
    arc_run_result r = run({"-p", pipe, "-c", "0x40000100"});
    // The join has to come before the thread object goes out of scope: destroying a thread that is
    // still joinable ends the whole test program.
    w.join();
    EXPECT_EQ(r.status, broken ? 1 : 0) << log();
    std::string results = arc_test_read(dir_ + "/tmp/vs_check.log");
    // The first byte carries the verdict, P or F, and the message follows it without a separator.
    // For a failure that makes 27 characters: the F and the 26 of the sentence.
    EXPECT_EQ(results.substr(0, 1), broken ? "F" : "P") << results;
    if (broken) {
      EXPECT_EQ(results.substr(0, 27), "FArchive Validation Failed.");
    }
  }
}

// These tests answer the tape prompts one by one over archives of several tapes. A third argument
// to tapes() names the prompt at which the run is killed, so a value of 3 leaves tapes 1 and 2
// finished.
class RestartRun : public CheckRun {};

TEST_F(RestartRun, AnInterruptedTapeRunResumesAfterItsFinishedTapes) {
  std::string archive = arc_test_generate(dir_, desc(7, "", 8), "r");
  // The test needs at least three tapes, so that two can be finished before the kill, and it
  // counts on no more than four. If a change to the description breaks this, it stops here and not
  // in a confusing later check.
  ASSERT_TRUE(arc_test_exists(archive + ".3"));
  ASSERT_FALSE(arc_test_exists(archive + ".5"));
  int last = arc_test_exists(archive + ".4") ? 4 : 3;
  config("VS_TAPEDEV " + dir_ + "/tapedev\nVS_TAPEBLOCK 16\n");

  // Uninterrupted, for the verdict to compare with.
  arc_interactive_result whole = interact({"-t"}, tapes(archive, last));
  EXPECT_EQ(whole.status, 0) << log();

  // Killed at the prompt for tape 3, then resumed with -R -t.
  fresh();
  arc_interactive_result first = interact({"-t"}, tapes(archive, last, 3));
  EXPECT_TRUE(first.killed);
  // The log goes but the work directory stays. The searches below then see the resumed run's
  // messages alone, while that run still finds what the first one saved.
  unlink(log_.c_str());
  arc_interactive_result second = interact({"-R", "-t"}, tapes(archive, last));
  EXPECT_EQ(second.status, whole.status) << log();
  // An empty list has to stop the test here, because the next check reads its first element.
  ASSERT_FALSE(second.prompts.empty());
  // Asking for tape 3 first shows that the two finished tapes are not requested again.
  EXPECT_EQ(second.prompts[0], 3);
  EXPECT_NE(log().find("STATUS: Tape 1 had previously been completed\nSTATUS: Tape 2 had previously been completed\n"),
            std::string::npos)
      << log();
  EXPECT_NE(log().find("STATUS: Tape Scan PASSED\n"), std::string::npos);
  EXPECT_NE(log().find("Archive Validation Passed"), std::string::npos) << log();

  // Once the input is finished a restart scans nothing and checks again.
  unlink(log_.c_str());
  arc_interactive_result third = interact({"-R", "-t"}, tapes(archive, last));
  EXPECT_EQ(third.status, 0) << log();
  // No prompt at all means that the verdict comes from the saved bitmaps and pages, without
  // reading a tape.
  EXPECT_TRUE(third.prompts.empty());
  EXPECT_NE(log().find("STATUS: All tapes have previously been scaned.\n"), std::string::npos) << log();
  EXPECT_NE(log().find("Archive Validation Passed"), std::string::npos) << log();

  // Killed at its first prompt, before any page was kept: nothing to resume.
  fresh();
  EXPECT_TRUE(interact({"-t"}, tapes(archive, last, 1)).killed);
  arc_interactive_result again = interact({"-T", "1"}, tapes(archive, last));
  // The kill came before tape 1 was read, so the reserve pages were not saved. The restart has to
  // fail on that and not pass for want of anything to check.
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(log().find("ERROR: Unable to read the reserve pages"), std::string::npos) << log();
}

TEST_F(RestartRun, AMissingPageFailsTheResumedRunAsItFailsAWholeOne) {
  std::string archive =
      arc_test_generate(dir_, desc(7, R"(, "corruptions": [{"kind": "drop", "addr": "0x200030"}])", 8), "m");
  int last = arc_test_exists(archive + ".4") ? 4 : 3;
  config("VS_TAPEDEV " + dir_ + "/tapedev\nVS_TAPEBLOCK 16\n");
  // A whole run sets the standard: the missing page makes it fail. The resumed run below must come
  // to the same result, though it sees part of the pages in the bitmaps that tape 1 left.
  EXPECT_EQ(interact({"-t"}, tapes(archive, last)).status, 1);
  fresh();
  EXPECT_TRUE(interact({"-t"}, tapes(archive, last, 2)).killed);
  arc_interactive_result r = interact({"-T", "2"}, tapes(archive, last));
  EXPECT_EQ(r.status, 1) << log();
  // fresh() removed the log of the whole run, and the killed run did not get as far as the table
  // checks, so this message can come only from the resumed run.
  EXPECT_NE(log().find("missing physical page 0x00200030"), std::string::npos) << log();
}

// A restart resumes the scan where the last finished tape left it: here the
// root dbspace is open across the tape change, its tblspace page was met on
// tape 1 and the table's partition page is the first page of tape 2.
TEST_F(RestartRun, TheScanStateCarriesAcrossTheTapeChange) {
  // One page per block: tape 1 holds its header, the begin page, the 12
  // reserve pages, the free-list page and the tblspace's pages 0 and 1.
  std::string archive = arc_test_generate(dir_, R"({"version": 7, "block_kb": 4, "tape_blocks": 17,
    "logs": [{"number": 1, "size": 10, "used": 3}],
    "dbspaces": [{"name": "rootdbs", "chunks": [{"size": 300}],
                  "tables": [{"database": "stores", "table": "customer", "extents": [16, 8], "used": 20}]}]})",
                                          "s");
  // Tape 1 is full after 1 + 1 + 12 + 1 + 2 = 17 blocks. Tape 2 opens with its own header block,
  // so its first page starts at byte 4096. That page has offset 12 + 1 + 2 = 15 in chunk 1, which
  // gives the address 0x10000F.
  std::string tape2 = arc_test_read(archive + ".2");
  ASSERT_GE(tape2.size(), 2u * 4096);
  ASSERT_EQ(arc_get32((const uint8_t *)tape2.data() + 4096), 0x10000F) << "the partition page begins tape 2";
  config("VS_TAPEDEV " + dir_ + "/tapedev\nVS_TAPEBLOCK 4\n");
  int last = 2;
  while (arc_test_exists(archive + "." + std::to_string(last + 1))) last++;

  arc_interactive_result whole = interact({"-t"}, tapes(archive, last));
  EXPECT_EQ(whole.status, 0) << log();
  // Keeps the end of the log from the table counts onward, to compare the two runs' results. What
  // comes before differs in any case, since the resumed run skips a tape.
  std::string want = log().substr(log().find("STATUS: Tables/Fragments validated:"));

  fresh();
  EXPECT_TRUE(interact({"-t"}, tapes(archive, last, 2)).killed);
  unlink(log_.c_str());
  arc_interactive_result resumed = interact({"-R", "-t"}, tapes(archive, last));
  EXPECT_EQ(resumed.status, 0) << log();
  EXPECT_TRUE(arc_test_exists(work_ + "/SAVE/PT.00100002"));
  std::string l = log();
  // If the restart forgot that the root dbspace was open, its end page on a later tape would count
  // as one without a beginning and cause this warning.
  EXPECT_EQ(l.find("Orphaned control page"), std::string::npos) << "the end page closes the open dbspace\n" << l;
  // This has to be an ASSERT: substr throws when it is given npos, so the comparison below must
  // not be reached without the line.
  ASSERT_NE(l.find("STATUS: Tables/Fragments validated:"), std::string::npos) << l;
  EXPECT_EQ(l.substr(l.find("STATUS: Tables/Fragments validated:")), want);
}

// The slot-check errors enter the verdict of a restart as they entered the
// run that found them: a restart without a device only checks again.
TEST_F(CheckRun, SlotCheckErrorsCountAgainAtARestart) {
  std::string archive = arc_test_generate(dir_, R"({"version": 7, "block_kb": 16,
    "dbspaces": [{"name": "rootdbs", "chunks": [{"size": 300}],
                  "tables": [{"table": "t", "extents": [8], "page_flags": 16}]}],
    "corruptions": [{"kind": "frcnt", "addr": "0x100016"}]})",
                                          "e");
  arc_run_result r = tape_run(archive);
  EXPECT_EQ(r.status, 1) << log();
  EXPECT_NE(log().find("ERROR: BAD PAGE 100016: page->pg_frcnt "), std::string::npos) << log();
  EXPECT_NE(log().find("STATUS: 1 slot check errors\n"), std::string::npos) << log();
  // Once with the saved scan state, once with a work directory without it,
  // where the saved ER images count.
  for (bool state : {true, false}) {
    SCOPED_TRACE(state);
    if (!state) {
      // The unlink must succeed, which proves that the first run saved a state and that this round
      // really works without it.
      ASSERT_EQ(unlink((work_ + "/SAVE/ST.00000001").c_str()), 0);
    }
    unlink(log_.c_str());
    r = run({"-R"});
    EXPECT_EQ(r.status, 1) << log();
    EXPECT_NE(log().find("STATUS: 1 slot check errors\n"), std::string::npos) << log();
    EXPECT_NE(log().find("Archive Validation Failed.\n"), std::string::npos) << log();
  }
}

// The partition-page mapping of a tblspace tblspace with two extents.
class PartitionPages : public arc_scan_test {
 protected:
  // Builds page 0x200011, logical page 1 of the tblspace. Slot 1 gives partnum 0x200001, 2 extents
  // and 16 pages. Slot 5 pairs logical starts with physical ones: pages 0 to 7 lie at 0x200010 to
  // 0x200017, pages 8 to 15 at 0x200100 to 0x200107, and the last entry, 16, closes the list. An
  // nslots above 5 appends small slots to make a page with the wrong number of them.
  arc_bytes tblspace(int32_t flags = 2, int32_t nslots = 5) {
    arc_bytes s1(56, 0);
    arc_put32(&s1[0], 0x200001);
    arc_put16(&s1[14], 2);
    arc_put32(&s1[32], 16);
    arc_put32(&s1[36], 11);
    arc_bytes ext(24, 0);
    arc_put32(&ext[0], 0);
    arc_put32(&ext[4], 0x200010);
    arc_put32(&ext[8], 8);
    arc_put32(&ext[12], 0x200100);
    arc_put32(&ext[16], 16);
    std::vector<arc_bytes> slots{s1, arc_bytes(4), arc_bytes(4), arc_bytes(4), ext};
    while ((int32_t)slots.size() < nslots) slots.push_back(arc_bytes(4));
    return arc_make_page(0x200011, flags, slots);
  }
  // Gives dbspace 2 the one chunk 2: the dbspace record names its first chunk at offset 8, and the
  // chunk record names its dbspace at offset 16. The link at offset 2 stays 0 and ends the list.
  void dbspace2() {
    arc_bytes d(ARC_DBSPACE_RECORD, 0);
    arc_put32(&d[0], 2);
    arc_put32(&d[8], 2);
    ASSERT_EQ(arc_reserve_put(ARC_RS_DBSPACES, 2, d.data()), 0);
    arc_bytes c(ARC_CHUNK_RECORD, 0);
    arc_put16(&c[0], 2);
    arc_put16(&c[16], 2);
    ASSERT_EQ(arc_reserve_put(ARC_RS_CHUNKS, 2, c.data()), 0);
    // This points at the stored record and not at the local d, so it must come after the put and d
    // may go out of scope.
    arc_chunks->current_dbspace = (void *)arc_reserve_get(ARC_RS_DBSPACES, 2);
  }
};

TEST_F(PartitionPages, AddressesMapToLogicalPagesAndBack) {
  dbspace2();
  arc_bytes t = tblspace();
  // The lookups below pass no tblspace page of their own, so this page has to be held first.
  ASSERT_EQ(arc_partn_hold(t.data()), 0);
  int32_t d = 0;
  uint32_t logical = 0;
  // 0x200102 is the third page of the second extent, which starts at logical page 8, so it is
  // logical page 8 + 2 = 10. The extent ends at 0x200107, which puts 0x20010A outside.
  ASSERT_EQ(arc_partn_locate(nullptr, 0x200102, &d, &logical), 0);
  EXPECT_EQ(d, 2);
  EXPECT_EQ(logical, 10u);
  EXPECT_EQ(arc_partn_locate(nullptr, 0x20010A, &d, &logical), -1) << "beyond the second extent";
  EXPECT_EQ(arc_partn_locate(nullptr, 0x300010, &d, &logical), -1) << "a chunk of another dbspace";

  // The slots hold zeros, so the page does not carry its own partnum. The file name has to come
  // from its address: dbspace 2 and logical page 10 make 0x0020000A.
  arc_bytes page = arc_make_page(0x200102, 2, {arc_bytes(56), arc_bytes(46), arc_bytes(4), arc_bytes(4), arc_bytes(8)});
  ASSERT_EQ(arc_partn_save(page.data()), 0);
  EXPECT_TRUE(arc_test_exists(work_ + "/SAVE/PT.0020000A"));

  arc_extent_list list;
  ASSERT_EQ(arc_partn_extents(t.data(), &list), 0);
  int32_t run = 0;
  // Logical page 9 is one past the second extent's start, so it lies at 0x200101, and the extent
  // has 16 - 9 = 7 pages left from there. A result of 0 means that the page could not be mapped.
  EXPECT_EQ(arc_partn_log_to_phys(arc_partn_struct(t.data()), &list, 9, &run), 0x200101u);
  EXPECT_EQ(run, 7);
  EXPECT_EQ(arc_partn_log_to_phys(arc_partn_struct(t.data()), &list, 16, &run), 0u) << "beyond npages";

  // Seven slots are not saved; a page saved with pg_flags 0 reads back as dropped.
  arc_bytes seven = tblspace(2, 7);
  EXPECT_EQ(arc_partn_save(seven.data()), -1);
  EXPECT_NE(log().find("Partition pages does not have the correct number of slots(7)"), std::string::npos);
  arc_bytes dropped = tblspace(0);
  arc_put32(&dropped[0], 0x200011);
  ASSERT_EQ(arc_partn_save(dropped.data()), 0);
  uint8_t back[ARC_RPAGESIZ];
  // The page was saved by its address 0x200011 and is read by its partnum 0x200001, so the mapping
  // has to agree in both directions. The -2 keeps a dropped partition apart from one that cannot
  // be read, which gives -1.
  EXPECT_EQ(arc_partn_read(0x200001, back), -2);
}

TEST_F(PartitionPages, ExtentListsAndChunkListsAreBounded) {
  dbspace2();
  // An extent count whose list would run past the page end.
  arc_bytes t = tblspace();
  const uint8_t *s1 = arc_partn_struct(t.data());
  // 508 entries of 8 bytes take 4064 bytes, which do not fit in a 4096-byte page beside its
  // 24-byte header and the 56 bytes of slot 1. The count has to be refused before the list is
  // read. The offset arithmetic turns the read-only slot pointer into a place in t that can be
  // written.
  arc_put16(t.data() + (s1 - t.data()) + 14, 508);
  arc_extent_list list;
  EXPECT_EQ(arc_partn_extents(t.data(), &list), -1);
  EXPECT_EQ(arc_partn_sanity(t.data()), -1);
  EXPECT_NE(log().find("has incorrect number of extents 508"), std::string::npos) << log();

  // A chunk list that loops: chunk 2's next is itself.
  arc_bytes c(ARC_CHUNK_RECORD, 0);
  arc_put16(&c[0], 2);
  arc_put16(&c[2], 2);
  ASSERT_EQ(arc_reserve_put(ARC_RS_CHUNKS, 2, c.data()), 0);
  // Chunk 3 is not in the list, so the search cannot end by finding it; with chunk 2 linked to
  // itself it has to notice the loop and give up.
  EXPECT_EQ(arc_dbspace_has_chunk(3, 2), -1);
  EXPECT_NE(log().find("ERROR: Dbspace 2 has a bad chunk list"), std::string::npos) << log();
}

TEST_F(PartitionPages, SavedPartitionAndExtentFilesAreNeverReadThroughALink) {
  dbspace2();
  // A sound tblspace page and extent lines, kept outside the work directory
  // and linked in under the names the checks read.
  arc_bytes t = tblspace();
  arc_test_write(dir_ + "/outside.pt", std::string(t.begin(), t.end()));
  ASSERT_EQ(symlink((dir_ + "/outside.pt").c_str(), (work_ + "/SAVE/PT.00200001").c_str()), 0);
  // 2097168 is 0x200010. Both lines claim the same 8 pages, so reading this file would report an
  // overlap; that makes it visible below whether the link was followed.
  arc_test_write(dir_ + "/outside.dbs", "2097168 8  a:b\n2097168 8  c:d\n");
  ASSERT_EQ(symlink((dir_ + "/outside.dbs").c_str(), (work_ + "/SAVE/DBS.2").c_str()), 0);

  uint8_t page[ARC_RPAGESIZ];
  EXPECT_EQ(arc_partn_read(0x200001, page), -1);
  EXPECT_NE(log().find("failed to access(" + work_ + "/SAVE/PT.00200001)"), std::string::npos) << log();
  uint8_t structure[ARC_PARTN_STRUCT];
  // Partnum 0x200005 belongs to dbspace 2, whose tblspace page is the linked PT.00200001, so the
  // lookup fails with 1 where it returns 0 on success.
  EXPECT_EQ(arc_partn_get_tblspace(0x200005, structure), 1);
  // Without this the root check would have no reason to reach dbspace 2 and its linked page.
  arc_chunks->highest_dbspace = 2;
  EXPECT_EQ(arc_partn_check_roots(), -1);
  EXPECT_EQ(arc_count_lines((work_ + "/SAVE/DBS.2").c_str()), -1);
  EXPECT_EQ(arc_extent_check_overlap(2), -1);
  EXPECT_EQ(log().find("Extent overlap"), std::string::npos) << "the linked lines were never read";

  // The same files in place are read.
  unlink((work_ + "/SAVE/PT.00200001").c_str());
  unlink((work_ + "/SAVE/DBS.2").c_str());
  // The links are gone by now, so these names become regular files in the work directory. The
  // contents are the same as before, so the different results below are due to the link and to
  // nothing in the data.
  arc_test_write(work_ + "/SAVE/PT.00200001", std::string(t.begin(), t.end()));
  arc_test_write(work_ + "/SAVE/DBS.2", "2097168 8  a:b\n2097168 8  c:d\n");
  EXPECT_EQ(arc_partn_read(0x200001, page), 0);
  EXPECT_EQ(arc_partn_get_tblspace(0x200005, structure), 0);
  EXPECT_EQ(arc_partn_check_roots(), 0);
  EXPECT_EQ(arc_count_lines((work_ + "/SAVE/DBS.2").c_str()), 2);
  EXPECT_EQ(arc_extent_check_overlap(2), 1);
}

TEST(ExtentNames, CopiesStopAtTheBlank) {
  // Room for the 18 characters copied at most and the closing null. A name without a blank is cut
  // after the 18th letter, which is r.
  char out[19];
  arc_copy_name("test              ", 18, out);
  EXPECT_STREQ(out, "test");
  arc_copy_name("abcdefghijklmnopqrstuvwxyz", 18, out);
  EXPECT_STREQ(out, "abcdefghijklmnopqr");
}

}  // namespace
