// The configuration library's file layer: streams over the platform layer's
// file calls (oslib/file_io.h), each call repeated while it fails with the
// interrupted-call error number 4.
//
// A stream is an opaque record holding the platform handle, or one of the
// three standard streams. kqfile_gets reads a line of at most size-1 bytes
// keeping its newline: it reads a block, ends the text just after the
// first newline and moves the file position back over the rest, so a
// longer line comes in pieces. A failed read or seek is an error, never the
// end of the file. kqfile_printf formats a whole text (no cut)
// and writes it; a stream remembers whether any write failed, so a caller
// writing a file it will keep can tell that the copy is incomplete.
//
// Mode texts and their open flags (any other text opens read-only):
//   "r" read   "w" write, create, truncate   "a" write, append, create
//   "r+" read-write, create   "w+" read-write, create, truncate
//   "a+" read-write, append, create; a "b" after the letter adds binary.
//   "wx" write, create exclusively (fails when the name exists, also as
//   a symbolic link): for temporary files.
//
// Paths: "\\" and "/" name the same file in every file call of the
// configuration library and the logs; kqfile_native_path gives the form
// the system takes.
#pragma once
#include <stdint.h>

#include <string>

// path with every "\\" turned into "/" (empty for null).
std::string kqfile_native_path(const char *path);

struct kqfile;

extern "C" {
int32_t kqfile_mode_flags(const char *mode);
// A stream, or null with the platform layer's error number set.
kqfile *kqfile_open(const char *path, const char *mode);
// The standard streams: 0 input, 1 output, 2 error (never closed).
kqfile *kqfile_std(int32_t which);
// buf, or null at the end of the file or on an error.
char *kqfile_gets(char *buf, int32_t size, kqfile *f);
// kqfile_gets giving the bytes read (a NUL inside the line counts); 0 at
// the end of the file, -1 when the read or the seek back over the rest of
// the block fails (the stream then remembers it: kqfile_read_failed).
int32_t kqfile_read_line(kqfile *f, char *buf, int32_t size);
// Writes len bytes as they are (NUL bytes included); len, or -1.
int32_t kqfile_write(kqfile *f, const char *bytes, int32_t len);
// The bytes written, or -1.
int32_t kqfile_printf(kqfile *f, const char *format, ...) __attribute__((format(printf, 2, 3)));
// 1 when a write to the stream failed or came short.
int32_t kqfile_failed(const kqfile *f);
// The platform layer's error number of the read that failed, or 0 when no
// read of the stream failed.
int32_t kqfile_read_failed(const kqfile *f);
// A stream over a platform handle the caller opened (the stream owns it).
kqfile *kqfile_adopt(int32_t handle);
// The stream's platform handle (-1 for standard streams).
int32_t kqfile_handle(const kqfile *f);
// 0, or -1. Standard streams are flushed, not closed.
int32_t kqfile_close(kqfile *f);
}
