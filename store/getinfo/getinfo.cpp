/*
 * Builds the information form of an item or volume and applies it when it comes back.
 * OpenGetInfoForm gathers the item, its document header and any volume state into a tGetInfoRec,
 * which the GetInfoForm table turns into the records of a memory form. ChgInfoForm, which
 * RegisterGetInfoForms must have registered first, reads the form back, finds the item through the
 * form's parent and itemIndex, and sends volumes to SaveVolumesGIR and other items through
 * ChangeItem, the soft fields and the document's form ID. The rights to change a document's form
 * ID are computed afresh on return instead of being taken from the form.
 */
#include "store/getinfo/getinfo.h"

#include <cstddef>
#include <cstring>

#include "base/mem/zqbyteorder.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/server/pohelpers.h"
#include "store/itemupd/itemupd.h"
#include "store/record/formtemplates.h"
#include "seams/server/engineseam.h"
#include "store/access/access.h"
#include "store/docedit/docedit.h"
#include "task/zqticks.h"
#include "store/forms/formproc.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/document.h"
#include "store/record/objtypes.h"
#include "postoffice/server/voltable.h"
#include "store/io/objio.h"
#include "store/profile/userprof.h"
#include "store/volumes/volumes.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/stats/statslog.h"
#include "store/item/itemrecs.h"
#include "store/memform/formopen.h"
#include "store/memform/memform.h"
#include "store/retrieve/objdata.h"
#include "store/lookup/lookup.h"
#include "store/userobj/userobj.h"
#include "zqfile/fid/fidmirror.h"
#include "zqfile/file/zqfiletypes.h"

namespace {

constexpr int kInvalidObjID = 1005;
constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint32_t kRightWrite = 0x20;

// The value type follows from the member kind, and a kind that is neither short nor long counts as
// a string. A member needing another value type, such as the check box of field 1011, has to be
// written out as a full row.
#define GI_ROW(field, kind, member, length)                                             \
  {field, kind,                                                                         \
   int16_t(kind == kFKShort ? kFVShort : kind == kFKLong ? kFVLong : kFVString),          \
   int16_t(offsetof(tGetInfoRec, member)), length, 0}

// A row left out of the form when its member is 0 or empty.
#define GI_SKIP(field, kind, type, member, length) \
  {field, kind, type, int16_t(offsetof(tGetInfoRec, member)), length, 1}

}  // namespace

// Fields 1524 and 1011 have two rows each, told apart by value type: 1524 carries a number and a
// list text, 1011 a check box and a long. SoftValue walks this table and stops only at the kFKEnd
// row, so that row must stay last.
const tFieldList GetInfoForm[] = {
    GI_ROW(1300, kFKShort, containerID, 0),
    GI_ROW(1304, kFKShort, iconID, 0),
    GI_ROW(1017, kFKPString, name, 63),
    GI_ROW(1023, kFKPString, subject, 81),
    GI_ROW(1021, kFKShort, shownType, 0),
    GI_ROW(1400, kFKShort, objType, 0),
    GI_ROW(1309, kFKShort, subType, 0),
    GI_ROW(1040, kFKLong, sizeKB, 0),
    GI_ROW(1020, kFKPString, path, 200),
    GI_ROW(1022, kFKLong, created, 0),
    GI_ROW(1018, kFKLong, modified, 0),
    GI_ROW(1019, kFKLong, expiry, 0),
    GI_ROW(1031, kFKShort, expiryChoice, 0),
    GI_ROW(1035, kFKLong, expiryDays, 0),
    GI_ROW(1013, kFKShort, visible, 0),
    GI_ROW(1014, kFKShort, unread, 0),
    GI_ROW(1015, kFKShort, flag8000, 0),
    GI_ROW(1016, kFKShort, protect, 0),
    GI_ROW(1303, kFKShort, priority, 0),
    GI_ROW(1305, kFKShort, unsent, 0),
    GI_ROW(1312, kFKShort, flags2Top, 0),
    GI_ROW(1000, kFKShort, isContainer, 0),
    GI_ROW(1401, kFKShort, formID, 0),
    GI_ROW(1301, kFKShort, writeFormID, 0),
    GI_ROW(1042, kFKShort, charset, 0),
    GI_ROW(1409, kFKShort, headerWord, 0),
    GI_ROW(1510, kFKShort, approval, 0),
    GI_ROW(1522, kFKShort, mirrored, 0),
    GI_ROW(1524, kFKShort, mirrorVolume, 0),
    GI_ROW(1524, kFKPString, volChoices, 79),
    GI_ROW(1533, kFKShort, fullResync, 0),
    GI_ROW(1536, kFKLong, faultThreshold, 0),
    GI_SKIP(1313, kFKShort, kFVShort, typedKind8, 0),
    GI_SKIP(1314, kFKShort, kFVShort, message1, 0),
    GI_SKIP(1315, kFKShort, kFVShort, message2, 0),
    GI_ROW(1043, kFKPString, creator, 23),
    GI_SKIP(1308, kFKPString, kFVString, storePath, 200),
    GI_ROW(1307, kFKShort, iconV, 0),
    GI_ROW(1306, kFKShort, iconH, 0),
    {1011, kFKShort, kFVCheckBox, int16_t(offsetof(tGetInfoRec, inView)), 0, 0},
    {1011, kFKLong, kFVLong114, int16_t(offsetof(tGetInfoRec, viewKind)), 0, 0},
    GI_SKIP(8057, kFKShort, kFVCheckBox, soft8057, 0),
    GI_SKIP(8021, kFKPString, kFVString, soft8021, 100),
    GI_SKIP(8022, kFKPString, kFVString, soft8022, 200),
    {0, kFKEnd, 0, 0, 0, 0},
};

