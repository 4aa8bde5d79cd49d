// Tests of the connect service, the protocol machine and the multiplexer
// over TCP against the scripted server peer (testing/asf_peer), and of the
// connect loop's time slices, retries and classification on virtual time.
#include "net/asf_connect.h"
#include "net/asf_test_env.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/asf_mux.h"
#include "net/asf_pdu.h"
#include "net/asf_proto.h"
#include "net/asf_release.h"
#include "net/asf_request.h"
#include "oslib/radix64.h"
#include "oslib/reg_sqlhosts.h"
#include "win32/w32_core.h"
#include "win32/w32_handles.h"
#include "win32/w32_test_env.h"

namespace {

// Zeroes the record first, so a field not named here, and the options when none are given, read as
// zero. The copies carry no length check: the strings must fit the record's arrays with their
// closing NUL.
reg_sqlhosts_entry reg_entry(const char *name, const char *host, const std::string &service,
                             const char *protocol, const char *options = "") {
  reg_sqlhosts_entry e;
  memset(&e, 0, sizeof e);
  strcpy(e.name, name);
  strcpy(e.host, host);
  strcpy(e.service, service.c_str());
  strcpy(e.protocol, protocol);
  strcpy(e.options, options);
  return e;
}

// The peer process: started with its script, its port read from its first
// line, waited for at the end of the case.
class peer {
 public:
  // The constructor blocks in fgets until the script prints its port or ends, so a case can put
  // port() into its sqlhosts entry at once. When the script cannot start or prints nothing, the
  // port stays 0. Without TAVL_SOURCE_DIR the script is looked for below the current directory.
  peer(const std::string &args, const std::string &log) {
    const char *src = getenv("TAVL_SOURCE_DIR");
    std::string cmd = std::string("python3 ") + (src ? src : ".") + "/testing/asf_peer/asf_peer.py --log " +
                      log + " " + args;
    pipe_ = popen(cmd.c_str(), "r");
    char line[32] = "";
    if (pipe_ && fgets(line, sizeof line, pipe_)) port_ = atoi(line);
  }
  // pclose waits for the script to exit, so a case must have ended its connections by the time the
  // peer goes out of scope. As a local of the test body, the peer is gone before TearDown runs.
  ~peer() {
    if (pipe_) pclose(pipe_);
  }
  int port() const { return port_; }

 private:
  FILE *pipe_ = nullptr;
  int port_ = 0;
};

// What the caller's callback saw.
struct callback_log {
  // The 99 is a filler: a case that finds it in status knows that the callback has not stored a
  // result.
  int calls = 0;
  int32_t status = 99, secondary = 0;
  asf_control_block *cb = nullptr;
  asf_request_block *req = nullptr;
  std::string message;
};

// Gives each case a fresh registry root, virtual time and an initialised layer. The helpers build
// request blocks from the members service_, part_, env_ and state_, so a case changes what a
// connect sends by changing those members before it calls connect.
class AsfConnect : public w32_root_test {
 protected:
  void SetUp() override {
    // The base comes first, because root_ is used below for the path of the peer's log.
    w32_root_test::SetUp();
    unsetenv("TAVERLINASFDBG");
    // From here on Sleep moves the clock instead of waiting, which lets the cases with 30 seconds
    // of retries finish at once and check exact sums.
    w32_use_virtual_time(1000000000);
    log_ = root_ + "/peer.log";
    asftest::client_service(&service_, &db_, &part_);
    ASSERT_EQ(asftest::layer_init(), 0);
  }
  void TearDown() override {
    // The layer is shut down while the virtual clock and sleep are still in place; the real ones
    // come back afterwards, and the base tears down last, the reverse of SetUp.
    asftest::layer_terminate();
    w32_set_clock(nullptr);
    w32_set_sleep(nullptr);
    w32_root_test::TearDown();
  }

  // Registers the given entries as the sqlhosts table. A failed ASSERT in a helper leaves only the
  // helper, not the case that called it, so a case goes on after a failure here and tends to fail
  // again at its connect.
  void hosts(std::vector<reg_sqlhosts_entry> es) {
    ASSERT_EQ(TavlRegSqlHostsEx(nullptr, 2, 40, int(es.size()), es.data()), 0);
  }
  // Two associations, a then b, to "stores@peer" on the multiplexing peer
  // pr (its sqlhosts entry made here); each connect asserted.
  struct two_assocs {
    asf_assoc *a = nullptr, *b = nullptr;
    asf_request_block r1{}, r2{};
  };
  // Both the entry's option "m=1" and ASF_FLAG_THREADS are given, the pair that the multiplexing
  // cases here use to ask for a shared connection. Whether b really joined a's connection is left
  // to the caller, since one case expects it not to.
  void connect_two(const peer &pr, two_assocs *t) {
    hosts({reg_entry("peer", "127.0.0.1", std::to_string(pr.port()), "kjsoctcp", "m=1")});
    asf_control_block cb;
    t->a = connect(&cb, "stores@peer", &t->r1, ASF_FLAG_THREADS);
    ASSERT_NE(t->a, nullptr) << cb.status;
    t->b = connect(&cb, "stores@peer", &t->r2, ASF_FLAG_THREADS);
    ASSERT_NE(t->b, nullptr) << cb.status;
    ASSERT_EQ(cb.status, 0);
  }
  // One receive with a 20 s limit: its status, and the bytes when it is 0.
  struct outcome {
    int32_t status = 99;
    std::string data;
  };
  // Makes no assertion and puts everything into the outcome, so it can run on a second thread and
  // be judged after the join. The bytes are copied into a string, which leaves the outcome
  // independent of the receive buffer.
  static void receive(asf_assoc *on, outcome *o) {
    asf_request_block req{};
    asf_request_size(ASF_RECEIVE, &req);
    asf_control_block rcb{};
    rcb.assoc = on;
    rcb.time_limit = 20000;
    asf_request(&rcb, &req);
    o->status = rcb.status;
    if (rcb.status == 0) o->data.assign(req.p.data.buffer->cur, (size_t)req.p.data.buffer->len);
  }
  // Ends both with the request given and frees their results.
  void end_two(two_assocs *t, int32_t how) {
    // The association goes first and the results that the connect handed out after it. The caller
    // picks the request: a release for a working connection, an abort for one that was lost or
    // disturbed.
    end(t->a, how);
    end(t->b, how);
    free_results(&t->r1);
    free_results(&t->r2);
  }
  // The entries a and b on loopback ports pa and pb, and the group "grp"
  // of the two, a first.
  void group_of_two(const char *a, int pa, const char *b, int pb) {
    // The group's own entry has "-" for host and service; its members are given by subkeys below
    // the group's key. Only the existence of the subkeys matters here, so each handle is closed as
    // soon as the key is made.
    hosts({reg_entry(a, "127.0.0.1", std::to_string(pa), "kjsoctcp"),
           reg_entry(b, "127.0.0.1", std::to_string(pb), "kjsoctcp"),
           reg_entry("grp", "-", "-", "group")});
    for (const char *m : {a, b}) {
      std::string path = std::string("Software\\Taverlin\\SQLHOSTS\\grp\\") + m;
      RegCloseKey(w32_test_create_key(HKEY_LOCAL_MACHINE, path.c_str()));
    }
  }

