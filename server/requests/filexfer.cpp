/*
 * Starts file transfers for the current session: a download, an upload into a container, or an
 * attachment to an open document. Each handler copies its request, carries one error through steps
 * that run only while it is zero, and replies with the result and the new object id. Both upload
 * kinds share their first checks, the rewriting of older request layouts and the resuming of a
 * partial file. Ids come from sgd->nextServerObjID, and a file opened for a request that then
 * fails is closed before the handler returns.
 */
#include "server/requests/filexfer.h"

#include <algorithm>
#include <cstring>

#include "base/format/zqprintf.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/stats/statslog.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "server/requests/changeservices.h"
#include "server/session/findopen.h"
#include "server/login/loginprivs.h"
#include "server/session/reply.h"
#include "server/retrieval/retrstream.h"
#include "server/session/serviceloop.h"
#include "store/access/access.h"
#include "store/access/diskspace.h"
#include "store/docedit/docedit.h"
#include "store/docs/attach.h"
#include "store/item/itemrecs.h"
#include "store/io/openobj.h"
#include "store/itemupd/itemupd.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/objtypes.h"
#include "store/retrieve/objdata.h"
#include "store/retrieve/retrieval.h"
#include "store/volumes/volumes.h"

namespace {

// privFlags bits: 6 uploading and attaching, 12 downloading.
constexpr uint32_t kPrivUpload = 1u << 6;
constexpr uint32_t kPrivDownload = 1u << 12;
// Access-word bits.
constexpr uint32_t kAccessRestricted = 0x0080;
constexpr uint32_t kAccessWrite = 0x0020;
constexpr uint32_t kAccessDownload = 0x4000;
// Item flags.
constexpr uint16_t kItemRestricted = 0x0002;
// Forks.
constexpr int16_t kForkData = 12;
constexpr int16_t kForkRez = 13;
// Session activity codes.
constexpr int32_t kActivityDownloading = 2;
constexpr int32_t kActivityAttaching = 3;
// Store opens: read-write, then read-only.
constexpr int32_t kOpenReadWrite = 3;
constexpr int32_t kOpenReadOnly = 1;
// Upload requests: flags word at 0 (bit 0 restart), object id, index, the file information at
// 6 (type 6, creator 10, short name 16, fork sizes 48 and 52), the long name at 128.
constexpr uint16_t kUploadRestart = 0x0001;
constexpr size_t kInfoAt = 6;
constexpr size_t kLongNameAt = 128;
// A new upload's item: type 35, icon 22962 for applications, created with flag 0x80.
constexpr uint16_t kUploadType = kObjQVF;
constexpr int16_t kIconApplication = 22962;
constexpr uint32_t kTypeAPPL = 0x4150504C;
constexpr int32_t kUploadCreateFlags = 0x80;
// Download reply: the file information at 8, the name at 130.
constexpr size_t kReplyInfoAt = 8;
constexpr size_t kReplyNameAt = 130;
// Name lengths.
constexpr uint8_t kShortNameMax = 31;
constexpr uint8_t kLongNameMax = 63;
// An attachment appended at the end, its partial flag.
constexpr int32_t kAttachAppend = 32000;
constexpr uint16_t kAttachPartial = 0x0400;
// Monitor events of downloads.
constexpr int32_t kEventDownload = 1007;
constexpr int32_t kEventDownloadAttachment = 1008;

// Without a session or its privileges this is 0, so the upload and download bits both test as
// missing and the request is refused.
uint32_t PrivFlags() { return sgd != nullptr && sgd->privs != nullptr ? sgd->privs->privFlags : 0; }
uint32_t Build() { return sgd != nullptr ? sgd->clientBuild : 0; }

bool IsFileKind(int32_t type) { return type == kObjFile || type == kObjQVF; }
// Tells doDownload where to look: in these objects the index names an attachment, in others an
// item of the container.
bool IsMessageLike(int32_t type) {
  return ObjHasProp(uint32_t(type), kPropDocument) || type == kObjChat;
}

// The file information of a request (host order, as unpacked).
void ReadInfo(const tReqData& request, tMacFileInfo* info) {
  info->type = request.U32(kInfoAt + 0);
  info->creator = request.U32(kInfoAt + 4);
  info->finderFlags = request.U16(kInfoAt + 8);
  // The name field takes 32 bytes, offsets 10 to 41 of the block, so a larger length byte is cut
  // to 31 to stay clear of the sizes from 42 on.
  const uint8_t length = std::min(request.bytes[kInfoAt + 10], kShortNameMax);
  info->name[0] = length;
  std::memcpy(info->name + 1, request.bytes + kInfoAt + 11, length);
  info->dataSize = request.U32(kInfoAt + 42);
  info->rezSize = request.U32(kInfoAt + 46);
  info->created = request.U32(kInfoAt + 50);
  info->modified = request.U32(kInfoAt + 54);
}

void WriteInfo(const tMacFileInfo& info, uint8_t* at) {
  std::memcpy(at + 0, &info.type, 4);
  std::memcpy(at + 4, &info.creator, 4);
  std::memcpy(at + 8, &info.finderFlags, 2);
  std::memcpy(at + 10, info.name, size_t(std::min(info.name[0], kShortNameMax)) + 1);
  std::memcpy(at + 42, &info.dataSize, 4);
  std::memcpy(at + 46, &info.rezSize, 4);
  std::memcpy(at + 50, &info.created, 4);
  std::memcpy(at + 54, &info.modified, 4);
}

// The name of an upload: the long name when there is one, else the short one.
void UploadName(const tReqData& request, uint8_t* name) {
  const uint8_t* longName = request.bytes + kLongNameAt;
  const uint8_t* shortName = request.bytes + kInfoAt + 10;
  // The limit follows the chosen name: a long name of 70 bytes is cut to 63, a short one of 40 to
  // 31, so either fits the caller's Str63.
  const uint8_t* chosen = longName[0] != 0 ? longName : shortName;
  name[0] = std::min(chosen[0], longName[0] != 0 ? kLongNameMax : kShortNameMax);
  std::memcpy(name + 1, chosen + 1, name[0]);
}

int Blocked(const uint8_t* typeCreator, const uint8_t* name) {
  const tChangeServices& services = ChangeServices();
  return services.checkBlockedDownload != nullptr ? services.checkBlockedDownload(typeCreator, name)
                                                  : 0;
}

void Put16(uint8_t* at, int32_t value) {
  const int16_t word = int16_t(value);
  std::memcpy(at, &word, sizeof word);
}
void Put32(uint8_t* at, int32_t value) { std::memcpy(at, &value, sizeof value); }

int Reply(int16_t code, const uint8_t* record) {
  return SendReply(sgd != nullptr ? sgd->qvpLink : 0, code, record);
}

// Fork and offset tell the client where to continue: both are 0 for a new file, while 13 and 2048
// mean that 2048 bytes of the resource fork are already stored.
int SendUploadReply(int16_t code, int result, int32_t objID, int16_t fork, int32_t offset) {
  uint8_t reply[kReplyRecordSize] = {};
  Put16(reply, result);
  Put16(reply + 2, objID);
  Put16(reply + 4, fork);
  Put32(reply + 6, offset);
  return Reply(code, reply);
}

// The checks both uploads begin with: time, privilege, blocked files; then the request of an
// older client rewritten.
int UploadChecks(tReqData* request) {
  int code = 0;
  if (NoTime(&code) != 0) return code;
  if ((PrivFlags() & kPrivUpload) == 0) return kXferAccessDenied;
  // The rewriting must come before the name and type are read, because their offsets hold only for
  // the current layout. After an earlier refusal the record stays as it came, and the error keeps
  // the callers from acting on it.
  UploadCoerce(request->bytes, Build());
  Str63 name = {0};
  UploadName(*request, name);
  uint8_t typeCreator[8];
  std::memcpy(typeCreator, request->bytes + kInfoAt, 8);
  return Blocked(typeCreator, name) != 0 ? kXferBlocked : 0;
}

int CheckQuota(const tMacFileInfo& info) {
  return NoUserDiskSpace(UploadKilobytes(info.dataSize, info.rezSize)) != 0 ? kXferQuota : 0;
}

// The uploaded file put on the session's open list under its parent (linked here unless the
// item's create linked it already).
void OpenForUpload(tOCB* parent, tOCB* file, int32_t index) {
  if (parent != nullptr && file->parent != parent) LinkParent(parent, file, index);
  (void)SetAccess(parent, file, 0);
  file->clientObjID = sgd->nextServerObjID++;
  LinkOpen(file);
}

}  // namespace

