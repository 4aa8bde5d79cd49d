#include "storage_manager/rsq.h"

#include <cstring>

#include "storage_manager/psv.h"
#include "storage_manager/qtr.h"

extern "C" {

int pelm_authinit(const char *, int, int, const uint8_t *identity) {
  if (identity == nullptr) return -1;
  pb_auth_register(identity);
  return 0;
}

pb_error *pelm_auth(const pelmauth_ocred *cred) {
  pb_error *e = cred != nullptr ? pb_auth_check(cred->token.token_val, cred->token.token_len)
                                : pb_auth_check(nullptr, 0);
  psv_journal("pelm_auth %s", e == nullptr ? "ok" : "failed");
  return e;
}

void attrlist_free(psv_attrlist *list) {
  if (list != nullptr) xdr_psv_attrlist(&qtr_xdr_free, list);
}

psv_attr *attrlist_find(psv_attrlist *list, const char *name) {
  if (list == nullptr || name == nullptr) return nullptr;
  for (u_int i = 0; i < list->psv_attrlist_len; ++i) {
    psv_attr *a = &list->psv_attrlist_val[i];
    if (a->name != nullptr && std::strcmp(a->name, name) == 0) return a;
  }
  return nullptr;
}

int attrlist_hasattr(psv_attrlist *list, const char *name) {
  return attrlist_find(list, name) != nullptr ? 1 : 0;
}

void rsq_program_3(struct svc_req *request, SVCXPRT *xprt) {
  psv_journal("rsq_program_3 proc=%u", static_cast<unsigned>(request->rq_proc));
  svcerr_noproc(xprt);
}

}  // extern "C"
