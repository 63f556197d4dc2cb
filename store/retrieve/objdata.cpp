/*
 * Builds and sends the store's object-data replies, one fixed-size record per call: list entries,
 * file information, access-list, group and back-link entries, and the end mark. Each builder
 * clears a reply with SetHeader, fills it at fixed offsets or through tFormPayload, and hands it
 * to SendObjData, which uses the current session's link. SendItemData works on the item already
 * loaded in ocb->item, so the caller must read it first. The entry senders keep no position of
 * their own: the caller holds the entry number, and they advance it just before sending. The
 * back-link sender also keeps its open file in ocb->auxOCB from one call to the next.
 */
#include "store/retrieve/objdata.h"

#include <algorithm>
#include <cstring>

#include "base/crypto/zqcrc.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "zqfile/file/zqfiletypes.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/report/events.h"
#include "postoffice/report/report.h"
#include "seams/messaging/messagingseam.h"
#include "store/access/access.h"
#include "store/access/aclrec.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/object/objopen.h"
#include "store/object/objclose.h"
#include "store/object/objservices.h"
#include "store/profile/userprof.h"
#include "store/record/backlinkrec.h"
#include "store/record/formdata.h"
#include "store/record/storeerrors.h"
#include "store/retrieve/retrservices.h"

namespace {

// Pseudo-volumes of plain disk folder listings.
constexpr int16_t kPseudoVolumeFolders = 32000;
constexpr int16_t kPseudoVolumeFolders2 = 32001;
// The 30 data bytes of an access-list, group or back-link entry.
constexpr int32_t kEntryDataSize = 30;
// Fills offset 34 of a back-link reply, where an access-list reply carries the entry's own rights.
constexpr uint32_t kBackLinkRights = 0x1B00;
// The error reported when the purge cannot take the exclusive lock.
constexpr int kLockTimeout = 1030;

// Without a session the build is 0, so every "older than" test holds and such a caller gets the
// oldest forms.
uint32_t ClientBuild() { return sgd != nullptr ? sgd->clientBuild : 0; }
// Listings as form records (data type 44): the capability login gives capable clients.
bool FormListings() { return sgd != nullptr && sgd->longListEntries != 0; }

// A length-prefixed text cut to maxChars at offset `at` of the reply.
void PutText(tObjDataReply* reply, size_t at, const uint8_t* text, int32_t maxChars) {
  // A 40-character text with maxChars 23 at offset 10 takes bytes 10 to 33: the length byte, then
  // 23 characters. That ends just before the rights at offset 34, so a larger maximum there would
  // run into them.
  const int32_t length = std::min<int32_t>(text[0], maxChars);
  reply->bytes[at] = uint8_t(length);
  std::memcpy(reply->bytes + at + 1, text + 1, size_t(length));
}

// Nothing is cut here, unlike PutText: the caller must pass a text that fits the reply and has at
// most 255 characters, the most the length byte can hold.
void PutCString(tObjDataReply* reply, size_t at, const char* text) {
  const size_t length = std::strlen(text);
  reply->bytes[at] = uint8_t(length);
  std::memcpy(reply->bytes + at + 1, text, length);
}

// Null when there is no session or its profile is not loaded. GetComputedFlags then treats
// conferences and conference items as read.
tUPShared* LoadedProfile() {
  if (sgd == nullptr || !UserProfileLoaded(sgd->userProfile)) return nullptr;
  return sgd->userProfile;
}

}  // namespace

// ---- Form payloads ----

bool tFormPayload::Add(uint16_t fieldID, uint16_t valueType, const void* data, uint32_t length) {
  // Once one record has been refused, smaller ones are refused too, so what is sent is always an
  // unbroken run from the start of the caller's sequence.
  if (full_) return false;
  // The value counts its two-byte type word: a long has 4 data bytes and a value length of 6, with
  // the header on top.
  const uint32_t valueLength = length + 2;
  tURecHeader header;
  const uint32_t headerLength = MakeURecHeader(fieldID, 0, valueLength, &header);
  // The sum is taken in 64 bits and checked before anything is written, so a refused record leaves
  // the buffer and used_ untouched.
  if (int64_t(used_) + headerLength + valueLength > budget_) {
    full_ = true;
    return false;
  }
  std::memcpy(out_ + used_, header.bytes, headerLength);
  used_ += int32_t(headerLength);
  ZQPutBE16(out_ + used_, valueType);
  if (length > 0) std::memcpy(out_ + used_ + 2, data, length);
  used_ += int32_t(valueLength);
  return true;
}

