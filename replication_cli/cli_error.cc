// The error command of vrx: deletes rows of the server's replication error
// table, moves the table, or lists it.
//
//   error [-c srv] -s server:sequence   delete one row (79087 without ':' or
//                                       with a sequence that is no int32)
//   error [-c srv] -p from[,to]         delete a time range (YEAR TO SECOND
//                                       texts; a bad one 79086, exit with its
//                                       error number)
//   error [-c srv] -z                   delete the rows up to now
//   error [-c srv] -m name [-a ...]     move the table; the -a count is the
//                                       flag
//   error [-c srv] [-f] [-a] [-n]       the listing (cli_error_listing)
// -a, -f, -n and -z are counted, -c, -m, -p and -s keep their last value;
// --review is taken as an unknown option. An argument left prints the full
// usage (99). The first of -s, -p, -m, -z decides; one that excludes another
// given option prints 79071 with both and the usage (99).
#include <errno.h>
#include <getopt.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "oslib/file_io.h"
#include "replication_api/vrx_api.h"
#include "replication_cli/cli_handlers.h"
#include "replication_cli/cli_msg.h"
#include "runtime/datetime_value.h"

cli_error_listing_fn cli_error_listing = nullptr;

namespace {

[[noreturn]] void usage_exit(int32_t code) { cli_usage_exit(CLI_ERROR, CLI_NO_OBJECT, code); }

[[noreturn]] void conflict(int a, int b) {
  cli_print(79071, "dd", a, b);
  usage_exit(CLI_EXIT_USAGE);
}

[[noreturn]] void finish(int32_t result) {
  if (result != 0) cli_api_failed(result);
  nt_exit(0);
}

[[noreturn]] void delete_row(const char *server, const char *text) {
  const char *colon = strchr(text, ':');
  char *end = nullptr;
  errno = 0;
  const long long sequence = colon != nullptr ? strtoll(colon + 1, &end, 10) : 0;
  // A sequence that is no number, or does not fit the request's int32, is
  // refused like a missing one.
  if (colon == nullptr || end == colon + 1 || *end != 0 || errno == ERANGE ||
      sequence < INT32_MIN || sequence > INT32_MAX) {
    cli_print(79087, "s", text);
    nt_exit(CLI_EXIT_USAGE);
  }
  const std::string name(text, colon);
  cli_connect(server);
  finish(vrx_prune_single_error(name.c_str(), static_cast<int32_t>(sequence)));
}

void read_time(const std::string &text, datetime_value *value) {
  value->qual = DT_YEAR_TO_SECOND;
  if (const int32_t r = dt_from_text(text.c_str(), value)) {
    cli_print(79086, "ds", r, text.c_str());
    nt_exit(r);
  }
}

[[noreturn]] void delete_range(const char *server, const char *text) {
  const std::string all = text;
  const size_t comma = all.find(',');
  datetime_value from = {}, to = {};
  read_time(all.substr(0, comma), &from);
  if (comma != std::string::npos) read_time(all.substr(comma + 1), &to);
  cli_connect(server);
  finish(vrx_prune_errors(&from, comma != std::string::npos ? &to : nullptr, 0));
}

[[noreturn]] void delete_to_now(const char *server) {
  datetime_value now = {};  // no qualifier: the current time as YEAR TO FRACTION(3)
  if (const int32_t r = dt_current(&now)) finish(r);
  cli_connect(server);
  finish(vrx_prune_errors(&now, nullptr, 0));
}

}  // namespace

void cli_error_command(int argc, char **argv) {
  static const option longs[] = {
      {"all", no_argument, nullptr, 'a'},      {"connect", required_argument, nullptr, 'c'},
      {"follow", no_argument, nullptr, 'f'},   {"help", no_argument, nullptr, 'x'},
      {"move", required_argument, nullptr, 'm'}, {"nomark", no_argument, nullptr, 'n'},
      {"prune", required_argument, nullptr, 'p'}, {"seq", required_argument, nullptr, 's'},
      {"review", no_argument, nullptr, 'r'},   {"zap", no_argument, nullptr, 'z'},
      {}};
  const char *server = nullptr, *move = nullptr, *prune = nullptr, *seq = nullptr;
  int32_t all = 0, follow = 0, nomark = 0, zap = 0;
  optind = 1;
  for (int c; (c = getopt_long(argc, argv, "ac:fxm:np:s:z", longs, nullptr)) != -1;) {
    switch (c) {
      case 'a': ++all; break;
      case 'f': ++follow; break;
      case 'n': ++nomark; break;
      case 'z': ++zap; break;
      case 'c': server = optarg; break;
      case 'm': move = optarg; break;
      case 'p': prune = optarg; break;
      case 's': seq = optarg; break;
      case 'x': cli_help_exit(CLI_ERROR, CLI_NO_OBJECT);
      default: usage_exit(CLI_EXIT_USAGE);  // --review too
    }
  }
  if (optind < argc) usage_exit(CLI_EXIT_USAGE);
  if (seq != nullptr) {
    if (prune != nullptr) conflict('s', 'p');
    if (move != nullptr) conflict('s', 'm');
    if (zap) conflict('s', 'z');
    delete_row(server, seq);
  }
  if (prune != nullptr) {
    if (move != nullptr) conflict('p', 'm');
    if (zap) conflict('p', 'z');
    delete_range(server, prune);
  }
  if (move != nullptr) {
    if (zap) conflict('m', 'z');
    cli_connect(server);
    finish(vrx_move_errortab(move, all));
  }
  if (!zap) {
    // The listing belongs to the catalogue listings; a build without them
    // answers with the usage.
    if (cli_error_listing == nullptr) usage_exit(CLI_EXIT_USAGE);
    cli_error_listing(server, follow, all, nomark);
    nt_exit(0);
  }
  if (all) conflict('a', 'z');
  delete_to_now(server);
}
