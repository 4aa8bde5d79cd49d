// The structured configuration values as the line parser sees them:
// NETTYPE, DBSERVERALIASES, VPCLASS and KQLANGMAP, and the guard that
// refuses the processor parameters after a VPCLASS class of theirs.
//
// The language map is a process-wide table of at most 99 pairs (language,
// map), each text cut to 32 characters. A value is split at its first "-"
// (leading "-" are skipped first): "en_us-iso8859" gives (en_us, iso8859).
// A value without "-", a full table or a pair already stored is ignored.
// The rewrite drops KQLANGMAP lines where they stand and writes every pair
// at the end of the file as "KQLANGMAP" with the value "%s-%s" and the
// comment "# Language Map for NLS"; the print mode writes no pairs.
//
// NETTYPE, DBSERVERALIASES and VPCLASS: until their parsers are built the
// read mode records only that the line was seen, and the rewrite and print
// modes write each such line back with its own value and comment, so no
// configuration line is lost by a rewrite.
#pragma once
#include <stdint.h>

#include "server_config/kqconfig_rec.h"
#include "server_config/kqfile.h"

enum {
  KQCONFIG_LANGMAP_MAX = 99,
  KQCONFIG_LANGMAP_TEXT = 32,
};

extern "C" {
// Read mode, a structured parameter (index into kqconfig_params): 0, or -1
// when the value is refused (its message already printed).
int32_t kqconfig_struct_read(int32_t index, const char *value, kqconfig_rec *rec);
// Rewrite and print modes: writes the parameter's line(s) to out; 0 or -1.
int32_t kqconfig_struct_write(int32_t index, int32_t pass, kqfile *out, const char *value,
                              const char *comment, kqconfig_rec *rec);
// Read mode, before a plain parameter is taken: 0, or -1 (message printed)
// when a VPCLASS class refuses it.
int32_t kqconfig_vp_guard(int32_t index, kqconfig_rec *rec);

// 1 when a new pair was stored, else 0.
int32_t kqconfig_langmap_add(const char *value);
// 1 when the pair is stored.
int32_t kqconfig_langmap_find(const char *language, const char *map);
// Writes every pair as a KQLANGMAP line.
void kqconfig_langmap_print(kqfile *stream);
int32_t kqconfig_langmap_count(void);
void kqconfig_langmap_clear(void);
}
