// Session-billed memory: guarded blocks, the bill of the current session and the admission test.
#include "store/io/qvmem.h"

#include <gtest/gtest.h>

#include <string>

#include "zqfile/filetest.h"
#include "seams/server/engineseam.h"

namespace {

class QVMemTest : public filetest::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    session_.sessNum = 7;
    session_.memLimit = 1000;
    sgd = &session_;
    MemoryProtect = 0;
    MemDbg = 0;
  }
  void TearDown() override {
    sgd = nullptr;
    MemoryProtect = 0;
    MemDbg = 0;
    FileTest::TearDown();
  }
  static bool PrintedStarting(const std::string& start) {
    for (const std::string& line : filetest::gPrinted) {
      if (line.find(start) != std::string::npos) return true;
    }
    return filetest::gPending.find(start) != std::string::npos;
  }
  tSessionRec session_;
};

TEST_F(QVMemTest, BlockIsBilledAndCreditedBack) {
  void* block = QVNewPtr(100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(session_.memBilled, 100);
  EXPECT_EQ(GetQVSPtrSize(block), 100);
  // The guard word sits right in front of the data.
  const uint8_t* front = static_cast<uint8_t*>(block) - 8;
  EXPECT_EQ(front[4] | front[5] << 8 | front[6] << 16 | uint32_t(front[7]) << 24, kQVPtrGuard);
  QVDisposPtr(block);
  EXPECT_EQ(session_.memBilled, 0);
}

TEST_F(QVMemTest, ReleaseWithoutCreditLeavesTheBill) {
  void* block = QVNewPtr(40);
  ASSERT_NE(block, nullptr);
  CreditUserPtr(block);  // the bill moved elsewhere
  EXPECT_EQ(session_.memBilled, 0);
  QVDispos(block, 0);
  EXPECT_EQ(session_.memBilled, 0);
  BillUserPtr(nullptr);  // a bad block bills nothing
  EXPECT_EQ(session_.memBilled, 0);
}

TEST_F(QVMemTest, SecondReleaseIsReportedAndFreesNothing) {
  void* block = QVNewPtr(16);
  ASSERT_NE(block, nullptr);
  QVDisposPtr(block);
  filetest::gPrinted.clear();
  filetest::gPending.clear();
  QVDisposPtr(block);
  // The report routine masks the word after "key:" as it does every key it is shown.
  EXPECT_TRUE(PrintedStarting("QVS: Dispos bad QVPtr (key: "));
  EXPECT_EQ(session_.memBilled, 0);
  EXPECT_EQ(GetQVSPtrSize(block), 0);
  EXPECT_TRUE(PrintedStarting("QVS: Bad QVPtr (key: "));
  QVDispos(nullptr, 1);
  EXPECT_TRUE(PrintedStarting("QVS: NULL QVPtr"));
}

TEST_F(QVMemTest, OverwrittenGuardIsCaught) {
  auto* block = static_cast<uint8_t*>(QVNewPtr(8));
  ASSERT_NE(block, nullptr);
  block[-1] ^= 0xFF;  // the top byte of the guard word
  QVDisposPtr(block);
  EXPECT_TRUE(PrintedStarting("QVS: Dispos bad QVPtr (key: "));
  EXPECT_EQ(session_.memBilled, 8);  // not freed, not credited
  block[-1] ^= 0xFF;
  QVDisposPtr(block);
  EXPECT_EQ(session_.memBilled, 0);
}

TEST_F(QVMemTest, OutsideASessionNothingIsBilled) {
  sgd = nullptr;
  void* block = QVNewPtr(50);
  ASSERT_NE(block, nullptr);
  QVDisposPtr(block);
  EXPECT_EQ(session_.memBilled, 0);
  EXPECT_EQ(CheckSessionMem(1 << 30), 1);
}

TEST_F(QVMemTest, AdmissionStaysBelowTheLimit) {
  struct Row {
    int32_t billed, wanted, protect, expected;
  };
  const Row rows[] = {
      {990, 9, 0, 1},   // 10 below the limit: 9 granted
      {990, 10, 0, 0},  // ... and 10 refused
      {0, 0, 0, 1},
      {1000, 0, 0, 0},  // at the limit nothing more
      {0, 1, 1, 0},     // low on memory: everything refused
      {2147483000, 2147483000, 0, 0},  // no overflow
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.billed << "+" << row.wanted);
    session_.memBilled = row.billed;
    MemoryProtect = row.protect;
    if (row.billed == 2147483000) session_.memLimit = 2147483647;
    EXPECT_EQ(CheckSessionMem(row.wanted), row.expected);
  }
}

TEST_F(QVMemTest, MemDbgPrintsEachBillAndCredit) {
  MemDbg = 1;
  BillMem(12);
  CreditMem(5);
  EXPECT_TRUE(PrintedStarting("mem: [7] -bill  12 bytes"));
  EXPECT_TRUE(PrintedStarting("mem: [7] +credit 5 bytes"));
  EXPECT_EQ(session_.memBilled, 7);
}

}  // namespace
