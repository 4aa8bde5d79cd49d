/*
 * Validates replication administration requests, packs them into payloads and sends them as
 * commands over the current SQL connection. A typical operation keeps a call object on its stack,
 * lets begin test the connection and convert the object name, copies its lists, checks names and
 * sizes, and passes the build result to send. That order matters, since later steps read what
 * earlier ones left in the call object. Results are int32_t codes with VRX_OK for success, and
 * list operations can also point the caller at the offending node of its own list. vrx_connect
 * sets up the connection the others need.
 */
#include "replication_api/vrx_api.h"

#include <stdlib.h>
#include <string.h>

#include "net/sqlhosts.h"
#include "replication_api/vrx_names.h"
#include "replication_api/vrx_payload.h"
#include "replication_api/vrx_sql.h"

namespace {

enum {
  CONNECT_TEXT_ROOM = 255,  // "@" and at most 254 bytes of server name
  DEC_DIGITS_MAX = 16,
};

// What one operation holds between its start and its end: the locale
// context, the converted object name, the list copies and the payload. Its
// end releases all of them, on every path.
struct call {
  vrx_locale_ctx ctx{};
  // True once ctx has been opened. Operations that never run begin, such as server_link and
  // vrx_prune_errors, leave it false, and the destructor then does not touch ctx.
  bool open = false;
  char name[VRX_LIST_NAME_ROOM]{};
  // These lists are converted copies that end with the operation, so a failing node handed back to
  // the caller must be looked up in the caller's list, never here.
  vrx_participant *parts = nullptr;
  vrx_name_node *names = nullptr;
  unsigned char *payload = nullptr;
  int32_t len = 0;

