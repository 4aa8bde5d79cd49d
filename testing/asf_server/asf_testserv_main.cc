// asf_testserv [-t TYPE] [-v] ADDRESS SCRIPT [CLIENTS]: the scripted test
// server.
// asf_testserv [-t TYPE] [-v] ADDRESS -echo: the benchmarks' answering
// server.
//
// Listens on ADDRESS, a literal "host|port|driver" ("*|0|soctcp": any
// address, a port of the system's choice) or "host|port|driver|options",
// with server type TYPE ("kj" by default; "raw" carries data straight over
// the driver) and verification kind 0, prints the bound port on the first
// line of stdout,
// then accepts CLIENTS clients (default 1), each served on its own thread:
// the connection request is accepted, and the script is played, one step
// per line:
//   > HEX   the next request bytes expected from the client
//   < HEX   the reply bytes sent back
//   # ...   a comment; empty lines are skipped
// A request that differs from the script is reported on stderr and ends
// that client with an abort; after the script the server waits for the
// client's release. Exit status 0 when every client followed the script,
// 1 otherwise, 2 for bad arguments or a listen that failed.
//
// With -v the verification is decided later: each accepted client is
// verified with a verify request before the respond, which is a module
// verification when ADDRESS names a communication support module
// ("csm=(name)" among its options; the module comes from the concsm.cfg
// that TAVERLINCONCSMCFG or TAVERLINDIR names). A client that is not
// accepted is refused and reported on stderr with the status, the
// secondary code and the message.
//
// With -echo in place of the script the server needs none: it accepts
// clients until it is killed, each on its own thread, and sends every
// message a client sends back to it, until the client releases.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/asf_assoc.h"
#include "net/asf_driver.h"
#include "net/asf_pdu.h"
#include "net/asf_request.h"
#include "net/asf_tool_env.h"
#include "net/asf_server.h"

namespace {

struct step {
  bool expect;  // true: a request; false: a reply
  std::string bytes;
};

bool hex_bytes(const std::string &text, std::string *out) {
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r') digits.push_back(c);
  if (digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    char pair[3] = {digits[i], digits[i + 1], 0};
    char *end = nullptr;
    long v = strtol(pair, &end, 16);
    if (*end) return false;
    out->push_back((char)v);
  }
  return true;
}

bool read_script(const char *path, std::vector<step> *out) {
  std::ifstream in(path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line.size() < 2 || (line[0] != '>' && line[0] != '<')) return false;
    step s{line[0] == '>', {}};
    if (!hex_bytes(line.substr(1), &s.bytes)) return false;
    out->push_back(s);
  }
  return true;
}

int32_t request(asf_assoc *a, asf_request_block *req, int32_t limit = -1) {
  asf_control_block cb{};
  cb.assoc = a;
  cb.time_limit = limit;
  asf_request(&cb, req);
  return cb.status;
}

std::string hex(const std::string &b) {
  std::string out;
  char t[3];
  for (unsigned char c : b) {
    snprintf(t, sizeof t, "%02x", c);
    out += t;
  }
  return out;
}

// Accepts the connection request of an accepted association (after its
// verification with -v): true when the response went out and accepted it.
// False: the association is gone (the layer aborts and destroys it after
// a refusal or a respond that failed); the caller never touches it again.
bool respond(asf_assoc *a, int client, bool verify) {
  asf_connect_reply ok{};
  ok.kind = ASF_REPLY_STATUS;
  asf_pdu_part part{ASF_PART_REPLY, &ok};
  asf_request_block req{};
  bool accepted = true;
  if (verify) {
    asf_request_size(ASF_VERIFY, &req);
    asf_control_block cb{};
    cb.assoc = a;
    cb.time_limit = 30000;
    if (asf_request(&cb, &req) != 0) {
      fprintf(stderr, "client %d: not verified: %d %d %s\n", client, cb.status, cb.secondary, cb.message);
      accepted = false;
      ok.error = -951;
    }
  }
  asf_request_size(ASF_RESPOND, &req);
  req.p.respond.kind = accepted ? 0 : 7;
  req.p.respond.version = -1;
  req.p.respond.part = &part;
  if (int32_t st = request(a, &req); st != 0 || !accepted) {
    if (st != 0) fprintf(stderr, "client %d: respond failed: %d\n", client, st);
    return false;
  }
  return true;
}

