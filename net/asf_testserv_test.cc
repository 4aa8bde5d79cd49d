// Tests of the scripted test server (testing/asf_server) with client
// associations of this layer: the scripted exchange, a request that
// differs from the script, and several clients at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/asf_assoc.h"
#include "net/asf_test_env.h"
#include "net/asf_mux.h"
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

// The echo server, which runs until it is stopped: its pid and port come
// from its first two lines (a shell prints its own pid, then becomes the
// server). A sanitizer report ends it with status 86.
struct echo_server {
  FILE *out = nullptr;
  pid_t pid = -1;
  int port = 0;
  explicit echo_server(const std::string &args) {
    std::string cmd = "exec sh -c 'echo $$; ASAN_OPTIONS=exitcode=86 exec " + std::string(ASF_TESTSERV) + " " + args + "'";
    out = popen(cmd.c_str(), "r");
    char line[32] = "";
    if (out && fgets(line, sizeof line, out)) pid = atoi(line);
    if (out && fgets(line, sizeof line, out)) port = atoi(line);
  }
  // Stops it: how it ended (the signal's number when still running).
  std::string stop() {
    if (pid > 0) kill(pid, SIGTERM);
    int st = out ? pclose(out) : -1;
    out = nullptr;
    if (WIFSIGNALED(st)) return "signal " + std::to_string(WTERMSIG(st));
    return "exit " + std::to_string(WEXITSTATUS(st));
  }
  ~echo_server() {
    if (out) stop();
  }
};

TEST_F(AsfTestServ, EchoServerOutlivesAClientThatResetsAfterItsRequest) {
  echo_server srv("\"*|0|soctcp\" -echo");
  ASSERT_GT(srv.port, 0);
  // A genuine request, then a reset before the reply can be sent.
  asf_service_rec service{};
  asf_database_rec db{};
  asf_pdu_part part{};
  asftest::client_service(&service, &db, &part);
  asf_identity id;
  asf_identity_empty(&id);
  std::vector<unsigned char> msg;
  int32_t pdu_status = 0;
  ASSERT_EQ(asftest::binary_request(&msg, &service, &part, ASF_PROTO_VERSION, &id, 1, 61, &pdu_status), 0) << pdu_status;
  for (int i = 0; i < 3; ++i) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)srv.port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(::send(s, msg.data(), msg.size(), 0), (ssize_t)msg.size());
    linger now = {1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close(s);
  }
  // The server goes on serving.
  hosts(srv.port);
  EXPECT_EQ(exchange("still there", 11), "still there");
  EXPECT_EQ(srv.stop(), "signal 15");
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
