/*
 * Copies an open object into a new one, or into one already open, by type: container settings with
 * their forms data and access list, documents part by part, file data by replacing the whole file.
 * CopyObject drives it: it flushes the source, lets CreateCopy make the object, copies the content
 * and takes a new object back on an error. The copy stays open on success, so its holder must
 * finish with KeepOrDestroy, as CopyDocument and MakePermCopyFromStationery do. The parent, index
 * and standalone flag set at creation decide how a failed copy is removed.
 */
#include "store/copy/copyobj.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/format/zqprintf.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/report/report.h"
#include "seams/server/engineseam.h"
#include "store/access/access.h"
#include "store/area/filemunger.h"
#include "store/area/vardata.h"
#include "store/copy/copydoc.h"
#include "store/copy/fwdchain.h"
#include "store/docs/attach.h"
#include "store/docs/copyfile.h"
#include "store/io/objio.h"
#include "store/io/objjournal.h"
#include "store/io/openobj.h"
#include "store/io/storereport.h"
#include "store/item/itemrecs.h"
#include "store/itemops/itemops.h"
#include "store/names/subject.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/document.h"
#include "store/record/storeerrors.h"
#include "store/treedel/treedel.h"
#include "store/userobj/userobj.h"
#include "zqfile/file/zqfiletypes.h"
#include "zqfile/fork/zqwholefile_testing.h"

// Offset and length pairs, copied as raw bytes between the same places of two container headers.
// Entries must stay clear of fields with their own handling: the client ID at 542 is not taken
// over, and the area sizes at 566, 570 and 684 may change only together with the data they
// describe.
const tCopiedField kCopiedContainerFields[] = {
    {534, 4},   // the expiry period
    {538, 2},   // the open setting
    {548, 2},   // the message-handling flags
    {550, 10},  // window information and the view word
    {560, 2},   // the size limit
    {562, 2},   // the option word
    {564, 2},   // setting 564
    {682, 1},   // the forms data hold rules
};
const int kCopiedContainerFieldCount =
    int(sizeof kCopiedContainerFields / sizeof kCopiedContainerFields[0]);

namespace {

// Header fields of documents and containers the copy reads or sets.
constexpr uint32_t kDocWindowAt = 234;  // window position and the view word, 10 bytes
// The same 10 bytes as the table entry at 550: CreateCopy passes them to ItemCreate, while
// CopyContainerHeader puts them into the copy's header.
constexpr uint32_t kDirWindowAt = 550;
constexpr uint32_t kWindowSize = 10;
constexpr uint32_t kDocFormsFlagsAt = 310;
constexpr uint32_t kDocWord388 = 388;
constexpr uint32_t kDocChatFlagsAt = 392;
constexpr uint32_t kDirClientIDAt = 542;
constexpr uint32_t kDirPGListAt = 574;  // the privilege-group list, at most 100 bytes
constexpr uint32_t kDirArea0At = 566;
constexpr uint32_t kDirArea2At = 570;
constexpr uint32_t kDirFormsFlagsAt = 676;
constexpr uint32_t kDirArea1At = 684;
// The access bit that lets the copy write the new object's data.
constexpr uint32_t kAccessChangeData = 0x0020;
// Subject prefixes.
const uint8_t kPrefixForward[] = "\x05" "Fwd: ";
// The length byte is a separate literal because a hex escape takes in every hex digit that
// follows: "\x06C" would be read as one character. The length 6 counts the trailing space.
const uint8_t kPrefixCopy[] = "\x06" "Copy: ";

// Creation options of the new item by the copy flags.
int32_t CreationOptions(uint32_t flags) {
  // The bits add up: kCopyOptions12 with kCopyOption2 gives 12 | 2 = 14, and kCopyOption10 adds
  // 0x10, which makes 30.
  int32_t options = 0;
  if ((flags & kCopyOptions12) != 0) options |= 12;
  if ((flags & kCopyOption2) != 0) options |= 2;
  if ((flags & kCopyOption10) != 0) options |= 0x10;
  return options;
}

// The type of a new copy of the source.
uint16_t CopyType(uint16_t source, uint32_t flags) {
  // Only documents change type. Without kCopyKeepType a form-based one becomes a form and any
  // other a message; containers and file data keep theirs whatever the flags.
  if ((flags & kCopyKeepType) != 0 || !ObjHasProp(source, kPropDocument)) return source;
  return ObjHasProp(source, kPropFormBased) ? kObjForm : kObjMessage;
}

// A work buffer of 10240 bytes, or 1002 when memory is short.
struct tWorkBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  int32_t size = 0;
  // Tries the larger size first. Callers must pass on size, not kCopyBufferSize, because the
  // smaller buffer may be the one obtained.
  bool Take() {
    for (const int32_t want : {kCopyBufferSize, int32_t(kStoreNoMemory)}) {
      bytes.reset(new (std::nothrow) uint8_t[size_t(want)]);
      if (bytes) {
        size = want;
        return true;
      }
    }
    return false;
  }
};

