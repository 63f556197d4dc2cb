/*
 * Runs chats over a presence list shared through the open file record, with an optional transcript
 * written into the chat document. A participant's operation enters SendChatOp, which checks
 * access, updates transcript or fields and forwards a payload as task message 9 to the listed
 * sessions; ChatRequest then runs in each receiving session and answers its client. An OCB must be
 * in the presence list before it can send, and leaving is announced before its entry is removed.
 * Invitations use an OCB of their own that keeps the payload, and closing frees that state and may
 * submit the finished transcript.
 */
#include "store/chat/chat.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odsearch.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/report.h"
#include "postoffice/report/sessreq.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/sysprofile.h"
#include "seams/messaging/messagingseam.h"
#include "seams/server/engineseam.h"
#include "store/dispname/dispname.h"
#include "store/docedit/docedit.h"
#include "store/forms/formproc.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objservices.h"
#include "store/profile/userprof.h"
#include "store/record/document.h"
#include "store/record/formdata.h"
#include "store/record/storeenv.h"
#include "store/record/storeerrors.h"
#include "store/retrieve/objdata.h"
#include "store/retrieve/retrieval.h"
#include "store/retrieve/retrservices.h"
#include "store/userobj/userobj.h"
#include "task/zqticks.h"

namespace {

// Payload of task message 9: target OCB (32 bits), operation, sender's index, the request.
constexpr size_t kMsgTarget = 0;
constexpr size_t kMsgOp = 4;
constexpr size_t kMsgSender = 6;
constexpr size_t kMsgRequest = 8;
constexpr int32_t kRequestSize = kReplyRecordSize;
// BuildPayload copies a full request record behind the 8 header bytes, so this bound keeps that
// copy inside the message.
static_assert(kMsgRequest + kRequestSize <= kTaskMsgDataSize);
// The request record: data length (bit 15 the last piece) at 8, data from 10.
constexpr size_t kReqLength = 8;
constexpr size_t kReqData = 10;
constexpr uint16_t kReqLastPiece = 0x8000;
// Texts sent in a chat reply.
constexpr int32_t kReplyTextMax = 231;
// Invitation payload (146 bytes).
constexpr size_t kInvLink = 0;
constexpr size_t kInvCID = 40;
constexpr size_t kInvParticipant = 44;
constexpr size_t kInvOCB = 46;
// The name field runs from 48 to 79 and the title field from 80 to 143, so with their length bytes
// they hold at most 31 and 63 characters. The link's 38 bytes and its 16-bit type fill the 40
// bytes before kInvCID.
constexpr size_t kInvName = 48;
constexpr size_t kInvTitle = 80;
constexpr size_t kInvForm = 144;
constexpr size_t kInvSize = 146;
constexpr uint32_t kPrivChat = 1u << 5;
// Transcript fields.
constexpr uint16_t kFieldText = 8047;
constexpr uint16_t kFieldTime = 8048;
constexpr uint16_t kFieldCID = 8049;
constexpr uint16_t kFieldEvent = 8052;
constexpr uint16_t kFieldName = 8053;
constexpr uint16_t kFieldStreamStamp = 8046;
constexpr uint16_t kFieldTitle = 8010;

// Results of GetPresenceUser.
constexpr int kPresenceGone = 1051;
constexpr int kPresenceHidden = 1059;
constexpr int kPresenceNoUser = 1003;  // the user is no longer in the directory

// Hangs on an invitation's chatState, the same pointer that holds a tChatOCBState for a chat. The
// OCB's objType therefore decides which cast is right; ChatClosing frees either kind.
struct tInviteState {
  uint8_t payload[kInvSize];
};

uint16_t ChatFlags(_OFR* r) { return r->Doc()->U16(kChatFlagsAt); }
void SetChatFlags(_OFR* r, uint16_t flags) { r->Doc()->SetU16(kChatFlagsAt, flags); }
int32_t ChatLine(_OFR* r) { return int32_t(r->Doc()->U32(kChatLineAt)); }
void SetChatLine(_OFR* r, int32_t line) { r->Doc()->SetU32(kChatLineAt, uint32_t(line)); }
// One of the two transcript bits is enough. ChatFieldUpdate sets and clears them separately, so
// clearing one does not stop the transcript while the other is set.
bool KeepsTranscript(_OFR* r) {
  return (ChatFlags(r) & (kChatFlagTranscript1 | kChatFlagTranscript2)) != 0;
}

tChatUser* Entries(const tOCB* ocb) {
  if (ocb == nullptr || ocb->ofr == nullptr || ocb->ofr->presence == nullptr) return nullptr;
  // The block stays where it is until the list is resized (only AddMeToPresence and
  // DropFromPresence resize it, and they take the block again after that).
  ZQHandle list = ocb->ofr->presence->list;
  if (list == 0) return nullptr;
  void* block = ZQLock(list, nullptr);
  if (block != nullptr) ZQUnLock(list, 0);
  return static_cast<tChatUser*>(block);
}

// Operations a participant who may not speak may still send.
bool NeedsVoice(int16_t op) { return !(op == kChatJoined || op == kChatLeft || (op >= 4 && op <= 7)); }
// These four operations change who may speak. SendChatOp refuses them without moderator access,
// while ModeratedChat sends three of them itself through Forward, past that check.
bool ModeratorOp(int16_t op) {
  return op == kChatGiveVoice || op == kChatTakeVoice || op == kChatMaySpeak || op == kChatMayNotSpeak;
}

// The current session's open object of that number (open list first, then the queue).
tOCB* FindSessionOpen(int32_t number) {
  if (sgd == nullptr) return nullptr;
  for (tOCB* list : {sgd->openList, sgd->ocbQueue}) {
    for (tOCB* ocb = list; ocb != nullptr; ocb = ocb->next) {
      if (ocb->clientObjID == number) return ocb;
    }
  }
  return nullptr;
}

uint32_t ClientBuildOf() { return sgd != nullptr ? sgd->clientBuild : 0; }

// The speaker's display name (at most 39 characters, length-prefixed).
void SpeakerName(uint8_t* name) {
  name[0] = 0;
  if (sgd == nullptr) return;
  // The last name from the directory record is preferred; without a record, or with an empty name,
  // the user ID stands in. The name belongs to whatever session sgd points at.
  if (sgd->userRec != nullptr && sgd->userRec->lastName[0] != 0) {
    const tClientRec& rec = *sgd->userRec;
    std::memcpy(name, rec.lastName, size_t(std::min<uint8_t>(rec.lastName[0], 31)) + 1);
  } else {
    std::memcpy(name, sgd->userID, size_t(std::min<uint8_t>(sgd->userID[0], 31)) + 1);
  }
  if (name[0] > 39) name[0] = 39;
}

// A reply of a chat operation to the current session's client.
int SendChatReply(tOCB* ocb, int16_t op, int16_t sender, const uint8_t* text, int32_t textLength,
                  const int16_t* value) {
  tObjDataReply reply;
  reply.SetHeader(ocb->clientObjID, kDTChatOp, 0);
  reply.SetU16(8, uint16_t(op));
  reply.SetS16(10, sender);
  // A value and a text share the bytes from 12 on, so a reply carries one or the other and `text`
  // is ignored when `value` is given.
  if (value != nullptr) {
    reply.SetS16(12, *value);
  } else {
    // A negative length becomes 0 and a long one is cut to 231. With 0 the text pointer is not
    // read, which is why callers may pass null.
    const int32_t n = std::clamp<int32_t>(textLength, 0, kReplyTextMax);
    reply.bytes[12] = uint8_t(n);
    if (n > 0) std::memcpy(reply.bytes + 13, text, size_t(n));
  }
  return SendObjData(reply);
}

// The participant at the index of the chat's presence list to the current session's client (data
// type 23): its number, with bit 15 when it is the OCB's own, and its user's display name. A
// participant whose session ended or now serves another user is reported and not sent.
int SendParticipant(tOCB* chat, int32_t index) {
  tChatUser entry;
  if (!PresenceEntry(chat, index, &entry)) return 0;
  // The entry only holds a session handle, which can outlast the session. Comparing the client ID
  // as well catches a session that now serves another user.
  tSessionRec* session = ChatSession(entry.session);
  if (session == nullptr || session->clientID != entry.clientID) {
    Report("ChatName: User/CID mismatch");
    return 0;
  }
  uint8_t name[64];
  // SpeakerName reads the global session, so sgd is switched to the participant's for that call
  // only. It must be restored before SendObjData, whose reply is meant for the current client.
  tSessionRec* const current = sgd;
  sgd = session;
  SpeakerName(name);
  sgd = current;
  // Participant 5 is sent as 0x8005 to its own client and as 5 to the others.
  const uint16_t own = entry.participant == chat->participant ? 0x8000 : 0;
  tObjDataReply reply;
  reply.SetHeader(chat->clientObjID, kDTChatName, int16_t(uint16_t(entry.participant) | own));
  const uint8_t length = std::min<uint8_t>(name[0], 23);
  reply.bytes[8] = length;
  std::memcpy(reply.bytes + 9, name + 1, length);
  return SendObjData(reply);
}

// The retrieval's participants step: the next entry from the OCB's position.
int SendChatNames(tOCB* chat, int32_t* done) {
  *done = 0;
  // `done` is set by the call that finds no entry left, not by the one that sends the last. The
  // position moves on even when SendParticipant skips a stale entry, so such an entry cannot stall
  // the retrieval.
  if (chat->retrPos >= PresenceCount(chat)) {
    *done = 1;
    return 0;
  }
  return SendParticipant(chat, chat->retrPos++);
}

// Forwards the payload to every participant (except the sender when skipSender).
void Forward(tOCB* chat, uint8_t* payload, bool skipSender, int32_t senderIndex) {
  // Recipients are taken by index from the live list, so the caller's senderIndex must be the
  // current one from FindMyChatIndex.
  const int32_t count = PresenceCount(chat);
  int32_t mismatches = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (skipSender && i == senderIndex) continue;
    tChatUser entry;
    if (!PresenceEntry(chat, i, &entry)) break;
    tSessionRec* session = ChatSession(entry.session);
    if (session == nullptr || session->clientID != entry.clientID) {
      // One report covers the whole pass, however many stale entries it meets; they are skipped
      // but stay in the list.
      if (mismatches++ == 0) Report("ChatOp: User/CID mismatch");
      continue;
    }
    // The same payload serves the whole loop and only the target changes, because each session
    // knows the chat under its own object number.
    ZQPutLE32(payload + kMsgTarget, uint32_t(entry.ocbNumber));
    if (SendSingleSessReq(session, kTaskMsgChat, payload) != 0) break;  // no task messages left
  }
}

