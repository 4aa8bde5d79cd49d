// Code-set converters: the .cvo loader, the four stateless converter
// functions, the stateful conversion with shift strings and a second tree,
// and the opening, sizing and release functions.
//
// Every conversion is bounded twice: by the bytes left (when given) on the
// input side, and by the room on the output side; nothing is read or written
// outside them. The loader refuses files whose fields would not fit the
// converter's fixed-size strings and elements.
//
// Speed: at load, stateless converters derive a table of their first tree's
// root bytes and of the element blocks of two-byte characters (qz_cv_fast),
// so that most characters are found with one or two loads instead of a tree
// walk; the loops copy ASCII that maps to itself eight bytes at a time where
// eight bytes of output are due, and run without room checks while the room
// cannot run out. A counted input with output goes first by blocks of 256
// input bytes decoded into a local buffer with fixed-width stores of each
// character's ready target bytes, then copied out exactly. Where ASCII maps
// to itself and the other characters are told by their high bytes alone
// (single-byte code sets, and multibyte ones whose high bytes all lead
// two-byte characters), the block goes by chunks of 64 bytes: a mask of the
// high bytes (SSE2, or a scalar loop), and one turn per character that is
// not ASCII, the ASCII before it copied 16 bytes at a time (cv_chunk_road);
// a chunk of multibyte text with few ASCII bytes takes every character,
// ASCII too, as one word of a compact table of ready target bytes, its
// index computed 16 or 32 bytes at a time (cv_chunk_all, cv_pair_index;
// AVX2, BMI and POPCNT where the CPU has them, cv_wide); other converters
// go by windows of 16 bytes (cv_block_road). Two shapes recognised from the
// converter's own elements need no look-up at all, where the CPU has the
// byte shuffle: single-byte to the UTF-8 pairs of U+0080-U+00FF
// (cv_pair_road) and back (cv_c2c3_road). Only the target bytes a call
// reports are ever written. Whatever the tables do not cover, and every
// failure, goes through the walk, so the results, errors and cursors are
// those of the walk alone.
#include "locale/qz_convert.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#include <immintrin.h>  // AVX2, used only where the CPU reports it
#include <tmmintrin.h>  // the byte shuffle, used only where the CPU reports it
#endif

#include "locale/qz_codeset.h"
#include "locale/qz_datafile.h"
#include "locale/qz_frame.h"
#include "locale/qz_locname.h"

extern "C" {
qz_cv qz_cv_sentinel_3 = {QZ_ENOMEM, 0, 0, {0, 0, 0, 0}, 0, 0, 0, 0, 0, 0.0f, {}, nullptr, nullptr, nullptr, nullptr};
qz_cv qz_cv_sentinel_8 = {QZ_ENOFILE, 0, 0, {0, 0, 0, 0}, 0, 0, 0, 0, 0, 0.0f, {}, nullptr, nullptr, nullptr, nullptr};
qz_cv qz_cv_sentinel_7 = {QZ_EINVAL, 0, 0, {0, 0, 0, 0}, 0, 0, 0, 0, 0, 0.0f, {}, nullptr, nullptr, nullptr, nullptr};
}

namespace {

constexpr int32_t kNoBound = 2147483647;
constexpr int32_t kNameSumMax = 1018;
// Most target bytes one source byte can give: a four-byte target character
// between a shift-in and a shift-out string of four bytes each.
constexpr double kMaxExpansion = 12.0;

// Set by the element reader when an element's count does not fit its size.
thread_local bool cvo_bad_elem = false;

bool cv_is_sentinel(const qz_cv *cv) {
  return cv == &qz_cv_sentinel_3 || cv == &qz_cv_sentinel_8 || cv == &qz_cv_sentinel_7;
}

// A converter that can convert: loaded, with its first tree and function.
bool cv_usable(const qz_cv *cv) { return cv && !cv_is_sentinel(cv) && cv->tree1 && cv->conv; }

inline const uint8_t *cv_slot(const qz_byte_tree *t, const qz_bt_node *n, unsigned b) {
  return n->elems ? n->elems + ((size_t)b << t->slot_shift) : t->default_elem;
}

// Bounded tree walk, as qz_bt_nlookup_len: the element of the character at p
// within n bytes, *used its length; null with error 7 (cut at n, or n <= 0)
// or 1 (not a character). Inlined for the conversion loops.
__attribute__((noinline)) const uint8_t *cv_lookup(qz_cv *cv, const qz_byte_tree *t,
                                                   const uint8_t *p, int32_t n, int32_t *used) {
  const qz_bt_node *node = t->root;
  const int32_t lim = n < 4 ? n : 4;
  for (int32_t i = 0; i < lim; i++) {
    unsigned b = p[i];
    unsigned k = node->kinds ? node->kinds[b] : (unsigned)QZ_BT_INVALID;
    if (k == QZ_BT_END) {
      *used = i + 1;
      return cv_slot(t, node, b);
    }
    if (k != QZ_BT_CONTINUE || !node->child_ix) {
      qz_set_error(cv, QZ_EILSEQ);
      return nullptr;
    }
    node = node->children[node->child_ix[b]];
    if (!node) {
      qz_set_error(cv, QZ_EILSEQ);
      return nullptr;
    }
  }
  // Trees are at most 4 deep, so running out of levels means n cut the character.
  qz_set_error(cv, n < 4 ? QZ_EINVAL : QZ_EILSEQ);
  return nullptr;
}

// Loop invariants of a tree held in locals, so that writes through the
// output pointer do not force them to be reloaded; the root level is looked
// up here directly, deeper characters by cv_lookup.
struct cv_view {
  const qz_byte_tree *t;
  const uint8_t *rk;  // root kinds
  const uint8_t *re;  // root elements or null
  const uint8_t *ix;          // root child numbers or null
  qz_bt_node *const *kids;    // root children
  const uint8_t *def;
  int shift;
  explicit cv_view(const qz_byte_tree *tree)
      : t(tree), rk(tree->root->kinds), re(tree->root->elems), ix(tree->root->child_ix),
        kids(tree->root->children), def(tree->default_elem), shift(tree->slot_shift) {}
  __attribute__((always_inline)) const uint8_t *find(qz_cv *cv, const uint8_t *p, int32_t n,
                                                    int32_t *used) const {
    const unsigned b = p[0];
    const unsigned k = rk[b];
    if (k == QZ_BT_END) {
      *used = 1;
      return re ? re + ((size_t)b << shift) : def;
    }
    return cv_lookup(cv, t, p, n, used);
  }
};

__attribute__((always_inline)) inline void cv_put(uint8_t *o, const uint8_t *src, int32_t n) {
  switch (n) {
    case 4: o[3] = src[3]; [[fallthrough]];
    case 3: o[2] = src[2]; [[fallthrough]];
    case 2: o[1] = src[1]; [[fallthrough]];
    case 1: o[0] = src[0]; [[fallthrough]];
    default: break;
  }
}

// The first k (0..7) bytes of an ASCII run, where fewer than eight are due.
__attribute__((always_inline)) inline void cv_put_run(uint8_t *o, const uint8_t *src, size_t k) {
  if (k & 4) {
    memcpy(o, src, 4);
    o += 4;
    src += 4;
  }
  if (k & 2) {
    memcpy(o, src, 2);
    o += 2;
    src += 2;
  }
  if (k & 1) *o = *src;
}

int32_t cv_fail_lookup() {
  qz_log("Error in Translation.");
  return -1;
}
int32_t cv_fail(qz_cv *cv, int32_t err) {
  qz_log(err == QZ_E2BIG ? "Error in Translation (QZ_E2BIG)" : "Error in Translation (QZ_EILSEQ)");
  qz_set_error(cv, err);
  return -1;
}

// The checks a character's element gets before its target is written: 0
// with the target's length in *n, else -1 with QZ_EILSEQ for an unmappable
// character or QZ_E2BIG when the target does not fit the room.
__attribute__((always_inline)) inline int32_t cv_elem_fits(qz_cv *cv, unsigned b0, int32_t room,
                                                           int32_t *n) {
  if (!(b0 & QZ_CVE_ANY)) return cv_fail(cv, QZ_EILSEQ);
  *n = (int32_t)(b0 & QZ_CVE_COUNT);
  if (*n > room) return cv_fail(cv, QZ_E2BIG);
  return 0;
}

// The cursors of one conversion call, stored back on every exit.
struct cv_cursor {
  const uint8_t *p;
  int32_t left;
  uint8_t *o;
  int32_t room;
  int32_t lossy = 0;
  cv_cursor(const char **in, const int32_t *leftp, char **outp, const int32_t *roomp)
      : p((const uint8_t *)*in), left(leftp ? *leftp : kNoBound),
        o(outp ? (uint8_t *)*outp : nullptr), room(*roomp) {}
  void store(const char **in, int32_t *leftp, char **outp, int32_t *roomp, int32_t *lossyp) const {
    *in = (const char *)p;
    if (leftp) *leftp = left;
    if (outp && o) *outp = (char *)o;
    *roomp = room;
    if (lossyp) *lossyp = lossy;
  }
};

// The generic converter's loop, specialised for writing or counting and
// for a counted or terminated input. Exactly each character's n target
// bytes are written.
template <bool kWrite, bool kCounted>
int32_t cv_generic_loop(qz_cv *cv, const char **in, int32_t *leftp, char **outp, int32_t *roomp,
                        int32_t *lossyp) {
  const uint8_t *p = (const uint8_t *)*in;
  int32_t left = kCounted ? *leftp : kNoBound;
  uint8_t *o = kWrite ? (uint8_t *)*outp : nullptr;
  int32_t room = *roomp;
  int32_t lossy = 0;
  const cv_view v(cv->tree1);
  int32_t rc = 0;
  while (left > 0) {
    int32_t used;
    const uint8_t *e = v.find(cv, p, left, &used);
    if (!e) {
      rc = cv_fail_lookup();
      break;
    }
    const unsigned b0 = e[0];
    int32_t n;
    rc = cv_elem_fits(cv, b0, room, &n);
    if (rc) break;
    if (kWrite) {
      cv_put(o, e + 1, n);
      o += n;
    }
    lossy |= (b0 >> 5) & 1;
    room -= n;
    p += used;
    left -= used;
    if (!kCounted && (b0 & QZ_CVE_TERM)) break;
  }
  *in = (const char *)p;
  if (kCounted) *leftp = left;
  if (kWrite) *outp = (char *)o;
  *roomp = room;
  if (lossyp) *lossyp = lossy;
  return rc;
}

// ---- derived tables ---------------------------------------------------------
//
// Built once per stateless converter from its first tree. For every root
// byte, cls tells how the loops may find its element without walking: a
// one-byte character with its slot in the root block, or the lead byte of
// two-byte characters whose second byte indexes the child's element block
// (kept in lead[]). A lead is taken only when every slot of its block that
// is not a character's holds an unmappable element, so a slot that reads
// unmappable is the one sign the loops test: such characters, longer ones,
// invalid bytes and nodes without element blocks go through cv_lookup,
// which sets the same errors the walk always did. ascii_ident (and CV_RUN):
// bytes 0x00-0x7F are one-byte characters that map to themselves, mapped
// and not lossy, so a counted input's runs of them are copied eight bytes
// at a time.

// CV_RUN: a one-byte character below 0x80 of a converter whose ASCII maps
// to itself (bit 0 set, as CV_ONE's, for the loops that take no runs).
enum : uint8_t { CV_SLOW = 0, CV_ONE = 1, CV_LEAD = 2, CV_RUN = 3 };

}  // namespace

