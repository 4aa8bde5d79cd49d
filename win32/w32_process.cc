// Processes of the Win32 stand-in.
#include "win32/w32_process.h"

#include <ctype.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "win32/w32_core.h"

namespace {

// Nothing is cached: each call reads the sources again, so a change to the environment or the file
// shows at once.
std::string computer_name() {
  std::string name;
  const char *env = getenv("TAVL_W32_COMPUTERNAME");
  if (env && *env) {
    name = env;
  } else {
    std::string file = w32_root() + "/computername";
    if (FILE *f = fopen(file.c_str(), "r")) {
      char line[256];
      if (fgets(line, sizeof line, f)) name = line;
      fclose(f);
    }
    while (!name.empty() && isspace((unsigned char)name.back())) name.pop_back();
    // A file that is missing, empty or starts with a blank line leaves the name empty, so the host
    // name is used instead.
    if (name.empty()) {
      const char *h = getenv("TAVL_W32_HOSTNAME");
      char host[256] = "";
      if (h && *h) {
        snprintf(host, sizeof host, "%s", h);
      } else if (gethostname(host, sizeof host - 1) != 0) {
        host[0] = 0;
      }
      // gethostname need not terminate a name it had to cut, so the last byte is forced to NUL.
      host[sizeof host - 1] = 0;
      name = host;
      size_t dot = name.find('.');
      if (dot != std::string::npos) name.resize(dot);
    }
  }
  if (name.size() > MAX_COMPUTERNAME_LENGTH) name.resize(MAX_COMPUTERNAME_LENGTH);
  for (char &c : name) c = (char)toupper((unsigned char)c);
  // Reached when the host name also gave nothing, for example after gethostname failed.
  if (name.empty()) name = "LOCALHOST";
  return name;
}

}  // namespace

int w32_exit_status(UINT code) {
  if (code != 0 && (code & 0xFF) == 0) return 255;
  return (int)(code & 0xFF);
}

extern "C" void ExitProcess(UINT code) { exit(w32_exit_status(code)); }

extern "C" DWORD GetCurrentProcessId(void) { return (DWORD)getpid(); }

constinit thread_local DWORD w32_thread_id_cache = 0;

namespace {

void forget_thread_id() { w32_thread_id_cache = 0; }
// Registered during static initialization. Without it a forked child would go on reporting the
// parent's thread id from the copied cache.
[[maybe_unused]] const int k_thread_id_atfork = pthread_atfork(nullptr, nullptr, forget_thread_id);

}  // namespace

extern "C" DWORD GetCurrentThreadId(void) {
  // 0 can mark an empty cache because no Linux thread has the id 0.
  if (w32_thread_id_cache == 0) w32_thread_id_cache = (DWORD)syscall(SYS_gettid);
  return w32_thread_id_cache;
}

// GetComputerNameA and W: the name with its terminator into buf, *size the
// length without it; when it does not fit, *size is the room it needs.
template <typename C>
static BOOL computer_name_copy(C *buf, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string name = computer_name();
  // A null buf takes the same way as a short one, so a caller can ask for the size first: for
  // "SIXCHR" it gets 7.
  if (!buf || *size < name.size() + 1) {
    *size = (DWORD)name.size() + 1;
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  // Runs up to and including name.size(), where a std::string holds its NUL, so the terminator is
  // copied by the same loop.
  for (size_t i = 0; i <= name.size(); i++) buf[i] = (C)(unsigned char)name[i];
  *size = (DWORD)name.size();
  return TRUE;
}

extern "C" BOOL GetComputerNameA(LPSTR buf, LPDWORD size) {
  if (W32_FAULT("GetComputerNameA")) return FALSE;
  return computer_name_copy(buf, size);
}

extern "C" BOOL GetComputerNameW(LPWSTR buf, LPDWORD size) {
  if (W32_FAULT("GetComputerNameW")) return FALSE;
  return computer_name_copy(buf, size);
}
