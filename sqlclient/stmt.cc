// Statements and cursors: look-up, DECLARE, OPEN, CLOSE, EXECUTE and the
// statement list (see stmt.h).
#include "sqlclient/stmt.h"

#include <stdlib.h>
#include <string.h>

#include "locale/qz_locale.h"
#include "locale/qz_mbchar.h"
#include "runtime/cv_convert.h"
#include "runtime/env_settings.h"
#include "runtime/ident_check.h"
#include "runtime/loc_init.h"
#include "runtime/rt_tls.h"
#include "runtime/text_fixed.h"
#include "runtime/val_convert.h"
#include "runtime/val_desc.h"
#include "sqlclient/blob_wire.h"
#include "sqlclient/conn.h"
#include "sqlclient/conn_open.h"
#include "sqlclient/sql_diag.h"
#include "sqlclient/sqli_proto.h"
#include "sqlclient/stmt_array.h"
#include "sqlclient/stmt_prepare.h"

namespace {

// CURSOR_NAME_ROOM counts the bytes of a converted cursor name without its terminator, so a buffer
// for one needs 20 bytes.
enum { TEXT_MAX = 65535, CURSOR_NAME_ROOM = 19 };

// The connection every statement needs (an implicit one when nothing is
// connected yet): 0, or -1 with the status set.
int32_t need_connection(rt_state *st) { return conn_ensure(nullptr, st) < 0 ? -1 : 0; }

bool second_server_flag(const rt_state *st) { return st->current && st->current->server_flags[1] != 0; }
// True when all the given bits are set, so a test for two capabilities joined with | needs both of
// them. Without a current connection the answer is false.
bool has_cap(const rt_state *st, int32_t bits) {
  return st->current && (st->current->capabilities & bits) == bits;
}
bool optofc_on(const rt_state *st) { return st->current && st->current->optofc != 0; }
bool deferred_prepare(const rt_state *st) { return (st->options & RT_OPT_DEFERRED_PREPARE) != 0; }

// A non-insert cursor on a server and connection that combine OPEN with the
// first FETCH.
bool combined_open(const stmt_rec *s, const rt_state *st) {
  // The answer can change during an OPEN: a statement not yet described has kind -1, which passes
  // as a non-insert, and the describe reply may then turn it into an insert. Callers therefore ask
  // again after the replies instead of keeping an early result.
  return s->stmt_type != STMT_KIND_INSERT && has_cap(st, CONN_CAP_V600) && optofc_on(st);
}

bool autofree_asked(const stmt_rec *s, const rt_state *st) {
  return (s->flags & STMT_AUTOFREE_ASKED) || (st->options & RT_OPT_AUTOFREE_ON);
}

// The connection's own setting wins over the environment. A null result matters to the look-up
// below, which then folds names to lower case.
const char *delimident(const rt_state *st) {
  if (st->current && st->current->delimident) return st->current->delimident;
  return env_get("DELIMIDENT");
}


// Counts up to the null pointer that ends the array; a null array counts as no pieces.
int32_t piece_count(const char *const *pieces) {
  int32_t n = 0;
  if (pieces)
    while (pieces[n]) ++n;
  return n;
}

// Writes request 1 with the record's text; -460 for a text too long for
// its 16-bit length.
int32_t put_text(stmt_rec *s, int32_t second, rt_state *st) {
  // Up to 8 pieces take their lengths from the stack, more from the heap. The sum is kept in 64
  // bits and tested before anything is written, so a refused text leaves the send buffer as it
  // was. Pieces of 40000 and 25535 bytes make 65535 and pass; one byte more is refused.
  const int32_t n = piece_count(s->text);
  uint32_t lens_small[8];
  uint32_t *lens = n <= 8 ? lens_small : static_cast<uint32_t *>(malloc(sizeof(uint32_t) * static_cast<size_t>(n)));
  if (!lens) return stmt_set_code(SQL_E_NOMEM), -1;
  uint64_t total = 0;
  for (int32_t i = 0; i < n; ++i) {
    lens[i] = static_cast<uint32_t>(strlen(s->text[i]));
    total += lens[i];
  }
  int32_t rc = 0;
  if (total > TEXT_MAX) {
    stmt_set_code(SQL_E_TEXT_TOO_LONG);
    rc = -1;
  } else {
    sqli_put_command(second, s->text, lens, n, st);
  }
  if (lens != lens_small) free(lens);
  return rc;
}

// Sends the name in the database's character set. When the conversion fails, yields nothing or
// needs more than 19 bytes, the name goes out unconverted, since a cut name would denote another
// cursor.
void put_cursor_name(const char *name, rt_state *st) {
  qz_cv *cv = loc_state.cv_client_to_db;
  if (cv && !rt_tls()->apicode_active) {
    char area[CURSOR_NAME_ROOM + 1];
    int32_t count = static_cast<int32_t>(strlen(name));
    int32_t full = 0;
    const int32_t w = count > 0 ? cv_convert(cv, name, &count, area, CURSOR_NAME_ROOM, &full) : -1;
    if (w > 0 && !full) {
      area[w] = '\0';
      sqli_put_cursor_name(area, st);
      return;
    }
  }
  sqli_put_cursor_name(name, st);
}

// Lists of records freed by this thread: a change across a reply means the
// connection's records went with it, whatever connection is current after.
thread_local uint32_t chains_freed = 0;

// Ends the request and reads the replies. A reply that drops the
// connection (an unexpected reply, the server's exit, a lost network)
// frees its records, this one among them: false then, and the caller must
// not touch it. The statement then fails: the stored error stays, and a
// server exit, which stores none, is reported as a lost connection so that
// no caller takes the statement for done and uses its freed record.
bool replies(stmt_rec *s, rt_state *st) { return stmt_read_replies(s, st) != 0; }

}  // namespace

// The connection and the counter are noted before the loop, because the record cannot be asked
// afterwards whether it still exists. True says that the record is alive, not that the statement
// succeeded: callers still have to look at the status code. Comparing the connection alone would
// miss a new one placed at the old address.
extern "C" int32_t stmt_read_replies(stmt_rec *s, rt_state *st) {
  conn_rec *c = st->current;
  const uint32_t freed = chains_freed;
  stmt_reply_loop(s, 0, st);
  if (st->current == c && c != nullptr && chains_freed == freed) return true;
  if (st->status->code >= 0) stmt_set_code(SQL_E_CONN_LOST);
  return false;
}

namespace {

// Does not take the record out of its connection's list; the caller unlinks it first or is freeing
// the whole list. The description goes before the record itself, as its unlinking still reads the
// record.
void free_record(stmt_rec *s) {
  stmt_free_text(s);
  stmt_reset_description(s);
  stmt_free_open_args(s);
  free(s->name);
  free(s);
}

}  // namespace

