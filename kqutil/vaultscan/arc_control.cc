/*
 * Tracks the dbspace whose control pages are arriving, files those pages under SAVE and turns them
 * back into dbspace and chunk records. arc_save_control_page hands dbspace pages on to a small
 * state machine held in current_dbspace and more_expected. Once the last begin page of a dbspace
 * is on disk, the series is read back from its file and loaded into the reserve tables and, if
 * there is one, the chunk system. A check run repeats that loading from the saved files, so file
 * names and the 0x40 chaining must agree between saving and reading.
 */
#include "kqutil/vaultscan/arc_control.h"

#include <errno.h>
#include <stdio.h>

#include <string>

#include "kqutil/vaultscan/arc_chunk.h"
#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_message.h"
#include "kqutil/vaultscan/arc_page.h"
#include "kqutil/vaultscan/arc_reserve.h"
#include "kqutil/vaultscan/arc_sv_page.h"
#include "kqutil/vaultscan/arc_sys.h"

namespace {

int32_t current_dbspace = 0;  // the dbspace between its begin and end pages
bool more_expected = false;   // a further begin page is to come

// Control files hold a handful of pages; a larger one is not ours.
const size_t k_control_file_max = 1u << 20;

std::string save_path(const std::string &name) { return std::string(arc_config.storage) + "/SAVE/" + name; }

// The whole file, up to the bound; false when it cannot be read.
bool read_whole(const std::string &path, std::vector<uint8_t> *out) {
  int fd = arc_sys_open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  // Type and size are tested before anything is allocated; the bound of 1048576 bytes is 256 pages
  // of 4096.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (size_t)st.st_size <= k_control_file_max;
  if (ok) {
    out->resize((size_t)st.st_size);
    // A short read counts as a failure. An empty file succeeds with an empty vector, so callers
    // have to look at the size themselves.
    ok = arc_sys_read(fd, out->data(), out->size()) == (ssize_t)out->size();
  }
  close(fd);
  return ok;
}

// Stores the pointer, not a copy, so the record must stay valid while the chunk system refers to
// it; null means that no dbspace is open.
void set_chunk_dbspace(const uint8_t *record) {
  if (arc_chunks) arc_chunks->current_dbspace = (void *)record;
}

}  // namespace

void arc_control_reset(void) {
  current_dbspace = 0;
  more_expected = false;
}

void arc_control_get(int32_t *dbspace, int32_t *more) {
  *dbspace = current_dbspace;
  *more = more_expected ? 1 : 0;
}

void arc_control_set(int32_t dbspace, int32_t more) {
  // An out-of-range number falls back to no dbspace, and without one no further begin page can be
  // awaited, so the two values stay consistent.
  current_dbspace = dbspace >= 1 && dbspace <= ARC_MAX_DBSPACE ? dbspace : 0;
  more_expected = current_dbspace != 0 && more != 0;
}

extern "C" int32_t arc_save_control_page(const uint8_t *page) {
  int32_t flags = arc_pg_flags(page);
  if (flags & 0x4000) return arc_save_dbspace_control_page(page);
  char name[16];
  // The flags name the file, so a page with flags 6 lands in VS.0006, the name
  // arc_check_trailer_page looks for.
  snprintf(name, sizeof name, "VS.%04X", flags);
  if (arc_save_page_as(name, page, ARC_SAVE_UNIQUE) != ARC_PAGE_SIZE) {
    arc_message(MSG_ERROR, "Failed to save page(0x%08X) in %s", (uint32_t)arc_pg_addr(page), name);
    return -1;
  }
  return ARC_PAGE_SIZE;
}

