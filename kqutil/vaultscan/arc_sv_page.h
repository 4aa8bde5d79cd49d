// Saved page images and the other files of the work directory S (the
// storage path, VS_STORAGE):
//
//   S/SAVE/<prefix>.%08X   page images named by the page address (pg_addr,
//                          int32 little-endian at offset 0), 4096 bytes each,
//                          one after another; a reader takes the first
//   S/SAVE/list.<prefix>.<n>  names of the saved pages with one prefix
//   S/INFO/<name>, S/SAVE/DBS.<d>  text reports and extent lines
//   ./find_file            missing pages, "0x%08X    1\n" each, in the
//                          current directory whatever VS_FIND_FILE says
//
// Save modes: append (the image goes at the end of the file), replace (the
// file is made anew), unique (the first of name, name.1, name.2, ... that
// does not exist). The prefix "VS" hands the page to the control-page saver.
#pragma once
#include <stdint.h>
#include <stdio.h>

enum { ARC_PAGE_SIZE = 4096 };
enum arc_save_mode { ARC_SAVE_APPEND = 0, ARC_SAVE_REPLACE = 1, ARC_SAVE_UNIQUE = 2 };

extern "C" {
// 4096, or -1 after "Failed to save page(0x%08X) in %s".
int32_t arc_save_page(const char *prefix, const uint8_t *page, int32_t mode);
// The first image of S/SAVE/<prefix>.%08X as a new 4096-byte buffer (free()
// it), or null after "Failed to read page(0x%08X) in %s".
uint8_t *arc_read_page(const char *prefix, uint32_t address);
// Saves a page under an exact file name in S/SAVE (the savers of control
// pages name their own files): 4096 or -1.
int32_t arc_save_page_as(const char *name, const uint8_t *page, int32_t mode);
// Writes length bytes to a file: appended (created when missing), or for the
// other modes into a new file that is synced and renamed over the old, so
// that a failure leaves the old file whole: 0 or -1.
int32_t arc_write_file(const char *path, const void *data, int32_t length, int32_t mode);
// Reads the first length bytes of an existing file into a new buffer, or null.
uint8_t *arc_read_file(const char *path, int32_t length);
// Lists S/SAVE names that begin with the prefix into S/SAVE/list.<prefix>.<n>
// and returns the list opened for reading, or null.
FILE *arc_list_saved_pages(const char *prefix);
// The next listed page as a new 4096-byte buffer, or null at the end or
// after "Error reading page %s".
uint8_t *arc_next_listed_page(FILE *list);
void arc_list_close(FILE *list);
// Appends "0x%08X    1\n" to ./find_file: 0, or -1.
int32_t arc_find_file_add(uint32_t address);
// S/INFO/<name> and S/SAVE/DBS.<d> for writing (truncate) or appending.
FILE *arc_info_open(const char *name, int32_t truncate);
FILE *arc_extent_file_open(int32_t dbspace, int32_t truncate);
}
