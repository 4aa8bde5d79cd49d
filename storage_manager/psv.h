// LIBPSV: media manager, index, save files, media database and the XDR routines
// of the session records (psv_proto.h, made by rpcgen from psv_proto.x), as an
// in-process storage manager over a folder of plain files.
//
// The store (root: pb_store_root(), i.e. $TAVL_SM_ROOT)
//   faults            fault plan, one line per call: "<call> [<n>]": the call
//                     fails once n calls of it have succeeded in this process
//                     (n defaults to 0: every call fails). Calls that obey it:
//                     index_pconn index_start index_end mm_pconn mm_sstart
//                     mm_chunk2 mm_send sscont, and mmd_write (the media daemon
//                     fails to store a chunk it accepted: the save context's
//                     first server-failure word is set).
//   journal           one line per effect, appended: "<call> <key>=<value>...".
//   next_ssid         the last save-set id given out; next_ssid.lock is
//                     held while the next one is taken (ids of save sets on
//                     file are passed over).
//   ss/<ssid>         save-set record: lines "key=value", '%', CR and LF of a
//                     value stored as %XX (index, name, level,
//                     expiry, savetime, continues (the previous part or 0),
//                     pid (of the saving process), state: open, sent,
//                     incomplete (sent after a chunk was refused or not
//                     stored), aborted (never sent) or interrupted (left open
//                     by a save that was killed; so marked at the next media
//                     connection)).
//   ss/<ssid>.data    the bytes of that save set: for a part after the first,
//                     a continuation header (a save-file header {1,
//                     0x69696969, "<continued save file from ssid %9ld,
//                     savetime %9ld>" of the part before}, zeros up to 48
//                     bytes plus the name rounded up to 4), then the media
//                     stream bytes as the agent's chunks delivered them; the
//                     last part ends with a zero end word.
//   A continued series: every part is a save set with a save time of its own
//   (the next free one), unique in the index like every save time.
//   index/<index>/<savetime>.pending  entries of an open index session (made
//                     exclusively when the save time is taken, so a killed
//                     save's leftover keeps its time);
//   index/<index>/<savetime>          committed entries. One line per file:
//                     "file=<name> ssid=<part> offset=<o> length=<l> format=<f>
//                     sum=<hex>", in the index file of the part where the file
//                     begins, offset and length in that part's data (to the
//                     part's end at most); each later part a file runs into
//                     has a continued-file entry named after the part before,
//                     offset 0, covering its header and the file's bytes
//                     there. Offsets and lengths are 64-bit; a look-up of one
//                     a 32-bit record cannot hold is refused. Names that are
//                     not plain file names are stored with every byte outside
//                     [A-Za-z0-9._-] as %XX.
//
//   ss/<ssid> may also hold, for the media database (fixtures write them):
//                     flags (bit 7: continued; without the key, set when another
//                     part continues this one), size (without it: the size of
//                     the .data file), client, and clones:
//                     "<cloneid>:<offset>@<volid>,<offset>@<volid>;<cloneid>:..."
//                     (fragments in ascending offset; without it: clone 1, one
//                     fragment at 0 on volume 1).
//   volumes           media database volumes, one a line:
//                     "<volid> <name> <flags> [<location>]".
//   codes             planned status codes of media calls, one a line:
//                     "<call> <code> [<text>]"; each call of mm_rstart,
//                     mm_retrieve, mm_rend or mm_crstart takes the next line
//                     of its name, and fails (or, for mm_rend and mm_crstart,
//                     reports) with that code; without a line it succeeds.
//   Index entries may carry type=<hex> (0x69696969: a continued-file entry),
//   ssid=, asm=<text> and the lengths w5= and w9=.
//
// Services
//   Connections check the credential through pelm_auth (LIBRSQ): its token must
//   equal the identity given to pelm_authinit.
//   The media session calls its callback (mm_set_callback) with the event word
//   1 every 64 chunks, so that the agent checks its client there.
#ifndef TAVL_STORAGE_MANAGER_PSV_H
#define TAVL_STORAGE_MANAGER_PSV_H

#include <rpc/rpc.h>
#include <stdint.h>

#include "storage_manager/pbase.h"
#include "storage_manager/psv_proto.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef psv_sfhead sfhead;

typedef struct index_client {
  void (*destroy)(struct index_client *);
} index_client;

typedef struct index_conn {
  index_client *client;
  void (*destroy)(struct index_conn *);
} index_conn;

typedef struct index_session index_session;
typedef struct mm_session mm_session;
typedef struct psv_saverec psv_saverec;

// Cut-off of a save context when the agent gives none: no continuation.
#define PSV_NO_CUTOFF UINT64_MAX

