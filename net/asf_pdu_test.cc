// Tests of the binary connection message: golden bytes both ways, the
// sections, malformed input, and the old replies.
#include "net/asf_pdu.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/asf_assoc.h"
#include "net/asf_release.h"

namespace {

// Turns a string of hex digits into bytes, two digits at a time. Blanks are stripped first, so a
// literal may be grouped freely; "0065 0e" gives 00 65 0e. The bound i + 1 < size gives no bytes
// for an empty string and drops an odd last digit.
std::vector<unsigned char> hex(std::string h) {
  h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back((unsigned char)std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// The body of the request of service "dbxserv", version "7.30.T    ",
// protocol "sqli", names {"kj", 61, "soctcp", 1}, no credentials.
const char k_golden[] =
    "0065" "0000003d" "0006" "494545454900"
    "006c" "646278736572760000000000"
    "000b" "372e33302e5420202020" "00"
    "0000"
    "0005" "73716c6900"
    "00000000" "00000000" "00000000"
    "0000" "0000" "0000"
    "6b6a000000000000" "0000003d" "736f637463700000" "00000001";

// The text pointers refer to string literals, so this record is only lent to the encoder and must
// not go to the release helpers. Value initialisation leaves the second client text null, the
// credential kind 0 and the unused tail of the fixed name fields zero, which the golden bytes rely
// on.
asf_service_rec example_service() {
  asf_service_rec s{};
  strcpy(s.service, "dbxserv");
  s.version = const_cast<char *>("7.30.T    ");
  s.protocol = const_cast<char *>("sqli");
  memcpy(s.names.server_type, "kj", 2);
  s.names.version = 61;
  memcpy(s.names.protocol, "soctcp", 6);
  s.names.option = 1;
  return s;
}

// Owns whatever a decode hangs on its outputs. The destructor also runs when the decode failed or
// an assertion left the test early, so partly built results are released too. Use a fresh one for
// each decode.
struct decoded {
  int32_t version = 0;
  asf_service_rec *service = nullptr;
  asf_pdu_part *part = nullptr;
  conn_env_list *env = nullptr;
  asf_identity id{};
  asf_data_format format{};
  ~decoded() {
    asf_release_service_rec(ASF_POOL_ASSOC, service);
    asf_release_pdu_part(part);
    asf_release_env_list(ASF_POOL_ASSOC, env);
    asf_release_identity(ASF_POOL_ASSOC, &id);
  }
};

// Encodes with direction 1 into a buffer of cap bytes. The service record, part, list and identity
// stay the caller's; the format may be null in this direction. The result has no trailer, so add
// one with with_trailer before decoding it.
int32_t encode(asf_control_block *cb, std::vector<unsigned char> *out, asf_service_rec *s,
               asf_pdu_part *part = nullptr, conn_env_list *env = nullptr, asf_identity *id = nullptr,
               int32_t cap = 2054) {
  // The filler is not zero, so a byte the encoder counts but leaves unwritten shows up in a
  // comparison instead of passing as padding.
  out->assign((size_t)cap, 0xEE);
  asf_buffer b{};
  b.cur = reinterpret_cast<char *>(out->data());
  b.len = cap;
  int32_t v = 61;
  int32_t rc = asf_connect_pdu(cb, 1, &b, &v, &s, &part, &env, id, nullptr);
  // On success len has changed from the capacity to the bytes written. After a failure the vector
  // keeps its full capacity and its content means nothing.
  if (rc == 0) out->resize((size_t)b.len);
  return rc;
}

// Takes the bytes by value and drops them on return, so the later checks on d also depend on the
// decoder having copied its texts out of the buffer. When left is given, it receives the count
// from the cursor to the end of the data.
int32_t decode(asf_control_block *cb, std::vector<unsigned char> bytes, decoded *d, int32_t *left = nullptr) {
  asf_buffer b{};
  b.cur = reinterpret_cast<char *>(bytes.data());
  b.len = (int32_t)bytes.size();
  int32_t rc = asf_connect_pdu(cb, 2, &b, &d->version, &d->service, &d->part, &d->env, &d->id, &d->format);
  if (left) *left = b.len;
  return rc;
}

// Adds the two bytes that the encoder leaves to its caller and that a decode needs after the last
// field.
std::vector<unsigned char> with_trailer(std::vector<unsigned char> v) {
  v.push_back(0);
  v.push_back(0x7F);
  return v;
}

TEST(AsfPdu, ExampleBodyEncodesToTheGoldenBytes) {
  asf_control_block cb{};
  asf_service_rec s = example_service();
  std::vector<unsigned char> out;
  ASSERT_EQ(encode(&cb, &out, &s), 0);
  EXPECT_EQ(out, hex(k_golden));
}

TEST(AsfPdu, GoldenBytesDecodeToTheExample) {
  asf_control_block cb{};
  decoded d;
  int32_t left = -1;
  ASSERT_EQ(decode(&cb, with_trailer(hex(k_golden)), &d, &left), 0) << cb.status;
  EXPECT_EQ(left, 2);  // the cursor rests on the trailer
  EXPECT_EQ(d.version, 61);
  EXPECT_EQ(d.format.code, 0);
  ASSERT_NE(d.service, nullptr);
  EXPECT_STREQ(d.service->service, "dbxserv");
  EXPECT_STREQ(d.service->version, "7.30.T    ");
  EXPECT_EQ(d.service->text2, nullptr);
  EXPECT_STREQ(d.service->protocol, "sqli");
  // Comparing all 8 bytes checks the zero fill after the name as well, which a string comparison
  // would stop short of.
  EXPECT_EQ(memcmp(d.service->names.server_type, "kj\0\0\0\0\0\0", 8), 0);
  EXPECT_EQ(d.service->names.version, 61);
  EXPECT_EQ(memcmp(d.service->names.protocol, "soctcp\0\0", 8), 0);
  EXPECT_EQ(d.service->names.option, 1);
  EXPECT_EQ(d.part, nullptr);
  // The struct starts with a zeroed identity, so -1 here shows that the decoder itself stored the
  // empty one.
  EXPECT_EQ(d.id.thread_id, -1);  // the empty identity without 'k'
}

TEST(AsfPdu, ServiceNameOfTwelveCharactersGoesOutAsElevenAndANul) {
  asf_control_block cb{};
  asf_service_rec s = example_service();
  memcpy(s.service, "abcdefghijkl", 12);
  std::vector<unsigned char> out;
  ASSERT_EQ(encode(&cb, &out, &s), 0);
  // The name starts at 16, after the 14 bytes of the 'e' section and the 2 of the 'l' tag. The
  // explicit length 12 keeps the NUL in the expected string.
  EXPECT_EQ(std::string(out.begin() + 16, out.begin() + 28), std::string("abcdefghijk\0", 12));
}

TEST(AsfPdu, CredentialKindZeroSendsTwoNullTexts) {
  asf_control_block cb{};
  asf_service_rec s = example_service();
  s.cred.user = const_cast<char *>("someone");
  s.cred.password = const_cast<char *>("secret");
  std::vector<unsigned char> out;
  ASSERT_EQ(encode(&cb, &out, &s), 0);
  // The held user and password leave no trace: the output equals the golden bytes, which were made
  // without credentials.
  EXPECT_EQ(out, hex(k_golden));
  s.cred.kind = ASF_CRED_USER;
  ASSERT_EQ(encode(&cb, &out, &s), 0);
  decoded d;
  ASSERT_EQ(decode(&cb, with_trailer(out), &d), 0);
  EXPECT_STREQ(d.service->cred.user, "someone");
  EXPECT_STREQ(d.service->cred.password, "secret");
}

TEST(AsfPdu, BodyWithoutRoomForItsTrailerFails) {
  asf_service_rec s = example_service();
  size_t body = hex(k_golden).size();
  // The golden body is 92 bytes. At 92 no byte is left after the last field; at 93 one is left,
  // enough for the field but not for the 2-byte trailer. The first capacity that works is 94.
  for (int32_t cap : {(int32_t)body, (int32_t)body + 1}) {
    asf_control_block cb{};
    std::vector<unsigned char> out;
    EXPECT_EQ(encode(&cb, &out, &s, nullptr, nullptr, nullptr, cap), -1) << cap;
    EXPECT_EQ(cb.status, -408) << cap;
  }
  asf_control_block cb{};
  std::vector<unsigned char> out;
  EXPECT_EQ(encode(&cb, &out, &s, nullptr, nullptr, nullptr, (int32_t)body + 2), 0);
}

TEST(AsfPdu, SectionsTravelBothWays) {
  asf_control_block cb{};
  asf_service_rec s = example_service();
  asf_database_rec db{};
  db.kind = 2;
  // Needs more than 16 bits, so a flags field cut to a word would be noticed.
  db.flags = 0x1000080;
  db.database = const_cast<char *>("stores");
  db.third = const_cast<char *>("");  // an empty text: count 1 and a NUL
  asf_pdu_part part{ASF_PART_DATABASE, &db};
  char *names[] = {const_cast<char *>("DBDATE"), const_cast<char *>("LANG")};
  char *values[] = {const_cast<char *>("Y4MD-"), const_cast<char *>("en")};
  conn_env_list env{2, names, values};
  // The thread id is 42, the computer name is null between two set texts, and the user and group
  // ids at the end travel in section 't' rather than 'k'.
  asf_identity id{0, 42, 0, const_cast<char *>("host1"), nullptr, const_cast<char *>("/tmp"), 1000, 0};
  std::vector<unsigned char> out;
  ASSERT_EQ(encode(&cb, &out, &s, &part, &env, &id), 0);
  decoded d;
  ASSERT_EQ(decode(&cb, with_trailer(out), &d), 0) << cb.status;
  ASSERT_NE(d.part, nullptr);
  ASSERT_EQ(d.part->kind, ASF_PART_DATABASE);
  auto *r = static_cast<asf_database_rec *>(d.part->rec);
  EXPECT_EQ(r->kind, 2);
  EXPECT_EQ(r->flags, 0x1000080u);
  EXPECT_STREQ(r->database, "stores");
  // An empty text and a null one must stay distinct: the first travels as count 1 and a NUL, the
  // second as count 0.
  EXPECT_STREQ(r->third, "");
  EXPECT_EQ(r->server, nullptr);
  ASSERT_NE(d.env, nullptr);
  ASSERT_EQ(d.env->count, 2);
  EXPECT_STREQ(d.env->names[1], "LANG");
  EXPECT_STREQ(d.env->values[0], "Y4MD-");
  EXPECT_EQ(d.id.thread_id, 42);
  EXPECT_STREQ(d.id.host, "host1");
  EXPECT_EQ(d.id.computer, nullptr);
  EXPECT_EQ(d.id.uid, 1000);
}

TEST(AsfPdu, StatusReplyAndNameListSections) {
  asf_control_block cb{};
  asf_service_rec s = example_service();
  asf_reply_message msg{7, 3, const_cast<char *>("abc")};
  asf_connect_reply rep{};
  rep.kind = ASF_REPLY_STATUS;
  // Negative values travel as 16-bit words, -329 as feb7, so the decoder has to extend the sign to
  // give them back.
  rep.error = -329;
  rep.secondary = -111;
  rep.count = 1;
  rep.messages = &msg;
  asf_pdu_part part{ASF_PART_REPLY, &rep};
  std::vector<unsigned char> out;
  ASSERT_EQ(encode(&cb, &out, &s, &part), 0);
  decoded d;
  ASSERT_EQ(decode(&cb, with_trailer(out), &d), 0);
  auto *r = static_cast<asf_connect_reply *>(d.part->rec);
  EXPECT_EQ(r->error, -329);
  EXPECT_EQ(r->secondary, -111);
  ASSERT_EQ(r->count, 1);
  // The message carries no NUL, so the string is built from its length.
  EXPECT_EQ(std::string(r->messages[0].text, (size_t)r->messages[0].len), "abc");

  // A list of 130 names goes out as its first 120.
  std::vector<std::string> texts;
  std::vector<char *> ptrs;
  for (int i = 0; i < 130; ++i) texts.push_back("n" + std::to_string(i));
  // The pointers are collected in a second loop because growing the vector of strings may move
  // them, and with them the characters of short strings.
  for (auto &t : texts) ptrs.push_back(t.data());
  asf_name_list list{130, ptrs.data()};
  asf_connect_reply lrep{};
  lrep.kind = ASF_REPLY_NAMES;
  lrep.names = &list;
  asf_pdu_part lpart{ASF_PART_REPLY, &lrep};
  ASSERT_EQ(encode(&cb, &out, &s, &lpart), 0);
  decoded d2;
  ASSERT_EQ(decode(&cb, with_trailer(out), &d2), 0);
  auto *r2 = static_cast<asf_connect_reply *>(d2.part->rec);
  ASSERT_EQ(r2->kind, ASF_REPLY_NAMES);
  EXPECT_EQ(r2->names->count, 120);
  EXPECT_STREQ(r2->names->names[119], "n119");
}

TEST(AsfPdu, MalformedMessagesAreRefused) {
  std::vector<unsigned char> good = hex(k_golden);
  std::vector<unsigned char> h = hex("0068" "0002" "00000000" "0000000000000000000000000000");
  struct row {
    const char *what;
    std::vector<unsigned char> bytes;
  };
  std::vector<row> rows;
  rows.push_back({"empty", {}});
  rows.push_back({"no trailer", good});
  // The cut at 20 falls inside the 12-byte service name, which runs from 16 to 28.
  rows.push_back({"truncated in the service", std::vector<unsigned char>(good.begin(), good.begin() + 20)});
  std::vector<unsigned char> no_e = with_trailer(good);
  // Offset 1 is the letter of the first tag; offset 15 below is the letter of the service record's
  // tag.
  no_e[1] = 'x';
  rows.push_back({"no e tag", no_e});
  std::vector<unsigned char> no_l = with_trailer(good);
  no_l[15] = 'x';
  rows.push_back({"no l tag", no_l});
  std::vector<unsigned char> long_text = with_trailer(good);
  // Changes the count from 000b to 7f0b, 32523 bytes in a message of 94.
  long_text[28] = 0x7F;  // the version text's count runs past the data
  rows.push_back({"count past the end", long_text});
  std::vector<unsigned char> two_h = good;
  two_h.insert(two_h.end(), h.begin(), h.end());
  two_h.insert(two_h.end(), h.begin(), h.end());
  rows.push_back({"two h sections", with_trailer(two_h)});
  std::vector<unsigned char> f_after_h = good;
  f_after_h.insert(f_after_h.end(), h.begin(), h.end());
  auto f = hex("0066" "000000000000" "0000" "0000" "0000" "0000");
  f_after_h.insert(f_after_h.end(), f.begin(), f.end());
  rows.push_back({"f after h", with_trailer(f_after_h)});
  std::vector<unsigned char> many = good;
  auto j = hex("006a" "7fff");  // a count the data cannot hold
  many.insert(many.end(), j.begin(), j.end());
  rows.push_back({"environment count", with_trailer(many)});
  for (const row &r : rows) {
    // A status that is already set can survive a later failure, so each row gets its own control
    // block and its own outputs.
    asf_control_block cb{};
    decoded d;
    EXPECT_EQ(decode(&cb, r.bytes, &d), -1) << r.what;
    EXPECT_EQ(cb.status, -408) << r.what;
  }
}

TEST(AsfPdu, UnknownSectionIsSkippedAndFormatCodesAreRead) {
  std::vector<unsigned char> good = hex(k_golden);
  // An unknown tag with length 3 and three bytes. The environment list placed after it is read
  // correctly only if the skip ends exactly on the next tag.
  auto unknown = hex("0058" "0003" "aabbcc");
  good.insert(good.end(), unknown.begin(), unknown.end());
  auto j = hex("006a" "0001" "000241 00" "000242 00");
  good.insert(good.end(), j.begin(), j.end());
  asf_control_block cb{};
  decoded d;
  ASSERT_EQ(decode(&cb, with_trailer(good), &d), 0) << cb.status;
  ASSERT_NE(d.env, nullptr);
  EXPECT_STREQ(d.env->names[0], "A");

  struct fmt {
    const char *bytes;
    int32_t code;
  } fmts[] = {{"0006494545454900", 0}, {"000458445200", 16}, {"00024600", 16}, {"0000", 1}};
  for (const fmt &x : fmts) {
    // The first 28 hex digits of the golden text are its 14-byte 'e' section. They are replaced by
    // a new tag and version with the row's format text, and the rest follows unchanged from the
    // 'l' tag.
    std::string h = std::string("0065" "0000003d") + x.bytes + std::string(k_golden).substr(28);
    decoded e;
    asf_control_block c2{};
    ASSERT_EQ(decode(&c2, with_trailer(hex(h)), &e), 0) << x.bytes;
    EXPECT_EQ(e.format.code, x.code) << x.bytes;
  }
}

// ---- old replies --------------------------------------------------------------
struct old_case {
  // Also steers the test: rows whose label begins with "18-byte accept" get an extra check of the
  // warnings word, so renaming one drops that check.
  const char *what;
  int32_t kind;
  const char *bytes;
  int32_t rc;
  // Independent of rc: a reply can decode with 0 and still leave status 7, as the refusal and the
  // name list do.
  int32_t status;
  int32_t secondary;
};

TEST(AsfPdu, OldRepliesDecode) {
  const old_case cases[] = {
      {"empty accept of a kind-6 request", 6, "", 0, 0, 0},
      {"empty reply of a kind-2 request", 2, "", -1, -408, 0},
      {"18-byte accept", 2, "000f0005000000000000000000000000000c", 0, 0, 0},
      {"18-byte refusal ending 56", 2, "000f0005000000000000000000000000" "0038", 0, 7, 0},
      {"accept with the 55 block", 2, "000f0000" "000000000000000000000000" "0037" "0000000000000000" "000c", 0, 0, 0},
      {"error reply", 2, "000d" "feb7" "ff91" "0000" "0000" "000c", -1, -408, -329},
      {"name list of a kind-7 request", 7, "00036162630000024e4f", 0, 7, 0},
      {"unknown first word", 2, "0099", -1, -408, 0},
  };
  for (const old_case &c : cases) {
    std::vector<unsigned char> bytes = hex(c.bytes);
    asf_buffer b{};
    b.cur = reinterpret_cast<char *>(bytes.data());
    b.len = (int32_t)bytes.size();
    asf_control_block cb{};
    decoded d;
    EXPECT_EQ(asf_old_reply(&cb, c.kind, 2, &b, &d.version, &d.service, &d.part, &d.env, &d.id, &d.format), c.rc)
        << c.what;
    EXPECT_EQ(cb.status, c.status) << c.what;
    // For the error reply this is its first value, feb7 or -329; the ff91 that follows it is not
    // what ends up here.
    EXPECT_EQ(cb.secondary, c.secondary) << c.what;
    // Holds for the failing rows as well: a reply part and a service record exist even after an
    // empty or unknown reply.
    ASSERT_NE(d.part, nullptr) << c.what;
    auto *r = static_cast<asf_connect_reply *>(d.part->rec);
    if (c.kind == 7) {
      ASSERT_EQ(r->kind, ASF_REPLY_NAMES);
      ASSERT_EQ(r->names->count, 2);
      EXPECT_STREQ(r->names->names[0], "abc");
      // In these bytes a name has a count without a NUL, and an odd count is followed by a pad
      // byte: 0003 "abc" 00, then 0002 "NO".
      EXPECT_STREQ(r->names->names[1], "NO");
    }
    if (strncmp(c.what, "18-byte accept", 14) == 0) {
      EXPECT_EQ(r->warnings, 5);
    }
    EXPECT_STREQ(d.service->service, "srvtavl");
  }
}

TEST(AsfPdu, OldRepliesEncode) {
  asf_connect_reply rep{};
  rep.kind = ASF_REPLY_STATUS;
  asf_pdu_part part{ASF_PART_REPLY, &rep};
  asf_pdu_part *pp = &part;
  unsigned char out[64];
  // Captures by reference, so changes to rep and pp between calls take effect in the next one. The
  // bytes are copied out because the calls share one buffer.
  auto run = [&](int32_t kind) {
    asf_buffer b{};
    b.cur = reinterpret_cast<char *>(out);
    b.len = sizeof out;
    asf_control_block cb{};
    EXPECT_EQ(asf_old_reply(&cb, kind, 1, &b, nullptr, nullptr, &pp, nullptr, nullptr, nullptr), 0);
    return std::vector<unsigned char>(out, out + b.len);
  };
  // With no error or warning set, a request of kind 6 is answered by zero bytes, which the decode
  // test accepts as success.
  EXPECT_TRUE(run(6).empty());
  rep.warnings = 3;
  EXPECT_EQ(run(2), hex("000f0003000000000000000000000000000c"));
  asf_reply_message m{5, 2, const_cast<char *>("ab")};
  rep.error = -329;
  rep.count = 1;
  rep.messages = &m;
  // After 000d come the error, the secondary word, the message value 5 and the count 3, which is
  // "ab" with its NUL. That odd count brings one pad byte before the closing 000c.
  EXPECT_EQ(run(2), hex("000d" "feb7" "0000" "0005" "0003" "616200" "00" "000c"));
  // The record is still a valid reply and only the part's kind is wrong, so the refusal comes from
  // the kind alone.
  asf_pdu_part wrong{ASF_PART_DATABASE, &rep};
  pp = &wrong;
  asf_buffer b{};
  b.cur = reinterpret_cast<char *>(out);
  b.len = sizeof out;
  asf_control_block cb{};
  EXPECT_EQ(asf_old_reply(&cb, 2, 1, &b, nullptr, nullptr, &pp, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(cb.status, -25569);
}

}  // namespace
