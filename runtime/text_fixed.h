// Helpers for blank-padded fixed-length CHAR texts and counted byte runs.
#pragma once
#include <stdint.h>

extern "C" {
// dst = the first text_trim_len(src, len) bytes of src and a NUL.
void text_copy_trimmed(const char *src, int32_t len, char *dst);
// len less the trailing blanks (only ' ' counts).
int32_t text_trim_len(const char *text, int32_t len);
// 0 when the two names are equal within len bytes, a name ending at its first
// NUL or blank; -1 otherwise (also when exactly one text is null).
int32_t text_blank_compare(const char *a, const char *b, int32_t len);
// Bytes before the first NUL, at most max.
int32_t text_strnlen(const char *text, int32_t max);
// 1 when all len bytes equal value (also for len 0), else 0.
int32_t text_is_all(const void *bytes, int32_t len, int32_t value);
// text_downshift in place: 0, or -1 for a null text (environment status -7).
int32_t text_downshift_checked(char *text);
}
