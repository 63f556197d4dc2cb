/*
 * Most of the code turns a link into an open object. ObjOpen either joins the session to a record
 * already open for that link or builds a new record, opens its file and reads a header chosen by
 * type; both ways end in a fresh OCB pointing at the record. A new record stays exclusively held
 * until its header is in place, so tasks waiting for it never see it half filled. The rest makes
 * files and folders on disk, searches the session's two OCB lists, and keeps the user's disk space
 * count.
 */
#include "store/object/objopen.h"

#include <cstring>
#include <initializer_list>

#include "zqfile/file/cffile.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/zqfileerrors.h"
#include "zqfile/fork/zqwholefile_testing.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/text/zqcharset.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "seams/server/engineseam.h"
#include "store/record/newids.h"
#include "store/io/objio.h"
#include "store/io/objjournal.h"
#include "store/object/objservices.h"
#include "store/io/openobj.h"
#include "store/io/qvmem.h"
#include "store/record/storeenv.h"
#include "store/record/storeerrors.h"

namespace {

// Only positive volume IDs are translated through the volume table; zero and negative values pass
// through unchanged.
int16_t FileVRef(int16_t volume) { return volume > 0 ? VolIDtoVRef(volume) : volume; }

// Objects of these types are never looked up for sharing and never get a file: each open builds
// its own record.
bool NoFileType(uint16_t type) {
  return type == kObjEF || type == kObjSysInfo || type == kObjDirSync || type == kObjSiteSync;
}

// The registry's ID of the named folder inside the folder.
int32_t ChildFolderID(int16_t vref, int32_t dirID, ConstStringPtr name, int32_t* id) {
  // The lookup runs between fidStartOp and fidEndOp, and the end call is made even after a
  // failure. Its error counts only when nothing failed earlier, and *id is written only on full
  // success.
  fidStartOp();
  tDirInfo* node = nullptr;
  int32_t error = fidID2Dir(&node, vref, dirID);
  tDirInfo* child = nullptr;
  if (error == 0) error = fidGetChild(&child, node, name);
  const int32_t endError = fidEndOp();
  if (error == 0) error = endError;
  if (error == 0 && child == nullptr) error = fsErrNotFound;
  if (error == 0) *id = child->id;
  return error;
}

// The lead format must consume the volume, the folder ID and the length-prefixed name, in that
// order.
void PrintLink(const char* lead, const tOLink& link) {
  ZQprintf(lead, int(link.link.volume), link.link.dirID, link.link.name);
  if (sgd != nullptr) {
    ZQprintf(" Sess %u\n", unsigned(sgd->sessNum));
  } else {
    ZQprintf("\n");
  }
}

// The file's size; -1 when it cannot be had.
int64_t OpenFileSize(CFile* file) {
  const int32_t size = file->Size();
  return file->LastError() == 0 ? size : -1;
}

// Reads the header of a document-like open (types with a 668-byte header).
int ReadDocumentHeader(_OFR* record, tOCB* ocb, tOLink* link) {
  // Answers 0 for a usable header, -1 when the object turned out to be plain text and the caller
  // must make up a header, or an error code.
  int error = ObjRead(record, 0, int32_t(kDocHeaderSize), record->header);
  tDocHeader* header = record->Doc();
  if (error == kStoreEndOfData) {
    if (record->objType == kObjDocument) {
      // An empty Document is plain text.
      link->type = kObjText;
      // The link, the record and the OCB must all change type together; later opens compare
      // against the record's type and copy it into their own link and OCB.
      record->link.type = kObjText;
      record->objType = kObjText;
      ocb->objType = kObjText;
      return -1;
    }
    // A chat file too short for a header gets a new one in memory. Marking the record dirty leaves
    // the writing to a later flush. For the other types the end-of-data error stands and the open
    // fails.
    if (record->objType == kObjChat) {
      std::memset(record->header, 0, kDocHeaderSize);
      uint32_t uid = 0;
      error = InitDocHeader(header, &uid, 0, 0, 1, nullptr);
      if (error != 0) return error;
      record->dirty = 1;
    }
  }
  if (error != 0) return error;
  if (uint16_t(header->NameRecSizeField()) > kNameRecordSize) return kStoreDamaged;
  // A site ID of 1 is replaced by this store's own, and the origin follows only if it was 1 too.
  // The record is not marked dirty here, so the replacement alone does not cause a write.
  if (header->SiteID() == 1) {
    header->SetSiteID(StoreSiteID());
    if (header->OriginSiteID() == 1) header->SetOriginSiteID(StoreSiteID());
  }
  return 0;
}

// Builds a header in memory for a file that has none. A multi-byte store character set is kept,
// any other becomes 1252, and a size that cannot be had (-1) is recorded as 0.
void TextHeader(_OFR* record) {
  std::memset(record->header, 0, kDocHeaderSize);
  tDocHeader* header = record->Doc();
  const uint16_t charset = StoreCharset();
  header->SetCharset(IsMultiByte(charset) ? charset : 1252);
  const int64_t size = record->file != nullptr ? OpenFileSize(record->file) : 0;
  header->SetU32(220, size > 0 ? uint32_t(size) : 0);
}

int ReadHeaderByType(_OFR* record, tOCB* ocb, tOLink* link, int32_t options) {
  switch (record->objType) {
    case kObjDeskTop:
    case kObjConf:
    case kObjFolder: {
      int error = ObjRead(record, 0, int32_t(kDirHeaderSize), record->header);
      if (error != 0) return error;
      const tDirHeader* header = record->Dir();
      // ObjOpen makes this same test when it shares an open record, so a deleted container is
      // refused on both paths unless kOpenDeleted is given.
      if (header->State() < 0 && (options & kOpenDeleted) == 0) return kObjDeleted;
      if (header->ItemWidth() > kMaxItemWidth) return kStoreDamaged;
      ocb->subtype = header->Subtype();
      const tObjServices& services = ObjServices();
      // The hook's answer becomes the result of the open: anything but 0 makes ObjOpen close the
      // file and drop the record.
      return services.containerOpened != nullptr ? services.containerOpened(record) : 0;
    }
    case kObjChat:
      // The length byte 0x0C (12) plus the 12 characters of the name make the 13 bytes copied.
      std::memcpy(ocb->name, "\x0CPrivate Chat", 13);
      // A chat without a file has no header to read, so it must leave before the document read
      // below.
      if (record->file == nullptr) {
        ocb->state |= kOCBDeleteLast;
        return 0;
      }
      [[fallthrough]];
    case kObjConfItem:
    case kObjMessage:
    case kObjForm:
    case kObjFormDoc:
    case kObjDocument:
    case kObjPermS:
    case kObjTempS: {
      const int error = ReadDocumentHeader(record, ocb, link);
      if (error != -1) return error;
      TextHeader(record);
      return 0;
    }
    case kObjText:
      TextHeader(record);
      return 0;
    case kObjFile: {
      std::memset(record->header, 0, kFileObjHeaderSize);
      auto* header = reinterpret_cast<tFileObjHeader*>(record->header);
      const int64_t size = record->file != nullptr ? OpenFileSize(record->file) : 0;
      header->SetDataSize(size > 0 ? uint32_t(size) : 0);
      header->SetRezSize(0);
      header->SetForkOrder(0);
      header->SetCurrentFork(uint16_t(kPartDF));
      return 0;
    }
    case kObjDirList:
    case kObjP:
    case kObjUL:
      return 0;
    case kObjEF: {
      const tObjServices& services = ObjServices();
      return services.folderInfo != nullptr
                 ? services.folderInfo(ocb, record->link.link.volume, record->link.link.dirID)
                 : 0;
    }
    case kObjSysInfo:
      ocb->item.SetU16(0, 0xFFFF);
      return 0;
    case kObjBL:
      return ObjRead(record, 0, 64, record->header);
    case kObjMemForm:
      return 0;
    case kObjDirSync:
    case kObjSiteSync:
      record->Doc()->SetCharset(StoreCharset());
      return gGeneratedDocProcs.open != nullptr ? gGeneratedDocProcs.open(ocb) : 0;
    case kObjQVF:
      return ObjRead(record, 0, int32_t(kFileObjHeaderSize), record->header);
    default:
      // An unknown type is reported, yet the open still succeeds, with no header read.
      ReportErr("ObjOpen: Unknown ObjType", 0);
      return 0;
  }
}

}  // namespace

