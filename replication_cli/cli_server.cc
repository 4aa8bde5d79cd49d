// The server commands of vrx (cli_handlers.h).
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "oslib/file_io.h"
#include "replication_api/vrx_api.h"
#include "replication_cli/cli_args.h"
#include "replication_cli/cli_handlers.h"
#include "replication_cli/cli_msg.h"

namespace {

// The text limits count characters without the closing zero, hence the - 1 on the directory room.
// IDLE_MAX is the largest value a uint16_t holds, the type idle_minutes returns.
enum { QUEUE_MAX = 72, DIR_MAX = VRX_DIR_ROOM - 1, SYNC_MAX = 72, IDLE_MAX = 65535 };

// Copies text into room bytes; a text that does not fit is refused with
// message (79177 queue names, 79178 directories) rather than cut, which
// would name another queue or directory.
void copy_whole(char *to, size_t max, const char *text, int32_t message, int32_t command) {
  // The target needs max + 1 bytes, since the closing zero is copied too: a queue name of 72
  // characters writes 73 bytes, and one of 73 characters is refused before anything is written.
  const size_t n = strlen(text);
  if (n > max) {
    cli_print(message, "sd", text, static_cast<int32_t>(max));
    cli_usage_exit(command, CLI_SERVER, CLI_EXIT_USAGE);
  }
  memcpy(to, text, n + 1);
}

// The idle time in minutes: hours x 60 + minutes of an interval text, at
// most 65535; an invalid one prints 79073 and exits with code.
uint16_t idle_minutes(const char *text, int32_t command, int32_t code) {
  vrx_schedule s = {};
  // The fields are read only after a successful parse, and the limit is tested on the long value
  // before it is narrowed. 1092 hours and 15 minutes make 65535 and pass; one minute more makes
  // 65536, which would narrow to 0, and is refused.
  if (!cli_parse_every(text, &s) || s.hour * 60L + s.minute > IDLE_MAX) {
    cli_print(79073, "s", text);
    cli_usage_exit(command, CLI_SERVER, code);
  }
  return static_cast<uint16_t>(s.hour * 60 + s.minute);
}

// The -T numbers and their role bits; 0 for any other text.
uint8_t type_bits(const char *text) {
  // The whole text must be a number: end == text means no digits were found, and a remaining
  // character, as in "71x", also gives 0. Since 0 means refusal, every accepted number must map to
  // at least one bit. 73 takes the lowest bit of each of the other two: 0x01 from 71 and 0x04 from
  // 72.
  char *end = nullptr;
  const long n = strtol(text, &end, 10);
  if (end == text || *end != 0) return 0;
  return n == 71 ? 0x03 : n == 72 ? 0x0c : n == 73 ? 0x05 : 0;
}

// Exactly one server name left after the options (79076, 79165).
const char *one_name(int argc, char **argv, int32_t command) {
  // Passes only when optind is argc - 1. With argc 4 and optind 2 there are two words left, 3 < 4
  // holds, and 79165 is printed.
  if (optind >= argc || optind + 1 < argc) {
    cli_print(optind >= argc ? 79076 : 79165, "s", "server");
    cli_usage_exit(command, CLI_SERVER, CLI_EXIT_USAGE);
  }
  return argv[optind];
}

// Commands on exactly one name: -c, the name, connect, op.
[[noreturn]] void single_command(int argc, char **argv, int32_t command,
                                 int32_t (*op)(const char *)) {
  // The result of cli_find_combo is used without a test, so each command passed here must have an
  // entry for the server object.
  const char *server =
      cli_parse_connect_options(argc, argv, cli_find_combo(command, CLI_SERVER)->summary);
  const char *name = one_name(argc, argv, command);
  cli_connect(server);
  const int32_t r = op(name);
  // A failure must end inside cli_api_failed; returning from it would reach the exit with 0.
  if (r != 0) cli_api_failed(r);
  nt_exit(0);
}

// Options of modify that may be given once.
void once(bool (&seen)[128], int c) {
  // Indexed by the option letter, so c must lie in 0 to 127. A long option yields the same letter
  // as its short form, so -i followed by --idle is also caught as a repeat.
  if (seen[c]) {
    cli_print(79091, "d", c);
    cli_usage_exit(CLI_MODIFY, CLI_SERVER, CLI_EXIT_USAGE);
  }
  seen[c] = true;
}

}  // namespace

