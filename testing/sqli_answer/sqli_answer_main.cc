// sqli_answer ADDRESS: a minimal SQLI server for the connection benchmark,
// written from the protocol's request and reply tables (not from the
// client's code). It listens on ADDRESS (host|service|protocol) with the
// network layer's server services, prints the port, accepts every client
// on a thread of its own and answers, message by message:
//   53 version        -> 53 and the string "7.30.UC1"
//   81 environment    (int16 6, int16 length, two int16 maxima, name/value
//                      strings up to an empty name and an empty value)
//   36 database       (string, int16 mode) -> 15 done (warnings 0, rows 0,
//                      row id 0, serial 0)
//   84 dormant check  -> 84 and 0
//   12 end            -> the replies gathered, then 12
//   56 exit           -> 56 at once (the client then releases)
// Any other code or a malformed message ends the client's association.
// It runs until it is killed.
#include <stdio.h>
#include <string.h>

#include <string>
#include <thread>

#include "net/asf_pdu.h"
#include "net/asf_request.h"
#include "net/asf_tool_env.h"

namespace {

int32_t request(asf_assoc *a, asf_request_block *req) {
  asf_control_block cb{};
  cb.assoc = a;
  cb.time_limit = -1;
  asf_request(&cb, req);
  return cb.status;
}

void put16(std::string *out, int v) {
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
  out->push_back(static_cast<char>(v & 0xFF));
}

bool send_all(asf_assoc *a, const std::string &bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    asf_request_block req{};
    asf_request_size(ASF_NEXT_SEND_BUFFER, &req);
    if (request(a, &req) != 0) return false;
    asf_buffer *b = req.p.next_buffer.buffer;
    const size_t piece = std::min(bytes.size() - at, static_cast<size_t>(b->len > 0 ? b->len : 0));
    if (piece == 0) return false;
    memcpy(b->cur, bytes.data() + at, piece);
    b->len = static_cast<int32_t>(piece);
    asf_request_size(ASF_SEND, &req);
    req.p.data.marker = -1;
    req.p.data.buffer = b;
    if (request(a, &req) != 0) return false;
    at += piece;
  }
  return true;
}

// The bytes received and not yet parsed; take() fails when they run short,
// and the caller receives more and parses the message again.
struct input {
  std::string bytes;
  size_t at = 0;
  bool get16(int *v) {
    if (bytes.size() - at < 2) return false;
    *v = (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]);
    at += 2;
    return true;
  }
  bool skip_string(int *len) {
    if (!get16(len)) return false;
    const size_t n = static_cast<size_t>(*len) + (*len & 1);
    if (bytes.size() - at < n) return false;
    at += n;
    return true;
  }
};

enum parse { NEXT, DONE, MORE, BAD, EXIT };

// One message at in.at: its reply into *reply. NEXT when it was read, DONE
// after 12, MORE when the bytes end inside it.
parse message(input *in, std::string *reply) {
  int code, v, len;
  if (!in->get16(&code)) return MORE;
  switch (code) {
    case 53:
      put16(reply, 53);
      put16(reply, 8);
      reply->append("7.30.UC1");
      return NEXT;
    case 81:
      for (int i = 0; i < 4; ++i)
        if (!in->get16(&v)) return MORE;
      for (;;) {
        if (!in->skip_string(&len)) return MORE;
        int vlen;
        if (!in->skip_string(&vlen)) return MORE;
        if (len == 0 && vlen == 0) return NEXT;
      }
    case 36:
      if (!in->skip_string(&len) || !in->get16(&v)) return MORE;
      put16(reply, 15);
      reply->append(std::string(14, '\0'));
      return NEXT;
    case 84:
      put16(reply, 84);
      put16(reply, 0);
      return NEXT;
    case 12:
      put16(reply, 12);
      return DONE;
    case 56:
      return EXIT;
    default:
      return BAD;
  }
}

void serve(asf_assoc *a, char *state) {
  asf_connect_reply ok{};
  ok.kind = ASF_REPLY_STATUS;
  asf_pdu_part part{ASF_PART_REPLY, &ok};
  asf_request_block req{};
  asf_request_size(ASF_RESPOND, &req);
  req.p.respond.version = -1;
  req.p.respond.part = &part;
  input in;
  if (request(a, &req) == 0) {
    for (bool open = true; open;) {
      asf_request_size(ASF_RECEIVE, &req);
      if (request(a, &req) != 0) break;
      in.bytes.append(req.p.data.buffer->cur, static_cast<size_t>(req.p.data.buffer->len));
      // Whole requests are answered; an incomplete one is parsed again
      // from its start once more bytes are in.
      while (open && !in.bytes.empty()) {
        std::string reply;
        in.at = 0;
        parse p;
        while ((p = message(&in, &reply)) == NEXT) {
        }
        if (p == MORE) break;
        if (p == BAD || !send_all(a, p == EXIT ? std::string("\0\x38", 2) : reply)) open = false;
        in.bytes.erase(0, in.at);
      }
    }
  }
  asf_request_size(ASF_ASSOCABORT, &req);
  req.p.flags.flags = ASF_ABORT_HARD;
  request(a, &req);
  delete[] state;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: sqli_answer ADDRESS\n");
    return 2;
  }
  if (asftest::layer_init() != 0) return 2;
  char lstate[2] = {0, 0};
  asf_request_block req{};
  asf_request_size(ASF_LISTEN, &req);
  req.p.listen.state_byte = lstate;
  req.p.listen.spec = {ASF_SPEC_LITERAL, argv[1]};
  req.p.listen.names = asf_names_rec{{'k', 'j'}, -1, {}, -1};
  asf_control_block cb{};
  if (asf_request(&cb, &req) != 0) {
    fprintf(stderr, "sqli_answer: listen failed: %d %d\n", cb.status, cb.secondary);
    return 2;
  }
  asf_assoc *l = req.p.listen.handle;
  printf("%d\n", asftest::listener_port(l));
  fflush(stdout);
  for (int failures = 0; failures < 100;) {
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
      delete[] state;
      ++failures;
      continue;
    }
    failures = 0;
    std::thread(serve, areq.p.accept.accepted, state).detach();
  }
  return 1;
}
