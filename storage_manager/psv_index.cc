// Index connections and sessions of the stand-in.
#include <errno.h>

#include <cstdio>
#include <string>

#include "storage_manager/psv.h"
#include "storage_manager/psv_store.h"

struct index_session {
  std::string dir;
  std::string base;      // dir/<savetime>, fixed at the first entry or the end

  // The save time is known only once the media session has started the save
  // set, after the index session began.
  const std::string &path() {
    if (base.empty()) base = dir + "/" + std::to_string(psv_getsc()->savetime);
    return base;
  }
};

namespace {

void client_destroy(index_client *c) { delete c; }
void conn_destroy(index_conn *c) {
  psv_journal("index_disconnect");
  delete c;
}

}  // namespace

extern "C" {

pb_error *index_pconn(const pelmsvc_parms *parms, const pelmauth_ocred *cred, index_conn **out) {
  *out = nullptr;
  if (parms == nullptr) return err_setstr(0, EINVAL, "no index service parameters");
  if (pb_error *e = psvstore::check_credential(cred)) return e;
  if (psv_fault("index_pconn")) return err_setstr(0, ECONNREFUSED, "index service refused the connection");
  auto *c = new index_conn();
  c->client = new index_client();
  c->client->destroy = client_destroy;
  c->destroy = conn_destroy;
  *out = c;
  psv_journal("index_pconn vers=%u", parms->vers);
  return nullptr;
}

pb_error *index_start(index_conn *conn, const char *index_name, uint32_t ns, int update, int create,
                      index_session **out) {
  *out = nullptr;
  if (conn == nullptr) return err_setstr(0, EINVAL, "no index connection");
  if (psv_fault("index_start")) return err_setstr(0, EIO, "index %s is busy", index_name);
  auto *s = new index_session();
  s->dir = psvstore::root() + "/index/" + psvstore::component(index_name);
  if (!psvstore::make_dirs(s->dir)) {
    delete s;
    return err_set(0, errno);
  }
  *out = s;
  psv_journal("index_start index=%s ns=%u update=%d create=%d", index_name, ns, update, create);
  return nullptr;
}

pb_error *index_end(index_session *session, int commit) {
  if (session == nullptr) return nullptr;
  pb_error *err = nullptr;
  if (psv_fault("index_end")) {
    err = err_setstr(0, EIO, "index daemon failed to end the session");
    commit = 0;
  }
  std::string pending = session->path() + ".pending";
  if (commit) {
    FILE *f = fopen(pending.c_str(), "a");  // a session without entries commits an empty list
    if (f != nullptr) fclose(f);
    if (rename(pending.c_str(), session->path().c_str()) != 0) err = err_set(0, errno);
  } else {
    remove(pending.c_str());
  }
  psv_journal("index_end commit=%d", commit);
  delete session;
  return err;
}

}  // extern "C"

namespace psvstore {

std::string index_dir(index_session *session) { return session->dir; }

int index_add(index_session *session, const std::string &line) {
  FILE *f = fopen((session->path() + ".pending").c_str(), "a");
  if (f == nullptr) return 0;
  fprintf(f, "%s\n", line.c_str());
  return fclose(f) == 0;
}

}  // namespace psvstore
