// One recipient's share of a delivery: the local link. It finds the recipient's container (the
// mailbox the user's profile names, or a conference), checks the sender's right to add items
// there, the junk-mail refusal, the container's size rule and the user's disk quota, runs the
// container's delivery rules, adds the item and keeps the books (the profile's counters, the
// conference's highest UID), then sends the receipt and the user's automatic responses and tells
// the sessions. An unsend or delete removes the recipient's item again; a requeue marks it unread
// again.
//
// Threads: the delivery task (or the task that delivers a generated message at once).
#pragma once

#include <cstdint>

#include "store/item/itemrecs.h"
#include "store/record/objtypes.h"

struct tOCB;
struct tUPShared;

// Refusal codes of the link (their texts are the non-delivery notices').
constexpr int kLinkNoSendAccess = 2004;
constexpr int kLinkNotFound = 2012;
constexpr int kLinkNoCalendarAccess = 2017;
constexpr int kLinkTooLarge = 2014;
constexpr int kLinkOverQuota = 2015;
constexpr int kLinkRuleRejected = 2019;

// What the container's delivery rules ask of one new item.
struct tDeliveryRuleActions {
  int32_t reject = 0;    // refuse it: 2019
  int32_t discard = 0;   // drop it quietly: 2013
  int32_t markRead = 0;  // add it read
  // Deliver it into the folder or conference the rule names instead; a conference is entered
  // with the rules' owner as the sender.
  int32_t move = 0;
  tOLink moveTo;
  tNameID owner;
};

// What the link takes from later parts of messaging; tests install their own.
struct tLinkServices {
  // Runs the container's rules for a delivery of the message to the recipient; 1 when actions
  // are pending (in *actions). Null: no rules (nothing pending).
  int (*applyRules)(tOCB* container, tOCB* message, const tItemRec& item,
                    const tNameID& recipient, tDeliveryRuleActions* actions) = nullptr;
  // Whether the name is an internet sender. Null: none is.
  int (*isInternetName)(const tNameID& name) = nullptr;
  // Tells the service sessions of a delivery (event 11): the recipient's client ID, his name when
  // it carries a service name (class word bit 9; else null) and his class. Null: no services.
  void (*notifyServices)(int32_t event, uint32_t clientID, const tNameID* service,
                         int32_t nameClass) = nullptr;
  // The new-mail notify table hears of the new item of the container (its link and the name it
  // is shown by). Null: no table.
  void (*checkNotify)(const tOLink& container, const uint8_t* displayName,
                      const tItemRec& item) = nullptr;
  // One item for the gateway whose account mailbox is the folder (urgent: item flag bit 6).
  // Null: no gateways.
  void (*gwCounterCheck)(int16_t volume, int32_t dirID, int32_t urgent) = nullptr;
  // Whether a refused posting to a conference from an off-site sender (an extended or internet
  // name) gets its non-delivery line. Null: it does not.
  int (*offSiteConfNDNs)() = nullptr;
  // The automatic forward or page (page 1) of the delivered message for the recipient, with the
  // item's icon and the option the recipient's profile gives it. Null: SendAutoForward.
  int (*autoForward)(tOCB* message, const tNameID& recipient, int32_t icon, int32_t page,
                     int32_t option, const tItemRec* item) = nullptr;
  // A calendar event for a user whose profile names no calendar: makes the user's calendar in
  // his folder (volume, directory ID) when the post office creates calendars, and names it in
  // the profile; 1 when one was made, else 0. Null: none is made (the event goes to the mailbox).
  int (*autoCreateCalendar)(int16_t volume, int32_t dirID, tUPShared* profile) = nullptr;
};
void SetLinkServices(const tLinkServices& services);
const tLinkServices& LinkServices();

// Monitor codes and statistics events of a delivery.
constexpr int32_t kLinkEventMail = 9;
constexpr int32_t kLinkEventConference = 16;
// The service event of a delivery.
constexpr int32_t kLinkServiceNewItem = 11;


// 1 when the response setting holds for the priority: 1 always, 2 for Urgent (1) only.
int ApplyHardRule(int32_t setting, int32_t priority);

// The link (see above): 0 and *linked 1 for a new item, 0 and *linked 0 when there was nothing
// (more) to link or an unsend removed the item, or a refusal code. `generated` says the message
// was made by this server (only then does a System sender pass without the access check). A
// conference's refusal of an off-site sender's posting is quiet (2013, a console line) unless
// offSiteConfNDNs says otherwise.
int LocalMsgLink(tOCB* message, const tNameID& sender, const tNameID& recipient, uint16_t options,
                 tItemRec* item, uint16_t type, int32_t action, int32_t* linked,
                 int32_t generated);
