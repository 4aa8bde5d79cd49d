// Replays a fuzz target's seed corpus without libFuzzer: every file named on
// the command line, and every regular file of every folder named, is passed
// once to LLVMFuzzerTestOneInput. Used by the ordinary build so that each
// target compiles and its seeds run under the sanitizers as a test.
#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

static bool run_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An exact-size heap copy, so that a read past the end is seen by the sanitizer.
  uint8_t *copy = new uint8_t[bytes.size() ? bytes.size() : 1];
  std::copy(bytes.begin(), bytes.end(), copy);
  LLVMFuzzerTestOneInput(copy, bytes.size());
  delete[] copy;
  return true;
}

int main(int argc, char **argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  int runs = 0;
  for (int i = 1; i < argc; ++i) {
    struct stat st;
    if (stat(argv[i], &st) != 0) {
      fprintf(stderr, "no such corpus: %s\n", argv[i]);
      return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (!run_file(argv[i])) return 1;
      ++runs;
      continue;
    }
    DIR *d = opendir(argv[i]);
    if (!d) return 1;
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
      std::string p = std::string(argv[i]) + "/" + e->d_name;
      if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(p);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto &p : names) {
      if (!run_file(p)) return 1;
      ++runs;
    }
  }
  if (runs == 0) {
    fprintf(stderr, "empty corpus\n");
    return 1;
  }
  printf("replayed %d inputs\n", runs);
  return 0;
}
