// Message texts by number, kept after their first use (see kqmsg.h).
#include "server_config/kqmsg.h"

#include <map>
#include <string>

#include "runtime/msgcat.h"

namespace {
std::map<int32_t, std::string> &kept() {
  static std::map<int32_t, std::string> m;
  return m;
}
}  // namespace

extern "C" const char *kqmsg_text(int32_t number, const char *args, const char *builtin) {
  auto &m = kept();
  auto it = m.find(number);
  if (it == m.end()) {
    const char *text = msgcat_text_dup(number);
    if (!text) return builtin;
    it = m.emplace(number, text).first;
  }
  return msg_format_conforms(it->second.c_str(), args) ? it->second.c_str() : builtin;
}
