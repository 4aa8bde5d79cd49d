// Character classes and case mapping over the code-set tree, the case tree
// and the case-pair table; the string conversions of a single-byte locale
// use its 256-byte maps instead.
#include "locale/qz_ctype.h"

#include <cstring>

#include "locale/qz_bytetree.h"
#include "locale/qz_frame.h"
#include "locale/qz_mbchar.h"

namespace {

struct ct_class_name {
  const char *name;
  int32_t mask;
};

// In the order the names are tried.
constexpr ct_class_name kFixedClasses[] = {
    {"upper", 1},    {"lower", 2},     {"alpha", 4},   {"digit", 8},
    {"space", 16},   {"cntrl", 32},    {"punct", 64},  {"graph", 128},
    {"print", 256},  {"xdigit", 512},  {"blank", 1024}, {"alnum", 12},
};

uint16_t ct_elem16(const void *e) {
  uint16_t v;
  std::memcpy(&v, e, sizeof v);
  return v;
}

// Whether a multibyte class test can look s up; when not, QZ_ENULLARG for a
// null s or QZ_EILSEQ for a locale without a code-set tree is set.
bool ct_mb_lookup_ok(qz_locale *loc, const char *s) {
  if (s == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return false;
  }
  if (loc->codeset_tree == nullptr) {
    qz_set_error(loc, QZ_EILSEQ);
    return false;
  }
  return true;
}

// The pair of a case-tree element, or null for index 0 (no partner) or an
// index the table does not hold.
const qz_case_pair *ct_pair(const qz_locale *loc, const void *elem) {
  const uint16_t ix = ct_elem16(elem);
  if (ix == 0 || ix > loc->case_pair_count || loc->case_pairs == nullptr) return nullptr;
  return &loc->case_pairs[ix];
}

// The partner of a pair in the wanted direction; 0 for none.
qz_wchar ct_partner(const qz_case_pair *pair, bool upper) {
  if (pair == nullptr) return 0;
  return upper ? pair->upper : pair->lower;
}

qz_wchar ct_tow(qz_locale *loc, qz_wchar w, bool upper) {
  if (loc->case_tree == nullptr) {
    qz_set_error(loc, QZ_EILSEQ);
    return w;
  }
  const void *e = qz_bt_wc_lookup(loc, w, loc->case_tree);
  if (e == nullptr) return w;
  const qz_wchar p = ct_partner(ct_pair(loc, e), upper);
  return p != 0 ? p : w;
}

// Multibyte form of a partner into dst; a partner without one writes
// nothing (no partial character) and gives -1 with error 1.
int32_t ct_partner_bytes(qz_locale *loc, char *dst, qz_wchar p) {
  char bytes[4];
  const int32_t len = qz_full_wctomb(loc, bytes, p);
  if (len > 0) std::memcpy(dst, bytes, static_cast<size_t>(len));
  return len;
}

// One character of src into dst after a look-up that examined c bytes and
// found e (null: not a character).
int32_t ct_tom_found(qz_locale *loc, char *dst, const char *src, const void *e, int32_t c,
                     bool upper) {
  const qz_wchar p = e != nullptr ? ct_partner(ct_pair(loc, e), upper) : 0;
  if (p != 0) {
    const int32_t len = ct_partner_bytes(loc, dst, p);
    if (len < 0) return -1;
    return len + 256 * c;
  }
  std::memcpy(dst, src, static_cast<size_t>(c));
  return c + 256 * c;
}

int32_t ct_tom(qz_locale *loc, char *dst, const char *src, bool upper) {
  if (dst == nullptr || src == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return 0;
  }
  if (loc->case_tree == nullptr) {
    qz_set_error(loc, QZ_EILSEQ);
    dst[0] = src[0];
    return 0x101;
  }
  int32_t c = 0;
  const void *e = qz_bt_lookup_len(src, loc->case_tree, &c, loc);
  if (c < 1) c = 1;
  return ct_tom_found(loc, dst, src, e, c, upper);
}

int32_t ct_ntom(qz_locale *loc, char *dst, const char *src, int32_t n, bool upper) {
  if (dst == nullptr || src == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return 0;
  }
  if (loc->case_tree == nullptr) {
    qz_set_error(loc, QZ_EILSEQ);
    return 0;
  }
  int32_t c = 0;
  const void *e = qz_bt_nlookup_len(src, loc->case_tree, n, &c, loc);
  if (e == nullptr) return 0;
  const int32_t r = ct_tom_found(loc, dst, src, e, c, upper);
  return r < 0 ? 0 : r;
}

// Bound of the bytes a look-up from src + from may read: with a one-byte
// terminator, through the first zero byte; with an m-byte terminator, through
// the first run of m zero bytes. Either lies within the string's terminator
// at the latest.
int64_t ct_string_end(const char *src, int64_t from, int32_t m) {
  if (m <= 1) return from + static_cast<int64_t>(std::strlen(src + from)) + 1;
  int64_t run = 0, i = from;
  for (; run < m; ++i) run = src[i] == 0 ? run + 1 : 0;
  return i;
}

int32_t ct_tombs(qz_locale *loc, char *dst, const char *src, bool upper) {
  if (dst == nullptr || src == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return -1;
  }
  const unsigned char *map = upper ? loc->upper_map : loc->lower_map;
  if (map != nullptr) {
    int32_t i = 0;
    for (; src[i] != 0; ++i) dst[i] = static_cast<char>(map[static_cast<unsigned char>(src[i])]);
    dst[i] = 0;
    return i;
  }
  if (loc->case_tree == nullptr) {
    qz_set_error(loc, QZ_EILSEQ);
    return -1;
  }
  // Each character is looked up within the bytes that lie before the
  // string's end, so that a case tree that disagrees with the code set on a
  // character's length (one that runs on through a zero byte) fails with 7
  // instead of reading past the terminator.
  static const char kZeros[4] = {0, 0, 0, 0};
  const int32_t m = qz_ismbsterm(loc, kZeros);  // the terminator's length
  int64_t ps = 0, pd = 0, end = -1;
  while (!qz_ismbsterm(loc, src + ps)) {
    if (ps + m > end) end = ct_string_end(src, ps, m);
    const int64_t avail = end - ps;
    int32_t c = 0;
    const void *e = qz_bt_nlookup_len(src + ps, loc->case_tree,
                                      avail > INT32_MAX ? INT32_MAX : static_cast<int32_t>(avail),
                                      &c, loc);
    if (e == nullptr) return -1;
    if (m == 1 && ps + c == end) {
      // No character of a string with a one-byte terminator holds a zero byte.
      qz_set_error(loc, QZ_EINVAL);
      return -1;
    }
    const qz_wchar p = ct_partner(ct_pair(loc, e), upper);
    if (p != 0) {
      const int32_t len = ct_partner_bytes(loc, dst + pd, p);
      if (len < 0) return -1;
      pd += len;
    } else {
      std::memcpy(dst + pd, src + ps, static_cast<size_t>(c));
      pd += c;
    }
    ps += c;
  }
  qz_mbsterm(loc, dst + pd);
  return pd > INT32_MAX ? INT32_MAX : static_cast<int32_t>(pd);
}

int32_t ct_towcs(qz_locale *loc, qz_wchar *dst, const qz_wchar *src, bool upper) {
  if (dst == nullptr || src == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return -1;
  }
  const unsigned char *map = upper ? loc->upper_map : loc->lower_map;
  size_t i = 0;
  if (map != nullptr) {
    for (; src[i] != 0; ++i) {
      if (src[i] > 0xFF) {
        qz_set_error(loc, QZ_EILSEQ);
        return -1;
      }
      dst[i] = map[src[i]];
    }
  } else {
    if (loc->case_tree == nullptr) {
      qz_set_error(loc, QZ_EILSEQ);
      return -1;
    }
    for (; src[i] != 0; ++i) {
      const void *e = qz_bt_wc_lookup(loc, src[i], loc->case_tree);
      if (e == nullptr) return -1;
      const qz_wchar p = ct_partner(ct_pair(loc, e), upper);
      dst[i] = p != 0 ? p : src[i];
    }
  }
  dst[i] = 0;
  return 0;
}

}  // namespace

