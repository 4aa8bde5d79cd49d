// Names from outside (the command line of the replication tool, callers of
// the replication API) through conversion into the database code set, the
// identifier, list and participant checks and the payload builders: no read
// or write past a name's room, a converted name never longer than its limit,
// and every check answers one of its results.
// Input: byte 0 picks the client and database locales; the rest are names
// separated by NUL bytes.
// fuzz-libs: tavl_replication_api tavl_runtime_testdata
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "replication_api/vrx_names.h"
#include "replication_api/vrx_payload.h"

namespace {

const char *const locale_pairs[][2] = {
    {"en_US.8859-1", "en_US.8859-1"},
    {"en_US.8859-1", "en_US.utf8"},
    {"ja_JP.eucjp", "ja_JP.eucjp"},
    {"en_US.utf8", "en_US.utf8"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  // The contexts are opened once: loading a converter is the slow part and
  // is not what is fuzzed here.
  static vrx_locale_ctx contexts[4];
  static const bool ready = [] {
    for (int i = 0; i < 4; ++i) {
      setenv("CLIENT_LOCALE", locale_pairs[i][0], 1);
      setenv("DB_LOCALE", locale_pairs[i][1], 1);
      if (vrx_open_locale(&contexts[i]) != 0) abort();
    }
    return true;
  }();
  (void)ready;
  vrx_locale_ctx &ctx = contexts[data[0] % 4];

  std::vector<std::string> texts;
  std::string cur;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      texts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  texts.push_back(cur);

  // Each name into a room of exactly limit + 1 bytes.
  std::vector<vrx_name_node> nodes(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    std::unique_ptr<char[]> room(new char[VRX_LIMIT_NAME + 1]);
    const int32_t r = vrx_convert_name(&ctx, room.get(), texts[i].c_str(), VRX_LIMIT_NAME);
    if (r == 0 && strnlen(room.get(), VRX_LIMIT_NAME + 1) > VRX_LIMIT_NAME) abort();
    const int32_t c = vrx_check_identifier(&ctx, texts[i].c_str(), VRX_IDENT_MAX);
    if (c != 0 && c != VRX_BAD_NAME) abort();
    strcpy(nodes[i].name, r == 0 ? room.get() : "");
    nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
  }
  int32_t at = 0;
  const int32_t lr = vrx_check_name_list(&ctx, &nodes[0], &at);
  if (lr != 0 && (at < 1 || static_cast<size_t>(at) > nodes.size())) abort();

  // The first three names as one participant's server, database and table.
  auto part = std::make_unique<vrx_participant>();
  memset(part.get(), 0, sizeof *part);
  for (size_t i = 0; i < 3 && i < nodes.size(); ++i) {
    char *field = i == 0 ? part->server : i == 1 ? part->database : part->table;
    memcpy(field, nodes[i].name, strlen(nodes[i].name) + 1);
  }
  at = 0;
  const int32_t pr = vrx_check_participants(&ctx, part.get(), &at, 1, nullptr);
  if (pr != 0 && pr != VRX_BAD_PARTICIPANT) abort();

  unsigned char *payload = nullptr;
  int32_t len = 0;
  if (vrx_build_name_list(&payload, &len, nodes[0].name, &nodes[0]) == 0) free(payload);
  if (vrx_build_participate_group(&payload, &len, nodes[0].name, 1, &nodes[0]) == 0) free(payload);
  return 0;
}
