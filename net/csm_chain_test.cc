// Tests of the module chain of a connection with the XOR test module: a
// connecting and an accepting chain exchange blocks over an in-memory
// transport that can stop a write half way.
#include "net/csm_chain.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <string>

#include "net/asf_records.h"

namespace {

const int g_use_catalogues = setenv("TAVERLINDIR", TAVL_TEST_DATA_ROOT, 0);

// One direction of the wire per end: what this end writes goes to out,
// what it reads comes from in.
struct wire_end {
  std::deque<std::string> *in;
  std::deque<std::string> *out;
  int32_t write_limit = 0;  // bytes per write call; 0 unlimited
  int reads = 0;
  int32_t fail_writes = 0;
  bool open_block = false;
};

int32_t tp_write(void *ctx, csm_buffer *b) {
  auto *w = static_cast<wire_end *>(ctx);
  if (w->fail_writes) return -1;
  int32_t n = w->write_limit && b->size > w->write_limit ? w->write_limit : b->size;
  if (!w->open_block) w->out->push_back(std::string());
  w->out->back().append(static_cast<const char *>(b->data), static_cast<size_t>(n));
  w->open_block = n < b->size;  // the rest of a cut write joins this block
  return n;
}

int32_t tp_read(void *ctx, csm_buffer **b) {
  auto *w = static_cast<wire_end *>(ctx);
  ++w->reads;
  if (w->in->empty()) return -1;
  std::string s = w->in->front();
  w->in->pop_front();
  auto *blk = static_cast<csm_buffer *>(malloc(sizeof(csm_buffer)));
  blk->data = malloc(s.size() ? s.size() : 1);
  memcpy(blk->data, s.data(), s.size());
  blk->size = static_cast<int32_t>(s.size());
  *b = blk;
  return blk->size;
}

int32_t tp_release(void *, csm_buffer *b) {
  free(b->data);
  free(b);
  return 1;
}

struct chain_fixture : ::testing::Test {
  std::deque<std::string> c2s, s2c;
  wire_end client{&s2c, &c2s};
  wire_end server{&c2s, &s2c};
  csm_set *set = nullptr;
  csm_context *ccx = nullptr;
  csm_context *scx = nullptr;

