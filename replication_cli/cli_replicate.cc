// The replicate commands of vrx (cli_handlers.h).
#include <getopt.h>

#include <string>

#include "oslib/file_io.h"
#include "replication_api/vrx_api.h"
#include "replication_cli/cli_args.h"
#include "replication_cli/cli_handlers.h"
#include "replication_cli/cli_msg.h"

namespace {

// What define and modify read from their options beyond the flags.
struct repl_options {
  // The pointers are borrowed from optarg and stay null until the option is seen; set_once and
  // finish_definition both read null as "not given".
  const char *server = nullptr;
  const char *scope = nullptr;
  const char *conflict = nullptr;
  const char *every = nullptr;
  const char *at = nullptr;
  int32_t immediate = 0;
  int32_t execute = 0;
  int32_t optimize = 0;
};

// Once-only options: a second one prints 79091 and the full usage.
void set_once(const char **slot, int c, int32_t command) {
  // A non-null slot is the only record of an earlier use, so each slot must start as null. The
  // function relies on cli_usage_exit not returning; otherwise the second value would replace the
  // first.
  if (*slot != nullptr) {
    cli_print(79091, "d", c);
    cli_usage_exit(command, CLI_REPLICATE, CLI_EXIT_USAGE);
  }
  *slot = optarg;
}

// The scope, the frequency and the rules, in that order, after the options.
void finish_definition(const repl_options &o, int32_t command, vrx_repl_def *def,
                       vrx_schedule *schedule) {
  // Runs after the whole option loop because the rules depend on -E, which may stand after -C on
  // the command line. Scope texts may be abbreviated, so "trans" selects transaction.
  if (o.scope != nullptr) {
    if (cli_is_prefix(o.scope, "transaction")) def->flags |= VRX_DEF_SCOPE_TRANSACTION;
    else if (cli_is_prefix(o.scope, "row")) def->flags |= VRX_DEF_SCOPE_ROW;
    else {
      cli_print(79015, "s", o.scope);
      nt_exit(CLI_EXIT_USAGE);
    }
  }
  // Adds up the kinds of frequency given: -e with -i makes 2 and is refused, while -i twice still
  // counts as 1. Modify skips this because its own loop has already counted every occurrence.
  if (command == CLI_DEFINE &&
      (o.every != nullptr) + (o.at != nullptr) + (o.immediate != 0) > 1) {
    cli_print(79072, "");
    nt_exit(CLI_EXIT_USAGE);
  }
  // Matters for modify, whose schedule starts with type 0; define already starts as immediate.
  if (o.immediate) schedule->type = VRX_SCHED_IMMEDIATE;
  cli_fill_schedule(o.every, o.at, schedule);
  if (o.conflict != nullptr) {
    // The text up to the first ',' is the primary rule, a non-empty rest
    // the secondary one.
    const std::string text = o.conflict;
    // Without a comma, find gives npos and substr takes the whole text. For "a,b" the comma is at
    // 1, so "a" is primary and "b" secondary; for "a," position 2 equals the size and no secondary
    // rule is flagged. Only the first comma splits, so "a,b,c" hands "b,c" to the parser.
    const size_t comma = text.find(',');
    // Optimizing is the default: -O yields the same value as giving neither option, and only -E
    // turns it off.
    const int32_t optimize = !o.execute;
    def->flags |= VRX_DEF_RULE_GIVEN;
    cli_parse_conflict_rule(text.substr(0, comma).c_str(), optimize, &def->primary);
    if (comma != std::string::npos && comma + 1 < text.size()) {
      def->flags |= VRX_DEF_SECONDARY_GIVEN;
      cli_parse_conflict_rule(text.c_str() + comma + 1, optimize, &def->secondary);
    }
  }
}

// The name after the options (79065 when none is left).
const char *take_name(int argc, char **argv, int32_t command) {
  // Needs optind as getopt_long left it, at the first word that is not an option. Stepping past
  // the name leaves optind at the words that follow it.
  if (optind >= argc) {
    cli_print(79065, "");
    cli_usage_exit(command, CLI_REPLICATE, CLI_EXIT_USAGE);
  }
  return argv[optind++];
}

// -A, -R and -T of modify: y or n by the first character.
void yes_no(const char *text, uint32_t yes, uint32_t no, int32_t message, uint32_t *flags) {
  // Only the first character counts, so "y" and "yes" are equal; an empty text matches neither
  // letter and is refused with the option's own message.
  if (text[0] == 'y') *flags |= yes;
  else if (text[0] == 'n') *flags |= no;
  else {
    cli_print(message, "");
    cli_summary_exit(CLI_MODIFY, CLI_REPLICATE, CLI_EXIT_USAGE);
  }
}

}  // namespace

