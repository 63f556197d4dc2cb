// The built-in search over a folder tree of the test post office, driven through its selectors as
// the transaction code drives it: the criteria parts, then polls and fetches until done. The hit
// parts, the folder names announced on the way down and up, the hits' location texts and their
// path records; the hit limit, the depth and an unknown transaction.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/text/zqstring.h"
#include "extensions/host/dbhost.h"
#include "store/docs/docinstall.h"
#include "store/item/itemrecs.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/container.h"
#include "store/record/formdata.h"
#include "store/storepo.h"

namespace {

struct Part {
  int16_t id;
  std::vector<uint8_t> bytes;
  std::string Text() const {  // a text value: type word, length byte, characters
    return bytes.size() >= 3 ? std::string(reinterpret_cast<const char*>(bytes.data() + 3), bytes[2])
                             : "";
  }
  uint32_t HitKey() const {
    uint32_t key = 0;
    std::memcpy(&key, bytes.data() + kItemBufferSize + 4, 4);
    return key;
  }
  std::string Subject() const {
    tItemRec item;
    std::memcpy(item.bytes, bytes.data(), kItemBufferSize);
    return std::string(reinterpret_cast<const char*>(item.Subject() + 1), item.Subject()[0]);
  }
};

class DBSearch : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    InstallItemRecords();
    InstallDocumentServices();
    tOCB* desktop = nullptr;
    tOLink desk;
    desk.link.volume = 1;
    desk.link.dirID = 0xD002;
    std::memcpy(desk.link.name, "\x04" "Desk", 5);
    desk.type = kObjDeskTop;
    int32_t index = -1;
    ASSERT_EQ(ObjCreate(&desk, nullptr, &desktop, &index, 0, 0), 0);
    tOCB* top = Folder(desktop, "Top");
    top_ = top->ofr->link;
    Message(top, "m1", "the alpha one");
    Message(top, "m2", "beta");
    tOCB* sub = Folder(top, "Sub");
    Message(sub, "m3", "alpha two");
    tOCB* deep = Folder(sub, "Deep");
    Message(deep, "m4", "an ALPHA three");
    for (tOCB* ocb : {deep, sub, top, desktop}) ASSERT_EQ(CloseObj(ocb, kCloseListNone), 0);
    FlushVolumes();
    DBResetForTests();
    DBExtensions[0].entry = DBSearchEntry;
    CtoPstrcpy(DBExtensions[0].name, kDBSearchName);
    NDBExtensions = 1;
    Call(kDBSelInit);
  }
  void TearDown() override {
    DBResetForTests();
    StorePOTest::TearDown();
  }
  static tOCB* Folder(tOCB* parent, const char* name) {
    tOCB* folder = nullptr;
    int32_t index = -1;
    EXPECT_EQ(ItemCreate(kObjFolder, PStr(name).b, 0, &parent, &index, &folder, nullptr, 0,
                         nullptr, nullptr, 0),
              0);
    return folder;
  }
  static void Message(tOCB* parent, const char* name, const char* body) {
    tOCB* message = nullptr;
    int32_t index = -1;
    ASSERT_EQ(ItemCreate(kObjMessage, PStr(name).b, 0, &parent, &index, &message, nullptr, 0,
                         nullptr, nullptr, 0),
              0);
    _OFR* r = message->ofr;
    const int32_t length = int32_t(std::strlen(body));
    r->Doc()->SetU32(220, uint32_t(length));
    ASSERT_EQ(smOpen(length, length, &r->data, 0), 0);
    std::memcpy(smBytes(&r->data), body, size_t(length));
    r->dataEditor = message;
    r->dirty = 1;
    ASSERT_EQ(CloseObj(message, kCloseListNone), 0);
  }
  tDBParamBlock Call(int16_t selector, uint32_t trans = 0) {
    tDBParamBlock block;
    DBPrepareBlock(&DBExtensions[0], trans, selector, &block);
    DBSearchEntry(&block);
    return block;
  }
  void Pass(uint32_t trans, int16_t id, const void* data, int32_t length) {
    tDBParamBlock block;
    DBPrepareBlock(&DBExtensions[0], trans, kDBSelHandlePart, &block);
    block.area.part.partID = id;
    block.area.part.data = data;
    block.area.part.length = length;
    block.area.part.last = 1;
    DBSearchEntry(&block);
    EXPECT_EQ(block.rc, 0);
  }
  void PassNumber(uint32_t trans, int16_t id, int16_t value) {
    const int16_t bytes[2] = {6, value};
    Pass(trans, id, bytes, 4);
  }
  // A search of the word in Top: the parts it delivers until it is done.
  uint32_t Start(const char* word, bool subfolders, int16_t limit = 0) {
    const tDBParamBlock opened = Call(kDBSelNewTrans);
    EXPECT_EQ(opened.rc, 0);
    const uint32_t trans = opened.transID;
    uint8_t link[42] = {};
    top_.link.Encode(link);
    const uint16_t type = kObjFolder;
    std::memcpy(link + 38, &type, 2);
    std::memcpy(link + 40, &type, 2);
    Pass(trans, 812, link, sizeof link);
    uint8_t name[64] = {0};
    CtoPstrcpy(name, "Top");
    Pass(trans, 813, name, sizeof name);
    uint8_t text[64] = {0, 0};
    CtoPstrcpy(text + 2, word);
    Pass(trans, 1202, text, text[2] + 3);
    PassNumber(trans, 1204, subfolders ? 1 : 0);
    PassNumber(trans, 1205, 1);
    if (limit != 0) PassNumber(trans, 1213, limit);
    EXPECT_EQ(Call(kDBSelExecute, trans).rc, 0);
    return trans;
  }
  std::vector<Part> Run(uint32_t trans, size_t stopAfter = SIZE_MAX) {
    std::vector<Part> parts;
    for (int polls = 0; polls < 1000 && parts.size() < stopAfter; ++polls) {
      const tDBParamBlock avail = Call(kDBSelObjAvail, trans);
      EXPECT_EQ(avail.rc, 0);
      if (avail.area.avail.status == 3) break;
      if (avail.area.avail.status != 2) continue;
      uint8_t buffer[1046];
      tDBParamBlock block;
      DBPrepareBlock(&DBExtensions[0], trans, kDBSelNextPart, &block);
      block.area.next.partID = 800;
      block.area.next.buffer = buffer;
      block.area.next.length = sizeof buffer;
      DBSearchEntry(&block);
      EXPECT_EQ(block.rc, 0);
      if (block.area.next.partID == 800) continue;
      parts.push_back({block.area.next.partID,
                       std::vector<uint8_t>(buffer, buffer + block.area.next.length)});
    }
    return parts;
  }
  std::string Location(uint32_t trans, uint32_t key) {
    tDBParamBlock block;
    DBPrepareBlock(&DBExtensions[0], trans, kDBSelHitInfo, &block);
    block.area.hitInfo.hitKey = int32_t(key);
    DBSearchEntry(&block);
    EXPECT_EQ(block.rc, 0);
    return std::string(reinterpret_cast<const char*>(block.area.hitInfo.text + 1),
                       block.area.hitInfo.text[0]);
  }
  tOLink top_;
};

