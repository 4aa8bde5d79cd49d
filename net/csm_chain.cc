// The module chain of one connection: start, handshake, wrap, unwrap, end.
#include "net/csm_chain.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "net/asf_records.h"

namespace {

// Runs one module over a connection's transport: a handshake when the connection opens, a
// transformation of each block sent or received, and a closing exchange. The start functions build
// a chain (module entry, instance, transport) and hang it on a context, which they hand out only
// once the handshake is finished. csm_send and csm_receive are state machines on that context; its
// state and phase carry an unfinished operation from one call to the next, and both directions
// share them. Module calls go through ops and leave their result in the chain's st, whose status
// decides whether to write, read, call again or stop. A context ends through csm_end, which lets
// the module exchange its last messages, or through csm_abort, which works in whatever state the
// context is.
const char k_abort_reason[] = "ASF_ASSOCABORT service request.\n";

// Puts the error into the control block and returns -1, so that callers can report and leave in
// one statement.
int32_t fail(asf_control_block *cb, int32_t code, const csm_arg *args = nullptr, size_t n = 0) {
  csm_error err;
  csm_clear_error(&err);
  csm_set_error(&err, code, args, n);
  csm_error_to_control(cb, &err);
  return -1;
}

// The same for an error the module reported: the text and codes come from the status it left, so
// this must run before another module call is handed that status.
int32_t fail_status(asf_control_block *cb, const csm_status *st) {
  csm_error err;
  csm_clear_error(&err);
  csm_status_to_error(&err, st);
  csm_error_to_control(cb, &err);
  return -1;
}

// The CSM text: a name, optionally "," and a string of connection options.
int32_t parse_text(const char *text, std::string *name, std::string *opts, bool *has_opts) {
  // For example, xor, "a\"b" gives the name xor and the options a"b; blanks around the name, the
  // comma and the quoted string are skipped.
  const char *p = text;
  auto skip = [&] {
    while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
  };
  skip();
  if (!*p) return CSM_E_NO_MODULE;
  while (isalnum(static_cast<unsigned char>(*p)) || *p == '_') {
    // Characters past the 31st are consumed but not kept, so a longer name is looked up by its
    // first 31.
    if (name->size() < 31) *name += *p;
    ++p;
  }
  if (name->empty()) return CSM_E_NOMEM;
  skip();
  *has_opts = false;
  if (!*p) return 0;
  if (*p != ',') return CSM_E_NOMEM;
  ++p;
  skip();
  if (*p != '"') return CSM_E_BAD_OPTIONS;
  ++p;
  while (*p && *p != '"') {
    // A backslash is dropped and the character after it taken literally, which is how a quote gets
    // into the options; a backslash at the very end of the text stops the scan.
    if (*p == '\\' && !*++p) break;
    if (opts->size() < 1023) *opts += *p;
    ++p;
  }
  if (*p == '"') ++p;
  skip();
  if (*p) return CSM_E_BAD_OPTIONS;
  *has_opts = true;
  return 0;
}

// Returns a buffer the module allocated to the module itself. A null buffer, or a module without
// release_buffer, makes this a no-op, so callers need not test first.
void give_back(csm_chain *c, csm_buffer *b) {
  if (b && c->entry->ops->release_buffer) c->entry->ops->release_buffer(c->instance, b, &c->st);
}

// A transport callback that failed: the status it left in the control
// block (the driver's) stands; without one, code.
int32_t tp_failed(asf_control_block *cb, int32_t code) {
  // These two values mean that the callback recorded no error of its own; any other status is more
  // precise than the generic code and must not be overwritten.
  if (cb->status == ASF_ST_DONE || cb->status == ASF_ST_RUNNING) return fail(cb, code);
  return -1;
}

// Writes a whole block for the handshake or the end.
int32_t write_all(asf_control_block *cb, csm_chain *c, csm_buffer *b) {
  // A module may ask for a send without producing anything; that counts as written.
  if (!b || b->size == 0) return 0;
  int32_t n = c->tp.write(c->tp.ctx, b);
  if (n < 0) return tp_failed(cb, CSM_E_TP_WRITE);
  // There is no resumption here as there is in csm_send, so a partial write is an error.
  if (n != b->size) return fail(cb, CSM_E_TP_WRITE);
  return 0;
}

// On success the block belongs to the transport and must go back through release_input; success
// without a block is treated as a failed read.
int32_t read_block(asf_control_block *cb, csm_chain *c, csm_buffer **in) {
  *in = nullptr;
  if (c->tp.read(c->tp.ctx, in) < 0 || !*in) return tp_failed(cb, CSM_E_TP_READ);
  return 0;
}

// Clears the caller's pointer as well, so a second call on the same variable does nothing.
void release_input(csm_chain *c, csm_buffer **in) {
  if (*in) c->tp.release(c->tp.ctx, *in);
  *in = nullptr;
}

// Frees only the chain's own memory. The instance has to be ended or aborted before, because the
// chain holds the pointer to it.
void destroy_chain(csm_chain *c) {
  if (!c) return;
  free(c->conn_options);
  delete c;
}

// The opening handshake of the chain's module on its side.
int32_t handshake(asf_control_block *cb, csm_chain *c, csm_conn_info *info, int32_t begin_flags,
                  int32_t *pending) {
  csm_entry *e = c->entry;
  // Options given in the connection's text replace those of the configuration entry; the two are
  // not merged.
  char *opts = c->conn_options ? c->conn_options : e->conn_options;
  csm_buffer *in = nullptr;
  bool sent = false;
  // The accepting side has nothing to answer until the peer has spoken, so its first module call
  // already gets a block, while the connecting side starts with a null input.
  if (c->side == 1 && read_block(cb, c, &in) != 0) return -1;
  for (;;) {
    csm_buffer *out = nullptr;
    int32_t rc = c->side == 0
                     ? e->ops->begin_connect(&c->instance, e->module, info, in, &out, begin_flags,
                                             opts, &c->st)
                     : e->ops->begin_accept(&c->instance, e->module, info, in, &out, opts, &c->st);
    if (rc != 0) {
      release_input(c, &in);
      return fail_status(cb, &c->st);
    }
    // Copied because giving a buffer back passes the same st to the module again.
    int32_t s = c->st.status;
    if (s == CSM_ST_FINISHED || s == CSM_ST_FINISHED_DATA) {
      release_input(c, &in);
      give_back(c, out);
      *pending = s == CSM_ST_FINISHED_DATA;
      return 0;
    }
    if (s == CSM_ST_SEND_WAIT || s == CSM_ST_SEND_AGAIN) {
      int32_t w = write_all(cb, c, out);
      give_back(c, out);
      if (w != 0) {
        release_input(c, &in);
        return -1;
      }
      sent = true;
      // The module has more to say before the peer answers: it is called again at once with the
      // same input, which is therefore not released yet.
      if (s == CSM_ST_SEND_AGAIN) continue;
      release_input(c, &in);
      if (read_block(cb, c, &in) != 0) return -1;
      continue;
    }
    if (s == CSM_ST_WAIT) {
      give_back(c, out);
      // The accepting side begins by reading, so a connecting side that waits before it has sent
      // anything would leave both ends waiting for each other.
      if (c->side == 0 && !sent) {
        release_input(c, &in);
        return fail(cb, CSM_E_NEEDS_INPUT);
      }
      release_input(c, &in);
      if (read_block(cb, c, &in) != 0) return -1;
      continue;
    }
    release_input(c, &in);
    csm_arg a[2] = {csm_text_arg(e->name), csm_num_arg(s)};
    return fail(cb, CSM_E_BAD_STATUS, a, 2);
  }
}

// Drops the instance without a closing exchange. It does nothing when there is no instance, so it
// can follow a handshake that failed early or an end that already completed.
void abort_instance(csm_chain *c) {
  if (c->instance && c->entry && c->entry->ops && c->entry->ops->abort) {
    // The module gets a writable copy, not the constant itself.
    char reason[sizeof k_abort_reason];
    memcpy(reason, k_abort_reason, sizeof reason);
    c->entry->ops->abort(&c->instance, reason, &c->st);
  }
  c->instance = nullptr;
}

// Common start of both sides: 0 connects, 1 accepts. *out stays null unless everything succeeds,
// and each failure after the allocations undoes the instance, the chain and the context, so the
// caller has nothing to free.
int32_t start(asf_control_block *cb, csm_context **out, int32_t side, csm_set *set,
              const char *text, csm_conn_info *info, int32_t begin_flags, const csm_transport *tp) {
  *out = nullptr;
  if (!text) return fail(cb, CSM_E_NO_TEXT);
  if (!set) return fail(cb, CSM_E_NO_CONFIG);
  if (!tp || !tp->write || !tp->read || !tp->release)
    return fail(cb, side == 1 ? CSM_E_ACCEPT_NO_TP : CSM_E_TP_MISSING);
  std::string name, opts;
  bool has_opts = false;
  int32_t rc = parse_text(text, &name, &opts, &has_opts);
  if (rc != 0) return fail(cb, rc);
  csm_entry *e = csm_find_entry(set, name.c_str());
  if (!e) {
    csm_arg a = csm_text_arg(name.c_str());
    return fail(cb, CSM_E_NOT_CONFIGURED, &a, 1);
  }
  // One module per connection: a group may hold only one.
  if (e->members.size() > 1) {
    csm_arg a = csm_num_arg(1);
    return fail(cb, CSM_E_GENERAL, &a, 1);
  }
  // A group with a single member stands for that member; from here on the member's module and
  // options are used.
  if (!e->members.empty()) e = e->members.front();
  csm_error err;
  csm_clear_error(&err);
  if (csm_start_module(e, &err) != 0) {
    csm_error_to_control(cb, &err);
    return -1;
  }
  // Checked before anything is allocated, since handshake calls the entry point for its side
  // without testing it.
  if ((side == 0 && !e->ops->begin_connect) || (side == 1 && !e->ops->begin_accept))
    return fail(cb, CSM_E_MODULE);
  csm_chain *c = new csm_chain{};
  c->set = set;
  c->entry = e;
  c->side = side;
  c->tp = *tp;
  // has_opts decides, not the length of the string: without options conn_options stays null and
  // handshake falls back to those of the entry.
  if (has_opts) c->conn_options = strdup(opts.c_str());
  csm_context *cx = static_cast<csm_context *>(calloc(1, sizeof(csm_context)));
  if (!cx || (has_opts && !c->conn_options)) {
    free(cx);
    destroy_chain(c);
    return fail(cb, ASF_E_NOMEM);
  }
  cx->chain = c;
  cx->state = CSM_CX_STARTING;
  int32_t pending = 0;
  if (handshake(cb, c, info, begin_flags, &pending) != 0) {
    // The handshake may have created an instance before it failed. The abort needs the chain's
    // entry, so it comes before destroy_chain.
    abort_instance(c);
    destroy_chain(c);
    free(cx);
    return -1;
  }
  int32_t flags = 3;
  if (e->ops->query_flags && e->ops->query_flags(c->instance, &flags, &c->st) != 0) {
    // Turned into the control block's error first, because abort_instance hands the same st to the
    // module.
    int32_t r = fail_status(cb, &c->st);
    abort_instance(c);
    destroy_chain(c);
    free(cx);
    return r;
  }
  // The wrap and unwrap bits come from the module's answer, or from the default when it has no
  // query_flags. A keep bit survives only if both that answer and the entry's module_flags have
  // it.
  cx->flags = flags & (CSM_FLAG_WRAP | CSM_FLAG_UNWRAP |
                       (e->module_flags & (CSM_FLAG_KEEP_A | CSM_FLAG_KEEP_B)));
  // Set when the module finished the handshake already holding data; the first csm_receive then
  // unwraps before it reads from the transport.
  cx->pending = pending;
  cx->state = CSM_CX_READY;
  *out = cx;
  return 0;
}

// Takes the chain's lock itself, so it must not be called while chain_wrap or chain_unwrap holds
// it: the mutex is not recursive.
void drop_out(csm_context *cx) {
  if (cx->out && cx->out_module) {
    std::lock_guard<std::mutex> g(cx->chain->lock);
    give_back(cx->chain, cx->out);
  } else if (cx->out) {
    free(cx->out);  // the view over the caller's block
  }
  cx->out = nullptr;
  cx->out_module = 0;
  cx->out_written = 0;
}

// A block passed through unchanged is not freed here: the pointer then refers to the input or to
// the context's own view, which are released elsewhere.
void drop_unwrapped(csm_context *cx) {
  if (cx->unwrapped && cx->unwrapped_module) {
    std::lock_guard<std::mutex> g(cx->chain->lock);
    give_back(cx->chain, cx->unwrapped);
  }
  cx->unwrapped = nullptr;
  cx->unwrapped_module = 0;
}

// One wrap of the caller's block: 0 output complete, 1 more output for the
// same input, -1 an error in cb.
int32_t chain_wrap(asf_control_block *cb, csm_context *cx, const void *data, int32_t size) {
  csm_chain *c = cx->chain;
  if (!c) return fail(cb, CSM_E_NO_CHAIN);
  std::lock_guard<std::mutex> g(c->lock);
  csm_buffer in{const_cast<void *>(data), size};
  // The peer's answer to a status 3, the module's next input: held until
  // the module has taken it, given back to the transport on every way out.
  struct held_answer {
    csm_chain *c;
    csm_buffer *b = nullptr;
    ~held_answer() { release_input(c, &b); }
  } answer{c};
  for (;;) {
    if (c->ended || !c->entry->ops->wrap) {
      // The caller's data passes the module unchanged.
      csm_buffer *view = static_cast<csm_buffer *>(malloc(sizeof(csm_buffer)));
      if (!view) return fail(cb, ASF_E_NOMEM);
      *view = csm_buffer{const_cast<void *>(data), size};
      cx->out = view;
      cx->out_module = 0;
      return 0;
    }
    csm_buffer *out = nullptr;
    if (c->entry->ops->wrap(c->instance, &in, &out, &c->st) != 0) {
      // The module withdraws from the connection: ended is set for both directions, and the next
      // turn of the loop passes this same block on unchanged.
      if (c->st.detail == CSM_DETAIL_BOW_OUT) {
        give_back(c, out);
        c->ended = 1;
        continue;
      }
      give_back(c, out);
      return fail_status(cb, &c->st);
    }
    int32_t s = c->st.status;
    if (s == CSM_ST_FINISHED || s == CSM_ST_FINISHED_DATA) {
      // The output stays the module's property; out_module makes drop_out give it back instead of
      // freeing it.
      cx->out = out;
      cx->out_module = 1;
      return s == CSM_ST_FINISHED_DATA ? 1 : 0;
    }
    if (s == CSM_ST_SEND_AGAIN || s == CSM_ST_SEND_WAIT) {
      int32_t w = write_all(cb, c, out);
      give_back(c, out);
      if (w != 0) return -1;
      if (s == CSM_ST_SEND_WAIT) {
        // The answer is the module's next input; its output then goes on
        // by the same rules.
        release_input(c, &answer.b);
        if (read_block(cb, c, &answer.b) != 0) return -1;
        in = *answer.b;
      }
      continue;
    }
    give_back(c, out);
    if (s == CSM_ST_WAIT) return fail(cb, CSM_E_CHAIN_RESULT);
    csm_arg a[2] = {csm_text_arg(c->entry->name), csm_num_arg(s)};
    return fail(cb, CSM_E_BAD_STATUS, a, 2);
  }
}

// One unwrap of the current input (an empty block when null): 0 output
// complete, 1 more output from the same input, 2 more input needed.
int32_t chain_unwrap(asf_control_block *cb, csm_context *cx) {
  csm_chain *c = cx->chain;
  if (!c) return fail(cb, CSM_E_NO_CHAIN);
  std::lock_guard<std::mutex> g(c->lock);
  cx->view = csm_buffer{nullptr, 0};
  // Without an input, as on the first receive after a handshake that left data pending, the module
  // gets an empty block and delivers what it already holds.
  csm_buffer *in = cx->input ? cx->input : &cx->view;
  for (;;) {
    if (c->ended || !c->entry->ops->unwrap) {
      cx->unwrapped = in;
      cx->unwrapped_module = 0;
      return 0;
    }
    csm_buffer *out = nullptr;
    if (c->entry->ops->unwrap(c->instance, in, &out, &c->st) != 0) {
      give_back(c, out);
      if (c->st.detail == CSM_DETAIL_BOW_OUT) {
        c->ended = 1;
        // The block the module declined goes to the caller as it came, and later blocks skip the
        // module.
        cx->unwrapped = in;
        cx->unwrapped_module = 0;
        return 0;
      }
      return fail_status(cb, &c->st);
    }
    int32_t s = c->st.status;
    if (s == CSM_ST_FINISHED || s == CSM_ST_FINISHED_DATA) {
      cx->unwrapped = out;
      cx->unwrapped_module = 1;
      return s == CSM_ST_FINISHED_DATA ? 1 : 0;
    }
    if (s == CSM_ST_SEND_AGAIN || s == CSM_ST_SEND_WAIT) {
      // An answer for the peer, written at once: then the module is called
      // again, with the same input (4) or the next transport block (3).
      int32_t w = write_all(cb, c, out);
      give_back(c, out);
      if (w != 0) return -1;
      if (s == CSM_ST_SEND_WAIT) {
        release_input(c, &cx->input);
        if (read_block(cb, c, &cx->input) != 0) return -1;
        in = cx->input;
      }
      continue;
    }
    give_back(c, out);
    // The block was too little for an output; csm_receive releases it and reads the next one.
    if (s == CSM_ST_WAIT) return 2;
    csm_arg a[2] = {csm_text_arg(c->entry->name), csm_num_arg(s)};
    return fail(cb, CSM_E_BAD_STATUS, a, 2);
  }
}

}  // namespace

