// The Get Info form: expiry choices shown and read back, the form ID by client build, and the
// document form ID changed only by the rights computed on the server.
#include "store/getinfo/getinfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "postoffice/privs/privileges.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/document.h"
#include "postoffice/server/voltable.h"
#include "store/io/objio.h"
#include "store/forms/formproc.h"
#include "store/item/itemrecs.h"
#include "store/record/container.h"
#include "store/io/storereport.h"
#include "store/memform/memform.h"
#include "seams/server/engineseam.h"
#include "store/schema/schema.h"
#include "task/zqticks.h"
#include "storepo.h"

namespace {

constexpr uint32_t kNow = 3'900'000'000u;
constexpr uint32_t kDay = 86400;

TEST(GetInfoExpiry, SetExpiryDateEndsTheLastDay) {
  uint32_t expiry = 5;
  SetExpiryDate(&expiry, 0, kNow);
  EXPECT_EQ(expiry, 0u);
  SetExpiryDate(&expiry, 7, kNow);
  EXPECT_EQ(expiry, kNow + 7 * kDay + 86399);
  SetExpiryDate(&expiry, 1, kNow);
  EXPECT_EQ(expiry, kNow + kDay + 86399);
}

TEST(GetInfoExpiry, ChoicesRoundTrip) {
  struct Case {
    uint32_t word;        // the item's expiry word
    int16_t shownChoice;  // field 1031 as shown
    int32_t shownDays;    // field 1035 as shown
  } cases[] = {
      {0, 0, 0},
      {1, -2, 0},  // by the container's period (its moment 0 here: never)
      {kNow + 7 * kDay + 86399, 7, 7},
      {kNow + 30 * kDay + 100, 30, 30},
      {kNow + 12 * kDay + 5, -1, 12},
      {kNow - 10, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    tGetInfoRec rec;
    InfoExpiryFields(c.word, 0, kNow, &rec);
    EXPECT_EQ(rec.expiryChoice, c.shownChoice);
    EXPECT_EQ(rec.expiryDays, c.shownDays);
    // Sent back unchanged, the word stays.
    EXPECT_EQ(InfoNewExpiry(rec, kNow), c.word);
  }
  // Changes: a day count, a choice, never, back to the period.
  tGetInfoRec rec;
  InfoExpiryFields(0, 0, kNow, &rec);
  rec.expiryDays = 7;
  EXPECT_EQ(InfoNewExpiry(rec, kNow), kNow + 7 * kDay + 86399);
  InfoExpiryFields(kNow + 7 * kDay + 86399, 0, kNow, &rec);
  rec.expiryChoice = 0;
  EXPECT_EQ(InfoNewExpiry(rec, kNow), 0u);
  InfoExpiryFields(kNow + 7 * kDay + 86399, 0, kNow, &rec);
  rec.expiryChoice = 365;
  EXPECT_EQ(InfoNewExpiry(rec, kNow), kNow + 365 * kDay + 86399);
  InfoExpiryFields(0, 0, kNow, &rec);
  rec.expiryChoice = -2;
  EXPECT_EQ(InfoNewExpiry(rec, kNow), 1u);
  // An item expiring by the period whose moment is 3 days away keeps the word 1 unchanged.
  InfoExpiryFields(1, kNow + 3 * kDay + 10, kNow, &rec);
  EXPECT_EQ(rec.expiryChoice, -2);
  EXPECT_EQ(rec.expiryDays, 3);
  EXPECT_EQ(InfoNewExpiry(rec, kNow), 1u);
}

TEST(GetInfoFormIDs, ByBuildAndKind) {
  struct Case {
    uint16_t type;
    bool volume;
    uint32_t build;
    uint16_t form;
  } cases[] = {
      {kObjMessage, false, 10000, 111}, {kObjSearch, false, 10000, 93},
      {kObjEF, true, 10000, 62},        {kObjEF, true, 5557, 91},
      {kObjEF, true, 5558, 62},         {kObjFolder, false, 7145, 92},
      {kObjFolder, false, 7146, 111},   {kObjMessage, false, 7000, 111},
      {kObjSearch, false, 2489, 111},   {kObjEF, true, 2000, 111},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetInfoFormID(c.type, c.volume, c.build), c.form) << c.type << " " << c.build;
}

class GetInfoDocTest : public storepo::StorePOTest {
 protected:
  void TearDown() override {
    SetStoreWidenItems(nullptr);
    SetGetInfoServices(tGetInfoServices{});
    StorePOTest::TearDown();
  }
};

TEST_F(GetInfoDocTest, AForgedMayWriteFieldChangesNothing) {
  tOLink link = Link(0xD003, "Box", kObjFolder);
  tOCB* folder = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ObjCreate(&link, nullptr, &folder, &index, 0, 0), 0);
  tOCB* parent = folder;
  tOCB* doc = nullptr;
  int32_t docIndex = -1;
  const int made = ItemCreate(kObjDocument, PStr("Report").b, 0, &parent, &docIndex, &doc, nullptr,
                              0, nullptr, nullptr, 0);
  if (made != 0) (void)CloseObj(folder, kCloseListNone);
  ASSERT_EQ(made, 0);
  const uint16_t original = doc->ofr->Doc()->FormID();
  ASSERT_EQ(CloseObj(doc, kCloseListNone), 0);
  auto formID = [&] {
    tItemRec item;
    EXPECT_EQ(ReadItem(*folder->ofr, uint32_t(docIndex), &item), 0);
    tOLink l;
    MakeOLink(item.Link(), item.ObjType(), &l);
    tOCB* d = nullptr;
    EXPECT_EQ(ObjOpen(&l, &d, fsReadWrite, 0, 0), 0);
    const uint16_t id = d->ofr->Doc()->FormID();
    EXPECT_EQ(CloseObj(d, kCloseListNone), 0);
    return id;
  };
  // Read-only rights: the form asks for form 55 (as if its "may write" field said so).
  folder->access = 0x0200;
  ASSERT_EQ(ChgInfoFormID(folder, docIndex, 55), 0);
  EXPECT_EQ(formID(), original);
  // With the write right the change is made.
  folder->access = 0x0200 | 0x0020 | 0x0040;
  ASSERT_EQ(ChgInfoFormID(folder, docIndex, 55), 0);
  EXPECT_EQ(formID(), 55);
  ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
}

TEST_F(GetInfoDocTest, VolumePartShowsTheApprovalAndRefusesMirrorWishes) {
  VolTable.entries[0].state |= kVolApprovedFull;
  tGetInfoRec rec;
  InitVolumesGIR(&rec, 1);
  EXPECT_EQ(rec.approval, 10);
  EXPECT_EQ(rec.protect, 1);
  EXPECT_EQ(rec.unread, 1);
  EXPECT_NE(VolTable.entries[0].state & kVolApprovedLimited, 0);
  EXPECT_EQ(rec.mirrored, 0);
  EXPECT_EQ(rec.fullResync, 0);
  // Unchanged, through either form: nothing to do.
  EXPECT_EQ(SaveVolumesGIR(rec, 1, 91), 0);
  EXPECT_EQ(SaveVolumesGIR(rec, 1, 62), 0);
  // A mirror wished on a volume not in full use.
  tGetInfoRec wish = rec;
  wish.approval = 5;
  wish.mirrored = 1;
  wish.mirrorVolume = 2;
  EXPECT_EQ(SaveVolumesGIR(wish, 1, 62), 1030);
  // Form 91 never touches the mirror: only fields 1016 and 1014 count.
  tGetInfoRec old = rec;
  old.mirrored = 1;
  old.mirrorVolume = 2;
  old.approval = 0;
  EXPECT_EQ(SaveVolumesGIR(old, 1, 91), 0);
}

TEST_F(GetInfoDocTest, StationeryCopyLivesOnTheMemoryVolume) {
  tOLink link = Link(0xD003, "Pad", kObjFolder);
  tOCB* folder = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ObjCreate(&link, nullptr, &folder, &index, 0, 0), 0);
  ASSERT_EQ(storepo::CreateMessage(folder, "Template"), 0);
  tItemRec item;
  ASSERT_EQ(ReadItem(*folder->ofr, 0, &item), 0);
  ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
  tOLink docLink;
  MakeOLink(item.Link(), item.ObjType(), &docLink);
  tOCB* stationery = nullptr;
  ASSERT_EQ(ObjOpen(&docLink, &stationery, fsReadWrite, 0, 0), 0);
  tOCB* other = nullptr;
  tOLink again = docLink;
  ASSERT_EQ(ObjOpen(&again, &other, fsReadWrite, 0, 0), 0);
  _OFR* original = stationery->ofr;
  const uint16_t form = original->Doc()->FormID();
  ASSERT_EQ(MakeTempCopyFromStationery(stationery), 0);
  EXPECT_NE(stationery->ofr, original);
  EXPECT_EQ(stationery->ofr->link.link.volume, kVolMemory);
  EXPECT_EQ(stationery->objType, kObjMemForm);
  EXPECT_EQ(stationery->ofr->Doc()->FormID(), form);
  // The stationery's own open goes; the copy stays.
  ASSERT_EQ(CloseObj(other, kCloseListNone), 0);
  EXPECT_EQ(stationery->ofr->Doc()->FormID(), form);
  EXPECT_EQ(CloseObj(stationery, kCloseListNone), 0);
}

