// Tests of the module chain on associations over TCP on loopback, with the
// XOR test module (testing/csm_xor) and its handshake: a client association
// against a hand-made peer that speaks the module's wire form, and a client
// against a listener of this layer with module verification.
#include "net/csm_assoc.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/asf_mux.h"
#include "net/asf_pdu.h"
#include "net/asf_proto.h"
#include "net/asf_release.h"
#include "net/asf_resolve.h"
#include "net/asf_request.h"
#include "net/asf_server.h"
#include "net/asf_test_env.h"
#include "net/csm_chain.h"
#include "oslib/reg_sqlhosts.h"
#include "win32/w32_test_env.h"

namespace {

const int g_use_catalogues = setenv("TAVERLINDIR", TAVL_TEST_DATA_ROOT, 0);

std::string xor_text(const std::string &s, unsigned char key = 0x5a) {
  std::string r = s;
  for (char &c : r) c = static_cast<char>(c ^ key);
  return r;
}

int g_sleeps = 0;
int g_callbacks = 0;
void no_sleep(DWORD) { ++g_sleeps; }

class CsmAssoc : public w32_root_test {
 protected:
  void SetUp() override {
    w32_root_test::SetUp();
    unsetenv("TAVERLINASFDBG");
    asftest::client_service(&service_, &db_, &part_);
    g_sleeps = 0;
    w32_set_sleep(no_sleep);  // the refusal after a verification waits 3 s
    // The module authenticates; the user check then trusts the loopback
    // peer through hosts.equiv.
    std::string dir = w32_root() + "/windows/system32/drivers/etc";
    for (size_t i = 1; i <= dir.size(); i++)
      if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0755);
    std::ofstream(dir + "/hosts.equiv") << "localhost\n";
  }
  void TearDown() override {
    if (asf_global_state) asftest::layer_terminate();
    w32_set_sleep(nullptr);
    unsetenv("TAVERLINCONCSMCFG");
    w32_root_test::TearDown();
  }
  // A configuration naming the XOR module with these global options, and
  // the layer started over it.
  void start(const std::string &options) {
    std::string cfg = root_ + "/concsm.cfg";
    std::ofstream(cfg) << "# test module\nXOR(\"" CSM_XOR_MODULE "\", \"" << options << "\")\n";
    chmod(cfg.c_str(), 0600);
    setenv("TAVERLINCONCSMCFG", cfg.c_str(), 1);
    ASSERT_EQ(asftest::layer_init(), 0);
  }
  void hosts(const char *protocol, int port, const char *options = "csm=(xor)") {
    ASSERT_EQ(asftest::sqlhosts_srv("127.0.0.1", std::to_string(port).c_str(), protocol, options), 0);
  }
  // A listener of this layer that leaves the verification for later.
  asf_assoc *listen(const char *server_type) {
    asf_request_block req{};
    asf_request_size(ASF_LISTEN, &req);
    asf_listen_params &p = req.p.listen;
    p.state_byte = lstate_;
    p.verify_kind = ASF_VERIFY_LATER;
    p.spec = {ASF_SPEC_LITERAL, const_cast<char *>("127.0.0.1|0|soctcp|csm=(xor)")};
    p.names = asf_names_rec{{}, -1, {}, -1};
    memcpy(p.names.server_type, server_type, strnlen(server_type, 7));
    asf_control_block cb{};
    EXPECT_EQ(asf_request(&cb, &req), 0) << cb.status << " " << cb.secondary;
    if (!p.handle) return nullptr;
    port_ = asftest::listener_port(p.handle);
    EXPECT_GT(port_, 0);
    return p.handle;
  }
  static asf_control_block simple(asf_assoc *a, int32_t, asf_request_block *req) {
    asf_control_block cb{};
    cb.assoc = a;
    cb.time_limit = 10000;
    asf_request(&cb, req);
    return cb;
  }
  // The server's side of one client: accept, verify, then respond with
  // `kind` 0 when the verification succeeded, else 7. The verify's control
  // block; *out the accepted association (null when the accept failed).
  asf_control_block serve(asf_assoc *l, asf_assoc **out) {
    asf_request_block req{};
    asf_request_size(ASF_ACCEPT, &req);
    req.p.accept.state_byte = astate_;
    asf_control_block cb = simple(l, ASF_ACCEPT, &req);
    *out = req.p.accept.accepted;
    if (cb.status != 0 || !*out) return cb;
    asf_request_size(ASF_VERIFY, &req);
    asf_control_block vcb = simple(*out, ASF_VERIFY, &req);
    server_has_context_ = csm_has_context(*out);
    asf_connect_reply r{};
    r.kind = ASF_REPLY_STATUS;
    r.error = vcb.status == 0 ? 0 : -951;
    asf_pdu_part part{ASF_PART_REPLY, &r};
    asf_request_size(ASF_RESPOND, &req);
    req.p.respond.kind = vcb.status == 0 ? 0 : 7;
    req.p.respond.version = -1;
    req.p.respond.part = &part;
    respond_status_ = simple(*out, ASF_RESPOND, &req).status;
    return vcb;
  }
  static void on_connect(asf_control_block *, asf_request_block *) { ++g_callbacks; }
  asf_assoc *connect(asf_control_block *cb, int32_t mode = ASF_MODE_SYNC) {
    asf_request_block req{};
    asf_connect_params &p = asftest::connect_request(&req, &service_, &part_, cstate_);
    *cb = {};
    cb->time_limit = 10000;
    cb->mode = mode;
    cb->callback = on_connect;
    asf_request(cb, &req);
    asf_release_env_list(ASF_POOL_ASSOC, p.server_env);
    return p.handle;
  }
  static int32_t send(asf_assoc *a, const std::string &text) { return asftest::send_text(a, text, 10000); }
  static std::string receive(asf_assoc *a, size_t n) { return asftest::receive_text(a, n); }

