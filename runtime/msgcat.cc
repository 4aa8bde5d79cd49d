// Message catalogue search, open, index check, bisection and the entry points.
#include "runtime/msgcat.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "locale/qz_locname.h"
#include "runtime/cv_convert.h"
#include "runtime/env_settings.h"
#include "runtime/loc_init.h"
#include "runtime/mpool.h"
#include "runtime/rt_state.h"
#include "runtime/rt_tls.h"

namespace {

// Both ends of a row are inclusive and hold absolute numbers. A tag of 0 ends the table, so a real
// row needs another tag.
struct range_row {
  int16_t tag;
  int32_t first, last;
  const char *file;
};

// The rows this system's numbers fall in, in table order.
const range_row k_ranges[] = {
    {1, 1, 79, "os.qxm"},
    {2, 100, 199, "isam.qxm"},
    {3, 200, 999, "sql.qxm"},
    {4, 1200, 1299, "mirk.qxm"},
    {5, 1500, 1599, "kjserver.qxm"},
    {6, 1600, 1799, "kjutil.qxm"},
    {7, 1800, 1999, "sqli.qxm"},
    {8, 5000, 5800, "csm.qxm"},
    {9, 5801, 5824, "sql.qxm"},
    {10, 5850, 5999, "sql.qxm"},
    {11, 9600, 9999, "sql.qxm"},
    {12, 14500, 14700, "css.qxm"},
    {13, 16500, 16999, "kjmsglog.qxm"},
    {14, 19200, 19799, "kjmsglog.qxm"},
    {15, 19800, 19999, "sql.qxm"},
    {16, 21000, 21199, "qzslib.qxm"},
    {17, 21700, 22199, "kjutil.qxm"},
    {18, 23100, 23199, "cals.qxm"},
    {19, 25500, 25599, "netsrv.qxm"},
    {20, 27000, 29999, "net.qxm"},
    {21, 32765, 32766, "os.qxm"},
    {22, 32767, 32999, "kjutil.qxm"},
    {23, 36000, 36999, "xopen.qxm"},
    {24, 43000, 43399, "kqbar.qxm"},
    {25, 49900, 49999, "kjserver.qxm"},
    {26, 77600, 77800, "vrx.qxm"},
    {27, 79000, 79499, "vrxcli.qxm"},
    {0, 0, 0, nullptr},
};

// Texts for a failed locale start-up, when the look-up stops before it opens any catalogue.
struct builtin_text {
  int32_t code;
  const char *text;
};
const builtin_text k_startup_texts[] = {
    {-23101, "Unable to load locale categories."},
    {-23102, "Memory allocation failed during locale processing."},
    {-23104, "Error opening required code-set conversion object file."},
    {-23108, "An error occurred during locale structure creation."},
    {-23110, "An error occurred during environment variable processing."},
    {-23111, "Internal error.  Illegal argument for locale initialization."},
    {-23115, "Code sets of the locale categories are not the same."},
    {-1212, "Date conversion format must contain a month, day, and year component."},
};

// Each of these formats must match the argument that is passed with it: a string here, an int in
// the next two.
const char k_cannot_open[] = "Cannot open file '%s'\n";
const char k_unknown_number[] = "Unknown error message number '%d'\n";
const char k_not_found[] = "Message %d not found.\n";
const char k_fallback_locale[] = "en_US.8859-1";

// Up to 8 index entries are read at a time; 80 bytes hold 8 of the larger 10-byte entries.
constexpr int32_t k_window_max = 8;
constexpr int32_t k_window_bytes = 80;
constexpr size_t k_path_max = 127;
constexpr size_t k_dir_name_max = 101;
constexpr int32_t k_work_first = 512;

// Per-thread texts behind the cached pointers of the thread state.
thread_local std::string t_dir;
// A flag of its own, because an empty t_dir is also a cached answer: the variable was not set.
thread_local bool t_dir_cached = false;
// The thread block's dblang_cache points into this string and also marks it as valid, so the two
// must change together.
thread_local std::string t_lang;

// Size of the open catalogue (for the offset checks of the text reads).
thread_local long t_file_size = 0;

// The cast brings back the sign: bytes FB 33 give -1229 here and 64307 in get16u.
int32_t get16s(const unsigned char *p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }
uint32_t get16u(const unsigned char *p) { return static_cast<uint32_t>((p[0] << 8) | p[1]); }
// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not fit
// an int.
uint32_t get32u(const unsigned char *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// One index entry in host form, the same for both kinds of index.
struct entry {
  int32_t number;
  uint32_t length;
  uint32_t offset;
};

// The two layouts differ only in the width of the number, which moves the length from byte 2 to 4
// and the offset from byte 4 to 6.
entry decode(const unsigned char *p, int16_t kind) {
  if (kind == 'h') return {get16s(p), get16u(p + 2), get32u(p + 4)};
  return {static_cast<int32_t>(get32u(p)), get16u(p + 4), get32u(p + 6)};
}

// Does nothing harmful when no catalogue is open. Emptying the name makes the next locate open a
// file again, and a window_valid of 0 keeps entries of the old file from being matched.
void close_catalogue(rt_thread_state *ts) {
  if (ts->cat_stream) fclose(ts->cat_stream);
  ts->cat_stream = nullptr;
  ts->cat_name[0] = '\0';
  ts->cat_entries = 0;
  ts->window_valid = 0;
}

// Copies src into buf of size bytes, cut to size - 1 and terminated.
void put_cut(char *buf, uint32_t size, const char *src) {
  if (buf == nullptr || size == 0) return;
  size_t n = strlen(src);
  if (n > static_cast<size_t>(size) - 1) n = size - 1;
  memcpy(buf, src, n);
  buf[n] = '\0';
}

// Checks the whole index of the open stream against the file's size.
int32_t check_index(rt_thread_state *ts) {
  FILE *f = ts->cat_stream;
  if (fseek(f, 0, SEEK_END) != 0) return MSGCAT_E_BAD;
  long size = ftell(f);
  // Also catches a failed ftell, which gives -1.
  if (size < 4) return MSGCAT_E_BAD;
  t_file_size = size;
  // For example, 3 entries of 8 bytes end at 4 + 24 = 28, the lowest offset a text may have.
  const long index_end = 4 + static_cast<long>(ts->cat_entries) * ts->entry_size;
  if (index_end > size) return MSGCAT_E_SHORTINDEX;
  // The size check left the stream at the end of the file; the entries start right after the
  // 4-byte header.
  if (fseek(f, 4, SEEK_SET) != 0) return MSGCAT_E_SHORTINDEX;
  unsigned char e[10];
  int32_t prev = 0;
  for (int32_t i = 0; i < ts->cat_entries; ++i) {
    if (fread(e, 1, static_cast<size_t>(ts->entry_size), f) != static_cast<size_t>(ts->entry_size))
      return MSGCAT_E_SHORTINDEX;
    entry x = decode(e, ts->index_kind);
    // The bisection in locate relies on this strict order, so duplicates are refused too. The
    // first entry has nothing to be compared with: prev is still 0 then, and numbers may be
    // negative.
    if (i > 0 && x.number <= prev) return MSGCAT_E_BAD;
    // A length of at least 1 also lets lookup_text read the last byte of a text without testing
    // for an empty one.
    if (x.length == 0 || x.offset < static_cast<uint32_t>(index_end) ||
        static_cast<long>(x.offset) + static_cast<long>(x.length) > size)
      return MSGCAT_E_BAD;
    prev = x.number;
  }
  return 0;
}

int32_t open_catalogue(rt_thread_state *ts, const char *file, const char *locale) {
  const char *path = msgcat_search_path(file, locale);
  if (path == nullptr) return MSGCAT_E_NOPATH;
  close_catalogue(ts);
  // Opened without waiting and kept only when it is a regular file: a FIFO
  // that nobody writes to would otherwise block the open for ever, and a
  // directory or device is no catalogue either.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // A search that found nothing gives an empty path, which fails here as well and so counts as a
  // file that cannot be opened.
  if (fd < 0) return MSGCAT_E_OPEN;
  struct stat st;
  // The check is made on the open descriptor, so it is about the very file that will be read.
  // O_NONBLOCK was wanted for the open alone and is taken off again.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return MSGCAT_E_BAD;
  }
  FILE *f = fdopen(fd, "rb");
  if (f == nullptr) {
    // Until fdopen succeeds the descriptor has no other owner; afterwards fclose closes it.
    close(fd);
    return MSGCAT_E_OPEN;
  }
  // Stored before the header is checked, so that close_catalogue can clean up after each failure
  // below.
  ts->cat_stream = f;
  unsigned char h[4];
  if (fread(h, 1, 4, f) != 4 || h[0] != 0xFE || (h[1] != 'h' && h[1] != 'i') ||
      get16s(h + 2) < 0) {
    close_catalogue(ts);
    return MSGCAT_E_BAD;
  }
  ts->index_kind = h[1];
  ts->entry_size = h[1] == 'h' ? 8 : 10;
  ts->cat_entries = get16s(h + 2);
  // Needs index_kind, entry_size and cat_entries from the header, so they are set first.
  if (int32_t r = check_index(ts); r != 0) {
    close_catalogue(ts);
    return r;
  }
  return 0;
}

// Scans the window for number: the entry, or false.
bool scan_window(rt_thread_state *ts, int32_t number, entry *out) {
  const auto *w = reinterpret_cast<const unsigned char *>(ts->window_buf);
  for (int32_t i = 0; i < ts->window_valid; ++i) {
    entry x = decode(w + i * ts->entry_size, ts->index_kind);
    if (x.number == number) {
      *out = x;
      return true;
    }
  }
  return false;
}

// Finds number in its catalogue and leaves the stream at its text.
int32_t locate(int32_t number, const char *locale, entry *found) {
  rt_thread_state *ts = rt_thread_state_get();
  if (ts == nullptr) return MSGCAT_E_NOMEM;
  if (ts->window_buf == nullptr) {
    ts->window_buf = static_cast<char *>(calloc(1, k_window_bytes));
    if (ts->window_buf == nullptr) return MSGCAT_E_NOMEM;
  }
  const char *file = nullptr;
  // The result is ignored because a number outside the table still gets a file name.
  msgcat_file_for_number(number, &file);
  bool fresh = false;
  if (ts->cat_stream == nullptr || strcmp(file, ts->cat_name) != 0) {
    close_catalogue(ts);
    if (int32_t r = open_catalogue(ts, file, locale); r != 0) return r;
    // The name is recorded only after a successful open, so a failed one is tried again at the
    // next call.
    snprintf(ts->cat_name, sizeof ts->cat_name, "%s", file);
    ts->window_count = ts->cat_entries < k_window_max ? ts->cat_entries : k_window_max;
    fresh = true;
  }
  // Neighbouring numbers often share a window, which saves the bisection and its reads.
  bool hit = !fresh && scan_window(ts, number, found);
  // With no entries high is -1, the loop is skipped and the number is not found.
  int32_t low = 0, high = ts->cat_entries - 1;
  // Bisection over windows instead of single entries. With 20 entries the first mid is 9 and the
  // window holds entries 9 to 16: a smaller number goes on in 0 to 8, a number not in the window
  // goes on from 17.
  while (!hit && high >= low) {
    int32_t mid = low + (high - low) / 2;
    // The window never reaches past the index's last entry.
    int32_t want = ts->window_count < ts->cat_entries - mid ? ts->window_count : ts->cat_entries - mid;
    // Cleared before the read overwrites the buffer, so a failed read leaves no half-filled window
    // to scan.
    ts->window_valid = 0;
    if (fseek(ts->cat_stream, 4 + static_cast<long>(mid) * ts->entry_size, SEEK_SET) != 0)
      return MSGCAT_E_SHORTINDEX;
    size_t bytes = static_cast<size_t>(want) * static_cast<size_t>(ts->entry_size);
    if (want <= 0 || fread(ts->window_buf, 1, bytes, ts->cat_stream) != bytes)
      return MSGCAT_E_SHORTINDEX;
    ts->window_valid = want;
    entry first = decode(reinterpret_cast<unsigned char *>(ts->window_buf), ts->index_kind);
    // Below the window's first entry the number can only be to the left, as the index ascends.
    if (number < first.number) {
      high = mid - 1;
    } else {
      hit = scan_window(ts, number, found);
      low = mid + want;
    }
  }
  if (!hit) return MSGCAT_E_NOTFOUND;
  if (fseek(ts->cat_stream, static_cast<long>(found->offset), SEEK_SET) != 0) return MSGCAT_E_BAD;
  return 0;
}

// A fallback text: the catalogue's message `number` when it conforms to
// args, else builtin; formatted with the one argument and cut to size.
void fallback_text(char *buf, uint32_t size, int32_t number, const char *args,
                   const char *builtin, const char *locale, ...) {
  char fmt[512];
  int32_t len = 0;
  // The built-in text stays in use when the look-up fails, when the text is cut to fmt's 511
  // characters, or when its conversions do not match args.
  const char *use = builtin;
  // This nested look-up writes to fmt, not to buf, and may replace the thread's open catalogue.
  if (msgcat_lookup(number, fmt, sizeof fmt, &len, locale) == 0 &&
      msg_format_conforms(fmt, args))
    use = fmt;
  char out[1024];
  va_list ap;
  va_start(ap, locale);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  vsnprintf(out, sizeof out, use, ap);
#pragma GCC diagnostic pop
  va_end(ap);
  put_cut(buf, size, out);
}

// Null for a code without a text; lookup_text then leaves its buffer alone.
const char *startup_text(int32_t code) {
  for (const builtin_text &b : k_startup_texts)
    if (b.code == code) return b.text;
  return nullptr;
}

// A width or precision at *s, moved past: false when it exceeds the room
// of a formatted message, since the C runtime would make every padding
// character of it ("%2000000000d") before cutting the text to its buffer.
bool bounded_number(const char **s) {
  int32_t v = 0;
  for (; **s >= '0' && **s <= '9'; ++*s) {
    // v is at most 1024 before this step, so the product cannot overflow. "2000000000" is refused
    // at its fourth digit, when v is 2000.
    v = v * 10 + (**s - '0');
    if (v > MSGCAT_FIELD_MAX) return false;
  }
  return true;
}

// One conversion of a printf format at *p (just after '%'): its argument
// letter, '%' for "%%", or 0 when it is refused.
char conversion_letter(const char **p) {
  const char *s = *p;
  if (*s == '%') {
    *p = s + 1;
    return '%';
  }
  while (*s && strchr("-+ #0'", *s)) ++s;
  if (!bounded_number(&s)) return 0;
  // Digits followed by '$' were an argument position, as in "%1$s", and '*' would take an extra
  // int argument.
  if (*s == '$' || *s == '*') return 0;
  if (*s == '.') {
    ++s;
    if (*s == '*') return 0;
    if (!bounded_number(&s)) return 0;
  }
  if (*s == '$') return 0;
  int longs = 0, shorts = 0;
  while (*s == 'l' || *s == 'h') {
    (*s == 'l' ? longs : shorts)++;
    ++s;
  }
  char c = *s;
  // Tested before strchr, which would find a terminating NUL in any set of letters. A lone '%' at
  // the end of a text is refused here.
  if (c == '\0') return 0;
  *p = s + 1;
  if (strchr("diouxXc", c)) {
    // h and hh arguments are passed as int, so "%hhd" still gives 'd'.
    if (longs == 0 && shorts <= 2) return 'd';
    // "%ld" gives 'l'; "%lld", a mix of h and l, and the wide "%lc" are refused.
    if (longs == 1 && shorts == 0 && c != 'c') return 'l';
    return 0;
  }
  // Refuses "%ls", which expects a wide string, and length letters on the floating-point
  // conversions.
  if (longs || shorts) return 0;
  if (c == 's') return 's';
  if (c == 'p') return 'p';
  if (strchr("eEfFgGaA", c)) return 'f';
  return 0;  // %n and everything unknown
}

}  // namespace

