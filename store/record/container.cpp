/*
 * Lays out container headers and item records, checks them, and moves item records between the
 * file and memory. An offset is the header's item start plus index times record size, so the reads
 * and writes take both values from the header copy while holding the shared lock. ReadNextItem
 * puts validity checks on top of ReadItem and also presents a document's attachments as items.
 * WriteItem first lets CheckItemWidth widen the container or drop the soft data. The remaining
 * routines work on records in memory: sizes, new items, icon places, calendar filtering and list
 * records.
 */
#include "store/record/container.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "base/text/zqmbstring.h"
#include "postoffice/report/report.h"
#include "store/record/document.h"
#include "store/record/storeenv.h"
#include "store/record/storeerrors.h"
#include "task/zqticks.h"

// Each row gives name, offset, size and shape. The accessors in tDirHeader repeat these offsets as
// literals, so a moved field has to change in both places. Bytes without a row, such as 546-547
// and 692-693, have no name here.
const tRecordField kDirHeaderFields[] = {
    {"state", 0, 2, kShapeS16},           {"itemsStart", 2, 4, kShapeU32},
    {"formatStamp", 6, 4, kShapeF32},     {"objType", 10, 2, kShapeU16},
    {"folderCount", 12, 2, kShapeU16},    {"docCount", 14, 2, kShapeU16},
    {"removedFolders", 16, 2, kShapeU16}, {"removedDocs", 18, 2, kShapeU16},
    {"aclCount", 20, 2, kShapeU16},       {"msgBitmap", 22, 512, kShapeBytes},
    {"expiryPeriod", 534, 4, kShapeU32},  {"openSetting", 538, 2, kShapeU16},
    {"subtype", 540, 2, kShapeU16},       {"dirClientID", 542, 4, kShapeU32},
    {"msgFlags", 548, 2, kShapeU16},      {"windowRect", 550, 8, kShapeBytes},
    {"viewWord", 558, 2, kShapeU16},      {"sizeLimit", 560, 2, kShapeU16},
    {"optionWord", 562, 2, kShapeU16},    {"setting564", 564, 2, kShapeU16},
    {"area0Size", 566, 4, kShapeU32},     {"area2Size", 570, 4, kShapeU32},
    {"privGroups", 574, 102, kShapeBytes}, {"formsFlags", 676, 2, kShapeU16},
    {"itemWidth", 678, 4, kShapeU32},     {"hasSchema", 682, 1, kShapeBytes},
    {"area1Size", 684, 4, kShapeU32},     {"recycleCount", 688, 2, kShapeU16},
    {"ruleCount", 690, 2, kShapeU16},     {"schemaColumns", 694, 2, kShapeU16},
};
// Users of the header see the table as an array of unknown length, so its count is exported beside
// it.
const size_t kDirHeaderFieldCount = std::size(kDirHeaderFields);

// The rows cover bytes 0 to 181 of the 184 fixed bytes without a gap. The vertical icon position
// comes before the horizontal one, as SetIconPos stores them.
const tRecordField kItemRecFields[] = {
    {"type", 0, 2, kShapeU16},          {"created", 2, 4, kShapeU32},
    {"modified", 6, 4, kShapeU32},      {"expiry", 10, 4, kShapeU32},
    {"flags", 14, 2, kShapeU16},        {"iconV", 16, 2, kShapeS16},
    {"iconH", 18, 2, kShapeS16},        {"iconID", 20, 2, kShapeS16},
    {"size", 22, 2, kShapeS16},         {"name", 24, 32, kShapePString},
    {"subject", 56, 42, kShapePString}, {"link", 98, 38, kShapeLink},
    {"sequence", 136, 4, kShapeU32},    {"msgNumber", 140, 2, kShapeU16},
    {"kindWord", 142, 4, kShapeU32},    {"creator", 146, 4, kShapeU32},
    {"originSiteID", 150, 4, kShapeU32}, {"flags2", 154, 2, kShapeU16},
    {"kept156", 156, 2, kShapeU16},     {"docFlags", 158, 2, kShapeU16},
    {"siteID", 160, 4, kShapeU32},      {"uid", 164, 4, kShapeU32},
    {"clientLength", 168, 4, kShapeU32}, {"serverLength", 172, 4, kShapeU32},
    {"retention", 176, 4, kShapeU32},   {"extFlags", 180, 2, kShapeU16},
};
const size_t kItemRecFieldCount = std::size(kItemRecFields);

