// Collation and sort keys over the LC_COLLATE tables, and the code-value
// comparisons. One weight iterator serves every implementation: the general
// one walks wide characters and looks them up in the collation tree, the
// single-byte ones walk bytes and read the tree's root; they differ only in
// the features the locale has, so every slot of a locale gives one order, the
// order of its sort keys.
#include "locale/qz_collate.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "locale/qz_bytetree.h"
#include "locale/qz_collate_load.h"
#include "locale/qz_frame.h"
#include "locale/qz_lcnumeric.h"
#include "locale/qz_mbchar.h"
#include "locale/qz_mbstring.h"

namespace {

constexpr uint32_t kExpansion = QZ_COLL_WEIGHT_EXPANSION;
constexpr uint32_t kTwoPart = QZ_COLL_WEIGHT_TWO_PART;
constexpr uint32_t kLow = 0x3FFF;

int32_t sign_of(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Storage of a call: a small inline array, else one allocation through the
// library's malloc slot.
template <typename T, int N>
class call_buf {
 public:
  call_buf() = default;
  call_buf(const call_buf &) = delete;
  call_buf &operator=(const call_buf &) = delete;
  ~call_buf() {
    if (p_ != inline_) qz_free(p_);
  }
  // Room for n elements; null when memory runs out.
  T *get(int64_t n) {
    if (n <= N) return p_;
    if (static_cast<uint64_t>(n) > SIZE_MAX / sizeof(T)) return nullptr;
    T *p = static_cast<T *>(qz_alloc(static_cast<size_t>(n) * sizeof(T)));
    if (p == nullptr) return nullptr;
    p_ = p;
    return p_;
  }

 private:
  T inline_[N];
  T *p_ = inline_;
};

// ---- character sources ----------------------------------------------------------

// Wide characters, looked up in the collation tree.
struct wide_src {
  const qz_wchar *s;
  qz_wchar at(int64_t i) const { return s[i]; }
  static bool index(qz_locale *loc, qz_wchar w, uint32_t *ix) {
    const void *e = qz_bt_wc_lookup(loc, w, loc->coll_tree);
    if (e == nullptr) return false;
    uint16_t v;
    std::memcpy(&v, e, sizeof v);
    if (v > loc->coll_max_index) {
      qz_set_error(loc, QZ_EILSEQ);
      return false;
    }
    *ix = v;
    return true;
  }
};

// Bytes of a single-byte locale: the element of the byte at the tree's root.
struct byte_src {
  const unsigned char *s;
  qz_wchar at(int64_t i) const { return s[i]; }
  static bool index(qz_locale *loc, qz_wchar w, uint32_t *ix) {
    const qz_byte_tree *t = loc->coll_tree;
    const qz_bt_node *root = t->root;
    const unsigned b = w & 0xFF;
    if (root == nullptr || root->kinds == nullptr || root->kinds[b] != QZ_BT_END) {
      qz_set_error(loc, QZ_EILSEQ);
      return false;
    }
    const uint8_t *e =
        root->elems != nullptr ? root->elems + (static_cast<size_t>(b) << t->slot_shift)
                               : t->default_elem;
    uint16_t v;
    std::memcpy(&v, e, sizeof v);
    if (v > loc->coll_max_index) {
      qz_set_error(loc, QZ_EILSEQ);
      return false;
    }
    *ix = v;
    return true;
  }
};

// Whether some collating element may begin with c: the element-start flag
// below 256, the filter of first characters above it.
inline bool may_begin_element(const qz_locale *loc, qz_wchar c) {
  const int32_t *f = loc->coll_elem_start;
  if (f == nullptr) return true;
  if (c < 256) return f[c] != 0;
  const uint32_t bit = qz_coll_elem_filter_bit(c);
  return (static_cast<uint32_t>(f[256 + bit / 32]) >> (bit % 32) & 1u) != 0;
}

// Bytes of a single-byte locale in the general implementation: the look-up
// of the wide values they convert to (each byte widens to its value), read
// at the root of a tree of one-byte characters; a value above 0xFF (from an
// expansion) is no character of such a tree.
struct sb_wide_src {
  const unsigned char *s;
  qz_wchar at(int64_t i) const { return s[i]; }
  static bool index(qz_locale *loc, qz_wchar w, uint32_t *ix) {
    if (w > 0xFF) {
      qz_set_error(loc, QZ_EILSEQ);
      return false;
    }
    return byte_src::index(loc, w, ix);
  }
};

// The wide values of the n bytes at s of a multibyte locale, as its
// conversion slot gives them when that is the general one (a character's
// value is its bytes, most significant first): a byte that is a whole
// character at the code-set tree's root is its own value. The number of
// values, or -1 with 1 for an invalid or cut character; -2 when the locale
// converts by another slot, which the caller then calls.
int64_t coll_widen(qz_locale *loc, const char *s, int64_t n, qz_wchar *out) {
  if (loc->mbfstowcfs != nullptr && loc->mbfstowcfs != __qvt_qz_im_mbfstowcfs) return -2;
  const qz_byte_tree *t = loc->codeset_tree;
  if (t == nullptr || t->root == nullptr || t->root->kinds == nullptr) {
    qz_set_error(loc, QZ_EILSEQ);
    return -1;
  }
  const uint8_t *kinds = t->root->kinds;
  const bool one = t->min_len <= 1;
  const auto *p = reinterpret_cast<const unsigned char *>(s);
  int64_t k = 0;
  for (int64_t pos = 0; pos < n;) {
    const unsigned b = p[pos];
    if (one && kinds[b] == QZ_BT_END) {
      out[k++] = b;
      ++pos;
      continue;
    }
    int32_t used = 0;
    const int64_t left = n - pos;
    if (qz_bt_nlookup_len(p + pos, t, left > 4 ? 4 : static_cast<int32_t>(left), &used, loc) ==
            nullptr ||
        used <= 0) {
      qz_set_error(loc, QZ_EILSEQ);
      return -1;
    }
    qz_wchar w = 0;
    for (int32_t i = 0; i < used; ++i) w = (w << 8) | p[pos + i];
    out[k++] = w;
    pos += used;
  }
  return k;
}

// Whether the general implementation may read the strings of this locale as
// bytes: a single-byte locale whose collation tree holds one-byte characters.
bool bytes_are_wide(const qz_locale *loc) {
  const qz_byte_tree *t = loc->coll_tree;
  return loc->single_byte && t != nullptr && t->max_len <= 1 && t->min_len <= 1;
}

// Element marks of one string: mark(i) is 1 + the number of the collating
// element that claims position i, or 0. Positions are claimed from the
// start, the first element in table order that matches winning, and only as
// far as a weight iterator has asked: a comparison mostly ends within the
// first characters. Only elements with characters can match; with the
// element-start flags made by the reader they are tried from its list by
// first character, else all in table order.
template <typename Src>
class elem_marks {
 public:
  elem_marks(const qz_locale *loc, Src src, int64_t len, int32_t *marks)
      : loc_(loc), src_(src), len_(len), marks_(marks) {
    if (loc->coll_elem_start != nullptr) {
      listed_ = loc->coll_elem_start[QZ_COLL_ELEM_BY_FIRST];
      by_first_ = loc->coll_elem_start + QZ_COLL_ELEM_BY_FIRST + 1;
    }
  }
  int32_t mark(int64_t pos) {
    while (done_ <= pos) claim();
    return marks_[pos];
  }

 private:
  bool matches(int32_t e, int64_t p) const {
    const qz_coll_element &el = loc_->coll_elems[e];
    if (el.count <= 0 || el.count > len_ - p || el.chars == nullptr) return false;
    int32_t k = 0;
    while (k < el.count && el.chars[k] == src_.at(p + k)) ++k;
    return k == el.count;
  }
  // Claims the positions from done_ on for the element there, or leaves
  // done_ unclaimed.
  void claim() {
    const int64_t p = done_;
    const qz_wchar first = src_.at(p);
    const qz_coll_element *elems = loc_->coll_elems;
    int32_t found = -1;
    if (may_begin_element(loc_, first)) {
      if (by_first_ != nullptr) {
        int32_t lo = 0, hi = listed_;
        while (lo < hi) {
          const int32_t mid = lo + (hi - lo) / 2;
          if (elems[by_first_[mid]].chars[0] < first) lo = mid + 1;
          else hi = mid;
        }
        for (; lo < listed_ && elems[by_first_[lo]].chars[0] == first; ++lo)
          if (matches(by_first_[lo], p)) {
            found = by_first_[lo];
            break;
          }
      } else {
        for (int32_t e = 0; e < loc_->coll_elem_count && found < 0; ++e)
          if (matches(e, p)) found = e;
      }
    }
    if (found < 0) {
      marks_[done_++] = 0;
      return;
    }
    for (int32_t j = 0; j < elems[found].count; ++j) marks_[done_++] = found + 1;
  }

  const qz_locale *loc_;
  Src src_;
  int64_t len_;
  int32_t *marks_;
  int64_t done_ = 0;
  const int32_t *by_first_ = nullptr;
  int32_t listed_ = 0;
};

bool level_backward(const qz_locale *loc, int32_t level) {
  return loc->coll_direction[level] == QZ_COLL_BACKWARD;
}

// The weights of one string at one level, in the level's direction. next()
// gives the weight word (bit 15 kept, bit 14 never set) with the code in
// *code, or 0 once the level has ended for this string.
template <typename Src>
class weight_iter {
 public:
  weight_iter(qz_locale *loc, Src src, int64_t len, elem_marks<Src> *marks, int32_t level)
      : loc_(loc), src_(src), len_(len), marks_(marks), table_(loc->coll_weights[level]),
        back_(level_backward(loc, level)), pos_(back_ ? len - 1 : 0) {}

  uint32_t next(qz_wchar *code) {
    for (;;) {
      if (ended_) return 0;
      uint32_t ix = 0;
      qz_wchar c;
      if (exp_ != nullptr) {
        c = exp_->chars[exp_next_];
        exp_next_ += back_ ? -1 : 1;
        const bool last = --exp_left_ == 0;
        if (last) {
          exp_ = nullptr;
          move(exp_step_);
        }
        if (!Src::index(loc_, c, &ix)) return end();
        const uint32_t w = table_[ix];
        if (w & kExpansion) continue;  // no expansion inside an expansion
        if (deliverable(w)) return give(w, c, code);
        if ((w & kLow) == 0) return end();
        continue;
      }
      if (pos_ < 0 || pos_ >= len_) return end();
      int64_t step = 1;
      const int32_t mark = marks_ != nullptr ? marks_->mark(pos_) : 0;
      if (mark > 0) {
        const qz_coll_element &el = loc_->coll_elems[mark - 1];
        ix = el.index;
        c = 1;
        step = el.count;
      } else {
        c = src_.at(pos_);
        if (!Src::index(loc_, c, &ix)) return end();
      }
      const uint32_t w = table_[ix];
      if (w & kExpansion) {
        const uint32_t x = w & kLow;
        if (x < static_cast<uint32_t>(loc_->coll_exp_count) && loc_->coll_exps[x].count > 0 &&
            loc_->coll_exps[x].chars != nullptr) {
          exp_ = &loc_->coll_exps[x];
          exp_left_ = exp_->count;
          exp_next_ = back_ ? exp_->count - 1 : 0;
          exp_step_ = step;
        } else {
          move(step);  // an empty expansion weighs nothing
        }
        continue;
      }
      move(step);
      if (deliverable(w)) return give(w, c, code);
      if ((w & kLow) == 0) return end();
    }
  }

 private:
  // Low part 0 ends the level, low part 1 is ignorable.
  static bool deliverable(uint32_t w) { return (w & kLow) > 1; }
  uint32_t give(uint32_t w, qz_wchar c, qz_wchar *code) {
    *code = (w & kTwoPart) ? c : 0;
    return w;
  }
  uint32_t end() {
    ended_ = true;
    return 0;
  }
  void move(int64_t step) { pos_ += back_ ? -step : step; }

  qz_locale *loc_;
  Src src_;
  int64_t len_;
  elem_marks<Src> *marks_;
  const uint16_t *table_;
  bool back_;
  int64_t pos_;
  bool ended_ = false;
  const qz_coll_expansion *exp_ = nullptr;
  int32_t exp_next_ = 0, exp_left_ = 0;
  int64_t exp_step_ = 1;
};

// Whether no collating element matches at byte pos of the n bytes at p (n
// -1: of the string ended by its zero byte), whose
// character c may begin one (starts: the element-start flags): the elements
// listed for c (first in table order first) are matched against the bytes
// after it while those are one-byte characters (cs_kinds: the code-set root's
// kinds of a multibyte locale, which a byte must be below 0x80 and whole at;
// null when every byte is a character); false when one matches or when its
// later characters cannot be told from bytes.
__attribute__((noinline)) bool no_element_at(const qz_locale *loc, const int32_t *starts,
                                             const uint8_t *cs_kinds, const unsigned char *p,
                                             int64_t pos, int64_t n, unsigned c) {
  const qz_coll_element *elems = loc->coll_elems;
  const int32_t listed = starts[QZ_COLL_ELEM_BY_FIRST];
  const int32_t *by = starts + QZ_COLL_ELEM_BY_FIRST + 1;
  int32_t lo = 0, hi = listed;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (elems[by[mid]].chars[0] < c) lo = mid + 1;
    else hi = mid;
  }
  for (; lo < listed && elems[by[lo]].chars[0] == c; ++lo) {
    const qz_coll_element &el = elems[by[lo]];
    if (el.count <= 0 || (n >= 0 && el.count > n - pos)) continue;
    int32_t k = 1;
    for (; k < el.count; ++k) {
      const unsigned b = p[pos + k];
      if (n < 0 && b == 0) break;  // the string ends first: no match
      if (cs_kinds != nullptr && (b >= 0x80 || cs_kinds[b] != QZ_BT_END)) return false;
      if (el.chars[k] != b) break;
    }
    if (k == el.count) return false;
  }
  return true;
}

// The weights of simple characters read straight from bytes, for the fast
// roads: a simple character is a character of the code set whose wide value
// is its bytes (any byte of a single-byte locale; a byte below 0x80 that is a
// whole character at the code-set tree's root, or a longer character when
// the locale converts by the general slot, otherwise), found in the
// collation tree, where no collating element matches (a character that may
// begin one is simple only when the bytes after it show that none does),
// whose weight at the level is plain (no expansion, no second part, not 0;
// the key road also takes a second part, the character's code being its
// wide value). On such characters the weight iterators deliver exactly these
// weights, the ignorable ones (1) skipped.
class simple_bytes {
 public:
  explicit simple_bytes(const qz_locale *loc) : loc_(loc) {
    const qz_byte_tree *ct = loc->coll_tree;
    if (ct == nullptr || ct->root == nullptr || ct->root->kinds == nullptr || ct->min_len > 1) return;
    if (!loc->single_byte) {
      const qz_byte_tree *t = loc->codeset_tree;
      if (t == nullptr || t->root == nullptr || t->root->kinds == nullptr || t->min_len > 1) return;
      cs_tree_ = t;
      cs_kinds_ = t->root->kinds;
      wide_ok_ = loc->mbfstowcfs == nullptr || loc->mbfstowcfs == __qvt_qz_im_mbfstowcfs;
    }
    if (loc->coll_elem_count > 0) {
      starts_ = loc->coll_elem_start;
      if (starts_ == nullptr) return;
    }
    tree_ = ct;
  }
  bool usable() const { return tree_ != nullptr; }
  bool bytes_only() const { return cs_kinds_ == nullptr; }
  // The collation index of the character at byte pos of the n checked bytes
  // at p, its length in *used; -1 when it is not a simple character at any
  // level.
  __attribute__((always_inline)) int32_t index_at(const unsigned char *p, int64_t pos, int64_t n,
                                                  int32_t *used) const {
    const unsigned c = p[pos];
    *used = 1;
    if (cs_kinds_ != nullptr && (c >= 0x80 || cs_kinds_[c] != QZ_BT_END))
      return long_index(p, pos, n, used);
    return byte_index(p, pos, n);
  }
  // The same for a locale whose characters are its bytes (single-byte).
  __attribute__((always_inline)) int32_t byte_index(const unsigned char *p, int64_t pos,
                                                    int64_t n) const {
    const unsigned c = p[pos];
    const qz_bt_node *root = tree_->root;
    if (root->kinds[c] != QZ_BT_END) return -1;
    if (starts_ != nullptr && starts_[c] != 0 && !no_element_at(loc_, starts_, cs_kinds_, p, pos, n, c))
      return -1;
    uint16_t ix;
    std::memcpy(&ix,
                root->elems != nullptr ? root->elems + (static_cast<size_t>(c) << tree_->slot_shift)
                                       : tree_->default_elem,
                sizeof ix);
    return ix > loc_->coll_max_index ? -1 : ix;
  }
  // Bits 0-13 of the weight of index ix in table (1 ignorable), or 0 when it
  // is not plain there.
  static uint32_t plain(const uint16_t *table, int32_t ix) {
    const uint32_t w = table[ix];
    return (w & (kExpansion | kTwoPart)) ? 0 : w & kLow;
  }

