// Linked into the runtime's tests only: points the locale library's data-file
// search at the locale data this build generated, so that locale start-up
// finds it whatever TAVERLINDIR a test chooses. A QZ_PATH set from outside
// is kept.
#include <stdlib.h>

#include <string>

namespace {

struct use_build_data {
  use_build_data() {
    const std::string root = TAVL_TEST_DATA_ROOT "/qzs/";
    const std::string path = root + "lc11;" + root + "cv9;" + root + "cm3";
    setenv("QZ_PATH", path.c_str(), 0);
  }
};

use_build_data g_use_build_data;

}  // namespace