// ---- list -------------------------------------------------------------------
extern "C" stmt_rec *stmt_lookup_id(const char *name, int32_t kind) {
  // Finds the record by name and kind in the current connection's list, or puts a new one at its
  // head. Null means that the name, the connection or the memory failed. The record belongs to the
  // list, so callers must not free it.
  if (!name) return nullptr;
  rt_state *st = rt_state_get();
  if (!st) return nullptr;
  rt_status_reset(st);
  if (need_connection(st) != 0) return nullptr;
  int32_t len = text_trim_len(name, static_cast<int32_t>(strlen(name)));
  char *key = static_cast<char *>(malloc(static_cast<size_t>(len) + 1));
  if (!key) return stmt_set_code(SQL_E_NOMEM), nullptr;
  const char *delim = delimident(st);
  if (kind == 0) {
    char checked[IDENT_MAX_LEN + 1];
    if (ident_check(name, delim, checked) != 0) {
      free(key);
      return nullptr;
    }
    len = static_cast<int32_t>(strlen(checked));
    memcpy(key, checked, static_cast<size_t>(len));
  } else {
    memcpy(key, name, static_cast<size_t>(len));
    if (kind & 0x64) kind &= ~0x64;
  }
  key[len] = '\0';
  // Without delimited identifiers names are compared in lower case, so C1 and c1 reach the same
  // record; with them the case counts.
  if (!delim) text_downshift_checked(key);
  conn_rec *c = st->current;
  stmt_rec *prev = nullptr;
  // A found record moves to the head of the list, which keeps cursors in steady use quick to find.
  // Kind 2 accepts a record of whatever kind tag. The loop leaves prev null when the record is at
  // the head already.
  for (stmt_rec *s = c->statements; s; prev = s, s = s->next) {
    if (s->name && strcmp(s->name, key) == 0 && (s->kind_tag == kind || kind == 2)) {
      if (prev) {
        prev->next = s->next;
        s->next = c->statements;
        c->statements = s;
      }
      free(key);
      return s;
    }
  }
  // The zeroed kind is what stmt_init later recognises as a new record, so it is left at 0 here.
  // The record takes over the key as its name, and id -1 says that the server has no statement for
  // it.
  stmt_rec *s = static_cast<stmt_rec *>(calloc(1, sizeof(stmt_rec)));
  if (!s) {
    free(key);
    return stmt_set_code(SQL_E_NOMEM), nullptr;
  }
  s->server_id = -1;
  s->name = key;
  s->kind_tag = kind;
  s->next = c->statements;
  c->statements = s;
  return s;
}

// Frees the client's record without sending anything. The name is compared as it stands, neither
// trimmed nor folded, so it has to be given in the form the look-up stored.
extern "C" void stmt_remove(const char *name, int32_t kind) {
  rt_state *st = rt_state_get();
  if (!st || !st->current || !name) return;
  for (stmt_rec **p = &st->current->statements; *p; p = &(*p)->next) {
    stmt_rec *s = *p;
    if (s->name && strcmp(s->name, name) == 0 && (s->kind_tag == kind || kind == 2)) {
      *p = s->next;
      free_record(s);
      return;
    }
  }
}

extern "C" void stmt_autofree(stmt_rec *s) {
  if (!s) return;
  rt_state *st = rt_state_get();
  if (!st || !st->current) return;
  // A cursor on a prepared statement goes with its prepared record.
  stmt_rec *const both[] = {s, s->linked};
  // Both pointers were read before the first record is freed, as s->linked is gone after that. A
  // record is freed only when its address is found in the list, so one that is no longer there is
  // left alone. After this call the caller may not use either of them.
  for (stmt_rec *r : both) {
    if (!r) continue;
    for (stmt_rec **p = &st->current->statements; *p; p = &(*p)->next) {
      if (*p == r) {
        *p = r->next;
        free_record(r);
        break;
      }
    }
  }
}

// The counter moves before the records go, and this is how code waiting for a reply learns that
// its own record may be among them. An empty list changes nothing.
extern "C" void stmt_free_chain(stmt_rec *first) {
  if (first) ++chains_freed;
  while (first) {
    stmt_rec *next = first->next;
    free_record(first);
    first = next;
  }
}

// The list head is cleared after the records are freed, or the next look-up would walk through
// freed memory.
extern "C" void stmt_free_all(rt_state *st) {
  if (!st || !st->current) return;
  stmt_free_chain(st->current->statements);
  st->current->statements = nullptr;
}

// ---- helpers ----------------------------------------------------------------
extern "C" void stmt_init(stmt_rec *s) {
  // Kind 0 marks a record that has not been set up. The kind becomes -1 below, so repeated calls
  // from DECLARE, EXECUTE and FETCH leave a live description alone.
  if (s->stmt_type != 0) return;
  // A linked record holds copies of pointers to another record's blocks. Unlinking drops those
  // copies first, so that the frees below touch only what this record owns.
  stmt_unlink(s);
  // A new record holds nothing yet; a record a server described as type 0
  // may still hold an earlier description, which is freed, not dropped.
  free(s->columns);
  free(s->names);
  free(s->mapped_names);
  free(s->fetch_buf);
  s->stmt_type = -1;
  s->server_id = -1;
  s->column_count = s->input_count = s->output_count = 0;
  s->rows_in_buf = s->row_size = s->fetch_buf_size = s->names_len = 0;
  s->inputs = s->outputs = nullptr;
  s->columns = nullptr;
  s->names = s->mapped_names = nullptr;
  s->fetch_buf = s->cur_row = nullptr;
  s->linked = nullptr;
}

extern "C" void stmt_free_text(stmt_rec *s) {
  if (!s->text) return;
  for (char **p = s->text; *p; ++p) free(*p);
  free(s->text);
  s->text = nullptr;
}

extern "C" int32_t stmt_copy_text(stmt_rec *s, const char *const *pieces) {
  // The old text is freed first, so the pieces must not be the record's own text. If memory runs
  // out the record is left with no text at all. A null piece list gives an empty, non-null text.
  stmt_free_text(s);
  const int32_t n = piece_count(pieces);
  char **t = static_cast<char **>(calloc(static_cast<size_t>(n) + 1, sizeof(char *)));
  if (!t) return stmt_set_code(SQL_E_NOMEM);
  for (int32_t i = 0; i < n; ++i) {
    int32_t len = static_cast<int32_t>(strlen(pieces[i]));
    // Only the last piece loses its trailing blanks. In earlier pieces a blank may separate two
    // words: "select " and "1" would otherwise join as "select1".
    if (i == n - 1) len = text_trim_len(pieces[i], len);
    t[i] = static_cast<char *>(malloc(static_cast<size_t>(len) + 1));
    if (!t[i]) {
      for (int32_t j = 0; j < i; ++j) free(t[j]);
      free(t);
      return stmt_set_code(SQL_E_NOMEM);
    }
    memcpy(t[i], pieces[i], static_cast<size_t>(len));
    t[i][len] = '\0';
  }
  s->text = t;
  return 0;
}

