// Tests of the server-side services over TCP on loopback: a listener of
// this layer and a client association of this layer exchange the request,
// the reply and data; hand-made clients show the first-message cases.
#include "net/asf_server.h"
#include "net/asf_test_env.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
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

// Each test plays both ends in one process. Where both sides must wait for each other, one of them
// runs in a thread of its own; where a hand-made client can send its request beforehand, one
// thread does everything.
class AsfServer : public w32_root_test {
 protected:
  void SetUp() override {
    w32_root_test::SetUp();
    // A value inherited from the shell must not reach the layer, so the variable goes before
    // layer_init runs.
    unsetenv("TAVERLINASFDBG");
    asftest::client_service(&service_, &db_, &part_);
    ASSERT_EQ(asftest::layer_init(), 0);
  }
  void TearDown() override {
    // The layer ends first, the reverse of SetUp. This call also clears away listeners that a test
    // leaves open.
    asftest::layer_terminate();
    w32_root_test::TearDown();
  }

  // A kj listener on 127.0.0.1 with a port of the system's choice.
  asf_assoc *listen(const char *server_type = "kj", int32_t verify = ASF_VERIFY_NONE) {
    // The literal names port 0, so the system picks a free port. The number is looked up
    // afterwards and kept in port_, which hosts() and raw_client() read; call this before either
    // of them. A null result means that the listen failed, with the failure already recorded.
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
    port_ = asftest::listener_port(p.handle);
    EXPECT_GT(port_, 0);
    return p.handle;
  }
  // A listener of the given server type on a literal address (no port
  // look-up: a multiplexed listener has no transport).
  asf_assoc *listen_at(const char *addr, const char *server_type = "kj", uint32_t flags = 0,
                       asf_server_spec spec = {}) {
    // Leaves port_ alone on purpose: after listen() and then listen_at("...|sqlmux"), raw_client()
    // and hosts() still lead to the plain listener, which takes the connections whose further
    // sessions the multiplexed one accepts.
    asf_request_block req{};
    asf_request_size(ASF_LISTEN, &req);
    asf_listen_params &p = req.p.listen;
    p.flags = flags;
    p.state_byte = lstate_;
    // With a null address the caller's spec is used. Its default is empty, which suits listen kind
    // 3, where the listener makes its own address.
    p.spec = addr ? asf_server_spec{ASF_SPEC_LITERAL, const_cast<char *>(addr)} : spec;
    p.names = asf_names_rec{{}, -1, {}, -1};
    strncpy(p.names.server_type, server_type, 8);
    // A dynamic listener gets no address to take a driver from, so the protocol is named here. The
    // record starts zeroed, so the six bytes copied are followed by zeros.
    if (flags == 3) memcpy(p.names.protocol, "soctcp", 6);
    asf_control_block cb{};
    cb.time_limit = -1;
    EXPECT_EQ(asf_request(&cb, &req), 0) << addr << ": " << cb.status << " " << cb.secondary;
    return p.handle;
  }
  // One synchronous accept on the listener: the status; *out the association.
  int32_t accept(asf_assoc *l, asf_request_block *req, asf_assoc **out, int32_t limit = 10000) {
    // The request block is the caller's because the client's service and part records are read
    // through it after the return. The control block is local, so a test that needs the secondary
    // code or the message must issue its own request.
    asf_request_size(ASF_ACCEPT, req);
    req->p.accept.state_byte = astate_;
    asf_control_block cb{};
    cb.assoc = l;
    cb.time_limit = limit;
    asf_request(&cb, req);
    *out = req->p.accept.accepted;
    return cb.status;
  }
  // Kind 0 accepts and 7 refuses. A refusal also finishes the association: the tests do not end it
  // afterwards, and they find accepted_count back at 0. Do not use the pointer again after kind 7.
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
  // Writes the client's entry for the port that listen() stored, so it must follow listen(). The
  // option "m=1" makes the client offer multiplexing.
  void hosts(const char *options = "") {
    hosts_at("127.0.0.1", std::to_string(port_).c_str(), "kjsoctcp", options);
  }
  // ASSERT_EQ leaves only this helper when it fails; the calling test is marked as failed but goes
  // on.
  void hosts_at(const char *host, const char *service, const char *protocol, const char *options = "") {
    ASSERT_EQ(asftest::sqlhosts_srv(host, service, protocol, options), 0);
  }
  // A connect to stores@srv with the fixture's client records (a thread of
  // its own passes its own: the connect writes into them).
  asf_assoc *connect(asf_control_block *cb, asf_request_block *req, asf_service_rec *service = nullptr,
                     asf_pdu_part *part = nullptr, char *state = nullptr) {
    // p refers into the caller's request block, so the handle read at the end is the one the
    // request stored. The callers also free server_env from that block, before they end the
    // association and also after a refused connect.
    asf_connect_params &p = asftest::connect_request(req, service ? service : &service_, part ? part : &part_,
                                                     state ? state : cstate_);
    *cb = {};
    cb->time_limit = 10000;
    asf_request(cb, req);
    return p.handle;
  }
  static int32_t send(asf_assoc *a, const std::string &text) { return asftest::send_text(a, text, 0); }
  static std::string receive(asf_assoc *a, size_t n, int32_t limit = 10000) {
    return asftest::receive_text(a, n, limit);
  }
  static int32_t end(asf_assoc *a, int32_t type) { return asftest::end_assoc(a, type); }
  // A plain socket connected to the listener.
  int raw_client() {
    // The system completes the connection from the listener's queue, so this returns before anyone
    // calls accept. That lets a test connect, send and then accept in a single thread. The caller
    // closes the socket.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port_);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    return s;
  }