  call() = default;
  // A copied call would hold the same raw pointers and release them a second time.
  call(const call &) = delete;
  call &operator=(const call &) = delete;
  ~call() {
    if (open) vrx_close_locale(&ctx);
    vrx_free_participants(parts);
    vrx_free_name_list(names);
    // The vrx_build functions fill payload, so what they leave here must be a malloc block or
    // null.
    free(payload);
  }
};

// Connection check, locale context and the converted object name.
int32_t begin(call *c, const char *name) {
  if (!vrx_sql_connected()) return VRX_NO_CONNECTION;
  if (int32_t r = vrx_open_locale(&c->ctx)) return r;
  // Set before the conversion, so that a name that fails to convert still gets its context closed
  // by the destructor.
  c->open = true;
  return vrx_convert_name(&c->ctx, c->name, name, VRX_LIMIT_NAME);
}

// With fail_as 0 the checker's own code is returned; any other value replaces every failure code,
// so the caller learns which kind of object was badly named but not why.
int32_t check_name(call *c, const char *name, int32_t fail_as) {
  const int32_t r = vrx_check_identifier(&c->ctx, name, VRX_IDENT_MAX);
  return r == VRX_OK || fail_as == 0 ? r : fail_as;
}

// Sends the built payload (a build result other than 0 is returned as is).
int32_t send(call *c, int32_t built, int32_t command, int32_t *index) {
  // Callers run the builder as an argument of this call. Payload and length are therefore read
  // through c in the body, after the builder has finished; passed as arguments of their own, they
  // could be evaluated before it.
  if (built != VRX_OK) return built;
  return vrx_send_command(command, c->payload, c->len, index);
}

// Tells whether a result is one of those whose index points at a list entry. The count n is
// written by hand at the callers and must follow the size of their arrays.
bool listed(int32_t result, const int32_t *results, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (results[i] == result) return true;
  return false;
}

// Nothing here resets *failed on success or on errors that concern no node, so a caller who wants
// to tell these apart must set it to null beforehand.
template <class T>
void set_failed(const T **failed, const T *node) {
  if (failed != nullptr) *failed = node;
}

bool has_entry(const char *name) {
  sqlhosts_entry entry;
  // Only success matters: the entry itself is dropped, and any nonzero result counts as no entry.
  return sqlhosts_read_entry(0, name, &entry) == 0;
}

// The list check with 44 reported as `bad`; the failing node is set.
int32_t check_names(call *c, const vrx_name_node *list, int32_t bad,
                    const vrx_name_node **failed) {
  int32_t at = 0;
  // The check runs on the copies while the position is applied to the caller's list, which relies
  // on the copy keeping the order of the nodes.
  int32_t r = vrx_check_name_list(&c->ctx, c->names, &at);
  if (r == VRX_OK) return r;
  if (r == VRX_BAD_NAME) r = bad;
  set_failed(failed, vrx_nth_name(list, at));
  return r;
}

// base is the size the list is added to and differs by operation: name_list passes 25,
// vrx_define_group 39. A list that does not fit is reported as VRX_BAD_NAME, with the node at the
// reported position.
int32_t names_fit(const vrx_name_node *list, int32_t base, const vrx_name_node **failed) {
  int32_t at = 0;
  if (vrx_names_fit(base, list, &at)) return VRX_OK;
  set_failed(failed, vrx_nth_name(list, at));
  return VRX_BAD_NAME;
}

// Measured on the converted copies, which are what is sent (a conversion
// can lengthen a select); the failing node is the caller's.
int32_t parts_fit(const call *c, const vrx_participant *list, int32_t base,
                  const vrx_participant **failed) {
  int32_t at = 0;
  if (vrx_participants_fit(base, c->parts, &at)) return VRX_OK;
  set_failed(failed, vrx_nth_participant(list, at));
  return VRX_BAD_PARTICIPANT;
}

// check_select and primary are handed to the checker unchanged; only vrx_define_repl supplies a
// primary rule, the other callers pass null.
int32_t check_parts(call *c, const vrx_participant *list, int32_t check_select,
                    const vrx_conflict_rule *primary, const vrx_participant **failed) {
  int32_t at = 0;
  const int32_t r = vrx_check_participants(&c->ctx, c->parts, &at, check_select, primary);
  if (r != VRX_OK) set_failed(failed, vrx_nth_participant(list, at));
  return r;
}

// Operations that name one object and nothing else.
int32_t name_only(const char *name, int32_t fail_as, int32_t command) {
  call c;
  if (int32_t r = begin(&c, name)) return r;
  // The converted name is checked because that is the one the payload carries.
  if (int32_t r = check_name(&c, c.name, fail_as)) return r;
  return send(&c, vrx_build_name_only(&c.payload, &c.len, c.name), command, nullptr);
}

// Operations that name one object and a list of servers.
int32_t name_list(const char *name, const vrx_name_node *list, const vrx_name_node **failed,
                  int32_t name_fail, int32_t list_fail, int32_t command, const int32_t *results,
                  int32_t nresults) {
  // name_fail and list_fail let each operation report a bad object name and a bad list entry under
  // its own codes. The list size is tested last, after the entries have passed as names.
  call c;
  if (int32_t r = begin(&c, name)) return r;
  if (int32_t r = vrx_copy_name_list(&c.ctx, &c.names, list)) return r;
  if (int32_t r = check_name(&c, c.name, name_fail)) return r;
  if (int32_t r = check_names(&c, list, list_fail, failed)) return r;
  if (int32_t r = names_fit(list, 25, failed)) return r;
  int32_t index = 0;
  const int32_t r = send(&c, vrx_build_name_list(&c.payload, &c.len, c.name, c.names), command,
                         &index);
  // index is meaningful only for the results the operation lists; for others *failed stays as it
  // was.
  if (listed(r, results, nresults)) set_failed(failed, vrx_nth_name(list, index));
  return r;
}

// Operations on an error-table entry: the name as given is checked, the
// converted one is sent.
int32_t error_ref(const char *name, int32_t sequence, int32_t command) {
  call c;
  if (int32_t r = begin(&c, name)) return r;
  if (int32_t r = vrx_check_identifier(&c.ctx, name, VRX_IDENT_MAX)) return r;
  return send(&c, vrx_build_error_ref(&c.payload, &c.len, c.name, sequence), command, nullptr);
}

// Connect and disconnect server: the name goes out as the caller gave it.
int32_t server_link(const char *name, int32_t command) {
  if (!vrx_sql_connected()) return VRX_NO_CONNECTION;
  // The null test has to come before the sqlhosts lookup, which takes the name as its key.
  if (name == nullptr) return VRX_BAD_NAME;
  if (!has_entry(name)) return VRX_NO_SQLHOSTS;
  // begin is skipped because the name is not converted; the object serves only to hold and free
  // the payload.
  call c;
  return send(&c, vrx_build_name_only(&c.payload, &c.len, name), command, nullptr);
}

// Start and stop of the whole system carry no payload, so neither a call object nor a builder is
// needed.
int32_t whole_system(int32_t command) {
  if (!vrx_sql_connected()) return VRX_NO_CONNECTION;
  return vrx_send_command(command, nullptr, 0, nullptr);
}

// A null schedule or one of type VRX_SCHED_NONE passes without being checked. The detailed code is
// lost here; callers report VRX_BAD_SCHEDULE.
bool schedule_fails(const vrx_schedule *s) {
  return s != nullptr && s->type != VRX_SCHED_NONE && vrx_check_schedule(s) != VRX_OK;
}

// Bytes that the rules add to a replicate payload beyond their type words.
int32_t rule_bytes(const vrx_repl_def *def) {
  int32_t n = 0;
  // Two procedure rules add 266 bytes, so vrx_define_repl then measures its participants from 47 +
  // 266 = 313.
  if (def->primary != nullptr && def->primary->type == VRX_RULE_PROCEDURE) n += 133;
  if (def->secondary != nullptr && def->secondary->type == VRX_RULE_PROCEDURE) n += 133;
  return n;
}

// Digit counts from 0 to 16 pass, 17 does not; a sign of -1 is refused whatever the count.
bool bad_time(const datetime_value *t) {
  return t->dec.sign == -1 || t->dec.count < 0 || t->dec.count > DEC_DIGITS_MAX;
}

}  // namespace

