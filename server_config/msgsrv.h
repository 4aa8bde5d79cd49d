// Client of the database server's message service: the Windows service
// "MsgServ" listening on the message-mode pipe \\.\pipe\MolvanMsgServ.
//
// Pipe messages, each request answered by one reply:
//   handshake  the value of TAVERLINSERVER (process environment), without a
//              terminating zero; reply of at most 32 bytes, accepted when
//              its first byte is 'S'
//   message    "S|<class>|<text>" with its terminating zero (class 'E' for
//              console messages); reply of at most 31 bytes, accepted when
//              its first byte is 'S'
//
// The client state is process-wide: not initialised -> connected (first
// send) -> lost (a failed transaction, or the service cannot be started)
// -> connected again when the one pipe attempt of the next send succeeds.
// Connecting starts "MsgServ" when it is not running (and waits 5 s), then
// makes up to 10 attempts to open the pipe, 1 s apart (with a wait for a
// busy pipe); a lost client makes one attempt and starts nothing. A reply
// is awaited at most the pipe's reply wait (W32_PIPE_REPLY_WAIT_MS, 5 s): a
// service that takes a message and never answers fails the transaction. All
// waits go through the stand-in's replaceable clock and Sleep.
#pragma once
#include <stdint.h>

#include "win32/w32_types.h"

enum {
  MSGSRV_TEXT_MAX = 4095,       // formatted console text, and text length + 4
  MSGSRV_BUFFER = 4096,         // one message on the pipe
  MSGSRV_REPLY = 31,            // reply of a message
  MSGSRV_HANDSHAKE_REPLY = 32,  // reply of the handshake
  MSGSRV_PIPE_TRIES = 10,
  MSGSRV_RETRY_MS = 1000,
  MSGSRV_START_WAIT_MS = 5000,
};

#define MSGSRV_SERVICE "MsgServ"
#define MSGSRV_PIPE "\\\\.\\pipe\\MolvanMsgServ"

struct kqfile;

extern "C" {
// 1 when the service runs or was started; 0 with the Win32 error in *error
// when a step fails (a null name gives 0).
int32_t msgsrv_start_service(const char *name, DWORD argc, const char **argv, DWORD *error);
// Makes sure the pipe is open: 1 unless the client is lost afterwards (0).
int32_t msgsrv_connect(void);
// 1 when the service accepted TAVERLINSERVER; 0 when it is unset or refused.
int32_t msgsrv_handshake(void);
// 2 for the first accepted message of the process, 1 for later ones; -1 for
// a text longer than 4091 characters (nothing sent), a refusal or a failed
// transaction (the client is lost then); -2 when connecting fails.
int32_t msgsrv_send(char cls, const char *text);
// Formats (at most 4095 characters); an empty result does nothing. Unless
// the format is exactly "\n" the text is sent with class 'E' (result
// ignored); then it is written to standard output or standard error when
// stream is that standard stream (kqfile_std(1) / kqfile_std(2)), else
// nowhere.
void msgsrv_console(kqfile *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Forgets the process-wide state (closing the pipe). For tests.
void msgsrv_reset(void);
}
