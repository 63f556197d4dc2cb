// User models on a fixture post office: applying a group's model to a member subscribes him to
// the linked conference (with its back link), copies the model's trees and makes its special
// folders once; removing the group takes the subscriptions and leaves the copies; the
// apply-to-all run reports its progress (also when the post office counts no users), unsubscribes
// every member from a deleted model link and then ignores it. A deleted group's model folder is
// emptied and renamed; a group's form renamed renames the group and its directory entry; a deleted
// group's or mail list's form takes its directory entry with it.
#include "poadmin/models/models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text/zqstring.h"
#include "modeltest.h"
#include "poadmin/permforms/direntry.h"
#include "postoffice/server/sysprofile.h"
#include "seams/server/engineseam.h"
#include "store/docedit/docedit.h"
#include "store/profile/userprof.h"
#include "store/io/objio.h"
#include "store/itemupd/itemupd.h"
#include "store/itemops/itemcr.h"
#include "store/itemops/itemops.h"
#include "store/docs/additem.h"
#include "store/retrieve/retrservices.h"
#include "postoffice/report/sessreq.h"
#include <cstring>

namespace {

using modeltest::kStaff;
using modeltest::ModelTest;

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The copied tree below "/Handbook" in a listing, with the prefix taken off.
std::vector<std::string> Tree(const std::vector<std::string>& lines, const std::string& top) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (line.rfind(top, 0) == 0) out.push_back(line.substr(top.size()));
  }
  return out;
}

TEST_F(ModelTest, TheModelFolderIsNamedAfterTheGroupInTheGroupsFolder) {
  uint8_t name[24];
  ModelFolderName(kStaff, name);
  EXPECT_EQ(Text(name), "PG.3");
  tOLink groups;
  GetGroupsLink(&groups);
  const std::vector<std::string> lines = Listing(groups);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "/PG.3|" + std::to_string(kObjFolder) + "|0");
  // Asked again for the same group, the folder found is used.
  tOLink again;
  ASSERT_EQ(CheckMakeModel(PStr("Staff").b, &again, kStaff, 1), 0);
  EXPECT_EQ(again.link.dirID, model_.link.dirID);
  EXPECT_EQ(Listing(groups).size(), 1u);
  // Out of range or not live: 1048.
  tOLink none;
  EXPECT_EQ(GetModelLink(nullptr, 9, &none), 1048);
  EXPECT_EQ(GetModelLink(nullptr, 200, &none), 1048);
  EXPECT_EQ(GetModelLink(PStr("staff").b, 0, &none), 0);
  EXPECT_EQ(none.link.dirID, model_.link.dirID);
}

TEST_F(ModelTest, WhomAModelAppliesTo) {
  CtoPstrcpy(SysProfile.adminName, "Admin");
  tOLink desk;
  struct Row {
    const char* name;
    int32_t kind;
    int32_t group;
    int32_t expected;
  } rows[] = {
      {"Ann", 1, kStaff, 1},     // a member
      {"Rita", 5, kStaff, 1},    // a telecom member
      {"Gus", 4, kStaff, 0},     // gateways never
      {"admin", 1, kStaff, 0},   // nor the administrator
      {"Olga", 1, 5, 0},         // another group's member
      {"Conf", 2, kStaff, 0},    // not a person
  };
  int32_t cid = 600;
  for (const Row& row : rows) {
    const tClientRec entry = Entry(row.name, row.kind, cid++, row.group, &desk);
    EXPECT_EQ(ModelApplies(kStaff, entry), row.expected) << row.name;
  }
  // The predefined groups by kind.
  const tClientRec ann = Entry("Ann2", 1, cid++, -1, &desk);
  const tClientRec rita = Entry("Rita2", 5, cid++, -1, &desk);
  prAllUsers = 1;
  prNetwork = 2;
  prTelecom = 4;
  EXPECT_EQ(ModelApplies(1, ann), 1);
  EXPECT_EQ(ModelApplies(2, ann), 1);
  EXPECT_EQ(ModelApplies(4, ann), 0);
  EXPECT_EQ(ModelApplies(4, rita), 1);
  EXPECT_EQ(ModelApplies(2, rita), 0);
  prAllUsers = prNetwork = prTelecom = -1;
}