// Without a request its area stays zero, so a receiver reads lengths and values of 0. A given
// request must have kRequestSize readable bytes, whatever its data length says. The target is left
// for Forward to fill in.
void BuildPayload(uint8_t* payload, int16_t op, int32_t senderIndex, const uint8_t* request) {
  std::memset(payload, 0, kTaskMsgDataSize);
  ZQPutLE16(payload + kMsgOp, uint16_t(op));
  ZQPutLE16(payload + kMsgSender, uint16_t(senderIndex));
  if (request != nullptr) std::memcpy(payload + kMsgRequest, request, kRequestSize);
}

// The transcript record stream's state kept with the sender's OCB between pieces.
struct tStreamState {
  tURecHeader header{};
  uint64_t pending = 0;
};
// What a chat's OCB keeps between pieces: the stream it sends and the stream it receives (an
// old client's conversion), which may overlap.
struct tChatOCBState {
  tStreamState sending;
  tStreamState receiving;
};
// Created on first use, so chats that never stream carry no state. The answer is null when memory
// runs out, and callers have to test for it; ChatClosing deletes the block.
tChatOCBState* OCBState(tOCB* ocb) {
  if (ocb->chatState == nullptr) ocb->chatState = new (std::nothrow) tChatOCBState;
  return static_cast<tChatOCBState*>(ocb->chatState);
}
struct tStreamContext {
  tOCB* chat;
  int32_t line;
  int error;
};

// Stores one decoded piece of the sender's record stream in the transcript line held by the
// context. The first piece of a record replaces the field from offset 0, and later ones are
// written at the decoder's offset. A stream-stamp record also triggers the time, client ID and
// speaker name, taken from the current session rather than from the stream.
void ChatTranscriptRecCallBack(int32_t pieceKind, const tURecHeader& header, const uint8_t* bytes,
                               int32_t count, int32_t offset, void* user) {
  auto* context = static_cast<tStreamContext*>(user);
  const uint16_t field = GetURecID(header);
  if (pieceKind == kRecPieceFirst && field == kFieldStreamStamp) {
    (void)ChatTimeStamp(context->chat, context->line, sgd != nullptr ? sgd->clientID : 0);
    uint8_t name[64];
    SpeakerName(name);
    (void)ChatSaveFormattedName(context->chat, context->line, name);
  }
  const int error = ChatTranscriptWrite(context->chat, field, context->line, count,
                                        pieceKind == kRecPieceFirst ? 0 : offset,
                                        pieceKind == kRecPieceFirst ? kRecReplace : kRecWriteAt,
                                        bytes);
  if (error != 0) {
    ReportErr(error, "Chat transcript part %d", int(field));
    context->error = error;
  }
}

