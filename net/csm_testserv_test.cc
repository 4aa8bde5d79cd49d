// End-to-end tests of a communication support module on a connection: a
// client association of this layer and the scripted test server
// (testing/asf_server, a process of its own with its own module
// configuration) exchange data through the XOR test module over TCP.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

#include "net/asf_assoc.h"
#include "net/asf_records.h"
#include "net/asf_release.h"
#include "net/asf_request.h"
#include "net/asf_test_env.h"
#include "net/csm_module.h"
#include "oslib/reg_sqlhosts.h"
#include "win32/w32_sockets.h"
#include "win32/w32_test_env.h"

namespace {

const int g_use_catalogues = setenv("TAVERLINDIR", TAVL_TEST_DATA_ROOT, 0);

// The server process, raw and verifying through the module named by its
// address; its port read from its first line, its exit status on finish().
struct testserv : asftest::testserv {
  testserv(const std::string &cfg, const std::string &script, const std::string &type = "raw")
      : asftest::testserv(ASF_TESTSERV, "-t " + type + " -v '*|0|soctcp|csm=(xor)' " + script + " 1",
                          "TAVERLINCONCSMCFG='" + cfg + "'") {}
};

class CsmTestServ : public w32_root_test {
 protected:
  void SetUp() override {
    w32_root_test::SetUp();
    unsetenv("TAVERLINASFDBG");
    // The server trusts the user the module verified from the loopback peer.
    std::string dir = w32_root() + "/windows/system32/drivers/etc";
    for (size_t i = 1; i <= dir.size(); i++)
      if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0755);
    std::ofstream(dir + "/hosts.equiv") << "localhost\n";
    script_ = root_ + "/script.txt";
  }
  void TearDown() override {
    if (asf_global_state) asftest::layer_terminate();
    unsetenv("TAVERLINCONCSMCFG");
    w32_root_test::TearDown();
  }
  // A configuration file naming the module XOR: its library and options.
  std::string cfg(const std::string &name, const std::string &library, const std::string &options) {
    std::string path = root_ + "/" + name;
    std::ofstream(path) << "XOR(\"" << library << "\", \"" << options << "\")\n";
    chmod(path.c_str(), 0600);
    return path;
  }
  // The client side: its configuration, the layer, the entry of the server.
  void client(const std::string &options, const std::string &library = CSM_XOR_MODULE) {
    setenv("TAVERLINCONCSMCFG", cfg("client.cfg", library, options).c_str(), 1);
    ASSERT_EQ(asftest::layer_init(), 0);
  }
  void hosts(int port, const std::string &protocol = "rawsoctcp") {
    ASSERT_EQ(asftest::sqlhosts_srv("127.0.0.1", std::to_string(port).c_str(), protocol.c_str(), "csm=(xor)"), 0);
  }
  void write_script(const std::string &text) { std::ofstream(script_) << text; }

  asf_assoc *connect(asf_control_block *cb) {
    asftest::client_service(&service_, &db_, &part_);
    asf_request_block req{};
    asf_connect_params &p = asftest::connect_request(&req, &service_, &part_, state_);
    *cb = {};
    cb->time_limit = 10000;
    asf_request(cb, &req);
    return p.handle;
  }
  static asf_control_block call(asf_assoc *a, asf_request_block *req) {
    asf_control_block cb{};
    cb.assoc = a;
    cb.time_limit = 10000;
    asf_request(&cb, req);
    return cb;
  }
  // Fills the association's send buffer with text: the buffer.
  static asf_buffer *fill(asf_assoc *a, const std::string &text) {
    asf_request_block req{};
    asf_request_size(ASF_NEXT_SEND_BUFFER, &req);
    if (call(a, &req).status != 0) return nullptr;
    asf_buffer *b = req.p.next_buffer.buffer;
    memcpy(b->cur, text.data(), text.size());
    b->len = (int32_t)text.size();
    return b;
  }
  static asf_control_block send_buffer(asf_assoc *a, asf_buffer *b) {
    asf_request_block req{};
    asf_request_size(ASF_SEND, &req);
    req.p.data.marker = -1;
    req.p.data.buffer = b;
    return call(a, &req);
  }
  static std::string receive(asf_assoc *a, size_t n) { return asftest::receive_text(a, n); }
  // Sends each request and reads its reply: the replies, or where it failed.
  static std::string exchange(asf_assoc *a, const std::vector<std::pair<std::string, size_t>> &steps) {
    std::string out;
    for (const auto &s : steps) {
      asf_buffer *b = fill(a, s.first);
      if (!b) return out + "<buffer>";
      asf_control_block cb = send_buffer(a, b);
      if (cb.status != 0) return out + "<send " + std::to_string(cb.status) + ">";
      out += receive(a, s.second);
    }
    return out;
  }

