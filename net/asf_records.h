// Records that callers of the association services hand to asf_request and
// that the layer hands back: the control block, the typed request block of
// each service type, the service record with its credentials, the names
// record, the process and peer identity, the transfer buffers, the
// connection options and the connection entries made by the name
// resolution.
//
// Ownership: the control block and the request block belong to the caller,
// who zeroes and fills them before each request. Texts that the layer puts
// into records it hands out (entry lists, connection entries, service
// records) come from the layer's pools and are freed with the release
// helpers of net/asf_release.h.
//
// None of these records travels as bytes: they are in-memory records, typed
// here; asf_request_param_bytes answers with the byte counts that the
// original 32-bit request blocks had, for callers that ask.
#pragma once
#include <stdint.h>

struct asf_assoc;
struct asf_control_block;
struct asf_request_block;
struct asf_pdu_part;      // connection-request codec
struct asf_entry_list;

// Control block statuses that are not errors.
enum {
  ASF_ST_DONE = 0,
  ASF_ST_RUNNING = 1,
  ASF_ST_ABORTED = 2,
  ASF_ST_INTERRUPTED = 6,
  ASF_ST_REFUSED = 7,
  ASF_ST_NOT_ACCEPTED = 8,
};

// Error statuses of the layer (negative message numbers unless noted).
enum {
  ASF_E_NOMEM = -406,
  ASF_E_BAD_REQUEST = -25563,
  ASF_E_BAD_TYPE = -25551,
  ASF_E_BAD_ASSOC = -25546,
  ASF_E_BUSY = -25552,
  ASF_E_STATE = -25598,
  ASF_E_MUTEX = -27003,
  ASF_E_DEBUG = -25568,
  ASF_E_NO_GLOBAL = -25557,  // also "any other failure" of the resolution
  ASF_E_NOT_SUPPORTED = -25592,
  ASF_E_DRIVER_NAME = 25507,  // positive: no driver row of that name
};

typedef void (*asf_callback)(asf_control_block *cb, asf_request_block *req);

enum { ASF_MESSAGE_SIZE = 264 };

struct asf_control_block {
  int32_t status;     // 1 while running; 0, 2, 6, 7 or a negative error on return
  int32_t secondary;  // OS error or the server's own code; 12 with -406
  char message[ASF_MESSAGE_SIZE];  // NUL-terminated; emptied on entry
  asf_assoc *assoc;   // the handle; null before a connect or a listen
  int32_t mode;       // 1 synchronous, 2 asynchronous (odd: sync, even: async, 0: 1)
  int32_t time_limit; // milliseconds; -1 the service's default
  asf_callback callback;  // asynchronous mode only
  int32_t reserved;
};

enum { ASF_MODE_SYNC = 1, ASF_MODE_ASYNC = 2 };

// Service types.
enum asf_service_type {
  ASF_INITIALIZE = 0,
  ASF_LISTEN = 1,
  ASF_RESOLVE = 2,
  ASF_CONNECT = 3,
  ASF_ACCEPT = 4,
  ASF_RESPOND = 5,
  ASF_SEND = 6,
  ASF_RECEIVE = 7,
  ASF_INTERRUPT = 8,
  ASF_RELEASE = 9,
  ASF_ASSOCABORT = 10,
  ASF_WAIT = 11,
  ASF_OPTION = 12,
  ASF_TERMINATE = 13,
  ASF_NOP14 = 14,
  ASF_NOP15 = 15,
  ASF_NEXT_SEND_BUFFER = 16,
  ASF_NOP17 = 17,
  ASF_INVALID18 = 18,
  ASF_INVALID19 = 19,
  ASF_VERIFY = 20,
  ASF_SERVICE_COUNT = 21,
};

// Server name of a connect or resolve: kind 0 or 7 the default
// server (no name), 3 a name to parse (database, server or both), 1 a literal
// address host|service|protocol[|options].
struct asf_server_spec {
  int32_t kind;
  char *name;
};
enum { ASF_SPEC_DEFAULT = 0, ASF_SPEC_LITERAL = 1, ASF_SPEC_NAME = 3, ASF_SPEC_DEFAULT7 = 7 };

// Credential kinds.
enum { ASF_CRED_NONE = 0, ASF_CRED_USER = 1, ASF_CRED_USER2 = 16, ASF_CRED_PROCESS = 17 };

// The credential part of a service record (what the resolution reads).
struct asf_credentials {
  int32_t kind;
  char *user;
  char *password;
  int32_t word;
  int32_t word2;  // used with kind 16
};

