// Entry of the archive checker: the command line, the usage and version
// texts, and the choice of the run mode.
//
// Command line (getopt option string "bc:dDFik:Pp:RstT:vV"), applied in
// order, so that a later driver option replaces an earlier one:
//   -b  XBSA input; ARC_XBSA, ARC_CHECKS; the pipe name is cleared; a block
//       size still 0 becomes 61440
//   -c  control word (prefix rules, 0..0xFFFFFFFF): block size =
//       ((word >> 4) & 0xFFFFF) * 1024; bit 29 ARC_INIT, bit 30 ARC_CHECKS
//   -d ARC_DELETE   -D ARC_DELETE_EXIT   -F ARC_FIND   -i ARC_INIT
//   -k  takes a value and is reported like an unknown option
//   -p  pipe input with that pipe name (at most 127 characters)
//   -P ARC_PERF   -R ARC_RESTART, ARC_CHECKS   -s ARC_SCREEN
//   -t  tape input; ARC_TAPE, ARC_CHECKS
//   -T  tape input restarting at that tape (0..2147483647); ARC_TAPE,
//       ARC_RESTART, ARC_CHECKS
//   -v ARC_VERBOSE   -V ARC_VERSION
// An unknown option prints the usage on standard error and the status
// "Illegal Option", and parsing goes on. No option at all, -d with -R, or a
// refused option value fail the parse.
#pragma once
#include <stdint.h>

extern "C" {
// The product banner of the usage and version texts.
extern const char arc_product_banner[];
// The usage text on standard error.
void arc_usage(const char *program);
// The version banner on standard output and/or as one status message.
void arc_print_version(bool to_stdout, bool to_log);
// Parses the command line into arc_config and arc_mode: 0; -1 when the parse
// failed; -2 when an option value was refused.
int32_t arc_parse_options(int argc, char **argv);
// The whole program; the exit status.
int vaultscan_main(int argc, char **argv);
}
