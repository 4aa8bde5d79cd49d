// Character stream I/O over the external file functions and caller
// callbacks, one byte at a time, never splitting a character.
#include "locale/qz_stream.h"

#include <cstring>

#include "locale/qz_bytetree.h"
#include "locale/qz_frame.h"
#include "locale/qz_lcnumeric.h"
#include "locale/qz_mbchar.h"

namespace {

// Longest character any code set has; every character buffer here holds it.
constexpr int32_t kMaxChar = 4;

// The -1 returned here lets a caller set the error and leave in one statement, as in return
// st_fail(...). The value of err goes to the locale's error cell unchanged.
int32_t st_fail(qz_locale *loc, int32_t err) {
  qz_set_error(loc, err);
  return -1;
}

// The child of a continue byte, or null in a tree without one.
const qz_bt_node *st_child(const qz_bt_node *n, unsigned b) {
  return n->child_ix ? n->children[n->child_ix[b]] : nullptr;
}

// Walks the code-set tree over bytes from next(). On success *len bytes are
// in buf (when given) and *value holds them big-endian. On failure *len is
// the bytes stored; *why: 0 no byte for the first position, 1 no byte later,
// 2 a byte that is not part of a character.
template <typename Next>
bool st_walk(qz_locale *loc, Next next, char *buf, int32_t *len, qz_wchar *value, int *why) {
  *len = 0;
  *value = 0;
  // A locale without a tree leaves n null, so its first byte is classed as invalid: the walk takes
  // that one byte and fails with *why 2.
  const qz_byte_tree *t = loc->codeset_tree;
  const qz_bt_node *n = t ? t->root : nullptr;
  for (;;) {
    int32_t c = next();
    if (c < 0 || c > 255) {
      *why = *len == 0 ? 0 : 1;
      return false;
    }
    // The byte is stored and counted before it is judged, so a rejected byte is in buf and in *len
    // too: 0xA4 followed by a bad 0x20 gives *len 2.
    if (buf) buf[*len] = (char)c;
    ++*len;
    *value = (*value << 8) | (qz_wchar)c;
    unsigned k = (n && n->kinds) ? n->kinds[c] : (unsigned)QZ_BT_INVALID;
    if (k == QZ_BT_END) return true;
    // The length test comes after the byte is counted, so a fourth byte that still asks for more
    // ends the walk and a kMaxChar buffer never receives a fifth.
    if (k != QZ_BT_CONTINUE || *len >= kMaxChar || !(n = st_child(n, (unsigned)c))) {
      *why = 2;
      return false;
    }
  }
}

int32_t st_fgetc(FILE *fp) { return __qz_ext_fgetc(fp); }

// The error for a byte that fgetc could not give.
int32_t st_read_error(FILE *fp, bool first) {
  // End of file is asked first, and only there does the position matter: before a character it is
  // a normal end, inside one the character was cut off.
  if (__qz_ext_feof(fp)) return first ? (int32_t)QZ_EEOF : (int32_t)QZ_EINVAL;
  if (__qz_ext_ferror(fp)) return QZ_EIO;
  return QZ_EREAD;
}

// Reads one wide character from the stream; 0 or -1 with the error set.
int32_t st_getwc(qz_locale *loc, FILE *fp, qz_wchar *wc) {
  int32_t len;
  int why;
  if (st_walk(loc, [fp] { return st_fgetc(fp); }, nullptr, &len, wc, &why)) return 0;
  if (why == 2) return st_fail(loc, QZ_EILSEQ);
  return st_fail(loc, st_read_error(fp, why == 0));
}

int32_t st_deliver(qz_locale *loc, const char *mb, int32_t len, qz_putter put, void *arg,
                   int32_t *count) {
  if (len < 0) {
    *count = 0;
    return -1;
  }
  // The length was settled before this loop, so an invalid or cut character sends nothing; only a
  // failing putter can leave part of a character delivered. With length 0 the pointer is not
  // touched and may be null.
  for (int32_t i = 0; i < len; i++) {
    if (put((unsigned char)mb[i], arg) == -1) {
      *count = i;
      return st_fail(loc, QZ_EIO);
    }
  }
  *count = len;
  return 0;
}

int32_t st_put_file(int32_t byte, void *arg) {
  // The int32_t is narrowed into its own byte, because writing from the address of the int would
  // send a different byte depending on the machine's byte order.
  unsigned char b = (unsigned char)byte;
  return __qz_ext_fwrite(&b, 1, 1, (FILE *)arg) == 1 ? 0 : -1;
}

// Shortest character length of the locale (1 without a code-set tree).
int32_t st_min_len(qz_locale *loc) {
  int32_t m = qz_mb_loc_min(loc);
  return m >= 1 && m <= kMaxChar ? m : 1;
}

}  // namespace

