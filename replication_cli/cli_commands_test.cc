// The replicate, server and group commands of vrx run as the program against
// the SQLI test server: each case gives the command line, the exit code, the
// lines on the standard error stream (message numbers and arguments, read
// through a numbered catalogue) and the replication messages the server
// received, decoded.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <regex>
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
    ASSERT_EQ(clitest::numbered_runs(root_, src, TAVL_TEST_DATA_ROOT, HIVEMAKE, &data_), "");
  }

  // Starts the test server with the script and names it in sqlhosts.
  void serve(const std::string &script) {
    server_.reset(new vrxtest::test_server(root_ + "/sqli", script));
    ASSERT_GT(server_->port, 0);
    for (const char *name : {"srv", "s1", "s2", "srv2"}) ASSERT_EQ(server_->register_as(name), 0);
  }

  std::vector<std::string> expand(const cmd_case &c) const {
    // The object word, or none when the command word is followed by an
    // option or nothing.
    const int32_t object =
        c.args.size() >= 2 && c.args[1][0] != '-' ? cli_find_object(c.args[1].c_str()) : 0;
    const cli_combo *combo =
        c.args.empty() ? nullptr : cli_find_combo(cli_find_command(c.args[0].c_str()), object);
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
  // option parser's own diagnostics, "replicate: invalid option -- 'q'"
  // and the like, left out) and the replication messages it sent.
  void check(const std::vector<cmd_case> &cases) {
    for (const cmd_case &c : cases) {
      static const std::regex getopt_line("^[a-z_]+: (invalid|unrecognized|option|ambiguous)");
      const size_t before = server_->replication_log().size();
      const clitest::run_result r = clitest::run(VRX, root_, c.program, c.args);
      const std::string what = c.program + args_text(c.args);
      EXPECT_EQ(r.code, c.code) << what << "\n" << r.err;
      std::vector<std::string> got;
      std::istringstream in(r.err);
      for (std::string line; std::getline(in, line);)
        if (!std::regex_search(line, getopt_line)) got.push_back(line);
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

const char *const kSel = "select a from tab";

TEST_F(CommandsTest, Replicate) {
  // The server refuses the deletion of r2, and starting r3 on the second
  // listed server.
  serve(R"({"version": "7.30.UC1", "rules": [
      {"on": "replication", "when": {"command": 2, "name": "^r2$"}, "result": 31},
      {"on": "replication", "when": {"command": 3, "name": "^r3$"}, "result": 33, "index": 2}]})");
  const std::string define = "\"command\": 1", modify = "\"command\": 36",
                    modes = "\"command\": 37", change = "\"command\": 7";
  check({
      {{"define", "server", "srv"}, 0, {}, {{"\"command\": 8", "\"name\": \"srv\""}}},
      // define: no rule reaches the API, which refuses it unsent.
      {{"define", "replicate", "r0", "db@srv:tab", kSel}, 58, {failed(58)}, {}},
      {{"define", "replicate", "-C", "ignore", "-S", "t", "r1", "P db@srv:own.tab", "select * from tab"},
       0, {}, {{define, "\"name\": \"r1\"", "\"call_flags\": 2", "\"def_flags\": 65792",
                "\"primary\": {\"type\": 4}", "\"secondary\": {\"type\": 0}",
                "\"schedule\": {\"type\": 1, \"minute\": 0, \"hour\": 0, \"day\": 0",
                "\"mode\": 2, \"database\": \"db\", \"server\": \"srv\", \"owner\": \"own\", "
                "\"table\": \"tab\", \"select\": \"select * from tab\""}}},
      // The empty scope is a prefix of "transaction"; a time gives a daily schedule.
      {{"define", "replicate", "-S", "", "-C", "timestamp", "-a", "10:00", "r2", "db@srv:tab", kSel},
       0, {}, {{define, "\"def_flags\": 65792", "\"primary\": {\"type\": 1}",
                "\"schedule\": {\"type\": 3, \"minute\": 0, \"hour\": 10,"}}},
      // Every definition option at once; -c may be repeated.
      {{"define", "replicate", "-C", "timestamp,db@srv:o.proc", "-E", "-A", "-R", "-T", "-F", "-N",
        "--scope=row", "-e", "1:30", "-c", "srv", "-c", "srv", "r3", "db@srv:tab", kSel},
       0, {}, {{define, "\"name\": \"r3\"", "\"def_flags\": 16850498",
                "\"primary\": {\"type\": 1}",
                "\"secondary\": {\"type\": 2, \"procedure\": \"proc\", \"mode\": 2}",
                "\"schedule\": {\"type\": 2, \"minute\": 30, \"hour\": 1,"}}},
      {{"define", "replicate", "-S", "x", "-C", "ignore", "r9"}, 99, {"#79015 x"}, {}},
      {{"define", "replicate", "-a", "10:00", "-e", "5", "-C", "ignore", "r9"}, 99, {"#79072"}, {}},
      {{"define", "replicate", "-C", "a", "-C", "b", "r9"}, 99, {"#79091 C", "FULL"}, {}},
      {{"define", "replicate", "-e", "5", "--every=6", "r9"}, 99, {"#79091 e", "FULL"}, {}},
      {{"define", "replicate", "-E", "-O", "-C", "ignore", "r9"}, 99, {"#79071 E O", "FULL"}, {}},
      {{"define", "replicate", "-r", "r9"}, 99, {"FULL"}, {}},
      {{"define", "replicate", "-t", "r9"}, 99, {"FULL"}, {}},
      {{"define", "replicate", "-q", "r9"}, 99, {"FULL"}, {}},
      {{"define", "replicate", "-x"}, 0, {"FULL"}, {}},
      {{"define", "replicate", "--help"}, 98, {"FULL"}, {}, "q_vrx"},
      {{"define", "replicate", "-C", "ignore"}, 99, {"#79065", "FULL"}, {}},
      {{"define", "replicate", "-C", "ignore", "r9", "db@srv:tab"}, 39, {"#79067 db@srv:tab"}, {}},
      {{"define", "replicate", "-e", "99x", "r9"}, 8, {"#79073 99x"}, {}},
      {{"define", "replicate", "-a", "25:00", "r9"}, 8, {"#79074 25:00"}, {}},
      // The server's refusals: an existing name, a participant it lacks
      // (named by its index).
      {{"define", "replicate", "-C", "ignore", "r1", "db@srv:tab", kSel}, 17, {failed(17)}, {{define}}},
      {{"define", "replicate", "-C", "ignore", "r5", "db@srv:tab", kSel, "db@nosrv:tab", "select b"},
       37, {failed(37), "#79063 db nosrv   tab select b"}, {{define}}},

      {{"modify", "replicate", "-A", "maybe", "r1"}, 99, {"#79167", "SUMMARY"}, {}},
      {{"modify", "replicate", "-R", "x", "r1"}, 99, {"#79168", "SUMMARY"}, {}},
      {{"modify", "replicate", "-T", "", "r1"}, 99, {"#79169", "SUMMARY"}, {}},
      // No frequency option: a schedule of type 0.
      {{"modify", "replicate", "-A", "no", "r1"}, 0, {},
       {{modify, "\"name\": \"r1\"", "\"schedule\": {\"type\": 0, \"minute\": 0, \"hour\": 0",
         "\"def_flags\": 16384", "\"primary\": {\"type\": 0}"}}},
      {{"modify", "replicate", "--ris=yes", "-T", "n", "r1"}, 0, {}, {{modify, "\"def_flags\": 33792"}}},
      {{"modify", "replicate", "-e", "2:15", "-S", "row", "-C", "timestamp", "r1"}, 0, {},
       {{modify, "\"def_flags\": 66048", "\"primary\": {\"type\": 1}",
         "\"schedule\": {\"type\": 2, \"minute\": 15, \"hour\": 2,"}}},
      {{"modify", "replicate", "-a", "10:00", "-i", "r1"}, 99, {"#79072", "FULL"}, {}},
      {{"modify", "replicate", "-C", "ignore", "-C", "ignore", "r1"}, 99, {"#79091 C", "FULL"}, {}},
      {{"modify", "replicate", "-c", "srv", "-c", "srv", "r1"}, 99, {"#79091 c", "FULL"}, {}},
      {{"modify", "replicate", "-E", "-O", "r1"}, 99, {"#79071 E O", "SUMMARY"}, {}},
      {{"modify", "replicate", "-S", "x", "r1"}, 99, {"#79015 x"}, {}},
      {{"modify", "replicate", "-e", "1:60", "r1"}, 8, {"#79073 1:60"}, {}},
      {{"modify", "replicate", "-F", "r1"}, 99, {"FULL"}, {}},
      {{"modify", "replicate", "-i"}, 99, {"#79065", "FULL"}, {}},
      // Participant texts: only their modes change, the other options unused.
      {{"modify", "replicate", "-S", "row", "-i", "-A", "y", "-C", "ignore", "r1", "R db@srv:own.tab"},
       0, {}, {{modes, "\"name\": \"r1\"", "\"mode\": 1, \"database\": \"db\"", "\"owner\": \"own\""}}},

      {{"start", "replicate", "r1"}, 0, {}, {{"\"command\": 3", "\"name\": \"r1\", \"names\": []"}}},
      {{"stop", "replicate", "r1", "srv"}, 0, {}, {{"\"command\": 4", "\"names\": [\"srv\"]"}}},
      {{"start", "replicate"}, 99, {"#79076 replicate", "FULL"}, {}},
      // A listed server that is not a participant (not named back), and
      // one the server names by its index.
      {{"start", "replicate", "r1", "srv2"}, 37, {failed(37)}, {{"\"command\": 3"}}},
      {{"start", "replicate", "r3", "srv", "s1"}, 33, {failed(33), "#79062 s1"}, {{"\"command\": 3"}}},


      {{"change", "replicate", "-a", "r1"}, 0, {"#79162"}, {}},
      {{"change", "replicate", "-a", "r1", "db@srv:tab"}, 39, {"#79067 db@srv:tab"}, {}},
      {{"change", "replicate", "r1", "db@srv:tab"}, 99, {"#79025", "FULL"}, {}},
      {{"change", "replicate", "-a"}, 99, {"#79065", "FULL"}, {}},
      {{"change", "replicate", "-a", "-d", "r1"}, 99, {"#79071 a d", "FULL"}, {}},
      // The failing participant comes before the failure.
      {{"change", "replicate", "--add", "r1", "db@nosrv:tab", "select 1"}, 37,
       {"#79063 db nosrv   tab select 1", failed(37)}, {{change, "\"action\": 1"}}},
      {{"change", "replicate", "-d", "r1", "db@srv:tab"}, 0, {},
       {{change, "\"action\": 2", "\"table\": \"tab\", \"select\": \"\""}}},

      // One by one: r1 goes, r2 fails, r3 is never tried.
      {{"delete", "replicate", "r1", "r2", "r3"}, 31, {failed(31)},
       {{"\"command\": 2", "\"name\": \"r1\""}, {"\"command\": 2", "\"name\": \"r2\""}}},
      {{"suspend", "replicate", "r3", "r2"}, 0, {}, {{"\"command\": 5", "r3"}, {"\"command\": 5", "r2"}}},
      {{"resume", "replicate", "r3"}, 0, {}, {{"\"command\": 6", "r3"}}},
      {{"delete", "replicate"}, 99, {"#79076 replicate", "FULL"}, {}},
      {{"resume", "replicate", "-c", "nosuch", "r3"}, -25555 & 0xFF, {"#79088 nosuch #79160 -25555"}, {}},
  });
}

}  // namespace

