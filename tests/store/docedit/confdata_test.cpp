// A container's forms data edited in memory under its single-writer slot: form fields stored
// through UpdateDoc, a second writer refused, the buffer saved at the close (read back by the
// independent container reader), and the clearing of the forms data by DeleteConfData.
#include "store/docedit/docedit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "formats/container_reader.h"
#include "seams/server/engineseam.h"
#include "store/access/access.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/container.h"
#include "storepo.h"

namespace {

std::vector<uint8_t> FieldUpdate(uint16_t field, uint16_t type, std::vector<uint8_t> data) {
  std::vector<uint8_t> request(kReplyRecordSize, 0);
  ZQPutLE16(request.data() + 2, field);
  ZQPutLE16(request.data() + 8, uint16_t(data.size() + 2));
  ZQPutBE16(request.data() + 10, type);
  std::memcpy(request.data() + 12, data.data(), data.size());
  return request;
}

std::vector<uint8_t> ClearRequest(int16_t part, int32_t offset, int32_t length) {
  std::vector<uint8_t> request(kReplyRecordSize, 0);
  ZQPutLE16(request.data() + 2, uint16_t(part));
  ZQPutLE32(request.data() + 6, uint32_t(offset));
  ZQPutLE32(request.data() + 10, uint32_t(length));
  return request;
}

int gRulesSchemas = 0;
int MakeRulesSchema(tOCB*) {
  ++gRulesSchemas;
  return 0;
}

class ConfDataTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    InstallContainerFormsSaving();
    gRulesSchemas = 0;
    tDocEditServices services;
    services.makeRulesSchema = MakeRulesSchema;
    SetDocEditServices(services);
    link_ = Link(0xD003, "Conf", kObjFolder);
    tOCB* folder = nullptr;
    int32_t index = -1;
    ASSERT_EQ(ObjCreate(&link_, nullptr, &folder, &index, 0, 0), 0);
    link_ = folder->ofr->link;
    path_ = Native(folder->ofr);
    ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
  }
  void TearDown() override {
    SetDocEditServices(tDocEditServices{});
    StorePOTest::TearDown();
  }
  tOCB* Open(int32_t subtype = 0) {
    tOLink link = link_;
    tOCB* ocb = nullptr;
    EXPECT_EQ(ObjOpen(&link, &ocb, fsReadWrite, 0, 0), 0);
    if (ocb != nullptr) {
      ocb->access = kRightI | kRightA | kRightR;
      ocb->subtype = subtype;
    }
    return ocb;
  }
  // The fields of the forms data on the disk, in their order.
  std::vector<int> FieldsOnDisk() {
    FlushVolumes();
    auto lines = qvs_test::ReadContainerFile(path_);
    EXPECT_EQ(lines.count("error"), 0u) << lines["error"];
    EXPECT_EQ(lines["header.area0Size"], lines["area.2.size"]);
    std::vector<int> fields;
    const int count = std::stoi(lines["forms.count"]);
    for (int i = 0; i < count; ++i)
      fields.push_back(std::stoi(lines["forms[" + std::to_string(i) + "].field"]));
    return fields;
  }
  void Fill(tOCB* folder) {
    for (uint16_t field : {1201, 13200, 13300, 14100})
      ASSERT_EQ(UpdateDoc(FieldUpdate(field, 7, {0, uint8_t(field % 100)}).data(), folder), 0)
          << field;
  }

  tOLink link_;
  std::string path_;
};

