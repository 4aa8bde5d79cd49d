// Multibyte and wide characters: every operation walks the locale's code-set
// byte tree one byte per level, except where the single-byte flag lets a
// byte stand for itself.
#include "locale/qz_mbchar.h"

#include "locale/qz_bytetree.h"
#include "locale/qz_frame.h"

namespace {

constexpr int32_t kMaxChar = 4;  // longest character of any code set

// The code set's shortest character length, which is also the terminator's
// length. A tree that has not been loaded counts as one byte.
int32_t mb_min(const qz_locale *loc) {
  const qz_byte_tree *t = loc->codeset_tree;
  if (t == nullptr || t->max_len <= 0) return 1;
  int32_t m = t->min_len;
  return m < 1 ? 1 : m > kMaxChar ? kMaxChar : m;
}

const unsigned char *ub(const char *s) { return reinterpret_cast<const unsigned char *>(s); }

// Bytes of the multibyte form of w (0 when none can be formed).
int32_t mb_wlen(const qz_locale *loc, qz_wchar w) {
  const int32_t m = mb_min(loc);
  if (w > 0xFFFFFF) return 4;
  if (w > 0xFFFF) return m > 3 ? m : 3;
  if (w > 0xFF) return m > 2 ? m : 2;
  return m;
}

bool mb_is_term(const qz_locale *loc, const unsigned char *p) {
  const int32_t m = mb_min(loc);
  for (int32_t i = 0; i < m; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Walks the tree over at most `avail` bytes (avail < 0: no bound). The length
// of the character, its value in *value; -1 with 7 or 1 in the cell, *used
// then being the bytes examined.
int32_t mb_walk(qz_locale *loc, const unsigned char *p, int32_t avail, qz_wchar *value,
                int32_t *used) {
  int32_t n = 0;
  const void *e = nullptr;
  if (loc->codeset_tree == nullptr) {
    qz_set_error(loc, QZ_EILSEQ);
    if (used) *used = 0;
    return -1;
  }
  if (avail < 0)
    e = qz_bt_lookup_len(p, loc->codeset_tree, &n, loc);
  else
    e = qz_bt_nlookup_len(p, loc->codeset_tree, avail, &n, loc);
  if (used) *used = n;
  if (e == nullptr) return -1;
  if (value != nullptr) {
    qz_wchar w = 0;
    for (int32_t i = 0; i < n; ++i) w = (w << 8) | p[i];
    *value = w;
  }
  return n;
}

// The argument checks the whole-string conversions share: 1 to convert, or
// the call's result: 0 when there is nothing to do (n == 0, or no_room), -1
// with the error set for a count below -1 or a null string.
int32_t str_args(qz_locale *loc, const void *out, const void *in, int32_t n, bool no_room) {
  if (n < -1) {
    qz_set_error(loc, QZ_EINVAL);
    return -1;
  }
  if (no_room || n == 0) return 0;
  if (out == nullptr || in == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return -1;
  }
  return 1;
}

}  // namespace

extern "C" {

// ---- characters ------------------------------------------------------------

int32_t qz_full_mblen(qz_locale *loc, const char *s, int32_t available) {
  if (s == nullptr) return 0;
  qz_wchar w = 0;
  int32_t len = mb_walk(loc, ub(s), available < 0 ? 0 : available, &w, nullptr);
  if (len < 0) return -1;
  return w == 0 ? 0 : len;
}

int32_t __qvt_qz_full_mblen(qz_locale *loc, const char *s, int32_t available) {
  if (s == nullptr) return 0;
  return mb_walk(loc, ub(s), available < 0 ? 0 : available, nullptr, nullptr);
}

int32_t __qvt_qz_full_mbtowc(qz_locale *loc, qz_wchar *out, const char *s, int32_t n) {
  if (s == nullptr) return 0;
  const unsigned char *p = ub(s);
  qz_wchar w = 0;
  int32_t len;
  if (n == -1) {
    // The bytes before the terminator are available: none at the terminator,
    // and a character cut by zero bytes runs into it.
    if (mb_is_term(loc, p)) {
      qz_set_error(loc, QZ_EINVAL);
      return -1;
    }
    int32_t used = 0;
    len = mb_walk(loc, p, kMaxChar, &w, &used);
    if (len < 0) {
      if (used > 1 && p[used - 1] == 0) qz_set_error(loc, QZ_EINVAL);
      return -1;
    }
  } else {
    len = mb_walk(loc, p, n < 0 ? 0 : n, &w, nullptr);
    if (len < 0) return -1;
  }
  if (out != nullptr) *out = w;
  return w == 0 ? 0 : len;
}

int32_t qz_full_mbtowc(qz_locale *loc, qz_wchar *out, const char *s, int32_t available) {
  if (s == nullptr) return 0;
  if (available <= 0) {
    qz_set_error(loc, QZ_EINVAL);
    return -1;
  }
  return __qvt_qz_full_mbtowc(loc, out, s, available);
}

int32_t qz_full_wctomb(qz_locale *loc, char *out, qz_wchar w) {
  const int32_t len = mb_wlen(loc, w);
  const qz_byte_tree *t = loc->codeset_tree;
  if (t == nullptr || t->root == nullptr || len < 1 || len > kMaxChar) {
    qz_set_error(loc, QZ_EILSEQ);
    return -1;
  }
  // Every byte but the last must continue, the last must end a character;
  // each byte is written as it passes, so a failure leaves those before it.
  const qz_bt_node *node = t->root;
  for (int32_t i = 0; i < len; ++i) {
    const unsigned b = (w >> (8 * (len - 1 - i))) & 0xFF;
    const unsigned kind = node != nullptr && node->kinds != nullptr ? node->kinds[b] : 0;
    const bool last = i + 1 == len;
    if (kind != (last ? QZ_BT_END : QZ_BT_CONTINUE)) {
      qz_set_error(loc, QZ_EILSEQ);
      return -1;
    }
    out[i] = static_cast<char>(b);
    if (!last) {
      if (node->child_ix == nullptr || node->children == nullptr ||
          node->child_ix[b] >= node->child_count) {
        node = nullptr;
      } else {
        node = node->children[node->child_ix[b]];
      }
    }
  }
  return len;
}

int32_t qz_wclen(qz_locale *loc, qz_wchar w) {
  if (loc->single_byte) return 1;
  char scratch[kMaxChar];
  return qz_full_wctomb(loc, scratch, w);
}

const char *qz_full_mbsnext(qz_locale *loc, const char *s) {
  if (s == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return nullptr;
  }
  int32_t len = mb_walk(loc, ub(s), -1, nullptr, nullptr);
  return len < 0 ? nullptr : s + len;
}

const char *__qvt_qz_full_mbsnext(qz_locale *loc, const char *s, int32_t left) {
  if (s == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return nullptr;
  }
  int32_t len = mb_walk(loc, ub(s), left < 0 ? 0 : left, nullptr, nullptr);
  return len < 0 ? nullptr : s + len;
}

const char *qz_full_mbsprev(qz_locale *loc, const char *start, const char *pos) {
  if (start == nullptr || pos == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return nullptr;
  }
  if (pos <= start) {
    qz_set_error(loc, QZ_EBADPOS);
    return nullptr;
  }
  // The distance is taken in 64 bits: a walk never needs more than 4 bytes
  // of it at a time, and a long string must not wrap the count.
  int64_t left = pos - start;
  const char *cur = start;
  const char *last = nullptr;
  while (left > 0) {
    int32_t len = 1;
    if (!loc->single_byte) {
      int32_t avail = left > kMaxChar ? kMaxChar : static_cast<int32_t>(left);
      len = __qvt_qz_full_mblen(loc, cur, avail);
      if (len < 0) return nullptr;
    }
    last = cur;
    cur += len;
    left -= len;
  }
  return last;
}

// ---- strings ---------------------------------------------------------------

int32_t qz_mbsbytes(qz_locale *loc, const char *s) {
  if (s == nullptr) return 0;
  const int32_t m = mb_min(loc);
  int64_t total = 0;
  if (loc->single_byte) {
    while (s[total] != 0) ++total;
  } else {
    for (;;) {
      int32_t len = qz_full_mblen(loc, s + total, kMaxChar);
      if (len < 0) return 0;
      if (len == 0) break;
      total += len;
    }
  }
  total += m;
  return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

int32_t __qz_im_mbslen(qz_locale *loc, const char *s) {
  if (s == nullptr) return 0;
  int32_t count = 0;
  for (const char *p = s;;) {
    int32_t len = qz_full_mblen(loc, p, kMaxChar);
    if (len < 0) return -1;
    if (len == 0) return count;
    p += len;
    ++count;
  }
}

int32_t __qvt_qz_im_mbfslen(qz_locale *loc, const char *s, int32_t n) {
  if (s == nullptr) return 0;
  const int32_t m = mb_min(loc);
  if (n < -1) {
    qz_set_error(loc, QZ_EINVAL);
    return -1;
  }
  if (n == -1) {
    int32_t bytes = qz_mbsbytes(loc, s);
    if (bytes == 0) return -1;
    n = bytes - m;
  }
  int32_t pos = 0, count = 0;
  while (pos < n) {
    int32_t len;
    if (loc->single_byte) {
      len = s[pos] != 0 ? 1 : 0;
    } else {
      // The walk stays inside the n bytes; a character that would need more
      // runs past n, which is the invalid case below.
      int32_t avail = n - pos < kMaxChar ? n - pos : kMaxChar;
      len = qz_full_mblen(loc, s + pos, avail);
      if (len < 0) {
        qz_set_error(loc, QZ_EILSEQ);
        return -1;
      }
    }
    if (len == 0) len = m;
    ++count;
    pos += len;
  }
  if (pos > n) {
    qz_set_error(loc, QZ_EILSEQ);
    return -1;
  }
  return count;
}

int32_t qz_wcslen(const qz_wchar *ws) {
  if (ws == nullptr) return 0;
  int32_t n = 0;
  while (ws[n] != 0) ++n;
  return n;
}

int32_t qz_wcsbytes(const qz_wchar *ws) {
  if (ws == nullptr) return 0;
  return (qz_wcslen(ws) + 1) * 4;
}

int32_t qz_mbsterm(qz_locale *loc, char *pos) {
  const int32_t m = mb_min(loc);
  for (int32_t i = 0; i < m; ++i) pos[i] = 0;
  return m;
}

int32_t qz_ismbsterm(qz_locale *loc, const char *pos) {
  return mb_is_term(loc, ub(pos)) ? mb_min(loc) : 0;
}

// ---- whole strings ---------------------------------------------------------

int32_t __qvt_qz_is_mbfstowcfs(qz_locale *loc, qz_wchar *out, const char *s, int32_t n,
                               int32_t out_size) {
  const int32_t go = str_args(loc, out, s, n, out_size <= 0);
  if (go <= 0) return go;
  const unsigned char *p = ub(s);
  int32_t i = 0;
  if (n < 0) {
    for (; i < out_size; ++i) {
      out[i] = p[i];
      if (p[i] == 0) return i;
    }
    return i;
  }
  const int32_t lim = n < out_size ? n : out_size;
  for (; i < lim; ++i) out[i] = p[i];
  return i;
}

int32_t __qz_is_mbstowcs(qz_locale *loc, qz_wchar *out, const char *s, int32_t out_size) {
  return __qvt_qz_is_mbfstowcfs(loc, out, s, -1, out_size);
}

int32_t __qvt_qz_im_mbfstowcfs(qz_locale *loc, qz_wchar *out, const char *s, int32_t n,
                               int32_t out_size) {
  const int32_t go = str_args(loc, out, s, n, out_size <= 0);
  if (go <= 0) return go;
  const unsigned char *p = ub(s);
  int32_t pos = 0;
  for (int32_t i = 0; i < out_size; ++i) {
    qz_wchar w = 0;
    int32_t len = mb_walk(loc, p + pos, n < 0 ? -1 : n - pos, &w, nullptr);
    if (len < 0) {
      qz_set_error(loc, QZ_EILSEQ);  // a cut character is invalid here too
      return -1;
    }
    out[i] = w;
    pos += len;
    if (n < 0) {
      if (w == 0) return i;
    } else if (pos >= n) {
      return i + 1;
    }
  }
  return out_size;
}

int32_t __qz_im_mbstowcs(qz_locale *loc, qz_wchar *out, const char *s, int32_t out_size) {
  return __qvt_qz_im_mbfstowcfs(loc, out, s, -1, out_size);
}

int32_t __qvt_qz_full_wcstombs(qz_locale *loc, char *out, const qz_wchar *ws, int32_t n,
                               int32_t out_size) {
  const int32_t go = str_args(loc, out, ws, n, false);
  if (go <= 0) return go;
  int64_t p = 0;
  for (int32_t k = 0; n < 0 || k < n; ++k) {
    const qz_wchar w = ws[k];
    const int32_t len = mb_wlen(loc, w);
    if (p + len > out_size) return static_cast<int32_t>(p);
    if (n < 0 && w == 0) {
      qz_mbsterm(loc, out + p);
      return static_cast<int32_t>(p);
    }
    if (loc->single_byte) {
      if (w > 0xFF) {
        qz_set_error(loc, QZ_EILSEQ);
        return -1;
      }
      out[p] = static_cast<char>(w);
    } else if (qz_full_wctomb(loc, out + p, w) < 0) {
      return -1;
    }
    p += len;
  }
  return static_cast<int32_t>(p);
}

int32_t qz_full_wcstombs(qz_locale *loc, char *out, const qz_wchar *ws, int32_t out_size) {
  return __qvt_qz_full_wcstombs(loc, out, ws, -1, out_size);
}

int32_t __qvt_qz_is_wcstombs(qz_locale *loc, char *out, const qz_wchar *ws, int32_t n,
                             int32_t out_size) {
  const int32_t go = str_args(loc, out, ws, n, false);
  if (go <= 0) return go;
  int32_t p = 0;
  for (int32_t k = 0; n < 0 || k < n; ++k) {
    const qz_wchar w = ws[k];
    if (n < 0 && w == 0) {
      if (p < out_size) out[p] = 0;
      return p;
    }
    if (p >= out_size) return p;
    if (w > 0xFF) {
      qz_set_error(loc, QZ_EILSEQ);
      return -1;
    }
    out[p++] = static_cast<char>(w);
  }
  return p;
}

int32_t __qz_is_wcstombs(qz_locale *loc, char *out, const qz_wchar *ws, int32_t out_size) {
  return __qvt_qz_is_wcstombs(loc, out, ws, -1, out_size);
}

}  // extern "C"