// ---- Containers ----

// The source's forms data (areas 0 and 1 in their room) and access list written at 966 of the
// empty copy, with the counts and the moved item area, as one change under the copy's journal:
// a crash or failure part-way leaves the copy as it was before (no forms data, no access list).
int CopyContainerData(tOCB* source, tOCB* copy, uint8_t* buffer, int32_t bufferSize) {
  const tDirHeader& from = *source->ofr->Dir();
  _OFR* r = copy->ofr;
  tDirHeader* to = r->Dir();
  // Data is written only over an empty container. Otherwise the step is skipped with a message and
  // still returns 0, so the copy counts as successful with its header settings taken over.
  if (to->ACLCount() != 0 || to->DocCount() != 0 || to->FolderCount() != 0 ||
      to->Area0Size() != 0 || to->Area1Size() != 0) {
    ZQprintf("ObjCopy: Cannot copy into non-empty folder\n");
    return 0;
  }
  // The offset of the recycle list is also the length of everything before it, which is what gets
  // copied; the source's own recycle list stays behind.
  const int64_t length = VarDataOffset(from, kVarRecycle);
  // The data must fit between the header and the first item record. With the 966-byte header and a
  // length of 300, items may not start before 1266.
  if (length < 0 || int64_t(from.ItemsStart()) < kDirHeaderSize + length) return kStoreDamaged;
  if (length == 0) {
    // With no data to move, a change to the header in memory is enough, so no journal is opened.
    to->SetU16(kDirFormsFlagsAt, from.FormsFlags());
    r->dirty |= 1;
    return 0;
  }
  // A block larger than the work buffer gets one of its own.
  std::unique_ptr<uint8_t[]> own;
  uint8_t* block = buffer;
  const int64_t usedBefore = VarDataOffset(*to, kVarFree);
  if (usedBefore < 0) return kStoreDamaged;
  // Both pieces are gathered in one block and written in one call, so the buffer must hold their
  // sum, not just the larger of them.
  if (length + usedBefore > bufferSize) {
    own.reset(new (std::nothrow) uint8_t[size_t(length + usedBefore)]);
    if (!own) return kStoreNoMemory;
    block = own.get();
  }
  int error = ObjRead(source->ofr, int32_t(kDirHeaderSize), int32_t(length), block);
  // What the copy already holds after its access list (its recycle list) follows the new data.
  if (error == 0 && usedBefore > 0) {
    error = ObjRead(r, int32_t(kDirHeaderSize), int32_t(usedBefore), block + length);
  }
  if (error != 0) return error;

  // Kept for two uses: the old start of the items, and restoring the header in memory if the
  // change fails.
  const tDirHeader before = *to;
  const int64_t region = int64_t(before.ItemsStart()) - kDirHeaderSize;
  const int64_t needed = length + usedBefore;
  // The region grows only when the data does not fit. If items start at 1266 the region is 300
  // bytes: 280 needed gives 0, while 400 needed gives 400 rounded up to whole blocks, less 300.
  const int64_t grow = needed > region ? SizeInWholeBlocks(needed) - region : 0;
  // The ranges meet at the old start of the items, so the change covers the header and variable
  // data as well as the item records that may move.
  error = BeginObjChange(r, {{0, int64_t(before.ItemsStart())},
                             {int64_t(before.ItemsStart()), INT64_MAX}});
  if (error != 0) return error;
  if (grow > 0) error = MungeFileTail(r, int32_t(before.ItemsStart()), int32_t(grow));
  if (error == 0) {
    ZQFileWriteStep();
    error = ObjWrite(r, int32_t(kDirHeaderSize), int32_t(needed), block);
  }
  // The header is changed only after the data is written, because its sizes and counts describe
  // those bytes. The new items start must match the distance the tail was moved.
  if (error == 0) {
    to->SetU32(kDirArea0At, from.Area0Size());
    to->SetU32(kDirArea1At, from.Area1Size());
    to->SetU32(kDirArea2At, from.Area2Size());
    to->SetACLCount(from.ACLCount());
    to->SetU16(kDirFormsFlagsAt, from.FormsFlags());
    to->SetItemsStart(uint32_t(before.ItemsStart() + grow));
    ZQFileWriteStep();
    error = ObjWrite(r, 0, int32_t(kDirHeaderSize), r->header);
  }
  // Undoing the file change does not reset the header in memory, so that is put back first;
  // otherwise a later save of the header would claim data the file lacks.
  if (error != 0) {
    *to = before;
    (void)UndoObjChange(r);
    return error;
  }
  return EndObjChange(r);
}

