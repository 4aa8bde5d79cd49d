// Reply builders for the statement tests, the describe/row fuzz target and
// the fetch benchmark: the describe reply (8), a row (14), the done reply
// (15) and the statement-done reply (10), as a server sends them.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "sqlclient/sql_test_env.h"

namespace sqltest {

struct col_spec {
  int32_t name_offset;
  int32_t row_offset;
  int32_t type;
  int32_t length;
};

inline std::string describe_reply(int32_t type, int32_t id, int32_t row_size, const std::vector<col_spec> &cols,
                                  const std::string &names) {
  std::string r = be16(8) + be16(type) + be16(id) + be32(0) + be16(row_size) +
                  be16(static_cast<int32_t>(cols.size())) + be16(static_cast<int32_t>(names.size()));
  for (const col_spec &c : cols) r += be16(c.name_offset) + be16(c.row_offset) + be16(c.type) + be16(c.length);
  r += names;
  if (names.size() & 1) r.push_back('\0');
  return r;
}

inline std::string row_reply(const std::string &row, int32_t warning_bits = 0) {
  std::string r = be16(14) + be16(warning_bits) + be16(static_cast<int32_t>(row.size())) + row;
  if (row.size() & 1) r.push_back('\0');
  return r;
}

inline std::string done_reply(int32_t rows = 0, int32_t bits = 0) {
  return be16(15) + be16(bits) + be32(rows) + be32(0) + be32(0);
}

inline std::string eot() { return be16(12); }

// The bytes the fake sent since *mark; the mark moves past them.
inline std::string sent_since(const fake_assoc &f, size_t *mark) {
  std::string out = f.sent.substr(*mark);
  *mark = f.sent.size();
  return out;
}

// A new script of receive buffers, served from its first.
inline void script_replies(fake_assoc &f, std::vector<std::string> r) {
  f.replies = std::move(r);
  f.next_reply = 0;
}

}  // namespace sqltest
