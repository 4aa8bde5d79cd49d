/*
 * Prints the listings of replicates, servers, groups and replication errors by querying the
 * sysmaster database directly. A list handler connects if a server was given, opens sysmaster,
 * measures the longest names, prints a heading and then formats rows fetched into bound host
 * variables. Statement outcomes are left in the shared sql_comm_area, so cli_sql_error must run
 * before another statement replaces them. The error listing also uses the replication API, to mark
 * the rows it has shown as reviewed.
 */
#include "replication_cli/cli_list.h"

#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <set>
#include <string>
#include <utility>

#include "oslib/file_io.h"
#include "replication_api/vrx_api.h"
#include "replication_cli/cli_args.h"
#include "replication_cli/cli_dispatch.h"
#include "replication_cli/cli_handlers.h"
#include "replication_cli/cli_msg.h"
#include "runtime/datetime_value.h"
#include "runtime/msgcat.h"
#include "runtime/text_fixed.h"
#include "sqlclient/conn.h"
#include "sqlclient/conn_open.h"
#include "sqlclient/sql_status.h"
#include "sqlclient/stmt.h"

namespace {

const char dash_line[] =
    "-----------------------------------------------------------------------------";
static_assert(sizeof dash_line == 78, "the dash line is 77 '-'");

// The column order fixes the index order of the widths: 0 is the server, 1 the replicate and 2 the
// table. The listing prints the replicate first, so it uses w[1] before w[0].
const char q_part_widths[] =
    " select max ( length ( servername ) ) , max ( length ( replname ) ) , max ( length ( "
    "tabname ) ) from sysvrxpart";
const char q_participants[] =
    " select servername , partstate , tabname , selectstmnt from sysvrxpart where replname = ?";
const char q_repl_width[] = " select max ( length ( replname ) ) from sysvrxrepl";
// Columns are bound by position: the host variable array in list_all_repls must keep this order
// and these integer sizes, with freqhour as 32 bits and freqmin and freqday as 16.
const char q_repls[] =
    " select replname , replstate , freqtype , freqmin , freqhour , freqday , scope , "
    "primresolution , secresolution , storedprocname , invokerowspool , invoketranspool , "
    "istriggerfire , iscanonical from sysvrxrepl order by replname";
const char q_serv_width[] = " select max ( length ( servname ) ) from sysvrxs";
const char q_servs[] =
    " select servid , servname , cnnstate , cnnstatechg , servstate from sysvrxs order by servname";
const char q_one_serv[] =
    " select servid , ishub , issporadic , issparse , rootserverid , forwardnodeid , timeout , "
    "sendq , recvq , atsdir , risdir from sysvrxs where servname = ?";
const char q_serv_by_id[] = " select servname from sysvrxs where servid = ?";
const char q_group_widths[] =
    " select max ( length ( replname ) ) , max ( length ( grpname ) ) from sysvrxrepl";
// The outer join keeps a group that has no replicates, with a NULL replname. The ordering puts the
// rows of one group next to each other, which cli_list_group needs to detect where a group ends.
const char q_groups[] =
    " select sysvrxgrp . grpname , isseq , replname from sysvrxgrp , outer sysvrxrepl where "
    "sysvrxgrp . grpname = sysvrxrepl . grpname order by grpname , replname";
const char q_errors[] =
    " select errornum , errorserv , errorseqnum , errorstmnt , errortime , reviewed from "
    "sysvrxerror order by errortime";

// Codes for the first member of a host_var. The second member depends on them: a byte size for
// characters and integers, but the datetime qualifier for HOST_DT.
enum { HOST_CHAR = 100, HOST_SMALLINT = 101, HOST_INT = 103, HOST_STRING = 109, HOST_DT = 112 };

// Host variables over caller storage; a character variable's length counts
// its terminating zero.
host_var text_var(char *buf, size_t size, int16_t *ind) {
  // The size is narrowed to 16 bits, so a buffer described here must not exceed 32767 bytes.
  return {HOST_CHAR, static_cast<int16_t>(size), buf, ind, nullptr, 0, 0, 0, nullptr};
}
// A character variable that receives the text without its trailing blanks
// (a long column is blank-padded to its full length).
host_var string_var(char *buf, size_t size, int16_t *ind) {
  return {HOST_STRING, static_cast<int16_t>(size), buf, ind, nullptr, 0, 0, 0, nullptr};
}
host_var int_var(int32_t *v, int16_t *ind) {
  return {HOST_INT, 4, v, ind, nullptr, 0, 0, 0, nullptr};
}
host_var small_var(int16_t *v, int16_t *ind) {
  return {HOST_SMALLINT, 2, v, ind, nullptr, 0, 0, 0, nullptr};
}

// A statement record that could not be had: its status, never 0, so that
// the failure is not reported as success.
int32_t lookup_failed(void) {
  return sql_comm_area.code != 0 ? sql_comm_area.code : stmt_set_code(SQL_E_NOMEM);
}

// A singleton statement record of its own name (kind 100: the name is taken
// as it is); the statement's status code.
int32_t run_singleton(const char *name, const char *text, int32_t in_count, host_var *in,
                      int32_t out_count, host_var *out) {
  stmt_rec *s = stmt_lookup_id(name, 100);
  if (s == nullptr) return lookup_failed();
  // The runtime takes the statement text as a list of pieces ended by a null pointer; here there
  // is just one.
  const char *pieces[] = {text, nullptr};
  return stmt_execute(s, pieces, in_count, in, out_count, out, 0);
}

// The widths of a max(length(...)) statement, each raised to its minimum
// (an empty table gives NULL, taken as 0).
void read_widths(const char *text, int32_t count, const int32_t *minimum, int32_t *width,
                 const char *label) {
  // Three slots are enough for the widest caller, list replicate with names; a count above 3 would
  // run past these arrays.
  int32_t v[3] = {};
  int16_t ind[3] = {};
  host_var out[3];
  for (int32_t i = 0; i < count; ++i) out[i] = int_var(&v[i], &ind[i]);
  if (run_singleton("vrx_width", text, 0, nullptr, count, out) != 0) cli_sql_error(label);
  for (int32_t i = 0; i < count; ++i) {
    // A negative indicator marks NULL. With a minimum of 8, an empty table gives 0 and so 8, while
    // a longest name of 20 bytes gives 20.
    const int32_t got = ind[i] < 0 ? 0 : v[i];
    width[i] = got < minimum[i] ? minimum[i] : got;
    // A width is printed as a field width; the names it measures hold at
    // most 128 bytes.
    if (width[i] > CLI_LIST_NAME_SIZE - 1) width[i] = CLI_LIST_NAME_SIZE - 1;
  }
}

// A cursor by name with its statement and host variables; failures end the
// process through cli_sql_error.
struct cursor {
  stmt_rec *rec;
  // These point at arrays of the caller, which must live as long as the cursor is in use: each
  // fetch writes the next row into the same buffers.
  host_var_list in, out;
};

// The host variables are attached here once, so cursor_open and cursor_fetch pass none of their
// own. A cursor without inputs hands over a null list.
void cursor_declare(cursor *c, const char *name, const char *text, const char *label) {
  c->rec = stmt_lookup_id(name, 0);
  const char *pieces[] = {text, nullptr};
  // The returned status is dropped on purpose; the call makes sure a nonzero code stands in
  // sql_comm_area, where cli_sql_error reads it.
  if (c->rec == nullptr) lookup_failed();
  if (c->rec == nullptr ||
      stmt_declare(c->rec, name, pieces, c->in.count > 0 ? &c->in : nullptr, &c->out, 0) != 0)
    cli_sql_error(label);
}

void cursor_open(cursor *c, const char *label) {
  if (stmt_open(c->rec, nullptr, nullptr, nullptr, 0, 0) != 0) cli_sql_error(label);
}

// 1 a row, 0 no more rows (the cursor closed); another status ends the run.
int32_t cursor_fetch(cursor *c, const char *label) {
  const int32_t r = stmt_fetch(c->rec, nullptr, nullptr, nullptr, nullptr);
  if (r == 0) return 1;
  if (r != SQL_NOTFOUND) cli_sql_error(label);
  return 0;
}

// The queries name their tables without a database, so this must succeed before any of them runs.
void open_sysmaster(const char *label) {
  if (conn_database("sysmaster", 0) != 0) cli_sql_error(label);
}

// dst = the first max bytes of src, zero-ended (dst holds max + 1).
void copy_cut(char *dst, const char *src, size_t max) {
  const size_t n = strnlen(src, max);
  memcpy(dst, src, n);
  dst[n] = 0;
}

// Appends text to out while it fits (out keeps a zero within size).
void append(char *out, size_t size, const char *text) {
  const size_t n = strlen(out);
  // With a size of 8, "row" plus ",ris" fills 7 bytes and the zero; a further ",ats" then finds no
  // room and is dropped. A text that fits only in part is cut.
  if (n + 1 >= size) return;
  snprintf(out + n, size - n, "%s", text);
}

// Turns an empty query result into the matching API result, so an unknown name ends a listing with
// the same kind of message and exit code as a failed API call. Callers pass 31 for a replicate and
// 37 for a server.
[[noreturn]] void api_missing(int32_t result) {
  cli_print(79089, "sd", cli_result_text(result), result);
  nt_exit(result);
}

void list_participants(const char *name, const int32_t *w) {
  // widths: server, replicate, table
  char key[CLI_LIST_NAME_SIZE];
  copy_cut(key, name, CLI_LIST_NAME_SIZE - 1);
  char server[CLI_LIST_NAME_SIZE], state[CLI_LIST_NAME_SIZE], table[CLI_LIST_NAME_SIZE];
  // One buffer serves all calls; each row is printed before the next fetch overwrites it.
  static char select[CLI_LIST_SELECT_SIZE];
  int16_t ind[5] = {};
  // The length covers the name and its zero, not the whole array, because the bytes behind the
  // zero were never set.
  host_var in[1] = {text_var(key, strlen(key) + 1, &ind[4])};
  host_var out[4] = {text_var(server, sizeof server, &ind[0]), text_var(state, sizeof state, &ind[1]),
                     text_var(table, sizeof table, &ind[2]), string_var(select, sizeof select, &ind[3])};
  cursor c{nullptr, {1, in}, {4, out}};
  // The steps of cursor_declare and cursor_open are written out here because SQL_NOTFOUND from
  // either must be reported as an unknown replicate, whereas those helpers would end with an SQL
  // error.
  c.rec = stmt_lookup_id("p_cur", 0);
  const char *pieces[] = {q_participants, nullptr};
  if (c.rec == nullptr) {
    lookup_failed();
    cli_sql_error("declare select for sysvrxpart");
  }
  int32_t r = stmt_declare(c.rec, "p_cur", pieces, &c.in, &c.out, 0);
  if (r == SQL_NOTFOUND) api_missing(31);
  if (r != 0) cli_sql_error("declare select for sysvrxpart");
  r = stmt_open(c.rec, nullptr, nullptr, nullptr, 0, 0);
  if (r == SQL_NOTFOUND) api_missing(31);
  if (r != 0) cli_sql_error("open particpant cursor");
  int32_t rows = 0;
  while (cursor_fetch(&c, "fetch particpant")) {
    ++rows;
    // Each width is passed twice: as field width it pads a short value, as precision it cuts the
    // trailing blanks of a padded column. The select text comes last and needs neither, since
    // string_var already delivers it without trailing blanks.
    printf("%-*.*s %-*.*s %-10.10s %-*.*s %s\n", w[1], w[1], key, w[0], w[0], server, state, w[2],
           w[2], table, select);
  }
  // Closed before the next name declares p_cur again.
  stmt_close(c.rec);
  // Every replicate has participants: none means the name is unknown.
  if (rows == 0) api_missing(31);
}

void list_all_repls(void) {
  int32_t width = 0;
  static const int32_t minimum[1] = {10};
  read_widths(q_repl_width, 1, minimum, &width, "select for max replicate name length");
  cli_repl_row row{};
  int16_t ind[14] = {};
  host_var out[14] = {
      text_var(row.replname, sizeof row.replname, &ind[0]),
      text_var(row.replstate, sizeof row.replstate, &ind[1]),
      text_var(row.freqtype, sizeof row.freqtype, &ind[2]),
      small_var(&row.freqmin, &ind[3]),
      int_var(&row.freqhour, &ind[4]),
      small_var(&row.freqday, &ind[5]),
      text_var(row.scope, sizeof row.scope, &ind[6]),
      text_var(row.primresolution, sizeof row.primresolution, &ind[7]),
      text_var(row.secresolution, sizeof row.secresolution, &ind[8]),
      text_var(row.storedprocname, sizeof row.storedprocname, &ind[9]),
      text_var(row.invokerowspool, sizeof row.invokerowspool, &ind[10]),
      text_var(row.invoketranspool, sizeof row.invoketranspool, &ind[11]),
      text_var(row.istriggerfire, sizeof row.istriggerfire, &ind[12]),
      text_var(row.iscanonical, sizeof row.iscanonical, &ind[13])};
  cursor c{nullptr, {0, nullptr}, {14, out}};
  cursor_declare(&c, "rep_cur", q_repls, "declare select for sysvrxrepl");
  cursor_open(&c, "open replicate cursor");
  printf("%-*.*s STATE      CONFLICT         FREQUENCY  OPTIONS\n%s\n", width, width, "REPLICATE",
         dash_line);
  // Room for the longest name column plus 256 bytes for the other columns and the newline.
  char line[CLI_LIST_NAME_SIZE + 256];
  while (cursor_fetch(&c, "fetch replicate")) {
    cli_format_repl_line(line, sizeof line, width, &row);
    fputs(line, stdout);
  }
  stmt_close(c.rec);
}

void show_server_name(const char *label, int32_t id) {
  char name[CLI_LIST_NAME_SIZE] = {};
  int16_t ind[2] = {};
  host_var in[1] = {int_var(&id, &ind[0])};
  host_var out[1] = {text_var(name, sizeof name, &ind[1])};
  // Any failure, a missing row included, falls back to the number, as in " root=<7>". The line is
  // already half printed at this point, so the listing goes on instead of ending.
  if (run_singleton("vrx_servname", q_serv_by_id, 1, in, 1, out) != 0) {
    printf(" %s=<%d>", label, id);
    return;
  }
  char trimmed[CLI_LIST_NAME_SIZE];
  text_copy_trimmed(name, static_cast<int32_t>(strlen(name)), trimmed);
  printf(" %s=%s", label, trimmed);
}

void show_trimmed(const char *label, const char *value) {
  char trimmed[CLI_LIST_NAME_SIZE];
  text_copy_trimmed(value, static_cast<int32_t>(strlen(value)), trimmed);
  // A column can arrive padded with blanks, so whether it is empty shows only after trimming; an
  // empty attribute prints nothing, not even its label.
  if (trimmed[0] != 0) printf(" %s=%s", label, trimmed);
}

void show_serv(const char *name, int32_t width) {
  char key[CLI_LIST_NAME_SIZE];
  copy_cut(key, name, CLI_LIST_NAME_SIZE - 1);
  int32_t servid = 0, root = 0, forward = 0, timeout = 0;
  char hub[2] = {}, sporadic[2] = {}, sparse[2] = {};
  char sendq[CLI_LIST_NAME_SIZE] = {}, recvq[CLI_LIST_NAME_SIZE] = {};
  char atsdir[CLI_LIST_NAME_SIZE] = {}, risdir[CLI_LIST_NAME_SIZE] = {};
  int16_t ind[12] = {};
  // The eleven output columns use indicators 0 to 10, so the input takes the last one.
  host_var in[1] = {text_var(key, strlen(key) + 1, &ind[11])};
  host_var out[11] = {int_var(&servid, &ind[0]),      text_var(hub, sizeof hub, &ind[1]),
                      text_var(sporadic, 2, &ind[2]), text_var(sparse, 2, &ind[3]),
                      int_var(&root, &ind[4]),        int_var(&forward, &ind[5]),
                      int_var(&timeout, &ind[6]),     text_var(sendq, sizeof sendq, &ind[7]),
                      text_var(recvq, sizeof recvq, &ind[8]),
                      text_var(atsdir, sizeof atsdir, &ind[9]),
                      text_var(risdir, sizeof risdir, &ind[10])};
  const int32_t r = run_singleton("vrx_oneserv", q_one_serv, 1, in, 11, out);
  if (r == SQL_NOTFOUND) api_missing(37);
  if (r != 0) cli_sql_error("could not find server");
  printf("%-*.*s %4d", width, width, key, servid);
  if (timeout != 0) printf(" timeout=%d", timeout);
  if (root != 0) show_server_name("root", root);
  // A server that forwards to itself is not worth a lookup: with servid 5, a forward of 5 or 0
  // prints nothing, while 7 prints the name of server 7.
  if (forward != 0 && forward != servid) show_server_name("forward", forward);
  if (hub[0] == 'Y') fputs(" hub", stdout);
  if (sporadic[0] == 'Y') fputs(" sporadic", stdout);
  if (sparse[0] == 'Y') fputs(" sparse", stdout);
  show_trimmed("sendq", sendq);
  show_trimmed("recvq", recvq);
  show_trimmed("atsdir", atsdir);
  show_trimmed("risdir", risdir);
  fputs("\n", stdout);
}

void list_all_servs(void) {
  int32_t width = 0;
  static const int32_t minimum[1] = {8};
  read_widths(q_serv_width, 1, minimum, &width, "select for max server name length");
  int32_t servid = 0, changed = 0;
  // The states are one-character columns: a host variable of one character
  // (a longer one would hold the column blank-padded to its length).
  char name[CLI_LIST_NAME_SIZE] = {}, cnnstate[2] = {}, servstate[2] = {};
  int16_t ind[5] = {};
  host_var out[5] = {int_var(&servid, &ind[0]), text_var(name, sizeof name, &ind[1]),
                     text_var(cnnstate, sizeof cnnstate, &ind[2]), int_var(&changed, &ind[3]),
                     text_var(servstate, sizeof servstate, &ind[4])};
  cursor c{nullptr, {0, nullptr}, {5, out}};
  cursor_declare(&c, "srv_cur", q_servs, "select from sysvrxserver");
  cursor_open(&c, "open server cursor");
  printf("%-*.*s   ID STATE    STATUS     CONNECTION CHANGED\n%s\n", width, width, "SERVER",
         dash_line);
  char when[64];
  while (cursor_fetch(&c, "fetch server")) {
    cli_format_change_time(when, sizeof when, changed);
    // The format has no newline because the change time brings its own, even when there is no time
    // to show.
    printf("%-*.*s %4d %-8s %-10s %s", width, width, name, servid, cli_server_state_text(servstate),
           cli_server_status_text(cnnstate), when);
  }
  stmt_close(c.rec);
}

void list_errors(const char *server, int32_t follow, int32_t all, int32_t nomark) {
  int32_t api_connected = 0;
  if (!nomark) {
    // Connecting through the API is needed only for marking rows. A failure is reported but does
    // not end the run; the rows are still listed over the SQL connection.
    const int32_t r = vrx_connect(server);
    api_connected = r == 0;
    if (r != 0) {
      if (server != nullptr) cli_print(79088, "ssd", server, cli_result_text(r), r);
      else cli_print(79060, "");
    }
  }
  // The API and the listing share one SQL runtime: a second CONNECT to the
  // server the API just connected to would be refused (-1802), so its
  // connection, which is current, serves the listing too.
  if (server != nullptr && !api_connected) {
    // Reached after a failed vrx_connect and also with nomark, which skips the API altogether.
    // Without a server name no connection is made here and sysmaster is opened directly.
    char spec[128];
    // The at sign, up to 126 bytes of name and the zero make exactly the 128 bytes of spec.
    snprintf(spec, sizeof spec, "@%.126s", server);
    conn_connect(0, spec, nullptr, nullptr, nullptr, 0);
    if (const int32_t r = sql_comm_area.code) {
      cli_print(79088, "ssd", server, cli_result_text(r), r);
      nt_exit(r);
    }
  }
  open_sysmaster("database sysmaster");
  int32_t errornum = 0, seq = 0;
  char errserv[CLI_LIST_ERRSERV_SIZE] = {}, stmt[CLI_LIST_ERRSTMT_SIZE] = {}, reviewed[2] = {};
  datetime_value when{};
  int16_t ind[6] = {};
  host_var out[6] = {int_var(&errornum, &ind[0]), text_var(errserv, sizeof errserv, &ind[1]),
                     int_var(&seq, &ind[2]),      text_var(stmt, sizeof stmt, &ind[3]),
                     {HOST_DT, static_cast<int16_t>(DT_YEAR_TO_SECOND), &when, &ind[4], nullptr, 0,
                      0, 0, nullptr},
                     text_var(reviewed, sizeof reviewed, &ind[5])};
  cursor c{nullptr, {0, nullptr}, {6, out}};
  cursor_declare(&c, "err_cur", q_errors, "select for errors...");
  cursor_open(&c, "open errors..");
  fputs("SERVER:SEQNO             REVIEW   TIME                    ERROR\n", stdout);
  // The rows shown so far: a cursor opened again after a wait shows only
  // the rows that came since.
  std::set<std::pair<std::string, int32_t>> shown;
  // Holds the first failed marking. From then on no further row is marked, but the listing
  // continues and the failure becomes the exit code at the end. That end is reached only without
  // follow, since the loop has no other way out than its break.
  int32_t mark_failed = 0;
  for (;;) {
    // Cleared before every fetch so that a row cannot show the time of the one before it; the
    // qualifier is part of what is cleared and has to be set again.
    when = {};
    when.qual = DT_YEAR_TO_SECOND;
    if (!cursor_fetch(&c, "fetch")) {
      if (!follow) break;
      // Buffered rows must be written out before the wait, or a reader of a pipe would not see
      // them until the buffer fills.
      fflush(stdout);
      nt_sleep(CLI_FOLLOW_SECONDS);
      // An exhausted cursor yields nothing new, so the query is run again from its first row by
      // closing and reopening it. The declaration and its bound variables are kept.
      stmt_close(c.rec);
      cursor_open(&c, "open errors..");
      continue;
    }
    if (!all && reviewed[0] != 'N') continue;
    char key[CLI_LIST_ERRSERV_SIZE];
    text_copy_trimmed(errserv, static_cast<int32_t>(strnlen(errserv, CLI_LIST_ERRSERV_SIZE - 1)),
                      key);
    // The trimmed server name and the sequence number together identify an error. emplace reports
    // false for a pair already present, and that row is skipped. Without follow the set stays
    // empty; with it, it grows by one entry for each row shown.
    if (follow && !shown.emplace(key, seq).second) continue;
    char id[64], time_text[DT_TEXT_SIZE + 1] = {}, text[CLI_LIST_ERRSTMT_SIZE];
    cli_format_error_key(id, sizeof id, errserv, seq);
    // A NULL time leaves the text empty, so the column prints as blanks.
    if (ind[4] >= 0) dt_to_text(&when, time_text);
    text_copy_trimmed(stmt, static_cast<int32_t>(strnlen(stmt, CLI_LIST_ERRSTMT_SIZE - 1)), text);
    printf("%-30s %2s %10s %6d\n\t%s\n", id, reviewed, time_text, errornum, text);
    // Marking comes after the print call, so a row is not flagged as reviewed before it has been
    // put out. Rows that are listed only because of all and are already reviewed are left alone.
    if (!nomark && reviewed[0] == 'N' && mark_failed == 0)
      mark_failed = vrx_error_reviewed(key, seq);
  }
  stmt_close(c.rec);
  if (mark_failed != 0) {
    // Flushing first keeps the listed rows ahead of the message.
    fflush(stdout);
    cli_print(79090, "sd", cli_result_text(mark_failed), mark_failed);
    nt_exit(mark_failed);
  }
}

// The error command finds the listing through its hook.
[[maybe_unused]] const bool listing_hooked = (cli_error_listing = cli_list_errors, true);

}  // namespace

