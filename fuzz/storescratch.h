// A scratch post office for the store's fuzz targets: the folder-ID registry on a scratch drive
// with the post office "ZUZU" (folder 0xD001), post-office volume 1 mounted on it, a system
// profile under a fixed scrambler key, identifiers reserved and the open-file table made.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fidscratch.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "seams/server/engineseam.h"
#include "store/record/newids.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/objtypes.h"

namespace storescratch {

inline int32_t FixedKey(uint8_t key[kScrambleKeySize]) {
  for (int32_t i = 0; i < kScrambleKeySize; ++i) key[i] = uint8_t(0x5E + i);
  return 0;
}

struct PostOffice {
  fidscratch::Scratch scratch;
  bool ready = false;
  // folder: a sub-folder of the post office made before the registry is read (empty: none).
  explicit PostOffice(const std::string& folder = "") {
    fidscratch::ValidMaster(scratch.drive + "/ZUZU/MASTER.FID");
    fidscratch::ValidVolume(scratch.drive + "/ZUZU/VOLUME.FID", "ZUZU");
    if (!folder.empty()) std::filesystem::create_directories(scratch.drive + "/ZUZU/" + folder);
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

// A folder "Box" in the post office's folder (0xD001) holding one new item of the type under the
// name given, made on the post office every run shares: 0 with the folder's and the item's links
// and the item's index, else the store's error. The item is closed as the creation left it
// unless prepare, given, answers 0 for it first (then it is saved).
// The post office of NewFolderItem, made on first use.
inline bool SharedOfficeReady() {
  static auto* office = new PostOffice();
  return office->ready;
}

template <typename Prepare>
int NewFolderItem(const char* name, uint16_t type, tOLink* folder, tOLink* item, int32_t* index,
                  Prepare prepare) {
  if (!SharedOfficeReady()) return -1;
  *folder = tOLink{};
  folder->link.volume = 1;
  folder->link.dirID = 0xD001;
  std::memcpy(folder->link.name, "\x03" "Box", 4);
  folder->type = kObjFolder;
  tOCB* box = nullptr;
  int32_t boxIndex = -1;
  int error = ObjCreate(folder, nullptr, &box, &boxIndex, 0, 0);
  if (error != 0) return error;
  *folder = box->ofr->link;
  *item = tOLink{};
  item->link.volume = 1;
  item->link.dirID = box->ofr->link.link.dirID;
  item->link.name[0] = uint8_t(std::strlen(name));
  std::memcpy(item->link.name + 1, name, item->link.name[0]);
  item->type = type;
  tOCB* made = nullptr;
  error = ObjCreate(item, box, &made, index, 0, 0);
  if (error == 0) {
    *item = made->ofr->link;
    error = prepare(made);
    const int closed = CloseObj(made, kCloseListNone);
    if (error == 0) error = closed;
  }
  const int closed = CloseObj(box, kCloseListNone);
  return error != 0 ? error : closed;
}

// Whether the open object waits in the session's retrieval queue.
inline bool Queued(const tSessionRec& session, const tOCB* ocb) {
  for (const tOCB* at = session.ocbQueue; at != nullptr; at = at->next)
    if (at == ocb) return true;
  return false;
}

// For targets that open the input as the stored object "input" in the post office's folder
// (0xD001), beside its sub-folder "box": the input's file on the post office every run shares
// (null when the post office could not be made), and the object's link as one of the type.
inline const std::string* InputFile() {
  static auto* office = new PostOffice("box");
  static const std::string path = office->scratch.drive + "/ZUZU/input";
  return office->ready ? &path : nullptr;
}
inline tOLink InputLink(uint16_t type) {
  tOLink link;
  link.link.volume = 1;
  link.link.dirID = 0xD001;
  std::memcpy(link.link.name, "\x05" "input", 6);
  link.type = type;
  return link;
}

}  // namespace storescratch
