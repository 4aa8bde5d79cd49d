// Recover browsing (procedures 13, 14, 31), the preparation of a recover list
// and the media connection, the recover start (16) and the retrieval (12).
//
// Volume information of a range of a save set (vol_info): flags
//   1  nothing else was set
//   2  incomplete: no save set, no clone, an unknown volume
//   4  a volume of it is mounted in a device
//   8  a volume is not mounted and has bit 0 of its media-database flags set
//   16 a volume is neither mounted nor so flagged
// and the text "v1 at dev, v2" (with locations) or "Unknown".
//
// Device cache: the resource database handle, the query attributes and the
// devices read, kept for the process and read again once they are more than
// 60 seconds old (pb_time); agent_volume_location(null) releases it.
//
// Retryable media status c: -13, or c / 10000 == 2 with c % 1000 == 8 or
// (c / 1000) % 10 == 4. A retrieval retries a start failing with such a code:
// the (c / 1000) % 10 == 4 kind at most 3 times, the others at most
// AGENT_RETRY_MAX times, waiting 1, 2, ... up to 10 seconds (snooze) between
// tries.
#ifndef TAVL_STORAGE_AGENT_AGENT_RECOVER_H
#define TAVL_STORAGE_AGENT_AGENT_RECOVER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "storage_agent/agent.h"
#include "storage_manager/rsq.h"

enum { AGENT_RETRY_MAX = 30, AGENT_CODE_NOTHING = -7 };

// Continuation list: {save time of the added part, save time it continues}.
struct agent_cont {
  uint32_t savetime;
  uint32_t from;
};
typedef std::vector<agent_cont> agent_cont_list;

versions_reply *svcpsv_versions(PSV_VERSIONS_args *args, struct svc_req *rq, versions_reply *reply);
lookup_reply *svcpsv_lookup(PSV_LOOKUP_args *args, struct svc_req *rq, lookup_reply *reply);
volumes_reply *svcpsv_volumes(PSV_VOLUMES_args *args, struct svc_req *rq, volumes_reply *reply);
void vol_info(agent_ctx *ctx, uint32_t savetime, uint32_t offset, uint32_t length, uint32_t cloneid, int with_loc,
              vol_info_rec *out);
void agent_vol_text(const uint32_t *ids, uint32_t count, int with_loc, vol_info_rec *out);
const char *agent_volume_location(const char *volname);

int agent_retryable(int code);
// The continued-file name of a save set and the header size n of its next part
// (w5, w9: lengths of the index record's further fields, 0 from the media
// database).
void agent_cont_name(const psv_ss *ss, char *buf, unsigned len);
uint32_t agent_cont_header(const char *name, uint32_t w5, uint32_t w9);
pb_error *agent_mmdb_cont_info(const psv_ss *ss, uint32_t *t, uint32_t *offset, uint32_t *length);
pb_error *agent_index_cont_info(const psv_ss *ss, agent_ctx *ctx, uint32_t *t, uint32_t *offset, uint32_t *length);
pb_error *agent_add_continued_sets(agent_ctx *ctx, psv_rlist *list, agent_cont_list *cont);
int any_enabled_remote_devs(void);
pb_error *aggregate_rlists(agent_ctx *ctx, psv_rlist *list, psv_rlist **out, int *skipped, std::string *node,
                           const agent_cont_list *cont);
psv_attrlist *agent_earliest_volume(agent_ctx *ctx, psv_rlist **list, int *maxrs, const agent_cont_list *cont,
                                    int *replaced);
pb_error *agent_mm_recover_connect(agent_ctx *ctx, psv_rlist **list, const psv_clientauth *auth, int *maxrs,
                                   const agent_cont_list *cont, int *replaced);

// Procedure 12's reply record, handed from the handler to the encoder.
typedef struct agent_retrieve_res {
  agent_status st;
  psv_clientauth *auth;
  psv_rlist *list;
  agent_ctx *ctx;
} agent_retrieve_res;

rstart_reply *svcpsv_rstart(PSV_RSTART_args *args, struct svc_req *rq, rstart_reply *reply);
agent_retrieve_res *svcpsv_retrieve(PSV_RETRIEVE_args *args, struct svc_req *rq, agent_retrieve_res *reply);
bool_t agent_retrieve_encode(XDR *xdrs, agent_retrieve_res *res);
// Copies the save files of the media stream (headers, ASDF sections or
// buckets re-cut into pieces of at most 9000 bytes, checksums) to the client
// and ends them with the word 0; 1 when everything was copied.
int agent_copy_save_files(XDR *client, XDR *media, agent_ctx *ctx);

// Clone helpers.
int agent_map_mm_error(int code);
int clone_parse_value(const char *text, uint32_t *ssid, uint32_t *cloneid);
// 1 when a value from position `from` on names ssid: it begins with the id
// in decimal and a slash ("%lu/"), or is the id alone.
int clone_list_has_ssid(const psv_vallist *values, u_int from, uint32_t ssid);
// The save set's clone record of that clone id, or null.
const psv_clone *clone_find_cloneid(const psv_ss *ss, uint32_t cloneid);
pb_error *agent_clone_check_list(psv_attr *ssets, psv_rlist *out);

#endif