typedef struct psv_savecontext {
  XDR stream;                 // media data stream (xdrfrw2_create); first member
  int stream_open;            // 1 once the stream exists
  uint32_t session_time;
  int32_t access_index;
  int32_t pools_word;
  uint32_t expiry;
  int32_t level;
  uint32_t savetime;
  uint32_t ssid;              // UINT32_MAX (-1) before mm_sstart
  uint32_t ssid_copy;
  int32_t send_word;
  uint64_t bytecount;         // bytes of the current save-set part (xdrfr_count)
  uint64_t cutoff;
  int32_t srvfail[2];         // server failures: either non-zero fails the save
  sfhead head;                // header of the file being copied
  psv_saverec *saverec;       // made by sf_start, completed by savefile_fini
  void (*sf_start)(struct psv_savecontext *, const sfhead *);
  void (*sf_end)(struct psv_savecontext *, const checksum *);
  uint32_t ns;
  index_conn *iconn;
  index_session *isess;
  mm_session *mm;
  char index_name[64];
  char ssname[64];
  char ssname2[64];
} psv_savecontext;

// The process's one save context, and its initial state (cut-off
// PSV_NO_CUTOFF, ssid -1, everything else zero, no stream).
psv_savecontext *psv_getsc(void);
void psv_sc_init(psv_savecontext *sc);

// The save context's status at the end of a session: ssid, save time, bytes
// of the save stream.
void gen_ctxstatus(psv_savecontext *sc, ctxstatus *reply, int save);

// Index service.
pb_error *index_pconn(const pelmsvc_parms *parms, const pelmauth_ocred *cred, index_conn **out);
pb_error *index_start(index_conn *conn, const char *index_name, uint32_t ns, int update,
                      int create, index_session **out);
// Ends the session: commit 1 keeps its entries, 0 clears them. Frees it.
pb_error *index_end(index_session *session, int commit);

// Media service.
typedef struct mm_ssrec {
  uint32_t flags;
  uint32_t savetime;          // filled by mm_sstart
  uint32_t words[12];
} mm_ssrec;                   // 56 bytes

typedef struct mm_chunk {
  uint32_t seq;
  const char *data;
  uint32_t len;
  uint32_t offset;            // stream offset of data[0]
  uint32_t final;
} mm_chunk;

pb_error *mm_pconn(mm_session **out, const pelmsvc_parms *parms, const pelmauth_ocred *cred, int flags);
void mm_set_callback(mm_session *mm, int (*cb)(int *event, void *ctx), void *ctx);
pb_error *mm_sstart(mm_session *mm, mm_ssrec *rec, uint32_t session_time, uint32_t *ssid);
pb_error *mm_chunk2(mm_session *mm, const mm_chunk *chunk);
// Flushes the save context's media stream, then marks the save set (and its
// continuation parts) sent.
pb_error *mm_send(mm_session *mm, uint32_t ssid, int flags, int32_t send_word);
// Ends the session; a save set not sent is marked aborted. Frees it.
void mm_exit(mm_session *mm);

// Save files. xdr_sfhead is the header's XDR routine; put into a save
// context's media stream it calls the context's sf_start hook.
bool_t xdr_sfhead(XDR *xdrs, sfhead *head);
void sf_start(psv_savecontext *sc, const sfhead *head);
void sf_end(psv_savecontext *sc, const checksum *sum);
// Writes the file's end marker (ASDF: a section header {0, 0}; buckets: the
// word 0) and the checksum into the media stream, then calls sf_end.
bool_t savefile_fini(XDR *media, int asdf, checksum *sum);
// Releases the save record and the decoded header of the last file.
void savefile_release(psv_savecontext *sc);
// Continues the save set on a new part: flushes the stream, starts the part,
// resets the byte count. On failure a text of at most 255 bytes goes to buf.
bool_t sscont(XDR *media, int flag, char *buf);

// Media database cache of volumes and devices.
void mdb_cache_setsize(int n);

// Browse sessions of a recover. Requests are 80-byte records on the
// storage manager's 32-bit layout; here typed.
typedef struct psvrm_req {
  const char *text0;          // +0
  const char *text1;          // +4
  const char *client;         // +8
  const char *ssname;         // +12
  const char *text2;          // +16
  uint32_t time;              // +20
  uint32_t word24;            // +24
  uint32_t kind;              // +28
  uint32_t words[8];          // +32 .. +60
  uint32_t flag64;            // +64
  uint32_t word68;            // +68
  void *session_id;           // +72
} psvrm_req;

void *psvrm_newsession(const psvrm_req *req, int flags);
void psvrm_session(const psvrm_req *req);
void psvrm_host(const char *host);

// Index look-ups of a recover session. The query buffer holds a query and its
// selector; index_lookup gives the matching entries, newest first, at most
// *count of them (*count is set to how many).
typedef struct psv_qbuf {
  char name[PSV_PATH_MAX + 1];
  uint32_t savetime;
  uint32_t selector;
} psv_qbuf;

// Save record: words 0 offset, 1 length, 2 save time, 3 type, 4 save-set id,
// 5 and 9 lengths of two further header fields (their bytes are not kept
// here); asm_info: assembly information of the entry or null.
typedef struct psv_srec {
  uint32_t words[10];
  char *asm_info;
  char *name;
} psv_srec;

