// Save data path: procedure 3's arguments are the context id and then the
// client's save stream, which is copied into the media stream while it is
// decoded.
//
// The save stream, after the context id (XDR, big-endian words):
//   repeat:  sfhead {more, format, name}      more == 0 ends the stream
//            file data, by format:
//              0x3175800 (ASDF): sections {type, length} each followed by
//                length bytes (XDR opaque: padded to a multiple of four);
//                a section type below 256 ends the file
//              any other format (buckets): repeat {continuation word; 0 ends
//                the file; bucket size; that many bytes, padded}
//            checksum {kind, bytes<64>}
// What reaches the media stream: every header, section and bucket as it came,
// except the ending section or word 0 of a file, which the save-file library
// writes itself together with the checksum (savefile_fini). When the bytes of
// the current save-set part reach the cut-off, the save set is continued
// (sscont) before the next header, section or bucket.
//
// The media stream flushes through one static buffer of 8192 bytes; each flush
// is one chunk to the media session (mm_chunk2). The first failed chunk marks
// the context (AGENT_CTX_MEDIA_FAILED) and later chunks are dropped; the copy
// goes on and procedure 2 then fails with "server failure during save".
#ifndef TAVL_STORAGE_AGENT_AGENT_SAVE_H
#define TAVL_STORAGE_AGENT_AGENT_SAVE_H

#include <stdint.h>

#include "storage_agent/agent.h"

typedef struct agent_save_args {
  int32_t cid;
  bool_t (*stream)(XDR *xdrs);   // encode direction only: writes the save stream
} agent_save_args;

enum { AGENT_STREAM_BUFFER = 8192 };

// Argument decoder of procedure 3: xdr_reference of an agent_save_args.
bool_t agent_save_args_xdr(XDR *xdrs, agent_save_args **args);
bool_t agent_save_args_body(XDR *xdrs, agent_save_args *args);
// Copies the save stream of the client stream `in`; 1 when it ended well.
int agent_save_records(XDR *in, agent_save_args *args);
save_reply *svcpsv_save(agent_save_args **args, struct svc_req *rq, save_reply *reply);

int agent_stream_read_cb(xdrfr_info *info, char *buf, u_int len);
int agent_stream_write_cb(xdrfr_info *info, char *buf, u_int len, u_int offset, u_int final,
                          char **next, u_int *room);

#endif
