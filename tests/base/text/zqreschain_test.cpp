#include "base/text/zqreschain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem/zqmem.h"
#include "base/text/zqresource.h"
#include "fakeresfile.h"

#include "pstrings.h"

namespace {

constexpr ResType kFake = ZQFourCC("FAKE");

CResFile** const kSlots[5] = {&gpResMem, &gpResFile, &gpResRFFile, &gpPrefsFile, &gpLangFile};

class ZQResChain : public ::testing::Test {
 protected:
  ZQResChain() : live_(gAllocationCount) {}
  ~ZQResChain() override {
    for (FakeResFile*& f : fakes_) CRoot::DisposeObject(f);
  }
  // A fake in each of the first five slots whose FAKE 1 is named after the slot.
  void FillAllSlots() {
    for (int i = 0; i < 5; ++i) {
      fakes_[i] = new FakeResFile;
      fakes_[i]->Add(kFake, 1, "slot" + std::to_string(i));
      *kSlots[i] = fakes_[i];
    }
  }
  int32_t live_;
  ChainSlots slots_;
  FakeResFile* fakes_[5] = {};
};

TEST_F(ZQResChain, TheFirstOccupiedSlotAnswers) {
  FillAllSlots();
  // Emptying the slots from the front shows the order in which they are asked.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    std::string expected = "slot" + std::to_string(i);
    ZQHandle h = ZQGetResource(kFake, 1);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(Bytes(h), expected);
    ZQHandle d = ZQGetDetachedResource(kFake, 1);
    ASSERT_NE(d, 0u);
    EXPECT_NE(d, h);
    EXPECT_EQ(Bytes(d), expected);
    ZQDispose(&d);
    EXPECT_EQ(ZQGetResourceSize(kFake, 1), int32_t(expected.size()));
    *kSlots[i] = nullptr;
  }
  EXPECT_EQ(ZQGetResource(kFake, 1), 0u);  // only the program's resources are left
  EXPECT_EQ(ZQGetDetachedResource(kFake, 1), 0u);
  EXPECT_EQ(ZQGetResourceSize(kFake, 1), -1);
}

TEST_F(ZQResChain, NamedLookupsWalkTheChain) {
  FillAllSlots();
  fakes_[3]->Add(kFake, 9, "named", "Nine");
  Str255 name;
  name[0] = 4;
  std::memcpy(name + 1, "Nine", 4);
  ZQHandle h = ZQGetNamedResource(kFake, name);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(Bytes(h), "named");
  ZQHandle d = ZQGetDetachedNamedResource(kFake, name);
  ASSERT_NE(d, 0u);
  EXPECT_EQ(Bytes(d), "named");
  ZQDispose(&d);
  name[1] = 'X';
  EXPECT_EQ(ZQGetNamedResource(kFake, name), 0u);
}

TEST_F(ZQResChain, StringsSkipTheResourceForkSlot) {
  fakes_[2] = new FakeResFile;
  fakes_[2]->AddList(161, {"a", "b", "RF.INI"});
  gpResRFFile = fakes_[2];
  Str255 p;
  ZQGetIndString(p, 161, 3);
  EXPECT_EQ(P(p), "QVSZEL.INI");  // not the resource-fork slot's list
  ZQHandle h = ZQGetResource(ZQFourCC("STR#"), 161);
  EXPECT_NE(h, 0u);  // typed lookups do ask it
}

TEST_F(ZQResChain, AnEarlierSlotOverridesTheProgramsStrings) {
  fakes_[4] = new FakeResFile;
  fakes_[4]->AddList(161, {"a", "b", "OTHER.INI"});
  gpLangFile = fakes_[4];
  char c[256];
  ZQGetIndString(c, 161, 3);
  EXPECT_STREQ(c, "OTHER.INI");
  ZQGetIndString(c, 161, 4);  // not in the language file: the program's
  EXPECT_STREQ(c, "QVSZEL.LOG");
  gpLangFile = nullptr;
  ZQGetIndString(c, 161, 3);
  EXPECT_STREQ(c, "QVSZEL.INI");
}