int32_t csm_start_connect(asf_control_block *cb, csm_context **out, csm_set *set,
                          const char *csm_text, csm_conn_info *info, int32_t begin_flags,
                          const csm_transport *tp) {
  return start(cb, out, 0, set, csm_text, info, begin_flags, tp);
}

int32_t csm_start_accept(asf_control_block *cb, csm_context **out, csm_set *set,
                         const char *csm_text, csm_conn_info *info, const csm_transport *tp) {
  return start(cb, out, 1, set, csm_text, info, 0, tp);
}

// Wraps and writes one block. On ASF_ST_INTERRUPTED the caller must call again with the same
// address and size and leave the block untouched until the call succeeds, since a passed-through
// output points straight into it.
int32_t csm_send(asf_control_block *cb, csm_context *cx, const void *data, int32_t size) {
  if (!data || size <= 0) return fail(cb, ASF_E_BAD_REQUEST);
  if (!cx) return fail(cb, CSM_E_NO_CONTEXT);
  for (;;) {
    switch (cx->state) {
      case CSM_CX_READY:
        cx->app_start = data;
        cx->app_size = size;
        cx->state = CSM_CX_WRAPPING;
        break;
      case CSM_CX_WRAPPING: {
        int32_t r = chain_wrap(cb, cx, data, size);
        if (r < 0) {
          cx->phase = 0;
          cx->state = CSM_CX_READY;
          return -1;
        }
        // Phase 2 records that the module has more output for this block, so that after the write
        // the machine wraps again instead of finishing.
        cx->phase = r == 1 ? 2 : 0;
        cx->out_written = 0;
        cx->state = CSM_CX_WRITING;
        break;
      }
      case CSM_CX_WRITING: {
        csm_chain *c = cx->chain;
        // Resumes after what has gone out: with 60 of 100 bytes written, the rest starts at offset
        // 60 and is 40 long.
        csm_buffer rest{static_cast<unsigned char *>(cx->out->data) + cx->out_written,
                        cx->out->size - cx->out_written};
        int32_t n = rest.size ? c->tp.write(c->tp.ctx, &rest) : 0;
        if (n < 0) {
          // In phase 2 the module is still in the middle of the block, so a new one cannot be
          // started and the context is unusable for further sends.
          cx->state = cx->phase == 2 ? CSM_CX_BROKEN : CSM_CX_READY;
          drop_out(cx);
          return tp_failed(cb, CSM_E_TP_WRITE);
        }
        if (n < rest.size) {
          cx->out_written += n;
          cb->status = ASF_ST_INTERRUPTED;
          cx->state = CSM_CX_WRITE_AGAIN;
          return -1;
        }
        drop_out(cx);
        if (cx->phase == 2) {
          cx->state = CSM_CX_WRAPPING;
          break;
        }
        cx->state = CSM_CX_READY;
        return 0;
      }
      case CSM_CX_WRITE_AGAIN:
        // Only the address and size can be compared. The wrapped output is kept and writing
        // continues from it, because wrapping again would run the same data through the module
        // twice.
        if (data != cx->app_start || size != cx->app_size) {
          cx->state = CSM_CX_BROKEN;
          return fail(cb, CSM_E_OTHER_BUFFER);
        }
        cx->state = CSM_CX_WRITING;
        break;
      default:
        return fail(cb, CSM_E_CONTEXT_STATE);
    }
  }
}

