/*
 * Receives uploaded files block by block and keeps the document's or folder's record of them in
 * step. InsertFile and InsertFileGathered share Insert, which appends at the fork size in the
 * file's header and then raises it, so that size is also the write position of the next block.
 * Gathered bytes wait in one record at a time, with gGathering noting whose they are until
 * FlushGatheredUpload or Insert writes them. An upload counts as partial until the last fork of
 * its fork order is complete, and PartialFile turns that state into a mark in the parent's record.
 */
#include "store/docs/upload.h"

#include <algorithm>

#include "postoffice/report/report.h"
#include "seams/server/engineseam.h"
#include "store/docs/attach.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/io/storereport.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/storeerrors.h"
#include "zqfile/fork/zqwholefile_testing.h"

namespace {

constexpr uint32_t kAccessChange = 0x0020;
constexpr uint16_t kItemPartialNew = kItemPartial | kItemUnapproved;

tFileObjHeader* FileHeader(_OFR* r) { return reinterpret_cast<tFileObjHeader*>(r->header); }

bool IsFork(int16_t fork) { return fork == kPartDF || fork == kPartRF; }

// The fork the object's upload is on.
int16_t UploadFork(_OFR* r) {
  if (r->objType == kObjFile) return r->forkSelector == kForkSelectResource ? kPartRF : kPartDF;
  // A current fork of 0, which Insert sets when an upload completes, counts as the data fork.
  return FileHeader(r)->CurrentFork() == kPartRF ? kPartRF : kPartDF;
}

int Failed(tOCB** ocb, int32_t list, int error) {
  // The report comes before the close because it needs the link in the object's record. The
  // close's own error is dropped in favour of the one that ended the upload.
  ReportFile((*ocb)->ofr->link, error, "Upload failure");
  (void)CloseObj(*ocb, list);
  *ocb = nullptr;
  return error;
}

// The upload whose blocks the record's held bytes are (InsertFileGathered): valid while the
// record holds bytes, since a close writes them first.
struct tGatheringUpload {
  _OFR* record = nullptr;
  tOCB* ocb = nullptr;
  int32_t list = 0;
  // The place of the fork's size field in the header, not a size.
  uint32_t sizeAt = 0;
} gGathering;

// A write of the upload failed and lost `lost` bytes counted in the fork's size: the size goes
// back by them, then the upload fails as any failed write makes it.
int WriteFailed(tOCB** ocb, int32_t list, uint32_t sizeAt, uint32_t lost, int error) {
  tFileObjHeader* header = FileHeader((*ocb)->ofr);
  const uint32_t size = header->U32(sizeAt);
  // A size of 5000 with 1200 bytes lost goes back to 3800. A loss above the size gives 0 instead
  // of wrapping round.
  header->SetU32(sizeAt, size >= lost ? size - lost : 0);
  return Failed(ocb, list, error);
}

int Insert(const void* data, int32_t length, int32_t complete, int16_t fork, tOCB** ocb,
           int32_t list, bool gather);

}  // namespace

int InsertFile(const void* data, int32_t length, int32_t complete, int16_t fork, tOCB** ocb,
               int32_t list) {
  return Insert(data, length, complete, fork, ocb, list, false);
}

int InsertFileGathered(const void* data, int32_t length, int32_t complete, int16_t fork,
                       tOCB** ocb, int32_t list) {
  return Insert(data, length, complete, fork, ocb, list, true);
}

int FlushGatheredUpload(int16_t* objID) {
  *objID = 0;
  _OFR* held = ObjGatheredRecord();
  if (held == nullptr) return 0;
  ZQFileWriteStep();
  uint32_t lost = 0;
  const int error = ObjFlushGathered(nullptr, &lost);
  // Copied because gGathering is cleared before WriteFailed closes the OCB; no later flush may
  // find a pointer to a closed one.
  const tGatheringUpload upload = gGathering;
  // An error on bytes that belong to no noted upload is only returned: nothing is closed and
  // *objID stays 0.
  if (error == 0 || held != upload.record || upload.ocb == nullptr) return error;
  gGathering = tGatheringUpload{};
  // The client's number has to be read before WriteFailed closes the OCB.
  tOCB* o = upload.ocb;
  *objID = int16_t(o->clientObjID);
  return WriteFailed(&o, upload.list, upload.sizeAt, lost, error);
}

