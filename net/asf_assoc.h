// The association object, the process-wide state of the network layer and
// its three association lists, the process identity, and the initialize and
// terminate services.
//
// An association is one block from pool 1: the public part followed by the
// private part; its address is the handle callers keep. A handle is valid
// when it is neither null nor all ones and its first word is ASF_MAGIC;
// operations that only reach the transport parts test magic2 instead. Both
// words are cleared when the association is destroyed, so a stale handle is
// refused with -25546 as long as the memory is not reused.
//
// Lists: the client (role 1), listener (3) and accepted (2) lists of
// asf_global are doubly linked through the private parts' prev and next,
// newest first, with their counts, and change only under the global mutex.
// A client association opened under an accepted one lives in the parent's
// child list instead, under the parent's mutex.
//
// The global state exists from the first initialize with flag 0x10 until
// terminate. It is set and cleared without a lock: initialize and terminate
// are expected from one thread while no other thread uses the layer.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include "net/asf_driver.h"
#include "net/asf_records.h"
#include "oslib/os_prims.h"

enum : uint32_t { ASF_MAGIC = 0x41534652u, ASF_MAGIC2 = 0x52415346u };
enum { ASF_ROLE_CLIENT = 1, ASF_ROLE_ACCEPTED = 2, ASF_ROLE_LISTENER = 3 };
enum { ASF_PROTO_NONE = 0, ASF_PROTO_ALLOCATED = 16 };
enum : uint32_t { ASF_FLAG_THREADS = 0x10 };
// Pools of the layer's blocks (the platform layer serves them all alike).
enum { ASF_POOL_GLOBAL = 0, ASF_POOL_ASSOC = 1 };

// Sizes the association reports for its records.
enum {
  ASF_PRIVATE_SIZE = 1764,
  ASF_PROTO_SIZE = 112,
  ASF_PROTO_WORK_SIZE = 224,
  ASF_BINDING_SIZE = 824,
  ASF_HANDOFF_SIZE = 2056,
  ASF_HEADER_RESERVE = 6,
};

// Buffer slot flags of asf_buffer_put and asf_buffer_take.
enum {
  ASF_SLOT_SEND = 1, ASF_SLOT_RECEIVE = 2, ASF_SLOT_URGENT = 4, ASF_SLOT_NORMAL = 8,
  ASF_SLOT_PEEK = 0x10,
};
// Indexes of the four slots in asf_assoc::slots.
enum { ASF_BUF_RECEIVE = 0, ASF_BUF_SEND = 1, ASF_BUF_URGENT_RECEIVE = 2, ASF_BUF_URGENT_SEND = 3 };

// One pending request of a group (A connect/respond/send/release/next send
// buffer, B listen/accept/receive/verify, C abort, D interrupt/option).
struct asf_pending_rec {
  asf_control_block *caller_cb;
  asf_request_block *caller_req;
  asf_control_block work;  // the handler's control block
  int32_t busy;
};
enum { ASF_GROUP_A = 0, ASF_GROUP_B = 1, ASF_GROUP_C = 2, ASF_GROUP_D = 3, ASF_GROUP_NONE = -1 };

// The state the connect loop keeps in the association.
struct asf_connect_loop_state {
  asf_entry_list *entries;
  int32_t index;
  int32_t start_time;
  int32_t time_limit;
  int32_t retries;
  int32_t slice_start;
  int32_t sleep_interval;
  int32_t slice_length;
  asf_callback caller_callback;
};

struct asf_assoc_private {
  int32_t role;
  int32_t state;         // 0..8
  char server_type[8];   // restored from a hand-off
  char protocol[8];
  asf_assoc *prev;
  asf_assoc *next;
  asf_assoc *parent;     // the accepted association a client was opened under
  asf_assoc *first_child;
  int32_t child_count;
  char *caller_area;
  asf_service_rec *server_service;
  asf_pdu_part *reply;
  conn_env_list *env;
  asf_conn_entry *entry;
  asf_connect_loop_state loop;
  int32_t verify_kind;
  int32_t version;
  asf_identity peer;
  int32_t peer_logon;    // -1 otherwise
  int32_t peer_word;     // -1 otherwise
  char *peer_home;
  asf_pending_rec pending[4];
  asf_request_block saved_abort;
  asf_control_block saved_abort_cb;
  int32_t handoff_fd;    // 0 when none
  int32_t handed_off;
};

