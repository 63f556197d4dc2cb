// Folder-tree copies: a user's folders made from a model with the user's variables in the names,
// both trees read back by the independent container and document readers; folders-only copies;
// the substitution data of a directory record; the walk's cycle check.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "formats/container_reader.h"
#include "postoffice/dir/odclient.h"
#include "pstrings.h"
#include "store/area/vardata.h"
#include "store/copy/copyobj.h"
#include "store/item/itemrecs.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/qvtree/qvtree.h"
#include "store/record/formdata.h"
#include "postoffice/server/pohelpers.h"
#include "storepo.h"
#include "storetree.h"

namespace {

class CopyTrees : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    ASSERT_EQ(storetree::CreateTree(&tree_), 0);
    tOLink link = tree_.desktop;
    ASSERT_EQ(ObjOpen(&link, &desktop_, fsReadWrite, 0, 0), 0);
    desktop_->access = 0xFFFFFFFF;
  }
  void TearDown() override {
    if (desktop_ != nullptr) {
      EXPECT_EQ(CloseObj(desktop_, kCloseListNone), 0);
    }
    FlushVolumes();
    StorePOTest::TearDown();
  }
  // A new item of the type and name in the open container, left open (access granted).
  tOCB* Make(tOCB* parent, uint16_t type, const std::string& name) {
    tOCB* p = parent;
    tOCB* made = nullptr;
    int32_t index = -1;
    EXPECT_EQ(ItemCreate(type, PStr(name.c_str()).b, 0, &p, &index, &made, nullptr, 0, nullptr,
                         nullptr, 0),
              0)
        << name;
    if (made != nullptr) made->access = 0xFFFFFFFF;
    return made;
  }
  void Close(tOCB* ocb) { EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0); }

  // The model: "Model" with a message and two folders, one of them holding a message.
  void MakeModel() {
    tOCB* model = Make(desktop_, kObjFolder, "Model");
    ASSERT_NE(model, nullptr);
    tOCB* notes = Make(model, kObjFolder, "#7001{x} #7003 notes");
    tOCB* plan = Make(notes, kObjMessage, "Plan for #7003{} at #9{home}");
    Close(plan);
    Close(notes);
    tOCB* empty = Make(model, kObjFolder, "Empty #7002");
    Close(empty);
    tOCB* welcome = Make(model, kObjMessage, "Welcome #7001, \\#1");
    Close(welcome);
    Close(model);
    target_ = Make(desktop_, kObjFolder, "Users");
    ASSERT_NE(target_, nullptr);
  }
  static tClientRec Ada() {
    tClientRec record{};
    record.kind = 1;
    record.cid = 42;
    std::memcpy(record.firstName, "\x03" "Ada", 4);
    std::memcpy(record.lastName, "\x08" "Lovelace", 9);
    std::memcpy(record.initials, "\x02" "AL", 3);
    std::memcpy(record.userID, "\x03" "ada", 4);
    return record;
  }
  // The desktop's item of the name.
  tItemRec ItemNamed(tOCB* container, const std::string& name) {
    int32_t count = 0;
    EXPECT_EQ(ItemCount(container->ofr, &count), 0);
    for (int32_t i = 0; i < count; ++i) {
      tItemRec item;
      EXPECT_EQ(ReadItem(*container->ofr, uint32_t(i), &item), 0);
      if (Text(item.Name()) == name) return item;
    }
    ADD_FAILURE() << "no item " << name;
    return tItemRec{};
  }
  // The tree below the container as "path|type" lines, each container read by the independent
  // reader from its file (items in stored order).
  void Listing(const tOLink& link, const std::string& path, std::vector<std::string>* out) {
    tOLink open = link;
    tOCB* ocb = nullptr;
    ASSERT_EQ(ObjOpen(&open, &ocb, fsReadWrite, 0, 0), 0) << path;
    const std::string file = Native(ocb->ofr);
    std::vector<std::pair<tOLink, std::string>> subs;
    int32_t count = 0;
    ASSERT_EQ(ItemCount(ocb->ofr, &count), 0);
    std::vector<tItemRec> items(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) ASSERT_EQ(ReadItem(*ocb->ofr, uint32_t(i), &items[size_t(i)]), 0);
    Close(ocb);
    FlushVolumes();
    auto lines = qvs_test::ReadContainerFile(file);
    ASSERT_EQ(lines.count("error"), 0u) << lines["error"];
    ASSERT_EQ(lines["items.count"], std::to_string(count));
    for (int32_t i = 0; i < count; ++i) {
      const std::string p = "item[" + std::to_string(i) + "]";
      std::string name = lines[p + ".name"];
      if (name.size() >= 2) name = name.substr(1, name.size() - 2);
      const std::string entry = path + "/" + name + "|" + lines[p + ".type"];
      out->push_back(entry);
      const uint16_t type = items[size_t(i)].ObjType();
      if (ObjHasProp(type, kPropContainer)) {
        tOLink sub;
        MakeOLink(items[size_t(i)].Link(), type, &sub);
        Listing(sub, path + "/" + name, out);
      }
    }
  }
  storetree::Created tree_;
  tOCB* desktop_ = nullptr;
  tOCB* target_ = nullptr;
};

