// Chats and presence: a chat (object type 14) is open in several sessions at once; its open-file
// record carries the presence list, one entry per participating open object. A participant's
// operation is applied once by the sender's session (into the chat's transcript when the chat
// keeps one) and forwarded to every participant as task message 9; each receiving session turns
// it into an object-data reply for its own client (ChatRequest). Invitations travel as task
// message 10 and become an Invite object (type 15) in the invitee's session.
//
// A presence entry names its session by a handle (its place in the session table and its session
// number), never by a pointer: a session that ended or whose slot now serves another session is
// skipped, as is one that now serves another user.
//
// Chat document header fields used here: the chat flags word (392): 1 and 2 keep a transcript
// (fields 8050, 8051), 4 moderated (8054), 8 the transcript was mailed; and the current transcript
// line (394, 32 bits, from 1).
//
// Threads: the task thread; the list is changed only by the session that adds or drops its own
// entry, and other sessions are reached only through their task-message queues.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "store/record/objtypes.h"

struct tOCB;
struct tTaskMsg;
struct tSessionRec;
struct tClientRec;

#pragma pack(push, 1)
// One presence entry (18 bytes, in joining order).
struct tChatUser {
  uint32_t session;      // the session's handle: table position (low 16 bits), number (high)
  int32_t ocbNumber;     // the participant's OCB number in that session
  uint32_t clientID;     // the session's user at joining time
  int16_t participant;   // participant number
  uint32_t flags;        // the OCB's access flags at joining time
};
#pragma pack(pop)
static_assert(sizeof(tChatUser) == 18);

// The presence header of an open chat or conference (std::malloc'd, freed with its record).
struct tChatHdr {
  int32_t count;         // participants
  int16_t formNumber;    // the chat's form number given by its opener
  ZQHandle list;         // the entries
  int16_t nextNumber;    // the next participant number
};

// Operations.
enum tChatOp : int16_t {
  kChatText = 0,
  kChatJoined = 1,
  kChatLeft = 2,
  kChatCode3 = 3,
  kChatGiveVoice = 8,
  kChatTakeVoice = 9,
  kChatEvent = 10,
  kChatValue = 11,
  kChatDeclined = 13,
  kChatFieldUpdate = 100,
  kChatFieldForward = 101,
  kChatAttachment = 102,
  kChatRecStream = 103,
  kChatMaySpeak = 104,
  kChatMayNotSpeak = 105,
};
// Record streams of operation 103 (request word at 2).
inline constexpr int16_t kChatStreamTranscript = 41;
inline constexpr int16_t kChatStreamNoEcho = 67;

// Chat flags and header offsets.
inline constexpr uint16_t kChatFlagTranscript1 = 1;
inline constexpr uint16_t kChatFlagTranscript2 = 2;
inline constexpr uint16_t kChatFlagModerated = 4;
inline constexpr uint16_t kChatFlagMailed = 8;
inline constexpr size_t kChatFlagsAt = 392;
inline constexpr size_t kChatLineAt = 394;
// Access flags of a participant's OCB.
inline constexpr uint32_t kChatAccessSpeak = 0x20;
inline constexpr uint32_t kChatAccessModerator = 0x02;
// Task messages.
inline constexpr int32_t kTaskMsgChat = 9;
inline constexpr int32_t kTaskMsgInvite = 10;
// Part codes of the object-data replies.
inline constexpr int16_t kDTChatOp = 22;
inline constexpr int16_t kDTInvite = 25;
// Client builds the replies depend on.
inline constexpr uint32_t kChatBuildNewOps = 7130;   // newer clients get 4-7, 11, 102, 103
inline constexpr uint32_t kChatBuildDeclined = 7161; // older clients get 13 as a line of text

// ---- The presence list ----
// A new empty list in the record of the chat; 0 or 1002.
[[nodiscard]] int InitPresenceList(tOCB* chat);
[[nodiscard]] int AddMeToPresence(tOCB* ocb);
void DropFromPresence(tOCB* ocb);
int32_t FindMyChatIndex(tOCB* ocb);
int32_t FindChatUser(tOCB* ocb, int16_t participant, tChatUser* entry);
// The participants of the open record (0 without a list).
int32_t PresenceCount(const tOCB* ocb);
// The entry at the index (false past the end).
bool PresenceEntry(const tOCB* ocb, int32_t index, tChatUser* entry);
// The directory record of the user behind entry `entry` of a conference's presence list: 0,
// 1014 (not a conference), 1020 (past the end), 1051 (that session ended or serves another user
// now), 1059 (the user may not be shown to the current session), or the lookup's error.
[[nodiscard]] int GetPresenceUser(tOCB* conference, int32_t entry, tClientRec* record);
// The session an entry's handle names, or null when that session has ended or its slot serves
// another session now.
tSessionRec* ChatSession(uint32_t handle);
uint32_t ChatSessionHandle(const tSessionRec* session);

