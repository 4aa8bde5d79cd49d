// The service control manager of the Win32 stand-in over the registry.
#include "win32/w32_services.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "win32/w32_core.h"
#include "win32/w32_file.h"
#include "win32/w32_handles.h"
#include "win32/w32_process.h"
#include "win32/w32_registry.h"

namespace {

const char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";
const char kStatusKey[] = "Status";
constexpr size_t kMaxName = 255;  // a registry key-name component

// A manager handle or a service handle.
struct sc_object {
  bool is_manager = false;
  // The rights asked for when the handle was opened. Later calls test their bit here and do not
  // ask again.
  DWORD access = 0;
  HKEY key = nullptr;  // a service's own key; stale (1010) once it is deleted
  std::string name;    // a service's name as it was opened
};

BOOL sc_close(void *obj) {
  sc_object *o = static_cast<sc_object *>(obj);
  // A manager has no key, and this function also cleans up objects for which no handle could be
  // made.
  if (o->key) RegCloseKey(o->key);
  delete o;
  return TRUE;
}

const w32_handle_ops kScOps = {"service", sc_close, nullptr, nullptr, nullptr};

BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

SC_HANDLE fail_null(DWORD code) {
  SetLastError(code);
  return nullptr;
}

// The object of a manager (want_manager) or service handle; null with 6.
sc_object *get(SC_HANDLE h, bool want_manager, w32_handle_ref *ref) {
  *ref = w32_handle_get(h, W32_KIND_SERVICE);
  sc_object *o = static_cast<sc_object *>(ref->obj());
  // Managers and services share one handle kind, so the flag tells them apart: a service handle
  // given to CreateServiceA ends here.
  if (!o || o->is_manager != want_manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return o;
}

bool valid_name(LPCSTR name) {
  if (!name || !*name || strlen(name) > kMaxName) return false;
  // A backslash separates registry keys, so a name containing one would lead service_path to a
  // different key.
  return !strpbrk(name, "/\\");
}

std::string service_path(const char *name) { return std::string(kServicesKey) + "\\" + name; }

// A registry result on a service's own key: a key that is gone is a service
// that is gone.
DWORD service_error(LONG rc) {
  return rc == ERROR_BADKEY || rc == ERROR_FILE_NOT_FOUND ? ERROR_SERVICE_DOES_NOT_EXIST
                                                          : DWORD(rc);
}

// A REG_DWORD value of exactly 4 bytes (little-endian): 0, 2 when missing,
// 1009 when it has another type or size.
LONG read_dword(HKEY key, const char *name, DWORD *out) {
  BYTE buf[4];
  DWORD type = 0, len = sizeof buf;
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, buf, &len);
  // A value longer than the buffer has the wrong size, just like a shorter one caught below.
  if (rc == ERROR_MORE_DATA) return ERROR_BADDB;
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_DWORD || len != 4) return ERROR_BADDB;
  *out = DWORD(buf[0]) | DWORD(buf[1]) << 8 | DWORD(buf[2]) << 16 | DWORD(buf[3]) << 24;
  return ERROR_SUCCESS;
}

// Low byte first, the order in which read_dword puts the number together again: 4 becomes 04 00 00
// 00.
std::string dword_bytes(DWORD v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; i++) b[i] = char((v >> (8 * i)) & 0xFF);
  return b;
}

