/*
 * Moves one bounded text through XDR or releases it, with the stream's operation choosing the
 * path; encoding works on a local pointer, so the caller's null survives.
 */
#include "storage_manager/psv_text.h"

#include <cstdlib>

namespace {
constexpr u_int kTextMax = 1024;  // PSV_TEXT_MAX of psv_proto.x
}

extern "C" bool_t xdr_psvtext(XDR *xdrs, psvtext *text) {
  switch (xdrs->x_op) {
    case XDR_ENCODE: {
      char empty[1] = {0};
      char *p = *text != nullptr ? *text : empty;
      return xdr_string(xdrs, &p, kTextMax);
    }
    case XDR_DECODE:
      return xdr_string(xdrs, text, kTextMax);
    case XDR_FREE:
      std::free(*text);
      *text = nullptr;
      return TRUE;
  }
  return FALSE;
}