// The extra 86399 seconds keep the day count steady for the rest of the first day: with 7 days,
// DaysUntil gives 691199 / 86400 = 7 at once and still 7 a further 86399 seconds later. A count of
// -1 wraps to now - 1, a moment already past.
void SetExpiryDate(uint32_t* expiry, int32_t days, uint32_t now) {
  if (days == 0) {
    *expiry = 0;
    return;
  }
  *expiry = now + uint32_t(days) * kSecondsPerDay + (kSecondsPerDay - 1);
}

namespace {

// The days until the moment: 0 never, -1 already past.
int32_t DaysUntil(uint32_t moment, uint32_t now) {
  // Zero has to be tested first, or an item that never expires would count as past. The next test
  // also keeps the unsigned subtraction from wrapping.
  if (moment == 0) return 0;
  if (moment <= now) return -1;
  return int32_t((moment - now) / kSecondsPerDay);
}

// Only these day counts have a choice of their own; the rest, including -1 for a past moment, show
// as kExpiryOther.
int16_t ChoiceOfDays(int32_t days) {
  switch (days) {
    case 0: case 1: case 7: case 30: case 365:
      return int16_t(days);
    default:
      return kExpiryOther;
  }
}

}  // namespace

// kExpiryWordPeriod is a marker and not a moment, so the date and the days come from periodMoment
// while the choice still says that the period rules. With a period ending in 10 days the form
// shows 10 days and kExpiryByPeriod.
void InfoExpiryFields(uint32_t expiryWord, uint32_t periodMoment, uint32_t now, tGetInfoRec* rec) {
  const bool byPeriod = expiryWord == kExpiryWordPeriod;
  const uint32_t moment = byPeriod ? periodMoment : expiryWord;
  rec->expiry = int32_t(moment);
  rec->expiryDays = DaysUntil(moment, now);
  rec->expiryChoice = byPeriod ? kExpiryByPeriod : ChoiceOfDays(rec->expiryDays);
}

// Finds what was edited by working out again what an untouched form would show. A changed day
// count wins over a changed choice, and with neither the form's expiry is kept. With 10 days left,
// a day count of 30 gives 30 days, and an untouched count with choice 7 gives 7 days. A day count
// of 0 is no edit; "never" is set through choice 0.
uint32_t InfoNewExpiry(const tGetInfoRec& rec, uint32_t now) {
  const int32_t shownDays = DaysUntil(uint32_t(rec.expiry), now);
  uint32_t expiry = 0;
  if (rec.expiryDays != 0 && rec.expiryDays != shownDays) {
    SetExpiryDate(&expiry, rec.expiryDays, now);
    return expiry;
  }
  // The choice as shown for an unchanged form (-2 for an item that expires by the period).
  const int16_t shownChoice = ChoiceOfDays(shownDays);
  // An untouched item that expires by the period also comes through here, because ChoiceOfDays
  // does not return kExpiryByPeriod. It gets its marker word back, so it does not turn into an
  // item with a fixed date.
  if (rec.expiryChoice != kExpiryOther && rec.expiryChoice != shownChoice) {
    if (rec.expiryChoice == kExpiryByPeriod) return kExpiryWordPeriod;
    SetExpiryDate(&expiry, rec.expiryChoice, now);
    return expiry;
  }
  return uint32_t(rec.expiry);
}

// The order of the tests matters: a build below 2490 gets 111 even for a search or a volume
// listing. Otherwise a volume listing gets 91 up to build 5557 and 62 after it, a difference
// SaveVolumesGIR depends on. A type that is not message-like gets 92 at build 5000 and 111 at
// build 8000.
uint16_t GetInfoFormID(uint16_t objType, bool volumeListing, uint32_t build) {
  if (build < 2490) return 111;
  if (objType == kObjSearch) return 93;
  if (volumeListing) return build <= 5557 ? 91 : 62;
  const bool messageLike = objType < kObjTypeCount && ObjHasProp(objType, kPropMessage);
  if (!messageLike && build < 7146) return 92;
  return 111;
}

