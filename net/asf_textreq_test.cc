// Tests of the text form of the connection request: the line, the option
// words, the tail, the word-splitting rule and the choice of the binary
// form for texts the line cannot carry safely.
#include "net/asf_textreq.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "net/asf_assoc.h"
#include "net/asf_release.h"

namespace {

// Exercises the text request in both directions around one fixture: write() builds a line from the
// fixture's records, read() turns a line into a decoded, and the tests either join the two or feed
// hand-written lines to the reader. What the reader returns is owned by decoded, whose destructor
// gives it back to the pool; the fixture's inputs are literals or test locals and are not
// released. Result pointers start null and version starts at -7, which no test expects, so a
// result the reader left alone is noticed. Tests that expect a failure use a new control block for
// that call, so the status they check is its own.
struct decoded {
  int32_t version = -7;
  asf_service_rec *service = nullptr;
  asf_pdu_part *part = nullptr;
  conn_env_list *env = nullptr;
  asf_identity id{};
  asf_data_format format{};
  // Runs after failed reads too, so the pointers must be null or owned at that point. A copy of a
  // decoded would release the same records twice.
  ~decoded() {
    asf_release_service_rec(ASF_POOL_ASSOC, service);
    asf_release_pdu_part(part);
    asf_release_env_list(ASF_POOL_ASSOC, env);
    asf_release_identity(ASF_POOL_ASSOC, &id);
  }
  // Call it after a read that returned 0: part is null until then, and its record is cast without
  // looking at the part's kind.
  asf_database_rec *db() const { return static_cast<asf_database_rec *>(part->rec); }
};

// Holds a request the line can carry as it stands; a test changes one or two fields and keeps the
// rest as the known good background.
class AsfText : public ::testing::Test {
 protected:
  void SetUp() override {
    // This block serves the creation alone. Tests bring their own, and read() attaches the
    // association to them.
    asf_control_block cb{};
    assoc_ = asf_assoc_create(&cb, ASF_ROLE_ACCEPTED, nullptr);
    ASSERT_NE(assoc_, nullptr);
    auto *e = static_cast<asf_conn_entry *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(asf_conn_entry)));
    // The reader takes the database record's server name from this entry. The name is allocated
    // from the association pool, like the entry that holds it, and not set to a literal.
    e->server = asf_strdup(ASF_POOL_ASSOC, "srv1");
    assoc_->priv->entry = e;
    strcpy(service_.service, "dbxserv");
    // The four trailing blanks matter: with the separator they make a run of five in the line,
    // which the reader must take as one separator and return as "7.30.T".
    service_.version = const_cast<char *>("7.30.T    ");
    service_.text2 = const_cast<char *>("rt");
    service_.protocol = const_cast<char *>("sqli");
    service_.cred.kind = ASF_CRED_USER;
    service_.cred.user = const_cast<char *>("joe");
    service_.cred.password = const_cast<char *>("pw");
    // Copied without a NUL, as a fixed-width field; the bytes after it are zero because service_
    // is value-initialised.
    memcpy(service_.names.server_type, "kj", 2);
    service_.names.version = 61;
    memcpy(service_.names.protocol, "soctcp", 6);
    service_.names.option = 1;
    db_.kind = 2;
    db_.database = const_cast<char *>("stores");
    db_.server = const_cast<char *>("srv1");
  }
  void TearDown() override {
    // The fixture made the entry, so it releases it, and clears the pointer before the association
    // is destroyed so that nothing there still refers to freed memory.
    asf_release_conn_entry(ASF_POOL_ASSOC, assoc_->priv->entry, 1);
    assoc_->priv->entry = nullptr;
    asf_assoc_destroy(assoc_);
  }

  // Writes the request; the text (without its NUL) or "" on failure.
  std::string write(asf_control_block *cb, int32_t cap = 2046) {
    // The filler makes the terminator check below meaningful: a NUL at the end of the message can
    // only have come from the writer. The vector is exactly cap bytes long.
    out_.assign((size_t)cap, 'Z');
    asf_buffer b{};
    b.cur = out_.data();
    b.len = cap;
    int32_t v = 61;
    asf_service_rec *s = &service_;
    asf_pdu_part part{ASF_PART_DATABASE, &db_};
    asf_pdu_part *pp = &part;
    // An empty list is passed as null, so tests that leave env_ alone send no environment at all.
    conn_env_list *e = env_.count ? &env_ : nullptr;
    if (asf_text_request(cb, 1, &b, &v, &s, &pp, &e, with_id_ ? &id_ : nullptr, nullptr) != 0) return "";
    // EXPECT and not ASSERT, since an ASSERT returns without a value and this method returns a
    // string.
    EXPECT_EQ(out_[(size_t)b.len - 1], '\0');
    // Counts the NUL, so it is one more than the size of the returned text. A failed write leaves
    // the earlier value in place.
    len_ = b.len;
    return std::string(out_.data(), (size_t)b.len - 1);
  }
  // Works on a private copy with the NUL added, because words are split in place. The copy is gone
  // when this returns, so what lands in d must not point into it.
  int32_t read(asf_control_block *cb, const std::string &text, decoded *d) {
    std::vector<char> bytes(text.begin(), text.end());
    bytes.push_back('\0');
    asf_buffer b{};
    b.cur = bytes.data();
    b.len = (int32_t)bytes.size();
    // Without an association the reader has no connection entry to name the server and fails with
    // -408, which would hide the result under test.
    cb->assoc = assoc_;
    return asf_text_request(cb, 2, &b, &d->version, &d->service, &d->part, &d->env, &d->id, &d->format);
  }
  static std::vector<std::string> words(const std::string &text) {
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    // One slot more than the word limit, for the null after the last word.
    char *w[ASF_TEXT_MAX_WORDS + 1];
    int32_t n = asf_split_words(buf.data(), w);
    std::vector<std::string> out;
    for (int32_t i = 0; i < n; ++i) out.push_back(w[i]);
    // On -1 the loop above adds nothing, so the marker is the sole element and back() finds it.
    if (n < 0) out.push_back("<too many>");
    return out;
  }

  asf_assoc *assoc_ = nullptr;
  asf_service_rec service_{};
  asf_database_rec db_{};
  conn_env_list env_{};
  // Filled by position: the 9 is the thread id and "C" the computer name that the round trip looks
  // for.
  asf_identity id_{0, 9, 0, const_cast<char *>("h"), const_cast<char *>("C"), const_cast<char *>("/w"), 5, 0};
  bool with_id_ = true;
  std::vector<char> out_;
  int32_t len_ = 0;
};

