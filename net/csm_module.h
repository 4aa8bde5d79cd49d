// Communication support modules: shared libraries loaded at run time that
// take part in a connection (their own handshake with the partner module,
// and a transformation of every block sent and received).
//
// Contract with a module library:
//   extern "C" int32_t csm_init(void **module, const csm_services *services,
//                               csm_ops *ops, char *global_options,
//                               int32_t *module_flags, csm_status *status);
// fills the zero-filled ops record the layer allocates and returns 0, or a
// non-zero value with the status record describing the failure. Every
// operation of the ops record returns 0 on success and non-zero on failure,
// leaving its status record written. Output buffers a module returns stay
// the module's until the layer gives them back through release_buffer.
//
// A library is loaded only from an absolute path (dlopen never searches) and
// only when neither its group nor others can write it or the folder it is
// named in or lies in; else it counts as a library that cannot be loaded
// (-14503).
//
// None of these records travels as bytes: they are in-memory records shared
// with module code in the same process.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

struct csm_buffer {
  void *data;
  int32_t size;
};

// Written by the module at every call.
struct csm_status {
  int32_t status;
  int32_t detail;
  int32_t secondary;
  char text[256];
};

// The layer's error record of a module operation.
struct csm_error {
  int32_t result;  // result of a successful chain call
  int32_t code;    // the error code
  int32_t module_code;
  int32_t secondary;
  char text[256];
};

// Statuses a module leaves after a begin or end call.
enum {
  CSM_ST_FINISHED = 1,
  CSM_ST_FINISHED_DATA = 2,  // the first receive unwraps before reading
  CSM_ST_SEND_WAIT = 3,      // send the output, wait for the answer, call again
  CSM_ST_SEND_AGAIN = 4,     // send the output, call again with the same input
  CSM_ST_WAIT = 5,           // wait for the peer's next message, call again
};

// Detail of a data call whose module bows out of the transformation.
enum { CSM_DETAIL_BOW_OUT = -5008 };

// Instance flags: wrap outgoing data, unwrap incoming data; two bits that
// survive only when the module's own flags carry them.
enum {
  CSM_FLAG_WRAP = 1,
  CSM_FLAG_UNWRAP = 2,
  CSM_FLAG_KEEP_A = 0x10000,
  CSM_FLAG_KEEP_B = 0x20000,
};

// Error codes.
enum {
  CSM_E_GENERAL = -14500,
  CSM_E_NOMEM = -14501,
  CSM_E_NOT_CONFIGURED = -14502,
  CSM_E_LOAD = -14503,
  CSM_E_VERSION = -14504,
  CSM_E_BAD_STATUS = -14506,
  CSM_E_NOT_THROUGH = -14507,
  CSM_E_BOW_OUT = -14509,
  CSM_E_NO_OWNER = -14510,
  CSM_E_NO_INIT = -14511,
  CSM_E_NO_LIBRARY = -14512,
  CSM_E_NEEDS_INPUT = -14513,
  CSM_E_NO_MODULE = -14551,
  CSM_E_CONFIG_OPEN = -14574,
  CSM_E_CFG_SYNTAX = -14581,
  CSM_E_CFG_TWICE = -14582,
  CSM_E_CFG_NO_DEF = -14583,
  CSM_E_CFG_NO_BUILTIN = -14584,
  CSM_E_CFG_OTHER = -14585,
  CSM_E_CFG_NO_NAME = -14586,
  CSM_E_CFG_SELF = -14587,
  CSM_E_CFG_EMPTY = -14588,
  CSM_E_MODULE = -5000,
  CSM_E_LAYER_FIRST = -5009,
  CSM_E_LAYER_LAST = -5001,
};

// Connection information handed to a begin operation unchanged (11 words;
// see the module guide for what each word points to).
struct csm_conn_info {
  void *words[11];
};