  std::string script_;
  char state_[2] = {0, 0};
  asf_service_rec service_{};
  asf_database_rec db_{};
  asf_pdu_part part_{};
};

TEST_F(CsmTestServ, ClientAndServerExchangeThroughTheModule) {
  write_script("> 68656c6c6f\n< 776f726c6421\n");  // hello, world!
  testserv srv(cfg("server.cfg", CSM_XOR_MODULE, "handshake user=alice"), script_);
  ASSERT_GT(srv.port(), 0);
  client("handshake");
  hosts(srv.port());
  asf_control_block cb;
  asf_assoc *a = connect(&cb);
  ASSERT_NE(a, nullptr) << cb.status << " " << cb.message;
  EXPECT_EQ(exchange(a, {{"hello", 6}}), "world!");
  EXPECT_EQ(asftest::end_assoc(a, ASF_RELEASE), 0);
  EXPECT_EQ(srv.finish(), 0);
}

TEST_F(CsmTestServ, NoPlainTextCrossesOnRawOrFramedConnections) {
  // Two messages each way, the second longer than one frame.
  const std::string big(3000, 'q'), big_reply(2500, 'r');
  auto hex = [](const std::string &t) {
    std::string h;
    char two[3];
    for (unsigned char ch : t) {
      snprintf(two, sizeof two, "%02x", ch);
      h += two;
    }
    return h;
  };
  write_script("> 68656c6c6f\n< 776f726c6421\n> " + hex(big) + "\n< " + hex(big_reply) + "\n");
  for (const char *type : {"raw", "kj"}) {
    SCOPED_TRACE(type);
    testserv srv(cfg("server.cfg", CSM_XOR_MODULE, "handshake user=alice"), script_, type);
    ASSERT_GT(srv.port(), 0);
    asftest::relay wire(srv.port());
    ASSERT_GT(wire.port(), 0);
    client("handshake");
    hosts(wire.port(), std::string(type) + "soctcp");
    asf_control_block cb;
    asf_assoc *a = connect(&cb);
    ASSERT_NE(a, nullptr) << cb.status << " " << cb.message;
    EXPECT_EQ(exchange(a, {{"hello", 6}, {big, big_reply.size()}}), "world!" + big_reply);
    EXPECT_EQ(asftest::end_assoc(a, ASF_RELEASE), 0);
    EXPECT_EQ(srv.finish(), 0);
    wire.finish();
    // The module's handshake crossed, and after it nothing in clear.
    EXPECT_NE(wire.from_client().find("XOR-HELLO"), std::string::npos);
    EXPECT_EQ(wire.from_client().find("hello"), std::string::npos);
    EXPECT_EQ(wire.from_client().find("qqqqqqqq"), std::string::npos);
    EXPECT_EQ(wire.from_server().find("world!"), std::string::npos);
    EXPECT_EQ(wire.from_server().find("rrrrrrrr"), std::string::npos);
    asftest::layer_terminate();
  }
}