TEST_F(AsfText, SplittingRulePinnedByATable) {
  struct row {
    const char *line;
    std::vector<std::string> want;
  } rows[] = {
      {"a b", {"a", "b"}},
      {" a b", {"", "a", "b"}},
      {"a  b", {"a", "b"}},
      {"a \n b\n", {"a", "b"}},
      {"7.30.T     -dx", {"7.30.T", "-dx"}},
      {"", {}},
  };
  for (const row &r : rows) EXPECT_EQ(words(r.line), r.want) << '"' << r.line << '"';
  std::string fifty;
  // Each "w " is one word, and the final blank opens no further word, so the line has exactly 50
  // words, one over the limit.
  for (int i = 0; i < 50; ++i) fifty += "w ";
  EXPECT_EQ(words(fifty).back(), "<too many>");
}

TEST_F(AsfText, LineWordsOfADatabaseRequest) {
  asf_control_block cb{};
  std::string text = write(&cb);
  ASSERT_FALSE(text.empty()) << cb.status;
  std::vector<std::string> w = words(text);
  // Must stop the test when it fails, since the lines below index up to w[7].
  ASSERT_GE(w.size(), 8u);
  std::vector<std::string> head(w.begin(), w.begin() + 7);
  EXPECT_EQ(head, (std::vector<std::string>{"dbxserv", "joe", "-ppw", "7.30.T", "rt", "-dstores", "-fIEEEI"}));
  EXPECT_EQ(w[7][0], ':');
  // The tail adds a single word, so its encoded text holds no blank or line feed.
  EXPECT_EQ(w.size(), 8u);
  EXPECT_NE(text.find("7.30.T     rt"), std::string::npos);  // the version's blanks travel
}