const char *cli_list_connect(int argc, char **argv, int32_t summary) {
  const char *server = cli_parse_connect_options(argc, argv, summary);
  if (server != nullptr) {
    char spec[128];
    snprintf(spec, sizeof spec, "@%.126s", server);
    conn_connect(0, spec, nullptr, nullptr, nullptr, 0);
    if (const int32_t r = sql_comm_area.code) {
      cli_print(79088, "ssd", server, cli_result_text(r), r);
      nt_exit(r);
    }
  }
  return server;
}

void cli_sql_error(const char *label) {
  // Both codes are copied before any other call can change the shared area.
  const int32_t code = sql_comm_area.code;
  const int32_t secondary = sql_comm_area.counters[1];
  char raw[80] = {}, text[160] = {}, second[80] = {};
  msgcat_get_text(static_cast<int16_t>(code), raw, sizeof raw);
  // strcspn gives the index of the first newline or, if there is none, of the terminating zero, so
  // the write is harmless in either case.
  raw[strcspn(raw, "\n")] = 0;
  // The catalogue text is used as a format only when its conversions are
  // the one text argument it is given.
  if (msg_format_conforms(raw, "s")) snprintf(text, sizeof text, raw, sql_comm_area.message);
  else snprintf(text, sizeof text, "%s", raw);
  // Without a secondary code its text stays empty, and the message is still given all five
  // arguments.
  if (secondary != 0) {
    msgcat_get_text(static_cast<int16_t>(secondary), second, sizeof second);
    second[strcspn(second, "\n")] = 0;
  }
  fflush(stdout);
  cli_print(79075, "sdsds", label, code, text, secondary, second);
  nt_exit(code);
}