extern "C" {

int32_t qz_ctype(qz_locale *loc, const char *name) {
  if (name == nullptr) return 0;
  for (const ct_class_name &c : kFixedClasses)
    if (std::strcmp(name, c.name) == 0) return c.mask;
  if (loc == nullptr || loc->user_classes == nullptr) return 0;
  for (int32_t i = 0; i < loc->user_class_count; ++i) {
    const qz_user_class &u = loc->user_classes[i];
    if (u.name != nullptr && std::strcmp(name, u.name) == 0)
      return static_cast<int32_t>(2048u << (static_cast<uint32_t>(u.number) & 31u));
  }
  return 0;
}

int32_t __qz_im_iswctype(qz_locale *loc, qz_wchar w, int32_t mask) {
  if (loc->codeset_tree == nullptr) {
    qz_set_error(loc, QZ_EILSEQ);
    return 0;
  }
  const void *e = qz_bt_wc_lookup(loc, w, loc->codeset_tree);
  return e != nullptr ? ct_elem16(e) & mask : 0;
}

int32_t __qz_im_ismctype(qz_locale *loc, const char *s, int32_t mask) {
  if (!ct_mb_lookup_ok(loc, s)) return 0;
  const void *e = qz_bt_lookup(s, loc->codeset_tree, loc);
  return e != nullptr ? ct_elem16(e) & mask : 0;
}

int32_t __qvt_qz_im_ismctype(qz_locale *loc, const char *s, int32_t n, int32_t mask) {
  if (!ct_mb_lookup_ok(loc, s)) return 0;
  const void *e = qz_bt_nlookup(s, loc->codeset_tree, n, loc);
  return e != nullptr ? ct_elem16(e) & mask : 0;
}

qz_wchar __qz_im_towupper(qz_locale *loc, qz_wchar w) { return ct_tow(loc, w, true); }
qz_wchar __qz_im_towlower(qz_locale *loc, qz_wchar w) { return ct_tow(loc, w, false); }

int32_t __qz_im_tomupper(qz_locale *loc, char *dst, const char *src) {
  return ct_tom(loc, dst, src, true);
}
int32_t __qz_im_tomlower(qz_locale *loc, char *dst, const char *src) {
  return ct_tom(loc, dst, src, false);
}
int32_t __qvt_qz_im_tomupper(qz_locale *loc, char *dst, const char *src, int32_t n) {
  return ct_ntom(loc, dst, src, n, true);
}
int32_t __qvt_qz_im_tomlower(qz_locale *loc, char *dst, const char *src, int32_t n) {
  return ct_ntom(loc, dst, src, n, false);
}

int32_t qz_tombsupper(qz_locale *loc, char *dst, const char *src) {
  return ct_tombs(loc, dst, src, true);
}
int32_t qz_tombslower(qz_locale *loc, char *dst, const char *src) {
  return ct_tombs(loc, dst, src, false);
}
int32_t qz_towcsupper(qz_locale *loc, qz_wchar *dst, const qz_wchar *src) {
  return ct_towcs(loc, dst, src, true);
}
int32_t qz_towcslower(qz_locale *loc, qz_wchar *dst, const qz_wchar *src) {
  return ct_towcs(loc, dst, src, false);
}

int32_t qz_case_conv_outbuflen(qz_locale *loc, int32_t n) {
  const double f = loc->case_expansion;
  // The factor is checked when the locale is read; a corrupt one or a size
  // that does not fit must not hand the caller a short buffer.
  if (n < 0 || !(f > 0) || f > static_cast<double>(INT32_MAX)) {
    qz_set_error(loc, QZ_ERANGE);
    return -1;
  }
  int64_t t = static_cast<int64_t>(f);
  if (f - static_cast<double>(t) != 0) t += 1;
  const int64_t size = static_cast<int64_t>(n) * t;
  if (size > INT32_MAX) {
    qz_set_error(loc, QZ_ERANGE);
    return -1;
  }
  return static_cast<int32_t>(size);
}

}  // extern "C"