// Before build 1627 the file information stood at 2, with the object id and index at 52 and 54.
// Those two are saved first, because moving the 50 information bytes to 6 through 55 overwrites
// them. The moved block stops short of the two dates at 56 and 60, so these 8 bytes are cleared
// and the dates read as 0.
void UploadCoerce(uint8_t* request, uint32_t build) {
  if (build < 1627) {
    int16_t objID = 0, index = 0;
    std::memcpy(&objID, request + 52, 2);
    std::memcpy(&index, request + 54, 2);
    std::memmove(request + kInfoAt, request + 2, 50);
    std::memcpy(request + 2, &objID, 2);
    std::memcpy(request + 4, &index, 2);
    std::memset(request + 56, 0, 8);
  }
  // With the flags word cleared, a request from a build below 1680 counts as a new upload, never
  // as a restart. Builds below 1627 get this step too.
  if (build < 1680) std::memset(request, 0, 2);
}

// Rounds up: 1000 and 25 bytes make 1025, and (1025 + 1023) / 1024 gives 2, while two empty forks
// give 0. The 64-bit sum keeps two large forks from wrapping around.
int32_t UploadKilobytes(uint32_t dataSize, uint32_t rezSize) {
  const uint64_t bytes = uint64_t(dataSize) + rezSize;
  return int32_t((bytes + 1023) / 1024);
}