namespace {

TEST_F(CommandsTest, Server) {
  // The server refuses the mode of s2.
  serve(R"({"version": "7.30.UC1", "rules": [
      {"on": "replication", "when": {"command": 38, "name": "^s2$"}, "result": 37}]})");
  const std::string define = "\"command\": 8", modify = "\"command\": 32", mode = "\"command\": 38";
  const std::string dir128(128, 'd'), dir129(129, 'd'), queue73(73, 'q');
  std::vector<cmd_case> cases = {
      {{"define", "server", "-S", "s1", "srv"}, 99, {"#79077 I S", "FULL"}, {}},
      {{"define", "server", "-I", "-n", "-S", "s1", "srv"}, 99, {"#79077 I S", "FULL"}, {}},
      {{"define", "server", "-L", "-M", "srv"}, 99, {"#79071 L M", "FULL"}, {}},
      {{"define", "server", "--leaf", "--sporadic", "-x"}, 0, {"FULL"}, {}},
      {{"define", "server", "-z", "srv"}, 99, {"FULL"}, {}},
      {{"define", "server"}, 99, {"#79076 server", "FULL"}, {}},
      {{"define", "server", "srv", "s1"}, 99, {"#79165 server", "FULL"}, {}},
      {{"define", "server", "-i", "2000:00", "srv"}, 13, {"#79073 2000:00", "FULL"}, {}},
      {{"define", "server", "-i", "1092:16", "srv"}, 13, {"#79073 1092:16", "FULL"}, {}},
      {{"define", "server", "-i", "x", "srv"}, 13, {"#79073 x", "FULL"}, {}},
      // Texts that do not fit are refused, never cut.
      {{"define", "server", "-A", dir129, "srv"}, 99, {"#79178 " + dir129 + " 128", "FULL"}, {}},
      {{"define", "server", "--rts=" + dir129, "srv"}, 99, {"#79178 " + dir129 + " 128", "FULL"}, {}},
      {{"define", "server", "-s", queue73, "srv"}, 99, {"#79177 " + queue73 + " 72", "FULL"}, {}},
      {{"define", "server", "-r", queue73, "srv"}, 99, {"#79177 " + queue73 + " 72", "FULL"}, {}},
      // Other -T numbers are reported and left out.
      {{"define", "server", "-T", "70", "-T", "71x", "s1"}, 0, {"Invalid option for -T", "Invalid option for -T"},
       {{define, "\"name\": \"s1\", \"flags\": 0, \"high_flags\": 0,"}}},
      {{"define", "server", "-i", "1:30", "-I", "-S", "s1", "-s", "sq", "-r", "rq", "-A", dir128,
        "-R", "/ris", "srv"},
       0, {}, {{define, "\"name\": \"srv\", \"flags\": 127, \"high_flags\": 0, \"idle\": 90, "
                "\"sendq\": \"sq\", \"recvq\": \"rq\", \"atsdir\": \"" + dir128 + "\", "
                "\"risdir\": \"/ris\", \"sync\": \"s1\""}}},
      {{"define", "server", "-i", "1092:15", "s2"}, 0, {}, {{define, "\"flags\": 1, \"high_flags\": 0, \"idle\": 65535,"}}},
      {{"define", "server", "s1"}, 28, {failed(28)}, {{define}}},

      {{"modify", "server", "-m", "p", "srv"}, 0, {}, {{mode, "\"name\": \"srv\", \"mode\": 2"}}},
      {{"modify", "server", "--mode=read", "srv"}, 0, {}, {{mode, "\"mode\": 1"}}},
      {{"modify", "server", "-m", "x", "srv"}, 99, {"#79043 x", "FULL"}, {}},
      {{"modify", "server", "-m", "", "srv"}, 99, {"#79043 ", "FULL"}, {}},
      {{"modify", "server", "-m", "primaryx", "srv"}, 99, {"#79043 primaryx", "FULL"}, {}},
      {{"modify", "server", "-c", "srv", "srv"}, 0, {"#79162"}, {}},
      {{"modify", "server", "-m", "p"}, 99, {"#79076 server", "FULL"}, {}},
      {{"modify", "server", "-m", "p", "srv", "s1"}, 99, {"#79165 server", "FULL"}, {}},
      // The mode first, then the attributes; a failing mode stops there.
      {{"modify", "server", "-i", "10", "-m", "r", "srv"}, 0, {},
       {{mode, "\"mode\": 1"}, {modify, "\"flags\": 1, \"high_flags\": 0, \"idle\": 10,"}}},
      {{"modify", "server", "-i", "10", "-m", "r", "s2"}, 37, {failed(37)}, {{mode, "\"name\": \"s2\""}}},
      {{"modify", "server", "-r", "rq", "-A", "/a", "--ris=/r", "srv"}, 0, {},
       {{modify, "\"flags\": 28, \"high_flags\": 0, \"recvq\": \"rq\", \"atsdir\": \"/a\", \"risdir\": \"/r\""}}},
      {{"modify", "server", "-i", "70000", "srv"}, 99, {"#79073 70000", "FULL"}, {}},
      {{"modify", "server", "-i", "1", "-i", "2", "srv"}, 99, {"#79091 i", "FULL"}, {}},
      {{"modify", "server", "-m", "p", "-m", "p", "srv"}, 99, {"#79091 m", "FULL"}, {}},
      {{"modify", "server", "-r", "a", "-R", "b", "-A", "c", "srv"}, 0, {}, {{modify, "\"flags\": 28"}}},
      {{"modify", "server", "-R", "a", "-R", "b", "srv"}, 99, {"#79091 R", "FULL"}, {}},
      {{"modify", "server", "-A", dir129, "srv"}, 99, {"#79178 " + dir129 + " 128", "FULL"}, {}},
      {{"modify", "server", "-x"}, 0, {"FULL"}, {}},
      {{"modify", "server", "-x"}, 98, {"FULL"}, {}, "q_vrx"},

      {{"delete", "server", "srv", "s1"}, 99, {"#79165 server", "FULL"}, {}},
      {{"connect", "server"}, 99, {"#79076 server", "FULL"}, {}},
      {{"connect", "server", "s1"}, 0, {}, {{"\"command\": 39", "\"name\": \"s1\""}}},
      {{"disconnect", "server", "s1"}, 0, {}, {{"\"command\": 40", "\"name\": \"s1\""}}},
      {{"suspend", "server", "srv", "s1"}, 0, {}, {{"\"command\": 10", "\"name\": \"srv\", \"names\": [\"s1\"]"}}},
      {{"suspend", "server", "srv", "s1", "nosuch"}, 37, {failed(37), "#79062 nosuch"}, {{"\"command\": 10"}}},
      {{"resume", "server", "srv"}, 0, {}, {{"\"command\": 11", "\"names\": []"}}},
      {{"resume", "server"}, 99, {"#79076 server", "FULL"}, {}},
      {{"delete", "server", "s2"}, 0, {}, {{"\"command\": 9", "\"name\": \"s2\""}}},
      {{"delete", "server", "s2"}, 37, {failed(37)}, {{"\"command\": 9"}}},
  };
  // Every role bit the command line sets is refused by the API, unsent.
  for (const std::vector<std::string> &role :
       {std::vector<std::string>{"-L"}, {"-M"}, {"-P"}, {"-p"}, {"-T", "71"}, {"-T", "72"}, {"-T", "73"}}) {
    cmd_case c{{"define", "server"}, 101, {failed(101)}, {}};
    c.args.insert(c.args.end(), role.begin(), role.end());
    c.args.push_back("srv2");
    cases.insert(cases.begin(), c);
  }
  check(cases);
}

}  // namespace

