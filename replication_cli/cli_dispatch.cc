/*
 * Turns the command line into one handler call: cli_main sets up security, the program name and
 * the locale, resolves a command word and an optional object word to indexes, and looks the pair
 * up in cli_combos. The same table drives the usage texts, so a row supplies both the behaviour
 * and its help. Handlers parse their own options, and the helpers for parsing, connecting and
 * reporting failures end the process themselves on error. cli_program and cli_q_mode are shared
 * state that the usage functions read, so cli_main sets them before it prints any usage.
 */
#include "replication_cli/cli_dispatch.h"

#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "oslib/file_io.h"
#include "oslib/nt_user.h"
#include "replication_api/vrx_api.h"
#include "replication_cli/cli_handlers.h"
#include "replication_cli/cli_list.h"
#include "replication_cli/cli_msg.h"
#include "runtime/loc_init.h"

// The position of a word is its command number, so this order must stay in step with the START to
// ERROR enum below.
const char *const cli_command_words[CLI_COMMANDS] = {
    "start", "stop", "define", "delete", "modify", "change",
    "suspend", "resume", "connect", "disconnect", "list", "error"};
const char *const cli_object_words[CLI_OBJECTS] = {nullptr, "replicate", "server", "group"};

const char *cli_program = "vrx";
int32_t cli_q_mode = 0;

namespace {

// Each value indexes cli_command_words; inserting a command means changing both lists and
// CLI_COMMANDS.
enum { START, STOP, DEFINE, DELETE, MODIFY, CHANGE, SUSPEND, RESUME, CONNECT, DISCONNECT, LIST, ERROR };
// NONE is 0 and lands on the null entry of cli_object_words, which is why object searches start at
// 1.
enum { NONE, REPL, SERV, GROUP };

// Holds just the terminator, so cli_usage prints the summary and no option lines.
const int32_t no_lines[] = {0};
const int32_t connect_line[] = {79001, 0};
const int32_t error_lines[] = {79079, 79080, 79081, 79082, 79083, 79084, 79085, 0};
const int32_t define_repl_lines[] = {79002, 79001, 79003, 79004, 79008, 79010,
                                     79009, 79011, 79012, 79013, 79014, 0};
const int32_t modify_repl_lines[] = {79002, 79001, 79003, 79004, 79167, 79010,
                                     79011, 79168, 79169, 79014, 0};
const int32_t change_lines[] = {79001, 79023, 79024, 0};
const int32_t define_serv_lines[] = {79001, 79028, 79029, 79030, 79038, 79031,
                                     79032, 79033, 79034, 79035, 79036, 79037, 0};
const int32_t delete_serv_lines[] = {79001, 79040, 0};
const int32_t modify_serv_lines[] = {79001, 79028, 79030, 79031, 79032, 79042, 0};
const int32_t group_lines[] = {79002, 79001, 79003, 79004, 79005, 79006, 0};

// A literal rather than a numbered message, because it is printed before loc_init has run.
const char fixed_security_text[] =
    "Could not initialize the security subsystem. Please ensure that this account has the "
    "necessary privileges.\n";

[[noreturn]] void usage_exit(int32_t summary, int32_t code) {
  cli_usage_connect(summary);
  nt_exit(code);
}

// A prefix of a table word, over the text's length.
int32_t find_word(const char *text, const char *const *words, int32_t first, int32_t count,
                  size_t min_len) {
  const size_t n = strlen(text);
  // Three characters are enough to tell the current words apart: "st" is refused, "sta" gives 0
  // (start) and "sto" gives 1 (stop). A new word sharing its first three letters with an older one
  // would be hidden behind it for such short texts.
  if (n < min_len) return -1;
  for (int32_t i = first; i < count; ++i)
    if (n <= strlen(words[i]) && strncmp(words[i], text, n) == 0) return i;
  return -1;
}

// Common body of the start and stop commands without an object; op is the API call to make once
// connected. It never returns to the handler.
void system_command(int argc, char **argv, int32_t summary, int32_t (*op)(void)) {
  const char *server = cli_parse_connect_options(argc, argv, summary);
  // Leftover arguments are refused before connecting, so a mistyped line never reaches op. The
  // summary number also tells which command's usage to print: 79058 means start, anything else
  // stop.
  if (optind < argc) {
    cli_usage(cli_find_combo(summary == 79058 ? START : STOP, NONE), 0);
    nt_exit(CLI_EXIT_USAGE);
  }
  cli_connect(server);
  const int32_t r = op();
  if (r != 0) cli_api_failed(r);
  nt_exit(0);
}

}  // namespace