TEST_F(CsmTestServ, WriteThatStopsHalfWayIsFinishedWithTheSameBuffer) {
  // The module hands each wrapped block out in two halves; the transport
  // would block on the second.
  write_script("> 30313233343536373839\n< 6f6b\n");  // 0123456789, ok
  testserv srv(cfg("server.cfg", CSM_XOR_MODULE, "handshake user=alice split"), script_);
  ASSERT_GT(srv.port(), 0);
  client("handshake split");
  hosts(srv.port());
  asf_control_block cb;
  asf_assoc *a = connect(&cb);
  ASSERT_NE(a, nullptr) << cb.status << " " << cb.message;
  asf_buffer *b = fill(a, "0123456789");
  ASSERT_NE(b, nullptr);
  w32_fault_arm("send", 1, WSAEWOULDBLOCK, 1);
  EXPECT_EQ(send_buffer(a, b).status, ASF_ST_INTERRUPTED);
  w32_fault_clear();
  // The buffer is left as it was for the retry, which writes only the rest.
  EXPECT_EQ(b->len, 10);
  EXPECT_EQ(send_buffer(a, b).status, 0);
  EXPECT_EQ(receive(a, 2), "ok");
  EXPECT_EQ(asftest::end_assoc(a, ASF_RELEASE), 0);
  EXPECT_EQ(srv.finish(), 0);
}

TEST_F(CsmTestServ, ModuleThatBowsOutPassesTheRestUnchanged) {
  // one/ONE, then two/TWO after both ends bowed out at their second block.
  write_script("> 6f6e65\n< 4f4e45\n> 74776f\n< 54574f\n");
  const struct {
    const char *server;
    int exit;
  } cases[] = {
      {"handshake user=alice bowout=2", 0},
      // A server that keeps unwrapping garbles the client's plain block.
      {"handshake user=alice", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.server);
    testserv srv(cfg("server.cfg", CSM_XOR_MODULE, c.server), script_);
    ASSERT_GT(srv.port(), 0);
    client("handshake bowout=2");
    hosts(srv.port());
    asf_control_block cb;
    asf_assoc *a = connect(&cb);
    ASSERT_NE(a, nullptr) << cb.status << " " << cb.message;
    std::string got = exchange(a, {{"one", 3}, {"two", 3}});
    if (c.exit == 0) {
      EXPECT_EQ(got, "ONETWO");
      EXPECT_EQ(asftest::end_assoc(a, ASF_RELEASE), 0);
    } else {
      EXPECT_EQ(got.substr(0, 3), "ONE");
      EXPECT_NE(got, "ONETWO");
      asftest::end_assoc(a, ASF_ASSOCABORT);
    }
    EXPECT_EQ(srv.finish(), c.exit);
    asftest::layer_terminate();
  }
}

TEST_F(CsmTestServ, ModuleFailuresReachTheClientsControlBlock) {
  write_script("> 68656c6c6f\n< 776f726c6421\n");
  const struct {
    const char *what;
    std::string library;
    const char *options;
    bool connects;
    int32_t status;
    int32_t secondary;
  } cases[] = {
      {"the module's own wrap error", CSM_XOR_MODULE, "handshake wrapfail=23", true, CSM_E_MODULE, 99},
      {"a library without csm_init", CSM_NOINIT_MODULE, "", false, CSM_E_NO_INIT, 0},
      {"a library that is not there", root_ + "/missing.so", "", false, CSM_E_LOAD, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    testserv srv(cfg("server.cfg", CSM_XOR_MODULE, "handshake user=alice"), script_);
    ASSERT_GT(srv.port(), 0);
    client(c.options, c.library);
    hosts(srv.port());
    asf_control_block cb;
    asf_assoc *a = connect(&cb);
    if (c.connects) {
      ASSERT_NE(a, nullptr) << cb.status << " " << cb.message;
      asf_buffer *b = fill(a, "hello");
      ASSERT_NE(b, nullptr);
      cb = send_buffer(a, b);
      EXPECT_STREQ(cb.message, "xor module cannot wrap");
      asftest::end_assoc(a, ASF_ASSOCABORT);
    } else {
      EXPECT_EQ(a, nullptr);
      EXPECT_NE(strstr(cb.message, c.library.c_str()), nullptr) << cb.message;
    }
    EXPECT_EQ(cb.status, c.status) << cb.message;
    EXPECT_EQ(cb.secondary, c.secondary);
    // The server's verification found no module partner.
    EXPECT_EQ(srv.finish(), 1);
    asftest::layer_terminate();
  }
}

}  // namespace
