// Row descriptions, the fetch buffer, FETCH NEXT and the copy of a row into
// host variables (see stmt.h).
//
// Storage of a column value in a row, by column type: CHAR and NCHAR the
// characters blank-padded to the length (NULL: first byte 0); SMALLINT 2
// and INTEGER, SERIAL, DATE 4 bytes big-endian (NULL the smallest value);
// FLOAT 8 and SMALLFLOAT 4 bytes (NULL all 0xFF); DECIMAL, MONEY, DATETIME
// and INTERVAL packed decimals; BYTE and TEXT the 56-byte descriptor;
// VARCHAR and NVARCHAR a length byte and the characters (NULL: length 1 and
// a zero character).
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <bit>

#include "locale/qz_convert.h"
#include "locale/qz_frame.h"
#include "runtime/cv_convert.h"
#include "runtime/dec_value.h"
#include "runtime/env_settings.h"
#include "runtime/loc_init.h"
#include "runtime/rt_tls.h"
#include "runtime/val_convert.h"
#include "runtime/val_desc.h"
#include "sqlclient/blob_wire.h"
#include "sqlclient/conn.h"
#include "sqlclient/conn_open.h"
#include "sqlclient/msgbuf.h"
#include "sqlclient/sql_diag.h"
#include "sqlclient/sqli_proto.h"
#include "sqlclient/stmt.h"
#include "sqlclient/stmt_array.h"

namespace {

enum { CONV_ERR_NONE_CHARS = -6, TRUNC_CELL_MAX = 32767 };

bool has_description(int32_t type) {
  switch (type) {
    case 2: case 3: case 4: case 6: case 7: case 33: case 56: return true;
    default: return false;
  }
}

}  // namespace

extern "C" int32_t stmt_fet_buf_size(void) {
  const char *v = env_get("FET_BUF_SIZE");
  if (!v || !*v) return 0;
  char *end = nullptr;
  const long n = strtol(v, &end, 10);
  if (end == v || n <= 0) return 0;
  return n > STMT_FETCH_MAX ? STMT_FETCH_MAX : static_cast<int32_t>(n);
}

namespace {

int32_t fetch_size_for(int32_t row_size) {
  int32_t size = row_size <= 512 ? 1024 : 2048;
  if (row_size > 1024) size = row_size;
  const int32_t env = stmt_fet_buf_size();
  if (env > 0 && size <= env) size = env;
  return size < STMT_FETCH_MIN ? STMT_FETCH_MIN : size;
}

// n bytes through the DBAPICODE to-client map; the hook also writes a
// terminating zero, which the destination may have no room for.
void map_to_client(const char *src, char *dst, int32_t n) {
  if (n <= 0) return;
  char small[256];
  char *tmp = n < static_cast<int32_t>(sizeof small) ? small : static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
  if (!tmp) {
    memcpy(dst, src, static_cast<size_t>(n));
    return;
  }
  conn_map_received(src, tmp, n);
  memcpy(dst, tmp, static_cast<size_t>(n));
  if (tmp != small) free(tmp);
}

bool apicode_active() { return rt_tls()->apicode_active != 0; }

qz_cv *db_to_client() { return apicode_active() ? nullptr : loc_state.cv_db_to_client; }

void free_description(stmt_rec *s) {
  free(s->columns);
  free(s->names);
  free(s->mapped_names);
  free(s->fetch_buf);
  s->columns = nullptr;
  s->names = s->mapped_names = nullptr;
  s->fetch_buf = s->cur_row = nullptr;
  s->names_len = 0;
  s->fetch_buf_size = 0;
  s->rows_in_buf = 0;
}

// The connection failed under a read and nothing is left buffered: every
// further read would fail again (each adding a diagnostics record), so a
// reader of many fields stops.
bool reads_failed(const msgbuf *b) {
  return b->recv_count <= 0 && b->cb.status != 0 && b->cb.status != ASF_ST_INTERRUPTED;
}

// A description that does not hold together: the connection is dropped.
int32_t bad_describe(stmt_rec *s, rt_state *st) {
  if (s) {
    free_description(s);
    s->column_count = 0;
    s->row_size = 0;
  }
  sqli_unexpected_reply(st);
  return -1;
}

void truncation_warning(rt_state *st) {
  st->status->warnings[0] = 'W';
  st->status->warnings[1] = 'W';
  diag_warning_by_kind(1);
}

int16_t be16_at(const unsigned char *p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] << 8 | p[1])); }
int32_t be32_at(const unsigned char *p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                              static_cast<uint32_t>(p[2]) << 8 | p[3]);
}

