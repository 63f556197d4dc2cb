// The delivery pass: one work record of the mail transfer agent carried out. It opens the stored
// message, walks its recipients (mail lists expanded, information-only names, the sender's own
// copy through a list, special addresses, duplicates and the sender's recipient limit left out),
// links the message into each remaining recipient's container, collects the refusals into one
// non-delivery notice for the sender, and deletes the message when nothing links to it.
//
// A recipient that already holds the message is not linked again, so a record delivered again
// after a crash (the queue journal gives it back) reaches nobody twice.
//
// Threads: the delivery task only; one DeliverMsg at a time.
#pragma once

#include <cstdint>

#include "messaging/mta/mtaqueue.h"
#include "messaging/notices/msgcb.h"

struct tOCB;

// Refusals of a recipient's link besides the store's own codes.
constexpr int kTooManyRecipients = 2005;
constexpr int kUnknownAddressType = 2003;
constexpr int kSpecialNoLink = 2012;

// The one notice of the message being delivered.
extern tQVMsgCB NDNMsgCB;

// What the pass takes from later parts of messaging; tests install their own.
struct tDeliveryServices {
  // One recipient's share of the record (the local delivery link): 0 and *linked 1 for a new
  // link, 0 and *linked 0 when there was nothing (more) to link, or a refusal code. Null: the
  // built-in link (LocalMsgLink, messaging/delivery/msglink.h).
  int (*makeMsgLink)(tOCB* message, const tNameID& sender, const tNameID& recipient,
                     uint16_t options, tItemRec* item, uint16_t type, int32_t action,
                     int32_t* linked) = nullptr;
  // A message addressed to the batch administration runs as a script; null: it is reported and
  // nothing runs.
  void (*runBatchScript)(tOCB* message, const uint8_t* subject) = nullptr;
};
void SetDeliveryServices(const tDeliveryServices& services);
const tDeliveryServices& DeliveryServices();

// Carries out one record; failures are reported and become lines of the notice.
void DeliverMsg(const tMTARec& record);
// Delivers a generated message at once to its one recipient (nothing for a suppressed block or
// one that never got a text).
void SendNDN(tQVMsgCB* block);
// The number of To, Cc and Bcc names of the message.
int32_t MessageRecipients(tOCB* message);
// 1 when the special address was handled (the message ran as a script), else 0.
int DoSpecialAddress(const uint8_t* name, tOCB* message);
// "MTA: name '...' <class> " on the console.
void MTANameLog(tOCB* object, const tNameID& name);

// Installs the agent, the delivery pass and the notices where the server takes them: the
// messaging seam's submission, the delivery service of the queues. The engine calls it at
// start-up.
void InstallMessaging();
