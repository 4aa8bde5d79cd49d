// The catalogue listings of vrx run as the program against the SQLI test
// server with a seeded catalog: the exact reports on the standard output,
// the messages (through a numbered catalogue) and exit codes; the row
// formatters over hand-made rows; the error listing's marking and its
// follow loop over the replaceable sleep.
#include "replication_cli/cli_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "oslib/file_io.h"
#include "oslib/nt_user.h"
#include "replication_api/vrx_test_server.h"
#include "replication_cli/cli_msg.h"
#include "replication_cli/cli_test_env.h"
#include "runtime/loc_init.h"
#include "win32/w32_core.h"
#include "win32/w32_test_env.h"

namespace {

// s1 forwards to itself and has queues; s2's root id names no server and
// its forward node is s1; s3 has states the texts do not know.
const char kCatalog[] = R"js({"version": "7.30.UC1", "catalog": {
  "sysvrxrepl": [
    {"replname": "r1", "replstate": "Active", "freqtype": "C", "freqmin": 0, "freqhour": 0,
     "freqday": 0, "scope": "T", "primresolution": "T", "secresolution": "I",
     "storedprocname": "", "invokerowspool": "Y", "invoketranspool": "N",
     "istriggerfire": "Y", "iscanonical": "N", "grpname": "g1"},
    {"replname": "replicate_long_nm", "replstate": "Inactive", "freqtype": "I", "freqmin": 30,
     "freqhour": 1, "freqday": 0, "scope": "R", "primresolution": "T", "secresolution": "S",
     "storedprocname": "", "invokerowspool": "N", "invoketranspool": "Y",
     "istriggerfire": "N", "iscanonical": "Y", "grpname": "g1"},
    {"replname": "r3", "replstate": "Suspended", "freqtype": "C", "freqmin": 0, "freqhour": 0,
     "freqday": 0, "scope": "R", "primresolution": "T", "secresolution": "S",
     "storedprocname": "myproc", "invokerowspool": "N", "invoketranspool": "N",
     "istriggerfire": "N", "iscanonical": "N", "grpname": ""},
    {"replname": "r4", "replstate": "Active", "freqtype": "C", "freqmin": 0, "freqhour": 0,
     "freqday": 0, "scope": "R", "primresolution": "S", "secresolution": "S",
     "storedprocname": "a_procedure_name_that_is_long", "invokerowspool": "N",
     "invoketranspool": "N", "istriggerfire": "N", "iscanonical": "N", "grpname": ""}],
  "sysvrxpart": [
    {"servername": "s1", "partstate": "Active", "tabname": "tab", "selectstmnt": "select * from tab",
     "replname": "r1"},
    {"servername": "s2", "partstate": "Inactive", "tabname": "orders_table",
     "selectstmnt": "select a from orders_table", "replname": "r1"}],
  "sysvrxs": [
    {"servid": 1, "servname": "s1", "cnnstate": "C", "cnnstatechg": 86400, "servstate": "A",
     "ishub": "Y", "issporadic": "N", "issparse": "N", "rootserverid": 0, "forwardnodeid": 1,
     "timeout": 5, "sendq": "sq", "recvq": "", "atsdir": "/ats", "risdir": ""},
    {"servid": 2, "servname": "s2", "cnnstate": "X", "cnnstatechg": 0, "servstate": "Q",
     "ishub": "N", "issporadic": "Y", "issparse": "Y", "rootserverid": 9, "forwardnodeid": 1,
     "timeout": 0, "sendq": "", "recvq": "rq", "atsdir": "", "risdir": "/ris"},
    {"servid": 12, "servname": "server_three", "cnnstate": "Z", "cnnstatechg": 0,
     "servstate": "W", "ishub": "N", "issporadic": "N", "issparse": "N", "rootserverid": 0,
     "forwardnodeid": 0, "timeout": 0, "sendq": "", "recvq": "", "atsdir": "", "risdir": ""}],
  "sysvrxgrp": [{"grpname": "g1", "isseq": "Y"}, {"grpname": "g2", "isseq": "N"}],
  "sysvrxerror": [
    {"errornum": -100, "errorserv": "s1", "errorseqnum": 1, "errorstmnt": "insert into t values (1)",
     "errortime": "1998-01-01 10:00:00", "reviewed": "N"},
    {"errornum": -239, "errorserv": "s2", "errorseqnum": 7, "errorstmnt": "update t set a = 2",
     "errortime": "1998-01-02 11:30:00", "reviewed": "Y"}]}})js";

