// Test helpers of the scan's tests: pages built field by field (a
// consistent header and slot table, as the archive page format gives them),
// a fixture over a fresh work directory with the chunk system set up, and a
// scan of archive files through the tape driver with scripted answers.
// Header-only; include it from *_test.cc only.
#pragma once
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "kqutil/vaultscan/arc_codec.h"
#include "kqutil/vaultscan/arc_control.h"
#include "kqutil/vaultscan/arc_init.h"
#include "kqutil/vaultscan/arc_page.h"
#include "kqutil/vaultscan/arc_reserve.h"
#include "kqutil/vaultscan/arc_scan.h"
#include "kqutil/vaultscan/arc_tape.h"
#include "kqutil/vaultscan/arc_test_util.h"

typedef std::vector<uint8_t> arc_bytes;

inline arc_bytes arc_i32(int32_t v) {
  arc_bytes b(4);
  arc_put32(b.data(), v);
  return b;
}

// A page whose slots are packed from offset 24, with pg_frptr after the last
// and pg_frcnt making the count add up to 4068; the stamp is repeated at 4092.
inline arc_bytes arc_make_page(int32_t addr, int32_t flags, const std::vector<arc_bytes> &slots = {},
                               int32_t next = 0, int32_t count = 0, int32_t stamp = 1234) {
  arc_bytes p(ARC_RPAGESIZ, 0);
  arc_put32(&p[0], addr);
  arc_put32(&p[4], stamp);
  arc_put16(&p[8], (int32_t)slots.size());
  arc_put16(&p[10], flags);
  int32_t off = ARC_PG_HEADER, used = 4 * (int32_t)slots.size();
  for (size_t i = 0; i < slots.size(); i++) {
    memcpy(&p[off], slots[i].data(), slots[i].size());
    arc_put16(&p[ARC_PG_STAMP2 - 4 * (i + 1)], off);
    arc_put16(&p[ARC_PG_STAMP2 + 2 - 4 * (i + 1)], (int32_t)slots[i].size());
    off += (int32_t)slots[i].size();
    used += (int32_t)slots[i].size();
  }
  arc_put16(&p[12], off);
  arc_put16(&p[14], ARC_PAGEFREE - used);
  arc_put32(&p[16], next);
  arc_put32(&p[20], count);
  arc_put32(&p[ARC_PG_STAMP2], stamp);
  return p;
}

// A chunk_t record and a dbspace record with the fields the checker reads.
inline arc_bytes arc_chunk_rec(int32_t chunk, int32_t size, int32_t dbspace = 1, int32_t flags = 0) {
  arc_bytes r(ARC_CHUNK_RECORD, 0);
  arc_put16(&r[0], chunk);
  arc_put32(&r[8], size);
  arc_put16(&r[16], dbspace);
  arc_put16(&r[20], flags);
  static const char path[] = "/dev/test";
  arc_put16(&r[22], (int32_t)strlen(path));
  memcpy(&r[24], path, sizeof path);
  return r;
}

inline arc_bytes arc_dbspace_rec(int32_t number, int32_t flags = 0) {
  arc_bytes r(ARC_DBSPACE_RECORD, 0);
  arc_put32(&r[0], number);
  arc_put32(&r[4], flags);
  return r;
}

inline arc_bytes arc_log_rec(int32_t number) {
  arc_bytes r(ARC_LOG_RECORD, 0);
  arc_put16(&r[0], number);
  return r;
}

// In-process scans: checks on, slot level 3, a fresh work directory with the
// chunk system, and the scan, control, tape and reserve state forgotten.
class arc_scan_test : public arc_state_test {
 protected:
  void SetUp() override {
    arc_state_test::SetUp();
    arc_mode = ARC_CHECKS;
    arc_config.slotcheck = 3;
    arc_config.debug = 8;
    arc_scan_reset();
    arc_control_reset();
    arc_tape_reset();
    cs_ = arc_storage_init(1);
    ASSERT_NE(cs_, nullptr);
  }
  void TearDown() override {
    if (arc_tape_answers) fclose(arc_tape_answers);
    arc_tape_answers = nullptr;
    arc_reserve_tables_free();
    arc_state_test::TearDown();
  }

  int32_t scan(const arc_bytes &page) { return arc_scan_page(page.data(), cs_); }
  std::string saved(const std::string &name) { return arc_test_read(work_ + "/SAVE/" + name); }
  bool has_saved(const std::string &name) { return arc_test_exists(work_ + "/SAVE/" + name); }
  // Whether a page was marked in its chunk's bitmap.
  bool marked(uint32_t addr) {
    uint32_t a = addr;
    int32_t count = 1;
    return arc_chunk_test_pages(&a, cs_, &count) == 0;
  }
  // A chunk with a bitmap, as its chunk record makes it.
  void open_chunk(int32_t chunk, int32_t size = 100) {
    arc_bytes r = arc_chunk_rec(chunk, size);
    ASSERT_EQ(arc_chunk_update(r.data(), cs_), 0);
  }

  // Scans tape files through the tape driver: each prompt is answered by
  // answer(tape asked for), which may put another file in place first.
  int32_t scan_tapes(const std::string &device, int32_t block_kb, std::function<std::string(int)> answer) {
    snprintf(arc_config.tape_dev, sizeof arc_config.tape_dev, "%s", device.c_str());
    arc_config.block_size = block_kb * 1024;
    arc_config.driver = ARC_DRIVER_TAPE;
    arc_mode |= ARC_TAPE;
    answer_ = std::move(answer);
    asked_ = 0;
    cookie_io_functions_t io{};
    io.read = [](void *c, char *buf, size_t n) -> ssize_t {
      arc_scan_test *t = (arc_scan_test *)c;
      if (t->pending_.empty()) {
        t->asked_++;
        t->pending_ = t->answer_(t->asked_);
        if (t->pending_.empty()) return 0;
      }
      size_t k = std::min(n, t->pending_.size());
      memcpy(buf, t->pending_.data(), k);
      t->pending_.erase(0, k);
      return (ssize_t)k;
    };
    if (arc_tape_answers) fclose(arc_tape_answers);
    arc_tape_answers = fopencookie(this, "r", io);
    setvbuf(arc_tape_answers, nullptr, _IONBF, 0);
    return arc_scan_archive();
  }

  arc_chunk_system *cs_ = nullptr;
  std::function<std::string(int)> answer_;
  std::string pending_;
  int asked_ = 0;
};

// Counts the lines of the log that contain a text.
inline int arc_count_lines(const std::string &log, const std::string &text) {
  int n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
  return n;
}
