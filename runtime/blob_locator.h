// The TEXT/BYTE locator: the application's record that names where a TEXT
// or BYTE value lives while it travels to or from the server (host type 113).
// The application fills kind, the kind's data, data type, size and, for
// kind 4, the four functions; the runtime fills indicator, status and the
// transfer count, and keeps the current mode in the open flags.
//
// Kinds and their data:
//   1 memory         mem.size (-1: the runtime allocates the buffer),
//                    mem.buffer, mem.position (the next byte to read or
//                    write), mem.flags (BLOB_MEM_RUNTIME_ALLOCATED)
//   2 named file     file.name (zero-terminated; trailing blanks dropped),
//                    file.handle and file.position, set by the runtime
//   3 open file      file.handle and file.position, the application's own
//   4 user functions open(locator, mode, size), close(locator),
//                    read(locator, buffer, n), write(locator, data, n):
//                    a negative result is a failure
//
// Indicator: -1 for a NULL value; after a receive into a memory buffer that
// was too small, the size the buffer needed. Size: the bytes to transfer,
// -1 for "until the data ends"; after a close, the bytes transferred.
//
// The record holds pointers, so it is not a fixed count of bytes across
// platforms: arrays of locators (array fetch) step by sizeof(blob_locator).
#pragma once
#include <stdint.h>

struct blob_locator;

typedef int32_t (*blob_open_fn)(blob_locator *loc, int32_t mode, int32_t size);
typedef int32_t (*blob_close_fn)(blob_locator *loc);
typedef int32_t (*blob_read_fn)(blob_locator *loc, char *buffer, int32_t n);
typedef int32_t (*blob_write_fn)(blob_locator *loc, const char *data, int32_t n);

enum {
  BLOB_LOC_MEMORY = 1,
  BLOB_LOC_NAMED_FILE = 2,
  BLOB_LOC_OPEN_FILE = 3,
  BLOB_LOC_USER = 4,

  // mem.flags
  BLOB_MEM_RUNTIME_ALLOCATED = 0x01,

  // open_flags: bits 0-1 the current mode
  BLOB_MODE_MASK = 0x03,
  BLOB_MODE_SEND = 1,     // to the server: the runtime reads the locator
  BLOB_MODE_RECEIVE = 2,  // from the server: the runtime writes it
  BLOB_OPEN_APPEND = 0x04,
  BLOB_OPEN_SERVER = 0x20,  // passed to the server as descriptor flag 0x10
};

struct blob_locator {
  int16_t kind;
  union {
    struct {
      int32_t size;
      char *buffer;
      char *position;
      int32_t flags;
    } mem;
    struct {
      char *name;
      void *unused;
      int32_t handle;
      int32_t position;
    } file;
  } data;
  int32_t indicator;
  int32_t data_type;  // 11 BYTE, 12 TEXT
  int32_t size;
  int32_t status;
  void *user;
  int32_t transferred;
  blob_open_fn open;
  blob_close_fn close;
  blob_read_fn read;
  blob_write_fn write;
  int32_t open_flags;
};
