// Processes of the Win32 stand-in: exit, process and thread ids and the
// computer name.
#pragma once
#include "win32/w32_types.h"

#define MAX_COMPUTERNAME_LENGTH 15

extern "C" {
// Runs the process's exit handlers and ends it. Linux keeps 8 bits of the
// code: code & 0xFF, except that a non-zero code whose low byte is 0 exits
// with 255, so that no failure shows as success.
[[noreturn]] void ExitProcess(UINT code);
DWORD GetCurrentProcessId(void);
DWORD GetCurrentThreadId(void);
// The computer name: $TAVL_W32_COMPUTERNAME, else the first line of
// <root>/computername, else the first label of the host name
// ($TAVL_W32_HOSTNAME or the system's); upper case, at most 15 characters.
// *size is the buffer size on entry; on success the name's length, on
// ERROR_BUFFER_OVERFLOW the size needed with the NUL.
BOOL GetComputerNameA(LPSTR buf, LPDWORD size);
BOOL GetComputerNameW(LPWSTR buf, LPDWORD size);
}

// The exit status ExitProcess gives for a code.
int w32_exit_status(UINT code);

// The thread's id, asked of the kernel once per thread (0: not asked yet):
// the stand-in's mutexes ask for it on every wait and release. A forked
// child's thread starts with its parent's copy, which a fork handler clears.
extern constinit thread_local DWORD w32_thread_id_cache;
// GetCurrentThreadId, inline where it is already known.
inline DWORD w32_current_thread_id() {
  DWORD id = w32_thread_id_cache;
  return id ? id : GetCurrentThreadId();
}
