// Browse sessions of a recover and the media database cache of the stand-in.
#include <cstdint>

#include "storage_manager/psv.h"

namespace {
int g_cache_size = 0;
uintptr_t g_next_session = 0;
}  // namespace

extern "C" {

void mdb_cache_setsize(int n) { g_cache_size = n < 0 ? 0 : n; }

void *psvrm_newsession(const psvrm_req *req, int) {
  if (psv_fault("psvrm_newsession")) return nullptr;
  ++g_next_session;
  psv_journal("psvrm_newsession client=%s name=%s id=%lu", req->client != nullptr ? req->client : "",
              req->ssname != nullptr ? req->ssname : "", static_cast<unsigned long>(g_next_session));
  return reinterpret_cast<void *>(g_next_session);
}

void psvrm_session(const psvrm_req *req) {
  psv_journal("psvrm_session end=%u id=%lu", req->flag64,
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(req->session_id)));
}

void psvrm_host(const char *) {}

}  // extern "C"
