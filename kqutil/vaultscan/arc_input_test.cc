// Input drivers and whole scans: tapes changed at the operator's prompts,
// their header checks and read failures, the pipe written through the
// named-pipe stand-in in pieces, generated archives clean and with each
// corruption these checks see, and the program run as a process.
#include "kqutil/vaultscan/arc_input.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <thread>

#include "kqutil/vaultscan/arc_pipe.h"
#include "kqutil/vaultscan/arc_restart.h"
#include "kqutil/vaultscan/arc_scan_test_util.h"
#include "kqutil/vaultscan/arc_sv_page.h"
#include "win32/w32_pipes.h"
#include "win32/w32_test_env.h"

namespace {

// Format text for the archive description. It takes the version, the blocks per tape and the extra
// keys, in that order, and the last %s stands just before the closing brace.
const char kDesc[] = R"({"version": %d, "block_kb": 16, "tape_blocks": %d,
 "logs": [{"number": 1, "size": 10, "used": 3}],
 "dbspaces": [
  {"name": "rootdbs", "chunks": [{"size": 300, "path": "/dev/root"}],
   "tables": [{"database": "stores", "table": "customer", "extents": [16, 8], "used": 20}]},
  {"name": "data2", "mirrored": true, "chunks": [{"size": 100}, {"size": 60}],
   "tables": [{"table": "orders", "extents": [40, 30], "used": 50}]},
  {"name": "blobs", "blobspace": true, "blobpage_kb": 8, "chunks": [{"size": 100, "overhead": 4}],
   "blobs": [{"used": 5000}, {"used": 100, "blobpage": 7}]}]%s})";

// The extra keys follow a finished list, so they must begin with a comma, as in ', "corruptions":
// [...]'. The whole text must stay below 2048 characters, because snprintf would cut it without a
// word and leave the description unclosed.
std::string desc(int version, int tape_blocks = 0, const std::string &extra = "") {
  char buf[2048];
  snprintf(buf, sizeof buf, kDesc, version, tape_blocks, extra.c_str());
  return buf;
}

// The units recorded in the restart page.
std::vector<int32_t> recorded() {
  // The page is a malloc'd copy that must be freed here. A null page gives an empty list, so a
  // comparison with the expected units fails instead of crashing. Slots count from 1, and the
  // first four bytes of each hold the unit.
  std::vector<int32_t> out;
  uint8_t *p = arc_read_page("TP", 1);
  if (!p) return out;
  for (int32_t i = 1; i <= arc_pg_nslots(p); i++) out.push_back(arc_get32(p + arc_slot_offset(p, i)));
  free(p);
  return out;
}

class TapeInput : public arc_scan_test {
 protected:
  // Generates the archive and answers each prompt with the next of the
  // scripted tapes, putting that tape's file in place of the device first
  // (0: the answer 0, no file).
  // files, when given, names the tape put in at each prompt instead.
  int32_t run_tapes(const std::string &archive, std::vector<int> script, int block_kb = 16,
                    std::vector<int> files = {}) {
    device_ = dir_ + "/tapedev";
    script_ = std::move(script);
    // Without files, the answer and the tape in the drive agree. With files, the operator can type
    // 2 while tape 3 is in the drive. Both lists are indexed by the same prompt number, so files
    // needs an entry for each entry of the script.
    files_ = files.empty() ? script_ : std::move(files);
    return scan_tapes(device_, block_kb, [this, archive](int prompt) -> std::string {
      // Prompts count from 1, so prompt 1 takes script_[0].
      if (prompt > (int)script_.size()) return std::string();  // end of input
      int t = script_[(size_t)prompt - 1];
      int file = files_[(size_t)prompt - 1];
      if (file > 0) {
        // An archive of several tapes lies in files ending in .1, .2 and so on, while a single
        // tape has the plain name. The second test falls back to the plain name, so both kinds can
        // be scripted with the same numbers.
        std::string f = archive + "." + std::to_string(file);
        if (!arc_test_exists(f)) f = archive;
        // The copy is made before the answer is returned, so the new tape is already in place when
        // the scan acts on the number.
        arc_test_write(device_, arc_test_read(f));
      }
      return std::to_string(t) + "\n";
    });
  }
  // Starts the next archive over in a fresh work directory: old files and
  // the scan, control, tape and reserve state gone, a new chunk system and
  // an empty log.
  void start_over() {
    arc_reserve_tables_clear();
    arc_delete_old_files();
    arc_control_reset();
    arc_scan_reset();
    arc_tape_reset();
    // The old chunk system is freed and its global pointer cleared before a new one is made, and
    // cs_ must follow, or the fixture would go on using freed memory.
    arc_chunk_system_free(arc_chunks);
    arc_chunks = nullptr;
    cs_ = arc_storage_init(1);
    // A fatal assertion in a helper leaves only the helper. A caller that must stop as well has to
    // wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(cs_, nullptr);
    arc_message_reset();
    unlink(log_.c_str());
  }
  std::string device_;
  std::vector<int> script_, files_;
};

