/*
 * Keeps pages as files in the SAVE directory under the configured storage path, and opens the text
 * files that go with them. A page passes from arc_save_page, which derives the file name, through
 * arc_save_page_as, which settles name clashes, to arc_write_file. arc_read_page builds the same
 * name again to get it back. To walk a whole group, call arc_list_saved_pages, then
 * arc_next_listed_page until done, then arc_list_close. Failures are logged here and returned as
 * -1 or null.
 */
#include "kqutil/vaultscan/arc_sv_page.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kqutil/vaultscan/arc_chunk.h"
#include "kqutil/vaultscan/arc_codec.h"
#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_control.h"
#include "kqutil/vaultscan/arc_message.h"
#include "kqutil/vaultscan/arc_sys.h"

namespace {

std::string save_dir() { return std::string(arc_config.storage) + "/SAVE"; }

// The prefix is cut to 16 characters and the address is padded to eight hex digits: "ER" and
// 0x10002A give ER.0010002A.
std::string page_name(const char *prefix, uint32_t address) {
  char name[64];
  snprintf(name, sizeof name, "%.16s.%08X", prefix, address);
  return name;
}

// lstat does not follow links, so a dangling link still counts as a taken name.
bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Opens a stream on a file created for the owner, never through a link.
FILE *open_stream(const std::string &path, int32_t truncate) {
  int fd = arc_sys_open(path.c_str(), O_WRONLY | O_CREAT | (truncate ? O_TRUNC : O_APPEND));
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, truncate ? "w" : "a");
  // Until fdopen succeeds the descriptor is still ours to close; afterwards fclose does it.
  if (!f) close(fd);
  return f;
}

}  // namespace

extern "C" int32_t arc_write_file(const char *path, const void *data, int32_t length, int32_t mode) {
  // A file made anew is written under a new name and renamed over the old
  // one: a failed write or a run killed while writing leaves the previous
  // file whole (the restart record lives in such a file).
  bool replace = mode != ARC_SAVE_APPEND;
  std::string fresh = replace ? std::string(path) + ".new" : std::string(path);
  // A leftover from a killed run would make the O_EXCL open below fail.
  if (replace) unlink(fresh.c_str());
  int fd = arc_sys_open(fresh.c_str(), O_WRONLY | O_CREAT | (replace ? O_EXCL : O_APPEND));
  if (fd < 0) {
    arc_message(MSG_ERROR, "Error(%d) Invalid chunk filename %s\n", errno, path);
    return -1;
  }
  ssize_t w = arc_sys_write(fd, data, (size_t)length);
  // The data must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file. A short write counts as a failure too.
  if (w != length || (replace && fsync(fd) != 0)) {
    arc_message(MSG_ERROR, "write call failed error(%d)\n", errno);
    close(fd);
    if (replace) unlink(fresh.c_str());
    return -1;
  }
  close(fd);
  if (replace && rename(fresh.c_str(), path) != 0) {
    arc_message(MSG_ERROR, "Error(%d) Invalid chunk filename %s\n", errno, path);
    unlink(fresh.c_str());
    return -1;
  }
  return 0;
}

// The caller frees the result. A file shorter than length is an error; of a longer one only the
// first length bytes are returned.
extern "C" uint8_t *arc_read_file(const char *path, int32_t length) {
  int fd = arc_sys_open(path, O_RDONLY);
  if (fd < 0) {
    arc_message(MSG_ERROR, "Error(%d) Invalid chunk filename %s\n", errno, path);
    return nullptr;
  }
  // malloc(0) may return null, which would look like a lack of memory.
  uint8_t *data = (uint8_t *)malloc(length > 0 ? (size_t)length : 1);
  if (!data) {
    arc_message(MSG_ERROR, "Error(%d) Unable to allocate memory(%d)\n", errno, length);
    close(fd);
    return nullptr;
  }
  ssize_t r = arc_sys_read(fd, data, (size_t)length);
  if (r != length) {
    arc_message(MSG_ERROR, "Read call failed error(%d)\n", errno);
    free(data);
    close(fd);
    return nullptr;
  }
  close(fd);
  return data;
}

// Success returns ARC_PAGE_SIZE, not 0. With ARC_SAVE_UNIQUE a taken name gets the first free
// suffix: X, then X.1, then X.2.
extern "C" int32_t arc_save_page_as(const char *name, const uint8_t *page, int32_t mode) {
  std::string path = save_dir() + "/" + name;
  if (mode == ARC_SAVE_UNIQUE && exists(path)) {
    std::string base = path;
    // A bound that no archive reaches, so that a full directory ends the search.
    for (int i = 1;; i++) {
      if (i > 1000000) {
        arc_message(MSG_ERROR, "Failed to save page(0x%08X) in %s", (uint32_t)arc_get32(page), base.c_str());
        return -1;
      }
      path = base + "." + std::to_string(i);
      if (!exists(path)) break;
    }
  }
  if (arc_write_file(path.c_str(), page, ARC_PAGE_SIZE, mode == ARC_SAVE_APPEND ? ARC_SAVE_APPEND : ARC_SAVE_REPLACE) != 0) {
    arc_message(MSG_ERROR, "Failed to save page(0x%08X) in %s", (uint32_t)arc_get32(page), path.c_str());
    return -1;
  }
  return ARC_PAGE_SIZE;
}