struct qz_cv_fast {
  uint8_t cls[256];
  bool ascii_ident;
  bool one_only;  // every root byte a one-byte character with its slot
  // ascii_ident, and no byte 0x80 or above is a one-byte character: in a
  // run of such bytes the characters are two bytes long from the run's
  // start until the first one that is not (cv_run_leads).
  bool high_pairs;
  // ascii_ident, and no byte 0x80 or above leads longer characters: each
  // is a one-byte character or none.
  bool high_ones;
  // ascii_ident, and every byte b from 0x80 up is a one-byte character of
  // the two target bytes 0xC0 | b >> 6, 0x80 | (b & 0x3F), neither lossy
  // nor unmappable, on a CPU with the byte shuffle (cv_pair_road).
  bool high_pairs_arith;
  // ascii_ident and high_pairs, and the two-byte characters C2 t and C3 t
  // (t 0x80-0xBF) map to the one target byte t and t | 0x40, neither lossy
  // nor unmappable, on a CPU with the byte shuffle (cv_c2c3_road).
  bool c2c3_arith;
  // CV_LEAD: the child's element block; every other byte a block of
  // unmappable elements, so that a lookup through it is always readable.
  const uint8_t *lead[256];
  // With high_pairs: lead[] for the bytes from 0x80 up, and for each byte
  // below it the root block moved to that byte's slot, so that the slot of
  // any character is row[b] + ((second byte, or 0 for ASCII) << shift)
  // without a branch (cv_chunk_all).
  const uint8_t *row[256];
  // With high_pairs and SSE2: every character of one or two bytes as one
  // word, its target bytes from the low byte up and their count in the top
  // byte; 0 for one that is unmappable, lossy, of four target bytes, or a
  // pair under no lead (which the loops look up in row[]),
  // indexed by cv_pair_index: the 128 ASCII characters, then the pairs of
  // lead bytes pair_llo up to pair_llo + pair_rows - 1 over second bytes
  // pair_tlo up to pair_tlo + pair_span - 1, then one 0 for every other
  // byte. Null without it. It lies in the same allocation, after this
  // record.
  const uint32_t *pair;
  uint16_t pair_llo, pair_rows, pair_tlo, pair_span;
  // With pair, on a CPU with AVX2, BMI and POPCNT: the chunk road of
  // CV_ROAD_LEADS goes by cv_wide (cv_chunk_road_wide).
  bool wide;
};

namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ull;

bool cv_host_le() {
  const uint16_t v = 1;
  uint8_t b;
  memcpy(&b, &v, 1);
  return b == 1;
}

// Element blocks of 256 slots of up to 8 bytes, all unmappable.
const uint8_t kNoBlock[256 * 8] = {};

// Log2 of the element slot the tree gives a target longest of 1 to 4
// (slots of 2, 4, 4 and 8 bytes).
constexpr int cv_slot_shift(int tmax) { return tmax == 1 ? 1 : tmax <= 3 ? 2 : 3; }

bool cv_pair_road_ok();
bool cv_wide_ok();

#ifdef __SSE2__
constexpr bool cv_pairs_vector = true;
#else
constexpr bool cv_pairs_vector = false;
#endif

// The derived tables of cv, or null when they cannot help or cannot be
// allocated (the converter then walks its tree).
qz_cv_fast *cv_fast_build(const qz_cv *cv) {
  if (cv->conv != qz_cv_conv_generic && cv->conv != qz_cv_conv_byte &&
      cv->conv != qz_cv_conv_to2)
    return nullptr;
  if (cv->tree2 || cv->shift || !cv_host_le()) return nullptr;
  const qz_byte_tree *t = cv->tree1;
  if (!t || !t->root || !t->root->kinds) return nullptr;
  if (cv->target_max < 1 || cv->target_max > 4 || t->slot_shift != cv_slot_shift(cv->target_max))
    return nullptr;
  // Built here, then moved into one allocation with the pair table.
  qz_cv_fast loc;
  qz_cv_fast *const f = &loc;
  memset(f, 0, sizeof *f);
  const qz_bt_node *root = t->root;
  for (unsigned b = 0; b < 256; b++) {
    f->lead[b] = kNoBlock;
    const unsigned k = root->kinds[b];
    if (k == QZ_BT_END && root->elems) {
      f->cls[b] = CV_ONE;
    } else if (k == QZ_BT_CONTINUE && root->child_ix && root->children) {
      const qz_bt_node *c = root->children[root->child_ix[b]];
      bool clean = c && c->kinds && c->elems;
      for (unsigned x = 0; clean && x < 256; x++)
        clean = c->kinds[x] == QZ_BT_END || !(c->elems[(size_t)x << t->slot_shift] & QZ_CVE_ANY);
      if (clean) {
        f->cls[b] = CV_LEAD;
        f->lead[b] = c->elems;
      }
    }
  }
  f->one_only = true;
  for (unsigned b = 0; b < 256; b++) f->one_only = f->one_only && f->cls[b] == CV_ONE;
  f->ascii_ident = root->elems != nullptr;
  for (unsigned b = 0; b < 0x80 && f->ascii_ident; b++) {
    const uint8_t *e = root->elems + ((size_t)b << t->slot_shift);
    f->ascii_ident = f->cls[b] == CV_ONE && (e[0] & QZ_CVE_ANY) && !(e[0] & QZ_CVE_LOSSY) &&
                     (e[0] & QZ_CVE_COUNT) == 1 && e[1] == b;
  }
  f->high_pairs = f->high_ones = f->ascii_ident;
  for (unsigned b = 0x80; b < 256; b++) {
    f->high_pairs = f->high_pairs && f->cls[b] != CV_ONE;
    f->high_ones = f->high_ones && root->kinds[b] != QZ_BT_CONTINUE;
  }
  f->high_pairs_arith = f->high_ones && cv_pair_road_ok();
  for (unsigned b = 0x80; b < 256 && f->high_pairs_arith; b++) {
    const uint8_t *e = root->elems + ((size_t)b << t->slot_shift);
    f->high_pairs_arith = f->cls[b] == CV_ONE && (e[0] & QZ_CVE_ANY) && !(e[0] & QZ_CVE_LOSSY) &&
                          (e[0] & QZ_CVE_COUNT) == 2 && e[1] == (0xC0 | b >> 6) &&
                          e[2] == (0x80 | (b & 0x3F));
  }
  f->c2c3_arith = f->high_pairs && cv->target_max == 1 && f->cls[0xC2] == CV_LEAD &&
                  f->cls[0xC3] == CV_LEAD && cv_pair_road_ok();
  for (unsigned u = 0x80; u < 0xC0 && f->c2c3_arith; u++)
    for (unsigned l = 0xC2; l <= 0xC3; l++) {
      const uint8_t *e = f->lead[l] + ((size_t)u << t->slot_shift);
      f->c2c3_arith = f->c2c3_arith && (e[0] & QZ_CVE_ANY) && !(e[0] & QZ_CVE_LOSSY) &&
                      (e[0] & QZ_CVE_COUNT) == 1 && e[1] == (u | (l & 1) << 6);
    }
  for (unsigned b = 0; b < 256; b++)
    f->row[b] = !f->high_pairs ? kNoBlock
                : b < 0x80     ? root->elems + ((size_t)b << t->slot_shift)
                               : f->lead[b];
  if (f->ascii_ident)
    for (unsigned b = 0; b < 0x80; b++) f->cls[b] = CV_RUN;
  // The pair table's rectangle: the lead bytes from 0x80 up, and the
  // second bytes of their mappable characters.
  unsigned llo = 256, lhi = 0, tlo = 256, thi = 0;
  for (unsigned b = 0x80; b < 256 && f->high_pairs && cv_pairs_vector; b++) {
    if (f->cls[b] != CV_LEAD) continue;
    if (b < llo) llo = b;
    lhi = b;
    for (unsigned u = 0; u < 256; u++)
      if (f->lead[b][(size_t)u << t->slot_shift] & QZ_CVE_ANY) {
        if (u < tlo) tlo = u;
        if (u > thi) thi = u;
      }
  }
  const size_t rows = llo <= lhi && tlo <= thi ? lhi - llo + 1 : 0;
  const size_t span = rows ? thi - tlo + 1 : 0;
  const size_t words = rows ? 128 + rows * span + 1 : 0;
  auto *out = (qz_cv_fast *)qz_alloc(sizeof(qz_cv_fast) + words * sizeof(uint32_t));
  if (!out) return nullptr;
  memcpy(out, f, sizeof *f);
  if (!words) return out;
  uint32_t *pt = (uint32_t *)(out + 1);
  auto word = [](const uint8_t *e) {
    const unsigned n = e[0] & QZ_CVE_COUNT;
    if (!(e[0] & QZ_CVE_ANY) || (e[0] & QZ_CVE_LOSSY) || n == 0 || n > 3) return (uint32_t)0;
    uint32_t w = (uint32_t)n << 24;
    for (unsigned k = 0; k < n; k++) w |= (uint32_t)e[k + 1] << (8 * k);
    return w;
  };
  for (unsigned b = 0; b < 0x80; b++) pt[b] = word(root->elems + ((size_t)b << t->slot_shift));
  for (size_t r = 0; r < rows; r++)
    for (size_t u = 0; u < span; u++)
      pt[128 + r * span + u] = word(f->lead[llo + r] + ((tlo + u) << t->slot_shift));
  pt[words - 1] = 0;
  out->pair = pt;
  out->pair_llo = (uint16_t)llo;
  out->pair_rows = (uint16_t)rows;
  out->pair_tlo = (uint16_t)tlo;
  out->pair_span = (uint16_t)span;
  out->wide = cv_wide_ok();
  return out;
}

// Writes exactly the n bytes of src to o: whole 16-byte blocks and a last
// one that overlaps the one before, or two overlapping stores of 8, 4 or 2;
// 64 bytes or more through memcpy.
__attribute__((always_inline)) inline void cv_copy_exact(uint8_t *o, const uint8_t *src,
                                                         size_t n) {
  if (n >= 64) {
    // The library's copy: the compiler would make a loop of 16-byte copies
    // into a string move, whose start-up costs more than the copy itself.
    memcpy(o, src, n);
  } else if (n >= 16) {
    size_t k = 0;
    for (; k + 16 <= n; k += 16) memcpy(o + k, src + k, 16);
    if (k < n) memcpy(o + n - 16, src + n - 16, 16);
  } else if (n >= 8) {
    memcpy(o, src, 8);
    memcpy(o + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    memcpy(o, src, 4);
    memcpy(o + n - 4, src + n - 4, 4);
  } else if (n >= 2) {
    memcpy(o, src, 2);
    memcpy(o + n - 2, src + n - 2, 2);
  } else if (n == 1) {
    *o = *src;
  }
}

#ifdef __SSE2__
// The byte-shuffle patterns of cv_pair_half: for each mask of 8 lanes
// whose bit j says lane j holds two target bytes, the lanes' byte 0 in
// order, each followed by its byte 1 where the bit is set; the rest of the
// 16 picks zero.
struct cv_pair_shuffles {
  alignas(16) uint8_t pick[256][16];
  uint8_t len[256];
  constexpr cv_pair_shuffles() : pick{}, len{} {
    for (unsigned m = 0; m < 256; m++) {
      unsigned k = 0;
      for (unsigned j = 0; j < 8; j++) {
        pick[m][k++] = (uint8_t)(2 * j);
        if (m >> j & 1) pick[m][k++] = (uint8_t)(2 * j + 1);
      }
      len[m] = (uint8_t)k;
      while (k < 16) pick[m][k++] = 0x80;
    }
  }
};
constexpr cv_pair_shuffles kPairShuffles;

// The target of 8 input bytes, widened to 16-bit lanes v, stored at o (16
// bytes written): ASCII as itself, every other byte b as 0xC0 | b >> 6 and
// 0x80 | (b & 0x3F). Returns how many of the bytes stored are target.
__attribute__((target("ssse3"), always_inline)) inline unsigned cv_pair_half(uint8_t *o, __m128i v,
                                                                             unsigned m) {
  const __m128i high = _mm_cmpgt_epi16(v, _mm_set1_epi16(0x7F));
  const __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 6), _mm_set1_epi16(0xC0));
  const __m128i trail =
      _mm_slli_epi16(_mm_or_si128(_mm_and_si128(v, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80)), 8);
  const __m128i two = _mm_or_si128(lead, trail);
  const __m128i w = _mm_or_si128(_mm_andnot_si128(high, v), _mm_and_si128(high, two));
  const __m128i pick = _mm_load_si128((const __m128i *)kPairShuffles.pick[m]);
  _mm_storeu_si128((__m128i *)o, _mm_shuffle_epi8(w, pick));
  return kPairShuffles.len[m];
}

