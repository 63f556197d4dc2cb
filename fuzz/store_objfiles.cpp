// Opens untrusted bytes as stored objects on a scratch post office: as a container (its header
// checks and every item record), a message (its header, its parts read wherever they are, a
// save of its data buffer against what the header records) and a file object, then closes them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fidscratch.h"
#include "postoffice/pohelpers.h"
#include "postoffice/sysprofile.h"
#include "postoffice/voltable.h"
#include "store/newids.h"
#include "store/objclose.h"
#include "store/objio.h"
#include "store/objopen.h"
#include "store/openobj.h"

namespace {

int32_t FixedKey(uint8_t key[kScrambleKeySize]) {
  for (int32_t i = 0; i < kScrambleKeySize; ++i) key[i] = uint8_t(0x5E + i);
  return 0;
}

struct PostOffice {
  fidscratch::Scratch scratch;
  bool ready = false;
  PostOffice() {
    fidscratch::ValidMaster(scratch.drive + "/ZUZU/MASTER.FID");
    fidscratch::ValidVolume(scratch.drive + "/ZUZU/VOLUME.FID", "ZUZU");
    std::filesystem::create_directories(scratch.drive + "/ZUZU/box");
    if (fidInit(0) != 0) return;
    VolTable.entries = static_cast<tVolRec*>(std::calloc(kVolExtraEntries, sizeof(tVolRec)));
    VolTable.count = kVolExtraEntries;
    VolTable.entries[0].name[0] = 1;
    VolTable.entries[0].name[1] = 'T';
    VolTable.entries[0].vref = kFidPrimaryVolume;
    VolTable.entries[0].state = kVolMountedFlag;
    gServerVRef = 1;
    gServerDirID = kFidPostOffice;
    SetScramblerKeySource(FixedKey);
    NewSysProfile(&SysProfile);
    ready = RWSysProfile(1, kFidPostOffice, nullptr, &SysProfile, 0) == 0 &&
            ReserveIDsAtStartUp() == 0 && InitOFT(2) == 0;
  }
};

tOLink Link(uint16_t type) {
  tOLink link;
  link.link.volume = 1;
  link.link.dirID = 0xD001;
  std::memcpy(link.link.name, "\x05" "input", 6);
  link.type = type;
  return link;
}

void OpenAndWalk(uint16_t type) {
  tOLink link = Link(type);
  tOCB* ocb = nullptr;
  if (ObjOpen(&link, &ocb, fsReadWrite, 0, 0) != 0) return;
  _OFR* r = ocb->ofr;
  if (ObjHasProp(link.type, kPropContainer)) {
    const uint32_t count = r->Dir()->FolderCount() + r->Dir()->DocCount();
    tItemRec item;
    for (uint32_t i = 0; i < count && i < 64; ++i) (void)ReadNextItem(*r, i, &item);
  } else if (ObjHasProp(link.type, kPropDocument)) {
    uint8_t piece[256];
    for (int16_t part : {kPartTo, kPartBody, kPartAtt, kPartForm, kPartHis, kPartDocEd})
      (void)ReadDoc(r, link.type, part, 0, sizeof piece, piece);
    // An edit of the parts in memory, saved: the buffer holds what the file holds, which may
    // disagree with what the header records.
    int64_t size = 0;
    const int32_t fileSize = r->file->Size();
    if (r->file->LastError() == 0 && fileSize > int32_t(kDocHeaderSize)) size = fileSize - kDocHeaderSize;
    if (smOpen(int32_t(size), int32_t(size), &r->data, 0) == 0) {
      (void)ObjRead(r, int32_t(kDocHeaderSize), int32_t(size), smBytes(&r->data));
      r->dataEditor = ocb;
      r->dirty = 1;
    }
  }
  (void)CloseObj(ocb, kCloseListNone);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PostOffice* office = new PostOffice;
  if (!office->ready || size > 1 << 16) return 0;
  const std::string path = office->scratch.drive + "/ZUZU/input";
  for (uint16_t type : {uint16_t(kObjFolder), uint16_t(kObjMessage), uint16_t(kObjQVF)}) {
    fidscratch::Write(path, data, size);
    OpenAndWalk(type);
  }
  return 0;
}
