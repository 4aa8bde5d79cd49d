// Prepared statements, descriptions, FREE and linked records (see
// stmt_prepare.h).
#include "sqlclient/stmt_prepare.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "locale/qz_convert.h"
#include "locale/qz_locale.h"
#include "locale/qz_mbchar.h"
#include "runtime/cv_convert.h"
#include "runtime/loc_init.h"
#include "runtime/rt_tls.h"
#include "runtime/text_fixed.h"
#include "runtime/val_convert.h"
#include "runtime/val_desc.h"
#include "sqlclient/conn.h"
#include "sqlclient/conn_open.h"
#include "sqlclient/host_values.h"
#include "sqlclient/msgbuf.h"
#include "sqlclient/sql_diag.h"
#include "sqlclient/sqli_proto.h"
#include "sqlclient/stmt_array.h"

namespace {

// Queues the messages that prepare, describe and free statements, and keeps a cursor and the
// prepared statement it was declared on in step. A request is built with the sqli_put_ calls and
// completed by stmt_read_replies; when that returns false the records may be gone, so callers then
// use only the runtime state. A prepare can instead stay in the send buffer and travel with a
// later OPEN, which is why many paths test for a deferred record before relying on a statement id
// or a description. In a linked pair one record owns the column table, names and fetch buffer
// while the other holds bare pointers, so each change of those blocks must reach both. Outcomes
// are reported through the status in the shared runtime state, which the entry points reset first.
enum {
  COL_FLAG_BITS = 0x0700,
  SMALLFLOAT_PRECISION = 8,
  KIND_SELECT = 2,
  KIND_DATABASE = 1,
  KIND_CLOSE_DATABASE = 38,
};

bool deferred_option(const rt_state *st) { return (st->options & RT_OPT_DEFERRED_PREPARE) != 0; }
// Every bit in the mask must be present, and having no current connection counts as having no
// capability.
bool has_cap(const rt_state *st, int32_t bits) {
  return st->current && (st->current->capabilities & bits) == bits;
}
// The capability test comes before optofc is read because it also proves that st->current is not
// null.
bool combined_cursor(const stmt_rec *s, const rt_state *st) {
  return s->stmt_type != STMT_KIND_INSERT && has_cap(st, CONN_CAP_V600) && st->current->optofc != 0;
}
bool apicode_on() { return rt_tls()->apicode_active != 0; }

// The state is stored even when the reset fails, so callers can tell a missing state (null,
// reported as SQL_E_NOMEM) from a failed reset, whose code is in the status.
int32_t begin(rt_state **out) {
  rt_state *st = rt_state_get();
  *out = st;
  if (!st) return SQL_E_NOMEM;
  const int32_t rc = rt_status_reset(st);
  st->status->counters[2] = 0;
  return rc;
}

// Frees R's server statement (not for a linked record, whose statement the
// other record still uses), then clears the record: false when the
// replies took the connection's records, R among them.
bool free_on_server(stmt_rec *s, rt_state *st) {
  // An id of -1 means that the server holds nothing for this record, so only the local clean-up
  // below runs.
  if (!s->linked && s->server_id != -1) {
    sqli_put_stmt_id(s->server_id, st);
    sqli_put_code(SQ_RELEASE, st);
    if (!stmt_read_replies(s, st)) return false;
  }
  // The description first: a linked record's reset needs its link flag.
  stmt_reset_description(s);
  s->flags = 0;
  stmt_free_text(s);
  return true;
}

// Sends the close (and release) of an open record for FREE: false when the
// replies took the connection's records; *autofreed when the record was
// left to the automatic free (and is gone).
bool close_for_free(stmt_rec *s, rt_state *st, bool *autofreed) {
  const bool linked = s->linked != nullptr;
  const bool insert = s->stmt_type == STMT_KIND_INSERT;
  // For such a cursor the server has already reported the statement as done, so no close is due
  // and at most a release is sent.
  const bool combined_done = !insert && combined_cursor(s, st) && (s->open_options & STMT_OPT_DONE_REPLY) &&
                             !(s->flags & STMT_SCROLL);
  if (s->flags & STMT_FREE_AT_CLOSE) {
    *autofreed = true;
    if (!combined_done) {
      sqli_put_stmt_id(s->server_id, st);
      sqli_put_code(SQ_CLOSE, st);
      if (!stmt_read_replies(s, st)) return false;
    }
    // The record no longer exists after this call. The caller learns it from *autofreed and must
    // neither read the record nor remove it by name.
    stmt_autofree(s);
    return true;
  }
  // An insert cursor's held rows go out first in a request of their own.
  if (insert && stmt_insert_flush(s, st) < 0) return false;
  if (combined_done) {
    if (!linked) sqli_put_code(SQ_RELEASE, st);
  } else {
    if (!insert) sqli_put_stmt_id(s->server_id, st);
    sqli_put_code(SQ_CLOSE, st);
    if (!linked) sqli_put_code(SQ_RELEASE, st);
  }
  if (!stmt_read_replies(s, st)) return false;
  // The flag goes only after the replies were read with the record still there; on the false paths
  // above, s must not be touched.
  s->flags &= ~STMT_OPEN;
  return true;
}

// The same offset serves both texts, and the plain names are used when no mapped copy exists. Null
// means that the record has no names text at all.
const char *column_name(const stmt_rec *s, const stmt_column &c, bool mapped) {
  const char *base = mapped && s->mapped_names ? s->mapped_names : s->names;
  return base ? base + c.name_offset : nullptr;
}

}  // namespace