TEST_F(ModelTest, SpecialFoldersByKindOrName) {
  tItemRec item;
  item.SetObjType(kObjFolder);
  item.SetName(PStr("address book").b);
  const tModelItemInfo* row = IsSpecialModelItem(SpecialModelItems, item);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->stringNumber, 2725);
  item.SetName(PStr("Plans").b);
  EXPECT_EQ(IsSpecialModelItem(SpecialModelItems, item), nullptr);
  item.SetKindWord(21);
  row = IsSpecialModelItem(SpecialModelItems, item);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->objType, kObjConf);
  EXPECT_EQ(row->flag, 1);
  // A link item (status bit 12) or a conference is never a special folder.
  item.SetFlags(0x1000);
  EXPECT_EQ(IsSpecialModelItem(SpecialModelItems, item), nullptr);
  item.SetFlags(0);
  item.SetObjType(kObjConf);
  EXPECT_EQ(IsSpecialModelItem(SpecialModelItems, item), nullptr);
  // The mode lives in the server soft data.
  tItemRec moded;
  EXPECT_EQ(ModelItemMode(moded), kModelNotSet);
  ASSERT_EQ(SetModelItemMode(&moded, kModelCreateEmpty), 0);
  EXPECT_EQ(ModelItemMode(moded), kModelCreateEmpty);
  EXPECT_EQ(moded.ClientLength(), 0u);
}

TEST_F(ModelTest, ApplyingAndRemovingTheModelForAMember) {
  FillModel();
  tOLink desk;
  const tClientRec ann = Entry("Ann", 1, 501, kStaff, &desk);
  ASSERT_EQ(ApplyModelToUser(kStaff, ann, kModelApply, 0), 0);
  std::vector<std::string> lines = Listing(desk);
  // Subscribed to the conference, with the member's back link.
  EXPECT_EQ(LinkItems(desk), 1);
  EXPECT_EQ(BackLinks(), std::vector<std::string>{std::to_string(desk.link.dirID) + ",501"});
  // The copied tree equals the model's.
  std::vector<std::string> model = Listing(model_);
  const std::string folder = std::to_string(kObjFolder);
  ASSERT_TRUE(Has(lines, "/Handbook|" + folder + "|0"));
  EXPECT_EQ(Tree(lines, "/Handbook/"), Tree(model, "/Handbook/"));
  EXPECT_EQ(Tree(lines, "/Handbook/").size(), 3u);
  // The special folder: an empty one of its kind.
  EXPECT_TRUE(Has(lines, "/Contacts|" + folder + "|7"));
  EXPECT_EQ(Tree(lines, "/Contacts/").size(), 0u);

  // Applied again: nothing twice.
  ASSERT_EQ(ApplyModelToUser(kStaff, ann, kModelApply, 0), 0);
  EXPECT_EQ(Listing(desk), lines);
  EXPECT_EQ(BackLinks().size(), 1u);

  // Removed: the subscription goes with its back link; the copies stay the member's.
  ASSERT_EQ(ApplyModelToUser(kStaff, ann, kModelRemove, 0), 0);
  EXPECT_EQ(LinkItems(desk), 0);
  EXPECT_TRUE(BackLinks().empty());
  lines = Listing(desk);
  EXPECT_TRUE(Has(lines, "/Handbook|" + folder + "|0"));
  EXPECT_TRUE(Has(lines, "/Contacts|" + folder + "|7"));
}

// The user administration's hook for a user it has just made: the group the user belongs to
// both as a predefined group and by his own list is applied once (one subscription, one back
// link); the administrator gets no model; removing takes the subscription away.
TEST_F(ModelTest, ANewUserGetsEachGroupsModelOnce) {
  FillModel();
  CtoPstrcpy(SysProfile.adminName, "Admin");
  prAllUsers = kStaff;
  tOLink desk;
  const tClientRec ann = Entry("Ann", 1, 501, kStaff, &desk);
  uint8_t groups[256] = {0};
  ASSERT_EQ(AddPGtoPGList(groups, kStaff, 255), 0);
  EXPECT_EQ(ApplyNewUserModels(ann, groups, kModelApply, 1), 0);
  EXPECT_EQ(LinkItems(desk), 1);
  EXPECT_EQ(BackLinks(), std::vector<std::string>{std::to_string(desk.link.dirID) + ",501"});
  const std::vector<std::string> lines = Listing(desk);
  EXPECT_TRUE(Has(lines, "/Contacts|" + std::to_string(kObjFolder) + "|7"));
  tOLink adminDesk;
  const tClientRec admin = Entry("admin", 1, 502, kStaff, &adminDesk);
  EXPECT_EQ(ApplyNewUserModels(admin, groups, kModelApply, 1), 0);
  EXPECT_EQ(LinkItems(adminDesk), 0);
  EXPECT_TRUE(Listing(adminDesk).size() <= 1u) << "only the mailbox";
  EXPECT_EQ(ApplyNewUserModels(ann, groups, kModelRemove, 1), 0);
  EXPECT_EQ(LinkItems(desk), 0);
  EXPECT_TRUE(BackLinks().empty());
  prAllUsers = -1;
}

