// Locale names and the code-set registry file from outside. The input is a
// locale name, a NUL, then the bytes of a registry file. Every name function
// parses the name against that file (scanned, then cached), each writing
// into a buffer of exactly its documented largest output, so that the
// sanitizers see any write past it; a failure is an error, never a crash.
// fuzz-libs: tavl_locale
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz/fuzz_util.h"
#include "locale/qz_codeset.h"
#include "locale/qz_locname.h"

namespace {

struct cell {
  int32_t error = 0;  // the error object's first 32 bits are its cell
};

std::unique_ptr<char[]> out_buf(size_t n) {
  std::unique_ptr<char[]> p(new char[n]);
  memset(p.get(), 0, n);
  return p;
}

void names(const char *name, const char *registry) {
  cell e;
  {
    auto out = out_buf(QZ_LC_FNAME_MAX);
    qz_lc_spec2lc_fname(&e, name, out.get(), registry, nullptr);
    qz_lc_spec2lc_fname(&e, name, out.get(), registry, "/nonexistent-dir");
  }
  qz_lc_spec2cs_num(&e, name, registry);
  qz_cs_name2cs_num(&e, name, registry);
  {
    auto out = out_buf(QZ_LC_MSG_DNAME_MAX);
    qz_lc_spec2msg_dname(&e, name, out.get(), registry, nullptr);
  }
  {
    auto out = out_buf(QZ_LC_NORM_SHORT_MAX);
    __qz_lc_short_spec2lc_short_norm(&e, name, out.get(), registry);
  }
  {
    auto out = out_buf(QZ_LC_NORM_MAX);
    qz_lc_spec2lc_norm(&e, name, out.get(), registry);
  }
  {
    auto out = out_buf(QZ_LC_LONG_MAX);
    qz_lc_short2lc_long(&e, name, out.get(), registry);
  }
  qz_is_lc_spec(&e, name);
  {
    auto out = out_buf(QZ_LC_SHORT_MAX);
    qz_lc_spec2lc_short(&e, name, out.get(), registry);
    for (int32_t cat = 1; cat <= 8; ++cat) qz_lc_spec2category(&e, name, cat, out.get(), registry);
  }
  {
    auto lt = out_buf(6), cs = out_buf(6), mod = out_buf(5);
    qz_lc_fname2lc_pieces(&e, name, lt.get(), cs.get(), mod.get());
  }
  {
    // The name's first three pieces split at '.' and '@'.
    std::string s(name), lt = s, cs, mod;
    size_t dot = s.find('.'), at = s.find('@');
    if (dot != std::string::npos) {
      lt = s.substr(0, dot);
      cs = s.substr(dot + 1, at == std::string::npos || at < dot ? std::string::npos : at - dot - 1);
    }
    if (at != std::string::npos) mod = s.substr(at + 1);
    auto out = out_buf(QZ_LC_PIECES_SPEC_MAX);
    qz_lc_pieces2lc_spec(&e, lt.c_str(), cs.c_str(), mod.c_str(), out.get());
  }
  {
    auto out = out_buf(QZ_LC_NORM_MAX);
    qz_lc_fname2lc_spec(&e, name, out.get(), "/nonexistent-dir");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 16)) return 0;
  const uint8_t *nul = static_cast<const uint8_t *>(memchr(data, 0, size));
  const size_t name_len = nul ? static_cast<size_t>(nul - data) : size;
  // The name on the heap with its NUL and nothing after it.
  auto name = fuzz::exact(data, name_len, name_len + 1);
  const size_t reg_at = nul ? name_len + 1 : size;
  const std::string registry = fuzz::write_file("registry", data + reg_at, size - reg_at);
  const char *n = reinterpret_cast<const char *>(name.get());
  names(n, registry.c_str());  // scanned for every look-up
  cell e;
  if (qz_cache_registry(&e, registry.c_str()) == 0) names(n, nullptr);  // the cached list
  else names(n, nullptr);  // the alias table after a failed caching
  qz_free_registry_cache();
  return 0;
}