extern "C" int32_t stmt_text_differs(const stmt_rec *s, const char *const *pieces) {
  // Two missing texts are equal; one missing text is a difference.
  if (!s->text || !pieces) return s->text != nullptr || pieces != nullptr;
  const int32_t n = piece_count(pieces);
  if (n != piece_count(s->text)) return 1;
  // Compares piece by piece with the trimming stmt_copy_text applied, so trailing blanks do not
  // count as a change. The same statement cut at other places does: "select 1" differs from
  // "select " and "1", which merely costs a new prepare.
  for (int32_t i = 0; i < n; ++i) {
    const char *p = pieces[i];
    int32_t len = static_cast<int32_t>(strlen(p));
    if (i == n - 1) len = text_trim_len(p, len);
    if (static_cast<int32_t>(strlen(s->text[i])) != len || memcmp(s->text[i], p, static_cast<size_t>(len)) != 0)
      return 1;
  }
  return 0;
}

// Returns the record to the state before its prepare while its name, text and kind stay. The id of
// -1 makes the next OPEN or EXECUTE send the text again, and the cleared STMT_NAME_SENT makes a
// later OPEN send the cursor name again.
extern "C" void stmt_reset_description(stmt_rec *s) {
  stmt_unlink(s);  // a linked record only drops its copies of the shared blocks
  free(s->columns);
  free(s->names);
  free(s->mapped_names);
  free(s->fetch_buf);
  s->columns = nullptr;
  s->names = s->mapped_names = nullptr;
  s->names_len = 0;
  s->fetch_buf = s->cur_row = nullptr;
  s->fetch_buf_size = 0;
  s->rows_in_buf = 0;
  s->column_count = 0;
  s->flags &= ~STMT_NAME_SENT;
  s->server_id = -1;
  stmt_free_open_args(s);
}

// The variable array is the record's own copy, but the data its entries point to belongs to the
// caller and is not freed.
extern "C" void stmt_free_open_args(stmt_rec *s) {
  if (s->saved_inputs) free(s->saved_inputs->vars);
  free(s->saved_inputs);
  free(s->saved_desc_name);
  s->saved_inputs = nullptr;
  s->saved_desc_name = nullptr;
}

extern "C" int32_t stmt_save_open_args(stmt_rec *s, const host_var_list *inputs, const char *desc_name) {
  // Existing arguments go first, so the ones passed in must not be those already saved in this
  // record.
  stmt_free_open_args(s);
  if (desc_name) {
    s->saved_desc_name = strdup(desc_name);
    if (!s->saved_desc_name) return stmt_set_code(SQL_E_NOMEM);
    return 0;
  }
  if (!inputs) return 0;
  host_var_list *l = static_cast<host_var_list *>(calloc(1, sizeof(host_var_list)));
  host_var *v = inputs->count > 0
                    ? static_cast<host_var *>(malloc(sizeof(host_var) * static_cast<size_t>(inputs->count)))
                    : nullptr;
  if (!l || (inputs->count > 0 && !v)) {
    free(l);
    free(v);
    return stmt_set_code(SQL_E_NOMEM);
  }
  // The copy is shallow: each entry still points at the caller's variable. A postponed OPEN
  // therefore sends the values the variables have at the first FETCH, and the variables must live
  // until then.
  if (v) memcpy(v, inputs->vars, sizeof(host_var) * static_cast<size_t>(inputs->count));
  l->count = inputs->count > 0 ? inputs->count : 0;
  l->vars = v;
  s->saved_inputs = l;
  return 0;
}

// Makes sure that values of three host types have a zero byte within their declared length. It
// checks only on a connection with the second server flag, and passes null data, a first byte of
// 0xFF and lengths of 0 or less.
extern "C" int32_t stmt_check_host_vars(const host_var *vars, int32_t count) {
  rt_state *st = rt_state_get();
  if (!st || !second_server_flag(st) || !vars) return 0;
  for (int32_t i = 0; i < count; ++i) {
    const host_var &v = vars[i];
    // The mask drops the three bits 0x0700 from the type, so 356, which is 100 + 0x100, is still
    // treated as 100.
    const int32_t t = v.type & 0xF8FF;
    if (t != 100 && t != 109 && t != 114) continue;
    const unsigned char *d = static_cast<const unsigned char *>(v.data);
    if (!d || d[0] == 0xFF) continue;
    if (v.length > 0 && !memchr(d, 0, static_cast<size_t>(v.length))) return stmt_set_code(SQL_E_NO_ZERO_BYTE);
  }
  return 0;
}

// Counts the question marks that stand for parameters. The state lives outside the loop over
// pieces, so a string or comment may run from one piece into the next. For "select '?', ? -- ?"
// the count is 1: the first mark is in a string, the last in a comment.
extern "C" int32_t stmt_count_params(const char *const *pieces) {
  qz_locale *loc = loc_ensure_init() == 0 ? loc_state.client_locale : nullptr;
  int32_t count = 0;
  char quote = 0;        // the quote of an open string
  char comment = 0;      // '}' or '\n' while in a comment
  bool prev_dash = false;  // the character before was a '-' (pieces join)
  for (int32_t p = 0; pieces && pieces[p]; ++p) {
    const char *t = pieces[p];
    const char *end = t + strlen(t);
    while (t < end) {
      int32_t step = 1;
      // Characters of several bytes are stepped over whole, since one of their bytes could look
      // like a quote or a question mark. An invalid sequence counts as one byte, so the loop
      // always moves on.
      if (loc && !loc->single_byte) {
        step = qz_full_mblen(loc, t, static_cast<int32_t>(end - t));
        if (step < 1) step = 1;
      }
      if (step == 1) {
        const char ch = *t;
        const bool dash = prev_dash;
        // The second dash of a pair is not remembered as a first one.
        prev_dash = !comment && ch == '-' && !dash;
        if (comment) {
          if (ch == comment) comment = 0;
        } else if (ch == '{') {
          comment = '}';
        } else if (ch == '-' && dash) {
          comment = '\n';
        } else if (quote) {
          // A doubled quote needs no case of its own: the first of the two closes the string and
          // the second opens it again at once.
          if (ch == quote) quote = 0;
        } else if (ch == '"' || ch == '\'') {
          quote = ch;
        } else if (ch == '?') {
          ++count;
        }
      } else {
        prev_dash = false;
      }
      t += step;
    }
  }
  return count;
}

