// Name records between record sizes and the forwarding chain of forwarded copies, the copies read
// back by the independent document reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/container_reader.h"
#include "pstrings.h"
#include "store/copy/fwdchain.h"
#include "store/item/itemrecs.h"
#include "store/names/stuffname.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "storepo.h"
#include "storetree.h"

namespace {

using storepo::NameRecord;

// A chain of records of the size, flags bit 12 where `autos` says.
std::vector<uint8_t> Chain(const std::string& autos, uint32_t size, uint32_t forwarderAt = ~0u) {
  // The records are laid end to end in one byte run, which is the form CheckForwardChain takes: a
  // pointer, a count and a stride.
  std::vector<uint8_t> records;
  for (size_t i = 0; i < autos.size(); ++i) {
    // Record i is named n0, n1 and so on and has ID 100 + i. Only the record at forwarderAt gets
    // 77, the ID of the forwarder in the loop test; the default ~0u is an index no chain here
    // reaches, so then no record has the forwarder's ID.
    tNameID name = NameRecord("n" + std::to_string(i), i == forwarderAt ? 77 : uint32_t(100 + i),
                        autos[i] == 'a' ? kNameAutoForwarded : 0);
    // Only the first `size` bytes of each name are kept, so the stride of the run must be the same
    // size that is passed to the check.
    records.insert(records.end(), name.bytes, name.bytes + size);
  }
  return records;
}

// The limit counts automatic forwards in a row, not in total: 25 pass and 26 answer 1079, while 20
// + 20 with a manual record between them pass, because the manual one starts the count again.
// Manual records around a run of 26 do not excuse it.
TEST(ForwardChain, LoopLimitAndForwarderTable) {
  tNameID forwarder = NameRecord("Me", 77, 0);
  struct Case {
    std::string autos;
    uint32_t forwarderAt;
    int expected;
  } cases[] = {
      {"", ~0u, 0},
      {std::string(25, 'a'), ~0u, 0},
      {std::string(26, 'a'), ~0u, 1079},
      {std::string(20, 'a') + "m" + std::string(20, 'a'), ~0u, 0},
      {"m" + std::string(26, 'a') + "m", ~0u, 1079},
      {"mam", 1, 1079},   // an automatic forward by the forwarder: a loop
      {"mam", 0, 0},      // the forwarder's own manual forward is not
  };
  for (uint32_t size : {kClassicNameSize, kNameRecordSize}) {
    for (const Case& c : cases) {
      // For the empty chain data() may be null; the count of 0 goes with it, so no record may be
      // read.
      std::vector<uint8_t> records = Chain(c.autos, size, c.forwarderAt);
      EXPECT_EQ(CheckForwardChain(records.data(), uint32_t(c.autos.size()), size, &forwarder),
                c.expected)
          << c.autos << " at " << c.forwarderAt << " size " << size;
    }
  }
}

TEST(ForwardChain, NameRecordsConvertBetweenSizes) {
  tNameID name = NameRecord("Ann", 5, 0x0011);
  // The bytes past the classic size are filled so that a conversion copying them by mistake would
  // show in the wide record.
  for (uint32_t i = kClassicNameSize; i < kNameRecordSize; ++i) name.bytes[i] = uint8_t(i);
  uint8_t wide[kNameRecordSize];
  // The 0xEE fill proves that the conversion itself writes the zeros of the tail: bytes it left
  // alone would still be 0xEE.
  std::memset(wide, 0xEE, sizeof wide);
  ConvertNameRecord(name.bytes, kClassicNameSize, wide, kNameRecordSize, false);
  EXPECT_EQ(std::memcmp(wide, name.bytes, kClassicNameSize), 0);
  for (uint32_t i = kClassicNameSize; i < kNameRecordSize; ++i) EXPECT_EQ(wide[i], 0) << i;
  uint8_t narrow[kClassicNameSize];
  // The last argument asks for the 0x8000 flag: the flags 0x0011 come out as 0x8011, stored low
  // byte first as 0x11, 0x80. All bytes before the flags, the length 3 among them, must be
  // unchanged.
  ConvertNameRecord(name.bytes, kNameRecordSize, narrow, kClassicNameSize, true);
  EXPECT_EQ(narrow[0], 3);
  EXPECT_EQ(narrow[kNameFlagsAt] | (narrow[kNameFlagsAt + 1] << 8), 0x8011);
  EXPECT_EQ(std::memcmp(narrow, name.bytes, kNameFlagsAt), 0);
}

class ForwardCopies : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    ASSERT_EQ(storetree::CreateTree(&tree_), 0);
  }
  // The tree's message with the chain as its Fwd names.
  tOCB* Source(const std::string& autos) {
    // ObjOpen takes the link by address, so it gets a local copy and the fixture's own link stays
    // as created.
    tOLink link = tree_.message;
    tOCB* message = nullptr;
    EXPECT_EQ(ObjOpen(&link, &message, fsReadWrite, 0, 0), 0);
    if (message == nullptr) return nullptr;
    // All access bits are set by hand so that a missing right cannot decide the outcome of a test.
    message->access = 0xFFFFFFFF;
    for (size_t i = 0; i < autos.size(); ++i) {
      tNameID name = NameRecord("n" + std::to_string(i), uint32_t(100 + i),
                          autos[i] == 'a' ? kNameAutoForwarded : 0);
      EXPECT_EQ(StuffName(message, kPartFwd, int32_t(i), &name, kNameInsert, nullptr), 0);
    }
    tNameID from = NameRecord("Sender", 9, 0);
    // The message's sender is written straight into the document's bytes at offset 10, in the
    // classic size. An automatic forward takes the name it appends from here.
    std::memcpy(message->ofr->Doc()->bytes + 10, from.bytes, kClassicNameSize);
    // Writing the bytes directly goes past the store's calls, so the change has to be marked here
    // as well.
    message->ofr->dirty |= 1;
    return message;
  }
  // Creates an empty message in the tree's folder and returns it open, or null on failure. The
  // folder stays open in folder_ocb_ until CloseAndRead closes it, so a test that calls this must
  // go on to CloseAndRead.
  tOCB* Destination() {
    tOLink link = tree_.folder;
    tOCB* folder = nullptr;
    EXPECT_EQ(ObjOpen(&link, &folder, fsReadWrite, 0, 0), 0);
    folder_ocb_ = folder;
    tOCB* parent = folder;
    tOCB* copy = nullptr;
    int32_t index = -1;
    EXPECT_EQ(ItemCreate(kObjMessage, PStr("Copy").b, 0, &parent, &index, &copy, nullptr, 0,
                         nullptr, nullptr, 0),
              0);
    if (copy != nullptr) copy->access = 0xFFFFFFFF;
    return copy;
  }
  std::map<std::string, std::string> CloseAndRead(tOCB* source, tOCB* copy) {
    // The path is taken first, because the copy's open object must not be used after CloseObj.
    const std::string path = Native(copy->ofr);
    EXPECT_EQ(CloseObj(copy, kCloseListNone), 0);
    EXPECT_EQ(CloseObj(source, kCloseListNone), 0);
    EXPECT_EQ(CloseObj(folder_ocb_, kCloseListNone), 0);
    // The reader works on the file itself, so what the store still holds in memory has to be
    // written out before it runs.
    FlushVolumes();
    return qvs_test::ReadDocumentFile(path);
  }
  storetree::Created tree_;
  tOCB* folder_ocb_ = nullptr;
};

