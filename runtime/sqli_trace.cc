// The SQLI protocol trace (see sqli_trace.h).
#include "runtime/sqli_trace.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "runtime/wire_values.h"
#include "win32/w32_core.h"
#include "win32/w32_process.h"

namespace {

struct trace_entry {
  int32_t thread_id;  // 0: free
  rt_client_rec *client;
  FILE *stream;
};

std::mutex g_mu;
FILE *g_stream = nullptr;             // null until a trace is opened: stderr
char g_base[SQLI_TRACE_PATH_MAX];     // path of the first file (index 0)
bool g_have_base = false;
trace_entry *g_table = nullptr;
int32_t g_table_size = 0;
int32_t g_current = 0;
sqli_trace_assoc_fn g_assoc_reader = nullptr;

FILE *trace_stream() { return g_stream ? g_stream : stderr; }

bool client_side(const rt_client_rec *client) {
  return client ? client->client_side != 0 : rt_is_client_side() != 0;
}

void put_be32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}

// Creates (or truncates) the file for writing by its owner only, refusing a
// symbolic link at the path.
FILE *open_trace_file(const char *path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE *fp = fdopen(fd, "wb");
  if (fp == nullptr) close(fd);
  return fp;
}

// Opens the trace file of thread tid, named after name, into table entry
// index (-1: grow the table and take the first new entry).
void trace_open(const char *name, int32_t index, int32_t tid, rt_client_rec *client) {
  if (name == nullptr) {
    if (sqli_trace_mode == SQLI_TRACE_BINARY) {
      sqli_trace_mode = SQLI_TRACE_OFF;
      fputs("SQLIDEBUG: Must specify file.\n", stderr);
    }
    g_stream = stderr;
    return;
  }
  char path[SQLI_TRACE_PATH_MAX];
  int n = snprintf(path, sizeof path, "%s_%d", name, tid);
  if (n < 0 || n >= (int)sizeof path) {
    sqli_trace_mode = SQLI_TRACE_OFF;
    fprintf(stderr, "SQLIDEBUG: File name too long: %s_%d.\n", name, tid);
    return;
  }
  FILE *fp = open_trace_file(path);
  if (fp == nullptr) {
    if (sqli_trace_mode == SQLI_TRACE_BINARY) {
      sqli_trace_mode = SQLI_TRACE_OFF;
      fprintf(stderr, "SQLIDEBUG: Can't open file %s.\n", path);
    }
    g_stream = stderr;
    return;
  }
  if (sqli_trace_mode == SQLI_TRACE_BINARY) {
    static const unsigned char header[8] = {'S', 'Q', 'L', 'I', 0, 0, 0, 1};
    fwrite(header, 1, sizeof header, fp);
    fflush(fp);
  }
  if (index == 0) {
    memcpy(g_base, path, (size_t)n + 1);
    g_have_base = true;
  }
  if (g_table == nullptr) {
    g_table = static_cast<trace_entry *>(calloc(SQLI_TRACE_TABLE_STEP, sizeof(trace_entry)));
    if (g_table == nullptr) {
      fputs("Out of memory.\n", stdout);
      fclose(fp);
      g_stream = stderr;
      return;
    }
    g_table_size = SQLI_TRACE_TABLE_STEP;
  }
  if (index < 0 || index >= g_table_size) {
    int32_t old = g_table_size;
    auto *grown = static_cast<trace_entry *>(
        realloc(g_table, sizeof(trace_entry) * (size_t)(old + SQLI_TRACE_TABLE_STEP)));
    if (grown == nullptr) {
      fputs("Out of memory.\n", stdout);
      fclose(fp);
      g_stream = stderr;
      return;
    }
    memset(grown + old, 0, sizeof(trace_entry) * SQLI_TRACE_TABLE_STEP);
    g_table = grown;
    g_table_size = old + SQLI_TRACE_TABLE_STEP;
    index = old;
  }
  // A stream replaced by a second start in entry 0 is closed, not lost.
  FILE *old = g_table[index].stream;
  if (old != nullptr && old != stderr) fclose(old);
  g_table[index] = trace_entry{tid, client, fp};
  g_current = index;
  g_stream = fp;
}

// Makes the calling thread's file the current stream, opening it (after a
// thread-switch record in the previous thread's file) on its first packet.
void switch_thread(rt_client_rec *client) {
  if (trace_stream() == stderr) return;
  int32_t tid = (int32_t)GetCurrentThreadId();
  if (g_table != nullptr && g_table[g_current].thread_id == tid) return;
  int32_t free_index = -1;
  for (int32_t i = 0; g_table != nullptr && i < g_table_size; i++) {
    if (g_table[i].thread_id == tid) {
      g_current = i;
      g_stream = g_table[i].stream;
      return;
    }
    if (g_table[i].thread_id == 0) {
      free_index = i;
      break;
    }
  }
  bool side = client_side(client);
  FILE *fp = trace_stream();
  if (sqli_trace_mode == SQLI_TRACE_TEXT) {
    fprintf(fp, "\r\n %s PID %d\r\n", side ? "S->F FORKED PROCESS" : "C->F FORKED PROCESS",
            tid);
    fflush(fp);
  } else {
    unsigned char rec[6] = {(unsigned char)(side ? 'S' : 'C'), 'F'};
    put_be32(rec + 2, (uint32_t)tid);
    fwrite(rec, 1, sizeof rec, fp);
    fflush(fp);
  }
  trace_open(g_have_base ? g_base : nullptr, free_index, tid, client);
}