// Positions count from 1. Position 0 or below also yields the head, and one past the end yields
// null, so callers must know that an index was really set before using it.
const vrx_participant *vrx_nth_participant(const vrx_participant *list, int32_t pos) {
  for (int32_t i = 1; list != nullptr && i < pos; ++i) list = list->next;
  return list;
}

const vrx_name_node *vrx_nth_name(const vrx_name_node *list, int32_t pos) {
  for (int32_t i = 1; list != nullptr && i < pos; ++i) list = list->next;
  return list;
}

int32_t vrx_define_repl(const char *name, const vrx_repl_def *def, int32_t flags,
                        const vrx_participant *list, const vrx_participant **failed) {
  call c;
  if (int32_t r = begin(&c, name)) return r;
  // The schedule and rule variables are given to the copy function together with copy, and
  // copy.primary and copy.schedule are read afterwards, so all of them must live until send
  // returns.
  vrx_repl_def copy;
  vrx_schedule schedule;
  vrx_conflict_rule primary, secondary;
  if (int32_t r = vrx_copy_repl_def(&c.ctx, &copy, def, &schedule, &primary, &secondary))
    return r;
  if (int32_t r = vrx_copy_participants(&c.ctx, &c.parts, list)) return r;
  if (int32_t r = check_name(&c, c.name, 0)) return r;
  // The list is required, checked and measured only under this flag.
  const bool with_list = (flags & VRX_CALL_PARTICIPANTS) != 0;
  if (with_list) {
    if (list == nullptr) return VRX_NO_PARTICIPANTS;
    // Participants are checked before the definition, so when both are wrong the participant is
    // reported. The primary rule comes from the converted copy.
    if (int32_t r = check_parts(&c, list, 1, copy.primary, failed)) return r;
  }
  if (int32_t r = vrx_check_repl_def(&copy)) return r;
  if (with_list) {
    // Measured only now because rule_bytes relies on the rule types of a definition that has
    // passed its check.
    if (int32_t r = parts_fit(&c, list, 47 + rule_bytes(&copy), failed)) return r;
  }
  int32_t index = 0;
  const int32_t r = send(&c, vrx_build_define_repl(&c.payload, &c.len, c.name, flags, c.parts, &copy),
                         VRX_CMD_DEFINE_REPL, &index);
  static const int32_t named[] = {6, 7, 18, 19, 22, 29, 37, 38, 39};
  // These nine results have index name a participant.
  if (listed(r, named, 9)) set_failed(failed, vrx_nth_participant(list, index));
  return r;
}

int32_t vrx_modify_repl(const char *name, const vrx_repl_def *def) {
  call c;
  if (int32_t r = begin(&c, name)) return r;
  vrx_repl_def copy;
  vrx_schedule schedule;
  vrx_conflict_rule primary, secondary;
  if (int32_t r = vrx_copy_repl_def(&c.ctx, &copy, def, &schedule, &primary, &secondary))
    return r;
  if (int32_t r = check_name(&c, c.name, VRX_BAD_REPL)) return r;
  // A change is checked by its own function, not by the one for a full definition, and the
  // schedule is then tested separately.
  if (int32_t r = vrx_check_repl_change(&copy)) return r;
  if (schedule_fails(copy.schedule)) return VRX_BAD_SCHEDULE;
  return send(&c, vrx_build_modify_repl(&c.payload, &c.len, c.name, &copy), VRX_CMD_MODIFY_REPL,
              nullptr);
}

