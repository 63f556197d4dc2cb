// Harness of the back-link tests: a conference "Talk" on the test post office, desktops made on
// demand, subscriptions through the store's Subscribe, and the conference's "BackLink" file read
// by the independent reader beside this file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "poadmin/backlink/backlink.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/sessreq.h"
#include "postoffice/server/voltable.h"
#include "pstrings.h"
#include "runcommand.h"
#include "sourcedir.h"
#include "store/io/openobj.h"
#include "store/itemops/itemops.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/container.h"
#include "store/scan/scan.h"
#include "store/userobj/userobj.h"
#include "store/storepo.h"

namespace backlinktest {

class BackLinkTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    tObjServices services;
    services.privFlags = [] { return kPrivCreate; };
    services.isAdmin = [] { return 1; };
    SetObjServices(services);
    tSessReqKernel kernel;
    kernel.wake = [](uint32_t, uint32_t) {};
    SessReqSetKernel(kernel);
    VolTable.entries[0].state |= kVolApprovedLimited;
    InstallBackLinks();
    tOLink link = Link(0xD003, "Talk", kObjConf);
    tOCB* conf = nullptr;
    int32_t index = -1;
    ASSERT_EQ(ObjCreate(&link, nullptr, &conf, &index, 0, 0), 0);
    conf_ = conf->ofr->link;
    ASSERT_EQ(CloseObj(conf, kCloseListNone), 0);
  }
  void TearDown() override {
    SetSubscribeBackLink(nullptr);
    SetItemOpsServices(tItemOpsServices{});
    SessReqSetKernel(tSessReqKernel{});
    StorePOTest::TearDown();
  }

  // A desktop of the name in a folder of its own: its "KRInfo" link.
  tOLink MakeDesk(const std::string& name) {
    tOLink link = Link(0xD003, name, kObjDeskTop);
    tOCB* desk = nullptr;
    int32_t index = -1;
    EXPECT_EQ(ObjCreate(&link, nullptr, &desk, &index, 0, 0), 0);
    if (desk == nullptr) return link;
    const tOLink made = desk->ofr->link;
    EXPECT_EQ(CloseObj(desk, kCloseListNone), 0);
    return made;
  }
  // Subscribes the desktop to the conference for the user.
  bool Subscribe(const tOLink& desk, uint32_t cid) {
    tItemRec item;
    item.SetObjType(kObjConf);
    item.SetLink(conf_.link);
    item.SetName(PStr("Talk").b);
    int32_t newIndex = -1;
    const int error = ::Subscribe(desk.link.volume, desk.link.dirID, nullptr, &item, &newIndex, 0,
                                  cid, 0, 0);
    EXPECT_EQ(error, 0);
    return error == 0;
  }
  // The live link items to the conference in the desktop.
  int LinkItems(const tOLink& desk) {
    tOLink link = desk;
    tOCB* ocb = nullptr;
    if (ObjOpen(&link, &ocb, fsReadWrite, 0, 0) != 0) return -1;
    tItemRec templ;
    templ.SetLink(conf_.link);
    int n = 0;
    int32_t position = 0;
    while (ScanFileList(ocb, 1, &position, templ, kScanLink) == 0 && position >= 0) {
      ++n;
      ++position;
    }
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    return n;
  }
  // The back-link file opened for writing (null when it cannot be).
  tOCB* OpenFile() {
    tOLink link = BackLinkFileLink(conf_);
    tOCB* ocb = nullptr;
    return ObjOpen(&link, &ocb, fsReadWrite, 0, 0) == 0 ? ocb : nullptr;
  }
  std::string FilePath() {
    if (path_.empty()) {
      tOCB* ocb = OpenFile();
      if (ocb == nullptr) return "";
      path_ = Native(ocb->ofr);
      EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    }
    return path_;
  }
  std::vector<uint8_t> FileBytes() {
    FlushVolumes();
    std::ifstream in(FilePath(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  static std::string Entry(const tOLink& desk, int32_t key) {
    return std::to_string(desk.link.dirID) + "," + std::to_string(desk.link.volume) + "," +
           std::to_string(key);
  }
  // The independent reader's lines as a map; "error" holds its complaint.
  std::map<std::string, std::string> Reader() {
    FlushVolumes();
    const std::string command =
        "/usr/bin/python3 '" +
        (std::filesystem::path(SourceDirOf(__FILE__)) / "backlink_reader.py").string() + "' '" +
        FilePath() + "'";
    const CommandRun run = RunCommand(command);
    std::map<std::string, std::string> out = KeyValueLines(run.out);
    EXPECT_EQ(run.status, 0) << out["error"];
    return out;
  }

  tOLink conf_;
  std::string path_;
};

}  // namespace backlinktest