// The data are the length byte and the text: 50 characters with maxChars 41 become 42 data bytes.
// The buffer of 256 holds the longest text a length byte can describe.
bool tFormPayload::AddString(uint16_t fieldID, const uint8_t* text, int32_t maxChars) {
  uint8_t value[256];
  const int32_t length = std::min<int32_t>(text[0], maxChars);
  value[0] = uint8_t(length);
  std::memcpy(value + 1, text + 1, size_t(length));
  return Add(fieldID, kFVString, value, uint32_t(length) + 1);
}

bool tFormPayload::AddShort(uint16_t fieldID, uint16_t valueType, int16_t value) {
  uint8_t data[2];
  ZQPutBE16(data, uint16_t(value));
  return Add(fieldID, valueType, data, 2);
}

bool tFormPayload::AddLong(uint16_t fieldID, int32_t value) {
  uint8_t data[4];
  ZQPutBE32(data, uint32_t(value));
  return Add(fieldID, kFVLong, data, 4);
}

bool tFormPayload::AddRecords(const uint8_t* records, int32_t length) {
  // An empty run also answers false, and so does any run after Add has closed the payload.
  if (full_ || length <= 0 || length > Room()) return false;
  std::memcpy(out_ + used_, records, size_t(length));
  used_ += length;
  return true;
}

// ---- Sending ----

int SendObjData(const tObjDataReply& reply) {
  if (sgd == nullptr) return 0;
  return SendReply(sgd->qvpLink, kReplyObjData, reply.bytes);
}

namespace {

// Has the signature that tObjServices::sendObjectData expects. A negative length is sent as an
// empty payload and data is not touched then. The last-piece mark is passed on as given, even when
// the data were cut.
int SendFormObjData(int32_t objectID, int32_t partCode, int32_t index, int32_t lastPiece,
                    const uint8_t* data, int32_t length) {
  tObjDataReply reply;
  reply.SetHeader(objectID, partCode, index);
  const int32_t room = int32_t(kReplyRecordSize - tObjDataReply::kPayload);
  const int32_t count = std::clamp(length, 0, room);
  if (count > 0) std::memcpy(reply.Payload(), data, size_t(count));
  reply.SetPayloadLength(count, lastPiece != 0);
  return SendObjData(reply);
}

}  // namespace

void InstallObjectDataSend() {
  // The whole table is read, one member replaced and the table set again, so routines installed
  // earlier by others stay in place.
  tObjServices services = ObjServices();
  services.sendObjectData = &SendFormObjData;
  SetObjServices(services);
}

int SendPackedObjData(const tObjDataReply& reply, int32_t length) {
  if (sgd == nullptr) return 0;
  return SendPackedReply(sgd->qvpLink, kReplyObjData, length, reply.bytes);
}

// ---- List entries ----

void PutListEntry(const tListInfo& entry, tObjDataReply* reply) {
  // The entry must end at offset 77, because SendFileInfo writes its own fields from 78 on in the
  // same reply.
  reply->SetU8(8, entry.objType);
  reply->SetU8(9, entry.listClass);
  reply->SetU32(10, entry.modified);
  reply->SetU16(14, entry.flags);
  // The icon position as stored in the item: vertical, then horizontal.
  reply->SetS16(16, entry.iconV);
  reply->SetS16(18, entry.iconH);
  reply->SetS16(20, entry.iconID);
  reply->SetS16(22, entry.size);
  std::memcpy(reply->bytes + 24, entry.name, sizeof entry.name);
  std::memcpy(reply->bytes + 48, entry.subject, sizeof entry.subject);
}