TEST_F(CopyTrees, AUsersFoldersFromTheModelWithTheVariablesSubstituted) {
  MakeModel();
  tItemRec modelItem = ItemNamed(desktop_, "Model");
  tOLink modelLink;
  MakeOLink(modelItem.Link(), kObjFolder, &modelLink);
  tOCB* model = nullptr;
  ASSERT_EQ(ObjOpen(&modelLink, &model, fsReadWrite, 0, 0), 0);
  model->access = 0xFFFFFFFF;
  // The model's own item carries the user's name in the copy.
  tItemRec top = modelItem;
  ASSERT_EQ(SetItemDataStr(&top, 8010, PStr("#7003{x}'s desk").b), 0);
  const tClientRec ada = Ada();
  ASSERT_EQ(CopyTree(model, target_, nullptr, &top, 0, &ada), 0);
  Close(model);
  const tOLink targetLink = target_->ofr->link;
  Close(target_);
  FlushVolumes();

  std::vector<std::string> copy, original;
  Listing(targetLink, "", &copy);
  Listing(modelLink, "/Lovelace's desk", &original);
  const std::vector<std::string> expected = {
      "/Lovelace's desk|" + std::to_string(kObjFolder),
      "/Lovelace's desk/Ada Lovelace notes|" + std::to_string(kObjFolder),
      "/Lovelace's desk/Ada Lovelace notes/Plan for Lovelace at home|" + std::to_string(kObjMessage),
      "/Lovelace's desk/Empty AL|" + std::to_string(kObjFolder),
      "/Lovelace's desk/Welcome Ada, #1|" + std::to_string(kObjMessage),
  };
  EXPECT_EQ(copy, expected);
  // The model itself is unchanged: the same shape with its variables still in the names.
  ASSERT_EQ(original.size(), expected.size() - 1);
  EXPECT_EQ(original[0], "/Lovelace's desk/#7001{x} #7003 notes|" + std::to_string(kObjFolder));
}

TEST_F(CopyTrees, FoldersOnlyCopiesNoDocuments) {
  MakeModel();
  tItemRec modelItem = ItemNamed(desktop_, "Model");
  tOLink modelLink;
  MakeOLink(modelItem.Link(), kObjFolder, &modelLink);
  tOCB* model = nullptr;
  ASSERT_EQ(ObjOpen(&modelLink, &model, fsReadWrite, 0, 0), 0);
  model->access = 0xFFFFFFFF;
  const tClientRec ada = Ada();
  ASSERT_EQ(CopyTree(model, target_, nullptr, &modelItem, kCopyFoldersOnly, &ada), 0);
  Close(model);
  const tOLink targetLink = target_->ofr->link;
  Close(target_);
  std::vector<std::string> copy;
  Listing(targetLink, "", &copy);
  const std::vector<std::string> expected = {
      "/Model|" + std::to_string(kObjFolder),
      "/Model/Ada Lovelace notes|" + std::to_string(kObjFolder),
      "/Model/Empty AL|" + std::to_string(kObjFolder),
  };
  EXPECT_EQ(copy, expected);
}

