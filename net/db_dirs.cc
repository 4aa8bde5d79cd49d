// Database directories and path names.
#include "net/db_dirs.h"

#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "net/asf_text.h"
#include "oslib/file_io.h"
#include "runtime/cv_convert.h"
#include "runtime/loc_init.h"
#include "runtime/rt_cloc.h"

namespace {

bool put(char *out, int32_t size, const std::string &s) {
  if (!out || size < 1 || s.size() >= (size_t)size) return false;
  memcpy(out, s.c_str(), s.size() + 1);
  return true;
}

// Offset of the last '/' that begins a character, or -1.
ptrdiff_t last_slash(qz_locale *loc, const char *s, bool backslash_too) {
  ptrdiff_t at = -1;
  for (const char *p = s; *p; p += asf_mb_len(loc, p))
    if (*p == '/' || (backslash_too && *p == '\\')) at = p - s;
  return at;
}

// An OS text in the client code set: the converted copy, or the text itself
// when no converter is loaded. False when the conversion fails or its
// result is too long.
bool to_client(std::string &text, size_t max) {
  if (!loc_state.cv_os_to_client) return true;
  char *c = rt_os_text_to_client(text.c_str());
  if (!c) return false;
  size_t n = strlen(c);
  if (n > max) {
    free(c);
    return false;
  }
  text.assign(c, n);
  free(c);
  return true;
}

// A client text as the OS names it: converted when a client-to-OS
// converter is loaded (as cv_chdir does). False when it does not convert.
bool to_os(const char *text, std::string *out) {
  if (!loc_state.cv_client_to_os) {
    out->assign(text);
    return true;
  }
  char *o = nullptr;
  if (cv_convert_alloc(loc_state.cv_client_to_os, text, nullptr, &o) < 0 || !o) return false;
  out->assign(o);
  free(o);
  return true;
}

}  // namespace

extern "C" int32_t os_getcwd_conv(char *buf) {
  if (!buf) return -1;
  if (!getcwd(buf, DB_CWD_SIZE)) return -1;
  std::string s(buf);
  if (!to_client(s, DB_CWD_SIZE - 2)) return -1;
  memcpy(buf, s.c_str(), s.size() + 1);
  return 0;
}

extern "C" const char *dbpath_basename(const char *path) {
  if (!path) return path;
  loc_ensure_init();
  const char *p = path;
  if (p[0] != '\0' && p[1] == ':') p += 2;
  ptrdiff_t at = last_slash(asf_client_locale(), p, true);
  return at < 0 ? p : p + at + 1;
}

extern "C" int32_t path_split(const char *path, char *dir, int32_t dir_size, char *base,
                              int32_t base_size) {
  if (!path) return -1;
  ptrdiff_t at = last_slash(asf_database_locale(), path, false);
  std::string d = at < 0 ? std::string(".") : std::string(path, (size_t)at + 1);
  std::string b = at < 0 ? std::string(path) : std::string(path + at + 1);
  if (!put(dir, dir_size, d) || !put(base, base_size, b)) return -1;
  return 0;
}

extern "C" int32_t dir_absolute(char *path, int32_t size, int32_t *found) {
  *found = 0;
  if (!path || cv_file_access(path, 0) != 0) return 0;
  // The directory the process would change into: the path as the OS names
  // it (a path that does not convert is one cv_chdir cannot enter).
  std::string os_path;
  if (!to_os(path, &os_path)) return 0;
  char resolved[PATH_MAX];
  if (!realpath(os_path.c_str(), resolved)) return 0;
  struct stat st;
  // The directory must be one the process could change into.
  if (stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode) || access(resolved, X_OK) != 0) return 0;
  std::string abs(resolved);
  if (!to_client(abs, DB_CWD_SIZE - 2)) return DB_E_CWD;
  if (abs.size() >= (size_t)size) return -1;
  memcpy(path, abs.c_str(), abs.size() + 1);
  *found = 1;
  return 0;
}

extern "C" int32_t db_dir_resolve(const char *name, char *path, int32_t path_size, char *server,
                                  int32_t server_size) {
  if (path && path_size > 0) path[0] = '\0';
  if (server && server_size > 0) server[0] = '\0';
  if (!name) return 0;
  qz_locale *loc = asf_database_locale();
  size_t n = strlen(name);
  ptrdiff_t slash = last_slash(loc, name, false);
  bool is_db = false;
  std::string work;
  if (n > 0 && slash == (ptrdiff_t)n - 1) {
    work = name;
  } else if (n == 0) {
    work = ".";
  } else {
    work = std::string(name) + ".dbs";
    is_db = true;
  }
  std::string buf = work;
  buf.resize(PATH_MAX + 1);
  int32_t found = 0;
  int32_t rc = dir_absolute(buf.data(), (int32_t)buf.size(), &found);
  if (rc != 0) return rc;
  std::string base;
  if (!found) {
    if (!is_db) return put(path, path_size, name) ? 0 : -1;
    std::string d(work.size() + 2, '\0'), b(work.size() + 2, '\0');
    if (path_split(work.c_str(), d.data(), (int32_t)d.size(), b.data(), (int32_t)b.size()) != 0)
      return -1;
    d.resize(strlen(d.c_str()));
    base.assign(b.c_str());
    buf = d;
    buf.resize(PATH_MAX + 1);
    rc = dir_absolute(buf.data(), (int32_t)buf.size(), &found);
    if (rc != 0) return rc;
    if (!found) return put(path, path_size, name) ? 0 : -1;
  }
  std::string out(buf.c_str());
  if (!base.empty()) {
    if (out.empty() || out.back() != '/') out += '/';
    out += base;
  }
  if (is_db && out.size() >= 4 && out.compare(out.size() - 4, 4, ".dbs") == 0) out.resize(out.size() - 4);
  return put(path, path_size, out) ? 0 : -1;
}