extern "C" int32_t msg_format_conforms(const char *text, const char *args) {
  if (text == nullptr) return 0;
  if (args == nullptr) args = "";
  size_t used = 0;
  for (const char *p = text; *p;) {
    if (*p++ != '%') continue;
    char c = conversion_letter(&p);
    if (c == 0) return 0;
    if (c == '%') continue;
    // At the end of args this compares with the NUL and fails, so used never passes the
    // terminator. With args "sd", "%s" conforms, "%d" fails at once and "%s %d %d" fails at its
    // third conversion.
    if (args[used] != c) return 0;
    ++used;
  }
  return 1;
}

extern "C" int32_t msgcat_file_for_number(int32_t number, const char **name) {
  // Widened first because the negation of INT32_MIN does not fit 32 bits.
  int64_t n = number < 0 ? -static_cast<int64_t>(number) : number;
  for (const range_row *r = k_ranges; r->tag != 0; ++r) {
    if (n >= r->first && n <= r->last) {
      if (name) *name = r->file;
      return 0;
    }
  }
  if (name) *name = "os.qxm";
  return -3;
}

extern "C" const char *msgcat_search_path(const char *name, const char *locale) {
  rt_thread_state *ts = rt_thread_state_get();
  if (ts == nullptr || name == nullptr) return nullptr;
  // The variable is read once per thread; a later change is seen only after msgcat_reset_thread.
  if (!t_dir_cached) {
    const char *d = env_get("TAVERLINDIR");
    t_dir = d ? d : "";
    t_dir_cached = true;
    ts->taverlindir = t_dir.c_str();
  }
  const std::string &dir = t_dir;
  if (strlen(name) + dir.size() > k_dir_name_max) return nullptr;

  rt_tls_block *b = rt_tls();
  std::string lang;
  // A caller's locale replaces the message language altogether: lang stays empty, and the cached
  // one is dropped.
  if (locale != nullptr) {
    t_lang.clear();
    b->dblang_cache = nullptr;
  } else if (b->dblang_cache != nullptr) {
    lang = t_lang;
  } else {
    const char *g = env_get("DBLANG");
    // LANG is asked only when DBLANG is not set at all; a DBLANG that is set but empty keeps it
    // out. Without a usable value nothing is cached, and the next search reads the environment
    // again.
    if (g == nullptr && env_dbnls_mode() != 0) g = env_get("LANG");
    if (g != nullptr && *g != '\0') {
      t_lang = g;
      b->dblang_cache = t_lang.data();
      lang = t_lang;
    }
  }
  std::string client = locale ? locale : "";
  if (locale == nullptr) {
    const char *c = env_get("CLIENT_LOCALE");
    if (c) client = c;
  }
  // A value that is too long is treated as unset.
  if (lang.size() > k_path_max) lang.clear();
  if (client.size() > k_path_max) client.clear();

  std::string base = dir;
  if (!base.empty() && base.back() != '/') base += '/';
  // False when the locale library cannot map the locale. That candidate is then left out, while an
  // unset variable still adds the plain path.
  auto msg_dir = [](const std::string &spec, std::string *out) {
    char d[QZ_LC_MSG_DNAME_MAX + 1];
    int32_t err = 0;
    if (qz_lc_spec2msg_dname(&err, spec.c_str(), d, nullptr, nullptr) != 0) return false;
    d[QZ_LC_MSG_DNAME_MAX] = '\0';
    *out = d;
    return true;
  };
  // Nine is the most that can be added: five that depend on lang or client, and four fixed ones.
  std::string candidates[9];
  int count = 0;
  auto add = [&](const std::string &var, const std::string &path) {
    candidates[count++] = var.empty() ? base + name : path;
  };
  add(lang, base + "msg/" + lang + "/" + name);
  add(lang, base + lang + "/" + name);
  std::string m;
  if (lang.empty())
    add(lang, "");
  else if (msg_dir(lang, &m))
    add(lang, base + "msg/" + m + "/" + name);
  if (client.empty())
    add(client, "");
  else if (msg_dir(client, &m))
    add(client, base + "msg/" + m + "/" + name);
  add(client, base + "msg/" + client + "/" + name);
  candidates[count++] = base + "msg/en_us/0333/" + name;
  candidates[count++] = base + "msg/en_US.8859-1/" + name;
  candidates[count++] = base + "msg/" + name;
  candidates[count++] = base + "msg/english/" + name;
  for (int i = 0; i < count; ++i) {
    const std::string &c = candidates[i];
    // Keeps the copy into cat_path to at most 128 bytes with its terminator.
    if (c.size() > k_path_max) continue;
    if (cv_file_access(c.c_str(), 4) == 0) {
      memcpy(ts->cat_path, c.c_str(), c.size() + 1);
      return ts->cat_path;
    }
  }
  // An empty string, not null, tells the caller that the search ran but found nothing readable.
  ts->cat_path[0] = '\0';
  return ts->cat_path;
}

