// Status record, SQLSTATE and diagnostics: reset, errors and network
// errors, warning bits and their SQLSTATEs, the mapping file.
#include "sqlclient/sql_status.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "runtime/rt_testing.h"
#include "runtime/sqli_trace.h"
#include "sqlclient/conn.h"
#include "sqlclient/sql_diag.h"
#include "sqlclient/sql_test_env.h"
#include "sqlclient/sqli_proto.h"
#include "sqlclient/stmt_rec.h"

using namespace sqltest;

namespace {

// Exercises the status record, the diagnostics list and the SQLSTATE lookup through their public
// calls, against the test data directory and, for requests, a fake association. The fixture calls
// reset_all before and after a test, because the state, the status record and the environment are
// process-wide and would carry over. Many tests set up codes, warnings or names, let diag_rebuild
// finish the list and compare it in the short form that states() gives. Cases that need an
// unloaded mapping table or their own trace run in a separate thread.
class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all();
    setenv("TAVERLINDIR", TAVL_TEST_DATA_ROOT, 1);
    unsetenv("DBANSIWARN");
    st = rt_state_get();
    ASSERT_NE(st, nullptr);
    rt_status_reset(st);
  }
  void TearDown() override {
    unsetenv("DBANSIWARN");
    reset_all();
  }
  // A record with a code shows the number, one without shows its SQLSTATE: an error with a
  // secondary code reads "-25580,104", two warnings "01003,01I05".
  std::string states() {
    std::string out;
    for (int32_t i = 0; i < st->diags->count; ++i) {
      if (i) out += ",";
      const diag_record &r = st->diags->first[i];
      out += r.code ? std::to_string(r.code) : std::string(r.sqlstate);
    }
    return out;
  }
  rt_state *st = nullptr;
};

// Runs f in a thread of its own: a fresh catalogue search and mapping table.
template <class F>
void in_new_thread(F f) {
  std::thread t(f);
  // Joined before returning, so f may capture the caller's locals by reference and never runs
  // beside the test.
  t.join();
}

TEST_F(StatusTest, SqlstateComesFromTheMappingFile) {
  struct row {
    int32_t code;
    const char *state;
  };
  for (const row &r : {row{-1803, "08003"}, row{-1802, "08002"}, row{100, "02000"}, row{-408, "08S01"},
                       row{-987654, "ZQ000"}}) {
    rt_status_reset(st);
    diag_set_error(r.code);
    EXPECT_STREQ(sql_sqlstate, r.state) << r.code;
    EXPECT_EQ(sql_comm_area.code, r.code);
    EXPECT_EQ(*rt_status_code_addr(), r.code);
  }
  char out[6];
  // The message number of an error comes from the mapping file, that of a warning under code 0
  // from the built-in table.
  EXPECT_EQ(diag_state_for_code(out, -1804, ""), 1804);
  EXPECT_STREQ(out, "2E000");
  EXPECT_EQ(diag_state_for_code(out, 0, "01I03"), 36108);
  EXPECT_STREQ(out, "01I03");
}

TEST_F(StatusTest, MissingOrBadMappingFileKeepsTheError) {
  rt_temp_dir dir;
  dir.write("msg/en_us/0333/quormsg.pam", "quorXX" + be32(0));
  // This file has a wrong magic and serves the second root; the first root does not exist, so a
  // missing file is covered too.
  for (const std::string &root : {dir.path + "/none", dir.path}) {
    // A thread that has loaded the table does not read the file again, so the bad roots need a
    // thread without one.
    in_new_thread([&] {
      setenv("TAVERLINDIR", root.c_str(), 1);
      rt_status_reset(st);
      diag_set_error(-1803);
      EXPECT_EQ(sql_comm_area.code, -1803) << root;
      EXPECT_STREQ(sql_sqlstate, "ZQ000") << root;
      // A failed load is not remembered; this call tries again and fails again.
      EXPECT_EQ(diag_set_sqlstate(st), -1);
    });
  }
  setenv("TAVERLINDIR", TAVL_TEST_DATA_ROOT, 1);
}

