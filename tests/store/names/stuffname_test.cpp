// Names into and out of a message's name parts, read back from the file by the independent
// document reader.
#include <gtest/gtest.h>

#include <string>

#include "formats/container_reader.h"
#include "pstrings.h"
#include "store/item/itemrecs.h"
#include "store/names/stuffname.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "storepo.h"
#include "storetree.h"

namespace {

class StuffNames : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    ASSERT_EQ(storetree::CreateTree(&tree_), 0);
  }
  static tNameID Name(const std::string& shown, uint32_t cid) {
    return storepo::NameRecord(shown, cid, 1);
  }
  storetree::Created tree_;
};

TEST_F(StuffNames, ToAndCcListsOfAMessage) {
  tOLink link = tree_.message;
  tOCB* message = nullptr;
  ASSERT_EQ(ObjOpen(&link, &message, fsReadWrite, 0, 0), 0);
  message->access = 0xFFFFFFFF;
  for (const char* who : {"Ann", "Bob", "Cy"}) {
    tNameID name = Name(who, 10);
    ASSERT_EQ(StuffName(message, kPartTo, 99, &name, kNameInsert, nullptr), 0) << who;
  }
  // Position 99 of a list of three is its end.
  tNameID dee = Name("Dee", 11);
  ASSERT_EQ(StuffName(message, kPartTo, 99, &dee, kNameInsert, nullptr), 0);
  tNameID read;
  ASSERT_EQ(StuffName(message, kPartTo, 3, &read, kNameRead, nullptr), 0);
  EXPECT_EQ(Text(read.bytes), "Dee");
  // An extended address goes at the end of the extended names and numbers the name.
  tNameID eve = Name("Eve", 12);
  ASSERT_EQ(StuffName(message, kPartCc, 0, &eve, kNameInsert, PStr("eve@example.org").b), 0);
  EXPECT_EQ(eve.U16(kNameExtNumberAt), 1);
  tNameID fay = Name("Fay", 13);
  ASSERT_EQ(StuffName(message, kPartCc, 1, &fay, kNameInsert, PStr("fay@example.org").b), 0);
  EXPECT_EQ(fay.U16(kNameExtNumberAt), 2);
  // Deleting past the end.
  EXPECT_EQ(StuffName(message, kPartCc, 2, &read, kNameDelete, nullptr), 1030);
  ASSERT_EQ(StuffName(message, kPartTo, 1, &read, kNameDelete, nullptr), 0);
  EXPECT_EQ(StuffName(message, 99, 0, &read, kNameInsert, nullptr), 1023);
  EXPECT_EQ(StuffName(nullptr, kPartTo, 0, &read, kNameInsert, nullptr), 1015);
  const std::string path = Native(message->ofr);
  ASSERT_EQ(CloseObj(message, kCloseListNone), 0);
  FlushVolumes();
  auto lines = qvs_test::ReadDocumentFile(path);
  ASSERT_EQ(lines.count("error"), 0u) << lines["error"];
  EXPECT_EQ(lines["header.toCount"], "3");
  EXPECT_EQ(lines["header.ccCount"], "2");
  EXPECT_EQ(lines["header.extNameCount"], "2");
  EXPECT_EQ(lines["to[0].name"], "\"Ann\"");
  EXPECT_EQ(lines["to[1].name"], "\"Cy\"");
  EXPECT_EQ(lines["to[2].name"], "\"Dee\"");
  EXPECT_EQ(lines["cc[1].name"], "\"Fay\"");
}

}  // namespace