// The address in the name comes from the first four bytes of the page. For "VS" the mode is
// ignored and the control code does the saving.
extern "C" int32_t arc_save_page(const char *prefix, const uint8_t *page, int32_t mode) {
  if (!strcmp(prefix, "VS")) return arc_save_control_page(page);
  return arc_save_page_as(page_name(prefix, (uint32_t)arc_get32(page)).c_str(), page, mode);
}

// The caller frees the page. If copies were appended to one file, this returns the first.
extern "C" uint8_t *arc_read_page(const char *prefix, uint32_t address) {
  std::string path = save_dir() + "/" + page_name(prefix, address);
  uint8_t *page = arc_read_file(path.c_str(), ARC_PAGE_SIZE);
  if (!page) arc_message(MSG_ERROR, "Failed to read page(0x%08X) in %s", address, path.c_str());
  return page;
}

// The list is a snapshot in directory order, which is not sorted; pages saved later are not in it.
// The sequence number gives each call its own list file.
extern "C" FILE *arc_list_saved_pages(const char *prefix) {
  std::string dir = save_dir();
  std::string path = dir + "/list." + prefix + "." + std::to_string(arc_sequence_next());
  int fd = arc_sys_open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC);
  FILE *list = fd >= 0 ? fdopen(fd, "w+") : nullptr;
  if (!list) {
    arc_message(MSG_ERROR, "Error(%d) Unable to create list file %s", errno, path.c_str());
    if (fd >= 0) close(fd);
    return nullptr;
  }
  DIR *d = opendir(dir.c_str());
  if (!d) {
    arc_message(MSG_ERROR, "No files to read in the specified directory (%s)", dir.c_str());
    fclose(list);
    return nullptr;
  }
  size_t plen = strlen(prefix);
  while (struct dirent *e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    // Only the start of the name is compared, so a longer prefix that begins with this one matches
    // as well.
    if (!strncmp(e->d_name, prefix, plen))
      fprintf(list, "%s\n", e->d_name);
    else
      arc_message(MSG_DBG8, "file %s not accepted", e->d_name);
  }
  closedir(d);
  // The stream was just written, so it has to be flushed and rewound before names can be read from
  // it.
  if (fflush(list) != 0 || fseek(list, 0, SEEK_SET) != 0) {
    arc_message(MSG_ERROR, "Error(%d) Unable to reopen list file %s", errno, path.c_str());
    fclose(list);
    return nullptr;
  }
  return list;
}

// Null means the end of the list, but also a page that could not be read, which is logged. The
// caller frees the page.
extern "C" uint8_t *arc_next_listed_page(FILE *list) {
  if (!list) return nullptr;
  char *line = nullptr;
  size_t cap = 0;
  ssize_t n = getline(&line, &cap, list);
  if (n <= 0) {
    free(line);
    return nullptr;
  }
  if (line[n - 1] == '\n') line[n - 1] = 0;
  std::string path = save_dir() + "/" + line;
  uint8_t *page = arc_read_file(path.c_str(), ARC_PAGE_SIZE);
  if (!page) arc_message(MSG_ERROR, "Error reading page %s", line);
  free(line);
  return page;
}

extern "C" void arc_list_close(FILE *list) {
  if (list) fclose(list);
}

// The find file lies in the current directory, not under the storage path, and grows by one line a
// call.
extern "C" int32_t arc_find_file_add(uint32_t address) {
  FILE *f = open_stream("./find_file", 0);
  if (!f) {
    arc_message(MSG_ERROR, "Error(%d) opening find file %s\n", errno, "./find_file");
    return -1;
  }
  // The line must reach the file: a page left out of it is never pulled off
  // another copy.
  bool written = fprintf(f, "0x%08X    1\n", address) > 0 && fflush(f) == 0;
  // fclose may overwrite errno, so the write's error is kept for the message.
  int err = errno;
  // fclose comes first in the test so that the stream is closed even after a failed write; it can
  // also report a late write error itself.
  if (fclose(f) != 0 || !written) {
    arc_message(MSG_ERROR, "Error(%d) opening find file %s\n", written ? errno : err, "./find_file");
    return -1;
  }
  return 0;
}

// A nonzero truncate empties the file, zero appends to it. The caller closes the stream.
extern "C" FILE *arc_info_open(const char *name, int32_t truncate) {
  std::string path = std::string(arc_config.storage) + "/INFO/" + name;
  FILE *f = open_stream(path, truncate);
  if (!f) arc_message(MSG_ERROR, "Unable to open file(%s) error %d", path.c_str(), errno);
  return f;
}

// Works like arc_info_open, but in SAVE: dbspace 3 gives DBS.3.
extern "C" FILE *arc_extent_file_open(int32_t dbspace, int32_t truncate) {
  std::string path = save_dir() + "/DBS." + std::to_string(dbspace);
  FILE *f = open_stream(path, truncate);
  if (!f) arc_message(MSG_ERROR, "Unable to open file(%s) error %d", path.c_str(), errno);
  return f;
}
