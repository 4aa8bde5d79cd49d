/*
 * Checks that the pages used by a dbspace's tables and chunk free lists are in the archive, and
 * looks for overlapping extents. arc_check_tables walks the dbspaces; for each, arc_check_dbspace
 * checks the tables first and the free lists second, testing page addresses against the chunk
 * system in arc_chunks. Both steps add extent lines to one work file per dbspace, which
 * arc_extent_check_overlap sorts and compares last. The control pages must be loaded beforehand,
 * because dbspace and chunk records come from the reserve tables.
 */
#include "kqutil/vaultscan/arc_dbspace.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kqutil/vaultscan/arc_chunk.h"
#include "kqutil/vaultscan/arc_codec.h"
#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_message.h"
#include "kqutil/vaultscan/arc_page.h"
#include "kqutil/vaultscan/arc_partn.h"
#include "kqutil/vaultscan/arc_reserve.h"
#include "kqutil/vaultscan/arc_sv_page.h"
#include "kqutil/vaultscan/arc_sys.h"

namespace {

std::string extent_path(int32_t d) { return std::string(arc_config.storage) + "/SAVE/DBS." + std::to_string(d); }

struct extent_entry {
  int32_t start;
  int32_t size;
  char name[ARC_EXTENT_NAME_MAX + 1];
};

// One extent line: two numbers that fit 32 bits and a name of at most 39
// characters, each ended by white space. False for anything else.
bool parse_extent(const char *line, extent_entry *e) {
  char *end;
  // strtoll sets errno but never clears it. One reset serves both conversions, since an error in
  // the first leaves the function at once.
  errno = 0;
  long long start = strtoll(line, &end, 10);
  if (end == line || errno || start < INT32_MIN || start > INT32_MAX || (*end != ' ' && *end != '\t')) return false;
  const char *q = end;
  long long size = strtoll(q, &end, 10);
  if (end == q || errno || size < INT32_MIN || size > INT32_MAX || (*end != ' ' && *end != '\t')) return false;
  q = end;
  while (*q == ' ' || *q == '\t') q++;
  size_t n = strcspn(q, " \t\r\n");
  // Names built from a partition page fit: 18 characters, a colon and 18 more make 37.
  if (n == 0 || n > ARC_EXTENT_NAME_MAX) return false;
  e->start = (int32_t)start;
  e->size = (int32_t)size;
  memcpy(e->name, q, n);
  e->name[n] = 0;
  return true;
}

}  // namespace

// Outcome of the reserve page validation, written when arc_check_dbspace handles dbspace 1:
// negative for failure, 0 for passed, otherwise the number of missing pages. It is also 0 until
// then.
int32_t arc_reserve_result = 0;

// target needs width + 1 bytes. Stopping at the first space keeps a name one word in the extent
// file, where parse_extent splits at white space.
extern "C" void arc_copy_name(const char *source, int32_t width, char *target) {
  int32_t i = 0;
  for (; i < width && source[i] && source[i] != ' '; i++) target[i] = source[i];
  target[i] = 0;
}

namespace {

// A work file for reading, never through a link; null with errno.
FILE *open_work_file(const char *path) {
  int fd = arc_sys_open(path, O_RDONLY);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "r");
  // fdopen takes over the descriptor only when it succeeds; otherwise it is still ours to close.
  if (!f) close(fd);
  return f;
}

}  // namespace

// Counts newlines, so a last line without one is left out. Gives -1 when the file cannot be
// opened.
extern "C" int32_t arc_count_lines(const char *path) {
  FILE *f = open_work_file(path);
  if (!f) return -1;
  int32_t n = 0;
  int c;
  while ((c = getc(f)) != EOF)
    if (c == '\n') n++;
  fclose(f);
  return n;
}

extern "C" int32_t arc_check_tables(void) {
  if (arc_partn_check_roots() < 0) arc_message(MSG_ERROR, "Missing Partition pages - All tables might not be checked.");
  // Without a chunk system the highest number is 0, so no dbspace is visited and the result is 0.
  int32_t highest = arc_chunks ? arc_chunks->highest_dbspace : 0;
  int32_t result = 0;
  for (int32_t d = 1; d <= highest && d <= ARC_MAX_DBSPACE; d++) {
    const uint8_t *rec = arc_reserve_get(ARC_RS_DBSPACES, d);
    // A dbspace without a record, or with flag 0x10 or 0x2000 set at offset 4, is passed over and
    // adds nothing to the result.
    if (!rec || (arc_get32(rec + 4) & (0x10 | 0x2000))) {
      arc_message(MSG_DBG2, "Skipping dbspace %d", d);
      continue;
    }
    arc_message(MSG_DBG2, "Start checking dbspace %d", d);
    int32_t r = arc_check_dbspace(d);
    // A failed dbspace (-1) is never summed away by missing pages elsewhere.
    if (r != 0) result = (r < 0 || result < 0) ? -1 : result + r;
  }
  return result;
}

