// ObjCreate and ObjMakePermanent.
#include <cstring>
#include <initializer_list>

#include "ZQFile/src/cffile.h"
#include "ZQFile/src/zqfileerrors.h"
#include "ZQFile/src/zqwholefile_testing.h"
#include "postoffice/pohelpers.h"
#include "postoffice/sysprofile.h"
#include "postoffice/voltable.h"
#include "store/objclose.h"
#include "store/objio.h"
#include "store/objopen.h"
#include "store/objservices.h"
#include "store/openobj.h"
#include "store/storeenv.h"
#include "store/storeerrors.h"

namespace {

// Soft data an attachment record carries at most.
constexpr uint32_t kAttachSoftMax = kAttachmentSize - kItemFixedSize - 22;  // 268

// What the create has added so far, for taking it back.
struct tCreated {
  bool folder = false;       // a new folder (a container's)
  bool file = false;         // a new file
  bool item = false;         // an item record in the container parent
  bool attachment = false;   // an attachment record in the document parent
  tOLink folderLink;         // the container's folder (its own link with the file's name)
};

// Builds a length-prefixed string without a terminating zero: "abc" becomes 3, 'a', 'b', 'c'. The
// length is a single byte, so the text may have at most 255 characters.
void SetPName(uint8_t* out, const char* text) {
  out[0] = uint8_t(std::strlen(text));
  std::memcpy(out + 1, text, out[0]);
}

// The attachment record of the new object from the parent's current item buffer.
void BuildAttachment(const tOCB* parent, const tOLink& link, tAttachment* record) {
  const tItemRec& item = parent->item;
  record->Clear();
  std::memcpy(record->bytes, item.bytes, kItemFixedSize);
  uint32_t client = item.ClientLength();
  uint32_t server = item.ServerLength();
  // The soft data is the client part followed by the server part. With 100 + 150 bytes both fit
  // into 268 and are copied; with 100 + 200 the 200 server bytes are kept alone; with 10 + 300, or
  // with invalid data, neither is. The sum is taken in 64 bits so that it cannot wrap.
  if (ValidItemData(item, kMaxItemWidth) && uint64_t(client) + server <= kAttachSoftMax) {
    std::memcpy(record->bytes + kItemFixedSize, item.bytes + kItemFixedSize, client + server);
  } else if (ValidItemData(item, kMaxItemWidth) && server <= kAttachSoftMax) {
    // The server part alone, moved to the front.
    std::memmove(record->bytes + kItemFixedSize, item.bytes + kItemFixedSize + client, server);
    client = 0;
  } else {
    client = server = 0;
  }
  // The lengths must describe what was copied above, not what the item holds.
  record->SetU32(168, client);
  record->SetU32(172, server);
  // Name and subject in the document's character set.
  const tDocHeader* header = parent->ofr->Doc();
  uint16_t charset = header->Charset();
  if (charset == 0) charset = uint16_t(SysProfile.messageCharset);
  for (const size_t at : {size_t(24), size_t(56)}) {
    const size_t room = at == 24 ? 32 : 42;
    uint8_t text[256];
    // The length byte counts in the room, so 31 and 41 characters fit at most: a length byte of
    // 200 at offset 24 copies 32 bytes and is then cut to 31. The translation works on this copy,
    // so the parent's item keeps its own text.
    std::memcpy(text, item.bytes + at, size_t(item.bytes[at] < room ? item.bytes[at] : room - 1) + 1);
    if (text[0] >= room) text[0] = uint8_t(room - 1);
    ZQTranslatePStr(text, StoreCharset(), charset);
    record->SetPString(at, room, text);
  }
  link.link.Encode(record->bytes + 98);
}

// Makes on disk what the type needs and notes it in created. A result of 0 does not prove that
// there is a file: types and volumes that need none also return 0, with created->file left false.
int CreateFiles(tOLink* link, int32_t flags, tCreated* created) {
  switch (link->type) {
    case kObjDeskTop:
    case kObjConf:
    case kObjFolder: {
      // A folder that already exists is accepted, but created->folder then stays false, so a later
      // undo leaves it in place. The caller's link is changed here: after the folder step it
      // carries the container file's name.
      int error = fCreate(1, link);
      if (error != 0 && error != fsErrExists) return error;
      created->folder = error == 0;
      SetPName(link->link.name, kContainerFileName);
      created->folderLink = *link;
      error = fCreate(0, link);
      created->file = error == 0;
      return error;
    }
    case kObjConfItem:
    case kObjMessage:
    case kObjText:
    case kObjForm:
    case kObjChat:
    case kObjFormDoc:
    case kObjBL:
    case kObjDocument:
    case kObjPermS:
    case kObjTempS:
      // With kCreateRecycled no file is made here; ObjCreate writes the new header at the start of
      // the file and cuts it to the header's length.
      if (link->link.volume == kVolMemory || (flags & kCreateRecycled) != 0) return 0;
      break;
    case kObjSysInfo:
    case kObjMemForm:
    case kObjDirSync:
    case kObjSiteSync:
      return 0;
    case kObjFile:
    case kObjQVF:
      if (link->link.volume == kVolMemory) return kObjMemoryOnly;
      break;
    default:
      return kStoreBadType;
  }
  const int error = fCreate(0, link);
  created->file = error == 0;
  return error;
}

// The parent's type decides the record: an attachment in a document, an item in a container,
// kStoreBadType otherwise. No parent is fine and adds nothing, while a parent without a record or
// on the memory volume is refused.
int AddToParent(const tOLink& link, tOCB* parent, int32_t* index, int32_t flags,
                tCreated* created, uint32_t* documentUID) {
  if (parent == nullptr) return 0;
  if (parent->ofr == nullptr || parent->ofr->link.link.volume == kVolMemory) return kObjMemoryOnly;
  const tObjServices& services = ObjServices();
  if (ObjHasProp(parent->objType, kPropDocument)) {
    tAttachment record;
    BuildAttachment(parent, link, &record);
    const int error = (services.stuffAttach != nullptr ? services.stuffAttach : DefaultStuffAttach)(
        parent, index, &record, kAttachInsert);
    created->attachment = error == 0;
    return error;
  }
  if (!ObjHasProp(parent->objType, kPropContainer)) return kStoreBadType;
  // The parent's current item buffer is the template of the new item, so the caller has to fill it
  // before the create; just the link is replaced here.
  parent->item.SetLink(link.link);
  const int error = (services.addItem != nullptr ? services.addItem : DefaultAddItem)(
      parent, &parent->item, index, (flags & kCreateNewSequence) != 0 ? 1 : 0);
  created->item = error == 0;
  // Read after the add, so that MakeHeader can give the document the UID its item ended up with.
  if (error == 0) *documentUID = parent->item.UID();
  return error;
}

// The first header of the new object in its record; *write receives its stored length (0 for
// one kept in memory only).
int MakeHeader(tOCB* ocb, int32_t flags, uint32_t kind, uint32_t documentUID, uint32_t* write) {
  _OFR* record = ocb->ofr;
  *write = 0;
  switch (record->objType) {
    case kObjDeskTop:
    case kObjConf:
    case kObjFolder:
      std::memset(record->header, 0, kDirHeaderSize);
      InitDirHeader(record->Dir(), record->objType, uint16_t(kind));
      ocb->subtype = uint16_t(kind);
      *write = kDirHeaderSize;
      return 0;
    case kObjConfItem:
    case kObjMessage:
    case kObjForm:
    case kObjChat:
    case kObjDocument:
    case kObjFormDoc:
    case kObjPermS:
    case kObjTempS: {
      const bool formType = record->objType == kObjFormDoc || record->objType == kObjPermS ||
                            record->objType == kObjTempS;
      std::memset(record->header, 0, kDocHeaderSize);
      // A local copy, so a UID that InitDocHeader changes does not reach the caller. It is 0 when
      // the object was not added to a container.
      uint32_t uid = documentUID;
      const int error = InitDocHeader(record->Doc(), &uid, uint16_t(kind), uint16_t(flags),
                                      formType && IsSystemFormDoc(uint16_t(kind)) ? 1 : 0, nullptr);
      *write = kDocHeaderSize;
      return error;
    }
    // The header is cleared in memory, but *write stays 0, so ObjCreate puts nothing into the
    // file.
    case kObjText:
      std::memset(record->header, 0, kDocHeaderSize);
      return 0;
    case kObjBL:
      std::memset(record->header, 0, 64);
      *write = 64;
      return 0;
    case kObjQVF:
      InitFileObjHeader(reinterpret_cast<tFileObjHeader*>(record->header));
      *write = kFileObjHeaderSize;
      return 0;
    case kObjFile: {
      InitFileObjHeader(reinterpret_cast<tFileObjHeader*>(record->header));
      return 0;
    }
    default:
      return 0;
  }
}

bool HasNoHeader(uint16_t type) {
  return type == kObjSysInfo || type == kObjMemForm || type == kObjDirSync || type == kObjSiteSync;
}

}  // namespace