void tDirHeader::SetMsgBit(uint32_t n, bool on) {
  // The bitmap fills bytes 22 to 533; a higher number would change the expiry period at 534.
  if (n >= 4096) return;
  // Dividing first selects a whole 32-bit word: n = 37 gives offset 22 + 1 * 4 = 26 and bit 5.
  const size_t at = 22 + n / 32 * 4;
  const uint32_t mask = 1u << (n % 32);
  SetU32(at, on ? (U32(at) | mask) : (U32(at) & ~mask));
}

void InitDirHeader(tDirHeader* header, uint16_t type, uint16_t subtype) {
  header->Clear();
  header->SetState(1);
  // Items start directly behind the header, which leaves no room for variable data until the start
  // is moved.
  header->SetItemsStart(kDirHeaderSize);
  header->SetF32(6, kStoreFormatStamp);
  header->SetU16(10, type);
  header->SetU16(540, subtype);
  header->SetU16(558, 0x0800 | (2 << 8));
  header->SetU16(562, 6 << 3);
}

int CheckDirHeader(const tDirHeader& header, int64_t fileSize) {
  // The order matters: the width is bounded before RecordSize uses it, and the start is bounded
  // before 966 is subtracted from it. The sums use 64 bits so that damaged 32-bit sizes cannot
  // wrap into acceptable ones.
  if (header.ItemWidth() > kMaxItemWidth) return kStoreDamaged;
  if (header.ItemsStart() < kDirHeaderSize) return kStoreDamaged;
  const int64_t varSize = int64_t(header.ItemsStart()) - kDirHeaderSize;
  if (VarDataOffset(header, kVarFree) > varSize) return kStoreDamaged;
  // The two forms areas lie inside the room that Area2Size gives; they may be smaller than it
  // together, but not larger.
  if (int64_t(header.Area0Size()) + header.Area1Size() > header.Area2Size()) return kStoreDamaged;
  if (fileSize >= 0) {
    const int64_t items = int64_t(header.FolderCount()) + header.DocCount();
    // With 2 folders, 3 documents, a width of 16 and items at 966, the file needs at least 966 + 5
    // * 200 = 1966 bytes. A longer file is accepted.
    if (int64_t(header.ItemsStart()) + items * header.RecordSize() > fileSize) return kStoreDamaged;
  }
  return 0;
}

// The areas follow one another: forms room, access records, recycle entries, free space. With
// Area2Size 200, 3 access records and 2 recycle entries, the access records start at 200, the
// recycle entries at 200 + 48 = 248 and the free space at 248 + 100 = 348.
int64_t VarDataOffset(const tDirHeader& header, int16_t kind) {
  switch (kind) {
    case kVarForms:
    case kVarFormsRoom:
      return 0;
    case kVarForms1:
      return header.Area0Size();
    case kVarACL:
      return header.Area2Size();
    case kVarRecycle:
      return int64_t(header.Area2Size()) + int64_t(header.ACLCount()) * kACLRecordSize;
    case kVarFree:
      return int64_t(header.Area2Size()) + int64_t(header.ACLCount()) * kACLRecordSize +
             int64_t(header.RecycleCount()) * kRecycleEntrySize;
    default:
      Report("Bad data type");
      return -1;
  }
}

int64_t VarDataSize(const tDirHeader& header, int16_t kind) {
  switch (kind) {
    case kVarForms:
      return header.Area0Size();
    case kVarForms1:
      return header.Area1Size();
    case kVarFormsRoom:
      return header.Area2Size();
    case kVarACL:
      return int64_t(header.ACLCount()) * kACLRecordSize;
    case kVarRecycle:
      return int64_t(header.RecycleCount()) * kRecycleEntrySize;
    case kVarFree:
      // What remains between the last used area and the first item. It is negative when the areas
      // pass the items, which CheckDirHeader refuses.
      return int64_t(header.ItemsStart()) - kDirHeaderSize - VarDataOffset(header, kVarFree);
    default:
      return 0;
  }
}