extern "C" int32_t arc_check_dbspace(int32_t d) {
  // Done along with dbspace 1. The outcome goes to the log and arc_reserve_result, not into this
  // function's return value.
  if (d == 1) {
    arc_message((arc_mode & ARC_VERBOSE) ? MSG_VSTATUS : MSG_DBG1, "Validating reserve pages.");
    int32_t r = arc_validate_reserve_pages();
    if (r < 0)
      arc_message(MSG_ERROR, "Failed to validate reserve pages.");
    else if (r == 0)
      arc_message(MSG_STATUS, "Reserve page validation PASSED");
    else
      arc_message(MSG_ERROR, "Missing (%d) reserve pages", r);
    arc_reserve_result = r;
  }
  uint8_t tblspace[ARC_PARTN_STRUCT];
  if (arc_partn_get_tblspace(arc_partnum(d, 1), tblspace) != 0) {
    arc_message(MSG_ERROR, "Not checking dbspace %d, unable to find partition page.", d);
    return -1;
  }
  FILE *ext = arc_extent_file_open(d, 1);
  int32_t result = 0;
  int32_t npused = arc_get32(tblspace + ARC_PARTN_NPUSED);
  uint32_t limit = arc_partnum_limit();
  if (npused < 0 || (uint32_t)npused > limit) {
    arc_message(MSG_ERROR, "Parition 0x%08X has bad npused %d", arc_partnum(d, 1), npused);
    // The clamped count lets the loop check what it can, while result already marks the dbspace as
    // failed.
    npused = npused < 0 ? 0 : (int32_t)limit;
    result = -1;
  }
  // A partition that could not be checked (-1) fails the dbspace; the
  // missing pages of the others cannot make up for it.
  int32_t missing = 0;
  for (int32_t i = 0; i < npused; i++) {
    int32_t r = arc_check_table(arc_partnum(d, i), ext);
    if (r < 0) result = -1;
    if (r > 0) missing += r;
  }
  // Closed before the free lists are walked: arc_extent_write_free opens the extent file of the
  // same dbspace again, and closing flushes the table lines first.
  if (ext) fclose(ext);
  if (result == 0) result = missing;
  const uint8_t *rec = arc_reserve_get(ARC_RS_DBSPACES, d);
  // The int32 at offset 8 of the dbspace record is its first chunk. Without a record 0 is passed,
  // which ends as a bad chunk number and fails the dbspace.
  if (arc_check_chunk_free_lists(d, rec ? arc_get32(rec + 8) : 0) != 0) {
    arc_message(MSG_ERROR, "Dbspace %d has bad chunk free list page(s).", d);
    result = -1;
  } else {
    arc_message(MSG_DBG2, "Dbspace %d passed chunk free list tests.", d);
  }
  // Comes last because it needs the lines of both steps. Overlaps are logged but do not change the
  // result.
  arc_extent_check_overlap(d);
  return result;
}