// The service name and the null second text are changed so that the line alone cannot give the
// right answer: its first word stays "dbxserv", and "srvtavl" can reach the reader through the
// tail only.
TEST_F(AsfText, RoundTripThroughTheTail) {
  char *names[] = {const_cast<char *>("DBDATE")};
  char *values[] = {const_cast<char *>("Y4MD-")};
  // env_ borrows these local arrays, so it is good for this test body only.
  env_ = {1, names, values};
  strcpy(service_.service, "srvtavl");
  service_.text2 = nullptr;
  asf_control_block cb{};
  std::string text = write(&cb);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.compare(0, 8, "dbxserv "), 0);
  EXPECT_NE(text.find(" - -dstores"), std::string::npos);  // the null text's placeholder
  decoded d;
  ASSERT_EQ(read(&cb, text, &d), 0) << cb.status;
  EXPECT_EQ(d.version, 61);
  EXPECT_STREQ(d.service->service, "srvtavl");
  EXPECT_STREQ(d.service->cred.user, "joe");
  EXPECT_STREQ(d.service->cred.password, "pw");
  // The blanks written after the version do not come back, because the splitter drops them.
  EXPECT_STREQ(d.service->version, "7.30.T");
  EXPECT_EQ(d.service->text2, nullptr);
  EXPECT_STREQ(d.service->protocol, "sqli");
  EXPECT_EQ(d.service->names.version, 61);
  EXPECT_EQ(memcmp(d.service->names.protocol, "soctcp", 6), 0);
  EXPECT_EQ(d.db()->kind, 2);
  EXPECT_STREQ(d.db()->database, "stores");
  EXPECT_STREQ(d.db()->server, "srv1");
  ASSERT_EQ(d.env->count, 1);
  EXPECT_STREQ(d.env->names[0], "DBDATE");
  EXPECT_STREQ(d.env->values[0], "Y4MD-");
  EXPECT_EQ(d.id.thread_id, 9);
  EXPECT_STREQ(d.id.computer, "C");
  EXPECT_EQ(d.format.code, 0);
}

TEST_F(AsfText, WithoutPasswordTheLineHasTwoBlanks) {
  service_.cred.password = nullptr;
  asf_control_block cb{};
  std::string text = write(&cb);
  // The 14 characters are "dbxserv", a blank, "joe", the two blanks around the empty password
  // word, and the "7" of the version. Being a run, the two blanks split as one, so the version
  // follows the user directly and the reader must tell from the missing "-p" that there is no
  // password.
  EXPECT_EQ(text.compare(0, 14, "dbxserv joe  7"), 0) << text;
  decoded d;
  ASSERT_EQ(read(&cb, text, &d), 0);
  EXPECT_EQ(d.service->cred.password, nullptr);
  EXPECT_STREQ(d.service->version, "7.30.T");
  EXPECT_STREQ(d.service->text2, "rt");
}

