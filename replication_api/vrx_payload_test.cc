/*
 * Checks the payload builders, the command exchange, the size limits and the lower-casing of
 * procedure names. Payloads are compared as hex twice: with byte strings put together by hand in
 * the tests, and with the output of a separate Python encoder that gets the same cases as JSON.
 * The builder tests share a fixture that swaps the global client locale, because two of the
 * builders read it. The exchange test runs against an installed peer that records what was sent
 * and hands out queued replies.
 */
#include "replication_api/vrx_payload.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "locale/qz_setlocale.h"
#include "replication_api/vrx_test_peer.h"
#include "runtime/loc_init.h"

using namespace vrxtest;

namespace {

// The wire order is database, server, owner, table, while participant() takes server, database,
// table, owner; both orders show up side by side in the cases below.
std::string part(uint32_t mode, const std::string &db, const std::string &server,
                 const std::string &owner, const std::string &table, const std::string &select) {
  return u32(mode) + str(db, 19) + str(server, 19) + str(owner, 11) + str(table, 19) +
         str(select, 8193);
}

// Takes the fields in wire order, type first. The vrx_schedule initialisers below list hour,
// minute, type, day, spare instead, so the values look swapped between a record and its expected
// bytes.
std::string sched(uint32_t type, uint32_t minute, uint32_t hour, uint32_t day, uint32_t spare) {
  return u16(type) + u16(minute) + u16(hour) + u16(day) + u16(spare);
}

// The nodes live in store, which must outlive the returned list and must not be resized while the
// list is in use. An empty list gives null, which the builders take as no names.
vrx_name_node *names(std::initializer_list<const char *> list, std::vector<vrx_name_node> &store) {
  store.assign(list.size(), vrx_name_node{});
  size_t i = 0;
  for (const char *n : list) {
    strcpy(store[i].name, n);
    // These addresses stay valid because assign() has already given store its final size.
    store[i].next = i + 1 < store.size() ? &store[i + 1] : nullptr;
    ++i;
  }
  return store.empty() ? nullptr : &store[0];
}

// Runs a builder and returns the payload it reports.
std::string built(const std::function<int32_t(unsigned char **, int32_t *)> &build) {
  unsigned char *p = nullptr;
  int32_t len = -1;
  EXPECT_EQ(build(&p, &len), 0);
  // Built with an explicit length, since payloads are full of zero bytes that would end a C string
  // early; the trailing zeros are compared as well.
  std::string out(reinterpret_cast<char *>(p), static_cast<size_t>(len));
  // The builder's buffer comes from calloc and belongs to the caller.
  free(p);
  return out;
}

// Puts a known locale in the global loc_client_locale for the length of one test. Tests that build
// payloads 1 or 36 with a primary procedure depend on it: with a null locale the name would keep
// its capitals.
class PayloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The procedure names of payloads 1 and 36 are lower-cased through the
    // client locale that start-up keeps.
    saved_ = loc_client_locale;
    // A failed load ends SetUp here, before the global is touched.
    ASSERT_EQ(qz_lc_load(&loc_, "en_US.8859-1", nullptr, nullptr), 0);
    loc_client_locale = loc_;
  }
  void TearDown() override {
    // Restored before the unload, so that the global doesn't point to an unloaded locale.
    loc_client_locale = saved_;
    qz_lc_unload(loc_);
  }
  qz_locale *saved_ = nullptr;
  qz_locale *loc_ = nullptr;
};

