// ".netrc" files from outside, through the scanner of the netrc look-up:
// for a few host names (and the input's own first word) the login and
// password come back terminated within their OS_NETRC_WORD_MAX + 1 bytes,
// or the scan reports no entry.
// fuzz-libs: tavl_oslib
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>

#include "fuzz/fuzz_util.h"
#include "oslib/reg_servers.h"
#include "oslib/text_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 16)) return 0;
  const std::string path = fuzz::write_file("netrc", data, size);
  std::string first;
  for (size_t i = 0; i < size && i < 64 && data[i] > ' '; ++i) first += char(data[i]);
  for (const std::string &host : {std::string("alpha"), std::string("db1.example"), first}) {
    txt_file *f = txt_open(path.c_str(), "r", 1);
    FUZZ_CHECK(f != nullptr);
    std::unique_ptr<char[]> login(new char[OS_NETRC_WORD_MAX + 1]);
    std::unique_ptr<char[]> password(new char[OS_NETRC_WORD_MAX + 1]);
    login[0] = password[0] = 0;
    if (os_netrc_scan(f, host.c_str(), login.get(), password.get()) == 0) {
      FUZZ_CHECK(strnlen(login.get(), OS_NETRC_WORD_MAX + 1) <= OS_NETRC_WORD_MAX);
      FUZZ_CHECK(strnlen(password.get(), OS_NETRC_WORD_MAX + 1) <= OS_NETRC_WORD_MAX);
    }
    txt_close(f);
  }
  return 0;
}
