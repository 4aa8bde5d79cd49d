// Tests of the module configuration file, the module loader and the start
// of a module, with the XOR test module built under testing/csm_xor.
#include "net/csm_config.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "net/asf_records.h"
#include "runtime/rt_testing.h"

namespace {

// Error texts come from the catalogues this build compiled.
const int g_use_catalogues = setenv("TAVERLINDIR", TAVL_TEST_DATA_ROOT, 0);

// One file text and the result expected from reading it; what labels a failing case in the trace.
struct cfg_case {
  const char *what;
  std::string text;
  int32_t code;  // of the reading
};

// Reads text as a configuration file.
int32_t read_text(const rt_temp_dir &d, const std::string &text, csm_set **set, csm_error *err) {
  d.write("concsm.cfg", text);
  // The mode is set explicitly because the reader refuses a file that its group or others can
  // write, and the umask must not decide the outcome.
  chmod(d.file("concsm.cfg").c_str(), 0644);
  int32_t rc = csm_read_config(d.file("concsm.cfg").c_str(), set, err);
  // Returns the detailed code instead of the reader's -1, so that a table can compare success and
  // failure in one column.
  return rc == 0 ? 0 : err->code;
}

// Each text gets a fresh folder and goes through the whole reader, so both line errors and the
// checks on the finished set are covered. The code in a case belongs to the first error met: in "g
// a, b" that is a, which has no definition.
TEST(CsmConfig, ReadingCases) {
  // "g x," takes 4 bytes and the 1019 spaces fill the piece of 1023, so y starts the next piece.
  // There it stands as an ordinary definition outside the group, and the reading succeeds.
  const std::string long_group =
      "x(\"/x\")\ng x," + std::string(1023 - 4, ' ') + "y(\"/y\")\n";
  const cfg_case cases[] = {
      {"comments and empty lines only", "# modules\n\n   # none yet\r\n", 0},
      {"definitions, several on a line", "a(\"/l/a.so\") b(\"/l/b.so\", \"g\", \"c\")\n", 0},
      {"name defined on two lines, any case", "a(\"/l/a.so\")\nA(\"/l/b.so\")\n", CSM_E_CFG_TWICE},
      {"known name outside a group", "a(\"/l/a.so\")\na\n", CSM_E_CFG_TWICE},
      {"empty library and no built-in", "m(\"\")\n", CSM_E_CFG_NO_BUILTIN},
      {"library position left empty", "m(, \"global\")\n", CSM_E_CFG_NO_BUILTIN},
      {"name without definition", "m\n", CSM_E_CFG_NO_DEF},
      {"group member never defined", "g a, b\n", CSM_E_CFG_NO_DEF},
      {"missing close", "m(\"/l/a.so\"\n", CSM_E_CFG_SYNTAX},
      {"fourth string", "m(\"/a\",\"b\",\"c\",\"d\")\n", CSM_E_CFG_SYNTAX},
      {"name inside a definition", "m(x)\n", CSM_E_CFG_SYNTAX},
      {"string where a name is expected", "\"m\"(\"/a\")\n", CSM_E_CFG_SYNTAX},
      {"stray character", "m(\"/a\") $\n", CSM_E_CFG_SYNTAX},
      {"group among its own members", "a(\"/a\")\ng a, g\n", CSM_E_CFG_SELF},
      {"long line read as two lines", long_group, 0},
  };
  for (const cfg_case &c : cases) {
    SCOPED_TRACE(c.what);
    rt_temp_dir d;
    csm_set *set = nullptr;
    csm_error err;
    EXPECT_EQ(read_text(d, c.text, &set, &err), c.code);
    if (c.code != 0) {
      // A failed reading hands out no set; the csm_free_set below then receives null, which it
      // accepts.
      EXPECT_EQ(set, nullptr);
      EXPECT_NE(err.text[0], '\0');
    }
    csm_free_set(set);
  }
}

// Reads one file that mixes the features and inspects the entries made from it. The C++ literals
// add their own level of escaping: four backslashes here are two in the file and one in the stored
// path.
TEST(CsmConfig, EntriesGroupsEscapesAndCase) {
  rt_temp_dir d;
  csm_set *set = nullptr;
  csm_error err;
  const std::string text =
      "# modules\n"
      "AUTH(\"/opt/x\\\\y.so\", \"key=7\", \"conn opts\")\n"
      "plain(\"C:\\dir\\x.so\") quoted(\"/a\\\"b\")\n"
      "grp AUTH, enc(\"/e.so\",, \"c\")   # a group\n"
      "x(\"/x\")\ng x," + std::string(1023 - 4, ' ') + "y(\"/y\")\n";
  ASSERT_EQ(read_text(d, text, &set, &err), 0) << err.text;
  // The entries in file order are AUTH, plain, quoted, grp, enc, x, g and y. Groups count as
  // entries, and a member defined inside a group is one as well.
  ASSERT_EQ(set->entries.size(), 8u);
  csm_entry *auth = csm_find_entry(set, "auth");
  ASSERT_NE(auth, nullptr);
  EXPECT_STREQ(auth->name, "AUTH");
  EXPECT_STREQ(auth->library, "/opt/x\\y.so");  // a doubled backslash stands for one
  EXPECT_STREQ(auth->global_options, "key=7");
  EXPECT_STREQ(auth->conn_options, "conn opts");
  EXPECT_STREQ(csm_find_entry(set, "PLAIN")->library, "C:dirx.so");  // single ones vanish
  EXPECT_STREQ(csm_find_entry(set, "quoted")->library, "/a\"b");
  csm_entry *grp = csm_find_entry(set, "grp");
  ASSERT_EQ(grp->members.size(), 2u);
  // Comparing pointers shows that the group refers to the existing entry rather than to a copy.
  EXPECT_EQ(grp->members[0], auth);
  EXPECT_STREQ(grp->members[1]->name, "enc");
  // The two commas after the library leave the middle string empty, which is stored as null and
  // not as an empty text.
  EXPECT_EQ(grp->members[1]->global_options, nullptr);
  EXPECT_STREQ(grp->members[1]->conn_options, "c");
  // The 1024th byte starts a line of its own: y is not a member of g.
  ASSERT_EQ(csm_find_entry(set, "g")->members.size(), 1u);
  EXPECT_EQ(csm_find_entry(set, "nothere"), nullptr);
  csm_free_set(set);
}

TEST(CsmConfig, NamesAndStringsKeepTheirCountedPrefix) {
  rt_temp_dir d;
  csm_set *set = nullptr;
  csm_error err;
  std::string name(40, 'n');
  std::string lib = "/" + std::string(1100 - 8, 'p');
  // The line is 40 + 2 + 900 + 2 = 944 bytes before its newline, so it fits into one piece of
  // 1023. The name is cut to 31 characters while the library, below its own limit, stays whole.
  ASSERT_EQ(read_text(d, name + "(\"" + lib.substr(0, 900) + "\")\n", &set, &err), 0);
  EXPECT_EQ(strlen(set->entries[0]->name), 31u);
  EXPECT_EQ(strlen(set->entries[0]->library), 900u);
  csm_free_set(set);
}

TEST(CsmConfig, FileThatCannotBeOpenedOrIsWritableByOthers) {
  rt_temp_dir d;
  csm_set *set = nullptr;
  csm_error err;
  EXPECT_EQ(csm_read_config(d.file("none.cfg").c_str(), &set, &err), -1);
  EXPECT_EQ(err.code, CSM_E_CONFIG_OPEN);
  // The text must carry the path that was tried.
  EXPECT_NE(strstr(err.text, "none.cfg"), nullptr) << err.text;
  d.write("concsm.cfg", "a(\"/a\")\n");
  // Mode bits are checked by the reader itself, so the refusal holds for root too.
  for (mode_t m : {0664, 0646}) {
    chmod(d.file("concsm.cfg").c_str(), m);
    EXPECT_EQ(csm_read_config(d.file("concsm.cfg").c_str(), &set, &err), -1);
    EXPECT_EQ(err.code, CSM_E_CONFIG_OPEN);
    EXPECT_EQ(set, nullptr);
  }
}

// A copy of a test module in a temporary folder, with the given mode.
std::string copy_module(const rt_temp_dir &d, const char *src, const char *name, mode_t mode) {
  std::string to = d.file(name);
  std::filesystem::copy_file(src, to, std::filesystem::copy_options::overwrite_existing);
  // The copy's mode is set explicitly, so it depends neither on the source file nor on the umask.
  chmod(to.c_str(), mode);
  return to;
}

// Works through the properties of a path the loader examines: the library's own mode, the folder
// holding it, and for a link both the folder of the link and that of its target. The loader
// returns its error code directly, not -1.
TEST(CsmModule, LoaderRefusesWhatItMustNotLoad) {
  rt_temp_dir d;
  csm_init_fn f = nullptr;
  EXPECT_EQ(csm_load_module(CSM_XOR_MODULE, &f), 0);
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(csm_load_module(CSM_NOINIT_MODULE, &f), CSM_E_NO_INIT);
  EXPECT_EQ(csm_load_module(d.file("missing.so").c_str(), &f), CSM_E_LOAD);
  EXPECT_EQ(csm_load_module("libcsm_xor.so", &f), CSM_E_LOAD);  // never searched for
  // The same library is refused with mode 0666 and accepted below with 0755, so its contents
  // cannot be the reason.
  std::string open = copy_module(d, CSM_XOR_MODULE, "open.so", 0666);
  EXPECT_EQ(csm_load_module(open.c_str(), &f), CSM_E_LOAD);
  std::string shut = copy_module(d, CSM_XOR_MODULE, "shut.so", 0755);
  EXPECT_EQ(csm_load_module(shut.c_str(), &f), 0);

  // A private library in a folder others can write, named directly or
  // through a link from a private folder; a link in such a folder to a
  // private library.
  std::string shared = d.file("shared"), priv = d.file("priv");
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(priv.c_str(), 0700), 0);
  std::string in_shared = copy_module(d, CSM_XOR_MODULE, "shared/xor.so", 0755);
  // The two links point in opposite directions: this one lies in the private folder and leads to
  // the shared one, the next lies in the shared folder and leads to a library outside it.
  ASSERT_EQ(symlink(in_shared.c_str(), (priv + "/to_shared.so").c_str()), 0);
  ASSERT_EQ(symlink(shut.c_str(), (shared + "/to_priv.so").c_str()), 0);
  // The modes cover write permission for both, for the group alone and for others alone. 01777
  // adds the sticky bit, which does not excuse a writable folder.
  for (mode_t m : {0777, 0775, 01777, 0757}) {
    SCOPED_TRACE(m);
    ASSERT_EQ(chmod(shared.c_str(), m), 0);
    EXPECT_EQ(csm_load_module(in_shared.c_str(), &f), CSM_E_LOAD);
    EXPECT_EQ(csm_load_module((priv + "/to_shared.so").c_str(), &f), CSM_E_LOAD);
    EXPECT_EQ(csm_load_module((shared + "/to_priv.so").c_str(), &f), CSM_E_LOAD);
  }
  // Only the folder's mode changes before the same three paths are tried again, so their success
  // shows that it alone caused the refusals.
  ASSERT_EQ(chmod(shared.c_str(), 0755), 0);
  EXPECT_EQ(csm_load_module(in_shared.c_str(), &f), 0);
  EXPECT_EQ(csm_load_module((priv + "/to_shared.so").c_str(), &f), 0);
  EXPECT_EQ(csm_load_module((shared + "/to_priv.so").c_str(), &f), 0);
  // A folder in place of a library.
  EXPECT_EQ(csm_load_module(priv.c_str(), &f), CSM_E_LOAD);
}