// Turns text records (8047) of a stream into operation-0 replies of at most 231 characters.
struct tConvertContext {
  tOCB* ocb;
  int16_t sender;
  // Set at the first piece of a record and kept for its later pieces, whose bytes are dropped
  // unless the record is a text record.
  bool inText;
  bool typeSkipped;
};

// Serves clients too old for the stream operation: ChatRequest passes it to the decoder, and the
// text comes out as ordinary chat replies.
void ChatConvertRecCallBack(int32_t pieceKind, const tURecHeader& header, const uint8_t* bytes,
                            int32_t count, int32_t, void* user) {
  auto* context = static_cast<tConvertContext*>(user);
  if (pieceKind == kRecPieceFirst) {
    context->inText = GetURecID(header) == kFieldText;
    context->typeSkipped = false;
  }
  if (!context->inText) return;
  if (!context->typeSkipped) {
    // The first piece carries the value type first.
    const int32_t skip = std::min<int32_t>(count, 2);
    bytes += skip;
    count -= skip;
    context->typeSkipped = true;
  }
  // A text of 500 bytes goes out as replies of 231, 231 and 38 bytes.
  while (count > 0) {
    const int32_t n = std::min(count, kReplyTextMax);
    (void)SendChatReply(context->ocb, kChatText, context->sender, bytes, n, nullptr);
    bytes += n;
    count -= n;
  }
}

// The value of a request's field record of 16 bits at 4.
int16_t RequestWord(const uint8_t* request, size_t at) {
  return request != nullptr ? int16_t(ZQGetLE16(request + at)) : 0;
}

}  // namespace

// ---- The presence list ----

int InitPresenceList(tOCB* chat) {
  _OFR* r = chat->ofr;
  // A second call keeps the existing list, so AddMeToPresence can call this for each participant
  // who joins.
  if (r->presence != nullptr) return 0;
  // The zeroed header starts both the entry count and the participant numbers at 0. It is attached
  // to the file record only after the handle exists, so a failure leaves no half-made list behind.
  auto* header = static_cast<tChatHdr*>(std::calloc(1, sizeof(tChatHdr)));
  if (header == nullptr) return kStoreNoMemory;
  header->list = ZQNewHandle(0);
  if (header->list == 0) {
    std::free(header);
    return kStoreNoMemory;
  }
  r->presence = header;
  r->presenceHandle = header->list;
  return 0;
}

// Adds the current session's OCB at the end of the list and gives it its participant number. The
// caller announces the arrival; nothing is sent here.
int AddMeToPresence(tOCB* ocb) {
  if (sgd == nullptr) return kStoreBadRecord;
  int error = InitPresenceList(ocb);
  if (error != 0) return error;
  tChatHdr* header = ocb->ofr->presence;
  const uint32_t size = uint32_t(header->count + 1) * sizeof(tChatUser);
  // The list grows before the count changes, so when memory runs out the existing entries and
  // count still agree.
  if (ZQSetHandleSize(header->list, size) != 0) return kStoreNoMemory;
  tChatUser entry{};
  entry.session = ChatSessionHandle(sgd);
  entry.ocbNumber = ocb->clientObjID;
  entry.clientID = sgd->clientID;
  // Numbers count up and are not lowered when someone leaves, so a participant keeps its number
  // while its index may shift.
  entry.participant = header->nextNumber++;
  // A copy of the access at joining time. ChatRequest later changes only the OCB's access, so
  // ModeratedChat judges moderators by this copy.
  entry.flags = ocb->access;
  // The block is fetched after the resize because resizing may have moved it.
  Entries(ocb)[header->count] = entry;
  ocb->participant = entry.participant;
  ocb->presenceIndex = header->count;
  ++header->count;
  return 0;
}

void DropFromPresence(tOCB* ocb) {
  // Announced while the entry is still in the list, since SendChatOp refuses an OCB that has no
  // index. Lists of other object types are left without an announcement.
  if (ocb->objType == kObjChat) (void)SendChatOp(ocb, kChatLeft, nullptr);
  const int32_t index = FindMyChatIndex(ocb);
  if (index < 0) return;
  tChatHdr* header = ocb->ofr->presence;
  tChatUser* entries = Entries(ocb);
  // Closes the gap: removing index 1 of three entries moves the last one from 2 to 1. The cached
  // index in that participant's OCB is now stale, and FindMyChatIndex corrects it at its next use.
  std::memmove(entries + index, entries + index + 1,
               size_t(header->count - index - 1) * sizeof(tChatUser));
  --header->count;
  (void)ZQSetHandleSize(header->list, uint32_t(header->count) * sizeof(tChatUser));
  // With both fields at -1 a second call finds no index and does nothing to the list.
  ocb->presenceIndex = -1;
  ocb->participant = -1;
}

// The cached presenceIndex is trusted only if the entry there carries this OCB's participant
// number; otherwise the list is searched and the cache renewed. Index 2 cached in a list that has
// shrunk to two entries fails the range test and is searched again. Answers -1 for an OCB that has
// not joined.
int32_t FindMyChatIndex(tOCB* ocb) {
  const tChatUser* entries = Entries(ocb);
  if (entries == nullptr || ocb->participant < 0) return -1;
  const int32_t count = ocb->ofr->presence->count;
  if (ocb->presenceIndex >= 0 && ocb->presenceIndex < count &&
      entries[ocb->presenceIndex].participant == ocb->participant)
    return ocb->presenceIndex;
  for (int32_t i = 0; i < count; ++i) {
    if (entries[i].participant == ocb->participant) {
      ocb->presenceIndex = i;
      return i;
    }
  }
  return -1;
}

// Finds a participant by its lasting number rather than its index. `entry` may be null, and is
// left untouched when the answer is -1.
int32_t FindChatUser(tOCB* ocb, int16_t participant, tChatUser* entry) {
  const tChatUser* entries = Entries(ocb);
  if (entries == nullptr) return -1;
  for (int32_t i = 0; i < ocb->ofr->presence->count; ++i) {
    if (entries[i].participant == participant) {
      if (entry != nullptr) *entry = entries[i];
      return i;
    }
  }
  return -1;
}

int32_t PresenceCount(const tOCB* ocb) {
  if (ocb == nullptr || ocb->ofr == nullptr || ocb->ofr->presence == nullptr) return 0;
  return ocb->ofr->presence->count;
}

// Hands out a copy, so the caller can keep using it after the list has been resized. A bad index
// or a missing list answers false and leaves `entry` alone.
bool PresenceEntry(const tOCB* ocb, int32_t index, tChatUser* entry) {
  const tChatUser* entries = Entries(ocb);
  if (entries == nullptr || index < 0 || index >= ocb->ofr->presence->count) return false;
  *entry = entries[index];
  return true;
}