// Reopens a partly uploaded file and sets *offset to the size its header records for the
// interrupted fork. Fork 0 is refused as not partial, 13 resumes in the resource fork and other
// values in the data fork. *offset is written only on success.
int RestartFile(tOCB** file, const tOLink& link, int16_t fork, int32_t* offset) {
  *file = nullptr;
  if (fork == 0) return kXferNotPartial;
  tOLink opened = link;
  int error = ObjOpen(&opened, file, kOpenReadWrite, 0, 0);
  if (error != 0) return error;
  (*file)->partialUpload = 1;
  const auto* header = reinterpret_cast<const tFileObjHeader*>((*file)->ofr->header);
  if (fork == kForkRez) {
    (void)SwitchToFork(kForkRez, *file, 1);
    *offset = int32_t(header->RezSize());
  } else {
    *offset = int32_t(header->DataSize());
  }
  if (dbg >= 6) ZQprintf("Upload restart at offset %ld\n", long(*offset));
  return 0;
}

// Finds the link either through the container's item or as an attachment of the open object, then
// follows one common path: type and access tests, open, blocked-file test, retrieval set-up,
// reply, queue. A refusal still gets a reply, with the error and the clientRef stored before the
// checks.
int doDownload(const uint8_t* requestBytes, int16_t code) {
  (void)code;
  tReqData request;
  std::memcpy(request.bytes, requestBytes, kQVPRecordSize);
  const int32_t objID = request.S16(0);
  int32_t index = request.S16(2);
  const int16_t clientRef = request.S16(4);
  const int16_t resumeFork = request.S16(6);
  const int32_t resumeOffset = request.S32(8);
  if (dbg >= 4) ZQprintf("Download ObjID=%d Index=%ld\n", int(objID), long(index));
  uint8_t reply[kReplyRecordSize] = {};
  Put16(reply + 4, clientRef);
  int error = 0;
  // NoTime's code counts only when it returns non-zero; otherwise whatever it left in error is
  // cleared.
  if (NoTime(&error) == 0) error = 0;
  if (error == 0 && (PrivFlags() & kPrivDownload) == 0) error = kXferAccessDenied;
  if (error == 0 && resumeOffset < 0) error = kXferBadPosition;
  tOCB* object = error == 0 ? FindOpen(objID, nullptr) : nullptr;
  if (error == 0 && object == nullptr) error = kXferInvalidObjID;
  tOLink link;
  tOCB* container = nullptr;
  uint32_t access = 0;
  Str63 name = {0};
  bool attachment = false;
  tAttachFound found{};
  if (error == 0 && !IsMessageLike(object->objType)) {
    error = FindObjID(objID, &index, &link, &container, &access);
    if (error == 0 && container == nullptr) error = kXferInvalidObjID;
    if (error == 0) {
      const tItemRec& item = container->item;
      if ((item.Flags() & kItemRestricted) != 0 && (access & kAccessRestricted) == 0)
        error = kXferAccessDenied;
      else if ((item.Flags() & kItemPartial) != 0)
        error = kXferPartial;
      (void)GetItemDataStr(item, 8010, name, kLongNameMax);
      // An administrator may fetch a message or document as a plain file: relabelling the link
      // lets it pass the IsFileKind test below.
      int admin = 0;
      if ((link.type == kObjMessage || link.type == kObjDocument) && IsAdmin(&admin) != 0)
        link.type = kObjFile;
    }
  } else if (error == 0) {
    attachment = true;
    error = GetAttachFID(object, &index, nullptr, &found, nullptr);
    // A partial attachment may be downloaded, unlike a partial item above; found.partial later
    // sets partialUpload on the opened file.
    if (error == kXferPartial) error = 0;
    link = found.link;
    access = object->access;
    std::memcpy(name, found.displayName, size_t(std::min<uint8_t>(found.displayName[0], 63)) + 1);
  }
  if (sgd != nullptr) sgd->activity = kActivityDownloading;
  if (error == 0 && link.type == kObjText) link.type = kObjFile;
  if (error == 0 && !IsFileKind(link.type)) error = kXferUnknownType;
  if (error == 0 && (access & kAccessDownload) == 0) error = kXferAccessDenied;
  tOCB* file = nullptr;
  if (error == 0) {
    error = ObjOpen(&link, &file, kOpenReadWrite, 0, 0);
    if (error != 0) error = ObjOpen(&link, &file, kOpenReadOnly, 0, 0);
    if (error != 0) file = nullptr;
  }
  tMacFileInfo info;
  if (error == 0) error = GetQVFileInfo(file->ofr, &info);
  if (error == 0) {
    // Type and creator come from the stored file, not from the request, so this test has to wait
    // until the file is open. A blocked file is closed after the reply.
    uint8_t typeCreator[8];
    std::memcpy(typeCreator, &info.type, 4);
    std::memcpy(typeCreator + 4, &info.creator, 4);
    if (Blocked(typeCreator, name) != 0) error = kXferBlocked;
  }
  if (error == 0) {
    if (attachment) {
      LinkParent(object, file, index);
      if (found.partial != 0) file->partialUpload = 1;
    } else {
      (void)CheckUnRead(container, index);
    }
    std::memcpy(file->name, name, size_t(name[0]) + 1);
    InitOCBRetrieval(file, 1);
    file->engineFlags |= kEngIsFile;
    file->fileState = 0;
    file->access = access;
    // Without a resume the part stays 13. Only 12 or 13 as the resume fork uses the offset: fork
    // 12 at 4096 gives curPart 12 and retrSent 4096, and other values leave the offset unused.
    file->curPart = kForkRez;
    if (resumeFork == kForkRez || resumeFork == kForkData) {
      if (dbg >= 6)
        ZQprintf("Resume download at %s offset %ld\n",
                 resumeFork == kForkData ? "DataFork" : "ResFork", long(resumeOffset));
      if (resumeFork == kForkData) error = SwitchToFork(kForkData, file, 0);
      file->curPart = resumeFork;
      file->retrPos = 0;
      file->retrSent = resumeOffset;
    }
    file->clientRef = 0;
    file->clientObjID = sgd->nextServerObjID++;
  }
  Put16(reply, error);
  if (error == 0) {
    Put16(reply + 2, file->clientObjID);
    reply[6] = uint8_t(kObjFile);
    // A 40-byte name goes out twice: its first 31 bytes in the information block and all 40 at
    // offset 130. The copy brings the length byte 40 along, so it is then set to 31.
    std::memcpy(info.name, name, size_t(std::min(name[0], kShortNameMax)) + 1);
    info.name[0] = std::min(name[0], kShortNameMax);
    if (attachment && found.created != 0) info.created = found.created;
    if (attachment && found.modified != 0) info.modified = found.modified;
    WriteInfo(info, reply + kReplyInfoAt);
    std::memcpy(reply + kReplyNameAt, name, size_t(name[0]) + 1);
  }
  // The file is queued only after the client has been sent the id it goes by. When the send fails,
  // the file is closed and no download is logged.
  const int sent = Reply(kReqDownload, reply);
  if (error == 0 && sent != 0) {
    (void)CloseObj(file, kCloseListNone);
    return sent;
  }
  if (error != 0) {
    if (file != nullptr) (void)CloseObj(file, kCloseListNone);
    return sent;
  }
  LinkQ(file);
  MonitorLog(attachment ? kEventDownloadAttachment : kEventDownload, name);
  return sent;
}

