// Group forms in a group folder load at start-up into the privilege-group table; a form saved
// later updates the table and asks the logged-in sessions to compute their privileges again;
// damaged form data is refused with the format error.
#include "store/pgforms/pgforms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odmake.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/sessreq.h"
#include "pstrings.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/object/objopen.h"
#include "formrecs.h"
#include "storepo.h"

namespace {

// Each test runs on a fresh test post office that has a directory and a desktop holding a
// "Privilege Groups" folder. Entry adds directory records and Form writes group forms into the
// folder. A test then calls LoadPrivGroups or ProcessPGFile and checks the group table those calls
// fill.
class PGForms : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    ASSERT_EQ(storepo::OpenTestDirectory(), 0);
    InstallPGStoreServices();
    InitPrivGroups(10);
    // The administrator edits the group forms.
    tObjServices services;
    services.isAdmin = [] { return 1; };
    SetObjServices(services);
    // The administrator's desktop with its "Privilege Groups" folder.
    desktop_.link.volume = 1;
    desktop_.link.dirID = 0xD002;
    // The literal is split because D and e are hex digits and would otherwise be read into the
    // \x04 escape. Five bytes are copied: the length byte and four letters, without the
    // terminating null.
    std::memcpy(desktop_.link.name, "\x04" "Desk", 5);
    desktop_.type = kObjDeskTop;
    tOCB* desk = nullptr;
    int32_t index = -1;
    ASSERT_EQ(ObjCreate(&desktop_, nullptr, &desk, &index, 0, 0), 0);
    // ItemCreate takes the address of the parent pointer, so it gets a copy and desk still names
    // the desktop for the close below.
    tOCB* parent = desk;
    tOCB* folder = nullptr;
    ASSERT_EQ(ItemCreate(kObjFolder, PStr("Privilege Groups").b, 0, &parent, &index, &folder,
                         nullptr, 0, nullptr, nullptr, 0), 0);
    // The link is copied out while the folder is open; Form reopens the folder through it.
    folder_link_ = folder->ofr->link;
    ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
    ASSERT_EQ(CloseObj(desk, kCloseListNone), 0);
  }
  void TearDown() override {
    CloseGroups();
    FreePrivGroups();
    SetPGServices(tPGServices{});
    SetPGNewCID(nullptr);
    ODForgetForTests();
    // A test may have pointed Sessions at a table on its own stack, which is gone by now, so the
    // global must not keep that address.
    Sessions = nullptr;
    MaxSessions = 0;
    StorePOTest::TearDown();
  }
  // A group form of the type with the form data and the CIDs named in its To and Cc parts.
  void Form(const std::string& name, uint16_t formType, const std::vector<uint8_t>& data,
            const std::vector<int32_t>& to = {}, const std::vector<int32_t>& cc = {}) {
    tOCB* folder = nullptr;
    tOLink link = folder_link_;
    // A failed ASSERT in this helper leaves only the helper, not the test that called it.
    ASSERT_EQ(ObjOpen(&link, &folder, fsReadWrite, 0, 0), 0);
    tOCB* parent = folder;
    tOCB* form = nullptr;
    int32_t index = -1;
    ASSERT_EQ(ItemCreate(kObjFormDoc, PStr(name.c_str()).b, 0, &parent, &index, &form, nullptr,
                         formType, nullptr, nullptr, 0), 0);
    _OFR* r = form->ofr;
    tDocHeader* h = r->Doc();
    ASSERT_EQ(h->FormID(), formType);
    // The To and Cc counts and the data length go into the header first, because the size of the
    // variable part and the offsets of its parts are then worked out from that header.
    h->SetU16(214, uint16_t(to.size()));
    h->SetU16(216, uint16_t(cc.size()));
    h->SetU32(230, uint32_t(data.size()));
    std::vector<uint8_t> var(size_t(DocVarSize(*h)), 0);
    const uint32_t size = h->NameRecSize();
    auto names = [&](int16_t part, const std::vector<int32_t>& cids) {
      const int64_t at = DocOffset(*h, part, 0);
      // Name records lie one after another, each with its CID at byte 40, so the second CID of a
      // part goes to at + size + 40. The rest of each record stays zero.
      for (size_t i = 0; i < cids.size(); ++i) ZQPutLE32(var.data() + at + i * size + 40, uint32_t(cids[i]));
    };
    names(kPartTo, to);
    names(kPartCc, cc);
    if (!data.empty()) std::memcpy(var.data() + DocOffset(*h, kPartForm, 0), data.data(), data.size());
    // The variable part goes right behind the fixed header, which is then written at 0 with the
    // new counts, so that both agree in the stored form.
    ASSERT_EQ(ObjWrite(r, kDocHeaderSize, int32_t(var.size()), var.data()), 0);
    ASSERT_EQ(ObjWrite(r, 0, kDocHeaderSize, r->header), 0);
    tItemRec item = form->parent->item;
    ASSERT_EQ(ReadItem(*folder->ofr, uint32_t(form->itemIndex), &item), 0);
    // Kept by name so that a test can reopen the form by its link and type, or pass the item to
    // ProcessPGFile.
    items_[name] = item;
    ASSERT_EQ(CloseObj(form, kCloseListNone), 0);
    ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
  }
  void Entry(const std::string& name, int32_t kind, int32_t cid, int32_t group) {
    tClientRec r;
    std::memset(&r, 0, sizeof r);
    r.kind = uint16_t(kind);
    r.flags = kCRHasExtension;
    r.cid = cid;
    // The name serves as both last name and user ID, as Pascal strings; it must fit both fields.
    r.lastName[0] = r.userID[0] = uint8_t(name.size());
    std::memcpy(r.lastName + 1, name.data(), name.size());
    std::memcpy(r.userID + 1, name.data(), name.size());
    // For a group's own entry this is the number the group gets in the table; for a person it is a
    // group they belong to. A negative group leaves the list empty.
    if (group >= 0) ASSERT_EQ(AddPGtoPGList(r.pgList, group, 100), 0);
    ASSERT_EQ(AddDirectoryEntry(r), 0);
  }
  int32_t Num(const std::string& name) { return NameToPGNum(PStr(name.c_str()).b); }

  tOLink desktop_;
  tOLink folder_link_;
  std::map<std::string, tItemRec> items_;
};

