// LC_TIME installation: era records parsed from the era descriptions, the
// joined era and alternative-digit strings, the wide forms and the name
// tries.
#include "locale/qz_lctime_install.h"

#include <cstring>

#include "locale/qz_frame.h"
#include "locale/qz_lcofile.h"
#include "locale/qz_mbchar.h"
#include "locale/qz_nametrie.h"

namespace {

// The most bytes one character may take in the code set. era_text multiplies by it to size its
// output and lt_join keeps its separator in an array of this size, so a longer multibyte form
// would run past both.
constexpr int32_t kMaxChar = 4;

// Bytes of a locale string before its four zero bytes; 0 for null.
size_t lt_mb_len(const char *s) {
  if (s == nullptr) return 0;
  // Fewer than four zero bytes in a row count as text: 'A', 0, 'B' and the four end bytes measure
  // 3. The test stops at the first byte that is not zero, so nothing after the end bytes is read.
  size_t n = 0;
  while (s[n] != 0 || s[n + 1] != 0 || s[n + 2] != 0 || s[n + 3] != 0) ++n;
  return n;
}

// ---- era description parsing over its wide form ---------------------------

struct EraCursor {
  // Borrowed from qz_era_parse, which allocates and releases the array.
  const qz_wchar *w;
  int32_t pos;
  int32_t count;
  // Gives 0 past the last character, which is no digit, sign or separator, so the parser can look
  // ahead without testing for the end.
  qz_wchar peek() const { return pos < count ? w[pos] : 0; }
  bool at_end() const { return pos >= count; }
  bool take(char c) {
    if (peek() != static_cast<qz_wchar>(c) || at_end()) return false;
    ++pos;
    return true;
  }
};

// Optional '-' and decimal digits; no digits read as 0. Saturates at the
// 32-bit range rather than overflowing.
int32_t era_number(EraCursor *c) {
  bool neg = c->take('-');
  int64_t v = 0;
  while (!c->at_end() && c->peek() >= '0' && c->peek() <= '9') {
    // At most INT32_MAX - 1 is multiplied here, so the 64-bit product cannot overflow. Once the
    // limit is reached, further digits are passed over without counting: 4294967296 reads as
    // 2147483647.
    if (v < INT32_MAX) v = v * 10 + (c->peek() - '0');
    if (v > INT32_MAX) v = INT32_MAX;
    ++c->pos;
  }
  return static_cast<int32_t>(neg ? -v : v);
}

// Copies the characters from the cursor up to the next ':' (to_colon) or to
// the end back into the code set, followed by four zero bytes. Null with
// error 3 when no ':' follows, a character has no multibyte form or memory
// runs out; the cursor then stays.
char *era_text(qz_locale *loc, EraCursor *c, bool to_colon) {
  int32_t end = c->pos;
  while (end < c->count && !(to_colon && c->w[end] == ':')) ++end;
  if (to_colon && end >= c->count) {
    qz_set_error(loc, QZ_ENOMEM);
    return nullptr;
  }
  const size_t chars = static_cast<size_t>(end - c->pos);
  // Room for the longest form of each character and the four end bytes: "Heisei" gets 6 * 4 + 4 =
  // 28 bytes.
  char *out = static_cast<char *>(qz_alloc(chars * kMaxChar + 4));
  if (out == nullptr) {
    qz_set_error(loc, QZ_ENOMEM);
    return nullptr;
  }
  size_t n = 0;
  for (int32_t i = c->pos; i < end; ++i) {
    // In a single-byte code set the low byte of the wide value is the character, so no conversion
    // is called.
    if (loc->single_byte) {
      out[n++] = static_cast<char>(c->w[i] & 0xFF);
      continue;
    }
    int32_t len = qz_full_wctomb(loc, out + n, c->w[i]);
    if (len < 1) {
      qz_free(out);
      qz_set_error(loc, QZ_ENOMEM);
      return nullptr;
    }
    n += static_cast<size_t>(len);
  }
  std::memset(out + n, 0, 4);
  // The cursor stops on the ':' and not after it, so the caller takes that separator like the
  // others.
  c->pos = end;
  return out;
}

int32_t era_fail(qz_locale *loc, int32_t err) {
  qz_set_error(loc, err);
  return -1;
}

// Joins count strings with the code set's newline into *out.
int32_t lt_join(qz_locale *loc, char *const *strings, int32_t count, char **out) {
  qz_free(*out);
  *out = nullptr;
  char sep[kMaxChar];
  int32_t sep_len = 0;
  // The newline is converted only when there is something to separate, so a list of one string or
  // none joins even in a code set without a newline.
  if (count > 1) {
    sep_len = qz_full_wctomb(loc, sep, 10);
    if (sep_len < 1) return -1;
  }
  // Starts with the four end bytes: "o", "i" and "ii" need 4 + 1 + 1 + 1 + 1 + 2 = 10. An empty
  // list still yields a string of just those four zeros, not null.
  size_t total = 4;
  for (int32_t i = 0; i < count; ++i) {
    total += lt_mb_len(strings[i]);
    if (i > 0) total += static_cast<size_t>(sep_len);
  }
  char *s = static_cast<char *>(qz_alloc(total));
  if (s == nullptr) {
    qz_set_error(loc, QZ_ENOMEM);
    return -1;
  }
  size_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) {
      std::memcpy(s + n, sep, static_cast<size_t>(sep_len));
      n += static_cast<size_t>(sep_len);
    }
    // A null string adds no bytes but keeps its separator, so the strings after it hold their
    // positions in the list.
    size_t len = lt_mb_len(strings[i]);
    if (len > 0) std::memcpy(s + n, strings[i], len);
    n += len;
  }
  std::memset(s + n, 0, 4);
  *out = s;
  return 0;
}