TEST_F(AsfText, ReaderCases) {
  // The word counts in the labels leave out the password word: "dbxserv u -pp v" counts as three
  // and "dbxserv u -pp v t -sdb" as five. In the flags, 0x82 is 0x80 for "-l" plus 2 for the path
  // word, and 0x43 is 0x40 for "-n" plus 3.
  struct row {
    const char *what;
    const char *line;
    int32_t rc;
    int32_t status;
    int32_t kind;
    uint32_t flags;
  } rows[] = {
      {"kind 1 with a path word and a log", "dbxserv u -pp v t -cdb /a/b -llog -fIEEEI", 0, 0, 1, 0x82},
      {"kind 6", "dbxserv u -pp v t -p -fIEEEI", 0, 0, 6, 0},
      {"kind 10 is no reader's letter", "dbxserv u -pp v t -x -fIEEEI", -1, -408, 0, 0},
      {"-s with five words", "dbxserv u -pp v t -sdb", -1, -408, 0, 0},
      {"no database request", "dbxserv u -pp v t plain", 0, 0, 0, 0},
      {"three words", "dbxserv u -pp v", -1, -406, 0, 0},
      {"kind 4 with -n", "dbxserv u v t -ndb -n", 0, 0, 4, 0x43},
  };
  for (const row &r : rows) {
    asf_control_block cb{};
    decoded d;
    EXPECT_EQ(read(&cb, r.line, &d), r.rc) << r.what;
    EXPECT_EQ(cb.status, r.status) << r.what;
    // A refused line may leave the records null, so the checks below would dereference nothing.
    if (r.rc != 0) continue;
    // None of these lines has a tail, so the version is 0 and the names version is 50, not the 61
    // the fixture writes.
    EXPECT_EQ(d.version, 0) << r.what;
    EXPECT_EQ(d.service->names.version, 50) << r.what;
    EXPECT_EQ(d.db()->kind, r.kind) << r.what;
    EXPECT_EQ(d.db()->flags, r.flags) << r.what;
  }
  asf_control_block cb{};
  decoded d;
  // "X=1" becomes an item, while "-y=2" does not despite its '=', because it begins with '-'.
  // "/a/b" is a path, so third stays null.
  ASSERT_EQ(read(&cb, "dbxserv u -pp v t -cdb /a/b -llog -fIEEEI X=1 -y=2", &d), 0);
  EXPECT_STREQ(d.db()->log, "log");
  EXPECT_EQ(d.db()->third, nullptr);
  ASSERT_EQ(d.env->count, 1);
  EXPECT_STREQ(d.env->names[0], "X");

  // An option's argument that holds '=' stays the argument: a path, a third
  // word, -g names; only the words after them are environment items.
  const struct {
    const char *line;
    uint32_t flags;
    const char *third, *g1, *env;
  } args[] = {
      {"dbxserv u -pp v t -cdb /a=b -fIEEEI X=1", 2, nullptr, nullptr, "X"},
      {"dbxserv u -pp v t -sdb /a=b -fIEEEI X=1", 2, nullptr, nullptr, "X"},
      {"dbxserv u -pp v t -cdb th=rd -fIEEEI", 1, "th=rd", nullptr, ""},
      {"dbxserv u -pp v t -ddb -g grp -fIEEEI A=b", 3, nullptr, "grp", "A"},
      {"dbxserv u -pp v t -ddb -g g=1 -fIEEEI", 3, nullptr, nullptr, "g"},
  };
  for (const auto &a : args) {
    SCOPED_TRACE(a.line);
    asf_control_block acb{};
    decoded ad;
    ASSERT_EQ(read(&acb, a.line, &ad), 0) << acb.status;
    EXPECT_EQ(ad.db()->flags, a.flags);
    // EXPECT_STREQ takes two null pointers as equal, so a null in the table demands a null field.
    EXPECT_STREQ(ad.db()->third, a.third);
    EXPECT_STREQ(ad.db()->g1, a.g1);
    // Joining the names checks number and content at once; "" demands a list that exists but is
    // empty.
    std::string names;
    for (int32_t i = 0; i < ad.env->count; ++i) names += ad.env->names[i];
    EXPECT_EQ(names, a.env);
  }
}

TEST_F(AsfText, KindElevenWithoutDatabaseIsWrittenAsMinusP) {
  db_.kind = 11;
  db_.database = nullptr;
  asf_control_block cb{};
  std::string text = write(&cb);
  // Index 5 follows service, user, password, version and second text, so this is the option and
  // not the password word at index 2.
  EXPECT_EQ(words(text)[5], "-p");
  db_.kind = 12;
  asf_control_block cb2{};
  EXPECT_EQ(write(&cb2), "");
  EXPECT_EQ(cb2.status, -25563);
}

TEST_F(AsfText, ARequestThatDoesNotFitFailsAtTheWriter) {
  asf_control_block cb{};
  std::string text = write(&cb);
  // Saved because later successful writes overwrite len_.
  int32_t exact = len_;
  asf_control_block cb2{};
  EXPECT_EQ(write(&cb2, exact + 1), text);
  // Filling the buffer to its last byte is one byte too many.
  asf_control_block cb3{};
  EXPECT_EQ(write(&cb3, exact), "");
  EXPECT_EQ(cb3.status, -406);
  // An environment item that fills the 2046 bytes exactly.
  char *names[1] = {const_cast<char *>("LONG")};
  // The 6 is the length of " LONG=". The item adds 6 + (2046 - exact - 6) bytes to a message of
  // exact bytes, which gives 2046, one more than may be used; a value one byte shorter gives 2045
  // and passes.
  std::string value((size_t)(2046 - exact - 6), 'v');
  char *values[1] = {value.data()};
  env_ = conn_env_list{1, names, values};
  asf_control_block cb4{};
  EXPECT_EQ(write(&cb4, 2046), "");
  EXPECT_EQ(cb4.status, -406);
  value.pop_back();
  // Fetched again because changing the string may invalidate the earlier pointer.
  values[0] = value.data();
  asf_control_block cb5{};
  EXPECT_NE(write(&cb5, 2046), "") << cb5.status;
  EXPECT_EQ(len_, 2045);
  env_ = conn_env_list{};
}

