// Tests of the hand-off: the global words travel through an inherited pipe
// and come back in the child's initialise; refused images; the one
// association per role rule; a client association of the test server
// handed to an exec'd child (testing/asf_handoff) that continues the
// exchange; a pipe association that cannot be handed off; blocks that are
// cut short or name no socket.
#include "net/asf_handoff.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "net/asf_mux.h"
#include "net/asf_proto.h"
#include "net/asf_release.h"
#include "net/asf_socket.h"
#include "net/asf_test_env.h"
#include "oslib/reg_sqlhosts.h"
#include "win32/w32_pipes.h"

namespace {

using asftest::net_test;

class AsfHandoff : public net_test {
 protected:
  void SetUp() override {
    for (const char *v : {"ASF_G", "ASF_C", "ASF_S", "ASF_L"}) unsetenv(v);
    net_test::SetUp();
  }
  void TearDown() override {
    net_test::TearDown();
    for (const char *v : {"ASF_G", "ASF_C", "ASF_S", "ASF_L"}) {
      const char *fd = getenv(v);
      if (fd && *fd) close(atoi(fd));
      unsetenv(v);
    }
  }
  int32_t terminate(uint32_t flags) {
    asf_request_block req{};
    asf_request_size(ASF_TERMINATE, &req);
    req.p.flags.flags = flags;
    last_ = {};
    return asf_request(&last_, &req);
  }
  // Publishes bytes under ASF_G as a parent would.
  void publish_global(const std::string &bytes) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
    setenv("ASF_G", std::to_string(fds[0]).c_str(), 1);
  }
  static std::string words(std::initializer_list<int32_t> ws) {
    std::string s;
    for (int32_t w : ws)
      for (int i = 0; i < 4; ++i) s += static_cast<char>(static_cast<uint32_t>(w) >> (8 * i));
    return s;
  }
};

TEST_F(AsfHandoff, GlobalWordsReachTheChildsInitialise) {
  asf_global_state->option4_copy = 11;
  ASSERT_EQ(terminate(ASF_TERMINATE_HANDOFF), 0) << last_.status;
  EXPECT_EQ(asf_global_state, nullptr);
  const char *v = getenv("ASF_G");
  ASSERT_NE(v, nullptr);
  int fd = atoi(v);
  int fl = fcntl(fd, F_GETFD);
  ASSERT_GE(fl, 0);
  EXPECT_EQ(fl & FD_CLOEXEC, 0);  // inherited across exec
  // The child's side: an initialise with the restore flag reads it back.
  asf_request_block req{};
  asf_driver_startup_rec rec{};
  asftest::init_request(&req, &rec, ASF_INIT_CREATE | ASF_INIT_RESTORE);
  asf_control_block cb{};
  ASSERT_EQ(asf_request(&cb, &req), 0) << cb.status;
  EXPECT_EQ(asf_global_state->option4_word, 10);
  EXPECT_EQ(asf_global_state->option4_copy, 11);
  EXPECT_EQ(asf_global_state->kept_a[1], 100);
  EXPECT_EQ(asf_global_state->terminating, 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the pipe was closed after reading
}

TEST_F(AsfHandoff, GlobalImagesWhoseLengthIsWrongAreRefused) {
  ASSERT_EQ(terminate(0), 0);
  const std::string cases[] = {
      words({28, 1, 2, 3, 4}),             // 20 bytes of 28
      words({32, 1, 2, 3, 4, 5, 0}),       // header says 32
      "",                                  // nothing at all
  };
  for (const std::string &img : cases) {
    publish_global(img);
    EXPECT_EQ(initialize(ASF_INIT_CREATE | ASF_INIT_RESTORE), -1);
    EXPECT_EQ(last_.status, ASF_E_HANDOFF);
    ASSERT_EQ(terminate(0), 0);
  }
  setenv("ASF_G", "x7", 1);
  EXPECT_EQ(initialize(ASF_INIT_CREATE | ASF_INIT_RESTORE), -1);
  EXPECT_EQ(last_.status, ASF_E_HANDOFF);
  unsetenv("ASF_G");
  ASSERT_EQ(initialize(ASF_INIT_CREATE | ASF_INIT_RESTORE), 0);
}

TEST_F(AsfHandoff, OnlyOneAssociationOfARoleIsHandedOff) {
  ASSERT_NE(connect(), nullptr);
  ASSERT_NE(connect(), nullptr);
  EXPECT_EQ(terminate(ASF_TERMINATE_HANDOFF), -1);
  EXPECT_EQ(last_.status, ASF_E_HANDOFF_MANY);
  EXPECT_NE(asf_global_state, nullptr);  // the request ended there
}

TEST_F(AsfHandoff, AChildWithoutAPublishedClientRestoresNone) {
  asf_request_block req{};
  asf_driver_startup_rec rec{};
  char area[2] = {0, 0};
  asftest::init_request(&req, &rec, ASF_INIT_CREATE | ASF_INIT_RESTORE);
  req.p.init.handoff_areas[2] = area;
  asf_control_block cb{};
  EXPECT_EQ(asf_request(&cb, &req), 0) << cb.status;
  EXPECT_EQ(req.p.init.handoff_results[2], nullptr);
}

// ---- associations over the real drivers --------------------------------------

// The scripted test server for one client on any TCP port.
struct testserv : asftest::testserv {
  explicit testserv(const std::string &script) : asftest::testserv(ASF_TESTSERV, "'*|0|soctcp' " + script + " 1") {}
};

// The descriptors of this process that an exec'd child would inherit.
std::set<int> inheritable() {
  std::set<int> out;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return out;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = atoi(e->d_name);
    int fl = fcntl(fd, F_GETFD);
    if (fd > 2 && fd != dirfd(d) && fl >= 0 && !(fl & FD_CLOEXEC)) out.insert(fd);
  }
  closedir(d);
  return out;
}

