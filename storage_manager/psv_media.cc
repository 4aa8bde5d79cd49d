// Media sessions, the save context and save-set continuation of the stand-in.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage_manager/psv.h"
#include "storage_manager/psv_store.h"
#include "storage_manager/qtr.h"

namespace {

// The media daemon's side of a session: chunks are gathered into blocks of
// 1 MiB, which a thread of their own writes to the save set's data file while
// the agent goes on reading its client (the storage manager's media daemon is
// a process of its own; the agent never waits for the disk).
class BlockWriter {
 public:
  BlockWriter() : thread_([this] { run(); }) {}
  ~BlockWriter() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  void append(int fd, const char *p, size_t n) {
    if (cur_.fd != fd && !cur_.data.empty()) push_current();
    cur_.fd = fd;
    cur_.data.insert(cur_.data.end(), p, p + n);
    if (cur_.data.size() >= kBlock) push_current();
  }

  // Waits until every byte appended is written; false when a write failed
  // since the last drain.
  bool drain() {
    if (!cur_.data.empty()) push_current();
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return queue_.empty() && !busy_; });
    bool ok = !failed_;
    failed_ = false;
    return ok;
  }

 private:
  static constexpr size_t kBlock = 1 << 20;
  static constexpr size_t kQueued = 4;

  struct Block {
    int fd = -1;
    std::vector<char> data;
  };

  void push_current() {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return queue_.size() < kQueued; });
    queue_.push_back(std::move(cur_));
    cur_ = Block();
    if (!free_.empty()) {  // written blocks come back: no fresh pages per block
      cur_.data = std::move(free_.back());
      free_.pop_back();
    } else {
      cur_.data.reserve(kBlock);
    }
    cv_.notify_all();
  }

  void run() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Block b = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lk.unlock();
      bool ok = write_all(b.fd, b.data.data(), b.data.size());
      lk.lock();
      busy_ = false;
      if (!ok) failed_ = true;
      b.data.clear();
      free_.push_back(std::move(b.data));
      cv_.notify_all();
    }
  }

  static bool write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
      ssize_t k = write(fd, p, n);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      p += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Block> queue_;
  std::vector<std::vector<char>> free_;
  Block cur_;
  bool stop_ = false;
  bool busy_ = false;
  bool failed_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace

struct mm_session {
  int (*cb)(int *, void *) = nullptr;
  void *cb_ctx = nullptr;
  uint32_t first = 0;           // first part of the save set, 0 before mm_sstart
  uint32_t part = 0;            // part being written
  std::vector<uint32_t> parts;  // every part, first first
  std::vector<psvstore::media_part> part_recs;  // the same parts: save time, stream base, header
  int data = -1;                // data file of the part being written
  std::unique_ptr<BlockWriter> writer;
  uint64_t received = 0;        // stream bytes received in chunks
  unsigned chunks = 0;
  bool sent = false;
  bool damaged = false;         // a chunk was refused or not stored
};

namespace {

psv_savecontext g_sc;

// Waits for the session's data to be on file; a failed write is a server
// failure of the save.
bool drain(mm_session *mm) {
  if (mm->writer == nullptr || mm->writer->drain()) return true;
  psv_getsc()->srvfail[0] = 1;
  mm->damaged = true;
  return false;
}

bool open_part(mm_session *mm, uint32_t prev, uint32_t savetime) {
  uint32_t ssid = psvstore::next_ssid();
  if (ssid == 0) return false;
  psv_savecontext *sc = psv_getsc();
  std::map<std::string, std::string> rec = {
      {"index", sc->index_name},
      {"name", sc->ssname},
      {"level", std::to_string(sc->level)},
      {"expiry", std::to_string(sc->expiry)},
      {"savetime", std::to_string(savetime)},
      {"continues", std::to_string(prev)},
      {"state", "open"},
      {"pid", std::to_string(getpid())},  // tells a killed save from a running one
  };
  if (!psvstore::write_ss(ssid, rec)) return false;
  drain(mm);
  if (mm->data >= 0) close(mm->data);
  mm->data = open((psvstore::ss_path(ssid) + ".data").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (mm->data < 0) return false;
  mm->part = ssid;
  mm->parts.push_back(ssid);
  mm->part_recs.push_back({ssid, savetime, mm->received, 0});
  return true;
}

bool set_state(uint32_t ssid, const char *state) {
  std::map<std::string, std::string> rec;
  if (!psvstore::read_ss(ssid, rec)) return false;
  rec["state"] = state;
  return psvstore::write_ss(ssid, rec);
}

void put_word(std::string &out, uint32_t v) {
  for (int sh = 24; sh >= 0; sh -= 8) out += static_cast<char>((v >> sh) & 0xff);
}

// The continuation header at the start of a later part: 48 bytes and the
// continued-file name rounded up to 4, as the agent computes its size. It
// holds a save-file header {1, 0x69696969, name} and zeros.
std::string cont_header(const std::string &name) {
  const size_t padded = (name.size() + 3) & ~static_cast<size_t>(3);
  std::string h;
  put_word(h, 1);
  put_word(h, PSV_CONT_KIND);
  put_word(h, static_cast<uint32_t>(name.size()));
  h += name;
  h.resize(48 + padded, '\0');
  return h;
}

// Save sets left "open" by a save that was killed become "interrupted".
void mark_interrupted() {
  DIR *d = opendir((psvstore::root() + "/ss").c_str());
  if (d == nullptr) return;
  while (dirent *e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos || n.size() > 9) continue;
    const uint32_t id = static_cast<uint32_t>(std::stoul(n));
    std::map<std::string, std::string> rec;
    if (psvstore::read_ss(id, rec) && psvstore::save_interrupted(rec)) set_state(id, "interrupted");
  }
  closedir(d);
}

}  // namespace

