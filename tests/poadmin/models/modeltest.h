// Harness of the model tests: a post office with a directory, a groups folder, the group "Staff"
// (number 3) whose model folder "PG.3" is made through the group table, members with desktops of
// their own, and a conference "Talk" to subscribe to.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "poadmin/backlink/backlink.h"
#include "poadmin/models/models.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odmake.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/sessreq.h"
#include "postoffice/server/voltable.h"
#include "pstrings.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/pgforms/pgforms.h"
#include "store/record/container.h"
#include "store/docedit/docedit.h"
#include "store/schema/schema.h"
#include "store/userobj/userobj.h"
#include "store/storepo.h"

namespace modeltest {

inline constexpr int16_t kStaff = 3;

class ModelTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    int32_t orgDir = 0;
    ASSERT_EQ(MakeOrgDir(kFidPrimaryVolume, kFidPostOffice, "OrgDir", 1252, kODLayoutFixed, 0, 0,
                         &orgDir),
              0);
    ODForgetForTests();
    ASSERT_EQ(OpenOD(kFidPrimaryVolume, orgDir, 0, kODCacheFiles | kODCachePages), 0);
    tObjServices services;
    services.privFlags = [] { return kPrivCreate; };
    services.isAdmin = [] { return 1; };
    SetObjServices(services);
    tSessReqKernel kernel;
    kernel.wake = [](uint32_t, uint32_t) {};
    SessReqSetKernel(kernel);
    VolTable.entries[0].state |= kVolApprovedLimited;
    InstallItemWidening();
    InstallContainerFormsSaving();
    InstallBackLinks();
    InstallPGStoreServices();
    InstallModels();
    InitPrivGroups(10);
    // The groups folder, where the model folders live.
    tOLink groups = Link(0xD004, "Groups", kObjFolder);
    tOCB* folder = nullptr;
    int32_t index = -1;
    ASSERT_EQ(ObjCreate(&groups, nullptr, &folder, &index, 0, 0), 0);
    SetFixedFolderDirs(folder->ofr->link.link.dirID, 0, 0);
    ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
    // The conference.
    tOLink talk = Link(0xD003, "Talk", kObjConf);
    tOCB* conf = nullptr;
    ASSERT_EQ(ObjCreate(&talk, nullptr, &conf, &index, 0, 0), 0);
    conf_ = conf->ofr->link;
    ASSERT_EQ(CloseObj(conf, kCloseListNone), 0);
    // The group and its model folder (made by the table through the model maker).
    Entry("Staff", kPGKindPrivilege, 400, kStaff, nullptr);
    tGroupPrivs record;
    record.kind = kPGKindPrivilege;
    ASSERT_EQ(UpdatePGRec(PStr("Staff").b, &record, 0, 0), 0);
    ASSERT_EQ(GetModelLink(nullptr, kStaff, &model_), 0);
    ASSERT_NE(model_.link.dirID, 0);
  }
  void TearDown() override {
    CloseGroups();
    FreePrivGroups();
    SetPGServices(tPGServices{});
    SetPGNewCID(nullptr);
    SetSubscribeBackLink(nullptr);
    SessReqSetKernel(tSessReqKernel{});
    ODForgetForTests();
    StorePOTest::TearDown();
  }

  // A directory entry; with a desktop out, the entry's home folder is a new desktop of its own.
  tClientRec Entry(const std::string& name, int32_t kind, int32_t cid, int32_t group,
                   tOLink* desktop) {
    tClientRec r;
    std::memset(&r, 0, sizeof r);
    r.kind = uint16_t(kind);
    r.flags = kCRHasExtension;
    r.cid = cid;
    r.lastName[0] = r.userID[0] = uint8_t(name.size());
    std::memcpy(r.lastName + 1, name.data(), name.size());
    std::memcpy(r.userID + 1, name.data(), name.size());
    if (group >= 0) {
      EXPECT_EQ(AddPGtoPGList(r.pgList, group, 100), 0);
    }
    if (desktop != nullptr) {
      tOLink link = Link(0xD003, name, kObjDeskTop);
      tOCB* desk = nullptr;
      int32_t index = -1;
      EXPECT_EQ(ObjCreate(&link, nullptr, &desk, &index, 0, 0), 0);
      if (desk != nullptr) {
        *desktop = desk->ofr->link;
        EXPECT_EQ(CloseObj(desk, kCloseListNone), 0);
      }
      r.homeVolume = desktop->link.volume;
      r.homeFolder = desktop->link.dirID;
    }
    EXPECT_EQ(AddDirectoryEntry(r), 0);
    return r;
  }

  tOCB* Open(const tOLink& link) {
    tOLink open = link;
    tOCB* ocb = nullptr;
    EXPECT_EQ(ObjOpen(&open, &ocb, fsReadWrite, 0, 0), 0);
    if (ocb != nullptr) ocb->access = 0xFFFFFFFF;
    return ocb;
  }
  void Close(tOCB* ocb) { EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0); }

  // A new item of the type and name in the open container, left open.
  tOCB* Make(tOCB* parent, uint16_t type, const std::string& name, uint32_t kind = 0) {
    tOCB* p = parent;
    tOCB* made = nullptr;
    int32_t index = -1;
    EXPECT_EQ(ItemCreate(type, PStr(name.c_str()).b, 0, &p, &index, &made, nullptr, kind, nullptr,
                         nullptr, 0),
              0)
        << name;
    if (made != nullptr) made->access = 0xFFFFFFFF;
    return made;
  }

  // The container's items as "name|type|kind" lines, sub-containers below with their path.
  void Listing(const tOLink& link, const std::string& path, std::vector<std::string>* out,
               bool live = true) {
    tOCB* ocb = Open(link);
    if (ocb == nullptr) return;
    int32_t count = 0;
    EXPECT_EQ(ItemCount(ocb->ofr, &count), 0);
    std::vector<tItemRec> items(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) EXPECT_EQ(ReadItem(*ocb->ofr, uint32_t(i), &items[size_t(i)]), 0);
    Close(ocb);
    for (const tItemRec& item : items) {
      if (live && (item.Flags() & 0x0011) != 0) continue;
      const std::string name = path + "/" + Text(item.Name());
      out->push_back(name + "|" + std::to_string(item.ObjType()) + "|" +
                     std::to_string(item.KindWord()));
      if (ObjHasProp(item.ObjType(), kPropContainer) && item.ObjType() != kObjConf) {
        tOLink sub;
        MakeOLink(item.Link(), item.ObjType(), &sub);
        Listing(sub, name, out, live);
      }
    }
  }
  std::vector<std::string> Listing(const tOLink& link) {
    std::vector<std::string> out;
    Listing(link, "", &out);
    return out;
  }

  // The live link items to the conference in the desktop.
  int LinkItems(const tOLink& desk) {
    tOCB* ocb = Open(desk);
    if (ocb == nullptr) return -1;
    int32_t count = 0;
    EXPECT_EQ(ItemCount(ocb->ofr, &count), 0);
    int n = 0;
    for (int32_t i = 0; i < count; ++i) {
      tItemRec item;
      EXPECT_EQ(ReadItem(*ocb->ofr, uint32_t(i), &item), 0);
      if ((item.Flags() & 0x0011) == 0 && item.ObjType() == kObjConf &&
          item.Link().dirID == conf_.link.dirID)
        ++n;
    }
    Close(ocb);
    return n;
  }

  // The conference's back links as "dirID,key" strings.
  std::vector<std::string> BackLinks() {
    std::vector<std::string> out;
    tOLink link = BackLinkFileLink(conf_);
    tOCB* ocb = nullptr;
    if (ObjOpen(&link, &ocb, fsReadWrite, 0, 0) != 0) return out;
    for (int32_t i = 0;; ++i) {
      tBackLink entry;
      int32_t index = i;
      if (BackLinkMunger(ocb->ofr, &index, &entry, kMungeRead) != 0) break;
      out.push_back(std::to_string(entry.dirID) + "," + std::to_string(entry.key));
    }
    Close(ocb);
    return out;
  }

  // The model: a link to "Talk" (mode not set), "Handbook" copied with its tree (mode 2) and
  // "Contacts", a special folder.
  void FillModel() {
    tOCB* model = Open(model_);
    ASSERT_NE(model, nullptr);
    tItemRec link;
    int32_t statsEvent = 0;
    ASSERT_EQ(NewItemRec(kObjConf, PStr("Talk").b, nullptr, model->ofr->Dir(), &link, &statsEvent,
                         0, 0),
              0);
    link.SetLink(conf_.link);
    link.SetObjType(kObjConf);
    int32_t index = -1;
    ASSERT_EQ(DefaultAddItem(model, &link, &index, 0), 0);
    tOCB* handbook = Make(model, kObjFolder, "Handbook");
    ASSERT_NE(handbook, nullptr);
    const int32_t handbookIndex = handbook->itemIndex;
    tOCB* chapter = Make(handbook, kObjFolder, "Chapter");
    Close(Make(chapter, kObjMessage, "Rules"));
    Close(chapter);
    Close(Make(handbook, kObjMessage, "Welcome"));
    Close(handbook);
    Close(Make(model, kObjFolder, "Contacts"));
    Close(model);
    FlushVolumes();
    // The copy mode, once the folders' own records are written.
    model = Open(model_);
    ASSERT_NE(model, nullptr);
    tItemRec item;
    ASSERT_EQ(ReadItem(*model->ofr, uint32_t(handbookIndex), &item), 0);
    ASSERT_EQ(SetModelItemMode(&item, kModelCopyTree), 0);
    ASSERT_EQ(WriteItem(*model->ofr, uint32_t(handbookIndex), &item), 0);
    Close(model);
    model = Open(model_);
    ASSERT_EQ(ReadItem(*model->ofr, uint32_t(handbookIndex), &item), 0);
    ASSERT_EQ(ModelItemMode(item), kModelCopyTree);
    Close(model);
  }

  tOLink conf_;
  tOLink model_;
};

}  // namespace modeltest
