// SQLSTATE mapping file writer (see pamgen_write.h).
#include "tools/pamgen/pamgen_write.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace {

// The value is shifted as unsigned, so negative codes come out in two's complement: -1803 gives FF
// FF F8 F5.
void put32(std::string *out, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<char>((u >> s) & 0xFF));
}

// strtoll stops at the first byte that isn't part of the number, so a nonzero *end means trailing
// text. 99999999999 fits long long and is refused by the range test instead.
bool parse_int(const std::string &s, int32_t *v) {
  if (s.empty()) return false;
  errno = 0;
  char *end = nullptr;
  long long x = strtoll(s.c_str(), &end, 10);
  if (errno || *end || x < INT32_MIN || x > INT32_MAX) return false;
  *v = static_cast<int32_t>(x);
  return true;
}

}  // namespace

// Records are appended to *out without clearing it, and those read before a bad line stay there on
// failure.
int32_t pamgen_parse(const std::string &text, std::vector<pamgen_record> *out, std::string *error) {
  std::istringstream in(text);
  std::string line;
  std::set<int32_t> seen;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream fields(line);
    std::string code, msgno, state, extra;
    if (!(fields >> code)) continue;
    pamgen_record r{};
    // Reading a fourth field must fail, so that exactly three are accepted.
    const bool ok = (fields >> msgno >> state) && !(fields >> extra) && parse_int(code, &r.code) &&
                    parse_int(msgno, &r.msgno) && state.size() == 5 &&
                    std::all_of(state.begin(), state.end(), [](char c) { return isupper(c) || isdigit(c); });
    if (!ok) {
      *error = "line " + std::to_string(number) + ": expected: code message-number SQLSTATE";
      return -1;
    }
    if (!seen.insert(r.code).second) {
      *error = "line " + std::to_string(number) + ": code " + code + " listed twice";
      return -1;
    }
    // Copies the terminating zero as well; the size test above guarantees five characters before
    // it.
    memcpy(r.sqlstate, state.c_str(), 6);
    out->push_back(r);
  }
  return 0;
}

// Taken by value, so sorting leaves the caller's vector as it was. Codes that went through
// pamgen_parse are distinct, which makes the order unambiguous.
std::string pamgen_image(std::vector<pamgen_record> records) {
  std::sort(records.begin(), records.end(),
            [](const pamgen_record &a, const pamgen_record &b) { return a.code > b.code; });
  std::string out = "quor00";
  put32(&out, static_cast<int32_t>(records.size()));
  for (const pamgen_record &r : records) {
    put32(&out, r.code);
    put32(&out, r.msgno);
    // The zero is left out, giving records of 4 + 4 + 5 = 13 bytes.
    out.append(r.sqlstate, 5);
  }
  return out;
}
