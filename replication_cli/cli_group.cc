// The group commands of vrx (cli_handlers.h).
#include <getopt.h>

#include "oslib/file_io.h"
#include "replication_api/vrx_api.h"
#include "replication_cli/cli_args.h"
#include "replication_cli/cli_handlers.h"
#include "replication_cli/cli_msg.h"

namespace {

// What define and modify read from their options.
struct group_options {
  const char *server = nullptr;
  const char *at = nullptr;
  const char *every = nullptr;
  int32_t immediate = 0;  // counted
  int32_t flags = 0;
};

const option group_longs[] = {
    {"help", no_argument, nullptr, 'x'},       {"connect", required_argument, nullptr, 'c'},
    {"at", required_argument, nullptr, 'a'},   {"every", required_argument, nullptr, 'e'},
    {"immed", no_argument, nullptr, 'i'},      {"sequential", no_argument, nullptr, 's'},
    {"nonsequential", no_argument, nullptr, 'n'}, {"parallel", no_argument, nullptr, 'p'},
    {}};

// The option loop of define (with -z) and modify; -a, -c and -e keep their
// last value.
group_options group_parse(int argc, char **argv, int32_t command, const char *shorts) {
  group_options o;
  // The scan position is a global of the C library. Setting it to 1 starts behind argv[0], the
  // object word, whatever an earlier parse left there; after the loop it stands on the first
  // operand, where the handlers go on reading.
  optind = 1;
  for (int c; (c = getopt_long(argc, argv, shorts, group_longs, nullptr)) != -1;) {
    switch (c) {
      case 'a': o.at = optarg; break;
      case 'e': o.every = optarg; break;
      case 'c': o.server = optarg; break;
      case 'i': ++o.immediate; break;
      case 's': o.flags |= VRX_GROUP_SEQUENTIAL; break;
      case 'n':
      case 'p': o.flags |= VRX_GROUP_PARALLEL; break;
      // Neither exit returns, so control cannot run from the help case into the usage error.
      case 'x': cli_help_exit(command, CLI_GROUP);
      // The short options of define list z, so getopt_long accepts it silently and it lands here;
      // those of modify do not, so there the parser prints its diagnostic first.
      default: cli_usage_exit(command, CLI_GROUP, CLI_EXIT_USAGE);  // -z too
    }
  }
  return o;
}

// A repeated -a or -e counts once, since only the pointer is tested, while each -i adds one: "-a t
// -a u" gives 1, "-i -i" gives 2 and "-a t -e i" gives 2.
int32_t frequency_count(const group_options &o) {
  return (o.at != nullptr) + (o.every != nullptr) + o.immediate;
}

[[noreturn]] void too_many_frequencies(int32_t command) {
  cli_print(79072, "");
  cli_usage_exit(command, CLI_GROUP, CLI_EXIT_USAGE);
}

}  // namespace

void cli_define_group(int argc, char **argv) {
  const group_options o = group_parse(argc, argv, CLI_DEFINE, "a:c:e:isnpxz");
  // -n and -p set the same bit, so giving both passes; only -s together with one of them is a
  // conflict.
  if ((o.flags & VRX_GROUP_SEQUENTIAL) && (o.flags & VRX_GROUP_PARALLEL)) {
    cli_print(79071, "dd", 'n', 'p');
    cli_usage_exit(CLI_DEFINE, CLI_GROUP, CLI_EXIT_USAGE);
  }
  // In q_ mode several frequencies are taken in turn: the interval, then
  // the time, which wins.
  if (!cli_q_mode && frequency_count(o) > 1) too_many_frequencies(CLI_DEFINE);
  vrx_schedule schedule = {};
  // This default also covers -i, which therefore needs no branch of its own here; a time or
  // interval text is applied over it.
  schedule.type = VRX_SCHED_IMMEDIATE;
  cli_fill_schedule(o.every, o.at, &schedule);
  // Without a name the operation receives none and refuses it.
  const char *name = optind < argc ? argv[optind++] : nullptr;
  const vrx_name_node *replicates = cli_build_name_list(argc, argv);
  // Connecting comes after the argument checks, so a usage error or a bad time text is reported
  // without reaching a server.
  cli_connect(o.server);
  const vrx_name_node *failed = nullptr;
  const int32_t r = vrx_define_group(name, o.flags, replicates, &schedule, &failed);
  if (r != 0) cli_failed_name(r, failed);
  nt_exit(0);
}

