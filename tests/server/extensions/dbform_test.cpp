// The extension of an opened form document: the search form, the service-monitor forms, and a
// query form addressed to its extension by the first "To" recipient's name.
#include "extensions/host/dbform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/text/zqstring.h"
#include "extensions/host/dbcallbacks.h"
#include "extensions/host/dbhost.h"
#include "extensions/trans/dbhitlist.h"
#include "postoffice/server/voltable.h"
#include "seams/server/engineseam.h"
#include "store/item/itemrecs.h"
#include "store/names/stuffname.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/storepo.h"
#include "store/storetree.h"

namespace {

struct FormCase {
  uint16_t formID;
  const char* to;  // the first "To" recipient; null for none
  int rc;
  int slot;        // the slot chosen (rc 0)
  int16_t search;
};

class DBForm : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    ASSERT_EQ(storetree::CreateTree(&tree_), 0);
    DBResetForTests();
    CtoPstrcpy(DBExtensions[0].name, kDBSearchName);
    CtoPstrcpy(DBExtensions[1].name, "Monitor.DLL");
    CtoPstrcpy(DBExtensions[2].name, "MyExt.DLL");
    NDBExtensions = 3;
  }
  void TearDown() override {
    DBResetForTests();
    StorePOTest::TearDown();
  }
  storetree::Created tree_;
};

TEST_F(DBForm, TheFormChoosesItsExtension) {
  const FormCase cases[] = {
      {8000, nullptr, 0, 0, 1},  // the search form: the built-in search, with the search mark
      {7903, nullptr, 0, 1, 0},  // a service-monitor form: slot 1
      {8900, "MyExt", 0, 1, 0},
      {7950, "MyExt", 0, 2, 0},  // a query form names its extension's library
      {7950, "myext.dll", 0, 2, 0},
      {7950, "Other", 1069, 0, 0},  // no loaded extension of that name
      {7950, "../MyExt", 1069, 0, 0},
      {7950, nullptr, 1069, 0, 0},  // no "To" recipient
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const FormCase& c = cases[i];
    SCOPED_TRACE(i);
    tOLink link = tree_.message;
    tOCB* form = nullptr;
    ASSERT_EQ(ObjOpen(&link, &form, fsReadWrite, 0, 0), 0);
    form->access = 0xFFFFFFFF;
    form->ofr->Doc()->SetFormID(c.formID);
    if (c.to != nullptr) {
      tNameID name = storepo::NameRecord(c.to, 0, 1);
      ASSERT_EQ(StuffName(form, kPartTo, 0, &name, kNameInsert, nullptr), 0);
    }
    tDBExtension* ext = nullptr;
    int16_t search = -1;
    EXPECT_EQ(DBGetExtPtr(form, &ext, &search), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(ext, &DBExtensions[c.slot]);
      EXPECT_EQ(search, c.search);
    } else {
      EXPECT_EQ(ext, nullptr);  // untouched
      EXPECT_EQ(search, -1);
    }
    if (c.to != nullptr) {
      tNameID gone;
      ASSERT_EQ(StuffName(form, kPartTo, 0, &gone, kNameDelete, nullptr), 0);
    }
    ASSERT_EQ(CloseObj(form, kCloseListNone), 0);
  }
}

// A file's specifier from its native path and the path back from the specifier; a folder that
// does not exist answers an error with the output text empty.
TEST_F(DBForm, FileSpecifiersAndPaths) {
  tDBFSSpec spec{};
  spec.vRefNum = tree_.message.link.volume > 0 ? VolIDtoVRef(tree_.message.link.volume) : tree_.message.link.volume;
  spec.dirID = tree_.message.link.dirID;
  std::memcpy(spec.name, tree_.message.link.name, size_t(tree_.message.link.name[0]) + 1);
  uint8_t path[256] = {0};
  ASSERT_EQ(DBGetData(DBCode("dbFP"), &spec, path, int32_t(sizeof path)), 0);
  ASSERT_GT(path[0], spec.name[0]);
  tDBFSSpec back{};
  ASSERT_EQ(DBGetData(DBCode("dbPF"), path, &back, int32_t(sizeof back)), 0);
  EXPECT_EQ(+back.dirID, +spec.dirID);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back.name + 1), back.name[0]),
            std::string(reinterpret_cast<char*>(spec.name + 1), spec.name[0]));
  EXPECT_EQ(+back.objectType, 5);
  tDBFSSpec missing = spec;
  missing.dirID = 0x7FFF0000;
  std::memset(path, 0xEE, sizeof path);
  EXPECT_NE(DBGetData(DBCode("dbFP"), &missing, path, int32_t(sizeof path)), 0);
  EXPECT_EQ(path[0], 0);
}

// ---- Query forms ----

std::vector<int16_t> gSelectors;
int16_t gFailSelector = -1;  // the selector that answers 1017
std::vector<int16_t> gReplies;

