// Client of the server's message service (see msgsrv.h).
#include "server_config/msgsrv.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "server_config/kqfile.h"
#include "win32/w32_core.h"
#include "win32/w32_file.h"
#include "win32/w32_pipes.h"
#include "win32/w32_services.h"

namespace {

// lost is set when the service cannot be started or an exchange fails, and makes the next
// msgsrv_send reconnect. announced tells whether the server name was accepted, and first_success
// whether a message has ever been acknowledged since the last reset.
struct msgsrv_state {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  bool initialised = false;
  bool lost = false;
  bool announced = false;
  bool first_success = false;
};

msgsrv_state g_ms;

}  // namespace

// Returns 1 when the service already runs or a start was requested, else 0 with the system error
// in *error. A null name gives 0 with error 0.
extern "C" int32_t msgsrv_start_service(const char *name, DWORD argc, const char **argv, DWORD *error) {
  DWORD dummy;
  // Lets the code below store the error without testing the pointer each time.
  if (!error) error = &dummy;
  *error = 0;
  if (!name) return 0;
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!scm) {
    *error = GetLastError();
    return 0;
  }
  SC_HANDLE svc = OpenServiceA(scm, name, SERVICE_QUERY_STATUS | SERVICE_START);
  if (!svc) {
    *error = GetLastError();
    // The error was read before this call, which may change the last error.
    CloseServiceHandle(scm);
    return 0;
  }
  int32_t result = 1;
  SERVICE_STATUS st;
  if (!QueryServiceStatus(svc, &st)) {
    *error = GetLastError();
    result = 0;
  } else if (st.dwCurrentState != SERVICE_RUNNING) {
    if (!StartServiceA(svc, argc, argv)) {
      *error = GetLastError();
      result = 0;
    } else {
      // StartServiceA returns before the service is ready, so it gets a fixed time. Its state is
      // not queried again.
      Sleep(MSGSRV_START_WAIT_MS);
    }
  }
  CloseServiceHandle(svc);
  CloseServiceHandle(scm);
  return result;
}

extern "C" int32_t msgsrv_handshake(void) {
  const char *server = getenv("TAVERLINSERVER");
  if (!server || g_ms.pipe == INVALID_HANDLE_VALUE) return 0;
  char reply[MSGSRV_HANDSHAKE_REPLY];
  DWORD got = 0;
  // Sends the name without its closing NUL, unlike msgsrv_send, and accepts a reply that starts
  // with 'S'.
  if (!TransactNamedPipe(g_ms.pipe, (LPVOID)server, (DWORD)strlen(server), reply, sizeof reply, &got, nullptr) ||
      got < 1)
    return 0;
  return reply[0] == 'S' ? 1 : 0;
}

extern "C" int32_t msgsrv_connect(void) {
  int tries = MSGSRV_PIPE_TRIES;
  bool skip = false;
  // The first connection starts the service and tries the pipe several times. After a loss there
  // is one try and no service start, so a dead service delays later messages less.
  if (!g_ms.lost) {
    DWORD err;
    if (!msgsrv_start_service(MSGSRV_SERVICE, 0, nullptr, &err)) {
      g_ms.lost = true;
      skip = true;
    }
  } else {
    tries = 1;
  }
  if (!skip) {
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int i = 0; i < tries; i++) {
      h = CreateFileA(MSGSRV_PIPE, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) break;
      if (g_ms.lost) break;
      // Read before Sleep, so that the wait cannot disturb the error that is tested afterwards.
      DWORD err = GetLastError();
      Sleep(MSGSRV_RETRY_MS);
      if (err == ERROR_PIPE_BUSY) WaitNamedPipeA(MSGSRV_PIPE, NMPWAIT_USE_DEFAULT_WAIT);
    }
    if (h != INVALID_HANDLE_VALUE) {
      // A client pipe opens in byte mode, while TransactNamedPipe needs message mode.
      DWORD mode = PIPE_READMODE_MESSAGE;
      if (!SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) {
        CloseHandle(h);
        g_ms.announced = false;
        return 0;
      }
      g_ms.announced = true;
      // The old pipe is closed only once its replacement is ready.
      if (g_ms.pipe != INVALID_HANDLE_VALUE) CloseHandle(g_ms.pipe);
      g_ms.pipe = h;
      g_ms.lost = false;
    }
  }
  // A refused handshake clears announced but does not change the result.
  if (g_ms.announced && !g_ms.lost) g_ms.announced = msgsrv_handshake() != 0;
  return g_ms.lost ? 0 : 1;
}

extern "C" int32_t msgsrv_send(char cls, const char *text) {
  if (!text) text = "";
  if (!g_ms.initialised || g_ms.lost) {
    if (msgsrv_connect() == 0) return -2;
    g_ms.initialised = true;
  }
  size_t len = strlen(text);
  // The 4 bytes are the "S|", class and "|" put before the text. A text that is too long is
  // refused, not cut.
  if (len + 4 > MSGSRV_TEXT_MAX) return -1;
  char buf[MSGSRV_BUFFER] = {};
  int n = snprintf(buf, sizeof buf, "%c|%c|%s", 'S', cls, text);
  char reply[MSGSRV_REPLY];
  DWORD got = 0;
  if (!TransactNamedPipe(g_ms.pipe, buf, (DWORD)n + 1, reply, sizeof reply, &got, nullptr)) {
    // This message is not sent again; only the next one reconnects.
    g_ms.lost = true;
    return -1;
  }
  if (got < 1 || reply[0] != 'S') return -1;
  if (!g_ms.first_success) {
    g_ms.first_success = true;
    // 2 marks the first acknowledged message and 1 each later one, until msgsrv_reset.
    return 2;
  }
  return 1;
}

extern "C" void msgsrv_console(kqfile *stream, const char *format, ...) {
  if (!format) return;
  char text[MSGSRV_TEXT_MAX + 1];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n <= 0) return;
  // Measured again because n is the full length, which exceeds the buffer when the text was cut.
  size_t len = strlen(text);
  // A lone newline is only written to the console. The result is ignored, so the text still
  // reaches the console when the service is unavailable.
  if (strcmp(format, "\n") != 0) msgsrv_send('E', text);
  HANDLE out = INVALID_HANDLE_VALUE;
  // For other streams both tests fail, and the text goes to the service alone.
  if (stream == kqfile_std(1)) out = GetStdHandle(STD_OUTPUT_HANDLE);
  else if (stream == kqfile_std(2)) out = GetStdHandle(STD_ERROR_HANDLE);
  if (out == INVALID_HANDLE_VALUE || !out) return;
  DWORD put;
  WriteFile(out, text, (DWORD)len, &put, nullptr);
}

extern "C" void msgsrv_reset(void) {
  if (g_ms.pipe != INVALID_HANDLE_VALUE) CloseHandle(g_ms.pipe);
  g_ms = msgsrv_state{};
}
