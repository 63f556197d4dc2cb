// Two sessions' tasks create items in one container at once. The first is held at the step
// that writes its new item record (after it chose the record's place) until the second has
// created its own or waits for the container; both items must be in the container, each once.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "pstrings.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/io/openobj.h"
#include "storepo.h"
#include "taskrace.h"

namespace {

using taskrace::gRace;

void Create(int which, const char* name) {
  taskrace::ChangeContainer(which,
                            [&](tOCB* container) { return storepo::CreateMessage(container, name); });
}

class ItemTasks : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    tasktest::FreshKernelOnTestClock();
    tObjServices services;
    services.privFlags = [] { return kPrivCreate | kPrivCreateAddressed; };
    SetObjServices(services);
  }
  void TearDown() override {
    taskrace::End();
    StorePOTest::TearDown();
  }
  void Race(int round);
};

// One race on a new folder "Box<round>" holding one message already.
void ItemTasks::Race(int round) {
  SCOPED_TRACE(round);
  tOLink link = Link(0xD003, "Box" + std::to_string(round), kObjFolder);
  tOCB* box = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ObjCreate(&link, nullptr, &box, &index, 0, 0), 0);
  ASSERT_EQ(storepo::CreateMessage(box, "Earlier"), 0);
  ASSERT_EQ(CloseObj(box, kCloseListNone), 0);

  taskrace::gContainer = link;
  ASSERT_NO_FATAL_FAILURE(taskrace::Run(Create, 700));
  EXPECT_EQ(gRace.results[0], 0);
  EXPECT_EQ(gRace.results[1], 0);

  // As the next open finds the container: three records, each read, each object once.
  tOCB* check = nullptr;
  ASSERT_EQ(ObjOpen(&link, &check, fsRead, 0, 0), 0);
  _OFR* r = check->ofr;
  const uint32_t count = r->Dir()->FolderCount() + r->Dir()->DocCount();
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(int64_t(r->file->Size()), int64_t(kDirHeaderSize) + count * r->Dir()->RecordSize());
  std::set<std::string> names;
  std::set<std::string> files;
  for (uint32_t i = 0; i < count; ++i) {
    tItemRec item;
    ASSERT_EQ(ReadNextItem(*r, i, &item), 0) << i;
    names.insert(Text(item.Name()));
    files.insert(Text(item.Link().name));
  }
  EXPECT_EQ(names, (std::set<std::string>{"Earlier", "First", "Second"}));
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(CloseObj(check, kCloseListNone), 0);
}

// Twenty races a run (the test is run many times over: each run is one post office).
TEST_F(ItemTasks, TwoCreatesInOneContainerKeepBothItems) {
  for (int round = 0; round < 20 && !HasFailure(); ++round) Race(round);
}

}  // namespace
