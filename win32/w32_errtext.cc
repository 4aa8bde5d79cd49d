// System error texts of the Win32 stand-in.
#include "win32/w32_errtext.h"

#include <stdlib.h>
#include <string.h>

#include "win32/w32_core.h"

namespace {

// Serves system error texts from a fixed table in memory. FormatMessageA first checks the flags
// and the language, then looks the code up, and only then writes to the caller, either into the
// caller's buffer or into a block it allocates. Each refusal after the fault check goes through
// one helper that sets the last error and yields 0. A block handed out this way belongs to the
// caller, who gives it back through LocalFree. The table is constant, so lookups need no lock.
struct error_text {
  DWORD code;
  // Points at a string literal, so it is never freed; FormatMessageA hands out copies only.
  const char *text;
};

// Our own wording, one line each, in code order.
const error_text kTexts[] = {
    {0, "The operation succeeded."},
    {1, "The function is not supported for this object."},
    {2, "The file or key was not found."},
    {3, "The path was not found."},
    {4, "Too many files are open."},
    {5, "Access was refused."},
    {6, "The handle is not valid."},
    {8, "There is not enough memory for the operation."},
    {14, "Memory ran out during the operation."},
    {15, "The drive does not exist."},
    {19, "The medium is write-protected."},
    {31, "A device attached to the system is not working."},
    {32, "Another process is using the file."},
    {33, "A region of the file is locked by another process."},
    {38, "The end of the file was reached."},
    {53, "The network path was not found."},
    {80, "The file exists already."},
    {87, "A parameter is not valid."},
    {109, "The other end has closed the pipe."},
    {111, "The name does not fit in the buffer given."},
    {112, "The disk is full."},
    {121, "The wait for the other end timed out."},
    {122, "The buffer given is too small for the data."},
    {123, "The name is not valid."},
    {124, "The information level is not valid."},
    {131, "The file position would lie before the start of the file."},
    {145, "The directory is not empty."},
    {183, "An object of that name exists already."},
    {193, "The file is not a program that can be run."},
    {206, "The name or path is too long."},
    {230, "The pipe is in a state that does not allow the call."},
    {231, "Every instance of the pipe is busy."},
    {232, "The pipe is being closed."},
    {233, "No process is at the other end of the pipe."},
    {234, "More data is available than the buffer holds."},
    {259, "There are no more items."},
    {267, "The name is not a directory."},
    {288, "The caller does not own the mutex."},
    {317, "No message text is known for that message number."},
    {536, "The pipe waits for a process to open its other end."},
    {995, "The operation was cancelled."},
    {996, "The overlapped operation has not completed yet."},
    {997, "The operation is still in progress."},
    {998, "The memory given for the operation cannot be reached."},
    {1009, "The registry data is damaged."},
    {1010, "The registry key is no longer valid."},
    {1011, "The registry key could not be opened."},
    {1012, "The registry key could not be read."},
    {1013, "The registry key could not be written."},
    {1021, "A key below a volatile key must be volatile too."},
    {1056, "The service is running already."},
    {1058, "The service is disabled and cannot be started."},
    {1060, "No service of that name is installed."},
    {1065, "That service database does not exist."},
    {1072, "The service is marked for deletion."},
    {1073, "A service of that name is installed already."},
    {1077, "The service has not been started since the system started."},
    {1117, "A device input or output error occurred."},
    {1326, "The user name or the password is wrong."},
    {1332, "No account of that name or security id is known."},
    {1337, "The security id is malformed."},
    {1722, "The remote computer cannot be reached."},
    {1784, "The buffer given for the operation is not valid."},
    {1814, "No string resource of that number exists."},
    {2453, "No domain controller could be found for the domain."},
    {10004, "A blocking socket call was interrupted."},
    {10009, "The socket handle is not valid."},
    {10013, "Access to the socket was refused."},
    {10014, "An address given to the socket call is not valid."},
    {10022, "An argument of the socket call is not valid."},
    {10024, "Too many sockets are open."},
    {10035, "The socket call would block; try again later."},
    {10036, "A blocking socket call is in progress."},
    {10037, "An operation is already in progress on the socket."},
    {10038, "The handle is not a socket."},
    {10039, "The socket call needs a destination address."},
    {10040, "The message is longer than the socket takes."},
    {10041, "The protocol does not suit the socket type."},
    {10042, "The socket option or level is not known."},
    {10043, "The protocol is not supported."},
    {10044, "The socket type is not supported in that address family."},
    {10045, "The operation is not supported on the socket."},
    {10046, "The protocol family is not supported."},
    {10047, "The address family is not supported."},
    {10048, "The socket address is in use already."},
    {10049, "The socket address is not valid on this computer."},
    {10050, "The network is down."},
    {10051, "The network cannot be reached."},
    {10052, "The connection was dropped while the network was reset."},
    {10053, "The connection was ended on this computer."},
    {10054, "The connection was reset by the other end."},
    {10055, "No buffer space is left for the socket."},
    {10056, "The socket is connected already."},
    {10057, "The socket is not connected."},
    {10058, "The socket was shut down for that direction."},
    {10060, "The connection attempt timed out."},
    {10061, "The other end refused the connection."},
    {10062, "The name cannot be translated: it loops."},
    {10063, "The name is too long."},
    {10065, "The host cannot be reached."},
    {10092, "That Windows Sockets version is not supported."},
    {10093, "Windows Sockets has not been started in this process."},
    {11001, "The host is unknown."},
    {11002, "The host name cannot be resolved now; try again later."},
    {11003, "The name service failed beyond recovery."},
    {11004, "The name is known but has no address of the kind asked for."},
    {15100, "No message text exists in that language."},
};

// Scans from the front and stops at the first match, so the code order of the table is for readers
// only and a second entry for a code would never be reached. A code in a gap, such as 7, gives
// null.
const char *find_text(DWORD code) {
  for (const error_text &e : kTexts)
    if (e.code == code) return e.text;
  return nullptr;
}

// The 0 it returns is FormatMessageA's failure result. It cannot be mistaken for a length as long
// as no text in the table is empty.
DWORD fail(DWORD code) {
  SetLastError(code);
  return 0;
}

}  // namespace