// The road of a converter with high_pairs_arith, for a counted input with
// output: 16 input bytes a turn, widened and shuffled into their target
// (cv_pair_half), nothing looked up and nothing that can fail. A turn
// reads 16 input bytes and stores 32 bytes at most, so it runs while 16
// bytes are left and the room holds 32. Its stores reach up to 16 bytes
// past its target, which the next turn's target (16 bytes or more, from
// where this one ends) covers; a turn that may be the last (fewer than 32
// bytes left, or a room under 64) goes through a local buffer and an exact
// copy, so that only the target bytes the call reports are written.
__attribute__((target("ssse3"))) void cv_pair_road(const uint8_t *&p, int32_t &left, uint8_t *&o,
                                                   int32_t &room) {
  alignas(16) uint8_t tmp[64];  // 32 used; the size keeps cv_copy_exact's large copy in bounds
  const __m128i zero = _mm_setzero_si128();
  while (left >= 16 && room >= 32) {
    if (left >= 64 && room >= 64) {
      // 64 bytes of ASCII: copied as they stand, exactly.
      const __m128i a = _mm_loadu_si128((const __m128i *)p);
      const __m128i b = _mm_loadu_si128((const __m128i *)(p + 16));
      const __m128i c = _mm_loadu_si128((const __m128i *)(p + 32));
      const __m128i d = _mm_loadu_si128((const __m128i *)(p + 48));
      if (!_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)))) {
        _mm_storeu_si128((__m128i *)o, a);
        _mm_storeu_si128((__m128i *)(o + 16), b);
        _mm_storeu_si128((__m128i *)(o + 32), c);
        _mm_storeu_si128((__m128i *)(o + 48), d);
        p += 64;
        left -= 64;
        o += 64;
        room -= 64;
        continue;
      }
    }
    const bool last = left < 32 || room < 64;
    uint8_t *const dst = last ? tmp : o;
    const __m128i x = _mm_loadu_si128((const __m128i *)p);
    const unsigned m = (unsigned)_mm_movemask_epi8(x);
    unsigned n;
    if (!m) {
      _mm_storeu_si128((__m128i *)dst, x);
      n = 16;
    } else {
      n = cv_pair_half(dst, _mm_unpacklo_epi8(x, zero), m & 0xFF);
      n += cv_pair_half(dst + n, _mm_unpackhi_epi8(x, zero), m >> 8);
    }
    if (last) cv_copy_exact(o, tmp, n);
    p += 16;
    left -= 16;
    o += n;
    room -= (int32_t)n;
  }
}

// The byte-shuffle patterns of cv_c2c3_put: for each mask of 8 lanes whose
// bit j says lane j is dropped, the kept lanes in order; the rest of the 8
// picks zero.
struct cv_drop_shuffles {
  alignas(8) uint8_t pick[256][8];
  uint8_t keep[256];
  constexpr cv_drop_shuffles() : pick{}, keep{} {
    for (unsigned m = 0; m < 256; m++) {
      unsigned k = 0;
      for (unsigned j = 0; j < 8; j++)
        if (!(m >> j & 1)) pick[m][k++] = (uint8_t)j;
      keep[m] = (uint8_t)k;
      while (k < 8) pick[m][k++] = 0x80;
    }
  }
};
constexpr cv_drop_shuffles kDropShuffles;

// One window of cv_c2c3_road: 16 input bytes at a fixed step from the
// road's start.
struct cv_c2c3_window {
  __m128i x;
  unsigned lead;  // lanes holding C2 or C3: they give no target byte
  bool ok;        // every byte is ASCII or part of a C2 t / C3 t character
};

// carry: lane 15 of the window before held a lead, whose trail byte is
// this window's lane 0. A lead in lane 15 has its trail in the next one.
__attribute__((target("ssse3"), always_inline)) inline cv_c2c3_window cv_c2c3_look(
    const uint8_t *p, unsigned carry) {
  cv_c2c3_window w;
  w.x = _mm_loadu_si128((const __m128i *)p);
  const unsigned high = (unsigned)_mm_movemask_epi8(w.x);
  w.lead = (unsigned)_mm_movemask_epi8(
      _mm_cmpeq_epi8(_mm_and_si128(w.x, _mm_set1_epi8((char)0xFE)), _mm_set1_epi8((char)0xC2)));
  // 0x80-0xBF: below -64 as signed bytes.
  const unsigned trail =
      (unsigned)_mm_movemask_epi8(_mm_cmplt_epi8(w.x, _mm_set1_epi8((char)-64)));
  // Every trail byte right after a lead, every lead but lane 15's right
  // before a trail byte, nothing else above 0x7F.
  w.ok = high == (w.lead | trail) && trail == (((w.lead << 1) | carry) & 0xFFFFu);
  return w;
}

// The target bytes of a window with ok set, stored at o (16 bytes written,
// the first 16 - popcount(lead) of them target): ASCII as itself, each
// trail byte t after C3 as t | 0x40, after C2 as t (lane 0's lead is the
// last lane of before, the window before); the leads dropped. Returns how
// many are target.
__attribute__((target("ssse3"), always_inline)) inline unsigned cv_c2c3_put(
    uint8_t *o, const cv_c2c3_window &w, __m128i before) {
  const __m128i trail = _mm_cmplt_epi8(w.x, _mm_set1_epi8((char)-64));
  // Bit 0 of the byte before each lane moved to bit 6: C3's 1, C2's 0.
  const __m128i prev = _mm_alignr_epi8(w.x, before, 15);
  const __m128i bit = _mm_and_si128(_mm_slli_epi16(prev, 6), _mm_set1_epi8(0x40));
  const __m128i y = _mm_or_si128(w.x, _mm_and_si128(trail, bit));
  const unsigned lo = w.lead & 0xFFu, hi = w.lead >> 8;
  const __m128i plo = _mm_loadl_epi64((const __m128i *)kDropShuffles.pick[lo]);
  const __m128i phi = _mm_add_epi8(_mm_loadl_epi64((const __m128i *)kDropShuffles.pick[hi]),
                                   _mm_set1_epi8(8));
  const unsigned n = kDropShuffles.keep[lo];
  _mm_storel_epi64((__m128i *)o, _mm_shuffle_epi8(y, plo));
  _mm_storel_epi64((__m128i *)(o + n), _mm_shuffle_epi8(y, phi));
  return n + kDropShuffles.keep[hi];
}

// The road of a converter with c2c3_arith (UTF-8 to a code set whose
// upper half is U+0080-U+00FF), for a counted input with output: windows
// of 16 input bytes, each of ASCII and C2 t / C3 t characters (one may
// start in the window's last lane and end in the next), converted by
// arithmetic and compressed by a shuffle, nothing looked up. The windows
// lie 16 bytes apart, so that none waits for the one before to know where
// it starts. A window reads 16 input bytes and stores 16 bytes at most, so
// the road runs while 16 bytes are left and the room holds 16. The next
// window is looked at before a window is stored: when it will be converted
// too, the stores go straight to the output (they reach at most 8 bytes
// past the target, and the next window's target, 8 bytes or more from
// where this one ends, covers them); when it will not, through a local
// buffer and an exact copy, so that only the target bytes the call reports
// are written, and a lead in the last lane is left for the caller. The
// first window holding anything else ends the road before it.
__attribute__((target("ssse3"))) void cv_c2c3_road(const uint8_t *&p, int32_t &left,
                                                   uint8_t *&o, int32_t &room) {
  alignas(16) uint8_t tmp[64];  // 16 used; the size keeps cv_copy_exact's large copy in bounds
  if (left < 16 || room < 16) return;
  __m128i before = _mm_setzero_si128();
  cv_c2c3_window w = cv_c2c3_look(p, 0);
  while (w.ok) {
    cv_c2c3_window next = w;
    next.ok = false;
    if (left >= 32 && room >= 32) next = cv_c2c3_look(p + 16, w.lead >> 15);
    if (next.ok) {
      const unsigned n = cv_c2c3_put(o, w, before);
      p += 16;
      left -= 16;
      o += n;
      room -= (int32_t)n;
    } else {
      const unsigned n = cv_c2c3_put(tmp, w, before);
      cv_copy_exact(o, tmp, n);
      const unsigned used = 16 - (w.lead >> 15);
      p += used;
      left -= (int32_t)used;
      o += n;
      room -= (int32_t)n;
    }
    before = w.x;
    w = next;
  }
}

bool cv_pair_road_ok() { return __builtin_cpu_supports("ssse3"); }
#else
void cv_pair_road(const uint8_t *&, int32_t &, uint8_t *&, int32_t &) {}
void cv_c2c3_road(const uint8_t *&, int32_t &, uint8_t *&, int32_t &) {}
bool cv_pair_road_ok() { return false; }
#endif

// Bits set in a 16-bit mask, without the library call that __builtin_popcount
// becomes on builds without the POPCNT instruction.
__attribute__((always_inline)) inline unsigned cv_pop16(unsigned m) {
  m = m - ((m >> 1) & 0x5555u);
  m = (m & 0x3333u) + ((m >> 2) & 0x3333u);
  m = (m + (m >> 4)) & 0x0F0Fu;
  return (m + (m >> 8)) & 0x1Fu;
}

// One bit per byte of the 16 at p that is 0x80 or above.
__attribute__((always_inline)) inline unsigned cv_high16(const uint8_t *p) {
#ifdef __SSE2__
  return (unsigned)_mm_movemask_epi8(_mm_loadu_si128((const __m128i *)p));
#else
  unsigned m = 0;
  for (int k = 0; k < 16; k++) m |= (unsigned)(p[k] >> 7) << k;
  return m;
#endif
}

