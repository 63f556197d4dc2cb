// Part edits of an open document on a memory form: form fields stored, replaced and read back,
// the refusals of the field checks, the range checks of the byte parts, the parts not edited
// here, and the key-exchange form's owner called after its fields.
#include "store/docedit/docedit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "seams/server/engineseam.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/memform/memform.h"
#include "store/object/objclose.h"
#include "store/record/objtypes.h"

namespace {

std::vector<uint8_t> FieldUpdate(uint16_t field, uint16_t type, std::vector<uint8_t> data,
                                 int16_t index = 0) {
  std::vector<uint8_t> request(kReplyRecordSize, 0);
  ZQPutLE16(request.data() + 2, field);
  ZQPutLE16(request.data() + 4, uint16_t(index));
  ZQPutLE16(request.data() + 8, uint16_t(data.size() + 2));
  ZQPutBE16(request.data() + 10, type);
  std::memcpy(request.data() + 12, data.data(), data.size());
  return request;
}

std::vector<uint8_t> ByteUpdate(int16_t part, int32_t offset, std::vector<uint8_t> data) {
  std::vector<uint8_t> request(kReplyRecordSize, 0);
  ZQPutLE16(request.data() + 2, uint16_t(part));
  ZQPutLE32(request.data() + 6, uint32_t(offset));
  ZQPutLE16(request.data() + 10, uint16_t(data.size()));
  std::memcpy(request.data() + 12, data.data(), data.size());
  return request;
}

int gPosted = 0;
int Posted(tOCB*, const uint8_t* update) {
  ++gPosted;
  return ZQGetLE16(update + 2) == 1000 ? 1007 : 0;
}

class DocEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitOFT(2), 0);
    ASSERT_EQ(CreateMemoryForm(-9, &form_), 0);
    gPosted = 0;
  }
  void TearDown() override {
    SetEncryptionUpdateProc(nullptr);
    EXPECT_EQ(CloseObj(form_, kCloseListNone), 0);
    FreeOFT();
  }
  // The form's records as (field, index) -> value bytes (type word included).
  std::vector<uint8_t> Run() {
    int32_t base = 0, length = 0, second = -1;
    tSM* data = nullptr;
    EXPECT_EQ(LoadFormsData(form_, &base, &length, &second, &data), 0);
    EXPECT_EQ(second, 0);
    return std::vector<uint8_t>(smBytes(data) + base, smBytes(data) + base + length);
  }
  tOCB* form_ = nullptr;
};

TEST_F(DocEditTest, FormFieldsAreStoredAndReplaced) {
  EXPECT_EQ(UpdateDoc(FieldUpdate(1201, 122, {1, 2, 3}).data(), form_), 0);
  EXPECT_EQ(Run(), (std::vector<uint8_t>{0x04, 0xB1, 0, 5, 0, 122, 1, 2, 3}));
  EXPECT_EQ(form_->ofr->dirty & 1, 1);
  EXPECT_EQ(UpdateDoc(FieldUpdate(1201, 122, {9}).data(), form_), 0);
  EXPECT_EQ(UpdateDoc(FieldUpdate(1300, 14, {0, 0, 0, 7}).data(), form_), 0);
  EXPECT_EQ(Run(), (std::vector<uint8_t>{0x04, 0xB1, 0, 3, 0, 122, 9,
                                         0x05, 0x14, 0, 6, 0, 14, 0, 0, 0, 7}));
  EXPECT_EQ(form_->ofr->Doc()->FormSize(), 17u);
}

TEST_F(DocEditTest, TheKeyExchangeFormsOwnerSeesEveryStoredField) {
  form_->clientObjID = -9;
  SetEncryptionUpdateProc(&Posted);
  EXPECT_EQ(UpdateDoc(FieldUpdate(1201, 122, {1}).data(), form_), 0);
  EXPECT_EQ(UpdateDoc(FieldUpdate(1000, 14, {0, 0, 0x80, 0}).data(), form_), 1007);
  EXPECT_EQ(gPosted, 2);
  // Another client id: no owner.
  form_->clientObjID = 4;
  EXPECT_EQ(UpdateDoc(FieldUpdate(1000, 14, {0, 0, 0x80, 0}).data(), form_), 0);
  EXPECT_EQ(gPosted, 2);
}

TEST_F(DocEditTest, RefusedUpdates) {
  struct Case {
    const char* what;
    std::vector<uint8_t> request;
    int result;
  } cases[] = {
      {"a button without an extension helper", FieldUpdate(1400, 110, {0, 1}), 1014},
      {"an extension value", FieldUpdate(1400, 117, {0, 1}), 1014},
      {"a header word not kept here", ByteUpdate(int16_t(8018), 0, {'x'}), 1017},
      {"an unknown part", ByteUpdate(77, 0, {'x'}), 1017},
      {"a negative offset", ByteUpdate(36, -1, {'x'}), 1020},
      {"a range past the part", ByteUpdate(42, 0, {'x'}), 1020},
  };
  for (const Case& c : cases) EXPECT_EQ(UpdateDoc(c.request.data(), form_), c.result) << c.what;
  EXPECT_TRUE(Run().empty());
  EXPECT_EQ(form_->ofr->dirty & 1, 0);
}