// Forms the server acts on (58, 126) are set or left through the Get Info form only by the
// administrator, as with the field update of the form ID.
TEST_F(GetInfoDocTest, OnlyTheAdministratorMovesADocumentToOrFromAServerForm) {
  tOLink link = Link(0xD003, "Box", kObjFolder);
  tOCB* folder = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ObjCreate(&link, nullptr, &folder, &index, 0, 0), 0);
  ASSERT_EQ(storepo::CreateMessage(folder, "Report"), 0);
  folder->access = 0x0200 | 0x0020 | 0x0040;
  auto formID = [&] {
    tItemRec item;
    EXPECT_EQ(ReadItem(*folder->ofr, 0, &item), 0);
    tOLink l;
    MakeOLink(item.Link(), item.ObjType(), &l);
    tOCB* d = nullptr;
    EXPECT_EQ(ObjOpen(&l, &d, fsReadWrite, 0, 0), 0);
    const uint16_t id = d != nullptr ? d->ofr->Doc()->FormID() : 0;
    if (d != nullptr) EXPECT_EQ(CloseObj(d, kCloseListNone), 0);
    return id;
  };
  static bool admin = false;
  tObjServices saved = ObjServices();
  tObjServices services = saved;
  services.isAdmin = [] { return admin ? 1 : 0; };
  SetObjServices(services);
  tSessionRec session;
  sgd = &session;
  const struct {
    bool admin;
    int16_t from;
    int16_t to;
    int result;
  } rows[] = {
      {false, 55, 58, 1030}, {false, 55, 126, 1030}, {false, 55, 56, 0},
      {true, 56, 58, 0},     {false, 58, 55, 1030},  {true, 58, 126, 0},
      {false, 126, 55, 1030}, {true, 126, 55, 0},
  };
  ASSERT_EQ(ChgInfoFormID(folder, 0, 55), 0);  // as the administrator: no session checks yet
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.from) + " -> " + std::to_string(row.to));
    admin = row.admin;
    ASSERT_EQ(formID(), row.from);
    EXPECT_EQ(ChgInfoFormID(folder, 0, row.to), row.result);
    EXPECT_EQ(formID(), row.result == 0 ? row.to : row.from);
  }
  sgd = nullptr;
  SetObjServices(saved);
  ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
}