// ---- DECLARE ----------------------------------------------------------------
extern "C" int32_t stmt_declare(stmt_rec *s, const char *name, const char *const *pieces, host_var_list *inputs,
                                host_var_list *outputs, uint32_t flags) {
  // DECLARE records text, options and variables and leaves the prepare to OPEN. The host variable
  // arrays are kept by pointer, not copied, so they must still exist when the cursor is opened or
  // fetched.
  rt_state *st = rt_state_get();
  if (!st) return SQL_E_NOMEM;
  rt_status_reset(st);
  st->status->counters[2] = 0;
  if (!s) return stmt_set_code(SQL_E_BAD_STATEMENT);
  // The record may be replaced here, so only the returned pointer is used from now on.
  s = stmt_declare_fresh(s, name, st);
  if (!s) return st->status->code;
  const uint32_t kept = flags & (STMT_SCROLL | STMT_HOLD);
  // A cursor declared again with the same text and the same scroll and hold options keeps its
  // server statement, and the next OPEN skips the prepare. Any difference closes the old one
  // first; the status is then reset so that the close leaves no trace in DECLARE's result.
  if (s->server_id != -1) {
    if (stmt_text_differs(s, pieces) || (s->flags & (STMT_SCROLL | STMT_HOLD)) != kept) {
      if (stmt_close(s) != 0) return st->status->code;
      rt_status_reset(st);
    }
  }
  stmt_init(s);
  s->input_count = static_cast<int16_t>(inputs ? inputs->count : 0);
  s->inputs = inputs ? inputs->vars : nullptr;
  s->output_count = static_cast<int16_t>(outputs ? outputs->count : 0);
  s->outputs = outputs ? outputs->vars : nullptr;
  if (stmt_copy_text(s, pieces) != 0) return st->status->code;
  s->flags = (s->flags & ~(STMT_SCROLL | STMT_HOLD)) | kept | STMT_DECLARED;
  const char *cursor = name ? name : s->name;
  if (cursor && env_get("DBANSIWARN") && ident_is_reserved(cursor) == 0) {
    st->status->warnings[0] = 'W';
    st->status->warnings[5] = 'W';
    diag_warning_by_kind(5);
  }
  if (st->status->code == 0) diag_rebuild(st);
  return st->status->code;
}

// ---- OPEN -------------------------------------------------------------------
extern "C" int32_t stmt_open(stmt_rec *s, host_var_list *inputs, const char *desc_name, host_var *vars, int32_t mode,
                             int32_t option) {
  // OPEN runs in up to three stages: prepare the text if the server has no statement yet, then
  // either save the arguments for the first FETCH or write name, options, values and the open code
  // as one request. FETCH comes back here with mode 2 to carry out a saved OPEN.
  rt_state *st = rt_state_get();
  if (!st) return SQL_E_NOMEM;
  if (s && s->text && stmt_open_linked(s, st) < 0) return st->status->code;
  rt_status_reset(st);
  st->status->counters[2] = 0;
  if (!s || !s->text) return stmt_set_code(SQL_E_BAD_STATEMENT);
  // A cursor on a prepared record whose prepare is deferred: the prepare
  // messages in the send buffer name the statement.
  const bool linked_deferred = stmt_linked_deferred(s);
  const bool autofree = autofree_asked(s, st);
  // Under autofree a cursor read to its end cannot be opened again. Its records are dropped, and
  // the caller is told that the statement is no longer valid.
  if (has_cap(st, CONN_CAP_0x02 | CONN_CAP_V600) && optofc_on(st) && s->stmt_type != STMT_KIND_INSERT &&
      autofree && (s->flags & STMT_OPEN) && (s->flags & STMT_DONE)) {
    stmt_autofree(s);
    return stmt_set_code(SQL_E_BAD_STATEMENT);
  }
  // The input values come from the first source present: the named descriptor, the list passed in,
  // the array passed in, and finally the variables given at DECLARE. The bare array has no count
  // of its own and takes the declared one.
  host_var_list own{s->input_count, s->inputs};
  host_var_list given{s->input_count, vars};
  host_var_list *in = &own;
  if (desc_name) {
    in = stmt_named_descriptor(desc_name, st);
    if (!in) return stmt_set_code(SQL_E_NO_DESCRIPTOR);
  } else if (inputs) {
    in = inputs;
  } else if (vars) {
    in = &given;
  }

  s->flags &= ~STMT_POSITION_UNKNOWN;
  bool wrote_deferred = false;
  if (s->server_id == -1 && !linked_deferred) {
    s->flags &= ~(STMT_NAME_SENT | STMT_POSITION_UNKNOWN);
    if (need_connection(st) != 0 || stmt_check_host_vars(in->vars, in->count) != 0) return st->status->code;
    if (put_text(s, stmt_count_params(s->text), st) != 0) return st->status->code;
    if (has_cap(st, CONN_CAP_0x40) && (deferred_prepare(st) || linked_deferred)) {
      sqli_put_code(SQ_DEFERRED_DESCRIBE, st);
      wrote_deferred = true;
    } else {
      sqli_put_code(SQ_DESCRIBE, st);
    }
    sqli_put_code(SQ_PREPARE_END, st);
    // With deferred prepare on and optofc off the request is not ended here: its messages wait in
    // the send buffer and travel with the OPEN below. Otherwise the reply is read now, and it
    // brings the statement's id, kind and columns.
    if (!(deferred_prepare(st) && !optofc_on(st))) {
      if (!replies(s, st)) return st->status->code;
      if (st->status->code < 0) {
        s->flags &= ~(STMT_OPEN | STMT_DONE);
        return st->status->code;
      }
    }
  }

  // This test has to follow the prepare, since the kind may come with the describe reply just
  // read.
  if (s->stmt_type == STMT_KIND_INSERT) {
    if (mode == 1) return stmt_set_code(SQL_E_INSERT_MODE);
    // Rows held by an insert cursor opened again go out first.
    if ((s->flags & STMT_OPEN) && stmt_insert_flush(s, st) < 0) return st->status->code;
  }

  // The combined state is 0 before an OPEN, 1 with saved arguments, 2 during the first FETCH and 3
  // later. A FETCH calls with state 2 and mode 2, so it passes this block and really opens. If it
  // entered, stmt_save_open_args would free the very arguments it was handed.
  if (combined_open(s, st) && (s->combined_state == 0 || mode != 2)) {
    if (s->combined_state != 0 && second_server_flag(st)) return stmt_set_code(SQL_E_REOPEN);
    // A descriptor is saved by name and looked up again at the first FETCH, so it must still exist
    // then.
    if (stmt_save_open_args(s, desc_name ? nullptr : in, desc_name) != 0) return st->status->code;
    s->open_options = static_cast<uint8_t>((s->open_options & ~STMT_OPT_OPEN_OPTION) |
                                           (option ? STMT_OPT_OPEN_OPTION : 0));
    s->combined_state = 1;
    diag_rebuild(st);
    return 0;
  }

  if (need_connection(st) != 0 || stmt_check_host_vars(in->vars, in->count) != 0) return st->status->code;
  // While the deferred prepare messages are in the same request they name the statement, and an id
  // would have nothing to refer to yet. A cursor on a deferred record that has been opened before
  // does send its id.
  if (!wrote_deferred && (!linked_deferred || (s->flags & STMT_OPENED_HERE))) sqli_put_stmt_id(s->server_id, st);
  if (s->name && !(s->flags & STMT_NAME_SENT)) {
    put_cursor_name(s->name, st);
    s->flags |= STMT_NAME_SENT;
  }
  if (s->flags & STMT_SCROLL) sqli_put_code(SQ_SCROLL, st);
  if (s->flags & STMT_HOLD) sqli_put_code(SQ_HOLD, st);
  if (s->stmt_type != STMT_KIND_INSERT) {
    int32_t rc = sqli_put_values(SQ_BIND, in, nullptr, st);
    if (rc >= 0) rc = blob_send_inputs(in, 0, nullptr, st);
    // Part of the request is already in the send buffer. Ending it and reading the replies keeps
    // those bytes out of the next statement. The replies may overwrite the status, so the first
    // error is set again, and the record is touched only if it survived.
    if (rc < 0) {
      const bool alive = replies(s, st);
      stmt_set_code(rc);
      if (alive && rc == SQL_E_AUTOFREED && (s->flags & STMT_FREE_AT_CLOSE)) stmt_autofree(s);
      return rc;
    }
  }
  s->rows_in_buf = 0;
  s->cur_row = s->fetch_buf;
  s->first_row = s->last_row = 0;
  s->open_options &= ~STMT_OPT_DONE_REPLY;
  // The flag remembers that this server statement goes with its close, so that the client's record
  // is freed at the same point.
  if (has_cap(st, CONN_CAP_0x02) && s->stmt_type != STMT_KIND_INSERT && autofree) {
    sqli_put_code(SQ_AUTOFREE, st);
    s->flags |= STMT_FREE_AT_CLOSE;
  }
  sqli_put_code(has_cap(st, CONN_CAP_V600) && option ? SQ_OPEN_OPTION : SQ_OPEN, st);
  // For a FETCH's combined open the request stays unfinished, and the fetch message joins it for a
  // single round trip. The cursor is then marked open below before the server has answered; errors
  // of the OPEN show up in the FETCH's replies.
  if (!(mode == 2 && optofc_on(st))) {
    if (!replies(s, st)) return st->status->code;
    // Rows that came with the OPEN's reply are handed out from the buffer
    // start, as a fetch's batch is (the row reader left the current row
    // after them).
    s->cur_row = s->fetch_buf;
  }
  const int32_t code = st->status->code;
  if (code < 0) {
    s->flags &= ~(STMT_OPEN | STMT_DONE);
    if (code == SQL_E_AUTOFREED && (s->flags & STMT_FREE_AT_CLOSE)) stmt_autofree(s);
    return code;
  }
  // STMT_DONE is cleared because it belongs to an earlier run. Left set, it would make the first
  // FETCH report the end without asking the server.
  s->flags = (s->flags | STMT_OPEN | STMT_OPENED_HERE) & ~STMT_DONE;
  if (code == 0) diag_rebuild(st);
  return code;
}

