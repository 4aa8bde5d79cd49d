// Tests of the association object, its lists, initialize and terminate, and
// the debug dump.
#include "net/asf_assoc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "net/asf_debug.h"
#include "net/asf_test_env.h"
#include "oslib/nt_user.h"
#include "win32/w32_handles.h"

using namespace asftest;

namespace {

// Exercises the association object from outside: creation, lists, buffer slots, protocol records,
// and the initialize and terminate services, then the debug dump. Most cases start on a network
// layer that the base fixture has already initialized, and build associations by hand through make
// and insert, so that one list operation can be checked without a connection. Driver calls are
// counted in g_drv, and failures are forced with w32_fault_arm. A second fixture, AsfDebug, starts
// without the global state, because the dump setting is read from the environment during
// initialize.
class AsfAssoc : public net_test {
 protected:
  // Every handle made here goes into made_, and TearDown destroys it. A test that uses make must
  // therefore not destroy the association itself.
  asf_assoc *make(int32_t role) {
    asf_control_block cb{};
    asf_assoc *a = asf_assoc_create(&cb, role, nullptr);
    EXPECT_NE(a, nullptr);
    made_.push_back(a);
    return a;
  }
  // Unlinking comes before destroying because the list links lie inside the association's own
  // block. Tests may leave associations linked or unlinked; unlinking one that is in no list
  // changes nothing.
  void TearDown() override {
    for (asf_assoc *a : made_) {
      asf_assoc_unlink(a);
      asf_assoc_destroy(a);
    }
    net_test::TearDown();
  }
  // A failed ASSERT in this void helper returns from the helper only. The test that called it
  // carries on and is reported as failed.
  void insert(asf_assoc *a, asf_assoc **head, int32_t *count) {
    ASSERT_EQ(asf_list_insert(a, &a->priv->next, asf_global_state->mutex, head, count), 0);
  }
  std::vector<asf_assoc *> made_;
};

TEST_F(AsfAssoc, CreateAndDestroy) {
  asf_control_block cb{};
  // A nonzero status goes in, so the 0 expected below shows that create itself resets it.
  cb.status = 5;
  char area[2];
  // The handle count shows that an association owns exactly one mutex: one more after create, back
  // to the old number after destroy.
  int before = w32_handle_count(W32_KIND_MUTEX);
  asf_assoc *a = asf_assoc_create(&cb, ASF_ROLE_LISTENER, area);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(cb.status, 0);
  EXPECT_EQ(a->magic, ASF_MAGIC);
  EXPECT_EQ(a->magic2, ASF_MAGIC2);
  EXPECT_EQ(a->priv, &a->private_part);
  EXPECT_EQ(a->priv_size, 1764);
  char *got = nullptr;
  EXPECT_EQ(asf_assoc_role(a, &got), ASF_ROLE_LISTENER);
  EXPECT_EQ(got, area);
  EXPECT_EQ(asf_assoc_handoff_size(a), 2056);
  EXPECT_EQ(w32_handle_count(W32_KIND_MUTEX), before + 1);
  EXPECT_EQ(asf_assoc_destroy(a), 0);
  EXPECT_EQ(w32_handle_count(W32_KIND_MUTEX), before);
  EXPECT_EQ(asf_assoc_destroy(nullptr), -1);
  // Null and all ones have to be refused by value, because reading a magic word through either
  // would crash.
  EXPECT_EQ(asf_assoc_destroy((asf_assoc *)~(uintptr_t)0), -1);
  EXPECT_EQ(asf_assoc_role(nullptr, nullptr), -1);
}

TEST_F(AsfAssoc, CreateFailsWholeWhenTheMutexCannotBeMade) {
  asf_control_block cb{};
  // The Windows error armed here is 8, but the caller sees status -406 with 12 in secondary, so
  // the code is translated on the way.
  w32_fault_arm("CreateMutexA", 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(asf_assoc_create(&cb, ASF_ROLE_CLIENT, nullptr), nullptr);
  EXPECT_EQ(cb.status, -406);
  EXPECT_EQ(cb.secondary, 12);
}

TEST_F(AsfAssoc, ListInsertAndRemove) {
  asf_global *g = asf_global_state;
  asf_assoc *a = make(ASF_ROLE_CLIENT), *b = make(ASF_ROLE_CLIENT);
  // The only element: head null and count 0 after removal.
  insert(a, &g->clients, &g->client_count);
  EXPECT_EQ(asf_list_remove(g->mutex, &g->clients, a, &g->client_count), 0);
  EXPECT_EQ(g->clients, nullptr);
  EXPECT_EQ(g->client_count, 0);
  // Newest first; removing the first makes the second the head.
  insert(a, &g->clients, &g->client_count);
  insert(b, &g->clients, &g->client_count);
  EXPECT_EQ(g->clients, b);
  EXPECT_EQ(b->priv->next, a);
  EXPECT_EQ(a->priv->prev, b);
  EXPECT_EQ(asf_list_remove(g->mutex, &g->clients, b, &g->client_count), 0);
  EXPECT_EQ(g->clients, a);
  EXPECT_EQ(a->priv->prev, nullptr);
  EXPECT_EQ(g->client_count, 1);
  // Removing what is not in the list changes nothing.
  EXPECT_EQ(asf_list_remove(g->mutex, &g->clients, b, &g->client_count), 0);
  EXPECT_EQ(g->client_count, 1);
  // A head that is not a valid association refuses an insert.
  asf_assoc bogus{};
  // The zeroed block has no magic word, so the insert must refuse it as the old first element. The
  // count staying 0 shows that nothing was changed before the refusal.
  asf_assoc *head = &bogus;
  int32_t count = 0;
  EXPECT_EQ(asf_list_insert(b, &b->priv->next, g->mutex, &head, &count), -1);
  EXPECT_EQ(count, 0);
}

TEST_F(AsfAssoc, RemovingAnAcceptedAssociationMovesItsClients) {
  asf_global *g = asf_global_state;
  asf_assoc *acc = make(ASF_ROLE_ACCEPTED);
  asf_assoc *c1 = make(ASF_ROLE_CLIENT), *c2 = make(ASF_ROLE_CLIENT), *other = make(ASF_ROLE_CLIENT);
  insert(acc, &g->accepted, &g->accepted_count);
  insert(other, &g->clients, &g->client_count);
  // Children c1, c2 in this order under the accepted association.
  ASSERT_EQ(asf_list_insert(c2, &c2->priv->next, acc->mutex, &acc->priv->first_child,
                            &acc->priv->child_count), 0);
  ASSERT_EQ(asf_list_insert(c1, &c1->priv->next, acc->mutex, &acc->priv->first_child,
                            &acc->priv->child_count), 0);
  // asf_list_insert is not told about the parent, so the test sets it by hand, as asf_post_connect
  // does for a real connect.
  c1->priv->parent = c2->priv->parent = acc;
  EXPECT_EQ(asf_assoc_unlink(acc), 0);
  EXPECT_EQ(g->accepted, nullptr);
  EXPECT_EQ(g->accepted_count, 0);
  EXPECT_EQ(g->clients, c1);
  EXPECT_EQ(c1->priv->next, c2);
  EXPECT_EQ(c2->priv->next, other);
  EXPECT_EQ(other->priv->prev, c2);
  // One client was in the list already and two children moved into it: 1 + 2 = 3.
  EXPECT_EQ(g->client_count, 3);
  // The parent must be cleared with the move. TearDown handles acc first, and a child still naming
  // it would then look for its list in a destroyed association.
  EXPECT_EQ(c1->priv->parent, nullptr);
  EXPECT_EQ(acc->priv->first_child, nullptr);
  EXPECT_EQ(acc->priv->child_count, 0);
}

TEST_F(AsfAssoc, BufferSlots) {
  asf_assoc *a = make(ASF_ROLE_CLIENT);
  std::vector<char> area(2056);
  asf_buffer send{}, recv{}, urgent{};
  send.start = area.data();
  send.capacity = 2056;
  send.reserve = 6;
  // 9 is ASF_SLOT_SEND plus ASF_SLOT_NORMAL. Putting a send buffer also sets its write position
  // behind the reserve: 2056 - 6 leaves 2050 bytes.
  EXPECT_EQ(asf_buffer_put(a, 9, &send), 0);
  EXPECT_EQ(send.cur, area.data() + 6);
  EXPECT_EQ(send.len, 2050);
  EXPECT_EQ(asf_buffer_put(a, 9, &recv), -1);  // occupied
  // 10 is receive plus normal, and 6 below is receive plus urgent. Each pair selects its own slot,
  // so both succeed while the send slot is occupied.
  EXPECT_EQ(asf_buffer_put(a, 10, &recv), 0);
  EXPECT_EQ(asf_buffer_put(a, 6, &urgent), 0);
  EXPECT_EQ(a->slots[ASF_BUF_URGENT_RECEIVE], &urgent);
  asf_buffer *out = nullptr;
  // With the peek flag the buffer is handed out but stays in its slot; the same call without the
  // flag empties the slot.
  EXPECT_EQ(asf_buffer_take(a, 10 | ASF_SLOT_PEEK, &out), 0);
  EXPECT_EQ(out, &recv);
  EXPECT_EQ(a->slots[ASF_BUF_RECEIVE], &recv);
  EXPECT_EQ(asf_buffer_take(a, 10, &out), 0);
  EXPECT_EQ(a->slots[ASF_BUF_RECEIVE], nullptr);
  EXPECT_EQ(asf_buffer_take(a, 10, &out), -1);  // empty
  // 5 is send plus urgent, a slot this test did not fill.
  EXPECT_EQ(asf_buffer_take(a, 5, &out), -1);
  // The slots point at locals of this test. They are cleared so that the association holds no
  // pointer to them when TearDown destroys it.
  for (asf_buffer *&s : a->slots) s = nullptr;
}

TEST_F(AsfAssoc, ProtocolRecordReuse) {
  asf_assoc *a = make(ASF_ROLE_CLIENT);
  asf_control_block cb{};
  cb.assoc = a;
  ASSERT_EQ(asf_proto_alloc(&cb, 0, "kj", "soctcp"), 0);
  EXPECT_EQ(a->proto_kind, 16);
  EXPECT_EQ(a->header_reserve, 6);
  void *first = a->proto;
  // The mark tells a kept record from a new one below. The address alone would not do, since a new
  // block may get the address of a freed one.
  static_cast<char *>(first)[0] = 'x';
  EXPECT_EQ(asf_proto_alloc(&cb, 0, "kj", "soctcp"), -1);  // exists, no reuse
  EXPECT_EQ(asf_proto_alloc(&cb, 1, "kj", "soctcp"), 0);
  EXPECT_EQ(a->proto, first);
  EXPECT_EQ(static_cast<char *>(a->proto)[0], 'x');  // contents kept
  // Reuse is allowed here too, but the protocol name differs from the one the record was made
  // under, so the old record is replaced.
  EXPECT_EQ(asf_proto_alloc(&cb, 1, "kj", "ipcnmp"), 0);
  EXPECT_EQ(static_cast<char *>(a->proto)[0], 0);  // a new record
  EXPECT_STREQ(a->protocol, "ipcnmp");
  EXPECT_EQ(asf_proto_free(a), 0);
  EXPECT_EQ(a->proto_kind, 0);
  EXPECT_EQ(a->proto, nullptr);
  cb.assoc = nullptr;
  EXPECT_EQ(asf_proto_alloc(&cb, 1, "kj", "soctcp"), -1);
  EXPECT_EQ(cb.status, -25546);
}

TEST_F(AsfAssoc, InitializeKeepsTheRequestAndFillsTheIdentity) {
  asf_global *g = asf_global_state;
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->option4_word, 10);
  EXPECT_EQ(g->kept_a[1], 100);
  EXPECT_EQ(g->startup_count, 1);
  EXPECT_EQ(g->debug_stream, stderr);
  ASSERT_NE(g->identity.host, nullptr);
  ASSERT_NE(g->identity.cwd, nullptr);
  EXPECT_EQ(g->identity.uid, (int32_t)nt_getuid());
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_STREQ(g->identity.cwd, cwd);
  // An empty start-up name starts every driver but the multiplexer.
  EXPECT_EQ(g_drv.inits, 1);
  // A second initialize keeps the state and runs the walk again.
  EXPECT_EQ(initialize(), 0);
  EXPECT_EQ(asf_global_state, g);
  // The fixture's own initialize made the first start, so the second walk brings the count to 2
  // while the state block stays the same.
  EXPECT_EQ(g_drv.inits, 2);
  // A host name that cannot be read fails the initialize with -406; the
  // identity is never left with an empty name.
  w32_fault_arm("gethostname", 1, WSANO_RECOVERY);
  w32_fault_arm("GetComputerNameA", 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(initialize(), -1);
  // The faults are cleared before the checks, so one that was not used up cannot hit a later call.
  w32_fault_clear();
  EXPECT_EQ(last_.status, -406);
  EXPECT_EQ(g->identity.host, nullptr);
}

TEST_F(AsfAssoc, InitializeStartUpRecordsNameTheirDrivers) {
  EXPECT_EQ(initialize(ASF_INIT_CREATE, "sqlmux"), 0);  // skipped
  EXPECT_EQ(g_drv.inits, 1);
  EXPECT_EQ(initialize(ASF_INIT_CREATE, "fakedrv"), 0);
  EXPECT_EQ(g_drv.inits, 2);
  // The status for this name is a positive 25507, while a driver that is found but fails to start
  // gives -25580 below.
  EXPECT_EQ(initialize(ASF_INIT_CREATE, "ipcpip"), -1);
  EXPECT_EQ(last_.status, 25507);
  g_drv.fail_init = 1;
  EXPECT_EQ(initialize(ASF_INIT_CREATE, "fakedrv"), -1);
  EXPECT_EQ(last_.status, -25580);
  g_drv.fail_init = 0;
  // No start-up record at all.
  asf_request_block req{};
  // The request is built by hand because the calls above all pass a start-up name, and this case
  // needs a request without the record.
  asf_request_size(ASF_INITIALIZE, &req);
  req.p.init.flags = ASF_INIT_CREATE;
  asf_control_block cb{};
  EXPECT_EQ(asf_request(&cb, &req), -1);
  EXPECT_EQ(cb.status, -25563);
}

TEST_F(AsfAssoc, TerminateAbortsEveryAssociationAndFreesTheState) {
  asf_assoc *a = connect(), *b = connect();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  int before = w32_handle_count(W32_KIND_MUTEX);
  asf_control_block cb{};
  asf_request_block req{};
  asf_request_size(ASF_TERMINATE, &req);
  EXPECT_EQ(asf_request(&cb, &req), 0);
  EXPECT_EQ(cb.status, 0);
  EXPECT_EQ(asf_global_state, nullptr);
  EXPECT_EQ(g_drv.terminates, 1);
  EXPECT_EQ(w32_handle_count(W32_KIND_MUTEX), before - 3);  // two associations, the global
  // Terminate without state is refused.
  cb = {};
  EXPECT_EQ(asf_request(&cb, &req), -1);
  EXPECT_EQ(cb.status, -25557);
}

TEST_F(AsfAssoc, RestoreWithoutPublishedAssociationsSucceeds) {
  // The variables are removed so that the result does not depend on the environment the test
  // program was started in.
  unsetenv("ASF_G");
  unsetenv("ASF_C");
  unsetenv("ASF_S");
  unsetenv("ASF_L");
  EXPECT_EQ(initialize(ASF_INIT_CREATE | ASF_INIT_RESTORE), 0);
  EXPECT_EQ(asf_global_state->terminating, 0);
}

// The dump is set up when the global state is made: these cases start
// without one.
class AsfDebug : public net_test {
 protected:
  // This has to happen in the constructor, because the test framework runs SetUp right after it.
  AsfDebug() { init_in_setup_ = false; }
  // The environment belongs to the whole process, so a setting left behind would switch the dump
  // on in later tests.
  void TearDown() override {
    unsetenv("TAVERLINASFDBG");
    net_test::TearDown();
  }
  // The variable must be set before initialize reads it. The result code is returned, not checked,
  // because several cases expect a failure; stderr is captured around the one call only.
  int32_t init_with(const std::string &setting, std::string *err) {
    setenv("TAVERLINASFDBG", setting.c_str(), 1);
    testing::internal::CaptureStderr();
    int32_t rc = initialize();
    *err = testing::internal::GetCapturedStderr();
    return rc;
  }
};

TEST_F(AsfDebug, ABadLetterFailsTheInitialize) {
  std::string err;
  EXPECT_EQ(init_with("CX", &err), -1);
  EXPECT_EQ(last_.status, -25568);
  EXPECT_EQ(err, "Error: invalid option or category - X \n");
  EXPECT_EQ(asf_global_state, nullptr);
}

TEST_F(AsfDebug, AFileReceivesTheHeaderAndIsPrivate) {
  std::string file = root_ + "/asf.log";
  // The text before the colon selects categories (0x17 here) and options (0x6), and the rest is
  // the path of the dump file.
  std::string setting = "ASlt:" + file, err;
  EXPECT_EQ(init_with(setting, &err), 0) << err;
  EXPECT_EQ(err, "");
  ASSERT_NE(asf_global_state, nullptr);
  EXPECT_EQ(asf_global_state->debug_categories, 0x17u);
  EXPECT_EQ(asf_global_state->debug_options, 0x6u);
  EXPECT_NE(asf_global_state->debug_stream, stderr);
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  // rfind with position 0 is a prefix test. The creation date behind the prefix varies, so only
  // the head and the tail of the header are compared.
  EXPECT_EQ(text.rfind("ASF Debug Dump  version 6.0\nDump created on: ", 0), 0u) << text;
  std::string tail = "\nTAVERLINASFDBG = " + setting + "\n\n";
  // Without this check a short file would make the subtraction below wrap around, and substr would
  // throw.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AsfDebug, ALinkIsNotFollowedAndAnExistingFileKeepsItsMode) {
  std::string target = root_ + "/other.txt", link = root_ + "/asf.log", err;
  std::ofstream(target) << "keep me\n";
  // The mode is set explicitly because the umask of the test run decides what ofstream creates.
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(init_with("E:" + link, &err), -1);
  EXPECT_EQ(err, "Error: can't open file - " + link + "\n");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // "keep me" and its newline are 8 bytes, so the target was neither truncated nor written through
  // the link.
  EXPECT_EQ(st.st_size, 8);

  // An existing plain file is truncated for the dump but keeps its mode.
  ASSERT_EQ(init_with("E:" + target, &err), 0) << err;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::ifstream in(target);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "ASF Debug Dump  version 6.0");
}

TEST_F(AsfDebug, AColonAtTheEndSelectsStandardError) {
  std::string err;
  EXPECT_EQ(init_with("C:", &err), 0);
  EXPECT_EQ(err, "");  // no header
  EXPECT_EQ(asf_global_state->debug_categories, 0x2u);
  EXPECT_EQ(asf_global_state->debug_stream, stderr);
}

TEST_F(AsfDebug, AFileThatCannotBeCreatedFailsTheInitialize) {
  std::string file = root_ + "/missing/dir/asf.log", err;
  EXPECT_EQ(init_with("E:" + file, &err), -1);
  EXPECT_EQ(last_.status, -25568);
  EXPECT_EQ(err, "Error: can't open file - " + file + "\n");
}

}  // namespace
