/*
 * Edits a document's attachment and history records. Attachment changes load the parts into the
 * data buffer, alter one fixed-size record there, then bring the header's counters into line and
 * mark the object changed; reads leave the data where they are. Lookup by number or display name
 * goes through the same read path. History records go into the buffer when it is loaded, otherwise
 * straight to the end of the file under the exclusive lock. Failed buffer writes return before the
 * header is touched, so its counts keep matching the parts.
 */
#include "store/docs/attach.h"

#include <algorithm>
#include <cstring>

#include "base/mem/zqbyteorder.h"
#include "base/text/zqstring.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/profile/userprof.h"
#include "store/record/formdata.h"
#include "store/record/storeerrors.h"
#include "task/zqticks.h"
#include "zqfile/fork/zqwholefile_testing.h"

namespace {

constexpr uint16_t kDisplayNameField = 8010;
// Byte offsets of 16-bit counters in the document header; the attachment size at 256 is kept in
// item-size form, not as a plain number.
constexpr uint16_t kHistoryCountAt = 226;
constexpr uint16_t kAttachCountAt = 224;
constexpr uint16_t kAttachSizeAt = 256;
constexpr uint16_t kOwnDocCountAt = 266;
constexpr uint16_t kEditorCountAt = 318;

// Guards each use of Doc(): a null record or an object type without the document property has no
// document header to read.
bool HasParts(const _OFR* record) {
  return record != nullptr && ObjHasProp(record->objType, kPropDocument);
}

// Adds (sign 1) or takes away (sign -1) the record's size and marks from the header counters.
void Count(tDocHeader* header, const tAttachment& record, int sign) {
  // Both sizes are expanded before the sum, because the coded form can't be added directly. The
  // clamp keeps the total from going below 0 when a removed record counts for more than the stored
  // total.
  const int64_t total = ItemSizeToLong(header->AttachFilesSize()) + sign * ItemSizeToLong(record.Size());
  header->SetS16(kAttachSizeAt, LongToItemSize(int32_t(std::clamp<int64_t>(total, 0, INT32_MAX))));
  // Clamped to 0..65535, so taking one from a zero counter leaves 0 and doesn't wrap to 65535.
  auto bump = [&](uint16_t at) {
    const int32_t value = int32_t(header->U16(at)) + sign;
    header->SetU16(at, uint16_t(std::clamp(value, 0, 0xFFFF)));
  };
  if ((record.AttachFlags() & kAttachEditorData) != 0) bump(kEditorCountAt);
  if ((record.ItemFlags() & kItemClientDoc) != 0) bump(kOwnDocCountAt);
}

// The display name of the record (field 8010 of its soft data, at most 63 characters), else its
// name.
void DisplayName(const tAttachment& record, uint8_t out[64]) {
  // Summed in 64 bits: two large 32-bit lengths could otherwise wrap to a small sum and pass the
  // room check.
  const uint64_t soft = uint64_t(record.ClientLength()) + record.ServerLength();
  if (soft <= kAttachSoftRoom) {
    tURecHeader header;
    int32_t headerLength = 0;
    const uint8_t* start = nullptr;
    if (FindRec(record.bytes + kAttachSoftAt, kDisplayNameField, 0, int32_t(soft), &header,
                &headerLength, &start) == 0) {
      // The value: its type word, then the length-prefixed text.
      const uint8_t* end = record.bytes + kAttachSoftAt + soft;
      const uint8_t* text = start + headerLength + 2;
      if (text < end) {
        // The text's own length byte is not relied on: the copy also stops at the end of the soft
        // data and at the 63 characters out can hold. A length byte of 100 with 40 bytes left
        // copies 40.
        const size_t length = std::min<size_t>({size_t(text[0]), size_t(end - text - 1), 63});
        out[0] = uint8_t(length);
        std::memcpy(out + 1, text + 1, length);
        return;
      }
    }
  }
  // The fallback name sits in a 32-byte field, a length byte and up to 31 characters.
  const uint8_t* name = record.Name();
  out[0] = std::min<uint8_t>(name[0], 31);
  std::memcpy(out + 1, name + 1, out[0]);
}

}  // namespace