// ---- CLOSE ------------------------------------------------------------------
extern "C" int32_t stmt_close_server(stmt_rec *s, rt_state *st) {
  // Without an id there is nothing to close on the server, so no message is sent.
  if (s->server_id == -1) {
    s->flags &= ~STMT_OPEN;
    return 0;
  }
  if (need_connection(st) != 0) return st->status->code;
  // An insert cursor's held rows go out first in a request of their own;
  // the server then still has the statement, so the close names no id.
  const int32_t flushed = s->stmt_type == STMT_KIND_INSERT ? stmt_insert_flush(s, st) : 0;
  if (flushed < 0) return st->status->code;
  if (flushed == 0) sqli_put_stmt_id(s->server_id, st);
  sqli_put_code(SQ_CLOSE, st);
  // The result is read from the thread's status, because the record is gone by then. If the
  // replies dropped the connection, the record went with it and must not be freed again.
  if (s->flags & STMT_FREE_AT_CLOSE) {
    if (replies(s, st)) stmt_autofree(s);
    return st->status->code;
  }
  // A cursor with its own text also releases its statement. The description can go before the
  // replies are read because the id is already in the send buffer. A prepared statement keeps id
  // and description for the next OPEN.
  if (!(s->flags & STMT_PREPARED)) {
    sqli_put_code(SQ_RELEASE, st);
    stmt_reset_description(s);
  }
  if (!replies(s, st)) return st->status->code;
  s->flags &= ~STMT_OPEN;
  return st->status->code;
}

extern "C" int32_t stmt_close(stmt_rec *s) {
  rt_state *st = rt_state_get();
  if (!st) return SQL_E_NOMEM;
  rt_status_reset(st);
  st->status->counters[2] = 0;
  if (!s || (!s->text && !(s->flags & STMT_PREPARED))) return stmt_set_code(SQL_E_BAD_STATEMENT);
  // With the second server flag, closing a cursor that is not open is an error. A declared cursor
  // must also have been opened through its own record. Other connections accept such a close.
  if (second_server_flag(st)) {
    const bool open = (s->flags & STMT_OPEN) && (!(s->flags & STMT_DECLARED) || (s->flags & STMT_OPENED_HERE));
    if (!open) return stmt_set_code(SQL_E_NOT_OPEN_CLOSE);
  }
  // Saved arguments are dropped even if no FETCH ever used them. If the done reply has been noted
  // and the cursor does not scroll, the close is finished on the client and nothing is sent.
  if (combined_open(s, st)) {
    stmt_free_open_args(s);
    s->combined_state = 0;
    if ((s->open_options & STMT_OPT_DONE_REPLY) && !(s->flags & STMT_SCROLL)) {
      s->flags = (s->flags & ~STMT_OPEN) | STMT_CLOSED;
      diag_rebuild(st);
      if (s->flags & STMT_FREE_AT_CLOSE) stmt_autofree(s);
      return st->status->code;
    }
  }
  // Both facts are noted before the close, since afterwards the record may have been freed, either
  // by autofree or together with its connection. In those cases only the code is returned and the
  // record is left alone.
  const bool freed = (s->flags & STMT_FREE_AT_CLOSE) && s->server_id != -1;
  const uint32_t chains = chains_freed;
  const int32_t code = stmt_close_server(s, st);
  if (freed || chains_freed != chains) return code;
  if (code == 0) diag_rebuild(st);
  s->flags |= STMT_CLOSED;
  return code;
}