tOCB* FindSessionOCB(_OFR* record) {
  if (sgd == nullptr) return nullptr;
  for (tOCB* list : {sgd->openList, sgd->ocbQueue}) {
    for (tOCB* o = list; o != nullptr; o = o->next) {
      if (o->ofr == record && o->hidden == 0) return o;
    }
  }
  return nullptr;
}

int ObjOpen(tOLink* link, tOCB** out, int32_t access, int32_t noHeader, int32_t options) {
  *out = nullptr;
  if (FileDbg != 0) PrintLink("ObjOpen: (%d,%ld,%#s)", *link);
  const uint16_t type = link->type;
  const bool share = !NoFileType(type);
  const bool openFile = share && link->link.volume != kVolMemory;

  _OFR* record = nullptr;
  if (share && FindOFR(*link, &record, kForkSelectData) == 1) {
    // A mismatch is refused only when either side is a file-data type. Other differences pass, and
    // the link takes the record's type below: a Document already reopened as Text is shared as
    // Text.
    if ((ObjHasProp(type, kPropFileData) || ObjHasProp(record->objType, kPropFileData)) &&
        type != record->objType)
      return kObjConflict;
    if (ObjHasProp(record->objType, kPropContainer) && record->Dir()->State() < 0 &&
        (options & kOpenDeleted) == 0)
      return kObjDeleted;
    if ((options & kOpenReturnExisting) != 0) {
      if (tOCB* existing = FindSessionOCB(record)) {
        *out = existing;
        return kObjAlreadyOpen;
      }
    }
    // The OCB is obtained before the reference count rises, so running out of memory leaves the
    // shared record untouched.
    tOCB* ocb = NewOCB();
    if (ocb == nullptr) return kStoreSessionMemory;
    ocb->access = kOpenAccessWord;
    ocb->ofr = record;
    ocb->objType = record->objType;
    if (ObjHasProp(record->objType, kPropContainer)) ocb->subtype = record->Dir()->Subtype();
    ++record->refCount;
    StoreBillMem(int32_t(sizeof(_OFR)));
    link->type = record->objType;
    *out = ocb;
    return 0;
  }

  tOCB* ocb = NewOCB();
  if (ocb == nullptr) return kStoreSessionMemory;
  ocb->access = kOpenAccessWord;
  int error = NewOFR(&record, *link, kForkSelectData);
  if (error != 0) {
    FreeOCB(ocb);
    return error;
  }
  ocb->ofr = record;
  ocb->objType = type;
  record->objType = type;
  if (openFile) {
    // On a locked volume the requested access is lowered to reading instead of failing the open.
    if (VolLocked(link->link.volume) != 0 && link->link.volume > 0) access = fsRead;
    // A change of a container or document that a crash cut short is undone first (plain files
    // are never changed under a journal).
    if (!ObjHasProp(type, kPropFileData)) error = RecoverObjChange(*link);
  }
  if (openFile && error == 0) {
    CFile* file = nullptr;
    error = MakeFileRef(&file);
    if (error == 0) {
      Str63 name;
      if ((options & kOpenNewName) != 0) {
        NewFileName(link->link, name);
      } else {
        std::memcpy(name, link->link.name, size_t(link->link.name[0]) + 1);
      }
      error = file->IByFID(FileVRef(link->link.volume), link->link.dirID, name);
      if (error == 0) error = file->Open(tAccessBits(access), fsShareReadWrite);
      if (error == 0) {
        record->file = file;
        record->unnamed = (options & kOpenNewName) != 0 ? 1 : 0;
        ++Statistics.opens;
      } else {
        DestroyFileRef(file);
      }
    }
  }
  // With noHeader set the caller supplies the header itself, as ObjCreate does by copying its own
  // into the record after the open.
  if (error == 0 && noHeader == 0) error = ReadHeaderByType(record, ocb, link, options);
  // Runs on failure as well, before the record is dropped, so the exclusive hold ends on every
  // path.
  WaitUnlockExclusive(record);
  if (error == 0) {
    *out = ocb;
    return 0;
  }
  // The file is closed and its pointer cleared before DropOFR gets the record; the OCB, which
  // DropOFR is still given, is freed last.
  if (record->file != nullptr) {
    record->file->Close(0);
    DestroyFileRef(record->file);
    record->file = nullptr;
    ++Statistics.closes;
  }
  (void)DropOFR(&record, 1, ocb);
  FreeOCB(ocb);
  if (FileDbg != 0) {
    ZQprintf("ObjOpen (%d,%ld,%#s) rc=%d\n", int(link->link.volume), link->link.dirID,
             link->link.name, error);
  }
  return error;
}

