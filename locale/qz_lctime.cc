// The LC_TIME section reader: the calendar line, the weekday and month
// names, the formats, AM and PM, the era descriptions and the alternative
// digits, read into a locale's time record.
#include "locale/qz_lctime.h"

#include <cstring>

#include "locale/qz_calendar.h"
#include "locale/qz_datafile.h"
#include "locale/qz_frame.h"
#include "locale/qz_lcnumeric.h"

namespace {

// Every failure of a token of this section is reported as error 3.
int32_t fail(int32_t *err) {
  qz_set_error(err, QZ_ENOMEM);
  return -1;
}

bool read_string(FILE *fp, char **slot) {
  int32_t ignored = 0;
  return qz_lco_read_string(fp, slot, &ignored) == 0;
}

// A count token and its list of string tokens. The array is allocated zeroed
// with the count set before the strings are read, so that entries from a
// failed one on are null and a release over the count frees what was read.
bool read_list(FILE *fp, char ***array, int32_t *count, int32_t max) {
  *array = nullptr;
  *count = 0;
  int32_t n = 0;
  if (qz_lco_read_number(fp, &n) != 0) return false;
  qz_skip_space(fp);
  if (n <= 0) return true;
  if (n > max) return false;
  size_t bytes = static_cast<size_t>(n) * sizeof(char *);
  char **v = static_cast<char **>(qz_alloc(bytes));
  if (v == nullptr) return false;
  std::memset(v, 0, bytes);
  *array = v;
  *count = n;
  for (int32_t i = 0; i < n; i++)
    if (!read_string(fp, &v[i])) return false;
  return true;
}

}  // namespace

extern "C" {

void qz_time_make_null(qz_time_data *t) { std::memset(t, 0, sizeof *t); }

int32_t qz_time_read(FILE *fp, qz_time_data *t, int32_t *err) {
  qz_time_make_null(t);

  char line[32];
  if (__qz_ext_fgets(line, sizeof line, fp) == nullptr) line[0] = 0;
  for (const qz_cal_row *row = qz_cal_table; row->name != nullptr; row++) {
    if (std::strcmp(line, row->name) == 0) {
      t->calendar = row->kind;
      break;
    }
  }
  if (t->calendar == QZ_CAL_NONE) {
    qz_set_error(err, QZ_ECALENDAR);
    return -1;
  }

  for (char *&s : t->abday)
    if (!read_string(fp, &s)) return fail(err);
  for (char *&s : t->day)
    if (!read_string(fp, &s)) return fail(err);
  if (!read_list(fp, &t->abmon, &t->abmon_count, QZ_TIME_MAX_MONTHS)) return fail(err);
  if (!read_list(fp, &t->mon, &t->mon_count, QZ_TIME_MAX_MONTHS)) return fail(err);

  char **formats[] = {&t->fmt[QZ_TFMT_D_T], &t->fmt[QZ_TFMT_D], &t->fmt[QZ_TFMT_T],
                      &t->am, &t->pm, &t->fmt[QZ_TFMT_T_AMPM]};
  for (char **s : formats)
    if (!read_string(fp, s)) return fail(err);

  if (!read_list(fp, &t->era_strings, &t->era_count, QZ_TIME_MAX_LIST)) return fail(err);

  char **era_formats[] = {&t->fmt[QZ_TFMT_ERA_D], &t->fmt[QZ_TFMT_ERA_T],
                          &t->fmt[QZ_TFMT_ERA_D_T]};
  for (char **s : era_formats)
    if (!read_string(fp, s)) return fail(err);

  if (!read_list(fp, &t->alt_digits, &t->alt_digit_count, QZ_TIME_MAX_LIST)) {
    // A failure among the alternative digits takes back the digits read.
    if (t->alt_digits != nullptr) {
      for (int32_t i = 0; i < t->alt_digit_count; i++) qz_free(t->alt_digits[i]);
      qz_free(t->alt_digits);
    }
    t->alt_digits = nullptr;
    t->alt_digit_count = 0;
    return fail(err);
  }
  qz_skip_space(fp);
  return 0;
}

}  // extern "C"
