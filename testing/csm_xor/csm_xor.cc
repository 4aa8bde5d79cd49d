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
// The module counts its instances and terminate calls in the module record,
// which csm_xor_counters reads for the tests.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/csm_module.h"

namespace {

struct xor_module {
  const csm_services *services;
  unsigned char key;
  int bowout_at;
  int wraps;
  int instances;
  int wrapfail;
  bool wait;
  bool greet;
};

int terminates = 0;

struct xor_instance {
  xor_module *module;
  bool greeting;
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

int32_t x_terminate(void **module, csm_status *st) {
  ++terminates;
  free(*module);
  *module = nullptr;
  set_status(st, 0);
  return 0;
}

int32_t x_begin(void **instance, void *module) {
  xor_instance *in = static_cast<xor_instance *>(calloc(1, sizeof(xor_instance)));
  if (!in) return 1;
  in->module = static_cast<xor_module *>(module);
  ++in->module->instances;
  *instance = in;
  return 0;
}

int32_t x_begin_connect(void **instance, void *module, csm_conn_info *, csm_buffer *,
                        csm_buffer **out, int32_t, char *, csm_status *st) {
  *out = nullptr;
  if (x_begin(instance, module) != 0) {
    set_status(st, -5002);
    return 1;
  }
  xor_instance *in = static_cast<xor_instance *>(*instance);
  if (in->module->wait) {
    set_status(st, CSM_ST_WAIT);
    return 0;
  }
  in->greeting = in->module->greet;
  set_status(st, in->greeting ? CSM_ST_FINISHED_DATA : CSM_ST_FINISHED);
  return 0;
}

int32_t x_begin_accept(void **instance, void *module, csm_conn_info *, csm_buffer *,
                       csm_buffer **out, char *, csm_status *st) {
  return x_begin_connect(instance, module, nullptr, nullptr, out, 0, nullptr, st);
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
  int32_t rc = transform(in, src, out, st);
  if (rc == 0) set_status(st, CSM_ST_FINISHED);
  return rc;
}

int32_t x_end(void **instance, csm_buffer *, csm_buffer **out, csm_status *st) {
  xor_instance *in = static_cast<xor_instance *>(*instance);
  if (in) --in->module->instances;
  free(in);
  *instance = nullptr;
  *out = nullptr;
  set_status(st, CSM_ST_FINISHED);
  return 0;
}

int32_t x_abort(void **instance, char *, csm_status *st) {
  csm_buffer *none;
  return x_end(instance, nullptr, &none, st);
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
