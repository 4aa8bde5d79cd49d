/*
 * Turns the words left on the command line into the records the replication API takes, and a
 * stored frequency back into text. The two list builders walk argv from getopt's optind and move
 * it forward, so option parsing must be finished before they run. Lists are built of calloc'ed
 * nodes in argument order and pass to the caller, as does the conflict rule. A fatal problem in
 * these three prints a numbered message and ends the process, while the participant, time and
 * interval parsers only return a status and leave the reaction to their caller.
 */
#include "replication_cli/cli_args.h"

#include <getopt.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "locale/qz_frame.h"
#include "locale/qz_numfmt.h"
#include "locale/qz_timefmt.h"
#include "locale/qz_timeparse.h"
#include "oslib/file_io.h"
#include "replication_cli/cli_dispatch.h"
#include "replication_cli/cli_msg.h"
#include "runtime/loc_init.h"

namespace {

// Compares the bytes directly, so the answer does not change with the locale and a negative char
// needs no cast, as it would with isspace.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Copies n bytes and a terminator when they fit in max bytes.
bool put_field(char *dst, const char *src, size_t n, size_t max) {
  // dst needs max + 1 bytes, since a text of exactly max bytes is accepted and its terminator goes
  // to dst[max]. A longer text leaves dst untouched.
  if (n > max) return false;
  memcpy(dst, src, n);
  dst[n] = 0;
  return true;
}

// Reads a decimal number without sign into *v; null when no digit or above
// limit.
const char *read_number(const char *p, uint64_t limit, uint64_t *v) {
  if (*p < '0' || *p > '9') return nullptr;
  uint64_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    // Testing after each digit keeps n within limit before the next multiplication, so a very long
    // digit string is refused before it can wrap.
    if (n > limit) return nullptr;
  }
  *v = n;
  return p;
}

qz_locale *client_locale() { return loc_state.client_locale; }

}  // namespace

vrx_name_node *cli_build_name_list(int argc, char **argv) {
  // tail points at the link to fill next, so appending keeps the argument order without a special
  // case for the first node.
  vrx_name_node *first = nullptr, **tail = &first;
  for (; optind < argc; ++optind) {
    auto *node = static_cast<vrx_name_node *>(calloc(1, sizeof(vrx_name_node)));
    if (node == nullptr) {
      cli_print(79000, "s", "identifier");
      nt_exit(CLI_EXIT_NO_MEMORY);
    }
    const char *arg = argv[optind];
    const size_t len = strlen(arg);
    memcpy(node->name, arg, len < size_t{CLI_NAME_MAX} ? len : size_t{CLI_NAME_MAX});
    if (len > CLI_NAME_MAX) cli_print(79061, "ssd", "identifier", arg, CLI_NAME_MAX);
    *tail = node;
    tail = &node->next;
  }
  // Compares the stored names, after any cut, so arguments that differ only beyond byte 72 count
  // as the same.
  for (const vrx_name_node *a = first; a != nullptr; a = a->next)
    for (const vrx_name_node *b = a->next; b != nullptr; b = b->next)
      if (strncmp(a->name, b->name, CLI_NAME_MAX) == 0) {
        cli_print(79164, "ss", a->name, b->name);
        nt_exit(53);
      }
  return first;
}

int32_t cli_parse_participant(const char *text, char *database, char *server, char *owner,
                              char *table, uint32_t *mode) {
  while (is_space(*text)) ++text;
  if (*text == 0) return 1;
  *mode = VRX_MODE_PRIMARY;
  // A blank in second place makes the first byte a mode letter. "R db@srv:tab" gives receive-only,
  // while "X db@srv:tab" returns 1 with the mode already set to primary and no field written.
  if (is_blank(text[1])) {
    if (text[0] == 'P') *mode = VRX_MODE_PRIMARY;
    else if (text[0] == 'R') *mode = VRX_MODE_RECEIVE;
    else return 1;
    text += 1;
    while (is_space(*text)) ++text;
  }
  const char *at = strchr(text, '@');
  const char *colon = strchr(text, ':');
  if (at == nullptr || colon == nullptr || colon < at) return 0;
  if (!put_field(database, text, static_cast<size_t>(at - text), CLI_NAME_MAX)) return 0;
  if (!put_field(server, at + 1, static_cast<size_t>(colon - at - 1), CLI_NAME_MAX)) return 0;
  const char *rest = colon + 1;
  // The first dot alone splits, so "o.t.x" gives owner "o" and table "t.x". Without a dot the
  // owner area is not written.
  if (const char *dot = strchr(rest, '.')) {
    if (!put_field(owner, rest, static_cast<size_t>(dot - rest), CLI_OWNER_MAX)) return 0;
    rest = dot + 1;
  }
  put_field(table, rest, strlen(rest), CLI_NAME_MAX);
  return 0;
}