// The close action of a server form (here form 122, the system profile's) applies only a memory
// form the server made, never a user's document of that form ID opened as stationery.
int gFormActions = 0;
TEST_F(GetInfoDocTest, StationeryOfAServerFormIDIsNeverAppliedAtClose) {
  gFormActions = 0;
  RegisterMemFormAction(122, [](tOCB*, int32_t saving, int32_t changed, int32_t) {
    if (saving != 0 && changed != 0) ++gFormActions;
    return 0;
  });
  tOLink link = Link(0xD003, "Pad", kObjFolder);
  tOCB* folder = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ObjCreate(&link, nullptr, &folder, &index, 0, 0), 0);
  ASSERT_EQ(storepo::CreateMessage(folder, "Template"), 0);
  tItemRec item;
  ASSERT_EQ(ReadItem(*folder->ofr, 0, &item), 0);
  ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
  tOLink docLink;
  MakeOLink(item.Link(), item.ObjType(), &docLink);
  tOCB* doc = nullptr;
  ASSERT_EQ(ObjOpen(&docLink, &doc, fsReadWrite, 0, 0), 0);
  doc->ofr->Doc()->SetFormID(122);
  doc->ofr->dirty |= 1;
  ASSERT_EQ(CloseObj(doc, kCloseListNone), 0);

  tOCB* stationery = nullptr;
  ASSERT_EQ(ObjOpen(&docLink, &stationery, fsReadWrite, 0, 0), 0);
  ASSERT_EQ(MakeTempCopyFromStationery(stationery), 0);
  ASSERT_EQ(stationery->ofr->Doc()->FormID(), 122);
  stationery->ofr->dirty |= 1;
  EXPECT_EQ(CloseObj(stationery, kCloseListNone), 0);
  EXPECT_EQ(gFormActions, 0);

  // The server's own form of that ID is applied.
  tOCB* form = nullptr;
  ASSERT_EQ(CreateMemoryForm(122, &form), 0);
  form->ofr->dirty |= 1;
  EXPECT_EQ(CloseObj(form, kCloseListNone), 0);
  EXPECT_EQ(gFormActions, 1);
  RegisterMemFormAction(122, nullptr);
}

