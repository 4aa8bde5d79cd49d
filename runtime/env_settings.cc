// Settings of the client stack: the defaults table, the per-thread variable
// table with its value stacks, the rc files and the process environment.
#include "runtime/env_settings.h"

#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "runtime/rt_ctype.h"
#include "runtime/cv_convert.h"
#include "runtime/rt_cloc.h"
#include "runtime/rt_state.h"
#include "runtime/rt_thread_exit.h"
#include "runtime/rt_tls.h"

extern "C" {

// A row with a null default still becomes a table entry, so asking for it gives null with status
// 0, where an unlisted name gives -5. ENV_DEFAULT_COUNT must grow with each added row. If it is
// raised alone, the array ends in zeroed rows whose null names a walk over the count would pass to
// strcmp.
const env_row env_default_table[ENV_DEFAULT_COUNT + 1] = {
    {"ASFDEBUG", nullptr},
    {"CR_LOCKBLOB", nullptr},
    {"LOCKSSFU", nullptr},
    {"DBAPICODE", nullptr},
    {"DBBLOBBUF", nullptr},
    {"DBDATE", nullptr},
    {"DBDEFAULTMODE", nullptr},
    {"DBDELIMITER", "|"},
    {"DBLANG", nullptr},
    {"DBMONEY", nullptr},
    {"DBPATH", "."},
    {"DBPRINT", "lpr"},
    {"DBTEMP", "/tmp"},
    {"DBTIME", nullptr},
    {"DBTODAY", nullptr},
    {"DBMAXPROC", nullptr},
    {"DBVCLOSE", nullptr},
    {"ENVIGNORE", nullptr},
    {"TAVERLINASFDBG", nullptr},
    {"TAVERLINCONRETRY", nullptr},
    {"TAVERLINCONTIME", nullptr},
    {"TAVERLINDIR", "/usr/taverlin"},
    {"TAVERLINOPCACHE", nullptr},
    {"TAVERLINSERVER", nullptr},
    {"TAVERLINSQLHOSTS", nullptr},
    {"TAVERLINCONCSMCFG", nullptr},
    {"TAVERLINKEYTAB", nullptr},
    {"TAVERLINTERM", "termcap"},
    {"FET_BUF_SIZE", nullptr},
    {"LD_LIBRARY_PATH", nullptr},
    {"KQCONFIG", nullptr},
    {"OPTOFC", nullptr},
    {"PATH", nullptr},
    {"QPLANTEST", nullptr},
    {"SQDEBUG", nullptr},
    {"SQLIDEBUG", nullptr},
    {"WQCONFIG", "kqconfig"},
    {"TERM", "dumb"},
    {"TERMCAP", "/etc/termcap"},
    {"TZ", nullptr},
    {"DBNLS", nullptr},
    {"COLLCHAR", nullptr},
    {"LANG", nullptr},
    {"LC_COLLATE", nullptr},
    {"LC_CTYPE", nullptr},
    {"LC_MONETARY", nullptr},
    {"LC_NUMERIC", nullptr},
    {"LC_TIME", nullptr},
    {"DELIMIDENT", nullptr},
    {"QZS8BITFSYS", nullptr},
    {"CC8BITLEVEL", nullptr},
    {"QZ_DATE", nullptr},
    {"QZ_DATETIME", nullptr},
    {"QZ_MATCHES", nullptr},
    {"DB_LOCALE", nullptr},
    {"CLIENT_LOCALE", nullptr},
    {"SERVER_LOCALE", nullptr},
    {"DBALSBC", nullptr},
    {"DBASCIIBC", nullptr},
    {"DBCODESET", nullptr},
    {"DBCONNECT", nullptr},
    {"DBCSOVERRIDE", nullptr},
    {"DBCSCONV", nullptr},
    {"DBCENTURY", nullptr},
    {"DBSPACETEMP", nullptr},
    {"DBUPSPACE", nullptr},
    {"DEBUG", nullptr},
    {"DUMPCORE", nullptr},
    {"DUMPDIR", nullptr},
    {"DUMPMEM", nullptr},
    {"DUMPSHMEM", nullptr},
    {"GCORE", nullptr},
    {"TAVERLINSTACKSIZE", nullptr},
    {"QVT_UPDDESC", nullptr},
    {"LIGHT_SCANS", nullptr},
    {"NOSHMSG", nullptr},
    {"NOSORTINDEX", nullptr},
    {"QVT_DIRECTIVES", nullptr},
    {"OPTCOMPIND", nullptr},
    {"SUBQCACHESZ", "10"},
    {"NO_KEYFIRST", nullptr},
    {"NO_PREDPROMOTE", nullptr},
    {"NO_SUBQF", nullptr},
    {"PDQPRIORITY", nullptr},
    {"PSORT_DBTEMP", nullptr},
    {"PSORT_NPROCS", nullptr},
    {"SHELL", nullptr},
    {"SQLHOSTS", nullptr},
    {"SQLSTATS", nullptr},
    {"SQL_FROM_DBIMPORT", nullptr},
    {"W1", nullptr},
    {"W2", nullptr},
    {"SINGLELEVEL", "no"},
    {"LKNOTIFY", "yes"},
    {"LOCKDOWN", "no"},
    {"NODEFDAC", "no"},
    {"PLCONFIG", nullptr},
    {"OPT_GOAL", nullptr},
    {nullptr, nullptr},
};
// The locale names must start at index 20, right after the connect names. SLABEL, SKINHIBIT,
// SKALL, SKSHOW and RASHELP have no row in the defaults table, so env_get can answer them only
// from the process environment.
const char *const env_connect_names[ENV_CONNECT_NAME_COUNT + ENV_LOCALE_NAME_COUNT + 1] = {
    "DBDATE", "DBMONEY", "DBALSBC", "DBCONNECT", "DBCSCONV",
    "CLIENT_LOCALE", "TAVERLINSTACKSIZE", "DBSPACETEMP", "QZ_DATE", "COLLCHAR",
    "SLABEL", "SINGLELEVEL", "LKNOTIFY", "LOCKDOWN", "NODEFDAC",
    "DELIMIDENT", "SKINHIBIT", "SKALL", "SKSHOW", "RASHELP",
    "DB_LOCALE", "DBNLS", "LC_CTYPE", "LC_COLLATE", "LC_NUMERIC",
    "LC_MONETARY", "LC_TIME",
    nullptr,
};
// DBANSIWARN, at index 36, is the one name here without a row in the defaults table, so an rc file
// cannot give it a value.
const char *const env_session_names[ENV_SESSION_NAME_COUNT + 1] = {
    "DBTIME", "DBLANG", "DBMAXPROC", "DBTEMP", "DEBUG",
    "DUMPCORE", "DUMPDIR", "DUMPMEM", "DUMPSHMEM", "GCORE",
    "NOSHMSG", "PSORT_DBTEMP", "PSORT_NPROCS", "SHELL", "TZ",
    "W1", "W2", "NOSORTINDEX", "DBUPSPACE", "SUBQCACHESZ",
    "NO_KEYFIRST", "NO_PREDPROMOTE", "NO_SUBQF", "PDQPRIORITY", "QVT_DIRECTIVES",
    "OPTCOMPIND", "OPTOFC", "TAVERLINCONRETRY", "TAVERLINCONTIME", "TAVERLINOPCACHE",
    "QVT_UPDDESC", "QZ_DATETIME", "QZ_MATCHES", "SQLSTATS", "DBCENTURY",
    "PLCONFIG", "DBANSIWARN", "DBPATH", "PATH", "CR_LOCKBLOB",
    "LOCKSSFU", "LIGHT_SCANS", "SQL_FROM_DBIMPORT", "DBTODAY", "OPT_GOAL",
    nullptr,
};

}  // extern "C"