extern "C" int32_t arc_save_dbspace_control_page(const uint8_t *page) {
  int32_t flags = arc_pg_flags(page);
  // Remembered before the state changes: the choice between replacing and appending below depends
  // on whether this page opened the dbspace.
  bool was_open = current_dbspace != 0;
  if (!was_open) {
    if (!(flags & 0x10)) {
      if (arc_save_page_as("UK", page, ARC_SAVE_UNIQUE) != ARC_PAGE_SIZE)
        arc_message(MSG_ERROR, "Failed to save page in %s", save_path("UK").c_str());
      arc_message(MSG_WARNING, "Orphaned control page(pg_flags 0x%X) found", flags);
      return -1;
    }
    char reason[160];
    const uint8_t *rec = arc_slot_record(page, 2, 4, reason);
    if (!rec) return -arc_bad_page(page, (uint32_t)arc_pg_addr(page), reason);
    current_dbspace = arc_get32(rec);
    set_chunk_dbspace(arc_reserve_get(ARC_RS_DBSPACES, current_dbspace));
    more_expected = false;
  } else if (((flags & 0x10) && more_expected) || ((flags & 0x20) && !more_expected)) {
    // A page fits if it is a begin page announced by 0x40, or an end page when no begin page is
    // owed. The mark is used up here and set again below when a begin page carries 0x40 itself.
    // Example: 0x4050, 0x4010, 0x4020 passes, while 0x4020 straight after 0x4050 is refused.
    more_expected = false;
  } else {
    // The refused page changes no state, so the dbspace stays open for a page that does fit.
    arc_message(MSG_ERROR, "Invalid archive control page for dbspace %d.", current_dbspace);
    return -1;
  }
  int32_t d = current_dbspace;
  if (d < 1 || d > ARC_MAX_DBSPACE) {
    arc_message(MSG_ERROR, "Dbspace number (%d) out of range", d);
    // The page opens nothing: the next begin page may open a dbspace again.
    current_dbspace = 0;
    set_chunk_dbspace(nullptr);
    return -1;
  }
  char name[32];
  // 0x40 is masked out so that one series shares a file: for dbspace 3, pages 0x4050 and 0x4010
  // both go to VS.4010.3.
  snprintf(name, sizeof name, "VS.%04X.%d", flags & ~0x40, d);
  // The begin page that opens a dbspace starts its file anew: a run killed
  // inside the begin pages and resumed meets them again, and a reader would
  // take the first, unfinished series followed by the second for one.
  int32_t mode = !was_open ? ARC_SAVE_REPLACE : ARC_SAVE_APPEND;
  if (arc_save_page_as(name, page, mode) != ARC_PAGE_SIZE) {
    arc_message(MSG_ERROR, "Failed to save page(0x%08X) in %s", (uint32_t)arc_pg_addr(page), name);
    return -1;
  }
  if (flags & 0x20) {
    current_dbspace = 0;
    set_chunk_dbspace(nullptr);
  } else if (flags & 0x40) {
    more_expected = true;
  } else if (arc_read_tape_control_pages(d) != 0) {
    // The page itself is saved by now, so a failed load is reported but the page still counts as
    // done.
    arc_message(MSG_ERROR, "Failed to read the tape control pages for dbspace %d", d);
  }
  return ARC_PAGE_SIZE;
}

// A trailing part of a page is ignored. If every whole page still announces another, the series is
// unfinished and the result is empty, which arc_read_tape_control_pages treats like a missing
// file.
std::vector<uint8_t> arc_read_dbspace_control_pages(int32_t dbspace, bool begin) {
  std::vector<uint8_t> data;
  std::string path = save_path(std::string(begin ? "VS.4010." : "VS.4020.") + std::to_string(dbspace));
  if (arc_sys_access_rw(path.c_str()) != 0 || !read_whole(path, &data)) return {};
  for (size_t off = 0; off + ARC_PAGE_SIZE <= data.size(); off += ARC_PAGE_SIZE) {
    if (!(arc_pg_flags(data.data() + off) & 0x40)) {
      data.resize(off + ARC_PAGE_SIZE);
      return data;
    }
  }
  arc_message(MSG_DBG4, "Unable to find the archive control page for dbspace %d", dbspace);
  return {};
}

