#include "storage_manager/psv_store.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "storage_manager/psv.h"

namespace psvstore {

std::string root() { return pb_store_root(); }

bool make_dirs(const std::string &path) {
  std::string cur;
  std::stringstream ss(path);
  std::string part;
  if (!path.empty() && path[0] == '/') cur = "/";
  while (std::getline(ss, part, '/')) {
    if (part.empty()) continue;
    cur += part;
    if (mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
    cur += "/";
  }
  return true;
}

std::string component(const std::string &name) {
  std::string out;
  for (unsigned char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  if (out.empty()) return "%00";
  if (out == ".") return "%2E";
  if (out == "..") return "%2E%2E";
  return out;
}

std::string ss_path(uint32_t ssid) { return root() + "/ss/" + std::to_string(ssid); }

uint32_t next_ssid() {
  // The agents of concurrent sessions take ids from the same counter: the
  // read, the increment and the rename happen under an exclusive lock, so no
  // two save sets are given one id (the second would overwrite the first's
  // record and data).
  std::string path = root() + "/next_ssid";
  if (!make_dirs(root())) return 0;
  int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return 0;
  while (flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(lock);
      return 0;
    }
  }
  uint32_t last = 0;
  {
    std::ifstream in(path);
    in >> last;
  }
  // A counter that is lost, cut short or behind never hands out an id that
  // a save set on file already has.
  uint32_t next = last;
  struct stat st;
  for (uint32_t guard = 0; guard < 1000000; ++guard) {
    ++next;
    if (next == 0 || next == UINT32_MAX) next = 1;
    if (stat(ss_path(next).c_str(), &st) != 0 && stat((ss_path(next) + ".data").c_str(), &st) != 0) break;
  }
  std::string tmp = path + ".tmp";
  bool ok;
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << next << "\n";
    out.close();
    ok = !out.fail();
  }
  ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
  close(lock);
  return ok ? next : 0;
}

namespace {

// A value is one line of the record: a line break in it (names come from
// the session's client) would end the line and start a key of its own.
// '%', CR and LF are stored as %XX.
std::string escape_value(const std::string &v) {
  std::string out;
  for (char c : v) {
    if (c == '%' || c == '\n' || c == '\r') {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string unescape_value(const std::string &v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    int hi = i + 2 < v.size() && v[i] == '%' ? hex_digit(v[i + 1]) : -1;
    int lo = hi >= 0 ? hex_digit(v[i + 2]) : -1;
    if (lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += v[i];
    }
  }
  return out;
}

}  // namespace

bool write_ss(uint32_t ssid, const std::map<std::string, std::string> &rec) {
  if (!make_dirs(root() + "/ss")) return false;
  std::string path = ss_path(ssid);
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    for (const auto &[k, v] : rec) out << k << "=" << escape_value(v) << "\n";
    // The text reaches the file at the close: a failure there (a full disk)
    // must not rename a cut record over the whole one.
    out.close();
    if (out.fail()) {
      remove(tmp.c_str());
      return false;
    }
  }
  return rename(tmp.c_str(), path.c_str()) == 0;
}

bool read_ss(uint32_t ssid, std::map<std::string, std::string> &rec) {
  std::ifstream in(ss_path(ssid));
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) rec[line.substr(0, eq)] = unescape_value(line.substr(eq + 1));
  }
  return true;
}

pb_error *check_credential(const pelmauth_ocred *cred) {
  pb_error *e = cred != nullptr ? pb_auth_check(cred->token.token_val, cred->token.token_len)
                                : pb_auth_check(nullptr, 0);
  psv_journal("pelm_auth %s", e == nullptr ? "ok" : "failed");
  return e;
}

}  // namespace psvstore

namespace {

struct FaultPlan {
  bool loaded = false;
  std::map<std::string, long> after;   // call -> successes allowed
  std::map<std::string, long> calls;   // call -> calls so far
};

FaultPlan &plan() {
  static FaultPlan p;
  if (!p.loaded) {
    p.loaded = true;
    std::ifstream in(psvstore::root() + "/faults");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::string call;
      long n = 0;
      if (!(ls >> call) || call[0] == '#') continue;
      if (!(ls >> n) || n < 0) n = 0;
      p.after[call] = n;
    }
  }
  return p;
}

}  // namespace

namespace psvstore {

bool save_interrupted(const std::map<std::string, std::string> &rec) {
  auto state = rec.find("state"), pid = rec.find("pid");
  if (state == rec.end() || state->second != "open" || pid == rec.end()) return false;
  char *end = nullptr;
  long n = strtol(pid->second.c_str(), &end, 10);
  if (end == pid->second.c_str() || *end != 0 || n <= 0) return false;
  return kill(static_cast<pid_t>(n), 0) != 0 && errno == ESRCH;
}

}  // namespace psvstore

extern "C" {

int psv_fault(const char *call) {
  FaultPlan &p = plan();
  auto it = p.after.find(call);
  long done = p.calls[call]++;
  return it != p.after.end() && done >= it->second ? 1 : 0;
}

void psv_journal(const char *fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  std::string root = psvstore::root();
  psvstore::make_dirs(root);
  FILE *f = fopen((root + "/journal").c_str(), "a");
  if (f == nullptr) return;
  fprintf(f, "%s\n", line);
  fclose(f);
}

}  // extern "C"

namespace {

struct CodePlan {
  bool loaded = false;
  std::map<std::string, std::vector<std::pair<int, std::string>>> codes;
  std::map<std::string, size_t> used;
};

}  // namespace

extern "C" int psv_code(const char *call, char *text, unsigned len) {
  static CodePlan p;
  if (!p.loaded) {
    p.loaded = true;
    std::ifstream in(psvstore::root() + "/codes");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::string name;
      long code = 0;
      if (!(ls >> name >> code)) continue;
      std::string rest;
      std::getline(ls, rest);
      size_t b = rest.find_first_not_of(' ');
      p.codes[name].emplace_back(static_cast<int>(code), b == std::string::npos ? "" : rest.substr(b));
    }
  }
  if (text != nullptr && len > 0) text[0] = 0;
  auto it = p.codes.find(call);
  if (it == p.codes.end()) return 0;
  size_t &i = p.used[call];
  if (i >= it->second.size()) return 0;
  const auto &[code, t] = it->second[i++];
  if (text != nullptr && len > 0) snprintf(text, len, "%s", t.c_str());
  psv_journal("%s code=%d", call, code);
  return code;
}
