// A backup service for tests: the calls of xbsa_api.h over stored objects
// kept as files in the folder XBSA_TEST_STORE. An object is found by its
// path name and copy id: "/a/b/3" with copy id (7, 8) is the file
// "a_b_3.7.8" (every '/' after the first becomes '_'). Reads only: the
// service stores nothing (BSACreateObject gives XBSA_RC_NOT_SUPPORTED).
//
// Each call appends one line to XBSA_TEST_LOG (when set): the call's name,
// its arguments and "rc=<result>".
// XBSA_TEST_FAULT=overcount makes BSAGetObject report 4096 bytes more than
// the buffer holds (nothing is written beyond it), for the readers' checks.
// Built without BSASendData when XBSA_WITHOUT_SEND_DATA is defined.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "xbsa/xbsa_api.h"

#define XBSA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// BSAInit, BSABeginTxn and BSAGetObject each move one step to the right; BSAEndData, BSAEndTxn and
// BSATerminate each move one step back. A call that fails leaves the state as it was.
enum state { NO_SESSION, IDLE, TRANSACTION, DATA };

// Shared by all calls without a lock, so a process has one session at a time and must make its
// calls one after another.
state current = NO_SESSION;
// 1 while a session is open, otherwise 0. check() also looks at current, so a handle of 0 is not
// accepted when no session is open.
uint32_t session = 0;
// Open exactly while current is DATA: BSAGetObject sets it, BSAEndData closes it.
FILE *object = nullptr;

void log_call(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_call(const char *format, ...) {
  const char *path = getenv("XBSA_TEST_LOG");
  if (!path || !*path) return;
  // Opened and closed for each line, so a line has left the process's buffers before the call
  // returns.
  FILE *f = fopen(path, "a");
  if (!f) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(f, format, ap);
  va_end(ap);
  fputc('\n', f);
  fclose(f);
}

// The handle is tested before the state: a wrong handle gives XBSA_RC_INVALID_HANDLE even if the
// call also comes at the wrong time.
int32_t check(uint32_t handle, state wanted) {
  if (current == NO_SESSION || handle != session) return XBSA_RC_INVALID_HANDLE;
  return current == wanted ? XBSA_RC_SUCCESS : XBSA_RC_STATE_ERROR;
}

// Returns an empty string when no store is set, or when the name lacks its leading '/' or has
// nothing after it. Callers report that as XBSA_RC_NO_MATCH.
std::string object_file(const xbsa_object_descriptor *d) {
  const char *store = getenv("XBSA_TEST_STORE");
  // strnlen stops at the array's size, so a path that fills it without a closing NUL is still read
  // within bounds.
  std::string name(d->name.path_name, strnlen(d->name.path_name, sizeof d->name.path_name));
  if (!store || name.size() < 2 || name[0] != '/') return std::string();
  name.erase(0, 1);
  for (char &c : name)
    if (c == '/') c = '_';
  return std::string(store) + "/" + name + "." + std::to_string(d->copy_id.left) + "." +
         std::to_string(d->copy_id.right);
}

// Fills the block from the open object: the bytes read.
uint16_t fill(xbsa_data_block *b) {
  if (!object || !b->buffer || b->buffer_len == 0) return 0;
  // Reading goes on where the last fill stopped, so successive calls hand out the file in order.
  return (uint16_t)fread(b->buffer, 1, b->buffer_len, object);
}

// Peeks one byte and puts it back, because feof() turns true only after a read has failed. This
// lets the last block with data already carry the end result.
bool at_end() {
  int c = object ? fgetc(object) : EOF;
  if (c == EOF) return true;
  ungetc(c, object);
  return false;
}

}  // namespace

XBSA_EXPORT int32_t BSAQueryApiVersion(xbsa_api_version *v) {
  int32_t rc = XBSA_RC_NULL_ARGUMENT;
  if (v) {
    v->issue = 1;
    v->version = 1;
    v->level = 0;
    rc = XBSA_RC_SUCCESS;
  }
  log_call("BSAQueryApiVersion rc=%d", rc);
  return rc;
}

