// Opening, reading, writing and closing TEXT/BYTE locators
// (runtime/blob_locator.h) and the files of file host variables (host type
// 116). The streaming of values to and from the server (sqlclient/
// blob_wire.h) moves its bytes through these calls only.
//
// Every call returns 0 (a file handle for blob_file_open) or -1. A failure
// sets the status record (diag_set_error; for a user function's failure
// diag_set_net_error with the function's result as the secondary code) and,
// for the locator calls, the locator's status to the code. Codes:
//   -450  locator kind not 1 to 4
//   -451  buffer too small, size negative or larger than the buffer, more
//         data than the size allows
//   -452, -453, -454, -455  the user open, close, read, write function
//         gave a negative result (its result is the secondary code)
//   -461  file name empty or longer than 128 characters (locators), or the
//         file not opened
//   -462  file not closed;  -463 file read failed;  -464 file write failed
//   -465  no memory for a runtime-allocated buffer
//   -466  file name empty or longer than 128 characters (blob_file_open)
//
// blob_loc_open(loc, mode, server_size): status and transfer count 0, then
// by kind:
//   1 memory: receiving (mode 2), the needed size is the server's size, for
//     TEXT through a loaded database-to-client converter (DBAPICODE off) the
//     server's size times the converter's expansion factor, rounded up. A
//     runtime-allocated buffer smaller than that is freed (size -1 again).
//     With size -1 the runtime allocates the needed size (a server size of
//     0 gives a null buffer of size 0 and succeeds at once). A buffer still
//     smaller than needed, or none: -451 with the needed size in the
//     indicator. In both modes the locator's size must lie in 0..buffer
//     size (-451, the indicator the server's size); the position becomes
//     the buffer's start.
//   2 named file: the name without trailing blanks 1..128 characters
//     (-461); a size below -1 is -451 (checked before the file is touched);
//     sending opens it for reading; receiving with the append flag opens it
//     for writing, creating it when it does not exist, and keeps its end as
//     the position; without the flag it is created with mode 0600,
//     truncating. Not opened: -461.
//   3 open file: a size below -1 is -451; receiving with the append flag
//     seeks the handle to its end and keeps the position (-461 when the
//     seek fails).
//   4 user functions: a size below -1 is -451; the open function (missing:
//     -452) with (loc, mode, server_size).
//   On success the mode goes into bits 0-1 of the open flags.
// blob_loc_close: status 0, size := transfer count; a named file is closed
//   (-462) and its handle set to -1; the user close function (-453).
// blob_loc_read(loc, buf, n, count): n is limited to the size left (size
//   minus transfer count) unless the size is -1; memory copies from the
//   position (never past the buffer's size), files read from the handle
//   (-463), the user read function (-454; a result above n is a failure
//   too). *count gets the bytes read (0 on failure), which are added to the
//   transfer count.
// blob_loc_write(loc, data, n): refused with -451 unless the size is -1 or
//   the size left is at least n; memory copies to the position and also
//   refuses what would pass the buffer's size (-451); files write to the
//   handle (-464 also for a short write); the user write function (-455).
//   The transfer count grows by n.
// blob_file_open(name, read_flag): the name without trailing blanks
//   1..128 characters (-466); opened for reading, or created with mode 0600
//   (truncating); -461 when that fails. blob_file_close -462,
//   blob_file_read -463 (count 0), blob_file_write -464 (also a short
//   write). Files go through the platform layer (oslib/file_io.h).
#pragma once
#include <stdint.h>

#include "runtime/blob_locator.h"
#include "sqlclient/sql_status.h"

enum {
  BLOB_E_KIND = -450,
  BLOB_E_SIZE = -451,
  BLOB_E_USER_OPEN = -452,
  BLOB_E_USER_CLOSE = -453,
  BLOB_E_USER_READ = -454,
  BLOB_E_USER_WRITE = -455,
  BLOB_E_FILE_OPEN = -461,
  BLOB_E_FILE_CLOSE = -462,
  BLOB_E_FILE_READ = -463,
  BLOB_E_FILE_WRITE = -464,
  BLOB_E_NO_MEMORY = -465,
  BLOB_E_FILE_NAME = -466,

  BLOB_NAME_MAX = 128,
  BLOB_FILE_MODE = 0600,
};

extern "C" {
int32_t blob_loc_open(blob_locator *loc, int32_t mode, int32_t server_size, rt_state *st);
int32_t blob_loc_close(blob_locator *loc, rt_state *st);
int32_t blob_loc_read(blob_locator *loc, char *buf, int32_t n, int32_t *count, rt_state *st);
int32_t blob_loc_write(blob_locator *loc, const char *data, int32_t n, rt_state *st);
int32_t blob_file_open(const char *name, int32_t read_flag, rt_state *st);
int32_t blob_file_close(int32_t handle, rt_state *st);
int32_t blob_file_read(int32_t handle, char *buf, int32_t n, int32_t *count, rt_state *st);
int32_t blob_file_write(int32_t handle, const char *data, int32_t n, rt_state *st);
}

// The file name of name_len bytes (0: up to its zero byte) without trailing
// blanks into out (zero-terminated, BLOB_NAME_MAX + 1 bytes): its length,
// or -1 when it is empty or longer than BLOB_NAME_MAX (a null name too).
int32_t blob_file_name(const char *name, int32_t name_len, char *out);
