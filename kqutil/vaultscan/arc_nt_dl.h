// Loading the XBSA library of the checker's XBSA input.
//
// The library is BAR_BSALIB_PATH of the configuration when it is not empty,
// else $TAVERLINDIR/bin/libbsa.so (TAVERLINDIR unset or empty: /usr/taverlin).
// The path must be absolute: a relative one is refused with the critical
// error "XBSA library path %s is not absolute", so that the library is never
// looked for in the current or a search directory.
//
// bar_loadXBSA loads it and resolves the eleven entry points by name, in the
// order of arc_bsa_entry_names. A load failure gives the critical error
// "XBSA Load DLL failed for %s"; the first name that does not resolve gives
// "bar_loadXBSA: NT_GetProcAddress failed for %s, error = %d" (the name,
// 127) and the library is unloaded. A second call after a success returns 0
// at once; the library stays loaded until the process ends.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "xbsa/xbsa_api.h"

struct arc_bsa_entries {
  xbsa_begin_txn_fn begin_txn;
  xbsa_create_object_fn create_object;
  xbsa_end_data_fn end_data;
  xbsa_end_txn_fn end_txn;
  xbsa_get_data_fn get_data;
  xbsa_get_object_fn get_object;
  xbsa_init_fn init;
  xbsa_query_api_version_fn query_api_version;
  xbsa_query_object_fn query_object;
  xbsa_send_data_fn send_data;
  xbsa_terminate_fn terminate;
};

enum { ARC_ERROR_MOD_NOT_FOUND = 126, ARC_ERROR_PROC_NOT_FOUND = 127 };

extern "C" {
extern arc_bsa_entries arc_bsa;
extern const char *const arc_bsa_entry_names[11];

// dlopen of an absolute path, now-binding and local: the module, or null
// with *error set to 126 (and the loader's reason at debug level 1).
void *NT_LoadLibrary(const char *path, uint32_t *error);
// dlsym: the address, or null with the last error 127.
void *NT_GetProcAddress(void *module, const char *name);
// The library path as above, into out (size bytes): false when it does not
// fit.
bool arc_bsa_library_path(char *out, size_t size);
// 0 when the library is loaded and arc_bsa filled; -1 otherwise.
int32_t bar_loadXBSA(void);
}

// Forgets a loaded library (it stays mapped); tests only.
void arc_bsa_unload_for_test(void);