vrx_participant *cli_build_participant_list(int argc, char **argv, int32_t select_wanted) {
  vrx_participant *first = nullptr, **tail = &first;
  while (optind < argc) {
    const char *text = argv[optind++];
    const char *select = "";
    // With selects wanted the arguments go in pairs, so an odd count leaves the last participant
    // without one.
    if (select_wanted) {
      if (optind < argc) {
        select = argv[optind++];
      } else if (!cli_q_mode) {
        cli_print(79067, "s", text);
        nt_exit(39);
      }
    }
    auto *node = static_cast<vrx_participant *>(calloc(1, sizeof(vrx_participant)));
    if (node == nullptr) {
      cli_print(79000, "s", "particpant");
      nt_exit(45);
    }
    // A select longer than the record keeps more than the API accepts, so
    // it is still refused there rather than cut into another statement.
    const size_t n = strlen(select);
    memcpy(node->select, select, n < sizeof node->select - 1 ? n : sizeof node->select - 1);
    // Nonzero means an empty text or a bad mode letter. A text without '@' returns 0 and joins the
    // list with empty fields.
    if (cli_parse_participant(text, node->database, node->server, node->owner, node->table,
                              &node->mode) != 0 &&
        !cli_q_mode) {
      cli_print(79069, "s", text);
      nt_exit(45);
    }
    *tail = node;
    tail = &node->next;
  }
  return first;
}

void cli_parse_conflict_rule(const char *text, int32_t optimize, vrx_conflict_rule **out) {
  auto *rule = static_cast<vrx_conflict_rule *>(calloc(1, sizeof(vrx_conflict_rule)));
  if (rule == nullptr) {
    cli_print(79000, "s", "identifier");
    nt_exit(CLI_EXIT_NO_MEMORY);
  }
  *out = rule;
  while (is_blank(*text)) ++text;
  // Only leading blanks were skipped, so "timestamp " with a trailing blank is taken as a
  // procedure name.
  if (strcmp(text, "ignore") == 0) {
    rule->type = VRX_RULE_IGNORE;
    return;
  }
  if (strcmp(text, "timestamp") == 0) {
    rule->type = VRX_RULE_TIMESTAMP;
    return;
  }
  rule->type = VRX_RULE_PROCEDURE;
  rule->mode = optimize ? VRX_PROC_OPTIMIZE : VRX_PROC_ALWAYS;
  const char *name = text;
  // Each separator is sought in what the previous one left: "db@srv:owner.proc" becomes
  // "srv:owner.proc", then "owner.proc", then "proc".
  for (char sep : {'@', ':', '.'})
    if (const char *p = strchr(name, sep)) name = p + 1;
  const size_t n = strlen(name);
  if (n > VRX_PROC_NAME_MAX) {
    cli_print(79068, "sd", name, VRX_PROC_NAME_MAX);
    nt_exit(CLI_EXIT_USAGE);
  }
  memcpy(rule->procedure, name, n + 1);
}

