// LC_COLLATE section reader and the collation tables it derives; the wide
// character to bytes conversion by the collation tree.
#include "locale/qz_collate_load.h"

#include <algorithm>
#include <cstring>

#include "locale/qz_bytetree.h"
#include "locale/qz_datafile.h"
#include "locale/qz_frame.h"
#include "locale/qz_lcofile.h"

namespace {

// Loads a locale's collation data from a text section and derives from it the tables that speed up
// comparison. qz_collate_read drives the work in file order: mode line, tree, counts, directions,
// elements, expansions, weights. The derived tables come last because they are built from the
// finished weights, expansions and elements. coll_fail stores the error code and yields the -1
// that callers pass straight up. Arrays are attached to the locale as they are made, so a failed
// read leaves the parts loaded so far in place. __qz_sl_wctomb stands apart: it only walks the
// loaded tree.
int32_t coll_fail(qz_locale *loc, int32_t err) {
  qz_set_error(loc, err);
  return -1;
}

// Reads n characters of 8 hex digits each into a new array (null for n 0).
int32_t coll_chars(FILE *fp, qz_locale *loc, int32_t n, qz_wchar **out) {
  *out = nullptr;
  if (n == 0) return 0;
  auto *chars = static_cast<qz_wchar *>(qz_alloc(sizeof(qz_wchar) * n));
  if (chars == nullptr) return coll_fail(loc, QZ_ENOMEM);
  for (int32_t i = 0; i < n; ++i) chars[i] = qz_read_hex32(fp);
  *out = chars;
  return 0;
}

}  // namespace

