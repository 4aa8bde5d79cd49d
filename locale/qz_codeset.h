// Code-set registry and aliases: turns a code-set name into its 16-bit
// code-set number, from the registry file (scanned, or cached for the whole
// process) or, when caching the registry failed, from the built-in alias table.
//
// Three process-wide states: no cache (every look-up scans the registry file),
// cached (look-ups search the list read by qz_cache_registry), fall-back
// (look-ups search the alias table). In every state a key of decimal digits
// whose value is at most 65535 and which no entry names resolves to itself.
// The state is unlocked: set it up before concurrent look-ups.
#pragma once

#include <cstdint>

extern "C" {

enum {
  QZ_CS_UNKNOWN = 0xE000,  // result of every failed look-up
  QZ_CS_NAME_MAX = 21,     // longest code-set name that is compared
};

struct qz_cs_alias {
  const char *name;  // lower case; null in the terminating row
  int32_t num;
};

// The built-in alias table: QZ_CS_ALIAS_ROWS rows, then a row with a null name.
enum { QZ_CS_ALIAS_ROWS = 122 };
extern const qz_cs_alias qz_cs_alias_table[QZ_CS_ALIAS_ROWS + 1];

// Code-set number of name (lower-cased, cut to 21 characters). registry is an
// explicit registry file path, or null to search for "registry" (sub-directory
// "cm", version "3"). Failure: QZ_CS_UNKNOWN with error 7 (unknown), 15
// (registry file not opened), 11 (bad entry) or 2 (null name). A success
// leaves the cell untouched, also a decimal key resolved without the file.
uint16_t qz_cs_name2cs_num(void *err, const char *name, const char *registry);

// Reads the registry file into the process-wide cache. 0 on success (an empty
// file leaves no cache); else nonzero with error 15, 11 or 3 and the
// fall-back state set.
int32_t qz_cache_registry(void *err, const char *registry);

// Releases the cache and clears the fall-back state; 0.
int32_t qz_free_registry_cache(void);

// 1 when name can be used as a piece of a data-file name: non-null, non-empty,
// holding no '/', no '\', no 0xFF byte (which the data-file opener reads as
// a separator) and no "..". Converter opens by code-set names refuse
// every other name.
int32_t qz_cs_name_is_safe(const char *name);

}  // extern "C"
