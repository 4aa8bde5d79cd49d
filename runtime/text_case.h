// Case conversion of texts in the client locale.
#pragma once
#include <stdint.h>

enum { TEXT_CASE_LOWER = 33, TEXT_CASE_UPPER = 34 };

extern "C" {
// Lower-cases a NUL-terminated string in place; a null string is ignored, and
// the string stays unchanged when locale start-up fails.
void text_downshift(char *s);
// In-place conversion behind text_downshift: TEXT_CASE_LOWER lower-cases,
// any other direction upper-cases.
void text_case_convert(int32_t direction, char *s);
// Maps n source bytes into n target bytes (the rest zero-filled): 0, or -941
// when the source holds an invalid character (the target then holds what was
// mapped before it).
int32_t text_case_map(int32_t direction, const char *src, char *dst, int32_t n);
}
