// Names from the command line of the installation helpers: an instance name
// gives a key path that fits its 132 bytes or is refused, and an image path
// and service name give a binary path that fits its 2048 bytes or is refused.
// The input is the two texts, split at the first NUL.
// fuzz-libs: tavl_setup
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "setup/creates.h"
#include "setup/hivemake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string in(reinterpret_cast<const char *>(data), size);
  size_t nul = in.find('\0');
  std::string a = in.substr(0, nul), b = nul == std::string::npos ? "" : in.substr(nul + 1);
  b = b.substr(0, b.find('\0'));

  char path[HIVEMAKE_PATH_MAX];
  int rc = hivemake_key_path(a.c_str(), path);
  const std::string want = "SOFTWARE\\TAVERLIN\\Molvan\\" + a;
  if (rc == 0 && (want.size() >= HIVEMAKE_PATH_MAX || path != want)) abort();
  if (rc == 1 && want.size() < HIVEMAKE_PATH_MAX) abort();
  if (rc == 2 && !a.empty() && a.find('\\') == std::string::npos) abort();

  char bin[CREATES_PATH_MAX];
  bool fits = creates_binary_path(a.c_str(), b.c_str(), bin);
  if (fits != (a.size() + 1 + b.size() < CREATES_PATH_MAX)) abort();
  if (fits && bin != a + " " + b) abort();
  return 0;
}