 private:
  // A character of more than one byte (or not whole at the code-set root):
  // its wide value is its bytes, most significant first, as coll_widen makes
  // it; one that may begin an element is left to the weight iterator.
  __attribute__((noinline)) int32_t long_index(const unsigned char *p, int64_t pos, int64_t n, int32_t *used) const {
    if (!wide_ok_) return -1;
    const int64_t left = n - pos;
    int32_t len = 0;
    if (qz_bt_nlookup_len(p + pos, cs_tree_, left > 4 ? 4 : static_cast<int32_t>(left), &len,
                          nullptr) == nullptr ||
        len <= 0)
      return -1;
    qz_wchar w = 0;
    for (int32_t i = 0; i < len; ++i) w = (w << 8) | p[pos + i];
    if (starts_ != nullptr && may_begin_element(loc_, w)) return -1;
    const void *e = qz_bt_wc_lookup(nullptr, w, tree_);
    if (e == nullptr) return -1;
    uint16_t v;
    std::memcpy(&v, e, sizeof v);
    if (v > loc_->coll_max_index) return -1;
    *used = len;
    return v;
  }
  const qz_locale *loc_;
  const qz_byte_tree *tree_ = nullptr;
  const qz_byte_tree *cs_tree_ = nullptr;
  const uint8_t *cs_kinds_ = nullptr;
  const int32_t *starts_ = nullptr;
  bool wide_ok_ = false;
};

// The level-1 fast road of a comparison: both strings' level-1 weights
// while every character met is simple. The first differing weights give the
// result, as the weight iterators would; anything else (a character that is
// not simple, equal weights to the end of both) leaves it to the general
// comparison, which starts over: false. The strings are n1 and n2 bytes of
// checked characters; Bytes: every character is one byte.
template <bool Bytes>
bool level1_walk(const simple_bytes &sb, const uint16_t *table, const unsigned char *a, int64_t n1,
                 const unsigned char *b, int64_t n2, int32_t *result) {
  int64_t i = 0, j = 0;
  for (;;) {
    uint32_t wa = 0, wb = 0;
    while (i < n1) {
      int32_t used = 1;
      const int32_t x = Bytes ? sb.byte_index(a, i, n1) : sb.index_at(a, i, n1, &used);
      wa = x < 0 ? 0 : simple_bytes::plain(table, x);
      if (wa == 0) return false;
      i += used;
      if (wa > 1) break;
      wa = 0;
    }
    while (j < n2) {
      int32_t used = 1;
      const int32_t x = Bytes ? sb.byte_index(b, j, n2) : sb.index_at(b, j, n2, &used);
      wb = x < 0 ? 0 : simple_bytes::plain(table, x);
      if (wb == 0) return false;
      j += used;
      if (wb > 1) break;
      wb = 0;
    }
    if (wa == 0 && wb == 0) return false;  // level 1 equal: the other levels decide
    if (wa != wb) {
      *result = wa < wb ? -1 : 1;
      return true;
    }
  }
}

bool level1_fast(qz_locale *loc, const unsigned char *a, int64_t n1, const unsigned char *b,
                 int64_t n2, int32_t *result) {
  if (loc->coll_levels < 1 || loc->coll_weights[0] == nullptr || level_backward(loc, 0))
    return false;
  const simple_bytes sb(loc);
  if (!sb.usable()) return false;
  const uint16_t *table = loc->coll_weights[0];
  return sb.bytes_only() ? level1_walk<true>(sb, table, a, n1, b, n2, result)
                         : level1_walk<false>(sb, table, a, n1, b, n2, result);
}

// Level-by-level comparison of two strings of one source kind.
template <typename Src>
int32_t coll_compare(qz_locale *loc, Src a, int64_t la, Src b, int64_t lb) {
  if (loc->coll_tree == nullptr) return 0;
  call_buf<int32_t, 128> ma, mb;
  int32_t *marks_a = nullptr, *marks_b = nullptr;
  if (loc->coll_elem_count > 0) {
    marks_a = ma.get(la);
    marks_b = mb.get(lb);
    if (marks_a == nullptr || marks_b == nullptr) {
      qz_set_error(loc, QZ_ENOMEM);
      return 0;
    }
  }
  elem_marks<Src> ema(loc, a, la, marks_a), emb(loc, b, lb, marks_b);
  elem_marks<Src> *pa = marks_a != nullptr ? &ema : nullptr;
  elem_marks<Src> *pb = marks_b != nullptr ? &emb : nullptr;
  int32_t levels = loc->coll_levels;
  if (levels > QZ_LC_MAX_LEVELS) levels = QZ_LC_MAX_LEVELS;
  for (int32_t l = 0; l < levels; ++l) {
    if (loc->coll_weights[l] == nullptr) continue;
    weight_iter<Src> ia(loc, a, la, pa, l), ib(loc, b, lb, pb, l);
    for (;;) {
      qz_wchar ca = 0, cb = 0;
      const uint32_t wa = ia.next(&ca);
      const uint32_t wb = ib.next(&cb);
      if (wa == 0 && wb == 0) break;
      const uint32_t xa = wa & kLow, xb = wb & kLow;
      if (xa != xb) return xa < xb ? -1 : 1;
      if ((wa & kTwoPart) && ca != cb) return ca < cb ? -1 : 1;
    }
  }
  return 0;
}

// ---- sort keys -------------------------------------------------------------------

int32_t digits_for(uint64_t range) {
  if (range < 254) return 1;
  if (range <= 64515) return 2;
  if (range <= 16387063) return 3;
  if (range <= 4162314255ull) return 4;
  return 5;
}

struct key_out {
  char *out;
  int64_t room;
  int64_t k = 0;
  // Check false: the caller has made sure that the byte fits.
  template <bool Check = true>
  void put(unsigned b) {
    if (!Check || k < room) out[k] = static_cast<char>(b);
    ++k;
  }
  bool fits(int64_t bytes) const { return bytes <= room - k; }
  // v (already less 2) in base 254, digits + 2, in n digits; a value that
  // the digits cannot hold is written as the largest they can.
  template <bool Check = true>
  void group(uint64_t v, int32_t n) {
    // One and two digits (the weights of most locales) with constant
    // divisors.
    if (n == 1) {
      put<Check>(static_cast<unsigned>(v >= 254 ? 253 : v) + 2);
      return;
    }
    if (n == 2) {
      const uint32_t x = v >= 254u * 254u ? 254u * 254u - 1 : static_cast<uint32_t>(v);
      put<Check>(x / 254 + 2);
      put<Check>(x % 254 + 2);
      return;
    }
    if (v < 254) {
      // A small value (the code of a one-byte character): zero digits first.
      for (int32_t i = 1; i < n; ++i) put<Check>(2);
      put<Check>(static_cast<unsigned>(v) + 2);
      return;
    }
    // Three to five digits: least significant first by the constant
    // divisor, then written in order.
    uint64_t top = 1;
    for (int32_t i = 0; i < n; ++i) top *= 254;
    if (v >= top) v = top - 1;
    unsigned d[5];
    for (int32_t i = n - 1; i >= 0; --i) {
      d[i] = static_cast<unsigned>(v % 254) + 2;
      v /= 254;
    }
    for (int32_t i = 0; i < n; ++i) put<Check>(d[i]);
  }
};

uint64_t code_range(qz_locale *loc) {
  switch (qz_mb_loc_max(loc)) {
    case 1: return 255;
    case 2: return 65535;
    case 3: return 16777215;
    default: return 4294967295ull;
  }
}

// What one character of weight word w (its code c) delivers at a level, as
// the weight iterator gives it, written to key: the digit groups of its
// weight, or of its expansion's weights in the level's direction, with the
// code's group after a weight with a second part. False when the level ends
// at it (a zero weight, a character of its expansion not in the collation
// tree). An expansion's groups are always written with checks.
template <bool Check>
bool weigh_into(qz_locale *loc, const uint16_t *table, bool back, uint32_t w, qz_wchar c,
                int32_t wdigits, int32_t cdigits, key_out *key) {
  if ((w & kExpansion) == 0) {
    const uint32_t low = w & kLow;
    if (low == 0) return false;
    if (low == 1) return true;
    key->group<Check>(low - 2, wdigits);
    if (w & kTwoPart) key->group<Check>(c < 2 ? 0 : c - 2, cdigits);
    return true;
  }
  const uint32_t x = w & kLow;
  if (x >= static_cast<uint32_t>(loc->coll_exp_count) || loc->coll_exps[x].count <= 0 ||
      loc->coll_exps[x].chars == nullptr)
    return true;  // an empty expansion weighs nothing
  const qz_coll_expansion &e = loc->coll_exps[x];
  for (int32_t i = 0; i < e.count; ++i) {
    const qz_wchar ec = e.chars[back ? e.count - 1 - i : i];
    uint32_t cx = 0;
    if (!wide_src::index(loc, ec, &cx)) return false;
    const uint32_t cw = table[cx];
    if (cw & kExpansion) continue;  // no expansion inside an expansion
    const uint32_t low = cw & kLow;
    if (low == 0) return false;
    if (low == 1) continue;
    key->group<true>(low - 2, wdigits);
    if (cw & kTwoPart) key->group<true>(ec < 2 ? 0 : ec - 2, cdigits);
  }
  return true;
}

// The key of one level from the indexes and codes of a string of simple
// characters, in the level's direction, from character *from on: 1 done, 0
// when the level ends at a character (for the weight iterator to do), 2 when
// the unchecked walk meets an expansion at *from (whose writes the room was
// not measured for).
template <bool Check>
int level_key_walk(qz_locale *loc, const uint16_t *table, bool back, const uint16_t *ix,
                   const qz_wchar *codes, int64_t n, int32_t wdigits, int32_t cdigits, key_out *key,
                   int64_t *from) {
  for (int64_t i = *from; i < n; ++i) {
    const int64_t at = back ? n - 1 - i : i;
    const uint32_t w = table[ix[at]];
    if (!Check && (w & kExpansion)) {
      *from = i;
      return 2;
    }
    if (!weigh_into<Check>(loc, table, back, w, codes[at], wdigits, cdigits, key)) return 0;
  }
  return 1;
}

// The same, unchecked writes while the longest key of plain weights fits;
// false with the key back where it was when the level ends at a character.
bool level_key_fast(qz_locale *loc, const uint16_t *table, bool back, const uint16_t *ix,
                    const qz_wchar *codes, int64_t n, int32_t wdigits, int32_t cdigits,
                    key_out *key) {
  const int64_t start = key->k;
  int64_t from = 0;
  int r = 2;
  if (key->fits(n * (wdigits + cdigits)))
    r = level_key_walk<false>(loc, table, back, ix, codes, n, wdigits, cdigits, key, &from);
  if (r == 2) r = level_key_walk<true>(loc, table, back, ix, codes, n, wdigits, cdigits, key, &from);
  if (r == 0) key->k = start;
  return r != 0;
}

// raw: the string's bytes (raw_len of them) when src holds their wide values
// byte for byte or as coll_widen makes them, for the fast road of each
// level; null otherwise. The road is taken when every character is simple:
// their indexes are read once for all levels.
template <typename Src>
int64_t coll_key(qz_locale *loc, Src src, int64_t len, char *out, int32_t out_size,
                 const unsigned char *raw = nullptr, int64_t raw_len = 0) {
  call_buf<int32_t, 128> mbuf;
  int32_t *marks = nullptr;
  if (loc->coll_elem_count > 0) {
    marks = mbuf.get(len);
    if (marks == nullptr) {
      qz_set_error(loc, QZ_ENOMEM);
      return -1;
    }
  }
  elem_marks<Src> em(loc, src, len, marks);
  elem_marks<Src> *pm = marks != nullptr ? &em : nullptr;
  const uint64_t top = loc->coll_max_weight > 2 ? static_cast<uint64_t>(loc->coll_max_weight) : 2;
  const int32_t wdigits = digits_for(top);
  const uint64_t crange = code_range(loc);
  const int32_t cdigits = digits_for(crange);
  key_out key{out, out == nullptr ? 0 : out_size};
  int32_t levels = loc->coll_levels;
  if (levels > QZ_LC_MAX_LEVELS) levels = QZ_LC_MAX_LEVELS;
  call_buf<uint16_t, 256> ixbuf;
  call_buf<qz_wchar, 256> codebuf;
  uint16_t *ix = nullptr;
  qz_wchar *codes = nullptr;
  int64_t ix_len = 0;  // characters
  if (raw != nullptr) {
    const simple_bytes sb(loc);
    if (sb.usable()) {
      ix = ixbuf.get(raw_len);
      codes = codebuf.get(raw_len);
    }
    if (codes == nullptr) ix = nullptr;
    for (int64_t i = 0; ix != nullptr && i < raw_len;) {
      int32_t used = 1;
      const int32_t x = sb.index_at(raw, i, raw_len, &used);
      if (x < 0) {
        ix = nullptr;
        break;
      }
      qz_wchar code = raw[i];
      for (int32_t b = 1; b < used; ++b) code = (code << 8) | raw[i + b];
      codes[ix_len] = code;
      ix[ix_len++] = static_cast<uint16_t>(x);
      i += used;
    }
  }
  for (int32_t l = 0; l < levels; ++l) {
    if (l > 0) key.put(1);
    if (loc->coll_weights[l] == nullptr || loc->coll_tree == nullptr) continue;
    if (ix != nullptr &&
        level_key_fast(loc, loc->coll_weights[l], level_backward(loc, l), ix, codes, ix_len,
                       wdigits, cdigits, &key))
      continue;
    weight_iter<Src> it(loc, src, len, pm, l);
    for (;;) {
      qz_wchar code = 0;
      const uint32_t w = it.next(&code);
      if (w == 0) break;
      key.group((w & kLow) - 2, wdigits);
      if (w & kTwoPart) key.group(code < 2 ? 0 : code - 2, cdigits);
    }
  }
  if (key.k < key.room) out[key.k] = 0;
  return key.k;
}

int32_t key_result(qz_locale *loc, int64_t k) {
  if (k > INT32_MAX) {
    qz_set_error(loc, QZ_ERANGE);
    return -1;
  }
  return static_cast<int32_t>(k);
}

// ---- code-set order ----------------------------------------------------------------

// Bytes of the multibyte form of a wide value (as qz_mbchar.h states).
int32_t wide_form_len(qz_locale *loc, qz_wchar w) {
  int32_t m = loc->single_byte ? 1 : qz_mb_loc_min(loc);
  if (m < 1) m = 1;
  if (w > 0xFFFFFF) return 4;
  if (w > 0xFFFF) return m > 3 ? m : 3;
  if (w > 0xFF) return m > 2 ? m : 2;
  return m;
}

// Two wide strings in the byte order of their multibyte forms, which is the
// order of the code-set-order sort key.
int32_t wide_byte_order(qz_locale *loc, const qz_wchar *a, int64_t la, const qz_wchar *b,
                        int64_t lb) {
  const int64_t n = la < lb ? la : lb;
  for (int64_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const int32_t na = wide_form_len(loc, a[i]), nb = wide_form_len(loc, b[i]);
    const int32_t m = na < nb ? na : nb;
    for (int32_t j = 0; j < m; ++j) {
      const unsigned x = (a[i] >> (8 * (na - 1 - j))) & 0xFF;
      const unsigned y = (b[i] >> (8 * (nb - 1 - j))) & 0xFF;
      if (x != y) return x < y ? -1 : 1;
    }
    return na < nb ? -1 : 1;
  }
  return sign_of(la - lb);
}

// Two multibyte strings of n1 and n2 bytes, by their bytes.
int32_t bytes_order(const char *a, int64_t na, const char *b, int64_t nb) {
  const int64_t n = na < nb ? na : nb;
  const auto *x = reinterpret_cast<const unsigned char *>(a);
  const auto *y = reinterpret_cast<const unsigned char *>(b);
  if (n <= 16) {
    // Short strings mostly part at their first bytes: no call for them.
    for (int64_t i = 0; i < n; ++i)
      if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  } else {
    const int r = std::memcmp(a, b, static_cast<size_t>(n));
    if (r != 0) return r < 0 ? -1 : 1;
  }
  return sign_of(na - nb);
}

// The node reached from the root of t by the first byte f of a character of
// two or more bytes, with its kinds; null when f begins none.
inline const qz_bt_node *pair_node(const qz_byte_tree *t, unsigned f) {
  const qz_bt_node *root = t->root;
  if (root->kinds[f] != QZ_BT_CONTINUE || root->child_ix == nullptr || root->children == nullptr)
    return nullptr;
  const unsigned k = root->child_ix[f];
  if (static_cast<int32_t>(k) >= root->child_count) return nullptr;
  const qz_bt_node *c = root->children[k];
  return c != nullptr && c->kinds != nullptr ? c : nullptr;
}

// Whether the two bytes at p are one character of the code set of tree t, as
// the tree's look-up walks them (for the common two-byte characters).
inline bool cs_pair(const qz_byte_tree *t, const unsigned char *p) {
  const qz_bt_node *c = pair_node(t, p[0]);
  return c != nullptr && c->kinds[p[1]] == QZ_BT_END;
}

// Whether the locale's code set has every byte 0x01-0x7F as a whole
// character at the root of its tree (qz_lc_tables found it so).
inline bool ascii_whole(const qz_locale *loc) {
  return loc->ascii_tree != nullptr && loc->ascii_tree == loc->codeset_tree;
}

// The bytes before the zero byte at p when all of them are below 0x80, else
// -1. By aligned blocks: an aligned block holding the zero byte lies within
// the string's page, and the bytes of the first block before p and of the
// last after the zero byte are masked off (hence no address checks here).
// Short strings, the most compared, end within the two 16-byte blocks read
// first, without a branch a byte.
__attribute__((no_sanitize("address"))) int64_t ascii_len(const unsigned char *p) {
  int64_t base = 0;
#if defined(__SSE2__)
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  const unsigned skew = static_cast<unsigned>(a & 15);
  if ((a & 4095) - skew <= 4096 - 32) {
    const auto *q = reinterpret_cast<const __m128i *>(a - skew);
    const __m128i x0 = _mm_load_si128(q), x1 = _mm_load_si128(q + 1);
    const __m128i zero = _mm_setzero_si128();
    const uint32_t z =
        (static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x0, zero))) |
         static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x1, zero))) << 16) >>
        skew;
    const uint32_t h = (static_cast<uint32_t>(_mm_movemask_epi8(x0)) |
                        static_cast<uint32_t>(_mm_movemask_epi8(x1)) << 16) >>
                       skew;
    if (z != 0) {
      const int n = __builtin_ctz(z);
      return (h & ((1u << n) - 1)) != 0 ? -1 : n;
    }
    if (h != 0) return -1;
    base = 32 - skew;
  }
