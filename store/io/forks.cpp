// The forks of plain files as open-file records, and the field-record headers of an open
// document's Form part.
#include <cstring>

#include "zqfile/file/cffile.h"
#include "base/format/zqprintf.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "store/io/openobj.h"
#include "store/record/storeerrors.h"

namespace {

constexpr uint32_t kDescriptionAt = 8;     // file-object header: description
constexpr uint32_t kDescriptionRoom = 82;  // length byte and 81 characters

// Every fork number other than kPartRF selects the data fork.
int32_t ForkSelector(int16_t fork) {
  return fork == kPartRF ? kForkSelectResource : kForkSelectData;
}

}  // namespace

// The caller receives one counted reference. A record already open for the same link and fork is
// shared as it stands, so the access asked for matters only when the file is really opened.
int OpenFork(int16_t fork, _OFR** record, const tOLink& link, int32_t access) {
  if (FileDbg) ZQprintf("Open Fork %d\n", int(fork));
  *record = nullptr;
  const int32_t selector = ForkSelector(fork);
  _OFR* shared = nullptr;
  if (FindOFR(link, &shared, selector)) {
    ++shared->refCount;
    StoreBillMem(int32_t(sizeof(_OFR)));
    *record = shared;
    return 0;
  }
  const int16_t volume = link.link.volume;
  // A locked volume gives read access whatever was asked. Zero and negative volumes have no such
  // check and are passed on as they are.
  if (volume > 0 && VolLocked(volume)) access = fsRead;
  CFile* file = nullptr;
  int error = MakeFileRef(&file);
  if (error != 0) return error;
  error = IByFolderID(file, volume > 0 ? VolIDtoVRef(volume) : volume, link.link.dirID,
                      link.link.name);
  if (error == 0) {
    // The fork has to be chosen before Open, which opens the one set at that moment.
    if (fork == kPartRF) file->SetFork(fsResourceFork);
    error = file->Open(tAccessBits(access), fsShareReadWrite);
  }
  if (error != 0) {
    DestroyFileRef(file);
    return error;
  }
  _OFR* r = nullptr;
  error = NewOFR(&r, link, selector);
  if (error != 0) {
    // No record owns the file yet, so it is closed and released here.
    file->Close(1);
    DestroyFileRef(file);
    return error;
  }
  r->objType = kObjFile;
  r->file = file;
  auto* header = reinterpret_cast<tFileObjHeader*>(r->header);
  const int32_t size = file->Size();
  // The size goes into the header slot of the fork just opened, and a negative size is stored as
  // 0.
  const uint32_t sizeAt = GetQVForkSizeOffset(fork == kPartRF ? kPartRF : kPartDF);
  header->SetU32(sizeAt, size > 0 ? uint32_t(size) : 0);
  header->SetForkOrder(0);
  ++Statistics.opens;
  // The record is unlocked last, once its file, type and fork size are in place.
  WaitUnlockExclusive(r);
  *record = r;
  return 0;
}

int SwitchToFork(int16_t fork, tOCB* ocb, int32_t keep) {
  _OFR* r = ocb->ofr;
  if (r != nullptr && ForkSelector(fork) != r->forkSelector) {
    // Only a plain file needs another record for its other fork. A kObjQVF object keeps its record
    // and just notes the current fork, and only when keep is set.
    if (r->objType == kObjFile) {
      // What the fork being left knows of the upload moves to the new record.
      const uint32_t keptAt = GetQVForkSizeOffset(fork == kPartRF ? kPartDF : kPartRF);
      const uint32_t keptSize = reinterpret_cast<tFileObjHeader*>(r->header)->U32(keptAt);
      uint8_t description[kDescriptionRoom];
      std::memcpy(description, r->header + kDescriptionAt, sizeof description);
      _OFR* next = nullptr;
      const int error = OpenFork(fork, &next, r->link, keep ? fsReadWrite : fsRead);
      if (error == 0) {
        // The new fork is opened before the old record is dropped, so a failed open leaves the OCB
        // with the record it had.
        const int dropped = DropOFR(&ocb->ofr, 1, ocb);
        if (dropped != 0) {
          // The OCB keeps the record it had; the new one is given back.
          (void)DropOFR(&next, 1, nullptr);
          return dropped;
        }
        ocb->ofr = next;
        // Going to kPartRF with keep set, for example, carries over the kPartDF size and the
        // description. Without keep the new header holds only what OpenFork put there.
        if (keep) {
          reinterpret_cast<tFileObjHeader*>(next->header)->SetU32(keptAt, keptSize);
          std::memcpy(next->header + kDescriptionAt, description, sizeof description);
        }
      } else if (error != 4105) {
        return error;
      }
      ocb->retrStep = 0;
    } else if (r->objType == kObjQVF && keep) {
      reinterpret_cast<tFileObjHeader*>(r->header)->SetCurrentFork(uint16_t(fork));
    }
  }
  // The reading positions restart at 0 even when the record stayed the same. After error 4105 this
  // is reached too, with the old record still in the OCB.
  ocb->curPart = fork;
  ocb->retrPos = 0;
  ocb->retrPos2 = 0;
  return 0;
}

int ReadURecHeader(tOCB* ocb, int32_t offset, tURecHeader* header, int32_t* headerLength) {
  if (ocb == nullptr || ocb->ofr == nullptr) return kStoreBadRecord;
  _OFR* r = ocb->ofr;
  const uint32_t formSize = DocPartSize(*r->Doc(), kPartForm);
  // The sum is made in 64 bits, so an offset near the top of the 32-bit range cannot wrap round
  // and pass the test.
  if (offset < 0 || int64_t(offset) + kURecShortHeader > formSize) return kStoreDamaged;
  std::memset(header->bytes, 0, sizeof header->bytes);
  int error = ReadDoc(r, ocb->objType, kPartForm, offset, int32_t(kURecShortHeader), header->bytes);
  if (error != 0) return error;
  uint32_t length = kURecShortHeader;
  // Two zero bytes at the front mark the long header. It is then read again whole from the same
  // offset, after a second test that it fits in the Form part.
  if (header->bytes[0] == 0 && header->bytes[1] == 0) {
    length = kURecLongHeader;
    if (int64_t(offset) + length > formSize) return kStoreDamaged;
    error = ReadDoc(r, ocb->objType, kPartForm, offset, int32_t(length), header->bytes);
    if (error != 0) return error;
  }
  *headerLength = int32_t(length);
  return 0;
}

int ObjVarSize(_OFR* record, int64_t* size, int64_t* offset) {
  if (record == nullptr) return kStoreBadRecord;
  int32_t fileSize = 0;
  // Only a text object is measured by its file; for the other types the file size is handed on as
  // 0 and the header has to give the answer.
  if (record->objType == kObjText && record->file != nullptr) {
    fileSize = record->file->Size();
    if (fileSize < 0) fileSize = 0;
  }
  return ObjVarSizeOf(record->objType, record->header, kOFRHeaderRoom, uint32_t(fileSize), size,
                      offset);
}

int32_t GetNNames(_OFR* record, int16_t part) {
  if (record == nullptr || record->DocHeader() == nullptr) return 0;
  const tDocHeader& doc = *record->DocHeader();
  // The counts are 16-bit words of the document header, and a part not listed here has 0 names.
  switch (part) {
    case kPartTo: return doc.U16(214);
    case kPartCc: return doc.U16(216);
    case kPartBcc: return doc.U16(218);
    case kPartFwd: return doc.U16(264);
    default: return 0;
  }
}
