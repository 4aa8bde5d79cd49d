// The SQLSTATE mapping file writer: reads the text source list (one
// condition a line: status code, message number, five-character SQLSTATE;
// '#' starts a comment, blank lines are skipped) and writes quormsg.pam:
//   "quor00", the 4-byte big-endian record count, then the 13-byte records
//   (int32 code, int32 message number, 5 SQLSTATE characters) sorted by code
//   in descending order.
// A malformed line, a code listed twice or an SQLSTATE that is not five
// letters or digits fails the build with the line number.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct pamgen_record {
  int32_t code;
  int32_t msgno;
  char sqlstate[6];
};

// Parses the source text: 0, or -1 with *error naming the line.
int32_t pamgen_parse(const std::string &text, std::vector<pamgen_record> *out, std::string *error);
// The file's bytes for the records (sorted here).
std::string pamgen_image(std::vector<pamgen_record> records);
