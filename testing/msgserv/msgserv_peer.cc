// The test message service (see msgserv_peer.h).
#include "testing/msgserv/msgserv_peer.h"

#include <stdio.h>
#include <string.h>

#include "win32/w32_file.h"
#include "win32/w32_pipes.h"

namespace {

const char k_pipe[] = "\\\\.\\pipe\\MolvanMsgServ";

HANDLE make_instance() {
  // The instance limit is 1, so a second call fails while the previous handle is open. That is why
  // serve closes its handle before asking for the next instance.
  return CreateNamedPipeA(k_pipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                          4096, 4096, 0, nullptr);
}

}  // namespace

bool msgserv_peer_start(msgserv_peer *peer, const std::vector<std::string> &script) {
  peer->script = script;
  HANDLE h = make_instance();
  if (h == INVALID_HANDLE_VALUE) return false;
  peer->pipe = h;
  peer->instances++;
  peer->thread = std::thread(msgserv_peer_serve, peer);
  return true;
}

namespace {
void serve(msgserv_peer *peer);
}

void msgserv_peer_serve(msgserv_peer *peer) {
  serve(peer);
  // Set on whichever path serve returns, so the wake-up loop in msgserv_peer_stop ends even when
  // no pipe is left to connect to.
  peer->done = true;
}

namespace {
void serve(msgserv_peer *peer) {
  size_t step = 0;
  while (!peer->stop) {
    HANDLE h = (HANDLE)peer->pipe;
    if (!ConnectNamedPipe(h, nullptr)) {
      CloseHandle(h);
      return;
    }
    // The client may be the wake-up connection of msgserv_peer_stop, which must not count as a
    // connection.
    if (peer->stop) {
      CloseHandle(h);
      return;
    }
    {
      std::lock_guard<std::mutex> g(peer->mu);
      peer->connections++;
    }
    for (;;) {
      char buf[8192];
      DWORD got = 0;
      if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) break;
      {
        std::lock_guard<std::mutex> g(peer->mu);
        peer->received.emplace_back(buf, got);
      }
      if (!peer->record_path.empty()) {
        if (FILE *f = fopen(peer->record_path.c_str(), "ab")) {
          fprintf(f, "%u:", (unsigned)got);
          fwrite(buf, 1, got, f);
          fputc('\n', f);
          fclose(f);
        }
      }
      // The step runs on across connections: with the script "S", "CLOSE", "F" the second request
      // ends the connection and the next client's first request gets "F".
      std::string what = step < peer->script.size() ? peer->script[step] : "S";
      step++;
      if (what == "CLOSE") break;
      if (what == "MUTE") continue;
      std::string reply = what == "BIG" ? std::string(64, 'S') : what;
      DWORD put;
      if (!WriteFile(h, reply.data(), (DWORD)reply.size(), &put, nullptr)) break;
    }
    CloseHandle(h);
    if (peer->stop) return;
    peer->pipe = make_instance();
    if (peer->pipe == INVALID_HANDLE_VALUE) return;
    peer->instances++;
  }
  // Stopped while the next instance was being made: it must not stay behind,
  // or a later client would connect to a pipe that nobody serves.
  CloseHandle((HANDLE)peer->pipe);
}
}  // namespace

void msgserv_peer_stop(msgserv_peer *peer) {
  // Set before the wake-up connection, so that the thread finds it when ConnectNamedPipe returns.
  // While another client holds the one instance, the open fails and the loop retries until that
  // client is gone or the thread is done.
  peer->stop = true;
  // Wake an instance waiting for a client; the instance may be on its way.
  while (peer->thread.joinable() && !peer->done) {
    HANDLE c = CreateFileA(k_pipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (c != INVALID_HANDLE_VALUE) {
      CloseHandle(c);
      break;
    }
    std::this_thread::yield();
  }
  if (peer->thread.joinable()) peer->thread.join();
}

std::vector<std::string> msgserv_peer_received(msgserv_peer *peer) {
  // The copy is made under the lock because the thread may be appending meanwhile.
  std::lock_guard<std::mutex> g(peer->mu);
  return peer->received;
}
