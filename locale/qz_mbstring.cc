// Multibyte and wide string functions. Every multibyte walk takes one
// character at a time: a single-byte locale steps one byte and reads its
// class table, any other locale looks the character up once in the code-set
// tree, which gives its length and its class word together.
#include "locale/qz_mbstring.h"

#include <cstring>

#include "locale/qz_bytetree.h"
#include "locale/qz_ctype.h"
#include "locale/qz_frame.h"
#include "locale/qz_mbchar.h"

namespace {

constexpr int32_t kMaxChar = 4;  // longest character of any code set
// Bits of the class word. The multibyte trimmers test kBlank without kCntrl through mb_blank, the
// wide ones test kSpace, and the width functions require kPrint.
constexpr int32_t kSpace = 16, kCntrl = 32, kPrint = 256, kBlank = 1024;

// Bytes are read as unsigned: where char is signed, a byte of 0x80 or more would index the class
// table with a negative number and smear its sign in ms_value.
const unsigned char *ub(const char *s) { return reinterpret_cast<const unsigned char *>(s); }

// Sets the code and gives -1 in one expression, so that an argument check can be a single return.
// loc may be null here: qz_wcscat and its wide siblings pass none.
int32_t fail(qz_locale *loc, int32_t err) {
  qz_set_error(loc, err);
  return -1;
}

template <typename T>
T *fail_null(qz_locale *loc, int32_t err) {
  qz_set_error(loc, err);
  return nullptr;
}

// Clears the cell: a search that found nothing says so with 0.
void clear_cell(qz_locale *loc) { qz_set_error(loc, QZ_EOK); }

// Saturates at the top end alone. Negative values pass through, so the -1 of an error survives the
// narrowing.
int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

// Terminator length: the code set's shortest character.
int32_t ms_term(const qz_locale *loc) {
  const qz_byte_tree *t = loc->codeset_tree;
  // Every path gives 1 to kMaxChar, so callers can add the result to a size unchecked: a min_len
  // of 2 gives 2, 0 gives 1 and 6 gives 4.
  if (loc->single_byte || t == nullptr || t->max_len <= 0) return 1;
  const int32_t m = t->min_len;
  return m < 1 ? 1 : m > kMaxChar ? kMaxChar : m;
}

// The character at p. avail < 0: a NUL-terminated walk, which gives 0 at the
// terminator and -1 with 1 for an invalid character. avail >= 1: a counted
// walk over avail bytes, where the all-zero character is a character and one
// that runs past avail is -1 with 7. *cls gets the class word.
int32_t ms_char(qz_locale *loc, const char *p, int32_t avail, int32_t *cls) {
  const unsigned char *u = ub(p);
  // Both conditions are needed: a single-byte locale without a class table goes through the tree
  // like any other.
  if (loc->single_byte && loc->class_table != nullptr) {
    if (avail < 0 && u[0] == 0) return 0;
    // A counted walk has to stop before it asks for a character with nothing left; the loops here
    // test pos against n first.
    if (avail == 0) return fail(loc, QZ_EINVAL);
    if (cls != nullptr) *cls = loc->class_table[u[0]];
    return 1;
  }
  const qz_byte_tree *t = loc->codeset_tree;
  if (t == nullptr) return fail(loc, QZ_EILSEQ);
  int32_t used = 0;
  // The lookup gets at most four bytes, and fewer near the end of a counted walk, so that a
  // character cut off by the end is not completed from the bytes behind it.
  const int32_t lim = avail < 0 || avail > kMaxChar ? kMaxChar : avail;
  const void *e = qz_bt_nlookup_len(u, t, lim, &used, loc);
  if (e == nullptr) {
    // In a terminated walk every failed lookup is reported as an invalid character. In a counted
    // walk the cell is left to the lookup, which was handed loc and can tell a cut-off character
    // from an invalid one.
    if (avail < 0) qz_set_error(loc, QZ_EILSEQ);
    return -1;
  }
  if (avail < 0) {
    // A character is the terminator when all its bytes are zero, not just its first: the two-byte
    // character 00 41 is ordinary text, 00 00 ends the string.
    bool zero = true;
    for (int32_t i = 0; i < used; ++i) zero = zero && u[i] == 0;
    if (zero) return 0;
  }
  if (cls != nullptr) {
    // The entry starts with its 16-bit class word. It is copied out rather than read through a
    // cast pointer, so no alignment of the entry is assumed.
    uint16_t w;
    std::memcpy(&w, e, sizeof w);
    *cls = w;
  }
  return used;
}

// The counted walk's available bytes at pos of n.
int32_t ms_left(int64_t n, int64_t pos) {
  // The cap is applied before narrowing, so a large remainder cannot overflow. With n 10, pos 3
  // gives 4 and pos 8 gives 2. Callers keep pos below n: a negative result would switch ms_char to
  // a terminated walk.
  const int64_t left = n - pos;
  return left > kMaxChar ? kMaxChar : static_cast<int32_t>(left);
}

qz_wchar ms_value(const char *p, int32_t len) {
  qz_wchar w = 0;
  // Packs the bytes with the first one highest: 0x81 0x40 becomes 0x8140. Set members and text
  // characters both go through this packing, which is what makes them comparable.
  for (int32_t i = 0; i < len; ++i) w = (w << 8) | ub(p)[i];
  return w;
}

// Bytes of s before its terminator; -1 with 1.
int64_t ms_bytes(qz_locale *loc, const char *s) {
  // With a class table each byte is a character and no byte is invalid, so strlen gives the same
  // answer as the walk.
  if (loc->single_byte && loc->class_table != nullptr) return static_cast<int64_t>(std::strlen(s));
  int64_t pos = 0;
  for (;;) {
    const int32_t len = ms_char(loc, s + pos, -1, nullptr);
    if (len < 0) return -1;
    if (len == 0) return pos;
    pos += len;
  }
}

// Checks that n bytes at s are whole characters: 0, or -1 with 7 or 1.
int32_t ms_check(qz_locale *loc, const char *s, int64_t n) {
  // Any run of bytes is made of whole characters when each character is one byte.
  if (loc->single_byte && loc->class_table != nullptr) return 0;
  for (int64_t pos = 0; pos < n;) {
    const int32_t len = ms_char(loc, s + pos, ms_left(n, pos), nullptr);
    if (len < 0) return -1;
    pos += len;
  }
  return 0;
}

// Bytes of the first count characters of s: within avail bytes (avail -1:
// up to the terminator). -1 with 1 or 7.
int64_t ms_span(qz_locale *loc, const char *s, int64_t avail, int32_t count) {
  int64_t pos = 0;
  for (int32_t k = 0; k < count; ++k) {
    // Tested before ms_char, since with no bytes left ms_left would give 0, which is an error
    // there and not an end. A source shorter than count characters is no failure: the span ends
    // where the source does.
    if (avail >= 0 && pos >= avail) break;
    const int32_t len = ms_char(loc, s + pos, avail < 0 ? -1 : ms_left(avail, pos), nullptr);
    if (len < 0) return -1;
    if (len == 0) break;
    pos += len;
  }
  return pos;
}

// Class word of a wide value: the class table (a value above 0xFF is error 1
// and has no class) or the code-set tree.
int32_t wc_cls(qz_locale *loc, qz_wchar w) {
  if (loc->single_byte && loc->class_table != nullptr) {
    if (w > 0xFF) {
      // The 0 returned here has no bit set, so the width functions see an unprintable value and
      // the trimmers see text, not a blank.
      qz_set_error(loc, QZ_EILSEQ);
      return 0;
    }
    return loc->class_table[w];
  }
  // The mask has all 16 bits set, the width of the class word that ms_char reads, so callers can
  // test any bit of the result.
  return __qz_im_iswctype(loc, w, 0xFFFF);
}

// A character with the control bit is not a blank even if its blank bit is set: 1024 passes, 1024
// + 32 does not.
bool mb_blank(int32_t cls) { return (cls & (kBlank | kCntrl)) == kBlank; }

// full is the mask of the full_width class. A mask of 0 makes every character one column wide.
int32_t width_of(int32_t cls, int32_t full) { return full != 0 && (cls & full) != 0 ? 2 : 1; }

// Argument checks of a multibyte function with two lengths: 9 before 56.
bool mb_lengths_ok(qz_locale *loc, int32_t a, int32_t b) {
  // The order decides the code when both faults are present: lengths -2 and -1 give QZ_ERANGE here
  // but QZ_EMIXLEN in wc_lengths_ok.
  if (a < -1 || b < -1) {
    qz_set_error(loc, QZ_ERANGE);
    return false;
  }
  if ((a == -1) != (b == -1)) {
    qz_set_error(loc, QZ_EMIXLEN);
    return false;
  }
  return true;
}

// The same for a wide function: 56 before 9.
bool wc_lengths_ok(qz_locale *loc, int32_t a, int32_t b) {
  // A length of -1 means NUL-terminated, and both arguments must use the same form. Passing this
  // test with one length at -1 therefore means that both are.
  if ((a == -1) != (b == -1)) {
    qz_set_error(loc, QZ_EMIXLEN);
    return false;
  }
  if (a < -1 || b < -1) {
    qz_set_error(loc, QZ_ERANGE);
    return false;
  }
  return true;
}

int32_t ms_ntslen(qz_locale *loc, const char *s, int32_t n, bool bytes) {
  if (loc == nullptr) return -1;
  if (s == nullptr) return fail(loc, QZ_ENULLARG);
  if (n < -1) return fail(loc, QZ_ERANGE);
  // r is the length up to the last character that is not blank, k the blanks seen since then. For
  // "A  B " r goes to 1, k to 2, then B makes r 1 + 2 + 1 = 4 and resets k; the last blank stays
  // in k and the result is 4.
  int64_t r = 0, k = 0, pos = 0;
  for (;;) {
    if (n >= 0 && pos >= n) break;
    int32_t cls = 0;
    const int32_t len = ms_char(loc, s + pos, n < 0 ? -1 : ms_left(n, pos), &cls);
    if (len < 0) return -1;
    if (len == 0) break;
    // The same walk measures characters or bytes; only the step differs.
    const int32_t add = bytes ? len : 1;
    if (mb_blank(cls)) {
      k += add;
    } else {
      r += k + add;
      k = 0;
    }
    pos += len;
  }
  return clamp32(r);
}

// A set of wide values: a small inline array, growing by doubling on the heap.
class wc_set {
 public:
  wc_set() = default;
  // data_ may point into the object's own inline_ array, so a memberwise copy would point into
  // another object or free one heap block twice.
  wc_set(const wc_set &) = delete;
  wc_set &operator=(const wc_set &) = delete;
  ~wc_set() {
    if (data_ != inline_) qz_free(data_);
  }
  // Room for at least want values; false when memory runs out.
  bool reserve(int64_t want) {
    // Doubling starts from a capacity of 32: a want of 33 gives 64, a want of 100 gives 128.
    if (want <= cap_) return true;
    int64_t cap = cap_;
    while (cap < want) cap *= 2;
    auto *p = static_cast<qz_wchar *>(qz_alloc(static_cast<size_t>(cap) * sizeof(qz_wchar)));
    // The old array is still in place at this point, so a failed reserve leaves the set as it was.
    if (p == nullptr) return false;
    std::memcpy(p, data_, static_cast<size_t>(size_) * sizeof(qz_wchar));
    // The inline array is part of the object and must not reach qz_free; this test and the one in
    // the destructor keep it out.
    if (data_ != inline_) qz_free(data_);
    data_ = p;
    cap_ = cap;
    return true;
  }
  bool push(qz_wchar w) {
    if (!reserve(size_ + 1)) return false;
    data_[size_++] = w;
    return true;
  }
  bool has(qz_wchar w) const {
    for (int64_t i = 0; i < size_; ++i)
      if (data_[i] == w) return true;
    return false;
  }
  // Direct access for filling in place: reserve first, write through data(), then call set_size. A
  // later reserve or push may move the array and leave the pointer stale.
  qz_wchar *data() { return data_; }
  // Does not check against the capacity; the caller must have reserved n values and written them.
  void set_size(int64_t n) { size_ = n; }
  int64_t size() const { return size_; }