int16_t LongToItemSize(int32_t kilobytes) {
  if (kilobytes <= 32766) return int16_t(kilobytes < -32768 ? -32768 : kilobytes);
  // Larger sizes are kept as negative whole megabytes, rounded down: 40000 becomes -39, which
  // ItemSizeToLong reads back as 39936. The cap of 32768 is the largest amount whose negative fits
  // 16 bits.
  const int32_t megabytes = kilobytes / 1024;
  return int16_t(-(megabytes > 32768 ? 32768 : megabytes));
}

int64_t ItemSizeToLong(int16_t size) { return size >= 0 ? size : -int64_t(size) * 1024; }

int16_t DeltaItemSize(int16_t size, int32_t change) {
  // The sum is formed in kilobytes, since the two codings cannot be added directly; a result below
  // zero becomes 0. In the megabyte range the result is rounded down again, so -39 plus 100
  // kilobytes stays -39.
  const int64_t sum = ItemSizeToLong(size) + change;
  if (sum < 0) return 0;
  return LongToItemSize(sum > INT32_MAX ? INT32_MAX : int32_t(sum));
}

int ValidItemData(const tItemRec& item, uint32_t limit) {
  const uint64_t client = item.ClientLength();
  const uint64_t server = item.ServerLength();
  // The sum is taken in 64 bits, because two lengths of 0x80000000 would add up to 0 in 32 bits.
  return client <= limit && server <= limit && client + server <= limit;
}

void FixIntroItemSiteIDs(tItemRec* item) {
  // An origin site ID of 1 is left alone when the site ID itself is not 1. Only the record in
  // memory changes; the file gets the new ID when the record is next written.
  if (item->SiteID() != 1) return;
  const uint32_t site = StoreSiteID();
  item->SetSiteID(site);
  if (item->OriginSiteID() == 1) item->SetOriginSiteID(site);
}

void EncodeMsgID(const tItemRec& item, uint32_t* first, uint32_t* second) {
  const tDiskLink link = item.Link();
  EncodeMsgID(tItemIdentity{item.ObjType(), link.volume, link.dirID, item.SiteID(), item.UID()},
              first, second);
}

namespace {

// The slow-read threshold in seconds: INI QVSetup ReadItemWarning in milliseconds, read once;
// 0 when not set.
double ReadItemThreshold() {
  static const double threshold = [] {
    const int32_t ms = int32_t(ZQGetPrivateProfileInt("QVSetup", "ReadItemWarning", -1));
    // A missing setting, 0 and negative values all turn the slow-read message off; 250 gives 0.25
    // seconds.
    return ms > 0 ? ms / 1000.0 : 0.0;
  }();
  return threshold;
}

// The stored record size of the object's items; 0 when the header is not a container's or
// its width makes the records larger than the 512-byte buffer.
uint32_t ItemRecordSize(const tStoreObject& container) {
  const tDirHeader* header = container.DirHeader();
  if (header == nullptr || header->ItemWidth() > kMaxItemWidth) return 0;
  return header->RecordSize();
}

}  // namespace

