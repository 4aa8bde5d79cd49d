// The run modes that follow the set-up: the check run (the default mode)
// and the performance scan (-P), which only times the input.
//
// Check run: the work directory is prepared (new unless -R or pipe input),
// the archive scanned ("Scan PASSED"; a failed scan ends the run with
// "Scan FAILED", status 1); without ARC_CHECKS the run ends there with
// "Scan completed" and status 0; otherwise the control-page, table and
// blobspace checks follow, then the verdict: "Archive Validation Passed"
// (status 0) or "Archive Validation Failed." (status 1).
#pragma once
#include <stdint.h>

extern "C" {
// Does not return.
void arc_check_run(void);
// 0 or -1.
int32_t arc_perf_scan(void);
}
