// Test peer that plays the storage manager's server for vaultd.
//
// It opens a loopback TCP connection, starts vaultd with its end of the
// connection inherited (at descriptor PeerStart::child_fd) and the start items
// written on its standard input, reads the unsolicited first reply, and then
// talks to the agent through libtirpc's own client (clnt_vc_create,
// clnt_call). Its encoders and decoders are written here from the protocol's
// formats, not taken from the agent's code, so that a misreading on one side
// shows on the other.
#ifndef TAVL_TESTING_PSV_PEER_H
#define TAVL_TESTING_PSV_PEER_H

#include <rpc/rpc.h>
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace psvpeer {

constexpr u_long kProg = 390103;
constexpr u_long kVers = 2;
constexpr uint32_t kFormatAsdf = 0x3175800;

// The start items, in stream order.
struct PeerStart {
  std::string client = "client1";
  std::string index = "index1";
  int32_t mode = 0;
  int32_t ctxword = 0;
  int32_t scword = 0;
  uint32_t expiry = 0;
  uint32_t savetime = 0;
  std::string ssname = "set1";
  uint32_t opts = 0;
  std::vector<std::pair<std::string, std::vector<std::string>>> pools;
  std::string transport = "tcp";
  int32_t fd = 5;               // the descriptor number sent in the transport item
  int child_fd = 5;             // where the agent's end of the connection really is
  uint32_t xid = 0x5eed0001;
  uint32_t ns = 7;
  uint32_t access = 1;
  uint32_t cutoff = 0;
  bool index_parms = true;
  bool media_parms = true;
  std::string token;            // credential token for both services (32 bytes)
  bool caller = true;           // write items 13 to 15
  int32_t caller_addrlen = 16;
  int stop_after = 0;           // nonzero: end the stream after this item
};

struct Status {
  int32_t status = -1;
  int32_t errnum = -1;
  std::string msg;
};

struct CtxInfo {
  Status st;
  int32_t cid = 0;
  uint32_t savetime = 0;
};

struct CtxStatus {
  Status st;
  uint32_t ssid = 0;
  uint32_t savetime = 0;
  uint64_t bytes = 0;
};

// One file of a save stream.
struct SaveFile {
  std::string name;
  uint32_t format = 0;                  // kFormatAsdf or a bucket format
  std::vector<std::string> pieces;      // sections or buckets, in order
  uint32_t section_type = 256;          // type of ASDF data sections
  std::string sum = "0123456789abcdef";
};

// Bytes that are not kept in memory: `count` pieces of `size` bytes, each
// made by fill(index, buffer).
struct SaveGenerated {
  uint64_t count = 0;
  uint32_t size = 0;
  std::function<void(uint64_t, char *)> fill;
};

// Recover lists and the replies of the recover procedures.
struct Piece {
  uint32_t offset = 0;
  uint32_t length = 0;
  uint32_t kind = 0;
};

struct REntry {
  std::vector<std::vector<Piece>> groups;
  uint32_t savetime = 0;
  uint32_t cloneid = 0;
  uint32_t ssid = 0;
};

struct VolInfo {
  int32_t flags = -1;
  std::string text;
};

struct Version {
  VolInfo vol;
  bool has_rec = false;
  uint32_t rec[5] = {};     // offset, length, save time, type, ssid
};

struct VersionsReply {
  Status st;
  std::vector<Version> entries;
};

struct LookupReply {
  Status st;
  bool has_rec = false;
  uint32_t rec[5] = {};
};

struct VolumesReply {
  Status st;
  std::vector<VolInfo> vols;
};

struct RstartReply {
  int32_t code = -1;
  std::string text;
  bool has_list = false;
  std::vector<REntry> list;
  bool has_ok = false;
  uint32_t ok[4] = {};
};

struct RetrievedFile {
  std::string name;
  uint32_t format = 0;
  std::vector<std::string> pieces;  // sections or buckets as they came
  std::string data;                 // their bytes, in order
  std::string sum;
};

struct RetrieveReply {
  Status st;
  std::vector<RetrievedFile> files;
  bool has_status = false;          // the trailing status record
  int32_t code = 0;
  std::string text;
  std::vector<REntry> list;
};

struct VolQuery {
  uint32_t savetime, offset, length, cloneid;
};

class Session {
 public:
  Session() = default;
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Starts the agent; false when the set-up itself failed. drop_root: the
  // child gives up root (to nobody) before it runs the agent, and runs a
  // copy of it and of its own shared libraries in a folder under /tmp that
  // the dropped user can enter wherever the build tree lies.
  bool start(const std::string &vaultd, const PeerStart &items, const std::vector<std::string> &args = {},
             bool drop_root = false);
  // Reads the first reply: its xid and ctxinfo. False when the agent sent
  // nothing (closed the connection) or something unreadable.
  bool first_reply(uint32_t *xid, CtxInfo *info);
  // libtirpc client over the connection (made on first use).
  CLIENT *client();
  enum clnt_stat call_null();
  enum clnt_stat call_end(int32_t cid, CtxStatus *out);
  enum clnt_stat call_restart(u_long proc, int32_t cid, CtxInfo *out);
  enum clnt_stat call_save(int32_t cid, const std::vector<SaveFile> &files, Status *out,
                           const SaveGenerated *generated = nullptr);
  enum clnt_stat call_proc(u_long proc);
  enum clnt_stat call_versions(int32_t cid, const std::string &name, uint32_t savetime, uint32_t selector,
                               uint32_t max, VersionsReply *out);
  enum clnt_stat call_lookup(int32_t cid, const std::string &name, uint32_t savetime, uint32_t selector,
                             LookupReply *out);
  enum clnt_stat call_volumes(int32_t cid, const std::vector<VolQuery> &queries, VolumesReply *out);
  // list null: no list at all.
  enum clnt_stat call_rstart(int32_t cid, const std::vector<REntry> *list, int32_t maxrs, RstartReply *out);
  enum clnt_stat call_retrieve(int32_t cid, const std::vector<REntry> *list, RetrieveReply *out);
  // Recover calls carry an AUTH_SYS credential whose machine name is the hex
  // of this key (32 bytes); empty: no credential.
  void use_recover_key(const std::string &key);
  // Sends a call of procedure 3 cut short after `data_bytes` of the first
  // file's first bucket, then closes the connection; with keep_open the call
  // ends there as a whole record and the connection stays for more calls.
  bool send_partial_save(int32_t cid, const SaveFile &file, size_t data_bytes, bool keep_open = false);
  void close_connection();
  // Waits for the agent; its exit status, or -1 when it did not exit normally.
  int wait_exit();
  std::string stderr_text() const;
  pid_t pid() const { return pid_; }

 private:
  int sock_ = -1;
  pid_t pid_ = -1;
  CLIENT *clnt_ = nullptr;
  std::string err_path_;
  std::string exec_dir_;  // the copy a dropped user runs, removed with the session
  int exit_ = -2;
};

// The encoded start items (also the fuzz seeds' source).
std::string encode_start(const PeerStart &items);

}  // namespace psvpeer

#endif
