// The module configuration file: reader, checks, the process-wide set.
#include "net/csm_config.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <mutex>
#include <string>

#include "net/asf_assoc.h"
#include "net/asf_records.h"
#include "oslib/os_prims.h"
#include "runtime/env_settings.h"

namespace {

// Turns the text of a configuration file into heap-allocated module entries and keeps one such set
// for the process. csm_read_config opens and examines the file, hands it piece by piece to
// csm_parse_line, which walks the characters with line_reader, and then runs check_set over the
// result. csm_resolve_module sits on top: it makes sure a set is stored, looks up the name,
// follows a group to its member and starts the module. Parsing stores library paths without
// loading them. Groups hold plain pointers to entries owned by the set, so an entry handed out
// lives only as long as its set.
enum { NAME_COUNT = 31, STRING_COUNT = 1023, LINE_ROOM = 1024 };
enum { LE_SYNTAX = -1, LE_NOMEM = -2, LE_TWICE = -3, LE_NO_DEF = -4, LE_NO_BUILTIN = -5 };

bool name_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A cursor over the caller's NUL-terminated line, which is not copied and must outlive the reader.
// peek moves past white space but leaves the character it returns, so the caller steps p over
// punctuation itself.
struct line_reader {
  const char *p;
  void skip_space() {
    while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
  }
  // The next character after white space; '\0' at the end of the line or
  // at a comment.
  char peek() {
    skip_space();
    return *p == '#' ? '\0' : *p;
  }
  std::string name() {
    std::string s;
    while (name_char(*p)) {
      // Surplus characters are consumed but not stored: a name of 40 letters yields 31 and leaves
      // the cursor behind the 40th, so the tail is not taken for a second name.
      if (s.size() < NAME_COUNT) s += *p;
      ++p;
    }
    return s;
  }
  // At the opening quote.
  std::string string() {
    std::string s;
    ++p;
    while (*p && *p != '"') {
      // The backslash is dropped and the next character stored without being examined, so an
      // escaped quote does not end the string. A backslash that ends the line adds nothing.
      if (*p == '\\') {
        ++p;
        if (!*p) break;
      }
      if (s.size() < STRING_COUNT) s += *p;
      ++p;
    }
    // A string cut off by the end of the line is accepted here; parse_definition then meets the
    // end instead of ')' and reports the syntax error.
    if (*p == '"') ++p;
    return s;
  }
};

// Null stands for an empty string as well as for failed memory; parse_definition tells them apart
// by looking at the text it passed in.
char *dup_or_null(const std::string &s) {
  if (s.empty()) return nullptr;
  return strdup(s.c_str());
}

// terminate must run before ops is freed, since it is called through that table. The members are
// not followed: they are entries of the same set and are freed there, once.
void free_entry(csm_entry *e) {
  if (e->state == CSM_STARTED && e->ops) {
    if (e->module && e->ops->terminate) {
      csm_status scratch;
      memset(&scratch, 0, sizeof scratch);
      e->ops->terminate(&e->module, &scratch);
    }
  }
  free(e->ops);
  free(e->name);
  free(e->library);
  free(e->global_options);
  free(e->conn_options);
  delete e;
}

bool contains(const std::vector<csm_entry *> &v, const csm_entry *e) {
  for (const csm_entry *x : v)
    if (x == e) return true;
  return false;
}

// A definition after its '(' : up to three strings separated by commas,
// then ')'.
int32_t parse_definition(line_reader &r, csm_entry *e) {
  std::string slot[3];
  bool filled[3] = {false, false, false};
  // Commas alone advance the position, so (, "g") leaves the library empty and puts g into the
  // global options.
  int idx = 0;
  for (;;) {
    char c = r.peek();
    if (c == ')') {
      ++r.p;
      break;
    }
    if (c == ',') {
      if (++idx > 2) return LE_SYNTAX;
      ++r.p;
      continue;
    }
    // The filled flag catches two strings with no comma between them. The end of the line lands
    // here too, which makes a missing ')' a syntax error.
    if (c != '"' || filled[idx]) return LE_SYNTAX;
    slot[idx] = r.string();
    filled[idx] = true;
  }
  e->library = dup_or_null(slot[0]);
  e->global_options = dup_or_null(slot[1]);
  e->conn_options = dup_or_null(slot[2]);
  if ((!slot[0].empty() && !e->library) || (!slot[1].empty() && !e->global_options) ||
      (!slot[2].empty() && !e->conn_options))
    return LE_NOMEM;
  if (!e->library) {
    // Without a library the entry's own name is the key to a built-in start function.
    e->init = csm_builtin_find(e->name);
    if (!e->init) return LE_NO_BUILTIN;
  }
  return 0;
}

int32_t check_set(const csm_set *set, csm_error *err) {
  for (const csm_entry *e : set->entries) {
    if (!e->name || !*e->name) return csm_set_error(err, CSM_E_CFG_NO_NAME);
    // In "g a, g" the second g finds the entry made for the first and is added to its own members;
    // parsing lets that pass, so it is caught here.
    if (contains(e->members, e)) {
      csm_arg a = csm_text_arg(e->name);
      return csm_set_error(err, CSM_E_CFG_SELF, &a, 1);
    }
    if (e->members.empty() && !e->library && !e->init) {
      csm_arg a = csm_text_arg(e->name);
      return csm_set_error(err, CSM_E_CFG_EMPTY, &a, 1);
    }
  }
  return 0;
}

// The stored set and the lock used when the association services have no
// global state (and so no global mutex) yet.
csm_set *g_set = nullptr;
std::mutex g_fallback;

// An empty variable counts as unset. With neither setting present the path is empty, which
// csm_read_config reports as a file that cannot be opened.
std::string config_path() {
  const char *v = getenv("TAVERLINCONCSMCFG");
  if (v && *v) return v;
  const char *dir = env_get("TAVERLINDIR");
  if (!dir || !*dir) return std::string();
  return std::string(dir) + "/etc/concsm.cfg";
}

}  // namespace