// Adds 13 bytes per record, with the negated code as the message number. The announced count is
// independent of how many records follow.
std::string map_file(uint32_t announced, const std::vector<std::pair<int32_t, const char *>> &recs) {
  std::string out = "quor00" + be32(static_cast<int32_t>(announced));
  for (const auto &r : recs) out += be32(r.first) + be32(-r.first) + std::string(r.second, 5);
  return out;
}

TEST_F(StatusTest, MappingCountIsNotTrusted) {
  struct file_case {
    const char *name;
    std::string bytes;
    int32_t result;
    int32_t count;
  };
  // Descending codes, as the search requires; -7 sits at index 2 and disappears when two records
  // are kept.
  const std::vector<std::pair<int32_t, const char *>> three = {{5, "AAAAA"}, {0, "00000"}, {-7, "BBBBB"}};
  // 0xFFFFFFFF is first limited to 32767 and then to the 39 / 13 = 3 records present. The cut file
  // has 32 bytes after the header, which is 2 records and 6 bytes over.
  const std::vector<file_case> cases = {
      {"announces fewer", map_file(2, three), 0, 2},
      {"announces far more", map_file(0xFFFFFFFFu, three), 0, 3},
      {"short last record", map_file(3, three).substr(0, 10 + 13 * 2 + 6), 0, 2},
      {"no count", std::string("quor00", 6), SQL_E_MAP_MAGIC, 0},
      {"bad magic", "quor01" + be32(0), SQL_E_MAP_MAGIC, 0},
      {"empty", "", SQL_E_MAP_MAGIC, 0},
  };
  for (const auto &c : cases) {
    // The empty case opens one byte, the string's zero, which is read away below so that the
    // stream is at its end.
    FILE *f = fmemopen(const_cast<char *>(c.bytes.data()), c.bytes.size() ? c.bytes.size() : 1, "rb");
    ASSERT_NE(f, nullptr);
    if (c.bytes.empty()) fgetc(f);  // at the end: nothing to read
    sqlstate_entry *table = nullptr;
    int32_t count = -1;
    EXPECT_EQ(sqlstate_map_read(f, &table, &count), c.result) << c.name;
    fclose(f);
    if (c.result != 0) continue;
    EXPECT_EQ(count, c.count) << c.name;
    EXPECT_EQ(sqlstate_map_find(-7, count, table), count == 3 ? 2 : -1) << c.name;
    EXPECT_EQ(sqlstate_map_find(5, count, table), 0) << c.name;
    EXPECT_STREQ(table[1].sqlstate, "00000");
    free(table);
  }
}

TEST_F(StatusTest, SearchCoversTheLargestTable) {
  // Codes 0, -1, -2, ... in descending order: the last index needs the
  // whole 16-bit range of the search.
  std::vector<sqlstate_entry> table(SQLSTATE_MAP_MAX);
  for (int32_t i = 0; i < SQLSTATE_MAP_MAX; ++i) table[i].code = -i;
  // The first middle is 32766 / 2 = 16383; the other indices are its right neighbour and the two
  // ends of the table.
  for (int32_t i : {0, 1, 16383, 16384, 32765, 32766})
    EXPECT_EQ(sqlstate_map_find(-i, SQLSTATE_MAP_MAX, table.data()), i);
  // Codes beyond either end drive low up to 32767 and high down to -1, both of which a 16-bit
  // index can hold.
  EXPECT_EQ(sqlstate_map_find(-40000, SQLSTATE_MAP_MAX, table.data()), -1);
  EXPECT_EQ(sqlstate_map_find(1, SQLSTATE_MAP_MAX, table.data()), -1);
}