void NewFileName(const tDiskLink& link, Str63 name) {
  // A 40-byte name keeps 31 bytes and becomes 35 long with the suffix, well within a Str63; "ABC"
  // becomes "ABC.$NW", length 7.
  const uint8_t n = link.name[0] < 31 ? link.name[0] : 31;
  std::memcpy(name + 1, link.name + 1, n);
  std::memcpy(name + 1 + n, ".$NW", 4);
  name[0] = uint8_t(n + 4);
}

int fCreate(int32_t folder, tOLink* link) {
  if (FileDbg != 0) {
    ZQprintf("Create (%d,%ld,%#s)\n", int(link->link.volume), link->link.dirID, link->link.name);
  }
  CFile* file = nullptr;
  int error = MakeFileRef(&file);
  if (error != 0) return error;
  const int16_t vref = FileVRef(link->link.volume);
  ZQFileWriteStep();
  if (folder != 0) {
    if (link->link.name[0] == 0) {
      error = file->IByFID(vref, link->link.dirID, nullptr);
      if (error == 0) error = file->CreateUniq(1, link->link.name);
    } else {
      error = file->IByFID(vref, link->link.dirID, link->link.name);
      if (error == 0) error = file->CreateDir();
    }
    // The new folder's ID (a folder that exists already is answered as such, with its ID).
    if (error == 0 || error == fsErrExists) {
      int32_t id = 0;
      const int32_t found = ChildFolderID(vref, link->link.dirID, link->link.name, &id);
      // A failed lookup replaces even fsErrExists. If the lookup works, fsErrExists is still
      // returned, and ObjCreate relies on it to know that the folder is not its own to delete.
      if (found != 0) {
        error = found;
      } else {
        // From here the link points inside the folder while its name is still the folder's;
        // ObjCreate then puts the container file's name there.
        link->link.dirID = id;
      }
    }
  } else {
    error = file->IByFID(vref, link->link.dirID, link->link.name);
    if (error == 0) error = file->Create();
  }
  if (error == 0) ++Statistics.creates;
  DestroyFileRef(file);
  return error;
}

