// The server configuration file reader, rewriter and printer (see
// kqconfig.h).
#include "server_config/kqconfig.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "net/db_dirs.h"
#include "oslib/file_io.h"
#include "runtime/msgcat.h"
#include "runtime/rt_tls.h"
#include "server_config/kqconfig_struct.h"
#include "win32/w32_file.h"
#include "win32/w32_process.h"

kqconfig_sys_ops kqconfig_sys = {fchmod, fchown, rename};

void kqconfig_sys_reset(void) { kqconfig_sys = {fchmod, fchown, rename}; }

namespace {

kqconfig_rec g_static_rec;

const char k_temp_tail[] = "wqNNNXXXXX";

char *field(kqconfig_rec *rec, const kqconfig_param &p) { return reinterpret_cast<char *>(rec) + p.offset; }
const char *field(const kqconfig_rec *rec, const kqconfig_param &p) {
  return reinterpret_cast<const char *>(rec) + p.offset;
}

int32_t number_of(const kqconfig_rec *rec, const kqconfig_param &p) {
  const char *f = field(rec, p);
  switch (p.kind) {
    case KQ_N16: {
      int16_t v;
      memcpy(&v, f, sizeof v);
      return v;
    }
    case KQ_N8:
      return (uint8_t)*f;
    default: {
      int32_t v;
      memcpy(&v, f, sizeof v);
      return v;
    }
  }
}

void put_text(kqconfig_rec *rec, const kqconfig_param &p, const char *text, size_t len) {
  size_t max = p.width < p.size - 1 ? p.width : p.size - 1;
  if (len > max) len = max;
  char *f = field(rec, p);
  memcpy(f, text, len);
  f[len] = '\0';
}

void put_int(kqconfig_rec *rec, const kqconfig_param &p, int64_t v) {
  char *f = field(rec, p);
  if (p.kind == KQ_N16) {
    int16_t x = (int16_t)(uint16_t)v;
    memcpy(f, &x, sizeof x);
  } else if (p.kind == KQ_N8) {
    *f = (char)(uint8_t)v;
  } else {
    uint32_t x = (uint32_t)v;
    memcpy(f, &x, sizeof x);
  }
}

bool space(char c) { return isspace((unsigned char)c) != 0; }

// One parameter line split into its words and comment.
struct line_parts {
  std::string name;
  std::string value;
  const char *value_at = nullptr;    // the value word in the line
  const char *comment_at = nullptr;  // the comment's "#", or null
  std::string comment;
};

// False for a comment line.
bool split_line(const char *line, line_parts *out) {
  if (line[0] == '#' || line[0] == '\n') return false;
  const char *p = line;
  while (*p && space(*p)) p++;
  if (!*p || *p == '#') return false;  // blank, or a first word that is a comment
  const char *name = p;
  while (*p && !space(*p)) p++;
  out->name.assign(name, (size_t)(p - name));
  while (*p && space(*p)) p++;
  const char *value = p;
  while (*p && !space(*p)) p++;
  out->value_at = value;
  if (*value == '#') {
    out->comment_at = value;
  } else {
    out->value.assign(value, (size_t)(p - value));
    out->comment_at = strchr(p, '#');
  }
  if (out->comment_at) {
    out->comment = out->comment_at;
    while (!out->comment.empty() && out->comment.back() == '\n') out->comment.pop_back();
  }
  return true;
}

// Read mode: takes the value of parameter idx. False when the parameter
// does not count as seen.
bool store(int32_t idx, const line_parts &lp, kqconfig_rec *rec) {
  const kqconfig_param &p = kqconfig_params[idx];
  const char *v = lp.value.c_str();
  switch (p.rule) {
    case KQ_RULE_STAGEBLOB: {
      const char *comma = strchr(v, ',');
      put_text(rec, p, v, comma ? (size_t)(comma - v) : lp.value.size());
      rec->stageblob_count = 1;
      return true;
    }
    case KQ_RULE_DATASKIP: {
      if (lp.value != "on" && lp.value != "ON") break;
      const char *end = lp.comment_at ? lp.comment_at : lp.value_at + strlen(lp.value_at);
      while (end > lp.value_at && space(end[-1])) end--;
      put_text(rec, p, lp.value_at, (size_t)(end - lp.value_at));
      return true;
    }
    case KQ_RULE_ON_OFF:
      put_int(rec, p, lp.value == "on" || lp.value == "ON" ? 1 : 0);
      return true;
    case KQ_RULE_EVALTHREADS: {
      if (!strchr(v, ',')) {
        rec->vrx_evalthreads = kqconfig_strtol32(v);
        rec->vrx_evalthreads_second = 0;
        return true;
      }
      // "%d,%d": two decimal numbers around the comma.
      char *end1;
      errno = 0;
      long long a = strtoll(v, &end1, 10);
      if (end1 == v || *end1 != ',' || errno) return true;
      const char *second = end1 + 1;
      char *end2;
      long long b = strtoll(second, &end2, 10);
      if (end2 == second || errno || a < INT32_MIN || a > INT32_MAX || b < INT32_MIN || b > INT32_MAX)
        return true;
      rec->vrx_evalthreads = (int32_t)a;
      rec->vrx_evalthreads_second = (int32_t)b;
      return true;
    }
    case KQ_RULE_POSITIVE: {
      int32_t n = kqconfig_strtol32(v);
      if (n <= 0) return false;
      put_int(rec, p, n);
      return true;
    }
    case KQ_RULE_ONE_OR_ZERO:
      put_int(rec, p, kqconfig_strtol32(v) == 1 ? 1 : 0);
      return true;
    case KQ_RULE_READABLE_FILE: {
      std::string under =
          kqfile_native_path((std::string(kqconfig_install_dir()) + "/etc/" + lp.value).c_str());
      if (nt_file_access(kqfile_native_path(v).c_str(), 4) == 0 || nt_file_access(under.c_str(), 4) == 0)
        put_text(rec, p, v, lp.value.size());
      return true;
    }
    default:
      break;
  }
  switch (p.kind) {
    case KQ_T:
      put_text(rec, p, v, lp.value.size());
      break;
    case KQ_U:
      put_int(rec, p, kqconfig_strtoul32(v));
      break;
    case KQ_H: {
      // Written as the 32-bit pattern ("0xffffffff" for -1), so a number
      // above the signed range that fits in 32 bits reads back as that
      // pattern rather than as 2147483647.
      long long n = strtoll(v, nullptr, 0);
      put_int(rec, p, n > INT32_MAX && n <= (long long)UINT32_MAX ? n : kqconfig_strtol32(v));
      break;
    }
    default:
      put_int(rec, p, kqconfig_strtol32(v));
      break;
  }
  return true;
}

}  // namespace

