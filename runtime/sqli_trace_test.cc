#include "runtime/sqli_trace.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/rt_testing.h"
#include "win32/w32_core.h"
#include "win32/w32_process.h"

namespace {

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string tid_text() { return std::to_string((int32_t)GetCurrentThreadId()); }

std::string be32(uint32_t v) {
  return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}

unsigned long fake_assoc(const msgbuf *) { return 0x2a; }

class SqliTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    sqli_trace_reset_for_tests();
    sqli_trace_set_assoc_reader(nullptr);
    client_ = rt_client_get();
    ASSERT_NE(client_, nullptr);
    rt_set_client_side(0);
  }
  void TearDown() override {
    sqli_trace_reset_for_tests();
    unsetenv("SQLIDEBUG");
    rt_set_client_side(0);
    w32_set_clock(nullptr);
  }
  void start(const std::string &value) {
    setenv("SQLIDEBUG", value.c_str(), 1);
    sqli_trace_init();
  }
  rt_temp_dir dir_;
  rt_client_rec *client_ = nullptr;
};

std::vector<unsigned char> bytes_0_to(int n) {
  std::vector<unsigned char> v;
  for (int i = 0; i < n; i++) v.push_back((unsigned char)(i * 15 + 1));
  return v;
}

TEST_F(SqliTrace, TextTraceRowsHeadersAndLabels) {
  start("1:" + dir_.file("tr"));
  ASSERT_EQ(sqli_trace_mode, SQLI_TRACE_TEXT);
  sqli_trace_set_assoc_reader(fake_assoc);
  const auto in = bytes_0_to(17);
  const unsigned char out[3] = {0x00, 0x0a, 0xff};
  const msgbuf *buf = reinterpret_cast<const msgbuf *>(out);  // only handed to the reader
  sqli_trace_packet_in(17, in.data(), client_, buf);  // flag clear: "C->S"
  sqli_trace_packet_out(out, 3, client_, buf);
  sqli_trace_packet_out(out, 0, client_, buf);  // nothing
  rt_set_client_side(1);
  sqli_trace_packet_in(1, out + 2, client_, buf);
  sqli_trace_packet_out(out, 1, client_, nullptr);
  const std::string want =
      "\r\n C->S (0x2a)  17\r\n"
      "   1  10  1f  2e  3d  4c  5b  6a  79  88  97  a6  b5  c4  d3  e2\r\n"
      "  f1"
      "\r\n S->C (0x2a) 3\r\n"
      "   0   a  ff"
      "\r\n S->C (0x2a)  1\r\n"
      "  ff"
      "\r\n C->S (0) 1\r\n"
      "   0";
  EXPECT_EQ(slurp(dir_.file("tr_" + tid_text())), want);
  struct stat st;
  ASSERT_EQ(stat(dir_.file("tr_" + tid_text()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SqliTrace, SixteenBytesEndWithALineEnd) {
  start("1" + std::string(":") + dir_.file("t"));
  const auto in = bytes_0_to(16);
  sqli_trace_packet_in(16, in.data(), client_, nullptr);
  const std::string got = slurp(dir_.file("t_" + tid_text()));
  EXPECT_EQ(got.substr(got.size() - 6), "  e2\r\n");
}

TEST_F(SqliTrace, BareOneTracesIntoUnderscoreThreadId) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.path.c_str()), 0);
  start("1");
  const unsigned char b = 7;
  sqli_trace_packet_out(&b, 1, client_, nullptr);
  EXPECT_EQ(slurp(dir_.file("_" + tid_text())), "\r\n S->C (0) 1\r\n   7");
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(SqliTrace, BinaryTraceAndThreadSwitch) {
  w32_set_clock([]() -> int64_t { return 1700000000999; });
  start("2:" + dir_.file("bin"));
  ASSERT_EQ(sqli_trace_mode, SQLI_TRACE_BINARY);
  const unsigned char pkt[3] = {1, 2, 3};
  sqli_trace_packet_out(pkt, 3, client_, nullptr);
  int32_t other = 0;
  std::thread([&] {
    other = (int32_t)GetCurrentThreadId();
    sqli_trace_packet_in(2, pkt, client_, nullptr);
  }).join();
  rt_set_client_side(1);
  sqli_trace_packet_in(1, pkt, client_, nullptr);  // back in the first file, no new record

  unsigned char stamp[8];
  double t = 1700000000.0;
  memcpy(stamp, &t, 8);
  const std::string ts(reinterpret_cast<char *>(stamp), 8);
  const std::string head("SQLI\0\0\0\1", 8);
  const std::string first_name = dir_.file("bin_" + tid_text());
  EXPECT_EQ(slurp(first_name), head + "SC" + be32(3) + ts + "\1\2\3" + "CF" + be32(other) +
                                   "SC" + be32(1) + ts + "\1");
  EXPECT_EQ(slurp(first_name + "_" + std::to_string(other)),
            head + "CS" + be32(2) + ts + "\1\2");
}

TEST_F(SqliTrace, TextThreadSwitchRecordAndTableGrowth) {
  start("1:" + dir_.file("g"));
  const unsigned char b = 0x41;
  sqli_trace_packet_out(&b, 1, client_, nullptr);
  // Eleven more threads, all alive at once so that their ids differ; the
  // 11th of the table's entries is used by the 10th of them, the 11th needs
  // the grown table.
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  std::vector<std::thread> threads;
  std::vector<int32_t> ids;
  for (int i = 0; i < 11; i++) {
    std::promise<int32_t> done;
    auto id = done.get_future();
    threads.emplace_back([&b, go, &done, this] {
      sqli_trace_packet_out(&b, 1, client_, nullptr);
      done.set_value((int32_t)GetCurrentThreadId());
      go.wait();
    });
    ids.push_back(id.get());
  }
  release.set_value();
  for (auto &t : threads) t.join();
  const std::string base = dir_.file("g_" + tid_text());
  std::string want = "\r\n S->C (0) 1\r\n  41\r\n C->F FORKED PROCESS PID " +
                     std::to_string(ids[0]) + "\r\n";
  EXPECT_EQ(slurp(base), want);
  for (size_t i = 0; i < ids.size(); i++) {
    std::string body = "\r\n S->C (0) 1\r\n  41";
    if (i + 1 < ids.size())
      body += "\r\n C->F FORKED PROCESS PID " + std::to_string(ids[i + 1]) + "\r\n";
    EXPECT_EQ(slurp(base + "_" + std::to_string(ids[i])), body) << i;
  }
}

TEST_F(SqliTrace, BadSettingsTraceNothing) {
  struct {
    std::string value;
    const char *message;
  } cases[] = {
      {"2" + dir_.file("x"), "Invalid syntax for SQLIDEBUG environment variable.\n"},
      {"2:", "Invalid syntax for SQLIDEBUG environment variable.\n"},
      {"3:" + dir_.file("x"), ""},
      {"2:" + dir_.file(std::string(60, 'n')), "SQLIDEBUG: File name too long"},
      {"1:" + dir_.file(std::string(60, 'n')), "SQLIDEBUG: File name too long"},
      {"2:" + dir_.file("nodir/x"), "SQLIDEBUG: Can't open file "},
  };
  for (const auto &c : cases) {
    sqli_trace_reset_for_tests();
    testing::internal::CaptureStderr();
    start(c.value);
    const unsigned char b = 1;
    sqli_trace_packet_out(&b, 1, client_, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sqli_trace_mode, SQLI_TRACE_OFF) << c.value;
    if (*c.message == 0)
      EXPECT_EQ(err, "") << c.value;
    else
      EXPECT_EQ(err.rfind(c.message, 0), 0u) << c.value << ": " << err;
  }
  EXPECT_FALSE(exists(dir_.file("x_" + tid_text())));
}

TEST_F(SqliTrace, PlantedLinkIsNotFollowed) {
  const std::string victim = dir_.file("victim");
  dir_.write("victim", "keep");
  ASSERT_EQ(symlink(victim.c_str(), dir_.file("l_" + tid_text()).c_str()), 0);
  // Text mode falls back to standard error.
  testing::internal::CaptureStderr();
  start("1:" + dir_.file("l"));
  const unsigned char b = 0x5a;
  sqli_trace_packet_out(&b, 1, client_, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\r\n S->C (0) 1\r\n  5a");
  EXPECT_EQ(slurp(victim), "keep");
  // Binary mode turns the trace off.
  sqli_trace_reset_for_tests();
  testing::internal::CaptureStderr();
  start("2:" + dir_.file("l"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "SQLIDEBUG: Can't open file " + dir_.file("l_" + tid_text()) + ".\n");
  EXPECT_EQ(sqli_trace_mode, SQLI_TRACE_OFF);
  EXPECT_EQ(slurp(victim), "keep");
}

TEST_F(SqliTrace, SecondStartTruncatesTheFile) {
  start("1:" + dir_.file("s"));
  const unsigned char b = 1;
  sqli_trace_packet_out(&b, 1, client_, nullptr);
  start("1:" + dir_.file("s"));
  sqli_trace_packet_out(&b, 1, client_, nullptr);
  EXPECT_EQ(slurp(dir_.file("s_" + tid_text())), "\r\n S->C (0) 1\r\n   1");
}

}  // namespace