// Works for conferences only. The session is checked before the directory, so an entry whose
// session ended or changed user answers 1051, and one not logged in or not visible 1059, without a
// lookup.
int GetPresenceUser(tOCB* conference, int32_t entry, tClientRec* record) {
  if (conference == nullptr || conference->objType != kObjConf) return kStoreBadType;
  tChatUser user;
  if (!PresenceEntry(conference, entry, &user)) return kStoreBadIndex;
  const tSessionRec* session = ChatSession(user.session);
  if (session == nullptr || session->clientID != user.clientID) return kPresenceGone;
  if (session->state < kSessLoggedIn || PresenceVisible(*session) == 0) return kPresenceHidden;
  int32_t match = 0;
  const int32_t error = FindCID(int32_t(user.clientID), &match, record, 0);
  if (error != 0) return int(error);
  return match == kMatchSingle ? 0 : kPresenceNoUser;
}

// The slot index fills the low 16 bits and the session number the high ones: index 5 with number 3
// gives 0x00030005.
uint32_t ChatSessionHandle(const tSessionRec* session) {
  return uint32_t(uint16_t(session->sessionIndex)) | uint32_t(uint16_t(session->sessNum)) << 16;
}

tSessionRec* ChatSession(uint32_t handle) {
  const int32_t index = int32_t(handle & 0xFFFF);
  if (Sessions == nullptr || index >= MaxSessions) return nullptr;
  tSessionRec* session = Sessions[index];
  // The slot may have been taken by a later session. The session number in the upper half tells
  // the two apart, so an old handle answers null instead of a stranger's session.
  if (session == nullptr || uint16_t(session->sessNum) != uint16_t(handle >> 16)) return nullptr;
  return session;
}

// ---- Transcript ----

int ChatTranscriptWrite(tOCB* chat, uint16_t fieldID, int32_t line, int32_t length, int32_t offset,
                        int32_t mode, const void* value) {
  int32_t base = 0;
  int32_t runLength = 0;
  tSM* data = nullptr;
  int error = 0;
  _OFR* r = chat->ofr;
  if (smIsOpen(&r->data)) {
    // The transcript is the chat's own: a participant who may not speak still has its joins and
    // leaves written into the buffer that is open already.
    const int64_t at = DocOffset(*r->Doc(), kPartForm, 0);
    const int64_t size = r->Doc()->FormSize();
    // The form part must lie wholly inside the buffer, or the write would work on bytes that are
    // not form data.
    if (at < 0 || at + size > r->data.length) return kStoreDamaged;
    base = int32_t(at);
    runLength = int32_t(size);
    data = &r->data;
  } else {
    error = LoadFormsData(chat, &base, &runLength, nullptr, &data);
    if (error != 0) return error;
  }
  // runLength goes in as the current length of the form data and comes back as the new one, which
  // must then be recorded in the document.
  error = smWriteRec(data, base, &runLength, fieldID, line, length, offset, mode, value);
  if (error != 0) return error;
  SetFormsDataLength(chat, runLength);
  // Bit 0 is also what SubmitChatToMTA looks at: a chat without it is not submitted.
  chat->ofr->dirty |= 1;
  return 0;
}

// Writes the time and, for a nonzero client ID, that ID into the given line. Both values take 6
// bytes, a 16-bit type and 32 bits of data, in big-endian order, unlike the little-endian request
// fields.
int ChatTimeStamp(tOCB* chat, int32_t line, uint32_t clientID) {
  uint8_t value[6];
  ZQPutBE16(value, kFVLong);
  ZQPutBE32(value + 2, ZQTaskRoughDateTime(nullptr));
  int error = ChatTranscriptWrite(chat, kFieldTime, line, 6, 0, kRecReplace, value);
  if (error == 0 && clientID != 0) {
    ZQPutBE32(value + 2, clientID);
    error = ChatTranscriptWrite(chat, kFieldCID, line, 6, 0, kRecReplace, value);
  }
  return error;
}

int ChatSaveFormattedName(tOCB* chat, int32_t line, const uint8_t* name) {
  // Once per OCB: the OCB's retrieval flag word remembers it.
  constexpr uint32_t kNameSaved = 0x80000000u;
  // A name that was already written counts as success. The bit is set only after a successful
  // write, so a failed one is tried again with the next operation.
  if ((chat->retrFlags & kNameSaved) != 0) return 0;
  uint8_t text[64];
  std::memcpy(text, name, size_t(std::min<uint8_t>(name[0], 39)) + 1);
  if (text[0] > 39) text[0] = 39;
  uint16_t charset = chat->ofr->Doc()->Charset();
  // The document's own character set wins, and the system's message character set fills in for 0.
  // If that is 0 too, the name is stored untranslated.
  if (charset == 0) charset = uint16_t(SysProfile.messageCharset);
  if (charset != 0) ZQTranslatePStr(text, StoreCharset(), charset);
  // Cut again because translating may change the length.
  if (text[0] > 39) text[0] = 39;
  uint8_t value[64];
  ZQPutBE16(value, kFVString);
  std::memcpy(value + 2, text, size_t(text[0]) + 1);
  // The 3 extra bytes are the 16-bit type and the length byte, so "Ann" is written as 6 bytes.
  const int error =
      ChatTranscriptWrite(chat, kFieldName, line, int32_t(text[0]) + 3, 0, kRecReplace, value);
  if (error == 0) chat->retrFlags |= kNameSaved;
  return error;
}

// Appends a time record and a client ID record behind the request's data, in place. The caller
// must have checked that there is room for them.
void AddTimeStampCID(uint8_t* request, uint32_t clientID) {
  const uint16_t word = ZQGetLE16(request + kReqLength);
  const uint16_t length = word & 0x7FFF;
  uint8_t* at = request + kReqData + length;
  const uint32_t values[2] = {ZQTaskRoughDateTime(nullptr), clientID};
  const uint16_t fields[2] = {kFieldTime, kFieldCID};
  for (int i = 0; i < 2; ++i) {
    tURecHeader header;
    const uint32_t n = MakeURecHeader(fields[i], 1, 6, &header);
    std::memcpy(at, header.bytes, n);
    ZQPutBE16(at + n, kFVLong);
    ZQPutBE32(at + n + 2, values[i]);
    at += n + 6;
  }
  // The 36 stands for two records of 18 bytes, a 12-byte header and 6 bytes of value each. Bit 15
  // survives: 0x8064, a last piece of 100 bytes, becomes 0x8088.
  ZQPutLE16(request + kReqLength, uint16_t((word & kReqLastPiece) | (length + 36)));
}

// ---- Operations ----

