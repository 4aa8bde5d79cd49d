/*
 * Binds the XBSA library at run time. bar_loadXBSA gets the file name from arc_bsa_library_path,
 * opens it through NT_LoadLibrary and looks up the entry points through NT_GetProcAddress; only a
 * complete set is published in arc_bsa. The two wrappers turn dlopen and dlsym failures into
 * last-error codes. The table may be called through only after bar_loadXBSA has returned 0.
 */
#include "kqutil/vaultscan/arc_nt_dl.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_message.h"
#include "win32/w32_core.h"

arc_bsa_entries arc_bsa;

// The position of a name ties it to the slots[] number in bar_loadXBSA: index 6, BSAInit, is cast
// into arc_bsa.init. Moving a name without moving its assignment there would call a function
// through the wrong signature.
extern "C" const char *const arc_bsa_entry_names[11] = {
    "BSABeginTxn", "BSACreateObject", "BSAEndData",         "BSAEndTxn",      "BSAGetData",  "BSAGetObject",
    "BSAInit",     "BSAQueryApiVersion", "BSAQueryObject", "BSASendData", "BSATerminate",
};

namespace {
void *library = nullptr;
// Stays 0 after a failed load, so the next bar_loadXBSA tries again from the start.
long shl_initialized = 0;
}  // namespace

extern "C" void *NT_LoadLibrary(const char *path, uint32_t *error) {
  void *m = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!m) {
    const char *why = dlerror();
    arc_message(MSG_DBG1, "NT_LoadLibrary: %s", why ? why : "unknown");
    SetLastError(ARC_ERROR_MOD_NOT_FOUND);
    if (error) *error = ARC_ERROR_MOD_NOT_FOUND;
  }
  return m;
}

extern "C" void *NT_GetProcAddress(void *module, const char *name) {
  dlerror();
  void *p = module ? dlsym(module, name) : nullptr;
  if (!p) SetLastError(ARC_ERROR_PROC_NOT_FOUND);
  return p;
}

extern "C" bool arc_bsa_library_path(char *out, size_t size) {
  int n;
  if (arc_config.bsalib[0]) {
    n = snprintf(out, size, "%s", arc_config.bsalib);
  } else {
    const char *dir = getenv("TAVERLINDIR");
    n = snprintf(out, size, "%s/bin/libbsa.so", dir && *dir ? dir : "/usr/taverlin");
  }
  // snprintf returns the length it wanted to write, without the terminator, so n equal to size
  // already means a cut path: 4096 characters do not fit a 4096-byte buffer.
  return n >= 0 && (size_t)n < size;
}

extern "C" int32_t bar_loadXBSA(void) {
  arc_message(MSG_DBG2, "bar_loadXBSA: on entry, shl_initialized = %ld", shl_initialized);
  int32_t result = 0;
  if (!shl_initialized) {
    char path[4096];
    uint32_t error = 0;
    void *m = nullptr;
    if (!arc_bsa_library_path(path, sizeof path)) {
      arc_message(MSG_CRITICAL, "XBSA Load DLL failed for %s", arc_config.bsalib);
      result = -1;
    } else if (path[0] != '/') {
      arc_message(MSG_CRITICAL, "XBSA library path %s is not absolute", path);
      result = -1;
    } else if (!(m = NT_LoadLibrary(path, &error))) {
      arc_message(MSG_CRITICAL, "XBSA Load DLL failed for %s", path);
      result = -1;
    }
    // Addresses are gathered here first, so a name that fails to resolve leaves arc_bsa as it was.
    void *slots[11] = {};
    for (int i = 0; result == 0 && i < 11; i++) {
      slots[i] = NT_GetProcAddress(m, arc_bsa_entry_names[i]);
      if (!slots[i]) {
        arc_message(MSG_CRITICAL, "bar_loadXBSA: NT_GetProcAddress failed for %s, error = %d", arc_bsa_entry_names[i],
                    (int)GetLastError());
        // The message above has to read the last error before this call. Setting result then ends
        // the loop through its condition, so m is closed once.
        dlclose(m);
        result = -1;
      }
    }
    if (result == 0) {
      arc_bsa.begin_txn = (xbsa_begin_txn_fn)slots[0];
      arc_bsa.create_object = (xbsa_create_object_fn)slots[1];
      arc_bsa.end_data = (xbsa_end_data_fn)slots[2];
      arc_bsa.end_txn = (xbsa_end_txn_fn)slots[3];
      arc_bsa.get_data = (xbsa_get_data_fn)slots[4];
      arc_bsa.get_object = (xbsa_get_object_fn)slots[5];
      arc_bsa.init = (xbsa_init_fn)slots[6];
      arc_bsa.query_api_version = (xbsa_query_api_version_fn)slots[7];
      arc_bsa.query_object = (xbsa_query_object_fn)slots[8];
      arc_bsa.send_data = (xbsa_send_data_fn)slots[9];
      arc_bsa.terminate = (xbsa_terminate_fn)slots[10];
      library = m;
      shl_initialized = 1;
      arc_message(MSG_DBG1, "bar_loadXBSA: shl_initialized set to %ld", shl_initialized);
    }
  }
  arc_message(MSG_DBG2, "bar_loadXBSA: return %d", result);
  return result;
}

void arc_bsa_unload_for_test(void) {
  library = nullptr;
  shl_initialized = 0;
  memset(&arc_bsa, 0, sizeof arc_bsa);
}
