// System error texts of the Win32 stand-in: FormatMessageA over the system
// message table, and LocalFree for the texts it allocates.
//
// The table holds this system's own one-line texts for every Win32 and
// Winsock code that the stand-in reports (w32_errtext.cc lists them), each
// without a line ending, so that a caller's "%s\n" ends the line. Texts have
// no inserts, so inserts and the argument list are never read; a line width
// in the low byte of the flags is not applied (every text is one line).
#pragma once
#include <stdarg.h>

#include "win32/w32_types.h"

typedef void *HLOCAL;

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

#define LANG_NEUTRAL 0x00u
#define LANG_ENGLISH 0x09u
#define SUBLANG_DEFAULT 0x01u
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))

#define ERROR_MR_MID_NOT_FOUND 317
#define ERROR_RESOURCE_LANG_NOT_FOUND 15100

extern "C" {
// Only the system table is served: dwFlags must hold FORMAT_MESSAGE_FROM_SYSTEM
// and neither FROM_STRING nor FROM_HMODULE (87 otherwise; lpSource is not
// read). dwLanguageId is 0 or a neutral or English id (else 15100). With
// FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer is really an LPSTR * that receives
// a text allocated for at least nSize bytes, freed with LocalFree; without
// it, the text and its NUL go into lpBuffer of nSize bytes (122 when they do
// not fit). The result is the text's length without the NUL; 0 with the last
// error on failure, 317 for a code that has no text.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPSTR lpBuffer, DWORD nSize, va_list *Arguments);
// Frees what FormatMessageA allocated; null (success) also for null.
HLOCAL LocalFree(HLOCAL hMem);
}
