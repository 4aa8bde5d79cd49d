// Buffered text-file reader: lines and words of configuration files.
#include "oslib/text_reader.h"

#include <string.h>

#include "oslib/file_io.h"
#include "oslib/os_prims.h"
#include "runtime/rt_ctype.h"

namespace {

constexpr int k_end = -1;  // end of data

// White space by the shared class table. The byte 0xFF takes the table's
// end-of-file slot, which has no flags: it is never white space.
inline bool is_space(int c) { return c != 0xFF && rt_ctype_is_space(c); }

// Skips white space; the first other byte, or k_end.
int skip_space(txt_file *f) {
  int c = txt_take_byte(f);
  while (c != k_end && is_space(c)) c = txt_take_byte(f);
  return c;
}

// Stores byte c as the n-th of the output when it is within the limit, and
// counts it (the count stops growing at the largest result value).
inline void put(char *out, int32_t limit, int32_t *n, int c) {
  if (out && *n < limit) out[*n] = (char)c;
  if (*n < INT32_MAX) (*n)++;
}

inline void finish(char *out, int32_t limit, int32_t n) {
  if (out) out[n < limit ? n : limit] = 0;
}

}  // namespace

extern "C" txt_file *txt_open(const char *name, const char *mode, int32_t kind) {
  int32_t pool = kind == 1 ? 2 : 0;
  txt_file *f = (txt_file *)os_pool_alloc(pool, sizeof(txt_file));
  if (!f) return nullptr;
  f->buffer = (unsigned char *)os_pool_alloc(pool, TXT_BUFFER_SIZE);
  if (!f->buffer) {
    os_pool_free(pool, f);
    return nullptr;
  }
  f->stream = os_fopen(name, mode, 0);
  if (!f->stream) {
    os_pool_free(pool, f->buffer);
    os_pool_free(pool, f);
    return nullptr;
  }
  f->size = TXT_BUFFER_SIZE;
  f->position = -1;
  f->last = 0;
  f->kind = kind;
  return f;
}

extern "C" int txt_close(txt_file *f) {
  if (!f) return 0;
  int32_t pool = f->kind == 1 ? 2 : 0;
  int rc = f->stream ? os_fclose(f->stream, 0) : 0;
  if (f->buffer) os_pool_free(pool, f->buffer);
  os_pool_free(pool, f);
  return rc;
}

int txt_take_byte(txt_file *f) {
  if (f->last == 0xFF) return k_end;
  int c;
  if (f->position > 0 && f->position < f->size) {
    c = f->buffer[f->position++];
  } else if (txt_fill(f) == 0) {
    c = f->buffer[0];
    f->position = 1;
  } else {
    f->last = 0xFF;
    return k_end;
  }
  f->last = (unsigned char)c;
  return c == 0xFF ? k_end : c;
}

extern "C" int32_t txt_fill(txt_file *f) {
  if (!f || !f->buffer) return -1;
  memset(f->buffer, 0xFF, (size_t)f->size);
  f->position = 0;
  if (!f->stream) return -1;
  size_t n = os_fread(f->buffer, 1, (size_t)f->size, f->stream, 0);
  return n > 0 ? 0 : -1;
}

// After white space, the bytes up to the end of the data or the first
// delimiter (which is consumed): a newline, or with `word` any white space.
static int32_t read_run(txt_file *f, char *out, int32_t limit, bool word) {
  if (limit < 0) limit = 0;
  if (out) out[0] = 0;
  if (!f) return -1;
  int c = skip_space(f);
  if (c == k_end) return -1;
  int32_t n = 0;
  while (c != k_end && (word ? !is_space(c) : c != '\n')) {
    put(out, limit, &n, c);
    c = txt_take_byte(f);
  }
  finish(out, limit, n);
  return n;
}

extern "C" int32_t txt_read_line(txt_file *f, char *out, int32_t limit) {
  return read_run(f, out, limit, false);
}

extern "C" int32_t txt_read_word(txt_file *f, char *out, int32_t limit) {
  return read_run(f, out, limit, true);
}

extern "C" int32_t txt_next_word(char **cursor, char *out, int32_t limit) {
  if (limit < 0) limit = 0;
  if (out) out[0] = 0;
  if (!cursor || !*cursor) return -1;
  const unsigned char *p = (const unsigned char *)*cursor;
  while (*p && is_space(*p)) p++;
  if (!*p) {
    *cursor = (char *)p;
    return -1;
  }
  int32_t n = 0;
  while (*p && !is_space(*p)) put(out, limit, &n, *p++);
  finish(out, limit, n);
  *cursor = (char *)p;
  return n;
}