// True while the process runs (a zombie counts as ended).
bool process_alive(pid_t pid) {
  // kill treats zero and negative ids as process groups, so they must not reach it.
  if (pid <= 0) return false;
  // Signal 0 only probes. An error other than ESRCH, such as EPERM, still means that the process
  // exists.
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE *f = fopen(path, "r");
  if (!f) return true;  // no /proc: kill's answer stands
  char line[512] = "";
  bool alive = true;
  if (fgets(line, sizeof line, f)) {
    // The state letter follows the program name, which stands in parentheses and may itself
    // contain one. Searching from the end copes with that: in "42 (a) b) Z 1" the letter found is
    // Z.
    const char *close = strrchr(line, ')');
    if (close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X')) alive = false;
  }
  fclose(f);
  return alive;
}

// The run state of a service: stopped without a "Status" key, else its
// "CurrentState" (1009 unless a SERVICE_ state). A service whose recorded
// process has ended is stopped, and its "Status" key goes.
LONG read_state(HKEY svc, DWORD *state) {
  HKEY st;
  LONG rc = RegOpenKeyExA(svc, kStatusKey, 0, KEY_READ, &st);
  if (rc == ERROR_FILE_NOT_FOUND) {  // a handle to a deleted key gives 1010, not 2
    *state = SERVICE_STOPPED;
    return ERROR_SUCCESS;
  }
  if (rc != ERROR_SUCCESS) return rc;
  rc = read_dword(st, "CurrentState", state);
  DWORD pid = 0;
  // A running state without a process id is believed, because StartServiceA records the state
  // first and the id only after the program has been launched.
  if (rc == ERROR_SUCCESS && *state == SERVICE_RUNNING && read_dword(st, "ProcessId", &pid) == ERROR_SUCCESS &&
      !process_alive((pid_t)pid)) {
    RegCloseKey(st);
    RegDeleteKeyA(svc, kStatusKey);
    *state = SERVICE_STOPPED;
    return ERROR_SUCCESS;
  }
  RegCloseKey(st);
  // A "Status" key without its state is a damaged record. Passed on unchanged, the code would be
  // turned by service_error into a service that does not exist.
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_BADDB;
  if (rc == ERROR_SUCCESS && (*state < SERVICE_STOPPED || *state > SERVICE_PAUSED))
    return ERROR_BADDB;
  return rc;
}

// True when the service carries a pending deletion.
bool marked(HKEY svc) {
  DWORD flag = 0;
  // A missing or malformed flag counts as no pending deletion.
  return read_dword(svc, "DeleteFlag", &flag) == ERROR_SUCCESS && flag != 0;
}

// Deletes the key `name` below `parent` with everything below it, deepest
// first, so that the key itself goes last.
LONG delete_tree(HKEY parent, const std::string &name) {
  HKEY k;
  LONG rc = RegOpenKeyExA(parent, name.c_str(), 0, KEY_ALL_ACCESS, &k);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::string> subs;
  // Collects all names before deleting any, since removing keys during the enumeration would shift
  // the indexes and skip some.
  for (DWORD i = 0;; i++) {
    char sub[kMaxName + 1];
    DWORD n = sizeof sub;
    rc = RegEnumKeyExA(k, i, sub, &n, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) break;
    subs.emplace_back(sub, n);
  }
  // Running out of items is the normal end of the enumeration; any other code stops the deletion.
  if (rc == ERROR_NO_MORE_ITEMS) rc = ERROR_SUCCESS;
  for (size_t i = 0; rc == ERROR_SUCCESS && i < subs.size(); i++) rc = delete_tree(k, subs[i]);
  RegCloseKey(k);
  // A failure further down leaves this key in place, so the deletion can be tried again by name.
  return rc == ERROR_SUCCESS ? RegDeleteKeyA(parent, name.c_str()) : rc;
}

// A key is deleted by name through its parent, so this opens the parent itself and does not need
// the service's handle.
LONG delete_service_key(const char *name) {
  HKEY services;
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_ALL_ACCESS, &services);
  if (rc != ERROR_SUCCESS) return rc;
  rc = delete_tree(services, name);
  RegCloseKey(services);
  return rc;
}

// A service key met by a call: when it carries a pending deletion and has
// stopped, the deletion is finished and *gone is set.
LONG settle(HKEY svc, const char *name, bool *gone) {
  *gone = false;
  if (!marked(svc)) return ERROR_SUCCESS;
  DWORD state;
  LONG rc = read_state(svc, &state);
  if (rc != ERROR_SUCCESS) return rc;
  // Still active: the mark stays, *gone stays false, and a later call has to finish the deletion.
  if (state != SERVICE_STOPPED) return ERROR_SUCCESS;
  rc = delete_service_key(name);
  // Another process may have finished the deletion in the meantime. The key being absent is the
  // wanted result, so it counts as success.
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) *gone = true;
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