extern "C" const char *msgcat_find_file(const char *name) { return msgcat_search_path(name, nullptr); }

namespace {

// msgcat_lookup with a buffer of any size: a text of 65535 bytes (the
// longest an index entry describes) needs 65536 with its terminator.
int32_t lookup_text(int32_t number, char *buf, uint32_t size, int32_t *len, const char *locale) {
  // Must succeed before the search, which uses the locale library.
  if (int32_t r = loc_ensure_init(); r != 0) {
    if (const char *t = startup_text(r)) put_cut(buf, size, t);
    return r;
  }
  entry e{};
  int32_t r = locate(number, locale, &e);
  const char *file = nullptr;
  msgcat_file_for_number(number, &file);
  if (r == MSGCAT_E_OPEN) {
    // Ends the recursion: the look-up of the "cannot open" text would otherwise ask for itself
    // when its own file cannot be opened.
    if (number == MSGCAT_CANNOT_OPEN) return -1;
    fallback_text(buf, size, MSGCAT_CANNOT_OPEN, "s", k_cannot_open, locale, file);
    return r;
  }
  if (r == 0) {
    rt_thread_state *ts = rt_thread_state_get();
    FILE *f = ts->cat_stream;
    // Leaves room for the terminator. With size 80 a text of 79 bytes is read whole, while one of
    // 80 is read up to 79 and reported as cut.
    const uint32_t want = size == 0 ? 0 : (e.length < size - 1u ? e.length : size - 1u);
    char last = 0;
    bool ok = buf != nullptr || want == 0;
    if (ok && want > 0) ok = fread(buf, 1, want, f) == want;
    if (ok) {
      if (want == e.length) {
        last = buf[want - 1];
      } else {
        // A cut text does not have its last byte in buf, so that byte is fetched from the file for
        // the newline check.
        ok = fseek(f, static_cast<long>(e.offset + e.length - 1), SEEK_SET) == 0 &&
             fread(&last, 1, 1, f) == 1;
      }
    }
    if (ok && last == '\n') {
      if (size > 0) buf[want] = '\0';
      // The full length even when the text was cut, so the caller can size a larger buffer.
      if (len) *len = static_cast<int32_t>(e.length);
      return e.length < size ? 0 : MSGCAT_E_CUT;
    }
    // A text without its newline, or one the file no longer holds.
    close_catalogue(ts);
    r = MSGCAT_E_BAD;
  }
  // Ends the recursion in the same way for the "unknown number" text.
  if (number == MSGCAT_UNKNOWN_NUMBER) return -1;
  fallback_text(buf, size, MSGCAT_UNKNOWN_NUMBER, "d", k_unknown_number, locale, number);
  // The result is the first error, whatever became of the fallback text.
  return r;
}

}  // namespace