// Returns the number of missing pages or -1. A partition that arc_partn_read answers with -2, or a
// temp table in version 9, counts as 0. arc_chunks must be set; arc_check_tables visits no dbspace
// without it.
extern "C" int32_t arc_check_table(uint32_t partnum, FILE *extent_file) {
  char database[32] = "unknown", table[32] = " ";
  uint8_t page[ARC_RPAGESIZ];
  int32_t r = arc_partn_read(partnum, page);
  if (r == -2) return 0;
  if (r < 0) {
    arc_message(MSG_ERROR, "Unable to located partition page %d", (int32_t)partnum);
    return -1;
  }
  const uint8_t *p = arc_partn_struct(page);
  arc_extent_list list;
  if (!p || arc_partn_extents(page, &list) != 0) return -1;  // refused by the sanity check already
  if (arc_config.kj_version == 9 && (p[ARC_PARTN_FLAGS] & 0xE0)) {
    arc_message(MSG_DBG4, "Parition page is a temp table that is not archived 0x%X", partnum);
    return 0;
  }
  arc_chunk_system *cs = arc_chunks;
  cs->tables_validated++;
  // Slot 2 must hold 46 bytes: the database name at 0 and the table name at 28, up to 18
  // characters each (28 + 18 = 46). Otherwise the partition number stands in for the database
  // name.
  const uint8_t *names = arc_slot_length(page, 2) > 0 ? arc_slot_record(page, 2, 46, nullptr) : nullptr;
  if (names) {
    arc_copy_name((const char *)names, 18, database);
    arc_copy_name((const char *)names + 28, 18, table);
  } else {
    snprintf(database, sizeof database, "0x%08X", partnum);
  }
  if ((arc_mode & ARC_SCREEN) && (arc_mode & ARC_VERBOSE)) {
    // The carriage return lets the next table overwrite this line; as there is no newline, the
    // flush makes it appear.
    printf("Checking %s:%-18s            \r", database, table);
    fflush(stdout);
  }
  arc_message((arc_mode & ARC_VERBOSE) ? MSG_VSTATUS : MSG_DBG1, "Checking %s:%-18s", database, table);
  if (extent_file) arc_extent_write_table(extent_file, page, database, table);

  int32_t npused = arc_get32(p + ARC_PARTN_NPUSED);
  int32_t done = 0, missing = 0;
  while (done < npused) {
    int32_t run = 0;
    uint32_t phys = arc_partn_log_to_phys(p, &list, (uint32_t)done, &run);
    if (phys == 0) {
      arc_message(MSG_ERROR, "Unable to convert logical address to physical address");
      return -1;
    }
    // A run can reach past the used pages. With npused 10 and runs of 8, the first covers pages 0
    // to 7 and the second is cut to 2. The lower limit of 1 makes sure that done advances.
    if (run > npused - done) run = npused - done;
    if (run <= 0) run = 1;
    done += run;
    uint32_t address = phys;
    int32_t count = run;
    while (count > 0) {
      // On a nonzero result address holds the missing page, and the increment below steps past it.
      // count changes only inside this call, so the end of the loop depends on it.
      if (arc_chunk_test_pages(&address, cs, &count) == 0) break;
      arc_message(MSG_ERROR, "Table %s:%s partnum 0x%08X missing physical page 0x%08X", database, table, partnum,
                  address);
      // A table counts once here however many of its pages are missing, whereas missing_pages
      // grows with each page.
      if (missing == 0) cs->tables_missing++;
      missing++;
      cs->missing_pages++;
      if (arc_find_file_add(address) != 0) arc_message(MSG_ERROR, "Unable to add to %s", "./find_file");
      address++;
    }
  }
  if (missing) arc_message(MSG_ERROR, "Table %s:%-18s missing %d pages", database, table, missing);
  return missing;
}

extern "C" int32_t arc_check_chunk_free_lists(int32_t d, int32_t first) {
  int32_t result = 0, visited = 0;
  const uint8_t *rec = first > 0 ? arc_reserve_get(ARC_RS_CHUNKS, first) : nullptr;
  for (int32_t steps = 0; rec && arc_get16(rec) != 0; steps++) {
    // Chunks are linked by the number at offset 2 of their records. More steps than there are
    // chunk slots means that the links run in a circle.
    if (steps >= ARC_CHUNK_SLOTS) {
      arc_message(MSG_ERROR, "Dbspace %d has a bad chunk list", d);
      return -1;
    }
    int32_t c = arc_get16(rec);
    // The chunk number sits from bit 20 upwards: the list of chunk 3 starts at 0x00300002, that of
    // chunk 1 at 0x0010000C.
    uint32_t page_addr = ((uint32_t)c << 20) + (c == 1 ? 12 : 2);
    // A chunk's free-list chain ends at 0. It can hold no page twice and no
    // more pages than its chunk has: a corrupt next field that loops or
    // wanders is one bad page, not a walk over a million.
    int64_t size = arc_get32(rec + 8);
    // The lower limit of 1 lets the first page pass the test below, so held is set before a report
    // uses it.
    int64_t bound = size < 1 ? 1 : size > ARC_BM_MAX_PAGES + 1 ? ARC_BM_MAX_PAGES + 1 : size;
    std::set<uint32_t> chain;
    uint8_t *held = nullptr;  // the page whose next field leads on
    while (page_addr != 0) {
      // Example: a chain through pages 2, 7 and 2 again stops at the third step; held is then page
      // 7, whose next field led back, and that page is reported.
      if (!chain.insert(page_addr).second || (int64_t)chain.size() > bound) {
        char reason[160];
        if ((int64_t)chain.size() > bound)
          snprintf(reason, sizeof reason, "free list of chunk %d has more than %d pages", c, (int32_t)bound);
        else
          snprintf(reason, sizeof reason, "free list of chunk %d returns to page 0x%08X", c, page_addr);
        arc_bad_page(held, (uint32_t)arc_pg_addr(held), reason);
        result = -4;
        break;
      }
      visited++;
      // The test can move its arguments, so it gets copies and page_addr stays intact for the
      // messages and the read.
      uint32_t a = page_addr;
      int32_t count = 1;
      if (arc_chunk_test_pages(&a, arc_chunks, &count) != 0) {
        arc_message(MSG_ERROR, "Missing chunk free list page (0x%08X)", page_addr);
        result = -3;
        break;
      }
      uint8_t *page = arc_read_page("FL", page_addr);
      if (!page) {
        arc_message(MSG_ERROR, "Unable to find chunk free list page 0x%08X", page_addr);
        result = -2;
        break;
      }
      // A chunk record naming another dbspace is logged for each page but leaves result alone.
      if (arc_get16(rec + 16) != d) arc_message(MSG_ERROR, "Reserve page corruption chunk %d dbspace %d", c, d);
      arc_extent_write_free(page, d);
      page_addr = (uint32_t)arc_pg_next(page);
      // Pages from arc_read_page are released here. The previous one is kept until the next has
      // been read, and the last is freed after the loop, also when a break ended it.
      free(held);
      held = page;
    }
    free(held);
    // A broken chain ends only its own chunk; the next chunk is still checked. A later failure
    // replaces the code of an earlier one, so only zero or nonzero is meaningful to the caller.
    int32_t n = arc_get16(rec + 2);
    rec = n > 0 ? arc_reserve_get(ARC_RS_CHUNKS, n) : nullptr;
  }
  // Reached without a page when first is not positive, or when its record is absent or carries
  // chunk number 0.
  if (visited == 0) {
    arc_message(MSG_ERROR, "Bad chunk number %d", first);
    return -1;
  }
  return result;
}