// The append flag the administration hands over for a new user is the one the subscriptions
// get: with it the sessions are not told of the new user's items, without it they are.
TEST_F(ModelTest, ANewUsersSubscriptionsFollowTheAppendFlag) {
  FillModel();
  tSessionRec watcher;
  watcher.sessNum = 1;
  watcher.state = 6;
  watcher.clientID = 900;
  watcher.memLimit = 1 << 30;
  tSessionRec* table[1] = {&watcher};
  Sessions = table;
  MaxSessions = 1;
  auto told = [&watcher] {
    int n = 0;
    while (tTaskMsg* m = TakeTaskMsg(&watcher)) {
      n += m->code == kTaskMsgItemChanged ? 1 : 0;
      DisposeTaskMsg(m);
    }
    return n;
  };
  tOLink annDesk;
  const tClientRec ann = Entry("Ann", 1, 501, kStaff, &annDesk);
  EXPECT_EQ(ApplyNewUserModels(ann, ann.pgList, kModelApply, 1), 0);
  EXPECT_EQ(LinkItems(annDesk), 1);
  EXPECT_EQ(told(), 0);
  tOLink bobDesk;
  const tClientRec bob = Entry("Bob", 1, 502, kStaff, &bobDesk);
  EXPECT_EQ(ApplyNewUserModels(bob, bob.pgList, kModelApply, 0), 0);
  EXPECT_EQ(LinkItems(bobDesk), 1);
  EXPECT_EQ(told(), 1);
  Sessions = nullptr;
  MaxSessions = 0;
}

TEST_F(ModelTest, ChangingTheGroupListRemodelsTheUser) {
  FillModel();
  tOLink desk;
  const tClientRec ann = Entry("Ann", 1, 501, kStaff, &desk);
  ApplyModels(ann, ann.pgList, kModelApply, 0);
  EXPECT_EQ(LinkItems(desk), 1);
  uint8_t none[8] = {0};
  RemodelUser(ann, none);
  EXPECT_EQ(LinkItems(desk), 0);
  tClientRec outside = ann;
  outside.pgList[0] = 0;
  RemodelUser(outside, ann.pgList);
  EXPECT_EQ(LinkItems(desk), 1);
  // A new user gets the models of his groups.
  tOLink bobDesk;
  const tClientRec bob = Entry("Bob", 1, 502, kStaff, &bobDesk);
  EXPECT_EQ(ApplyNewUserModels(bob, bob.pgList, kModelApply, 1), 0);
  EXPECT_EQ(LinkItems(bobDesk), 1);
  EXPECT_EQ(BackLinks().size(), 2u);
}

TEST_F(ModelTest, TheApplyToAllPercentage) {
  struct Row {
    int32_t processed, users;
    int16_t percent;
  } rows[] = {{0, 0, 100}, {5, 0, 100}, {0, 4, 0}, {1, 4, 25}, {4, 4, 100}, {9, 4, 100},
              {1, 3, 33}, {-1, 3, 0}, {2000000, 2000001, 99}};
  for (const Row& row : rows) {
    EXPECT_EQ(ApplyModelPercent(row.processed, row.users), row.percent)
        << row.processed << "/" << row.users;
  }
}

// The run over every member: progress per member, the deleted link item unsubscribing everybody
// and then ignored, the administrator and gateways left alone.
void RunAll(ModelTest* test, const tOLink& model, std::vector<int16_t>* percents,
            std::string* last) {
  tApplyModelRun* run = nullptr;
  ASSERT_EQ(BeginApplyModel(model, &run), 0);
  ASSERT_NE(run, nullptr);
  int steps = 0;
  for (;;) {
    tProgressFields progress;
    const int more = ApplyModelNext(run, &progress);
    if (progress.percent >= 0) percents->push_back(progress.percent);
    *last = std::string(reinterpret_cast<char*>(progress.text + 1), progress.text[0]);
    if (more == 0) break;
    ASSERT_LT(++steps, 100) << "the run does not end";
  }
  (void)test;
}

