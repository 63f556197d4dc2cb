#include "client/gateway/gwscan.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"
#include "client/gateway/gwcb.h"
#include "client/gateway/gwclient.h"
#include "client/gateway/gwlist.h"
#include "protocol/qvpname.h"
#include "protocol/qvprecord.h"
#include "store/record/objtypes.h"
#include "transport/port/portapi.h"

// One item being received.
struct tGWMsgObj {
  int32_t objID = 0;
  int32_t index = 0;
  int16_t type = 0;
  tGWMsgObj* next = nullptr;
  int32_t downloadState = 0;  // 0 none, 2 requested, 3 its data arriving
  ZQHandle attachments = 0;   // the attachment records (kAttachRecord bytes each)
  void* builder = nullptr;
  bool envelopeSupplied = false;
  bool allIn = false;
  uint8_t subject[82] = {0};
  uint8_t envelope[40] = {0};
  tQVName sender;
  int32_t attachID = 0;
  int32_t attachIndex = 0;
  int16_t attachType = 0;
  uint8_t forksEnded = 0;  // the attachment's forks whose last block came (1 data, 2 resource)
};

int32_t gGWConfirmBatch = kGWConfirmBatch;

namespace {

tGWBuilderServices gBuilder;

// Request codes.
constexpr int16_t kDelete = 11;
constexpr int16_t kUpdate = 9;
constexpr int16_t kClose = 12;
constexpr int16_t kDownload = 22;
constexpr int16_t kOpenByIndex = 63;

constexpr int32_t kRecord = kQVPRecordSize;
// Object data of a kind without a byte count arrive at this fixed size.
const int32_t kFixedPart = QVPSizes[8].reply;
constexpr int32_t kAttachRecord = 280;
constexpr int32_t kPiece = 232;
constexpr int32_t kNameRecord = 215;  // an unpacked name record in a part
constexpr int32_t kNoMoreItems = 1020;
constexpr int32_t kAccessDenied = 1030;
constexpr uint16_t kAttachDeleteBit = 0x10;
// Peer versions whose parts differ.
constexpr int32_t kVersionIndexed = 2226;
constexpr int32_t kVersionWholeSubject = 5350;
constexpr int32_t kVersionNameFlags = 6110;

// The sub-scans in their order: option bit, typed folder, depth limit.
struct tSubScan {
  uint32_t bit;
  int16_t kind;
  int32_t limit;
};
constexpr tSubScan kSubScans[] = {{kGWOptSiteSync, 4, 1},
                                  {kGWOptDirSync, 3, 1},
                                  {kGWOptMailbox, 1, 1},
                                  {kGWOptCalendar, 21, 1},
                                  {kGWOptOfflineConfs, 2, 3}};

void Trace(int level, const char* format, ...) {
  if (gGWClientTrace < level) return;
  va_list args;
  va_start(args, format);
  (void)ZQvprintf(format, args);
  va_end(args);
}

void Error(const tGCB* gcb, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  (void)ZQvsnprintf(text, sizeof text, format, args);
  va_end(args);
  GWError(gcb, text);
}

uint16_t U16(const uint8_t* p, int at) { return ZQGetLE16(p + at); }
int16_t S16(const uint8_t* p, int at) { return int16_t(ZQGetLE16(p + at)); }
void AddToLE32(uint8_t* p, int32_t add) { ZQPutLE32(p, uint32_t(int32_t(ZQGetLE32(p)) + add)); }

void CopyText(uint8_t* to, const uint8_t* from, uint8_t most) {
  const uint8_t n = std::min(from[0], most);
  to[0] = n;
  std::memcpy(to + 1, from + 1, n);
}

// A request sent without waiting for its reply.
void SendDirect(tGCB* gcb, int16_t code, const tReqData& request) {
  (void)QVPSend(gcb->link, code, request.bytes, 0);
}

tGWScanEntry* Top(tGCB* gcb) { return gcb->depth > 0 ? &gcb->stack[gcb->depth] : nullptr; }

void PassOn(tGWMsgObj* msg, const uint8_t* part) {
  if (gBuilder.objHandlePart != nullptr && msg->builder != nullptr) gBuilder.objHandlePart(msg->builder, part);
}

// The unpacked name record as a part carries it (kNameRecord bytes).
void PutNameRecord(uint8_t* at, const tQVName& name) {
  ZQPutLE16(at, name.info.flags);
  std::memcpy(at + 2, name.info.firstID, 4);
  ZQPutLE32(at + 6, name.info.secondID);
  ZQPutLE16(at + 10, name.info.extraLength);
  std::memcpy(at + 12, name.info.idWord, 2);
  std::memcpy(at + 14, name.name, size_t(name.name[0]) + 1);
}

// ---- Sub-scans ----

int32_t NextSubScan(tGCB* gcb) {
  for (const tSubScan& s : kSubScans) {
    if ((gcb->options & s.bit) == 0) continue;
    if (gcb->subScan == s.bit) return 0;
    gcb->subScan = s.bit;
    gcb->subScanLimit = s.limit;
    return s.kind;
  }
  return -1;
}

void EndSubScan(tGCB* gcb) {
  gcb->options &= ~gcb->subScan;
  gcb->subScan = 0;
  gcb->subScanBase = 0;
}

void GWCloseObj(tGCB* gcb, int32_t objID) {
  tReqData request{};
  request.SetS16(0, int16_t(objID));
  SendDirect(gcb, kClose, request);
}

void GWClosePopNext(tGCB* gcb, int32_t count);

void GWIssueOpenNext(tGCB* gcb) {
  const int32_t next = NextSubScan(gcb);
  if (next < 0) {
    GWClosePopNext(gcb, 0);
    return;
  }
  tReqData request{};
  if (next > 0) {
    request.SetS16(0, 1);
    request.SetS16(2, int16_t(next));
    request.SetU16(6, 0x80);
    gcb->specialPending = true;
    gcb->subScanBase = gcb->depth;
  } else {
    const tGWScanEntry* top = Top(gcb);
    if (top == nullptr) {
      GWConfirmTaken(gcb);
      GWShutDown(gcb, 0);
      return;
    }
    request.SetS16(0, int16_t(top->objID));
    request.SetS16(2, int16_t(top->index));
    request.SetU16(6, 0x80 | 0x40);
    uint16_t flags = 0x40;
    if (gcb->sizeLimit > 0) {
      flags |= 0x08;
      char text[32];
      const int n = std::snprintf(text, sizeof text, "SZ %ld", long(gcb->sizeLimit / 1024));
      request.bytes[14] = uint8_t(n);
      std::memcpy(request.bytes + 15, text, size_t(n));
    }
    if (gcb->depth >= gcb->subScanLimit) flags |= 0x10;
    request.SetU16(8, flags);
  }
  Trace(2, "GWC: > OpenSpecial (%d,%d)\n", int(request.S16(0)), int(request.S16(2)));
  (void)GWMakeServerRequest(gcb, kOpenByIndex, request.bytes);
}

void GWClosePopNext(tGCB* gcb, int32_t count) {
  // Every item taken in is confirmed before its container closes or the run ends.
  GWConfirmTaken(gcb);
  if (count == 0 && gcb->depth > 0) {
    GWCloseObj(gcb, gcb->stack[gcb->depth].objID);
    gcb->stack[gcb->depth] = tGWScanEntry{};
    --gcb->depth;
  }
  if (gcb->depth == gcb->subScanBase) EndSubScan(gcb);
  if (gcb->depth > 0) {
    tGWScanEntry& top = gcb->stack[gcb->depth];
    top.index = count > 0 ? count : top.index + 1;
    GWIssueOpenNext(gcb);
    return;
  }
  GWShutDown(gcb, 0);
}

void GWNextItem(tGCB* gcb) {
  if (tGWScanEntry* top = Top(gcb)) ++top->index;
  GWIssueOpenNext(gcb);
}

// ---- Items ----

tGWMsgObj* GWLinkNewMsgObj(tGCB* gcb) {
  tGWMsgObj* msg = new (std::nothrow) tGWMsgObj();
  if (msg == nullptr) return nullptr;
  msg->next = gcb->messages;
  gcb->messages = msg;
  return msg;
}

void GWCloseMessage(tGCB* gcb, tGWMsgObj* msg, bool close) {
  if (close) GWCloseObj(gcb, msg->objID);
  for (tGWMsgObj** p = &gcb->messages; *p != nullptr; p = &(*p)->next) {
    if (*p == msg) {
      *p = msg->next;
      ZQDispose(&msg->attachments);
      delete msg;
      return;
    }
  }
  Trace(0, "GWC: msgobj not found\n");
}

// Finds what an object id belongs to: an item (or the attachment it downloads) first, then an
// open container from the top down. *type is the owner's object type.
tGWMsgObj* ObjIDToMsgObj(tGCB* gcb, int32_t objID, int16_t* type, tGWScanEntry** entry) {
  *entry = nullptr;
  for (tGWMsgObj* msg = gcb->messages; msg != nullptr; msg = msg->next) {
    if (msg->objID == objID) {
      *type = msg->type;
      return msg;
    }
    if (msg->attachID != 0 && msg->attachID == objID) {
      *type = msg->attachType;
      return msg;
    }
  }
  for (int32_t d = gcb->depth; d > 0; --d) {
    if (gcb->stack[d].objID == objID) {
      *type = gcb->stack[d].type;
      *entry = &gcb->stack[d];
      return nullptr;
    }
  }
  return nullptr;
}

// Confirms an item the builder took in: a mailbox item is deleted unless the run only marks
// read; anything else is marked read.
void GWMarkAsRead(tGCB* gcb, const tGWScanEntry& container, int32_t index, int32_t objID) {
  tReqData request{};
  request.SetS16(0, int16_t(container.objID));
  if (container.type == kGWObjMailbox && (gcb->options & kGWOptConfirmRead) == 0) {
    request.SetS16(2, 1);
    request.SetS16(4, int16_t(index));
    SendDirect(gcb, kDelete, request);
  } else {
    request.SetS16(2, 15);
    request.SetS16(4, int16_t(index));
    SendDirect(gcb, kUpdate, request);
  }
  Trace(3, "GWC: > Confirm Obj (%d,%d)\n", int(objID), int(index));
}

// Whether moving on from an item only asks the peer for the next item of the same folder (no
// sub-scan starts or ends, no folder closes, nothing is confirmed on the way).
bool NextIsPlainRequest(const tGCB* gcb) {
  if (gcb->nextFolderDeferred || gcb->depth <= 0) return false;
  for (const tSubScan& s : kSubScans) {
    if ((gcb->options & s.bit) != 0) return gcb->subScan == s.bit;
  }
  return false;
}

// Whether the builder flushes in two steps (the scan goes on while a batch's flush runs).
bool FlushesBehind() { return gBuilder.startFlush != nullptr && gBuilder.flushEnded != nullptr; }

void ConfirmItems(tGCB* gcb, const tGWConfirm* items, int32_t count, int flushed) {
  if (flushed != 0) {
    Error(gcb, "%d item(s) left on the peer: what they wrote could not be flushed (%d)", int(count),
          flushed);
    return;
  }
  for (int32_t i = 0; i < count; ++i) GWMarkAsRead(gcb, items[i].container, items[i].index, items[i].objID);
}

// Confirms the batch whose flush was started, once the flush has ended (with wait, the task
// waits for it); nothing while it runs or when none was started.
void ConfirmFlushed(tGCB* gcb, bool wait) {
  if (gcb->flushingCount == 0) return;
  const int ended = gBuilder.flushEnded(gcb, wait);
  if (ended == kGWCFlushRunning) return;
  const int32_t count = gcb->flushingCount;
  gcb->flushingCount = 0;
  ConfirmItems(gcb, gcb->flushing, count, ended);
}

// Starts the flush of the items taken in, to be confirmed when it has ended; the batch flushed
// before is waited for and confirmed first.
void FlushBehind(tGCB* gcb) {
  ConfirmFlushed(gcb, true);
  const int32_t count = gcb->confirmCount;
  if (count == 0) return;
  gcb->confirmCount = 0;
  const int started = gBuilder.startFlush(gcb);
  if (started != 0) {
    ConfirmItems(gcb, gcb->confirms, count, started);
    return;
  }
  std::copy(gcb->confirms, gcb->confirms + count, gcb->flushing);
  gcb->flushingCount = count;
}

// Ends one item: the builder decides whether it was taken in; a taken-in item is confirmed. With
// goOn the scan moves on (to the next item, or out of a folder whose end was deferred). When
// moving on only asks for the next item and confirmations wait for a flush, the next item is
// asked for before this one is written here, so that the peer reads and sends it meanwhile (the
// requests go out in the same order).
void EndMessage(tGCB* gcb, tGWMsgObj* msg, int result, bool close, bool goOn) {
  msg->allIn = true;
  void* const builder = msg->builder;
  msg->builder = nullptr;
  ZQDispose(&msg->attachments);
  const bool inFolder = gcb->depth > 0;
  const tGWConfirm confirm = inFolder ? tGWConfirm{gcb->stack[gcb->depth], msg->index, msg->objID}
                                      : tGWConfirm{};
  const int32_t objID = msg->objID;
  const bool running = gcb->state != kGWCOver && gcb->state != kGWCLogoutSent;
  // (Items confirmed at once, with nothing to flush, keep their confirmation before the request.)
  const bool askFirst = goOn && running && (gBuilder.flushTaken != nullptr || FlushesBehind()) &&
                        NextIsPlainRequest(gcb);
  if (askFirst) {
    GWCloseMessage(gcb, msg, close);
    msg = nullptr;
    GWNextItem(gcb);
  }
  const int taken = gBuilder.objDestructor != nullptr ? gBuilder.objDestructor(builder, result) : -1;
  Trace(3, "GWC: Message %d AllIn Result=%d, Destructor=%d\n", int(objID), result, taken);
  if (taken == 0 && inFolder) {
    if (gcb->confirmCount == kGWConfirmBatch) GWConfirmTaken(gcb);
    gcb->confirms[gcb->confirmCount++] = confirm;
    // With nothing to flush an item is confirmed at once.
    if (gBuilder.flushTaken == nullptr && !FlushesBehind()) GWConfirmTaken(gcb);
  }
  if (msg != nullptr) GWCloseMessage(gcb, msg, close);
  if (!goOn || gcb->state == kGWCOver || gcb->state == kGWCLogoutSent) return;
  if (!askFirst) {
    if (gcb->nextFolderDeferred) {
      if (gcb->messages != nullptr) return;
      Trace(3, "GWC: Next folder (was deferred)\n");
      gcb->nextFolderDeferred = false;
      GWClosePopNext(gcb, 0);
      return;
    }
    GWNextItem(gcb);
  }
  const bool full = gcb->confirmCount >= std::min(gGWConfirmBatch, kGWConfirmBatch);
  if (FlushesBehind()) {
    // The batch flushed before is confirmed once its flush has ended; a full batch starts its
    // flush, which runs while the next items come.
    ConfirmFlushed(gcb, false);
    if (full) FlushBehind(gcb);
  } else if (full) {
    // A full batch is flushed and confirmed while the peer answers the next request.
    GWConfirmTaken(gcb);
  }
}

void MessageAllIn(tGCB* gcb, tGWMsgObj* msg, int result, bool close) {
  EndMessage(gcb, msg, result, close, true);
}

// A part that lies about its size ends its item; the scan goes on.
void Malformed(tGCB* gcb, tGWMsgObj* msg, int16_t dataType) {
  Error(gcb, "Malformed part %d of object %d", int(dataType), int(msg->objID));
  MessageAllIn(gcb, msg, kGWCMalformed, true);
}

// The 15-bit byte count of a data part, or -1 when it runs past the record.
int32_t DataCount(const uint8_t* part) {
  const int32_t n = U16(part, ObjData::kDataSize) & ObjData::kCountMask;
  return ObjData::kData + n <= kRecord ? n : -1;
}

void SupplyEnvelopePart(tGWMsgObj* msg, const uint8_t* part, int which) {
  uint8_t out[kRecord];
  auto head = [&](int16_t type) {
    std::memset(out, 0, sizeof out);
    std::memcpy(out, part, ObjData::kHeader);
    ZQPutLE16(out + ObjData::kDataType, uint16_t(type));
    ZQPutLE16(out + ObjData::kIndex, 0);
  };
  if (which == 0 || which == ObjData::kKindSubject) {
    head(ObjData::kKindSubject);
    CopyText(out + 8, msg->subject, 81);
    PassOn(msg, out);
  }
  if (which == 0 || which == kPartFrom) {
    head(kPartFrom);
    PutNameRecord(out + 8, msg->sender);
    PassOn(msg, out);
  }
  if (which == 0 || which == ObjData::kKindEnvelope) {
    head(ObjData::kKindEnvelope);
    std::memcpy(out + 8, msg->envelope, sizeof msg->envelope);
    PassOn(msg, out);
  }
  if (which == 0) msg->envelopeSupplied = true;
}

// One part per packed name record. False, with nothing passed on, when the records run past
// the part.
bool SupplyNames(tGWMsgObj* msg, const uint8_t* part) {
  const int32_t count = U16(part, ObjData::kDataSize) & ObjData::kCountMask;
  const uint8_t* const end = part + kFixedPart;
  tQVName name;
  const uint8_t* at = part + ObjData::kData;
  for (int32_t i = 0; i < count; ++i) {
    at = at < end ? UnpackName(&name, at, end) : nullptr;
    if (at == nullptr) return false;
  }
  uint8_t out[kRecord];
  uint16_t index = U16(part, ObjData::kIndex);
  at = part + ObjData::kData;
  for (int32_t i = 0; i < count; ++i) {
    at = UnpackName(&name, at, end);
    std::memset(out, 0, sizeof out);
    std::memcpy(out, part, ObjData::kHeader);
    ZQPutLE16(out + ObjData::kIndex, index++);
    PutNameRecord(out + 8, name);
    PassOn(msg, out);
  }
  return true;
}

void SupplyFileInfo(tGCB* gcb, tGWMsgObj* msg, uint8_t* part) {
  CopyText(msg->subject, part + 48, 29);
  AddToLE32(part + 10, gcb->timeOffset);
  const uint32_t kept = ZQGetLE32(part + 78);
  if (kept != 0 && kept != 1) AddToLE32(part + 78, gcb->timeOffset);
  PassOn(msg, part);
}

void SupplyInSmallChunks(tGWMsgObj* msg, const uint8_t* part, int32_t count) {
  const bool last = (U16(part, ObjData::kDataSize) & ObjData::kLastBlock) != 0;
  uint8_t out[ObjData::kData + kPiece];
  std::memcpy(out, part, ObjData::kHeader);
  int32_t done = 0;
  do {
    const int32_t n = std::min(kPiece, count - done);
    const bool final = done + n >= count;
    ZQPutLE16(out + ObjData::kDataSize, uint16_t(n | (final && last ? ObjData::kLastBlock : 0)));
    std::memcpy(out + ObjData::kData, part + ObjData::kData + done, size_t(n));
    // The builder reads a whole record: the piece in a record of its own.
    uint8_t record[kRecord] = {0};
    std::memcpy(record, out, size_t(ObjData::kData + n));
    PassOn(msg, record);
    done += n;
  } while (done < count);
}

// A data part: whole under the whole-parts option, else in pieces. False when it lies.
bool SupplyData(tGCB* gcb, tGWMsgObj* msg, const uint8_t* part) {
  const int32_t count = DataCount(part);
  if (count < 0) return false;
  if ((gcb->options & kGWOptWholeParts) != 0) {
    PassOn(msg, part);
  } else {
    SupplyInSmallChunks(msg, part, count);
  }
  return true;
}

void DownloadNextAttachment(tGCB* gcb, tGWMsgObj* msg) {
  if (msg->attachIndex < HowMany(msg->attachments)) {
    gcb->attachParent = msg->objID;
    tReqData request{};
    request.SetS16(0, int16_t(msg->objID));
    request.SetS16(2, int16_t(msg->attachIndex));
    request.SetS16(4, int16_t(msg->objID));
    Trace(2, "GWC:  > Download (%d,%d)\n", int(msg->objID), int(msg->attachIndex));
    (void)GWMakeServerRequest(gcb, kDownload, request.bytes);
    gcb->state = kGWCMessage;
    msg->downloadState = 2;
    msg->forksEnded = 0;
  } else if (msg->allIn) {
    MessageAllIn(gcb, msg, 0, true);
  } else {
    msg->downloadState = 0;
  }
}

void AddAttachment(tGCB* gcb, tGWMsgObj* msg, const uint8_t* part, int32_t number) {
  if ((U16(part, 14) & kAttachDeleteBit) != 0) {
    Trace(3, "GWC: Delete attachment %d\n", int(number));
    uint8_t record[kAttachRecord];
    if (GetNthElement(msg->attachments, number, record) == 0) {
      uint8_t out[kRecord] = {0};
      std::memcpy(out, record, 8 + 70);
      ZQPutLE16(out + 14, uint16_t(U16(out, 14) | kAttachDeleteBit));
      ZQPutLE16(out + ObjData::kIndex, uint16_t(number));
      PassOn(msg, out);
    }
    if (msg->attachIndex > 0) --msg->attachIndex;
    DeleteListElement(msg->attachments, number);
    return;
  }
  if (msg->attachments == 0) {
    msg->attachments = NewEmptyList(int16_t(kAttachRecord));
    if (msg->attachments == 0) {
      GWError(gcb, "Cannot create attachment list");
      return;
    }
  }
  if (AddToList(msg->attachments, part) != 0) GWError(gcb, "Failure to add attachment");
}

void LeafData(tGCB* gcb, tGWMsgObj* msg, uint8_t* part, int16_t dataType) {
  switch (dataType) {
    case ObjData::kKindEnvelope: {
      std::memcpy(msg->envelope, part + 8, sizeof msg->envelope);
      AddToLE32(msg->envelope, gcb->timeOffset);
      if (gcb->serverVersion < kVersionNameFlags) part[17] &= uint8_t(~0x01);
      const uint8_t* after = UnpackName(&msg->sender, part + 16, part + kFixedPart);
      if (after == nullptr || after + 8 > part + kFixedPart) {
        Malformed(gcb, msg, dataType);
        return;
      }
      ZQPutLE32(msg->envelope + 32, ZQGetBE32(after));
      std::memcpy(msg->envelope + 36, after + 4, 2);
      ZQPutLE16(msg->envelope + 38, ZQGetBE16(after + 6));
      return;
    }
    case kPartTo:
    case kPartCc:
    case kPartBcc:
    case kPartFwd:
      if (!msg->envelopeSupplied) SupplyEnvelopePart(msg, part, 0);
      if (!SupplyNames(msg, part)) Malformed(gcb, msg, dataType);
      return;
    case kPartBody:
    case kPartForm:
    case kPartStyle:
    case kPartTh:
    case kPartISD:
    case kPartDocEd:
      if (!SupplyData(gcb, msg, part)) Malformed(gcb, msg, dataType);
      return;
    case kPartAtt:
      AddAttachment(gcb, msg, part, S16(part, ObjData::kIndex));
      if (msg->downloadState == 0) DownloadNextAttachment(gcb, msg);
      return;
    case ObjData::kKindSubject:
      if (gcb->serverVersion < kVersionWholeSubject) {
        const uint8_t have = msg->subject[0];
        const uint8_t n = std::min<uint8_t>(part[8], uint8_t(81 - have));
        std::memcpy(msg->subject + 1 + have, part + 9, n);
        msg->subject[0] = uint8_t(have + n);
      } else {
        CopyText(msg->subject, part + 8, 81);
      }
      return;
    case kPartHis:
      AddToLE32(part + 10, gcb->timeOffset);
      PassOn(msg, part);
      return;
    case ObjData::kKindEnd:
      if (HowMany(msg->attachments) == 0) {
        MessageAllIn(gcb, msg, 0, true);
      } else {
        msg->allIn = true;
        if (msg->downloadState == 0) DownloadNextAttachment(gcb, msg);
      }
      return;
    case ObjData::kKindFileInfo:
      SupplyFileInfo(gcb, msg, part);
      return;
    default:
      if (QVPIsBlockKind(dataType) && DataCount(part) < 0) {
        Malformed(gcb, msg, dataType);
        return;
      }
      PassOn(msg, part);
      return;
  }
}

void FileData(tGCB* gcb, tGWMsgObj* msg, uint8_t* part, int16_t dataType) {
  switch (dataType) {
    case kPartTo:
      if (!SupplyNames(msg, part)) Malformed(gcb, msg, dataType);
      return;
    case kPartDF:
    case kPartRF:
      if (!SupplyData(gcb, msg, part)) {
        Malformed(gcb, msg, dataType);
        return;
      }
      if ((U16(part, ObjData::kDataSize) & ObjData::kLastBlock) != 0) {
        Trace(4, "GWC:  < ObjData ObjID %d DataType %d EOF\n", int(S16(part, 0)), int(dataType));
        // The next attachment once both forks ended: a peer streams the resource fork first to
        // any session but a replicating one, and the data fork would be lost after it.
        msg->forksEnded = uint8_t(msg->forksEnded | (dataType == kPartRF ? 2 : 1));
        if (msg->forksEnded == 3) {
          ++msg->attachIndex;
          DownloadNextAttachment(gcb, msg);
        }
      }
      return;
    case ObjData::kKindEnd:
      MessageAllIn(gcb, msg, 0, true);
      return;
    case ObjData::kKindFileInfo:
      SupplyFileInfo(gcb, msg, part);
      return;
    case ObjData::kKindExtFileInfo:
      PassOn(msg, part);
      return;
    default:
      GWError(gcb, "Illegal part in file");
      return;
  }
}

bool IsContainer(int16_t type) {
  return type == kGWObjDesktop || type == kGWObjConference || type == kGWObjFolder ||
         type == kGWObjMailbox;
}

}  // namespace