namespace {

int Insert(const void* data, int32_t length, int32_t complete, int16_t fork, tOCB** ocb,
           int32_t list, bool gather) {
  tOCB* o = *ocb;
  _OFR* r = o != nullptr ? o->ofr : nullptr;
  // This check and the next return with the object still open and *ocb unchanged, while the
  // failures further down close it.
  if (r == nullptr || (r->objType != kObjFile && r->objType != kObjQVF)) return kStoreBadOperation;
  if (!IsFork(fork) || length < 0) return kStoreBadIndex;
  tFileObjHeader* header = FileHeader(r);
  const uint32_t sizeAt = GetQVForkSizeOffset(fork);
  const uint32_t forkSize = header->U32(sizeAt);
  // The block goes right after the bytes the fork already has. In a file object whose fork starts
  // at 1000 and holds 300 bytes, the next block is written at 1300.
  const int64_t at = (r->objType == kObjFile ? 0 : QVForkOffset(*header, fork)) + int64_t(forkSize);
  if (at + length > INT32_MAX) return Failed(ocb, list, kStoreBadIndex);
  // Until its last fork is complete the upload is partial, wherever it stops.
  o->partialUpload = 1;
  // Kept in the header so that UploadFork can tell PartialFile which fork was cut short.
  if (r->objType == kObjQVF) header->SetCurrentFork(uint16_t(fork));
  uint32_t lost = 0;
  int error = 0;
  if (length > 0 && gather) {
    // Another upload's held bytes go first, its own failure (if their write fails) its own.
    if (ObjGatheredRecord() != nullptr && ObjGatheredRecord() != r) {
      int16_t other = 0;
      (void)FlushGatheredUpload(&other);
    }
    // Noted before the write, so a later flush knows which OCB to close and which size field to
    // set back.
    gGathering = tGatheringUpload{r, o, list, sizeAt};
    error = ObjWriteGathered(r, int32_t(at), length, data, &lost);
  } else if (length > 0) {
    ZQFileWriteStep();
    error = ObjWrite(r, int32_t(at), length, data);
  }
  // This block is not in the size yet, so only earlier gathered bytes are taken off. If two held
  // blocks of 400 are lost while a third is added, the size goes from 800 to 0.
  if (error != 0) return WriteFailed(ocb, list, sizeAt, lost, error);
  if (sgd != nullptr) sgd->uploadedBytes += uint32_t(length);
  // The size also counts bytes that are still held, so the next gathered block lands behind them.
  header->SetU32(sizeAt, forkSize + uint32_t(length));
  // The item or attachment record follows the file's size and state at the close.
  r->dirty |= 1;
  r->itemStale = 1;
  if (complete == 0) return 0;
  // The fork is done: what was gathered of it reaches the file before the switch or the close.
  if (ObjGatheredRecord() == r) {
    ZQFileWriteStep();
    error = ObjFlushGathered(r, &lost);
    if (error != 0) return WriteFailed(ocb, list, sizeAt, lost, error);
  }
  const bool dataFirst = header->ForkOrder() == 0;
  // With fork order 0 the resource fork ends the upload, otherwise the data fork does. Only the
  // order decides, not whether the other fork has bytes.
  const bool last = dataFirst ? fork == kPartRF : fork == kPartDF;
  if (last) {
    // Cleared before the close, which would otherwise treat the upload as cut short.
    o->partialUpload = 0;
    header->SetCurrentFork(0);
    // The close's error is returned directly, since Failed would close the object a second time.
    error = CloseObj(o, list);
    *ocb = nullptr;
    return error;
  }
  error = SwitchToFork(fork == kPartDF ? kPartRF : kPartDF, o, 1);
  if (error != 0) return Failed(ocb, list, error);
  return 0;
}

}  // namespace

int UpdateFileData(tOCB* ocb, const void* data, int32_t length, int32_t offset, int16_t fork) {
  _OFR* r = ocb != nullptr ? ocb->ofr : nullptr;
  if (r == nullptr || r->objType != kObjQVF) return kStoreBadOperation;
  if (!IsFork(fork)) return kStoreBadOperation;
  // A negative offset would write into the header or the other fork.
  if (offset < 0 || length < 0) return kStoreBadIndex;
  // The range must lie within the bytes the fork already has, so an update never changes its size.
  // In a fork of 100 bytes, offset 90 with length 10 passes and length 11 is refused.
  if (int64_t(offset) + length > FileHeader(r)->U32(GetQVForkSizeOffset(fork))) return kStoreBadIndex;
  int error = SwitchToFork(fork, ocb, 0);
  if (error != 0) return error;
  const int64_t at = QVForkOffset(*FileHeader(r), fork) + offset;
  if (at + length > INT32_MAX) return kStoreBadIndex;
  error = ObjWrite(r, int32_t(at), length, data);
  if (error == 0) r->dirty |= 1;
  return error;
}

