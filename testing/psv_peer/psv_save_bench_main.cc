// Save throughput of vaultd beside a plain socket-to-file copy, in one run.
//
//   psv_save_bench <vaultd> [MiB]      (default 1024; must run as root)
//
// The agent case starts vaultd through the test peer and saves MiB of
// generated data as 64 KiB buckets of one file, then ends the session; the
// plain case sends the same bytes over a loopback TCP connection to a child
// that writes them to a file with 64 KiB writes. Both write into the same
// temporary folder, removed at the end. Three rounds; the best of each case is
// reported.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/psv_peer/psv_peer.h"

namespace {

constexpr uint32_t kPiece = 65536;

void fill(uint64_t i, char *buf) {
  for (uint32_t k = 0; k < kPiece; k += 8) std::memcpy(buf + k, &i, 8);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double agent_save(const std::string &vaultd, const std::string &root, uint64_t pieces) {
  std::string keys(64, 'k');
  std::string key = root + "/agent.key";
  std::ofstream(key, std::ios::binary) << keys;
  chmod(key.c_str(), 0600);
  psvpeer::PeerStart st;
  st.token = keys.substr(0, 32);
  psvpeer::Session s;
  psvpeer::CtxInfo info;
  uint32_t xid;
  if (!s.start(vaultd, st) || !s.first_reply(&xid, &info) || info.st.status != 0) {
    fprintf(stderr, "agent did not start: %s\n", s.stderr_text().c_str());
    exit(1);
  }
  psvpeer::SaveFile f;
  f.name = "bench";
  f.format = 1;
  psvpeer::SaveGenerated gen = {pieces, kPiece, fill};
  auto t0 = std::chrono::steady_clock::now();
  psvpeer::Status reply;
  psvpeer::CtxStatus end;
  if (s.call_save(info.cid, {f}, &reply, &gen) != RPC_SUCCESS || reply.status != 0 ||
      s.call_end(info.cid, &end) != RPC_SUCCESS || end.st.status != 0) {
    fprintf(stderr, "save failed: %s\n", s.stderr_text().c_str());
    exit(1);
  }
  s.wait_exit();
  return seconds_since(t0);
}

double plain_copy(const std::string &root, uint64_t pieces) {
  int lst = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(lst, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(lst, 1) != 0 ||
      getsockname(lst, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    perror("listen");
    exit(1);
  }
  int out = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(out, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    perror("connect");
    exit(1);
  }
  int in = accept(lst, nullptr, nullptr);
  close(lst);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    close(out);
    int fd = open((root + "/plain.data").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> buf(kPiece);
    ssize_t n;
    while ((n = read(in, buf.data(), buf.size())) > 0) {
      if (write(fd, buf.data(), static_cast<size_t>(n)) != n) _exit(1);
    }
    _exit(close(fd) == 0 ? 0 : 1);
  }
  close(in);
  std::vector<char> buf(kPiece);
  for (uint64_t i = 0; i < pieces; ++i) {
    fill(i, buf.data());
    if (write(out, buf.data(), kPiece) != static_cast<ssize_t>(kPiece)) exit(1);
  }
  close(out);
  int st;
  waitpid(pid, &st, 0);
  return seconds_since(t0);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <vaultd> [MiB]\n", argv[0]);
    return 2;
  }
  uint64_t mib = argc > 2 ? strtoull(argv[2], nullptr, 10) : 1024;
  uint64_t pieces = mib * (1 << 20) / kPiece;
  char tmpl[] = "/tmp/vaultd_bench_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  std::string root = tmpl;
  setenv("TAVL_SM_ROOT", root.c_str(), 1);
  // Rounds alternate the two cases; the best round of each counts, so that a
  // busy machine or the page cache's write-back hits both alike.
  double t_agent = 1e30, t_plain = 1e30;
  for (int round = 0; round < 3; ++round) {
    double a = agent_save(argv[1], root, pieces);
    std::filesystem::remove_all(root + "/ss");
    std::filesystem::remove(root + "/journal");
    double p = plain_copy(root, pieces);
    std::filesystem::remove(root + "/plain.data");
    printf("round %d      agent %.2f s, plain %.2f s\n", round + 1, a, p);
    t_agent = std::min(t_agent, a);
    t_plain = std::min(t_plain, p);
  }
  std::filesystem::remove_all(root);
  double mb = static_cast<double>(mib);
  printf("agent save   %8.1f MiB/s (%.2f s)\n", mb / t_agent, t_agent);
  printf("plain copy   %8.1f MiB/s (%.2f s)\n", mb / t_plain, t_plain);
  printf("ratio        %8.1f %%\n", 100.0 * t_plain / t_agent);
  return 0;
}