// Builds an entry as the reader would leave it, with strings from strdup and the entry from new,
// because csm_free_set releases them with free and delete. A null library stays null, and no start
// function is filled in.
csm_entry *module_entry(const char *lib, const char *global) {
  csm_entry *e = new csm_entry{};
  e->name = strdup("xor");
  e->library = lib ? strdup(lib) : nullptr;
  e->global_options = global ? strdup(global) : nullptr;
  return e;
}

// Drives the module's function table directly, without a chain: start, opening handshake, wrap,
// unwrap, return of the buffers, end. Each step relies on the handle or buffer of the one before.
TEST(CsmModule, StartAndDataCallsOfTheXorModule) {
  csm_set set;
  csm_entry *e = module_entry(CSM_XOR_MODULE, "key=0x21");
  set.entries.push_back(e);
  csm_error err;
  ASSERT_EQ(csm_start_module(e, &err), 0) << err.text;
  EXPECT_EQ(e->state, CSM_STARTED);
  ASSERT_NE(e->ops, nullptr);
  EXPECT_EQ(e->ops->version, 1);
  void *inst = nullptr;
  csm_buffer *out = nullptr;
  csm_status st{};
  ASSERT_EQ(e->ops->begin_connect(&inst, e->module, nullptr, nullptr, &out, 3, nullptr, &st), 0);
  // This module completes its handshake in a single call, so data calls may follow at once.
  EXPECT_EQ(st.status, CSM_ST_FINISHED);
  char data[] = "abc";
  csm_buffer in{data, 3};
  ASSERT_EQ(e->ops->wrap(inst, &in, &out, &st), 0);
  ASSERT_EQ(out->size, 3);
  // 'a' is 0x61, and with the key 0x21 it becomes 0x40.
  EXPECT_EQ(static_cast<unsigned char *>(out->data)[0], 'a' ^ 0x21);
  csm_buffer *back = nullptr;
  // The wrapped output serves as input; applying the same key twice restores the text.
  ASSERT_EQ(e->ops->unwrap(inst, out, &back, &st), 0);
  EXPECT_EQ(std::string(static_cast<char *>(back->data), 3), "abc");
  // Both outputs belong to the module and go back through release_buffer while the instance still
  // exists; end comes afterwards.
  e->ops->release_buffer(inst, out, &st);
  e->ops->release_buffer(inst, back, &st);
  ASSERT_EQ(e->ops->end(&inst, nullptr, &out, &st), 0);
  // Freeing the configuration terminates the started module.
  void *h = dlopen(CSM_XOR_MODULE, RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD yields a handle only when the library is already resident, so the counter looked
  // up here is the one the started module uses. The handle also keeps the library mapped until the
  // counter has been read again.
  ASSERT_NE(h, nullptr);
  auto terminates = reinterpret_cast<int (*)()>(dlsym(h, "csm_xor_terminates"));
  int before = terminates();
  // The entry moves into a heap set because csm_free_set deletes the set it is given. The local
  // set has no destructor that frees entries, so nothing is freed twice.
  for (csm_entry *x : set.entries) {
    csm_set *one = new csm_set;
    one->entries.push_back(x);
    csm_free_set(one);
  }
  // One started entry was freed, so terminate must have run exactly once.
  EXPECT_EQ(terminates(), before + 1);
  dlclose(h);
}

// Each case fails at a different stage of the start: finding a library, loading it, finding its
// start function, checking the interface version, or the module's own refusal. The entry must
// remember the failure and hold no function table.
TEST(CsmModule, StartFailuresAreReportedAndRemembered) {
  struct start_case {
    const char *what;
    const char *lib;
    const char *global;
    int32_t code;
    // The module's own number, kept apart from the layer's code: "fail" gives CSM_E_MODULE with 17
    // here, whereas "fail=-5003" makes -5003 the code itself and leaves this 0.
    int32_t module_code;
  } cases[] = {
      {"no csm_init", CSM_NOINIT_MODULE, nullptr, CSM_E_NO_INIT, 0},
      {"missing library", "/nonexistent/csm.so", nullptr, CSM_E_LOAD, 0},
      {"no library, no built-in", nullptr, nullptr, CSM_E_NO_LIBRARY, 0},
      {"interface version 2", CSM_XOR_MODULE, "version=2", CSM_E_VERSION, 0},
      {"module's own error", CSM_XOR_MODULE, "fail", CSM_E_MODULE, 17},
      {"module reports a layer code", CSM_XOR_MODULE, "fail=-5003", -5003, 0},
  };
  for (const start_case &c : cases) {
    SCOPED_TRACE(c.what);
    csm_entry *e = module_entry(c.lib, c.global);
    csm_error err;
    csm_clear_error(&err);
    EXPECT_EQ(csm_start_module(e, &err), -1);
    EXPECT_EQ(err.code, c.code);
    EXPECT_EQ(err.module_code, c.module_code);
    EXPECT_EQ(e->state, CSM_FAILED);
    EXPECT_EQ(e->ops, nullptr);
    // With a number of its own the module also supplies the text, which must arrive unchanged; in
    // the other cases a text merely has to be present.
    if (c.module_code == 17) {
      EXPECT_STREQ(err.text, "xor module refuses to start");
    } else {
      EXPECT_NE(err.text[0], '\0');
    }
    if (c.code == -5003) {
      EXPECT_NE(strstr(err.text, "authentication"), nullptr) << err.text;
    }
    if (c.code == CSM_E_VERSION) {
      EXPECT_STREQ(err.text, "Communication support module interface version 2 of module xor is not supported.");
    }
    if (c.lib && (c.code == CSM_E_LOAD || c.code == CSM_E_NO_INIT)) {
      EXPECT_NE(strstr(err.text, c.lib), nullptr) << err.text;
    }
    // Never tried a second time in the process.
    csm_init_fn seen = e->init;
    // The second call must fail again from the remembered state and leave the start function as
    // the first call left it.
    EXPECT_EQ(csm_start_module(e, &err), -1);
    EXPECT_EQ(e->init, seen);
    // Placing the entry in a set lets csm_free_set release it; since its state is CSM_FAILED, no
    // terminate is called.
    csm_set *one = new csm_set;
    one->entries.push_back(e);
    csm_free_set(one);
  }
}

// Follows the stored set through a failed load, a later successful one and an unload. The path is
// worked out at each load, so changing the variable after the failure is enough for the next call
// to find the file. The noinit entry does not disturb the reading, because its library is first
// touched when that module is resolved.
TEST(CsmConfig, ProcessWideSetAndModuleOfAConnection) {
  RT_IN_CHILD({
    rt_temp_dir d;
    std::string lib = std::string(CSM_XOR_MODULE);
    d.write("concsm.cfg", "# test modules\nXOR(\"" + lib + "\")\nnoinit(\"" CSM_NOINIT_MODULE
                              "\")\nboth XOR, other(\"" + lib + "\")\nsolo XOR\n");
    chmod(d.file("concsm.cfg").c_str(), 0600);
    setenv("TAVERLINCONCSMCFG", d.file("none.cfg").c_str(), 1);
    asf_control_block cb{};
    csm_entry *e = nullptr;
    EXPECT_EQ(csm_resolve_module(&cb, "xor", &e), -1);
    EXPECT_EQ(cb.status, CSM_E_CONFIG_OPEN);
    EXPECT_EQ(csm_config_loaded(), 0);  // a failed load leaves no set: tried again
    setenv("TAVERLINCONCSMCFG", d.file("concsm.cfg").c_str(), 1);
    struct { const char *name; int32_t status; } cases[] = {
        {"xor", 0}, {"SOLO", 0}, {"absent", CSM_E_NOT_CONFIGURED},
        {"both", CSM_E_GENERAL}, {"noinit", CSM_E_NO_INIT}};
    for (auto &c : cases) {
      SCOPED_TRACE(c.name);
      // A successful call leaves the block untouched, so without this reset the status of an
      // earlier failing case would remain and spoil the comparison.
      cb = asf_control_block{};
      EXPECT_EQ(csm_resolve_module(&cb, c.name, &e), c.status == 0 ? 0 : -1);
      EXPECT_EQ(cb.status, c.status) << cb.message;
      if (c.status == 0) {
        // For SOLO this shows that the group's single member is returned: the name is XOR, not
        // solo.
        EXPECT_STREQ(e->name, "XOR");
      }
    }
    EXPECT_EQ(csm_config_loaded(), 1);
    EXPECT_EQ(csm_unload_config(&cb), 0);
    EXPECT_EQ(csm_config_loaded(), 0);
  });
}

// A file with nothing but comments and empty lines is valid and gives a stored set without
// entries. The failure therefore comes from looking up the name, not from the reading, and the
// message must contain the name that was asked for.
TEST(CsmConfig, EmptyConfigurationThenAModuleGives14502) {
  RT_IN_CHILD({
    rt_temp_dir d;
    d.write("concsm.cfg", "# nothing\n\n");
    chmod(d.file("concsm.cfg").c_str(), 0600);
    setenv("TAVERLINCONCSMCFG", d.file("concsm.cfg").c_str(), 1);
    asf_control_block cb{};
    csm_entry *e = nullptr;
    EXPECT_EQ(csm_resolve_module(&cb, "xor", &e), -1);
    EXPECT_EQ(cb.status, CSM_E_NOT_CONFIGURED);
    EXPECT_NE(strstr(cb.message, "xor"), nullptr) << cb.message;
    csm_unload_config(nullptr);
  });
}

}  // namespace