// ---- descriptors ---------------------------------------------------------------
extern "C" host_var_list *stmt_named_descriptor(const char *name, rt_state *st) {
  if (!st || !name) return nullptr;
  const name_hash_table *t = static_cast<const name_hash_table *>(st->named_descriptors);
  const named_descriptor *d = static_cast<const named_descriptor *>(name_hash_lookup(t, name));
  return d ? d->list : nullptr;
}

extern "C" void stmt_column_host_type(const stmt_column *col, host_var *v) {
  int32_t type = col->type & ~COL_FLAG_BITS;
  int32_t length = col->length;
  // The precision is the high byte of the length: 0x0800 gives 8, hence SMALLFLOAT of length 4,
  // while 0x1000 gives 16, hence FLOAT of length 8. Only the low byte of the type is replaced.
  if ((type & 0xFF) == SQL_DECIMAL && col->stored_as_decimal) {
    const bool small = (length >> 8 & 0xFF) == SMALLFLOAT_PRECISION;
    type = (type & ~0xFF) | (small ? SQL_SMALLFLOAT : SQL_FLOAT);
    length = small ? 4 : 8;
  }
  const int32_t base = type & 0xFF;
  qz_cv *cv = loc_state.cv_db_to_client;
  if (cv && (base == SQL_CHAR || base == SQL_VARCHAR || base == SQL_NCHAR || base == SQL_NVARCHAR)) {
    double f = qz_iconv_expansion(cv);
    // Written as !(f > 0) so that a NaN factor is caught along with zero and negative ones; these
    // and infinity fall back to no growth.
    if (!(f > 0) || !isfinite(f)) f = 1.0;
    const double grown = ceil(static_cast<double>(length) * f);
    // The result must fit the 16-bit length of host_var. With a factor of 1.5, a length of 15
    // grows to 22.5 and is rounded up to 23, while 30000 would become 45000 and is held at 32767.
    length = grown > 32767.0 ? 32767 : static_cast<int32_t>(grown);
  }
  v->type = static_cast<int16_t>(type);
  v->length = static_cast<int16_t>(length);
}