// Runs each builder on small records and compares the whole payload, reserved zeros included. The
// records are chosen so that the cases cover absent and present rules, schedules and lists, names
// at the length limit, and a server definition that fills its reserve.
TEST_F(PayloadTest, EveryCommandsPayloadByteForByte) {
  // 18 characters plus the NUL fill the 19 bytes of a name exactly, so a payload with this name
  // has no slack after the header.
  const std::string name18 = "abcdefghijklmnopqr";
  auto p1 = participant("s1", "db", "t", "own", "select * from t", 2);
  auto p2 = participant("s2", "db2", "t2", "", "", 1);
  // A raw link: p1 and p2 keep ownership of their nodes, so both must live until the cases have
  // run.
  p1->next = p2.get();
  vrx_schedule daily{3, 30, 3, 0, 0};
  // All five values differ, so a mix-up of two fields shows in the define-group case; in daily the
  // hour and the type are both 3.
  vrx_schedule weekly{23, 59, 4, 7, 9};
  // The mixed-case names show which rule is lower-cased: MyProc is used as a primary and SecProc
  // as a secondary.
  vrx_conflict_rule proc = rule(2, "MyProc", 2), stamp = rule(1), sec = rule(2, "SecProc", 1);
  vrx_repl_def def_proc{0x10100, &daily, &proc, nullptr};
  // A primary without a procedure next to a secondary with one, and no schedule: the reserve then
  // grows by 133 in define and by 135 in modify.
  vrx_repl_def def_stamp{0x1010200, nullptr, &stamp, &sec};
  vrx_queue_name sendq{0, {}}, recvq{0, {}};
  strcpy(sendq.name, "sendqueue_abcdefgh");
  strcpy(recvq.name, "recvqueue_abcdefgh");
  vrx_serv_def full;
  memset(&full, 0, sizeof full);
  // Sets each bit that brings an item, so all six optional items are written.
  full.flags = 0x7f;
  full.high_flags = 0x01;
  // Above 0x7FFF, to show that the idle word goes out with its upper bit intact.
  full.idle = 0xBEEF;
  full.send_queue = &sendq;
  full.recv_queue = &recvq;
  // 128 characters and the NUL left by memset make the full 129 bytes. With both directories, the
  // three 19-byte names and the header at their largest, the payload comes to 352 without any
  // padding.
  memset(full.ats_dir, 'a', 128);
  memset(full.ris_dir, 'r', 128);
  strcpy(full.sync_server, "syncserver_abcdefg");
  vrx_serv_def idle_only;
  memset(&idle_only, 0, sizeof idle_only);
  // Idle plus a bit that has no item of its own: the bit must appear in the flags word and nothing
  // more may follow the idle value.
  idle_only.flags = 0x21;
  idle_only.idle = 10;
  std::vector<vrx_name_node> n2, n3;
  vrx_name_node *ab = names({"a", "bb"}, n2);
  vrx_name_node *reps = names({"r1", "r22"}, n3);
  datetime_value from{}, to{};
  // Six base-100 digits, so the packed value is seven bytes: the leading C2, then one byte per
  // digit, 20 as 14, 26 as 1a and so on. The zero seconds are not among the digits.
  from.dec = dec_value{2, 1, 6, {20, 26, 12, 28, 10, 30}};
  // Two digits only, packed into three bytes; its length differs from that of the lower bound, so
  // swapped lengths would show.
  to.dec = dec_value{2, 1, 2, {20, 27}};
  const std::string from_packed = "\xc2\x14\x1a\x0c\x1c\x0a\x1e";
  const std::string to_packed = "\xc2\x14\x1b";

  // One expected payload: what labels a failure, build is run through built(), and expected is the
  // complete byte string.
  struct golden {
    const char *what;
    std::function<int32_t(unsigned char **, int32_t *)> build;
    std::string expected;
  } cases[] = {
      {"define replicate: participants, primary procedure lower-cased, schedule last",
       [&](unsigned char **o, int32_t *l) { return vrx_build_define_repl(o, l, "r1", 2, p1.get(), &def_proc); },
       padded(header("r1") + u32(2) + u16(2) + part(2, "db", "s1", "own", "t", "select * from t") +
                  part(1, "db2", "s2", "", "t2", "") + u32(0x10100) + u16(2) + str("myproc", 129) +
                  u16(2) + u16(0) + sched(3, 30, 3, 0, 0),
              47 + (83 + 15) + 83 + 133)},
      {"define replicate without call flag 2: count 0 and no participant",
       [&](unsigned char **o, int32_t *l) { return vrx_build_define_repl(o, l, "r1", 0, p1.get(), &def_stamp); },
       padded(header("r1") + u32(0) + u16(0) + u32(0x1010200) + u16(1) + u16(2) +
                  str("SecProc", 129) + u16(1) + zeros(10),
              47 + 133)},
      {"modify replicate: schedule first, secondary procedure unchanged, 135 reserved",
       [&](unsigned char **o, int32_t *l) { return vrx_build_modify_repl(o, l, "r1", &def_stamp); },
       padded(header("r1") + zeros(10) + u32(0x1010200) + u16(1) + u16(2) + str("SecProc", 129) + u16(1),
              41 + 135)},
      {"modify replicate: primary procedure lower-cased, absent secondary one zero word",
       [&](unsigned char **o, int32_t *l) { return vrx_build_modify_repl(o, l, "r1", &def_proc); },
       padded(header("r1") + sched(3, 30, 3, 0, 0) + u32(0x10100) + u16(2) + str("myproc", 129) + u16(2) +
                  u16(0),
              41 + 133)},
      {"delete replicate abc",
       [&](unsigned char **o, int32_t *l) { return vrx_build_name_only(o, l, "abc"); },
       std::string("\x00\x04\x00\x04" "abc\x00", 8) + zeros(15)},
      {"an 18-byte name is carried with its NUL",
       [&](unsigned char **o, int32_t *l) { return vrx_build_name_only(o, l, name18.c_str()); },
       u16(4) + u16(19) + name18 + zeros(1)},
      {"a 19-byte name is carried as its first 19 bytes",
       [&](unsigned char **o, int32_t *l) { return vrx_build_name_only(o, l, "abcdefghijklmnopqrstuvw"); },
       u16(4) + u16(19) + "abcdefghijklmnopqrs"},
      {"start replicate with servers",
       [&](unsigned char **o, int32_t *l) { return vrx_build_name_list(o, l, "r1", ab); },
       padded(header("r1") + u16(2) + str("a", 19) + str("bb", 19), 25 + 2 * 21)},
      {"start replicate without servers",
       [&](unsigned char **o, int32_t *l) { return vrx_build_name_list(o, l, "r1", nullptr); },
       padded(header("r1") + u16(0), 25)},
      {"participate replicate",
       [&](unsigned char **o, int32_t *l) { return vrx_build_participate_repl(o, l, "r1", 1, p2.get()); },
       padded(header("r1") + u16(1) + u16(1) + part(1, "db2", "s2", "", "t2", ""), 27 + 83)},
      {"modify replicate mode",
       [&](unsigned char **o, int32_t *l) { return vrx_build_modify_replmode(o, l, "r1", p2.get()); },
       padded(header("r1") + u16(1) + part(1, "db2", "s2", "", "t2", ""), 27 + 83)},
      {"define server with every attribute at its largest fills 352 bytes",
       [&](unsigned char **o, int32_t *l) { return vrx_build_serv_def(o, l, name18.c_str(), &full); },
       header(name18) + u16(0x017f) + u16(0xBEEF) + str(sendq.name, 19) + str(recvq.name, 19) +
           str(std::string(128, 'a'), 129) + str(std::string(128, 'r'), 129) + str(full.sync_server, 19)},
      {"modify server: idle and init, init has no item",
       [&](unsigned char **o, int32_t *l) { return vrx_build_serv_def(o, l, "s1", &idle_only); },
       padded(header("s1") + u16(0x0021) + u16(10), 352)},
      {"modify server mode: an 18-byte name puts the mode in the last four bytes",
       [&](unsigned char **o, int32_t *l) { return vrx_build_modify_servmode(o, l, name18.c_str(), 2); },
       header(name18) + u32(2)},
      {"modify server mode with a short name",
       [&](unsigned char **o, int32_t *l) { return vrx_build_modify_servmode(o, l, "s", 1); },
       padded(header("s") + u32(1), 27)},
      {"participate group is sized by the names",
       [&](unsigned char **o, int32_t *l) { return vrx_build_participate_group(o, l, "g", 2, reps); },
       header("g") + u16(2) + u16(2) + str("r1", 19) + str("r22", 19)},
      {"define group",
       [&](unsigned char **o, int32_t *l) { return vrx_build_define_group(o, l, "g", 0x40, reps, &weekly); },
       padded(header("g") + u32(0x40) + u16(2) + str("r1", 19) + str("r22", 19) + sched(4, 59, 23, 7, 9),
              39 + 2 * 21)},
      {"modify group without schedule sends five zero words",
       [&](unsigned char **o, int32_t *l) { return vrx_build_modify_group(o, l, "g", 0x20, nullptr); },
       padded(header("g") + u32(0x20) + zeros(10), 37)},
      {"prune errors without upper bound: flag at once, two zero bytes end it",
       [&](unsigned char **o, int32_t *l) { return vrx_build_prune_errors(o, l, &from, nullptr, 1); },
       u16(4) + u16(7) + from_packed + u16(0) + u16(1) + zeros(2)},
      {"prune errors with upper bound",
       [&](unsigned char **o, int32_t *l) { return vrx_build_prune_errors(o, l, &from, &to, 0); },
       u16(4) + u16(7) + from_packed + u16(1) + u16(3) + to_packed + u16(0)},
      {"error reviewed and prune single error",
       [&](unsigned char **o, int32_t *l) { return vrx_build_error_ref(o, l, "srv", -2); },
       header("srv") + u32(0xFFFFFFFE)},
      {"move error table",
       [&](unsigned char **o, int32_t *l) { return vrx_build_move_errortab(o, l, "srv", 3); },
       padded(header("srv") + u16(3), 25)},
  };
  // The cases run in order on shared records. The first one lowers proc.procedure in place, so the
  // later modify case with def_proc already starts from "myproc".
  for (const golden &c : cases) EXPECT_EQ(hex(built(c.build)), hex(c.expected)) << c.what;
  // The builder lowers the name in the record it is given, which the
  // operations make their own copy; the secondary's name keeps its case.
  EXPECT_STREQ(proc.procedure, "myproc");
  EXPECT_STREQ(sec.procedure, "SecProc");
}

