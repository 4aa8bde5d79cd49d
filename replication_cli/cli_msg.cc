/*
 * Looks up message texts by number, prints them on standard error and turns operation results into
 * the numbers that explain them. A result passes through a range table to a number, then through
 * the same cache that printing uses. Numbers outside the cached range go straight to msg_text on
 * each call.
 */
#include "replication_cli/cli_msg.h"

#include <stdarg.h>
#include <stdio.h>

#include "runtime/msgcat.h"

namespace {
const char *g_texts[CLI_MSG_LAST - CLI_MSG_FIRST + 1];
}

const char *cli_msg(int32_t number) {
  if (number < CLI_MSG_FIRST || number > CLI_MSG_LAST) return msg_text(number);
  const char *&slot = g_texts[number - CLI_MSG_FIRST];
  if (slot == nullptr) slot = msg_text(number);
  return slot;
}

void cli_print(int32_t number, const char *args, ...) {
  const char *text = cli_msg(number);
  if (!msg_format_conforms(text, args)) {
    fprintf(stderr, "Message %d.\n", number);
    return;
  }
  va_list ap;
  va_start(ap, args);
  vfprintf(stderr, text, ap);
  va_end(ap);
  fputc('\n', stderr);
}

int32_t cli_result_msg(int32_t r) {
  struct range {
    int32_t low, high, first;
  };
  static const range table[] = {
      {0, 0, 79092},      {1, 1, 79174},      {3, 8, 79093},      {9, 9, 79175},
      {10, 12, 79099},    {13, 13, 79170},    {14, 14, 79102},    {17, 20, 79103},
      {22, 22, 79107},    {24, 24, 79159},    {25, 26, 79109},    {28, 40, 79111},
      {42, 42, 79166},    {43, 45, 79124},    {47, 77, 79127},    {78, 78, 79161},
      {79, 79, 79163},    {80, 82, 79171},    {100, 100, 79158},  {101, 101, 79176},
  };
  // Consecutive results map to consecutive numbers: 5 lies in 3 to 8, so it gives 79093 + 2 =
  // 79095. A gap such as 2 falls through to 79160.
  for (const range &x : table)
    if (r >= x.low && r <= x.high) return x.first + (r - x.low);
  return 79160;
}

const char *cli_result_text(int32_t result) { return cli_msg(cli_result_msg(result)); }