// Starts from the access held on the container and lets ItemRights adjust it for the item's type
// and flags. Without an isAdmin service the caller counts as no administrator.
int MayWriteItemDoc(tOCB* container, const tItemRec& item) {
  if (container == nullptr) return 0;
  uint32_t rights = container->access;
  uint32_t options = 0;
  const int32_t admin = ObjServices().isAdmin != nullptr ? ObjServices().isAdmin() : 0;
  ItemRights(admin, item.ObjType(), item.Flags(), item.Flags2(), &rights, &options);
  return (rights & kRightWrite) != 0 ? 1 : 0;
}

// A negative form ID, an item that is not a document and a missing write right all end quietly
// with 0, so the rest of a returned form still counts as applied. Only a form ID that
// MayChangeFormID refuses gives kAccessDenied.
int ChgInfoFormID(tOCB* container, int32_t index, int16_t formID) {
  if (formID < 0) return 0;
  tItemRec item;
  int error = ReadItem(*container->ofr, uint32_t(index), &item);
  if (error != 0) return error;
  const uint16_t type = item.ObjType();
  if (type >= kObjTypeCount || !ObjHasProp(type, kPropDocument)) return 0;
  // The client's copy of the form says nothing about the rights: they are computed again.
  if (MayWriteItemDoc(container, item) == 0) return 0;
  tOLink link;
  MakeOLink(item.Link(), type, &link);
  tOCB* doc = nullptr;
  error = ObjOpen(&link, &doc, fsReadWrite, 0, 0);
  if (error != 0) return error;
  tDocHeader* header = doc->ofr->Doc();
  if (!MayChangeFormID(int16_t(header->FormID()), formID)) {
    (void)CloseObj(doc, kCloseListNone);
    return kAccessDenied;
  }
  // The record is marked dirty only when the ID differs, so returning an unchanged form does not
  // mark the document as modified.
  if (header->FormID() != uint16_t(formID)) {
    header->SetFormID(uint16_t(formID));
    doc->ofr->dirty |= 1;
  }
  return CloseObj(doc, kCloseListNone);
}