// Count and index are settled first, then the buffer is edited, and the header follows last, once
// the edit has succeeded.
int StuffAttach(tOCB* document, int32_t* number, tAttachment* record, tAttOp op) {
  _OFR* r = document != nullptr ? document->ofr : nullptr;
  if (!HasParts(r)) return kStoreBadType;
  tDocHeader* header = r->Doc();
  const int32_t count = header->AttachCount();
  if (*number < 0) *number = 0;
  if (*number >= count) {
    if (op != kAttInsert) return kStoreBadIndex;
    *number = count;
  }
  // A read returns here, before GetIntoSM, so looking at a record neither loads the parts nor
  // marks the object changed.
  if (op == kAttRead) {
    return ReadDoc(r, r->objType, kPartAtt, *number * int32_t(kAttachmentSize),
                   int32_t(kAttachmentSize), record->bytes);
  }
  // The count is a 16-bit header field; one more record would wrap it to 0.
  if (op == kAttInsert && count == 0xFFFF) return kStoreBadIndex;
  int error = GetIntoSM(document);
  if (error != 0) return error;
  const int64_t part = DocOffset(*header, kPartAtt, 0);
  if (part < 0) return kStoreDamaged;
  const int32_t at = int32_t(part + int64_t(*number) * kAttachmentSize);
  tAttachment old;
  // The old record is fetched before it is overwritten or removed, since its size and flags must
  // be taken off the counters afterwards.
  if (op != kAttInsert) {
    error = smRead(&r->data, at, int32_t(kAttachmentSize), old.bytes);
    if (error != 0) return error;
  }
  switch (op) {
    case kAttInsert:
      // smWrite takes the new length, then the length it replaces: 474 over 0 opens a gap, 474
      // over 474 overwrites, 0 over 474 closes up.
      error = smWrite(&r->data, at, int32_t(kAttachmentSize), 0, record->bytes);
      break;
    case kAttReplace:
      error = smWrite(&r->data, at, int32_t(kAttachmentSize), int32_t(kAttachmentSize), record->bytes);
      break;
    case kAttDelete:
      error = smWrite(&r->data, at, 0, int32_t(kAttachmentSize), nullptr);
      break;
    case kAttRead:
      break;
  }
  if (error != 0) return error;
  // A replace runs both lines, old record off and new one on, so a changed size or flag is carried
  // over while the attachment count stays the same.
  if (op != kAttInsert) Count(header, old, -1);
  if (op != kAttDelete) Count(header, *record, 1);
  if (op == kAttInsert) header->SetU16(kAttachCountAt, uint16_t(count + 1));
  if (op == kAttDelete) header->SetU16(kAttachCountAt, uint16_t(count - 1));
  r->dirty |= 1;
  return 0;
}

int MakeAttachRec(tAttachment* record, const tMacFileInfo& info, tOCB* document, uint16_t flags,
                  const uint8_t* displayName) {
  record->Clear();
  const uint32_t now = ZQTaskRoughDateTime(nullptr);
  record->SetU16(0, kObjQVF);
  record->SetU32(2, info.created != 0 ? info.created : now);
  record->SetU32(6, info.modified != 0 ? info.modified : now);
  record->SetU16(14, info.creator == kOwnDocCreator ? kItemClientDoc : 0);
  // Rounded up to whole kilobytes over both forks: 1500 + 600 bytes gives (2100 + 1023) / 1024 =
  // 3. The 64-bit sum can't overflow.
  const uint64_t kilobytes = (uint64_t(info.dataSize) + info.rezSize + 1023) / 1024;
  record->SetS16(22, LongToItemSize(int32_t(std::min<uint64_t>(kilobytes, INT32_MAX))));
  record->SetPString(24, 32, info.name);
  tDiskLink link;
  if (document != nullptr && document->ofr != nullptr) {
    link.volume = document->ofr->link.link.volume;
    link.dirID = document->ofr->link.link.dirID;
  }
  // A date-time name no file of the folder holds (past the 256 names of a second, those of the
  // seconds after it: more attachments made within one second took names already used).
  const int named = FolderFreeName(kObjQVF, 0, link.volume, link.dirID, link.name);
  if (named != 0) return named;
  link.Encode(record->bytes + 98);
  record->SetU16(184, (flags & 2) != 0 ? kAttachEditorData : 0);
  record->SetU32(186, info.type);
  record->SetU32(190, info.creator);
  if (displayName != nullptr && displayName[0] != 0) {
    tItemRec soft;
    // Room for the type word, the length byte and 255 characters; the length passed on is
    // therefore 3 plus the character count.
    uint8_t value[2 + 256];
    ZQPutBE16(value, kFVString);
    std::memcpy(value + 2, displayName, size_t(displayName[0]) + 1);
    // The field is built in a scratch item, then its encoded soft data are copied over, so
    // DisplayName can find it with FindRec.
    const int error = MungeItemRec(&soft, 0, kDisplayNameField, 0, value, 3 + displayName[0]);
    if (error != 0) return error;
    if (soft.ServerLength() > kAttachSoftRoom) return kStoreTooSmall;
    std::memcpy(record->bytes + kAttachSoftAt, soft.SoftData(), soft.ServerLength());
    record->SetU32(172, soft.ServerLength());
  }
  return 0;
}

