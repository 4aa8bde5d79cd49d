/*
 * Turns the partition pages met by the scan into files and later answers page-address questions
 * from them. arc_partn_hold keeps a dbspace's tblspace page in arc_chunks; arc_partn_save sends a
 * page's address through arc_partn_locate, which uses that held page to find the logical page and
 * so the partnum that names the file. Holding therefore comes before saving, and the reserve
 * records must be known before either lookup can succeed. The reading side opens the files again
 * by partnum, and arc_partn_read passes what it finds through arc_partn_sanity.
 */
#include "kqutil/vaultscan/arc_partn.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kqutil/vaultscan/arc_codec.h"
#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_message.h"
#include "kqutil/vaultscan/arc_page.h"
#include "kqutil/vaultscan/arc_reserve.h"
#include "kqutil/vaultscan/arc_sys.h"

namespace {

bool version5() { return arc_config.kj_version == 5; }

// Partnum 0x00200004 gives <storage>/SAVE/PT.00200004. The name part takes 17 characters and a
// terminator, well inside the buffer.
std::string partn_path(uint32_t partnum) {
  char name[32];
  snprintf(name, sizeof name, "/SAVE/PT.%08X", partnum);
  return std::string(arc_config.storage) + name;
}

// L(k) and P(k) of an entry of a list checked to lie inside its page.
uint32_t ext_l(const arc_extent_list *e, int32_t k) { return (uint32_t)arc_get32(e->entries + 8 * k); }
// Meaningful for k below count only; the terminating entry is read for its L, the total, and not
// for its P.
uint32_t ext_p(const arc_extent_list *e, int32_t k) { return (uint32_t)arc_get32(e->entries + 8 * k + 4); }

// Reads the saved partition page of a partnum, never through a link: the
// bytes read (a whole page is 4096), or -1 with errno when it cannot be
// opened or read.
ssize_t read_partn_file(uint32_t partnum, uint8_t *page) {
  int fd = arc_sys_open(partn_path(partnum).c_str(), O_RDONLY);
  if (fd < 0) return -1;
  ssize_t n = arc_sys_read(fd, page, ARC_RPAGESIZ);
  // close may overwrite errno, and callers are promised the reason of the failed read.
  int err = errno;
  close(fd);
  errno = err;
  return n;
}

}  // namespace

// Dbspace 2, partition 5 is 0x200005 in versions 7 and 9 and 0x2000005 in version 5. i must stay
// below arc_partnum_limit, or it carries into the dbspace part.
extern "C" uint32_t arc_partnum(int32_t d, int32_t i) {
  return (uint32_t)d * (version5() ? 0x1000000u : 0x100000u) + (uint32_t)i;
}

extern "C" int32_t arc_partnum_dbspace(uint32_t partnum) {
  return (int32_t)(version5() ? partnum >> 24 : partnum >> 20);
}

extern "C" uint32_t arc_partnum_limit(void) { return version5() ? 0x1000000u : 0x100000u; }

extern "C" const uint8_t *arc_partn_struct(const uint8_t *page) {
  return arc_slot_record(page, 1, ARC_PARTN_STRUCT, nullptr);
}

extern "C" int32_t arc_partn_extents(const uint8_t *page, arc_extent_list *list) {
  const uint8_t *p = arc_partn_struct(page);
  if (!p) return -1;
  int32_t n = arc_get16(p + ARC_PARTN_NEXTENTS);
  // The count comes from the page, so it is bounded before it enters the size calculation below.
  if (n < 0 || n > ARC_PARTN_MAX_EXTENTS) return -1;
  // The list and its terminating entry end inside the page, before PG_STAMP2.
  if (arc_pg_nslots(page) < 5 || arc_pg_nslots(page) > ARC_PG_MAX_SLOTS) return -1;
  // The n + 1 covers the terminating entry: 507 extents from offset 24 take 8 * 508 = 4064 bytes
  // and end at 4088, which fits below 4092. The list is left unfilled on failure, so callers must
  // test the result before using it.
  int32_t off = arc_slot_offset(page, 5);
  if (off < ARC_PG_HEADER || off + 8 * (n + 1) > ARC_PG_STAMP2) return -1;
  const uint8_t *first = page + off;
  list->entries = first;
  list->count = n;
  return 0;
}

