// The message buffer's writers and readers on the road the request and reply
// code takes (the inline forms while the buffer has room), beside a plain
// codec that stores the same big-endian bytes with memcpy, checking the room
// of each field as the message buffer does, in the same run.
// Each iteration moves 1024 values through a 16 KiB buffer; the message
// buffer's cursors are wound back between iterations, so no flush or
// receive is timed (a fake association hands out the buffer).
//   BM_Msgbuf_Put16 / BM_Plain_Put16      16-bit values
//   BM_Msgbuf_Put32 / BM_Plain_Put32      32-bit values
//   BM_Msgbuf_PutString / BM_Plain_PutString   strings of 1..16 bytes with length and pad
//   BM_Msgbuf_Get16, Get32, GetString / BM_Plain_...   the same read back
// The BM_Paired_* rows time both codecs alternately per iteration and report
// their ratio (msgbuf / plain), which a busy machine disturbs less; the
// BM_Paired_Seq* rows do the same with the message buffer's writer and
// reader sequences (msgbuf_wseq, msgbuf_rseq), the form for runs of fields,
// and the BM_Paired_Run* rows through reserved runs of 16 fixed-size fields
// beside the plain codec in the same runs (one room check per run on both
// sides).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "sqlclient/sql_test_env.h"

namespace {

enum { VALUES = 1024, AREA = 16384 };

// The plain codec checks the room of each field as every codec writing into
// (or reading from) a bounded buffer must, as the message buffer's forms do;
// a field that does not fit winds it back to the start of its area (a flush
// would hand it an empty one). The loops below never get there. The cursor
// stays in a local: the call out takes and gives back plain values.
struct plain_codec {
  unsigned char *cur;
  unsigned char *end;
  unsigned char *start;
};

__attribute__((noinline)) unsigned char *plain_rewind(unsigned char *start) {
  asm volatile("" ::: "memory");
  return start;
}
// C false: the codec that checks nothing, for the rows that show what the
// room checks themselves cost (the *Unchecked rows).
template <bool C = true>
inline void plain_need(plain_codec *c, size_t n) {
  if (C && __builtin_expect(static_cast<size_t>(c->end - c->cur) < n, 0)) c->cur = plain_rewind(c->start);
}

inline void plain_store16(plain_codec *c, int32_t v) {
  const uint16_t be = htons(static_cast<uint16_t>(v));
  memcpy(c->cur, &be, 2);
  c->cur += 2;
}
inline void plain_store32(plain_codec *c, int32_t v) {
  const uint32_t be = htonl(static_cast<uint32_t>(v));
  memcpy(c->cur, &be, 4);
  c->cur += 4;
}
template <bool C = true>
inline void plain_put16(plain_codec *c, int32_t v) {
  plain_need<C>(c, 2);
  plain_store16(c, v);
}
template <bool C = true>
inline void plain_put32(plain_codec *c, int32_t v) {
  plain_need<C>(c, 4);
  plain_store32(c, v);
}
template <bool C = true>
inline void plain_put_string(plain_codec *c, const char *s, uint32_t n) {
  plain_need<C>(c, 2 + n + (n & 1));
  plain_store16(c, static_cast<int32_t>(n));
  memcpy(c->cur, s, n);
  c->cur += n;
  if (n & 1) *c->cur++ = 0;
}
inline int32_t plain_take16(plain_codec *c) {
  uint16_t be;
  memcpy(&be, c->cur, 2);
  c->cur += 2;
  return static_cast<int16_t>(ntohs(be));
}
inline int32_t plain_take32(plain_codec *c) {
  uint32_t be;
  memcpy(&be, c->cur, 4);
  c->cur += 4;
  return static_cast<int32_t>(ntohl(be));
}
template <bool C = true>
inline int32_t plain_get16(plain_codec *c) {
  plain_need<C>(c, 2);
  return plain_take16(c);
}
template <bool C = true>
inline int32_t plain_get32(plain_codec *c) {
  plain_need<C>(c, 4);
  return plain_take32(c);
}
template <bool C = true>
inline void plain_get_string(plain_codec *c, char *dst) {
  const uint32_t n = static_cast<uint32_t>(plain_get16<C>(c)) & 0xFFFF;
  plain_need<C>(c, n + (n & 1));
  memcpy(dst, c->cur, n);
  c->cur += n + (n & 1);
}

const char k_text[] = "abcdefghijklmnop";

// Each value passes an opaque step in both codecs, as a request's fields
// come from its caller: the compiler can neither fold the loop nor turn it
// into vector stores, so the rows compare the per-field cost.
inline int32_t opaque(int32_t v) {
  asm volatile("" : "+r"(v));
  return v;
}

struct fixture {
  sqltest::fake_assoc fake;
  conn_rec *conn = nullptr;
  msgbuf *buf = nullptr;
  std::vector<unsigned char> reply;
  fixture() {
    sqltest::reset_all();
    fake.send_size = AREA;
    conn = sqltest::fake_connection(&fake);
    buf = conn ? conn->buf : nullptr;
  }
  ~fixture() { sqltest::reset_all(); }
  void rewind_send() {
    buf->send_cursor = buf->send_start = buf->send_base;
    buf->send_space = AREA;
  }
  void rewind_recv(unsigned char *data, int32_t len) {
    buf->recv_cursor = buf->recv_start = data;
    buf->recv_count = len;
  }
};

enum kind { K16, K32, KSTR };

// Each codec's loop is its own function, made for one kind of value and
// never inlined into the timing loop, so that every row times the same
// shape of code for both codecs.

template <kind k>
__attribute__((noinline)) void msgbuf_puts_k(fixture &f) {
  f.rewind_send();
  msgbuf *b = f.buf;
  for (int i = 0; i < VALUES; ++i) {
    if (k == K16) msgbuf_iput_int16(opaque(i), b);
    else if (k == K32) msgbuf_iput_int32(opaque(i * 65537), b);
    else msgbuf_iput_string(k_text, static_cast<uint32_t>(opaque(1 + (i & 15))), b);
  }
  benchmark::DoNotOptimize(b->send_cursor);
}

void msgbuf_puts(fixture &f, kind k) {
  if (k == K16) msgbuf_puts_k<K16>(f);
  else if (k == K32) msgbuf_puts_k<K32>(f);
  else msgbuf_puts_k<KSTR>(f);
}

template <kind k, bool C = true>
__attribute__((noinline)) void plain_puts_k(unsigned char *area) {
  plain_codec c{area, area + AREA, area};
  for (int i = 0; i < VALUES; ++i) {
    if (k == K16) plain_put16<C>(&c, opaque(i));
    else if (k == K32) plain_put32<C>(&c, opaque(i * 65537));
    else plain_put_string<C>(&c, k_text, static_cast<uint32_t>(opaque(1 + (i & 15))));
  }
  benchmark::DoNotOptimize(c.cur);
  benchmark::ClobberMemory();
}

void plain_puts(unsigned char *area, kind k, bool checked = true) {
  if (!checked) {
    if (k == K16) plain_puts_k<K16, false>(area);
    else if (k == K32) plain_puts_k<K32, false>(area);
    else plain_puts_k<KSTR, false>(area);
  } else if (k == K16) {
    plain_puts_k<K16>(area);
  } else if (k == K32) {
    plain_puts_k<K32>(area);
  } else {
    plain_puts_k<KSTR>(area);
  }
}

// The bytes the readers read: what the writers wrote.
std::vector<unsigned char> image(kind k) {
  std::vector<unsigned char> area(AREA);
  plain_puts(area.data(), k);
  return area;
}

// The same through a writer sequence (cursor and space in locals).
template <kind k>
__attribute__((noinline)) void msgbuf_seq_puts_k(fixture &f) {
  f.rewind_send();
  msgbuf_wseq s = msgbuf_wseq_begin(f.buf);
  for (int i = 0; i < VALUES; ++i) {
    if (k == K16) msgbuf_wseq_put_int16(&s, opaque(i));
    else if (k == K32) msgbuf_wseq_put_int32(&s, opaque(i * 65537));
    else msgbuf_wseq_put_string(&s, k_text, static_cast<uint32_t>(opaque(1 + (i & 15))));
  }
  msgbuf_wseq_end(&s);
  benchmark::DoNotOptimize(f.buf->send_cursor);
  benchmark::ClobberMemory();
}

void msgbuf_seq_puts(fixture &f, kind k) {
  if (k == K16) msgbuf_seq_puts_k<K16>(f);
  else if (k == K32) msgbuf_seq_puts_k<K32>(f);
  else msgbuf_seq_puts_k<KSTR>(f);
}

template <kind k>
__attribute__((noinline)) int64_t msgbuf_seq_gets_k(fixture &f, unsigned char *data) {
  f.rewind_recv(data, AREA);
  msgbuf_rseq s = msgbuf_rseq_begin(f.buf);
  int64_t sum = 0;
  char text[32];
  for (int i = 0; i < VALUES; ++i) {
    if (k == K16) {
      sum += opaque(msgbuf_rseq_get_int16(&s));
    } else if (k == K32) {
      sum += opaque(msgbuf_rseq_get_int32(&s));
    } else {
      const uint32_t n = static_cast<uint32_t>(msgbuf_rseq_get_uint16(&s));
      msgbuf_rseq_get_padded(&s, text, n);
      sum += text[0];
    }
  }
  msgbuf_rseq_end(&s);
  return sum;
}

int64_t msgbuf_seq_gets(fixture &f, kind k, unsigned char *data) {
  return k == K16 ? msgbuf_seq_gets_k<K16>(f, data) : k == K32 ? msgbuf_seq_gets_k<K32>(f, data) : msgbuf_seq_gets_k<KSTR>(f, data);
}

// Runs of RUN fixed-size fields (a row of integer columns) through a reserved
// run: one room check per run, then the stores (takes) without a check; a run
// that does not fit goes through the checked sequence forms.
enum { RUN = 16 };

template <kind k>
__attribute__((noinline)) void msgbuf_run_puts_k(fixture &f) {
  f.rewind_send();
  msgbuf_wseq s = msgbuf_wseq_begin(f.buf);
  constexpr uint32_t width = k == K16 ? 2 : 4;
  for (int i = 0; i < VALUES; i += RUN) {
    if (msgbuf_wseq_reserve(&s, RUN * width)) {
      for (int j = i; j < i + RUN; ++j) {
        if (k == K16) msgbuf_wseq_store_int16(&s, opaque(j));
        else msgbuf_wseq_store_int32(&s, opaque(j * 65537));
      }
    } else {
      for (int j = i; j < i + RUN; ++j) {
        if (k == K16) msgbuf_wseq_put_int16(&s, opaque(j));
        else msgbuf_wseq_put_int32(&s, opaque(j * 65537));
      }
    }
  }
  msgbuf_wseq_end(&s);
  benchmark::DoNotOptimize(f.buf->send_cursor);
  benchmark::ClobberMemory();
}

template <kind k>
__attribute__((noinline)) int64_t msgbuf_run_gets_k(fixture &f, unsigned char *data) {
  f.rewind_recv(data, AREA);
  msgbuf_rseq s = msgbuf_rseq_begin(f.buf);
  constexpr uint32_t width = k == K16 ? 2 : 4;
  int64_t sum = 0;
  for (int i = 0; i < VALUES; i += RUN) {
    if (msgbuf_rseq_reserve(&s, RUN * width)) {
      for (int j = 0; j < RUN; ++j) sum += opaque(k == K16 ? msgbuf_rseq_take_int16(&s) : msgbuf_rseq_take_int32(&s));
    } else {
      for (int j = 0; j < RUN; ++j) sum += opaque(k == K16 ? msgbuf_rseq_get_int16(&s) : msgbuf_rseq_get_int32(&s));
    }
  }
  msgbuf_rseq_end(&s);
  return sum;
}

// The plain codec through the same runs, one room check per run, so that
// both sides have the same loop shape (an inner loop of RUN fields ended
// every RUN values costs as much again as the stores on this machine,
// beside a plain loop over all of them).
template <kind k>
__attribute__((noinline)) void plain_run_puts_k(unsigned char *area) {
  plain_codec c{area, area + AREA, area};
  constexpr size_t width = k == K16 ? 2 : 4;
  for (int i = 0; i < VALUES; i += RUN) {
    plain_need(&c, RUN * width);
    for (int j = i; j < i + RUN; ++j) {
      if (k == K16) plain_store16(&c, opaque(j));
      else plain_store32(&c, opaque(j * 65537));
    }
  }
  benchmark::DoNotOptimize(c.cur);
  benchmark::ClobberMemory();
}

template <kind k>
__attribute__((noinline)) int64_t plain_run_gets_k(unsigned char *data) {
  plain_codec c{data, data + AREA, data};
  int64_t sum = 0;
  constexpr size_t width = k == K16 ? 2 : 4;
  for (int i = 0; i < VALUES; i += RUN) {
    plain_need(&c, RUN * width);
    for (int j = 0; j < RUN; ++j) sum += opaque(k == K16 ? plain_take16(&c) : plain_take32(&c));
  }
  return sum;
}

template <kind k>
__attribute__((noinline)) int64_t msgbuf_gets_k(fixture &f, unsigned char *data) {
  f.rewind_recv(data, AREA);
  msgbuf *b = f.buf;
  int64_t sum = 0;
  char text[32];
  for (int i = 0; i < VALUES; ++i) {
    if (k == K16) {
      sum += opaque(msgbuf_iget_int16(b));
    } else if (k == K32) {
      sum += opaque(msgbuf_iget_int32(b));
    } else {
      const uint32_t n = static_cast<uint32_t>(msgbuf_iget_uint16(b));
      msgbuf_iget_padded(text, n, b);
      sum += text[0];
    }
  }
  return sum;
}

int64_t msgbuf_gets(fixture &f, kind k, unsigned char *data) {
  return k == K16 ? msgbuf_gets_k<K16>(f, data) : k == K32 ? msgbuf_gets_k<K32>(f, data) : msgbuf_gets_k<KSTR>(f, data);
}

template <kind k, bool C = true>
__attribute__((noinline)) int64_t plain_gets_k(unsigned char *data) {
  plain_codec c{data, data + AREA, data};
  int64_t sum = 0;
  char text[32];
  for (int i = 0; i < VALUES; ++i) {
    if (k == K16) sum += opaque(plain_get16<C>(&c));
    else if (k == K32) sum += opaque(plain_get32<C>(&c));
    else {
      plain_get_string<C>(&c, text);
      sum += text[0];
    }
  }
  return sum;
}

int64_t plain_gets(kind k, unsigned char *data, bool checked = true) {
  if (!checked)
    return k == K16   ? plain_gets_k<K16, false>(data)
           : k == K32 ? plain_gets_k<K32, false>(data)
                      : plain_gets_k<KSTR, false>(data);
  return k == K16 ? plain_gets_k<K16>(data) : k == K32 ? plain_gets_k<K32>(data) : plain_gets_k<KSTR>(data);
}

void BM_Msgbuf_Put(benchmark::State &state, kind k) {
  fixture f;
  if (!f.buf) {
    state.SkipWithError("no connection");
    return;
  }
  for (auto _ : state) msgbuf_puts(f, k);
  state.SetItemsProcessed(state.iterations() * VALUES);
}

void BM_Plain_Put(benchmark::State &state, kind k) {
  std::vector<unsigned char> area(AREA);
  for (auto _ : state) plain_puts(area.data(), k);
  state.SetItemsProcessed(state.iterations() * VALUES);
}

void BM_Msgbuf_Get(benchmark::State &state, kind k) {
  fixture f;
  if (!f.buf) {
    state.SkipWithError("no connection");
    return;
  }
  std::vector<unsigned char> data = image(k);
  for (auto _ : state) benchmark::DoNotOptimize(msgbuf_gets(f, k, data.data()));
  state.SetItemsProcessed(state.iterations() * VALUES);
}

void BM_Plain_Get(benchmark::State &state, kind k) {
  std::vector<unsigned char> data = image(k);
  for (auto _ : state) benchmark::DoNotOptimize(plain_gets(k, data.data()));
  state.SetItemsProcessed(state.iterations() * VALUES);
}

// The message buffer's roads: one field at a time (the inline forms), a
// writer or reader sequence, a reserved run (fixed-size fields only).
enum road { ONE, SEQ, RESERVED };

void msgbuf_side(fixture &f, kind k, bool put, road r, unsigned char *data) {
  if (r == RESERVED) {
    if (put) k == K16 ? msgbuf_run_puts_k<K16>(f) : msgbuf_run_puts_k<K32>(f);
    else benchmark::DoNotOptimize(k == K16 ? msgbuf_run_gets_k<K16>(f, data) : msgbuf_run_gets_k<K32>(f, data));
  } else if (put) {
    r == SEQ ? msgbuf_seq_puts(f, k) : msgbuf_puts(f, k);
  } else {
    benchmark::DoNotOptimize(r == SEQ ? msgbuf_seq_gets(f, k, data) : msgbuf_gets(f, k, data));
  }
}

void plain_side(kind k, bool put, road r, unsigned char *area, unsigned char *data, bool checked) {
  if (r == RESERVED) {
    if (put) k == K16 ? plain_run_puts_k<K16>(area) : plain_run_puts_k<K32>(area);
    else benchmark::DoNotOptimize(k == K16 ? plain_run_gets_k<K16>(data) : plain_run_gets_k<K32>(data));
  } else if (put) {
    plain_puts(area, k, checked);
  } else {
    benchmark::DoNotOptimize(plain_gets(k, data, checked));
  }
}

// Both codecs alternately; the ratio of their total times. checked false
// pairs the message buffer with the plain codec that checks no room.
void BM_Paired(benchmark::State &state, kind k, bool put, road r = ONE, bool checked = true) {
  fixture f;
  if (!f.buf) {
    state.SkipWithError("no connection");
    return;
  }
  std::vector<unsigned char> data = image(k);
  std::vector<unsigned char> area(AREA);
  using clock = std::chrono::steady_clock;
  clock::duration a{}, p{};
  // The codec that runs second in an iteration is timed differently from
  // the first (stores of the first still draining, the clock read between):
  // the order swaps every iteration so neither side carries that.
  bool msgbuf_first = true;
  for (auto _ : state) {
    auto t0 = clock::now();
    if (msgbuf_first) msgbuf_side(f, k, put, r, data.data());
    else plain_side(k, put, r, area.data(), data.data(), checked);
    auto t1 = clock::now();
    if (msgbuf_first) plain_side(k, put, r, area.data(), data.data(), checked);
    else msgbuf_side(f, k, put, r, data.data());
    auto t2 = clock::now();
    a += msgbuf_first ? t1 - t0 : t2 - t1;
    p += msgbuf_first ? t2 - t1 : t1 - t0;
    msgbuf_first = !msgbuf_first;
  }
  state.counters["ratio"] = p.count() ? static_cast<double>(a.count()) / static_cast<double>(p.count()) : 0;
}

BENCHMARK_CAPTURE(BM_Msgbuf_Put, 16, K16);
BENCHMARK_CAPTURE(BM_Plain_Put, 16, K16);
BENCHMARK_CAPTURE(BM_Msgbuf_Put, 32, K32);
BENCHMARK_CAPTURE(BM_Plain_Put, 32, K32);
BENCHMARK_CAPTURE(BM_Msgbuf_Put, String, KSTR);
BENCHMARK_CAPTURE(BM_Plain_Put, String, KSTR);
BENCHMARK_CAPTURE(BM_Msgbuf_Get, 16, K16);
BENCHMARK_CAPTURE(BM_Plain_Get, 16, K16);
BENCHMARK_CAPTURE(BM_Msgbuf_Get, 32, K32);
BENCHMARK_CAPTURE(BM_Plain_Get, 32, K32);
BENCHMARK_CAPTURE(BM_Msgbuf_Get, String, KSTR);
BENCHMARK_CAPTURE(BM_Plain_Get, String, KSTR);
BENCHMARK_CAPTURE(BM_Paired, Put16, K16, true);
BENCHMARK_CAPTURE(BM_Paired, Put32, K32, true);
BENCHMARK_CAPTURE(BM_Paired, PutString, KSTR, true);
BENCHMARK_CAPTURE(BM_Paired, Get16, K16, false);
BENCHMARK_CAPTURE(BM_Paired, Get32, K32, false);
BENCHMARK_CAPTURE(BM_Paired, GetString, KSTR, false);
BENCHMARK_CAPTURE(BM_Paired, SeqPut16, K16, true, SEQ);
BENCHMARK_CAPTURE(BM_Paired, SeqPut32, K32, true, SEQ);
BENCHMARK_CAPTURE(BM_Paired, SeqPutString, KSTR, true, SEQ);
BENCHMARK_CAPTURE(BM_Paired, SeqGet16, K16, false, SEQ);
BENCHMARK_CAPTURE(BM_Paired, SeqGet32, K32, false, SEQ);
BENCHMARK_CAPTURE(BM_Paired, SeqGetString, KSTR, false, SEQ);
BENCHMARK_CAPTURE(BM_Paired, Put16Unchecked, K16, true, ONE, false);
BENCHMARK_CAPTURE(BM_Paired, Put32Unchecked, K32, true, ONE, false);
BENCHMARK_CAPTURE(BM_Paired, PutStringUnchecked, KSTR, true, ONE, false);
BENCHMARK_CAPTURE(BM_Paired, Get16Unchecked, K16, false, ONE, false);
BENCHMARK_CAPTURE(BM_Paired, Get32Unchecked, K32, false, ONE, false);
BENCHMARK_CAPTURE(BM_Paired, GetStringUnchecked, KSTR, false, ONE, false);
BENCHMARK_CAPTURE(BM_Paired, RunPut16, K16, true, RESERVED);
BENCHMARK_CAPTURE(BM_Paired, RunPut32, K32, true, RESERVED);
BENCHMARK_CAPTURE(BM_Paired, RunGet16, K16, false, RESERVED);
BENCHMARK_CAPTURE(BM_Paired, RunGet32, K32, false, RESERVED);

}  // namespace