void cli_list_repl(int argc, char **argv) {
  cli_list_connect(argc, argv, 79026);
  open_sysmaster("open database sysmaster");
  // Without names each replicate gets one summary line; with names the participants of each are
  // listed instead, under a different heading.
  if (optind >= argc) {
    list_all_repls();
    nt_exit(0);
  }
  const int first = optind;
  int32_t w[3] = {};
  static const int32_t minimum[3] = {8, 8, 8};
  read_widths(q_part_widths, 3, minimum, w, "select for max server name length");
  printf("%-*s %-*s STATE      %-*s SELECT\n%s\n", w[1], "REPLICATE", w[0], "SERVER", w[2], "TABLE",
         dash_line);
  // An unknown name ends the process inside the call, so names before it have been listed and
  // those after it are not reached.
  for (int i = first; i < argc; ++i) list_participants(argv[i], w);
  nt_exit(0);
}

void cli_list_serv(int argc, char **argv) {
  cli_list_connect(argc, argv, 79048);
  open_sysmaster("open database sysmaster");
  if (optind >= argc) {
    list_all_servs();
    nt_exit(0);
  }
  const int first = optind;
  int32_t width = 0;
  static const int32_t minimum[1] = {6};
  read_widths(q_serv_width, 1, minimum, &width, "select for max server name length");
  printf("%-*s   ID     ATTRIBUTES\n%s\n", width, "NAME", dash_line);
  for (int i = first; i < argc; ++i) show_serv(argv[i], width);
  nt_exit(0);
}