TEST_F(TapeInput, TapesChangedAtThePromptsForEveryVersion) {
  for (int version : {7, 9, 5}) {
    std::string archive = arc_test_generate(dir_, desc(version, 4), "v" + std::to_string(version));
    ASSERT_FALSE(archive.empty());
    // The number of tapes depends on how many blocks the generator writes, so it is counted from
    // the files and not fixed here.
    int tapes = 0;
    while (arc_test_exists(archive + "." + std::to_string(tapes + 1))) tapes++;
    // With three tapes or more there is at least one that is neither first nor last.
    ASSERT_GE(tapes, 3);
    std::vector<int> script;
    for (int t = 1; t <= tapes; t++) script.push_back(t);
    script.push_back(0);
    // The reader has to be told the version the archive was generated for, since the header forms
    // differ.
    arc_config.kj_version = version;
    std::string out;
    int32_t r = 0;
    out = w32_test_captured_stdout([&] { r = run_tapes(archive, script); });
    EXPECT_EQ(r, 0) << version;
    // There is one prompt more than there are tapes: after the last tape the scan asks for the
    // next number, and that prompt gets the 0.
    for (int t = 1; t <= tapes + 1; t++)
      EXPECT_NE(out.find("\nPlease put in tape number " + std::to_string(t) + ".\nType " + std::to_string(t) +
                         " <return> or 0 to end: "),
                std::string::npos)
          << version << " " << t;
    // The restart page holds each finished tape in order and then a 0 for the end of the input, so
    // three tapes give 1, 2, 3, 0.
    std::vector<int32_t> want;
    for (int t = 1; t <= tapes; t++) want.push_back(t);
    want.push_back(0);
    EXPECT_EQ(recorded(), want) << version;
    std::string info = arc_test_read(work_ + "/INFO/TAPE");
    EXPECT_NE(info.find("Started tape 1\nFinished tape 1 with "), std::string::npos) << info;
    EXPECT_NE(info.find("Finished tape " + std::to_string(tapes) + " with "), std::string::npos) << info;
    EXPECT_EQ(arc_count_lines(log(), "ERROR"), 0) << version << "\n" << log();

    // The next version starts over in a fresh work directory.
    ASSERT_NO_FATAL_FAILURE(start_over());
  }
}

TEST_F(TapeInput, PromptRefusesOtherNumbersAndEndsAtTheEndOfInput) {
  std::string archive = arc_test_generate(dir_, desc(7), "a");
  ASSERT_FALSE(archive.empty());
  device_ = dir_ + "/tapedev";
  arc_test_write(device_, arc_test_read(archive));
  // Tape 1 is expected throughout. The first answer sets the number to 2, which is refused; the
  // next two yield no usable number, so 2 is refused twice more. The fourth is taken as 1, because
  // the text after the number is ignored.
  std::vector<std::string> answers = {"2\n", "junk\n", std::string(300, '9') + "\n", "1 and the rest\n"};
  std::string out = w32_test_captured_stdout([&] {
    EXPECT_EQ(scan_tapes(device_, 16, [&](int prompt) { return prompt <= 4 ? answers[(size_t)prompt - 1] : ""; }),
              0);
  });
  EXPECT_NE(out.find("\n Incorrect input (2). Please try again."), std::string::npos) << out;
  EXPECT_EQ(arc_count_lines(out, "Incorrect input (2)"), 3) << "a line without a number, or too big, keeps the last";
  EXPECT_EQ(arc_count_lines(out, "Please put in tape number 1."), 4);
  EXPECT_EQ(arc_count_lines(out, "Please put in tape number 2."), 1) << "the end of input is the answer 0";
  EXPECT_EQ(recorded(), (std::vector<int32_t>{1, 0}));

  // A negative answer ends the input as a failure.
  arc_tape_reset();
  // The negative number itself comes back as the result, so a caller can tell it from the 0 of a
  // normal end.
  w32_test_captured_stdout([&] { EXPECT_EQ(scan_tapes(device_, 16, [](int) { return std::string("-3\n"); }), -3); });
}

