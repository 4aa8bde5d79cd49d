// Prepared statements over the fake association: the request bytes of
// PREPARE, the deferred prepare travelling with OPEN and EXECUTE, DESCRIBE
// into allocated and named descriptors, FREE of prepared records and of
// cursors linked to them, and DECLARE of a record still holding a prepared
// statement. Run under the address sanitizer, a block shared by a linked
// cursor and its prepared record that is freed twice, or used after its
// owner went, is caught.
#include "sqlclient/stmt_prepare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "locale/qz_convert.h"
#include "locale/qz_frame.h"
#include "locale/qz_mbtest_locales.h"
#include "runtime/cv_convert.h"
#include "runtime/loc_init.h"
#include "sqlclient/host_values.h"
#include "sqlclient/sql_diag.h"
#include "sqlclient/fake_conn_fixture.h"
#include "sqlclient/stmt_test_env.h"

using namespace sqltest;

namespace {

// A CHAR(10) and a SMALLINT column: rows of 12 bytes.
const std::vector<col_spec> kTwoCols = {{0, 0, 0, 10}, {5, 10, 1, 0}};
// The explicit length 9 keeps both zero bytes: "name" and its zero take offsets 0 to 4, "num" and
// its zero 5 to 8. Built from the literal alone, the string would end at the first zero. Offset 5
// is the first number of the second entry in kTwoCols.
const std::string kTwoNames("name\0num", 9);
const char kSelect[] = "select name, num from t";

// The row length 12 is the 10 bytes of the CHAR plus the 2 of the SMALLINT, so it must change
// together with kTwoCols and two_col_row.
std::string two_col_describe(int32_t id, int32_t kind = 2) {
  return describe_reply(kind, id, 12, kTwoCols, kTwoNames);
}

// Builds the 12 bytes kTwoCols describes: the name is padded with blanks, or cut, to exactly 10
// bytes, and the number follows in two. For ("ann", 4) that is "ann", seven blanks and be16(4).
std::string two_col_row(const std::string &name, int32_t num) {
  std::string r = name;
  r.resize(10, ' ');
  return r + be16(num);
}

// Covers the start of the request up to the text. The codes after it are left to each test because
// they differ: 22 or 111, then 49, then either 12 or the messages of an OPEN or EXECUTE.
std::string prepare_msg(const std::string &text, int32_t marks) { return be16(2) + be16(marks) + str16(text); }

// The runtime state's table of named descriptors, for the tests (nothing
// in the runtime fills it): one bucket chain per name.
struct named_table {
  enum { BUCKETS = 7 };
  // The table holds raw pointers into entries, nodes and heads, so the object must stay in place
  // and outlive every look-up through the runtime state.
  std::vector<named_descriptor> entries;
  std::vector<name_hash_node> nodes;
  name_hash_node *heads[BUCKETS] = {};
  name_hash_table table{BUCKETS, heads};
  void install(rt_state *st, const std::vector<std::pair<const char *, host_var_list *>> &named) {
    // Both vectors get their final size before any address is taken. Growing them inside the loop
    // could move the elements and leave the chains pointing at freed memory.
    entries.resize(named.size());
    nodes.resize(named.size());
    for (size_t i = 0; i < named.size(); ++i) {
      entries[i] = {named[i].first, named[i].second};
      const int32_t b = name_hash(named[i].first, BUCKETS);
      // Each node goes in front of its bucket's chain, so names that hash alike stay reachable
      // through the next pointer. heads is not cleared here, which is why install is meant to run
      // once per object.
      nodes[i] = {heads[b], &entries[i]};
      heads[b] = &nodes[i];
    }
    st->named_descriptors = &table;
  }
};

// A named descriptor with room for n entries whose names and buffers it
// owns once DESCRIBE filled them.
struct named_desc {
  // list.vars and the indicator pointers lead into these two vectors, so neither may be resized
  // once the constructor has run.
  std::vector<host_var> vars;
  std::vector<int16_t> inds;
  host_var_list list{};
  // The entries start zeroed, with name and data null, and get just an indicator. room becomes the
  // capacity DESCRIBE must respect; count is a starting value that a test can check for change, as
  // with room 3 and count 2.
  explicit named_desc(int16_t room, int32_t count = 0) : vars(room), inds(room) {
    for (int i = 0; i < room; ++i) vars[i].indicator = &inds[i];
    list.count = count;
    list.vars = vars.data();
    list.capacity = room;
  }
  // DESCRIBE hands over heap blocks, so they go back through free. Entries it did not reach still
  // hold null, which free accepts, so a partly filled descriptor is released correctly too.
  ~named_desc() {
    for (host_var &v : vars) {
      free(v.name);
      free(v.data);
    }
  }
};

class PrepareTest : public fake_conn_test {
 protected:
  // The variables are cleared before connecting, because a setting left over from the environment
  // would otherwise shape the new runtime state and change the expected bytes.
  void SetUp() override {
    for (const char *v : {"FET_BUF_SIZE", "QVT_DEFERRED_PREPARE", "QVT_AUTOFREE", "DELIMIDENT", "DBANSIWARN"})
      unsetenv(v);
    connect(CONN_CAP_V600 | CONN_CAP_0x40);
  }
  void TearDown() override {
    unsetenv("FET_BUF_SIZE");
    unsetenv("QVT_DEFERRED_PREPARE");
    fake_conn_test::TearDown();
  }
  // A fresh runtime state (QVT_DEFERRED_PREPARE is read when it is made)
  // and connection.
  void connect(int32_t caps) { open_fake(caps); }
  // Compares addresses and never reads through s, so a test may ask about a record that has just
  // been freed.
  bool listed(const stmt_rec *s) const {
    for (const stmt_rec *r = conn->statements; r; r = r->next)
      if (r == s) return true;
    return false;
  }
  // PREPARE of p1 with its describe reply; the bytes sent are consumed.
  stmt_rec *prepared(const char *text = kSelect, int32_t id = 7, const std::string &describe = "") {
    // Returns null when the look-up or the PREPARE fails, and the caller has to check. Emptying
    // the sent bytes at the end lets a test compare just what its own later calls write.
    stmt_rec *p = stmt_lookup_id("p1", 0);
    if (!p) return nullptr;
    replies({(describe.empty() ? two_col_describe(id) : describe) + eot()});
    if (stmt_prepare(p, text, st) != 0) return nullptr;
    sent();
    return p;
  }
  // A null p makes the declare fail with SQL_E_BAD_STATEMENT and gives null here, so tests that
  // pass on an unchecked prepared() need to check just the cursor. The name is looked up again at
  // the end so that the caller gets the record it leads to after the declare.
  stmt_rec *cursor_on(stmt_rec *p) {
    stmt_rec *c = stmt_lookup_id("c1", 0);
    if (!c || stmt_declare_prepared(c, "c1", p, 0) != 0) return nullptr;
    return stmt_lookup_id("c1", 0);
  }
  char name_out[21] = {};
  int16_t num_out = 0;
  int16_t ind[2] = {};
  // The two entries match kTwoCols in order: the first has 21 bytes of room for the CHAR(10), the
  // second the 2 bytes of num_out. Tests pass them either as outs or, to EXECUTE, as a count and
  // this array.
  host_var out_vars[2] = {{100, 21, name_out, &ind[0], nullptr, 0, 0, 0, nullptr},
                          {101, 2, &num_out, &ind[1], nullptr, 0, 0, 0, nullptr}};
  host_var_list outs{2, out_vars};
};

// ---- PREPARE -------------------------------------------------------------------
TEST_F(PrepareTest, PrepareSendsTheTextAndReadsTheDescription) {
  stmt_rec *p = stmt_lookup_id("p1", 0);
  ASSERT_NE(p, nullptr);
  // Every '?' counts: the one in a string and the one in a comment too.
  const std::string text = "select name, num from t where a = ? and b = '?' -- c = ?";
  replies({two_col_describe(7) + eot()});
  ASSERT_EQ(stmt_prepare(p, (text + "   ").c_str(), st), 0);
  // The three blanks added at the call are gone from the text, and the count is 3: the real
  // marker, the one in quotes and the one in the comment.
  EXPECT_EQ(sent(), prepare_msg(text, 3) + be16(22) + be16(49) + be16(12));
  EXPECT_EQ(p->server_id, 7);
  EXPECT_EQ(p->stmt_type, 2);
  EXPECT_EQ(p->column_count, 2);
  EXPECT_EQ(p->flags & (STMT_PREPARED | STMT_PREPARE_DONE), static_cast<uint32_t>(STMT_PREPARED | STMT_PREPARE_DONE));
  ASSERT_NE(p->text, nullptr);
  EXPECT_EQ(std::string(p->text[0]), text);
  // The record keeps its text as a list of pieces ended by null; PREPARE stores one piece, so the
  // second slot is the end.
  EXPECT_EQ(p->text[1], nullptr);
}

TEST_F(PrepareTest, TextLengthLimitAndBadTexts) {
  stmt_rec *p = stmt_lookup_id("p1", 0);
  ASSERT_NE(p, nullptr);
  // 65535 bytes followed by blanks: sent without the blanks.
  const std::string longest = "select '" + std::string(65535 - 9, 'x') + "'";
  // The 8 characters of "select '" and the closing quote make 9, hence 65535 - 9 filler bytes.
  // 65535 is also the largest value an unsigned 16-bit length can hold.
  ASSERT_EQ(longest.size(), 65535u);
  replies({two_col_describe(3) + eot()});
  ASSERT_EQ(stmt_prepare(p, (longest + "    ").c_str(), st), 0);
  EXPECT_EQ(sent(), prepare_msg(longest, 0) + be16(22) + be16(49) + be16(12));

  // One byte more, trailing blanks or not: -460 and nothing written, also
  // nothing of the release of the statement p1 held.
  const std::string too_long = longest + "x";
  p = stmt_lookup_id("p1", 0);
  ASSERT_NE(p, nullptr);
  // One reply is enough: the statement with id 3 is released before the new text is refused for
  // its length, and the refused text itself sends nothing that needs an answer.
  replies({eot()});
  EXPECT_EQ(stmt_prepare(p, (too_long + "  ").c_str(), st), SQL_E_TEXT_TOO_LONG);
  EXPECT_EQ(sent(), be16(4) + be16(3) + be16(11) + be16(12)) << "only the release of the old statement";
  replies({two_col_describe(4) + eot()});
  // The refusal on the client side leaves the record in place, so p is used again without a
  // look-up. Compare a server error, which removes it. The release is not repeated, since id 3 has
  // already gone.
  ASSERT_EQ(stmt_prepare(p, kSelect, st), 0);
  EXPECT_EQ(sent(), prepare_msg(kSelect, 0) + be16(22) + be16(49) + be16(12))
      << "nothing of the refused prepare waited in the send buffer";

  stmt_rec *fresh = stmt_lookup_id("p2", 0);
  ASSERT_NE(fresh, nullptr);
  // Both refusals come before anything is written: a null text is reported as a bad character, a
  // null record as a bad statement.
  EXPECT_EQ(stmt_prepare(fresh, nullptr, st), SQL_E_BAD_CHARACTER);
  EXPECT_EQ(stmt_prepare(nullptr, kSelect, st), SQL_E_BAD_STATEMENT);
  EXPECT_EQ(sent(), "");
}

TEST_F(PrepareTest, PrepareAgainReleasesTheHeldStatementInARequestOfItsOwn) {
  stmt_rec *p = prepared();
  ASSERT_NE(p, nullptr);
  // Two replies are queued because the release of id 7 is a request with its own answer; the
  // description of the new statement, one 4-byte INTEGER column, comes in the second.
  replies({eot(), describe_reply(2, 8, 4, {{0, 0, 2, 0}}, std::string("n\0", 2)) + eot()});
  ASSERT_EQ(stmt_prepare(p, "select n from u", st), 0);
  ASSERT_GE(fake.packets.size(), 2u);
  EXPECT_EQ(sent(), be16(4) + be16(7) + be16(11) + be16(12) + prepare_msg("select n from u", 0) + be16(22) +
                        be16(49) + be16(12));
  EXPECT_EQ(p->server_id, 8);
  EXPECT_EQ(std::string(p->text[0]), "select n from u") << "the text follows the new statement";
  EXPECT_EQ(p->column_count, 1);
}

TEST_F(PrepareTest, ServerErrorRemovesTheRecord) {
  stmt_rec *p = stmt_lookup_id("p1", 0);
  ASSERT_NE(p, nullptr);
  replies({be16(13) + be16(-201) + be16(0) + be16(0) + str16("syntax") + eot()});
  EXPECT_EQ(stmt_prepare(p, "selec x", st), -201);
  // The record was removed by the failed PREPARE, so p is now just an address to search for and
  // must not be read.
  EXPECT_FALSE(listed(p));
}

TEST_F(PrepareTest, LostConnectionDuringPrepareLeavesNoRecordBehind) {
  stmt_rec *p = stmt_lookup_id("p1", 0);
  ASSERT_NE(p, nullptr);
  replies({});  // the receive finds the connection gone
  // The loss closes the connection, and its records go with it. The test therefore checks that no
  // connection is current and leaves p alone.
  EXPECT_EQ(stmt_prepare(p, kSelect, st), LOST_STATUS);
  EXPECT_EQ(conn_current(), nullptr);
}

// A stand-in converter that writes every byte twice (factor 2.0) and
// refuses the byte 0xFF as a character it cannot convert.
int32_t doubling(qz_cv *cv, const char **in, int32_t *left, char **out, int32_t *room, int32_t *) {
  // With left null the input is taken to end at its zero byte; otherwise exactly *left bytes are
  // converted.
  while (left ? *left > 0 : true) {
    const unsigned char b = static_cast<unsigned char>(**in);
    // The input pointer is not moved past the refused byte, so on return it still points at the
    // character that failed.
    if (b == 0xFF) {
      cv->error = QZ_EILSEQ;
      return -1;
    }
    // Room is checked for the whole pair before either byte is written, so a full buffer never
    // ends in half a character.
    if (*room < 2) {
      cv->error = QZ_E2BIG;
      return -1;
    }
    // With out null nothing is stored but the room is still used up, so a caller can measure how
    // much a text needs.
    if (out) {
      *(*out)++ = static_cast<char>(b);
      *(*out)++ = static_cast<char>(b);
    }
    *room -= 2;
    ++*in;
    if (left) --*left;
    // The zero byte has been doubled like the others by the time the loop ends, so the terminator
    // takes two bytes of room as well.
    if (!left && b == 0) break;
  }
  return 0;
}

TEST_F(PrepareTest, TextTravelsInTheDatabaseCodeSet) {
  qz_byte_tree unused{};
  qz_cv twice{};
  // The stated factor must agree with what doubling does, two bytes out for each byte in, because
  // callers may size their buffers from it.
  twice.expansion = 2.0f;
  twice.tree1 = &unused;
  twice.conv = doubling;
  // The converter is shared state outside the fixture, so the old one is kept here and put back
  // after the loop; otherwise later tests would have their texts doubled.
  qz_cv *saved = loc_state.cv_client_to_db;
  loc_state.cv_client_to_db = &twice;
  struct row {
    std::string text;
    int32_t code;
    std::string sent;
  };
  // 40000 bytes are within the limit of 65535, but doubled they make 80000, which shows that the
  // limit applies to the converted text.
  const std::string half(40000, 'x');  // fits before, not after the conversion
  // In the first row the blanks are cut before the conversion, and the marker count is 1 although
  // the converted text holds two question marks: markers are counted in the client's text.
  const std::vector<row> rows = {
      {"select ?  ", 0, prepare_msg("sseelleecctt  ??", 1) + be16(22) + be16(49) + be16(12)},
      {half, SQL_E_TEXT_TOO_LONG, ""},
      {"select '\xff'", LOC_E_BAD_SEQUENCE, ""},
  };
  int n = 0;
  for (const row &r : rows) {
    // Each row uses a name of its own, p1 to p3, so that no release of an earlier statement gets
    // into the bytes compared.
    stmt_rec *p = stmt_lookup_id(("p" + std::to_string(++n)).c_str(), 0);
    ASSERT_NE(p, nullptr);
    replies({two_col_describe(3) + eot()});
    EXPECT_EQ(stmt_prepare(p, r.text.c_str(), st), r.code) << n;
    EXPECT_EQ(sent(), r.sent) << n;
  }
  loc_state.cv_client_to_db = saved;
}

TEST_F(PrepareTest, PlaceholdersAreCountedByCharactersOfTheClientLocale) {
  mbtest::test_locale dbcs;
  mbtest::make_locale(mbtest::dbcs_def(), &dbcs);
  qz_locale *saved = loc_state.client_locale;
  loc_state.client_locale = dbcs.loc;
  stmt_rec *p = stmt_lookup_id("p1", 0);
  ASSERT_NE(p, nullptr);
  // The two bytes A4 A1 form one character of the double-byte test locale, so the scan steps over
  // both and then counts the marker.
  const std::string good = "select \xa4\xa1 ?";
  replies({two_col_describe(3) + eot()});
  const int32_t ok = stmt_prepare(p, good.c_str(), st);
  const std::string sent_good = sent();
  stmt_rec *q = stmt_lookup_id("p2", 0);
  // Here A4 is followed by a blank, which cannot be its second byte. The text is refused before
  // anything is sent. A failed look-up gives 0, which the later check reports as a wrong result.
  const int32_t bad = q ? stmt_prepare(q, "select \xa4 ?", st) : 0;
  loc_state.client_locale = saved;
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(sent_good, prepare_msg(good, 1) + be16(22) + be16(49) + be16(12));
  EXPECT_EQ(bad, SQL_E_BAD_CHARACTER) << "a lead byte without its second byte";
  EXPECT_EQ(sent(), "");
}

// ---- the deferred prepare --------------------------------------------------------
TEST_F(PrepareTest, DeferredPrepareTravelsWithTheNextOpen) {
  struct row {
    int32_t caps;
    // The code that asks for the description: 111 when the prepare is deferred and the connection
    // has CONN_CAP_0x40, else 22. A prepare sent at once uses 22 even on a connection with that
    // capability.
    int32_t describe_code;
  };
  for (const row &r : {row{CONN_CAP_V600 | CONN_CAP_0x40, 111}, row{CONN_CAP_V600, 22}}) {
    setenv("QVT_DEFERRED_PREPARE", "1", 1);
    connect(r.caps);
    stmt_rec *p = stmt_lookup_id("p1", 0);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(stmt_prepare(p, kSelect, st), 0);
    EXPECT_EQ(fake.sent, "") << "PREPARE sends nothing";
    // STMT_PREPARED does not mean the server knows the statement: in a deferred prepare it is set
    // while server_id is still -1. It is what lets a cursor be declared on the record now.
    EXPECT_TRUE(p->flags & STMT_PREPARED);
    EXPECT_EQ(p->server_id, -1);

    host_var_list *d = nullptr;
    stmt_rec *c = cursor_on(p);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(p->flags & (STMT_CURSOR_LINKED | STMT_DEFER_PREPARE),
              static_cast<uint32_t>(STMT_CURSOR_LINKED | STMT_DEFER_PREPARE));
    EXPECT_EQ(stmt_describe(p, &d, nullptr), SQL_E_NOT_DESCRIBED) << "the description has not arrived";
    EXPECT_EQ(d, nullptr);

    // A single reply serves the whole request: its description belongs to the prepare, and the end
    // mark also completes the OPEN.
    replies({two_col_describe(9) + eot()});
    ASSERT_EQ(stmt_open(c, nullptr, nullptr, nullptr, 0, 0), 0) << r.describe_code;
    // The cursor takes the prepared record's id (none yet: the server
    // takes it for the statement this request prepares).
    EXPECT_EQ(sent(), prepare_msg(kSelect, 0) + be16(r.describe_code) + be16(49) + be16(4) + be16(-1) + be16(3) +
                          str16("c1") + be16(6) + be16(12))
        << "the prepare begins the OPEN's request";
    EXPECT_EQ(p->server_id, 9);
    EXPECT_EQ(c->server_id, 9);
    // The pointers are equal, not just the contents. The prepared record owns these blocks, so
    // freeing them through the cursor as well would be a double free.
    EXPECT_EQ(c->columns, p->columns) << "one description, shared";
    EXPECT_EQ(c->fetch_buf, p->fetch_buf);

    replies({row_reply(two_col_row("ann", 4)) + done_reply(1) + eot()});
    ASSERT_EQ(stmt_fetch(c, nullptr, &outs, nullptr, nullptr), 0);
    // The first 9 is the statement id that came with the description, the second 9 is the fetch
    // message, followed by the buffer size offered.
    EXPECT_EQ(sent(), be16(4) + be16(9) + be16(9) + be16(4096) + be16(12));
    EXPECT_EQ(num_out, 4);

    ASSERT_EQ(stmt_describe(p, &d, nullptr), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->count, 2);
    free(d);

    replies({eot()});
    ASSERT_EQ(stmt_close(c), 0);
    // The request has 10, which closes the cursor, but not 11, which would release the statement;
    // that is why the next OPEN can use id 9 again.
    EXPECT_EQ(sent(), be16(4) + be16(9) + be16(10) + be16(12)) << "a prepared statement is not released";
    replies({eot()});
    ASSERT_EQ(stmt_open(c, nullptr, nullptr, nullptr, 0, 0), 0);
    // The second OPEN is shorter by the text, which the server already holds, and by the cursor
    // name, which was sent with the first.
    EXPECT_EQ(sent(), be16(4) + be16(9) + be16(6) + be16(12)) << "the second OPEN names the prepared statement";
    unsetenv("QVT_DEFERRED_PREPARE");
  }
}

TEST_F(PrepareTest, BadDescriptionForALinkedCursorDropsTheConnectionCleanly) {
  // The second describe of the shared description does not hold together:
  // the reader frees the prepared record's blocks and the connection goes
  // with both records, the cursor's copies of those blocks not freed again.
  setenv("QVT_DEFERRED_PREPARE", "1", 1);
  connect(CONN_CAP_V600 | CONN_CAP_0x40);
  stmt_rec *p = stmt_lookup_id("p1", 0);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(stmt_prepare(p, kSelect, st), 0);
  stmt_rec *c = cursor_on(p);
  ASSERT_NE(c, nullptr);
  replies({two_col_describe(9) + eot()});
  ASSERT_EQ(stmt_open(c, nullptr, nullptr, nullptr, 0, 0), 0);
  replies({eot()});
  ASSERT_EQ(stmt_close(c), 0);
  // A row length of -4 with no columns cannot be a valid description, so the reader gives up after
  // it has begun to replace the old one.
  replies({describe_reply(2, 9, -4, {}, "") + eot()});
  // Both ids are reset, and the next line clears STMT_PREPARED, so that the OPEN sends the text
  // again and reads a second description into blocks the cursor still shares.
  c->server_id = p->server_id = -1;  // as a lost statement id would leave it: the text is sent again
  p->flags &= ~STMT_PREPARED;
  // The failure takes the connection and both records with it, so neither p nor c may be touched
  // after this call.
  EXPECT_EQ(stmt_open(c, nullptr, nullptr, nullptr, 0, 0), SQL_E_UNEXPECTED);
  EXPECT_EQ(conn_current(), nullptr);
}

TEST_F(PrepareTest, CombinedOpenOfALinkedCursorTravelsWithItsFirstFetch) {
  // OPTOFC: OPEN only remembers; the first FETCH carries the deferred
  // prepare, the open and the fetch. The fetch buffer made for that FETCH
  // is the prepared record's, like the description that replaces it, and
  // the named output descriptor is described before the first row.
  setenv("QVT_DEFERRED_PREPARE", "1", 1);
  for (const bool scroll : {false, true}) {
    connect(CONN_CAP_V600 | CONN_CAP_0x40);
    // The setting belongs to the connection, and connect has just made a new one, so it has to be
    // set in each pass.
    conn->optofc = 1;
    stmt_rec *p = stmt_lookup_id("p1", 0);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(stmt_prepare(p, kSelect, st), 0);
    stmt_rec *c = stmt_lookup_id("c1", 0);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(stmt_declare_prepared(c, "c1", p, scroll ? STMT_SCROLL : 0), 0);
    c = stmt_lookup_id("c1", 0);
    ASSERT_EQ(stmt_open(c, nullptr, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(sent(), "") << "OPEN waits for the first FETCH";
    // One reply answers three messages in order: the description for the prepare, then the row,
    // and for a scroll cursor also 25 with the 32-bit position of that row.
    replies({two_col_describe(9) + row_reply(two_col_row("ann", 5)) + (scroll ? be16(25) + be32(1) : "") + eot()});
    const fetch_spec next{0, scroll ? STMT_FETCH_FIRST : STMT_FETCH_NEXT, 0};
    named_desc two(2);
    named_table table;
    // The table is installed after connect, because connect makes a fresh runtime state and an
    // earlier entry would be lost with the old one.
    table.install(st, {{"out", &two.list}});
    ASSERT_EQ(stmt_fetch(c, nullptr, &outs, "out", &next), 0) << scroll;
    EXPECT_EQ(two.list.count, 2) << "the description that came with the FETCH fills the named descriptor";
    EXPECT_STREQ(two.vars[0].name, "name");
    // A scroll fetch uses message 23 and carries a 32-bit row number before the buffer size; a
    // sequential one is just 9 and the size.
    const std::string fetch = scroll ? be16(23) + be16(6) + be32(1) + be16(4096) : be16(9) + be16(4096);
    // The order is fixed: prepare, statement id, cursor name, open, fetch. The id is -1 because
    // the description that brings the real one is still to come. A scroll cursor adds 24 before
    // the open.
    EXPECT_EQ(sent(), prepare_msg(kSelect, 0) + be16(111) + be16(49) + be16(4) + be16(-1) + be16(3) + str16("c1") +
                          (scroll ? be16(24) : "") + be16(6) + fetch + be16(12))
        << scroll;
    EXPECT_EQ(num_out, 5);
    EXPECT_EQ(c->fetch_buf, p->fetch_buf);
    EXPECT_EQ(c->server_id, 9);
  }
}

TEST_F(PrepareTest, OpenPreparesADeferredRecordWithTheCursorText) {
  // The records as a per-statement deferral leaves them: P deferred and not
  // yet prepared, linked to cursor C that carries the text.
  stmt_rec *p = stmt_lookup_id("p1", 0);
  stmt_rec *c = stmt_lookup_id("c1", 0);
  ASSERT_TRUE(p && c);
  const char *pieces[] = {kSelect, nullptr};
  ASSERT_EQ(stmt_declare(c, "c1", pieces, nullptr, nullptr, 0), 0);
  // The record is initialised first and linked afterwards. The two linked pointers must be set as
  // a pair, each leading to the other, and the flags go on the prepared side.
  stmt_init(p);
  c->linked = p;
  p->linked = c;
  p->flags |= STMT_CURSOR_LINKED | STMT_DEFER_PREPARE;

  replies({two_col_describe(5) + eot()});
  ASSERT_EQ(stmt_open(c, nullptr, nullptr, nullptr, 0, 0), 0);
  // No 4 with an id stands before the cursor name here: the cursor was declared from text and does
  // not carry STMT_PREPARED, unlike one declared on a prepared record.
  EXPECT_EQ(sent(), prepare_msg(kSelect, 0) + be16(111) + be16(49) + be16(3) + str16("c1") + be16(6) + be16(12));
  EXPECT_TRUE(p->flags & STMT_PREPARED);
  EXPECT_EQ(p->server_id, 5);
  EXPECT_EQ(c->server_id, 5);
  EXPECT_EQ(c->stmt_type, 2);
  // The prepared record had no text of its own; OPEN gives it that of the cursor, so it describes
  // itself as if PREPARE had been called on it.
  ASSERT_NE(p->text, nullptr);
  EXPECT_STREQ(p->text[0], kSelect);
}

TEST_F(PrepareTest, DeferredRecordExecutesWithoutIdOrText) {
  setenv("QVT_DEFERRED_PREPARE", "1", 1);
  connect(CONN_CAP_V600 | CONN_CAP_0x40);
  stmt_rec *p = stmt_lookup_id("p1", 0);
  ASSERT_NE(p, nullptr);
  const std::string text = "select name, num from t where k = 1";
  ASSERT_EQ(stmt_prepare(p, text.c_str(), st), 0);
  p->flags |= STMT_DEFER_PREPARE;  // as a per-statement deferral marks it
  replies({two_col_describe(6) + row_reply(two_col_row("al", 1)) + done_reply(1) + eot()});
  ASSERT_EQ(stmt_execute(p, nullptr, 0, nullptr, 2, out_vars, 0), 0);
  // EXECUTE runs the statement (16) and releases it (11) in the request that also prepares it. No
  // id is named, since none is known yet.
  EXPECT_EQ(sent(), prepare_msg(text, 0) + be16(111) + be16(49) + be16(16) + be16(11) + be16(12));
  EXPECT_EQ(num_out, 1);

  // The deferred messages are used up: the next EXECUTE sends the text.
  replies({two_col_describe(7) + row_reply(two_col_row("bo", 2)) + done_reply(1) + eot()});
  ASSERT_EQ(stmt_execute(p, nullptr, 0, nullptr, 2, out_vars, 0), 0);
  // The text now goes out directly with message 1, which still has a marker count of 0 before it.
  // The description is asked for with 22, although the same connection used 111 for the deferred
  // prepare.
  EXPECT_EQ(sent(), be16(1) + be16(0) + str16(text) + be16(22) + be16(16) + be16(11) + be16(12));
  EXPECT_EQ(num_out, 2);
}

TEST_F(PrepareTest, ExecuteOfAPreparedStatementNamesIt) {
  stmt_rec *p = prepared("select name, num from t where k = 3");
  ASSERT_NE(p, nullptr);
  replies({row_reply(two_col_row("cy", 3)) + done_reply(1) + eot()});
  ASSERT_EQ(stmt_execute(p, nullptr, 0, nullptr, 2, out_vars, 0), 0);
  EXPECT_EQ(sent(), be16(4) + be16(7) + be16(16) + be16(11) + be16(12));
  EXPECT_EQ(num_out, 3);
  // The 11 at the end of the request has released id 7 on the server, so the record must forget
  // it; a later request that named it would refer to nothing.
  EXPECT_EQ(p->server_id, -1) << "EXECUTE released the statement";
}

TEST_F(PrepareTest, DeferredTextColumnSizesTheFetchBufferFromFetBufSize) {
  // A TEXT column: rows of 56 + 4 bytes. Only a deferred prepare's reply
  // takes FET_BUF_SIZE; others keep the row size.
  const std::string describe = describe_reply(2, 4, 60, {{0, 0, 12, 56}, {2, 56, 2, 0}}, std::string("t\0n\0", 4));
  setenv("FET_BUF_SIZE", "8000", 1);
  stmt_rec *p = prepared(kSelect, 4, describe);
  ASSERT_NE(p, nullptr);
  // The statement was prepared at once, so the buffer holds exactly one row of 56 + 4 = 60 bytes,
  // whatever FET_BUF_SIZE says.
  EXPECT_EQ(p->fetch_buf_size, 60);

  setenv("QVT_DEFERRED_PREPARE", "1", 1);
  connect(CONN_CAP_V600 | CONN_CAP_0x40);
  p = stmt_lookup_id("p1", 0);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(stmt_prepare(p, kSelect, st), 0);
  stmt_rec *c = cursor_on(p);
  ASSERT_NE(c, nullptr);
  replies({describe + eot()});
  ASSERT_EQ(stmt_open(c, nullptr, nullptr, nullptr, 0, 0), 0);
  // The setting now applies and gives room for 133 whole rows of 60 bytes. The cursor must show
  // the same size as the prepared record, because both point at the same buffer.
  EXPECT_EQ(p->fetch_buf_size, 8000);
  EXPECT_EQ(c->fetch_buf_size, 8000);
  setenv("FET_BUF_SIZE", "30", 1);
  replies({describe + eot()});
  ASSERT_EQ(stmt_close(c), 0);
  sent();
}

// ---- DESCRIBE ------------------------------------------------------------------
TEST_F(PrepareTest, DescribeResultIsTheStatementType) {
  // A SELECT, kind 2, gives 0 so that callers can treat it as plain success. Other kinds come back
  // as the positive result itself, which is therefore not an error, and kind 33 also sets a
  // warning.
  struct row {
    int32_t kind;
    int32_t code;
    char warning;
  };
  for (const row &r : {row{2, 0, ' '}, row{4, 4, ' '}, row{33, 33, 'W'}}) {
    stmt_rec *p = prepared(kSelect, 7, two_col_describe(7, r.kind));
    ASSERT_NE(p, nullptr) << r.kind;
    host_var_list *d = nullptr;
    EXPECT_EQ(stmt_describe(p, &d, nullptr), r.code) << r.kind;
    EXPECT_EQ(*rt_status_code_addr(), r.code);
    EXPECT_EQ(sql_comm_area.warnings[4], r.warning) << r.kind;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->count, 2) << "the descriptor is filled for every kind";
    free(d);
    replies({eot()});
    // The record is removed at the end of each pass, so that the next prepared() starts with a new
    // p1 and sends no release first.
    ASSERT_EQ(stmt_free(p), 0);
    sent();
  }
}

TEST_F(PrepareTest, AllocatedAndNamedDescriptorsOfTheColumns) {
  // CHAR(10) NOT NULL, CHAR(3), SMALLINT, and two floats the server stores
  // as DECIMAL (flag 0x0400): precision 8 (SMALLFLOAT) and 16 (FLOAT).
  const std::vector<col_spec> cols = {{0, 0, 0 | 0x0100, 10},
                                      {2, 10, 0, 3},
                                      {4, 13, 1, 0},
                                      {6, 15, 5 | 0x0400, 8 << 8},
                                      {8, 20, 5 | 0x0400, 16 << 8}};
  const std::string names("a\0b\0c\0d\0e\0", 10);
  // The row of 29 bytes is 10 + 3 + 2 for the first three columns, then 5 for the decimal of
  // precision 8 and 9 for that of precision 16, which matches the offsets 10, 13, 15 and 20.
  stmt_rec *p = prepared(kSelect, 7, describe_reply(2, 7, 29, cols, names));
  ASSERT_NE(p, nullptr);

  host_var_list *d = nullptr;
  ASSERT_EQ(stmt_describe(p, &d, nullptr), 0);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->count, 5);
  // The entries follow the header in the same allocation, so one free(d) releases the descriptor
  // and its entries. They come without buffers or indicators, which the caller has to supply.
  EXPECT_EQ(d->vars, reinterpret_cast<host_var *>(d + 1)) << "one block";
  struct want {
    int16_t type, length;
    const char *name;
  };
  // The decimals are presented as the floats they stand for: precision 8 becomes type 4 with 4
  // bytes, precision 16 type 3 with 8. The SMALLINT reports length 0, since its size follows from
  // its type.
  const want alloc[] = {{0, 10, "a"}, {0, 3, "b"}, {1, 0, "c"}, {4, 4, "d"}, {3, 8, "e"}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(d->vars[i].type, alloc[i].type) << i << ": NOT NULL is not marked here";
    EXPECT_EQ(d->vars[i].length, alloc[i].length) << i;
    EXPECT_STREQ(d->vars[i].name, alloc[i].name);
    EXPECT_EQ(d->vars[i].data, nullptr);
    EXPECT_EQ(d->vars[i].indicator, nullptr);
  }
  free(d);

  // The named form marks NOT NULL, copies the names and gives each entry
  // a buffer of the value's storage.
  named_desc five(5), three(3, 2);
  named_table table;
  table.install(st, {{"five", &five.list}, {"three", &three.list}});
  ASSERT_EQ(stmt_describe(p, nullptr, "five"), 0);
  EXPECT_EQ(five.list.count, 5);
  EXPECT_EQ(five.vars[0].type, 0x0100);
  EXPECT_EQ(five.vars[1].type, 0);
  EXPECT_EQ(five.vars[3].type, 4);
  EXPECT_NE(five.vars[4].name, p->names + 8) << "a heap copy";
  EXPECT_STREQ(five.vars[4].name, "e");
  EXPECT_EQ(five.vars[0].indicator, &five.inds[0]) << "the indicator is kept";
  for (const host_var &v : five.vars) EXPECT_NE(v.data, nullptr);
  // A second DESCRIBE replaces the names and buffers (the sanitizer sees
  // the old ones freed, not lost).
  ASSERT_EQ(stmt_describe(p, nullptr, "five"), 0);

  // Five columns do not fit a capacity of 3. This is found before any entry is filled, so the
  // descriptor stays as the caller left it.
  EXPECT_EQ(stmt_describe(p, nullptr, "three"), SQL_E_DESC_TOO_SMALL);
  EXPECT_EQ(three.list.count, 2) << "the count stays";
  EXPECT_EQ(three.vars[0].name, nullptr);
  EXPECT_EQ(stmt_describe(p, nullptr, "none"), SQL_E_NO_DESCRIPTOR);
}

TEST_F(PrepareTest, CharacterLengthsGrowByTheConversionFactor) {
  stmt_rec *p = prepared(kSelect, 7,
                         describe_reply(2, 7, 17, {{0, 0, 0, 10}, {2, 10, 0, 3}, {4, 13, 2, 0}},
                                        std::string("a\0b\0c\0", 6)));
  ASSERT_NE(p, nullptr);
  // Only the factor is read from the converter here.
  qz_cv wide{};
  wide.expansion = 1.5f;
  // Lengths of results depend on the converter from database to client, the opposite direction to
  // the one used for statement text. It is put back right after the call, before any check can end
  // the test.
  qz_cv *saved = loc_state.cv_db_to_client;
  loc_state.cv_db_to_client = &wide;
  host_var_list *d = nullptr;
  const int32_t rc = stmt_describe(p, &d, nullptr);
  loc_state.cv_db_to_client = saved;
  ASSERT_EQ(rc, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->vars[0].length, 15);
  EXPECT_EQ(d->vars[1].length, 5) << "4.5 rounds up";
  EXPECT_EQ(d->vars[2].length, 0) << "INTEGER keeps its length";
  free(d);
}

TEST_F(PrepareTest, NamedDescriptorStopsAtAColumnWithoutStorage) {
  // Type 20 has no storage size: -486 at the second entry, the first filled.
  stmt_rec *p = prepared(kSelect, 7,
                         describe_reply(2, 7, 12, {{0, 0, 1, 0}, {2, 2, 20, 0}}, std::string("a\0b\0", 4)));
  ASSERT_NE(p, nullptr);
  named_desc two(2);
  named_table table;
  table.install(st, {{"two", &two.list}});
  // The entries are filled in order and the work is not undone on failure, so the first keeps its
  // name and buffer. The descriptor owns these and its destructor frees them.
  EXPECT_EQ(stmt_describe(p, nullptr, "two"), VAL_E_NO_SIZE);
  EXPECT_STREQ(two.vars[0].name, "a");
  EXPECT_NE(two.vars[0].data, nullptr);
  EXPECT_EQ(two.vars[1].data, nullptr);
}

TEST_F(PrepareTest, DescribeRefusals) {
  EXPECT_EQ(stmt_describe(nullptr, nullptr, "x"), SQL_E_BAD_STATEMENT);
  stmt_rec *s = stmt_lookup_id("p1", 0);
  ASSERT_NE(s, nullptr);
  host_var_list *d = nullptr;
  // A record that has only been looked up holds no statement. The deferral flag alone changes the
  // answer to "not described yet", and the output pointer stays null in both cases.
  EXPECT_EQ(stmt_describe(s, &d, nullptr), SQL_E_NO_STATEMENT);
  s->flags |= STMT_DEFER_PREPARE;
  EXPECT_EQ(stmt_describe(s, &d, nullptr), SQL_E_NOT_DESCRIBED);
  EXPECT_EQ(d, nullptr);
}

TEST_F(PrepareTest, FirstScrollFetchOfADeferredCombinedOpenFillsTheNamedDescriptor) {
  setenv("QVT_DEFERRED_PREPARE", "1", 1);
  connect(CONN_CAP_V600 | CONN_CAP_0x40);
  conn->optofc = 1;
  stmt_rec *c = stmt_lookup_id("c1", 0);
  ASSERT_NE(c, nullptr);
  const char *pieces[] = {kSelect, nullptr};
  // The outputs are bound when the cursor is declared, so the fetches below pass null for them and
  // num_out is filled all the same.
  ASSERT_EQ(stmt_declare(c, "c1", pieces, nullptr, &outs, STMT_SCROLL), 0);
  replies({two_col_describe(5) + eot()});
  ASSERT_EQ(stmt_open(c, nullptr, nullptr, nullptr, 0, 0), 0);
  named_desc two(2);
  named_table table;
  table.install(st, {{"out", &two.list}});
  replies({row_reply(two_col_row("ann", 8)) + be16(25) + be32(1) + eot()});
  const fetch_spec first{0, STMT_FETCH_FIRST, 0};
  ASSERT_EQ(stmt_fetch(c, nullptr, nullptr, "out", &first), 0);
  EXPECT_EQ(two.list.count, 2);
  EXPECT_STREQ(two.vars[1].name, "num");
  EXPECT_EQ(num_out, 8);
  // Later fetches leave the descriptor alone.
  char *kept = two.vars[1].name;
  replies({row_reply(two_col_row("bo", 9)) + be16(25) + be32(2) + eot()});
  const fetch_spec second{2, STMT_FETCH_ABSOLUTE, 0};
  ASSERT_EQ(stmt_fetch(c, nullptr, nullptr, "out", &second), 0);
  // Compares addresses, not texts: filling the descriptor again would have freed this name and put
  // a new copy in its place.
  EXPECT_EQ(two.vars[1].name, kept);
}

// ---- FREE ----------------------------------------------------------------------
TEST_F(PrepareTest, FreeOfAStatementACursorUsesLeavesTheCursorWorking) {
  stmt_rec *p = prepared();
  ASSERT_NE(p, nullptr);
  stmt_rec *c = cursor_on(p);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->linked, p);
  EXPECT_EQ(p->linked, c);
  replies({eot()});
  ASSERT_EQ(stmt_open(c, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(sent(), be16(4) + be16(7) + be16(3) + str16("c1") + be16(6) + be16(12));

  // No reply is queued because nothing is sent. The cursor is still open on id 7, so the record
  // goes but its description and the duty to release the statement pass to the cursor.
  ASSERT_EQ(stmt_free(p), 0);
  EXPECT_EQ(sent(), "") << "the server statement stays for the cursor";
  EXPECT_FALSE(listed(p));
  EXPECT_EQ(c->linked, nullptr);

  // Both rows arrive in one reply, and no other is queued for the second FETCH, so that one has to
  // find its row in what the first brought back.
  replies({row_reply(two_col_row("bo", 2)) + row_reply(two_col_row("cy", 3)) + done_reply(2) + eot()});
  ASSERT_EQ(stmt_fetch(c, nullptr, &outs, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(name_out, 2), "bo");
  ASSERT_EQ(stmt_fetch(c, nullptr, &outs, nullptr, nullptr), 0);
  EXPECT_EQ(num_out, 3);
  sent();

  replies({eot()});
  ASSERT_EQ(stmt_close(c), 0);
  EXPECT_EQ(sent(), be16(4) + be16(7) + be16(10) + be16(12));
  replies({eot()});
  ASSERT_EQ(stmt_free(c), 0);
  EXPECT_EQ(sent(), be16(4) + be16(7) + be16(11) + be16(12)) << "the cursor owns the statement now";
  EXPECT_FALSE(listed(c));
}

TEST_F(PrepareTest, FreeByKindAndState) {
  // Kind 1 (a DATABASE-class statement): nothing sent, the record gone.
  stmt_rec *p = prepared("database d", 7, describe_reply(1, 7, 0, {}, ""));
  ASSERT_NE(p, nullptr);
  // No reply is queued here: a request sent for this kind would be left without an answer, besides
  // failing the check on the bytes.
  ASSERT_EQ(stmt_free(p), 0);
  EXPECT_EQ(sent(), "");
  EXPECT_FALSE(listed(p));

  // A prepared SELECT: 4 id and 11.
  p = prepared();
  ASSERT_NE(p, nullptr);
  replies({eot()});
  ASSERT_EQ(stmt_free(p), 0);
  EXPECT_EQ(sent(), be16(4) + be16(7) + be16(11) + be16(12));

  // An open cursor (not linked): closed and released in one request.
  p = prepared();
  stmt_rec *c = cursor_on(p);
  ASSERT_NE(c, nullptr);
  replies({eot()});
  ASSERT_EQ(stmt_open(c, nullptr, nullptr, nullptr, 0, 0), 0);
  sent();
  // Freeing the prepared record first breaks the link and makes the cursor the owner, so the later
  // free of the cursor sends both 10 and 11.
  ASSERT_EQ(stmt_free(p), 0);
  replies({eot()});
  ASSERT_EQ(stmt_free(c), 0);
  EXPECT_EQ(sent(), be16(4) + be16(7) + be16(10) + be16(11) + be16(12));
  EXPECT_FALSE(listed(c));

  // An open cursor still linked: closed without release; the prepared
  // record keeps the statement and its description, and releases it later.
  p = prepared();
  c = cursor_on(p);
  ASSERT_NE(c, nullptr);
  replies({eot()});
  ASSERT_EQ(stmt_open(c, nullptr, nullptr, nullptr, 0, 0), 0);
  sent();
  replies({eot()});
  ASSERT_EQ(stmt_free(c), 0);
  EXPECT_EQ(sent(), be16(4) + be16(7) + be16(10) + be16(12));
  EXPECT_FALSE(listed(c));
  EXPECT_FALSE(p->flags & STMT_CURSOR_LINKED);
  host_var_list *d = nullptr;
  // The cursor has just been freed while it held copies of these pointers. A correct column name
  // shows that the blocks stayed with the prepared record.
  ASSERT_EQ(stmt_describe(p, &d, nullptr), 0);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->vars[1].name, "num");
  free(d);
  replies({eot()});
  ASSERT_EQ(stmt_free(p), 0);
  EXPECT_EQ(sent(), be16(4) + be16(7) + be16(11) + be16(12));

  EXPECT_EQ(stmt_free(nullptr), SQL_E_BAD_STATEMENT);
}

TEST_F(PrepareTest, FreeOfACursorFreedAtCloseTakesItsPreparedRecord) {
  stmt_rec *p = prepared();
  stmt_rec *c = cursor_on(p);
  ASSERT_NE(c, nullptr);
  replies({eot()});
  ASSERT_EQ(stmt_open(c, nullptr, nullptr, nullptr, 0, 0), 0);
  sent();
  // The flag is set by hand after the OPEN. It extends the free of the cursor to the prepared
  // record linked to it, so after the call both p and c are dangling.
  c->flags |= STMT_FREE_AT_CLOSE;
  replies({eot()});
  ASSERT_EQ(stmt_free(c), 0);
  EXPECT_EQ(sent(), be16(4) + be16(7) + be16(10) + be16(12));
  EXPECT_EQ(conn->statements, nullptr) << "both records removed";
}

TEST_F(PrepareTest, DeclareOfARecordHoldingAPreparedStatementStartsAfresh) {
  stmt_rec *p = prepared();
  stmt_rec *c = cursor_on(p);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->flags & STMT_PREPARED);
  const char *pieces[] = {"select x from v", nullptr};
  // DECLARE has to undo the link on both sides before it reuses the record. It sends no release,
  // because id 7 is still in use by the prepared record.
  ASSERT_EQ(stmt_declare(c, "c1", pieces, nullptr, nullptr, 0), 0);
  EXPECT_EQ(sent(), "") << "the linked cursor's statement is the prepared record's";
  stmt_rec *fresh = stmt_lookup_id("c1", 0);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->linked, nullptr);
  EXPECT_EQ(fresh->server_id, -1);
  EXPECT_STREQ(fresh->text[0], "select x from v");
  EXPECT_FALSE(p->flags & STMT_CURSOR_LINKED);
  EXPECT_EQ(p->linked, nullptr);
  EXPECT_EQ(p->column_count, 2) << "the prepared record keeps its description";
  // The cursor held the same pointer; had DECLARE freed it as its own, this record would be left
  // with a dangling description.
  EXPECT_NE(p->columns, nullptr);
}

