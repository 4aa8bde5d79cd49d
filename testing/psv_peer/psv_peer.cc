/*
 * Starts the agent program as a child process and talks to it over a loopback TCP connection with
 * XDR-encoded RPC. Session::start hands the child one end of the connection and writes the items
 * from encode_start to its standard input. first_reply then takes the opening reply off the socket
 * by hand, and the later calls share one RPC client made on that same socket at first use. Request
 * filters work when encoding, reply filters when decoding. wait_exit reaps the child; the
 * destructor clears away what remains of the socket, process, stderr file and copied program.
 */
#include "testing/psv_peer/psv_peer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace psvpeer {

namespace {

// XDR filters take a pointer for both directions; the by-value parameter gives them an address
// without touching the caller's value.
bool put_u32(XDR *x, uint32_t v) { return xdr_u_int32_t(x, &v); }
bool put_i32(XDR *x, int32_t v) { return xdr_int32_t(x, &v); }
// Encodes up to the first zero byte, since xdr_string measures the text itself. Binary data must
// go through put_bytes, which passes the length.
bool put_str(XDR *x, const std::string &s) {
  char *p = const_cast<char *>(s.c_str());
  return xdr_string(x, &p, ~0u);
}
bool put_bytes(XDR *x, const std::string &s) {
  char *p = const_cast<char *>(s.data());
  u_int n = static_cast<u_int>(s.size());
  return xdr_bytes(x, &p, &n, ~0u);
}
bool get_str(XDR *x, std::string *out) {
  char *p = nullptr;
  // With a null pointer the decoder allocates the text, so it is freed here after the copy. Texts
  // above 1 MiB are refused.
  if (!xdr_string(x, &p, 1 << 20)) return false;
  *out = p;
  free(p);
  return true;
}

// Loops because a socket or pipe may take less than was offered. On a failed write errno stays
// set, and Session::start looks at it for EPIPE.
bool write_all(int fd, const void *buf, size_t n) {
  const char *p = static_cast<const char *>(buf);
  while (n > 0) {
    ssize_t k = write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool read_all(int fd, void *buf, size_t n) {
  char *p = static_cast<char *>(buf);
  while (n > 0) {
    ssize_t k = read(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    // Zero means the other end closed before n bytes came, which counts as a failure too.
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool get_status(XDR *x, Status *st) {
  return xdr_int32_t(x, &st->status) && xdr_int32_t(x, &st->errnum) && get_str(x, &st->msg);
}

bool_t xdr_peer_ctxinfo(XDR *x, CtxInfo *ci) {
  // The results live in C++ members, so the library's free pass has nothing to release and just
  // succeeds. The other filters here begin with the same kind of test.
  if (x->x_op != XDR_DECODE) return TRUE;
  uint32_t spare;
  return get_status(x, &ci->st) && xdr_int32_t(x, &ci->cid) && xdr_u_int32_t(x, &ci->savetime) &&
         xdr_u_int32_t(x, &spare);
}

bool_t xdr_peer_ctxstatus(XDR *x, CtxStatus *cs) {
  if (x->x_op != XDR_DECODE) return TRUE;
  return get_status(x, &cs->st) && xdr_u_int32_t(x, &cs->ssid) && xdr_u_int32_t(x, &cs->savetime) &&
         xdr_uint64_t(x, &cs->bytes);
}

bool_t xdr_peer_save_reply(XDR *x, Status *st) {
  if (x->x_op != XDR_DECODE) return TRUE;
  uint32_t spare;
  return get_status(x, st) && xdr_u_int32_t(x, &spare);
}

// Heads one file of a save: more is 1 before a file and 0, with an empty name, after the last one.
bool put_sfhead(XDR *x, uint32_t more, uint32_t format, const std::string &name) {
  return put_u32(x, more) && put_u32(x, format) && put_str(x, name);
}

// Writes one piece as two words and the bytes. The first word is the section type for kFormatAsdf
// and 1 otherwise, the second the length. xdr_opaque pads to a multiple of four, so a 5-byte piece
// takes 4 + 4 + 8 = 16 bytes.
bool put_piece(XDR *x, const SaveFile &f, const char *data, uint32_t len) {
  char *p = const_cast<char *>(data);
  if (f.format == kFormatAsdf) {
    if (!put_u32(x, f.section_type) || !put_u32(x, len)) return false;
  } else {
    if (!put_u32(x, 1) || !put_u32(x, len)) return false;
  }
  return xdr_opaque(x, p, len);
}

// The end mark has the width of the piece header's leading part: two zero words for kFormatAsdf,
// where type and length are read together, and one zero word otherwise.
bool put_file_end(XDR *x, const SaveFile &f) {
  if (f.format == kFormatAsdf) return put_u32(x, 0) && put_u32(x, 0);
  return put_u32(x, 0);
}

// Borrows the caller's files and generator; they need to live until clnt_call returns.
struct SaveCall {
  int32_t cid;
  const std::vector<SaveFile> *files;
  const SaveGenerated *generated;
};

// Streams the whole save while the library encodes the call: the context id, then for each file a
// head, its pieces, an end mark and the sum, and last an empty head.
bool_t xdr_peer_save(XDR *x, SaveCall *c) {
  if (x->x_op != XDR_ENCODE) return TRUE;
  if (!put_i32(x, c->cid)) return FALSE;
  for (const SaveFile &f : *c->files) {
    if (!put_sfhead(x, 1, f.format, f.name)) return FALSE;
    for (const std::string &piece : f.pieces) {
      if (!put_piece(x, f, piece.data(), static_cast<uint32_t>(piece.size()))) return FALSE;
    }
    // Generated pieces go into the first file alone, after its own pieces. One buffer is refilled
    // for each, so count times size bytes are sent without being held in memory together.
    if (c->generated != nullptr && &f == &c->files->front()) {
      std::vector<char> buf(c->generated->size);
      for (uint64_t i = 0; i < c->generated->count; ++i) {
        c->generated->fill(i, buf.data());
        if (!put_piece(x, f, buf.data(), c->generated->size)) return FALSE;
      }
    }
    // A word 1 stands between the end mark and the sum; the retrieve reply has its kind word at
    // the same place.
    if (!put_file_end(x, f) || !put_u32(x, 1) || !put_bytes(x, f.sum)) return FALSE;
  }
  return put_sfhead(x, 0, 0, "") ? TRUE : FALSE;
}

const struct timeval kTimeout = {120, 0};

// The detour through void (*)() avoids the compiler's warning about a cast between unlike function
// types.
xdrproc_t void_proc() { return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void)); }

}  // namespace

// Builds the start items in the fixed order in which they are sent. stop_after cuts the stream
// after that many items, 0 meaning no cut: with 4, the output ends after the transport name and
// descriptor, which together are the fourth item.
std::string encode_start(const PeerStart &s) {
  std::vector<char> buf(1 << 16);
  XDR x;
  xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
  int item = 0;
  auto stop = [&] { return s.stop_after != 0 && item >= s.stop_after; };
  auto parms = [&](bool present, uint32_t vers) {
    bool_t flag = present ? TRUE : FALSE;
    if (!xdr_bool(&x, &flag)) return false;
    return !present || (put_u32(&x, kProg) && put_u32(&x, 0x7f000001) && put_u32(&x, vers) && put_u32(&x, 0));
  };
  auto cred = [&] { return put_u32(&x, 1) && put_bytes(&x, s.token); };
  bool ok = true;
  // ++item yields a nonzero value, so it can stand in the && chain and counts an item only once
  // its encoding succeeded.
  ok = ok && put_str(&x, s.client) && ++item && (stop() || (put_str(&x, s.index) && ++item));
  if (ok && !stop()) {
    // From the mode to the pools everything counts as one item, so stop_after cannot cut inside
    // it.
    ok = put_i32(&x, s.mode) && put_i32(&x, s.ctxword) && put_i32(&x, s.scword) && put_u32(&x, s.expiry) &&
         put_u32(&x, s.savetime) && put_str(&x, s.ssname) && put_u32(&x, s.opts) &&
         put_u32(&x, static_cast<uint32_t>(s.pools.size()));
    for (const auto &[name, values] : s.pools) {
      ok = ok && put_str(&x, name) && put_u32(&x, static_cast<uint32_t>(values.size()));
      for (const std::string &v : values) ok = ok && put_str(&x, v);
    }
    ++item;
  }
  if (ok && !stop()) {
    char t[16] = {0};
    // The field is 16 bytes wide, filled up with zeros. A name of 16 or more characters is cut
    // there and has no terminating zero.
    std::memcpy(t, s.transport.data(), std::min<size_t>(s.transport.size(), sizeof t));
    ok = xdr_opaque(&x, t, sizeof t) && put_i32(&x, s.fd);
    ++item;
  }
  const uint32_t words[4] = {s.xid, s.ns, s.access, s.cutoff};
  for (uint32_t w : words) {
    if (ok && !stop()) ok = put_u32(&x, w) && ++item;
  }
  if (ok && !stop()) ok = parms(s.index_parms, 3) && ++item;
  if (ok && !stop()) ok = cred() && ++item;
  if (ok && !stop()) ok = parms(s.media_parms, 5) && ++item;
  if (ok && !stop()) ok = cred() && ++item;
  if (s.caller) {
    // The bytes of an IPv4 socket address as a little-endian host stores it: family 2, port 0x1f90
    // = 8080 in network order, then 127.0.0.1. The port agrees with the word sent just below.
    char addr[16] = {2, 0, 0x1f, static_cast<char>(0x90), 127, 0, 0, 1};
    if (ok && !stop()) ok = put_i32(&x, 8080) && ++item;
    if (ok && !stop()) ok = put_i32(&x, s.caller_addrlen) && ++item;
    if (ok && !stop()) ok = xdr_opaque(&x, addr, sizeof addr) && ++item;
  }
  std::string out(buf.data(), xdr_getpos(&x));
  xdr_destroy(&x);
  return out;
}

Session::~Session() {
  close_connection();
  if (sock_ >= 0) close(sock_);
  // An exit_ of -2 means the child has not been reaped yet. It is killed and waited for, so that
  // neither a running agent nor a zombie outlives the session.
  if (pid_ > 0 && exit_ == -2) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (!err_path_.empty()) unlink(err_path_.c_str());
  if (!exec_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(exec_dir_, ec);
  }
}

namespace {

bool copy_file_mode(const std::string &from, const std::string &to, mode_t mode) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  // The mode is set after the copy because copy_file carries over the source's permissions, which
  // may shut out the dropped user.
  return !ec && chmod(to.c_str(), mode) == 0;
}

// A user the test drops to may be unable to enter the folders above the
// build tree (a clone below a 0700 home or a mktemp -d folder). The program
// and the shared libraries it loads from outside the system folders are
// copied into a fresh folder under /tmp that everyone can enter; the path
// of the copy, or "" when it cannot be made.
std::string copy_for_dropped_user(const std::string &program, std::string *dir) {
  char tmpl[] = "/tmp/psv_peer_exec_XXXXXX";
  // mkdtemp makes the folder with mode 0700, so it has to be opened up before another user can
  // enter it.
  if (mkdtemp(tmpl) == nullptr || chmod(tmpl, 0755) != 0) return "";
  *dir = tmpl;
  std::string copy = *dir + "/" + std::filesystem::path(program).filename().string();
  if (!copy_file_mode(program, copy, 0755)) return "";
  std::string quoted = "'";
  // Within single quotes the shell takes everything literally except the quote itself, so a quote
  // closes, is escaped and reopens: a'b becomes 'a'\''b'.
  for (char c : program) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  FILE *p = popen(("ldd " + quoted + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return "";
  char line[4096];
  bool ok = true;
  while (fgets(line, sizeof line, p) != nullptr) {
    // ldd prints a resolved library as "name => /path (address)". Skipping three characters lands
    // on the slash, and the path ends at the next space. Lines without a resolved path are passed
    // over.
    const char *arrow = strstr(line, "=> /");
    if (arrow == nullptr) continue;
    std::string lib = arrow + 3;
    lib = lib.substr(0, lib.find(' '));
    // Libraries in the system folders are left where they are; the first test covers /lib64 as
    // well.
    if (lib.rfind("/lib", 0) == 0 || lib.rfind("/usr/", 0) == 0) continue;
    ok = ok && copy_file_mode(lib, *dir + "/" + std::filesystem::path(lib).filename().string(), 0755);
  }
  // pclose stands first so that the stream is closed even when a copy failed.
  return pclose(p) == 0 && ok ? copy : "";
}

}  // namespace

bool Session::start(const std::string &vaultd_path, const PeerStart &items, const std::vector<std::string> &args,
                    bool drop_root) {
  std::string vaultd = vaultd_path;
  // Without root there is no user to drop to, so the program then runs from its own place.
  if (drop_root && geteuid() == 0) {
    vaultd = copy_for_dropped_user(vaultd_path, &exec_dir_);
    if (vaultd.empty()) return false;
  }
  int lst = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lst < 0) return false;
  // The port stays 0, so the kernel picks a free one and getsockname reads it back for the connect
  // below.
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof a;
  if (bind(lst, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(lst, 1) != 0 ||
      getsockname(lst, reinterpret_cast<sockaddr *>(&a), &alen) != 0) {
    close(lst);
    return false;
  }
  sock_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The kernel completes the connection from the listener's backlog, so connect returns before
  // accept4 is called and one thread can make both ends.
  if (sock_ < 0 || connect(sock_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(lst);
    return false;
  }
  // Close-on-exec keeps stray copies out of the child. If the agent inherited the peer's end, it
  // would not see the connection close.
  int agent_end = accept4(lst, nullptr, nullptr, SOCK_CLOEXEC);
  close(lst);
  if (agent_end < 0) return false;

  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    close(agent_end);
    return false;
  }
  char tmpl[] = "/tmp/psv_peer_err_XXXXXX";
  // A file, unlike a pipe, cannot fill up and block the agent while nobody reads, and its text is
  // still there after the exit.
  int err = mkstemp(tmpl);
  if (err < 0) return false;
  err_path_ = tmpl;
  const int child_fd = items.child_fd;

  std::vector<std::string> argv_s = {vaultd};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // The pointers go into argv_s, which must not change from here until execv.
  for (std::string &s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // An ignored signal stays ignored across exec, and an earlier start in this process has set
    // SIGPIPE to be ignored.
    signal(SIGPIPE, SIG_DFL);  // the agent starts as its server would start it
    dup2(in[0], 0);
    dup2(err, 2);
    // dup2 clears close-on-exec on the new descriptor, but does nothing when both numbers are
    // equal. In that case the flag has to be cleared by hand, or exec would close the connection.
    if (agent_end != child_fd) {
      dup2(agent_end, child_fd);
    } else {
      fcntl(child_fd, F_SETFD, 0);
    }
    if (drop_root && geteuid() == 0) {
      // The user id goes last: once it is given up, the process may no longer change its groups.
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
      setenv("LD_LIBRARY_PATH", exec_dir_.c_str(), 1);
    }
    execv(argv[0], argv.data());
    // _exit skips the parent's exit handlers and buffered output, which the fork duplicated.
    // wait_exit reports 127 when the program could not be run.
    _exit(127);
  }
  // The parent must let go of the child's ends. With in[0] open, writing to a dead agent would not
  // give EPIPE; with agent_end open, the socket would not show the agent's exit.
  close(in[0]);
  close(err);
  close(agent_end);
  std::string bytes = encode_start(items);
  // An agent that refuses to start (a bad key file, say) may exit before it
  // reads its start items: that is its answer, seen by the caller through the
  // reply and the exit status, so a broken pipe here is no failure of start
  // and must not kill the peer with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  bool ok = write_all(in[1], bytes.data(), bytes.size()) || errno == EPIPE;
  // Closing the pipe gives the agent end of input after the last item, which is how a stream cut
  // by stop_after shows itself.
  close(in[1]);
  return ok;
}

// Gathers one RPC record and decodes it as a successful reply. It has to run before the first call
// through client(), whose reply reader would otherwise meet this record first.
bool Session::first_reply(uint32_t *xid, CtxInfo *info) {
  std::string rec;
  for (;;) {
    uint32_t h;
    if (!read_all(sock_, &h, 4)) return false;
    // The top bit marks the last fragment and the other 31 bits give its length: 0x80000010 is a
    // last fragment of 16 bytes.
    h = ntohl(h);
    size_t n = h & 0x7fffffffu;
    if (n > (1u << 20)) return false;
    size_t at = rec.size();
    rec.resize(at + n);
    if (n > 0 && !read_all(sock_, rec.data() + at, n)) return false;
    if (h & 0x80000000u) break;
  }
  XDR x;
  xdrmem_create(&x, rec.data(), static_cast<u_int>(rec.size()), XDR_DECODE);
  uint32_t dir, rstat, flavor, astat;
  std::string verf;
  char *vp = nullptr;
  u_int vlen = 0;
  // The checks accept a reply (1) that was accepted (0) and succeeded (0). The verifier between
  // them is decoded just to reach what follows, and its allocated bytes are freed below on success
  // and failure alike.
  bool ok = xdr_u_int32_t(&x, xid) && xdr_u_int32_t(&x, &dir) && dir == 1 && xdr_u_int32_t(&x, &rstat) &&
            rstat == 0 && xdr_u_int32_t(&x, &flavor) && xdr_bytes(&x, &vp, &vlen, 400) &&
            xdr_u_int32_t(&x, &astat) && astat == 0 && xdr_peer_ctxinfo(&x, info);
  free(vp);
  xdr_destroy(&x);
  return ok;
}

// Makes the RPC client at the first call and keeps it, so that a credential set by use_recover_key
// holds for the later calls. The session owns the result.
CLIENT *Session::client() {
  if (clnt_ == nullptr) {
    sockaddr_in peer = {};
    socklen_t len = sizeof peer;
    getpeername(sock_, reinterpret_cast<sockaddr *>(&peer), &len);
    netbuf nb = {len, len, &peer};
    // Records go out in fragments of 64 KiB, as a bulk client would send them.
    clnt_ = clnt_vc_create(sock_, &nb, kProg, kVers, 65536, 65536);
  }
  return clnt_;
}

enum clnt_stat Session::call_null() {
  return clnt_call(client(), 0, void_proc(), nullptr,
                   void_proc(), nullptr, kTimeout);
}

// Calls a procedure by number with no arguments and decodes nothing of the result, so the returned
// status is all the caller learns.
enum clnt_stat Session::call_proc(u_long proc) {
  return clnt_call(client(), proc, void_proc(), nullptr,
                   void_proc(), nullptr, kTimeout);
}

enum clnt_stat Session::call_end(int32_t cid, CtxStatus *out) {
  return clnt_call(client(), 2, reinterpret_cast<xdrproc_t>(xdr_int32_t), reinterpret_cast<char *>(&cid),
                   reinterpret_cast<xdrproc_t>(xdr_peer_ctxstatus), reinterpret_cast<char *>(out), kTimeout);
}

namespace {
struct RestartArgs {
  int32_t cid;
  bool pools;
};
// After the context id come the fields of encode_start's third item, zero except for the name
// "again". The pool count is sent just for procedure 15.
bool_t xdr_peer_restart(XDR *x, RestartArgs *r) {
  if (x->x_op != XDR_ENCODE) return TRUE;
  bool ok = put_i32(x, r->cid) && put_i32(x, 0) && put_i32(x, 0) && put_i32(x, 0) && put_u32(x, 0) &&
            put_u32(x, 0) && put_str(x, "again") && put_u32(x, 0);
  if (r->pools) ok = ok && put_u32(x, 0);
  return ok;
}
}  // namespace

enum clnt_stat Session::call_restart(u_long proc, int32_t cid, CtxInfo *out) {
  RestartArgs r = {cid, proc == 15};
  return clnt_call(client(), proc, reinterpret_cast<xdrproc_t>(xdr_peer_restart), reinterpret_cast<char *>(&r),
                   reinterpret_cast<xdrproc_t>(xdr_peer_ctxinfo), reinterpret_cast<char *>(out), kTimeout);
}

enum clnt_stat Session::call_save(int32_t cid, const std::vector<SaveFile> &files, Status *out,
                                  const SaveGenerated *generated) {
  SaveCall c = {cid, &files, generated};
  return clnt_call(client(), 3, reinterpret_cast<xdrproc_t>(xdr_peer_save), reinterpret_cast<char *>(&c),
                   reinterpret_cast<xdrproc_t>(xdr_peer_save_reply), reinterpret_cast<char *>(out), kTimeout);
}

// Writes a save call by hand that breaks off inside its first piece: the header announces the full
// piece size, but at most data_bytes follow. The file must have a piece, as at(0) throws
// otherwise.
bool Session::send_partial_save(int32_t cid, const SaveFile &file, size_t data_bytes, bool keep_open) {
  std::vector<char> buf(1 << 16);
  XDR x;
  // The first four bytes are left free for the record mark, whose length is known only at the end.
  xdrmem_create(&x, buf.data() + 4, static_cast<u_int>(buf.size() - 4), XDR_ENCODE);
  const std::string &piece = file.pieces.at(0);
  data_bytes = std::min(data_bytes, piece.size());
  // The RPC call header: transaction id, call, RPC version 2, program, version and procedure 3,
  // then an empty credential and an empty verifier of two zero words each.
  bool ok = put_u32(&x, 0x77) && put_u32(&x, 0) && put_u32(&x, 2) && put_u32(&x, kProg) && put_u32(&x, kVers) &&
            put_u32(&x, 3) && put_u32(&x, 0) && put_u32(&x, 0) && put_u32(&x, 0) && put_u32(&x, 0) &&
            put_i32(&x, cid) && put_sfhead(&x, 1, file.format, file.name) &&
            (file.format == kFormatAsdf ? put_u32(&x, file.section_type) : put_u32(&x, 1)) &&
            put_u32(&x, static_cast<uint32_t>(piece.size()));
  u_int len = xdr_getpos(&x);
  xdr_destroy(&x);
  if (!ok || len + data_bytes + 4 > buf.size()) return false;
  std::memcpy(buf.data() + 4 + len, piece.data(), data_bytes);
  len += static_cast<u_int>(data_bytes);
  // Closing: not the last fragment, more of the call would follow. Kept
  // open: the last fragment, so the call ends inside the file's data.
  uint32_t h = htonl(keep_open ? len | 0x80000000u : len);
  std::memcpy(buf.data(), &h, 4);
  ok = write_all(sock_, buf.data(), len + 4);
  if (!keep_open) close_connection();
  return ok;
}

// The credential is destroyed first, because clnt_destroy leaves it alone and its pointer is gone
// afterwards. Resetting both members lets the destructor call this again.
void Session::close_connection() {
  if (clnt_ != nullptr) {
    if (clnt_->cl_auth != nullptr) auth_destroy(clnt_->cl_auth);
    clnt_destroy(clnt_);
    clnt_ = nullptr;
  }
  if (sock_ >= 0) {
    close(sock_);
    sock_ = -1;
  }
}

int Session::wait_exit() {
  // A child can be reaped just once, so later calls return the kept result. A death by signal
  // gives -1, like a failed wait.
  if (exit_ != -2) return exit_;
  int st = 0;
  while (waitpid(pid_, &st, 0) < 0) {
    if (errno != EINTR) return exit_ = -1;
  }
  exit_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return exit_;
}

std::string Session::stderr_text() const {
  std::ifstream in(err_path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace psvpeer

namespace psvpeer {

namespace {

// Each level is preceded by its count: entries, groups, pieces. An entry's save time, clone id and
// ssid follow its groups, and get_list reads the same order.
bool put_list(XDR *x, const std::vector<REntry> &list) {
  if (!put_u32(x, static_cast<uint32_t>(list.size()))) return false;
  for (const REntry &e : list) {
    if (!put_u32(x, static_cast<uint32_t>(e.groups.size()))) return false;
    for (const auto &g : e.groups) {
      if (!put_u32(x, static_cast<uint32_t>(g.size()))) return false;
      for (const Piece &p : g) {
        if (!put_u32(x, p.offset) || !put_u32(x, p.length) || !put_u32(x, p.kind)) return false;
      }
    }
    if (!put_u32(x, e.savetime) || !put_u32(x, e.cloneid) || !put_u32(x, e.ssid)) return false;
  }
  return true;
}

bool get_list(XDR *x, std::vector<REntry> *list) {
  uint32_t n;
  // Counts are checked before the resize, so a garbled reply fails here instead of causing a huge
  // allocation. The limits are 4096 entries, 16 groups and 256 pieces.
  if (!xdr_u_int32_t(x, &n) || n > 4096) return false;
  list->resize(n);
  for (REntry &e : *list) {
    uint32_t ng;
    if (!xdr_u_int32_t(x, &ng) || ng > 16) return false;
    e.groups.resize(ng);
    for (auto &g : e.groups) {
      uint32_t np;
      if (!xdr_u_int32_t(x, &np) || np > 256) return false;
      g.resize(np);
      for (Piece &p : g) {
        if (!xdr_u_int32_t(x, &p.offset) || !xdr_u_int32_t(x, &p.length) || !xdr_u_int32_t(x, &p.kind)) return false;
      }
    }
    if (!xdr_u_int32_t(x, &e.savetime) || !xdr_u_int32_t(x, &e.cloneid) || !xdr_u_int32_t(x, &e.ssid)) return false;
  }
  return true;
}

bool get_flag(XDR *x, bool *present) {
  uint32_t f;
  // A value other than 0 or 1 means the decoding has lost its place in the reply.
  if (!xdr_u_int32_t(x, &f) || f > 1) return false;
  *present = f == 1;
  return true;
}

bool get_words(XDR *x, uint32_t *w, int n) {
  for (int i = 0; i < n; ++i) {
    if (!xdr_u_int32_t(x, &w[i])) return false;
  }
  return true;
}

bool get_vol(XDR *x, VolInfo *v) { return xdr_int32_t(x, &v->flags) && get_str(x, &v->text); }

struct QueryCall {
  int32_t cid;
  const std::string *name;
  uint32_t savetime, selector, max;
  bool with_max;
};

// Serves two procedures: call_versions sends the trailing maximum, call_lookup leaves it out.
bool_t xdr_peer_query(XDR *x, QueryCall *c) {
  if (x->x_op != XDR_ENCODE) return TRUE;
  return put_i32(x, c->cid) && put_str(x, *c->name) && put_u32(x, c->savetime) && put_u32(x, c->selector) &&
         (!c->with_max || put_u32(x, c->max));
}

bool_t xdr_peer_versions(XDR *x, VersionsReply *r) {
  if (x->x_op != XDR_DECODE) return TRUE;
  uint32_t n;
  if (!get_status(x, &r->st) || !xdr_u_int32_t(x, &n) || n > 256) return FALSE;
  r->entries.resize(n);
  for (Version &v : r->entries) {
    // The five record words are on the wire only when the flag says so; reading them regardless
    // would swallow the next entry.
    if (!get_vol(x, &v.vol) || !get_flag(x, &v.has_rec) || (v.has_rec && !get_words(x, v.rec, 5))) return FALSE;
  }
  return TRUE;
}

bool_t xdr_peer_lookup(XDR *x, LookupReply *r) {
  if (x->x_op != XDR_DECODE) return TRUE;
  return get_status(x, &r->st) && get_flag(x, &r->has_rec) && (!r->has_rec || get_words(x, r->rec, 5));
}

struct VolumesCall {
  int32_t cid;
  const std::vector<VolQuery> *q;
};

bool_t xdr_peer_volq(XDR *x, VolumesCall *c) {
  if (x->x_op != XDR_ENCODE) return TRUE;
  if (!put_i32(x, c->cid) || !put_u32(x, static_cast<uint32_t>(c->q->size()))) return FALSE;
  for (const VolQuery &q : *c->q) {
    if (!put_u32(x, q.savetime) || !put_u32(x, q.offset) || !put_u32(x, q.length) || !put_u32(x, q.cloneid)) {
      return FALSE;
    }
  }
  return TRUE;
}

bool_t xdr_peer_volumes(XDR *x, VolumesReply *r) {
  if (x->x_op != XDR_DECODE) return TRUE;
  uint32_t n;
  if (!get_status(x, &r->st) || !xdr_u_int32_t(x, &n) || n > 1024) return FALSE;
  r->vols.resize(n);
  for (VolInfo &v : r->vols) {
    if (!get_vol(x, &v)) return FALSE;
  }
  return TRUE;
}

struct ListCall {
  int32_t cid;
  const std::vector<REntry> *list;
  bool with_maxrs;
  int32_t maxrs;
};

// A null list is sent as flag 0 with nothing after it, which differs from an empty list: flag 1
// and count 0.
bool_t xdr_peer_listcall(XDR *x, ListCall *c) {
  if (x->x_op != XDR_ENCODE) return TRUE;
  if (!put_i32(x, c->cid) || !put_u32(x, c->list != nullptr ? 1 : 0)) return FALSE;
  if (c->list != nullptr && !put_list(x, *c->list)) return FALSE;
  return !c->with_maxrs || put_i32(x, c->maxrs);
}

bool_t xdr_peer_rstart(XDR *x, RstartReply *r) {
  if (x->x_op != XDR_DECODE) return TRUE;
  return xdr_int32_t(x, &r->code) && get_str(x, &r->text) && get_flag(x, &r->has_list) &&
         (!r->has_list || get_list(x, &r->list)) && get_flag(x, &r->has_ok) && (!r->has_ok || get_words(x, r->ok, 4));
}

bool get_bytes(XDR *x, std::string *out, u_int max) {
  char *p = nullptr;
  u_int n = 0;
  if (!xdr_bytes(x, &p, &n, max)) return false;
  // For zero bytes the decoder allocates nothing and leaves the pointer null, hence the empty text
  // in its place.
  out->assign(p != nullptr ? p : "", n);
  free(p);
  return true;
}

// Reads files until a zero word, then an optional media status with an optional list. Files are
// appended to the reply, so the caller should pass a fresh one.
bool_t xdr_peer_retrieve(XDR *x, RetrieveReply *r) {
  if (x->x_op != XDR_DECODE) return TRUE;
  if (!get_status(x, &r->st)) return FALSE;
  for (;;) {
    uint32_t more;
    if (!xdr_u_int32_t(x, &more)) return FALSE;
    if (more == 0) break;
    RetrievedFile f;
    if (!xdr_u_int32_t(x, &f.format) || !get_str(x, &f.name)) return FALSE;
    for (;;) {
      uint32_t a, b;
      if (!xdr_u_int32_t(x, &a)) return FALSE;
      if (f.format == kFormatAsdf) {
        if (!xdr_u_int32_t(x, &b)) return FALSE;
        // A first word below 256 ends the file. The second word has been read by then, since this
        // format's end mark is two words wide.
        if (a < 256) break;
        std::string piece(b, '\0');
        if (b > (1u << 24) || !xdr_opaque(x, piece.data(), b)) return FALSE;
        f.pieces.push_back(piece);
        f.data += piece;
      } else {
        // Here the end mark is a single word, and a piece is a counted byte string of at most 9000
        // bytes.
        if (a == 0) break;
        std::string piece;
        if (!get_bytes(x, &piece, 9000)) return FALSE;
        f.pieces.push_back(piece);
        f.data += piece;
      }
    }
    uint32_t kind;
    if (!xdr_u_int32_t(x, &kind) || !get_bytes(x, &f.sum, 64)) return FALSE;
    r->files.push_back(f);
  }
  bool has = false, has_list = false;
  if (!get_flag(x, &has)) return FALSE;
  r->has_status = has;
  if (!has) return TRUE;
  return xdr_int32_t(x, &r->code) && get_str(x, &r->text) && get_flag(x, &has_list) &&
         (!has_list || get_list(x, &r->list));
}

}  // namespace

// Sends the key as the machine name of an AUTH_UNIX credential, in hex because that field is text:
// the bytes 0a ff become "0aff". An empty key goes back to no credential.
void Session::use_recover_key(const std::string &key) {
  CLIENT *c = client();
  if (c->cl_auth != nullptr) auth_destroy(c->cl_auth);
  if (key.empty()) {
    c->cl_auth = authnone_create();
    return;
  }
  std::string hex;
  // The unsigned type matters: a negative char would print as eight digits and be cut to "ff".
  for (unsigned char b : key) {
    char h[3];
    snprintf(h, sizeof h, "%02x", b);
    hex += h;
  }
  c->cl_auth = authunix_create(hex.data(), 0, 0, 0, nullptr);
}

enum clnt_stat Session::call_versions(int32_t cid, const std::string &name, uint32_t savetime, uint32_t selector,
                                      uint32_t max, VersionsReply *out) {
  QueryCall c = {cid, &name, savetime, selector, max, true};
  return clnt_call(client(), 13, reinterpret_cast<xdrproc_t>(xdr_peer_query), reinterpret_cast<char *>(&c),
                   reinterpret_cast<xdrproc_t>(xdr_peer_versions), reinterpret_cast<char *>(out), kTimeout);
}

enum clnt_stat Session::call_lookup(int32_t cid, const std::string &name, uint32_t savetime, uint32_t selector,
                                    LookupReply *out) {
  QueryCall c = {cid, &name, savetime, selector, 0, false};
  return clnt_call(client(), 14, reinterpret_cast<xdrproc_t>(xdr_peer_query), reinterpret_cast<char *>(&c),
                   reinterpret_cast<xdrproc_t>(xdr_peer_lookup), reinterpret_cast<char *>(out), kTimeout);
}

enum clnt_stat Session::call_volumes(int32_t cid, const std::vector<VolQuery> &queries, VolumesReply *out) {
  VolumesCall c = {cid, &queries};
  return clnt_call(client(), 31, reinterpret_cast<xdrproc_t>(xdr_peer_volq), reinterpret_cast<char *>(&c),
                   reinterpret_cast<xdrproc_t>(xdr_peer_volumes), reinterpret_cast<char *>(out), kTimeout);
}

enum clnt_stat Session::call_rstart(int32_t cid, const std::vector<REntry> *list, int32_t maxrs, RstartReply *out) {
  ListCall c = {cid, list, true, maxrs};
  return clnt_call(client(), 16, reinterpret_cast<xdrproc_t>(xdr_peer_listcall), reinterpret_cast<char *>(&c),
                   reinterpret_cast<xdrproc_t>(xdr_peer_rstart), reinterpret_cast<char *>(out), kTimeout);
}

enum clnt_stat Session::call_retrieve(int32_t cid, const std::vector<REntry> *list, RetrieveReply *out) {
  // No maxrs word is sent here, unlike in call_rstart; both share one request filter.
  ListCall c = {cid, list, false, 0};
  return clnt_call(client(), 12, reinterpret_cast<xdrproc_t>(xdr_peer_listcall), reinterpret_cast<char *>(&c),
                   reinterpret_cast<xdrproc_t>(xdr_peer_retrieve), reinterpret_cast<char *>(out), kTimeout);
}

}  // namespace psvpeer