// Lookup goes by the command and object pair, so row order affects neither dispatch nor the order
// of the usage output. Every options list must end with 0, since cli_usage walks it until then.
const cli_combo cli_combos[] = {
    {START, NONE, cli_start_system, 79058, no_lines},
    {STOP, NONE, cli_stop_system, 79059, no_lines},
    {ERROR, NONE, cli_error_command, 79078, error_lines},
    {START, REPL, cli_start_repl, 79017, connect_line},
    {STOP, REPL, cli_stop_repl, 79018, connect_line},
    {DEFINE, REPL, cli_define_repl, 79007, define_repl_lines},
    {DELETE, REPL, cli_delete_repl, 79016, connect_line},
    {MODIFY, REPL, cli_modify_repl, 79021, modify_repl_lines},
    {CHANGE, REPL, cli_change_repl, 79022, change_lines},
    {SUSPEND, REPL, cli_suspend_repl, 79019, connect_line},
    {RESUME, REPL, cli_resume_repl, 79020, connect_line},
    {LIST, REPL, cli_list_repl, 79026, connect_line},
    {DEFINE, SERV, cli_define_serv, 79027, define_serv_lines},
    {DELETE, SERV, cli_delete_serv, 79039, delete_serv_lines},
    {MODIFY, SERV, cli_modify_serv, 79041, modify_serv_lines},
    {SUSPEND, SERV, cli_suspend_serv, 79046, connect_line},
    {RESUME, SERV, cli_resume_serv, 79047, connect_line},
    {CONNECT, SERV, cli_connect_serv, 79044, connect_line},
    {DISCONNECT, SERV, cli_disconnect_serv, 79045, connect_line},
    {LIST, SERV, cli_list_serv, 79048, connect_line},
    {START, GROUP, cli_start_group, 79055, connect_line},
    {STOP, GROUP, cli_stop_group, 79056, connect_line},
    {DEFINE, GROUP, cli_define_group, 79049, group_lines},
    {DELETE, GROUP, cli_delete_group, 79050, connect_line},
    {MODIFY, GROUP, cli_modify_group, 79051, group_lines},
    {CHANGE, GROUP, cli_change_group, 79052, change_lines},
    {SUSPEND, GROUP, cli_suspend_group, 79053, connect_line},
    {RESUME, GROUP, cli_resume_group, 79054, connect_line},
    {LIST, GROUP, cli_list_group, 79057, connect_line},
};
const int32_t cli_combo_count = sizeof cli_combos / sizeof cli_combos[0];

int32_t cli_find_command(const char *text) {
  return find_word(text, cli_command_words, 0, CLI_COMMANDS, 3);
}

// Starts at index 1 because find_word calls strlen on each entry and entry 0 is null.
int32_t cli_find_object(const char *text) {
  return find_word(text, cli_object_words, 1, CLI_OBJECTS, 3);
}

// Returns null for a pair that has no row, such as change with server; callers use that to skip
// the pair or to reject the command.
const cli_combo *cli_find_combo(int32_t command, int32_t object) {
  for (int32_t i = 0; i < cli_combo_count; ++i)
    if (cli_combos[i].command == command && cli_combos[i].object == object) return &cli_combos[i];
  return nullptr;
}

void cli_usage(const cli_combo *combo, int32_t flag) {
  if (flag) {
    fprintf(stderr, "%s\n", cli_msg(combo->summary));
    return;
  }
  fprintf(stderr, "usage: %s %s\n", cli_program, cli_msg(combo->summary));
  for (const int32_t *line = combo->options; *line != 0; ++line)
    fprintf(stderr, "%s\n", cli_msg(*line));
}

// Walks the objects outermost, so the commands without an object come first, then those for
// replicate, server and group.
void cli_usage_all(void) {
  fprintf(stderr, "usage: %s %s", cli_program, "<command>..\n");
  for (int32_t object = 0; object < CLI_OBJECTS; ++object)
    for (int32_t command = 0; command < CLI_COMMANDS; ++command)
      if (const cli_combo *c = cli_find_combo(command, object)) {
        fputs("    ", stderr);
        cli_usage(c, 1);
      }
}

