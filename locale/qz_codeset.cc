// Code-set registry and aliases: name to code-set number through the registry
// file, its process-wide cache, or the built-in alias table.
#include "locale/qz_codeset.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "locale/qz_datafile.h"
#include "locale/qz_frame.h"

extern "C" {

const qz_cs_alias qz_cs_alias_table[QZ_CS_ALIAS_ROWS + 1] = {
    {"ascii", 364},
    {"c", 819}, {"posix", 819}, {"8859-1", 819}, {"latin-1", 819},
    {"unitedstates", 437}, {"cp437", 437},
    {"korhstextsbcs", 833}, {"ccsid833", 833},
    {"korhstdbcs", 834}, {"ccsid834", 834},
    {"tchhstdbcs", 835}, {"ccsid835", 835},
    {"schhstextsbcs", 836}, {"ccsid836", 836},
    {"schhstdbcs", 837}, {"ccsid837", 837},
    {"pc-latin-1", 850},
    {"pc-latin-2", 852},
    {"pc-data-hebrew", 856}, {"pc-hebrew-saa", 856},
    {"pc-cyrillic", 866}, {"cis-1", 866}, {"pc866", 866},
    {"8859-2", 912}, {"latin-2", 912},
    {"cyrillic-8bit", 915}, {"8859-5", 915}, {"latin-cyrillic", 915},
    {"ccsid932", 932}, {"sjis-s", 932}, {"pc-sjis", 932},
    {"korhstmxexsbcs", 933}, {"csid933", 933},
    {"schmxexsbcs", 935}, {"ccsid935", 935},
    {"tchhstmxexsbcs", 937}, {"ccsid937", 937},
    {"tchhstexsbcs", 28709}, {"ccsid28709", 28709},
    {"8859-3", 57346}, {"latin-3", 57346},
    {"8859-4", 57347}, {"latin-4", 57347},
    {"8859-6", 1089}, {"latin-arabic", 1089},
    {"8859-7", 813}, {"latin-greek", 813},
    {"8859-8", 916}, {"latin-hebrew", 916},
    {"8859-9", 920}, {"latin-5", 920},
    {"iso-7-german", 1011}, {"646de", 1011},
    {"iso-7-danish", 1017},
    {"pc1046", 1046}, {"arabic-pc", 1046},
    {"unicode", 57349},
    {"east-europe", 1250}, {"cp1250", 1250},
    {"pc-slavic", 1251}, {"cp1251", 1251},
    {"west-europe", 1252}, {"cp1252", 1252},
    {"pc-greek", 1253}, {"cp1253", 1253},
    {"pc-latin5", 1254}, {"cp1254", 1254}, {"pc-turkish", 1254},
    {"pc-hebrew", 1255}, {"cp1255", 1255},
    {"pc-arabic", 1256}, {"cp1256", 1256},
    {"sjis", 57350}, {"shift-jis", 57350},
    {"ujis", 57351},
    {"eucjp", 5050},
    {"big5", 57352}, {"big-5", 57352},
    {"sbig5", 57353}, {"shift-big-5", 57353},
    {"ccdc", 57354},
    {"cccii", 57355},
    {"greek", 737},
    {"ksc", 57356}, {"ks5601", 57356}, {"cp949", 57356},
    {"gb", 57357}, {"gb2312-80", 57357}, {"guobiao2312", 57357},
    {"ebcdic", 37}, {"ebcdic-us", 37},
    {"chngcase", 57358},
    {"banga", 57359},
    {"shift1", 57360},
    {"rot13", 57361},
    {"swap0to9", 57362},
    {"pcwin", 57363},
    {"qacvtest", 57365},
    {"swap09-nl", 57366},
    {"qa-unix-client", 57367},
    {"qa-unix-server", 57368},
    {"qa-win-client", 57369},
    {"mik", 57370},
    {"utf8", 57372},
    {"thai", 57373}, {"thai620", 57373},
    {"sopstw", 57374},
    {"euctw", 57375}, {"cns", 57375},
    {"cns-extended", 57378}, {"eucxtw", 57378},
    {"tst", 57376},
    {"qa-win-950", 57377},
    {"qa-win-932", 57379},
    {"koi-8", 57382},
    {"csk", 57383},
    {"mazovia", 57384}, {"maz", 57384},
    {"roman8", 57385},
    {"qa-win-unicode", 57386},
    {"qa-unix-big5", 57387},
    {nullptr, 0},
};

}  // extern "C"

