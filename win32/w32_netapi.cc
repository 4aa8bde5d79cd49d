// Network management calls answered from the stand-in's configuration file.
#include "win32/w32_netapi.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "win32/w32_core.h"

#include "win32/w32_process.h"

namespace {

// Entries keep file order and duplicates are allowed; conf_get returns the first match.
typedef std::vector<std::pair<std::string, std::string>> conf_list;

std::string conf_path() { return w32_root_path("netapi.conf"); }

// Reads the file anew on each call, so a change by another process shows at the next query. A file
// that cannot be opened gives an empty list, and callers fall back to their defaults.
conf_list load_conf() {
  conf_list out;
  FILE *f = fopen(conf_path().c_str(), "r");
  if (!f) return out;
  char line[512];
  while (fgets(line, sizeof line, f)) {
    size_t n = strlen(line);
    // A full buffer (511 characters) without a newline is an overlong line. The rest is drained
    // and the line dropped whole, or its tail would be parsed as a line of its own.
    if (n == sizeof line - 1 && line[n - 1] != '\n') {
      int c;
      while ((c = fgetc(f)) != EOF && c != '\n') {
      }
      continue;
    }
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    char *eq = strchr(line, '=');
    // The first '=' splits the line, so "a=b=c" gives key "a" and value "b=c".
    if (line[0] == '#' || !eq || eq == line) continue;
    out.emplace_back(std::string(line, (size_t)(eq - line)), std::string(eq + 1));
  }
  fclose(f);
  return out;
}

// The result points into the list, so the list must outlive it.
const std::string *conf_get(const conf_list &c, const std::string &key) {
  for (const auto &kv : c)
    if (strcasecmp(kv.first.c_str(), key.c_str()) == 0) return &kv.second;
  return nullptr;
}

std::string narrow(LPCWSTR w) {
  std::string s;
  if (!w) return s;
  // Characters below 0x100 keep their value as one byte, others become '?'. Input past 1024
  // characters is cut off.
  for (size_t i = 0; w[i] && i < 1024; i++) s += w[i] < 0x100 ? (char)w[i] : '?';
  return s;
}

// A NUL-terminated wide copy in a buffer the caller frees with free().
LPWSTR wide_dup(const std::string &s, size_t extra_front, void **block) {
  // The zeroed block supplies the terminating NUL as well as a blank front area for the caller's
  // record.
  BYTE *p = (BYTE *)calloc(1, extra_front + (s.size() + 1) * sizeof(WCHAR));
  if (!p) return nullptr;
  LPWSTR w = (LPWSTR)(p + extra_front);
  // The BYTE cast stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  for (size_t i = 0; i < s.size(); i++) w[i] = (WCHAR)(BYTE)s[i];
  *block = p;
  return w;
}

std::string own_name() {
  char buf[64];
  DWORD n = sizeof buf;
  // The query must not disturb the caller's last error, so it is put back afterwards.
  DWORD saved = GetLastError();
  std::string r = GetComputerNameA(buf, &n) ? std::string(buf, n) : std::string();
  SetLastError(saved);
  return r;
}

bool is_self(const std::string &server) {
  if (server.empty()) return true;
  std::string s = server;
  // Drops the leading "\\" if present, so "\\TESTBOX" and "TESTBOX" compare alike.
  if (s.rfind("\\\\", 0) == 0) s = s.substr(2);
  return strcasecmp(s.c_str(), own_name().c_str()) == 0;
}

}  // namespace