void SetGWBuilderServices(const tGWBuilderServices& services) { gBuilder = services; }

bool IsLeafNode(int16_t type) {
  switch (type) {
    case 3:
    case 4:
    case 5:
    case 6:
    case 12:
    case 17:
    case 22:
    case 31:
    case 32:
      return true;
    default:
      return false;
  }
}

void OpenDesktopA(tGCB* gcb) {
  tReqData request{};
  request.SetS16(0, int16_t(gcb->desktop));
  request.SetS16(2, 0);
  request.SetU16(6, 0x80);
  (void)GWMakeServerRequest(gcb, kOpenByIndex, request.bytes);
  gcb->state = kGWCDesktopOpen;
}

void GWObjOpenReply(tGCB* gcb, const uint8_t* reply, int32_t index, int32_t extra) {
  (void)extra;
  const int result = U16(reply, ObjOpenReply::kResult);
  const int16_t type = int16_t(reply[ObjOpenReply::kObjType]);
  const int32_t objID = S16(reply, ObjOpenReply::kObjID);
  Trace(2, "GWC: < ObjOpenReply %d (%d) rc %d%s\n", int(objID), int(type), result,
        result == kNoMoreItems ? " No more items" : "");
  if (gcb->state == kGWCDesktopOpen) {
    if (result == 0) gcb->desktop = objID;
  } else if (gcb->state == kGWCLogoutSent || gcb->state == kGWCOver) {
    // The next item was asked for before the run ended: the peer's session ends with it.
    return;
  } else if (gcb->state != kGWCWaiting) {
    GWError(gcb, "Not expecting an open reply");
    return;
  }
  if (result == kNoMoreItems) {
    if (gcb->messages != nullptr) {
      gcb->nextFolderDeferred = true;
      gcb->state = kGWCMessage;
    } else {
      Trace(3, "GWC: Next folder\n");
      GWClosePopNext(gcb, 0);
    }
    return;
  }
  if (result != 0) {
    Error(gcb, "Could not open gatewayed object, error %d%s. Skipped.", result,
          result == kAccessDenied ? " (Access Denied)" : "");
    int32_t count = 0;
    if (gcb->state != kGWCDesktopOpen) count = gcb->serverVersion < kVersionIndexed ? -1 : index + 1;
    if (gcb->state == kGWCDesktopOpen) {
      // Nothing to scan without the desktop.
      GWShutDown(gcb, result);
      return;
    }
    GWClosePopNext(gcb, count);
    return;
  }
  if (gcb->depth >= kGWScanDeepest) {
    GWError(gcb, "Nested conference skipped");
    GWCloseObj(gcb, objID);
    // On past the skipped item (the peer answers the first item at or after an index).
    tGWScanEntry& top = gcb->stack[gcb->depth];
    top.index = std::max(top.index, index) + 1;
    GWIssueOpenNext(gcb);
    return;
  }
  if (gcb->depth > 0) gcb->stack[gcb->depth].index = index;
  if (IsLeafNode(type)) {
    tGWMsgObj* msg = GWLinkNewMsgObj(gcb);
    if (msg == nullptr) {
      GWConfirmTaken(gcb);
      GWShutDown(gcb, kGWCNoMemory);
      return;
    }
    msg->objID = objID;
    msg->type = type;
    msg->index = index;
    if (gBuilder.objConstructor != nullptr) (void)gBuilder.objConstructor(gcb, reply, &msg->builder);
    gcb->state = kGWCMessage;
    return;
  }
  ++gcb->depth;
  gcb->stack[gcb->depth] = tGWScanEntry{objID, 0, type};
  if (gcb->state == kGWCDesktopOpen || gcb->specialPending) {
    gcb->specialPending = false;
    Trace(2, "GWC: Scanning at level %d\n", int(gcb->depth));
    GWIssueOpenNext(gcb);
  } else {
    gcb->state = kGWCContainer;
  }
}

