// Registry calls of the Win32 stand-in over hive files under the state root.
//
// Each hive of a machine is the file <root>/registry/<MACHINE>/<HIVE>; its
// volatile keys are in <HIVE>.volatile beside it. A write takes an flock on
// <HIVE>.lock, re-reads the files when they changed, applies the change to the
// tree, writes the changed file to <HIVE>[.volatile].tmp, fsyncs it, renames
// it over the old one and fsyncs the folder. Readers need no lock: a file is
// only ever replaced whole. Each process caches the parsed tree of a hive and
// keeps the parsed files open, so that (device, inode, mtime, size) of the path
// names the cached contents exactly (an open file's inode cannot be reused).
#include "win32/w32_registry.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "win32/w32_core.h"
#include "win32/w32_reg_cp.h"
#include "win32/w32_reg_tree.h"

#include "win32/w32_process.h"

// A handle stores where its key is (machine, hive, path) and the key's id, not a pointer into a
// tree. The cached tree can therefore be dropped and parsed again at any moment while handles stay
// open; find_key looks the key up afresh on each use.
struct w32_hkey {
  uint32_t magic;
  std::string machine;            // folder name under <root>/registry
  int hive;                       // index into kHives
  std::vector<std::string> path;  // components below the hive root
  uint64_t id;                    // id of the key when the handle was made
  REGSAM access;
};

namespace {

constexpr uint32_t kHandleMagic = 0x52454748u;
// Set in the ids of volatile keys, so the two counters of a hive can never give one id to both a
// stored and a volatile key. With next_vol at 5 the new id is 0x8000000000000005, while a
// main-file key numbered 5 is plain 5.
constexpr uint64_t kVolatileIdBit = uint64_t(1) << 63;

// The order is fixed by predefined_hive, which returns indexes into this table, and by
// kCurrentUser below. The names are also the file names on disk, so changing one makes existing
// hives unreachable. w32_reg_reboot counts through the same four entries.
const char *const kHives[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                              "HKEY_USERS"};
constexpr int kCurrentUser = 1;

// Guards g_handles, g_cache and g_cache_root. The exported functions take it before they touch any
// of these; the helpers in this namespace do not lock and rely on the caller holding it. It covers
// the threads of one process, while hive_lock covers separate processes.
std::recursive_mutex g_mu;
// The handles now open. Membership is tested before a handle is dereferenced, so a closed or
// made-up pointer is turned away without reading its memory.
std::set<w32_hkey *> g_handles;

// Identity of the file contents that were parsed. The struct owns fd but has no destructor and
// copies like plain data, so go through set_ident and drop_ident; a stray copy would leave two
// owners of one descriptor.
struct file_ident {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtim = {0, 0};
  off_t size = 0;
  int fd = -1;  // held open while cached
};

// When loaded is true, tree is set and main and vol describe the files it came from. When it is
// false the tree must not be used. The counters are the ids the next new keys will get, and they
// travel in the files with the keys.
struct hive_cache {
  bool loaded = false;
  file_ident main, vol;
  uint64_t next_main = 1, next_vol = 0;
  std::unique_ptr<w32_reg_key> tree;
};

std::map<std::string, hive_cache> g_cache;  // by hive file path
std::string g_cache_root;                   // the state root the cache belongs to

// A cached absent file never matches, even if all the numbers happen to be zero; refresh handles
// the case of absent then and absent now by itself.
bool same_ident(const file_ident &a, const struct stat &st) {
  return a.present && a.dev == st.st_dev && a.ino == st.st_ino &&
         a.mtim.tv_sec == st.st_mtim.tv_sec && a.mtim.tv_nsec == st.st_mtim.tv_nsec &&
         a.size == st.st_size;
}

// Resets fd to -1 along with the rest, so a second call closes nothing.
void drop_ident(file_ident &f) {
  if (f.fd >= 0) close(f.fd);
  f = file_ident{};
}

// Takes ownership of fd: after this call the caller must not close it. The descriptor held before
// is closed first.
void set_ident(file_ident &f, int fd, const struct stat &st) {
  drop_ident(f);
  f.present = true;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  f.mtim = st.st_mtim;
  f.size = st.st_size;
  f.fd = fd;
}

// Forgets both files and the tree, which makes the next refresh read from disk. Pointers to keys
// or values of this hive dangle afterwards, so copy out what is needed before calling it.
void invalidate(hive_cache &c) {
  drop_ident(c.main);
  drop_ident(c.vol);
  c.tree.reset();
  c.loaded = false;
}

LONG errno_to_win32(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_CANTWRITE;
  }
}

uint64_t now_filetime() {
  // FILETIME counts units of 100 ns from the year 1601, so milliseconds are shifted to that epoch
  // and then multiplied by 10000. A w32_now_ms() of 0 gives 116444736000000000.
  return uint64_t(w32_now_ms() + 11644473600000LL) * 10000u;
}

std::string local_machine() {
  char buf[256];
  DWORD n = sizeof buf;
  std::string name;
  // On success n is the length without the NUL. A failed call or an empty name leads to the fixed
  // fallback, so there is always a folder name; folding it makes it comparable with the folded
  // names in connect and w32_reg_add_machine.
  if (GetComputerNameA(buf, &n) && n < sizeof buf) name.assign(buf, n);
  if (name.empty()) name = "LOCALHOST";
  return w32_reg_fold(name);
}