TEST_F(CopyTrees, SubstitutionDataOfADirectoryRecord) {
  const tClientRec ada = Ada();
  uint8_t data[kSubstDataMax];
  int32_t length = 0;
  GetGlobalSubstituteData(data, &length, &ada);
  ASSERT_GT(length, 0);
  ASSERT_LE(length, kSubstDataMax);
  EXPECT_EQ(ValidateFormData(data, length), 0);
  std::map<uint16_t, std::vector<uint8_t>> fields;
  const uint8_t* record = data;
  int32_t remaining = length;
  while (remaining > 0) {
    uint16_t id = 0;
    uint32_t valueLength = 0;
    const uint8_t* value = nullptr;
    record = GetNextFormRec(record, &remaining, &id, &valueLength, &value);
    ASSERT_NE(record, nullptr);
    fields[id] = std::vector<uint8_t>(value, value + valueLength);
  }
  for (uint16_t id : {7001, 7002, 7003, 7006, 7100, 7101, 7102, 5004}) {
    EXPECT_EQ(fields.count(id), 1u) << id;
  }
  EXPECT_EQ(fields[7001], (std::vector<uint8_t>{0, 0, 3, 'A', 'd', 'a'}));
  EXPECT_EQ(fields[7002], (std::vector<uint8_t>{0, 0, 2, 'A', 'L'}));
  EXPECT_EQ(fields[7006], (std::vector<uint8_t>{0, 14, 0, 0, 0, 42}));
  // Without a record only the name, date, time and group fields, the name empty.
  GetGlobalSubstituteData(data, &length, nullptr);
  EXPECT_EQ(ValidateFormData(data, length), 0);
  EXPECT_EQ(data[0] << 8 | data[1], 7100);
  EXPECT_EQ(data[6], 0);
}

// A folder that holds a link to an ancestor of itself: the walk does not follow it.
int CountFolders(int32_t /*depth*/, int32_t entering, tOCB*, tOCB*, tItemRec*, void* caller,
                 uint32_t) {
  if (entering != 0) ++*static_cast<int*>(caller);
  return 0;
}

TEST_F(CopyTrees, TheWalkPassesOverAFolderAlreadyOnItsStack) {
  tOCB* top = Make(desktop_, kObjFolder, "Top");
  ASSERT_NE(top, nullptr);
  tOCB* inner = Make(top, kObjFolder, "Inner");
  ASSERT_NE(inner, nullptr);
  // An item in Inner whose link is Top's folder: a cycle.
  tItemRec loop;
  loop.SetObjType(kObjFolder);
  loop.SetLink(top->ofr->link.link);
  loop.SetName(PStr("Back to top").b);
  int32_t index = -1;
  ASSERT_EQ(DefaultAddItem(inner, &loop, &index, 0), 0);
  Close(inner);
  int folders = 0;
  tTreeStack stack;
  tItemRec topItem = ItemNamed(desktop_, "Top");
  EXPECT_EQ(QVTreeWalk(&stack, top, desktop_, &topItem, CountFolders, nullptr, &folders, 0), 0);
  EXPECT_EQ(folders, 2);
  EXPECT_EQ(stack.depth, 0);
  Close(top);
}

// A folder whose forms data hold rules: its "Rules" folder is copied beside the copy's file with
// the rules in it, and the copy's rules are compiled once, when the rules folder is complete.
struct Compiled {
  int calls = 0;
  uint16_t subtype = 0;
  int32_t items = -1;
};
Compiled gCompiled;
int CountCompile(tOCB* rules) {
  ++gCompiled.calls;
  gCompiled.subtype = rules->ofr->Dir()->Subtype();
  int32_t count = 0;
  (void)ItemCount(rules->ofr, &count);
  gCompiled.items = count;
  return 0;
}

TEST_F(CopyTrees, TheRulesFolderTravelsAndCompilesOnce) {
  tOCB* model = Make(desktop_, kObjFolder, "Filed");
  ASSERT_NE(model, nullptr);
  model->ofr->Dir()->bytes[682] = 1;
  model->ofr->dirty |= 1;
  tOLink rulesLink = Link(model->ofr->link.link.dirID, "Rules", kObjFolder);
  tOCB* rules = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ObjCreate(&rulesLink, nullptr, &rules, &index, 0, kRulesSubtype), 0);
  rules->access = 0xFFFFFFFF;
  tOCB* rule = Make(rules, kObjMessage, "Rule one");
  Close(rule);
  Close(rules);
  target_ = Make(desktop_, kObjFolder, "Users");
  ASSERT_NE(target_, nullptr);
  gCompiled = Compiled{};
  tTreeCopyServices services;
  services.compileRules = CountCompile;
  SetTreeCopyServices(services);
  tItemRec modelItem = ItemNamed(desktop_, "Filed");
  ASSERT_EQ(CopyFolder(model, target_, &modelItem, 0), 0);
  SetTreeCopyServices(tTreeCopyServices{});
  Close(model);
  EXPECT_EQ(gCompiled.calls, 1);
  EXPECT_EQ(gCompiled.subtype, kRulesSubtype);
  EXPECT_EQ(gCompiled.items, 1);
  // The copy holds no item for the rules folder; the folder sits beside the copy's file.
  tItemRec copied = ItemNamed(target_, "Filed");
  const tOLink targetLink = target_->ofr->link;
  Close(target_);
  std::vector<std::string> listing;
  Listing(targetLink, "", &listing);
  EXPECT_EQ(listing, (std::vector<std::string>{"/Filed|" + std::to_string(kObjFolder)}));
  int32_t rulesDir = copied.Link().dirID;
  ASSERT_EQ(GetDirID(1, &rulesDir, PStr("Rules").b, 0), 0);
  EXPECT_NE(rulesDir, rulesLink.link.dirID);
  std::vector<std::string> inRules;
  Listing(Link(rulesDir, "KRInfo", kObjFolder), "", &inRules);
  EXPECT_EQ(inRules, (std::vector<std::string>{"/Rule one|" + std::to_string(kObjMessage)}));
}

