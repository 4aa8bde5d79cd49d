// Client associations against the test server over TCP on loopback, beside
// plain C sockets doing the same work, in the same run:
//   BM_AssocConnect/0   connect (literal address) and release
//   BM_AssocConnect/1   connect by server name (a sqlhosts entry) and release
//   BM_RawConnect       socket, connect, one 64-byte request and reply, close
//   BM_AssocRoundTrip   a 64-byte message sent and its echo received on an
//                       open association (the send and receive services)
//   BM_RawRoundTrip     64 bytes sent and their echo received on a socket
// Both servers are processes started by the benchmark and killed at its
// end, and both serve each client on a thread of its own: the test server
// (testing/asf_server) in its echo mode, and a plain echo server forked
// from this process before any other thread exists. Both sides of both set
// TCP_NODELAY (the socket driver sets it on every connection).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "net/asf_assoc.h"
#include "net/asf_pdu.h"
#include "net/asf_release.h"
#include "net/asf_request.h"
#include "oslib/reg_sqlhosts.h"

namespace {

enum { MESSAGE = 64, CONNECTS = 1500 };

void nodelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool send_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= (size_t)w;
  }
  return true;
}

bool recv_all(int fd, char *p, size_t n) {
  while (n > 0) {
    ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= (size_t)r;
  }
  return true;
}

// The plain echo server's loop, in the forked child: never returns.
[[noreturn]] void raw_server(int lfd) {
  for (;;) {
    int fd = accept(lfd, nullptr, nullptr);
    if (fd < 0) continue;
    nodelay(fd);
    std::thread([fd] {
      char buf[4096];
      for (;;) {
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r <= 0 || !send_all(fd, buf, (size_t)r)) break;
      }
      close(fd);
    }).detach();
  }
}

struct servers {
  int raw_port = 0;
  int assoc_port = 0;
  pid_t raw_pid = -1;
  pid_t assoc_pid = -1;
  std::string root;
  bool ok = false;
};

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

servers *g_servers = nullptr;

void stop_all() {
  if (!g_servers) return;
  stop(g_servers->raw_pid);
  stop(g_servers->assoc_pid);
  if (!g_servers->root.empty()) {
    std::string cmd = "rm -rf '" + g_servers->root + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", g_servers->root.c_str());
  }
}

// Forks the plain server: its port, or 0.
int start_raw(pid_t *pid) {
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (lfd < 0 || bind(lfd, (sockaddr *)&a, sizeof a) != 0 || listen(lfd, 512) != 0 ||
      getsockname(lfd, (sockaddr *)&a, &n) != 0)
    return 0;
  *pid = fork();
  if (*pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    raw_server(lfd);
  }
  close(lfd);
  return *pid > 0 ? ntohs(a.sin_port) : 0;
}