int32_t vrx_start_repl(const char *name, const vrx_name_node *servers, int32_t,
                       const vrx_name_node **failed) {
  // For these two results index names a server of the list. The unnamed int32_t parameter is
  // ignored, here and in the other operations that take one.
  static const int32_t named[] = {33, 30};
  return name_list(name, servers, failed, VRX_BAD_REPL, VRX_BAD_LISTED_SERVER, VRX_CMD_START_REPL,
                   named, 2);
}

int32_t vrx_stop_repl(const char *name, const vrx_name_node *servers, int32_t,
                      const vrx_name_node **failed) {
  static const int32_t named[] = {33, 30};
  // A badly formed list entry is VRX_BAD_SERVER here, whereas the other callers of name_list use
  // VRX_BAD_LISTED_SERVER.
  return name_list(name, servers, failed, VRX_BAD_REPL, VRX_BAD_SERVER, VRX_CMD_STOP_REPL, named,
                   2);
}

int32_t vrx_delete_repl(const char *name) {
  return name_only(name, VRX_BAD_REPL, VRX_CMD_DELETE_REPL);
}
int32_t vrx_suspend_repl(const char *name) {
  return name_only(name, VRX_BAD_REPL, VRX_CMD_SUSPEND_REPL);
}
int32_t vrx_resume_repl(const char *name) {
  return name_only(name, VRX_BAD_REPL, VRX_CMD_RESUME_REPL);
}

int32_t vrx_participate_repl(const char *name, int32_t action, const vrx_participant *list,
                             const vrx_participant **failed) {
  call c;
  if (int32_t r = begin(&c, name)) return r;
  if (int32_t r = vrx_copy_participants(&c.ctx, &c.parts, list)) return r;
  if (int32_t r = check_name(&c, c.name, VRX_BAD_REPL)) return r;
  // Only the low byte selects the action, so higher bits do not matter: 0x0201 is treated as 1.
  const int32_t act = action & 0xFF;
  // An unknown action shares the code of a missing list, so VRX_NO_PARTICIPANTS does not prove
  // that the list was null.
  if (list == nullptr || (act != VRX_ACTION_ADD && act != VRX_ACTION_DELETE))
    return VRX_NO_PARTICIPANTS;
  // The select check is requested only when participants are added.
  if (int32_t r = check_parts(&c, list, act == VRX_ACTION_ADD, nullptr, failed)) return r;
  if (int32_t r = parts_fit(&c, list, 27, failed)) return r;
  int32_t index = 0;
  const int32_t r = send(&c, vrx_build_participate_repl(&c.payload, &c.len, c.name, act, c.parts),
                         VRX_CMD_PARTICIPATE_REPL, &index);
  if (r == VRX_BAD_SERVER) set_failed(failed, vrx_nth_participant(list, index));
  return r;
}

int32_t vrx_modify_replmode(const char *name, const vrx_participant *list,
                            const vrx_participant **failed) {
  call c;
  if (int32_t r = begin(&c, name)) return r;
  if (int32_t r = vrx_copy_participants(&c.ctx, &c.parts, list)) return r;
  if (list == nullptr) return VRX_NO_PARTICIPANTS;
  // A mode change asks for no select check, hence the 0, and has no rule to pass.
  if (int32_t r = check_parts(&c, list, 0, nullptr, failed)) return r;
  if (int32_t r = parts_fit(&c, list, 27, failed)) return r;
  int32_t index = 0;
  const int32_t r = send(&c, vrx_build_modify_replmode(&c.payload, &c.len, c.name, c.parts),
                         VRX_CMD_MODIFY_REPLMODE, &index);
  if (r == VRX_BAD_SERVER) set_failed(failed, vrx_nth_participant(list, index));
  return r;
}

