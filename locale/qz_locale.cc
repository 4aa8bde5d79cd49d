// The locale object: creation in the empty state, emptying and releasing one
// category, the single-byte tables derived from LC_CTYPE and the choice of
// the function slots.
#include "locale/qz_locale.h"

#include <cstring>

#include "locale/qz_bytetree.h"
#include "locale/qz_frame.h"
#include "locale/qz_mbchar.h"

// The implementations the slots select (collation and Thai collation) are
// referenced strongly, so that every program that makes a locale object links
// them; the local forms below only stand in for a null pointer.

extern "C" {

// Builds locale objects, empties or releases their categories one at a time, and points each
// object's function slots at the routines that fit its data. A new object is zeroed first and then
// passes through the same emptying routine a caller uses to reset a single category. Replacing
// data follows a fixed order: qz_free_category while the counts are still valid,
// qz_make_null_category or a reader to refill, then qz_lc_tables to derive tables and slots.
// Category data may be shared through the counters in cat_refs, while the single-byte tables and
// conventions belong to each object alone. Failures are reported through the object's error cell.
qz_locale qz_locale_sentinel_3 = {3, nullptr, nullptr, nullptr, nullptr, nullptr, 0.0, nullptr,
                                  nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr,
                                  0, nullptr, 0, 0, 0, 0, 0, {}, {}, nullptr, nullptr, 0, {},
                                  nullptr, 0, nullptr, {}, {}, {}, {}, {}, {}, {}, {}, nullptr};
qz_locale qz_locale_sentinel_8 = {8, nullptr, nullptr, nullptr, nullptr, nullptr, 0.0, nullptr,
                                  nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr,
                                  0, nullptr, 0, 0, 0, 0, 0, {}, {}, nullptr, nullptr, 0, {},
                                  nullptr, 0, nullptr, {}, {}, {}, {}, {}, {}, {}, {}, nullptr};

const char *const qz_lc_section_markers[8] = {
    "", "", "### LC_CTYPE\n", "### LC_COLLATE\n", "### LC_NUMERIC\n", "### LC_MONETARY\n",
    "### LC_TIME\n", "### LC_MESSAGES\n"};
const char *const qz_lc_category_keywords[8] = {
    "", "", "QZ_CTYPE", "QZ_COLLATE", "QZ_NUMERIC", "QZ_MONETARY", "QZ_TIME", "QZ_MESSAGES"};

}  // extern "C"