TEST_F(PGForms, FormsInTheGroupFolderLoadAtStartUp) {
  Entry("Sales", kPGKindPrivilege, 400, 3);
  Entry("Field Team", kPGKindPrivilege, 401, 4);
  Entry("Ann", 1, 402, 3);
  std::vector<uint8_t> data;
  formrecs::AddCheck(&data, 1236, 1);   // privFlags bit 8 allowed
  formrecs::AddCheck(&data, 1230, 0);   // bit 6 denied
  formrecs::AddCheck(&data, 1229, 2);   // bit 14 not set
  formrecs::AddCheck(&data, 1401, 1);   // privFlags2 bit 7
  formrecs::AddLong(&data, 1211, 3600);
  formrecs::AddShort(&data, 1259, -1);  // a negative recipient limit means 32767
  formrecs::AddShort(&data, 1107, 1);
  // The bytes 0, 21 are the short 21, high byte first, expected below in dirFields[0].
  formrecs::AddRec(&data, 1284, kFVShort, {0, 21});
  formrecs::AddRec(&data, 1262, kFVString, {3, 'O', 'U', '1'});
  formrecs::AddShort(&data, 1272, 7);
  Form("Sales", kPGFormPrivilege, data, /*to*/ {402}, /*cc*/ {402});
  // A form without any data still enters its group, under number 4 from the directory entry.
  Form("Field Team", kPGFormConference, {});
  Form("Unknown", 'Q', {});
  Form("Stray", kPGFormPrivilege, {});  // no directory entry: dropped at start-up
  // The directory entries must exist by now, since the load drops a form that has none.
  LoadPrivGroups(&folder_link_, 1);
  EXPECT_EQ(PGTableReady, 1);
  ASSERT_EQ(Num("Sales"), 3);
  EXPECT_EQ(Num("Field Team"), 4);
  EXPECT_EQ(Num("Stray"), -1);
  tGroupPrivs g;
  ASSERT_EQ(GetGroupRec(3, &g), 0);
  EXPECT_EQ(g.kind, kPGKindPrivilege);
  // Whole words are compared, not single bits, which also shows that field 1229 with state 2 set
  // nothing in either word.
  EXPECT_EQ(g.privs.privFlags, 1u << 8);
  EXPECT_EQ(g.privs.privDeny, 1u << 6);
  EXPECT_EQ(g.privs.privFlags2, 1u << 7);
  EXPECT_EQ(g.privs.dailyTimeLimit, 3600);
  EXPECT_EQ(g.privs.maxRecipients, 32767);
  EXPECT_EQ(g.privs.replyDefault, 1);
  EXPECT_EQ(g.privs.dirFields[0], 21);
  EXPECT_EQ(g.ouPriority, 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(g.ouLabel + 1), g.ouLabel[0]), "OU1");
  EXPECT_EQ(g.viewList[0], 1);
  // The form names CID 402, yet the lists hold 3, a group number; Ann's entry carries group 3.
  EXPECT_EQ(GetIndexPG(g.viewList, 0), 3);
  EXPECT_EQ(GetIndexPG(g.adminList, 0), 3);
  // Ann belongs to Sales: her privileges carry its bits.
  tClientRec ann;
  int32_t match = 0;
  ASSERT_EQ(FindCID(402, &match, &ann, 0), 0);
  tPrivileges p;
  ComputePrivs(&p, nullptr, ann, 0, 0, 0, nullptr, nullptr, nullptr);
  EXPECT_NE(p.privFlags & (1u << 8), 0u);
  EXPECT_EQ(p.dailyTimeLimit, 3600);
}