// ---- EXECUTE ----------------------------------------------------------------
extern "C" int32_t stmt_execute(stmt_rec *s, const char *const *pieces, int32_t in_count, host_var *in,
                                int32_t out_count, host_var *out, int32_t null_needs_indicator) {
  // Sends values, execute and release as one request, preceded by whatever names the statement:
  // waiting deferred messages, the text, or the id. The description is reset at the end, so the
  // next EXECUTE of the record sends its text again.
  rt_state *st = rt_state_get();
  if (!st) return SQL_E_NOMEM;
  rt_status_reset(st);
  if (!s) return stmt_set_code(SQL_E_BAD_STATEMENT);
  stmt_init(s);
  s->input_count = static_cast<int16_t>(in_count);
  s->inputs = in;
  if (pieces && stmt_text_differs(s, pieces) && stmt_copy_text(s, pieces) != 0) return st->status->code;
  if (s->server_id == -1 && (s->flags & STMT_DEFER_PREPARE)) {
    // The deferred prepare messages in the send buffer name the statement;
    // they are used up, so a later EXECUTE sends the text again.
    if (need_connection(st) != 0 || stmt_check_host_vars(in, in_count) != 0) return st->status->code;
    s->flags &= ~STMT_DEFER_PREPARE;
  } else if (s->server_id == -1) {
    if (!s->text) return stmt_set_code(SQL_E_NO_STATEMENT);
    if (need_connection(st) != 0 || stmt_check_host_vars(in, in_count) != 0) return st->status->code;
    if (put_text(s, in_count, st) != 0) return st->status->code;
    sqli_put_code(SQ_DESCRIBE, st);
  } else {
    if (need_connection(st) != 0 || stmt_check_host_vars(in, in_count) != 0) return st->status->code;
    sqli_put_stmt_id(s->server_id, st);
  }
  const host_var_list inputs{in_count, in};
  // A failure here is the client's own, found while the request is partly written. It is returned
  // after the replies because they may have changed the status.
  int32_t rc = sqli_put_values(SQ_BIND, &inputs, nullptr, st);
  if (rc >= 0) rc = blob_send_inputs(&inputs, 0, nullptr, st);
  if (rc < 0) {
    // The statement is released with this request: its id must not be
    // used again by the next EXECUTE of the record.
    sqli_put_code(SQ_RELEASE, st);
    if (replies(s, st)) stmt_reset_description(s);
    return stmt_set_code(rc);
  }
  s->rows_in_buf = 0;
  s->cur_row = s->fetch_buf;
  s->flags &= ~STMT_DONE;
  sqli_put_code(SQ_EXECUTE, st);
  sqli_put_code(SQ_RELEASE, st);
  if (!replies(s, st)) return st->status->code;
  int32_t code = st->status->code;
  if (code == -25587 || code == -25582) return code;
  // A finished statement without rows reports SQL_NOTFOUND. Kind 3 is the exception: it does so
  // only with the second server flag and a row count below 1, so with the flag a count of 0 gives
  // SQL_NOTFOUND and a count of 1 keeps the code.
  if (code >= 0 && (s->flags & STMT_DONE) && s->rows_in_buf == 0) {
    if (s->stmt_type != 3 || (second_server_flag(st) && st->status->counters[2] < 1)) code = stmt_set_code(SQL_NOTFOUND);
  }
  // Only the first row of the reply is copied out; the reset below drops the buffer with any
  // others.
  if (s->rows_in_buf > 0 && code == 0) {
    s->cur_row = s->fetch_buf;
    const uint32_t chains = chains_freed;
    code = stmt_copy_row(s, out_count, out, nullptr, null_needs_indicator, st);
    if (chains_freed != chains) return code;  // a TEXT/BYTE reply dropped the connection
  }
  stmt_reset_description(s);
  return code;
}

// ---- FETCH ------------------------------------------------------------------
namespace {

// A deferred prepare's combined open: the description arrived with the
// first FETCH, and a named output descriptor takes it before the first row
// is copied. 0, or the failing code.
int32_t describe_into_named(stmt_rec *s, const char *desc_name, rt_state *st) {
  // State 2 lasts only for the first FETCH after a combined OPEN, so the descriptor is filled once
  // and later rows do not describe it again.
  if (!desc_name || !deferred_prepare(st) || !combined_open(s, st) || s->combined_state != 2) return 0;
  const int32_t rc = stmt_describe(s, nullptr, desc_name);
  return rc < 0 ? rc : 0;
}

// One switch for the whole process, not per thread. Turned off, it sends each FETCH through the
// general road.
bool g_fast_road = true;

// FETCH NEXT of a sequential cursor whose next row is in the fetch buffer,
// into host variables (no descriptor, no array fetch, no combined open still
// to finish): what the general road below does for it, without its tests.
bool next_row_buffered(const stmt_rec *s, const char *desc_name, const fetch_spec *spec, const rt_state *st) {
  // The state test leaves the step from 2 to 3 to the general road: the first FETCH opens in state
  // 2, the second goes the general way and sets 3, and from the third on buffered rows can take
  // this one.
  return g_fast_road && (s->stmt_type == 2 || s->stmt_type == 56) &&
         (s->flags & (STMT_OPEN | STMT_SCROLL)) == STMT_OPEN && s->rows_in_buf > 0 && !desc_name &&
         (!spec || spec->type == STMT_FETCH_NEXT) && fetch_array_size <= 0 &&
         (s->combined_state == 3 || !combined_open(s, st));
}

// The row copy of a FETCH that sent no message, and its diagnostics.
inline int32_t hand_out_row(stmt_rec *s, host_var_list *outputs, int32_t null_needs_indicator, bool message,
                     rt_state *st) {
  // The buffer is described by cur_row, the next row to hand out, and rows_in_buf, the rows left
  // from there. Both move on even when the copy reports an error, so the next FETCH gets the
  // following row. With 3 rows of 14 bytes, one call advances by 14 and leaves 2.
  const uint32_t chains = chains_freed;
  const int32_t code = stmt_copy_row(s, s->output_count, s->outputs, outputs, null_needs_indicator, st);
  if (chains_freed != chains) return code;  // a TEXT/BYTE reply dropped the connection
  s->rows_in_buf--;
  s->cur_row += s->row_size;
  if (!message && code == 0) diag_rebuild(st);
  return code;
}

}  // namespace

void stmt_fetch_fast_road_for_tests(bool on) { g_fast_road = on; }