int published(const char *var) {
  const char *v = getenv(var);
  return v && *v ? atoi(v) : -1;
}

class AsfHandoffChild : public w32_root_test {
 protected:
  void SetUp() override {
    w32_root_test::SetUp();
    unsetenv("TAVERLINASFDBG");
    for (const char *v : {"ASF_G", "ASF_C", "ASF_S", "ASF_L"}) unsetenv(v);
    ASSERT_EQ(asftest::layer_init(), 0);
    script_ = root_ + "/script.txt";
  }
  void TearDown() override {
    if (asf_global_state) asftest::layer_terminate();
    for (const char *v : {"ASF_G", "ASF_C", "ASF_S", "ASF_L"}) {
      if (int fd = published(v); fd >= 0) close(fd);
      unsetenv(v);
    }
    if (socket_ >= 0) close(socket_);
    w32_root_test::TearDown();
  }
  void hosts(int port) {
    ASSERT_EQ(asftest::sqlhosts_srv("127.0.0.1", std::to_string(port).c_str(), "kjsoctcp"), 0);
  }
  int32_t request(asf_assoc *a, asf_request_block *req, int32_t limit = -1) {
    asf_control_block cb{};
    cb.assoc = a;
    cb.time_limit = limit;
    asf_request(&cb, req);
    return cb.status;
  }
  // A client association of the test server that has sent `text` and
  // read the reply of `want` bytes: the handle (its socket in socket_), or
  // null with the failure recorded.
  asf_assoc *open_client(const std::string &text, const std::string &want) {
    asf_service_rec service{};
    asf_database_rec db{};
    asf_pdu_part part{};
    asftest::client_service(&service, &db, &part);
    asf_request_block req{};
    asf_connect_params &p = asftest::connect_request(&req, &service, &part, state_);
    EXPECT_EQ(request(nullptr, &req, 10000), 0);
    asf_release_env_list(ASF_POOL_ASSOC, p.server_env);
    asf_assoc *a = p.handle;
    if (!a) return nullptr;
    EXPECT_EQ(asftest::send_text(a, text, -1), 0);
    EXPECT_EQ(asftest::receive_text(a, want.size()), want);
    socket_ = static_cast<soc_state *>(a->drv->state)->socket;
    return a;
  }
  int32_t terminate(uint32_t flags) {
    asf_request_block req{};
    asf_request_size(ASF_TERMINATE, &req);
    req.p.flags.flags = flags;
    return request(nullptr, &req);
  }
  // The child's initialise in this process: the status; the restored
  // client in *client.
  int32_t restore(asf_assoc **client) {
    asf_driver_startup_rec rec{};
    asf_request_block req{};
    asftest::init_request(&req, &rec, ASF_INIT_CREATE | ASF_INIT_RESTORE);
    req.p.init.handoff_areas[2] = child_area_;
    int32_t st = request(nullptr, &req);
    *client = req.p.init.handoff_results[2];
    return st;
  }