TEST_F(PGForms, ASavedFormUpdatesTheTableAndTheSessionsPrivileges) {
  Entry("Sales", kPGKindPrivilege, 400, 3);
  Entry("Ann", 1, 402, 3);
  std::vector<uint8_t> data;
  formrecs::AddLong(&data, 1211, 3600);
  Form("Sales", kPGFormPrivilege, data);
  LoadPrivGroups(&folder_link_, 1);
  tClientRec ann;
  int32_t match = 0;
  ASSERT_EQ(FindCID(402, &match, &ann, 0), 0);
  tPrivileges before;
  ComputePrivs(&before, nullptr, ann, 0, 0, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(before.dailyTimeLimit, 3600);
  // Ann is logged in; the administrator saves the form with a new limit.
  tSessionRec session;
  session.state = kSessLoggedIn;
  session.clientID = 402;
  tSessionRec* table[1] = {&session};
  Sessions = table;
  MaxSessions = 1;
  std::vector<uint8_t> changed;
  // The same single long field as before, so the data keeps its length and can be overwritten in
  // place with the header's counts and offsets still right.
  formrecs::AddLong(&changed, 1211, 7200);
  tOLink link;
  link.link = items_["Sales"].Link();
  link.type = items_["Sales"].ObjType();
  tOCB* form = nullptr;
  ASSERT_EQ(ObjOpen(&link, &form, fsReadWrite, 0, 0), 0);
  _OFR* r = form->ofr;
  std::vector<uint8_t> var(size_t(DocVarSize(*r->Doc())));
  ASSERT_EQ(ObjRead(r, kDocHeaderSize, int32_t(var.size()), var.data()), 0);
  std::memcpy(var.data() + DocOffset(*r->Doc(), kPartForm, 0), changed.data(), changed.size());
  ASSERT_EQ(ObjWrite(r, kDocHeaderSize, int32_t(var.size()), var.data()), 0);
  ASSERT_EQ(CloseObj(form, kCloseListNone), 0);
  ASSERT_EQ(ProcessPGFile(items_["Sales"], 0, 0), 0);
  // The save only queues a request on the session. The message taken off the queue belongs to the
  // test, which disposes of it.
  tTaskMsg* message = TakeTaskMsg(&session);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->code, kSessReqRecomputePrivs);
  DisposeTaskMsg(message);
  tPrivileges after;
  // The same directory record of Ann is used as before, so the move from 3600 to 7200 comes from
  // the group table alone.
  ComputePrivs(&after, nullptr, ann, 0, 0, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(after.dailyTimeLimit, 7200);
  // Deleted: the form enters as a deleted group under its stored number; two purges free it.
  tItemRec deleted = items_["Sales"];
  deleted.SetU32(150, 3);
  // The table is emptied first, so a group 3 found afterwards was entered by this call and is not
  // left from the load.
  FreePrivGroups();
  InitPrivGroups(10);
  ASSERT_EQ(ProcessPGFile(deleted, 1, 1), 0);
  tGroupPrivs g;
  // A deleted group still holds its number and answers 1048; once purged, the number answers 1081.
  EXPECT_EQ(GetGroupRec(3, &g), 1048);
  PurgePrivGroups();
  PurgePrivGroups();
  EXPECT_EQ(GetGroupRec(3, &g), 1081);
}

TEST_F(PGForms, DamagedFormDataIsRefused) {
  struct Row {
    const char* what;
    std::vector<uint8_t> data;
  };
  const Row rows[] = {
      {"a value length past the data", {0x04, 0xD3, 0x00, 0x40, 0x00, 0x0E, 0, 0, 0, 1}},
      {"a header cut short", {0x04, 0xD3, 0x00}},
      {"a long header cut short", {0, 0, 0x04, 0xD3, 0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    tGroupPrivs record;
    EXPECT_EQ(ReadPGFormData(row.data.data(), int32_t(row.data.size()), &record), 1007);
    // A refused form leaves no text block behind for the caller to free.
    EXPECT_EQ(record.longText, nullptr);
  }
  // A long text of field 1281 is kept whole in its own block.
  std::vector<uint8_t> data;
  std::vector<uint8_t> text(1 + 600, 'x');
  // The length byte can say at most 255, while 600 characters follow it, so the true length has to
  // come from the record.
  text[0] = 255;
  formrecs::AddRec(&data, 1281, kFVString, text);
  tGroupPrivs record;
  ASSERT_EQ(ReadPGFormData(data.data(), int32_t(data.size()), &record), 0);
  ASSERT_NE(record.longText, nullptr);
  uint32_t count = 0;
  // The block starts with a four-byte count in the machine's byte order. It leaves out the length
  // byte: 601 bytes went in and 600 are counted.
  std::memcpy(&count, record.longText, 4);
  EXPECT_EQ(count, 600u);
  // The text block belongs to the caller once the read succeeds.
  ZQDisposPtr(record.longText);
}

}  // namespace