void AttachRecToItem(const tAttachment& record, tItemRec* item) {
  item->Clear();
  std::memcpy(item->bytes, record.bytes, kItemFixedSize);
  // The soft-data lengths came over with the fixed part, so they are checked before anything
  // relies on them; bad ones are zeroed and the item simply has no soft data.
  if (ValidItemData(*item, kAttachSoftRoom)) {
    std::memcpy(item->SoftData(), record.bytes + kAttachSoftAt, kAttachSoftRoom);
  } else {
    item->SetClientLength(0);
    item->SetServerLength(0);
  }
}

int GetAttachFID(tOCB* document, int32_t* number, const uint8_t* name, tAttachFound* found,
                 tItemRec* item) {
  _OFR* r = document != nullptr ? document->ofr : nullptr;
  if (!HasParts(r)) return kStoreBadType;
  const int32_t count = r->Doc()->AttachCount();
  tAttachment record;
  int32_t at = *number;
  if (name == nullptr) {
    if (at < 0 || at >= count) return kStoreBadIndex;
    const int error = StuffAttach(document, &at, &record, kAttRead);
    if (error != 0) return error;
  } else {
    // A starting number outside the part begins the search at 0 instead of failing.
    const int32_t from = at < 0 || at >= count ? 0 : at;
    bool matched = false;
    for (int32_t step = 0; step < count && !matched; ++step) {
      // Visits each record once, wrapping round: from 3 of 5 the order is 3, 4, 0, 1, 2. With
      // duplicate names the first in this order wins.
      at = (from + step) % count;
      const int error = StuffAttach(document, &at, &record, kAttRead);
      if (error != 0) return error;
      uint8_t display[64];
      DisplayName(record, display);
      matched = ZQApproxCompString(display, name) == 0;
    }
    // *number is left as the caller passed it when no name matches.
    if (!matched) return kStoreNotFound;
    *number = at;
  }
  // For a partial upload only this flag is filled in; the link, dates and item are left untouched.
  found->partial = (record.ItemFlags() & kItemPartial) != 0 ? 1 : 0;
  if (found->partial != 0) return kAttPartialFile;
  MakeOLink(tDiskLink::Decode(record.bytes + 98), record.ObjType(), &found->link);
  DisplayName(record, found->displayName);
  found->created = record.U32(2);
  found->modified = record.U32(6);
  found->editorData = (record.AttachFlags() & kAttachEditorData) != 0 ? 1 : 0;
  found->fileType = record.FileType();
  found->creator = record.FileCreator();
  if (item != nullptr) AttachRecToItem(record, item);
  return 0;
}

int IsParentConf(tOCB* document, const tNameID& name) {
  // The low byte of the name flags is the kind; other kinds answer 0 whatever folder they name.
  const uint8_t kind = uint8_t(name.NameFlags() & 0xFF);
  if (kind != 17 && kind != 18 && kind != 20) return 0;
  if (document == nullptr || document->ofr == nullptr) return 0;
  const tDiskLink& home = document->ofr->link.link;
  return name.HomeVolume() == home.volume && name.HomeDirID() == home.dirID ? 1 : 0;
}