// Walks the array by era_count, which must therefore still be the count the array was built with.
void lt_eras_release(qz_time_data *t) {
  if (t->eras == nullptr) return;
  for (int32_t i = 0; i < t->era_count; ++i) qz_era_free(t->eras[i]);
  qz_free(t->eras);
  t->eras = nullptr;
}

// Builds one trie from count names (null entries are skipped) into slot.
int32_t lt_trie(qz_locale *loc, qz_trie_node **slot, const char *const *names, int32_t count,
                const int32_t *values) {
  // Built apart from *slot, so a failed insertion leaves the old trie in place.
  qz_trie_node *trie = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    // Skipping a name does not shift the others: without a values list each name maps to its own
    // index.
    if (names[i] == nullptr) continue;
    if (qz_trie_insert(loc, &trie, names[i], values != nullptr ? values[i] : i) != 0) {
      qz_trie_free(loc, trie);
      return -1;
    }
  }
  qz_trie_free(loc, *slot);
  *slot = trie;
  return 0;
}

// Wide forms of count strings into the array ws (of count entries, already
// allocated). On failure the entries made are released and nulled, error 3.
int32_t lt_widen_into(qz_locale *loc, qz_wchar **ws, char *const *strings, int32_t count) {
  // Old pointers are overwritten here, not released, so a caller that reuses an array frees its
  // entries first, as qz_time_widen does for the weekdays.
  for (int32_t i = 0; i < count; ++i) ws[i] = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    if (qz_lc_widen(loc, &ws[i], strings[i]) != 0) {
      for (int32_t j = 0; j < i; ++j) {
        qz_free(ws[j]);
        ws[j] = nullptr;
      }
      qz_set_error(loc, QZ_ENOMEM);
      return -1;
    }
  }
  return 0;
}

void lt_wide_array_free(qz_wchar ***field, int32_t count) {
  if (*field == nullptr) return;
  for (int32_t i = 0; i < count; ++i) qz_free((*field)[i]);
  qz_free(*field);
  *field = nullptr;
}