#endif
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const unsigned char *s = p + base;
  const uintptr_t skew8 = reinterpret_cast<uintptr_t>(s) & 7;
  const unsigned char *w = s - skew8;
  uint64_t v;
  __builtin_memcpy(&v, w, sizeof v);
  // The bytes before s count as 0x01: not zero, no high bit (little-endian
  // order: the first byte is the lowest).
  const uint64_t before = skew8 == 0 ? 0 : (~0ull >> (64 - 8 * skew8));
  v = (v & ~before) | (kOnes & before);
  for (;;) {
    const uint64_t zero = (v - kOnes) & ~v & kHigh;
    if (zero != 0) {
      const int z = __builtin_ctzll(zero) / 8;  // the first zero byte
      const uint64_t kept = z == 0 ? 0 : (~0ull >> (64 - 8 * z));
      if ((v & kHigh & kept) != 0) return -1;
      return static_cast<int64_t>(w + z - p);
    }
    if ((v & kHigh) != 0) return -1;
    w += 8;
    __builtin_memcpy(&v, w, sizeof v);
  }
}

// Whether the NUL-terminated strings at a and b both end within the two
// aligned 16-byte blocks that hold their first bytes, those blocks lying in
// one page each; Ascii: and no byte before either end is from 0x80 on. The
// common case of the rests of two compared words, read side by side with
// one branch; false leaves them to the checks that read them by bytes or
// words (which also serve rests that reach a page's end).
template <bool Ascii>
__attribute__((no_sanitize("address"))) bool both_end_near(const unsigned char *a,
                                                           const unsigned char *b) {
#if defined(__SSE2__)
  const uintptr_t pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
  const unsigned sa = static_cast<unsigned>(pa & 15), sb = static_cast<unsigned>(pb & 15);
  if ((pa & 4095) - sa > 4096 - 32 || (pb & 4095) - sb > 4096 - 32) return false;
  const auto *qa = reinterpret_cast<const __m128i *>(pa - sa);
  const auto *qb = reinterpret_cast<const __m128i *>(pb - sb);
  const __m128i a0 = _mm_load_si128(qa), a1 = _mm_load_si128(qa + 1);
  const __m128i b0 = _mm_load_si128(qb), b1 = _mm_load_si128(qb + 1);
  const __m128i zero = _mm_setzero_si128();
  const auto mask = [](__m128i x0, __m128i x1) {
    return static_cast<uint32_t>(_mm_movemask_epi8(x0)) |
           static_cast<uint32_t>(_mm_movemask_epi8(x1)) << 16;
  };
  const uint32_t za = mask(_mm_cmpeq_epi8(a0, zero), _mm_cmpeq_epi8(a1, zero)) >> sa;
  const uint32_t zb = mask(_mm_cmpeq_epi8(b0, zero), _mm_cmpeq_epi8(b1, zero)) >> sb;
  if (za == 0 || zb == 0) return false;
  if (!Ascii) return true;
  // The bytes up to the first zero: za ^ (za - 1) (the zero byte has no
  // high bit).
  const uint32_t ha = mask(a0, a1) >> sa, hb = mask(b0, b1) >> sb;
  return ((ha & (za ^ (za - 1))) | (hb & (zb ^ (zb - 1)))) == 0;
#else
  (void)a;
  (void)b;
  return false;
#endif
}