// Takes over the key: it is closed together with the handle, or by sc_close right here when no
// handle can be made. Callers must not close it afterwards.
SC_HANDLE new_service_handle(HKEY key, const char *name, DWORD access) {
  sc_object *o = new sc_object;
  o->key = key;
  o->name = name;
  o->access = access;
  HANDLE h = w32_handle_add(W32_KIND_SERVICE, &kScOps, o);
  if (!h) sc_close(o);
  return h;
}

bool local_machine(LPCSTR name) {
  if (!name || !*name) return true;
  // The leading backslashes are optional, so \\TESTBOX and TESTBOX name the same machine.
  if (name[0] == '\\' && name[1] == '\\') name += 2;
  char own[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD n = sizeof own;
  return GetComputerNameA(own, &n) && strcasecmp(own, name) == 0;
}

}  // namespace

// Finds the program file in a service's command line. A quoted path ends at the second quote; an
// unquoted one may contain blanks itself, so the file system decides where it ends. For a quoted
// path *image is set even if the file turns out to be missing, so only the return value tells
// success.
bool w32_service_image(const std::string &binary_path, std::string *image) {
  struct stat st;
  if (!binary_path.empty() && binary_path[0] == '"') {
    size_t end = binary_path.find('"', 1);
    if (end == std::string::npos) return false;
    *image = binary_path.substr(1, end - 1);
    return stat(image->c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  // Tries each prefix that ends before a blank, then the whole text, shortest first. For "/opt/my
  // app -x" that is "/opt/my", then "/opt/my app"; the first regular file wins, and a directory is
  // passed over.
  for (size_t i = 1; i <= binary_path.size(); i++) {
    if (i < binary_path.size() && binary_path[i] != ' ') continue;
    std::string prefix = binary_path.substr(0, i);
    if (stat(prefix.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      *image = prefix;
      return true;
    }
  }
  return false;
}

namespace {

// The arguments of a command line after its image: the words separated by
// blanks.
std::vector<std::string> command_words(const std::string &line, const std::string &image) {
  std::vector<std::string> out{image};
  // Starts behind the closing quote, or behind the prefix that w32_service_image chose. The image
  // must therefore come from that function for this same line.
  size_t at = !line.empty() && line[0] == '"' ? line.find('"', 1) + 1 : image.size();
  std::string word;
  // Runs one step past the end so that the last word is stored too. Repeated blanks give empty
  // words, which are dropped; quotes among the arguments have no special meaning.
  for (size_t i = at; i <= line.size(); i++) {
    if (i == line.size() || line[i] == ' ') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += line[i];
    }
  }
  return out;
}

// Who wrote a report on spawn's pipe.
constexpr int32_t kForkReport = 1, kExecReport = 2;

// Runs the image detached (its own session, standard streams on /dev/null,
// reparented away from this process): 0 and the process id, or the Win32
// error of the fork or exec.
DWORD spawn(const std::vector<std::string> &argv, pid_t *pid) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return w32_error_from_errno(errno);
  // Forks twice: the middle process exits at once and is reaped below, so the program does not
  // stay a child of this process and leaves it no zombie.
  pid_t mid = fork();
  if (mid < 0) {
    // Saved first, because close may change errno.
    int err = errno;
    close(report[0]);
    close(report[1]);
    return w32_error_from_errno(err);
  }
  if (mid == 0) {
    close(report[0]);
    pid_t child = fork();
    if (child != 0) {
      // Carries the new process id, or -1 with the fork's error. Twelve bytes are few enough for a
      // pipe write to be atomic, so the two reports cannot mix.
      int32_t msg[3] = {kForkReport, (int32_t)child, child < 0 ? errno : 0};
      (void)!write(report[1], msg, sizeof msg);
      // _exit skips the exit handlers and the unflushed stdio buffers inherited from the parent,
      // which would otherwise run or be written twice.
      _exit(0);
    }
    setsid();
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; fd++) dup2(null, fd);
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv has failed, since a successful call does not return.
    int32_t msg[3] = {kExecReport, -1, errno};
    (void)!write(report[1], msg, sizeof msg);
    _exit(127);
  }
  // This process must give up its own write end, or the read after a successful exec would never
  // see the end of the pipe.
  close(report[1]);
  // Two processes write to the pipe and either may come first: the middle
  // one always reports the fork, the program's own process only a failed
  // exec (a successful one closes its end). Each report says whose it is.
  int32_t fork_report[3] = {0, 0, 0}, exec_report[3] = {0, 0, 0};
  bool have_fork = false, have_exec = false;
  // Two messages at most. After a successful exec the second read returns 0 and ends the loop.
  for (int i = 0; i < 2; i++) {
    int32_t msg[3];
    ssize_t n;
    do {
      n = read(report[0], msg, sizeof msg);
    } while (n < 0 && errno == EINTR);
    if (n != (ssize_t)sizeof msg) break;
    if (msg[0] == kForkReport && !have_fork) {
      memcpy(fork_report, msg, sizeof msg);
      have_fork = true;
    } else if (msg[0] == kExecReport && !have_exec) {
      memcpy(exec_report, msg, sizeof msg);
      have_exec = true;
    }
  }
  close(report[0]);
  waitpid(mid, nullptr, 0);
  if (!have_fork) return ERROR_GEN_FAILURE;
  if (fork_report[2] != 0) return w32_error_from_errno(fork_report[2]);
  // ENOEXEC gets its own answer, so that a file that is not a program is told apart from other
  // exec errors.
  if (have_exec) return exec_report[2] == ENOEXEC ? ERROR_BAD_EXE_FORMAT : w32_error_from_errno(exec_report[2]);
  *pid = fork_report[1];
  return 0;
}

}  // namespace

