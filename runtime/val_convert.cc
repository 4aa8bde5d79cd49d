// Value conversion (see val_convert.h).
#include "runtime/val_convert.h"

#include <math.h>
#include <stdlib.h>
#include <stddef.h>
#include <string.h>

#include "locale/qz_mbchar.h"
#include "locale/qz_stream.h"
#include "runtime/date_text.h"
#include "runtime/datetime_value.h"
#include "runtime/loc_init.h"
#include "runtime/num_text.h"
#include "runtime/rt_ctype.h"
#include "runtime/rt_state.h"
#include "runtime/text_fixed.h"
#include "runtime/val_display.h"

namespace {

constexpr int32_t kInt32Null = INT32_MIN;
constexpr int32_t kLongText = 40;  // texts this long are copied to the heap

int32_t base(int32_t type) { return type & SQL_TYPE_MASK; }

bool is_char(int32_t t) {
  t = base(t);
  return t == SQL_CHAR || t == SQL_NCHAR || t == SQL_VARCHAR || t == SQL_NVARCHAR;
}
bool is_blob(int32_t t) {
  t = base(t);
  return t == SQL_BYTE || t == SQL_TEXT;
}
bool is_null(const val_desc *d) { return d->indicator < 0; }

// A BYTE or TEXT descriptor from the host points at its locator; one from
// storage holds the blob_desc itself.
bool points_at_locator(const val_desc *d) {
  return is_blob(d->type) && d->spare == VAL_SPARE_HOST_LOCATOR;
}
// Host locators may sit at any address the caller gives: their int32 fields
// are read and written through copies.
int32_t locator_field(const void *locator, size_t offset) {
  int32_t v;
  memcpy(&v, static_cast<const unsigned char *>(locator) + offset, 4);
  return v;
}
void put_locator_field(void *locator, size_t offset, int32_t v) {
  memcpy(static_cast<unsigned char *>(locator) + offset, &v, 4);
}
constexpr size_t kLocIndicator = offsetof(blob_locator, indicator);
constexpr size_t kLocDataType = offsetof(blob_locator, data_type);
constexpr size_t kLocSize = offsetof(blob_locator, size);
constexpr size_t kLocOpenFlags = offsetof(blob_locator, open_flags);

int32_t finish(int32_t rc) {
  val_set_error(rc);
  return rc;
}

// A terminated copy of a character value: local for short texts, else on
// the heap.
struct text_copy {
  char local[kLongText];
  char *heap = nullptr;
  const char *text = nullptr;
  int32_t make(const val_desc *d, int32_t max_len = -1) {
    int32_t n = d->value.chars.count;
    if (n < 0) n = 0;
    if (max_len >= 0 && n > max_len) n = max_len;
    const char *src = d->value.chars.bytes;
    if (src == nullptr) n = 0;
    char *dst = local;
    if (n >= kLongText) {
      heap = static_cast<char *>(malloc((size_t)n + 1));
      if (heap == nullptr) return VAL_ERR_NOMEM;
      dst = heap;
    }
    if (n > 0) memcpy(dst, src, (size_t)n);
    dst[n] = 0;
    text = dst;
    return 0;
  }
  ~text_copy() { free(heap); }
};

void put_be16(unsigned char *p, int32_t v) {
  p[0] = (unsigned char)((uint32_t)v >> 8);
  p[1] = (unsigned char)v;
}
void put_be32(unsigned char *p, int32_t v) {
  const uint32_t u = (uint32_t)v;
  p[0] = (unsigned char)(u >> 24);
  p[1] = (unsigned char)(u >> 16);
  p[2] = (unsigned char)(u >> 8);
  p[3] = (unsigned char)u;
}
int32_t get_be32(const unsigned char *p) {
  return (int32_t)((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]);
}

int32_t packed_len(int32_t len) { return ((len >> 8 & 0xFF) + (len & 1) + 3) / 2; }

// The packed bytes of a DECIMAL, MONEY, DATETIME or INTERVAL column of
// length len, or -1 when a length from outside (a precision above 32, a
// qualifier with too many digits) asks for more than the column's storage
// size holds: such a column is refused rather than read or written past.
int32_t packed_len_checked(int32_t type, int32_t len) {
  const int32_t n = packed_len(len);
  return n <= val_storage_size(type, len) ? n : -1;
}

// Copies up to room bytes of a character value into dst; a multibyte
// character cut at the end becomes blanks. The number of bytes copied.
int32_t copy_chars(const val_desc *d, char *dst, int32_t room) {
  int32_t n = d->value.chars.bytes ? d->value.chars.count : 0;
  if (n < 0) n = 0;
  const int32_t copy = n < room ? n : room;
  if (copy > 0) memcpy(dst, d->value.chars.bytes, (size_t)copy);
  if (n > room && room > 0) {
    qz_locale *loc = loc_ensure_init() == 0 ? loc_state.client_locale : nullptr;
    if (loc != nullptr && !loc->single_byte) {
      int32_t len = 0;
      const int32_t off = qz_full_charoffset(loc, d->value.chars.bytes,
                                             d->value.chars.bytes + room, &len);
      if (off > 0) memset(dst + room - off, ' ', (size_t)off);
    }
  }
  return copy;
}

bool smallfloat_out_of_range(double x) {
  const double a = fabs(x);
  return x != 0 && (a < 1.401298464324817e-45 || a > 3.4028234663852886e38);
}

int32_t to_dec(const val_desc *d, dec_value *out, bool trimmed) {
  val_set_error(0);
  if (is_null(d)) {
    dec_set_null(out);
    return finish(0);
  }
  const int32_t t = base(d->type);
  switch (t) {
    case SQL_CHAR: case SQL_NCHAR: case SQL_VARCHAR: case SQL_NVARCHAR: {
      if (d->value.chars.bytes == nullptr) return finish(0);
      int32_t n = d->value.chars.count < 0 ? 0 : d->value.chars.count;
      if (trimmed) {
        n = text_trim_len(d->value.chars.bytes, n);
        if (n > VAL_DISPLAY_MAX) n = VAL_DISPLAY_MAX;
      }
      const int32_t rc = dec_from_text(d->value.chars.bytes, n, out);
      return finish(rc);
    }
    case SQL_SMALLINT: return finish(dec_from_smallint(d->value.i, out));
    case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE: return finish(dec_from_long(d->value.i, out));
    case SQL_FLOAT: return finish(dec_from_double(d->value.d, out));
    case SQL_SMALLFLOAT: return finish(dec_from_float(d->value.f, out));
    case SQL_DECIMAL: case SQL_MONEY: *out = d->value.dec; return finish(0);
    case SQL_BYTE: case SQL_TEXT: dec_set_null(out); return finish(VAL_ERR_BLOB_TYPE);
    default: return finish(VAL_ERR_CONVERT);
  }
}

}  // namespace