  // A synchronous connect to name; the handle (null when destroyed).
  asf_assoc *connect(asf_control_block *cb, const char *name, asf_request_block *req, uint32_t flags = 0,
                     int32_t limit_ms = 10000, int32_t mode = 0) {
    // Sizes the block for a connect before its parameters are filled in, which also lets a case
    // use the same block for a second connect.
    asf_request_size(ASF_CONNECT, req);
    asf_connect_params &p = req->p.connect;
    p.flags = flags;
    p.spec = {ASF_SPEC_NAME, const_cast<char *>(name)};
    // With one retry the interval equals the whole slice: for a limit of 15 s and one entry the
    // slice is 15 s, and the next attempt comes 15 s after the first.
    p.retries = 1;
    p.state_byte = state_;
    p.service = &service_;
    // An empty env_ is passed as null, so only a case that fills env_ sends environment values of
    // its own.
    p.env = env_.count ? &env_ : nullptr;
    p.database_part = &part_;
    *cb = {};
    cb->time_limit = limit_ms;
    cb->mode = mode;
    asf_request(cb, req);
    // A handle alone does not mean success: a refused connect hands one out too, with status 7.
    // Callers therefore check cb as well, and end a refused association with an abort.
    return p.handle;
  }
  static void free_results(asf_request_block *req) {
    asf_connect_params &p = req->p.connect;
    // The list comes from the association pool and must be released to it. The pointer is cleared
    // afterwards so that a later call on the same block cannot release the list again.
    asf_release_env_list(ASF_POOL_ASSOC, p.server_env);
    p.server_env = nullptr;
  }