void abort_assoc(asf_assoc *a) {
  asf_request_block req{};
  asf_request_size(ASF_ASSOCABORT, &req);
  req.p.flags.flags = ASF_ABORT_HARD;
  request(a, &req);
}

// Sends n bytes back through the association's send buffer, in pieces of
// what it holds: false when a send failed.
bool send_back(asf_assoc *a, const char *p, size_t n) {
  asf_request_block req{};
  while (n > 0) {
    asf_request_size(ASF_NEXT_SEND_BUFFER, &req);
    if (request(a, &req) != 0) return false;
    asf_buffer *b = req.p.next_buffer.buffer;
    size_t piece = n < (size_t)b->len ? n : (size_t)b->len;
    if (piece == 0) return false;
    memcpy(b->cur, p, piece);
    b->len = (int32_t)piece;
    asf_request_size(ASF_SEND, &req);
    req.p.data.marker = -1;
    req.p.data.buffer = b;
    if (request(a, &req) != 0) return false;
    p += piece;
    n -= piece;
  }
  return true;
}

// The echo mode's client: every message received goes back until a
// receive fails (the client's release or abort).
void echo(asf_assoc *a, char *state, int client, bool verify) {
  if (respond(a, client, verify)) {
    asf_request_block req{};
    for (;;) {
      asf_request_size(ASF_RECEIVE, &req);
      if (request(a, &req) != 0) break;
      if (!send_back(a, req.p.data.buffer->cur, (size_t)req.p.data.buffer->len)) break;
    }
    abort_assoc(a);
  }
  delete[] state;
}

// Plays the script on an accepted association: true when the client
// followed it.
bool serve(asf_assoc *a, const std::vector<step> &script, int client, bool verify) {
  if (!respond(a, client, verify)) return false;
  asf_request_block req{};
  bool good = true;
  for (const step &s : script) {
    if (s.expect) {
      std::string got;
      while (got.size() < s.bytes.size()) {
        asf_request_size(ASF_RECEIVE, &req);
        if (int32_t st = request(a, &req, 30000); st != 0) {
          fprintf(stderr, "client %d: receive failed: %d\n", client, st);
          good = false;
          break;
        }
        got.append(req.p.data.buffer->cur, (size_t)req.p.data.buffer->len);
      }
      if (good && got != s.bytes) {
        fprintf(stderr, "client %d: expected %s, got %s\n", client, hex(s.bytes).c_str(), hex(got).c_str());
        good = false;
      }
    } else {
      asf_request_size(ASF_NEXT_SEND_BUFFER, &req);
      if (request(a, &req) != 0) {
        good = false;
      } else {
        asf_buffer *b = req.p.next_buffer.buffer;
        if ((size_t)b->len < s.bytes.size()) {
          fprintf(stderr, "client %d: reply of %zu bytes exceeds the send buffer\n", client, s.bytes.size());
          good = false;
        } else {
          memcpy(b->cur, s.bytes.data(), s.bytes.size());
          b->len = (int32_t)s.bytes.size();
          asf_request_size(ASF_SEND, &req);
          req.p.data.marker = -1;
          req.p.data.buffer = b;
          if (int32_t st = request(a, &req); st != 0) {
            fprintf(stderr, "client %d: send failed: %d\n", client, st);
            good = false;
          }
        }
      }
    }
    if (!good) break;
  }
  if (good) {
    // The client's release ends the connection: a receive that fails.
    asf_request_size(ASF_RECEIVE, &req);
    if (request(a, &req, 30000) == 0) {
      fprintf(stderr, "client %d: data after the script\n", client);
      good = false;
    }
  }
  abort_assoc(a);
  return good;
}

}  // namespace

