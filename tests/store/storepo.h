// Harness of the object store's tests on a test post office: the folder-ID registry on drive T:
// with the post office folder "ZUZU" (folder 0xD001, the registry's post office), post-office
// volume 1 mounted on the registry's primary volume, the server folder there with a fresh system
// profile, and everything forgotten after each test.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foldersnapshot.h"
#include "pstrings.h"
#include "zqfile/fid/cfidfile.h"
#include "zqfile/fidtest.h"
#include "base/mem/zqbyteorder.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odmake.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "seams/server/engineseam.h"
#include "store/item/itemrecs.h"
#include "store/record/backlinkrec.h"
#include "store/record/newids.h"
#include "store/io/openobj.h"
#include "store/object/objservices.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/io/objio.h"
#include "zqfile/file/cffile.h"

namespace storepo {

inline int32_t FixedKey(uint8_t key[kScrambleKeySize]) {
  for (int32_t i = 0; i < kScrambleKeySize; ++i) key[i] = uint8_t(0x5E + i);
  return 0;
}

class StorePOTest : public fidtest::FidTest {
 protected:
  void SetUp() override {
    FidTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(StartStandard());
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
    ForgetScramblerKey();
    SetScramblerKeySource(FixedKey);
    NewSysProfile(&SysProfile);
    ASSERT_EQ(RWSysProfile(1, kFidPostOffice, nullptr, &SysProfile, 0), 0);
    NextUID = 0;
    NextCID = 0;
    ASSERT_EQ(ReserveIDsAtStartUp(), 0);
    sgd = nullptr;
    MemoryProtect = 0;
    ASSERT_EQ(InitOFT(2), 0);
    SetObjServices(tObjServices{});
    ClearFormActions();
  }
  void TearDown() override {
    SetObjServices(tObjServices{});
    ClearFormActions();
    for (uint32_t i = 0; OFT != nullptr && i < NumOFR; ++i) {
      EXPECT_EQ(OFT[i], nullptr) << "an open-file record was left in slot " << i;
    }
    FreeOFT();
    sgd = nullptr;
    SetScramblerKeySource(nullptr);
    ForgetScramblerKey();
    gServerVRef = savedVRef_;
    gServerDirID = savedDirID_;
    FreeVolTable(&VolTable);
    VolTable = tVolTable{};
    FidTest::TearDown();
  }

  // The system profile as the next start reads it from the disk; false when it is unreadable or
  // fails its check.
  static bool ReadProfileFromDisk(tSysProfile* profile) {
    ForgetScramblerKey();
    if (RWSysProfile(1, kFidPostOffice, nullptr, profile, 1) != 0) return false;
    return SPVC(profile) == 1;
  }
  // The state before the server first ran: the standard registry, no desktop "Desk" in Users,
  // a fresh system profile (user IDs from 5000) on the disk.
  void FreshStore() {
    fidForgetForTests();
    std::error_code ec;
    std::filesystem::remove_all(folder_.File("Users/Desk"), ec);
    WriteStandard();
    ASSERT_EQ(fidInit(0), 0);
    NewSysProfile(&SysProfile);
    SysProfile.nextUserID = 5000;
    ASSERT_EQ(RWSysProfile(1, kFidPostOffice, nullptr, &SysProfile, 0), 0);
  }
  // The store as the server left it when the snapshot was taken, started again: the folder put
  // back, the registry, the system profile and the reserved IDs read as a start reads them.
  static void RestartFrom(const foldersnapshot::Snapshot& base) {
    fidForgetForTests();
    base.PutBack();
    ASSERT_EQ(fidInit(0), 0);
    ASSERT_TRUE(ReadProfileFromDisk(&SysProfile));
    ASSERT_EQ(ReserveIDsAtStartUp(), 0);
  }

  // A link on post-office volume 1.
  static tOLink Link(int32_t dirID, const std::string& name, uint16_t type) {
    tOLink link;
    link.link.volume = 1;
    link.link.dirID = dirID;
    link.link.name[0] = uint8_t(name.size());
    std::memcpy(link.link.name + 1, name.data(), name.size());
    link.type = type;
    return link;
  }
  // A new container of the type in alice's folder, open.
  static tOCB* Container(const std::string& name, uint16_t type = kObjFolder) {
    tOLink link = Link(0xD003, name, type);
    tOCB* ocb = nullptr;
    int32_t index = -1;
    EXPECT_EQ(ObjCreate(&link, nullptr, &ocb, &index, 0, 0), 0);
    return ocb;
  }
  // The native path of the record's file under the test's folder.
  std::string Native(_OFR* r) const {
    char path[256] = "";
    r->file->GetPath(path, 256);
    std::string native = folder_.path() + "/" + std::string(path).substr(3);
    for (char& c : native) c = c == '\\' ? '/' : c;
    return native;
  }
  static std::string Text(const uint8_t* pascal) {
    return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
  }