// Covers the request layout, the signed result, the unsigned index, a null index pointer, an empty
// payload and the values read when no reply is queued.
TEST(SendCommand, WritesOneMessageAndReadsBothReplyWords) {
  peer p;
  install(&p);
  reply(&p, 31, 2);
  const unsigned char payload[3] = {1, 2, 3};
  // A value no reply can produce, so the check below proves that the index was stored.
  int32_t index = -5;
  EXPECT_EQ(vrx_send_command(7, payload, 3, &index), 31);
  EXPECT_EQ(index, 2);
  ASSERT_EQ(p.sent.size(), 1u);
  // 00 60 is the message type 96, then command 7, length 3 and the three payload bytes.
  EXPECT_EQ(hex(p.sent[0]), "00 60 00 07 00 03 01 02 03");  // no pad byte after an odd length

  // Without an index pointer both words are still read; an empty payload.
  reply(&p, -3, 9);
  // Two replies are queued before two calls. If the first call left its index word unread, the
  // second would return 9 and not 0.
  reply(&p, 0, 0);
  EXPECT_EQ(vrx_send_command(30, nullptr, 0, nullptr), -3);
  EXPECT_EQ(vrx_send_command(31, nullptr, 0, nullptr), 0);
  EXPECT_EQ(hex(p.sent[1]), "00 60 00 1e 00 00");
  // An empty queue shows that no queued reply is left over after the calls.
  EXPECT_TRUE(p.replies.empty());

  // A lost connection reads all bits set: the result is -1.
  EXPECT_EQ(vrx_send_command(31, nullptr, 0, &index), -1);
  // The same all-ones word that gives -1 as a result gives 65535 as an index, because the index is
  // masked and not sign-extended.
  EXPECT_EQ(index, 0xFFFF);
  uninstall();
}