TEST_F(ModelTest, ApplyToAllWithProgressAndADeletedLinkItem) {
  CtoPstrcpy(SysProfile.adminName, "admin");
  FillModel();
  tOLink annDesk, bobDesk, adminDesk, gateDesk;
  Entry("Ann", 1, 501, kStaff, &annDesk);
  Entry("Bob", 5, 502, kStaff, &bobDesk);
  Entry("admin", 1, 503, kStaff, &adminDesk);
  Entry("Gate", 4, 504, kStaff, &gateDesk);
  SysProfile.regularUsers = 2;
  SysProfile.remoteUsers = 1;
  std::vector<int16_t> percents;
  std::string last;
  RunAll(this, model_, &percents, &last);
  EXPECT_EQ(LinkItems(annDesk), 1);
  EXPECT_EQ(LinkItems(bobDesk), 1);
  EXPECT_EQ(LinkItems(adminDesk), 0);
  EXPECT_EQ(LinkItems(gateDesk), 0);
  EXPECT_TRUE(Listing(adminDesk).empty());
  EXPECT_TRUE(Listing(gateDesk).empty());
  ASSERT_FALSE(percents.empty());
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.back(), 100);
  for (const int16_t p : percents) EXPECT_LE(p, 100);

  // The administrator deletes the link item: the next run unsubscribes every member, then the
  // item is ignored.
  tOCB* model = Open(model_);
  ASSERT_NE(model, nullptr);
  tItemRec item;
  ASSERT_EQ(ReadItem(*model->ofr, 0, &item), 0);
  ASSERT_EQ(item.ObjType(), kObjConf);
  item.SetFlags(uint16_t(item.Flags() | 0x0010));
  ASSERT_EQ(WriteItem(*model->ofr, 0, &item), 0);
  Close(model);
  percents.clear();
  RunAll(this, model_, &percents, &last);
  EXPECT_EQ(LinkItems(annDesk), 0);
  EXPECT_EQ(LinkItems(bobDesk), 0);
  EXPECT_TRUE(BackLinks().empty());
  model = Open(model_);
  ASSERT_EQ(ReadItem(*model->ofr, 0, &item), 0);
  Close(model);
  EXPECT_EQ(item.Flags() & 0x0011, 0x0001);
  // The copies were not made twice.
  EXPECT_EQ(Tree(Listing(annDesk), "/Handbook/").size(), 3u);
}

TEST_F(ModelTest, ApplyToAllWhenThePostOfficeCountsNoUsers) {
  FillModel();
  tOLink annDesk, bobDesk;
  Entry("Ann", 1, 501, kStaff, &annDesk);
  Entry("Bob", 1, 502, kStaff, &bobDesk);
  SysProfile.regularUsers = 0;
  SysProfile.remoteUsers = 0;
  std::vector<int16_t> percents;
  std::string last;
  RunAll(this, model_, &percents, &last);
  ASSERT_FALSE(percents.empty());
  for (const int16_t p : percents) EXPECT_EQ(p, 100);
  EXPECT_EQ(LinkItems(annDesk), 1);
  EXPECT_EQ(LinkItems(bobDesk), 1);
}

TEST_F(ModelTest, AFolderThatIsNoModelStartsNoRun) {
  tApplyModelRun* run = nullptr;
  tOLink other = model_;
  other.link.dirID += 1000;
  ASSERT_EQ(BeginApplyModel(other, &run), 0);
  EXPECT_EQ(run, nullptr);
}

}  // namespace