// The settings of the source container's header taken over by the copy. The soft-data width
// only while the copy holds no item records: records stored at another width would be misread.
void CopyContainerHeader(_OFR* copy, const tDirHeader& from) {
  tDirHeader* to = copy->Dir();
  int32_t items = 0;
  // If the count cannot be read the width is left alone, as if there were records.
  if (ItemCount(copy, &items) == 0 && items == 0) to->SetItemWidth(from.ItemWidth());
  for (int i = 0; i < kCopiedContainerFieldCount; ++i) {
    const tCopiedField& f = kCopiedContainerFields[i];
    std::memcpy(to->bytes + f.offset, from.bytes + f.offset, f.length);
  }
  (void)CopyPGList(to->bytes + kDirPGListAt, from.bytes + kDirPGListAt, 100);
}

// ---- Documents ----

int CopyDocumentParts(tOCB* source, tOCB* copy, uint32_t flags, const tNameID* forwarder,
                      tWorkBuffer* work) {
  // Order matters here: character set, subject, parts, sender, forwarding chain, then attachments.
  // The first error before the attachments ends the copy and leaves the cleanup to CopyObject.
  const tDocHeader& from = *source->ofr->Doc();
  tDocHeader* to = copy->ofr->Doc();
  // Set before the subject, because PrefixSubject converts to the character set read back from the
  // copy.
  to->SetCharset(from.Charset());
  uint8_t subject[256] = {0};
  const uint8_t* text = from.Subject();
  if (ObjHasProp(uint16_t(copy->objType), kPropFormBased) || (flags & kCopySubject) != 0) {
    // The first byte is the length. A subject of 90 characters copies 82 bytes, length byte
    // included, and the length is then corrected from 90 to 81.
    std::memcpy(subject, text, size_t(std::min<uint8_t>(text[0], 81)) + 1);
    if (subject[0] > 81) subject[0] = 81;
  } else {
    // Forms never get here, so a forwarded form keeps its subject without a prefix.
    PrefixSubject(text, from.Charset(), subject, to->Charset(), 0,
                  (flags & kCopyForward) != 0 ? kPrefixForward : kPrefixCopy);
  }
  to->SetSubject(subject);
  if ((flags & kCopyOrigin) != 0) {
    to->SetOriginUID(from.OriginUID());
    to->SetOriginSiteID(from.OriginSiteID());
  }
  copy->ofr->dirty |= 1;
  // CopyDoc gets this one flag; the others only choose which parts are copied.
  const uint32_t names = flags & kCopyMarkNames;
  std::vector<int16_t> parts;
  if ((flags & kCopyToCc) != 0) parts.insert(parts.end(), {kPartTo, kPartCc});
  if ((flags & kCopyFwdBcc) != 0) parts.insert(parts.end(), {kPartFwd, kPartBcc});
  // This part goes along with either group of names, and is added once when both are asked for.
  if ((flags & (kCopyToCc | kCopyFwdBcc)) != 0) parts.push_back(kPartX);
  // The forwarding chain extends the Fwd part itself.
  if ((flags & kCopyForward) != 0) {
    // Copying Fwd here as well would interfere with CopyForwardChain, which fills that part
    // further down.
    parts.erase(std::remove(parts.begin(), parts.end(), kPartFwd), parts.end());
  }
  if ((flags & kCopyContents) != 0) {
    parts.insert(parts.end(), {kPartStyle, kPartDocEd, kPartBody, kPartForm});
  }
  for (const int16_t part : parts) {
    const int error = CopyDoc(source, copy, part, work->bytes.get(), work->size, names);
    if (error != 0) return error;
  }
  if ((flags & kCopyFwdBcc) != 0) {
    // Offset 10 holds the sender. With kCopyFwdBcc the source's sender replaces a forwarder that
    // CreateCopy may have stored there.
    std::memcpy(to->bytes + 10, from.From(), kClassicNameSize);
  }
  if ((flags & kCopyForward) != 0) {
    const int error = CopyForwardChain(source, copy, flags, forwarder);
    if (error != 0) return error;
  }
  if ((flags & kCopyContents) != 0) {
    to->SetU16(kDocFormsFlagsAt, from.FormsFlags());
    to->SetU16(kDocWord388, from.U16(kDocWord388));
    to->SetU16(kDocChatFlagsAt, from.ChatFlags());
    const uint16_t count = from.AttachCount();
    const uint32_t access = copy->access;
    // A failed attachment is reported and passed over, so a copy can succeed with fewer
    // attachments than its source. Positions past the end append: if the second of three fails on
    // an empty copy, the third asks for position 2 and lands at 1.
    for (uint16_t i = 0; i < count; ++i) {
      copy->access = access | kAccessCopyingAttachment;
      int32_t position = i;
      int32_t editor = 0;
      const int error = CopyAttachment(source, copy, i, &position, work->bytes.get(), work->size,
                                       &editor);
      if (error != 0) ReportFile(source->ofr->link, error, "Copying attachment");
    }
    // Restores the access the copy had before the loop, which drops the attachment bit unless it
    // was already set.
    copy->access = access;
  }
  return 0;
}