extern "C" {

int32_t qz_coll_elem_read(FILE *fp, qz_locale *loc, qz_coll_element *elem) {
  qz_skip_space(fp);
  // The count is a single hex digit, so an element has at most 15 characters.
  int32_t n = static_cast<int32_t>(qz_read_hex(fp, 1));
  uint32_t index = qz_read_hex(fp, 4);
  // An element is a sequence of characters; an empty one could never match
  // and has no first character.
  if (n == 0 || index > static_cast<uint32_t>(loc->coll_max_index))
    return coll_fail(loc, QZ_EBADFILE);
  // The cast loses nothing: index came from four hex digits and is no higher than coll_max_index.
  elem->index = static_cast<uint16_t>(index);
  if (coll_chars(fp, loc, n, &elem->chars) != 0) return -1;
  // Set only once the array exists, so a record that fails keeps the zero count its caller cleared
  // it to.
  elem->count = n;
  return 0;
}

int32_t qz_coll_exp_read(FILE *fp, qz_locale *loc, qz_coll_expansion *exp) {
  qz_skip_space(fp);
  // Unlike an element, an expansion may have no characters; its array is then null and its count
  // 0.
  int32_t n = static_cast<int32_t>(qz_read_hex(fp, 1));
  if (coll_chars(fp, loc, n, &exp->chars) != 0) return -1;
  exp->count = n;
  return 0;
}

int32_t qz_coll_byte_tables(qz_locale *loc) {
  const int32_t levels = loc->coll_levels;
  // Every slot is cleared, not just those in use, so a repeated call leaks no table and the levels
  // above the locale's own stay null. Only the pointer arrays are freed; the expansions they point
  // at belong to coll_exps.
  for (int32_t l = 0; l < QZ_LC_MAX_LEVELS; ++l) {
    qz_free(loc->coll_sb_exp[l]);
    loc->coll_sb_exp[l] = nullptr;
  }
  for (int32_t l = 0; l < levels; ++l) {
    auto *t = static_cast<qz_coll_expansion **>(qz_alloc(sizeof(qz_coll_expansion *) * 256));
    if (t == nullptr) return coll_fail(loc, QZ_ENOMEM);
    for (int b = 0; b < 256; ++b) t[b] = nullptr;
    loc->coll_sb_exp[l] = t;
  }
  for (int b = 0; b < 256 && levels > 0; ++b) {
    const void *e = qz_bt_wc_lookup(loc, static_cast<qz_wchar>(b), loc->coll_tree);
    if (e == nullptr) continue;
    uint16_t index;
    std::memcpy(&index, e, sizeof index);
    if (index > loc->coll_max_index) continue;  // refused at load; never indexes past a table
    for (int32_t l = 0; l < levels; ++l) {
      uint16_t w = loc->coll_weights[l][index];
      if (w & QZ_COLL_WEIGHT_EXPANSION) {
        // The low 14 bits number the expansion: 0x4001 gives 1, so the byte's entry points at
        // coll_exps[1].
        int32_t x = w & 0x3FFF;
        if (x < loc->coll_exp_count) loc->coll_sb_exp[l][b] = &loc->coll_exps[x];
      }
    }
  }
  // The look-ups of bytes that are not characters leave error 1.
  int32_t *cell = __qz_ext_errno(loc);
  if (cell != nullptr) *cell = 0;
  return 0;
}

int32_t qz_coll_elem_starts(qz_locale *loc) {
  // A null table tells callers that there are no elements, so they must test for it before reading
  // a flag.
  if (loc->coll_elem_count <= 0) {
    loc->coll_elem_start = nullptr;
    return 0;
  }
  // 256 flags and 256 filter words make 512, then one count word and room for each element's
  // number: 3 elements need 516 words.
  const size_t words = QZ_COLL_ELEM_BY_FIRST + 1 + static_cast<size_t>(loc->coll_elem_count);
  auto *flags = static_cast<int32_t *>(qz_alloc(sizeof(int32_t) * words));
  if (flags == nullptr) return coll_fail(loc, QZ_ENOMEM);
  // Flags and filter words only; the count and the numbers after it are written below.
  for (size_t b = 0; b < QZ_COLL_ELEM_BY_FIRST; ++b) flags[b] = 0;
  int32_t *by_first = flags + QZ_COLL_ELEM_BY_FIRST + 1;
  int32_t listed = 0;
  for (int32_t i = 0; i < loc->coll_elem_count; ++i) {
    const qz_coll_element &el = loc->coll_elems[i];
    // The first character is read here and again in the sort, so elements without characters must
    // stay off the list.
    if (el.count <= 0 || el.chars == nullptr) continue;
    by_first[listed++] = i;
    if (el.chars[0] < 256) {
      flags[el.chars[0]] = 1;
    } else {
      // The filter is a hash, so a set bit means only that an element may begin with the
      // character, while a clear bit rules it out. Character 256 hashes to bit 1775, which is bit
      // 15 of word 256 + 55.
      const uint32_t bit = qz_coll_elem_filter_bit(el.chars[0]);
      flags[256 + bit / 32] |= static_cast<int32_t>(1u << (bit % 32));
    }
  }
  flags[QZ_COLL_ELEM_BY_FIRST] = listed;
  const qz_coll_element *elems = loc->coll_elems;
  // Numbers were added in ascending order and the sort is stable, so equal first characters keep
  // table order: elements starting d, c, c are listed as 1, 2, 0.
  std::stable_sort(by_first, by_first + listed, [elems](int32_t a, int32_t b) {
    return elems[a].chars[0] < elems[b].chars[0];
  });
  loc->coll_elem_start = flags;
  return 0;
}

int32_t qz_collate_read(FILE *fp, qz_locale *loc) {
  char line[128];
  // A failed read becomes an empty line, which matches neither mode, so the buffer is not compared
  // uninitialised.
  if (__qz_ext_fgets(line, sizeof line, fp) == nullptr) line[0] = '\0';
  if (std::strcmp(line, "as_specified\n") == 0) {
    loc->coll_mode = QZ_COLL_AS_SPECIFIED;
  } else if (std::strcmp(line, "thai_smo\n") == 0) {
    // Returns before the tree is touched, so this mode succeeds even when the locale has no
    // collation tree.
    loc->coll_mode = QZ_COLL_THAI;
    return 0;
  } else {
    loc->coll_mode = QZ_COLL_NONE;
    return -1;
  }
  // The caller must have created the tree; a null one is reported as lack of memory.
  if (loc->coll_tree == nullptr) return coll_fail(loc, QZ_ENOMEM);
  if (qz_bt_load(fp, loc->coll_tree, 4, qz_read_elem16) != 0)
    return coll_fail(loc, qz_bt_error(loc->coll_tree));

  int32_t v = qz_read_int(fp);
  qz_skip_space(fp);
  int32_t h = qz_read_int(fp);
  qz_skip_space(fp);
  int32_t l = qz_read_int(fp);
  qz_skip_space(fp);
  int32_t e = qz_read_int(fp);
  qz_skip_space(fp);
  int32_t x = qz_read_int(fp);
  qz_skip_space(fp);
  int32_t w = qz_read_int(fp);
  qz_skip_space(fp);
  // Checked before any count is stored or used as a size. The limit on h also keeps h + 1 from
  // overflowing and lets each index fit in 16 bits.
  if (h < 0 || h > QZ_COLL_MAX_INDEX || l < 0 || l > QZ_LC_MAX_LEVELS || e < 0 ||
      e > QZ_COLL_MAX_ELEMENTS || x < 0 || x > QZ_COLL_MAX_EXPANSIONS || w < 0 || w > 0xFFFF)
    return coll_fail(loc, QZ_EBADFILE);
  loc->coll_codeset_order = v;
  loc->coll_max_index = h;
  loc->coll_max_weight = w;
  // Every index a tree look-up can give must lie inside the weight tables.
  if (l > 0 && qz_lco_tree_max_elem16(loc->coll_tree) > h) return coll_fail(loc, QZ_EBADFILE);

  loc->coll_levels = l;
  for (int32_t i = 0; i < l; ++i) {
    // The directions stand back to back, so no space is skipped between them: 00010002 reads as 1,
    // then 2.
    loc->coll_direction[i] = static_cast<int32_t>(qz_read_hex(fp, 4));
    // Indexes run from 0 to h inclusive, so a highest index of 128 needs 129 entries.
    auto *table = static_cast<uint16_t *>(qz_alloc(sizeof(uint16_t) * (h + 1)));
    if (table == nullptr) return coll_fail(loc, QZ_ENOMEM);
    std::memset(table, 0, sizeof(uint16_t) * (h + 1));
    loc->coll_weights[i] = table;
  }

  if (e != 0) {
    auto *elems = static_cast<qz_coll_element *>(qz_alloc(sizeof(qz_coll_element) * e));
    if (elems == nullptr) return coll_fail(loc, QZ_ENOMEM);
    // Zeroed before reading, so if a record fails, those after it hold a zero count and a null
    // array.
    std::memset(elems, 0, sizeof(qz_coll_element) * e);
    loc->coll_elems = elems;
    loc->coll_elem_count = e;
    for (int32_t i = 0; i < e; ++i)
      if (qz_coll_elem_read(fp, loc, &elems[i]) != 0) return -1;
  }
  if (x != 0) {
    auto *exps = static_cast<qz_coll_expansion *>(qz_alloc(sizeof(qz_coll_expansion) * x));
    if (exps == nullptr) return coll_fail(loc, QZ_ENOMEM);
    std::memset(exps, 0, sizeof(qz_coll_expansion) * x);
    loc->coll_exps = exps;
    loc->coll_exp_count = x;
    for (int32_t i = 0; i < x; ++i)
      if (qz_coll_exp_read(fp, loc, &exps[i]) != 0) return -1;
  }

  // The file runs index by index but the tables are kept level by level: with two levels, the
  // third number read goes to coll_weights[0][1].
  for (int32_t i = 0; i <= h; ++i) {
    for (int32_t j = 0; j < l; ++j) {
      qz_skip_space(fp);
      uint16_t wt = static_cast<uint16_t>(qz_read_hex(fp, 4));
      if ((wt & QZ_COLL_WEIGHT_EXPANSION) && (wt & 0x3FFF) >= x)
        return coll_fail(loc, QZ_EBADFILE);
      loc->coll_weights[j][i] = wt;
    }
  }
  // A section cut short leaves its weights unread.
  if (__qz_ext_feof(fp) && l > 0) return coll_fail(loc, QZ_EBADFILE);
  qz_skip_space(fp);

  if (qz_coll_byte_tables(loc) != 0) return -1;
  if (qz_coll_elem_starts(loc) != 0) return -1;
  return qz_coll_rows_build(loc);
}

// Picks a byte length from the value, then follows one tree node per byte, high byte first. No
// terminating zero is written.
int32_t __qz_sl_wctomb(qz_locale *loc, char *out, qz_wchar wc) {
  const qz_byte_tree *t = loc->coll_tree;
  if (t == nullptr) return coll_fail(loc, QZ_EILSEQ);
  int32_t m = qz_bt_min_len(t);
  int32_t len;
  // The length is the fewest bytes that hold the value, but never below the tree's minimum: 0x41
  // takes one byte, or two (00 41) where the minimum is 2.
  if (wc <= 0xFF)
    len = m;
  else if (wc <= 0xFFFF)
    len = m > 2 ? m : 2;
  else if (wc <= 0xFFFFFF)
    len = m > 3 ? m : 3;
  else
    len = 4;
  if (len < 1 || len > 4) return coll_fail(loc, QZ_EILSEQ);
  const qz_bt_node *node = t->root;
  for (int32_t i = 0; i < len; ++i) {
    // For 0x8140 in two bytes the shifts are 8 and 0, giving 0x81 and then 0x40.
    const unsigned char byte = static_cast<unsigned char>(wc >> (8 * (len - 1 - i)));
    if (node == nullptr || node->kinds == nullptr) return coll_fail(loc, QZ_EILSEQ);
    const uint8_t kind = node->kinds[byte];
    // Every byte but the last must lead on to a child, and its child number is checked before it
    // is used as an index.
    if (i + 1 < len) {
      if (kind != QZ_BT_CONTINUE || node->child_ix == nullptr || node->children == nullptr ||
          node->child_ix[byte] >= node->child_count)
        return coll_fail(loc, QZ_EILSEQ);
      out[i] = static_cast<char>(byte);
      node = node->children[node->child_ix[byte]];
    } else {
      // The last byte must complete a character, so a lead byte on its own is refused here.
      if (kind != QZ_BT_END) return coll_fail(loc, QZ_EILSEQ);
      out[i] = static_cast<char>(byte);
    }
  }
  return len;
}

}  // extern "C"
