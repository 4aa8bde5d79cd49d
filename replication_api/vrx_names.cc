/*
 * Moves caller text into the database locale and then judges it there, with one vrx_locale_ctx
 * shared by both stages. The copy functions measure text in the client locale, convert it through
 * vrx_convert_name and leave the result in records the caller supplies or in lists allocated here.
 * The name checks read text in the database locale, so they belong after the copy, while the
 * context is still open; the rule and schedule checks need no context. Errors from the locale
 * library go through fail(), while other refusals return their result directly and leave
 * ctx->error as it was.
 */
#include "replication_api/vrx_names.h"

#include <stdlib.h>
#include <string.h>

#include "locale/qz_collate.h"
#include "locale/qz_convert.h"
#include "locale/qz_ctype.h"
#include "locale/qz_frame.h"
#include "locale/qz_locale.h"
#include "locale/qz_mbchar.h"
#include "locale/qz_mbstring.h"
#include "locale/qz_setlocale.h"
#include "runtime/env_settings.h"
#include "runtime/text_case.h"

namespace {

enum { CLASS_ALPHA = 0x4, CLASS_DIGIT = 0x8 };

const char *setting(const char *name) {
  // An empty value counts as unset, so the fallback between the two variables covers it as well.
  const char *v = env_get(name);
  return v != nullptr && *v != 0 ? v : nullptr;
}

// The error in the cell of what a failed load left behind (a sentinel, or a
// partly loaded object); a load that left nothing ran out of memory.
int32_t cell_error(void *obj) {
  if (obj == nullptr) return QZ_ENOMEM;
  const int32_t *cell = __qz_ext_errno(obj);
  // A missing or zero cell becomes QZ_EINVAL, because vrx_open_locale takes error 0 to mean
  // success.
  return cell != nullptr && *cell != 0 ? *cell : QZ_EINVAL;
}

int32_t fail(vrx_locale_ctx *ctx, int32_t error) {
  // Several library errors share one result (1 and 14 both give -23103), so the raw number is kept
  // here to tell them apart.
  ctx->error = error;
  return vrx_locale_error(error);
}

bool single_byte(const qz_locale *loc) { return loc->single_byte != 0; }

// Class bits of the character at s in the database locale.
bool has_class(qz_locale *loc, const char *s, int32_t mask) {
  // The cast keeps bytes from 0x80 up from indexing the table with a negative number where char is
  // signed. A mask of several bits matches when one of them is set.
  if (loc->class_table != nullptr)
    return (loc->class_table[static_cast<unsigned char>(*s)] & mask) != 0;
  return __qz_im_ismctype(loc, s, mask) != 0;
}

// Equal over the first 18 bytes (18 characters in a multibyte locale).
bool same_name(qz_locale *loc, const char *a, const char *b) {
  if (single_byte(loc)) return strncmp(a, b, VRX_IDENT_MAX) == 0;
  return qz_full_mbsncmp(loc, a, b, VRX_IDENT_MAX) == 0;
}

// A null rule leaves *slot alone. After an earlier failure the conversion is skipped and *result
// keeps the first error, but the record is still copied and *slot still moves to own.
void copy_rule(vrx_locale_ctx *ctx, int32_t *result, const vrx_conflict_rule *rule,
               vrx_conflict_rule *own, vrx_conflict_rule **slot) {
  if (rule == nullptr) return;
  *own = *rule;
  if (*result == VRX_OK && (rule->type & VRX_RULE_PROCEDURE) != 0)
    *result = vrx_convert_name(ctx, own->procedure, rule->procedure, VRX_LIMIT_PROC);
  *slot = own;
}

// Converts the queue named by *slot into own and points *slot at it.
int32_t copy_queue(vrx_locale_ctx *ctx, vrx_queue_name **slot, vrx_queue_name *own) {
  if (*slot == nullptr) return VRX_OK;
  *own = **slot;
  // The source is read through *slot, so *slot may move to own only after this call; otherwise the
  // name would be converted from its own destination.
  const int32_t r = vrx_convert_name(ctx, own->name, (*slot)->name, VRX_LIMIT_NAME);
  *slot = own;
  return r;
}

}  // namespace