// ---- The new object ----

// Creates the copy's object: an item (or attachment) of the target, the rules folder of the
// target, or a standalone object beside the source.
int CreateCopy(tOCB* source, tOCB* target, uint32_t flags, int16_t iconID, const tNameID* forwarder,
               const tItemRec* item, uint16_t type, tOCB** made, tOCB** parent, int32_t* index,
               bool* standalone) {
  // Results for the caller: *parent and *index tell where the record of the new object is, and
  // *standalone says there is none. On entry *parent is the target and *index the wanted position.
  const uint16_t sourceType = uint16_t(source->objType);
  *standalone = target == nullptr;
  uint32_t kind = 0;
  uint8_t window[kWindowSize] = {0};
  if (ObjHasProp(type, kPropDocument) && ObjHasProp(sourceType, kPropDocument)) {
    kind = source->ofr->Doc()->FormID();
    std::memcpy(window, source->ofr->Doc()->bytes + kDocWindowAt, kWindowSize);
  } else if (ObjHasProp(type, kPropContainer)) {
    const tDirHeader& from = *source->ofr->Dir();
    // With kCopyOptions12 the subtype in the item record wins over the one in the source's header.
    kind = (flags & kCopyOptions12) != 0 && item != nullptr ? GetSubType(*item) : from.Subtype();
    std::memcpy(window, from.bytes + kDirWindowAt, kWindowSize);
  }
  if (target != nullptr) {
    // Compares the open files, not the control blocks, so a document opened twice is still
    // recognised as its own target.
    if (ObjHasProp(type, kPropDocument) && target->ofr == source->ofr) return kCopyIntoItself;
    // A rules folder gets a fixed name in the target's folder and no item record. It is therefore
    // reported as standalone, and a failed copy is deleted by its link rather than by an index.
    if (ObjHasProp(type, kPropContainer) && kind == kRulesSubtype) {
      tOLink link;
      link.type = type;
      link.link.volume = target->ofr->link.link.volume;
      link.link.dirID = target->ofr->link.link.dirID;
      SetLinkName(&link.link, reinterpret_cast<const uint8_t*>("\x05" "Rules"));
      *parent = nullptr;
      *index = -1;
      *standalone = true;
      return ObjCreate(&link, nullptr, made, index, 0, kind);
    }
    if (ObjHasProp(uint16_t(target->objType), kPropDocument)) {
      // A document target holds the copy as an attachment, placed at *index.
      tOLink link;
      link.type = type;
      link.link.volume = target->ofr->link.link.volume;
      link.link.dirID = target->ofr->link.link.dirID;
      const tObjServices& services = ObjServices();
      // The unique name service can be replaced; the default is used when none is set.
      int error = (services.uniqueName != nullptr ? services.uniqueName : DefaultUniqueName)(
          type, kind, link.link.volume, link.link.dirID, link.link.name);
      if (error != 0) return error;
      if (item != nullptr) target->item = *item;
      *parent = target;
      return ObjCreate(&link, target, made, index, 0, kind);
    }
    static const uint8_t kEmpty[1] = {0};
    *index = -1;
    // The wanted position is dropped for a container target. ItemCreate gets parent and index by
    // address, and CopyObject goes on with what they hold afterwards.
    return ItemCreate(type, kEmpty, iconID, parent, index, made, nullptr, kind, window, item,
                      CreationOptions(flags));
  }
  tOLink link;
  // Without a target the copy goes into the source's own folder, under a new unique name.
  link.type = type;
  link.link.volume = source->ofr->link.link.volume;
  link.link.dirID = source->ofr->link.link.dirID;
  const tObjServices& services = ObjServices();
  int error = (services.uniqueName != nullptr ? services.uniqueName : DefaultUniqueName)(
      type, kind, link.link.volume, link.link.dirID, link.link.name);
  if (error != 0) return error;
  *parent = nullptr;
  *index = -1;
  error = ObjCreate(&link, nullptr, made, index, 0, kind);
  if (error != 0) return error;
  if (ObjHasProp(type, kPropDocument) && ObjHasProp(sourceType, kPropDocument)) {
    tDocHeader* header = (*made)->ofr->Doc();
    // Only standalone documents have these fields set here: the forwarder, if given, as sender,
    // the source's second name at 68, and a reference count of 0, as no item record was made for
    // it.
    if (forwarder != nullptr) std::memcpy(header->bytes + 10, forwarder->bytes, kClassicNameSize);
    std::memcpy(header->bytes + 68, source->ofr->Doc()->Second(), kClassicNameSize);
    header->SetRefCount(0);
    (*made)->ofr->dirty |= 1;
  }
  return 0;
}