// A new wide array for count strings into *field (the old one released).
int32_t lt_widen_array(qz_locale *loc, qz_wchar ***field, char *const *strings, int32_t count) {
  // Done before the return for an empty list, so that such a list leaves the field null instead of
  // keeping stale wide strings.
  lt_wide_array_free(field, count);
  if (strings == nullptr || count <= 0) return 0;
  auto *ws = static_cast<qz_wchar **>(qz_alloc(sizeof(qz_wchar *) * static_cast<size_t>(count)));
  if (ws == nullptr) {
    qz_set_error(loc, QZ_ENOMEM);
    return -1;
  }
  // The entries are already released at this point; only the array itself is left to free.
  if (lt_widen_into(loc, ws, strings, count) != 0) {
    qz_free(ws);
    return -1;
  }
  *field = ws;
  return 0;
}

int32_t lt_widen_one(qz_locale *loc, qz_wchar **field, const char *s) {
  qz_free(*field);
  *field = nullptr;
  return qz_lc_widen(loc, field, s);
}

}  // namespace

extern "C" {

void qz_era_free(qz_era *rec) {
  if (rec == nullptr) return;
  qz_free(rec->name);
  qz_free(rec->name2);
  qz_free(rec->format);
  qz_free(rec->wformat);
  qz_free(rec);
}

int32_t qz_era_parse(qz_locale *loc, qz_era *rec, int32_t index) {
  // Lets the caller pass uninitialised storage, and keeps null in each string not yet reached,
  // which the release at the end depends on.
  std::memset(rec, 0, sizeof *rec);
  qz_time_data *t = &loc->time;
  if (t->era_strings == nullptr || index < 0 || index >= t->era_count ||
      t->era_strings[index] == nullptr)
    return era_fail(loc, QZ_EERA);
  const char *desc = t->era_strings[index];

  const int32_t count = __qz_im_mbslen(loc, desc);
  if (count < 0) return -1;  // the measure left error 1
  auto *w = static_cast<qz_wchar *>(qz_alloc(sizeof(qz_wchar) * (static_cast<size_t>(count) + 1)));
  if (w == nullptr) return era_fail(loc, QZ_ENOMEM);
  w[count] = 0;
  if (__qz_im_mbstowcs(loc, w, desc, count + 1) != count) {
    qz_free(w);
    return -1;
  }

  EraCursor c{w, 0, count};
  int32_t err = 0;
  // Runs once. A break at any field leads to the common release below, with err holding the
  // reason.
  do {
    if (c.take('+')) {
      rec->direction = 1;
    } else if (c.take('-')) {
      rec->direction = -1;
    } else {
      err = QZ_EERA;
      break;
    }
    if (!c.take(':')) { err = QZ_EERA; break; }
    // A number never fails by itself; bad text shows at the next separator. In "+:x:" the offset
    // reads as 0, then the take of ':' meets 'x' and gives error 49.
    rec->offset = era_number(&c);
    if (!c.take(':')) { err = QZ_EERA; break; }
    rec->start_year = era_number(&c);
    if (!c.take('/')) { err = QZ_EERA; break; }
    rec->start_month = era_number(&c);
    if (!c.take('/')) { err = QZ_EERA; break; }
    rec->start_day = era_number(&c);
    if (!c.take(':')) { err = QZ_EERA; break; }

    // The sign is tested before a number is read: "+*" sets end_open to 1 and "-*" to -1, and the
    // end date stays zero.
    if (c.peek() == '+' || c.peek() == '-') {
      const bool plus = c.peek() == '+';
      ++c.pos;
      if (!c.take('*')) { err = QZ_EERA; break; }
      rec->end_open = plus ? 1 : -1;
    } else {
      rec->end_open = 0;
      rec->end_year = era_number(&c);
      if (!c.take('/')) { err = QZ_EERA; break; }
      rec->end_month = era_number(&c);
      if (!c.take('/')) { err = QZ_EERA; break; }
      rec->end_day = era_number(&c);
    }

    if (!c.take(':')) { err = QZ_EERA; break; }
    // From here a missing ':' is found by era_text and reported as error 3: a description ending
    // in "+*:Heisei" gives 3, one ending in "+*" fails at the take above with 49.
    rec->name = era_text(loc, &c, true);
    if (rec->name == nullptr) { err = QZ_ENOMEM; break; }
    if (!c.take(':')) { err = QZ_EERA; break; }
    rec->name2 = era_text(loc, &c, true);
    if (rec->name2 == nullptr) { err = QZ_ENOMEM; break; }
    if (!c.take(':')) { err = QZ_EERA; break; }
    // The format runs to the end of the description, so it may contain ':' itself, as in "%H:%M".
    rec->format = era_text(loc, &c, false);
    if (rec->format == nullptr) { err = QZ_ENOMEM; break; }
  } while (false);
  qz_free(w);
  if (err == 0) return 0;
  // With the strings released and nulled, qz_eras_build can drop a failed record with a plain
  // qz_free.
  qz_free(rec->name);
  qz_free(rec->name2);
  qz_free(rec->format);
  rec->name = rec->name2 = rec->format = nullptr;
  return era_fail(loc, err);
}

int32_t qz_eras_join(qz_locale *loc) {
  qz_time_data *t = &loc->time;
  return lt_join(loc, t->era_strings, t->era_strings != nullptr ? t->era_count : 0,
                 &t->era_joined);
}

// A locale without alternative digits gets an empty joined string, not null, because lt_join is
// called with a count of 0.
int32_t qz_altdigits_join(qz_locale *loc) {
  qz_time_data *t = &loc->time;
  return lt_join(loc, t->alt_digits, t->alt_digits != nullptr ? t->alt_digit_count : 0,
                 &t->alt_digits_joined);
}

int32_t qz_eras_build(qz_locale *loc) {
  qz_time_data *t = &loc->time;
  lt_eras_release(t);
  if (t->era_count <= 0 || t->era_strings == nullptr) return qz_eras_join(loc);
  const size_t n = static_cast<size_t>(t->era_count);
  auto **eras = static_cast<qz_era **>(qz_alloc(sizeof(qz_era *) * n));
  if (eras == nullptr) return era_fail(loc, QZ_ENOMEM);
  for (size_t i = 0; i < n; ++i) eras[i] = nullptr;
  for (int32_t i = 0; i < t->era_count; ++i) {
    auto *rec = static_cast<qz_era *>(qz_alloc(sizeof(qz_era)));
    if (rec == nullptr || qz_era_parse(loc, rec, i) != 0) {
      // A failed parse has set its own error, which must not be replaced by the one for lack of
      // memory.
      if (rec == nullptr) qz_set_error(loc, QZ_ENOMEM);
      qz_free(rec);
      for (int32_t j = 0; j < i; ++j) qz_era_free(eras[j]);
      qz_free(eras);
      return -1;
    }
    eras[i] = rec;
  }
  // The array goes into the locale only when every record is complete, so the tries and wide forms
  // never meet a half-built one.
  t->eras = eras;
  return qz_eras_join(loc);
}

int32_t qz_time_tries(qz_locale *loc) {
  qz_time_data *t = &loc->time;
  const int32_t neras = t->eras != nullptr ? t->era_count : 0;
  // The era names are gathered into temporary lists of the right length.
  char **names = nullptr;
  char **names2 = nullptr;
  if (neras > 0) {
    names = static_cast<char **>(qz_alloc(sizeof(char *) * static_cast<size_t>(neras)));
    names2 = static_cast<char **>(qz_alloc(sizeof(char *) * static_cast<size_t>(neras)));
    if (names == nullptr || names2 == nullptr) {
      qz_free(names);
      qz_free(names2);
      return era_fail(loc, QZ_ENOMEM);
    }
    for (int32_t i = 0; i < neras; ++i) {
      // The names are borrowed from the era records; only the two temporary lists are freed at the
      // end.
      names[i] = t->eras[i] != nullptr ? t->eras[i]->name : nullptr;
      names2[i] = t->eras[i] != nullptr ? t->eras[i]->name2 : nullptr;
    }
  }
  const char *ampm[2] = {t->am, t->pm};
  int32_t r = 0;
  // The chain stops at the first failure: tries rebuilt before it stay new and the later ones keep
  // their old contents. The values are list positions, so September gives 8 and PM gives 1.
  if (lt_trie(loc, &t->tries[QZ_TRIE_ERA_NAME], names, neras, nullptr) != 0 ||
      lt_trie(loc, &t->tries[QZ_TRIE_ERA_NAME2], names2, neras, nullptr) != 0 ||
      lt_trie(loc, &t->tries[QZ_TRIE_MON], t->mon, t->mon != nullptr ? t->mon_count : 0,
              nullptr) != 0 ||
      lt_trie(loc, &t->tries[QZ_TRIE_ABMON], t->abmon, t->abmon != nullptr ? t->abmon_count : 0,
              nullptr) != 0 ||
      lt_trie(loc, &t->tries[QZ_TRIE_DAY], t->day, 7, nullptr) != 0 ||
      lt_trie(loc, &t->tries[QZ_TRIE_ABDAY], t->abday, 7, nullptr) != 0 ||
      lt_trie(loc, &t->tries[QZ_TRIE_ALT_DIGIT], t->alt_digits,
              t->alt_digits != nullptr ? t->alt_digit_count : 0, nullptr) != 0 ||
      lt_trie(loc, &t->tries[QZ_TRIE_AMPM], ampm, 2, nullptr) != 0)
    r = -1;
  qz_free(names);
  qz_free(names2);
  return r;
}

// Must follow the parsing and joining, since it widens the era formats and both joined strings.
// After a failure the wide forms made so far stay in the record.
int32_t qz_time_widen(qz_locale *loc) {
  qz_time_data *t = &loc->time;
  for (int i = 0; i < QZ_TFMT_COUNT; ++i)
    if (lt_widen_one(loc, &t->wfmt[i], t->fmt[i]) != 0) return -1;
  if (t->eras != nullptr)
    for (int32_t i = 0; i < t->era_count; ++i)
      if (t->eras[i] != nullptr && lt_widen_one(loc, &t->eras[i]->wformat, t->eras[i]->format) != 0)
        return -1;
  if (lt_widen_array(loc, &t->walt_digits, t->alt_digits, t->alt_digit_count) != 0) return -1;
  if (lt_widen_array(loc, &t->wmon, t->mon, t->mon_count) != 0) return -1;
  if (lt_widen_array(loc, &t->wabmon, t->abmon, t->abmon_count) != 0) return -1;
  // The weekday arrays are part of the record, so their entries are released here one by one
  // before lt_widen_into overwrites them.
  for (int i = 0; i < 7; ++i) {
    qz_free(t->wday[i]);
    qz_free(t->wabday[i]);
    t->wday[i] = t->wabday[i] = nullptr;
  }
  if (lt_widen_into(loc, t->wday, t->day, 7) != 0) return -1;
  if (lt_widen_into(loc, t->wabday, t->abday, 7) != 0) return -1;
  if (lt_widen_one(loc, &t->wam, t->am) != 0) return -1;
  if (lt_widen_one(loc, &t->wpm, t->pm) != 0) return -1;
  if (lt_widen_one(loc, &t->wera_joined, t->era_joined) != 0) return -1;
  if (lt_widen_one(loc, &t->walt_digits_joined, t->alt_digits_joined) != 0) return -1;
  return 0;
}

int32_t qz_time_install(qz_locale *loc) {
  // A result other than 1 ends the installation and is passed on, such as 0 when no LC_CTYPE is
  // loaded.
  const int32_t r = qz_lc_install_begin(loc);
  if (r != 1) return r;
  qz_time_data *t = &loc->time;
  if (t->era_count >= 1) {
    if (qz_eras_build(loc) != 0) return -1;
  } else {
    // qz_eras_build would leave an empty joined string here; nulling the field instead makes the
    // era item of such a locale null.
    lt_eras_release(t);
    qz_free(t->era_joined);
    t->era_joined = nullptr;
  }
  // The alternative digits are joined whether or not the locale has eras,
  // so that the locale item of the digits is there for every locale.
  if (qz_altdigits_join(loc) != 0) return -1;
  // The era name tries read the records made by qz_eras_build, so this cannot come before it.
  if (qz_time_tries(loc) != 0) return -1;
  if (qz_time_widen(loc) != 0) return -1;
  return 1;
}

}  // extern "C"