namespace {

// Used only when TAVERLINDIR is unset. A TAVERLINDIR that is set but empty is joined as it stands
// and gives the path /etc/taverlin.rc.
constexpr const char *k_default_dir = "/usr/taverlin";
constexpr const char *k_install_rc = "etc/taverlin.rc";
constexpr const char *k_user_rc = ".taverlin";
// The last resort for LC_* names in lang_default, when neither the process nor an rc file names a
// LANG.
constexpr const char *k_default_lang = "en_US.819";

// Locale names whose empty values an rc file cannot set, with their bits.
struct locale_bit {
  const char *name;
  // 0 for DBNLS, whose flag depends on its value and is worked out in env_read_rc_file.
  int32_t bit;
};
// The order matters: lang_default walks indexes 1 to 5 as the LC_* names, so LANG stays first and
// DBNLS last.
constexpr locale_bit k_locale_bits[] = {
    {"LANG", ENV_RC_LANG},         {"LC_COLLATE", ENV_RC_LC_COLLATE}, {"LC_CTYPE", ENV_RC_LC_CTYPE},
    {"LC_MONETARY", ENV_RC_LC_MONETARY}, {"LC_NUMERIC", ENV_RC_LC_NUMERIC}, {"LC_TIME", ENV_RC_LC_TIME},
    {"DBNLS", 0},
};

// Converted copies of 8-bit process values handed out by env_get; they stay
// valid for the life of the thread. A copy is kept with the variable's name
// and the process value it came from, so asking again for an unchanged
// value hands out the same copy instead of making one per call.
struct converted_copy {
  char *text;
  converted_copy *next;
  char *name;
  // Compared by content, not by address, because the process can change a variable in place or
  // move its text.
  char *source;
};
// Newest first. Nothing is taken off before env_release_thread, so a copy made for an earlier
// value stays readable after the variable changes.
thread_local converted_copy *t_converted = nullptr;

void set_status(int32_t s) { rt_tls()->env_status = s; }

// Looks a name up in the calling thread's table. The slot is only a hint: its range is tested
// before the entry is touched, then the name is compared, and a slot that fails either test leads
// to the full scan. A name that is not found leaves the slot as it was.
env_entry *find_entry(const char *name, int32_t *slot = nullptr) {
  rt_tls_block *b = rt_tls();
  if (slot != nullptr && *slot >= 0 && *slot < b->env_var_count &&
      strcmp(b->env_vars[*slot].name, name) == 0)
    return &b->env_vars[*slot];
  for (int32_t i = 0; i < b->env_var_count; ++i) {
    if (strcmp(b->env_vars[i].name, name) == 0) {
      if (slot != nullptr) *slot = i;
      return &b->env_vars[i];
    }
  }
  return nullptr;
}

// A node holding a copy of value (or no value).
env_value_node *make_node(const char *value) {
  // Node and text share one block, so a single free releases both. For "iso" len is 4 with the
  // terminator. For null it is 0 and no text follows, which keeps "no value" apart from the empty
  // string, whose len is 1.
  size_t len = value ? strlen(value) + 1 : 0;
  auto *n = static_cast<env_value_node *>(malloc(sizeof(env_value_node) + len));
  if (n == nullptr) return nullptr;
  n->next = nullptr;
  if (value) {
    char *text = reinterpret_cast<char *>(n + 1);
    memcpy(text, value, len);
    n->value = text;
  } else {
    n->value = nullptr;
  }
  return n;
}

void ignore_free(env_ignore_list *l) {
  // The items point into text, so only the array and the text are freed, not the single names.
  free(l->items);
  free(l->text);
  *l = env_ignore_list{};
}

// Splits ENVIGNORE at colons, skipping empty elements: 0 or -2.
int32_t ignore_make(env_ignore_list *l, const char *value) {
  *l = env_ignore_list{};
  if (value == nullptr) return 0;
  l->text = strdup(value);
  if (l->text == nullptr) return -2;
  int32_t cap = 1;
  // One more than the number of colons is the largest possible number of names. ":DBPATH" gives
  // room for 2 and fills 1, since the empty element is skipped.
  for (const char *p = value; *p; ++p) cap += *p == ':';
  l->items = static_cast<char **>(calloc(static_cast<size_t>(cap), sizeof(char *)));
  if (l->items == nullptr) {
    ignore_free(l);
    return -2;
  }
  char *p = l->text;
  while (true) {
    char *colon = strchr(p, ':');
    if (colon) *colon = '\0';
    // With "DBDATE::" the first pass stores DBDATE, and the next two find an empty string and
    // store nothing.
    if (*p) l->items[l->count++] = p;
    if (!colon) break;
    p = colon + 1;
  }
  return 0;
}

bool ignored(const env_ignore_list *l, const char *name) {
  if (l == nullptr) return false;
  for (int32_t i = 0; i < l->count; ++i) {
    if (strcmp(l->items[i], name) == 0) return true;
  }
  return false;
}

const locale_bit *locale_name(const char *name) {
  for (const locale_bit &lb : k_locale_bits) {
    if (strcmp(lb.name, name) == 0) return &lb;
  }
  return nullptr;
}

// The current value of a table variable (null when none or not in the table).
const char *table_value(const char *name) {
  // Reads the table alone, passing over the process environment, which env_get would ask first.
  env_entry *e = find_entry(name);
  return (e && e->head) ? e->head->value : nullptr;
}

// Gives LC_* a value from LANG (or the default locale) when neither the
// process environment nor an rc file set one. Returns the last push result.
int32_t lang_default(int32_t flags) {
  // An empty LANG in the process counts as unset here. The table's LANG is used only when an rc
  // file set it, which the flag bit tells.
  const char *lang = getenv("LANG");
  if (lang == nullptr || *lang == '\0') {
    lang = (flags & ENV_RC_LANG) ? table_value("LANG") : nullptr;
    if (lang != nullptr && *lang == '\0') lang = nullptr;
  }
  int32_t rc = 0;
  for (int i = 1; i <= 5; ++i) {
    const locale_bit &lb = k_locale_bits[i];
    const char *penv = getenv(lb.name);
    // env_get prefers the process value anyway, so the table needs nothing for this name.
    if (penv != nullptr && *penv != '\0') continue;
    const char *chosen;
    // A value from an rc file is kept as it is. Only names that no rc file set get a new node on
    // top of their default.
    if (flags & lb.bit) {
      chosen = table_value(lb.name);
    } else {
      chosen = lang ? lang : k_default_lang;
      rc = env_push_value(lb.name, chosen);
      if (rc != 0) return rc;
    }
    // Reached with penv set only when the process value is empty. env_get counts an empty process
    // value as an answer, so it would hide the table's value; the chosen one is therefore written
    // over it. With LANG=xx_YY.819 and LC_TIME empty, both the table and the process end up with
    // xx_YY.819. A name the process lacks stays absent there.
    if (penv != nullptr && chosen != nullptr) {
      rc = env_set_process(lb.name, chosen);
      if (rc != 0) return rc;
    }
  }
  return rc;
}

}  // namespace

