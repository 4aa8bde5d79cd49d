// Tests of the request entry point, the state table, pending records,
// completion and abort, over fake connect and data services.
#include "net/asf_request.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "net/asf_proto.h"
#include "net/asf_test_env.h"
#include "win32/w32_handles.h"

using namespace asftest;

namespace {

class AsfRequest : public net_test {};

TEST_F(AsfRequest, BadEntriesAreRefusedBeforeAnythingRuns) {
  EXPECT_EQ(asf_request(nullptr, &req_), -1);
  asf_control_block cb{};
  EXPECT_EQ(asf_request(&cb, nullptr), -1);
  EXPECT_EQ(cb.status, -25563);
  asf_request_block req{};
  for (int32_t type : {21, -1, 1000}) {
    req.type = type;
    cb = {};
    EXPECT_EQ(asf_request(&cb, &req), -1);
    EXPECT_EQ(cb.status, -25551) << type;
  }
  // Types without a group or a handler, on a valid association.
  asf_assoc *a = connect();
  ASSERT_NE(a, nullptr);
  for (int32_t type : {18, 19}) {
    EXPECT_EQ(simple(a, type), -1);
    EXPECT_EQ(cb_.status, -25546) << type;
  }
  // Any type but connect and listen needs an association.
  EXPECT_EQ(simple(nullptr, ASF_SEND), -1);
  EXPECT_EQ(cb_.status, -25546);
}

TEST_F(AsfRequest, RequestSizesFollowTheOriginalBlocks) {
  const struct { int32_t type, bytes; } cases[] = {
      {0, 92}, {1, 52}, {2, 24}, {3, 80}, {4, 52}, {5, 44}, {6, 12}, {7, 12}, {8, 4}, {9, 12},
      {10, 4}, {11, 12}, {12, 8}, {13, 4}, {14, 12}, {15, 12}, {16, 8}, {17, 8}, {18, -1},
      {19, -1}, {20, 36}, {21, -1}};
  for (auto c : cases) {
    EXPECT_EQ(asf_request_param_bytes(c.type), c.bytes) << c.type;
    asf_request_block req;
    memset(&req, 0xAB, sizeof req);
    EXPECT_EQ(asf_request_size(c.type, &req), c.bytes < 0 ? -1 : 0) << c.type;
    if (c.bytes >= 0) {
      EXPECT_EQ(req.type, c.type);
      EXPECT_EQ(req.p.flags.flags, 0u) << c.type;
    }
  }
}

TEST_F(AsfRequest, ConnectOpensAnAssociationInTheClientList) {
  asf_assoc *a = connect(ASF_FLAG_THREADS);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(last_.status, 0);
  EXPECT_EQ(last_.assoc, a);
  EXPECT_EQ(a->priv->state, 1);
  EXPECT_EQ(a->role, ASF_ROLE_CLIENT);
  EXPECT_EQ(a->flags & ASF_FLAG_THREADS, ASF_FLAG_THREADS);
  EXPECT_EQ(a->caller_area, state_byte_);
  EXPECT_EQ(asf_global_state->clients, a);
  EXPECT_EQ(asf_global_state->client_count, 1);
  for (const asf_pending_rec &p : a->priv->pending) EXPECT_EQ(p.busy, 0);
  // A connect never reuses a handle left in the control block.
  asf_assoc *b = connect();
  EXPECT_NE(b, a);
  EXPECT_EQ(asf_global_state->clients, b);
  EXPECT_EQ(asf_global_state->client_count, 2);
}

TEST_F(AsfRequest, AFailedConnectDestroysItsAssociation) {
  int before = w32_handle_count(W32_KIND_MUTEX);
  g_svc.connect_status = -25580;
  EXPECT_EQ(connect(), nullptr);
  EXPECT_EQ(last_.status, -25580);
  EXPECT_EQ(last_.assoc, nullptr);
  EXPECT_EQ(asf_global_state->client_count, 0);
  EXPECT_EQ(w32_handle_count(W32_KIND_MUTEX), before);
}

TEST_F(AsfRequest, StateTableRefusesAndKeepsTheNextState) {
  // A new association (state 0) refuses a send and stays in state 0.
  asf_assoc *a = asf_assoc_create(&cb_, ASF_ROLE_CLIENT, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(simple(a, ASF_SEND), -1);
  EXPECT_EQ(cb_.status, -25598);
  EXPECT_EQ(a->priv->state, 0);
  // A closed association (state 7) refuses a release and moves to state 8.
  a->priv->state = 7;
  EXPECT_EQ(simple(a, ASF_RELEASE), -1);
  EXPECT_EQ(cb_.status, -25598);
  EXPECT_EQ(a->priv->state, 8);
  for (const asf_pending_rec &p : a->priv->pending) EXPECT_EQ(p.busy, 0);
  EXPECT_EQ(asf_assoc_destroy(a), 0);
}

TEST_F(AsfRequest, StateTableCells) {
  // {type, state, next, accepted}, a sample of every row.
  const struct { int32_t type, state, next, ok; } cells[] = {
      {3, 0, 2, 1}, {3, 4, 4, 0}, {5, 2, 1, 1}, {5, 0, 0, 0}, {6, 1, 1, 1}, {7, 2, 2, 0},
      {8, 1, 1, 1}, {9, 1, 5, 1}, {9, 7, 8, 0}, {9, 6, 6, 0}, {10, 0, 0, 0}, {10, 3, 4, 1},
      {10, 4, 4, 0}, {10, 6, 6, 0}, {10, 7, 8, 0}, {10, 8, 4, 1}};
  for (auto c : cells) {
    const asf_state_cell &cell = asf_state_table[c.type - 3][c.state];
    EXPECT_EQ(cell.next, c.next) << c.type << "/" << c.state;
    EXPECT_EQ(cell.ok, c.ok) << c.type << "/" << c.state;
  }
}

TEST_F(AsfRequest, OneRequestPerGroupIsPending) {
  asf_assoc *a = connect();
  ASSERT_NE(a, nullptr);
  // An asynchronous receive stays pending.
  asf_control_block rcb{};
  asf_request_block rreq{};
  asf_request_size(ASF_RECEIVE, &rreq);
  rcb.assoc = a;
  rcb.mode = ASF_MODE_ASYNC;
  rcb.callback = fake_callback;
  EXPECT_EQ(asf_request(&rcb, &rreq), 0);
  ASSERT_NE(g_svc.held, nullptr);
  EXPECT_EQ(a->priv->pending[ASF_GROUP_B].busy, 1);
  // A second receive is refused; a send (group A) is accepted meanwhile.
  EXPECT_EQ(simple(a, ASF_RECEIVE, ASF_MODE_ASYNC), -1);
  EXPECT_EQ(cb_.status, -25552);
  EXPECT_EQ(simple(a, ASF_SEND), 0);
  EXPECT_EQ(cb_.status, 0);
  // Completing the receive frees its record and calls back.
  g_svc.held->status = 0;
  asf_complete_request(ASF_RECEIVE, g_svc.held);
  EXPECT_EQ(a->priv->pending[ASF_GROUP_B].busy, 0);
  EXPECT_EQ(g_svc.callbacks, 1);
  EXPECT_EQ(g_svc.callback_status, 0);
  // A second completion of the same record is refused.
  asf_control_block stale = *g_svc.held;
  asf_complete_request(ASF_RECEIVE, &stale);
  EXPECT_EQ(stale.status, -27003);
  EXPECT_EQ(g_svc.callbacks, 1);
}

// A receive whose handler leaves a message (len bytes of `fill`, then a
// terminator while it fits) and fails.
std::string g_message;
int32_t message_receive(asf_control_block *cb, void *, asf_request_block *) {
  size_t n = g_message.size() < (size_t)ASF_MESSAGE_SIZE ? g_message.size() : (size_t)ASF_MESSAGE_SIZE;
  memcpy(cb->message, g_message.data(), n);
  if (n < ASF_MESSAGE_SIZE) cb->message[n] = '\0';
  cb->status = -25580;
  return -1;
}

// The caller gets the handler's message up to its terminator and zeros
// after it, whatever the caller's block held and whatever earlier requests
// left in the association's working copy; a request without a message
// leaves the caller's empty.
TEST_F(AsfRequest, TheCallerGetsTheMessageOfItsOwnRequestOnly) {
  asf_assoc *a = connect(ASF_FLAG_THREADS);
  ASSERT_NE(a, nullptr);
  asf_service_table[ASF_RECEIVE] = {message_receive, nullptr};
  const std::string full(ASF_MESSAGE_SIZE, 'F');  // no room for a terminator
  const struct {
    std::string message;
    std::string expected;
  } cases[] = {
      {std::string(200, 'L'), std::string(200, 'L')},
      {"short", "short"},             // not followed by the longer one's bytes
      {"", ""},                       // nothing written: nothing reported
      {full, full.substr(0, ASF_MESSAGE_SIZE - 1)},  // cut to fit its terminator
      {"x", "x"},
  };
  for (const auto &c : cases) {
    g_message = c.message;
    asf_control_block cb;
    memset(&cb, 0xAB, sizeof cb);
    cb.assoc = a;
    cb.mode = ASF_MODE_SYNC;
    cb.time_limit = -1;
    asf_request_block req{};
    asf_request_size(ASF_RECEIVE, &req);
    EXPECT_EQ(asf_request(&cb, &req), -1);
    EXPECT_EQ(cb.status, -25580);
    EXPECT_EQ(std::string(cb.message), c.expected) << c.message.size();
    if (!c.expected.empty()) {
      for (size_t i = c.expected.size(); i < ASF_MESSAGE_SIZE; ++i)
        ASSERT_EQ(cb.message[i], '\0') << c.message.size() << " at " << i;
    }
  }
  EXPECT_EQ(a->priv->pending[ASF_GROUP_B].busy, 0);
  EXPECT_EQ(simple(a, ASF_ASSOCABORT, ASF_MODE_SYNC, ASF_ABORT_HARD), 0);
}

TEST_F(AsfRequest, AnAbortWithNothingPendingIsCarriedOutAtOnce) {
  asf_assoc *a = connect();
  ASSERT_NE(a, nullptr);
  int before = w32_handle_count(W32_KIND_MUTEX);
  EXPECT_EQ(simple(a, ASF_ASSOCABORT, ASF_MODE_SYNC, ASF_ABORT_HARD), 0);
  EXPECT_EQ(cb_.status, 0);
  EXPECT_EQ(asf_global_state->clients, nullptr);
  EXPECT_EQ(asf_global_state->client_count, 0);
  EXPECT_EQ(w32_handle_count(W32_KIND_MUTEX), before - 1);  // destroyed
  EXPECT_EQ(cb_.assoc, nullptr);
}

TEST_F(AsfRequest, AnAbortWaitsForThePendingRequests) {
  asf_assoc *a = connect(ASF_FLAG_THREADS);
  ASSERT_NE(a, nullptr);
  asf_control_block rcb{};
  asf_request_block rreq{};
  asf_request_size(ASF_RECEIVE, &rreq);
  rcb.assoc = a;
  rcb.mode = ASF_MODE_ASYNC;
  rcb.callback = fake_callback;
  ASSERT_EQ(asf_request(&rcb, &rreq), 0);
  asf_control_block *held = g_svc.held;
  int before = w32_handle_count(W32_KIND_MUTEX);

  EXPECT_EQ(simple(a, ASF_ASSOCABORT), 0);
  // Deferred: the association lives on in state 4, still listed.
  EXPECT_EQ(a->magic, ASF_MAGIC);
  EXPECT_EQ(a->priv->state, 4);
  EXPECT_EQ(asf_global_state->client_count, 1);
  EXPECT_EQ(a->priv->pending[ASF_GROUP_C].busy, 0);
  EXPECT_EQ(a->priv->saved_abort.type, ASF_ASSOCABORT);
  // No new request is taken while the abort waits.
  EXPECT_EQ(simple(a, ASF_SEND), -1);
  EXPECT_EQ(cb_.status, -25598);

  // The receive ends in error: it reports the abort, and the association goes.
  held->status = -25580;
  asf_complete_request(ASF_RECEIVE, held);
  EXPECT_EQ(g_svc.callbacks, 1);
  EXPECT_EQ(g_svc.callback_status, ASF_ST_ABORTED);
  EXPECT_EQ(rcb.status, ASF_ST_ABORTED);
  EXPECT_EQ(asf_global_state->client_count, 0);
  EXPECT_EQ(asf_global_state->clients, nullptr);
  EXPECT_EQ(w32_handle_count(W32_KIND_MUTEX), before - 1);
}

TEST_F(AsfRequest, AReleaseEndsAndDestroysTheAssociation) {
  asf_assoc *a = connect();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->proto_kind, ASF_PROTO_ALLOCATED);
  // An open raw connection without a transport: the release has only the
  // protocol record to end.
  asf_proto_state *ps = asf_proto_of(a);
  ps->state = ASF_PS_OPEN;
  ps->peer_version = -1;
  asf_request_size(ASF_RELEASE, &req_);
  cb_ = {};
  cb_.assoc = a;
  EXPECT_EQ(asf_request(&cb_, &req_), 0);
  EXPECT_EQ(cb_.status, 0);
  EXPECT_EQ(state_byte_[0], 1);
  EXPECT_EQ(asf_global_state->client_count, 0);
  EXPECT_EQ(cb_.assoc, nullptr);
}

TEST_F(AsfRequest, AReleaseWithoutProtocolRecordFailsAndMarksTheAssociationFailed) {
  asf_assoc *a = connect();
  ASSERT_NE(a, nullptr);
  asf_proto_free(a);
  EXPECT_EQ(simple(a, ASF_RELEASE), -1);
  EXPECT_EQ(cb_.status, -27003);
  EXPECT_EQ(a->priv->state, 8);
  EXPECT_EQ(asf_global_state->client_count, 1);  // still listed, still alive
  EXPECT_EQ(a->magic, ASF_MAGIC);
}

TEST_F(AsfRequest, AMutexThatCannotBeLockedRefusesTheRequest) {
  asf_assoc *a = connect(ASF_FLAG_THREADS);
  ASSERT_NE(a, nullptr);
  w32_fault_arm("WaitForSingleObject", 1, ERROR_INVALID_HANDLE);
  EXPECT_EQ(simple(a, ASF_SEND), -1);
  EXPECT_EQ(cb_.status, -27003);
  for (const asf_pending_rec &p : a->priv->pending) EXPECT_EQ(p.busy, 0);
  w32_fault_clear();
  // Without the thread-use flag the mutex is not used at all.
  a->flags = 0;
  w32_fault_arm("WaitForSingleObject", -1, ERROR_INVALID_HANDLE);
  EXPECT_EQ(simple(a, ASF_SEND), 0);
  w32_fault_clear();
}

TEST_F(AsfRequest, OptionsWithAndWithoutAnAssociation) {
  asf_request_block req{};
  asf_request_size(ASF_OPTION, &req);
  req.p.option.code = 4;
  asf_control_block cb{};
  EXPECT_EQ(asf_request(&cb, &req), 0);
  ASSERT_NE(req.p.option.ptr, nullptr);
  EXPECT_EQ(*static_cast<int32_t *>(req.p.option.ptr), 10);

  asf_assoc *a = connect();
  ASSERT_NE(a, nullptr);
  cb = {};
  cb.assoc = a;
  req.p.option.code = 8;
  EXPECT_EQ(asf_request(&cb, &req), 0);
  EXPECT_EQ(req.p.option.ptr, &a->flags);
  uint32_t want = ASF_FLAG_THREADS;
  req.p.option.code = 264;
  req.p.option.ptr = &want;
  EXPECT_EQ(asf_request(&cb, &req), 0);
  EXPECT_EQ(a->flags, ASF_FLAG_THREADS);
  req.p.option.code = 3;
  EXPECT_EQ(asf_request(&cb, &req), 0);
  EXPECT_EQ(req.p.option.ptr, &a->priv->peer);
  EXPECT_EQ(a->priv->peer.uid, -1);  // the empty identity
  // Codes for the multiplexer reach the driver, which is not bound here.
  req.p.option.code = 77;
  EXPECT_EQ(asf_request(&cb, &req), -1);
  EXPECT_EQ(cb.status, -25546);
  // Other codes need an association.
  cb = {};
  req.p.option.code = 8;
  EXPECT_EQ(asf_request(&cb, &req), -1);
  EXPECT_EQ(cb.status, -25546);
}

TEST_F(AsfRequest, NextSendBufferHandsOutTheSendSlot) {
  asf_assoc *a = connect();
  ASSERT_NE(a, nullptr);
  char area[64];
  asf_buffer buf{};
  buf.start = area;
  buf.capacity = sizeof area;
  buf.reserve = 6;
  ASSERT_EQ(asf_buffer_put(a, 9, &buf), 0);
  asf_request_size(ASF_NEXT_SEND_BUFFER, &req_);
  cb_ = {};
  cb_.assoc = a;
  EXPECT_EQ(asf_request(&cb_, &req_), 0);
  EXPECT_EQ(req_.p.next_buffer.buffer, &buf);
  EXPECT_EQ(buf.owner, -1);
  EXPECT_EQ(a->slots[ASF_BUF_SEND], &buf);
  asf_buffer *taken = nullptr;
  ASSERT_EQ(asf_buffer_take(a, 9, &taken), 0);
  EXPECT_EQ(asf_request(&cb_, &req_), -1);
  EXPECT_EQ(cb_.status, -25563);
}

TEST_F(AsfRequest, ResolveAndNoOperationsNeedNoAssociation) {
  asf_request_block req{};
  asf_request_size(ASF_RESOLVE, &req);
  req.p.resolve.skip = 1;
  asf_control_block cb{};
  EXPECT_EQ(asf_request(&cb, &req), 0);
  EXPECT_EQ(cb.status, 0);
  for (int32_t t : {14, 15}) {
    asf_request_size(t, &req);
    cb = {};
    EXPECT_EQ(asf_request(&cb, &req), 0) << t;
  }
  // The wait clears the association and finds no binding.
  asf_request_size(ASF_WAIT, &req);
  cb = {};
  EXPECT_EQ(asf_request(&cb, &req), -1);
  EXPECT_EQ(cb.status, -25546);
}

// Verification without client credentials stands for the process user,
// which the fresh root has not registered.
TEST_F(AsfRequest, VerifyWithoutCredentialsNeedsTheProcessUser) {
  asf_assoc *a = connect();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(simple(a, ASF_VERIFY), -1);
  EXPECT_EQ(cb_.status, -25590);
  EXPECT_EQ(a->priv->state, 1);
  EXPECT_EQ(a->priv->pending[ASF_GROUP_B].busy, 0);
}

}  // namespace