// Tries both fit checks on each side of the limit: a list that is one element too long, then the
// same list cut by that element.
TEST(PayloadLimit, ParticipantsAndNamesThatOverflowTheLengthWordAreFound) {
  std::vector<std::unique_ptr<vrx_participant>> parts;
  for (int i = 0; i < 8; ++i) {
    parts.push_back(participant("s", "d", "t", "", "", 2));
    // Each participant now counts 83 + 8192 = 8275 bytes.
    memset(parts.back()->select, 'x', 8192);
    // The nodes are held by unique_ptr, so their addresses stay put while the vector grows and the
    // raw links remain valid.
    if (i > 0) parts[i - 1]->next = parts.back().get();
  }
  int32_t at = 0;
  // 47 + 7 x 8275 = 57972 fits; the eighth participant takes it past 65535.
  EXPECT_EQ(vrx_participants_fit(47, parts[0].get(), &at), 0);
  // The eighth would bring the total to 66247, and the reported position is counted from 1.
  EXPECT_EQ(at, 8);
  // Ends the list after the seventh participant; the eighth stays owned by the vector.
  parts[6]->next = nullptr;
  EXPECT_EQ(vrx_participants_fit(47, parts[0].get(), &at), 1);

  // Value-initialised nodes: empty names and null links. Empty names serve here because this check
  // counts 21 bytes per name whatever its length.
  std::vector<vrx_name_node> many(3120);
  for (size_t i = 0; i + 1 < many.size(); ++i) many[i].next = &many[i + 1];
  // 25 + 21 x 3119 = 65524 fits, the 3120th name does not.
  EXPECT_EQ(vrx_names_fit(25, &many[0], &at), 0);
  EXPECT_EQ(at, 3120);
  // Index 3118 is the 3119th node, so the list now ends at the last name that fits.
  many[3118].next = nullptr;
  EXPECT_EQ(vrx_names_fit(25, &many[0], &at), 1);
}