namespace {

TEST_F(CommandsTest, Group) {
  // The server refuses stopping g3 on the first listed server.
  serve(R"({"version": "7.30.UC1", "rules": [
      {"on": "replication", "when": {"command": 17, "name": "^g3$"}, "result": 33, "index": 1}]})");
  const std::string define = "\"command\": 13", modify = "\"command\": 20", change = "\"command\": 15";
  check({
      {{"define", "server", "srv"}, 0, {}, {{"\"command\": 8"}}},
      {{"define", "replicate", "-C", "ignore", "r1", "db@srv:tab", kSel}, 0, {}, {{"\"command\": 1"}}},
      {{"define", "replicate", "-C", "ignore", "r2", "db@srv:tab", kSel}, 0, {}, {{"\"command\": 1"}}},

      {{"define", "group", "-s", "-p", "g1"}, 99, {"#79071 n p", "FULL"}, {}},
      {{"define", "group", "--sequential", "--nonsequential", "g1"}, 99, {"#79071 n p", "FULL"}, {}},
      {{"define", "group", "-a", "10:00", "-e", "5", "g9"}, 99, {"#79072", "FULL"}, {}},
      {{"define", "group", "-i", "-i", "g9"}, 99, {"#79072", "FULL"}, {}},
      {{"define", "group", "-z", "g9"}, 99, {"FULL"}, {}},
      {{"define", "group", "-x"}, 0, {"FULL"}, {}},
      {{"define", "group", "-e", "61x", "g9"}, 8, {"#79073 61x"}, {}},
      {{"define", "group", "-a", "Xyz", "g9"}, 8, {"#79074 Xyz"}, {}},
      // No frequency: immediate; no sequencing flag: the API's default 0x20.
      {{"define", "group", "g1", "r1"}, 0, {},
       {{define, "\"name\": \"g1\", \"group_flags\": 32, \"names\": [\"r1\"], "
                 "\"schedule\": {\"type\": 1, \"minute\": 0, \"hour\": 0, \"day\": 0"}}},
      {{"define", "group", "-p", "-e", "1:05", "-e", "3", "g3"}, 0, {},
       {{define, "\"group_flags\": 64, \"names\": [], \"schedule\": {\"type\": 2, \"minute\": 3, \"hour\": 0,"}}},
      // In q_ mode several frequencies are taken: the time wins.
      {{"define", "group", "-e", "5", "-a", "10:00", "g2", "r2"}, 0, {},
       {{define, "\"name\": \"g2\"", "\"schedule\": {\"type\": 3, \"minute\": 0, \"hour\": 10,"}}, "q_vrx"},
      {{"define", "group", "g4", "r1", "nosuch"}, 31, {failed(31), "#79062 nosuch"}, {{define}}},
      // Without a name the operation refuses it, unsent.
      {{"define", "group", "-s"}, 44, {failed(44)}, {}},
      // A name list: a duplicate ends the run before anything is sent; a
      // name longer than 72 bytes is cut with a warning, and the API then
      // names the cut name as the replicate it refuses, unsent.
      {{"define", "group", "g5", "r1", "r1"}, 53, {"#79164 r1 r1"}, {}},
      {{"define", "group", "g6", "r1", std::string(73, 'n')}, 31,
       {"#79061 identifier " + std::string(73, 'n') + " 72", failed(31), "#79062 " + std::string(72, 'n')},
       {}},

      // Nothing to change is found before the missing name.
      {{"modify", "group", "g1"}, 0, {"#79162"}, {}},
      {{"modify", "group"}, 0, {"#79162"}, {}},
      {{"modify", "group", "-i"}, 99, {"#79065", "FULL"}, {}},
      {{"modify", "group", "-i", "-a", "10:00", "g1"}, 99, {"#79072", "FULL"}, {}},
      {{"modify", "group", "-e", "1", "-e", "2", "g1"}, 0, {}, {{modify, "\"minute\": 2"}}},
      // No frequency sends no schedule (the API refuses a schedule of type 0).
      {{"modify", "group", "-s", "-p", "g1"}, 0, {},
       {{modify, "\"name\": \"g1\", \"group_flags\": 96, \"schedule\": {\"type\": 0, \"minute\": 0, \"hour\": 0,"}}},
      {{"modify", "group", "-e", "2:00", "g1"}, 0, {},
       {{modify, "\"group_flags\": 0, \"schedule\": {\"type\": 2, \"minute\": 0, \"hour\": 2,"}}},
      {{"modify", "group", "--at=L.23:00", "g1", "ignored"}, 0, {},
       {{modify, "\"schedule\": {\"type\": 5, \"minute\": 0, \"hour\": 23, \"day\": 76"}}},
      {{"modify", "group", "--immed", "g1"}, 0, {}, {{modify, "\"schedule\": {\"type\": 1,"}}},
      {{"modify", "group", "-a", "25:00", "g1"}, 8, {"#79074 25:00"}, {}},
      {{"modify", "group", "-n", "gx"}, 11, {failed(11)}, {{modify}}},

      {{"change", "group", "-d", "g1"}, 99, {"#79066", "FULL"}, {}},
      {{"change", "group", "g1", "r1"}, 99, {"#79025", "FULL"}, {}},
      {{"change", "group", "-a"}, 99, {"#79076 group", "FULL"}, {}},
      {{"change", "group", "-a", "-d", "g1", "r1"}, 99, {"#79071 a d", "FULL"}, {}},
      // The failing name comes before the failure.
      {{"change", "group", "-a", "g1", "r2", "nosuch"}, 31, {"#79062 nosuch", failed(31)},
       {{change, "\"action\": 1, \"names\": [\"r2\", \"nosuch\"]"}}},
      {{"change", "group", "--delete", "g1", "r1"}, 0, {}, {{change, "\"action\": 2, \"names\": [\"r1\"]"}}},

      {{"stop", "group"}, 99, {"#79076 group", "FULL"}, {}},
      {{"start", "group", "g1"}, 0, {}, {{"\"command\": 16", "\"name\": \"g1\", \"names\": []"}}},
      {{"stop", "group", "g1", "srv"}, 0, {}, {{"\"command\": 17", "\"names\": [\"srv\"]"}}},
      {{"stop", "group", "g3", "srv"}, 33, {failed(33), "#79062 srv"}, {{"\"command\": 17"}}},
      // One by one: g1 goes, gx fails, g3 is never tried.
      {{"delete", "group", "g1", "gx", "g3"}, 11, {failed(11)},
       {{"\"command\": 14", "\"name\": \"g1\""}, {"\"command\": 14", "\"name\": \"gx\""}}},
      {{"suspend", "group", "g3"}, 0, {}, {{"\"command\": 18", "g3"}}},
      {{"resume", "group", "g3", "g2"}, 0, {}, {{"\"command\": 19", "g3"}, {"\"command\": 19", "g2"}}},
      {{"resume", "group", "--help"}, 98, {"FULL"}, {}, "q_vrx"},
  });
}

}  // namespace

