// The store's save-set ids: unique across the agents of concurrent sessions
// and never one that a save set on file already has.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/rt_testing.h"
#include "storage_manager/psv_store.h"

namespace {

class PsvStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    setenv("TAVL_SM_ROOT", root_.c_str(), 1);
  }
  void put(const std::string &rel, const std::string &text) const { dir_.write(rel, text); }
  rt_temp_dir dir_;
  const std::string root_ = dir_.path;
};

TEST_F(PsvStore, ConcurrentAgentsNeverShareASaveSetId) {
  constexpr int kProcs = 6, kEach = 150;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      for (int i = 0; i < kEach; ++i) {
        uint32_t id = psvstore::next_ssid();
        if (write(fds[1], &id, sizeof id) != static_cast<ssize_t>(sizeof id)) _exit(2);
      }
      _exit(0);
    }
    kids.push_back(pid);
  }
  close(fds[1]);
  std::vector<uint32_t> ids;
  uint32_t id;
  while (read(fds[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id)) ids.push_back(id);
  close(fds[0]);
  for (pid_t k : kids) {
    int status = 0;
    waitpid(k, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_EQ(ids.size(), static_cast<size_t>(kProcs * kEach));
  std::set<uint32_t> unique(ids.begin(), ids.end());
  EXPECT_EQ(unique.count(0), 0u) << "an id was refused";
  EXPECT_EQ(unique.size(), ids.size()) << "two agents were given the same save-set id";
}

// A counter file that is missing, empty, cut short or not a number must not
// hand out an id whose record or data is on file: that save set would be
// overwritten by the next save.
TEST_F(PsvStore, ALostOrDamagedCounterSkipsIdsOnFile) {
  struct Case {
    const char *name;
    const char *counter;  // null: no counter file
  };
  const Case cases[] = {{"missing", nullptr}, {"empty", ""}, {"not a number", "x7\n"}, {"behind", "1\n"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    put("ss/1", "index=demo\nstate=sent\n");
    put("ss/1.data", "first");
    put("ss/2.data", "second");
    put("ss/3", "index=demo\nstate=sent\n");
    if (c.counter != nullptr) put("next_ssid", c.counter);
    uint32_t id = psvstore::next_ssid();
    EXPECT_EQ(id, 4u);
    EXPECT_EQ(psvstore::next_ssid(), 5u);
  }
}

TEST_F(PsvStore, RecordValuesComeBackAsWritten) {
  const std::map<std::string, std::string> rec = {
      {"name", "a\nstate=sent"}, {"index", "100%25 sure\r\n"}, {"client", "%"}, {"level", "11"}};
  ASSERT_TRUE(psvstore::write_ss(9, rec));
  std::map<std::string, std::string> back;
  ASSERT_TRUE(psvstore::read_ss(9, back));
  EXPECT_EQ(back, rec);
}

// A record whose new text cannot be written whole (the disk is full: the
// temporary file is /dev/full) is refused and the old one stays.
TEST_F(PsvStore, ARecordThatCannotBeWrittenWholeLeavesTheOldOne) {
  const std::map<std::string, std::string> old_rec = {{"index", "demo"}, {"state", "open"}};
  ASSERT_TRUE(psvstore::write_ss(7, old_rec));
  ASSERT_EQ(symlink("/dev/full", (root_ + "/ss/7.tmp").c_str()), 0);
  EXPECT_FALSE(psvstore::write_ss(7, {{"index", "demo"}, {"state", "sent"}}));
  ASSERT_FALSE(std::filesystem::is_symlink(root_ + "/ss/7"));
  std::map<std::string, std::string> back;
  ASSERT_TRUE(psvstore::read_ss(7, back));
  EXPECT_EQ(back, old_rec);

  // The id counter likewise: no id is given out, the counter stays.
  ASSERT_EQ(psvstore::next_ssid(), 1u);
  ASSERT_EQ(symlink("/dev/full", (root_ + "/next_ssid.tmp").c_str()), 0);
  EXPECT_EQ(psvstore::next_ssid(), 0u);
  ASSERT_FALSE(std::filesystem::is_symlink(root_ + "/next_ssid"));
  std::filesystem::remove(root_ + "/next_ssid.tmp");
  EXPECT_EQ(psvstore::next_ssid(), 2u);
}

}  // namespace
