// Core of the Win32 stand-in: last error, state root, fault injection, clock.
#include "win32/w32_core.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One value per thread, as in Win32, so a failing call in one thread does not disturb another's
// error code.
thread_local DWORD t_last_error = 0;

std::mutex g_root_mu;
std::string g_root;
bool g_root_set = false;

// One armed fault: skip is used up first, and only then does count run down.
struct fault {
  std::string call;
  int skip;
  int count;
  DWORD error;
};
std::mutex g_fault_mu;
std::vector<fault> g_faults;

// Null means the real clock or sleep is used.
std::atomic<w32_clock_fn> g_clock{nullptr};
std::atomic<w32_sleep_fn> g_sleep{nullptr};

std::mutex g_vt_mu;
int64_t g_vt_now = 0;
w32_sleep_log g_vt_log{};

// Creates each prefix in turn: "/a/b" makes "/a", then "/a/b". The result of mkdir is ignored,
// since it also fails for directories that already exist; other failures show up only when the
// path is used.
void make_dirs(const std::string &path) {
  for (size_t i = 1; i <= path.size(); i++) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      mkdir(part.c_str(), 0700);
    }
  }
}

int64_t real_clock() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void real_sleep(DWORD ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = (long)(ms % 1000) * 1000000L;
  // When a signal interrupts the sleep, nanosleep leaves the remaining time in ts, so the loop
  // sleeps only the rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int64_t virtual_clock() {
  std::lock_guard<std::mutex> g(g_vt_mu);
  return g_vt_now;
}

void virtual_sleep(DWORD ms) {
  std::lock_guard<std::mutex> g(g_vt_mu);
  g_vt_now += ms;
  g_vt_log.calls++;
  g_vt_log.total_ms += ms;
  g_vt_log.last_ms = ms;
}

}  // namespace

std::atomic<bool> w32_fault_any{false};

extern "C" DWORD GetLastError(void) { return t_last_error; }
extern "C" void SetLastError(DWORD code) { t_last_error = code; }

// Resolves the root on the first call and caches it; a variable that is set but empty counts as
// unset. The result refers to g_root itself, so do not keep it across w32_root_reset.
const std::string &w32_root() {
  std::lock_guard<std::mutex> g(g_root_mu);
  if (!g_root_set) {
    const char *r = getenv("TAVL_W32_ROOT");
    if (r && *r) {
      g_root = r;
    } else {
      const char *xdg = getenv("XDG_STATE_HOME");
      std::string base;
      if (xdg && *xdg) {
        base = xdg;
      } else {
        const char *home = getenv("HOME");
        base = std::string(home && *home ? home : "/tmp") + "/.local/state";
      }
      g_root = base + "/taverlin/w32";
    }
    while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
    make_dirs(g_root);
    g_root_set = true;
  }
  return g_root;
}

void w32_root_reset() {
  std::lock_guard<std::mutex> g(g_root_mu);
  g_root_set = false;
  g_root.clear();
}

// Only the parents are created: for "registry/HOST/HKLM" that is registry/HOST, and the last part
// is left to the caller.
std::string w32_root_path(const std::string &sub) {
  std::string p = w32_root() + "/" + sub;
  size_t slash = p.rfind('/');
  if (slash != std::string::npos && slash > 0) make_dirs(p.substr(0, slash));
  return p;
}

void w32_fault_arm(const char *call, int count, DWORD error, int skip) {
  std::lock_guard<std::mutex> g(g_fault_mu);
  g_faults.push_back(fault{call, skip, count, error});
  w32_fault_any = true;
}

void w32_fault_clear() {
  std::lock_guard<std::mutex> g(g_fault_mu);
  g_faults.clear();
  w32_fault_any = false;
}

// The first entry with this name decides, and a skipped call returns at once without looking at
// later ones. Armed with skip 1 and count 2, four calls give false, true, true, false.
bool w32_fault_hit(const char *call) {
  if (!w32_fault_any.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> g(g_fault_mu);
  for (size_t i = 0; i < g_faults.size(); i++) {
    fault &f = g_faults[i];
    if (f.call != call) continue;
    if (f.skip > 0) {
      f.skip--;
      return false;
    }
    // Copied out because f refers into the vector and the erase below may remove that element.
    DWORD err = f.error;
    if (f.count > 0 && --f.count == 0) g_faults.erase(g_faults.begin() + (long)i);
    if (g_faults.empty()) w32_fault_any = false;
    t_last_error = err;
    return true;
  }
  return false;
}

// Spent faults are erased from the list, so being present means being armed.
bool w32_fault_armed(const char *call) {
  std::lock_guard<std::mutex> g(g_fault_mu);
  for (const fault &f : g_faults)
    if (f.call == call) return true;
  return false;
}

void w32_set_clock(w32_clock_fn fn) { g_clock = fn; }
void w32_set_sleep(w32_sleep_fn fn) { g_sleep = fn; }

int64_t w32_now_ms() {
  // Loaded once, so the null test and the call use the same pointer even if another thread swaps
  // the hook.
  w32_clock_fn fn = g_clock.load();
  return fn ? fn() : real_clock();
}

// The clock value and log are set before the hooks are installed, so the first hooked call already
// sees start_ms.
void w32_use_virtual_time(int64_t start_ms) {
  {
    std::lock_guard<std::mutex> g(g_vt_mu);
    g_vt_now = start_ms;
    g_vt_log = w32_sleep_log{};
  }
  w32_set_clock(virtual_clock);
  w32_set_sleep(virtual_sleep);
}

w32_sleep_log w32_sleep_log_get() {
  std::lock_guard<std::mutex> g(g_vt_mu);
  return g_vt_log;
}

void w32_sleep_log_reset() {
  std::lock_guard<std::mutex> g(g_vt_mu);
  g_vt_log = w32_sleep_log{};
}

extern "C" void Sleep(DWORD ms) {
  w32_sleep_fn fn = g_sleep.load();
  if (fn)
    fn(ms);
  else
    real_sleep(ms);
}

// Keeps the low 32 bits, so the count wraps about every 49.7 days, as the Win32 call does.
extern "C" DWORD GetTickCount(void) { return (DWORD)(uint64_t)w32_now_ms(); }
