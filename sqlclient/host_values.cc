// Input values on the wire (see host_values.h).
#include "sqlclient/host_values.h"

#include <stdlib.h>
#include <string.h>

#include "runtime/cv_convert.h"
#include "runtime/loc_init.h"
#include "runtime/rt_tls.h"
#include "runtime/val_convert.h"
#include "sqlclient/conn.h"
#include "sqlclient/conn_open.h"
#include "sqlclient/msgbuf.h"
#include "sqlclient/stmt.h"

namespace {

msgbuf *cur_buf(const rt_state *st) { return st->current ? st->current->buf : nullptr; }

bool is_float(int32_t t) { return t == SQL_FLOAT || t == SQL_SMALLFLOAT; }

// The packed decimal of a value; a digit count outside 0..16 is sent as
// NULL (the record's digits cannot be trusted then).
void put_decimal(const dec_value *v, msgbuf *b) {
  dec_value d = *v;
  if (d.count < 0 || d.count > DEC_MAX_DIGITS) dec_set_null(&d);
  msgbuf_put_decimal(&d, b);
}

// FLOAT (16 digits) or SMALLFLOAT (8 digits) as a packed decimal.
void put_float_decimal(double x, int32_t t, msgbuf *b) {
  dec_value d;
  if (t == SQL_FLOAT)
    dec_from_double(x, &d);
  else
    dec_from_float(x, &d);
  put_decimal(&d, b);
}

// The TEXT/BYTE descriptor: zeros but flag 0x10 for a locator that asks
// for it.
void put_blob(const blob_locator *loc, msgbuf *b) {
  blob_desc desc{};
  if (loc && (loc->open_flags & BLOB_OPEN_SERVER)) desc.s[VAL_BLOB_FLAGS] = VAL_BLOB_FLAG_LOCATOR;
  msgbuf_put_blob_desc(&desc, b);
}

// A text as a string; one too long for the 16-bit length is cut so that the
// message stays well formed, and the statement fails.
void put_text(const char *text, int32_t len, msgbuf *b) {
  if (len > VAL_TEXT_MAX) {
    diag_set_error(SQL_E_TEXT_TOO_LONG);
    len = VAL_TEXT_MAX;
  }
  if (len < 0) len = 0;
  msgbuf_put_string(text, static_cast<uint32_t>(len), b);
}

bool apicode_on() { return rt_tls()->apicode_active != 0; }

// The text converted to the database code set into the runtime's
// conversion buffer: the converter's result (bytes written, or -1 with
// the thread's locale error set).
int32_t convert_to_db(qz_cv *cv, const char *text, int32_t len, rt_state *st, const char **out) {
  int32_t count = len;
  const int32_t r = cv_convert_growbuf(cv, text, &count, &st->convert_buf);
  *out = st->convert_buf.bytes;
  return r;
}

// A character value of a descriptor, converted when a converter is loaded
// and the DBAPICODE flag is clear.
void put_desc_text(const char *text, int32_t len, rt_state *st, msgbuf *b) {
  qz_cv *cv = loc_state.cv_client_to_db;
  if (cv && !apicode_on() && len > 0) {
    const char *conv = nullptr;
    const int32_t r = convert_to_db(cv, text, len, st, &conv);
    if (r < 0) {
      diag_set_error(loc_get_error());
    } else if (r > 0 && conv) {
      put_text(conv, r, b);
      return;
    }
  }
  put_text(text, len, b);
}

// A character host variable: through the DBAPICODE send map, the converter,
// or as it is.
void put_host_text(const char *text, int32_t len, rt_state *st, msgbuf *b) {
  if (len > 0 && apicode_on()) {
    // The map writes len bytes and a terminating zero.
    char *copy = rt_scratch_reserve(len + 1, st);
    if (!copy) {
      diag_set_error(SQL_E_NOMEM);
    } else {
      conn_map_sent(text, copy, len);
      put_text(copy, len, b);
      return;
    }
  } else if (len > 0 && loc_state.cv_client_to_db) {
    const char *conv = nullptr;
    const int32_t r = convert_to_db(loc_state.cv_client_to_db, text, len, st, &conv);
    if (r < 0) {
      diag_set_error(loc_get_error());
    } else if (r > 0 && conv) {
      put_text(conv, r, b);
      return;
    }
  }
  put_text(text, len, b);
}

// Bytes of a character host variable's text by its host type.
int32_t host_text_length(const char *text, int32_t ctype, int32_t n) {
  switch (val_sqltype_to_ctype(ctype)) {
    case HOST_FIXCHAR:
      return n > 0 ? n : 0;
    case HOST_STRING:
      return static_cast<int32_t>(strlen(text));
    default:
      // A declared length bounds the read: a text without a zero byte
      // within n is never read past it.
      return static_cast<int32_t>(n > 0 ? strnlen(text, static_cast<size_t>(n)) : strlen(text));
  }
}

}  // namespace

extern "C" int32_t val_float_as_decimal(const rt_state *st) {
  return st->current && st->current->server_flags[3] ? 1 : 0;
}

