// msgc: compiles a message catalogue source into a .qxm catalogue.
//
//   msgc SOURCE OUTPUT
//
// Exit status 0, or 1 with "SOURCE:LINE: reason" on standard error (the
// output is then not written). The output is written through a temporary
// file and a rename.
#include <stdio.h>

#include <string>

#include "tools/msgc/msgc_compile.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: msgc SOURCE OUTPUT\n");
    return 1;
  }
  FILE *in = fopen(argv[1], "rb");
  if (in == nullptr) {
    fprintf(stderr, "%s: cannot open\n", argv[1]);
    return 1;
  }
  std::string src;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) src.append(buf, n);
  fclose(in);
  std::string out, error;
  if (msgc_compile(src, &out, &error) != 0) {
    fprintf(stderr, "%s:%s\n", argv[1], error.c_str());
    return 1;
  }
  std::string tmp = std::string(argv[2]) + ".tmp";
  FILE *f = fopen(tmp.c_str(), "wb");
  if (f == nullptr || fwrite(out.data(), 1, out.size(), f) != out.size() || fclose(f) != 0) {
    fprintf(stderr, "%s: cannot write\n", argv[2]);
    return 1;
  }
  if (rename(tmp.c_str(), argv[2]) != 0) {
    fprintf(stderr, "%s: cannot write\n", argv[2]);
    return 1;
  }
  return 0;
}