extern "C" DWORD FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD dwLanguageId,
                                LPSTR lpBuffer, DWORD nSize, va_list *) {
  // Returns without fail(), so that the error armed for the fault stays the last error.
  if (W32_FAULT("FormatMessageA")) return 0;
  // A call that names the system table together with another source is refused as a whole, not
  // served from the table alone. The buffer must be non-null in both modes, because it is either
  // the target of the text or the place where the pointer is stored.
  if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) ||
      (dwFlags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE)) || !lpBuffer)
    return fail(ERROR_INVALID_PARAMETER);
  // The low ten bits hold the primary language and the bits above them the sublanguage.
  // MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT) is 0x0409 and gives 0x009, so every sublanguage of
  // English passes; 0x0407 gives 7 and is refused.
  DWORD primary = dwLanguageId & 0x3FFu;
  if (dwLanguageId != 0 && primary != LANG_NEUTRAL && primary != LANG_ENGLISH)
    return fail(ERROR_RESOURCE_LANG_NOT_FOUND);
  const char *text = find_text(dwMessageId);
  // The code set here, 317, has a text of its own, so a caller can format the failure of its
  // lookup without failing again.
  if (!text) return fail(ERROR_MR_MID_NOT_FOUND);
  size_t n = strlen(text);
  if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // In this mode nSize is a minimum, not a limit. Code 5 has 19 characters: nSize 0 allocates 20
    // bytes, nSize 4096 allocates 4096.
    size_t room = n + 1 > nSize ? n + 1 : nSize;
    char *p = static_cast<char *>(malloc(room));
    // The caller's pointer has not been touched yet, so it keeps its old value on this failure.
    if (!p) return fail(ERROR_NOT_ENOUGH_MEMORY);
    // Copies the NUL too; bytes beyond it stay uninitialised when nSize asked for more room.
    memcpy(p, text, n + 1);
    *reinterpret_cast<LPSTR *>(lpBuffer) = p;
    return DWORD(n);
  }
  // The NUL must fit as well: code 5 needs 20 bytes, and 19 fails. Nothing is written on failure,
  // not even a shortened text.
  if (nSize < n + 1) return fail(ERROR_INSUFFICIENT_BUFFER);
  memcpy(lpBuffer, text, n + 1);
  return DWORD(n);
}

// Pairs with the malloc in FormatMessageA, so both must change together if the allocator does. A
// null pointer is passed on to free, which ignores it.
extern "C" HLOCAL LocalFree(HLOCAL hMem) {
  free(hMem);
  return nullptr;
}
