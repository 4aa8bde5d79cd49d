// Communication support modules: the services handed to modules, the
// loader, module start and the error records.
#include "net/csm_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "runtime/msgcat.h"

namespace {

// ---- memory services ---------------------------------------------------------
void *mem_allocate(size_t size) { return calloc(1, size ? size : 1); }
int32_t mem_free(void *p) {
  if (!p) return -1;
  free(p);
  return 0;
}
int32_t mem_nop1(void) { return 0; }
void mem_nop2(void) {}

const csm_memory_services k_memory = {mem_allocate, mem_free, mem_nop1, mem_nop2};

// ---- buffer services ---------------------------------------------------------
csm_buffer *buf_new_empty(void) { return static_cast<csm_buffer *>(calloc(1, sizeof(csm_buffer))); }

csm_buffer *buf_new_sized(int32_t n) {
  if (n < 0) return nullptr;
  csm_buffer *b = buf_new_empty();
  if (!b || n == 0) return b;
  b->data = calloc(1, static_cast<size_t>(n));
  if (!b->data) {
    free(b);
    return nullptr;
  }
  b->size = n;
  return b;
}

csm_buffer *buf_allocate_data(csm_buffer *b, int32_t n) {
  if (!b || n == 0) return b;
  if (n < 0) return nullptr;
  void *d = calloc(1, static_cast<size_t>(n));
  if (!d) return nullptr;
  b->data = d;
  b->size = n;
  return b;
}

void buf_clear(csm_buffer *b) {
  if (!b) return;
  b->data = nullptr;
  b->size = 0;
}

void buf_release_data(csm_buffer *b) {
  if (!b) return;
  if (b->size != 0) free(b->data);
  buf_clear(b);
}

void buf_destroy(csm_buffer *b) {
  if (!b) return;
  buf_release_data(b);
  free(b);
}

const csm_buffer_services k_buffers = {buf_new_empty,  buf_new_sized,    buf_allocate_data,
                                       buf_clear,      buf_release_data, buf_destroy};

void copy_text(char *dst, size_t room, const char *src) {
  size_t n = src ? strnlen(src, room - 1) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = '\0';
}

// The catalogue text with the arguments put into its %s and %d conversions
// in order; any other conversion is copied as it stands, and a conversion
// without an argument stands as empty. The text never acts as a format of
// the C library, so a catalogue text cannot read past the arguments.
std::string format_text(const char *fmt, const csm_arg *args, size_t nargs) {
  std::string out;
  size_t next = 0;
  for (const char *p = fmt; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      ++p;
      continue;
    }
    if (p[1] != 's' && p[1] != 'd') {
      out += *p;
      continue;
    }
    ++p;
    if (next < nargs) {
      const csm_arg &a = args[next++];
      if (a.text) out += a.text;
      else out += std::to_string(a.number);
    }
  }
  return out;
}

// Whether the folder that holds the file at path is one that no one but
// its owner can write (a writable folder lets another user replace the
// file under its name).
bool folder_is_private(const char *path) {
  const char *slash = strrchr(path, '/');
  if (!slash) return false;
  std::string dir(path, (size_t)(slash - path));
  if (dir.empty()) dir = "/";
  struct stat sb;
  return stat(dir.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode) && !(sb.st_mode & (S_IWGRP | S_IWOTH));
}

}  // namespace

const csm_services csm_layer_services = {1, &k_memory, &k_buffers};

const csm_builtin csm_builtin_modules[] = {{nullptr, nullptr}};

csm_init_fn csm_builtin_find(const char *name) {
  if (!name) return nullptr;
  for (const csm_builtin *b = csm_builtin_modules; b->name; ++b)
    if (!strcmp(b->name, name)) return b->init;
  return nullptr;
}

