// Rule evaluation: when something happens to an item of a container with compiled rules, the
// container's conditions of that event are walked, the rules that hold are found and their
// actions collected into one record. Changes of the item record take effect at once; the rest
// is carried out by the caller: at delivery by the link (refuse, discard, mark read, forwards),
// otherwise by ExecuteStandardUserActions. Problems go to the container's rules log.
//
// Threads: the task of the event; evaluation yields only inside store calls.
#pragma once

#include <cstdint>

#include "messaging/rules/ruletables.h"
#include "store/item/itemrecs.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"

struct tOCB;

enum tRuleEvent : int32_t {
  kRuleDelivery = 0,
  kRuleSend = 1,
  kRuleCreate = 2,
  kRuleDelete = 3,
  kRuleMove = 4,
  kRuleOpen = 5,
  kRuleManual = 10,
};

inline constexpr int kRuleBadTest = 1017;
inline constexpr int kRuleActionsFailed = 1110;

// Where a reply's or a script's text comes from.
enum tReplySource : int32_t { kReplyText = 0, kReplyNone = 1, kReplyDocument = 2, kReplyAttachment = 3 };

// The actions collected for one item.
struct tCallerActions {
  uint32_t writeItem = 0;
  uint32_t deleteItem = 0;
  int32_t readState = 0;  // 1 mark unread, -1 mark read
  uint32_t doNotDeliver = 0;
  uint32_t stop = 0;
  uint32_t autoReply = 0;
  uint32_t replyAndRefuse = 0;
  int32_t replySource = kReplyText;
  uint8_t replyText[256] = {0};
  int16_t actionNumber = 0;
  tOLink replyLink;
  uint8_t replyTitle[30] = {0};
  uint32_t forward8 = 0;
  tNameID forward8Target;
  uint8_t forward8Address[202] = {0};
  uint32_t move = 0;
  uint32_t folderAction = 0;
  uint8_t folderName[64] = {0};
  tOLink folderLink;
  tNameID owner;
  uint32_t forward6 = 0;
  uint32_t forward7 = 0;
  tNameID forwardTarget;
  uint8_t forwardAddress[202] = {0};
  uint32_t notify = 0;
  tNameID notifyTarget;
  uint32_t replyToAddress = 0;
  tNameID replyAddress;
  uint8_t replyAddressText[202] = {0};
  uint32_t script = 0;
  uint32_t helper = 0;
  uint8_t helperName[32] = {0};
};

// The search of an item's parts the text and form-data conditions use, provided by the search
// primitives: 0 and *found (1 when the item matches), or an error. option names the part
// searched (the To, Cc, To-or-Cc names, the sender, the name, the subject, the attachments, the
// content, the history, the form data); test is the comparison; text is upper-cased.
struct tRuleSearchServices {
  // second: the name of the Internet header tested (kSearchHeader), else unused.
  int (*searchObject)(const tItemRec& item, tOCB* object, int32_t option, int32_t test,
                      const uint8_t* text, int32_t number, int32_t field, const uint8_t* second,
                      int32_t* found) = nullptr;
  // The batch script of a rule action, run on the item's object: the script's source (the
  // action's text, the rule document's long text at the action's number, or a document linked
  // to the rule), as the collected actions give it.
  int32_t (*runScript)(tOCB* object, const tCallerActions& actions) = nullptr;
  // A rule's reply to the message on behalf of `from` (to the message's sender, or with `to` to
  // that address): the body by the reply source of the actions. Null: none is sent.
  int (*reply)(tOCB* message, const tNameID& from, const tNameID* to, const uint8_t* address,
               const tCallerActions& actions) = nullptr;
  // Tells the user's new-mail listeners of the item in the container (its name). Null: nobody.
  void (*notify)(const tNameID& user, tOCB* container, const tItemRec& item) = nullptr;
  // Whether the name is an Internet address. Null: none is.
  int (*isInternetName)(const tNameID& name) = nullptr;
  // Starts the helper application named (length-prefixed) for the item's object. Null: none.
  int (*helper)(const uint8_t* name, tOCB* object) = nullptr;
  // Forwards the delivered message to the rule's target: Part of the notices; null: none made.
  int (*forward)(tOCB* message, const tNameID& owner, const tNameID& target,
                 const uint8_t* address, int32_t variant, const tItemRec* item) = nullptr;
  // Whether an automatic response (forNDN: a refusal) may answer the message. Null: it may.
  int (*allowResponse)(tOCB* message, const tItemRec* item, int32_t forNDN) = nullptr;
};
void SetRuleSearchServices(const tRuleSearchServices& services);
const tRuleSearchServices& RuleSearchServices();