  std::string script_;
  char state_[2] = {0, 0};
  char child_area_[2] = {0, 0};
  int socket_ = -1;
};

TEST_F(AsfHandoffChild, AnExecdChildContinuesTheExchangeOnTheInheritedSocket) {
  std::ofstream(script_) << "> 68656c6c6f\n< 776f726c6421\n> 616761696e\n< 746865726521\n";
  testserv srv(script_);
  ASSERT_GT(srv.port(), 0);
  hosts(srv.port());
  const std::set<int> before = inheritable();
  asf_assoc *a = open_client("hello", "world!");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(terminate(ASF_TERMINATE_HANDOFF), 0);
  EXPECT_EQ(asf_global_state, nullptr);
  // The parent dropped the association without closing its socket, and
  // the socket and the two published pipes are all a child inherits.
  std::set<int> added;
  for (int fd : inheritable())
    if (!before.count(fd)) added.insert(fd);
  EXPECT_EQ(added, (std::set<int>{socket_, published("ASF_G"), published("ASF_C")}));

  FILE *child = popen((std::string(ASF_HANDOFF_CHILD) + " again there!").c_str(), "r");
  ASSERT_NE(child, nullptr);
  char line[256];
  std::string out;
  while (fgets(line, sizeof line, child)) out += line;
  int st = pclose(child);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << out;
  // In the child the pipes are read and closed and the socket is
  // close-on-exec again: what it would hand on to a child of its own is
  // only what this process had before the connect.
  const size_t eol = out.find('\n');
  ASSERT_NE(eol, std::string::npos) << out;
  std::istringstream first(out.substr(0, eol));
  std::string word;
  first >> word;
  EXPECT_EQ(word, "restored");
  std::set<std::string> cloexec;
  std::set<int> inherited;
  while (first >> word) {
    if (word.back() == 'c') cloexec.insert(word);
    else inherited.insert(atoi(word.c_str()));
  }
  EXPECT_TRUE(cloexec.count(std::to_string(socket_) + "c")) << out;
  for (int fd : inherited) EXPECT_TRUE(before.count(fd)) << fd << " in " << out;
  EXPECT_EQ(out.substr(eol + 1), "got there!\n");
  EXPECT_EQ(srv.finish(), 0);
}

TEST_F(AsfHandoffChild, AChildWithoutAClientRestoresNone) {
  FILE *child = popen(ASF_HANDOFF_CHILD, "r");
  ASSERT_NE(child, nullptr);
  char line[64] = "";
  ASSERT_NE(fgets(line, sizeof line, child), nullptr);
  EXPECT_STREQ(line, "none\n");
  int st = pclose(child);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

// The block a hand-off published, read back from its pipe.
std::string take_block(const char *var) {
  std::string out;
  int fd = published(var);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, (size_t)n);
  close(fd);
  unsetenv(var);
  return out;
}

void publish(const char *var, const std::string &bytes) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), (ssize_t)bytes.size());
  close(fds[1]);
  setenv(var, std::to_string(fds[0]).c_str(), 1);
}

