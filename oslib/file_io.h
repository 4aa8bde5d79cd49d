// Unix-style file calls over the Win32 file API: a non-negative result on
// success, -1 on failure with an errno number in the calling thread's
// rt_tls()->os_errno (never cleared on success). Unexpected Win32 failures
// also print "<call>(): w32ec=<code> at r:\oslib\nt_filio:<line>" on
// standard output.
//
// A file handle is a Win32 handle value in a signed 32-bit integer; 1 and 2
// given to nt_file_write mean standard output and standard error.
#pragma once
#include <stdint.h>
#include <stdio.h>

// nt_file_open flags (Unix bit values; 0 is read-only).
#define NT_O_WRONLY 0x0001
#define NT_O_RDWR 0x0002
#define NT_O_APPEND 0x0008
#define NT_O_CREAT 0x0100
#define NT_O_TRUNC 0x0200
#define NT_O_EXCL 0x0400
#define NT_O_TEXT 0x4000    // ignored
#define NT_O_BINARY 0x8000  // ignored

extern "C" {
// A leading "*" opens without system buffering, "**" also for overlapped
// I/O and only an existing file. Handle, or -1.
int32_t nt_file_open(const char *name, int32_t flags);
// nt_file_open with create, truncate, write-only. Mode 0 (the default)
// creates the file as every other Win32 file is created; a non-zero Unix
// permission mode (such as 0600) is the mode a new file gets, so that a
// file of private data is never readable by others, not even for a moment
// (an existing file keeps its mode and is truncated, as creat(2) does).
int32_t nt_file_creat(const char *name, int32_t mode = 0);
// Bytes read (0 at end of file), or -1.
int32_t nt_file_read(int32_t handle, void *buf, uint32_t count);
// Bytes written, or -1.
int32_t nt_file_write(int32_t handle, const void *buf, uint32_t count);
// 0, or -1. An interrupted close is a success and is never repeated.
int32_t nt_file_close(int32_t handle);
// whence 0 start, 1 current, 2 end. The new position, or -1; errno 22 for a
// bad whence or a position that does not fit 31 bits (the position is kept).
int32_t nt_file_seek(int32_t handle, int32_t offset, int32_t whence);
// mode 0 exists, 1 and 4 readable, 2 writable, 6 and 7 both; other modes
// fail with errno 13. Directories pass. 0, or -1; prints nothing.
int32_t nt_file_access(const char *name, int32_t mode);
// The errno number for a Win32 error code; 0 for codes without one.
int32_t nt_errno_from_win32(int32_t code);
// GetWindowsDirectoryA: the path's length, 0 on failure.
uint32_t nt_windows_dir(char *buf, uint32_t size);
// The exit code of a program that ends with code: code, except that a
// program meaning to succeed (0) whose standard output could not be written
// (a full disk, a closed pipe end) has failed: the reason goes to standard
// error and the code is 1. Flushes standard output.
int32_t nt_output_status(int32_t code);
// Frees the thread's account member arrays, flushes every C stream, exits
// with nt_output_status(code).
[[noreturn]] void nt_exit(int32_t code);
void nt_sleep(uint32_t seconds);

// C-stream wrappers of the text reader; the last argument is ignored.
FILE *os_fopen(const char *name, const char *mode, int32_t unused);
int os_fclose(FILE *stream, int32_t unused);
size_t os_fread(void *buf, size_t size, size_t count, FILE *stream, int32_t unused);
}