namespace {

constexpr uint16_t kViewMessageFlags = 0x0008;  // unsent: a message placed in the view
constexpr uint16_t kFlags2View = 0x0008;

// Entries of such a listing stand for volumes, which is why ChgInfoForm reads them with GetEItem
// and never hands them to ChangeItem.
bool IsVolumeListing(const tOCB* container) {
  const int16_t volume = container->ofr != nullptr ? container->ofr->link.link.volume : 0;
  return container->objType == kObjEF && (volume == kVolAllVolumes || volume == kVolUserVolumes);
}

// The item flags the returned form asks for.
uint16_t InfoItemFlags(const tGetInfoRec& rec) {
  uint16_t flags = 0;
  if (rec.unread != 0) flags |= kItemUnread;
  // This field is inverted: the flag is set when the form says the item is not visible.
  if (rec.visible == 0) flags |= 0x0020;
  if (rec.unsent != 0) flags |= kItemUnsent;
  if (rec.flag8000 != 0) flags |= 0x8000;
  if (rec.protect != 0) flags |= kItemProtected;
  if (rec.priority != 0) flags |= kItemHighPriority;
  return flags;
}

// The field-update request of field 1 (the item's list entry) built from the returned form.
void InfoListEntry(const tGetInfoRec& rec, const tItemRec& item, uint8_t* request) {
  // Clearing the record first leaves a zero in every byte not set below, such as the subtype of an
  // item that is no container.
  std::memset(request, 0, size_t(kReplyRecordSize));
  ZQPutLE16(request + 2, 1);
  uint8_t* entry = request + kListEntryAt;
  uint16_t type = uint16_t(rec.objType);
  // OpenGetInfoForm shows a kObjPermS item as in view even when its view bit is clear. Such an
  // item coming back in view is sent as kObjForm, while the placement itself reaches ChangeItem as
  // a separate argument.
  if (type == kObjPermS && rec.inView != 0 && (item.Flags2() & kFlags2View) == 0)
    type = kObjForm;
  entry[0] = uint8_t(type);
  const uint16_t known = item.ObjType();
  if (known < kObjTypeCount && ObjHasProp(known, kPropContainer)) entry[1] = uint8_t(rec.subType);
  ZQPutLE32(entry + 2, uint32_t(rec.modified));
  ZQPutLE16(entry + 6, InfoItemFlags(rec));
  ZQPutLE16(entry + 8, uint16_t(rec.iconV));
  ZQPutLE16(entry + 10, uint16_t(rec.iconH));
  ZQPutLE16(entry + 12, uint16_t(rec.iconID));
  // The name takes bytes 17 to 39 at most, so 23 characters is the limit before the subject's
  // length at byte 40. ChangeItem also receives both texts as the form holds them, so this cut
  // applies to the list entry only.
  const size_t name = rec.name[0] < 23 ? rec.name[0] : 23;
  entry[16] = uint8_t(name);
  std::memcpy(entry + 17, rec.name + 1, name);
  const size_t subject = rec.subject[0] < 29 ? rec.subject[0] : 29;
  entry[40] = uint8_t(subject);
  std::memcpy(entry + 41, rec.subject + 1, subject);
}

// The value bytes (type word, then the data) of a soft field of the record, as the item's soft
// forms data keeps them; an emptied field is written empty. The length, 0 when the row is absent.
int32_t SoftValue(const tGetInfoRec& rec, uint16_t fieldID, uint8_t* bytes) {
  for (const tFieldList* row = GetInfoForm; row->kind != kFKEnd; ++row) {
    if (uint16_t(row->fieldID) != fieldID) continue;
    tFieldBuf value;
    uint32_t length = 0;
    // The soft rows are skipped when empty, which would make a cleared field look absent and leave
    // the old value stored. A copy of the row with the skip turned off yields an empty value
    // instead.
    tFieldList always = *row;
    always.skipIfZero = 0;
    if (FieldtoFormData(&rec, always, &value, &length) == 0) return 0;
    // The type goes out big-endian, as the stored form keeps it. The length counts these two
    // bytes, so the data is length - 2 bytes and the caller's buffer needs 2 + kFieldBufData.
    ZQPutBE16(bytes, value.type);
    std::memcpy(bytes + 2, value.data, length - 2);
    return int32_t(length);
  }
  return 0;
}

// The soft fields of the returned form into the item's soft forms data (fields that did not
// change are left as they are). 0, or the error of the soft data or the write.
int ApplySoftFields(tOCB* container, int32_t index, const tGetInfoRec& rec,
                    const tGetInfoRec& stored) {
  tItemRec item;
  // The item is read again because ChangeItem has just changed it; writing back the copy
  // ChgInfoForm read earlier would undo that change.
  int error = ReadItem(*container->ofr, uint32_t(index), &item);
  if (error != 0) return error;
  bool changed = false;
  for (const uint16_t fieldID : {uint16_t(8057), uint16_t(8021), uint16_t(8022)}) {
    uint8_t wanted[2 + kFieldBufData];
    uint8_t had[2 + kFieldBufData];
    const int32_t length = SoftValue(rec, fieldID, wanted);
    if (length == 0) continue;
    if (SoftValue(stored, fieldID, had) == length && std::memcmp(had, wanted, size_t(length)) == 0)
      continue;
    // The changes gather in the item in memory and are written once after the loop, so an error on
    // a later field leaves none of them stored.
    error = MungeItemRec(&item, 1, fieldID, 0, wanted, length);
    if (error != 0) return error;
    changed = true;
  }
  if (!changed) return 0;
  return WriteItem(*container->ofr, uint32_t(index), &item);
}

}  // namespace

void InfoSoftFields(const tItemRec& item, tGetInfoRec* rec) {
  // Item data that fails the check leaves the record's soft fields as they were.
  if (ValidItemData(item, kMaxItemWidth) == 0) return;
  tSoftFields soft;
  FormBufToStruct(item.SoftData(), int32_t(item.ClientLength()), &soft, SoftFieldsTemplate);
  rec->soft8057 = soft.checkBox;
  std::memcpy(rec->soft8021, soft.text8021, sizeof rec->soft8021);
  std::memcpy(rec->soft8022, soft.text8022, sizeof rec->soft8022);
}

