/*
 * Reads an archive from tape again and picks out the pages whose addresses fall within start and
 * count pairs loaded from a text file. A match is appended to a file of its own in the storage
 * directory or, with the restore switched on, gathered into a batch of consecutive pages and
 * written to the device path in its chunk's reserve record. The batch, the open device descriptors
 * and the one-time preparation flag outlive a call, so arc_restore_flush has to follow the last
 * page or the final batch stays in memory.
 */
#include "kqutil/vaultscan/arc_find_page.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kqutil/vaultscan/arc_chunk.h"
#include "kqutil/vaultscan/arc_codec.h"
#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_init.h"
#include "kqutil/vaultscan/arc_input.h"
#include "kqutil/vaultscan/arc_message.h"
#include "kqutil/vaultscan/arc_page.h"
#include "kqutil/vaultscan/arc_reserve.h"
#include "kqutil/vaultscan/arc_tape.h"

namespace {

uint8_t *batch = nullptr;
int32_t batch_count = 0;
// Address of the newest page in the batch; it means something only while batch_count is above
// zero.
uint32_t batch_last = 0;
bool restore_prepared = false;
// Indexed by chunk number, so slot 0 goes unused. -1 marks a device not opened yet, and the array
// is filled with it before the first lookup because 0 would pass for a valid descriptor.
int device_fd[ARC_CHUNK_MAX + 1];
bool device_fd_set = false;

// One word of the find file: at most 31 characters, else false.
bool read_word(FILE *f, char *word, bool *eof) {
  int c;
  while ((c = getc(f)) != EOF && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
  }
  // Only input that ends before a word starts sets eof, which lets the caller tell the normal end
  // of the list from an overlong word.
  if (c == EOF) {
    *eof = true;
    return false;
  }
  size_t n = 0;
  while (c != EOF && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
    if (n == ARC_FIND_WORD_MAX) return false;
    word[n++] = (char)c;
    c = getc(f);
  }
  word[n] = 0;
  return true;
}

bool word_number(const char *w, uint32_t *out) {
  char *end;
  errno = 0;
  long long v = strtoll(w, &end, 0);
  // Signed and unsigned 32-bit values are both taken, so -1 becomes 0xFFFFFFFF while 0x1FFFFFFFF
  // is refused. errno is cleared first because strtoll sets it on overflow but does not reset it.
  if (end == w || *end || errno || v < INT32_MIN || v > (long long)UINT32_MAX) return false;
  *out = (uint32_t)v;
  return true;
}

bool restore_on(void) { return arc_config.emr == ARC_EMR_ENABLE; }

}  // namespace

extern "C" arc_find_list *arc_find_list_read(void) {
  FILE *f = fopen(arc_config.find_file, "r");
  if (!f) {
    arc_message(MSG_ERROR, "Unable to open configuration file");
    return nullptr;
  }
  // Zeroed memory matters: the first entry with count 0 ends the scan in arc_find_list_match, and
  // last_match starts at entry 0.
  arc_find_list *list = (arc_find_list *)calloc(1, sizeof *list);
  if (!list) {
    arc_message(MSG_ERROR, "Error(%d) allocating memory for the extents", errno);
    fclose(f);
    return nullptr;
  }
  int32_t n = 0;
  while (n < ARC_FIND_MAX) {
    char a[ARC_FIND_WORD_MAX + 1], b[ARC_FIND_WORD_MAX + 1];
    bool eof = false;
    if (!read_word(f, a, &eof)) {
      if (eof) break;
      n = -1;
      break;
    }
    uint32_t start, count;
    // Input that ends here leaves a start without a count, so unlike an end between pairs it
    // refuses the file.
    if (!read_word(f, b, &eof) || !word_number(a, &start) || !word_number(b, &count)) {
      n = -1;
      break;
    }
    list->entries[n].start = start;
    list->entries[n].count = count;
    n++;
  }
  // A file that opens but cannot be read (a directory, an I/O error) gives
  // no list, never an empty one.
  bool unread = ferror(f) != 0;
  // The stream's error state has to be taken before this close, which ends the stream's life.
  fclose(f);
  if (unread) {
    arc_message(MSG_ERROR, "Unable to open configuration file");
    free(list);
    return nullptr;
  }
  if (n < 0) {
    arc_message(MSG_ERROR, "Configuration file format error");
    free(list);
    return nullptr;
  }
  return list;
}

