// The level a mailed script starts at, on the delivery tests' post office: full rights only for
// the administrator's own mail written here; a gateway's mail or an item from another site that
// names the administrator as its sender gets none; another sender's mail is not run at all
// while remote administration is off.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "admin/batch/batch.h"
#include "admin/cli/cli.h"
#include "base/mem/zqmem.h"
#include "base/text/zqstring.h"
#include "messaging/delivery/delivertest.h"
#include "messaging/gateways/gwtable.h"
#include "postoffice/server/voltable.h"
#include "store/forms/formproc.h"
#include "store/object/objopen.h"
#include "store/record/storeenv.h"
#include "tests/admin/batch/batchlines.h"

namespace {

using delivertest::DeliverTest;
using delivertest::Name;

bool gRemoteOn = false;

class BatchSource : public DeliverTest {
 protected:
  void SetUp() override {
    DeliverTest::SetUp();
    gRemoteOn = false;
    tBatchServices services;
    services.adminUserID = []() -> const uint8_t* {
      static const uint8_t kAlice[] = "\x05" "Alice";
      return kAlice;
    };
    services.remoteAdmin = [](uint8_t* password) {
      password[0] = 0;
      return gRemoteOn ? 1 : 0;
    };
    SetBatchServices(services);
  }
  void TearDown() override {
    SetBatchServices({});
    DisposeGateways();
    DeliverTest::TearDown();
  }
  // The starting level of a message from the sender (home folder dirID), its origin site
  // changed when not 0.
  int32_t Level(const Name& from, uint32_t originSite = 0, tRemAdminCB* out = nullptr) {
    static int count = 0;
    const tOLink link = Document("Script" + std::to_string(++count), from, {Bob()});
    tOLink open = link;
    tOCB* message = nullptr;
    EXPECT_EQ(ObjOpen(&open, &message, 3, 0, 0), 0);
    if (message == nullptr) return -2;
    if (originSite != 0) message->ofr->Doc()->SetOriginSiteID(originSite);
    auto cb = std::make_unique<tRemAdminCB>();
    const int32_t level = ScriptLevel(cb.get(), message);
    if (out != nullptr) {
      out->gwVolume = cb->gwVolume;
      out->gwFolder = cb->gwFolder;
    }
    EXPECT_EQ(CloseObj(message, kCloseListNone), 0);
    return level;
  }
  Name Alice() const { return {"Alice", 101, 1, boxA_}; }
  Name Bob() const { return {"Bob", 102, 1, boxB_}; }
  // Runs the script at the level on the document (or none) with the base bookmark; what the
  // reply got.
  static std::string RunLines(int32_t level, const std::string& script, tOCB* document = nullptr,
                              const tBMObj& base = tBMObj{}) {
    batchlines::tStart start;
    start.level = level;
    start.document = document;
    start.base = base;
    return batchlines::Run(start, script);
  }
};

TEST_F(BatchSource, OnlyTheAdministratorsOwnMailGetsFullRights) {
  EXPECT_EQ(Level(Alice()), kLevelFull);
  // The same sender, but the item came from another site.
  EXPECT_EQ(Level(Alice(), StoreSiteID() + 7), -1);
  // Another sender is not run while remote administration is off, and starts at level 0 when on.
  EXPECT_EQ(Level(Bob()), -1);
  gRemoteOn = true;
  EXPECT_EQ(Level(Bob()), kLevelNone);
  EXPECT_EQ(Level(Alice(), StoreSiteID() + 7), kLevelNone);
}

TEST_F(BatchSource, GatewayMailNamingTheAdministratorGetsNoFullRights) {
  ASSERT_EQ(InitGateways(4), 1);
  tGatewayRec gateway;
  CtoPstrcpy(gateway.name, "Peer");
  // The gateway's account has the mailbox the rebuilt mail names as its sender's.
  gateway.account = DeliverTest::Id(Alice());
  gateway.runState = kGWIdle;
  gateway.peerSite = 42;
  ASSERT_GE(NewGWR(&gateway), 0);
  tRemAdminCB seen;
  EXPECT_EQ(Level(Alice(), 0, &seen), kLevelNone);
  EXPECT_EQ(seen.gwFolder, boxA_);
}

// Opens a descriptor written as a script would; the result code, the object closed again.
class BatchDescriptor : public BatchSource {
 protected:
  int32_t Open(const std::string& text, int32_t flags, std::string* reply = nullptr) {
    auto cb = std::make_unique<tRemAdminCB>();
    cb->reply.suppressed = 1;
    cb->output = &cb->reply;
    char captured[1024] = {0};
    MsgCapture(&cb->reply, 1, captured, sizeof captured);
    cb->baseMark = base_;
    tCliCB cli;
    const ZQHeap heap = ZQNewHeap(0);
    cliinit(&cli, cb.get(), heap);
    cb->cli = &cli;
    char line[512];
    std::snprintf(line, sizeof line, "%s", text.c_str());
    char* cursor = line;
    tOCB* object = nullptr;
    const int32_t error = OpenObjDesc(cb.get(), &cursor, &object, flags, nullptr);
    if (object != nullptr) {
      opened_ = object->ofr->link;
      EXPECT_EQ(CloseObj(object, kCloseListNone), 0);
    }
    ZQDisposHeap(heap);
    if (reply != nullptr) *reply = captured;
    return error;
  }
  tBMObj base_;
  tOLink opened_;
};

TEST_F(BatchDescriptor, RefusalsComeBeforeAnyObjectIsOpened) {
  struct Case {
    const char* text;
    int32_t flags;
    int32_t error;
  } cases[] = {{"User smith", kDescLinked | kDescNoDirectory, kBatchRefused},
               {"SysProfile", kDescLinked | kDescNoDirectory, kBatchRefused},
               {"Client 101", kDescLinked | kDescNoDirectory, kBatchRefused},
               {"Properties Path X:Y", kDescLinked | kDescNoDirectory, kBatchRefused},
               {"Directory Bogus x", 10, kBatchBadLine},
               {"Previous", 6, kDescBadBookmark},
               {"FromBase Path X", 6, kDescBadBookmark},
               {"Desktop nobody X", 6, 1003}};
  for (const Case& c : cases) EXPECT_EQ(Open(c.text, c.flags), c.error) << c.text;
}

TEST_F(BatchDescriptor, AUsersOwnObjectsAreMadeWhenMissing) {
  EXPECT_EQ(Open("Resume nobody", 6), 1003);
  EXPECT_EQ(Open("Search Alice", 6), 0);
  EXPECT_EQ(opened_.link.dirID, boxA_);
  EXPECT_EQ(Text(opened_.link.name), "Search");
  EXPECT_EQ(Open("Search Alice", 6), 0);  // the second time it is found
  EXPECT_EQ(Open("UserConfig nobody", 6), 1003);
  EXPECT_EQ(Open("UserConfig Alice", 6), 0);
  EXPECT_EQ(Text(opened_.link.name), "USERCFG");
}

TEST_F(BatchDescriptor, ByFIDAndBookmarkedPaths) {
  EXPECT_EQ(Open("ByFID 1 " + std::to_string(boxA_), 6), 0);
  EXPECT_EQ(opened_.link.dirID, boxA_);
  // A bookmark on the container: the empty path is the container itself; a name it does not
  // hold is not found, and with administration logging the reply says so.
  MakeOLink(opened_.link, kObjConf, &base_.object);
  EXPECT_EQ(ValidBookMarkedObject(base_), 0);
  opened_ = tOLink{};
  EXPECT_EQ(Open("FromBase Path \"\"", 6), 0);
  EXPECT_EQ(opened_.link.dirID, boxA_);
  tBatchServices services = BatchServices();
  services.adminLog = [] { return 1; };
  SetBatchServices(services);
  std::string reply;
  EXPECT_EQ(Open("FromBase Path Nowhere", 6, &reply), kDescNotFound);
  EXPECT_EQ(reply, "Could not find 'Nowhere'\r");
  EXPECT_EQ(Open("FromBase Nowhere:Deeper", 6, &reply), kDescNotFound);
  EXPECT_EQ(reply, "Could not find 'Nowhere'\r");
  // The container's access list; a mailbox without a rules folder has no rules to open.
  opened_ = tOLink{};
  EXPECT_EQ(Open("Permissions FromBase Path \"\"", 6), 0);
  EXPECT_EQ(opened_.link.dirID, boxA_);
  EXPECT_EQ(opened_.type, kObjACL);
  EXPECT_EQ(Open("Rules FromBase Path \"\" Rule1", 6), kDescNotFound);
}

TEST_F(BatchDescriptor, LinkPutsAFolderOfOneContainerIntoAnother) {
  // A folder item inside BoxA.
  tOLink boxLink = Link(boxA_, "KRInfo", kObjConf);
  tOCB* box = nullptr;
  ASSERT_EQ(ObjOpen(&boxLink, &box, 3, 0, 0), 0);
  tOLink subLink = Link(0xD003, "Sub", kObjFolder);
  tOCB* sub = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ObjCreate(&subLink, box, &sub, &index, 0, 0), 0);
  ASSERT_EQ(CloseObj(sub, kCloseListNone), 0);
  tItemRec item;
  ASSERT_EQ(ReadItem(*box->ofr, uint32_t(index), &item), 0);
  ASSERT_EQ(SetItemDataStr(&item, 8010, reinterpret_cast<const uint8_t*>("\x03" "Sub")), 0);
  ASSERT_EQ(WriteItem(*box->ofr, uint32_t(index), &item), 0);
  box->ofr->dirty |= 1;
  ASSERT_EQ(CloseObj(box, kCloseListNone), 0);
  MakeOLink(boxLink.link, kObjConf, &base_.object);
  VolTable.entries[0].state |= kVolApprovedLimited;  // the volume is open to subscriptions
  const std::string captured =
      RunLines(kLevelAdmin,
               "LINK User\rLINK Model Group X\rLINK Special ByFID 1 " + std::to_string(boxB_) +
                   " FromBase Path Sub +P\r",
               nullptr, base_);
  EXPECT_EQ(captured, "Link failed. Error = 1003\rLink failed. Error = 1017\r");
  bool linked = false;
  for (const tDiskLink& link : Links(boxB_)) linked |= link == item.Link();
  EXPECT_TRUE(linked);
}

