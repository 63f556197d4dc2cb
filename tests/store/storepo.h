// Harness of the object store's tests on a test post office: the folder-ID registry on drive T:
// with the post office folder "ZUZU" (folder 0xD001, the registry's post office), post-office
// volume 1 mounted on the registry's primary volume, the server folder there with a fresh system
// profile, and everything forgotten after each test.
#pragma once

#include <cstdlib>
#include <cstring>

#include "ZQFile/src/cfidfile.h"
#include "file/fidtest.h"
#include "postoffice/pohelpers.h"
#include "postoffice/sysprofile.h"
#include "postoffice/voltable.h"
#include "server/seam/engineseam.h"
#include "store/newids.h"

namespace storepo {

inline int32_t FixedKey(uint32_t* key) {
  *key = 0x5EED1234;
  return 0;
}

class StorePOTest : public fidtest::FidTest {
 protected:
  void SetUp() override {
    FidTest::SetUp();
    WriteStandard();
    ASSERT_EQ(fidInit(0), 0);
    VolTable.entries = static_cast<tVolRec*>(std::calloc(kVolExtraEntries, sizeof(tVolRec)));
    VolTable.count = kVolExtraEntries;
    tVolRec& volume = VolTable.entries[0];
    volume.name[0] = 5;
    std::memcpy(volume.name + 1, "Store", 5);
    volume.vref = kFidPrimaryVolume;
    volume.state = kVolMountedFlag;
    savedVRef_ = gServerVRef;
    savedDirID_ = gServerDirID;
    gServerVRef = 1;
    gServerDirID = kFidPostOffice;
    gScrambleKey = 0;
    SetScramblerKeySource(FixedKey);
    NewSysProfile(&SysProfile);
    ASSERT_EQ(RWSysProfile(1, kFidPostOffice, nullptr, &SysProfile, 0), 0);
    NextUID = 0;
    NextCID = 0;
    sgd = nullptr;
    MemoryProtect = 0;
  }
  void TearDown() override {
    sgd = nullptr;
    SetScramblerKeySource(nullptr);
    gScrambleKey = 0;
    gServerVRef = savedVRef_;
    gServerDirID = savedDirID_;
    FreeVolTable(&VolTable);
    VolTable = tVolTable{};
    FidTest::TearDown();
  }

  // The system profile as the next start reads it from the disk; false when it is unreadable or
  // fails its check.
  static bool ReadProfileFromDisk(tSysProfile* profile) {
    gScrambleKey = 0;
    if (RWSysProfile(1, kFidPostOffice, nullptr, profile, 1) != 0) return false;
    return SPVC(profile) == 1;
  }

  int16_t savedVRef_ = 0;
  int32_t savedDirID_ = 0;
};

}  // namespace storepo
