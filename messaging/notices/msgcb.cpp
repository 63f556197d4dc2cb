/*
 * Builds messages in a control block and hands them to the queue. InitMsgCB must come first; after
 * it each print passes through ChkMakeMsg, which makes the addressed document on first use, while
 * the text itself gathers in the block's body string. SendViaMTA writes that string into the
 * document through FlushMsgBody, closes it and submits its link. The flags steer everything:
 * created means the block has a document to send or destroy, failed stops further tries, and
 * suppressed keeps a document from being made. AddNDN and AddNDNName lay notice lines on top of
 * MsgPrintf, and AllowAutoResponse decides from a message's sender and options whether it may be
 * answered.
 */
#include "messaging/notices/msgcb.h"

#include <algorithm>
#include <cstring>

#include "base/format/zqprintf.h"
#include "base/text/zqresource.h"
#include "base/text/zqstring.h"
#include "messaging/mta/mtaqueue.h"
#include "postoffice/report/report.h"
#include "store/dispname/dispname.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/names/stuffname.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/profile/userprof.h"
#include "store/record/document.h"
#include "store/record/storeenv.h"
#include "store/treedel/treedel.h"
#include "task/zqtask.h"

namespace {

constexpr int32_t kFormatBuffer = 2048;
constexpr int kDeletedObject = 4105;
constexpr int kFolderFull = 1037;
constexpr int kMailboxDeleted = 2006;
constexpr int kContainerIsFull = 2015;
constexpr int16_t kFirstCalendarClass = 17;

bool IsCalendarClass(uint16_t nameClass) {
  return nameClass == 17 || nameClass == 18 || nameClass == 20;
}

// Formats into the caller's buffer; every destination formats again, so that no other task's
// text can reach it between two destinations.
int Format(char* text, const char* format, va_list args) {
  // A va_list can be walked only once, and vMsgPrintf may format the same arguments up to four
  // times, so each call works on its own copy.
  va_list copy;
  va_copy(copy, args);
  const int n = ZQvsnprintf(text, kFormatBuffer, format, copy);
  va_end(copy);
  // The result serves as a length: a negative one becomes 0, and one of 3000 for a text that did
  // not fit becomes 2047, the most the buffer holds before its terminator.
  return std::clamp(n, 0, kFormatBuffer - 1);
}

}  // namespace

// The reset forgets a document the block may still hold, so a used block must be sent or destroyed
// before it is set up again. A non-null extended name must have 228 readable bytes, as that many
// are copied whatever its length byte says.
void InitMsgCB(tQVMsgCB* block, const tNameID& recipient, const uint8_t* extendedName,
               tOCB* source, const tNameID& sender, const uint8_t* subject, int32_t threadB,
               int32_t threadA, int32_t icon) {
  *block = tQVMsgCB{};
  block->recipient = recipient;
  if (extendedName != nullptr) std::memcpy(block->extendedName, extendedName, 228);
  block->source = source;
  block->sender = sender;
  if (subject != nullptr) {
    const uint8_t n = std::min<uint8_t>(subject[0], 81);
    block->subject[0] = n;
    std::memcpy(block->subject + 1, subject + 1, n);
  }
  block->threadA = threadA;
  block->threadB = threadB;
  block->icon = icon;
  // Only a message on the console: the block is set up all the same, and ChkMakeMsg adds the
  // sender without an extended record.
  if (int16_t(sender.U16(kNameExtNumberAt)) > 0)
    ZQprintf("InitMsgCB: extended From not supported\n");
}

void MakeNameID(const char* name, uint16_t nameClass, tNameID* out) {
  *out = tNameID{};
  const size_t n = std::min<size_t>(std::strlen(name), 39);
  out->bytes[0] = uint8_t(n);
  std::memcpy(out->bytes + 1, name, n);
  out->SetNameFlags(nameClass);
}

void MakeSystemNameID(int32_t stringID, tNameID* out) {
  char name[32] = {0};
  // Without the string resource the sender is named "Server", so the name is not left empty.
  if (ZQGetSingleString(name, stringID, 24) == 0) std::strcpy(name, "Server");
  MakeNameID(name, kNameClassSystem, out);
}

