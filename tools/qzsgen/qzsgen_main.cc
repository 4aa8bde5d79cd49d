// qzsgen: writes the locale data the system ships (locale object files,
// conversion object files between their code sets, and the code-set
// registry) from the build machine's locale sources and charmaps.
//
//   qzsgen [-l LOCALE_SOURCE_DIR] [-c CHARMAP_DIR] OUTDIR
//
// Output, laid out as the data-file search looks for it under TAVERLINDIR:
//   OUTDIR/qzs/lc11/default.lco, OUTDIR/qzs/lc11/<ll_tt>/<number>.lco,
//   OUTDIR/qzs/cv9/<source number><target number>.cvo and the same file as
//   OUTDIR/qzs/cv9/<source name>_<target name>.cvo,
//   OUTDIR/qzs/cm3/registry
// (numbers as four lower-case hex digits). Exit status 0, or 1 with a
// message on standard error.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "locale/qz_codeset.h"
#include "tools/qzsgen/qzsgen_data.h"
#include "tools/qzsgen/qzsgen_input.h"

namespace {

struct code_set {
  const char *charmap;  // file name without ".gz"
  const char *csname;   // the .lco code-set line: a name of the alias table
  const char *regname;  // the charmap's own name, added to the registry
  int number;
};

const code_set kCodeSets[] = {
    {"ISO-8859-1", "8859-1", "iso-8859-1", 819},
    {"CP1252", "cp1252", nullptr, 1252},
    {"UTF-8", "utf8", "utf-8", 57372},
    {"EUC-JP", "eucjp", "euc-jp", 5050},
    {"TIS-620", "thai620", "tis-620", 57373},
};

struct locale_job {
  const char *source;   // locale source name
  const char *charmap;  // one of kCodeSets
  const char *file;     // null: <ll_tt>/<number>.lco
  bool thai;
};

const locale_job kLocales[] = {
    {"POSIX", "ISO-8859-1", "default.lco", false},
    {"en_US", "ISO-8859-1", nullptr, false},
    {"en_US", "CP1252", nullptr, false},
    {"en_US", "UTF-8", nullptr, false},
    {"de_DE", "ISO-8859-1", nullptr, false},
    {"ja_JP", "EUC-JP", nullptr, false},
    {"th_TH", "TIS-620", nullptr, true},
};

bool make_dirs(const std::string &path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string p = path.substr(0, i);
      if (mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// Writes through a temporary file and a rename, and leaves a file whose
// content is already right untouched.
bool write_file(const std::string &path, const std::string &text) {
  if (FILE *in = fopen(path.c_str(), "rb")) {
    std::string old;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) old.append(buf, n);
    fclose(in);
    if (old == text) return true;
  }
  std::string tmp = path + ".tmp";
  FILE *fp = fopen(tmp.c_str(), "wb");
  if (fp == nullptr) return false;
  bool ok = fwrite(text.data(), 1, text.size(), fp) == text.size();
  ok = (fclose(fp) == 0) && ok;
  if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) remove(tmp.c_str());
  return ok;
}

std::string hex4(int v) {
  char buf[8];
  snprintf(buf, sizeof buf, "%04x", v & 0xFFFF);
  return buf;
}

std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

int fail(const std::string &msg) {
  fprintf(stderr, "qzsgen: %s\n", msg.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  std::string locdir = "/usr/share/i18n/locales", cmdir = "/usr/share/i18n/charmaps", outdir;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "-l" || a == "-c") && i + 1 < argc) (a == "-l" ? locdir : cmdir) = argv[++i];
    else if (!a.empty() && a[0] != '-' && outdir.empty()) outdir = a;
    else return fail("usage: qzsgen [-l LOCALE_SOURCE_DIR] [-c CHARMAP_DIR] OUTDIR");
  }
  if (outdir.empty()) return fail("usage: qzsgen [-l LOCALE_SOURCE_DIR] [-c CHARMAP_DIR] OUTDIR");

  const std::string lc = outdir + "/qzs/lc11", cv = outdir + "/qzs/cv9", cm = outdir + "/qzs/cm3";
  for (const std::string &d : {lc, cv, cm})
    if (!make_dirs(d)) return fail("cannot make " + d + ": " + strerror(errno));

  std::map<std::string, charmap> maps;
  std::string err;
  for (const code_set &cs : kCodeSets) {
    charmap m;
    std::string path = cmdir + "/" + cs.charmap + ".gz";
    struct stat st;
    if (stat(path.c_str(), &st) != 0) path = cmdir + "/" + cs.charmap;
    if (cm_read(path, &m, &err) != 0) return fail(err);
    if (m.max_len > 4) return fail(path + ": a character longer than 4 bytes");
    maps[cs.charmap] = std::move(m);
  }

  for (const locale_job &job : kLocales) {
    const code_set *cs = nullptr;
    for (const code_set &c : kCodeSets)
      if (strcmp(c.charmap, job.charmap) == 0) cs = &c;
    ls_locale src;
    if (ls_read(locdir, job.source, &src, &err) != 0) return fail(err);
    gen_lco_opts opts;
    opts.csname = cs->csname;
    opts.thai_collation = job.thai;
    opts.origin = std::string("locale ") + job.source + " in code set " + job.charmap;
    std::string text, warn;
    if (gen_lco(src, maps[job.charmap], opts, &text, &err, &warn) != 0)
      return fail(std::string(job.source) + "." + job.charmap + ": " + err);
    if (!warn.empty()) fprintf(stderr, "qzsgen: %s.%s: %s", job.source, job.charmap, warn.c_str());
    std::string path;
    if (job.file != nullptr) {
      path = lc + "/" + job.file;
    } else {
      std::string dir = lc + "/" + lower(job.source);
      if (!make_dirs(dir)) return fail("cannot make " + dir);
      path = dir + "/" + hex4(cs->number) + ".lco";
    }
    if (!write_file(path, text)) return fail("cannot write " + path);
  }

  for (const code_set &a : kCodeSets) {
    for (const code_set &b : kCodeSets) {
      if (a.number == b.number) continue;
      // One converter under the two names it is looked up by: the code-set
      // numbers (locale names) and the code-set names (qz_iconv_open).
      const std::string body = gen_cvo(maps[a.charmap], maps[b.charmap]);
      for (const std::string &name : {hex4(a.number) + hex4(b.number),
                                       std::string(a.csname) + "_" + b.csname}) {
        std::string path = cv + "/" + name + ".cvo";
        if (!write_file(path, body)) return fail("cannot write " + path);
      }
    }
  }

  std::vector<std::pair<std::string, int>> rows;
  for (int i = 0; qz_cs_alias_table[i].name != nullptr; ++i)
    rows.push_back({qz_cs_alias_table[i].name, qz_cs_alias_table[i].num});
  for (const code_set &c : kCodeSets)
    if (c.regname != nullptr) rows.push_back({c.regname, c.number});
  if (!write_file(cm + "/registry", gen_registry(rows))) return fail("cannot write registry");
  return 0;
}