void PackListEntryField(const tListInfo& entry, uint8_t out[16]) {
  out[0] = entry.objType;
  out[1] = entry.listClass;
  ZQPutBE32(out + 2, entry.modified);
  // The flags are the one little-endian value among big-endian ones: 0x8004 is stored as 04 80.
  // tFormPayload::Add copies these bytes unchanged, so the order has to be settled here.
  ZQPutLE16(out + 6, entry.flags);
  ZQPutBE16(out + 8, uint16_t(entry.iconV));
  ZQPutBE16(out + 10, uint16_t(entry.iconH));
  ZQPutBE16(out + 12, uint16_t(entry.iconID));
  ZQPutBE16(out + 14, uint16_t(entry.size));
}

// Replaces the unread bit the item was stored with by this user's own state where that can be
// worked out. The branches go by the item's type first and only then by the listed object's type,
// and an item that fits none of them keeps its stored bit.
int GetComputedFlags(tOCB* ocb, tListInfo* entry) {
  const tRetrServices& services = RetrServices();
  const tItemRec& item = ocb->item;
  int result = 0;
  // An OCB with the delete-any-item right may always reach protected items.
  const bool notAllowed = (ocb->access & kRightD) == 0 && ProtectedAccessAllowed(ocb) != 1;
  tUPShared* profile = LoadedProfile();
  const uint16_t type = item.ObjType();
  bool unread = (entry->flags & kItemUnread) != 0;
  if (type == kObjConf) {
    const tDiskLink link = item.Link();
    unread = profile != nullptr && services.confHasUnread != nullptr &&
             services.confHasUnread(profile, link.volume, link.dirID) == 1;
    if (IsMailBox(link.volume, link.dirID) && ClientBuild() >= 1675) entry->objType = kObjMailBox;
    if (ocb->objType == kObjDeskTop) {
      const uint8_t bit = unread ? 1 : 0;
      // Folds one byte, 0 or 1, per listed conference into a running value. The result depends on
      // the order of listing as well as on the states.
      ocb->unreadCRC = CalcCRC(&bit, 1, ocb->unreadCRC);
    }
  } else if (ObjHasProp(type, kPropFolderKind)) {
    if (type == kObjChat) {
      tOLink chat;
      MakeOLink(item.Link(), kObjChat, &chat);
      unread = services.activeChat != nullptr && services.activeChat(chat) == 1;
    }
  } else if (ocb->objType == kObjConf && HasUnread(item)) {
    // Taken before the user's table is asked, so it also counts items this user has already read.
    // Sequence 0 is skipped, as it would otherwise become the lowest at once.
    if (ocb->descending != 0 && item.Sequence() != 0 && item.Sequence() < ocb->lowestUnread)
      ocb->lowestUnread = item.Sequence();
    // With a profile but no itemUnread routine the item counts as read and the result is 1, so a
    // listing may hide it. Without a profile it is shown as read, but the result stays 0 and it is
    // not hidden.
    if (profile != nullptr) {
      const tDiskLink& home = ocb->ofr->link.link;
      unread = services.itemUnread != nullptr &&
               services.itemUnread(profile, home.volume, home.dirID, item.Sequence(),
                                   item.MsgNumber()) == 1;
      if (!unread) result = 1;
    } else {
      unread = false;
    }
  }
  entry->flags = uint16_t((entry->flags & ~kItemUnread) | (unread ? kItemUnread : 0));
  // The protected bit is only added here; one already in the entry stays even when access is
  // allowed.
  if (notAllowed) entry->flags |= kItemProtected;
  return result;
}

namespace {

// The listing class of a conference or folder item.
uint8_t FolderClass(const tOCB* ocb, const tItemRec& item) {
  const tRetrServices& services = RetrServices();
  uint8_t listClass = uint8_t(item.KindWord() & 0xFF);
  if (ocb->objType == kObjDeskTop && services.isAddressBook != nullptr &&
      services.isAddressBook(item) == 1)
    listClass = kListClassAddressBook;
  const tDiskLink link = item.Link();
  if (services.serverFolderClass != nullptr) {
    const int special = services.serverFolderClass(link.volume, link.dirID);
    if (special != 0) listClass = uint8_t(special);
  }
  return listClass;
}

// Item 44's name and subject: from the fixed fields (the soft-data copies are used only when
// the item says it keeps them there and its soft-data lengths are sound).
void ItemTexts(const tItemRec& item, const uint8_t** name, int32_t* nameMax,
               const uint8_t** subject, int32_t* subjectMax) {
  *name = item.Name();
  *nameMax = 31;
  *subject = item.Subject();
  *subjectMax = 41;
}

}  // namespace