// Checks that a multibyte string is made of characters: n bytes, or for n
// -1 the bytes before the terminator, whose number it returns; -1 with 1.
// Single-byte locales take every byte as a character. A byte that is a whole
// character at the tree's root is taken from the root's kinds at once, and in
// ASCII-based code sets eight bytes below 0x80 at a time.
int64_t cs_scan(qz_locale *loc, const char *s, int64_t n, bool ascii_tried = false) {
  if (loc->single_byte) return n < 0 ? static_cast<int64_t>(std::strlen(s)) : n;
  const qz_byte_tree *t = loc->codeset_tree;
  if (t == nullptr || t->root == nullptr || t->root->kinds == nullptr) {
    qz_set_error(loc, QZ_EILSEQ);
    return -1;
  }
  const uint8_t *kinds = t->root->kinds;
  const int32_t m = t->min_len > 1 ? t->min_len : 1;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  int64_t pos = 0;
  if (n < 0 && !ascii_tried && ascii_whole(loc)) {
    const int64_t k = ascii_len(p);
    if (k >= 0) return k;
  }
  if (m == 1 && n < 0) {
    for (;;) {
      const unsigned b = p[pos];
      if (b == 0) return pos;
      if (kinds[b] != QZ_BT_END) break;
      ++pos;
    }
  }
  for (;;) {
    if (n >= 0 && pos >= n) return pos;
    const unsigned b = p[pos];
    if (m == 1) {
      if (n < 0 && b == 0) return pos;
      if (kinds[b] == QZ_BT_END) {
        ++pos;
        continue;
      }
    }
    int32_t used = 0;
    const int64_t left = n < 0 ? 4 : n - pos;
    if (m == 1 && left >= 2 && cs_pair(t, p + pos)) {
      pos += 2;
      continue;
    }
    if (qz_bt_nlookup_len(p + pos, t, left > 4 ? 4 : static_cast<int32_t>(left), &used, loc) ==
        nullptr) {
      qz_set_error(loc, QZ_EILSEQ);
      return -1;
    }
    if (n < 0) {
      bool zero = true;
      for (int32_t i = 0; i < used; ++i) zero = zero && p[pos + i] == 0;
      if (zero) return pos;
    }
    pos += used;
  }
}

// The bytes before the zero byte at p, or -1 when one of them is not a whole
// character at the tree's root (the common case of one-byte characters is
// read without a branch a byte).
int64_t root_whole(const uint8_t *kinds, const unsigned char *p) {
  unsigned bad = 0;
  size_t i = 0;
  for (; p[i] != 0; ++i) bad |= kinds[p[i]] ^ QZ_BT_END;
  return bad == 0 ? static_cast<int64_t>(i) : -1;
}

// Code-set order of two NUL-terminated strings of a multibyte locale, checking
// every character of both; 0 with 1 when either holds an invalid character.
int32_t cs_compare(qz_locale *loc, const char *s1, const char *s2) {
  const qz_byte_tree *t = loc->codeset_tree;
  int64_t n1 = -1, n2 = -1;
  if (t != nullptr && t->root != nullptr && t->root->kinds != nullptr && t->min_len <= 1) {
    const uint8_t *kinds = t->root->kinds;
    n1 = root_whole(kinds, reinterpret_cast<const unsigned char *>(s1));
    n2 = root_whole(kinds, reinterpret_cast<const unsigned char *>(s2));
  }
  if (n1 < 0) n1 = cs_scan(loc, s1, -1);
  if (n1 >= 0 && n2 < 0) n2 = cs_scan(loc, s2, -1);
  return n1 < 0 || n2 < 0 ? 0 : bytes_order(s1, n1, s2, n2);
}

// Byte length of a multibyte string for a comparison: len, or for -1 the bytes
// before the terminator; -1 with 1 for an invalid NUL-terminated string.
int64_t mb_len_of(qz_locale *loc, const char *s, int32_t len) {
  if (len >= 0) return len;
  return cs_scan(loc, s, -1);
}

// ---- Thai mode of the wide functions ---------------------------------------------

// Multibyte form of n wide values into buf (4 bytes a value); its byte length,
// or -1.
int64_t thai_narrow(qz_locale *loc, const qz_wchar *ws, int64_t n, char *buf) {
  const int64_t size = n * 4;
  if (size > INT32_MAX) {
    qz_set_error(loc, QZ_ERANGE);
    return -1;
  }
  const int32_t len = static_cast<int32_t>(n), room = static_cast<int32_t>(size);
  if (n == 0) return 0;
  return loc->single_byte ? __qvt_qz_is_wcstombs(loc, buf, ws, len, room)
                          : __qvt_qz_full_wcstombs(loc, buf, ws, len, room);
}

// Checked arguments of a comparison with two lengths: true to go on, else
// the error is set: 2 first, then 56 before 9 for wide strings and 9 before
// 56 for multibyte ones, as in the string functions.
bool coll_args(qz_locale *loc, const void *a, int32_t la, const void *b, int32_t lb, bool wide) {
  if (a == nullptr || b == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return false;
  }
  const bool mixed = (la == -1) != (lb == -1);
  const bool below = la < -1 || lb < -1;
  if (mixed && (wide || !below)) {
    qz_set_error(loc, QZ_EMIXLEN);
    return false;
  }
  if (below) {
    qz_set_error(loc, QZ_ERANGE);
    return false;
  }
  return true;
}

// ---- per-byte rows ---------------------------------------------------------------


// The row of the character b (collation index ix) at level l: what the
// weight iterator delivers for it there, as the sort key writes it. False
// when the level ends at it or the row would overflow. *coded: a second part
// is in it.
bool row_make(qz_locale *loc, uint32_t ix, qz_wchar b, int32_t l, int32_t wdigits,
              int32_t cdigits, uint8_t *row, bool *coded) {
  row[0] = 0;
  const uint16_t *table = loc->coll_weights[l];
  if (table == nullptr) return true;  // the level is skipped
  char buf[QZ_COLL_ROW_BYTES - 1];
  key_out k{buf, sizeof buf};
  const uint32_t w = table[ix];
  if (!weigh_into<true>(loc, table, level_backward(loc, l), w, b, wdigits, cdigits, &k) ||
      k.k > static_cast<int64_t>(sizeof buf))
    return false;
  // A second part: of the character's own weight, or of an expansion's.
  bool two = (w & kTwoPart) != 0;
  if (w & kExpansion) {
    const uint32_t x = w & kLow;
    if (x < static_cast<uint32_t>(loc->coll_exp_count) && loc->coll_exps[x].chars != nullptr)
      for (int32_t i = 0; i < loc->coll_exps[x].count; ++i) {
        uint32_t cx = 0;
        if (wide_src::index(loc, loc->coll_exps[x].chars[i], &cx) && (table[cx] & kTwoPart)) two = true;
      }
  }
  *coded = *coded || two;
  std::memcpy(row + 1, buf, static_cast<size_t>(k.k));
  row[0] = static_cast<uint8_t>(k.k);
  return true;
}

