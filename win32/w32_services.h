// The service control manager of the Win32 stand-in: services kept as
// registry keys of the local machine.
//
// A service is the key
//   HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\<name>
// with the values a service control manager keeps, in this order:
//   "Type"            REG_DWORD      service type (0x10 own process, 0x20 shared;
//                                    | 0x100 interactive)
//   "Start"           REG_DWORD      start type (2 automatic, 3 on demand, 4 disabled)
//   "ErrorControl"    REG_DWORD      0 to 3
//   "ImagePath"       REG_EXPAND_SZ  the binary path exactly as given (command line)
//   "DisplayName"     REG_SZ         the display name (the service name when none)
//   "ObjectName"      REG_SZ         the account (LocalSystem when none)
//   "Group"           REG_SZ         only when a load-order group is given
//   "DependOnService" REG_MULTI_SZ   only when dependencies are given
// CreateServiceA writes the key and all its values in one atomic registry
// write, so no process ever sees half a service, and of two processes that
// create one name exactly one succeeds. The account password is never
// stored, in any form: the stand-in has no secret store and drops it.
//
// Run state lives in the volatile subkey "Status" of the service's key, so a
// simulated reboot (w32_reg_reboot) stops every service:
//   "CurrentState"    REG_DWORD      a SERVICE_ state (4 running)
// No "Status" key: stopped. StartServiceA makes the key (atomically, so of
// two racing starts one gets 1056); it checks that the image (the program
// that w32_service_image finds on the binary path) exists, and runs it
// exactly as registered: the image with the words of the binary path after
// it (separated by blanks) and then the start arguments, in a session of
// its own with its standard streams on /dev/null, detached from the caller.
// The key holds its "ProcessId" (REG_DWORD); a service whose process has
// ended reads as stopped (and loses the key). An image that cannot be run
// fails the start (193 not a program, 5 not executable) and leaves the
// service stopped.
//
// DeleteService removes a stopped service's key at once; a running one gets
// the value "DeleteFlag"=1 and stays until it is found stopped (after a
// reboot), when the next call that meets it finishes the deletion. Until
// then it can be opened and queried, but not started, deleted again or
// created anew (1072).
//
// Only the local machine is served: a machine name other than null, empty or
// the computer's own name (with or without a leading "\\") fails with 1722.
// The database must be null or "ServicesActive" (else 1065).
//
// Every call begins with its fault hook (W32_FAULT with the call's name).
// Errors, through GetLastError: 5 a right the handle lacks (or a registry
// refusal), 6 not a handle of the right kind, 87 a bad argument, 123 a bad
// name (null, empty, longer than 255 bytes, or holding '/' or '\'), 1056
// already running, 1058 disabled, 1060 no such service, 1065 no such
// database, 1072 marked for deletion, 1073 the service exists, 1722 an
// unknown machine, 2 no image to start, 1009 a malformed stored value, and
// the registry's own errors otherwise.
#pragma once
#include <string>

#include "win32/w32_types.h"

typedef HANDLE SC_HANDLE;
typedef SC_HANDLE *LPSC_HANDLE;

// Manager rights.
#define SC_MANAGER_CONNECT 0x0001u
#define SC_MANAGER_CREATE_SERVICE 0x0002u
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004u
#define SC_MANAGER_LOCK 0x0008u
#define SC_MANAGER_QUERY_LOCK_STATUS 0x0010u
#define SC_MANAGER_MODIFY_BOOT_CONFIG 0x0020u
#define SC_MANAGER_ALL_ACCESS 0xF003Fu
#define SERVICES_ACTIVE_DATABASEA "ServicesActive"

// Service rights.
#define SERVICE_QUERY_CONFIG 0x0001u
#define SERVICE_CHANGE_CONFIG 0x0002u
#define SERVICE_QUERY_STATUS 0x0004u
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008u
#define SERVICE_START 0x0010u
#define SERVICE_STOP 0x0020u
#define SERVICE_PAUSE_CONTINUE 0x0040u
#define SERVICE_INTERROGATE 0x0080u
#define SERVICE_USER_DEFINED_CONTROL 0x0100u
#define DELETE 0x00010000u
#define SERVICE_ALL_ACCESS 0xF01FFu