TEST_F(BatchDescriptor, PathToFIDRecoversAnUnlistedContainer) {
  // A folder whose files exist but which no container lists.
  const int32_t lost = NewContainer("Lost", kObjFolder);
  tOLink lostLink = Link(lost, "KRInfo", kObjFolder);
  tOCB* box = nullptr;
  ASSERT_EQ(ObjOpen(&lostLink, &box, 3, 0, 0), 0);
  std::string folder = Native(box->ofr);
  ASSERT_EQ(CloseObj(box, kCloseListNone), 0);
  folder = folder.substr(0, folder.rfind('/'));
  const std::string target = "ByFID 1 " + std::to_string(boxA_);
  const std::string captured =
      RunLines(kLevelFull, "PATHTOFID Folder " + target + " \"" + folder + "\"\r" +
                               "PATHTOFID Bogus " + target + " x\r" + "PATHTOFID Document " +
                               target + " \"" + folder + "/Nothing\"\r");
  EXPECT_EQ(captured, "Recover failed. Error = 1017\rRecover failed. Error = 1081\r");
  bool recovered = false;
  for (const tDiskLink& link : Links(boxA_)) recovered |= link.dirID == lost;
  EXPECT_TRUE(recovered);
}

TEST_F(BatchDescriptor, ConditionsOnAnObjectsExistence) {
  const std::string box = std::to_string(boxA_);
  const std::string captured =
      RunLines(kLevelScript, "IF Object ByFID 1 " + box + " Exists\rWRITE there\rENDIF\r"
                             "IF Object ByFID 1 " + box + " Missing\rWRITE wrong\rENDIF\r"
                             "IF Object ByFID 1 7777777 Missing\rWRITE gone\rENDIF\r"
                             "IF Object ByFID 1 " + box + " Whatever\rWRITE wrong\rENDIF\r");
  EXPECT_EQ(captured, "there\rgone\r");
}