std::string Summary(const std::vector<Part>& parts) {
  std::string text;
  for (const Part& p : parts) {
    if (!text.empty()) text += " ";
    if (p.id == 811) text += "hit:" + p.Subject();
    else if (p.id == 1900 || p.id == 8000) text += std::to_string(p.id) + ":" + p.Text();
    else text += std::to_string(p.id);
  }
  return text;
}

TEST_F(DBSearch, AFolderTreeIsSearchedWithLocationsAndPaths) {
  const uint32_t trans = Start("alpha", true);
  const std::vector<Part> parts = Run(trans);
  // The search text, each folder announced on the way down and again on the way up, every hit
  // and its end mark, and the empty announcement at the end. The messages have no subject: each
  // hit carries the body's text from the word on instead.
  EXPECT_EQ(Summary(parts),
            "8000:alpha 1900:Top hit:alpha one 24 1900:Sub hit:alpha two 24 1900:Deep hit:ALPHA three 24 1900:Sub "
            "1900:Top 1900:");
  std::vector<uint32_t> keys;
  for (const Part& p : parts)
    if (p.id == 811) {
      ASSERT_EQ(p.bytes.size(), size_t(kItemBufferSize) + 10);
      keys.push_back(p.HitKey());
    }
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(Location(trans, keys[0]), "Top:");
  EXPECT_EQ(Location(trans, keys[1]), "Top:Sub:");
  EXPECT_EQ(Location(trans, keys[2]), "Top:Sub:Deep:");
  // The path of the deepest hit: the components below the searched folder, then where the word
  // was found and its position.
  uint8_t buffer[512];
  tDBParamBlock block;
  DBPrepareBlock(&DBExtensions[0], trans, kDBSelPathComp, &block);
  block.area.pathComp.hitKey = int16_t(keys[2]);
  block.area.pathComp.buffer = buffer;
  block.area.pathComp.length = sizeof buffer;
  DBSearchEntry(&block);
  ASSERT_EQ(block.rc, 0);
  std::vector<std::string> records;
  ASSERT_EQ(WalkFormFields(buffer, block.area.pathComp.length,
                           [&](const tFormField& f) {
                             records.push_back(std::to_string(f.fieldID) + ":" +
                                               (f.fieldID == 8018
                                                    ? std::string(reinterpret_cast<const char*>(
                                                                      f.value + 3),
                                                                  f.value[2])
                                                    : std::to_string(f.valueLength)));
                           }),
            0);
  EXPECT_EQ(records, (std::vector<std::string>{"8018:Sub", "8018:Deep", "8025:4", "8026:6"}));
  EXPECT_EQ(Call(kDBSelEndTrans, trans).rc, 0);
  // The transaction is gone.
  EXPECT_EQ(Call(kDBSelObjAvail, trans).rc, 7005);
}

