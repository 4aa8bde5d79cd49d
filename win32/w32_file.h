// Files of the Win32 stand-in: CreateFileA, ReadFile, WriteFile,
// SetFilePointer, SetEndOfFile, LockFile, UnlockFile, FlushFileBuffers,
// GetStdHandle and GetWindowsDirectoryA over
// Linux file descriptors. Handles are closed with CloseHandle
// (win32/w32_handles.h).
//
// What is kept of Win32: the access rights a handle was opened with (a read
// on a write-only handle fails with ERROR_ACCESS_DENIED), the five creation
// dispositions with their last-error reports, directories opening only with
// FILE_FLAG_BACKUP_SEMANTICS, and overlapped handles needing an OVERLAPPED
// record. Share modes and FILE_FLAG_NO_BUFFERING are recorded but not
// enforced (Linux has no share locks; buffers need no sector alignment).
// A read or write interrupted by a signal fails with WSAEINTR.
#pragma once
#include "win32/w32_handles.h"
#include "win32/w32_types.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

typedef struct _OVERLAPPED {
  uintptr_t Internal;      // status of the completed operation
  uintptr_t InternalHigh;  // bytes transferred
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

extern "C" {
// INVALID_HANDLE_VALUE on failure. CREATE_ALWAYS and OPEN_ALWAYS of an
// existing file succeed with last error ERROR_ALREADY_EXISTS, else 0.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                   DWORD disposition, DWORD flags, HANDLE template_file);
// Overlapped handles need an OVERLAPPED record (its offset is used; the
// operation completes before the call returns); others take null.
BOOL ReadFile(HANDLE h, LPVOID buf, DWORD count, LPDWORD got, LPOVERLAPPED ov);
BOOL WriteFile(HANDLE h, LPCVOID buf, DWORD count, LPDWORD put, LPOVERLAPPED ov);
// Without a high part the distance is a signed 32-bit value and the new
// position must fit 32 bits. INVALID_SET_FILE_POINTER on failure; with a
// high part, a success whose low word is 0xFFFFFFFF sets last error 0.
DWORD SetFilePointer(HANDLE h, LONG distance, PLONG distance_high, DWORD method);
BOOL SetEndOfFile(HANDLE h);
// The process's standard handles (permanent: CloseHandle leaves them open).
HANDLE GetStdHandle(DWORD which);
// <root>/windows: its length; the needed size (with the NUL) when the buffer
// is too small; 0 on failure.
UINT GetWindowsDirectoryA(LPSTR buf, UINT size);

// Byte-range locks are open-file-description locks (F_OFD_SETLK): like the
// Win32 locks they belong to the handle, not the process, so two handles of
// one process exclude each other too. A lock that another handle holds fails
// at once with ERROR_LOCK_VIOLATION; a length with every bit set (or one
// that runs past the largest offset) reaches to the end of any file.
// Locks are exclusive; the handle needs write access.
BOOL LockFile(HANDLE h, DWORD offset_low, DWORD offset_high, DWORD bytes_low, DWORD bytes_high);
BOOL UnlockFile(HANDLE h, DWORD offset_low, DWORD offset_high, DWORD bytes_low, DWORD bytes_high);
// Writes the file's data and attributes to the disk (fsync).
BOOL FlushFileBuffers(HANDLE h);
}

// A file handle for a descriptor that the caller opened itself (with flags
// CreateFileA has no word for: no symbolic link, a creation mode); the handle
// owns the descriptor from then on. `access` is GENERIC_READ and/or
// GENERIC_WRITE as the descriptor allows. INVALID_HANDLE_VALUE (the
// descriptor closed) when the table is full.
HANDLE w32_file_adopt(int fd, DWORD access, DWORD share, DWORD flags);

// Names that are not files (named pipes such as \\host\pipe\name, devices) are
// opened by the module that serves them: CreateFileA hands a name that begins
// with a registered prefix (compared without regard to case) to its opener,
// which returns a handle or INVALID_HANDLE_VALUE with the last error set.
typedef HANDLE (*w32_file_opener)(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                  DWORD disposition, DWORD flags);
void w32_file_add_opener(const char *prefix, w32_file_opener fn);

// The Win32 code for a Linux errno value of a file call.
DWORD w32_error_from_errno(int err);
// The descriptor behind a file handle, or -1 (for stand-in modules that
// build on files, such as pipes).
int w32_file_fd(HANDLE h);