int32_t vrx_locale_error(int32_t error) {
  switch (error) {
    case QZ_EILSEQ:
    case QZ_E2BIG:
      return VRX_LOC_BAD_CHAR;
    case QZ_ENOMEM:
      return VRX_LOC_NO_MEMORY;
    case QZ_EINVAL:
    case QZ_ERANGE:
    case QZ_EBADFILE:
    case QZ_ETOODEEP:
      return VRX_LOC_BAD_SPEC;
    case QZ_ENOFILE:
      return VRX_LOC_NO_FILE;
    default:
      return VRX_BAD_HIGH_FLAGS;
  }
}

int32_t vrx_open_locale(vrx_locale_ctx *ctx) {
  const char *client = setting("CLIENT_LOCALE");
  const char *db = setting("DB_LOCALE");
  // After these two lines either both names are set or both are null, so testing client alone is
  // enough below.
  if (client == nullptr) client = db;
  if (db == nullptr) db = client;
  int32_t error = 0;
  if (client == nullptr) {
    error = QZ_EINVAL;
  } else if (qz_lc_load(&ctx->db, db, nullptr, nullptr) != 0) {
    // The error has to be read out of the object now, since vrx_close_locale unloads it and clears
    // the pointer.
    error = cell_error(ctx->db);
  } else if (qz_lc_load(&ctx->client, client, nullptr, nullptr) != 0) {
    error = cell_error(ctx->client);
  } else if (qz_cv_load(&ctx->cv, db, client, nullptr, nullptr) < 0) {
    error = cell_error(ctx->cv);
  }
  if (error == 0) return VRX_OK;
  // Closing looks at all three pointers, including those whose load was never reached, so the
  // caller must pass them in as null.
  vrx_close_locale(ctx);
  return fail(ctx, error);
}

void vrx_close_locale(vrx_locale_ctx *ctx) {
  if (ctx->db != nullptr) qz_lc_unload(ctx->db);
  if (ctx->client != nullptr) qz_lc_unload(ctx->client);
  if (ctx->cv != nullptr) qz_cv_unload(ctx->cv);
  // Cleared pointers make a second close do nothing, which matters when a caller closes again
  // after a failed open.
  ctx->db = nullptr;
  ctx->client = nullptr;
  ctx->cv = nullptr;
}

int32_t vrx_convert_name(vrx_locale_ctx *ctx, char *dst, const char *src, int32_t limit) {
  const int32_t n = qz_mbsbytes(ctx->client, src);
  // n includes the NUL: with a limit of 72, 72 letters give n = 73 and pass, 73 give 74 and are
  // refused before dst is touched. An empty string gives 1 and passes.
  if (n == 0 || n - 1 > limit) return VRX_BAD_NAME;
  if (ctx->cv == nullptr) {
    // With no converter the text keeps its length, so the check above already ensures that n bytes
    // fit in dst.
    if (qz_mbsncpy(ctx->client, dst, src, n) == nullptr) return fail(ctx, cell_error(ctx->client));
    return VRX_OK;
  }
  qz_cv_state state = {1, 1, 0, 0};
  const char *in = src;
  int32_t left = n;
  char *out = dst;
  // The room includes the terminator. For a limit of 72 it is 73 bytes, so 37 two-byte characters,
  // 74 bytes, cannot fit although their 37 source bytes passed the first check.
  int32_t room = limit + 1;
  int32_t lossy = 0;
  if (qz_cv_mconv(ctx->cv, &state, &in, &left, &out, &room, &lossy) < 0)
    return fail(ctx, cell_error(ctx->cv));
  // The text ends with its converted terminator; a converter that stops at
  // the source's terminator without writing it gets one here, room allowing.
  const int32_t written = static_cast<int32_t>(out - dst);
  if (written == 0 || dst[written - 1] != 0) {
    // For a limit of 72, written = 72 still leaves dst[72] for the NUL; written = 73 has used the
    // whole buffer.
    if (written > limit) return fail(ctx, QZ_E2BIG);
    dst[written] = 0;
  }
  return VRX_OK;
}