void cli_list_group(int argc, char **argv) {
  cli_list_connect(argc, argv, 79057);
  open_sysmaster("open database sysmaster");
  int32_t w[2] = {};  // replicate, group
  static const int32_t minimum[2] = {8, 6};
  read_widths(q_group_widths, 2, minimum, w, "select for max replicate name length");
  char group[CLI_LIST_NAME_SIZE] = {}, isseq[2] = {},
       repl[CLI_LIST_NAME_SIZE] = {}, last[CLI_LIST_NAME_SIZE] = {};
  int16_t ind[3] = {};
  host_var out[3] = {text_var(group, sizeof group, &ind[0]), text_var(isseq, sizeof isseq, &ind[1]),
                     text_var(repl, sizeof repl, &ind[2])};
  cursor c{nullptr, {0, nullptr}, {3, out}};
  cursor_declare(&c, "grp_cur", q_groups, "select from sysvrxgrppart");
  cursor_open(&c, "open group cursor");
  // No newline follows the dashes: each group starts with one, and the last line is ended after
  // the loop.
  printf("%-*s SEQ  PARTICIPANTS\n%s", w[1], "GROUP", dash_line);
  int32_t first = 1;
  for (;;) {
    repl[0] = 0;
    if (!cursor_fetch(&c, "fetch group")) break;
    // Rows (g1,a), (g1,b), (g2,NULL) print g1 followed by a and b on one line, then g2 on a new
    // line with an empty name. The flag forces the first line, when there is no previous group to
    // compare with.
    if (first || strncmp(group, last, 18) != 0) {
      printf("\n%-*.*s %3s ", w[1], w[1], group, isseq);
      first = 0;
    }
    copy_cut(last, group, CLI_LIST_NAME_SIZE - 1);
    // The outer join's missing replicate is NULL: an empty name.
    printf(" %-*.*s", w[0], w[0], ind[2] < 0 ? "" : repl);
  }
  stmt_close(c.rec);
  fputs("\n", stdout);
  nt_exit(0);
}