extern "C" int32_t env_push_value(const char *name, const char *value) {
  if (name == nullptr) return -7;
  // The first push of a thread builds the table. The result is not looked at: a name the build did
  // not reach is reported as -5 below.
  if (rt_tls()->env_vars == nullptr) env_init();
  env_entry *e = find_entry(name);
  if (e == nullptr) return -5;
  env_value_node *n = make_node(value);
  if (n == nullptr) return -2;
  // The older node stays underneath and is freed only by env_release_thread, so text that env_get
  // handed out before the push remains valid.
  n->next = e->head;
  e->head = n;
  return 0;
}

// Each line is split in place into a name and the rest, and pushed on the variable's stack. A
// later line, or a file read later, thus overrides an earlier one: DBPATH /inst, then DBPATH
// /home, answers /home.
extern "C" int32_t env_read_rc_file(const char *path, const env_ignore_list *ignore, int32_t *flags) {
  FILE *f = path ? fopen(path, "r") : nullptr;
  if (f == nullptr) return 0;
  size_t cap = 128;
  char *line = static_cast<char *>(malloc(cap));
  if (line == nullptr) {
    fclose(f);
    return -2;
  }
  int32_t rc = 0;
  bool done = false;
  while (!done) {
    // One line; a last line without its newline is dropped.
    size_t len = 0;
    // An int, so that a 0xFF byte in the file is not mistaken for EOF.
    int ch;
    bool complete = false;
    while ((ch = getc(f)) != EOF) {
      if (ch == '\n') {
        complete = true;
        break;
      }
      // Keeps one byte free for the terminator: with cap at 128 the buffer grows once 127
      // characters are stored.
      if (len + 1 >= cap) {
        char *grown = static_cast<char *>(realloc(line, cap + 128));
        if (grown == nullptr) {
          done = true;
          break;
        }
        line = grown;
        cap += 128;
      }
      line[len++] = static_cast<char>(ch);
    }
    if (!complete) break;
    // The file is read as text: a carriage return before the newline belongs
    // to the line end.
    if (len > 0 && line[len - 1] == '\r') --len;
    line[len] = '\0';
    // A comment needs its # in the first column; after a blank it is part of the value of an empty
    // name.
    if (len == 0 || line[0] == '#') continue;

    char *value = line;
    while (*value && !rt_ctype_is_space(static_cast<unsigned char>(*value))) ++value;
    // A line without white space leaves value at the terminator, so "DBDATE" alone stores the
    // empty string, not null. A line that starts with white space has an empty name, which the
    // push refuses with -5.
    if (*value) {
      *value++ = '\0';
      while (*value && rt_ctype_is_space(static_cast<unsigned char>(*value))) ++value;
    }
    const char *name = line;
    if (ignored(ignore, name)) continue;
    const locale_bit *lb = locale_name(name);
    // Skipped before the flag is set, so that "LANG" alone neither hides a default nor counts as
    // set by the file.
    if (lb != nullptr && *value == '\0') continue;
    int32_t r = env_push_value(name, value);
    // A name outside the table is passed over, so one unknown line does not stop the rest of the
    // file.
    if (r == -5) continue;
    if (r != 0) {
      rc = r;
      break;
    }
    // Bits are added to what the caller passes in, so one word can gather both files. "DBNLS 3" is
    // stored as a value but sets no bit.
    if (lb != nullptr && flags != nullptr) {
      if (lb->bit != 0) {
        *flags |= lb->bit;
      } else if (strcmp(value, "1") == 0 || strcmp(value, "2") == 0) {
        *flags |= ENV_RC_NLS;
      }
    }
  }
  free(line);
  fclose(f);
  return rc;
}