// Applies a returned form. The steps for an ordinary item run in a fixed order: ChangeItem, then
// the soft fields, then the document's form ID. An error stops the later steps but does not take
// back the earlier ones.
int ChgInfoForm(tOCB* form) {
  tGetInfoRec rec;
  int error = ReadOpenForm(form, &rec, GetInfoForm);
  if (error != 0) return error;
  tOCB* container = form->parent;
  const int32_t index = form->itemIndex;
  if (container == nullptr || container->ofr == nullptr || index < 0) return kInvalidObjID;
  if (IsVolumeListing(container)) {
    tItemRec item;
    error = GetEItem(container, index, &item);
    if (error != 0) return error;
    // The ID in the form's own header tells which volume form came back, and with it which of the
    // record's fields hold the approval.
    error = SaveVolumesGIR(rec, item.Link().volume, form->ofr != nullptr ? form->ofr->Doc()->FormID()
                                                                          : uint16_t(0));
    if (error != 0) return error;
    // The container's current item is replaced before the update goes out, so the two agree on the
    // volume's entry.
    container->item = item;
    GlobalItemUpdate(container, index, 0, 0, 0);
    return 0;
  }
  tItemRec item;
  error = ReadItem(*container->ofr, uint32_t(index), &item);
  if (error != 0) return error;
  tGetInfoRec stored;
  // A snapshot of the soft fields before anything changes; ApplySoftFields compares the returned
  // values with it.
  InfoSoftFields(item, &stored);
  const uint32_t now = ZQTaskRoughDateTime(nullptr);
  // The template carries what the list entry has no place for: the new expiry and the second flag
  // word.
  tItemRec templ = item;
  templ.SetExpiry(InfoNewExpiry(rec, now));
  // Only the top four bits come from the form: 0x3008 with flags2Top 5 becomes 0x5008, so the view
  // bit 0x0008 survives.
  templ.SetU16(154, uint16_t((item.Flags2() & 0x0FFF) | ((uint16_t(rec.flags2Top) & 0xF) << 12)));
  // The view placement; a message keeps its own unless the form makes it an unsent one placed
  // in the view.
  int32_t view = rec.inView != 0 ? 1 : 0;
  const uint16_t type = item.ObjType();
  const uint16_t flags = InfoItemFlags(rec);
  // This exception needs a session; without one, the form's inView decides the placement of
  // messages too.
  if (sgd != nullptr && type < kObjTypeCount && ObjHasProp(type, kPropMessage) &&
      !((flags & kViewMessageFlags) != 0 && (flags & 0x0020) == 0))
    view = -1;
  uint8_t request[kReplyRecordSize];
  InfoListEntry(rec, item, request);
  error = ChangeItem(index, request, container, kChangeFieldUpdate, 1, rec.name, rec.subject, view,
                     &templ, 0, nullptr);
  if (error == 0) error = ApplySoftFields(container, index, rec, stored);
  if (error != 0) return error;
  // The form ID: whatever the form's "may write" field says, the rights are computed again.
  return ChgInfoFormID(container, index, rec.formID);
}

namespace {

constexpr int kLockedVolume = 4123;
constexpr int kNoRight = 1030;
constexpr int32_t kFullResync = 2;
constexpr uint32_t kVolChoiceOptions = 242;
constexpr uint32_t kDocHeaderBytes = 668;

// Full approval is tested first because a fully approved volume can carry the limited bit as well,
// as InitVolumesGIR sets it.
int16_t ApprovalState(uint16_t state) {
  if ((state & kVolApprovedFull) != 0) return 10;
  if ((state & kVolApprovedLimited) != 0) return 5;
  return 0;
}

// Volume numbers start at 1, so volume 1 is entries[0]. A number outside 1 to count, or a table
// not yet allocated, gives null, and callers must test for it.
tVolRec* VolumeEntry(int16_t volume) {
  if (volume < 1 || volume > VolTable.count || VolTable.entries == nullptr) return nullptr;
  return &VolTable.entries[volume - 1];
}

}  // namespace

// Fills the volume part of the record. The protect and unread members take on a second meaning
// here, full and limited approval, and SaveVolumesGIR reads them back that way for form 91. A
// volume without a table entry leaves the record alone.
void InitVolumesGIR(tGetInfoRec* rec, int16_t volume) {
  tVolRec* entry = VolumeEntry(volume);
  if (entry == nullptr) return;
  // Full approval implies limited approval, and this puts the missing bit into the shared volume
  // table itself, not just into the form.
  if ((entry->state & kVolApprovedFull) != 0) entry->state |= kVolApprovedLimited;
  rec->protect = (entry->state & kVolApprovedFull) != 0 ? 1 : 0;
  rec->unread = (entry->state & kVolApprovedLimited) != 0 ? 1 : 0;
  rec->approval = ApprovalState(entry->state);
  rec->fullResync = 0;
  const bool locked = VolLocked(volume) != 0;
  uint8_t list[402] = {};
  GetVolPopupList(list, sizeof list, locked ? int16_t(0) : volume, kVolChoiceOptions);
  // The list starts with a 16-bit length in host order, followed by the characters. It is cut to
  // 79 to fit volChoices and its one-byte length.
  uint16_t length = 0;
  std::memcpy(&length, list, sizeof length);
  if (length > 79) length = 79;
  rec->volChoices[0] = uint8_t(length);
  std::memcpy(rec->volChoices + 1, list + 2, length);
  tMirrorStatus status{};
  // When the status cannot be read, the mirror fields keep the values they had.
  if (fidMirrorStatus(VolIDtoVRef(volume), &status) == 0) {
    rec->mirrored = status.mirrorVolume != 0 ? 1 : 0;
    // An unmirrored volume still gets a volume number for the form to show. It has no effect on
    // return unless the mirrored field is set as well.
    if (status.mirrorVolume != 0)
      rec->mirrorVolume = status.mirrorVolume;
    else
      rec->mirrorVolume = locked ? VolIDtoVRef(1) : VolIDtoVRef(volume);
    rec->faultThreshold = status.faultThreshold;
  }
}