namespace {

struct qz_cs_node {
  char name[QZ_CS_NAME_MAX + 1];
  uint16_t num;
  qz_cs_node *next;
};

// Process-wide state: the cached list (in file order) and the fall-back flag.
qz_cs_node *qz_cs_registry_cache;
bool qz_cs_fallback;

bool qz_is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool qz_is_name_char(int c) { return c > 0x20 && c < 0x7F; }
char qz_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void qz_cs_release() {
  while (qz_cs_registry_cache != nullptr) {
    qz_cs_node *next = qz_cs_registry_cache->next;
    std::free(qz_cs_registry_cache);
    qz_cs_registry_cache = next;
  }
}

FILE *qz_cs_open(void *err, const char *registry) {
  FILE *fp = registry != nullptr ? qz_fopen_data(registry, "r")
                                 : qz_open_datafile_crt(err, "registry", "cm", "3");
  if (fp == nullptr) qz_set_error(err, QZ_ENOREG);
  return fp;
}

// Reader of the registry file's entries, byte by byte with the C runtime.
struct qz_reg_reader {
  FILE *fp;

  // Next entry name (lower case) into name; false at the end of the entries:
  // end of file, a name of 22 or more characters, or a name that runs into
  // the end of the file.
  bool next_name(char (&name)[QZ_CS_NAME_MAX + 1]) {
    int c;
    for (;;) {
      do c = std::fgetc(fp); while (c != EOF && qz_is_space(c));
      if (c == EOF) return false;
      if (c != '#') break;
      do c = std::fgetc(fp); while (c != EOF && c != '\n');
      if (c == EOF) return false;
    }
    size_t n = 0;
    while (qz_is_name_char(c)) {
      if (n == QZ_CS_NAME_MAX) return false;
      name[n++] = qz_lower(static_cast<char>(c));
      c = std::fgetc(fp);
    }
    if (c == EOF) return false;
    name[n] = '\0';
    // The byte that ended the name is white space or another byte that
    // cannot be part of a name; the number reader skips the white space.
    if (!qz_is_space(c)) std::ungetc(c, fp);
    return true;
  }

  // The entry's number modulo 65536; false when there is no digit or the
  // digits run into the end of the file. The byte after the digits is
  // consumed; *at_eol tells whether it ended the line.
  bool number(uint16_t *num, bool *at_eol) {
    int c;
    // White space, newlines included: a number may stand on the line after its name.
    do c = std::fgetc(fp); while (c != EOF && qz_is_space(c));
    if (c < '0' || c > '9') return false;
    uint32_t v = 0;
    while (c >= '0' && c <= '9') {
      v = (v * 10 + static_cast<uint32_t>(c - '0')) & 0xFFFF;
      c = std::fgetc(fp);
    }
    if (c == EOF) return false;
    *num = static_cast<uint16_t>(v);
    *at_eol = c == '\n';
    return true;
  }

  // Skips the rest of a non-matching entry: the white space after its name
  // (a number may stand on the next line), then up to the end of the line;
  // false when the end of file comes first.
  bool skip_entry() {
    int c;
    do c = std::fgetc(fp); while (c != EOF && qz_is_space(c));
    while (c != EOF && c != '\n') c = std::fgetc(fp);
    return c != EOF;
  }