int32_t csm_line_error_code(int32_t line_error) {
  switch (line_error) {
    case LE_SYNTAX: return CSM_E_CFG_SYNTAX;
    case LE_NOMEM: return CSM_E_NOMEM;
    case LE_TWICE: return CSM_E_CFG_TWICE;
    case LE_NO_DEF: return CSM_E_CFG_NO_DEF;
    case LE_NO_BUILTIN: return CSM_E_CFG_NO_BUILTIN;
    default: return CSM_E_CFG_OTHER;
  }
}

csm_entry *csm_find_entry(const csm_set *set, const char *name) {
  if (!set || !name) return nullptr;
  for (csm_entry *e : set->entries)
    if (e->name && !strcasecmp(e->name, name)) return e;
  return nullptr;
}

// The character after a new name decides its meaning: '(' starts a definition, a name character
// makes it a group, a comma or the end is an error. In 'grp AUTH, enc("/e.so")' the A after grp
// opens the group, AUTH is found among the entries and enc is defined and joined. The group is
// local to the call, so it ends with the line.
int32_t csm_parse_line(csm_set *set, const char *line) {
  line_reader r{line};
  csm_entry *group = nullptr;
  for (;;) {
    char c = r.peek();
    if (c == '"') return LE_SYNTAX;
    if (!name_char(c)) {
      if (c == ',') {
        ++r.p;
        continue;
      }
      return c == '\0' ? 0 : LE_SYNTAX;
    }
    std::string name = r.name();
    csm_entry *known = nullptr;
    for (csm_entry *e : set->entries)
      if (e->name && !strcasecmp(e->name, name.c_str())) known = e;
    if (known) {
      if (!group) return LE_TWICE;
      char n = r.peek();
      // Inside a group a known name may only be referred to. Followed by '(' it would be defined
      // again, so that counts as a second use.
      if (n != ',' && n != '\0') return LE_TWICE;
      group->members.push_back(known);
      continue;
    }
    csm_entry *e = new csm_entry{};
    e->name = strdup(name.c_str());
    // The entry joins the set before it is checked or completed, so after an error csm_free_set
    // also frees the half-built one.
    set->entries.push_back(e);
    if (!e->name) return LE_NOMEM;
    char n = r.peek();
    if (n == '\0' || n == ',') return LE_NO_DEF;
    if (n == '(') {
      ++r.p;
      int32_t rc = parse_definition(r, e);
      if (rc != 0) return rc;
      if (group) group->members.push_back(e);
      continue;
    }
    if (name_char(n)) {
      group = e;
      continue;
    }
    return LE_SYNTAX;
  }
}

void csm_free_set(csm_set *set) {
  if (!set) return;
  for (csm_entry *e : set->entries) free_entry(e);
  delete set;
}

