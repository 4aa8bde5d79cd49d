// creates: registers a program as a service.
#include "setup/creates.h"

#include <stdio.h>
#include <string.h>

#include "win32/w32_core.h"
#include "win32/w32_errtext.h"
#include "win32/w32_process.h"
#include "win32/w32_services.h"

namespace {

// Checks the command line and joins the binary path before the service control manager is opened,
// so a bad argument count or an overlong path makes no manager call. A failing step ends the
// process through svcsetup_fail, so code after a check can rely on it having passed. System
// failures are reported from the last error, so no other call may come between the failed call and
// its report.
const char kUsage[] =
    "USAGE: creates <service image path> <service name> <display name> <username> <password>";

// A report whose system text could not be had either: no third try.
[[noreturn]] void fail_without_text(const char *text, DWORD code) {
  printf("%s: %lu\n", text, (unsigned long)code);
  ExitProcess(1);
}

// The code is read first because a failing FormatMessageA replaces the last error. That second
// error is then reported instead, with nested set, so the recursion goes one level deep at most.
[[noreturn]] void report_system(const char *text, bool nested) {
  DWORD code = GetLastError();
  char *msg = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&msg), 0,
      nullptr);
  if (n == 0) {
    if (nested) fail_without_text(text, GetLastError());
    report_system("FormatMessage() failed", true);
  }
  printf("%s: %lu: %s\n", text, (unsigned long)code, msg);
  LocalFree(msg);
  ExitProcess(1);
}

}  // namespace

void svcsetup_fail(int mode, const char *text) {
  if (mode == SVCSETUP_USAGE) {
    printf("%s\n", text);
    ExitProcess(1);
  }
  report_system(text, false);
}

bool creates_binary_path(const char *image, const char *name, char *out) {
  memset(out, 0, CREATES_PATH_MAX);
  // snprintf returns the full length needed without the NUL, so a cut text shows as n at or above
  // the limit: a 2044-byte image and a 3-byte name need 2048 and are refused.
  int n = snprintf(out, CREATES_PATH_MAX, "%s %s", image, name);
  if (n >= 0 && n < CREATES_PATH_MAX) return true;
  memset(out, 0, CREATES_PATH_MAX);
  return false;
}

int creates_main(int argc, char **argv) {
  if (argc != 6) svcsetup_fail(SVCSETUP_USAGE, kUsage);
  const char *image = argv[1], *name = argv[2], *display = argv[3], *user = argv[4],
             *password = argv[5];
  char binary_path[CREATES_PATH_MAX];
  if (!creates_binary_path(image, name, binary_path))
    svcsetup_fail(SVCSETUP_USAGE,
                  "Binary path too long: the service image path, a blank and the service name "
                  "must fit in 2047 bytes");

  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!scm) svcsetup_fail(SVCSETUP_SYSTEM, "OpenSCManager() failed");
  SC_HANDLE svc = CreateServiceA(scm, name, display, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, binary_path, nullptr,
                                 nullptr, nullptr, user, password);
  if (!svc) svcsetup_fail(SVCSETUP_SYSTEM, "CreateService() failed");
  CloseServiceHandle(svc);
  CloseServiceHandle(scm);
  return 0;
}