uint16_t MessageOptions(tOCB* message) {
  if (message == nullptr || message->ofr == nullptr) return 0;
  return message->ofr->Doc()->DocFlags();
}

// Safe to call before every print, since a created document is simply kept. A failure is
// remembered in the block: later calls return 0 at once, so the error is reported once and not for
// each line of text.
int ChkMakeMsg(tQVMsgCB* block) {
  if (block->failed || block->suppressed) return 0;
  if (block->created) return 1;
  tOLink link;
  link.link.volume = block->recipient.HomeVolume();
  link.link.dirID = block->recipient.HomeDirID();
  link.type = kObjMessage;
  UniqueName(kObjMessage, 0, link.link.name);
  tOCB* message = nullptr;
  int32_t index = -1;
  int error = ObjCreate(&link, nullptr, &message, &index, 0, 0);
  if (error == 0) {
    _OFR* record = message->ofr;
    tDocHeader* header = record->Doc();
    header->SetSubject(block->subject);
    header->SetU16(262, uint16_t(header->DocFlags() | kOptNoAutoResponse));
    header->SetCharset(StoreCharset());
    uint8_t from[kNameRecordSize];
    std::memcpy(from, block->sender.bytes, kNameRecordSize);
    error = StuffNameMsg(message, kPartFrom, 0, from, kNameInsert);
    if (error == 0) {
      // A working copy, because the number is rewritten: recipient number 4 reads record 3 of the
      // source, or takes the block's own record when there is no open source, and the new document
      // then refers to it as number 1.
      tNameID to = block->recipient;
      const bool extended = int16_t(to.U16(kNameExtNumberAt)) > 0;
      if (extended) {
        uint8_t record228[kExtNameRecordSize];
        const tDocHeader* sourceHeader =
            block->source != nullptr && block->source->ofr != nullptr ? block->source->ofr->Doc()
                                                                        : nullptr;
        if (sourceHeader != nullptr) {
          error = StuffNameMsg(block->source, kPartX, int16_t(to.U16(kNameExtNumberAt)) - 1,
                               record228, kNameRead);
        } else {
          std::memcpy(record228, block->extendedName, sizeof record228);
        }
        if (error == 0) error = StuffNameMsg(message, kPartX, 0, record228, kNameInsert);
        to.SetU16(kNameExtNumberAt, 1);
      }
      if (error == 0) error = StuffNameMsg(message, kPartTo, 0, to.bytes, kNameInsert);
    }
    record->dirty |= 1;
    // A document without its names must not stay in the container, so it is closed and deleted
    // before the failure is noted. The block's message and link are set only after this point.
    if (error != 0) {
      (void)CloseObj(message, kCloseListNone);
      (void)PhysDelete(link, 0, kObjMessage, 0, 1, nullptr);
      message = nullptr;
    }
  }
  if (error != 0) {
    ReportErr("MakeMsg failed", error);
    block->failed = 1;
    return 0;
  }
  block->message = message;
  block->link = link;
  block->created = 1;
  return 1;
}

// Echo and capture come before ChkMakeMsg on purpose of order: a suppressed or failed block still
// shows and captures its text, and only the body goes without it.
int vMsgPrintf(tQVMsgCB* block, const char* format, va_list args) {
  char text[kFormatBuffer];
  if (block->cliEcho) {
    Format(text, format, args);
    ZQprintf("%s", text);
  }
  if (block->consoleEcho) {
    Format(text, format, args);
    ZQprintf("%s\n", text);
  }
  if (block->captureStart != nullptr) {
    const int n = Format(text, format, args);
    // The comparison leaves room for the terminator. With a size of 10 and 6 bytes used, a text of
    // 3 fits and one of 4 is left out whole, not cut; a shorter text later may still go in.
    if ((block->captureCursor - block->captureStart) + n < block->captureSize) {
      std::memcpy(block->captureCursor, text, size_t(n) + 1);
      block->captureCursor += n;
    }
  }
  if (!ChkMakeMsg(block)) return 0;
  const int n = Format(text, format, args);
  block->body.append(text, size_t(n));
  return 1;
}