void cli_list_errors(const char *server, int32_t follow, int32_t all, int32_t nomark) {
  list_errors(server, follow, all, nomark);
  nt_exit(0);
}

void cli_format_conflict(char *out, size_t size, char prim, char sec, const char *procedure) {
  char text[CLI_LIST_CONFLICT_SIZE] = {};
  if (prim == 'I') {
    snprintf(text, sizeof text, "%s", "ignore");
  } else if (prim == 'T') {
    if (sec == 'I') snprintf(text, sizeof text, "%s", "timestamp,ignore");
    else if (procedure[0] != 0 && procedure[0] != ' ')
      snprintf(text, sizeof text, "timestamp,%s", procedure);
    else snprintf(text, sizeof text, "%s", "timestamp");
  } else {
    snprintf(text, sizeof text, "%s", procedure);
  }
  snprintf(out, size, "%s", text);
}

void cli_format_options(char *out, size_t size, const cli_repl_row *row) {
  // With no room even for the zero, the next statement would write outside the buffer.
  if (size == 0) return;
  out[0] = 0;
  // Any scope letter other than T shows as row. It is the one option always present, so the later
  // ones can start with a comma: "transaction,ris,ats".
  append(out, size, row->scope[0] == 'T' ? "transaction" : "row");
  if (row->invokerowspool[0] == 'Y') append(out, size, ",ris");
  if (row->invoketranspool[0] == 'Y') append(out, size, ",ats");
  if (row->istriggerfire[0] == 'Y') append(out, size, ",triggers");
  if (row->iscanonical[0] == 'Y') append(out, size, ",canonical");
}