// A script run on a message whose form holds field 5000 at indexes 0 to 2.
class BatchFields : public BatchSource {
 protected:
  std::string RunOn(const std::vector<std::string>& values, const std::string& script) {
    const tOLink link = Document("Fields", Alice(), {Bob()});
    tOLink open = link;
    tOCB* message = nullptr;
    EXPECT_EQ(ObjOpen(&open, &message, 3, 0, 0), 0);
    if (message == nullptr) return "";
    for (size_t i = 0; i < values.size(); ++i) {
      std::string value(2, '\0');
      value += char(values[i].size());
      value += values[i];
      EXPECT_EQ(PutFormRec(message, 5000, int32_t(i), value.data(), int32_t(value.size())), 0);
    }
    const std::string captured = RunLines(kLevelScript, script, message);
    EXPECT_EQ(CloseObj(message, kCloseListNone), 0);
    return captured;
  }
};

TEST_F(BatchFields, RepeatRunsTheLinesBeforeItOncePerStoredValue) {
  EXPECT_EQ(RunOn({"red", "green", "blue"},
                  "ENABLEFIELDSUBSTITUTION\rWRITE pass #5000.-1\rREPEAT Field 5000\r"
                  "WRITE after\r"),
            "pass \"red\"\rpass \"green\"\rpass \"blue\"\rafter\r");
}