// Names negotiated for a connection; empty fields are filled from the entry.
struct asf_names_rec {
  char server_type[8];  // "kj", "kq", "kv", "raw", "dr", ...
  int32_t version;      // -1: this side's version
  char protocol[8];     // driver name, "soctcp"
  int32_t option;       // -1 means 1
};

struct asf_service_rec {
  char service[12];  // "dbxserv", "srvtavl"
  char *version;     // client version text
  char *text2;
  char *protocol;    // "sqli"
  int32_t words[3];
  asf_credentials cred;
  asf_names_rec names;
  int32_t final_word;
};

// The process identity (in the global state) and the peer's (per
// association). The empty identity is {0, -1, -1, null, null, null, -1, -1}.
struct asf_identity {
  int32_t first;
  int32_t thread_id;
  int32_t word;
  char *host;
  char *computer;
  char *cwd;
  int32_t uid;
  int32_t gid;
};

// A transfer buffer: made by the transport driver, owned by the association.
struct asf_buffer {
  char *cur;         // current data pointer
  int32_t len;       // bytes of data, or room left
  int32_t owner;     // -1 after a hand-out; -2 a transient buffer
  int32_t word;
  char *start;       // data area
  int32_t capacity;
  int32_t reserve;   // bytes kept free in front of the data (multiplexer header)
};

// The environment list that travels with a connect (names and values).
struct conn_env_list {
  int32_t count;
  char **names;
  char **values;
};

// An address record of the association core (flattened for a hand-off).
struct asf_address_rec {
  int32_t w0;
  int32_t w1;
  char *text[6];
};
// Its outer record {kind 1, pointer}.
struct asf_address_ref {
  int32_t kind;
  asf_address_rec *rec;
};
// A name-list address record {kind 2, pointer}; the inner record's first
// word says how its names are held: 1 a text list {count, texts}, 2 an array
// of items.
struct asf_name_item {
  int32_t word0;
  int32_t word1;
  char *text;
};
struct asf_text_list {
  int32_t count;
  char **texts;
};
struct asf_name_list_rec {
  int32_t form;         // 1 or 2
  asf_text_list *list;  // form 1
  int32_t words[4];
  int32_t item_count;   // form 2
  asf_name_item *items; // form 2
};
struct asf_name_list_ref {
  int32_t kind;
  asf_name_list_rec *rec;
};

// Options of one connection entry, parsed from the sqlhosts OPTIONS text.
struct asf_options {
  uint8_t trust;      // s: bit 0 trust hosts.equiv, bit 1 carried
  uint8_t netrc;      // r: bit 0 look up netrc data
  uint32_t keepalive; // k: bit 0 socket keep-alive
  int32_t bufsize;    // b: transport buffer size, 0 driver default
  uint8_t mux;        // m: may join a multiplexed connection
  char g[19];
  char e[19];
  uint8_t rotate;     // c: bit 0 start a group at a random member
  int32_t i;
  char *csm;          // csm: module description, pool 1 copy, or null
};

// One concrete connection entry made by the name resolution. server_type
// and protocol are 8-byte name fields, NUL-padded, without a terminator when
// a name fills them (as in asf_names_rec).
struct asf_conn_entry {
  char server_type[8];
  char protocol[8];   // driver name, or "ipcpip" for a local pipe engine
  char *server;
  char *database;     // may be empty
  int32_t addr_kind;  // 1: addr is a text to parse
  char *addr;         // host|service|protocol
  int32_t cred_kind;
  char *user;
  char *password;     // or null
  int32_t cred_word;
  int32_t cred_word2;
  int32_t error;      // 0, or the error this entry stands for (not tried)
  asf_options options;
};

enum { ASF_ENTRY_LIST_ROOM = 101 };

struct asf_entry_list {
  int32_t count;
  asf_conn_entry entries[ASF_ENTRY_LIST_ROOM];
};

// One driver start-up record of an initialize request (28 bytes); an empty
// name in the first record means every driver.
struct asf_driver_startup_rec {
  char text[8];
  int32_t word1;
  char name[8];
  int32_t word2;
  int32_t word3;
};
static_assert(sizeof(asf_driver_startup_rec) == 28);

