// A tape check run killed at each of its tape prompts and resumed with -R -t
// reaches what the uninterrupted run reaches: the exit status, the messages
// of the checks with the verdict, the INFO reports and the find file; so does
// one that ended before its last finished tape was recorded, and one killed
// inside a tape. One case per corruption of the archive generator, so that
// ctest runs them side by side.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "kqutil/vaultscan/arc_codec.h"
#include "kqutil/vaultscan/arc_test_util.h"

namespace {

// Six tapes of 24 pages: the root dbspace is open across the first tape
// change, a table's extents and a run of pages span others, and the second
// blobpage's header ends tape 5 while its data page begins tape 6.
const char kDesc[] = R"({"version": 7, "block_kb": 16, "tape_blocks": 6,
 "logs": [{"number": 1, "size": 10, "used": 3}],
 "dbspaces": [
  {"name": "rootdbs", "chunks": [{"size": 300, "path": "/dev/root"}],
   "tables": [{"database": "stores", "table": "customer", "extents": [16, 8], "used": 20},
              {"table": "slots", "extents": [4], "page_flags": 16}]},
  {"name": "data2", "mirrored": true, "chunks": [{"size": 100}, {"size": 60}],
   "tables": [{"table": "orders", "extents": [40, 30], "used": 50}]},
  {"name": "blobs", "blobspace": true, "blobpage_kb": 8, "chunks": [{"size": 100, "overhead": 4}],
   "blobs": [{"used": 5000}, {"used": 5000, "blobpage": 7}]}]%s})";

struct corruption_case {
  const char *name;
  const char *extra;  // more keys of the description
};

const corruption_case kCases[] = {
    {"clean", ""},
    {"drop", R"(, "corruptions": [{"kind": "drop", "addr": "0x100017"}])"},
    {"drop_across_tapes", R"(, "corruptions": [{"kind": "drop", "addr": "0x20001A", "count": 2}])"},
    {"drop_blobpage", R"(, "corruptions": [{"kind": "drop", "addr": "0x400004"}])"},
    {"drop_blob_data", R"(, "corruptions": [{"kind": "drop", "addr": "0x400013"}])"},
    {"drop_begin", R"(, "corruptions": [{"kind": "drop", "control": "begin:2"}])"},
    {"drop_end", R"(, "corruptions": [{"kind": "drop", "control": "end:1"}])"},
    {"duplicate", R"(, "corruptions": [{"kind": "duplicate", "addr": "0x100019"}])"},
    {"duplicate_trailer", R"(, "corruptions": [{"kind": "duplicate", "control": "trailer", "at_end": true}])"},
    {"stamp2", R"(, "corruptions": [{"kind": "stamp2", "addr": "0x200020"}])"},
    {"frcnt", R"(, "corruptions": [{"kind": "frcnt", "addr": "0x10002E"}])"},
    {"overlap_slots", R"(, "corruptions": [{"kind": "overlap_slots", "addr": "0x10002E"}])"},
    {"too_many_slots", R"(, "corruptions": [{"kind": "too_many_slots", "addr": "0x10002E"}])"},
    {"orphan_end", R"(, "corruptions": [{"kind": "orphan_end"}])"},
    {"orphan_end_after", R"(, "corruptions": [{"kind": "orphan_end", "after": 1}])"},
    {"no_trailer", R"(, "corruptions": [{"kind": "no_trailer"}])"},
    {"partition_nslots", R"(, "corruptions": [{"kind": "bad_partition", "partnum": "0x200002", "how": "nslots"}])"},
    {"partition_npused", R"(, "corruptions": [{"kind": "bad_partition", "partnum": "0x200002", "how": "npused"}])"},
    {"partition_extents", R"(, "corruptions": [{"kind": "bad_partition", "partnum": "0x200002", "how": "extents"}])"},
    {"partition_dropped", R"(, "corruptions": [{"kind": "bad_partition", "partnum": "0x100002", "how": "dropped"}])"},
    {"partition_alter", R"(, "corruptions": [{"kind": "bad_partition", "partnum": "0x200002", "how": "alter"}])"},
    {"partition_partnum",
     R"(, "corruptions": [{"kind": "bad_partition", "partnum": "0x200002", "how": "partnum", "value": "0x200009"}])"},
    {"overlap_extents",
     R"(, "corruptions": [{"kind": "overlap_extents", "partnum": "0x100002", "extent": 1, "at": "0x100020"}])"},
    {"drop_freelist", R"(, "corruptions": [{"kind": "drop_freelist", "chunk": 3}])"},
    {"freelist_next", R"(, "corruptions": [{"kind": "freelist_next", "chunk": 2}])"},
    {"tape_number", R"(, "corruptions": [{"kind": "tape_number", "tape": 3, "value": 9}])"},
    {"short_final_block", R"(, "corruptions": [{"kind": "short_final_block"}])"},
    {"unknown_chunk", R"(, "corruptions": [{"kind": "unknown_chunk", "chunk": 9, "dbspace": 2}])"},
    {"reserve_continuation",
     R"(, "reserve_per_page": {"chunks": 1}, "corruptions": [{"kind": "drop", "addr": "0x10000E"}])"},
};

