// Win32 base types and constants used by the stand-in and its callers.
// Widths follow 32-bit Windows: DWORD and LONG are 32 bits, handles are pointers.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The integer types are fixed-width because a native long is 64 bits on 64-bit Linux and would
// change record sizes. BOOL is a 32-bit integer, not C++ bool: a non-zero value other than 1 is
// still true, so test against FALSE rather than TRUE.
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef char CHAR;
// A 16-bit unit, while wchar_t is 32 bits on Linux, so an L"..." literal cannot be passed as
// LPCWSTR there.
typedef uint16_t WCHAR;
typedef void *HANDLE;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef DWORD *LPDWORD;
typedef BYTE *LPBYTE;
typedef LONG *PLONG;
typedef BOOL *LPBOOL;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Shared Win32 records.
typedef struct _FILETIME {
  // Widen the high half before shifting when joining the two: high 1 and low 2 give (1 << 32) + 2
  // = 4294967298. The record is only 4-byte aligned, so copy the halves rather than casting its
  // address to a 64-bit pointer.
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;
typedef struct _SECURITY_ATTRIBUTES {
  // With 8-byte pointers, padding surrounds the descriptor, so take the length from sizeof, not
  // from a sum of the members.
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// All bits set, hence not null: a plain null check lets this value through.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INFINITE 0xFFFFFFFFu

// Win32 error codes the stand-in reports.
#define ERROR_SUCCESS 0
#define ERROR_INVALID_FUNCTION 1
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_OUTOFMEMORY 14
#define ERROR_INVALID_DRIVE 15
#define ERROR_WRITE_PROTECT 19
#define ERROR_SHARING_VIOLATION 32
#define ERROR_LOCK_VIOLATION 33
#define ERROR_HANDLE_EOF 38
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BROKEN_PIPE 109
#define ERROR_DISK_FULL 112
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_NEGATIVE_SEEK 131
#define ERROR_DIR_NOT_EMPTY 145
#define ERROR_ALREADY_EXISTS 183
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_PIPE_BUSY 231
#define ERROR_NO_DATA 232
#define ERROR_PIPE_NOT_CONNECTED 233
#define ERROR_MORE_DATA 234
#define ERROR_NO_MORE_ITEMS 259
#define ERROR_DIRECTORY 267
#define ERROR_NOT_OWNER 288
#define ERROR_OPERATION_ABORTED 995
#define ERROR_IO_PENDING 997
#define ERROR_NOACCESS 998
#define ERROR_BADKEY 1010
#define ERROR_CANTOPEN 1011
#define ERROR_CANTREAD 1012
#define ERROR_CANTWRITE 1013
#define ERROR_BADDB 1009
#define ERROR_CHILD_MUST_BE_VOLATILE 1021
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814
#define RPC_S_SERVER_UNAVAILABLE 1722
#define ERROR_BAD_NETPATH 53
#define ERROR_INVALID_LEVEL 124
#define ERROR_LOGON_FAILURE 1326
#define ERROR_NONE_MAPPED 1332
#define ERROR_INVALID_SID 1337
#define ERROR_BUFFER_OVERFLOW 111
#define ERROR_IO_DEVICE 1117
#define WSAEINTR 10004
// Wait results are unsigned to compare cleanly with DWORD. WAIT_OBJECT_0 is zero, so a satisfied
// wait tests as false.
#define WAIT_OBJECT_0 0u
#define WAIT_ABANDONED 0x80u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