struct ListRow {
  int16_t item;
  int16_t maxLen;
  int found;
  const char* text;
};

// Resource-fork lists: list 300 is {"abcdef", "", "xyz"}; the item is cut to maxLen.
const ListRow kForkListRows[] = {
    {1, 255, 1, "abcdef"},
    {1, 3, 1, "abc"},
    {1, 0, 1, ""},
    {2, 255, 1, ""},
    {3, 255, 1, "xyz"},
    {0, 255, 0, ""},  // below 1
    {4, 255, 0, ""},  // above the count
    {-1, 255, 0, ""},
};

TEST_F(ZQResChain, ResourceForkStringLists) {
  FakeResFile* f = new FakeResFile;
  fakes_[0] = f;
  f->AddList(300, {"abcdef", "", "xyz"});
  for (size_t i = 0; i < std::size(kForkListRows); ++i) {
    SCOPED_TRACE(i);
    const ListRow& r = kForkListRows[i];
    Str255 p;
    p[0] = 9;
    EXPECT_EQ(f->GetIndString(p, 300, r.item, r.maxLen, 20000), r.found);
    EXPECT_EQ(P(p), r.text);
  }
  Str255 p;
  EXPECT_EQ(f->GetIndString(p, 301, 1, 255, 20000), 0);  // no such list
}

TEST_F(ZQResChain, DamagedResourceForkListsAreNotRead) {
  FakeResFile* f = new FakeResFile;
  fakes_[0] = f;
  f->Add(ZQFourCC("STR#"), 1, std::string("\x00\x03\x02" "ab", 5));  // count 3, one item there
  f->Add(ZQFourCC("STR#"), 2, std::string("\x00\x01\x09" "abc", 6));  // item longer than the data
  f->Add(ZQFourCC("STR#"), 3, std::string("\x00", 1));                // no room for the count
  Str255 p;
  EXPECT_EQ(f->GetIndString(p, 1, 1, 255, 20000), 1);
  EXPECT_EQ(P(p), "ab");
  EXPECT_EQ(f->GetIndString(p, 1, 2, 255, 20000), 0);
  EXPECT_EQ(f->GetIndString(p, 1, 3, 255, 20000), 0);
  EXPECT_EQ(f->GetIndString(p, 2, 1, 255, 20000), 0);
  EXPECT_EQ(f->GetIndString(p, 3, 1, 255, 20000), 0);
  EXPECT_EQ(p[0], 0);
}

TEST_F(ZQResChain, ResourceForkSingleStrings) {
  FakeResFile* f = new FakeResFile;
  fakes_[0] = f;
  // The length byte is ignored: the text is the rest of the resource.
  f->Add(ZQFourCC("STR "), 300, std::string("\x63" "abc", 4));
  f->Add(ZQFourCC("STR "), 301, std::string());
  char c[16];
  EXPECT_EQ(f->GetSingleString(c, 300, sizeof c, 20000), 1);
  EXPECT_STREQ(c, "abc");
  EXPECT_EQ(f->GetSingleString(c, 300, 3, 20000), 1);  // capacity - 1 characters
  EXPECT_STREQ(c, "ab");
  EXPECT_EQ(f->GetSingleString(c, 301, sizeof c, 20000), 1);
  EXPECT_STREQ(c, "");
  EXPECT_EQ(f->GetSingleString(c, 302, sizeof c, 20000), 0);
  EXPECT_EQ(f->GetSingleString(c, 70000, sizeof c, 20000), 0);

  // The handle form sizes its buffer from the "STR " resource.
  gpResMem = f;
  int32_t live = gAllocationCount;
  ZQHandle h = ZQGetSingleString(300, 20000);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(ZQGetHandleSize(h), 4u);
  EXPECT_EQ(Bytes(h), std::string("abc", 4));
  ZQDispose(&h);
  EXPECT_EQ(gAllocationCount, live);
}