extern "C" int32_t arc_partn_hold(const uint8_t *page) {
  arc_chunk_system *cs = arc_chunks;
  const uint8_t *p = arc_partn_struct(page);
  // Version 5 archives carry no dbspace control pages: there the dbspace is
  // the one the page's own partnum names, when the reserve pages know it. In
  // versions 7 and 9 a page outside a dbspace's begin and end pages has no
  // dbspace, whatever it names.
  bool known = false;
  int32_t d = 0;
  if (cs && cs->current_dbspace) {
    // The dbspace record begins with its number.
    d = arc_get32((const uint8_t *)cs->current_dbspace);
    known = true;
  } else if (cs && p && version5()) {
    d = arc_partnum_dbspace((uint32_t)arc_get32(p));
    known = arc_reserve_get(ARC_RS_DBSPACES, d) != nullptr;
  }
  if (!known) {
    arc_message(MSG_DBG1, "Scan not correct");
    return -2;
  }
  // For dbspace 3 in version 7 only a page naming partnum 0x300001 is kept. Other partition pages
  // return 0 as well, so 0 does not mean that the page was held.
  if (!p || (uint32_t)arc_get32(p) != arc_partnum(d, 1)) return 0;
  // One buffer serves the whole scan: a later dbspace's page overwrites the earlier one, and
  // arc_partn_locate then answers for the later one. A copy is needed because the scan reuses its
  // input buffer.
  if (!cs->tblspace_page) {
    cs->tblspace_page = (uint8_t *)malloc(ARC_RPAGESIZ);
    if (!cs->tblspace_page) {
      arc_message(MSG_ERROR, "Error %d Malloc(%d) failed\n", errno, ARC_RPAGESIZ);
      return -1;
    }
  }
  memcpy(cs->tblspace_page, page, ARC_RPAGESIZ);
  return 0;
}

extern "C" int32_t arc_partn_save(const uint8_t *page) {
  int32_t flags = arc_pg_flags(page);
  // Flags of 0 pass, so a dropped partition's page is saved too and arc_partn_read can later tell
  // it from a corrupt one.
  if (flags != 0 && !(flags & 2)) {
    arc_message(MSG_ERROR, "Page (0x%x) is not a partition page(%d)", (uint32_t)arc_pg_addr(page), flags);
    return -1;
  }
  // Only the upper bound is tested here; the demand for 5 or 6 slots is left to arc_partn_sanity
  // when the file is read.
  if (arc_pg_nslots(page) > 6) {
    arc_message(MSG_ERROR, "Partition pages does not have the correct number of slots(%d)", arc_pg_nslots(page));
    return -1;
  }
  int32_t d = 0;
  uint32_t logical = 0;
  // The name comes from where the page lies, not from the partnum written in it. If the held page
  // of dbspace 2 has an extent with L = 0 and P = 0x200010, address 0x200014 is logical page 4 and
  // goes to PT.00200004.
  if (arc_partn_locate(nullptr, (uint32_t)arc_pg_addr(page), &d, &logical) != 0) return -1;
  // A larger logical page would carry into the dbspace bits and name another dbspace's file.
  if (logical >= arc_partnum_limit()) return -1;
  if (!arc_config.storage[0]) {
    arc_message(MSG_ERROR, "Invalid base path\n");
    arc_message(MSG_ERROR, "Unable to open a partition file");
    return -1;
  }
  std::string path = partn_path(arc_partnum(d, (int32_t)logical));
  int fd = arc_sys_open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) {
    arc_message(MSG_ERROR, "Error(%d) failed to open(%s)\n", errno, path.c_str());
    arc_message(MSG_ERROR, "Unable to open a partition file");
    return -1;
  }
  ssize_t n = arc_sys_write(fd, page, ARC_RPAGESIZ);
  int err = errno;
  close(fd);
  if (n != ARC_RPAGESIZ) {
    // A short write sets no errno, so 0 is reported instead of a stale code.
    arc_message(MSG_ERROR, "Error(%d) write failed.", n < 0 ? err : 0);
    return -1;
  }
  return 0;
}