// With mirroring on, an unchanged mirror volume is still sent, so that a new fault threshold or a
// resync request takes effect. A wanted volume of 0 removes the mirror, and the resync is asked
// for only once a mirror has been set.
int ApplyMirrorChange(const tGetInfoRec& rec, int16_t volume, int16_t current, int16_t wanted) {
  if (current == wanted && rec.mirrored == 0) return 0;
  const int16_t vref = VolIDtoVRef(volume);
  int error = fidSetMirror(vref, wanted, int16_t(rec.faultThreshold));
  if (error == 0 && wanted != 0 && rec.fullResync != 0) error = fidMirrorCommand(vref, kFullResync);
  return error;
}

// Stores approval and mirroring from a returned volume form. The order matters: a mirror is taken
// away before the approval changes and set up after it, since a mirror requires full approval
// (10). Going from 10 with a mirror to 5 without one removes the mirror, then approves at 5, and
// stops there.
int SaveVolumesGIR(const tGetInfoRec& rec, int16_t volume, uint16_t formID) {
  tVolRec* entry = VolumeEntry(volume);
  if (entry == nullptr) return kInvalidObjID;
  const int16_t current = ApprovalState(entry->state);
  int16_t wanted = 0;
  int16_t currentMirror = 0;
  int16_t wantedMirror = 0;
  // Form 91 gives only the approval, through its two check fields, with protect winning over
  // unread. Both mirror values stay 0, so an existing mirror is left as it is.
  if (formID == 91) {
    wanted = rec.protect != 0 ? 10 : rec.unread != 0 ? 5 : 0;
  } else {
    wanted = rec.approval;
    wantedMirror = rec.mirrored != 0 ? rec.mirrorVolume : 0;
    tMirrorStatus status{};
    if (fidMirrorStatus(VolIDtoVRef(volume), &status) == 0) currentMirror = status.mirrorVolume;
    if (wantedMirror != 0 && wanted != 10) return kNoRight;
  }
  bool removed = false;
  if (wanted != current) {
    if (wanted == 10 && VolLocked(volume) != 0) return kLockedVolume;
    if (currentMirror != 0 && wantedMirror == 0) {
      const int error = ApplyMirrorChange(rec, volume, currentMirror, 0);
      if (error != 0) return error;
      removed = true;
    }
    const int error = ApproveVolume(volume, wanted);
    if (error != 0) return error;
  }
  // The removed flag keeps a mirror that was taken away above from being removed a second time.
  if (formID == 62 && !removed) return ApplyMirrorChange(rec, volume, currentMirror, wantedMirror);
  return 0;
}

// Turns an open stationery into an unsaved memory form: its data and header are copied into a new
// record, which then takes the old one's place in the OCB. On success the added write right stays,
// as the OCB now edits its own copy.
int MakeTempCopyFromStationery(tOCB* ocb) {
  const uint32_t saved = ocb->access;
  ocb->access |= kRightWrite;
  int error = GetIntoSM(ocb);
  if (error != 0) {
    ocb->access = saved;
    return error;
  }
  // Unnamed, unlike the server's own memory forms: closing it never applies it as one.
  tOLink link;
  // A fresh number from MemUID on the memory volume gives each copy a link of its own.
  link.link.volume = kVolMemory;
  link.link.dirID = MemUID++;
  link.type = kObjMemForm;
  _OFR* record = nullptr;
  error = NewOFR(&record, link, kForkSelectData);
  if (error != 0) return error;
  record->objType = kObjMemForm;
  error = smCopy(&ocb->ofr->data, &record->data, 1);
  if (error != 0) {
    // The new record is still held exclusively here, so the hold is released before the record is
    // dropped.
    WaitUnlockExclusive(record);
    (void)DropOFR(&record, 1, nullptr);
    return error;
  }
  // smCopy brings over only the data, so the document header is copied on its own. Both copies
  // must be finished before the old record is dropped below.
  std::memcpy(record->header, ocb->ofr->header, kDocHeaderBytes);
  _OFR* old = ocb->ofr;
  (void)DropOFR(&old, 1, ocb);
  ocb->ofr = record;
  record->dataEditor = ocb;
  ocb->objType = kObjMemForm;
  ocb->curPart = 4;
  WaitUnlockExclusive(record);
  return 0;
}