// The 77-dash rule printed under the heading of the catalogue listings; the error listing's
// heading has none.
const std::string kDash(77, '-');

// The 79089 line of a failed listing with result r.
std::string failed(int r) {
  // The numbered catalogue shows a message as its number and arguments, so the line holds 79089,
  // the number of the result's text and the result itself. The text number comes from
  // cli_result_msg, so these expectations follow its mapping and do not check it.
  return "#79089 #" + std::to_string(cli_result_msg(r)) + " " + std::to_string(r) + "\n";
}

// Each test calls serve once with a JSON script and then runs the program as a child process, so
// what it checks is the child's output, its exit code and the logs the server keeps.
class ListTest : public w32_root_test {
 protected:
  // The base set-up comes first because numbered_runs and serve both work below root_.
  void SetUp() override {
    w32_root_test::SetUp();
    const char *src = getenv("TAVL_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    // Connection times print as local time. With UTC the seeded 86400 is Jan 2 00:00:00 1970 on
    // every machine.
    setenv("TZ", "UTC", 1);
    // An empty string means success; any other text is shown by the failed assertion.
    ASSERT_EQ(clitest::numbered_runs(root_, src, TAVL_TEST_DATA_ROOT, HIVEMAKE, &data_), "");
  }
  // The server stops before the state root, which holds its pid file, is
  // removed.
  void TearDown() override {
    server_.reset();
    w32_root_test::TearDown();
  }
  void serve(const std::string &script) {
    // The new server is constructed before reset destroys the old one, and both would use
    // root_/sqli, so call serve only once in a test.
    server_.reset(new vrxtest::test_server(root_ + "/sqli", script));
    ASSERT_GT(server_->port, 0);
    // Both names lead to this one server, which is why "-c s1" shows the same catalog. "nosuch"
    // stays unregistered, and connecting to it gives the tests their -25555.
    for (const char *name : {"srv", "s1"}) ASSERT_EQ(server_->register_as(name), 0);
  }
  clitest::run_result vrx(const std::vector<std::string> &args) {
    return clitest::run(VRX, root_, "vrx", args);
  }
  // The statement texts the server received.
  std::vector<std::string> statements() const {
    // Reads the log of the running server, so call it before server_ is reset. A log that cannot
    // be opened gives an empty list, and a loop over that list checks nothing; the bound count in
    // the named-objects test rules this out there.
    std::vector<std::string> out;
    std::ifstream in(server_->dir + "/log.jsonl");
    // The capture ends at the first double quote. Single quotes pass through, which matters for
    // the test that looks for a quoted name in the statements.
    static const std::regex text("\"text\": \"([^\"]*)\"");
    for (std::string line; std::getline(in, line);)
      for (std::sregex_iterator i(line.begin(), line.end(), text), end; i != end; ++i)
        out.push_back((*i)[1]);
    return out;
  }
  clitest::run_result vrx_run(const std::vector<std::string> &args) { return vrx(args); }
  // Each case: the command line, its exit code, its standard output and
  // its standard error stream, all exact.
  struct list_case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  // Runs the cases in the order given, and the order can matter: an error listing without -n marks
  // rows, which changes what the next case sees. The checks are EXPECTs, so one failing case does
  // not hide the later ones.
  void check(const std::vector<list_case> &cases) {
    for (const list_case &c : cases) {
      const clitest::run_result r = vrx(c.args);
      std::string what;
      for (const std::string &a : c.args) what += " " + a;
      // The error stream is added to the message because it usually explains a wrong exit code.
      EXPECT_EQ(r.code, c.code) << what << "\n" << r.err;
      EXPECT_EQ(r.out, c.out) << what;
      EXPECT_EQ(r.err, c.err) << what;
    }
  }
  std::string data_;
  // Null until serve is called; TearDown's reset accepts that.
  std::unique_ptr<vrxtest::test_server> server_;
};

using ListProgramTest = ListTest;



// Covers listings without names, the same listing over -c, the usage text and a failed connection.
// The catalog holds replicate_long_nm second but the report has it last, so the rows must come out
// sorted by name.
TEST_F(ListProgramTest, ReportsOfTheWholeCatalog) {
  serve(kCatalog);
  // The name column is as wide as the longest name, here the 17 characters of replicate_long_nm,
  // plus a blank. With the short names of the interval test it is 10 wide.
  const std::string repl_head =
      "REPLICATE         STATE      CONFLICT         FREQUENCY  OPTIONS\n" + kDash + "\n";
  const std::string serv_head =
      "SERVER         ID STATE    STATUS     CONNECTION CHANGED\n" + kDash + "\n";
  // Long values behave differently by column. The conflict text is cut to 16 characters, so
  // a_procedure_name_that_is_long ends after "name", while Quiescent, nine characters in a column
  // of eight, pushes the rest of its line right. A change time of 0 leaves only the newline. Exit
  // codes keep the low eight bits of the status: -25555 & 0xFF is 45.
  std::vector<ListTest::list_case> cases = {
      {{"list", "replicate"}, 0,
       repl_head +
           "r1                Active     timestamp,ignore immediate  transaction,ris,triggers\n"
           "r3                Suspended  timestamp,myproc immediate  row\n"
           "r4                Active     a_procedure_name immediate  row\n"
           "replicate_long_nm Inactive   timestamp        every 1:30 row,ats,canonical\n",
       ""},
      {{"list", "server"}, 0,
       serv_head +
           "s1              1 Active   Connected  Jan  2 00:00:00 1970\n"
           "s2              2 Quiescent Disconnect \n"
           "server_three   12 W        Z          \n",
       ""},
      {{"list", "group"}, 0,
       "GROUP  SEQ  PARTICIPANTS\n" + kDash +
           "\ng1       Y  r1                replicate_long_nm"
           "\ng2       N " + std::string(18, ' ') + "\n",
       ""},
      {{"list", "group", "-c", "s1"}, 0, "", ""},
      {{"list", "server", "-x"}, 0, "", "usage: vrx #79048\n#79001\n"},
      {{"list", "replicate", "-c", "nosuch"}, -25555 & 0xFF, "", "#79088 nosuch #79160 -25555\n"},
  };
  // -c gives the same report through its own connection.
  cases[3].out = cases[2].out;
  check(cases);
  // No statement carries anything but the fixed texts.
  for (const std::string &s : statements()) EXPECT_EQ(s.find("nosuch"), std::string::npos) << s;
}

TEST_F(ListProgramTest, NamedObjectsAreBoundNeverPastedIntoTheText) {
  serve(kCatalog);
  const std::string part_head =
      "REPLICATE SERVER   STATE      TABLE        SELECT\n" + kDash + "\n";
  // Pasted between quotes, this name would make the condition true for every row and list the
  // whole table. Bound as a value it is just a name that no row has, so the results are 31 and 37
  // under a bare heading.
  const std::string evil = "x' or '1'='1";
  check({
      {{"list", "replicate", evil}, 31, part_head, failed(31)},
      {{"list", "server", evil}, 37, "NAME           ID     ATTRIBUTES\n" + kDash + "\n",
       failed(37)},
  });
  int32_t bound = 0;
  // The fragment searched for would appear in any statement text that took the name in unchanged.
  for (const std::string &s : statements()) {
    EXPECT_EQ(s.find("1'='1"), std::string::npos) << s;
    // The || is evaluated before +=, so a statement adds 0 or 1. Two commands with one lookup each
    // make 2, which also proves that the log was read.
    bound += s.find("where replname = ?") != std::string::npos ||
             s.find("where servname = ?") != std::string::npos;
  }
  EXPECT_EQ(bound, 2) << "both names went to the server as input values";
}

// Needs the SQL client to send input host values; the test server binds the
// missing ones as NULL, so every name is unknown until then.
// An interval takes hours up to 65535: the listing shows the largest one
// as defined, and shorter ones beside it, with no row lost.
TEST_F(ListProgramTest, LargestIntervalIsListedAsDefined) {
  // No catalog is seeded here; the rows come from the define commands, so the interval passes
  // through parsing and storage before it is listed.
  serve(R"js({"version": "7.30.UC1"})js");
  // The server is defined first because each replicate below names it in its participant
  // stores@s1:t.
  ASSERT_EQ(vrx({"define", "server", "s1"}).code, 0);
  // 3932100 is the interval in plain minutes: 65535 * 60, listed as 65535:0. The name is picked
  // from the text: a colon in second place gives rshort, a leading 6 gives rmax, and the rest
  // gives rmin.
  for (const char *every : {"65535:59", "3932100", "1:30"})
    ASSERT_EQ(vrx({"define", "replicate", "-C", "ignore", "-e", every,
                   std::string("r") + (every[1] == ':' ? "short" : every[0] == '6' ? "max" : "min"),
                   "stores@s1:t", "select * from t"})
                  .code,
              0)
        << every;
  // Minutes are not padded, hence 65535:0. An interval longer than the 10-character frequency
  // column moves the options right and is not cut.
  check({{{"list", "replicate"}, 0,
          "REPLICATE  STATE      CONFLICT         FREQUENCY  OPTIONS\n" + kDash + "\n"
          "rmax       Inactive   ignore           every 65535:59 row\n"
          "rmin       Inactive   ignore           every 65535:0 row\n"
          "rshort     Inactive   ignore           every 1:30 row\n",
          ""}});
}

// r1 is listed in full before r3, which has no participants, ends the run with 31. In the
// attribute lines, zero and empty values are left out, so server_three ends after its id. s1
// forwards to itself and shows no forward, while s2 shows s1 by name and its unknown root as the
// bare id, <9>.
TEST_F(ListProgramTest, NamedReplicatesAndServers) {
  serve(kCatalog);
  check({
      {{"list", "replicate", "r1", "r3"}, 31,
       "REPLICATE SERVER   STATE      TABLE        SELECT\n" + kDash + "\n"
       "r1       s1       Active     tab          select * from tab\n"
       "r1       s2       Inactive   orders_table select a from orders_table\n",
       failed(31)},
      {{"list", "server", "s1", "s2", "server_three"}, 0,
       "NAME           ID     ATTRIBUTES\n" + kDash + "\n"
       "s1              1 timeout=5 hub sendq=sq atsdir=/ats\n"
       "s2              2 root=<9> forward=s1 sporadic sparse recvq=rq risdir=/ris\n"
       "server_three   12\n",
       ""},
  });
}

// The script makes opening sysmaster fail with status -329 and secondary error -111, so each
// listing must stop before it prints a heading. The exit code is -329 & 0xFF, which is 183.
TEST_F(ListProgramTest, SqlFailureReportsTheLabelAndExitsWithTheStatus) {
  serve(R"({"version": "7.30.UC1", "catalog": {},
            "databases": {"sysmaster": {"error": {"code": -329, "isam": -111}}}})");
  for (const char *object : {"replicate", "server", "group"}) {
    const clitest::run_result r = vrx_run({"list", object});
    EXPECT_EQ(r.code, -329 & 0xFF) << object;
    // rfind with position 0 tests only the start of the string. The catalogue text that follows
    // the status is left unchecked.
    EXPECT_EQ(r.err.rfind("#79075 open database sysmaster -329 ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" -111 "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // With -n the API makes no connection, so the failure reported is that of the listing's own
  // DATABASE statement, which has a different label from the other listings.
  const clitest::run_result r = vrx_run({"error", "-n"});
  EXPECT_EQ(r.code, -329 & 0xFF);
  EXPECT_EQ(r.err.rfind("#79075 database sysmaster -329 ", 0), 0u) << r.err;
}

TEST_F(ListProgramTest, ErrorListingMarksWhatItShows) {
  serve(kCatalog);
  const std::string head = "SERVER:SEQNO             REVIEW   TIME                    ERROR\n";
  const std::string row1 =
      "s1:1                            N 1998-01-01 10:00:00   -100\n\tinsert into t values (1)\n";
  const std::string row2 =
      "s2:7                            Y 1998-01-02 11:30:00   -239\n\tupdate t set a = 2\n";
  // Only the growth of the log is compared, so whatever it already holds does not matter.
  const size_t before = server_->replication_log().size();
  check({
      {{"error", "-n"}, 0, head + row1, ""},
      {{"error", "-n", "-a"}, 0, head + row1 + row2, ""},
      {{"error", "-n", "-c", "s1"}, 0, head + row1, ""},
      {{"error", "-n", "-c", "nosuch"}, -25555 & 0xFF, "", "#79088 nosuch #79160 -25555\n"},
  });
  EXPECT_EQ(server_->replication_log().size(), before) << "-n neither connects nor marks";
  // The row still shows N although this run marks it: the line gives the flag as it was fetched.
  // Only s1:1 is unreviewed, so exactly one command 24 is expected.
  check({{{"error", "-c", "s1"}, 0, head + row1, ""}});
  const std::vector<std::string> log = server_->replication_log();
  ASSERT_EQ(log.size(), before + 1);
  EXPECT_NE(log.back().find("\"command\": 24"), std::string::npos) << log.back();
  // Marked: gone from the default listing, 'Y' in the full one.
  std::string marked = row1;
  // Index 32 is the place of the review flag in a row's first line.
  marked[32] = 'Y';
  check({
      {{"error"}, 0, head, ""},
      {{"error", "-a", "-n"}, 0, head + marked + row2, ""},
  });
}

TEST_F(ListProgramTest, FailedMarkingStopsMarkingAndEndsWithItsResult) {
  std::string script = kCatalog;
  // Inserts a rule ahead of the "catalog" key that answers every marking with 37. The inserted
  // text ends in a comma to keep the JSON valid. If kCatalog no longer held the key, find would
  // return npos and insert would throw, so the test could not run without its rule.
  script.insert(script.find("\"catalog\""),
                R"("rules": [{"on": "replication", "when": {"command": 24}, "result": 37}], )");
  // A second unreviewed row is needed to show that the listing goes on after the first marking has
  // failed.
  std::string catalog_extra = R"({"errornum": -1, "errorserv": "s1", "errorseqnum": 2,
     "errorstmnt": "x", "errortime": "1998-01-03 00:00:00", "reviewed": "N"},)";
  script.insert(script.find("{\"errornum\": -100"), catalog_extra);
  serve(script);
  const size_t before = server_->replication_log().size();
  const clitest::run_result r = vrx_run({"error"});
  EXPECT_EQ(r.code, 37);
  EXPECT_EQ(r.err, "#79090 #" + std::to_string(cli_result_msg(37)) + " 37\n");
  // Both rows listed, one marking tried.
  EXPECT_NE(r.out.find("s1:1 "), std::string::npos) << r.out;
  // The blank after the key keeps s1:2 from matching a longer sequence number such as s1:20.
  EXPECT_NE(r.out.find("s1:2 "), std::string::npos) << r.out;
  EXPECT_EQ(server_->replication_log().size(), before + 1);
}

// A listing killed while the server holds back the answer to a marking,
// then run again: the rerun shows the rows the first run had not marked,
// and afterwards every row is marked, as after one uninterrupted run.
TEST_F(ListProgramTest, KilledWhileMarkingThenRunAgain) {
  // The rule holds back only the marking of sequence 2, and only once, so the rerun's marking of
  // the same row is answered at once.
  std::string script = kCatalog;
  script.insert(script.find("\"catalog\""),
                R"("rules": [{"on": "replication", "when": {"command": 24, "seq": 2},
                   "times": 1, "reply": [{"stall": 30}]}], )");
  const std::string rows = R"({"errornum": -2, "errorserv": "s1", "errorseqnum": 2,
     "errorstmnt": "two", "errortime": "1998-01-01 10:00:01", "reviewed": "N"},
    {"errornum": -3, "errorserv": "s1", "errorseqnum": 3,
     "errorstmnt": "three", "errortime": "1998-01-01 10:00:02", "reviewed": "N"},)";
  // Placed before s2:7, the new rows give the order s1:1, s1:2, s1:3, so one marking is complete
  // when the run stalls on the second.
  script.insert(script.find("{\"errornum\": -239"), rows);
  serve(script);
  const std::string out = root_ + "/killed.out";
  // The test forks for itself because it needs the process id to kill the program in the middle of
  // its run.
  const pid_t pid = fork();
  if (pid == 0) {
    // The child leaves with _exit, which runs no exit handlers and flushes no buffers copied from
    // the test process.
    if (freopen(out.c_str(), "w", stdout) == nullptr) _exit(126);
    execl(VRX, "vrx", "error", static_cast<char *>(nullptr));
    _exit(127);
  }
  // Wait until the marking of s1:2 has reached the server, then kill.
  bool stalled = false;
  // Polls for at most 400 * 25 ms, about ten seconds.
  for (int i = 0; i < 400 && !stalled; ++i) {
    for (const std::string &line : server_->replication_log())
      stalled = stalled || line.find("\"seq\": 2") != std::string::npos;
    if (!stalled) usleep(25000);
  }
  // The kill and waitpid come before the assertions, so the child is gone even when the marking
  // never arrived. SIGKILL cannot be caught, so the program gets no chance to finish its work.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(stalled) << "the marking of s1:2 never came";
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string head = "SERVER:SEQNO             REVIEW   TIME                    ERROR\n";
  // s1:1 was marked before the kill and is missing from the rerun. s1:2 is still N, as its marking
  // was held back, and s1:3 was never reached. The second case shows that the rerun marked both.
  check({
      {{"error"}, 0,
       head +
           "s1:2                            N 1998-01-01 10:00:01     -2\n\ttwo\n"
           "s1:3                            N 1998-01-01 10:00:02     -3\n\tthree\n",
       ""},
      {{"error"}, 0, head, ""},
  });
}

