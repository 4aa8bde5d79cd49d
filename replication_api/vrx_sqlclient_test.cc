// The operations over the SQL client's own message buffer, with a fake
// association standing in for the network layer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "replication_api/vrx_api.h"
#include "replication_api/vrx_test_peer.h"
#include "sqlclient/sql_test_env.h"

namespace {

class SqlClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CLIENT_LOCALE", "en_US.8859-1", 1);
    unsetenv("DB_LOCALE");
  }
  // The reset runs while fake_ still exists, since members of the fixture are destroyed only after
  // TearDown.
  void TearDown() override {
    sqltest::reset_all();
    unsetenv("CLIENT_LOCALE");
  }
  sqltest::fake_assoc fake_;
};

TEST_F(SqlClientTest, OneMessageFlushedAndBothReplyWordsRead) {
  fake_.replies = {sqltest::be16(31) + sqltest::be16(0)};
  ASSERT_NE(sqltest::fake_connection(&fake_), nullptr);
  EXPECT_EQ(vrx_delete_repl("abc"), 31);
  // Value 4, length 4 and "abc" with its NUL take 8 bytes; 15 zeros fill the 23 reserved (2 + 2 +
  // 19). The literal is split because \x04 would otherwise swallow "abc" as hex digits.
  EXPECT_EQ(vrxtest::hex(fake_.sent),
            vrxtest::hex(vrxtest::message(2, std::string("\x00\x04\x00\x04" "abc\x00", 8) + std::string(15, '\0'))));
}

TEST_F(SqlClientTest, LongPayloadsSpanSendBuffersAndRepliesSpanReceives) {
  // 64-byte send buffers; the first reply arrives a byte at a time.
  fake_.send_size = 64;
  // -7 travels as ff f9, so the get has to join two receives and keep the sign.
  fake_.replies = sqltest::pieces(sqltest::be16(-7) + sqltest::be16(0), 1);
  ASSERT_NE(sqltest::fake_connection(&fake_), nullptr);
  EXPECT_EQ(vrx_start_vrx(), -7);
  EXPECT_EQ(vrxtest::hex(fake_.sent), vrxtest::hex(vrxtest::message(30, "")));
  EXPECT_TRUE(fake_.next_reply == fake_.replies.size());

  fake_.sent.clear();
  fake_.packets.clear();
  fake_.replies = {sqltest::be16(0) + sqltest::be16(0)};
  // The same connection goes on, so reading must restart at the head of the new replies.
  fake_.next_reply = 0;
  vrx_name_node servers[4] = {};
  const char *names[] = {"s1", "s2", "s3", "s4"};
  for (int i = 0; i < 4; ++i) {
    strcpy(servers[i].name, names[i]);
    if (i < 3) servers[i].next = &servers[i + 1];
  }
  const vrx_name_node *failed = nullptr;
  EXPECT_EQ(vrx_start_repl("r1", servers, 0, &failed), 0);
  std::string payload = vrxtest::header("r1") + vrxtest::u16(4);
  for (const char *n : names) payload += vrxtest::str(n, 19);
  // Reserved are 25 bytes for header and count plus 21 per name, 109 in all; the fields use 9 + 4
  // * 5 = 29, leaving 80 zeros. With the 6 leading bytes the message has 115, too many for one
  // 64-byte buffer.
  EXPECT_EQ(vrxtest::hex(fake_.sent), vrxtest::hex(vrxtest::message(3, vrxtest::padded(payload, 25 + 4 * 21))));
  EXPECT_GT(fake_.packets.size(), 1u);
}

TEST_F(SqlClientTest, ALostConnectionGivesMinusOne) {
  // With no reply scripted, the result word reads as all bits set, which is the same -1 as
  // VRX_LOST.
  struct {
    const char *what;
    int lost_from;
    std::vector<std::string> replies;
  } cases[] = {
      {"send fails", 1, {}},
      {"no reply", 0, {}},
  };
  for (const auto &c : cases) {
    sqltest::reset_all();
    sqltest::fake_assoc fake;
    fake.lost_from = c.lost_from;
    fake.replies = c.replies;
    ASSERT_NE(sqltest::fake_connection(&fake), nullptr);
    EXPECT_EQ(vrx_suspend_group("g1"), -1) << c.what;
  }
}

}  // namespace