namespace {
// The queue named for a set flag, as the caller gave it.
int32_t check_queue(call *c, const vrx_queue_name *queue) {
  // A set flag without a queue is a bad name, caught before queue->name is read.
  if (queue == nullptr) return VRX_BAD_NAME;
  return vrx_check_identifier(&c->ctx, queue->name, VRX_IDENT_MAX);
}

// Define and modify server share their start: copy, name check.
int32_t serv_start(call *c, const char *name, const vrx_serv_def *def, vrx_serv_def *copy,
                   vrx_queue_name *send_q, vrx_queue_name *recv_q) {
  // send_q and recv_q belong to the caller, as copy does, because they must outlast this function
  // until the payload is built.
  if (int32_t r = begin(c, name)) return r;
  if (int32_t r = vrx_copy_serv_def(&c->ctx, copy, def, send_q, recv_q)) return r;
  return check_name(c, c->name, 0);
}
}  // namespace

int32_t vrx_define_serv(const char *name, const vrx_serv_def *def) {
  call c;
  vrx_serv_def copy;
  vrx_queue_name send_q, recv_q;
  if (int32_t r = serv_start(&c, name, def, &copy, &send_q, &recv_q)) return r;
  if (def->flags & VRX_SERV_SENDQ) {
    if (int32_t r = check_queue(&c, def->send_queue)) return r;
  }
  if (def->flags & VRX_SERV_RECVQ) {
    if (int32_t r = check_queue(&c, def->recv_queue)) return r;
  }
  // The sqlhosts lookup uses the name as given, while the payload carries the converted one.
  if (!has_entry(name)) return VRX_NO_SQLHOSTS;
  // The mask covers bits 1 to 5: high_flags 0x01 passes, 0x02 or 0x21 is refused.
  if (def->high_flags & 0x3e) return VRX_BAD_HIGH_FLAGS;
  if (def->flags & VRX_SERV_SYNC) {
    if (int32_t r = vrx_check_identifier(&c.ctx, def->sync_server, VRX_IDENT_MAX)) return r;
    if (!has_entry(def->sync_server)) return VRX_NO_SQLHOSTS;
    // A server cannot synchronize from itself. Both names are compared byte for byte as the caller
    // gave them, before any conversion.
    if (strcmp(def->sync_server, name) == 0) return VRX_SYNC_IS_SELF;
  }
  return send(&c, vrx_build_serv_def(&c.payload, &c.len, c.name, &copy), VRX_CMD_DEFINE_SERV,
              nullptr);
}

int32_t vrx_modify_serv(const char *name, const vrx_serv_def *def) {
  call c;
  vrx_serv_def copy;
  vrx_queue_name send_q, recv_q;
  if (int32_t r = serv_start(&c, name, def, &copy, &send_q, &recv_q)) return r;
  if (def->flags & VRX_SERV_RECVQ) {
    if (int32_t r = check_queue(&c, def->recv_queue)) return r;
  }
  // The payload writes the send queue whenever its flag is set.
  if ((def->flags & VRX_SERV_SENDQ) && def->send_queue == nullptr) return VRX_BAD_NAME;
  if (!has_entry(name)) return VRX_NO_SQLHOSTS;
  return send(&c, vrx_build_serv_def(&c.payload, &c.len, c.name, &copy), VRX_CMD_MODIFY_SERV,
              nullptr);
}

int32_t vrx_modify_servmode(const char *name, int32_t mode) {
  call c;
  if (int32_t r = begin(&c, name)) return r;
  // The mode is tested before the name, so a call with both wrong reports VRX_BAD_MODE.
  if (mode != VRX_SERVMODE_READONLY && mode != VRX_SERVMODE_PRIMARY) return VRX_BAD_MODE;
  if (int32_t r = check_name(&c, c.name, 0)) return r;
  if (!has_entry(name)) return VRX_NO_SQLHOSTS;
  return send(&c, vrx_build_modify_servmode(&c.payload, &c.len, c.name, mode),
              VRX_CMD_MODIFY_SERVMODE, nullptr);
}

int32_t vrx_delete_serv(const char *name) {
  return name_only(name, VRX_BAD_SERVER, VRX_CMD_DELETE_SERV);
}

int32_t vrx_suspend_serv(const char *name, const vrx_name_node *servers, int32_t,
                         const vrx_name_node **failed) {
  // Suspend takes index as a list position for result 37, resume for 33; the two arrays are not
  // interchangeable.
  static const int32_t named[] = {37};
  return name_list(name, servers, failed, VRX_BAD_SERVER, VRX_BAD_LISTED_SERVER,
                   VRX_CMD_SUSPEND_SERV, named, 1);
}

