/*
 * Exercises the helpers the transport drivers share: binding a vector, the four association
 * buffers, the socket wait, the timed-wait flag and the flat-buffer take. Driver blocks are built
 * zeroed on the stack, while the buffer test gets its association and control block from the
 * fixture. The wait test sets g_poll.result to script the outcome, then reads back the timeout and
 * events that reached the poll. Tests that take a buffer, open a socket or make a flat buffer
 * release it themselves.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include "net/asf_flat.h"
#include "net/asf_pipe.h"
#include "net/asf_socket.h"
#include "net/asf_test_env.h"
#include "runtime/rt_tls.h"

using namespace asftest;

namespace {

class transport_test : public drv_test {};

TEST_F(transport_test, BindsTheVectorOfAKnownId) {
  asf_driver_block drv{};
  // The ids are plain numbers, so a changed constant fails here instead of passing unnoticed.
  for (auto [id, ops] : {std::pair{1, &asf_tcp_ops}, {13, &asf_osi_ops}, {16, &asf_pipe_ops}}) {
    drv = {};
    drv.id = id;
    ASSERT_EQ(asf_bind_driver_ops(nullptr, &drv), 0) << id;
    EXPECT_EQ(drv.ops.send, ops->send) << id;
    // This is the check that tells TCP from OSI, whose vectors have their early slots in common.
    EXPECT_EQ(drv.ops.parse_address, ops->parse_address) << id;
    // The spare slots exist in every vector and answer 0.
    EXPECT_EQ(drv.ops.spare16(), 0) << id;
    EXPECT_EQ(drv.ops.spare21(), 0) << id;
  }
  drv = {};
  drv.id = 2;
  EXPECT_EQ(asf_bind_driver_ops(nullptr, &drv), -1);
  // The block was zeroed just before, so a null send shows that a refused id writes no vector.
  EXPECT_EQ(drv.ops.send, nullptr);
  // The OSI and TCP vectors share their first fourteen slots.
  EXPECT_EQ(asf_tcp_ops.close, asf_osi_ops.close);
  EXPECT_NE(asf_tcp_ops.parse_address, asf_osi_ops.parse_address);
}

TEST_F(transport_test, AllocatesAndFreesTheFourBuffers) {
  asf_assoc *a = assoc();
  a->header_reserve = 6;
  asf_driver_block drv{};
  drv.assoc = a;
  drv.bufsize = 512;
  asf_control_block cb = ctl(a);
  ASSERT_EQ(asf_alloc_buffers(&drv, a, &cb), 0);
  asf_buffer *send = a->slots[ASF_BUF_SEND], *recv = a->slots[ASF_BUF_RECEIVE];
  asf_buffer *urecv = a->slots[ASF_BUF_URGENT_RECEIVE], *usend = a->slots[ASF_BUF_URGENT_SEND];
  ASSERT_TRUE(send && recv && urecv && usend);
  EXPECT_EQ(send->capacity, 512);
  EXPECT_EQ(send->reserve, 6);
  EXPECT_EQ(send->cur, send->start + 6);  // reset by the put
  // 512 bytes less the reserve of 6.
  EXPECT_EQ(send->len, 506);
  EXPECT_EQ(recv->capacity, 512);
  EXPECT_NE(recv->start, send->start);
  EXPECT_EQ(urecv->start, area_ + 1);
  EXPECT_EQ(urecv->capacity, 1);
  EXPECT_EQ(urecv->reserve, 0);
  EXPECT_EQ(usend->capacity, 1);
  // A second allocation finds the slots taken and leaves them alone.
  EXPECT_EQ(asf_alloc_buffers(&drv, a, &cb), -1);
  EXPECT_EQ(cb.status, ASF_E_NOMEM);
  EXPECT_EQ(a->slots[ASF_BUF_SEND], send);

  // A receive buffer that is out of its slot is not touched.
  asf_buffer *taken = nullptr;
  ASSERT_EQ(asf_buffer_take(a, ASF_SLOT_RECEIVE | ASF_SLOT_NORMAL, &taken), 0);
  // Taken from the association pool because asf_free_buffers returns the driver's state to that
  // pool.
  drv.state = os_pool_alloc(ASF_POOL_ASSOC, 16);
  EXPECT_EQ(asf_free_buffers(&drv, &cb), 0);
  EXPECT_EQ(drv.state, nullptr);
  for (asf_buffer *s : a->slots) EXPECT_EQ(s, nullptr);
  // The last of the 512 bytes; a memory checker would report this write if the storage had been
  // freed.
  taken->start[511] = 'x';  // still the caller's, still alive
  os_pool_free(ASF_POOL_ASSOC, taken->start);
  os_pool_free(ASF_POOL_ASSOC, taken);
}

TEST_F(transport_test, SocketWaitToTheMillisecond) {
  SOCKET s = w32_socket(W32_AF_INET, W32_SOCK_STREAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  // A result of 0 plays a timeout, which is why the waits in the loop below return -1.
  g_poll.result = 0;
  EXPECT_EQ(asf_sock_wait((intptr_t)s, 0, 0, 1), 0);
  EXPECT_EQ(g_poll.calls, 0);  // no wait at all
  struct wait_case {
    int32_t seconds, ms;
    // The pair 2 and 700 expects 2000 because the milliseconds are ignored once seconds are given;
    // -1 is poll's endless wait.
    int timeout;
  } cases[] = {{0, 999, 999}, {0, 2500, 2500}, {0, 1, 1}, {3, 0, 3000}, {2, 700, 2000}, {0, -1, -1}};
  for (const wait_case &c : cases) {
    EXPECT_EQ(asf_sock_wait((intptr_t)s, c.seconds, c.ms, 2), -1);
    EXPECT_EQ(g_poll.last_timeout, c.timeout) << c.seconds << " " << c.ms;
  }
  // Indexed by kind, so entry 0 is only a filler. The exception set shows up as POLLPRI.
  const short want[] = {0, POLLIN, POLLOUT, POLLIN | POLLOUT | POLLPRI, POLLIN | POLLPRI, POLLOUT | POLLPRI};
  g_poll.result = 1;
  for (int kind = 1; kind <= 5; ++kind) {
    // A stale error, to show that the wait clears it.
    rt_tls()->os_errno = 5;
    EXPECT_EQ(asf_sock_wait((intptr_t)s, 0, 10, kind), 0) << kind;
    EXPECT_EQ(g_poll.last_events, want[kind]) << kind;
    EXPECT_EQ(rt_tls()->os_errno, 0);
  }
  // A real wait on a socket that is not connected: writable (hung up) at once.
  g_poll.result = -1;
  EXPECT_EQ(asf_sock_wait((intptr_t)s, 0, 1000, 5), 0);
  closesocket(s);
}

TEST_F(transport_test, TimedWaitModeFlag) {
  asf_driver_block drv{};
  asf_control_block cb{};
  rt_tls()->os_errno = 3;
  asf_sock_timed_on(&drv, 0, &cb);
  EXPECT_EQ(drv.flags, ASF_DRV_TIMED);
  EXPECT_EQ(rt_tls()->os_errno, 0);
  asf_sock_timed_off(&drv, 0, &cb);
  EXPECT_EQ(drv.flags, 0u);
}

TEST_F(transport_test, FlatTakeKeepsItsBounds) {
  alignas(4) unsigned char image[12];
  asf_flat_buffer *f = asf_flat_new(0, 1, image, sizeof image);
  EXPECT_EQ(asf_flat_take(f, 5), image);
  EXPECT_EQ(f->used, 8);  // padded to four
  // Only 4 of the 12 bytes are left after padding. The next take still starts at image + 8, so the
  // refusal moved nothing.
  EXPECT_EQ(asf_flat_take(f, 5), nullptr);
  EXPECT_EQ(asf_flat_take(f, 4), image + 8);
  EXPECT_EQ(asf_flat_take(f, 1), nullptr);
  EXPECT_EQ(asf_flat_take(f, -1), nullptr);
  asf_flat_free(f);
  f = asf_flat_new(ASF_FLAT_UNALIGNED, 1, image, sizeof image);
  asf_flat_take(f, 5);
  EXPECT_EQ(f->used, 5);
  asf_flat_free(f);
}

}  // namespace