extern "C" kqconfig_rec *kqconfig_static_rec(void) { return &g_static_rec; }

extern "C" int32_t kqconfig_print_param(kqfile *stream, const char *name, const char *value,
                                        const char *comment) {
  if (!value) value = "";
  if (!comment) comment = "";
  size_t vlen = strlen(value);
  if (vlen <= 14) return kqfile_printf(stream, "%-15s %-15s %s\n", name, value, comment);
  if (vlen + strlen(comment) < 64) return kqfile_printf(stream, "%-15s %s %s\n", name, value, comment);
  int32_t n = kqfile_printf(stream, "%-15s %s\n", name, value);
  if (n < 0 || !*comment) return n;
  int32_t m = kqfile_printf(stream, "%32s%s\n", "", comment);
  return m < 0 ? m : n + m;
}

extern "C" int32_t kqconfig_write_param(kqfile *stream, int32_t index, const char *comment,
                                        const kqconfig_rec *rec) {
  if (index < 0 || index >= KQCONFIG_PARAM_COUNT) return -1;
  const kqconfig_param &p = kqconfig_params[index];
  const char *c = comment ? comment : "";
  char text[64];
  switch (p.rule) {
    case KQ_RULE_STAGEBLOB:
      if (!*field(rec, p)) return kqconfig_print_param(stream, p.name, "", c);
      snprintf(text, sizeof text, "%s,%d", field(rec, p), rec->stageblob_count);
      return kqconfig_print_param(stream, p.name, text, c);
    case KQ_RULE_DATASKIP:
      return kqfile_printf(stream, "%-15s %-15s %s\n", p.name, field(rec, p), c);
    case KQ_RULE_ON_OFF:
      return kqfile_printf(stream, "%-15s %-15s %s\n", p.name, number_of(rec, p) ? "on" : "off", c);
    case KQ_RULE_EVALTHREADS:
      if (rec->vrx_evalthreads_second < 1)
        snprintf(text, sizeof text, "%d", rec->vrx_evalthreads);
      else
        snprintf(text, sizeof text, "%d,%d", rec->vrx_evalthreads, rec->vrx_evalthreads_second);
      return kqfile_printf(stream, "%-15s %-15s %s\n", p.name, text, c);
    default:
      break;
  }
  switch (p.kind) {
    case KQ_T:
      return kqconfig_print_param(stream, p.name, field(rec, p), c);
    case KQ_H:
    case KQ_U:
      return kqfile_printf(stream, "%-15s 0x%-15x %s\n", p.name, (uint32_t)number_of(rec, p), c);
    case KQ_NOPT:
      if (number_of(rec, p) == -1) return kqconfig_print_param(stream, p.name, "", c);
      return kqfile_printf(stream, "%-15s %-15d %s\n", p.name, number_of(rec, p), c);
    case KQ_S:
      return 0;
    default:
      return kqfile_printf(stream, "%-15s %-15d %s\n", p.name, number_of(rec, p), c);
  }
}