// Delivers one unwrapped block. The view points into memory of the module or the transport and
// holds only until the next receive, end or abort on this context.
int32_t csm_receive(asf_control_block *cb, csm_context *cx, csm_buffer **view) {
  if (!view) return fail(cb, ASF_E_BAD_REQUEST);
  if (!cx) return fail(cb, CSM_E_NO_CONTEXT);
  csm_chain *c = cx->chain;
  for (;;) {
    switch (cx->state) {
      case CSM_CX_READY:
        if (cx->pending) {
          cx->pending = 0;
          cx->state = CSM_CX_UNWRAPPING;
          break;
        }
        // The previous view ends here, not when it was returned, because the caller may have been
        // reading from it until now.
        drop_unwrapped(cx);
        release_input(c, &cx->input);
        cx->state = CSM_CX_READING;
        break;
      case CSM_CX_READING: {
        csm_buffer *in = nullptr;
        if (c->tp.read(c->tp.ctx, &in) < 0 || !in) {
          cx->state = CSM_CX_READY;
          return tp_failed(cb, CSM_E_TP_READ);
        }
        cx->input = in;
        cx->state = CSM_CX_UNWRAPPING;
        break;
      }
      case CSM_CX_UNWRAPPING: {
        // In phase 2 the caller has had the previous output; it goes back before the module is
        // asked for the next one, and before chain_unwrap takes the lock.
        if (cx->phase == 1 || cx->phase == 2) drop_unwrapped(cx);
        int32_t r = chain_unwrap(cb, cx);
        if (r < 0) {
          release_input(c, &cx->input);
          // In the failed state sends and receives are refused, but csm_end still runs the closing
          // exchange; after other errors the next receive starts afresh.
          cx->state = cb->status == CSM_E_NOT_THROUGH ? CSM_CX_UNWRAP_FAILED : CSM_CX_READY;
          return -1;
        }
        if (r == 2) {
          release_input(c, &cx->input);
          cx->phase = 1;
          cx->state = CSM_CX_READING;
          break;
        }
        cx->view = *cx->unwrapped;
        *view = &cx->view;
        if (r == 1) {
          // The input is kept for the next call, which enters directly at unwrapping. Until the
          // remaining outputs are fetched, csm_send refuses with a state error.
          cx->phase = 2;
          cx->state = CSM_CX_UNWRAPPING;
          return 0;
        }
        // The view of a passed-through input keeps the input until the
        // next receive; a module output lets the input go now.
        if (cx->unwrapped_module) release_input(c, &cx->input);
        cx->phase = 0;
        cx->state = CSM_CX_READY;
        return 0;
      }
      default:
        cx->state = CSM_CX_BROKEN;
        return fail(cb, CSM_E_CONTEXT_STATE);
    }
  }
}

