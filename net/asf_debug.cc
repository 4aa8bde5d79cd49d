// The debug dump: setting, file and header.
#include "net/asf_debug.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "net/asf_assoc.h"
#include "runtime/env_settings.h"
#include "win32/w32_core.h"

namespace {

// A new file is created readable and writable by the owner only; an
// existing one is truncated and keeps its mode (it may be another's, shared
// on purpose). A symbolic link as the last name is never followed: it could
// point the dump at any file the process may write.
FILE *open_dump(const char *name) {
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) fd = open(name, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "w");
  if (!f) close(fd);
  return f;
}

}  // namespace

extern "C" int32_t asf_debug_time(FILE *stream) {
  time_t now = (time_t)(w32_now_ms() / 1000);
  char buf[64];
  if (ctime_r(&now, buf)) fputs(buf, stream);
  return 0;
}

extern "C" int32_t asf_debug_header(FILE *stream, const char *setting) {
  fprintf(stream, "%s  %s\n", "ASF Debug Dump", "version 6.0");
  fputs("Dump created on: ", stream);
  asf_debug_time(stream);
  fprintf(stream, "TAVERLINASFDBG = %s\n\n", setting ? setting : "");
  fflush(stream);
  return 0;
}

extern "C" void asf_debug_close(void) {
  asf_global *g = asf_global_state;
  if (!g) return;
  if (g->debug_stream && g->debug_stream != stderr) fclose(g->debug_stream);
  g->debug_stream = stderr;
}

extern "C" int32_t asf_debug_init(void) {
  asf_global *g = asf_global_state;
  if (!g) return -1;
  g->debug_categories = 0;
  g->debug_options = 0;
  g->debug_stream = stderr;
  const char *setting = env_get("TAVERLINASFDBG");
  if (!setting) return 0;
  uint32_t cats = 0, opts = 0;
  FILE *stream = stderr;
  for (const char *p = setting; *p; ++p) {
    switch (*p) {
      case 'A': cats |= ASF_DBG_ALL; continue;
      case 'C': cats |= ASF_DBG_C; continue;
      case 'E': cats |= ASF_DBG_E; continue;
      case 'O': cats |= ASF_DBG_O; continue;
      case 'S': cats |= ASF_DBG_S; continue;
      case 'l': opts |= ASF_DBG_OPT_L; continue;
      case 't': opts |= ASF_DBG_OPT_T; continue;
      case ':':
        if (p[1] != '\0') {
          stream = open_dump(p + 1);
          if (!stream) {
            fprintf(stderr, "Error: can't open file - %s\n", p + 1);
            fflush(stderr);
            return -1;
          }
          asf_debug_header(stream, setting);
        }
        break;
      default:
        fprintf(stderr, "Error: invalid option or category - %c \n", *p);
        fflush(stderr);
        return -1;
    }
    break;  // the ':' ends the letters
  }
  g->debug_categories = cats;
  g->debug_options = opts;
  g->debug_stream = stream;
  return 0;
}
