// The module configuration file concsm.cfg: the communication support
// modules connections may use and named groups of them.
//
// Location: $TAVERLINCONCSMCFG from the process environment when set, else
// the TAVERLINDIR setting followed by "/etc/concsm.cfg". A file that its
// group or others can write is refused as one that cannot be opened.
//
// Format, line by line (lines read in pieces of at most 1023 bytes; trailing
// CR, LF and NUL removed; empty lines skipped):
//   # comment to the end of the line
//   NAME("library", "global options", "connection options") [NAME(...)...]
//   GROUP member, member("library", ...), ...
// A name is a run of letters, digits and '_' (31 count); a string runs from
// '"' to the next unescaped '"' or the end of the line, '\' taking the next
// character as it stands (1023 count); '(' ')' ',' are punctuation. A
// definition holds up to three strings, any of them empty; library paths
// must be absolute when the module is loaded. Names are found without
// regard to letter case.
//
// Errors: -14574 the file cannot be opened; -14581 syntax; -14501 memory;
// -14582 a name defined twice or used where a new name is needed; -14583 a
// name without definition; -14584 no library and no built-in module;
// -14586 an entry without name; -14587 a group among its own members;
// -14588 a module with neither library nor built-in. The first error stops
// the reading; no line number is reported.
#pragma once
#include <stdint.h>

#include <vector>

#include "net/csm_module.h"

struct asf_control_block;

struct csm_set {
  std::vector<csm_entry *> entries;  // file order
};

// Reads and checks a file: 0 with *out a new set, or -1 with err filled.
int32_t csm_read_config(const char *path, csm_set **out, csm_error *err);
// Parses one line (no newline) into the set: 0, or the line error (-1
// syntax, -2 memory, -3 twice, -4 no definition, -5 no library).
int32_t csm_parse_line(csm_set *set, const char *line);
// The CSM error code of a line error.
int32_t csm_line_error_code(int32_t line_error);
// The first entry whose name matches without regard to case; null if none.
csm_entry *csm_find_entry(const csm_set *set, const char *name);
// Frees the set: a started module's terminate is called with its handle.
void csm_free_set(csm_set *set);

// The process-wide set. Load: builds the path, reads the file and stores
// the set; on failure the error goes into the control block and no set is
// stored. Ensure: loads under the global mutex only when no set is stored.
int32_t csm_load_config(asf_control_block *cb);
int32_t csm_ensure_config(asf_control_block *cb);
int32_t csm_config_loaded(void);
csm_set *csm_config(void);
// Frees and clears the stored set; cb may be null.
int32_t csm_unload_config(asf_control_block *cb);

// Copies a CSM error into the control block: status, secondary, message.
void csm_error_to_control(asf_control_block *cb, const csm_error *err);

// The module a connection names: loads the configuration when needed, finds
// the name (-14502 when absent), takes a group's only member (-14500 for a
// group of more than one: one module per connection) and starts the module.
// 0 with *out, or -1 with the error in the control block.
int32_t csm_resolve_module(asf_control_block *cb, const char *name, csm_entry **out);