int ReadItems(tStoreObject& container, uint32_t first, uint32_t count, tItemRec* items) {
  const double threshold = ReadItemThreshold();
  ZQHighResTimer timer;
  // Started before the lock is requested, so waiting for the lock counts as reading time.
  timer.Start();
  if (container.LockShared() != 0) return kStoreNoLock;
  const uint32_t recordSize = ItemRecordSize(container);
  // This answer stands when the object has no usable container header or the run is longer than
  // kMaxItemRun.
  int error = kStoreDamaged;
  if (recordSize != 0 && count <= kMaxItemRun) {
    // Computed in 64 bits. Record 3 of a container with width 16 and items at 966 lies at 966 + 3
    // * 200 = 1566.
    const uint64_t offset = container.DirHeader()->ItemsStart() + uint64_t(first) * recordSize;
    if (count == 1) {
      // Only recordSize bytes are filled; the rest of the 512-byte record keeps what the caller
      // had in it.
      error = container.ReadAt(offset, items->bytes, recordSize);
    } else {
      // Stored records are recordSize apart but records in memory are 512 apart, so a run is read
      // into a buffer and spread out. When the read fails, no item is touched.
      std::vector<uint8_t> run(size_t(count) * recordSize);
      error = container.ReadAt(offset, run.data(), uint32_t(run.size()));
      for (uint32_t i = 0; error == 0 && i < count; ++i)
        std::memcpy(items[i].bytes, run.data() + size_t(i) * recordSize, recordSize);
    }
    for (uint32_t i = 0; error == 0 && i < count; ++i) {
      if (items[i].SiteID() == 1) FixIntroItemSiteIDs(&items[i]);
    }
  }
  container.UnlockShared();
  // Reported after the unlock, so that printing does not prolong the lock.
  if (threshold > 0) {
    const double elapsed = timer.ElapsedRaw();
    if (elapsed > threshold) ZQprintf("ReadItem took %0.5f seconds.\n", elapsed);
  }
  return error;
}

int ReadItem(tStoreObject& container, uint32_t index, tItemRec* item) {
  return ReadItems(container, index, 1, item);
}

void CheckItemWidth(tStoreObject& container, tItemRec* item) {
  const tDirHeader* header = container.DirHeader();
  if (header == nullptr) return;
  const uint64_t used = uint64_t(item->ClientLength()) + item->ServerLength();
  if (used <= header->ItemWidth()) return;
  // More than 328 bytes can never fit a record, so widening is not attempted. For 40 bytes in a
  // container of width 16, the container is asked to widen to 40.
  const int error = used > kMaxItemWidth ? kStoreDamaged : container.WidenItems(uint32_t(used));
  if (error != 0) {
    // With both lengths 0 the item can still be written, without its soft data.
    item->SetClientLength(0);
    item->SetServerLength(0);
    ReportErr(error, "%#s: Soft forms data discarded.", item->Name());
  }
}

int WriteItem(tStoreObject& container, uint32_t index, tItemRec* item) {
  // Has to come first: it can change the container's record size and the item's lengths, and both
  // are used below.
  CheckItemWidth(container, item);
  if (container.LockShared() != 0) return kStoreNoLock;
  const uint32_t recordSize = ItemRecordSize(container);
  int error = kStoreDamaged;
  // Only the used soft data are written; a record that claims more than its width is damaged.
  const uint64_t used = uint64_t(item->ClientLength()) + item->ServerLength();
  if (recordSize != 0 && kItemFixedSize + used <= recordSize) {
    const uint64_t offset = container.DirHeader()->ItemsStart() + uint64_t(index) * recordSize;
    // An item with 40 soft bytes writes 224 bytes, even where records are wider; the rest of the
    // stored record keeps its old content.
    error = container.WriteAt(offset, item->bytes, uint32_t(kItemFixedSize + used));
  }
  container.UnlockShared();
  return error;
}

int ReadNextItem(tStoreObject& object, uint32_t index, tItemRec* item) {
  switch (object.ObjType()) {
    case kObjDeskTop:
    case kObjConf:
    case kObjFolder: {
      const int error = ReadItem(object, index, item);
      if (error != 0) return error;
      const tDiskLink link = item->Link();
      // Refuses types above 35, soft data over 328 bytes, and a blank record, one with type 0 and
      // no volume or directory in its link. The caller's item has already been overwritten by
      // then.
      if (!ValidItemType(item->ObjType()) || !ValidItemData(*item, kMaxItemWidth) ||
          (item->ObjType() == 0 && link.volume == 0 && link.dirID == 0))
        return kStoreDamaged;
      return 0;
    }
    case kObjConfItem:
    case kObjMessage:
    case kObjForm:
    case kObjFormDoc:
    case kObjDocument: {
      const tDocHeader* header = object.DocHeader();
      if (header == nullptr) return kStoreDamaged;
      // Attachments are bounded by the header's count here, whereas a container index is not
      // compared with the item counts.
      if (index >= header->AttachCount()) return kStoreBadIndex;
      if (object.LockShared() != 0) return kStoreNoLock;
      tAttachment record;
      const int64_t at = DocOffset(*header, kPartAtt, 1) + int64_t(index) * kAttachmentSize;
      int error = object.ReadAt(uint64_t(at), record.bytes, kAttachmentSize);
      object.UnlockShared();
      if (error != 0) return error;
      // The item part of the record, with its soft data behind it.
      item->Clear();
      std::memcpy(item->bytes, record.bytes, kItemFixedSize);
      // Soft data start at 206 in an attachment record but at 184 in an item; bytes 184 to 205 are
      // not carried over. The limit is the space behind 206.
      if (!ValidItemData(*item, kAttachmentSize - 206)) return kStoreDamaged;
      // The whole tail is copied, whatever the lengths say. It must fit the item's 328 soft bytes,
      // so kAttachmentSize may not exceed 206 + 328 = 534.
      std::memcpy(item->SoftData(), record.bytes + 206, kAttachmentSize - 206);
      if (item->SiteID() == 1) FixIntroItemSiteIDs(item);
      return 0;
    }
    default:
      return kStoreBadType;
  }
}

