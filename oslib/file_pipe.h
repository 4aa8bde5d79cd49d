// Pipe calls of the file layer: opening a named pipe as a client, closing a
// handle, and a read that maps the Win32 result into the thread's errno
// (rt_tls()->os_errno, Unix numbering), as file_io.h does for files.
#pragma once
#include <stdint.h>

#include "win32/w32_file.h"

extern "C" {
// CreateFileA of the pipe name with read and write access and sharing,
// open-existing, normal attributes. The handle, or INVALID_HANDLE_VALUE with
// the errno of the Win32 error.
HANDLE NT_OpenPipe(const char *name);
// CloseHandle: TRUE or FALSE.
BOOL NT_CloseHandle(HANDLE h);
// ReadFile of up to length bytes, *got the bytes read (also on failure).
// 0 on success; on failure by Win32 error: 8 errno 11, -1, silent; 997 (the
// read is pending) errno 36, 0; 38 errno 6, 1784 errno 14 and every other
// code errno nt_errno_from_win32(code), -1, each with the line
// "ReadFile(): w32ec=<code> at r:\oslib\nt_filio:<725, 736 or 745>".
int32_t nt_file_read_overlapped(HANDLE h, void *buf, uint32_t length, uint32_t *got, LPOVERLAPPED ov);
}
