// Seam: what the post office takes from messaging before messaging is built.
//
// The home-server gateway's log window and the state of a shared user profile. Messaging
// installs its routines at start-up; until then the gateway log is off (every line is dropped)
// and a profile counts as loaded when one is attached.
#pragma once

#include <cstdarg>
#include <cstdint>

struct tUPShared;  // a shared user profile; its layout belongs to messaging
struct tQVMsgCB;   // a message being written; its layout belongs to messaging

// When a replication log window is open, formats the text and sends it to that window's session;
// otherwise nothing.
void WriteZELLog(const char* format, ...);
void vWriteZELLog(const char* format, va_list args);

// True when the profile is attached and loaded; false for null.
bool UserProfileLoaded(const tUPShared* profile);

// Queues a stored document for delivery by the mail transfer agent (a chat's transcript): its
// address (volume, folder ID, length-prefixed name, object type), icon, the time and the queue
// (MTAPriorityToQ). 0 or an error (1024 queue full, 1002 memory); 1017 until messaging installs
// its agent, so that nothing counts as delivered that went nowhere.
int SubmitToMTA(int16_t volume, int32_t dirID, const uint8_t* name, uint16_t type, int16_t icon,
                uint32_t time, int32_t queue);
// The queue of a priority: 0 -> 2, 1 -> 1, 3 -> 4, others -> 3.
int32_t MTAPriorityToQ(int32_t priority);

// Session-side services of the edition gateway and reminders, served in the session's own task.
// Until messaging installs them there is no edition gateway, no reminder form and no gateway
// logoff warning: each does nothing and answers 0.
// The edition gateway's status message (its payload as the gateway filled it).
void HandleZELStatusTaskMsg(const uint8_t* payload);
// Opens the reminder form for the calendar item (its 512-byte item record).
int OpenAlarmForm(const uint8_t* item);
// Warns the gateway session's peer that it will be logged off (the warning's kind).
int WarnGatewayLogoff(int32_t kind);

// ---- The user's address entries ----
// Looks a gateway or route name (a 122-byte name identity of class 4 or 10) up among the current
// session user's address entries of the name's service platform, by its subject (the name as it
// is shown, length-prefixed) with the search option. 0 with the entry's object: its 38-byte
// stored address in `link` and its object type; 1081 when the user keeps no such entry; or an
// error. 1081 until messaging installs its address books.
int SearchAddrBookSubj(const uint8_t* nameID, const uint8_t* subject, int32_t option,
                       uint8_t* link, uint16_t* type);

// Appends length bytes of text to the body of the message being written (administration replies
// and notices). 0 or an error; 1017 until messaging installs its writer (nothing is written).
int QVMsgWriteText(tQVMsgCB* message, const char* text, int32_t length);

// A notice the server mails at once to the post office's administrator: the subject, the body
// text ("\r" ends its lines), the sender (the text of a string resource with its name class),
// the message's kind code, and at most one attachment of bytes under a file name.
struct tServerNotice {
  const char* subject = nullptr;
  const char* body = nullptr;
  int32_t bodyLength = 0;
  int16_t senderStringID = 0;
  int16_t senderNameClass = 0;
  int32_t kindCode = 0;
  const char* attachmentName = nullptr;  // null: no attachment
  const uint8_t* attachment = nullptr;
  int32_t attachmentLength = 0;
};
// Sends the notice. 0 or an error; 1017 until messaging installs its sender (nothing is sent).
int SendServerNotice(const tServerNotice& notice);

// The SysID table: a conference's sequence number (-1 when it has no entry), and setting it (-1
// frees the entry; add makes a missing one). Until messaging installs them no conference has an
// entry and an update does nothing (0).
int32_t GetValidSysID(int16_t volume, int32_t dirID);
int UpdateSysID(int16_t volume, int32_t dirID, int32_t value, int32_t add);
// Checks and repairs the user's unread table (conferences that no longer exist dropped); sets
// *changed when it changed. Nothing until messaging installs it.
void AuditCITT(tUPShared* profile, const uint8_t* userID, int32_t* changed);
// Walks the user's calendar (its container: volume, folder ID, length-prefixed name, type) and
// refreshes its reminders. 0 or an error; 0 until messaging installs it.
int ScanCalendar(int32_t cid, int16_t volume, int32_t dirID, const uint8_t* name, uint16_t type);

// The edition gateway's quick set-up form, opened on the client of a person who failed to log in
// as an unknown user while registration is offered (the typed user ID and password, mode 0), or
// after its own set-up (mode 1). Whether messaging installed it: until then the registration
// opens its own form in its place.
bool HasZELQuickConfigForm();
int OpenZELQuickConfigForm(const uint8_t* userID, const uint8_t* password, int32_t mode);

struct tMessagingServices {
  // Receives every gateway-log text (already formatted); null: the log is off.
  void (*zelLog)(const char* text);
  // Whether a profile is loaded; null: every attached profile counts as loaded.
  bool (*profileLoaded)(const tUPShared* profile);
  // The mail transfer agent's submission; null: 1017.
  int (*submitToMTA)(int16_t volume, int32_t dirID, const uint8_t* name, uint16_t type,
                     int16_t icon, uint32_t time, int32_t queue);
  // The session-side services above; null: nothing, 0.
  void (*zelStatus)(const uint8_t* payload);
  int (*openAlarmForm)(const uint8_t* item);
  int (*warnGatewayLogoff)(int32_t kind);
  // The address-book search below; null: nothing is found (1081).
  int (*searchAddrBookSubj)(const uint8_t* nameID, const uint8_t* subject, int32_t option,
                            uint8_t* link, uint16_t* type);
  // The message body writer; null: 1017.
  int (*msgWriteText)(tQVMsgCB* message, const char* text, int32_t length);
  // The notice sender; null: 1017.
  int (*sendServerNotice)(const tServerNotice& notice);
  // The SysID table, the unread-table audit and the calendar walk; null: the defaults above.
  int32_t (*getValidSysID)(int16_t volume, int32_t dirID);
  int (*updateSysID)(int16_t volume, int32_t dirID, int32_t value, int32_t add);
  void (*auditCITT)(tUPShared* profile, const uint8_t* userID, int32_t* changed);
  int (*scanCalendar)(int32_t cid, int16_t volume, int32_t dirID, const uint8_t* name,
                      uint16_t type);
  // The quick set-up form; null: none (1017).
  int (*zelQuickConfigForm)(const uint8_t* userID, const uint8_t* password, int32_t mode);
};
// Installs the routines; a default-constructed record restores the defaults.
void MessagingSetServices(const tMessagingServices& services);
const tMessagingServices& MessagingServices();

// ---- Message numbers of a container ----
// The lowest free number of a container's 4096-bit message-number map (128 little-endian
// 32-bit words, bit n of word n / 32), now marked used; -1 when every number is used.
int32_t FindIDBit(uint8_t bitmap[512]);

// ---- Counters of the mail transfer agent ----
// Read by the statistic counters; messaging keeps them once it is built (all 0 until then).
extern uint32_t MTADeliveries;    // mail deliveries
extern uint32_t MTAQueuedSize;    // total size of the mail queues
extern uint32_t MaxMTAQSize;      // the most a queue may hold
extern uint32_t MTAHoldSize;      // the hold queue
extern uint32_t MTADelayedSize;   // the delayed queue
extern uint32_t MTAQSizes[4];     // the four priority queues

// ---- Directory-service authentication ----
// The mode from the service configuration: 0 Default, 1 Normal, 2 Remote, 3 Remote+Orvanta.
// The directory-service session sets it once it is built (0 until then).
extern int32_t DSAuthentication;