TEST_F(AsfHandoffChild, BlocksThatAreCutShortOrNameNoSocketAreRefused) {
  std::ofstream(script_) << "> 68656c6c6f\n< 776f726c6421\n> 616761696e\n< 746865726521\n";
  testserv srv(script_);
  ASSERT_GT(srv.port(), 0);
  hosts(srv.port());
  ASSERT_NE(open_client("hello", "world!"), nullptr);
  ASSERT_EQ(terminate(ASF_TERMINATE_HANDOFF), 0);
  take_block("ASF_G");
  const std::string block = take_block("ASF_C");
  ASSERT_GT(block.size(), 28u);
  EXPECT_EQ(block.substr(0, 4), std::string("\x1c\0\0\0", 4));
  EXPECT_EQ(block.size() % 4, 0u);

  std::string not_socket = block;
  int file = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 4; ++i) not_socket[block.size() - 16 + i] = (char)((uint32_t)file >> (8 * i));
  std::string other_header = block;
  other_header[0] = 32;
  // The image ends with the protocol record (64 bytes), the multiplexer's
  // record (20), the binding (28) and the socket driver's state (16).
  auto word_at = [](std::string b, size_t from_end, int32_t v) {
    for (int i = 0; i < 4; ++i) b[b.size() - from_end + i] = (char)((uint32_t)v >> (8 * i));
    return b;
  };
  const struct {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"header only", block.substr(0, 28)},
      {"short header", block.substr(0, 27)},
      {"cut in the parameters", block.substr(0, 40)},
      {"cut in the driver state", block.substr(0, block.size() - 4)},
      {"header length 32", other_header},
      {"longer than a block", block + std::string(2057 - block.size(), '\0')},
      {"socket number of a directory", not_socket},
      {"multiplexer state closing", word_at(block, 64, 50)},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(asftest::layer_init(), 0) << c.what;
    publish("ASF_C", c.bytes);
    asf_assoc *restored = nullptr;
    EXPECT_NE(restore(&restored), 0) << c.what;
    EXPECT_EQ(restored, nullptr) << c.what;
    EXPECT_EQ(asf_global_state->clients, nullptr) << c.what;
    EXPECT_EQ(getenv("ASF_C"), nullptr) << c.what;
    asftest::layer_terminate();
  }
  close(file);
  // Images refused once the socket was taken (the multiplexer's record
  // read, the protocol state found wrong): the restore closes its
  // descriptor (here a duplicate) without shutting the connection down.
  const struct {
    const char *what;
    size_t from_end;
    int32_t value;
  } late[] = {
      {"protocol state closing", 128, 50},
      {"raw peer version over a multiplexed connection", 124, -1},
  };
  for (const auto &c : late) {
    ASSERT_EQ(asftest::layer_init(), 0) << c.what;
    int dup_fd = fcntl(socket_, F_DUPFD_CLOEXEC, 0);
    publish("ASF_C", word_at(word_at(block, 16, dup_fd), c.from_end, c.value));
    asf_assoc *restored = nullptr;
    EXPECT_NE(restore(&restored), 0) << c.what;
    EXPECT_EQ(restored, nullptr) << c.what;
    EXPECT_EQ(asf_global_state->clients, nullptr) << c.what;
    EXPECT_EQ(fcntl(dup_fd, F_GETFD), -1) << c.what;
    asftest::layer_terminate();
  }
  // The socket was left alone by every refusal: the block as it was
  // restores here and finishes the exchange.
  ASSERT_EQ(asftest::layer_init(), 0);
  publish("ASF_C", block);
  asf_assoc *restored = nullptr;
  ASSERT_EQ(restore(&restored), 0);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(asf_global_state->clients, restored);
  asf_request_block req{};
  asf_request_size(ASF_NEXT_SEND_BUFFER, &req);
  ASSERT_EQ(request(restored, &req), 0);
  asf_buffer *b = req.p.next_buffer.buffer;
  memcpy(b->cur, "again", 5);
  b->len = 5;
  asf_request_size(ASF_SEND, &req);
  req.p.data.marker = -1;
  req.p.data.buffer = b;
  ASSERT_EQ(request(restored, &req), 0);
  std::string got;
  while (got.size() < 6) {
    asf_request_size(ASF_RECEIVE, &req);
    if (request(restored, &req, 10000) != 0) break;
    got.append(req.p.data.buffer->cur, (size_t)req.p.data.buffer->len);
  }
  EXPECT_EQ(got, "there!");
  asf_request_size(ASF_RELEASE, &req);
  EXPECT_EQ(request(restored, &req), 0);
  socket_ = -1;  // closed by the release
  EXPECT_EQ(srv.finish(), 0);
}

// A plain Unix stream listener where the pipe \\.\PIPE\<name> lives.
struct pipe_listener {
  int fd = -1;
  explicit pipe_listener(const char *name) {
    std::string path = w32_pipe_path((std::string("\\\\.\\PIPE\\") + name).c_str());
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    snprintf(un.sun_path, sizeof un.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, (sockaddr *)&un, sizeof un), 0) << path;
    listen(fd, 4);
  }
  ~pipe_listener() { close(fd); }
};