void cli_define_repl(int argc, char **argv) {
  static const option longs[] = {
      {"help", no_argument, nullptr, 'x'},        {"connect", required_argument, nullptr, 'c'},
      {"at", required_argument, nullptr, 'a'},    {"ats", no_argument, nullptr, 'A'},
      {"conflict", required_argument, nullptr, 'C'},
      {"every", required_argument, nullptr, 'e'}, {"execute", no_argument, nullptr, 'E'},
      {"firetrigger", no_argument, nullptr, 'T'}, {"floatcanon", no_argument, nullptr, 'F'},
      {"immed", no_argument, nullptr, 'i'},       {"optimize", no_argument, nullptr, 'O'},
      {"ris", no_argument, nullptr, 'R'},         {"scope", required_argument, nullptr, 'S'},
      {}};
  vrx_schedule schedule = {};
  // The starting type for a definition without a frequency option; modify starts from type 0
  // instead.
  schedule.type = VRX_SCHED_IMMEDIATE;
  vrx_repl_def def = {};
  def.schedule = &schedule;
  repl_options o;
  // optind is global to getopt, so it is set here to make the scan begin at argv[1] whatever an
  // earlier scan left in it.
  optind = 1;
  for (int c; (c = getopt_long(argc, argv, "a:c:e:irtxAC:EFNORS:T", longs, nullptr)) != -1;) {
    switch (c) {
      case 'a': set_once(&o.at, c, CLI_DEFINE); break;
      case 'e': set_once(&o.every, c, CLI_DEFINE); break;
      case 'C': set_once(&o.conflict, c, CLI_DEFINE); break;
      case 'S': set_once(&o.scope, c, CLI_DEFINE); break;
      // A repeated -c simply replaces the earlier server here, whereas modify refuses the second
      // one.
      case 'c': o.server = optarg; break;
      case 'i': o.immediate = 1; break;
      case 'A': def.flags |= VRX_DEF_ATS_ON; break;
      case 'R': def.flags |= VRX_DEF_RIS_ON; break;
      case 'T': def.flags |= VRX_DEF_TRIGGERS_ON; break;
      case 'F': def.flags |= VRX_DEF_FLOATCANON; break;
      case 'N': def.flags |= VRX_DEF_NOLONGNAME; break;
      case 'E': o.execute = 1; break;
      case 'O': o.optimize = 1; break;
      // There is no break, so this case relies on cli_help_exit ending the process; otherwise it
      // would run into the usage error below.
      case 'x': cli_help_exit(CLI_DEFINE, CLI_REPLICATE);
      default: cli_usage_exit(CLI_DEFINE, CLI_REPLICATE, CLI_EXIT_USAGE);  // -r, -t too
    }
  }
  // Tested after the loop so that the order of -E and -O does not matter. The letters travel
  // through the variable arguments as int, which is why their type letters are "d".
  if (o.execute && o.optimize) {
    cli_print(79071, "dd", 'E', 'O');
    cli_usage_exit(CLI_DEFINE, CLI_REPLICATE, CLI_EXIT_USAGE);
  }
  // Options, name and participants are all checked before cli_connect, so a mistake in the command
  // line is reported without needing a server.
  finish_definition(o, CLI_DEFINE, &def, &schedule);
  const char *name = take_name(argc, argv, CLI_DEFINE);
  const vrx_participant *list = cli_build_participant_list(argc, argv, 1);
  cli_connect(o.server);
  const vrx_participant *failed = nullptr;
  // The count is not measured here: 2 is passed whenever a list was built, and 0 with a null list
  // when there was none.
  const int32_t r = vrx_define_repl(name, &def, list != nullptr ? 2 : 0, list, &failed);
  // cli_failed_participant has to end the process, because the next statement exits with 0.
  if (r != 0) cli_failed_participant(r, failed);
  nt_exit(0);
}

