// Data-file search of the locale library and the object-file token readers.
#include "locale/qz_datafile.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string_view>

#include "locale/qz_frame.h"

namespace {

// Takes an int so that a reader can pass the result of its fgetc unchecked: EOF matches none of
// the six.
bool qz_is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool qz_is_digit(int c) { return c >= '0' && c <= '9'; }

// A bounded path under construction; a piece that does not fit marks it
// overflowed, and an overflowed path is never opened.
struct qz_path {
  // Holds no terminator until the first add succeeds, so overflow has to be checked before buf is
  // used as a string.
  char buf[QZ_PATH_BUF];
  size_t len = 0;
  bool overflow = false;

  void add(std::string_view s) {
    // The test is >= because one byte is kept for the terminator: with len 1000, 24 bytes are
    // left, a piece of 23 fits and one of 24 does not. Once overflow is set, later shorter pieces
    // are refused too, so a path never lacks a piece in its middle.
    if (overflow || s.size() >= sizeof buf - len) {
      overflow = true;
      return;
    }
    std::memcpy(buf + len, s.data(), s.size());
    len += s.size();
    buf[len] = '\0';
  }
};

typedef FILE *(*qz_opener)(const char *path, const char *mode);

FILE *qz_open_crt(const char *path, const char *mode) { return qz_fopen_data(path, mode); }

// One attempt of the search: opens and logs.
FILE *qz_try(qz_opener open, const qz_path &p) {
  // A path that did not fit gives the same null as a failed open, but without a log line, and the
  // caller goes on to its next candidate.
  if (p.overflow) return nullptr;
  FILE *fp = open(p.buf, "r");
  if (fp != nullptr)
    qz_logf("Opened: %s", p.buf);
  else
    qz_logf("Could not open: %s", p.buf);
  return fp;
}

bool qz_is_absolute(const char *name) {
  // The order of the tests keeps short names in bounds: name[1] is read only after a letter and
  // name[2] only after a ':', so "" and "c" stop at their terminator.
  if (name[0] == '/' || name[0] == '\\') return true;
  bool letter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
  return letter && name[1] == ':' && (name[2] == '/' || name[2] == '\\');
}

FILE *qz_search(void *err, const char *name, const char *subdir, const char *version,
                qz_opener open) {
  if (name == nullptr) {
    qz_set_error(err, QZ_ENOFILE);
    return nullptr;
  }
  // Comes before the absolute-name and QZ_PATH branches, so the 0xFF form wins over both. The
  // callee logs and sets the error itself.
  if (std::strchr(name, '\xFF') != nullptr) return qz_open_ff_name(err, name);
  if (subdir == nullptr) subdir = "";
  if (version == nullptr) version = "";

  if (qz_is_absolute(name)) {
    FILE *fp = open(name, "r");
    if (fp != nullptr) {
      qz_logf("Opened: %s", name);
      return fp;
    }
    qz_logf("Could not open: %s", name);
  } else if (const char *qpath = qz_getenv_set("QZ_PATH")) {
    std::string_view rest(qpath);
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      // Without a further ';', semi is npos and substr takes all that is left; the next line then
      // empties rest, which ends the loop. "d/a;;d/b" yields "d/a", "" and "d/b".
      std::string_view elem = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      // An empty element would otherwise build "/" plus the name, a lookup in the root directory.
      if (elem.empty()) continue;
      qz_path p;
      p.add(elem);
      p.add("/");
      p.add(name);
      if (FILE *fp = qz_try(open, p)) return fp;
    }
  } else {
    const char *dir = qz_getenv_set("TAVERLINDIR");
    // The versioned directory goes first, so it wins when both hold the file. With an empty
    // version both passes build the same path.
    for (int with_version = 1; with_version >= 0; --with_version) {
      qz_path p;
      if (dir != nullptr) {
        p.add(dir);
        p.add("/");
      } else {
        p.add("/usr/taverlin/");
      }
      p.add("qzs/");
      p.add(subdir);
      if (with_version) p.add(version);
      p.add("/");
      p.add(name);
      if (FILE *fp = qz_try(open, p)) return fp;
    }
  }
  qz_logf("Could not open: %s", name);
  // Reached only when every candidate failed; a successful search leaves err untouched.
  qz_set_error(err, QZ_ENOFILE);
  return nullptr;
}

// The C locale, for number conversions that must not follow the host's
// setlocale. Made once; newlocale of "C" does not fail in practice, and the
// conversion falls back to a plain parse if it does.
locale_t qz_c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