// Exercises the branch of vrx_lower_procedure that steps by character. The names are writable
// arrays, as the conversion is done in place.
TEST(LowerProcedure, MultibyteNamesStepByCharacter) {
  qz_locale *loc = nullptr;
  ASSERT_EQ(qz_lc_load(&loc, "ja_JP.eucjp", nullptr, nullptr), 0);
  // Without this the test could pass through the byte map and never reach the multibyte branch.
  ASSERT_EQ(loc->lower_map, nullptr);
  // Fullwidth A (A3 C1) lowers to fullwidth a (A3 E1), ASCII too.
  char a[] = "\xa3\xc1Pq";
  vrx_lower_procedure(loc, a);
  EXPECT_EQ(hex(a), "a3 e1 70 71");
  // B0 A3 and C1 A1 are two characters without case; read a byte at a time,
  // A3 C1 in their middle would be a fullwidth A and be rewritten.
  char b[] = "\xb0\xa3\xc1\xa1";
  vrx_lower_procedure(loc, b);
  EXPECT_EQ(hex(b), "b0 a3 c1 a1");
  qz_lc_unload(loc);
}

}  // namespace

namespace {

// The test server's own encoder (written from the message's table, not from
// this code) for a list of [code, fields] cases: one hex payload per case.
std::vector<std::string> server_encoded(const std::string &cases_json) {
  // Names the source tree in which the Python encoder is found. When it is unset, or the temporary
  // file can't be made, the result is empty and the caller's size check fails the test.
  const char *src = getenv("TAVL_SOURCE_DIR");
  if (src == nullptr) return {};
  // A writable array, because mkstemp replaces the X characters with the name it picks.
  char path[] = "/tmp/vrx_golden_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  // The stream takes over the descriptor, so the one fclose below both flushes the JSON and closes
  // the file before Python opens it.
  FILE *f = fdopen(fd, "w");
  fputs(cases_json.c_str(), f);
  fclose(f);
  // Prints one line of hex per case, in the order of the JSON array, which lets the caller pair
  // lines with cases by position. The environment setting keeps Python from writing cache files
  // into the source tree.
  const std::string cmd = std::string("PYTHONDONTWRITEBYTECODE=1 python3 -c \"import sys, json; sys.path.insert(0, '") +
                          src + "/testing/sqli_server'); import vrx_message as m; "
                          "[print(m.encode_payload(c, d).hex()) for c, d in json.load(open(sys.argv[1]))]\" " + path;
  FILE *p = popen(cmd.c_str(), "r");
  std::vector<std::string> out;
  // Room for the longest payload: 65535 bytes are 131070 hex digits, and with the newline and the
  // NUL that is exactly 1 << 17.
  char line[1 << 17];
  while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    out.push_back(s);
  }
  if (p != nullptr) pclose(p);
  // Removed only after pclose has waited for the command, which reads the file.
  unlink(path);
  return out;
}

