/*
 * Records which pages of an archive were seen, one bit per page in a bitmap file per chunk under
 * CHUNK_BM. An image begins with the chunk record, followed by the bitmap and a trailer. getmap
 * loads an image into the arc_chunk_system and may push out another; putmap writes it back and
 * frees it. A chunk has to be opened, by arc_chunk_update or automatically, before
 * arc_chunk_mark_page sets bits and arc_chunk_test_pages looks for gaps. Bits set in memory reach
 * the file through putmap, writemap or arc_chunk_flush_all.
 */
#include "kqutil/vaultscan/arc_chunk.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "kqutil/vaultscan/arc_codec.h"
#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_message.h"
#include "kqutil/vaultscan/arc_sv_page.h"
#include "kqutil/vaultscan/arc_sys.h"

arc_chunk_system *arc_chunks = nullptr;
// When nonzero, marking a page of an unopened chunk creates its bitmap, and putmap, writemap and
// readmap accept numbers above highest_chunk.
int32_t arc_auto_chunks = 0;

namespace {

// Starts at 0 in every process. readmap overwrites the stamp it finds in a file, so stamps of an
// earlier run do not mix with new ones.
int32_t sequence = 0;

bool valid_chunk(int32_t n) { return n >= 1 && n <= ARC_CHUNK_MAX; }

std::string map_path(const arc_chunk_system *cs, int32_t n) {
  return std::string(cs->storage) + "/CHUNK_BM/c" + std::to_string(n);
}

// Bitmap bytes of a record's size; the size is clamped first.
int32_t bitmap_length(int32_t size) {
  if (size < 0) size = 0;
  if (size > ARC_BM_MAX_PAGES) size = ARC_BM_MAX_PAGES;
  // Adding one byte keeps the result from being too small: 300 pages give 37 + 1 = 38 bytes, or
  // 304 bits, and a size of 0 still gives one byte.
  return size / 8 + 1;
}

int32_t image_length(const uint8_t *image) { return arc_get32(image + ARC_BM_LENGTH); }

// The pages a loaded bitmap covers: the record's size, bounded by the bitmap.
int32_t covered_pages(const uint8_t *image) {
  // The two can differ after arc_chunk_update has replaced the record. A bitmap made for 100 pages
  // has 13 bytes, so if the new record says 200, pages 0 to 103 are covered and later ones are
  // refused instead of written past the bitmap.
  int32_t size = arc_get32(image + 8);
  int32_t bits = image_length(image) * 8;
  return size < bits ? size : bits;
}

// The profile counters of a bitmap file are 32-bit words that wrap: a file
// read back with a count at its largest value goes on from the smallest.
void bump(uint8_t *image, int off) {
  // The addition is unsigned because signed overflow would be undefined.
  arc_put32(image + off, (int32_t)((uint32_t)arc_get32(image + off) + 1u));
}

// The chunk-number rule of the bitmap operations.
bool check_number(int32_t n, const arc_chunk_system *cs, bool allow_auto) {
  if (!valid_chunk(n) || (n > cs->highest_chunk && !(allow_auto && arc_auto_chunks))) {
    arc_message(MSG_ERROR, "Invalid chunk number %d\n", n);
    return false;
  }
  return true;
}

// Writes a bitmap image into the existing file path (the chunk's own file
// unless given).
int32_t write_image(const arc_chunk_system *cs, int32_t n, const uint8_t *image, const std::string &to = "") {
  if (!cs->storage[0]) {
    arc_message(MSG_ERROR, "Invalid base path\n");
    return -1;
  }
  std::string path = to.empty() ? map_path(cs, n) : to;
  // Without O_CREAT a missing file is an error and is not quietly replaced by a new one.
  int fd = arc_sys_open(path.c_str(), O_WRONLY);
  if (fd < 0) {
    arc_message(MSG_ERROR, "Error(%d) failed to open(%s)\n", errno, path.c_str());
    arc_message(MSG_ERROR, "Openning chunk (%d) failed\n", n);
    return -1;
  }
  size_t size = (size_t)image_length(image) + ARC_BM_HEADER + ARC_BM_TRAILER;
  ssize_t w = arc_sys_write(fd, image, size);
  if (w != (ssize_t)size) {
    arc_message(MSG_ERROR, "Write failed errno(%d) %d=write(%d,0x%x,%d)\n", errno, (int)w, fd,
                (unsigned)(uintptr_t)image, (int)size);
    close(fd);
    return -1;
  }
  close(fd);
  return 0;
}

}  // namespace