int32_t csm_load_module(const char *path, csm_init_fn *out) {
  // A library path from configuration is used only when absolute, so that
  // dlopen never searches, and only when no one but its owner can write
  // the library or the folders it is named in and lies in. The checks are
  // made on the opened file, and dlopen loads it by the real path the
  // descriptor names, in a folder no one else can change (loading through
  // the descriptor's own name would let the loader take one library for
  // another that once had the same descriptor number).
  if (!path || path[0] != '/') return CSM_E_LOAD;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return CSM_E_LOAD;
  char self[64], real[PATH_MAX + 1];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  struct stat sb;
  ssize_t n = readlink(self, real, PATH_MAX);
  if (n > 0) real[n] = '\0';
  bool safe = fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && !(sb.st_mode & (S_IWGRP | S_IWOTH)) && n > 0 &&
              real[0] == '/' && folder_is_private(path) && folder_is_private(real);
  close(fd);
  void *h = safe ? dlopen(real, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!h) return CSM_E_LOAD;
  void *f = dlsym(h, "csm_init");
  if (!f) {
    dlclose(h);
    return CSM_E_NO_INIT;
  }
  *out = reinterpret_cast<csm_init_fn>(f);
  return 0;
}

void csm_clear_error(csm_error *err) {
  err->result = err->code = err->module_code = err->secondary = 0;
  err->text[0] = '\0';
}

int32_t csm_set_error(csm_error *err, int32_t code, const csm_arg *args, size_t nargs) {
  err->module_code = 0;
  err->secondary = 0;
  err->code = code;
  const char *t = msgcat_error_text(code);
  std::string text;
  if (t && *t) {
    text = format_text(t, args, nargs);
  } else {
    csm_arg a = csm_num_arg(code);
    const char *g = msgcat_error_text(CSM_E_GENERAL);
    text = g && *g ? format_text(g, &a, 1) : "CSM error " + std::to_string(code);
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  copy_text(err->text, sizeof err->text, text.c_str());
  return -1;
}

int32_t csm_status_to_error(csm_error *err, const csm_status *st) {
  if (st->status >= CSM_E_LAYER_FIRST && st->status <= CSM_E_LAYER_LAST)
    return csm_set_error(err, st->status);
  err->code = CSM_E_MODULE;
  err->module_code = st->status;
  err->secondary = st->secondary;
  char text[sizeof st->text + 1];
  memcpy(text, st->text, sizeof st->text);
  text[sizeof st->text] = '\0';
  copy_text(err->text, sizeof err->text, text);
  return -1;
}

namespace {

// Connections of several threads may need the same entry at once: its start
// runs once, under this lock, and the others find it started (or failed).
std::mutex g_start_lock;

int32_t start_module(csm_entry *e, csm_error *err) {
  if (e->state == CSM_FAILED) {
    csm_arg a = csm_text_arg(e->library ? e->library : e->name);
    return csm_set_error(err, CSM_E_LOAD, &a, 1);
  }
  if (e->state == CSM_STARTED && e->ops) return 0;
  if (!e->init) {
    if (!e->library) {
      e->state = CSM_FAILED;
      csm_arg a = csm_text_arg(e->name);
      return csm_set_error(err, CSM_E_NO_LIBRARY, &a, 1);
    }
    int32_t rc = csm_load_module(e->library, &e->init);
    if (rc != 0) {
      e->state = CSM_FAILED;
      csm_arg a = csm_text_arg(e->library);
      return csm_set_error(err, rc == CSM_E_NO_INIT ? CSM_E_NO_INIT : CSM_E_LOAD, &a, 1);
    }
  }
  e->state = CSM_STARTED;
  csm_ops *ops = static_cast<csm_ops *>(calloc(1, sizeof(csm_ops)));
  if (!ops) {
    e->state = CSM_FAILED;
    return csm_set_error(err, CSM_E_NOMEM);
  }
  csm_status st;
  memset(&st, 0, sizeof st);
  void *module = nullptr;
  if (e->init(&module, &csm_layer_services, ops, e->global_options, &e->module_flags, &st) != 0) {
    free(ops);
    e->state = CSM_FAILED;
    return csm_status_to_error(err, &st);
  }
  if (ops->version > 1) {
    csm_arg a[2] = {csm_num_arg(ops->version), csm_text_arg(e->name)};
    free(ops);
    e->state = CSM_FAILED;
    return csm_set_error(err, CSM_E_VERSION, a, 2);
  }
  e->ops = ops;
  e->module = module;
  return 0;
}

}  // namespace

int32_t csm_start_module(csm_entry *e, csm_error *err) {
  std::lock_guard<std::mutex> g(g_start_lock);
  return start_module(e, err);
}