namespace {

// Makes the save time unique in its index: a time that an index file, a
// pending index of a save that was killed, or another save set of the index
// has is passed over for the next second. With an index session the time is
// reserved by creating its pending index exclusively, so two saves starting
// at once cannot take the same one, and a killed save's leftover never
// receives a later save's entries.
bool unique_savetime(psv_savecontext *sc, uint32_t *t) {
  const std::string dir = psvstore::root() + "/index/" + psvstore::component(sc->index_name);
  if (!psvstore::make_dirs(dir)) return false;
  for (int guard = 0; guard < 1000000; ++guard, ++*t) {
    const std::string base = dir + "/" + std::to_string(*t);
    struct stat st;
    if (stat(base.c_str(), &st) == 0) continue;
    if (psv_ss *other = fetchss_time(sc->index_name, *t, 0)) {
      ss_free(other);
      continue;
    }
    if (sc->isess == nullptr) {
      if (stat((base + ".pending").c_str(), &st) == 0) continue;
      return true;
    }
    int fd = open((base + ".pending").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

}  // namespace

extern "C" {

psv_savecontext *psv_getsc(void) { return &g_sc; }

void psv_sc_init(psv_savecontext *sc) {
  std::memset(sc, 0, sizeof *sc);
  sc->cutoff = PSV_NO_CUTOFF;
  sc->ssid = UINT32_MAX;
  sc->ssid_copy = UINT32_MAX;
}

void gen_ctxstatus(psv_savecontext *sc, ctxstatus *reply, int save) {
  reply->ssid = save ? sc->ssid : 0;
  reply->savetime = sc->savetime;
  // Bytes of the save stream, those still buffered included.
  reply->bytes = save && sc->stream_open ? xdrfr_bytes(&sc->stream) : 0;
}

pb_error *mm_pconn(mm_session **out, const pelmsvc_parms *parms, const pelmauth_ocred *cred, int) {
  *out = nullptr;
  if (parms == nullptr) return err_setstr(0, EINVAL, "no media service parameters");
  if (pb_error *e = psvstore::check_credential(cred)) return e;
  if (psv_fault("mm_pconn")) return err_setstr(0, ECONNREFUSED, "media service refused the connection");
  mark_interrupted();
  *out = new mm_session();
  (*out)->writer = std::make_unique<BlockWriter>();
  psv_journal("mm_pconn vers=%u", parms->vers);
  return nullptr;
}

void mm_set_callback(mm_session *mm, int (*cb)(int *, void *), void *ctx) {
  mm->cb = cb;
  mm->cb_ctx = ctx;
}

pb_error *mm_sstart(mm_session *mm, mm_ssrec *rec, uint32_t session_time, uint32_t *ssid) {
  if (psv_fault("mm_sstart")) return err_setstr(0, ENOSPC, "no volume available for the save set");
  psv_savecontext *sc = psv_getsc();
  if (sc->savetime == 0) sc->savetime = session_time;
  if (!unique_savetime(sc, &sc->savetime)) return err_set(0, errno != 0 ? errno : EIO);
  rec->savetime = sc->savetime;
  if (!open_part(mm, 0, sc->savetime)) return err_set(0, errno != 0 ? errno : EIO);
  mm->first = mm->part;
  *ssid = mm->first;
  psv_journal("mm_sstart ssid=%u savetime=%u", mm->first, rec->savetime);
  return nullptr;
}

pb_error *mm_chunk2(mm_session *mm, const mm_chunk *chunk) {
  if (mm->first == 0 || mm->data < 0) return err_setstr(0, EINVAL, "no save set started");
  if (psv_fault("mm_chunk2")) {
    mm->damaged = true;
    return err_setstr(0, EIO, "media daemon rejected chunk %u", chunk->seq);
  }
  if (chunk->offset != static_cast<uint32_t>(mm->received)) {
    return err_setstr(0, EINVAL, "chunk %u at offset %u, expected %llu", chunk->seq, chunk->offset,
                      static_cast<unsigned long long>(mm->received));
  }
  if (chunk->len > 0) mm->writer->append(mm->data, chunk->data, chunk->len);
  if (psv_fault("mmd_write")) {
    psv_getsc()->srvfail[0] = 1;
    mm->damaged = true;
  }
  mm->received += chunk->len;
  if (++mm->chunks % 64 == 0 && mm->cb != nullptr) {
    int event = 1;
    mm->cb(&event, mm->cb_ctx);
  }
  return nullptr;
}

pb_error *mm_send(mm_session *mm, uint32_t ssid, int, int32_t) {
  psv_savecontext *sc = psv_getsc();
  if (ssid != mm->first) return err_setstr(0, EINVAL, "save set %u is not this session's", ssid);
  if (sc->stream_open && !xdrfr_flush(&sc->stream, 1)) {
    return err_setstr(0, EIO, "save stream of save set %u failed", ssid);
  }
  if (psv_fault("mm_send")) return err_setstr(0, EIO, "media daemon failed to send save set %u", ssid);
  // The last part ends with the media side's end word (a zero), after the
  // stream: what the media database's sizes of a series count on.
  if (mm->data >= 0) {
    static const char end_word[4] = {0, 0, 0, 0};
    mm->writer->append(mm->data, end_word, sizeof end_word);
  }
  if (!drain(mm)) return err_setstr(0, EIO, "media daemon failed to store save set %u", ssid);
  // A save set with a refused or lost chunk is kept, but never as complete.
  const char *state = mm->damaged ? "incomplete" : "sent";
  for (uint32_t part : mm->parts) {
    if (!set_state(part, state)) return err_setstr(0, EIO, "cannot record save set %u", part);
  }
  mm->sent = true;
  psv_journal("mm_send ssid=%u parts=%zu bytes=%llu", ssid, mm->parts.size(),
              static_cast<unsigned long long>(mm->received));
  return nullptr;
}

void mm_exit(mm_session *mm) {
  if (mm == nullptr) return;
  drain(mm);
  if (mm->data >= 0) close(mm->data);
  if (!mm->sent) {
    for (uint32_t part : mm->parts) set_state(part, "aborted");
  }
  psvstore::media_forget(mm);
  psv_journal("mm_exit sent=%d", mm->sent ? 1 : 0);
  delete mm;
}

bool_t sscont(XDR *media, int, char *buf) {
  auto *sc = static_cast<psv_savecontext *>(xdrfr_owner(media));
  if (sc == nullptr || sc->mm == nullptr) {
    snprintf(buf, 256, "no media session");
    return FALSE;
  }
  if (!xdrfr_flush(media, 1)) {
    snprintf(buf, 256, "save stream failed");
    return FALSE;
  }
  if (psv_fault("sscont")) {
    snprintf(buf, 256, "no volume for the continuation");
    return FALSE;
  }
  // The next part is a save set of its own with a save time of its own (the
  // next free one after the previous part's). Its data file begins with the
  // continuation header that names the part it continues; the stream goes
  // on after it.
  mm_session *mm = sc->mm;
  const psvstore::media_part last = mm->part_recs.back();
  uint32_t t = last.savetime + 1;
  if (!unique_savetime(sc, &t)) {
    snprintf(buf, 256, "cannot start a continuation: %s", strerror(errno != 0 ? errno : EIO));
    return FALSE;
  }
  if (sc->isess != nullptr) psvstore::index_use_time(sc->isess, t);
  uint32_t prev = mm->part;
  if (!open_part(mm, prev, t)) {
    snprintf(buf, 256, "cannot start a continuation: %s", strerror(errno != 0 ? errno : EIO));
    return FALSE;
  }
  const std::string header = cont_header(psvstore::cont_name(last.ssid, last.savetime));
  mm->writer->append(mm->data, header.data(), header.size());
  mm->part_recs.back().header = static_cast<uint32_t>(header.size());
  psv_journal("sscont ssid=%u continues=%u at=%llu", sc->mm->part, prev,
              static_cast<unsigned long long>(sc->bytecount));
  sc->bytecount = 0;
  return TRUE;
}

}  // extern "C"

namespace psvstore {

std::vector<media_part> media_parts(mm_session *mm) { return mm != nullptr ? mm->part_recs : std::vector<media_part>(); }

std::string cont_name(uint32_t ssid, uint32_t savetime) {
  char name[128];
  snprintf(name, sizeof name, "<continued save file from ssid %9ld, savetime %9ld>", static_cast<long>(ssid),
           static_cast<long>(savetime));
  return name;
}

}  // namespace psvstore
