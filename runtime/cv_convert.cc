// Conversion helpers over qz_miconv, the OS-side name calls, the
// database-name parser and the name hash.
#include "runtime/cv_convert.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "locale/qz_mbchar.h"
#include "oslib/file_io.h"
#include "runtime/loc_init.h"

namespace {

// Counts the terminator, and os_name refuses a result that fills it: a converted name has at most
// 126 bytes before its terminator.
constexpr int32_t k_access_buf = 128;
constexpr int32_t k_chdir_buf = 1025;

int32_t fail(int32_t code) {
  loc_set_error(code);
  return -1;
}

bool bad_input(const char *text, const int32_t *count) {
  return text == nullptr || (count != nullptr && *count <= 0);
}

// Stops at INT32_MAX - 1, so that copy_len can add one for the terminator without overflow. A
// longer string gives -1.
int32_t input_len(const char *text, const int32_t *count) {
  if (count != nullptr) return *count;
  size_t n = strlen(text);
  return n > INT32_MAX - 1 ? -1 : static_cast<int32_t>(n);
}

// The copy made without a converter: count bytes, or the string and its
// terminator.
int32_t copy_len(const char *text, const int32_t *count) {
  int32_t n = input_len(text, count);
  return count != nullptr || n < 0 ? n : n + 1;
}

// One qz_miconv call: 0 converted; 1 the output is full; -1 with the error
// set (-23103 unconvertible character, -23113 other).
int32_t convert_step(qz_cv *cv, const char *text, const int32_t *count, char *dst, int32_t room,
                     int32_t *written) {
  // qz_miconv moves the pointers and lowers the counts it is given, so it works on copies; what is
  // left of rest tells how much was written.
  const char *in = text;
  int32_t left = count ? *count : 0;
  char *out = dst;
  int32_t rest = room;
  int32_t lossy = 0;
  int32_t r = qz_miconv(cv, &in, count ? &left : nullptr, &out, &rest, &lossy);
  *written = room - rest;
  if (r == 0) return 0;
  int32_t e = *__qz_ext_errno(cv);
  // No error is set for a full output, because the callers disagree on it: cv_convert reports
  // success with *full, cv_convert_growbuf a failure.
  if (e == QZ_E2BIG) return 1;
  return fail(e == QZ_EILSEQ || e == QZ_EINVAL ? LOC_ERR_BADCHAR : LOC_ERR_CONVERT);
}

// First position of byte c in s, character by character in loc when it is
// multibyte; an invalid character is stepped over byte by byte.
const char *find_char(qz_locale *loc, const char *s, char c) {
  if (loc == nullptr || loc->single_byte) return strchr(s, c);
  while (*s != '\0') {
    // The test is made at the start of a character, so a later byte of a valid multibyte character
    // that equals c is not taken for it.
    if (*s == c) return s;
    const char *next = qz_full_mbsnext(loc, s);
    s = (next != nullptr && next > s) ? next : s + 1;
  }
  return nullptr;
}

// Copies n bytes and a terminator when n < size.
bool put_part(char *dst, int32_t size, const char *src, size_t n) {
  if (dst == nullptr || n >= static_cast<size_t>(size)) return false;
  memcpy(dst, src, n);
  dst[n] = '\0';
  return true;
}

// The name in the OS-side code set into buf; false when it does not convert
// or fills the buffer.
bool os_name(const char *name, char *buf, int32_t size, const char **use) {
  *use = name;
  qz_cv *cv = loc_state.cv_client_to_os;
  if (cv == nullptr) return true;
  int32_t written = 0;
  if (name == nullptr || convert_step(cv, name, nullptr, buf, size, &written) != 0) return false;
  // Only a whole name passes: a cut one could name some other file. On success *use points into
  // buf, which must therefore outlive the OS call.
  if (written <= 0 || written >= size || buf[written - 1] != '\0') return false;
  *use = buf;
  return true;
}

}  // namespace

// Factor 1.5 turns a count of 3 into 4.5 and so 5, a count of 4 into 6, and "abc" without a count
// into 6.
extern "C" int32_t cv_buffer_size(const qz_cv *cv, const char *text, const int32_t *count) {
  int32_t len = input_len(text, count);
  if (len < 0) return -1;
  double f = cv ? qz_iconv_expansion(cv) : 1.0;
  // Written as a negation so that a NaN factor, for which f > 0.0 is false, also becomes 1.0.
  if (!(f > 0.0) || !isfinite(f)) f = 1.0;
  double p = static_cast<double>(len) * f;
  double n = floor(p) == p ? p : floor(p) + 1.0;
  if (count == nullptr) n += 1.0;
  // The product is taken in double, so this test sees it before it could overflow. The 8 bytes
  // held back let callers add 4 to the result within 32 bits.
  if (n > static_cast<double>(INT32_MAX - 8)) return -1;
  return static_cast<int32_t>(n);
}

