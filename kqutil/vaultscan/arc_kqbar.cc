/*
 * Feeds the scan with archive pages fetched through an XBSA library, choosing the objects by the
 * action id in a boot file. The first open loads the library, starts a session and opens the boot
 * file; each open then moves on to the next matching line and describes its object, returning 1,
 * or 0 when no line is left. Reads start a transaction for that object and hand out its data in
 * whole pages, and close ends the transaction so that another open can follow. The position, the
 * block and the state live in one structure that is kept between calls until release frees it.
 */
#include "kqutil/vaultscan/arc_kqbar.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_input.h"
#include "kqutil/vaultscan/arc_message.h"
#include "kqutil/vaultscan/arc_nt_dl.h"
#include "kqutil/vaultscan/arc_page.h"

namespace {

// INIT follows a successful session start, OPENED the request for an object, FLOWING the first
// request for more data and ENDED a close. A read in INIT or ENDED begins a new object.
enum { ST_INIT = 2, ST_OPENED = 4, ST_FLOWING = 5, ST_ENDED = 7 };

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The output must have room for limit + 1 bytes, because the closing zero is added after the
// longest text allowed.
bool text_field(const std::string &w, char *out, size_t limit) {
  if (w.size() > limit) return false;
  memcpy(out, w.data(), w.size());
  out[w.size()] = 0;
  return true;
}

bool int_field(const std::string &w, int32_t *out) {
  size_t i = (w[0] == '-' || w[0] == '+') ? 1 : 0;
  // The longest value is -2147483648 with 11 characters. That bound also keeps the sum far inside
  // 64 bits, so the range test below can be trusted to see the true value. A sign alone is
  // refused.
  if (i == w.size() || w.size() > 11) return false;
  int64_t v = 0;
  for (; i < w.size(); i++) {
    if (w[i] < '0' || w[i] > '9') return false;
    v = v * 10 + (w[i] - '0');
  }
  if (w[0] == '-') v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *out = (int32_t)v;
  return true;
}

// One line of the boot file into *line: false at the end of the file. A line
// longer than the limit is read to its end and reported in *too_long.
bool read_boot_line(FILE *f, std::string *line, bool *too_long) {
  line->clear();
  *too_long = false;
  int c;
  bool any = false;
  while ((c = fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') return true;
    // Characters beyond the limit are dropped but still read, so the next call begins at a new
    // line and not in the middle of this one.
    if (line->size() < ARC_BOOT_LINE_MAX)
      line->push_back((char)c);
    else
      *too_long = true;
  }
  // A last line without a line break still counts; false comes back only when nothing at all was
  // read.
  return any;
}

// Whole pages of the delivered count, -1 when the count exceeds the buffer.
int32_t delivered_pages(arc_bsa_gfd *g, bool check_pages) {
  if (g->block.num_bytes > g->block.buffer_len) {
    arc_message(MSG_ERROR, "XBSA delivered %d bytes into a block of %d bytes", (int)g->block.num_bytes,
                (int)g->block.buffer_len);
    return -1;
  }
  // An uneven count is reported but not refused. The division drops the part page: with 4096-byte
  // pages, 10000 bytes count as 2.
  if (check_pages && g->block.num_bytes % ARC_RPAGESIZ != 0)
    arc_message(MSG_ERROR, "Data block not multiple of pagesize(%d).", ARC_RPAGESIZ);
  return g->block.num_bytes / ARC_RPAGESIZ;
}

// Clearing the caller's pointer matters as much as freeing: a later open then starts from the
// beginning and does not use the freed structure.
int32_t fail_open(void **gfd, arc_bsa_gfd *g) {
  arc_bsa_free_gfd(g);
  *gfd = nullptr;
  return -1;
}

}  // namespace

extern "C" int32_t arc_boot_parse_line(const char *text, size_t len, arc_boot_line *out, char *why, size_t size) {
  // Longest text for each field, indexed by field number less one. A zero marks a numeric field,
  // and the error message is chosen by it.
  static const size_t limits[11] = {18, 18, 5, 0, 0, 0, 0, 0, 19, 19, 19};
  memset(out, 0, sizeof *out);
  if (len > ARC_BOOT_LINE_MAX) {
    snprintf(why, size, "longer than %d characters", ARC_BOOT_LINE_MAX);
    return -1;
  }
  int n = 0;
  size_t i = 0;
  // Fields 9 to 11 are optional and stay empty from the memset when absent. Anything after the
  // eleventh is ignored.
  while (i < len && n < 11) {
    while (i < len && is_space(text[i])) i++;
    if (i == len) break;
    size_t start = i;
    while (i < len && !is_space(text[i])) i++;
    std::string w(text + start, i - start);
    int field = n + 1;
    bool ok;
    switch (field) {
      case 1: ok = text_field(w, out->space, limits[0]); break;
      case 2: ok = text_field(w, out->path, limits[1]); break;
      case 3: ok = text_field(w, out->resource, limits[2]); break;
      case 4: ok = int_field(w, &out->unused4); break;
      case 5: ok = int_field(w, &out->action); break;
      case 6: ok = int_field(w, &out->component); break;
      case 7: ok = int_field(w, &out->copy_left); break;
      case 8: ok = int_field(w, &out->copy_right); break;
      default: ok = text_field(w, out->extra[field - 9], limits[field - 1]); break;
    }
    if (!ok) {
      if (limits[field - 1])
        snprintf(why, size, "field %d is longer than %zu characters", field, limits[field - 1]);
      else
        snprintf(why, size, "field %d is not a 32-bit decimal number", field);
      return -1;
    }
    n++;
  }
  // A blank line ends up here with 0 fields and is refused like any other short line.
  if (n < 8) {
    snprintf(why, size, "it has %d of the 8 fields needed", n);
    return -1;
  }
  return 0;
}

extern "C" arc_bsa_gfd *arc_bsa_alloc_gfd(void) {
  arc_bsa_gfd *g = (arc_bsa_gfd *)calloc(1, sizeof *g);
  if (!g) return nullptr;
  int32_t size = arc_config.block_size;
  g->block.buffer = calloc(1, (size_t)size);
  g->environment[0] = strdup("KQBAR_BOOT=YES");
  if (!g->block.buffer || !g->environment[0]) {
    // The structure was zeroed when allocated, so the free function can be used on a half-built
    // one.
    arc_bsa_free_gfd(g);
    return nullptr;
  }
  g->action_id = arc_config.action_id;
  snprintf(g->boot_path, sizeof g->boot_path, "%s", arc_config.zqbar);
  arc_bsa.query_api_version(&g->version);
  snprintf(g->owner.bsa_owner, sizeof g->owner.bsa_owner, "TAVERLIN");
  snprintf(g->owner.app_owner, sizeof g->owner.app_owner, "taverlin");
  g->handle = 0;
  g->object.owner = g->owner;
  g->object.copy_type = 3;
  g->object.object_type = 4;
  g->object.object_status = 1;
  g->block.buffer_len = (uint16_t)size;
  g->block.num_bytes = 0;
  return g;
}

extern "C" void arc_bsa_free_gfd(arc_bsa_gfd *g) {
  if (!g) return;
  free(g->environment[0]);
  free(g->block.buffer);
  if (g->boot) fclose(g->boot);
  free(g);
}

extern "C" int32_t arc_bsa_open(void **gfd, uint8_t **buffer) {
  arc_bsa_gfd *g = (arc_bsa_gfd *)*gfd;
  if (!g) {
    // The library's block length has only 16 bits, and 65536 would be stored as 0. The test
    // therefore comes before anything is loaded or allocated.
    if (arc_config.block_size >= 65536) {
      arc_message(MSG_ERROR, "Block size of %d bytes is too large for XBSA input: it must be below 65536 bytes",
                  arc_config.block_size);
      return -1;
    }
    arc_check_block_size(arc_config.block_size);
    if (bar_loadXBSA() != 0) {
      arc_message(MSG_ERROR, "Unable to load dynamic library");
      return -1;
    }
    g = arc_bsa_alloc_gfd();
    if (!g) {
      arc_message(MSG_ERROR, "Cant allocate gfd structure");
      return -1;
    }
    int32_t rc = arc_bsa.init(&g->handle, nullptr, &g->owner, g->environment);
    if (rc != 0) {
      arc_message(MSG_ERROR, "BSAInit rc = %d \n", rc);
      return fail_open(gfd, g);
    }
    g->state = ST_INIT;
    g->last_rc = 0;
    g->boot = fopen(g->boot_path, "r");
    if (!g->boot) {
      arc_message(MSG_ERROR, "Failed to open file(%s) error(%d).", g->boot_path, errno);
      if (g->state == ST_INIT) arc_message(MSG_ERROR, "Could not find action id %d ", g->action_id);
      return fail_open(gfd, g);
    }
    *gfd = g;
  }
  *buffer = (uint8_t *)g->block.buffer;
  // The boot file stays open between calls, so the search goes on after the last line used. Lines
  // that cannot be parsed are logged and passed over without ending the search.
  g->found = 0;
  std::string text;
  bool too_long;
  while (read_boot_line(g->boot, &text, &too_long)) {
    g->boot_lines++;
    char why[96];
    arc_boot_line line;
    if (too_long) {
      arc_message(MSG_ERROR, "Boot file line %d refused: longer than %d characters", g->boot_lines, ARC_BOOT_LINE_MAX);
      continue;
    }
    if (arc_boot_parse_line(text.data(), text.size(), &line, why, sizeof why) != 0) {
      arc_message(MSG_ERROR, "Boot file line %d refused: %s", g->boot_lines, why);
      continue;
    }
    if (line.action != g->action_id) continue;
    g->line = line;
    g->found = 1;
    // Space "a", path "b" and component 3 give the names "/a" and "/a/b/3".
    snprintf(g->object.name.space_name, sizeof g->object.name.space_name, "/%s", line.space);
    snprintf(g->object.name.path_name, sizeof g->object.name.path_name, "/%s/%s/%d", line.space, line.path,
             line.component);
    snprintf(g->object.resource_type, sizeof g->object.resource_type, "%s", line.resource);
    g->object.copy_id.left = (uint32_t)line.copy_left;
    g->object.copy_id.right = (uint32_t)line.copy_right;
    g->block.num_bytes = 0;
    return 1;
  }
  return 0;
}

extern "C" int32_t arc_bsa_read(void *gfd, uint8_t **buffer) {
  arc_bsa_gfd *g = (arc_bsa_gfd *)gfd;
  if (!g) return -1;
  *buffer = (uint8_t *)g->block.buffer;
  if (g->state == ST_INIT || g->state == ST_ENDED) {
    int32_t rc = arc_bsa.begin_txn(g->handle);
    if (rc != 0) arc_message(MSG_ERROR, "BSABeginTxn rc = %d \n", rc);
    g->block.num_bytes = 0;
    rc = arc_bsa.get_object(g->handle, &g->object, &g->block);
    if (rc != XBSA_RC_MORE_DATA) arc_message(MSG_ERROR, "BSAGetObject rc = %d \n", rc);
    g->state = ST_OPENED;
    g->last_rc = (int16_t)rc;
    int32_t pages = delivered_pages(g, true);
    // Zero pages would tell the caller that the data has ended. When the object request brings
    // none, control falls through and asks for data within the same call.
    if (pages != 0) return pages;
  }
  if (g->state == ST_OPENED || g->state == ST_FLOWING) {
    g->block.num_bytes = 0;
    int32_t rc = arc_bsa.get_data(g->handle, &g->block);
    g->state = ST_FLOWING;
    g->last_rc = (int16_t)rc;
    // Any other code, such as one for reading past the end, counts as the end of the object.
    if (rc != XBSA_RC_MORE_DATA && rc != XBSA_RC_NO_MORE_DATA) {
      arc_message(MSG_DBG8, "BSAGetData  rc = %d \n", rc);
      return 0;
    }
    // Only the final block may be uneven without a message, so the page check is left out for it.
    return delivered_pages(g, rc == XBSA_RC_MORE_DATA);
  }
  arc_message(MSG_ERROR, "XBSA syscalls are out of sync");
  return delivered_pages(g, false);
}

extern "C" int32_t arc_bsa_close(void *gfd) {
  arc_bsa_gfd *g = (arc_bsa_gfd *)gfd;
  // There is a transaction to end only after a read has begun one. Otherwise the library is not
  // called and 1 is returned.
  if (!g || g->state == ST_INIT || g->state == ST_ENDED) return 1;
  int32_t rc = arc_bsa.end_data(g->handle);
  if (rc != 0) arc_message(MSG_ERROR, "BSAEndData returned %d \n", rc);
  // The vote is to abort even after a complete read.
  rc = arc_bsa.end_txn(g->handle, XBSA_VOTE_ABORT);
  if (rc != 0) arc_message(MSG_ERROR, "BSAEndTxn returned %d \n", rc);
  g->state = ST_ENDED;
  g->last_rc = (int16_t)rc;
  return 0;
}

extern "C" void arc_bsa_release(void *gfd) { arc_bsa_free_gfd((arc_bsa_gfd *)gfd); }