// The block road of a counted input with output, for target longest kT.
// kMode: CV_ROAD_LEADS, the generic converter (one-byte characters and
// two-byte ones under leads); CV_ROAD_ONES, a generic converter whose root
// bytes are all one-byte characters; CV_ROAD_BYTE, the byte converter,
// which takes each byte's slot whatever the root says of it and writes its
// one target byte whatever the count.
//
// While kBlock + 48 input bytes are left and the room holds kBlock + 20
// characters of kT bytes, the characters of the next kBlock input bytes (and
// the one that crosses their end) are decoded into buf, then their target
// bytes copied out exactly. The input goes in windows of 16 bytes, copied
// to buf as they stand: ASCII that maps to itself needs nothing more. Each
// other character of the window (a byte with its high bit set; every byte
// when ASCII is not its own target) is found through the tables (one-byte,
// or two-byte under a lead), its slot read as one word and 4 of its bytes
// stored where it belongs, and the 16 input bytes after it copied behind
// its n target bytes, so that what follows stands in place; nothing
// branches on how long an ASCII run is. The first character the tables do
// not map (a longer one, a byte outside the code set, an unmappable
// element) ends the road before it: the caller's checked loop takes it, as
// it takes the tail, so errors, cursors and the room after the output are
// those of the walk. acc gathers every converted character's byte 0.
enum cv_road { CV_ROAD_LEADS, CV_ROAD_ONES, CV_ROAD_BYTE };

template <int kT, cv_road kMode>
__attribute__((always_inline)) inline void cv_block_road(const qz_cv *cv, const uint8_t *&p,
                                                         int32_t &left, uint8_t *&o,
                                                         int32_t &room, unsigned &acc) {
  using slot_t = std::conditional_t<kT == 1, uint16_t,
                                    std::conditional_t<kT <= 3, uint32_t, uint64_t>>;
  constexpr int kShift = cv_slot_shift(kT);
  constexpr int32_t kBlock = 256;
  constexpr bool kLeads = kMode == CV_ROAD_LEADS;
  const qz_cv_fast *const f = cv->fast;
  const uint8_t *const re = cv->tree1->root->elems;
  if (!re) return;
  const bool runs = f->ascii_ident;
  // Output of at most kBlock + 17 input bytes, a 16-byte copy and a 4-byte
  // store past it.
  uint8_t buf[(kBlock + 17) * 4 + 32];
  while (left >= kBlock + 48 && room >= (kBlock + 20) * kT) {
    size_t i = 0;
    ptrdiff_t d = 0;  // output position minus input position
    bool stop = false;
    do {
      unsigned m = runs ? cv_high16(p + i) : 0xFFFFu;
      size_t end = i + 16;
      if (m && cv_pop16(m) > (kLeads ? 10u : 6u)) {
        // Mostly other characters: one at a time, without the copies.
        size_t q = i;
        do {
          const unsigned b = p[q];
          if (runs && b < 0x80) {
            buf[q + d] = (uint8_t)b;
            q++;
            continue;
          }
          const uint8_t *e = re + ((size_t)b << kShift);
          size_t used = 1;
          if (kLeads) {
            const unsigned c = f->cls[b];
            if (__builtin_expect(c == CV_SLOW, 0)) {
              stop = true;
              break;
            }
            if (c == CV_LEAD) {
              e = f->lead[b] + ((size_t)p[q + 1] << kShift);
              used = 2;
            }
          }
          slot_t sl;
          memcpy(&sl, e, sizeof sl);
          const unsigned b0 = (unsigned)(sl & 0xFF);
          if (__builtin_expect(!(b0 & QZ_CVE_ANY), 0)) {
            stop = true;
            break;
          }
          const uint32_t v = (uint32_t)(sl >> 8);
          memcpy(buf + q + d, &v, 4);
          const unsigned n = kMode == CV_ROAD_BYTE ? 1 : b0 & QZ_CVE_COUNT;
          d += (ptrdiff_t)n - (ptrdiff_t)used;
          acc |= b0;
          q += used;
        } while (q < end);
        i = q;
        continue;
      }
      memcpy(buf + i + d, p + i, 16);
      while (m) {
        const size_t q = i + (size_t)__builtin_ctz(m);
        const unsigned b = p[q];
        const uint8_t *e = re + ((size_t)b << kShift);
        size_t used = 1;
        if (kLeads) {
          const unsigned c = f->cls[b];
          if (__builtin_expect(c == CV_SLOW, 0)) {
            end = q;
            stop = true;
            break;
          }
          if (c == CV_LEAD) {
            e = f->lead[b] + ((size_t)p[q + 1] << kShift);
            used = 2;
            // The second byte is no character of its own. Cleared under
            // the predicted branch: the next character's search does not
            // wait for this one's class.
            m &= ~(2u << (q - i));
          }
        }
        slot_t sl;
        memcpy(&sl, e, sizeof sl);
        const unsigned b0 = (unsigned)(sl & 0xFF);
        if (__builtin_expect(!(b0 & QZ_CVE_ANY), 0)) {
          end = q;
          stop = true;
          break;
        }
        const uint32_t v = (uint32_t)(sl >> 8);
        const size_t at = q + d;
        const unsigned n = kMode == CV_ROAD_BYTE ? 1 : b0 & QZ_CVE_COUNT;
        memcpy(buf + at, &v, 4);
        memcpy(buf + at + n, p + q + used, 16);
        d += (ptrdiff_t)n - (ptrdiff_t)used;
        acc |= b0;
        m &= m - 1;
        if (q + used > end) end = q + used;
      }
      i = end;
    } while (!stop && i < (size_t)kBlock);
    const size_t w = i + d;
    cv_copy_exact(o, buf, w);
    p += i;
    left -= (int32_t)i;
    o += w;
    room -= (int32_t)w;
    if (stop) return;
  }
}

// One bit per byte of the 64 at p that is 0x80 or above.
__attribute__((always_inline)) inline uint64_t cv_high64(const uint8_t *p) {
  return (uint64_t)cv_high16(p) | (uint64_t)cv_high16(p + 16) << 16 |
         (uint64_t)cv_high16(p + 32) << 32 | (uint64_t)cv_high16(p + 48) << 48;
}

// The first bytes of two-byte characters among the high bytes m of a text
// that starts with a character, where every high byte that starts a
// character starts a two-byte one: in each run of high bytes those at even
// offsets from the run's start (the byte after a run's last lead is its
// second byte whatever it is, and the next run starts a character again).
// Adding each even-starting run's first bit carries through that run and
// clears it, which tells the runs that start at even positions from those
// that start at odd ones.
__attribute__((always_inline)) inline uint64_t cv_run_leads(uint64_t m) {
  constexpr uint64_t kEven = 0x5555555555555555ull;
  const uint64_t starts = m & ~(m << 1);
  const uint64_t even_runs = m & ~(m + (starts & kEven));
  return (even_runs & kEven) | (m & ~even_runs & ~kEven);
}

// Bits set in a 64-bit mask (cv_pop16 for the reason).
__attribute__((always_inline)) inline unsigned cv_pop64(uint64_t m) {
  m = m - ((m >> 1) & 0x5555555555555555ull);
  m = (m & 0x3333333333333333ull) + ((m >> 2) & 0x3333333333333333ull);
  m = (m + (m >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return (unsigned)((m * 0x0101010101010101ull) >> 56);
}

// The characters of one chunk of cv_chunk_road, s its input and b its place
// in the road's buffer: lead holds the bits of the characters that are not
// ASCII, in order. Before each, the ASCII since the last one is copied as
// kCopy bytes and further 16-byte pieces while it is longer (32 where such
// characters are sparse, so that the piece loop rarely turns; 16 where
// they are dense). *c becomes the first byte after the last character
// taken; false when the character at *c is not in the tables (the caller
// stops before it).
template <int kT, cv_road kMode, int kCopy>
__attribute__((always_inline)) inline bool cv_chunk_chars(const qz_cv_fast *f, const uint8_t *re,
                                                          const uint8_t *s, uint8_t *b,
                                                          uint64_t lead, ptrdiff_t &d,
                                                          unsigned &acc, size_t &c) {
  using slot_t = std::conditional_t<kT == 1, uint16_t,
                                    std::conditional_t<kT <= 3, uint32_t, uint64_t>>;
  constexpr int kShift = cv_slot_shift(kT);
  size_t at = 0;
  do {
    const size_t q = (size_t)__builtin_ctzll(lead);
    for (size_t g = 0; g < (size_t)kCopy; g += 16) memcpy(b + at + g + d, s + at + g, 16);
    for (size_t g = at + kCopy; g < q; g += 16) memcpy(b + g + d, s + g, 16);
    const unsigned x = s[q];
    const uint8_t *e;
    size_t used;
    if (kMode == CV_ROAD_LEADS) {
      // A byte that leads no two-byte characters has a block of unmappable
      // elements, which ends the chunk below.
      e = f->lead[x] + ((size_t)s[q + 1] << kShift);
      used = 2;
    } else {
      // A byte of no one-byte character (the byte converter takes every
      // byte's slot) ends the chunk.
      if (kMode == CV_ROAD_ONES && __builtin_expect(f->cls[x] != CV_ONE, 0)) {
        c = q;
        return false;
      }
      e = re + ((size_t)x << kShift);
      used = 1;
    }
    slot_t sl;
    memcpy(&sl, e, sizeof sl);
    const unsigned b0 = (unsigned)(sl & 0xFF);
    if (__builtin_expect(!(b0 & QZ_CVE_ANY), 0)) {
      c = q;
      return false;
    }
    const uint32_t v = (uint32_t)(sl >> 8);
    memcpy(b + q + d, &v, 4);
    const unsigned n = kMode == CV_ROAD_BYTE ? 1 : b0 & QZ_CVE_COUNT;
    d += (ptrdiff_t)n - (ptrdiff_t)used;
    acc |= b0;
    at = q + used;
    lead &= lead - 1;
  } while (lead);
  c = at;
  return true;
}

#ifdef __SSE2__
// The pair table's index (qz_cv_fast::pair) of the character that would
// start at each of the 16 bytes at s (s[16] read too), stored at ix.
__attribute__((always_inline)) inline void cv_pair_index(const qz_cv_fast *f, const uint8_t *s,
                                                         uint16_t *ix) {
  const __m128i llo = _mm_set1_epi16((short)f->pair_llo);
  const __m128i tlo = _mm_set1_epi16((short)f->pair_tlo);
  const __m128i lmax = _mm_set1_epi16((short)(f->pair_rows - 1));
  const __m128i tmax = _mm_set1_epi16((short)(f->pair_span - 1));
  const __m128i span = _mm_set1_epi16((short)f->pair_span);
  const __m128i other = _mm_set1_epi16((short)(128 + f->pair_rows * f->pair_span));
  const __m128i lowb = _mm_set1_epi16(0xFF);
  const __m128i zero = _mm_setzero_si128();
  __m128i r[2];
  for (int k = 0; k < 2; k++) {
    // Lane j of r[k]: the two bytes from 2j + k, first byte low.
    const __m128i v = _mm_loadu_si128((const __m128i *)(s + k));
    const __m128i x = _mm_and_si128(v, lowb);
    const __m128i y = _mm_srli_epi16(v, 8);
    const __m128i xr = _mm_sub_epi16(x, llo);
    const __m128i yr = _mm_sub_epi16(y, tlo);
    // In the rectangle: both differences 0 up to their limit (a negative
    // one saturates above it as unsigned).
    const __m128i in = _mm_cmpeq_epi16(
        _mm_or_si128(_mm_subs_epu16(xr, lmax), _mm_subs_epu16(yr, tmax)), zero);
    const __m128i pair = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(xr, span), yr),
                                       _mm_set1_epi16(128));
    const __m128i ascii = _mm_cmplt_epi16(x, _mm_set1_epi16(0x80));
    const __m128i high = _mm_or_si128(_mm_and_si128(in, pair), _mm_andnot_si128(in, other));
    r[k] = _mm_or_si128(_mm_and_si128(ascii, x), _mm_andnot_si128(ascii, high));
  }
  _mm_storeu_si128((__m128i *)ix, _mm_unpacklo_epi16(r[0], r[1]));
  _mm_storeu_si128((__m128i *)(ix + 8), _mm_unpackhi_epi16(r[0], r[1]));
}

