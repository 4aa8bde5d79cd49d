// Message catalogues: message texts by number from .qxm files found under
// the installation directory by message language and client locale, with
// per-thread caches, built-in fallback texts, and a check of each text's
// printf conversions against the arguments its caller will pass.
//
// ---- .qxm file (all integers big-endian) -----------------------------------
//   byte 0      0xFE
//   byte 1      index kind: 'h' (8-byte entries, 16-bit numbers) or
//               'i' (10-byte entries, 32-bit numbers)
//   bytes 2-3   entry count, signed 16-bit
//   bytes 4..   the index, sorted by ascending signed message number:
//               'h': number (signed 16), text length (16), text offset (32)
//               'i': number (signed 32), text length (16), text offset (32)
//   after it    the texts: `length` bytes each, ending with a newline that
//               the length includes; offsets count from the start of the file
// Error messages are stored under their negative numbers.
//
// A catalogue is checked whole when it is opened:
//   -1229 a first byte other than 0xFE, a kind other than 'h'/'i', a
//         negative count, a header shorter than 4 bytes (the catalogue is
//         bad)
//   -1231 an index that runs past the end of the file (short index)
//   -1229 an index that is not strictly ascending, a text of length 0, or
//         one that starts inside the index or ends past the end of the file;
//         and, when a text is read, a text whose last byte is not a newline
// A damaged catalogue is closed again; nothing read from it is trusted.
//
// ---- which file, which directory -------------------------------------------
// The file is chosen by the absolute message number through a fixed range
// table (os.qxm when no row holds it). Under D = TAVERLINDIR the candidates,
// tried in order, are D/msg/G/F, D/G/F, D/msg/M(G)/F, D/msg/M(C)/F,
// D/msg/C/F, D/msg/en_us/0333/F, D/msg/en_US.8859-1/F, D/msg/F and
// D/msg/english/F, with G the message language (DBLANG, else LANG when DBNLS
// is 1 or 2), C the client locale (the caller's, else CLIENT_LOCALE) and M
// the locale library's message directory of a locale (ll_tt/XXXX). A
// candidate whose variable is unset is D/F; one longer than 127 characters
// is skipped; the first readable one wins.
//
// ---- errors of the look-up ---------------------------------------------------
// -1227 the catalogue file cannot be opened, -1228 the number is not in the
// catalogue, -1229 a bad catalogue, -1230 the search gave no path, -1231 a
// short index, -1232 the text did not fit the buffer (cut), -406 no thread
// state; a locale start-up error when start-up fails (with its built-in
// text when it has one).
//
// ---- texts as printf formats -------------------------------------------------
// A caller that formats a text declares its arguments as a type string, one
// letter each: 'd' int (d i o u x X c, also with h or hh), 'l' long (the
// same with l), 's' string, 'f' double (e E f F g G a A), 'p' pointer. A
// text conforms when its conversions, in order, are a prefix of that list
// and none is %n, positional ($), takes its width or precision from an
// argument (*) or gives one above MSGCAT_FIELD_MAX, the room of a formatted
// message. A text that does not conform is replaced by the caller's
// built-in text, so a planted or damaged catalogue can never make a program
// read past its arguments or write through one.
#pragma once
#include <stdint.h>

enum {
  MSGCAT_FIELD_MAX = 1024,
  MSGCAT_E_OPEN = -1227,
  MSGCAT_E_NOTFOUND = -1228,
  MSGCAT_E_BAD = -1229,
  MSGCAT_E_NOPATH = -1230,
  MSGCAT_E_SHORTINDEX = -1231,
  MSGCAT_E_CUT = -1232,
  MSGCAT_E_NOMEM = -406,
  MSGCAT_CANNOT_OPEN = 32765,   // "Cannot open file '%s'\n"
  MSGCAT_UNKNOWN_NUMBER = 32766,  // "Unknown error message number '%d'\n"
  MSGCAT_ERROR_TEXT_SIZE = 160,
  MSGCAT_NOT_FOUND_SIZE = 2048,
};

extern "C" {
// The text of a message without its newline: the client locale's catalogue,
// else en_US.8859-1's, else a new 2048-byte buffer with "Message %d not
// found.\n". Catalogue texts live in the thread's message pool for the
// thread's lifetime; the caller frees nothing. errno is preserved.
const char *msg_text(int32_t number);
// msg_text when the text conforms to args (see above), else builtin.
const char *msg_text_checked(int32_t number, const char *args, const char *builtin);
// 1 when text conforms to the argument type string args, else 0.
int32_t msg_format_conforms(const char *text, const char *args);

// The text without its newline, in the thread's message pool; null when it
// cannot be found. The _in form searches for the given locale.
char *msgcat_text_dup(int32_t number);
char *msgcat_text_dup_in(int32_t number, const char *locale);
// The text with its newline into buf: 0; -1232 cut (buf holds size - 1
// bytes); else the error with a fallback text in buf.
int32_t msgcat_get_text(int16_t number, char *buf, uint16_t size);
// The core of the look-ups: at most size - 1 bytes and a terminator into buf,
// the full length into *len. locale null: the client locale.
int32_t msgcat_lookup(int32_t number, char *buf, uint16_t size, int32_t *len,
                      const char *locale);
// The text of a message or error number in a per-thread 160-byte buffer,
// looked up again only when the number differs from the last call's (or the
// last was 0). Null without a thread state.
const char *msgcat_error_text(int32_t number);
// The first readable candidate path of the search for a file name (in the
// thread's path buffer, valid until the next search); "" when none is
// readable; null without a thread state, with a null name, or when the name
// and TAVERLINDIR together exceed 101 characters.
const char *msgcat_find_file(const char *name);
const char *msgcat_search_path(const char *name, const char *locale);
// The catalogue file name of a number's absolute value into *name: 0, or -3
// when no row holds it (*name is then "os.qxm").
int32_t msgcat_file_for_number(int32_t number, const char **name);
}

// Closes the thread's open catalogue and forgets its caches (tests, and a
// thread that wants to see new files).
void msgcat_reset_thread(void);