  // Sends text on a and reads it back; the echo.
  static std::string echo(asf_assoc *a, const std::string &text) {
    // Runs three kinds of request in turn: it obtains a send buffer, sends it filled, and receives
    // until the text is back. A failure comes back as text such as "<receive -25595>" instead of
    // an assertion, so the function can run on threads and a plain comparison shows the failing
    // step and its status.
    asf_request_block req{};
    asf_request_size(ASF_NEXT_SEND_BUFFER, &req);
    asf_control_block cb{};
    cb.assoc = a;
    if (asf_request(&cb, &req) != 0) return "<no buffer " + std::to_string(cb.status) + ">";
    asf_buffer *b = req.p.next_buffer.buffer;
    // The text is written at cur and its length set by hand; the buffer has to have room for it,
    // as nothing here splits a long text into several sends.
    memcpy(b->cur, text.data(), text.size());
    b->len = (int32_t)text.size();
    asf_request_size(ASF_SEND, &req);
    req.p.data.marker = -1;
    req.p.data.buffer = b;
    cb = {};
    cb.assoc = a;
    if (asf_request(&cb, &req) != 0) return "<send " + std::to_string(cb.status) + ">";
    std::string got;
    // One receive may return part of the text, so pieces are joined until the length is reached.
    // The loop counts bytes and does not compare them: wrong content or surplus bytes show when
    // the caller compares.
    while (got.size() < text.size()) {
      asf_request_size(ASF_RECEIVE, &req);
      // The control block is rebuilt for each receive, so that no status of an earlier request
      // remains and every receive starts with its full 10 seconds.
      cb = {};
      cb.assoc = a;
      cb.time_limit = 10000;
      if (asf_request(&cb, &req) != 0) return "<receive " + std::to_string(cb.status) + ">";
      got.append(req.p.data.buffer->cur, (size_t)req.p.data.buffer->len);
    }
    return got;
  }
  static int32_t end(asf_assoc *a, int32_t type) { return asftest::end_assoc(a, type); }
  // Returns the peer's log as it stands at the time of the call. Cases search the lines as text,
  // so their expectations depend on the exact spacing of the logged JSON.
  std::vector<std::string> log_lines() {
    std::ifstream in(log_);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  // An asynchronous connect to name: asf_request's result; the handle
  // (null when destroyed) in *out.
  int32_t connect_async(asf_control_block *cb, const char *name, asf_request_block *req, asf_assoc **out,
                        int32_t limit_ms = 10000) {
    // The block cb must stay in place until the callback has run, because the completion writes
    // the result into it and passes its address to the callback. Flags and env are not set here,
    // unlike in the synchronous helper.
    asf_request_size(ASF_CONNECT, req);
    asf_connect_params &p = req->p.connect;
    p.spec = {ASF_SPEC_NAME, const_cast<char *>(name)};
    p.retries = 1;
    p.state_byte = state_;
    p.service = &service_;
    p.database_part = &part_;
    *cb = {};
    cb->mode = ASF_MODE_ASYNC;
    cb->time_limit = limit_ms;
    cb->callback = record_callback;
    // Cleared before the request and not after it: the attempts run in this thread, so the
    // callback may already have counted by the time asf_request returns.
    calls_ = {};
    int32_t rc = asf_request(cb, req);
    *out = p.handle;
    return rc;
  }
  static inline callback_log calls_;
  // A plain function pointer carries no fixture, hence the static log. The values are copied at
  // the moment of the call, so a case can compare what the callback saw with what the block holds
  // later.
  static void record_callback(asf_control_block *cb, asf_request_block *req) {
    ++calls_.calls;
    calls_.status = cb->status;
    calls_.secondary = cb->secondary;
    calls_.cb = cb;
    calls_.req = req;
    calls_.message = cb->message;
  }

  std::string log_;
  char state_[2] = {0, 0};
  asf_service_rec service_{};
  asf_database_rec db_{};
  asf_pdu_part part_{};
  conn_env_list env_{};
};

bool has(const std::string &line, const std::string &what) { return line.find(what) != std::string::npos; }

// Follows one plain connection through its whole life: connect, data both ways, two options, an
// interrupt and the release. It then checks in the peer's log what the request carried on the
// wire.
TEST_F(AsfConnect, TextRequestIsAcceptedAndDataFlowsUnframed) {
  peer pr("--echo", log_);
  ASSERT_GT(pr.port(), 0);
  hosts({reg_entry("peer", "127.0.0.1", std::to_string(pr.port()), "kjsoctcp")});
  asf_control_block cb;
  asf_request_block req{};
  asf_assoc *a = connect(&cb, "stores@peer", &req);
  ASSERT_NE(a, nullptr) << cb.status << " " << cb.message;
  EXPECT_EQ(cb.status, 0);
  EXPECT_EQ(a->priv->state, 1);
  EXPECT_EQ(asf_proto_of(a)->state, ASF_PS_OPEN);
  EXPECT_EQ(asf_proto_of(a)->peer_version, 61);
  // Three bytes are compared so that the closing NUL counts too: a longer name beginning with "kj"
  // would fail.
  EXPECT_EQ(memcmp(req.p.connect.names.server_type, "kj", 3), 0);
  EXPECT_EQ(a->priv->peer.thread_id, 7);  // the peer's identity
  EXPECT_EQ(state_[0], 1);
  EXPECT_EQ(echo(a, "hello, server"), "hello, server");
  // A text far longer than the first, for which echo may have to join several receives.
  std::string big(3000, 'x');
  EXPECT_EQ(echo(a, big), big);
  // Option 2 hands out the negotiated names; option 9 the connection's
  // session count and the session's flags (not shared: no multiplexing).
  asf_request_block opt{};
  asf_request_size(ASF_OPTION, &opt);
  opt.p.option.code = 2;
  asf_control_block ocb{};
  ocb.assoc = a;
  ASSERT_EQ(asf_request(&ocb, &opt), 0) << ocb.status;
  auto *names = static_cast<asf_names_rec *>(opt.p.option.ptr);
  EXPECT_EQ(memcmp(names->protocol, "soctcp", 7), 0);
  EXPECT_EQ(names->version, 61);
  sl_mux_info info{};
  // Code 9 fills a record that the caller supplies, whereas code 2 above returned a pointer to the
  // names.
  opt.p.option = {9, &info};
  ocb = {};
  ocb.assoc = a;
  ASSERT_EQ(asf_request(&ocb, &opt), 0) << ocb.status;
  EXPECT_EQ(info.sessions, 1);
  EXPECT_EQ(info.flags & MUX_FLAG_SHARED, 0u);
  // An interrupt sends its urgent byte; the connection stays open.
  EXPECT_EQ(end(a, ASF_INTERRUPT), 0);
  EXPECT_EQ(a->priv->state, 1);
  free_results(&req);
  EXPECT_EQ(end(a, ASF_RELEASE), 0);
  std::vector<std::string> lines = log_lines();
  ASSERT_FALSE(lines.empty());
  const std::string &l = lines[0];
  EXPECT_TRUE(has(l, "\"form\": \"text\"")) << l;
  EXPECT_TRUE(has(l, "\"byte\": 61,")) << l;  // version 61, no multiplexing asked
  EXPECT_TRUE(has(l, "\"ends_nul\": true")) << l;
  EXPECT_TRUE(has(l, "\"user\": \"tester\"")) << l;
  EXPECT_TRUE(has(l, "\"password\": \"secret\"")) << l;
  EXPECT_TRUE(has(l, "\"client_version\": \"7.30.T\"")) << l;
  EXPECT_TRUE(has(l, "\"options\": \"-dstores\"")) << l;
  EXPECT_TRUE(has(l, "\"db_server\": \"peer\"")) << l;
  EXPECT_TRUE(has(l, "\"names\": [\"kj\", 61, \"soctcp\", 1]")) << l;
  // The prefix: "db" and the radix-64 header of the logged length.
  size_t at = l.find("\"length\": ");
  ASSERT_NE(at, std::string::npos);
  // The 10 skips the searched text itself, the quoted word, the colon and the blank, so that atoi
  // starts at the digits.
  int len = atoi(l.c_str() + at + 10);
  // The length goes in with its high byte first: 300 would give 1 and 44. Six bytes become eight
  // radix-64 characters, and the ninth element of text keeps the closing NUL.
  unsigned char h[6] = {(unsigned char)(len >> 8), (unsigned char)len, 1, 61, 0, 0};
  char text[9] = {};
  os_radix64_encode(h, text, 6);
  EXPECT_TRUE(has(l, std::string("\"prefix\": \"db") + text + "\"")) << l;
}

TEST_F(AsfConnect, UnsafeEnvironmentTextGoesInTheBinaryForm) {
  peer pr("", log_);
  hosts({reg_entry("peer", "127.0.0.1", std::to_string(pr.port()), "kjsoctcp")});
  char *names[] = {const_cast<char *>("DBDATE")};
  // The value contains blanks and pieces that look like options. Written into the blank-separated
  // text form, "-gr evil" could be read as an option of its own; the binary form carries the value
  // whole, and the last check shows that the peer saw no such option.
  char *values[] = {const_cast<char *>("Y4MD- -gr evil -fXDR")};
  env_ = {1, names, values};
  asf_control_block cb;
  asf_request_block req{};
  asf_assoc *a = connect(&cb, "stores@peer", &req);
  ASSERT_NE(a, nullptr) << cb.status;
  free_results(&req);
  end(a, ASF_RELEASE);
  std::vector<std::string> lines = log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(has(lines[0], "\"form\": \"binary\"")) << lines[0];
  EXPECT_TRUE(has(lines[0], "\"env\": {\"DBDATE\": \"Y4MD- -gr evil -fXDR\"}")) << lines[0];
  EXPECT_FALSE(has(lines[0], "\"g1\": \"evil\"")) << lines[0];
}

// A refusal of the connect request and a refusal of the confirmation after
// a verification step: status 7 with the server's error, state 8 and the
// refusal's reply handed out.
TEST_F(AsfConnect, RefusalsAreStatusSevenWithTheServersErrorStateEightAndTheirReply) {
  const struct {
    const char *peer_args;
    int32_t error;
  } cases[] = {{"--reply refuse --error -951", -951}, {"--reply verify --error -956", -956}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.peer_args);
    // Each row gets its own peer, and the sqlhosts entry is written again because the new peer
    // listens on another port.
    peer pr(c.peer_args, log_);
    hosts({reg_entry("peer", "127.0.0.1", std::to_string(pr.port()), "kjsoctcp")});
    asf_control_block cb;
    asf_request_block req{};
    asf_assoc *a = connect(&cb, "stores@peer", &req);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(cb.status, 7);
    EXPECT_EQ(cb.secondary, c.error);
    EXPECT_EQ(a->priv->state, 8);
    ASSERT_NE(req.p.connect.reply, nullptr);
    // The kind is asserted before the cast below, since rec may be read as a connect reply only
    // for a part of this kind.
    ASSERT_EQ(req.p.connect.reply->kind, ASF_PART_REPLY);
    EXPECT_EQ(static_cast<asf_connect_reply *>(req.p.connect.reply->rec)->error, c.error);
    free_results(&req);
    EXPECT_EQ(end(a, ASF_ASSOCABORT), 0);
  }
}

// The accepting counterpart of the verify row above: after the extra step the confirmation is
// good, so the connect ends with status 0 and data can flow.
TEST_F(AsfConnect, VerificationStepThenConfirmation) {
  peer pr("--reply verify --echo", log_);
  hosts({reg_entry("peer", "127.0.0.1", std::to_string(pr.port()), "kjsoctcp")});
  asf_control_block cb;
  asf_request_block req{};
  asf_assoc *a = connect(&cb, "stores@peer", &req);
  ASSERT_NE(a, nullptr) << cb.status;
  EXPECT_EQ(cb.status, 0);
  EXPECT_EQ(asf_proto_of(a)->state, ASF_PS_OPEN);
  EXPECT_EQ(echo(a, "after confirmation"), "after confirmation");
  free_results(&req);
  end(a, ASF_RELEASE);
}

TEST_F(AsfConnect, AModeOtherThanSyncOrAsyncIsRefused) {
  peer pr("--echo", log_);
  hosts({reg_entry("peer", "127.0.0.1", std::to_string(pr.port()), "kjsoctcp")});
  // The list holds an even value, 4, as well as odd ones: being even is not enough to be taken as
  // asynchronous. The handle is null, so there is nothing to end after these calls.
  for (int32_t mode : {3, 4, 5}) {
    SCOPED_TRACE(mode);
    asf_control_block cb;
    asf_request_block req{};
    asf_assoc *a = connect(&cb, "stores@peer", &req, 0, 10000, mode);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(cb.status, -25563);
  }
  // Mode 0 runs as mode 1.
  asf_control_block cb;
  asf_request_block req{};
  asf_assoc *a = connect(&cb, "stores@peer", &req, 0, 10000, 0);
  ASSERT_NE(a, nullptr) << cb.status;
  EXPECT_EQ(echo(a, "mode zero"), "mode zero");
  free_results(&req);
  end(a, ASF_RELEASE);
}

TEST_F(AsfConnect, OldPeerIsServedWithoutFrames) {
  peer pr("--reply old-accept --echo", log_);
  hosts({reg_entry("peer", "127.0.0.1", std::to_string(pr.port()), "kjsoctcp")});
  asf_control_block cb;
  asf_request_block req{};
  asf_assoc *a = connect(&cb, "stores@peer", &req);
  ASSERT_NE(a, nullptr) << cb.status;
  EXPECT_EQ(cb.status, 0);
  // An agreed version of 0 means that no multiplexing was negotiated, so data passes without
  // session frames.
  EXPECT_EQ(sl_mux_agreed_version(a), 0);
  EXPECT_EQ(echo(a, "old style"), "old style");
  free_results(&req);
  end(a, ASF_RELEASE);
}

TEST_F(AsfConnect, OldPeersErrorReplyIsARefusal) {
  peer pr("--reply old-refuse --error -387", log_);
  hosts({reg_entry("peer", "127.0.0.1", std::to_string(pr.port()), "kjsoctcp")});
  asf_control_block cb;
  asf_request_block req{};
  asf_assoc *a = connect(&cb, "stores@peer", &req);
  EXPECT_EQ(cb.status, 7);
  EXPECT_EQ(cb.secondary, -387);
  free_results(&req);
  // The case accepts the refusal with or without a handle, and aborts the association only when
  // there is one.
  if (a) end(a, ASF_ASSOCABORT);
}

TEST_F(AsfConnect, MultiplexedSessionsShareOneConnectionAcrossThreads) {
  peer pr("--mux --echo", log_);
  hosts({reg_entry("peer", "127.0.0.1", std::to_string(pr.port()), "kjsoctcp", "m=1")});
  enum { SESSIONS = 3 };
  asf_assoc *a[SESSIONS];
  asf_request_block reqs[SESSIONS];
  char states[SESSIONS][2] = {};
  for (int i = 0; i < SESSIONS; ++i) {
    asf_control_block cb;
    // The states array is all zero, so this resets state_ before each connect; all three
    // associations are given the same state_ bytes.
    memcpy(state_, states[i], 2);
    a[i] = connect(&cb, "stores@peer", &reqs[i], ASF_FLAG_THREADS);
    ASSERT_NE(a[i], nullptr) << i << " " << cb.status;
    ASSERT_EQ(cb.status, 0) << i;
  }
  // Sessions are numbered from 0 in the order of the connects. The equal common pointers below
  // show that the first and the last use one connection.
  for (int i = 0; i < SESSIONS; ++i) EXPECT_EQ(sl_mux_of(a[i])->session, i);
  EXPECT_EQ(sl_mux_of(a[0])->common, sl_mux_of(a[2])->common);
  std::vector<std::string> errors(SESSIONS);
  std::vector<std::thread> threads;
  for (int i = 0; i < SESSIONS; ++i) {
    // The index is captured by value because the loop goes on while the thread starts. Each thread
    // writes only its own element of errors, so no lock is needed.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) {
        // The messages grow by 150 filler bytes a round, up to 2850 in round 19, and each session
        // has its own letter, so bytes delivered to the wrong session would show in the
        // comparison.
        std::string msg = "session " + std::to_string(i) + " message " + std::to_string(k) +
                          std::string((size_t)(k * 150), char('a' + i));
        std::string got = echo(a[i], msg);
        if (got != msg) {
          errors[i] = got.substr(0, 60);
          return;
        }
      }
    });
  }
  for (auto &t : threads) t.join();
  for (int i = 0; i < SESSIONS; ++i) EXPECT_EQ(errors[i], "") << i;
  // Closing a session that is not the last leaves the connection open.
  EXPECT_EQ(end(a[1], ASF_RELEASE), 0);
  EXPECT_EQ(echo(a[2], "still there"), "still there");
  EXPECT_EQ(end(a[0], ASF_RELEASE), 0);
  EXPECT_EQ(echo(a[2], "the first is gone"), "the first is gone");
  EXPECT_EQ(end(a[2], ASF_RELEASE), 0);
  for (auto &r : reqs) free_results(&r);
  std::vector<std::string> lines = log_lines();
  ASSERT_GE(lines.size(), 3u);
  // 61 + 128 = 189: the set high bit is the request for multiplexing, which the plain connect's 61
  // lacks.
  EXPECT_TRUE(has(lines[0], "\"byte\": 189")) << lines[0];  // 61 with bit 7
  EXPECT_TRUE(has(lines[1], "\"session\": 1")) << lines[1];
  EXPECT_TRUE(has(lines[2], "\"session\": 2")) << lines[2];
}