// -f in a child process of the test: the sleep hook adds a row to the
// catalog on its first call and ends the child on its second, so the report
// shows whether the reopened cursor brings the new row and only that.
int sleeps = 0;
// Set by the test before it forks, so the child has its own copy when the hook runs.
std::string add_row_command;
// Takes the place of the sleep in the child, so the test does not wait. The first call adds the
// row before it returns, that is, before the cursor is opened again. The printed marker shows
// where in the report each wait falls.
void follow_sleep(DWORD ms) {
  ++sleeps;
  printf("<sleep %u>\n", static_cast<unsigned>(ms));
  if (sleeps == 1 && system(add_row_command.c_str()) != 0) _exit(3);
  if (sleeps == 2) {
    // _exit does not flush stdio, and output redirected to a file is normally block-buffered, so
    // without this the report would be lost.
    fflush(stdout);
    _exit(0);
  }
}

TEST_F(ListProgramTest, FollowShowsRowsAddedAfterItStarted) {
  serve(kCatalog);
  const std::string db = server_->dir + "/state/vrxcatalog.db";
  // Three layers of quoting: the shell's double quotes hold the Python code, the escaped double
  // quotes inside them delimit the SQL string, and the SQL values use single quotes. The commit is
  // needed, since an uncommitted insert is dropped when Python exits.
  add_row_command =
      "python3 -c \"import sqlite3; c = sqlite3.connect('" + db +
      "'); c.execute(\\\"insert into sysvrxerror values (-5, 's2', 9, 'delete from t', "
      "'1999-05-05 05:05:05', 'N')\\\"); c.commit()\"";
  const std::string out = root_ + "/follow.out";
  // The listing runs in a forked child because it never returns, and without exec because the
  // sleep hook is a function of this process.
  const pid_t pid = fork();
  if (pid == 0) {
    if (freopen(out.c_str(), "w", stdout) == nullptr) _exit(4);
    // The child calls the listing directly, so it does this initialization itself. The exit codes
    // tell the failed step: 3 adding the row, 4 redirecting the output, 5 initialization, 6 a
    // listing that returned.
    if (nt_security_init() != 0 || loc_init(1) != 0) _exit(5);
    w32_set_sleep(follow_sleep);
    // Follow, all and nomark are on: the reviewed s2:7 is listed too, and no marking goes through
    // the API.
    cli_list_errors(nullptr, 1, 1, 1);
    _exit(6);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string got = clitest::slurp(out);
  // The reopened cursor still finds s1:1 and s2:7, but only s2:9 may follow the first wait. 15000
  // is CLI_FOLLOW_SECONDS in milliseconds.
  EXPECT_EQ(got,
            "SERVER:SEQNO             REVIEW   TIME                    ERROR\n"
            "s1:1                            N 1998-01-01 10:00:00   -100\n"
            "\tinsert into t values (1)\n"
            "s2:7                            Y 1998-01-02 11:30:00   -239\n"
            "\tupdate t set a = 2\n"
            "<sleep 15000>\n"
            "s2:9                            N 1999-05-05 05:05:05     -5\n"
            "\tdelete from t\n"
            "<sleep 15000>\n");
}

}  // namespace