extern "C" int32_t arc_sequence_next(void) { return ++sequence; }

extern "C" arc_chunk_system *arc_chunk_system_init(int32_t cache_size, const char *storage, int32_t is_new) {
  arc_chunk_system *cs = (arc_chunk_system *)calloc(1, sizeof(arc_chunk_system));
  if (!cs) {
    arc_message(MSG_ERROR, "Error %d Malloc(%d) failed\n", errno, (int)sizeof(arc_chunk_system));
    return nullptr;
  }
  // At least one image must fit; with a limit of 0, getmap would look for an image to push out
  // while none is loaded, and fail.
  cs->cache_size = cache_size < 1 ? 1 : cache_size;
  cs->pipe_handle = -1;
  snprintf(cs->storage, sizeof cs->storage, "%s", storage);
  if (arc_sys_access_rw(cs->storage) != 0) {
    arc_message(MSG_ERROR, "Error(%d) Unable to access %s\n", errno, cs->storage);
    free(cs);
    return nullptr;
  }
  std::string dir = std::string(cs->storage) + "/CHUNK_BM";
  if (is_new) {
    if (arc_sys_mkdir(dir.c_str()) != 0) {
      arc_message(MSG_ERROR, "Error(%d) Unable to create directory %s\n", errno, dir.c_str());
      free(cs);
      return nullptr;
    }
  } else {
    arc_message(MSG_DBG8, "Restart of chunk system");
    if (arc_sys_access_rw(dir.c_str()) != 0) {
      arc_message(MSG_ERROR, "Error %d Unable to access %s", errno, dir.c_str());
      free(cs);
      return nullptr;
    }
  }
  return cs;
}

// Frees the loaded images without writing them, so marks since the last write are lost unless
// arc_chunk_flush_all ran before. The tblspace page belongs to the system and goes with it. Null
// is accepted.
extern "C" void arc_chunk_system_free(arc_chunk_system *cs) {
  if (!cs) return;
  for (int i = 0; i < ARC_CHUNK_SLOTS; i++) free(cs->maps[i]);
  free(cs->tblspace_page);
  free(cs);
}

namespace {

int32_t create_bitmap(const uint8_t *record, arc_chunk_system *cs);

}  // namespace

// The message on a restart does not stop the creation. arc_chunk_update calls create_bitmap
// directly for a chunk first met after a restart, which avoids the message.
extern "C" int32_t chunk_init(const uint8_t *record, arc_chunk_system *cs) {
  int32_t n = arc_get16(record);
  arc_message(MSG_DBG8, "chunk_init %d", n);
  if (arc_mode & ARC_RESTART) arc_message(MSG_ERROR, "This is big time wrong %s:%di\n", "arc_chunk.cc", 766);
  return create_bitmap(record, cs);
}

