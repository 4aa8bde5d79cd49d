// LIBRSQ: attribute lists, authentication and the resource administration
// program, as the agent uses them.
//
// Authentication
//   pelm_authinit(host, flags, kind, identity) registers the 32-byte identity
//   of this process (the agent's); returns 0, or -1 for a null identity.
//   pelm_auth(cred) checks a credential the server issued for one of the
//   agent's service connections: its token must be the registered identity,
//   32 bytes, compared in constant time. Error record (code EACCES,
//   "authentication failed") otherwise, also before pelm_authinit.
//
// Attribute lists
//   attrlist_free(list) releases a decoded list and leaves it empty.
//
// rsq_program_3(request, transport) answers a request of any procedure the
//   agent does not serve. The stand-in serves none of them: it journals
//   "rsq_program_3 proc=<n>" and answers "procedure unavailable".
#ifndef TAVL_STORAGE_MANAGER_RSQ_H
#define TAVL_STORAGE_MANAGER_RSQ_H

#include <rpc/rpc.h>
#include <stdint.h>

#include "storage_manager/pbase.h"
#include "storage_manager/psv_proto.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { PELM_IDENTITY_LEN = 32 };

int pelm_authinit(const char *host, int flags, int kind, const uint8_t *identity);
pb_error *pelm_auth(const pelmauth_ocred *cred);

void attrlist_free(psv_attrlist *list);

void rsq_program_3(struct svc_req *request, SVCXPRT *xprt);

#ifdef __cplusplus
}
#endif

#endif
