/*
 * Fills and prints the global settings block that the control-page and dbspace checks read.
 * arc_config_defaults has to run first, since arc_read_config overwrites only the keys its file
 * names; arc_print_config then logs from what the two have left in arc_config and arc_mode. Lines
 * of the file are cut into a key and a value: texts are copied straight into the block, while
 * numbers go through apply_number, which checks the range and stores them. A refused value does
 * not stop the reading, so one run reports the refused settings of the whole file.
 */
#include "kqutil/vaultscan/arc_config.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kqutil/vaultscan/arc_entry.h"
#include "kqutil/vaultscan/arc_message.h"

arc_config_block arc_config;
uint32_t arc_mode;

// strtoll reports overflow only through errno, so errno is cleared before the call and ERANGE is
// tested before the value is compared. *out is written only on success, so the caller's earlier
// value survives a refusal.
extern "C" bool arc_parse_number(const char *text, int64_t lo, int64_t hi, int64_t *out) {
  errno = 0;
  char *end = nullptr;
  long long v = strtoll(text, &end, 0);
  if (errno == ERANGE) return false;
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// The whole block is zeroed, so the pipe name is carried across in a local copy; fields not set
// below end up empty or 0. arc_mode is not part of the block and keeps its flags.
extern "C" void arc_config_defaults(void) {
  char pipe[sizeof arc_config.pipe_name];
  memcpy(pipe, arc_config.pipe_name, sizeof pipe);
  memset(&arc_config, 0, sizeof arc_config);
  memcpy(arc_config.pipe_name, pipe, sizeof pipe);
  strcpy(arc_config.storage, ".");
  strcpy(arc_config.msgpath, "./msg.log");
  strcpy(arc_config.find_file, "./find_file");
  arc_config.slotcheck = 3;
  arc_config.chunk_lrus = 50;
  arc_config.kj_version = 7;
  arc_config.max_errors = ARC_DEFAULT_MAX_ERRORS;
  arc_config.driver = ARC_DRIVER_NONE;
  // Zero is neither of the two restore states, so the table has to be filled explicitly.
  for (int i = 0; i <= ARC_CHUNK_MAX; i++) arc_config.restore_table[i] = ARC_RESTORE_DENIED;
}

namespace {

enum key_kind { TEXT, NUMBER };

// One row of the key table. A TEXT row points at its destination inside arc_config, which must
// have ARC_TEXT_MAX + 1 bytes.
struct config_key {
  const char *name;
  key_kind kind;
  char *text;  // TEXT keys
};

// Applies one numeric key; false when its value is refused.
bool apply_number(const char *key, const char *value) {
  int64_t v = 0;
  bool is16 = !strcmp(key, "VS_DEBUG") || !strcmp(key, "VS_SLOTCHECK");
  bool ok = arc_parse_number(value, is16 ? INT16_MIN : INT32_MIN, is16 ? INT16_MAX : INT32_MAX, &v);
  // Tested before the general refusal below, so that a number too large for 32 bits does not fail
  // the configuration either. In that case v was not set and the raw text is printed instead.
  if (!strcmp(key, "VS_EMR_CHUNK")) {
    // Reported and ignored, never the end of the run.
    if (ok && v >= 1 && v <= ARC_CHUNK_MAX) {
      arc_message(MSG_STATUS, "Restoring chunk number %d", (int)v);
      arc_config.restore_table[v] = ARC_RESTORE_ALLOWED;
    } else if (ok) {
      arc_message(MSG_ERROR, "Invalid EMR_CHUNK = %d", (int)v);
    } else {
      arc_message(MSG_ERROR, "Invalid EMR_CHUNK = %s", value);
    }
    return true;
  }
  if (!ok) {
    arc_message(MSG_ERROR, "Invalid value %s for %s: the number must fit %d bits", value, key, is16 ? 16 : 32);
    return false;
  }
  // Lossless: the bounds given to arc_parse_number already hold v within 32 bits.
  int32_t n = (int32_t)v;
  if (!strcmp(key, "VS_DEBUG")) {
    arc_config.debug = (int16_t)n;
  } else if (!strcmp(key, "VS_SLOTCHECK")) {
    arc_config.slotcheck = (int16_t)n;
  } else if (!strcmp(key, "VS_CHUNK_LRUS")) {
    arc_config.chunk_lrus = n;
  } else if (!strcmp(key, "VS_ACTIONID")) {
    arc_config.action_id = n;
  } else if (!strcmp(key, "VS_CLEANUP")) {
    // This key and VS_VERBOSE can only set a flag; a 0 does not clear one that is already set.
    if (n) arc_mode |= ARC_DELETE;
  } else if (!strcmp(key, "VS_VERBOSE")) {
    if (n) arc_mode |= ARC_VERBOSE;
  } else if (!strcmp(key, "VS_TAPEBLOCK")) {
    // The bound also keeps the conversion to bytes inside int32: 1048575 * 1024 is 1073740800.
    if (n < 0 || n > ARC_TAPEBLOCK_MAX) {
      arc_message(MSG_ERROR, "Invalid value %s for VS_TAPEBLOCK: the block size must be 0 to %d KB", value,
                  ARC_TAPEBLOCK_MAX);
      return false;
    }
    arc_config.block_size = n * 1024;
  } else if (!strcmp(key, "VS_MAX_ERRORS")) {
    arc_config.max_errors = (n >= 0 && n <= 10) ? 10 : n;
  } else if (!strcmp(key, "VS_KJ_VERSION")) {
    uint32_t u = (uint32_t)n;  // a negative value is a large unsigned one
    // Example: 4 gives 5, 6 gives 7, and -1 turns into 4294967295 and so gives 9.
    arc_config.kj_version = u <= 5 ? 5 : u <= 8 ? 7 : 9;
  } else if (!strcmp(key, "VS_EMR")) {
    arc_config.emr = n;
  }
  return true;
}

}  // namespace

extern "C" int32_t arc_read_config(const char *path) {
  FILE *f = fopen(path, "r");
  if (!f) {
    arc_message(MSG_ERROR, "Unable to open configuration file %s", path);
    return -1;
  }
  const config_key keys[] = {
      {"VS_DEBUG", NUMBER, nullptr},         {"VS_STORAGE", TEXT, arc_config.storage},
      {"VS_FIND_FILE", TEXT, arc_config.find_file}, {"VS_MSGPATH", TEXT, arc_config.msgpath},
      {"VS_CHUNK_LRUS", NUMBER, nullptr},    {"VS_SLOTCHECK", NUMBER, nullptr},
      {"VS_ZQBAR", TEXT, arc_config.zqbar},  {"BAR_BSALIB_PATH", TEXT, arc_config.bsalib},
      {"VS_ACTIONID", NUMBER, nullptr},      {"VS_CLEANUP", NUMBER, nullptr},
      {"VS_VERBOSE", NUMBER, nullptr},       {"VS_TAPEDEV", TEXT, arc_config.tape_dev},
      {"VS_TAPEBLOCK", NUMBER, nullptr},     {"VS_MAX_ERRORS", NUMBER, nullptr},
      {"VS_KJ_VERSION", NUMBER, nullptr},    {"VS_EMR", NUMBER, nullptr},
      {"VS_EMR_CHUNK", NUMBER, nullptr},
  };
  int32_t result = 0;
  char *line = nullptr;
  size_t cap = 0;
  // Lines are read whole, whatever their length: a long line is never split
  // into a second line that could be taken for a setting.
  while (getline(&line, &cap, f) >= 0) {
    std::string key, value;
    const char *p = line;
    // p is captured by reference, so the second call goes on where the first stopped. At the end
    // of the line the word comes out empty: a line holding just VS_DEBUG gives that key and an
    // empty value.
    auto word = [&p](std::string &w) {
      while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') p++;
      const char *s = p;
      while (*p && !(*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')) p++;
      w.assign(s, (size_t)(p - s));
    };
    word(key);
    word(value);
    if (key.empty() || key[0] == '#') continue;
    for (const config_key &k : keys) {
      if (key != k.name) continue;
      if (k.kind == TEXT) {
        // 127 characters and the terminator fill the 128-byte field exactly. A longer text is
        // refused whole, not cut, and the field keeps its earlier value.
        if (value.size() > ARC_TEXT_MAX) {
          arc_message(MSG_ERROR, "Value of %s longer than %d characters", k.name, ARC_TEXT_MAX);
          result = -2;
        } else {
          memcpy(k.text, value.c_str(), value.size() + 1);
        }
      } else if (!apply_number(k.name, value.empty() ? "0" : value.c_str())) {
        result = -2;
      }
      break;
    }
  }
  // getline allocates and grows one buffer for all lines, so a single free after the loop is
  // enough.
  free(line);
  // A file that opens but cannot be read (a directory, an I/O error) is no
  // configuration: its lines are not all known.
  bool unread = ferror(f) != 0;
  fclose(f);
  if (unread) {
    arc_message(MSG_ERROR, "Unable to open configuration file %s", path);
    // A refused value (-2) outranks the read failure.
    if (result == 0) result = -1;
  }
  // Clamped once after the loop, so the last VS_CHUNK_LRUS line wins first and the limits apply to
  // it: 1 ends as 3, 1000 as 300.
  if (arc_config.chunk_lrus < 3) arc_config.chunk_lrus = 3;
  if (arc_config.chunk_lrus > 300) arc_config.chunk_lrus = 300;
  return result;
}

extern "C" void arc_print_config(void) {
  arc_print_version(false, true);
  arc_message(MSG_STATUS, "VS_STORAGE\t\t %s", arc_config.storage);
  arc_message(MSG_STATUS, "VS_MSGPATH\t\t %s", arc_config.msgpath);
  arc_message(MSG_STATUS, "VS_VERBOSE\t\t %s", (arc_mode & ARC_VERBOSE) ? "on" : "off");
  if (arc_config.max_errors != ARC_DEFAULT_MAX_ERRORS)
    arc_message(MSG_STATUS, "VS_MAX_ERRORS\t\t %d", arc_config.max_errors);
  arc_message(MSG_DBG1, "VS_CHUNK_LRUS\t\t %d", arc_config.chunk_lrus);
  arc_message(MSG_DBG1, "VS_SLOTCHECK\t\t %d", arc_config.slotcheck);
  arc_message(MSG_DBG1, "VS_FIND_FILE\t\t %s", arc_config.find_file);
  // ARC_PIPE decides between the pipe and the tape lines. Both divide block_size by 1024, as the
  // field is kept in bytes.
  if (arc_mode & ARC_PIPE) {
    arc_message(MSG_DBG1, "VS_PIPE\t\t %s - 0x%08X", arc_config.pipe_name[0] ? arc_config.pipe_name : "<Not Set>",
                arc_config.control_word);
    arc_message(MSG_DBG1, "VS_PIPEBLOCK\t\t %d", arc_config.block_size / 1024);
  } else {
    arc_message(MSG_DBG1, "VS_TAPEDEV\t\t %s", arc_config.tape_dev[0] ? arc_config.tape_dev : "<Not Set>");
    arc_message(MSG_DBG1, "VS_TAPEBLOCK\t\t %d", arc_config.block_size / 1024);
  }
  arc_message(MSG_DBG1, "VS_KJ_VERSION\t\t %d", arc_config.kj_version);
  if (arc_config.debug) arc_message(MSG_DBG1, "VS_DEBUG\t\t %d", arc_config.debug);
}
