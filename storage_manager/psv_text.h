// Message texts of the agent's result records on the wire.
//
// A psvtext is an XDR string of at most PSV_TEXT_MAX (1024) bytes. A record
// that holds no text keeps a null pointer; it is sent as the empty string, and
// decoding always gives an allocated (possibly empty) string. The free
// direction releases the string and clears the pointer.
#ifndef TAVL_STORAGE_MANAGER_PSV_TEXT_H
#define TAVL_STORAGE_MANAGER_PSV_TEXT_H

#include <rpc/types.h>
#include <rpc/xdr.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef char *psvtext;

bool_t xdr_psvtext(XDR *xdrs, psvtext *text);

#ifdef __cplusplus
}
#endif

#endif