int SendChatOp(tOCB* chat, int16_t op, const uint8_t* request) {
  if (chat == nullptr || chat->objType != kObjChat || chat->ofr == nullptr) return kStoreBadType;
  _OFR* r = chat->ofr;
  // Remembered so that a change made by this operation is noticed at the end, after the update
  // itself has been forwarded.
  const uint16_t moderatedBefore = ChatFlags(r) & kChatFlagModerated;
  // 1.
  if (NeedsVoice(op) && (chat->access & kChatAccessSpeak) == 0) return kStoreNoVarData;
  // The index, not the participant number, goes into the payload as the sender; ChatRequest
  // resolves it against the same list. An OCB that has not joined or has already left is refused
  // here.
  const int32_t me = FindMyChatIndex(chat);
  if (me < 0) return kStoreBadRecord;
  // 5 (before anything is applied): moderation only by a moderator.
  if (ModeratorOp(op) && (chat->access & kChatAccessModerator) == 0) {
    ReportErr(1030, "ChatOp %d", int(op));
    return 1030;
  }
  // 2.
  uint8_t payload[kTaskMsgDataSize];
  // The payload holds its own copy of the request. AddTimeStampCID later changes that copy, while
  // the transcript steps read the caller's unchanged one.
  BuildPayload(payload, op, me, request);
  uint8_t* forwarded = payload + kMsgRequest;
  const uint32_t myCID = sgd != nullptr ? sgd->clientID : 0;
  int error = 0;
  // 3.
  if (KeepsTranscript(r)) {
    int32_t line = ChatLine(r);
    // Lines count from 1, so a chat whose counter is still 0 starts there.
    if (line == 0) line = 1;
    if (op == kChatText || op == kChatJoined || op == kChatLeft || op == kChatEvent) {
      int written = ChatTimeStamp(chat, line, myCID);
      uint8_t name[64];
      SpeakerName(name);
      if (written == 0) written = ChatSaveFormattedName(chat, line, name);
      // Only a text operation with a request stores text. The other operations in this branch, and
      // a text operation without a request, are recorded as an event holding the operation number.
      if (written == 0 && op == kChatText && request != nullptr) {
        const uint8_t length = request[4];
        uint8_t value[2 + 255];
        ZQPutBE16(value, kFVTextBlock);
        std::memcpy(value + 2, request + 5, length);
        written = ChatTranscriptWrite(chat, kFieldText, line, 2 + length, 0, kRecReplace, value);
      } else if (written == 0) {
        uint8_t value[4];
        ZQPutBE16(value, kFVShort);
        ZQPutBE16(value + 2, uint16_t(op));
        written = ChatTranscriptWrite(chat, kFieldEvent, line, 4, 0, kRecReplace, value);
      }
      if (written != 0) ReportErr(written, "Chat transcript part %d", int(op));
      // The line advances even when writing failed, so the next entry does not land in a partly
      // written line.
      ++line;
    } else if (op == kChatFieldUpdate && request != nullptr) {
      // The flags change before the document update. An error of UpdateDoc does not stop the
      // forwarding below; it is reported and returned at the end.
      ChatFlagFieldUpdate(chat, request);
      error = UpdateDoc(request, chat);
    } else if (op == kChatRecStream && request != nullptr &&
               RequestWord(request, 2) == kChatStreamTranscript) {
      tChatOCBState* all = OCBState(chat);
      tStreamState* state = all != nullptr ? &all->sending : nullptr;
      const uint16_t word = ZQGetLE16(request + kReqLength);
      // The length is cut to what the record can hold after its 10 header bytes, whatever the
      // request claims.
      const int32_t length = std::min<int32_t>(word & 0x7FFF, kRequestSize - int32_t(kReqData));
      const bool last = (word & kReqLastPiece) != 0;
      tStreamContext context{chat, line, 0};
      if (state != nullptr) {
        (void)DecodeRecStream(request + kReqData, length, last ? 1 : 0, &state->header,
                              &state->pending, ChatTranscriptRecCallBack, &context);
      }
      if (last) {
        ++line;
        if (state != nullptr) *state = tStreamState{};
      }
    }
    SetChatLine(r, line);
  } else if (op == kChatFieldUpdate && request != nullptr) {
    // 4.
    int handled = 0;
    // Without a transcript the field check decides first. An error, or an update it has handled
    // itself, ends the operation here, so nothing is forwarded to the participants.
    error = CheckFormField(chat, request, &handled);
    if (error != 0) {
      ReportErr(error, "ChatOp %d", int(op));
      return error;
    }
    if (handled != 0) return 0;
    ChatFlagFieldUpdate(chat, request);
    // Of the field updates in a chat without transcript, only the title is written into the
    // document; the others are just forwarded.
    if (ZQGetLE16(request + 2) == kFieldTitle) error = UpdateDoc(request, chat);
  }
  // 6.
  if (op == kChatRecStream && request != nullptr &&
      RequestWord(request, 2) == kChatStreamTranscript &&
      (ZQGetLE16(request + kReqLength) & kReqLastPiece) != 0) {
    const int32_t length = ZQGetLE16(request + kReqLength) & 0x7FFF;
    uint32_t packet = 0;
    if (sgd != nullptr) packet = uint32_t(kRequestSize);
    // The 10 header bytes, the data and the 36 bytes to add must stay below the record size.
    // Without a session `packet` is 0, so the test fails and nothing is added.
    if (uint32_t(length) + kReqData + 36 < packet) {
      AddTimeStampCID(forwarded, myCID);
    } else {
      ZQprintf("Chat: could not stuff CID+Timestamp\n");
    }
  }
  // 7.
  const bool noEcho = op == kChatRecStream && RequestWord(request, 2) == kChatStreamNoEcho;
  // The sender normally gets its own operation back through ChatRequest, which is how its client
  // sees it accepted. Only the no-echo stream leaves the sender out.
  Forward(chat, payload, noEcho, me);
  // 8.
  if ((ChatFlags(r) & kChatFlagModerated) != moderatedBefore) ModeratedChat(chat);
  if (error != 0) ReportErr(error, "ChatOp %d", int(op));
  return error;
}

// Tells the participants about a change of the moderated flag. One operation goes out per entry,
// and each is forwarded to the whole list, so four participants cause up to 16 messages. A
// receiver applies it only when the participant number in it is its own.
void ModeratedChat(tOCB* chat) {
  const bool moderated = (ChatFlags(chat->ofr) & kChatFlagModerated) != 0;
  const int32_t count = PresenceCount(chat);
  for (int32_t i = 0; i < count; ++i) {
    tChatUser entry;
    if (!PresenceEntry(chat, i, &entry)) break;
    int16_t op = kChatMaySpeak;
    // When moderation starts, moderators get a voice and the others lose theirs; when it ends,
    // each participant may speak again.
    if (moderated) op = (entry.flags & kChatAccessModerator) != 0 ? kChatGiveVoice : kChatMayNotSpeak;
    uint8_t request[kRequestSize] = {};
    ZQPutLE16(request, uint16_t(chat->clientObjID));
    ZQPutLE16(request + 2, uint16_t(op));
    ZQPutLE16(request + 4, uint16_t(entry.participant));
    uint8_t payload[kTaskMsgDataSize];
    BuildPayload(payload, op, FindMyChatIndex(chat), request);
    Forward(chat, payload, false, -1);
  }
}

