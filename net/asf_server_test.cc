// Tests of the server-side services over TCP on loopback: a listener of
// this layer and a client association of this layer exchange the request,
// the reply and data; hand-made clients show the first-message cases.
#include "net/asf_server.h"
#include "net/asf_test_env.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "net/asf_mux.h"
#include "net/asf_mux_server.h"
#include "net/asf_pdu.h"
#include "net/asf_proto.h"
#include "net/asf_release.h"
#include "net/asf_request.h"
#include "net/asf_textreq.h"
#include "oslib/reg_sqlhosts.h"
#include "win32/w32_test_env.h"

namespace {

class AsfServer : public w32_root_test {
 protected:
  void SetUp() override {
    w32_root_test::SetUp();
    unsetenv("TAVERLINASFDBG");
    asftest::client_service(&service_, &db_, &part_);
    ASSERT_EQ(asftest::layer_init(), 0);
  }
  void TearDown() override {
    asftest::layer_terminate();
    w32_root_test::TearDown();
  }

  // A kj listener on 127.0.0.1 with a port of the system's choice.
  asf_assoc *listen(const char *server_type = "kj", int32_t verify = ASF_VERIFY_NONE) {
    asf_request_block req{};
    asf_request_size(ASF_LISTEN, &req);
    asf_listen_params &p = req.p.listen;
    p.state_byte = lstate_;
    p.verify_kind = verify;
    p.spec = {ASF_SPEC_LITERAL, const_cast<char *>("127.0.0.1|0|soctcp")};
    p.names = asf_names_rec{{}, -1, {}, -1};
    strncpy(p.names.server_type, server_type, 8);
    asf_control_block cb{};
    cb.time_limit = -1;
    EXPECT_EQ(asf_request(&cb, &req), 0) << cb.status << " " << cb.secondary;
    if (!p.handle) return nullptr;
    int32_t words[2] = {-1, -1};
    asf_option_params o{300, words};
    asf_control_block q{};
    q.assoc = p.handle;
    EXPECT_EQ(asf_driver_option(&q, &o), 0);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    EXPECT_EQ(getsockname(words[0], reinterpret_cast<sockaddr *>(&sa), &len), 0);
    port_ = ntohs(sa.sin_port);
    return p.handle;
  }
  // One synchronous accept on the listener: the status; *out the association.
  int32_t accept(asf_assoc *l, asf_request_block *req, asf_assoc **out, int32_t limit = 10000) {
    asf_request_size(ASF_ACCEPT, req);
    req->p.accept.state_byte = astate_;
    asf_control_block cb{};
    cb.assoc = l;
    cb.time_limit = limit;
    asf_request(&cb, req);
    *out = req->p.accept.accepted;
    return cb.status;
  }
  static int32_t respond(asf_assoc *a, int32_t kind, asf_pdu_part *part) {
    asf_request_block req{};
    asf_request_size(ASF_RESPOND, &req);
    req.p.respond.kind = kind;
    req.p.respond.version = -1;
    req.p.respond.part = part;
    asf_control_block cb{};
    cb.assoc = a;
    cb.time_limit = 2000;
    asf_request(&cb, &req);
    return cb.status;
  }
  void hosts(const char *options = "") {
    reg_sqlhosts_entry e;
    memset(&e, 0, sizeof e);
    strcpy(e.name, "srv");
    strcpy(e.host, "127.0.0.1");
    strcpy(e.service, std::to_string(port_).c_str());
    strcpy(e.protocol, "kjsoctcp");
    strcpy(e.options, options);
    ASSERT_EQ(TavlRegSqlHostsEx(nullptr, 2, 40, 1, &e), 0);
  }
  asf_assoc *connect(asf_control_block *cb, asf_request_block *req) {
    asf_request_size(ASF_CONNECT, req);
    asf_connect_params &p = req->p.connect;
    p.spec = {ASF_SPEC_NAME, const_cast<char *>("stores@srv")};
    p.retries = 1;
    p.state_byte = cstate_;
    p.service = &service_;
    p.database_part = &part_;
    *cb = {};
    cb->time_limit = 10000;
    asf_request(cb, req);
    return p.handle;
  }
  static int32_t send(asf_assoc *a, const std::string &text) {
    asf_request_block req{};
    asf_request_size(ASF_NEXT_SEND_BUFFER, &req);
    asf_control_block cb{};
    cb.assoc = a;
    if (asf_request(&cb, &req) != 0) return cb.status;
    asf_buffer *b = req.p.next_buffer.buffer;
    memcpy(b->cur, text.data(), text.size());
    b->len = (int32_t)text.size();
    asf_request_size(ASF_SEND, &req);
    req.p.data.marker = -1;
    req.p.data.buffer = b;
    cb = {};
    cb.assoc = a;
    asf_request(&cb, &req);
    return cb.status;
  }
  static std::string receive(asf_assoc *a, size_t n) {
    std::string got;
    while (got.size() < n) {
      asf_request_block req{};
      asf_request_size(ASF_RECEIVE, &req);
      asf_control_block cb{};
      cb.assoc = a;
      cb.time_limit = 10000;
      if (asf_request(&cb, &req) != 0) return got + "<receive " + std::to_string(cb.status) + ">";
      got.append(req.p.data.buffer->cur, (size_t)req.p.data.buffer->len);
    }
    return got;
  }
  static int32_t end(asf_assoc *a, int32_t type) { return asftest::end_assoc(a, type); }
  // A plain socket connected to the listener.
  int raw_client() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port_);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    return s;
  }

  char lstate_[2] = {0, 0};
  char astate_[2] = {0, 0};
  char cstate_[2] = {0, 0};
  int port_ = 0;
  asf_service_rec service_{};
  asf_database_rec db_{};
  asf_pdu_part part_{};
};

