// Messages the server writes itself: non-delivery notices, receipts, automatic replies and
// administrator notices. A caller fills one control block (InitMsgCB), prints text into it
// (MsgPrintf), which makes the message document in the recipient's container on the first text,
// and then queues it (SendViaMTA), has it delivered at once (SendNDN of the delivery pass) or
// throws it away (DestroyMsg). The block can also echo every text to the console and capture it
// into a buffer of the caller's.
//
// Every message made here carries option bit 10 (no automatic responses), so that no automatic
// reply and no non-delivery notice answers it in turn.
//
// Threads: the task thread; a block belongs to its caller.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "store/item/itemrecs.h"
#include "store/record/objtypes.h"

struct tOCB;

// String lists and resources of the notices.
constexpr int16_t kNDNTextList = 1030;     // the lines of a non-delivery notice
constexpr int16_t kRefusalTextList = 1040; // refusal texts, entry = code - 2000
constexpr int16_t kReceiptTextList = 1190;
constexpr int16_t kSubjectPrefixList = 1090;
constexpr int32_t kSystemSenderString = 2703;
constexpr int32_t kAdminSenderString = 2705;
constexpr int32_t kReceiptSenderString = 2723;
constexpr int32_t kCalendarTagString = 2741;
constexpr int16_t kConferenceTagList = 1130;

// Entries of list 1030.
constexpr int32_t kNDNCouldNotDeliver = 1;
constexpr int32_t kNDNCouldNotDeliverTo = 2;
constexpr int32_t kNDNBadRecipientList = 5;
constexpr int32_t kNDNRoutedToAdmin = 10;
constexpr int32_t kNDNSameSiteID = 11;
constexpr int32_t kNDNRoute = 12;
constexpr int32_t kNDNCouldNotUnsend = 13;
constexpr int32_t kNDNEventNotPosted = 14;

// Name classes and flags of a name identity's class word.
constexpr uint16_t kNameClassSystem = 9;
constexpr uint16_t kNameClassConference = 2;
constexpr uint16_t kNameInfoOnly = 0x8000;
constexpr uint16_t kNameKeepList = 0x4000;
constexpr uint16_t kNameUserReply = 0x1000;

// Option bits of a message (the document's options word).
constexpr uint16_t kOptNoAutoResponse = 1u << 10;
constexpr uint16_t kOptNoNDN = 1u << 12;
constexpr uint16_t kOptPriorityShift = 5;

// Icons of generated messages.
constexpr int32_t kIconNDN = 2031;
constexpr int32_t kIconUnsendNDN = 2033;
constexpr int32_t kIconReceipt = 2032;
constexpr int32_t kDefaultItemIcon = 23032;

// Refusal codes that are never written.
constexpr int kRefusedQuietly = 2013;
constexpr int kRequeueDone = 2016;

// One generated message under construction.
struct tQVMsgCB {
  int32_t cliEcho = 0;
  int32_t created = 0;
  int32_t failed = 0;
  int32_t suppressed = 0;
  int32_t consoleEcho = 0;
  tOCB* message = nullptr;       // the open document once created
  uint8_t subject[82] = {0};
  tNameID sender;
  tNameID recipient;
  tOCB* source = nullptr;
  uint8_t extendedName[228] = {0};
  int32_t threadA = 0;
  int32_t threadB = 0;
  int32_t icon = 0;
  char* captureStart = nullptr;
  char* captureCursor = nullptr;
  int32_t captureSize = 0;
  tOLink link;                   // the document's address once created
  std::string body;              // the text printed so far, written out when the block is sent
};

// Zero-fills the block and sets its recipient, extended name (or none), source, sender,
// subject (cut to 81 characters), thread values and icon.
void InitMsgCB(tQVMsgCB* block, const tNameID& recipient, const uint8_t* extendedName,
               tOCB* source, const tNameID& sender, const uint8_t* subject, int32_t threadB,
               int32_t threadA, int32_t icon);
// Non-zero when the text went into the document; 0 when it did not (suppressed, failed).
int MsgPrintf(tQVMsgCB* block, const char* format, ...);
int vMsgPrintf(tQVMsgCB* block, const char* format, va_list args);
// Writes length bytes of text as they are (no formatting; any length) to the same places as
// MsgPrintf. 0, or 1017 when the block's document could not be made (echo and capture done).
int MsgWriteText(tQVMsgCB* block, const char* text, int32_t length);
// Entry n - 2000 of list 1040 when n > 2000, else entry n of list 1030.
int MsgPrintStr(tQVMsgCB* block, int32_t n);
// Capture on: texts go to the buffer from its start, at most size - 1 bytes in all; off: ends.
void MsgCapture(tQVMsgCB* block, int32_t on, char* buffer, int32_t size);
// The first line of a notice, then the entry of list 1030 with " (%d)\r" (code) or "\r".
int AddNDN(tQVMsgCB* block, int32_t entry, int32_t code);
// One refused recipient: its name (or the given text), a tag for conferences and calendars and
// the reason (the text of a code 2000-2199, else the number). `object` renders the name's
// extended address (or null).
void AddNDNName(tQVMsgCB* block, const tNameID& name, tOCB* object, const uint8_t* text,
                int32_t code, int32_t action);
// 1 when the document exists or was just made; 0 when suppressed or failed.
int ChkMakeMsg(tQVMsgCB* block);
// Writes the printed body into the created document (its reference count 0). 0 or an error.
int FlushMsgBody(tQVMsgCB* block);
// Queues the document as a Send at Normal priority; on failure the document is destroyed.
void SendViaMTA(tQVMsgCB* block);
// Closes and deletes a created document that will not be sent.
void DestroyMsg(tQVMsgCB* block);
// A name identity with only a name (at most 39 characters) and a class.
void MakeNameID(const char* name, uint16_t nameClass, tNameID* out);
// A System sender named by the string resource.
void MakeSystemNameID(int32_t stringID, tNameID* out);

// Whether an automatic response may be sent for the message (or its item record's options, or
// neither: allowed); forNDN adds the no-notices option.
int AllowAutoResponse(tOCB* message, const tItemRec* item, int32_t forNDN);
inline int AllowAutoReply(tOCB* message, const tItemRec* item) {
  return AllowAutoResponse(message, item, 0);
}
inline int AllowNDN(tOCB* message, const tItemRec* item) {
  return AllowAutoResponse(message, item, 1);
}

// The options word of an open document.
uint16_t MessageOptions(tOCB* message);