// ---- request parameters by type --------------------------------------------
struct asf_init_params {             // type 0
  uint32_t flags;                    // 0x10 create the global state; 0x10000 restore a hand-off
  uint32_t flags2;                   // not read
  int32_t word;                      // not read
  int32_t option4_word;              // kept; option 4 hands out its address
  int32_t kept_a[2];                 // kept, carried by a hand-off
  int32_t startup_count;
  asf_driver_startup_rec *startups;
  int32_t unread;
  int32_t kept_b[2];                 // kept
  int32_t kept5[5];                  // kept
  char *handoff_areas[3];            // caller areas of restored associations
  asf_assoc *handoff_results[3];     // 0 listener, 1 accepted, 2 client
};
enum { ASF_INIT_CREATE = 0x10, ASF_INIT_RESTORE = 0x10000 };

struct asf_listen_params {           // type 1
  uint32_t flags;                    // kind: 0 new, 1 close, 2 listen again, 3 dynamic; 0x10 thread use
  asf_assoc *handle;                 // result
  char *state_byte;                  // the caller's state byte
  int32_t verify_kind;               // 0 none, 1 user check, 0x1000000 decided later
  asf_server_spec spec;              // the address to listen on
  asf_names_rec names;
  int32_t words[2];
};
enum { ASF_VERIFY_NONE = 0, ASF_VERIFY_USER = 1, ASF_VERIFY_MODULE = 16, ASF_VERIFY_LATER = 0x1000000 };

struct asf_resolve_params {          // type 2
  int32_t skip;                      // nonzero: do nothing
  asf_server_spec spec;
  int32_t words[2];
  asf_entry_list *list;              // result, owned by the caller
};

struct asf_connect_params {          // type 3
  uint32_t flags;                    // 0x10: thread use
  asf_server_spec spec;
  int32_t retries;
  char *state_byte;
  asf_assoc *parent;
  asf_service_rec *service;
  conn_env_list *env;
  asf_pdu_part *database_part;
  asf_service_rec *server_service;   // results
  conn_env_list *server_env;
  asf_pdu_part *reply;
  asf_assoc *handle;
  asf_names_rec names;
  int32_t word;
};

struct asf_accept_params {           // type 4
  uint32_t flags;                    // 0x10 thread use
  asf_assoc *accepted;               // result: the accepted association
  char *state_byte;                  // the caller's state byte for it
  asf_service_rec *service;          // results: the client's service record,
  conn_env_list *env;                // environment list
  asf_pdu_part *part;                // and request part (owned by the association)
  asf_names_rec names;               // as received
  int32_t words[2];
};

struct asf_respond_params {          // type 5
  int32_t kind;                      // 0 accept, 7 refuse
  int32_t word;
  int32_t version;                   // -1: the one negotiated
  asf_pdu_part *part;                // kind 2 carrying the asf_connect_reply
  asf_identity *identity;            // not used: the reply carries the process identity
  int32_t words[5];
};

struct asf_data_params {             // types 6, 7, 9
  uint32_t flags;                    // release: 0x8000 as for abort
  int16_t marker;                    // -1: a buffer follows / was received
  int16_t pad;
  asf_buffer *buffer;
};

struct asf_flags_params {            // types 8, 10, 13 (and 17)
  uint32_t flags;                    // abort: 0x8000 close without shutdown; terminate: 1 hand off
  int32_t word;
};
enum { ASF_ABORT_HARD = 0x8000, ASF_TERMINATE_HANDOFF = 1 };

struct asf_option_params {           // type 12
  int32_t code;
  void *ptr;
};

struct asf_words_params {            // types 11, 14, 15
  int32_t words[3];
};

struct asf_next_buffer_params {      // type 16
  int32_t word;
  asf_buffer *buffer;                // result
};

struct asf_verify_params {           // type 20
  int32_t words[9];
};

struct asf_request_block {
  int32_t type;
  union {
    asf_init_params init;
    asf_listen_params listen;
    asf_resolve_params resolve;
    asf_connect_params connect;
    asf_accept_params accept;
    asf_respond_params respond;
    asf_data_params data;
    asf_flags_params flags;
    asf_option_params option;
    asf_words_params words;
    asf_next_buffer_params next_buffer;
    asf_verify_params verify;
  } p;
};

extern "C" {
// Zeroes the parameters of `type` in req, stores the type: 0; -1 for a type
// that has no parameters (18, 19, or outside 0..20) or a null req.
int32_t asf_request_size(int32_t type, asf_request_block *req);
// The byte count of the parameters of `type` in the original 32-bit request
// block (0: 92; 1, 4: 52; 2: 24; 3: 80; 5: 44; 6, 7, 9, 11, 14, 15: 12; 8,
// 10, 13: 4; 12, 16, 17: 8; 20: 36), -1 for any other type.
int32_t asf_request_param_bytes(int32_t type);
}