// A status reply with no error, as a server accepts with.
struct ok_reply {
  asf_connect_reply r{};
  asf_pdu_part part{ASF_PART_REPLY, &r};
  ok_reply() { r.kind = ASF_REPLY_STATUS; }
};

TEST_F(AsfServer, ClientConnectsToTheListenerAndDataFlowsBothWays) {
  asf_assoc *l = listen();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(asf_global_state->listener_count, 1);
  EXPECT_EQ(l->priv->role, ASF_ROLE_LISTENER);
  hosts();
  std::string seen_user, seen_db, seen_host;
  int32_t accept_status = 99, respond_status = 99, kind = 0;
  std::string request;
  std::thread server([&] {
    asf_request_block req{};
    asf_assoc *a = nullptr;
    accept_status = accept(l, &req, &a);
    if (accept_status != 0) return;
    seen_user = req.p.accept.service->cred.user;
    auto *db = static_cast<asf_database_rec *>(req.p.accept.part->rec);
    seen_db = db->database;
    kind = db->kind;
    seen_host = a->priv->peer.host ? a->priv->peer.host : "";
    ok_reply ok;
    respond_status = respond(a, 0, &ok.part);
    request = receive(a, 5);
    send(a, "reply:" + request);
    receive(a, 1);  // the client's release ends the session
    end(a, ASF_ASSOCABORT);
  });
  asf_control_block cb;
  asf_request_block req{};
  asf_assoc *c = connect(&cb, &req);
  ASSERT_NE(c, nullptr) << cb.status << " " << cb.secondary;
  EXPECT_EQ(cb.status, 0);
  EXPECT_EQ(asf_proto_of(c)->state, ASF_PS_OPEN);
  EXPECT_EQ(asf_proto_of(c)->peer_version, 61);
  EXPECT_EQ(send(c, "hello"), 0);
  EXPECT_EQ(receive(c, 11), "reply:hello");
  asf_release_env_list(ASF_POOL_ASSOC, req.p.connect.server_env);
  EXPECT_EQ(end(c, ASF_RELEASE), 0);
  server.join();
  EXPECT_EQ(accept_status, 0);
  EXPECT_EQ(respond_status, 0);
  EXPECT_EQ(seen_user, "tester");
  EXPECT_EQ(seen_db, "stores");
  EXPECT_EQ(kind, 2);
  // The peer identity keeps the host the client's request carried.
  ASSERT_NE(asf_global_state->identity.host, nullptr);
  EXPECT_EQ(seen_host, asf_global_state->identity.host);
  EXPECT_EQ(request, "hello");
  EXPECT_EQ(end(l, ASF_ASSOCABORT), 0);
}