TEST_F(AsfConnect, ALostConnectionEndsEverySessionsReceive) {
  peer pr("--mux --echo --close-on-data", log_);
  two_assocs t;
  connect_two(pr, &t);
  asf_assoc *a = t.a, *b = t.b;
  // Makes sure that b is the second session of a's connection; with a connection of its own it
  // would not notice the loss.
  ASSERT_EQ(sl_mux_of(b)->session, 1);
  outcome ob;
  std::thread waiter([&] { receive(b, &ob); });
  // Session 0's message makes the peer drop the connection.
  std::string got = echo(a, "goodbye");
  // The outcome may be read only after the join, which also shows that b's receive did end. Two
  // failure codes are accepted for it below.
  waiter.join();
  EXPECT_EQ(got.compare(0, 9, "<receive "), 0) << got;
  EXPECT_NE(got, "<receive 6>");  // not a time-out: the failure reached it
  EXPECT_TRUE(ob.status == -25595 || ob.status == -25580) << ob.status;
  end_two(&t, ASF_ASSOCABORT);
}

// A frame of no known type fails the receive that read it (-408) and
// passes the receive turn on: the session waiting meanwhile reads the next
// frame instead of waiting for ever.
TEST_F(AsfConnect, AStrayFrameFailsOneReceiveAndTheOtherSessionReadsOn) {
  peer pr("--mux --echo --stray-frame-on-data", log_);
  two_assocs t;
  connect_two(pr, &t);
  asf_assoc *a = t.a, *b = t.b;
  ASSERT_EQ(sl_mux_of(b)->session, 1);
  // The data message; the peer answers after both sessions wait.
  asf_request_block req{};
  // The message is sent by hand because echo would also receive in this thread, and the case needs
  // both receives running side by side.
  asf_request_size(ASF_NEXT_SEND_BUFFER, &req);
  asf_control_block scb{};
  scb.assoc = a;
  ASSERT_EQ(asf_request(&scb, &req), 0);
  asf_buffer *buf = req.p.next_buffer.buffer;
  memcpy(buf->cur, "ping", 4);
  buf->len = 4;
  asf_request_size(ASF_SEND, &req);
  req.p.data.marker = -1;
  req.p.data.buffer = buf;
  scb = {};
  scb.assoc = a;
  ASSERT_EQ(asf_request(&scb, &req), 0) << scb.status;
  outcome oa, ob;
  std::promise<void> both;
  std::future<void> done = both.get_future();
  std::thread ta([&] { receive(a, &oa); });
  // The second thread joins the first before it sets the promise, so the future becomes ready only
  // when both receives have returned, and one wait with a limit covers both.
  std::thread tb([&] {
    receive(b, &ob);
    ta.join();
    both.set_value();
  });
  // The 30 seconds are longer than the 20 that each receive is given, so a receive ended by its
  // own limit is still reported through its status and not as a hang.
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "a session still waits for the receive turn";
    _exit(1);  // its thread cannot be ended
  }
  tb.join();
  // One of them read the stray frame, the other its echo.
  const outcome &bad = oa.status == ASF_E_MALFORMED ? oa : ob;
  const outcome &good = oa.status == ASF_E_MALFORMED ? ob : oa;
  EXPECT_EQ(bad.status, ASF_E_MALFORMED);
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.data, "ping");
  end_two(&t, ASF_ASSOCABORT);
}