namespace {

tGetInfoServices gInfoServices;

constexpr uint32_t kReadOnlyMask = 0x1DF80;
constexpr uint32_t kInfoAccess = 0x15660;
constexpr uint32_t kInfoAdminAccess = 0x40000;
constexpr uint32_t kFormMark = 0x20000;
constexpr int32_t kMonitorGetInfo = 28;

// Cuts a counted text to maxChars: 40 characters with a limit of 23 become 23. The target must
// hold maxChars + 1 bytes.
void CopyText(uint8_t* out, size_t maxChars, const uint8_t* text) {
  const size_t n = text[0] < maxChars ? text[0] : maxChars;
  out[0] = uint8_t(n);
  std::memcpy(out + 1, text + 1, n);
}

bool VolumeListing(const tOCB* container) { return IsVolumeListing(container); }

constexpr int32_t kViewKindPlain = 128;
constexpr int32_t kViewKindWritable = 2048;

// The creator's text: the site's name for an item from another site, else the formatted name of
// the creator's directory entry (empty when there is none).
void InfoCreator(const tItemRec& item, uint8_t* out) {
  out[0] = 0;
  // For an item from another site the creator number is a site ID, so looking it up in the local
  // directory would find the wrong entry or none.
  if ((item.Flags() & kItemForeignCreator) != 0) {
    uint8_t name[256] = {0};
    if (gInfoServices.siteIDtoName != nullptr) gInfoServices.siteIDtoName(item.Creator(), name);
    CopyText(out, 23, name);
    return;
  }
  if (item.Creator() == 0) return;
  int32_t match = 0;
  tClientRec client{};
  if (FindCID(int32_t(item.Creator()), &match, &client, 0) != 0 || match == 0) return;
  FormatName(client, out, 23);
}

}  // namespace

// The services are kept as a copy, and either callback may be left null: no showExpiry gives a
// period moment of 0, no siteIDtoName an empty creator.
void SetGetInfoServices(const tGetInfoServices& services) { gInfoServices = services; }
const tGetInfoServices& GetInfoServices() { return gInfoServices; }