int SendItemData(int32_t clientObjID, int32_t index, tOCB* ocb, int32_t options) {
  tItemRec& item = ocb->item;
  // The flags as stored in the item. Later steps test both these and entry.flags, which step 6 may
  // have changed, so the two are not interchangeable.
  const uint16_t flags = item.Flags();
  // 1. Visibility.
  const bool showDeleted = (ocb->openOptions[0] & kOpenOptShowDeleted0) != 0 &&
                           (ocb->openOptions[1] & kOpenOptShowDeleted1) != 0;
  // A deleted item still goes out when the caller asks for it, when the OCB runs a search, or when
  // both open-option bits are set. One of the two bits alone is not enough.
  if ((flags & kItemDeleted) != 0 && (options & kSendItemDeleted) == 0 &&
      ocb->searchQuery == nullptr && !showDeleted)
    return 0;
  // Neither a search nor the open options lift this test; only the caller's own option does.
  if ((flags & kItemRemoved) != 0 && (options & kSendItemRemoved) == 0) return 0;
  // 2. The form.
  const bool asForm = FormListings();
  const int16_t dataType = asForm ? kDTItemForm : kDTListEntry;
  tObjDataReply reply;
  reply.SetHeader(clientObjID, dataType, index);
  tListInfo entry;
  // 3. A calendar's private events of other users are shown without their icon.
  bool filtered = false;
  if (ocb->ofr != nullptr && IsListingType(ocb->objType) && IsCalendarFolderKind(ocb->subtype)) {
    const uint32_t user = sgd != nullptr ? sgd->clientID : 0;
    filtered = FilteredItem(*ocb->ofr->Dir(), ocb->access, IsMyCalendar(ocb->ofr->link.link.volume,
                                                                         ocb->ofr->link.link.dirID) != 0,
                            user, item) == 1;
  }
  // 4. Type substitutions (made in the OCB's copy of the item).
  const uint32_t build = ClientBuild();
  uint8_t listClass = 0;
  // Read before any substitution. The substitutions must come before ItemToListInfo and
  // GetComputedFlags, which are given the item as changed here.
  uint16_t type = item.ObjType();
  if (type == kObjEF) {
    // Volume 32000 is listed as a folder of class 24 and 32001 as one of class 25. Other volumes
    // keep their type and get their class from FolderClass.
    const int16_t volume = item.Link().volume;
    if (volume == kPseudoVolumeFolders || volume == kPseudoVolumeFolders2) {
      item.SetObjType(kObjFolder);
      listClass = volume == kPseudoVolumeFolders ? 24 : 25;
    } else {
      listClass = FolderClass(ocb, item);
    }
  } else if (type == kObjConf || type == kObjFolder) {
    listClass = FolderClass(ocb, item);
  } else if (type == kObjFormDoc && build < 1700) {
    // The limits differ by type: a client of build 1800 gets a kObjFormDoc unchanged but sees a
    // kObjDocument as kObjText.
    item.SetObjType(kObjForm);
  } else if (type == kObjDocument && build < 1915) {
    item.SetObjType(kObjText);
  } else if (type == kObjQVF) {
    item.SetObjType(kObjFile);
  }
  // 5. The entry.
  ItemToListInfo(item, &entry, asForm, !filtered);
  entry.listClass = listClass;
  if (filtered) entry.iconID = kFilteredIconID;
  // 6. Unread and protected.
  int computed = 0;
  if ((options & kSendItemNoComputed) == 0) {
    computed = GetComputedFlags(ocb, &entry);
    // Only a listing pass hides read items, so a direct request for one item still gets it. The
    // caller sees 0 either way and cannot tell a hidden item from a sent one.
    if (computed == 1 && (options & kSendItemListing) != 0 && sgd != nullptr &&
        sgd->userPrefs.hideRead != 0)
      return 0;
  }
  // 7. Bit 15.
  if ((options & kSendItemNewBit) != 0) {
    // Without the option, bit 15 is never set here, only kept or cleared. An unsent item loses it
    // when flag 0x0020 is set; any other item loses it when it is not unread. The last test needs
    // the unread bit of step 6 and so must follow it.
    entry.flags |= 0x8000;
  } else if ((flags & kItemUnsent) != 0) {
    if ((flags & 0x0020) != 0) entry.flags &= 0x7FFF;
  } else if ((entry.flags & kItemUnread) == 0) {
    entry.flags &= 0x7FFF;
  }
  if (dbg >= 4)
    ZQprintf("Sending item [%u,%d] %#s %d\n", unsigned(uint16_t(clientObjID)), int(index),
             item.Name(), (entry.flags & kItemUnread) != 0 ? 1 : 0);
  // The fixed layout is complete at this point; everything below is field records for form
  // listings only.
  if (!asForm) {
    PutListEntry(entry, &reply);
    return SendObjData(reply);
  }
  // 9. Data type 44.
  const int32_t budget = build <= 5300 ? kItemFormBudgetOld : kItemFormBudget;
  // Build 5300 gets 161 bytes and build 5301 gets 512. The 10 is the payload's offset, so the
  // budget cannot reach past the end of the reply record.
  tFormPayload payload(reply.Payload(), std::min<int32_t>(budget, int32_t(kReplyRecordSize) - 10));
  uint8_t field[16];
  PackListEntryField(entry, field);
  // The order of the records is their priority: the first that does not fit closes the payload, so
  // the fields a client needs for every item come before the optional texts.
  payload.Add(2, kFVBlock16, field, 16);
  uint8_t words[8];
  ZQPutBE32(words, item.OriginSiteID());
  ZQPutBE32(words + 4, item.KindWord());
  payload.Add(38, kFVRaw, words, 8);
  uint32_t first = 0;
  uint32_t second = 0;
  EncodeMsgID(item, &first, &second);
  // The buffer can be used again because Add has already copied the previous value into the
  // payload.
  ZQPutBE32(words, first);
  ZQPutBE32(words + 4, second);
  payload.Add(39, kFVRaw, words, 8);
  payload.AddLong(40, int32_t(item.Sequence()));
  if (filtered) {
    // Another user's private event: its times alone, and a to-do entry not at all.
    const tRetrServices& services = RetrServices();
    uint8_t view[kReplyRecordSize];
    int32_t viewLength = 0;
    int16_t task = 0;
    // Without the routine viewLength stays 0, and only fields 2, 38, 39 and 40 are sent.
    if (services.packCalendarView != nullptr)
      (void)services.packCalendarView(view, item, &viewLength, payload.Room(), &task);
    if (task != 0) return 0;
    if (viewLength > 0) payload.AddRecords(view, viewLength);
    // Leaving here keeps the name, subject and soft data out of the reply; field 2 holds neither
    // text.
    reply.SetPayloadLength(payload.Used(), true);
    return SendObjData(reply);
  }
  const uint8_t* name = nullptr;
  const uint8_t* subject = nullptr;
  int32_t nameMax = 0;
  int32_t subjectMax = 0;
  ItemTexts(item, &name, &nameMax, &subject, &subjectMax);
  // As the item's template writes them: an empty text or a zero value gives no record.
  if (name[0] != 0) payload.AddString(8010, name, nameMax);
  if (subject[0] != 0) payload.AddString(9, subject, subjectMax);
  // Copied from the record in stored byte order, as is field 51 below, whereas AddLong writes its
  // value big-endian.
  if (item.DocFlags() != 0) payload.Add(37, kFVRaw, item.bytes + 158, 2);
  if (item.Expiry() != 0) payload.AddLong(46, int32_t(item.Expiry()));
  if (item.U32(154) != 0) payload.Add(51, kFVRaw, item.bytes + 154, 4);
  // A hit of a hit list: where it was found, as its extension describes it.
  if (ocb->objType == kObjSearch && build > 5300 && RetrServices().hitPath != nullptr &&
      payload.Room() > 0) {
    uint8_t path[kReplyRecordSize];
    const int32_t room = std::min<int32_t>(payload.Room(), int32_t(sizeof path));
    const int32_t length = RetrServices().hitPath(ocb, index, path, room);
    // A length beyond the room offered is dropped whole, since a cut run of records could not be
    // parsed.
    if (length > 0 && length <= room) payload.AddRecords(path, length);
  }
  // The same field number that SendFileChanged sends under object ID -5.
  if ((options & kSendItemNoticeKey) != 0) payload.AddLong(49, int32_t(CalcLinkCRC(item.Link())));
  if (build >= 5570) {
    // The soft data are used only after ValidItemData accepts the item. If they do not fit they
    // are left out whole without closing the payload: with 100 bytes of room, 150 bytes of soft
    // data are skipped and field 8020 can still follow.
    const uint32_t clientLength = item.ClientLength();
    if (clientLength > 0 && ValidItemData(item, kMaxItemWidth) == 1)
      payload.AddRecords(item.SoftData(), int32_t(clientLength));
    const uint32_t retention = item.U32(176);
    if (retention != 0) payload.AddLong(8020, int32_t(retention));
  }
  reply.SetPayloadLength(payload.Used(), true);
  return SendObjData(reply);
}