TEST_F(AsfConnect, SixtyFourSessionsFillAConnectionThenANewOneOpens) {
  peer pr("--mux --echo --connections 2", log_);
  hosts({reg_entry("peer", "127.0.0.1", std::to_string(pr.port()), "kjsoctcp", "m=1")});
  std::vector<asf_assoc *> as;
  std::vector<asf_request_block> reqs(65);
  // One connect more than a connection holds: indexes 0 to 63 fill the first, and index 64 has to
  // open the second, which "--connections 2" makes the peer accept.
  for (int i = 0; i < 65; ++i) {
    asf_control_block cb;
    asf_assoc *a = connect(&cb, "stores@peer", &reqs[(size_t)i], ASF_FLAG_THREADS);
    ASSERT_NE(a, nullptr) << i << " " << cb.status;
    as.push_back(a);
  }
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(sl_mux_of(as[(size_t)i])->session, i);  // in order
    EXPECT_EQ(sl_mux_of(as[(size_t)i])->common, sl_mux_of(as[0])->common);
  }
  EXPECT_EQ(sl_mux_of(as[64])->session, 0);
  EXPECT_NE(sl_mux_of(as[64])->common, sl_mux_of(as[0])->common);
  // Both sides of the boundary carry data: the highest session number of the full connection and
  // the first session of the new one.
  EXPECT_EQ(echo(as[63], "last session"), "last session");
  EXPECT_EQ(echo(as[64], "new connection"), "new connection");
  for (asf_assoc *a : as) EXPECT_EQ(end(a, ASF_RELEASE), 0);
  for (auto &r : reqs) free_results(&r);
}

TEST_F(AsfConnect, UserWithoutPasswordIsRefusedBeforeAnyResolution) {
  service_.cred.password = nullptr;
  asf_control_block cb;
  asf_request_block req{};
  // The name is in no sqlhosts entry, so a connect that resolved first would report the
  // resolution's failure. Getting -952 shows that the password check comes earlier.
  EXPECT_EQ(connect(&cb, "stores@nosuch", &req), nullptr);
  EXPECT_EQ(cb.status, -952);
}

