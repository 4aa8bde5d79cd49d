// Transport addresses and hand-off images: address texts of the TCP, OSI
// and pipe drivers, the 72-byte TP4 address a peer hands to accept, and
// the binding image a parent process leaves for its child. The first byte
// chooses the reader. Host and service look-ups are made to fail through
// the stand-in's fault hook, so that no input reaches the network.
// fuzz-libs: tavl_net
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "net/asf_assoc.h"
#include "net/asf_flat.h"
#include "net/asf_pipe.h"
#include "net/asf_socket.h"
#include "win32/w32_core.h"

namespace {

void check_status(int32_t rc, const asf_control_block &cb) {
  if (rc == 0) return;
  if (rc != -1) __builtin_trap();
  if (cb.status != ASF_E_ADDRESS && cb.status != ASF_E_HOST && cb.status != ASF_E_SERVICE) __builtin_trap();
  if (strnlen(cb.message, sizeof cb.message) == sizeof cb.message) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    w32_fault_arm("gethostbyname", -1, WSAHOST_NOT_FOUND);
    w32_fault_arm("gethostbyaddr", -1, WSAHOST_NOT_FOUND);
    w32_fault_arm("getservbyname", -1, WSANO_DATA);
    return true;
  }();
  (void)once;
  if (size < 1) return 0;
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  text = text.c_str();  // up to the first NUL, as a C text
  asf_control_block cb{};
  asf_addr_rec rec{};
  asf_driver_block drv{};
  switch (data[0] % 5) {
    case 0: {
      drv.flags = (data[0] & 0x80) ? ASF_DRV_LISTENING : ASF_DRV_CONNECTING;
      drv.name = "soctcp";
      check_status(asf_tcp_parse(text.c_str(), &rec, &cb, &drv), cb);
      asf_driver_request *r = nullptr;
      if (asf_tcp_format(&rec, &r, &drv, &cb) != 0) __builtin_trap();
      if (strnlen(r->spec->text, ASF_ADDR_TEXT_ROOM) == ASF_ADDR_TEXT_ROOM) __builtin_trap();
      asf_driver_request_free(r);
      break;
    }
    case 1: {
      drv.name = "socosi";
      int32_t rc = asf_osi_parse(text.c_str(), &rec, &cb, &drv);
      check_status(rc, cb);
      if (rc != 0) break;
      // A parsed address formats into a text that parses to the same record.
      asf_driver_request *r = nullptr;
      if (asf_osi_format(&rec, &r, &drv, &cb) != 0) __builtin_trap();
      asf_addr_rec again{};
      if (asf_osi_parse(r->spec->text, &again, &cb, &drv) != 0) __builtin_trap();
      if (memcmp(rec.part, again.part, 34) != 0) __builtin_trap();
      asf_driver_request_free(r);
      break;
    }
    case 2: {
      int32_t rc = asf_pipe_parse(text.c_str(), &rec, &cb, &drv);
      check_status(rc, cb);
      if (rc == 0 && (strnlen(rec.part, 16) == 16 || strnlen(rec.part + 16, 276) == 276)) __builtin_trap();
      break;
    }
    case 3: {
      unsigned char native[W32_TP_SIZE] = {};
      memcpy(native, data + 1, size - 1 < sizeof native ? size - 1 : sizeof native);
      char node[32];
      unsigned char sel[2];
      if (w32_tp_read(native, W32_TP_SIZE, node, sizeof node, sel) == 0 && strlen(node) > 31) __builtin_trap();
      asf_osi_ops.read_native_address(native, &rec);
      break;
    }
    default: {
      // A binding image: restored and then let go without touching the
      // descriptor it names (the child does not own it here).
      alignas(4) unsigned char image[64] = {};
      size_t n = size - 1 < sizeof image ? size - 1 : sizeof image;
      memcpy(image, data + 1, n);
      asf_flat_buffer *flat = asf_flat_new(0, 1, image, (int32_t)n);
      char area[2] = {0, 0};
      asf_assoc *a = asf_assoc_create(&cb, ASF_ROLE_CLIENT, area);
      cb.assoc = a;
      asf_driver_restore(&cb, flat);
      if (a->binding) asf_driver_close(&cb, ASF_CLOSE_HANDED_OFF);
      asf_assoc_destroy(a);
      asf_flat_free(flat);
      break;
    }
  }
  return 0;
}