  // A plain socket that opens session 0 of a shared connection with the
  // listener l: accepted into *a0 and answered, the answer read off the
  // socket unless read_reply is false. The socket.
  int open_shared(asf_assoc *l, asf_assoc **a0, bool read_reply = true);

  // The connection's flags as option 9 reports them for a session.
  static uint32_t mux_flags(asf_assoc *a) {
    // Works for either end's association. The mask leaves just the two bits the tests compare: 0
    // is a plain connection, both bits a framed connection that sessions share.
    sl_mux_info info{};
    asf_option_params opt{9, &info};
    asf_control_block q{};
    q.assoc = a;
    EXPECT_EQ(sl_mux_option(&q, &opt), 0);
    return info.flags & (MUX_FLAG_FRAMED | MUX_FLAG_SHARED);
  }
  // The client's binary request (code word 100, the message, the trailer)
  // behind a frame header of the given type and byte.
  std::vector<unsigned char> binary_request(int32_t type, int32_t byte) {
    // The byte means different things by type. For type 1 it is the version, with 0x80 added to
    // offer multiplexing: 0x80 | 61 is 0xBD. For type 10, which opens a further session, it is the
    // session number. The identity stays empty, so the request claims no host.
    asf_identity id;
    asf_identity_empty(&id);
    std::vector<unsigned char> msg;
    int32_t pdu_status = 0;
    EXPECT_EQ(asftest::binary_request(&msg, &service_, &part_, ASF_PROTO_VERSION, &id, (unsigned char)type,
                                      (unsigned char)byte, &pdu_status),
              0)
        << pdu_status;
    return msg;
  }

