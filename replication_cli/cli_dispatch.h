// Start-up and dispatch of the replication command-line tool vrx.
//
// cli_main: the security set-up (its failure, also a missing TAVERLINSERVER,
// prints the fixed text on the standard output and exits 100); the program
// name (after the last '/' or '\'; "q_" at its start selects q_ mode); the
// client locale (its failure prints "QZS initialization failed, error %d"
// and exits with the error); then the command word and the object word:
//   no arguments                  usage of all commands, exit 99
//   first argument an option      the same; exit 0 for exactly -x or --help
//   unknown command word          usage of all commands, exit 99
//   no object word (none, or the  the command's handler without object, or
//   next argument is an option)   the command's usage and exit 99
//   object word                   its handler for the command, or the
//                                 command's usage (nothing in q_ mode), 99
// A command word matches with at least 3 characters, an object word with at
// least 3: the first word in table order of which the text is a prefix.
// A handler ends the process with its own exit code; one that returns ends
// it with 0.
//
// Exit codes keep 8 bits: code & 0xFF, a non-zero code whose low byte is 0
// gives 255 (nt_exit); messages print the full number.
#pragma once
#include <stdint.h>

enum {
  CLI_COMMANDS = 12,
  CLI_OBJECTS = 4,
  CLI_EXIT_USAGE = 99,
  CLI_EXIT_Q_HELP = 98,
  CLI_EXIT_NO_MEMORY = 100,
};

// A handler takes the arguments from the command word (no object) or the
// object word on.
typedef void (*cli_handler)(int argc, char **argv);

struct cli_combo {
  int32_t command;         // index into cli_command_words
  int32_t object;          // 0 none, 1 replicate, 2 server, 3 group
  cli_handler handler;     // null: the command's own Part is not built in
  int32_t summary;         // usage summary message
  const int32_t *options;  // option-line messages, ending with 0
};

extern "C" {
extern const char *const cli_command_words[CLI_COMMANDS];
extern const char *const cli_object_words[CLI_OBJECTS];  // [0] is null
// The 29 combinations with their usages, in object then command order.
extern const cli_combo cli_combos[];
extern const int32_t cli_combo_count;
// The program name and q_ mode, set by cli_main.
extern const char *cli_program;
extern int32_t cli_q_mode;

[[noreturn]] void cli_main(int argc, char **argv);
int32_t cli_find_command(const char *text);
// Object index 1..3, or -1.
int32_t cli_find_object(const char *text);
const cli_combo *cli_find_combo(int32_t command, int32_t object);
void cli_usage_all(void);
void cli_usage_command(int32_t command);
// flag 1: the summary alone; 0: "usage: " with the program name and the
// summary, then the option lines.
void cli_usage(const cli_combo *combo, int32_t flag);
// Summary usage line and 79001, as cli_parse_connect_options prints it.
void cli_usage_connect(int32_t summary);
// The option loop of the handlers that take only -c and -x: the server
// given with -c, or null; optind then points at the first other argument.
const char *cli_parse_connect_options(int argc, char **argv, int32_t summary);
// Connects through vrx_connect; on failure prints 79088 (with a server) or
// 79060 and exits with the result.
void cli_connect(const char *server);
// An API failure: 79089 with the result's text, exit with the result.
[[noreturn]] void cli_api_failed(int32_t result);
void cli_start_system(int argc, char **argv);
void cli_stop_system(int argc, char **argv);
}