TEST_F(AsfServer, EightByteFirstMessageIsRefusedWith408) {
  asf_assoc *l = listen();
  ASSERT_NE(l, nullptr);
  int s = raw_client();
  ASSERT_EQ(::send(s, "\x00\x10\x01\x3d\x00\x00zz", 8, 0), 8);
  asf_request_block req{};
  asf_assoc *a = nullptr;
  EXPECT_EQ(accept(l, &req, &a), -408);
  EXPECT_EQ(a, nullptr);  // the failed association is gone
  EXPECT_EQ(asf_global_state->accepted_count, 0);
  close(s);
  end(l, ASF_ASSOCABORT);
}

TEST_F(AsfServer, PlainTextRequestIsAcceptedAsAWholeFrame) {
  asf_assoc *l = listen();
  ASSERT_NE(l, nullptr);
  // The text form as the client writes it, sent without its "db" header.
  char text[MUX_FRAME_MAX];
  asf_buffer b{};
  b.cur = text;
  b.len = sizeof text;
  int32_t version = ASF_PROTO_VERSION;
  asf_service_rec *sp = &service_;
  asf_pdu_part *pp = &part_;
  asf_identity id;
  asf_identity_empty(&id);
  db_.server = const_cast<char *>("srv");
  asf_control_block tc{};
  ASSERT_EQ(asf_text_request(&tc, 1, &b, &version, &sp, &pp, nullptr, &id, nullptr), 0) << tc.status;
  ASSERT_EQ(memcmp(text, "dbxserv ", 8), 0);
  mux_frame_header h{};
  int32_t skip = -1;
  ASSERT_EQ(sl_mux_first_header(reinterpret_cast<unsigned char *>(text), b.len, &h, &skip), 0);
  EXPECT_EQ(h.length, b.len + 6);
  EXPECT_EQ(h.type, 1);
  EXPECT_EQ(skip, 0);
  int s = raw_client();
  ASSERT_EQ(::send(s, text, (size_t)b.len, 0), b.len);
  asf_request_block req{};
  asf_assoc *a = nullptr;
  ASSERT_EQ(accept(l, &req, &a), 0);
  EXPECT_STREQ(req.p.accept.service->cred.user, "tester");
  // No multiplexing byte: the client is answered in the old way, behind
  // 0x00 0x0F 0x00 0x0F, and the reply's code word follows.
  ok_reply ok;
  EXPECT_EQ(respond(a, 0, &ok.part), 0);
  unsigned char got[64] = {};
  ssize_t n = recv(s, got, sizeof got, 0);
  ASSERT_GE(n, 6);
  const unsigned char want[6] = {0x00, 0x0F, 0x00, 0x0F, 0x00, 100};
  EXPECT_EQ(memcmp(got, want, 6), 0);
  close(s);
  end(a, ASF_ASSOCABORT);
  end(l, ASF_ASSOCABORT);
}

TEST_F(AsfServer, MultiplexingOfferedWithoutAMultiplexedListenerIsDeclined) {
  asf_assoc *l = listen();
  ASSERT_NE(l, nullptr);
  hosts("m=1");
  uint32_t server_flags = 99;
  std::thread server([&] {
    asf_request_block req{};
    asf_assoc *a = nullptr;
    if (accept(l, &req, &a) != 0) return;
    server_flags = sl_mux_of(a)->flags;
    ok_reply ok;
    respond(a, 0, &ok.part);
    send(a, "unframed");
    receive(a, 1);
    end(a, ASF_ASSOCABORT);
  });
  asf_control_block cb;
  asf_request_block req{};
  asf_assoc *c = connect(&cb, &req);
  ASSERT_NE(c, nullptr) << cb.status;
  sl_mux_info info{};
  asf_option_params opt{9, &info};
  asf_control_block q{};
  q.assoc = c;
  ASSERT_EQ(sl_mux_option(&q, &opt), 0);
  EXPECT_EQ(info.flags & (MUX_FLAG_FRAMED | MUX_FLAG_SHARED), 0u);
  EXPECT_EQ(receive(c, 8), "unframed");
  asf_release_env_list(ASF_POOL_ASSOC, req.p.connect.server_env);
  end(c, ASF_RELEASE);
  server.join();
  EXPECT_EQ(server_flags, 0u);
  end(l, ASF_ASSOCABORT);
}

