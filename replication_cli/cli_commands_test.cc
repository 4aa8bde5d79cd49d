// The replicate, server and group commands of vrx run as the program against
// the SQLI test server: each case gives the command line, the exit code, the
// lines on the standard error stream (message numbers and arguments, read
// through a numbered catalogue) and the replication messages the server
// received, decoded.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "replication_api/vrx_test_server.h"
#include "replication_cli/cli_dispatch.h"
#include "replication_cli/cli_msg.h"
#include "replication_cli/cli_test_env.h"
#include "win32/w32_test_env.h"

namespace {

// One command line. In err, "FULL" stands for the command's full usage
// (the "usage:" line and the option lines) and "SUMMARY" for its summary
// line alone. sent holds, for each replication message the run sends, texts
// its decoded log line must contain.
struct cmd_case {
  std::vector<std::string> args;
  int code;
  std::vector<std::string> err;
  std::vector<std::vector<std::string>> sent;
  const char *program = "vrx";
};

// The 79089 line of a failed operation with result r.
std::string failed(int r) {
  return "#79089 #" + std::to_string(cli_result_msg(r)) + " " + std::to_string(r);
}

std::string args_text(const std::vector<std::string> &args) {
  std::string s;
  for (const std::string &a : args) s += " '" + a + "'";
  return s;
}

class CommandsTest : public w32_root_test {
 protected:
  void SetUp() override {
    w32_root_test::SetUp();
    const char *src = getenv("TAVL_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    data_ = root_ + "/data";
    ASSERT_EQ(clitest::make_numbered_data(data_, TAVL_TEST_DATA_ROOT,
                                          std::string(src) + "/data/msg/vrxcli.msg"),
              "");
    setenv("TAVERLINSERVER", "srv", 1);
    setenv("TAVERLINDIR", data_.c_str(), 1);
    setenv("CLIENT_LOCALE", "en_US.8859-1", 1);
    ASSERT_EQ(clitest::run(HIVEMAKE, root_, "hivemake", {}).code, 0);
  }

  // Starts the test server with the script and names it in sqlhosts.
  void serve(const std::string &script) {
    server_.reset(new vrxtest::test_server(root_ + "/sqli", script));
    ASSERT_GT(server_->port, 0);
    for (const char *name : {"srv", "s1", "s2", "srv2"}) ASSERT_EQ(server_->register_as(name), 0);
  }

  std::vector<std::string> expand(const cmd_case &c) const {
    const cli_combo *combo = nullptr;
    if (c.args.size() >= 2)
      combo = cli_find_combo(cli_find_command(c.args[0].c_str()), cli_find_object(c.args[1].c_str()));
    std::vector<std::string> lines;
    for (const std::string &e : c.err) {
      if ((e == "FULL" || e == "SUMMARY") && combo == nullptr) {
        ADD_FAILURE() << "no usage for" << args_text(c.args);
      } else if (e == "FULL") {
        lines.push_back("usage: " + std::string(c.program) + " #" + std::to_string(combo->summary));
        for (const int32_t *l = combo->options; *l != 0; ++l) lines.push_back("#" + std::to_string(*l));
      } else if (e == "SUMMARY") {
        lines.push_back("#" + std::to_string(combo->summary));
      } else {
        lines.push_back(e);
      }
    }
    return lines;
  }

  // Runs each case and compares its exit code, its message lines (the
  // option parser's own diagnostics, "program: ...", left out) and the
  // replication messages it sent.
  void check(const std::vector<cmd_case> &cases) {
    for (const cmd_case &c : cases) {
      const size_t before = server_->replication_log().size();
      const clitest::run_result r = clitest::run(VRX, root_, c.program, c.args);
      const std::string what = c.program + args_text(c.args);
      EXPECT_EQ(r.code, c.code) << what << "\n" << r.err;
      std::vector<std::string> got;
      std::istringstream in(r.err);
      for (std::string line; std::getline(in, line);)
        if (line.rfind(std::string(c.program) + ": ", 0) != 0) got.push_back(line);
      EXPECT_EQ(got, expand(c)) << what;
      EXPECT_EQ(r.out, "") << what;
      const std::vector<std::string> log = server_->replication_log();
      ASSERT_EQ(log.size() - before, c.sent.size()) << what << "\n" << r.err;
      for (size_t i = 0; i < c.sent.size(); ++i)
        for (const std::string &text : c.sent[i])
          EXPECT_NE(log[before + i].find(text), std::string::npos)
              << what << ": message " << i << " lacks " << text << "\n" << log[before + i];
    }
  }

  std::string data_;
  std::unique_ptr<vrxtest::test_server> server_;
};

}  // namespace

namespace {

TEST_F(CommandsTest, Explore) {
  serve(R"({"version": "7.30.UC1"})");
  check({{{"define", "server", "srv"}, 0, {}, {{}}},
         {{"define", "replicate", "-C", "ignore", "-S", "t", "r1", "P db@srv:own.tab", "select * from tab"}, 0, {}, {{}}},
         {{"define", "replicate", "r0", "db@srv:tab", "select a from tab"}, 58, {failed(58)}, {}},
         });
  for (const std::string &l : server_->replication_log()) printf("%s\n", l.c_str());
}

}  // namespace