TEST_F(StatusTest, WarningBitsByStatementClass) {
  struct warn_case {
    const char *name;
    int db_class;  // 0 other, 1 DATABASE statement, 2 CONNECT
    int32_t bits;
    const char *diags;
    const char *sqlstate;
  };
  // Bits 0x25 are 0x01, 0x04 and 0x20. The lowest supplies the SQLSTATE, the others just add
  // records.
  const std::vector<warn_case> cases = {
      {"connect reply 0x02", 2, 0x02, "01I03", "01I03"},
      {"DATABASE done 0x02", 1, 0x02, "01I03", "01I03"},
      {"other done 0x02", 0, 0x02, "01003", "01003"},
      {"other 0x01 0x04 0x20", 0, 0x25, "01006,01007,01I11", "01006"},
      {"DATABASE 0x01 0x04 0x20", 1, 0x25, "01I01,01I04,01I10", "01I01"},
      {"0x08 either way", 0, 0x08, "01I05", "01I05"},
  };
  for (const auto &c : cases) {
    rt_status_reset(st);
    if (c.db_class == 1) diag_mark_db_statement(st);
    if (c.db_class == 2) st->conn_statement = 1;
    rt_set_warnings(c.bits, st);
    diag_rebuild(st);
    EXPECT_EQ(states(), c.diags) << c.name;
    EXPECT_STREQ(sql_sqlstate, c.sqlstate) << c.name;
    EXPECT_EQ(sql_comm_area.warnings[0], 'W') << c.name;
  }
}

TEST_F(StatusTest, DiagnosticsRecordsPerStatement) {
  // No warning, code 0: one record with an empty SQLSTATE.
  diag_rebuild(st);
  ASSERT_EQ(st->diags->count, 1);
  EXPECT_STREQ(st->diags->first[0].sqlstate, "");
  EXPECT_EQ(st->diags->first[0].code, 0);
  EXPECT_STREQ(sql_sqlstate, "00000");

  // The same warning twice: one record; a second warning keeps the first.
  rt_status_reset(st);
  diag_add_warning("01003", st);
  diag_add_warning("01003", st);
  diag_add_warning("01I05", st);
  diag_rebuild(st);
  EXPECT_EQ(states(), "01003,01I05");
  EXPECT_STREQ(sql_sqlstate, "01003");

  // An error after a warning: one record, the error's SQLSTATE.
  rt_status_reset(st);
  conn_set_names("srv", nullptr);
  diag_add_warning("01003", st);
  rt_set_message("text");
  diag_set_error(-1803);
  EXPECT_EQ(states(), "-1803");
  EXPECT_STREQ(st->diags->first[0].message, "text");
  EXPECT_STREQ(st->diags->first[0].server_name, "srv");
  EXPECT_STREQ(sql_sqlstate, "08003");

  // An error with a secondary code adds a record for it.
  rt_status_reset(st);
  diag_set_net_error(-25580, 104, nullptr);
  // The first rebuild adds -25580 to the empty list, the second sees 104 in the status cell and
  // appends it; the code in comm_area stays.
  EXPECT_EQ(states(), "-25580,104");
  EXPECT_EQ(sql_comm_area.code, -25580);

  // The list grows past its first eight records.
  rt_status_reset(st);
  const char *many[] = {"01000", "01003", "01004", "01006", "01007", "01I01", "01I03", "01I04", "01I05", "01I06"};
  // The ten states differ, so none is dropped as a duplicate, and the ninth moves the list from 8
  // to 16 records.
  for (const char *w : many) EXPECT_EQ(diag_add_warning(w, st), 0);
  EXPECT_EQ(st->diags->count, 10);
  EXPECT_STREQ(st->diags->first[9].sqlstate, "01I06");
  EXPECT_GE(st->diag_capacity, 10);
}