struct EnumCounter {
  int calls = 0;
  tEnumRezReturnCode answer = kEnumRezContinue;
};

tEnumRezReturnCode Count(ResType type, ConstStringPtr, uint16_t, int16_t id, void* user) {
  EXPECT_EQ(type, kFake);
  EXPECT_GE(id, 1);
  EnumCounter* counter = static_cast<EnumCounter*>(user);
  ++counter->calls;
  return counter->answer;
}

TEST_F(ZQResChain, EnumerationWalksEverySlotButTheResourceFork) {
  FillAllSlots();
  for (FakeResFile* f : fakes_) f->Add(kFake, 2, "second");
  EnumCounter all;
  // Four slots with two resources each; the resource-fork slot is not asked.
  EXPECT_EQ(ZQEnumResources(kFake, Count, &all), 8);
  EXPECT_EQ(all.calls, 8);

  EnumCounter stopping;
  stopping.answer = kEnumRezStop;  // ends each slot's walk, not the chain's
  EXPECT_EQ(ZQEnumResources(kFake, Count, &stopping), 4);
  EXPECT_EQ(stopping.calls, 4);
}

TEST_F(ZQResChain, ReleasePurgeAndLoad) {
  FillAllSlots();
  fakes_[3]->Add(kFake, 5, "prefs");
  ZQHandle h = ZQGetResource(kFake, 5);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(ZQLoadResource(h), 1);
  ZQReleaseResource(&h);  // the prefs slot owns it
  EXPECT_EQ(h, 0u);

  ZQHandle foreign = 0;
  ASSERT_EQ(ZQPtrToHandle("x", &foreign, 1), 0);
  ZQHandle keep = foreign;
  EXPECT_EQ(ZQLoadResource(foreign), 0);
  ZQReleaseResource(&foreign);  // no slot owns it
  EXPECT_EQ(foreign, keep);
  ZQDispose(&foreign);

  ZQPurgeResources();
  const int expected[5] = {1, 1, 0, 1, 1};  // the resource-fork slot is not purged
  for (int i = 0; i < 5; ++i) EXPECT_EQ(fakes_[i]->purges, expected[i]) << i;
}

struct TypeEqualRow {
  const char* a;
  const char* b;
  int equal;
};

const TypeEqualRow kTypeEqualRows[] = {
    {"CMap", "CMAP", 1}, {"cmap", "CMAP", 1}, {"STR ", "str ", 1}, {"STR#", "STR ", 0},
    {"QVlb", "QVLB", 1}, {"ab12", "AB12", 1}, {"abcd", "abce", 0}, {"\xe9xyz", "\xc9XYZ", 0},
};

TEST_F(ZQResChain, TypeEqualIgnoresCase) {
  for (size_t i = 0; i < std::size(kTypeEqualRows); ++i) {
    SCOPED_TRACE(i);
    auto code = [](const char* s) {
      return (ResType(uint8_t(s[0])) << 24) | (ResType(uint8_t(s[1])) << 16) |
             (ResType(uint8_t(s[2])) << 8) | ResType(uint8_t(s[3]));
    };
    EXPECT_EQ(ZQResTypeEqual(code(kTypeEqualRows[i].a), code(kTypeEqualRows[i].b)),
              kTypeEqualRows[i].equal);
  }
}

TEST_F(ZQResChain, InitBindsTheProgramAndOpensNoLanguageFile) {
  static char instance;
  gpAppResFile = nullptr;
  ZQInitResourceChain(&instance);
  EXPECT_EQ(gpAppResFile, &gAppResFile);
  EXPECT_EQ(gAppResFile.GetInstance(), &instance);
  EXPECT_EQ(gpLangFile, nullptr);  // list 161 item 7 is absent
  EXPECT_EQ(OpenRezFile("/tmp/anything.rsrc"), nullptr);
  char c[256];
  ZQGetIndString(c, 161, 3);
  EXPECT_STREQ(c, "QVSZEL.INI");
  ZQInitResourceChain(nullptr);
}

}  // namespace
