// Source parsing and .qxm writing of the catalogue compiler.
#include "tools/msgc/msgc_compile.h"

#include <map>

namespace {

// The length field of an index entry is 16 bits wide, so a text with its newline can't pass 65535
// bytes.
constexpr size_t k_max_text = 65535;
// The entry count is a signed 16-bit field, which ends at 32767.
constexpr size_t k_max_entries = 32767;

void put16(std::string *o, uint32_t v) {
  o->push_back(static_cast<char>((v >> 8) & 0xFF));
  o->push_back(static_cast<char>(v & 0xFF));
}

void put32(std::string *o, uint32_t v) {
  put16(o, v >> 16);
  put16(o, v & 0xFFFF);
}

// The running value is 64-bit and checked after each digit, so a long digit string can't overflow
// it. That check lets 2147483648 through because -2147483648 is valid; the range test at the end
// refuses it without the sign.
bool parse_number(const std::string &s, int32_t *out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && s[i] == '-') {
    neg = true;
    ++i;
  }
  if (i == s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (neg) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

bool unescape(const std::string &s, std::string *out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out->push_back(s[i]);
      continue;
    }
    // A backslash as the last byte has nothing to escape and is refused.
    if (++i == s.size()) return false;
    switch (s[i]) {
      case 'n': out->push_back('\n'); break;
      case 't': out->push_back('\t'); break;
      case '\\': out->push_back('\\'); break;
      default: return false;
    }
  }
  return true;
}

}  // namespace

int32_t msgc_compile(const std::string &source, std::string *out, std::string *error) {
  std::map<int32_t, std::string> texts;
  size_t line_no = 0;
  auto fail = [&](const char *why) {
    *error = std::to_string(line_no) + ": " + why;
    return -1;
  };
  for (size_t pos = 0; pos < source.size();) {
    size_t end = source.find('\n', pos);
    if (end == std::string::npos) end = source.size();
    std::string line = source.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    // The CR of a CRLF line goes before the empty test, so a line holding only CR is skipped too.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) return fail("no tab between number and text");
    int32_t number = 0;
    if (!parse_number(line.substr(0, tab), &number)) return fail("bad message number");
    std::string text;
    if (!unescape(line.substr(tab + 1), &text)) return fail("bad escape (\\n, \\t, \\\\ only)");
    // Added before the length test, so the longest accepted text has 65534 bytes of its own.
    text.push_back('\n');
    if (text.size() > k_max_text) return fail("text too long for the catalogue format");
    // Numbers are compared by value: 7 and 007 are duplicates.
    if (!texts.emplace(number, text).second) return fail("duplicate message number");
  }
  if (texts.size() > k_max_entries) {
    *error = "more than 32767 messages";
    return -1;
  }
  bool narrow = true;
  for (const auto &t : texts)
    if (t.first < INT16_MIN || t.first > INT16_MAX) narrow = false;
  const uint32_t esize = narrow ? 8 : 10;
  // Texts start after the header and the whole index: three narrow entries give 4 + 3 * 8 = 28.
  uint64_t offset = 4 + esize * texts.size();
  std::string o;
  o.push_back(static_cast<char>(0xFE));
  o.push_back(narrow ? 'h' : 'i');
  put16(&o, static_cast<uint32_t>(texts.size()));
  // The map runs in ascending signed order here and in the loop that appends the texts; the
  // offsets are right only while both loops share that order.
  for (const auto &t : texts) {
    if (offset > UINT32_MAX) {
      *error = "catalogue larger than 4 GB";
      return -1;
    }
    if (narrow)
      put16(&o, static_cast<uint16_t>(static_cast<int16_t>(t.first)));
    else
      put32(&o, static_cast<uint32_t>(t.first));
    put16(&o, static_cast<uint32_t>(t.second.size()));
    put32(&o, static_cast<uint32_t>(offset));
    offset += t.second.size();
  }
  for (const auto &t : texts) o += t.second;
  *out = std::move(o);
  return 0;
}