// The name becomes one folder under <root>/registry, so separators and the two dot names are
// refused: they would make the path point at some other folder. A NUL would cut the path short in
// the system calls.
bool valid_machine(const std::string &name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

std::string machine_dir(const std::string &machine) {
  return w32_root() + "/registry/" + machine;
}

void make_dirs(const std::string &path) {
  // Creates the path one level at a time: for "/a/b" it makes "/a" at the second slash, then
  // "/a/b" at the end. Results are ignored because existing levels fail with EEXIST; callers learn
  // of a real failure when they open or stat something in the folder.
  for (size_t i = 1; i <= path.size(); i++) {
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  }
}

// Reads a whole file through an open descriptor; false on a read error.
bool read_all(int fd, size_t size, std::string *out) {
  // The size comes from fstat, and the loop gathers short reads until it is reached. If the file
  // ends earlier, pread returns 0 and the read counts as failed, so a partial image is never
  // parsed.
  out->resize(size);
  size_t got = 0;
  while (got < size) {
    ssize_t n = pread(fd, &(*out)[got], size - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

// Opens and reads the file at `path`; *present false when it does not exist.
LONG load_file(const std::string &path, bool *present, int *fd_out, struct stat *st,
               std::string *bytes) {
  *present = false;
  *fd_out = -1;
  // O_NONBLOCK: a FIFO in the file's place must not hold the open (it is
  // then refused as no regular file); a regular file reads the same.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is success with *present false: a hive nobody has written to is simply empty.
    if (errno == ENOENT) return ERROR_SUCCESS;
    return errno_to_win32(errno);
  }
  // The stat is taken from the open descriptor, not the path, so it describes the very file that
  // is read even if a writer renames a new one into place meanwhile. The size limit is tested
  // before read_all allocates the buffer.
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || size_t(st->st_size) > W32_REG_MAX_FILE ||
      !read_all(fd, size_t(st->st_size), bytes)) {
    close(fd);
    return ERROR_BADDB;
  }
  *present = true;
  *fd_out = fd;
  return ERROR_SUCCESS;
}

// Names one hive of one machine. file() is the path of the main file, the stem for the .volatile,
// .lock and .tmp names, and also the key into g_cache.
struct hive_ref {
  std::string machine;
  int hive;
  std::string dir;
  std::string file() const { return dir + "/" + kHives[hive]; }
};

// Brings the cached tree of a hive up to date with its files.
LONG refresh(const hive_ref &h, hive_cache **out) {
  if (g_cache_root != w32_root()) {
    // A new state root (tests switch them): let go of the old root's files.
    for (auto &kv : g_cache) invalidate(kv.second);
    g_cache.clear();
    g_cache_root = w32_root();
  }
  // Elements of a std::map do not move when others are added, so the pointer handed out stays good
  // until the map is cleared for a new state root.
  hive_cache &c = g_cache[h.file()];
  *out = &c;
  std::string mpath = h.file(), vpath = h.file() + ".volatile";
  struct stat mst, vst;
  bool mhas = stat(mpath.c_str(), &mst) == 0;
  if (!mhas && errno != ENOENT) return errno_to_win32(errno);
  bool vhas = stat(vpath.c_str(), &vst) == 0;
  if (!vhas && errno != ENOENT) return errno_to_win32(errno);
  // Both files must be unchanged for the cached tree to be used. A file that is absent now matches
  // only if it was absent at load time, so a volatile file that appears or vanishes also forces a
  // reload.
  if (c.loaded && (mhas ? same_ident(c.main, mst) : !c.main.present) &&
      (vhas ? same_ident(c.vol, vst) : !c.vol.present))
    return ERROR_SUCCESS;

  // From here until loaded is set at the end, the cache entry is empty, so an error return leaves
  // nothing stale behind. The new tree is built in a local variable and handed over once both
  // files have been decoded.
  invalidate(c);
  auto tree = std::make_unique<w32_reg_key>();
  uint64_t next_main = 1, next_vol = 0;
  bool present;
  int fd;
  std::string bytes;
  // load_file overwrites mst with the stat of the descriptor it opened. The stat made above is
  // only good for the comparison, since the path may have been replaced in between.
  LONG rc = load_file(mpath, &present, &fd, &mst, &bytes);
  if (rc != ERROR_SUCCESS) return rc;
  if (present) {
    if (!w32_reg_decode(bytes, false, tree.get(), &next_main)) {
      // The descriptor still belongs to this function until set_ident takes it over, hence the
      // close on this path.
      close(fd);
      return ERROR_BADDB;
    }
    set_ident(c.main, fd, mst);
  }
  // The volatile file must be decoded second, into the same tree: its keys hang below parents that
  // may come from the main file, and the decoder drops volatile keys whose parent is not there.
  rc = load_file(vpath, &present, &fd, &vst, &bytes);
  if (rc != ERROR_SUCCESS) {
    // By now c.main may already hold a descriptor from the first half, so the entry has to be
    // emptied again.
    invalidate(c);
    return rc;
  }
  if (present) {
    if (!w32_reg_decode(bytes, true, tree.get(), &next_vol)) {
      close(fd);
      invalidate(c);
      return ERROR_BADDB;
    }
    set_ident(c.vol, fd, vst);
  }
  if (next_vol == 0) {
    // A fresh volatile store after a reboot: start its ids at random, so that a
    // handle from before the reboot never matches a new key.
    std::random_device rd;
    // Bit 63 is cleared because it is added when a key is created, and the low 24 bits are cleared
    // to leave room to count up. A draw of 0x9234567812ABCDEF becomes 0x1234567812000000. The
    // start value reaches the disk with the first volatile write; until then each reload draws
    // another.
    next_vol = ((uint64_t(rd()) << 32) | rd()) & ~kVolatileIdBit & ~uint64_t(0xFFFFFF);
    if (next_vol == 0) next_vol = 1;
  }
  c.next_main = next_main;
  c.next_vol = next_vol;
  c.tree = std::move(tree);
  c.loaded = true;
  return ERROR_SUCCESS;
}

// Writes one file of a hive atomically: temporary file, fsync, rename, fsync
// of the folder. The cache then holds the new file's identity.
LONG write_file(const hive_ref &h, hive_cache &c, bool volatile_part) {
  // Call this with the hive's lock held: the .tmp name is the same for all writers, and the tree
  // must be built on the files as they are now.
  std::string target = h.file() + (volatile_part ? ".volatile" : "");
  std::string temp = target + ".tmp";
  // The next free id is stored together with the keys, so ids handed out before the write are not
  // used again after a reload.
  std::string bytes =
      w32_reg_encode(*c.tree, volatile_part, volatile_part ? c.next_vol : c.next_main);
  // load_file refuses anything above this size, so a larger image would leave a hive that can no
  // longer be opened. Refusing here keeps the old file.
  if (bytes.size() > W32_REG_MAX_FILE) return ERROR_CANTWRITE;
  mode_t mode = h.hive == kCurrentUser ? 0600 : 0644;
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return errno_to_win32(errno);
  LONG rc = ERROR_SUCCESS;
  // The mode given to open is narrowed by the umask and ignored when the temporary file already
  // exists, so it is set again on the descriptor. The current-user hive is readable by its owner
  // alone.
  if (fchmod(fd, mode) != 0) rc = errno_to_win32(errno);
  size_t done = 0;
  while (rc == ERROR_SUCCESS && done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so it is reported as a full disk; otherwise the loop
      // could spin without progress.
      rc = errno_to_win32(n < 0 ? errno : ENOSPC);
      break;
    }
    done += size_t(n);
  }
  // The data must be on disk before the rename. In the other order a crash could leave the hive's
  // name on a file whose contents never arrived.
  if (rc == ERROR_SUCCESS && fsync(fd) != 0) rc = errno_to_win32(errno);
  // Test hook: a failure between the durable write and the rename.
  if (rc == ERROR_SUCCESS && W32_FAULT("w32_reg_commit")) {
    rc = LONG(GetLastError());
    if (rc == ERROR_SUCCESS) rc = ERROR_CANTWRITE;
  }
  if (rc == ERROR_SUCCESS && rename(temp.c_str(), target.c_str()) != 0) rc = errno_to_win32(errno);
  // Until the rename succeeds the old hive file is untouched, so a failure only has to remove the
  // temporary file. The caller then drops the changed tree.
  if (rc != ERROR_SUCCESS) {
    close(fd);
    unlink(temp.c_str());
    return rc == ERROR_SUCCESS ? ERROR_CANTWRITE : rc;
  }
  // The rename has already put the new file in place, so from here on the write counts as done.
  // Syncing the folder makes the rename itself last through a crash.
  int dfd = open(h.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  struct stat st;
  close(fd);
  // Hold the new file open (read-only) as the cache's identity.
  int rfd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (rfd >= 0 && fstat(rfd, &st) == 0) {
    set_ident(volatile_part ? c.vol : c.main, rfd, st);
  } else {
    if (rfd >= 0) close(rfd);
    // Without an identity the cache could not be compared with the file later, so it is emptied
    // and the next call reads the file again. The write itself still succeeded.
    invalidate(c);
  }
  return ERROR_SUCCESS;
}

// Holds the hive's lock file for the life of the object.
struct hive_lock {
  int fd = -1;
  LONG rc = ERROR_SUCCESS;
  // Locks a separate file, because the hive file is replaced on each write: a lock on its old
  // inode would not keep out a process that opens the new one. The folder is created first so that
  // the first write to a machine works. Check rc before relying on the lock.
  explicit hive_lock(const hive_ref &h) {
    make_dirs(h.dir);
    std::string path = h.file() + ".lock";
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, h.hive == kCurrentUser ? 0600 : 0644);
    if (fd < 0) {
      rc = errno_to_win32(errno);
      return;
    }
    // Waits for as long as another holder keeps the lock; a signal merely restarts the wait.
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        rc = errno_to_win32(errno);
        break;
      }
    }
  }
  ~hive_lock() {
    // Closing the descriptor releases the flock. The lock file stays, since removing it would let
    // two processes lock different inodes under one name.
    if (fd >= 0) close(fd);
  }
};