extern "C" {

FILE *qz_open_datafile(void *err, const char *name, const char *subdir, const char *version) {
  return qz_search(err, name, subdir, version, __qz_ext_fopen);
}

FILE *qz_open_datafile_crt(void *err, const char *name, const char *subdir,
                           const char *version) {
  return qz_search(err, name, subdir, version, qz_open_crt);
}

FILE *qz_open_ff_name(void *err, const char *name) {
  if (name == nullptr) {
    qz_set_error(err, QZ_ENOFILE);
    return nullptr;
  }
  char path[QZ_PATH_BUF];
  size_t n = 0;
  bool fits = true;
  for (size_t i = 0; name[i] != '\0'; ++i) {
    if (n + 1 >= sizeof path) {
      fits = false;
      break;
    }
    if (name[i] == '\xFF') {
      path[n++] = '/';
      if (name[i + 1] == '\0') break;  // a trailing 0xFF: stop at the end of the name
      ++i;
      // Checked again because the '/' just stored may have taken the last free byte: from n = 1022
      // the separator fits, but the byte after it would leave no room for the terminator.
      if (n + 1 >= sizeof path) {
        fits = false;
        break;
      }
    }
    path[n++] = name[i];
  }
  path[n] = '\0';
  FILE *fp = fits ? __qz_ext_fopen(path, "r") : nullptr;
  if (fp != nullptr) {
    qz_logf("Opened: %s", path);
    return fp;
  }
  qz_logf("Could not open: %s", path);
  qz_set_error(err, QZ_ENOFILE);
  return nullptr;
}

// The slot's own pointer is returned, not a copy. qz_search keeps a view into it while opening
// files, so the value must stay unchanged until the search ends.
const char *qz_getenv_set(const char *name) {
  const char *v = __qz_ext_getenv(name);
  return (v != nullptr && v[0] != '\0') ? v : nullptr;
}

// ---- token readers -----------------------------------------------------------

void qz_skip_space(FILE *fp) {
  int c;
  do {
    c = __qz_ext_fgetc(fp);
  } while (c != EOF && qz_is_space(c));
  if (c != EOF) __qz_ext_ungetc(c, fp);
}

static int32_t qz_hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

int32_t qz_read_hex_digit(FILE *fp) { return qz_hex_value(__qz_ext_getc(fp)); }

int32_t qz_read_hex_byte(FILE *fp) {
  // Two statements fix the order of the reads, which a single expression would leave unspecified.
  // "4a" gives 4 * 16 + 10 = 74.
  int32_t hi = qz_read_hex_digit(fp);
  int32_t lo = qz_read_hex_digit(fp);
  return hi * 16 + lo;
}

uint32_t qz_read_hex(FILE *fp, int32_t count) {
  // Eight digits fill the 32 bits exactly; a ninth would push the first one out.
  if (count > 8) count = 8;
  uint32_t v = 0;
  for (int32_t i = 0; i < count; ++i) v = v * 16 + static_cast<uint32_t>(qz_hex_value(__qz_ext_fgetc(fp)));
  return v;
}

uint32_t qz_read_hex32(FILE *fp) {
  qz_skip_space(fp);
  return qz_read_hex(fp, 8);
}

int32_t qz_read_int(FILE *fp) {
  char text[41];
  size_t n = 0;
  qz_skip_space(fp);
  int c = __qz_ext_fgetc(fp);
  if (c != EOF) {
    // Stored untested so that a sign gets in. Any other non-digit makes the value 0, though the
    // digits after it are still consumed.
    text[n++] = static_cast<char>(c);
    while ((c = __qz_ext_fgetc(fp)) != EOF && qz_is_digit(c)) {
      if (n < 40) text[n++] = static_cast<char>(c);
    }
    if (c != EOF) __qz_ext_ungetc(c, fp);
  }
  text[n] = '\0';
  // atoi in the C locale: optional sign, then digits; clamped to 32 bits.
  size_t i = 0;
  bool neg = false;
  if (text[i] == '+' || text[i] == '-') neg = text[i++] == '-';
  int64_t v = 0;
  for (; qz_is_digit(text[i]); ++i) {
    v = v * 10 + (text[i] - '0');
    // Capping after each digit keeps v * 10 + 9 far inside 64 bits however long the token is. The
    // cap is 2147483648, one above INT32_MAX, so that "-2147483648" survives the negation; a
    // positive value is cut to INT32_MAX below.
    if (v > static_cast<int64_t>(INT32_MAX) + 1) v = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (neg) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  return static_cast<int32_t>(v);
}

double qz_read_double(FILE *fp) {
  char text[81];
  size_t n = 0;
  qz_skip_space(fp);
  int c = __qz_ext_fgetc(fp);
  if (c != EOF) {
    text[n++] = static_cast<char>(c);
    // The limit is tested before the read, so the byte after a full token stays in the stream,
    // whereas qz_read_int drops surplus digits.
    while (n < 80) {
      c = __qz_ext_fgetc(fp);
      if (c == EOF) break;
      if (qz_is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e') {
        text[n++] = static_cast<char>(c);
      } else {
        __qz_ext_ungetc(c, fp);
        break;
      }
    }
  }
  text[n] = '\0';
  locale_t loc = qz_c_locale();
  if (loc != static_cast<locale_t>(0)) return strtod_l(text, nullptr, loc);
  return std::strtod(text, nullptr);
}

int32_t qz_read_word(char *buf, int32_t size, FILE *fp) {
  if (buf == nullptr || size <= 0) return 0;
  int32_t n = 0;
  // Testing for room before reading leaves the next byte unread when buf is full: size 3 on
  // "abcdef" stores "ab" and leaves "cdef". With size 1 nothing is read.
  while (n < size - 1) {
    int c = __qz_ext_getc(fp);
    if (c == EOF) break;
    if (qz_is_space(c)) {
      __qz_ext_ungetc(c, fp);
      break;
    }
    buf[n++] = static_cast<char>(c);
  }
  buf[n] = '\0';
  // The result is 0 in every case, so a caller can tell that no word was read only from an empty
  // buf.
  return 0;
}

}  // extern "C"