void GWObjDataReply(tGCB* gcb, const uint8_t* reply) {
  const int32_t objID = S16(reply, ObjData::kObjID);
  const int16_t dataType = S16(reply, ObjData::kDataType);
  Trace(4, "GWC:  < ObjData ObjID %d DataType %d\n", int(objID), int(dataType));
  int16_t type = 0;
  tGWScanEntry* entry = nullptr;
  tGWMsgObj* msg = ObjIDToMsgObj(gcb, objID, &type, &entry);
  if (entry != nullptr) {
    if (!IsContainer(type)) {
      GWError(gcb, "Object not supported - ignored");
    } else if (dataType == ObjData::kKindFileInfo) {
      if (gcb->state != kGWCContainer || entry != Top(gcb)) return;
      CopyText(gcb->folderName, reply + 24, 23);
      Trace(2, "GWC: Scanning '%#s' at level %d\n", gcb->folderName, int(gcb->depth));
      GWIssueOpenNext(gcb);
    } else if (dataType != ObjData::kKindListing) {
      Trace(1, "GWC: Not expecting ObjDataType=%d\n", int(dataType));
    }
    return;
  }
  if (msg == nullptr && objID == 0 && gcb->messages != nullptr &&
      std::all_of(reply, reply + kRecord, [](uint8_t b) { return b == 0; })) {
    // The link hands over a record that did not unpack (a count running past the bytes that
    // came) zeroed: a part of the item being received, which ends as malformed.
    Malformed(gcb, gcb->messages, dataType);
    return;
  }
  if (msg == nullptr) {
    Error(gcb, "ObjID %d of ObjData %d not found.", int(objID), int(dataType));
    return;
  }
  // The handlers adjust times in place: a copy of the record.
  uint8_t part[kRecord];
  std::memcpy(part, reply, sizeof part);
  if (IsLeafNode(type) && type != kGWObjFile) {
    LeafData(gcb, msg, part, dataType);
  } else if (type == kGWObjFile || type == kGWObjFileObject) {
    FileData(gcb, msg, part, dataType);
  } else {
    GWError(gcb, "Object not supported - ignored");
    Trace(1, "GWC: ObjType=%d ObjDatatype=%d\n", int(type), int(dataType));
  }
}

