// A list-entry change and a move of the same message at once: the change (a new subject, which
// goes into the message's document) is held at the first write step of that document while a
// second session's task moves the message to the mailbox. The change must not write back the
// record as it read it before: the message ends listed once, in the mailbox.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/mem/zqbyteorder.h"
#include "formats/container_reader.h"
#include "pstrings.h"
#include "store/item/itemrecs.h"
#include "store/itemops/itemops.h"
#include "store/itemupd/itemupd.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "storepo.h"
#include "storetree.h"
#include "taskrace.h"

namespace {

using taskrace::gRace;

tOLink gMailbox;

void ChangeOrMove(int which, const char*) {
  taskrace::ChangeContainer(which, [&](tOCB* folder) {
    folder->access = 0xFFFFFFFF;
    if (which == 0) {
      // The list entry: high priority, the same name, a new subject.
      uint8_t request[kReplyRecordSize] = {};
      ZQPutLE16(request + 2, 1);
      uint8_t* entry = request + kListEntryAt;
      ZQPutLE16(entry + 6, kItemHighPriority);
      entry[16] = 3;
      std::memcpy(entry + 17, "Ada", 3);
      entry[40] = 11;
      std::memcpy(entry + 41, "New subject", 11);
      return ChangeItem(0, request, folder, kChangeFieldUpdate, 1, nullptr, nullptr, -1, nullptr,
                        0, nullptr);
    }
    tOLink link = gMailbox;
    tOCB* mailbox = nullptr;
    int error = ObjOpen(&link, &mailbox, fsReadWrite, 0, 0);
    if (error != 0) return error;
    mailbox->access = 0xFFFFFFFF;
    tItemRec item;
    error = ReadItem(*folder->ofr, 0, &item);
    int32_t added = -1;
    if (error == 0) error = MoveItem(folder, 0, mailbox, &item, &added, nullptr);
    const int closed = CloseObj(mailbox, kCloseListNone);
    return error != 0 ? error : closed;
  });
}

class ItemUpdateTasks : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    saved_ = ObjServices();
    tObjServices services = saved_;
    services.privFlags = [] { return 0xFFFFFFFFu; };
    services.isAdmin = [] { return 1; };
    SetObjServices(services);
    ASSERT_EQ(storetree::CreateTree(&tree_), 0);
  }
  void TearDown() override {
    taskrace::End();
    SetObjServices(saved_);
    StorePOTest::TearDown();
  }
  // How many live items of the name the container lists, as the independent reader finds them.
  int Live(const tOLink& link, const std::string& name) {
    tOLink open = link;
    tOCB* ocb = nullptr;
    EXPECT_EQ(ObjOpen(&open, &ocb, fsRead, 0, 0), 0);
    if (ocb == nullptr) return -1;
    const std::string file = Native(ocb->ofr);
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    FlushVolumes();
    auto lines = qvs_test::ReadContainerFile(file);
    EXPECT_EQ(lines.count("error"), 0u) << lines["error"];
    int live = 0;
    const int count = std::stoi(lines["items.count"]);
    for (int i = 0; i < count; ++i) {
      const std::string at = "item[" + std::to_string(i) + "].";
      if ((std::stoi(lines[at + "flags"]) & 0x11) == 0 && lines[at + "name"] == "\"" + name + "\"")
        ++live;
    }
    return live;
  }
  storetree::Created tree_;
  tObjServices saved_;
};

TEST_F(ItemUpdateTasks, AMoveDuringAListEntryChangeLeavesTheMessageListedOnce) {
  // "Ada" not sent yet: its document takes the new subject.
  {
    tOLink link = tree_.folder;
    tOCB* folder = nullptr;
    ASSERT_EQ(ObjOpen(&link, &folder, fsReadWrite, 0, 0), 0);
    tItemRec item;
    ASSERT_EQ(ReadItem(*folder->ofr, 0, &item), 0);
    ASSERT_EQ(storepo::StorePOTest::Text(item.Name()), "Ada");
    item.SetFlags(uint16_t(item.Flags() | kItemUnsent));
    ASSERT_EQ(WriteItem(*folder->ofr, 0, &item), 0);
    ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
  }
  taskrace::gContainer = tree_.folder;
  gMailbox = tree_.mailbox;
  ASSERT_NO_FATAL_FAILURE(taskrace::Run(ChangeOrMove));
  EXPECT_EQ(gRace.results[1], 0);
  const int inFolder = Live(tree_.folder, "Ada");
  const int inMailbox = Live(tree_.mailbox, "Ada");
  EXPECT_EQ(inFolder + inMailbox, 1) << "listed in the folder " << inFolder
                                      << " and in the mailbox " << inMailbox << " times";
  EXPECT_EQ(inMailbox, 1);
}

}  // namespace