TEST_F(AsfText, MalformedInputIsRefused) {
  asf_control_block cb{};
  // Calls the reader directly, since read() would append the NUL whose absence is tested.
  std::vector<char> bytes = {'d', 'b', 'x'};  // no NUL
  asf_buffer b{};
  b.cur = bytes.data();
  b.len = 3;
  decoded d;
  // A missing association also gives -408, so it is set here to make the status speak for the
  // missing NUL.
  cb.assoc = assoc_;
  EXPECT_EQ(asf_text_request(&cb, 2, &b, &d.version, &d.service, &d.part, &d.env, &d.id, &d.format), -1);
  EXPECT_EQ(cb.status, -408);
  asf_control_block cb2{};
  decoded d2;
  // The line before the tail is well formed, so the refusal comes from the tail.
  EXPECT_EQ(read(&cb2, "dbxserv u -pp v t -dx -fIEEEI :AAA", &d2), -1);  // a tail that is no record
  EXPECT_EQ(cb2.status, -408);
}

// Texts that would change the request the server reads go in the binary form.
TEST_F(AsfText, BinaryFormForTextsTheLineCannotCarry) {
  asf_pdu_part part{ASF_PART_DATABASE, &db_};
  asf_connect_params p{};
  p.service = &service_;
  p.database_part = &part;
  // The unchanged request must answer 0 first; otherwise the answers of 1 below would prove
  // nothing about the field being varied.
  EXPECT_EQ(asf_needs_binary_form(&p), 0);
  char *names[1];
  char *values[1];
  // The list points at the two arrays, so filling their slots in the loop changes what p
  // describes.
  conn_env_list env{1, names, values};
  p.env = &env;
  struct row {
    const char *name;
    const char *value;
    int32_t want;
  } rows[] = {
      {"DBDATE", "Y4MD-", 0},  {"A", "x -gr evil", 1}, {"A", "x\n-fXDR", 1}, {"A", "b=c", 1},
      {"-gx", "y", 1},         {":x", "y", 1},         {"A", "", 0},         {"A", "\t", 1},
  };
  // A blank or line feed in a value would start a new word, a name with '-' would read as an
  // option and one with ':' as the tail. A tab also forces the binary form, although the splitter
  // does not separate at tabs; an empty value does not.
  for (const row &r : rows) {
    names[0] = const_cast<char *>(r.name);
    values[0] = const_cast<char *>(r.value);
    EXPECT_EQ(asf_needs_binary_form(&p), r.want) << r.name << "=" << r.value;
  }
  // The last row's tab would by itself keep the answer at 1, so the list is removed before the
  // user names are tried.
  p.env = nullptr;
  // The empty name belongs here because its blanks would merge into one separator and move the
  // password word into the user's place.
  for (const char *user : {"a b", "a=b", ":x", "-x", ""}) {
    service_.cred.user = const_cast<char *>(user);
    EXPECT_EQ(asf_needs_binary_form(&p), 1) << user;
  }
  service_.cred.user = const_cast<char *>("joe");
  for (const char *pw : {"p w", "p\nw"}) {
    service_.cred.password = const_cast<char *>(pw);
    EXPECT_EQ(asf_needs_binary_form(&p), 1) << pw;
  }
  service_.cred.password = const_cast<char *>("pw");
  db_.database = const_cast<char *>("db -gr x");
  // In the line this would read as database "db" followed by the option "-gr" with the name "x".
  EXPECT_EQ(asf_needs_binary_form(&p), 1);
  // Kind 10's "-x" is a word no reader takes.
  db_.database = const_cast<char *>("stores");
  // The database name is put back first, so the kind alone decides the answer.
  db_.kind = 10;
  EXPECT_EQ(asf_needs_binary_form(&p), 1);
}

}  // namespace