// Starts the test server in its echo mode: its port (its first line), or 0.
int start_testserv(pid_t *pid) {
  int out[2];
  if (pipe(out) != 0) return 0;
  *pid = fork();
  if (*pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(ASF_TESTSERV, ASF_TESTSERV, "*|0|soctcp", "-echo", (char *)nullptr);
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

int32_t layer_init() {
  asf_driver_startup_rec rec{};
  asf_request_block req{};
  asf_request_size(ASF_INITIALIZE, &req);
  req.p.init.flags = ASF_INIT_CREATE;
  req.p.init.startup_count = 1;
  req.p.init.startups = &rec;
  asf_control_block cb{};
  asf_request(&cb, &req);
  return cb.status;
}

// Both servers, a fresh stand-in root with the sqlhosts entry "srv" naming
// the test server, and the network layer: set up once, on first use.
servers &env() {
  static servers *s = [] {
    auto *s = new servers;
    g_servers = s;
    atexit(stop_all);
    s->raw_port = start_raw(&s->raw_pid);
    char dir[] = "/tmp/assoc_bench.XXXXXX";
    if (!mkdtemp(dir)) return s;
    s->root = dir;
    setenv("TAVL_W32_ROOT", dir, 1);
    // The client locale (read for server names) comes from this build's data.
    const std::string qzs = QZS_DATA_ROOT "/qzs/";
    setenv("QZ_PATH", (qzs + "lc11;" + qzs + "cv9;" + qzs + "cm3").c_str(), 0);
    unsetenv("TAVERLINASFDBG");
    s->assoc_port = start_testserv(&s->assoc_pid);
    if (s->raw_port <= 0 || s->assoc_port <= 0 || layer_init() != 0) return s;
    reg_sqlhosts_entry e;
    memset(&e, 0, sizeof e);
    strcpy(e.name, "srv");
    strcpy(e.host, "127.0.0.1");
    snprintf(e.service, sizeof e.service, "%d", s->assoc_port);
    strcpy(e.protocol, "kjsoctcp");
    s->ok = TavlRegSqlHostsEx(nullptr, 2, 40, 1, &e) == 0;
    return s;
  }();
  return *s;
}

// The client of the connection: user "tester" with a password, database
// "stores".
struct client {
  asf_service_rec service{};
  asf_database_rec db{};
  asf_pdu_part part{};
  char state[2] = {0, 0};
  client() {
    strcpy(service.service, "dbxserv");
    service.version = const_cast<char *>("7.30.T    ");
    service.protocol = const_cast<char *>("sqli");
    service.cred.kind = ASF_CRED_USER;
    service.cred.user = const_cast<char *>("tester");
    service.cred.password = const_cast<char *>("secret");
    service.names = asf_names_rec{{}, -1, {}, -1};
    db.kind = 2;
    db.database = const_cast<char *>("stores");
    part = {ASF_PART_DATABASE, &db};
  }
};

// A synchronous connect to spec: the association, or null.
asf_assoc *connect(client *c, int32_t kind, const char *name) {
  asf_request_block req{};
  asf_request_size(ASF_CONNECT, &req);
  asf_connect_params &p = req.p.connect;
  p.flags = ASF_FLAG_THREADS;
  p.spec = {kind, const_cast<char *>(name)};
  p.retries = 1;
  p.state_byte = c->state;
  p.service = &c->service;
  p.database_part = &c->part;
  asf_control_block cb{};
  cb.time_limit = 10000;
  asf_request(&cb, &req);
  asf_release_env_list(ASF_POOL_ASSOC, p.server_env);
  if (cb.status != 0) fprintf(stderr, "connect failed: %d %d %s\n", cb.status, cb.secondary, cb.message);
  if (cb.status != 0 && p.handle) {
    asf_request_size(ASF_ASSOCABORT, &req);
    req.p.flags.flags = ASF_ABORT_HARD;
    cb = {};
    cb.assoc = p.handle;
    asf_request(&cb, &req);
    return nullptr;
  }
  return cb.status == 0 ? p.handle : nullptr;
}

int32_t release(asf_assoc *a) {
  asf_request_block req{};
  asf_request_size(ASF_RELEASE, &req);
  asf_control_block cb{};
  cb.assoc = a;
  asf_request(&cb, &req);
  return cb.status;
}

void BM_AssocConnect(benchmark::State &state) {
  servers &s = env();
  if (!s.ok) {
    state.SkipWithError("servers not started");
    return;
  }
  std::string literal = "127.0.0.1|" + std::to_string(s.assoc_port) + "|soctcp";
  bool by_name = state.range(0) == 1;
  client c;
  for (auto _ : state) {
    asf_assoc *a = by_name ? connect(&c, ASF_SPEC_NAME, "stores@srv")
                           : connect(&c, ASF_SPEC_LITERAL, literal.c_str());
    if (!a) {
      state.SkipWithError("connect failed");
      return;
    }
    if (release(a) != 0) {
      state.SkipWithError("release failed");
      return;
    }
  }
  state.SetLabel(by_name ? "by name" : "literal");
}

void BM_RawConnect(benchmark::State &state) {
  servers &s = env();
  if (!s.ok) {
    state.SkipWithError("servers not started");
    return;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)s.raw_port);
  char out[MESSAGE], in[MESSAGE];
  memset(out, 'x', sizeof out);
  for (auto _ : state) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, (sockaddr *)&a, sizeof a) != 0) {
      state.SkipWithError("connect failed");
      if (fd >= 0) close(fd);
      return;
    }
    nodelay(fd);
    bool ok = send_all(fd, out, sizeof out) && recv_all(fd, in, sizeof in);
    close(fd);
    if (!ok) {
      state.SkipWithError("exchange failed");
      return;
    }
  }
}

void BM_AssocRoundTrip(benchmark::State &state) {
  servers &s = env();
  if (!s.ok) {
    state.SkipWithError("servers not started");
    return;
  }
  client c;
  asf_assoc *a = connect(&c, ASF_SPEC_NAME, "stores@srv");
  if (!a) {
    state.SkipWithError("connect failed");
    return;
  }
  asf_request_block req{};
  asf_control_block cb{};
  bool failed = false;
  for (auto _ : state) {
    asf_request_size(ASF_NEXT_SEND_BUFFER, &req);
    cb = {};
    cb.assoc = a;
    asf_request(&cb, &req);
    asf_buffer *b = req.p.next_buffer.buffer;
    memset(b->cur, 'x', MESSAGE);
    b->len = MESSAGE;
    asf_request_size(ASF_SEND, &req);
    req.p.data.marker = -1;
    req.p.data.buffer = b;
    cb = {};
    cb.assoc = a;
    if (asf_request(&cb, &req) != 0) {
      failed = true;
      break;
    }
    for (int32_t got = 0; got < MESSAGE;) {
      asf_request_size(ASF_RECEIVE, &req);
      cb = {};
      cb.assoc = a;
      cb.time_limit = 10000;
      if (asf_request(&cb, &req) != 0) {
        failed = true;
        break;
      }
      got += req.p.data.buffer->len;
    }
    if (failed) break;
  }
  if (failed) state.SkipWithError("exchange failed");
  release(a);
  state.SetBytesProcessed((int64_t)state.iterations() * MESSAGE * 2);
}

void BM_RawRoundTrip(benchmark::State &state) {
  servers &s = env();
  if (!s.ok) {
    state.SkipWithError("servers not started");
    return;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)s.raw_port);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, (sockaddr *)&a, sizeof a) != 0) {
    state.SkipWithError("connect failed");
    if (fd >= 0) close(fd);
    return;
  }
  nodelay(fd);
  char out[MESSAGE], in[MESSAGE];
  memset(out, 'x', sizeof out);
  for (auto _ : state) {
    if (!send_all(fd, out, sizeof out) || !recv_all(fd, in, sizeof in)) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  close(fd);
  state.SetBytesProcessed((int64_t)state.iterations() * MESSAGE * 2);
}

// A fixed count of connections per run: each leaves a socket in TIME_WAIT
// for a minute, and the machine's ephemeral ports are shared.
BENCHMARK(BM_AssocConnect)->Arg(0)->Arg(1)->Iterations(CONNECTS);
BENCHMARK(BM_RawConnect)->Iterations(CONNECTS);
BENCHMARK(BM_AssocRoundTrip);
BENCHMARK(BM_RawRoundTrip);

}  // namespace
