// The boot-file rotation program of the backup tool: reads the backup
// parameters (read_config), closes the four files again, moves the boot
// file D/etc/zqbar.N to D/etc/zqbar.N.yyMMdd.HHmmss (local date and time,
// both of one reading of the clock)
// and deletes the salvage file D/etc/salvage_file.N. A dated file is never
// replaced: when the name exists (two rotations in one second) ".1", ".2"
// ... up to FENROT_SUFFIX_MAX is added. The result is always 0; once the
// activity log is open, every failure of the rotation is written there; an
// activity log that cannot be opened is said on standard error (terminal or
// not), with the failure it would have held. A standard stream that is
// closed at the start is opened on /dev/null first, so that no file of the
// program takes its number. The move is one rename that
// never replaces, so a kill leaves the boot file under one name.
#pragma once
#include <stdint.h>

enum { FENROT_SUFFIX_MAX = 999, FENROT_TEXT_SIZE = 260 };

extern "C" {
int32_t fenrot_main(void);
}