extern "C" int32_t kqconfig_parse(int32_t mode, kqfile *in, kqfile *out, kqfile *print, int32_t pass,
                                  kqconfig_rec *rec) {
  if (!rec) rec = &g_static_rec;
  if (mode == KQCONFIG_READ_NO_DEFAULTS) mode = KQCONFIG_READ;
  if (pass == 1) {
    if (mode == KQCONFIG_READ) memset(rec->seen, 0, sizeof rec->seen);
    if (mode == KQCONFIG_REWRITE || mode == KQCONFIG_PRINT) memset(rec->printed, 0, sizeof rec->printed);
  }
  kqfile *sink = mode == KQCONFIG_REWRITE ? out
                 : mode == KQCONFIG_PRINT ? (print ? print : kqfile_std(1))
                                          : nullptr;
  char buf[KQCONFIG_LINE_SIZE];
  bool at_line_start = true;  // the piece read begins a line
  bool continues_comment = false;
  int32_t len;
  while ((len = kqfile_read_line(in, buf, sizeof buf)) > 0) {
    bool starts = at_line_start;
    at_line_start = buf[len - 1] == '\n';
    // Comment lines are copied by their length: a NUL byte inside one must
    // not cut it short and join it with the next line.
    if (!starts) {  // the rest of a line longer than one piece
      if (continues_comment && pass == 1 && sink) kqfile_write(sink, buf, len);
      continue;
    }
    line_parts lp;
    if (!split_line(buf, &lp)) {
      continues_comment = true;
      if (pass == 1 && sink) kqfile_write(sink, buf, len);
      continue;
    }
    continues_comment = false;
    if (mode == KQCONFIG_READ && lp.value.empty()) continue;
    int32_t idx = kqconfig_param_index(lp.name.c_str());
    if (idx < 0) continue;
    const kqconfig_param &p = kqconfig_params[idx];
    if (mode == KQCONFIG_READ) {
      if (p.kind == KQ_S) {
        if (kqconfig_struct_read(idx, lp.value.c_str(), rec) != 0) return -1;
        kqconfig_set_bit(rec->seen, idx);
        continue;
      }
      if ((p.rule == KQ_RULE_CPU_CLASS || p.rule == KQ_RULE_AIO_CLASS) && kqconfig_vp_guard(idx, rec) != 0)
        return -1;
      if (store(idx, lp, rec)) kqconfig_set_bit(rec->seen, idx);
      continue;
    }
    if (!sink) continue;
    if (p.kind == KQ_S) {
      // The lines that accumulate are each written (NETTYPE and KQLANGMAP
      // write their own way); DBSERVERALIASES is one value, written once
      // like a plain parameter. The template adds a line only when the
      // file had none.
      static const int32_t aliases = kqconfig_param_index("DBSERVERALIASES");
      if ((pass == 2 || idx == aliases) && kqconfig_bit(rec->printed, idx)) continue;
      if (kqconfig_struct_write(idx, pass, sink, lp.value.c_str(), lp.comment.c_str(), rec) < 0) return -1;
      kqconfig_set_bit(rec->printed, idx);
      continue;
    }
    if (kqconfig_bit(rec->printed, idx)) continue;
    kqconfig_write_param(sink, idx, lp.comment.c_str(), rec);
    kqconfig_set_bit(rec->printed, idx);
  }
  return len < 0 ? -1 : 0;  // a read error is never the end of the file
}

extern "C" int32_t kqconfig_temp_next(char *letters) {
  if (!letters) return -1;
  for (int i = 2; i >= 0; i--) {
    if (letters[i] < 'z') {
      letters[i]++;
      return 0;
    }
    letters[i] = 'a';
  }
  return -1;
}

