// Harness of the container-area tests: a folder container "Box" in the Users folder of the test
// post office, filled with message items (records only, no files), and its file's bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pstrings.h"
#include "store/area/vardata.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "storepo.h"

namespace areatest {

class AreaTest : public storepo::StorePOTest {
 protected:
  // Where the container is made (Users/Box); once made, its own link is boxLink_.
  static tOLink BoxPlace() { return Link(0xD002, "Box", kObjFolder); }
  std::string BoxPath() { return folder_.File("Users/Box/KRInfo"); }
  std::vector<uint8_t> BoxBytes() {
    std::ifstream in(BoxPath(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  // Makes the container with `items` message items named "M0", "M1", ...; it stays open in
  // box_ (closed by TearDown).
  void MakeBox(int items) {
    boxLink_ = BoxPlace();
    int32_t index = -1;
    ASSERT_EQ(ObjCreate(&boxLink_, nullptr, &box_, &index, 0, 0), 0);
    for (int i = 0; i < items; ++i) {
      tItemRec item;
      int32_t stats = 0;
      const std::string name = "M" + std::to_string(i);
      ASSERT_EQ(NewItemRec(kObjMessage, PStr(name).b, nullptr, box_->ofr->Dir(), &item, &stats, 0,
                           2900000000u + uint32_t(i)),
                0);
      tDiskLink target{};
      target.volume = 1;
      target.dirID = 0xD002;
      SetLinkName(&target, PStr(name).b);
      item.SetLink(target);
      int32_t at = -1;
      ASSERT_EQ(DefaultAddItem(box_, &item, &at, 0), 0);
    }
  }
  void CloseBox() {
    if (box_ != nullptr) {
      EXPECT_EQ(CloseObj(box_, kCloseListNone), 0);
    }
    box_ = nullptr;
    FlushVolumes();
  }
  void OpenBox() {
    tOLink link = boxLink_;
    ASSERT_EQ(ObjOpen(&link, &box_, fsReadWrite, 0, 0), 0);
  }
  void TearDown() override {
    CloseBox();
    StorePOTest::TearDown();
  }
  _OFR* record() { return box_->ofr; }

  tOCB* box_ = nullptr;
  tOLink boxLink_;
};

}  // namespace areatest