// Search options of the parts.
enum tRuleSearchOption : int32_t {
  kSearchTo = 1, kSearchCc = 2, kSearchRecipients = 3, kSearchFrom = 4, kSearchName = 5,
  kSearchSubject = 6, kSearchAttachments = 7, kSearchContent = 8, kSearchHistory = 9,
  kSearchFormData = 10, kSearchHeader = 11,
};

// A condition's search of the item through the item search (the searchObject service): the
// option names the part, the test is the match kind, the number the history action or the form
// value compared, field the form field, second the Internet header's name.
int SearchRulePart(const tItemRec& item, tOCB* object, int32_t option, int32_t test,
                   const uint8_t* text, int32_t number, int32_t field, const uint8_t* second,
                   int32_t* found);
// The search options of such a search: 0, or 1017 for an option that names no part.
struct tSearchOptions;
int RuleSearchOptions(int32_t option, int32_t test, int32_t number, int32_t field,
                      tSearchOptions* options);

// Walks the container's conditions of the event for the item: always 0; *applied 1 when a rule
// held and set an action (collected in *actions, item-record changes made in *item).
int ApplyRules(int32_t event, tOCB* container, tItemRec* item, tOCB* object, int32_t* applied,
               tCallerActions* actions);
// 1 when the condition holds for the item (an error is logged and does not hold).
int RuleApplies(const tListRule& condition, tOCB* container, const tItemRec& item, tOCB* object);
int IsNumericTest(int32_t test);
// Carries out what the item record does not hold (write-back, script, forwards, delete or read
// state and move): 0, or 1110 when the last of the write-back, delete, read-state change and
// move that ran failed.
int ExecuteStandardUserActions(int32_t event, int32_t applied, tCallerActions* actions,
                               tOCB* container, tOCB* object, int32_t index, tItemRec* item,
                               const tNameID& user);

// The delivery's rules: what the link is to do with the new item (refuse it, discard it, add it
// read); the forwards are sent at once. 1 when a rule held and set an action.
struct tDeliveryOutcome {
  int32_t reject = 0;
  int32_t discard = 0;
  int32_t markRead = 0;
  // Move the delivery into the folder or conference the rule names (found at compile time);
  // a conference is entered with the rules' owner as the sender.
  int32_t move = 0;
  tOLink moveTo;
  tNameID owner;
};
// recipient: on whose behalf replies go out (the container's user).
int DeliveryRules(tOCB* container, tOCB* message, const tItemRec& item, const tNameID& recipient,
                  tDeliveryOutcome* out);

// A request's rules (Send, Open, an explicit run): collected for the item first (its record
// changed in *item), carried out later by the same task. What was collected:
struct tRuleRun {
  int32_t fired = 0;    // a rule held and set an action
  int32_t refuse = 0;   // do not deliver: the request is refused (1108)
  int32_t changed = 0;  // the item record was changed
  int32_t moved = 0;    // the item is to be moved (or deleted) by the actions
};
int CollectRules(int32_t event, tOCB* container, tOCB* object, tItemRec* item, tRuleRun* run);
// Carries out what CollectRules kept for the container (as `event`): 0 or 1110. The user's
// identity acts (replies, forwards). Nothing kept: 0.
int RunCollectedRules(int32_t event, tOCB* container, tOCB* object, int32_t index,
                      tItemRec* item);
// What the Delete rules make of the delete: it goes on, it is refused (1108), or the item was
// taken care of (moved).
inline constexpr int kDeleteGoesOn = 0;
inline constexpr int kDeleteRefused = 1108;
inline constexpr int kDeleteHandled = -1;
// The delete request's two slots: the Delete rules collected for the item, then carried out.
int DeleteApplyRules(tOCB* container, const tItemRec& item, int32_t trigger, int32_t* fired);
int DeleteExecuteRuleActions(tOCB* container, const tItemRec& item);