namespace {

// A model link to a plain folder subscribes the member once, and removing the group takes the
// link away again (folders are found through the desktop, not a back-link file).
TEST_F(ModelTest, AFolderLinkIsSubscribedOnceAndRemoved) {
  tOLink shared = Link(0xD003, "Shared", kObjFolder);
  tOCB* made = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ObjCreate(&shared, nullptr, &made, &index, 0, 0), 0);
  shared = made->ofr->link;
  Close(made);
  tOCB* model = Open(model_);
  ASSERT_NE(model, nullptr);
  tItemRec link;
  int32_t statsEvent = 0;
  ASSERT_EQ(NewItemRec(kObjFolder, PStr("Shared").b, nullptr, model->ofr->Dir(), &link,
                       &statsEvent, 0, 0),
            0);
  link.SetLink(shared.link);
  link.SetObjType(kObjFolder);
  link.SetFlags(uint16_t(link.Flags() | 0x1000));
  ASSERT_EQ(SetModelItemMode(&link, kModelSubscribe), 0);
  ASSERT_EQ(DefaultAddItem(model, &link, &index, 0), 0);
  Close(model);
  tOLink desk;
  const tClientRec ann = Entry("Ann", 1, 501, kStaff, &desk);
  auto links = [&] {
    int n = 0;
    for (const std::string& line : Listing(desk)) n += line.rfind("/Shared|", 0) == 0 ? 1 : 0;
    return n;
  };
  ASSERT_EQ(ApplyModelToUser(kStaff, ann, kModelApply, 0), 0);
  EXPECT_EQ(links(), 1);
  ASSERT_EQ(ApplyModelToUser(kStaff, ann, kModelApply, 0), 0);
  EXPECT_EQ(links(), 1);
  ASSERT_EQ(ApplyModelToUser(kStaff, ann, kModelRemove, 0), 0);
  EXPECT_EQ(links(), 0);
}

}  // namespace

namespace {

// A group whose field 1291 is 2 gives a member's bare desktop the model folder's forms data and
// window placement; a desktop that has its own keeps them.
TEST_F(ModelTest, TheModelsLookGoesToABareDesktop) {
  tGroupPrivs record;
  record.kind = kPGKindPrivilege;
  record.field1291 = 2;
  ASSERT_EQ(UpdatePGRec(PStr("Staff").b, &record, 0, 0), 0);
  const std::vector<uint8_t> forms = {0x03, 0xE8, 0x00, 0x04, 0x00, 0x07, 0x00, 0x2A};
  const uint8_t placement[10] = {1, 0, 2, 0, 9, 0, 4, 0, 5, 0};
  tOCB* model = Open(model_);
  ASSERT_NE(model, nullptr);
  int32_t base = 0, length = 0;
  tSM* data = nullptr;
  ASSERT_EQ(LoadFormsData(model, &base, &length, nullptr, &data), 0);
  ASSERT_EQ(smWrite(data, base, int32_t(forms.size()), length, forms.data()), 0);
  SetFormsDataLength(model, int32_t(forms.size()));
  std::memcpy(model->ofr->Dir()->bytes + 550, placement, 10);
  model->ofr->dirty |= 1;
  Close(model);
  tOLink annDesk, bobDesk;
  const tClientRec ann = Entry("Ann", 1, 501, kStaff, &annDesk);
  const tClientRec bob = Entry("Bob", 1, 502, kStaff, &bobDesk);
  // Bob's desktop has a placement of its own.
  tOCB* desk = Open(bobDesk);
  ASSERT_NE(desk, nullptr);
  desk->ofr->Dir()->SetU16(554, 3);
  desk->ofr->dirty |= 1;
  Close(desk);
  ASSERT_EQ(ApplyModelToUser(kStaff, ann, kModelApply, 0), 0);
  ASSERT_EQ(ApplyModelToUser(kStaff, bob, kModelApply, 0), 0);
  FlushVolumes();
  desk = Open(annDesk);
  ASSERT_NE(desk, nullptr);
  EXPECT_EQ(std::memcmp(desk->ofr->Dir()->bytes + 550, placement, 10), 0);
  ASSERT_EQ(LoadFormsData(desk, &base, &length, nullptr, &data), 0);
  ASSERT_EQ(length, int32_t(forms.size()));
  EXPECT_EQ(std::vector<uint8_t>(smBytes(data) + base, smBytes(data) + base + length), forms);
  Close(desk);
  desk = Open(bobDesk);
  ASSERT_NE(desk, nullptr);
  EXPECT_EQ(desk->ofr->Dir()->U16(554), 3);
  EXPECT_EQ(desk->ofr->Dir()->U16(550), 0);
  Close(desk);
}

}  // namespace

