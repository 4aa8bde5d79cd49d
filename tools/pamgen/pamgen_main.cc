// pamgen SOURCE OUTPUT: compiles the SQLSTATE source list into quormsg.pam.
// The output is written to a temporary name beside it and renamed, so that
// an interrupted build never leaves half a file.
#include <stdio.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/pamgen/pamgen_write.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: pamgen SOURCE OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    fprintf(stderr, "pamgen: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::vector<pamgen_record> records;
  std::string error;
  if (pamgen_parse(text.str(), &records, &error) != 0) {
    fprintf(stderr, "pamgen: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  const std::string image = pamgen_image(records);
  const std::string tmp = std::string(argv[2]) + ".tmp";
  FILE *f = fopen(tmp.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "pamgen: cannot write %s\n", tmp.c_str());
    return 1;
  }
  const bool ok = fwrite(image.data(), 1, image.size(), f) == image.size();
  if (fclose(f) != 0 || !ok || rename(tmp.c_str(), argv[2]) != 0) {
    fprintf(stderr, "pamgen: cannot write %s\n", argv[2]);
    remove(tmp.c_str());
    return 1;
  }
  return 0;
}