// Every record holds the whole server and connection name arrays of its
// statement's moment, also when the names stay the same from statement to
// statement (the first record keeps its copy then), change, shrink (the
// bytes after the shorter name's zero are the state's too), or when the
// first record was cleared for a warning or moved by the list's growth.
TEST_F(StatusTest, RecordsHoldTheNamesOfTheirStatement) {
  auto names_of = [&](int32_t i) {
    const diag_record &r = st->diags->first[i];
    return memcmp(r.server_name, st->server_name, sizeof r.server_name) == 0 &&
           memcmp(r.connection_name, st->connection_name, sizeof r.connection_name) == 0;
  };
  conn_set_names("a longer server name", "@conn one");
  // The second round finds the names marked as held and takes the short path of diag_rebuild,
  // which copies no names.
  for (int round = 0; round < 2; ++round) {
    rt_status_reset(st);
    diag_rebuild(st);
    ASSERT_EQ(st->diags->count, 1);
    EXPECT_TRUE(names_of(0)) << round;
  }
  conn_set_names("two", nullptr);
  rt_status_reset(st);
  diag_add_warning("01003", st);
  diag_add_warning("01I05", st);
  diag_rebuild(st);
  ASSERT_EQ(st->diags->count, 2);
  EXPECT_TRUE(names_of(0));
  EXPECT_TRUE(names_of(1));
  EXPECT_STREQ(st->diags->first[0].server_name, "two");

  // A failure that left no record: the next warning clears the first
  // record and fills it anew.
  rt_status_reset(st);
  // Code -406 with an empty list sends the next warning past the first-warning branch, to the one
  // that zeroes the record and resets the names mark.
  diag_fail(SQL_E_NOMEM, st);
  diag_add_warning("01003", st);
  ASSERT_EQ(st->diags->count, 1);
  EXPECT_TRUE(names_of(0));

  rt_status_reset(st);
  const char *many[] = {"01000", "01003", "01004", "01006", "01007", "01I01", "01I03", "01I04", "01I05", "01I06"};
  for (const char *w : many) diag_add_warning(w, st);
  // The names change after the records were made; the rebuild with code 0 writes the new ones into
  // all ten.
  conn_set_names("three", "@c3");
  diag_rebuild(st);
  ASSERT_EQ(st->diags->count, 10);
  for (int32_t i = 0; i < 10; ++i) EXPECT_TRUE(names_of(i)) << i;
  rt_status_reset(st);
  diag_rebuild(st);
  EXPECT_TRUE(names_of(0));
  EXPECT_STREQ(st->diags->first[0].connection_name, "@c3");
}

TEST_F(StatusTest, AnsiWarnFiltersBit0x10) {
  rt_set_warnings(0x11, st);
  EXPECT_EQ(std::string(sql_comm_area.warnings, 8), "WW      ");
  // DBANSIWARN is read once per state, so a new state is needed for the new value to count.
  reset_all();
  setenv("DBANSIWARN", "1", 1);
  st = rt_state_get();
  rt_status_reset(st);
  rt_set_warnings(0x11, st);
  // 0x01 marks byte 1, 0x10 marks byte 5, and byte 0 marks that there is a warning at all.
  EXPECT_EQ(std::string(sql_comm_area.warnings, 8), "WW   W  ");
  diag_rebuild(st);
  EXPECT_EQ(states(), "01006,01I06");
}

TEST_F(StatusTest, ResetClearsTheRecord) {
  // 100 characters are cut to 71, and the secondary code needs more than 16 bits.
  diag_set_net_error(-25580, 0x12345, std::string(100, 'm').c_str());
  EXPECT_EQ(std::string(sql_comm_area.message), std::string(71, 'm'));
  EXPECT_EQ(sql_comm_area.counters[1], 0x2345);  // as a signed 16-bit value
  rt_set_warnings(0x01, st);
  EXPECT_EQ(rt_status_reset(st), 0);
  EXPECT_EQ(sql_comm_area.code, 0);
  EXPECT_EQ(sql_comm_area.counters[1], 0);
  EXPECT_STREQ(sql_comm_area.message, "");
  EXPECT_EQ(std::string(sql_comm_area.warnings, 8), "        ");
  EXPECT_STREQ(sql_sqlstate, "00000");
  EXPECT_EQ(st->diags->count, 0);
  // The result is 0 because counter 1 is 0 and there is no secondary code to add; -6 - 400 gives
  // -406.
  EXPECT_EQ(diag_set_locale_error(-6), 0);
  EXPECT_EQ(sql_comm_area.code, -406);
}