namespace {

TEST_F(CommandsTest, ErrorTable) {
  serve(R"({"version": "7.30.UC1"})");
  const std::string prune = "\"command\": 23";
  check({
      {{"error", "-s", "srv"}, 99, {"#79087 srv"}, {}},
      {{"error", "-s", "srv:x"}, 99, {"#79087 srv:x"}, {}},
      {{"error", "-s", "srv:"}, 99, {"#79087 srv:"}, {}},
      {{"error", "-s", "srv:99999999999"}, 99, {"#79087 srv:99999999999"}, {}},
      {{"error", "-s", "s1:12"}, 0, {}, {{"\"command\": 35", "\"name\": \"s1\", \"seq\": 12"}}},
      {{"error", "--seq=a:1", "-s", "s2:-3"}, 0, {}, {{"\"command\": 35", "\"name\": \"s2\", \"seq\": -3"}}},
      {{"error", "-p", "1998-01-01 00:00:00"}, 0, {},
       {{prune, "\"from\": \"1998-01-01 00:00:00", "\"to\": null, \"flag\": 0"}}},
      {{"error", "--prune=1998-01-01 00:00:00,1999-12-31 23:59:59"}, 0, {},
       {{prune, "\"from\": \"1998-01-01 00:00:00", "\"to\": \"1999-12-31 23:59:59"}}},
      {{"error", "-p", "1998-13-01 00:00:00"}, -1263 & 0xFF, {"#79086 -1263 1998-13-01 00:00:00"}, {}},
      {{"error", "-p", "1998-01-01 00:00:00,soon"}, -1262 & 0xFF, {"#79086 -1262 soon"}, {}},
      // Up to now: the current time, no upper bound.
      {{"error", "-z"}, 0, {}, {{prune, "\"from\": \"20", "\"to\": null"}}},
      {{"error", "-m", "t"}, 0, {}, {{"\"command\": 25", "\"name\": \"t\", \"flag\": 0"}}},
      {{"error", "-m", "t", "-a"}, 0, {}, {{"\"command\": 25", "\"flag\": 1"}}},
      {{"error", "-a", "--move=t", "-a"}, 0, {}, {{"\"command\": 25", "\"flag\": 2"}}},
      {{"error", "-c", "nosuch", "-m", "t"}, -25555 & 0xFF, {"#79088 nosuch #79160 -25555"}, {}},
      // The first action decides; the options it excludes, in order.
      {{"error", "-z", "-a"}, 99, {"#79071 a z", "FULL"}, {}},
      {{"error", "-s", "a:1", "-p", "x", "-m", "t", "-z"}, 99, {"#79071 s p", "FULL"}, {}},
      {{"error", "-s", "a:1", "-m", "t", "-z"}, 99, {"#79071 s m", "FULL"}, {}},
      {{"error", "-s", "a:1", "-z"}, 99, {"#79071 s z", "FULL"}, {}},
      {{"error", "-p", "x", "-m", "t", "-z"}, 99, {"#79071 p m", "FULL"}, {}},
      {{"error", "-p", "x", "-z"}, 99, {"#79071 p z", "FULL"}, {}},
      {{"error", "-m", "t", "-z", "-a"}, 99, {"#79071 m z", "FULL"}, {}},
      {{"error", "--review"}, 99, {"FULL"}, {}},
      {{"error", "-z", "extra"}, 99, {"FULL"}, {}},
      {{"error", "-x"}, 0, {"FULL"}, {}},
      {{"error", "--help"}, 98, {"FULL"}, {}, "q_vrx"},
  });
}

}  // namespace
