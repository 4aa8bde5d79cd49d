// Files of the stand-in storage manager's store (layout in psv.h), for the
// modules of LIBPSV.
#ifndef TAVL_STORAGE_MANAGER_PSV_STORE_H
#define TAVL_STORAGE_MANAGER_PSV_STORE_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "storage_manager/psv.h"

namespace psvstore {

std::string root();
// Makes the folder (and its parents under the root) when missing.
bool make_dirs(const std::string &path);
// A name made safe as one path component: bytes outside [A-Za-z0-9._-] as %XX,
// and "." and ".." escaped too.
std::string component(const std::string &name);
std::string ss_path(uint32_t ssid);
// Gives out the next save-set id (next_ssid file); 0 on failure.
uint32_t next_ssid();
// Writes a save-set record, replacing the old one atomically.
bool write_ss(uint32_t ssid, const std::map<std::string, std::string> &rec);
bool read_ss(uint32_t ssid, std::map<std::string, std::string> &rec);
// The credential check of a service connection (journalled as pelm_auth).
pb_error *check_credential(const pelmauth_ocred *cred);
// Appends one entry line to an open index session; 0 on failure.
int index_add(index_session *session, const std::string &line);
// Drops the recover and clone state of a media session (mm_exit).
void media_forget(mm_session *mm);
// Folder of the session's index.
std::string index_dir(index_session *session);
// The parts of the save set a media session writes, first first: each its
// own save set with its own save time; `base` is the save stream's offset
// where the part begins, `header` the bytes of its continuation header (0
// for the first part) that precede the stream's bytes in its data file.
struct media_part {
  uint32_t ssid;
  uint32_t savetime;
  uint64_t base;
  uint32_t header;
};
std::vector<media_part> media_parts(mm_session *mm);
// The continued-file name of a part: what the continuation header of the
// part after it carries, and the name of that part's continuation entry.
std::string cont_name(uint32_t ssid, uint32_t savetime);
// Appends one entry line to the index file of save time `savetime` (a part
// of the session's save set) and has index_end commit that file too.
int index_add_at(index_session *session, uint32_t savetime, const std::string &line);
// Has index_end commit (or drop) the index file of that save time, whose
// pending file the start of a later part reserved.
void index_use_time(index_session *session, uint32_t savetime);
// True for the record of a save set still "open" whose saving process is
// gone (killed midway): it will never be sent.
bool save_interrupted(const std::map<std::string, std::string> &rec);

}  // namespace psvstore

#endif
