// Save files: header hook, end markers, checksums and index entries.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "storage_manager/psv.h"
#include "storage_manager/psv_store.h"
#include "storage_manager/qtr.h"

struct psv_saverec {
  std::string name;
  uint32_t format = 0;
  uint64_t offset = 0;   // stream offset of the header
};

namespace {

uint64_t stream_offset(psv_savecontext *sc) { return sc->stream_open ? xdrfr_bytes(&sc->stream) : 0; }

}  // namespace

extern "C" {

bool_t xdr_sfhead(XDR *xdrs, sfhead *head) {
  auto *sc = xdrs->x_op == XDR_ENCODE ? static_cast<psv_savecontext *>(xdrfr_owner(xdrs)) : nullptr;
  uint64_t at = sc != nullptr ? stream_offset(sc) : 0;
  if (!xdr_psv_sfhead(xdrs, head)) return FALSE;
  if (sc != nullptr && sc->sf_start != nullptr && head->more != 0) {
    sc->sf_start(sc, head);
    if (sc->saverec != nullptr) sc->saverec->offset = at;
  }
  return TRUE;
}

void sf_start(psv_savecontext *sc, const sfhead *head) {
  delete sc->saverec;
  sc->saverec = new psv_saverec();
  sc->saverec->name = head->name != nullptr ? head->name : "";
  sc->saverec->format = head->format;
}

void sf_end(psv_savecontext *sc, const checksum *sum) {
  psv_saverec *r = sc->saverec;
  if (r == nullptr || sc->isess == nullptr) return;
  std::string hex;
  for (u_int i = 0; i < sum->sum.sum_len; ++i) {
    char b[3];
    snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(sum->sum.sum_val[i]));
    hex += b;
  }
  const uint64_t end = stream_offset(sc);
  const std::vector<psvstore::media_part> parts = psvstore::media_parts(sc->mm);
  char line[256];
  if (parts.empty()) {
    snprintf(line, sizeof line, " offset=%llu length=%llu format=%#x sum=", static_cast<unsigned long long>(r->offset),
             static_cast<unsigned long long>(end - r->offset), r->format);
    psvstore::index_add(sc->isess, "file=" + psvstore::component(r->name) + line + hex);
    return;
  }
  // The file's entry belongs to the part its header is in, with the offset
  // in that part's data and the length up to the part's end at most; each
  // later part the file runs into gets a continuation entry, named after
  // the part before it, covering its header and the file's bytes there.
  size_t p = 0;
  while (p + 1 < parts.size() && parts[p + 1].base <= r->offset) ++p;
  auto part_end = [&](size_t k) { return k + 1 < parts.size() ? std::min(parts[k + 1].base, end) : end; };
  snprintf(line, sizeof line, " offset=%llu length=%llu format=%#x sum=",
           static_cast<unsigned long long>(parts[p].header + (r->offset - parts[p].base)),
           static_cast<unsigned long long>(part_end(p) - r->offset), r->format);
  psvstore::index_add_at(sc->isess, parts[p].savetime, "file=" + psvstore::component(r->name) + line + hex);
  for (size_t k = p + 1; k < parts.size() && parts[k].base < end; ++k) {
    snprintf(line, sizeof line, " offset=0 length=%llu type=%#x",
             static_cast<unsigned long long>(parts[k].header + (part_end(k) - parts[k].base)), PSV_CONT_KIND);
    psvstore::index_add_at(sc->isess, parts[k].savetime,
                           "file=" + psvstore::component(psvstore::cont_name(parts[k - 1].ssid, parts[k - 1].savetime)) +
                               line);
  }
}

bool_t savefile_fini(XDR *media, int asdf, checksum *sum) {
  auto *sc = static_cast<psv_savecontext *>(xdrfr_owner(media));
  if (asdf) {
    asdf_hdr end = {0, 0};
    if (!xdr_asdf_hdr(media, &end)) return FALSE;
  } else {
    int32_t more = 0;
    if (!xdr_int32_t(media, &more)) return FALSE;
  }
  if (!xdr_checksum(media, sum)) return FALSE;
  if (sc != nullptr && sc->sf_end != nullptr) sc->sf_end(sc, sum);
  return TRUE;
}

void savefile_release(psv_savecontext *sc) {
  delete sc->saverec;
  sc->saverec = nullptr;
  xdr_psv_sfhead(&qtr_xdr_free, &sc->head);
}

}  // extern "C"