// The 8 or 4 bytes of a FLOAT or SMALLFLOAT in client memory order, as the
// wire readers take them (wire_get_double, wire_get_float), without a call.
uint64_t le64_at(const unsigned char *p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? v : __builtin_bswap64(v);
}
uint32_t le32_at(const unsigned char *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? v : __builtin_bswap32(v);
}

// n bytes (n >= 0) of a column value into its host variable. The values of
// a row are short, and a call into the library's copy costs more than the
// copy itself: up to 32 bytes move as two overlapping pieces.
inline __attribute__((always_inline)) void copy_value(char *dst, const char *src, size_t n) {
  if (n >= 16 && n <= 32) {
    unsigned char a[16], z[16];
    memcpy(a, src, 16);
    memcpy(z, src + n - 16, 16);
    memcpy(dst, a, 16);
    memcpy(dst + n - 16, z, 16);
  } else if (n >= 8 && n < 16) {
    uint64_t a, z;
    memcpy(&a, src, 8);
    memcpy(&z, src + n - 8, 8);
    memcpy(dst, &a, 8);
    memcpy(dst + n - 8, &z, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t a, z;
    memcpy(&a, src, 4);
    memcpy(&z, src + n - 4, 4);
    memcpy(dst, &a, 4);
    memcpy(dst + n - 4, &z, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) dst[i] = src[i];
  } else {
    memcpy(dst, src, n);
  }
}

bool is_char_host(int32_t t) { return t == 0 || t == 15 || t == 100 || t == 108 || t == 109; }

// CHAR or NCHAR into a character host variable; the indicator.
// The conversions of one row copy, looked up once per row.
struct copy_ctx {
  qz_cv *cv;        // database to client, or null
  bool apicode;     // DBAPICODE maps the bytes instead
  rt_state *st;
};

int32_t copy_char(const unsigned char *val, int32_t col_len, const host_var &v, int32_t ht, int16_t *ind,
                  const copy_ctx &x) {
  char *dst = static_cast<char *>(v.data);
  if (val[0] == 0) {
    dst[0] = '\0';
    *ind = -1;
    return 0;
  }
  if (ht != 108 && v.length == 1) {
    dst[0] = '\0';
    *ind = static_cast<int16_t>(col_len);
    return 0;
  }
  int32_t room = ht == 108 ? v.length : v.length - 1;
  if (room <= 0) room = col_len;
  const char *src = reinterpret_cast<const char *>(val);
  qz_cv *cv = x.cv;
  if (!cv) {
    const int32_t n = col_len < room ? col_len : room;
    if (x.apicode)
      map_to_client(src, dst, n);
    else
      copy_value(dst, src, static_cast<size_t>(n));
    if (col_len > room) *ind = static_cast<int16_t>(col_len);
    else if (room > n) memset(dst + n, ' ', static_cast<size_t>(room - n));
  } else {
    int32_t left = 0;
    if (stmt_convert_text(cv, src, col_len, dst, room, &left, ' ') < 0) return x.st->status->code;
    if (left > 0) *ind = static_cast<int16_t>(col_len);
  }
  if (ht == 108) return 0;
  int32_t end = room;
  if (ht == 109) {
    while (end > 1 && dst[end - 1] == ' ') --end;
  }
  dst[end] = '\0';
  return 0;
}

// VARCHAR or NVARCHAR into a varchar host variable.
int32_t copy_varchar(const unsigned char *val, int32_t col_len, const host_var &v, int16_t *ind, const copy_ctx &x) {
  char *dst = static_cast<char *>(v.data);
  const int32_t max = (col_len & 0xFF) ? col_len & 0xFF : 255;
  int32_t n = val[0];
  if (n == 1 && val[1] == 0) {
    dst[0] = '\0';
    *ind = -1;
    return 0;
  }
  if (n > max) n = max;  // a length byte beyond the column's storage is never followed
  int32_t room = v.length > 0 ? v.length - 1 : col_len & 0xFF;
  const char *src = reinterpret_cast<const char *>(val + 1);
  qz_cv *cv = x.cv;
  if (!cv) {
    const int32_t k = n < room ? n : room;
    if (x.apicode)
      map_to_client(src, dst, k);
    else
      memcpy(dst, src, static_cast<size_t>(k));
    if (n > room) *ind = static_cast<int16_t>(n);
    dst[k] = '\0';
    return 0;
  }
  int32_t left = 0;
  const int32_t w = n > 0 ? stmt_convert_text(cv, src, n, dst, room, &left, 0) : 0;
  if (w < 0) return x.st->status->code;
  if (left > 0) *ind = static_cast<int16_t>(n);
  dst[w < room ? w : room] = '\0';
  return 0;
}

// Every other pair through the value conversion.
int32_t copy_converted(const unsigned char *val, const stmt_column &col, const host_var &v, int32_t ht,
                       int16_t *ind, const copy_ctx &x) {
  val_desc d{};
  if (val_from_storage(val, col.type, col.length, &d) != 0) return stmt_set_code(VAL_ERR_CONVERT);
  char *converted = nullptr;
  const int32_t ct = col.type & 0x1F;
  qz_cv *cv = x.cv;
  if (cv && (ct == SQL_CHAR || ct == SQL_NCHAR || ct == SQL_VARCHAR || ct == SQL_NVARCHAR) && d.indicator >= 0 &&
      d.value.chars.count > 0) {
    const int32_t size = qz_cv_outbuflen(cv, d.value.chars.count) + 1;
    converted = static_cast<char *>(malloc(static_cast<size_t>(size > 0 ? size : 1)));
    if (!converted) return stmt_set_code(SQL_E_NOMEM);
    int32_t w = stmt_convert_text(cv, d.value.chars.bytes, d.value.chars.count, converted, size - 1, nullptr, 0);
    if (w < 0) {
      free(converted);
      return -1;
    }
    d.value.chars.bytes = converted;
    d.value.chars.count = static_cast<int16_t>(w);
  }
  int16_t vind = 0;
  const int32_t rc = val_to_host(&d, v.data, ht, v.length, &vind);
  free(converted);
  if (d.indicator < 0) *ind = -1;
  else if (vind > 0 && (ht == 100 || ht == 109 || ht == 114 || ht == 108)) *ind = vind;
  if (rc != 0 && rc != -1207) return stmt_set_code(rc);
  return 0;
}

// The ways a column's value goes into its host variable, by the pair of
// column type and host type.
// COPY_CHAR is CHAR into characters as they come, COPY_CHAR_MAPPED the
// same through a code-set conversion or the DBAPICODE map.
enum copy_kind : uint8_t {
  COPY_UNPLANNED = 0, COPY_CHAR, COPY_SMALLINT, COPY_INT, COPY_FLOAT, COPY_SMALLFLOAT, COPY_DECIMAL, COPY_BLOB,
  COPY_VARCHAR, COPY_CONVERTED, COPY_CHAR_MAPPED
};

int32_t host_type_of(int32_t var_type) {
  const int32_t ht = var_type & 0xF8FF;
  return ht == 102 ? 103 : ht;
}

copy_kind copy_kind_for(int32_t col_type, int32_t ht) {
  const int32_t ct = col_type & 0x1F;
  if ((ct == SQL_CHAR || ct == SQL_NCHAR) && is_char_host(ht)) return COPY_CHAR;
  if (ct == SQL_SMALLINT && (ht == 1 || ht == 101)) return COPY_SMALLINT;
  if ((ct == SQL_INTEGER || ct == SQL_SERIAL || ct == SQL_DATE) && (ht == ct || ht == 103 || ht == 110)) return COPY_INT;
  if (ct == SQL_FLOAT && (ht == 3 || ht == 105)) return COPY_FLOAT;
  if (ct == SQL_SMALLFLOAT && (ht == 4 || ht == 104)) return COPY_SMALLFLOAT;
  if ((ct == SQL_DECIMAL || ct == SQL_MONEY) && (ht == ct || ht == 107 || ht == 111)) return COPY_DECIMAL;
  if (ct == SQL_BYTE || ct == SQL_TEXT) return COPY_BLOB;
  if ((ct == SQL_VARCHAR || ct == SQL_NVARCHAR) && (ht == 13 || ht == 16 || ht == 114)) return COPY_VARCHAR;
  return COPY_CONVERTED;
}

// The plan's key: bit 32, bit 33 for characters as they come (no
// conversion, no map; the row's context), and the host variable's type
// and length.
constexpr uint64_t PLAN_MADE = uint64_t{1} << 32, PLAN_PLAIN = uint64_t{1} << 33;
uint64_t plan_context(bool plain) { return PLAN_MADE | (plain ? PLAN_PLAIN : 0); }
uint64_t plan_key(const host_var &v, uint64_t context) {
  static_assert(offsetof(host_var, type) == 0 && offsetof(host_var, length) == 2, "type and length side by side");
  uint32_t type_and_length;
  memcpy(&type_and_length, &v, sizeof type_and_length);  // one load of both words
  return context | type_and_length;
}

// Out of the row loop: taken once per column and host variable type and
// length. For CHAR into characters it works out the sizes copy_char would
// find for each row.
__attribute__((noinline)) void plan_copy(stmt_column *col, const host_var &v, uint64_t context) {
  const int32_t ht = host_type_of(v.type);
  col->copy_kind = copy_kind_for(col->type, ht);
  col->copy_key = plan_key(v, context);
  if (col->copy_kind != COPY_CHAR) return;
  if (!(context & PLAN_PLAIN)) {
    col->copy_kind = COPY_CHAR_MAPPED;
    return;
  }
  const int32_t col_len = col->length;
  col->char_trim = col->char_finish = 0;
  if (ht != 108 && v.length == 1) {
    col->char_n = col->char_pad = col->char_end = 0;
    col->char_ind = static_cast<int16_t>(col_len);
    col->char_finish = 1;
    return;
  }
  int32_t room = ht == 108 ? v.length : v.length - 1;
  if (room <= 0) room = col_len;
  const int32_t n = col_len < room ? col_len : room;
  col->char_n = static_cast<int16_t>(n);
  col->char_pad = static_cast<int16_t>(col_len > room ? 0 : room - n);
  col->char_ind = static_cast<int16_t>(col_len > room ? col_len : 0);
  col->char_end = static_cast<int16_t>(ht == 108 ? -1 : room);
  col->char_trim = ht == 109;
  col->char_finish = col->char_pad > 0 || col->char_end < 0 || col->char_trim || col->char_ind != 0;
}

// The end of a non-NULL CHAR copied by the plan into characters, where it
// is more than a zero after the bytes or the value was cut: the blanks, the
// zero (after the trailing blanks of a string), or none (fixed
// characters). The same bytes as copy_char.
__attribute__((noinline)) void char_finish(const stmt_column &col, char *dst) {
  if (col.char_pad > 0) memset(dst + col.char_n, ' ', static_cast<size_t>(col.char_pad));
  int32_t end = col.char_end;
  if (end < 0) return;
  if (col.char_trim) {
    while (end > 1 && dst[end - 1] == ' ') --end;
  }
  dst[end] = '\0';
}

}  // namespace

