/*
 * Command-line options and a configuration file are turned into the shared arc_mode and
 * arc_config, which then pick one job: preparing the work directory, finding pages, measuring
 * reads or checking the archive. Defaults are set first, the file is read next and the options
 * come last, so an option replaces a file setting. Errors on the way are logged and remembered as
 * result codes, so the settings summary and a permitted deletion still come before the fatal
 * message that ends a failed start. The chunk system is released after the chosen job returns.
 */
#include "kqutil/vaultscan/arc_entry.h"

#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kqutil/vaultscan/arc_chunk.h"
#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_find_page.h"
#include "kqutil/vaultscan/arc_init.h"
#include "kqutil/vaultscan/arc_message.h"
#include "kqutil/vaultscan/arc_reserve.h"
#include "kqutil/vaultscan/arc_run.h"

extern "C" const char arc_product_banner[] = "Taverlin Corvane Server Version 7.30.T    ";

namespace {
const char kVersion[] = "4.3";
const char kReleased[] = "03/24/98 04:05";
const char kCompiled[] = "03/24/98 04:07 on Windows_NT 4 00";

void illegal_option(const char *program) {
  arc_usage(program);
  arc_message(MSG_STATUS, "Illegal Option");
}

// Clearing the whole ARC_DRIVERS group first leaves one driver bit set, while other bits survive:
// "-t -p pipe1" ends with ARC_PIPE plus the ARC_CHECKS that -t had set.
void select_driver(uint32_t flag, int32_t driver) {
  arc_mode = (arc_mode & ~(uint32_t)ARC_DRIVERS) | flag;
  arc_config.driver = driver;
}
}  // namespace

extern "C" void arc_usage(const char *program) {
  FILE *e = stderr;
  fprintf(e, "\n%s\n\n", arc_product_banner);
  fprintf(e, "%s -b -D -d -R -F -v -s -t -T -V \n", program);
  fprintf(e, "\tVersion \t %s \n", kVersion);
  fprintf(e, "\tCompiled\t %s\n", kCompiled);
  fprintf(e, "\t=========================================\n");
  fprintf(e, "\t-b\t\t\tDirect XBSA access\n");
  fprintf(e, "\t-D\t\t\tDelete old files and EXIT\n");
  fprintf(e, "\t-d\t\t\tDelete old files\n");
  fprintf(e, "\t-F\t\t\tRetrieve list of pages off the archive\n");
  fprintf(e, "\t-P\t\t\tRead Performance - info only\n");
  fprintf(e, "\t-R\t\t\tRestart the checking\n");
  fprintf(e, "\t-s\t\t\tPrint status message to the screen\n");
  fprintf(e, "\t-t\t\t\tRead the tape directly\n");
  fprintf(e, "\t-T\t\t\tRestart at a specific tape\n");
  fprintf(e, "\t-v\t\t\tVerbose\n");
  fprintf(e, "\t-V\t\t\tVersion\n");
  fprintf(e, "\n\n");
  fflush(e);
}

extern "C" void arc_print_version(bool to_stdout, bool to_log) {
  char text[1024];
  snprintf(text, sizeof text, "%s\nProgram Name:\t%s\nVersion:\t%s\nReleased:\t%s\nCompiled:\t%s\n",
           arc_product_banner, "vaultscan", kVersion, kReleased, kCompiled);
  if (to_stdout) {
    fputs(text, stdout);
    fflush(stdout);
  }
  // The text goes through "%s" so that a percent sign in it could not be read as a format.
  if (to_log) arc_message(MSG_STATUS, "%s", text);
}