namespace {

int32_t create_bitmap(const uint8_t *record, arc_chunk_system *cs) {
  int32_t n = arc_get16(record);
  if (!valid_chunk(n)) {
    arc_message(MSG_ERROR, "Invalid chunk number %d", n);
    return -1;
  }
  // A second call for an open chunk keeps its file and bits and ignores the new record.
  if (cs->state[n] & ARC_CHUNK_OPEN) return 0;
  if (!cs->storage[0]) {
    arc_message(MSG_ERROR, "Invalid base path\n");
    return 0;
  }
  // The file appears whole or not at all: the image is written under a new
  // name and renamed into place. A run killed or failing in between leaves
  // no empty bitmap that a restart or the next sighting of the chunk would
  // refuse.
  std::string path = map_path(cs, n), fresh = path + ".new";
  struct stat st;
  // lstat also sees a link whose target is gone, so whatever bears the name blocks the creation.
  // The rename below would otherwise replace it.
  if (lstat(path.c_str(), &st) == 0) {
    arc_message(MSG_ERROR, "Error(%d) Unable to open %s\n", EEXIST, path.c_str());
    return -1;
  }
  // A run killed before the rename may have left this file, and O_EXCL would then refuse to create
  // it.
  unlink(fresh.c_str());
  int fd = arc_sys_open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) {
    arc_message(MSG_ERROR, "Error(%d) Unable to open %s\n", errno, path.c_str());
    return -1;
  }
  close(fd);
  int32_t length = bitmap_length(arc_get32(record + 8));
  size_t size = (size_t)length + ARC_BM_HEADER + ARC_BM_TRAILER;
  uint8_t *image = (uint8_t *)calloc(1, size);
  if (!image) {
    arc_message(MSG_ERROR, "malloc failed %d", (int)size);
    unlink(fresh.c_str());
    return -1;
  }
  // With the record at the very front, its offsets also hold in the image, as for the size at 8.
  memcpy(image, record, ARC_CHUNK_RECORD);
  arc_put32(image + ARC_BM_LENGTH, length);
  arc_put32(image + ARC_BM_MINUS1, -1);
  memset(image + ARC_BM_BARS, 0x7C, 16);
  // Handed back at once, as putmap would: counted as one put, written, freed.
  // It is never held in memory, so the cache bound holds through a creation.
  bump(image, ARC_BM_PUTS);
  int32_t r = write_image(cs, n, image, fresh);
  free(image);
  if (r == 0 && rename(fresh.c_str(), path.c_str()) != 0) {
    arc_message(MSG_ERROR, "Error(%d) Unable to open %s\n", errno, path.c_str());
    r = -1;
  }
  // After a successful rename the name no longer exists and this does nothing; after a failure it
  // removes the unfinished file.
  unlink(fresh.c_str());
  if (r != 0) {
    arc_message(MSG_ERROR, "failed to write out chunk %d", n);
    return -1;
  }
  // The chunk counts as open only once its file is in place, so a failed creation can be tried
  // again.
  if (n > cs->highest_chunk) cs->highest_chunk = n;
  cs->state[n] |= ARC_CHUNK_OPEN;
  return 0;
}

}  // namespace

extern "C" int32_t arc_chunk_update(const uint8_t *record, arc_chunk_system *cs) {
  int32_t n = arc_get16(record);
  arc_message(MSG_DBG8, "update %d", n);
  if (!valid_chunk(n)) {
    arc_message(MSG_ERROR, "Invalid chunk number %d", n);
    return -1;
  }
  struct stat st;
  // errno is read straight after lstat, before another call can change it. Errors other than a
  // missing file go on to getmap, which reports them.
  if ((arc_mode & ARC_RESTART) && !(cs->state[n] & ARC_CHUNK_OPEN) && lstat(map_path(cs, n).c_str(), &st) != 0 &&
      errno == ENOENT) {
    // A chunk first met after the restart (its dbspace begins on a tape not
    // scanned yet): its bitmap is made as a run without the restart makes it.
    int32_t r = create_bitmap(record, cs);
    if (r != 0) arc_message(MSG_ERROR, "Failed to initialize chunk %d", n);
    return r;
  }
  if (arc_mode & ARC_RESTART) {
    // getmap refuses numbers above highest_chunk, so on a restart the limit has to be raised
    // before the existing file can be loaded.
    if (n > cs->highest_chunk) cs->highest_chunk = n;
    arc_message(MSG_DBG1, "Resetting chunk %d\n", n);
  } else if (!(cs->state[n] & ARC_CHUNK_OPEN)) {
    int32_t r = chunk_init(record, cs);
    if (r != 0) arc_message(MSG_ERROR, "Failed to initialize chunk %d", n);
    return r;
  }
  if (getmap(n, cs) != 0) {
    arc_message(MSG_ERROR, "Could not get chunk %d\n", n);
    return -1;
  }
  // The record is replaced, the bitmap kept: its length stays the one the
  // file was made with, whatever size the new record gives.
  memcpy(cs->maps[n], record, ARC_CHUNK_RECORD);
  // putmap also returns 0 when the write failed, but then it keeps the image. An image still in
  // memory is therefore the sign of failure, here and in getmap.
  if (putmap(n, cs) != 0 || cs->maps[n]) {
    arc_message(MSG_ERROR, "failed to write out chunk %d", n);
    return -1;
  }
  if (n > cs->highest_chunk) cs->highest_chunk = n;
  cs->state[n] |= ARC_CHUNK_OPEN;
  return 0;
}