extern "C" NET_API_STATUS NetServerGetInfo(LPWSTR server, DWORD level, LPBYTE *buf) {
  // The error is the return value here, so an injected fault with last error 0 still needs a
  // non-zero status, or it would read as success.
  if (W32_FAULT("NetServerGetInfo")) return GetLastError() ? GetLastError() : (DWORD)ERROR_INVALID_FUNCTION;
  if (!buf) return ERROR_INVALID_PARAMETER;
  *buf = nullptr;
  if (level != 101) return ERROR_INVALID_LEVEL;
  if (!is_self(narrow(server))) return ERROR_BAD_NETPATH;
  conf_list c = load_conf();
  DWORD type = SV_TYPE_WORKSTATION | SV_TYPE_SERVER | SV_TYPE_SERVER_NT;
  // Base 0 accepts hex and decimal alike: "0x1013" and "4115" give the same bits.
  if (const std::string *t = conf_get(c, "server_type")) type = (DWORD)strtoul(t->c_str(), nullptr, 0);
  // One block: the record, then the name; the comment is the name's NUL.
  void *block = nullptr;
  std::string name = own_name();
  LPWSTR w = wide_dup(name, sizeof(SERVER_INFO_101), &block);
  if (!w) return ERROR_NOT_ENOUGH_MEMORY;
  SERVER_INFO_101 *si = (SERVER_INFO_101 *)block;
  si->sv101_platform_id = PLATFORM_ID_NT;
  si->sv101_name = w;
  si->sv101_version_major = 4;
  si->sv101_version_minor = 0;
  si->sv101_type = type;
  si->sv101_comment = w + name.size();
  *buf = (LPBYTE)block;
  return NERR_Success;
}

extern "C" NET_API_STATUS NetGetDCName(LPCWSTR server, LPCWSTR domain, LPBYTE *buf) {
  if (W32_FAULT("NetGetDCName")) return GetLastError() ? GetLastError() : (DWORD)ERROR_INVALID_FUNCTION;
  if (!buf) return ERROR_INVALID_PARAMETER;
  *buf = nullptr;
  if (!is_self(narrow(server))) return ERROR_BAD_NETPATH;
  std::string d = domain ? narrow(domain) : own_name();
  conf_list c = load_conf();
  // dc points into c, which therefore has to stay in scope until the name is built.
  const std::string *dc = conf_get(c, "dc." + d);
  if (!dc || dc->empty()) return NERR_DCNotFound;
  std::string name = dc->rfind("\\\\", 0) == 0 ? *dc : "\\\\" + *dc;
  void *block = nullptr;
  if (!wide_dup(name, 0, &block)) return ERROR_NOT_ENOUGH_MEMORY;
  *buf = (LPBYTE)block;
  return NERR_Success;
}

// One free is enough for either query, since each result is a single block. Null is accepted, as
// free ignores it.
extern "C" NET_API_STATUS NetApiBufferFree(LPVOID buf) {
  free(buf);
  return NERR_Success;
}

DWORD w32_netapi_set(const char *key, const char *value) {
  // An '=' in the key would move the split point on reading, and a newline would start a second
  // entry. An '=' in the value does no harm.
  if (!key || !*key || strchr(key, '=') || strchr(key, '\n') || (value && strchr(value, '\n')))
    return ERROR_INVALID_PARAMETER;
  // The lock has its own file because the rename below replaces netapi.conf itself. It spans load
  // and rename, so that two writers do not lose each other's keys.
  int lk = open(w32_root_path("netapi.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lk >= 0) flock(lk, LOCK_EX);
  conf_list c = load_conf();
  conf_list out;
  // Drops every spelling of the key before the new value is appended. Comment lines are not
  // carried over, since load_conf skips them.
  for (auto &kv : c)
    if (strcasecmp(kv.first.c_str(), key) != 0) out.push_back(kv);
  if (value) out.emplace_back(key, value);
  std::string path = conf_path(), tmp = path + ".tmp";
  DWORD rc = ERROR_SUCCESS;
  FILE *f = fopen(tmp.c_str(), "w");
  if (!f) {
    rc = ERROR_CANTWRITE;
  } else {
    for (auto &kv : out) fprintf(f, "%s=%s\n", kv.first.c_str(), kv.second.c_str());
    // Contents must reach the disk before the rename: readers take no lock and rely on finding
    // either the old file or the complete new one.
    bool ok = fflush(f) == 0 && fsync(fileno(f)) == 0;
    // fclose stands first so that the stream is closed even when the flush failed.
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
      unlink(tmp.c_str());
      rc = ERROR_CANTWRITE;
    }
  }
  if (lk >= 0) close(lk);
  return rc;
}