int MsgPrintf(tQVMsgCB* block, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int done = vMsgPrintf(block, format, args);
  va_end(args);
  return done;
}

// Results run the other way round than in MsgPrintf: 0 is success here, and also the answer for a
// suppressed block or a length of 0 or less.
int MsgWriteText(tQVMsgCB* block, const char* text, int32_t length) {
  if (length <= 0) return 0;
  const std::string piece(text, size_t(length));
  if (block->cliEcho) ZQprintf("%s", piece.c_str());
  if (block->consoleEcho) ZQprintf("%s\n", piece.c_str());
  if (block->captureStart != nullptr &&
      (block->captureCursor - block->captureStart) + length < block->captureSize) {
    std::memcpy(block->captureCursor, text, size_t(length));
    block->captureCursor += length;
    *block->captureCursor = 0;
  }
  if (!ChkMakeMsg(block)) return block->suppressed ? 0 : 1017;
  block->body += piece;
  return 0;
}

int MsgPrintStr(tQVMsgCB* block, int32_t n) {
  uint8_t text[256] = {0};
  if (n > 2000) ZQGetIndString(text, kRefusalTextList, int16_t(n - 2000));
  else ZQGetIndString(text, kNDNTextList, int16_t(n));
  // The resource text is passed as an argument and not as the format, so a percent sign in it is
  // printed as it stands.
  return MsgPrintf(block, "%#s", text);
}

void MsgCapture(tQVMsgCB* block, int32_t on, char* buffer, int32_t size) {
  if (on && buffer != nullptr && size > 0) {
    block->captureStart = block->captureCursor = buffer;
    block->captureSize = size;
    buffer[0] = 0;
  } else {
    block->captureStart = block->captureCursor = nullptr;
    block->captureSize = 0;
  }
}

// The result of the last print stands for both: when the first one could not make the document,
// the failed or suppressed flag makes the second return 0 too.
int AddNDN(tQVMsgCB* block, int32_t entry, int32_t code) {
  uint8_t first[256] = {0};
  uint8_t line[256] = {0};
  ZQGetIndString(first, kNDNTextList, kNDNCouldNotDeliver);
  ZQGetIndString(line, kNDNTextList, int16_t(entry));
  int done = MsgPrintf(block, "%#s", first);
  if (code != 0) done = MsgPrintf(block, "%#s (%d)\r", line, int(code));
  else done = MsgPrintf(block, "%#s\r", line);
  return done;
}

void AddNDNName(tQVMsgCB* block, const tNameID& name, tOCB* object, const uint8_t* text,
                int32_t code, int32_t action) {
  if (block->suppressed) return;
  // The heading goes in only while there is no document. Printing it makes the document, so
  // further recipients are listed under the same heading; text printed earlier by the caller also
  // keeps it out.
  if (!block->created) {
    const int32_t entry = action == kMTAUnsend || action == kMTADelete ? kNDNCouldNotUnsend
                          : action == kMTAUpdate                       ? kNDNEventNotPosted
                                                                       : kNDNCouldNotDeliverTo;
    (void)MsgPrintStr(block, entry);
  }
  uint8_t shown[256] = {0};
  if (text != nullptr) std::memcpy(shown, text, size_t(text[0]) + 1);
  else MakeExtName(object, name, shown, kExtAddressMax, 0);
  // Two store errors are turned into refusal codes so that they get a readable reason: 4105
  // becomes 2006, which picks entry 6 of the refusal list, and 1037 becomes 2015, entry 15. This
  // must come before the range test below.
  if (code == kDeletedObject) code = kMailboxDeleted;
  if (code == kFolderFull) code = kContainerIsFull;
  char tag[64] = {0};
  const uint16_t nameClass = name.NameFlags() & 0xFF;
  if (IsCalendarClass(nameClass) || nameClass == kNameClassConference) {
    uint8_t word[64] = {0};
    if (IsCalendarClass(nameClass)) {
      char single[32] = {0};
      (void)ZQGetSingleString(single, kCalendarTagString, sizeof single);
      CtoPstrcpy(word, single);
    } else {
      ZQGetIndString(word, kConferenceTagList, 2);
    }
    ZQsnprintf(tag, sizeof tag, "[%#s] ", word);
  }
  if (code >= 2000 && code < 2200) {
    uint8_t reason[256] = {0};
    ZQGetIndString(reason, kRefusalTextList, int16_t(code - 2000));
    (void)MsgPrintf(block, "%#s %s(%#s)\r", shown, tag, reason);
  } else {
    (void)MsgPrintf(block, "%#s %s(%d)\r", shown, tag, int(code));
  }
  (void)kFirstCalendarClass;
}