// A port nobody listens on: every attempt fails at once with -908.
int dead_port() {
  // The socket stays bound without listening for the life of the test
  // program: a connect is refused, and no test running beside this one can
  // take the port and answer.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at zero, so bind picks a free one and getsockname reads back which it was.
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
  socklen_t n = sizeof sin;
  getsockname(s, reinterpret_cast<sockaddr *>(&sin), &n);
  return ntohs(sin.sin_port);
}

TEST_F(AsfConnect, TransientFailureIsRetriedWithinItsSlice) {
  hosts({reg_entry("dead", "127.0.0.1", std::to_string(dead_port()), "kjsoctcp")});
  w32_sleep_log_reset();
  asf_control_block cb;
  asf_request_block req{};
  // A limit of -1 becomes 15 s; with one entry and one retry, slice and interval are both 15 s. At
  // 15 s the slice is not yet exceeded, so the loop sleeps once more; at 30 s it is, no entry is
  // left, and -908 stands. That makes two sleeps of 15000 ms.
  EXPECT_EQ(connect(&cb, "stores@dead", &req, 0, -1), nullptr);
  EXPECT_EQ(cb.status, -908);
  EXPECT_STREQ(cb.message, "dead");
  w32_sleep_log log = w32_sleep_log_get();
  EXPECT_EQ(log.calls, 2);  // tried at 0, 15 and 30 seconds
  EXPECT_EQ(log.total_ms, 30000);
}

TEST_F(AsfConnect, ReplyFrameLongerThan2056IsAFrameError) {
  // One byte more than the longest reply frame accepted. The resulting -25595 is not among the
  // codes that are retried, so the connect ends at the first attempt.
  peer pr("--frame-length 2057", log_);
  hosts({reg_entry("peer", "127.0.0.1", std::to_string(pr.port()), "kjsoctcp")});
  asf_control_block cb;
  asf_request_block req{};
  EXPECT_EQ(connect(&cb, "stores@peer", &req), nullptr);
  EXPECT_EQ(cb.status, -25595);
}

TEST_F(AsfConnect, RefusedSessionReconnectsOnANewConnection) {
  peer pr("--mux --echo --refuse-sessions --connections 2", log_);
  two_assocs t;
  connect_two(pr, &t);
  asf_assoc *a = t.a, *b = t.b;
  // The peer turned down the second session on a's connection, as its log shows below, and the
  // connect went on by opening another. The caller sees only a success.
  EXPECT_EQ(sl_mux_of(b)->session, 0);  // the first session of a connection of its own
  EXPECT_NE(sl_mux_of(a)->common, sl_mux_of(b)->common);
  EXPECT_EQ(echo(b, "own connection"), "own connection");
  EXPECT_EQ(echo(a, "first connection"), "first connection");
  end_two(&t, ASF_RELEASE);
  std::vector<std::string> lines = log_lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(has(lines[1], "refused-session")) << lines[1];
}

TEST_F(AsfConnect, RefusalWithNoEntryMovesToTheNextEntry) {
  // Refusals normally stop the loop; a secondary code of -329 is the exception that moves it on.
  // The name of the chosen entry, checked below, proves that p1 was tried and left behind.
  peer p1("--reply refuse --error -329", log_);
  peer p2("--echo", log_);
  group_of_two("p1", p1.port(), "p2", p2.port());
  asf_control_block cb;
  asf_request_block req{};
  asf_assoc *a = connect(&cb, "stores@grp", &req);
  ASSERT_NE(a, nullptr) << cb.status << " " << cb.secondary;
  EXPECT_EQ(cb.status, 0);
  EXPECT_STREQ(a->priv->entry->server, "p2");
  EXPECT_EQ(echo(a, "second entry"), "second entry");
  free_results(&req);
  end(a, ASF_RELEASE);
}

TEST_F(AsfConnect, OversizedRequestFailsAtTheSender) {
  std::string big(2100, 'v');
  char *names[] = {const_cast<char *>("BIG")};
  char *values[] = {big.data()};
  env_ = {1, names, values};
  // The dead port separates the two causes: had a connection been tried, the status would be -908.
  hosts({reg_entry("dead", "127.0.0.1", std::to_string(dead_port()), "kjsoctcp")});
  asf_control_block cb;
  asf_request_block req{};
  EXPECT_EQ(connect(&cb, "stores@dead", &req), nullptr);
  EXPECT_EQ(cb.status, -406);  // the text form's "does not fit", before any connect
  // One character is replaced by one, so the length stays 2100 and only the choice of form
  // changes.
  big.replace(10, 1, " ");  // a blank: the binary form, whose body does not fit either
  // env_ points to the values array, so this assignment alone gives the next connect the changed
  // text.
  values[0] = big.data();
  asf_control_block cb2;
  EXPECT_EQ(connect(&cb2, "stores@dead", &req), nullptr);
  EXPECT_EQ(cb2.status, -408);
}

TEST_F(AsfConnect, SlicesAndIntervals) {
  int32_t start = 0, ss = 0, len = 0, iv = 0;
  asf_now(&start);
  // 20 s over two entries is a slice of 10, and two retries make the interval 5.
  ASSERT_EQ(asf_retry_timing(start, 20, 2, 2, &ss, &len, &iv), 0);
  EXPECT_EQ(len, 10);
  EXPECT_EQ(iv, 5);
  // Moves the virtual clock by 12 s. Of the 20 s, 8 remain for the single entry left, giving a
  // slice of 8 and an interval of 4; with a limit of 15 s only 3 remain.
  Sleep(12000);
  ASSERT_EQ(asf_retry_timing(start, 20, 2, 1, &ss, &len, &iv), 0);
  EXPECT_EQ(ss, start + 12);
  EXPECT_EQ(len, 8);
  EXPECT_EQ(iv, 4);
  ASSERT_EQ(asf_retry_timing(start, 15, 1, 1, &ss, &len, &iv), 0);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(asf_retry_timing(start + 100, 20, 2, 1, &ss, &len, &iv), ASF_E_CLOCK);  // the clock went back
}