// ---- File information ----

int SendFileInfo(tOCB* file, int32_t withInfo) {
  // The file is described by its record in the parent, found by itemIndex: an attachment record
  // when the parent is a message, otherwise a list item.
  tOCB* parent = file->parent;
  if (parent == nullptr || file->itemIndex == -1 || parent->ofr == nullptr) return 0;
  const bool attachment = ObjHasProp(uint32_t(parent->objType), kPropMessage);
  tItemRec record;
  if (attachment) {
    // Steps by whole attachment records but reads only the fixed item part at the start of one.
    int error = ReadDoc(parent->ofr, parent->objType, kPartAtt,
                        file->itemIndex * int32_t(kAttachmentSize), int32_t(kItemFixedSize),
                        record.bytes);
    if (error != 0) return error;
  } else {
    // Loads the record into parent->item, so the parent's current item is replaced by this call.
    int error = ReadNextItem(parent, file->itemIndex);
    if (error != 0) return error;
    // SendItemData applies its own visibility rules, so a deleted item may answer 0 with nothing
    // sent. Index -1 marks a reply outside any listing position.
    if (withInfo == 0 && FormListings())
      return SendItemData(file->clientObjID, -1, parent,
                          (file->openOptions[0] & 1) != 0 ? kSendItemNoticeKey : 0);
    record = parent->item;
  }
  tObjDataReply reply;
  reply.SetHeader(file->clientObjID, withInfo != 0 ? kDTFileInfoBlock : kDTFileInfo,
                  file->itemIndex);
  tListInfo entry;
  ItemToListInfo(record, &entry, false, true);
  PutListEntry(entry, &reply);
  reply.SetU32(78, record.Expiry());
  reply.SetU32(82, record.KindWord());
  reply.SetU32(86, record.OriginSiteID());
  // A message file whose record names no site falls back to the origin site in its own open
  // document.
  uint32_t site = record.SiteID();
  if (site == 0 && file->ofr != nullptr &&
      ObjHasProp(uint32_t(file->objType), kPropMessage))
    site = file->ofr->Doc()->OriginSiteID();
  reply.SetU32(90, site);
  if (withInfo != 0) {
    // The file's information block (its name falls back to the record's), the untransferred
    // count while the object is sent in part, and the record's long name.
    PutText(&reply, 94, record.Name(), 31);
    // With a total of 1000 and 400 transferred, 600 is stored. Otherwise the field stays 0 from
    // SetHeader.
    if ((file->retrFlags & kRetrPartial) != 0)
      reply.SetS32(136, file->totalSize - file->transferred);
    PutText(&reply, 216, record.Name(), 31);
  }
  return SendObjData(reply);
}