// What a run leaves for the operator: status, the messages from the checks
// on, the INFO reports (of the profile only which chunks it lists, as its
// counters count bitmap loads) and the find file.
struct outcome {
  int status = -1;
  std::string checks;
  std::map<std::string, std::string> files;
};

class RestartAtEachPrompt : public arc_dir_test, public ::testing::WithParamInterface<corruption_case> {
 protected:
  void fresh() {
    w32_test_remove_tree(work_);
    mkdir(work_.c_str(), 0700);
    unlink(log_.c_str());
    unlink((dir_ + "/find_file").c_str());
  }
  // Kills the run at its n-th prompt (0: never), answering as tapes() does.
  std::function<std::string(int)> kill_at_prompt(const std::string &archive, int last, int n) {
    auto answer = tapes(archive, last);
    auto count = std::make_shared<int>(0);
    return [answer, count, n](int t) { return ++*count == n ? std::string() : answer(t); };
  }
  // Takes the last recorded unit off the restart page, as a run that ended
  // after saving its scan state and before recording the unit leaves it:
  // the unit taken off, or -1.
  int32_t drop_last_recorded() {
    std::string tp = work_ + "/SAVE/TP.00000001";
    std::string page = arc_test_read(tp);
    if (page.size() != 4096u) return -1;
    uint8_t *p = (uint8_t *)page.data();
    int32_t nslots = arc_get16(p + 8);
    if (nslots < 1) return -1;
    int32_t unit = arc_get32(p + arc_get16(p + 4092 - 4 * nslots)), highest = 0;
    for (int32_t i = 1; i < nslots; i++) highest = std::max(highest, arc_get32(p + arc_get16(p + 4092 - 4 * i)));
    arc_put16(p + 8, nslots - 1);
    arc_put16(p + 12, arc_get16(p + 12) - 4);
    arc_put16(p + 14, arc_get16(p + 14) + 8);
    arc_put32(p + 16, highest);
    arc_put32(p + 4092 - 4 * nslots, 0);
    arc_test_write(tp, page);
    return unit;
  }
  outcome collect(int status, const std::string &scan_end) {
    outcome o;
    o.status = status;
    std::string l = log();
    size_t at = l.rfind(scan_end);
    o.checks = at == std::string::npos ? "<no " + scan_end + ">" + l : l.substr(at + scan_end.size());
    DIR *d = opendir((work_ + "/INFO").c_str());
    while (dirent *e = d ? readdir(d) : nullptr) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string text = arc_test_read(work_ + "/INFO/" + name);
      if (name == "profile") {
        std::string chunks;
        for (size_t p = text.find("Chunk "); p != std::string::npos; p = text.find("Chunk ", p + 1))
          chunks += text.substr(p, text.find('\t', p) - p) + "\n";
        text = chunks;
      }
      o.files["INFO/" + name] = text;
    }
    if (d) closedir(d);
    o.files["find_file"] = arc_test_read(dir_ + "/find_file");
    return o;
  }
};

