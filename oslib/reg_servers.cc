// Netrc entries and protocols in the registry, the stored password form,
// installed-server information and the ".netrc" file reader.
#include "oslib/reg_servers.h"

#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "oslib/reg_sqlhosts.h"

namespace {

// Ids by which reg_value_by_id picks the value: 25 is used on the netrc key itself, the other
// three on a host's subkey.
constexpr int kUserId = 21, kPassId = 22, kProtocolListId = 25, kAskPasswordId = 27;
constexpr size_t kSlot = 19;
constexpr int kFields = 18;

// Closes a key on every way out.
struct key_guard {
  HKEY k = nullptr;
  ~key_guard() {
    if (k) RegCloseKey(k);
  }
};

// Writes the low byte first whatever the machine's byte order, and needs no alignment of p.
void put32(unsigned char *p, int32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (unsigned char)(uint32_t(v) >> (8 * i));
}

// Cuts the text to width - 1 characters and ends it with a NUL, so width must be at least 1. src
// needs no NUL of its own, since n gives its length.
void copy_text(char *dst, size_t width, const char *src, size_t n) {
  if (n >= width) n = width - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

bool is_no(const char *ask) { return ask[0] == 'N' && ask[1] == 0; }

// A slot's text is usable when it ends within the slot.
bool fits(const char *slot, size_t width) { return strnlen(slot, width) < width; }

// Parses one three-character field of the stored form: leading blanks, an
// optional sign, digits. False for anything else.
bool parse_field(const char *p, int *out) {
  // " 18" gives 18 and " -1" gives -1; a blank after a digit, as in "1 8", is refused.
  int i = 0;
  while (i < 3 && p[i] == ' ') i++;
  bool neg = false;
  if (i < 3 && p[i] == '-') {
    neg = true;
    i++;
  }
  if (i == 3) return false;
  int v = 0;
  for (; i < 3; i++) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (p[i] - '0');
  }
  *out = neg ? -v : v;
  return true;
}

// Fills the record with its defaults before any lookup, so a slot that cannot be read later still
// holds a terminated text. The integer at offset 12 is left as the caller had it in both layouts.
void preset_info(unsigned char *rec, bool zq) {
  put32(rec + 0, 0);
  put32(rec + 4, zq ? 1 : -1);
  put32(rec + 8, -1);
  put32(rec + 16, -1);
  if (zq) put32(rec + 20, -1);
  const int shift = zq ? 4 : 0;
  const struct {
    int off, width;
  } slots[] = {{REG_SERVER_INFO_DIR, 255},
               {REG_SERVER_INFO_CONFIG, 255},
               {REG_SERVER_INFO_SQLHOSTS, 255},
               {REG_SERVER_INFO_PRESET, 64},
               {REG_SERVER_INFO_HOST, 19}};
  for (const auto &s : slots) copy_text((char *)rec + s.off + shift, s.width, "<Unknown>", 9);
}

// Overwrites the presets with what the registry has; a missing server, key or value just leaves
// its "<Unknown>". With zq the text slots move by 4 to make room for the sixth integer, so shift
// must be added to a slot's offset.
int server_info(const char *server, unsigned char *rec, bool zq) {
  if (!rec) return 0;
  preset_info(rec, zq);
  const int shift = zq ? 4 : 0;
  key_guard root, env;
  if (!server || !reg_open_server_root(&root.k)) return 0;
  std::string path = std::string(server) + "\\Environment";
  if (RegOpenKeyExA(root.k, path.c_str(), 0, KEY_READ, &env.k) == 0) {
    for (DWORD i = 0;; i++) {
      char name[128];
      char data[128];
      DWORD nname = sizeof name, ndata = sizeof data;
      if (RegEnumValueA(env.k, i, name, &nname, nullptr, nullptr, (BYTE *)data, &ndata) != 0)
        break;
      int kind = reg_env_name_kind(name);
      if (kind == 0) continue;
      int off = kind == 1 ? REG_SERVER_INFO_DIR
                          : kind == 2 ? REG_SERVER_INFO_SQLHOSTS : REG_SERVER_INFO_CONFIG;
      // Registry data may come without a NUL, so the length is bounded by the bytes received.
      copy_text((char *)rec + off + shift, 255, data, strnlen(data, ndata));
    }
  }
  reg_sqlhosts_host(server, (char *)rec + REG_SERVER_INFO_HOST + shift);
  return 0;
}

// Opens the netrc key of the current user.
LONG open_netrc_key(REGSAM access, HKEY *out) {
  return reg_open_key_id(HKEY_CURRENT_USER, REG_KEY_NETRC, access, out) == 0 ? 0 : -2;
}

}  // namespace