extern "C" void stmt_describe_alloc(stmt_rec *s, host_var_list **out) {
  const int32_t n = s->column_count > 0 && s->columns ? s->column_count : 0;
  // Header and entries share one allocation, so a single free releases both and l->vars must never
  // be freed by itself.
  const size_t bytes = sizeof(host_var_list) + sizeof(host_var) * static_cast<size_t>(n);
  host_var_list *l = static_cast<host_var_list *>(calloc(1, bytes));
  if (!l) {
    stmt_set_code(SQL_E_NOMEM);
    return;
  }
  *out = l;
  l->count = n;
  l->vars = n > 0 ? reinterpret_cast<host_var *>(l + 1) : nullptr;
  const bool mapped = apicode_on();
  for (int32_t i = 0; i < n; ++i) {
    host_var &v = l->vars[i];
    stmt_column_host_type(&s->columns[i], &v);
    v.name = const_cast<char *>(column_name(s, s->columns[i], mapped));
  }
}

extern "C" void stmt_describe_named(stmt_rec *s, const char *desc_name, rt_state *st) {
  host_var_list *d = stmt_named_descriptor(desc_name, st);
  if (!d) {
    stmt_set_code(SQL_E_NO_DESCRIPTOR);
    return;
  }
  const int32_t n = s->columns ? s->column_count : 0;
  // Checked before anything is written, since the loop below fills d->vars up to n without a
  // further bound.
  if (d->capacity < n) {
    stmt_set_code(SQL_E_DESC_TOO_SMALL);
    return;
  }
  // The count is set ahead of the entries, so after a failure part way it already shows the new
  // number while later entries still hold their earlier contents.
  d->count = n;
  const bool mapped = apicode_on();
  for (int32_t i = 0; i < n; ++i) {
    const stmt_column &c = s->columns[i];
    host_var &v = d->vars[i];
    stmt_column_host_type(&c, &v);
    // The bit lies within COL_FLAG_BITS, which is why the type is masked again before it is used
    // to size the data buffer.
    if (!c.nullable) v.type = static_cast<int16_t>(v.type | SQL_NOT_NULL_FLAG);
    const char *name = column_name(s, c, false);
    const size_t len = name ? strlen(name) : 0;
    // A column without a name still gets a heap block holding an empty string, so a filled entry
    // has a name that can be read and freed.
    char *copy = static_cast<char *>(malloc(len + 1));
    if (!copy) {
      stmt_set_code(SQL_E_NOMEM);
      return;
    }
    if (mapped && len > 0) {
      conn_map_received(name, copy, static_cast<int32_t>(len));
    } else {
      if (len) memcpy(copy, name, len);
      copy[len] = '\0';
    }
    // The old name is released only once its replacement is complete; if the allocation above
    // fails, the entry keeps its previous name.
    free(v.name);
    v.name = copy;
    v.spare = 0;
    // The resize sets its failure as the status.
    if (val_buffer_resize(&v.data, v.type & ~COL_FLAG_BITS, v.length, st) != 0) return;
  }
}

// ---- links ---------------------------------------------------------------------
extern "C" void stmt_copy_description(stmt_rec *c, stmt_rec *p) {
  if (!c || !p) return;
  // The comparison has to come before fetch_buf is overwritten below: a different buffer means a
  // new description, and the cursor's describes counter records that.
  if (c->fetch_buf != p->fetch_buf) c->describes++;
  c->stmt_type = p->stmt_type;
  c->server_id = p->server_id;
  c->row_size = p->row_size;
  c->column_count = p->column_count;
  // Pointers are shared, not duplicated, and the cursor's previous ones are overwritten without
  // being freed. The cursor must therefore own no blocks when this is called.
  c->columns = p->columns;
  c->fetch_buf_size = p->fetch_buf_size;
  c->rows_in_buf = p->rows_in_buf;
  c->fetch_buf = p->fetch_buf;
  c->cur_row = p->cur_row;
  c->names = p->names;
  c->names_len = p->names_len;
}

