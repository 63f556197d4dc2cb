/*
 * Checks zero-filling, instance counting, disposal and out-of-memory behaviour of the object root,
 * through two small subclasses whose destructors bump the shared counter destroyed. The fixture
 * clears the counters and any pending simulated failure before each test, so those are compared
 * with absolute numbers. CRoot::Objs is not reset here, so tests read it first and compare
 * differences.
 */
#include "base/mem/croot.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/mem/zqmem_testing.h"

namespace {

int destroyed = 0;

// Fields the constructor leaves alone: only the zero-fill of CRoot::operator new sets them.
class CFilled : public CRoot {
 public:
  CFilled() {}
  ~CFilled() override { ++destroyed; }
  int32_t number;
  unsigned char bytes[200];
  void* pointer;
};

class COwnDispose : public CRoot {
 public:
  ~COwnDispose() override { ++destroyed; }
  void Dispose() override {
    ++disposeCalls;
    // This call ends the object's life, so the count is static and is raised beforehand.
    CRoot::Dispose();
  }
  static int disposeCalls;
};
int COwnDispose::disposeCalls = 0;

class CRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    destroyed = 0;
    COwnDispose::disposeCalls = 0;
    ZQMemFailNextAllocations(0);
  }
};

TEST_F(CRootTest, NewZeroFillsTheWholeObject) {
  // Several rounds, so freed and reused (dirty) memory comes back too.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    auto* object = new CFilled;
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->number, 0);
    EXPECT_EQ(object->pointer, nullptr);
    for (unsigned char byte : object->bytes) ASSERT_EQ(byte, 0);
    // Dirties the fields so that a block reused in the next round would show old values if the
    // fill were skipped.
    object->number = -1;
    std::memset(object->bytes, 0xEE, sizeof object->bytes);
    object->Dispose();
  }
  EXPECT_EQ(destroyed, 8);
}

TEST_F(CRootTest, ObjectsAreCounted) {
  const int32_t before = CRoot::Objs;
  CRoot* a = new CFilled;
  CRoot* b = new COwnDispose;
  EXPECT_EQ(CRoot::Objs, before + 2);
  {
    CFilled onStack;
    // The implicit copy constructor has to count as well: two heap objects plus two on the stack
    // give before + 4.
    CFilled copy(onStack);
    EXPECT_EQ(CRoot::Objs, before + 4);
  }
  EXPECT_EQ(CRoot::Objs, before + 2);
  a->Dispose();
  EXPECT_EQ(CRoot::Objs, before + 1);
  b->Dispose();
  EXPECT_EQ(CRoot::Objs, before);
}

TEST_F(CRootTest, DisposeRunsTheMostDerivedDestructor) {
  CRoot* object = new COwnDispose;
  object->Dispose();  // through the root: the override, then the derived destructor
  EXPECT_EQ(COwnDispose::disposeCalls, 1);
  EXPECT_EQ(destroyed, 1);

  CRoot* other = new COwnDispose;
  CRoot::DisposeObject(other);
  EXPECT_EQ(COwnDispose::disposeCalls, 2);
  EXPECT_EQ(destroyed, 2);
}

TEST_F(CRootTest, DisposeObjectOfNullDoesNothing) {
  const int32_t before = CRoot::Objs;
  CRoot::DisposeObject(nullptr);
  EXPECT_EQ(CRoot::Objs, before);
  EXPECT_EQ(destroyed, 0);
}

TEST_F(CRootTest, OutOfMemoryGivesNullWithoutConstructing) {
  const int32_t before = CRoot::Objs;
  // A new expression skips the constructor on null only when operator new is declared
  // non-throwing, and this test relies on that.
  ZQMemFailNextAllocations(1);
  CFilled* object = new CFilled;
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CRoot::Objs, before);  // the constructor did not run
  object = new CFilled;            // the next one succeeds
  ASSERT_NE(object, nullptr);
  object->Dispose();
}

}  // namespace
