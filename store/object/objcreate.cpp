// ObjCreate and ObjMakePermanent.
#include <cstring>
#include <initializer_list>

#include "zqfile/file/cffile.h"
#include "zqfile/file/zqfileerrors.h"
#include "zqfile/fork/zqwholefile_testing.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "store/object/objclose.h"
#include "store/io/objio.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/io/openobj.h"
#include "store/record/storeenv.h"
#include "store/record/storeerrors.h"

namespace {

// Soft data an attachment record carries at most.
constexpr uint32_t kAttachSoftMax = kAttachmentSize - kAttachSoftAt;  // 268

// What the create has added so far, for taking it back.
struct tCreated {
  bool folder = false;       // a new folder (a container's)
  bool file = false;         // a new file
  bool item = false;         // an item record in the container parent
  bool attachment = false;   // an attachment record in the document parent
  tOLink folderLink;         // the container's folder (its own link with the file's name)
};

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
  if (ValidItemData(item, kMaxItemWidth) && uint64_t(client) + server <= kAttachSoftMax) {
    std::memcpy(record->bytes + kAttachSoftAt, item.bytes + kItemFixedSize, client + server);
  } else if (ValidItemData(item, kMaxItemWidth) && server <= kAttachSoftMax) {
    // The server part alone, moved to the front.
    std::memcpy(record->bytes + kAttachSoftAt, item.bytes + kItemFixedSize + client, server);
    client = 0;
  } else {
    client = server = 0;
  }
  record->SetU32(168, client);
  record->SetU32(172, server);
  // Name and subject in the document's character set.
  const tDocHeader* header = parent->ofr->Doc();
  uint16_t charset = header->Charset();
  if (charset == 0) charset = uint16_t(SysProfile.messageCharset);
  for (const size_t at : {size_t(24), size_t(56)}) {
    const size_t room = at == 24 ? 32 : 42;
    uint8_t text[256];
    std::memcpy(text, item.bytes + at, size_t(item.bytes[at] < room ? item.bytes[at] : room - 1) + 1);
    if (text[0] >= room) text[0] = uint8_t(room - 1);
    ZQTranslatePStr(text, StoreCharset(), charset);
    record->SetPString(at, room, text);
  }
  link.link.Encode(record->bytes + 98);
}

// The stored length of the first header of a type (0: none on disk).
uint32_t StoredHeaderLength(uint16_t type) {
  switch (type) {
    case kObjDeskTop:
    case kObjConf:
    case kObjFolder:
      return kDirHeaderSize;
    case kObjConfItem:
    case kObjMessage:
    case kObjForm:
    case kObjChat:
    case kObjDocument:
    case kObjFormDoc:
    case kObjPermS:
    case kObjTempS:
      return kDocHeaderSize;
    case kObjBL:
      return 64;
    case kObjQVF:
      return kFileObjHeaderSize;
    default:
      return 0;
  }
}