extern "C" int32_t cv_convert(qz_cv *cv, const char *text, const int32_t *count, char *dst,
                              int32_t size, int32_t *full) {
  if (full) *full = 0;
  if (bad_input(text, count) || dst == nullptr || size <= 0) return fail(LOC_ERR_BADARG);
  if (cv == nullptr) {
    int32_t n = copy_len(text, count);
    if (n < 0) return fail(LOC_ERR_BADARG);
    memcpy(dst, text, static_cast<size_t>(n < size ? n : size));
    return 0;
  }
  int32_t written = 0;
  int32_t r = convert_step(cv, text, count, dst, size, &written);
  if (r < 0) return -1;
  if (r == 1 && full) *full = 1;
  return written;
}

extern "C" int32_t cv_convert_in_place(qz_cv *cv, char *text, const int32_t *count,
                                       int32_t bufsize, int32_t *full) {
  if (full) *full = 0;
  if (bad_input(text, count) || bufsize <= 0) return fail(LOC_ERR_BADARG);
  if (cv == nullptr) return 0;
  int32_t len = input_len(text, count);
  int32_t n = cv_buffer_size(cv, text, count);
  if (len < 0 || n < 0) return fail(LOC_ERR_NOMEM);
  int32_t cap = n + 4;
  char *tmp = static_cast<char *>(malloc(static_cast<size_t>(cap)));
  if (tmp == nullptr) return fail(LOC_ERR_NOMEM);
  int32_t written = 0;
  // Passing &len instead of count keeps the terminator out of the conversion. The room never
  // exceeds bufsize, so the copy back fits the text's buffer.
  int32_t r = convert_step(cv, text, &len, tmp, cap < bufsize ? cap : bufsize, &written);
  // The text changes only here, once the conversion is over: output longer than its input would
  // otherwise overwrite bytes not read yet, and a failed conversion leaves the text as it was.
  if (r >= 0) memcpy(text, tmp, static_cast<size_t>(written));
  free(tmp);
  if (r < 0) return -1;
  if (r == 1 && full) *full = 1;
  return written;
}

extern "C" int32_t cv_convert_alloc(qz_cv *cv, const char *text, const int32_t *count, char **out) {
  if (out) *out = nullptr;
  if (bad_input(text, count) || out == nullptr) return fail(LOC_ERR_BADARG);
  if (cv == nullptr) {
    int32_t n = copy_len(text, count);
    if (n < 0) return fail(LOC_ERR_BADARG);
    char *copy = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (copy == nullptr) return fail(LOC_ERR_NOMEM);
    memcpy(copy, text, static_cast<size_t>(n));
    copy[n] = '\0';
    *out = copy;
    return 0;
  }
  int32_t n = cv_buffer_size(cv, text, count);
  if (n < 0) return fail(LOC_ERR_NOMEM);
  char *buf = static_cast<char *>(malloc(static_cast<size_t>(n) + 4));
  if (buf == nullptr) return fail(LOC_ERR_NOMEM);
  int32_t written = 0;
  // A full output counts as a failure too, as the caller has no flag to learn of a cut text. The
  // code set here replaces the one from convert_step.
  if (convert_step(cv, text, count, buf, n + 4, &written) != 0) {
    free(buf);
    return fail(LOC_ERR_BADCHAR);
  }
  *out = buf;
  return written;
}

extern "C" int32_t cv_converted_len(qz_cv *cv, const char *text, const int32_t *count) {
  if (cv == nullptr) {
    if (count != nullptr) return *count < 0 ? -1 : *count;
    return text ? copy_len(text, nullptr) : -1;
  }
  char *buf = nullptr;
  int32_t n = cv_convert_alloc(cv, text, count, &buf);
  free(buf);
  if (n < 0) return fail(LOC_ERR_BADCHAR);
  return n;
}

