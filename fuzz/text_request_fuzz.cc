// Text connection requests from the wire: any bytes (NUL-terminated or not)
// read to 0 or -1 with -408 or -406, and what the read allocated is
// released. The association the request is read on has a connection entry
// with a server name, as a listener's accepted association has.
// fuzz-libs: tavl_net
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "net/asf_assoc.h"
#include "net/asf_release.h"
#include "net/asf_textreq.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  std::vector<char> bytes(data, data + size);
  asf_control_block cb{};
  static asf_assoc *a = [] {
    asf_control_block c{};
    asf_assoc *x = asf_assoc_create(&c, ASF_ROLE_ACCEPTED, nullptr);
    auto *e = static_cast<asf_conn_entry *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(asf_conn_entry)));
    e->server = asf_strdup(ASF_POOL_ASSOC, "fuzzsrv");
    x->priv->entry = e;
    return x;
  }();
  cb.assoc = a;
  asf_buffer b{};
  b.cur = bytes.data();
  b.len = (int32_t)bytes.size();
  int32_t version = 0;
  asf_service_rec *service = nullptr;
  asf_pdu_part *part = nullptr;
  conn_env_list *env = nullptr;
  asf_identity id{};
  asf_data_format format{};
  int32_t rc = asf_text_request(&cb, 2, &b, &version, &service, &part, &env, &id, &format);
  if (rc != 0 && cb.status != -408 && cb.status != -406) __builtin_trap();
  asf_release_service_rec(ASF_POOL_ASSOC, service);
  asf_release_pdu_part(part);
  asf_release_env_list(ASF_POOL_ASSOC, env);
  asf_release_identity(ASF_POOL_ASSOC, &id);
  return 0;
}