extern "C" void *stmt_realloc(void *old, int32_t size) {
  free(old);
  return size > 0 ? malloc(static_cast<size_t>(size)) : nullptr;
}

extern "C" int32_t stmt_column_storage(int32_t type, int32_t length) {
  switch (type & 0x1F) {
    // A NULL test reads the first byte even of an empty CHAR, and a VARCHAR
    // of length 0 mod 256 counts up to 255 characters.
    case SQL_CHAR: case SQL_NCHAR: return (length & 0xFFFF) ? length & 0xFFFF : 1;
    case SQL_SMALLINT: return 2;
    case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE: case SQL_SMALLFLOAT: return 4;
    case SQL_FLOAT: return 8;
    case SQL_DECIMAL: case SQL_MONEY: case SQL_DATETIME: case SQL_INTERVAL: return dec_packed_len(length & 0xFFFF);
    case SQL_BYTE: case SQL_TEXT: return BLOB_DESC_WIRE_SIZE;
    case SQL_VARCHAR: case SQL_NVARCHAR: return 1 + ((length & 0xFF) ? length & 0xFF : 255);
    default: return 0;
  }
}

// ---- describe reply ---------------------------------------------------------
extern "C" int32_t stmt_read_describe(stmt_rec *s, rt_state *st) {
  msgbuf *b = st->current ? st->current->buf : nullptr;
  if (!b) return -1;
  const int32_t type = msgbuf_iget_int16(b);
  const int32_t id = msgbuf_iget_int16(b);
  st->status->counters[3] = msgbuf_iget_int32(b);
  if (s) {
    s->stmt_type = static_cast<int16_t>(type);
    s->server_id = static_cast<int16_t>(id);
  }
  if (!s || !has_description(type)) {
    msgbuf_skip(2, b);
    const int32_t count = msgbuf_iget_int16(b);
    const uint32_t names = static_cast<uint32_t>(msgbuf_iget_uint16(b));
    if (count < 0) return bad_describe(s, st);
    msgbuf_skip(static_cast<uint32_t>(count) * 8u, b);
    if (names) msgbuf_skip(names, b);
    if (type == 1 || type == 12 || type == 38) diag_mark_db_statement(st);
    if (type == 32 || type == 33) diag_warning_by_kind(4);
    return 0;
  }
  const int32_t row_size = msgbuf_iget_int16(b);
  const int32_t count = msgbuf_iget_int16(b);
  const int32_t names_len = msgbuf_iget_uint16(b);
  if (row_size < 0 || count < 0) return bad_describe(s, st);
  free_description(s);
  s->describes++;
  s->row_size = row_size;
  s->column_count = count;
  int32_t fetch = 0;
  bool fits = true;
  if (count > 0) {
    s->columns = static_cast<stmt_column *>(stmt_realloc(nullptr, count * static_cast<int32_t>(sizeof(stmt_column))));
    if (!s->columns) {
      msgbuf_skip(static_cast<uint32_t>(count) * 8u, b);
      if (names_len) msgbuf_skip(static_cast<uint32_t>(names_len), b);
      s->column_count = s->row_size = 0;
      return stmt_set_code(SQL_E_NOMEM), 0;
    }
    for (int32_t i = 0; i < count; ++i) {
      stmt_column &c = s->columns[i];
      c.name_offset = static_cast<uint16_t>(msgbuf_iget_uint16(b));
      c.row_offset = static_cast<int16_t>(msgbuf_iget_int16(b));
      const int32_t t = msgbuf_iget_int16(b);
      c.type = static_cast<int16_t>(t & 0xF8FF);
      c.nullable = (t & SQL_NOT_NULL_FLAG) ? 0 : 1;
      c.stored_as_decimal = (t & 0x0400) != 0;
      c.length = static_cast<int16_t>(msgbuf_iget_int16(b));
      c.copy_key = 0;
      c.copy_kind = COPY_UNPLANNED;
      const int32_t ct = c.type & 0x1F;
      if (ct == SQL_BYTE || ct == SQL_TEXT) fetch = row_size;
      const int32_t end = c.row_offset + stmt_column_storage(c.type, c.length);
      if (c.row_offset < 0 || end > row_size || c.name_offset > names_len) fits = false;
      if (reads_failed(b)) return bad_describe(s, st);
    }
  }
  if (!fits) return bad_describe(s, st);
  if (fetch == 0) {
    fetch = fetch_size_for(row_size);
  } else if (s->flags & STMT_DEFER_PREPARE) {
    // A deferred prepare's TEXT/BYTE row: FET_BUF_SIZE when not smaller.
    const int32_t env = stmt_fet_buf_size();
    if (env > 0 && env >= fetch) fetch = env;
  }
  fetch = stmt_array_describe_size(row_size, fetch);
  s->fetch_buf_size = fetch;
  s->rows_in_buf = 0;
  s->fetch_buf = static_cast<unsigned char *>(stmt_realloc(nullptr, fetch));
  s->cur_row = s->fetch_buf;
  // One byte more than the server's names: the last name always ends.
  s->names = static_cast<char *>(malloc(static_cast<size_t>(names_len) + 1));
  if (apicode_active()) s->mapped_names = static_cast<char *>(malloc(static_cast<size_t>(names_len) + 1));
  if ((fetch > 0 && !s->fetch_buf) || !s->names || (apicode_active() && !s->mapped_names)) {
    if (names_len) msgbuf_skip(static_cast<uint32_t>(names_len), b);
    free_description(s);
    s->column_count = s->row_size = 0;
    return stmt_set_code(SQL_E_NOMEM), 0;
  }
  if (names_len) msgbuf_get_padded(s->names, static_cast<uint32_t>(names_len), b);
  s->names[names_len] = '\0';
  s->names_len = names_len;
  if (db_to_client() && names_len > 0) stmt_convert_names(s, names_len);
  if (s->mapped_names) {
    map_to_client(s->names, s->mapped_names, s->names_len);
    s->mapped_names[s->names_len] = '\0';
  }
  if (type == STMT_KIND_INSERT && row_size > 0) s->rows_in_buf = fetch / row_size;
  if (type == 33) diag_warning_by_kind(4);
  return 0;
}

