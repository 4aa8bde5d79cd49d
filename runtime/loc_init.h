// Client locale start-up: the client, database and server locales and the
// code-set converters between them, made once per process and kept in
// loc_state; the 18 functions that the client runtime installs into the locale
// library's external-function table; the per-thread locale and
// value-conversion error words.
//
// Modes: 1 the client program (CLIENT_LOCALE, else the LC_* names when DBNLS
// is 1 or 2, else en_US.819), 2 the server side (SERVER_LOCALE as the
// database locale), 4 the compatibility start-up (DB_LOCALE, the LC_* names,
// DBCODESET). Start-up is lazy: loc_ensure_init runs it with the remembered
// mode until one succeeds.
//
// Start-up error codes (loc_map_error of the thread's locale error):
//   -23101 the locale categories cannot be loaded (library errors 8, 9, 11, 21)
//   -23102 memory allocation failed (library error 3, environment status -2)
//   -23104 a code-set conversion object file cannot be opened
//   -23109 DBNLS is set, CLIENT_LOCALE is not, and LC_CTYPE begins with "0"
//   -23110 an environment operation failed (environment statuses -1, -3..-8)
//   -23115 the categories have different code sets (library errors 12, 58)
// Any other library error passes through unchanged.
//
// loc_state is process-wide and unlocked: start-up runs before threads share
// the client stack; the busy flag only guards re-entry from the same thread
// (start-up reads settings through env_get, whose first use makes the client
// record, which calls loc_ensure_init again).
#pragma once
#include <stdint.h>

#include "locale/qz_convert.h"
#include "locale/qz_frame.h"
#include "locale/qz_locale.h"

enum {
  LOC_MODE_CLIENT = 1,
  LOC_MODE_SERVER = 2,
  LOC_MODE_COMPAT = 4,
  LOC_NAME_MAX = 36,   // longest category name kept
  LOC_SPEC_MAX = 285,  // longest locale name loc_load_locale takes
};

enum {
  LOC_ERR_LOAD = -23101,
  LOC_ERR_NOMEM = -23102,
  LOC_ERR_BADCHAR = -23103,
  LOC_ERR_CVFILE = -23104,
  LOC_ERR_DBNLS_CTYPE = -23109,
  LOC_ERR_ENV = -23110,
  LOC_ERR_BADARG = -23112,
  LOC_ERR_CONVERT = -23113,
  LOC_ERR_MIXED_CS = -23115,
};

// Category names in loc_state order.
enum { LOC_CAT_CTYPE, LOC_CAT_COLLATE, LOC_CAT_NUMERIC, LOC_CAT_MONETARY, LOC_CAT_TIME,
       LOC_CAT_MESSAGES, LOC_CAT_COUNT };

struct loc_state_rec {
  int16_t mode;                  // mode of the last successful loc_init (initially 1)
  uint16_t done_mask;            // OR of the modes whose start-up succeeded
  int32_t busy;                  // 1 while a start-up runs
  qz_locale *client_locale;      // the client locale object
  qz_locale *db_locale;          // mode 1: the client locale; mode 2: the server locale
  qz_cv *cv_client_to_db;        // text sent to the server
  qz_cv *cv_db_to_client;        // text received from the server
  qz_cv *cv_client_to_os;        // file names before an OS call
  qz_cv *cv_os_to_client;        // 8-bit values of the process environment
  char cat_names[LOC_CAT_COUNT][LOC_NAME_MAX + 1];  // "0": a category with no name
  int32_t dbnls;                 // see loc_init_client / loc_init_compat
  int32_t fs_8bit;               // from QZS8BITFSYS (initially 1); nothing reads it
};

extern "C" {
// The process's locale state. A null converter means no conversion.
extern loc_state_rec loc_state;
// The client locale object of the last successful start-up (null before
// one): the data entry through which the SQL client library hands the
// client locale to its importers.
extern qz_locale *loc_client_locale;

// Installs the hooks, then runs the mode's start-up unless it succeeded
// before: 0; -1 when a hook cannot be installed (mode other than 1, 2, 4);
// else the start-up error code (also in loc_get_error).
int32_t loc_init(int32_t mode);
// 0 at once when a start-up succeeded or one is under way; else loc_init of
// the remembered mode.
int32_t loc_ensure_init(void);
// Installs the 18 hooks in the order errno, getenv, malloc, free, fopen,
// fclose, fgetc, getc, ungetc, fgets, fwrite, feof, ferror, currtime,
// currdate, putenv, fseek, ftell; stops at the first failure. 0, or -1.
int32_t loc_install_hooks(int32_t mode);

// The thread's last locale error (-406 without a thread state); the setter
// stores and returns its value (and returns -406 when it cannot store).
int32_t loc_get_error(void);
int32_t loc_set_error(int32_t code);
// The same for the last value-conversion error.
int32_t val_get_error(void);
int32_t val_set_error(int32_t code);

// Maps the thread's locale error to its start-up code, stores and returns it.
int32_t loc_map_error(void);
// Loads a locale name (short, or long with the QZ_* keywords) into a
// new locale object. flags[i] is 1 for each category (loc_state order) that a
// locale file named, 0 for one taken as an OS locale path. 0, or -1 with the
// locale error set (a null or over-long locale name: -23101).
int32_t loc_load_locale(qz_locale **out, const char *spec, int32_t flags[LOC_CAT_COUNT]);
// Loads the four converters of loc_state: database/client pair when db is
// given and both code sets are known, OS-side/client pair when both are
// known. 0; with db given, a failed load sets and returns -23102 (memory) or
// -23104; without db failures are ignored.
int32_t loc_load_converters(const char *db, const char *client, const char *os,
                            const char *client2);
// Rewrites name (LOC_NAME_MAX + 1 bytes) in place: a locale name
// that maps to a locale file becomes the short locale name of that file
// (en_US.8859-1 -> en_US.819); any other name is cut to 36 characters.
void loc_normalise_name(char *name);

// The hooks (exported so that tests and other hosts can call them).
const char *loc_hook_getenv(const char *name);
int32_t *loc_hook_errno(void *obj);
int loc_hook_fclose(FILE *fp);
int loc_hook_feof(FILE *fp);
int loc_hook_ferror(FILE *fp);
int loc_hook_fgetc(FILE *fp);
char *loc_hook_fgets(char *buf, int size, FILE *fp);
FILE *loc_hook_fopen(const char *path, const char *mode);
void loc_hook_free(void *p);
int loc_hook_fseek(FILE *fp, int32_t offset, int origin);
int32_t loc_hook_ftell(FILE *fp);
size_t loc_hook_fwrite(const void *buf, size_t size, size_t count, FILE *fp);
int loc_hook_getc(FILE *fp);
void *loc_hook_malloc(size_t size);
int loc_hook_ungetc(int c, FILE *fp);
// "name=value": the name (at most 79 characters) before the first '=' is set
// to the rest, copied (setenv); the caller's text is not kept. 0, or -1 with
// no '=', an empty or over-long name, or when the environment refuses.
int loc_hook_putenv(char *string);
// Today's local date (month, day, four-digit year): 0; -1 for a null record.
int loc_hook_currdate(qz_date *d);
// The local time broken down, fraction and the two last words 0: 0; -1 when
// the broken-down time is not available.
int loc_hook_currtime(qz_tm *t);
}

// The hook installed in each slot, in installation order (tests).
struct loc_hook_slot {
  int32_t slot;
  qz_ext_func fn;
};
extern const loc_hook_slot loc_hook_order[QZ_EXT_NSLOTS];
