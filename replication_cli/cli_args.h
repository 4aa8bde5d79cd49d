// The argument parsers of the replication command-line tool: name lists,
// participants, conflict rules, --at times and --every intervals, and the
// text of a stored replication frequency. They read the argument texts as
// the command line gives them; conversion and the name rules are the API's.
//
// Name list: every argument from the option parser's index on, cut to 72
// bytes (warning 79061); out of memory 79000, exit 100; the same name twice
// (over 72 bytes) 79164, exit 53.
// Participant text: [P|R ]database@server:[owner.]table (P primary, mode 2,
// the default; R receive-only, mode 1). A field is written only when it
// fits (72 bytes, the owner 40); a text without '@' and ':' in that order
// leaves every field empty for the API to refuse.
// Participant list: each participant text, followed by its select statement
// when one is wanted (missing: 79067, exit 39, except in q_ mode, where it
// is empty); a bad text 79069, exit 45 (q_ mode takes it as parsed); out of
// memory 79000, exit 45.
// Conflict rule: "ignore" 4, "timestamp" 1 (exact case), anything else a
// stored procedure named by the text after its first '@', then its first
// ':', then its first '.'; a name over 512 bytes is refused (79068, exit 99)
// rather than cut, which would name another procedure.
// --at: "%a.%R" weekly (Sunday 7), "%d.%R" monthly, "L." and "%R" monthly
// on day 76, "%R" daily, in the client locale; the first format that reads
// decides, and it must read the whole text.
// --every: minutes, or hours:minutes with minutes below 60; a number of
// minutes above 59 is carried into hours (90 is 1:30); more than 65535
// hours, a sign or anything after the number is refused.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "replication_api/vrx_records.h"

enum { CLI_NAME_MAX = 72, CLI_OWNER_MAX = 40, CLI_FREQ_SIZE = 64 };

extern "C" {
vrx_name_node *cli_build_name_list(int argc, char **argv);
// 1 for an empty text or a bad mode letter, else 0. The four areas are
// zero-filled by the caller (73, 73, 41 and 73 bytes).
int32_t cli_parse_participant(const char *text, char *database, char *server, char *owner,
                              char *table, uint32_t *mode);
vrx_participant *cli_build_participant_list(int argc, char **argv, int32_t select_wanted);
void cli_parse_conflict_rule(const char *text, int32_t optimize, vrx_conflict_rule **out);
// 1 when valid, else 0.
int32_t cli_parse_at_time(const char *text, vrx_schedule *schedule);
int32_t cli_parse_every(const char *text, vrx_schedule *schedule);
void cli_format_frequency(char *out, size_t size, int32_t type, int32_t day, int32_t hour,
                          int32_t minute);
}
