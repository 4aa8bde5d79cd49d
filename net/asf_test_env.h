// Test helpers of the network layer: a fixture with a fresh stand-in root,
// a fake driver row, fake connect and data services swapped into the
// service table, and request builders. Include from *_test.cc files only.
#pragma once
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <list>
#include <string>
#include <thread>
#include <vector>

#include "net/asf_assoc.h"
#include "net/asf_driver.h"
#include "net/asf_pdu.h"
#include "net/asf_request.h"
#include "net/asf_tool_env.h"
#include "win32/w32_sockets.h"
#include "win32/w32_test_env.h"

namespace asftest {

// The fake driver's calls.
struct fake_driver_log {
  int inits = 0;
  int terminates = 0;
  int fail_init = 0;
};
inline fake_driver_log g_drv;

inline int32_t fake_init(asf_control_block *ctl, asf_init_params *, int32_t, const char *) {
  ++g_drv.inits;
  if (g_drv.fail_init) {
    ctl->status = -25580;
    return -1;
  }
  return 0;
}
inline int32_t fake_terminate(asf_control_block *, asf_flags_params *) {
  ++g_drv.terminates;
  return 0;
}
inline const asf_driver_row k_fake_rows[] = {
    {"fakedrv", 99, nullptr, "fake", fake_init, fake_terminate, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {"sqlmux", 98, nullptr, "mux", fake_init, fake_terminate, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {}};

// How the fake services behave and what they saw.
struct fake_services {
  int32_t connect_status = 0;     // status a connect ends with
  int32_t data_status = 0;        // status of send and receive
  asf_control_block *held = nullptr;  // working copy of the last async request
  int callbacks = 0;
  int32_t callback_status = 99;
};
inline fake_services g_svc;

// Connect: makes the protocol record, ends with connect_status.
inline int32_t fake_connect(asf_control_block *cb, void *, asf_request_block *) {
  if (asf_proto_alloc(cb, 1, "kj", "fakedrv") != 0) return -1;
  cb->status = g_svc.connect_status;
  return cb->status == 0 ? 0 : -1;
}
// Post-connect: an open association joins the client list.
inline int32_t fake_post_connect(asf_control_block *cb, void *vpriv) {
  auto *priv = static_cast<asf_assoc_private *>(vpriv);
  if (cb->status != 0) {
    priv->state = 8;
    return -1;
  }
  priv->state = 1;
  asf_global *g = asf_global_state;
  return asf_list_insert(cb->assoc, &priv->next, g->mutex, &g->clients, &g->client_count);
}
// Send and receive: asynchronous requests stay pending for the test.
inline int32_t fake_data(asf_control_block *cb, void *, asf_request_block *) {
  if (cb->mode % 2 == 0) g_svc.held = cb;
  cb->status = g_svc.data_status;
  return g_svc.data_status == 0 ? 0 : -1;
}
inline void fake_callback(asf_control_block *cb, asf_request_block *) {
  ++g_svc.callbacks;
  g_svc.callback_status = cb->status;
}

// A fixture with a fresh root, the fake driver table, the fake services
// swapped in, and an initialized layer; terminated after the case.
class net_test : public w32_root_test {
 protected:
  void SetUp() override {
    w32_root_test::SetUp();
    unsetenv("TAVERLINASFDBG");
    g_drv = {};
    g_svc = {};
    asf_driver_table_set(k_fake_rows);
    saved_[0] = asf_service_table[ASF_CONNECT];
    saved_[1] = asf_service_table[ASF_SEND];
    saved_[2] = asf_service_table[ASF_RECEIVE];
    asf_service_table[ASF_CONNECT] = {fake_connect, fake_post_connect};
    asf_service_table[ASF_SEND] = {fake_data, nullptr};
    asf_service_table[ASF_RECEIVE] = {fake_data, nullptr};
    if (init_in_setup_) {
      ASSERT_EQ(initialize(), 0) << last_.status;
    }
  }
  void TearDown() override {
    if (asf_global_state) {
      asf_control_block cb{};
      asf_request_block req{};
      asf_request_size(ASF_TERMINATE, &req);
      EXPECT_EQ(asf_request(&cb, &req), 0) << cb.status;
    }
    asf_service_table[ASF_CONNECT] = saved_[0];
    asf_service_table[ASF_SEND] = saved_[1];
    asf_service_table[ASF_RECEIVE] = saved_[2];
    asf_driver_table_set(nullptr);
    w32_root_test::TearDown();
  }

  int32_t initialize(uint32_t flags = ASF_INIT_CREATE, const char *driver = "") {
    asf_driver_startup_rec rec{};
    strncpy(rec.name, driver, sizeof rec.name - 1);
    asf_request_block req{};
    init_request(&req, &rec, flags);
    req.p.init.option4_word = 10;
    req.p.init.kept_a[1] = 100;
    last_ = {};
    return asf_request(&last_, &req);
  }

  // A synchronous connect; the handle, or null.
  asf_assoc *connect(uint32_t flags = 0) {
    asf_request_block req{};
    asf_request_size(ASF_CONNECT, &req);
    req.p.connect.flags = flags;
    req.p.connect.state_byte = state_byte_;
    last_ = {};
    asf_request(&last_, &req);
    return req.p.connect.handle;
  }

  // A request of a type without parameters on an association.
  int32_t simple(asf_assoc *a, int32_t type, int32_t mode = ASF_MODE_SYNC, uint32_t flags = 0) {
    memset(&req_, 0, sizeof req_);
    asf_request_size(type, &req_);
    req_.type = type;
    req_.p.flags.flags = flags;
    cb_ = {};
    cb_.assoc = a;
    cb_.mode = mode;
    cb_.callback = fake_callback;
    return asf_request(&cb_, &req_);
  }

  bool init_in_setup_ = true;
  asf_control_block last_{};
  asf_control_block cb_{};
  asf_request_block req_{};
  char state_byte_[2] = {0, 0};
  asf_service_row saved_[3];
};

// ---- transport drivers -----------------------------------------------------------

// A poll stand-in for the socket waits: records the time-out it was given
// and answers with `result` (0 a time-out) without waiting; a negative
// result runs the real poll.
struct fake_poll_log {
  int calls = 0;
  int last_timeout = -2;
  short last_events = 0;  // the events asked for, over all descriptors
  int result = -1;
};
inline fake_poll_log g_poll;
inline int fake_poll(struct pollfd *fds, nfds_t n, int timeout_ms) {
  ++g_poll.calls;
  g_poll.last_timeout = timeout_ms;
  g_poll.last_events = 0;
  for (nfds_t i = 0; i < n; ++i) g_poll.last_events |= fds[i].events;
  if (g_poll.result < 0) return ::poll(fds, n, timeout_ms);
  for (nfds_t i = 0; i < n; ++i) fds[i].revents = g_poll.result ? fds[i].events : 0;
  return g_poll.result;
}

// A fixture for the drivers: a fresh root (computer name TESTBOX), Windows
// Sockets started, virtual time, the poll stand-in installed (running the
// real poll unless a case sets g_poll.result), and associations made
// through assoc() destroyed after the case with their bindings closed.
class drv_test : public w32_root_test {
 protected:
  void SetUp() override {
    w32_root_test::SetUp();
    w32_use_virtual_time(1000000);
    g_poll = {};
    w32_set_poll(fake_poll);
    asf_control_block cb{};
    ASSERT_EQ(asf_driver_table[1].init(&cb, nullptr, 1, "soctcp"), 0);
  }
  void TearDown() override {
    for (asf_assoc *a : made_) {
      asf_control_block cb{};
      cb.assoc = a;
      if (a->binding) asf_driver_close(&cb, 0);
      asf_assoc_destroy(a);
    }
    for (asf_driver_request *r : formatted_) asf_driver_request_free(r);
    asf_control_block cb{};
    asf_driver_table[1].terminate(&cb, nullptr);
    w32_set_poll(nullptr);
    w32_set_clock(nullptr);
    w32_set_sleep(nullptr);
    w32_root_test::TearDown();
  }

  asf_assoc *assoc(int32_t role = ASF_ROLE_CLIENT) {
    asf_control_block cb{};
    asf_assoc *a = asf_assoc_create(&cb, role, area_);
    EXPECT_NE(a, nullptr);
    if (a) made_.push_back(a);
    return a;
  }
  // A control block on a, no time limit.
  asf_control_block ctl(asf_assoc *a, int32_t time_limit = -1) {
    asf_control_block cb{};
    cb.assoc = a;
    cb.time_limit = time_limit;
    return cb;
  }
  // A driver request for an address text (kind 1) with the given options.
  asf_driver_request *request(const char *text) {
    holder &h = requests_.emplace_back();
    h.text = text;
    h.spec = {ASF_ADDR_TEXT, h.text.data()};
    h.req.spec = &h.spec;
    h.req.options = &options_;
    return &h.req;
  }
  // Keeps a formatted request for freeing after the case.
  asf_driver_request *keep(asf_driver_request *r) {
    if (r) formatted_.push_back(r);
    return r;
  }

  char area_[4] = {0, 0, 0, 0};
  asf_options options_{};
  struct holder {
    std::string text;
    asf_addr_spec spec{};
    asf_driver_request req{};
  };
  std::list<holder> requests_;
  std::vector<asf_assoc *> made_;
  std::vector<asf_driver_request *> formatted_;
};

// A byte relay on a loopback port of its own between one client and the
// server at `to`: it passes every byte on unchanged and keeps a copy of
// each direction, so that a test can check what really crossed the wire.
class relay {
 public:
  explicit relay(int to) : to_(to) {
    lfd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof sa;
    if (lfd_ < 0 || bind(lfd_, reinterpret_cast<sockaddr *>(&sa), n) != 0 || listen(lfd_, 1) != 0 ||
        getsockname(lfd_, reinterpret_cast<sockaddr *>(&sa), &n) != 0)
      return;
    port_ = ntohs(sa.sin_port);
    th_ = std::thread([this] { run(); });
  }
  relay(const relay &) = delete;
  relay &operator=(const relay &) = delete;
  ~relay() { finish(); }
  int port() const { return port_; }
  // Waits until both sides have closed; what the client sent, and the server.
  void finish() {
    if (th_.joinable()) th_.join();
    if (lfd_ >= 0) close(lfd_);
    lfd_ = -1;
  }
  const std::string &from_client() const { return up_; }
  const std::string &from_server() const { return down_; }

 private:
  void run() {
    int c = accept(lfd_, nullptr, nullptr);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons((uint16_t)to_);
    if (c >= 0 && s >= 0 && connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
      pollfd p[2] = {{c, POLLIN, 0}, {s, POLLIN, 0}};
      bool open[2] = {true, true};
      while (open[0] || open[1]) {
        if (poll(p, 2, 20000) <= 0) break;
        for (int i = 0; i < 2; ++i) {
          if (!open[i] || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          char buf[4096];
          ssize_t got = read(p[i].fd, buf, sizeof buf);
          int other = p[1 - i].fd;
          if (got <= 0) {
            open[i] = false;
            p[i].events = 0;
            shutdown(other, SHUT_WR);
            continue;
          }
          (i == 0 ? up_ : down_).append(buf, (size_t)got);
          for (ssize_t at = 0; at < got;) {
            ssize_t w = write(other, buf + at, (size_t)(got - at));
            if (w <= 0) break;
            at += w;
          }
        }
      }
    }
    if (c >= 0) close(c);
    if (s >= 0) close(s);
  }
  int to_;
  int lfd_ = -1;
  int port_ = 0;
  std::thread th_;
  std::string up_, down_;
};

}  // namespace asftest
