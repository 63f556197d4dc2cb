// Privilege-group forms of earlier layouts: the layout by the version stamp, the old check boxes
// becoming three-state fields, the 5.5 layout gaining the eleven fields from the bits they were
// moved from, damaged data converted as far as it is whole, and a stored old form converted when
// the groups load (written back with the current stamp).
#include "poadmin/permforms/pgconvert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../models/modeltest.h"
#include "base/mem/zqbyteorder.h"
#include "store/io/objio.h"
#include "store/formrecs.h"
#include "store/record/document.h"

namespace {

// The records of form data read independently: field -> value bytes (type word included); the
// short header is 2 bytes of field ID and 2 of length, the long one a zero word, the field ID,
// a 32-bit index and a 32-bit length.
std::map<uint16_t, std::vector<uint8_t>> Records(const std::vector<uint8_t>& data, bool* whole) {
  std::map<uint16_t, std::vector<uint8_t>> out;
  size_t at = 0;
  *whole = true;
  while (at < data.size()) {
    if (data.size() - at < 4) break;
    uint16_t field = uint16_t(data[at] << 8 | data[at + 1]);
    size_t header = 4;
    size_t length = size_t(data[at + 2] << 8 | data[at + 3]);
    if (field == 0) {
      if (data.size() - at < 12) break;
      field = uint16_t(data[at + 2] << 8 | data[at + 3]);
      length = size_t(ZQGetBE32(&data[at + 8]));
      header = 12;
    }
    if (data.size() - at - header < length) break;
    out[field] = std::vector<uint8_t>(data.begin() + long(at + header),
                                      data.begin() + long(at + header + length));
    at += header + length;
  }
  *whole = at == data.size();
  return out;
}
int State(const std::map<uint16_t, std::vector<uint8_t>>& records, uint16_t field) {
  auto it = records.find(field);
  if (it == records.end() || it->second.size() != 4) return -1;
  return it->second[2] << 8 | it->second[3];
}

TEST(PGConvert, TheLayoutByTheStamp) {
  struct Row {
    float stamp;
    int32_t layout;
  } rows[] = {{0.0f, kPGLayoutOld}, {5.0f, kPGLayoutOld},   {5.332f, kPGLayoutOld},
              {5.333f, kPGLayout55}, {7.99f, kPGLayout55}, {8.0f, kPGLayoutCurrent},
              {10.231f, kPGLayoutCurrent}, {-3.0f, kPGLayoutOld}, {std::nanf(""), kPGLayoutOld}};
  for (const Row& row : rows) EXPECT_EQ(PGFormLayout(row.stamp), row.layout) << row.stamp;
}

TEST(PGConvert, OldCheckBoxesBecomeThreeStateFields) {
  std::vector<uint8_t> data;
  formrecs::AddCheck(&data, 1236, 1);  // bit 8 allowed
  formrecs::AddCheck(&data, 1330, 1);  // bit 6 denied
  formrecs::AddCheck(&data, 1246, 1);  // bit 16 allowed ...
  formrecs::AddCheck(&data, 1251, 1);  // bit 31 allowed and denied: denied wins
  formrecs::AddCheck(&data, 1351, 1);
  formrecs::AddLong(&data, 1211, 3600);
  formrecs::AddLong(&data, 1257, 5000);
  formrecs::AddLong(&data, 1262, 77);  // not an old field: dropped
  std::vector<uint8_t> out;
  tGroupPrivs record;
  int32_t layout = -1;
  ASSERT_EQ(ConvertPGFormData(5.0f, data.data(), int32_t(data.size()), &out, &record, &layout), 0);
  EXPECT_EQ(layout, kPGLayoutOld);
  EXPECT_EQ(record.privs.privFlags, (1u << 8) | (1u << 16) | (1u << 31));
  EXPECT_EQ(record.privs.privDeny, (1u << 6) | (1u << 31));
  bool whole = false;
  const auto records = Records(out, &whole);
  EXPECT_TRUE(whole);
  EXPECT_EQ(State(records, 1236), 1);
  EXPECT_EQ(State(records, 1230), 0);
  EXPECT_EQ(State(records, 1246), 1);
  EXPECT_EQ(State(records, 1251), 0);
  EXPECT_EQ(State(records, 1202), 2);  // neither: not set
  EXPECT_EQ(records.count(1330), 0u);  // no deny fields in the current layout
  EXPECT_EQ(records.count(1262) == 0 || records.at(1262).size() <= 3, true);
  // The store's own group reader takes the new data as the group.
  tGroupPrivs read;
  ASSERT_EQ(ReadPGFormData(out.data(), int32_t(out.size()), &read), 0);
  // A bit both allowed and denied reads back as denied only.
  EXPECT_EQ(read.privs.privFlags, record.privs.privFlags & ~record.privs.privDeny);
  EXPECT_EQ(read.privs.privDeny, record.privs.privDeny);
  EXPECT_EQ(read.privs.dailyTimeLimit, 3600);
  EXPECT_EQ(read.privs.diskQuota, 5000);
}

TEST(PGConvert, TheOldDenyOfBit16HasNoField) {
  std::vector<uint8_t> data;
  formrecs::AddCheck(&data, 1346, 1);
  std::vector<uint8_t> out;
  tGroupPrivs record;
  int32_t layout = -1;
  ASSERT_EQ(ConvertPGFormData(4.5f, data.data(), int32_t(data.size()), &out, &record, &layout), 0);
  EXPECT_EQ(record.privs.privDeny & (1u << 16), 0u);
  bool whole = false;
  EXPECT_EQ(State(Records(out, &whole), 1246), 2);
}

TEST(PGConvert, The55LayoutGainsTheElevenFields) {
  struct Row {
    const char* name;
    uint16_t field;     // the 5.5 field set
    uint16_t state;
    std::map<uint16_t, int> expected;  // the new fields and their states
  } rows[] = {
      {"bit 29 allowed", 1253, 1, {{1417, 1}, {1418, 1}, {1419, 1}, {1288, 2}}},
      {"bit 29 denied", 1253, 0, {{1417, 0}, {1418, 0}, {1419, 0}}},
      {"bit 14 allowed", 1229, 1, {{1288, 1}, {1404, 1}, {1403, 2}}},
      {"bit 19 denied", 1241, 0, {{1403, 0}, {1405, 0}}},
      {"bit 5 allowed", 1206, 1, {{1402, 1}}},
      {"bit 17 allowed", 1243, 1, {{1406, 1}}},
      {"bit 11 denied", 1233, 0, {{1409, 0}, {1411, 0}}},
  };
  for (const Row& row : rows) {
    std::vector<uint8_t> data;
    formrecs::AddCheck(&data, row.field, row.state);
    formrecs::AddRec(&data, 1262, kFVString, {3, 'O', 'U', '1'});
    formrecs::AddCheck(&data, 1417, 1);  // a stray new field of the old data gives way
    std::vector<uint8_t> out;
    tGroupPrivs record;
    int32_t layout = -1;
    ASSERT_EQ(ConvertPGFormData(5.333f, data.data(), int32_t(data.size()), &out, &record, &layout),
              0);
    EXPECT_EQ(layout, kPGLayout55);
    bool whole = false;
    const auto records = Records(out, &whole);
    EXPECT_TRUE(whole) << row.name;
    EXPECT_EQ(State(records, row.field), row.state) << row.name;
    for (const auto& [field, state] : row.expected)
      EXPECT_EQ(State(records, field), state) << row.name << " field " << field;
    ASSERT_EQ(records.count(1262), 1u);
    EXPECT_EQ(records.at(1262), (std::vector<uint8_t>{0, 0, 3, 'O', 'U', '1'}));
  }
  // A bit 29 grant reaches privFlags2 bits 21-23.
  std::vector<uint8_t> data;
  formrecs::AddCheck(&data, 1253, 1);
  std::vector<uint8_t> out;
  tGroupPrivs record;
  int32_t layout = -1;
  ASSERT_EQ(ConvertPGFormData(7.99f, data.data(), int32_t(data.size()), &out, &record, &layout), 0);
  EXPECT_EQ(record.privs.privFlags2 & (7u << 21), 7u << 21);
}

TEST(PGConvert, CurrentFormsAndDamagedData) {
  std::vector<uint8_t> data;
  formrecs::AddCheck(&data, 1253, 1);
  std::vector<uint8_t> out{1, 2, 3};
  tGroupPrivs record;
  int32_t layout = -1;
  ASSERT_EQ(ConvertPGFormData(8.0f, data.data(), int32_t(data.size()), &out, &record, &layout), 0);
  EXPECT_EQ(layout, kPGLayoutCurrent);
  EXPECT_TRUE(out.empty());
  // A record cut short: 1007, and what was whole converted all the same.
  data.push_back(0x04);
  data.push_back(0xD9);
  data.push_back(0x00);
  data.push_back(0x40);
  EXPECT_EQ(ConvertPGFormData(6.0f, data.data(), int32_t(data.size()), &out, &record, &layout),
            1007);
  bool whole = false;
  const auto records = Records(out, &whole);
  EXPECT_TRUE(whole);
  EXPECT_EQ(State(records, 1417), 1);
  EXPECT_EQ(ConvertPGFormData(1.0f, nullptr, 50, &out, &record, &layout), 0);
}

// A stored old group form converts when the groups load: the table gets the converted
// privileges, and the form on disk carries the new data and the current stamp.
class PGConvertLoad : public modeltest::ModelTest {
 protected:
  // Stores the group "Sales" (id 4) with an old-stamped form holding data, its header claiming
  // claimedSize bytes of form records; answers the groups folder's link and the form's link.
  void StoreOldForm(const std::vector<uint8_t>& data, uint32_t claimedSize, tOLink* groups,
                    tOLink* formLink) {
    InstallPGFormConversion();
    Entry("Sales", kPGKindPrivilege, 410, 4, nullptr);
    GetGroupsLink(groups);
    tOCB* folder = Open(*groups);
    ASSERT_NE(folder, nullptr);
    tOCB* parent = folder;
    tOCB* form = nullptr;
    int32_t index = -1;
    ASSERT_EQ(ItemCreate(kObjFormDoc, PStr("Sales").b, 0, &parent, &index, &form, nullptr,
                         kPGFormPrivilege, nullptr, nullptr, 0),
              0);
    _OFR* r = form->ofr;
    tDocHeader* h = r->Doc();
    h->SetU32(230, uint32_t(data.size()));
    h->SetFormatStamp(5.0f);
    std::vector<uint8_t> var(size_t(DocVarSize(*h)), 0);
    std::memcpy(var.data() + DocOffset(*h, kPartForm, 0), data.data(), data.size());
    ASSERT_EQ(ObjWrite(r, kDocHeaderSize, int32_t(var.size()), var.data()), 0);
    h->SetU32(230, claimedSize);
    ASSERT_EQ(ObjWrite(r, 0, kDocHeaderSize, r->header), 0);
    *formLink = r->link;
    Close(form);
    Close(folder);
  }
};

TEST_F(PGConvertLoad, AStoredOldFormIsConvertedAndWrittenBack) {
  std::vector<uint8_t> data;
  formrecs::AddCheck(&data, 1236, 1);
  formrecs::AddCheck(&data, 1353, 1);  // bit 29 denied
  tOLink groups, formLink;
  ASSERT_NO_FATAL_FAILURE(StoreOldForm(data, uint32_t(data.size()), &groups, &formLink));
  LoadPrivGroups(&groups, 1);
  tGroupPrivs g;
  ASSERT_EQ(GetGroupRec(4, &g), 0);
  EXPECT_EQ(g.privs.privFlags, 1u << 8);
  EXPECT_EQ(g.privs.privDeny, 1u << 29);
  // The form as stored now.
  tOCB* form = Open(formLink);
  ASSERT_NE(form, nullptr);
  const tDocHeader* h = form->ofr->Doc();
  EXPECT_FLOAT_EQ(h->FormatStamp(), gStampVersion);
  std::vector<uint8_t> stored(h->FormSize());
  ASSERT_EQ(ReadDoc(form->ofr, form->objType, kPartForm, 0, int32_t(stored.size()), stored.data()),
            0);
  Close(form);
  bool whole = false;
  const auto records = Records(stored, &whole);
  EXPECT_TRUE(whole);
  EXPECT_EQ(State(records, 1236), 1);
  EXPECT_EQ(State(records, 1253), 0);
  EXPECT_EQ(records.count(1353), 0u);
  // Loaded again, nothing more is converted: the stamp is current.
  FreePrivGroups();
  InitPrivGroups(10);
  LoadPrivGroups(&groups, 1);
  ASSERT_EQ(GetGroupRec(4, &g), 0);
  EXPECT_EQ(g.privs.privDeny, 1u << 29);
  SetPGFormConverter(nullptr);
}

// A stored old form whose records cannot be read (its form part runs past the file) is not
// converted: it keeps its old stamp, so that it is never read with the current layout.
TEST_F(PGConvertLoad, AnOldFormThatCannotBeReadKeepsItsStamp) {
  std::vector<uint8_t> data;
  formrecs::AddCheck(&data, 1236, 1);
  tOLink groups, formLink;
  // The header claims far more form records than the file holds.
  ASSERT_NO_FATAL_FAILURE(StoreOldForm(data, 1u << 20, &groups, &formLink));
  LoadPrivGroups(&groups, 1);
  tOCB* form = Open(formLink);
  ASSERT_NE(form, nullptr);
  const tDocHeader* h = form->ofr->Doc();
  EXPECT_FLOAT_EQ(h->FormatStamp(), 5.0f);
  EXPECT_EQ(h->FormSize(), 1u << 20);
  Close(form);
  SetPGFormConverter(nullptr);
}

}  // namespace
