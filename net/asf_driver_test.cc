#include "net/asf_driver.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "net/asf_flat.h"
#include "net/asf_test_env.h"

using namespace asftest;

namespace {

// A recording driver: its connect and listen bind its vector and make a
// state; close frees it and notes the flags.
struct rec_log {
  std::vector<int32_t> close_flags;
  std::vector<int32_t> listen_modes;
  int inits = 0, terminates = 0, restores = 0;
  int fail_connect = 0, fail_init_of = -1, fail_terminate = 0;
};
rec_log g_rec;

int32_t rec_close(asf_driver_block *drv, int32_t flags, asf_control_block *) {
  g_rec.close_flags.push_back(flags);
  os_pool_free(ASF_POOL_ASSOC, drv->state);
  drv->state = nullptr;
  return 0;
}
int32_t rec_save(asf_driver_block *, asf_flat_buffer *flat, int32_t err[2]) {
  unsigned char *p = asf_flat_take(flat, 4);
  if (!p) {
    err[0] = -1;
    return -1;
  }
  memcpy(p, "STAT", 4);
  return 0;
}
extern const asf_driver_ops k_rec_ops;
int32_t rec_init(asf_control_block *ctl, asf_init_params *, int32_t id, const char *) {
  ++g_rec.inits;
  if (id == g_rec.fail_init_of) {
    asf_set_status(ctl, -25580, 1);
    return -1;
  }
  return 0;
}
int32_t rec_terminate(asf_control_block *, asf_flags_params *) {
  ++g_rec.terminates;
  return g_rec.fail_terminate ? -1 : 0;
}
int32_t rec_connect(asf_driver_block *drv, asf_driver_request *, asf_control_block *ctl) {
  if (g_rec.fail_connect) {
    asf_set_status(ctl, -908, 61);
    return -1;
  }
  drv->ops = k_rec_ops;
  drv->state = os_pool_alloc(ASF_POOL_ASSOC, 8);
  return 0;
}
int32_t rec_listen(asf_driver_block *drv, asf_driver_request *, int32_t mode, asf_control_block *) {
  g_rec.listen_modes.push_back(mode);
  drv->ops = k_rec_ops;
  if (!drv->state) drv->state = os_pool_alloc(ASF_POOL_ASSOC, 8);
  return 0;
}
int32_t rec_restore(asf_driver_block *drv, asf_flat_buffer *flat, asf_control_block *ctl) {
  ++g_rec.restores;
  const unsigned char *p = asf_flat_take(flat, 4);
  if (!p || memcmp(p, "STAT", 4) != 0) {
    asf_set_status(ctl, -1, 0);
    return -1;
  }
  drv->ops = k_rec_ops;
  drv->state = os_pool_alloc(ASF_POOL_ASSOC, 8);
  return 0;
}
int32_t rec_wait(asf_driver_block *, int32_t, asf_control_block *) { return 0; }
int32_t rec_handle(asf_driver_block *, void *opt, asf_control_block *) {
  static_cast<asf_option_params *>(opt)->ptr = &g_rec;
  return 0;
}
const asf_driver_ops k_rec_ops = {rec_init, rec_terminate, rec_connect, rec_listen, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, rec_close, rec_save, rec_restore,
                                  rec_handle, rec_wait, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr};

const asf_driver_row k_rows[] = {
    {"recdrv", 41, nullptr, "recfam", rec_init, rec_terminate, rec_connect, rec_listen, rec_restore, nullptr,
     nullptr},
    {"sqlmux", 42, nullptr, "mux", rec_init, rec_terminate, rec_connect, rec_listen, rec_restore, nullptr,
     nullptr},
    {"recdrv2", 43, nullptr, "recfam2", rec_init, rec_terminate, rec_connect, rec_listen, rec_restore, nullptr,
     nullptr},
    {}};

class binding_test : public drv_test {
 protected:
  void SetUp() override {
    drv_test::SetUp();
    g_rec = {};
    asf_driver_table_set(k_rows);
  }
  void TearDown() override {
    drv_test::TearDown();
    asf_driver_table_set(nullptr);
  }
};

TEST(driver_table, BuiltInRowsAndFind) {
  const asf_driver_row *rows = nullptr;
  ASSERT_EQ(asf_driver_list(&rows), 0);
  ASSERT_EQ(rows, asf_driver_table);
  EXPECT_STREQ(rows[0].name, "ipcnmp");
  EXPECT_EQ(rows[0].id, 16);
  EXPECT_STREQ(rows[0].family_name, "namedpipe");
  EXPECT_EQ(rows[0].parse, nullptr);
  EXPECT_STREQ(rows[1].name, "soctcp");
  EXPECT_EQ(rows[1].id, 1);
  ASSERT_NE(rows[1].family, nullptr);
  EXPECT_EQ(rows[1].family->number, 2);
  EXPECT_STREQ(rows[1].family->name, "internet");
  EXPECT_STREQ(rows[2].name, "socosi");
  EXPECT_EQ(rows[2].id, 13);
  EXPECT_EQ(rows[2].family, nullptr);
  EXPECT_EQ(rows[3].name, nullptr);
  EXPECT_EQ(asf_driver_find("h|1526|soctcp"), 1);
  EXPECT_EQ(asf_driver_find("h|p|ipcnmp"), 0);
  EXPECT_EQ(asf_driver_find("a|b|c|socosi"), 2);
  EXPECT_EQ(asf_driver_find("socosi"), -1);
  EXPECT_EQ(asf_driver_find("h|1526|SOCTCP"), -1);
  EXPECT_EQ(asf_driver_find("h|1526|ipcpip"), -1);
  EXPECT_EQ(asf_driver_find(nullptr), -1);
}

TEST_F(binding_test, ConnectBindsTheRowAndItsStates) {
  asf_assoc *a = assoc();
  asf_control_block cb = ctl(a);
  ASSERT_EQ(asf_driver_connect(&cb, request("h|1|recdrv2")), 0);
  asf_binding *b = a->binding;
  EXPECT_EQ(b->flags, 0x2u);
  EXPECT_EQ(b->state, ASF_BIND_CONNECTED);
  EXPECT_EQ(b->driver_index, 2);
  EXPECT_EQ(b->drv.id, 43);
  EXPECT_STREQ(b->drv.name, "recdrv2");
  EXPECT_STREQ(b->drv.family, "recfam2");
  EXPECT_EQ(a->drv, &b->drv);
  EXPECT_EQ(a->ops, &b->drv.ops);
  asf_option_params opt{1, &g_rec};
  EXPECT_EQ(asf_driver_option(&cb, &opt), 0);
  EXPECT_EQ(opt.ptr, nullptr);
  opt = {257, nullptr};
  EXPECT_EQ(asf_driver_option(&cb, &opt), 0);
  EXPECT_EQ(opt.ptr, nullptr);
  opt = {6, nullptr};
  EXPECT_EQ(asf_driver_option(&cb, &opt), 0);
  EXPECT_EQ(opt.ptr, &g_rec);
  EXPECT_EQ(asf_driver_wait(&cb, 100), 0);
  ASSERT_EQ(asf_driver_close(&cb, 0x8000), 0);
  EXPECT_EQ(g_rec.close_flags, std::vector<int32_t>{0x8000});
  EXPECT_EQ(a->binding, nullptr);
  EXPECT_EQ(a->drv, nullptr);

  // A failing driver: flags 0x4, state 1, the driver's status kept.
  g_rec.fail_connect = 1;
  cb = ctl(a);
  EXPECT_EQ(asf_driver_connect(&cb, request("h|1|recdrv")), -1);
  EXPECT_EQ(cb.status, -908);
  EXPECT_EQ(cb.secondary, 61);
  EXPECT_EQ(a->binding->flags, 0x6u);
  EXPECT_EQ(a->binding->state, ASF_BIND_FAILED);
  EXPECT_EQ(a->drv, nullptr);
  // Its close does not reach a driver that never bound its vector.
  g_rec.close_flags.clear();
  EXPECT_EQ(asf_driver_close(&cb, 0), 0);
  EXPECT_TRUE(g_rec.close_flags.empty());

  // No such driver row; an address that is not a text.
  cb = ctl(a);
  EXPECT_EQ(asf_driver_connect(&cb, request("h|1|ipcpip")), -1);
  EXPECT_EQ(cb.status, ASF_E_DRIVER_NAME);
  asf_addr_spec other{3, nullptr};
  asf_driver_request r{};
  r.spec = &other;
  cb = ctl(a);
  EXPECT_EQ(asf_driver_connect(&cb, &r), 0);
  EXPECT_EQ(a->binding->state, ASF_BIND_CONNECTING);
  EXPECT_EQ(a->drv, nullptr);
}

TEST_F(binding_test, CallsWithoutABindingFail) {
  asf_assoc *a = assoc();
  asf_control_block cb = ctl(a);
  asf_buffer buf{};
  int32_t (*calls[])(asf_control_block *) = {
      [](asf_control_block *c) { asf_buffer b{}; return asf_driver_send(c, &b); },
      [](asf_control_block *c) { asf_buffer *o = nullptr; return asf_driver_receive(c, &o); },
      [](asf_control_block *c) { asf_buffer b{}; return asf_driver_send_urgent(c, &b); },
      [](asf_control_block *c) { return asf_driver_close(c, 0); },
      [](asf_control_block *c) { return asf_driver_wait(c, 0); },
      [](asf_control_block *c) { return asf_driver_listen(c, nullptr, 1); },
      [](asf_control_block *c) { asf_option_params o{6, nullptr}; return asf_driver_option(c, &o); },
  };
  for (auto call : calls) {
    cb = ctl(a);
    EXPECT_EQ(call(&cb), -1);
    EXPECT_EQ(cb.status, ASF_E_BAD_ASSOC);
  }
  cb = ctl(nullptr);
  EXPECT_EQ(asf_driver_send(&cb, &buf), -1);
  EXPECT_EQ(cb.status, ASF_E_BAD_ASSOC);
}

TEST_F(binding_test, ListenerModes) {
  asf_assoc *l = assoc(ASF_ROLE_LISTENER);
  asf_control_block cb = ctl(l);
  ASSERT_EQ(asf_driver_listen(&cb, request("*|1|recdrv"), 0), 0);
  EXPECT_EQ(l->binding->flags, 0x11u);
  EXPECT_EQ(l->binding->state, ASF_BIND_LISTENING);
  ASSERT_EQ(asf_driver_listen(&cb, nullptr, 1), 0);
  EXPECT_EQ(l->binding->state, ASF_BIND_FAILED);
  EXPECT_EQ(g_rec.close_flags, std::vector<int32_t>{ASF_CLOSE_LISTENER});
  ASSERT_EQ(asf_driver_listen(&cb, nullptr, 2), 0);
  EXPECT_EQ(l->binding->state, ASF_BIND_LISTENING);
  EXPECT_EQ(g_rec.listen_modes, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(asf_driver_listen(&cb, nullptr, 5), 0);
  EXPECT_EQ(g_rec.listen_modes.size(), 2u);
}

TEST_F(binding_test, SavedBindingClosesAsHandedOffAndRestores) {
  asf_assoc *a = assoc();
  asf_control_block cb = ctl(a);
  ASSERT_EQ(asf_driver_connect(&cb, request("h|1|recdrv2")), 0);
  a->binding->drv.bufsize = 777;
  alignas(4) unsigned char image[32];
  asf_flat_buffer *flat = asf_flat_new(0, 1, image, sizeof image);
  ASSERT_EQ(asf_driver_save(&cb, flat), 0);
  EXPECT_EQ(flat->used, 32);
  EXPECT_EQ(a->binding->state, ASF_BIND_SAVED);
  ASSERT_EQ(asf_driver_close(&cb, 0), 0);
  EXPECT_EQ(g_rec.close_flags, std::vector<int32_t>{ASF_CLOSE_HANDED_OFF});
  EXPECT_EQ(a->binding, nullptr);

  asf_assoc *child = assoc();
  asf_control_block ccb = ctl(child);
  flat->used = 0;
  ASSERT_EQ(asf_driver_restore(&ccb, flat), 0);
  asf_binding *b = child->binding;
  EXPECT_EQ(b->state, ASF_BIND_CONNECTED);
  EXPECT_EQ(b->flags, 0x2u);
  EXPECT_EQ(b->driver_index, 2);
  EXPECT_EQ(b->drv.id, 43);
  EXPECT_EQ(b->drv.bufsize, 777);
  EXPECT_EQ(b->bufsize_copy, 777);
  EXPECT_STREQ(b->drv.name, "recdrv2");
  EXPECT_STREQ(b->drv.family, "recfam2");
  EXPECT_EQ(g_rec.restores, 1);
  EXPECT_EQ(child->drv, &b->drv);

  // No room for the 28 bytes.
  flat->used = 16;
  cb = ctl(child);
  EXPECT_EQ(asf_driver_save(&cb, flat), -1);
  EXPECT_EQ(cb.status, -1);
  asf_flat_free(flat);
}

TEST_F(binding_test, RestoreRefusesAnImageThatDisagreesWithItsRow) {
  // Words: flags, state, index, driver flags, id, buffer size, has state.
  const struct {
    const char *what;
    uint32_t w[7];
    int32_t rc;
  } cases[] = {
      {"as saved", {2, 6, 2, 1, 43, 4096, 1}, 0},
      {"the largest buffer size", {2, 6, 2, 1, 43, 32768, 1}, 0},
      {"no driver state, no size", {2, 6, 2, 1, 43, 0, 0}, 0},
      {"another row's id", {2, 6, 2, 1, 41, 4096, 1}, -1},
      {"an id of no row", {2, 6, 0, 1, 16, 4096, 1}, -1},
      {"a size past the option's bound", {2, 6, 2, 1, 43, 32769, 1}, -1},
      {"a size of 2 GiB", {2, 6, 2, 1, 43, 0x7fffffff, 1}, -1},
      {"a negative size", {2, 6, 2, 1, 43, 0xffffffff, 1}, -1},
      {"no size with a driver state", {2, 6, 2, 1, 43, 0, 1}, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    g_rec.restores = 0;
    alignas(4) unsigned char image[32];
    for (int i = 0; i < 7; ++i) asf_flat_put32(image + 4 * i, (int32_t)c.w[i]);
    memcpy(image + 28, "STAT", 4);  // the recording driver's own state
    asf_flat_buffer *flat = asf_flat_new(0, 1, image, sizeof image);
    flat->used = 0;
    asf_assoc *child = assoc();
    asf_control_block cb = ctl(child);
    EXPECT_EQ(asf_driver_restore(&cb, flat), c.rc);
    if (c.rc == 0) {
      ASSERT_NE(child->binding, nullptr);
      EXPECT_EQ(child->binding->drv.id, (int32_t)c.w[4]);
      EXPECT_EQ(g_rec.restores, (int)c.w[6]);
    } else {
      EXPECT_EQ(cb.status, -1);
      EXPECT_EQ(child->binding, nullptr);
      EXPECT_EQ(g_rec.restores, 0);
    }
    asf_flat_free(flat);
  }
}

TEST_F(binding_test, StartUpAndShutDownWalks) {
  asf_init_params req{};
  asf_control_block cb{};
  EXPECT_EQ(asf_driver_startup(&cb, &req), -1);
  EXPECT_EQ(cb.status, ASF_E_BAD_REQUEST);
  asf_driver_startup_rec recs[3] = {};
  req.startups = recs;
  req.startup_count = 1;  // an empty name: every row but sqlmux
  ASSERT_EQ(asf_driver_startup(&cb, &req), 0);
  EXPECT_EQ(g_rec.inits, 2);
  g_rec.inits = 0;
  strcpy(recs[0].name, "sqlmux");
  strcpy(recs[1].name, "recdrv");
  req.startup_count = 2;
  ASSERT_EQ(asf_driver_startup(&cb, &req), 0);
  EXPECT_EQ(g_rec.inits, 1);
  strcpy(recs[2].name, "recdrv3");
  req.startup_count = 3;
  EXPECT_EQ(asf_driver_startup(&cb, &req), -1);
  EXPECT_EQ(cb.status, ASF_E_DRIVER_NAME);
  // The first failing init ends the walk.
  g_rec = {};
  g_rec.fail_init_of = 41;
  req.startup_count = 1;
  recs[0].name[0] = '\0';
  EXPECT_EQ(asf_driver_startup(&cb, &req), -1);
  EXPECT_EQ(g_rec.inits, 1);
  EXPECT_EQ(cb.status, -25580);

  asf_flags_params t{};
  ASSERT_EQ(asf_driver_shutdown(&cb, &t), 0);
  EXPECT_EQ(g_rec.terminates, 2);
  g_rec.fail_terminate = 1;
  EXPECT_EQ(asf_driver_shutdown(&cb, &t), -1);
  EXPECT_EQ(g_rec.terminates, 3);
}

}  // namespace
