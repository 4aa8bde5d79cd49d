// A test communication support module: wraps and unwraps every block by XOR
// with a one-byte key. Global options (words separated by spaces):
//   key=N        the key (default 0x5a)
//   fail         csm_init fails with status 17 and its own text
//   fail=N       csm_init fails with status N
//   version=N    the interface version put into the ops record
//   bowout=N     the N-th wrap call (from 1) bows out with detail -5008
//   wrapfail=N   every wrap fails with status N and its own text
//   wait         the connecting handshake first asks for the peer's message
//   greet        the handshake ends with data held for the receiver: the
//                first unwrap of an empty input gives "hi"
//   handshake    an opening handshake over the transport: the connecting
//                side sends "XOR-HELLO" and waits, the accepting side
//                answers "XOR-READY", the connecting side ends with
//                "XOR-FIN" (each message may arrive in pieces; what follows
//                "XOR-FIN" in the same read is held for the receiver)
//   refuse       the accepting handshake fails with status 17
//   anon         the accepting handshake clears the client's credential
//                kind (word 0 of the connection information): the client
//                counts as not verified
//   user=NAME    the accepting handshake names NAME as the verified user
//                (kind 1) in the client's credential part
//   split        every wrap gives its output in two halves (status 2, then
//                1 for the same input)
//   bye          an orderly end sends "XOR-BYE" to the peer (an abort
//                sends nothing)
//   ask          the first wrap keeps its input and asks the peer first:
//                output "XOR-ASK" (unwrapped) with status 3; the peer's
//                answer, the next wrap's input, must be "XOR-ANS", and
//                that wrap's output is the kept input wrapped
//   answer=N     an unwrap whose input is "XOR-ASK" answers "XOR-ANS" with
//                status N: with 4 the module is called again with the same
//                input and wants more (status 5); with 3 the next input is
//                unwrapped as usual
//   bowout=N also counts unwrap calls: the N-th unwrap bows out as well, so
//   that two ends with the same option stop transforming at the same block.
// The module counts its instances and terminate calls in the module record,
// which csm_xor_counters reads for the tests.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "net/asf_records.h"
#include "net/csm_module.h"