extern "C" {

// XOR with the user name works both ways, so the reader must pass the same user name as the
// writer. For password "pw" and user "bob" the first field is 'p' ^ 'b' = 112 ^ 98 = 18, stored as
// " 18"; past the password's end the fields hold the user name's own bytes.
char *EnP(char *form, char *password, const char *user, int mode) {
  if (!form || !password || !user || (mode != 1 && mode != 2)) return nullptr;
  unsigned char u[kSlot] = {0};
  memcpy(u, user, strnlen(user, kFields));
  if (mode == 1) {
    unsigned char p[kSlot] = {0};
    memcpy(p, password, strnlen(password, kFields));
    // "%3d" of the byte's unsigned value: always exactly three characters.
    form[0] = 'E';
    form[1] = 'P';
    for (int i = 0; i < kFields; i++) {
      unsigned v = unsigned(p[i] ^ u[i]);
      char *f = form + 2 + 3 * i;
      f[0] = v >= 100 ? char('0' + v / 100) : ' ';
      f[1] = v >= 10 ? char('0' + v / 10 % 10) : ' ';
      f[2] = char('0' + v % 10);
    }
    form[REG_ENP_FORM_SIZE - 1] = 0;
    return form;
  }
  // A form shorter than its 18 fields, or a damaged field, ends the password.
  const size_t flen = strnlen(form, REG_ENP_FORM_SIZE - 1);
  unsigned char p[kSlot] = {0};
  for (int i = 0; i < kFields; i++) {
    int v;
    // Field i ends at offset 3 * i + 5, so the last one, i = 17, needs all 56 characters.
    if (size_t(2 + 3 * i + 3) > flen || !parse_field(form + 2 + 3 * i, &v)) break;
    // The mask turns a negative field into its byte: -1 becomes 0xFF.
    p[i] = (unsigned char)(v & 0xFF) ^ u[i];
    if (p[i] == 0) break;
  }
  // p[18] is not written by the loop and stays 0, so the 19 bytes copied end in a NUL.
  memcpy(password, p, kSlot);
  return password;
}

// Returns ERROR_INVALID_PARAMETER for bad input, before the registry is touched, and -2 when the
// netrc key or, for a read or write, the host's subkey cannot be opened. A delete or a value
// access passes on its own error code.
LONG TavlRegNetrc(int mode, reg_netrc_entry *e) {
  if ((mode != REG_MODE_READ && mode != REG_MODE_WRITE && mode != REG_MODE_DELETE) || !e)
    return ERROR_INVALID_PARAMETER;
  size_t hlen = strnlen(e->host, kSlot);
  // The host becomes a subkey name: empty, it would mean the netrc key itself, and a backslash
  // would lead into a deeper key. A length of 19 means the slot has no NUL.
  if (hlen == 0 || hlen == kSlot || memchr(e->host, '\\', hlen)) return ERROR_INVALID_PARAMETER;
  // Checked only for a write; for a read these slots are output and may hold anything on entry.
  if (mode == REG_MODE_WRITE && (!fits(e->user, kSlot) || !fits(e->password, kSlot) ||
                                 !fits(e->ask_password, sizeof e->ask_password)))
    return ERROR_INVALID_PARAMETER;
  const std::string host(e->host, hlen);

  key_guard netrc, entry;
  if (open_netrc_key(mode == REG_MODE_READ ? KEY_READ : KEY_ALL_ACCESS, &netrc.k) != 0) return -2;
  if (mode == REG_MODE_DELETE) return RegDeleteKeyA(netrc.k, host.c_str());

  LONG rc;
  if (mode == REG_MODE_WRITE) {
    char cls[] = REG_KEY_CLASS;
    rc = RegCreateKeyExA(netrc.k, host.c_str(), 0, cls, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                         nullptr, &entry.k, nullptr);
  } else {
    rc = RegOpenKeyExA(netrc.k, host.c_str(), 0, KEY_READ, &entry.k);
  }
  if (rc != 0) return -2;

  if (mode == REG_MODE_WRITE) {
    std::string ask(e->ask_password), user(e->user);
    rc = reg_value_by_id(entry.k, REG_MODE_WRITE, kAskPasswordId, ask.data(), nullptr);
    if (rc == 0) rc = reg_value_by_id(entry.k, REG_MODE_WRITE, kUserId, user.data(), nullptr);
    if (rc != 0) return rc;
    // With "N" the caller's own record is emptied too, and the form then holds just the user
    // name's bytes.
    if (is_no(e->ask_password)) memset(e->password, 0, sizeof e->password);
    char form[REG_ENP_FORM_SIZE];
    EnP(form, e->password, e->user, 1);
    return reg_value_by_id(entry.k, REG_MODE_WRITE, kPassId, form, nullptr);
  }

  DWORD n = sizeof e->ask_password;
  rc = reg_value_by_id(entry.k, REG_MODE_READ, kAskPasswordId, e->ask_password, &n);
  if (rc == 0) {
    // The user name has to be read before the password is decoded, because EnP needs it to undo
    // the XOR.
    n = kSlot;
    rc = reg_value_by_id(entry.k, REG_MODE_READ, kUserId, e->user, &n);
  }
  if (rc != 0) return rc;
  char form[REG_ENP_FORM_SIZE] = {0};
  n = sizeof form;
  rc = reg_value_by_id(entry.k, REG_MODE_READ, kPassId, form, &n);
  if (rc != 0) return rc;
  if (is_no(e->ask_password))
    memset(e->password, 0, sizeof e->password);
  else
    EnP(form, e->password, e->user, 2);
  return 0;
}

LONG TavlRegNetrcEnum(char *buf, DWORD *len, DWORD *count) {
  if (!len || !count) return ERROR_INVALID_PARAMETER;
  if (!buf) *len = 0;
  key_guard netrc;
  if (open_netrc_key(KEY_READ, &netrc.k) != 0) return -2;
  return reg_list_subkeys(netrc.k, kSlot, buf, len, count);
}

LONG TavlRegProtocolEnum(int mode, char *buf, DWORD *len, DWORD *count) {
  if ((mode != REG_MODE_READ && mode != REG_MODE_WRITE) || !len || !count)
    return ERROR_INVALID_PARAMETER;
  if (!buf) *len = 0;
  std::string joined;
  if (mode == REG_MODE_WRITE) {
    // Join the caller's names on a copy; the caller's buffer stays as it was.
    if (!buf && *count > 0) return ERROR_INVALID_PARAMETER;
    // The names are the caller's count NUL-terminated texts; the length is
    // not part of a write.
    size_t pos = 0;
    for (DWORD i = 0; i < *count; i++) {
      const size_t n = strlen(buf + pos);
      joined.append(buf + pos, n);
      joined.push_back(';');
      pos += n + 1;
    }
  }
  key_guard netrc;
  if (open_netrc_key(mode == REG_MODE_READ ? KEY_READ : KEY_ALL_ACCESS, &netrc.k) != 0) return -2;
  if (mode == REG_MODE_WRITE)
    return reg_value_by_id(netrc.k, REG_MODE_WRITE, kProtocolListId, joined.data(), nullptr);
  *count = 0;
  LONG rc = reg_value_by_id(netrc.k, REG_MODE_READ, kProtocolListId, buf, len);
  if (rc == 0 && buf) {
    // Each ';' becomes the NUL of the name before it, so "tcp;spx;" turns into two texts and a
    // count of 2.
    for (DWORD i = 0; i < *len && buf[i]; i++) {
      if (buf[i] == ';') {
        buf[i] = 0;
        ++*count;
      }
    }
  }
  return rc;
}

// On success the caller owns the key and must close it; the callers here let key_guard do that.
int reg_open_server_root(HKEY *out) {
  return RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Taverlin\\Molvan", 0, KEY_READ, out) == 0;
}

int reg_env_name_kind(const char *name) {
  if (!name) return 0;
  if (strcmp(name, "TAVERLINDIR") == 0) return 1;
  if (strcmp(name, "TAVERLINSQLHOSTS") == 0) return 2;
  if (strcmp(name, "KQCONFIG") == 0) return 3;
  return 0;
}

// buf is changed only on success, which lets server_info keep its preset when there is no entry.
int reg_sqlhosts_host(const char *server, char *buf) {
  if (!server || !buf) return 0;
  key_guard k;
  std::string path = std::string("SOFTWARE\\TAVERLIN\\SQLHOSTS\\") + server;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k.k) != 0) return 0;
  char host[kSlot];
  DWORD n = sizeof host;
  if (RegQueryValueExA(k.k, "HOST", nullptr, nullptr, (BYTE *)host, &n) != 0) return 0;
  copy_text(buf, kSlot, host, strnlen(host, n));
  return 1;
}

