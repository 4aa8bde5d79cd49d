/*
 * Builds, searches and releases attribute lists, and answers resource queries from a text file in
 * which each line is one record. A query parses a line into names and values, keeps it if its type
 * matches, and copies the requested attributes into a list that the caller frees. The list memory
 * comes from the C allocator, because it is released through XDR routines with the free handle.
 * get_mounted_vols puts these parts together: it builds a query, runs it and turns the volume
 * names found into ids.
 */
#include "storage_manager/rsq.h"

#include <errno.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "storage_manager/psv.h"
#include "storage_manager/psv_store.h"
#include "storage_manager/qtr.h"

struct resdb_handle {
  std::string host;
};

namespace {

// Builds the complete new array before releasing the old one, so a failed allocation leaves the
// attribute as it was. a->values must already be valid or zeroed, because it is freed here. The
// extra slot keeps the array non-null for an empty list.
bool set_values(psv_attr *a, const std::vector<std::string> &values) {
  auto **v = static_cast<char **>(calloc(values.size() + 1, sizeof(char *)));
  if (v == nullptr) return false;
  for (size_t i = 0; i < values.size(); ++i) {
    v[i] = strdup(values[i].c_str());
    if (v[i] == nullptr) {
      for (size_t j = 0; j < i; ++j) free(v[j]);
      free(v);
      return false;
    }
  }
  xdr_psv_vallist(&qtr_xdr_free, &a->values);
  a->values.psv_vallist_val = v;
  a->values.psv_vallist_len = static_cast<u_int>(values.size());
  return true;
}

// Growing the array can move it, so pointers to attributes obtained earlier are invalid
// afterwards. The length is raised only once the name is copied; a failure thus leaves a list that
// can still be freed.
psv_attr *append(psv_attrlist *list, const char *name) {
  auto *n = static_cast<psv_attr *>(realloc(list->psv_attrlist_val, (list->psv_attrlist_len + 1) * sizeof(psv_attr)));
  if (n == nullptr) return nullptr;
  list->psv_attrlist_val = n;
  psv_attr *a = &n[list->psv_attrlist_len];
  // Zeroed values are what allow set_values to free the old ones on a new attribute.
  std::memset(a, 0, sizeof *a);
  a->name = strdup(name);
  if (a->name == nullptr) return nullptr;
  ++list->psv_attrlist_len;
  return a;
}

// Strips spaces only, not tabs. A text made up of spaces gives an empty result.
std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Cuts at the first dot and lowers the case, so "HostA.lan" becomes "hosta"; a name without a dot
// is kept whole.
std::string short_host(const char *h) {
  std::string s = h != nullptr ? h : "";
  s = s.substr(0, s.find('.'));
  for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

extern "C" {

int pelm_authinit(const char *, int, int, const uint8_t *identity) {
  if (identity == nullptr) return -1;
  pb_auth_register(identity);
  return 0;
}

pb_error *pelm_auth(const pelmauth_ocred *cred) { return psvstore::check_credential(cred); }

// Releases the contents but not the psv_attrlist itself, which suits lists embedded in an array or
// on the stack. attrlist_destroy is for lists allocated on their own.
void attrlist_free(psv_attrlist *list) {
  if (list != nullptr) xdr_psv_attrlist(&qtr_xdr_free, list);
}

// The arguments must end with a null of pointer type, since va_arg reads each one as a pointer.
// The attributes get names but no values, which is enough for the query argument of resdb_query.
psv_attrlist *attrlist_build(const char *name, ...) {
  auto *list = static_cast<psv_attrlist *>(calloc(1, sizeof(psv_attrlist)));
  if (list == nullptr) return nullptr;
  va_list ap;
  va_start(ap, name);
  for (const char *n = name; n != nullptr; n = va_arg(ap, const char *)) {
    if (append(list, n) == nullptr) {
      va_end(ap);
      attrlist_destroy(list);
      return nullptr;
    }
  }
  va_end(ap);
  return list;
}

psv_attr *attr_new(const char *name, const char *value) {
  auto *a = static_cast<psv_attr *>(calloc(1, sizeof(psv_attr)));
  if (a == nullptr) return nullptr;
  a->name = strdup(name);
  if (a->name == nullptr || !set_values(a, {value})) {
    // The zeroed allocation lets attr_free handle a half-built attribute.
    attr_free(a);
    return nullptr;
  }
  return a;
}

void attr_free(psv_attr *attr) {
  if (attr == nullptr) return;
  xdr_psv_attr(&qtr_xdr_free, attr);
  free(attr);
}

// Returns the first exact, case-sensitive match. The pointer leads into the list, so it lasts only
// until the list grows or is freed.
psv_attr *attrlist_find(const psv_attrlist *list, const char *name) {
  if (list == nullptr) return nullptr;
  for (u_int i = 0; i < list->psv_attrlist_len; ++i) {
    psv_attr *a = &list->psv_attrlist_val[i];
    if (a->name != nullptr && strcmp(a->name, name) == 0) return a;
  }
  return nullptr;
}

// Replaces all values of an existing attribute with the single new one, or appends the attribute.
// Returns 1 on success and 0 when memory runs out.
int attrlist_set(psv_attrlist *list, const char *name, const char *value) {
  psv_attr *a = attrlist_find(list, name);
  if (a == nullptr) a = append(list, name);
  return a != nullptr && set_values(a, {value}) ? 1 : 0;
}

void attrlist_destroy(psv_attrlist *list) {
  if (list == nullptr) return;
  attrlist_free(list);
  free(list);
}

void list_sort(psv_vallist *values, int (*cmp)(const char *, const char *)) {
  // Stable sorting keeps values that cmp calls equal in their former order. Only the pointers
  // move, not the strings.
  std::stable_sort(values->psv_vallist_val, values->psv_vallist_val + values->psv_vallist_len,
                   [cmp](const char *a, const char *b) { return cmp(a, b) < 0; });
}

pb_error *psv_resdb_net(const char *host, resdb_handle **out) {
  *out = nullptr;
  if (psv_fault("resdb_connect")) return err_setstr(0, ECONNREFUSED, "resource database unreachable");
  *out = new resdb_handle{host != nullptr ? host : ""};
  return nullptr;
}

void resdb_destroy(resdb_handle *h) { delete h; }

// On success the caller owns *out and releases it with resdb_list_free; on error it stays null. No
// match is a success with a count of zero.
pb_error *resdb_query(resdb_handle *h, const psv_attr *type, const psv_attrlist *query, int max, resdb_list **out) {
  *out = nullptr;
  if (h == nullptr) return err_setstr(0, EINVAL, "no resource database");
  if (psv_fault("resdb_query")) return err_setstr(0, EIO, "resource database query failed");
  const char *want = type != nullptr && type->values.psv_vallist_len > 0 ? type->values.psv_vallist_val[0] : "";
  auto *list = static_cast<resdb_list *>(calloc(1, sizeof(resdb_list)));
  if (list == nullptr) return err_set(0, ENOMEM);
  std::ifstream in(psvstore::root() + "/resdb");
  std::string line;
  std::vector<psv_attrlist> found;
  // max limits the matching records, not the lines read.
  while (std::getline(in, line) && static_cast<int>(found.size()) < max) {
    std::vector<std::pair<std::string, std::vector<std::string>>> attrs;
    std::stringstream ls(line);
    std::string kv;
    std::string rtype;
    // Fields are separated by semicolons and values by bars: "volume name = A | B" gives the key
    // "volume name" with the values "A" and "B". A field without an equals sign is skipped.
    while (std::getline(ls, kv, ';')) {
      size_t eq = kv.find('=');
      if (eq == std::string::npos) continue;
      std::string k = trim(kv.substr(0, eq));
      std::vector<std::string> vals;
      std::stringstream vs(kv.substr(eq + 1));
      std::string v;
      while (std::getline(vs, v, '|')) vals.push_back(trim(v));
      if (k == "type") rtype = vals.empty() ? "" : vals[0];
      attrs.emplace_back(k, vals);
    }
    // The type may stand anywhere in the line, so the record can be judged only after all its
    // fields are parsed.
    if (rtype != want) continue;
    psv_attrlist res = {0, nullptr};
    for (const auto &[k, vals] : attrs) {
      // Only the names in query matter here, not their values; a null query keeps every attribute.
      if (query != nullptr && attrlist_find(query, k.c_str()) == nullptr) continue;
      psv_attr *a = append(&res, k.c_str());
      if (a == nullptr || !set_values(a, vals)) {
        // res has not joined found yet, so it needs its own release beside the records already
        // collected.
        attrlist_free(&res);
        for (psv_attrlist &f : found) attrlist_free(&f);
        free(list);
        return err_set(0, ENOMEM);
      }
    }
    // Copies the structure but not the memory it points to, so found now owns the attributes and
    // res must not be freed.
    found.push_back(res);
  }
  list->count = static_cast<uint32_t>(found.size());
  // The extra element avoids a zero-sized request, whose permitted null result would look like a
  // lack of memory.
  list->res = static_cast<psv_attrlist *>(calloc(found.size() + 1, sizeof(psv_attrlist)));
  if (list->res == nullptr) {
    for (psv_attrlist &f : found) attrlist_free(&f);
    free(list);
    return err_set(0, ENOMEM);
  }
  std::copy(found.begin(), found.end(), list->res);
  psv_journal("resdb_query type=%s found=%u", want, list->count);
  *out = list;
  return nullptr;
}

void resdb_list_free(resdb_list *list) {
  if (list == nullptr) return;
  for (uint32_t i = 0; i < list->count; ++i) attrlist_free(&list->res[i]);
  free(list->res);
  free(list);
}

pb_error *get_mounted_vols(resdb_handle *h, uint32_t **ids, uint32_t *count) {
  *ids = nullptr;
  *count = 0;
  psv_attr *type = attr_new("type", "PSV device");
  psv_attrlist *q = attrlist_build("volume name", static_cast<const char *>(nullptr));
  resdb_list *list = nullptr;
  // Both allocations are checked together, because the releases below accept null for whichever
  // one failed.
  pb_error *e = type != nullptr && q != nullptr ? resdb_query(h, type, q, 0x7fff, &list) : err_set(0, ENOMEM);
  attr_free(type);
  attrlist_destroy(q);
  if (e != nullptr) return e;
  for (uint32_t i = 0; i < list->count; ++i) {
    psv_attr *a = attrlist_find(&list->res[i], "volume name");
    // Records without a usable volume name are passed over, as are names that find_vol_name does
    // not know.
    if (a == nullptr || a->values.psv_vallist_len == 0 || a->values.psv_vallist_val[0][0] == 0) continue;
    if (psv_vol *v = find_vol_name(a->values.psv_vallist_val[0])) {
      if (!add_vid(ids, count, v->volid)) e = err_set(0, ENOMEM);
      vol_free(v);
    }
  }
  resdb_list_free(list);
  return e;
}

// Takes the host out of a remote device name: "rd=hostA:/dev/x" gives "hostA", and without a colon
// the rest of the name is used. Other names belong to the local host. The result points into a
// static string that the next call overwrites.
const char *device_host(const char *devname) {
  static std::string host;
  std::string d = devname != nullptr ? devname : "";
  if (d.compare(0, 3, "rd=") == 0) {
    size_t colon = d.find(':', 3);
    host = d.substr(3, colon == std::string::npos ? std::string::npos : colon - 3);
  } else {
    host = getlocalhost();
  }
  return host.c_str();
}

// Domain and letter case are ignored, so "HostA.lan" and "hosta" count as similar.
int similarnames(const char *a, const char *b) { return short_host(a) == short_host(b) ? 1 : 0; }

pb_error *pelm_auth_service(const char *service, const psv_attrlist *, int, const uint8_t *identity,
                            const psv_clientauth *client, pelmauth_ocred *cred, pelmsvc_parms *parms) {
  // Clearing both results first leaves the token pointer null on each early error return. On
  // success the token is a separate copy of the identity, allocated with malloc.
  std::memset(cred, 0, sizeof *cred);
  std::memset(parms, 0, sizeof *parms);
  if (psv_fault("pelm_auth_service")) return err_setstr(0, EACCES, "%s refused the client", service);
  if (identity == nullptr || client == nullptr) return err_setstr(0, EACCES, "no client for %s", service);
  cred->flavor = 1;
  cred->token.token_val = static_cast<char *>(malloc(PELM_IDENTITY_LEN));
  if (cred->token.token_val == nullptr) return err_set(0, ENOMEM);
  std::memcpy(cred->token.token_val, identity, PELM_IDENTITY_LEN);
  cred->token.token_len = PELM_IDENTITY_LEN;
  *parms = {390104, 0x7f000001, 5, 0};
  psv_journal("pelm_auth_service service=%s uid=%u", service, client->uid);
  return nullptr;
}

// Stores index as "client" and ssname as "name", replacing earlier values; a null becomes an empty
// text.
void psv_info2attrs(psv_attrlist *attrs, int, uint32_t, const char *index, const char *ssname, int, int, int, int,
                    int, int) {
  attrlist_set(attrs, "client", index != nullptr ? index : "");
  attrlist_set(attrs, "name", ssname != nullptr ? ssname : "");
}

void rsq_program_3(struct svc_req *request, SVCXPRT *xprt) {
  psv_journal("rsq_program_3 proc=%u", static_cast<unsigned>(request->rq_proc));
  // Each request is journaled and then answered with the RPC error for an unavailable procedure,
  // so the caller gets a reply instead of waiting for a timeout.
  svcerr_noproc(xprt);
}

}  // extern "C"
