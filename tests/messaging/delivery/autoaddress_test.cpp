// Auto-addressing a new document on the delivery tests' post office: the conference's entry by
// its client ID, or the container itself, becomes the only name of the part (To, Cc) or the
// sender; a To name of a calendar class goes to Cc; client ID 0 and other parts are refused; an
// entry the directory does not hold leaves the document as it was.
#include <gtest/gtest.h>

#include <string>

#include "delivertest.h"
#include "messaging/delivery/autoaddress.h"
#include "store/names/stuffname.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/document.h"

namespace {

constexpr int32_t kTalkCID = 103;

class AutoAddressTest : public delivertest::DeliverTest {
 protected:
  // The part's names: "name/class/folder" each, joined by ";".
  static std::string Names(tOCB* doc, int32_t part) {
    std::string out;
    const int32_t count = part == kPartFrom ? 1 : DocNameCount(*doc->ofr->Doc(), int16_t(part));
    for (int32_t i = 0; i < count; ++i) {
      uint8_t record[kNameRecordSize] = {0};
      if (StuffNameMsg(doc, part, i, record, kNameRead) != 0) return "unreadable";
      tNameID name;
      std::memcpy(name.bytes, record, kNameRecordSize);
      out += std::string(reinterpret_cast<const char*>(record + 1), record[0]) + "/" +
             std::to_string(name.NameFlags() & 0xFF) + "/" + std::to_string(name.HomeDirID()) +
             ";";
    }
    return out;
  }
};

TEST_F(AutoAddressTest, TheConferenceOrTheContainerBecomesTheOnlyNameOfThePart) {
  ASSERT_EQ(storepo::AddTestEntry(kTalkCID, 2, "Talk", 1, conf_), 0);
  tOLink link = Document("Auto", A(), {B()});
  tOCB* doc = nullptr;
  ASSERT_EQ(ObjOpen(&link, &doc, fsReadWrite, 0, 0), 0);
  EXPECT_EQ(AutoAddress(0, doc, kAutoAddressTo, nullptr), 1081);
  EXPECT_EQ(AutoAddress(kTalkCID, doc, 6, nullptr), 1017);
  EXPECT_EQ(Names(doc, kPartTo), "Bob/1/" + std::to_string(boxB_) + ";");
  // The conference's entry takes Bob's place as the only To name.
  EXPECT_EQ(AutoAddress(kTalkCID, doc, kAutoAddressTo, nullptr), 0);
  const std::string talk = "Talk/2/" + std::to_string(conf_) + ";";
  EXPECT_EQ(Names(doc, kPartTo), talk);
  // An entry the directory does not hold: nothing is written.
  EXPECT_EQ(AutoAddress(999, doc, kAutoAddressCc, nullptr), 0);
  EXPECT_EQ(Names(doc, kPartCc), "");
  // The container itself: a resource calendar (kind 22, class 18) asked for To goes to Cc.
  tOLink rooms = storepo::StorePOTest::Link(0xD003, "Rooms", kObjConf);
  tOCB* calendar = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ObjCreate(&rooms, nullptr, &calendar, &index, 0, 22), 0);
  calendar->name[0] = 5;
  std::memcpy(calendar->name + 1, "Rooms", 5);
  EXPECT_EQ(AutoAddress(1, doc, kAutoAddressTo, calendar), 0);
  EXPECT_EQ(Names(doc, kPartCc), "Rooms/18/" + std::to_string(calendar->ofr->link.link.dirID) + ";");
  EXPECT_EQ(Names(doc, kPartTo), talk);
  // Name part 8: the sender.
  EXPECT_EQ(AutoAddress(kTalkCID, doc, kAutoAddressFrom, nullptr), 0);
  EXPECT_EQ(Names(doc, kPartFrom), talk);
  EXPECT_EQ(CloseObj(calendar, kCloseListNone), 0);
  EXPECT_EQ(CloseObj(doc, kCloseListNone), 0);
}

}  // namespace
