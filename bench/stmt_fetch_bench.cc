// A cursor fetching 100,000 rows of 10 columns (100 bytes a row: four
// CHAR(16), four INTEGER, a FLOAT and a CHAR(12)) into host variables, at
// fetch sizes of 4096 and 32767 bytes (FET_BUF_SIZE), beside a plain read of
// the same reply bytes from a socket, timed alternately in the same run:
//   BM_Fetch/F   one iteration is DECLARE, OPEN, FETCH until 100 and CLOSE;
//                counters client_ns (the whole fetch), plain_ns (the plain
//                read of the same bytes), ratio (client / plain) and
//                col_ns, the client's cost per column copied beyond the
//                plain read ((client_ns - plain_ns) / 1,000,000).
//   BM_RowCopy   one iteration copies one such row from a fetch buffer into
//                the same host variables (stmt_copy_row), no reply read: the
//                part of the client's cost per row that is the row copy.
// The answerer is in the process: the connection's network requests are
// served by a stand-in for the network layer that writes the prepared reply
// of each request (describe, open, each batch of rows, close) into one end
// of a socket pair when the request is sent, and reads the other end into a
// 32 KB receive buffer, as the layer would from the server's socket. The
// plain read moves the same batches through a socket pair into a buffer of
// the same size.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "sqlclient/stmt.h"
#include "sqlclient/stmt_test_env.h"

using namespace sqltest;