// The code-set root's kinds of a multibyte locale whose one-byte characters
// the rows may take (a byte below 0x80 that is whole there is its own wide
// value); null for a single-byte locale. *usable false: no rows road.
inline const uint8_t *rows_kinds(const qz_locale *loc, bool *usable) {
  *usable = true;
  if (loc->single_byte) {
    *usable = bytes_are_wide(loc);
    return nullptr;
  }
  const qz_byte_tree *t = loc->codeset_tree;
  *usable = t != nullptr && t->root != nullptr && t->root->kinds != nullptr && t->min_len <= 1;
  return *usable ? t->root->kinds : nullptr;
}

// Whether the pairs of the rows may stand for the two-byte characters of the
// locale's multibyte strings: the code set converts by the general slots, so
// that a character's wide value is its bytes.
inline bool pairs_usable(const qz_locale *loc) {
  return loc->coll_rows->pair_count > 0 && !loc->single_byte && loc->codeset_tree != nullptr &&
         (loc->mbfstowcfs == nullptr || loc->mbfstowcfs == __qvt_qz_im_mbfstowcfs) &&
         (loc->mbstowcs == nullptr || loc->mbstowcs == __qz_im_mbstowcs);
}

// The pair of the character of the two bytes at p (p[0] from 0x80 on, p[1]
// readable) when the code set reads them as one character and the pair has
// rows at every level; else null. The caller has checked that the root of
// the code set's tree has kinds.
__attribute__((noinline)) const qz_coll_pair *pair_at(const qz_locale *loc,
                                                       const qz_coll_rows *r,
                                                       const unsigned char *p) {
  const int32_t first = r->pair_first[p[0]];
  const unsigned b = p[1];
  if (first == 0 || b < r->pair_lo[p[0]] || b > r->pair_hi[p[0]] || !pairs_usable(loc) ||
      !cs_pair(loc->codeset_tree, p))
    return nullptr;
  const qz_coll_pair *pr = &r->pairs[first - 1 + (b - r->pair_lo[p[0]])];
  return pr->ok ? pr : nullptr;
}

// Whether the rows take every character of the n bytes at s: each byte has
// rows (and is a whole one-byte character of the code set), and no
// collating element begins at a byte that may begin one; *key_len the
// length of the key they make then.
bool rows_take(const qz_locale *loc, const qz_coll_rows *r, const uint8_t *kinds,
               const unsigned char *s, int64_t n, int64_t *key_len) {
  unsigned bad = 0, el = 0;
  int64_t sum = r->levels - 1;  // the level separators
  if (kinds != nullptr && ascii_whole(loc)) {
    for (int64_t i = 0; i < n; ++i) {
      const unsigned c = s[i];
      bad |= (c >> 7) | (r->ok[c] ^ 1u);
      el |= r->elem[c];
      sum += r->total[c];
    }
  } else if (kinds != nullptr) {
    for (int64_t i = 0; i < n; ++i) {
      const unsigned c = s[i];
      bad |= (c >> 7) | (r->ok[c] ^ 1u) | (kinds[c] ^ QZ_BT_END);
      el |= r->elem[c];
      sum += r->total[c];
    }
  } else {
    for (int64_t i = 0; i < n; ++i) {
      bad |= r->ok[s[i]] ^ 1u;
      el |= r->elem[s[i]];
      sum += r->total[s[i]];
    }
  }
  *key_len = sum;
  if (bad != 0) return false;
  if (el == 0) return true;
  for (int64_t i = 0; i < n; ++i)
    if (r->elem[s[i]] && r->elem_next[i + 1 < n ? s[i + 1] : 0] &&
        !no_element_at(loc, loc->coll_elem_start, kinds, s, i, n, s[i]))
      return false;
  return true;
}

// The one-pass key road: NUL-terminated strings of at most kPassBytes bytes
// (a character that starts before that bound is taken whole).
constexpr int64_t kPassBytes = 64;
// A level's region in the pass's buffer: the longest rows of kPassBytes + 1
// characters and one block that a copy may write past them.
constexpr int64_t kPassStride = (kPassBytes + 1) * (QZ_COLL_ROW_BYTES - 1) + QZ_COLL_ROW_BYTES;

inline void copy_block(unsigned char *to, const uint8_t *from) {
  std::memcpy(to, from, QZ_COLL_ROW_BYTES);
}

// The sort key of the NUL-terminated string s in one pass over its
// characters: each character's ready rows of every level are copied into
// that level's region of a buffer in whole blocks (a block's bytes past the
// row's length are written over by the next row), the regions are then
// joined behind the first with the level separators, and the key goes out
// by its length once: the whole key and its end byte, or the first out_size
// bytes of it. Multi: a multibyte locale whose bytes below 0x80 are whole
// characters; its two-byte characters are taken from the pairs, and any
// other byte from 0x80 on leaves the string to the other roads. -2 when the
// rows do not take the string or it is longer than the pass holds.
template <int Levels, bool Multi>
int64_t rows_key_pass(const qz_locale *loc, const qz_coll_rows *r, const unsigned char *s,
                      char *out, int32_t out_size) {
  unsigned char buf[Levels * kPassStride];
  int64_t k[Levels] = {};
  unsigned bad = 0, el = 0;
  int64_t i = 0;
  for (;;) {
    const unsigned c = s[i];
    if (c == 0) break;
    if (i >= kPassBytes) return -2;
    if (Multi && c >= 0x80) {
      const qz_coll_pair *pr = pair_at(loc, r, s + i);
      if (pr == nullptr) return -2;
      const uint8_t *from = r->pair_bytes + pr->at;
#pragma GCC unroll 4
      for (int l = 0; l < Levels; ++l) {
        copy_block(buf + l * kPassStride + k[l], from);
        from += pr->len[l];
        k[l] += pr->len[l];
      }
      i += 2;
      continue;
    }
    bad |= r->ok[c] ^ 1u;
    el |= r->elem[c];
#pragma GCC unroll 4
    for (int l = 0; l < Levels; ++l) {
      const uint8_t *e = r->row[l][c];
      copy_block(buf + l * kPassStride + k[l], e + 1);
      k[l] += e[0];
    }
    ++i;
  }
  if (bad != 0) return -2;
  const int64_t n = i;
  if (el != 0) {
    const uint8_t *kinds = Multi ? loc->codeset_tree->root->kinds : nullptr;
    for (int64_t j = 0; j < n; ++j) {
      const unsigned c = s[j];
      if (Multi && c >= 0x80) {
        ++j;  // a pair begins no element
        continue;
      }
      if (r->elem[c] && r->elem_next[s[j + 1]] &&
          !no_element_at(loc, loc->coll_elem_start, kinds, s, j, n, c))
        return -2;
    }
  }
  // The regions joined behind the first one, block by block: each lands
  // below where it lies (the regions before it are shorter than their
  // strides), so a block is read before anything is written over it.
  int64_t len = k[0];
  for (int l = 1; l < Levels; ++l) {
    buf[len++] = 1;
    const unsigned char *from = buf + l * kPassStride;
    for (int64_t j = 0; j < k[l]; j += QZ_COLL_ROW_BYTES) copy_block(buf + len + j, from + j);
    len += k[l];
  }
  buf[len] = 0;
  if (out != nullptr && out_size > 0)
    std::memcpy(out, buf, static_cast<size_t>(out_size > len ? len + 1 : out_size));
  return len;
}

// The one-pass road for a locale whose rows have up to four levels, all
// forward; -2 when it does not serve the locale or the string.
int64_t rows_key_one_pass(qz_locale *loc, const unsigned char *s, char *out,
                          int32_t out_size) {
  const qz_coll_rows *r = loc->coll_rows;
  if (r->levels > 4 || (r->coded && r->code_digits != digits_for(code_range(loc)))) return -2;
  for (int32_t l = 0; l < r->levels; ++l)
    if (level_backward(loc, l)) return -2;
  bool multi = false;
  if (loc->single_byte) {
    if (!bytes_are_wide(loc)) return -2;
  } else {
    if (!ascii_whole(loc)) return -2;
    multi = true;
  }
  switch (r->levels * 2 + (multi ? 1 : 0)) {
    case 2: return rows_key_pass<1, false>(loc, r, s, out, out_size);
    case 3: return rows_key_pass<1, true>(loc, r, s, out, out_size);
    case 4: return rows_key_pass<2, false>(loc, r, s, out, out_size);
    case 5: return rows_key_pass<2, true>(loc, r, s, out, out_size);
    case 6: return rows_key_pass<3, false>(loc, r, s, out, out_size);
    case 7: return rows_key_pass<3, true>(loc, r, s, out, out_size);
    case 8: return rows_key_pass<4, false>(loc, r, s, out, out_size);
    case 9: return rows_key_pass<4, true>(loc, r, s, out, out_size);
    default: return -2;
  }
}

// The sort key of the n bytes at s from the rows, level by level; -2 when
// the rows do not take the string, for the other roads.
int64_t rows_key(qz_locale *loc, const unsigned char *s, int64_t n, char *out, int32_t out_size) {
  const qz_coll_rows *r = loc->coll_rows;
  bool usable = false;
  const uint8_t *kinds = rows_kinds(loc, &usable);
  int64_t key_len = 0;
  if (!usable || (r->coded && r->code_digits != digits_for(code_range(loc))) ||
      !rows_take(loc, r, kinds, s, n, &key_len))
    return -2;
  key_out key{out, out == nullptr ? 0 : out_size};
  // The whole key and its end byte fit: rows are copied whole while the
  // copy ends within the key (a row's bytes past its length are written
  // over by what follows), the last ones by their lengths, so that nothing
  // past the end byte is written.
  const bool whole = key_len < key.room;
  for (int32_t l = 0; l < r->levels; ++l) {
    if (l > 0) key.put(1);
    if (loc->coll_weights[l] == nullptr) continue;
    const uint8_t(*row)[QZ_COLL_ROW_BYTES] = r->row[l];
    const bool back = level_backward(loc, l);
    if (whole) {
      int64_t k = key.k;
      for (int64_t i = 0; i < n; ++i) {
        const uint8_t *e = row[s[back ? n - 1 - i : i]];
        if (k + QZ_COLL_ROW_BYTES <= key_len)
          std::memcpy(out + k, e + 1, QZ_COLL_ROW_BYTES);
        else
          std::memcpy(out + k, e + 1, e[0]);
        k += e[0];
      }
      key.k = k;
    } else {
      for (int64_t i = 0; i < n; ++i) {
        const uint8_t *e = row[s[back ? n - 1 - i : i]];
        for (int32_t j = 0; j < e[0]; ++j) key.put(e[1 + j]);
      }
    }
  }
  if (key.k < key.room) out[key.k] = 0;
  return key.k;
}

// One string's next level-1 weight for rows_level1 from byte *i on (n bytes,
// or -1 up to the zero byte): the weight (0 at the end), or ~0u when a
// character the rows do not take comes first. Ascii: every byte below 0x80
// is whole at the code-set root (kinds is not read).
template <bool Ascii>
__attribute__((always_inline)) inline uint32_t rows_next(const qz_locale *loc,
                                                         const qz_coll_rows *r,
                                                         const uint8_t *kinds,
                                                         const unsigned char *p, int64_t n,
                                                         int64_t *i) {
  for (;;) {
    const int64_t at = *i;
    if (n < 0 ? p[at] == 0 : at >= n) return 0;
    const unsigned c = p[at];
    if (kinds != nullptr && c >= 0x80) {
      const qz_coll_pair *pr = n >= 0 && n - at < 2 ? nullptr : pair_at(loc, r, p + at);
      if (pr == nullptr || pr->w1 == 0) return ~0u;
      *i = at + 2;
      if (pr->w1 > 1) return pr->w1;
      continue;
    }
    uint32_t x = r->w1[c];
    if (kinds != nullptr && !Ascii && kinds[c] != QZ_BT_END) x = 0;
    if (x == 0) return ~0u;
    if (r->elem[c]) {
      const unsigned after = n >= 0 && at + 1 >= n ? 0 : p[at + 1];
      if (r->elem_next[after] && !no_element_at(loc, loc->coll_elem_start, kinds, p, at, n, c))
        return ~0u;
    }
    *i = at + 1;
    if (x > 1) return x;
  }
}

