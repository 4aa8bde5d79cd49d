// The locale object: one loaded locale with its six categories, the tables
// derived from them for single-byte work, and the function slots through
// which the string, conversion and collation functions reach the
// implementation that fits the locale.
//
// This header also holds the category records that live inside the object
// (numeric, monetary, messages, the LC_TIME record and its era records) and
// the conventions record qz_lconv, so that every module of the library sees
// one definition of the object. Their readers and queries live in their own
// modules; this module empties and releases them.
#ifndef TAVL_LOCALE_QZ_LOCALE_H
#define TAVL_LOCALE_QZ_LOCALE_H

#include <stdint.h>
#include <stdio.h>

extern "C" {

typedef uint32_t qz_wchar;  // bytes of a multibyte character read big-endian

struct qz_byte_tree;  // locale/qz_bytetree.h
struct qz_trie_node;  // name trie of the time parser
struct qz_locale;

// Category numbers. Per-category arrays of the object are indexed by the
// category number minus 2.
enum qz_category {
  QZ_LC_ALL = 1,
  QZ_LC_CTYPE = 2,
  QZ_LC_COLLATE = 3,
  QZ_LC_NUMERIC = 4,
  QZ_LC_MONETARY = 5,
  QZ_LC_TIME = 6,
  QZ_LC_MESSAGES = 7,
};
enum { QZ_LC_NCATS = 6, QZ_LC_MAX_LEVELS = 8 };

// Indexed by category number 0..7; entries 0 and 1 are empty strings.
// Section markers: "### LC_CTYPE\n" .. "### LC_MESSAGES\n".
extern const char *const qz_lc_section_markers[8];
// Category keywords: "QZ_CTYPE" .. "QZ_MESSAGES".
extern const char *const qz_lc_category_keywords[8];

// ---- function slots -------------------------------------------------------
typedef int32_t (*qz_mbscoll_fn)(qz_locale *loc, const char *s1, const char *s2);
typedef int32_t (*qz_mbfscoll_fn)(qz_locale *loc, const char *s1, int32_t len1,
                                  const char *s2, int32_t len2);
typedef int32_t (*qz_mbsxfrm_fn)(qz_locale *loc, char *out, const char *s, int32_t out_size);
typedef int32_t (*qz_mbstowcs_fn)(qz_locale *loc, qz_wchar *out, const char *s, int32_t out_size);
typedef int32_t (*qz_mbfstowcfs_fn)(qz_locale *loc, qz_wchar *out, const char *s, int32_t n,
                                    int32_t out_size);

// ---- LC_CTYPE records -----------------------------------------------------
struct qz_user_class {
  int32_t number;
  char *name;  // at most 70 bytes
};
enum { QZ_USER_CLASS_NAME_MAX = 70 };

struct qz_case_pair {
  qz_wchar upper;
  qz_wchar lower;
};

// ---- LC_COLLATE records ---------------------------------------------------
struct qz_coll_expansion {
  int32_t count;
  qz_wchar *chars;
};
struct qz_coll_element {
  int32_t count;
  qz_wchar *chars;
  uint16_t index;  // collation index the element takes
};
// Per-byte collation rows derived from LC_COLLATE alone (qz_collate_load.h).
struct qz_coll_rows;

// ---- numeric, monetary and messages records -------------------------------
// A locale string: the bytes in the locale's code set ended by four zero
// bytes, and its wide form (null until the category is installed, and
// whenever the multibyte string is null).
struct qz_lc_string {
  char *mb;
  qz_wchar *wc;
};

// Group sizes, the one next to the decimal point first; count 0 = none.
struct qz_lc_grouping {
  int32_t count;
  int32_t sizes[15];
};

struct qz_lc_numeric {
  qz_lc_string decimal_point;
  qz_lc_string thousands_sep;
  qz_lc_grouping grouping;
  qz_lc_string positive_sign;
  qz_lc_string negative_sign;
};

enum { QZ_LC_NOT_AVAILABLE = 2147483647 };

struct qz_lc_monetary {
  qz_lc_string int_curr_symbol;
  qz_lc_string currency_symbol;
  qz_lc_string mon_decimal_point;
  qz_lc_string mon_thousands_sep;
  qz_lc_grouping mon_grouping;
  qz_lc_string positive_sign;
  qz_lc_string negative_sign;
  int32_t int_frac_digits;
  int32_t frac_digits;
  int32_t p_cs_precedes;
  int32_t p_sep_by_space;
  int32_t n_cs_precedes;
  int32_t n_sep_by_space;
  int32_t p_sign_posn;
  int32_t n_sign_posn;
};

struct qz_lc_messages {
  qz_lc_string yesexpr;
  qz_lc_string noexpr;
  qz_lc_string yesstr;
  qz_lc_string nostr;
};

// The block of the three category records inside the locale object.
struct qz_lc_nmm {
  qz_lc_numeric numeric;
  qz_lc_monetary monetary;
  qz_lc_messages messages;
};

// ---- LC_TIME record -------------------------------------------------------
// One parsed era description.
struct qz_era {
  int32_t direction;  // +1 or -1
  int32_t offset;
  int32_t start_day, start_month, start_year;
  int32_t end_day, end_month, end_year;  // all 0 when the end is open
  int32_t end_open;                      // 0 a date, 1 "+*", -1 "-*"
  char *name;
  char *name2;
  char *format;
  qz_wchar *wformat;
};

// Calendar kinds: 0 no LC_TIME data.
enum { QZ_CAL_NONE = 0, QZ_CAL_GREGORIAN = 1, QZ_CAL_HEBREW = 2, QZ_CAL_ISLAMIC = 3,
       QZ_CAL_ARABIC = 4 };

// Indexes of the seven formats.
enum {
  QZ_TFMT_D = 0,       // %x
  QZ_TFMT_D_T = 1,     // %c
  QZ_TFMT_T = 2,       // %X
  QZ_TFMT_T_AMPM = 3,  // %r
  QZ_TFMT_ERA_D = 4,   // %Ex
  QZ_TFMT_ERA_D_T = 5, // %Ec
  QZ_TFMT_ERA_T = 6,   // %EX
  QZ_TFMT_COUNT = 7
};

// Indexes of the eight name tries.
enum {
  QZ_TRIE_ABDAY = 0,
  QZ_TRIE_DAY = 1,
  QZ_TRIE_ABMON = 2,
  QZ_TRIE_MON = 3,
  QZ_TRIE_ERA_NAME2 = 4,
  QZ_TRIE_ERA_NAME = 5,
  QZ_TRIE_ALT_DIGIT = 6,
  QZ_TRIE_AMPM = 7,
  QZ_TRIE_COUNT = 8
};

struct qz_time_data {
  int32_t calendar;
  char *abday[7];  // Sunday first
  qz_wchar *wabday[7];
  char *day[7];
  qz_wchar *wday[7];
  char **abmon;
  qz_wchar **wabmon;
  int32_t abmon_count;
  char **mon;
  qz_wchar **wmon;
  int32_t mon_count;
  char *am;
  char *pm;
  qz_wchar *wam;
  qz_wchar *wpm;
  char **alt_digits;
  qz_wchar **walt_digits;
  int32_t alt_digit_count;
  qz_trie_node *tries[QZ_TRIE_COUNT];
  char *fmt[QZ_TFMT_COUNT];
  qz_wchar *wfmt[QZ_TFMT_COUNT];
  char **era_strings;
  qz_era **eras;
  int32_t era_count;
  char *era_joined;
  qz_wchar *wera_joined;
  char *alt_digits_joined;
  qz_wchar *walt_digits_joined;
};

// ---- conventions ----------------------------------------------------------
// Multibyte fields end with four zero bytes; grouping fields are one byte a
// group size ended by a zero byte; the eight values use 127 for "not
// available".
struct qz_lconv {
  char *decimal_point;
  qz_wchar *wdecimal_point;
  char *thousands_sep;
  qz_wchar *wthousands_sep;
  char *grouping;
  char *int_curr_symbol;
  qz_wchar *wint_curr_symbol;
  char *currency_symbol;
  qz_wchar *wcurrency_symbol;
  char *mon_decimal_point;
  qz_wchar *wmon_decimal_point;
  char *mon_thousands_sep;
  qz_wchar *wmon_thousands_sep;
  char *mon_grouping;
  char *positive_sign;
  qz_wchar *wpositive_sign;
  char *negative_sign;
  qz_wchar *wnegative_sign;
  char *num_positive_sign;
  qz_wchar *wnum_positive_sign;
  char *num_negative_sign;
  qz_wchar *wnum_negative_sign;
  char int_frac_digits;
  char frac_digits;
  char p_cs_precedes;
  char p_sep_by_space;
  char n_cs_precedes;
  char n_sep_by_space;
  char p_sign_posn;
  char n_sign_posn;
};

// ---- the locale object ----------------------------------------------------
enum { QZ_LC_CSNAME_SIZE = 21, QZ_LC_FILENAME_SIZE = 32 };
enum { QZ_COLL_NONE = 0, QZ_COLL_AS_SPECIFIED = 1, QZ_COLL_THAI = 2 };
enum { QZ_COLL_BACKWARD = 2 };

struct qz_locale {
  int32_t error;  // error cell

  // function slots
  qz_mbscoll_fn mbscoll;
  qz_mbfscoll_fn mbfscoll;
  qz_mbsxfrm_fn mbsxfrm;
  qz_mbstowcs_fn mbstowcs;
  qz_mbfstowcfs_fn mbfstowcfs;

  double case_expansion;  // 1.0 when empty; set by LC_CTYPE

  // single-byte tables: null unless the code set is single-byte
  unsigned char *upper_map;  // 256 bytes
  unsigned char *lower_map;  // 256 bytes
  uint16_t *class_table;     // 256 class masks
  int32_t single_byte;       // longest character of LC_CTYPE is one byte
  int32_t codeset_order;     // collate in code-set (byte) order

  // LC_CTYPE
  qz_byte_tree *codeset_tree;  // element: 16-bit class mask
  int32_t user_class_count;
  qz_user_class *user_classes;
  qz_byte_tree *case_tree;  // element: 16-bit index into case_pairs
  qz_case_pair *case_pairs; // entry 0 unused
  int32_t case_pair_count;  // entries 1..case_pair_count are valid

  // LC_COLLATE
  qz_byte_tree *coll_tree;  // element: 16-bit collation index
  int32_t coll_levels;      // 0..8
  int32_t coll_max_index;   // weight tables hold entries 0..coll_max_index
  int32_t coll_exp_count;
  int32_t coll_elem_count;
  int32_t coll_max_weight;
  int32_t coll_direction[QZ_LC_MAX_LEVELS];  // QZ_COLL_BACKWARD or forward
  uint16_t *coll_weights[QZ_LC_MAX_LEVELS];  // coll_max_index + 1 entries each
  qz_coll_expansion *coll_exps;
  qz_coll_element *coll_elems;
  int32_t coll_codeset_order;  // first number of the LC_COLLATE section
  qz_coll_expansion **coll_sb_exp[QZ_LC_MAX_LEVELS];  // 256 entries each
  int32_t *coll_elem_start;  // 256 flags; null without elements
  int32_t coll_mode;         // QZ_COLL_NONE / AS_SPECIFIED / THAI
  qz_coll_rows *coll_rows;   // derived at read; null when there are none

  qz_lc_nmm nmm;
  qz_time_data time;
  qz_lconv lconv;

  char csname[QZ_LC_NCATS][QZ_LC_CSNAME_SIZE];
  int32_t wcsname[QZ_LC_NCATS][QZ_LC_CSNAME_SIZE];
  char filename[QZ_LC_NCATS][QZ_LC_FILENAME_SIZE];
  int32_t wfilename[QZ_LC_NCATS][QZ_LC_FILENAME_SIZE];

  // Ownership of each category's data. Null: the object alone owns it. Else
  // the data is shared with other objects (qz_copy_cat) and this is the
  // count of holders, common to all of them: releasing the category takes
  // one from it, and only the last holder frees the data.
  int32_t *cat_refs[QZ_LC_NCATS];

  // codeset_tree when its root holds every byte 0x01-0x7F as a whole
  // character (set with the slots by qz_lc_tables), else null: a string of
  // such bytes is checked by their high bits alone.
  const qz_byte_tree *ascii_tree;
};

// Allocates an object with every category empty. 0, or -1 with the
// out-pointer holding the error-3 sentinel. Exported.
int32_t qz_create_null_locale_4(qz_locale **out);
// Sets category 2..7 to its empty state (does not release what it held).
// Other category numbers: error 9, nothing changes. Exported.
void qz_make_null_category(qz_locale *loc, int32_t category);
// Releases category 2..7's data and empties its two names; the counts are
// left for the caller to reset. Data shared with other objects (cat_refs)
// is freed only by its last holder; the others just clear their pointers.
// Other numbers: error 9. Exported.
void qz_free_category(qz_locale *loc, int32_t category);
// Derives the single-byte tables and sets the function slots. 0, or -1
// with error 3 (old tables and slots kept).
int32_t qz_lc_tables(qz_locale *loc);
// Chooses the three collation slots from the LC_COLLATE data.
void qz_lc_coll_slots(qz_locale *loc);
// The collation implementation qz_lc_coll_slots takes for the locale.
enum {
  QZ_COLL_IMPL_THAI = 0,     // __qz_thaismocoll, __qvt_qz_thaismoncoll, __qz_thaismoxfrm
  QZ_COLL_IMPL_SB_EXP = 1,   // __qz_is_mbscoll_exp pair
  QZ_COLL_IMPL_SB_ELEM = 2,  // __qz_is_mbscoll_elem pair
  QZ_COLL_IMPL_SB_BACK = 3,  // __qz_is_mbscoll_back pair
  QZ_COLL_IMPL_GENERAL = 4,  // __qz_im_mbscoll pair
};
int32_t qz_lc_coll_choice(const qz_locale *loc);
// Rebuilds the wide code-set and file names from the byte forms.
void qz_lc_widen_names(qz_locale *loc);

// Releases every category and the object itself (no sentinel check; the
// creation and cache functions use it). Null is ignored.
void qz_lc_destroy(qz_locale *loc);

// Releases and nulls the numeric / monetary fields of qz_lconv.
void qz_lconv_free_numeric(qz_locale *loc);
void qz_lconv_free_monetary(qz_locale *loc);

// Category operations of the numeric, monetary, messages and LC_TIME
// modules, declared here so the object, the file reader and those modules
// share one signature. The readers take the stream after the section's
// marker and store their error number in *err; 0 read, -1 failed.
void qz_numeric_make_null(qz_lc_numeric *rec);
void qz_monetary_make_null(qz_lc_monetary *rec);
void qz_messages_make_null(qz_lc_messages *rec);
void qz_time_make_null(qz_time_data *rec);
int32_t qz_numeric_read(FILE *fp, qz_lc_numeric *rec, int32_t *err);
int32_t qz_monetary_read(FILE *fp, qz_lc_monetary *rec, int32_t *err);
int32_t qz_messages_read(FILE *fp, qz_lc_messages *rec, int32_t *err);
int32_t qz_time_read(FILE *fp, qz_time_data *rec, int32_t *err);
// Rebuild the numeric / monetary fields of the locale's qz_lconv from its
// category record (the installation frees the old fields first).
void qz_lconv_build_numeric(qz_locale *loc);
void qz_lconv_build_monetary(qz_locale *loc);

// Implementations that the slots select; each lives in its own module (the
// multibyte-to-wide conversions are declared in qz_mbchar.h).
int32_t __qz_im_mbscoll(qz_locale *loc, const char *s1, const char *s2);
int32_t __qvt_qz_im_mbfscoll(qz_locale *loc, const char *s1, int32_t len1, const char *s2,
                             int32_t len2);
int32_t __qz_is_mbscoll_exp(qz_locale *loc, const char *s1, const char *s2);
int32_t __qvt_qz_is_mbfscoll_exp(qz_locale *loc, const char *s1, int32_t len1, const char *s2,
                                 int32_t len2);
int32_t __qz_is_mbscoll_elem(qz_locale *loc, const char *s1, const char *s2);
int32_t __qvt_qz_is_mbfscoll_elem(qz_locale *loc, const char *s1, int32_t len1, const char *s2,
                                  int32_t len2);
int32_t __qz_is_mbscoll_back(qz_locale *loc, const char *s1, const char *s2);
int32_t __qvt_qz_is_mbfscoll_back(qz_locale *loc, const char *s1, int32_t len1, const char *s2,
                                  int32_t len2);
int32_t qz_full_mbsxfrm(qz_locale *loc, char *out, const char *s, int32_t out_size);
int32_t __qz_thaismocoll(qz_locale *loc, const char *s1, const char *s2);
int32_t __qvt_qz_thaismoncoll(qz_locale *loc, const char *s1, int32_t len1, const char *s2,
                              int32_t len2);
int32_t __qz_thaismoxfrm(qz_locale *loc, char *out, const char *s, int32_t out_size);
// Releases a name trie (time parser module).
void qz_trie_free(qz_locale *loc, qz_trie_node *trie);

}  // extern "C"

#endif  // TAVL_LOCALE_QZ_LOCALE_H
