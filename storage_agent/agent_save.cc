/*
 * Copies a client's save stream into the media stream while the RPC arguments are still being
 * decoded, so the data has been moved before the procedure body runs. Decoding reads the context
 * id, looks up the session and then loops over files, passing each file's header, data and
 * checksum on in stream order. The save context holds the current file header and the running byte
 * count, which decides when the save set is continued. Failures on the media side are only marked
 * in the context flags, while a broken client stream fails the decoding itself.
 */
#include "storage_agent/agent_save.h"

#include <cstring>

namespace {

// The same memory is handed out again after each flush, so the bytes of one chunk are overwritten
// by the data that follows it.
char g_stream_buffer[AGENT_STREAM_BUFFER];

int filedata(XDR *in, XDR *media, agent_ctx *ctx) {
  if (in->x_op == XDR_FREE) return 1;
  psv_savecontext *sc = ctx->sc;
  bool asdf = sc->head.format == PSV_FORMAT_ASDF;
  for (;;) {
    // Tested only between pieces, so a section or bucket is never split and a part can pass the
    // cut-off by its last piece: with a cut-off of 524288 and a count of 524287, the next bucket
    // is still copied whole.
    if (sc->bytecount >= sc->cutoff) {
      char buf[256] = "";
      if (!sscont(media, 1, buf)) {
        printerr(agent_msg(54, "continued save for %s failed: %s\n"), sc->ssname, buf);
        return 0;
      }
    }
    if (asdf) {
      asdf_hdr h;
      if (!xdr_asdf_hdr(in, &h)) {
        pb_dprintf(2, "filedata: asdf_hdr in failed\n");
        return 0;
      }
      if (h.type < ASDF_TYPE_DATA_MIN) return 1;
      if (!xdr_asdf_hdr(media, &h)) {
        pb_dprintf(2, "filedata: asdf_hdr out failed\n");
        return 0;
      }
      if (h.length != 0 && !xdrrec_splice(in, media, h.length)) {
        pb_dprintf(2, "filedata: ASDF splice %lu bytes failed\n", static_cast<unsigned long>(h.length));
        return 0;
      }
    } else {
      int32_t more;
      if (!xdr_int32_t(in, &more)) {
        pb_dprintf(2, "filedata: more in failed\n");
        return 0;
      }
      if (more == 0) return 1;
      if (!xdr_int32_t(media, &more)) {
        pb_dprintf(2, "filedata: more out failed\n");
        return 0;
      }
      uint32_t size;
      if (!xdr_u_int32_t(in, &size) || !xdr_u_int32_t(media, &size)) {
        pb_dprintf(2, "filedata: xdr size failed\n");
        return 0;
      }
      if (!xdrrec_splice(in, media, size)) {
        pb_dprintf(2, "filedata: bucket splice %u bytes failed\n", size);
        return 0;
      }
    }
  }
}

}  // namespace

bool_t agent_save_args_xdr(XDR *xdrs, agent_save_args **args) {
  return xdr_reference(xdrs, reinterpret_cast<char **>(args), sizeof(agent_save_args),
                       QTR_XDRPROC(agent_save_args_body));
}

bool_t agent_save_args_body(XDR *xdrs, agent_save_args *args) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (!xdr_int32_t(xdrs, &args->cid)) return FALSE;
  // The id has to be decoded first because the copy finds its context by it. A failed copy makes
  // the whole argument decoding fail, and the caller sees a decode error instead of a reply.
  if (xdrs->x_op == XDR_DECODE) return agent_save_records(xdrs, args) ? TRUE : FALSE;
  return args->stream != nullptr ? args->stream(xdrs) : TRUE;
}

int agent_save_records(XDR *in, agent_save_args *args) {
  if (in->x_op != XDR_DECODE) return 0;
  agent_ctx *ctx = agent_ctx_check(args->cid);
  if (ctx == nullptr) {
    printerr(agent_msg(55, "Invalid context ID %lu\n"), static_cast<unsigned long>(static_cast<uint32_t>(args->cid)));
    return 0;
  }
  psv_savecontext *sc = ctx->sc;
  // Only a save session has a media stream to copy into.
  if (ctx->mode != MODE_SAVE || !sc->stream_open) return 0;
  XDR *media = &sc->stream;
  // The count is attached only while this call copies; both ways out of the loop pass the detach
  // below it.
  xdrfr_count(media, &sc->bytecount);
  sc->sf_start = sf_start;
  sc->sf_end = sf_end;
  savefile_release(sc);
  int ok = 0;
  for (;;) {
    // A header that cannot be decoded ends the call with 0 but does not set the cut flag, since
    // nothing of that file has reached the media stream yet.
    if (!xdr_sfhead(in, &sc->head)) break;
    if (sc->head.more == 0) {
      ok = 1;
      break;
    }
    checksum sum = {};
    // The chain follows the order of the stream and stops at the first failure. The client's
    // checksum must be read before savefile_fini, which writes it out behind the end marker.
    bool done = xdr_sfhead(media, &sc->head) && filedata(in, media, ctx) && xdr_checksum(in, &sum) &&
                savefile_fini(media, sc->head.format == PSV_FORMAT_ASDF ? 1 : 0, &sum);
    // Runs even when the chain stopped before the checksum was decoded, which is why sum starts
    // out zeroed.
    xdr_checksum(&qtr_xdr_free, &sum);
    savefile_release(sc);
    if (!done) {
      // Half a file is in the media stream: the save can no longer end whole.
      ctx->flags |= AGENT_CTX_SAVE_CUT;
      break;
    }
  }
  xdrfr_count(media, nullptr);
  savefile_release(sc);
  return ok;
}

save_reply *svcpsv_save(agent_save_args **args, struct svc_req *, save_reply *reply) {
  pb_dprintf(2, "svcpsv_save: cid %lu\n",
             static_cast<unsigned long>(static_cast<uint32_t>(*args != nullptr ? (*args)->cid : 0)));
  // The zeroed reply reports status 0 even if chunks were refused during the copy; that failure
  // shows up when the session is ended.
  std::memset(reply, 0, sizeof *reply);
  return reply;
}

int agent_stream_read_cb(xdrfr_info *, char *, u_int) { return 0; }

int agent_stream_write_cb(xdrfr_info *info, char *buf, u_int len, u_int offset, u_int final, char **next,
                          u_int *room) {
  agent_ctx *ctx = agent_ctx_current();
  // A flush with no bytes is skipped unless it is the final one, which is still passed on with len
  // 0.
  if ((ctx->flags & AGENT_CTX_OPEN) != 0 && (ctx->flags & AGENT_CTX_MEDIA_FAILED) == 0 && len + final != 0) {
    mm_chunk chunk = {info->seq, buf, len, offset, final};
    if (pb_error *e = mm_chunk2(ctx->sc->mm, &chunk)) {
      ctx->flags |= AGENT_CTX_MEDIA_FAILED;
      err_print(e);
      printerr("%s", agent_msg(57, "chunk2 to psvmmd failed\n"));
    }
  }
  *next = g_stream_buffer;
  *room = AGENT_STREAM_BUFFER;
  // Reports success even after a failed chunk, so the client's stream is read to its end instead
  // of breaking off in the middle of a call.
  return 1;
}