int32_t csm_read_config(const char *path, csm_set **out, csm_error *err) {
  *out = nullptr;
  csm_clear_error(err);
  csm_arg pa = csm_text_arg(path);
  FILE *f = path && *path ? fopen(path, "r") : nullptr;
  if (!f) return csm_set_error(err, CSM_E_CONFIG_OPEN, &pa, 1);
  // The file names code to load: one that its group or others can write is
  // not trusted.
  struct stat sb;
  // fstat asks about the open stream rather than the path, so the mode examined belongs to the
  // very file that is read. Folders and devices are refused too.
  if (fstat(fileno(f), &sb) != 0 || !S_ISREG(sb.st_mode) || (sb.st_mode & (S_IWGRP | S_IWOTH))) {
    fclose(f);
    return csm_set_error(err, CSM_E_CONFIG_OPEN, &pa, 1);
  }
  csm_set *set = new csm_set;
  char buf[LINE_ROOM];
  int32_t rc = 0;
  // A line longer than 1023 bytes arrives in pieces that are parsed as separate lines, so a group
  // begun in one piece does not continue in the next.
  while (rc == 0 && fgets(buf, sizeof buf, f)) {
    size_t n = strlen(buf);
    while (n && (buf[n - 1] == '\r' || buf[n - 1] == '\n')) buf[--n] = '\0';
    if (n == 0) continue;
    rc = csm_parse_line(set, buf);
  }
  fclose(f);
  if (rc != 0) {
    csm_free_set(set);
    int32_t code = csm_line_error_code(rc);
    if (code == CSM_E_CFG_OTHER) {
      csm_arg a = csm_num_arg(rc);
      return csm_set_error(err, code, &a, 1);
    }
    return csm_set_error(err, code);
  }
  if (check_set(set, err) != 0) {
    csm_free_set(set);
    return -1;
  }
  *out = set;
  return 0;
}

void csm_error_to_control(asf_control_block *cb, const csm_error *err) {
  if (!cb) return;
  cb->status = err->code;
  cb->secondary = err->secondary;
  size_t n = strnlen(err->text, sizeof err->text);
  // A text too long for the message field is cut to leave room for the terminating NUL.
  if (n >= sizeof cb->message) n = sizeof cb->message - 1;
  memcpy(cb->message, err->text, n);
  cb->message[n] = '\0';
}

int32_t csm_load_config(asf_control_block *cb) {
  std::string path = config_path();
  csm_error err;
  csm_set *set = nullptr;
  if (csm_read_config(path.c_str(), &set, &err) != 0) {
    csm_error_to_control(cb, &err);
    g_set = nullptr;
    return -1;
  }
  g_set = set;
  return 0;
}

int32_t csm_ensure_config(asf_control_block *cb) {
  os_mutex *m = asf_global_state ? asf_global_state->mutex : nullptr;
  if (m) {
    if (os_mutex_lock(m) != 0) return -1;
  } else {
    g_fallback.lock();
  }
  // The test happens under the lock, so a thread that had to wait finds the set just stored
  // instead of reading the file again.
  int32_t rc = g_set ? 0 : csm_load_config(cb);
  if (m) os_mutex_unlock(m);
  else g_fallback.unlock();
  return rc;
}

int32_t csm_config_loaded(void) { return g_set ? 1 : 0; }

csm_set *csm_config(void) { return g_set; }

int32_t csm_unload_config(asf_control_block *) {
  if (!g_set) return 0;
  csm_free_set(g_set);
  g_set = nullptr;
  return 0;
}

int32_t csm_resolve_module(asf_control_block *cb, const char *name, csm_entry **out) {
  *out = nullptr;
  if (csm_ensure_config(cb) != 0) return -1;
  csm_error err;
  csm_clear_error(&err);
  csm_entry *e = csm_find_entry(g_set, name);
  if (!e) {
    csm_arg a = csm_text_arg(name);
    csm_set_error(&err, CSM_E_NOT_CONFIGURED, &a, 1);
    csm_error_to_control(cb, &err);
    return -1;
  }
  if (!e->members.empty()) {
    if (e->members.size() > 1) {
      csm_arg a = csm_num_arg(1);
      csm_set_error(&err, CSM_E_GENERAL, &a, 1);
      csm_error_to_control(cb, &err);
      return -1;
    }
    // The caller receives the member's entry, not the group's, so the name and options it sees are
    // those of the module.
    e = e->members.front();
  }
  if (csm_start_module(e, &err) != 0) {
    csm_error_to_control(cb, &err);
    return -1;
  }
  *out = e;
  return 0;
}