// The level-1 road of a comparison from the rows: the first differing
// level-1 weights of the two strings (n1 and n2 bytes, or -1 up to their
// zero bytes) while the rows take every character met, as the weight
// iterators would give them. True with *result when they differ, *end1 and
// *end2 the bytes walked; false leaves the comparison to the other roads.
template <bool Ascii>
__attribute__((always_inline)) inline bool rows_walk1(const qz_locale *loc, const uint8_t *kinds, const unsigned char *a, int64_t n1,
                const unsigned char *b, int64_t n2, int32_t *result, int64_t *end1,
                int64_t *end2) {
  const qz_coll_rows *r = loc->coll_rows;
  int64_t i = 0, j = 0;
  for (;;) {
    const uint32_t wa = rows_next<Ascii>(loc, r, kinds, a, n1, &i);
    if (wa == ~0u) return false;
    const uint32_t wb = rows_next<Ascii>(loc, r, kinds, b, n2, &j);
    if (wb == ~0u) return false;
    if (wa != wb) {
      *result = wa < wb ? -1 : 1;
      *end1 = i;
      *end2 = j;
      return true;
    }
    if (wa == 0) return false;  // level 1 equal: the other levels decide
  }
}

bool rows_level1(const qz_locale *loc, const uint8_t *kinds, const unsigned char *a, int64_t n1,
                 const unsigned char *b, int64_t n2, int32_t *result, int64_t *end1,
                 int64_t *end2) {
  return kinds != nullptr && ascii_whole(loc)
             ? rows_walk1<true>(loc, kinds, a, n1, b, n2, result, end1, end2)
             : rows_walk1<false>(loc, kinds, a, n1, b, n2, result, end1, end2);
}

// Checks the rest of a NUL-terminated multibyte string from byte pos, a
// character boundary: the string's byte length, or -1 with 1.
int64_t rest_checked(qz_locale *loc, const uint8_t *kinds, const unsigned char *p, int64_t pos) {
  const bool ascii = ascii_whole(loc);
  if (ascii) {
    // Bytes below 0x80 and two-byte characters, the rest by the scan.
    const qz_byte_tree *t = loc->codeset_tree;
    for (;;) {
      const unsigned c = p[pos];
      if (c == 0) return pos;
      if (c < 0x80) {
        ++pos;
      } else if (cs_pair(t, p + pos)) {
        pos += 2;
      } else {
        break;
      }
    }
  } else {
    const int64_t k = root_whole(kinds, p + pos);
    if (k >= 0) return pos + k;
  }
  const int64_t m = cs_scan(loc, reinterpret_cast<const char *>(p + pos), -1, ascii);
  return m < 0 ? -1 : pos + m;
}

// Whether the counted strings s1 and s2 (n1 and n2 bytes) are made of
// characters from bytes e1 and e2 on, character boundaries; false with 1.
bool counted_rests_ok(qz_locale *loc, const char *s1, int64_t e1, int64_t n1, const char *s2,
                      int64_t e2, int64_t n2) {
  if (loc->single_byte) return true;
  return cs_scan(loc, s1 + e1, n1 - e1) >= 0 && cs_scan(loc, s2 + e2, n2 - e2) >= 0;
}

// The rests of both strings of a comparison that the first level decided
// (*result), from bytes e1 and e2 on: *result stays when both are made of
// characters within a count, else it becomes 0 with the error set.
__attribute__((noinline)) void rests_checked(qz_locale *loc, const uint8_t *kinds,
                                             const unsigned char *a, int64_t e1,
                                             const unsigned char *b, int64_t e2,
                                             int32_t *result) {
  const int64_t n1 = rest_checked(loc, kinds, a, e1);
  const int64_t n2 = n1 < 0 ? -1 : rest_checked(loc, kinds, b, e2);
  if (n1 < 0 || n2 < 0) {
    *result = 0;
  } else if (n1 > INT32_MAX || n2 > INT32_MAX) {
    qz_set_error(loc, QZ_ERANGE);
    *result = 0;
  }
}

// The rows road of a comparison of two NUL-terminated strings: true with
// *result (0 with the error set for an invalid character or a string too
// long for a length) when the first level decides.
bool rows_coll_terminated(qz_locale *loc, const char *s1, const char *s2, int32_t *result) {
  if (loc->coll_rows == nullptr) return false;
  bool usable = false;
  const uint8_t *kinds = rows_kinds(loc, &usable);
  if (!usable) return false;
  const auto *a = reinterpret_cast<const unsigned char *>(s1);
  const auto *b = reinterpret_cast<const unsigned char *>(s2);
  int64_t e1 = 0, e2 = 0;
  // A rest that ends within 32 bytes of where the walk stopped keeps its
  // string within a count when the walk stopped this far.
  constexpr int64_t kNear = INT32_MAX - 32;
  if (kinds != nullptr && ascii_whole(loc)) {
    if (!rows_walk1<true>(loc, kinds, a, -1, b, -1, result, &e1, &e2)) return false;
    // The rests of both strings, mostly ASCII: checked side by side.
    if (e1 <= kNear && e2 <= kNear && both_end_near<true>(a + e1, b + e2)) return true;
    rests_checked(loc, kinds, a, e1, b, e2, result);
    return true;
  } else if (kinds == nullptr) {
    if (!rows_walk1<false>(loc, nullptr, a, -1, b, -1, result, &e1, &e2)) return false;
    if (e1 <= kNear && e2 <= kNear && both_end_near<false>(a + e1, b + e2)) return true;
  } else if (!rows_level1(loc, kinds, a, -1, b, -1, result, &e1, &e2)) {
    return false;
  }
  if (kinds == nullptr) {
    // Every byte is a character; the lengths are still held to a count.
    if (std::strlen(s1) > INT32_MAX || std::strlen(s2) > INT32_MAX) {
      qz_set_error(loc, QZ_ERANGE);
      *result = 0;
    }
    return true;
  }
  // The comparison checks both whole strings, as the other roads do first.
  rests_checked(loc, kinds, a, e1, b, e2, result);
  return true;
}

// One side of the direct single-byte walk: the weight iterator's rules for a
// locale without elements and expansions, over bytes, where a NUL-terminated
// string ends at its zero byte without being measured first.
struct sb_walk {
  const unsigned char *s;
  int64_t len;  // -1: ends at the zero byte (forward levels only)
  int64_t pos;

  uint32_t next(qz_locale *loc, const uint16_t *table, bool back, qz_wchar *code) {
    for (;;) {
      if (back ? pos < 0 : len >= 0 ? pos >= len : s[pos] == 0) return 0;
      const unsigned c = s[pos];
      pos += back ? -1 : 1;
      uint32_t ix;
      if (!byte_src::index(loc, c, &ix)) return 0;
      const uint32_t w = table[ix];
      if (w & kExpansion) continue;  // names no expansion: weighs nothing
      if ((w & kLow) > 1) {
        *code = (w & kTwoPart) ? c : 0;
        return w;
      }
      if ((w & kLow) == 0) return 0;
    }
  }
};

int32_t sb_direct(qz_locale *loc, const unsigned char *a, int64_t la, const unsigned char *b,
                  int64_t lb) {
  int32_t levels = loc->coll_levels;
  if (levels > QZ_LC_MAX_LEVELS) levels = QZ_LC_MAX_LEVELS;
  for (int32_t l = 0; l < levels; ++l) {
    const uint16_t *table = loc->coll_weights[l];
    if (table == nullptr) continue;
    const bool back = level_backward(loc, l);
    if (back) {
      if (la < 0) la = static_cast<int64_t>(std::strlen(reinterpret_cast<const char *>(a)));
      if (lb < 0) lb = static_cast<int64_t>(std::strlen(reinterpret_cast<const char *>(b)));
    }
    sb_walk wa{a, la, back ? la - 1 : 0}, wb{b, lb, back ? lb - 1 : 0};
    for (;;) {
      qz_wchar ca = 0, cb = 0;
      const uint32_t xa = wa.next(loc, table, back, &ca);
      const uint32_t xb = wb.next(loc, table, back, &cb);
      if (xa == 0 && xb == 0) break;
      if ((xa & kLow) != (xb & kLow)) return (xa & kLow) < (xb & kLow) ? -1 : 1;
      if ((xa & kTwoPart) && ca != cb) return ca < cb ? -1 : 1;
    }
  }
  return 0;
}

// The single-byte comparison shared by the three single-byte slots.
int32_t sb_coll(qz_locale *loc, const char *s1, int32_t len1, const char *s2, int32_t len2) {
  if (loc == nullptr) return 0;
  if (!coll_args(loc, s1, len1, s2, len2, false)) return 0;
  const auto *a = reinterpret_cast<const unsigned char *>(s1);
  const auto *b = reinterpret_cast<const unsigned char *>(s2);
  if (loc->codeset_order) {
    // Code-set order: the bytes, as in the sort key.
    if (len1 < 0 && len2 < 0) {
      const int r = std::strcmp(s1, s2);
      return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    return bytes_order(s1, len1, s2, len2);
  }
  if (loc->coll_tree == nullptr) return 0;
  if (loc->coll_elem_count <= 0 && loc->coll_exp_count <= 0) return sb_direct(loc, a, len1, b, len2);
  int32_t fast = 0;
  if (loc->coll_rows != nullptr) {
    int64_t e1 = 0, e2 = 0;
    if (rows_level1(loc, nullptr, a, len1, b, len2, &fast, &e1, &e2)) return fast;
  }
  const int64_t n1 = len1 < 0 ? static_cast<int64_t>(std::strlen(s1)) : len1;
  const int64_t n2 = len2 < 0 ? static_cast<int64_t>(std::strlen(s2)) : len2;
  if (loc->coll_rows == nullptr && level1_fast(loc, a, n1, b, n2, &fast)) return fast;
  return coll_compare(loc, byte_src{a}, n1, byte_src{b}, n2);
}

}  // namespace

