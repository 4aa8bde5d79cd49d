// The INFO reports of a check run, written anew each time from the reserve
// tables (arc_reserve.h): <storage>/INFO/chunks, INFO/logs, INFO/dbspace.
// Each record is one block of lines "    %-30s <value>\n" (logs: " %-30s").
#pragma once

extern "C" {
void arc_info_write(void);
}
