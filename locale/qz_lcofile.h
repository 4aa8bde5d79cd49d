// Locale object files (.lco): the header lines, the code-set line, the
// section markers, the LC_CTYPE section, the installation of each read
// category and the finishing of a whole locale.
//
// Layout: "FILE_TYPE=locale_object", "COMPILER_VERSION=11", a line whose
// number after its first '=' counts the header lines, the code-set line, and
// the six sections, each after its marker line ("### LC_CTYPE\n" ...), in the
// order of the category numbers. Lines before a marker are skipped.
#ifndef TAVL_LOCALE_QZ_LCOFILE_H
#define TAVL_LOCALE_QZ_LCOFILE_H

#include <cstdint>
#include <cstdio>

#include "locale/qz_locale.h"

extern "C" {

// Bounds of what an LC_CTYPE section may declare; larger counts are refused
// with error 11 before anything is allocated.
enum { QZ_LCO_MAX_USER_CLASSES = 4096, QZ_LCO_MAX_CASE_PAIRS = 65535 };

// Reads an open file into a new, empty locale object, installing each
// category; always closes the stream. 0 read; 1 failed, with the reason in
// the locale's error cell (11 framing, 51 version, 3 memory, 21 tree depth,
// or the section reader's number).
int32_t qz_lco_read_all(FILE *fp, qz_locale *loc);

// Header and code-set line. 1 with the name (at most 19 bytes kept, NUL-
// terminated) in csname; 0 with *err = 11 (line 1) or 51 (line 2).
int32_t qz_lco_read_header(FILE *fp, char csname[QZ_LC_CSNAME_SIZE], int32_t *err);

// Skips lines until one equal to marker starts a line. 1 found; 0 at end of
// file.
int32_t qz_lco_find_marker(FILE *fp, const char *marker);

// LC_CTYPE section into the locale's empty LC_CTYPE. 0, or -1 with the
// error cell set (3, 21 or 11 for malformed data). The case expansion factor
// is not trusted: a factor smaller than what the case pairs really do (a
// character of d bytes whose partner's multibyte form is longer than factor
// times d) is refused with 11, so that a buffer sized from the factor always
// holds a case conversion.
int32_t qz_ctype_read(FILE *fp, qz_locale *loc);

// Element reader of the LC_CTYPE and LC_COLLATE trees: 4 hex digits into a
// 16-bit element.
void qz_read_elem16(FILE *fp, void *dest, uint32_t size);

// Largest 16-bit element that a look-up of tree can return (the elements of
// every end byte and the default element where a node without element block
// ends characters); 0 for an empty tree.
uint16_t qz_lco_tree_max_elem16(const qz_byte_tree *tree);

// Steps shared by every category installation: -1 without a code-set tree or
// when qz_lc_tables fails; 0 with error 57 when no LC_CTYPE has been read;
// else 1.
int32_t qz_lc_install_begin(qz_locale *loc);

// Installation of a read category: 1 installed, 0 with error 57, -1 failed.
int32_t qz_numeric_install(qz_locale *loc);
int32_t qz_monetary_install(qz_locale *loc);
int32_t qz_messages_install(qz_locale *loc);
// LC_TIME's installation lives with the era and name-trie code.
int32_t qz_time_install(qz_locale *loc);

// Wide form of a string ended by four zero bytes through the locale's
// mbstowcs slot. Null gives null and 0; -1 with error 3 (no memory) or the
// conversion's error, *out null.
int32_t qz_lc_widen(qz_locale *loc, qz_wchar **out, const char *s);

// After a whole locale is in place: sets the single-byte and code-set-order
// flags, refreshes tables and slots, and stores 12 when the code sets of
// LC_CTYPE and of LC_COLLATE, LC_NUMERIC, LC_MONETARY or LC_TIME differ
// (still 0). -1 when the tables cannot be made.
int32_t qz_lc_finish(qz_locale *loc);

}  // extern "C"

#endif  // TAVL_LOCALE_QZ_LCOFILE_H