namespace {

// A calendar in the model gives a member with a profile his one calendar, recorded in the
// profile; a member who has one, or has no profile, gets none.
TEST_F(ModelTest, ACalendarIsMadeOnceAndRecordedInTheProfile) {
  tOCB* model = Open(model_);
  ASSERT_NE(model, nullptr);
  Close(Make(model, kObjFolder, "Calendar"));
  Close(model);
  tOLink annDesk, bobDesk;
  const tClientRec ann = Entry("Ann", 1, 501, kStaff, &annDesk);
  const tClientRec bob = Entry("Bob", 1, 502, kStaff, &bobDesk);
  tUserProfile profile{};
  ASSERT_EQ(RWUserProf(annDesk.link.volume, annDesk.link.dirID, 0, &profile, nullptr,
                       kUPIONoTable, nullptr),
            0);
  auto calendars = [&](const tOLink& desk) {
    int n = 0;
    for (const std::string& line : Listing(desk))
      n += line == "/Calendar|" + std::to_string(kObjConf) + "|21" ? 1 : 0;
    return n;
  };
  ASSERT_EQ(ApplyModelToUser(kStaff, ann, kModelApply, 0), 0);
  ASSERT_EQ(ApplyModelToUser(kStaff, bob, kModelApply, 0), 0);
  EXPECT_EQ(calendars(annDesk), 1);
  EXPECT_EQ(calendars(bobDesk), 0);  // no profile to record it in
  ASSERT_EQ(RWUserProf(annDesk.link.volume, annDesk.link.dirID, 1, &profile, nullptr,
                       kUPIONoTable, nullptr),
            0);
  int16_t volume = 0;
  int32_t dirID = 0;
  std::memcpy(&volume, profile.bytes + 186, 2);
  std::memcpy(&dirID, profile.bytes + 188, 4);
  EXPECT_EQ(volume, annDesk.link.volume);
  EXPECT_NE(dirID, 0);
  EXPECT_NE(dirID, annDesk.link.dirID);
  // Applied again, the profile says he has his calendar.
  ASSERT_EQ(ApplyModelToUser(kStaff, ann, kModelApply, 0), 0);
  EXPECT_EQ(calendars(annDesk), 1);
}

}  // namespace

namespace {

// The items of the container as "name|dirID" strings.
std::vector<std::string> Items(tOCB* ocb) {
  std::vector<std::string> out;
  int32_t count = 0;
  EXPECT_EQ(ItemCount(ocb->ofr, &count), 0);
  for (int32_t i = 0; i < count; ++i) {
    tItemRec item;
    EXPECT_EQ(ReadItem(*ocb->ofr, uint32_t(i), &item), 0);
    const uint8_t* name = item.Name();
    out.push_back(std::string(reinterpret_cast<const char*>(name + 1), name[0]) + "|" +
                  std::to_string(item.Link().dirID));
  }
  return out;
}

// A deleted group's model folder goes: what it held is deleted, the folder and its item in the
// groups folder take another name, and a later model of the same number is a new, empty folder.
// A model link naming the groups folder itself is left alone. The model folder is known as one
// (item creation refuses conferences in it).
TEST_F(ModelTest, ADeletedGroupsModelGoesAndTheNextOneStartsEmpty) {
  tOCB* model = Open(model_);
  ASSERT_NE(model, nullptr);
  tOCB* projects = Make(model, kObjFolder, "Projects");
  ASSERT_NE(projects, nullptr);
  tOLink projectsLink = projects->ofr->link;
  Close(projects);
  Close(model);
  EXPECT_EQ(ObjServices().isModelFolder, &IsModelFolder);
  EXPECT_EQ(IsModelFolder(model_), 1);
  EXPECT_EQ(IsModelFolder(projectsLink), 0);

  tOLink groups;
  GetGroupsLink(&groups);
  const std::string modelItem = "PG.3|" + std::to_string(model_.link.dirID);
  tOCB* folder = Open(groups);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(Items(folder), std::vector<std::string>{modelItem});
  Close(folder);
  tPGLink self;
  self.volume = groups.link.volume;
  self.dirID = groups.link.dirID;
  EXPECT_EQ(DeleteModel(PStr("Staff").b, kStaff, self), 0);
  EXPECT_EQ(Listing(groups), (std::vector<std::string>{"/PG.3|2|0", "/PG.3/Projects|2|0"}));

  DeletePrivGroup(PStr("Staff").b, 1);
  folder = Open(groups);
  ASSERT_NE(folder, nullptr);
  const std::vector<std::string> items = Items(folder);
  Close(folder);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].rfind("PG.3-", 0), 0u) << items[0];
  EXPECT_NE(items[0].find("|" + std::to_string(model_.link.dirID)), std::string::npos);
  tOCB* gone = nullptr;
  EXPECT_NE(ObjOpen(&projectsLink, &gone, fsReadWrite, 0, 0), 0);
  EXPECT_EQ(gone, nullptr);

  tOLink fresh;
  ASSERT_EQ(CheckMakeModel(PStr("Staff").b, &fresh, kStaff, 1), 0);
  EXPECT_NE(fresh.link.dirID, model_.link.dirID);
  EXPECT_TRUE(Listing(fresh).empty());
}

}  // namespace