// A new upload creates an item in the target container; a restart finds the existing item and
// reopens its file. Both then put the file on the open list, where it stays after success.
int doUpload(const uint8_t* requestBytes, int16_t code) {
  (void)code;
  tReqData request;
  std::memcpy(request.bytes, requestBytes, kQVPRecordSize);
  int error = UploadChecks(&request);
  const bool restart = (request.U16(0) & kUploadRestart) != 0;
  int32_t objID = request.S16(2);
  int32_t index = request.S16(4);
  tMacFileInfo info;
  ReadInfo(request, &info);
  Str63 name = {0};
  UploadName(request, name);
  tOCB* container = nullptr;
  tOCB* file = nullptr;
  int32_t openedHere = 0;
  int16_t fork = 0;
  int32_t offset = 0;
  int32_t newIndex = -1;
  if (error == 0 && !restart) {
    tOLink link;
    uint32_t access = 0;
    // The call may open the container itself and reports that in openedHere. Such a container is
    // closed last, on success and failure alike, because SendItemData still needs it.
    error = FindQVDirTarget(objID, &index, &container, &link, &access, &openedHere);
    // The quota is checked before ItemCreate, so that a refusal leaves no new item in the
    // container.
    if (error == 0) error = CheckQuota(info);
    if (error == 0) {
      const int16_t icon = info.type == kTypeAPPL ? kIconApplication : 0;
      error = ItemCreate(kUploadType, name, icon, &container, &newIndex, &file, nullptr, 0,
                         nullptr, nullptr, kUploadCreateFlags);
      if (error != 0) file = nullptr;
    }
  } else if (error == 0) {
    tOLink link;
    uint32_t access = 0;
    error = FindObjID(objID, &index, &link, &container, &access);
    if (error == kLookupNotFound) error = 0;
    if (error == 0 && container == nullptr) error = kXferInvalidObjID;
    if (error == 0) {
      // The low 16 bits of the item's kind word give the fork to resume; 0 makes RestartFile
      // refuse the request.
      fork = int16_t(container->item.KindWord() & 0xFFFF);
      error = RestartFile(&file, link, fork, &offset);
      newIndex = index;
      // The restarted file's comment is its item's subject.
      if (error == 0) {
        const uint8_t* subject = container->item.Subject();
        const uint8_t length = std::min<uint8_t>(subject[0], sizeof file->ofr->comment - 1);
        file->ofr->comment[0] = length;
        std::memcpy(file->ofr->comment + 1, subject + 1, length);
      }
    }
  }
  if (error == 0) {
    OpenForUpload(container, file, newIndex);
    if (!restart) error = SetFDInfo(file->ofr, info);
  }
  const int sent = SendUploadReply(kReqUpload, error, error == 0 ? file->clientObjID : 0, fork,
                                   offset);
  // The new item is sent to the client only after a successful reply, and is read again from the
  // container first, so that the client gets it as stored.
  if (error == 0 && !restart && sent == 0 && container != nullptr && container->ofr != nullptr &&
      ReadItem(*container->ofr, uint32_t(newIndex), &container->item) == 0)
    (void)SendItemData(container->clientObjID, newIndex, container, 0);
  if (error != 0 && file != nullptr) (void)CloseObj(file, kCloseListNone);
  if (openedHere != 0 && container != nullptr) (void)CloseObj(container, kCloseListNone);
  return sent;
}

