// Locale object file reader: framing, header, the LC_CTYPE section, the
// installation of each category and the finishing of a whole locale.
#include "locale/qz_lcofile.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "locale/qz_bytetree.h"
#include "locale/qz_codeset.h"
#include "locale/qz_collate_load.h"
#include "locale/qz_datafile.h"
#include "locale/qz_frame.h"

namespace {

constexpr const char kFileType[] = "FILE_TYPE=locale_object";
constexpr const char kCompilerVersion[] = "COMPILER_VERSION=11";

// Reads one line of at most size - 1 bytes; false at end of file.
bool lco_line(FILE *fp, char *buf, int size) {
  if (__qz_ext_fgets(buf, size, fp) == nullptr) {
    buf[0] = '\0';
    return false;
  }
  return true;
}

void lco_drop_last(char *buf) {
  size_t n = std::strlen(buf);
  if (n > 0) buf[n - 1] = '\0';
}

// Calls fn(length, element) for every character a look-up of the tree can
// end on: the element of each end byte, or the default element where a node
// without element block ends characters. Depth is bounded by the loader (at
// most 4 levels).
template <typename Fn>
void lco_walk_ends(const qz_byte_tree *t, const qz_bt_node *node, int depth, Fn &fn) {
  if (node == nullptr || node->kinds == nullptr || depth > 4) return;
  for (int b = 0; b < 256; ++b) {
    if (node->kinds[b] == QZ_BT_END) {
      const uint8_t *e = node->elems != nullptr
                             ? node->elems + (static_cast<size_t>(b) << t->slot_shift)
                             : t->default_elem;
      if (e == nullptr) continue;
      uint16_t v;
      std::memcpy(&v, e, sizeof v);
      fn(depth, v);
    } else if (node->kinds[b] == QZ_BT_CONTINUE && node->child_ix != nullptr &&
               node->children != nullptr) {
      int ix = node->child_ix[b];
      if (ix < node->child_count) lco_walk_ends(t, node->children[ix], depth + 1, fn);
    }
  }
}

// Bytes of the multibyte form of a wide value in a code set whose shortest
// character has m bytes (as the multibyte functions form it).
int32_t lco_wide_len(qz_wchar w, int32_t m) {
  if (w > 0xFFFFFF) return 4;
  if (w > 0xFFFF) return m > 3 ? m : 3;
  if (w > 0xFF) return m > 2 ? m : 2;
  return m;
}

// Whether the case factor covers what the case pairs really do: each
// character of the case tree (its key length d) is replaced by a partner of
// at most factor * d bytes. Case conversion of whole strings writes into a
// buffer of the factor (rounded up) times the source bytes, so a smaller
// factor would let it write past that buffer. The slack absorbs a factor
// written with six digits (4/3 as "1.33333"): rounded up it still covers.
bool lco_case_factor_covers(const qz_locale *loc, double factor) {
  const qz_byte_tree *cs = loc->codeset_tree;
  int32_t m = cs != nullptr && cs->max_len > 0 ? cs->min_len : 1;
  m = m < 1 ? 1 : m > 4 ? 4 : m;
  bool ok = true;
  auto check = [&](int depth, uint16_t ix) {
    if (ix == 0 || ix > loc->case_pair_count) return;
    for (qz_wchar p : {loc->case_pairs[ix].upper, loc->case_pairs[ix].lower})
      if (p != 0 && lco_wide_len(p, m) > factor * depth + 1e-4) ok = false;
  };
  lco_walk_ends(loc->case_tree, loc->case_tree->root, 1, check);
  return ok;
}

void lco_log_fail(const char *what) { qz_log(what); }

// Reads one category section and installs it; the log lines name the
// category. 0 done, 1 failed (error cell set).
template <typename ReadFn, typename InstallFn>
int32_t lco_section(FILE *fp, qz_locale *loc, ReadFn read, InstallFn install,
                    const char *read_fail, const char *init_fail) {
  int32_t err = 0;
  if (read(fp, &err) != 0) {
    qz_set_error(loc, err != 0 ? err : QZ_EBADFILE);
    lco_log_fail(read_fail);
    return 1;
  }
  if (install(loc) <= 0) {
    lco_log_fail(init_fail);
    return 1;
  }
  return 0;
}

}  // namespace