// Deletes an object that was not kept, without its reference count: a document with the files
// of its attachments, anything else by its file (a container with its folder).
void DestroyObject(const tOLink& link) {
  // An installed service takes over deletion for every type; the two defaults apply only without
  // one.
  const tObjServices& services = ObjServices();
  if (services.physDelete != nullptr) {
    (void)services.physDelete(link);
  } else if (ObjHasProp(link.type, kPropDocument)) {
    (void)PhysDelete(link, 0, link.type, 1, 1, nullptr);
  } else {
    (void)DefaultPhysDelete(link);
  }
}

// Takes back a copy made as an attachment of a document: the record and the file.
void UndoAttachedCopy(tOCB* parent, int32_t index, tOCB** made) {
  // The link is copied first because the object is gone after the close, and its file still has to
  // be deleted. The file is closed before that, and the attachment record goes before the file it
  // names.
  tOLink link = (*made)->ofr->link;
  (void)CloseOCB(*made, kCloseListNone, 1, kCloseDiscard, 0);
  *made = nullptr;
  tAttachment none;
  int32_t at = index;
  (void)StuffAttach(parent, &at, &none, kAttDelete);
  DestroyObject(link);
}

}  // namespace

// Closes *object and clears the caller's pointer in every case. With keep set, a good close ends
// the work with 0; a failed save is treated like a discard, so the object is removed and the close
// error returned. Without keep, the result is that of the discarding close. A null object returns
// 0.
int KeepOrDestroy(int32_t index, tOCB* parent, tOCB** object, int32_t keep) {
  if (object == nullptr || *object == nullptr) return 0;
  tOCB* ocb = *object;
  *object = nullptr;
  tOLink link = ocb->ofr != nullptr ? ocb->ofr->link : tOLink{};
  int result = CloseOCB(ocb, kCloseListNone, 1, keep != 0 ? kCloseSave : kCloseDiscard, 0);
  if (keep != 0 && result != 0) ZQprintf("KeepOrDestroy: Close and keep [%ld]\n", long(result));
  if (keep != 0 && result == 0) return 0;
  const tObjServices& services = ObjServices();
  // No parent means no item record, so the object is deleted by its link.
  if (parent == nullptr) {
    DestroyObject(link);
  } else if (parent->ofr == nullptr || !ObjHasProp(uint16_t(parent->objType), kPropContainer)) {
    // A parent that is not an open container has no item to remove, so nothing is deleted. Callers
    // with a document as target must pass null or undo the attachment themselves.
    ZQprintf("KeepOrDestroy: DeleteMoveItem not called [%ld]\n", long(result));
  } else if (index >= 0) {
    (void)(services.removeItem != nullptr ? services.removeItem : DefaultRemoveItem)(parent, index);
  }
  return result;
}