int32_t cli_parse_at_time(const char *text, vrx_schedule *s) {
  *s = vrx_schedule{};
  qz_tm tm{};
  struct form {
    const char *skip;  // literal that must open the text
    const char *fmt;
    uint8_t type;
  };
  static const form forms[] = {{"", "%a.%R", VRX_SCHED_WEEKLY},
                               {"", "%d.%R", VRX_SCHED_MONTHLY},
                               {"L.", "%R", VRX_SCHED_MONTHLY},
                               {"", "%R", VRX_SCHED_DAILY}};
  for (const form &f : forms) {
    const size_t k = strlen(f.skip);
    if (strncmp(text, f.skip, k) != 0) continue;
    // Cleared for each form, so values read by a failed attempt cannot leak into the next one.
    tm = qz_tm{};
    const char *end = qz_mbsptime(client_locale(), text + k, f.fmt, &tm, 0);
    if (end == nullptr) continue;
    s->type = f.type;
    s->hour = static_cast<uint16_t>(tm.tm_hour);
    s->minute = static_cast<uint8_t>(tm.tm_min);
    // tm counts Sunday as 0 but the schedule wants 7. A nonzero k means the "L." form matched,
    // which has no day number to read.
    if (f.type == VRX_SCHED_WEEKLY) s->day = static_cast<uint8_t>(tm.tm_wday == 0 ? 7 : tm.tm_wday);
    else if (f.type == VRX_SCHED_MONTHLY) s->day = static_cast<uint8_t>(k ? VRX_LAST_DAY : tm.tm_mday);
    // Text left over returns 0 with *s already filled in, so callers must go by the result.
    return *end == 0 ? 1 : 0;
  }
  return 0;
}

int32_t cli_parse_every(const char *text, vrx_schedule *s) {
  enum : uint64_t { HOURS_MAX = 65535 };
  uint64_t first = 0, minutes = 0, hours = 0;
  // The limit is 65535 * 60 + 59 = 3932159, the largest plain minute count whose hours still fit.
  const char *p = read_number(text, HOURS_MAX * 60 + 59, &first);
  if (p == nullptr) return 0;
  if (*p == ':') {
    // first was read under the larger minute limit, so "65536:00" gets past read_number and is
    // stopped here.
    if (first > HOURS_MAX) return 0;
    p = read_number(p + 1, 59, &minutes);
    if (p == nullptr) return 0;
    hours = first;
  } else {
    hours = first / 60;
    minutes = first % 60;
  }
  // *s is written only after this last check, so a refused text leaves the caller's schedule as it
  // was.
  if (*p != 0 || hours > HOURS_MAX) return 0;
  *s = vrx_schedule{static_cast<uint16_t>(hours), static_cast<uint8_t>(minutes),
                    VRX_SCHED_INTERVAL, 0, 0};
  return 1;
}

void cli_format_frequency(char *out, size_t size, int32_t type, int32_t day, int32_t hour,
                          int32_t minute) {
  if (size == 0) return;
  out[0] = 0;
  qz_locale *loc = client_locale();
  qz_tm tm{};
  tm.tm_hour = hour;
  tm.tm_min = minute;
  const int32_t room = static_cast<int32_t>(size);
  auto with_prefix = [&](const char *prefix, const char *fmt) {
    const size_t n = strlen(prefix);
    // A prefix that does not fit leaves the empty string set above.
    if (n >= size) return;
    memcpy(out, prefix, n + 1);
    qz_mbsftime(loc, out + n, room - static_cast<int32_t>(n), fmt, &tm);
  };
  // The type is a letter here, not one of the VRX_SCHED_ numbers the parsers store.
  switch (type) {
    case 'C':
      snprintf(out, size, "%s", "immediate");
      break;
    case 'I':
      qz_mbsfnum(loc, out, room, "every %d:%d", hour, minute);
      break;
    case 'T':
      with_prefix("time ", "%R");
      break;
    case 'W':
      // Undoes the Sunday mapping of cli_parse_at_time: 7 goes back to tm's 0.
      tm.tm_wday = day == 7 ? 0 : day;
      with_prefix("week ", "%a.%R");
      break;
    case 'M':
      tm.tm_mday = day;
      if (day == VRX_LAST_DAY) with_prefix("month L.", "%R");
      else with_prefix("month ", "%d.%R");
      break;
    default:
      snprintf(out, size, "%s", "unknown freqtype");
      break;
  }
}