extern "C" int32_t stmt_convert_names(stmt_rec *s, int32_t names_len) {
  qz_cv *cv = loc_state.cv_db_to_client;
  if (!cv || names_len <= 0 || !s->names) return 0;
  const int32_t total = cv_converted_len(cv, s->names, &names_len);
  char *out = total >= 1 ? static_cast<char *>(malloc(static_cast<size_t>(total) + 1)) : nullptr;
  if (!out) return stmt_set_code(SQL_E_NOMEM);
  int32_t used = 0;
  for (int32_t i = 0; i < s->column_count; ++i) {
    stmt_column &c = s->columns[i];
    const int32_t start = c.name_offset;
    const int32_t next = i + 1 < s->column_count ? s->columns[i + 1].name_offset : names_len;
    const int32_t n = next > start ? next - start : 0;
    c.name_offset = static_cast<uint16_t>(used);
    if (n == 0) continue;
    int32_t full = 0;
    const int32_t w = cv_convert(cv, s->names + start, &n, out + used, total - used, &full);
    if (w <= 0) {
      free(out);
      diag_set_locale_error(CONV_ERR_NONE_CHARS);
      return stmt_set_code(SQL_E_NOMEM);
    }
    used += w;
  }
  out[used < total ? used : total] = '\0';
  free(s->names);
  s->names = out;
  s->names_len = used;
  return 0;
}