// A 16-bit field of the form.
int32_t ShortField(tOCB* form, uint16_t field) {
  int16_t value = 0;
  const tFieldList rows[] = {{int16_t(field), kFKShort, kFVShort, 0, 0, 0},
                             {0, kFKEnd, 0, 0, 0, 0}};
  int32_t start = 0, length = 0;
  EXPECT_EQ(FormSpan(form, &start, &length), 0);
  EXPECT_EQ(ProcessForm(nullptr, -1, form, &value, rows, nullptr, nullptr, length, start), 0);
  return value;
}

// A 16-bit or 32-bit value record as PutFormRec takes it (type word included, big-endian).
void PutNumber(tOCB* form, uint16_t field, int32_t value, bool wide) {
  uint8_t bytes[6];
  const uint16_t type = wide ? kFVLong : kFVShort;
  bytes[0] = uint8_t(type >> 8);
  bytes[1] = uint8_t(type);
  if (wide) {
    bytes[2] = uint8_t(uint32_t(value) >> 24);
    bytes[3] = uint8_t(uint32_t(value) >> 16);
    bytes[4] = uint8_t(uint32_t(value) >> 8);
    bytes[5] = uint8_t(value);
  } else {
    bytes[2] = uint8_t(uint16_t(value) >> 8);
    bytes[3] = uint8_t(value);
  }
  ASSERT_EQ(PutFormRec(form, field, 0, bytes, wide ? 6 : 4), 0);
}