std::string gPrinted;
int KeepPrinted(const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  gPrinted += text;
  return 0;
}

// A folder copied into a folder that already holds items keeps the source's settings but gets
// none of its forms data or access list.
TEST_F(CopyTrees, CopyIntoANonEmptyFolderTakesOnlyTheSettings) {
  tOCB* source = Make(desktop_, kObjFolder, "Source");
  ASSERT_NE(source, nullptr);
  uint8_t acl[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  tVarData change;
  change.kind = kVarACL;
  change.offset = int32_t(VarDataOffset(*source->ofr->Dir(), kVarACL));
  change.delta = 16;
  change.length = 16;
  change.data = acl;
  ASSERT_EQ(AccommodateVarData(source->ofr, change), 0);
  source->ofr->Dir()->SetU32(534, 86400u * 3);
  tOCB* full = Make(desktop_, kObjFolder, "Full");
  ASSERT_NE(full, nullptr);
  tOCB* inside = Make(full, kObjMessage, "Already here");
  Close(inside);
  gPrinted.clear();
  gPrintfHook = KeepPrinted;
  const int copied = CopyObject(source, desktop_, &full, 0x0030, 0, nullptr, nullptr, nullptr);
  gPrintfHook = nullptr;
  ASSERT_EQ(copied, 0);
  const bool printed = gPrinted.find("ObjCopy: Cannot copy into non-empty folder") != std::string::npos;
  EXPECT_TRUE(printed);
  EXPECT_EQ(full->ofr->Dir()->ACLCount(), 0);
  EXPECT_EQ(full->ofr->Dir()->ExpiryPeriod(), 86400u * 3);
  const std::string file = Native(full->ofr);
  Close(full);
  Close(source);
  FlushVolumes();
  auto lines = qvs_test::ReadContainerFile(file);
  ASSERT_EQ(lines.count("error"), 0u) << lines["error"];
  EXPECT_EQ(lines["acl.count"], "0");
  EXPECT_EQ(lines["items.count"], "1");
}

}  // namespace

namespace {

// A folder copied into itself or into one of its sub-folders is refused before anything is
// written: the whole tree stays as it was.
TEST_F(CopyTrees, CopyIntoItselfOrItsOwnSubFolderIsRefused) {
  MakeModel();
  Close(target_);
  target_ = nullptr;
  tItemRec modelItem = ItemNamed(desktop_, "Model");
  tOLink modelLink;
  MakeOLink(modelItem.Link(), kObjFolder, &modelLink);
  std::vector<std::string> before;
  Listing(modelLink, "", &before);
  for (const char* into : {"", "#7001{x} #7003 notes", "Empty #7002"}) {
    SCOPED_TRACE(into);
    tOCB* model = nullptr;
    tOLink open = modelLink;
    ASSERT_EQ(ObjOpen(&open, &model, fsReadWrite, 0, 0), 0);
    model->access = 0xFFFFFFFF;
    tOCB* target = model;
    if (into[0] != '\0') {
      tItemRec sub = ItemNamed(model, into);
      tOLink subLink;
      MakeOLink(sub.Link(), kObjFolder, &subLink);
      ASSERT_EQ(ObjOpen(&subLink, &target, fsReadWrite, 0, 0), 0);
      target->access = 0xFFFFFFFF;
    }
    const tClientRec ada = Ada();
    EXPECT_EQ(CopyTree(model, target, nullptr, &modelItem, 0, &ada), kCopyIntoItself);
    EXPECT_EQ(CopyFolder(model, target, &modelItem, 0), kCopyIntoItself);
    if (target != model) Close(target);
    Close(model);
  }
  std::vector<std::string> after;
  Listing(modelLink, "", &after);
  EXPECT_EQ(after, before);
}

}  // namespace
