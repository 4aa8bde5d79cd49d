// Database directories and path names. A database of the standard-engine
// server on this machine is a directory named after the database with the
// extension ".dbs". These helpers find such a directory and make its path
// absolute, take the last component of a path, split a path into directory
// and base name, and read the current directory in the client's code set.
// Separators count only where a character begins (net/asf_text.h).
//
// No helper changes the process's working directory: absolute paths come
// from realpath(), so the helpers are safe with threads.
#pragma once
#include <stdint.h>

enum { DB_CWD_SIZE = 1026, DB_E_CWD = -922 };

extern "C" {
// The current directory into buf (DB_CWD_SIZE bytes), converted to the
// client code set when the runtime's converter for 8-bit OS texts is
// loaded: 0, or -1 (getcwd failed, the text does not convert, or the
// converted text does not fit).
int32_t os_getcwd_conv(char *buf);
// The text after the last '/' or '\' (a drive prefix "X:" skipped first),
// walked in the client locale after starting it.
const char *dbpath_basename(const char *path);
// Divides path at its last '/' (database locale): directory part up to and
// including it, base name the rest; without a '/' the directory is ".".
// 0, or -1 when a part does not fit its output.
int32_t path_split(const char *path, char *dir, int32_t dir_size, char *base, int32_t base_size);
// *found := 1 and path (size bytes) := its absolute form when path (a
// client text, converted to the OS code set as cv_chdir does) names a
// directory that can be searched; *found := 0 and path unchanged when not
// (also when it does not convert). The absolute form is converted back.
// 0; -1 when the absolute form does not fit; -922 when it cannot be
// converted to the client code set.
int32_t dir_absolute(char *path, int32_t size, int32_t *found);
// The absolute directory of a database name into path (size bytes): "name"
// finds name.dbs and gives its absolute path without ".dbs"; a name ending
// in '/' is a directory; "" means ".". A name not found is returned
// unchanged (its directory part made absolute when only that exists). The
// server output is always empty. 0, -1 (an output too small) or -922.
int32_t db_dir_resolve(const char *name, char *path, int32_t path_size, char *server,
                       int32_t server_size);
}