// container->item must already hold the item at index, since it is not read here. With formOut the
// caller receives the open form and has to close it; without it the form is started towards the
// client here.
int OpenGetInfoForm(tOCB* container, int32_t index, tOCB** formOut) {
  if (formOut != nullptr) *formOut = nullptr;
  const tItemRec& item = container->item;
  tGetInfoRec rec;
  // Without a session the build counts as 10000, which selects the newest forms.
  uint32_t build = 10000;
  if (sgd != nullptr) {
    build = sgd->clientBuild;
    // An item the client's view filters out is refused before a form is created, so its details
    // cannot be read this way. Volume listings and searches skip this test.
    if (container->ofr != nullptr && container->objType != kObjEF &&
        container->objType != kObjSearch &&
        FilteredItem(*container->ofr->Dir(), container->access, false, sgd->clientID, item) != 0)
      return kNoRight;
  }
  const bool admin = ObjServices().isAdmin != nullptr && ObjServices().isAdmin() != 0;
  const uint16_t type = item.ObjType();
  const bool known = type < kObjTypeCount;
  rec.containerID = int16_t(container->clientObjID);
  rec.iconID = int16_t(item.IconID() < 0 ? -item.IconID() : item.IconID());
  CopyText(rec.name, 63, item.Name());
  CopyText(rec.subject, 81, item.Subject());
  rec.objType = int16_t(type);
  rec.shownType = int16_t(type == kObjQVF ? uint16_t(kObjFile) : type);
  if (known && ObjHasProp(type, kPropContainer)) rec.subType = int16_t(GetSubType(item));
  rec.sizeKB = int32_t(ItemSizeToLong(item.Size()));
  MakePathName(container, index, rec.path);
  rec.created = int32_t(item.Created());
  rec.modified = int32_t(item.Modified());
  const uint32_t now = ZQTaskRoughDateTime(nullptr);
  const uint32_t period = gInfoServices.showExpiry != nullptr ? gInfoServices.showExpiry(container, item)
                                                              : 0;
  InfoExpiryFields(item.Expiry(), period, now, &rec);
  tListInfo entry;
  // The entry's flags include what GetComputedFlags works out for the container, while
  // item.Flags() holds only the stored bits. The unread state comes from the former, and
  // protection from either.
  ItemToListInfo(item, &entry, true, false);
  if (container->objType != kObjEF) (void)GetComputedFlags(container, &entry);
  const uint16_t flags = item.Flags();
  rec.visible = (entry.flags & 0x0008) != 0 && (flags & 0x0020) == 0 ? 1 : 0;
  rec.unread = (entry.flags & kItemUnread) != 0 ? 1 : 0;
  rec.flag8000 = (flags & 0x8000) != 0 ? 1 : 0;
  rec.protect = ((flags | entry.flags) & kItemProtected) != 0 ? 1 : 0;
  rec.priority = (flags & kItemHighPriority) != 0 ? 1 : 0;
  rec.unsent = (flags & kItemUnsent) != 0 ? 1 : 0;
  rec.flags2Top = int16_t(item.Flags2() >> 12);
  if (known && ObjHasProp(type, kPropContainer))
    rec.isContainer = (flags & kItemLinked) != 0 ? 2 : 1;
  rec.typedKind8 = container->subtype == 8 ? 1 : 0;
  if (known && ObjHasProp(type, kPropMessage)) rec.message1 = rec.message2 = 1;
  InfoCreator(item, rec.creator);
  // Only an administrator gets the storage path; for others it stays empty and its row is left out
  // of the form.
  if (admin) {
    const tDiskLink stored = item.Link();
    DirIDtoPath(stored.volume, stored.dirID, stored.name, rec.storePath, 200);
  }
  rec.iconV = item.IconV();
  rec.iconH = item.IconH();
  rec.inView = type == kObjPermS || (item.Flags2() & kFlags2View) != 0 ? 1 : 0;
  rec.viewKind = kViewKindPlain;
  InfoSoftFields(item, &rec);
  // The document's form, character set and header word.
  if (known && ObjHasProp(type, kPropDocument) && container->objType != kObjEF) {
    tOLink link;
    MakeOLink(item.Link(), type, &link);
    tOCB* doc = nullptr;
    // A document that cannot be opened is no error: the form opens with the default values in
    // these fields.
    if (ObjOpen(&link, &doc, fsReadWrite, 0, 0) == 0) {
      const tDocHeader& header = *doc->ofr->Doc();
      rec.formID = int16_t(header.FormID());
      rec.charset = int16_t(header.Charset());
      rec.headerWord = int16_t(header.U16(0));
      (void)CloseObj(doc, kCloseListNone);
      // A form ID of -1 in this field tells the client that it may not change the document's form.
      rec.writeFormID = MayWriteItemDoc(container, item) != 0 ? rec.formID : int16_t(-1);
    }
  }
  const bool volumes = VolumeListing(container);
  // The container decides here: an item listed in a search gets the search form whatever its own
  // type is.
  const uint16_t shownAs = container->objType == kObjSearch ? uint16_t(kObjSearch) : type;
  const uint16_t formID = GetInfoFormID(shownAs, volumes, build);
  // This has to follow the general fields, because it replaces their protect and unread values
  // with the volume's approval.
  if (volumes) InitVolumesGIR(&rec, item.Link().volume);
  tOCB* form = nullptr;
  int error = CreateMemoryForm(int16_t(formID), &form);
  if (error != 0) return error;
  // The title: the subject (the name when it is empty, and for volume forms) and " Info".
  const uint8_t* title = (rec.subject[0] == 0 || volumes) ? rec.name : rec.subject;
  const char suffix[] = " Info";
  // The suffix takes 5 of the 63 characters, leaving 58 for the text: a subject of 81 characters
  // gives 58 + 5 = 63.
  const size_t room = 63 - (sizeof suffix - 1);
  const size_t n = title[0] < room ? title[0] : room;
  form->name[0] = uint8_t(n + sizeof suffix - 1);
  std::memcpy(form->name + 1, title + 1, n);
  std::memcpy(form->name + 1 + n, suffix, sizeof suffix - 1);
  form->retrFlags |= kRetrTitlePending;
  // The form's access.
  const bool readOnly = container->objType == kObjSearch ||
                        (container->objType == kObjEF && !(admin && volumes)) ||
                        (!admin && FormAcessAllowed(container) == 0);
  // A read-only form only loses access bits, while a writable one gets a fixed set in place of
  // those it was created with.
  if (readOnly) {
    form->access &= kReadOnlyMask;
  } else {
    form->access = kInfoAccess;
    if (admin || ProtectedAccessAllowed(container) != 0) form->access |= kInfoAdminAccess;
    if (!(known && ObjHasProp(type, kPropMailable)) ||
        ((entry.flags & 0x0008) != 0 && (entry.flags & 0x0020) == 0))
      rec.viewKind = kViewKindWritable;
  }
  // The record is written only now because viewKind depends on the access worked out above; a
  // later change to rec would not reach the form.
  error = PutFormStruct(form, &rec, GetInfoForm, 0);
  if (error == 0) {
    form->access |= kFormMark;
    // ChgInfoForm finds its item through this link and index, so both must be set before the form
    // can reach the client.
    LinkOCB(form, container);
    form->itemIndex = index;
    if (formOut == nullptr) error = BeginUnsolMemFormOpen(form);
  }
  // Until this point the form belongs to this function, so a failure closes it and *formOut stays
  // null.
  if (error != 0) {
    (void)CloseObj(form, kCloseListNone);
    return error;
  }
  MonitorLog(kMonitorGetInfo, rec.name);
  if (formOut != nullptr) *formOut = form;
  return 0;
}

// Form 93, the one used for searches, has no action here, which agrees with the read-only access a
// search container's form gets.
void RegisterGetInfoForms() {
  for (const uint16_t form : {uint16_t(62), uint16_t(91), uint16_t(92), uint16_t(111)})
    RegisterMemFormAction(form, [](tOCB* ocb, int32_t, int32_t, int32_t) { return ChgInfoForm(ocb); });
}
