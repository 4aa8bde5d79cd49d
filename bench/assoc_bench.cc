// Client associations against the test server over TCP on loopback, beside
// plain C sockets doing the same work, in the same run:
//   BM_AssocConnect/0   connect (literal address) and release
//   BM_AssocConnect/1   connect by server name (a sqlhosts entry) and release
//                       (connect_us and release_us: the mean of each part)
//   BM_RawConnect       socket, connect, one 64-byte request and reply, close
//   BM_AssocRoundTrip/L a 64-byte message sent and its echo received on an
//                       open association (the send and receive services),
//                       receiving without a time limit (L 0) or with one (1)
//   BM_RawRoundTrip     64 bytes sent and their echo received on a socket
//   BM_PairedConnect/K, BM_PairedRoundTrip/L  the same two pairs timed
//                       alternately, one of each per iteration: the medians
//                       (assoc_ns, raw_ns) and their ratio under one load;
//                       for connects also the connect alone (connect_ns,
//                       connect_ratio: the release waits for the server)
//   BM_PairedClientRoundTrip/L  as BM_PairedRoundTrip, but the association's
//                       peer is the plain echo loop too: a relay that hands
//                       the client's connection request to the test server,
//                       returns its reply and from then on echoes plainly,
//                       so that both peers do the same work per message and
//                       the ratio is the client's own cost
// Both servers are processes started by the benchmark and killed at its
// end, and both read a client's first message on the accepting thread and
// then serve the client on a thread of its own: the test server
// (testing/asf_server) in its echo mode, and a plain echo server forked
// from this process before any other thread exists. Both sides of both set
// TCP_NODELAY (the socket driver sets it on every connection).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/asf_assoc.h"
#include "net/asf_pdu.h"
#include "net/asf_release.h"
#include "net/asf_request.h"
#include "net/asf_tool_env.h"
#include "oslib/reg_sqlhosts.h"

namespace {

enum { MESSAGE = 64, CONNECTS = 500 };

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

// Echoes what a client sends until it closes or a send fails.
void echo_loop(int fd) {
  char buf[4096];
  for (;;) {
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r <= 0 || !send_all(fd, buf, (size_t)r)) return;
  }
}

// The plain echo server's loop, in the forked child: never returns. Like
// the test server, whose accept reads the connection request, it reads a
// client's first message on the accepting thread and then hands the
// connection to a thread of its own, which answers it and echoes the rest.
[[noreturn]] void raw_server(int lfd) {
  for (;;) {
    int fd = accept(lfd, nullptr, nullptr);
    if (fd < 0) continue;
    nodelay(fd);
    char first[4096];
    ssize_t n = recv(fd, first, sizeof first, 0);
    if (n <= 0) {
      close(fd);
      continue;
    }
    std::thread([fd, request = std::string(first, (size_t)n)] {
      if (send_all(fd, request.data(), request.size())) echo_loop(fd);
      close(fd);
    }).detach();
  }
}

// The connection exchange of a relayed client: the client's bytes go to
// the test server (on a connection of the relay's own) until the server's
// reply, a message that begins with its 16-bit big-endian length, has come
// back whole; the reply goes to the client. False when either side failed.
bool relay_connection_request(int client, int assoc_port) {
  int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)assoc_port);
  if (server < 0 || connect(server, (sockaddr *)&a, sizeof a) != 0) {
    if (server >= 0) close(server);
    return false;
  }
  nodelay(server);
  std::string reply;
  char buf[4096];
  bool ok = true;
  while (ok && (reply.size() < 2 || reply.size() < (size_t)((unsigned char)reply[0] << 8 | (unsigned char)reply[1]))) {
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (poll(p, 2, 10000) <= 0) {
      ok = false;
      break;
    }
    if (p[0].revents) {
      ssize_t r = recv(client, buf, sizeof buf, 0);
      ok = r > 0 && send_all(server, buf, (size_t)r);
    }
    if (ok && p[1].revents) {
      ssize_t r = recv(server, buf, sizeof buf, 0);
      ok = r > 0;
      if (ok) reply.append(buf, (size_t)r);
    }
  }
  close(server);  // the test server's session ends with the client's abort
  return ok && send_all(client, reply.data(), reply.size());
}