namespace {

// A privilege group's form renamed: the group's directory entry (its CID kept) and the group
// table's name follow it; the old name finds nothing. A name another entry holds is refused.
TEST_F(ModelTest, AGroupsFormRenamedRenamesItsEntryAndTheGroup) {
  tItemRec item;
  item.SetObjType(kObjFormDoc);
  item.SetKindWord(124);
  uint32_t cid = 0;
  ASSERT_EQ(RenameDirEntry(item, PStr("Staff").b, PStr("Crew").b, 0x42010, 0x11, nullptr, &cid),
            0);
  EXPECT_EQ(cid, 400u);
  EXPECT_EQ(NameToPGNum(PStr("Crew").b), kStaff);
  EXPECT_EQ(NameToPGNum(PStr("Staff").b), -1);
  for (const char* name : {"Crew", "Staff"}) {
    tClientRec found{};
    int32_t match = 0;
    ASSERT_EQ(FindUser(PStr(name).b, &match, &found, 0x42010), 0);
    EXPECT_EQ(match, name[0] == 'C' ? 1 : 0) << name;
    if (match == 1) {
      EXPECT_EQ(found.cid, 400);
      EXPECT_EQ(CRKind(found), kPGKindPrivilege);
      EXPECT_EQ(GetIndexPG(found.pgList, 0), kStaff);
    }
  }
  Entry("Ann", 1, 501, kStaff, nullptr);
  EXPECT_EQ(RenameDirEntry(item, PStr("Crew").b, PStr("Ann").b, 0x42010, 0x11, nullptr, &cid),
            1080);
  EXPECT_EQ(NameToPGNum(PStr("Crew").b), kStaff);
}

}  // namespace

namespace {

// What the sessions were told: "operation:cid" per directory line pushed.
std::vector<std::string> gPushed;

class RelatedEntries : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    gPushed.clear();
    tRetrServices services;
    services.syncLine = [](int32_t operation, int16_t, const tClientRec& record, uint8_t* text,
                           int32_t) -> int32_t {
      gPushed.push_back(std::to_string(operation) + ":" + std::to_string(record.cid));
      text[0] = 'x';
      return 1;
    };
    SetRetrServices(services);
    watcher_.state = kSessLoggedIn;
    watcher_.loginOptions = kLoginWantsDirLines;
    table_[0] = &watcher_;
    Sessions = table_;
    MaxSessions = 1;
    tOLink lists = Link(0xD003, "Lists", kObjFolder);
    int32_t index = -1;
    ASSERT_EQ(ObjCreate(&lists, nullptr, &lists_, &index, 0, 0), 0);
    lists_->access = 0xFFFFFFFF;
  }
  void TearDown() override {
    if (lists_ != nullptr) Close(lists_);
    while (tTaskMsg* message = TakeTaskMsg(&watcher_)) DisposeTaskMsg(message);
    Sessions = nullptr;
    MaxSessions = 0;
    SetRetrServices(tRetrServices{});
    ModelTest::TearDown();
  }
  // A form document of the form in the lists folder.
  int32_t AddForm(const std::string& name, uint16_t form) {
    tItemRec item;
    item.SetObjType(kObjFormDoc);
    item.SetKindWord(form);
    item.SetName(PStr(name.c_str()).b);
    tDiskLink link = lists_->ofr->link.link;
    const std::string file = "F" + std::to_string(++files_);
    link.name[0] = uint8_t(file.size());
    std::memcpy(link.name + 1, file.data(), file.size());
    item.SetLink(link);
    int32_t number = -1;
    EXPECT_EQ(AddItem(lists_, &number, &item, 0), 0);
    return number;
  }
  // A mail list's entry at home in the folder (null: the lists folder).
  void MailList(const std::string& name, const std::string& userID, int32_t cid,
                const tOLink* home) {
    tClientRec r{};
    r.kind = 12;
    r.flags = kCRHasExtension;
    r.cid = cid;
    r.lastName[0] = uint8_t(name.size());
    std::memcpy(r.lastName + 1, name.data(), name.size());
    r.userID[0] = uint8_t(userID.size());
    std::memcpy(r.userID + 1, userID.data(), userID.size());
    const tDiskLink at = home != nullptr ? home->link : lists_->ofr->link.link;
    r.homeVolume = at.volume;
    r.homeFolder = at.dirID;
    ASSERT_EQ(AddDirectoryEntry(r), 0);
  }
  static int32_t Found(const char* userID) {
    tClientRec found{};
    int32_t match = 0;
    EXPECT_EQ(FindUser(PStr(userID).b, &match, &found, kODStandard), 0);
    return match == 1 ? found.cid : 0;
  }
  tItemRec Item(int32_t number) {
    tItemRec item;
    EXPECT_EQ(ReadItem(*lists_->ofr, uint32_t(number), &item), 0);
    return item;
  }

  tSessionRec watcher_;
  tSessionRec* table_[1] = {nullptr};
  tOCB* lists_ = nullptr;
  int files_ = 0;
};