TEST_F(ConfDataTest, FieldsAreSavedAtTheCloseUnderOneWriter) {
  tOCB* first = Open();
  ASSERT_NE(first, nullptr);
  Fill(first);
  // Fields reserved for the server's own settings are refused.
  EXPECT_EQ(UpdateDoc(FieldUpdate(13500, 7, {0, 1}).data(), first), 1014);
  EXPECT_EQ(UpdateDoc(FieldUpdate(13950, 7, {0, 1}).data(), first), 1014);
  EXPECT_EQ(first->ofr->dataEditor, first);
  // A second writer of the same container waits for the first.
  tOCB* second = Open();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(LoadLockConfFormsDataIntoSM(second), 1084);
  EXPECT_EQ(UpdateDoc(FieldUpdate(1202, 7, {0, 2}).data(), second), 1084);
  EXPECT_EQ(LoadLockConfFormsDataIntoSM(first), 0);
  // No insert right: the forms data cannot be written.
  second->access = kRightR;
  EXPECT_EQ(LoadLockConfFormsDataIntoSM(second), 1008);
  ASSERT_EQ(CloseObj(second, kCloseListNone), 0);
  ASSERT_EQ(CloseObj(first, kCloseListNone), 0);
  EXPECT_EQ(FieldsOnDisk(), (std::vector<int>{1201, 13200, 13300, 14100}));
  // The slot is free again after the close.
  tOCB* again = Open();
  ASSERT_NE(again, nullptr);
  int32_t base = -1, length = -1, second_length = -1;
  tSM* data = nullptr;
  ASSERT_EQ(LoadFormsData(again, &base, &length, &second_length, &data), 0);
  EXPECT_EQ(base, 0);
  EXPECT_EQ(length, int32_t(again->ofr->Dir()->Area0Size()));
  EXPECT_EQ(second_length, 0);
  EXPECT_EQ(UpdateDoc(FieldUpdate(1201, 0, {3, 'a', 'b', 'c'}).data(), again), 0);
  ASSERT_EQ(CloseObj(again, kCloseListNone), 0);
  EXPECT_EQ(FieldsOnDisk(), (std::vector<int>{1201, 13200, 13300, 14100}));
}

TEST_F(ConfDataTest, DeleteConfDataClearsTheFormFieldsOrEverything) {
  tOCB* folder = Open();
  ASSERT_NE(folder, nullptr);
  Fill(folder);
  ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
  // Only a clear of the whole form part is a request on a container.
  folder = Open();
  ASSERT_NE(folder, nullptr);
  for (auto request : {ClearRequest(kPartForm, 0, 5), ClearRequest(kPartForm, 4, -1),
                       ClearRequest(kPartBody, 0, -1), ClearRequest(kPartForm, 0, -3)})
    EXPECT_EQ(DeleteConfData(request.data(), folder), 1017);
  // -1: the form fields go, the schema and other settings stay.
  EXPECT_EQ(DeleteConfData(ClearRequest(kPartForm, 0, -1).data(), folder), 0);
  EXPECT_EQ(gRulesSchemas, 0);
  ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
  EXPECT_EQ(FieldsOnDisk(), (std::vector<int>{13200, 14100}));
  // -2: nothing is left.
  folder = Open();
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(DeleteConfData(ClearRequest(kPartForm, 0, -2).data(), folder), 0);
  ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
  EXPECT_EQ(FieldsOnDisk(), (std::vector<int>{}));
  auto lines = qvs_test::ReadContainerFile(path_);
  EXPECT_EQ(lines["header.area0Size"], "0");
  EXPECT_EQ(lines["header.area1Size"], "0");
}

TEST_F(ConfDataTest, ARulesFolderLosesItsSchemaAndMakesItAgain) {
  tOCB* folder = Open(29);
  ASSERT_NE(folder, nullptr);
  Fill(folder);
  // The folder's own column settings are taken by the rules folder, not stored.
  EXPECT_EQ(UpdateDoc(FieldUpdate(13065, 7, {0, 1}).data(), folder), 0);
  EXPECT_EQ(DeleteConfData(ClearRequest(kPartForm, 0, -1).data(), folder), 0);
  EXPECT_EQ(gRulesSchemas, 1);
  ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
  EXPECT_EQ(FieldsOnDisk(), (std::vector<int>{14100}));
}

}  // namespace