int SendFileChanged(const uint8_t* key, int32_t length) {
  tObjDataReply reply;
  reply.SetHeader(kObjIDFileChanged, kDTItemForm, 0);
  tFormPayload payload(reply.Payload(), kItemFormBudget);
  // The key bytes go out in the order given. To equal the field 49 of SendItemData, which AddLong
  // writes, they must be big-endian.
  payload.Add(49, kFVLong, key, uint32_t(std::clamp<int32_t>(length, 0, 4)));
  reply.SetPayloadLength(payload.Used(), true);
  return SendObjData(reply);
}

// ---- Access-list, group and back-link entries ----

int SendACLConfGroup(tOCB* ocb, int32_t* entry, int32_t* done) {
  *done = 0;
  const tDirHeader* header = ocb->ofr != nullptr ? ocb->ofr->Dir() : nullptr;
  if (header == nullptr) {
    *done = 1;
    return 0;
  }
  uint8_t groups[tDirHeader::kConfGroupsSize];
  header->ConfGroups(groups);
  // A negative answer is the end of the list, so no separate count is needed.
  const int32_t group = GetIndexPG(groups, *entry);
  if (group < 0) {
    *done = 1;
    return 0;
  }
  tObjDataReply reply;
  reply.SetHeader(ocb->clientObjID, kDTConfGroup, *entry);
  uint8_t name[256] = {0};
  const int32_t kind = CopyPGName(name, int16_t(group));
  reply.SetU8(8, uint8_t(kind));
  if ((kind & 0xFF) == 0 || name[0] == 0)
    PutCString(&reply, 10, "???");
  else
    PutText(&reply, 10, name, 23);
  // Advanced before sending: if the send fails, the next call goes on with the following entry.
  ++*entry;
  return SendObjData(reply);
}