TEST_F(TapeInput, WrongTapeIsAskedForAgainAndNotRecorded) {
  std::string archive = arc_test_generate(dir_, desc(7, 4), "a");
  ASSERT_FALSE(archive.empty());
  std::string out;
  // At the second prompt the operator answers 2 but puts in tape 3. The header check refuses it
  // and tape 2 is asked for again, which the script answers with 0.
  out = w32_test_captured_stdout([&] { EXPECT_EQ(run_tapes(archive, {1, 2, 0}, 16, {1, 3, 0}), 0); });
  EXPECT_NE(log().find("ERROR: Wrong tape number 3 != 2"), std::string::npos) << log();
  EXPECT_NE(out.find("Wrong tape number 3 != 2\n"), std::string::npos);
  EXPECT_EQ(arc_count_lines(out, "Please put in tape number 2."), 2) << out;
  EXPECT_EQ(recorded(), (std::vector<int32_t>{1, 0})) << "the failed tape stays to be read";

  // The wrong tape put in again is refused again: every insertion is checked.
  start_over();
  // The same wrong tape goes in at prompts 2 and 3, so two refusals are expected, one for each
  // insertion.
  out = w32_test_captured_stdout([&] { EXPECT_EQ(run_tapes(archive, {1, 2, 2, 0}, 16, {1, 3, 3, 0}), 0); });
  EXPECT_EQ(arc_count_lines(out, "Wrong tape number 3 != 2\n"), 2) << out;
  EXPECT_EQ(recorded(), (std::vector<int32_t>{1, 0})) << "tape 2 was never read";

  // A blank tape, or one that ends before its first page, is refused too.
  for (const char *blank : {"", "short"}) {
    SCOPED_TRACE(*blank ? "short" : "blank");
    start_over();
    // The driver's own prompt number is ignored in favour of this counter, which starts again for
    // each kind of blank tape. Prompt 1 puts in a good tape, prompt 2 the blank one, and later
    // prompts answer 0.
    int prompt = 0;
    out = w32_test_captured_stdout([&] {
      EXPECT_EQ(scan_tapes(dir_ + "/tapedev", 16,
                           [&](int) -> std::string {
                             prompt++;
                             if (prompt == 1) arc_test_write(dir_ + "/tapedev", arc_test_read(archive + ".1"));
                             if (prompt == 2) arc_test_write(dir_ + "/tapedev", blank);
                             return prompt <= 2 ? std::to_string(prompt) + "\n" : "0\n";
                           }),
                0);
    });
    EXPECT_NE(log().find("ERROR: Tape 2 does not begin with a tape header page"), std::string::npos) << log();
    EXPECT_EQ(arc_count_lines(out, "Please put in tape number 2."), 2) << out;
    EXPECT_EQ(recorded(), (std::vector<int32_t>{1, 0})) << "the blank tape is not taken for tape 2";
  }

  // The generator's wrong tape number in the header gives the same.
  arc_tape_reset();
  // This archive is a single tape whose header claims number 5, so the right answer at the prompt
  // still ends in a refusal.
  std::string bad = arc_test_generate(dir_, desc(9, 0, R"(, "corruptions": [{"kind": "tape_number", "value": 5}])"), "b");
  arc_config.kj_version = 9;
  out = w32_test_captured_stdout([&] { EXPECT_EQ(run_tapes(bad, {1, 0}), 0); });
  EXPECT_NE(log().find("ERROR: Wrong tape number 5 != 1"), std::string::npos);
}

