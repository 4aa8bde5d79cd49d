// Helpers for the network layer's tests, benchmarks, fuzz targets and test
// programs (not part of the layer): the client's service record of the
// connection tests, the sqlhosts entry "srv", the initialise request, the
// start and end of the layer and of an association, sending and receiving
// texts, a client's binary connection request, the port a listener listens on, and the scripted test server as a
// child process.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/asf_assoc.h"
#include "net/asf_driver.h"
#include "net/asf_mux.h"
#include "net/asf_pdu.h"
#include "net/asf_request.h"
#include "oslib/reg_sqlhosts.h"

namespace asftest {

// The client of the connection tests: service "dbxserv", version
// "7.30.T    ", protocol "sqli", user "tester" with password "secret", no
// names, and a database part naming "stores".
inline void client_service(asf_service_rec *service, asf_database_rec *db, asf_pdu_part *part) {
  strcpy(service->service, "dbxserv");
  service->version = const_cast<char *>("7.30.T    ");
  service->protocol = const_cast<char *>("sqli");
  service->cred.kind = ASF_CRED_USER;
  service->cred.user = const_cast<char *>("tester");
  service->cred.password = const_cast<char *>("secret");
  service->names = asf_names_rec{{}, -1, {}, -1};
  db->kind = 2;
  db->database = const_cast<char *>("stores");
  *part = {ASF_PART_DATABASE, db};
}

// Makes *req a connect request to "stores@srv", tried once, with the
// client's service record, database part and state byte (the connect writes
// into all three).
inline asf_connect_params &connect_request(asf_request_block *req, asf_service_rec *service, asf_pdu_part *part,
                                           char *state) {
  asf_request_size(ASF_CONNECT, req);
  asf_connect_params &p = req->p.connect;
  p.spec = {ASF_SPEC_NAME, const_cast<char *>("stores@srv")};
  p.retries = 1;
  p.state_byte = state;
  p.service = service;
  p.database_part = part;
  return p;
}

// Registers the one sqlhosts entry "srv" (host, service, protocol, options):
// the registry's status.
inline int32_t sqlhosts_srv(const char *host, const char *service, const char *protocol, const char *options = "") {
  reg_sqlhosts_entry e;
  memset(&e, 0, sizeof e);
  snprintf(e.name, sizeof e.name, "srv");
  snprintf(e.host, sizeof e.host, "%s", host);
  snprintf(e.service, sizeof e.service, "%s", service);
  snprintf(e.protocol, sizeof e.protocol, "%s", protocol);
  snprintf(e.options, sizeof e.options, "%s", options);
  return TavlRegSqlHostsEx(nullptr, 2, 40, 1, &e);
}

// One request on association a (null: none) with the time limit in
// milliseconds (-1 the service's default, 0 at once): the control block
// after it.
inline asf_control_block call(asf_assoc *a, asf_request_block *req, int32_t limit) {
  asf_control_block cb{};
  cb.assoc = a;
  cb.time_limit = limit;
  asf_request(&cb, req);
  return cb;
}

// Puts text into a's send buffer and sends it, both requests with `limit`:
// the status (-1 when the buffer cannot hold the text).
inline int32_t send_text(asf_assoc *a, const std::string &text, int32_t limit) {
  asf_request_block req{};
  asf_request_size(ASF_NEXT_SEND_BUFFER, &req);
  asf_control_block cb = call(a, &req, limit);
  if (cb.status != 0) return cb.status;
  asf_buffer *b = req.p.next_buffer.buffer;
  if (!b || b->len < (int32_t)text.size()) return -1;
  memcpy(b->cur, text.data(), text.size());
  b->len = (int32_t)text.size();
  asf_request_size(ASF_SEND, &req);
  req.p.data.marker = -1;
  req.p.data.buffer = b;
  return call(a, &req, limit).status;
}

// Receives on a until n bytes are there, each receive with `limit`: the
// bytes, with "<receive STATUS>" after them when a receive failed.
inline std::string receive_text(asf_assoc *a, size_t n, int32_t limit = 10000) {
  std::string got;
  while (got.size() < n) {
    asf_request_block req{};
    asf_request_size(ASF_RECEIVE, &req);
    asf_control_block cb = call(a, &req, limit);
    if (cb.status != 0) return got + "<receive " + std::to_string(cb.status) + ">";
    got.append(req.p.data.buffer->cur, (size_t)req.p.data.buffer->len);
  }
  return got;
}

// send_text at once, then receive_text of `want` bytes: the reply, or
// "<send STATUS>".
inline std::string send_and_receive(asf_assoc *a, const std::string &text, size_t want) {
  if (int32_t st = send_text(a, text, 0); st != 0) return "<send " + std::to_string(st) + ">";
  return receive_text(a, want);
}

// Makes *req an initialise request with `flags` and the one driver start-up
// record *rec (left as the caller filled it).
inline void init_request(asf_request_block *req, asf_driver_startup_rec *rec, uint32_t flags) {
  asf_request_size(ASF_INITIALIZE, req);
  req->p.init.flags = flags;
  req->p.init.startup_count = 1;
  req->p.init.startups = rec;
}

// Initialises the layer with one empty driver start-up record: the status.
inline int32_t layer_init() {
  asf_driver_startup_rec rec{};
  asf_request_block req{};
  init_request(&req, &rec, ASF_INIT_CREATE);
  asf_control_block cb{};
  asf_request(&cb, &req);
  return cb.status;
}

// Releases (ASF_RELEASE) or hard-aborts (ASF_ASSOCABORT) an association:
// the status.
inline int32_t end_assoc(asf_assoc *a, int32_t type) {
  asf_request_block req{};
  asf_request_size(type, &req);
  if (type == ASF_ASSOCABORT) req.p.flags.flags = ASF_ABORT_HARD;
  asf_control_block cb{};
  cb.assoc = a;
  asf_request(&cb, &req);
  return cb.status;
}

inline void layer_terminate() {
  asf_control_block cb{};
  asf_request_block req{};
  asf_request_size(ASF_TERMINATE, &req);
  asf_request(&cb, &req);
}

// The binary connection request as a client's first message: frame byte 0
// and the request code word, the connect message of `version` over the
// service record, part and identity (null: none), frame byte 0 and the
// trailer, behind the 6-byte frame header: the length of the whole, high
// byte first, then type, byte, flags0 and flags1. asf_connect_pdu's result;
// *status its control block's status, *msg the message when it succeeds.
inline int32_t binary_request(std::vector<unsigned char> *msg, asf_service_rec *service, asf_pdu_part *part,
                              int32_t version, asf_identity *id, unsigned char type, unsigned char byte,
                              int32_t *status, unsigned char flags0 = 0, unsigned char flags1 = 0) {
  unsigned char out[MUX_FRAME_MAX];
  out[0] = 0;
  out[1] = ASF_PDU_REQUEST;
  asf_buffer b{};
  b.cur = reinterpret_cast<char *>(out + 2);
  b.len = MUX_FRAME_MAX - 10;
  asf_control_block tc{};
  int32_t rc = asf_connect_pdu(&tc, 1, &b, &version, &service, &part, nullptr, id, nullptr);
  *status = tc.status;
  if (rc != 0) return rc;
  int32_t len = 2 + b.len + 2;
  out[2 + b.len] = 0;
  out[3 + b.len] = ASF_PDU_TRAILER;
  *msg = {(unsigned char)((len + 6) >> 8), (unsigned char)(len + 6), type, byte, flags0, flags1};
  msg->insert(msg->end(), out, out + len);
  return 0;
}

// The TCP port of a listener's socket (the driver's option 300 hands out the
// socket): the port, or -1.
inline int32_t listener_port(asf_assoc *listener) {
  int32_t words[2] = {-1, -1};
  asf_option_params o{300, words};
  asf_control_block q{};
  q.assoc = listener;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (asf_driver_option(&q, &o) != 0 || getsockname(words[0], reinterpret_cast<sockaddr *>(&sa), &len) != 0)
    return -1;
  return ntohs(sa.sin_port);
}

// Starts program with its arguments (argv[0] is the program) as a child
// that dies with this process: the port given by the first line it prints
// (0 when it prints none), its process id in *pid for the caller to stop.
inline int spawn_port_child(const char *program, const std::vector<const char *> &args, pid_t *pid) {
  int out[2];
  if (pipe(out) != 0) return 0;
  *pid = fork();
  if (*pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program));
    for (const char *a : args) argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  }
  close(out[1]);
  char line[32] = "";
  size_t got = 0;
  while (got < sizeof line - 1) {
    ssize_t r = read(out[0], line + got, 1);
    if (r <= 0 || line[got] == '\n') break;
    ++got;
  }
  close(out[0]);
  return *pid > 0 ? atoi(line) : 0;
}

// The scripted test server run as `env program args` through the shell
// (env: assignments in front, or empty): its port read from the first line
// it prints, its exit status on finish() (-1 when it did not exit).
class testserv {
 public:
  testserv(const std::string &program, const std::string &args, const std::string &env = "") {
    std::string cmd = (env.empty() ? "" : env + " ") + program + " " + args;
    pipe_ = popen(cmd.c_str(), "r");
    char line[32] = "";
    if (pipe_ && fgets(line, sizeof line, pipe_)) port_ = atoi(line);
  }
  testserv(const testserv &) = delete;
  testserv &operator=(const testserv &) = delete;
  ~testserv() { finish(); }
  int port() const { return port_; }
  int finish() {
    if (!pipe_) return status_;
    int st = pclose(pipe_);
    pipe_ = nullptr;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return status_;
  }

 private:
  FILE *pipe_ = nullptr;
  int port_ = 0;
  int status_ = -1;
};

}  // namespace asftest