extern "C" int32_t env_init(void) {
  if (rt_client_get() == nullptr) return -2;
  rt_tls_block *b = rt_tls();
  // A second call does nothing, even when the first one ended early with an error and left a
  // shorter table.
  if (b->env_vars != nullptr) return 0;

  env_ignore_list ignore{};
  auto *vars = static_cast<env_entry *>(calloc(ENV_DEFAULT_COUNT, sizeof(env_entry)));
  if (vars == nullptr) return -2;
  // Must be set before the rc files are read: their pushes call env_init whenever env_vars is null
  // and would otherwise start the build again.
  b->env_vars = vars;
  b->env_var_count = 0;
  rt_thread_exit_arm();
  for (int32_t i = 0; i < ENV_DEFAULT_COUNT; ++i) {
    const env_row &row = b->env_defaults[i];
    env_value_node *n = make_node(row.def);
    if (n == nullptr) return -2;  // the table stays as far as it was built
    vars[i].name = row.name;
    vars[i].head = n;
    // Raised only after name and head are filled in, so lookups and env_release_thread never meet
    // a half-built entry.
    b->env_var_count = i + 1;
  }
  // Taken from the process environment, before either rc file is read, so an ENVIGNORE line in a
  // file has no effect on this build.
  if (ignore_make(&ignore, getenv("ENVIGNORE")) != 0) return -2;

  int32_t flags = 0;
  const char *dir = getenv("TAVERLINDIR");
  char *install = env_path_join(dir ? dir : k_default_dir, k_install_rc, nullptr);
  int32_t rc = install ? env_read_rc_file(install, &ignore, &flags) : -2;
  free(install);
  if (rc != 0) {
    rc = -2;
  } else if (char *home = env_home_dir()) {
    // Read after the installation file, so that its values land on top. Without a home directory
    // rc stays 0 and the build goes on.
    char *user = env_path_join(home, k_user_rc, nullptr);
    rc = user ? env_read_rc_file(user, &ignore, &flags) : -2;
    free(user);
    free(home);
  }

  if (rc == 0) {
    const char *nls = getenv("DBNLS");
    if (nls != nullptr && (strcmp(nls, "1") == 0 || strcmp(nls, "2") == 0)) flags |= ENV_RC_NLS;
    // Runs last because it needs the bits of both files to tell which names are still open.
    if (flags & ENV_RC_NLS) rc = lang_default(flags);
  }
  ignore_free(&ignore);
  return rc;
}