extern "C" int32_t arc_find_list_match(const uint8_t *page, arc_find_list *list) {
  uint32_t a = (uint32_t)arc_pg_addr(page);
  // Subtracting avoids wrap-around: start 0xFFFFFFF0 plus count 0x20 would give 0x10 in 32 bits,
  // whereas a - start is exact once a >= start.
  auto in = [a](const arc_find_entry &e) { return e.count != 0 && a >= e.start && a - e.start < e.count; };
  // Trying the previous match first spares a run of pages from one extent the scan of the whole
  // list.
  if (in(list->entries[list->last_match])) return 1;
  for (int32_t i = 0; i < ARC_FIND_MAX && list->entries[i].count != 0; i++) {
    if (in(list->entries[i])) {
      list->last_match = i;
      return 1;
    }
  }
  return 0;
}

extern "C" int32_t arc_restore_write(const uint8_t *pages, int32_t count) {
  uint32_t addr = (uint32_t)arc_pg_addr(pages);
  // The upper 12 bits are the chunk and the lower 20 the page within it: 0x00200010 is page 16 of
  // chunk 2.
  int32_t c = (int32_t)(addr >> 20);
  int32_t p = (int32_t)(addr & 0xFFFFF);
  if (!device_fd_set) {
    for (int &fd : device_fd) fd = -1;
    device_fd_set = true;
  }
  // Initialising the storage clears the reserve tables, so the reserve pages are read again before
  // a chunk record is looked up below.
  if (!restore_prepared) {
    restore_prepared = true;
    arc_mode |= ARC_RESTART;
    if (!arc_storage_init(0)) {
      arc_message(MSG_ERROR, "Unable to allocate memory");
      return -1;
    }
    arc_reread_reserve_pages(arc_chunks);
  }
  // This range check must precede the first use of c as an index into restore_table and device_fd.
  if (c < 1 || c > ARC_CHUNK_MAX) {
    arc_message(MSG_ERROR, "Bad page number %08X", addr);
    return -1;
  }
  if (arc_config.restore_table[c] == ARC_RESTORE_DENIED) {
    arc_message(MSG_ERROR, "Not allowed to retore to chunk %d", c);
    return -2;
  }
  if (device_fd[c] < 0) {
    const uint8_t *rec = arc_reserve_get(ARC_RS_CHUNKS, c);
    if (!rec) {
      arc_message(MSG_ERROR, "Chunk %d has no chunk record; its pages cannot be restored", c);
      return -3;
    }
    const char *path = (const char *)rec + 24;
    size_t len = strnlen(path, ARC_CHUNK_RECORD - 24);
    // A length equal to the whole field means no NUL was found, so the bytes cannot be passed to
    // open as a string.
    if (len == ARC_CHUNK_RECORD - 24 || path[0] != '/') {
      arc_message(MSG_ERROR, "Error(%d) Invalid chunk filename %.*s\n", EINVAL, (int)len, path);
      return -3;
    }
    int fd;
    do {
      fd = open(path, O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    struct stat st;
    // Checking the open descriptor rather than the path judges the very object that will be
    // written.
    if (fd >= 0 && (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))) {
      close(fd);
      fd = -1;
      errno = EINVAL;
    }
    if (fd < 0) {
      arc_message(MSG_ERROR, "Error(%d) Invalid chunk filename %s\n", errno, path);
      return -3;
    }
    device_fd[c] = fd;
    arc_message(MSG_STATUS, "Restoring pages of chunk %d into %s", c, path);
  }
  const uint8_t *rec = arc_reserve_get(ARC_RS_CHUNKS, c);
  // Only pages of this chunk that lie inside its size are written: a batch
  // never reaches into the next chunk's pages or past the chunk's end on the
  // device (the batch holds pages of one chunk; this bounds the count).
  int64_t size = arc_get32(rec + 8);
  for (int32_t i = 0; i < count; i++) {
    // With a size of 100, page 99 gives 99 + 0 + 1 = 100 and passes, while page 100 gives 101 and
    // stops. A stop at the first page fails the call; a later one shortens the batch to the pages
    // before it.
    if ((uint32_t)arc_pg_addr(pages + (size_t)i * ARC_RPAGESIZ) >> 20 != (uint32_t)c || (int64_t)p + i + 1 > size) {
      arc_message(MSG_ERROR, "Page 0x%08X lies outside chunk %d of %d pages; it is not restored",
                  (uint32_t)arc_pg_addr(pages + (size_t)i * ARC_RPAGESIZ), c, (int32_t)size);
      if (i == 0) return -4;
      count = i;
      break;
    }
  }
  // A chunk offset of 5 and page 16 give device page 21, byte 86016. The sum is made in 64 bits so
  // that large devices do not overflow it.
  int64_t page_no = (int64_t)(uint32_t)arc_get32(rec + 4) + p;
  off_t offset = (off_t)page_no * ARC_RPAGESIZ;
  size_t bytes = (size_t)count * ARC_RPAGESIZ;
  size_t done = 0;
  while (done < bytes) {
    ssize_t n = pwrite(device_fd[c], pages + done, bytes - done, offset + (off_t)done);
    if (n < 0 && errno == EINTR) continue;
    // A short write continues from done, but a write of zero bytes counts as failure, since
    // repeating it might never end.
    if (n <= 0) {
      arc_message(MSG_ERROR, "write(%d) error: %d chunk %d page %d", (int32_t)bytes, errno, c, p);
      return -5;
    }
    done += (size_t)n;
  }
  return (int32_t)done;
}

extern "C" int32_t arc_restore_flush(void) {
  if (batch_count == 0) return 0;
  int32_t r = arc_restore_write(batch, batch_count);
  // The batch is emptied whatever the result, so refused pages are not sent again with the next
  // ones.
  batch_count = 0;
  return r < 0 ? r : 0;
}

extern "C" int32_t arc_restore_page(const uint8_t *page) {
  if (!batch) {
    // aligned_alloc wants a size that is a multiple of the alignment; 128 pages of 4096 bytes are
    // 512 times 1024.
    batch = (uint8_t *)aligned_alloc(1024, (size_t)(int)ARC_RESTORE_BATCH * ARC_RPAGESIZ);
    if (!batch) {
      arc_message(MSG_ERROR, "Error(%d) allocating memory(%d)", errno, (int)ARC_RESTORE_BATCH * ARC_RPAGESIZ);
      return -1;
    }
  }
  uint32_t a = (uint32_t)arc_pg_addr(page);
  // A batch holds consecutive pages of one chunk: the page after a chunk's
  // last possible page is the next chunk's first.
  if (batch_count > 0 && a == batch_last + 1 && (a >> 20) == (batch_last >> 20) && batch_count < ARC_RESTORE_BATCH) {
    memcpy(batch + (size_t)batch_count * ARC_RPAGESIZ, page, ARC_RPAGESIZ);
    batch_count++;
    batch_last = a;
    return 0;
  }
  // A gap, a repeated address, a change of chunk or a full batch ends the run, so the gathered
  // pages go out before this one overwrites the first slot.
  arc_restore_flush();
  memcpy(batch, page, ARC_RPAGESIZ);
  batch_count = 1;
  batch_last = a;
  return 0;
}

extern "C" int32_t arc_find_pages(void) {
  arc_find_list *list = arc_find_list_read();
  if (!list) {
    arc_message(MSG_ERROR, "Unable to read extents");
    return 0;
  }
  bool screen_dots = (arc_mode & ARC_SCREEN) && (arc_mode & ARC_VERBOSE);
  int64_t counted = 0;
  int32_t found = 0;
  void *gfd = nullptr;
  uint8_t *buffer = nullptr;
  while (arc_tape_open(&gfd, &buffer) > 0) {
    int32_t n;
    while ((n = arc_tape_read(gfd, &buffer)) > 0) {
      for (int32_t i = 0; i < n; i++) {
        const uint8_t *page = buffer + (size_t)i * ARC_RPAGESIZ;
        counted++;
        // One dot stands for 12800 pages, or 50 MiB, and a line ends after 40 dots.
        if (counted % 12800 == 0 && screen_dots) {
          printf(".");
          if (counted % 512000 == 0) printf("\n");
          fflush(stdout);
        }
        // This leaves only the loop over the current block: its remaining pages are skipped and
        // the next block is still read.
        if (arc_pg_addr(page) == -1 && (arc_pg_flags(page) & 0x20)) break;
        if (!arc_find_list_match(page, list)) continue;
        found++;
        if (restore_on()) {
          arc_restore_page(page);
        } else {
          char name[32];
          snprintf(name, sizeof name, "/FIND.%08X", (uint32_t)arc_pg_addr(page));
          std::string path = std::string(arc_config.storage) + name;
          // O_APPEND keeps earlier copies when an address turns up more than once, and O_NOFOLLOW
          // refuses a link standing at the file's name.
          int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
          bool ok = fd >= 0 && write(fd, page, ARC_RPAGESIZ) == ARC_RPAGESIZ;
          if (fd >= 0) close(fd);
          if (!ok)
            arc_message(MSG_ERROR, "Failed to save page(0x%08X) in %s", (uint32_t)arc_pg_addr(page), path.c_str());
        }
      }
    }
    if (arc_tape_close(gfd) != 0) break;
  }
  arc_restore_flush();
  arc_tape_close(gfd);
  arc_tape_release(gfd);
  if (screen_dots) printf("\n");
  arc_message(MSG_STATUS, "Pages found:\t\t %d", found);
  free(list);
  return 0;
}