namespace {

// FETCH after the status reset, on every road but the buffered row's.
__attribute__((noinline)) int32_t fetch_general(stmt_rec *s, host_var_list *inputs, host_var_list *outputs,
                                                const char *desc_name, const fetch_spec *spec, rt_state *st) {
  // Finishes a postponed OPEN, checks that the cursor can be fetched from, and passes on to the
  // scroll or the sequential fetch. The OPEN comes first because it sets STMT_OPEN, which is
  // tested right after.
  if (!s) return stmt_set_code(SQL_E_BAD_STATEMENT);
  stmt_init(s);
  if (combined_open(s, st)) {
    if (s->combined_state == 0) return stmt_set_code(SQL_E_CURSOR_NOT_OPEN);
    if (s->combined_state == 1) {
      // The state changes before the call, since stmt_open and the tests after it read 2 as an
      // OPEN being carried out by this FETCH.
      s->combined_state = 2;
      const int32_t rc = stmt_open(s, s->saved_inputs, s->saved_desc_name, nullptr, 2,
                                   s->open_options & STMT_OPT_OPEN_OPTION);
      if (rc != 0) return rc;
    } else {
      s->combined_state = 3;
    }
  }
  if (!(s->flags & STMT_OPEN)) return stmt_set_code(SQL_E_CURSOR_NOT_OPEN);
  // A cursor on a deferred prepared record opened by this FETCH learns its
  // kind from the describe reply of this FETCH's request.
  const bool kind_follows = s->stmt_type == -1 && s->combined_state == 2 && stmt_linked_deferred(s);
  // Kind -1 is let through only while the describe reply is still to come with this request;
  // otherwise a fetchable cursor has kind 2 or 56.
  if (s->stmt_type != 2 && s->stmt_type != 56 && !kind_follows) return stmt_set_code(SQL_E_NOT_SELECT);
  // The descriptor is checked before the fetch message is written, so a wrong name does not use up
  // a row.
  if (desc_name && !stmt_named_descriptor(desc_name, st)) return stmt_set_code(SQL_E_NO_DESCRIPTOR);
  if (s->flags & STMT_SCROLL) {
    const fetch_spec next{0, STMT_FETCH_NEXT, 0};
    return stmt_fetch_scroll(s, inputs, outputs, desc_name != nullptr, spec ? spec : &next, desc_name);
  }
  const int32_t type = spec ? spec->type : STMT_FETCH_NEXT;
  if (type != STMT_FETCH_NEXT) return stmt_set_code(SQL_E_FETCH_TYPE);
  return stmt_fetch_next(s, outputs, desc_name != nullptr, spec ? spec->null_needs_indicator : 0, desc_name);
}

}  // namespace

extern "C" int32_t stmt_fetch(stmt_rec *s, host_var_list *inputs, host_var_list *outputs, const char *desc_name,
                              const fetch_spec *spec) {
  rt_state *st = rt_state_get();
  if (!st) return SQL_E_NOMEM;
  // The reset comes first on both roads, so each FETCH starts with its own status.
  rt_status_reset(st);
  if (s && next_row_buffered(s, desc_name, spec, st))
    return hand_out_row(s, outputs, spec ? spec->null_needs_indicator : 0, false, st);
  return fetch_general(s, inputs, outputs, desc_name, spec, st);
}

// Fills the fetch buffer with the next batch and returns 0 when at least one row arrived. On
// another result the record may have been freed, by autofree or with its connection, so the caller
// returns without touching it.
extern "C" int32_t stmt_fetch_batch(stmt_rec *s, rt_state *st) {
  const bool combined = combined_open(s, st);
  if (s->flags & STMT_DONE) {
    if (combined && (s->flags & STMT_FREE_AT_CLOSE) && (s->open_options & STMT_OPT_DONE_REPLY)) {
      stmt_autofree(s);
    }
    return stmt_set_code(SQL_NOTFOUND);
  }
  if (need_connection(st) != 0) return st->status->code;
  // In the first request of a deferred combined open the prepare messages stand ahead of the fetch
  // and name the statement, so no id is sent.
  if (!(deferred_prepare(st) && combined && s->combined_state != 3)) sqli_put_stmt_id(s->server_id, st);
  // The describe reply that would size the buffer has not come yet. The size is taken from the
  // setting, with STMT_FETCH_MIN as the lower limit.
  if (deferred_prepare(st) && combined && s->fetch_buf_size == 0) {
    const int32_t env = stmt_fet_buf_size();
    if (stmt_first_fetch_buf(s, env >= STMT_FETCH_MIN ? env : STMT_FETCH_MIN) != 0) return st->status->code;
  }
  // The server is told the buffer's size so that the batch fits; the reply loop treats a row past
  // the end as a protocol error and drops the connection.
  sqli_put_fetch(s->fetch_buf_size, st);
  s->rows_in_buf = 0;
  s->cur_row = s->fetch_buf;
  if (!replies(s, st)) return st->status->code;
  // Set again after the replies: reading rows moved the pointer past them, and a describe reply
  // may have replaced the buffer.
  s->cur_row = s->fetch_buf;
  const int32_t code = st->status->code;
  if (code < 0) {
    if (code == SQL_E_AUTOFREED && (s->flags & STMT_FREE_AT_CLOSE)) stmt_autofree(s);
    return code;
  }
  if (s->rows_in_buf <= 0) return stmt_set_code(SQL_NOTFOUND);
  return 0;
}

extern "C" int32_t stmt_fetch_next(stmt_rec *s, host_var_list *outputs, int32_t desc_flag,
                                   int32_t null_needs_indicator, const char *desc_name) {
  rt_state *st = rt_state_get();
  if (!st) return SQL_E_NOMEM;
  if (fetch_array_size > 0) return stmt_array_fetch(s, outputs, desc_flag, null_needs_indicator, st);
  bool message = false;
  // The server is asked only when the buffer is used up; until then rows come from the last batch.
  if (s->rows_in_buf <= 0) {
    const int32_t rc = stmt_fetch_batch(s, st);
    if (rc != 0) return rc;
    message = true;
  }
  if (describe_into_named(s, desc_name, st) != 0) return st->status->code;
  return hand_out_row(s, outputs, null_needs_indicator, message, st);
}

