/*
 * Checks the argument parsers by calling them directly, mostly through tables of input texts and
 * expected fields. The parsers share process-wide state, namely optind, cli_q_mode and the client
 * locale, so the fixture loads the locale once, clears cli_q_mode before each test, and its argv
 * helper rewinds optind. Paths that end the process run as death tests in a child, which leaves
 * the parent's state unchanged. The last test needs none of this and only checks how result codes
 * map to message numbers.
 */
#include "replication_cli/cli_args.h"

#include <getopt.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "replication_cli/cli_dispatch.h"
#include "replication_cli/cli_msg.h"
#include "runtime/loc_init.h"

namespace {

// The parsers' lists live until the process ends; the tests give theirs back.
template <class T>
void free_list(T *node) {
  // next is read before the node is freed, since the link lives inside it.
  while (node != nullptr) {
    T *next = node->next;
    free(node);
    node = next;
  }
}

class ArgsTest : public ::testing::Test {
 protected:
  // The variables are set before loc_init runs, so the locale is in place when the time tests use
  // it. Their cases spell the days in English ("Sun", "Mon").
  static void SetUpTestSuite() {
    setenv("TAVERLINDIR", TAVL_TEST_DATA_ROOT, 1);
    setenv("CLIENT_LOCALE", "en_US.8859-1", 1);
    ASSERT_EQ(loc_init(1), 0);
  }
  // ParticipantLists turns q_ mode on, and without this reset a later test would no longer see the
  // exits for bad texts.
  void SetUp() override { cli_q_mode = 0; }
  // Runs a list builder over args as the option parser leaves them.
  std::vector<char *> argv(std::vector<std::string> &args) {
    // The pointers refer into the strings of args, so args must outlive the result and stay
    // unmodified. The closing null is not an argument, which is why callers pass the size of args
    // and not of this vector.
    std::vector<char *> v;
    for (std::string &a : args) v.push_back(a.data());
    v.push_back(nullptr);
    // Index 0 is the program name, so the builders start at 1. Each builder leaves optind at the
    // end, so a second run needs it set again.
    optind = 1;
    return v;
  }
};

// Covers mode letters, blanks, the optional owner, and separators that are absent or in the wrong
// order.
TEST_F(ArgsTest, ParticipantTexts) {
  struct {
    const char *text;
    int32_t result;
    uint32_t mode;
    const char *db, *server, *owner, *table;
  } cases[] = {
      {"P db@srv:own.tab", 0, 2, "db", "srv", "own", "tab"},
      {"R db@srv:tab", 0, 1, "db", "srv", "", "tab"},
      {"db@srv:tab", 0, 2, "db", "srv", "", "tab"},
      {"  \tR  db@srv:o.t.x", 0, 1, "db", "srv", "o", "t.x"},
      {"X db@srv:tab", 1, 0, "", "", "", ""},
      {"", 1, 0, "", "", "", ""},
      {"   ", 1, 0, "", "", "", ""},
      {"db:tab", 0, 2, "", "", "", ""},          // no '@': left for the API to refuse
      {"db:x@srv", 0, 2, "", "", "", ""},        // ':' before '@'
      {"db@srv:", 0, 2, "db", "srv", "", ""},
  };
  for (const auto &c : cases) {
    // Fresh zero-filled areas for each case, because the parser does not write the fields it skips
    // and they must read as empty.
    char db[73] = {}, server[73] = {}, owner[41] = {}, table[73] = {};
    uint32_t mode = 0;
    EXPECT_EQ(cli_parse_participant(c.text, db, server, owner, table, &mode), c.result) << c.text;
    // The mode is compared only on success: a bad letter leaves primary behind and an empty text
    // leaves the mode alone.
    if (c.result == 0) EXPECT_EQ(mode, c.mode) << c.text;
    EXPECT_STREQ(db, c.db) << c.text;
    EXPECT_STREQ(server, c.server) << c.text;
    EXPECT_STREQ(owner, c.owner) << c.text;
    EXPECT_STREQ(table, c.table) << c.text;
  }
  // Fields that do not fit stop the parse; what came before stays.
  char db[73] = {}, server[73] = {}, owner[41] = {}, table[73] = {};
  uint32_t mode = 0;
  // 73 bytes is one more than a server name may have. The database is stored before the server is
  // tried, so "db" remains.
  const std::string long_server = "db@" + std::string(73, 's') + ":t";
  EXPECT_EQ(cli_parse_participant(long_server.c_str(), db, server, owner, table, &mode), 0);
  EXPECT_STREQ(db, "db");
  EXPECT_STREQ(server, "");
  // An owner of 41 bytes is one too many. The parse returns there, so the table, which would have
  // fitted, is not stored either.
  const std::string long_owner = "d@s:" + std::string(41, 'o') + ".t";
  // Only db needs clearing, as the call before stored nothing else.
  memset(db, 0, sizeof db);
  EXPECT_EQ(cli_parse_participant(long_owner.c_str(), db, server, owner, table, &mode), 0);
  EXPECT_STREQ(server, "s");
  EXPECT_STREQ(owner, "");
  EXPECT_STREQ(table, "");
}

TEST_F(ArgsTest, ParticipantLists) {
  std::vector<std::string> args = {"vrx", "P d1@s1:t1", "select * from t1", "R d2@s2:o.t2", "select 2"};
  auto v = argv(args);
  // Four arguments make two participants, each followed by its select statement.
  vrx_participant *list = cli_build_participant_list(static_cast<int>(args.size()), v.data(), 1);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->select, "select * from t1");
  ASSERT_NE(list->next, nullptr);
  EXPECT_STREQ(list->next->owner, "o");
  EXPECT_EQ(list->next->mode, 1u);
  EXPECT_EQ(list->next->next, nullptr);
  free_list(list);

