/*
 * Supplies the exits, option parsing and command loops that the handlers share. A shared command
 * parses its options, checks that a name is left, connects, runs the operation its caller passed
 * in and ends the process with 0 or the failing result. Parsing must come first, because it leaves
 * the global optind on the first operand and the later steps read on from there. The exit helpers
 * print their message before nt_exit and do not come back, so callers need no code after them.
 */
#include "replication_cli/cli_handlers.h"

#include <getopt.h>
#include <string.h>

#include "oslib/file_io.h"
#include "replication_api/vrx_api.h"
#include "replication_cli/cli_args.h"
#include "replication_cli/cli_msg.h"

void cli_usage_exit(int32_t command, int32_t object, int32_t code) {
  cli_usage(cli_find_combo(command, object), 0);
  nt_exit(code);
}

void cli_summary_exit(int32_t command, int32_t object, int32_t code) {
  cli_usage(cli_find_combo(command, object), 1);
  nt_exit(code);
}

void cli_help_exit(int32_t command, int32_t object) {
  cli_usage_exit(command, object, cli_q_mode ? CLI_EXIT_Q_HELP : 0);
}

void cli_fill_schedule(const char *every, const char *at, vrx_schedule *schedule) {
  if (every != nullptr && !cli_parse_every(every, schedule)) {
    cli_print(79073, "s", every);
    nt_exit(CLI_EXIT_BAD_TIME);
  }
  if (at != nullptr && !cli_parse_at_time(at, schedule)) {
    cli_print(79074, "s", at);
    nt_exit(CLI_EXIT_BAD_TIME);
  }
}

int32_t cli_is_prefix(const char *text, const char *word) {
  // "tran" has 4 bytes, no more than the 11 of "transaction", and they match; "rows" has 4 against
  // the 3 of "row" and fails on length alone.
  const size_t n = strlen(text);
  return n <= strlen(word) && strncmp(text, word, n) == 0;
}

void cli_print_participant(const vrx_participant *p) {
  if (p == nullptr) return;
  // The dot is an argument of its own, so a participant without an owner gets no stray dot in
  // front of its table.
  cli_print(79063, "ssssss", p->database, p->server, p->owner, p->owner[0] != 0 ? "." : "",
            p->table, p->select);
}

void cli_print_name(const vrx_name_node *n) {
  if (n != nullptr) cli_print(79062, "s", n->name);
}

void cli_failed_participant(int32_t r, const vrx_participant *failed) {
  cli_print(79089, "sd", cli_result_text(r), r);
  cli_print_participant(failed);
  nt_exit(r);
}

void cli_failed_name(int32_t r, const vrx_name_node *failed) {
  cli_print(79089, "sd", cli_result_text(r), r);
  cli_print_name(failed);
  nt_exit(r);
}

namespace {

// -c, then at least one name left.
const char *name_command_start(int argc, char **argv, int32_t command, int32_t object) {
  const char *server =
      cli_parse_connect_options(argc, argv, cli_find_combo(command, object)->summary);
  if (optind >= argc) {
    cli_print(79076, "s", cli_object_words[object]);
    cli_usage_exit(command, object, CLI_EXIT_USAGE);
  }
  return server;
}

}  // namespace

void cli_change_options(int argc, char **argv, int32_t object, const char **server, int32_t *add,
                        int32_t *del) {
  static const option longs[] = {{"help", no_argument, nullptr, 'x'},
                                 {"connect", required_argument, nullptr, 'c'},
                                 {"add", no_argument, nullptr, 'a'},
                                 {"delete", no_argument, nullptr, 'd'},
                                 {}};
  optind = 1;
  for (int c; (c = getopt_long(argc, argv, "ac:dx", longs, nullptr)) != -1;) {
    switch (c) {
      case 'a': *add = 1; break;
      case 'd': *del = 1; break;
      case 'c': *server = optarg; break;
      case 'x': cli_help_exit(CLI_CHANGE, object);
      default: cli_usage_exit(CLI_CHANGE, object, CLI_EXIT_USAGE);
    }
  }
  // Tested after the loop, so the order of -a and -d does not matter. Giving neither is not
  // refused here: the caller checks that and picks the message.
  if (*add && *del) {
    cli_print(79071, "dd", 'a', 'd');
    cli_usage_exit(CLI_CHANGE, object, CLI_EXIT_USAGE);
  }
}

void cli_listed_command(int argc, char **argv, int32_t command, int32_t object,
                        cli_listed_op op) {
  const char *server = name_command_start(argc, argv, command, object);
  // Stepping past the name leaves just the servers for cli_build_name_list.
  const char *name = argv[optind++];
  const vrx_name_node *servers = cli_build_name_list(argc, argv);
  cli_connect(server);
  const vrx_name_node *failed = nullptr;
  const int32_t r = op(name, servers, 0, &failed);
  if (r != 0) cli_failed_name(r, failed);
  nt_exit(0);
}

void cli_each_name_command(int argc, char **argv, int32_t command, int32_t object,
                           int32_t (*op)(const char *)) {
  const char *server = name_command_start(argc, argv, command, object);
  cli_connect(server);
  // With three names and a failure on the second, the first stays done and the third is not tried,
  // as cli_api_failed ends the process.
  for (int i = optind; i < argc; ++i) {
    const int32_t r = op(argv[i]);
    if (r != 0) cli_api_failed(r);
  }
  nt_exit(0);
}