// If *destination is null a new object is made and, on an error, removed again; if it is an open
// object it is filled in place and left open even on an error. *index gives the wanted position
// and receives the final one, or -1 on failure.
int CopyObject(tOCB* source, tOCB* target, tOCB** destination, uint32_t flags, int16_t iconID,
               const tNameID* forwarder, const tItemRec* item, int32_t* index) {
  // Read before the next line overwrites it, so that early returns already leave -1.
  const int32_t wantedIndex = index != nullptr ? *index : -1;
  if (index != nullptr) *index = -1;
  if (source == nullptr || source->ofr == nullptr || destination == nullptr) {
    return kStoreBadRecord;
  }
  tWorkBuffer work;
  if (!work.Take()) return kStoreNoMemory;
  int error = 0;
  if ((flags & kCopyNoFlush) == 0) {
    // Done before anything is read, since container data and file data are taken from the source's
    // file.
    error = FlushData(source, nullptr, nullptr);
    if (error != 0) return error;
  }
  const uint16_t sourceType = uint16_t(source->objType);
  tOCB* copy = *destination;
  const bool given = copy != nullptr;
  tOCB* parent = target;
  int32_t made = wantedIndex;
  bool standalone = false;
  if (!given) {
    error = CreateCopy(source, target, flags, iconID, forwarder, item, CopyType(sourceType, flags),
                       &copy, &parent, &made, &standalone);
    if (error != 0) return error;
    // A failure here is not returned at once: the object exists already, so the error skips the
    // copying steps and reaches the cleanup at the end.
    error = SetAccess(standalone ? nullptr : parent, copy, (flags & kCopyOptions12) != 0 ? 1 : 0);
    // The copy writes the data of the object it made.
    copy->access |= kAccessChangeData;
  }
  const uint16_t type = uint16_t(copy->objType);
  if (error == 0 && ObjHasProp(type, kPropContainer) && ObjHasProp(sourceType, kPropContainer)) {
    const tDirHeader& from = *source->ofr->Dir();
    CopyContainerHeader(copy->ofr, from);
    copy->ofr->dirty |= 1;
    error = CopyContainerData(source, copy, work.bytes.get(), work.size);
    // Registers the name only for an item inside a target, taken from the target's current item
    // record. A failure is reported but does not fail the copy.
    if (error == 0 && from.U32(kDirClientIDAt) != 0 && (flags & kCopyOptions12) != 0 &&
        target != nullptr && !standalone) {
      uint8_t name[64] = {0};
      const uint8_t* own = target->item.Name();
      // The buffer holds a length byte and 63 characters, so a name of 70 is cut to 63.
      name[0] = std::min<uint8_t>(own[0], 63);
      std::memcpy(name + 1, own + 1, name[0]);
      const int renamed = ChangeObjName(target->item, name, copy->access, copy, nullptr, nullptr);
      if (renamed != 0) ReportErr(renamed, "ObjCopy: Could not add %#s to directory", name);
    }
  } else if (error == 0 && ObjHasProp(type, kPropDocument) &&
             ObjHasProp(sourceType, kPropDocument)) {
    error = CopyDocumentParts(source, copy, flags, forwarder, &work);
  } else if (error == 0 && ObjHasProp(type, kPropFileData) &&
             ObjHasProp(sourceType, kPropFileData)) {
    if (given) {
      error = kStoreBadOperation;  // an open destination cannot be replaced under its opener
    } else {
      // The new file is closed, replaced whole by the copy of the source, and opened again.
      tOLink link = copy->ofr->link;
      error = CloseOCB(copy, kCloseListNone, 1, kCloseSave, 0);
      copy = nullptr;
      if (error == 0) error = CopyFileA(source->ofr->link, &link, work.bytes.get(), work.size, 1, nullptr);
      if (error == 0) error = ObjOpen(&link, &copy, fsReadWrite, 0, 0);
      if (error == 0) {
        error = SetAccess(standalone ? nullptr : parent, copy, (flags & kCopyOptions12) != 0 ? 1 : 0);
      }
      // Nothing is open at this point, and the cleanup at the end needs an open object:
      // KeepOrDestroy would return at once and UndoAttachedCopy would read through null. The saved
      // link is used instead. If only SetAccess failed, copy is set and the normal cleanup
      // applies.
      if (error != 0 && copy == nullptr) {
        if (parent != nullptr && ObjHasProp(uint16_t(parent->objType), kPropContainer) && made >= 0) {
          const tObjServices& services = ObjServices();
          (void)(services.removeItem != nullptr ? services.removeItem : DefaultRemoveItem)(parent, made);
        }
        DestroyObject(link);
        return error;
      }
    }
  } else if (error == 0) {
    // Source and copy must be of the same kind; a document cannot be copied over a container, for
    // example.
    error = kStoreBadType;
  }
  if (error == 0) {
    copy->ofr->dirty |= 1;
    *destination = copy;
    if (index != nullptr) *index = made;
    return 0;
  }
  // An object opened by the caller stays the caller's to close, with whatever was copied before
  // the error.
  if (given) return error;
  // A document parent holds an attachment record rather than an item, which KeepOrDestroy cannot
  // remove.
  if (parent != nullptr && ObjHasProp(uint16_t(parent->objType), kPropDocument)) {
    UndoAttachedCopy(parent, made, &copy);
  } else {
    (void)KeepOrDestroy(made, standalone ? nullptr : parent, &copy, 0);
  }
  *destination = nullptr;
  return error;
}