  int16_t savedVRef_ = 0;
  int32_t savedDirID_ = 0;
};

// A name record showing the name, for the client ID, with the name flags.
inline tNameID NameRecord(const std::string& shown, uint32_t cid, uint16_t flags = 0) {
  tNameID name;
  std::memset(name.bytes, 0, sizeof name.bytes);
  name.bytes[0] = uint8_t(shown.size());
  std::memcpy(name.bytes + 1, shown.data(), shown.size());
  name.SetU32(40, cid);
  name.SetNameFlags(flags);
  return name;
}

// Creates a message of the name in the open folder and closes it: 0 or the first error.
inline int CreateMessage(tOCB* folder, const char* name) {
  tOCB* parent = folder;
  tOCB* message = nullptr;
  int32_t index = -1;
  const int error = ItemCreate(kObjMessage, PStr(name).b, 0, &parent, &index, &message, nullptr, 0,
                               nullptr, nullptr, 0);
  return error != 0 ? error : CloseObj(message, kCloseListNone);
}

// Opens the object for writing, runs change(ocb) on it and closes it, then (with flush) writes
// the volumes' caches out: 0 or the first error.
template <class Change>
int ChangeObject(tOLink link, const Change& change, bool flush = true) {
  tOCB* ocb = nullptr;
  int error = ObjOpen(&link, &ocb, fsReadWrite, 0, 0);
  if (error != 0) return error;
  error = change(ocb);
  const int closed = CloseObj(ocb, kCloseListNone);
  if (flush) FlushVolumes();
  return error != 0 ? error : closed;
}

// An empty directory "OrgDir" in the post office folder, opened as the post office's; the test
// forgets it with ODForgetForTests in its TearDown. 0 or the first error.
inline int OpenTestDirectory() {
  int32_t orgDir = 0;
  int error = int(MakeOrgDir(kFidPrimaryVolume, kFidPostOffice, "OrgDir", 1252, kODLayoutFixed,
                             0, 0, &orgDir));
  if (error != 0) return error;
  ODForgetForTests();
  return int(OpenOD(kFidPrimaryVolume, orgDir, 0, kODCacheFiles | kODCachePages));
}

// Adds a directory entry of the kind and CID whose user ID and last name are `name`, with its
// home folder (and, for a group kind, nothing more). 0 or the directory's error.
inline int AddTestEntry(int32_t cid, int32_t kind, const char* name, int16_t volume = 0,
                        int32_t dirID = 0) {
  tClientRec r;
  std::memset(&r, 0, sizeof r);
  r.kind = uint16_t(kind);
  r.flags = kCRHasExtension;
  r.cid = cid;
  const size_t n = std::strlen(name);
  r.lastName[0] = r.userID[0] = uint8_t(n);
  std::memcpy(r.lastName + 1, name, n);
  std::memcpy(r.userID + 1, name, n);
  r.homeVolume = volume;
  r.homeFolder = dirID;
  return int(AddDirectoryEntry(r));
}

// Adds the privilege group `name` as number `number`: its directory entry (CID 400 + number),
// then the group table's record with the privileges (the group table must be made,
// InitPrivGroups). 0 or the first error; 1019 when the group got another number.
inline int AddTestGroup(const char* name, int32_t number, const tGroupPrivs& privileges) {
  tClientRec r;
  std::memset(&r, 0, sizeof r);
  r.kind = uint16_t(kPGKindPrivilege);
  r.flags = kCRHasExtension;
  r.cid = 400 + number;
  const size_t n = std::strlen(name);
  r.lastName[0] = r.userID[0] = uint8_t(n);
  std::memcpy(r.lastName + 1, name, n);
  std::memcpy(r.userID + 1, name, n);
  int error = int(AddPGtoPGList(r.pgList, number, 100));
  if (error == 0) error = int(AddDirectoryEntry(r));
  tGroupPrivs record = privileges;
  record.kind = kPGKindPrivilege;
  if (error == 0) error = int(UpdatePGRec(r.lastName, &record, 0, 0));
  if (error == 0 && NameToPGNum(r.lastName) != number) error = 1019;
  return error;
}

// Writes the "BackLink" file of the conference folder (volume 1, dirID) with the entries, made
// when missing. 0 or the first error.
inline int WriteBackLinks(int32_t dirID, const std::vector<tBackLink>& entries) {
  tOLink link;
  link.link.volume = 1;
  link.link.dirID = dirID;
  std::memcpy(link.link.name, "\x08" "BackLink", 9);
  link.type = kObjBL;
  tOCB* file = nullptr;
  int32_t index = -1;
  int error = ObjOpen(&link, &file, fsReadWrite, 0, 0);
  if (error == 4105) error = ObjCreate(&link, nullptr, &file, &index, 0, 0);
  if (error != 0) return error;
  std::vector<uint8_t> bytes(size_t(kBackLinkHeaderSize + kBackLinkEntrySize * entries.size()), 0);
  ZQPutLE32(bytes.data(), uint32_t(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i)
    EncodeBackLink(entries[i], bytes.data() + kBackLinkHeaderSize + kBackLinkEntrySize * i);
  error = ObjWrite(file->ofr, 0, int32_t(bytes.size()), bytes.data());
  std::memcpy(file->ofr->header, bytes.data(), size_t(kBackLinkHeaderSize));
  const int closed = CloseObj(file, kCloseListNone);
  return error != 0 ? error : closed;
}

}  // namespace storepo
