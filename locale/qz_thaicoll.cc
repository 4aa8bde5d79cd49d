// Thai comparison: one pass over both strings, a state for the leading vowel
// held back on either side, and mark lists kept for the final tie-break. Thai
// sort keys: the primary bytes with each leading vowel moved after its
// consonant, then the marks with their positions.
#include "locale/qz_thaicoll.h"

#include <cstring>

#include "locale/qz_frame.h"

namespace {

enum th_class { TH_BASE = 0, TH_VOWEL = 1, TH_MARK = 2 };

// Class of a byte in the comparison (0xA0, class 3, behaves as a base).
th_class cmp_class(uint8_t b) {
  if (b >= 0xE0 && b <= 0xE4) return TH_VOWEL;
  if (b >= 0xE7 && b <= 0xEC) return TH_MARK;
  return TH_BASE;
}

bool key_vowel(uint8_t b) { return b >= 0xE0 && b <= 0xE4; }
bool key_mark(uint8_t b) { return b >= 0xE7 && b <= 0xEE; }

int32_t order(uint8_t a, uint8_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// One string of the comparison: its cursor, its current byte and its marks.
struct th_side {
  const uint8_t *s;
  int64_t len;
  int64_t i = 0;
  uint8_t c = 0;  // the byte the state machine looks at
  int32_t marks = 0;
  uint8_t list[2 * QZ_THAI_MAX_MARKS];

  th_side(const uint8_t *str, int64_t n) : s(str), len(n) {
    if (n > 0) c = s[0];
  }
  bool out() const { return i >= len; }
  void advance() {
    ++i;
    if (i < len) c = s[i];
  }
  // Records {position, mark} (the position counts from 1 and wraps at 256);
  // marks beyond the list's capacity take no part in the tie-break.
  void mark() {
    if (marks < QZ_THAI_MAX_MARKS) {
      list[2 * marks] = static_cast<uint8_t>((i + 1) & 0xFF);
      list[2 * marks + 1] = s[i];
      ++marks;
    }
    advance();
  }
  bool rest_is_spaces() const {
    for (int64_t k = i; k < len; ++k)
      if (s[k] != 0x20) return false;
    return true;
  }
};

int32_t compare_marks(const th_side &a, const th_side &b) {
  const int32_t na = 2 * a.marks, nb = 2 * b.marks;
  const int32_t n = na < nb ? na : nb;
  for (int32_t k = 0; k < n; ++k)
    if (a.list[k] != b.list[k]) return order(a.list[k], b.list[k]);
  return na < nb ? -1 : na > nb ? 1 : 0;
}

int32_t end_rules(const th_side &a, const th_side &b, bool equal_lengths) {
  if (a.out() && b.out()) return compare_marks(a, b);
  if (a.out()) return b.rest_is_spaces() ? (equal_lengths ? 1 : 0) : -1;
  return a.rest_is_spaces() ? (equal_lengths ? -1 : 0) : 1;
}

// Two leading vowels met together in state 0, after both have advanced.
int32_t vowel_pair_out(const th_side &a, const th_side &b, uint8_t v1, uint8_t v2) {
  const int32_t by = order(v1, v2);
  if (a.out()) return b.out() ? by : (by != 0 ? by : -1);
  return by != 0 ? by : 1;
}

int32_t thai_compare(const uint8_t *s1, int64_t len1, const uint8_t *s2, int64_t len2) {
  if (len1 > 0 && len2 > 0 && s1[0] != s2[0] &&
      ((len1 == 1 && cmp_class(s1[0]) == TH_VOWEL) || (len2 == 1 && cmp_class(s2[0]) == TH_VOWEL)))
    return order(s1[0], s2[0]);
  th_side a(s1, len1), b(s2, len2);
  const bool equal_lengths = len1 == len2;
  if (len1 == 0) return end_rules(a, b, equal_lengths);
  uint8_t h = 0;
  int state = 0;
  while (!a.out() && !b.out()) {
    const uint8_t c1 = a.c, c2 = b.c;
    const th_class k1 = cmp_class(c1), k2 = cmp_class(c2);
    switch (state) {
      case 0:
        if (k1 == TH_BASE && k2 == TH_BASE) {
          if (c1 != c2) return order(c1, c2);
          a.advance();
          b.advance();
        } else if (k1 == TH_BASE && k2 == TH_VOWEL) {
          h = c2;
          b.advance();
          if (b.out()) return c1 > h ? 1 : -1;
          state = 1;
        } else if (k1 != TH_MARK && k2 == TH_MARK) {
          b.mark();
          if (b.out()) return 1;
        } else if (k1 == TH_VOWEL && k2 == TH_BASE) {
          h = c1;
          a.advance();
          if (a.out()) return h > c2 ? 1 : -1;
          state = 2;
        } else if (k1 == TH_VOWEL && k2 == TH_VOWEL) {
          a.advance();
          b.advance();
          if (a.out() || b.out()) return vowel_pair_out(a, b, c1, c2);
          state = 3;
        } else if (k1 == TH_MARK && k2 != TH_MARK) {
          a.mark();
          if (a.out()) return -1;
        } else {
          a.mark();
          b.mark();
        }
        break;
      case 1:  // s2's vowel held; its consonant meets s1's
        if (c1 != c2) return order(c1, c2);
        a.advance();
        b.c = h;
        if (a.out()) return -1;
        state = 4;
        break;
      case 2:  // s1's vowel held
        if (c1 != c2) return order(c1, c2);
        b.advance();
        a.c = h;
        if (b.out()) return 1;
        state = 5;
        break;
      case 3: {  // both passed a leading vowel
        if (c1 != c2) return order(c1, c2);
        const int32_t by = order(s1[a.i - 1], s2[b.i - 1]);
        if (by != 0) return by;
        a.advance();
        b.advance();
        state = 0;
        break;
      }
      case 4:  // c2 stands for s2's held vowel
        if (k1 == TH_VOWEL) {
          h = c1;
          a.advance();
          if (a.out()) return h > c2 ? 1 : -1;
          state = 6;
        } else if (k1 == TH_MARK) {
          a.mark();
          if (a.out()) return -1;
        } else {
          if (c1 != c2) return order(c1, c2);
          a.advance();
          b.advance();
          state = 0;
        }
        break;
      case 5:  // c1 stands for s1's held vowel
        if (k2 == TH_VOWEL) {
          h = c2;
          b.advance();
          if (b.out()) return h > c1 ? -1 : 1;
          state = 6;
        } else if (k2 == TH_MARK) {
          b.mark();
          if (b.out()) return 1;
        } else {
          if (c1 != c2) return order(c1, c2);
          a.advance();
          b.advance();
          state = 0;
        }
        break;
      default:  // 6: a held vowel meets a base character, or a vowel a consonant
        if (c1 != c2) return order(c1, c2);
        a.advance();
        b.advance();
        state = 0;
        break;
    }
  }
  return end_rules(a, b, equal_lengths);
}

}  // namespace

extern "C" {

int32_t __qz_thaismocoll(qz_locale *loc, const char *s1, const char *s2) {
  if (s1 == nullptr || s2 == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return 0;
  }
  return thai_compare(reinterpret_cast<const uint8_t *>(s1), static_cast<int64_t>(std::strlen(s1)),
                      reinterpret_cast<const uint8_t *>(s2), static_cast<int64_t>(std::strlen(s2)));
}

int32_t __qvt_qz_thaismoncoll(qz_locale *loc, const char *s1, int32_t len1, const char *s2,
                              int32_t len2) {
  if (s1 == nullptr || s2 == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return 0;
  }
  if (len1 < -1 || len2 < -1) {
    qz_set_error(loc, QZ_ERANGE);
    return 0;
  }
  if ((len1 == -1) != (len2 == -1)) {
    qz_set_error(loc, QZ_EMIXLEN);
    return 0;
  }
  if (len1 == -1) return __qz_thaismocoll(loc, s1, s2);
  return thai_compare(reinterpret_cast<const uint8_t *>(s1), len1,
                      reinterpret_cast<const uint8_t *>(s2), len2);
}

int32_t __qz_thaismoxfrm(qz_locale *loc, char *out, const char *s, int32_t out_size) {
  if (s == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return -1;
  }
  const uint8_t *p = reinterpret_cast<const uint8_t *>(s);
  const int64_t n = static_cast<int64_t>(std::strlen(s));
  // P holds every byte that is not a mark, M two bytes a mark: the key is
  // written in place, each byte only while it lies inside the room.
  int64_t marks = 0;
  for (int64_t i = 0; i < n; ++i) marks += key_mark(p[i]) ? 1 : 0;
  const int64_t plen = n - marks;
  const int64_t total = plen + 2 * marks;
  if (total > INT32_MAX) {
    qz_set_error(loc, QZ_ERANGE);
    return -1;
  }
  // Out is written to min(out_size, 256) bytes at most, whatever the key's
  // length.
  const int64_t room = out == nullptr || out_size < 0                    ? 0
                       : out_size < int64_t{QZ_THAI_KEY_FILL} ? out_size
                                                               : int64_t{QZ_THAI_KEY_FILL};
  auto put = [&](int64_t at, uint8_t b) {
    if (at < room) out[at] = static_cast<char>(b);
  };
  int64_t kp = 0, km = plen;
  uint8_t a = 1;
  int held = -1;
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    if (key_vowel(b)) {
      if (held < 0) {
        held = b;
      } else {
        put(kp++, b);
        put(kp++, static_cast<uint8_t>(held));
        a = static_cast<uint8_t>(a + 2);
        held = -1;
      }
    } else if (key_mark(b)) {
      put(km++, a);
      put(km++, static_cast<uint8_t>(b - 0xE7 + 0x8E));
    } else {
      put(kp++, b);
      if (held >= 0) put(kp++, static_cast<uint8_t>(held));
      held = -1;
      a = static_cast<uint8_t>(a + 1);
    }
  }
  if (held >= 0) put(kp++, static_cast<uint8_t>(held));
  put(total, 0);
  for (int64_t k = total + 1; k < room; ++k) out[k] = 0;
  return static_cast<int32_t>(total);
}

}  // extern "C"