extern "C" void stmt_unlink(stmt_rec *s) {
  stmt_rec *other = s ? s->linked : nullptr;
  if (!other) return;
  if (s->flags & STMT_CURSOR_LINKED) {
    // The prepared record goes: its cursor owns the blocks from now on. The
    // prepared record's pointers are the current ones (a reader may have
    // replaced or freed the blocks the cursor's copies point at).
    if (other->fetch_buf != s->fetch_buf) {
      // Done only when the buffers differ, and before fetch_buf is assigned below. With the same
      // buffer the cursor's own row position and row count still apply and are kept.
      other->cur_row = s->cur_row;
      other->rows_in_buf = s->rows_in_buf;
    }
    other->columns = s->columns;
    other->column_count = s->column_count;
    other->row_size = s->row_size;
    other->names = s->names;
    other->names_len = s->names_len;
    other->fetch_buf = s->fetch_buf;
    other->fetch_buf_size = s->fetch_buf_size;
  }
  // This record only drops its pointers: the blocks are the other's.
  s->columns = nullptr;
  s->names = nullptr;
  s->fetch_buf = s->cur_row = nullptr;
  s->column_count = s->names_len = s->fetch_buf_size = s->rows_in_buf = 0;
  s->linked = nullptr;
  s->flags &= ~STMT_CURSOR_LINKED;
  // The back pointer is cleared only if it still names this record, so a link the other record has
  // since made elsewhere survives.
  if (other->linked == s) other->linked = nullptr;
  other->flags &= ~STMT_CURSOR_LINKED;
}

extern "C" int32_t stmt_linked_deferred(const stmt_rec *s) {
  const stmt_rec *p = s ? s->linked : nullptr;
  // The caller must be the cursor side, and both flags must be set on the prepared side; one of
  // them alone does not match.
  return p && !(s->flags & STMT_CURSOR_LINKED) &&
         (p->flags & (STMT_CURSOR_LINKED | STMT_DEFER_PREPARE)) == (STMT_CURSOR_LINKED | STMT_DEFER_PREPARE);
}

extern "C" int32_t stmt_route_describe(stmt_rec *s, rt_state *st) {
  stmt_rec *p = s ? s->linked : nullptr;
  if (p && !(s->flags & STMT_CURSOR_LINKED) && (p->flags & STMT_CURSOR_LINKED) &&
      (deferred_option(st) || (p->flags & STMT_DEFER_PREPARE))) {
    // The reply belongs to the cursor's request but is read into the prepared record, because that
    // one owns the blocks. If the read fails, nothing is copied to the cursor.
    if (stmt_read_describe(p, st) != 0) return -1;
    stmt_copy_description(s, p);
    return 0;
  }
  if (stmt_read_describe(s, st) != 0) return -1;
  // A description read into a prepared record is the one its cursor shares.
  if (p && (s->flags & STMT_CURSOR_LINKED)) stmt_copy_description(p, s);
  return 0;
}

extern "C" int32_t stmt_open_linked(stmt_rec *c, rt_state *st) {
  if (!stmt_linked_deferred(c)) return 0;
  stmt_rec *p = c->linked;
  if (st && combined_cursor(c, st) && c->combined_state == 0) return 0;  // the first FETCH runs this
  // The prepare has already been completed for this record, so its statement id is taken over and
  // no text is sent.
  if (p->flags & STMT_PREPARED) {
    c->server_id = p->server_id;
    c->flags |= STMT_OPENED_HERE;
    return 0;
  }
  // This queues the prepare in the same request as the OPEN that follows. A cursor without text
  // passes null, which sqli_put_prepare rejects.
  const int32_t rc = stmt_prepare(p, c->text ? c->text[0] : nullptr, st);
  if (rc < 0) return rc;
  c->stmt_type = p->stmt_type;
  // The server names the statement in the describe reply of this request.
  if (c->linked == p) c->server_id = p->server_id = 0;
  return 0;
}

extern "C" int32_t stmt_first_fetch_buf(stmt_rec *s, int32_t size) {
  stmt_rec *owner = stmt_linked_deferred(s) ? s->linked : s;
  // The owner's buffer is freed here, which leaves the cursor's copy of the pointer stale until it
  // is refreshed below. If the allocation fails, both records end with a null buffer and size 0.
  free(owner->fetch_buf);
  owner->fetch_buf = owner->cur_row = static_cast<unsigned char *>(malloc(static_cast<size_t>(size)));
  owner->fetch_buf_size = owner->fetch_buf ? size : 0;
  if (owner != s) {
    s->fetch_buf = s->cur_row = owner->fetch_buf;
    s->fetch_buf_size = owner->fetch_buf_size;
  }
  return owner->fetch_buf ? 0 : stmt_set_code(SQL_E_NOMEM);
}