void GWObjCloseReply(tGCB* gcb, const uint8_t* reply) {
  if (U16(reply, 0) != 0) return;
  const int32_t objID = S16(reply, 2);
  for (tGWMsgObj* msg = gcb->messages; msg != nullptr; msg = msg->next) {
    if (msg->objID == objID && IsLeafNode(msg->type)) {
      MessageAllIn(gcb, msg, kGWCIncomplete, false);
      return;
    }
  }
}

void GWDownloadReply(tGCB* gcb, const uint8_t* reply) {
  const int result = U16(reply, 0);
  const int32_t objID = S16(reply, 2);
  Trace(2, "GWC:  < DownloadReply Parent %d ObjID %d rc %d\n", int(gcb->attachParent),
        int(objID), result);
  tGWMsgObj* msg = gcb->messages;
  while (msg != nullptr && (msg->objID != gcb->attachParent || msg->downloadState != 2)) {
    msg = msg->next;
  }
  if (msg == nullptr) {
    GWError(gcb, "No attach parent");
    return;
  }
  gcb->state = kGWCMessage;
  if (result != 0) {
    GWError(gcb, "Skip bad attachment");
    ++msg->attachIndex;
    DownloadNextAttachment(gcb, msg);
    return;
  }
  msg->downloadState = 3;
  msg->attachID = objID;
  msg->attachType = int16_t(reply[6]);
  uint8_t record[kAttachRecord];
  if (GetNthElement(msg->attachments, msg->attachIndex, record) != 0) return;
  Trace(3, "GWC:  Attachment [%d]: '%#s'\n", int(msg->attachIndex), record + 24);
  uint8_t part[kRecord] = {0};
  std::memcpy(part, record, 8 + 70);
  std::memcpy(part + 82, reply + 8, 58);
  PassOn(msg, part);
}