namespace {

// Marks an entry removed in the container file, under the exclusive lock.
void PurgeACLRec(_OFR* record, int32_t entry, tACLRec* acl) {
  // Called after SendACLRec has released its shared lock. Failures are reported but not returned,
  // so the listing goes on; if the lock is not had, the file is unchanged and a later listing
  // tries again.
  acl->flags |= kACLDropEntry;
  if (WaitLockExclusive(record, kExclusiveLockTicks) == 0) {
    ReportErr(kLockTimeout, "Purge ACLRec timeout");
    return;
  }
  uint8_t bytes[kACLRecSize];
  EncodeACLRec(*acl, bytes);
  // Must match the offset SendACLRec reads from. Only the flag changes and the record stays in its
  // slot, so the numbers of later entries do not shift.
  const int64_t at = kDirHeaderSize + VarDataOffset(*record->Dir(), kVarACL) +
                     int64_t(kACLRecSize) * entry;
  const int error = ObjWrite(record, int32_t(at), int32_t(kACLRecSize), bytes);
  WaitUnlockExclusive(record);
  if (error != 0) ReportErr(error, "Purge ACLRec");
}

}  // namespace

int SendACLRec(tOCB* ocb, int32_t* entry, int32_t* done) {
  *done = 0;
  _OFR* record = ocb->ofr;
  if (record == nullptr) {
    *done = 1;
    return 0;
  }
  if (*entry < 0) return kStoreBadIndex;
  if (WaitLockShared(record, 0) == 0) return 0;
  // The count is checked under the same lock as the read, so the entry cannot drop off the list
  // between the two.
  if (*entry >= int32_t(record->Dir()->ACLCount())) {
    WaitUnlockShared(record);
    *done = 1;
    return 0;
  }
  uint8_t bytes[kACLRecSize];
  const int64_t at = kDirHeaderSize + VarDataOffset(*record->Dir(), kVarACL) +
                     int64_t(kACLRecSize) * *entry;
  int error = ObjRead(record, int32_t(at), int32_t(kACLRecSize), bytes);
  WaitUnlockShared(record);
  if (error != 0) return error;
  tACLRec acl = DecodeACLRec(bytes);
  tObjDataReply reply;
  reply.SetHeader(ocb->clientObjID, kDTACLEntry, *entry);
  uint8_t name[256] = {0};
  bool purge = false;
  // A dropped entry is still sent, as kind 1 without a name, so the client's indexes go on
  // matching positions in the file.
  if ((acl.flags & kACLDropEntry) != 0) {
    reply.SetU8(8, 1);
  } else if (acl.IsGroup()) {
    const int32_t kind = CopyPGName(name, int16_t(acl.GroupNumber()));
    if (kind == -1 || kind == 0) {
      purge = true;
    } else {
      reply.SetU8(8, 11);
      PutText(&reply, 10, name, 23);
    }
  } else {
    int32_t match = 0;
    tClientRec client{};
    error = FindCID(acl.cid, &match, &client, 0);
    // A failed look-up returns before the purge. Only a successful search without a match may mark
    // the entry as dropped.
    if (error != 0) return error;
    if (match != 0) {
      FormatName(client, name, 23);
      reply.SetU8(8, uint8_t(CRKind(client)));
      PutText(&reply, 10, name, 23);
    } else {
      purge = true;
    }
  }
  if (purge) {
    PurgeACLRec(record, *entry, &acl);
    reply.SetU8(8, 1);
  }
  reply.SetU32(34, acl.rights);
  if (dbg >= 5) ZQprintf("ACL Record: %#s\n", reply.bytes + 10);
  ++*entry;
  return SendObjData(reply);
}

