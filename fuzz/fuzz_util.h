// Helpers of the fuzz targets: a private scratch folder for the process
// (removed at exit), writing an input to a file there, and a heap copy of
// exactly the given bytes, so that the sanitizers see any access past them.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

namespace fuzz {

// Stops the run where a property of a target does not hold.
#define FUZZ_CHECK(cond)                                              \
  do {                                                                \
    if (!(cond)) {                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      abort();                                                        \
    }                                                                 \
  } while (0)

inline std::string &scratch_dir_slot() {
  static std::string dir;
  return dir;
}

// The process's scratch folder, made on first use under /dev/shm when it
// exists (the registry targets write files for every input), else /tmp.
inline const std::string &scratch_dir() {
  std::string &dir = scratch_dir_slot();
  if (dir.empty()) {
    std::string tmpl =
        std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/tavl_fuzz_XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    dir = tmpl;
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_dir_slot(), ec);
    });
  }
  return dir;
}

// Writes bytes to <scratch>/<name> and returns the path.
inline std::string write_file(const std::string &name, const uint8_t *data, size_t size) {
  std::string path = scratch_dir() + "/" + name;
  FILE *fp = fopen(path.c_str(), "wb");
  if (!fp) abort();
  if (size && fwrite(data, 1, size, fp) != size) abort();
  fclose(fp);
  return path;
}

// A heap block of exactly n bytes holding data (n may exceed size: the rest
// is zero).
inline std::unique_ptr<uint8_t[]> exact(const uint8_t *data, size_t size, size_t n) {
  std::unique_ptr<uint8_t[]> p(new uint8_t[n ? n : 1]());
  memcpy(p.get(), data, size < n ? size : n);
  return p;
}

}  // namespace fuzz