extern "C" stmt_rec *stmt_declare_fresh(stmt_rec *s, const char *name, rt_state *st) {
  if ((s->flags & (STMT_DECLARED | STMT_PREPARED)) != (STMT_DECLARED | STMT_PREPARED) || s->server_id == -1)
    return s;
  const char *use = name ? name : s->name;
  // The name is copied because s->name belongs to the record that stmt_free is about to remove,
  // and the look-up needs it afterwards.
  char *keep = use ? strdup(use) : nullptr;
  if (use && !keep) return stmt_set_code(SQL_E_NOMEM), nullptr;
  if (stmt_free(s) < 0 || !keep) {
    free(keep);
    return nullptr;
  }
  stmt_rec *fresh = stmt_lookup_id(keep, 0);
  free(keep);
  (void)st;
  return fresh;
}

extern "C" int32_t stmt_declare_prepared(stmt_rec *c, const char *name, stmt_rec *p, uint32_t flags) {
  rt_state *st = nullptr;
  if (begin(&st) != 0 || !st) return st ? st->status->code : SQL_E_NOMEM;
  if (!c || !p || c == p) return stmt_set_code(SQL_E_BAD_STATEMENT);
  if (!(p->flags & STMT_PREPARED) || !p->text) return stmt_set_code(SQL_E_NO_STATEMENT);
  // From here on c may be a different record, so the pointer passed in must not be used again.
  c = stmt_declare_fresh(c, name, st);
  if (!c) return st->status->code;
  // Tested a second time because the look-up by name can yield P itself when both go by the same
  // name.
  if (c == p) return stmt_set_code(SQL_E_BAD_STATEMENT);
  // A server statement of the cursor's own is released before it takes P's.
  if (c->server_id != -1 && !c->linked && !free_on_server(c, st)) return st->status->code;
  if (st->status->code != 0) return st->status->code;
  if (p->linked && p->linked != c) {
    // One cursor per prepared record: an earlier one loses the statement.
    stmt_rec *old = p->linked;
    // Unlinking comes first: it nulls the old cursor's pointers, so the reset that follows cannot
    // free blocks that P still owns.
    stmt_unlink(old);
    stmt_reset_description(old);
    old->flags &= ~(STMT_OPEN | STMT_PREPARED);
  }
  // The cursor's own description, or its copies of P's, go.
  c->stmt_type = 0;
  stmt_init(c);
  if (stmt_declare(c, name, p->text, nullptr, nullptr, flags) != 0) return st->status->code;
  // The two records are tied together only after stmt_declare has succeeded, so a failed DECLARE
  // leaves no half-made link.
  c->linked = p;
  p->linked = c;
  p->flags |= STMT_CURSOR_LINKED;
  if (p->server_id == -1) p->flags |= STMT_DEFER_PREPARE;  // its messages wait in the send buffer
  c->flags |= STMT_PREPARED;
  stmt_copy_description(c, p);
  return st->status->code;
}

