// Locale names and the file names derived from them.
//
// Short spec:  ll_tt[.codeset[@mod]]            e.g. en_us.8859-1@euro
// Long spec:   KEYWORD = short ; KEYWORD = short ; ...
//              keywords QZ_CTYPE QZ_COLLATE QZ_TIME QZ_MONETARY QZ_NUMERIC
//              QZ_MESSAGES; pieces joined by " ; ".
// Locale object file name: ll_tt/XXXX<mod>.lco (XXXX: the code-set number in
// four lower-case hex digits). With a directory, each file name of a long
// spec's file-name form is preceded by the directory and one byte 0xFF.
// Normal form: ll_TT.<decimal code-set number>[@mod].
//
// All character tests are ASCII. Outputs have no length argument; every
// function's comment gives the largest output it writes (terminator
// included), and every intermediate is bounded internally. Directories longer
// than QZ_LC_DIR_MAX bytes are refused (error 7). Inputs are never modified.
// The error object receives the error number through its error cell.
#pragma once

#include <cstdint>

extern "C" {

enum {
  QZ_LC_DIR_MAX = 1000,        // longest directory accepted
  QZ_LC_SHORT_FNAME_MAX = 19,  // ll_tt/XXXXmmmm.lco + NUL
  QZ_LC_FNAME_MAX = 6208,      // long file-name form with a directory (202 without)
  QZ_LC_MSG_DNAME_MAX = 11,    // ll_tt/XXXX + NUL
  QZ_LC_CV_FNAME_MAX = 1014,   // directory, 0xFF, XXXXYYYY.cvo + NUL
  QZ_LC_PIECES_SPEC_MAX = 17,  // ll_tt.hhhhh@mmmm + NUL
  QZ_LC_NORM_SHORT_MAX = 17,   // ll_TT.65535@mmmm + NUL
  QZ_LC_NORM_MAX = 190,        // six normalised pieces, each with " ; "
  QZ_LC_LONG_MAX = 283,        // six pieces of ll_tt.<21-char name>@mmmm
  QZ_LC_SHORT_MAX = 33,        // ll_tt.<21-char name>@mmmm + NUL
};

// Category numbers of qz_lc_spec2category.
enum {
  QZ_CAT_CTYPE = 2,
  QZ_CAT_COLLATE = 3,
  QZ_CAT_NUMERIC = 4,
  QZ_CAT_MONETARY = 5,
  QZ_CAT_TIME = 6,
  QZ_CAT_MESSAGES = 7,
};

// Core short-spec parser: reads ll_tt.codeset[@mod] at *in, writes its file
// name ll_tt/XXXXmod.lco (at most 18 bytes, no terminator) at *out, stores the
// code-set number, and advances both cursors. 1 on success, 0 on failure
// (no error of its own; the code-set look-up may have set one).
int32_t qz_lc_short2fname(void *err, const char **in, char **out, uint16_t *csnum,
                          const char *registry);

// Spec (short, or long with 1..6 distinct pieces, trailing " ; " optional and
// copied) to its file name / file-name form; all code-set numbers equal.
// Largest output QZ_LC_FNAME_MAX (202 without a directory; 19 for a short
// spec, where the directory is not used). 0; -1 with error 7.
int32_t qz_lc_spec2lc_fname(void *err, const char *spec, char *out, const char *registry,
                            const char *dir);

// Code-set number of a short spec, of a long spec (every piece followed by
// " ; ", numbers equal) or of a bare code-set name. QZ_CS_UNKNOWN on failure.
uint16_t qz_lc_spec2cs_num(void *err, const char *spec, const char *registry);

// Message directory name ll_tt/XXXX of the locale name (the QZ_MESSAGES piece of a
// long spec). Writes exactly 11 bytes. 0; -1 with error 7.
int32_t qz_lc_spec2msg_dname(void *err, const char *spec, char *out, const char *registry,
                             const char *dir);

// [dir 0xFF]XXXXYYYY.cvo from the low 16 bits of each number. Largest output
// QZ_LC_CV_FNAME_MAX; a directory longer than QZ_LC_DIR_MAX gives "".
void qz_cs_nums2cv_fname(void *err, uint32_t first, uint32_t second, char *out, const char *dir);

// ll_tt.codeset[@mod] from pieces: code set of hex digits (at most 5 kept),
// modifier cut to 4. Largest output QZ_LC_PIECES_SPEC_MAX. 0; -1 with error 7
// (written only when err is not null).
int32_t qz_lc_pieces2lc_spec(void *err, const char *lang_terr, const char *codeset,
                             const char *modifier, char *out);

// Splits ll_tt/XXXXmod.lco (or ll_tt\XXXX...): lang_terr gets ll_TT (6
// bytes), codeset the number in decimal (at most 6 bytes), modifier up to 4
// characters before the first '.' (5 bytes). 0; -1 with error 7 (written only
// when err is not null).
int32_t qz_lc_fname2lc_pieces(void *err, const char *fname, char *lang_terr, char *codeset,
                              char *modifier);

// Normal form of a short spec (EN_us.Latin-1 -> en_US.819). Largest output
// QZ_LC_NORM_SHORT_MAX. 0; -1.
int32_t __qz_lc_short_spec2lc_short_norm(void *err, const char *spec, char *out,
                                         const char *registry);

// Normal form of a short spec, or of a long spec of exactly six pieces each
// followed by " ; ". Largest output QZ_LC_NORM_MAX. 0; -1.
int32_t qz_lc_spec2lc_norm(void *err, const char *spec, char *out, const char *registry);

// Short spec to a long spec of six pieces with the lower-cased value, no " ; "
// after the last. Largest output QZ_LC_LONG_MAX. 0; -1 (7, or the code-set
// look-up's error).
int32_t qz_lc_short2lc_long(void *err, const char *spec, char *out, const char *registry);

// 0 when str is a well-formed long spec (syntax only); -1 with error 7.
int32_t qz_is_lc_spec(void *err, const char *str);

// The common short value of a long spec whose six values agree ignoring case,
// lower-cased. Largest output QZ_LC_SHORT_MAX. 0; -1 (7, or the code-set
// look-up's error).
int32_t qz_lc_spec2lc_short(void *err, const char *spec, char *out, const char *registry);

// The value of one category (2..7) of a long spec with all six keywords:
// language and territory lower-cased, code set and modifier as written.
// Largest output QZ_LC_SHORT_MAX. 0; -1 (9 for a category outside 2..7, with
// nothing written; 7; or the code-set look-up's error).
int32_t qz_lc_spec2category(void *err, const char *spec, int32_t category, char *out,
                            const char *registry);

// Long spec from its file-name form (all six keywords; each file must exist:
// dir/fname when a directory is given, else the data-file search in "lc",
// version "11"). Largest output QZ_LC_NORM_MAX. 0; -1 with error 7 or 15.
int32_t qz_lc_fname2lc_spec(void *err, const char *fnames, char *out, const char *dir);

}  // extern "C"