extern "C" {

int32_t text_is_blank(const char *text, int32_t len) {
  for (int32_t i = 0; text != nullptr && i < len; i++)
    if (!rt_ctype_is_space((unsigned char)text[i])) return 0;
  return 1;
}

int32_t val_storage_size(int32_t type, int32_t len) {
  switch (type) {
    case SQL_CHAR: case SQL_NCHAR: return len + 1;
    case SQL_SMALLINT: return 2;
    case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE: case SQL_SMALLFLOAT: return 4;
    case SQL_FLOAT: return 8;
    case SQL_DECIMAL: case SQL_MONEY: return 22;
    case SQL_DATETIME: case SQL_INTERVAL: return 24;
    case SQL_BYTE: case SQL_TEXT: return 64;
    case SQL_VARCHAR: case SQL_NVARCHAR: return (len & 0xFF) + 1;
    case HOST_CHAR: case HOST_STRING: case HOST_FILE: return len + 1;
    case HOST_SMALLINT: return 2;
    case HOST_INT: case HOST_LONG: case HOST_FLOAT: case HOST_DATE: return 4;
    case HOST_DOUBLE: return 8;
    case HOST_DECIMAL: case HOST_MONEY: return 22;
    case HOST_FIXCHAR: return len;
    case HOST_DATETIME: case HOST_INTERVAL: return 24;
    case HOST_LOCATOR: return VAL_LOCATOR_SIZE;
    case HOST_VARCHAR: return (len & 0xFF) + 1;
    default: return 0;
  }
}

int32_t val_ctype_to_sqltype(int32_t code) {
  static const int16_t map[17] = {SQL_CHAR,    SQL_SMALLINT, SQL_INTEGER, SQL_INTEGER,
                                  SQL_SMALLFLOAT, SQL_FLOAT, -1,          SQL_DECIMAL,
                                  SQL_CHAR,    SQL_CHAR,     SQL_DATE,    SQL_MONEY,
                                  SQL_DATETIME, SQL_BYTE,    SQL_VARCHAR, SQL_INTERVAL,
                                  SQL_BYTE};
  if (code >= HOST_CHAR && code <= HOST_FILE) return map[code - HOST_CHAR];
  if (code >= 0 && code <= SQL_NVARCHAR) return code;
  return -1;
}

int32_t val_sqltype_to_ctype(int32_t code) {
  static const int16_t map[17] = {HOST_CHAR,     HOST_SMALLINT, HOST_LONG,    HOST_DOUBLE,
                                  HOST_FLOAT,    HOST_DECIMAL,  HOST_LONG,    HOST_DATE,
                                  HOST_MONEY,    -1,            HOST_DATETIME, HOST_LOCATOR,
                                  HOST_LOCATOR,  HOST_VARCHAR,  HOST_INTERVAL, HOST_CHAR,
                                  HOST_VARCHAR};
  if (code >= 0 && code <= SQL_NVARCHAR) return map[code];
  if (code == HOST_INT) return HOST_LONG;
  return code;
}

int32_t val_from_storage(const unsigned char *s, int32_t type, int32_t len, val_desc *d) {
  const int32_t t = type & 0x1F;
  d->indicator = 0;
  d->spare = 0;
  d->type = (int16_t)t;
  bool null = false;
  switch (t) {
    case SQL_CHAR: case SQL_NCHAR:
      d->value.chars.bytes = reinterpret_cast<const char *>(s);
      d->value.chars.count = (int16_t)len;
      d->length = 0;
      null = s[0] == 0;
      break;
    case SQL_SMALLINT:
      d->value.i = (int16_t)((uint16_t)s[0] << 8 | s[1]);
      d->length = 5 << 8;
      null = d->value.i == -32768;
      break;
    case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE:
      d->value.i = get_be32(s);
      d->length = 10 << 8;
      null = d->value.i == kInt32Null;
      break;
    case SQL_FLOAT: {
      int16_t n = 0;
      d->value.d = wire_get_double(s, &n);
      d->length = 16 << 8 | 255;
      null = n != 0;
      break;
    }
    case SQL_SMALLFLOAT: {
      int16_t n = 0;
      d->value.f = (float)wire_get_float(s, &n);
      d->length = 8 << 8 | 255;
      null = n != 0;
      break;
    }
    case SQL_BYTE: case SQL_TEXT:
      blob_desc_from_wire(s, &d->value.blob);
      null = (d->value.blob.s[VAL_BLOB_FLAGS] & VAL_BLOB_FLAG_NULL) != 0;
      break;
    case SQL_VARCHAR: case SQL_NVARCHAR: {
      int32_t count = s[0];
      if ((len & 0xFF) != 0 && count > (len & 0xFF)) count = len & 0xFF;
      d->value.chars.bytes = reinterpret_cast<const char *>(s + 1);
      d->value.chars.count = (int16_t)count;
      d->length = 0;
      null = count == 1 && s[1] == 0;
      break;
    }
    case SQL_DECIMAL: case SQL_MONEY: case SQL_DATETIME: case SQL_INTERVAL: {
      const int32_t n = packed_len_checked(t, len);
      if (n < 0) return VAL_ERR_CONVERT;
      d->length = (int16_t)len;
      dec_from_packed(s, n, &d->value.dec);
      null = dec_is_null(&d->value.dec);
      break;
    }
    default:
      break;
  }
  if (null) d->indicator = -1;
  return 0;
}

int32_t dec_fit_column(dec_value *v, int32_t col_len) {
  const int32_t P = col_len >> 8 & 0xFF, S = col_len & 0xFF;
  int32_t ps = dec_prec_scale(v);
  int32_t p = ps >> 8, s = ps & 0xFF;
  if (S == 255) {
    if (p > P) dec_round(v, s - p + P);
    return 0;
  }
  if (s > S) {
    dec_round(v, S);
    ps = dec_prec_scale_fit(v);
    p = ps >> 8;
    s = ps & 0xFF;
  } else if (p < s) {
    p = s;
  }
  return p - s > P - S ? -1 : 0;
}

int32_t val_to_storage(const val_desc *d, unsigned char *b, int32_t type, int32_t len) {
  if (rt_thread_state_get() == nullptr) return VAL_ERR_NOMEM;
  const int32_t t = base(type);
  const bool not_null = (type & SQL_NOT_NULL_FLAG) != 0;
  if (is_null(d) && not_null) return finish(VAL_ERR_NOT_NULL);
  if (!is_null(d) && is_blob(t) != is_blob(d->type)) return finish(VAL_ERR_BLOB_TYPE);
  val_set_error(0);
  bool null_written = false;
  int32_t rc = 0;
  switch (t) {
    case SQL_CHAR: case SQL_NCHAR: {
      if (len <= 0) break;
      char *out = reinterpret_cast<char *>(b);
      if (is_null(d)) {
        out[0] = 0;
        memset(out + 1, ' ', (size_t)len - 1);
      } else if (is_char(d->type)) {
        if (d->value.chars.count == 0) null_written = true;
        const int32_t copied = copy_chars(d, out, len);
        memset(out + copied, ' ', (size_t)(len - copied));
      } else {
        memset(out, ' ', (size_t)len);  // fields wider than a display text
        rc = val_to_display(d, out, len, len, 1);
        if (rc != 0) return finish(rc);
      }
      break;
    }
    case SQL_SMALLINT: {
      int16_t v = 0;
      rc = val_to_smallint(d, &v);
      if (rc == 0) {
        put_be16(b, v);
        null_written = v == -32768;
      }
      break;
    }
    case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE: {
      int32_t v = 0;
      rc = t == SQL_DATE ? val_to_date(d, &v) : val_to_int(d, &v);
      if (rc == 0) {
        put_be32(b, v);
        null_written = v == kInt32Null;
      }
      break;
    }
    case SQL_FLOAT: case SQL_SMALLFLOAT: {
      double x = 0;
      int16_t n = 0;
      rc = val_to_double_nullable(d, &x, &n);
      if (rc != 0) break;
      if (n == 0 && t == SQL_SMALLFLOAT && smallfloat_out_of_range(x)) {
        rc = VAL_ERR_SMALLFLOAT;
        break;
      }
      null_written = n != 0;
      if (t == SQL_FLOAT)
        wire_put_double_or_null(x, b, n);
      else
        wire_put_float_or_null(x, b, n);
      break;
    }
    case SQL_DECIMAL: case SQL_MONEY: {
      if (packed_len_checked(t, len) < 0) {
        rc = VAL_ERR_CONVERT;
        break;
      }
      dec_value v;
      rc = t == SQL_MONEY ? val_to_dec_trimmed(d, &v) : val_to_dec(d, &v);
      if (rc != 0) break;
      if (dec_is_null(&v)) {
        null_written = true;
      } else if (dec_fit_column(&v, len) != 0) {
        rc = VAL_ERR_DEC_FIT;
        break;
      }
      val_set_error(0);
      dec_to_packed(&v, b, packed_len(len));
      rc = val_get_error();
      break;
    }
    case SQL_DATETIME: case SQL_INTERVAL: {
      if (packed_len_checked(t, len) < 0) {
        rc = VAL_ERR_CONVERT;
        break;
      }
      val_dt_host v;
      rc = t == SQL_DATETIME ? val_to_datetime(d, &v, len) : val_to_interval(d, &v, len);
      if (rc != 0) break;
      null_written = dec_is_null(&v.dec);
      dec_to_packed(&v.dec, b, packed_len(len));
      rc = val_get_error();
      break;
    }
    case SQL_BYTE: case SQL_TEXT: {
      blob_desc bd;
      if (is_null(d)) {
        memset(&bd, 0, sizeof bd);
        bd.s[VAL_BLOB_FLAGS] = VAL_BLOB_FLAG_NULL;
        null_written = true;
      } else if (points_at_locator(d)) {
        // The value's bytes travel apart: only the locator's flag goes into
        // the descriptor, never its pointers.
        if (d->value.locator == nullptr) {
          rc = VAL_ERR_LOCATOR;
          break;
        }
        memset(&bd, 0, sizeof bd);
        if ((locator_field(d->value.locator, kLocOpenFlags) & BLOB_OPEN_SERVER) != 0)
          bd.s[VAL_BLOB_FLAGS] = VAL_BLOB_FLAG_LOCATOR;
      } else {
        bd = d->value.blob;
      }
      blob_desc_to_wire(&bd, b);
      break;
    }
    case SQL_VARCHAR: case SQL_NVARCHAR: {
      const int32_t m = len & 0xFF;
      char *out = reinterpret_cast<char *>(b + 1);
      if (is_null(d)) {
        b[0] = 1;
        memset(out, 0, (size_t)m);
      } else if (is_char(d->type)) {
        if (d->value.chars.count == 1 && d->value.chars.bytes == nullptr) null_written = true;
        const int32_t copied = copy_chars(d, out, m);
        b[0] = (unsigned char)copied;
      } else {
        if (m == 0) {
          b[0] = 0;
          break;
        }
        memset(out, ' ', (size_t)m);
        rc = val_to_display(d, out, m, m, 1);
        if (rc != 0) return finish(rc);
        b[0] = (unsigned char)text_trim_len(out, m);
      }
      break;
    }
    default:
      rc = VAL_ERR_CONVERT;
      break;
  }
  if (rc == 0 && null_written && not_null) rc = VAL_ERR_NOT_NULL;
  return finish(rc);
}

int32_t val_host_is_null(int32_t ctype, const void *host) {
  ctype = val_sqltype_to_ctype(ctype);
  if (host == nullptr) return 0;
  const auto *p = static_cast<const unsigned char *>(host);
  switch (ctype) {
    case HOST_CHAR: case HOST_FIXCHAR: case HOST_STRING: case HOST_VARCHAR: case HOST_FILE:
      return p[0] == 0;
    case HOST_SMALLINT: {
      int16_t v;
      memcpy(&v, p, 2);
      return v == -32768;
    }
    case HOST_INT: case HOST_LONG: case HOST_DATE: {
      int32_t v;
      memcpy(&v, p, 4);
      return v == kInt32Null;
    }
    case HOST_FLOAT: return text_is_all(p, 4, 0xFF);
    case HOST_DOUBLE: return text_is_all(p, 8, 0xFF);
    case HOST_DECIMAL: case HOST_MONEY: {
      dec_value v;
      memcpy(&v, p, sizeof v);
      return v.sign == DEC_SIGN_NULL;
    }
    case HOST_DATETIME: case HOST_INTERVAL: {
      val_dt_host v;
      memcpy(&v, p, sizeof v);
      return v.dec.sign == DEC_SIGN_NULL;
    }
    case HOST_LOCATOR: return locator_field(p, kLocIndicator) == -1;
    default: return 0;
  }
}

void val_set_host_null(int32_t ctype, void *host) {
  ctype = val_sqltype_to_ctype(ctype);
  if (host == nullptr) return;
  auto *p = static_cast<unsigned char *>(host);
  switch (ctype) {
    case HOST_CHAR: case HOST_FIXCHAR: case HOST_STRING: case HOST_VARCHAR: case HOST_FILE:
      p[0] = 0;
      break;
    case HOST_SMALLINT: {
      const int16_t v = -32768;
      memcpy(p, &v, 2);
      break;
    }
    case HOST_INT: case HOST_LONG: case HOST_DATE: {
      const int32_t v = kInt32Null;
      memcpy(p, &v, 4);
      break;
    }
    case HOST_FLOAT: memset(p, 0xFF, 4); break;
    case HOST_DOUBLE: memset(p, 0xFF, 8); break;
    case HOST_DECIMAL: case HOST_MONEY: case HOST_DATETIME: case HOST_INTERVAL: {
      const int16_t words[3] = {0, DEC_SIGN_NULL, 0};
      const size_t at = (ctype == HOST_DATETIME || ctype == HOST_INTERVAL) ? 2 : 0;
      memcpy(p + at, words, sizeof words);
      break;
    }
    case HOST_LOCATOR: put_locator_field(p, kLocIndicator, -1); break;
    default: break;
  }
}

int32_t val_from_host(const void *host, int32_t ctype, val_desc *d, int32_t n,
                      const int16_t *ind) {
  if (ctype == HOST_INT) ctype = HOST_LONG;
  d->indicator = 0;
  d->length = 0;
  d->spare = 0;
  d->type = (int16_t)val_ctype_to_sqltype(ctype);
  if (d->type < 0 || host == nullptr) return -1;
  const auto *p = static_cast<const unsigned char *>(host);
  const int32_t c = val_sqltype_to_ctype(ctype);
  if ((ind != nullptr && *ind < 0) || val_host_is_null(c, host)) {
    d->indicator = -1;
    if (is_char(d->type)) {
      d->value.chars.bytes = static_cast<const char *>(host);
      d->value.chars.count = (int16_t)n;
    }
    if (is_blob(d->type)) {
      memset(&d->value.blob, 0, sizeof d->value.blob);
      d->value.blob.s[VAL_BLOB_FLAGS] = VAL_BLOB_FLAG_NULL;
    }
    if (ctype == HOST_FILE) d->type = HOST_FILE;
    return 0;
  }
  switch (c) {
    case HOST_CHAR: case HOST_VARCHAR: case HOST_STRING: case HOST_FIXCHAR: {
      const char *s = static_cast<const char *>(host);
      int32_t count;
      if (c == HOST_FIXCHAR)
        count = n;
      else if (c == HOST_STRING || n <= 0)
        count = (int32_t)strlen(s);
      else
        count = text_strnlen(s, n);
      d->value.chars.bytes = s;
      d->value.chars.count = (int16_t)count;
      break;
    }
    case HOST_SMALLINT: {
      int16_t v;
      memcpy(&v, p, 2);
      d->value.i = v;
      d->length = 5 << 8;
      break;
    }
    case HOST_LONG: case HOST_DATE:
      memcpy(&d->value.i, p, 4);
      d->length = 10 << 8;
      break;
    case HOST_FLOAT: memcpy(&d->value.f, p, 4); break;
    case HOST_DOUBLE: memcpy(&d->value.d, p, 8); break;
    case HOST_DECIMAL: case HOST_MONEY:
      memcpy(&d->value.dec, p, sizeof(dec_value));
      if (d->value.dec.count < 0 || d->value.dec.count > DEC_MAX_DIGITS) return -1;
      if (dec_check_exponent(&d->value.dec) != 0) return DEC_ERR_OVERFLOW;
      d->length = (int16_t)n;
      break;
    case HOST_DATETIME: case HOST_INTERVAL: {
      val_dt_host v;
      memcpy(&v, p, sizeof v);
      if (v.dec.count < 0 || v.dec.count > DEC_MAX_DIGITS) return -1;
      if (dec_check_exponent(&v.dec) != 0) return DEC_ERR_OVERFLOW;
      d->value.dec = v.dec;
      d->length = v.qualifier;
      break;
    }
    case HOST_LOCATOR:
      d->value.locator = host;
      d->spare = VAL_SPARE_HOST_LOCATOR;
      break;
    case HOST_FILE:
      d->type = HOST_FILE;
      d->value.chars.bytes = static_cast<const char *>(host);
      d->value.chars.count = (int16_t)n;
      break;
    default: break;
  }
  return 0;
}

int32_t val_to_smallint(const val_desc *d, int16_t *out) {
  val_set_error(0);
  if (is_null(d)) {
    *out = -32768;
    return finish(0);
  }
  const int32_t t = base(d->type);
  if (t == SQL_SMALLINT) {
    if (d->value.i == -32768) return finish(VAL_ERR_SMALLINT);
    *out = (int16_t)d->value.i;
    return finish(0);
  }
  if (t == SQL_DATETIME || t == SQL_INTERVAL) return finish(VAL_ERR_CONVERT);
  if (is_blob(t)) return finish(VAL_ERR_BLOB_TYPE);
  int32_t v = 0;
  int32_t rc = val_to_int(d, &v);
  if (rc != 0) return finish(rc);
  if (v == kInt32Null) {
    *out = -32768;  // a blank text is NULL
    return finish(0);
  }
  if (v < -32767 || v > 32767) return finish(VAL_ERR_SMALLINT);
  *out = (int16_t)v;
  return finish(0);
}

int32_t val_to_int(const val_desc *d, int32_t *out) {
  val_set_error(0);
  if (is_null(d)) {
    *out = kInt32Null;
    return finish(0);
  }
  const int32_t t = base(d->type);
  switch (t) {
    case SQL_SMALLINT: *out = d->value.i; return finish(0);
    case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE:
      if (d->value.i == kInt32Null) return finish(VAL_ERR_INTEGER);
      *out = d->value.i;
      return finish(0);
    case SQL_DATETIME: case SQL_INTERVAL: return finish(VAL_ERR_CONVERT);
    case SQL_BYTE: case SQL_TEXT: return finish(VAL_ERR_BLOB_TYPE);
    default: break;
  }
  dec_value v;
  dec_set_null(&v);
  int32_t rc = val_to_dec(d, &v);
  if (rc != 0) return finish(rc);
  int32_t r = 0;
  rc = dec_to_long(&v, &r);
  if (rc != 0) return finish(VAL_ERR_INTEGER);
  *out = r;
  return finish(0);
}

int32_t val_to_date(const val_desc *d, date_value *out) {
  val_set_error(0);
  if (is_null(d)) {
    *out = DATE_NULL;
    return finish(0);
  }
  const int32_t t = base(d->type);
  int32_t rc;
  int32_t v = DATE_NULL;
  if (is_char(t)) {
    text_copy c;
    rc = c.make(d);
    if (rc != 0) return finish(rc);
    if (strcmp(c.text, "today") == 0) {
      date_today(&v);
    } else {
      rc = date_from_text(c.text, &v);
    }
  } else if (t == SQL_DATE) {
    v = d->value.i;
    rc = 0;
  } else if (t == SQL_DATETIME) {
    rc = dt_to_date(&d->value.dec, d->length, &v);
  } else if (is_blob(t)) {
    return finish(VAL_ERR_BLOB_TYPE);
  } else {
    rc = val_to_int(d, &v);
  }
  if (rc != 0) return finish(rc);
  if (v != DATE_NULL && (v < DATE_MIN || v > DATE_MAX)) return finish(VAL_ERR_DATE_RANGE);
  *out = v;
  return finish(0);
}

int32_t val_to_double(const val_desc *d, double *out) {
  val_set_error(0);
  if (is_null(d)) {
    memset(out, 0xFF, sizeof *out);
    return finish(0);
  }
  const int32_t t = base(d->type);
  switch (t) {
    case SQL_CHAR: case SQL_NCHAR: case SQL_VARCHAR: case SQL_NVARCHAR: {
      text_copy c;
      int32_t rc = c.make(d);
      if (rc != 0) return finish(rc);
      return finish(text_to_double(c.text, out));
    }
    case SQL_SMALLINT: case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE:
      *out = d->value.i;
      return finish(0);
    case SQL_FLOAT: *out = d->value.d; return finish(0);
    case SQL_SMALLFLOAT: *out = d->value.f; return finish(0);
    case SQL_DECIMAL: case SQL_MONEY: {
      const int32_t rc = dec_to_double(&d->value.dec, out);
      return finish(rc == DEC_ERR_OVERFLOW ? VAL_ERR_DOUBLE : rc);
    }
    case SQL_BYTE: case SQL_TEXT: return finish(VAL_ERR_BLOB_TYPE);
    default: return finish(VAL_ERR_CONVERT);
  }
}

int32_t val_to_double_nullable(const val_desc *d, double *out, int16_t *is_null_out) {
  val_set_error(0);
  *is_null_out = 0;
  if (is_null(d) ||
      (is_char(d->type) && text_is_blank(d->value.chars.bytes, d->value.chars.count))) {
    *is_null_out = 1;
    *out = 0;
    return finish(0);
  }
  return val_to_double(d, out);
}

int32_t val_to_dec(const val_desc *d, dec_value *out) { return to_dec(d, out, false); }
int32_t val_to_dec_trimmed(const val_desc *d, dec_value *out) { return to_dec(d, out, true); }

int32_t val_to_datetime(const val_desc *d, val_dt_host *out, int32_t qualifier) {
  val_set_error(0);
  const int32_t q = qualifier != 0 ? qualifier : d->length;
  out->qualifier = (int16_t)q;
  dec_set_null(&out->dec);
  if (is_null(d)) return finish(0);
  const int32_t t = base(d->type);
  int32_t rc;
  if (is_char(t)) {
    text_copy c;
    rc = c.make(d);
    if (rc == 0) rc = dt_parse(c.text, &out->dec, q);
  } else if (t == SQL_DATE) {
    rc = date_to_dt(d->value.i, &out->dec, q);
  } else if (t == SQL_DATETIME) {
    rc = dt_qual_check(d->length, 1);
    if (rc == 0) rc = dt_qual_check(q, 1);
    if (rc == 0) rc = dt_check_fields(&d->value.dec, d->length, 1);
    if (rc == 0) rc = dt_extend(&d->value.dec, d->length, &out->dec, q);
  } else if (is_blob(t)) {
    rc = VAL_ERR_BLOB_TYPE;
  } else {
    rc = VAL_ERR_CONVERT;
  }
  return finish(rc);
}

int32_t val_to_interval(const val_desc *d, val_dt_host *out, int32_t qualifier) {
  val_set_error(0);
  const int32_t q = qualifier != 0 ? qualifier : d->length;
  out->qualifier = (int16_t)q;
  dec_set_null(&out->dec);
  if (is_null(d)) return finish(0);
  const int32_t t = base(d->type);
  int32_t rc;
  if (is_char(t)) {
    text_copy c;
    rc = c.make(d);
    if (rc == 0) rc = iv_parse(c.text, &out->dec, q);
  } else if (t == SQL_DECIMAL) {
    out->dec = d->value.dec;
    rc = 0;
  } else if (t == SQL_INTERVAL) {
    rc = dt_qual_check(d->length, 0);
    if (rc == 0) rc = dt_qual_check(q, 0);
    if (rc == 0) rc = dt_check_fields(&d->value.dec, d->length, 0);
    if (rc == 0) {
      val_set_error(0);
      iv_extend(&d->value.dec, d->length, &out->dec, q);
      rc = val_get_error();
    }
  } else if (is_blob(t)) {
    rc = VAL_ERR_BLOB_TYPE;
  } else {
    rc = VAL_ERR_CONVERT;
  }
  return finish(rc);
}

int32_t val_to_host(const val_desc *d, void *host, int32_t ctype, int32_t n, int16_t *ind) {
  if (ctype == HOST_INT) ctype = HOST_LONG;
  if (ctype >= 0 && ctype <= SQL_NVARCHAR) ctype = val_sqltype_to_ctype(ctype);
  val_set_error(0);
  if (host == nullptr) return finish(VAL_ERR_CONVERT);
  if (is_null(d)) {
    val_set_host_null(ctype, host);
    if (ind) *ind = -1;
    return finish(0);
  }
  auto *p = static_cast<unsigned char *>(host);
  int32_t rc = 0;
  switch (ctype) {
    case HOST_SMALLINT: {
      int16_t v;
      rc = val_to_smallint(d, &v);
      if (rc == 0) memcpy(p, &v, 2);
      break;
    }
    case HOST_LONG: case HOST_DATE: {
      int32_t v;
      rc = ctype == HOST_DATE ? val_to_date(d, &v) : val_to_int(d, &v);
      if (rc == 0) memcpy(p, &v, 4);
      break;
    }
    case HOST_FLOAT: {
      double x;
      rc = val_to_double(d, &x);
      if (rc == 0 && smallfloat_out_of_range(x)) rc = VAL_ERR_SMALLFLOAT;
      if (rc == 0) {
        const float f = (float)x;
        memcpy(p, &f, 4);
      }
      break;
    }
    case HOST_DOUBLE: {
      double x;
      rc = val_to_double(d, &x);
      if (rc == 0) memcpy(p, &x, 8);
      break;
    }
    case HOST_DECIMAL: case HOST_MONEY: {
      dec_value v;
      rc = ctype == HOST_MONEY ? val_to_dec_trimmed(d, &v) : val_to_dec(d, &v);
      if (rc == 0) memcpy(p, &v, sizeof v);
      break;
    }
    case HOST_DATETIME: case HOST_INTERVAL: {
      val_dt_host v;
      rc = ctype == HOST_DATETIME ? val_to_datetime(d, &v, n) : val_to_interval(d, &v, n);
      if (rc == 0) memcpy(p, &v, sizeof v);
      break;
    }
    case HOST_LOCATOR:
      if (!is_blob(d->type)) {
        rc = VAL_ERR_LOCATOR;
      } else if (points_at_locator(d)) {
        if (d->value.locator != nullptr)
          memcpy(p, d->value.locator, VAL_LOCATOR_SIZE);
        else
          rc = VAL_ERR_LOCATOR;
      } else {
        // A stored descriptor fills the locator's fields as a fetch does;
        // the value's bytes come apart, into the locator the caller keeps.
        put_locator_field(p, kLocIndicator, 0);
        put_locator_field(p, kLocDataType, base(d->type));
        put_locator_field(p, kLocSize, 0);
        int32_t flags = locator_field(p, kLocOpenFlags) & ~BLOB_OPEN_SERVER;
        if ((d->value.blob.s[VAL_BLOB_FLAGS] & VAL_BLOB_FLAG_LOCATOR) != 0) flags |= BLOB_OPEN_SERVER;
        put_locator_field(p, kLocOpenFlags, flags);
      }
      break;
    case HOST_FILE:
      if (d->type == HOST_FILE || base(d->type) == SQL_CHAR) {
        const int32_t count = d->value.chars.count < 0 ? 0 : d->value.chars.count;
        if (n > 0) memset(p, ' ', (size_t)n);
        if (n < count) {
          if (n > 0 && d->value.chars.bytes) memcpy(p, d->value.chars.bytes, (size_t)n);
          rc = VAL_ERR_HOST_SHORT;
        } else if (count > 0 && d->value.chars.bytes) {
          memcpy(p, d->value.chars.bytes, (size_t)count);
        }
      } else {
        rc = VAL_ERR_LOCATOR;
      }
      break;
    case HOST_CHAR: case HOST_FIXCHAR: case HOST_STRING: case HOST_VARCHAR: {
      char *s = reinterpret_cast<char *>(p);
      const bool terminated = ctype != HOST_FIXCHAR;
      const bool chars = is_char(d->type);
      const int32_t count = chars ? d->value.chars.count : 0;
      int32_t w = n;
      if (terminated && n > 0) {
        w = n - 1;
        if (w == 0) {
          s[0] = 0;
          rc = VAL_ERR_HOST_SHORT;
          if (ind) *ind = 1;
          return finish(rc);
        }
      }
      if (w <= 0) {
        // No size: the whole text and its terminator.
        if (chars) {
          const int32_t c = count < 0 ? 0 : count;
          if (c > 0 && d->value.chars.bytes) memcpy(s, d->value.chars.bytes, (size_t)c);
          s[c] = 0;
        } else {
          rc = val_to_display(d, s, VAL_DISPLAY_MAX + 1, 0, 1);
        }
        w = (int32_t)strlen(s);
      } else if (chars) {
        const int32_t copied = copy_chars(d, s, w);
        memset(s + copied, ' ', (size_t)(w - copied));
      } else {
        memset(s, ' ', (size_t)w);
        rc = val_to_display(d, s, w, w, 1);
      }
      if (ind) *ind = (int16_t)(chars && count > w ? count : (rc != 0 ? 1 : 0));
      if (ctype == HOST_STRING) {
        s[text_trim_len(s, w)] = 0;
      } else if (ctype == HOST_VARCHAR) {
        s[chars && count < w ? (count < 0 ? 0 : count) : w] = 0;
      } else if (ctype == HOST_CHAR) {
        s[w] = 0;
      }
      return finish(rc);
    }
    default:
      break;
  }
  if (ind) *ind = rc != 0 ? 1 : 0;
  return finish(rc);
}

}  // extern "C"