extern "C" {

void qz_read_elem16(FILE *fp, void *dest, uint32_t size) {
  uint16_t v = static_cast<uint16_t>(qz_read_hex(fp, 4));
  if (size >= sizeof v) std::memcpy(dest, &v, sizeof v);
}

uint16_t qz_lco_tree_max_elem16(const qz_byte_tree *tree) {
  uint16_t max = 0;
  auto keep = [&max](int, uint16_t v) {
    if (v > max) max = v;
  };
  if (tree != nullptr && tree->elem_size >= 2) lco_walk_ends(tree, tree->root, 1, keep);
  return max;
}

int32_t qz_lco_read_header(FILE *fp, char csname[QZ_LC_CSNAME_SIZE], int32_t *err) {
  char line[128];
  csname[0] = '\0';
  lco_line(fp, line, sizeof line);
  lco_drop_last(line);
  if (std::strcmp(line, kFileType) != 0) {
    *err = QZ_EBADFILE;
    return 0;
  }
  lco_line(fp, line, sizeof line);
  lco_drop_last(line);
  if (std::strcmp(line, kCompilerVersion) != 0) {
    *err = QZ_EVERSION;
    return 0;
  }
  // Line 3: the header line count after its first '='; without '=' no
  // further lines are skipped.
  lco_line(fp, line, sizeof line);
  long count = 0;
  if (const char *eq = std::strchr(line, '=')) {
    const char *p = eq + 1;
    while (*p == ' ' || *p == '\t') ++p;
    std::from_chars(p, p + std::strlen(p), count);
  }
  for (long i = 3; i < count; ++i)
    if (!lco_line(fp, line, sizeof line)) break;
  qz_skip_space(fp);
  char name[QZ_LC_CSNAME_SIZE];
  lco_line(fp, name, sizeof name);
  lco_drop_last(name);
  std::memcpy(csname, name, sizeof name);
  return 1;
}

int32_t qz_lco_find_marker(FILE *fp, const char *marker) {
  char line[32];
  bool line_start = true;  // a marker counts only at the start of a line
  while (lco_line(fp, line, sizeof line)) {
    if (line_start && std::strcmp(line, marker) == 0) return 1;
    size_t n = std::strlen(line);
    line_start = n > 0 && line[n - 1] == '\n';
  }
  return 0;
}

int32_t qz_ctype_read(FILE *fp, qz_locale *loc) {
  if (loc->codeset_tree == nullptr || loc->case_tree == nullptr) {
    qz_set_error(loc, QZ_ENOMEM);
    return -1;
  }
  if (qz_bt_load(fp, loc->codeset_tree, 4, qz_read_elem16) != 0) {
    qz_set_error(loc, qz_bt_error(loc->codeset_tree));
    return -1;
  }

  int32_t nclass = qz_read_int(fp);
  if (nclass > QZ_LCO_MAX_USER_CLASSES) {
    qz_set_error(loc, QZ_EBADFILE);
    return -1;
  }
  if (nclass > 0) {
    auto *classes = static_cast<qz_user_class *>(qz_alloc(sizeof(qz_user_class) * nclass));
    if (classes == nullptr) {
      qz_set_error(loc, QZ_ENOMEM);
      return -1;
    }
    std::memset(classes, 0, sizeof(qz_user_class) * nclass);
    loc->user_classes = classes;
    loc->user_class_count = nclass;
    for (int32_t i = 0; i < nclass; ++i) {
      qz_skip_space(fp);
      classes[i].number = qz_read_int(fp);
      qz_skip_space(fp);
      char name[QZ_USER_CLASS_NAME_MAX + 1];
      qz_read_word(name, sizeof name, fp);
      size_t len = std::strlen(name) + 1;
      char *copy = static_cast<char *>(qz_alloc(len));
      if (copy == nullptr) {
        for (int32_t j = 0; j < i; ++j) {
          qz_free(classes[j].name);
          classes[j].name = nullptr;
        }
        qz_set_error(loc, QZ_ENOMEM);
        return -1;
      }
      std::memcpy(copy, name, len);
      classes[i].name = copy;
    }
  }

  if (qz_bt_load(fp, loc->case_tree, 4, qz_read_elem16) != 0) {
    qz_set_error(loc, qz_bt_error(loc->case_tree));
    return -1;
  }

  int32_t npairs = qz_read_int(fp);
  if (npairs < 0 || npairs > QZ_LCO_MAX_CASE_PAIRS) {
    qz_set_error(loc, QZ_EBADFILE);
    return -1;
  }
  auto *pairs = static_cast<qz_case_pair *>(qz_alloc(sizeof(qz_case_pair) * (npairs + 1)));
  if (pairs == nullptr) {
    qz_set_error(loc, QZ_ENOMEM);
    return -1;
  }
  pairs[0] = {0, 0};
  loc->case_pairs = pairs;
  loc->case_pair_count = npairs;
  for (int32_t i = 1; i <= npairs; ++i) {
    pairs[i].upper = qz_read_hex32(fp);
    pairs[i].lower = qz_read_hex32(fp);
  }
  // Every case index that a look-up can give must name one of the pairs.
  if (qz_lco_tree_max_elem16(loc->case_tree) > npairs) {
    qz_set_error(loc, QZ_EBADFILE);
    return -1;
  }

  char rest[128];
  if (lco_line(fp, rest, sizeof rest)) {
    if (std::strcmp(rest, "\n") == 0) {
      loc->case_expansion = 4.0;
    } else {
      const char *p = rest;
      while (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
      if (*p == '+') ++p;
      double f = 0.0;
      auto r = std::from_chars(p, rest + std::strlen(rest), f);
      if (r.ec == std::errc() || r.ec == std::errc::result_out_of_range) {
        // The factor sizes the buffers of case conversion.
        if (r.ec != std::errc() || !std::isfinite(f) || f <= 0.0 || f > 64.0) {
          qz_set_error(loc, QZ_EBADFILE);
          return -1;
        }
        loc->case_expansion = f;
      }
    }
  }
  if (!lco_case_factor_covers(loc, loc->case_expansion)) {
    qz_set_error(loc, QZ_EBADFILE);
    return -1;
  }
  return 0;
}

int32_t qz_lc_install_begin(qz_locale *loc) {
  if (loc->codeset_tree == nullptr) return -1;
  if (qz_lc_tables(loc) != 0) return -1;
  if (qz_bt_max_len(loc->codeset_tree) == 0) {
    qz_set_error(loc, QZ_ECATORDER);
    return 0;
  }
  return 1;
}

int32_t qz_lc_widen(qz_locale *loc, qz_wchar **out, const char *s) {
  *out = nullptr;
  if (s == nullptr) return 0;
  size_t n = 0;
  while (s[n] != 0 || s[n + 1] != 0 || s[n + 2] != 0 || s[n + 3] != 0) ++n;
  if (n >= 0x7FFFFFFE / sizeof(qz_wchar)) {
    qz_set_error(loc, QZ_ENOMEM);
    return -1;
  }
  auto *w = static_cast<qz_wchar *>(qz_alloc((n + 1) * sizeof(qz_wchar)));
  if (w == nullptr) {
    qz_set_error(loc, QZ_ENOMEM);
    return -1;
  }
  w[n] = 0;
  int32_t r = loc->mbstowcs(loc, w, s, static_cast<int32_t>(n + 1));
  if (r < 0) {
    qz_free(w);
    return -1;
  }
  *out = w;
  return 0;
}

static void lco_widen_string(qz_locale *loc, qz_lc_string *s) {
  qz_free(s->wc);
  s->wc = nullptr;
  qz_lc_widen(loc, &s->wc, s->mb);  // a string that does not convert keeps a null wide form
}

int32_t qz_numeric_install(qz_locale *loc) {
  int32_t r = qz_lc_install_begin(loc);
  if (r != 1) return r;
  qz_lc_numeric *n = &loc->nmm.numeric;
  lco_widen_string(loc, &n->decimal_point);
  lco_widen_string(loc, &n->thousands_sep);
  lco_widen_string(loc, &n->positive_sign);
  lco_widen_string(loc, &n->negative_sign);
  qz_lconv_free_numeric(loc);
  qz_lconv_build_numeric(loc);
  return 1;
}

int32_t qz_monetary_install(qz_locale *loc) {
  int32_t r = qz_lc_install_begin(loc);
  if (r != 1) return r;
  qz_lc_monetary *m = &loc->nmm.monetary;
  lco_widen_string(loc, &m->int_curr_symbol);
  lco_widen_string(loc, &m->currency_symbol);
  lco_widen_string(loc, &m->mon_decimal_point);
  lco_widen_string(loc, &m->mon_thousands_sep);
  lco_widen_string(loc, &m->positive_sign);
  lco_widen_string(loc, &m->negative_sign);
  qz_lconv_free_monetary(loc);
  qz_lconv_build_monetary(loc);
  return 1;
}

int32_t qz_messages_install(qz_locale *loc) {
  int32_t r = qz_lc_install_begin(loc);
  if (r != 1) return r;
  qz_lc_messages *m = &loc->nmm.messages;
  lco_widen_string(loc, &m->yesexpr);
  lco_widen_string(loc, &m->noexpr);
  lco_widen_string(loc, &m->yesstr);
  lco_widen_string(loc, &m->nostr);
  return 1;
}

int32_t qz_lc_finish(qz_locale *loc) {
  loc->single_byte = 0;
  loc->codeset_order = 0;
  if (loc->codeset_tree != nullptr && qz_bt_max_len(loc->codeset_tree) == 1) loc->single_byte = 1;
  if (loc->coll_codeset_order != 0) loc->codeset_order = 1;
  if (qz_lc_tables(loc) != 0) return -1;

  int32_t cell = 0;
  const uint16_t ctype = qz_cs_name2cs_num(&cell, loc->csname[QZ_LC_CTYPE - 2], nullptr);
  for (int32_t c = QZ_LC_COLLATE; c <= QZ_LC_TIME; ++c) {
    if (qz_cs_name2cs_num(&cell, loc->csname[c - 2], nullptr) != ctype) {
      qz_set_error(loc, QZ_EMIXEDCS);
      break;
    }
  }
  return 0;
}

int32_t qz_lco_read_all(FILE *fp, qz_locale *loc) {
  int32_t result = 1;
  char csname[QZ_LC_CSNAME_SIZE];
  int32_t err = 0;
  do {
    if (qz_lco_read_header(fp, csname, &err) == 0) {
      qz_set_error(loc, err);
      break;
    }
    for (int c = 0; c < QZ_LC_NCATS; ++c) std::memcpy(loc->csname[c], csname, sizeof csname);

    if (!qz_lco_find_marker(fp, qz_lc_section_markers[QZ_LC_CTYPE])) {
      qz_set_error(loc, QZ_EBADFILE);
      break;
    }
    if (qz_ctype_read(fp, loc) != 0) break;

    if (!qz_lco_find_marker(fp, qz_lc_section_markers[QZ_LC_COLLATE])) {
      qz_set_error(loc, QZ_EBADFILE);
      break;
    }
    // A cleared cell tells a failed read below from an unknown mode line.
    int32_t *cell = __qz_ext_errno(loc);
    if (cell != nullptr) *cell = 0;
    if (qz_collate_read(fp, loc) != 0) {
      // An unknown mode line fails without a number of its own; the file is
      // then not a locale object file this reader can use.
      if (cell != nullptr && *cell == 0) *cell = QZ_EBADFILE;
      break;
    }

    if (!qz_lco_find_marker(fp, qz_lc_section_markers[QZ_LC_NUMERIC])) {
      qz_set_error(loc, QZ_EBADFILE);
      break;
    }
    if (lco_section(
            fp, loc,
            [loc](FILE *f, int32_t *e) { return qz_numeric_read(f, &loc->nmm.numeric, e); },
            qz_numeric_install, "Failed to read numeric information\n",
            "Failed to initialize numeric information\n"))
      break;

    if (!qz_lco_find_marker(fp, qz_lc_section_markers[QZ_LC_MONETARY])) {
      qz_set_error(loc, QZ_EBADFILE);
      break;
    }
    if (lco_section(
            fp, loc,
            [loc](FILE *f, int32_t *e) { return qz_monetary_read(f, &loc->nmm.monetary, e); },
            qz_monetary_install, "Failed to read monetary information\n",
            "Failed to initialize monetary information\n"))
      break;

    if (!qz_lco_find_marker(fp, qz_lc_section_markers[QZ_LC_TIME])) {
      qz_set_error(loc, QZ_EBADFILE);
      break;
    }
    if (lco_section(
            fp, loc, [loc](FILE *f, int32_t *e) { return qz_time_read(f, &loc->time, e); },
            qz_time_install,
            "Failed to read time information\n", "Failed to initialize time information\n"))
      break;

    if (!qz_lco_find_marker(fp, qz_lc_section_markers[QZ_LC_MESSAGES])) {
      qz_set_error(loc, QZ_EBADFILE);
      break;
    }
    if (lco_section(
            fp, loc,
            [loc](FILE *f, int32_t *e) { return qz_messages_read(f, &loc->nmm.messages, e); },
            qz_messages_install, "Failed to read messages information\n",
            "Failed to initialize messages information\n"))
      break;
    result = 0;
  } while (false);
  __qz_ext_fclose(fp);
  return result;
}

}  // extern "C"
