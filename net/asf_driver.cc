// The driver table in use and the binding operations of the association
// core: the start-up and close walks, close, wait and the interrupt hook.
#include "net/asf_driver.h"

#include <string.h>

#include "net/asf_assoc.h"

namespace {

const asf_driver_row *g_table = nullptr;  // a test's table, or null

void set_status(asf_control_block *cb, int32_t status, int32_t secondary = 0) {
  cb->status = status;
  cb->secondary = secondary;
}

const asf_driver_row *table() { return g_table ? g_table : asf_driver_table; }

// A start-up record's name: 8 bytes, not necessarily terminated.
bool name_is(const char name[8], const char *what) {
  return strncmp(name, what, 8) == 0 && strlen(what) <= 8;
}

// The empty hook of the first start-up walk.
int32_t asf_driver_init_hook(void) { return 0; }

}  // namespace

// The transport drivers add their rows in front of the terminating row.
extern "C" const asf_driver_row asf_driver_table[] = {{}};

extern "C" int32_t asf_driver_list(const asf_driver_row **out) {
  if (out) *out = table();
  return 0;
}

extern "C" void asf_driver_table_set(const asf_driver_row *rows) { g_table = rows; }

extern "C" int32_t asf_driver_startup(asf_control_block *ctl, asf_init_params *req) {
  asf_global *g = asf_global_state;
  if ((req->flags & ASF_INIT_CREATE) && g && !g->driver_startup) {
    auto *rec = static_cast<unsigned char *>(os_pool_alloc(ASF_POOL_GLOBAL, 12));
    if (!rec) {
      set_status(ctl, ASF_E_NOMEM, 12);
      return -1;
    }
    g->driver_startup = rec;
    if (asf_driver_init_hook() != 0) {
      set_status(ctl, ASF_E_NOMEM, 12);
      return -1;
    }
    rec[0] = 0x40;
  }
  const asf_driver_row *rows = nullptr;
  asf_driver_list(&rows);
  if (req->startup_count <= 0 || !req->startups) {
    set_status(ctl, ASF_E_BAD_REQUEST);
    return -1;
  }
  if (req->startup_count == 1 && req->startups[0].name[0] == '\0') {
    for (const asf_driver_row *r = rows; r->name; ++r) {
      if (strcmp(r->name, "sqlmux") == 0 || !r->init) continue;
      if (r->init(ctl, req, r->id, r->name) != 0) return -1;
    }
    return 0;
  }
  for (int32_t i = 0; i < req->startup_count; ++i) {
    const asf_driver_startup_rec &s = req->startups[i];
    if (name_is(s.name, "sqlmux")) continue;
    const asf_driver_row *r = rows;
    while (r->name && !name_is(s.name, r->name)) ++r;
    if (!r->name) {
      set_status(ctl, ASF_E_DRIVER_NAME);
      return -1;
    }
    if (r->init && r->init(ctl, req, r->id, r->name) != 0) return -1;
  }
  return 0;
}

extern "C" int32_t asf_driver_shutdown(asf_control_block *ctl, asf_flags_params *req) {
  const asf_driver_row *rows = nullptr;
  asf_driver_list(&rows);
  for (const asf_driver_row *r = rows; r->name; ++r) {
    if (strcmp(r->name, "sqlmux") == 0 || !r->terminate) continue;
    if (r->terminate(ctl, req) != 0) return -1;
  }
  if (asf_global *g = asf_global_state) {
    os_pool_free(ASF_POOL_GLOBAL, g->driver_startup);
    g->driver_startup = nullptr;
  }
  return 0;
}

extern "C" int32_t asf_driver_close(asf_control_block *ctl, int32_t flags) {
  asf_assoc *a = ctl->assoc;
  if (!a || a->magic2 != ASF_MAGIC2 || !a->binding) {
    set_status(ctl, ASF_E_BAD_ASSOC);
    return -1;
  }
  asf_binding *b = a->binding;
  if (b->state == ASF_BIND_SAVED) {
    b->flags |= 0x8;
    if (b->drv.state && b->drv.ops.close) b->drv.ops.close(&b->drv, flags | ASF_CLOSE_HANDED_OFF, ctl);
  } else {
    b->state = ASF_BIND_CLOSED;
    if (b->drv.ops.init && b->drv.ops.close) b->drv.ops.close(&b->drv, flags, ctl);
  }
  return asf_binding_free(a);
}

extern "C" int32_t asf_driver_wait(asf_control_block *ctl, int32_t time_limit) {
  asf_assoc *a = ctl->assoc;
  if (!a || a->magic2 != ASF_MAGIC2 || !a->binding || !a->binding->drv.ops.wait) {
    set_status(ctl, ASF_E_BAD_ASSOC);
    return -1;
  }
  return a->binding->drv.ops.wait(&a->binding->drv, time_limit, ctl);
}

extern "C" int32_t asf_driver_interrupt(asf_control_block *) { return 0; }