TEST_F(PrepareTest, ASecondCursorOnAPreparedRecordTakesItOver) {
  stmt_rec *p = prepared();
  stmt_rec *c = cursor_on(p);
  ASSERT_NE(c, nullptr);
  stmt_rec *c2 = stmt_lookup_id("c2", 0);
  ASSERT_NE(c2, nullptr);
  ASSERT_EQ(stmt_declare_prepared(c2, "c2", p, 0), 0);
  EXPECT_EQ(p->linked, c2);
  EXPECT_EQ(c->linked, nullptr);
  // A prepared record links to one cursor at a time. The earlier cursor's copies are cleared when
  // the link moves, since nothing would tell it when the blocks are freed.
  EXPECT_EQ(c->columns, nullptr) << "the earlier cursor lost the shared description";
  EXPECT_EQ(c2->columns, p->columns);
  EXPECT_EQ(stmt_fetch(c, nullptr, &outs, nullptr, nullptr), SQL_E_CURSOR_NOT_OPEN);

  stmt_rec *unprepared = stmt_lookup_id("p2", 0);
  ASSERT_NE(unprepared, nullptr);
  // A cursor needs a record on which PREPARE has succeeded or is waiting; p2 was only looked up,
  // so it is refused.
  EXPECT_EQ(stmt_declare_prepared(c, "c1", unprepared, 0), SQL_E_NO_STATEMENT);
  EXPECT_EQ(stmt_declare_prepared(c, "c1", nullptr, 0), SQL_E_BAD_STATEMENT);
}

TEST(ValBufferResize, SizesAndRefusals) {
  rt_state *st = rt_state_get();
  void *buf = nullptr;
  // Starting from a null pointer allocates, and later calls resize the same block. The size comes
  // from the type and length: 10 bytes are asked for here, while type 2 below needs no length.
  EXPECT_EQ(val_buffer_resize(&buf, 0, 10, st), 0);
  EXPECT_NE(buf, nullptr);
  EXPECT_EQ(val_buffer_resize(&buf, 2, 0, st), 0);
  // Type 20 has no known size, so the call fails without touching the block. It remains the
  // caller's, and the free at the end is still the right one.
  EXPECT_EQ(val_buffer_resize(&buf, 20, 0, st), VAL_E_NO_SIZE);
  EXPECT_NE(buf, nullptr) << "a refused resize keeps the old buffer";
  free(buf);
}

}  // namespace