extern "C" int32_t msgcat_lookup(int32_t number, char *buf, uint16_t size, int32_t *len,
                                 const char *locale) {
  return lookup_text(number, buf, size, len, locale);
}

extern "C" char *msgcat_text_dup_in(int32_t number, const char *locale) {
  rt_thread_state *ts = rt_thread_state_get();
  if (ts == nullptr) return nullptr;
  if (ts->work_buf == nullptr) {
    ts->work_buf = static_cast<char *>(malloc(k_work_first));
    if (ts->work_buf == nullptr) return nullptr;
    ts->work_cap = k_work_first;
  }
  if (ts->msg_pool == nullptr) {
    void *pool = mpool_new();
    if (pool == nullptr) return nullptr;
    rt_msg_pool_set(pool);
  }
  rt_tls_block *b = rt_tls();
  // mpool_alloc takes the thread's current pool, so the message pool is put in its place for the
  // copy. Every way out of the loop reaches the line that restores it.
  void *saved = b->cur_pool;
  b->cur_pool = ts->msg_pool;
  char *copy = nullptr;
  // The second round is for a text that did not fit; by then the buffer has its exact size.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int32_t len = 0;
    int32_t r = lookup_text(number, ts->work_buf, static_cast<uint32_t>(ts->work_cap), &len, locale);
    if (r == 0) {
      // The text is its len bytes less the newline; a NUL inside ends it
      // there, with every character before it kept.
      size_t n = strnlen(ts->work_buf, static_cast<size_t>(len));
      // "Hi" and its newline have len 3 and give n = 2. With a NUL inside, n is already below len
      // and there is no newline to drop.
      if (n == static_cast<size_t>(len) && n > 0) --n;
      copy = static_cast<char *>(mpool_alloc(n + 1));
      if (copy) {
        memcpy(copy, ts->work_buf, n);
        copy[n] = '\0';
      }
      break;
    }
    if (r != MSGCAT_E_CUT || attempt == 1) break;
    char *grown = static_cast<char *>(realloc(ts->work_buf, static_cast<size_t>(len) + 1));
    // A failed realloc leaves the old buffer and work_cap as they were, so later calls can go on
    // using them.
    if (grown == nullptr) break;
    ts->work_buf = grown;
    ts->work_cap = len + 1;
  }
  b->cur_pool = saved;
  return copy;
}

