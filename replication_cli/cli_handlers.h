// The handlers of the replicate, server and group commands of vrx, and the
// helpers they share. Each handler takes the arguments from the object word
// on, parses its options with getopt_long (options and other arguments may
// be mixed; the parser prints its own diagnostic for an unknown option or a
// missing argument), connects (cli_connect), calls the replication API and
// ends the process: 0 on success, the API's result on failure (79089, with
// 79062 for a failing name or 79063 for a failing participant), 99 for a
// usage error (with the command's full usage), 0 after -x (98 in q_ mode),
// 8 for an invalid --at or --every text (13 for define server's idle time).
//
// Replicate (cli_replicate.cc):
//   define   [-c srv] [-a t|-e i|-i] [-C rule[,rule]] [-S scope] [-E|-O]
//            [-A] [-R] [-T] [-F] [-N] name [participant select ...]
//            -C, -S, -a, -e once (79091); scope a prefix of "transaction"
//            (0x100) or "row" (0x200), else 79015; two frequencies 79072
//            without usage; no name 79065; -r and -t are refused as unknown
//   modify   [-c srv] [-a t|-e i|-i] [-C rules] [-S scope] [-E|-O]
//            [-A y|n] [-R y|n] [-T y|n] name [participant ...]
//            y/n judged by the first character (79167, 79168, 79169 with the
//            summary); with participants only the participant modes change
//   change   -a|-d [-c srv] name [participant [select] ...]  (select when
//            adding); no participant 79162, exit 0; 79063 before 79089
//   start, stop         name [server ...]
//   delete, suspend, resume  name ...: one by one, the first failure stops
// Server (cli_server.cc):
//   define   [-i idle] [-s sendq] [-r recvq] [-A atsdir] [-R risdir] [-I]
//            [-n] [-S sync] [-L|-M] [-P] [-p] [-T 71|72|73] name
//            -S needs -I (79077); -L with -M 79071; -T other numbers print
//            "Invalid option for -T" and are ignored
//   modify   [-i idle] [-r recvq] [-A dir] [-R dir] [-m primary|readonly]
//            name; each option once (79091); nothing given 79162, exit 0;
//            the mode is changed before the other attributes
//   delete, connect, disconnect  exactly one name (79076, 79165)
//   suspend, resume     name [server ...]
//   Directories longer than 128 bytes and queue names longer than 72 are
//   refused (79177, 79178, exit 99) rather than cut: a cut text names
//   another directory or queue.
// Group (cli_group.cc):
//   define   [-a t|-e i|-i] [-s|-n|-p] name [replicate ...]  (no name: the
//            API refuses it); no frequency: immediate
//   modify   [-a t|-e i|-i] [-s|-n|-p] name; no frequency: no schedule;
//            nothing given 79162, exit 0
//   change   -a|-d name replicate ...; 79062 before 79089
//   start, stop         name [server ...]
//   delete, suspend, resume  name ...: one by one, the first failure stops
#pragma once
#include <stdint.h>

#include "replication_api/vrx_records.h"
#include "replication_cli/cli_dispatch.h"

enum { CLI_EXIT_BAD_TIME = 8, CLI_EXIT_BAD_IDLE = 13 };
// Command indices (cli_command_words) and object indices (cli_object_words).
enum {
  CLI_START, CLI_STOP, CLI_DEFINE, CLI_DELETE, CLI_MODIFY, CLI_CHANGE,
  CLI_SUSPEND, CLI_RESUME, CLI_CONNECT, CLI_DISCONNECT, CLI_LIST, CLI_ERROR
};
enum { CLI_NO_OBJECT, CLI_REPLICATE, CLI_SERVER, CLI_GROUP };

extern "C" {
void cli_define_repl(int argc, char **argv);
void cli_modify_repl(int argc, char **argv);
void cli_change_repl(int argc, char **argv);
void cli_start_repl(int argc, char **argv);
void cli_stop_repl(int argc, char **argv);
void cli_delete_repl(int argc, char **argv);
void cli_suspend_repl(int argc, char **argv);
void cli_resume_repl(int argc, char **argv);

void cli_define_serv(int argc, char **argv);
void cli_modify_serv(int argc, char **argv);
void cli_delete_serv(int argc, char **argv);
void cli_connect_serv(int argc, char **argv);
void cli_disconnect_serv(int argc, char **argv);
void cli_suspend_serv(int argc, char **argv);
void cli_resume_serv(int argc, char **argv);

void cli_define_group(int argc, char **argv);
void cli_modify_group(int argc, char **argv);
void cli_change_group(int argc, char **argv);
void cli_start_group(int argc, char **argv);
void cli_stop_group(int argc, char **argv);
void cli_delete_group(int argc, char **argv);
void cli_suspend_group(int argc, char **argv);
void cli_resume_group(int argc, char **argv);

// The error command (cli_error.cc).
void cli_error_command(int argc, char **argv);
// The error table's listing with the -c server, the -f, -a and -n counts;
// set by the catalogue listings, null while they are not built in.
typedef void (*cli_error_listing_fn)(const char *server, int32_t follow, int32_t all,
                                     int32_t nomark);
extern cli_error_listing_fn cli_error_listing;

// Shared by the handlers (cli_handlers.cc).
// The full usage of a command (printer flag 0) and the exit code.
[[noreturn]] void cli_usage_exit(int32_t command, int32_t object, int32_t code);
// The summary alone (printer flag 1) and the exit code.
[[noreturn]] void cli_summary_exit(int32_t command, int32_t object, int32_t code);
// -x: the full usage, exit 0 (98 in q_ mode).
[[noreturn]] void cli_help_exit(int32_t command, int32_t object);
// Fills the schedule from the --every text, then from the --at text (either
// may be null; the later one wins); an invalid text prints 79073 or 79074
// and exits 8.
void cli_fill_schedule(const char *every, const char *at, vrx_schedule *schedule);
// 1 when text is a prefix of word, compared over the text's own length (so
// the empty text is a prefix of every word).
int32_t cli_is_prefix(const char *text, const char *word);
// The failing participant (79063) or name (79062) when there is one.
void cli_print_participant(const vrx_participant *failed);
void cli_print_name(const vrx_name_node *failed);
// A failed operation that names what failed: 79089, then 79063 or 79062
// when there is a failing element; exit with the result.
[[noreturn]] void cli_failed_participant(int32_t result, const vrx_participant *failed);
[[noreturn]] void cli_failed_name(int32_t result, const vrx_name_node *failed);
// The options of a change command of `object`: -a into *add, -d into *del,
// -c into *server, -x the help; optind is left on the first operand. An
// unknown option, or -a with -d (79071), ends with the usage.
void cli_change_options(int argc, char **argv, int32_t object, const char **server, int32_t *add,
                        int32_t *del);
// Commands on a name and a list of servers: -c, the name (79076 with the
// object word), the server list, connect, op; 79089 then 79062.
typedef int32_t (*cli_listed_op)(const char *, const vrx_name_node *, int32_t,
                                 const vrx_name_node **);
[[noreturn]] void cli_listed_command(int argc, char **argv, int32_t command, int32_t object,
                                     cli_listed_op op);
// Commands on each name in turn: -c, at least one name (79076), connect, op
// for each; the first failure prints 79089 and ends the run with its result.
[[noreturn]] void cli_each_name_command(int argc, char **argv, int32_t command, int32_t object,
                                        int32_t (*op)(const char *));
}
