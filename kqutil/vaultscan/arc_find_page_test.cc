// The find-pages mode run as the program: the pages a check run found
// missing pulled off a second copy of the archive, kept as files or, with
// the restore switched on, written into the allowed chunk's file.
#include <gtest/gtest.h>

#include "kqutil/vaultscan/arc_find_page.h"
#include "kqutil/vaultscan/arc_test_util.h"

namespace {

class FindPages : public arc_dir_test {
 protected:
  std::string desc(const std::string &extra) {
    return R"({"version": 7, "block_kb": 16, "dbspaces": [
      {"name": "rootdbs", "chunks": [{"size": 100}], "tables": [{"table": "a"}]},
      {"name": "data2", "chunks": [{"size": 100, "offset": 5, "path": ")" +
           dir_ + R"(/dev2"}], "tables": [{"table": "orders", "extents": [40], "used": 30}]}])" + extra + "}";
  }
  // A check run of the damaged copy, which writes the find file, then the
  // second copy in the drive for the -F run.
  void SetUp() override {
    arc_dir_test::SetUp();
    damaged_ = arc_test_generate(dir_, desc(R"(, "corruptions": [{"kind": "drop", "addr": "0x200010", "count": 2}])"), "d");
    good_ = arc_test_generate(dir_, desc(""), "g");
    arc_test_write(dir_ + "/answers", "1\n0\n");
    stdin_path_ = dir_ + "/answers";
    config("VS_TAPEDEV " + damaged_ + "\nVS_TAPEBLOCK 16\n");
    ASSERT_EQ(run({"-t"}).status, 1);
    ASSERT_EQ(arc_test_read(dir_ + "/find_file"), "0x00200010    1\n0x00200011    1\n");
    arc_test_write(dir_ + "/dev2", std::string(200 * 4096, '\0'));
  }
  arc_run_result find(const std::string &cfg_extra) {
    config("VS_TAPEDEV " + good_ + "\nVS_TAPEBLOCK 16\n" + cfg_extra);
    unlink(log_.c_str());
    stdin_path_ = dir_ + "/answers";
    return run({"-F", "-t"});
  }
  // The archive's page of an address.
  std::string page_of(uint32_t address) {
    std::string a = arc_test_read(good_);
    for (size_t at = 0; at + 4096 <= a.size(); at += 4096) {
      const uint8_t *p = (const uint8_t *)a.data() + at;
      if ((uint32_t)(p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24) == address) return a.substr(at, 4096);
    }
    return std::string();
  }
  std::string damaged_, good_;
};

TEST_F(FindPages, ListedPagesAreKeptAsFiles) {
  arc_run_result r = find("");
  EXPECT_EQ(r.status, 0) << log();
  EXPECT_NE(log().find("STATUS: Pages found:\t\t 2\n"), std::string::npos) << log();
  EXPECT_EQ(arc_test_read(work_ + "/FIND.00200010"), page_of(0x200010));
  EXPECT_EQ(arc_test_read(work_ + "/FIND.00200011"), page_of(0x200011));
  EXPECT_EQ(arc_test_read(dir_ + "/dev2"), std::string(200 * 4096, '\0'));
}