void cli_modify_repl(int argc, char **argv) {
  static const option longs[] = {
      {"help", no_argument, nullptr, 'x'},        {"connect", required_argument, nullptr, 'c'},
      {"at", required_argument, nullptr, 'a'},    {"ats", required_argument, nullptr, 'A'},
      {"every", required_argument, nullptr, 'e'},
      {"firetrigger", required_argument, nullptr, 'T'},
      {"immed", no_argument, nullptr, 'i'},       {"ris", required_argument, nullptr, 'R'},
      {"scope", required_argument, nullptr, 'S'}, {}};
  // No frequency option sends a schedule of type 0: the frequency stays.
  vrx_schedule schedule = {};
  vrx_repl_def def = {};
  def.schedule = &schedule;
  repl_options o;
  int32_t frequencies = 0;
  optind = 1;
  for (int c; (c = getopt_long(argc, argv, "a:c:e:ixEOR:T:C:S:A:", longs, nullptr)) != -1;) {
    if (c == 'a' || c == 'e' || c == 'i') {
      // The old value is tested, so the first frequency option passes with 0 and any second one is
      // refused, even the same letter again: -i -i fails here although define accepts it.
      if (frequencies++ != 0) {
        cli_print(79072, "");
        cli_usage_exit(CLI_MODIFY, CLI_REPLICATE, CLI_EXIT_USAGE);
      }
    }
    switch (c) {
      case 'a': o.at = optarg; break;
      case 'e': o.every = optarg; break;
      case 'i': o.immediate = 1; break;
      // -C, -E and -O have no entry in the long option table of modify, so they exist only as
      // single letters.
      case 'C': set_once(&o.conflict, c, CLI_MODIFY); break;
      case 'S': set_once(&o.scope, c, CLI_MODIFY); break;
      case 'c': set_once(&o.server, c, CLI_MODIFY); break;
      case 'A': yes_no(optarg, VRX_DEF_ATS_ON, VRX_DEF_ATS_OFF, 79167, &def.flags); break;
      case 'R': yes_no(optarg, VRX_DEF_RIS_ON, VRX_DEF_RIS_OFF, 79168, &def.flags); break;
      case 'T':
        yes_no(optarg, VRX_DEF_TRIGGERS_ON, VRX_DEF_TRIGGERS_OFF, 79169, &def.flags);
        break;
      case 'E': o.execute = 1; break;
      case 'O': o.optimize = 1; break;
      case 'x': cli_help_exit(CLI_MODIFY, CLI_REPLICATE);
      default: cli_usage_exit(CLI_MODIFY, CLI_REPLICATE, CLI_EXIT_USAGE);
    }
  }
  if (o.execute && o.optimize) {
    cli_print(79071, "dd", 'E', 'O');
    cli_summary_exit(CLI_MODIFY, CLI_REPLICATE, CLI_EXIT_USAGE);
  }
  finish_definition(o, CLI_MODIFY, &def, &schedule);
  // The options have been validated by now, so a wrong scope or rule stops the command even when
  // participant texts follow and the definition is not sent.
  const char *name = take_name(argc, argv, CLI_MODIFY);
  const vrx_participant *list = cli_build_participant_list(argc, argv, 0);
  cli_connect(o.server);
  if (list != nullptr) {
    // Participant texts change only their modes; every other option is
    // left unused.
    const vrx_participant *failed = nullptr;
    const int32_t r = vrx_modify_replmode(name, list, &failed);
    if (r != 0) cli_failed_participant(r, failed);
  } else {
    const int32_t r = vrx_modify_repl(name, &def);
    if (r != 0) cli_api_failed(r);
  }
  nt_exit(0);
}

void cli_change_repl(int argc, char **argv) {
  const char *server = nullptr;
  int32_t add = 0, del = 0;
  cli_change_options(argc, argv, CLI_REPLICATE, &server, &add, &del);
  // The name is taken before the action is checked, so a command lacking both reports the missing
  // name (79065), not the missing action (79025).
  const char *name = take_name(argc, argv, CLI_CHANGE);
  if (!add && !del) {
    cli_print(79025, "");
    cli_usage_exit(CLI_CHANGE, CLI_REPLICATE, CLI_EXIT_USAGE);
  }
  const vrx_participant *list = cli_build_participant_list(argc, argv, add);
  // No participants means nothing to do: this counts as success and exits with 0 before any
  // connection is made.
  if (list == nullptr) {
    cli_print(79162, "");
    nt_exit(0);
  }
  cli_connect(server);
  const vrx_participant *failed = nullptr;
  // add is looked at first, so a nonzero add selects the adding action whatever del holds.
  const int32_t r =
      vrx_participate_repl(name, add ? VRX_ACTION_ADD : VRX_ACTION_DELETE, list, &failed);
  if (r != 0) {
    // The participant is printed first because cli_api_failed is expected to end the process with
    // the result.
    cli_print_participant(failed);
    cli_api_failed(r);
  }
  nt_exit(0);
}

// The handlers from here on only bind a command number and an API function to a shared driver.
// Start and stop use cli_listed_command, while delete, suspend and resume use
// cli_each_name_command; a change to either driver affects all the commands bound to it.
void cli_start_repl(int argc, char **argv) {
  cli_listed_command(argc, argv, CLI_START, CLI_REPLICATE, vrx_start_repl);
}
void cli_stop_repl(int argc, char **argv) {
  cli_listed_command(argc, argv, CLI_STOP, CLI_REPLICATE, vrx_stop_repl);
}
void cli_delete_repl(int argc, char **argv) {
  cli_each_name_command(argc, argv, CLI_DELETE, CLI_REPLICATE, vrx_delete_repl);
}
void cli_suspend_repl(int argc, char **argv) {
  cli_each_name_command(argc, argv, CLI_SUSPEND, CLI_REPLICATE, vrx_suspend_repl);
}
void cli_resume_repl(int argc, char **argv) {
  cli_each_name_command(argc, argv, CLI_RESUME, CLI_REPLICATE, vrx_resume_repl);
}