// The order is files, parent record, open, header, and the first error skips the rest. Each step
// notes what it added in created, which is what the undo at the end goes by. On failure *out stays
// null. With a container parent index must be valid, since the undo reads *index.
int ObjCreate(tOLink* link, tOCB* parent, tOCB** out, int32_t* index, int32_t flags, uint32_t kind) {
  *out = nullptr;
  tCreated created;
  int error = CreateFiles(link, flags, &created);
  uint32_t documentUID = 0;
  if (error == 0) error = AddToParent(*link, parent, index, flags, &created, &documentUID);
  tOCB* ocb = nullptr;
  if (error == 0) error = ObjOpen(link, &ocb, fsReadWrite, 1, 0);
  if (error == 0) {
    uint32_t length = 0;
    error = MakeHeader(ocb, flags, kind, documentUID, &length);
    if (error == 0 && !HasNoHeader(link->type)) {
      if (length != 0 && link->link.volume != kVolMemory && ocb->ofr->file != nullptr) {
        ZQFileWriteStep();
        error = ObjWrite(ocb->ofr, 0, int32_t(length), ocb->ofr->header);
        if (error == 0 && (flags & kCreateRecycled) != 0) {
          ZQFileWriteStep();
          error = ObjSetEOF(ocb->ofr, int32_t(length));
        }
      }
      // Bit 0 makes the close treat the new object as changed even if nothing more is done to it.
      if (error == 0) ocb->ofr->dirty = 1;
    }
  }
  if (error == 0) {
    *out = ocb;
    return 0;
  }
  // Take back everything the create added, the new object's record first (an open file cannot
  // be deleted).
  if (ocb != nullptr) {
    // CloseOCB drops the marks on kCloseDiscard just for a record with one reference, and not for
    // kObjQVF. Cleared here, they cannot cause a save of the failed object.
    ocb->ofr->dirty = 0;
    ocb->ofr->itemStale = 0;
    (void)CloseOCB(ocb, kCloseListNone, 1, kCloseDiscard, 0);
  }
  const tObjServices& services = ObjServices();
  if (created.item) {
    (void)(services.removeItem != nullptr ? services.removeItem : DefaultRemoveItem)(parent, *index);
  }
  if (created.attachment) {
    tAttachment none;
    (void)(services.stuffAttach != nullptr ? services.stuffAttach : DefaultStuffAttach)(
        parent, index, &none, kAttachRemove);
  }
  auto physDelete = services.physDelete != nullptr ? services.physDelete : DefaultPhysDelete;
  if (created.file && !ObjHasProp(link->type, kPropContainer)) (void)physDelete(*link);
  if (ObjHasProp(link->type, kPropContainer) && (created.file || created.folder)) {
    // A folder that was there before the create loses just the container file made in it.
    if (created.folder) {
      (void)physDelete(created.folderLink);
    } else {
      (void)DeleteFID(created.folderLink);
    }
  }
  return error;
}