// cv_pair_index for the 32 bytes at s, in AVX2.
__attribute__((target("avx2"))) inline void cv_pair_index32(const qz_cv_fast *f,
                                                            const uint8_t *s, uint16_t *ix) {
  const __m256i llo = _mm256_set1_epi16((short)f->pair_llo);
  const __m256i tlo = _mm256_set1_epi16((short)f->pair_tlo);
  const __m256i lmax = _mm256_set1_epi16((short)(f->pair_rows - 1));
  const __m256i tmax = _mm256_set1_epi16((short)(f->pair_span - 1));
  const __m256i span = _mm256_set1_epi16((short)f->pair_span);
  const __m256i other = _mm256_set1_epi16((short)(128 + f->pair_rows * f->pair_span));
  const __m256i lowb = _mm256_set1_epi16(0xFF);
  const __m256i zero = _mm256_setzero_si256();
  __m256i r[2];
  for (int k = 0; k < 2; k++) {
    const __m256i v = _mm256_loadu_si256((const __m256i *)(s + k));
    const __m256i x = _mm256_and_si256(v, lowb);
    const __m256i y = _mm256_srli_epi16(v, 8);
    const __m256i xr = _mm256_sub_epi16(x, llo);
    const __m256i yr = _mm256_sub_epi16(y, tlo);
    const __m256i in = _mm256_cmpeq_epi16(
        _mm256_or_si256(_mm256_subs_epu16(xr, lmax), _mm256_subs_epu16(yr, tmax)), zero);
    const __m256i pair = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(xr, span), yr),
                                          _mm256_set1_epi16(128));
    const __m256i ascii = _mm256_cmpgt_epi16(_mm256_set1_epi16(0x80), x);
    const __m256i high =
        _mm256_or_si256(_mm256_and_si256(in, pair), _mm256_andnot_si256(in, other));
    r[k] = _mm256_or_si256(_mm256_and_si256(ascii, x), _mm256_andnot_si256(ascii, high));
  }
  // The unpacks interleave within each 128-bit half: bytes 0-7 and 16-23
  // in lo, 8-15 and 24-31 in hi.
  const __m256i lo = _mm256_unpacklo_epi16(r[0], r[1]);
  const __m256i hi = _mm256_unpackhi_epi16(r[0], r[1]);
  _mm256_storeu_si256((__m256i *)ix, _mm256_permute2x128_si256(lo, hi, 0x20));
  _mm256_storeu_si256((__m256i *)(ix + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
}
#endif

// The vector steps of the chunk road over 64 bytes: as built (SSE2, or
// scalar), and in AVX2 with BMI and POPCNT, which cv_chunk_road_wide
// takes where the CPU has them. The high bytes, the bits of a mask, and
// the pair table's indexes (cv_pair_index).
struct cv_narrow {
  static uint64_t high64(const uint8_t *p) { return cv_high64(p); }
  static unsigned pop64(uint64_t m) { return cv_pop64(m); }
  static void index64(const qz_cv_fast *f, const uint8_t *s, uint16_t *ix) {
#ifdef __SSE2__
    for (size_t k = 0; k < 64; k += 16) cv_pair_index(f, s + k, ix + k);
#else
    (void)f, (void)s, (void)ix;
#endif
  }
};
#ifdef __SSE2__
struct cv_wide {
  __attribute__((target("avx2"))) static uint64_t high64(const uint8_t *p) {
    return (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_loadu_si256((const __m256i *)p)) |
           (uint64_t)(uint32_t)_mm256_movemask_epi8(
               _mm256_loadu_si256((const __m256i *)(p + 32)))
               << 32;
  }
  __attribute__((target("popcnt"))) static unsigned pop64(uint64_t m) {
    return (unsigned)__builtin_popcountll(m);
  }
  __attribute__((target("avx2"))) static void index64(const qz_cv_fast *f, const uint8_t *s,
                                                      uint16_t *ix) {
    cv_pair_index32(f, s, ix);
    cv_pair_index32(f, s + 32, ix + 32);
  }
};
bool cv_wide_ok() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("popcnt");
}
#else
bool cv_wide_ok() { return false; }
#endif

// The characters of one chunk of cv_chunk_road where they are dense (few
// ASCII bytes among high ones), for CV_ROAD_LEADS: every character, ASCII
// too, is one turn of one word read and one 4-byte store, without a branch
// on its kind, so that nothing is copied twice and no 16-byte copy is made
// per character. The word comes from the pair table where there is one
// (its indexes made for the whole chunk by V), else from the slot through
// row[]. starts holds the first byte of every character of the chunk
// (ASCII bytes and cv_run_leads' leads), in order; the others as
// cv_chunk_chars.
template <int kT, class V>
__attribute__((always_inline)) inline bool cv_chunk_all(const qz_cv_fast *f, const uint8_t *s,
                                                        uint8_t *b, uint64_t starts,
                                                        ptrdiff_t &d, unsigned &acc, size_t &c) {
  using slot_t = std::conditional_t<kT == 1, uint16_t,
                                    std::conditional_t<kT <= 3, uint32_t, uint64_t>>;
  constexpr int kShift = cv_slot_shift(kT);
  uint8_t *w = b + d;  // where the next character's target goes
  size_t q = 0;
#ifdef __SSE2__
  if (f->pair) {
    // Every character's word through the indexes of the chunk's bytes,
    // stored whole (its top byte is past the target, and the next
    // character's target covers it); a word of 0 takes the slot below,
    // which tells an unmappable character from one the table does not
    // hold. The words are of characters that are not lossy: acc needs
    // only the slots'.
    uint16_t ix[64];
    V::index64(f, s, ix);
    do {
      q = (size_t)(__builtin_ctzll(starts) & 63);
      const uint32_t e = f->pair[ix[q]];
      if (__builtin_expect(e == 0, 0)) {
        const unsigned x = s[q];
        const unsigned y = s[q + 1] & (0u - (x >> 7)) & 0xFFu;
        slot_t sl;
        memcpy(&sl, f->row[x] + ((size_t)y << kShift), sizeof sl);
        const unsigned b0 = (unsigned)(sl & 0xFF);
        if (!(b0 & QZ_CVE_ANY)) {
          c = q;
          d = (w - b) - (ptrdiff_t)q;
          return false;
        }
        const uint32_t v = (uint32_t)(sl >> 8);
        memcpy(w, &v, 4);
        w += b0 & QZ_CVE_COUNT;
        acc |= b0;
      } else {
        memcpy(w, &e, 4);
        w += e >> 24;
      }
      starts &= starts - 1;
    } while (starts);
    c = q + 1 + (s[q] >> 7);
    d = (w - b) - (ptrdiff_t)c;
    return true;
  }
#endif
  do {
    q = (size_t)__builtin_ctzll(starts);
    const unsigned x = s[q];
    // The second byte for a high byte, 0 (the ASCII byte's own slot) else.
    const unsigned y = s[q + 1] & (0u - (x >> 7)) & 0xFFu;
    slot_t sl;
    memcpy(&sl, f->row[x] + ((size_t)y << kShift), sizeof sl);
    const unsigned b0 = (unsigned)(sl & 0xFF);
    if (__builtin_expect(!(b0 & QZ_CVE_ANY), 0)) {
      c = q;
      d = (w - b) - (ptrdiff_t)q;
      return false;
    }
    const uint32_t v = (uint32_t)(sl >> 8);
    memcpy(w, &v, 4);
    w += b0 & QZ_CVE_COUNT;
    acc |= b0;
    starts &= starts - 1;
  } while (starts);
  c = q + 1 + (s[q] >> 7);
  d = (w - b) - (ptrdiff_t)c;
  return true;
}

// The block road of a converter whose ASCII maps to itself, by chunks of 64
// input bytes, for converters whose other characters can be told from the
// high bytes alone: CV_ROAD_ONES and CV_ROAD_BYTE, where every high byte is
// a one-byte character, and CV_ROAD_LEADS for converters with high_pairs,
// where the high bytes at cv_run_leads' positions start two-byte
// characters. The other characters of a chunk are taken one after the
// other by their bits (cv_chunk_chars), so that the loop turns once per
// such character, not once per byte or per window of bytes; a chunk of
// ASCII is four 16-byte copies. The bounds, the output through buf and the
// stop before the first character the tables do not map are those of
// cv_block_road.
template <int kT, cv_road kMode, class V = cv_narrow>
__attribute__((always_inline)) inline void cv_chunk_road(const qz_cv *cv, const uint8_t *&p,
                                                         int32_t &left, uint8_t *&o,
                                                         int32_t &room, unsigned &acc) {
  constexpr int32_t kBlock = 256;
  // At most this many ASCII bytes in a chunk of CV_ROAD_LEADS: each
  // character is taken alone (cv_chunk_all).
  constexpr unsigned kDenseAscii = 16;
  const qz_cv_fast *const f = cv->fast;
  const uint8_t *const re = cv->tree1->root->elems;
  if (!re) return;
  // A block's chunks start before kBlock and read at most 94 bytes from
  // their start (a 32-byte copy from byte 62), so it reads fewer than
  // kBlock + 96 input bytes; it converts at most kBlock + 65 of them (a
  // chunk's last lead and its second byte), and buf holds their output and
  // the copies and the 4-byte store past it.
  uint8_t buf[(kBlock + 66) * 4 + 64];
  while (left >= kBlock + 96 && room >= (kBlock + 66) * kT) {
    size_t i = 0;
    ptrdiff_t d = 0;  // output position minus input position
    bool stop = false;
    do {
      const uint8_t *const s = p + i;
      uint8_t *const b = buf + i;
      const uint64_t m = V::high64(s);
      if (!m) {
        for (size_t g = 0; g < 64; g += 16) memcpy(b + g + d, s + g, 16);
        i += 64;
        continue;
      }
      const uint64_t lead = kMode == CV_ROAD_LEADS ? cv_run_leads(m) : m;
      size_t c;
      const bool ok = kMode == CV_ROAD_LEADS && V::pop64(~m) <= kDenseAscii
                          ? cv_chunk_all<kT, V>(f, s, b, lead | ~m, d, acc, c)
                      : V::pop64(lead) > 16
                          ? cv_chunk_chars<kT, kMode, 16>(f, re, s, b, lead, d, acc, c)
                          : cv_chunk_chars<kT, kMode, 32>(f, re, s, b, lead, d, acc, c);
      if (!ok) {
        i += c;
        stop = true;
        break;
      }
      for (size_t g = c; g < 64; g += 16) memcpy(b + g + d, s + g, 16);
      i += c > 64 ? c : 64;
    } while (i < (size_t)kBlock);
    const size_t w = i + d;
    cv_copy_exact(o, buf, w);
    p += i;
    left -= (int32_t)i;
    o += w;
    room -= (int32_t)w;
    if (stop) return;
  }
}