// ---- FETCH ------------------------------------------------------------------
extern "C" int32_t stmt_convert_text(qz_cv *cv, const char *src, int32_t src_len, char *dst, int32_t room,
                                     int32_t *truncated, int32_t pad) {
  const char *in = src;
  int32_t left = src_len;
  char *out = dst;
  int32_t r = room > 0 ? room : 0;
  int32_t lossy = 0;
  if (qz_miconv(cv, &in, &left, &out, &r, &lossy) < 0) {
    const int32_t err = cv->error;
    if (err == QZ_E2BIG && left > 0) {
      if (truncated) *truncated = left > TRUNC_CELL_MAX ? TRUNC_CELL_MAX : left;
    } else if (err == QZ_EILSEQ || err == QZ_EINVAL || err == QZ_E2BIG) {
      diag_set_locale_error(LOC_E_BAD_SEQUENCE);
      diag_set_error(LOC_E_BAD_SEQUENCE);
      return -1;
    } else {
      diag_set_locale_error(LOC_E_CONVERT);
      diag_set_error(LOC_E_CONVERT);
      return -1;
    }
  }
  const int32_t written = room - r;
  if (r > 0) {
    if (pad) memset(out, pad, static_cast<size_t>(r));
    else *out = '\0';
  }
  return written;
}