namespace {

enum { ROWS = 100000, COLUMNS = 10, ROW_SIZE = 100, RECV_ROOM = 32768, SEND_ROOM = 4096 };

struct answerer {
  int fd[2] = {-1, -1};
  std::vector<std::string> replies;  // one per request, in order
  size_t next = 0;
  std::vector<char> send_area = std::vector<char>(SEND_ROOM);
  std::vector<char> recv_area = std::vector<char>(RECV_ROOM);
  asf_buffer send_buf{};
  asf_buffer recv_buf{};
};

answerer *g_ans = nullptr;

bool write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int32_t answer(asf_control_block *cb, asf_request_block *req) {
  answerer *a = g_ans;
  cb->status = 0;
  switch (req->type) {
    case ASF_NEXT_SEND_BUFFER:
      a->send_buf.start = a->send_buf.cur = a->send_area.data();
      a->send_buf.len = a->send_buf.capacity = SEND_ROOM;
      req->p.next_buffer.buffer = &a->send_buf;
      return 0;
    case ASF_SEND:
      // A request ends with the send of its end code: its reply goes out.
      if (a->next < a->replies.size()) {
        const std::string &r = a->replies[a->next++];
        if (!write_all(a->fd[1], r.data(), r.size())) return cb->status = -1, -1;
      }
      return 0;
    case ASF_RECEIVE: {
      const ssize_t n = read(a->fd[0], a->recv_area.data(), RECV_ROOM);
      if (n <= 0) return cb->status = -1, -1;
      a->recv_buf.start = a->recv_buf.cur = a->recv_area.data();
      a->recv_buf.len = static_cast<int32_t>(n);
      req->p.data.buffer = &a->recv_buf;
      return 0;
    }
    default:
      return 0;
  }
}

// The host variables of a row: four char[17], four long, a double and a
// char[13].
struct host_row {
  char chars[5][17];
  int32_t ints[4];
  double dbl;
  std::vector<host_var> vars;
  host_row() {
    for (int i = 0; i < 4; ++i) vars.push_back({100, 17, chars[i], nullptr, nullptr, 0, 0, 0, nullptr});
    for (int i = 0; i < 4; ++i) vars.push_back({103, 4, &ints[i], nullptr, nullptr, 0, 0, 0, nullptr});
    vars.push_back({105, 8, &dbl, nullptr, nullptr, 0, 0, 0, nullptr});
    vars.push_back({100, 13, chars[4], nullptr, nullptr, 0, 0, 0, nullptr});
  }
};

// Column c: type and length.
int32_t column_type(int c) { return c < 4 ? 0 : c < 8 ? 2 : c == 8 ? 3 : 0; }
int32_t column_length(int c) { return c < 4 ? 16 : c < 8 ? 4 : c == 8 ? 8 : 12; }

std::string row_bytes(int32_t i) {
  std::string r;
  for (int c = 0; c < 4; ++c) {
    std::string s = "name" + std::to_string(i * 4 + c);
    s.resize(16, ' ');
    r += s;
  }
  for (int c = 0; c < 4; ++c) r += be32(i + c);
  const double d = i * 0.5;
  r.append(reinterpret_cast<const char *>(&d), 8);
  r += "twelve chars";
  return r;
}

// The replies of one cursor's life at the fetch size.
std::vector<std::string> script(int32_t fetch_size, std::vector<std::string> *batches) {
  std::vector<col_spec> cols;
  std::string names;
  int32_t off = 0;
  for (int c = 0; c < COLUMNS; ++c) {
    const int32_t len = column_length(c);
    cols.push_back({static_cast<int32_t>(names.size()), off, column_type(c), len});
    names += "c" + std::to_string(c) + std::string(1, '\0');
    off += len;
  }
  std::vector<std::string> out = {describe_reply(2, 1, ROW_SIZE, cols, names) + eot(), eot()};
  const int32_t per = fetch_size / ROW_SIZE;
  for (int32_t i = 0; i < ROWS; i += per) {
    std::string b;
    for (int32_t k = i; k < i + per && k < ROWS; ++k) b += row_reply(row_bytes(k));
    if (i + per >= ROWS) b += done_reply(ROWS);
    b += eot();
    batches->push_back(b);
    out.push_back(b);
  }
  out.push_back(eot());
  return out;
}

void BM_Fetch(benchmark::State &state) {
  const int32_t fetch_size = static_cast<int32_t>(state.range(0));
  setenv("FET_BUF_SIZE", std::to_string(fetch_size).c_str(), 1);
  setenv("TAVERLINDIR", TAVL_TEST_DATA_ROOT, 1);
  answerer a;
  std::vector<std::string> batches;
  const std::vector<std::string> replies = script(fetch_size, &batches);
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, a.fd) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  int room = 1 << 20;
  setsockopt(a.fd[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(a.fd[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  reset_all();
  fake_assoc unused;
  conn_rec *c = fake_connection(&unused, CONN_CAP_V600);
  g_ans = &a;
  sql_net_request = answer;
  host_row h;
  host_var_list outs{COLUMNS, h.vars.data()};
  std::vector<char> plain(RECV_ROOM);
  double client_ns = 0, plain_ns = 0;
  int64_t n = 0;
  bool ok = c != nullptr;
  for (auto _ : state) {
    a.replies = replies;
    a.next = 0;
    auto t0 = std::chrono::steady_clock::now();
    stmt_rec *s = stmt_lookup_id("bench_cur", 0);
    const char *pieces[] = {"select * from bench", nullptr};
    int32_t rows = 0;
    if (!s || stmt_declare(s, "bench_cur", pieces, nullptr, &outs, 0) != 0 ||
        stmt_open(s, nullptr, nullptr, nullptr, 0, 0) != 0) {
      ok = false;
      break;
    }
    int32_t rc;
    while ((rc = stmt_fetch(s, nullptr, nullptr, nullptr, nullptr)) == 0) ++rows;
    // Any other end than 100 may have closed the connection with the
    // record: it is not touched again.
    if (rc != SQL_NOTFOUND) {
      ok = false;
      break;
    }
    stmt_close(s);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(h.ints);
    // The plain read of the same bytes, batch by batch.
    for (const std::string &b : batches) {
      write_all(a.fd[1], b.data(), b.size());
      size_t got = 0;
      while (got < b.size()) {
        const ssize_t r = read(a.fd[0], plain.data(), RECV_ROOM);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
      }
    }
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(plain.data());
    if (rows != ROWS) {
      ok = false;
      break;
    }
    client_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    plain_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    ++n;
  }
  if (!ok) state.SkipWithError("the fetch did not bring every row");
  if (n > 0) {
    state.counters["client_ns"] = client_ns / n;
    state.counters["plain_ns"] = plain_ns / n;
    state.counters["ratio"] = client_ns / plain_ns;
    state.counters["col_ns"] = (client_ns - plain_ns) / n / (static_cast<double>(ROWS) * static_cast<double>(COLUMNS));
  }
  reset_all();
  close(a.fd[0]);
  close(a.fd[1]);
  g_ans = nullptr;
  unsetenv("FET_BUF_SIZE");
}

BENCHMARK(BM_Fetch)->Arg(4096)->Arg(32767)->Unit(benchmark::kMillisecond);

void BM_RowCopy(benchmark::State &state) {
  setenv("TAVERLINDIR", TAVL_TEST_DATA_ROOT, 1);
  reset_all();
  fake_assoc unused;
  rt_state *st = fake_connection(&unused, CONN_CAP_V600) ? rt_state_get() : nullptr;
  if (!st) {
    state.SkipWithError("no connection");
    return;
  }
  std::vector<stmt_column> cols;
  int32_t off = 0;
  for (int c = 0; c < COLUMNS; ++c) {
    cols.push_back(stmt_column{0, static_cast<int16_t>(off), static_cast<int16_t>(column_type(c)),
                               static_cast<int16_t>(column_length(c)), 1});
    off += column_length(c);
  }
  std::string row = row_bytes(12345);
  stmt_rec s{};
  s.columns = cols.data();
  s.column_count = COLUMNS;
  s.row_size = ROW_SIZE;
  s.cur_row = reinterpret_cast<unsigned char *>(row.data());
  host_row h;
  for (auto _ : state) {
    if (stmt_copy_row(&s, COLUMNS, h.vars.data(), nullptr, 0, st) != 0) {
      state.SkipWithError("the row copy failed");
      break;
    }
    benchmark::DoNotOptimize(h.chars);
    benchmark::DoNotOptimize(h.ints);
  }
  reset_all();
}

BENCHMARK(BM_RowCopy);

}  // namespace

