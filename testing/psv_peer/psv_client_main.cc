// A save or a recover through vaultd, with the test peer in the storage
// manager server's place: the README's walk-through.
//
//   psv_client <vaultd> save <save-set name> <file>...
//   psv_client <vaultd> recover <folder> <file>...
//
// The store is $TAVL_SM_ROOT; its key file agent.key (64 bytes, mode 0600)
// gives the credential of the agent's services and the recover key. Files are
// saved as buckets of 64 KiB under their names as given, in the index "demo";
// a recover looks each name up (its newest save), shows the volumes that hold
// it and writes the data back into the folder under the name's last part.
// Must run as root, as vaultd must.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/psv_peer/psv_peer.h"

namespace {

std::string slurp(const std::string &path, bool *ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The recover list's bounds: pieces of a group, groups of an entry (a save
// set with more files takes further entries).
constexpr size_t kPiecesPerGroup = 256;
constexpr size_t kGroupsPerEntry = 16;

int usage() {
  fprintf(stderr, "usage: psv_client <vaultd> save <save-set name> <file>...\n"
                  "       psv_client <vaultd> recover <folder> <file>...\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 5) return usage();
  const std::string vaultd = argv[1], mode = argv[2];
  const char *root = getenv("TAVL_SM_ROOT");
  bool ok = false;
  std::string keys = slurp(std::string(root != nullptr ? root : "/var/lib/taverlin/sm") + "/agent.key", &ok);
  if (!ok || keys.size() != 64) {
    fprintf(stderr, "psv_client: no key file of 64 bytes in the store\n");
    return 1;
  }
  psvpeer::PeerStart st;
  st.client = st.index = "demo";
  st.token = keys.substr(0, 32);
  st.ssname = mode == "save" ? argv[3] : "recover";
  st.mode = mode == "save" ? 0 : mode == "recover" ? 1 : -1;
  if (st.mode < 0) return usage();
  psvpeer::Session s;
  psvpeer::CtxInfo info;
  uint32_t xid;
  if (!s.start(vaultd, st) || !s.first_reply(&xid, &info)) {
    fprintf(stderr, "psv_client: the agent did not answer: %s", s.stderr_text().c_str());
    return 1;
  }
  if (info.st.status != 0) {
    fprintf(stderr, "psv_client: session refused: %s (%d)\n", info.st.msg.c_str(), info.st.errnum);
    return 1;
  }
  int status = 0;
  if (st.mode == 0) {
    std::vector<psvpeer::SaveFile> files;
    for (int i = 4; i < argc; ++i) {
      psvpeer::SaveFile f;
      f.name = argv[i];
      f.format = 1;
      std::string data = slurp(argv[i], &ok);
      if (!ok) {
        fprintf(stderr, "psv_client: cannot read %s\n", argv[i]);
        return 1;
      }
      for (size_t at = 0; at < data.size(); at += 65536) f.pieces.push_back(data.substr(at, 65536));
      printf("saving %s (%zu bytes)\n", argv[i], data.size());
      files.push_back(f);
    }
    psvpeer::Status reply;
    if (s.call_save(info.cid, files, &reply) != RPC_SUCCESS || reply.status != 0) {
      fprintf(stderr, "psv_client: save failed: %s\n", reply.msg.c_str());
      status = 1;
    }
    psvpeer::CtxStatus end;
    if (s.call_end(info.cid, &end) != RPC_SUCCESS || end.st.status != 0) {
      fprintf(stderr, "psv_client: session end failed: %s\n", end.st.msg.c_str());
      return 1;
    }
    printf("save set %u, save time %u, %llu bytes\n", end.ssid, end.savetime,
           static_cast<unsigned long long>(end.bytes));
    s.wait_exit();
    return status;
  }
  s.use_recover_key(keys.substr(32));
  const std::string folder = argv[3];
  std::vector<psvpeer::REntry> list;
  for (int i = 4; i < argc; ++i) {
    psvpeer::LookupReply l;
    if (s.call_lookup(info.cid, argv[i], 0, 0, &l) != RPC_SUCCESS || l.st.status != 0) {
      fprintf(stderr, "psv_client: %s: %s\n", argv[i], l.st.msg.c_str());
      status = 1;
      continue;
    }
    psvpeer::VolumesReply v;
    s.call_volumes(info.cid, {{l.rec[2], l.rec[0], l.rec[1], 0}}, &v);
    printf("%s: save time %u, %u bytes on %s\n", argv[i], l.rec[2], l.rec[1],
           v.vols.empty() ? "?" : v.vols[0].text.c_str());
    psvpeer::REntry *e = nullptr;
    for (psvpeer::REntry &x : list) {
      bool full = x.groups.size() == kGroupsPerEntry && x.groups.back().size() == kPiecesPerGroup;
      if (x.savetime == l.rec[2] && !full) e = &x;
    }
    if (e == nullptr) {
      list.emplace_back();
      e = &list.back();
      e->savetime = l.rec[2];
    }
    // A piece group holds at most kPiecesPerGroup pieces: more files of one
    // save set go into further groups.
    if (e->groups.empty() || e->groups.back().size() == kPiecesPerGroup) e->groups.emplace_back();
    e->groups.back().push_back({l.rec[0], l.rec[1], 0});
  }
  if (!list.empty()) {
    psvpeer::RetrieveReply r;
    if (s.call_retrieve(info.cid, &list, &r) != RPC_SUCCESS || r.st.status != 0) {
      fprintf(stderr, "psv_client: retrieve failed: %s (%d)\n", r.st.msg.c_str(), r.st.errnum);
      status = 1;
    }
    for (const psvpeer::RetrievedFile &f : r.files) {
      std::string base = f.name.substr(f.name.find_last_of('/') + 1);
      std::string out = folder + "/" + base;
      std::ofstream(out, std::ios::binary | std::ios::trunc) << f.data;
      printf("recovered %s into %s (%zu bytes)\n", f.name.c_str(), out.c_str(), f.data.size());
    }
    if (r.has_status) printf("media status %d: %s\n", r.code, r.text.c_str());
  }
  psvpeer::CtxStatus end;
  s.call_end(info.cid, &end);
  s.wait_exit();
  return status;
}
