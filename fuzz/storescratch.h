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
#include "store/record/newids.h"
#include "store/io/openobj.h"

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
