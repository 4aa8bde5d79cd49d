#include "storage_manager/rsq.h"

#include "storage_manager/psv.h"
#include "storage_manager/psv_store.h"
#include "storage_manager/qtr.h"

extern "C" {

int pelm_authinit(const char *, int, int, const uint8_t *identity) {
  if (identity == nullptr) return -1;
  pb_auth_register(identity);
  return 0;
}

pb_error *pelm_auth(const pelmauth_ocred *cred) { return psvstore::check_credential(cred); }

void attrlist_free(psv_attrlist *list) {
  if (list != nullptr) xdr_psv_attrlist(&qtr_xdr_free, list);
}

void rsq_program_3(struct svc_req *request, SVCXPRT *xprt) {
  psv_journal("rsq_program_3 proc=%u", static_cast<unsigned>(request->rq_proc));
  svcerr_noproc(xprt);
}

}  // extern "C"