TEST_F(GetInfoDocTest, FormRoundTripsTheExpiryAndIgnoresAForgedMayWrite) {
  tOLink link = Link(0xD003, "Mail", kObjFolder);
  tOCB* folder = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ObjCreate(&link, nullptr, &folder, &index, 0, 0), 0);
  ASSERT_EQ(storepo::CreateMessage(folder, "Note"), 0);
  tItemRec item;
  ASSERT_EQ(ReadItem(*folder->ofr, 0, &item), 0);
  item.SetExpiry(1);  // by the container's period
  ASSERT_EQ(WriteItem(*folder->ofr, 0, &item), 0);
  tOLink docLink;
  MakeOLink(item.Link(), item.ObjType(), &docLink);
  auto docForm = [&] {
    tOCB* d = nullptr;
    tOLink l = docLink;
    EXPECT_EQ(ObjOpen(&l, &d, fsReadWrite, 0, 0), 0);
    const uint16_t id = d->ofr->Doc()->FormID();
    EXPECT_EQ(CloseObj(d, kCloseListNone), 0);
    return id;
  };
  const uint16_t originalForm = docForm();
  folder->access = 0x0200;  // read only
  folder->item = item;
  tOCB* form = nullptr;
  ASSERT_EQ(OpenGetInfoForm(folder, 0, &form), 0);
  EXPECT_EQ(form->ofr->Doc()->FormID(), 111);
  EXPECT_EQ(ShortField(form, 1031), -2);
  EXPECT_EQ(ShortField(form, 1301), -1);  // no write right
  EXPECT_EQ(ShortField(form, 1401), originalForm);
  // Back unchanged: the word stays 1.
  ASSERT_EQ(ChgInfoForm(form), 0);
  ASSERT_EQ(ReadItem(*folder->ofr, 0, &item), 0);
  EXPECT_EQ(item.Expiry(), 1u);
  // The client forges "may write" and asks for another form ID, and seven days.
  PutNumber(form, 1301, 77, false);
  PutNumber(form, 1401, 77, false);
  PutNumber(form, 1035, 7, true);
  const uint32_t before = ZQTaskRoughDateTime(nullptr);
  ASSERT_EQ(ChgInfoForm(form), 0);
  const uint32_t after = ZQTaskRoughDateTime(nullptr);
  ASSERT_EQ(ReadItem(*folder->ofr, 0, &item), 0);
  EXPECT_GE(item.Expiry(), before + 7 * kDay + 86399);
  EXPECT_LE(item.Expiry(), after + 7 * kDay + 86399);
  EXPECT_EQ(docForm(), originalForm);
  // Choice 0 (never) stores 0.
  PutNumber(form, 1035, 0, true);
  PutNumber(form, 1031, 0, false);
  PutNumber(form, 1019, int32_t(item.Expiry()), true);
  ASSERT_EQ(ChgInfoForm(form), 0);
  ASSERT_EQ(ReadItem(*folder->ofr, 0, &item), 0);
  EXPECT_EQ(item.Expiry(), 0u);
  ASSERT_EQ(CloseObj(form, kCloseListNone), 0);
  ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
}