int TavlGetInstalledServerNames(char *buf, DWORD size, DWORD *count) {
  if (!buf || !count) return 0;
  memset(buf, 0, size);
  *count = 0;
  key_guard root;
  if (!reg_open_server_root(&root.k)) return 0;
  size_t used = 0;
  for (DWORD i = 0;; i++) {
    char name[38];
    DWORD n = sizeof name;
    if (RegEnumKeyExA(root.k, i, name, &n, nullptr, nullptr, nullptr, nullptr) != 0) break;
    unsigned char c = (unsigned char)name[0];
    if (isdigit(c) || c == '*' || c == '-' || c == '.' || strcasecmp(name, "USERS") == 0) continue;
    // used + n + 1 is the length with this name and its newline; it must stay below size so that a
    // NUL from the memset remains. The first name that does not fit ends the list.
    if (used + n + 1 >= size) break;
    memcpy(buf + used, name, n);
    buf[used + n] = '\n';
    used += n + 1;
    ++*count;
  }
  return 1;
}

int TavlGetTavlDirForServer(const char *server, char *buf, DWORD size) {
  if (!server || !buf) return 0;
  key_guard root, env;
  if (!reg_open_server_root(&root.k)) return 0;
  std::string path = std::string(server) + "\\Environment";
  if (RegOpenKeyExA(root.k, path.c_str(), 0, KEY_READ, &env.k) != 0) return 0;
  DWORD n = size;
  if (reg_value_by_name(env.k, REG_MODE_READ, "TAVERLINDIR", buf, &n) != 0) return 0;
  return n > 0 ? 1 : 0;
}

