// Making and releasing locale objects: whole locales from default.lco,
// loading one category or all six from the files a locale name or
// the environment names, the process-wide reference-counted cache of loaded
// locales, and category sharing between objects.
//
// A locale name for one category: empty takes QZ_ALL, then the category's
// variable (QZ_CTYPE .. QZ_MESSAGES), then QZ_LANG (each when set and not
// empty), else "default.lco"; one holding the category's keyword takes the
// word after the next "=" (leading blanks skipped); anything else is the file
// name itself. "native" names the native locale. File names are at most 31
// characters; longer ones are refused with error 9, and so is a keyword that
// no "=" follows.
//
// Ownership: an object filled by qz_createlocale2_4, qz_setlocale_4 or
// qz_lc_load owns its categories; qz_copy_cat makes the destination share the
// source's data through a holder count (qz_locale::cat_refs), so that either
// object can be released first. qz_lc_unload and qz_free_nonshared_loc both
// release what the object owns and nothing that another object still holds.
// The cache is process-wide and unlocked.
#pragma once

#include <cstdint>
#include <cstdio>

#include "locale/qz_locale.h"

extern "C" {

enum {
  QZ_SETLOCALE_RESULT_SIZE = 311,  // result buffer of qz_setlocale_4
  QZ_SETLOCALE_SPEC_MAX = 311,     // longest locale name accepted
  QZ_LC_NAME_MAX = 31,             // longest locale object file name
  QZ_CREATE_PATH_MAX = 127,        // longest directory + "default.lco"
};

// ---- exported -------------------------------------------------------------
// qz_createlocale2_4 without a directory.
int32_t qz_createlocale_4(qz_locale **out);
// Whole locale from <directory>default.lco (the directory ends with its
// separator; a path above 127 characters is not tried), else from default.lco
// through the data-file search. 0; -1 with the error-3 or error-8 sentinel in
// *out, or the partly read object with its error cell set.
int32_t qz_createlocale2_4(qz_locale **out, const char *directory);
// Loads category 2..7, or all six for 1, from the locale name; a null
// locale name only queries. The new result string (one file name, or the
// long form "QZ_CTYPE = f ; ... QZ_MESSAGES = f ; "), freed with
// qz_destroystring; null with 3, 9, 8, 11, 51, 58 or 55 in the cell.
char *qz_setlocale_4(qz_locale *loc, int32_t category, const char *spec);
// The object of the locale name from the cache (count + 1) or newly loaded
// and cached. 0; -1 with the sentinel or the uncached object in *out (its
// cell holds the reason; release it with qz_lc_unload).
int32_t qz_lc_load(qz_locale **out, const char *spec, const char *registry,
                   const char *directory);
// Takes one reference; the last releases the object (logged "freeing locale
// 0x..."). Null and sentinels are ignored.
void qz_lc_unload(qz_locale *loc);
// As qz_lc_unload, for objects whose categories came from qz_copy_cat (no
// log line).
void qz_free_nonshared_loc(qz_locale *loc);
// Makes category 2..7 (or all six for 1) of dst share src's data. 0; -1 with
// 18 (src lacks a category), 19 (dst already has one), 9 (category out of
// range) or 3 in dst's cell; nothing is copied on 18 or 19.
int32_t qz_copy_cat(qz_locale *dst, qz_locale *src, int32_t category);

// ---- internal ---------------------------------------------------------------
char *qz_setlocale_dir(qz_locale *loc, int32_t category, const char *spec,
                       const char *directory);
// Picks the file name (name: QZ_LC_NAME_MAX + 1 bytes), opens it and loads
// the category. 0, or -1 with the error cell set.
int32_t qz_load_category_spec(qz_locale *loc, int32_t category, const char *spec, char *name,
                              const char *directory);
// Reads header, code-set check, section and installation of one category
// from an open stream (not closed). 0, or -1 with the error cell set.
int32_t qz_load_category(qz_locale *loc, int32_t category, FILE *fp);
int32_t qz_load_native(qz_locale *loc, int32_t category, const char *directory);
// The result string for a category (null with error 3).
char *qz_setlocale_result(qz_locale *loc, int32_t category);
// Number of holders of a cached object; 0 when it is not cached (tests).
int32_t qz_lc_cache_refs(const qz_locale *loc);

}  // extern "C"