int ChatFieldUpdate(tOCB* chat, uint16_t fieldID, int32_t value) {
  uint16_t bit = 0;
  if (fieldID == 8050) bit = kChatFlagTranscript1;
  if (fieldID == 8051) bit = kChatFlagTranscript2;
  // Without moderator access the bit stays 0, and the update is ignored with result 0 rather than
  // an error.
  if (fieldID == 8054 && (chat->access & kChatAccessModerator) != 0) bit = kChatFlagModerated;
  if (bit == 0) return 0;
  uint16_t flags = ChatFlags(chat->ofr);
  flags = value != 0 ? uint16_t(flags | bit) : uint16_t(flags & ~bit);
  SetChatFlags(chat->ofr, flags);
  chat->ofr->dirty |= 1;
  return 0;
}

void ChatFlagFieldUpdate(tOCB* chat, const uint8_t* update) {
  const uint16_t field = ZQGetLE16(update + 2);
  if (field != 8050 && field != 8051 && field != 8054) return;
  const uint32_t length = ZQGetLE16(update + 8) & 0x7FFF;
  uint32_t value = 0;
  // The value is tried as a 32-bit field first and as a 16-bit one after that. If neither fits,
  // the flags stay as they are.
  if (length >= 4 && UpdateLongField(update + kUpdateValueAt, length, &value) == 1) {
    (void)ChatFieldUpdate(chat, field, int32_t(value));
    return;
  }
  uint16_t shortValue = 0;
  if (length >= 4 && UpdateShortField(update + kUpdateValueAt, length, &shortValue) == 1)
    (void)ChatFieldUpdate(chat, field, int16_t(shortValue));
}

// The receiving end of Forward and of a declined invitation. It runs with sgd set to the
// recipient's session, so object numbers, client build and replies are the recipient's. Clients of
// an older build get a replacement for some operations and nothing for others.
void ChatRequest(const tTaskMsg& message) {
  const uint8_t* payload = message.data;
  tOCB* ocb = FindSessionOpen(int32_t(ZQGetLE32(payload + kMsgTarget)));
  // The chat may have been closed while the message was waiting; such a message is dropped
  // silently.
  if (ocb == nullptr || ocb->objType != kObjChat) return;
  const int16_t op = int16_t(ZQGetLE16(payload + kMsgOp));
  const int16_t sender = int16_t(ZQGetLE16(payload + kMsgSender));
  const uint8_t* request = payload + kMsgRequest;
  const uint32_t build = ClientBuildOf();
  const bool newer = build > kChatBuildNewOps;
  switch (op) {
    case kChatText:
      (void)SendChatReply(ocb, op, sender, request + 5, request[4], nullptr);
      return;
    case kChatJoined: {
      tChatUser entry;
      // The others get the newcomer's number and name before the notice that it joined. The
      // newcomer itself is not sent its own entry here.
      if (PresenceEntry(ocb, sender, &entry) && entry.participant != ocb->participant)
        (void)SendParticipant(ocb, sender);
      (void)SendChatReply(ocb, op, sender, nullptr, 0, nullptr);
      return;
    }
    case 4:
    case 5:
    case 6:
    case 7:
      if (newer) (void)SendChatReply(ocb, op, sender, nullptr, 0, nullptr);
      return;
    case kChatGiveVoice:
    case kChatTakeVoice:
    case kChatMaySpeak:
    case kChatMayNotSpeak: {
      const int16_t participant = RequestWord(request, 4);
      // This is where a voice change takes effect: each recipient's own OCB is changed in its own
      // session, so the sender's code never touches it.
      if (participant == ocb->participant) {
        const bool may = op == kChatGiveVoice || op == kChatMaySpeak;
        ocb->access = may ? (ocb->access | kChatAccessSpeak) : (ocb->access & ~kChatAccessSpeak);
      }
      // The may-speak and may-not-speak forms change the access silently; only giving and taking a
      // voice is shown to the client, with the participant's number as value.
      if ((op == kChatGiveVoice || op == kChatTakeVoice) && newer)
        (void)SendChatReply(ocb, op, sender, nullptr, 0, &participant);
      return;
    }
    case kChatValue:
      if (newer) {
        const int16_t value = RequestWord(request, 4);
        (void)SendChatReply(ocb, op, sender, nullptr, 0, &value);
      }
      return;
    case kChatDeclined:
      // An older client does not get the operation itself but a readable line of chat text made
      // from the name at request + 4.
      if (build < kChatBuildDeclined) {
        char line[300];
        const int n = ZQsnprintf(line, sizeof line, "%#s has declined the invitation", request + 4);
        (void)SendChatReply(ocb, kChatText, sender, reinterpret_cast<const uint8_t*>(line),
                            std::min(n, int(sizeof line) - 1), nullptr);
      } else {
        (void)SendChatReply(ocb, op, sender, request + 5, request[4], nullptr);
      }
      return;
    case kChatFieldUpdate:
    case kChatFieldForward: {
      const uint16_t field = ZQGetLE16(request + 2);
      const int32_t length = std::min<int32_t>(ZQGetLE16(request + 8) & 0x7FFF,
                                               kRequestSize - int32_t(kUpdateValueAt));
      tObjDataReply reply;
      // Fields from 1000 up travel under their own number as data type and without a sender. The
      // body part names its sender, and other fields below 1000 are dropped.
      if (field >= 1000) {
        reply.SetHeader(ocb->clientObjID, int16_t(field), 0);
      } else if (field == kPartBody) {
        reply.SetHeader(ocb->clientObjID, kPartBody, sender);
      } else {
        return;
      }
      reply.SetU16(8, uint16_t(length | kLastPiece));
      std::memcpy(reply.Payload(), request + kUpdateValueAt, size_t(length));
      (void)SendObjData(reply);
      return;
    }
    case kChatAttachment:
      if (newer) {
        int32_t number = RequestWord(request, 4);
        int32_t done = 0;
        (void)SendAttach(ocb, &number, &done, 0);
      }
      return;
    case kChatRecStream: {
      const uint16_t word = ZQGetLE16(request + kReqLength);
      const int32_t length = std::min<int32_t>(word & 0x7FFF, kRequestSize - int32_t(kReqData));
      if (newer) {
        tObjDataReply reply;
        reply.SetHeader(ocb->clientObjID, RequestWord(request, 2), sender);
        // The word is passed on as it came, so a newer client sees the last-piece bit and puts the
        // stream together itself.
        reply.SetU16(8, word);
        std::memcpy(reply.Payload(), request + kReqData, size_t(length));
        (void)SendObjData(reply);
      } else {
        // The receiving OCB keeps the stream's state between pieces.
        tChatOCBState* all = OCBState(ocb);
        if (all == nullptr) return;
        tStreamState* state = &all->receiving;
        tConvertContext context{ocb, sender, false, false};
        (void)DecodeRecStream(request + kReqData, length, (word & kReqLastPiece) != 0 ? 1 : 0,
                              &state->header, &state->pending, ChatConvertRecCallBack, &context);
        // The last piece ends the stream, so the next one must not inherit its header or pending
        // bytes.
        if ((word & kReqLastPiece) != 0) *state = tStreamState{};
      }
      return;
    }
    default:
      (void)SendChatReply(ocb, op, sender, nullptr, 0, nullptr);
      return;
  }
}