void cli_format_repl_line(char *out, size_t size, int32_t width, const cli_repl_row *row) {
  char conflict[CLI_LIST_CONFLICT_SIZE], frequency[CLI_FREQ_SIZE], options[CLI_LIST_OPTIONS_SIZE];
  cli_format_conflict(conflict, sizeof conflict, row->primresolution[0], row->secresolution[0],
                      row->storedprocname);
  // Where char is signed, a byte above 127 would reach the formatter as a negative number without
  // the cast.
  cli_format_frequency(frequency, sizeof frequency, static_cast<unsigned char>(row->freqtype[0]),
                       row->freqday, row->freqhour, row->freqmin);
  cli_format_options(options, sizeof options, row);
  // The conflict column is 16 wide, just enough for "timestamp,ignore" (9 + 1 + 6). After
  // "timestamp," 6 characters of a procedure name remain visible.
  snprintf(out, size, "%-*.*s %-10.10s %-16.16s %-10s %s\n", width, width, row->replname,
           row->replstate, conflict, frequency, options);
}

// An unknown letter is shown as it is. The result is then the caller's own buffer, so it must be
// used before the next fetch changes it.
const char *cli_server_state_text(const char *column) {
  switch (column[0]) {
    case 'A': return "Active";
    case 'Q': return "Quiescent";
    case 'H': return "Hold";
    case 'S': return "Suspend";
    default: return column;
  }
}

