// creates: registers one program as a service with the service control
// manager of the local machine (win32/w32_services.h).
//
//   creates <service image path> <service name> <display name> <username> <password>
//
// The service's binary path is "<image path> <service name>", with no quotes
// added (the program receives its own service name as its first argument);
// with the NUL it must fit in CREATES_PATH_MAX bytes. The service runs as
// <username>, on demand, in its own process, with normal error control. The
// password is handed to CreateServiceA and nowhere else: never printed,
// logged or kept.
//
// Everything is printed on standard output. Exit 0 when the service was
// registered; otherwise svcsetup_fail reports and exits 1:
//   the usage line (any other number of arguments; no manager call is made)
//   "Binary path too long: ..." (nothing is registered, no manager call)
//   "OpenSCManager() failed: <code>: <system text>"
//   "CreateService() failed: <code>: <system text>"  (1073 when the name exists)
// When the system text of a code cannot be had, the report is that of
// "FormatMessage() failed" with FormatMessageA's own error and text; when
// even that text cannot be had, "FormatMessage() failed: <code>".
#pragma once

#define CREATES_PATH_MAX 2048

#define SVCSETUP_USAGE 0   // prints the text and a newline
#define SVCSETUP_SYSTEM 1  // "%s: %d: %s\n" with the last error and its system text

// Reports `text` in the mode and ends the process with exit code 1.
[[noreturn]] void svcsetup_fail(int mode, const char *text);

// "<image> <name>" into out (CREATES_PATH_MAX bytes, cleared first): true,
// or false when it does not fit.
bool creates_binary_path(const char *image, const char *name, char *out);

// The program: registers the service and returns 0, or ends through
// svcsetup_fail.
int creates_main(int argc, char **argv);