extern "C" {

SC_HANDLE OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess) {
  if (W32_FAULT("OpenSCManagerA")) return nullptr;
  if (!local_machine(lpMachineName)) return fail_null(RPC_S_SERVER_UNAVAILABLE);
  if (lpDatabaseName && strcasecmp(lpDatabaseName, SERVICES_ACTIVE_DATABASEA) != 0)
    return fail_null(ERROR_DATABASE_DOES_NOT_EXIST);
  sc_object *o = new sc_object;
  o->is_manager = true;
  o->access = dwDesiredAccess | SC_MANAGER_CONNECT;  // every manager handle may connect
  HANDLE h = w32_handle_add(W32_KIND_SERVICE, &kScOps, o);
  if (!h) sc_close(o);
  return h;
}

SC_HANDLE CreateServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName,
                         DWORD dwDesiredAccess, DWORD dwServiceType, DWORD dwStartType,
                         DWORD dwErrorControl, LPCSTR lpBinaryPathName, LPCSTR lpLoadOrderGroup,
                         LPDWORD lpdwTagId, LPCSTR lpDependencies, LPCSTR lpServiceStartName,
                         LPCSTR) {
  if (W32_FAULT("CreateServiceA")) return nullptr;
  w32_handle_ref ref;
  sc_object *mgr = get(hSCManager, true, &ref);
  if (!mgr) return nullptr;
  if (!(mgr->access & SC_MANAGER_CREATE_SERVICE)) return fail_null(ERROR_ACCESS_DENIED);
  if (!valid_name(lpServiceName)) return fail_null(ERROR_INVALID_NAME);
  std::string display = lpDisplayName && *lpDisplayName ? lpDisplayName : lpServiceName;
  if (display.size() > kMaxName + 1) return fail_null(ERROR_INVALID_NAME);
  // The interactive bit may accompany either process type, so it is left out of the comparison;
  // the value stored as "Type" keeps it.
  DWORD base_type = dwServiceType & ~DWORD(SERVICE_INTERACTIVE_PROCESS);
  if ((base_type != SERVICE_WIN32_OWN_PROCESS && base_type != SERVICE_WIN32_SHARE_PROCESS) ||
      dwStartType < SERVICE_AUTO_START || dwStartType > SERVICE_DISABLED ||
      dwErrorControl > SERVICE_ERROR_CRITICAL || !lpBinaryPathName || !*lpBinaryPathName ||
      lpdwTagId)
    return fail_null(ERROR_INVALID_PARAMETER);

  std::string type = dword_bytes(dwServiceType), start = dword_bytes(dwStartType),
              errctl = dword_bytes(dwErrorControl);
  // Registry strings are stored with their terminator, so the length includes the NUL; the strings
  // below get theirs by push_back.
  std::string image(lpBinaryPathName, strlen(lpBinaryPathName) + 1);
  display.push_back('\0');
  std::string account =
      lpServiceStartName && *lpServiceStartName ? lpServiceStartName : "LocalSystem";
  account.push_back('\0');
  std::string group = lpLoadOrderGroup ? lpLoadOrderGroup : "";
  group.push_back('\0');
  std::string depends;
  // The list is a run of NUL-terminated names closed by an empty one. Two names "a" and "b" take 2
  // + 2 bytes, and the closing NUL makes 5. Without names only that NUL remains, and the size test
  // below leaves the value out.
  for (const char *p = lpDependencies; p && *p; p += strlen(p) + 1)
    depends.append(p, strlen(p) + 1);
  depends.push_back('\0');

  auto as_bytes = [](const std::string &s) { return reinterpret_cast<const BYTE *>(s.data()); };
  // The entries point into the strings above, which must stay alive and unchanged until the last
  // attempt to create the key.
  std::vector<w32_reg_new_value> values = {
      {"Type", REG_DWORD, as_bytes(type), 4},
      {"Start", REG_DWORD, as_bytes(start), 4},
      {"ErrorControl", REG_DWORD, as_bytes(errctl), 4},
      {"ImagePath", REG_EXPAND_SZ, as_bytes(image), DWORD(image.size())},
      {"DisplayName", REG_SZ, as_bytes(display), DWORD(display.size())},
      {"ObjectName", REG_SZ, as_bytes(account), DWORD(account.size())},
  };
  if (group.size() > 1) values.push_back({"Group", REG_SZ, as_bytes(group), DWORD(group.size())});
  if (depends.size() > 1)
    values.push_back({"DependOnService", REG_MULTI_SZ, as_bytes(depends), DWORD(depends.size())});

  const std::string path = service_path(lpServiceName);
  HKEY key = nullptr;
  LONG rc = w32_reg_create_new_key(HKEY_LOCAL_MACHINE, path.c_str(), REG_OPTION_NON_VOLATILE,
                                   values.data(), values.size(), &key);
  if (rc == ERROR_ALREADY_EXISTS) {
    // A service whose deletion waited for it to stop gives way to the new one.
    HKEY old;
    rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &old);
    if (rc == ERROR_SUCCESS) {
      // The mark has to be read before settle, which may delete the key that carries it.
      bool is_marked = marked(old), gone = false;
      rc = settle(old, lpServiceName, &gone);
      RegCloseKey(old);
      if (rc == ERROR_SUCCESS && !gone)
        rc = is_marked ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS;
    }
    // The old key was removed by settle or vanished by itself, so one more attempt is made. If
    // another process creates the service first, the result is that it exists.
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND)
      rc = w32_reg_create_new_key(HKEY_LOCAL_MACHINE, path.c_str(), REG_OPTION_NON_VOLATILE,
                                  values.data(), values.size(), &key);
    if (rc == ERROR_ALREADY_EXISTS) rc = ERROR_SERVICE_EXISTS;
  }
  if (rc != ERROR_SUCCESS) return fail_null(DWORD(rc));
  return new_service_handle(key, lpServiceName, dwDesiredAccess);
}

