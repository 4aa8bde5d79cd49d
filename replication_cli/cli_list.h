// The catalogue listings of vrx: list replicate, list server, list group
// and the error table's listing (the error command's default action). They
// read the server's replication catalog in its sysmaster database with the
// SQL client's statements and cursors and print column reports on the
// standard output.
//
// Every statement text is fixed; a name from the command line is bound to an
// input host variable ('?'), never put into the text.
//
// cli_list_connect: -c and -x (cli_parse_connect_options); with -c, CONNECT
//   to "@" and at most 126 bytes of the server name (no connection name, user
//   or password); its failure prints 79088 and exits with the SQL status.
//   Without -c the DATABASE statement connects implicitly.
// cli_sql_error(label): 79075 with the label, the status code, the code's
//   catalogue text formatted with the status message, the secondary error
//   (counter 1, 0 when none) and its text; exits with the status code.
// Listings (each ends the process):
//   list replicate            every replicate: name, state, conflict,
//                             frequency, options; exit 0
//   list replicate name ...   the participants of each name in argument
//                             order; a name without participants prints
//                             79089 with the text of 31 and exits 31
//   list server               every server: name, id, state, status and
//                             the time of the last connection change
//   list server name ...      one attribute line per name; an unknown name
//                             prints 79089 with the text of 37, exit 37
//   list group                every group with SEQ and its replicates
//   error [-f] [-a] [-n]      the error rows (-a: also the reviewed ones);
//                             shown unreviewed rows are marked reviewed
//                             through the API unless -n; -f after the last
//                             row waits 15 seconds, opens the cursor again
//                             and shows only rows (server, sequence) not
//                             shown before, for ever (SIGINT ends it); a
//                             failed marking stops the marking and ends the
//                             run with 79090 and its result after the rows.
//                             With -c the API's connection (unless -n)
//                             also serves the listing; when the API could
//                             not connect, the listing connects itself.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum {
  CLI_LIST_NAME_SIZE = 129,    // looked-up names: 128 bytes and a zero
  CLI_LIST_SELECT_SIZE = 8193, // a participant's select statement
  CLI_LIST_ERRSERV_SIZE = 19,  // errorserv: 18 bytes
  CLI_LIST_ERRSTMT_SIZE = 81,  // the first 80 bytes of errorstmnt
  CLI_LIST_CONFLICT_SIZE = 64, // the conflict text: 63 characters
  CLI_LIST_OPTIONS_SIZE = 48,
  CLI_FOLLOW_SECONDS = 15,
};

// One row of the replicate listing as fetched: texts zero-ended (blank
// padding kept), flags as one character.
struct cli_repl_row {
  char replname[CLI_LIST_NAME_SIZE];
  char replstate[CLI_LIST_NAME_SIZE];
  char freqtype[2];
  int16_t freqmin, freqday;
  int32_t freqhour;  // an interval's hours reach 65535, past a 16-bit signed value
  char scope[2], primresolution[2], secresolution[2];
  char storedprocname[CLI_LIST_NAME_SIZE];
  char invokerowspool[2], invoketranspool[2], istriggerfire[2], iscanonical[2];
};

extern "C" {
// Returns the server given with -c or null; optind points at the names.
const char *cli_list_connect(int argc, char **argv, int32_t summary);
[[noreturn]] void cli_sql_error(const char *label);

void cli_list_repl(int argc, char **argv);
void cli_list_serv(int argc, char **argv);
void cli_list_group(int argc, char **argv);
void cli_list_errors(const char *server, int32_t follow, int32_t all, int32_t nomark);

// The row formatters, from a fetched row to the printed line (without
// reading anything else); out is always zero-ended within size.
// primresolution 'I' "ignore"; 'T' "timestamp", with ",ignore" when
// secresolution is 'I', else "," and the procedure when that is neither
// empty nor begins with a blank; any other value the procedure. At most
// 63 characters.
void cli_format_conflict(char *out, size_t size, char prim, char sec, const char *procedure);
// "transaction" (scope 'T') or "row", then ",ris", ",ats", ",triggers",
// ",canonical" for the 'Y' flags.
void cli_format_options(char *out, size_t size, const cli_repl_row *row);
// The replicate listing's line of a row, width the replicate column's.
void cli_format_repl_line(char *out, size_t size, int32_t width, const cli_repl_row *row);
// The state and status words of a server row: the known letters' words,
// otherwise the column's own text.
const char *cli_server_state_text(const char *column);
const char *cli_server_status_text(const char *column);
// The connection change time: the local-time text without its weekday (and
// its newline), or "\n" for 0.
void cli_format_change_time(char *out, size_t size, int32_t seconds);
// "server:sequence" of an error row: errorserv (18 bytes at most) without
// trailing blanks.
void cli_format_error_key(char *out, size_t size, const char *errorserv, int32_t sequence);
}