int32_t vrx_resume_serv(const char *name, const vrx_name_node *servers, int32_t,
                        const vrx_name_node **failed) {
  static const int32_t named[] = {33};
  return name_list(name, servers, failed, VRX_BAD_SERVER, VRX_BAD_LISTED_SERVER,
                   VRX_CMD_RESUME_SERV, named, 1);
}

int32_t vrx_participate_group(const char *name, int32_t action, const vrx_name_node *replicates,
                              const vrx_name_node **failed) {
  call c;
  if (int32_t r = begin(&c, name)) return r;
  if (int32_t r = vrx_copy_name_list(&c.ctx, &c.names, replicates)) return r;
  if (int32_t r = check_name(&c, c.name, 0)) return r;
  const int32_t act = action & 0xFF;
  if (act != VRX_ACTION_ADD && act != VRX_ACTION_DELETE) return VRX_BAD_GROUP_ACTION;
  // The same malformed replicate name is reported under a different code depending on whether it
  // was to be added or deleted.
  const int32_t bad = act == VRX_ACTION_ADD ? VRX_BAD_REPL : VRX_BAD_DELETED_REPL;
  if (int32_t r = check_names(&c, replicates, bad, failed)) return r;
  // Unlike names_fit, this test also takes the group name, and it measures the converted texts.
  // The position is again applied to the caller's list.
  if (int32_t at = 0; !vrx_group_names_fit(c.name, c.names, &at)) {
    set_failed(failed, vrx_nth_name(replicates, at));
    return VRX_BAD_NAME;
  }
  int32_t index = 0;
  const int32_t r =
      send(&c, vrx_build_participate_group(&c.payload, &c.len, c.name, act, c.names),
           VRX_CMD_PARTICIPATE_GROUP, &index);
  static const int32_t named[] = {8, 10, 25, 26, 31, 36};
  if (listed(r, named, 6)) set_failed(failed, vrx_nth_name(replicates, index));
  return r;
}

int32_t vrx_define_group(const char *name, int32_t flags, const vrx_name_node *replicates,
                         const vrx_schedule *schedule, const vrx_name_node **failed) {
  call c;
  if (int32_t r = begin(&c, name)) return r;
  if (int32_t r = vrx_copy_name_list(&c.ctx, &c.names, replicates)) return r;
  if (int32_t r = check_name(&c, c.name, 0)) return r;
  if (int32_t r = check_names(&c, replicates, VRX_BAD_REPL, failed)) return r;
  if (schedule_fails(schedule)) return VRX_BAD_SCHEDULE;
  // With neither ordering flag set, the group becomes sequential; flags that already hold either
  // one go out unchanged.
  if ((flags & (VRX_GROUP_SEQUENTIAL | VRX_GROUP_PARALLEL)) == 0) flags |= VRX_GROUP_SEQUENTIAL;
  if (int32_t r = names_fit(replicates, 39, failed)) return r;
  int32_t index = 0;
  const int32_t r =
      send(&c, vrx_build_define_group(&c.payload, &c.len, c.name, flags, c.names, schedule),
           VRX_CMD_DEFINE_GROUP, &index);
  static const int32_t named[] = {25, 31, 36};
  // A schedule error concerns a replicate only when index is not 0. Without that test vrx_nth_name
  // would turn 0 into the head and blame the first replicate.
  if (listed(r, named, 3) || (r == VRX_BAD_SCHEDULE && index != 0))
    set_failed(failed, vrx_nth_name(replicates, index));
  return r;
}

int32_t vrx_delete_group(const char *name) {
  return name_only(name, VRX_BAD_GROUP, VRX_CMD_DELETE_GROUP);
}

int32_t vrx_start_group(const char *name, const vrx_name_node *servers, int32_t,
                        const vrx_name_node **failed) {
  static const int32_t named[] = {33, 10};
  return name_list(name, servers, failed, VRX_BAD_GROUP, VRX_BAD_LISTED_SERVER,
                   VRX_CMD_START_GROUP, named, 2);
}

int32_t vrx_stop_group(const char *name, const vrx_name_node *servers, int32_t,
                       const vrx_name_node **failed) {
  static const int32_t named[] = {33, 10};
  return name_list(name, servers, failed, VRX_BAD_GROUP, VRX_BAD_LISTED_SERVER,
                   VRX_CMD_STOP_GROUP, named, 2);
}

int32_t vrx_suspend_group(const char *name) {
  return name_only(name, VRX_BAD_GROUP, VRX_CMD_SUSPEND_GROUP);
}
int32_t vrx_resume_group(const char *name) {
  return name_only(name, VRX_BAD_GROUP, VRX_CMD_RESUME_GROUP);
}