extern "C" void val_send_desc(const val_desc *d, int32_t f, rt_state *st) {
  msgbuf *b = cur_buf(st);
  if (!b) return;
  const int32_t t = d->type & 0x1F;
  msgbuf_iput_int16(f && is_float(t) ? static_cast<int32_t>(SQL_DECIMAL) : d->type, b);
  msgbuf_iput_int16(d->indicator, b);
  msgbuf_iput_int16(d->length, b);
  if (d->indicator < 0) return;
  st->outstanding = 1;
  switch (t) {
    case SQL_SMALLINT:
      msgbuf_iput_int16(d->value.i, b);
      break;
    case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE:
      msgbuf_iput_int32(d->value.i, b);
      break;
    case SQL_FLOAT:
      if (f)
        put_float_decimal(d->value.d, t, b);
      else
        msgbuf_put_double(d->value.d, b);
      break;
    case SQL_SMALLFLOAT:
      if (f)
        put_float_decimal(d->value.f, t, b);
      else
        msgbuf_put_float(d->value.f, b);
      break;
    case SQL_DECIMAL: case SQL_MONEY: case SQL_DATETIME: case SQL_INTERVAL:
      put_decimal(&d->value.dec, b);
      break;
    case SQL_BYTE: case SQL_TEXT:
      // Only a descriptor made from a host locator points at one; one from
      // storage holds the descriptor's own fields, never a pointer.
      put_blob(d->spare == VAL_SPARE_HOST_LOCATOR ? static_cast<const blob_locator *>(d->value.locator) : nullptr,
               b);
      break;
    case SQL_CHAR: case SQL_VARCHAR: case SQL_NCHAR: case SQL_NVARCHAR:
      put_desc_text(d->value.chars.bytes, d->value.chars.count, st, b);
      break;
    default:
      break;  // 9 and 17..31 carry no value
  }
  st->outstanding = 0;
}

extern "C" void val_send_host(const void *v, int32_t c, int32_t n, const int16_t *ip, rt_state *st) {
  msgbuf *b = cur_buf(st);
  if (!b) return;
  const int32_t t = val_ctype_to_sqltype(c);
  const int32_t f = val_float_as_decimal(st);
  int32_t code = t;
  if (f && is_float(t)) {
    code = SQL_DECIMAL;
  } else if (t == SQL_BYTE && c != HOST_FILE && v) {
    const int32_t dt = static_cast<const blob_locator *>(v)->data_type;
    if (dt == SQL_BYTE || dt == SQL_TEXT) code = dt;
  }
  msgbuf_iput_int16(code, b);
  if (!v || (ip && *ip < 0) || val_host_is_null(c, v)) {
    msgbuf_iput_int16(-1, b);
    msgbuf_iput_int16(0, b);
    return;
  }
  msgbuf_iput_int16(0, b);
  st->outstanding = 1;
  switch (t) {
    case SQL_SMALLINT: {
      int16_t x;
      memcpy(&x, v, sizeof x);
      msgbuf_iput_int16(0x0500, b);
      msgbuf_iput_int16(x, b);
      break;
    }
    case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE: {
      int32_t x;
      memcpy(&x, v, sizeof x);
      msgbuf_iput_int16(0x0A00, b);
      msgbuf_iput_int32(x, b);
      break;
    }
    case SQL_FLOAT: {
      double x;
      memcpy(&x, v, sizeof x);
      msgbuf_iput_int16(0, b);
      if (f)
        put_float_decimal(x, t, b);
      else
        msgbuf_put_double(x, b);
      break;
    }
    case SQL_SMALLFLOAT: {
      float x;
      memcpy(&x, v, sizeof x);
      msgbuf_iput_int16(0, b);
      if (f)
        put_float_decimal(x, t, b);
      else
        msgbuf_put_float(x, b);
      break;
    }
    case SQL_DECIMAL: case SQL_MONEY: {
      dec_value x;
      memcpy(&x, v, sizeof x);
      msgbuf_iput_int16(n, b);
      put_decimal(&x, b);
      break;
    }
    case SQL_DATETIME: case SQL_INTERVAL: {
      val_dt_host x;
      memcpy(&x, v, sizeof x);
      msgbuf_iput_int16(x.qualifier, b);
      put_decimal(&x.dec, b);
      break;
    }
    case SQL_BYTE: case SQL_TEXT:
      msgbuf_iput_int16(0, b);
      put_blob(c == HOST_LOCATOR ? static_cast<const blob_locator *>(v) : nullptr, b);
      break;
    case SQL_CHAR: case SQL_VARCHAR: case SQL_NCHAR: case SQL_NVARCHAR: {
      const char *text = static_cast<const char *>(v);
      msgbuf_iput_int16(0, b);
      put_host_text(text, host_text_length(text, c, n), st, b);
      break;
    }
    default:
      msgbuf_iput_int16(0, b);  // 9 and unknown types carry no value
      break;
  }
  st->outstanding = 0;
}

extern "C" int32_t val_buffer_resize(void **buffer, int32_t type, int32_t length, rt_state *) {
  const int32_t size = val_storage_size(type, length);
  if (size <= 0) return stmt_set_code(VAL_E_NO_SIZE);
  free(*buffer);
  *buffer = malloc(static_cast<size_t>(size));
  if (!*buffer) return stmt_set_code(SQL_E_NOMEM);
  return 0;
}