// Failures inside the loops set result and break out instead of returning, because arc_auto_chunks
// has to go back to 0 at the end. Records stored before a bad slot are not taken out again.
extern "C" int32_t arc_read_tape_control_pages(int32_t d) {
  std::vector<uint8_t> pages = arc_read_dbspace_control_pages(d, true);
  if (pages.empty()) {
    arc_message(MSG_DBG8, "Unable to read Tape Control Page for dbspace %d", d);
    return -2;
  }
  arc_chunk_system *cs = arc_chunks;
  arc_auto_chunks = 1;
  int32_t result = 0;
  bool mirrored = false;
  int32_t position = 0;  // of the chunk entries, from 0
  char reason[160];
  for (size_t off = 0; off < pages.size() && result == 0; off += ARC_PAGE_SIZE) {
    const uint8_t *page = pages.data() + off;
    int32_t nslots = arc_pg_nslots(page);
    for (int32_t i = 1; i <= nslots && result == 0; i++) {
      // Only the first page skips slot 1; on a further page slot 1 is read as a chunk.
      if (off == 0 && i == 1) continue;
      bool is_dbspace = off == 0 && i == 2;
      const uint8_t *rec = arc_slot_record(page, i, is_dbspace ? (int32_t)ARC_DBSPACE_RECORD : (int32_t)ARC_CHUNK_RECORD, reason);
      if (!rec) {
        arc_bad_page(page, (uint32_t)arc_pg_addr(page), reason);
        result = -1;
        break;
      }
      // Both records begin with their number, but it is 32 bits wide for a dbspace and 16 for a
      // chunk_t.
      int32_t number = is_dbspace ? arc_get32(rec) : arc_get16(rec);
      int32_t max = is_dbspace ? (int32_t)ARC_MAX_DBSPACE : (int32_t)ARC_MAX_CHUNK;
      if (number < 1 || number > max) {
        snprintf(reason, sizeof reason, "slot %d: %s number %d outside 1..%d", i, is_dbspace ? "dbspace" : "chunk_t",
                 number, max);
        arc_bad_page(page, (uint32_t)arc_pg_addr(page), reason);
        result = -1;
        break;
      }
      if (is_dbspace) {
        if (arc_reserve_put(ARC_RS_DBSPACES, number, rec) != 0) {
          result = -1;
          break;
        }
        mirrored = (arc_get32(rec + 4) & 0x2) != 0;
        if (cs) {
          if (number > cs->highest_dbspace) cs->highest_dbspace = number;
          // Looked up after the store above, as the table may have held no record for this dbspace
          // before it.
          set_chunk_dbspace(arc_reserve_get(ARC_RS_DBSPACES, d));
        }
        continue;
      }
      // position runs on across pages, so a pair split between two pages is still matched. In a
      // mirrored dbspace slots 3, 4, 5 and 6 of the first page are chunk, mirror, chunk, mirror;
      // otherwise the count never advances and each entry is a chunk.
      bool mirror = mirrored && (position++ % 2) == 1;
      if (arc_reserve_put(mirror ? ARC_RS_MIRRORS : ARC_RS_CHUNKS, number, rec) != 0) {
        result = -1;
        break;
      }
      // Mirrors stay out of the chunk system. A failed update is only reported and the load goes
      // on.
      if (!mirror && cs) {
        if (arc_chunk_update(rec, cs) != 0) arc_message(MSG_ERROR, "Unable to update chunk(%d) information", number);
        if (number > cs->highest_chunk) cs->highest_chunk = number;
      }
    }
  }
  arc_auto_chunks = 0;
  return result;
}

extern "C" int32_t arc_read_all_control_pages(void) {
  // Without a known highest number, every possible dbspace is tried. The limit is taken once, so
  // loads that raise highest_dbspace do not extend the loop.
  int32_t highest = arc_chunks && arc_chunks->highest_dbspace > 0 ? arc_chunks->highest_dbspace : ARC_MAX_DBSPACE;
  if (highest > ARC_MAX_DBSPACE) highest = ARC_MAX_DBSPACE;
  int32_t result = 0;
  for (int32_t d = 1; d <= highest; d++) {
    int32_t r = arc_read_tape_control_pages(d);
    // Missing begin pages leave the result unchanged; other negative results are merged into it
    // and the next dbspace is still tried.
    if (r == -2) {
      arc_message(MSG_DBG8, "No control pages found for dbspace %d", d);
    } else if (r < 0) {
      arc_message(MSG_ERROR, " %s %d. %s", "Failed to read tape control pages for dbspace", d,
                  "Skipping Checks of this dbspace.");
      result |= r;
    }
  }
  return result;
}

extern "C" int32_t arc_check_trailer_page(void) {
  std::string path = save_path("VS.0006");
  std::vector<uint8_t> data;
  // Tests for presence only: one readable page is enough, and its contents are not examined.
  if (!read_whole(path, &data) || data.size() < ARC_PAGE_SIZE) {
    arc_message(MSG_ERROR, "Failed to find archive trailer page(%s).", path.c_str());
    return -1;
  }
  return 0;
}

extern "C" int32_t arc_check_control_pages(void) {
  if (arc_config.kj_version == 5) return 0;
  // The operator is | and not ||, so both checks run and report even when one has failed; 0 | -1
  // is -1.
  if (arc_config.control_word & (1u << 28)) return arc_check_trailer_page() | arc_read_all_control_pages();
  return arc_read_all_control_pages();
}