// The chunk road of CV_ROAD_LEADS through cv_wide, compiled for AVX2 with
// BMI and POPCNT (the bit loops' tzcnt and blsr); taken only where the CPU
// has them (qz_cv_fast::wide).
#ifdef __SSE2__
template <int kT>
__attribute__((target("avx2,bmi,popcnt"))) void cv_chunk_road_wide(const qz_cv *cv,
                                                                   const uint8_t *&p,
                                                                   int32_t &left, uint8_t *&o,
                                                                   int32_t &room, unsigned &acc) {
  cv_chunk_road<kT, CV_ROAD_LEADS, cv_wide>(cv, p, left, o, room, acc);
}
#endif

// The chunk road of a converter with high_pairs.
template <int kT>
__attribute__((always_inline)) inline void cv_leads_road(const qz_cv *cv, const uint8_t *&p,
                                                         int32_t &left, uint8_t *&o,
                                                         int32_t &room, unsigned &acc) {
#ifdef __SSE2__
  if (cv->fast->wide) {
    cv_chunk_road_wide<kT>(cv, p, left, o, room, acc);
    return;
  }
#endif
  cv_chunk_road<kT, CV_ROAD_LEADS>(cv, p, left, o, room, acc);
}

// The generic converter over the derived tables, for target longest kT. A
// character found through the tables (a one-byte character, or a two-byte
// one under a lead byte) has its whole slot read as one word (the slots of
// a block are full-sized) and its target bytes stored as one fixed-width
// block; longer characters, default elements and every failure take the
// tree walk (cv_lookup), which sets the errors it always set.
//
// A stretch of input runs without room or length checks while the room
// holds kT bytes for each of its bytes plus 8, and (counted input) at least
// 8 input bytes follow it: each character starts at a distinct input byte
// and writes at most kT bytes, so before any character of the stretch the
// room left is at least kT + 8, enough for any fixed-width store (4 bytes,
// or 8 of an ASCII block), and 8 bytes are readable. The rest goes one
// character at a time with the checks.
template <int kT, bool kWrite, bool kCounted>
int32_t cv_fast_loop(qz_cv *cv, const char **in, int32_t *leftp, char **outp, int32_t *roomp,
                     int32_t *lossyp) {
  using slot_t = std::conditional_t<kT == 1, uint16_t,
                                    std::conditional_t<kT <= 3, uint32_t, uint64_t>>;
  using tgt_t = std::conditional_t<kT == 1, uint8_t,
                                   std::conditional_t<kT == 2, uint16_t, uint32_t>>;
  constexpr int kShift = cv_slot_shift(kT);  // checked against the tree when built
  constexpr int32_t kMinStretch = 16;
  const qz_cv_fast *const f = cv->fast;
  const uint8_t *const re = cv->tree1->root->elems;
  const uint8_t *p = (const uint8_t *)*in;
  int32_t left = kCounted ? *leftp : kNoBound;
  uint8_t *o = kWrite ? (uint8_t *)*outp : nullptr;
  int32_t room = *roomp;
  unsigned acc = 0;  // byte 0 of every converted character, or-ed: the lossy bit
  int32_t rc = 0;
  bool ended = false;  // an uncounted input's terminator was converted
  if (kWrite && kCounted) {
    if (f->high_pairs_arith)
      cv_pair_road(p, left, o, room);
    else if (f->c2c3_arith) {
      cv_c2c3_road(p, left, o, room);
      cv_leads_road<kT>(cv, p, left, o, room, acc);
    }
    else if (f->high_ones)
      cv_chunk_road<kT, CV_ROAD_ONES>(cv, p, left, o, room, acc);
    else if (f->high_pairs)
      cv_leads_road<kT>(cv, p, left, o, room, acc);
    else if (f->one_only)
      cv_block_road<kT, CV_ROAD_ONES>(cv, p, left, o, room, acc);
    else
      cv_block_road<kT, CV_ROAD_LEADS>(cv, p, left, o, room, acc);
  }
  while (left > 0 && !ended) {
    int32_t chunk = room > 8 ? (room - 8) / kT : 0;
    if (chunk > left - 8) chunk = left - 8;
    if (chunk >= kMinStretch) {
      // Indexes as machine words: the stretch is at most 2^31 bytes.
      const size_t stop = (size_t)chunk;
      size_t i = 0;
      size_t w = 0;
      do {
        const unsigned b = p[i];
        const unsigned c = f->cls[b];
        if (kCounted && c == CV_RUN) {
          do {
            uint64_t v;
            memcpy(&v, p + i, 8);
            const uint64_t m = v & kHighBits;
            if (m) {
              // Only the k ASCII bytes before the first other one are due.
              const size_t k = (size_t)(__builtin_ctzll(m) >> 3);
              if (kWrite) cv_put_run(o + w, p + i, k);
              i += k;
              w += k;
              break;
            }
            if (kWrite) memcpy(o + w, &v, 8);
            i += 8;
            w += 8;
          } while (i < stop);
          continue;
        }
        const uint8_t *e = nullptr;
        size_t used = 1;
        if (c & 1) {
          e = re + ((size_t)b << kShift);
        } else if (c == CV_LEAD) {
          e = f->lead[b] + ((size_t)p[i + 1] << kShift);
          used = 2;
        }
        if (e) {
          slot_t sl;
          memcpy(&sl, e, sizeof sl);
          const unsigned b0 = (unsigned)(sl & 0xFF);
          if (__builtin_expect((b0 & QZ_CVE_ANY) != 0, 1)) {
            const unsigned n = b0 & QZ_CVE_COUNT;
            if (kWrite) {
              // The slot's target bytes as one store when all kT are due.
              if (n == (unsigned)kT) {
                const tgt_t v = (tgt_t)(sl >> 8);
                memcpy(o + w, &v, kT);
              } else {
                cv_put(o + w, e + 1, (int32_t)n);
              }
            }
            w += n;
            i += used;
            acc |= b0;
            if (!kCounted && (b0 & QZ_CVE_TERM)) {
              ended = true;
              break;
            }
            continue;
          }
        }
        // The walk, for everything else.
        int32_t u;
        e = cv_lookup(cv, cv->tree1, p + i, left - (int32_t)i, &u);
        if (!e) {
          rc = cv_fail_lookup();
          break;
        }
        const unsigned b0 = e[0];
        if (!(b0 & QZ_CVE_ANY)) {
          rc = cv_fail(cv, QZ_EILSEQ);
          break;
        }
        const int32_t n = (int32_t)(b0 & QZ_CVE_COUNT);
        if (kWrite) cv_put(o + w, e + 1, n);
        w += (size_t)n;
        i += (size_t)u;
        acc |= b0;
        if (!kCounted && (b0 & QZ_CVE_TERM)) {
          ended = true;
          break;
        }
      } while (i < stop);
      p += i;
      left -= (int32_t)i;
      if (kWrite) o += w;
      room -= (int32_t)w;
      if (rc) break;
      continue;
    }
    // One character with the room and length checks.
    const unsigned b = p[0];
    const unsigned c = f->cls[b];
    const uint8_t *e = nullptr;
    int32_t used = 1;
    if (c & 1) {
      e = re + ((size_t)b << kShift);
    } else if (c == CV_LEAD && left >= 2) {
      e = f->lead[b] + ((size_t)p[1] << kShift);
      used = 2;
    }
    if (!e || !(e[0] & QZ_CVE_ANY)) {
      int32_t u;
      e = cv_lookup(cv, cv->tree1, p, left, &u);
      if (!e) {
        rc = cv_fail_lookup();
        break;
      }
      used = u;
    }
    const unsigned b0 = e[0];
    int32_t n;
    rc = cv_elem_fits(cv, b0, room, &n);
    if (rc) break;
    if (kWrite) {
      cv_put(o, e + 1, n);
      o += n;
    }
    acc |= b0;
    room -= n;
    p += used;
    left -= used;
    if (!kCounted && (b0 & QZ_CVE_TERM)) ended = true;
  }
  *in = (const char *)p;
  if (kCounted) *leftp = left;
  if (kWrite) *outp = (char *)o;
  *roomp = room;
  if (lossyp) *lossyp = (int32_t)((acc >> 5) & 1);
  return rc;
}

// The byte converter over a root element block of 2-byte slots (element
// byte 0 and the one target byte): the same stretches without room or
// length checks as cv_fast_loop, each byte giving at most one byte.
template <bool kWrite, bool kCounted>
int32_t cv_byte_fast(qz_cv *cv, const char **in, int32_t *leftp, char **outp, int32_t *roomp,
                     int32_t *lossyp) {
  constexpr int32_t kMinStretch = 16;
  const uint8_t *const blk = cv->tree1->root->elems;
  const bool runs = kCounted && cv->fast->ascii_ident;
  const uint8_t *p = (const uint8_t *)*in;
  int32_t left = kCounted ? *leftp : kNoBound;
  uint8_t *o = kWrite ? (uint8_t *)*outp : nullptr;
  int32_t room = *roomp;
  unsigned acc = 0;
  int32_t rc = 0;
  bool ended = false;
  if (kWrite && kCounted) {
    if (cv->fast->ascii_ident)
      cv_chunk_road<1, CV_ROAD_BYTE>(cv, p, left, o, room, acc);
    else
      cv_block_road<1, CV_ROAD_BYTE>(cv, p, left, o, room, acc);
  }
  while (left > 0 && !ended) {
    const int32_t chunk = (room < left ? room : left) - 8;
    if (chunk >= kMinStretch) {
      const size_t stop = (size_t)chunk;
      size_t i = 0;
      do {
        const unsigned b = p[i];
        if (runs && b < 0x80) {
          do {
            uint64_t v;
            memcpy(&v, p + i, 8);
            const uint64_t m = v & kHighBits;
            if (m) {
              const size_t k = (size_t)(__builtin_ctzll(m) >> 3);
              if (kWrite) cv_put_run(o + i, p + i, k);
              i += k;
              break;
            }
            if (kWrite) memcpy(o + i, &v, 8);
            i += 8;
          } while (i < stop);
          continue;
        }
        uint16_t sl;
        memcpy(&sl, blk + ((size_t)b << 1), sizeof sl);
        const unsigned b0 = sl & 0xFFu;
        if (!(b0 & QZ_CVE_ANY)) {
          rc = cv_fail(cv, QZ_EILSEQ);
          break;
        }
        if (kWrite) o[i] = (uint8_t)(sl >> 8);
        acc |= b0;
        i++;
        if (!kCounted && (b0 & QZ_CVE_TERM)) {
          ended = true;
          break;
        }
      } while (i < stop);
      p += i;
      left -= (int32_t)i;
      if (kWrite) o += i;
      room -= (int32_t)i;
      if (rc) break;
      continue;
    }
    const uint8_t *e = blk + ((size_t)*p << 1);
    const unsigned b0 = e[0];
    if (!(b0 & QZ_CVE_ANY)) {
      rc = cv_fail(cv, QZ_EILSEQ);
      break;
    }
    if (room < 1) {
      rc = cv_fail(cv, QZ_E2BIG);
      break;
    }
    if (kWrite) *o++ = e[1];
    acc |= b0;
    room--;
    p++;
    left--;
    if (!kCounted && (b0 & QZ_CVE_TERM)) ended = true;
  }
  *in = (const char *)p;
  if (kCounted) *leftp = left;
  if (kWrite) *outp = (char *)o;
  *roomp = room;
  if (lossyp) *lossyp = (int32_t)((acc >> 5) & 1);
  return rc;
}