namespace {

// ---- local fallbacks for slot implementations that are not linked --------

int32_t lc_coll_missing(qz_locale *loc, const char *, const char *) {
  // The 0 returned below also means "equal", so the error cell is what tells a failed comparison
  // from a real match.
  qz_set_error(loc, QZ_ERANGE);
  return 0;
}
int32_t lc_fcoll_missing(qz_locale *loc, const char *, int32_t, const char *, int32_t) {
  qz_set_error(loc, QZ_ERANGE);
  return 0;
}
int32_t lc_xfrm_missing(qz_locale *loc, char *, const char *, int32_t) {
  qz_set_error(loc, QZ_ERANGE);
  // A transform result of 0 could be a genuine empty result, so failure gets its own value here,
  // unlike in the two comparison fallbacks.
  return -1;
}

// Both arguments must have the slot's exact signature, which is why the callers name F explicitly.
// The choice is made when the slots are set, so calls through a slot need no null test.
template <typename F>
F pick(F linked, F fallback) {
  return linked != nullptr ? linked : fallback;
}

// The default element is two zero bytes because the class masks, case indexes and collation
// indexes are all 16-bit. On failure the null result is still stored as the category's tree, so
// code that reads a tree has to test it first.
qz_byte_tree *lc_empty_tree(qz_locale *loc) {
  const unsigned char zero[2] = {0, 0};
  qz_byte_tree *t = qz_bt_create(2, 0, zero);
  if (t == nullptr) qz_set_error(loc, QZ_ENOMEM);
  return t;
}

// Clearing both pointers lets the same record be released again, or refilled, without freeing old
// storage twice.
void lc_string_free(qz_lc_string *s) {
  qz_free(s->mb);
  qz_free(s->wc);
  s->mb = nullptr;
  s->wc = nullptr;
}

// The category must be 2..7: number 2 uses row 0 and number 7 uses row 5. Only the byte forms
// change, and the wide names keep their old text until qz_lc_widen_names runs.
void lc_names_empty(qz_locale *loc, int32_t category) {
  loc->csname[category - 2][0] = '\0';
  loc->filename[category - 2][0] = '\0';
}

// The count must be the one the vector was filled with. A null vector returns before the count is
// looked at, so a count left over from released data does no harm.
void lc_strv_free(char **v, int32_t count) {
  if (v == nullptr) return;
  for (int32_t i = 0; i < count; ++i) qz_free(v[i]);
  qz_free(v);
}
void lc_wstrv_free(qz_wchar **v, int32_t count) {
  if (v == nullptr) return;
  for (int32_t i = 0; i < count; ++i) qz_free(v[i]);
  qz_free(v);
}

// Releases everything LC_TIME owns and nulls the pointers but leaves abmon_count, mon_count,
// alt_digit_count and era_count as they were. Those counts must still match the vectors on entry,
// since they decide how many entries are freed.
void lc_time_release(qz_locale *loc) {
  qz_time_data *t = &loc->time;
  for (int i = 0; i < 7; ++i) {
    qz_free(t->abday[i]);
    qz_free(t->wabday[i]);
    qz_free(t->day[i]);
    qz_free(t->wday[i]);
    t->abday[i] = t->day[i] = nullptr;
    t->wabday[i] = t->wday[i] = nullptr;
  }
  lc_strv_free(t->abmon, t->abmon_count);
  // The byte and wide vectors share one count, so they must have been built with the same length.
  // The month names and alternative digits follow the same rule.
  lc_wstrv_free(t->wabmon, t->abmon_count);
  lc_strv_free(t->mon, t->mon_count);
  lc_wstrv_free(t->wmon, t->mon_count);
  t->abmon = t->mon = nullptr;
  t->wabmon = t->wmon = nullptr;
  qz_free(t->am);
  qz_free(t->pm);
  qz_free(t->wam);
  qz_free(t->wpm);
  t->am = t->pm = nullptr;
  t->wam = t->wpm = nullptr;
  lc_strv_free(t->alt_digits, t->alt_digit_count);
  lc_wstrv_free(t->walt_digits, t->alt_digit_count);
  t->alt_digits = nullptr;
  t->walt_digits = nullptr;
  for (int i = 0; i < QZ_TRIE_COUNT; ++i) {
    if (t->tries[i] != nullptr) qz_trie_free(loc, t->tries[i]);
    t->tries[i] = nullptr;
  }
  for (int i = 0; i < QZ_TFMT_COUNT; ++i) {
    qz_free(t->fmt[i]);
    qz_free(t->wfmt[i]);
    t->fmt[i] = nullptr;
    t->wfmt[i] = nullptr;
  }
  if (t->eras != nullptr) {
    for (int32_t i = 0; i < t->era_count; ++i) {
      qz_era *e = t->eras[i];
      // An empty slot has no fields to free, and its members cannot be read, so it is passed over
      // and the rest are still released.
      if (e == nullptr) continue;
      qz_free(e->name);
      qz_free(e->name2);
      qz_free(e->format);
      qz_free(e->wformat);
      qz_free(e);
    }
    qz_free(t->eras);
    t->eras = nullptr;
  }
  // era_strings runs parallel to eras and uses the same era_count, so the count must not be reset
  // between the two releases.
  lc_strv_free(t->era_strings, t->era_count);
  t->era_strings = nullptr;
  qz_free(t->era_joined);
  qz_free(t->wera_joined);
  qz_free(t->alt_digits_joined);
  qz_free(t->walt_digits_joined);
  t->era_joined = t->alt_digits_joined = nullptr;
  t->wera_joined = t->walt_digits_joined = nullptr;
}

// Upper or lower member of b's case pair; b itself without a pair. A byte
// that is not a character of the case tree leaves error 1 in the cell.
unsigned char lc_case_of(qz_locale *loc, int b, bool upper) {
  // An emptied LC_CTYPE has null case_pairs, so each byte maps to itself there.
  if (loc->case_tree == nullptr || loc->case_pairs == nullptr) return static_cast<unsigned char>(b);
  const unsigned char *e = static_cast<const unsigned char *>(
      qz_bt_wc_lookup(loc, static_cast<qz_wchar>(b), loc->case_tree));
  if (e == nullptr) return static_cast<unsigned char>(b);
  uint16_t idx;
  // The element is reached as raw bytes, so it is copied out rather than read through a uint16_t
  // pointer, which would need proper alignment.
  std::memcpy(&idx, e, sizeof idx);
  // Entry 0 is unused and the last valid entry is case_pair_count itself, hence the test with >
  // and not >=. With 26 pairs, index 26 is accepted and index 27 leaves the byte unchanged.
  if (idx == 0 || idx > loc->case_pair_count) return static_cast<unsigned char>(b);
  // If byte 0x61 has index 5 and entry 5 is {0x41, 0x61}, asking for upper gives 0x41 and asking
  // for lower gives 0x61. If the upper field were 0x178, the result would be the original byte.
  qz_wchar w = upper ? loc->case_pairs[idx].upper : loc->case_pairs[idx].lower;
  // A 0 field means no partner in that direction: the byte keeps itself, as
  // the case functions give it. A counterpart outside the byte range cannot
  // stand in a byte map either.
  return w != 0 && w <= 0xFF ? static_cast<unsigned char>(w) : static_cast<unsigned char>(b);
}

// Frees the single-byte case maps and class table the object derived from
// its LC_CTYPE data, and clears their pointers.
void lc_sb_tables_free(qz_locale *loc) {
  qz_free(loc->upper_map);
  qz_free(loc->lower_map);
  qz_free(loc->class_table);
  loc->upper_map = loc->lower_map = nullptr;
  loc->class_table = nullptr;
}

// Clears the pointers to LC_CTYPE's class and case-pair data without freeing
// it (the trees are left to the caller), and frees the single-byte tables.
void lc_ctype_let_go(qz_locale *loc) {
  loc->user_class_count = 0;
  loc->user_classes = nullptr;
  loc->case_pairs = nullptr;
  loc->case_pair_count = 0;
  lc_sb_tables_free(loc);
}

// Clears the pointers to LC_COLLATE's level, expansion and element tables
// without freeing them (the tree is left to the caller).
void lc_coll_let_go(qz_locale *loc) {
  for (int i = 0; i < QZ_LC_MAX_LEVELS; ++i) {
    loc->coll_weights[i] = nullptr;
    loc->coll_sb_exp[i] = nullptr;
  }
  loc->coll_exps = nullptr;
  loc->coll_elems = nullptr;
  loc->coll_elem_start = nullptr;
  loc->coll_rows = nullptr;
}

// Lets go of a category whose data other objects still hold: the object's
// pointers to it are cleared without freeing, and only what the object
// derived for itself (single-byte tables, conventions) is released.
void lc_category_forget(qz_locale *loc, int32_t category) {
  switch (category) {
    case QZ_LC_CTYPE:
      // Other holders still use these trees, so freeing them here would leave those objects with
      // dangling pointers.
      loc->codeset_tree = loc->case_tree = nullptr;
      lc_ctype_let_go(loc);
      break;
    case QZ_LC_COLLATE:
      loc->coll_tree = nullptr;
      lc_coll_let_go(loc);
      break;
    case QZ_LC_NUMERIC:
      // Zeroing the record drops its string pointers and sets the group count to 0, meaning no
      // grouping. The conventions are a separate allocation of this object, so they are freed and
      // not merely cleared.
      std::memset(&loc->nmm.numeric, 0, sizeof loc->nmm.numeric);
      qz_lconv_free_numeric(loc);
      break;
    case QZ_LC_MONETARY:
      std::memset(&loc->nmm.monetary, 0, sizeof loc->nmm.monetary);
      qz_lconv_free_monetary(loc);
      break;
    case QZ_LC_TIME:
      // Clears the counts and sets the calendar to QZ_CAL_NONE along with the pointers, whereas
      // lc_time_release leaves those numbers alone.
      std::memset(&loc->time, 0, sizeof loc->time);
      break;
    case QZ_LC_MESSAGES:
      std::memset(&loc->nmm.messages, 0, sizeof loc->nmm.messages);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" {

int32_t qz_create_null_locale_4(qz_locale **out) {
  qz_locale *loc = static_cast<qz_locale *>(qz_alloc(sizeof(qz_locale)));
  if (loc == nullptr) {
    // The sentinel is one static object shared by all failed creations, so its cell is set again
    // each time in case it was changed since. Being static storage, it must never reach
    // qz_lc_destroy, which would try to free it.
    qz_locale_sentinel_3.error = QZ_ENOMEM;
    *out = &qz_locale_sentinel_3;
    return -1;
  }
  // Has to come before the category loop: qz_make_null_category frees the single-byte tables and
  // the conventions, and would otherwise hand uninitialised pointers to qz_free. It also leaves
  // every cat_refs entry null, which marks the object as sole owner.
  std::memset(loc, 0, sizeof *loc);
  loc->error = 0;
  *out = loc;
  loc->case_expansion = 1.0;
  for (int32_t c = QZ_LC_CTYPE; c <= QZ_LC_MESSAGES; ++c) {
    qz_make_null_category(loc, c);
    lc_names_empty(loc, c);
  }
  // The empty object gets the eight "not available" values so that
  // qz_localeconv of a locale without LC_MONETARY reads consistently.
  qz_lconv *lc = &loc->lconv;
  lc->int_frac_digits = lc->frac_digits = lc->p_cs_precedes = lc->p_sep_by_space = 127;
  lc->n_cs_precedes = lc->n_sep_by_space = lc->p_sign_posn = lc->n_sign_posn = 127;
  qz_lc_widen_names(loc);
  // Slots: the multibyte forms, which work on an empty code set too.
  loc->mbstowcs = __qz_im_mbstowcs;
  loc->mbfstowcfs = __qvt_qz_im_mbfstowcfs;
  // With single_byte 0 and mode QZ_COLL_NONE the choice is QZ_COLL_IMPL_GENERAL, so an empty
  // object compares through the __qz_im_mbscoll pair and transforms through qz_full_mbsxfrm.
  qz_lc_coll_slots(loc);
  return 0;
}

// Overwrites the data pointers, so a category that still holds data must go through
// qz_free_category first or that data leaks. What the object derived for itself is freed here, so
// those pointers must be null or owned. The cat_refs entry is not touched.
void qz_make_null_category(qz_locale *loc, int32_t category) {
  switch (category) {
    case QZ_LC_CTYPE:
      // An allocation failure is recorded in the error cell only; the function returns nothing, so
      // a caller that cares has to read the cell.
      loc->codeset_tree = lc_empty_tree(loc);
      loc->case_tree = lc_empty_tree(loc);
      lc_ctype_let_go(loc);
      break;
    case QZ_LC_COLLATE:
      loc->coll_tree = lc_empty_tree(loc);
      loc->coll_levels = 0;
      loc->coll_max_index = 0;
      loc->coll_exp_count = 0;
      loc->coll_elem_count = 0;
      loc->coll_max_weight = 0;
      loc->coll_codeset_order = 0;
      loc->coll_mode = QZ_COLL_NONE;
      for (int i = 0; i < QZ_LC_MAX_LEVELS; ++i) loc->coll_direction[i] = 0;
      lc_coll_let_go(loc);
      break;
    case QZ_LC_NUMERIC:
      qz_numeric_make_null(&loc->nmm.numeric);
      qz_lconv_free_numeric(loc);
      break;
    case QZ_LC_MONETARY:
      qz_monetary_make_null(&loc->nmm.monetary);
      qz_lconv_free_monetary(loc);
      break;
    case QZ_LC_TIME:
      qz_time_make_null(&loc->time);
      break;
    case QZ_LC_MESSAGES:
      qz_messages_make_null(&loc->nmm.messages);
      break;
    default:
      qz_set_error(loc, QZ_ERANGE);
      // Returns before lc_names_empty, which would index the name arrays out of range: category 1
      // would select row -1.
      return;
  }
  lc_names_empty(loc, category);
}

// Shared data takes the first branch: one holder is subtracted, and unless this was the last one
// the object just forgets its pointers. Unshared data, and shared data at its last holder, goes on
// to the switch and is really freed.
void qz_free_category(qz_locale *loc, int32_t category) {
  // The range test must stay first, because cat_refs is indexed with category - 2. A bad number
  // skips this block and reaches the default case, which sets the error.
  if (category >= QZ_LC_CTYPE && category <= QZ_LC_MESSAGES &&
      loc->cat_refs[category - 2] != nullptr) {
    int32_t *refs = loc->cat_refs[category - 2];
    // Cleared before the count is examined, so a second release of the same category cannot take
    // another holder away. With three holders the first two releases leave 2 and 1 and only
    // forget; the third reaches 0 and frees.
    loc->cat_refs[category - 2] = nullptr;
    if (--*refs > 0) {
      lc_category_forget(loc, category);
      lc_names_empty(loc, category);
      return;
    }
    qz_free(refs);  // the last holder frees the data below
  }
  switch (category) {
    case QZ_LC_CTYPE:
      qz_bt_free(loc->codeset_tree);
      qz_bt_free(loc->case_tree);
      loc->codeset_tree = loc->case_tree = nullptr;
      // Each class name is its own allocation and is found through user_class_count, so that count
      // may be reset only after this loop.
      if (loc->user_classes != nullptr) {
        for (int32_t i = 0; i < loc->user_class_count; ++i) qz_free(loc->user_classes[i].name);
        qz_free(loc->user_classes);
        loc->user_classes = nullptr;
      }
      qz_free(loc->case_pairs);
      loc->case_pairs = nullptr;
      lc_sb_tables_free(loc);
      break;
    case QZ_LC_COLLATE: {
      qz_bt_free(loc->coll_tree);
      loc->coll_tree = nullptr;
      int32_t levels = loc->coll_levels;
      if (levels < 0) levels = 0;
      if (levels > QZ_LC_MAX_LEVELS) levels = QZ_LC_MAX_LEVELS;
      // Every level table is released, not only those below the count: a
      // failed read may leave tables beyond a count that was reset.
      for (int i = 0; i < QZ_LC_MAX_LEVELS; ++i) {
        qz_free(loc->coll_weights[i]);
        loc->coll_weights[i] = nullptr;
        qz_free(loc->coll_sb_exp[i]);
        loc->coll_sb_exp[i] = nullptr;
      }
      (void)levels;
      if (loc->coll_elems != nullptr) {
        // Each element owns a separate chars array, freed before the array that leads to it. As
        // with the expansions below, the stored count must still be the loaded one.
        for (int32_t i = 0; i < loc->coll_elem_count; ++i) qz_free(loc->coll_elems[i].chars);
        qz_free(loc->coll_elems);
        loc->coll_elems = nullptr;
      }
      if (loc->coll_exps != nullptr) {
        for (int32_t i = 0; i < loc->coll_exp_count; ++i) qz_free(loc->coll_exps[i].chars);
        qz_free(loc->coll_exps);
        loc->coll_exps = nullptr;
      }
      qz_free(loc->coll_elem_start);
      loc->coll_elem_start = nullptr;
      qz_free(loc->coll_rows);
      loc->coll_rows = nullptr;
      break;
    }
    case QZ_LC_NUMERIC: {
      qz_lc_numeric *n = &loc->nmm.numeric;
      lc_string_free(&n->decimal_point);
      lc_string_free(&n->thousands_sep);
      lc_string_free(&n->positive_sign);
      lc_string_free(&n->negative_sign);
      // The conventions are released together with the record they describe, so qz_lconv does not
      // keep presenting values of a category that is gone.
      qz_lconv_free_numeric(loc);
      break;
    }
    case QZ_LC_MONETARY: {
      qz_lc_monetary *m = &loc->nmm.monetary;
      lc_string_free(&m->int_curr_symbol);
      lc_string_free(&m->currency_symbol);
      lc_string_free(&m->mon_decimal_point);
      lc_string_free(&m->mon_thousands_sep);
      lc_string_free(&m->positive_sign);
      lc_string_free(&m->negative_sign);
      qz_lconv_free_monetary(loc);
      break;
    }
    case QZ_LC_TIME:
      lc_time_release(loc);
      break;
    case QZ_LC_MESSAGES: {
      qz_lc_messages *m = &loc->nmm.messages;
      lc_string_free(&m->yesexpr);
      lc_string_free(&m->noexpr);
      lc_string_free(&m->yesstr);
      lc_string_free(&m->nostr);
      break;
    }
    default:
      qz_set_error(loc, QZ_ERANGE);
      return;
  }
  lc_names_empty(loc, category);
}

// The tables hold addresses of the fields, not their values, so one loop can both free a field and
// null it. Grouping has no wide entry because it is a list of sizes and not text.
void qz_lconv_free_numeric(qz_locale *loc) {
  qz_lconv *l = &loc->lconv;
  char **mb[] = {&l->decimal_point, &l->thousands_sep, &l->grouping, &l->num_positive_sign,
                 &l->num_negative_sign};
  qz_wchar **wc[] = {&l->wdecimal_point, &l->wthousands_sep, &l->wnum_positive_sign,
                     &l->wnum_negative_sign};
  for (char **p : mb) {
    qz_free(*p);
    *p = nullptr;
  }
  for (qz_wchar **p : wc) {
    qz_free(*p);
    *p = nullptr;
  }
}

// The plain positive_sign and negative_sign of qz_lconv belong to the monetary category; the
// numeric ones carry the num_ prefix. The eight one-byte values own no storage and stay as they
// are.
void qz_lconv_free_monetary(qz_locale *loc) {
  qz_lconv *l = &loc->lconv;
  char **mb[] = {&l->int_curr_symbol,   &l->currency_symbol, &l->mon_decimal_point,
                 &l->mon_thousands_sep, &l->mon_grouping,    &l->positive_sign,
                 &l->negative_sign};
  qz_wchar **wc[] = {&l->wint_curr_symbol,   &l->wcurrency_symbol, &l->wmon_decimal_point,
                     &l->wmon_thousands_sep, &l->wpositive_sign,   &l->wnegative_sign};
  for (char **p : mb) {
    qz_free(*p);
    *p = nullptr;
  }
  for (qz_wchar **p : wc) {
    qz_free(*p);
    *p = nullptr;
  }
}

// The code-set tree when its root holds every byte 0x01-0x7F as a whole
// character, else null.
static const qz_byte_tree *lc_ascii_tree(const qz_locale *loc) {
  const qz_byte_tree *t = loc->codeset_tree;
  // A min_len above 1 means that no single byte is a whole character, so the loop below would have
  // nothing to confirm.
  if (t == nullptr || t->root == nullptr || t->root->kinds == nullptr || t->min_len > 1)
    return nullptr;
  // Starts at 1 because a zero byte ends a string. A single exception rejects the tree: if 0x7E
  // began a two-byte character, checking high bits alone would no longer be enough.
  for (int b = 1; b < 0x80; ++b)
    if (t->root->kinds[b] != QZ_BT_END) return nullptr;
  return t;
}

int32_t qz_lc_tables(qz_locale *loc) {
  // Done before the branch so that single-byte and multibyte locales both get it. The pointer is
  // borrowed from codeset_tree and not owned, so this function must run again whenever that tree
  // is replaced.
  loc->ascii_tree = lc_ascii_tree(loc);
  if (!loc->single_byte) {
    loc->mbstowcs = __qz_im_mbstowcs;
    loc->mbfstowcfs = __qvt_qz_im_mbfstowcfs;
    qz_lc_coll_slots(loc);
    return 0;
  }
  // All three tables are allocated before any old one is touched, so running out of memory leaves
  // the previous maps, class table and slots in use.
  unsigned char *upper = static_cast<unsigned char *>(qz_alloc(256));
  unsigned char *lower = static_cast<unsigned char *>(qz_alloc(256));
  uint16_t *classes = static_cast<uint16_t *>(qz_alloc(256 * sizeof(uint16_t)));
  if (upper == nullptr || lower == nullptr || classes == nullptr) {
    qz_free(upper);
    qz_free(lower);
    qz_free(classes);
    qz_set_error(loc, QZ_ENOMEM);
    return -1;
  }
  int32_t *cell = __qz_ext_errno(loc);
  // Keeps an error that was already pending; it is put back once both loops are done.
  const int32_t saved = cell != nullptr ? *cell : 0;
  for (int b = 0; b < 256; ++b) {
    // A map the object already holds takes precedence over the case tree. Code that changes the
    // case data must therefore free the maps first, as lc_ctype_let_go and qz_free_category do, or
    // the old mapping is carried over. The class table has no such shortcut and is derived afresh
    // each time.
    upper[b] = loc->upper_map != nullptr ? loc->upper_map[b] : lc_case_of(loc, b, true);
    lower[b] = loc->lower_map != nullptr ? loc->lower_map[b] : lc_case_of(loc, b, false);
  }
  // The old maps can go only now, since the loop above may have been copying from them.
  qz_free(loc->upper_map);
  qz_free(loc->lower_map);
  loc->upper_map = upper;
  loc->lower_map = lower;

  for (int b = 0; b < 256; ++b) {
    uint16_t mask = 0;
    const qz_byte_tree *t = loc->codeset_tree;
    if (t != nullptr) {
      const unsigned char byte = static_cast<unsigned char>(b);
      const void *e = qz_bt_nlookup(&byte, t, 1, loc);
      // A root without an element array cannot supply a per-byte mask, so the tree's default
      // element stands for the byte. If there is none either, the mask stays 0 and the byte
      // belongs to no class.
      if (e == nullptr && t->root != nullptr && t->root->elems == nullptr) e = t->default_elem;
      if (e != nullptr) std::memcpy(&mask, e, sizeof mask);
    }
    classes[b] = mask;
  }
  // The look-ups of bytes that are not characters leave errors 1 or 7; a
  // locale whose trees do not cover every byte is still valid.
  if (cell != nullptr) *cell = saved;
  qz_free(loc->class_table);
  loc->class_table = classes;

  loc->mbstowcs = __qz_is_mbstowcs;
  loc->mbfstowcfs = __qvt_qz_is_mbfstowcfs;
  qz_lc_coll_slots(loc);
  return 0;
}

// Thai mode wins over everything, even for a multibyte code set. Otherwise the specialised
// routines need a single-byte locale with at most one of three features: expansions, backward
// levels, collating elements. Twelve expansions and nothing else give e = 1, n = 1 and
// QZ_COLL_IMPL_SB_EXP; adding a backward level makes n = 2 and the general routine is taken.
int32_t qz_lc_coll_choice(const qz_locale *loc) {
  if (loc->coll_mode == QZ_COLL_THAI) return QZ_COLL_IMPL_THAI;
  // Reduced to 0 or 1 so that n counts the kinds of feature present and not the number of entries.
  const int e = loc->coll_exp_count > 0 ? 1 : 0;
  const int c = loc->coll_elem_count > 0 ? 1 : 0;
  int b = 0;
  int32_t levels = loc->coll_levels;
  // coll_direction has QZ_LC_MAX_LEVELS entries, so a larger count would read past it. A negative
  // count simply skips the loop.
  if (levels > QZ_LC_MAX_LEVELS) levels = QZ_LC_MAX_LEVELS;
  for (int32_t i = 0; i < levels; ++i)
    if (loc->coll_direction[i] == QZ_COLL_BACKWARD) b = 1;
  const int n = e + b + c;
  if (!loc->single_byte) return QZ_COLL_IMPL_GENERAL;
  if (e == 1 && n == 1) return QZ_COLL_IMPL_SB_EXP;
  if (c == 1 && n == 1) return QZ_COLL_IMPL_SB_ELEM;
  // Plain forward collation, where n is 0, shares the implementation used for backward levels, so
  // that pair must handle both directions.
  if (n == 0 || (b == 1 && n == 1)) return QZ_COLL_IMPL_SB_BACK;
  return QZ_COLL_IMPL_GENERAL;
}

void qz_lc_coll_slots(qz_locale *loc) {
  switch (qz_lc_coll_choice(loc)) {
    case QZ_COLL_IMPL_THAI:
      loc->mbscoll = pick<qz_mbscoll_fn>(__qz_thaismocoll, lc_coll_missing);
      loc->mbfscoll = pick<qz_mbfscoll_fn>(__qvt_qz_thaismoncoll, lc_fcoll_missing);
      loc->mbsxfrm = pick<qz_mbsxfrm_fn>(__qz_thaismoxfrm, lc_xfrm_missing);
      // Returns at once because the Thai case has its own transform; the other cases break out to
      // the shared mbsxfrm assignment at the end, which would overwrite it.
      return;
    case QZ_COLL_IMPL_SB_EXP:
      loc->mbscoll = pick<qz_mbscoll_fn>(__qz_is_mbscoll_exp, lc_coll_missing);
      loc->mbfscoll = pick<qz_mbfscoll_fn>(__qvt_qz_is_mbfscoll_exp, lc_fcoll_missing);
      break;
    case QZ_COLL_IMPL_SB_ELEM:
      loc->mbscoll = pick<qz_mbscoll_fn>(__qz_is_mbscoll_elem, lc_coll_missing);
      loc->mbfscoll = pick<qz_mbfscoll_fn>(__qvt_qz_is_mbfscoll_elem, lc_fcoll_missing);
      break;
    case QZ_COLL_IMPL_SB_BACK:
      loc->mbscoll = pick<qz_mbscoll_fn>(__qz_is_mbscoll_back, lc_coll_missing);
      loc->mbfscoll = pick<qz_mbfscoll_fn>(__qvt_qz_is_mbfscoll_back, lc_fcoll_missing);
      break;
    default:
      loc->mbscoll = pick<qz_mbscoll_fn>(__qz_im_mbscoll, lc_coll_missing);
      loc->mbfscoll = pick<qz_mbfscoll_fn>(__qvt_qz_im_mbfscoll, lc_fcoll_missing);
      break;
  }
  // Comparison has several specialised forms, but every choice other than Thai uses this one
  // transform.
  loc->mbsxfrm = pick<qz_mbsxfrm_fn>(qz_full_mbsxfrm, lc_xfrm_missing);
}

void qz_lc_widen_names(qz_locale *loc) {
  for (int c = 0; c < QZ_LC_NCATS; ++c) {
    int i = 0;
    // Stops one short of the array size to leave room for the terminator, so at most 20 characters
    // are copied. The cast keeps high bytes positive: where char is signed, 0xE9 would otherwise
    // widen to -23 and not 233.
    for (; i < QZ_LC_CSNAME_SIZE - 1 && loc->csname[c][i] != '\0'; ++i)
      loc->wcsname[c][i] = static_cast<unsigned char>(loc->csname[c][i]);
    loc->wcsname[c][i] = 0;
    i = 0;
    for (; i < QZ_LC_FILENAME_SIZE - 1 && loc->filename[c][i] != '\0'; ++i)
      loc->wfilename[c][i] = static_cast<unsigned char>(loc->filename[c][i]);
    loc->wfilename[c][i] = 0;
  }
}

// Goes through qz_free_category for each category, so data shared with other objects loses one
// holder and survives for the rest. ascii_tree needs no release of its own because it points into
// the code-set tree.
void qz_lc_destroy(qz_locale *loc) {
  if (loc == nullptr) return;
  for (int32_t c = QZ_LC_CTYPE; c <= QZ_LC_MESSAGES; ++c) qz_free_category(loc, c);
  qz_free(loc);
}

}  // extern "C"
