/*
 * Prepares the work directory for a new run or takes up one prepared earlier. arc_initialize puts
 * the status file in place, removes old work files, builds fresh directories through
 * arc_storage_init and then removes the status file. A reusing run goes through arc_storage_wait
 * first, which sleeps while that file exists and looks for the directories. Either way the reserve
 * tables are cleared, and arc_chunks is replaced only once the set-up has succeeded.
 */
#include "kqutil/vaultscan/arc_init.h"

#include <dirent.h>
#include <string.h>

#include <string>
#include <vector>

#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_message.h"
#include "kqutil/vaultscan/arc_reserve.h"
#include "kqutil/vaultscan/arc_restart.h"
#include "kqutil/vaultscan/arc_sys.h"
#include "oslib/file_io.h"

namespace {

std::string in_storage(const char *name) { return std::string(arc_config.storage) + "/" + name; }

// lstat looks at the name itself, so a link counts as existing even when its target is gone.
bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Removes one entry of the directory dirfd; a directory with what it holds.
// Entries are opened relative to their parent and never through a link, so
// that a link planted in the work directory cannot lead the removal outside.
void remove_entry(int dirfd, const char *name, int depth) {
  struct stat st;
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlinkat(dirfd, name, 0);
    return;
  }
  if (depth > 32) return;  // the work folders are flat; a deep tree is not ours
  // O_NOFOLLOW repeats the check made by fstatat, in case the directory was swapped for a link in
  // between.
  int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<std::string> names;
  // closedir also closes the descriptor given to fdopendir, so a duplicate is handed over and fd
  // stays open for removing the children.
  int list_fd = dup(fd);
  if (DIR *d = list_fd >= 0 ? fdopendir(list_fd) : nullptr) {
    // Names are collected first so that the directory does not change while readdir is walking it.
    while (struct dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
  } else if (list_fd >= 0) {
    close(list_fd);
  }
  for (const std::string &n : names) remove_entry(fd, n.c_str(), depth + 1);
  close(fd);
  // This succeeds only on an empty directory, so an entry that could not be removed keeps its
  // parents in place too.
  unlinkat(dirfd, name, AT_REMOVEDIR);
}

}  // namespace

extern "C" int32_t arc_delete_old_files(void) {
  for (const char *sub : {"CHUNK_BM", "SAVE"}) remove_entry(AT_FDCWD, in_storage(sub).c_str(), 0);
  // The find file is a setting: only a regular file is removed, never a
  // directory (a VS_FIND_FILE of "/" or a home folder stays untouched).
  struct stat st;
  if (arc_config.find_file[0] && lstat(arc_config.find_file, &st) == 0 && S_ISREG(st.st_mode))
    unlink(arc_config.find_file);
  remove_entry(AT_FDCWD, in_storage("INFO").c_str(), 0);
  arc_message(MSG_TIME, "All old validation files removed.");
  return 0;
}

extern "C" int32_t arc_storage_wait(void) {
  if (arc_sys_access_rw(arc_config.storage) != 0) {
    arc_message(MSG_ERROR, "Error(%d) Unable to access VS_STORAGE (%s)\n", errno, arc_config.storage);
    return -1;
  }
  std::string status = in_storage("vs_status"), save = in_storage("SAVE"), maps = in_storage("CHUNK_BM");
  for (int attempt = 1; attempt <= 10; attempt++) {
    bool last = attempt == 10;
    if (exists(status)) {
      nt_sleep(2 + 2 * (uint32_t)attempt);
      if (!last) continue;
    }
    bool have_save = exists(save), have_maps = exists(maps);
    // Missing directories are named only on the tenth try; before that they may still be in the
    // making.
    if (last) {
      if (!have_save) arc_message(MSG_ERROR, "Initialization error, unable to find directory %s", save.c_str());
      if (!have_maps) arc_message(MSG_ERROR, "Initialization error, unable to find directory %s", maps.c_str());
    }
    if (have_save && have_maps) return 0;
    nt_sleep(1);
  }
  arc_message(MSG_ERROR, "Unable to initialize the scan error %d", errno);
  return -1;
}

extern "C" arc_chunk_system *arc_storage_init(int32_t is_new) {
  if (!is_new && arc_storage_wait() != 0) {
    arc_message(MSG_ERROR, "Inconsistency detected in the temporary storage directory");
    return nullptr;
  }
  // Records loaded earlier are gone from here on, so a caller that needs them has to load the
  // reserve pages again.
  arc_reserve_tables_clear();

  std::string save = in_storage("SAVE");
  bool ok = true;
  if (arc_sys_access_rw(arc_config.storage) != 0) {
    arc_message(MSG_ERROR, "Error(%d) Unable to access %s\n", errno, arc_config.storage);
    ok = false;
  } else if (is_new) {
    // Any non-zero result fails the set-up here, whereas INFO below accepts EEXIST. arc_initialize
    // therefore deletes the old SAVE first.
    if (arc_sys_mkdir(save.c_str()) != 0) {
      arc_message(MSG_ERROR, "Error(%d) Unable to create directory %s\n", errno, save.c_str());
      ok = false;
    }
  } else {
    arc_message(MSG_DBG8, "reinit of save system.");
    if (arc_sys_access_rw(save.c_str()) != 0) {
      arc_message(MSG_ERROR, "Error %d Unable to access %s", errno, save.c_str());
      ok = false;
    }
  }
  if (!ok) {
    arc_message(MSG_ERROR, "Unable to initialize the save page section");
    return nullptr;
  }

  // A failure here is reported but does not stop the set-up.
  if (is_new && arc_restart_page_init(1) != 0) arc_message(MSG_ERROR, "Unable to initialize the restartable restore");

  arc_chunk_system *cs = arc_chunk_system_init(arc_config.chunk_lrus, arc_config.storage, is_new);
  if (!cs) {
    arc_message(MSG_ERROR, "Unable to initialize the partition section");
    return nullptr;
  }

  std::string info = in_storage("INFO");
  if (arc_sys_access_rw(arc_config.storage) != 0) {
    arc_message(MSG_ERROR, "Error(%d) Unable to access %s\n", errno, arc_config.storage);
    ok = false;
  } else if (is_new && arc_sys_mkdir(info.c_str()) != 0 && errno != EEXIST) {
    arc_message(MSG_ERROR, "Error(%d) Unable to create directory %s\n", errno, info.c_str());
    ok = false;
  }
  if (!ok) {
    arc_message(MSG_ERROR, "Unable to initialize the INFO directory");
    // The new system is not yet in arc_chunks, so it is freed here and the previous one stays in
    // use.
    arc_chunk_system_free(cs);
    return nullptr;
  }
  // The old system is released only now, when nothing after it can fail.
  arc_chunk_system_free(arc_chunks);
  arc_chunks = cs;
  return cs;
}

extern "C" int32_t arc_initialize(void) {
  std::string status = in_storage("vs_status");
  // O_EXCL makes creation fail when the file already exists. That is only logged, the existing
  // file is opened instead, and the preparation goes on even if fd stays negative.
  int fd = arc_sys_open(status.c_str(), O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) {
    arc_message(MSG_DBG1, "Probable ERROR in creating file %s errno %d", status.c_str(), errno);
    fd = arc_sys_open(status.c_str(), O_WRONLY);
  }
  arc_delete_old_files();
  arc_chunk_system *cs = arc_storage_init(1);
  if (fd >= 0) close(fd);
  // Removed last and on failure too, so that runs sleeping in arc_storage_wait are not held up by
  // a preparation that has ended.
  unlink(status.c_str());
  return cs ? 0 : -1;
}
