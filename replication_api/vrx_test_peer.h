// A scripted stand-in for the SQL client under the replication API, for the
// API's tests (not part of the API): it keeps the bytes that the API puts
// into the message buffer, cuts them into messages at each flush, and
// answers each get from a queue of scripted reply words. With the queue
// empty a get reads all bits set, as the message buffer does after a lost
// connection. CONNECT and DISCONNECT are recorded; CONNECT sets the status
// cell from the script.
#pragma once
#include <stdint.h>
#include <string.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "replication_api/vrx_records.h"
#include "replication_api/vrx_sql.h"

namespace vrxtest {

struct peer {
  bool connected = true;
  std::string pending;              // bytes put since the last flush
  std::vector<std::string> sent;    // one entry per flush
  std::deque<int32_t> replies;      // words answered by get_int16
  std::vector<std::string> log;     // "connect <spec>", "disconnect <type>"
  int32_t connect_status = 0;       // status left by the next CONNECT
  int32_t status = 0;
};

inline peer *&current() {
  static peer *p = nullptr;
  return p;
}

inline void put16(int32_t v) {
  current()->pending += static_cast<char>((v >> 8) & 0xFF);
  current()->pending += static_cast<char>(v & 0xFF);
}

inline vrx_sql_entries &saved_entries();

inline void install(peer *p) {
  saved_entries();
  current() = p;
  vrx_sql.conn_current = [] {
    return current()->connected ? reinterpret_cast<conn_rec *>(current()) : nullptr;
  };
  vrx_sql.put_int16 = put16;
  vrx_sql.put_len16 = put16;
  vrx_sql.put_bytes = [](const void *data, uint32_t n) {
    current()->pending.append(static_cast<const char *>(data), n);
    return int32_t{0};
  };
  vrx_sql.flush = [] {
    current()->sent.push_back(current()->pending);
    current()->pending.clear();
    return int32_t{0};
  };
  vrx_sql.get_int16 = [] {
    peer *p = current();
    if (p->replies.empty()) return int32_t{-1};
    const int32_t v = p->replies.front();
    p->replies.pop_front();
    return v;
  };
  vrx_sql.disconnect = [](uint32_t type, const char *, int32_t, int32_t) {
    current()->log.push_back("disconnect " + std::to_string(type));
    current()->connected = false;
    return int32_t{0};
  };
  vrx_sql.connect = [](int32_t, uint32_t type, const char *spec, const char *, const char *,
                       const char *) {
    peer *p = current();
    p->log.push_back("connect " + std::to_string(type) + " " + spec);
    p->status = p->connect_status;
    p->connected = p->status == 0;
  };
  vrx_sql.status_cell = [] { return &current()->status; };
}

// Puts the SQL client's own entries back.
inline vrx_sql_entries &saved_entries() {
  static vrx_sql_entries saved = vrx_sql;
  return saved;
}
inline void uninstall() {
  vrx_sql = saved_entries();
  current() = nullptr;
}

// Scripts one reply: result and index.
inline void reply(peer *p, int32_t result, int32_t index = 0) {
  p->replies.push_back(result);
  p->replies.push_back(index);
}

// ---- bytes of the wire format, written from its notation ------------------
inline std::string u16(uint32_t v) {
  return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}
inline std::string u32(uint32_t v) { return u16(v >> 16) + u16(v & 0xFFFF); }
inline std::string zeros(size_t n) { return std::string(n, '\0'); }
// STR(n) of text.
inline std::string str(const std::string &text, size_t n) {
  const std::string with_nul = text + std::string(1, '\0');
  const std::string carried = with_nul.size() <= n ? with_nul : text.substr(0, n);
  return u16(static_cast<uint32_t>(carried.size())) + carried;
}
inline std::string header(const std::string &name) { return u16(4) + str(name, 19); }
// A message as the server receives it.
inline std::string message(uint32_t command, const std::string &payload) {
  return u16(96) + u16(command) + u16(static_cast<uint32_t>(payload.size())) + payload;
}
// Pads a payload with zeros to its reserved size.
inline std::string padded(const std::string &used, size_t reserved) {
  return used + zeros(reserved > used.size() ? reserved - used.size() : 0);
}

inline std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// ---- records the cases pass to the API -------------------------------------
// A zeroed participant record with the given texts and mode, no next.
inline std::unique_ptr<vrx_participant> participant(const char *server, const char *db, const char *table,
                                                    const char *owner, const char *select, uint32_t mode) {
  auto p = std::make_unique<vrx_participant>();
  memset(p.get(), 0, sizeof *p);
  strcpy(p->server, server);
  strcpy(p->database, db);
  strcpy(p->table, table);
  strcpy(p->owner, owner);
  strcpy(p->select, select);
  p->mode = mode;
  return p;
}

// A zeroed conflict rule of the type, procedure and mode.
inline vrx_conflict_rule rule(uint8_t type, const char *proc = "", uint8_t mode = 0) {
  vrx_conflict_rule r;
  memset(&r, 0, sizeof r);
  r.type = type;
  strcpy(r.procedure, proc);
  r.mode = mode;
  return r;
}

}  // namespace vrxtest
