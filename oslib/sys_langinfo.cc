// Locale items from the current user's regional settings in the registry.
#include "oslib/sys_langinfo.h"

#include <string.h>

#include "win32/w32_registry.h"

namespace {

// Both items write here, so a second call overwrites the text returned by the first.
char g_result[80];
char g_empty[1];

const char *empty_text() {
  g_empty[0] = '\0';
  return g_empty;
}

// Reads a value into 80 bytes, terminated at its stored length (a stored
// text need not end in a NUL); the stored length, or -1 on failure.
long read_value(HKEY key, const char *name, char *buf) {
  DWORD type = 0, len = 80;
  // A value longer than 80 bytes makes the query fail, so it is refused instead of cut.
  if (RegQueryValueExA(key, name, nullptr, &type, (LPBYTE)buf, &len) != ERROR_SUCCESS) return -1;
  // With all 80 bytes in use, the last one gives way to the NUL.
  buf[len < 80 ? len : 79] = '\0';
  return len > 80 ? 80 : (long)len;
}

const char *date_order(HKEY key) {
  char date[80], shortdate[80];
  long n = read_value(key, "sDate", date);
  if (n <= 1) {
    RegCloseKey(key);
    return empty_text();
  }
  // Byte 0 comes from sDate, letters go to bytes 1, 3 and 5, separators to 2 and 4, the NUL to 6.
  // So "." with "dd.MM.yyyy" gives ".D.M.Y".
  g_result[0] = date[0];
  g_result[6] = '\0';
  n = read_value(key, "sShortDate", shortdate);
  RegCloseKey(key);
  if (n <= 1) return empty_text();
  bool seen_d = false, seen_m = false, seen_y = false;
  char sep = 0;
  int next = 1;
  for (long i = 0; i < n - 1 && shortdate[i]; i++) {
    char c = shortdate[i];
    bool *seen = nullptr;
    char letter = 0;
    if (c == 'D' || c == 'd') {
      seen = &seen_d;
      letter = 'D';
    } else if (c == 'M' || c == 'm') {
      seen = &seen_m;
      letter = 'M';
    } else if (c == 'Y' || c == 'y') {
      seen = &seen_y;
      letter = 'Y';
    }
    if (seen) {
      // Only a letter's first appearance advances next, so the last store is at byte 5.
      if (!*seen) {
        *seen = true;
        g_result[next] = letter;
        next += 2;
      }
      continue;
    }
    if (sep && c != sep) return empty_text();
    sep = c;
    g_result[2] = g_result[4] = c;
  }
  if (!seen_d || !seen_m || !seen_y || !sep) return empty_text();
  return g_result;
}

}  // namespace

extern "C" const char *sys_nl_langinfo(int32_t item) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\International", 0, KEY_ALL_ACCESS, &key) !=
      ERROR_SUCCESS)
    return empty_text();
  if (item == SYS_LANGINFO_LANGUAGE) {
    long n = read_value(key, "sLanguage", g_result);
    RegCloseKey(key);
    // An empty text stored with its NUL has length 1, hence the test of the first byte.
    return n > 0 && g_result[0] ? g_result : empty_text();
  }
  // date_order closes the key itself on each of its returns.
  if (item == SYS_LANGINFO_DATE_ORDER) return date_order(key);
  RegCloseKey(key);
  return empty_text();
}