int32_t vrx_modify_group(const char *name, int32_t flags, const vrx_schedule *schedule) {
  call c;
  if (int32_t r = begin(&c, name)) return r;
  if (int32_t r = check_name(&c, c.name, VRX_BAD_GROUP)) return r;
  // Called directly and not through schedule_fails, so a null schedule and VRX_SCHED_NONE reach
  // the checker too, and its own code is returned.
  if (int32_t r = vrx_check_schedule(schedule)) return r;
  return send(&c, vrx_build_modify_group(&c.payload, &c.len, c.name, flags, schedule),
              VRX_CMD_MODIFY_GROUP, nullptr);
}

int32_t vrx_prune_errors(const datetime_value *from, const datetime_value *to, int32_t flag) {
  // No name is converted here, so begin is not used and the connection has to be tested
  // separately.
  if (!vrx_sql_connected()) return VRX_NO_CONNECTION;
  if (from == nullptr || bad_time(from)) return VRX_NO_FROM_TIME;
  // The end time may be null. Only its digit count is tested, not its sign, and a bad count shares
  // the code of a bad start time.
  if (to != nullptr && (to->dec.count < 0 || to->dec.count > DEC_DIGITS_MAX))
    return VRX_NO_FROM_TIME;
  call c;
  return send(&c, vrx_build_prune_errors(&c.payload, &c.len, from, to, flag),
              VRX_CMD_PRUNE_ERRORS, nullptr);
}

int32_t vrx_error_reviewed(const char *server, int32_t sequence) {
  return error_ref(server, sequence, VRX_CMD_ERROR_REVIEWED);
}

int32_t vrx_prune_single_error(const char *server, int32_t sequence) {
  return error_ref(server, sequence, VRX_CMD_PRUNE_SINGLE_ERROR);
}

int32_t vrx_move_errortab(const char *name, int32_t flag) {
  call c;
  if (int32_t r = begin(&c, name)) return r;
  // As in error_ref, the name as given is checked and the converted one is sent.
  if (int32_t r = vrx_check_identifier(&c.ctx, name, VRX_IDENT_MAX)) return r;
  return send(&c, vrx_build_move_errortab(&c.payload, &c.len, c.name, flag),
              VRX_CMD_MOVE_ERRORTAB, nullptr);
}

int32_t vrx_start_vrx(void) { return whole_system(VRX_CMD_START_VRX); }
int32_t vrx_stop_vrx(void) { return whole_system(VRX_CMD_STOP_VRX); }

int32_t vrx_connect_serv(const char *name) { return server_link(name, VRX_CMD_CONNECT_SERV); }
int32_t vrx_disconnect_serv(const char *name) {
  return server_link(name, VRX_CMD_DISCONNECT_SERV);
}

int32_t vrx_connect(const char *server) {
  // A null or empty argument falls back to the environment; if that gives nothing either, there is
  // no server to connect to.
  if (server == nullptr || *server == 0) server = getenv("TAVERLINSERVER");
  if (server == nullptr || *server == 0) return VRX_NO_CONNECTION;
  const size_t n = strlen(server);
  // The connection text holds "@" and 254 bytes; a cut name would name
  // another server.
  if (n > CONNECT_TEXT_ROOM - 1) return SQLHOSTS_E_NAME_LONG;
  // connect and status_cell are both required, while a missing disconnect is tolerated below.
  if (vrx_sql.connect == nullptr || vrx_sql.status_cell == nullptr) return VRX_SQL_UNBOUND;
  char text[CONNECT_TEXT_ROOM + 1];
  text[0] = '@';
  // Copies the NUL as well. The longest accepted name, 254 bytes, fills text exactly: 1 + 254 + 1
  // = 256.
  memcpy(text + 1, server, n + 1);
  // The current connection is dropped only after the name and the bindings have passed, so a
  // refused call leaves it in place.
  if (vrx_sql.disconnect != nullptr) vrx_sql.disconnect(VRX_DISCONNECT_CURRENT, nullptr, 0, 0);
  vrx_sql.connect(VRX_CONNECT_LEAD, VRX_CONNECT_NAMED, text, nullptr, nullptr, nullptr);
  // Read after connect, so the result is the status of the new connection and not that of the
  // disconnect.
  return *vrx_sql.status_cell();
}
