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
// Attribute helpers (values are copies; lists are psv_attrlist records):
//   attrlist_build(name, ..., null): a new list of attributes with no values.
//   attr_new(name, value): one attribute with one value. attr_free releases it.
//   attrlist_find(list, name): the attribute or null.
//   attrlist_set(list, name, value): the attribute's values become {value},
//   added when missing; 0 when out of memory.
//   attrlist_destroy releases a list made by attrlist_build.
//   list_sort(values, cmp): sorts a value list in place (stable).
//
// Resource database: <store root>/resdb, one resource a line, attributes
//   "name=value" separated by ';' (several values of one attribute: '|').
//   psv_resdb_net(host) connects (fault "resdb_connect"); resdb_query gives at
//   most max resources whose "type" equals the type attribute, each holding
//   the queried attributes (all when the query is null); journalled as
//   "resdb_query type=<type> found=<n>". get_mounted_vols gives the volume ids
//   of the media database for every "volume name" of a "PSV device".
//   device_host("rd=host:/dev") is "host"; a name without "rd=" is on the local
//   host. similarnames(a, b): 1 when the two host names are the same without
//   regard to case or to a domain part.
//
// pelm_auth_service(service, attrs, kind, identity, client, cred, parms):
//   the server's answer to the agent asking to connect to a service for a
//   client: parameters of the service and a credential for them (token: the
//   identity). Fault "pelm_auth_service".
//
// psv_info2attrs(attrs, kind, ns, index, ssname, ...): adds "client" = the
//   index name and "name" = the save-set name.
//
// rsq_program_3(request, transport) answers a request of any procedure the
//   agent does not serve. The stand-in serves none of them: it journals
//   "rsq_program_3 proc=<n>" and answers "procedure unavailable".
#ifndef TAVL_STORAGE_MANAGER_RSQ_H
#define TAVL_STORAGE_MANAGER_RSQ_H

#include <rpc/rpc.h>
#include <stdint.h>

#include "storage_manager/pbase.h"
#include "storage_manager/psv.h"
#include "storage_manager/psv_proto.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { PELM_IDENTITY_LEN = 32 };

int pelm_authinit(const char *host, int flags, int kind, const uint8_t *identity);
pb_error *pelm_auth(const pelmauth_ocred *cred);

void attrlist_free(psv_attrlist *list);

psv_attrlist *attrlist_build(const char *name, ...);
psv_attr *attr_new(const char *name, const char *value);
void attr_free(psv_attr *attr);
psv_attr *attrlist_find(const psv_attrlist *list, const char *name);
int attrlist_set(psv_attrlist *list, const char *name, const char *value);
void attrlist_destroy(psv_attrlist *list);
void list_sort(psv_vallist *values, int (*cmp)(const char *, const char *));

typedef struct resdb_handle resdb_handle;
typedef struct resdb_list {
  uint32_t count;
  psv_attrlist *res;
} resdb_list;
pb_error *psv_resdb_net(const char *host, resdb_handle **out);
void resdb_destroy(resdb_handle *h);
pb_error *resdb_query(resdb_handle *h, const psv_attr *type, const psv_attrlist *query, int max, resdb_list **out);
void resdb_list_free(resdb_list *list);
pb_error *get_mounted_vols(resdb_handle *h, uint32_t **ids, uint32_t *count);
const char *device_host(const char *devname);
int similarnames(const char *a, const char *b);

pb_error *pelm_auth_service(const char *service, const psv_attrlist *attrs, int kind, const uint8_t *identity,
                            const psv_clientauth *client, pelmauth_ocred *cred, pelmsvc_parms *parms);
void psv_info2attrs(psv_attrlist *attrs, int kind, uint32_t ns, const char *index, const char *ssname, int a,
                    int b, int c, int d, int e, int f);

void rsq_program_3(struct svc_req *request, SVCXPRT *xprt);

#ifdef __cplusplus
}
#endif

#endif