extern "C" {

// A byte alone does not tell whether it begins a character, so the scan starts at start and steps
// by whole characters. For a, 0xA4, 0xA1, b and pos at offset 2, cur moves to 1, next is 3, and
// the result is offset 1 with *len 2.
int32_t qz_full_charoffset(qz_locale *loc, const char *start, const char *pos, int32_t *len) {
  *len = 0;
  if (pos < start) return st_fail(loc, QZ_EINVAL);
  const char *cur = start;
  for (;;) {
    const char *next = loc->single_byte ? cur + 1 : qz_full_mbsnext(loc, cur);
    if (!next) return st_fail(loc, QZ_EILSEQ);
    if (next > pos) {
      *len = (int32_t)(next - cur);
      return (int32_t)(pos - cur);
    }
    cur = next;
  }
}

int32_t qz_putmb(qz_locale *loc, const char *mb, int32_t available, qz_putter put, void *arg,
                 int32_t *count) {
  if (available < 0) available = qz_mb_loc_max(loc);
  int32_t len;
  if (loc->single_byte) {
    if (!mb)
      len = 0;
    else if (available < 1)
      len = st_fail(loc, QZ_EINVAL);
    else
      len = mb[0] ? 1 : 0;
  } else {
    len = qz_full_mblen(loc, mb, available);
  }
  return st_deliver(loc, mb, len, put, arg, count);
}

// A negative len is not replaced by the locale's longest length here; in a single-byte locale
// anything below 1 is QZ_EINVAL.
int32_t __qvt_qz_putmb(qz_locale *loc, const char *mb, int32_t len, qz_putter put, void *arg,
                       int32_t *count) {
  int32_t n;
  if (loc->single_byte) {
    if (!mb)
      n = 0;
    else if (len < 1)
      n = st_fail(loc, QZ_EINVAL);
    else
      n = 1;
  } else {
    n = __qvt_qz_full_mblen(loc, mb, len);
  }
  return st_deliver(loc, mb, n, put, arg, count);
}

int32_t qz_getmb(qz_locale *loc, char *buf, qz_getter get, void *arg, int32_t *count) {
  int32_t len;
  qz_wchar v;
  int why;
  // The walk is used even when the locale is single-byte, so bytes outside the tree's characters
  // are refused. On failure buf keeps the *count bytes already taken.
  bool ok = st_walk(loc, [get, arg] { return get(arg); }, buf, &len, &v, &why);
  *count = len;
  if (ok) return 0;
  const int32_t err = why == 0 ? (int32_t)QZ_EEOF : why == 1 ? (int32_t)QZ_EINVAL : (int32_t)QZ_EILSEQ;
  return st_fail(loc, err);
}

int32_t qz_full_fgetmb(qz_locale *loc, char *buf, FILE *fp) {
  int32_t len;
  if (qz_getmb(loc, buf, [](void *f) { return st_fgetc((FILE *)f); }, fp, &len) == 0) return len;
  // The stream's state overrides the error qz_getmb set. A character cut off by the end of the
  // input is therefore reported as QZ_EEOF, whereas qz_full_fgetwc reports QZ_EINVAL for the same
  // bytes.
  if (__qz_ext_feof(fp))
    qz_set_error(loc, QZ_EEOF);
  else if (__qz_ext_ferror(fp))
    qz_set_error(loc, QZ_EIO);
  return -1;
}

qz_wchar qz_full_fgetwc(qz_locale *loc, FILE *fp) {
  qz_wchar wc;
  return st_getwc(loc, fp, &wc) == 0 ? wc : (qz_wchar)-1;
}

const char *qz_fputmb(qz_locale *loc, const char *mb, FILE *fp) {
  int32_t count;
  return qz_putmb(loc, mb, kMaxChar, st_put_file, fp, &count) == 0 ? mb : nullptr;
}

qz_wchar qz_fputwc(qz_locale *loc, qz_wchar wc, FILE *fp) {
  if (wc == 0) return 0;
  char buf[kMaxChar] = {0, 0, 0, 0};
  int32_t count;
  if (loc->single_byte) {
    // Only the low byte is written, but the caller gets the whole value back: 0x141 writes 0x41
    // and returns 0x141.
    buf[0] = (char)(wc & 0xFF);
    if (qz_putmb(loc, buf, 1, st_put_file, fp, &count) != 0) return (qz_wchar)-1;
    return wc;
  }
  int32_t n = qz_full_wctomb(loc, buf, wc);
  if (n < 0) {
    qz_set_error(loc, QZ_EILSEQ);
    return (qz_wchar)-1;
  }
  // Exactly the character's bytes are available, so nothing past them is read.
  if (qz_putmb(loc, buf, n, st_put_file, fp, &count) != 0) return (qz_wchar)-1;
  return wc;
}

int32_t qz_fputmbs(qz_locale *loc, const char *s, FILE *fp) {
  const char *p = s;
  if (loc->single_byte) {
    p += strlen(s);
  } else {
    // The whole string is scanned before anything is written, so an invalid character anywhere
    // leaves the stream untouched. qz_fputwcs writes as it goes and keeps what came before the bad
    // value.
    while (!qz_ismbsterm(loc, p)) {
      p = qz_full_mbsnext(loc, p);
      if (!p) return -1;
    }
  }
  size_t n = (size_t)(p - s);
  if (n == 0) return 0;
  if (__qz_ext_fwrite(s, 1, n, fp) != n) return st_fail(loc, QZ_EIO);
  return 0;
}

int32_t qz_fputwcs(qz_locale *loc, const qz_wchar *ws, FILE *fp) {
  for (; *ws; ws++)
    if (qz_fputwc(loc, *ws, fp) == (qz_wchar)-1) return -1;
  return 0;
}

char *qz_fgetmbs(qz_locale *loc, char *buf, int32_t size, FILE *fp) {
  const int32_t m = st_min_len(loc);
  int32_t pos = 0;
  for (;;) {
    char ch[kMaxChar];
    int32_t len;
    // Single-byte input bypasses the tree, so each byte value is accepted as a character. Testing
    // c as an int keeps the data byte 0xFF apart from the -1 of a failed read.
    if (loc->single_byte) {
      int c = st_fgetc(fp);
      if (c < 0 || c > 255) {
        qz_set_error(loc, st_read_error(fp, true));
        return nullptr;
      }
      ch[0] = (char)c;
      len = 1;
    } else {
      len = qz_full_fgetmb(loc, ch, fp);
      if (len < 0) return nullptr;
    }
    // With m of 1 the loop below does not run and the byte 0x0A alone decides; with m of 2 the
    // first byte must also be zero.
    bool newline = len == m && ch[m - 1] == '\n';
    for (int32_t i = 0; newline && i < m - 1; i++)
      if (ch[i] != 0) newline = false;
    if (newline) {
      // Newline and terminator take m bytes each. With m 2 and pos 5 the line needs 9 bytes. The
      // 64-bit sum cannot overflow near the top of int32_t.
      if ((int64_t)pos + 2 * m > size) {
        qz_set_error(loc, QZ_E2BIG);
        return nullptr;
      }
      memcpy(buf + pos, ch, (size_t)m);
      memset(buf + pos + m, 0, (size_t)m);
      return buf;
    }
    // No room is held back for a terminator here, since the newline branch checks its own. The
    // character has already been read, so one that does not fit is lost to the next call.
    if ((int64_t)pos + len > size) {
      qz_set_error(loc, QZ_E2BIG);
      return nullptr;
    }
    memcpy(buf + pos, ch, (size_t)len);
    pos += len;
  }
}

qz_wchar *qz_fgetwcs(qz_locale *loc, qz_wchar *buf, int32_t size, FILE *fp) {
  int32_t pos = 0;
  for (;;) {
    qz_wchar wc;
    if (loc->single_byte) {
      int c = st_fgetc(fp);
      if (c < 0 || c > 255) {
        qz_set_error(loc, QZ_EEOF);
        return nullptr;
      }
      wc = (qz_wchar)c;
    } else if (st_getwc(loc, fp, &wc) != 0) {
      return nullptr;
    }
    // The walk folds bytes big-endian, so a two-byte newline 0x00 0x0A also arrives as 10 and one
    // test serves all widths.
    if (wc == 10) {
      if ((int64_t)pos + 2 > size) {
        qz_set_error(loc, QZ_E2BIG);
        return nullptr;
      }
      buf[pos] = 10;
      buf[pos + 1] = 0;
      return buf;
    }
    if ((int64_t)pos + 1 > size) {
      qz_set_error(loc, QZ_E2BIG);
      return nullptr;
    }
    buf[pos++] = wc;
  }
}

}  // extern "C"