void cli_define_serv(int argc, char **argv) {
  static const option longs[] = {
      {"help", no_argument, nullptr, 'x'},     {"connect", required_argument, nullptr, 'c'},
      {"idle", required_argument, nullptr, 'i'}, {"send", required_argument, nullptr, 's'},
      {"recv", required_argument, nullptr, 'r'}, {"ats", required_argument, nullptr, 'A'},
      {"init", no_argument, nullptr, 'I'},     {"leaf", no_argument, nullptr, 'L'},
      {"sync", required_argument, nullptr, 'S'}, {"rts", required_argument, nullptr, 'R'},
      {"sporadic", no_argument, nullptr, 'M'}, {"sparse", no_argument, nullptr, 'P'},
      {"nosparse", no_argument, nullptr, 'p'}, {}};
  // The definition only points at these two locals, so they must live until the API call is over.
  // Both pointers are set even without -s or -r; the flags tell which queue names were given.
  vrx_queue_name send = {}, recv = {};
  vrx_serv_def def = {};
  def.send_queue = &send;
  def.recv_queue = &recv;
  const char *server = nullptr;
  uint8_t t_bits = 0;
  optind = 1;
  for (int c; (c = getopt_long(argc, argv, "c:i:nps:r:xA:ILS:PR:MT:", longs, nullptr)) != -1;) {
    switch (c) {
      case 'i':
        // An invalid idle time has its own exit code in define; modify uses the general usage code
        // for it.
        def.idle = idle_minutes(optarg, CLI_DEFINE, CLI_EXIT_BAD_IDLE);
        // The flag records that the option was given, which keeps an idle time of 0 distinct from
        // no -i at all.
        def.flags |= VRX_SERV_IDLE;
        break;
      case 's':
        copy_whole(send.name, QUEUE_MAX, optarg, 79177, CLI_DEFINE);
        def.flags |= VRX_SERV_SENDQ;
        break;
      case 'r':
        copy_whole(recv.name, QUEUE_MAX, optarg, 79177, CLI_DEFINE);
        def.flags |= VRX_SERV_RECVQ;
        break;
      case 'A':
        copy_whole(def.ats_dir, DIR_MAX, optarg, 79178, CLI_DEFINE);
        def.flags |= VRX_SERV_ATSDIR;
        break;
      case 'R':
        copy_whole(def.ris_dir, DIR_MAX, optarg, 79178, CLI_DEFINE);
        def.flags |= VRX_SERV_RISDIR;
        break;
      case 'I': def.flags |= VRX_SERV_INIT; break;
      // Takes back an earlier -I, so the later of the two letters decides.
      case 'n': def.flags &= ~VRX_SERV_INIT; break;
      case 'S':
        def.flags |= VRX_SERV_SYNC;
        snprintf(def.sync_server, SYNC_MAX + 1, "%s", optarg);
        break;
      case 'L': def.high_flags |= VRX_HIGH_LEAF; break;
      case 'M': def.high_flags |= VRX_HIGH_SPORADIC; break;
      case 'P': def.high_flags |= VRX_HIGH_SPARSE; break;
      case 'p': def.high_flags |= VRX_HIGH_NOSPARSE; break;
      case 'T':
        // Repeated -T options add up: 71 and then 72 give 0x03 | 0x0c = 0x0f. An unknown number
        // prints a note and adds nothing, and the scan goes on.
        if (const uint8_t bits = type_bits(optarg)) t_bits |= bits;
        else fputs("Invalid option for -T\n", stderr);
        break;
      case 'c': server = optarg; break;
      case 'x': cli_help_exit(CLI_DEFINE, CLI_SERVER);
      default: cli_usage_exit(CLI_DEFINE, CLI_SERVER, CLI_EXIT_USAGE);
    }
  }
  // Tested once all options are read, so -S may stand before -I. An -n after -I clears the flag
  // and makes -S fail here too.
  if ((def.flags & VRX_SERV_SYNC) && !(def.flags & VRX_SERV_INIT)) {
    cli_print(79077, "dd", 'I', 'S');
    cli_usage_exit(CLI_DEFINE, CLI_SERVER, CLI_EXIT_USAGE);
  }
  if ((def.high_flags & 0x0c) == 0x0c) {
    cli_print(79071, "dd", 'L', 'M');
    cli_usage_exit(CLI_DEFINE, CLI_SERVER, CLI_EXIT_USAGE);
  }
  // The -T bits are merged only after the check above because they use the same bit positions: 72
  // alone is 0x0c and would be mistaken for -L together with -M.
  def.high_flags |= t_bits;
  const char *name = one_name(argc, argv, CLI_DEFINE);
  cli_connect(server);
  const int32_t r = vrx_define_serv(name, &def);
  if (r != 0) cli_api_failed(r);
  nt_exit(0);
}

