// Operations of the checker's scan, checks and input modules that this tree
// does not hold yet. Each stands in until its module is added: it reports
// that the feature is missing and fails, or (for the reserve tables, which
// are not kept yet) has nothing to do.
#pragma once
#include <stdint.h>

extern "C" {
// Reserve tables: emptied at the set-up of the work directory, freed at exit.
void arc_reserve_tables_clear(void);
void arc_reserve_tables_free(void);
// Dbspace begin and end pages: -1 with an error.
int32_t arc_save_dbspace_control_page(const uint8_t *page);
// The run modes after the set-up: a fatal error naming the missing mode.
void arc_check_run(void);
void arc_find_pages(void);
void arc_perf_scan(void);
}