// A text field of the form (empty when absent).
std::string TextField(tOCB* form, uint16_t field) {
  uint8_t text[256] = {0};
  const tFieldList rows[] = {{int16_t(field), kFKPString, kFVString, 0, 255, 0},
                             {0, kFKEnd, 0, 0, 0, 0}};
  int32_t start = 0, length = 0;
  EXPECT_EQ(FormSpan(form, &start, &length), 0);
  EXPECT_EQ(ProcessForm(nullptr, -1, form, text, rows, nullptr, nullptr, length, start), 0);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

void PutText(tOCB* form, uint16_t field, const std::string& text) {
  std::vector<uint8_t> bytes(3 + text.size());
  bytes[0] = 0;
  bytes[1] = kFVString;
  bytes[2] = uint8_t(text.size());
  std::memcpy(bytes.data() + 3, text.data(), text.size());
  ASSERT_EQ(PutFormRec(form, field, 0, bytes.data(), int32_t(bytes.size())), 0);
}

// Whether the form holds a record of the field.
bool HasField(tOCB* form, uint16_t field) {
  int32_t start = 0, length = 0;
  EXPECT_EQ(FormSpan(form, &start, &length), 0);
  for (int32_t at = 0; at < length;) {
    tFieldRecord record;
    uint32_t read = 0;
    if (ReadFieldRecord(&record, form, start + at, &read) != 0) return false;
    if (record.fieldID == field) return true;
    at += int32_t(record.headerLength + record.valueLength);
  }
  return false;
}

void SiteName(uint32_t siteID, uint8_t* name) {
  const std::string text = "Site " + std::to_string(siteID);
  name[0] = uint8_t(text.size());
  std::memcpy(name + 1, text.data(), text.size());
}

TEST_F(GetInfoDocTest, FormCarriesTheItemsPlaceCreatorAndSoftFieldsAndTakesThemBack) {
  InstallItemWidening();  // the folder's items grow to hold soft data
  tOLink link = Link(0xD003, "Inbox", kObjFolder);
  tOCB* folder = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ObjCreate(&link, nullptr, &folder, &index, 0, 0), 0);
  ASSERT_EQ(storepo::CreateMessage(folder, "Note"), 0);
  tItemRec item;
  ASSERT_EQ(ReadItem(*folder->ofr, 0, &item), 0);
  item.SetFlags(uint16_t(item.Flags() | kItemForeignCreator));
  item.SetU32(146, 42);  // the creator's site
  item.SetIconPos(30, 20);
  uint8_t soft[2 + 6] = {0, kFVString, 5, 'h', 'e', 'l', 'l', 'o'};
  ASSERT_EQ(MungeItemRec(&item, 1, 8021, 0, soft, sizeof soft), 0);
  ASSERT_EQ(WriteItem(*folder->ofr, 0, &item), 0);
  tGetInfoServices services;
  services.siteIDtoName = SiteName;
  SetGetInfoServices(services);
  folder->access = 0x0200 | 0x0040;  // read, and move icons
  folder->subtype = 8;
  folder->item = item;
  tOCB* form = nullptr;
  ASSERT_EQ(OpenGetInfoForm(folder, 0, &form), 0);
  SetGetInfoServices(tGetInfoServices{});
  EXPECT_EQ(ShortField(form, 1313), 1);
  EXPECT_EQ(ShortField(form, 1314), 1);
  EXPECT_EQ(ShortField(form, 1315), 1);
  EXPECT_EQ(ShortField(form, 1307), 20);
  EXPECT_EQ(ShortField(form, 1306), 30);
  EXPECT_EQ(TextField(form, 1043), "Site 42");
  EXPECT_EQ(TextField(form, 8021), "hello");
  EXPECT_FALSE(HasField(form, 8022));  // empty soft fields are left out
  EXPECT_FALSE(HasField(form, 8057));
  EXPECT_FALSE(HasField(form, 1308));  // the store path is for administrators
  EXPECT_TRUE(HasField(form, 1011));
  // The client moves the icon, marks the item urgent and edits a soft field.
  PutNumber(form, 1307, 5, false);
  PutNumber(form, 1306, 6, false);
  PutNumber(form, 1303, 1, false);
  PutText(form, 8021, "bye");
  PutText(form, 8022, "more");
  ASSERT_EQ(ChgInfoForm(form), 0);
  ASSERT_EQ(ReadItem(*folder->ofr, 0, &item), 0);
  EXPECT_EQ(item.IconV(), 5);
  EXPECT_EQ(item.IconH(), 6);
  EXPECT_NE(item.Flags() & kItemHighPriority, 0);
  tGetInfoRec back;
  InfoSoftFields(item, &back);
  EXPECT_EQ(storepo::StorePOTest::Text(back.soft8021), "bye");
  EXPECT_EQ(storepo::StorePOTest::Text(back.soft8022), "more");
  EXPECT_EQ(storepo::StorePOTest::Text(item.Name()), "Note");
  ASSERT_EQ(CloseObj(form, kCloseListNone), 0);
  ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
}

}  // namespace
