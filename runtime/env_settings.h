// Settings of the client stack: env_get answers from the process environment,
// else from the thread's variable table, built on first use from the defaults
// table and the installation and user rc files.
#pragma once
#include <stdint.h>

// One row of the defaults table: a variable name and its default (or null).
struct env_row {
  const char *name;
  const char *def;
};

// One value of a variable, newest first; the text follows the node.
struct env_value_node {
  const char *value;  // null when the variable has no value
  env_value_node *next;
};

// One variable of the thread's table.
struct env_entry {
  const char *name;
  env_value_node *head;
};

enum {
  ENV_DEFAULT_COUNT = 98,
  ENV_CONNECT_NAME_COUNT = 20,
  ENV_LOCALE_NAME_COUNT = 7,
  ENV_SESSION_NAME_COUNT = 45,
};

// Locale bits of env_read_rc_file's flag word.
enum {
  ENV_RC_NLS = 1,
  ENV_RC_LANG = 2,
  ENV_RC_LC_COLLATE = 4,
  ENV_RC_LC_CTYPE = 8,
  ENV_RC_LC_MONETARY = 16,
  ENV_RC_LC_NUMERIC = 32,
  ENV_RC_LC_TIME = 64,
};

// Names of ENVIGNORE, split at colons.
struct env_ignore_list {
  char **items;
  int32_t count;
  char *text;  // the split copy the items point into
};

extern "C" {
// The 98 rows and a row with a null name.
extern const env_row env_default_table[ENV_DEFAULT_COUNT + 1];
// 20 connect names, then 7 locale names, then a null.
extern const char *const env_connect_names[ENV_CONNECT_NAME_COUNT + ENV_LOCALE_NAME_COUNT + 1];
// 45 names sent after a connect, then a null.
extern const char *const env_session_names[ENV_SESSION_NAME_COUNT + 1];

// The value of a variable or null; status 0, -5 (not in the table) or -7
// (null name). The text belongs to the runtime.
const char *env_get(const char *name);
// env_get for callers that ask for one name again and again: the same
// result and status. *slot (start it at -1, keep one per thread and name)
// remembers where the name sits in the thread's table; it is checked
// against the name on every use and found again when it does not match.
const char *env_get_hinted(const char *name, int32_t *slot);
// Builds the thread's variable table: 0, or -2 (no client record, no memory).
int32_t env_init(void);
// Makes value (copied; null for none) the variable's current value: 0, -7 null
// name, -5 not in the table, -2 no memory.
int32_t env_push_value(const char *name, const char *value);
// Reads one rc file into the table: 0 (also for a file that cannot be
// opened), -2, or the push error that stopped it. ORs locale bits into *flags.
int32_t env_read_rc_file(const char *path, const env_ignore_list *ignore, int32_t *flags);
// Sets (copies) or, for a null value, removes a process variable: 0 or -2.
int32_t env_set_process(const char *name, const char *value);
// The current user's home directory as a new string, or null (status -3).
char *env_home_dir(void);
// 1 or 2 when DBNLS is exactly "1" or "2", else 0.
int32_t env_dbnls_mode(void);
// dir "/" part1 part2 as a new string; null with status -4 when empty, -2.
char *env_path_join(const char *dir, const char *part1, const char *part2);
}

// Frees the calling thread's variable table (thread exit).
void env_release_thread(void);