int ReadBackLink(_OFR* record, int32_t index, tBackLink* entry, int32_t wait) {
  if (WaitLockShared(record, wait != 0 ? kSharedLockTicks : 0) == 0) return kStoreNoLock;
  // The count is the first four bytes of the header held in memory, little-endian, and is read
  // under the lock.
  const int32_t count = int32_t(ZQGetLE32(record->header));
  if (index < 0 || index >= count) {
    WaitUnlockShared(record);
    return kStoreBadIndex;
  }
  uint8_t bytes[kBackLinkEntrySize];
  const int error = ObjRead(record, kBackLinkHeaderSize + kBackLinkEntrySize * index,
                            kBackLinkEntrySize, bytes);
  WaitUnlockShared(record);
  // The caller's entry is written only on success.
  if (error == 0) *entry = DecodeBackLink(bytes);
  return error;
}

int SendBackLinkRec(tOCB* ocb, int32_t* entry, int32_t* done) {
  *done = 0;
  if (ocb->ofr == nullptr) {
    *done = 1;
    return 0;
  }
  // The file is opened once, at entry 0, and stays open in auxOCB for the following calls.
  if (*entry == 0 && ocb->auxOCB == nullptr) {
    tOLink link = ocb->ofr->link;
    link.type = kObjBL;
    SetLinkName(&link.link, reinterpret_cast<const uint8_t*>("\x08" "BackLink"));
    tOCB* backLinks = nullptr;
    const int error = ObjOpen(&link, &backLinks, fsRead, 0, 0);
    // Error 4105 from the open means an empty list here, not a failure.
    if (error == 4105) {
      *done = 1;
      return 0;
    }
    if (error != 0) return error;
    ocb->auxOCB = backLinks;
  }
  tOCB* aux = ocb->auxOCB;
  // After the end or an error auxOCB is null, so a call with a later entry number finishes the
  // list instead of opening the file again.
  if (aux == nullptr) {
    *done = 1;
    return 0;
  }
  _OFR* record = aux->ofr;
  // Closing and clearing go together, so that ocb is not left with a pointer to a closed OCB.
  auto closeAux = [&] {
    (void)CloseObj(aux, kCloseListNone);
    ocb->auxOCB = nullptr;
  };
  tBackLink link;
  int error = ReadBackLink(record, *entry, &link, 0);
  // The file stays open and the entry number unchanged, so the next call tries the same entry
  // again.
  if (error == kStoreNoLock) return 0;
  if (error == kStoreBadIndex) {
    closeAux();
    *done = 1;
    return 0;
  }
  if (error != 0) {
    closeAux();
    return error;
  }
  tObjDataReply reply;
  reply.SetHeader(ocb->clientObjID, kDTBackLink, *entry);
  int32_t match = 0;
  tClientRec client{};
  // The entry names its subscriber by the key; its first word is the linking container's folder.
  error = FindCID(link.key, &match, &client, 0);
  if (error != 0) {
    closeAux();
    return error;
  }
  if (match != 0) {
    uint8_t name[256] = {0};
    FormatName(client, name, 23);
    reply.SetU8(8, uint8_t(CRKind(client)));
    PutText(&reply, 10, name, 23);
  } else {
    reply.SetU8(8, 1);
    PutCString(&reply, 10, "???");
  }
  reply.SetU32(34, kBackLinkRights);
  if (dbg >= 6) ZQprintf("BackLink: %#s\n", reply.bytes + 10);
  ++*entry;
  return SendObjData(reply);
}

int SendEOF(tOCB* ocb) {
  if (dbg >= 4) ZQprintf("Sending dEOF\n");
  tObjDataReply reply;
  reply.SetHeader(ocb->clientObjID, kDTEOF, 0);
  return SendObjData(reply);
}