void cli_modify_serv(int argc, char **argv) {
  static const option longs[] = {
      {"help", no_argument, nullptr, 'x'},       {"connect", required_argument, nullptr, 'c'},
      {"idle", required_argument, nullptr, 'i'}, {"mode", required_argument, nullptr, 'm'},
      {"recv", required_argument, nullptr, 'r'}, {"ats", required_argument, nullptr, 'A'},
      {"ris", required_argument, nullptr, 'R'},  {}};
  vrx_queue_name send = {}, recv = {};
  vrx_serv_def def = {};
  def.send_queue = &send;
  def.recv_queue = &recv;
  const char *server = nullptr;
  // 0 stands for "no -m given", so both mode constants have to be nonzero for the tests below to
  // work.
  int32_t mode = 0;
  bool seen[128] = {};
  optind = 1;
  for (int c; (c = getopt_long(argc, argv, "xc:i:m:r:A:R:", longs, nullptr)) != -1;) {
    // Only these letters are limited to one use; -c is left out, so its last value wins.
    if (c == 'i' || c == 'm' || c == 'r' || c == 'A' || c == 'R') once(seen, c);
    switch (c) {
      case 'i':
        def.idle = idle_minutes(optarg, CLI_MODIFY, CLI_EXIT_USAGE);
        def.flags |= VRX_SERV_IDLE;
        break;
      case 'r':
        copy_whole(recv.name, QUEUE_MAX, optarg, 79177, CLI_MODIFY);
        def.flags |= VRX_SERV_RECVQ;
        break;
      case 'A':
        copy_whole(def.ats_dir, DIR_MAX, optarg, 79178, CLI_MODIFY);
        def.flags |= VRX_SERV_ATSDIR;
        break;
      case 'R':
        copy_whole(def.ris_dir, DIR_MAX, optarg, 79178, CLI_MODIFY);
        def.flags |= VRX_SERV_RISDIR;
        break;
      // The two words start with different letters, so a single one is enough: "p" gives primary
      // and "r" gives readonly.
      case 'm': {
        // A prefix of either word; the empty text is refused.
        if (optarg[0] != 0 && cli_is_prefix(optarg, "primary")) mode = VRX_SERVMODE_PRIMARY;
        else if (optarg[0] != 0 && cli_is_prefix(optarg, "readonly")) mode = VRX_SERVMODE_READONLY;
        else {
          cli_print(79043, "s", optarg);
          cli_usage_exit(CLI_MODIFY, CLI_SERVER, CLI_EXIT_USAGE);
        }
        break;
      }
      case 'c': server = optarg; break;
      case 'x': cli_help_exit(CLI_MODIFY, CLI_SERVER);
      default: cli_usage_exit(CLI_MODIFY, CLI_SERVER, CLI_EXIT_USAGE);
    }
  }
  // The name is required even when no change was asked for, so its absence is an error rather than
  // the quiet exit below.
  const char *name = one_name(argc, argv, CLI_MODIFY);
  // Without a mode or a flagged field there is nothing to send, so the command ends with 0 and
  // never connects.
  if (mode == 0 && def.flags == 0) {
    cli_print(79162, "");
    nt_exit(0);
  }
  cli_connect(server);
  // Mode and definition go out as two separate calls, mode first. If the mode is refused, the
  // definition is not sent; if the definition is refused, the mode call has already succeeded.
  if (mode != 0) {
    const int32_t r = vrx_modify_servmode(name, mode);
    if (r != 0) cli_api_failed(r);
  }
  if (def.flags != 0) {
    const int32_t r = vrx_modify_serv(name, &def);
    if (r != 0) cli_api_failed(r);
  }
  nt_exit(0);
}

// Delete, connect and disconnect share single_command and so accept exactly one server name.
void cli_delete_serv(int argc, char **argv) {
  single_command(argc, argv, CLI_DELETE, vrx_delete_serv);
}
void cli_connect_serv(int argc, char **argv) {
  single_command(argc, argv, CLI_CONNECT, vrx_connect_serv);
}
void cli_disconnect_serv(int argc, char **argv) {
  single_command(argc, argv, CLI_DISCONNECT, vrx_disconnect_serv);
}
// Suspend and resume go through cli_listed_command instead, so the one-name check of
// single_command does not apply to them.
void cli_suspend_serv(int argc, char **argv) {
  cli_listed_command(argc, argv, CLI_SUSPEND, CLI_SERVER, vrx_suspend_serv);
}
void cli_resume_serv(int argc, char **argv) {
  cli_listed_command(argc, argv, CLI_RESUME, CLI_SERVER, vrx_resume_serv);
}