XBSA_EXPORT int32_t BSAInit(uint32_t *handle, xbsa_security_token *token, xbsa_object_owner *owner,
                            char **environment) {
  std::string env;
  // Runs before the argument checks because failed calls are logged too, hence the test for a null
  // environment. "A=1" and "B=2" are logged as "A=1,B=2".
  for (char **e = environment; e && *e; e++) env += (env.empty() ? "" : ",") + std::string(*e);
  int32_t rc = XBSA_RC_SUCCESS;
  // The token may be null: the log tells only whether one was given.
  if (!handle || !owner || !environment)
    rc = XBSA_RC_NULL_ARGUMENT;
  else if (current != NO_SESSION)
    rc = XBSA_RC_STATE_ERROR;
  else {
    session = 1;
    *handle = session;
    current = IDLE;
  }
  log_call("BSAInit token=%s owner=%.64s/%.64s env=%s rc=%d", token ? "given" : "none", owner ? owner->bsa_owner : "",
           owner ? owner->app_owner : "", env.c_str(), rc);
  return rc;
}

XBSA_EXPORT int32_t BSABeginTxn(uint32_t handle) {
  int32_t rc = check(handle, IDLE);
  if (rc == XBSA_RC_SUCCESS) current = TRANSACTION;
  log_call("BSABeginTxn handle=%u rc=%d", handle, rc);
  return rc;
}

// The vote is only logged; either way the transaction ends. While an object is still open this
// gives XBSA_RC_STATE_ERROR, so BSAEndData must come first.
XBSA_EXPORT int32_t BSAEndTxn(uint32_t handle, int32_t vote) {
  int32_t rc = check(handle, TRANSACTION);
  if (rc == XBSA_RC_SUCCESS) current = IDLE;
  log_call("BSAEndTxn handle=%u vote=%d rc=%d", handle, vote, rc);
  return rc;
}

XBSA_EXPORT int32_t BSAGetObject(uint32_t handle, xbsa_object_descriptor *d, xbsa_data_block *b) {
  int32_t rc = check(handle, TRANSACTION);
  if (rc == XBSA_RC_SUCCESS && (!d || !b)) rc = XBSA_RC_NULL_ARGUMENT;
  std::string file;
  if (rc == XBSA_RC_SUCCESS) {
    file = object_file(d);
    object = file.empty() ? nullptr : fopen(file.c_str(), "rb");
    // The state stays TRANSACTION here, so the caller may ask for another object and must not call
    // BSAEndData.
    if (!object) {
      rc = XBSA_RC_NO_MATCH;
      b->num_bytes = 0;
    } else {
      current = DATA;
      b->num_bytes = fill(b);
      const char *fault = getenv("XBSA_TEST_FAULT");
      // A buffer of 1024 bytes is reported as 5120. The sum is cut to 16 bits, so the fault needs
      // a buffer_len below 61440 to show as an overcount.
      if (fault && strcmp(fault, "overcount") == 0) b->num_bytes = (uint16_t)(b->buffer_len + 4096);
      // Given even when the first block held the whole file; the end is reported only by
      // BSAGetData. A 3-byte file read with a 10-byte buffer gives 3 bytes here, then 0 bytes with
      // XBSA_RC_NO_MORE_DATA.
      rc = XBSA_RC_MORE_DATA;
    }
  }
  if (d && b)
    log_call("BSAGetObject handle=%u owner=%.64s/%.64s space=%.1024s path=%.1024s resource=%.31s copy=%u.%u "
             "copytype=%d type=%d status=%d buffer=%u rc=%d bytes=%u",
             handle, d->owner.bsa_owner, d->owner.app_owner, d->name.space_name, d->name.path_name,
             d->resource_type, d->copy_id.left, d->copy_id.right, d->copy_type, d->object_type, d->object_status,
             b->buffer_len, rc, b->num_bytes);
  else
    log_call("BSAGetObject handle=%u rc=%d", handle, rc);
  return rc;
}