// ---- the prepare message ---------------------------------------------------------
extern "C" int32_t sqli_put_prepare(const char *text, rt_state *st) {
  if (!text) return stmt_set_code(SQL_E_BAD_CHARACTER), -1;
  // If the locale can't be set up, the text is walked byte by byte, as for a single-byte locale.
  qz_locale *loc = loc_ensure_init() == 0 ? loc_state.client_locale : nullptr;
  int32_t marks = 0;
  for (const char *p = text; *p;) {
    if (!loc || loc->single_byte) {
      if (*p == '?') ++marks;
      ++p;
      continue;
    }
    const char *next = qz_full_mbsnext(loc, p);
    // A step that does not advance is treated as an invalid character too; otherwise the loop
    // would never end.
    if (!next || next <= p) return stmt_set_code(SQL_E_BAD_CHARACTER), -1;
    // Only a one-byte character counts, so a byte equal to '?' inside a multibyte character is
    // ignored. The text "a = ? and b = '?'" gives 2, as quoted marks count as well.
    if (next - p == 1 && *p == '?') ++marks;
    p = next;
  }
  const size_t full = strlen(text);
  if (full > static_cast<size_t>(INT32_MAX)) return stmt_set_code(SQL_E_TEXT_TOO_LONG), -1;
  int32_t len = text_trim_len(text, static_cast<int32_t>(full));
  const char *send = text;
  qz_cv *cv = loc_state.cv_client_to_db;
  if (cv && !apicode_on() && len > 0) {
    const int32_t w = cv_convert_growbuf(cv, text, &len, &st->convert_buf);
    if (w < 0) return stmt_set_code(loc_get_error()), -1;
    if (w > 0) len = w;
    send = st->convert_buf.bytes;
  }
  // The limit applies to the length after trimming and conversion, as that is what is sent. All
  // checks come before the first write, so a rejected text leaves no partial message in the send
  // buffer.
  if (len > SQL_PREPARE_TEXT_MAX) return stmt_set_code(SQL_E_TEXT_TOO_LONG), -1;
  // Mapping and conversion exclude each other: the converter was skipped above when DBAPICODE is
  // on, so text and len still describe the caller's trimmed text.
  if (apicode_on() && len > 0) {
    char *mapped = rt_scratch_reserve(len + 1, st);
    if (!mapped) return stmt_set_code(SQL_E_NOMEM), -1;
    conn_map_sent(text, mapped, len);
    send = mapped;
  }
  msgbuf *b = st->current ? st->current->buf : nullptr;
  if (!b) return 0;
  msgbuf_iput_int16(SQ_PREPARE, b);
  msgbuf_iput_int16(marks, b);
  msgbuf_iput_string(send, static_cast<uint32_t>(len), b);
  return 0;
}

// ---- PREPARE -------------------------------------------------------------------
extern "C" int32_t stmt_prepare(stmt_rec *s, const char *text, rt_state *st) {
  if (!st) st = rt_state_get();
  if (!st) return SQL_E_NOMEM;
  if (rt_status_reset(st) != 0) return st->status->code;
  st->status->counters[2] = 0;
  if (!s) return stmt_set_code(SQL_E_BAD_STATEMENT);
  stmt_init(s);
  if (conn_ensure(s, st) < 0) return st->status->code;
  if (s->server_id != -1) {
    // A deferred record keeps its id, flags and link; releasing it here would break the pair whose
    // prepare is being sent.
    if (s->flags & STMT_DEFER_PREPARE) {
      stmt_free_text(s);
    } else {
      if (!free_on_server(s, st)) return st->status->code;
      s->stmt_type = 0;
      stmt_init(s);
    }
    if (st->status->code != 0) return st->status->code;
  }
  if (sqli_put_prepare(text, st) != 0) return st->status->code;
  // The text functions take a null-terminated list of pieces, so the single text is wrapped as a
  // list of one.
  const char *const one[] = {text, nullptr};
  if ((!s->text || stmt_text_differs(s, one)) && stmt_copy_text(s, one) != 0) return st->status->code;
  const bool deferred = deferred_option(st) || (s->flags & STMT_DEFER_PREPARE);
  sqli_put_code(has_cap(st, CONN_CAP_0x40) && deferred ? SQ_DEFERRED_DESCRIBE : SQ_DESCRIBE, st);
  sqli_put_code(SQ_PREPARE_END, st);
  // When deferred, no reply has been read yet, so the code below covers local failures only; a
  // server error in the statement shows up with the request that carries these messages.
  if (!deferred && !stmt_read_replies(s, st)) return st->status->code;
  const int32_t code = st->status->code;
  // Only negative codes fail; a positive one still marks the record as prepared. After a failure a
  // named record has been removed, so the caller must not use s again.
  if (code < 0) {
    if (s->name) stmt_remove(s->name, s->kind_tag);
    return code;
  }
  s->flags |= STMT_PREPARED | STMT_PREPARE_DONE;
  return code;
}