TEST_F(FindPages, RestoreWritesOneBatchIntoTheAllowedChunkOnly) {
  std::string emr = "VS_EMR " + std::to_string(ARC_EMR_ENABLE) + "\n";
  // Not allowed: nothing written.
  arc_run_result r = find(emr);
  EXPECT_NE(log().find("ERROR: Not allowed to retore to chunk 2\n"), std::string::npos) << log();
  EXPECT_EQ(arc_test_read(dir_ + "/dev2"), std::string(200 * 4096, '\0'));

  // Another number than the enabling one keeps the pages as files.
  r = find("VS_EMR 1\nVS_EMR_CHUNK 2\n");
  EXPECT_TRUE(arc_test_exists(work_ + "/FIND.00200010"));
  EXPECT_EQ(arc_test_read(dir_ + "/dev2"), std::string(200 * 4096, '\0'));

  r = find(emr + "VS_EMR_CHUNK 2\n");
  EXPECT_EQ(r.status, 0) << log();
  EXPECT_NE(log().find("STATUS: Restoring pages of chunk 2 into " + dir_ + "/dev2\n"), std::string::npos) << log();
  std::string dev = arc_test_read(dir_ + "/dev2");
  std::string expect(200 * 4096, '\0');
  expect.replace((5 + 16) * 4096, 8192, page_of(0x200010) + page_of(0x200011));
  EXPECT_TRUE(dev == expect) << "one 8192-byte write at (offset + 16) x 4096";
}

// Hand-made pages after the archive: chunk 2's last page, the page just past
// its size, and two pages whose addresses follow each other across the
// boundary of chunks 2 and 3. Only the first may reach chunk 2's file.
TEST_F(FindPages, RestoreWritesNothingOutsideTheAllowedChunk) {
  auto page = [](uint32_t address) {
    std::string p(4096, (char)(0x40 + (address & 0x1F)));
    for (int i = 0; i < 4; i++) p[(size_t)i] = (char)(address >> (8 * i));
    return p;
  };
  std::string tape = arc_test_read(good_) + page(0x200063) + page(0x200064) + page(0x2FFFFF) + page(0x300000);
  good_ += ".extra";
  arc_test_write(good_, tape);
  arc_test_write(dir_ + "/find_file", "0x00200063 2\n0x002FFFFF 2\n");
  arc_run_result r = find("VS_EMR " + std::to_string(ARC_EMR_ENABLE) + "\nVS_EMR_CHUNK 2\n");
  EXPECT_EQ(r.status, 0) << log();
  EXPECT_NE(log().find("STATUS: Pages found:\t\t 4\n"), std::string::npos) << log();
  for (uint32_t a : {0x200064u, 0x2FFFFFu})
    EXPECT_NE(log().find("ERROR: Page 0x" + std::string(a == 0x200064u ? "00200064" : "002FFFFF") +
                         " lies outside chunk 2 of 100 pages; it is not restored\n"),
              std::string::npos)
        << log();
  EXPECT_NE(log().find("ERROR: Not allowed to retore to chunk 3\n"), std::string::npos) << log();
  std::string expect(200 * 4096, '\0');
  expect.replace((5 + 99) * 4096, 4096, page(0x200063));
  std::string dev = arc_test_read(dir_ + "/dev2");
  EXPECT_EQ(dev.size(), expect.size());
  EXPECT_TRUE(dev == expect) << "chunk 2's last page alone, at (offset + 99) x 4096";
}

TEST_F(FindPages, ARefusedFindFileReadsNothing) {
  for (const char *text : {"0x00200010 1 0x00200011\n", "0x00200010 123456789012345678901234567890123\n",
                           "0x00200010 0x1FFFFFFFF\n"}) {
    SCOPED_TRACE(text);
    arc_test_write(dir_ + "/find_file", text);
    arc_run_result r = find("");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(log().find("ERROR: Configuration file format error\nERROR: Unable to read extents\n"), std::string::npos)
        << log();
    EXPECT_EQ(r.out.find("Please put in tape"), std::string::npos) << "nothing is read from the tape";
  }
  // A find file that opens but cannot be read is not an empty list.
  unlink((dir_ + "/find_file").c_str());
  ASSERT_EQ(mkdir((dir_ + "/find_file").c_str(), 0700), 0);
  arc_run_result r = find("");
  EXPECT_NE(log().find("ERROR: Unable to open configuration file\nERROR: Unable to read extents\n"), std::string::npos)
      << log();
  EXPECT_EQ(r.out.find("Please put in tape"), std::string::npos) << "nothing is read from the tape";
}

}  // namespace
