// Locale creation, qz_setlocale_4, the shared locale cache and category
// sharing.
#include "locale/qz_setlocale.h"

#include <cinttypes>
#include <cstring>

#include "locale/qz_codeset.h"
#include "locale/qz_collate_load.h"
#include "locale/qz_datafile.h"
#include "locale/qz_frame.h"
#include "locale/qz_lcnumeric.h"
#include "locale/qz_lcofile.h"
#include "locale/qz_locname.h"

namespace {

// Locale objects are built here from data files, one category at a time, and shared in two ways:
// whole objects through a reference-counted list keyed by name, and single categories through a
// counter that source and destination both point to. A load picks a file name for the category,
// opens the file, empties the old category, checks the code set and reads the matching section.
// Only when all requested categories are in place is the object finished and its names widened.
// Releasing an object first gives up its list reference and frees its data only when no holder is
// left.
constexpr const char kDefaultLco[] = "default.lco";
constexpr const char kNative[] = "native";

// One cached object: its file name (own copy), the object, its holders.
struct qz_lc_cache_node {
  // Owned by the node, since the name it is copied from may live in a local buffer of qz_lc_load.
  char *name;
  qz_locale *loc;
  // At least 1 while the node is in the list; the drop to 0 removes the node.
  int32_t refs;
  qz_lc_cache_node *next;
};

// Newest entry first. qz_lc_load adds nodes and drop_reference takes them out.
qz_lc_cache_node *qz_lc_cache = nullptr;

// Indexed by the category number itself, so the first real category sits at 2; the per-category
// arrays inside a locale use the number minus 2 instead.
const char *const kCategoryVars[8] = {"",       "",         "QZ_CTYPE", "QZ_COLLATE", "QZ_NUMERIC",
                                      "QZ_MONETARY", "QZ_TIME", "QZ_MESSAGES"};

// The sentinels are static objects handed out when creation fails, so they must never be freed or
// copied into.
bool is_sentinel(const qz_locale *loc) {
  return loc == &qz_locale_sentinel_3 || loc == &qz_locale_sentinel_8;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

int32_t fail(qz_locale *loc, int32_t err) {
  qz_set_error(loc, err);
  return -1;
}

// A missing cell reads as 0, the same as no error.
int32_t cell_value(qz_locale *loc) {
  int32_t *cell = __qz_ext_errno(loc);
  return cell != nullptr ? *cell : 0;
}

// Copies a name of at most QZ_LC_NAME_MAX characters into name; error 9 for
// a longer one.
int32_t take_name(qz_locale *loc, const char *from, size_t len, char *name) {
  // The length excludes the terminator, so name must hold QZ_LC_NAME_MAX + 1 bytes.
  if (len > QZ_LC_NAME_MAX) return fail(loc, QZ_ERANGE);
  std::memcpy(name, from, len);
  name[len] = '\0';
  return 0;
}

// The file name that spec gives for category.
int32_t pick_name(qz_locale *loc, int32_t category, const char *spec, char *name) {
  // An empty spec takes the first variable found: QZ_ALL, then the category's own, then QZ_LANG,
  // then the default file. The value is used whole as a name and is not searched for keywords.
  if (spec[0] == '\0') {
    const char *v = qz_getenv_set("QZ_ALL");
    if (v == nullptr) v = qz_getenv_set(kCategoryVars[category]);
    if (v == nullptr) v = qz_getenv_set("QZ_LANG");
    if (v == nullptr) v = kDefaultLco;
    return take_name(loc, v, std::strlen(v), name);
  }
  // A spec is either a plain name for any category or a list in the form qz_setlocale_result
  // writes for all categories, so that result can be passed back in. A list without this
  // category's keyword is taken whole as a name.
  const char *kw = std::strstr(spec, qz_lc_category_keywords[category]);
  if (kw == nullptr) return take_name(loc, spec, std::strlen(spec), name);
  const char *eq = std::strchr(kw + std::strlen(qz_lc_category_keywords[category]), '=');
  if (eq == nullptr) return fail(loc, QZ_ERANGE);
  const char *p = eq + 1;
  while (is_blank(*p)) ++p;
  // Only a blank or the end closes the name: "= a.lco ; " gives a.lco, while "= a.lco; " would
  // give "a.lco;". The blank before the semicolon is therefore part of the format.
  size_t len = 0;
  while (p[len] != '\0' && !is_blank(p[len])) ++len;
  return take_name(loc, p, len, name);
}

// Opens <directory>/<name> (the directory's 0xFF bytes stand for '/' as in
// every literal data-file path).
FILE *open_in_dir(qz_locale *loc, const char *directory, const char *name) {
  const size_t dl = std::strlen(directory), nl = std::strlen(name);
  // The two extra bytes are the slash and the terminator.
  char *path = static_cast<char *>(qz_alloc(dl + nl + 2));
  if (path == nullptr) {
    qz_set_error(loc, QZ_ENOMEM);
    return nullptr;
  }
  std::memcpy(path, directory, dl);
  path[dl] = '/';
  std::memcpy(path + dl + 1, name, nl + 1);
  FILE *fp = qz_open_ff_name(loc, path);
  qz_free(path);
  return fp;
}

// Reads and installs the section of a category kept in the object's
// category records, with the loader's log lines on failure.
template <typename ReadFn>
int32_t read_install(FILE *fp, qz_locale *loc, ReadFn read, int32_t (*install)(qz_locale *),
                     const char *what) {
  int32_t err = 0;
  if (read(fp, &err) != 0) {
    // A reader that fails without a code of its own is reported as a bad file.
    qz_set_error(loc, err != 0 ? err : QZ_EBADFILE);
    qz_logf("Failed to read %s information\n", what);
    return -1;
  }
  // Installers return 1 for success, unlike the readers, which return 0. No error is set here;
  // qz_setlocale_dir fills in QZ_ESETCAT if the cell is still 0.
  if (install(loc) != 1) {
    qz_logf("Failed to initialize %s information\n", what);
    return -1;
  }
  return 0;
}

// Takes over fp and closes it whatever the outcome. The old category is released before the new
// one is read, so a failed load does not bring the old data back.
int32_t load_opened(qz_locale *loc, int32_t category, FILE *fp) {
  qz_free_category(loc, category);
  qz_make_null_category(loc, category);
  if (category == QZ_LC_CTYPE) {
    // The single-byte flag and the conversion slots belong to the old code
    // set until the locale is finished; the categories installed before that
    // convert their strings with the multibyte forms, which serve any code
    // set, as in a new object.
    loc->single_byte = 0;
    qz_lc_tables(loc);
  }
  const int32_t r = qz_load_category(loc, category, fp);
  __qz_ext_fclose(fp);
  return r;
}

qz_lc_cache_node *cache_find_name(const char *name) {
  for (qz_lc_cache_node *n = qz_lc_cache; n != nullptr; n = n->next)
    if (std::strcmp(n->name, name) == 0) return n;
  return nullptr;
}

qz_lc_cache_node *cache_find_obj(const qz_locale *loc) {
  for (qz_lc_cache_node *n = qz_lc_cache; n != nullptr; n = n->next)
    if (n->loc == loc) return n;
  return nullptr;
}

void cache_remove(qz_lc_cache_node *node) {
  // Walking the links rather than the nodes lets the head be removed like any other entry. The
  // locale itself is not touched.
  for (qz_lc_cache_node **link = &qz_lc_cache; *link != nullptr; link = &(*link)->next) {
    if (*link == node) {
      *link = node->next;
      break;
    }
  }
  qz_free(node->name);
  qz_free(node);
}

// Releases everything the object owns; data shared with other objects is
// left to its last holder.
void release_object(qz_locale *loc) {
  // Category data goes first, then the tables and lconv strings that belong to the object itself,
  // and last the object.
  for (int32_t c = QZ_LC_CTYPE; c <= QZ_LC_MESSAGES; ++c) qz_free_category(loc, c);
  qz_free(loc->upper_map);
  qz_free(loc->lower_map);
  qz_free(loc->class_table);
  qz_lconv_free_numeric(loc);
  qz_lconv_free_monetary(loc);
  qz_free(loc);
}

// Differs from a bare release_object only in the log line, which is what separates qz_lc_unload
// from qz_free_nonshared_loc.
void free_locale(qz_locale *loc) {
  qz_logf("freeing locale 0x%" PRIxPTR "\n", reinterpret_cast<uintptr_t>(loc));
  release_object(loc);
}

// Takes one reference of a cached object; true when the object is to be
// released now (not cached, or its last reference).
bool drop_reference(qz_locale *loc) {
  qz_lc_cache_node *node = cache_find_obj(loc);
  if (node == nullptr) return true;
  // With two holders the count falls to 1 and the object stays; with one it falls to 0, and the
  // node leaves the list before the caller frees the object, so no later lookup can find a dead
  // pointer.
  if (--node->refs >= 1) return false;
  cache_remove(node);
  return true;
}

// An empty file name or code-set name marks a category as not set. The source must have both names
// and the destination neither, so a copy never replaces a loaded category.
int32_t copy_check_one(qz_locale *dst, const qz_locale *src, int32_t c) {
  if (src->filename[c - 2][0] == '\0' || src->csname[c - 2][0] == '\0')
    return fail(dst, QZ_ENOSRCCAT);
  if (dst->filename[c - 2][0] != '\0' || dst->csname[c - 2][0] != '\0')
    return fail(dst, QZ_EHAVECAT);
  return 0;
}

int32_t copy_one_cat(qz_locale *dst, qz_locale *src, int32_t c) {
  int32_t *refs = src->cat_refs[c - 2];
  // No counter means the source has been the sole holder so far. It starts at 1 for the source,
  // and the increment below makes it 2 after the first copy.
  if (refs == nullptr) {
    refs = static_cast<int32_t *>(qz_alloc(sizeof(int32_t)));
    if (refs == nullptr) return fail(dst, QZ_ENOMEM);
    *refs = 1;
    src->cat_refs[c - 2] = refs;
  }
  // Must come before the assignments below, which overwrite the pointers it needs to release the
  // destination's own data.
  qz_free_category(dst, c);
  switch (c) {
    case QZ_LC_CTYPE:
      // Only pointers are copied here; both objects then use the same tables, and the shared
      // counter decides who releases them.
      dst->codeset_tree = src->codeset_tree;
      dst->user_class_count = src->user_class_count;
      dst->user_classes = src->user_classes;
      dst->case_tree = src->case_tree;
      dst->case_pairs = src->case_pairs;
      dst->case_pair_count = src->case_pair_count;
      // Case conversion sizes its buffers with the factor of these tables.
      dst->case_expansion = src->case_expansion;
      break;
    case QZ_LC_COLLATE:
      dst->coll_tree = src->coll_tree;
      dst->coll_levels = src->coll_levels;
      dst->coll_max_index = src->coll_max_index;
      dst->coll_exp_count = src->coll_exp_count;
      dst->coll_elem_count = src->coll_elem_count;
      dst->coll_max_weight = src->coll_max_weight;
      for (int i = 0; i < QZ_LC_MAX_LEVELS; ++i) {
        dst->coll_direction[i] = src->coll_direction[i];
        dst->coll_weights[i] = src->coll_weights[i];
        dst->coll_sb_exp[i] = src->coll_sb_exp[i];
      }
      dst->coll_exps = src->coll_exps;
      dst->coll_elems = src->coll_elems;
      dst->coll_codeset_order = src->coll_codeset_order;
      dst->coll_elem_start = src->coll_elem_start;
      dst->coll_rows = src->coll_rows;
      dst->coll_mode = src->coll_mode;
      break;
    case QZ_LC_NUMERIC:
      qz_numeric_copy(&dst->nmm.numeric, &src->nmm.numeric);
      // The lconv values belong to each object separately, so the destination's old ones are
      // dropped and rebuilt from the values just copied.
      qz_lconv_free_numeric(dst);
      qz_lconv_build_numeric(dst);
      break;
    case QZ_LC_MONETARY:
      qz_monetary_copy(&dst->nmm.monetary, &src->nmm.monetary);
      qz_lconv_free_monetary(dst);
      qz_lconv_build_monetary(dst);
      break;
    case QZ_LC_TIME:
      // The whole record, era records and tries included: they stay the
      // source's until the last holder releases them.
      dst->time = src->time;
      break;
    case QZ_LC_MESSAGES:
      qz_messages_copy(&dst->nmm.messages, &src->nmm.messages);
      break;
    default:
      break;
  }
  ++*refs;
  // The destination points to the source's own counter, so a further copy made from the
  // destination raises the same number, here to 3.
  dst->cat_refs[c - 2] = refs;
  // With the names in place the category counts as set: it can serve as a source in its turn, and
  // a second copy into it is refused.
  std::memcpy(dst->csname[c - 2], src->csname[c - 2], QZ_LC_CSNAME_SIZE);
  std::memcpy(dst->filename[c - 2], src->filename[c - 2], QZ_LC_FILENAME_SIZE);
  return 0;
}

}  // namespace

extern "C" {

int32_t qz_createlocale_4(qz_locale **out) { return qz_createlocale2_4(out, nullptr); }

int32_t qz_createlocale2_4(qz_locale **out, const char *directory) {
  if (qz_create_null_locale_4(out) != 0) return -1;
  qz_locale *loc = *out;
  FILE *fp = nullptr;
  if (directory != nullptr) {
    const size_t dl = std::strlen(directory);
    // The directory is joined to the file name without a slash, so it must end in its own
    // separator, unlike the one given to open_in_dir. A directory too long for the buffer is
    // passed over, and the usual data-file search below takes its place.
    if (dl + sizeof kDefaultLco - 1 <= QZ_CREATE_PATH_MAX) {
      char path[QZ_CREATE_PATH_MAX + 1];
      std::memcpy(path, directory, dl);
      std::memcpy(path + dl, kDefaultLco, sizeof kDefaultLco);
      fp = __qz_ext_fopen(path, "r");
    }
  }
  if (fp == nullptr) fp = qz_open_datafile(loc, kDefaultLco, "lc", "11");
  if (fp == nullptr) {
    qz_lc_destroy(loc);
    // The caller gets -1 and still has an object to read the error from: the new locale is gone,
    // and *out points to the static sentinel.
    qz_locale_sentinel_8.error = QZ_ENOFILE;
    *out = &qz_locale_sentinel_8;
    return -1;
  }
  if (qz_lco_read_all(fp, loc) != 0) return -1;
  // Recording the name marks each category as set, which qz_copy_cat and qz_setlocale_result rely
  // on.
  for (int c = 0; c < QZ_LC_NCATS; ++c)
    std::memcpy(loc->filename[c], kDefaultLco, sizeof kDefaultLco);
  qz_lc_finish(loc);
  qz_lc_widen_names(loc);
  return 0;
}

char *qz_setlocale_4(qz_locale *loc, int32_t category, const char *spec) {
  return qz_setlocale_dir(loc, category, spec, nullptr);
}

char *qz_setlocale_dir(qz_locale *loc, int32_t category, const char *spec,
                       const char *directory) {
  if (category < QZ_LC_ALL || category > QZ_LC_MESSAGES) {
    qz_set_error(loc, QZ_ERANGE);
    return nullptr;
  }
  // A null spec only asks for the current names and changes nothing.
  if (spec != nullptr) {
    if (std::strlen(spec) > QZ_SETLOCALE_SPEC_MAX) {
      qz_set_error(loc, QZ_ERANGE);
      return nullptr;
    }
    const int32_t first = category == QZ_LC_ALL ? QZ_LC_CTYPE : category;
    const int32_t last = category == QZ_LC_ALL ? QZ_LC_MESSAGES : category;
    // The character category goes first because qz_load_category compares every other category's
    // code set with it. A failure midway returns at once: categories already loaded keep their new
    // data and the object is not finished.
    for (int32_t c = first; c <= last; ++c) {
      char name[QZ_LC_NAME_MAX + 1];
      if (qz_load_category_spec(loc, c, spec, name, directory) != 0) {
        // Some failing steps leave no code behind, and callers such as qz_lc_load judge success by
        // the cell alone.
        if (cell_value(loc) == 0) qz_set_error(loc, QZ_ESETCAT);
        return nullptr;
      }
      // Stored only after a successful load, and as the name picked, so a native category is
      // recorded as "native" rather than by the file it came from.
      std::memcpy(loc->filename[c - 2], name, sizeof name);
    }
    qz_lc_finish(loc);
    qz_lc_widen_names(loc);
  }
  return qz_setlocale_result(loc, category);
}

char *qz_setlocale_result(qz_locale *loc, int32_t category) {
  // The caller owns the returned string and must free it, as qz_lc_load does.
  char *out = static_cast<char *>(qz_alloc(QZ_SETLOCALE_RESULT_SIZE));
  if (out == nullptr) {
    qz_set_error(loc, QZ_ENOMEM);
    return nullptr;
  }
  if (category != QZ_LC_ALL) {
    std::memcpy(out, loc->filename[category - 2], QZ_LC_FILENAME_SIZE);
    out[QZ_LC_FILENAME_SIZE - 1] = '\0';
    return out;
  }
  // Six entries of at most 11 + 3 + 31 + 3 bytes fit the buffer.
  size_t n = 0;
  for (int32_t c = QZ_LC_CTYPE; c <= QZ_LC_MESSAGES; ++c) {
    int w = std::snprintf(out + n, QZ_SETLOCALE_RESULT_SIZE - n, "%s = %.31s ; ",
                          qz_lc_category_keywords[c], loc->filename[c - 2]);
    if (w < 0) break;
    n += static_cast<size_t>(w);
    // snprintf returns the length it wanted to write, so n may pass the buffer's end and is pulled
    // back to leave room for the terminator.
    if (n >= QZ_SETLOCALE_RESULT_SIZE) {
      n = QZ_SETLOCALE_RESULT_SIZE - 1;
      break;
    }
  }
  out[n] = '\0';
  return out;
}

int32_t qz_load_category_spec(qz_locale *loc, int32_t category, const char *spec, char *name,
                              const char *directory) {
  if (pick_name(loc, category, spec, name) != 0) return -1;
  if (std::strcmp(name, kNative) == 0) return qz_load_native(loc, category, directory);
  // When a directory is given it is the only place searched; the usual data-file search is not
  // tried after it.
  FILE *fp = directory != nullptr ? open_in_dir(loc, directory, name)
                                  : qz_open_datafile(loc, name, "lc", "11");
  if (fp == nullptr) return -1;
  return load_opened(loc, category, fp);
}

int32_t qz_load_native(qz_locale *loc, int32_t category, const char *directory) {
  // The file is called native inside a given directory, but default.lco in the usual data-file
  // search.
  FILE *fp = directory != nullptr ? open_in_dir(loc, directory, kNative)
                                  : qz_open_datafile(loc, kDefaultLco, "lc", "11");
  if (fp == nullptr) return -1;
  return load_opened(loc, category, fp);
}

int32_t qz_load_category(qz_locale *loc, int32_t category, FILE *fp) {
  int32_t err = 0;
  char *csname = loc->csname[category - 2];
  // The header's code-set name goes straight into the locale's slot for this category, and a
  // return of 0 means failure here.
  if (qz_lco_read_header(fp, csname, &err) == 0) return fail(loc, err);

  int32_t cell = 0;
  const uint16_t mine = qz_cs_name2cs_num(&cell, csname, nullptr);
  const uint16_t ctype = qz_cs_name2cs_num(&cell, loc->csname[QZ_LC_CTYPE - 2], nullptr);
  // Code sets are compared by number rather than by spelling. For the character category both
  // names are the same slot, so the test passes; any other category must match the character
  // category already loaded.
  if (mine != ctype) return fail(loc, QZ_ECATCS);

  // The file holds a section for each category, and the reader starts at the marker of the one
  // wanted.
  if (!qz_lco_find_marker(fp, qz_lc_section_markers[category])) return fail(loc, QZ_EBADFILE);

  // Character and collation data are read straight into the locale. The other categories are read
  // into their record first and then installed, which read_install does for all four.
  switch (category) {
    case QZ_LC_CTYPE:
      return qz_ctype_read(fp, loc) != 0 ? -1 : 0;
    case QZ_LC_COLLATE:
      return qz_collate_read(fp, loc) != 0 ? -1 : 0;
    case QZ_LC_NUMERIC:
      return read_install(
          fp, loc, [loc](FILE *f, int32_t *e) { return qz_numeric_read(f, &loc->nmm.numeric, e); },
          qz_numeric_install, "numeric");
    case QZ_LC_MONETARY:
      return read_install(
          fp, loc,
          [loc](FILE *f, int32_t *e) { return qz_monetary_read(f, &loc->nmm.monetary, e); },
          qz_monetary_install, "monetary");
    case QZ_LC_TIME:
      return read_install(
          fp, loc, [loc](FILE *f, int32_t *e) { return qz_time_read(f, &loc->time, e); },
          qz_time_install, "time");
    case QZ_LC_MESSAGES:
      return read_install(
          fp, loc,
          [loc](FILE *f, int32_t *e) { return qz_messages_read(f, &loc->nmm.messages, e); },
          qz_messages_install, "messages");
    default:
      return fail(loc, QZ_ERANGE);
  }
}

int32_t qz_lc_load(qz_locale **out, const char *spec, const char *registry,
                   const char *directory) {
  if (spec == nullptr) spec = "";
  char fname[QZ_LC_FNAME_MAX];
  int32_t cell = 0;
  const char *name = spec;
  // If the spec cannot be turned into a file name, it serves as the name unchanged.
  if (qz_lc_spec2lc_fname(&cell, spec, fname, registry, nullptr) == 0) name = fname;

  // The name alone is the key, so the directory matters only when the object is not yet in the
  // list.
  if (qz_lc_cache_node *node = cache_find_name(name)) {
    ++node->refs;
    *out = node->loc;
    return 0;
  }
  if (qz_create_null_locale_4(out) != 0) return -1;
  qz_locale *loc = *out;
  // The string of names is not needed, so it is freed at once, and the error cell tells whether
  // the load worked.
  qz_destroystring(qz_setlocale_dir(loc, QZ_LC_ALL, name, directory));
  // On failure *out still holds the new object outside the list. The caller can read its error,
  // and qz_lc_unload frees it, since an object that is not listed counts as having no other
  // holder.
  if (cell_value(loc) != 0) return -1;

  auto *node = static_cast<qz_lc_cache_node *>(qz_alloc(sizeof(qz_lc_cache_node)));
  const size_t nl = std::strlen(name) + 1;
  char *copy = static_cast<char *>(qz_alloc(nl));
  // One test covers both allocations, so whichever succeeded is given back. The loaded locale is
  // left to the caller, unlisted.
  if (node == nullptr || copy == nullptr) {
    qz_free(node);
    qz_free(copy);
    return fail(loc, QZ_ENOMEM);
  }
  std::memcpy(copy, name, nl);
  node->name = copy;
  node->loc = loc;
  node->refs = 1;
  node->next = qz_lc_cache;
  qz_lc_cache = node;
  return 0;
}

void qz_lc_unload(qz_locale *loc) {
  if (loc == nullptr || is_sentinel(loc)) return;
  if (drop_reference(loc)) free_locale(loc);
}

void qz_free_nonshared_loc(qz_locale *loc) {
  if (loc == nullptr || is_sentinel(loc)) return;
  if (drop_reference(loc)) release_object(loc);
}

int32_t qz_copy_cat(qz_locale *dst, qz_locale *src, int32_t category) {
  if (dst == nullptr || is_sentinel(dst)) return -1;
  if (src == nullptr) return fail(dst, QZ_ENULLARG);
  if (category < QZ_LC_ALL || category > QZ_LC_MESSAGES) return fail(dst, QZ_ERANGE);
  const int32_t first = category == QZ_LC_ALL ? QZ_LC_CTYPE : category;
  const int32_t last = category == QZ_LC_ALL ? QZ_LC_MESSAGES : category;
  // All categories are checked before any is copied, so a refused request leaves the destination's
  // categories as they were.
  for (int32_t c = first; c <= last; ++c)
    if (copy_check_one(dst, src, c) != 0) return -1;
  // The destination is finished once all its categories are in place, so
  // that the code-set check sees the complete set rather than each step.
  int32_t r = 0;
  // Copying stops at the first failure, but the object is still finished for the categories that
  // did arrive.
  for (int32_t c = first; c <= last && r == 0; ++c) r = copy_one_cat(dst, src, c);
  qz_lc_finish(dst);
  return r;
}

int32_t qz_lc_cache_refs(const qz_locale *loc) {
  const qz_lc_cache_node *node = cache_find_obj(loc);
  // 0 means the object is not in the list; a listed one has at least 1.
  return node != nullptr ? node->refs : 0;
}

}  // extern "C"