 private:
  qz_wchar inline_[32];
  qz_wchar *data_ = inline_;
  int64_t size_ = 0;
  // Must equal the extent of inline_, and must stay above 0 or the doubling in reserve would not
  // end.
  int64_t cap_ = 32;
};

// Fills set from a multibyte set (set_len -1: NUL-terminated). 0, or -1 with
// 1 / 7 (invalid), 3 (memory), 9 (no character at all).
int32_t ms_make_set(qz_locale *loc, const char *set, int32_t set_len, wc_set *out) {
  if (set_len < 0) {
    for (const char *p = set;;) {
      const int32_t len = ms_char(loc, p, -1, nullptr);
      if (len < 0) return -1;
      if (len == 0) break;
      if (!out->push(ms_value(p, len))) return fail(loc, QZ_ENOMEM);
      p += len;
    }
  } else if (set_len > 0) {
    // A character takes at least one byte, so set_len values are enough and neither branch below
    // needs to grow the array.
    if (!out->reserve(set_len)) return fail(loc, QZ_ENOMEM);
    int32_t got;
    // The locale's own converter, when there is one, replaces the loop. Its negative result is
    // passed on below without a code being set here.
    if (loc->mbfstowcfs != nullptr) {
      got = loc->mbfstowcfs(loc, out->data(), set, set_len, set_len);
    } else {
      got = 0;
      for (int64_t pos = 0; pos < set_len; ++got) {
        const int32_t len = ms_char(loc, set + pos, ms_left(set_len, pos), nullptr);
        if (len < 0) return -1;
        out->data()[got] = ms_value(set + pos, len);
        pos += len;
      }
    }
    if (got < 0) return -1;
    // The size is set once the conversion has succeeded; until then the values written through
    // data() do not belong to the set.
    out->set_size(got);
  }
  // Both forms of an empty set end here: a set_len of 0 and a string that starts with its
  // terminator. The wide functions accept an empty set.
  if (out->size() == 0) return fail(loc, QZ_ERANGE);
  return 0;
}

// SPAN_IN counts characters up to the first one outside the set, SPAN_NOT_IN up to the first one
// inside it, and SPAN_BREAK asks where that one is.
enum span_kind { SPAN_IN, SPAN_NOT_IN, SPAN_BREAK };

// The span and break walk over s (n -1: NUL-terminated). The count, or the
// byte offset of the first character in the set (-2: none); -1 on error.
int64_t ms_span_walk(qz_locale *loc, const char *s, int32_t n, const wc_set &set, span_kind kind) {
  // pos counts bytes and count counts characters. For a two-byte character followed by B and the
  // set "B", SPAN_NOT_IN gives 1 while SPAN_BREAK gives offset 2.
  int64_t pos = 0, count = 0;
  for (;;) {
    if (n >= 0 && pos >= n) break;
    const int32_t len = ms_char(loc, s + pos, n < 0 ? -1 : ms_left(n, pos), nullptr);
    if (len < 0) return -1;
    if (len == 0) break;
    const bool in = set.has(ms_value(s + pos, len));
    if (kind == SPAN_BREAK && in) return pos;
    if (kind == SPAN_IN && !in) break;
    if (kind == SPAN_NOT_IN && in) break;
    ++count;
    pos += len;
  }
  // -2 keeps "no such character" apart from the -1 of an error. An end of text is a normal result
  // for the two counting kinds.
  return kind == SPAN_BREAK ? -2 : count;
}

int64_t ms_spn(qz_locale *loc, const char *s, int32_t n, const char *set, int32_t set_len,
               span_kind kind) {
  if (loc == nullptr) return -1;
  if (s == nullptr || set == nullptr) return fail(loc, QZ_ENULLARG);
  if (!mb_lengths_ok(loc, n, set_len)) return -1;
  wc_set values;
  if (ms_make_set(loc, set, set_len, &values) != 0) return -1;
  // The cell is cleared before the walk, so an error met during the walk is still there
  // afterwards. A terminated SPAN_IN or SPAN_NOT_IN leaves the cell's earlier contents alone.
  if (kind == SPAN_BREAK || n >= 0) clear_cell(loc);
  return ms_span_walk(loc, s, n, values, kind);
}

char *ms_chr(qz_locale *loc, const char *s, int32_t n, const char *c, int32_t c_len, bool last) {
  if (loc == nullptr) return nullptr;
  if (s == nullptr || c == nullptr) return fail_null<char>(loc, QZ_ENULLARG);
  if (!mb_lengths_ok(loc, n, c_len)) return nullptr;
  int32_t clen;
  if (c_len < 0) {
    // Just the first character of c is searched for; whatever follows it is ignored. The counted
    // form below does the same with at most the first four bytes.
    clen = ms_char(loc, c, -1, nullptr);
    if (clen < 0) return nullptr;
    if (clen == 0) {  // the terminator never matches
      clear_cell(loc);
      return nullptr;
    }
  } else {
    if (c_len == 0) return fail_null<char>(loc, QZ_EINVAL);
    clen = ms_char(loc, c, ms_left(c_len, 0), nullptr);
    if (clen < 0) return nullptr;
  }
  const char *found = nullptr;
  for (int64_t pos = 0;;) {
    if (n >= 0 && pos >= n) break;
    const int32_t len = ms_char(loc, s + pos, n < 0 ? -1 : ms_left(n, pos), nullptr);
    if (len < 0) return nullptr;
    if (len == 0) break;
    // The lengths are compared first, so memcmp stays within the one character at c and a shorter
    // character cannot match the start of a longer one.
    if (len == clen && std::memcmp(s + pos, c, static_cast<size_t>(len)) == 0) {
      found = s + pos;
      // A search for the last match walks to the end of the text. An invalid character behind a
      // match therefore still makes the result null, while a search for the first match does not
      // get that far.
      if (!last) break;
    }
    pos += len;
  }
  // Reached with or without a match, so a null result together with a zero cell means that the
  // character is absent.
  clear_cell(loc);
  return const_cast<char *>(found);
}

int32_t wc_len(const qz_wchar *ws, int32_t n) { return n < 0 ? qz_wcslen(ws) : n; }

qz_wchar *wc_chr(qz_locale *loc, const qz_wchar *ws, int32_t n, qz_wchar w, bool last) {
  if (ws == nullptr) return fail_null<qz_wchar>(loc, QZ_ENULLARG);
  if (n < -1) return fail_null<qz_wchar>(loc, QZ_ERANGE);
  const qz_wchar *found = nullptr;
  if (n < 0) {
    for (const qz_wchar *p = ws;; ++p) {
      // Compared before the test for the end, so a search for 0 finds the terminator itself.
      // ms_chr, by contrast, does not match a terminator.
      if (*p == w) {
        found = p;
        if (!last) break;
      }
      if (*p == 0) break;
    }
  } else {
    // A counted text may hold 0 values; they are compared like any other and do not end the
    // search.
    for (int32_t i = 0; i < n; ++i) {
      if (ws[i] == w) {
        found = ws + i;
        if (!last) break;
      }
    }
  }
  clear_cell(loc);
  return const_cast<qz_wchar *>(found);
}

bool wc_in(const qz_wchar *set, int32_t len, qz_wchar w) {
  for (int32_t i = 0; i < len; ++i)
    if (set[i] == w) return true;
  return false;
}

// Count (spn, cspn) or index of the first value in the set (break: -2 for
// none); -1 on error.
int64_t wc_span(qz_locale *loc, const qz_wchar *ws, int32_t n, const qz_wchar *set,
                int32_t set_len, span_kind kind) {
  if (ws == nullptr || set == nullptr) return fail(loc, QZ_ENULLARG);
  if (!wc_lengths_ok(loc, n, set_len)) return -1;
  // An empty set is valid: SPAN_IN then gives 0, SPAN_NOT_IN the whole length, and SPAN_BREAK
  // finds nothing.
  const int32_t sl = wc_len(set, set_len);
  const int32_t wl = wc_len(ws, n);
  for (int32_t i = 0; i < wl; ++i) {
    const bool in = wc_in(set, sl, ws[i]);
    if (kind == SPAN_BREAK && in) return i;
    if (kind == SPAN_IN && !in) return i;
    if (kind == SPAN_NOT_IN && in) return i;
  }
  if (kind == SPAN_BREAK) {
    clear_cell(loc);
    return -2;
  }
  // Every value passed the test, so the count is the whole length. The cell is left as it was.
  return wl;
}

// The copy of count values or bytes, overlap allowed.
template <typename T>
void move(T *dst, const T *src, int64_t count) {
  // count is in elements of T and is scaled here. The test also keeps a negative count from
  // turning into a huge size_t.
  if (count > 0) std::memmove(dst, src, static_cast<size_t>(count) * sizeof(T));
}

}  // namespace