extern "C" int32_t arc_extent_write_table(FILE *f, const uint8_t *page, const char *database, const char *table) {
  arc_extent_list list;
  if (arc_partn_extents(page, &list) != 0) return -1;
  for (int32_t k = 0; k < list.count; k++) {
    // The length is the next entry's logical start less this one's: starts 0, 8 and 24 give sizes
    // 8 and 16. The last extent therefore reads one entry beyond count, which the list must
    // provide.
    const uint8_t *e = list.entries + 8 * k;
    fprintf(f, "%d %d  %s:%s\n", arc_get32(e + 4), arc_get32(e + 8) - arc_get32(e), database, table);
  }
  return 0;
}

extern "C" int32_t arc_extent_write_free(const uint8_t *page, int32_t d) {
  FILE *f = arc_extent_file_open(d, 0);
  if (!f) {
    arc_message(MSG_ERROR, "Unable to open extent file");
    return -1;
  }
  int32_t n = arc_pg_nslots(page);
  if (n < 0) n = 0;
  if (n > ARC_FREELIST_MAX) n = ARC_FREELIST_MAX;  // the entries end before PG_STAMP2
  uint32_t base = (uint32_t)arc_pg_addr(page) & 0xFFF00000u;
  for (int32_t i = 0; i < n; i++) {
    const uint8_t *e = page + ARC_PG_HEADER + 8 * i;
    // Entries hold a page offset within the chunk and a length. On page 0x00300002 the entry 100,
    // 50 becomes "3145828 50  FREE", as chunk 3 begins at 3145728.
    fprintf(f, "%d %d  %s\n", (int32_t)(base + (uint32_t)arc_get32(e)), arc_get32(e + 4), "FREE");
  }
  fclose(f);
  return 0;
}

// Returns the number of overlaps, or -1 when the extent file or the report cannot be opened.
extern "C" int32_t arc_extent_check_overlap(int32_t d) {
  std::string path = extent_path(d);
  int32_t n = arc_count_lines(path.c_str());
  arc_message(MSG_DBG8, "extent file lines %d\n", n);
  FILE *f = open_work_file(path.c_str());
  if (!f) {
    arc_message(MSG_ERROR, "Unable to open extent file");
    return -1;
  }
  std::vector<extent_entry> entries;
  char line[256];
  while ((int32_t)entries.size() < n && fgets(line, sizeof line, f)) {
    extent_entry e;
    // Reading ends at the first line that is malformed or has no newline within the buffer; the
    // entries before it are still compared.
    if (!strchr(line, '\n') || !parse_extent(line, &e)) break;
    entries.push_back(e);
  }
  fclose(f);
  // Sorting by start lets the loop below compare direct neighbours; entries with equal starts keep
  // their file order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const extent_entry &a, const extent_entry &b) { return a.start < b.start; });
  FILE *out = arc_info_open(("DBS." + std::to_string(d)).c_str(), 1);
  if (!out) {
    arc_message(MSG_ERROR, "Unable to open extent file");
    return -1;
  }
  int32_t overlaps = 0;
  for (size_t i = 0; i < entries.size(); i++) {
    // Computed in 64 bits because start plus size can exceed int32. After an extent at 100 of size
    // 50, a start of 140 overlaps and 150 does not.
    if (i > 0 && (int64_t)entries[i].start < (int64_t)entries[i - 1].start + entries[i - 1].size) {
      fputs("ERROR: Extent overlap\n", out);
      arc_message(MSG_ERROR, "Extent overlap in dbspace %d", d);
      overlaps++;
    }
    fprintf(out, "%-40s 0x%08X %16d\n", entries[i].name, (uint32_t)entries[i].start, entries[i].size);
  }
  fclose(out);
  return overlaps;
}