extern "C" int32_t arc_partn_read(uint32_t partnum, uint8_t *page) {
  if (!arc_config.storage[0]) {
    arc_message(MSG_ERROR, "Invalid base path\n");
    return -1;
  }
  std::string path = partn_path(partnum);
  int fd = arc_sys_open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    // A file that may not be opened is treated like one that does not exist: the caller skips the
    // partition without an error message.
    if (errno == ENOENT || errno == EACCES) return -2;
    arc_message(MSG_ERROR, "Error(%d) failed to access(%s)\n", errno, path.c_str());
    return -1;
  }
  ssize_t n = arc_sys_read(fd, page, ARC_RPAGESIZ);
  int err = errno;
  close(fd);
  if (n != ARC_RPAGESIZ) {
    arc_message(MSG_ERROR, "Read call failed error(%d)\n", n < 0 ? err : 0);
    arc_message(MSG_ERROR, "Unable to open a partition file");
    return -3;
  }
  // In-place alter and dropped both become -2 here, so a caller cannot tell them from a missing
  // file; only the debug messages differ.
  switch (arc_partn_sanity(page)) {
    case 0: return 0;
    case -2: arc_message(MSG_DBG2, "In place alter in progress  partnum=0x%08X", partnum); return -2;
    case -3: arc_message(MSG_DBG2, "Dropped partition page partnum 0x%08X", partnum); return -2;
    default: arc_message(MSG_ERROR, "Partition %d found but corrupt, skipping check.", (int32_t)partnum); return -4;
  }
}

extern "C" int32_t arc_partn_sanity(const uint8_t *page) {
  int32_t flags = arc_pg_flags(page);
  if (flags == 0) return -3;
  // Flags 0x802 have bit 2 set among others and mean an alter in progress; flags 1 lack it and
  // mean a corrupt page.
  if (flags != 2) return (flags & 2) ? -2 : -1;
  int32_t nslots = arc_pg_nslots(page);
  const uint8_t *p = arc_partn_struct(page);
  if ((nslots != 5 && nslots != 6) || !p) {
    arc_message(MSG_ERROR, "Page 0x%08X is a corrupt parition page ->pg_nslots = %d", (uint32_t)arc_pg_addr(page),
                nslots);
    return -1;
  }
  uint32_t partnum = (uint32_t)arc_get32(p);
  int32_t npages = arc_get32(p + ARC_PARTN_NPAGES);
  int32_t npused = arc_get32(p + ARC_PARTN_NPUSED);
  // Passing this test also proves npages is not negative, since it is at least npused.
  if (npused > npages || npused < 0) {
    arc_message(MSG_ERROR, "Parition 0x%08X has incorrect number of pages ->used %d < total %d", partnum, npused,
                npages);
    return -1;
  }
  int32_t d = arc_partnum_dbspace(partnum);
  if (!arc_reserve_get(ARC_RS_DBSPACES, d)) {
    arc_message(MSG_ERROR, "dbspace %d is not open for parition 0x%08X", d, partnum);
    return -1;
  }
  arc_extent_list list;
  // Read again beside arc_partn_extents because the message needs the number even when that call
  // fails and fills nothing.
  int32_t nextents = arc_get16(p + ARC_PARTN_NEXTENTS);
  if (nextents < 0 || nextents > ARC_PARTN_MAX_EXTENTS || arc_partn_extents(page, &list) != 0) {
    arc_message(MSG_ERROR, "Parition 0x%08X has incorrect number of extents %d", partnum, nextents);
    return -1;
  }
  // The used pages must lie inside the logical pages the extents cover.
  if (ext_l(&list, list.count) < (uint32_t)npused) {
    arc_message(MSG_ERROR, "Parition 0x%08X has bad npused %d", partnum, npused);
    return -1;
  }
  return 0;
}

extern "C" int32_t arc_partn_locate(const uint8_t *page, uint32_t address, int32_t *dbspace, uint32_t *logical) {
  if (!page) page = arc_chunks ? arc_chunks->tblspace_page : nullptr;
  if (!page) {
    arc_message(MSG_DBG1, "Parition page not set.");
    return -1;
  }
  const uint8_t *p = arc_partn_struct(page);
  arc_extent_list list;
  if (!p || arc_partn_extents(page, &list) != 0) return -1;
  int32_t d = arc_partnum_dbspace((uint32_t)arc_get32(p));
  // The chunk number sits in the top 12 bits: address 0x00300205 is page 0x205 of chunk 3. A page
  // in a foreign chunk is refused before the extents are searched.
  if (arc_dbspace_has_chunk((int32_t)(address >> 20), d) != 0) {
    arc_message(MSG_DBG1, "Page(0x%08X) does not belong to this dbspaces(%d)", address, d);
    return -1;
  }
  for (int32_t k = 0; k < list.count; k++) {
    uint32_t start = ext_p(&list, k);
    uint32_t size = ext_l(&list, k + 1) - ext_l(&list, k);
    // Testing start first keeps the unsigned subtraction from wrapping. With L = 0, 8, 24 and P =
    // 0x300100, 0x300200, address 0x300205 falls in extent 1, 5 pages in, and is logical page 13.
    if (address >= start && address - start < size) {
      *dbspace = d;
      *logical = ext_l(&list, k) + (address - start);
      return 0;
    }
  }
  return -1;
}