// Appends to what the document already has, so it may run more than once: after 120 bytes, a
// second run with 30 more writes them at body offset 120 and sets the size to 150. The size is
// raised and the string cleared only after the write succeeded, so a failed write leaves both as
// they were.
int FlushMsgBody(tQVMsgCB* block) {
  if (!block->created || block->message == nullptr) return 0;
  _OFR* record = block->message->ofr;
  int error = GetIntoSM(block->message);
  if (error != 0) return error;
  tDocHeader* header = record->Doc();
  const int64_t at = DocOffset(*header, kPartBody, 0);
  if (at < 0) return 1007;
  const uint32_t size = header->BodySize();
  if (!block->body.empty()) {
    error = smWrite(&record->data, int32_t(at + size), int32_t(block->body.size()), 0,
                    block->body.data());
    if (error != 0) return error;
    header->SetU32(220, size + uint32_t(block->body.size()));
    block->body.clear();
  }
  header->SetRefCount(0);
  record->dirty |= 1;
  return 0;
}

// The document is closed before it is deleted. The failed flag is not set, so a print after this
// would start a new document.
void DestroyMsg(tQVMsgCB* block) {
  if (!block->created) return;
  if (block->message != nullptr) (void)CloseObj(block->message, kCloseListNone);
  block->message = nullptr;
  (void)PhysDelete(block->link, 0, kObjMessage, 0, 1, nullptr);
  block->created = 0;
  block->body.clear();
}

void SendViaMTA(tQVMsgCB* block) {
  if (block->suppressed || !block->created) return;
  int error = FlushMsgBody(block);
  if (error == 0) error = CloseObj(block->message, kCloseListNone);
  block->message = nullptr;
  if (error == 0) {
    error = SubmitToMTA(&block->link, block->icon, ZQTaskRoughDateTime(nullptr), 0, nullptr,
                        kMTASend, 0, 1, 0, 0, 0, kMTANormalQ);
  }
  if (error != 0) {
    ReportErr("Unable to save/queue message", error);
    DestroyMsg(block);
    return;
  }
  // The queue now has the document, so a later DestroyMsg must not delete it. Clearing the flag
  // also means that another print would begin a second message.
  block->created = 0;
}

// An open message decides before the item record, and the item is looked at only without one. The
// test of the sender's class needs the message, so with just an item the options alone decide.
int AllowAutoResponse(tOCB* message, const tItemRec* item, int32_t forNDN) {
  uint16_t options = 0;
  if (message != nullptr && message->ofr != nullptr) {
    const tDocHeader* header = message->ofr->Doc();
    if ((header->U16(10 + 50) & 0xFF) == kNameClassSystem) return 0;
    options = header->DocFlags();
  } else if (item != nullptr) {
    options = item->DocFlags();
  } else {
    return 1;
  }
  if (options & kOptNoAutoResponse) return 0;
  // Options 0x0060 give priority 3 and are refused for replies and notices alike, while bit 12
  // below stops only notices.
  if (((options >> kOptPriorityShift) & 7) == 3) return 0;
  if (forNDN && (options & kOptNoNDN)) return 0;
  return 1;
}