SC_HANDLE OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess) {
  if (W32_FAULT("OpenServiceA")) return nullptr;
  w32_handle_ref ref;
  if (!get(hSCManager, true, &ref)) return nullptr;
  if (!valid_name(lpServiceName)) return fail_null(ERROR_INVALID_NAME);
  HKEY key;
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, service_path(lpServiceName).c_str(), 0,
                          KEY_ALL_ACCESS, &key);
  if (rc != ERROR_SUCCESS) return fail_null(service_error(rc));
  bool gone = false;
  rc = settle(key, lpServiceName, &gone);
  // settle may just have finished a pending deletion. The key opened above is then of no use, and
  // the service is reported as missing.
  if (rc != ERROR_SUCCESS || gone) {
    RegCloseKey(key);
    return fail_null(gone ? DWORD(ERROR_SERVICE_DOES_NOT_EXIST) : service_error(rc));
  }
  return new_service_handle(key, lpServiceName, dwDesiredAccess);
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
  if (W32_FAULT("CloseServiceHandle")) return FALSE;
  // CloseHandle takes other kinds of handle as well, so the kind is checked before passing it on.
  if (w32_handle_kind_of(hSCObject) != W32_KIND_SERVICE) return fail(ERROR_INVALID_HANDLE);
  return CloseHandle(hSCObject);
}

