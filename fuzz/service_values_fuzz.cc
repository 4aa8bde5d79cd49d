// Stored service values from outside (a registry that any process may have
// written): whatever "Type", "Start", "ImagePath", "DeleteFlag" and the run
// state hold, the service calls give a result or a Win32 error, and a state
// they report is a real one.
// fuzz-libs: tavl_win32
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "win32/w32_core.h"
#include "win32/w32_reg_text.h"
#include "win32/w32_registry.h"
#include "win32/w32_services.h"

namespace {

const char kKey[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\fz";
const char *const kNames[] = {"Type", "Start", "ImagePath", "DeleteFlag", "CurrentState"};
std::string g_dir;

void remove_root() {
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char dir[] = "/tmp/svcfuzzXXXXXX";
  if (!mkdtemp(dir)) abort();
  g_dir = dir;
  atexit(remove_root);
  setenv("TAVL_W32_ROOT", dir, 1);
  setenv("TAVL_W32_COMPUTERNAME", "FUZZBOX", 1);
  w32_root_reset();
  return 0;
}

// Records of [value 0-4][type][length][bytes]; the last one may be cut short.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  w32_reg_delete_tree(kKey, nullptr);
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!scm) abort();
  SC_HANDLE svc = CreateServiceA(scm, "fz", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "/bin/sh fz", nullptr,
                                 nullptr, nullptr, nullptr, nullptr);
  if (!svc) abort();
  HKEY key = nullptr, status = nullptr;
  if (w32_reg_open_path(kKey, nullptr, false, &key) != 0) abort();
  size_t pos = 0;
  while (pos + 3 <= size) {
    unsigned which = data[pos] % 5;
    DWORD type = data[pos + 1];
    size_t len = data[pos + 2];
    pos += 3;
    if (len > size - pos) len = size - pos;
    HKEY target = key;
    if (which == 4) {
      if (!status && RegCreateKeyExA(key, "Status", 0, nullptr, REG_OPTION_VOLATILE,
                                     KEY_ALL_ACCESS, nullptr, &status, nullptr) != 0)
        abort();
      target = status;
    }
    RegSetValueExA(target, kNames[which], 0, type, data + pos, DWORD(len));
    pos += len;
  }
  SERVICE_STATUS st;
  for (int round = 0; round < 2; round++) {
    if (QueryServiceStatus(svc, &st) &&
        (st.dwCurrentState < SERVICE_STOPPED || st.dwCurrentState > SERVICE_PAUSED))
      abort();
    StartServiceA(svc, 0, nullptr);
  }
  DeleteService(svc);
  SC_HANDLE again = OpenServiceA(scm, "fz", SERVICE_ALL_ACCESS);
  if (again) CloseServiceHandle(again);
  if (status) RegCloseKey(status);
  RegCloseKey(key);
  CloseServiceHandle(svc);
  CloseServiceHandle(scm);
  w32_reg_reboot();
  return 0;
}