namespace {

// Fills the runs of the last path component; the letters' position, or null
// when the component has no run of "N" followed by "X".
char *temp_fill(char *path) {
  const char *base = dbpath_basename(path);
  char *b = path + (base - path);
  char *n = strchr(b, 'N');
  if (!n) return nullptr;
  char *x = n;
  while (*x == 'N') *x++ = 'a';
  if (*x != 'X') return nullptr;
  char *xend = x;
  while (*xend == 'X') xend++;
  unsigned long id = (unsigned long)GetCurrentThreadId();
  for (char *d = xend; d > x;) {
    *--d = (char)('0' + id % 10);
    id /= 10;
  }
  return n;
}

}  // namespace

extern "C" int32_t kqconfig_temp_name(char *path) {
  if (!path) return -1;
  char *letters = temp_fill(path);
  if (!letters) return -1;
  while (nt_file_access(path, 0) == 0)
    if (kqconfig_temp_next(letters) != 0) return -1;
  return 0;
}

namespace {

// A catalogue text that fits the arguments, else the built-in text.
const char *message(int32_t number, const char *args, const char *builtin) {
  const char *text = msgcat_text_dup(number);
  return text && msg_format_conforms(text, args) ? text : builtin;
}

void path_message() { fprintf(stderr, "Illegal config path: more than %d characters.\n", KQCONFIG_PATH_MAX); }

// The open files of one kqconfig_read, closed (and the temporary file
// removed) on every way out.
struct read_state {
  kqfile *config = nullptr;
  kqfile *temp = nullptr;
  kqfile *tmpl = nullptr;
  std::string temp_path;
  int32_t fail(int32_t code) {
    if (config) kqfile_close(config);
    if (tmpl) kqfile_close(tmpl);
    if (temp) kqfile_close(temp);
    config = tmpl = temp = nullptr;
    if (!temp_path.empty()) unlink(temp_path.c_str());
    temp_path.clear();
    return code;
  }
};

// Creates the temporary file beside the configuration file: the first free
// name, opened exclusively.
int32_t open_temp(const std::string &folder, read_state *rs) {
  std::string name = folder + "/" + k_temp_tail;
  char *letters = temp_fill(name.data());
  if (!letters) return -3;
  for (;;) {
    if (nt_file_access(name.c_str(), 0) != 0) {
      rs->temp = kqfile_open(name.c_str(), "wx");
      if (rs->temp) {
        rs->temp_path = name;
        return 0;
      }
      if (rt_tls()->os_errno != 17) return -3;  // anything but "exists"
    }
    if (kqconfig_temp_next(letters) != 0) return -3;
  }
}

// Opens the configuration file or the template for reading when it is a
// regular file (a symbolic link is followed). The open does not wait (a FIFO would block it
// for ever) and the check is made on the open file itself, so a device, a
// FIFO or a directory is never read. Null otherwise.
kqfile *open_regular(const char *path, struct stat *st) {
  int fd;
  do fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  HANDLE h = w32_file_adopt(fd, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return kqfile_adopt((int32_t)(intptr_t)h);
}

void read_message(const char *path, const kqfile *f) {
  if (int32_t err = kqfile_read_failed(f)) fprintf(stderr, "Cannot read %s (error %d).\n", path, err);
}

// Gives the new file the old owner and group. A caller who is not root can
// keep the owner only when it is the caller itself; a group the caller is
// not a member of cannot be kept, and the file then keeps the caller's
// group (a line on standard error says so) rather than fail the rewrite.
int give_owner(int fd, const struct stat &old) {
  if (kqconfig_sys.fchown(fd, old.st_uid, old.st_gid) == 0) return 0;
  if (errno != EPERM || old.st_uid != geteuid()) return -1;
  fprintf(stderr, "The configuration file keeps its owner; its group %u is not one of the caller's and becomes %u.\n",
          (unsigned)old.st_gid, (unsigned)getegid());
  return 0;
}

// Removes the temporary files crashed rewrites left in the folder: names
// of exactly the rewrite's own pattern (wq, three lower-case letters, five
// digits), regular files, unchanged for over a minute, so that a rewrite
// running at the same moment keeps its file.
void remove_stale_temps(const std::string &folder) {
  DIR *d = opendir(folder.empty() ? "/" : folder.c_str());
  if (!d) return;
  const time_t now = time(nullptr);
  while (struct dirent *e = readdir(d)) {
    const char *n = e->d_name;
    if (strlen(n) != sizeof k_temp_tail - 1 || n[0] != 'w' || n[1] != 'q') continue;
    bool ours = true;
    for (int i = 2; i < 5; i++) ours = ours && n[i] >= 'a' && n[i] <= 'z';
    for (int i = 5; i < 10; i++) ours = ours && n[i] >= '0' && n[i] <= '9';
    struct stat st;
    if (!ours || fstatat(dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtime > 60) unlinkat(dirfd(d), n, 0);
  }
  closedir(d);
}

}  // namespace

extern "C" int32_t kqconfig_read(int32_t mode, const char *given_path, kqfile *print, kqconfig_rec *rec) {
  if (!rec) rec = &g_static_rec;
  if (mode < KQCONFIG_READ || mode > KQCONFIG_READ_NO_DEFAULTS || !given_path) return -1;
  const std::string native = kqfile_native_path(given_path);
  const char *path = native.c_str();
  const std::string dir = kqfile_native_path(kqconfig_install_dir());
  if (dir.size() + 17 > KQCONFIG_PATH_MAX) {
    path_message();
    return -2;
  }
  const std::string tmpl = dir + "/etc/kqconfig.std";
  struct stat st;
  if (stat(tmpl.c_str(), &st) != 0) {
    int err = errno;
    const char *text =
        message(KQCONFIG_MSG_TEMPLATE_MISSING, "sd", "Configuration template %s cannot be found (error %d).");
    fprintf(stderr, text, tmpl.c_str(), err);
    fputc('\n', stderr);
    return -2;
  }
  read_state rs;
  struct stat cst;
  if (!(rs.config = open_regular(path, &cst))) {
    const char *text =
        message(KQCONFIG_MSG_CANNOT_OPEN, "s", "Cannot open the server configuration file %s.");
    fprintf(stderr, text, path);
    fputc('\n', stderr);
    return -1;
  }
  if (mode == KQCONFIG_READ) kqconfig_defaults(rec);
  // The rewrite replaces the file a symbolic link names, so the link stays.
  std::string target = path;
  if (mode == KQCONFIG_REWRITE) {
    if (char *real = realpath(path, nullptr)) {
      target = real;
      free(real);
    }
    const std::string &p = target;
    size_t slash = p.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "" : p.substr(0, slash);
    if (folder.size() + 1 + sizeof k_temp_tail - 1 > KQCONFIG_PATH_MAX) {
      path_message();
      return rs.fail(-3);
    }
    remove_stale_temps(folder);
    int32_t rc = open_temp(folder, &rs);
    if (rc != 0) return rs.fail(rc);
    // The old owner and permission bits, before any byte is written.
    int fd = w32_file_fd((HANDLE)(intptr_t)kqfile_handle(rs.temp));
    if (fd < 0 || give_owner(fd, cst) != 0 || kqconfig_sys.fchmod(fd, cst.st_mode & 07777) != 0)
      return rs.fail(-1);
  }
  if (kqconfig_parse(mode, rs.config, rs.temp, print, 1, rec) != 0) {
    read_message(path, rs.config);
    return rs.fail(-1);
  }
  kqfile_close(rs.config);
  rs.config = nullptr;
  if (mode == KQCONFIG_REWRITE || mode == KQCONFIG_PRINT) {
    struct stat tst;
    if (!(rs.tmpl = open_regular(tmpl.c_str(), &tst))) return rs.fail(-2);
    if (kqconfig_parse(mode, rs.tmpl, rs.temp, print, 2, rec) != 0) {
      read_message(tmpl.c_str(), rs.tmpl);
      return rs.fail(-1);
    }
    if (mode == KQCONFIG_REWRITE) kqconfig_langmap_print(rs.temp);
    kqfile_close(rs.tmpl);
    rs.tmpl = nullptr;
  }
  if (mode != KQCONFIG_REWRITE) return 0;
  // The new text is whole and on the disk before it takes the old name.
  if (kqfile_failed(rs.temp) || !FlushFileBuffers((HANDLE)(intptr_t)kqfile_handle(rs.temp)))
    return rs.fail(-1);
  int32_t closed = kqfile_close(rs.temp);
  rs.temp = nullptr;
  if (closed != 0) return rs.fail(-1);
  if (kqconfig_sys.rename(rs.temp_path.c_str(), target.c_str()) != 0) return rs.fail(-1);
  rs.temp_path.clear();
  const std::string &p = target;
  size_t slash = p.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {  // makes the rename itself durable; best effort
    fsync(dfd);
    close(dfd);
  }
  return 0;
}
