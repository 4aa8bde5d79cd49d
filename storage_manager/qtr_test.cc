// The XDR streams and transport calls that LIBQTR adds to libtirpc.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "storage_manager/qtr.h"

namespace {

// One recorded call of the write callback, with the bytes copied out so they outlive the reuse of
// the buffer.
struct Chunk {
  std::string data;
  u_int offset;
  u_int final;
  u_int seq;
};

struct Owner {
  XDR xdrs;  // first member, as xdrfrw2_create requires
  std::vector<Chunk> chunks;
  // Kept small so that short inputs already cross a buffer boundary.
  char buf[16];
};

// Records each handover except the opening request for a buffer, which carries no data. Giving
// back the same buffer is fine because its content has been copied by then.
int collect(xdrfr_info *info, char *buf, u_int len, u_int offset, u_int final, char **next, u_int *room) {
  auto *o = static_cast<Owner *>(info->owner);
  if (buf != nullptr && (len > 0 || final)) o->chunks.push_back({std::string(buf, len), offset, final, info->seq});
  *next = o->buf;
  *room = sizeof o->buf;
  return 1;
}

TEST(QtrStreams, MediaStreamHandsOverFullBuffersWithOffsetsAndCounts) {
  Owner o;
  ASSERT_TRUE(xdrfrw2_create(&o, nullptr, collect));
  EXPECT_EQ(xdrfr_owner(&o.xdrs), &o);
  uint64_t counted = 0;
  xdrfr_count(&o.xdrs, &counted);
  std::string text = "abcdefghijklmnopqrstuvwxyz0123456789";  // 36 bytes: two full buffers and 4
  char *p = text.data();
  ASSERT_TRUE(xdr_opaque(&o.xdrs, p, static_cast<u_int>(text.size())));
  xdrfr_count(&o.xdrs, nullptr);
  int32_t w = 7;
  ASSERT_TRUE(xdr_int32_t(&o.xdrs, &w));
  EXPECT_EQ(counted, text.size());
  ASSERT_TRUE(xdrfr_flush(&o.xdrs, 1));
  // The stream holds 36 text bytes and a 4-byte integer, 40 in all. With 16-byte buffers that
  // gives chunks of 16, 16 and 8 bytes at offsets 0, 16 and 32, and only the flushed one is final.
  // The counter stays at 36 because counting stopped before the integer.
  ASSERT_EQ(o.chunks.size(), 3u);
  std::string all;
  for (size_t i = 0; i < o.chunks.size(); ++i) {
    EXPECT_EQ(o.chunks[i].offset, all.size());
    EXPECT_EQ(o.chunks[i].final, i == 2 ? 1u : 0u);
    all += o.chunks[i].data;
  }
  EXPECT_EQ(all, text + std::string("\0\0\0\7", 4));
  EXPECT_EQ(XDR_GETPOS(&o.xdrs), 40u);
  EXPECT_EQ(xdrfr_bytes(&o.xdrs), 40u);
  xdr_destroy(&o.xdrs);
}

TEST(QtrStreams, SpliceMovesBytesAndPaddingAndFailsOnShortInput) {
  // The lengths cover no data, short data with 3 bytes of padding (1 and 5), exactly one full
  // buffer (16), and data that needs a third buffer (33).
  for (u_int len : {0u, 1u, 5u, 16u, 33u}) {
    SCOPED_TRACE(len);
    std::string src;
    for (u_int i = 0; i < len; ++i) src += static_cast<char>('A' + i % 26);
    src.append((4 - len % 4) % 4, 'x');  // padding as sent; the copy writes zeros
    src += std::string("\0\0\0\x2a", 4);
    XDR in;
    xdrmem_create(&in, src.data(), static_cast<u_int>(src.size()), XDR_DECODE);
    Owner o;
    ASSERT_TRUE(xdrfrw2_create(&o, nullptr, collect));
    ASSERT_TRUE(xdrrec_splice(&in, &o.xdrs, len));
    int32_t after = 0;
    ASSERT_TRUE(xdr_int32_t(&in, &after));
    EXPECT_EQ(after, 42);  // the source's padding was consumed
    ASSERT_TRUE(xdrfr_flush(&o.xdrs, 1));
    std::string out;
    for (const Chunk &c : o.chunks) out += c.data;
    std::string want = src.substr(0, len);
    want.append((4 - len % 4) % 4, '\0');
    EXPECT_EQ(out, want);
    xdr_destroy(&o.xdrs);
    XDR short_in;
    xdrmem_create(&short_in, src.data(), len, XDR_DECODE);
    Owner o2;
    ASSERT_TRUE(xdrfrw2_create(&o2, nullptr, collect));
    // The source ends after len bytes, so asking for 4 more must fail for each length, including
    // zero.
    EXPECT_FALSE(xdrrec_splice(&short_in, &o2.xdrs, len + 4));
    xdr_destroy(&o2.xdrs);
  }
}

TEST(QtrStreams, DescriptorStreamReadsAcrossItsBufferAndFailsAtEnd) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::string name(5000, 'n');  // longer than the stream's 4096-byte buffer
  std::vector<char> buf(8192);
  XDR out;
  xdrmem_create(&out, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
  char *np = name.data();
  int32_t v = -5;
  ASSERT_TRUE(xdr_string(&out, &np, 8000) && xdr_int32_t(&out, &v));
  u_int n = xdr_getpos(&out);
  // The encoded form is 4 length bytes, 5000 characters and a 4-byte integer, 5008 in all. Writing
  // 5006 leaves the string whole and the integer with 2 bytes, so only the last read may fail.
  ASSERT_EQ(write(p[1], buf.data(), n - 2), static_cast<ssize_t>(n - 2));  // the last word cut short
  close(p[1]);
  XDR in;
  ASSERT_TRUE(xdrfd_create(&in, p[0], XDR_DECODE));
  char *got = nullptr;
  ASSERT_TRUE(xdr_string(&in, &got, 8000));
  EXPECT_EQ(std::string(got), name);
  free(got);
  int32_t w;
  EXPECT_FALSE(xdr_int32_t(&in, &w));
  xdr_destroy(&in);
  close(p[0]);
  EXPECT_FALSE(xdrfd_create(&in, -1, XDR_DECODE));
}

int g_callbacks = 0;
void on_destroy(SVCXPRT *x) {
  ++g_callbacks;
  SVC_DESTROY(x);  // destroys for real: the callback is not called again
}

// Follows one transport from creation to release. The order matters: the pending bytes are peeked
// at before the peer closes, and the destroy callback is set last.
TEST(QtrTransport, PingSeesThePeerControlSetsTheXidDestroyCallsBackOnce) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  SVCXPRT *x = qtr_svcfd_create(sv[0], 0x4800, 61440);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(svc_ping(x), 1);
  ASSERT_EQ(write(sv[1], "zz", 2), 2);
  EXPECT_EQ(svc_ping(x), 1);  // pending bytes: alive, and nothing consumed
  char c[2];
  EXPECT_EQ(recv(sv[0], c, 2, MSG_PEEK), 2);
  u_int32_t xid = 0x1234;
  EXPECT_TRUE(SVC_CONTROL(x, QTR_CTL_SET_XID, &xid));
  EXPECT_TRUE(SVC_CONTROL(x, QTR_CTL_SET_NAME, const_cast<char *>("psvserv")));
  EXPECT_FALSE(SVC_CONTROL(x, 99, nullptr));
  EXPECT_FALSE(SVC_CONTROL(x, QTR_CTL_SET_XID, nullptr));
  close(sv[1]);
  // The two pending bytes have to be drained first, since svc_ping reports a peer as present while
  // unread data remains, even after it has closed.
  ASSERT_EQ(recv(sv[0], c, 2, 0), 2);
  EXPECT_EQ(svc_ping(x), 0);
  svc_set_destroy_callback(x, on_destroy);
  // This call runs on_destroy, whose own SVC_DESTROY then releases the transport, so x must not be
  // used afterwards.
  SVC_DESTROY(x);
  EXPECT_EQ(g_callbacks, 1);
}

}  // namespace