namespace {
// The buffers go first because releasing them needs the chain's entry and transport. The instance
// is left to the callers, which deal with it beforehand.
void free_context(csm_context *cx) {
  drop_out(cx);
  drop_unwrapped(cx);
  if (cx->chain) release_input(cx->chain, &cx->input);
  destroy_chain(cx->chain);
  free(cx);
}
}  // namespace

// Orderly end. On success the context is freed; on an error of the exchange it stays with the
// caller, marked broken, and csm_abort can still free it.
int32_t csm_end(asf_control_block *cb, csm_context *cx) {
  if (!cx || !cx->chain) return 0;
  // A half-written block or outputs not yet fetched rule out a closing exchange, which would cut
  // into the module's data.
  if (cx->state != CSM_CX_READY && cx->state != CSM_CX_UNWRAP_FAILED) {
    cx->state = CSM_CX_BROKEN;
    return fail(cb, CSM_E_CONTEXT_STATE);
  }
  drop_unwrapped(cx);
  release_input(cx->chain, &cx->input);
  csm_chain *c = cx->chain;
  csm_entry *e = c->entry;
  csm_buffer *in = nullptr;
  int32_t rc = 0;
  // Skipped when the module has bowed out or has no end function; the instance is then dropped by
  // the abort after the loop.
  while (!c->ended && c->instance && e->ops->end) {
    csm_buffer *out = nullptr;
    if (e->ops->end(&c->instance, in, &out, &c->st) != 0) {
      release_input(c, &in);
      rc = fail_status(cb, &c->st);
      break;
    }
    int32_t s = c->st.status;
    if (s == CSM_ST_FINISHED || s == CSM_ST_FINISHED_DATA) {
      give_back(c, out);
      release_input(c, &in);
      // The module has finished with its instance, so the abort_instance below must find none.
      c->instance = nullptr;
      break;
    }
    if (s == CSM_ST_SEND_WAIT || s == CSM_ST_SEND_AGAIN) {
      int32_t w = write_all(cb, c, out);
      give_back(c, out);
      if (w != 0) {
        rc = -1;
        break;
      }
      // Called again at once without reading; the current input stays valid for that call.
      if (s == CSM_ST_SEND_AGAIN) continue;
    } else if (s != CSM_ST_WAIT) {
      give_back(c, out);
      csm_arg a[2] = {csm_text_arg(e->name), csm_num_arg(s)};
      rc = fail(cb, CSM_E_BAD_STATUS, a, 2);
      break;
    }
    release_input(c, &in);
    if (read_block(cb, c, &in) != 0) {
      rc = -1;
      break;
    }
  }
  if (rc != 0) {
    cx->state = CSM_CX_BROKEN;
    return -1;
  }
  // A module that bowed out has no end of its own: its instance is dropped.
  abort_instance(c);
  c->ended = 1;
  free_context(cx);
  return 0;
}

// Ends the context in any state, without the module's closing exchange and without reporting an
// error. A null context is accepted.
int32_t csm_abort(asf_control_block *, csm_context *cx) {
  if (!cx) return 0;
  // Outputs go back to the module while its instance still exists.
  drop_out(cx);
  // After this, the drops inside free_context find nothing left, so no buffer reaches the module
  // once its instance is gone.
  drop_unwrapped(cx);
  if (cx->chain) abort_instance(cx->chain);
  free_context(cx);
  return 0;
}
