// What the change requests (field updates, deletes, moves, copies, links, downloads and uploads)
// take from messaging and the search extension, which are built later: the container rules run
// on a delete, the users' unread tables of conferences, the blocked-download rules and the
// scheduler fields of a calendar event. Each slot answers its default until its owner installs
// its own: no rule fires, everything counts as read and nothing is recorded, no file is blocked,
// no field may change while an event form is being filled in.
//
// Threads: the task thread only, in the session's own task.
#pragma once

#include <cstdint>

struct tOCB;
struct tItemRec;

// What the actions of rules that fired made of a delete.
inline constexpr int kRuleDeleteGoesOn = 0;
inline constexpr int kRuleDeleteRefused = 1108;
inline constexpr int kRuleDeleteHandled = -1;

// What a request's container rules (send, open, an explicit run) collected for an item.
struct tRequestRules {
  int32_t fired = 0;    // a rule held: its actions wait for runRules
  int32_t refuse = 0;   // the request is refused (1108)
  int32_t changed = 0;  // the item record was changed (in the caller's copy)
  int32_t moved = 0;    // the actions move or delete the item
};
// Rule events the requests raise; an explicit run carries its own event and its actions run as
// the manual event.
inline constexpr int32_t kRuleEventSend = 1;
inline constexpr int32_t kRuleEventOpen = 5;
inline constexpr int32_t kRuleEventManual = 10;
inline constexpr int kRuleRefused = 1108;

struct tChangeServices {
  // The container's rules of the event on the item (changes of its record made in *item; the
  // item's open object or null): 0, with what they collected in *rules. Default: nothing fires.
  int (*collectRules)(int32_t event, tOCB* container, tOCB* object, tItemRec* item,
                      tRequestRules* rules) = nullptr;
  // Carries out what collectRules kept for the container, as the event, with the user's
  // identity: 0 or 1110 (actions failed). Default 0.
  int (*runRules)(int32_t event, tOCB* container, tOCB* object, int32_t index,
                  tItemRec* item) = nullptr;
  // Runs the container's rules with the trigger (3: delete) on the item: 0 (*fired 1 when rules
  // fired) or an error, which the caller reports and passes over. Default: 0, nothing fires.
  int (*applyRules)(tOCB* container, const tItemRec& item, int32_t trigger,
                    int32_t* fired) = nullptr;
  // Runs the actions of the rules that fired with the user's identity: kRuleDeleteGoesOn,
  // kRuleDeleteRefused, kRuleDeleteHandled (the item was taken care of) or an error.
  int (*executeRuleActions)(tOCB* container, const tItemRec& item) = nullptr;
  // 1 when the user has not read the conference's item (default 0: read).
  int (*confUnRead)(tOCB* conference, const tItemRec& item) = nullptr;
  // A conference's unread table cleared, its read mark at mark (0: all unread). Default 0.
  int (*confClrAll)(const tItemRec& conference, uint32_t mark) = nullptr;
  // The item of a conference marked read (reverse: the listing runs backwards) or unread.
  int (*confClrUnRead)(tOCB* conference, const tItemRec& item, int32_t reverse) = nullptr;
  int (*confSetUnRead)(tOCB* conference, const tItemRec& item) = nullptr;
  // The user's current system id for a conference (the read mark of "all read"). Default 0.
  uint32_t (*currentSysID)(const tItemRec& conference) = nullptr;
  // 1107 when the file (its 4-byte type and creator and its name) is blocked for the user,
  // else 0. Default 0.
  int (*checkBlockedDownload)(const uint8_t* typeCreator, const uint8_t* name) = nullptr;
  // Non-zero when the field of an update request belongs to the scheduler of a calendar event
  // form and may change while the form is still being filled in. Default 0.
  int (*schedulerPickerField)(tOCB* form, const uint8_t* request) = nullptr;
};
// Installs the services; a default-constructed record restores the defaults.
void SetChangeServices(const tChangeServices& services);
const tChangeServices& ChangeServices();
