// String-table resources of the Win32 stand-in: LoadStringA over the
// program's built-in table of registry words.
#pragma once
#include "win32/w32_types.h"

typedef void *HINSTANCE;

extern "C" {
// Copies string `uID` into `lpBuffer` (at most cchBufferMax - 1 characters
// and a NUL) and returns the number of characters copied; 0 with last error
// 1814 for an unknown number, 0 with 87 for a null buffer or a size below 1.
int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);
}