TEST_F(AsfConnect, ClassificationTable) {
  int32_t now = 0;
  asf_now(&now);
  // The two rows with a shifted start fix the boundary: 10 s used of a slice of 10 still means
  // retry, 11 s means the next entry.
  struct row {
    int32_t status, secondary, slice_start, slice, action;
  } rows[] = {
      {0, 0, now, 10, ASF_ACT_CONNECTED},     {7, -329, now, 10, ASF_ACT_NEXT},
      {7, -951, now, 10, ASF_ACT_STOP},       {-908, 0, now, 10, ASF_ACT_RETRY},
      {-27001, 0, now - 11, 10, ASF_ACT_NEXT}, {-25580, 0, now - 10, 10, ASF_ACT_RETRY},
      {-25588, 0, now, 10, ASF_ACT_NEXT},     {-27000, 0, now, 10, ASF_ACT_NEXT},
      {-406, 0, now, 10, ASF_ACT_STOP},
  };
  for (const row &r : rows) {
    asf_control_block cb{};
    cb.status = r.status;
    cb.secondary = r.secondary;
    // Starts at a value that is no action, so a classification that stored nothing would fail the
    // comparison.
    int32_t action = -1;
    EXPECT_EQ(asf_classify(&cb, r.slice_start, r.slice, &action), 0);
    EXPECT_EQ(action, r.action) << r.status << " " << r.secondary;
  }
}

TEST_F(AsfConnect, EntriesCarryingAnErrorAreSkipped) {
  asf_control_block cb{};
  asf_assoc *a = asf_assoc_create(&cb, ASF_ROLE_CLIENT, state_);
  ASSERT_NE(a, nullptr);
  // The list is built by hand in place of a resolution. The list and its server name come from the
  // association pool, like those of a resolution, and the case does not touch them after the loop.
  auto *list = static_cast<asf_entry_list *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(asf_entry_list)));
  list->count = 1;
  list->entries[0].error = -25559;
  list->entries[0].server = asf_strdup(ASF_POOL_ASSOC, "far");
  asf_connect_params p{};
  p.service = &service_;
  p.retries = 1;
  p.database_part = &part_;
  cb = {};
  cb.assoc = a;
  int32_t start = 0;
  asf_now(&start);
  // No attempt is made for such an entry; with none left, its own error becomes the status and its
  // server name the message.
  EXPECT_EQ(asf_connect_loop(&cb, &p, list, start, 15), -1);
  EXPECT_EQ(cb.status, -25559);
  EXPECT_STREQ(cb.message, "far");
  // The loop is called directly and not through asf_request, so no completion disposes of the
  // association and the case has to.
  asf_assoc_destroy(a);
}

// ---- the asynchronous loop -------------------------------------------------------

TEST_F(AsfConnect, AsyncConnectIsAcceptedAndCallsBackOnce) {
  peer pr("--echo", log_);
  hosts({reg_entry("peer", "127.0.0.1", std::to_string(pr.port()), "kjsoctcp")});
  asf_control_block cb;
  asf_request_block req{};
  asf_assoc *a = nullptr;
  EXPECT_EQ(connect_async(&cb, "stores@peer", &req, &a), 0) << cb.status;
  ASSERT_NE(a, nullptr) << cb.status << " " << cb.message;
  EXPECT_EQ(calls_.calls, 1);
  EXPECT_EQ(calls_.status, 0);
  // The loop works on a copy of the control block inside the association, yet the callback must
  // receive the caller's own block and request.
  EXPECT_EQ(calls_.cb, &cb);
  EXPECT_EQ(calls_.req, &req);
  EXPECT_EQ(cb.status, 0);
  EXPECT_EQ(cb.callback, record_callback);
  // Linked and open, the request finished, the loop's state cleared.
  EXPECT_EQ(a->priv->state, 1);
  EXPECT_EQ(a->priv->pending[ASF_GROUP_A].busy, 0);
  // During the loop the working copy held the continuation as its callback; finding the caller's
  // one here shows that it was put back.
  EXPECT_EQ(a->priv->pending[ASF_GROUP_A].work.callback, record_callback);
  EXPECT_EQ(a->priv->loop.entries, nullptr);
  EXPECT_EQ(asf_global_state->client_count, 1);
  EXPECT_EQ(asf_global_state->clients, a);
  EXPECT_EQ(state_[0], 1);
  ASSERT_NE(a->priv->entry, nullptr);
  EXPECT_STREQ(a->priv->entry->server, "peer");
  EXPECT_EQ(echo(a, "asynchronous"), "asynchronous");
  free_results(&req);
  EXPECT_EQ(end(a, ASF_RELEASE), 0);
  EXPECT_EQ(asf_global_state->client_count, 0);
}