// ---- scroll cursors -----------------------------------------------------------
extern "C" int32_t stmt_scroll_position(stmt_rec *s, int32_t *type, int32_t *position) {
  // Decides where the wanted row is: 0 means that the buffer holds it and cur_row now points to
  // it, 1 that the server must be asked, -1 that there is none and the status is set. F and L are
  // the row numbers of the first and last buffered rows, R the rows not handed out yet. With rows
  // 11 to 20 buffered and 3 left, the caller saw row 17 last.
  const int32_t R = s->rows_in_buf, F = s->first_row, L = s->last_row;
  const int32_t c = L - R;  // the row handed out last
  const int32_t size = s->row_size;
  if (*type == STMT_FETCH_FIRST) {
    *type = STMT_FETCH_ABSOLUTE;
    *position = 1;
  } else if (*type == STMT_FETCH_RELATIVE) {
    *type = STMT_FETCH_ABSOLUTE;
    *position = c + *position;
  }
  switch (*type) {
    case STMT_FETCH_NEXT:
      return R > 0 ? 0 : 1;
    case STMT_FETCH_PREVIOUS:
      // The pointer stands after the row handed out last, so the one before it is two rows back.
      // After row 17 it points to row 18; going back two gives row 16, and the rows left grow from
      // 3 to 5.
      if (s->fetch_buf && s->cur_row - s->fetch_buf >= 2 * static_cast<int64_t>(size) && size > 0) {
        s->rows_in_buf = R + 2;
        s->cur_row -= 2 * size;
        return 0;
      }
      // No earlier row is in the buffer. From row 2 on the server can still supply one; at row 1
      // or before it there is nothing further back.
      if (c > 1) return 1;
      stmt_set_code(SQL_NOTFOUND);
      return -1;
    case STMT_FETCH_LAST:
      return 1;
    case STMT_FETCH_CURRENT:
      // Stepping back one row hands out the same row again. That needs known row numbers and at
      // least one row already taken from this buffer.
      if (F == 0 || !s->fetch_buf || s->cur_row - s->fetch_buf < size) {
        stmt_set_code(SQL_E_NO_CURRENT_ROW);
        return -1;
      }
      s->rows_in_buf = R + 1;
      s->cur_row -= size;
      return 0;
    case STMT_FETCH_ABSOLUTE: {
      const int32_t n = *position;
      if (n < 1) {
        stmt_set_code(SQL_NOTFOUND);
        return -1;
      }
      // With rows 11 to 20 buffered, RELATIVE -2 after row 17 became ABSOLUTE 15: 6 rows remain
      // from there, and the pointer goes 4 rows past the start. A position outside the buffer goes
      // to the server.
      if (F != 0 && F <= n && n <= L && s->fetch_buf) {
        s->rows_in_buf = L - n + 1;
        s->cur_row = s->fetch_buf + static_cast<int64_t>(n - F) * size;
        return 0;
      }
      return 1;
    }
    default:
      return 0;  // the next buffered row, when one remains
  }
}

extern "C" int32_t stmt_fetch_scroll(stmt_rec *s, host_var_list *inputs, host_var_list *outputs, int32_t,
                                     const fetch_spec *spec, const char *desc_name) {
  rt_state *st = rt_state_get();
  if (!st) return SQL_E_NOMEM;
  int32_t position = spec->position;
  // A position given in a host variable replaces the one in the fetch specification. Type 103 is
  // copied as an integer directly; other types are converted, and a failed conversion ends the
  // FETCH before anything is sent.
  if (inputs && inputs->count > 0 && inputs->vars) {
    const host_var &v = inputs->vars[0];
    if ((v.type & 0xF8FF) == 103 && v.data) {
      memcpy(&position, v.data, sizeof position);
    } else {
      val_desc d{};
      if (val_from_host(v.data, v.type & 0xF8FF, &d, v.length, v.indicator) != 0) return stmt_set_code(VAL_ERR_CONVERT);
      const int32_t rc = val_to_int(&d, &position);
      if (rc != 0) return stmt_set_code(rc);
    }
  }
  int32_t type = spec->type;
  const int32_t where = stmt_scroll_position(s, &type, &position);
  if (where < 0) return st->status->code;
  if (where == 1) {
    st->status->code = 0;
    *st->status_cell = 0;
    // The old position is kept so that a failed fetch, or one that finds no row, leaves the caller
    // where it was in the buffer.
    int32_t saved_rows = s->rows_in_buf;
    unsigned char *saved_row = s->cur_row;
    s->cur_row = s->fetch_buf;
    s->rows_in_buf = 0;
    if (need_connection(st) != 0) return st->status->code;
    const bool combined = combined_open(s, st);
    if (!(deferred_prepare(st) && combined && s->combined_state != 3)) sqli_put_stmt_id(s->server_id, st);
    if (deferred_prepare(st) && combined && s->fetch_buf_size == 0) {
      if (stmt_first_fetch_buf(s, STMT_FETCH_MIN) != 0) return st->status->code;
      // There was no buffer before, so the saved pointer has to move to the new one as well.
      s->cur_row = saved_row = s->fetch_buf;
    }
    // Type and position may have been rewritten above: FIRST and RELATIVE reach the server as
    // ABSOLUTE, counted from the row the caller saw last.
    sqli_put_scroll_fetch(type, position, s->fetch_buf_size, st);
    const uint32_t describes = s->describes;
    if (!replies(s, st)) return st->status->code;
    // The counter shows that a description arrived even if the new buffer happens to lie at the
    // old address, which comparing pointers would miss.
    if (s->describes != describes) {
      // A describe reply in between replaced the buffer: nothing of the
      // old one is left to go back to.
      saved_rows = 0;
      saved_row = s->fetch_buf;
    }
    const int32_t code = st->status->code;
    if (code < 0) {
      s->flags |= STMT_POSITION_UNKNOWN;
      s->rows_in_buf = saved_rows;
      s->cur_row = saved_row;
      return code;
    }
    if (s->rows_in_buf <= 0) {
      s->rows_in_buf = saved_rows;
      s->cur_row = saved_row;
      return stmt_set_code(SQL_NOTFOUND);
    }
    s->cur_row = s->fetch_buf;
    // Going backwards, the wanted row is the last of the batch. With 5 rows the pointer goes 4
    // rows past the start and one row counts as left, so the earlier ones stay in reach for
    // further steps back.
    if (type == STMT_FETCH_PREVIOUS) {
      s->cur_row = s->fetch_buf + static_cast<int64_t>(s->rows_in_buf - 1) * s->row_size;
      s->rows_in_buf = 1;
    }
  }
  if (st->status->code == 0 && s->rows_in_buf > 0) {
    if (describe_into_named(s, desc_name, st) != 0) return st->status->code;
    const uint32_t chains = chains_freed;
    // The copy's result is taken from the status at the end. The position moves past the row even
    // if the copy failed, as in the sequential fetch.
    stmt_copy_row(s, s->output_count, s->outputs, outputs, spec->null_needs_indicator, st);
    if (chains_freed != chains) return st->status->code;  // a TEXT/BYTE reply dropped the connection
    s->rows_in_buf--;
    s->cur_row += s->row_size;
  }
  return st->status->code;
}