template <int kT>
int32_t cv_fast_generic(qz_cv *cv, const char **in, int32_t *leftp, char **outp, int32_t *roomp,
                        int32_t *lossyp) {
  if (outp && leftp) return cv_fast_loop<kT, true, true>(cv, in, leftp, outp, roomp, lossyp);
  if (outp) return cv_fast_loop<kT, true, false>(cv, in, leftp, outp, roomp, lossyp);
  if (leftp) return cv_fast_loop<kT, false, true>(cv, in, leftp, outp, roomp, lossyp);
  return cv_fast_loop<kT, false, false>(cv, in, leftp, outp, roomp, lossyp);
}

// Reads one whole line (any length) through the fgets slot. False at end of
// file or read error before any byte.
bool cvo_read_line(FILE *fp, std::string &line) {
  line.clear();
  char buf[256];
  while (__qz_ext_fgets(buf, sizeof buf, fp)) {
    line += buf;
    if (!line.empty() && line.back() == '\n') return true;
  }
  return !line.empty();
}

// The line without its last character equals want.
bool cvo_line_is(const std::string &line, const char *want) {
  return !line.empty() && line.compare(0, line.size() - 1, want) == 0 &&
         line.size() - 1 == strlen(want);
}

int32_t cvo_read_header(FILE *fp) {
  std::string line;
  if (!cvo_read_line(fp, line) || !cvo_line_is(line, "FILE_TYPE=codeset_conversion_object")) {
    qz_log("Invalid CVO file. Wrong FILE_TYPE.");
    return -1;
  }
  if (!cvo_read_line(fp, line) || !cvo_line_is(line, "COMPILER_VERSION=9")) {
    qz_log("Invalid CVO file. Wrong Version.");
    return -1;
  }
  if (!cvo_read_line(fp, line)) return -1;
  size_t eq = line.find('=');
  if (eq == std::string::npos) return -1;
  long long n = strtoll(line.c_str() + eq + 1, nullptr, 10);
  if (n < 3) return -1;
  for (long long i = 3; i < n; i++)
    if (!cvo_read_line(fp, line)) return -1;
  return 0;
}

// Creates and loads one tree; 0, or -1 with the converter's error set.
int32_t cvo_load_tree(FILE *fp, qz_cv *cv, qz_byte_tree **slot) {
  if (cv->target_max < 1 || cv->target_max > 4) {
    qz_log("cv->target_max_len should be in range 1..4");
    qz_set_error(cv, QZ_ENOFILE);
    return -1;
  }
  const uint8_t zero[5] = {0, 0, 0, 0, 0};
  *slot = qz_bt_create((uint32_t)cv->target_max + 1, 0, zero);
  if (!*slot) {
    qz_set_error(cv, QZ_ENOMEM);
    return -1;
  }
  cvo_bad_elem = false;
  if (qz_bt_load(fp, *slot, 4, qz_cvo_read_elem) != 0) {
    qz_set_error(cv, qz_bt_error(*slot));
    return -1;
  }
  if (cvo_bad_elem) {
    qz_set_error(cv, QZ_ENOFILE);
    return -1;
  }
  return 0;
}

// Whether the source NUL of a tree is safe for NUL-terminated input: the
// element each converter would take for it (the walk's all-zero character,
// the slot the two-byte-unit converter reads for the unit 0, the slot the
// byte converter reads for the byte 0 without looking at kinds) is
// unmappable, or is marked as the source terminator. Without the mark every
// loop over a terminated input would run on past its end.
bool cvo_nul_ends(qz_cv *cv, const qz_byte_tree *t) {
  auto ok = [](const uint8_t *e) {
    return e == nullptr || !(e[0] & QZ_CVE_ANY) || (e[0] & QZ_CVE_TERM) != 0;
  };
  const uint8_t zeros[4] = {0, 0, 0, 0};
  const int32_t saved = cv->error;
  int32_t used = 0;
  const uint8_t *e = cv_lookup(cv, t, zeros, 4, &used);
  cv->error = saved;
  if (!ok(e)) return false;
  const qz_bt_node *root = t->root;
  if (!ok(cv_slot(t, root, 0))) return false;
  if (root->kinds[0] == QZ_BT_CONTINUE && root->child_ix && root->children) {
    const qz_bt_node *child = root->children[root->child_ix[0]];
    if (child && !ok(cv_slot(t, child, 0))) return false;
  }
  return true;
}

// Room for one character and its shift strings, then written.
int32_t cv_emit(cv_cursor &c, const uint8_t *pre, int32_t npre, const uint8_t *body, int32_t n,
                const uint8_t *suf, int32_t nsuf) {
  int32_t need = npre + n + nsuf;
  if (need > c.room) return -1;
  if (c.o) {
    cv_put(c.o, pre, npre);
    cv_put(c.o + npre, body, n);
    cv_put(c.o + npre + n, suf, nsuf);
    c.o += need;
  }
  c.room -= need;
  return 0;
}

// Code-set part of a locale name: after the first '.', up to ' ', '@' or end.
std::string cv_codeset_part(const char *name) {
  if (!name) return std::string();
  const char *dot = strchr(name, '.');
  if (!dot) return std::string();
  const char *s = dot + 1;
  size_t n = strcspn(s, " @");
  return std::string(s, n);
}

qz_cv *cv_new() {
  auto *cv = (qz_cv *)qz_alloc(sizeof(qz_cv));
  if (cv) memset(cv, 0, sizeof *cv);
  return cv;
}

}  // namespace

