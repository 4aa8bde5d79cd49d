// The SQL client's CONNECT "@srv", DATABASE "stores" and DISCONNECT CURRENT
// against a minimal SQLI answerer (testing/sqli_answer, a process started by
// the benchmark and killed at its end), beside the network layer's bare
// association connect and release to the same answerer, in the same run:
//   BM_SqlConnectDatabaseDisconnect   the three statements
//   BM_AssocConnectRelease            connect request and release alone
//   BM_Paired                         one of each per iteration, alternately:
//                                     the medians (sql_ns, assoc_ns) and
//                                     their ratio
// Both connect as user "tester" to the sqlhosts entry "srv" of a fresh
// stand-in root.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "net/asf_release.h"
#include "net/asf_tool_env.h"
#include "sqlclient/conn_open.h"

namespace {

enum { CONNECTS = 300 };

struct setup {
  bool ok = false;
  pid_t pid = 0;
};

setup *g_setup = nullptr;

void stop_answerer() {
  if (g_setup && g_setup->pid > 0) {
    kill(g_setup->pid, SIGTERM);
    waitpid(g_setup->pid, nullptr, 0);
    g_setup->pid = 0;
  }
}

// Starts the answerer (it dies with this process): its port, or 0.
int start_answerer(pid_t *pid) { return asftest::spawn_port_child(SQLI_ANSWER, {"*|0|soctcp"}, pid); }

setup &env() {
  static setup *s = [] {
    auto *s = new setup;
    g_setup = s;
    atexit(stop_answerer);
    char dir[] = "/tmp/sqlconn_bench.XXXXXX";
    if (!mkdtemp(dir)) return s;
    setenv("TAVL_W32_ROOT", dir, 1);
    setenv("TAVERLINDIR", QZS_DATA_ROOT, 1);
    const std::string qzs = QZS_DATA_ROOT "/qzs/";
    setenv("QZ_PATH", (qzs + "lc11;" + qzs + "cv9;" + qzs + "cm3").c_str(), 0);
    unsetenv("TAVERLINASFDBG");
    unsetenv("SQLIDEBUG");
    const int port = start_answerer(&s->pid);
    if (port <= 0) return s;
    s->ok = asftest::sqlhosts_srv("127.0.0.1", std::to_string(port).c_str(), "kjsoctcp") == 0;
    return s;
  }();
  return *s;
}

bool sql_round() {
  conn_connect(0, "@srv", nullptr, "tester", "secret", 0);
  if (*rt_status_code_addr() != 0) return false;
  if (conn_database("stores", 0) != 0) return false;
  return conn_disconnect(CONN_DISC_CURRENT, nullptr, CONN_ORDERLY, 0) == 0;
}

bool assoc_round() {
  asf_service_rec service{};
  asf_database_rec db{};
  asf_pdu_part part{};
  asftest::client_service(&service, &db, &part);
  char state[2] = {0, 0};
  asf_request_block req{};
  asf_connect_params &p = asftest::connect_request(&req, &service, &part, state);
  p.spec = {ASF_SPEC_NAME, const_cast<char *>("@srv")};
  asf_control_block cb{};
  cb.time_limit = 10000;
  asf_request(&cb, &req);
  asf_release_env_list(ASF_POOL_ASSOC, p.server_env);
  if (cb.status != 0 || !p.handle) return false;
  return asftest::end_assoc(p.handle, ASF_RELEASE) == 0;
}

// The network layer is set up by the first CONNECT (once per thread).
bool ready(benchmark::State &state) {
  if (!env().ok) {
    state.SkipWithError("the SQLI answerer did not start");
    return false;
  }
  static bool warmed = sql_round();
  if (!warmed) {
    state.SkipWithError("the first CONNECT failed");
    return false;
  }
  return true;
}

void BM_SqlConnectDatabaseDisconnect(benchmark::State &state) {
  if (!ready(state)) return;
  for (auto _ : state)
    if (!sql_round()) {
      state.SkipWithError("a statement failed");
      return;
    }
}

void BM_AssocConnectRelease(benchmark::State &state) {
  if (!ready(state)) return;
  for (auto _ : state)
    if (!assoc_round()) {
      state.SkipWithError("the association failed");
      return;
    }
}

void BM_Paired(benchmark::State &state) {
  if (!ready(state)) return;
  using clock = std::chrono::steady_clock;
  std::vector<double> sql, assoc;
  for (auto _ : state) {
    auto t0 = clock::now();
    bool a = sql_round();
    auto t1 = clock::now();
    bool b = assoc_round();
    auto t2 = clock::now();
    if (!a || !b) {
      state.SkipWithError("a round failed");
      return;
    }
    sql.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    assoc.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
  }
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  if (sql.empty()) return;
  state.counters["sql_ns"] = median(sql);
  state.counters["assoc_ns"] = median(assoc);
  state.counters["ratio"] = median(sql) / median(assoc);
}

BENCHMARK(BM_SqlConnectDatabaseDisconnect)->Iterations(CONNECTS);
BENCHMARK(BM_AssocConnectRelease)->Iterations(CONNECTS);
BENCHMARK(BM_Paired)->Iterations(CONNECTS);

}  // namespace