TEST_F(DBSearch, WithoutSubfoldersOrWithAHitLimitTheWalkEndsEarlier) {
  uint32_t trans = Start("alpha", false);
  EXPECT_EQ(Summary(Run(trans)), "8000:alpha 1900:Top hit:alpha one 24 1900:");
  EXPECT_EQ(Call(kDBSelEndTrans, trans).rc, 0);
  // A limit of 2: two hits, then every level is announced on the way out.
  trans = Start("alpha", true, 2);
  EXPECT_EQ(Summary(Run(trans)), "8000:alpha 1900:Top hit:alpha one 24 1900:Sub hit:alpha two 24 1900:Top 1900:");
  EXPECT_EQ(Call(kDBSelEndTrans, trans).rc, 0);
}

// The items are read ahead in runs; a change of an item between two polls is still seen.
TEST_F(DBSearch, AnItemChangedWhileTheSearchRunsIsSeenAsChanged) {
  // The folder open for changes beside the search (which shares its open file).
  tOLink link = top_;
  tOCB* top = nullptr;
  ASSERT_EQ(ObjOpen(&link, &top, fsReadWrite, 0, 0), 0);
  const uint32_t trans = Start("alpha", false);
  EXPECT_EQ(Summary(Run(trans, 3)), "8000:alpha 1900:Top hit:alpha one");
  tItemRec item;
  ASSERT_EQ(ReadItem(*top->ofr, 1, &item), 0);
  item.SetSubject(PStr("alpha news").b);
  ASSERT_EQ(WriteItem(*top->ofr, 1, &item), 0);
  ASSERT_EQ(CloseObj(top, kCloseListNone), 0);
  EXPECT_EQ(Summary(Run(trans)), "24 hit:alpha news 24 1900:");
  EXPECT_EQ(Call(kDBSelEndTrans, trans).rc, 0);
}

// A folder whose view is sorted in reverse is read from its last item.
TEST_F(DBSearch, AReverseSortedFolderIsSearchedFromItsLastItem) {
  uint32_t trans = Start("a", false);
  EXPECT_EQ(Summary(Run(trans)), "8000:a 1900:Top hit:alpha one 24 hit:a 24 1900:");
  EXPECT_EQ(Call(kDBSelEndTrans, trans).rc, 0);
  tOCB* top = nullptr;
  ASSERT_EQ(ObjOpen(&top_, &top, fsReadWrite, 0, 0), 0);
  tDirHeader* header = top->ofr->Dir();
  header->SetU16(558, uint16_t(header->U16(558) | 0x8000));
  top->ofr->dirty = 2;
  ASSERT_EQ(CloseObj(top, kCloseListNone), 0);
  FlushVolumes();
  trans = Start("a", false);
  EXPECT_EQ(Summary(Run(trans)), "8000:a 1900:Top hit:a 24 hit:alpha one 24 1900:");
  EXPECT_EQ(Call(kDBSelEndTrans, trans).rc, 0);
}

TEST_F(DBSearch, ASearchWithoutAFolderEndsAtOnceAndUnknownTransactionsAre7005) {
  const tDBParamBlock opened = Call(kDBSelNewTrans);
  ASSERT_EQ(opened.rc, 0);
  EXPECT_EQ(Call(kDBSelExecute, opened.transID).rc, 0);
  EXPECT_EQ(Call(kDBSelObjAvail, opened.transID).area.avail.status, 3);
  EXPECT_EQ(Call(kDBSelNextPart, opened.transID).rc, 7006);
  EXPECT_EQ(Call(kDBSelEndTrans, opened.transID).rc, 0);
  for (uint32_t id : {0u, 65u, 5u})
    for (int16_t selector : {kDBSelEndTrans, kDBSelObjAvail, kDBSelNextPart, kDBSelExecute,
                             kDBSelHitInfo, kDBSelPathComp})
      EXPECT_EQ(Call(selector, id).rc, 7005) << id << " " << selector;
  // The status: availability 1, kind 8001.
  const tDBParamBlock status = Call(kDBSelGetStatus, 1);
  EXPECT_EQ(status.area.status.availCode, 1);
  EXPECT_EQ(status.area.status.kind, 8001);
  // 64 searches at once; the 65th is refused.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(Call(kDBSelNewTrans).rc, 0) << i;
  EXPECT_EQ(Call(kDBSelNewTrans).rc, 1018);
  for (uint32_t id = 1; id <= 64; ++id) EXPECT_EQ(Call(kDBSelEndTrans, id).rc, 0);
}

}  // namespace