  std::vector<std::string> no_select = {"vrx", "d1@s1:t1", "select 1", "d2@s2:t2"};
  auto v2 = argv(no_select);
  // The first participant takes "select 1", the second finds nothing after it, and the message
  // names that second one.
  EXPECT_EXIT(cli_build_participant_list(4, v2.data(), 1), ::testing::ExitedWithCode(39), "d2@s2:t2");
  std::vector<std::string> bad = {"vrx", "X d1@s1:t1"};
  auto v3 = argv(bad);
  EXPECT_EXIT(cli_build_participant_list(2, v3.data(), 0), ::testing::ExitedWithCode(45), "X d1@s1:t1");
  // q_ mode: the bad text is used as parsed, the missing select is empty.
  cli_q_mode = 1;
  optind = 1;
  // The one argument is used up as the participant text, so no select is left. The mode letter X
  // stops the parse before the database is stored.
  vrx_participant *q = cli_build_participant_list(2, v3.data(), 1);
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(q->select, "");
  EXPECT_STREQ(q->database, "");
  free_list(q);
}

TEST_F(ArgsTest, NameLists) {
  // At 73 bytes the last one, 'X', is cut off, leaving 72 times 'n'.
  const std::string n73 = std::string(72, 'n') + "X";
  std::vector<std::string> args = {"vrx", "a", n73, "b"};
  auto v = argv(args);
  // The warning goes to standard error while the list is still built, so the stream is captured
  // around this one call.
  testing::internal::CaptureStderr();
  vrx_name_node *list = cli_build_name_list(4, v.data());
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(std::string(list->next->name), std::string(72, 'n'));
  EXPECT_NE(err.find(n73), std::string::npos) << err;  // the 79061 warning names it
  EXPECT_EQ(optind, 4);
  free_list(list);
  optind = 1;
  // With argc 1 there is nothing after the program name, and the empty list is a null pointer.
  EXPECT_EQ(cli_build_name_list(1, v.data()), nullptr);
  // Duplicates over 72 bytes: two names that differ only after byte 72.
  std::vector<std::string> dup = {"vrx", "x", std::string(72, 'n') + "1", std::string(72, 'n') + "2"};
  auto v2 = argv(dup);
  EXPECT_EXIT(cli_build_name_list(4, v2.data()), ::testing::ExitedWithCode(53), "nnnn");
}

// The table shows that optimize matters to procedures alone: 1 gives mode 1 and 0 gives mode 2,
// while "ignore" and "timestamp" keep mode 0. "Ignore" with a capital is a procedure name.
TEST_F(ArgsTest, ConflictRules) {
  struct {
    const char *text;
    int32_t optimize;
    uint8_t type, mode;
    const char *procedure;
  } cases[] = {
      {"ignore", 1, 4, 0, ""},
      {"  timestamp", 1, 1, 0, ""},
      {"Ignore", 1, 2, 1, "Ignore"},
      {"db@srv:owner.proc", 0, 2, 2, "proc"},
      {"owner.proc", 1, 2, 1, "proc"},
      {"srv:proc", 1, 2, 1, "proc"},
      {"timestamp ", 1, 2, 1, "timestamp "},
  };
  for (const auto &c : cases) {
    vrx_conflict_rule *r = nullptr;
    cli_parse_conflict_rule(c.text, c.optimize, &r);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, c.type) << c.text;
    EXPECT_EQ(r->mode, c.mode) << c.text;
    EXPECT_STREQ(r->procedure, c.procedure) << c.text;
    free(r);
  }
  vrx_conflict_rule *r = nullptr;
  // The owner prefix "o." does not count towards the limit, so exactly 512 bytes of name are
  // accepted.
  const std::string p512 = "o." + std::string(512, 'p');
  cli_parse_conflict_rule(p512.c_str(), 1, &r);
  EXPECT_EQ(strlen(r->procedure), 512u);
  free(r);
  // A longer name would be cut into another procedure's name: refused.
  const std::string p513 = "o." + std::string(513, 'p');
  EXPECT_EXIT(cli_parse_conflict_rule(p513.c_str(), 1, &r), ::testing::ExitedWithCode(99), "512");
}