BOOL StartServiceA(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCSTR *lpServiceArgVectors) {
  if (W32_FAULT("StartServiceA")) return FALSE;
  w32_handle_ref ref;
  sc_object *svc = get(hService, false, &ref);
  if (!svc) return FALSE;
  if (!(svc->access & SERVICE_START)) return fail(ERROR_ACCESS_DENIED);
  if (dwNumServiceArgs && !lpServiceArgVectors) return fail(ERROR_INVALID_PARAMETER);
  for (DWORD i = 0; i < dwNumServiceArgs; i++)
    if (!lpServiceArgVectors[i]) return fail(ERROR_INVALID_PARAMETER);
  DWORD state, start;
  // Comes first because read_state also removes the "Status" key of a service whose process has
  // ended; left in place, it would make the key creation below fail.
  LONG rc = read_state(svc->key, &state);
  if (rc == ERROR_SUCCESS) rc = read_dword(svc->key, "Start", &start);
  if (rc != ERROR_SUCCESS) return fail(service_error(rc));
  // A marked service is usually still running, so this test must precede the next one for the
  // caller to learn of the deletion.
  if (marked(svc->key)) return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (state != SERVICE_STOPPED) return fail(ERROR_SERVICE_ALREADY_RUNNING);
  if (start == SERVICE_DISABLED) return fail(ERROR_SERVICE_DISABLED);

  // Read at the size the value has; another process may change it between
  // the size query and the read, and then the read is made again.
  std::string path;
  DWORD type = 0, len = 0;
  rc = RegQueryValueExA(svc->key, "ImagePath", nullptr, &type, nullptr, &len);
  while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
    path.assign(len, '\0');
    rc = RegQueryValueExA(svc->key, "ImagePath", nullptr, &type, (BYTE *)path.data(), &len);
    if (rc == ERROR_SUCCESS) break;
  }
  if (rc == ERROR_SUCCESS && type != REG_EXPAND_SZ && type != REG_SZ) rc = ERROR_BADDB;
  if (rc != ERROR_SUCCESS) return fail(service_error(rc));
  // Cuts at the first NUL, and strnlen stays inside the value even if it was stored without one.
  path.resize(strnlen(path.data(), path.size()));
  std::string image;
  if (!w32_service_image(path, &image)) return fail(ERROR_FILE_NOT_FOUND);

  std::string running = dword_bytes(SERVICE_RUNNING);
  w32_reg_new_value v = {"CurrentState", REG_DWORD, reinterpret_cast<const BYTE *>(running.data()),
                         4};
  // Creating this key is the claim on the start: of two callers at the same moment one creates it
  // and the other is told that the service runs. It must therefore come before the launch.
  rc = w32_reg_create_new_key(svc->key, kStatusKey, REG_OPTION_VOLATILE, &v, 1, nullptr);
  if (rc == ERROR_ALREADY_EXISTS) return fail(ERROR_SERVICE_ALREADY_RUNNING);
  if (rc != ERROR_SUCCESS) return fail(service_error(rc));
  std::vector<std::string> argv = command_words(path, image);
  // The caller's arguments follow the words from the stored path: "/bin/x -a" started with "b"
  // runs as /bin/x -a b.
  for (DWORD i = 0; i < dwNumServiceArgs; i++) argv.push_back(lpServiceArgVectors[i]);
  pid_t pid = 0;
  if (DWORD err = spawn(argv, &pid)) {
    // Gives the claim back; otherwise the service would look as if it were running without a
    // process.
    RegDeleteKeyA(svc->key, kStatusKey);
    return fail(err);
  }
  HKEY st;
  if (RegOpenKeyExA(svc->key, kStatusKey, 0, KEY_WRITE, &st) == ERROR_SUCCESS) {
    // With the id recorded, read_state can notice later that the process has ended.
    std::string id = dword_bytes((DWORD)pid);
    RegSetValueExA(st, "ProcessId", 0, REG_DWORD, reinterpret_cast<const BYTE *>(id.data()), 4);
    RegCloseKey(st);
  }
  return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
  if (W32_FAULT("QueryServiceStatus")) return FALSE;
  w32_handle_ref ref;
  sc_object *svc = get(hService, false, &ref);
  if (!svc) return FALSE;
  if (!(svc->access & SERVICE_QUERY_STATUS)) return fail(ERROR_ACCESS_DENIED);
  if (!lpServiceStatus) return fail(ERROR_INVALID_PARAMETER);
  DWORD type, state;
  LONG rc = read_dword(svc->key, "Type", &type);
  if (rc == ERROR_SUCCESS) rc = read_state(svc->key, &state);
  if (rc != ERROR_SUCCESS) return fail(service_error(rc));
  // Fields not set here stay zero. The caller's structure is written only after both reads have
  // succeeded, so a failure leaves it unchanged.
  SERVICE_STATUS st = {};
  st.dwServiceType = type;
  st.dwCurrentState = state;
  st.dwWin32ExitCode = state == SERVICE_STOPPED ? ERROR_SERVICE_NEVER_STARTED : 0;
  *lpServiceStatus = st;
  return TRUE;
}

BOOL DeleteService(SC_HANDLE hService) {
  if (W32_FAULT("DeleteService")) return FALSE;
  w32_handle_ref ref;
  sc_object *svc = get(hService, false, &ref);
  if (!svc) return FALSE;
  if (!(svc->access & DELETE)) return fail(ERROR_ACCESS_DENIED);
  DWORD state;
  LONG rc = read_state(svc->key, &state);
  if (rc != ERROR_SUCCESS) return fail(service_error(rc));
  if (marked(svc->key)) return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (state == SERVICE_STOPPED) {
    // Other handles to this service go stale with the key; service_error reports their later calls
    // as a service that does not exist.
    rc = delete_service_key(svc->name.c_str());
    return rc == ERROR_SUCCESS ? TRUE : fail(service_error(rc));
  }
  // The service is not stopped, so it is only marked. settle completes the deletion when
  // OpenServiceA or CreateServiceA next meets it stopped.
  std::string one = dword_bytes(1);
  rc = RegSetValueExA(svc->key, "DeleteFlag", 0, REG_DWORD,
                      reinterpret_cast<const BYTE *>(one.data()), 4);
  if (rc != ERROR_SUCCESS) return fail(service_error(rc));
  return TRUE;
}

}  // extern "C"