  // Skips to the end of the line; false when the end of file comes first.
  bool skip_line() {
    int c;
    do c = std::fgetc(fp); while (c != EOF && c != '\n');
    return c != EOF;
  }
};

// A key of decimal digits whose value is at most 65535 names that value.
bool qz_cs_digits(const char *key, uint16_t *num) {
  size_t i = 0;
  uint32_t v = 0;
  for (; key[i] >= '0' && key[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint32_t>(key[i] - '0');
    if (v > 65535) return false;
  }
  if (i == 0 || key[i] != '\0') return false;
  *num = static_cast<uint16_t>(v);
  return true;
}

// The key: lower case, cut to 21 characters.
void qz_cs_key(const char *name, char (&key)[QZ_CS_NAME_MAX + 1]) {
  size_t n = 0;
  for (; n < QZ_CS_NAME_MAX && name[n] != '\0'; ++n) key[n] = qz_lower(name[n]);
  key[n] = '\0';
}

// Scans the registry file for key: 1 found (*num set), 0 not found, -1 error
// (recorded).
int qz_cs_scan(void *err, const char *key, const char *registry, uint16_t *num) {
  FILE *fp = qz_cs_open(err, registry);
  if (fp == nullptr) return -1;
  qz_reg_reader r{fp};
  char name[QZ_CS_NAME_MAX + 1];
  int result = 0;
  while (r.next_name(name)) {
    if (std::strcmp(name, key) == 0) {
      bool eol;
      if (r.number(num, &eol)) {
        result = 1;
      } else {
        qz_set_error(err, QZ_EBADFILE);
        result = -1;
      }
      break;
    }
    if (!r.skip_entry()) {
      qz_set_error(err, QZ_EBADFILE);
      result = -1;
      break;
    }
  }
  std::fclose(fp);
  return result;
}

}  // namespace

extern "C" {

uint16_t qz_cs_name2cs_num(void *err, const char *name, const char *registry) {
  if (name == nullptr) {
    qz_set_error(err, QZ_ENULLARG);
    return QZ_CS_UNKNOWN;
  }
  char key[QZ_CS_NAME_MAX + 1];
  qz_cs_key(name, key);

  if (qz_cs_registry_cache != nullptr) {
    for (const qz_cs_node *p = qz_cs_registry_cache; p != nullptr; p = p->next)
      if (std::strcmp(p->name, key) == 0) return p->num;
  } else if (qz_cs_fallback) {
    for (const qz_cs_alias *a = qz_cs_alias_table; a->name != nullptr; ++a)
      if (std::strcmp(a->name, key) == 0) return static_cast<uint16_t>(a->num);
  } else {
    uint16_t num;
    int32_t *cell = err != nullptr ? __qz_ext_errno(err) : nullptr;
    const int32_t before = cell != nullptr ? *cell : 0;
    int r = qz_cs_scan(err, key, registry, &num);
    if (r == 1) return num;
    if (r < 0) {
      // A key of decimal digits resolves to itself even when the registry
      // could not be read, and that success leaves the cell as it was; any
      // other key keeps the scan's error.
      if (!qz_cs_digits(key, &num)) return QZ_CS_UNKNOWN;
      if (cell != nullptr) *cell = before;
      return num;
    }
  }

  uint16_t num;
  if (qz_cs_digits(key, &num)) return num;
  qz_set_error(err, QZ_EINVAL);
  return QZ_CS_UNKNOWN;
}

int32_t qz_cache_registry(void *err, const char *registry) {
  qz_cs_release();
  qz_cs_fallback = false;
  FILE *fp = qz_cs_open(err, registry);
  if (fp == nullptr) {
    qz_cs_fallback = true;
    return -1;
  }
  qz_reg_reader r{fp};
  qz_cs_node *head = nullptr;
  qz_cs_node **tail = &head;
  char name[QZ_CS_NAME_MAX + 1];
  int32_t fail = 0;
  while (r.next_name(name)) {
    uint16_t num;
    bool eol;
    if (!r.number(&num, &eol) || num == QZ_CS_UNKNOWN) {
      fail = QZ_EBADFILE;
      break;
    }
    auto *node = static_cast<qz_cs_node *>(std::malloc(sizeof(qz_cs_node)));
    if (node == nullptr) {
      fail = QZ_ENOMEM;
      break;
    }
    std::memcpy(node->name, name, sizeof node->name);
    node->num = num;
    node->next = nullptr;
    *tail = node;
    tail = &node->next;
    if (!eol && !r.skip_line()) break;
  }
  std::fclose(fp);
  qz_cs_registry_cache = head;
  if (fail != 0) {
    qz_cs_release();
    qz_cs_fallback = true;
    qz_set_error(err, fail);
    return -1;
  }
  return 0;
}

int32_t qz_free_registry_cache(void) {
  qz_cs_release();
  qz_cs_fallback = false;
  return 0;
}

int32_t qz_cs_name_is_safe(const char *name) {
  if (name == nullptr || name[0] == '\0') return 0;
  if (std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr) return 0;
  // The data-file opener reads a 0xFF byte as a path separator.
  if (std::strchr(name, '\xFF') != nullptr) return 0;
  if (std::strstr(name, "..") != nullptr) return 0;
  return 1;
}

}  // extern "C"