extern "C" int32_t cv_convert_growbuf(qz_cv *cv, const char *text, const int32_t *count,
                                      cv_growbuf *buf) {
  if (bad_input(text, count) || buf == nullptr) return fail(LOC_ERR_BADARG);
  int32_t n = cv_buffer_size(cv, text, count);
  if (n < 0) return fail(LOC_ERR_NOMEM);
  // capacity holds n and not the n + 4 bytes allocated, so a reused buffer is judged by the same n
  // that the conversion gets as room.
  if (buf->bytes == nullptr || buf->capacity < n) {
    char *p = static_cast<char *>(realloc(buf->bytes, static_cast<size_t>(n) + 4));
    // A failed realloc leaves the old block alive and buf unchanged, so the caller can still free
    // it.
    if (p == nullptr) return fail(LOC_ERR_NOMEM);
    buf->bytes = p;
    buf->capacity = n;
  }
  if (cv == nullptr) {
    int32_t c = copy_len(text, count);  // at most n: the factor is 1.0
    memcpy(buf->bytes, text, static_cast<size_t>(c));
    return 0;
  }
  int32_t written = 0;
  int32_t r = convert_step(cv, text, count, buf->bytes, n, &written);
  if (r == 1) return fail(LOC_ERR_CONVERT);  // the factor understated the output
  return r < 0 ? -1 : written;
}

extern "C" int32_t cv_file_access(const char *name, int32_t mode) {
  char buf[k_access_buf];
  const char *use = nullptr;
  if (!os_name(name, buf, k_access_buf, &use)) return -1;
  return nt_file_access(use, mode);
}

extern "C" int32_t cv_chdir(const char *dir) {
  char buf[k_chdir_buf];
  const char *use = nullptr;
  if (!os_name(dir, buf, k_chdir_buf, &use) || use == nullptr) return -1;
  return chdir(use) == 0 ? 0 : -1;
}

extern "C" int32_t dbname_parse(const char *spec, char *db, int32_t db_size, char *server,
                                int32_t server_size, int32_t *path, int32_t *dslash) {
  // Cleared before any check, but a failure further on can leave the first part behind:
  // "d@s234567890" with a 10-byte server buffer fails with db already "d".
  if (db && db_size > 0) db[0] = '\0';
  if (server && server_size > 0) server[0] = '\0';
  if (path) *path = 0;
  if (dslash) *dslash = 0;
  if (spec == nullptr || *spec == '\0') return -1;
  bool two = false;
  // The at sign wins over the slashes: "//a/b@s" gives database "//a/b" and server "s", with
  // *dslash 0.
  if (const char *at = find_char(loc_state.db_locale, spec, '@')) {
    const char *srv = at + 1;
    if (!put_part(db, db_size, spec, static_cast<size_t>(at - spec))) return -1;
    if (*srv == '\0' || !put_part(server, server_size, srv, strlen(srv))) return -1;
  } else if (spec[0] == '/' && spec[1] == '/') {
    two = true;
    if (dslash) *dslash = 1;
    const char *rest = spec + 2;
    const char *slash = strchr(rest, '/');
    size_t slen = slash ? static_cast<size_t>(slash - rest) : strlen(rest);
    if (slen == 0 || !put_part(server, server_size, rest, slen)) return -1;
    if (slash && !put_part(db, db_size, slash, strlen(slash))) return -1;
  } else if (!put_part(db, db_size, spec, strlen(spec))) {
    return -1;
  }
  if (db && db[0] != '\0' && path) {
    // After "//" the first slash only separates, so "/stores" is no path while "/dir/stores" is
    // one.
    const char *from = two ? db + 1 : db;
    if (find_char(loc_state.client_locale, from, '/') != nullptr) *path = 1;
  }
  return 0;
}

extern "C" int32_t name_hash(const char *name, int32_t size) {
  if (name == nullptr || size <= 0) return 0;
  uint16_t h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) {
    h = static_cast<uint16_t>(static_cast<uint16_t>(h << 4) + *p);
    uint16_t g = h & 0xF000;
    // Folds the top four bits back in and clears them, so the next shift pushes none out. "abc":
    // 0x672 becomes 0x6783, g is 0x6000, and h ends as 0x07E3.
    if (g != 0) h = static_cast<uint16_t>(h ^ (g >> 8) ^ g);
  }
  // h is below 4096 here, so buckets from 4096 on stay empty in a larger table.
  return h % size;
}

extern "C" void *name_hash_lookup(const name_hash_table *table, const char *name) {
  if (table == nullptr || name == nullptr || table->heads == nullptr || table->buckets <= 0)
    return nullptr;
  for (name_hash_node *n = table->heads[name_hash(name, table->buckets)]; n; n = n->next) {
    if (n->entry == nullptr) continue;
    const char *entry_name = *static_cast<const char *const *>(n->entry);
    if (entry_name && strcmp(entry_name, name) == 0) return n->entry;
  }
  return nullptr;
}

extern "C" int32_t text_has_8bit(const char *text) {
  if (text == nullptr) return 0;
  // Read as unsigned, because a signed char would make these bytes negative and never reach 0x80.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
    if (*p >= 0x80) return 1;
  return 0;
}
