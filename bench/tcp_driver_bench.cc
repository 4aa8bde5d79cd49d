// Round-trip latency of small messages (64 bytes and 4 KiB) on loopback:
// through a TCP association of the network layer (the driver binding's
// connect, send and receive with its buffers) beside a plain C socket
// ping-pong, in the same run, against the same echo peer (a thread that
// sends back every byte it reads). Both clients set TCP_NODELAY.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "net/asf_assoc.h"
#include "net/asf_driver.h"
#include "win32/w32_core.h"
#include "win32/w32_sockets.h"

namespace {

// An echo peer on 127.0.0.1: one thread per client connection.
struct echo_peer {
  int lfd = -1;
  int port = 0;
  std::vector<std::thread> threads;
  // The socket is bound and listening before the constructor returns, so a client may connect
  // before the thread reaches accept; the connection waits in the backlog.
  echo_peer() {
    lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, which lets the system pick a free one; getsockname then
    // reads it back for the clients.
    bind(lfd, (sockaddr *)&a, sizeof a);
    listen(lfd, 16);
    socklen_t n = sizeof a;
    getsockname(lfd, (sockaddr *)&a, &n);
    port = ntohs(a.sin_port);
    threads.emplace_back([this] {
      for (;;) {
        int fd = accept(lfd, nullptr, nullptr);
        if (fd < 0) return;
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // The detached thread owns fd and closes it once recv reports the end of the stream or an
        // error.
        std::thread([fd] {
          char buf[65536];
          for (;;) {
            ssize_t r = recv(fd, buf, sizeof buf, 0);
            if (r <= 0) break;
            // send may take only part of the data: if it accepts 1000 of 4096 bytes, the next pass
            // sends the remaining 3096 from offset 1000.
            for (ssize_t off = 0; off < r;) {
              ssize_t w = send(fd, buf + off, (size_t)(r - off), MSG_NOSIGNAL);
              if (w <= 0) break;
              off += w;
            }
          }
          close(fd);
        }).detach();
      }
    });
  }
};

// Deliberately not deleted: the accept thread keeps using the object, and destroying a std::thread
// that is still joinable would terminate the process.
echo_peer &peer() {
  static echo_peer *p = new echo_peer;  // lives for the process
  return *p;
}

void BM_PlainSocket(benchmark::State &state) {
  size_t size = (size_t)state.range(0);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)peer().port);
  if (connect(fd, (sockaddr *)&a, sizeof a) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::string out(size, 'x'), in(size, '\0');
  for (auto _ : state) {
    send(fd, out.data(), size, 0);
    size_t got = 0;
    // TCP keeps no message boundaries, so one echo can arrive in pieces; the round trip ends only
    // when all of its bytes are in.
    while (got < size) {
      ssize_t r = recv(fd, in.data() + got, size - got, 0);
      if (r <= 0) break;
      got += (size_t)r;
    }
  }
  // Counts both directions: 1000 iterations of 64 bytes make 128000.
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size * 2);
  close(fd);
}

void BM_TcpAssociation(benchmark::State &state) {
  size_t size = (size_t)state.range(0);
  // The benchmark function runs several times in a process, while the static limits the startup
  // call to one.
  static bool started = [] {
    WSADATA d;
    return WSAStartup(0x0101, &d) == 0;
  }();
  (void)started;
  char area[2] = {0, 0};
  asf_control_block cb{};
  asf_assoc *assoc = asf_assoc_create(&cb, ASF_ROLE_CLIENT, area);
  // The driver calls below receive only the control block, so it has to carry the association
  // before the connect.
  cb.assoc = assoc;
  cb.time_limit = -1;
  std::string text = "127.0.0.1|" + std::to_string(peer().port) + "|soctcp";
  // Points into text, which must therefore outlive the connect request.
  asf_addr_spec spec{ASF_ADDR_TEXT, text.data()};
  asf_options options{};
  options.bufsize = 8192;
  asf_driver_request req{};
  req.spec = &spec;
  req.options = &options;
  if (asf_driver_connect(&cb, &req) != 0) {
    state.SkipWithError("driver connect failed");
    return;
  }
  for (auto _ : state) {
    asf_buffer *sb = nullptr;
    asf_buffer_take(assoc, ASF_SLOT_SEND | ASF_SLOT_NORMAL, &sb);
    // Needs room for the whole message at cur; the largest registered size is 4096, against the
    // 8192 requested as bufsize.
    memset(sb->cur, 'x', size);
    sb->len = (int32_t)size;
    if (asf_driver_send(&cb, sb) != 0) {
      state.SkipWithError("send failed");
      break;
    }
    size_t got = 0;
    while (got < size) {
      asf_buffer *rb = nullptr;
      if (asf_driver_receive(&cb, &rb) != 0) {
        state.SkipWithError("receive failed");
        return;
      }
      // The length is read before the buffer goes back, since rb is no longer this loop's to use
      // afterwards.
      got += (size_t)rb->len;
      asf_buffer_put(assoc, ASF_SLOT_RECEIVE | ASF_SLOT_NORMAL, rb);
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size * 2);
  // The close works through cb, which still points at the association, so it comes before the
  // destroy.
  asf_driver_close(&cb, 0);
  asf_assoc_destroy(assoc);
}

// Both clients get the same sizes, so their rows can be compared pair by pair.
BENCHMARK(BM_PlainSocket)->Arg(64)->Arg(4096);
BENCHMARK(BM_TcpAssociation)->Arg(64)->Arg(4096);

}  // namespace
