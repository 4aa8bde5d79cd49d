// Configuration-style text files from outside, through the text reader:
// lines and words at several limits, and the words of each line, never read
// or store past the room they are given; a line or word longer than its
// room reports its full length.
// fuzz-libs: tavl_oslib
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>

#include "fuzz/fuzz_util.h"
#include "oslib/text_reader.h"

namespace {

// Reads the file through with lines (words of each cut again by
// txt_next_word) or with words, into rooms of exactly limit + 1 bytes.
void read_through(const std::string &path, bool lines, int32_t limit) {
  txt_file *f = txt_open(path.c_str(), "r", 1);
  FUZZ_CHECK(f != nullptr);
  std::unique_ptr<char[]> out(new char[static_cast<size_t>(limit) + 1]);
  for (int guard = 0; guard < 100000; ++guard) {
    const int32_t n = lines ? txt_read_line(f, out.get(), limit) : txt_read_word(f, out.get(), limit);
    if (n < 0) break;
    FUZZ_CHECK(strlen(out.get()) <= static_cast<size_t>(limit));
    if (!lines) continue;
    char *cursor = out.get();
    std::unique_ptr<char[]> word(new char[static_cast<size_t>(limit) + 1]);
    while (txt_next_word(&cursor, word.get(), limit) >= 0)
      FUZZ_CHECK(strlen(word.get()) <= static_cast<size_t>(limit));
  }
  txt_close(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 16)) return 0;
  const std::string path = fuzz::write_file("text", data, size);
  for (int32_t limit : {0, 1, 7, 80, 5000}) {
    read_through(path, true, limit);
    read_through(path, false, limit);
  }
  return 0;
}
