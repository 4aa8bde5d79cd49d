// Tests of the scripted test server (testing/asf_server) with client
// associations of this layer: the scripted exchange, a request that
// differs from the script, and several clients at once.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/asf_assoc.h"
#include "net/asf_test_env.h"
#include "net/asf_pdu.h"
#include "net/asf_proto.h"
#include "net/asf_release.h"
#include "net/asf_request.h"
#include "oslib/reg_sqlhosts.h"
#include "win32/w32_test_env.h"

namespace {

// The server process for `clients` clients on any TCP port.
struct testserv : asftest::testserv {
  testserv(const std::string &script, int clients)
      : asftest::testserv(ASF_TESTSERV, "'*|0|soctcp' " + script + " " + std::to_string(clients)) {}
};

class AsfTestServ : public w32_root_test {
 protected:
  void SetUp() override {
    w32_root_test::SetUp();
    unsetenv("TAVERLINASFDBG");
    ASSERT_EQ(asftest::layer_init(), 0);
    script_ = root_ + "/script.txt";
  }
  void TearDown() override {
    asftest::layer_terminate();
    w32_root_test::TearDown();
  }
  void write_script(const std::string &text) { std::ofstream(script_) << text; }
  void hosts(int port) {
    ASSERT_EQ(asftest::sqlhosts_srv("127.0.0.1", std::to_string(port).c_str(), "kjsoctcp"), 0);
  }

  // One client: connect, send, read the reply of `want` bytes, release.
  // The reply, or a description of the failure.
  static std::string exchange(const std::string &text, size_t want) {
    asf_service_rec service{};
    asf_database_rec db{};
    asf_pdu_part part{};
    asftest::client_service(&service, &db, &part);
    char state[2] = {0, 0};
    asf_request_block req{};
    asf_connect_params &p = asftest::connect_request(&req, &service, &part, state);
    p.flags = ASF_FLAG_THREADS;
    asf_control_block cb{};
    cb.time_limit = 10000;
    asf_request(&cb, &req);
    asf_assoc *a = p.handle;
    asf_release_env_list(ASF_POOL_ASSOC, p.server_env);
    if (!a || cb.status != 0) return "<connect " + std::to_string(cb.status) + ">";
    const std::string got = asftest::send_and_receive(a, text, want);
    // A connection the server ended is aborted instead.
    if (asftest::end_assoc(a, ASF_RELEASE) != 0) asftest::end_assoc(a, ASF_ASSOCABORT);
    return got;
  }

  std::string script_;
};

TEST_F(AsfTestServ, ScriptedRequestGetsItsReply) {
  write_script("# one exchange\n> 68656c6c6f\n\n< 776f726c6421\n");
  testserv srv(script_, 1);
  ASSERT_GT(srv.port(), 0);
  hosts(srv.port());
  EXPECT_EQ(exchange("hello", 6), "world!");
  EXPECT_EQ(srv.finish(), 0);
}

TEST_F(AsfTestServ, RequestThatDiffersFromTheScriptFailsTheServer) {
  write_script("> 68656c6c6f\n< 776f726c6421\n");
  testserv srv(script_, 1);
  ASSERT_GT(srv.port(), 0);
  hosts(srv.port());
  std::string got = exchange("howdy", 6);
  EXPECT_NE(got, "world!");
  EXPECT_EQ(srv.finish(), 1);
}

TEST_F(AsfTestServ, SeveralClientsAtOnce) {
  write_script("> 7069 6e67\n< 706f6e67\n");
  enum { CLIENTS = 4 };
  testserv srv(script_, CLIENTS);
  ASSERT_GT(srv.port(), 0);
  hosts(srv.port());
  std::vector<std::string> got(CLIENTS);
  std::vector<std::thread> ts;
  for (int i = 0; i < CLIENTS; ++i) ts.emplace_back([&got, i] { got[i] = exchange("ping", 4); });
  for (std::thread &t : ts) t.join();
  for (int i = 0; i < CLIENTS; ++i) EXPECT_EQ(got[i], "pong") << i;
  EXPECT_EQ(srv.finish(), 0);
}

}  // namespace