// The relay's loop, in a forked child: never returns. Each client is served
// on a thread of its own: its connection exchange through the test server,
// then the plain echo loop.
[[noreturn]] void relay_server(int lfd, int assoc_port) {
  for (;;) {
    int fd = accept(lfd, nullptr, nullptr);
    if (fd < 0) continue;
    nodelay(fd);
    std::thread([fd, assoc_port] {
      if (relay_connection_request(fd, assoc_port)) echo_loop(fd);
      close(fd);
    }).detach();
  }
}

struct servers {
  int raw_port = 0;
  int assoc_port = 0;
  int relay_port = 0;
  pid_t raw_pid = -1;
  pid_t assoc_pid = -1;
  pid_t relay_pid = -1;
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
  stop(g_servers->relay_pid);
  stop(g_servers->assoc_pid);
  if (!g_servers->root.empty()) {
    std::string cmd = "rm -rf '" + g_servers->root + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", g_servers->root.c_str());
  }
}

// Forks a plain server (serve(listening socket, arg) in the child): its
// port, or 0.
int start_plain(pid_t *pid, void (*serve)(int, int), int arg) {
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
    serve(lfd, arg);
    _exit(1);
  }
  close(lfd);
  return *pid > 0 ? ntohs(a.sin_port) : 0;
}

// Starts the test server in its echo mode: its port (its first line), or 0.
int start_testserv(pid_t *pid) {
  const char *prog = getenv("ASF_TESTSERV");  // another build's, to compare
  if (!prog || !*prog) prog = ASF_TESTSERV;
  return asftest::spawn_port_child(prog, {"*|0|soctcp", "-echo"}, pid);
}

// Both servers, a fresh stand-in root with the sqlhosts entry "srv" naming
// the test server, and the network layer: set up once, on first use.
servers &env() {
  static servers *s = [] {
    auto *s = new servers;
    g_servers = s;
    atexit(stop_all);
    s->raw_port = start_plain(&s->raw_pid, [](int lfd, int) { raw_server(lfd); }, 0);
    char dir[] = "/tmp/assoc_bench.XXXXXX";
    if (!mkdtemp(dir)) return s;
    s->root = dir;
    setenv("TAVL_W32_ROOT", dir, 1);
    // The client locale (read for server names) comes from this build's data.
    const std::string qzs = QZS_DATA_ROOT "/qzs/";
    setenv("QZ_PATH", (qzs + "lc11;" + qzs + "cv9;" + qzs + "cm3").c_str(), 0);
    unsetenv("TAVERLINASFDBG");
    s->assoc_port = start_testserv(&s->assoc_pid);
    // Forked before the layer starts any thread, as the plain server is.
    if (s->assoc_port > 0) s->relay_port = start_plain(&s->relay_pid, relay_server, s->assoc_port);
    if (s->relay_port <= 0) return s;
    if (s->raw_port <= 0 || s->assoc_port <= 0 || asftest::layer_init() != 0) return s;
    s->ok = asftest::sqlhosts_srv("127.0.0.1", std::to_string(s->assoc_port).c_str(), "kjsoctcp") == 0;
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

// A hard abort: the association ends at once, without an exchange.
void abort_assoc(asf_assoc *a) {
  asf_request_block req{};
  asf_request_size(ASF_ASSOCABORT, &req);
  req.p.flags.flags = ASF_ABORT_HARD;
  asf_control_block cb{};
  cb.assoc = a;
  asf_request(&cb, &req);
}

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
    abort_assoc(p.handle);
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

sockaddr_in raw_address() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)env().raw_port);
  return a;
}

// A connect of the kind asked for and its release: false on a failure.
bool assoc_connect_release(client *c, bool by_name, const std::string &literal, double *connect_us = nullptr,
                           double *release_us = nullptr) {
  auto t0 = std::chrono::steady_clock::now();
  asf_assoc *a = by_name ? connect(c, ASF_SPEC_NAME, "stores@srv") : connect(c, ASF_SPEC_LITERAL, literal.c_str());
  if (!a) return false;
  auto t1 = std::chrono::steady_clock::now();
  if (release(a) != 0) return false;
  auto t2 = std::chrono::steady_clock::now();
  if (connect_us) *connect_us += std::chrono::duration<double, std::micro>(t1 - t0).count();
  if (release_us) *release_us += std::chrono::duration<double, std::micro>(t2 - t1).count();
  return true;
}

