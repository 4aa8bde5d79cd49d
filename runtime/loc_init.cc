// Client locale start-up in its three modes, locale loading by locale name,
// the converters between the client, database and OS-side code sets, and the
// per-thread error words.
#include "runtime/loc_init.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "locale/qz_codeset.h"
#include "locale/qz_locname.h"
#include "locale/qz_setlocale.h"
#include "runtime/date_text.h"
#include "runtime/env_settings.h"
#include "runtime/rt_state.h"

// Set at the end of a successful loc_init. Until then the start-up code works through
// loc_state.client_locale.
qz_locale *loc_client_locale = nullptr;
// The initial mode is the client one, which is what loc_ensure_init starts when no loc_init came
// before it.
loc_state_rec loc_state = {LOC_MODE_CLIENT, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, {}, 0, 1};

namespace {

// Keywords of the long locale name in loc_state category order.
const char *const k_keywords[LOC_CAT_COUNT] = {"QZ_CTYPE",    "QZ_COLLATE", "QZ_NUMERIC",
                                               "QZ_MONETARY", "QZ_TIME",    "QZ_MESSAGES"};
// The LC_* variables of the first five categories.
const char *const k_lc_vars[5] = {"LC_CTYPE", "LC_COLLATE", "LC_NUMERIC", "LC_MONETARY",
                                  "LC_TIME"};

const char k_default_locale[] = "en_US.819";

// Pairs a DBCODESET value with the full locale name it stands for. Several values may share one
// locale: "ksc", "ksc1" and "ks5601" all give ko_KR.ksc.
struct dbcodeset_row {
  const char *codeset;
  const char *locale;
};
const dbcodeset_row k_dbcodeset_table[] = {
    {"ascii", "en_US.8859-1"}, {"gb", "zh_CN.gb"},        {"ksc1", "ko_KR.ksc"},
    {"ksc", "ko_KR.ksc"},      {"big5", "zh_TW.big5"},    {"sbig5", "zh_TW.sbig5"},
    {"ccdc", "zh_TW.ccdc"},    {"cccii", "zh_TW.cccii"},  {"8859-1", "en_US.8859-1"},
    {"gb2312", "zh_CN.gb"},    {"ks5601", "ko_KR.ksc"},   {"jis208", "ja_JP.ujis"},
    {"sjis208", "ja_JP.sjis"}, {"sjis", "ja_JP.sjis"},    {"ujis", "ja_JP.ujis"},
};

// A null name is stored as empty text. The "" source is there because memcpy may not be given a
// null pointer even for zero bytes.
void put_name(int32_t cat, const char *name) {
  char *dst = loc_state.cat_names[cat];
  size_t n = name ? strnlen(name, LOC_NAME_MAX) : 0;
  memcpy(dst, name ? name : "", n);
  dst[n] = '\0';
}

// Copies at most 36 characters of src and a terminator.
void copy_cut(char *dst, const char *src) {
  size_t n = strnlen(src, LOC_NAME_MAX);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

void put_all_names(const char *name) {
  for (int32_t i = 0; i < LOC_CAT_COUNT; ++i) put_name(i, name);
}

// A copy of a setting (empty when unset): later environment writes may
// replace the text env_get handed out.
std::string setting(const char *name) {
  const char *v = env_get(name);
  return v ? std::string(v) : std::string();
}

// A null name yields QZ_CS_UNKNOWN, the value on which loc_load_converters skips a pair.
uint16_t cs_of(const char *spec) {
  int32_t err = 0;
  return spec ? qz_lc_spec2cs_num(&err, spec, nullptr) : static_cast<uint16_t>(QZ_CS_UNKNOWN);
}

// Stores an environment status as the locale error; true when it failed.
bool env_failed(int32_t status) {
  if (status == 0) return false;
  loc_set_error(status);
  return true;
}

// The value that follows keyword and " = " in a long locale name, at most
// 36 characters; empty when the keyword is missing.
std::string spec_value(const char *spec, const char *keyword) {
  // For "QZ_CTYPE = en_US.819 ; QZ_COLLATE = ..." and the keyword QZ_CTYPE this returns
  // "en_US.819": blanks and one '=' are passed over, and the value ends at a blank, a ';' or the
  // length limit.
  const char *p = strstr(spec, keyword);
  if (p == nullptr) return std::string();
  p += strlen(keyword);
  while (*p == ' ') ++p;
  if (*p == '=') ++p;
  while (*p == ' ') ++p;
  size_t n = 0;
  while (p[n] != '\0' && p[n] != ' ' && p[n] != ';' && n < LOC_NAME_MAX) ++n;
  return std::string(p, n);
}

// The locale file of a short locale name into fname, or false.
bool short_to_file(const std::string &value, char *fname) {
  // fname must hold QZ_LC_FNAME_MAX bytes, and its contents count only when the result is true.
  if (value.empty()) return false;
  int32_t err = 0;
  return qz_lc_spec2lc_fname(&err, value.c_str(), fname, nullptr, nullptr) == 0;
}

// Rewrites a locale name into the per-category file names qz_setlocale_4
// loads; on the retry every category is taken as its OS locale path.
std::string spec_to_files(const char *spec, int32_t flags[LOC_CAT_COUNT], bool retry) {
  // flags records the choice for each category: 1 when the name mapped to a locale file, 0 when it
  // became an "os/" path. The callers later use it to decide which stored names to normalise.
  char fname[QZ_LC_FNAME_MAX];
  // A long name is recognised by its QZ_CTYPE keyword. Any other text is one short name that
  // serves all categories, so they share one flag value.
  const bool is_long = strstr(spec, "QZ_CTYPE") != nullptr;
  if (!is_long) {
    bool file = !retry && short_to_file(spec, fname);
    for (int32_t i = 0; i < LOC_CAT_COUNT; ++i) flags[i] = file ? 1 : 0;
    return file ? std::string(fname) : "os/" + std::string(spec);
  }
  std::string out;
  for (int32_t i = 0; i < LOC_CAT_COUNT; ++i) {
    std::string value = spec_value(spec, k_keywords[i]);
    bool file = !retry && short_to_file(value, fname);
    flags[i] = file ? 1 : 0;
    out += k_keywords[i];
    out += " = ";
    out += file ? std::string(fname) : "os/" + value;
    out += " ; ";
  }
  return out;
}

// Must follow the load that filled flags. Names that went through an OS path keep the spelling
// they were given.
void normalise_flagged(const int32_t flags[LOC_CAT_COUNT]) {
  for (int32_t i = 0; i < LOC_CAT_COUNT; ++i)
    if (flags[i]) loc_normalise_name(loc_state.cat_names[i]);
}

// Builds the form that spec_value takes apart again, so the blanks, the '=' and the ';' have to
// stay in step with it.
std::string long_spec(const char names[LOC_CAT_COUNT][LOC_NAME_MAX + 1]) {
  std::string s;
  for (int32_t i = 0; i < LOC_CAT_COUNT; ++i) {
    s += k_keywords[i];
    s += " = ";
    s += names[i];
    s += " ; ";
  }
  return s;
}

// Mode 1: the client program.
int32_t init_client() {
  // The category names come from CLIENT_LOCALE when it is set, otherwise from the LC_* variables
  // when DBNLS is on, otherwise from the default locale. The rest of the start-up reads them from
  // loc_state, so they have to be in place first.
  int32_t err = 0;
  qz_cache_registry(&err, nullptr);  // a failure leaves the built-in aliases in force
  const int32_t nls = env_dbnls_mode();
  const std::string client = setting("CLIENT_LOCALE");
  const bool client_set = !client.empty();
  int32_t flags[LOC_CAT_COUNT] = {};
  qz_locale *loc = nullptr;

  if (client_set) {
    if (loc_load_locale(&loc, client.c_str(), flags) != 0) return -1;
    put_all_names(client.c_str());
  } else if (nls != 0) {
    for (int32_t i = 0; i < 5; ++i) put_name(i, setting(k_lc_vars[i]).c_str());
    // There is no variable for messages in k_lc_vars, so that category follows LC_CTYPE.
    put_name(LOC_CAT_MESSAGES, loc_state.cat_names[LOC_CAT_CTYPE]);
    // A character-type name starting with '0' ends the start-up before any load is tried.
    if (loc_state.cat_names[LOC_CAT_CTYPE][0] == '0') return loc_set_error(LOC_ERR_DBNLS_CTYPE);
    if (loc_load_locale(&loc, long_spec(loc_state.cat_names).c_str(), flags) != 0) return -1;
  } else {
    if (loc_load_locale(&loc, k_default_locale, flags) != 0) return -1;
    put_all_names(k_default_locale);
    if (env_failed(env_set_process("CLIENT_LOCALE", "en_US.8859-1"))) return -1;
  }
  loc_state.client_locale = loc;
  // Comes before the names are exported to LC_* and before the character-type name serves as the
  // database locale, so both see the normalised form.
  normalise_flagged(flags);

  // CLIENT_LOCALE has precedence over the LC_* variables; writing its names back keeps those
  // variables in agreement with the locale in use.
  if (client_set && nls != 0) {
    for (int32_t i = 0; i < 5; ++i)
      if (env_failed(env_set_process(k_lc_vars[i], loc_state.cat_names[i]))) return -1;
  }
  // Without DB_LOCALE the database is taken to use the client's character-type locale. The choice
  // is written back to the settings only when CLIENT_LOCALE was given and DBNLS is off.
  std::string db = setting("DB_LOCALE");
  if (db.empty()) {
    db = loc_state.cat_names[LOC_CAT_CTYPE];
    if (client_set && nls == 0 && env_failed(env_set_process("DB_LOCALE", db.c_str()))) return -1;
  }
  // Both pointers refer to one object in this mode, so releasing it through one leaves the other
  // dangling. Server start-up loads two separate objects.
  loc_state.db_locale = loc;
  loc_state.dbnls = nls;
  const char *ctype = loc_state.cat_names[LOC_CAT_CTYPE];
  // The client name also serves as the OS-side name. Because the database name is not null, a
  // converter that fails to load ends the start-up here, unlike in the other two modes.
  if (loc_load_converters(db.c_str(), ctype, ctype, ctype) != 0) return -1;
  // The DATE setting is part of the client locale's start-up.
  if (datefmt_init() != 0) return -1;
  return 0;
}

// Mode 2: the server side; SERVER_LOCALE is the database locale.
int32_t init_server() {
  // The client side is fixed to the default locale and loaded first. The second load overwrites
  // flags, and no names are normalised in this mode.
  int32_t flags[LOC_CAT_COUNT] = {};
  qz_locale *client = nullptr;
  if (loc_load_locale(&client, k_default_locale, flags) != 0) return -1;
  loc_state.client_locale = client;
  put_all_names(k_default_locale);
  const std::string server_set = setting("SERVER_LOCALE");
  const std::string server = server_set.empty() ? std::string(k_default_locale) : server_set;
  qz_locale *db = nullptr;
  if (loc_load_locale(&db, server.c_str(), flags) != 0) return -1;
  loc_state.db_locale = db;
  if (server_set.empty() && env_failed(env_push_value("SERVER_LOCALE", k_default_locale)))
    return -1;
  // The null database name skips the client and database pair and makes loc_load_converters return
  // 0 even when a load fails, so the server starts without these converters. The server locale
  // takes the OS-side place.
  loc_load_converters(nullptr, nullptr, server.c_str(), k_default_locale);
  // As in mode 1, the DATE setting is part of the start-up.
  if (datefmt_init() != 0) return -1;
  return 0;
}

// Splits a normalised name into language_territory, code set and modifier
// through its locale file name; false when it does not map to one.
bool split_name(const char *name, char *lang, char *cs, char *mod) {
  // The name goes through its locale file name because the pieces are derived from that form. The
  // three output buffers are 8 bytes each in the callers.
  char fname[QZ_LC_FNAME_MAX];
  if (!short_to_file(name, fname)) return false;
  return qz_lc_fname2lc_pieces(nullptr, fname, lang, cs, mod) == 0;
}

// The short locale name of lang/mod of `from` with the code set of `ctype`;
// `fallback` when either does not split.
std::string with_ctype_codeset(const char *from, const char *ctype, const char *fallback) {
  // Language and modifier come from the first split and the code set from the second: l1, c2, m1.
  // A category then keeps its own language while sharing the code set of the character-type
  // category; a load that reports QZ_EMIXEDCS counts as failed.
  char l1[8], c1[8], m1[8], l2[8], c2[8], m2[8];
  char out[QZ_LC_PIECES_SPEC_MAX + 8];
  if (split_name(from, l1, c1, m1) && split_name(ctype, l2, c2, m2) &&
      qz_lc_pieces2lc_spec(nullptr, l1, c2, m1, out) == 0)
    return out;
  return fallback;
}

bool all_equal() {
  for (int32_t i = 1; i < LOC_CAT_COUNT; ++i)
    if (strcmp(loc_state.cat_names[i], loc_state.cat_names[0]) != 0) return false;
  return true;
}

// The locale name of the compatibility start-up from the category names.
std::string compat_spec(const std::string &client, int32_t nls) {
  // Works on a copy, so the names in loc_state stay as the settings gave them even when the
  // returned name differs from them.
  char names[LOC_CAT_COUNT][LOC_NAME_MAX + 1];
  memcpy(names, loc_state.cat_names, sizeof names);
  const char *ctype = names[LOC_CAT_CTYPE];
  const bool same_collate = strcmp(ctype, names[LOC_CAT_COLLATE]) == 0;
  // Overwrites the categories from numeric onward; character type and collation keep their own
  // names. The parameter is a string, so passing ctype, which points into names, copies the text
  // before the loop writes.
  auto others = [&](const std::string &v) {
    for (int32_t i = LOC_CAT_NUMERIC; i < LOC_CAT_COUNT; ++i) copy_cut(names[i], v.c_str());
  };
  // Without CLIENT_LOCALE and with DBNLS off, a short name is enough when character type and
  // collation agree. Otherwise the long form keeps the separate collation and gives the remaining
  // categories the character-type name.
  if (client.empty()) {
    if (nls == 0) {
      if (same_collate) return std::string(ctype);
      others(ctype);
      return long_spec(names);
    }
    // With DBNLS on, the categories may differ on purpose, so each keeps its language and takes
    // over just the code set of the character type.
    if (all_equal()) return std::string(ctype);
    for (int32_t i = LOC_CAT_NUMERIC; i < LOC_CAT_COUNT; ++i) {
      std::string v = with_ctype_codeset(names[i], ctype, names[i]);
      copy_cut(names[i], v.c_str());
    }
    return long_spec(names);
  }
  // The comparison uses normalised copies, so two spellings of one locale count as equal. The
  // returned name still has the original spelling.
  char norm_client[LOC_NAME_MAX + 1], norm_ctype[LOC_NAME_MAX + 1];
  copy_cut(norm_client, client.c_str());
  copy_cut(norm_ctype, ctype);
  loc_normalise_name(norm_client);
  loc_normalise_name(norm_ctype);
  if (strcmp(norm_client, norm_ctype) == 0) {
    if (all_equal() || same_collate) return std::string(ctype);
    others(ctype);
    return long_spec(names);
  }
  // The client locale differs from the character-type one: numeric and later categories take the
  // client's language with the character type's code set, while character type and collation stay
  // as they are.
  others(with_ctype_codeset(norm_client, ctype, norm_client));
  return long_spec(names);
}

// Mode 4: the compatibility start-up.
int32_t init_compat() {
  const int32_t nls = env_dbnls_mode();
  // Any mode other than 1, including 0, is recorded as 2. The decisions below use the local nls,
  // which still tells off from on.
  loc_state.dbnls = nls == 1 ? 1 : 2;
  std::string db = setting("DB_LOCALE");
  const std::string client = setting("CLIENT_LOCALE");
  // "0" marks an unset variable, so that a later pass can tell it from a name.
  auto lc_or_zero = [](int32_t i) {
    std::string v = setting(k_lc_vars[i]);
    return v.empty() ? std::string("0") : v;
  };
  if (!db.empty()) {
    // Character type, collation and messages follow DB_LOCALE here, while numeric, monetary and
    // time may be set on their own. With DB_LOCALE ja_JP.ujis and LC_TIME en_US.819, the time
    // category stays en_US.819; the "0" entries become ja_JP.ujis.
    if (nls != 0 && client.empty()) {
      put_name(LOC_CAT_CTYPE, "0");
      put_name(LOC_CAT_COLLATE, "0");
      put_name(LOC_CAT_MESSAGES, "0");
      for (int32_t i = LOC_CAT_NUMERIC; i <= LOC_CAT_TIME; ++i) put_name(i, lc_or_zero(i).c_str());
      for (int32_t i = 0; i < LOC_CAT_COUNT; ++i)
        if (strcmp(loc_state.cat_names[i], "0") == 0) put_name(i, db.c_str());
    } else {
      put_all_names(db.c_str());
    }
  } else if (nls != 0) {
    // Unset names are "0"; the table's values (the LANG defaults) then fill
    // them, env_get answering from both the environment and the table.
    for (int32_t i = 0; i < 5; ++i) put_name(i, lc_or_zero(i).c_str());
    put_name(LOC_CAT_MESSAGES, loc_state.cat_names[LOC_CAT_CTYPE]);
  } else {
    // Reached when neither DB_LOCALE nor DBNLS is set. The match is exact and case-sensitive, and
    // a value not in the table leaves the default locale.
    const std::string cs = setting("DBCODESET");
    db = k_default_locale;
    for (const dbcodeset_row &r : k_dbcodeset_table)
      if (cs == r.codeset) db = r.locale;
    put_all_names(db.c_str());
  }
  // Built before the load and from the names as set; normalising them afterwards does not change
  // what was loaded.
  const std::string spec = compat_spec(client, nls);
  int32_t flags[LOC_CAT_COUNT] = {};
  qz_locale *loc = nullptr;
  if (loc_load_locale(&loc, spec.c_str(), flags) != 0) return -1;
  loc_state.client_locale = loc;
  normalise_flagged(flags);
  if (setting("DBCONNECT") == "3" && env_failed(env_set_process("DBCONNECT", "1"))) return -1;
  const std::string server = setting("SERVER_LOCALE");
  // With SERVER_LOCALE unset the OS-side name is null as well, so both pairs are skipped and the
  // four converter slots end up null.
  loc_load_converters(nullptr, nullptr, server.empty() ? nullptr : server.c_str(),
                      loc_state.cat_names[LOC_CAT_CTYPE]);
  if (datefmt_init() != 0) return -1;
  return 0;
}

// Releases a converter that a failed load handed out (sentinels are ignored).
void drop_cv(qz_cv *cv) {
  if (cv != nullptr) qz_cv_unload(cv);
}

// One converter load into *slot: true when it loaded or none is needed.
bool load_cv(qz_cv **slot, const char *target, const char *source, int32_t *cell) {
  // The loader's result has three cases: 1 hands out a converter, 0 means none is needed and
  // leaves the slot as it was, and anything else is a failure.
  qz_cv *cv = nullptr;
  int32_t r = qz_cv_load(&cv, target, source, nullptr, nullptr);
  if (r == 1) {
    *slot = cv;
    return true;
  }
  if (r == 0) return true;
  *cell = cv ? cv->error : QZ_ENOFILE;
  // The error word lies inside the converter, so it has to be read before the converter is
  // released.
  drop_cv(cv);
  return false;
}

}  // namespace

// -406 is the answer when the thread has no state to hold an error word. The four accessors share
// this convention.
extern "C" int32_t loc_get_error(void) {
  rt_thread_state *ts = rt_thread_state_get();
  return ts ? ts->last_loc_error : -406;
}

// Handing the code back lets a caller store an error and return it in one statement. Without a
// thread state the result is -406 even for code 0, so it is no test of success.
extern "C" int32_t loc_set_error(int32_t code) {
  rt_thread_state *ts = rt_thread_state_get();
  if (ts == nullptr) return -406;
  ts->last_loc_error = code;
  return code;
}

extern "C" int32_t val_get_error(void) {
  rt_thread_state *ts = rt_thread_state_get();
  return ts ? ts->last_val_error : -406;
}

// Kept in a word of its own, so a value error does not overwrite the locale error of the same
// thread.
extern "C" int32_t val_set_error(int32_t code) {
  rt_thread_state *ts = rt_thread_state_get();
  if (ts == nullptr) return -406;
  ts->last_val_error = code;
  return code;
}

// Folds the detailed codes of the locale library and the environment functions into a few start-up
// errors, and stores and returns the result. For example, -5 lies in -8 to -3 and becomes
// LOC_ERR_ENV, while -2 is grouped with QZ_ENOMEM. A code that matches no group passes through
// unchanged.
extern "C" int32_t loc_map_error(void) {
  int32_t e = loc_get_error();
  if (e == QZ_ENOMEM || e == -2) return loc_set_error(LOC_ERR_NOMEM);
  if (e == QZ_ENOFILE || e == QZ_ERANGE || e == QZ_EBADFILE || e == QZ_ETOODEEP)
    return loc_set_error(LOC_ERR_LOAD);
  if (e == QZ_EMIXEDCS || e == QZ_ECATCS) return loc_set_error(LOC_ERR_MIXED_CS);
  if (e == -1 || (e <= -3 && e >= -8)) return loc_set_error(LOC_ERR_ENV);
  return loc_set_error(e);
}

extern "C" int32_t loc_load_locale(qz_locale **out, const char *spec, int32_t flags[LOC_CAT_COUNT]) {
  // The comma expression stores the error but returns -1, the failure value this function uses
  // throughout. The detail is read through loc_get_error.
  if (spec == nullptr || strlen(spec) > LOC_SPEC_MAX) return loc_set_error(LOC_ERR_LOAD), -1;
  // The first pass tries the locale files, the second takes the names as OS locale paths. Each
  // pass starts with a new locale object, and flags describes the last pass, so after a successful
  // retry they are all 0.
  for (int32_t attempt = 0; attempt < 2; ++attempt) {
    qz_locale *loc = nullptr;
    if (qz_create_null_locale_4(&loc) != 0) {
      loc_set_error(loc ? loc->error : QZ_ENOMEM);
      return -1;
    }
    const std::string files = spec_to_files(spec, flags, attempt == 1);
    char *res = qz_setlocale_4(loc, QZ_LC_ALL, files.c_str());
    // A result string alone is not success: mixed code sets are refused even when one is returned.
    if (res != nullptr && loc->error != QZ_EMIXEDCS) {
      qz_destroystring(res);
      // Clears whatever the load left in the error word, so the caller receives the locale with no
      // error pending. From here the caller holds the object.
      loc->error = 0;
      *out = loc;
      return 0;
    }
    // Saved first because the error word goes away with the locale object.
    const int32_t e = loc->error;
    loc_set_error(e);
    qz_destroystring(res);
    qz_lc_unload(loc);
    // A second pass is worth trying for these three codes; any other failure ends the load at
    // once. The error of the last pass remains stored.
    if (e != QZ_ENOFILE && e != QZ_ERANGE && e != QZ_EBADFILE) return -1;
  }
  return -1;
}

extern "C" void loc_normalise_name(char *name) {
  if (name == nullptr) return;
  // Cuts an overlong name, and is written even for a short one, so the buffer must have at least
  // LOC_NAME_MAX + 1 bytes. A name that maps to no locale file is otherwise left as it is.
  name[LOC_NAME_MAX] = '\0';
  char fname[QZ_LC_FNAME_MAX];
  if (!short_to_file(name, fname)) return;
  char lang[8], cs[8], mod[8], spec[QZ_LC_PIECES_SPEC_MAX + 8];
  // Going from name to file name to pieces and back gives different spellings of one locale the
  // same text, which is what lets compat_spec compare names with strcmp.
  if (qz_lc_fname2lc_pieces(nullptr, fname, lang, cs, mod) == 0 &&
      qz_lc_pieces2lc_spec(nullptr, lang, cs, mod, spec) == 0) {
    copy_cut(name, spec);
    return;
  }
  // When the pieces cannot be rebuilt, the part after the first slash of the file name is used:
  // "x/y" gives "y".
  const char *slash = strchr(fname, '/');
  copy_cut(name, slash ? slash + 1 : fname);
}

extern "C" int32_t loc_load_converters(const char *db, const char *client, const char *os,
                                       const char *client2) {
  // The slots are cleared before anything is loaded, so a null slot afterwards means that no
  // converter was needed, the pair was skipped or its load failed.
  loc_state.cv_client_to_db = loc_state.cv_db_to_client = nullptr;
  loc_state.cv_client_to_os = loc_state.cv_os_to_client = nullptr;
  int32_t cell = 0;
  bool ok = true;
  // A pair is loaded in both directions, and only when both code sets are known. An unknown one
  // skips the pair without an error.
  if (db != nullptr && client != nullptr && cs_of(db) != QZ_CS_UNKNOWN &&
      cs_of(client) != QZ_CS_UNKNOWN) {
    ok = load_cv(&loc_state.cv_client_to_db, db, client, &cell) &&
         load_cv(&loc_state.cv_db_to_client, client, db, &cell);
  }
  // Skipped once the first pair has failed, so cell still describes the first failure.
  if (ok && os != nullptr && client2 != nullptr && cs_of(os) != QZ_CS_UNKNOWN &&
      cs_of(client2) != QZ_CS_UNKNOWN) {
    ok = load_cv(&loc_state.cv_client_to_os, os, client2, &cell) &&
         load_cv(&loc_state.cv_os_to_client, client2, os, &cell);
  }
  // The database name decides whether a failure counts: with a null one the result is 0 and no
  // error is stored.
  if (ok || db == nullptr) return 0;
  return loc_set_error(cell == QZ_ENOMEM ? LOC_ERR_NOMEM : LOC_ERR_CVFILE);
}

extern "C" int32_t loc_init(int32_t mode) {
  if (loc_install_hooks(mode) != 0) return -1;
  // Each mode is one bit of the mask, so a second call for the same mode installs the hooks again
  // but does not repeat the start-up. A different mode still runs its own.
  if (loc_state.done_mask & mode) return 0;
  // While this is set, loc_ensure_init returns at once, so code called during the start-up cannot
  // start it again.
  loc_state.busy = 1;
  int32_t r = mode == LOC_MODE_CLIENT ? init_client()
              : mode == LOC_MODE_SERVER ? init_server()
                                        : init_compat();
  // The mode's bit stays clear after a failure, so a later call tries again. The return value is
  // the mapped error code, not -1.
  if (r != 0) {
    loc_state.busy = 0;
    return loc_map_error();
  }
  loc_state.mode = static_cast<int16_t>(mode);
  loc_client_locale = loc_state.client_locale;
  // Any value other than "1" or "0", including an unset one, leaves the flag as it was.
  const std::string fs = setting("QZS8BITFSYS");
  if (fs == "1") loc_state.fs_8bit = 1;
  if (fs == "0") loc_state.fs_8bit = 0;
  loc_state.done_mask = static_cast<uint16_t>(loc_state.done_mask | mode);
  loc_state.busy = 0;
  // Removes codes left by steps that failed along the way, such as a first locale load whose retry
  // succeeded.
  loc_set_error(0);
  return 0;
}

// One completed mode of any kind is enough. During a start-up it reports 0 although the locale may
// not be ready yet.
extern "C" int32_t loc_ensure_init(void) {
  if (loc_state.done_mask != 0 || loc_state.busy) return 0;
  return loc_init(loc_state.mode);
}