extern "C" int32_t stmt_put_indicator(int32_t value, int32_t ind_type, void *ind_data, int32_t ind_length) {
  const int32_t t = ind_type & 0xF8FF;
  if (t == 1 || t == 101) {
    const int16_t v = static_cast<int16_t>(value);
    memcpy(ind_data, &v, sizeof v);
    return 0;
  }
  if (t == 2 || t == 103) {
    memcpy(ind_data, &value, sizeof value);
    return 0;
  }
  val_desc d{};
  d.type = SQL_INTEGER;
  d.length = 10 << 8;
  d.value.i = value;
  return val_to_host(&d, ind_data, t, ind_length, nullptr);
}

namespace {

enum { COLUMN_DONE = 0, COLUMN_SKIPPED = 1, COLUMN_FAILED = 2 };

// How a column of the called ways went: COLUMN_DONE with the indicator,
// COLUMN_SKIPPED, or COLUMN_FAILED with the code to return. Handed back in
// registers, so that the row loop's indicator never lives in memory.
struct column_result {
  int32_t status;
  int32_t value;
};

// The ways of the row copy that call out anyway (a conversion, DECIMAL,
// TEXT/BYTE, VARCHAR, CHAR through a code-set map): out of the row loop,
// so that the loop over the short ways keeps its registers.
__attribute__((noinline)) column_result copy_column_called(stmt_rec *s, const stmt_column &col, const host_var &v,
                                                           const unsigned char *val, const copy_ctx &x) {
  rt_state *const st = x.st;
  const int32_t ht = host_type_of(v.type);
  int16_t ind = 0;
  int32_t rc = 0;
  switch (col.copy_kind) {
    case COPY_CHAR_MAPPED:
      rc = copy_char(val, col.length, v, ht, &ind, x);
      break;
    case COPY_DECIMAL: {
      dec_value *d = static_cast<dec_value *>(v.data);
      dec_from_packed(val, dec_packed_len(col.length & 0xFFFF), d);
      if (dec_is_null(d)) ind = -1;
      break;
    }
    case COPY_BLOB: {
      if (s->flags & STMT_ARRAY_COPY) return {COLUMN_SKIPPED, 0};  // its value comes apart
      if (ht != 11 && ht != 12 && ht != 113 && ht != 116) return {COLUMN_FAILED, stmt_set_code(SQL_E_BLOB_HOST)};
      // The value itself is asked for now (request 38) and written into
      // the locator or the file as its segments come.
      int32_t bind = 0;
      conn_rec *const conn = st->current;
      const int32_t r = ht == 116 ? blob_fetch_to_file(val, col.length, static_cast<const char *>(v.data),
                                                       v.length > 0 ? v.length : 0, &bind, col.type, st, s)
                                  : blob_fetch_to_locator(val, col.type, col.length,
                                                          static_cast<blob_locator *>(v.data), &bind, st, s);
      // A reply that dropped the connection freed this record with it.
      if (st->current != conn) return {COLUMN_FAILED, st->status->code};
      if (r != 0) return {COLUMN_FAILED, st->status->code < 0 ? st->status->code : stmt_set_code(SQL_E_UNEXPECTED)};
      ind = static_cast<int16_t>(bind);
      break;
    }
    case COPY_VARCHAR:
      rc = copy_varchar(val, col.length, v, &ind, x);
      break;
    default:
      rc = copy_converted(val, col, v, ht, &ind, x);
      break;
  }
  if (rc != 0) return {COLUMN_FAILED, st->status->code};
  return {COLUMN_DONE, ind};
}

}  // namespace