namespace {

struct xor_module {
  const csm_services *services;
  unsigned char key;
  int bowout_at;
  int wraps;
  int unwraps;
  int instances;
  int wrapfail;
  bool wait;
  bool greet;
  bool handshake;
  bool refuse;
  bool anon;
  bool split;
  bool bye;
  bool ask;
  int answer;
  char user[64];
};

const char k_hello[] = "XOR-HELLO";
const char k_ready[] = "XOR-READY";
const char k_fin[] = "XOR-FIN";

int terminates = 0;

struct xor_instance {
  xor_module *module;
  bool greeting;
  int step;          // handshake: messages seen so far
  std::string got;   // handshake message read so far
  std::string held;  // wire bytes held for the first unwrap
  bool second_half;  // split: the first half of this input went out
  int asked;         // ask: 1 once the question went out, 2 once answered
  std::string kept;  // ask: the input the question held back
  bool answered;     // answer=4: the answer to this input went out
};

void set_status(csm_status *st, int32_t status, int32_t detail = 0, const char *text = "") {
  st->status = status;
  st->detail = detail;
  st->secondary = 0;
  snprintf(st->text, sizeof st->text, "%s", text);
}

int32_t transform(xor_instance *in, csm_buffer *src, csm_buffer **out, csm_status *st) {
  csm_buffer *b = in->module->services->buffers->new_sized(src->size);
  if (!b && src->size) {
    set_status(st, -5002);
    return 1;
  }
  const unsigned char *s = static_cast<const unsigned char *>(src->data);
  unsigned char *d = static_cast<unsigned char *>(b->data);
  for (int32_t i = 0; i < src->size; ++i) d[i] = s[i] ^ in->module->key;
  *out = b;
  set_status(st, 0);
  return 0;
}

csm_buffer *text_buffer(xor_instance *in, const char *text, size_t n) {
  csm_buffer *b = in->module->services->buffers->new_sized(static_cast<int32_t>(n));
  if (b && n) memcpy(b->data, text, n);
  return b;
}

// Adds the input to the handshake message read so far: 1 when the whole of
// want is there (what follows it stays in rest), 0 when more is needed,
// -1 when the bytes are not the message.
int hs_take(xor_instance *in, csm_buffer *src, const char *want, std::string *rest) {
  if (src && src->size > 0) in->got.append(static_cast<const char *>(src->data), static_cast<size_t>(src->size));
  size_t n = strlen(want);
  size_t k = in->got.size() < n ? in->got.size() : n;
  if (in->got.compare(0, k, want, k) != 0) return -1;
  if (in->got.size() < n) return 0;
  if (rest) *rest = in->got.substr(n);
  in->got.clear();
  return 1;
}

int32_t x_terminate(void **module, csm_status *st) {
  ++terminates;
  free(*module);
  *module = nullptr;
  set_status(st, 0);
  return 0;
}

int32_t x_begin(void **instance, void *module) {
  xor_instance *in = new (std::nothrow) xor_instance{};
  if (!in) return 1;
  in->module = static_cast<xor_module *>(module);
  ++in->module->instances;
  *instance = in;
  return 0;
}

int32_t bad_handshake(csm_status *st) {
  set_status(st, -5003, 0, "xor handshake message not understood");
  return 1;
}

int32_t x_begin_connect(void **instance, void *module, csm_conn_info *, csm_buffer *src,
                        csm_buffer **out, int32_t, char *, csm_status *st) {
  *out = nullptr;
  if (!*instance && x_begin(instance, module) != 0) {
    set_status(st, -5002);
    return 1;
  }
  xor_instance *in = static_cast<xor_instance *>(*instance);
  if (in->module->handshake) {
    if (in->step == 0) {
      in->step = 1;
      *out = text_buffer(in, k_hello, strlen(k_hello));
      set_status(st, CSM_ST_SEND_WAIT);
      return 0;
    }
    if (in->step == 1) {
      int r = hs_take(in, src, k_ready, nullptr);
      if (r < 0) return bad_handshake(st);
      if (r == 0) {
        set_status(st, CSM_ST_WAIT);
        return 0;
      }
      in->step = 2;
      *out = text_buffer(in, k_fin, strlen(k_fin));
      set_status(st, CSM_ST_SEND_AGAIN);
      return 0;
    }
    set_status(st, CSM_ST_FINISHED);
    return 0;
  }
  if (in->module->wait) {
    set_status(st, CSM_ST_WAIT);
    return 0;
  }
  in->greeting = in->module->greet;
  set_status(st, in->greeting ? CSM_ST_FINISHED_DATA : CSM_ST_FINISHED);
  return 0;
}

int32_t x_begin_accept(void **instance, void *module, csm_conn_info *info, csm_buffer *src,
                       csm_buffer **out, char *, csm_status *st) {
  xor_module *m = static_cast<xor_module *>(module);
  if (!m->handshake && !m->refuse && !m->anon && !m->user[0])
    return x_begin_connect(instance, module, nullptr, nullptr, out, 0, nullptr, st);
  *out = nullptr;
  if (!*instance && x_begin(instance, module) != 0) {
    set_status(st, -5002);
    return 1;
  }
  xor_instance *in = static_cast<xor_instance *>(*instance);
  if (m->refuse) {
    set_status(st, 17, 0, "xor module refuses the client");
    st->secondary = 7;
    return 1;
  }
  if (m->handshake && in->step == 0) {
    int r = hs_take(in, src, k_hello, nullptr);
    if (r < 0) return bad_handshake(st);
    if (r == 0) {
      set_status(st, CSM_ST_WAIT);
      return 0;
    }
    in->step = 1;
    *out = text_buffer(in, k_ready, strlen(k_ready));
    set_status(st, CSM_ST_SEND_WAIT);
    return 0;
  }
  if (m->handshake) {
    int r = hs_take(in, src, k_fin, &in->held);
    if (r < 0) return bad_handshake(st);
    if (r == 0) {
      set_status(st, CSM_ST_WAIT);
      return 0;
    }
  }
  auto *cred = info ? static_cast<asf_credentials *>(info->words[0]) : nullptr;
  if (m->user[0] && cred) {
    cred->kind = ASF_CRED_USER;
    cred->user = m->user;
  }
  if (m->anon && cred) cred->kind = ASF_CRED_NONE;
  set_status(st, in->held.empty() ? CSM_ST_FINISHED : CSM_ST_FINISHED_DATA);
  return 0;
}

int32_t x_wrap(void *instance, csm_buffer *src, csm_buffer **out, csm_status *st) {
  xor_instance *in = static_cast<xor_instance *>(instance);
  if (in->module->wrapfail) {
    *out = nullptr;
    set_status(st, in->module->wrapfail, 0, "xor module cannot wrap");
    st->secondary = 99;
    return 1;
  }
  if (in->module->bowout_at && ++in->module->wraps == in->module->bowout_at) {
    *out = nullptr;
    set_status(st, -5008, CSM_DETAIL_BOW_OUT, "xor module bows out");
    return 1;
  }
  if (in->module->ask && in->asked == 0) {
    in->asked = 1;
    in->kept.assign(static_cast<const char *>(src->data), static_cast<size_t>(src->size));
    *out = text_buffer(in, "XOR-ASK", 7);
    set_status(st, CSM_ST_SEND_WAIT);
    return 0;
  }
  if (in->asked == 1) {
    *out = nullptr;
    if (src->size != 7 || memcmp(src->data, "XOR-ANS", 7) != 0) {
      set_status(st, -5003, 0, "xor answer not understood");
      return 1;
    }
    in->asked = 2;
    csm_buffer kept{in->kept.data(), static_cast<int32_t>(in->kept.size())};
    int32_t rc = transform(in, &kept, out, st);
    if (rc == 0) set_status(st, CSM_ST_FINISHED);
    return rc;
  }
  if (in->module->split && src->size >= 2) {
    // Two halves of the same input: status 2 says the second one follows.
    int32_t half = src->size / 2;
    csm_buffer part = in->second_half
                          ? csm_buffer{static_cast<char *>(src->data) + half, src->size - half}
                          : csm_buffer{src->data, half};
    int32_t rc = transform(in, &part, out, st);
    if (rc == 0) set_status(st, in->second_half ? CSM_ST_FINISHED : CSM_ST_FINISHED_DATA);
    in->second_half = !in->second_half;
    return rc;
  }
  int32_t rc = transform(in, src, out, st);
  if (rc == 0) set_status(st, CSM_ST_FINISHED);
  return rc;
}

int32_t x_unwrap(void *instance, csm_buffer *src, csm_buffer **out, csm_status *st) {
  xor_instance *in = static_cast<xor_instance *>(instance);
  if (in->greeting && src->size == 0) {
    in->greeting = false;
    csm_buffer *b = in->module->services->buffers->new_sized(2);
    memcpy(b->data, "hi", 2);
    *out = b;
    set_status(st, CSM_ST_FINISHED);
    return 0;
  }
  if (!in->held.empty() && src->size == 0) {
    // The bytes that came with the handshake's last message are a block of
    // data like any other; they are counted, but never bowed out of (the
    // chain would pass on the empty input in their place).
    ++in->module->unwraps;
    csm_buffer held{in->held.data(), static_cast<int32_t>(in->held.size())};
    int32_t rc = transform(in, &held, out, st);
    in->held.clear();
    if (rc == 0) set_status(st, CSM_ST_FINISHED);
    return rc;
  }
  if (in->module->answer && src->size == 7 && memcmp(src->data, "XOR-ASK", 7) == 0) {
    if (in->answered) {
      in->answered = false;
      *out = nullptr;
      set_status(st, CSM_ST_WAIT);
      return 0;
    }
    in->answered = in->module->answer == CSM_ST_SEND_AGAIN;
    *out = text_buffer(in, "XOR-ANS", 7);
    set_status(st, in->module->answer);
    return 0;
  }
  if (in->module->bowout_at && ++in->module->unwraps == in->module->bowout_at) {
    *out = nullptr;
    set_status(st, -5008, CSM_DETAIL_BOW_OUT, "xor module bows out");
    return 1;
  }
  int32_t rc = transform(in, src, out, st);
  if (rc == 0) set_status(st, CSM_ST_FINISHED);
  return rc;
}

int32_t x_drop(void **instance, csm_buffer **out, csm_status *st);

int32_t x_end(void **instance, csm_buffer *, csm_buffer **out, csm_status *st) {
  xor_instance *in = static_cast<xor_instance *>(*instance);
  if (in && in->module->bye && in->step != -1) {
    in->step = -1;
    *out = text_buffer(in, "XOR-BYE", 7);
    set_status(st, CSM_ST_SEND_AGAIN);
    return 0;
  }
  return x_drop(instance, out, st);
}

int32_t x_drop(void **instance, csm_buffer **out, csm_status *st) {
  xor_instance *in = static_cast<xor_instance *>(*instance);
  if (in) --in->module->instances;
  delete in;
  *instance = nullptr;
  *out = nullptr;
  set_status(st, CSM_ST_FINISHED);
  return 0;
}

int32_t x_abort(void **instance, char *, csm_status *st) {
  csm_buffer *none;
  return x_drop(instance, &none, st);
}

int32_t x_release(void *instance, csm_buffer *b, csm_status *st) {
  static_cast<xor_instance *>(instance)->module->services->buffers->destroy(b);
  set_status(st, 0);
  return 0;
}

const char *option(const char *opts, const char *word) {
  size_t n = strlen(word);
  for (const char *p = opts; p && *p;) {
    while (*p == ' ') ++p;
    if (!strncmp(p, word, n) && (p[n] == '\0' || p[n] == ' ' || p[n] == '=')) return p + n;
    while (*p && *p != ' ') ++p;
  }
  return nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t csm_init(
    void **module, const csm_services *services, csm_ops *ops, char *global_options,
    int32_t *module_flags, csm_status *st) {
  if (const char *f = option(global_options, "fail")) {
    set_status(st, *f == '=' ? atoi(f + 1) : 17, 0, "xor module refuses to start");
    return 1;
  }
  // A module started with a version the layer refuses is never terminated:
  // it gets the static record, so that nothing of it is left allocated.
  static xor_module refused;
  const char *v = option(global_options, "version");
  xor_module *m = v ? &refused : static_cast<xor_module *>(calloc(1, sizeof(xor_module)));
  if (!m) {
    set_status(st, -5002);
    return 1;
  }
  m->services = services;
  m->key = 0x5a;
  if (const char *k = option(global_options, "key"); k && *k == '=')
    m->key = static_cast<unsigned char>(strtol(k + 1, nullptr, 0));
  if (const char *b = option(global_options, "bowout"); b && *b == '=') m->bowout_at = atoi(b + 1);
  if (const char *w = option(global_options, "wrapfail"); w && *w == '=') m->wrapfail = atoi(w + 1);
  m->wait = option(global_options, "wait") != nullptr;
  m->greet = option(global_options, "greet") != nullptr;
  m->handshake = option(global_options, "handshake") != nullptr;
  m->refuse = option(global_options, "refuse") != nullptr;
  m->anon = option(global_options, "anon") != nullptr;
  m->split = option(global_options, "split") != nullptr;
  m->bye = option(global_options, "bye") != nullptr;
  m->ask = option(global_options, "ask") != nullptr;
  if (const char *a = option(global_options, "answer"); a && *a == '=') m->answer = atoi(a + 1);
  if (const char *u = option(global_options, "user"); u && *u == '=') {
    size_t n = strcspn(u + 1, " ");
    if (n >= sizeof m->user) n = sizeof m->user - 1;
    memcpy(m->user, u + 1, n);
    m->user[n] = '\0';
  }
  ops->version = 1;
  if (v && *v == '=') ops->version = atoi(v + 1);
  ops->terminate = x_terminate;
  ops->begin_connect = x_begin_connect;
  ops->begin_accept = x_begin_accept;
  ops->wrap = x_wrap;
  ops->unwrap = x_unwrap;
  ops->end = x_end;
  ops->abort = x_abort;
  ops->release_buffer = x_release;
  *module_flags = 0;
  *module = m;
  set_status(st, 0);
  return 0;
}

extern "C" __attribute__((visibility("default"))) int csm_xor_terminates(void) {
  return terminates;
}