void QueryExtension(tDBParamBlock* block) {
  gSelectors.push_back(block->selector);
  block->rc = block->selector == gFailSelector ? 1017 : 0;
  if (block->selector == kDBSelNewTrans) block->transID = 70;
  if (block->selector == kDBSelGetStatus) block->area.status.availCode = 1;
  if (block->selector == kDBSelObjAvail) block->area.avail.status = kDBStatusNothing;
}

struct QueryCase {
  const char* what;
  uint32_t build;      // the client's
  uint32_t flags;      // the extension's
  const char* to;      // the form's first recipient
  uint32_t access;     // the opened form's
  int rc;
  bool hitList;        // a hit list to open in the form's place
  std::vector<int16_t> selectors;
  std::vector<int16_t> replies;
};

TEST_F(DBForm, AQueryFormRunsItsTransactionAtItsOpen) {
  // New transaction, begin, the document's body as a part, execute, status.
  const std::vector<int16_t> run = {kDBSelNewTrans, kDBSelBeginTrans, kDBSelHandlePart,
                                    kDBSelExecute, kDBSelGetStatus};
  const QueryCase cases[] = {
      {"a new client: the hit list opens instead", 7131, kDBFlagAPI2, "MyExt", 0, 1068, true, run,
       {}},
      {"a client up to 7130: 1068, the hit list announced", 7130, kDBFlagAPI2, "MyExt", 0, 1068,
       false, run, {60}},
      {"the first interface: sent later", 7131, 0, "MyExt", 0, 0, false, {}, {}},
      {"no such extension: a plain document", 7131, kDBFlagAPI2, "Other", 0, 0, false, {}, {}},
      {"marked 0x20: nothing", 7131, kDBFlagAPI2, "MyExt", 0x20, 0, false, {}, {}},
  };
  tSessionRec session;
  session.qvpLink = 1;
  sgd = &session;
  EngineSetReplyProc([](uint32_t, int16_t code, const uint8_t*, int32_t) {
    gReplies.push_back(code);
    return 0;
  });
  DBExtensions[2].entry = QueryExtension;
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.what);
    gSelectors.clear();
    gReplies.clear();
    session.clientBuild = c.build;
    DBExtensions[2].flags = c.flags;
    tOLink link = tree_.message;
    tOCB* form = nullptr;
    ASSERT_EQ(ObjOpen(&link, &form, fsReadWrite, 0, 0), 0);
    form->access = 0xFFFFFFFF;
    form->ofr->Doc()->SetFormID(7950);
    tNameID name = storepo::NameRecord(c.to, 0, 1);
    ASSERT_EQ(StuffName(form, kPartTo, 0, &name, kNameInsert, nullptr), 0);
    form->access = c.access;
    tOCB* hits = nullptr;
    EXPECT_EQ(DBBeginQueryForm(form, &hits), c.rc);
    EXPECT_EQ(hits != nullptr, c.hitList);
    EXPECT_EQ(gSelectors, c.selectors);
    EXPECT_EQ(gReplies, c.replies);
    for (tOCB* list : {hits, session.ocbQueue}) {
      if (list == nullptr) continue;
      EXPECT_EQ(DBHitListOf(list)->transID, 70u);
      UnlinkQ(list);
      DBEndHitList(list);
      FreeOCB(list);
    }
    form->access = 0xFFFFFFFF;
    tNameID gone;
    ASSERT_EQ(StuffName(form, kPartTo, 0, &gone, kNameDelete, nullptr), 0);
    ASSERT_EQ(CloseObj(form, kCloseListNone), 0);
  }
  // A selector failing in the set-up ends the transaction; its result is the open's.
  gSelectors.clear();
  gFailSelector = kDBSelExecute;
  session.clientBuild = 7131;
  tOLink link = tree_.message;
  tOCB* form = nullptr;
  ASSERT_EQ(ObjOpen(&link, &form, fsReadWrite, 0, 0), 0);
  form->access = 0xFFFFFFFF;
  form->ofr->Doc()->SetFormID(7950);
  tNameID name = storepo::NameRecord("MyExt", 0, 1);
  ASSERT_EQ(StuffName(form, kPartTo, 0, &name, kNameInsert, nullptr), 0);
  form->access = 0;
  tOCB* hits = nullptr;
  EXPECT_EQ(DBBeginQueryForm(form, &hits), 1017);
  EXPECT_EQ(hits, nullptr);
  EXPECT_EQ(gSelectors, (std::vector<int16_t>{kDBSelNewTrans, kDBSelBeginTrans, kDBSelHandlePart,
                                              kDBSelExecute, kDBSelEndTrans}));
  gFailSelector = -1;
  ASSERT_EQ(CloseObj(form, kCloseListNone), 0);
  EngineSetReplyProc(nullptr);
  sgd = nullptr;
}

}  // namespace