TEST_F(BatchFields, ConditionsOnFieldsAndTheRepeatValue) {
  EXPECT_EQ(RunOn({"7", "9"},
                  "IF Field 5000.1 > Field 5000\rWRITE bigger\rENDIF\r"
                  "IF Field 5000.5 Missing\rWRITE no fifth\rENDIF\r"
                  "IF Field 5000 Exists\rWRITE first\rENDIF\r"
                  "REPEAT Field 5000\r"
                  "IF Repeat Equals 9\rWRITE last is nine\rENDIF\r"),
            "bigger\rno fifth\rfirst\rbigger\rno fifth\rfirst\rlast is nine\r");
}

TEST_F(BatchFields, ARuleScriptWorksOnACopyOfTheMessagesFieldsAndRepliesToItsSender) {
  const tOLink link = Document("Ruled", Alice(), {Bob()});
  tOLink open = link;
  tOCB* message = nullptr;
  ASSERT_EQ(ObjOpen(&open, &message, 3, 0, 0), 0);
  const std::string value = std::string(2, '\0') + char(4) + "blue";
  ASSERT_EQ(PutFormRec(message, 5000, 0, value.data(), int32_t(value.size())), 0);
  const size_t before = Links(boxA_).size();
  EXPECT_EQ(ProcessRuleBAScript(message, "REPLY\rENABLEFIELDSUBSTITUTION\rWRITE colour #5000\r"),
            0);
  EXPECT_EQ(CloseObj(message, kCloseListNone), 0);
  // The reply went to the message's sender, with the field's value from the copy.
  EXPECT_EQ(Links(boxA_).size(), before + 1);
  bool found = false;
  for (const auto& notice : Notices(boxA_, tOLink{})) {
    if (notice.body.find("colour \"blue\"\r") == std::string::npos) continue;
    found = true;
    EXPECT_EQ(notice.from, "Batch Admin");
  }
  EXPECT_TRUE(found);
}

TEST_F(BatchFields, AFieldValueHoldingAQuoteALineEndAndACommandStaysOneToken) {
  const std::string out = RunOn({"x\" +C\rPW secret", "WRITE +C +T evil"},
                                "ENABLEFIELDSUBSTITUTION\r#5000.1\rWRITE got #5000\r");
  EXPECT_NE(out.find(">>#5000.1<<\r   Invalid command"), std::string::npos) << out;
  EXPECT_NE(out.find("got \"x\\\" +C\\rPW secret\"\r"), std::string::npos) << out;
}

}  // namespace
