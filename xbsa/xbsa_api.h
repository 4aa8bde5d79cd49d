// The backup-services calls as the archive checker's XBSA input uses them,
// and the records they pass. A backup service's library offers these eleven
// functions under their names; the checker loads it at run time and looks
// them up, so this header is all the two sides share.
//
// Call order (a state machine kept per session; a call out of order returns
// XBSA_RC_STATE_ERROR and changes nothing):
//   BSAQueryApiVersion   any time
//   BSAInit              no session -> idle; sets the handle (never 0)
//   BSABeginTxn          idle -> transaction
//   BSAGetObject         transaction -> data; the first block of the object
//                        (XBSA_RC_MORE_DATA), or XBSA_RC_NO_MATCH (stays in
//                        the transaction)
//   BSAGetData           data -> data; XBSA_RC_MORE_DATA while more follows,
//                        XBSA_RC_NO_MORE_DATA with the last block (and with
//                        an empty one after it)
//   BSAEndData           data -> transaction
//   BSAEndTxn (vote)     transaction -> idle
//   BSACreateObject, BSASendData, BSAQueryObject   in a transaction
//   BSATerminate         idle -> no session
// A handle other than the session's gives XBSA_RC_INVALID_HANDLE.
//
// The data block is three members: the buffer's length, the count of bytes
// the service put into it, and the buffer. The service never delivers more
// than the buffer's length; a reader checks the count all the same.
#pragma once
#include <stdint.h>

enum : int32_t {
  XBSA_RC_SUCCESS = 0,
  XBSA_RC_ACCESS_FAILURE = 4,   // the stored object cannot be read
  XBSA_RC_INVALID_HANDLE = 6,
  XBSA_RC_NULL_ARGUMENT = 7,
  XBSA_RC_NOT_SUPPORTED = 9,    // the call is not offered by this service
  XBSA_RC_MORE_DATA = 14,
  XBSA_RC_NO_MATCH = 17,
  XBSA_RC_NO_MORE_DATA = 18,
  XBSA_RC_STATE_ERROR = 25,
};

enum : int32_t { XBSA_VOTE_COMMIT = 1, XBSA_VOTE_ABORT = 2 };

enum {
  XBSA_OWNER_MAX = 64,
  XBSA_OSNAME_MAX = 1024,
  XBSA_PATHNAME_MAX = 1024,
  XBSA_RESOURCE_MAX = 31,
  XBSA_DESCRIPTION_MAX = 100,
  XBSA_GROUP_MAX = 31,
};

struct xbsa_api_version {
  uint16_t issue, version, level;
};

struct xbsa_object_owner {
  char bsa_owner[XBSA_OWNER_MAX + 1];
  char app_owner[XBSA_OWNER_MAX + 1];
};

struct xbsa_object_name {
  char space_name[XBSA_OSNAME_MAX + 1];
  char path_name[XBSA_PATHNAME_MAX + 1];
};

struct xbsa_copy_id {
  uint32_t left, right;
};

struct xbsa_security_token {
  char text[64];
};

struct xbsa_object_descriptor {
  xbsa_object_owner owner;
  xbsa_object_name name;
  int64_t create_time;
  int32_t copy_type;
  xbsa_copy_id copy_id;
  uint64_t restore_order;
  char lg_name[XBSA_GROUP_MAX + 1];
  char cg_name[XBSA_GROUP_MAX + 1];
  char resource_type[XBSA_RESOURCE_MAX + 1];
  int32_t object_type;
  int32_t object_status;
  char description[XBSA_DESCRIPTION_MAX + 1];
  uint64_t estimated_size;
  uint8_t info[256];
};

struct xbsa_data_block {
  uint16_t buffer_len;
  uint16_t num_bytes;
  void *buffer;
};

extern "C" {
typedef int32_t (*xbsa_query_api_version_fn)(xbsa_api_version *version);
typedef int32_t (*xbsa_init_fn)(uint32_t *handle, xbsa_security_token *token, xbsa_object_owner *owner,
                                char **environment);
typedef int32_t (*xbsa_begin_txn_fn)(uint32_t handle);
typedef int32_t (*xbsa_end_txn_fn)(uint32_t handle, int32_t vote);
typedef int32_t (*xbsa_get_object_fn)(uint32_t handle, xbsa_object_descriptor *object, xbsa_data_block *block);
typedef int32_t (*xbsa_get_data_fn)(uint32_t handle, xbsa_data_block *block);
typedef int32_t (*xbsa_end_data_fn)(uint32_t handle);
typedef int32_t (*xbsa_create_object_fn)(uint32_t handle, xbsa_object_descriptor *object, xbsa_data_block *block);
typedef int32_t (*xbsa_send_data_fn)(uint32_t handle, xbsa_data_block *block);
typedef int32_t (*xbsa_query_object_fn)(uint32_t handle, xbsa_object_descriptor *query,
                                        xbsa_object_descriptor *found);
typedef int32_t (*xbsa_terminate_fn)(uint32_t handle);
}