TEST_F(DocEditTest, TheChallengeFieldOfTheChallengeFormIsTheServers) {
  tOCB* challenge = nullptr;
  ASSERT_EQ(CreateMemoryForm(-6, &challenge), 0);
  EXPECT_EQ(UpdateDoc(FieldUpdate(1006, 122, {'a'}).data(), challenge), 1030);
  EXPECT_EQ(UpdateDoc(FieldUpdate(1007, 122, {'a'}).data(), challenge), 0);
  // On another form 1006 is an ordinary field.
  EXPECT_EQ(UpdateDoc(FieldUpdate(1006, 122, {'a'}).data(), form_), 0);
  // The session's challenge form (its object, -6) keeps the field whatever form ID it is given
  // (here by a caller the form-ID check lets through).
  challenge->clientObjID = -6;
  ASSERT_EQ(UpdateDoc(FieldUpdate(8008, 7, {0, 5}).data(), challenge), 0);
  ASSERT_EQ(challenge->ofr->Doc()->FormID(), 5);
  EXPECT_EQ(UpdateDoc(FieldUpdate(1006, 122, {'a'}).data(), challenge), 1030);
  EXPECT_EQ(CloseObj(challenge, kCloseListNone), 0);
}

TEST_F(DocEditTest, BytePartsAreReplacedInsideTheirRange) {
  // Give the form 4 bytes of internal data.
  tSM& data = form_->ofr->data;
  const int64_t at = DocOffset(*form_->ofr->Doc(), kPartISD, 0);
  ASSERT_GE(at, 0);
  ASSERT_EQ(smWrite(&data, int32_t(at), 4, 0, "abcd"), 0);
  form_->ofr->Doc()->SetU32(306, 4);
  EXPECT_EQ(UpdateDoc(ByteUpdate(36, 1, {'X', 'Y'}).data(), form_), 0);
  EXPECT_EQ(UpdateDoc(ByteUpdate(36, 3, {'1', '2'}).data(), form_), 1020);
  char bytes[5] = {};
  ASSERT_EQ(smRead(&data, int32_t(at), 4, bytes), 0);
  EXPECT_STREQ(bytes, "aXYd");
  // Let the close find the buffer as long as the header says.
  form_->ofr->Doc()->SetU32(306, 0);
  ASSERT_EQ(smWrite(&data, int32_t(at), 0, 4, nullptr), 0);
}

}  // namespace

namespace {

int gControl = 0;

class FormRulesTest : public DocEditTest {
 protected:
  void TearDown() override {
    sgd = nullptr;
    SetDocEditServices(tDocEditServices{});
    DocEditTest::TearDown();
  }
  void Form(int16_t formID) { form_->ofr->Doc()->SetFormID(uint16_t(formID)); }
  tSessionRec session_;
};

TEST_F(FormRulesTest, FormsTheServerActsOn) {
  sgd = &session_;  // a user session, not the administrator
  Form(124);
  EXPECT_EQ(UpdateDoc(FieldUpdate(1202, 122, {'x'}).data(), form_), 1029);
  EXPECT_EQ(UpdateDoc(FieldUpdate(1350, 122, {'x'}).data(), form_), 1001);
  EXPECT_EQ(UpdateDoc(FieldUpdate(1201, 122, {'x'}).data(), form_), 0);
  // Field 8009 belongs to an extension helper.
  EXPECT_EQ(UpdateDoc(FieldUpdate(8009, 122, {'x'}).data(), form_), 1014);
  // The server-control form: a button goes to its owner and is never stored.
  tDocEditServices services;
  services.serverControlButton = [](tOCB*, const uint8_t*) { return ++gControl, 0; };
  services.serverControlField = [](tOCB*, const uint8_t*) { return 1030; };
  SetDocEditServices(services);
  Form(58);
  gControl = 0;
  const size_t before = Run().size();
  EXPECT_EQ(UpdateDoc(FieldUpdate(1400, 110, {0, 1}).data(), form_), 0);
  EXPECT_EQ(gControl, 1);
  EXPECT_EQ(Run().size(), before);
  EXPECT_EQ(UpdateDoc(FieldUpdate(1401, 122, {'x'}).data(), form_), 1030);
}

TEST_F(FormRulesTest, TheGetInfoFieldsExcludeEachOther) {
  ASSERT_EQ(GetInfoUpdate(form_, 1031), 0);
  std::vector<uint8_t> records = Run();
  // Field 1035 (0x040B) at index 0 with a numeric value of type 7, 0.
  ASSERT_GE(records.size(), 6u);
  EXPECT_EQ(ZQGetBE16(records.data()) & 0x3FFF, 1035);
  ASSERT_EQ(GetInfoUpdate(form_, 1035), 0);
  records = Run();
  bool found = false;
  for (size_t at = 0; at + 2 <= records.size(); ++at)
    if ((ZQGetBE16(records.data() + at) & 0x3FFF) == 1031) found = true;
  EXPECT_TRUE(found);
}

TEST_F(FormRulesTest, AReadOnlyObjectTakesNoChange) {
  EXPECT_EQ(FieldUpdateOnReadOnlyObject(form_, FieldUpdate(1003, 122, {'x'}).data()), 1008);
}

}  // namespace
