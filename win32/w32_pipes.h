// Named pipes of the Win32 stand-in: \\host\pipe\name is a Unix stream socket
// <root>/pipe/<name>, the host "." or the local computer name (without regard
// to case); other hosts fail with ERROR_BAD_NETPATH. The name is one path
// component: an empty name, one holding '/' or '\', and "." or ".." are
// refused with ERROR_INVALID_NAME. Pipe names compare case-sensitively here
// (the socket file's name).
//
// Writing (server) side: CreateNamedPipeA makes an instance; the socket file
// listens while at least one instance waits for a client. ConnectNamedPipe
// takes the next client for an instance (a client that came before the call
// is taken at once, so ERROR_PIPE_CONNECTED is never reported). When every
// instance is connected the socket stays in place without a listener, so
// that a client's open sees the pipe busy; the file is removed with the last
// instance of the name.
//
// Reading (client) side: CreateFileA with OPEN_EXISTING: ERROR_FILE_NOT_FOUND
// when no instance exists, ERROR_PIPE_BUSY when every instance is connected.
//
// ReadFile returns what one receive delivers (at most the count); the other
// end gone gives FALSE with ERROR_BROKEN_PIPE. WriteFile writes everything;
// the reader gone gives ERROR_NO_DATA. A read or write interrupted by a
// signal fails with WSAEINTR. A handle opened or created with
// FILE_FLAG_OVERLAPPED takes an OVERLAPPED record on ReadFile and
// ConnectNamedPipe: the call completes at once when it can (TRUE, with
// Internal 0 and InternalHigh the bytes), or fails with ERROR_IO_PENDING and
// GetOverlappedResult finishes it. Without the flag, or without a record,
// every call completes before it returns (the network layer's pipe driver
// opens with the flag and reads, writes and waits without a record).
//
// Message mode: an instance created with PIPE_TYPE_MESSAGE listens on a
// SOCK_SEQPACKET socket; a client's open finds the type by itself. On such
// a pipe every WriteFile is one message and every ReadFile one message (a
// longer message gives the first count bytes and ERROR_MORE_DATA, the rest
// is dropped). SetNamedPipeHandleState sets PIPE_READMODE_MESSAGE (only on
// a message-type pipe, else ERROR_INVALID_PARAMETER). TransactNamedPipe
// sends one message and reads one reply; it needs message read mode and a
// read-write handle (else ERROR_BAD_PIPE); a reply larger than the buffer
// gives ERROR_MORE_DATA (234) with the buffer filled, a peer that went away
// ERROR_BROKEN_PIPE (109), no reply within W32_PIPE_REPLY_WAIT_MS
// ERROR_SEM_TIMEOUT (121). WaitNamedPipeA: ERROR_FILE_NOT_FOUND when no
// instance exists; TRUE at once unless every instance this process made is
// connected, then it waits in steps through the replaceable Sleep until the
// time-out (ERROR_SEM_TIMEOUT).
//
// Modes: the pipe folder <root>/pipe is made 01777, writable by every user
// and sticky, so that every user's servers can make pipes there and no
// user can remove or replace another user's pipe; each pipe's socket file
// is 0666: every local user may connect to any server's pipe, as every
// authenticated user may on Win32 (the server authenticates its clients in
// its own protocol). A client opens a pipe only when the pipe folder
// belongs to the caller or root and, when others can write it, is sticky;
// else ERROR_ACCESS_DENIED.
//
// Every call takes the stand-in's fault hook under its own name.
#pragma once
#include <string>

#include "win32/w32_file.h"
#include "win32/w32_types.h"

#define PIPE_ACCESS_INBOUND 0x00000001u
#define PIPE_ACCESS_OUTBOUND 0x00000002u
#define PIPE_ACCESS_DUPLEX 0x00000003u

#define PIPE_TYPE_BYTE 0x00000000u
#define PIPE_TYPE_MESSAGE 0x00000004u
#define PIPE_READMODE_BYTE 0x00000000u
#define PIPE_READMODE_MESSAGE 0x00000002u
#define PIPE_WAIT 0x00000000u
#define PIPE_NOWAIT 0x00000001u
#define PIPE_UNLIMITED_INSTANCES 255u

#define ERROR_INVALID_NAME 123
#define ERROR_BAD_PIPE 230
#define ERROR_IO_INCOMPLETE 996
#define ERROR_PIPE_LISTENING 536
#define ERROR_INVALID_USER_BUFFER 1784
#define ERROR_SEM_TIMEOUT 121

#define NMPWAIT_USE_DEFAULT_WAIT 0x00000000u
#define NMPWAIT_WAIT_FOREVER 0xFFFFFFFFu
enum { W32_PIPE_DEFAULT_WAIT_MS = 50, W32_PIPE_WAIT_STEP_MS = 10, W32_PIPE_REPLY_WAIT_MS = 5000 };

extern "C" {
// A new instance of the pipe, or INVALID_HANDLE_VALUE: ERROR_INVALID_NAME,
// ERROR_BAD_NETPATH, ERROR_INVALID_PARAMETER (max instances 0 or above 255,
// PIPE_NOWAIT, or message read mode on a byte pipe), ERROR_ACCESS_DENIED
// for a type other than the name's existing instances, ERROR_PIPE_BUSY when
// the pipe has its max instances already.
HANDLE CreateNamedPipeA(LPCSTR name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances, DWORD out_size,
                        DWORD in_size, DWORD default_timeout, LPSECURITY_ATTRIBUTES sa);
// Waits for a client on a created instance. FALSE with ERROR_INVALID_HANDLE
// for other handles, ERROR_INVALID_PARAMETER for an instance already
// connected, ERROR_IO_PENDING (overlapped) while no client came.
BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED ov);
// The result of an overlapped ReadFile or ConnectNamedPipe; waits when wait
// is set, else fails with ERROR_IO_INCOMPLETE while the operation is open.
BOOL GetOverlappedResult(HANDLE h, LPOVERLAPPED ov, LPDWORD done, BOOL wait);
BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD max_collection, LPDWORD timeout);
BOOL TransactNamedPipe(HANDLE pipe, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size, LPDWORD got,
                       LPOVERLAPPED ov);
BOOL WaitNamedPipeA(LPCSTR name, DWORD timeout);
}

// True when CreateFileA must hand the name to the pipe opener (it begins
// with two backslashes).
bool w32_pipe_name_is(const char *name);
// CreateFileA of a pipe name (the client side).
HANDLE w32_pipe_open(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                     DWORD flags);
// The socket path of a pipe name, or empty with the last error set.
std::string w32_pipe_path(const char *name);