void cli_usage_command(int32_t command) {
  if (cli_q_mode) return;
  fprintf(stderr, "usage: %s %s <object>\n", cli_program, cli_command_words[command]);
  for (int32_t object = 0; object < CLI_OBJECTS; ++object)
    if (const cli_combo *c = cli_find_combo(command, object)) {
      fputs("    ", stderr);
      cli_usage(c, 1);
    }
}

void cli_usage_connect(int32_t summary) {
  fprintf(stderr, "usage: %s %s\n", cli_program, cli_msg(summary));
  fprintf(stderr, "%s\n", cli_msg(79001));
}

const char *cli_parse_connect_options(int argc, char **argv, int32_t summary) {
  static const option longs[] = {
      {"help", no_argument, nullptr, 'x'}, {"connect", required_argument, nullptr, 'c'}, {}};
  const char *server = nullptr;
  // getopt_long keeps its position in a global; scanning restarts at 1 because argv[0] is the
  // command or object word.
  optind = 1;
  for (int c; (c = getopt_long(argc, argv, "xc:", longs, nullptr)) != -1;) {
    if (c == 'c') {
      // A second -c is an error here instead of replacing the first.
      if (server != nullptr) {
        cli_print(79091, "d", 'c');
        usage_exit(summary, CLI_EXIT_USAGE);
      }
      server = optarg;
    } else if (c == 'x') {
      usage_exit(summary, cli_q_mode ? CLI_EXIT_Q_HELP : 0);
    } else {
      usage_exit(summary, CLI_EXIT_USAGE);
    }
  }
  return server;
}

// Returns only when the connection succeeded, so a caller can go straight on to its API call.
void cli_connect(const char *server) {
  const int32_t r = vrx_connect(server);
  if (r == 0) return;
  if (server != nullptr) cli_print(79088, "ssd", server, cli_result_text(r), r);
  else cli_print(79060, "");
  nt_exit(r);
}

void cli_api_failed(int32_t result) {
  cli_print(79089, "sd", cli_result_text(result), result);
  nt_exit(result);
}

void cli_start_system(int argc, char **argv) { system_command(argc, argv, 79058, vrx_start_vrx); }
void cli_stop_system(int argc, char **argv) { system_command(argc, argv, 79059, vrx_stop_vrx); }

void cli_main(int argc, char **argv) {
  if (nt_security_init() != 0) {
    fputs(fixed_security_text, stdout);
    nt_exit(CLI_EXIT_NO_MEMORY);
  }
  const char *name = argc > 0 && argv[0] != nullptr ? argv[0] : "vrx";
  // Each separator moves name past it, so the last one wins: "/usr/bin/vrx" becomes "vrx".
  for (const char *p = name; *p != 0; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  cli_program = name;
  cli_q_mode = strncmp(name, "q_", 2) == 0;
  if (loc_init(1) != 0) {
    const int32_t e = loc_get_error();
    printf("QZS initialization failed, error %d\n", e);
    nt_exit(e);
  }
  if (argc < 2) {
    cli_usage_all();
    nt_exit(CLI_EXIT_USAGE);
  }
  if (argv[1][0] == '-') {
    cli_usage_all();
    // Only the exact texts count as help: "-x" exits 0, while "-xc" exits 99.
    nt_exit(strcmp(argv[1], "-x") == 0 || strcmp(argv[1], "--help") == 0 ? 0 : CLI_EXIT_USAGE);
  }
  const int32_t command = cli_find_command(argv[1]);
  if (command < 0) {
    cli_usage_all();
    nt_exit(CLI_EXIT_USAGE);
  }
  int32_t object = NONE;
  int first = 1;
  // A third word starting with '-' is an option of the command itself, so object stays NONE and
  // the handler's arguments begin at the command word.
  if (argc > 2 && argv[2][0] != '-') {
    object = cli_find_object(argv[2]);
    first = 2;
  }
  // An unknown object word gives -1, which skips the lookup and ends in the command's usage like a
  // missing pair.
  const cli_combo *combo = object >= 0 ? cli_find_combo(command, object) : nullptr;
  if (combo == nullptr || combo->handler == nullptr) {
    cli_usage_command(command);
    nt_exit(CLI_EXIT_USAGE);
  }
  // The handler's argv[0] is the last word consumed: "vrx list server -c s1" has argc 5 and first
  // 2, so the handler gets 3 arguments, "server", "-c" and "s1".
  combo->handler(argc - first, argv + first);
  nt_exit(0);
}