int DeleteFileData(tOCB* ocb, int32_t offset, int32_t length, int16_t fork) {
  _OFR* r = ocb != nullptr ? ocb->ofr : nullptr;
  if (r == nullptr || r->objType != kObjQVF || !IsFork(fork) || offset != -1) return kStoreBadOperation;
  const uint32_t sizeAt = GetQVForkSizeOffset(fork);
  if (length < 0 || uint32_t(length) > FileHeader(r)->U32(sizeAt)) return kStoreBadIndex;
  // Gathered bytes past the new end must not land there later.
  if (const int error = ObjFlushGathered(r, nullptr)) return error;
  // The cut consists of the new size in the header; no bytes are moved here.
  FileHeader(r)->SetU32(sizeAt, uint32_t(length));
  r->dirty |= 1;
  return 0;
}

void PartialFile(tOCB* ocb) {
  _OFR* r = ocb != nullptr ? ocb->ofr : nullptr;
  tOCB* parent = ocb != nullptr ? ocb->parent : nullptr;
  if (r == nullptr || parent == nullptr || ocb->parentOFR == nullptr) {
    ReportErr(kStoreBadRecord, "Mark partial");
    return;
  }
  const int16_t fork = UploadFork(r);
  int error = 0;
  if (ObjHasProp(uint32_t(parent->objType), kPropContainer)) {
    tItemRec item;
    error = ReadItem(*ocb->parentOFR, uint32_t(ocb->itemIndex), &item);
    if (error == 0) {
      // An item in a container is marked unapproved as well as partial; an attachment record below
      // gets the partial flag alone.
      item.SetFlags(uint16_t(item.Flags() | kItemPartialNew));
      item.SetKindWord(uint32_t(fork));
      error = WriteItem(*ocb->parentOFR, uint32_t(ocb->itemIndex), &item);
    }
  } else if (ObjHasProp(uint32_t(parent->objType), kPropDocument)) {
    tAttachment record;
    int32_t index = ocb->itemIndex;
    error = StuffAttach(parent, &index, &record, kAttRead);
    if (error == 0) {
      record.SetItemFlags(uint16_t(record.ItemFlags() | kItemPartial));
      // The low byte is kept and the high byte replaced: flags of 0x0104 with the resource fork
      // (13) become 0x0D04.
      record.SetAttachFlags(uint16_t((record.AttachFlags() & 0x00FF) | (uint16_t(fork) << 8)));
      error = StuffAttach(parent, &index, &record, kAttReplace);
    }
  } else {
    error = kStoreBadType;
  }
  if (error != 0) ReportFile(r->link, error, "Mark partial");
}

int HasPartialAttachments(tOCB* document) {
  if (document == nullptr || document->ofr == nullptr ||
      !ObjHasProp(document->ofr->objType, kPropDocument))
    return 0;
  const int32_t count = document->ofr->Doc()->AttachCount();
  for (int32_t i = 0; i < count; ++i) {
    tAttachment record;
    int32_t index = i;
    // A record that cannot be read ends the search with 0, and later ones are not looked at.
    if (StuffAttach(document, &index, &record, kAttRead) != 0) return 0;
    if ((record.ItemFlags() & kItemPartial) != 0) return 1;
  }
  return 0;
}