extern "C" {

// ---- collation ----------------------------------------------------------------

int32_t __qvt_qz_full_wcscoll(qz_locale *loc, const qz_wchar *ws1, int32_t len1,
                              const qz_wchar *ws2, int32_t len2) {
  if (loc == nullptr) return 0;
  if (!coll_args(loc, ws1, len1, ws2, len2, true)) return 0;
  const int64_t n1 = len1 < 0 ? qz_wcslen(ws1) : len1;
  const int64_t n2 = len2 < 0 ? qz_wcslen(ws2) : len2;
  if (loc->coll_mode == QZ_COLL_THAI) {
    call_buf<char, 512> b1, b2;
    char *m1 = b1.get(n1 * 4 + 4), *m2 = b2.get(n2 * 4 + 4);
    if (m1 == nullptr || m2 == nullptr) {
      qz_set_error(loc, QZ_ENOMEM);
      return 0;
    }
    const int64_t k1 = thai_narrow(loc, ws1, n1, m1);
    const int64_t k2 = thai_narrow(loc, ws2, n2, m2);
    if (k1 < 0 || k2 < 0) return 0;
    return __qvt_qz_thaismoncoll(loc, m1, static_cast<int32_t>(k1), m2, static_cast<int32_t>(k2));
  }
  if (loc->codeset_order) return wide_byte_order(loc, ws1, n1, ws2, n2);
  return coll_compare(loc, wide_src{ws1}, n1, wide_src{ws2}, n2);
}

int32_t qz_full_wcscoll(qz_locale *loc, const qz_wchar *ws1, const qz_wchar *ws2) {
  return __qvt_qz_full_wcscoll(loc, ws1, -1, ws2, -1);
}

int32_t __qvt_qz_im_mbfscoll(qz_locale *loc, const char *s1, int32_t len1, const char *s2,
                             int32_t len2) {
  if (loc == nullptr) return 0;
  if (!coll_args(loc, s1, len1, s2, len2, false)) return 0;
  if (loc->coll_mode == QZ_COLL_THAI) return __qvt_qz_thaismoncoll(loc, s1, len1, s2, len2);
  if (loc->codeset_order) {
    const int64_t n1 = cs_scan(loc, s1, len1);
    const int64_t n2 = n1 < 0 ? -1 : cs_scan(loc, s2, len2);
    return n1 < 0 || n2 < 0 ? 0 : bytes_order(s1, n1, s2, n2);
  }
  const int64_t b1 = mb_len_of(loc, s1, len1);
  const int64_t b2 = b1 < 0 ? -1 : mb_len_of(loc, s2, len2);
  if (b1 < 0 || b2 < 0) return 0;
  if (b1 > INT32_MAX || b2 > INT32_MAX) {
    qz_set_error(loc, QZ_ERANGE);
    return 0;
  }
  int32_t fast = 0;
  bool usable = false;
  const uint8_t *kinds = loc->coll_rows != nullptr ? rows_kinds(loc, &usable) : nullptr;
  // A counted string is checked only by the roads that widen it (the
  // NUL-terminated ones were measured by a check): when the first level
  // decides, the rest of both strings is checked here, so that an invalid
  // character fails the comparison on every road.
  const bool counted = len1 >= 0;
  if (usable) {
    int64_t e1 = 0, e2 = 0;
    if (rows_level1(loc, kinds, reinterpret_cast<const unsigned char *>(s1), b1,
                    reinterpret_cast<const unsigned char *>(s2), b2, &fast, &e1, &e2))
      return !counted || counted_rests_ok(loc, s1, e1, b1, s2, e2, b2) ? fast : 0;
  } else if (level1_fast(loc, reinterpret_cast<const unsigned char *>(s1), b1,
                         reinterpret_cast<const unsigned char *>(s2), b2, &fast)) {
    return !counted || counted_rests_ok(loc, s1, 0, b1, s2, 0, b2) ? fast : 0;
  }
  if (bytes_are_wide(loc))
    return coll_compare(loc, sb_wide_src{reinterpret_cast<const unsigned char *>(s1)}, b1,
                        sb_wide_src{reinterpret_cast<const unsigned char *>(s2)}, b2);
  {
    call_buf<qz_wchar, 256> w1, w2;
    qz_wchar *ws1 = w1.get(b1 > 0 ? b1 : 1), *ws2 = w2.get(b2 > 0 ? b2 : 1);
    if (ws1 == nullptr || ws2 == nullptr) {
      qz_set_error(loc, QZ_ENOMEM);
      return 0;
    }
    const int64_t k1 = coll_widen(loc, s1, b1, ws1);
    const int64_t k2 = k1 == -1 ? -1 : coll_widen(loc, s2, b2, ws2);
    if (k1 == -1 || k2 == -1) return 0;
    if (k1 >= 0 && k2 >= 0) return coll_compare(loc, wide_src{ws1}, k1, wide_src{ws2}, k2);
  }
  // Character counts, which also check every character.
  const int32_t c1 = loc->single_byte ? static_cast<int32_t>(b1)
                                      : __qvt_qz_im_mbfslen(loc, s1, static_cast<int32_t>(b1));
  const int32_t c2 = c1 < 0 ? -1
                     : loc->single_byte ? static_cast<int32_t>(b2)
                                        : __qvt_qz_im_mbfslen(loc, s2, static_cast<int32_t>(b2));
  if (c1 < 0 || c2 < 0) {
    qz_set_error(loc, QZ_EILSEQ);
    return 0;
  }
  call_buf<qz_wchar, 256> w1, w2;
  qz_wchar *ws1 = w1.get(c1 > 0 ? c1 : 1), *ws2 = w2.get(c2 > 0 ? c2 : 1);
  if (ws1 == nullptr || ws2 == nullptr) {
    qz_set_error(loc, QZ_ENOMEM);
    return 0;
  }
  qz_mbfstowcfs_fn conv = loc->mbfstowcfs != nullptr ? loc->mbfstowcfs : __qvt_qz_im_mbfstowcfs;
  const int32_t k1 = c1 > 0 ? conv(loc, ws1, s1, static_cast<int32_t>(b1), c1) : 0;
  const int32_t k2 = c2 > 0 ? conv(loc, ws2, s2, static_cast<int32_t>(b2), c2) : 0;
  if (k1 < 0 || k2 < 0) {
    qz_set_error(loc, QZ_EILSEQ);
    return 0;
  }
  return coll_compare(loc, wide_src{ws1}, k1, wide_src{ws2}, k2);
}

int32_t __qz_im_mbscoll(qz_locale *loc, const char *s1, const char *s2) {
  if (loc != nullptr && s1 != nullptr && s2 != nullptr && loc->codeset_order &&
      loc->coll_mode != QZ_COLL_THAI && !loc->single_byte)
    return cs_compare(loc, s1, s2);
  int32_t fast = 0;
  if (loc != nullptr && s1 != nullptr && s2 != nullptr && !loc->codeset_order &&
      loc->coll_mode != QZ_COLL_THAI && rows_coll_terminated(loc, s1, s2, &fast))
    return fast;
  return __qvt_qz_im_mbfscoll(loc, s1, -1, s2, -1);
}

int32_t __qvt_qz_is_mbfscoll_exp(qz_locale *loc, const char *s1, int32_t len1, const char *s2,
                                 int32_t len2) {
  return sb_coll(loc, s1, len1, s2, len2);
}
int32_t __qz_is_mbscoll_exp(qz_locale *loc, const char *s1, const char *s2) {
  return sb_coll(loc, s1, -1, s2, -1);
}
int32_t __qvt_qz_is_mbfscoll_elem(qz_locale *loc, const char *s1, int32_t len1, const char *s2,
                                  int32_t len2) {
  return sb_coll(loc, s1, len1, s2, len2);
}
int32_t __qz_is_mbscoll_elem(qz_locale *loc, const char *s1, const char *s2) {
  return sb_coll(loc, s1, -1, s2, -1);
}
int32_t __qvt_qz_is_mbfscoll_back(qz_locale *loc, const char *s1, int32_t len1, const char *s2,
                                  int32_t len2) {
  return sb_coll(loc, s1, len1, s2, len2);
}
int32_t __qz_is_mbscoll_back(qz_locale *loc, const char *s1, const char *s2) {
  return sb_coll(loc, s1, -1, s2, -1);
}

int32_t qz_coll_rows_build(qz_locale *loc) {
  qz_free(loc->coll_rows);
  loc->coll_rows = nullptr;
  const qz_byte_tree *t = loc->coll_tree;
  if (loc->coll_mode != QZ_COLL_AS_SPECIFIED || loc->coll_levels < 1 || t == nullptr ||
      t->root == nullptr || t->root->kinds == nullptr || t->min_len > 1)
    return 0;
  const int32_t levels = loc->coll_levels > QZ_LC_MAX_LEVELS ? QZ_LC_MAX_LEVELS : loc->coll_levels;
  const uint64_t top = loc->coll_max_weight > 2 ? static_cast<uint64_t>(loc->coll_max_weight) : 2;
  const int32_t wdigits = digits_for(top);
  const int32_t cdigits = digits_for(code_range(loc));
  const uint16_t *first = loc->coll_weights[0];
  const bool level1 = first != nullptr && !level_backward(loc, 0);
  // The pairs first: their number and key bytes size the allocation.
  int32_t lo[256], hi[256];
  for (int32_t f = 0; f < 256; ++f) lo[f] = 256, hi[f] = -1;
  int32_t pair_count = 0;
  int64_t pair_bytes = 0;
  bool coded = false;
  for (unsigned f = 0x80; f < 256; ++f) {
    const qz_bt_node *c = pair_node(t, f);
    if (c == nullptr) continue;
    for (int32_t b = 0; b < 256; ++b)
      if (c->kinds[b] == QZ_BT_END) {
        if (lo[f] > b) lo[f] = b;
        hi[f] = b;
      }
    if (hi[f] < 0) continue;
    if (pair_count + (hi[f] - lo[f] + 1) > QZ_COLL_MAX_PAIRS) {
      hi[f] = -1;
      break;
    }
    pair_count += hi[f] - lo[f] + 1;
    for (int32_t b = lo[f]; b <= hi[f]; ++b) {
      uint32_t ix = 0;
      if (c->kinds[b] != QZ_BT_END || !wide_src::index(loc, f << 8 | b, &ix)) continue;
      for (int32_t l = 0; l < levels; ++l) {
        uint8_t row[QZ_COLL_ROW_BYTES];
        if (row_make(loc, ix, f << 8 | b, l, wdigits, cdigits, row, &coded)) pair_bytes += row[0];
      }
    }
  }
  const size_t head = (sizeof(qz_coll_rows) + alignof(qz_coll_pair) - 1) / alignof(qz_coll_pair) *
                      alignof(qz_coll_pair);
  const size_t size = head + static_cast<size_t>(pair_count) * sizeof(qz_coll_pair) +
                      static_cast<size_t>(pair_bytes) + QZ_COLL_ROW_BYTES;
  auto *r = static_cast<qz_coll_rows *>(qz_alloc(size));
  if (r == nullptr) {
    qz_set_error(loc, QZ_ENOMEM);
    return -1;
  }
  std::memset(r, 0, size);
  r->levels = levels;
  r->code_digits = cdigits;
  coded = false;
  for (unsigned b = 0; b < 256; ++b) {
    uint32_t ix = 0;
    if (t->root->kinds[b] != QZ_BT_END || !wide_src::index(loc, b, &ix)) continue;
    if (level1) r->w1[b] = static_cast<uint16_t>(simple_bytes::plain(first, static_cast<int32_t>(ix)));
    r->elem[b] = loc->coll_elem_start != nullptr && loc->coll_elem_start[b] != 0;
    bool ok = true;
    for (int32_t l = 0; l < r->levels && ok; ++l)
      ok = row_make(loc, ix, b, l, wdigits, r->code_digits, r->row[l][b], &coded);
    if (!ok) continue;
    r->ok[b] = 1;
    for (int32_t l = 0; l < r->levels; ++l) {
      if (r->row[l][b][0] > r->longest[l]) r->longest[l] = r->row[l][b][0];
      r->total[b] = static_cast<uint16_t>(r->total[b] + r->row[l][b][0]);
    }
  }
  r->pair_count = pair_count;
  r->pairs = reinterpret_cast<qz_coll_pair *>(reinterpret_cast<char *>(r) + head);
  r->pair_bytes = reinterpret_cast<uint8_t *>(r->pairs + pair_count);
  uint32_t at = 0;
  int32_t next = 0;
  for (unsigned f = 0x80; f < 256; ++f) {
    if (hi[f] < 0) continue;
    const qz_bt_node *c = pair_node(t, f);
    r->pair_first[f] = next + 1;
    r->pair_lo[f] = static_cast<uint8_t>(lo[f]);
    r->pair_hi[f] = static_cast<uint8_t>(hi[f]);
    for (int32_t b = lo[f]; b <= hi[f]; ++b) {
      qz_coll_pair &pr = r->pairs[next++];
      const qz_wchar w = f << 8 | b;
      uint32_t ix = 0;
      if (c->kinds[b] != QZ_BT_END || !wide_src::index(loc, w, &ix)) continue;
      pr.at = at;
      bool ok = true;
      for (int32_t l = 0; l < levels; ++l) {
        uint8_t row[QZ_COLL_ROW_BYTES];
        if (!row_make(loc, ix, w, l, wdigits, cdigits, row, &coded)) {
          ok = false;
          continue;
        }
        std::memcpy(r->pair_bytes + at, row + 1, row[0]);
        at += row[0];
        pr.len[l] = row[0];
      }
      // A pair that ends a level or may begin an element is left to the
      // weight iterators.
      if (!ok || may_begin_element(loc, w)) {
        at = pr.at;
        std::memset(pr.len, 0, sizeof pr.len);
        continue;
      }
      pr.ok = 1;
      if (level1) pr.w1 = static_cast<uint16_t>(simple_bytes::plain(first, static_cast<int32_t>(ix)));
    }
  }
  for (int32_t e = 0; e < loc->coll_elem_count; ++e) {
    const qz_coll_element &el = loc->coll_elems[e];
    if (el.count <= 0 || el.chars == nullptr) continue;
    if (el.count == 1) {
      std::memset(r->elem_next, 1, sizeof r->elem_next);  // matches by its first alone
      continue;
    }
    const qz_wchar v = el.chars[1];
    if (v < 256) r->elem_next[v] = 1;
    // A value from 0x80 on may be a character of several bytes, whose first
    // byte the collation data alone does not tell.
    if (v >= 0x80) std::memset(r->elem_next + 0x80, 1, 0x80);
  }
  r->coded = coded;
  loc->coll_rows = r;
  // The look-ups of bytes that are not characters leave error 1.
  int32_t *cell = __qz_ext_errno(loc);
  if (cell != nullptr) *cell = 0;
  return 0;
}

int32_t qz_wcsxfrm(qz_locale *loc, char *out, const qz_wchar *ws, int32_t out_size) {
  if (loc == nullptr) return -1;
  if (ws == nullptr || (out == nullptr && out_size > 0)) {
    qz_set_error(loc, QZ_ENULLARG);
    return -1;
  }
  if (out_size < 0) out_size = 0;
  const int64_t n = qz_wcslen(ws);
  if (loc->codeset_order) {
    int64_t total = 0;
    // Every value is checked here, so that measuring (out size 0) and
    // converting fail alike.
    for (int64_t i = 0; i < n; ++i) {
      if (loc->single_byte && ws[i] > 0xFF) {
        qz_set_error(loc, QZ_EILSEQ);
        return -1;
      }
      const int32_t l = qz_wclen(loc, ws[i]);
      if (l < 0) return -1;
      total += l;
    }
    if (out_size > 0) {
      const int32_t r = loc->single_byte ? __qz_is_wcstombs(loc, out, ws, out_size)
                                         : qz_full_wcstombs(loc, out, ws, out_size);
      if (r < 0) return -1;
    }
    return key_result(loc, total);
  }
  if (loc->coll_mode == QZ_COLL_THAI) {
    call_buf<char, 512> buf;
    char *mb = buf.get(n * 4 + 4);
    if (mb == nullptr) {
      qz_set_error(loc, QZ_ENOMEM);
      return -1;
    }
    const int64_t k = thai_narrow(loc, ws, n, mb);
    if (k < 0) return -1;
    mb[k] = 0;
    return __qz_thaismoxfrm(loc, out, mb, out_size);
  }
  return key_result(loc, coll_key(loc, wide_src{ws}, n, out, out_size));
}

int32_t qz_full_mbsxfrm(qz_locale *loc, char *out, const char *s, int32_t out_size) {
  if (loc == nullptr) return -1;
  if (s == nullptr || (out == nullptr && out_size > 0)) {
    qz_set_error(loc, QZ_ENULLARG);
    return -1;
  }
  if (out_size < 0) out_size = 0;
  if (!loc->codeset_order && loc->coll_mode != QZ_COLL_THAI && loc->coll_rows != nullptr) {
    const int64_t k = rows_key_one_pass(loc, reinterpret_cast<const unsigned char *>(s), out, out_size);
    if (k != -2) return static_cast<int32_t>(k);
  }
  const int64_t bytes = mb_len_of(loc, s, -1);
  if (bytes < 0) return -1;
  if (loc->codeset_order) {
    // The key is the string itself: the whole characters that fit, and the
    // terminator when everything fits.
    const int32_t term = loc->single_byte ? 1 : qz_mb_loc_min(loc);
    if (bytes + term <= out_size) {
      std::memcpy(out, s, static_cast<size_t>(bytes + term));
    } else if (out_size > 0) {
      int64_t fit = 0;
      if (loc->single_byte) {
        fit = out_size;
      } else {
        for (;;) {
          const int32_t len = qz_full_mblen(loc, s + fit, 4);
          if (len <= 0 || fit + len > out_size) break;
          fit += len;
        }
      }
      std::memcpy(out, s, static_cast<size_t>(fit));
    }
    return key_result(loc, bytes);
  }
  const int64_t chars = bytes + 1;
  if (chars > INT32_MAX) {
    qz_set_error(loc, QZ_ERANGE);
    return -1;
  }
  if (loc->coll_mode != QZ_COLL_THAI && loc->coll_rows != nullptr) {
    const int64_t k = rows_key(loc, reinterpret_cast<const unsigned char *>(s), bytes, out, out_size);
    if (k != -2) return key_result(loc, k);
  }
  if (loc->coll_mode != QZ_COLL_THAI && bytes_are_wide(loc))
    return key_result(
        loc, coll_key(loc, sb_wide_src{reinterpret_cast<const unsigned char *>(s)}, bytes, out, out_size,
                      reinterpret_cast<const unsigned char *>(s), bytes));
  call_buf<qz_wchar, 256> wbuf;
  qz_wchar *ws = wbuf.get(chars);
  if (ws == nullptr) {
    qz_set_error(loc, QZ_ENOMEM);
    return -1;
  }
  if (loc->coll_mode != QZ_COLL_THAI && loc->mbstowcs == __qz_im_mbstowcs) {
    const int64_t k = coll_widen(loc, s, bytes, ws);
    if (k == -1) return -1;
    if (k >= 0)
      return key_result(loc, coll_key(loc, wide_src{ws}, k, out, out_size,
                                      reinterpret_cast<const unsigned char *>(s), bytes));
  }
  qz_mbstowcs_fn conv = loc->mbstowcs != nullptr ? loc->mbstowcs : __qz_im_mbstowcs;
  if (conv(loc, ws, s, static_cast<int32_t>(chars)) < 0) return -1;
  return qz_wcsxfrm(loc, out, ws, out_size);
}

// ---- code-value comparison ------------------------------------------------------

int32_t qz_wcscmp(const qz_wchar *ws1, const qz_wchar *ws2) {
  static const qz_wchar empty = 0;
  const qz_wchar *a = ws1 != nullptr ? ws1 : &empty;
  const qz_wchar *b = ws2 != nullptr ? ws2 : &empty;
  for (;; ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
    if (*a == 0) return 0;
  }
}

int32_t __qvt_qz_wcfscmp(const qz_wchar *ws1, int32_t len1, const qz_wchar *ws2, int32_t len2) {
  int64_t n1 = ws1 == nullptr ? 0 : len1 == -1 ? qz_wcslen(ws1) : len1 < 0 ? 0 : len1;
  int64_t n2 = ws2 == nullptr ? 0 : len2 == -1 ? qz_wcslen(ws2) : len2 < 0 ? 0 : len2;
  const int64_t n = n1 < n2 ? n1 : n2;
  for (int64_t i = 0; i < n; ++i)
    if (ws1[i] != ws2[i]) return ws1[i] < ws2[i] ? -1 : 1;
  return static_cast<int32_t>(n1 - n2);
}

int32_t qz_wcsncmp(const qz_wchar *ws1, const qz_wchar *ws2, int32_t n) {
  if (n <= 0 || ws1 == nullptr || ws2 == nullptr) return 0;
  for (int32_t i = 0; i < n; ++i) {
    if (ws1[i] != ws2[i]) return ws1[i] < ws2[i] ? -1 : 1;
    if (ws1[i] == 0) return 0;
  }
  return 0;
}

int32_t qz_full_mbsncmp(qz_locale *loc, const char *s1, const char *s2, int32_t n) {
  if (loc == nullptr) return 0;
  if (s1 == nullptr || s2 == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return 0;
  }
  if (n < 0) {
    qz_set_error(loc, QZ_ENEGCOUNT);
    return 0;
  }
  int64_t e1 = 0, e2 = 0;
  if (loc->single_byte) {
    while (e1 < n && s1[e1] != 0) ++e1;
    while (e2 < n && s2[e2] != 0) ++e2;
  } else {
    for (int32_t k = 0; k < n; ++k) {
      const int32_t a = qz_full_mblen(loc, s1 + e1, 4);
      if (a < 0) {
        qz_set_error(loc, QZ_EILSEQ);
        return 0;
      }
      e1 += a;
      if (a == 0) break;
    }
    for (int32_t k = 0; k < n; ++k) {
      const int32_t b = qz_full_mblen(loc, s2 + e2, 4);
      if (b < 0) {
        qz_set_error(loc, QZ_EILSEQ);
        return 0;
      }
      e2 += b;
      if (b == 0) break;
    }
  }
  return bytes_order(s1, e1, s2, e2);
}

int32_t qz_full_mbscmp(qz_locale *loc, const char *s1, const char *s2) {
  if (loc == nullptr) return 0;
  if (s1 == nullptr || s2 == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return 0;
  }
  if (loc->single_byte) {
    const int r = std::strcmp(s1, s2);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
  }
  for (;;) {
    const int32_t a = qz_full_mblen(loc, s1, 4);
    const int32_t b = qz_full_mblen(loc, s2, 4);
    if (a < 0 || b < 0) {
      qz_set_error(loc, QZ_EILSEQ);
      if (a == b) return 0;  // both invalid at one place
      return a < b ? -1 : 1;
    }
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return 0;
    const int r = std::memcmp(s1, s2, static_cast<size_t>(a));
    if (r != 0) return r < 0 ? -1 : 1;
    s1 += a;
    s2 += b;
  }
}

int32_t __qvt_qz_mbscmp(qz_locale *loc, const char *s1, int32_t len1, const char *s2,
                        int32_t len2) {
  if (loc == nullptr) return 0;
  if (!coll_args(loc, s1, len1, s2, len2, false)) return 0;
  const int64_t n1 = mb_len_of(loc, s1, len1);
  const int64_t n2 = n1 < 0 ? -1 : mb_len_of(loc, s2, len2);
  if (n1 < 0 || n2 < 0) return 0;
  const int64_t n = n1 < n2 ? n1 : n2;
  const int r = n > 0 ? std::memcmp(s1, s2, static_cast<size_t>(n)) : 0;
  if (r != 0) return r < 0 ? -1 : 1;
  const int64_t d = n1 - n2;
  return d > INT32_MAX ? INT32_MAX : d < -INT32_MAX ? -INT32_MAX : static_cast<int32_t>(d);
}

}  // extern "C"