typedef struct psv_sreca {
  uint32_t count;
  psv_srec *recs;
} psv_sreca;

void index_setquery(const psv_query *q, uint32_t selector, psv_qbuf *buf);
pb_error *index_lookup(index_session *session, psv_sreca *out, const psv_qbuf *buf, uint32_t *count);
// One entry (the newest match) or *out null when there is none.
pb_error *index_lookup_1(index_session *session, const psv_qbuf *buf, psv_srec **out);
void sreca_free(psv_sreca *list);
void srec_free(psv_srec *rec);
// 1 when converted.
int sr_clr_to_opq(const psv_srec *rec, psv_sropq *out);

// Media database.
typedef struct psv_frag {
  uint32_t offset;
  uint32_t volid;
  uint32_t spare[4];
} psv_frag;                   // 24 bytes

typedef struct psv_clone {
  uint32_t cloneid;
  uint32_t nfrags;
  psv_frag *frags;
} psv_clone;

typedef struct psv_ss {
  uint32_t ssid;
  uint32_t savetime;
  uint32_t size;
  uint32_t continues;          // the part this one continues, 0 = none
  uint32_t flags;              // bit 7: continued on a further part
  char client[256];
  char name[256];
  uint32_t nclones;
  psv_clone *clones;
} psv_ss;

typedef struct psv_vol {
  uint32_t volid;
  uint32_t flags;
  char name[256];
  char location[256];
} psv_vol;

// Save sets: by index and save time, by id, and the part that continues
// ssid. Null when there is none; release with ss_free.
psv_ss *find_ss(const char *index, uint32_t savetime);
psv_ss *fetchss_time(const char *index, uint32_t savetime, int flags);
psv_ss *fetchss_id(uint32_t ssid, int flags);
psv_ss *fetchss_prev(uint32_t ssid);
void ss_free(psv_ss *ss);
psv_vol *find_vol(uint32_t volid);
psv_vol *find_vol_name(const char *name);
void vol_free(psv_vol *vol);
// The clone with a fragment on a mounted volume, else the first one.
psv_clone *pick_one_clone(psv_ss *ss, const uint32_t *mounted, uint32_t count, int flags);
// Appends id unless the list has it; 0 when out of memory.
int add_vid(uint32_t **list, uint32_t *count, uint32_t id);

// Recover and clone on a media session.
// Starts a recover of the list's pieces (each read from the save set's
// series without reading the rest). The reply is filled: ok (its third word
// the recover session id); entries that cannot be served are handed back in
// its list with the first one's code and text. An error record when none
// can be served or the start is refused.
pb_error *mm_rstart(mm_session *mm, const char *index, const psv_rlist *list, int maxrs, rstart_reply *reply);
// The data of a started recover: a decode stream of save files, ended by a
// header whose first word is 0. It lives until mm_rend or mm_exit.
pb_error *mm_retrieve(mm_session *mm, uint32_t rsid, XDR **media);
// Ends a recover or clone; the status is filled (code 0: done).
pb_error *mm_rend(mm_session *mm, uint32_t id, rstatus_reply *status);
typedef struct mm_crreply {
  int code;
  char *text;                 // non-empty: the clone did not start
  uint32_t words[4];          // word 2: the clone session id
} mm_crreply;
pb_error *mm_crstart(mm_session *mm, const psv_rlist *list, const char *pool, mm_crreply *reply);
void mm_crreply_free(mm_crreply *reply);
// Record stream of the clone's progress: a status record, then the boolean
// FALSE.
XDR *get_clone_xdrs(mm_session *mm);

// ASDF sections of a media stream: a header {type, length} and its data. The
// section buffer grows as needed, up to 16 MiB a section.
typedef struct asdf_section {
  uint32_t type;
  uint32_t length;
  char *data;
} asdf_section;
bool_t asdf_read_section(XDR *xdrs, int alloc, asdf_section *sec, char **buf, int32_t *cap, int32_t *len);
bool_t asdf_write_section(XDR *xdrs, int flags, const asdf_section *sec, int unused);

// The client of a recover request. psv_authenticate accepts an AUTH_SYS
// credential whose machine name is the 64 hex digits of the recover key.
typedef struct psv_clientauth {
  uint32_t uid;
  uint32_t gid;
  char machname[256];
} psv_clientauth;
pb_error *psv_authenticate(int flags, psv_clientauth **out, struct svc_req *rq, const uint8_t *key, int kind);
void psv_clientauth_free(psv_clientauth *auth);
// Store helpers shared by the stand-in's libraries and its tests.
int psv_fault(const char *call);        // 1 when the plan fails this call now
void psv_journal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The next planned code of the call (codes file) and its text; 0 when none.
int psv_code(const char *call, char *text, unsigned len);

#ifdef __cplusplus
}
#endif

#endif