// "ma" gives n0 (manual) and n1 (automatic); the sender becomes the third name and carries the
// automatic flag, while the old names keep theirs. The forwarder's ID 77 matches neither 100 nor
// 101, so loop detection lets the copy pass.
TEST_F(ForwardCopies, AutomaticForwardAppendsTheSenderMarked) {
  tOCB* source = Source("ma");
  ASSERT_NE(source, nullptr);
  tOCB* copy = Destination();
  ASSERT_NE(copy, nullptr);
  tNameID me = NameRecord("Me", 77, 0);
  ASSERT_EQ(CopyForwardChain(source, copy,
                             kCopyForward | kCopyLoopDetect | kCopyAutoForward, &me),
            0);
  auto lines = CloseAndRead(source, copy);
  ASSERT_EQ(lines.count("error"), 0u) << lines["error"];
  EXPECT_EQ(lines["header.fwdCount"], "3");
  EXPECT_EQ(lines["fwd[0].name"], "\"n0\"");
  EXPECT_EQ(lines["fwd[1].name"], "\"n1\"");
  EXPECT_EQ(lines["fwd[2].name"], "\"Sender\"");
  EXPECT_EQ(lines["fwd[0].flags"], "0");
  EXPECT_EQ(lines["fwd[1].flags"], std::to_string(kNameAutoForwarded));
  EXPECT_EQ(lines["fwd[2].flags"], std::to_string(kNameAutoForwarded));
}

// No loop detection is asked for here, so the forwarder may be null.
TEST_F(ForwardCopies, ManualForwardWithTheSourcesFromAddsNoSender) {
  tOCB* source = Source("a");
  ASSERT_NE(source, nullptr);
  tOCB* copy = Destination();
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(CopyForwardChain(source, copy, kCopyForward | kCopyFromIsSource, nullptr), 0);
  auto lines = CloseAndRead(source, copy);
  ASSERT_EQ(lines.count("error"), 0u) << lines["error"];
  EXPECT_EQ(lines["header.fwdCount"], "1");
  EXPECT_EQ(lines["fwd[0].name"], "\"n0\"");
}

TEST_F(ForwardCopies, TheTwentySixthAutomaticForwardStopsWith1079) {
  tOCB* source = Source(std::string(26, 'a'));
  ASSERT_NE(source, nullptr);
  tOCB* copy = Destination();
  ASSERT_NE(copy, nullptr);
  tNameID me = NameRecord("Me", 77, 0);
  // An EXPECT, not an ASSERT, so that both messages and the folder are still closed when the
  // answer is wrong.
  EXPECT_EQ(CopyForwardChain(source, copy, kCopyForward | kCopyLoopDetect | kCopyAutoForward,
                             &me),
            1079);
  auto lines = CloseAndRead(source, copy);
  ASSERT_EQ(lines.count("error"), 0u) << lines["error"];
  // A refused chain leaves no names behind: not even the first 25, which would have been allowed,
  // are in the copy.
  EXPECT_EQ(lines["header.fwdCount"], "0");
}

}  // namespace
