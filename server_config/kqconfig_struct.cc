// Structured configuration values as the line parser sees them (see
// kqconfig_struct.h).
#include "server_config/kqconfig_struct.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "server_config/kqconfig.h"

namespace {

struct langmap_pair {
  char language[KQCONFIG_LANGMAP_TEXT + 1];
  char map[KQCONFIG_LANGMAP_TEXT + 1];
};

langmap_pair g_langmap[KQCONFIG_LANGMAP_MAX];
int32_t g_langmap_count;

void copy_cut(char *dst, const char *src, size_t n) {
  size_t len = strnlen(src, n < (size_t)KQCONFIG_LANGMAP_TEXT ? n : (size_t)KQCONFIG_LANGMAP_TEXT);
  memcpy(dst, src, len);
  dst[len] = '\0';
}

}  // namespace

extern "C" int32_t kqconfig_langmap_add(const char *value) {
  if (!value || g_langmap_count >= KQCONFIG_LANGMAP_MAX) return 0;
  while (*value == '-') value++;
  const char *dash = strchr(value, '-');
  if (!dash) return 0;
  langmap_pair p;
  copy_cut(p.language, value, (size_t)(dash - value));
  copy_cut(p.map, dash + 1, strlen(dash + 1));
  if (kqconfig_langmap_find(p.language, p.map)) return 0;
  g_langmap[g_langmap_count++] = p;
  return 1;
}

extern "C" int32_t kqconfig_langmap_find(const char *language, const char *map) {
  for (int32_t i = 0; i < g_langmap_count; i++)
    if (strcmp(g_langmap[i].language, language) == 0 && strcmp(g_langmap[i].map, map) == 0) return 1;
  return 0;
}

extern "C" void kqconfig_langmap_print(kqfile *stream) {
  for (int32_t i = 0; i < g_langmap_count; i++) {
    std::string value = std::string(g_langmap[i].language) + "-" + g_langmap[i].map;
    kqconfig_print_param(stream, "KQLANGMAP", value.c_str(), "# Language Map for NLS");
  }
}

extern "C" int32_t kqconfig_langmap_count(void) { return g_langmap_count; }

extern "C" void kqconfig_langmap_clear(void) { g_langmap_count = 0; }

extern "C" int32_t kqconfig_struct_read(int32_t index, const char *value, kqconfig_rec *) {
  if (index == kqconfig_param_index("KQLANGMAP")) kqconfig_langmap_add(value);
  return 0;
}

extern "C" int32_t kqconfig_struct_write(int32_t index, int32_t, kqfile *out, const char *value,
                                         const char *comment, kqconfig_rec *) {
  if (index == kqconfig_param_index("KQLANGMAP")) return 0;  // the pairs go at the end
  return kqconfig_print_param(out, kqconfig_params[index].name, value, comment);
}

extern "C" int32_t kqconfig_vp_guard(int32_t, kqconfig_rec *) { return 0; }