XBSA_EXPORT int32_t BSAGetData(uint32_t handle, xbsa_data_block *b) {
  int32_t rc = check(handle, DATA);
  if (rc == XBSA_RC_SUCCESS && !b) rc = XBSA_RC_NULL_ARGUMENT;
  if (rc == XBSA_RC_SUCCESS) {
    b->num_bytes = fill(b);
    // Must follow fill(), as it looks at what is left. For a 10-byte file and 4-byte buffers,
    // BSAGetObject gives 4, then this gives 4 with more to come and 2 with no more.
    rc = at_end() ? XBSA_RC_NO_MORE_DATA : XBSA_RC_MORE_DATA;
  }
  log_call("BSAGetData handle=%u buffer=%u rc=%d bytes=%u", handle, b ? b->buffer_len : 0, rc,
           b && rc != XBSA_RC_STATE_ERROR ? b->num_bytes : 0);
  return rc;
}

// May be called before the data has run out; the rest of the file is then left unread.
XBSA_EXPORT int32_t BSAEndData(uint32_t handle) {
  int32_t rc = check(handle, DATA);
  if (rc == XBSA_RC_SUCCESS) {
    if (object) fclose(object);
    object = nullptr;
    current = TRANSACTION;
  }
  log_call("BSAEndData handle=%u rc=%d", handle, rc);
  return rc;
}

XBSA_EXPORT int32_t BSACreateObject(uint32_t handle, xbsa_object_descriptor *, xbsa_data_block *) {
  int32_t rc = check(handle, TRANSACTION);
  if (rc == XBSA_RC_SUCCESS) rc = XBSA_RC_NOT_SUPPORTED;
  log_call("BSACreateObject handle=%u rc=%d", handle, rc);
  return rc;
}

#ifndef XBSA_WITHOUT_SEND_DATA
// check() cannot succeed with NO_SESSION as the wanted state, so it serves here only to tell a bad
// handle from a good one.
XBSA_EXPORT int32_t BSASendData(uint32_t handle, xbsa_data_block *) {
  // No object is ever being created, so there is never data to send.
  int32_t rc = check(handle, NO_SESSION) == XBSA_RC_INVALID_HANDLE ? XBSA_RC_INVALID_HANDLE : XBSA_RC_STATE_ERROR;
  log_call("BSASendData handle=%u rc=%d", handle, rc);
  return rc;
}
#endif

XBSA_EXPORT int32_t BSAQueryObject(uint32_t handle, xbsa_object_descriptor *query, xbsa_object_descriptor *found) {
  int32_t rc = check(handle, TRANSACTION);
  if (rc == XBSA_RC_SUCCESS && (!query || !found)) rc = XBSA_RC_NULL_ARGUMENT;
  if (rc == XBSA_RC_SUCCESS) {
    std::string file = object_file(query);
    FILE *f = file.empty() ? nullptr : fopen(file.c_str(), "rb");
    if (!f) {
      rc = XBSA_RC_NO_MATCH;
    } else {
      *found = *query;
      fseek(f, 0, SEEK_END);
      long size = ftell(f);
      // ftell gives -1 on failure, which is reported as size 0 like an empty file.
      found->estimated_size = size > 0 ? (uint64_t)size : 0;
      fclose(f);
    }
  }
  log_call("BSAQueryObject handle=%u rc=%d", handle, rc);
  return rc;
}

// Accepted only between transactions. Afterwards BSAInit may open a new session.
XBSA_EXPORT int32_t BSATerminate(uint32_t handle) {
  int32_t rc = check(handle, IDLE);
  if (rc == XBSA_RC_SUCCESS) {
    current = NO_SESSION;
    session = 0;
  }
  log_call("BSATerminate handle=%u rc=%d", handle, rc);
  return rc;
}