// The reverse of arc_partn_locate. With L = 0, 8, 24 and P = 0x300100, 0x300200, logical page 13
// gives 0x300205 and a run of 24 - 13 = 11 pages. On an error the run stays 1.
extern "C" uint32_t arc_partn_log_to_phys(const uint8_t *partition, const arc_extent_list *extents, uint32_t logical,
                                          int32_t *run) {
  *run = 1;
  uint32_t partnum = (uint32_t)arc_get32(partition);
  uint32_t npages = (uint32_t)arc_get32(partition + ARC_PARTN_NPAGES);
  if (logical >= npages) {
    arc_message(MSG_ERROR, "requesting %ld pages in partnum 0x%08X - only %ld", (long)logical, partnum, (long)npages);
    return 0;
  }
  int32_t k = -1;
  // Goes through the terminating entry on purpose: if that is the last one not above logical, k
  // equals count and the page lies past the extents although npages allows it.
  for (int32_t i = 0; i <= extents->count; i++) {
    if (ext_l(extents, i) <= logical) k = i;
  }
  if (k < 0 || k >= extents->count) {
    arc_message(MSG_ERROR, "bad extent number %ld -- only %ld extents", (long)k, (long)extents->count);
    return 0;
  }
  *run = (int32_t)(ext_l(extents, k + 1) - logical);
  return ext_p(extents, k) + logical - ext_l(extents, k);
}

extern "C" int32_t arc_partn_get_tblspace(uint32_t partnum, uint8_t *out) {
  uint32_t root = arc_partnum(arc_partnum_dbspace(partnum), 1);
  uint8_t page[ARC_RPAGESIZ];
  // A missing file and a short one are handled alike. This path does not run arc_partn_sanity, so
  // only the slot count and the bounds of slot 1 are checked.
  if (read_partn_file(root, page) != ARC_RPAGESIZ) {
    arc_message(MSG_ERROR, "Unable to find partition page 0x%08X\n", root);
    return 1;
  }
  const uint8_t *p = arc_pg_nslots(page) >= 5 ? arc_partn_struct(page) : nullptr;
  if (!p) {
    arc_message(MSG_ERROR, "Partition page(0x%08X) has incorrect number of slots", root);
    return 1;
  }
  memcpy(out, p, ARC_PARTN_STRUCT);
  return 0;
}

extern "C" int32_t arc_partn_check_roots(void) {
  int32_t highest = arc_chunks ? arc_chunks->highest_dbspace : 0;
  int32_t missing = 0;
  uint8_t page[ARC_RPAGESIZ];
  for (int32_t d = 1; d <= highest && d <= ARC_MAX_DBSPACE; d++) {
    const uint8_t *rec = arc_reserve_get(ARC_RS_DBSPACES, d);
    // Dbspaces without a record, or with either of these flag bits set, are passed over and do not
    // count as missing.
    if (!rec || (arc_get32(rec + 4) & (0x10 | 0x2000))) continue;
    uint32_t root = arc_partnum(d, 1);
    // Tests only that a whole page can be read; its contents are not examined. Three dbspaces
    // without one make the result -3.
    if (read_partn_file(root, page) != ARC_RPAGESIZ) {
      arc_message(MSG_ERROR, "Unable to locate partition page 0x%08X", root);
      missing++;
    }
  }
  return -missing;
}

extern "C" int32_t arc_dbspace_has_chunk(int32_t chunk, int32_t dbspace) {
  const uint8_t *rec = arc_reserve_get(ARC_RS_DBSPACES, dbspace);
  if (!rec) {
    arc_message(MSG_DBG1, "Dbspace number (%d) out of range", dbspace);
    return -1;
  }
  // The chunks form a linked list: the dbspace record holds the first number at offset 8, a chunk
  // record the next one at offset 2, and 0 ends the list.
  int32_t c = arc_get32(rec + 8);
  // The step limit ends the walk when damaged records link back into the list; without it such a
  // loop would never finish.
  for (int32_t step = 0; step < ARC_CHUNK_SLOTS; step++) {
    if (c == 0) return -1;
    const uint8_t *chunk_rec = arc_reserve_get(ARC_RS_CHUNKS, c);
    if (!chunk_rec) {
      arc_message(MSG_ERROR, "Invalid chunk number %d", chunk);
      return -1;
    }
    if (c == chunk) return 0;
    c = arc_get16(chunk_rec + 2);
  }
  arc_message(MSG_ERROR, "Dbspace %d has a bad chunk list", dbspace);
  return -1;
}