extern "C" char *msgcat_text_dup(int32_t number) { return msgcat_text_dup_in(number, nullptr); }

// Never returns null: the last resort is a string literal. errno is restored because callers may
// want to report it after fetching the text.
extern "C" const char *msg_text(int32_t number) {
  const int saved = errno;
  const char *t = msgcat_text_dup(number);
  if (t == nullptr) t = msgcat_text_dup_in(number, k_fallback_locale);
  if (t == nullptr) {
    char *buf = static_cast<char *>(calloc(1, MSGCAT_NOT_FOUND_SIZE));
    if (buf != nullptr) {
      snprintf(buf, MSGCAT_NOT_FOUND_SIZE, k_not_found, number);
      t = buf;
    } else {
      t = "Message not found.\n";
    }
  }
  errno = saved;
  return t;
}

extern "C" const char *msg_text_checked(int32_t number, const char *args, const char *builtin) {
  const char *t = msg_text(number);
  // With a null args only a text without conversions passes, "%%" aside.
  return msg_format_conforms(t, args) ? t : builtin;
}

extern "C" int32_t msgcat_get_text(int16_t number, char *buf, uint16_t size) {
  int32_t len = 0;
  return msgcat_lookup(number, buf, size, &len, nullptr);
}

extern "C" const char *msgcat_error_text(int32_t number) {
  rt_thread_state *ts = rt_thread_state_get();
  if (ts == nullptr) return nullptr;
  if (ts->error_text_buf == nullptr) {
    ts->error_text_buf = static_cast<char *>(calloc(1, MSGCAT_ERROR_TEXT_SIZE));
    if (ts->error_text_buf == nullptr) return nullptr;
  }
  // A last_text_no of 0 means nothing is remembered, so number 0 is looked up each time.
  if (number != ts->last_text_no || ts->last_text_no == 0) {
    int32_t len = 0;
    msgcat_lookup(number, ts->error_text_buf, MSGCAT_ERROR_TEXT_SIZE, &len, nullptr);
    ts->last_text_no = number;
  }
  return ts->error_text_buf;
}

// Texts already handed out stay valid, since the message pool is not touched. The directory and
// language are read from the environment again at the next search.
void msgcat_reset_thread(void) {
  rt_thread_state *ts = rt_thread_state_get();
  if (ts == nullptr) return;
  close_catalogue(ts);
  ts->last_text_no = 0;
  t_dir_cached = false;
  t_lang.clear();
  rt_tls()->dblang_cache = nullptr;
}