extern "C" {

void qz_cvo_read_elem(FILE *stream, void *dest, uint32_t size) {
  auto *d = (uint8_t *)dest;
  memset(d, 0, size);
  uint8_t b0 = (uint8_t)qz_read_hex(stream, 2);
  if (size) d[0] = b0;
  uint32_t n = b0 & QZ_CVE_COUNT;
  if (n + 1 > size) cvo_bad_elem = true;
  for (uint32_t i = 1; i <= n; i++) {
    uint8_t b = (uint8_t)qz_read_hex(stream, 2);
    if (i < size) d[i] = b;
  }
}

int32_t qz_cv_keep_narrow(qz_cv *cv) {
  if (!cv_usable(cv) || !cv->fast) return -1;
  cv->fast->wide = false;
  return 0;
}

qz_cv_func qz_cv_pick(const qz_cv *cv) {
  const bool host_le = [] {
    uint16_t v = 1;
    uint8_t b;
    memcpy(&b, &v, 1);
    return b == 1;
  }();
  if (!cv->tree2 && cv->source_min == 2 && cv->source_max == 2 && host_le) return qz_cv_conv_from2;
  if (!cv->shift && cv->target_min == 2 && cv->target_max == 2 && host_le) return qz_cv_conv_to2;
  if (!cv->tree2 && !cv->shift && cv->source_max == 1 && cv->target_max == 1)
    return qz_cv_conv_byte;
  return qz_cv_conv_generic;
}

int32_t qz_cvo_read(FILE *fp, qz_cv *cv) {
  if (!fp) {
    qz_set_error(cv, QZ_ENOFILE);
    return -1;
  }
  int32_t rc = -1;
  do {
    if (cvo_read_header(fp) != 0) {
      qz_set_error(cv, QZ_ENOFILE);
      break;
    }
    qz_skip_space(fp);
    cv->two_tables = qz_read_int(fp);
    cv->shift = qz_read_int(fp);
    qz_skip_space(fp);
    bool strings_ok = true;
    for (int i = 0; i < 4 && strings_ok; i++) {
      int32_t len = (int32_t)qz_read_hex(fp, 1);
      if (len > 4) {
        strings_ok = false;
        break;
      }
      cv->str_len[i] = len;
      for (int32_t k = 0; k < len; k++) cv->str[i][k] = (uint8_t)qz_read_hex(fp, 2);
    }
    if (!strings_ok) {
      qz_set_error(cv, QZ_ENOFILE);
      break;
    }
    cv->target_min = qz_read_int(fp);
    cv->target_max = qz_read_int(fp);
    (void)qz_read_int(fp);
    (void)qz_read_int(fp);
    cv->source_min = qz_read_int(fp);
    cv->source_max = qz_read_int(fp);
    cv->table_flag = qz_read_int(fp);
    // The factor sizes the callers' output buffers: anything that is not a
    // number of target bytes per source byte a converter can produce
    // (NaN, infinity, "1e39", zero, negative, above kMaxExpansion) is refused.
    const double factor = qz_read_double(fp);
    if (!std::isfinite(factor) || !(factor > 0.0) || factor > kMaxExpansion) {
      qz_log("Invalid CVO file. Bad expansion factor.");
      qz_set_error(cv, QZ_ENOFILE);
      break;
    }
    cv->expansion = (float)factor;
    if (cvo_load_tree(fp, cv, &cv->tree1) != 0) break;
    if (cv->two_tables && cvo_load_tree(fp, cv, &cv->tree2) != 0) break;
    if (!cvo_nul_ends(cv, cv->tree1) || (cv->tree2 && !cvo_nul_ends(cv, cv->tree2))) {
      qz_log("Invalid CVO file. NUL is not the source terminator.");
      qz_set_error(cv, QZ_ENOFILE);
      break;
    }
    rc = 0;
  } while (false);
  __qz_ext_fclose(fp);
  if (rc != 0) return -1;
  cv->conv = qz_cv_pick(cv);
  // Without memory for the derived tables the converter walks its tree.
  cv->fast = cv_fast_build(cv);
  qz_log("CVO file loaded successfully.");
  return 0;
}

// ---- converter functions ---------------------------------------------------

int32_t qz_cv_conv_generic(qz_cv *cv, const char **in, int32_t *leftp, char **outp,
                           int32_t *roomp, int32_t *lossyp) {
  if (cv->fast) {
    switch (cv->target_max) {
      case 1: return cv_fast_generic<1>(cv, in, leftp, outp, roomp, lossyp);
      case 2: return cv_fast_generic<2>(cv, in, leftp, outp, roomp, lossyp);
      case 3: return cv_fast_generic<3>(cv, in, leftp, outp, roomp, lossyp);
      case 4: return cv_fast_generic<4>(cv, in, leftp, outp, roomp, lossyp);
      default: break;
    }
  }
  if (outp && leftp) return cv_generic_loop<true, true>(cv, in, leftp, outp, roomp, lossyp);
  if (outp) return cv_generic_loop<true, false>(cv, in, leftp, outp, roomp, lossyp);
  if (leftp) return cv_generic_loop<false, true>(cv, in, leftp, outp, roomp, lossyp);
  return cv_generic_loop<false, false>(cv, in, leftp, outp, roomp, lossyp);
}

int32_t qz_cv_conv_byte(qz_cv *cv, const char **in, int32_t *leftp, char **outp, int32_t *roomp,
                        int32_t *lossyp) {
  const qz_byte_tree *t = cv->tree1;
  const uint8_t *blk = t->root->elems;
  if (cv->fast && blk && t->slot_shift == 1) {
    if (outp && leftp) return cv_byte_fast<true, true>(cv, in, leftp, outp, roomp, lossyp);
    if (outp) return cv_byte_fast<true, false>(cv, in, leftp, outp, roomp, lossyp);
    if (leftp) return cv_byte_fast<false, true>(cv, in, leftp, outp, roomp, lossyp);
    return cv_byte_fast<false, false>(cv, in, leftp, outp, roomp, lossyp);
  }
  cv_cursor c(in, leftp, outp, roomp);
  const int shift = t->slot_shift;
  const uint8_t *def = t->default_elem;
  int32_t rc = 0;
  while (c.left > 0) {
    const uint8_t *e = blk ? blk + ((size_t)*c.p << shift) : def;
    const unsigned b0 = e[0];
    if (!(b0 & QZ_CVE_ANY)) {
      rc = cv_fail(cv, QZ_EILSEQ);
      break;
    }
    if (c.room < 1) {
      rc = cv_fail(cv, QZ_E2BIG);
      break;
    }
    if (c.o) *c.o++ = e[1];
    if (b0 & QZ_CVE_LOSSY) c.lossy = 1;
    c.room--;
    c.p++;
    c.left--;
    if (!leftp && (b0 & QZ_CVE_TERM)) break;
  }
  c.store(in, leftp, outp, roomp, lossyp);
  return rc;
}

int32_t qz_cv_conv_from2(qz_cv *cv, const char **in, int32_t *leftp, char **outp, int32_t *roomp,
                         int32_t *lossyp) {
  cv_cursor c(in, leftp, outp, roomp);
  const qz_byte_tree *t = cv->tree1;
  const qz_bt_node *root = t->root;
  int32_t rc = 0;
  while (c.left > 0) {
    if (c.left < 2) {
      qz_set_error(cv, QZ_EINVAL);
      rc = cv_fail_lookup();
      break;
    }
    // The host-order unit's high byte is p[1]: it must lead to a child (a
    // byte that is no continue byte would alias the first child).
    const unsigned hi = c.p[1];
    const qz_bt_node *child = (root->kinds[hi] == QZ_BT_CONTINUE && root->child_ix)
                                  ? root->children[root->child_ix[hi]]
                                  : nullptr;
    if (!child) {
      qz_set_error(cv, QZ_EILSEQ);
      rc = cv_fail_lookup();
      break;
    }
    const uint8_t *e = cv_slot(t, child, c.p[0]);
    const unsigned b0 = e[0];
    int32_t n;
    rc = cv_elem_fits(cv, b0, c.room, &n);
    if (rc) break;
    if (c.o) {
      cv_put(c.o, e + 1, n);
      c.o += n;
    }
    if (b0 & QZ_CVE_LOSSY) c.lossy = 1;
    c.room -= n;
    c.p += 2;
    c.left -= 2;
    if (!leftp && (b0 & QZ_CVE_TERM)) break;
  }
  c.store(in, leftp, outp, roomp, lossyp);
  return rc;
}

int32_t qz_cv_conv_to2(qz_cv *cv, const char **in, int32_t *leftp, char **outp, int32_t *roomp,
                       int32_t *lossyp) {
  cv_cursor c(in, leftp, outp, roomp);
  const cv_view v(cv->tree1);
  const qz_cv_fast *const f = cv->fast;
  const uint8_t *const re = cv->tree1->root->elems;
  int32_t rc = 0;
  while (c.left > 0) {
    // One- and two-byte characters through the derived tables (slots of 4
    // bytes); the walk for the rest and for every failure.
    const uint8_t *e = nullptr;
    int32_t used = 1;
    if (f) {
      const unsigned b = c.p[0];
      const unsigned k = f->cls[b];
      if (k & 1) {
        e = re + ((size_t)b << 2);
      } else if (k == CV_LEAD && c.left >= 2) {
        e = f->lead[b] + ((size_t)c.p[1] << 2);
        used = 2;
      }
      if (e && !(e[0] & QZ_CVE_ANY)) e = nullptr;
    }
    if (!e) {
      int32_t u;
      e = v.find(cv, c.p, c.left, &u);
      if (!e) {
        rc = cv_fail_lookup();
        break;
      }
      used = u;
    }
    const unsigned b0 = e[0];
    if (!(b0 & QZ_CVE_ANY)) {
      rc = cv_fail(cv, QZ_EILSEQ);
      break;
    }
    if (c.room < 2) {
      rc = cv_fail(cv, QZ_E2BIG);
      break;
    }
    if (c.o) {
      c.o[0] = e[2];
      c.o[1] = e[1];
      c.o += 2;
    }
    if (b0 & QZ_CVE_LOSSY) c.lossy = 1;
    c.room -= 2;
    c.p += used;
    c.left -= used;
    if (!leftp && (b0 & QZ_CVE_TERM)) break;
  }
  c.store(in, leftp, outp, roomp, lossyp);
  return rc;
}

int32_t qz_cv_conv_shift(qz_cv *cv, qz_cv_state *st, const char **in, int32_t *leftp,
                         char **outp, int32_t *roomp, int32_t *lossyp) {
  qz_cv_state fresh = {1, 1, 0, 0};
  if (!st) st = &fresh;
  cv_cursor c(in, leftp, outp, roomp);
  if (st->start) st->second_table = st->shifted = 0;
  int32_t rc = 0;
  while (c.left > 0) {
    // Without a second tree the first one stays in force whatever the flag.
    const qz_byte_tree *t = (st->second_table && cv->tree2) ? cv->tree2 : cv->tree1;
    int32_t used;
    const uint8_t *e = cv_lookup(cv, t, c.p, c.left, &used);
    if (!e) {
      rc = cv_fail_lookup();
      break;
    }
    const unsigned b0 = e[0];
    if (!(b0 & QZ_CVE_ANY)) {
      rc = cv_fail(cv, QZ_EILSEQ);
      break;
    }
    const int32_t n = (int32_t)(b0 & QZ_CVE_COUNT);
    const int32_t wanted = (b0 & QZ_CVE_SHIFTED) ? 1 : 0;
    int32_t shifted = st->shifted;
    const uint8_t *pre = nullptr;
    int32_t npre = 0;
    if (wanted != shifted) {
      shifted = wanted;
      pre = cv->str[shifted ? 0 : 1];
      npre = cv->str_len[shifted ? 0 : 1];
    }
    const bool last = leftp ? (c.left - used == 0) : (b0 & QZ_CVE_TERM) != 0;
    int32_t nsuf = (st->final && shifted && last) ? cv->str_len[1] : 0;
    if (cv_emit(c, pre, npre, e + 1, n, cv->str[1], nsuf) != 0) {
      rc = cv_fail(cv, QZ_E2BIG);
      break;
    }
    st->shifted = shifted;
    if (b0 & QZ_CVE_SWITCH) st->second_table = !st->second_table;
    if (b0 & QZ_CVE_LOSSY) c.lossy = 1;
    c.p += used;
    c.left -= used;
    if (!leftp && (b0 & QZ_CVE_TERM)) break;
  }
  c.store(in, leftp, outp, roomp, lossyp);
  return rc;
}

// ---- conversion entry points -----------------------------------------------

int32_t qz_cv_mconv(qz_cv *cv, qz_cv_state *state, const char **in, int32_t *left, char **out,
                    int32_t *room, int32_t *lossy) {
  if (!cv_usable(cv) || !in || !*in || !room) return -1;
  if (out && !*out) out = nullptr;
  if (!cv->tree2 && !cv->shift) return cv->conv(cv, in, left, out, room, lossy);
  return qz_cv_conv_shift(cv, state, in, left, out, room, lossy);
}

int32_t qz_miconv(qz_cv *cv, const char **in, int32_t *left, char **out, int32_t *room,
                  int32_t *lossy) {
  return qz_cv_mconv(cv, nullptr, in, left, out, room, lossy);
}

int32_t qz_mconvlen(qz_cv *cv, qz_cv_state *state, const char **in, int32_t *left, int32_t *room,
                    int32_t *lossy) {
  return qz_cv_mconv(cv, state, in, left, nullptr, room, lossy);
}

double qz_iconv_expansion(const qz_cv *cv) { return cv ? (double)cv->expansion : 0.0; }

int32_t qz_cv_outbuflen(const qz_cv *cv, int32_t n) {
  double f = cv ? (double)cv->expansion : 0.0;
  if (!(f > 0.0) || !std::isfinite(f)) return 0;  // also NaN
  double k = std::ceil(f);
  double r = (double)n * k;
  if (r > 2147483647.0) return 2147483647;
  if (r < -2147483648.0) return -2147483647 - 1;
  return (int32_t)r;
}

// ---- opening and releasing -------------------------------------------------

int32_t qz_iconv_open1(qz_cv **out, const char *fname) {
  qz_cv *cv = cv_new();
  if (!cv) {
    *out = &qz_cv_sentinel_3;
    return -1;
  }
  *out = cv;
  if (!fname) {
    qz_set_error(cv, QZ_ENOFILE);
    return -1;
  }
  FILE *fp = qz_open_datafile(cv, fname, "cv", "9");
  return qz_cvo_read(fp, cv);
}

int32_t qz_iconv_open(qz_cv **out, const char *target_cs, const char *source_cs) {
  if (!qz_cs_name_is_safe(target_cs) || !qz_cs_name_is_safe(source_cs) ||
      strcmp(target_cs, source_cs) == 0 ||
      strlen(target_cs) + strlen(source_cs) > (size_t)kNameSumMax) {
    *out = &qz_cv_sentinel_8;
    return -1;
  }
  std::string name = std::string(source_cs) + "_" + target_cs + ".cvo";
  return qz_iconv_open1(out, name.c_str());
}

int32_t qz_cv_open(qz_cv **out, const char *target_locale, const char *source_locale) {
  std::string tgt = cv_codeset_part(target_locale);
  std::string src = cv_codeset_part(source_locale);
  if (tgt.empty() || src.empty()) {
    *out = &qz_cv_sentinel_8;
    return -1;
  }
  if (tgt == src) {
    *out = nullptr;
    return 0;
  }
  return qz_iconv_open(out, tgt.c_str(), src.c_str()) >= 0 ? 1 : -1;
}

int32_t qz_cv_load(qz_cv **out, const char *target_spec, const char *source_spec,
                   const char *registry, const char *dir) {
  int32_t scratch = 0;
  uint16_t tnum = qz_lc_spec2cs_num(&scratch, target_spec, registry);
  uint16_t snum = qz_lc_spec2cs_num(&scratch, source_spec, registry);
  if (tnum == QZ_CS_UNKNOWN || snum == QZ_CS_UNKNOWN) {
    *out = &qz_cv_sentinel_7;
    return -1;
  }
  if (tnum == snum) {
    *out = nullptr;
    return 0;
  }
  size_t dlen = dir ? strlen(dir) : 0;
  char *fname = (char *)qz_alloc(dlen + 14);
  if (!fname) {
    *out = &qz_cv_sentinel_3;
    return -1;
  }
  qz_cs_nums2cv_fname(&scratch, snum, tnum, fname, dir);
  qz_cv *cv = cv_new();
  if (!cv) {
    qz_free(fname);
    *out = &qz_cv_sentinel_3;
    return -1;
  }
  *out = cv;
  FILE *fp = (dir && *dir) ? qz_open_ff_name(cv, fname) : qz_open_datafile(cv, fname, "cv", "9");
  qz_free(fname);
  return qz_cvo_read(fp, cv) == 0 ? 1 : -1;
}

int32_t qz_cv_unload(qz_cv *cv) {
  if (!cv) return -1;
  if (cv_is_sentinel(cv)) return 0;
  qz_bt_free(cv->tree1);
  qz_bt_free(cv->tree2);
  qz_free(cv->fast);
  qz_free(cv);
  return 0;
}

}  // extern "C"