// The copy is returned open and the caller must close it. Clearing *copy first makes CopyObject
// create a new object instead of filling one.
int CopyContainer(tOCB* source, tOCB* target, uint32_t flags, const tItemRec& item, tOCB** copy) {
  if (copy != nullptr) *copy = nullptr;
  if (source == nullptr || target == nullptr || copy == nullptr) return kStoreBadRecord;
  if (!ObjHasProp(uint16_t(source->objType), kPropContainer)) return kStoreBadType;
  int32_t index = -1;
  return CopyObject(source, target, copy, flags, item.IconID(), nullptr, &item, &index);
}

// Opens the source, copies it, then saves and closes the copy, so no open object is left to the
// caller. *index carries the wanted position in, and the final one or -1 out.
int CopyDocument(const tOLink& link, tOCB* target, tItemRec* item, int32_t* index) {
  if (target == nullptr || target->ofr == nullptr || item == nullptr) return kStoreBadRecord;
  tOLink open = link;
  tOCB* source = nullptr;
  int error = ObjOpen(&open, &source, fsReadWrite, 0, 0);
  if (error != 0) {
    if (index != nullptr) *index = -1;
    return error;
  }
  tOCB* copy = nullptr;
  int32_t at = index != nullptr ? *index : -1;
  error = CopyObject(source, target, &copy, kCopyDocumentFlags, item->IconID(), nullptr, item, &at);
  tOCB* parent = target;
  if (error == 0) {
    const bool attached = ObjHasProp(uint16_t(target->objType), kPropDocument);
    // KeepOrDestroy removes items only from containers, so a document target is passed as null.
    error = KeepOrDestroy(at, attached ? nullptr : parent, &copy, 1);
  }
  (void)CloseObj(source, kCloseListNone);
  // Covers a failed save too: the position is reported only when the copy was kept.
  if (index != nullptr) *index = error == 0 ? at : -1;
  return error;
}

int MakePermCopyFromStationery(tOCB* stationery, tOCB* target) {
  if (stationery == nullptr || target == nullptr || target->ofr == nullptr) return kStoreBadRecord;
  const tItemRec& current = target->item;
  // The type is kept only if bit 0x0008 is set in the target's current item and that item is not a
  // kObjConfItem; otherwise the copy becomes a form or message as CopyType decides.
  const bool keepType = (current.Flags2() & 0x0008) != 0 && current.ObjType() != kObjConfItem;
  tOCB* copy = nullptr;
  int32_t index = -1;
  int error = CopyObject(stationery, target, &copy,
                         keepType ? kCopyStationeryKeepType : kCopyStationeryFlags,
                         current.IconID(), nullptr, nullptr, &index);
  if (error != 0) return error;
  // Saves and closes the copy; if the save fails, its item is removed from the target again and
  // the error returned.
  return KeepOrDestroy(index, target, &copy, 1);
}