const char *cli_server_status_text(const char *column) {
  switch (column[0]) {
    case 'C': return "Connected";
    case 'D': return "Dropped";
    case 'E': return "Logic Error";
    case 'X': return "Disconnect";
    case 'K': return "Connecting";
    default: return column;
  }
}

void cli_format_change_time(char *out, size_t size, int32_t seconds) {
  // Zero stands for no recorded change. The newline is still written, because the server listing
  // relies on this text to end its line.
  if (seconds == 0) {
    snprintf(out, size, "\n");
    return;
  }
  const time_t t = seconds;
  tm local{};
  char text[64];
  // ctime's form, "Www Mmm dd hh:mm:ss yyyy\n"; a time it cannot render
  // (localtime failing) gives the bare newline.
  if (localtime_r(&t, &local) == nullptr || asctime_r(&local, text) == nullptr ||
      strlen(text) < 4) {
    snprintf(out, size, "\n");
    return;
  }
  // Skipping 4 bytes drops the weekday and its blank: in UTC, 10 seconds give "Thu Jan  1 00:00:10
  // 1970" and so "Jan  1 00:00:10 1970", with the newline of asctime_r kept.
  snprintf(out, size, "%s", text + 4);
}

// Trimming keeps the padding out of the key, so a column "srv_a   " with sequence 12 gives
// "srv_a:12". The length passed on is bounded by the buffer, which leaves room for the zero.
void cli_format_error_key(char *out, size_t size, const char *errorserv, int32_t sequence) {
  char name[CLI_LIST_ERRSERV_SIZE];
  text_copy_trimmed(errorserv,
                    static_cast<int32_t>(strnlen(errorserv, CLI_LIST_ERRSERV_SIZE - 1)), name);
  snprintf(out, size, "%s:%d", name, sequence);
}