  char lstate_[2] = {0, 0};
  char astate_[2] = {0, 0};
  char cstate_[2] = {0, 0};
  int port_ = 0;
  int32_t server_has_context_ = -1;
  int32_t respond_status_ = 99;
  asf_service_rec service_{};
  asf_database_rec db_{};
  asf_pdu_part part_{};
};

// A plain socket peer listening on loopback.
struct plain_peer {
  int lsock = -1;
  int port = 0;
  plain_peer() {
    lsock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lsock, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    listen(lsock, 4);
    socklen_t len = sizeof sa;
    getsockname(lsock, reinterpret_cast<sockaddr *>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~plain_peer() { close(lsock); }
  static std::string read_n(int s, size_t n) {
    std::string got;
    char buf[256];
    while (got.size() < n) {
      ssize_t k = recv(s, buf, std::min(sizeof buf, n - got.size()), 0);
      if (k <= 0) break;
      got.append(buf, (size_t)k);
    }
    return got;
  }
  static void write_all(int s, const std::string &b) { ::send(s, b.data(), b.size(), MSG_NOSIGNAL); }
};

TEST_F(CsmAssoc, RawClientWrapsItsDataAfterTheModuleHandshake) {
  start("handshake bye");
  // The asynchronous loop runs the module as the synchronous one does; a
  // release ends the module in order (its last message), an abort does not.
  const struct {
    int32_t mode;
    int32_t end;
    const char *tail;
  } cases[] = {{ASF_MODE_SYNC, ASF_RELEASE, "XOR-BYE"}, {ASF_MODE_ASYNC, ASF_ASSOCABORT, ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    plain_peer peer;
    hosts("rawsoctcp", peer.port);
    std::string hello, fin, request, tail;
    std::thread server([&] {
      int s = accept(peer.lsock, nullptr, nullptr);
      // The module's own messages travel as they stand, then XOR'd data.
      hello = plain_peer::read_n(s, 9);
      plain_peer::write_all(s, "XOR-READY");
      fin = plain_peer::read_n(s, 7);
      request = plain_peer::read_n(s, 5);
      plain_peer::write_all(s, xor_text("world!"));
      tail = plain_peer::read_n(s, 8);  // up to the close
      close(s);
    });
    g_callbacks = 0;
    asf_control_block cb;
    asf_assoc *a = connect(&cb, c.mode);
    if (!a) server.join();
    ASSERT_NE(a, nullptr) << cb.status << " " << cb.message;
    EXPECT_EQ(cb.status, 0) << cb.message;
    EXPECT_EQ(g_callbacks, c.mode == ASF_MODE_ASYNC ? 1 : 0);
    EXPECT_EQ(asf_proto_of(a)->peer_version, -1);
    EXPECT_EQ(csm_assoc_wraps(a), 1);
    EXPECT_EQ(csm_assoc_unwraps(a), 1);
    EXPECT_EQ(send(a, "hello"), 0);
    EXPECT_EQ(receive(a, 6), "world!");
    EXPECT_EQ(asftest::end_assoc(a, c.end), 0);
    server.join();
    EXPECT_EQ(hello, "XOR-HELLO");
    EXPECT_EQ(fin, "XOR-FIN");
    EXPECT_EQ(request, xor_text("hello"));
    EXPECT_EQ(tail, c.tail);
  }
}

TEST_F(CsmAssoc, RawServerVerifiesTheModuleAndDataFlowsWrappedBothWays) {
  // A raw client sends no credentials: the module names the user it verified.
  start("handshake user=alice");
  asf_assoc *l = listen("raw");
  ASSERT_NE(l, nullptr);
  hosts("rawsoctcp", port_);
  asf_control_block verify{};
  std::string request, tail;
  std::thread server([&] {
    asf_assoc *a = nullptr;
    verify = serve(l, &a);
    if (!a) return;
    request = receive(a, 5);
    send(a, "reply:" + request);
    tail = receive(a, 1);  // fails at the client's release
    asftest::end_assoc(a, ASF_ASSOCABORT);
  });
  asf_control_block cb;
  asf_assoc *c = connect(&cb);
  if (!c) server.join();
  ASSERT_NE(c, nullptr) << cb.status << " " << cb.message << " / " << verify.status << " "
                        << verify.secondary << " " << verify.message;
  EXPECT_EQ(send(c, "hello"), 0);
  EXPECT_EQ(receive(c, 11), "reply:hello");
  EXPECT_EQ(asftest::end_assoc(c, ASF_RELEASE), 0);
  server.join();
  EXPECT_EQ(verify.status, 0) << verify.secondary << " " << verify.message;
  EXPECT_EQ(server_has_context_, 1);
  EXPECT_EQ(respond_status_, 0);
  EXPECT_EQ(request, "hello");
  // The transport's own status of the closed connection, not the chain's.
  EXPECT_EQ(tail, "<receive -25580>");
  asftest::end_assoc(l, ASF_ASSOCABORT);
}

TEST_F(CsmAssoc, VerificationStepOnAMultiplexedConnection) {
  start("handshake");
  asf_assoc *l = listen("kj");
  ASSERT_NE(l, nullptr);
  hosts("kjsoctcp", port_);
  asf_control_block verify{};
  std::string request;
  std::thread server([&] {
    asf_assoc *a = nullptr;
    verify = serve(l, &a);
    if (!a) return;
    request = receive(a, 5);
    send(a, "reply:" + request);
    receive(a, 1);
    asftest::end_assoc(a, ASF_ASSOCABORT);
  });
  asf_control_block cb;
  asf_assoc *c = connect(&cb);
  ASSERT_NE(c, nullptr) << cb.status << " " << cb.message;
  EXPECT_EQ(cb.status, 0) << cb.message;
  // The word 110 asked for the confirmation that followed the handshake.
  EXPECT_EQ(asf_proto_of(c)->state, ASF_PS_OPEN);
  EXPECT_EQ(csm_has_context(c), 1);
  EXPECT_EQ(send(c, "hello"), 0);
  EXPECT_EQ(receive(c, 11), "reply:hello");
  EXPECT_EQ(asftest::end_assoc(c, ASF_RELEASE), 0);
  server.join();
  EXPECT_EQ(verify.status, 0) << verify.secondary << " " << verify.message;
  EXPECT_EQ(request, "hello");
  asftest::end_assoc(l, ASF_ASSOCABORT);
}

TEST_F(CsmAssoc, FailedModuleVerificationIsStatusEightAndARefusal) {
  const struct {
    const char *options;
    int32_t secondary;       // of the verify's status 8
    int32_t client_status;   // of the connect
  } cases[] = {
      // The handshake completed but left no verified user.
      {"handshake anon", ASF_E_NO_USER, ASF_ST_REFUSED},
      // The module refused the client: its status is the reason; the
      // client's handshake reads the refusal where it expects the module.
      {"handshake refuse", CSM_E_MODULE, -5003},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options);
    start(c.options);
    asf_assoc *l = listen("kj");
    ASSERT_NE(l, nullptr);
    hosts("kjsoctcp", port_);
    asf_control_block verify{};
    std::thread server([&] {
      asf_assoc *a = nullptr;
      verify = serve(l, &a);
    });
    asf_control_block cb;
    asf_assoc *a = connect(&cb);
    server.join();
    EXPECT_EQ(verify.status, ASF_ST_NOT_ACCEPTED);
    EXPECT_EQ(verify.secondary, c.secondary) << verify.message;
    EXPECT_EQ(cb.status, c.client_status) << cb.message;
    if (c.client_status == ASF_ST_REFUSED) {
      EXPECT_EQ(cb.secondary, -951);
      EXPECT_EQ(g_sleeps, 1);
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(asftest::end_assoc(a, ASF_ASSOCABORT), 0);
    } else {
      EXPECT_EQ(a, nullptr);
    }
    asftest::end_assoc(l, ASF_ASSOCABORT);
    asftest::layer_terminate();
    g_sleeps = 0;
  }
}

// A plain socket connected to the listener of the fixture.
int plain_client(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons((uint16_t)port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  return s;
}

TEST_F(CsmAssoc, DataThatCameWithTheHandshakeIsTheFirstReceive) {
  start("handshake user=alice");
  asf_assoc *l = listen("raw");
  ASSERT_NE(l, nullptr);
  asf_control_block verify{};
  std::string first;
  std::thread server([&] {
    asf_assoc *a = nullptr;
    verify = serve(l, &a);
    if (!a) return;
    first = receive(a, 5);
    send(a, "late");
    asftest::end_assoc(a, ASF_ASSOCABORT);
  });
  int s = plain_client(port_);
  plain_peer::write_all(s, "XOR-HELLO");
  std::string ready = plain_peer::read_n(s, 9);
  // The module's last message and the first block in one write: the
  // module holds the block, and the first receive unwraps it.
  plain_peer::write_all(s, "XOR-FIN" + xor_text("early"));
  std::string reply = plain_peer::read_n(s, 4);
  server.join();
  close(s);
  EXPECT_EQ(ready, "XOR-READY");
  EXPECT_EQ(verify.status, 0) << verify.secondary << " " << verify.message;
  EXPECT_EQ(first, "early");
  EXPECT_EQ(reply, xor_text("late"));
  asftest::end_assoc(l, ASF_ASSOCABORT);
}

TEST_F(CsmAssoc, ClientBelowVersion61CannotBeVerifiedByAModule) {
  start("handshake");
  asf_assoc *l = listen("kj");
  ASSERT_NE(l, nullptr);
  asf_control_block verify{};
  std::thread server([&] {
    asf_assoc *a = nullptr;
    verify = serve(l, &a);
  });
  int s = plain_client(port_);
  // A binary request of a version 60 client.
  std::vector<unsigned char> msg;
  int32_t pdu_status = 0;
  ASSERT_EQ(asftest::binary_request(&msg, &service_, &part_, 60, nullptr, 1, 60, &pdu_status), 0) << pdu_status;
  plain_peer::write_all(s, std::string(msg.begin(), msg.end()));
  // The refusal, then the close the server waits for.
  EXPECT_EQ(plain_peer::read_n(s, 1).size(), 1u);
  close(s);
  server.join();
  EXPECT_EQ(verify.status, ASF_ST_NOT_ACCEPTED);
  EXPECT_EQ(verify.secondary, ASF_E_VERIFY_OLD);
  EXPECT_EQ(server_has_context_, 0);
  asftest::end_assoc(l, ASF_ASSOCABORT);
}

TEST_F(CsmAssoc, ConfigurationFailuresEndTheConnect) {
  const struct {
    const char *what;
    const char *file;  // null: no configuration file at all
    int32_t status;
    const char *in_message;
  } cases[] = {
      {"comments and empty lines only", "# no modules\n\n", CSM_E_NOT_CONFIGURED, "xor"},
      {"no configuration file", nullptr, CSM_E_CONFIG_OPEN, "none.cfg"},
      {"a name on two lines", "XOR(\"/a.so\")\nxor(\"/b.so\")\n", CSM_E_CFG_TWICE, "defined twice"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string cfg = root_ + (c.file ? "/concsm.cfg" : "/none.cfg");
    if (c.file) {
      std::ofstream(cfg) << c.file;
      chmod(cfg.c_str(), 0600);
    }
    setenv("TAVERLINCONCSMCFG", cfg.c_str(), 1);
    ASSERT_EQ(asftest::layer_init(), 0);
    plain_peer peer;
    hosts("rawsoctcp", peer.port);
    std::string seen = "?";
    std::thread server([&] {
      int s = accept(peer.lsock, nullptr, nullptr);
      seen = plain_peer::read_n(s, 1);  // the client gives up without a word
      close(s);
    });
    asf_control_block cb;
    asf_assoc *a = connect(&cb);
    server.join();
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(cb.status, c.status) << cb.message;
    EXPECT_NE(strstr(cb.message, c.in_message), nullptr) << cb.message;
    EXPECT_EQ(seen, "");
    asftest::layer_terminate();
  }
}

TEST_F(CsmAssoc, ServerThatAcceptsWithoutAskingForTheModuleIsLeft) {
  // A server that accepts at once with a status part (code word 100)
  // instead of asking for the module's verification: the client does not
  // take the connection without its module.
  start("handshake");
  plain_peer peer;
  hosts("kjsoctcp", peer.port);
  std::string after = "?";
  std::thread server([&] {
    int s = accept(peer.lsock, nullptr, nullptr);
    char buf[MUX_FRAME_MAX];
    ssize_t got = recv(s, buf, sizeof buf, 0);  // the connection request
    asf_service_rec mine{};
    strcpy(mine.service, "dbxserv");
    mine.names = asf_names_rec{{'k', 'j'}, 61, {'s', 'o', 'c', 't', 'c', 'p'}, 1};
    asf_connect_reply r{};
    r.kind = ASF_REPLY_STATUS;
    asf_pdu_part part{ASF_PART_REPLY, &r};
    std::vector<unsigned char> msg;
    int32_t pdu_status = 0;
    if (got > 0 && asftest::binary_request(&msg, &mine, &part, 61, nullptr, 2, 61, &pdu_status, 0x08, 0x00) == 0)
      plain_peer::write_all(s, std::string(msg.begin(), msg.end()));
    after = plain_peer::read_n(s, 1);  // the client closes without a word
    close(s);
  });
  asf_control_block cb;
  asf_assoc *a = connect(&cb);
  server.join();
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(cb.status, ASF_E_NO_USER) << cb.message;
  EXPECT_EQ(after, "");
}

}  // namespace