// Service types, start types, error controls.
#define SERVICE_WIN32_OWN_PROCESS 0x10u
#define SERVICE_WIN32_SHARE_PROCESS 0x20u
#define SERVICE_INTERACTIVE_PROCESS 0x100u
#define SERVICE_AUTO_START 2u
#define SERVICE_DEMAND_START 3u
#define SERVICE_DISABLED 4u
#define SERVICE_ERROR_IGNORE 0u
#define SERVICE_ERROR_NORMAL 1u
#define SERVICE_ERROR_SEVERE 2u
#define SERVICE_ERROR_CRITICAL 3u

// Service states.
#define SERVICE_STOPPED 1u
#define SERVICE_START_PENDING 2u
#define SERVICE_STOP_PENDING 3u
#define SERVICE_RUNNING 4u
#define SERVICE_CONTINUE_PENDING 5u
#define SERVICE_PAUSE_PENDING 6u
#define SERVICE_PAUSED 7u

// Errors of the service control manager.
#define ERROR_INVALID_NAME 123
#define ERROR_GEN_FAILURE 31
#define ERROR_BAD_EXE_FORMAT 193
#define ERROR_SERVICE_ALREADY_RUNNING 1056
#define ERROR_SERVICE_DISABLED 1058
#define ERROR_SERVICE_DOES_NOT_EXIST 1060
#define ERROR_DATABASE_DOES_NOT_EXIST 1065
#define ERROR_SERVICE_MARKED_FOR_DELETE 1072
#define ERROR_SERVICE_EXISTS 1073
#define ERROR_SERVICE_NEVER_STARTED 1077

typedef struct _SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;

extern "C" {
// A manager handle with the rights asked; null with the last error.
SC_HANDLE OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess);
// Registers a service (the manager needs SC_MANAGER_CREATE_SERVICE). The type
// must be a Win32 service type, the start type 2, 3 or 4, the error control
// 0 to 3, the binary path non-empty, and lpdwTagId null (tags are for
// drivers); 87 otherwise. lpDependencies is a list of NUL-terminated names
// ending with an empty one. A service handle with dwDesiredAccess, or null.
SC_HANDLE CreateServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName,
                         DWORD dwDesiredAccess, DWORD dwServiceType, DWORD dwStartType,
                         DWORD dwErrorControl, LPCSTR lpBinaryPathName, LPCSTR lpLoadOrderGroup,
                         LPDWORD lpdwTagId, LPCSTR lpDependencies, LPCSTR lpServiceStartName,
                         LPCSTR lpPassword);
// A service handle with the rights asked, or null (1060 when none of the name).
SC_HANDLE OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess);
// Closes a manager or service handle; FALSE with 6 for any other value.
BOOL CloseServiceHandle(SC_HANDLE hSCObject);
// Needs SERVICE_START. The arguments (a count and that many non-null texts;
// 87 otherwise) are checked and not kept.
BOOL StartServiceA(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCSTR *lpServiceArgVectors);
// Needs SERVICE_QUERY_STATUS. A stopped service reports exit code 1077; a
// running one 0; neither accepts controls (the stand-in has no ControlService).
BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus);
// Needs DELETE.
BOOL DeleteService(SC_HANDLE hService);
}

// The program a service's binary path starts, as the system finds it: a path
// in double quotes is the quoted text; an unquoted one is the shortest prefix
// ending at a blank (or the whole path) that names an existing regular file,
// so that "/opt/my dir/vaultd vaultd" finds /opt/my dir/vaultd when there is
// no /opt/my. False when no such file exists (or a quote is not closed).
bool w32_service_image(const std::string &binary_path, std::string *image);
