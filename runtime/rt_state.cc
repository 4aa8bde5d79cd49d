// Thread state record, process client record and the release of a finished
// thread's runtime memory.
#include "runtime/rt_state.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "runtime/env_settings.h"
#include "runtime/loc_init.h"
#include "runtime/mpool.h"
#include "runtime/sqli_trace.h"
#include "runtime/rt_thread_exit.h"
#include "runtime/rt_tls.h"

namespace {

std::atomic<rt_client_rec *> g_client{nullptr};
std::mutex g_client_mu;

// Frees what the runtime holds for a thread that ends. The main thread keeps
// everything until the process ends, because exit handlers may still read
// settings through pointers that env_get handed out.
struct thread_exit_guard {
  bool armed = false;
  ~thread_exit_guard() {
    if (!armed || gettid() == getpid()) return;
    env_release_thread();
    rt_tls_block *b = rt_tls();
    if (rt_thread_state *ts = b->thread_state) {
      mpool_release(ts->msg_pool);
      if (ts->cat_stream) fclose(ts->cat_stream);
      free(ts->work_buf);
      free(ts->window_buf);
      free(ts->error_text_buf);
      free(ts);
      b->thread_state = nullptr;
    }
  }
};

thread_local thread_exit_guard t_exit_guard;

}  // namespace

void rt_thread_exit_arm(void) { t_exit_guard.armed = true; }

extern "C" rt_thread_state *rt_thread_state_get(void) {
  rt_tls_block *b = rt_tls();
  if (b->thread_state == nullptr) {
    auto *ts = static_cast<rt_thread_state *>(calloc(1, sizeof(rt_thread_state)));
    if (ts == nullptr) return nullptr;
    ts->start_status = 0;
    b->thread_state = ts;
    rt_thread_exit_arm();
  }
  return b->thread_state;
}

extern "C" int32_t rt_thread_init_status(void) {
  rt_thread_state *ts = rt_thread_state_get();
  return ts ? ts->start_status : 0;
}

extern "C" void *rt_msg_pool_get(void) {
  rt_thread_state *ts = rt_tls()->thread_state;
  return ts ? ts->msg_pool : nullptr;
}

extern "C" int32_t rt_msg_pool_set(void *pool) {
  rt_thread_state *ts = rt_thread_state_get();
  if (ts == nullptr) return -1;
  ts->msg_pool = pool;
  return 0;
}

// Makes the process record once: *created tells whether this call made it.
// The trace is started after the record is visible, so that the trace's own
// rt_client_get finds it without running locale start-up.
static rt_client_rec *client_make(bool *created) {
  *created = false;
  {
    std::lock_guard<std::mutex> lock(g_client_mu);
    if (rt_client_rec *c = g_client.load(std::memory_order_acquire)) return c;
    auto *c = static_cast<rt_client_rec *>(calloc(1, sizeof(rt_client_rec)));
    if (c == nullptr) return nullptr;
    c->start_status = 0;
    g_client.store(c, std::memory_order_release);
    *created = true;
  }
  sqli_trace_init();
  return g_client.load(std::memory_order_acquire);
}

extern "C" rt_client_rec *rt_client_new(void) {
  bool created;
  return client_make(&created);
}

extern "C" rt_client_rec *rt_client_get(void) {
  if (rt_client_rec *c = g_client.load(std::memory_order_acquire)) return c;
  bool created;
  rt_client_rec *c = client_make(&created);
  if (c == nullptr || !created) return c;
  if (loc_ensure_init() != 0) return nullptr;
  return c;
}

extern "C" int32_t rt_is_client_side(void) {
  rt_client_rec *c = g_client.load(std::memory_order_acquire);
  return c ? c->client_side : 0;
}

extern "C" rt_client_rec *rt_set_client_side(int32_t flag) {
  rt_client_rec *c = g_client.load(std::memory_order_acquire);
  if (c) c->client_side = flag;
  return c;
}

extern "C" int32_t rt_client_init_status(void) {
  rt_client_rec *c = rt_client_get();
  return c ? c->start_status : 0;
}
