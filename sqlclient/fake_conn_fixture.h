// A test case on the fake association: a fresh runtime state with one
// connection whose network calls the fake answers from its script, and
// everything reset after the case.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "sqlclient/sql_test_env.h"
#include "sqlclient/stmt_test_env.h"

namespace sqltest {

class fake_conn_test : public ::testing::Test {
 protected:
  void TearDown() override { reset_all(); }
  // A fresh runtime state (settings are read when it is made) and a
  // connection with the capabilities given, over a new fake whose send
  // buffers hold send_size bytes.
  void open_fake(int32_t caps = CONN_CAP_V600 | 0x42, int32_t send_size = fake_assoc{}.send_size) {
    reset_all();
    fake = fake_assoc{};
    fake.send_size = send_size;
    mark = 0;
    setenv("TAVERLINDIR", TAVL_TEST_DATA_ROOT, 1);
    conn = fake_connection(&fake, caps);
    ASSERT_NE(conn, nullptr);
    st = rt_state_get();
    ASSERT_NE(st, nullptr);
  }
  // The bytes sent since the last call.
  std::string sent() { return sent_since(fake, &mark); }
  void replies(std::vector<std::string> r) { script_replies(fake, std::move(r)); }

  fake_assoc fake;
  conn_rec *conn = nullptr;
  rt_state *st = nullptr;
  size_t mark = 0;
};

}  // namespace sqltest