// socket, connect, one 64-byte request and its reply, close.
bool raw_connect_exchange(const sockaddr_in &a) {
  char out[MESSAGE], in[MESSAGE];
  memset(out, 'x', sizeof out);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  bool ok = connect(fd, (const sockaddr *)&a, sizeof a) == 0;
  if (ok) {
    nodelay(fd);
    ok = send_all(fd, out, sizeof out) && recv_all(fd, in, sizeof in);
  }
  close(fd);
  return ok;
}

// One 64-byte message through the send service and its echo through the
// receive service (limit: the receive's time limit).
bool assoc_round_trip(asf_assoc *a, int32_t limit) {
  asf_request_block req{};
  asf_request_size(ASF_NEXT_SEND_BUFFER, &req);
  asf_control_block cb{};
  cb.assoc = a;
  if (asf_request(&cb, &req) != 0) return false;
  asf_buffer *b = req.p.next_buffer.buffer;
  memset(b->cur, 'x', MESSAGE);
  b->len = MESSAGE;
  asf_request_size(ASF_SEND, &req);
  req.p.data.marker = -1;
  req.p.data.buffer = b;
  cb = {};
  cb.assoc = a;
  if (asf_request(&cb, &req) != 0) return false;
  for (int32_t got = 0; got < MESSAGE;) {
    asf_request_size(ASF_RECEIVE, &req);
    cb = {};
    cb.assoc = a;
    cb.time_limit = limit;
    if (asf_request(&cb, &req) != 0) return false;
    got += req.p.data.buffer->len;
  }
  return true;
}

int raw_open() {
  sockaddr_in a = raw_address();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd >= 0 && connect(fd, (sockaddr *)&a, sizeof a) != 0) {
    close(fd);
    return -1;
  }
  if (fd >= 0) nodelay(fd);
  return fd;
}

bool raw_round_trip(int fd) {
  char out[MESSAGE], in[MESSAGE];
  memset(out, 'x', sizeof out);
  return send_all(fd, out, sizeof out) && recv_all(fd, in, sizeof in);
}

// The receive's time limit of argument L: none (0), or 10 s (1: the socket
// is polled before each receive).
int32_t limit_of(const benchmark::State &state) { return state.range(0) == 1 ? 10000 : -1; }

std::string literal_address() { return "127.0.0.1|" + std::to_string(env().assoc_port) + "|soctcp"; }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + (long)(v.size() / 2), v.end());
  return v[v.size() / 2];
}

using clock_type = std::chrono::steady_clock;
double ns_since(clock_type::time_point t) {
  return std::chrono::duration<double, std::nano>(clock_type::now() - t).count();
}

void BM_AssocConnect(benchmark::State &state) {
  if (!env().ok) {
    state.SkipWithError("servers not started");
    return;
  }
  std::string literal = literal_address();
  bool by_name = state.range(0) == 1;
  client c;
  double tc = 0, tr = 0;
  for (auto _ : state) {
    if (!assoc_connect_release(&c, by_name, literal, &tc, &tr)) {
      state.SkipWithError("connect or release failed");
      return;
    }
  }
  state.counters["connect_us"] = tc / (double)state.iterations();
  state.counters["release_us"] = tr / (double)state.iterations();
  state.SetLabel(by_name ? "by name" : "literal");
}

void BM_RawConnect(benchmark::State &state) {
  if (!env().ok) {
    state.SkipWithError("servers not started");
    return;
  }
  sockaddr_in a = raw_address();
  for (auto _ : state) {
    if (!raw_connect_exchange(a)) {
      state.SkipWithError("connect or exchange failed");
      return;
    }
  }
}

