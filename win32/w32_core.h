// Core of the Win32 stand-in: the thread's last error, the state root, the
// fault-injection hook and the replaceable clock and sleep.
//
// Every stand-in call begins with W32_FAULT("Name"): when a test armed a fault
// for that call name, the call fails at once with the chosen Win32 error, as
// the real call would report it (last error set, the call's failure result).
#pragma once
#include <stdint.h>

#include <atomic>
#include <string>
#include "win32/w32_types.h"

extern "C" {
DWORD GetLastError(void);
void SetLastError(DWORD code);
}

// The directory that holds all stand-in state: $TAVL_W32_ROOT, else
// ${XDG_STATE_HOME:-$HOME/.local/state}/taverlin/w32. Read once; tests that
// change the variable call w32_root_reset(). The directory is created on demand.
const std::string &w32_root();
void w32_root_reset();
// <root>/<sub>, creating the parents of the result.
std::string w32_root_path(const std::string &sub);

// Fault injection. After `skip` successful calls named `call`, the next
// `count` calls fail with `error` (a Win32 code; 0 is allowed and then the call
// fails with last error 0). count < 0 fails every call until cleared.
void w32_fault_arm(const char *call, int count, DWORD error, int skip = 0);
void w32_fault_clear();
// True when an armed fault hit this call; then SetLastError(error) was done.
bool w32_fault_hit(const char *call);
// True while a fault armed for `call` has not failed all its calls yet (a
// test stepping `skip` through every call of an operation stops there).
bool w32_fault_armed(const char *call);
// True while any fault is armed: read inline by W32_FAULT, so that a call
// made with nothing armed (every call outside a fault test) costs one load.
extern std::atomic<bool> w32_fault_any;
#define W32_FAULT(name) (w32_fault_any.load(std::memory_order_relaxed) && w32_fault_hit(name))

// Clock and sleep. The clock gives milliseconds since the Unix epoch; Sleep
// calls the sleep hook. Tests install hooks so that no test really sleeps.
typedef int64_t (*w32_clock_fn)(void);
typedef void (*w32_sleep_fn)(DWORD ms);
void w32_set_clock(w32_clock_fn fn);  // null restores the real clock
void w32_set_sleep(w32_sleep_fn fn);  // null restores the real sleep
int64_t w32_now_ms();

// A test sleep hook that advances a virtual clock and records the calls.
struct w32_sleep_log {
  int calls;
  int64_t total_ms;
  DWORD last_ms;
};
void w32_use_virtual_time(int64_t start_ms);  // installs the virtual clock and sleep
w32_sleep_log w32_sleep_log_get();
void w32_sleep_log_reset();

extern "C" {
void Sleep(DWORD ms);
DWORD GetTickCount(void);
}