int32_t vrx_copy_repl_def(vrx_locale_ctx *ctx, vrx_repl_def *copy, const vrx_repl_def *def,
                          vrx_schedule *own_schedule, vrx_conflict_rule *own_primary,
                          vrx_conflict_rule *own_secondary) {
  *copy = *def;
  // A null schedule needs no step, as the struct copy has already carried the null over. The copy
  // points into the own records, so they must live as long as it does.
  if (def->schedule != nullptr) {
    *own_schedule = *def->schedule;
    copy->schedule = own_schedule;
  }
  int32_t result = VRX_OK;
  copy_rule(ctx, &result, def->primary, own_primary, &copy->primary);
  copy_rule(ctx, &result, def->secondary, own_secondary, &copy->secondary);
  return result;
}

int32_t vrx_copy_participants(vrx_locale_ctx *ctx, vrx_participant **out,
                              const vrx_participant *list) {
  *out = nullptr;
  vrx_participant **tail = out;
  for (const vrx_participant *p = list; p != nullptr; p = p->next) {
    auto *node = static_cast<vrx_participant *>(calloc(1, sizeof(vrx_participant)));
    if (node == nullptr) {
      vrx_free_participants(*out);
      *out = nullptr;
      return VRX_NO_MEMORY;
    }
    *node = *p;
    // The struct copy brought the source's link along; left in place, freeing this list after a
    // failure would run on into the caller's nodes.
    node->next = nullptr;
    *tail = node;
    tail = &node->next;
    // The node is already linked, so a failure in one of these conversions frees it together with
    // the earlier ones. The first failure skips the rest.
    int32_t r = vrx_convert_name(ctx, node->server, p->server, VRX_LIMIT_NAME);
    if (r == VRX_OK) r = vrx_convert_name(ctx, node->database, p->database, VRX_LIMIT_NAME);
    if (r == VRX_OK) r = vrx_convert_name(ctx, node->table, p->table, VRX_LIMIT_NAME);
    if (r == VRX_OK) r = vrx_convert_name(ctx, node->owner, p->owner, VRX_LIMIT_OWNER);
    if (r == VRX_OK) r = vrx_convert_name(ctx, node->select, p->select, VRX_LIMIT_SELECT);
    if (r != VRX_OK) {
      vrx_free_participants(*out);
      *out = nullptr;
      return r;
    }
  }
  return VRX_OK;
}

int32_t vrx_copy_name_list(vrx_locale_ctx *ctx, vrx_name_node **out, const vrx_name_node *list) {
  *out = nullptr;
  vrx_name_node **tail = out;
  for (const vrx_name_node *p = list; p != nullptr; p = p->next) {
    // Only the name is carried over; the zeroed node supplies the null link that ends the list.
    auto *node = static_cast<vrx_name_node *>(calloc(1, sizeof(vrx_name_node)));
    if (node == nullptr) {
      vrx_free_name_list(*out);
      *out = nullptr;
      return VRX_NO_MEMORY;
    }
    *tail = node;
    tail = &node->next;
    const int32_t r = vrx_convert_name(ctx, node->name, p->name, VRX_LIMIT_NAME);
    if (r != VRX_OK) {
      vrx_free_name_list(*out);
      *out = nullptr;
      return r;
    }
  }
  return VRX_OK;
}