int main(int argc, char **argv) {
  char server_type[8] = {'k', 'j'};
  bool verify = false;
  for (; argc > 1 && argv[1][0] == '-' && argv[1][1]; --argc, ++argv) {
    if (!strcmp(argv[1], "-v")) {
      verify = true;
    } else if (!strcmp(argv[1], "-t") && argc > 2 && strlen(argv[2]) < sizeof server_type) {
      memset(server_type, 0, sizeof server_type);
      memcpy(server_type, argv[2], strlen(argv[2]));
      --argc;
      ++argv;
    } else {
      argc = 0;
      break;
    }
  }
  bool echo_mode = argc == 3 && strcmp(argv[2], "-echo") == 0;
  if (argc < 3 || argc > 4) {
    fprintf(stderr,
            "usage: asf_testserv [-t TYPE] [-v] ADDRESS SCRIPT [CLIENTS]\n"
            "       asf_testserv [-t TYPE] [-v] ADDRESS -echo\n");
    return 2;
  }
  std::vector<step> script;
  if (!echo_mode && !read_script(argv[2], &script)) {
    fprintf(stderr, "asf_testserv: cannot read the script %s\n", argv[2]);
    return 2;
  }
  int clients = argc == 4 ? atoi(argv[3]) : 1;
  if (clients < 1) return 2;

  asf_driver_startup_rec rec{};
  asf_request_block req{};
  asftest::init_request(&req, &rec, ASF_INIT_CREATE);
  asf_control_block cb{};
  if (asf_request(&cb, &req) != 0) {
    fprintf(stderr, "asf_testserv: initialize failed: %d\n", cb.status);
    return 2;
  }
  char lstate[2] = {0, 0};
  asf_request_size(ASF_LISTEN, &req);
  req.p.listen.state_byte = lstate;
  req.p.listen.verify_kind = verify ? ASF_VERIFY_LATER : ASF_VERIFY_NONE;
  req.p.listen.spec = {ASF_SPEC_LITERAL, argv[1]};
  req.p.listen.names = asf_names_rec{{}, -1, {}, -1};
  memcpy(req.p.listen.names.server_type, server_type, sizeof server_type);
  cb = {};
  if (asf_request(&cb, &req) != 0) {
    fprintf(stderr, "asf_testserv: listen failed: %d %d\n", cb.status, cb.secondary);
    return 2;
  }
  asf_assoc *l = req.p.listen.handle;
  int32_t port = asftest::listener_port(l);
  if (port < 0) {
    fprintf(stderr, "asf_testserv: no listening socket\n");
    return 2;
  }
  printf("%d\n", port);
  fflush(stdout);

  if (echo_mode) {
    // A listener that keeps failing ends the server.
    for (int i = 0, failures = 0; failures < 100; ++i) {
      char *state = new char[2]{0, 0};
      asf_request_block areq{};
      asf_request_size(ASF_ACCEPT, &areq);
      areq.p.accept.flags = ASF_FLAG_THREADS;
      areq.p.accept.state_byte = state;
      asf_control_block acb{};
      acb.assoc = l;
      acb.time_limit = -1;
      asf_request(&acb, &areq);
      if (acb.status != 0) {
        if (areq.p.accept.accepted) abort_assoc(areq.p.accept.accepted);
        delete[] state;
        ++failures;
        continue;
      }
      failures = 0;
      std::thread(echo, areq.p.accept.accepted, state, i, verify).detach();
    }
    fprintf(stderr, "asf_testserv: the listener keeps failing\n");
    return 1;
  }

  std::atomic<bool> all_good{true};
  std::vector<std::thread> threads;
  std::vector<char> states((size_t)clients * 2, 0);
  for (int i = 0; i < clients; ++i) {
    asf_request_block areq{};
    asf_request_size(ASF_ACCEPT, &areq);
    areq.p.accept.flags = ASF_FLAG_THREADS;
    areq.p.accept.state_byte = &states[(size_t)i * 2];
    asf_control_block acb{};
    acb.assoc = l;
    acb.time_limit = 30000;
    asf_request(&acb, &areq);
    if (acb.status != 0) {
      fprintf(stderr, "client %d: accept failed: %d %d\n", i, acb.status, acb.secondary);
      if (areq.p.accept.accepted) {
        asf_request_block ab{};
        asf_request_size(ASF_ASSOCABORT, &ab);
        request(areq.p.accept.accepted, &ab);
      }
      all_good = false;
      continue;
    }
    asf_assoc *a = areq.p.accept.accepted;
    threads.emplace_back([a, &script, i, &all_good, verify] {
      if (!serve(a, script, i, verify)) all_good = false;
    });
  }
  for (std::thread &t : threads) t.join();
  asf_request_size(ASF_ASSOCABORT, &req);
  request(l, &req);
  asf_request_size(ASF_TERMINATE, &req);
  cb = {};
  asf_request(&cb, &req);
  return all_good ? 0 : 1;
}