// The lookups answer the one entry, none (1081) or several (1050); an item's entry is only the
// one at home in the item's folder.
TEST_F(RelatedEntries, AnEntryIsFoundByNameOrByItemAtItsHome) {
  MailList("Team", "Team", 700, nullptr);
  MailList("Team", "Team.2", 701, &conf_);
  MailList("Pair", "Pair.1", 702, nullptr);
  MailList("Pair", "Pair.2", 703, nullptr);
  struct Row {
    const char* name;
    int expected;
    int32_t cid;
  } rows[] = {{"Staff", 0, 400}, {"Team", 1050, 0}, {"Nobody", 1081, 0}, {"Pair", 1050, 0}};
  for (const Row& row : rows) {
    tClientRec entry{};
    EXPECT_EQ(FindNamedCR(PStr(row.name).b, kODStandard, &entry), row.expected) << row.name;
    if (row.expected == 0) EXPECT_EQ(entry.cid, row.cid) << row.name;
  }
  struct ItemRow {
    const char* name;
    int expected;
    int32_t cid;
  } items[] = {{"Team", 0, 700}, {"Pair", 1050, 0}, {"Staff", 1081, 0}, {"Nobody", 1081, 0}};
  for (const ItemRow& row : items) {
    tItemRec item = Item(AddForm(row.name, 118));
    tClientRec entry{};
    EXPECT_EQ(FindItemCR(item, &entry), row.expected) << row.name;
    if (row.expected == 0) EXPECT_EQ(entry.cid, row.cid) << row.name;
  }
}

// Deleting a group's form deletes the group and its entry (the group's number kept in the
// item); deleting a mail list's document deletes the list's entry at its home and leaves a list
// of the same name elsewhere. Each deletion is pushed to the sessions.
TEST_F(RelatedEntries, DeletedFormsTakeTheirGroupsAndListsEntries) {
  MailList("Team", "Team", 700, nullptr);
  MailList("Team", "Team.2", 701, &conf_);
  const int32_t group = AddForm("Staff", 124);
  const int32_t list = AddForm("Team", 118);
  ASSERT_EQ(Found("Staff"), 400);
  ASSERT_EQ(NameToPGNum(PStr("Staff").b), kStaff);

  EXPECT_EQ(DeleteMoveItem(group, lists_, kOpDelete, nullptr, kDelMovNoRightsCheck, 0, nullptr), 0);
  EXPECT_EQ(Found("Staff"), 0);
  EXPECT_EQ(NameToPGNum(PStr("Staff").b), -1);
  EXPECT_EQ(Item(group).OriginSiteID(), uint32_t(kStaff));
  EXPECT_EQ(gPushed, std::vector<std::string>{"2:400"});

  EXPECT_EQ(DeleteMoveItem(list, lists_, kOpDelete, nullptr, kDelMovNoRightsCheck, 0, nullptr), 0);
  EXPECT_EQ(Found("Team"), 0);
  EXPECT_EQ(Found("Team.2"), 701);
  EXPECT_EQ(gPushed, (std::vector<std::string>{"2:400", "2:700"}));
  // A list without an entry: the item still goes, nothing else is touched.
  const int32_t bare = AddForm("Other", 118);
  EXPECT_EQ(DeleteMoveItem(bare, lists_, kOpDelete, nullptr, kDelMovNoRightsCheck, 0, nullptr), 0);
  EXPECT_NE(Item(bare).Flags() & 0x0010, 0);
  EXPECT_EQ(Found("Team.2"), 701);
  EXPECT_EQ(gPushed.size(), 2u);
}

}  // namespace