int32_t vrx_copy_serv_def(vrx_locale_ctx *ctx, vrx_serv_def *copy, const vrx_serv_def *def,
                          vrx_queue_name *own_send, vrx_queue_name *own_recv) {
  *copy = *def;
  int32_t r = VRX_OK;
  if (def->flags & VRX_SERV_SYNC)
    r = vrx_convert_name(ctx, copy->sync_server, def->sync_server, VRX_LIMIT_NAME);
  // A queue whose flag is not set is not converted, and the copy goes on pointing at the caller's
  // record.
  if (r == VRX_OK && (def->flags & VRX_SERV_SENDQ)) r = copy_queue(ctx, &copy->send_queue, own_send);
  if (r == VRX_OK && (def->flags & VRX_SERV_RECVQ)) r = copy_queue(ctx, &copy->recv_queue, own_recv);
  return r;
}

void vrx_free_participants(vrx_participant *list) {
  while (list != nullptr) {
    // The link must be read before the node that holds it is freed.
    vrx_participant *next = list->next;
    free(list);
    list = next;
  }
}

void vrx_free_name_list(vrx_name_node *list) {
  while (list != nullptr) {
    vrx_name_node *next = list->next;
    free(list);
    list = next;
  }
}

int32_t vrx_check_identifier(vrx_locale_ctx *ctx, const char *name, int32_t max) {
  qz_locale *db = ctx->db;
  const int32_t n = qz_mbsbytes(db, name);
  // An empty name has n = 1 and passes here; the alphabetic test on its first character has to
  // decide it.
  if (n == 0 || n - 1 > max) return VRX_BAD_NAME;
  if (!has_class(db, name, CLASS_ALPHA)) return VRX_BAD_NAME;
  for (const char *p = name; *p != 0;) {
    if (*p != '_' && !has_class(db, p, CLASS_ALPHA | CLASS_DIGIT)) return VRX_BAD_NAME;
    // In a multibyte locale the step covers a whole character, so trailing bytes are not
    // classified by themselves.
    p = single_byte(db) ? p + 1 : qz_full_mbsnext(db, p);
    if (p == nullptr) return VRX_BAD_NAME;
  }
  return VRX_OK;
}

int32_t vrx_check_name_list(vrx_locale_ctx *ctx, const vrx_name_node *list, int32_t *index) {
  int32_t at = 1;
  for (const vrx_name_node *node = list; node != nullptr; node = node->next, ++at) {
    const int32_t r = vrx_check_identifier(ctx, node->name, VRX_IDENT_MAX);
    if (r != VRX_OK) {
      *index = at;
      return r;
    }
    // Each name is compared only with later ones, so each pair is tested once. For a, b, a the
    // result is VRX_DUPLICATE with index 1. The later name has not been checked yet at this point.
    for (const vrx_name_node *later = node->next; later != nullptr; later = later->next) {
      if (same_name(ctx->db, node->name, later->name)) {
        *index = at;
        return VRX_DUPLICATE;
      }
    }
  }
  return VRX_OK;
}

int32_t vrx_check_participants(vrx_locale_ctx *ctx, vrx_participant *list, int32_t *index,
                               int32_t check_select, const vrx_conflict_rule *primary) {
  int32_t at = 1;
  for (vrx_participant *p = list; p != nullptr; p = p->next, ++at) {
    int32_t r = VRX_OK;
    if (vrx_check_identifier(ctx, p->database, VRX_IDENT_MAX) != VRX_OK ||
        vrx_check_identifier(ctx, p->server, VRX_IDENT_MAX) != VRX_OK ||
        vrx_check_identifier(ctx, p->table, VRX_IDENT_MAX) != VRX_OK) {
      r = VRX_BAD_PARTICIPANT;
    }
    if (r == VRX_OK && check_select) {
      const int32_t n = qz_mbsbytes(ctx->db, p->select);
      if (n == 0 || n - 1 > VRX_SELECT_CHECK_MAX) r = VRX_BAD_PARTICIPANT;
    }
    // Server names are compared with their case as given; unlike database and table names they are
    // not lower-cased here.
    for (const vrx_participant *later = p->next; r == VRX_OK && later != nullptr;
         later = later->next) {
      if (same_name(ctx->db, p->server, later->server)) r = VRX_DUPLICATE;
    }
    if (r == VRX_OK) {
      // The default is replaced before the mode tests, and the change stays in the caller's list
      // even if a later check fails.
      if (p->mode == VRX_MODE_DEFAULT) p->mode = VRX_MODE_PRIMARY;
      if (p->mode != VRX_MODE_RECEIVE && p->mode != VRX_MODE_PRIMARY) r = VRX_BAD_MODE;
    }
    // A null primary skips this test, whatever the mode.
    if (r == VRX_OK && (p->mode & VRX_MODE_RECEIVE) && primary != nullptr &&
        primary->type != VRX_RULE_IGNORE) {
      r = VRX_RECEIVE_NOT_IGNORE;
    }
    if (r != VRX_OK) {
      *index = at;
      return r;
    }
    // Reached only when this participant has passed; on a failure further down the list, the
    // earlier ones are already lower-cased.
    text_downshift(p->database);
    text_downshift(p->table);
  }
  return VRX_OK;
}