// A change of one hive: run under the lock over the current tree. The
// function returns a Win32 result and says which file it changed (none, the
// main file or the volatile file).
enum change { kNone, kMain, kVolatile };
// A mutator must not call commit for the same hive. flock treats a second open of the lock file as
// a separate holder, so the inner call would wait for the outer one forever, and the recursive
// mutex would not prevent it.
typedef std::function<LONG(hive_cache &, change *)> mutator;

// The order is lock, refresh, change, write. Refreshing before the lock could miss another
// process's write, and this one would then overwrite it with an older tree.
LONG commit(const hive_ref &h, const mutator &fn) {
  hive_lock lock(h);
  if (lock.rc != ERROR_SUCCESS) return lock.rc;
  hive_cache *c;
  LONG rc = refresh(h, &c);
  if (rc != ERROR_SUCCESS) return rc;
  change what = kNone;
  rc = fn(*c, &what);
  // A result of kNone writes no file, as when RegCreateKeyExA finds that the key already exists.
  // If fn failed after marking a change, the tree may be half altered and is dropped.
  if (rc != ERROR_SUCCESS || what == kNone) {
    if (what != kNone) invalidate(*c);
    return rc;
  }
  rc = write_file(h, *c, what == kVolatile);
  if (rc != ERROR_SUCCESS) invalidate(*c);  // the tree holds a change that was not stored
  return rc;
}

bool is_predefined(HKEY k) {
  uintptr_t v = (uintptr_t)k;
  return v >= 0x80000000u && v <= 0x80000003u;
}

