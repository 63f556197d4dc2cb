// The extension of an opened form document: the search form, the service-monitor forms, and a
// query form addressed to its extension by the first "To" recipient's name.
#include "extensions/host/dbform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/text/zqstring.h"
#include "extensions/host/dbcallbacks.h"
#include "extensions/host/dbhost.h"
#include "postoffice/server/voltable.h"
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

}  // namespace