// Makes sure that the image of chunk n is in cs->maps. This can free another chunk's image, so a
// pointer taken from maps must not be used after getmap was called for a different chunk.
extern "C" int32_t getmap(int32_t n, arc_chunk_system *cs) {
  arc_message(MSG_DBG8, "getmap %d", n);
  if (!valid_chunk(n) || n > cs->highest_chunk) {
    arc_message(MSG_ERROR, "Invalid chunk number %d\n", n);
    return -1;
  }
  // A loaded image keeps its stamp, so images are pushed out in the order they were read, not by
  // last use. With room for two, after reading 1 and 2 and using 1 again, reading 3 still removes
  // chunk 1.
  if (cs->maps[n]) return 0;
  if (cs->in_memory >= cs->cache_size) {
    int32_t victim = 0;
    int32_t best = 0;
    for (int32_t i = 1; i <= cs->highest_chunk; i++) {
      if (!cs->maps[i]) continue;
      int32_t stamp = arc_get32(cs->maps[i] + ARC_BM_STAMP);
      if (!victim || stamp < best) {
        victim = i;
        best = stamp;
      }
    }
    if (!victim) {
      arc_message(MSG_ERROR, "Could not find active chunk entry.\n");
      return -1;
    }
    if (putmap(victim, cs) != 0 || cs->maps[victim]) {
      arc_message(MSG_ERROR, "Error writing out chunk information.\n");
      return -1;
    }
  }
  if (readmap(n, cs) != 0) {
    arc_message(MSG_ERROR, "Error read out chunk information.\n");
    return -1;
  }
  return 0;
}

extern "C" int32_t putmap(int32_t n, arc_chunk_system *cs) {
  arc_message(MSG_DBG8, "putmap %d", n);
  if (!check_number(n, cs, true)) return -1;
  if (!cs->maps[n]) {
    arc_message(MSG_ERROR, "Requested to write out an empty chunk (%d)", n);
    return 0;
  }
  // Counted before the write, so that the file already includes this put.
  bump(cs->maps[n], ARC_BM_PUTS);
  if (writemap(n, cs) == 0) {
    // The image is freed only after a complete write; on failure it stays loaded with the marks it
    // holds.
    free(cs->maps[n]);
    cs->maps[n] = nullptr;
    cs->in_memory--;
  } else {
    arc_message(MSG_ERROR, "Error writing out chunk (%d)", n);
  }
  return 0;
}

// Writes the image but leaves it loaded and does not change in_memory, unlike putmap.
extern "C" int32_t writemap(int32_t n, arc_chunk_system *cs) {
  arc_message(MSG_DBG8, "writemap %d", n);
  if (!check_number(n, cs, true)) return -1;
  if (!cs->maps[n]) {
    arc_message(MSG_ERROR, "attempt to write out a null chunk (%d)\n", n);
    return -1;
  }
  if (write_image(cs, n, cs->maps[n]) != 0) return -1;
  bump(cs->maps[n], ARC_BM_WRITES);
  return 0;
}