int CheckBCCList(tOCB* document, uint32_t clientID) {
  _OFR* r = document != nullptr ? document->ofr : nullptr;
  if (!HasParts(r) || r->Doc()->BccCount() == 0) return 0;
  const tDocHeader& header = *r->Doc();
  const uint32_t size = header.NameRecSize();
  for (uint32_t i = 0; i < header.BccCount(); ++i) {
    tNameID name;
    if (ReadDoc(r, r->objType, kPartBcc, int32_t(i * size), int32_t(size), name.bytes) != 0) break;
    const uint8_t kind = uint8_t(name.NameFlags() & 0xFF);
    if (kind == 3 || kind == 12 || kind == 22 || kind == 23) continue;  // mail lists
    // Conference names are matched by the folder holding the document, not by client ID.
    if (kind == 17 || kind == 18 || kind == 20) {
      if (IsParentConf(document, name) != 0) return 1;
    } else if (name.ClientID() == clientID) {
      return 1;
    }
  }
  return 0;
}

int AppendHistRec(tOCB* document, int16_t action, const tClientRec* user, uint32_t time,
                  int16_t clientKind) {
  _OFR* r = document != nullptr ? document->ofr : nullptr;
  if (!HasParts(r)) return kStoreBadType;
  tHistory history;
  const uint32_t clientID = user != nullptr ? uint32_t(user->cid) : 0;
  // The action takes the low 8 bits and the client kind bits 9 to 13: action 3 with kind 2 gives 3
  // + 1024 = 0x0403.
  uint16_t word = uint16_t(uint16_t(action) & 0xFF);
  word = uint16_t(word | (uint16_t(clientKind & 0x1F) << 9));
  if (user != nullptr && CheckBCCList(document, clientID) != 0) word |= kHistoryBcc;
  history.SetU16(0, word);
  history.SetU32(2, time != 0 ? time : ZQTaskRoughDateTime(nullptr));
  if (user != nullptr) {
    uint8_t name[256];
    FormatName(*user, name, 23);
    history.SetPString(6, 24, name);
  }
  history.SetU32(30, clientID);
  return AppendHistBytes(document, history);
}

int AppendHistBytes(tOCB* document, const tHistory& history) {
  _OFR* r = document != nullptr ? document->ofr : nullptr;
  if (!HasParts(r)) return kStoreBadType;
  tDocHeader* header = r->Doc();
  // The tag tells that the parts are in memory; the record then goes after the last counted one,
  // and the count rises only once the write has succeeded.
  if (r->data.tag == kSMTag) {
    if (header->HistCount() == 0xFFFF) return kStoreBadIndex;
    const int64_t at = DocOffset(*header, kPartHis, 0) + int64_t(header->HistCount()) * kHistorySize;
    const int error = smWrite(&r->data, int32_t(at), int32_t(kHistorySize), 0, history.bytes);
    if (error != 0) return error;
    header->SetU16(kHistoryCountAt, uint16_t(header->HistCount() + 1));
    r->dirty |= 1;
    return 0;
  }
  if (r->file == nullptr) return kStoreEndOfData;
  // At the end of the parts and the whole records already appended: a record a crash cut short
  // is written over, so that the next load counts every record.
  if (WaitLockExclusive(r, 1) == 0) return kStoreNoLock;
  // Worked out after the lock is held, so another append can't move the end of the file in
  // between.
  const int64_t parts = int64_t(kDocHeaderSize) + DocVarSize(*header);
  const int32_t end = r->file->Size();
  int error = r->file->LastError();
  int64_t at = parts;
  // Rounds down to whole 74-byte records: 200 bytes past the parts hold 2 records, so the new one
  // goes at parts + 148, over the 52 stray bytes.
  if (error == 0 && end > parts) at = parts + (int64_t(end) - parts) / kHistorySize * kHistorySize;
  // The limit covers the counted records plus those appended past the parts, as the next load adds
  // them together. Errors are carried along rather than returned, so the unlock below is always
  // reached.
  if (error == 0 && header->HistCount() + (at - parts) / kHistorySize >= 0xFFFF) error = kStoreBadIndex;
  if (error == 0 && at + kHistorySize > INT32_MAX) error = kStoreDamaged;
  if (error == 0) {
    ZQFileWriteStep();
    error = ObjWrite(r, int32_t(at), int32_t(kHistorySize), history.bytes);
  }
  WaitUnlockExclusive(r);
  return error;
}