void PlaceInView(bool folderKind, const tDirHeader& parent, tItemRec* item) {
  // Counts the items of the same kind that are not removed: 7 folders with 2 removed give 5.
  // Folders and documents are counted separately.
  const int32_t n = folderKind ? int32_t(parent.FolderCount()) - parent.RemovedFolders()
                               : int32_t(parent.DocCount()) - parent.RemovedDocs();
  const int16_t width = int16_t(parent.WindowRight() - parent.WindowLeft());
  int16_t h = item->IconH();
  int16_t v = item->IconV();
  StorePlaceIcon(n, &h, &v, width);
  item->SetIconPos(h, v);
}

namespace {

// The default names of new items by type.
const char* DefaultItemName(uint16_t type) {
  switch (type) {
    case kObjConf:
      return "New Conference";
    case kObjFolder:
      return "New Folder";
    case kObjConfItem:
      return "New Item";
    case kObjMessage:
      return "New Message";
    case kObjText:
      return "New Text File";
    case kObjFile:
      return "Uploaded File";
    case kObjForm:
      return "New Form";
    case kObjChat:
      return "New Chat";
    case kObjDocument:
      return "New Document";
    default:
      return "";
  }
}

void SetItemCString(tItemRec* item, size_t at, size_t size, const char* text) {
  uint8_t pascal[256];
  // A single length byte can count 255 characters at most, so longer text is cut. "New Form"
  // becomes the byte 8 and its 8 characters.
  const size_t length = std::strlen(text) > 255 ? 255 : std::strlen(text);
  pascal[0] = uint8_t(length);
  std::memcpy(pascal + 1, text, length);
  item->SetPString(at, size, pascal);
}

}  // namespace