TEST_F(TapeInput, RestartBeginsAfterTheLastRecordedTapeOrAtTheOneGiven) {
  // Two saves leave units 1 and 2 in the restart page, as if a scan had stopped after its second
  // tape.
  for (int32_t u : {1, 2}) {
    cs_->last_unit_done = u;
    arc_save_state(cs_);
  }
  arc_mode |= ARC_RESTART;
  // A restart tape of 0 means none was given, so the scan goes on at 3, one past the last
  // recorded. A given 5 wins over the record.
  for (int32_t given : {0, 5}) {
    arc_config.restart_tape = given;
    arc_tape_reset();
    std::string out = w32_test_captured_stdout([&] { scan_tapes(dir_ + "/none", 16, [](int) { return std::string("0\n"); }); });
    // A match at position 0 shows that this is the very first prompt, not merely one of them. The
    // device does not exist, which does no harm because the answer 0 comes before it is needed.
    EXPECT_EQ(out.rfind("\nPlease put in tape number " + std::to_string(given ? given : 3) + ".", 0), 0u) << out;
  }
}

TEST_F(TapeInput, ShortFinalBlockAndNoDevice) {
  std::string archive =
      arc_test_generate(dir_, desc(7, 0, R"(, "corruptions": [{"kind": "short_final_block", "bytes": 10000}])"), "a");
  // A short last block is worth one warning but does not fail the scan, so the result stays 0 and
  // no error is logged.
  w32_test_captured_stdout([&] { EXPECT_EQ(run_tapes(archive, {1, 0}), 0); });
  EXPECT_EQ(arc_count_lines(log(), "WARNING: Not a complete buffer"), 1) << log();
  EXPECT_EQ(arc_count_lines(log(), "ERROR"), 0) << log();

  arc_tape_reset();
  snprintf(arc_config.tape_dev, sizeof arc_config.tape_dev, "%s/none", dir_.c_str());
  w32_test_captured_stdout([&] {
    // Error 2 is the system's code for a missing file. Unlike a wrong tape, which is asked for
    // again, a device that cannot be opened ends the scan with -1.
    EXPECT_EQ(scan_tapes(dir_ + "/none", 16, [](int) { return std::string("1\n"); }), -1);
  });
  EXPECT_NE(log().find("ERROR: Error(2) opening tape device(" + dir_ + "/none)"), std::string::npos);
}

// Runs f in a child that must end with the status; the log is returned.
void expect_exit(int status, const std::function<void()> &f) {
  // Output still buffered at the fork would exist in both processes and could be written twice, so
  // it is flushed first.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    f();
    // Reaching this line means that f returned when it should have ended the process. 99 differs
    // from the status the callers expect, and _exit keeps the child from running on into the
    // parent's tests or its exit handlers.
    _exit(99);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), status);
}

// The sleep hook is a plain function and cannot capture anything, so the path is a global. The
// calls are noted in a file because they happen in the child, whose memory the parent never sees.
std::string g_sleep_file;
void record_sleep(DWORD ms) {
  FILE *f = fopen(g_sleep_file.c_str(), "a");
  fprintf(f, "%u\n", ms);
  fclose(f);
}

TEST_F(TapeInput, FatalEnds) {
  // Three read failures in a row end the process, two seconds apart.
  g_sleep_file = dir_ + "/sleeps";
  // A directory can be opened for reading, but each read from it fails with error 21, which gives
  // a device that opens and then fails every time.
  mkdir((dir_ + "/adir").c_str(), 0700);
  expect_exit(1, [&] {
    // The hook is set inside the child, so the parent keeps its own sleep. It notes the time
    // without waiting, which spares the test four seconds.
    w32_set_sleep(record_sleep);
    w32_test_captured_stdout([&] { scan_tapes(dir_ + "/adir", 16, [](int) { return std::string("1\n"); }); });
  });
  EXPECT_EQ(arc_count_lines(log(), "CRITICAL ERROR: Error(21) reading tape device(" + dir_ + "/adir)"), 3) << log();
  // Three attempts leave two gaps between them, hence two retry messages and two sleeps of 2000
  // milliseconds.
  EXPECT_EQ(arc_count_lines(log(), "CRITICAL ERROR: Retrying read"), 2);
  EXPECT_NE(log().find("CRITICAL ERROR: Unable to read tape device\n"), std::string::npos);
  EXPECT_EQ(arc_test_read(g_sleep_file), "2000\n2000\n");

  // A block size other than the header's, in both header forms.
  std::string v7 = arc_test_generate(dir_, desc(7), "v7"), v5 = arc_test_generate(dir_, desc(5), "v5");
  // Both archives have 16 KB blocks and are read with 32 KB. The first message shows the header's
  // size as 16384 and the version 5 one as 16, so the two expected texts differ.
  expect_exit(1, [&] { w32_test_captured_stdout([&] { run_tapes(v7, {1, 0}, 32); }); });
  EXPECT_NE(log().find("Blocksize mismatch 16384 != 32768"), std::string::npos) << log();
  arc_config.kj_version = 5;
  expect_exit(1, [&] { w32_test_captured_stdout([&] { run_tapes(v5, {1, 0}, 32); }); });
  EXPECT_NE(log().find("Blocksize mismatch 16 != 32768"), std::string::npos) << log();
  // A version 5 reader of a tape without the -1 header.
  arc_test_write(dir_ + "/plain", std::string(16384, '\1'));
  w32_test_captured_stdout([&] { EXPECT_EQ(run_tapes(dir_ + "/plain", {1, 0}), 0); });
  EXPECT_NE(log().find("ERROR: Not a Pre-VSA archive tape header"), std::string::npos);

  // A block size that is not whole pages is refused before any buffer.
  for (int kb : {6, 0}) {
    arc_tape_reset();
    expect_exit(1, [&] { w32_test_captured_stdout([&] { run_tapes(v7, {1, 0}, kb); }); });
  }
  EXPECT_NE(log().find("Invalid block size of 6144 bytes: it must be a whole number of 4096-byte pages"),
            std::string::npos)
      << log();
  EXPECT_NE(log().find("Invalid block size of 0 bytes"), std::string::npos);
}