  void load(const std::string &global) {
    set = new csm_set;
    csm_entry *e = new csm_entry{};
    e->name = strdup("XOR");
    e->library = strdup(CSM_XOR_MODULE);
    e->global_options = strdup(global.c_str());
    set->entries.push_back(e);
  }
  csm_transport tp(wire_end *w) { return csm_transport{w, tp_write, tp_read, tp_release}; }
  void TearDown() override {
    asf_control_block cb{};
    csm_abort(&cb, ccx);
    csm_abort(&cb, scx);
    csm_free_set(set);
  }
  // The XOR of a text with the test key.
  static std::string x(const std::string &s, unsigned char key = 0x21) {
    std::string r = s;
    for (char &ch : r) ch = static_cast<char>(ch ^ key);
    return r;
  }
};

TEST_F(chain_fixture, ClientAndServerExchangeWrappedBlocks) {
  load("key=0x21");
  asf_control_block cb{};
  csm_transport ct = tp(&client), st = tp(&server);
  ASSERT_EQ(csm_start_connect(&cb, &ccx, set, " xor ", nullptr, 3, &ct), 0) << cb.message;
  EXPECT_EQ(csm_wraps(ccx), 1);
  EXPECT_EQ(csm_unwraps(ccx), 1);
  // The accepting side reads the client's first block before its begin.
  ASSERT_EQ(csm_send(&cb, ccx, "hello", 5), 0);
  ASSERT_EQ(c2s.size(), 1u);
  EXPECT_EQ(c2s.front(), x("hello"));
  c2s.push_front("");  // an empty first block for the handshake
  ASSERT_EQ(csm_start_accept(&cb, &scx, set, "XOR, \"per connection\"", nullptr, &st), 0);
  csm_buffer *v = nullptr;
  ASSERT_EQ(csm_receive(&cb, scx, &v), 0) << cb.message;
  EXPECT_EQ(std::string(static_cast<char *>(v->data), v->size), "hello");
  ASSERT_EQ(csm_send(&cb, scx, "world!", 6), 0);
  ASSERT_EQ(csm_receive(&cb, ccx, &v), 0);
  EXPECT_EQ(std::string(static_cast<char *>(v->data), v->size), "world!");
  EXPECT_EQ(csm_end(&cb, ccx), 0);
  ccx = nullptr;
  EXPECT_EQ(csm_end(&cb, scx), 0);
  scx = nullptr;
}

TEST_F(chain_fixture, PartialWritesAreRetriedWithTheSameBlock) {
  load("key=0x21");
  asf_control_block cb{};
  csm_transport ct = tp(&client);
  ASSERT_EQ(csm_start_connect(&cb, &ccx, set, "XOR", nullptr, 3, &ct), 0);
  client.write_limit = 4;
  const char block[] = "0123456789";
  cb = asf_control_block{};
  EXPECT_EQ(csm_send(&cb, ccx, block, 10), -1);
  EXPECT_EQ(cb.status, ASF_ST_INTERRUPTED);
  EXPECT_EQ(csm_send(&cb, ccx, block, 10), -1);
  EXPECT_EQ(cb.status, ASF_ST_INTERRUPTED);
  cb = asf_control_block{};
  EXPECT_EQ(csm_send(&cb, ccx, block, 10), 0);
  std::string wire;
  for (auto &s : c2s) wire += s;
  EXPECT_EQ(wire, x("0123456789"));  // each byte written once
  // A retry with another block breaks the context.
  EXPECT_EQ(csm_send(&cb, ccx, block, 10), -1);
  EXPECT_EQ(csm_send(&cb, ccx, "other", 5), -1);
  EXPECT_EQ(cb.status, CSM_E_OTHER_BUFFER);
  EXPECT_EQ(csm_send(&cb, ccx, block, 10), -1);
  EXPECT_EQ(cb.status, CSM_E_CONTEXT_STATE);
  EXPECT_EQ(csm_end(&cb, ccx), -1);  // only abort remains
}

TEST_F(chain_fixture, AnswersForThePeerTravelBeforeTheData) {
  // The client's wrap asks the peer first (status 3) and wraps its data
  // once the answer came back; the server's unwrap answers the question
  // (status 4 or 3) and then unwraps the data that follows it.
  for (int answer : {4, 3}) {
    SCOPED_TRACE(answer);
    c2s.clear();
    s2c.clear();
    load("key=0x21 ask answer=" + std::to_string(answer));
    asf_control_block cb{};
    csm_transport ct = tp(&client), st = tp(&server);
    ASSERT_EQ(csm_start_connect(&cb, &ccx, set, "XOR", nullptr, 3, &ct), 0) << cb.message;
    c2s.push_back("");  // an empty first block for the accepting handshake
    ASSERT_EQ(csm_start_accept(&cb, &scx, set, "XOR", nullptr, &st), 0) << cb.message;
    // The wire as the client will send it, for the server to read first.
    c2s.push_back("XOR-ASK");
    c2s.push_back(x("hello"));
    csm_buffer *v = nullptr;
    ASSERT_EQ(csm_receive(&cb, scx, &v), 0) << cb.message;
    EXPECT_EQ(std::string(static_cast<char *>(v->data), v->size), "hello");
    ASSERT_EQ(s2c.size(), 1u);
    EXPECT_EQ(s2c.front(), "XOR-ANS");
    // The client's send reads that answer and only then sends its data.
    ASSERT_EQ(csm_send(&cb, ccx, "hello", 5), 0) << cb.message;
    EXPECT_TRUE(s2c.empty());
    EXPECT_EQ(c2s, (std::deque<std::string>{"XOR-ASK", x("hello")}));
    csm_abort(&cb, ccx);
    csm_abort(&cb, scx);
    ccx = scx = nullptr;
    csm_free_set(set);
    set = nullptr;
  }
}

TEST_F(chain_fixture, BowOutPassesDataUnchanged) {
  load("key=0x21 bowout=2");
  asf_control_block cb{};
  csm_transport ct = tp(&client);
  ASSERT_EQ(csm_start_connect(&cb, &ccx, set, "XOR", nullptr, 3, &ct), 0);
  ASSERT_EQ(csm_send(&cb, ccx, "one", 3), 0);
  ASSERT_EQ(csm_send(&cb, ccx, "two", 3), 0);
  ASSERT_EQ(csm_send(&cb, ccx, "six", 3), 0);
  ASSERT_EQ(c2s.size(), 3u);
  EXPECT_EQ(c2s[0], x("one"));
  EXPECT_EQ(c2s[1], "two");
  EXPECT_EQ(c2s[2], "six");
  s2c.push_back("raw");
  csm_buffer *v = nullptr;
  ASSERT_EQ(csm_receive(&cb, ccx, &v), 0);
  EXPECT_EQ(std::string(static_cast<char *>(v->data), v->size), "raw");
  EXPECT_EQ(csm_end(&cb, ccx), 0);
  ccx = nullptr;
}

TEST_F(chain_fixture, ModuleFailuresAndRefusals) {
  {
    load("wrapfail=23");
    asf_control_block cb{};
    csm_transport ct = tp(&client);
    ASSERT_EQ(csm_start_connect(&cb, &ccx, set, "XOR", nullptr, 3, &ct), 0);
    EXPECT_EQ(csm_send(&cb, ccx, "abc", 3), -1);
    EXPECT_EQ(cb.status, CSM_E_MODULE);
    EXPECT_EQ(cb.secondary, 99);
    EXPECT_STREQ(cb.message, "xor module cannot wrap");
    EXPECT_TRUE(c2s.empty());
    csm_abort(&cb, ccx);
    ccx = nullptr;
    csm_free_set(set);
    set = nullptr;
  }
  {
    load("wait");
    asf_control_block cb{};
    csm_transport ct = tp(&client);
    EXPECT_EQ(csm_start_connect(&cb, &ccx, set, "XOR", nullptr, 3, &ct), -1);
    EXPECT_EQ(cb.status, CSM_E_NEEDS_INPUT);
    EXPECT_EQ(ccx, nullptr);
    struct { const char *text; int32_t status; } texts[] = {
        {"   ", CSM_E_NO_MODULE}, {"XOR x", CSM_E_NOMEM}, {"XOR, opts", CSM_E_BAD_OPTIONS},
        {"nothere", CSM_E_NOT_CONFIGURED}};
    for (auto &t : texts) {
      SCOPED_TRACE(t.text);
      cb = asf_control_block{};
      EXPECT_EQ(csm_start_connect(&cb, &ccx, set, t.text, nullptr, 3, &ct), -1);
      EXPECT_EQ(cb.status, t.status);
    }
    cb = asf_control_block{};
    EXPECT_EQ(csm_start_connect(&cb, &ccx, set, nullptr, nullptr, 3, &ct), -1);
    EXPECT_EQ(cb.status, CSM_E_NO_TEXT);
    EXPECT_EQ(csm_abort(&cb, nullptr), 0);
  }
}

TEST_F(chain_fixture, HandshakeDataIsUnwrappedBeforeReading) {
  load("greet");
  asf_control_block cb{};
  csm_transport ct = tp(&client);
  ASSERT_EQ(csm_start_connect(&cb, &ccx, set, "XOR", nullptr, 3, &ct), 0);
  csm_buffer *v = nullptr;
  ASSERT_EQ(csm_receive(&cb, ccx, &v), 0);
  EXPECT_EQ(std::string(static_cast<char *>(v->data), v->size), "hi");
  EXPECT_EQ(client.reads, 0);
  s2c.push_back(x("next", 0x5a));
  ASSERT_EQ(csm_receive(&cb, ccx, &v), 0);
  EXPECT_EQ(std::string(static_cast<char *>(v->data), v->size), "next");
  EXPECT_EQ(client.reads, 1);
}

}  // namespace