// Fills in layers: common fields, icon place, default name, settings of the type, and last the
// caller's name and subject, which replace the defaults. For a refused type the record is already
// partly filled and must not be used.
int NewItemRec(uint16_t type, const uint8_t* name, const uint8_t* subject, const tDirHeader* parent,
               tItemRec* item, int32_t* statsEvent, uint32_t kind, uint32_t now) {
  *statsEvent = 0;
  item->Clear();
  item->SetObjType(type);
  item->SetCreated(now);
  item->SetModified(now);
  item->SetSize(1);
  if (parent != nullptr) PlaceInView(ObjHasProp(type, kPropFolderKind), *parent, item);
  SetItemCString(item, 24, 32, DefaultItemName(type));
  switch (type) {
    case kObjConf:
      item->SetIconID(-8);
      item->SetKindWord(kind);
      *statsEvent = 1009;
      break;
    case kObjFolder: {
      item->SetIconID(26093);
      item->SetKindWord(kind);
      *statsEvent = 1027;
      // The special names and icons apply only to unnamed folders. Kind 7 without a name becomes
      // "Contacts" with icon 23014; with a name it keeps icon 26093.
      if (name == nullptr || name[0] == 0) {
        const struct {
          uint32_t kind;
          const char* name;
          int16_t icon;
        } kTyped[] = {{2, "Offline Conferences", 23016}, {7, "Contacts", 23014},
                      {16, "Bookmarks", 24079}};
        for (const auto& typed : kTyped) {
          if (typed.kind != kind) continue;
          SetItemCString(item, 24, 32, typed.name);
          item->SetIconID(typed.icon);
        }
      }
      break;
    }
    case kObjConfItem:
      item->SetIconID(9471);
      item->SetExpiry(1);
      break;
    case kObjMessage:
      item->SetIconID(23032);
      item->SetFlags(item->Flags() | kItemUnsent);
      item->SetExpiry(1);
      *statsEvent = StoreMessageStatsEvent();
      break;
    case kObjText:
    case kObjDocument:
      item->SetIconID(17044);
      if (kind == 161) item->SetExpiry(1);
      break;
    case kObjFile:
    case kObjQVF:
      item->SetIconID(17044);
      // A default subject, which stays only when the caller passes a null subject.
      SetItemCString(item, 56, 42, "Uploaded File");
      item->SetFlags(item->Flags() | kItemUnapproved | kItemPartial);
      break;
    case kObjEF:
    case kObjSysInfo:
    case kObjDirSync:
    case kObjSiteSync:
      // These types keep just the common fields set above.
      break;
    case kObjForm:
      item->SetIconID(7014);
      item->SetFlags(item->Flags() | kItemUnsent);
      if (kind != 163) item->SetExpiry(1);
      *statsEvent = StoreMessageStatsEvent();
      break;
    case kObjChat:
      item->SetIconID(150);
      break;
    case kObjFormDoc:
    case kObjPermS:
    case kObjTempS:
      item->SetIconID(7014);
      item->SetKindWord(kind);
      break;
    default:
      return kStoreBadType;
  }
  if (name != nullptr && name[0] != 0) item->SetName(name);
  // Unlike an empty name, an empty subject is applied; only null keeps the default.
  if (subject != nullptr) item->SetSubject(subject);
  return 0;
}

int FilteredItem(const tDirHeader& container, uint32_t accessWord, bool myCalendar,
                 uint32_t sessionUserID, const tItemRec& item) {
  switch (container.Subtype()) {
    case 21:
    case 22:
    case 23:
    case 28:
      break;
    default:
      return 0;
  }
  // Without this right every item is hidden, the session user's own included.
  if ((accessWord & 0x200) == 0) return 1;
  // The mask 0x1C covers bits 2 to 4. Flags of 0x08 and creator 12 hide the item from user 7,
  // unless the calendar is that user's own.
  return (item.DocFlags() & 0x1C) != 0 && !myCalendar && item.Creator() != sessionUserID;
}

namespace {

// A stored text field cut to `limit` bytes on a character boundary.
void CutText(const uint8_t* field, size_t fieldSize, uint8_t* out, int limit) {
  // Room behind the text so that no character test reads past the copy.
  uint8_t text[256 + 4] = {};
  // The stored length byte is not relied on: 200 in a 32-byte field is cut to 31, so the copy
  // stays inside the field.
  const size_t length = field[0] < fieldSize - 1 ? field[0] : fieldSize - 1;
  text[0] = uint8_t(length);
  std::memcpy(text + 1, field + 1, length);
  MBpstrncpy(out, text, limit, StoreCharset());
}

}  // namespace

void ItemToListInfo(const tItemRec& item, tListInfo* info, bool omitTexts, bool withIcon) {
  info->objType = uint8_t(item.ObjType());
  info->modified = item.Modified();
  info->flags = item.Flags();
  info->iconH = item.IconH();
  info->iconV = item.IconV();
  // Without withIcon the field keeps its previous value.
  if (withIcon) info->iconID = item.IconID();
  info->size = item.Size();
  // Cleared before the early return, so that a reused record shows no old text when the texts are
  // omitted.
  std::memset(info->name, 0, sizeof info->name);
  std::memset(info->subject, 0, sizeof info->subject);
  if (omitTexts) return;
  // The limits are one less than the 24 and 30 byte arrays, which leaves room for the length byte.
  CutText(item.Name(), 32, info->name, 23);
  CutText(item.Subject(), 42, info->subject, 29);
}