  // Listen, accept and connect each have their own bytes because all three can be in use within
  // one test. The requests hold pointers to them, so they live as long as the fixture.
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
  // part points at the r of this same object, so do not copy an ok_reply: the copy's part would
  // still send the original's r. Tests turn it into a refusal by setting r.error before they
  // respond with kind 7.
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
  // 99 is no result the test expects, so a server thread that stops early shows up as a failed
  // check. The thread only stores values; they are compared after join(), which makes its writes
  // visible here.
  int32_t accept_status = 99, respond_status = 99, kind = 0;
  std::string request;
  std::thread server([&] {
    asf_request_block req{};
    asf_assoc *a = nullptr;
    accept_status = accept(l, &req, &a);
    if (accept_status != 0) return;
    // The values are copied into strings while the association is open, because the checks run
    // after it has been ended.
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
  // The reply carried the server process's identity.
  ASSERT_NE(c->priv->peer.host, nullptr);
  EXPECT_STREQ(c->priv->peer.host, asf_global_state->identity.host);
  ASSERT_NE(c->priv->peer.computer, nullptr);
  EXPECT_STREQ(c->priv->peer.computer, asf_global_state->identity.computer);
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
  // Both ends live in this process, so the host the client sent equals the process's own. The null
  // check comes first because comparing a std::string with a null pointer is undefined.
  EXPECT_EQ(seen_host, asf_global_state->identity.host);
  EXPECT_EQ(request, "hello");
  EXPECT_EQ(end(l, ASF_ASSOCABORT), 0);
}

TEST_F(AsfServer, EightByteFirstMessageIsRefusedWith408) {
  asf_assoc *l = listen();
  ASSERT_NE(l, nullptr);
  int s = raw_client();
  // The header gives length 0x0010, type 1 and byte 0x3d, which is 61 without the 0x80 bit. The
  // "zz" behind it is neither code word 100 nor the start of "db...", so no request form matches.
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
  // len goes in as the room in the buffer and comes back as the length of the text written; the
  // send below relies on the second meaning.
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
  // The text has no frame header, so one is made up for it: the length counts six header bytes
  // that were never sent, and skip 0 says that no byte of the text is to be passed over. A text of
  // 200 bytes would give length 206.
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
  // The client offers multiplexing, but only a plain listener exists. The offer can be agreed only
  // while a multiplexed listener is there to take the further sessions.
  hosts("m=1");
  uint32_t server_flags = 99;
  std::thread server([&] {
    asf_request_block req{};
    asf_assoc *a = nullptr;
    if (accept(l, &req, &a) != 0) return;
    server_flags = sl_mux_of(a)->flags;
    ok_reply ok;
    respond(a, 0, &ok.part);
    // If only one end framed its data, the client would read header bytes in place of this text,
    // so the exact match below shows that both ends agree on no framing.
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
    // The error in the reply part is what the client gets as its secondary code, while status 7
    // itself comes from the kind of the response.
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
  // A refused connect may still hand back an association, and it is then the client's to abort.
  if (c) end(c, ASF_ASSOCABORT);
  EXPECT_EQ(asf_global_state->accepted_count, 0);
  end(l, ASF_ASSOCABORT);
}

TEST_F(AsfServer, OldClientsRefusalIsLeftThreeSecondsBeforeTheAbort) {
  asf_assoc *l = listen();
  ASSERT_NE(l, nullptr);
  int s = raw_client();
  // A binary request of a client below version 60, without multiplexing.
  asf_identity id;
  asf_identity_empty(&id);
  std::vector<unsigned char> msg;
  int32_t pdu_status = 0;
  // Version 50 stands both in the message and in the header byte. The byte lacks 0x80, so nothing
  // offers multiplexing and the old form of reply applies.
  ASSERT_EQ(asftest::binary_request(&msg, &service_, &part_, 50, &id, 1, 50, &pdu_status), 0) << pdu_status;
  ASSERT_EQ(::send(s, msg.data(), msg.size(), 0), (ssize_t)msg.size());
  asf_request_block req{};
  asf_assoc *a = nullptr;
  ASSERT_EQ(accept(l, &req, &a), 0);
  ASSERT_EQ(asf_proto_of(a)->peer_version, 50);
  // The virtual clock lets the three-second wait pass at once. It starts after the accept, and the
  // log is cleared, so only the sleeps made by the respond are counted.
  w32_use_virtual_time(1000000);
  w32_sleep_log_reset();
  ok_reply no;
  no.r.error = -951;
  EXPECT_EQ(respond(a, 7, &no.part), 0);
  w32_sleep_log log = w32_sleep_log_get();
  // The total may include shorter sleeps made earlier. The last one must be the full 3000 ms in
  // one piece.
  EXPECT_GE(log.total_ms, 3000);
  EXPECT_EQ(log.last_ms, 3000u);
  // The clock and sleep hooks reach beyond this fixture, so the real ones are put back before the
  // test goes on.
  w32_set_clock(nullptr);
  w32_set_sleep(nullptr);
  // The old status reply (word 13, the error) reached the client.
  unsigned char got[64] = {};
  ssize_t n = recv(s, got, sizeof got, 0);
  ASSERT_GE(n, 4);
  EXPECT_EQ(got[0] << 8 | got[1], 13);
  // The cast brings back the sign. -951 travels as 0xFC 0x49, which reads as 64585 until it is cut
  // to 16 signed bits.
  EXPECT_EQ((int16_t)(got[2] << 8 | got[3]), -951);
  close(s);
  end(l, ASF_ASSOCABORT);
}

TEST_F(AsfServer, UserCheckUsesTheTransportsPeerHost) {
  asf_assoc *l = listen("kj", ASF_VERIFY_USER);
  ASSERT_NE(l, nullptr);
  hosts();
  // Without a password the check can only ask whether the host is trusted, so the outcome depends
  // on which host name it uses.
  service_.cred.password = nullptr;  // trust only: hosts.equiv is not set up
  int32_t status = 99, secondary = 0;
  std::string message;
  std::thread server([&] {
    asf_request_block req{};
    // The request is written out here because accept() returns only the status, while this test
    // also needs the secondary code and the message.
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
  asf_identity id;
  asf_identity_empty(&id);
  id.host = const_cast<char *>("trusted.example");
  std::vector<unsigned char> msg;
  int32_t pdu_status = 0;
  ASSERT_EQ(asftest::binary_request(&msg, &service_, &part_, ASF_PROTO_VERSION, &id, 1, 61, &pdu_status), 0) << pdu_status;
  ASSERT_EQ(::send(s, msg.data(), msg.size(), 0), (ssize_t)msg.size());
  server.join();
  EXPECT_EQ(status, ASF_ST_NOT_ACCEPTED);
  EXPECT_EQ(secondary, -956);
  // The name in brackets proves the source: the loopback peer gives localhost, whereas using the
  // client's claim would have given trusted.example.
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
  // Each row breaks one rule and keeps the rest valid: listen kind 4 is beyond 0 to 3,
  // verification kind 2 is none of the known ones, and the last row has an empty address.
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
  // A refused listen must leave no half-made listener in the count.
  EXPECT_EQ(asf_global_state->listener_count, 0);
}

// ---- multiplexed listeners -------------------------------------------------------

TEST_F(AsfServer, MultiplexedListenerTakesSessionsThatSeveralClientsOpenAtOnce) {
  asf_assoc *l = listen();
  ASSERT_NE(l, nullptr);
  // This listener has no socket of its own. Connections arrive at l, and the sessions opened on
  // them are queued for ml. It must exist before the first client connects, or the offer of
  // multiplexing would be declined.
  asf_assoc *ml = listen_at("127.0.0.1|0|sqlmux");
  ASSERT_NE(ml, nullptr);
  EXPECT_EQ(sl_mux_listener_count(), 1);
  hosts("m=1");
  constexpr int kClients = 4;

  // Session 0: accepted by the plain listener; its thread reads the
  // connection until the client closes it, passing on the other sessions'
  // frames and queuing the sessions the client opens.
  uint32_t first_flags = 99;
  std::string first_host;
  std::thread first([&] {
    asf_request_block req{};
    asf_assoc *a = nullptr;
    if (accept(l, &req, &a) != 0) return;
    first_flags = sl_mux_of(a)->flags;
    char h[64] = "";
    if (sl_mux_peer_host(a, h, sizeof h) == 0) first_host = h;
    ok_reply ok;
    respond(a, 0, &ok.part);
    // Waits for a byte that is never sent. The limit is a minute instead of the usual ten seconds
    // because this receive has to outlast all four clients: while it runs, it is what reads the
    // connection for them.
    receive(a, 1, 60000);
    end(a, ASF_ASSOCABORT);
  });
  asf_control_block cb;
  asf_request_block creq{};
  // This connect is finished before the other clients start, so they find a shared connection to
  // join instead of opening their own.
  asf_assoc *c0 = connect(&cb, &creq);
  ASSERT_NE(c0, nullptr) << cb.status << " " << cb.secondary;
  // Offered and agreed: the connection runs framed and shared.
  EXPECT_EQ(mux_flags(c0), (uint32_t)(MUX_FLAG_FRAMED | MUX_FLAG_SHARED));

  // The multiplexed listener's sessions, each answered by its own thread.
  std::vector<std::string> users(kClients), hosts_seen(kClients);
  // Every thread writes only the element of its own index, so the vectors need no lock. Their size
  // is fixed before the threads start.
  std::vector<int32_t> accepts(kClients, 99), sessions(kClients, -1);
  std::thread mux([&] {
    std::vector<std::thread> served;
    for (int i = 0; i < kClients; ++i) {
      asf_request_block req{};
      asf_assoc *a = nullptr;
      accepts[i] = accept(ml, &req, &a);
      if (accepts[i] != 0) break;
      users[i] = req.p.accept.service->cred.user;
      sessions[i] = sl_mux_of(a)->session;
      char h[64] = "";
      if (sl_mux_peer_host(a, h, sizeof h) == 0) hosts_seen[i] = h;
      // The answer runs in its own thread so that a slow client does not hold up the next accept.
      // The pointer is captured by value because the loop variable ends with each turn.
      served.emplace_back([a] {
        ok_reply ok;
        if (respond(a, 0, &ok.part) != 0) return;
        // "hello 0" is 7 bytes. The reply puts 6 more in front, so the client asks for 6 + 7 = 13.
        std::string got = receive(a, 7);
        send(a, "reply:" + got);
        end(a, ASF_ASSOCABORT);
      });
    }
    // Also reached after a failed accept: the threads started so far must be joined, since
    // destroying a running std::thread ends the program.
    for (std::thread &t : served) t.join();
  });

  std::vector<std::string> replies(kClients);
  std::vector<int32_t> joined(kClients, -1);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      // The connect writes into these records, so clients running at once cannot share the
      // fixture's.
      asf_service_rec service{};
      asf_database_rec db{};
      asf_pdu_part part{};
      asftest::client_service(&service, &db, &part);
      char state[2] = {0, 0};
      asf_control_block ccb;
      asf_request_block req{};
      asf_assoc *c = connect(&ccb, &req, &service, &part, state);
      if (!c) return;
      joined[i] = sl_mux_of(c)->session;
      std::string msg = "hello " + std::to_string(i);
      if (send(c, msg) == 0) replies[i] = receive(c, 6 + msg.size());
      asf_release_env_list(ASF_POOL_ASSOC, req.p.connect.server_env);
      end(c, ASF_RELEASE);
    });
  }
  for (std::thread &t : clients) t.join();
  mux.join();
  asf_release_env_list(ASF_POOL_ASSOC, creq.p.connect.server_env);
  // Session 0 is closed last. Its release ends the receive in the first thread, which until then
  // passes on the frames of the other sessions.
  EXPECT_EQ(end(c0, ASF_RELEASE), 0);
  first.join();

  EXPECT_EQ(first_flags, (uint32_t)(MUX_FLAG_FRAMED | MUX_FLAG_SHARED));
  EXPECT_FALSE(first_host.empty());
  std::vector<int32_t> seen;
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(replies[i], "reply:hello " + std::to_string(i));
    EXPECT_GE(joined[i], 1);  // a session of c0's connection, not a new one
    EXPECT_EQ(accepts[i], 0);
    EXPECT_EQ(users[i], "tester");
    // The session's transport is the shared connection's.
    EXPECT_EQ(hosts_seen[i], first_host);
    seen.push_back(sessions[i]);
  }
  // Sessions are accepted in order of arrival, not by client index. The listener may take 2, 1, 4,
  // 3 while the clients hold 1, 2, 3, 4, so the two lists are compared as sets.
  std::sort(seen.begin(), seen.end());
  std::sort(joined.begin(), joined.end());
  EXPECT_EQ(seen, joined);
  EXPECT_EQ(asf_global_state->accepted_count, 0);
  EXPECT_EQ(end(ml, ASF_ASSOCABORT), 0);
  EXPECT_EQ(sl_mux_listener_count(), 0);
  end(l, ASF_ASSOCABORT);
}

// Reads exactly n bytes (a receive time-out of 10 s guards the test only).
std::string read_exactly(int s, size_t n) {
  timeval tv{10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  char buf[4096];
  while (got.size() < n) {
    // Never asks for more than is still missing, so the bytes of the next frame stay in the socket
    // for the next call. A close, an error or the time-out gives a shorter string, which the
    // callers detect by its size.
    ssize_t k = recv(s, buf, std::min(sizeof buf, n - got.size()), 0);
    if (k <= 0) break;
    got.append(buf, (size_t)k);
  }
  return got;
}

int AsfServer::open_shared(asf_assoc *l, asf_assoc **a0, bool read_reply) {
  int s = raw_client();
  // 0x80 offers multiplexing. The caller must already have a multiplexed listener, or the
  // connection would not become shared.
  std::vector<unsigned char> req = binary_request(1, 0x80 | 61);
  EXPECT_EQ(::send(s, req.data(), req.size(), 0), (ssize_t)req.size());
  asf_request_block areq{};
  *a0 = nullptr;
  EXPECT_EQ(accept(l, &areq, a0), 0);
  ok_reply ok;
  EXPECT_EQ(respond(*a0, 0, &ok.part), 0);
  if (read_reply) {
    std::string hdr = read_exactly(s, 6);
    EXPECT_EQ(hdr.size(), 6u);
    // The length is big-endian and includes the six header bytes already read: 0x00 0x96 is 150,
    // which leaves 144. The unsigned casts matter because a plain char of 0x96 can be negative.
    if (hdr.size() == 6) read_exactly(s, ((unsigned char)hdr[0] << 8 | (unsigned char)hdr[1]) - 6u);
  }
  return s;
}

TEST_F(AsfServer, SessionsThatCannotBeQueuedAreRefusedWithATypeTwelveFrame) {
  asf_assoc *l = listen();
  ASSERT_NE(l, nullptr);
  asf_assoc *ml = listen_at("127.0.0.1|0|sqlmux");
  ASSERT_NE(ml, nullptr);
  std::thread first([&] {
    asf_request_block req{};
    asf_assoc *a = nullptr;
    if (accept(l, &req, &a) != 0) return;
    ok_reply ok;
    respond(a, 0, &ok.part);
    receive(a, 1, 60000);  // reads until the client goes
    end(a, ASF_ASSOCABORT);
  });
  int s = raw_client();
  std::vector<unsigned char> req = binary_request(1, 0x80 | 61);
  ASSERT_EQ(::send(s, req.data(), req.size(), 0), (ssize_t)req.size());
  std::string hdr = read_exactly(s, 6);
  ASSERT_EQ(hdr.size(), 6u);
  EXPECT_EQ(hdr[2], 2);                          // accepted
  EXPECT_EQ((unsigned char)hdr[3], 0x80 | 61);   // multiplexing agreed
  size_t rest = ((unsigned char)hdr[0] << 8 | (unsigned char)hdr[1]) - 6u;
  ASSERT_EQ(read_exactly(s, rest).size(), rest);

  // 0x0016 is 22: six header bytes and sixteen zeros. The byte 0x80 names no session. The explicit
  // length is needed because the text starts with a zero byte and would otherwise give an empty
  // string.
  const std::string refusal = std::string("\x00\x16\x0c\x80\x00\x00", 6) + std::string(16, '\0');
  auto open_session = [&](int32_t byte) {
    std::vector<unsigned char> f = binary_request(10, byte);
    return ::send(s, f.data(), f.size(), 0) == (ssize_t)f.size();
  };
  // Session numbers outside 1..63, and a session already queued.
  for (int32_t byte : {0, 64, 0x85}) {
    // 0x85 is taken whole, as 133, and not as session 5 with a flag: it is refused here, and
    // session 5 can still be opened afterwards.
    SCOPED_TRACE(byte);
    ASSERT_TRUE(open_session(byte));
    EXPECT_EQ(read_exactly(s, 22), refusal);
  }
  ASSERT_TRUE(open_session(5));
  ASSERT_TRUE(open_session(5));
  // Two requests, one refusal: the first one is queued without an answer, and only the repeat is
  // turned down.
  EXPECT_EQ(read_exactly(s, 22), refusal);
  // The listener takes session 5 and refuses it: type 12 naming the session.
  asf_request_block mreq{};
  asf_assoc *a5 = nullptr;
  ASSERT_EQ(accept(ml, &mreq, &a5), 0);
  ok_reply no;
  no.r.error = -951;
  EXPECT_EQ(respond(a5, 7, &no.part), 0);
  std::string hdr12 = read_exactly(s, 6);
  ASSERT_EQ(hdr12.size(), 6u);
  EXPECT_EQ(hdr12[2], 12);
  EXPECT_EQ((unsigned char)hdr12[3], 0x80 | 5);
  // The rest of the frame is read off so that the next 22-byte comparison starts at a frame's
  // beginning.
  read_exactly(s, ((unsigned char)hdr12[0] << 8 | (unsigned char)hdr12[1]) - 6u);
  // The listener goes: the session still queued for it is refused, and so
  // is the next one, for want of a listener.
  // (Frames are read in order: once session 0's refusal is back, 6 and 9
  // are queued.)
  ASSERT_TRUE(open_session(6));
  ASSERT_TRUE(open_session(9));
  ASSERT_TRUE(open_session(0));
  EXPECT_EQ(read_exactly(s, 22), refusal);
  EXPECT_EQ(end(ml, ASF_ASSOCABORT), 0);
  // 44 bytes are two refusals of 22, for sessions 6 and 9, which no accept had taken.
  EXPECT_EQ(read_exactly(s, 44), refusal + refusal);
  EXPECT_EQ(sl_mux_listener_count(), 0);
  ASSERT_TRUE(open_session(8));
  EXPECT_EQ(read_exactly(s, 22), refusal);
  // The first thread's receive ends only when the client goes, so the socket must be closed before
  // the join.
  close(s);
  first.join();
  EXPECT_EQ(asf_global_state->accepted_count, 0);
  end(l, ASF_ASSOCABORT);
}

TEST_F(AsfServer, QueuedSessionOutlivesTheSessionThatReceivedIt) {
  asf_assoc *l = listen();
  ASSERT_NE(l, nullptr);
  asf_assoc *ml = listen_at("127.0.0.1|0|sqlmux");
  ASSERT_NE(ml, nullptr);
  asf_assoc *a0 = nullptr;
  int s = open_shared(l, &a0);
  ASSERT_NE(a0, nullptr);
  // Session 7 is opened, then data for session 0 arrives: session 0's
  // receive queues the one and returns the other, and session 0 closes.
  std::vector<unsigned char> open7 = binary_request(10, 7);
  // Length 0x000a is the six header bytes and "ping"; type 6 is data and the byte after it is
  // session 0. Both frames leave in one send, with the opening in front, so the receive has to
  // deal with session 7 before it can return the data.
  const unsigned char data0[] = {0x00, 0x0a, 0x06, 0x00, 0x00, 0x00, 'p', 'i', 'n', 'g'};
  open7.insert(open7.end(), data0, data0 + sizeof data0);
  ASSERT_EQ(::send(s, open7.data(), open7.size(), 0), (ssize_t)open7.size());
  EXPECT_EQ(receive(a0, 4), "ping");
  EXPECT_EQ(end(a0, ASF_ASSOCABORT), 0);
  // The connection stays for the queued session, which the listener takes.
  asf_assoc *a7 = nullptr;
  asf_request_block mreq{};
  ASSERT_EQ(accept(ml, &mreq, &a7), 0);
  EXPECT_EQ(sl_mux_of(a7)->session, 7);
  EXPECT_STREQ(mreq.p.accept.service->cred.user, "tester");
  ok_reply ok;
  ASSERT_EQ(respond(a7, 0, &ok.part), 0);
  std::string hdr = read_exactly(s, 6);
  ASSERT_EQ(hdr.size(), 6u);
  // A further session is accepted with type 11, where the first session of a connection gets type
  // 2.
  EXPECT_EQ(hdr[2], 11);                        // session accepted
  EXPECT_EQ((unsigned char)hdr[3], 0x80 | 7);
  read_exactly(s, ((unsigned char)hdr[0] << 8 | (unsigned char)hdr[1]) - 6u);
  EXPECT_EQ(send(a7, "pong"), 0);
  // Data carries the session's bare number, 7, without the 0x80 that the answer had.
  EXPECT_EQ(read_exactly(s, 10), std::string("\x00\x0a\x06\x07\x00\x00pong", 10));
  // The last session's close closes the transport: a hurried abort at
  // once, with a reset.
  EXPECT_EQ(end(a7, ASF_ASSOCABORT), 0);
  char b;
  EXPECT_EQ(recv(s, &b, 1, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
  close(s);
  end(ml, ASF_ASSOCABORT);
  end(l, ASF_ASSOCABORT);
}

TEST_F(AsfServer, LastQueuedSessionRefusedWhenItsListenerGoesClosesTheTransport) {
  asf_assoc *l = listen();
  ASSERT_NE(l, nullptr);
  asf_assoc *ml = listen_at("127.0.0.1|0|sqlmux");
  ASSERT_NE(ml, nullptr);
  asf_assoc *a0 = nullptr;
  int s = open_shared(l, &a0);
  ASSERT_NE(a0, nullptr);
  std::vector<unsigned char> open3 = binary_request(10, 3);
  const unsigned char data0[] = {0x00, 0x07, 0x06, 0x00, 0x00, 0x00, 'x'};
  open3.insert(open3.end(), data0, data0 + sizeof data0);
  ASSERT_EQ(::send(s, open3.data(), open3.size(), 0), (ssize_t)open3.size());
  // Frames are read in order, so getting "x" proves that session 3 is already queued when session
  // 0 is ended.
  EXPECT_EQ(receive(a0, 1), "x");
  EXPECT_EQ(end(a0, ASF_ASSOCABORT), 0);
  // Only the queued session holds the connection now: refusing it ends it.
  sl_mux_muxcon_remove(ml);
  EXPECT_EQ(sl_mux_listener_count(), 0);
  EXPECT_EQ(read_exactly(s, 22), std::string("\x00\x16\x0c\x80\x00\x00", 6) + std::string(16, '\0'));
  char b;
  // 0 is an orderly close. A reset could have thrown away the refusal before the client read it.
  EXPECT_EQ(recv(s, &b, 1, 0), 0);
  close(s);
  end(l, ASF_ASSOCABORT);
}

TEST_F(AsfServer, FramesNamingSessionsBeyondTheTableAreDropped) {
  asf_assoc *l = listen();
  ASSERT_NE(l, nullptr);
  asf_assoc *ml = listen_at("127.0.0.1|0|sqlmux");
  ASSERT_NE(ml, nullptr);
  asf_assoc *a0 = nullptr;
  // The reply is left unread, since nothing in this test reads from the socket.
  int s = open_shared(l, &a0, false);
  ASSERT_NE(a0, nullptr);
  // Session answers for session 0x75 and data for session 100, then data
  // for session 0.
  const unsigned char frames[] = {0x00, 0x07, 0x0b, 0xf5, 0x00, 0x00, 'a',
                                  0x00, 0x07, 0x0c, 0x75, 0x00, 0x00, 'b',
                                  0x00, 0x07, 0x06, 100,  0x00, 0x00, 'c',
                                  0x00, 0x08, 0x06, 0x00, 0x00, 0x00, 'o', 'k'};
  // 0xf5 is 0x80 | 0x75, so the first two frames name session 117 and the third 100, all above the
  // highest session, 63. Each must be skipped by its full length of 7 for the reader to find the
  // next header.
  ASSERT_EQ(::send(s, frames, sizeof frames, 0), (ssize_t)sizeof frames);
  EXPECT_EQ(receive(a0, 2), "ok");
  close(s);
  end(a0, ASF_ASSOCABORT);
  end(l, ASF_ASSOCABORT);
}

// ---- asynchronous accept ---------------------------------------------------------

struct accept_calls {
  int count = 0;
  int32_t status = 99;
  asf_control_block *cb = nullptr;
  asf_assoc *accepted = nullptr;
};
// The callback is a plain function without a data argument, so its record has to be global. Each
// test clears it first. No lock is needed, as the callback runs before asf_request returns.
accept_calls g_accepts;
void on_accept(asf_control_block *cb, asf_request_block *req) {
  ++g_accepts.count;
  g_accepts.status = cb->status;
  g_accepts.cb = cb;
  g_accepts.accepted = req ? req->p.accept.accepted : nullptr;
}

TEST_F(AsfServer, AsynchronousAcceptCallsBackOnceWithTheAcceptedAssociation) {
  asf_assoc *l = listen();
  ASSERT_NE(l, nullptr);
  hosts();
  std::string reply;
  int32_t connected = 99;
  std::thread client([&] {
    asf_control_block ccb;
    asf_request_block req{};
    asf_assoc *c = connect(&ccb, &req);
    connected = ccb.status;
    if (!c) return;
    send(c, "ping");
    reply = receive(c, 4);
    asf_release_env_list(ASF_POOL_ASSOC, req.p.connect.server_env);
    end(c, ASF_RELEASE);
  });
  g_accepts = {};
  asf_request_block req{};
  asf_request_size(ASF_ACCEPT, &req);
  req.p.accept.state_byte = astate_;
  asf_control_block cb{};
  cb.assoc = l;
  cb.mode = ASF_MODE_ASYNC;
  cb.callback = on_accept;
  cb.time_limit = 10000;
  // 0 means that the accept was started and its callback made; the outcome itself is in the
  // control block.
  EXPECT_EQ(asf_request(&cb, &req), 0);
  EXPECT_EQ(g_accepts.count, 1);
  EXPECT_EQ(g_accepts.status, 0);
  // The callback must receive the caller's own block, not the working copy on which the accept was
  // carried out.
  EXPECT_EQ(g_accepts.cb, &cb);
  EXPECT_EQ(cb.status, 0);
  asf_assoc *a = req.p.accept.accepted;
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(g_accepts.accepted, a);
  // Finished as a synchronous accept: linked, in state 2, the listener's
  // request record free again.
  EXPECT_EQ(asf_global_state->accepted_count, 1);
  EXPECT_EQ(a->priv->state, 2);
  EXPECT_EQ(l->priv->pending[ASF_GROUP_B].busy, 0);
  EXPECT_STREQ(req.p.accept.service->cred.user, "tester");
  ok_reply ok;
  EXPECT_EQ(respond(a, 0, &ok.part), 0);
  EXPECT_EQ(receive(a, 4), "ping");
  EXPECT_EQ(send(a, "pong"), 0);
  client.join();
  EXPECT_EQ(connected, 0);
  EXPECT_EQ(reply, "pong");
  end(a, ASF_ASSOCABORT);
  end(l, ASF_ASSOCABORT);
}

TEST_F(AsfServer, AsynchronousAcceptReportsFailuresThroughItsCallback) {
  asf_assoc *l = listen();
  ASSERT_NE(l, nullptr);
  int s = raw_client();
  ASSERT_EQ(::send(s, "\x00\x10\x01\x3d\x00\x00zz", 8, 0), 8);
  g_accepts = {};
  asf_request_block req{};
  asf_request_size(ASF_ACCEPT, &req);
  asf_control_block cb{};
  cb.assoc = l;
  cb.mode = ASF_MODE_ASYNC;
  cb.callback = on_accept;
  cb.time_limit = 10000;
  EXPECT_EQ(asf_request(&cb, &req), 0);
  EXPECT_EQ(g_accepts.count, 1);
  EXPECT_EQ(g_accepts.status, -408);
  EXPECT_EQ(cb.status, -408);
  EXPECT_EQ(req.p.accept.accepted, nullptr);  // aborted and gone
  EXPECT_EQ(asf_global_state->accepted_count, 0);
  EXPECT_EQ(l->priv->pending[ASF_GROUP_B].busy, 0);
  close(s);
  // Modes other than 1 and 2 are refused before anything starts.
  g_accepts = {};
  // Clearing both records removes the -408 and the count left by the first accept, so the checks
  // below can only see the third mode's result.
  cb = {};
  cb.assoc = l;
  cb.mode = 3;
  cb.callback = on_accept;
  EXPECT_EQ(asf_request(&cb, &req), -1);
  EXPECT_EQ(cb.status, ASF_E_BAD_REQUEST);
  EXPECT_EQ(g_accepts.count, 0);
  end(l, ASF_ASSOCABORT);
}

// ---- listeners on other addresses -------------------------------------------------

TEST_F(AsfServer, ListenersOnThePipeAndTp4StandInsServeAClient) {
  // Each row gives one address twice: as the literal the listener uses and as the fields of the
  // client's entry.
  const struct {
    const char *addr, *host, *service, *protocol;
  } cases[] = {
      {"TESTBOX|sqlpipe|ipcnmp", "TESTBOX", "sqlpipe", "kjipcnmp"},
      {"DBNODE|1526|socosi", "DBNODE", "1526", "kjsocosi"},
  };
  // A client that comes before the server's pipe instance retries; its
  // waits pass at once.
  w32_set_sleep([](DWORD) { std::this_thread::yield(); });
  for (const auto &c : cases) {
    SCOPED_TRACE(c.addr);
    asf_assoc *l = listen_at(c.addr);
    ASSERT_NE(l, nullptr);
    hosts_at(c.host, c.service, c.protocol);
    std::string got;
    int32_t accepted = 99;
    std::thread server([&] {
      asf_request_block req{};
      asf_assoc *a = nullptr;
      accepted = accept(l, &req, &a);
      if (accepted != 0) return;
      ok_reply ok;
      respond(a, 0, &ok.part);
      got = receive(a, 5);
      send(a, "reply:" + got);
      receive(a, 1);
      end(a, ASF_ASSOCABORT);
    });
    asf_control_block cb;
    asf_request_block req{};
    asf_assoc *cl = connect(&cb, &req);
    EXPECT_EQ(cb.status, 0) << cb.secondary;
    // A plain test instead of an ASSERT, so that a failed connect still reaches the join below.
    if (cl) {
      EXPECT_EQ(send(cl, "hello"), 0);
      EXPECT_EQ(receive(cl, 11), "reply:hello");
      asf_release_env_list(ASF_POOL_ASSOC, req.p.connect.server_env);
      EXPECT_EQ(end(cl, ASF_RELEASE), 0);
    }
    server.join();
    EXPECT_EQ(accepted, 0);
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(end(l, ASF_ASSOCABORT), 0);
  }
  w32_set_sleep(nullptr);
}

TEST_F(AsfServer, DynamicListenerRecordsItsAddressForTheOwnerOnly) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The listener writes to a path relative to the current directory, so the test moves into its
  // own root first and returns at the end.
  ASSERT_EQ(chdir(root_.c_str()), 0);
  ASSERT_EQ(mkdir("TAVLTMP", 0755), 0);
  // The port is 20480 + (seconds & 0x4FFF): this clock gives 20480 + 0x0123
  // and, a second later, 20480 + 0x0124.
  w32_use_virtual_time((int64_t)0x10123 * 1000);
  char host[257] = "";
  gethostname(host, sizeof host);
  std::vector<std::string> lines;
  for (int i = 0; i < 2; ++i) {
    asf_assoc *l = listen_at(nullptr, "kj", 3);
    ASSERT_NE(l, nullptr);
    // The Sleep at the end of each turn moves the virtual clock on by one second, which raises the
    // port by one.
    int port = 20480 + 0x0123 + i;
    EXPECT_EQ(asftest::listener_port(l), port);
    lines.push_back(std::string(host) + "|" + std::to_string(port) + "|soctcp");
    // (A listener that never accepted stays until the layer's terminate.)
    Sleep(1000);
  }
  struct stat st{};
  ASSERT_EQ(stat("TAVLTMP/.dynamic_listener", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream f("TAVLTMP/.dynamic_listener");
  std::stringstream all;
  all << f.rdbuf();
  // Both lines must be there, in order: the second listener appends to the file and keeps the
  // first one's address.
  EXPECT_EQ(all.str(), lines[0] + "\n" + lines[1] + "\n");
  w32_set_clock(nullptr);
  w32_set_sleep(nullptr);
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