int GetMailBoxOCB(tOCB** ocb) {
  *ocb = nullptr;
  tOLink mailbox;
  const tObjServices& services = ObjServices();
  if (sgd == nullptr || services.mailboxLink == nullptr || services.mailboxLink(&mailbox) == 0)
    return 0;
  // Matches by disk link and, unlike FindSessionOCB, accepts hidden OCBs too.
  for (tOCB* list : {sgd->openList, sgd->ocbQueue}) {
    for (tOCB* o = list; o != nullptr; o = o->next) {
      if (o->ofr != nullptr && o->ofr->link.link == mailbox.link) {
        *ocb = o;
        return 1;
      }
    }
  }
  return 0;
}

void GetAutoAddress(tOCB* container, int32_t wanted, int32_t* clientID, uint32_t* kind) {
  if ((container->access & kAccessAutoAddress) == 0 || wanted == 0 || container->ofr == nullptr)
    return;
  const tDirHeader* header = container->ofr->Dir();
  *clientID = header->S32(542);
  // A kind the caller has already chosen is kept. On an early return above, both outputs stay as
  // they were.
  if (*kind == 0) *kind = header->U16(538);
  if (*clientID == 0 && container->objType == kObjConf && header->Subtype() == 0) *clientID = 1;
}

void BillDiskSpace(tUPShared* profile, int32_t changeKB) {
  const tObjServices& services = ObjServices();
  const bool own = profile == nullptr;
  if (own && sgd != nullptr) profile = sgd->userProfile;
  if (profile == nullptr || services.diskSpaceUsed == nullptr) return;
  uint8_t* field = services.diskSpaceUsed(profile);
  if (field == nullptr) return;
  // The sum is done unsigned so that it cannot overflow as a signed value. A credit stops at zero:
  // 5 KB used with a change of -8 gives -3, stored as 0.
  int32_t used = int32_t(uint32_t(int32_t(ZQGetLE32(field))) + uint32_t(changeKB));
  if (changeKB < 0 && used < 0) used = 0;
  ZQPutLE32(field, uint32_t(used));
  if (MemDbg != 0 && own && sgd != nullptr) {
    ZQprintf("disk: [%u] %s  %luK (%luK used in total)\n", unsigned(sgd->sessNum),
             changeKB < 0 ? "+credit" : "-bill", uint32_t(changeKB < 0 ? -changeKB : changeKB),
             uint32_t(used));
  }
}

int NewCIDName(uint8_t* text) {
  int32_t cid = 0;
  const int error = NewCID(&cid);
  if (error != 0) return error;
  char digits[16];
  // A 32-bit value needs at most 11 characters with its sign, so it fits. The result has a length
  // byte and no terminator: 1234 is stored as 4, '1', '2', '3', '4'.
  const int n = ZQsnprintf(digits, int32_t(sizeof digits) - 1, "%ld", cid);
  text[0] = uint8_t(n);
  std::memcpy(text + 1, digits, size_t(n));
  return 0;
}
