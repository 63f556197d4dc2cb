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

struct tGWSessCB;
struct tBuildMsgCB;

// Codes of the builder.
constexpr int kGWSameSiteID = 1063;
constexpr int kGWTooLarge = 2014;
constexpr int kGWNoRecipient = 2008;

// What the run tells the builder of its gateway: its name (length-prefixed, at most 39
// characters) and its largest inbound body in kilobytes (0 none).
struct tGWInboundConfig {
  uint8_t gatewayName[40] = {0};
  int32_t bodyLimitK = 0;
};

// The run's session from the peer's login reply: 0 with *session, 1063 when the peer has this
// post office's site ID, 3001 when memory is short.
int GWClientConstructor(const uint8_t* loginReply, const tGWInboundConfig& config,
                        tGWSessCB** session);
void GWClientDestructor(tGWSessCB* session);
// Told of each run's peer once its login is accepted: the running gateway's name, the peer's
// site ID and name (length-prefixed), and its calendar flag. Default: nobody.
extern void (*gGWPeerLoginProc)(const uint8_t* gatewayName, int32_t siteID, const uint8_t* name,
                                int32_t calendars);
// An item's builder from its open reply; *builder null when memory is short. 0.
int GWObjConstructor(tGWSessCB* session, const uint8_t* openReply, tBuildMsgCB** builder);
// One object-data part (kQVPRecordSize bytes) of the item.
void GWObjHandlePart(tBuildMsgCB* builder, const uint8_t* part);
// Ends the item with the client's result (0 complete) and frees the builder: 0 when the item was
// taken in (queued, or refused for good: a loop or this site's ID) and may be confirmed on the
// peer; else the error, nothing written. A null builder answers -1.
int GWObjDestructor(tBuildMsgCB* builder, int result);

// The gateway mail trace ("GW:" lines).
extern int gGWMailLog;
