// The configuration library's file layer (see kqfile.h).
#include "server_config/kqfile.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "oslib/file_io.h"
#include "runtime/rt_tls.h"

// Either handle or std is in use, not both. Streams over a handle live on the heap until
// kqfile_close; standard ones are the static records in g_std.
struct kqfile {
  int32_t handle;  // platform handle; -1 for a standard stream
  FILE *std;       // the standard stream, or null
  bool failed;
  int32_t read_error;  // the error number of a failed read or seek, or 0
};

namespace {

// kqfile_std fills in the stream pointers. The records are static, so each standard stream keeps
// one address, which msgsrv_console compares to recognise it.
kqfile g_std[3] = {{-1, nullptr, false, 0}, {-1, nullptr, false, 0}, {-1, nullptr, false, 0}};

bool interrupted() { return rt_tls()->os_errno == 4; }

int32_t read_failed(kqfile *f) {
  // Falls back to 5 so that read_error is never 0 after a failure, since 0 means that no read
  // failed.
  f->read_error = rt_tls()->os_errno ? rt_tls()->os_errno : 5;
  return -1;
}

int32_t write_all(kqfile *f, const char *text, int32_t len) {
  // A short write to a standard stream returns the count written and sets failed; on a platform
  // handle a failure returns -1, even if some bytes went out before.
  if (f->std) {
    size_t put = fwrite(text, 1, (size_t)len, f->std);
    if (put != (size_t)len) f->failed = true;
    return (int32_t)put;
  }
  int32_t done = 0;
  while (done < len) {
    int32_t n = nt_file_write(f->handle, text + done, (uint32_t)(len - done));
    if (n < 0 && interrupted()) continue;
    // A write of 0 bytes counts as a failure, as repeating it could loop forever. A short write
    // goes on from done.
    if (n <= 0) {
      f->failed = true;
      return -1;
    }
    done += n;
  }
  return done;
}

}  // namespace

std::string kqfile_native_path(const char *path) {
  std::string p = path ? path : "";
  for (char &c : p)
    if (c == '\\') c = '/';
  return p;
}

extern "C" int32_t kqfile_mode_flags(const char *mode) {
  struct {
    const char *text;
    int32_t flags;
  } static const k_modes[] = {
      {"r", 0},
      {"w", NT_O_WRONLY | NT_O_CREAT | NT_O_TRUNC},
      {"a", NT_O_WRONLY | NT_O_APPEND | NT_O_CREAT},
      {"r+", NT_O_RDWR | NT_O_CREAT},
      {"w+", NT_O_RDWR | NT_O_CREAT | NT_O_TRUNC},
      {"a+", NT_O_RDWR | NT_O_APPEND | NT_O_CREAT},
      {"rb", NT_O_BINARY},
      {"wb", NT_O_WRONLY | NT_O_CREAT | NT_O_TRUNC | NT_O_BINARY},
      {"ab", NT_O_WRONLY | NT_O_APPEND | NT_O_CREAT | NT_O_BINARY},
      {"rb+", NT_O_RDWR | NT_O_CREAT | NT_O_BINARY},
      {"wb+", NT_O_RDWR | NT_O_CREAT | NT_O_TRUNC | NT_O_BINARY},
      {"ab+", NT_O_RDWR | NT_O_APPEND | NT_O_CREAT | NT_O_BINARY},
      {"wx", NT_O_WRONLY | NT_O_CREAT | NT_O_EXCL},
  };
  // The whole text must match: "rb+" is listed but "r+b" is not, so the latter gives 0 and opens
  // read-only.
  if (mode)
    for (const auto &m : k_modes)
      if (strcmp(mode, m.text) == 0) return m.flags;
  return 0;
}

extern "C" kqfile *kqfile_open(const char *path, const char *mode) {
  if (!path) return nullptr;
  int32_t flags = kqfile_mode_flags(mode);
  int32_t h;
  const std::string native = kqfile_native_path(path);
  do h = nt_file_open(native.c_str(), flags);
  while (h < 0 && interrupted());
  if (h < 0) return nullptr;
  return new kqfile{h, nullptr, false, 0};
}

