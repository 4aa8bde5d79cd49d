// The multiplexer's server side: the first message and the answer header.
#include "net/asf_mux_server.h"

#include <string.h>

#include "oslib/radix64.h"

namespace {

void parse(const unsigned char *p, mux_frame_header *h) {
  h->length = p[0] << 8 | p[1];
  h->type = p[2];
  h->byte = p[3];
  h->value = p[4] << 8 | p[5];
}

}  // namespace

int32_t sl_mux_first_header(const unsigned char *data, int32_t received, mux_frame_header *h,
                            int32_t *skip) {
  // A header and at least 3 bytes after it.
  if (!data || received < MUX_HEADER + 3) return ASF_E_FIRST_MESSAGE;
  parse(data, h);
  if (h->length < 7) return ASF_E_FIRST_MESSAGE;
  *skip = MUX_HEADER;
  if (h->length > MUX_FRAME_MAX) {
    if (h->length == 0x6462 && h->type == 'x' && h->byte == 's') {
      *h = mux_frame_header{received + MUX_HEADER, 1, 0, 0};
      *skip = 0;
    } else {
      if (received < 10) return ASF_E_FIRST_MESSAGE;
      unsigned char hdr[8] = {0};
      os_radix64_decode(reinterpret_cast<const char *>(data + 2), hdr, 8);
      parse(hdr, h);
      *skip = 10;
    }
  }
  if (h->type != 1 || h->length < 7 || h->length > MUX_FRAME_MAX) return ASF_E_FIRST_MESSAGE;
  return 0;
}

void sl_mux_first_agree(int32_t byte, int32_t listener_version, int32_t mux_listeners,
                        int32_t *agreed, uint32_t *flags) {
  int32_t v = byte & 0x7F;
  *agreed = v < listener_version ? v : listener_version;
  *flags = (byte & 0x80) && mux_listeners > 0 ? MUX_FLAG_FRAMED | MUX_FLAG_SHARED : 0;
}

mux_frame_header sl_mux_answer_header(int32_t reply_len, int32_t session, int32_t refuse,
                                      int32_t agreed, uint32_t flags, int32_t capacity) {
  mux_frame_header h;
  h.length = reply_len + MUX_HEADER;
  if (session == 0) {
    h.type = refuse ? 3 : 2;
    h.byte = agreed;
  } else {
    h.type = refuse ? 12 : 11;
    h.byte = session;
  }
  if (flags & MUX_FLAG_FRAMED) h.byte |= 0x80;
  h.value = capacity;
  return h;
}