TEST_F(AsfConnect, AsyncRefusalCallsBackWithStatusSevenInStateEight) {
  peer pr("--reply refuse --error -951", log_);
  hosts({reg_entry("peer", "127.0.0.1", std::to_string(pr.port()), "kjsoctcp")});
  asf_control_block cb;
  asf_request_block req{};
  asf_assoc *a = nullptr;
  // The result is 0 although the server refuses: it says only that an attempt was started. The
  // refusal arrives through the callback and in cb.
  EXPECT_EQ(connect_async(&cb, "stores@peer", &req, &a), 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(calls_.calls, 1);
  EXPECT_EQ(calls_.status, 7);
  EXPECT_EQ(calls_.secondary, -951);
  EXPECT_EQ(cb.status, 7);
  EXPECT_EQ(a->priv->state, 8);
  ASSERT_NE(req.p.connect.reply, nullptr);
  EXPECT_EQ(static_cast<asf_connect_reply *>(req.p.connect.reply->rec)->error, -951);
  free_results(&req);
  EXPECT_EQ(end(a, ASF_ASSOCABORT), 0);
}

TEST_F(AsfConnect, AsyncTransientFailureIsRetriedThenReportedOnce) {
  hosts({reg_entry("dead", "127.0.0.1", std::to_string(dead_port()), "kjsoctcp")});
  w32_sleep_log_reset();
  // Counted before the connect, so that the comparison at the end shows whether the destroyed
  // association left a mutex behind.
  int before = w32_handle_count(W32_KIND_MUTEX);
  asf_control_block cb;
  asf_request_block req{};
  asf_assoc *a = nullptr;
  EXPECT_EQ(connect_async(&cb, "stores@dead", &req, &a, -1), 0);
  EXPECT_EQ(a, nullptr);  // destroyed by the completion
  EXPECT_EQ(cb.assoc, nullptr);
  EXPECT_EQ(calls_.calls, 1);
  EXPECT_EQ(calls_.status, -908);
  EXPECT_EQ(calls_.message, "dead");
  w32_sleep_log log = w32_sleep_log_get();
  EXPECT_EQ(log.calls, 2);  // tried at 0, 15 and 30 seconds
  EXPECT_EQ(log.total_ms, 30000);
  EXPECT_EQ(asf_global_state->client_count, 0);
  EXPECT_EQ(w32_handle_count(W32_KIND_MUTEX), before);
}

TEST_F(AsfConnect, AsyncSlicesMoveToTheNextEntryAndConnect) {
  // Two entries, limit 20 s, two retries: slice 10 s and interval 5 s for
  // the dead first entry, tried at 0, 5, 10 (10 s of its slice are not yet
  // more than 10) and 15 s; the second gets the 5 s left and connects.
  peer pr("--echo", log_);
  group_of_two("dead", dead_port(), "p2", pr.port());
  w32_sleep_log_reset();
  asf_control_block cb;
  asf_request_block req{};
  // Filled in by hand because connect_async fixes one retry and this case needs two.
  asf_request_size(ASF_CONNECT, &req);
  asf_assoc *a = nullptr;
  asf_connect_params &p = req.p.connect;
  p.retries = 2;
  p.spec = {ASF_SPEC_NAME, const_cast<char *>("stores@grp")};
  p.state_byte = state_;
  p.service = &service_;
  p.database_part = &part_;
  cb = {};
  cb.mode = ASF_MODE_ASYNC;
  cb.time_limit = 20000;
  cb.callback = record_callback;
  calls_ = {};
  EXPECT_EQ(asf_request(&cb, &req), 0);
  a = p.handle;
  ASSERT_NE(a, nullptr) << cb.status;
  EXPECT_EQ(calls_.calls, 1);
  EXPECT_EQ(calls_.status, 0);
  EXPECT_STREQ(a->priv->entry->server, "p2");
  w32_sleep_log log = w32_sleep_log_get();
  EXPECT_EQ(log.calls, 3);
  EXPECT_EQ(log.total_ms, 15000);
  // The timing was worked out anew for the second entry: 20 - 15 = 5 s for one entry is a slice of
  // 5, and 5 / 2 rounded up gives the interval of 3.
  EXPECT_EQ(a->priv->loop.slice_length, 5);
  EXPECT_EQ(a->priv->loop.sleep_interval, 3);
  EXPECT_EQ(echo(a, "second entry"), "second entry");
  free_results(&req);
  end(a, ASF_RELEASE);
}

TEST_F(AsfConnect, AsyncRefusalWithNoEntryMovesToTheNextEntry) {
  // The same two peers as in the synchronous case. The callback must stay silent about p1's
  // refusal and report only the final success.
  peer p1("--reply refuse --error -329", log_);
  peer p2("--echo", log_);
  group_of_two("p1", p1.port(), "p2", p2.port());
  asf_control_block cb;
  asf_request_block req{};
  asf_assoc *a = nullptr;
  EXPECT_EQ(connect_async(&cb, "stores@grp", &req, &a), 0);
  ASSERT_NE(a, nullptr) << cb.status << " " << cb.secondary;
  EXPECT_EQ(calls_.calls, 1);
  EXPECT_EQ(calls_.status, 0);
  EXPECT_STREQ(a->priv->entry->server, "p2");
  EXPECT_EQ(echo(a, "after the refusal"), "after the refusal");
  free_results(&req);
  end(a, ASF_RELEASE);
}

TEST_F(AsfConnect, AsyncFailureBeforeAnyAttemptReturnsWithoutCallback) {
  int before = w32_handle_count(W32_KIND_MUTEX);
  service_.cred.password = nullptr;
  asf_control_block cb;
  asf_request_block req{};
  asf_assoc *a = nullptr;
  // Here the result is -1, and the caller learns the failure from it and cb alone; waiting for a
  // callback would never end.
  EXPECT_EQ(connect_async(&cb, "stores@nosuch", &req, &a), -1);
  EXPECT_EQ(cb.status, -952);
  EXPECT_EQ(calls_.calls, 0);
  EXPECT_EQ(a, nullptr);  // the association made for it is gone
  EXPECT_EQ(w32_handle_count(W32_KIND_MUTEX), before);
}

// Fake resolutions: an empty list, no list, or one entry carrying -25559.
int32_t g_fake_list = 0;
// Returns 0 in each variant, so the failures tested come from how the connect treats the list and
// not from a failed resolution. Null is stored first for the variant without a list.
int32_t fake_resolve(asf_control_block *, int32_t, const asf_credentials *, const asf_server_spec *,
                     asf_entry_list **out) {
  *out = nullptr;
  if (g_fake_list == 0) return 0;
  auto *list = static_cast<asf_entry_list *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(asf_entry_list)));
  // The zeroed list has a count of 0, which is the empty variant; the one below adds its single
  // entry to it.
  memset(list, 0, sizeof *list);
  if (g_fake_list == 2) {
    list->count = 1;
    list->entries[0].error = -25559;
    list->entries[0].server = asf_strdup(ASF_POOL_ASSOC, "far");
  }
  *out = list;
  return 0;
}

TEST_F(AsfConnect, ResolutionWithoutUsableEntriesEndsTheConnect) {
  // The resolver is a global shared with the other cases, so it is put back at the end. The loop
  // uses EXPECT and not ASSERT: a failed row must not leave the case before that line.
  asf_resolver saved = asf_connect_resolver;
  asf_connect_resolver = fake_resolve;
  const struct {
    int32_t list, mode, status;
    const char *message;
  } rows[] = {
      {1, ASF_MODE_SYNC, -329, ""},   {1, ASF_MODE_ASYNC, -329, ""},
      {0, ASF_MODE_SYNC, -25557, ""}, {0, ASF_MODE_ASYNC, -25557, ""},
      {2, ASF_MODE_ASYNC, -25559, "far"},
  };
  for (const auto &r : rows) {
    g_fake_list = r.list;
    asf_request_block req{};
    asf_request_size(ASF_CONNECT, &req);
    asf_connect_params &p = req.p.connect;
    p.spec = {ASF_SPEC_NAME, const_cast<char *>("stores@any")};
    p.retries = 1;
    p.service = &service_;
    p.database_part = &part_;
    asf_control_block cb{};
    cb.mode = r.mode;
    // Set in the synchronous rows too, where the count must likewise stay 0.
    cb.callback = record_callback;
    calls_ = {};
    EXPECT_EQ(asf_request(&cb, &req), -1) << r.list << " " << r.mode;
    EXPECT_EQ(cb.status, r.status) << r.list << " " << r.mode;
    EXPECT_STREQ(cb.message, r.message);
    EXPECT_EQ(p.handle, nullptr);
    EXPECT_EQ(calls_.calls, 0);
  }
  EXPECT_EQ(asf_global_state->client_count, 0);
  asf_connect_resolver = saved;
}

}  // namespace