struct csm_ops {
  int32_t version;  // above 1 the module is refused
  int32_t (*terminate)(void **module, csm_status *st);
  int32_t (*query_flags)(void *instance, int32_t *flags, csm_status *st);
  int32_t (*begin_connect)(void **instance, void *module, csm_conn_info *info, csm_buffer *in,
                           csm_buffer **out, int32_t flags, char *conn_options, csm_status *st);
  int32_t (*begin_accept)(void **instance, void *module, csm_conn_info *info, csm_buffer *in,
                          csm_buffer **out, char *conn_options, csm_status *st);
  int32_t (*wrap)(void *instance, csm_buffer *in, csm_buffer **out, csm_status *st);
  int32_t (*unwrap)(void *instance, csm_buffer *in, csm_buffer **out, csm_status *st);
  int32_t (*end)(void **instance, csm_buffer *in, csm_buffer **out, csm_status *st);
  int32_t (*abort)(void **instance, char *reason, csm_status *st);
  int32_t (*release_buffer)(void *instance, csm_buffer *buf, csm_status *st);
};

// Memory services: allocate (zero-filled, or null), free (-1 for null, else
// 0), and two that do nothing (the first returns 0).
struct csm_memory_services {
  void *(*allocate)(size_t size);
  int32_t (*free)(void *p);
  int32_t (*nop1)(void);
  void (*nop2)(void);
};

// Buffer services.
struct csm_buffer_services {
  csm_buffer *(*new_empty)(void);
  csm_buffer *(*new_sized)(int32_t n);  // zero-filled; n 0: empty; null on failure
  csm_buffer *(*allocate_data)(csm_buffer *b, int32_t n);  // n 0 or null b: unchanged
  void (*clear)(csm_buffer *b);         // data null, size 0, nothing freed
  void (*release_data)(csm_buffer *b);  // frees the data when size is not 0, then clears
  void (*destroy)(csm_buffer *b);       // release data, then free the record
};

struct csm_services {
  int32_t version;  // 1
  const csm_memory_services *memory;
  const csm_buffer_services *buffers;
};

typedef int32_t (*csm_init_fn)(void **module, const csm_services *services, csm_ops *ops,
                               char *global_options, int32_t *module_flags, csm_status *st);

// The static services record handed to every csm_init.
extern const csm_services csm_layer_services;

// Built-in modules: {name, csm_init}, ended by a null name (the table is
// empty). csm_builtin_find compares names exactly; null when absent.
struct csm_builtin {
  const char *name;
  csm_init_fn init;
};
extern const csm_builtin csm_builtin_modules[];
csm_init_fn csm_builtin_find(const char *name);

// Start states of a configuration entry.
enum { CSM_NOT_STARTED = 0, CSM_STARTED = 1, CSM_FAILED = 2 };

// One name of the configuration file: a module (no members) or a group.
struct csm_entry {
  char *name;
  int32_t state;
  int32_t module_flags;  // written by csm_init
  char *library;         // each of the three strings may be null
  char *global_options;
  char *conn_options;
  std::vector<csm_entry *> members;  // non-empty only for a group
  csm_init_fn init;
  csm_ops *ops;
  void *module;
};

// Loads the library at path (absolute, a regular file not writable by group
// or others, in a folder not writable by them, nor the folder of the file a
// link leads to; checked on the opened file) and finds its csm_init: 0 with *out set; -14503 when it cannot be loaded (the
// library is not kept); -14511 when it has no csm_init (the library is freed).
int32_t csm_load_module(const char *path, csm_init_fn *out);

// Starts the entry's module once (the entry records a failure so that it is
// never tried again): 0, or -1 with err filled. Starts are serialised, so
// that connections of several threads start an entry once.
int32_t csm_start_module(csm_entry *e, csm_error *err);

// Zeroes the first four words and the first text byte.
void csm_clear_error(csm_error *err);

// Arguments of an error text: a text or a number each.
struct csm_arg {
  const char *text;  // null: the number
  int32_t number;
};
inline csm_arg csm_text_arg(const char *t) { return csm_arg{t ? t : "", 0}; }
inline csm_arg csm_num_arg(int32_t n) { return csm_arg{nullptr, n}; }

// Stores code (module code and secondary cleared) and the catalogue text of
// the code with the arguments put in its conversions in order (a text for
// %s, a number for %d; missing arguments stand as empty); without a
// catalogue text, the text of -14500 with the code. Returns -1.
int32_t csm_set_error(csm_error *err, int32_t code, const csm_arg *args = nullptr,
                      size_t nargs = 0);
// A status between -5009 and -5001 becomes that code with its catalogue
// text; any other becomes -5000 with the module's status, secondary and
// text. Returns -1.
int32_t csm_status_to_error(csm_error *err, const csm_status *st);
