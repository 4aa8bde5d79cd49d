// Helpers for the network layer's tests, benchmarks, fuzz targets and test
// programs (not part of the layer): the client's service record of the
// connection tests, the initialise request, the start and end of the layer
// and of an association, the port a listener listens on, and the scripted
// test server as a child process.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <string>

#include "net/asf_assoc.h"
#include "net/asf_driver.h"
#include "net/asf_pdu.h"
#include "net/asf_request.h"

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