int predefined_hive(HKEY k) {
  // Call it only with one of the four predefined keys; the default branch stands for 0x80000003
  // and would take any other handle too.
  switch ((uintptr_t)k) {
    case 0x80000000u: return 0;
    case 0x80000001u: return 1;
    case 0x80000002u: return 2;
    default: return 3;
  }
}

// The state of a handle: a predefined key of the local machine or an open key.
LONG resolve(HKEY k, w32_hkey *out) {
  if (is_predefined(k)) {
    out->magic = kHandleMagic;
    out->machine = local_machine();
    out->hive = predefined_hive(k);
    out->path.clear();
    // Id 0 belongs to a hive root. The main counter starts at 1 and volatile ids carry bit 63, so
    // no subkey gets it.
    out->id = 0;
    out->access = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }
  // The set lookup has to come before the read of magic, as k may point at freed memory. Callers
  // get a copy of the handle, which they can extend with further path components without changing
  // the open one.
  if (!k || !g_handles.count(k) || k->magic != kHandleMagic) return ERROR_INVALID_HANDLE;
  *out = *k;
  return ERROR_SUCCESS;
}

hive_ref ref_of(const w32_hkey &k) {
  return hive_ref{k.machine, k.hive, machine_dir(k.machine)};
}

// The key a handle names in the tree; null when it was deleted (or replaced).
w32_reg_key *find_key(w32_reg_key *root, const w32_hkey &k) {
  w32_reg_key *cur = root;
  for (const std::string &c : k.path) {
    cur = w32_reg_child(cur, c);
    if (!cur) return nullptr;
  }
  // A key deleted and created again under its old name has a new id. A handle made for id 4 that
  // now finds id 9 at the same path gets null, which callers report as ERROR_BADKEY, and does not
  // silently act on the new key.
  return cur->id == k.id ? cur : nullptr;
}

// Resolves a handle and reads the current tree: *key is its key.
LONG open_for_read(HKEY h, w32_hkey *hk, hive_cache **c, w32_reg_key **key) {
  // The key returned lives in the cache, so use it while g_mu is held and before anything
  // refreshes or invalidates the hive.
  LONG rc = resolve(h, hk);
  if (rc != ERROR_SUCCESS) return rc;
  rc = refresh(ref_of(*hk), c);
  if (rc != ERROR_SUCCESS) return rc;
  *key = find_key((*c)->tree.get(), *hk);
  return *key ? ERROR_SUCCESS : ERROR_BADKEY;
}