// hex() puts a space between bytes, the Python encoder's output has none.
std::string plain_hex(const std::string &bytes) {
  std::string h = hex(bytes);
  h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
  return h;
}

}  // namespace

// Builds the same commands here and in the Python encoder and compares the bytes. Each case states
// its data twice, in C++ records and in JSON, so a change to a record needs the same change in its
// JSON text, where flags are decimal: 0x10200 is 66048 and 0x5d is 93.
TEST_F(PayloadTest, AgreesWithTheTestServersEncoder) {
  auto p1 = participant("s1", "db", "t", "own", "select a from t", 2);
  auto p2 = participant("s2", "db2", "t2", "", "", 1);
  p1->next = p2.get();
  // In the JSON this is type 5, minute 5, hour 12, day 76; the spare word is left out there and is
  // 0 here.
  vrx_schedule monthly{12, 5, 5, VRX_LAST_DAY, 0};
  vrx_conflict_rule stamp = rule(1), sec = rule(2, "sp_two", 1), proc = rule(2, "sp_one", 2);
  vrx_repl_def def{0x10200, &monthly, &stamp, &sec};
  vrx_repl_def def_proc{0x100, nullptr, &proc, nullptr};
  vrx_queue_name q{0, "qname"};
  vrx_serv_def serv;
  memset(&serv, 0, sizeof serv);
  serv.flags = 0x5d;  // idle, receive queue, both directories, sync server
  serv.high_flags = 0x01;
  serv.idle = 90;
  // The send queue pointer stays null, which is fine as its flag bit is not set and the builder
  // then doesn't read it.
  serv.recv_queue = &q;
  strcpy(serv.ats_dir, "/ats");
  strcpy(serv.ris_dir, "/ris");
  strcpy(serv.sync_server, "hub");
  std::vector<vrx_name_node> store;
  // The third name has 18 characters and so takes the full 19 bytes with its NUL, next to two
  // short ones.
  vrx_name_node *ns = names({"n1", "n22", "abcdefghijklmnopqr"}, store);
  datetime_value from{}, to{};
  // Parsed from the same text that the prune cases hand to the encoder, so the comparison covers
  // the packing of the digits too.
  ASSERT_EQ(dt_parse("2026-12-28 10:30:00", &from.dec, 0x0E0A), 0);
  ASSERT_EQ(dt_parse("2027-01-02 03:04:05", &to.dec, 0x0E0A), 0);
  from.qual = to.qual = 0x0E0A;

  // Mirrors the list p1, p2 in the same order, empty owner and select included.
  const std::string parts_json =
      R"([{"mode":2,"database":"db","server":"s1","owner":"own","table":"t","select":"select a from t"},)"
      R"({"mode":1,"database":"db2","server":"s2","owner":"","table":"t2","select":""}])";
  const std::string names_json = R"(["n1","n22","abcdefghijklmnopqr"])";
  // One command for both sides: code and json go to the encoder, build yields the bytes to
  // compare.
  struct cross {
    int code;
    std::string json;
    std::function<int32_t(unsigned char **, int32_t *)> build;
  } cases[] = {
      {1, R"({"name":"r1","call_flags":2,"parts":)" + parts_json +
              R"(,"def_flags":66048,"primary":{"type":1},"secondary":{"type":2,"procedure":"sp_two","mode":1},)"
              R"("schedule":{"type":5,"minute":5,"hour":12,"day":76}})",
       [&](unsigned char **o, int32_t *l) { return vrx_build_define_repl(o, l, "r1", 2, p1.get(), &def); }},
      {1, R"({"name":"r1","call_flags":0,"def_flags":256,"primary":{"type":2,"procedure":"sp_one","mode":2}})",
       [&](unsigned char **o, int32_t *l) { return vrx_build_define_repl(o, l, "r1", 0, p1.get(), &def_proc); }},
      {36, R"({"name":"r1","def_flags":66048,"primary":{"type":1},"secondary":{"type":2,"procedure":"sp_two","mode":1},)"
               R"("schedule":{"type":5,"minute":5,"hour":12,"day":76}})",
       [&](unsigned char **o, int32_t *l) { return vrx_build_modify_repl(o, l, "r1", &def); }},
      {7, R"({"name":"r1","action":1,"parts":)" + parts_json + "}",
       [&](unsigned char **o, int32_t *l) { return vrx_build_participate_repl(o, l, "r1", 1, p1.get()); }},
      {37, R"({"name":"r1","parts":)" + parts_json + "}",
       [&](unsigned char **o, int32_t *l) { return vrx_build_modify_replmode(o, l, "r1", p1.get()); }},
      {8, R"({"name":"s1","flags":93,"high_flags":1,"idle":90,"recvq":"qname","atsdir":"/ats","risdir":"/ris","sync":"hub"})",
       [&](unsigned char **o, int32_t *l) { return vrx_build_serv_def(o, l, "s1", &serv); }},
      {38, R"({"name":"s1","mode":2})",
       [&](unsigned char **o, int32_t *l) { return vrx_build_modify_servmode(o, l, "s1", 2); }},
      {2, R"({"name":"abc"})", [&](unsigned char **o, int32_t *l) { return vrx_build_name_only(o, l, "abc"); }},
      {3, R"({"name":"r1","names":)" + names_json + "}",
       [&](unsigned char **o, int32_t *l) { return vrx_build_name_list(o, l, "r1", ns); }},
      {13, R"({"name":"g1","group_flags":64,"names":)" + names_json +
               R"(,"schedule":{"type":5,"minute":5,"hour":12,"day":76}})",
       [&](unsigned char **o, int32_t *l) { return vrx_build_define_group(o, l, "g1", 0x40, ns, &monthly); }},
      {15, R"({"name":"g1","action":2,"names":)" + names_json + "}",
       [&](unsigned char **o, int32_t *l) { return vrx_build_participate_group(o, l, "g1", 2, ns); }},
      {20, R"({"name":"g1","group_flags":32})",
       [&](unsigned char **o, int32_t *l) { return vrx_build_modify_group(o, l, "g1", 0x20, nullptr); }},
      {23, R"({"from":"2026-12-28 10:30:00","flag":1})",
       [&](unsigned char **o, int32_t *l) { return vrx_build_prune_errors(o, l, &from, nullptr, 1); }},
      {23, R"({"from":"2026-12-28 10:30:00","to":"2027-01-02 03:04:05","flag":0})",
       [&](unsigned char **o, int32_t *l) { return vrx_build_prune_errors(o, l, &from, &to, 0); }},
      {24, R"({"name":"srv","seq":77})", [&](unsigned char **o, int32_t *l) { return vrx_build_error_ref(o, l, "srv", 77); }},
      {25, R"({"name":"srv","flag":1})",
       [&](unsigned char **o, int32_t *l) { return vrx_build_move_errortab(o, l, "srv", 1); }},
  };
  std::string json = "[";
  // The opening bracket alone has size 1, so the comma is left out before the first case.
  for (const cross &c : cases) json += (json.size() > 1 ? "," : "") + ("[" + std::to_string(c.code) + "," + c.json + "]");
  json += "]";
  const std::vector<std::string> expected = server_encoded(json);
  // Stops the test on a missing or surplus line, before the loop below pairs the lines with the
  // cases by index.
  ASSERT_EQ(expected.size(), std::size(cases)) << "the test server's encoder did not run";
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(plain_hex(built(cases[i].build)), expected[i]) << "command " << cases[i].code << " case " << i;
}