namespace {

const char *get_value(const char *name, int32_t *slot) {
  rt_tls_block *b = rt_tls();
  b->env_status = 0;
  if (b->env_vars == nullptr) env_init();
  // Building the table can leave a status behind, such as -3 from env_home_dir, so it is cleared
  // once more before the lookup.
  set_status(0);
  if (name == nullptr) {
    set_status(-7);
    return nullptr;
  }
  // A process variable wins even when it is empty, and for names outside the table as well.
  if (const char *v = getenv(name)) {
    if (!text_has_8bit(v)) return v;
    for (converted_copy *c = t_converted; c != nullptr; c = c->next)
      if (strcmp(c->name, name) == 0 && strcmp(c->source, v) == 0) return c->text;
    char *conv = rt_os_text_to_client(v);
    // When the conversion or the memory for keeping it fails, the caller gets the unconverted
    // process text instead of null.
    if (conv == nullptr) return v;
    auto *keep = static_cast<converted_copy *>(malloc(sizeof(converted_copy)));
    char *kname = strdup(name);
    char *ksource = strdup(v);
    if (keep == nullptr || kname == nullptr || ksource == nullptr) {
      free(conv);
      free(keep);
      free(kname);
      free(ksource);
      return v;
    }
    *keep = {conv, t_converted, kname, ksource};
    t_converted = keep;
    // Armed here as well, since copies can exist in a thread for which env_init returned before it
    // armed the exit hook.
    rt_thread_exit_arm();
    return conv;
  }
  env_entry *e = find_entry(name, slot);
  if (e == nullptr) {
    set_status(-5);
    return nullptr;
  }
  // Null here with status 0 means the variable is known but has no value.
  return e->head ? e->head->value : nullptr;
}

}  // namespace