extern "C" {

// ---- trailing blanks and lengths --------------------------------------------

int32_t __qvt_qz_wcsntslen(qz_locale *loc, const qz_wchar *ws, int32_t n) {
  if (loc == nullptr) return -1;
  if (ws == nullptr) return fail(loc, QZ_ENULLARG);
  if (n < -1) return fail(loc, QZ_ERANGE);
  // r is one past the last value that is not a blank, where a blank has the space bit but not the
  // control bit. For A, space, B, space it ends at 3. Under a class table a value above 0xFF
  // counts as text, though wc_cls has set the cell.
  int32_t r = 0;
  for (int32_t i = 0; n < 0 ? ws[i] != 0 : i < n; ++i)
    if ((wc_cls(loc, ws[i]) & (kSpace | kCntrl)) != kSpace) r = i + 1;
  return r;
}

int32_t qz_wcsntslen(qz_locale *loc, const qz_wchar *ws) { return __qvt_qz_wcsntslen(loc, ws, -1); }

int32_t qz_mbsntslen(qz_locale *loc, const char *s) { return ms_ntslen(loc, s, -1, false); }
int32_t __qvt_qz_mbsntslen(qz_locale *loc, const char *s, int32_t n) {
  return ms_ntslen(loc, s, n, false);
}
// The two bytes functions measure the same trimmed text as the two above, in bytes: a two-byte
// character and a blank give 2 here and 1 there.
int32_t qz_mbsntsbytes(qz_locale *loc, const char *s) { return ms_ntslen(loc, s, -1, true); }
int32_t __qvt_qz_mbsntsbytes(qz_locale *loc, const char *s, int32_t n) {
  return ms_ntslen(loc, s, n, true);
}

void qz_wcsntstrunc(qz_locale *loc, qz_wchar *ws) {
  if (loc == nullptr) return;
  if (ws == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return;
  }
  // Start of the blank run that reaches up to p, or null after text. Whatever it holds at the end
  // of the string is the trailing run.
  qz_wchar *run = nullptr;
  for (qz_wchar *p = ws; *p != 0; ++p) {
    // Only the space bit is tested: a value with both the space and the control bit is part of the
    // run here, while __qvt_qz_wcsntslen counts it as text.
    if ((wc_cls(loc, *p) & kSpace) != 0) {
      if (run == nullptr) run = p;
    } else {
      run = nullptr;
    }
  }
  if (run != nullptr) *run = 0;
}

char *qz_mbsntstrunc(qz_locale *loc, char *s) {
  if (loc == nullptr) return nullptr;
  if (s == nullptr) return fail_null<char>(loc, QZ_ENULLARG);
  char *run = nullptr;
  for (char *p = s;;) {
    int32_t cls = 0;
    const int32_t len = ms_char(loc, p, -1, &cls);
    // Nothing has been written yet, so a string with an invalid character is left unchanged.
    if (len < 0) return nullptr;
    if (len == 0) break;
    if (mb_blank(cls)) {
      if (run == nullptr) run = p;
    } else {
      run = nullptr;
    }
    p += len;
  }
  // The terminator may be longer than one byte, so a plain zero byte would not do for every code
  // set.
  if (run != nullptr) qz_mbsterm(loc, run);
  // The place of the cut, or null when there was no trailing blank. An error also gives null.
  return run;
}

// ---- display widths -----------------------------------------------------------

int32_t qz_wcwidth(qz_locale *loc, qz_wchar w) {
  if (loc == nullptr) return -1;
  // Answered before the class lookup, since the 0 value has width 0 whether or not it is
  // printable.
  if (w == 0) return 0;
  const int32_t cls = wc_cls(loc, w);
  // A value without a class lands here too, so one above 0xFF gets QZ_EINVAL set after the code
  // from wc_cls.
  if ((cls & kPrint) == 0) return fail(loc, QZ_EINVAL);
  return width_of(cls, qz_ctype(loc, "full_width"));
}

int32_t qz_mbwidth(qz_locale *loc, const char *s) {
  if (loc == nullptr) return -1;
  if (s == nullptr) return fail(loc, QZ_ENULLARG);
  int32_t cls = 0;
  const int32_t len = ms_char(loc, s, -1, &cls);
  // Passes on both 0 at the terminator, which has no width, and -1, whose code ms_char has
  // handled.
  if (len <= 0) return len;
  if ((cls & kPrint) == 0) return fail(loc, QZ_EINVAL);
  return width_of(cls, qz_ctype(loc, "full_width"));
}

int32_t qz_wcswidth(qz_locale *loc, const qz_wchar *ws, int32_t n) {
  if (loc == nullptr) return -1;
  if (ws == nullptr) return fail(loc, QZ_ENULLARG);
  if (n < 0) return fail(loc, QZ_ENEGCOUNT);
  // The mask is the same for the whole string, so it is fetched once and not for each value.
  const int32_t full = qz_ctype(loc, "full_width");
  int64_t sum = 0;
  // Stops at n values or at a 0 value, whichever comes first. One unprintable value discards the
  // sum and fails the whole call.
  for (int32_t i = 0; i < n && ws[i] != 0; ++i) {
    const int32_t cls = wc_cls(loc, ws[i]);
    if ((cls & kPrint) == 0) return fail(loc, QZ_EINVAL);
    sum += width_of(cls, full);
  }
  return clamp32(sum);
}

int32_t qz_mbswidth(qz_locale *loc, const char *s, int32_t n) {
  if (loc == nullptr) return -1;
  if (s == nullptr) return fail(loc, QZ_ENULLARG);
  if (n < 0) return fail(loc, QZ_ENEGCOUNT);
  const int32_t full = n > 0 ? qz_ctype(loc, "full_width") : 0;
  int64_t sum = 0;
  const char *p = s;
  // n counts characters, not bytes or columns: with n 2, two full-width characters give 4. With n
  // 0 nothing is read from s.
  for (int32_t k = 0; k < n; ++k) {
    int32_t cls = 0;
    const int32_t len = ms_char(loc, p, -1, &cls);
    if (len < 0) return -1;
    if (len == 0) break;
    if ((cls & kPrint) == 0) return fail(loc, QZ_EINVAL);
    sum += width_of(cls, full);
    p += len;
  }
  return clamp32(sum);
}

int32_t qz_wcspwidth(qz_locale *loc, const qz_wchar *first, const qz_wchar *end) {
  if (loc == nullptr) return -1;
  if (first == nullptr || end == nullptr) return fail(loc, QZ_ENULLARG);
  // end is exclusive. Equal pointers are a valid empty range of width 0.
  if (end < first) return fail(loc, QZ_EBADPOS);
  const int32_t full = qz_ctype(loc, "full_width");
  int64_t sum = 0;
  for (const qz_wchar *p = first; p < end && *p != 0; ++p) {
    const int32_t cls = wc_cls(loc, *p);
    if ((cls & kPrint) == 0) return fail(loc, QZ_EINVAL);
    sum += width_of(cls, full);
  }
  return clamp32(sum);
}

int32_t qz_mbspwidth(qz_locale *loc, const char *first, const char *end) {
  if (loc == nullptr) return -1;
  if (first == nullptr || end == nullptr) return fail(loc, QZ_ENULLARG);
  if (end < first) return fail(loc, QZ_EBADPOS);
  // Cleared at the start, so that the test at an unprintable character below sees just what this
  // call has set.
  clear_cell(loc);
  const int32_t full = qz_ctype(loc, "full_width");
  int64_t sum = 0;
  for (const char *p = first; p < end;) {
    int32_t cls = 0;
    // The walk does not pass end to ms_char: a character that starts before end counts with its
    // full width even if its last bytes lie behind it.
    const int32_t len = ms_char(loc, p, -1, &cls);
    if (len < 0) return -1;
    if (len == 0) break;
    if ((cls & kPrint) == 0) {
      // A code already in the cell since the start of the call is kept, and QZ_EINVAL is set when
      // there is none.
      const int32_t *cell = __qz_ext_errno(loc);
      if (cell == nullptr || *cell == 0) qz_set_error(loc, QZ_EINVAL);
      return -1;
    }
    sum += width_of(cls, full);
    p += len;
  }
  return clamp32(sum);
}

// ---- character index ------------------------------------------------------------

char *qz_full_getmbsi(qz_locale *loc, const char *s, int32_t i) {
  if (loc == nullptr) return nullptr;
  if (s == nullptr) return fail_null<char>(loc, QZ_ENULLARG);
  if (i < 0) return fail_null<char>(loc, QZ_ENEGCOUNT);
  const char *p = s;
  for (int32_t k = 0;; ++k) {
    const int32_t len = ms_char(loc, p, -1, nullptr);
    if (len < 0) return nullptr;
    // The terminator is tested before the index, so an index equal to the length fails: in "AB"
    // index 1 gives B and index 2 gives QZ_ERANGE.
    if (len == 0) return fail_null<char>(loc, QZ_ERANGE);  // s has no character i
    if (k == i) return const_cast<char *>(p);
    p += len;
  }
}

char *qz_full_putmbsi(qz_locale *loc, char *s, int32_t i, const char *c) {
  if (loc == nullptr) return nullptr;
  if (s == nullptr || c == nullptr) return fail_null<char>(loc, QZ_ENULLARG);
  char *pos = qz_full_getmbsi(loc, s, i);
  if (pos == nullptr) return nullptr;
  const int32_t clen = ms_char(loc, c, -1, nullptr);
  if (clen < 0) return nullptr;
  if (clen == 0) return fail_null<char>(loc, QZ_EILSEQ);  // the terminator is no character to put
  // Cannot fail or give 0: qz_full_getmbsi has just read this same character. Its length may
  // differ from clen, in which case the rest of s shifts.
  const int32_t old = ms_char(loc, pos, -1, nullptr);
  const char *next = pos + old;
  const int64_t rest = ms_bytes(loc, next);
  if (rest < 0) return nullptr;
  // Bytes to be written from pos on. Putting a two-byte character over a one-byte one with 3 bytes
  // and a one-byte terminator behind it gives 2 + 3 + 1 = 6: s grows by one byte, and the caller
  // must have room for it.
  const int64_t total = clen + rest + ms_term(loc);
  // c may lie inside s: it and the rest go through a buffer of their own.
  char small[256];
  char *buf = small;
  if (total > static_cast<int64_t>(sizeof small)) {
    buf = static_cast<char *>(qz_alloc(static_cast<size_t>(total)));
    if (buf == nullptr) return fail_null<char>(loc, QZ_ENOMEM);
  }
  std::memcpy(buf, c, static_cast<size_t>(clen));
  // Copies the rest of s together with its terminator, since total - clen is rest + ms_term(loc).
  std::memcpy(buf + clen, next, static_cast<size_t>(total - clen));
  std::memcpy(pos, buf, static_cast<size_t>(total));
  if (buf != small) qz_free(buf);
  return pos;
}

// ---- copying and concatenation --------------------------------------------------

int32_t __qvt_qz_wcscat(qz_locale *loc, qz_wchar *dst, int32_t dst_len, const qz_wchar *src,
                        int32_t src_len) {
  if (dst == nullptr || src == nullptr) return fail(loc, QZ_ENULLARG);
  if (!wc_lengths_ok(loc, dst_len, src_len)) return -1;
  if (dst_len < 0) {
    // Both lengths are taken before anything moves, because the copy overwrites dst's terminator.
    const int32_t d = qz_wcslen(dst), n = qz_wcslen(src);
    if (static_cast<int64_t>(d) + n > INT32_MAX) return fail(loc, QZ_ERANGE);
    // The extra value is the terminator, which the returned length leaves out. The counted form
    // below writes none.
    move(dst + d, src, static_cast<int64_t>(n) + 1);
    return d + n;
  }
  if (static_cast<int64_t>(dst_len) + src_len > INT32_MAX) return fail(loc, QZ_ERANGE);
  move(dst + dst_len, src, src_len);
  return dst_len + src_len;
}

qz_wchar *qz_wcscat(qz_wchar *dst, const qz_wchar *src) {
  // No locale is at hand; the wide copies need one just for reporting errors.
  return __qvt_qz_wcscat(nullptr, dst, -1, src, -1) < 0 ? nullptr : dst;
}

int32_t __qvt_qz_wcscpy(qz_locale *loc, qz_wchar *dst, const qz_wchar *src, int32_t src_len) {
  if (dst == nullptr || src == nullptr) return fail(loc, QZ_ENULLARG);
  if (src_len < -1) return fail(loc, QZ_ERANGE);
  if (src_len < 0) {
    const int32_t n = qz_wcslen(src);
    move(dst, src, static_cast<int64_t>(n) + 1);
    return n;
  }
  move(dst, src, src_len);
  return src_len;
}

qz_wchar *qz_wcscpy(qz_wchar *dst, const qz_wchar *src) {
  return __qvt_qz_wcscpy(nullptr, dst, src, -1) < 0 ? nullptr : dst;
}

int32_t __qvt_qz_wcsncpy(qz_locale *loc, qz_wchar *dst, const qz_wchar *src, int32_t src_len,
                         int32_t n) {
  if (dst == nullptr || src == nullptr) return fail(loc, QZ_ENULLARG);
  if (src_len < -1) return fail(loc, QZ_ERANGE);
  if (n < 0) return fail(loc, QZ_ENEGCOUNT);
  if (src_len < 0) {
    int32_t k = 0;
    while (k < n && src[k] != 0) ++k;
    move(dst, src, k);
    // Fills up to n values with 0: a source of 2 values with n 5 gets three zeros and the result
    // is 2. A source of n or more values leaves dst without a terminator. The fill follows the
    // move, so it cannot destroy an overlapping source first.
    for (int32_t i = k; i < n; ++i) dst[i] = 0;
    return k;
  }
  // The counted form neither pads nor terminates.
  const int32_t k = n < src_len ? n : src_len;
  move(dst, src, k);
  return k;
}

qz_wchar *qz_wcsncpy(qz_wchar *dst, const qz_wchar *src, int32_t n) {
  return __qvt_qz_wcsncpy(nullptr, dst, src, -1, n) < 0 ? nullptr : dst;
}

int32_t __qvt_qz_wcsncat(qz_locale *loc, qz_wchar *dst, int32_t dst_len, const qz_wchar *src,
                         int32_t src_len, int32_t n) {
  if (dst == nullptr || src == nullptr) return fail(loc, QZ_ENULLARG);
  if (!wc_lengths_ok(loc, dst_len, src_len)) return -1;
  const int32_t d = dst_len < 0 ? qz_wcslen(dst) : dst_len;
  // A negative n is no error here, unlike in __qvt_qz_wcsncpy: it appends nothing and gives the
  // present length.
  if (n <= 0) return d;
  int32_t k = 0;
  if (src_len < 0) {
    while (k < n && src[k] != 0) ++k;
  } else {
    k = n < src_len ? n : src_len;
  }
  if (static_cast<int64_t>(d) + k > INT32_MAX) return fail(loc, QZ_ERANGE);
  move(dst + d, src, k);
  // In the terminated form dst needs room for d + k + 1 values, even when n cuts the source short.
  if (dst_len < 0) dst[d + k] = 0;
  return d + k;
}

qz_wchar *qz_wcsncat(qz_wchar *dst, const qz_wchar *src, int32_t n) {
  return __qvt_qz_wcsncat(nullptr, dst, -1, src, -1, n) < 0 ? nullptr : dst;
}

char *qz_full_mbscat(qz_locale *loc, char *dst, const char *src) {
  return __qvt_qz_mbscat(loc, dst, -1, src, -1) < 0 ? nullptr : dst;
}

int32_t __qvt_qz_mbscat(qz_locale *loc, char *dst, int32_t dst_len, const char *src,
                        int32_t src_len) {
  if (loc == nullptr) return -1;
  if (dst == nullptr || src == nullptr) return fail(loc, QZ_ENULLARG);
  if (!mb_lengths_ok(loc, dst_len, src_len)) return -1;
  if (dst_len < 0) {
    // Both strings are walked before the move, so an invalid character in either leaves dst
    // unchanged.
    const int64_t d = ms_bytes(loc, dst);
    if (d < 0) return -1;
    const int64_t n = ms_bytes(loc, src);
    if (n < 0) return -1;
    // The result includes the terminator: "AB" and "C" with a one-byte terminator give 4, where
    // the wide function gives 3.
    const int64_t total = d + n + ms_term(loc);
    if (total > INT32_MAX) return fail(loc, QZ_ERANGE);
    move(dst + d, src, n + ms_term(loc));
    return static_cast<int32_t>(total);
  }
  const int64_t total = static_cast<int64_t>(dst_len) + src_len;
  if (total > INT32_MAX) return fail(loc, QZ_ERANGE);
  move(dst + dst_len, src, src_len);
  // The joined text is checked, not its halves, so a character may start at the end of dst and
  // finish in src. The bytes are already in place when this fails.
  if (ms_check(loc, dst, total) != 0) return -1;
  return static_cast<int32_t>(total);
}

char *qz_full_mbscpy(qz_locale *loc, char *dst, const char *src) {
  return __qvt_qz_mbscpy(loc, dst, src, -1) < 0 ? nullptr : dst;
}

int32_t __qvt_qz_mbscpy(qz_locale *loc, char *dst, const char *src, int32_t src_len) {
  if (loc == nullptr) return -1;
  if (dst == nullptr || src == nullptr) return fail(loc, QZ_ENULLARG);
  if (src_len < -1) return fail(loc, QZ_ERANGE);
  if (src_len < 0) {
    const int64_t n = ms_bytes(loc, src);
    if (n < 0) return -1;
    const int64_t total = n + ms_term(loc);
    if (total > INT32_MAX) return fail(loc, QZ_ERANGE);
    move(dst, src, total);
    return static_cast<int32_t>(total);
  }
  move(dst, src, src_len);
  // Checks the copy and not src, which an overlapping move may have overwritten. On failure dst
  // has already changed.
  if (ms_check(loc, dst, src_len) != 0) return -1;
  return src_len;
}

char *qz_mbsncpy(qz_locale *loc, char *dst, const char *src, int32_t n) {
  return __qvt_qz_mbsncpy(loc, dst, src, -1, n) < 0 ? nullptr : dst;
}

int32_t __qvt_qz_mbsncpy(qz_locale *loc, char *dst, const char *src, int32_t src_len,
                         int32_t n) {
  if (loc == nullptr) return -1;
  if (dst == nullptr || src == nullptr) return fail(loc, QZ_ENULLARG);
  if (src_len < -1) return fail(loc, QZ_ERANGE);
  if (n < 0) return fail(loc, QZ_ENEGCOUNT);
  // n counts characters while b and the result are bytes: with n 2, a two-byte character and an A
  // give 3.
  const int64_t b = ms_span(loc, src, src_len, n);
  if (b < 0) return -1;
  move(dst, src, b);
  // The terminator is written even when n cut the source short, so dst needs room for it beyond b
  // bytes. The result leaves it out, unlike that of __qvt_qz_mbscpy.
  if (src_len < 0) qz_mbsterm(loc, dst + b);
  return clamp32(b);
}

char *qz_mbsncat(qz_locale *loc, char *dst, const char *src, int32_t n) {
  return __qvt_qz_mbsncat(loc, dst, -1, src, -1, n) < 0 ? nullptr : dst;
}

int32_t __qvt_qz_mbsncat(qz_locale *loc, char *dst, int32_t dst_len, const char *src,
                         int32_t src_len, int32_t n) {
  if (loc == nullptr) return -1;
  if (dst == nullptr || src == nullptr) return fail(loc, QZ_ENULLARG);
  if (!mb_lengths_ok(loc, dst_len, src_len)) return -1;
  if (n < 0) return fail(loc, QZ_ENEGCOUNT);
  // Both lengths are known before anything is written, so an invalid character found by these
  // walks leaves dst as it was.
  const int64_t d = dst_len < 0 ? ms_bytes(loc, dst) : dst_len;
  if (d < 0) return -1;
  const int64_t b = ms_span(loc, src, src_len, n);
  if (b < 0) return -1;
  if (d + b > INT32_MAX) return fail(loc, QZ_ERANGE);
  move(dst + d, src, b);
  if (dst_len < 0) {
    // The two forms finish differently: this one writes a terminator that the result does not
    // count, the counted one checks the joined text after the copy.
    qz_mbsterm(loc, dst + d + b);
  } else if (ms_check(loc, dst, d + b) != 0) {
    return -1;
  }
  return static_cast<int32_t>(d + b);
}

// ---- searches -------------------------------------------------------------------

qz_wchar *__qvt_qz_wcschr(qz_locale *loc, const qz_wchar *ws, int32_t n, qz_wchar w) {
  return wc_chr(loc, ws, n, w, false);
}
qz_wchar *qz_wcschr(qz_locale *loc, const qz_wchar *ws, qz_wchar w) {
  return wc_chr(loc, ws, -1, w, false);
}
qz_wchar *__qvt_qz_wcsrchr(qz_locale *loc, const qz_wchar *ws, int32_t n, qz_wchar w) {
  return wc_chr(loc, ws, n, w, true);
}
qz_wchar *qz_wcsrchr(qz_locale *loc, const qz_wchar *ws, qz_wchar w) {
  return wc_chr(loc, ws, -1, w, true);
}

char *qz_full_mbschr(qz_locale *loc, const char *s, const char *c) {
  return ms_chr(loc, s, -1, c, -1, false);
}
char *__qvt_qz_mbschr(qz_locale *loc, const char *s, int32_t n, const char *c, int32_t c_len) {
  return ms_chr(loc, s, n, c, c_len, false);
}
char *qz_full_mbsrchr(qz_locale *loc, const char *s, const char *c) {
  return ms_chr(loc, s, -1, c, -1, true);
}
char *__qvt_qz_mbsrchr(qz_locale *loc, const char *s, int32_t n, const char *c, int32_t c_len) {
  return ms_chr(loc, s, n, c, c_len, true);
}

int32_t __qvt_qz_wcsspn(qz_locale *loc, const qz_wchar *ws, int32_t n, const qz_wchar *set,
                        int32_t set_len) {
  // The cast cannot lose anything: wc_span gives -1 or an index or length that came from an
  // int32_t.
  return static_cast<int32_t>(wc_span(loc, ws, n, set, set_len, SPAN_IN));
}
int32_t qz_wcsspn(qz_locale *loc, const qz_wchar *ws, const qz_wchar *set) {
  return __qvt_qz_wcsspn(loc, ws, -1, set, -1);
}
int32_t __qvt_qz_wcscspn(qz_locale *loc, const qz_wchar *ws, int32_t n, const qz_wchar *set,
                         int32_t set_len) {
  return static_cast<int32_t>(wc_span(loc, ws, n, set, set_len, SPAN_NOT_IN));
}
int32_t qz_wcscspn(qz_locale *loc, const qz_wchar *ws, const qz_wchar *set) {
  return __qvt_qz_wcscspn(loc, ws, -1, set, -1);
}
qz_wchar *__qvt_qz_wcspbrk(qz_locale *loc, const qz_wchar *ws, int32_t n, const qz_wchar *set,
                           int32_t set_len) {
  const int64_t i = wc_span(loc, ws, n, set, set_len, SPAN_BREAK);
  // Both negative results become null. The cell tells them apart: wc_span clears it when no value
  // matched and sets it on an error.
  return i < 0 ? nullptr : const_cast<qz_wchar *>(ws + i);
}
qz_wchar *qz_wcspbrk(qz_locale *loc, const qz_wchar *ws, const qz_wchar *set) {
  return __qvt_qz_wcspbrk(loc, ws, -1, set, -1);
}

qz_wchar *__qvt_qz_wcswcs(qz_locale *loc, const qz_wchar *ws, int32_t n, const qz_wchar *sub,
                          int32_t sub_len) {
  if (ws == nullptr || sub == nullptr) return fail_null<qz_wchar>(loc, QZ_ENULLARG);
  if (!wc_lengths_ok(loc, n, sub_len)) return nullptr;
  const int32_t sl = wc_len(sub, sub_len);
  // An empty sub matches at the start, even of an empty text, and leaves the cell alone.
  if (sl == 0) return const_cast<qz_wchar *>(ws);
  const int32_t wl = wc_len(ws, n);
  // Values are compared exactly over the whole length of sub, so that a
  // counted sub holding a 0 value never matches a shorter text.
  for (int32_t i = 0; i + sl <= wl; ++i)
    if (std::memcmp(ws + i, sub, static_cast<size_t>(sl) * sizeof(qz_wchar)) == 0)
      return const_cast<qz_wchar *>(ws + i);
  clear_cell(loc);
  return nullptr;
}
qz_wchar *qz_wcswcs(qz_locale *loc, const qz_wchar *ws, const qz_wchar *sub) {
  return __qvt_qz_wcswcs(loc, ws, -1, sub, -1);
}

int32_t qz_full_mbsspn(qz_locale *loc, const char *s, const char *set) {
  return clamp32(ms_spn(loc, s, -1, set, -1, SPAN_IN));
}
int32_t __qvt_qz_mbsspn(qz_locale *loc, const char *s, int32_t n, const char *set,
                        int32_t set_len) {
  return clamp32(ms_spn(loc, s, n, set, set_len, SPAN_IN));
}
int32_t qz_full_mbscspn(qz_locale *loc, const char *s, const char *set) {
  return clamp32(ms_spn(loc, s, -1, set, -1, SPAN_NOT_IN));
}
int32_t __qvt_qz_mbscspn(qz_locale *loc, const char *s, int32_t n, const char *set,
                         int32_t set_len) {
  return clamp32(ms_spn(loc, s, n, set, set_len, SPAN_NOT_IN));
}
char *qz_full_mbspbrk(qz_locale *loc, const char *s, const char *set) {
  const int64_t at = ms_spn(loc, s, -1, set, -1, SPAN_BREAK);
  // at is a byte offset, so it can be added to s directly. -1 and -2 both become null here.
  return at < 0 ? nullptr : const_cast<char *>(s + at);
}
char *__qvt_qz_mbspbrk(qz_locale *loc, const char *s, int32_t n, const char *set,
                       int32_t set_len) {
  const int64_t at = ms_spn(loc, s, n, set, set_len, SPAN_BREAK);
  return at < 0 ? nullptr : const_cast<char *>(s + at);
}

char *qz_full_mbsmbs(qz_locale *loc, const char *s, const char *sub) {
  return __qvt_qz_mbsmbs(loc, s, -1, sub, -1);
}

char *__qvt_qz_mbsmbs(qz_locale *loc, const char *s, int32_t n, const char *sub,
                      int32_t sub_len) {
  if (loc == nullptr) return nullptr;
  if (s == nullptr || sub == nullptr) return fail_null<char>(loc, QZ_ENULLARG);
  if (!mb_lengths_ok(loc, n, sub_len)) return nullptr;
  int64_t sl = sub_len;
  if (sub_len < 0) {
    sl = ms_bytes(loc, sub);
    if (sl < 0) return nullptr;
  } else if (ms_check(loc, sub, sub_len) != 0) {
    return nullptr;
  }
  // Done after the checks of sub and before the walk, so a null result with a zero cell means not
  // found, while an error in s still shows.
  clear_cell(loc);
  // Matches are tried at character starts only, so the second byte of a two-byte character cannot
  // begin one. An empty sub matches at the first character; an empty s has none and gives null.
  for (int64_t pos = 0;;) {
    if (n >= 0 && pos >= n) break;
    const int32_t len = ms_char(loc, s + pos, n < 0 ? -1 : ms_left(n, pos), nullptr);
    if (len < 0) return nullptr;
    if (len == 0) break;
    if (n < 0) {
      // Byte by byte: the walk stops at the first difference, which comes at
      // the latest at s's terminator, so nothing past it is read.
      int64_t k = 0;
      while (k < sl && s[pos + k] == sub[k]) ++k;
      if (k == sl) return const_cast<char *>(s + pos);
    } else if (pos + sl <= n && std::memcmp(s + pos, sub, static_cast<size_t>(sl)) == 0) {
      return const_cast<char *>(s + pos);
    }
    pos += len;
  }
  return nullptr;
}

}  // extern "C"