// The file step. Files that start with a header are not made here: they are made with their
// header in one step once it is known (CreateWithHeader), so that no crash leaves a file too
// short for its header; *withHeader tells the caller to do so.
int CreateFiles(tOLink* link, int32_t flags, tCreated* created, bool* withHeader) {
  *withHeader = false;
  switch (link->type) {
    case kObjDeskTop:
    case kObjConf:
    case kObjFolder: {
      const int error = fCreate(1, link);
      if (error != 0 && error != fsErrExists) return error;
      created->folder = error == 0;
      SetPName(link->link.name, kContainerFileName);
      created->folderLink = *link;
      *withHeader = true;
      return 0;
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
  if (StoredHeaderLength(link->type) != 0) {
    *withHeader = true;
    return 0;
  }
  const int error = fCreate(0, link);
  created->file = error == 0;
  return error;
}

// Makes the object's file holding the header: written under its new name beside it and renamed
// into place (unless `named` is false: its first flush names it), so that the file appears
// whole or not at all.
int CreateWithHeader(const tOLink& link, const uint8_t* header, uint32_t length, bool named) {
  CFile* file = nullptr;
  int error = MakeFileRef(&file);
  if (error != 0) return error;
  const int16_t vref = link.link.volume > 0 ? VolIDtoVRef(link.link.volume) : link.link.volume;
  Str63 temp;
  NewFileName(link.link, temp);
  error = file->IByFID(vref, link.link.dirID, temp);
  if (error == 0 && file->Exists()) error = file->Delete();  // left by an earlier crash
  if (error == 0) {
    ZQFileWriteStep();
    error = file->Create();
  }
  if (error == 0) {
    error = file->Open(fsReadWrite, fsShareNone);
    if (error == 0) {
      ZQFileWriteStep();
      error = file->Write(header, int32_t(length));
      const int32_t closed = file->Close(0);
      if (error == 0) error = closed;
    }
    if (error == 0 && named) {
      ZQFileWriteStep();
      error = file->Rename(link.link.name);
    }
    if (error != 0) (void)file->Delete();
  }
  if (error == 0) ++Statistics.creates;
  DestroyFileRef(file);
  return error;
}

// Deletes the file a create left under its new name.
void DeleteNewFile(const tOLink& link) {
  CFile* file = nullptr;
  if (MakeFileRef(&file) != 0) return;
  Str63 temp;
  NewFileName(link.link, temp);
  const int16_t vref = link.link.volume > 0 ? VolIDtoVRef(link.link.volume) : link.link.volume;
  if (file->IByFID(vref, link.link.dirID, temp) == 0) (void)file->Delete();
  DestroyFileRef(file);
}

int AddToParent(const tOLink& link, tOCB* parent, int32_t* index, int32_t flags,
                tCreated* created, uint32_t* documentUID) {
  if (parent == nullptr) return 0;
  if (parent->ofr == nullptr || parent->ofr->link.link.volume == kVolMemory) return kObjMemoryOnly;
  const tObjServices& services = ObjServices();
  if (ObjHasProp(parent->objType, kPropDocument)) {
    tAttachment record;
    BuildAttachment(parent, link, &record);
    const int error = (services.stuffAttach != nullptr ? services.stuffAttach : DefaultStuffAttach)(
        parent, index, &record, kAttInsert);
    created->attachment = error == 0;
    return error;
  }
  if (!ObjHasProp(parent->objType, kPropContainer)) return kStoreBadType;
  // The item names the new object by its link and its type; the caller's item buffer gives the
  // rest (name, icon, flags). An item left with another type would list the object as something
  // it is not until a rebuild, which only runs when the object is closed under its parent.
  parent->item.SetLink(link.link);
  parent->item.SetObjType(link.type);
  const int error = (services.addItem != nullptr ? services.addItem : DefaultAddItem)(
      parent, &parent->item, index, (flags & kCreateNewSequence) != 0 ? 1 : 0);
  created->item = error == 0;
  if (error == 0) *documentUID = parent->item.UID();
  return error;
}

// Whether the type's first header carries the unique id of the item it is added as.
bool HeaderTakesItemUID(uint16_t type) {
  switch (type) {
    case kObjConfItem: case kObjMessage: case kObjForm: case kObjChat: case kObjDocument:
    case kObjFormDoc: case kObjPermS: case kObjTempS:
      return true;
    default:
      return false;
  }
}

// The first header of a new object of the type (the bytes of the header room).
int MakeHeader(uint16_t type, int32_t flags, uint32_t kind, uint32_t documentUID,
               uint8_t header[kOFRHeaderRoom]) {
  std::memset(header, 0, kOFRHeaderRoom);
  switch (type) {
    case kObjDeskTop:
    case kObjConf:
    case kObjFolder:
      InitDirHeader(reinterpret_cast<tDirHeader*>(header), type, uint16_t(kind));
      return 0;
    case kObjConfItem: case kObjMessage: case kObjForm: case kObjChat: case kObjDocument:
    case kObjFormDoc: case kObjPermS: case kObjTempS: {
      const bool formType = type == kObjFormDoc || type == kObjPermS || type == kObjTempS;
      uint32_t uid = documentUID;
      return InitDocHeader(reinterpret_cast<tDocHeader*>(header), &uid, uint16_t(kind),
                           uint16_t(flags), formType && IsSystemFormDoc(uint16_t(kind)) ? 1 : 0,
                           nullptr);
    }
    case kObjQVF:
    case kObjFile:
      InitFileObjHeader(reinterpret_cast<tFileObjHeader*>(header));
      return 0;
    default:
      return 0;
  }
}

bool HasNoHeader(uint16_t type) {
  return type == kObjSysInfo || type == kObjMemForm || type == kObjDirSync || type == kObjSiteSync;
}

}  // namespace

int ObjCreate(tOLink* link, tOCB* parent, tOCB** out, int32_t* index, int32_t flags, uint32_t kind) {
  *out = nullptr;
  tCreated created;
  bool withHeader = false;
  int error = CreateFiles(link, flags, &created, &withHeader);
  uint32_t documentUID = 0;
  uint8_t header[kOFRHeaderRoom];
  const uint32_t length = StoredHeaderLength(link->type);
  // A header that does not take the new item's unique id is written before the item is added,
  // so that no crash leaves an item whose file is not there yet.
  const bool headerFirst = !HeaderTakesItemUID(link->type);
  // Only a document no item lists yet can wait for its name.
  const bool unnamed = (flags & kCreateNamedWhenWhole) != 0 && parent == nullptr && withHeader &&
                       HeaderTakesItemUID(link->type);
  const auto writeHeader = [&] {
    int made = MakeHeader(link->type, flags, kind, documentUID, header);
    if (made == 0 && withHeader) {
      made = CreateWithHeader(*link, header, length, !unnamed);
      created.file = made == 0;
    }
    return made;
  };
  if (error == 0 && headerFirst) error = writeHeader();
  if (error == 0) error = AddToParent(*link, parent, index, flags, &created, &documentUID);
  if (error == 0 && !headerFirst) error = writeHeader();
  tOCB* ocb = nullptr;
  if (error == 0) error = ObjOpen(link, &ocb, fsReadWrite, 1, unnamed ? kOpenNewName : 0);
  if (error == 0 && !HasNoHeader(link->type)) {
    std::memcpy(ocb->ofr->header, header, kOFRHeaderRoom);
    if (ObjHasProp(link->type, kPropContainer)) ocb->subtype = uint16_t(kind);
    if ((flags & kCreateRecycled) != 0 && length != 0 && ocb->ofr->file != nullptr) {
      // A recycled message file: its old contents give way to the new header.
      ZQFileWriteStep();
      error = ObjWrite(ocb->ofr, 0, int32_t(length), header);
      if (error == 0) {
        ZQFileWriteStep();
        error = ObjSetEOF(ocb->ofr, int32_t(length));
      }
    }
    if (error == 0) ocb->ofr->dirty = 1;
  }
  if (error == 0) {
    *out = ocb;
    return 0;
  }
  // Take back everything the create added, the new object's record first (an open file cannot
  // be deleted).
  if (ocb != nullptr) {
    ocb->ofr->dirty = 0;
    ocb->ofr->itemStale = 0;
    (void)CloseOCB(ocb, kCloseListNone, 1, kCloseDiscard, 0);  // an unnamed file goes with it
  } else if (unnamed && created.file) {
    DeleteNewFile(*link);
  }
  const tObjServices& services = ObjServices();
  if (created.item) {
    (void)(services.removeItem != nullptr ? services.removeItem : DefaultRemoveItem)(parent, *index);
  }
  if (created.attachment) {
    tAttachment none;
    (void)(services.stuffAttach != nullptr ? services.stuffAttach : DefaultStuffAttach)(
        parent, index, &none, kAttDelete);
  }
  auto physDelete = services.physDelete != nullptr ? services.physDelete : DefaultPhysDelete;
  if (created.file && !unnamed && !ObjHasProp(link->type, kPropContainer)) (void)physDelete(*link);
  if (ObjHasProp(link->type, kPropContainer) && (created.file || created.folder)) {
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
    error = file->IByFID(volume > 0 ? VolIDtoVRef(volume) : volume, dirID, link.link.name);
    if (error == 0) error = file->Open(fsReadWrite, fsShareReadWrite);
  }
  if (error != 0) {
    DestroyFileRef(file);
    return error;
  }
  if (record->file != nullptr) {
    record->file->Close(0);
    DestroyFileRef(record->file);
  }
  record->file = file;
  record->link = link;
  record->dirty = 1;
  if (newLink != nullptr) *newLink = link;
  return 0;
}

int ObjOpenOrCreate(tOLink* link, tOCB** ocb, int32_t access, uint32_t kind, int32_t options) {
  const int error = ObjOpen(link, ocb, access, 0, options);
  if (error != fsErrNotFound) return error;
  int32_t index = -1;
  return ObjCreate(link, nullptr, ocb, &index, 0, kind);
}