// The formatters over rows no catalog would hold as a test server fills it.
TEST(ListFormat, ConflictTexts) {
  // Long enough to pass the limit: "timestamp," takes 10 characters, so 53 of the 200 remain to
  // make 63.
  const std::string long_proc(200, 'q');
  struct {
    char prim, sec;
    const char *proc, *want;
  } cases[] = {
      {'I', 'I', "p", "ignore"},
      {'T', 'I', "p", "timestamp,ignore"},
      {'T', 'S', "", "timestamp"},
      {'T', 'S', " p", "timestamp"},
      {'T', 'S', "p", "timestamp,p"},
      {'S', 'S', "proc", "proc"},
      {'T', 'S', long_proc.c_str(), nullptr},
  };
  // A null want selects the length check. The buffer has 74 bytes, so the 63 characters come from
  // the formatter's own limit and not from the size passed in.
  for (const auto &c : cases) {
    char out[CLI_LIST_CONFLICT_SIZE + 10];
    cli_format_conflict(out, sizeof out, c.prim, c.sec, c.proc);
    if (c.want != nullptr) EXPECT_STREQ(out, c.want) << c.prim << c.sec << c.proc;
    else EXPECT_EQ(strlen(out), 63u) << "kept within 63 characters";
  }
}

TEST(ListFormat, StatesStatusesAndTimes) {
  EXPECT_STREQ(cli_server_state_text("H"), "Hold");
  EXPECT_STREQ(cli_server_state_text("S"), "Suspend");
  EXPECT_STREQ(cli_server_status_text("D"), "Dropped");
  EXPECT_STREQ(cli_server_status_text("E"), "Logic Error");
  EXPECT_STREQ(cli_server_status_text("K"), "Connecting");
  // An empty column matches no known letter and comes back as it is.
  EXPECT_STREQ(cli_server_status_text(""), "");
  setenv("TZ", "UTC", 1);
  // Makes the C library take up the new TZ in this process; the local-time conversion is not bound
  // to read it again by itself.
  tzset();
  char t[64];
  cli_format_change_time(t, sizeof t, 0);
  EXPECT_STREQ(t, "\n");
  // Only 0 means no time. -1 is formatted like any other value, as one second before the epoch.
  cli_format_change_time(t, sizeof t, -1);
  EXPECT_STREQ(t, "Dec 31 23:59:59 1969\n");
  cli_format_change_time(t, sizeof t, INT32_MAX);
  EXPECT_STREQ(t, "Jan 19 03:14:07 2038\n");
  char key[64];
  cli_format_error_key(key, sizeof key, "s1                ", -3);
  EXPECT_STREQ(key, "s1:-3");
  // Of the 26 letters the first 18 remain, up to r. The buffer of 64 bytes would have held them
  // all.
  cli_format_error_key(key, sizeof key, "abcdefghijklmnopqrstuvwxyz", 1);
  EXPECT_STREQ(key, "abcdefghijklmnopqr:1") << "errorserv is 18 bytes";
}
