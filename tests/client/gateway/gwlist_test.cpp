// The gateway run's element list: appended copies counted and read back in order, removals that
// close the gap, indexes outside the list refused or ignored, the head's layout.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/mem/zqmem.h"
#include "client/gateway/gwlist.h"

namespace {

struct Element {
  int32_t id;
  char tag[6];
};

TEST(GatewayList, ElementsAddedReadRemovedAndWalked) {
  ZQHandle list = NewEmptyList(int16_t(sizeof(Element)));
  ASSERT_NE(list, 0u);
  EXPECT_EQ(HowMany(list), 0);
  EXPECT_EQ(HowMany(0), 0);
  for (int32_t i = 0; i < 5; ++i) {
    Element e{i * 10, "abcde"};
    e.tag[0] = char('a' + i);
    ASSERT_EQ(AddToList(list, &e), 0);
  }
  EXPECT_EQ(HowMany(list), 5);
  // The head: count and size, then four zero bytes; the elements back to back.
  EXPECT_EQ(ZQGetHandleSize(list), 8u + 5u * sizeof(Element));
  const uint8_t* block = static_cast<const uint8_t*>(ZQLock(list, nullptr));
  EXPECT_EQ(block[0] | block[1] << 8, 5);
  EXPECT_EQ(block[2] | block[3] << 8, int(sizeof(Element)));
  EXPECT_EQ(block[4] | block[5] | block[6] | block[7], 0);
  ZQUnLock(list, 0);

  Element out{};
  const struct {
    int32_t n;
    int result;
    int32_t id;
  } reads[] = {{0, 0, 0}, {4, 0, 40}, {5, -1, 0}, {-1, -1, 0}};
  for (const auto& r : reads) {
    out = Element{};
    EXPECT_EQ(GetNthElement(list, r.n, &out), r.result) << r.n;
    EXPECT_EQ(out.id, r.id) << r.n;
  }
  DeleteListElement(list, 5);   // the count itself: nothing
  DeleteListElement(list, -1);
  EXPECT_EQ(HowMany(list), 5);
  DeleteListElement(list, 1);
  EXPECT_EQ(HowMany(list), 4);
  std::vector<int32_t> ids;
  EXPECT_EQ(ForEachListElement(list, [](int32_t index, void* element, void* data) {
              auto* seen = static_cast<std::vector<int32_t>*>(data);
              EXPECT_EQ(index, int32_t(seen->size()));
              seen->push_back(static_cast<Element*>(element)->id);
            }, &ids), 0);
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 20, 30, 40}));
  ASSERT_EQ(GetNthElement(list, 1, &out), 0);
  EXPECT_EQ(std::string(out.tag), "cbcde");
  ZQDispose(&list);
  EXPECT_EQ(NewEmptyList(0), 0u);
}

}  // namespace