// ---- Operations ----
// Applies and forwards an operation from the current session's OCB; request is the 1056-byte
// request record as the client sent it (null: none). 0, 1014 (not a chat), 1008 (the OCB may not
// speak), 1019 (not present), 1030 (moderation by a non-moderator), or a transcript error.
[[nodiscard]] int SendChatOp(tOCB* chat, int16_t op, const uint8_t* request);
// The receiving side of task message 9, in the receiving session.
void ChatRequest(const tTaskMsg& message);
// Sends every participant its moderation state.
void ModeratedChat(tOCB* chat);
// Fields 8050, 8051 and (for a moderator) 8054 set or clear chat flags 1, 2 and 4.
int ChatFieldUpdate(tOCB* chat, uint16_t fieldID, int32_t value);
// The same for a field update record (object-update layout: the field ID at 2, the value's
// length at 8, its type word and data after): a 16- or 32-bit value of field 8050, 8051 or 8054.
void ChatFlagFieldUpdate(tOCB* chat, const uint8_t* update);
// Writes one transcript record (smWriteRec on the chat's form data). 0 or the buffer's error.
[[nodiscard]] int ChatTranscriptWrite(tOCB* chat, uint16_t fieldID, int32_t line, int32_t length,
                                      int32_t offset, int32_t mode, const void* value);
// 8048 (now) and, with a client ID, 8049 under the line.
[[nodiscard]] int ChatTimeStamp(tOCB* chat, int32_t line, uint32_t clientID);
// 8053: the speaker's display name, once per OCB.
[[nodiscard]] int ChatSaveFormattedName(tOCB* chat, int32_t line, const uint8_t* name);
// Appends 8048 (now) and 8049 (the client ID) as long-header records of index 1 to the request's
// data (36 bytes) and grows its data length.
void AddTimeStampCID(uint8_t* request, uint32_t clientID);
// True when the chat is open and has at least one participant.
bool ActiveChat(const tOLink& link);
// The link of a new private chat, of the system-information object.
void MakePrivateChatLink(tOLink* link);
void MakeSysInfoLink(tOLink* link);

// ---- Invitations ----
// Sends an invitation to every logged-in session of the invitee. 0 when one went out, 1030
// without the chat-invitation privilege, 1059 when every session refused, 1051 when none found.
[[nodiscard]] int InviteChat(uint32_t inviterCID, const uint8_t* inviterName, const uint8_t* invitee,
                             tOCB* chat);
// The receiving side of task message 10: a new Invite object (type 15) in the session, announced
// to the client with an unsolicited open (reply 60). 0 or 1092.
[[nodiscard]] int SendChatInvitation(const tTaskMsg& message);
// The invite record (reply 8, part 25) of the Invite object; the send result.
[[nodiscard]] int SendInviteRec(tOCB* invite);
// Tells the inviter's sessions that the invitation was declined (operation 13 with the name).
void DeclineChatInvitation(tOCB* invite, const uint8_t* name);
// The chat an Invite object names and its title (length-prefixed, at most 63 characters, may be
// null); false when the object carries no invitation.
bool InvitationTarget(const tOCB* invite, tOLink* link, uint8_t* title);

// ---- Closing ----
// A chat's OCB closes in its session: it leaves the presence list, and the last participant's
// close mails the transcript (SubmitChatToMTA). Installed into the object services by
// InstallChatServices.
void ChatClosing(tOCB* chat);
// Hands the chat's transcript to the mail transfer agent (see the source). 0 or its error.
int SubmitChatToMTA(tOCB* chat);
// Installs the chat's parts into the store's services (a chat's close, a conference leaving its
// presence list at its close, active chats, the presence word and the participants of a
// retrieval).
void InstallChatServices();
