// Memory forms: a new form object on the in-memory volume with its own memory id, the form
// number and an open empty data buffer held by its opener.
#include "store/memform/memform.h"

#include <gtest/gtest.h>

#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/profile/userprof.h"
#include "store/record/objtypes.h"

namespace {

// Forms are created without a session or reply procedure; only the open-object table is needed.
// Each test must close what it creates, since TearDown expects every slot to be empty before the
// table is freed.
class MemFormTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitOFT(2), 0); }
  void TearDown() override {
    for (uint32_t i = 0; i < NumOFR; ++i) EXPECT_EQ(OFT[i], nullptr) << i;
    FreeOFT();
  }
};

TEST_F(MemFormTest, LinksAreNewMemoryIds) {
  // MemUID carries over between tests, so ids are checked relative to its value here: the first
  // link takes that value and the second one more.
  const int32_t first = MemUID;
  tOLink a, b;
  MakeMemFormLink(&a);
  MakeMemFormLink(&b);
  EXPECT_EQ(a.link.volume, kVolMemory);
  EXPECT_EQ(a.type, kObjMemForm);
  EXPECT_EQ(a.link.dirID, first);
  EXPECT_EQ(b.link.dirID, first + 1);
  // The name's first byte is its length and the text follows it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.link.name + 1), a.link.name[0]),
            "MemoryForm");
}

TEST_F(MemFormTest, CreateOpensAnEmptyFormHeldByItsOpener) {
  tOCB* first = nullptr;
  tOCB* second = nullptr;
  ASSERT_EQ(CreateMemoryForm(-9, &first), 0);
  ASSERT_EQ(CreateMemoryForm(-6, &second), 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->objType, kObjMemForm);
  EXPECT_NE(first->ofr, second->ofr) << "every memory form is an object of its own";
  EXPECT_EQ(int16_t(first->ofr->Doc()->FormID()), -9);
  EXPECT_EQ(int16_t(second->ofr->Doc()->FormID()), -6);
  EXPECT_EQ(first->ofr->file, nullptr);
  EXPECT_EQ(first->ofr->dataEditor, first);
  EXPECT_TRUE(smIsOpen(&first->ofr->data));
  // The buffer is open with room for at least 4096 bytes, yet its length is 0 until data is
  // written.
  EXPECT_EQ(first->ofr->data.length, 0);
  EXPECT_GE(first->ofr->data.capacity, 4096);
  EXPECT_EQ(first->ofr->Doc()->FormSize(), 0u);
  // These forms were never linked into a session list, hence kCloseListNone.
  EXPECT_EQ(CloseObj(first, kCloseListNone), 0);
  EXPECT_EQ(CloseObj(second, kCloseListNone), 0);
}

}  // namespace