int TavlGetServerInfo(const char *server, void *info) {
  return server_info(server, static_cast<unsigned char *>(info), false);
}

int zqTavlGetServerInfo(const char *server, void *info) {
  return server_info(server, static_cast<unsigned char *>(info), true);
}

// Finds the "machine" word of the host, then takes words until the next "machine" or the end of
// the file. A non-null output must hold a terminated text on entry, empty if it is to be filled.
// Reaching the host is enough for 0, even with no login or password.
int os_netrc_scan(txt_file *f, const char *host, char *login, char *password) {
  if (!f || !host) return -1;
  char w[OS_NETRC_WORD_MAX + 1];
  for (;;) {
    if (txt_read_word(f, w, OS_NETRC_WORD_MAX) < 0) return -1;
    if (strcmp(w, "machine") != 0) continue;
    if (txt_read_word(f, w, OS_NETRC_WORD_MAX) < 0) return -1;
    if (strcmp(w, host) == 0) break;
  }
  for (;;) {
    if (txt_read_word(f, w, OS_NETRC_WORD_MAX) < 0) break;
    if (strcmp(w, "machine") == 0) break;
    if (strcmp(w, "login") == 0 || strcmp(w, "password") == 0) {
      char *out = w[0] == 'l' ? login : password;
      if (txt_read_word(f, w, OS_NETRC_WORD_MAX) < 0) break;
      // The first login or password of the entry wins; a later one finds the output filled.
      if (out && !out[0]) copy_text(out, OS_NETRC_WORD_MAX + 1, w, strlen(w));
    } else if (strcmp(w, "account") == 0) {
      // The word is read and dropped, so that an account called "login" is not taken for a
      // keyword.
      if (txt_read_word(f, nullptr, OS_NETRC_WORD_MAX) < 0) break;
    } else if (strcmp(w, "macdef") == 0) {
      if (txt_read_word(f, nullptr, OS_NETRC_WORD_MAX) < 0) break;
      // The body runs to an empty line; the newline that ended the macdef
      // line was taken with the macro name and does not count.
      int prev = 0, c;
      while ((c = txt_take_byte(f)) >= 0) {
        if (c == '\n' && prev == '\n') break;
        prev = c;
      }
    }
  }
  return 0;
}

int os_netrc_lookup(const char *host, const char *default_user, char *login, char *password) {
  if (!login || !password) return -1;
  // os_netrc_scan fills only empty outputs, so both must be cleared before it runs.
  login[0] = 0;
  password[0] = 0;
  int rc = -1;
  const char *home = getenv("HOME");
  if (host && home && *home) {
    // Only the user's own file, and only when nobody else may read it.
    std::string path = std::string(home) + "/.netrc";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // fd stays open until after the comparison below, which keeps the inode in use, so its number
    // cannot pass to another file in between.
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        (st.st_mode & 077) == 0) {
      txt_file *f = txt_open(path.c_str(), "r", 1);
      struct stat st2;
      // The file opened for reading must be the one that was checked.
      if (f && f->stream && fstat(fileno(f->stream), &st2) == 0 && st2.st_dev == st.st_dev &&
          st2.st_ino == st.st_ino)
        rc = os_netrc_scan(f, host, login, password);
      txt_close(f);
    }
    if (fd >= 0) close(fd);
  }
  // Applies to a found entry without a login as well, and leaves rc as it is.
  if (!login[0] && default_user) copy_text(login, OS_NETRC_WORD_MAX + 1, default_user, strlen(default_user));
  return rc;
}

}  // extern "C"