TEST_P(RestartAtEachPrompt, ReachesTheUninterruptedOutcome) {
  std::string archive = arc_test_generate(dir_, [] {
    char buf[4096];
    snprintf(buf, sizeof buf, kDesc, GetParam().extra);
    return std::string(buf);
  }(), "a");
  ASSERT_FALSE(archive.empty());
  int last = 0;
  while (arc_test_exists(archive + "." + std::to_string(last + 1))) last++;
  ASSERT_GE(last, 5);
  config("VS_TAPEDEV " + dir_ + "/tapedev\nVS_TAPEBLOCK 16\n");

  arc_interactive_result whole = interact({"-t"}, kill_at_prompt(archive, last, 0));
  ASSERT_FALSE(whole.killed);
  outcome want = collect(whole.status, "STATUS: Scan PASSED\n");
  ASSERT_NE(want.checks.find("Archive Validation"), std::string::npos) << log();

  // The first prompt comes before anything is kept: a run killed there has
  // nothing to resume. Every later prompt follows a finished tape.
  for (int n = 2; n <= (int)whole.prompts.size(); n++) {
    SCOPED_TRACE("killed at prompt " + std::to_string(n) + " (tape " + std::to_string(whole.prompts[n - 1]) + ")");
    fresh();
    ASSERT_TRUE(interact({"-t"}, kill_at_prompt(archive, last, n)).killed);
    unlink(log_.c_str());
    arc_interactive_result resumed = interact({"-R", "-t"}, kill_at_prompt(archive, last, 0));
    outcome got = collect(resumed.status, "STATUS: Tape Scan PASSED\n");
    // Killed where a tape that failed (a wrong tape) was asked for again, the
    // restart asks for it once more: the tape log shows that one try more.
    std::map<std::string, std::string> files = want.files;
    if (whole.prompts[(size_t)n - 1] == whole.prompts[(size_t)n - 2]) {
      got.files.erase("INFO/TAPE");
      files.erase("INFO/TAPE");
    }
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.checks, want.checks);
    EXPECT_EQ(got.files, files);

    // Ended after the state of the last finished tape was saved, before the
    // tape was recorded: the restart completes the record and goes on.
    SCOPED_TRACE("and the last tape not recorded");
    fresh();
    ASSERT_TRUE(interact({"-t"}, kill_at_prompt(archive, last, n)).killed);
    int32_t unit = drop_last_recorded();
    ASSERT_GE(unit, 1);
    unlink(log_.c_str());
    resumed = interact({"-R", "-t"}, kill_at_prompt(archive, last, 0));
    got = collect(resumed.status, "STATUS: Tape Scan PASSED\n");
    EXPECT_NE(log().find("STATUS: Tape " + std::to_string(unit) + " was finished when the run ended; it is recorded now\n"),
              std::string::npos);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.checks, want.checks);
  }
}

// The second blobpage's header ends tape 5 and its data page follows the
// header of tape 6: the header is kept as every tape's is, and the data page
// is passed over, never read as a page of its own.
class BlobAcrossTapes : public RestartAtEachPrompt {};

TEST_F(BlobAcrossTapes, TheNextTapeHeaderIsNotTakenForBlobData) {
  char buf[4096];
  snprintf(buf, sizeof buf, kDesc, "");
  std::string archive = arc_test_generate(dir_, buf, "b");
  ASSERT_EQ(arc_get32((const uint8_t *)arc_test_read(archive + ".5").data() + 23 * 4096), 0x400012);
  config("VS_TAPEDEV " + dir_ + "/tapedev\nVS_TAPEBLOCK 16\n");
  arc_interactive_result r = interact({"-t"}, tapes(archive, 6));
  EXPECT_EQ(r.status, 0) << log();
  for (const char *name : {"VS.0001", "VS.0001.1", "VS.0001.5"})
    EXPECT_TRUE(arc_test_exists(work_ + "/SAVE/" + name)) << name;
  EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
}