int32_t vrx_check_schedule(const vrx_schedule *s) {
  if (s == nullptr) return VRX_OK;
  switch (s->type) {
    case VRX_SCHED_IMMEDIATE:
      return VRX_OK;
    case VRX_SCHED_INTERVAL:
      // Here hour and minute are a length of time, not a time of day: 100:30 passes, while 0:00
      // and 1:60 do not.
      return (s->hour == 0 && s->minute == 0) || s->minute > 59 ? VRX_BAD_SCHEDULE : VRX_OK;
    case VRX_SCHED_DAILY:
    case VRX_SCHED_WEEKLY:
    case VRX_SCHED_MONTHLY:
      break;
    default:
      return VRX_BAD_SCHEDULE;
  }
  if (s->hour > 23 || s->minute > 59) return VRX_BAD_SCHEDULE;
  if (s->type == VRX_SCHED_WEEKLY && (s->day < 1 || s->day > 7)) return VRX_BAD_SCHEDULE;
  // VRX_LAST_DAY lies outside 1 to 31, so it needs its own exception.
  if (s->type == VRX_SCHED_MONTHLY && (s->day < 1 || s->day > 31) && s->day != VRX_LAST_DAY)
    return VRX_BAD_SCHEDULE;
  return VRX_OK;
}

namespace {
// The scope and secondary-rule checks shared by define and modify.
int32_t check_rules(const vrx_repl_def *def) {
  const vrx_conflict_rule *primary = def->primary;
  // The primary must not be null here; both callers test it first. Types are compared whole, so
  // only a rule that is exactly VRX_RULE_IGNORE may go without a scope.
  if (primary->type != VRX_RULE_IGNORE &&
      (def->flags & (VRX_DEF_SCOPE_TRANSACTION | VRX_DEF_SCOPE_ROW)) == 0)
    return VRX_NO_SCOPE;
  if (def->secondary != nullptr &&
      !(def->secondary->type == VRX_RULE_PROCEDURE && primary->type == VRX_RULE_TIMESTAMP))
    return VRX_BAD_SECONDARY;
  return VRX_OK;
}
}  // namespace

int32_t vrx_check_repl_def(const vrx_repl_def *def) {
  if (def->primary == nullptr ||
      (def->primary->type & (VRX_RULE_TIMESTAMP | VRX_RULE_PROCEDURE | VRX_RULE_IGNORE)) == 0)
    return VRX_NO_RULE;
  if (int32_t r = check_rules(def)) return r;
  return vrx_check_schedule(def->schedule);
}

int32_t vrx_check_repl_change(const vrx_repl_def *def) {
  // Without a primary rule the change passes at once and a secondary rule is not looked at. The
  // schedule is not checked here in either case.
  if (def->primary == nullptr) return VRX_OK;
  return check_rules(def);
}