int ObjMakePermanent(_OFR* record, int16_t volume, int32_t dirID, uint16_t type, uint32_t kind,
                     tOLink* newLink) {
  if (!ObjHasProp(type, kPropDocument)) return kStoreBadType;
  tOLink link;
  link.type = type;
  link.link.volume = volume;
  link.link.dirID = dirID;
  const tObjServices& services = ObjServices();
  int error = (services.uniqueName != nullptr ? services.uniqueName : DefaultUniqueName)(
      type, kind, volume, dirID, link.link.name);
  if (error != 0) return error;
  CFile* file = nullptr;
  error = MakeFileRef(&file);
  if (error != 0) return kStoreNoMemory;
  error = fCreate(0, &link);
  if (error == 0) {
    // A positive volume is an ID and has to be turned into a reference first; zero and negative
    // values are passed on as they are.
    error = file->IByFID(volume > 0 ? VolIDtoVRef(volume) : volume, dirID, link.link.name);
    if (error == 0) error = file->Open(fsReadWrite, fsShareReadWrite);
  }
  if (error != 0) {
    DestroyFileRef(file);
    return error;
  }
  // The old file is let go only once the new one is open, so the error returns above leave the
  // record with the file and link it had.
  if (record->file != nullptr) {
    record->file->Close(0);
    DestroyFileRef(record->file);
  }
  record->file = file;
  record->link = link;
  // The new file is still empty. The mark makes the next FlushData write the document into it.
  record->dirty = 1;
  if (newLink != nullptr) *newLink = link;
  return 0;
}
