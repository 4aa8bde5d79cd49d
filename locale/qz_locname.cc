// Locale names: parsing the short and long forms, the locale object
// and converter file names derived from them, normal forms, and splitting
// file names back into pieces. Every intermediate lives in a fixed buffer
// whose size follows from the grammar; outputs are copied to the caller's
// buffer only once complete.
#include "locale/qz_locname.h"

#include <cstdio>
#include <cstring>

#include "locale/qz_codeset.h"
#include "locale/qz_datafile.h"
#include "locale/qz_frame.h"

namespace {

// The character tests compare ASCII ranges directly, so their results do not depend on the C
// locale, and bytes above 0x7F fail whether char is signed or not.
bool qz_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool qz_digit(char c) { return c >= '0' && c <= '9'; }
bool qz_alnum(char c) { return qz_alpha(c) || qz_digit(c); }
// Space is excluded on purpose of the grammar: a code-set name read with this test ends at the
// blank that opens " ; ".
bool qz_print(char c) { return c > 0x20 && c < 0x7F; }
bool qz_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool qz_hex(char c) { return qz_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The argument must have passed qz_hex. Setting bit 0x20 folds capitals to lower case, so 'C'
// becomes 'c' and yields 2 + 10 = 12.
int qz_hexval(char c) {
  if (qz_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char qz_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char qz_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

struct qz_keyword {
  const char *name;
  size_t len;
  int32_t category;
};

// Keyword table; the index is the bit of a "seen" mask.
const qz_keyword qz_keywords[6] = {
    {"QZ_CTYPE", 8, QZ_CAT_CTYPE},       {"QZ_COLLATE", 10, QZ_CAT_COLLATE},
    {"QZ_TIME", 7, QZ_CAT_TIME},         {"QZ_MONETARY", 11, QZ_CAT_MONETARY},
    {"QZ_NUMERIC", 10, QZ_CAT_NUMERIC},  {"QZ_MESSAGES", 11, QZ_CAT_MESSAGES},
};
// Output order of qz_lc_short2lc_long: CTYPE, COLLATE, NUMERIC, MONETARY, TIME, MESSAGES.
const int qz_long_order[6] = {0, 1, 4, 3, 2, 5};

// This is a prefix match only. A longer word that begins with a keyword also matches and is turned
// away later, when " = " does not follow.
int qz_match_keyword(const char *p) {
  for (int k = 0; k < 6; ++k)
    if (std::strncmp(p, qz_keywords[k].name, qz_keywords[k].len) == 0) return k;
  return -1;
}

bool qz_is_sep(const char *p) { return std::strncmp(p, " ; ", 3) == 0; }
bool qz_is_eq(const char *p) { return std::strncmp(p, " = ", 3) == 0; }
bool qz_value_end(const char *p) { return *p == '\0' || qz_is_sep(p); }

// 2 letters, '_', 2 letters.
bool qz_lang_terr(const char *p) {
  // The tests run left to right and stop at the first failure, so a string shorter than five bytes
  // is never read past its terminator.
  return qz_alpha(p[0]) && qz_alpha(p[1]) && p[2] == '_' && qz_alpha(p[3]) && qz_alpha(p[4]);
}

// A bounded output under construction; anything that does not fit fails it.
struct qz_wbuf {
  char *b;
  // The capacity counts the terminator, so at most cap - 1 bytes of text fit. It must be at least
  // 1, because the constructor writes b[0] and put computes cap - 1 - len.
  size_t cap;
  size_t len = 0;
  // Once false this stays false, so callers can chain many writes and test it a single time before
  // copying the result out.
  bool ok = true;

  qz_wbuf(char *buf, size_t size) : b(buf), cap(size) { b[0] = '\0'; }
  void put(const char *s, size_t n) {
    // Comparing n with the room left avoids an overflow in len + n. With cap 18 and len 10, up to
    // 7 more bytes are accepted.
    if (!ok || n > cap - 1 - len) {
      ok = false;
      return;
    }
    std::memcpy(b + len, s, n);
    len += n;
    b[len] = '\0';
  }
  void put(const char *s) { put(s, std::strlen(s)); }
  void putc(char c) { put(&c, 1); }
  // Room for n bytes written directly at the returned pointer; commit after.
  char *reserve(size_t n) {
    // The length does not move here. The caller writes at the returned pointer and then passes the
    // end of what it wrote to commit, which may be less than the n bytes asked for.
    if (!ok || n > cap - 1 - len) {
      ok = false;
      return nullptr;
    }
    return b + len;
  }
  // The end pointer is not checked, so it must lie within the space that reserve granted; one byte
  // beyond the text is used for the terminator.
  void commit(const char *end) {
    len = static_cast<size_t>(end - b);
    b[len] = '\0';
  }
};

// Reads "KEYWORD = " at *p for a keyword not yet in *seen, marks it, moves
// past both and writes them to w when one is given: the keyword's index, or
// -1 when either part is missing or the keyword came before.
int qz_take_keyword(const char **p, unsigned *seen, qz_wbuf *w) {
  // The index doubles as a bit number: QZ_TIME has index 2 and therefore sets mask value 4 in
  // *seen.
  int k = qz_match_keyword(*p);
  if (k < 0 || (*seen & (1u << k)) != 0) return -1;
  *seen |= 1u << k;
  if (w != nullptr) w->put(qz_keywords[k].name, qz_keywords[k].len);
  *p += qz_keywords[k].len;
  // At this point the keyword is already marked, written and skipped, so after -1 the position,
  // mask and output are half advanced. Callers give up the whole parse then.
  if (!qz_is_eq(*p)) return -1;
  if (w != nullptr) w->put(" = ", 3);
  *p += 3;
  return k;
}

// Length of a usable directory: 0 for none; -1 when longer than the limit.
long qz_dir_len(const char *dir) {
  if (dir == nullptr) return 0;
  // Looking one byte past the limit is enough to tell a directory of exactly QZ_LC_DIR_MAX bytes
  // from a longer one, without scanning an overlong string to its end.
  size_t n = strnlen(dir, QZ_LC_DIR_MAX + 1);
  return n > QZ_LC_DIR_MAX ? -1 : static_cast<long>(n);
}

// Returning -1 lets callers record the error and leave in one statement.
int32_t qz_fail(void *err, int32_t e) {
  qz_set_error(err, e);
  return -1;
}

// Walks a spec's long form, writing its file-name form into w. need_sep
// requires " ; " after every piece. fname_at (optional) receives, per
// keyword, the offset in w of the piece's file name (after any directory).
bool qz_long_walk(void *err, const char *spec, qz_wbuf &w, const char *registry,
                  const char *dir, size_t dlen, bool need_sep, uint16_t *csnum,
                  size_t *fname_at) {
  unsigned seen = 0;
  bool have_first = false;
  uint16_t first = 0;
  const char *p = spec;
  for (;;) {
    // The seen mask also bounds the loop: a seventh piece must repeat a keyword and is refused.
    int k = qz_take_keyword(&p, &seen, &w);
    if (k < 0) return false;
    if (dlen > 0) {
      w.put(dir, dlen);
      // The byte 0xFF marks where the directory ends and the file name begins.
      w.putc('\xFF');
    }
    // The offset is taken after the directory and its marker were written, so it points at the
    // language letters of the file name itself.
    if (fname_at != nullptr) fname_at[k] = w.len;
    // The longest piece is 18 bytes: five for ll_tt, one '/', four hex digits, up to four modifier
    // bytes and ".lco". The terminator is extra and is covered by the spare byte in qz_wbuf.
    char *o = w.reserve(18);
    if (o == nullptr) return false;
    uint16_t cs;
    if (!qz_lc_short2fname(err, &p, &o, &cs, registry)) return false;
    w.commit(o);
    // Code sets are compared by number, so two different names pass when the registry gives them
    // the same number.
    if (have_first && cs != first) return false;
    first = cs;
    have_first = true;
    if (*p == '\0') {
      // The string ended right after a piece, without a closing " ; ".
      if (need_sep) return false;
      break;
    }
    if (!qz_is_sep(p)) return false;
    w.put(" ; ", 3);
    p += 3;
    // A closing " ; " is accepted in both modes and has already been copied to the output.
    if (*p == '\0') break;
  }
  *csnum = first;
  return w.ok;
}

// Normal form ll_TT.<decimal>[@mod] of a locale object file name.
bool qz_fname_norm(void *err, const char *fname, char (&out)[QZ_LC_NORM_SHORT_MAX]) {
  // The sizes follow from the pieces: five letters of ll_TT, at most "65535" for four hex digits
  // and four modifier bytes, each plus a terminator.
  char lt[6], cs[6], mod[5];
  if (qz_lc_fname2lc_pieces(err, fname, lt, cs, mod) != 0) return false;
  return qz_lc_pieces2lc_spec(err, lt, cs, mod, out) == 0;
}

// One value of a long spec with a code-set part: ll_tt, then optionally '.',
// a code-set name (printable, up to '@' or stop), '@' and 1..4 letters or
// digits. The value must end at the end of the string or at " ; ".
struct qz_value {
  char lt[6];
  // When false, cs and mod are empty strings, because a modifier is only read after a code-set
  // name.
  bool has_cs;
  char cs[QZ_CS_NAME_MAX + 1];
  char mod[5];
};

// With stop_at_semicolon set, a ';' ends the name, and since " ; " needs a blank before it, a name
// such as "a;b" is then refused. Without it the ';' counts as part of the name.
bool qz_read_value(const char *p, bool stop_at_semicolon, qz_value *v) {
  if (!qz_lang_terr(p)) return false;
  std::memcpy(v->lt, p, 5);
  v->lt[5] = '\0';
  p += 5;
  v->has_cs = false;
  v->cs[0] = '\0';
  v->mod[0] = '\0';
  if (qz_value_end(p)) return true;
  if (*p != '.') return false;
  ++p;
  size_t n = 0;
  while (qz_print(*p) && *p != '@' && !(stop_at_semicolon && *p == ';')) {
    // Testing before the store keeps the last byte of cs free for the terminator.
    if (n == QZ_CS_NAME_MAX) return false;
    v->cs[n++] = *p++;
  }
  if (n == 0) return false;
  v->cs[n] = '\0';
  v->has_cs = true;
  if (*p == '@') {
    ++p;
    size_t m = 0;
    while (qz_alnum(*p)) {
      if (m == 4) return false;
      v->mod[m++] = *p++;
    }
    if (m == 0) return false;
    v->mod[m] = '\0';
  }
  return qz_value_end(p);
}

// Finds all six keywords (substring search), each followed by " = "; vals[k]
// points at the value of keyword k.
bool qz_find_six(const char *spec, const char *(&vals)[6]) {
  // Pieces may stand in any order in the spec, yet vals[k] always lines up with qz_keywords[k].
  for (int k = 0; k < 6; ++k) {
    const char *q = std::strstr(spec, qz_keywords[k].name);
    if (q == nullptr) return false;
    q += qz_keywords[k].len;
    if (!qz_is_eq(q)) return false;
    // Nothing is copied: the values point into spec and run on into the following pieces, so the
    // readers must find each end themselves.
    vals[k] = q + 3;
  }
  return true;
}

bool qz_same_nocase(const char *a, const char *b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (qz_lower(*a) != qz_lower(*b)) return false;
  // The loop ends at the shorter string, so this is true only when both ended together. For "ab"
  // and "abc" it compares '\0' with 'c'.
  return *a == *b;
}

// A locale object file name inside a long spec's file-name form:
// ll_tt, '/' or '\', 1..4 hex digits, up to 4 modifier bytes before ".lco".
struct qz_fname_value {
  // Points into the caller's string and is not terminated at the end of the name, so it is only
  // usable together with len.
  const char *start;
  size_t len;        // through ".lco"
  char lt[6];        // ll_tt lower case
  uint32_t cs;
  char mod[5];
};

bool qz_read_fname_value(const char *p, qz_fname_value *v) {
  v->start = p;
  if (!qz_lang_terr(p)) return false;
  for (int i = 0; i < 5; ++i) v->lt[i] = qz_lower(p[i]);
  v->lt[5] = '\0';
  p += 5;
  if (*p != '/' && *p != '\\') return false;
  ++p;
  if (!qz_hex(*p)) return false;
  v->cs = 0;
  // At most four digits are taken, which keeps the value within 16 bits; whatever follows belongs
  // to the modifier. "0025abc.lco" gives 0x25, that is 37, and the modifier "abc".
  for (int i = 0; i < 4 && qz_hex(*p); ++i) v->cs = v->cs * 16 + static_cast<uint32_t>(qz_hexval(*p++));
  size_t m = 0;
  while (*p != '.') {
    // The terminator test stops the scan in a string without a '.', and the count keeps the fifth
    // byte of mod for the terminator.
    if (*p == '\0' || m == 4) return false;
    v->mod[m++] = *p++;
  }
  v->mod[m] = '\0';
  if (std::strncmp(p, ".lco", 4) != 0) return false;
  p += 4;
  v->len = static_cast<size_t>(p - v->start);
  return qz_value_end(p);
}

}  // namespace

extern "C" {

// Turns one short spec at *in into a file name at *out. With a code set numbered 37,
// "de_DE.name@euro" becomes "de_de/0025euro.lco". The result is 1 or 0, and *in, *out and *csnum
// change only on success. Up to 18 bytes are written with no terminator, which is left to the
// caller.
int32_t qz_lc_short2fname(void *err, const char **in, char **out, uint16_t *csnum,
                          const char *registry) {
  const char *p = *in;
  char *o = *out;
  // p[5] may be read because the five bytes before it were found to be letters and '_', so the
  // string has not ended yet.
  if (!qz_lang_terr(p) || p[5] != '.') return 0;
  o[0] = qz_lower(p[0]);
  o[1] = qz_lower(p[1]);
  o[2] = '_';
  o[3] = qz_lower(p[3]);
  o[4] = qz_lower(p[4]);
  o[5] = '/';
  p += 6;
  o += 6;
  char name[QZ_CS_NAME_MAX + 1];
  size_t n = 0;
  if (*p == '#') return 0;
  // A ';' does not end the name here; in a long spec the blank before it does.
  while (qz_print(*p) && *p != '@') {
    if (n == QZ_CS_NAME_MAX) return 0;
    name[n++] = *p++;
  }
  if (n == 0) return 0;
  name[n] = '\0';
  uint16_t num = qz_cs_name2cs_num(err, name, registry);
  if (num == QZ_CS_UNKNOWN) return 0;
  static const char hexd[] = "0123456789abcdef";
  // Four digits are written even for small numbers. The fixed width lets the readers tell where
  // the number stops and a modifier such as "abc" starts.
  o[0] = hexd[(num >> 12) & 15];
  o[1] = hexd[(num >> 8) & 15];
  o[2] = hexd[(num >> 4) & 15];
  o[3] = hexd[num & 15];
  o += 4;
  if (*p == '@') {
    ++p;
    size_t m = 0;
    while (qz_alnum(*p)) {
      // The limit of four is part of the 18 bytes that qz_long_walk reserves.
      if (m == 4) return 0;
      *o++ = *p++;
      ++m;
    }
    if (m == 0) return 0;
  }
  std::memcpy(o, ".lco", 4);
  o += 4;
  *in = p;
  *out = o;
  *csnum = num;
  return 1;
}

// Handles both forms, chosen by whether the spec begins with a keyword. A directory goes before
// each file name of the long form only; for the short form just its length is checked.
int32_t qz_lc_spec2lc_fname(void *err, const char *spec, char *out, const char *registry,
                            const char *dir) {
  if (spec == nullptr || out == nullptr) return qz_fail(err, QZ_ENULLARG);
  long dlen = qz_dir_len(dir);
  if (dlen < 0) return qz_fail(err, QZ_EINVAL);
  if (qz_match_keyword(spec) < 0) {
    char tmp[QZ_LC_SHORT_FNAME_MAX];
    const char *p = spec;
    char *o = tmp;
    uint16_t cs;
    // A short spec must be used up entirely, so trailing text, including " ; ", is an error.
    if (!qz_lc_short2fname(err, &p, &o, &cs, registry) || *p != '\0')
      return qz_fail(err, QZ_EINVAL);
    *o = '\0';
    std::memcpy(out, tmp, static_cast<size_t>(o - tmp) + 1);
    return 0;
  }
  char buf[QZ_LC_FNAME_MAX];
  qz_wbuf w(buf, sizeof buf);
  uint16_t cs;
  if (!qz_long_walk(err, spec, w, registry, dir, static_cast<size_t>(dlen), false, &cs, nullptr))
    return qz_fail(err, QZ_EINVAL);
  // The copy comes last and includes the terminator, so out keeps its old contents when parsing
  // fails.
  std::memcpy(out, buf, w.len + 1);
  return 0;
}

// Accepts a long spec, a short spec or a plain code-set name. There is no -1 here; failure is
// reported as QZ_CS_UNKNOWN.
uint16_t qz_lc_spec2cs_num(void *err, const char *spec, const char *registry) {
  if (spec == nullptr) {
    qz_set_error(err, QZ_ENULLARG);
    return QZ_CS_UNKNOWN;
  }
  if (qz_match_keyword(spec) < 0) {
    char tmp[QZ_LC_SHORT_FNAME_MAX];
    const char *p = spec;
    char *o = tmp;
    uint16_t cs;
    if (qz_lc_short2fname(err, &p, &o, &cs, registry) && *p == '\0') return cs;
    // What does not parse completely as ll_tt.name is looked up whole as a code-set name.
    return qz_cs_name2cs_num(err, spec, registry);
  }
  char buf[QZ_LC_FNAME_MAX];
  qz_wbuf w(buf, sizeof buf);
  uint16_t cs;
  // Here need_sep is true, so a long spec must close its last piece with " ; ", although
  // qz_lc_spec2lc_fname takes the same spec without it. File names are built only as a by-product
  // and dropped.
  if (!qz_long_walk(err, spec, w, registry, nullptr, 0, true, &cs, nullptr)) {
    qz_set_error(err, QZ_EINVAL);
    return QZ_CS_UNKNOWN;
  }
  return cs;
}

int32_t qz_lc_spec2msg_dname(void *err, const char *spec, char *out, const char *registry,
                             const char *dir) {
  if (spec == nullptr || out == nullptr) return qz_fail(err, QZ_ENULLARG);
  long dlen = qz_dir_len(dir);
  if (dlen < 0) return qz_fail(err, QZ_EINVAL);
  char buf[QZ_LC_FNAME_MAX];
  const char *t;
  if (qz_match_keyword(spec) < 0) {
    // The error was already set by the inner call, so it is passed on unchanged.
    if (qz_lc_spec2lc_fname(err, spec, buf, registry, dir) != 0) return -1;
    t = buf;
  } else {
    // The file name of the QZ_MESSAGES piece, after any directory prefix.
    qz_wbuf w(buf, sizeof buf);
    uint16_t cs;
    // The text in buf is always shorter than the buffer, so its size can never be a real offset
    // and serves as the mark for an absent piece.
    const size_t none = sizeof buf;
    size_t at[6] = {none, none, none, none, none, none};
    if (!qz_long_walk(err, spec, w, registry, dir, static_cast<size_t>(dlen), false, &cs, at))
      return qz_fail(err, QZ_EINVAL);
    if (at[5] == none) return qz_fail(err, QZ_EINVAL);  // no QZ_MESSAGES piece
    t = buf + at[5];
  }
  // Ten bytes cover ll_tt, '/' and the four hex digits: "de_de/0025euro.lco" is cut to
  // "de_de/0025". Modifier and extension are dropped, and out needs 11 bytes.
  size_t n = strnlen(t, 10);
  std::memcpy(out, t, n);
  out[n] = '\0';
  return 0;
}

// Failure sets no error: an overlong directory gives an empty string, and a null out is ignored.
// Otherwise out must hold the directory, its 0xFF marker and 13 bytes more.
void qz_cs_nums2cv_fname(void *, uint32_t first, uint32_t second, char *out, const char *dir) {
  if (out == nullptr) return;
  long dlen = qz_dir_len(dir);
  if (dlen < 0) {
    out[0] = '\0';
    return;
  }
  size_t n = 0;
  if (dlen > 0) {
    std::memcpy(out, dir, static_cast<size_t>(dlen));
    n = static_cast<size_t>(dlen);
    out[n++] = '\xFF';
  }
  // The masks hold each number to four digits, so 0x12345 is written as "2345". Two groups of
  // four, ".cvo" and the terminator make exactly 13 bytes.
  std::snprintf(out + n, 13, "%04x%04x.cvo", first & 0xFFFFu, second & 0xFFFFu);
}

// Joins the pieces as they are, without changing case: "de_DE", "37" and "euro" give
// "de_DE.37@euro". A null or empty modifier leaves out the '@' as well.
int32_t qz_lc_pieces2lc_spec(void *err, const char *lang_terr, const char *codeset,
                             const char *modifier, char *out) {
  if (lang_terr == nullptr || codeset == nullptr || out == nullptr || !qz_lang_terr(lang_terr) ||
      codeset[0] == '\0')
    return qz_fail(err, QZ_EINVAL);
  char tmp[QZ_LC_PIECES_SPEC_MAX];
  size_t n = 0;
  std::memcpy(tmp, lang_terr, 5);
  n = 5;
  tmp[n++] = '.';
  // At most five characters are looked at, enough for "65535"; anything after them is ignored.
  // With four modifier bytes the longest result takes 17 bytes including its terminator.
  for (size_t i = 0; i < 5 && codeset[i] != '\0'; ++i) {
    if (!qz_hex(codeset[i])) return qz_fail(err, QZ_EINVAL);
    tmp[n++] = codeset[i];
  }
  if (modifier != nullptr && modifier[0] != '\0') {
    tmp[n++] = '@';
    for (size_t i = 0; i < 4 && modifier[i] != '\0'; ++i) tmp[n++] = modifier[i];
  }
  tmp[n] = '\0';
  std::memcpy(out, tmp, n + 1);
  return 0;
}

// Takes a file name apart and converts the number from hex to decimal, so "de_de/0025euro.lco"
// gives "de_DE", "37" and "euro". The buffers need 6, 6 and 5 bytes, and they are written only
// after every check has passed.
int32_t qz_lc_fname2lc_pieces(void *err, const char *fname, char *lang_terr, char *codeset,
                              char *modifier) {
  if (fname == nullptr || lang_terr == nullptr || codeset == nullptr || modifier == nullptr ||
      !qz_lang_terr(fname))
    return qz_fail(err, QZ_EINVAL);
  const char *p = fname + 5;
  if (*p != '/' && *p != '\\') return qz_fail(err, QZ_EINVAL);
  ++p;
  if (!qz_hex(*p)) return qz_fail(err, QZ_EINVAL);
  uint32_t v = 0;
  // Four hex digits give at most 65535, which fits the six bytes of codeset together with the
  // terminator.
  for (int i = 0; i < 4 && qz_hex(*p); ++i) v = v * 16 + static_cast<uint32_t>(qz_hexval(*p++));
  lang_terr[0] = qz_lower(fname[0]);
  lang_terr[1] = qz_lower(fname[1]);
  lang_terr[2] = '_';
  lang_terr[3] = qz_upper(fname[3]);
  lang_terr[4] = qz_upper(fname[4]);
  lang_terr[5] = '\0';
  std::snprintf(codeset, 6, "%u", v);
  size_t m = 0;
  // The modifier ends at the first '.', at the end of the string or after four bytes; the
  // extension is not examined.
  while (m < 4 && p[m] != '\0' && p[m] != '.') {
    modifier[m] = p[m];
    ++m;
  }
  modifier[m] = '\0';
  return 0;
}

// Goes through the file name and back, which replaces the code-set name by its decimal number.
// Specs that name the same code set differently therefore get the same normal form.
int32_t __qz_lc_short_spec2lc_short_norm(void *err, const char *spec, char *out,
                                         const char *registry) {
  if (spec == nullptr || out == nullptr) return qz_fail(err, QZ_ENULLARG);
  char fname[QZ_LC_FNAME_MAX];
  if (qz_lc_spec2lc_fname(err, spec, fname, registry, nullptr) != 0) return -1;
  char norm[QZ_LC_NORM_SHORT_MAX];
  // A long spec is refused here: its file-name form starts with a keyword, so there is no '/' or
  // '\' at index 5.
  if (!qz_fname_norm(err, fname, norm)) return -1;
  std::memcpy(out, norm, std::strlen(norm) + 1);
  return 0;
}

int32_t qz_lc_spec2lc_norm(void *err, const char *spec, char *out, const char *registry) {
  if (spec == nullptr || out == nullptr) return qz_fail(err, QZ_ENULLARG);
  char shortn[QZ_LC_NORM_SHORT_MAX];
  // The short form is tried before the long one. A long spec cannot succeed by accident, because
  // the helper turns down any result that starts with a keyword.
  if (__qz_lc_short_spec2lc_short_norm(err, spec, shortn, registry) == 0) {
    std::memcpy(out, shortn, std::strlen(shortn) + 1);
    return 0;
  }
  char buf[QZ_LC_NORM_MAX];
  qz_wbuf w(buf, sizeof buf);
  unsigned seen = 0;
  uint16_t first = 0;
  const char *p = spec;
  // Six rounds with no keyword repeated mean that all six must be present, in any order. The
  // output keeps the order of the input.
  for (int i = 0; i < 6; ++i) {
    if (qz_take_keyword(&p, &seen, &w) < 0) return qz_fail(err, QZ_EINVAL);
    char fname[QZ_LC_SHORT_FNAME_MAX];
    char *o = fname;
    uint16_t cs;
    if (!qz_lc_short2fname(err, &p, &o, &cs, registry)) return qz_fail(err, QZ_EINVAL);
    *o = '\0';
    if (i > 0 && cs != first) return qz_fail(err, QZ_EINVAL);
    first = cs;
    char norm[QZ_LC_NORM_SHORT_MAX];
    if (!qz_fname_norm(err, fname, norm)) return qz_fail(err, QZ_EINVAL);
    w.put(norm);
    // Each piece needs its " ; ", the sixth included, so the normal form also ends with one.
    if (!qz_is_sep(p)) return qz_fail(err, QZ_EINVAL);
    w.put(" ; ", 3);
    p += 3;
  }
  if (!w.ok) return qz_fail(err, QZ_EINVAL);
  std::memcpy(out, buf, w.len + 1);
  return 0;
}

// Repeats one short spec for all six categories in the order of qz_long_order, in lower case.
// "de_DE" becomes "QZ_CTYPE = de_de ; QZ_COLLATE = de_de" and so on, with no " ; " after the last
// piece.
int32_t qz_lc_short2lc_long(void *err, const char *spec, char *out, const char *registry) {
  if (spec == nullptr || !qz_lang_terr(spec)) return qz_fail(err, QZ_EINVAL);
  char x[QZ_LC_SHORT_MAX];
  size_t n = 0;
  for (int i = 0; i < 5; ++i) x[n++] = qz_lower(spec[i]);
  const char *p = spec + 5;
  char name[QZ_CS_NAME_MAX + 1];
  size_t m = 0;
  // The code set is optional; with ll_tt alone m stays 0 and the registry is not asked.
  if (*p == '.') {
    ++p;
    if (*p == '#') return qz_fail(err, QZ_EINVAL);
    while (qz_print(*p) && *p != '@' && *p != ';') {
      if (m == QZ_CS_NAME_MAX) return qz_fail(err, QZ_EINVAL);
      name[m++] = *p++;
    }
    if (m == 0 || (*p != '\0' && *p != '@')) return qz_fail(err, QZ_EINVAL);
    name[m] = '\0';
    x[n++] = '.';
    for (size_t i = 0; i < m; ++i) x[n++] = qz_lower(name[i]);
    if (*p == '@') {
      ++p;
      x[n++] = '@';
      size_t k = 0;
      while (qz_alnum(*p)) {
        if (k == 4) return qz_fail(err, QZ_EINVAL);
        x[n++] = qz_lower(*p++);
        ++k;
      }
      if (k == 0) return qz_fail(err, QZ_EINVAL);
      if (*p == ';' || (qz_space(*p) && !qz_is_sep(p))) return qz_fail(err, QZ_EINVAL);
    }
  } else if (*p != '\0') {
    return qz_fail(err, QZ_EINVAL);
  }
  x[n] = '\0';
  // The look-up uses the name as the caller wrote it, while the output carries the lower-case copy
  // in x.
  if (m > 0 && qz_cs_name2cs_num(err, name, registry) == QZ_CS_UNKNOWN) return -1;
  if (out == nullptr) return qz_fail(err, QZ_EINVAL);
  char buf[QZ_LC_LONG_MAX];
  qz_wbuf w(buf, sizeof buf);
  for (int i = 0; i < 6; ++i) {
    const qz_keyword &kw = qz_keywords[qz_long_order[i]];
    if (i > 0) w.put(" ; ", 3);
    w.put(kw.name, kw.len);
    w.put(" = ", 3);
    w.put(x, n);
  }
  if (!w.ok) return qz_fail(err, QZ_EINVAL);
  std::memcpy(out, buf, w.len + 1);
  return 0;
}

// Checks the syntax alone: code-set names are not looked up, and a single keyword is enough. The
// result is 0 for a well-formed long spec and -1 otherwise.
int32_t qz_is_lc_spec(void *err, const char *str) {
  if (str == nullptr || qz_match_keyword(str) < 0) return qz_fail(err, QZ_EINVAL);
  unsigned seen = 0;
  const char *p = str;
  for (;;) {
    if (qz_take_keyword(&p, &seen, nullptr) < 0) return qz_fail(err, QZ_EINVAL);
    if (!qz_lang_terr(p)) return qz_fail(err, QZ_EINVAL);
    p += 5;
    if (*p == '.') {
      ++p;
      while (qz_print(*p) && *p != '@' && *p != ';') ++p;
    }
    if (*p == '@') {
      ++p;
      while (qz_alnum(*p)) ++p;
    }
    if (*p == '\0') return 0;
    if (!qz_is_sep(p)) return qz_fail(err, QZ_EINVAL);
    p += 3;
    // The spec may end with a " ; " or without one; both count as well formed.
    if (*p == '\0') return 0;
  }
}

// The reverse of qz_lc_short2lc_long: six equal values collapse into one short spec, and any
// difference between them is an error.
int32_t qz_lc_spec2lc_short(void *err, const char *spec, char *out, const char *registry) {
  if (spec == nullptr || out == nullptr) return qz_fail(err, QZ_ENULLARG);
  const char *vals[6];
  if (!qz_find_six(spec, vals)) return qz_fail(err, QZ_EINVAL);
  qz_value v[6];
  for (int k = 0; k < 6; ++k)
    if (!qz_read_value(vals[k], false, &v[k])) return qz_fail(err, QZ_EINVAL);
  for (int k = 1; k < 6; ++k) {
    // Values are compared as text without regard to case, not by code-set number, so two names for
    // one code set count as different here.
    if (!qz_same_nocase(v[k].lt, v[0].lt) || v[k].has_cs != v[0].has_cs ||
        !qz_same_nocase(v[k].cs, v[0].cs) || !qz_same_nocase(v[k].mod, v[0].mod))
      return qz_fail(err, QZ_EINVAL);
  }
  // One look-up is enough, since all six names were just found equal apart from case.
  if (v[0].has_cs && qz_cs_name2cs_num(err, v[0].cs, registry) == QZ_CS_UNKNOWN) return -1;
  char buf[QZ_LC_SHORT_MAX];
  qz_wbuf w(buf, sizeof buf);
  w.put(v[0].lt);
  if (v[0].has_cs) {
    w.putc('.');
    w.put(v[0].cs);
    if (v[0].mod[0] != '\0') {
      w.putc('@');
      w.put(v[0].mod);
    }
  }
  if (!w.ok) return qz_fail(err, QZ_EINVAL);
  // Everything is lowered at the end, code set and modifier included, so "De_DE.NAME@Euro" gives
  // "de_de.name@euro".
  for (size_t i = 0; i < w.len; ++i) buf[i] = qz_lower(buf[i]);
  std::memcpy(out, buf, w.len + 1);
  return 0;
}

// Picks the value of one category out of a long spec, but checks all six first, so a bad piece
// elsewhere fails the call too.
int32_t qz_lc_spec2category(void *err, const char *spec, int32_t category, char *out,
                            const char *registry) {
  if (category < QZ_CAT_CTYPE || category > QZ_CAT_MESSAGES) return qz_fail(err, QZ_ERANGE);
  if (spec == nullptr || out == nullptr) return qz_fail(err, QZ_ENULLARG);
  const char *vals[6];
  if (qz_match_keyword(spec) < 0 || !qz_find_six(spec, vals)) return qz_fail(err, QZ_EINVAL);
  qz_value v[6];
  int want = 0;
  for (int k = 0; k < 6; ++k) {
    if (!qz_read_value(vals[k], true, &v[k])) return qz_fail(err, QZ_EINVAL);
    // Either all values name a code set or none does; the look-ups below depend on this, as they
    // test v[0] only.
    if (v[k].has_cs != v[0].has_cs) return qz_fail(err, QZ_EINVAL);
    if (qz_keywords[k].category == category) want = k;
  }
  if (v[0].has_cs) {
    uint16_t first = 0;
    for (int k = 0; k < 6; ++k) {
      uint16_t cs = qz_cs_name2cs_num(err, v[k].cs, registry);
      if (cs == QZ_CS_UNKNOWN) return -1;
      // Unlike qz_lc_spec2lc_short this compares numbers, so the pieces may use different names
      // for the same code set.
      if (k > 0 && cs != first) return qz_fail(err, QZ_EINVAL);
      first = cs;
    }
  }
  char buf[QZ_LC_SHORT_MAX];
  qz_wbuf w(buf, sizeof buf);
  // Only language and territory are lowered; code-set name and modifier keep the caller's
  // spelling.
  for (int i = 0; i < 5; ++i) w.putc(qz_lower(v[want].lt[i]));
  if (v[want].has_cs) {
    w.putc('.');
    w.put(v[want].cs);
    if (v[want].mod[0] != '\0') {
      w.putc('@');
      w.put(v[want].mod);
    }
  }
  if (!w.ok) return qz_fail(err, QZ_EINVAL);
  std::memcpy(out, buf, w.len + 1);
  return 0;
}

// Works in two passes: one finds the six names by keyword and opens each file, the other walks the
// string in order and builds the spec. The values must start directly with ll_tt, so a directory
// belongs in dir and not in fnames.
int32_t qz_lc_fname2lc_spec(void *err, const char *fnames, char *out, const char *dir) {
  if (fnames == nullptr || out == nullptr) return qz_fail(err, QZ_ENULLARG);
  long dlen = qz_dir_len(dir);
  if (dlen < 0) return qz_fail(err, QZ_EINVAL);
  const char *vals[6];
  if (!qz_find_six(fnames, vals)) return qz_fail(err, QZ_EINVAL);
  qz_fname_value fv[6];
  for (int k = 0; k < 6; ++k)
    if (!qz_read_fname_value(vals[k], &fv[k])) return qz_fail(err, QZ_EINVAL);

  // Each category's file must exist.
  for (int k = 0; k < 6; ++k) {
    char name[QZ_LC_SHORT_FNAME_MAX];
    std::memcpy(name, fv[k].start, fv[k].len);
    name[fv[k].len] = '\0';
    // Index 5 holds '/' or '\'; writing '/' lets both spellings open the same file.
    name[5] = '/';
    FILE *fp;
    if (dlen > 0) {
      char path[QZ_PATH_BUF];
      std::snprintf(path, sizeof path, "%s/%s", dir, name);
      fp = std::fopen(path, "r");
    } else {
      fp = qz_open_datafile_crt(err, name, "lc", "11");
    }
    if (fp == nullptr) return qz_fail(err, QZ_ENOREG);
    // The file is opened only to prove that it exists and is readable; nothing is read from it.
    std::fclose(fp);
  }

  char buf[QZ_LC_NORM_MAX];
  qz_wbuf w(buf, sizeof buf);
  unsigned seen = 0;
  const char *p = fnames;
  for (;;) {
    // qz_find_six stops at the first match of each keyword, so repeated keywords and stray text
    // between pieces are caught only here.
    if (qz_take_keyword(&p, &seen, &w) < 0) return qz_fail(err, QZ_EINVAL);
    qz_fname_value v;
    if (!qz_read_fname_value(p, &v)) return qz_fail(err, QZ_EINVAL);
    char piece[QZ_LC_NORM_SHORT_MAX];
    // The number changes from hex to decimal: 0x25 with the modifier "euro" gives "de_de.37@euro".
    // The '@' is written only when a modifier follows.
    std::snprintf(piece, sizeof piece, "%s.%u%s%s", v.lt, v.cs, v.mod[0] ? "@" : "", v.mod);
    w.put(piece);
    p += v.len;
    if (*p == '\0') break;
    w.put(" ; ", 3);  // qz_read_fname_value saw " ; " here
    p += 3;
    // A closing " ; " in the input is kept in the output.
    if (*p == '\0') break;
  }
  if (!w.ok) return qz_fail(err, QZ_EINVAL);
  std::memcpy(out, buf, w.len + 1);
  return 0;
}

}  // extern "C"