extern "C" int32_t readmap(int32_t n, arc_chunk_system *cs) {
  arc_message(MSG_DBG8, "readmap %d", n);
  if (!check_number(n, cs, true)) return -1;
  if (cs->maps[n]) {
    arc_message(MSG_ERROR, "Requested to read when chunkinfo not empty\n");
    return -1;
  }
  if (!cs->storage[0]) {
    arc_message(MSG_ERROR, "Invalid base path\n");
    return -1;
  }
  std::string path = map_path(cs, n);
  int fd = arc_sys_open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    arc_message(MSG_ERROR, "Error(%d) failed to open(%s)\n", errno, path.c_str());
    arc_message(MSG_ERROR, "Openning chunk (%d) failed\n", n);
    return -1;
  }
  // The header is read first because the stored length decides how large the file must be and how
  // much to allocate.
  uint8_t head[ARC_BM_HEADER + 4];
  ssize_t r = arc_sys_read(fd, head, sizeof head);
  if (r != (ssize_t)sizeof head) {
    arc_message(MSG_ERROR, "Read failed errno(%d) %d=read(%d,0x%x,%d)\n", errno, (int)r, fd,
                (unsigned)(uintptr_t)head, (int)sizeof head);
    close(fd);
    return -1;
  }
  // The stored length is trusted only when it is a possible bitmap length
  // and the file holds exactly that bitmap.
  int32_t length = image_length(head);
  struct stat st;
  // A negative length counts as 0 here, since converted to size_t it would become a huge size.
  size_t size = (size_t)(length > 0 ? length : 0) + ARC_BM_HEADER + ARC_BM_TRAILER;
  if (length < 1 || length > ARC_BM_MAX_BYTES || fstat(fd, &st) != 0 || (size_t)st.st_size != size) {
    arc_message(MSG_ERROR, "Bitmap file %s is corrupt: length %d, %lld bytes", path.c_str(), length,
                (long long)(fstat(fd, &st) == 0 ? st.st_size : -1));
    close(fd);
    return -1;
  }
  uint8_t *image = (uint8_t *)malloc(size + 1);
  if (!image) {
    arc_message(MSG_ERROR, "malloc(%d) failed errno(%d)", (int)size + 1, errno);
    close(fd);
    return -1;
  }
  // The second read starts again at the beginning, so that the image holds the header as well and
  // its offsets apply.
  if (lseek(fd, 0, SEEK_SET) != 0) {
    arc_message(MSG_ERROR, "Error(%d) seek failed on %d origin %d", errno, fd, 0);
    free(image);
    close(fd);
    return -1;
  }
  r = arc_sys_read(fd, image, size);
  if (r != (ssize_t)size) {
    arc_message(MSG_ERROR, "Read failed errno(%d) %d=read(%d,0x%x,%d)\n", errno, (int)r, fd,
                (unsigned)(uintptr_t)image, (int)size);
    free(image);
    close(fd);
    return -1;
  }
  close(fd);
  arc_put32(image + ARC_BM_STAMP, arc_sequence_next());
  bump(image, ARC_BM_READS);
  cs->maps[n] = image;
  cs->in_memory++;
  return 0;
}

// Returns 0 for a newly marked page and -10 for one marked before, so a caller can tell a
// duplicate from a failure, which gives -1 or -2. The bit is set in memory and not yet in the
// file.
extern "C" int32_t arc_chunk_mark_page(uint32_t address, arc_chunk_system *cs) {
  int32_t c = (int32_t)(address >> 20);
  int32_t p = (int32_t)(address & 0xFFFFF);
  // The slot limit is tested first, because an address can name chunks up to 4095 and state must
  // not be read beyond its end.
  if (c >= ARC_CHUNK_SLOTS || !(cs->state[c] & ARC_CHUNK_OPEN)) {
    if (c != 1) {
      arc_message(MSG_WARNING, "Must open chunk %d first.", c);
      arc_message(MSG_WARNING, "Doing an automatic chunk initialization for chunk %d", c);
    }
    if (c >= ARC_CHUNK_SLOTS || c == 0 || !arc_auto_chunks) {
      arc_message(MSG_ERROR, "Invalid chunk number %d", c);
      return -2;
    }
    uint8_t record[ARC_CHUNK_RECORD] = {};
    static const char name[] = "Automatic Chunk initialization";
    arc_put16(record, c);
    // The real size is unknown here, so the bitmap gets the largest one and can take any page
    // offset up to that limit.
    arc_put32(record + 8, ARC_BM_MAX_PAGES);
    arc_put16(record + 22, (int32_t)strlen(name));
    memcpy(record + 24, name, sizeof name);
    if (chunk_init(record, cs) != 0) {
      arc_message(MSG_ERROR, "Unable to initialize chunks");
      return -1;
    }
    cs->state[c] |= ARC_CHUNK_AUTO;
  }
  if (c > cs->highest_chunk || address < 0x100000) {
    arc_message(MSG_ERROR, "Invalid chunk number %d", c);
    return -1;
  }
  if (getmap(c, cs) != 0) {
    arc_message(MSG_ERROR, "Could not get chunk %d", c);
    return -1;
  }
  uint8_t *image = cs->maps[c];
  if (p >= covered_pages(image)) {
    arc_message(MSG_ERROR, "Invalid page address %d\n", p);
    return -1;
  }
  // For page 0x100019 the offset is 25: byte 25 / 8 = 3 of the bitmap, and bit 25 % 8 = 1, which
  // is mask 0x02.
  uint8_t *byte = image + ARC_BM_HEADER + p / 8;
  uint8_t bit = (uint8_t)(1u << (p % 8));
  if (*byte & bit) {
    arc_message(MSG_DBG2, "Page seen twice chunk %d offset %d", c, p);
    return -10;
  }
  *byte |= bit;
  return 0;
}