extern "C" const char *env_get(const char *name) { return get_value(name, nullptr); }

extern "C" const char *env_get_hinted(const char *name, int32_t *slot) {
  return get_value(name, slot);
}

extern "C" int32_t env_set_process(const char *name, const char *value) {
  if (name == nullptr) return -2;
  // Changes the environment of the whole process and leaves the thread tables alone. setenv
  // refuses a name that is empty or holds '=', which comes back as -2.
  int r = value ? setenv(name, value, 1) : unsetenv(name);
  return r == 0 ? 0 : -2;
}

extern "C" char *env_home_dir(void) {
  // The user's own home: HOME when set, else the password database's entry.
  // With none, there is no user file (never the current directory).
  const char *home = getenv("HOME");
  if (home == nullptr || *home == '\0') {
    struct passwd *pw = getpwuid(getuid());
    home = (pw && pw->pw_dir && *pw->pw_dir) ? pw->pw_dir : nullptr;
  }
  if (home == nullptr) {
    set_status(-3);
    return nullptr;
  }
  // getpwuid's result and getenv's text can both be overwritten later, so the caller gets a copy
  // of its own to free.
  char *copy = strdup(home);
  set_status(copy ? 0 : -2);
  return copy;
}

extern "C" int32_t env_dbnls_mode(void) {
  const char *v = env_get("DBNLS");
  if (v == nullptr) return 0;
  if (strcmp(v, "1") == 0) return 1;
  if (strcmp(v, "2") == 0) return 2;
  return 0;
}

extern "C" char *env_path_join(const char *dir, const char *part1, const char *part2) {
  // The 1 is for the slash. "/d", "etc/" and "x.rc" count 3 + 4 + 4 = 11, plus the terminator. No
  // separator goes between the two parts, so part1 must bring its own. An empty dir still counts 1
  // and yields a path from the root.
  size_t ld = dir ? strlen(dir) + 1 : 0;
  size_t l1 = part1 ? strlen(part1) : 0;
  size_t l2 = part2 ? strlen(part2) : 0;
  if (ld + l1 + l2 == 0) {
    set_status(-4);
    return nullptr;
  }
  char *r = static_cast<char *>(malloc(ld + l1 + l2 + 1));
  if (r == nullptr) {
    set_status(-2);
    return nullptr;
  }
  char *p = r;
  if (dir) {
    memcpy(p, dir, ld - 1);
    p += ld - 1;
    *p++ = '/';
  }
  if (l1) memcpy(p, part1, l1), p += l1;
  if (l2) memcpy(p, part2, l2), p += l2;
  *p = '\0';
  set_status(0);
  return r;
}

void env_release_thread(void) {
  rt_tls_block *b = rt_tls();
  for (int32_t i = 0; i < b->env_var_count; ++i) {
    for (env_value_node *n = b->env_vars[i].head; n != nullptr;) {
      // Read before the node is freed, as the link lies inside it.
      env_value_node *next = n->next;
      free(n);
      n = next;
    }
  }
  free(b->env_vars);
  // Cleared so that a later env_get in this thread builds a new table and does not read freed
  // memory. Text handed out earlier from the table or the converted copies is invalid from here
  // on.
  b->env_vars = nullptr;
  b->env_var_count = 0;
  while (t_converted != nullptr) {
    converted_copy *next = t_converted->next;
    free(t_converted->text);
    free(t_converted->name);
    free(t_converted->source);
    free(t_converted);
    t_converted = next;
  }
}