int DeleteAttach(tOCB* document, int32_t index) {
  _OFR* r = document != nullptr ? document->ofr : nullptr;
  if (r == nullptr || !ObjHasProp(r->objType, kPropDocument)) return kStoreBadType;
  if ((document->access & kAccessChange) == 0) return kStoreNoVarData;
  if (index < 0 || index >= r->Doc()->AttachCount()) return kStoreBadIndex;
  tAttachment record;
  int error = ReadDoc(r, r->objType, kPartAtt, index * int32_t(kAttachmentSize),
                      int32_t(kAttachmentSize), record.bytes);
  if (error != 0) {
    ReportFile(r->link, error, "Getting att rec");
    return error;
  }
  tOLink link;
  // The link is taken from the record while it still exists; it is what the file is found by once
  // the record is gone.
  MakeOLink(tDiskLink::Decode(record.bytes + 98), record.ObjType(), &link);
  _OFR* open = nullptr;
  if (FindOFR(link, &open, kForkSelectData) || FindOFR(link, &open, kForkSelectResource))
    return kStoreNoLock;
  int32_t at = index;
  error = StuffAttach(document, &at, &record, kAttDelete);
  // Remembered separately because the error is reused for FlushData. Only a record that was really
  // taken out is put back if the document cannot be written.
  const bool removed = error == 0;
  // The document without the record reaches the disk before the file goes.
  if (error == 0) error = FlushData(document, nullptr, nullptr);
  if (error != 0) {
    ReportFile(r->link, error, "Deleting att rec");
    if (removed) {
      // StuffAttach takes the index by pointer, so it is set again to put the record back in its
      // old place.
      at = index;
      (void)StuffAttach(document, &at, &record, kAttInsert);
    }
    return error;
  }
  const tObjServices& services = ObjServices();
  // An attachment that is itself a document goes through the store's delete service, or the
  // default one if none is installed; other files are deleted directly.
  const int deleted = ObjHasProp(link.type, kPropDocument)
                          ? (services.physDelete != nullptr ? services.physDelete : DefaultPhysDelete)(link)
                          : DeleteFID(link);
  if (deleted != 0) ReportFile(link, deleted, "Deleting attachment");
  return 0;
}

int UploadForkBytes(tOCB** file, std::string_view bytes, int16_t fork, size_t block) {
  // A block size of 0 would never advance through the bytes.
  if (block == 0) block = 1;
  size_t at = 0;
  // The body runs at least once, so an empty fork still sends one block of length 0 that completes
  // it. Ten bytes in blocks of 4 go as 4, 4 and 2, with the last marked complete.
  do {
    const size_t n = std::min(block, bytes.size() - at);
    const bool last = at + n == bytes.size();
    const int error = InsertFile(bytes.data() + at, int32_t(n), last ? 1 : 0, fork, file,
                                 kCloseListNone);
    if (error != 0) return error;
    at += n;
  } while (at < bytes.size());
  return 0;
}

int AttachNewFile(tOCB* document, tMacFileInfo info, std::string_view data, std::string_view rez,
                  size_t block) {
  if (block == 0) block = 1;
  info.dataSize = uint32_t(data.size());
  info.rezSize = uint32_t(rez.size());
  tAttachment record;
  int error = MakeAttachRec(&record, info, document, 0, nullptr);
  if (error != 0) return error;
  tOLink link;
  // The file is created under the link stored in the record, so the two agree from the start.
  MakeOLink(tDiskLink::Decode(record.bytes + 98), kObjQVF, &link);
  tOCB* file = nullptr;
  int32_t unused = -1;
  // No parent is passed, because the attachment record is added separately below with its partial
  // flag already set.
  error = ObjCreate(&link, nullptr, &file, &unused, 0, 0);
  if (error != 0) return error;
  // The upload fills in the sizes.
  info.dataSize = 0;
  info.rezSize = 0;
  // Insert appends at the size in the header, so sizes other than 0 would push the first block
  // away from the fork's start.
  SetMacFileInfo(reinterpret_cast<tFileObjHeader*>(file->ofr->header), info);
  record.SetItemFlags(uint16_t(record.ItemFlags() | kItemPartial));
  int32_t index = 32000;
  error = StuffAttach(document, &index, &record, kAttInsert);
  if (error != 0) {
    (void)CloseObj(file, kCloseListNone);
    if (ObjServices().physDelete != nullptr) (void)ObjServices().physDelete(link);
    return error;
  }
  // PartialFile finds the record through the parent and itemIndex, so both are in place before the
  // first block can fail.
  LinkOCB(file, document);
  file->itemIndex = index;
  file->partialUpload = 1;
  error = UploadForkBytes(&file, data, kPartDF, block);
  if (error == 0) error = UploadForkBytes(&file, rez, kPartRF, block);
  // Most failed blocks have already closed the file and nulled the pointer; an error from Insert's
  // opening checks has not, and the file is closed here.
  if (error != 0 && file != nullptr) (void)CloseObj(file, kCloseListNone);
  return error;
}
