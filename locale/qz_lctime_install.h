// Installation of a locale's LC_TIME category after its section has been
// read: the era descriptions parsed into era records, the era descriptions
// and the alternative digits joined into single strings, the wide form of
// every string, and the eight name tries of the time parser.
//
// Era description (every separator and digit is the code set's form of the
// ASCII character, i.e. the wide value of that character):
//   direction ":" offset ":" start-year "/" start-month "/" start-day ":"
//   end ":" name ":" second-name ":" format
// direction "+" or "-"; numbers an optional "-" and decimal digits (none
// read as 0); end "+*", "-*" or end-year "/" end-month "/" end-day.
#pragma once

#include <cstdint>

#include "locale/qz_locale.h"

extern "C" {

enum { QZ_EERA = 49 };  // an era description that does not follow the syntax

// The whole installation (declared with the other category installations in
// qz_lcofile.h): 1 installed; 0 with error 57 when no LC_CTYPE is loaded; -1
// with the error of the failing step.
int32_t qz_time_install(qz_locale *loc);

// Parses every era description into a new array of era records (the old
// array is released first) and joins the descriptions. 0, or -1 with error
// 3, 49 or 1; on failure the array field is null.
int32_t qz_eras_build(qz_locale *loc);
// Parses description `index` into rec (name, second name and format
// allocated, wide format null). 0, or -1 with error 49, 3 or 1; nothing stays
// allocated on failure.
int32_t qz_era_parse(qz_locale *loc, qz_era *rec, int32_t index);
// The era descriptions / the alternative digits in order, separated by the
// code set's newline and ended by four zero bytes, into era_joined /
// alt_digits_joined (replacing what was there). 0, or -1 with error 3 (or 1
// when the code set has no newline).
int32_t qz_eras_join(qz_locale *loc);
int32_t qz_altdigits_join(qz_locale *loc);
// Rebuilds the eight name tries. 0, or -1 with the insertion's error.
int32_t qz_time_tries(qz_locale *loc);
// Makes the wide form of every string of the record. 0, or -1 with error 3
// or the conversion's error.
int32_t qz_time_widen(qz_locale *loc);

// Releases an era record's strings and the record; null is ignored.
void qz_era_free(qz_era *rec);

}  // extern "C"