void BM_AssocRoundTrip(benchmark::State &state) {
  if (!env().ok) {
    state.SkipWithError("servers not started");
    return;
  }
  client c;
  asf_assoc *a = connect(&c, ASF_SPEC_NAME, "stores@srv");
  if (!a) {
    state.SkipWithError("connect failed");
    return;
  }
  int32_t limit = limit_of(state);
  for (auto _ : state) {
    if (!assoc_round_trip(a, limit)) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  release(a);
  state.SetBytesProcessed((int64_t)state.iterations() * MESSAGE * 2);
  state.SetLabel(limit < 0 ? "no time limit" : "10 s time limit");
}

void BM_RawRoundTrip(benchmark::State &state) {
  if (!env().ok) {
    state.SkipWithError("servers not started");
    return;
  }
  int fd = raw_open();
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  for (auto _ : state) {
    if (!raw_round_trip(fd)) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  close(fd);
  state.SetBytesProcessed((int64_t)state.iterations() * MESSAGE * 2);
}

// The ratios, measured in pairs: each iteration times one operation of
// each kind back to back, so that both see the same load on the machine;
// the counters are the medians of the times (ns) and their ratio.
void report_pairs(benchmark::State &state, const std::vector<double> &assoc, const std::vector<double> &raw) {
  double ma = median(assoc), mr = median(raw);
  state.counters["assoc_ns"] = ma;
  state.counters["raw_ns"] = mr;
  state.counters["ratio"] = mr > 0 ? ma / mr : 0;
}

// The paired round trips of the association a and a plain socket. The
// association ends with a release, or with an abort when its peer is the
// relay (whose echo would answer the release with the release itself).
void paired_round_trips(benchmark::State &state, asf_assoc *a, bool relayed) {
  auto end = [&] { relayed ? abort_assoc(a) : (void)release(a); };
  int fd = raw_open();
  if (!a || fd < 0) {
    state.SkipWithError("connect failed");
    if (a) end();
    if (fd >= 0) close(fd);
    return;
  }
  int32_t limit = limit_of(state);
  std::vector<double> ta, tr;
  for (auto _ : state) {
    auto t0 = clock_type::now();
    bool ok = assoc_round_trip(a, limit);
    ta.push_back(ns_since(t0));
    t0 = clock_type::now();
    ok = raw_round_trip(fd) && ok;
    tr.push_back(ns_since(t0));
    if (!ok) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  end();
  close(fd);
  report_pairs(state, ta, tr);
  state.SetLabel(limit < 0 ? "no time limit" : "10 s time limit");
}

void BM_PairedRoundTrip(benchmark::State &state) {
  if (!env().ok) {
    state.SkipWithError("servers not started");
    return;
  }
  client c;
  paired_round_trips(state, connect(&c, ASF_SPEC_NAME, "stores@srv"), false);
}

void BM_PairedClientRoundTrip(benchmark::State &state) {
  if (!env().ok) {
    state.SkipWithError("servers not started");
    return;
  }
  client c;
  std::string relay = "127.0.0.1|" + std::to_string(env().relay_port) + "|soctcp";
  paired_round_trips(state, connect(&c, ASF_SPEC_LITERAL, relay.c_str()), true);
}

void BM_PairedConnect(benchmark::State &state) {
  if (!env().ok) {
    state.SkipWithError("servers not started");
    return;
  }
  std::string literal = literal_address();
  bool by_name = state.range(0) == 1;
  sockaddr_in addr = raw_address();
  client c;
  std::vector<double> ta, tc, tr;
  for (auto _ : state) {
    auto t0 = clock_type::now();
    double connect_us = 0;
    bool ok = assoc_connect_release(&c, by_name, literal, &connect_us);
    ta.push_back(ns_since(t0));
    tc.push_back(connect_us * 1000);
    t0 = clock_type::now();
    ok = raw_connect_exchange(addr) && ok;
    tr.push_back(ns_since(t0));
    if (!ok) {
      state.SkipWithError("connect failed");
      return;
    }
  }
  report_pairs(state, ta, tr);
  // The connect alone, without the release.
  double mc = median(tc), mr = median(tr);
  state.counters["connect_ns"] = mc;
  state.counters["connect_ratio"] = mr > 0 ? mc / mr : 0;
  state.SetLabel(by_name ? "by name" : "literal");
}

// A fixed count of connections per run: each leaves a socket in TIME_WAIT
// for a minute, and the machine's ephemeral ports are shared.
BENCHMARK(BM_AssocConnect)->Arg(0)->Arg(1)->Iterations(CONNECTS);
BENCHMARK(BM_RawConnect)->Iterations(CONNECTS);
BENCHMARK(BM_AssocRoundTrip)->Arg(0)->Arg(1);
BENCHMARK(BM_RawRoundTrip);
BENCHMARK(BM_PairedConnect)->Arg(0)->Arg(1)->Iterations(CONNECTS);
BENCHMARK(BM_PairedRoundTrip)->Arg(0)->Arg(1);
BENCHMARK(BM_PairedClientRoundTrip)->Arg(0)->Arg(1);

}  // namespace