// Needs an open, writable document. A new attachment gets its record first, then a file at the
// link inside that record, and then the record is inserted; a restart reads the existing record
// and reopens the file it links to.
int doAttach(const uint8_t* requestBytes, int16_t code) {
  (void)code;
  tReqData request;
  std::memcpy(request.bytes, requestBytes, kQVPRecordSize);
  int error = UploadChecks(&request);
  const bool restart = (request.U16(0) & kUploadRestart) != 0;
  int32_t index = request.S16(4);
  tMacFileInfo info;
  ReadInfo(request, &info);
  Str63 name = {0};
  // Unlike in doUpload, the short name is no fallback here: without a long name, MakeAttachRec is
  // given an empty one.
  if (request.bytes[kLongNameAt] != 0) UploadName(request, name);
  tOCB* message = error == 0 ? FindOpen(request.S16(2), nullptr) : nullptr;
  if (error == 0 && message == nullptr) error = kXferInvalidObjID;
  if (error == 0 && (message->access & kAccessWrite) == 0) error = kXferNotWritable;
  if (error == 0 && !ObjHasProp(uint32_t(message->objType), kPropDocument))
    error = kXferUnknownType;
  // A document held only in memory has no file to take the attachment.
  if (error == 0 && message->ofr == nullptr) error = kXferNotWritable;
  if (error == 0 && message->ofr != nullptr) {
    int space = 0;
    if (NoSpace(message->ofr->link.link.volume, &space) != 0) error = space;
  }
  tOCB* file = nullptr;
  int16_t fork = 0;
  int32_t offset = 0;
  tAttachment record;
  if (error == 0 && !restart) {
    error = CheckQuota(info);
    if (error == 0 && message->ofr->link.link.volume == kVolMemory) {
      // A chat kept in memory has no folder to hold a file yet.
      error = kXferNotWritable;
    }
    if (error == 0) error = MakeAttachRec(&record, info, message, 0, name);
    if (error == 0) {
      tOLink link;
      link.link = tDiskLink::Decode(record.bytes + 98);
      link.type = kObjQVF;
      int32_t unused = -1;
      // The file is created before the record is inserted, so a failed create adds no attachment
      // entry to the message.
      error = ObjCreate(&link, nullptr, &file, &unused, 0, 0);
      if (error != 0) file = nullptr;
    }
    if (error == 0) {
      record.SetItemFlags(uint16_t(record.ItemFlags() | kAttachPartial));
      // StuffAttach takes index by address, and the value it leaves there is the one the file is
      // linked under.
      index = kAttachAppend;
      error = StuffAttach(message, &index, &record, kAttInsert);
      if (error == 0) MarkModifiedMessage(message);
    }
  } else if (error == 0) {
    error = StuffAttach(message, &index, &record, kAttRead);
    if (error == 0) {
      // For an attachment the fork is read from the bits above the low byte of AttachFlags: 0x0D00
      // gives 13, the resource fork.
      fork = int16_t(record.AttachFlags() >> 8);
      tOLink link;
      link.link = tDiskLink::Decode(record.bytes + 98);
      link.type = kObjQVF;
      error = RestartFile(&file, link, fork, &offset);
    }
  }
  if (error == 0) {
    OpenForUpload(message, file, index);
    if (!restart) error = SetFDInfo(file->ofr, info);
    if (sgd != nullptr) sgd->activity = kActivityAttaching;
  }
  const int sent = SendUploadReply(kReqAttach, error, error == 0 ? file->clientObjID : 0, fork,
                                   offset);
  if (error != 0 && file != nullptr) (void)CloseObj(file, kCloseListNone);
  return sent;
}

void InstallFileTransfers() {
  (void)SetRequestHandler(kReqDownload, doDownload);
  (void)SetRequestHandler(kReqUpload, doUpload);
  (void)SetRequestHandler(kReqAttach, doAttach);
}