// open_for_read for callers that want only the key, then ERROR_ACCESS_DENIED
// unless the handle was opened with the `need` right.
LONG open_for_read(HKEY h, REGSAM need, w32_reg_key **key) {
  w32_hkey hk;
  hive_cache *c;
  LONG rc = open_for_read(h, &hk, &c, key);
  if (rc != ERROR_SUCCESS) return rc;
  return (hk.access & need) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// commit over the handle's own key: ERROR_BADKEY when it is gone from the
// current tree, else fn(tree, key, what).
LONG commit_key(const w32_hkey &hk,
                const std::function<LONG(hive_cache &, w32_reg_key *, change *)> &fn) {
  // The lookup happens inside commit, after the refresh under the lock, so a deletion by another
  // process is noticed. fn gets a key of the very tree that will be written.
  return commit(ref_of(hk), [&](hive_cache &c, change *what) -> LONG {
    w32_reg_key *key = find_key(c.tree.get(), hk);
    if (!key) return ERROR_BADKEY;
    return fn(c, key, what);
  });
}

// The caller of the API owns the result and gives it back through RegCloseKey, which is where it
// is deleted.
HKEY new_handle(const w32_hkey &k) {
  w32_hkey *p = new w32_hkey(k);
  p->magic = kHandleMagic;
  g_handles.insert(p);
  return p;
}

bool is_string_type(DWORD t) { return t == REG_SZ || t == REG_EXPAND_SZ || t == REG_MULTI_SZ; }

// The bytes a query returns: string values always end with their terminator
// (two NULs for a multi-string), whatever was stored.
std::string returned_data(const w32_reg_value &v) {
  // Adds what is missing and leaves the stored value alone. A REG_SZ stored as "abc" comes back as
  // 4 bytes; a REG_MULTI_SZ "a" with one NUL gains a second; an empty multi-string becomes two
  // NULs. Other types pass through unchanged.
  std::string d = v.data;
  if (is_string_type(v.type)) {
    if (d.empty() || d.back() != '\0') d.push_back('\0');
    if (v.type == REG_MULTI_SZ && (d.size() < 2 || d[d.size() - 2] != '\0')) d.push_back('\0');
  }
  return d;
}

// Copies returned bytes to a caller's buffer under the Win32 size rules.
LONG give_data(DWORD type, const std::string &d, LPBYTE data, LPDWORD cb) {
  // A null cb asks for no data at all, and null data with cb asks for the size. With a buffer of 4
  // and 6 bytes to give, nothing is copied, *cb becomes 6 and the result is ERROR_MORE_DATA.
  if (!cb) return ERROR_SUCCESS;
  if (!data) {
    *cb = DWORD(d.size());
    return ERROR_SUCCESS;
  }
  if (*cb < d.size()) {
    // Leaves an empty string in a buffer that was too small, so a caller that ignores the error
    // does not read old contents as text.
    if (is_string_type(type) && *cb > 0) data[0] = 0;
    *cb = DWORD(d.size());
    return ERROR_MORE_DATA;
  }
  memcpy(data, d.data(), d.size());
  *cb = DWORD(d.size());
  return ERROR_SUCCESS;
}

// Copies a name into a character buffer of *cch characters (NUL included).
LONG give_name(const std::string &name, LPSTR buf, LPDWORD cch) {
  // The count goes in with room for the NUL and comes out without it: "abc" needs at least 4 and
  // returns 3. When the buffer is too small *cch is left as it was.
  if (*cch < name.size() + 1) return ERROR_MORE_DATA;
  memcpy(buf, name.data(), name.size());
  buf[name.size()] = 0;
  *cch = DWORD(name.size());
  return ERROR_SUCCESS;
}

void give_time(uint64_t ft, PFILETIME out) {
  if (!out) return;
  out->dwLowDateTime = DWORD(ft & 0xFFFFFFFFu);
  out->dwHighDateTime = DWORD(ft >> 32);
}

LONG query_value(HKEY h, const std::string &name, LPDWORD type, std::string *bytes,
                 DWORD *stored_type) {
  w32_reg_key *key;
  LONG rc = open_for_read(h, KEY_QUERY_VALUE, &key);
  if (rc != ERROR_SUCCESS) return rc;
  w32_reg_value *v = w32_reg_find_value(key, name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  *bytes = returned_data(*v);
  *stored_type = v->type;
  // The type is stored before the caller checks the buffer size, so it is known even when the
  // answer is ERROR_MORE_DATA.
  if (type) *type = v->type;
  return ERROR_SUCCESS;
}

LONG connect(const std::string &name_in, HKEY root, PHKEY out) {
  *out = nullptr;
  // Only these two hives can be reached by machine name, even when the name is that of the local
  // machine.
  if (root != HKEY_LOCAL_MACHINE && root != HKEY_USERS) return ERROR_INVALID_PARAMETER;
  std::string name = name_in;
  if (name.size() >= 2 && name[0] == '\\' && name[1] == '\\') name = name.substr(2);
  std::string machine = local_machine();
  if (!name.empty()) {
    std::string folded = w32_reg_fold(name);
    // The local machine needs no folder yet, as its first write creates one. Another machine
    // exists only if its folder does, which is what w32_reg_add_machine sets up; otherwise it
    // looks like a server that cannot be reached.
    if (folded != machine) {
      struct stat st;
      if (!valid_machine(folded) || stat(machine_dir(folded).c_str(), &st) != 0 ||
          !S_ISDIR(st.st_mode))
        return RPC_S_SERVER_UNAVAILABLE;
      machine = folded;
    }
  }
  w32_hkey k{kHandleMagic, machine, predefined_hive(root), {}, 0, KEY_ALL_ACCESS};
  *out = new_handle(k);
  return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (W32_FAULT("RegOpenKeyExA")) return LONG(GetLastError());
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::lock_guard<std::recursive_mutex> g(g_mu);
  std::vector<std::string> comps;
  if (!w32_reg_split_path(lpSubKey, &comps)) return ERROR_INVALID_PARAMETER;
  w32_hkey hk;
  hive_cache *c;
  w32_reg_key *key;
  LONG rc = open_for_read(hKey, &hk, &c, &key);
  if (rc != ERROR_SUCCESS) return rc;
  // Nothing is created on the way. An empty or null subkey skips the loop and yields a second,
  // independent handle to the same key.
  for (const std::string &comp : comps) {
    key = w32_reg_child(key, comp);
    if (!key) return ERROR_FILE_NOT_FOUND;
    // Paths in handles hold folded names, whatever spelling the caller used. The spelling for
    // display stays in the key itself.
    hk.path.push_back(w32_reg_fold(comp));
  }
  hk.id = key->id;
  // The handle carries the rights asked for here, and later calls test those, not the rights of
  // the handle it was opened from.
  hk.access = samDesired;
  *phkResult = new_handle(hk);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, LPSECURITY_ATTRIBUTES, PHKEY phkResult,
                     LPDWORD lpdwDisposition) {
  if (W32_FAULT("RegCreateKeyExA")) return LONG(GetLastError());
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  if (dwOptions & ~DWORD(REG_OPTION_VOLATILE)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> g(g_mu);
  std::vector<std::string> comps;
  if (!w32_reg_split_path(lpSubKey, &comps)) return ERROR_INVALID_PARAMETER;
  w32_hkey hk;
  LONG rc = resolve(hKey, &hk);
  if (rc != ERROR_SUCCESS) return rc;
  // The decoder refuses a hive with keys deeper than the limit, so storing one would make the
  // whole file unreadable. A handle 510 levels down plus 3 components makes 513, one more than the
  // 512 that the tests accept.
  if (hk.path.size() + comps.size() > W32_REG_MAX_DEPTH) return ERROR_BADKEY;
  const bool want_volatile = dwOptions & REG_OPTION_VOLATILE;
  const std::string cls = lpClass ? lpClass : "";
  DWORD disposition = REG_OPENED_EXISTING_KEY;
  uint64_t final_id = 0;
  rc = commit_key(hk, [&](hive_cache &c, w32_reg_key *key, change *what) -> LONG {
    uint64_t now = now_filetime();
    for (const std::string &comp : comps) {
      w32_reg_key *child = w32_reg_child(key, comp);
      if (!child) {
        // The right is needed only when something is missing, so opening an existing key works
        // without it. Both refusals can come up only before the first key is created: once one is,
        // those below it are of the same kind.
        if (!(hk.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        // A stored key below a volatile one would lose its parent at the next reboot, and the
        // decoder rejects a main file with such an orphan.
        if (key->is_volatile && !want_volatile) return ERROR_CHILD_MUST_BE_VOLATILE;
        auto k = std::make_unique<w32_reg_key>();
        k->name = comp;
        k->is_volatile = want_volatile;
        // With next_main at 3, creating "A\B" from nothing gives A id 3 and B id 4, and the file
        // is written with 5 as the next id. If the write fails, the cache is dropped and the
        // counter goes back with it.
        k->id = want_volatile ? (kVolatileIdBit | c.next_vol++) : c.next_main++;
        k->last_write = now;
        k->cls = cls;
        child = k.get();
        key->subkeys.emplace(w32_reg_fold(comp), std::move(k));
        key->last_write = now;
        *what = want_volatile ? kVolatile : kMain;
        disposition = REG_CREATED_NEW_KEY;
      }
      key = child;
    }
    // The id is copied out because the tree may be gone once commit returns.
    final_id = key->id;
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  // Done after the commit, since commit_key finds the starting key through hk.path while it runs.
  for (const std::string &comp : comps) hk.path.push_back(w32_reg_fold(comp));
  hk.id = final_id;
  hk.access = samDesired;
  *phkResult = new_handle(hk);
  if (lpdwDisposition) *lpdwDisposition = disposition;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
  if (W32_FAULT("RegQueryValueExA")) return LONG(GetLastError());
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> g(g_mu);
  std::string bytes;
  DWORD type;
  LONG rc = query_value(hKey, lpValueName ? lpValueName : "", lpType, &bytes, &type);
  if (rc != ERROR_SUCCESS) return rc;
  return give_data(type, bytes, lpData, lpcbData);
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
  if (W32_FAULT("RegQueryValueExW")) return LONG(GetLastError());
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> g(g_mu);
  std::string bytes;
  DWORD type;
  LONG rc = query_value(hKey, lpValueName ? w32_reg_wide_to_ansi(lpValueName) : std::string(),
                        lpType, &bytes, &type);
  if (rc != ERROR_SUCCESS) return rc;
  if (is_string_type(type)) {
    std::u16string w = w32_reg_ansi_to_wide(bytes);
    // The string is laid out as UTF-16 with the low byte first, and sizes are counted in bytes
    // from here on: "ab" with its NUL is 3 bytes stored and 6 returned.
    bytes.assign(w.size() * 2, '\0');
    for (size_t i = 0; i < w.size(); i++) {
      bytes[2 * i] = char(w[i] & 0xFF);
      bytes[2 * i + 1] = char(w[i] >> 8);
    }
    // give_data clears one byte of a buffer that is too small; clearing the second here makes that
    // a complete wide NUL. With room for a single byte nothing beyond it is touched.
    if (lpData && lpcbData && *lpcbData < bytes.size() && *lpcbData >= 2) lpData[1] = 0;
  }
  return give_data(type, bytes, lpData, lpcbData);
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE *lpData,
                    DWORD cbData) {
  if (W32_FAULT("RegSetValueExA")) return LONG(GetLastError());
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  std::string name = lpValueName ? lpValueName : "";
  // Names with control characters are refused when a hive is loaded, so they must not get into the
  // tree. The size cap keeps one value well below the limit for the whole file.
  if (!w32_reg_valid_value_name(name) || cbData > W32_REG_MAX_FILE / 4)
    return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> g(g_mu);
  w32_hkey hk;
  LONG rc = resolve(hKey, &hk);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(hk.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::string data(reinterpret_cast<const char *>(lpData), lpData ? cbData : 0);
  return commit_key(hk, [&](hive_cache &, w32_reg_key *key, change *what) -> LONG {
    // An existing value is changed where it stands and keeps its place in the list, so
    // RegEnumValueA indexes do not shift; a new one goes to the end.
    w32_reg_value *v = w32_reg_find_value(key, name);
    if (v) {
      v->type = dwType;
      v->data = data;
    } else {
      key->values.push_back(w32_reg_value{name, dwType, data});
    }
    // Values have no storage kind of their own: they go into the file of the key that holds them.
    key->last_write = now_filetime();
    *what = key->is_volatile ? kVolatile : kMain;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  if (W32_FAULT("RegDeleteValueA")) return LONG(GetLastError());
  std::string name = lpValueName ? lpValueName : "";
  std::lock_guard<std::recursive_mutex> g(g_mu);
  w32_hkey hk;
  LONG rc = resolve(hKey, &hk);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(hk.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  return commit_key(hk, [&](hive_cache &, w32_reg_key *key, change *what) -> LONG {
    w32_reg_value *v = w32_reg_find_value(key, name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    // Turns the pointer from the lookup into an index and then an iterator. Later values move down
    // by one, which matters to a caller deleting while it enumerates upwards.
    key->values.erase(key->values.begin() + (v - key->values.data()));
    key->last_write = now_filetime();
    *what = key->is_volatile ? kVolatile : kMain;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  if (W32_FAULT("RegDeleteKeyA")) return LONG(GetLastError());
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> g(g_mu);
  std::vector<std::string> comps;
  if (!w32_reg_split_path(lpSubKey, &comps)) return ERROR_INVALID_PARAMETER;
  w32_hkey hk;
  LONG rc = resolve(hKey, &hk);
  if (rc != ERROR_SUCCESS) return rc;
  // An empty subkey means the handle's own key, and a root has no parent to remove it from.
  if (comps.empty() && hk.path.empty()) return ERROR_ACCESS_DENIED;  // a hive root
  return commit_key(hk, [&](hive_cache &c, w32_reg_key *, change *what) -> LONG {
    // Walk to the parent of the key to delete.
    std::vector<std::string> full = hk.path;
    // The walk starts at the root because erasing needs the parent, which a handle does not
    // record. For a handle on "Software" and subkey "X\Y" the list has three names: the loop stops
    // at X, and Y is the target. With no components the last name is the handle's own.
    for (const std::string &comp : comps) full.push_back(comp);
    w32_reg_key *parent = c.tree.get();
    for (size_t i = 0; i + 1 < full.size(); i++) {
      parent = w32_reg_child(parent, full[i]);
      if (!parent) return ERROR_FILE_NOT_FOUND;
    }
    w32_reg_key *target = w32_reg_child(parent, full.back());
    if (!target) return ERROR_FILE_NOT_FOUND;
    // There is no recursive delete; callers remove the subkeys first.
    if (!target->subkeys.empty()) return ERROR_ACCESS_DENIED;
    *what = target->is_volatile ? kVolatile : kMain;
    // This frees the target, so the choice of file had to be made above it.
    parent->subkeys.erase(w32_reg_fold(full.back()));
    parent->last_write = now_filetime();
    return ERROR_SUCCESS;
  });
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (W32_FAULT("RegEnumKeyExA")) return LONG(GetLastError());
  if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass))
    return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> g(g_mu);
  w32_reg_key *key;
  LONG rc = open_for_read(hKey, KEY_ENUMERATE_SUB_KEYS, &key);
  if (rc != ERROR_SUCCESS) return rc;
  // An index equal to the count already ends the enumeration. Each call counts from the beginning
  // of the current tree, so keys added or removed between calls shift the indexes.
  if (dwIndex >= key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  auto it = key->subkeys.begin();
  std::advance(it, dwIndex);
  const w32_reg_key &child = *it->second;
  rc = give_name(child.name, lpName, lpcchName);
  if (rc != ERROR_SUCCESS) return rc;
  if (lpClass) {
    rc = give_name(child.cls, lpClass, lpcchClass);
    if (rc != ERROR_SUCCESS) return rc;
  }
  give_time(child.last_write, lpftLastWriteTime);
  return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (W32_FAULT("RegEnumValueA")) return LONG(GetLastError());
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData))
    return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> g(g_mu);
  w32_reg_key *key;
  LONG rc = open_for_read(hKey, KEY_QUERY_VALUE, &key);
  if (rc != ERROR_SUCCESS) return rc;
  if (dwIndex >= key->values.size()) return ERROR_NO_MORE_ITEMS;
  const w32_reg_value &v = key->values[dwIndex];
  rc = give_name(v.name, lpValueName, lpcchValueName);
  if (rc != ERROR_SUCCESS) return rc;
  if (lpType) *lpType = v.type;
  return give_data(v.type, returned_data(v), lpData, lpcbData);
}

LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                      LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                      LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                      LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  if (W32_FAULT("RegQueryInfoKeyA")) return LONG(GetLastError());
  if (lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> g(g_mu);
  w32_reg_key *key;
  LONG rc = open_for_read(hKey, KEY_QUERY_VALUE, &key);
  if (rc != ERROR_SUCCESS) return rc;
  if (lpClass) {
    // Unlike give_name alone, this reports the needed length when the buffer is too small, again
    // without the NUL: class "abc" with room for 3 gives 3 and ERROR_MORE_DATA.
    if (*lpcchClass < key->cls.size() + 1) {
      *lpcchClass = DWORD(key->cls.size());
      return ERROR_MORE_DATA;
    }
    give_name(key->cls, lpClass, lpcchClass);
  } else if (lpcchClass) {
    *lpcchClass = DWORD(key->cls.size());
  }
  DWORD max_sub = 0, max_cls = 0, max_name = 0, max_val = 0;
  for (const auto &kv : key->subkeys) {
    // Name and class lengths leave out the NUL, so a caller adds one when it sizes a buffer.
    max_sub = std::max(max_sub, DWORD(kv.second->name.size()));
    max_cls = std::max(max_cls, DWORD(kv.second->cls.size()));
  }
  for (const w32_reg_value &v : key->values) {
    max_name = std::max(max_name, DWORD(v.name.size()));
    // Measures the data as a query would return it, with added terminators, so a buffer of this
    // size fits every value: a REG_SZ stored as "abc" counts as 4.
    max_val = std::max(max_val, DWORD(returned_data(v).size()));
  }
  if (lpcSubKeys) *lpcSubKeys = DWORD(key->subkeys.size());
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = max_sub;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = max_cls;
  if (lpcValues) *lpcValues = DWORD(key->values.size());
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = max_name;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = max_val;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  give_time(key->last_write, lpftLastWriteTime);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey) {
  if (W32_FAULT("RegCloseKey")) return LONG(GetLastError());
  // Predefined keys are constants with no object behind them, so there is nothing to free.
  if (is_predefined(hKey)) return ERROR_SUCCESS;
  std::lock_guard<std::recursive_mutex> g(g_mu);
  if (!hKey || !g_handles.count(hKey)) return ERROR_INVALID_HANDLE;
  g_handles.erase(hKey);
  hKey->magic = 0;
  delete hKey;
  return ERROR_SUCCESS;
}

LONG RegConnectRegistryA(LPCSTR lpMachineName, HKEY hKey, PHKEY phkResult) {
  if (W32_FAULT("RegConnectRegistryA")) return LONG(GetLastError());
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> g(g_mu);
  return connect(lpMachineName ? lpMachineName : "", hKey, phkResult);
}

LONG RegConnectRegistryW(LPCWSTR lpMachineName, HKEY hKey, PHKEY phkResult) {
  if (W32_FAULT("RegConnectRegistryW")) return LONG(GetLastError());
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> g(g_mu);
  std::string name = lpMachineName ? w32_reg_wide_to_ansi(lpMachineName) : std::string();
  if (name.find('?') != std::string::npos) {
    *phkResult = nullptr;
    return RPC_S_SERVER_UNAVAILABLE;  // a name with characters outside the code page
  }
  return connect(name, hKey, phkResult);
}

}  // extern "C"

void w32_reg_reboot() {
  std::lock_guard<std::recursive_mutex> g(g_mu);
  std::string base = w32_root() + "/registry";
  DIR *d = opendir(base.c_str());
  if (!d) return;
  // The names are gathered first and the folder closed, so files are removed without an open
  // directory scan.
  std::vector<std::string> machines;
  while (struct dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") machines.push_back(n);
  }
  closedir(d);
  for (const std::string &m : machines) {
    for (int h = 0; h < 4; h++) {
      hive_ref ref{m, h, base + "/" + m};
      struct stat st;
      // Tested before the lock is taken, because hive_lock would otherwise create a lock file for
      // each hive that never had volatile keys. Entries that are not machine folders fail here as
      // well.
      if (stat((ref.file() + ".volatile").c_str(), &st) != 0) continue;
      hive_lock lock(ref);
      unlink((ref.file() + ".volatile").c_str());
    }
  }
  // Drops the volatile keys still held in memory. The next refresh starts volatile ids at a new
  // random number, so handles to the old keys give ERROR_BADKEY.
  for (auto &kv : g_cache) invalidate(kv.second);
}

LONG w32_reg_add_machine(const char *name) {
  if (!name) return ERROR_INVALID_PARAMETER;
  std::string n = name;
  if (n.size() >= 2 && n[0] == '\\' && n[1] == '\\') n = n.substr(2);
  n = w32_reg_fold(n);
  if (!valid_machine(n)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> g(g_mu);
  std::string dir = machine_dir(n);
  make_dirs(dir);
  struct stat st;
  // make_dirs reports nothing, so the result is read off the folder itself. Adding a machine that
  // already exists succeeds.
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG w32_reg_create_new_key(HKEY hKey, LPCSTR lpSubKey, DWORD dwOptions,
                            const w32_reg_new_value *values, size_t count, PHKEY phkResult) {
  if (W32_FAULT("w32_reg_create_new_key")) return LONG(GetLastError());
  if (phkResult) *phkResult = nullptr;
  if (dwOptions & ~DWORD(REG_OPTION_VOLATILE)) return ERROR_INVALID_PARAMETER;
  if (count && !values) return ERROR_INVALID_PARAMETER;
  std::vector<w32_reg_value> vals;
  for (size_t i = 0; i < count; i++) {
    const w32_reg_new_value &v = values[i];
    std::string name = v.name ? v.name : "";
    if ((!v.data && v.size) || name.size() > W32_REG_MAX_VALUE_NAME ||
        v.size > W32_REG_MAX_FILE / 4)
      return ERROR_INVALID_PARAMETER;
    // Names are compared folded, so "Path" and "PATH" count as the same name. The values are
    // checked and copied before the lock is taken, so a bad argument never touches the hive.
    if (std::any_of(vals.begin(), vals.end(), [&](const w32_reg_value &o) {
          return w32_reg_fold(o.name) == w32_reg_fold(name);
        }))
      return ERROR_INVALID_PARAMETER;  // one name twice
    vals.push_back(w32_reg_value{name, v.type,
                                 std::string(reinterpret_cast<const char *>(v.data),
                                             v.data ? v.size : 0)});
  }
  std::lock_guard<std::recursive_mutex> g(g_mu);
  std::vector<std::string> comps;
  if (!w32_reg_split_path(lpSubKey, &comps) || comps.empty()) return ERROR_INVALID_PARAMETER;
  w32_hkey hk;
  LONG rc = resolve(hKey, &hk);
  if (rc != ERROR_SUCCESS) return rc;
  const bool want_volatile = dwOptions & REG_OPTION_VOLATILE;
  uint64_t final_id = 0;
  // The key and its values go out in one commit, so no reader can see the key without them, and of
  // two processes creating the same key one gets ERROR_ALREADY_EXISTS.
  rc = commit_key(hk, [&](hive_cache &c, w32_reg_key *key, change *what) -> LONG {
    uint64_t now = now_filetime();
    // Check the whole path before changing the tree: a refusal changes nothing.
    w32_reg_key *cur = key;
    size_t have = 0;
    for (; have < comps.size(); have++) {
      w32_reg_key *child = w32_reg_child(cur, comps[have]);
      if (!child) break;
      cur = child;
    }
    // have counts the leading components that exist. For "A\B\C" with only A present it stops at
    // 1, and the loop below creates B and C.
    if (have == comps.size()) return ERROR_ALREADY_EXISTS;
    if (!(hk.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    if (cur->is_volatile && !want_volatile) return ERROR_CHILD_MUST_BE_VOLATILE;
    for (size_t i = have; i < comps.size(); i++) {
      auto k = std::make_unique<w32_reg_key>();
      k->name = comps[i];
      k->is_volatile = want_volatile;
      k->id = want_volatile ? (kVolatileIdBit | c.next_vol++) : c.next_main++;
      k->last_write = now;
      w32_reg_key *child = k.get();
      cur->subkeys.emplace(w32_reg_fold(comps[i]), std::move(k));
      cur->last_write = now;
      cur = child;
    }
    // cur is now the last key created; the intermediate ones get no values.
    cur->values = vals;
    final_id = cur->id;
    *what = want_volatile ? kVolatile : kMain;
    return ERROR_SUCCESS;
  });
  // Without phkResult the key is still created and stored, but no handle is made that somebody
  // would have to close.
  if (rc != ERROR_SUCCESS || !phkResult) return rc;
  for (const std::string &comp : comps) hk.path.push_back(w32_reg_fold(comp));
  hk.id = final_id;
  hk.access = KEY_ALL_ACCESS;
  *phkResult = new_handle(hk);
  return ERROR_SUCCESS;
}