class PipeInput : public arc_scan_test {
 protected:
  // The base set-up runs first, so the pipe settings made here are the ones that stay in force.
  void SetUp() override {
    arc_scan_test::SetUp();
    snprintf(arc_config.pipe_name, sizeof arc_config.pipe_name, "%s", kPipe);
    // The block size in KB sits in the control word from bit 4 up, so 60 becomes 0x3C0.
    arc_config.control_word = 60u << 4;  // 60 KB blocks
    arc_config.driver = ARC_DRIVER_PIPE;
    arc_mode |= ARC_PIPE;
  }
  // The backup tool's side: a pipe instance that writes the pieces to the
  // first client and closes.
  std::thread writer(std::vector<std::string> pieces) {
    // The instance is made on the calling thread, before the writer thread starts, so the name
    // already exists when the test opens it.
    HANDLE h = CreateNamedPipeA(kPipe, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 65536, 65536, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    // The pieces are copied into the thread, which may outlive the argument. The caller must join
    // the returned thread before it is destroyed.
    return std::thread([h, pieces] {
      if (!ConnectNamedPipe(h, nullptr)) return;
      for (const std::string &p : pieces) {
        DWORD n;
        // A write fails once the reader has gone, and the loop stops there so that the handle is
        // still closed and the thread can be joined.
        if (!WriteFile(h, p.data(), (DWORD)p.size(), &n, nullptr)) break;
      }
      CloseHandle(h);
    });
  }
  static constexpr const char *kPipe = "\\\\.\\pipe\\vs_archive";
};

TEST_F(PipeInput, BlocksFillFromPiecesAndThePipeIsOneUnit) {
  // The first three pieces make 61440 bytes, exactly one 60 KB block. The last three make 10000
  // bytes, which cannot fill a second one.
  std::thread w = writer({std::string(20480, 'a'), std::string(20480, 'b'), std::string(20480, 'c'),
                          std::string(3333, 'd'), std::string(3333, 'e'), std::string(3334, 'f')});
  void *gfd = nullptr;
  uint8_t *buf = nullptr;
  ASSERT_EQ(arc_pipe_open(&gfd, &buf), 1);
  EXPECT_EQ(cs_->pipe_handle, (int32_t)(intptr_t)((arc_pipe_gfd *)gfd)->handle);
  std::string out;
  int32_t pages = 0;
  out = w32_test_captured_stdout([&] { pages = arc_pipe_read(gfd, &buf); });
  // 61440 bytes are 15 pages of 4096. The first and last bytes show that the pieces were joined in
  // order and reach the end of the block.
  EXPECT_EQ(pages, 15);
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(buf[61439], 'c');
  // A full block needs no further read, so the end of the pipe has not been noticed yet.
  EXPECT_EQ(arc_count_lines(log(), "End of pipe"), 0);
  out = w32_test_captured_stdout([&] { pages = arc_pipe_read(gfd, &buf); });
  // 10000 / 4096 is 2, and the remaining 1808 bytes are not counted. Error 109 is the broken pipe
  // that a reader sees after the writer has closed.
  EXPECT_EQ(pages, 2) << "10000 bytes: two whole pages";
  EXPECT_NE(log().find("DEBUG: 0 byte Read -- End of pipe"), std::string::npos);
  EXPECT_EQ(out, "ReadFile(): w32ec=109 at r:\\oslib\\nt_filio:745\n") << "the writer gone";
  w32_test_captured_stdout([&] { EXPECT_EQ(arc_pipe_read(gfd, &buf), 0); });
  // The close ends the use of the pipe but leaves the structure alive, so the next open can tell
  // that its one unit is done. Only the release gives it up.
  EXPECT_EQ(arc_pipe_close(gfd), 0);
  EXPECT_EQ(cs_->pipe_handle, -1);
  EXPECT_EQ(arc_pipe_open(&gfd, &buf), 0) << "a second open: no more input";
  arc_pipe_release(gfd);
  EXPECT_EQ(arc_pipe_close(nullptr), 0);
  EXPECT_NE(log().find("DEBUG: gfd is null in arc_tape_close"), std::string::npos);
  w.join();
}

TEST_F(PipeInput, MissingPipeAndAWholeArchiveInOddPieces) {
  void *gfd = nullptr;
  uint8_t *buf = nullptr;
  // No writer has been started, so the name does not exist. The log is removed afterwards so that
  // this expected error does not upset the check for no errors below.
  EXPECT_EQ(arc_pipe_open(&gfd, &buf), -1);
  EXPECT_NE(log().find("ERROR: Error(2) opening pipe (\\\\.\\pipe\\vs_archive)"), std::string::npos) << log();
  arc_pipe_release(gfd);
  arc_message_reset();
  unlink(log_.c_str());

  std::string archive = arc_test_generate(dir_, desc(7), "a");
  std::string data = arc_test_read(archive);
  std::vector<std::string> pieces;
  // 5003 divides neither a page nor a block, so pieces run across both kinds of boundary and the
  // driver has to put them together.
  for (size_t at = 0; at < data.size(); at += 5003) pieces.push_back(data.substr(at, 5003));
  arc_config.control_word = 16u << 4;
  std::thread w = writer(pieces);
  w32_test_captured_stdout([&] { EXPECT_EQ(arc_scan_archive(), 0); });
  w.join();
  EXPECT_EQ(recorded(), (std::vector<int32_t>{1, 0}));
  // Every page but those after an end page in its block.
  int32_t expected = 0;
  // An end page has address -1 and flag 0x20. It is counted itself and ends its block: if it is
  // the second page of four, the block adds 2. The walk relies on the archive being whole 16 KB
  // blocks.
  for (size_t b = 0; b < data.size(); b += 16384)
    for (size_t p = b; p < b + 16384; p += 4096) {
      expected++;
      const uint8_t *page = (const uint8_t *)data.data() + p;
      if (arc_pg_addr(page) == -1 && (arc_pg_flags(page) & 0x20)) break;
    }
  EXPECT_EQ(arc_pages_scanned(), expected);
  // At least one page must have been skipped, otherwise the count above would not show that the
  // scan stops at end pages.
  EXPECT_LT(expected, (int32_t)(data.size() / 4096));
  EXPECT_TRUE(has_saved("RS.00100006"));
  EXPECT_TRUE(has_saved("VS.4010.2"));
  EXPECT_EQ(arc_count_lines(log(), "ERROR"), 0) << log();
}

TEST_F(PipeInput, ProgressDotsEvery12800PagesOnTheVerboseScreen) {
  // 25600 / 15 is 1706, and one more block makes 1707 blocks or 25605 pages. That passes 12800 and
  // 25600 but not 38400, hence two dots.
  std::vector<std::string> pieces(25600 / 15 + 1, std::string(61440, '\0'));
  for (uint32_t mode : {ARC_SCREEN | ARC_VERBOSE, (uint32_t)ARC_VERBOSE}) {
    // The mode is replaced, not added to, so the second round really runs without the screen bit.
    // It then prints no dots and no closing line break.
    arc_mode = ARC_CHECKS | ARC_PIPE | mode;
    std::thread w = writer(pieces);
    std::string out = w32_test_captured_stdout([&] { EXPECT_EQ(arc_scan_archive(), 0); });
    w.join();
    // Two dots while reading, the line of the read that met the writer's
    // end, and on the screen the line break that ends the dots.
    const std::string end_line = "ReadFile(): w32ec=109 at r:\\oslib\\nt_filio:745\n";
    EXPECT_EQ(out, mode & ARC_SCREEN ? ".." + end_line + "\n" : end_line) << mode;
  }
}

// Generated archives through the whole scan and the checks of these Parts.
class GeneratedArchive : public TapeInput {};

struct corruption_case {
  const char *what;
  std::string extra;  // description keys after the dbspaces
  std::vector<const char *> texts;  // each must be in the log
  int32_t validate;                 // arc_validate_reserve_pages
  int32_t control;                  // arc_check_control_pages, trailer asked for
  // Expected growth of the slot error count, not its value, because the test compares the count
  // before and after each scan.
  int32_t slot_errors;
};

TEST_F(GeneratedArchive, CleanPassesAndEachCorruptionIsFound) {
  // An address holds the chunk number above its low 20 bits and the page offset within them:
  // 0x100019 is chunk 1, offset 25, as the message for the page seen twice shows.
  const corruption_case cases[] = {
      {"clean", "", {}, 0, 0, 0},
      {"clean with reserve continuations", R"(, "reserve_per_page": {"chunks": 1, "dbspaces": 1})", {}, 0, 0, 0},
      {"wrong second stamp", R"(, "corruptions": [{"kind": "stamp2", "addr": "0x100019"}])",
       {"ERROR: BAD PAGE 100019: pg_stamp "}, 0, 0, 1},
      {"wrong free count", R"(, "corruptions": [{"kind": "frcnt", "addr": "0x100004"}])",
       {"ERROR: BAD PAGE 100004: page->pg_frcnt "}, 0, 0, 1},
      {"overlapping slots", R"(, "corruptions": [{"kind": "overlap_slots", "addr": "0x100006", "back": 2}])",
       {"ERROR: BAD PAGE 100006: slot 2 overlaps adjacent slot"}, 0, 0, 1},
      {"overlapping slots that misplace a record",
       R"(, "corruptions": [{"kind": "overlap_slots", "addr": "0x100004"}])",
       {"ERROR: BAD PAGE 100004: slot 2: dbspace number 1702257012 > 2047"}, 0, 0, 1},
      {"too many slots", R"(, "corruptions": [{"kind": "too_many_slots", "addr": "0x100018"}])",
       {"ERROR: BAD PAGE 100018: pg_nslots 300 < 0 or > 255"}, 0, 0, 1},
      {"a dropped reserve continuation",
       R"(, "reserve_per_page": {"chunks": 1}, "corruptions": [{"kind": "drop", "addr": "0x10000E"}])",
       {"ERROR: Missing reserve page 0x0010000E"}, 1, 0, 0},
      {"a dropped reserve page", R"(, "corruptions": [{"kind": "drop", "addr": "0x100000"}])",
       {"ERROR: Unable to find reserve page 0x00100000"}, -1, 0, 0},
      {"an orphan end page", R"(, "corruptions": [{"kind": "orphan_end"}])",
       {"WARNING: Orphaned control page(pg_flags 0x4020) found"}, 0, 0, 0},
      {"an orphan end page between dbspaces", R"(, "corruptions": [{"kind": "orphan_end", "after": 1}])",
       {"WARNING: Orphaned control page(pg_flags 0x4020) found"}, 0, 0, 0},
      {"no trailer", R"(, "corruptions": [{"kind": "no_trailer"}])", {"Failed to find archive trailer page("}, 0,
       -1, 0},
      {"pages of a chunk without a record", R"(, "corruptions": [{"kind": "unknown_chunk", "chunk": 9}])",
       {"WARNING: Must open chunk 9 first.", "ERROR: Invalid chunk number 9"}, 0, 0, 0},
      {"a page twice", R"(, "corruptions": [{"kind": "duplicate", "addr": "0x100019"}])",
       {"DEBUG: Page seen twice chunk 1 offset 25"}, 0, 0, 0},
      {"dropped begin pages", R"(, "corruptions": [{"kind": "drop", "control": "begin:2"}])",
       {"WARNING: Orphaned control page(pg_flags 0x4020) found"}, 0, 0, 0},
  };
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  int n = 0;
  for (const corruption_case &c : cases) {
    // The running number gives each case its own archive name, so no case can read the archive of
    // an earlier one.
    std::string archive = arc_test_generate(dir_, desc(7, 0, c.extra), "g" + std::to_string(n++));
    ASSERT_FALSE(archive.empty()) << c.what;
    // This bit asks for the archive trailer to be checked. Without it the case that has no trailer
    // could not be expected to give -1.
    arc_config.control_word = 1u << 28;
    int32_t errors_before = arc_slot_errors();
    w32_test_captured_stdout([&] { EXPECT_EQ(run_tapes(archive, {1, 0}), 0) << c.what; });
    // Both checks work on what the scan collected, so they must come after it and before
    // start_over clears that state.
    EXPECT_EQ(arc_validate_reserve_pages(), c.validate) << c.what << "\n" << log();
    EXPECT_EQ(arc_check_control_pages(), c.control) << c.what << "\n" << log();
    EXPECT_EQ(arc_slot_errors() - errors_before, c.slot_errors) << c.what << "\n" << log();
    std::string l = log();
    for (const char *t : c.texts) EXPECT_NE(l.find(t), std::string::npos) << c.what << ": " << t << "\n" << l;
    // Only the clean cases list no texts, and they must log no error at all. A case that expects
    // warnings is not held to this.
    if (c.texts.empty()) {
      EXPECT_EQ(arc_count_lines(l, "ERROR"), 0) << c.what << "\n" << l;
    }

    ASSERT_NO_FATAL_FAILURE(start_over());
  }
  ASSERT_EQ(chdir(cwd), 0);
}

// The program itself: a tape run answered on standard input, the scan-only
// pipe run with its results file, and the performance scan.
class VaultscanInput : public arc_dir_test {};

TEST_F(VaultscanInput, TapeAndPipeRunsOfTheProgram) {
  std::string archive = arc_test_generate(dir_, desc(7), "a");
  config("VS_TAPEDEV " + archive + "\nVS_TAPEBLOCK 16\n");
  // The process reads its answers from this file: tape 1, then 0 to end the input.
  arc_test_write(dir_ + "/answers", "1\n0\n");
  stdin_path_ = dir_ + "/answers";
  arc_run_result r = run({"-t", "-s"});
  EXPECT_NE(r.out.find("Please put in tape number 1."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Scan PASSED\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Control page checks PASSED\n"), std::string::npos) << r.out;
  EXPECT_EQ(arc_test_read(work_ + "/INFO/TAPE").rfind("Started tape 1\nFinished tape 1 with 31 reads\n", 0), 0u);

  stdin_path_ = dir_ + "/answers";
  r = run({"-P", "-t"});
  EXPECT_EQ(r.status, 0) << r.out << log();
  EXPECT_NE(log().find("STATUS: [   1] Opens : [          30] Reads of 16384 bytes  : [   1] Closes"),
            std::string::npos)
      << log();

  // The pipe: scan only, as the control word has no bit 30.
  setenv("TAVL_W32_ROOT", (dir_ + "/root").c_str(), 1);
  w32_root_reset();
  const char *pipe = "\\\\.\\pipe\\vs_prog";
  HANDLE h = CreateNamedPipeA(pipe, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 65536, 65536, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::string data = arc_test_read(archive);
  // The data is captured by reference, so it must stay alive and unchanged until the join.
  std::thread w([h, &data] {
    if (!ConnectNamedPipe(h, nullptr)) return;
    DWORD n;
    // The last piece is usually shorter than 7777 bytes, so its length is limited to what is left.
    for (size_t at = 0; at < data.size(); at += 7777)
      WriteFile(h, data.data() + at, (DWORD)std::min<size_t>(7777, data.size() - at), &n, nullptr);
    CloseHandle(h);
  });
  stdin_path_ = "/dev/null";
  // 0x100 is 16 shifted up by 4, which means 16 KB blocks, and it leaves bit 30 clear.
  r = run({"-p", pipe, "-c", "0x100"});
  w.join();
  EXPECT_EQ(r.status, 0) << r.out << log();
  EXPECT_NE(log().find("Scan completed"), std::string::npos) << log();
  EXPECT_FALSE(arc_test_exists(dir_ + "/tmp/vs_prog.log")) << "no check ran: no verdict for the backup tool";
}

}  // namespace
