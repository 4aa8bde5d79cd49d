/*
 * Runs an archive check from set-up to verdict, and a timing pass that reads the same input
 * without judging it. The check moves strictly forward: storage, then scan or restart, then
 * control pages, tables and blob chunks, whose results meet in one final verdict. The bits of
 * arc_mode choose the branches, and the chunk system returned by the storage set-up carries the
 * table counts that the verdict reads at the end. The timing pass needs no storage; it drives the
 * selected input driver through open, read and close for unit after unit.
 */
#include "kqutil/vaultscan/arc_run.h"

#include <stdio.h>

#include "kqutil/vaultscan/arc_chunk.h"
#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_control.h"
#include "kqutil/vaultscan/arc_init.h"
#include "kqutil/vaultscan/arc_input.h"
#include "kqutil/vaultscan/arc_message.h"
#include "kqutil/vaultscan/arc_blob.h"
#include "kqutil/vaultscan/arc_dbspace.h"
#include "kqutil/vaultscan/arc_info.h"
#include "kqutil/vaultscan/arc_restart.h"
#include "kqutil/vaultscan/arc_scan.h"

extern "C" void arc_check_run(void) {
  bool is_new = !(arc_mode & (ARC_RESTART | ARC_PIPE));
  arc_chunk_system *cs = arc_storage_init(is_new ? 1 : 0);
  if (!cs) arc_message(MSG_ERROR | MSG_FATAL, "Unable to initialize resources");

  // Stays 0 on the restart path, so there it adds nothing to the verdict.
  int32_t scan = 0;
  if (arc_mode & ARC_RESTART) {
    arc_restart();
  } else {
    if (!(arc_mode & ARC_DRIVERS)) arc_message(MSG_ERROR, "Device type not set properly");
    scan = arc_scan_archive();
    if (scan < 0) arc_message(MSG_STATUS | MSG_FATAL, "Scan FAILED");
    arc_message(MSG_STATUS, "Scan PASSED");
  }
  // Without the checks the run ends inside this block, so nothing below has to allow for skipped
  // checks.
  if (!(arc_mode & ARC_CHECKS)) {
    arc_message(MSG_TIME, "Scan completed");
    arc_end_process(0);
  }

  int32_t control = arc_check_control_pages();
  arc_message(MSG_STATUS, control ? "Control page checks FAILED" : "Control page checks PASSED");
  // Cleared after the control-page checks, so the value the verdict reads below was set by the
  // later steps.
  arc_reserve_result = 0;
  int32_t tables = arc_check_tables();
  arc_message(MSG_STATUS, tables ? "Table checks FAILED" : "Table checks PASSED");
  int32_t blobs = arc_check_blob_chunks();
  arc_message(MSG_STATUS, blobs ? "BLOBChunk checks FAILED" : "BLOBChunk checks PASSED");
  arc_chunk_profile(cs);
  if (arc_slot_errors() > 0) arc_message(MSG_STATUS, "%d slot check errors", arc_slot_errors());
  arc_info_write();
  if (arc_mode & ARC_VERBOSE) arc_message(MSG_TIME, "Checking Completed");
  arc_message(MSG_STATUS, "Tables/Fragments validated:\t%d", cs->tables_validated);
  if (cs->tables_validated > 0) {
    arc_message(MSG_STATUS, "Tables with missing data:\t%d", cs->tables_missing);
    arc_message(MSG_STATUS, "Total missing pages:\t\t%d", cs->missing_pages);
  }
  // An archive whose reserve pages are missing cannot be restored, and one
  // whose pages failed the slot check asked for is damaged: neither passes.
  bool reserve_failed = arc_reserve_result != 0;
  if (reserve_failed) arc_message(MSG_STATUS, "Reserve page validation FAILED");
  // Slot errors are printed above at whatever level, but they count against the archive only when
  // a slot check was asked for.
  bool slots_failed = arc_config.slotcheck != 0 && arc_slot_errors() > 0;
  if (scan || control || tables || blobs || reserve_failed || slots_failed)
    arc_message(MSG_FATAL, "Archive Validation Failed.");
  if (cs->tables_validated > 0) arc_message(MSG_SUCCESS, "Archive Validation Passed");
  // Reached with tables_validated at 0: the success message has ended the run otherwise. An
  // archive in which no table was validated fails even if each check passed.
  arc_message(MSG_FATAL, "%s - %s", "Archive Validation Failed.", "No tables validated");
}

extern "C" int32_t arc_perf_scan(void) {
  const arc_input_driver *drv = arc_selected_driver();
  if (!drv) {
    arc_message(MSG_ERROR, "No device driver selected.");
    return -1;
  }
  arc_message(MSG_TIME, "Start Performance Scan");
  void *gfd = nullptr;
  uint8_t *buffer = nullptr;
  int32_t opens = 0, reads = 0, closes = 0, result = 0;
  for (;;) {
    int32_t unit = drv->open(&gfd, &buffer);
    // Open gives a positive number for a unit to read, 0 at the normal end and a negative number
    // on failure; the totals are printed in both of the last two cases.
    if (unit <= 0) {
      arc_message(MSG_TIME, "End Performance Scan");
      arc_message(MSG_STATUS, "[%4d] Opens : [%12d] Reads of %d bytes  : [%4d] Closes", opens, reads,
                  arc_config.block_size, closes);
      if (unit < 0) result = -1;
      break;
    }
    opens++;
    arc_message(MSG_TIME, "Performance Scan -- Open Complete");
    while (drv->read(gfd, &buffer) > 0) reads++;
    arc_message(MSG_TIME, "Performance Scan -- Close Started");
    if (drv->close(gfd) != 0) {
      arc_message(MSG_ERROR, "Unable to close tape device");
      result = -1;
      break;
    }
    arc_message(MSG_TIME, "Performance Scan -- Close Complete");
    closes++;
  }
  drv->close(gfd);
  if ((arc_mode & ARC_SCREEN) && (arc_mode & ARC_VERBOSE)) printf("\n");
  fflush(stdout);
  // A driver may leave release null. It comes after close because close still takes gfd.
  if (drv->release) drv->release(gfd);
  return result;
}