// Tests *count pages from *address and stops at the first gap with -5. Then *address is the
// missing page and *count what remains after it, so a caller can go on at the next page. For 16
// pages from 0x100015 with 0x100019 missing, it returns that address and 11. The other errors set
// *count to 0, which ends such a loop. On success *address is the page after the run.
extern "C" int32_t arc_chunk_test_pages(uint32_t *address, arc_chunk_system *cs, int32_t *count) {
  int32_t c = (int32_t)(*address >> 20);
  int32_t p = (int32_t)(*address & 0xFFFFF);
  if (c < ARC_CHUNK_SLOTS && !(cs->state[c] & ARC_CHUNK_OPEN)) {
    arc_message(MSG_ERROR, "chunk number %d not open\n", c);
    arc_message(MSG_ERROR, "Skipping %d pages starting at %d\n", *count, p);
    *count = 0;
    return -2;
  }
  if (c == 0 || c >= ARC_CHUNK_SLOTS || c > cs->highest_chunk + 1) {
    arc_message(MSG_ERROR, "Invalid chunk number %d\n", c);
    arc_message(MSG_ERROR, "Skipping %d pages starting at %d\n", *count, p);
    *count = 0;
    return -1;
  }
  if (getmap(c, cs) != 0) {
    arc_message(MSG_ERROR, "Could not get chunk %d\n", c);
    arc_message(MSG_ERROR, "Skipping %d pages starting at %d\n", *count, p);
    *count = 0;
    return -4;
  }
  const uint8_t *image = cs->maps[c];
  int32_t limit = covered_pages(image);
  uint32_t base = (uint32_t)c << 20;
  while (*count > 0) {
    (*count)--;
    // The limit is tested before the bit, so the bitmap is not read past its end when a run goes
    // beyond the chunk.
    if (p >= limit) {
      *address = base | (uint32_t)(p & 0xFFFFF);
      arc_message(MSG_ERROR, "Page offset %d larger than chunk %d\n", p, c);
      *count = 0;
      return -4;
    }
    if (!(image[ARC_BM_HEADER + p / 8] & (1u << (p % 8)))) {
      *address = base | (uint32_t)p;
      arc_message(MSG_ERROR, "Page 0x%08x not found in bitmaps", *address);
      return -5;
    }
    p++;
  }
  *address = base + (uint32_t)p;
  return 0;
}

// Saves the loaded images and keeps them loaded. A failed write does not stop the others from
// being written; the result is then -1.
extern "C" int32_t arc_chunk_flush_all(arc_chunk_system *cs) {
  int32_t r = 0;
  for (int32_t n = 1; n <= cs->highest_chunk && n <= ARC_CHUNK_MAX; n++) {
    if (!cs->maps[n]) continue;
    if (writemap(n, cs) != 0) {
      arc_message(MSG_ERROR, "Unable to write chunk %d to disk", n);
      r = -1;
    }
  }
  return r;
}

extern "C" int32_t arc_chunk_profile(arc_chunk_system *cs) {
  FILE *f = arc_info_open("profile", 1);
  if (!f) return -1;
  fputs("Profile Information\n===================\n", f);
  for (int32_t n = 1; n <= cs->highest_chunk && n <= ARC_CHUNK_MAX; n++) {
    if (!(cs->state[n] & ARC_CHUNK_OPEN)) continue;
    // Loading a chunk for the report adds one to its own read count and may push out another
    // image, so the numbers include the report's reads.
    if (getmap(n, cs) != 0) {
      arc_message(MSG_ERROR, "Could not get chunk %d\n", n);
      continue;
    }
    const uint8_t *image = cs->maps[n];
    fprintf(f, "Chunk %3d\tWrites %-8ld\tRead %-8d\tPuts %-8d\n", n, (long)arc_get32(image + ARC_BM_WRITES),
            arc_get32(image + ARC_BM_READS), arc_get32(image + ARC_BM_PUTS));
  }
  fclose(f);
  return 0;
}
