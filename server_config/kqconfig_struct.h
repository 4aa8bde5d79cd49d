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
// NETTYPE protocol,poll threads,connections,class (trailing fields may be
// left out, an empty field is "not set", -1): the protocol field holds at
// least 6 characters and its last 6 are the protocol; the numbers are
// strtol base 0, at least -1, each ended by "," or the end; the class is
// exactly "CPU" (128), "NET" (0) or "-1". Each line fills an entry of the
// connection table and one of the protocol table (10 each; an 11th line is
// ignored); the names record is server type "kj", version 60, option -1. A
// refused value prints message 1531 with the value and fails the read. The
// rewrite writes, at the first NETTYPE line, every configured protocol of
// the 12 known ones once, as "proto,poll,conns,class" with "," for a field
// not set and "CPU" for class 128, "NET" for any other set class.
//
// DBSERVERALIASES: 10 names of up to 18 characters (longer ones are cut),
// separated by "," or ":" (empty names skipped); the list ends at the first
// empty slot and is written joined with "," (at most 81 characters). A later
// line replaces an earlier one; the rewrite writes the value once, at the
// first line.
//
// VPCLASS name,option,...: options "num=", "max=", "aff=a" or "aff=a-b"
// (prefixes in any case, numbers by the atoi rule), exactly "noage" (flag
// bit 0) and "noyield" (bit 1). Parse refusals (messages 19569, 19572 to
// 19576) go to standard error and the message service; the read step's
// refusals (19568 the 129th class, 16755 a repeated name, 19570 / 19571 a
// cpu / aio class after NUMCPUVPS, NOAGE, AFF_SPROC, AFF_NPROCS / NUMAIOVPS
// or those after their class) go to standard error. A cpu (aio) class
// sets NUMCPUVPS (NUMAIOVPS) to its number. The rewrite writes the line as
// it stands and marks the processor parameters of its class as printed.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/sqlhosts.h"

#include "server_config/kqconfig_rec.h"
#include "server_config/kqfile.h"

enum {
  KQCONFIG_LANGMAP_MAX = 99,
  KQCONFIG_LANGMAP_TEXT = 32,
  KQCONFIG_ALIASES_READ = 0,
  KQCONFIG_ALIASES_PRINT = 1,
  KQCONFIG_ALIAS_TEXT = 81,
};

extern "C" {
// The 12 NETTYPE protocols the printer knows, in its order; protocol p has
// the mask bit KQCONFIG_PARAM_COUNT + p.
extern const char *const kqconfig_protocols[KQCONFIG_PROTOCOL_COUNT];

// Fills one NETTYPE entry (alias set: value is a server name looked up with
// sqlhosts_lookup_env_first, giving its driver suffix, 1, 50, -1). 0 or -1.
int32_t kqconfig_parse_nettype(int32_t alias, const char *value, asf_names_rec *entry, int32_t *poll,
                               int32_t *conns, int32_t *cls, kqconfig_rec *rec);
// When protocol equals name: the value text for printing into out (size
// bytes) and 1; else 0.
int32_t kqconfig_format_nettype(const char *name, char *out, size_t size, const char *protocol, int32_t poll,
                                int32_t conns, int32_t cls);
// KQCONFIG_ALIASES_READ fills the slots from text; KQCONFIG_ALIASES_PRINT
// joins them into text (at most size-1 and 81 characters). 0.
int32_t kqconfig_aliases(int32_t direction, char *text, int32_t size, kqconfig_rec *rec);
// 0, or -1 with its message written.
int32_t kqconfig_parse_vpclass(const char *value, kqconfig_vpclass *entry);
// Compares n bytes with A-Z folded to a-z (stops at a NUL): 0, -1 or 1.
int32_t text_ncase_compare(const char *a, const char *b, size_t n);
// sqlhosts_read_entry on the machine named by the TAVERLINSQLHOSTS setting
// (at most 18 characters) when it is set and not empty, else as usual.
int32_t sqlhosts_lookup_env_first(int32_t ignored, const char *server, sqlhosts_entry *entry);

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
