/*
 * Prints the chunk, log and dbspace records of the reserve tables as three text reports.
 * arc_info_write pairs each report name with a writer, and write_report opens the file, runs the
 * writer and closes it. The writers count from 1 to a fixed maximum, skip numbers that have no
 * record and decode fields at fixed byte offsets, so the tables must be filled beforehand.
 */
#include "kqutil/vaultscan/arc_info.h"

#include <stdint.h>
#include <stdio.h>

#include "kqutil/vaultscan/arc_codec.h"
#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_message.h"
#include "kqutil/vaultscan/arc_reserve.h"
#include "kqutil/vaultscan/arc_sv_page.h"

namespace {

void write_chunks(FILE *f) {
  for (int32_t c = 1; c <= ARC_MAX_CHUNK; c++) {
    const uint8_t *r = arc_reserve_get(ARC_RS_CHUNKS, c);
    if (!r) continue;
    // Going through uint16_t keeps a set top bit from spreading: 0x8200 prints as 8200, not
    // ffff8200.
    int32_t flags = (uint16_t)arc_get16(r + 20);
    fprintf(f, "\n");
    fprintf(f, "    %-30s %d\n", "Chunk number", arc_get16(r));
    fprintf(f, "    %-30s %d\n", "Next chunk in DBspace", arc_get16(r + 2));
    fprintf(f, "    %-30s %d\n", "Chunk offset", arc_get32(r + 4));
    fprintf(f, "    %-30s %d\n", "Chunk size", arc_get32(r + 8));
    // The field at offset 12 has two meanings, and flag 0x200 decides which label it gets.
    fprintf(f, "    %-30s %d\n", (flags & 0x200) ? "Log ID of chunk creation" : "Number of free pages",
            arc_get32(r + 12));
    fprintf(f, "    %-30s %d\n", "DBspace number", arc_get16(r + 16));
    fprintf(f, "    %-30s %d\n", "Overhead", arc_get16(r + 18));
    fprintf(f, "    %-30s %-10x\n", "Flags", flags);
    fprintf(f, "    %-30s %d\n", "Chunk name length", arc_get16(r + 22));
    // The path ends at its NUL or at the end of the record.
    fprintf(f, "    %-30s %.*s\n", "Chunk path", ARC_CHUNK_RECORD - 24, (const char *)r + 24);
  }
}

void write_logs(FILE *f) {
  for (int32_t n = 1; n <= ARC_MAX_LOG; n++) {
    const uint8_t *r = arc_reserve_get(ARC_RS_LOGS, n);
    if (!r) continue;
    fprintf(f, " %-30s %d\n", "Log file number", arc_get16(r));
    fprintf(f, " %-30s %-10x\n", "Log file flags", (uint16_t)arc_get16(r + 2));
    fprintf(f, " %-30s %d\n", "Time stamp", arc_get32(r + 4));
    // The unsigned step keeps times from 0x80000000 upwards positive instead of turning them into
    // dates before 1970.
    fprintf(f, " %-30s %s\n", "Date/Time file filled", arc_date_text((time_t)(uint32_t)arc_get32(r + 8)));
    fprintf(f, " %-30s %d\n", "Number pages used", arc_get32(r + 12));
    fprintf(f, " %-30s %x\n", "Physical logcation", (uint32_t)arc_get32(r + 16));
    fprintf(f, " %-30s %d\n", "Log size", arc_get32(r + 20));
    fprintf(f, " %-30s %d\n", "Number pages used", arc_get32(r + 24));
    fprintf(f, "\n");
  }
}

void write_dbspaces(FILE *f) {
  bool v5 = arc_config.kj_version == 5;
  for (int32_t d = 1; d <= ARC_MAX_DBSPACE; d++) {
    const uint8_t *r = arc_reserve_get(ARC_RS_DBSPACES, d);
    if (!r) continue;
    int32_t flags = arc_get32(r + 4);
    fprintf(f, "\n");
    fprintf(f, "    %-30s %d\n", "DBspace number", arc_get32(r));
    fprintf(f, "    %-30s %-10x\n", "Flags", (uint32_t)flags);
    fprintf(f, "    %-30s %d\n", "First chunk", arc_get32(r + 8));
    fprintf(f, "    %-30s %d\n", "Number of chunks", arc_get32(r + 12));
    fprintf(f, "    %-30s %s\n", "Date/Time created", arc_date_text((time_t)(uint32_t)arc_get32(r + 16)));
    // The line appears only with flag 0x10, and the stored value is divided by 1024, so 8192
    // prints as 8.
    if (flags & 0x10) fprintf(f, "    %-30s %d\n", "BLOBpage size", arc_get32(r + 32) / 1024);
    // Version 5 records hold the name at 40 and the owner at 58, others at 120 and 138. The
    // precisions stop the reads at 18 and 8 bytes, so neither text needs a NUL.
    fprintf(f, "    %-30s %.18s\n", "Name", (const char *)r + (v5 ? 40 : 120));
    fprintf(f, "    %-30s %.8s\n", "Owner", (const char *)r + (v5 ? 58 : 138));
  }
}

void write_report(const char *name, void (*writer)(FILE *)) {
  FILE *f = arc_info_open(name, 1);
  // A report that cannot be opened is skipped, and the remaining ones are still tried.
  if (!f) return;  // reported by the opener
  writer(f);
  fclose(f);
}

}  // namespace

extern "C" void arc_info_write(void) {
  write_report("chunks", write_chunks);
  write_report("logs", write_logs);
  write_report("dbspace", write_dbspaces);
}