extern "C" kqfile *kqfile_std(int32_t which) {
  if (which < 0 || which > 2) return nullptr;
  FILE *streams[3] = {stdin, stdout, stderr};
  g_std[which].std = streams[which];
  return &g_std[which];
}

extern "C" int32_t kqfile_read_line(kqfile *f, char *buf, int32_t size) {
  // Two bytes are the least that hold one character and the closing NUL. Standard streams are not
  // read here and give 0, like the end of the file.
  if (!buf || size < 2 || !f || f->std) return 0;
  int32_t n;
  do n = nt_file_read(f->handle, buf, (uint32_t)(size - 1));
  while (n < 0 && interrupted());
  if (n < 0) return read_failed(f);
  if (n == 0) return 0;
  buf[n] = '\0';
  // memchr over the n bytes read, not a string search, so a NUL inside the line does not hide the
  // newline after it.
  char *nl = static_cast<char *>(memchr(buf, '\n', (size_t)n));
  if (nl && nl + 1 < buf + n) {
    // Reading "ab\ncd" gives n = 5 and back = 2: the position moves back two bytes, the text
    // becomes "ab\n" and the result is 3. The next call then starts at "cd". The handle must
    // therefore allow seeking.
    int32_t back = (int32_t)(buf + n - (nl + 1));
    int32_t pos;
    do pos = nt_file_seek(f->handle, -back, 1);
    while (pos < 0 && interrupted());
    // A position left after the line would drop the bytes that follow it.
    if (pos < 0) return read_failed(f);
    nl[1] = '\0';
    n -= back;
  }
  return n;
}

extern "C" char *kqfile_gets(char *buf, int32_t size, kqfile *f) {
  // Null stands for both the end and an error; kqfile_read_failed tells them apart.
  return kqfile_read_line(f, buf, size) > 0 ? buf : nullptr;
}

extern "C" int32_t kqfile_printf(kqfile *f, const char *format, ...) {
  if (!f || !format) return -1;
  va_list ap;
  va_start(ap, format);
  va_list again;
  // The first vsnprintf uses up ap, so a second pass needs its own copy.
  va_copy(again, ap);
  char small[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int len = vsnprintf(small, sizeof small, format, ap);
  std::string big;
  // len leaves out the closing NUL: 511 characters fit in small, 512 need the larger buffer.
  if (len >= (int)sizeof small) {
    big.resize((size_t)len + 1);
    vsnprintf(big.data(), big.size(), format, again);
  }
#pragma GCC diagnostic pop
  va_end(again);
  va_end(ap);
  if (len < 0) return -1;
  // An empty big means that small holds the whole text.
  return write_all(f, big.empty() ? small : big.c_str(), len);
}

extern "C" int32_t kqfile_write(kqfile *f, const char *bytes, int32_t len) {
  if (!f || !bytes || len < 0) return -1;
  return write_all(f, bytes, len);
}

extern "C" int32_t kqfile_failed(const kqfile *f) { return f && f->failed ? 1 : 0; }

extern "C" int32_t kqfile_read_failed(const kqfile *f) { return f ? f->read_error : 0; }

extern "C" kqfile *kqfile_adopt(int32_t handle) {
  return handle < 0 ? nullptr : new kqfile{handle, nullptr, false, 0};
}

extern "C" int32_t kqfile_handle(const kqfile *f) { return f ? f->handle : -1; }

extern "C" int32_t kqfile_close(kqfile *f) {
  if (!f) return -1;
  if (f->std) {
    fflush(f->std);
    return 0;
  }
  int32_t rc = nt_file_close(f->handle);
  // The record is freed even when the close failed, so f must not be used again after either
  // result.
  delete f;
  return rc < 0 ? -1 : 0;
}