extern "C" int32_t arc_parse_options(int argc, char **argv) {
  const char *program = argc > 0 && argv[0] ? argv[0] : "vaultscan";
  int32_t result = 0;
  int options = 0;
  int64_t v = 0;
  opterr = 0;  // unknown options are reported by the usage text alone
  optind = 0;  // a full restart of the scanner, also for a second parse
  int c;
  while ((c = getopt(argc, argv, "bc:dDFik:Pp:RstT:vV")) != -1) {
    // Unknown options count too, so "-x" alone is not an empty command line, but a lone operand
    // is.
    options++;
    switch (c) {
      case 'b':
        select_driver(ARC_XBSA, ARC_DRIVER_XBSA);
        arc_mode |= ARC_CHECKS;
        arc_config.pipe_name[0] = 0;
        // A size already set by -c or the configuration is kept; a later -c still overwrites it.
        if (arc_config.block_size == 0) arc_config.block_size = 61440;
        break;
      case 'c':
        // A bad value leaves the control word and block size untouched, and parsing goes on so
        // that later mistakes are logged as well.
        if (!arc_parse_number(optarg, 0, 0xFFFFFFFFll, &v)) {
          arc_message(MSG_ERROR, "Invalid control word %s: it must be a number from 0 to 0xFFFFFFFF", optarg);
          result = -2;
          break;
        }
        arc_config.control_word = (uint32_t)v;
        // For 0x40000200 the shift and mask give 0x20, so 32 KB or 32768 bytes. The largest field,
        // 0xFFFFF, gives 1073740800, which still fits int32_t.
        arc_config.block_size = (int32_t)(((arc_config.control_word >> 4) & 0xFFFFF) * 1024);
        if (arc_config.control_word & (1u << 29)) arc_mode |= ARC_INIT;
        if (arc_config.control_word & (1u << 30)) arc_mode |= ARC_CHECKS;
        break;
      case 'd': arc_mode |= ARC_DELETE; break;
      case 'D': arc_mode |= ARC_DELETE_EXIT; break;
      case 'F': arc_mode |= ARC_FIND; break;
      case 'i': arc_mode |= ARC_INIT; break;
      case 'p':
        // This test must stay ahead of the strcpy below, which has no bound of its own.
        if (strlen(optarg) > ARC_TEXT_MAX) {
          arc_message(MSG_ERROR, "Pipe name longer than %d characters", ARC_TEXT_MAX);
          result = -2;
          break;
        }
        select_driver(ARC_PIPE, ARC_DRIVER_PIPE);
        strcpy(arc_config.pipe_name, optarg);
        break;
      case 'P': arc_mode |= ARC_PERF; break;
      case 'R': arc_mode |= ARC_RESTART | ARC_CHECKS; break;
      case 's': arc_mode |= ARC_SCREEN; break;
      case 't':
        select_driver(ARC_TAPE, ARC_DRIVER_TAPE);
        arc_mode |= ARC_CHECKS;
        break;
      case 'T':
        if (!arc_parse_number(optarg, 0, INT32_MAX, &v)) {
          arc_message(MSG_ERROR, "Invalid tape number %s: it must be a number from 0 to %d", optarg, INT32_MAX);
          result = -2;
          break;
        }
        select_driver(ARC_TAPE, ARC_DRIVER_TAPE);
        arc_mode |= ARC_RESTART | ARC_CHECKS;
        arc_config.restart_tape = (int32_t)v;
        break;
      case 'v': arc_mode |= ARC_VERBOSE; break;
      case 'V': arc_mode |= ARC_VERSION; break;
      default:  // unknown, a missing value, and -k
        illegal_option(program);
        break;
    }
  }
  if (options == 0) {
    illegal_option(program);
    return -1;
  }
  // Tested after the loop, so the order of -d and -R does not matter. An earlier -2 is kept
  // because the caller blocks deletion on -2 but not on -1.
  if ((arc_mode & ARC_DELETE) && (arc_mode & ARC_RESTART)) {
    arc_message(MSG_ERROR, "%s\n\t%s", "Illegal command line options.", "Do not mix 'd' and 'R' together.");
    if (result == 0) result = -1;
  }
  return result;
}

extern "C" int vaultscan_main(int argc, char **argv) {
  // Answered before any setup, so the version can be shown without a configuration file.
  if (argc == 2 && !strcmp(argv[1], "-V")) {
    arc_print_version(true, false);
    return 0;
  }

  arc_config_defaults();
  std::string path;
  if (const char *c = getenv("VS_CONFIG")) {
    path = c;
  } else {
    const char *dir = getenv("TAVERLINDIR");
    path = std::string(dir ? dir : "/usr/taverlin") + "/etc/vs_config.std";
  }
  // Both steps run even if the first fails, which puts the errors of both in one log.
  int32_t config = arc_read_config(path.c_str());
  int32_t parse = arc_parse_options(argc, argv);

  if (arc_mode & ARC_VERSION) arc_print_version(true, false);
  arc_print_config();

  // A refused value ends the run before anything is deleted: a mistyped
  // setting must never act on a work directory it did not mean.
  bool refused = config == -2 || parse == -2;
  if (!refused && (arc_mode & (ARC_DELETE | ARC_DELETE_EXIT))) {
    arc_delete_old_files();
    if (arc_mode & ARC_DELETE_EXIT) arc_message(MSG_SUCCESS, "\n");
  }
  if (config != 0 || parse != 0) arc_message(MSG_ERROR | MSG_FATAL, "Unable to initialize vaultscan resources.");

  int result = 0;
  // The order of these tests is the precedence: with both bit 29 and bit 30 in the control word,
  // the directory is prepared and no check runs.
  if (arc_mode & ARC_INIT) {
    // A directory that could not be prepared is a failed run, never status 0.
    if (arc_initialize() != 0) arc_message(MSG_ERROR | MSG_FATAL, "Unable to initialize resources");
  } else if (arc_mode & ARC_FIND) {
    arc_find_pages();
  } else if (arc_mode & ARC_PERF) {
    result = arc_perf_scan() < 0 ? 1 : 0;
  } else {
    arc_check_run();
  }
  arc_chunk_system_free(arc_chunks);
  arc_chunks = nullptr;
  return result;
}
