// Index connections and sessions of the stand-in.
#include <errno.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "storage_manager/psv.h"
#include "storage_manager/psv_store.h"

struct index_session {
  std::string dir;
  bool update = false;        // a session that only looks up commits nothing
  std::string base;           // dir/<savetime of the first part>, fixed at first use
  std::set<uint32_t> later;   // save times of the later parts that have entries

  // The save time is known only once the media session has started the save
  // set, after the index session began.
  const std::string &path() {
    if (base.empty()) base = dir + "/" + std::to_string(psv_getsc()->savetime);
    return base;
  }
  // Every index file of the session: the first part's and the later ones'.
  std::vector<std::string> paths() {
    std::vector<std::string> out = {path()};
    for (uint32_t t : later) {
      std::string p = dir + "/" + std::to_string(t);
      if (p != out[0]) out.push_back(p);
    }
    return out;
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
  s->update = update != 0;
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
  // A look-up session has no entries of its own: it leaves no index file
  // behind (its save time is none, 0).
  for (const std::string &path : session->update ? session->paths() : std::vector<std::string>()) {
    std::string pending = path + ".pending";
    if (commit) {
      FILE *f = fopen(pending.c_str(), "a");  // a session without entries commits an empty list
      if (f != nullptr) fclose(f);
      if (rename(pending.c_str(), path.c_str()) != 0 && err == nullptr) err = err_set(0, errno);
    } else {
      remove(pending.c_str());
    }
  }
  psv_journal("index_end commit=%d", commit);
  delete session;
  return err;
}

}  // extern "C"

namespace psvstore {

std::string index_dir(index_session *session) { return session->dir; }

namespace {

int append_line(const std::string &pending, const std::string &line) {
  FILE *f = fopen(pending.c_str(), "a");
  if (f == nullptr) return 0;
  fprintf(f, "%s\n", line.c_str());
  return fclose(f) == 0;
}

}  // namespace

int index_add(index_session *session, const std::string &line) {
  return append_line(session->path() + ".pending", line);
}

void index_use_time(index_session *session, uint32_t savetime) {
  session->path();
  session->later.insert(savetime);
}

int index_add_at(index_session *session, uint32_t savetime, const std::string &line) {
  index_use_time(session, savetime);
  return append_line(session->dir + "/" + std::to_string(savetime) + ".pending", line);
}

}  // namespace psvstore
