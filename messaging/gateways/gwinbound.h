// The inbound builder of a gateway run: turns the parts of one item the gateway client downloaded
// from the peer (subject, envelope, sender, recipients, body parts, form data, attachments with
// both forks, history) into a local message and hands it to the mail agent for delivery.
//
// An item is collected in memory and written to the store only when it is complete: the message
// (and its attachment files) is created in the first local recipient's folder, filled, closed and
// queued in one step; any failure deletes what that step created, so the store never keeps half
// an item, and the item stays on the peer (its end answers the error). An item that ends
// incomplete or malformed writes nothing.
//
// The peer is outside input: its sender never becomes a local entry (a name "of this site" coming
// back stays a remote name; a system or client-id name class is not trusted), only names the
// peer marks for delivery here are looked up in the local directory, and an item carrying this
// post office's site ID or a history that has passed through this site or gateway is refused.
//
// Threads: the session task of the run.
#pragma once

#include <cstdint>

#include "store/item/itemrecs.h"

struct tGWSessCB;
struct tBuildMsgCB;

// Codes of the builder.
constexpr int kGWSameSiteID = 1063;
constexpr int kGWTooLarge = 2014;
constexpr int kGWNoRecipient = 2008;

// What the run tells the builder of its gateway: its name (length-prefixed, at most 39
// characters), its largest inbound body in kilobytes (0 none) and its account's identity (the
// mailbox whose mail goes back to the peer: a notice to a peer's sender is put there; none when
// its home volume is 0).
// Mail to the batch administration is put in the account's mailbox and taken as the import
// option says: 0 accept, 1 only from the peer's own site, 2 refuse.
struct tGWInboundConfig {
  uint8_t gatewayName[40] = {0};
  int32_t bodyLimitK = 0;
  tNameID account;
  int16_t batchImport = 2;
};

// The run's session from the peer's login reply: 0 with *session, 1063 when the peer has this
// post office's site ID, 3001 when memory is short.
int GWClientConstructor(const uint8_t* loginReply, const tGWInboundConfig& config,
                        tGWSessCB** session);
// Ends the run's session: batch administration mail held during the run is released.
void GWClientDestructor(tGWSessCB* session);
// Told of each run's peer once its login is accepted: the running gateway's name, the peer's
// site ID and name (length-prefixed), and its calendar flag. Default: nobody.
extern void (*gGWPeerLoginProc)(const uint8_t* gatewayName, int32_t siteID, const uint8_t* name,
                                int32_t calendars);
// The peer's session data (object -3, a whole object-data reply) for the run's session: handed
// with the client ID of the running gateway's account (a gateway renamed by its peer's login
// keeps it) and the peer's character set to the hook. Default: nobody.
void GWSessionData(tGWSessCB* session, const uint8_t* reply);
extern void (*gGWSessionDataProc)(uint32_t accountCID, const uint8_t* reply, uint16_t charset);
// An item's builder from its open reply; *builder null when memory is short. 0. A plain file
// of the peer becomes a file object in its first local recipient's folder (no mail is queued for
// it); a remote-administration object is a stub whose parts all go to the extension host.
int GWObjConstructor(tGWSessCB* session, const uint8_t* openReply, tBuildMsgCB** builder);
// One object-data part (kQVPRecordSize bytes) of the item.
void GWObjHandlePart(tBuildMsgCB* builder, const uint8_t* part);
// Ends the item with the client's result (0 complete) and frees the builder: 0 when the item was
// taken in (queued, answered by a non-delivery notice, or refused for good: a loop or this site's
// ID) and may be confirmed on the peer; else the error, nothing written. Recipients that could
// not be resolved go back to the sender in a notice (through the gateway's account); an item of
// this site's own ID is reported to the administrator with its recipients and route. An item
// none of whose names could be delivered and whose notice could not be made stays on the peer
// (2008).
int GWObjDestructor(tBuildMsgCB* builder, int result);
// A queued item is paced to the delivery: while the mail queue is a quarter full
// (MTAQueueBehind) the run waits for the delivery, at most 500 waits an item, so that it is not
// stopped for a low queue while the delivery falls behind. One wait: false when it cannot wait.
// Default: 2 ms of the task kernel's time (false outside it).
extern bool (*gGWWaitForDelivery)();

// Flushes what the items taken in since the last call wrote (each item's message or file and
// its folder, and the mail queue's entries of the messages, which are submitted unsynced), so
// that they survive a power loss: the run calls it before it confirms them on the peer, which
// then deletes them. 0, or the error (the items are then not confirmed).
int GWFlushTaken(tGWSessCB* session);
// The same flush in two steps: GWStartFlushTaken starts it and answers at once (0, or the error:
// the items are then not confirmed); GWFlushEnded tells its end: kGWFlushRunning while it runs
// (with wait the task waits for the end while the others run), then 0 or its error (0 when none
// was started). One at a time: while one has not been ended, the next start answers
// kGWFlushBusy and starts nothing.
int GWStartFlushTaken(tGWSessCB* session);
int GWFlushEnded(tGWSessCB* session, bool wait);
constexpr int kGWFlushRunning = -1;
constexpr int kGWFlushBusy = 1017;  // the store's "operation not taken"

// Creates the conference or calendar (name class 2, 17, 18 or 20) of the name that an inbound
// item addresses and the directory does not know exactly, subscribed to the gateway's account
// (its identity given); asked at most once per item and name. 0 or the error, which refuses the
// name. Default: nothing is created (the name is refused).
extern int (*gGWAutoCreateConfProc)(int32_t kind, const uint8_t* name, const tNameID& account);

// The gateway mail trace ("GW:" lines).
extern int gGWMailLog;