extern "C" int32_t stmt_copy_row(stmt_rec *s, int32_t count, host_var *vars, host_var_list *outputs, int32_t flags,
                                 rt_state *st) {
  if (outputs) {
    count = outputs->count;
    vars = outputs->vars;
  }
  if (!vars) count = 0;
  int32_t n = count;
  const bool mismatch = s->column_count != count;
  if (mismatch) {
    if (s->column_count < n) n = s->column_count;
    st->status->warnings[0] = 'W';
    st->status->warnings[3] = 'W';
    diag_warning_by_kind(3);
  }
  const unsigned char *row = s->cur_row;
  stmt_column *const cols = s->columns;
  const bool apicode = apicode_active();
  const copy_ctx x{apicode ? nullptr : loc_state.cv_db_to_client, apicode, st};
  const uint64_t context = plan_context(!x.cv && !x.apicode);
  const bool skip_blobs = (s->flags & STMT_ARRAY_COPY) != 0;
  for (int32_t i = 0; i < n; ++i) {
    const host_var &v = vars[i];
    stmt_column &col = cols[i];
    // The way depends on the column's type, the host type and length and
    // whether characters are converted: it is worked out again when one of
    // the latter changes.
    if (__builtin_expect(col.copy_key != plan_key(v, context), 0)) plan_copy(&col, v, context);
    const uint8_t kind = col.copy_kind;
    char *const data = static_cast<char *>(v.data);
    if (__builtin_expect(!data, 0)) {
      if (skip_blobs && kind == COPY_BLOB) continue;
      return stmt_set_code(SQL_E_NO_DATA_PTR);
    }
    const unsigned char *val = row + col.row_offset;
    int16_t ind;
    // CHAR and the fixed-size numbers by tests, in the loop; the rest out of
    // it: a jump through a table per column, in a row of columns of
    // different ways, is mispredicted often enough to cost more than the
    // copies. A NULL or cut value goes to the indicator at once; the common
    // value, neither, only needs it when there is an indicator variable.
    if (kind == COPY_CHAR) {
      if (val[0] == 0) {
        data[0] = '\0';
        ind = -1;
        goto indicator;
      }
      copy_value(data, reinterpret_cast<const char *>(val), static_cast<size_t>(col.char_n));
      if (__builtin_expect(!col.char_finish, 1)) {
        data[col.char_end] = '\0';
      } else {
        char_finish(col, data);
        ind = col.char_ind;
        if (ind != 0) goto indicator;
      }
    } else if (kind == COPY_INT) {
      const int32_t x = be32_at(val);
      memcpy(data, &x, sizeof x);
      if (__builtin_expect(x == INT32_MIN, 0)) {
        ind = -1;
        goto indicator;
      }
    } else if (kind == COPY_FLOAT) {
      // All bits set is NULL; any other bytes are the double as it is.
      const uint64_t x = le64_at(val);
      memcpy(data, &x, sizeof x);
      if (__builtin_expect(x == ~uint64_t{0}, 0)) {
        ind = -1;
        goto indicator;
      }
    } else if (kind == COPY_SMALLINT) {
      const int16_t x = be16_at(val);
      memcpy(data, &x, sizeof x);
      if (__builtin_expect(x == -32768, 0)) {
        ind = -1;
        goto indicator;
      }
    } else if (kind == COPY_SMALLFLOAT) {
      const uint32_t x = le32_at(val);
      if (__builtin_expect(x == ~uint32_t{0}, 0)) {
        memset(data, 0xFF, sizeof x);
        ind = -1;
        goto indicator;
      }
      const float f = static_cast<float>(static_cast<double>(std::bit_cast<float>(x)));
      memcpy(data, &f, sizeof f);
    } else {
      const column_result r = copy_column_called(s, col, v, val, x);
      if (r.status == COLUMN_SKIPPED) continue;
      if (r.status == COLUMN_FAILED) return r.value;
      ind = static_cast<int16_t>(r.value);
      goto indicator;
    }
    if (__builtin_expect((reinterpret_cast<uintptr_t>(v.indicator) | reinterpret_cast<uintptr_t>(v.ind_data)) == 0, 1))
      continue;
    ind = 0;
  indicator:
    if (ind > 0) truncation_warning(st);
    if (v.indicator) {
      *v.indicator = ind;
    } else if (v.ind_data) {
      stmt_put_indicator(ind, v.ind_type, v.ind_data, v.ind_length);
    } else if (flags && ind == -1) {
      return stmt_set_code(SQL_E_NEEDS_INDICATOR);
    }
  }
  if (mismatch && st->current && st->current->server_flags[1]) return stmt_set_code(SQL_E_COUNT_MISMATCH);
  return st->status->code;
}