TEST_F(AsfHandoffChild, APipeAssociationIsNotHandedOff) {
  pipe_listener peer("sqlpipe");
  asf_control_block cb{};
  asf_assoc *a = asf_assoc_create(&cb, ASF_ROLE_CLIENT, state_);
  ASSERT_NE(a, nullptr);
  cb.assoc = a;
  ASSERT_EQ(asf_proto_alloc(&cb, 1, "kj", "ipcnmp"), 0);
  asf_proto_of(a)->state = ASF_PS_OPEN;
  sl_mux_of(a)->state = 20;
  char text[] = "TESTBOX|sqlpipe|ipcnmp";
  asf_addr_spec spec{ASF_ADDR_TEXT, text};
  asf_options options{};
  asf_driver_request dreq{};
  dreq.spec = &spec;
  dreq.options = &options;
  ASSERT_EQ(asf_driver_connect(&cb, &dreq), 0) << cb.status;
  asf_global *g = asf_global_state;
  ASSERT_EQ(asf_list_insert(a, &a->priv->next, g->mutex, &g->clients, &g->client_count), 0);

  EXPECT_EQ(terminate(ASF_TERMINATE_HANDOFF), ASF_E_NOT_SUPPORTED);
  EXPECT_EQ(published("ASF_C"), -1);
  // The association stays this process's, open, and is closed by the
  // terminate that follows.
  EXPECT_EQ(asf_global_state->clients, a);
  EXPECT_EQ(asf_proto_of(a)->state, ASF_PS_OPEN);
  EXPECT_EQ(a->binding->state, ASF_BIND_CONNECTED);
  EXPECT_EQ(terminate(0), 0);
}

// Reads a message of want's length: the text, or the failure.
std::string receive(asf_assoc *a, size_t want) {
  asf_request_block req{};
  std::string got;
  while (got.size() < want) {
    asf_request_size(ASF_RECEIVE, &req);
    asf_control_block cb{};
    cb.assoc = a;
    cb.time_limit = 10000;
    if (asf_request(&cb, &req) != 0) return got + "<receive " + std::to_string(cb.status) + ">";
    got.append(req.p.data.buffer->cur, (size_t)req.p.data.buffer->len);
  }
  return got;
}