struct asf_assoc {
  uint32_t magic;
  int32_t role;
  int32_t proto_kind;    // 0 none, 16 a protocol record is allocated
  uint32_t flags;        // 0x10 thread use
  int32_t words[3];
  char *caller_area;     // caller's state byte; the byte after it: urgent receive
  asf_assoc_private *priv;
  int32_t priv_size;
  void *proto;           // protocol record (ASF_PROTO_SIZE bytes), then its work area
  int32_t proto_size;
  void *proto_work;
  int32_t proto_work_size;
  asf_binding *binding;
  int32_t binding_size;
  asf_driver_block *drv;
  asf_driver_ops *ops;
  os_mutex *mutex;       // "asf_assoc", used only with the thread-use flag
  int32_t word;
  char server_type[8];   // names the protocol record was made under
  char protocol[8];
  int32_t header_reserve;
  asf_buffer *slots[4];  // receive, send, urgent receive, urgent send
  void *module_ctx;      // communication support module context
  uint32_t magic2;
  asf_assoc_private private_part;
};

struct asf_global {
  int32_t word0;
  int32_t terminating;
  asf_assoc *clients;
  asf_assoc *listeners;
  asf_assoc *accepted;
  uint32_t init_flags;
  int32_t kept_a[2];
  int32_t word1;
  int32_t kept_b[2];
  os_mutex *mutex;       // "asf_global": the lists and their counts
  int32_t word2;
  int32_t client_count;
  int32_t accepted_count;
  int32_t listener_count;
  int32_t kept5[5];
  int32_t words4[4];
  void *mux_list;
  void *driver_startup;  // 12-byte record of the first driver start-up walk
  uint32_t debug_categories;
  uint32_t debug_options;
  FILE *debug_stream;
  int32_t option4_word;
  int32_t option4_copy;
  asf_identity identity;
  int32_t startup_count;
  asf_driver_startup_rec *startups;
  int32_t word3;
  void *module_config;
  int32_t word4;
};

// asf_assoc_valid, inline for the request path.
inline bool asf_assoc_ok(const asf_assoc *a) {
  return a && a != (const asf_assoc *)~(uintptr_t)0 && a->magic == ASF_MAGIC;
}

extern "C" {
// The process-wide state, or null.
extern asf_global *asf_global_state;

// Valid handle: not null, not all ones, first magic present.
int32_t asf_assoc_valid(const asf_assoc *a);

asf_assoc *asf_assoc_create(asf_control_block *cb, int32_t role, char *caller_area);
int32_t asf_assoc_destroy(asf_assoc *a);
int32_t asf_assoc_role(asf_assoc *a, char **caller_area);
int32_t asf_assoc_handoff_size(asf_assoc *a);

int32_t asf_proto_alloc(asf_control_block *cb, int32_t reuse, const char *server_type,
                        const char *protocol);
int32_t asf_proto_free(asf_assoc *a);
int32_t asf_binding_alloc(asf_control_block *cb);
int32_t asf_binding_free(asf_assoc *a);
int32_t asf_binding_share(asf_assoc *from, asf_assoc *to);

int32_t asf_buffer_put(asf_assoc *a, int32_t slot_flags, asf_buffer *buf);
int32_t asf_buffer_take(asf_assoc *a, int32_t slot_flags, asf_buffer **out);

// Under the mutex: a in front of the list. next_link is a's next field. -1
// when the old first is not a valid association or the mutex fails.
int32_t asf_list_insert(asf_assoc *a, asf_assoc **next_link, os_mutex *m, asf_assoc **head,
                        int32_t *count);
// Under the mutex: unlinks a; an accepted association's children move, in
// their order, to the front of the process-wide client list.
int32_t asf_list_remove(os_mutex *m, asf_assoc **head, asf_assoc *a, int32_t *count);
// Removes a from the list that holds it (a child list under the parent's
// mutex, else its role's list under the global mutex).
int32_t asf_assoc_unlink(asf_assoc *a);

char *asf_strdup(int32_t pool, const char *text);

int32_t asf_identity_init(asf_control_block *cb, uint32_t flags);
int32_t asf_identity_free(asf_control_block *cb);

int32_t asf_svc_initialize(asf_control_block *cb, void *priv, asf_request_block *req);
int32_t asf_svc_terminate(asf_control_block *cb, void *priv, asf_request_block *req);
}
