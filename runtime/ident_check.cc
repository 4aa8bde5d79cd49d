// ANSI reserved-word test and identifier validation.
#include "runtime/ident_check.h"

#include <string.h>

#include "runtime/rt_cloc.h"
#include "runtime/rt_tls.h"
#include "runtime/text_case.h"

namespace {

// Ascending byte order: binary-searched.
const char *const k_reserved[] = {
    "all", "and", "any", "as", "asc", "authorization", "avg", "begin", "between", "by", "char",
    "character", "check", "close", "cobol", "commit", "continue", "count", "create", "current",
    "cursor", "dec", "decimal", "declare", "default", "delete", "desc", "distinct", "double", "end",
    "escape", "exec", "exists", "fetch", "float", "for", "foreign", "fortran", "found", "from", "go",
    "goto", "grant", "group", "having", "in", "indicator", "insert", "int", "integer", "into", "is",
    "key", "language", "like", "max", "min", "module", "not", "null", "numeric", "of", "on", "open",
    "option", "or", "order", "pascal", "pli", "precision", "primary", "privileges", "procedure",
    "public", "real", "references", "rollback", "schema", "section", "select", "set", "smallint",
    "some", "sql", "sqlcode", "sqlerror", "sum", "table", "to", "union", "unique", "update", "user",
    "values", "view", "whenever", "where", "with", "work",
};
// Also sizes the folding buffer in ident_is_reserved: a word longer than this cannot match and is
// turned away before it is copied, so a longer table entry must raise this value too.
constexpr size_t k_longest = 13;  // "authorization"

// Class test of the first (multibyte) character, or of a wide value, in the
// client locale: its single-byte class table when it has one.
bool mb_in(const char *s, int32_t mask) {
  if (const uint16_t *t = rt_cloc_class_table()) return (t[static_cast<unsigned char>(*s)] & mask) != 0;
  return rt_cloc_ismctype(s, mask) != 0;
}

// A wide value indexes the class table directly, so anything above 0xFF is refused before the
// lookup and reported as 1 in the error cell.
bool wc_in(uint32_t w, int32_t mask) {
  if (const uint16_t *t = rt_cloc_class_table()) {
    if (w > 0xFF) {
      *rt_cloc_error_cell() = 1;
      return false;
    }
    return (t[w] & mask) != 0;
  }
  return rt_cloc_iswctype(w, mask) != 0;
}

}  // namespace

extern "C" int32_t ident_is_reserved(const char *word) {
  rt_tls_block *b = rt_tls();
  // Filled on first use, ahead of the null test, so even a null word leaves the count set.
  if (b->reserved_word_count == 0) b->reserved_word_count = sizeof k_reserved / sizeof k_reserved[0];
  if (word == nullptr) return -1;
  size_t len = strlen(word);
  if (len > k_longest) return -1;
  char folded[k_longest + 1];
  memcpy(folded, word, len + 1);
  text_downshift(folded);
  // Both bounds are inclusive. With 99 words hi starts at 98, and "select" is compared with
  // "integer" (49), "real" (74), "sum" (86), "set" (80), "schema" (77), "section" (78) and then
  // found at 79.
  int32_t lo = 0, hi = b->reserved_word_count - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int c = strcmp(folded, k_reserved[mid]);
    if (c == 0) return 0;
    if (c < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return -1;
}

extern "C" int32_t ident_check(const char *name, const char *delimident, char *out) {
  if (name == nullptr) return -1;
  size_t len = strlen(name);
  // The length is in bytes and counts trailing blanks, since they are cut later. It also keeps the
  // copy into out within IDENT_MAX_LEN + 1 bytes.
  if (len == 0 || len > IDENT_MAX_LEN) return -1;
  const int32_t wide_ok = QZ_CLS_ALNUM | QZ_CLS_PUNCT | QZ_CLS_SPACE;
  // Whether delimident is null decides the rule set; its text is not read. The first character has
  // the stricter test when it is null: "1cursor" fails here although digits pass further on.
  if (delimident == nullptr) {
    if (!mb_in(name, QZ_CLS_ALPHA) && name[0] != '_') return -1;
  } else if (!mb_in(name, wide_ok)) {
    return -1;
  }

  // out is written before the remaining characters are checked, so a -1 from below leaves text in
  // it.
  memcpy(out, name, len + 1);
  while (len > 0 && out[len - 1] == ' ') out[--len] = '\0';
  uint32_t wide[256];
  int32_t n = rt_cloc_mbstowcs(wide, out, 256);
  if (n < 0) return -1;
  for (int32_t i = 0; i < n; ++i) {
    if (delimident == nullptr) {
      // 95 is the underscore, accepted in any position alongside letters and digits.
      if (wide[i] != 95 && !wc_in(wide[i], QZ_CLS_ALNUM)) return -1;
    } else if (!wc_in(wide[i], wide_ok)) {
      return -1;
    }
  }
  return 0;
}