TEST_F(AsfHandoffChild, ServerSideAssociationsAreHandedOffTogether) {
  // A listener and the association it accepted are handed off (and taken
  // back in this process); a client in a forked process sees one exchange
  // before and one after, on the same connection.
  char lstate[2] = {0, 0}, astate[2] = {0, 0};
  asf_request_block req{};
  asf_request_size(ASF_LISTEN, &req);
  req.p.listen.state_byte = lstate;
  req.p.listen.verify_kind = ASF_VERIFY_NONE;
  req.p.listen.spec = {ASF_SPEC_LITERAL, const_cast<char *>("*|0|soctcp")};
  req.p.listen.names = asf_names_rec{{'k', 'j'}, -1, {}, -1};
  ASSERT_EQ(request(nullptr, &req), 0);
  asf_assoc *l = req.p.listen.handle;
  const int lsock = static_cast<soc_state *>(l->drv->state)->socket;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ASSERT_EQ(getsockname(lsock, reinterpret_cast<sockaddr *>(&sa), &len), 0);
  hosts(ntohs(sa.sin_port));

  pid_t client = fork();
  ASSERT_GE(client, 0);
  if (client == 0) {
    asf_service_rec service{};
    asf_database_rec db{};
    asf_pdu_part part{};
    asftest::client_service(&service, &db, &part);
    asf_request_block creq{};
    asf_connect_params &p = asftest::connect_request(&creq, &service, &part, state_);
    asf_control_block cb{};
    cb.time_limit = 10000;
    asf_request(&cb, &creq);
    asf_assoc *a = p.handle;
    bool ok = a && cb.status == 0 && asftest::send_and_receive(a, "hello", 6) == "world!" &&
              asftest::send_and_receive(a, "again", 6) == "there!";
    if (ok) {
      asf_request_size(ASF_RELEASE, &creq);
      cb = {};
      cb.assoc = a;
      ok = asf_request(&cb, &creq) == 0;
    }
    _exit(ok ? 0 : 1);
  }

  asf_request_size(ASF_ACCEPT, &req);
  req.p.accept.state_byte = astate;
  asf_control_block acb{};
  acb.assoc = l;
  acb.time_limit = 10000;
  asf_request(&acb, &req);
  ASSERT_EQ(acb.status, 0) << acb.secondary;
  asf_assoc *a = req.p.accept.accepted;
  asf_connect_reply ok{};
  ok.kind = ASF_REPLY_STATUS;
  asf_pdu_part part{ASF_PART_REPLY, &ok};
  asf_request_size(ASF_RESPOND, &req);
  req.p.respond.version = -1;
  req.p.respond.part = &part;
  ASSERT_EQ(request(a, &req), 0);
  EXPECT_EQ(receive(a, 5), "hello");
  const int asock = static_cast<soc_state *>(a->drv->state)->socket;
  lstate[1] = 'L';
  // How the two check their clients travels with them.
  l->priv->verify_kind = ASF_VERIFY_USER;
  const int32_t version = l->priv->version;

  ASSERT_EQ(terminate(ASF_TERMINATE_HANDOFF), 0);
  ASSERT_GE(published("ASF_S"), 0);
  ASSERT_GE(published("ASF_L"), 0);
  // The reply goes out from the restored accepted association.
  asf_driver_startup_rec rec{};
  char areas[2][2] = {{0, 0}, {0, 0}};
  asftest::init_request(&req, &rec, ASF_INIT_CREATE | ASF_INIT_RESTORE);
  req.p.init.handoff_areas[0] = areas[0];
  req.p.init.handoff_areas[1] = areas[1];
  ASSERT_EQ(request(nullptr, &req), 0);
  asf_assoc *rl = req.p.init.handoff_results[0];
  asf_assoc *ra = req.p.init.handoff_results[1];
  ASSERT_NE(rl, nullptr);
  ASSERT_NE(ra, nullptr);
  EXPECT_EQ(asf_global_state->listeners, rl);
  EXPECT_EQ(asf_global_state->accepted, ra);
  EXPECT_EQ(areas[0][1], 'L');  // the caller area's second byte travelled
  EXPECT_EQ(static_cast<soc_state *>(rl->drv->state)->socket, lsock);
  EXPECT_EQ(static_cast<soc_state *>(ra->drv->state)->socket, asock);
  EXPECT_EQ(rl->binding->state, ASF_BIND_LISTENING);
  EXPECT_EQ(rl->priv->verify_kind, ASF_VERIFY_USER);
  EXPECT_EQ(rl->priv->version, version);
  EXPECT_EQ(ra->priv->verify_kind, ASF_VERIFY_NONE);
  ASSERT_NE(ra->priv->server_service, nullptr);  // the client's service record
  EXPECT_STREQ(ra->priv->server_service->service, "dbxserv");
  EXPECT_STREQ(ra->priv->server_service->cred.user, "tester");

  asf_request_size(ASF_NEXT_SEND_BUFFER, &req);
  ASSERT_EQ(request(ra, &req), 0);
  asf_buffer *b = req.p.next_buffer.buffer;
  memcpy(b->cur, "world!", 6);
  b->len = 6;
  asf_request_size(ASF_SEND, &req);
  req.p.data.marker = -1;
  req.p.data.buffer = b;
  ASSERT_EQ(request(ra, &req), 0);
  EXPECT_EQ(receive(ra, 5), "again");
  asf_request_size(ASF_NEXT_SEND_BUFFER, &req);
  ASSERT_EQ(request(ra, &req), 0);
  b = req.p.next_buffer.buffer;
  memcpy(b->cur, "there!", 6);
  b->len = 6;
  asf_request_size(ASF_SEND, &req);
  req.p.data.marker = -1;
  req.p.data.buffer = b;
  ASSERT_EQ(request(ra, &req), 0);
  int st = 0;
  ASSERT_EQ(waitpid(client, &st, 0), client);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  // The terminate of TearDown closes both.
}

}  // namespace
