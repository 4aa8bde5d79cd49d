// Messages of the replication command-line tool: catalogue texts 79000 to
// 79176 of vrxcli (each fetched on first use and kept for the run), the
// printers that put them on the standard error stream, and the text that
// explains each result of the replication operations.
//
// Result texts (cli_result_text):
//   0 79092; 1 79174; 3..8 result + 79090; 9 79175; 10..12 result + 79089;
//   13 79170; 14 79102; 17..20 result + 79086; 22 79107; 24 79159;
//   25, 26 79109, 79110; 28..40 result + 79083; 42 79166;
//   43..45 result + 79081; 47..77 result + 79080; 78 79161; 79 79163;
//   80..82 result + 79091; 100 79158; 101 79176; every other result, the
//   negative ones included, 79160.
#pragma once
#include <stdint.h>

enum { CLI_MSG_FIRST = 79000, CLI_MSG_LAST = 79176 };

extern "C" {
// The catalogue text of a number (without newline); kept after its first
// fetch.
const char *cli_msg(int32_t number);
// Prints the text of number formatted with the arguments and a newline on
// the standard error stream. args declares the arguments' types, one letter
// each ('d' int, 's' string); a catalogue text whose conversions do not fit
// them (a damaged or planted catalogue) is not used as a format: the number
// alone is printed instead.
void cli_print(int32_t number, const char *args, ...);
// The catalogue number that explains a result.
int32_t cli_result_msg(int32_t result);
const char *cli_result_text(int32_t result);
}