bool ActiveChat(const tOLink& link) {
  _OFR* record = nullptr;
  if (FindOFR(link, &record, kForkSelectData) == 0 || record == nullptr) return false;
  // A list that exists but has become empty does not count as active, because the header stays
  // after the last participant has left.
  return record->presence != nullptr && record->presence->count > 0;
}

void MakePrivateChatLink(tOLink* link) {
  *link = tOLink{};
  link->link.volume = kVolMemory;
  // Taking the next number for each link keeps private chats apart, although they share one volume
  // and one name. The SysInfo link below uses a fixed 1 instead, so it names the same object each
  // time.
  link->link.dirID = MemUID++;
  static constexpr char kName[] = "PrivateChat";
  link->link.name[0] = uint8_t(sizeof kName - 1);
  std::memcpy(link->link.name + 1, kName, sizeof kName - 1);
  link->type = kObjChat;
}

void MakeSysInfoLink(tOLink* link) {
  *link = tOLink{};
  link->link.volume = kVolMemory;
  link->link.dirID = 1;
  static constexpr char kName[] = "SysInfo";
  link->link.name[0] = uint8_t(sizeof kName - 1);
  std::memcpy(link->link.name + 1, kName, sizeof kName - 1);
  link->type = kObjSysInfo;
}

// ---- Invitations ----

int InviteChat(uint32_t inviterCID, const uint8_t* inviterName, const uint8_t* invitee, tOCB* chat) {
  if (sgd == nullptr || sgd->privs == nullptr || (sgd->privs->privFlags & kPrivChat) == 0)
    return 1030;
  const bool admin = ObjServices().isAdmin != nullptr && ObjServices().isAdmin() != 0;
  uint8_t payload[kTaskMsgDataSize] = {};
  // The link takes bytes 0 to 37 and its type the next two, the layout InvitationTarget reads
  // back.
  chat->ofr->link.link.Encode(payload + kInvLink);
  ZQPutLE16(payload + kInvLink + 38, chat->ofr->link.type);
  ZQPutLE32(payload + kInvCID, inviterCID);
  ZQPutLE16(payload + kInvParticipant, uint16_t(chat->participant));
  ZQPutLE16(payload + kInvOCB, uint16_t(chat->clientObjID));
  const uint8_t nameLength = std::min<uint8_t>(inviterName[0], 31);
  payload[kInvName] = nameLength;
  std::memcpy(payload + kInvName + 1, inviterName + 1, nameLength);
  const uint8_t titleLength = std::min<uint8_t>(chat->name[0], 63);
  payload[kInvTitle] = titleLength;
  std::memcpy(payload + kInvTitle + 1, chat->name + 1, titleLength);
  ZQPutLE16(payload + kInvForm,
            uint16_t(chat->ofr->presence != nullptr ? chat->ofr->presence->formNumber : 0));
  bool found = false;
  bool sent = false;
  for (int32_t i = 0; Sessions != nullptr && i < MaxSessions; ++i) {
    tSessionRec* session = Sessions[i];
    if (session == nullptr || session->state < kSessLoggedIn) continue;
    // The length byte is compared first, then the characters exactly, so a differing case is no
    // match.
    if (session->userID[0] != invitee[0] ||
        std::memcmp(session->userID + 1, invitee + 1, invitee[0]) != 0)
      continue;
    found = true;
    // A user who turned chats off still counts as found, which separates the two error results. An
    // administrator's invitation gets through regardless.
    if (session->chatDisabled != 0 && !admin) continue;
    if (SendSingleSessReq(session, kTaskMsgInvite, payload) == 0) sent = true;
  }
  // A user with several sessions is invited in each, and one delivery is enough for success.
  // Otherwise 1059 means logged in but not reached, and 1051 that no such session exists.
  if (sent) return 0;
  return found ? 1059 : 1051;
}

int SendChatInvitation(const tTaskMsg& message) {
  tOCB* invite = NewOCB();
  if (invite == nullptr || sgd == nullptr) {
    FreeOCB(invite);
    ReportErr(kStoreSessionMemory, "Chat Invite");
    return kStoreSessionMemory;
  }
  auto* state = new (std::nothrow) tInviteState;
  if (state == nullptr) {
    FreeOCB(invite);
    ReportErr(kStoreSessionMemory, "Chat Invite");
    return kStoreSessionMemory;
  }
  // The OCB outlives the task message, so it needs the payload as a copy of its own.
  std::memcpy(state->payload, message.data, kInvSize);
  invite->objType = kObjInvite;
  invite->chatState = state;
  invite->clientObjID = sgd->nextServerObjID++;
  InitOCBRetrieval(invite, 0);
  invite->curPart = kRetrInvitation;
  LinkQ(invite);
  uint8_t reply[kReplyRecordSize] = {};
  reply[2] = uint8_t(kObjInvite);
  // The client learns the invitation's number as 16 bits and refers to it by that number later.
  ZQPutLE16(reply + 4, uint16_t(invite->clientObjID));
  ZQPutLE16(reply + 10, ZQGetLE16(state->payload + kInvForm));
  ZQPutLE32(reply + 30, 4);
  (void)SendReply(sgd->qvpLink, 60, reply);
  return 0;
}