void cli_modify_group(int argc, char **argv) {
  const group_options o = group_parse(argc, argv, CLI_MODIFY, "a:c:e:inspx");
  // Unlike define, this limit holds in q_ mode too.
  if (frequency_count(o) > 1) too_many_frequencies(CLI_MODIFY);
  vrx_schedule schedule = {};
  if (o.immediate) {
    schedule.type = VRX_SCHED_IMMEDIATE;
  } else if (o.every == nullptr && o.at == nullptr && o.flags == 0) {
    // Checked before the name: nothing at all to change.
    cli_print(79162, "");
    nt_exit(0);
  }
  cli_fill_schedule(o.every, o.at, &schedule);
  // With "-s g" the count is 0, so the API receives a null schedule and not the zeroed record,
  // which holds no frequency.
  const bool frequency = frequency_count(o) != 0;
  if (optind >= argc) {
    cli_print(79065, "");
    cli_usage_exit(CLI_MODIFY, CLI_GROUP, CLI_EXIT_USAGE);
  }
  const char *name = argv[optind];
  cli_connect(o.server);
  const int32_t r = vrx_modify_group(name, o.flags, frequency ? &schedule : nullptr);
  if (r != 0) cli_api_failed(r);
  nt_exit(0);
}

void cli_change_group(int argc, char **argv) {
  const char *server = nullptr;
  int32_t add = 0, del = 0;
  cli_change_options(argc, argv, CLI_GROUP, &server, &add, &del);
  // Only the first missing item gets a message. For "group -a g", argc is 3 and optind 2, so
  // optind + 1 reaches argc and 79066 reports the missing replicate. The test below ends all three
  // cases, because a missing name also satisfies its last condition.
  if (!add && !del) cli_print(79025, "");
  else if (optind >= argc) cli_print(79076, "s", "group");
  else if (optind + 1 >= argc) cli_print(79066, "");
  if (!(add || del) || optind + 1 >= argc) cli_usage_exit(CLI_CHANGE, CLI_GROUP, CLI_EXIT_USAGE);
  const char *name = argv[optind++];
  const vrx_name_node *replicates = cli_build_name_list(argc, argv);
  cli_connect(server);
  const vrx_name_node *failed = nullptr;
  // Testing add alone is enough: neither option was refused above, and both together were refused
  // by cli_change_options.
  const int32_t r =
      vrx_participate_group(name, add ? VRX_ACTION_ADD : VRX_ACTION_DELETE, replicates, &failed);
  // The name has to come before the result message here, so cli_failed_name, which prints them the
  // other way round, does not fit.
  if (r != 0) {
    cli_print_name(failed);
    cli_api_failed(r);
  }
  nt_exit(0);
}

void cli_start_group(int argc, char **argv) {
  cli_listed_command(argc, argv, CLI_START, CLI_GROUP, vrx_start_group);
}
void cli_stop_group(int argc, char **argv) {
  cli_listed_command(argc, argv, CLI_STOP, CLI_GROUP, vrx_stop_group);
}
// Names are handled in order with no rollback here: groups deleted before a failing name stay
// deleted.
void cli_delete_group(int argc, char **argv) {
  cli_each_name_command(argc, argv, CLI_DELETE, CLI_GROUP, vrx_delete_group);
}
void cli_suspend_group(int argc, char **argv) {
  cli_each_name_command(argc, argv, CLI_SUSPEND, CLI_GROUP, vrx_suspend_group);
}
void cli_resume_group(int argc, char **argv) {
  cli_each_name_command(argc, argv, CLI_RESUME, CLI_GROUP, vrx_resume_group);
}