// A run killed in the middle of a tape, between the first and the second
// begin page of a dbspace with more chunks than one begin page holds, and
// resumed: the resumed scan meets the begin pages again and reaches the
// uninterrupted outcome.
class KilledInsideATape : public RestartAtEachPrompt {
 protected:
  // Starts vaultscan -t on the tape device dir_/tapedev, a FIFO fed with the
  // first `pages` pages of the archive, and kills it once the work file
  // `name` holds `size` bytes. False when that state was not reached.
  bool kill_when(const std::string &archive, size_t pages, const std::string &name, off_t size) {
    std::string fifo = dir_ + "/tapedev";
    unlink(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0) return false;
    int in[2];
    if (pipe(in) != 0) return false;
    std::vector<std::string> envs{"VS_CONFIG=" + cfg_, "TAVL_W32_ROOT=" + dir_ + "/root", "DBTEMP=" + dir_ + "/tmp",
                                  "PATH=/usr/bin:/bin"};
    std::vector<char *> envp;
    for (std::string &e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    char *argv[] = {(char *)VAULTSCAN_PROGRAM, (char *)"-t", nullptr};
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int out = open("/dev/null", O_WRONLY);
      dup2(in[0], 0);
      dup2(out, 1);
      close(in[1]);
      if (chdir(dir_.c_str()) != 0) _exit(126);
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    close(in[0]);
    bool reached = false;
    if (write(in[1], "1\n", 2) == 2) {
      // The program opens the tape after the answer; until then the FIFO has
      // no reader.
      int fd = -1;
      for (int i = 0; i < 3000 && fd < 0 && waitpid(pid, nullptr, WNOHANG) == 0; i++) {
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) usleep(10000);
      }
      std::string data = arc_test_read(archive).substr(0, pages * 4096);
      if (fd >= 0 && fcntl(fd, F_SETFL, 0) == 0 && write(fd, data.data(), data.size()) == (ssize_t)data.size()) {
        struct stat st;
        for (int i = 0; i < 3000 && !reached && waitpid(pid, nullptr, WNOHANG) == 0; i++) {
          reached = stat((work_ + "/SAVE/" + name).c_str(), &st) == 0 && st.st_size == size;
          if (!reached) usleep(10000);
        }
      }
      kill(pid, SIGKILL);
      if (fd >= 0) close(fd);
    } else {
      kill(pid, SIGKILL);
    }
    close(in[1]);
    waitpid(pid, nullptr, 0);
    unlink(fifo.c_str());
    return reached;
  }
};

TEST_F(KilledInsideATape, BetweenTheBeginPagesOfADbspace) {
  std::string chunks;
  for (int i = 0; i < 30; i++) chunks += std::string(i ? ", " : "") + R"({"size": 12})";
  std::string archive = arc_test_generate(dir_, R"({"version": 7, "block_kb": 4, "logs": [{"number": 1, "size": 10}],
 "dbspaces": [
  {"name": "rootdbs", "chunks": [{"size": 300}],
   "tables": [{"database": "stores", "table": "customer", "extents": [16, 8], "used": 20}]},
  {"name": "data2", "chunks": [)" + chunks + R"(], "tables": [{"table": "orders", "extents": [8], "used": 6}]}]})",
                                          "a");
  ASSERT_FALSE(archive.empty());
  std::string bytes = arc_test_read(archive);
  size_t more = 0;  // the begin page after which more begin pages follow
  while (more * 4096 < bytes.size() && !(arc_get32((const uint8_t *)bytes.data() + more * 4096) == -1 &&
                                         arc_get16((const uint8_t *)bytes.data() + more * 4096 + 10) == 0x4050))
    more++;
  ASSERT_LT(more * 4096, bytes.size());
  config("VS_TAPEDEV " + dir_ + "/tapedev\nVS_TAPEBLOCK 4\n");
  auto one_tape = [&](int t) {
    if (t != 1) return std::string("0");
    arc_test_write(dir_ + "/tapedev", bytes);
    return std::string("1");
  };

  arc_interactive_result whole = interact({"-t"}, one_tape);
  outcome want = collect(whole.status, "STATUS: Scan PASSED\n");
  ASSERT_EQ(whole.status, 0) << log();

  fresh();
  ASSERT_TRUE(kill_when(archive, more + 1, "VS.4010.2", 4096)) << log();
  unlink(log_.c_str());
  unlink((dir_ + "/tapedev").c_str());
  arc_interactive_result resumed = interact({"-R", "-t"}, one_tape);
  outcome got = collect(resumed.status, "STATUS: Tape Scan PASSED\n");
  EXPECT_EQ(got.status, want.status) << log();
  EXPECT_EQ(got.checks, want.checks);
  EXPECT_EQ(arc_test_read(work_ + "/SAVE/VS.4010.2").size(), 8192u) << "one series of begin pages";
}

INSTANTIATE_TEST_SUITE_P(Corruptions, RestartAtEachPrompt, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<corruption_case> &info) { return info.param.name; });

}  // namespace