void GWEndMessages(tGCB* gcb) {
  while (gcb->messages != nullptr) EndMessage(gcb, gcb->messages, kGWCIncomplete, false, false);
  GWConfirmTaken(gcb);
}

void GWConfirmTaken(tGCB* gcb) {
  if (FlushesBehind()) {
    FlushBehind(gcb);
    ConfirmFlushed(gcb, true);
    return;
  }
  const int32_t count = gcb->confirmCount;
  if (count == 0) return;
  gcb->confirmCount = 0;
  ConfirmItems(gcb, gcb->confirms, count,
               gBuilder.flushTaken != nullptr ? gBuilder.flushTaken(gcb) : 0);
}

void GetGWObjectList(const tGCB* gcb, uint8_t* list) {
  if (gcb == nullptr || list == nullptr) return;
  constexpr uint8_t kMost = 25;
  auto add = [list](int16_t type) {
    if (list[0] < kMost) list[1 + list[0]++] = uint8_t(type);
  };
  for (int32_t d = 1; d <= gcb->depth; ++d) add(int16_t(gcb->stack[d].type | 0x80));
  for (const tGWMsgObj* msg = gcb->messages; msg != nullptr; msg = msg->next) {
    add(msg->type);
    if (msg->downloadState == 3) add(msg->attachType);
  }
}

void* GWBuilderSession(const tGCB* gcb) { return gcb->builderSession; }
void SetGWBuilderSession(tGCB* gcb, void* session) { gcb->builderSession = session; }

void InstallGatewayScan() {
  tGWScanServices scan = GWScanServices();
  scan.openDesktop = OpenDesktopA;
  scan.openReply = GWObjOpenReply;
  scan.objectData = GWObjDataReply;
  scan.closeReply = GWObjCloseReply;
  scan.downloadReply = GWDownloadReply;
  scan.endMessages = GWEndMessages;
  SetGWScanServices(scan);
}
