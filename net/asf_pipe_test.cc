/*
 * Runs the named-pipe driver both through the asf_driver calls and directly through its functions
 * and ops table. On the client side a plain Unix socket plays the server, so the bytes can be
 * checked without a second driver; the listen test instead joins two associations, with the
 * blocking accept on its own thread. Win32 failures are injected by function name with
 * w32_fault_arm, and retry delays are checked against the sleep log. A peer must exist before the
 * connect that is meant to reach it.
 */
#include "net/asf_pipe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "net/asf_flat.h"
#include "net/asf_test_env.h"
#include "runtime/rt_tls.h"
#include "win32/w32_pipes.h"

using namespace asftest;

namespace {

// A plain Unix stream listener where the pipe \\.\PIPE\<name> lives.
struct pipe_peer {
  int lfd = -1;
  int fd = -1;
  // Binds a socket at the file that w32_pipe_path gives for the pipe name, which is where the
  // driver's open looks for a server.
  explicit pipe_peer(const char *name) {
    std::string path = w32_pipe_path((std::string("\\\\.\\PIPE\\") + name).c_str());
    lfd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    snprintf(un.sun_path, sizeof un.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(lfd, (sockaddr *)&un, sizeof un), 0) << path;
    // The backlog lets a client's open complete before accept_one runs, so a test can connect
    // first and accept afterwards on the same thread.
    listen(lfd, 4);
  }
  ~pipe_peer() {
    if (fd >= 0) close(fd);
    close(lfd);
  }
  bool accept_one() {
    fd = accept(lfd, nullptr, nullptr);
    return fd >= 0;
  }
};

// Clears both retry settings before and after each test, so neither the caller's environment nor
// an earlier test changes the defaults.
class pipe_test : public drv_test {
 protected:
  void SetUp() override {
    drv_test::SetUp();
    unsetenv("TAVL_NPIPE_CONN_TIMEOUT");
    unsetenv("TAVL_NPIPE_CONN_RETRY");
  }
  void TearDown() override {
    unsetenv("TAVL_NPIPE_CONN_TIMEOUT");
    unsetenv("TAVL_NPIPE_CONN_RETRY");
    drv_test::TearDown();
  }
  // Parses the text and builds the path from the resulting record, the same two steps a connect
  // takes. The parser ignores its driver argument, so null will do.
  std::string path_of(const char *text) {
    asf_addr_rec rec{};
    asf_control_block cb{};
    EXPECT_EQ(asf_pipe_parse(text, &rec, &cb, nullptr), 0) << text;
    char path[ASF_PIPE_PATH_ROOM];
    asf_pipe_build_native(&rec, path);
    return path;
  }
};

TEST_F(pipe_test, ParsesAddressTexts) {
  asf_addr_rec rec{};
  asf_control_block cb{};
  ASSERT_EQ(asf_pipe_parse("dbhost|sqlpipe|ipcnmp|ignored", &rec, &cb, nullptr), 0);
  EXPECT_STREQ(rec.part, "dbhost");
  // The service starts right behind the 16-byte host field.
  EXPECT_STREQ(rec.part + 16, "sqlpipe");
  // The longest host and service that still leave room for their terminators.
  std::string host15(15, 'h'), svc275(275, 's');
  EXPECT_EQ(asf_pipe_parse((host15 + "|" + svc275 + "|ipcnmp").c_str(), &rec, &cb, nullptr), 0);
  // Missing bars, then a host of 16 and a service of 276 characters, each one too long. The last
  // text has 398 + 2 = 400 characters, over the limit for the whole text as well as for the host.
  const std::string bad[] = {"", "dbhost|sqlpipe", "dbhost", host15 + "h|s|ipcnmp",
                             "h|" + svc275 + "s|ipcnmp", std::string(398, 'x') + "||"};
  for (const std::string &t : bad) {
    // Reset for each text, so a status left by the previous one cannot satisfy the check.
    cb = {};
    EXPECT_EQ(asf_pipe_parse(t.c_str(), &rec, &cb, nullptr), -1) << t;
    EXPECT_EQ(cb.status, ASF_E_ADDRESS) << t;
  }
  cb = {};
  EXPECT_EQ(asf_pipe_parse(nullptr, &rec, &cb, nullptr), -1);
  EXPECT_EQ(cb.status, ASF_E_ADDRESS);
}

TEST_F(pipe_test, PipePathUsesADotForTheOwnComputer) {
  EXPECT_EQ(path_of("testbox|sqlpipe|ipcnmp"), "\\\\.\\PIPE\\sqlpipe");
  EXPECT_EQ(path_of("TESTBOX|sqlpipe|ipcnmp"), "\\\\.\\PIPE\\sqlpipe");
  EXPECT_EQ(path_of("otherbox|sqlpipe|ipcnmp"), "\\\\otherbox\\PIPE\\sqlpipe");
  w32_fault_arm("GetComputerNameA", -1, ERROR_NOT_ENOUGH_MEMORY);
  // An empty host leaves the two leading backslashes directly before the one in front of PIPE,
  // hence three in a row.
  EXPECT_EQ(path_of("testbox|sqlpipe|ipcnmp"), "\\\\\\PIPE\\sqlpipe");
}

TEST_F(pipe_test, ExchangeWithAPlainPeer) {
  pipe_peer peer("sqlpipe");
  asf_assoc *a = assoc();
  asf_control_block cb = ctl(a);
  ASSERT_EQ(asf_driver_connect(&cb, request("TESTBOX|sqlpipe|ipcnmp")), 0) << cb.status;
  ASSERT_TRUE(peer.accept_one());
  EXPECT_STREQ(a->drv->name, "ipcnmp");
  EXPECT_STREQ(a->drv->family, "namedpipe");
  EXPECT_EQ(a->binding->state, ASF_BIND_CONNECTED);
  auto *st = static_cast<ipc_pipe_state *>(a->drv->state);
  EXPECT_EQ(st->busy, 0);
  EXPECT_NE(st->handle, nullptr);

  asf_buffer *sb = a->slots[ASF_BUF_SEND];
  // Emptied so that the later check proves the send itself put the buffer back.
  a->slots[ASF_BUF_SEND] = nullptr;
  memcpy(sb->start, "ping", 4);
  sb->cur = sb->start;
  sb->len = 4;
  ASSERT_EQ(asf_driver_send(&cb, sb), 0);
  char got[8] = {};
  ASSERT_EQ(recv(peer.fd, got, 4, MSG_WAITALL), 4);
  EXPECT_STREQ(got, "ping");
  EXPECT_EQ(a->slots[ASF_BUF_SEND], sb);
  EXPECT_EQ(st->code, 4);

  ASSERT_EQ(send(peer.fd, "pong!", 5, 0), 5);
  // Null makes the driver lend the buffer from the receive slot; the test has to put it back
  // below, or the next receive would find none.
  asf_buffer *rb = nullptr;
  ASSERT_EQ(asf_driver_receive(&cb, &rb), 0);
  EXPECT_EQ(std::string(rb->cur, (size_t)rb->len), "pong!");
  EXPECT_EQ(st->code, 5);
  asf_buffer_put(a, ASF_SLOT_RECEIVE | ASF_SLOT_NORMAL, rb);

  // A failed write: -25586, the buffer back in its slot.
  a->slots[ASF_BUF_SEND] = nullptr;
  // The successful send rewound the buffer to its full free length, so the four bytes have to be
  // set up again.
  sb->cur = sb->start;
  sb->len = 4;
  // A count of 1 fails just the next write.
  w32_fault_arm("WriteFile", 1, ERROR_NO_DATA);
  EXPECT_EQ(asf_driver_send(&cb, sb), -1);
  EXPECT_EQ(cb.status, ASF_E_WRITE);
  EXPECT_EQ(a->slots[ASF_BUF_SEND], sb);

  // The other end goes: the read fails with the buffer back in its slot.
  close(peer.fd);
  peer.fd = -1;
  // Remembered to show that the failed read returns the very same buffer and clears the caller's
  // pointer.
  asf_buffer *before = a->slots[ASF_BUF_RECEIVE];
  rb = nullptr;
  EXPECT_EQ(asf_driver_receive(&cb, &rb), -1);
  EXPECT_EQ(cb.status, ASF_E_OS);
  EXPECT_EQ(a->slots[ASF_BUF_RECEIVE], before);
  EXPECT_EQ(rb, nullptr);

  ASSERT_EQ(asf_driver_close(&cb, 0), 0);
  EXPECT_EQ(cb.status, 0);
  EXPECT_EQ(a->binding, nullptr);
  EXPECT_EQ(a->slots[ASF_BUF_RECEIVE], nullptr);
}

TEST_F(pipe_test, BusyPipeIsOpenedAgainAfterSleeps) {
  pipe_peer peer("sqlpipe");
  setenv("TAVL_NPIPE_CONN_TIMEOUT", "5", 1);
  // The first open and the first retry are busy, and the second retry connects. A sleep precedes
  // each retry, so 2 sleeps of 5000 ms make the 10000 ms expected below.
  w32_fault_arm("CreateFileA", 2, ERROR_PIPE_BUSY);  // busy, busy, connected
  asf_assoc *a = assoc();
  asf_control_block cb = ctl(a);
  ASSERT_EQ(asf_driver_connect(&cb, request("TESTBOX|sqlpipe|ipcnmp")), 0) << cb.status;
  w32_sleep_log log = w32_sleep_log_get();
  EXPECT_EQ(log.calls, 2);
  EXPECT_EQ(log.total_ms, 10000);
  EXPECT_EQ(static_cast<ipc_pipe_state *>(a->drv->state)->busy, 0);
}

TEST_F(pipe_test, RetrySettings) {
  pipe_peer peer("sqlpipe");
  // The expected time is the number of sleeps times the timeout. An empty value counts as unset,
  // giving 60 * 3000 = 180000 ms. "0" and "many" both read as 0 yet still allow one retry, and
  // "soon" gives three sleeps of 0 ms.
  struct retry_case {
    const char *timeout;  // null: unset
    const char *retry;
    int sleeps;
    int64_t ms;
  } cases[] = {
      {nullptr, nullptr, 60, 180000},
      {"", "", 60, 180000},
      {"2", "1", 1, 2000},
      {"2", "0", 1, 2000},
      {"2", "many", 1, 2000},
      {"soon", "3", 3, 0},
  };
  for (const retry_case &c : cases) {
    if (c.timeout) setenv("TAVL_NPIPE_CONN_TIMEOUT", c.timeout, 1);
    else unsetenv("TAVL_NPIPE_CONN_TIMEOUT");
    if (c.retry) setenv("TAVL_NPIPE_CONN_RETRY", c.retry, 1);
    else unsetenv("TAVL_NPIPE_CONN_RETRY");
    w32_sleep_log_reset();
    // A count of -1 keeps every open busy until the faults are cleared at the end of the case.
    w32_fault_arm("CreateFileA", -1, ERROR_PIPE_BUSY);
    asf_assoc *a = assoc();
    asf_control_block cb = ctl(a);
    EXPECT_EQ(asf_driver_connect(&cb, request("TESTBOX|sqlpipe|ipcnmp")), -1);
    EXPECT_EQ(cb.status, ASF_E_CONNECT);
    EXPECT_EQ(a->binding->drv.state, nullptr);
    // Buffers are allocated after a successful open, so a connect that stays busy leaves the slot
    // empty.
    EXPECT_EQ(a->slots[ASF_BUF_SEND], nullptr);
    w32_sleep_log log = w32_sleep_log_get();
    EXPECT_EQ(log.calls, c.sleeps) << (c.retry ? c.retry : "unset");
    EXPECT_EQ(log.total_ms, c.ms) << (c.retry ? c.retry : "unset");
    w32_fault_clear();
  }
}

TEST_F(pipe_test, OpenFailures) {
  asf_assoc *a = assoc();
  asf_control_block cb = ctl(a);
  // No server at all.
  EXPECT_EQ(asf_driver_connect(&cb, request("TESTBOX|nobody|ipcnmp")), -1);
  EXPECT_EQ(cb.status, ASF_E_OS);
  // 2 is ENOENT, the Unix number for a pipe that does not exist.
  EXPECT_EQ(cb.secondary, 2);
  // Another machine.
  cb = ctl(a);
  EXPECT_EQ(asf_driver_connect(&cb, request("farhost|sqlpipe|ipcnmp")), -1);
  EXPECT_EQ(cb.status, ASF_E_OS);
  EXPECT_EQ(a->binding->drv.state, nullptr);
  // Busy, then gone during the loop: -908 with the open's error number.
  cb = ctl(a);
  setenv("TAVL_NPIPE_CONN_TIMEOUT", "1", 1);
  // One busy open enters the retry loop; the retry then meets the missing pipe. The status becomes
  // the loop's own, while the secondary code still names the real cause.
  w32_fault_arm("CreateFileA", 1, ERROR_PIPE_BUSY);
  EXPECT_EQ(asf_driver_connect(&cb, request("TESTBOX|nobody|ipcnmp")), -1);
  EXPECT_EQ(cb.status, ASF_E_CONNECT);
  EXPECT_EQ(cb.secondary, 2);
  // An address without its driver field names no driver.
  cb = ctl(a);
  EXPECT_EQ(asf_driver_connect(&cb, request("TESTBOX|sqlpipe|ipcpip")), -1);
  EXPECT_EQ(cb.status, ASF_E_DRIVER_NAME);
}

TEST_F(pipe_test, ListenAndAcceptOneInstancePerClient) {
  asf_assoc *l = assoc(ASF_ROLE_LISTENER);
  asf_control_block lcb = ctl(l);
  ASSERT_EQ(asf_driver_listen(&lcb, request("TESTBOX|sqlpipe|ipcnmp"), 0), 0) << lcb.status;
  auto *lst = static_cast<ipc_pipe_state *>(l->drv->state);
  EXPECT_EQ(lst->code, 2);
  EXPECT_EQ(lst->handle, nullptr);  // no instance before an accept
  std::string file = w32_pipe_path("\\\\.\\PIPE\\sqlpipe");
  // The second round shows that an accept creates a fresh instance after the first one was handed
  // over.
  for (int round = 0; round < 2; ++round) {
    asf_assoc *acc = assoc(ASF_ROLE_ACCEPTED);
    int32_t rc = 1;
    // The server thread works on its own copy, so it shares no control block with the main thread.
    asf_control_block acb = lcb;
    // The accept blocks until a client arrives, so it cannot run on the thread that connects.
    std::thread server([&] { rc = asf_driver_accept(&acb, acc, nullptr); });
    // The client opens once the instance is listening.
    struct stat sb;
    while (stat(file.c_str(), &sb) != 0) std::this_thread::yield();
    asf_assoc *c = assoc();
    asf_control_block ccb = ctl(c);
    int32_t crc = -1;
    // The file can appear a moment before the instance takes connections, so early failures are
    // tried again, with a fresh control block each time.
    for (int tries = 0; tries < 1000 && crc != 0; ++tries) {
      ccb = ctl(c);
      crc = asf_driver_connect(&ccb, request("testbox|sqlpipe|ipcnmp"));
      if (crc != 0) std::this_thread::yield();
    }
    // Joined before rc and acb are read, and before an assertion can leave the test with the
    // thread still running.
    server.join();
    ASSERT_EQ(crc, 0) << ccb.status;
    ASSERT_EQ(rc, 0) << acb.status;
    EXPECT_EQ(lst->handle, nullptr);  // the instance went to the accepted one
    EXPECT_TRUE(acc->binding->drv.flags & ASF_DRV_ACCEPTED);
    asf_buffer *sb2 = c->slots[ASF_BUF_SEND];
    c->slots[ASF_BUF_SEND] = nullptr;
    memcpy(sb2->start, "hi", 2);
    sb2->cur = sb2->start;
    sb2->len = 2;
    ASSERT_EQ(asf_driver_send(&ccb, sb2), 0);
    asf_control_block rcb = ctl(acc);
    asf_buffer *rb = nullptr;
    ASSERT_EQ(asf_driver_receive(&rcb, &rb), 0);
    EXPECT_EQ(std::string(rb->cur, (size_t)rb->len), "hi");
    asf_buffer_put(acc, ASF_SLOT_RECEIVE | ASF_SLOT_NORMAL, rb);
    asf_driver_close(&ccb, 0);
    asf_driver_close(&rcb, 0);
  }
  // A failed instance creation.
  asf_assoc *acc = assoc(ASF_ROLE_ACCEPTED);
  // Creation fails before the wait for a client, so this accept returns at once and needs no
  // thread.
  w32_fault_arm("CreateNamedPipeA", 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(asf_driver_accept(&lcb, acc, nullptr), -1);
  EXPECT_EQ(lcb.status, ASF_E_ACCEPT);
  // 12 is ENOMEM, translated from the injected Win32 error.
  EXPECT_EQ(lcb.secondary, 12);
  EXPECT_EQ(acc->binding->state, ASF_BIND_FAILED);
  EXPECT_TRUE(l->binding->flags & 0x4);
}

TEST_F(pipe_test, SlotsThePipeDoesNotOffer) {
  const asf_driver_ops &ops = asf_pipe_ops;
  // A zeroed block is enough, because the slots called here do not look at the driver's state.
  asf_driver_block drv{};
  asf_control_block cb{};
  asf_buffer *b = nullptr;
  EXPECT_EQ(ops.send_urgent(&drv, nullptr, &cb), -1);
  EXPECT_EQ(cb.status, ASF_E_NOT_SUPPORTED);
  cb = {};
  EXPECT_EQ(ops.take_urgent(&drv, &b, &cb), -1);
  EXPECT_EQ(cb.status, ASF_E_NOT_SUPPORTED);
  cb = {};
  EXPECT_EQ(ops.restore_state(&drv, nullptr, &cb), -1);
  EXPECT_EQ(cb.status, ASF_E_NOT_SUPPORTED);
  cb = {};
  EXPECT_EQ(ops.get_handle(&drv, nullptr, &cb), -1);
  EXPECT_EQ(cb.status, ASF_E_NOT_SUPPORTED);
  cb = {};
  // An arbitrary number, set to show that wait reports the thread's current error as its secondary
  // code.
  rt_tls()->os_errno = 9;
  EXPECT_EQ(ops.wait(&drv, 0, &cb), -1);
  EXPECT_EQ(cb.status, ASF_E_NOT_SUPPORTED);
  EXPECT_EQ(cb.secondary, 9);
  int32_t err[2] = {0, 0};
  // This slot answers through the array, since it receives no control block.
  EXPECT_EQ(ops.save_state(&drv, nullptr, err), -1);
  EXPECT_EQ(err[0], ASF_E_NOT_SUPPORTED);
  EXPECT_EQ(ops.format_address, nullptr);
  EXPECT_EQ(ops.read_native_address(nullptr, nullptr), -1);
  EXPECT_EQ(ops.arm_urgent(nullptr, &drv), -1);
  EXPECT_EQ(ops.set_socket_options(&drv, 0, 0), 0);
  EXPECT_EQ(ops.init(&cb, nullptr, 16, "ipcnmp"), 0);
  EXPECT_EQ(ops.terminate(&cb, nullptr), 0);
  // A pipe association cannot be handed off.
  asf_assoc *a = assoc();
  asf_control_block acb = ctl(a);
  pipe_peer peer("sqlpipe");
  ASSERT_EQ(asf_driver_connect(&acb, request("TESTBOX|sqlpipe|ipcnmp")), 0);
  alignas(4) unsigned char image[64];
  asf_flat_buffer *flat = asf_flat_new(0, 1, image, sizeof image);
  // Here the driver's err[0] has to reach the control block through the general save call.
  EXPECT_EQ(asf_driver_save(&acb, flat), -1);
  EXPECT_EQ(acb.status, ASF_E_NOT_SUPPORTED);
  asf_flat_free(flat);
}

}  // namespace