TEST_F(StatusTest, OptionsFromTheEnvironment) {
  struct opt_case {
    const char *autofree;
    const char *deferred;
    uint8_t options;
  };
  // The values with a trailing space show that just "0" and "1" count.
  for (const opt_case &c : {opt_case{"1", "1", RT_OPT_AUTOFREE_ON | RT_OPT_DEFERRED_PREPARE},
                            opt_case{"0", "0", RT_OPT_AUTOFREE_OFF}, opt_case{"1 ", "1 ", 0},
                            opt_case{nullptr, nullptr, 0}}) {
    reset_all();
    if (c.autofree) setenv("QVT_AUTOFREE", c.autofree, 1); else unsetenv("QVT_AUTOFREE");
    if (c.deferred) setenv("QVT_DEFERRED_PREPARE", c.deferred, 1); else unsetenv("QVT_DEFERRED_PREPARE");
    st = rt_state_get();
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->options, c.options) << (c.autofree ? c.autofree : "unset");
  }
  unsetenv("QVT_AUTOFREE");
  unsetenv("QVT_DEFERRED_PREPARE");
}

TEST_F(StatusTest, BufferedOptimisedRequestCompletesBeforeAnError) {
  fake_assoc fake;
  conn_rec *c = fake_connection(&fake);
  ASSERT_NE(c, nullptr);
  c->optmsg = 1;
  // The buffered request failed on the server: its error is reported.
  sqli_put_code(SQ_CLOSE, st);
  fake.replies = {be16(13) + be16(-400) + be16(0) + be16(0) + str16("cursor") + be16(12)};
  diag_set_error(-1803);
  EXPECT_EQ(sql_comm_area.code, -400);
  EXPECT_EQ(fake.sent, be16(10) + be16(12));
  // diag_set_error turns optmsg off for the reply loop and has to put it back.
  EXPECT_EQ(c->optmsg, 1);
  // The buffered request succeeded: the new error is set.
  rt_status_reset(st);
  fake.sent.clear();
  sqli_put_code(SQ_CLOSE, st);
  fake.replies.push_back(be16(12));
  diag_set_error(-1803);
  EXPECT_EQ(sql_comm_area.code, -1803);
  EXPECT_EQ(fake.sent, be16(10) + be16(12));
}

TEST_F(StatusTest, TraceShowsTheAssociationHandle) {
  rt_temp_dir dir;
  const std::string base = dir.file("t");
  in_new_thread([&] {
    setenv("SQLIDEBUG", ("1:" + base).c_str(), 1);
    sqli_trace_init();
    fake_assoc fake;
    conn_rec *c = fake_connection(&fake);
    ASSERT_NE(c, nullptr);
    sqli_put_code(SQ_VERSION, st);
    fake.replies = {be16(12)};
    EXPECT_EQ(sqli_end_and_tail(st), 0);
    sqli_trace_reset_for_tests();
    unsetenv("SQLIDEBUG");
  });
  std::string text;
  for (const auto &e : std::filesystem::directory_iterator(dir.path)) {
    std::ifstream in(e.path());
    std::stringstream ss;
    ss << in.rdbuf();
    text += ss.str();
  }
  // Two 16-bit codes went out, 4 bytes, and one came back, 2 bytes.
  EXPECT_NE(text.find("C->S (0x5a5a0) 4"), std::string::npos) << text;
  EXPECT_NE(text.find("S->C (0x5a5a0)  2"), std::string::npos) << text;
}

TEST_F(StatusTest, ScratchBufferGrowsInStepsAndKeepsItsBytes) {
  rt_state *st = rt_state_get();
  char *p = rt_scratch_reserve(1, st);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(st->scratch_size, 512);
  memcpy(p, "kept", 4);
  EXPECT_EQ(rt_scratch_reserve(512, st), p);  // fits: no new block
  // 1024 is too small for 1025, so a third step of 512 is taken, and the old bytes must survive
  // the growth.
  p = rt_scratch_reserve(1025, st);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(st->scratch_size, 1536);
  EXPECT_EQ(memcmp(p, "kept", 4), 0);
  EXPECT_EQ(rt_scratch_reserve(-1, st), nullptr);
  EXPECT_EQ(st->scratch, p);
}

}  // namespace