// The byte rows of the text form, written a row at a time.
void write_rows(FILE *fp, const unsigned char *data, int32_t len) {
  char row[16 * 4 + 2];
  for (int32_t at = 0; at < len; at += 16) {
    int32_t cnt = len - at < 16 ? len - at : 16;
    int pos = 0;
    for (int32_t i = 0; i < cnt; i++)
      pos += snprintf(row + pos, sizeof row - (size_t)pos, "  %2x", data[at + i]);
    if (cnt == 16) {
      row[pos++] = '\r';
      row[pos++] = '\n';
    }
    fwrite(row, 1, (size_t)pos, fp);
  }
}

void trace_packet(bool received, const unsigned char *data, int32_t len,
                  rt_client_rec *client, const msgbuf *buf) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (sqli_trace_mode == SQLI_TRACE_OFF) return;
  switch_thread(client);
  if (sqli_trace_mode == SQLI_TRACE_OFF) return;
  if (data == nullptr || len < 0) len = 0;
  bool side = client_side(client);
  // Received packets read "S->C" on the client side; sent ones "C->S".
  bool from_server = received == side;
  FILE *fp = trace_stream();
  if (sqli_trace_mode == SQLI_TRACE_TEXT) {
    unsigned long assoc = (buf && g_assoc_reader) ? g_assoc_reader(buf) : 0;
    fprintf(fp, received ? "\r\n %s (%#lx)  %d\r\n" : "\r\n %s (%#lx) %d\r\n",
            from_server ? "S->C" : "C->S", assoc, len);
    write_rows(fp, data, len);
  } else {
    unsigned char head[14];
    head[0] = from_server ? 'S' : 'C';
    head[1] = from_server ? 'C' : 'S';
    put_be32(head + 2, (uint32_t)len);
    wire_put_double((double)(w32_now_ms() / 1000), head + 6);
    fwrite(head, 1, sizeof head, fp);
    if (len > 0) fwrite(data, 1, (size_t)len, fp);
  }
  fflush(fp);
}

}  // namespace

extern "C" {

int16_t sqli_trace_mode = SQLI_TRACE_OFF;

void sqli_trace_init(void) {
  rt_client_rec *client = rt_client_get();
  int32_t tid = (int32_t)GetCurrentThreadId();
  const char *v = getenv("SQLIDEBUG");
  if (v == nullptr) return;
  const char *name;
  int16_t mode;
  if (v[0] == '1') {
    mode = SQLI_TRACE_TEXT;
    name = v[1] == ':' ? v + 2 : v + 1;
  } else if (v[0] == '2') {
    if (v[1] != ':' || v[2] == '\0') {
      fputs("Invalid syntax for SQLIDEBUG environment variable.\n", stderr);
      return;
    }
    mode = SQLI_TRACE_BINARY;
    name = v + 2;
  } else {
    return;
  }
  std::lock_guard<std::mutex> lock(g_mu);
  sqli_trace_mode = mode;
  trace_open(name, 0, tid, client);
}

void sqli_trace_packet_in(int32_t len, const unsigned char *data, rt_client_rec *client,
                          const msgbuf *buf) {
  trace_packet(true, data, len, client, buf);
}

void sqli_trace_packet_out(const unsigned char *data, int32_t len, rt_client_rec *client,
                           const msgbuf *buf) {
  if (len <= 0) return;
  trace_packet(false, data, len, client, buf);
}

void sqli_trace_set_assoc_reader(sqli_trace_assoc_fn fn) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_assoc_reader = fn;
}

}  // extern "C"

void sqli_trace_reset_for_tests() {
  std::lock_guard<std::mutex> lock(g_mu);
  for (int32_t i = 0; i < g_table_size; i++) {
    FILE *fp = g_table[i].stream;
    if (fp == nullptr || fp == stderr) continue;
    for (int32_t j = i + 1; j < g_table_size; j++)
      if (g_table[j].stream == fp) g_table[j].stream = nullptr;
    fclose(fp);
  }
  free(g_table);
  g_table = nullptr;
  g_table_size = 0;
  g_current = 0;
  g_stream = nullptr;
  g_have_base = false;
  sqli_trace_mode = SQLI_TRACE_OFF;
}