TEST_F(AsfServer, RefusalReachesTheClientAsStatusSeven) {
  asf_assoc *l = listen();
  ASSERT_NE(l, nullptr);
  hosts();
  std::thread server([&] {
    asf_request_block req{};
    asf_assoc *a = nullptr;
    if (accept(l, &req, &a) != 0) return;
    ok_reply no;
    no.r.error = -951;
    respond(a, 7, &no.part);
  });
  asf_control_block cb;
  asf_request_block req{};
  asf_assoc *c = connect(&cb, &req);
  server.join();
  EXPECT_EQ(cb.status, 7);
  EXPECT_EQ(cb.secondary, -951);
  asf_release_env_list(ASF_POOL_ASSOC, req.p.connect.server_env);
  if (c) end(c, ASF_ASSOCABORT);
  EXPECT_EQ(asf_global_state->accepted_count, 0);
  end(l, ASF_ASSOCABORT);
}

TEST_F(AsfServer, UserCheckUsesTheTransportsPeerHost) {
  asf_assoc *l = listen("kj", ASF_VERIFY_USER);
  ASSERT_NE(l, nullptr);
  hosts();
  service_.cred.password = nullptr;  // trust only: hosts.equiv is not set up
  int32_t status = 99, secondary = 0;
  std::string message;
  std::thread server([&] {
    asf_request_block req{};
    asf_request_size(ASF_ACCEPT, &req);
    asf_control_block acb{};
    acb.assoc = l;
    acb.time_limit = 10000;
    asf_request(&acb, &req);
    status = acb.status;
    secondary = acb.secondary;
    message = acb.message;
    // The association stays with the caller, to refuse or abort.
    if (req.p.accept.accepted) end(req.p.accept.accepted, ASF_ASSOCABORT);
  });
  int s = raw_client();
  // A binary request whose identity claims another host.
  unsigned char out[MUX_FRAME_MAX];
  out[0] = 0;
  out[1] = ASF_PDU_REQUEST;
  asf_buffer b{};
  b.cur = reinterpret_cast<char *>(out + 2);
  b.len = MUX_FRAME_MAX - 10;
  int32_t version = ASF_PROTO_VERSION;
  asf_service_rec *sp = &service_;
  asf_pdu_part *pp = &part_;
  asf_identity id;
  asf_identity_empty(&id);
  id.host = const_cast<char *>("trusted.example");
  asf_control_block tc{};
  ASSERT_EQ(asf_connect_pdu(&tc, 1, &b, &version, &sp, &pp, nullptr, &id, nullptr), 0) << tc.status;
  int32_t len = 2 + b.len + 2;
  out[2 + b.len] = 0;
  out[3 + b.len] = ASF_PDU_TRAILER;
  std::vector<unsigned char> msg = {(unsigned char)((len + 6) >> 8), (unsigned char)(len + 6), 1, 61, 0, 0};
  msg.insert(msg.end(), out, out + len);
  ASSERT_EQ(::send(s, msg.data(), msg.size(), 0), (ssize_t)msg.size());
  server.join();
  EXPECT_EQ(status, ASF_ST_NOT_ACCEPTED);
  EXPECT_EQ(secondary, -956);
  EXPECT_EQ(message, "(tester@localhost)");
  close(s);
  end(l, ASF_ASSOCABORT);
}

TEST_F(AsfServer, ListenRefusesBadParameters) {
  const struct {
    uint32_t flags;
    int32_t verify;
    const char *addr;
    int32_t status;
  } cases[] = {
      {4, 0, "127.0.0.1|0|soctcp", -25564},
      {0, 2, "127.0.0.1|0|soctcp", -25563},
      {0, 0, "", -25563},
  };
  for (const auto &c : cases) {
    asf_request_block req{};
    asf_request_size(ASF_LISTEN, &req);
    req.p.listen.flags = c.flags;
    req.p.listen.verify_kind = c.verify;
    req.p.listen.spec = {ASF_SPEC_LITERAL, const_cast<char *>(c.addr)};
    req.p.listen.names = asf_names_rec{{'k', 'j'}, -1, {}, -1};
    asf_control_block cb{};
    EXPECT_EQ(asf_request(&cb, &req), -1) << c.flags;
    EXPECT_EQ(cb.status, c.status) << c.flags << " " << c.verify;
  }
  EXPECT_EQ(asf_global_state->listener_count, 0);
}

}  // namespace