// Sends the inviter's name and the chat's title in fixed fields of 24 and 32 bytes, so the name is
// cut to 23 characters and the title to 31, although the payload holds longer ones.
int SendInviteRec(tOCB* invite) {
  const auto* state = static_cast<const tInviteState*>(invite->chatState);
  if (state == nullptr) return kStoreBadRecord;
  tObjDataReply reply;
  reply.SetHeader(invite->clientObjID, kDTInvite, 0);
  const uint8_t nameLength = std::min<uint8_t>(state->payload[kInvName], 23);
  reply.bytes[8] = nameLength;
  std::memcpy(reply.bytes + 9, state->payload + kInvName + 1, nameLength);
  const uint8_t titleLength = std::min<uint8_t>(state->payload[kInvTitle], 31);
  reply.bytes[32] = titleLength;
  std::memcpy(reply.bytes + 33, state->payload + kInvTitle + 1, titleLength);
  return SendObjData(reply);
}

void DeclineChatInvitation(tOCB* invite, const uint8_t* name) {
  const auto* state = static_cast<const tInviteState*>(invite->chatState);
  if (state == nullptr) return;
  uint8_t payload[kTaskMsgDataSize] = {};
  uint8_t* request = payload + kMsgRequest;
  // The target is the inviter's own object number of the chat, carried in the invitation;
  // ChatRequest looks it up in the inviter's session.
  ZQPutLE32(payload + kMsgTarget, ZQGetLE16(state->payload + kInvOCB));
  ZQPutLE16(payload + kMsgOp, uint16_t(kChatDeclined));
  // Read back as -1, since the person declining has no index in the presence list.
  ZQPutLE16(payload + kMsgSender, 0xFFFF);
  ZQPutLE16(request, ZQGetLE16(state->payload + kInvOCB));
  const uint8_t length = std::min<uint8_t>(name[0], 39);
  request[4] = length;
  std::memcpy(request + 5, name + 1, length);
  SendSessReq(kTaskMsgChat, payload, ZQGetLE32(state->payload + kInvCID), 1);
}

bool InvitationTarget(const tOCB* invite, tOLink* link, uint8_t* title) {
  if (invite == nullptr || invite->objType != kObjInvite || invite->chatState == nullptr)
    return false;
  const auto* state = static_cast<const tInviteState*>(invite->chatState);
  *link = tOLink{};
  link->link = tDiskLink::Decode(state->payload + kInvLink);
  link->type = ZQGetLE16(state->payload + kInvLink + 38);
  // A null title is allowed when only the link is wanted; otherwise the buffer needs 64 bytes. On
  // a false result neither output has been touched.
  if (title != nullptr) {
    const uint8_t length = std::min<uint8_t>(state->payload[kInvTitle], 63);
    title[0] = length;
    std::memcpy(title + 1, state->payload + kInvTitle + 1, length);
  }
  return true;
}

// ---- Closing ----

int SubmitChatToMTA(tOCB* chat) {
  _OFR* r = chat->ofr;
  // Only the last one to leave gets past this test, and only if the transcript was changed; for
  // the others the answer is 0 with nothing done.
  if (PresenceCount(chat) > 0 || (r->dirty & 1) == 0) return 0;
  tDocHeader* header = r->Doc();
  // 2.
  SetChatFlags(r, uint16_t(ChatFlags(r) | kChatFlagMailed));
  header->SetFormID(200);
  int16_t icon = int16_t(header->U16(312));
  if (icon == 0) icon = 7012;
  uint8_t subject[82];
  std::memcpy(subject, chat->name, size_t(std::min<uint8_t>(chat->name[0], 81)) + 1);
  if (subject[0] > 81) subject[0] = 81;
  static constexpr char kTranscript[] = " transcript";
  // The subject holds 81 characters, so a name of 75 leaves room for 6 and ends in " trans", while
  // a name of 81 gets nothing added.
  const size_t room = 81 - subject[0];
  const size_t add = std::min(room, sizeof kTranscript - 1);
  std::memcpy(subject + 1 + subject[0], kTranscript, add);
  subject[0] = uint8_t(subject[0] + add);
  header->SetSubject(subject);
  // 3.
  const int32_t queue = MTAPriorityToQ((header->U16(262) >> 5) & 7);
  const int error = SubmitToMTA(r->link.link.volume, r->link.link.dirID, r->link.link.name,
                                r->link.type, icon, ZQTaskRoughDateTime(nullptr), queue);
  if (error != 0) {
    ReportErr(error, "Submitting Chat to MTA");
    return error;
  }
  // The delete flag is cleared only after a successful submission; an error returns before this
  // and leaves the OCB's state unchanged.
  chat->state &= ~kOCBDeleteLast;
  return 0;
}

// Called through the object services when an OCB closes. The type is tested first because an
// invitation has no place in a presence list and keeps a different kind of state.
void ChatClosing(tOCB* chat) {
  if (chat->objType == kObjInvite) {
    delete static_cast<tInviteState*>(chat->chatState);
    chat->chatState = nullptr;
    return;
  }
  delete static_cast<tChatOCBState*>(chat->chatState);
  chat->chatState = nullptr;
  // A chat already marked as mailed skips the leaving notice and a second submission.
  if (sgd == nullptr || (ChatFlags(chat->ofr) & kChatFlagMailed) != 0) return;
  DropFromPresence(chat);
  // Runs after DropFromPresence, so the count SubmitChatToMTA tests no longer includes this
  // participant. A line counter above 1 means at least one line has been used.
  if (KeepsTranscript(chat->ofr) && ChatLine(chat->ofr) > 1) (void)SubmitChatToMTA(chat);
}

void InstallChatServices() {
  // Each table is read, changed in a few entries and set again, so services installed earlier by
  // other code keep working.
  tObjServices services = ObjServices();
  services.chatClosing = ChatClosing;
  services.leavePresence = DropFromPresence;
  SetObjServices(services);
  tRetrServices retrieval = RetrServices();
  retrieval.activeChat = [](const tOLink& link) { return ActiveChat(link) ? 1 : 0; };
  retrieval.presenceCount = PresenceCount;
  retrieval.sendChatName = SendChatNames;
  SetRetrServices(retrieval);
  // A participant or the sender of an invitation as the target of a user's well-known object.
  tUserObjServices userObjects = UserObjServices();
  userObjects.chatParticipant = [](tOCB* chat, int32_t index, uint32_t* clientID) {
    tChatUser user;
    // The index comes from the client's request, so one out of range answers an error and leaves
    // the client ID unset.
    if (!PresenceEntry(chat, index, &user)) return int(kStoreBadIndex);
    *clientID = user.clientID;
    return 0;
  };
  userObjects.inviter = [](tOCB* invitation, uint32_t* clientID) {
    const auto* state = static_cast<const tInviteState*>(invitation->chatState);
    if (state == nullptr) return int(kStoreBadRecord);
    *clientID = ZQGetLE32(state->payload + kInvCID);
    return 0;
  };
  SetUserObjServices(userObjects);
}