TEST_F(ArgsTest, AtTimes) {
  struct {
    const char *text;
    int32_t ok;
    uint8_t type, day;
    uint16_t hour;
    uint8_t minute;
  } cases[] = {
      {"L.23:00", 1, 5, 76, 23, 0},   {"15.06:00", 1, 5, 15, 6, 0}, {"06:00", 1, 3, 0, 6, 0},
      {"Sun.10:30", 1, 4, 7, 10, 30}, {"Mon.00:05", 1, 4, 1, 0, 5},  {"25:00", 0, 0, 0, 0, 0},
      {"06:00x", 0, 3, 0, 6, 0},      {"", 0, 0, 0, 0, 0},            {"L.25:00", 0, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    // The nines make sure each field is really written or cleared, including spare, which the
    // parser zeroes with the whole record.
    vrx_schedule s{9, 9, 9, 9, 9};
    EXPECT_EQ(cli_parse_at_time(c.text, &s), c.ok) << c.text;
    // The fields are not compared after a refusal, since "06:00x" leaves a daily schedule of 6:00
    // behind.
    if (!c.ok) continue;
    EXPECT_EQ(s.type, c.type) << c.text;
    EXPECT_EQ(s.day, c.day) << c.text;
    EXPECT_EQ(s.hour, c.hour) << c.text;
    EXPECT_EQ(s.minute, c.minute) << c.text;
    EXPECT_EQ(s.spare, 0) << c.text;
  }
}

// Tests both sides of each limit: 3932159 minutes is 65535:59 and one more is refused, as is
// 65536:00. The string of nines would overflow 64 bits if it were read to its end.
TEST_F(ArgsTest, EveryIntervals) {
  struct {
    const char *text;
    int32_t ok;
    uint16_t hour;
    uint8_t minute;
  } cases[] = {
      {"1:30", 1, 1, 30},     {"45", 1, 0, 45},         {"90", 1, 1, 30},      {"0", 1, 0, 0},
      {"65535:59", 1, 65535, 59}, {"3932159", 1, 65535, 59},
      {"1:60", 0, 0, 0},      {"-5", 0, 0, 0},          {"45x", 0, 0, 0},      {"", 0, 0, 0},
      {"65536:00", 0, 0, 0},  {"3932160", 0, 0, 0},     {":30", 0, 0, 0},      {"1:", 0, 0, 0},
      {"99999999999999999999999", 0, 0, 0},             {"+5", 0, 0, 0},
  };
  for (const auto &c : cases) {
    vrx_schedule s{};
    EXPECT_EQ(cli_parse_every(c.text, &s), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(s.type, VRX_SCHED_INTERVAL) << c.text;
    EXPECT_EQ(s.hour, c.hour) << c.text;
    EXPECT_EQ(s.minute, c.minute) << c.text;
  }
}

// Day 7 must come out as Sunday and day 76 as "L.". The day of the month is padded ("05") although
// the hour and minute are not.
TEST_F(ArgsTest, FrequencyTexts) {
  struct {
    int32_t type, day, hour, minute;
    const char *text;
  } cases[] = {
      // "%R" writes its numbers without padding.
      {'C', 0, 0, 0, "immediate"},     {'I', 0, 2, 5, "every 2:5"},    {'T', 0, 7, 5, "time 7:5"},
      {'W', 7, 23, 0, "week Sun.23:0"}, {'W', 1, 0, 0, "week Mon.0:0"},
      {'M', 76, 6, 30, "month L.6:30"}, {'M', 5, 16, 0, "month 05.16:0"}, {'Z', 0, 0, 0, "unknown freqtype"},
  };
  for (const auto &c : cases) {
    char out[CLI_FREQ_SIZE];
    cli_format_frequency(out, sizeof out, c.type, c.day, c.hour, c.minute);
    EXPECT_STREQ(out, c.text);
  }
}

// Pairs of result code and message number. 79160 is the shared answer for codes without a message
// of their own, such as 2, 102 and the negative ones listed.
TEST(ResultText, Table) {
  const int32_t cases[][2] = {
      {0, 79092},  {1, 79174},  {3, 79093},  {8, 79098},  {9, 79175},  {10, 79099}, {12, 79101},
      {13, 79170}, {14, 79102}, {17, 79103}, {20, 79106}, {22, 79107}, {24, 79159}, {25, 79109},
      {26, 79110}, {28, 79111}, {40, 79123}, {42, 79166}, {43, 79124}, {45, 79126}, {47, 79127},
      {77, 79157}, {78, 79161}, {79, 79163}, {80, 79171}, {82, 79173}, {100, 79158}, {101, 79176},
      {2, 79160},  {15, 79160}, {16, 79160}, {21, 79160}, {23, 79160}, {27, 79160}, {41, 79160},
      {46, 79160}, {83, 79160}, {99, 79160}, {102, 79160}, {-1, 79160}, {-23101, 79160}, {-908, 79160},
  };
  for (const auto &c : cases) EXPECT_EQ(cli_result_msg(c[0]), c[1]) << c[0];
}

}  // namespace
