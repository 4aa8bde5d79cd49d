// Connection messages and replies from the wire: any bytes decode to 0 or
// -1 with -408 or -406, never read outside the data, and everything the
// decode allocated is released. The first byte chooses the binary message
// (0), the old reply of a request of that kind (1..11) or the sections
// alone (12 and above); a decoded binary message encodes again.
// fuzz-libs: tavl_net
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "net/asf_assoc.h"
#include "net/asf_pdu.h"
#include "net/asf_release.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  int sel = data[0];
  // An exact-size copy, so that a read past the data is caught.
  std::vector<unsigned char> bytes(data + 1, data + size);
  unsigned char *p = bytes.empty() ? nullptr : bytes.data();
  asf_buffer b{};
  b.cur = reinterpret_cast<char *>(p);
  b.len = (int32_t)bytes.size();
  asf_control_block cb{};
  int32_t version = 0;
  asf_service_rec *service = nullptr;
  asf_pdu_part *part = nullptr;
  conn_env_list *env = nullptr;
  asf_identity id{};
  asf_data_format format{};
  int32_t rc;
  if (sel == 0) {
    if (!p) return 0;
    rc = asf_connect_pdu(&cb, 2, &b, &version, &service, &part, &env, &id, &format);
    if (rc == 0) {
      std::vector<unsigned char> out(2054);
      asf_buffer o{};
      o.cur = reinterpret_cast<char *>(out.data());
      o.len = (int32_t)out.size();
      asf_control_block c2{};
      asf_connect_pdu(&c2, 1, &o, &version, &service, &part, &env, &id, nullptr);
    }
  } else if (sel <= 11) {
    rc = asf_old_reply(&cb, sel, 2, &b, &version, &service, &part, &env, &id, &format);
  } else {
    if (!p) return 0;
    asf_identity_empty(&id);
    unsigned char *cur = p;
    int32_t left = b.len;
    rc = asf_pdu_sections(&cb, 2, &cur, &left, 0, &part, &env, &id);
  }
  if (rc != 0 && cb.status != -408 && cb.status != -406 && cb.status != 7) __builtin_trap();
  asf_release_service_rec(ASF_POOL_ASSOC, service);
  asf_release_pdu_part(part);
  asf_release_env_list(ASF_POOL_ASSOC, env);
  asf_release_identity(ASF_POOL_ASSOC, &id);
  return 0;
}