extern "C" void stmt_free_server(stmt_rec *s, rt_state *st) {
  if (s && st) free_on_server(s, st);
}

// ---- DESCRIBE ------------------------------------------------------------------
extern "C" int32_t stmt_describe(stmt_rec *s, host_var_list **out, const char *desc_name) {
  rt_state *st = nullptr;
  if (begin(&st) != 0 || !st) return st ? st->status->code : SQL_E_NOMEM;
  if (!s) return stmt_set_code(SQL_E_BAD_STATEMENT);
  if (s->flags & STMT_DEFER_PREPARE) {
    // For a linked record it is the cursor's open state that counts, since the describe reply
    // comes with the cursor's OPEN; an unlinked one needs just its id.
    bool arrived = s->linked ? (s->linked->flags & STMT_OPEN) != 0 : s->server_id != -1;
    if (!arrived && st->current) arrived = combined_cursor(s, st) && s->combined_state == 2;
    if (!arrived) return stmt_set_code(SQL_E_NOT_DESCRIBED);
  }
  if (s->server_id == -1) return stmt_set_code(SQL_E_NO_STATEMENT);
  // A SELECT keeps code 0. A statement of kind 6, for example, makes DESCRIBE return 6, which is
  // information and not an error; a failure while filling the descriptor sets its own code over
  // it.
  if (s->stmt_type != KIND_SELECT) {
    st->status->code = s->stmt_type;
    *st->status_cell = s->stmt_type;
  }
  if (s->stmt_type == 32 || s->stmt_type == 33) {
    st->status->warnings[0] = 'W';
    st->status->warnings[4] = 'W';
    diag_warning_by_kind(4);
  }
  if (out)
    stmt_describe_alloc(s, out);
  else
    stmt_describe_named(s, desc_name, st);
  if (st->status->code == 0) diag_rebuild(st);
  return st->status->code;
}

// ---- FREE ----------------------------------------------------------------------
extern "C" int32_t stmt_free(stmt_rec *s) {
  rt_state *st = nullptr;
  if (begin(&st) != 0 || !st) return st ? st->status->code : SQL_E_NOMEM;
  if (!s) return stmt_set_code(SQL_E_BAD_STATEMENT);
  bool autofreed = false;
  // A prepared record still used by a cursor skips the server part but is removed by name below
  // like the others.
  if (!(s->flags & STMT_CURSOR_LINKED)) {
    if ((s->flags & STMT_OPEN) && (s->text || (s->flags & STMT_PREPARED))) {
      if (conn_ensure(s, st) < 0) return st->status->code;
      if (!close_for_free(s, st, &autofreed)) return st->status->code;
    } else if (s->server_id != -1 && !s->linked && s->stmt_type != KIND_DATABASE &&
               s->stmt_type != KIND_CLOSE_DATABASE &&
               (s->flags & (STMT_FREE_AT_CLOSE | STMT_CLOSED)) != (STMT_FREE_AT_CLOSE | STMT_CLOSED)) {
      // The two flags tested above block the release only together: a statement freed at close has
      // already gone once its cursor is closed, so its id must not be released a second time.
      if (conn_ensure(s, st) < 0) return st->status->code;
      sqli_put_stmt_id(s->server_id, st);
      sqli_put_code(SQ_RELEASE, st);
      if (!stmt_read_replies(s, st)) return st->status->code;
    }
  }
  // The code is saved before the record is removed, so the return value reflects the exchange with
  // the server.
  const int32_t code = st->status->code;
  if (code == 0) diag_rebuild(st);
  // autofreed is tested first because s is a dangling pointer when it is true.
  if (!autofreed && s->name) {
    // The name is the record's own; removal frees it.
    char *name = strdup(s->name);
    if (name) {
      stmt_remove(name, s->kind_tag);
      free(name);
    }
  }
  return code;
}
