// Property objects: fixed and dynamic properties, saving into a stream and rebuilding a tree.
#include "base/props/cproproot.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/format/zqprintf.h"
#include "pstrings.h"

namespace {

// A class with fixed properties of each numeric kind and a handle, which accepts sub-objects.
class CWidget : public CPropertyRoot {
 public:
  // The fields sit in a plain struct so that offsetof is well defined, which it need not be for a
  // class with virtual methods. Table offsets count from what PropertyMembers returns.
  struct Props {
    uint8_t flag;
    int16_t width;
    int32_t count;
    ZQHandle blob;
  } props{};
  std::vector<CPropertyRoot*> children;

  // A widget owns the objects appended to it, so disposing of the root of a rebuilt tree releases
  // its children too.
  ~CWidget() override {
    for (CPropertyRoot* child : children) child->Dispose();
  }
  const tPropListItem* GetPropertyTablePtr() override {
    // The first row carries the class name and the class id, 42; the rows after it give type,
    // offset and property id, and the null name ends the list. Being static, the table outlives
    // the call. A new field needs a row here to be a fixed property; otherwise its id is treated
    // as dynamic.
    static const tPropListItem table[] = {
        {"CWidget", 0, 0, 0, 42},
        {"flag", kPropTypeByte, int16_t(offsetof(Props, flag)), 0, 10},
        {"width", kPropTypeShort, int16_t(offsetof(Props, width)), 0, 11},
        {"count", kPropTypeLong, int16_t(offsetof(Props, count)), 0, 12},
        {"blob", kPropTypeBytes, int16_t(offsetof(Props, blob)), 0, 13},
        {nullptr, 0, 0, 0, 0},
    };
    return table;
  }
  void* PropertyMembers() override { return &props; }
  // Returning 0 accepts the child and takes ownership of it. The base class refuses with
  // kPropErrNoSubObjects.
  int32_t AppendSubObject(CPropertyRoot* child) override {
    children.push_back(child);
    return 0;
  }
};

CPropertyRoot* NewWidget() { return new CWidget; }

std::vector<std::string> gPrinted;
// Keeps printed messages in gPrinted so that a test can check a warning's text.
int Capture(const char* format, va_list args) {
  char text[512];
  ZQvsnprintf(text, sizeof text - 1, format, args);
  gPrinted.emplace_back(text);
  return 0;
}

class CPropertyRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gPrinted.clear();
    gPrintfHook = Capture;
    // The id must equal the one in CWidget's table, because a saved class record holds that number
    // and restoring looks the maker up by it.
    ASSERT_EQ(RegisterClassA(42, NewWidget), 0);
  }
  void TearDown() override {
    // The registration and the print hook are program-wide, so both are undone here or they would
    // reach later tests.
    RegisterClassA(42, nullptr);
    gPrintfHook = nullptr;
  }
};

TEST_F(CPropertyRootTest, FixedAndDynamicProperties) {
  CWidget w;
  const int16_t width = 640;
  EXPECT_EQ(w.SetProperty(11, &width, 2, kPropTypeShort), 0);
  EXPECT_EQ(w.props.width, 640);
  const int32_t count = 99;
  EXPECT_EQ(w.SetProperty(10, &count, 4, kPropTypeLong), 0);  // numbers convert
  EXPECT_EQ(w.props.flag, 99);
  EXPECT_EQ(w.SetProperty(13, "bytes", 5, kPropTypeBytes), 0);
  EXPECT_EQ(w.SetProperty(13, &count, 4, kPropTypeLong), kPropErrConversion);
  int32_t length = 0;
  // A null buffer asks for the length alone.
  EXPECT_EQ(w.GetProperty(13, nullptr, &length, kPropTypeBytes), 0);
  EXPECT_EQ(length, 5);
  char out[8] = {};
  // The length works both ways: it goes in as the room available and comes back as the bytes
  // copied, so 3 yields "byt" from "bytes".
  length = 3;
  EXPECT_EQ(w.GetProperty(13, out, &length, kPropTypeBytes), 0);
  EXPECT_EQ(std::string(out, size_t(length)), "byt");
  int32_t wide = 0;
  length = 4;
  EXPECT_EQ(w.GetProperty(11, &wide, &length, kPropTypeLong), 0);
  EXPECT_EQ(wide, 640);

  // An id not in the table is dynamic.
  const int16_t minus = -7;
  EXPECT_EQ(w.SetProperty(500, &minus, 2, kPropTypeShort), 0);
  length = 0;
  EXPECT_EQ(w.GetProperty(500, nullptr, &length, kPropTypeShort), 0);
  EXPECT_EQ(length, 2);
  // The query above left 2 here, the stored size of a short; reading as a long needs room for 4.
  length = 4;
  EXPECT_EQ(w.GetProperty(500, &wide, &length, kPropTypeLong), 0);  // sign-extended
  EXPECT_EQ(wide, -7);
  EXPECT_EQ(length, 4);
  // Property 500 exists but a number does not turn into bytes, which is a different error from the
  // unknown id 501.
  EXPECT_EQ(w.GetProperty(500, out, &length, kPropTypeBytes), kPropErrConversion);
  EXPECT_EQ(w.GetProperty(501, out, &length, kPropTypeBytes), kPropErrUnknown);
  int32_t size = 0;
  int16_t type = 0;
  EXPECT_EQ(w.GetPropertyInfo(12, &size, &type), 0);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(w.GetIndexedProperty(2), 0);
  EXPECT_EQ(w.GetIndexedProperty(9), kPropErrUnknown);

  CWidget copy;
  EXPECT_EQ(copy.CopyPropertyFrom(13, 13, &w), 0);
  EXPECT_EQ(Bytes(copy.props.blob), "bytes");
  EXPECT_EQ(IsInstanceOf(&copy, 42), 1);
  // Id 1 is what a plain CPropertyRoot reports, so the match is on the object's own class and not
  // on its base.
  EXPECT_EQ(IsInstanceOf(&copy, 1), 0);
}

TEST_F(CPropertyRootTest, SavesOnlyWhatIsSet) {
  CWidget w;
  CPropertyStream s;
  ASSERT_EQ(w.SaveProperties(&s), 0);
  // After the 5-byte header comes one record: length 4, id 0xFA, type 2 and the value 0x002A,
  // which is class 42. The zero fields left no record. The explicit count of 5 is needed because
  // the literal contains a zero byte.
  EXPECT_EQ(Bytes(s.Handle()).substr(5, s.UsedLength() - 5), std::string("\x04\xFA\x02\x00\x2A", 5));
  CPropertyRoot plain;
  EXPECT_EQ(plain.AppendSubObject(&w), kPropErrNoSubObjects);
  EXPECT_EQ(std::string(plain.ClassName()), "CPropertyRoot");
  EXPECT_EQ(gNewCPropertyRoot, 0);
  EXPECT_EQ(RegisterClassA(259, NewWidget), -1);
  EXPECT_EQ(RegisterClassA(-1, NewWidget), -1);
  EXPECT_EQ(NewRegisteredClass(300), nullptr);
}

TEST_F(CPropertyRootTest, TreeRoundTrip) {
  CWidget root;
  root.props.width = 5;
  root.props.count = 100000;
  CPropertyStream s;
  // Order matters: the root's class record comes first, then its properties, then a list holding
  // the children. Inside the list a class record begins the next object, so the one for 77 ends
  // the first child and starts the second.
  root.SaveProperties(&s);
  s.WriteListBegin();
  CWidget child;
  child.props.flag = 1;
  child.SaveProperties(&s);
  const int16_t unregistered = 77;
  s.WriteProperty(kPropClass, &unregistered, 2, kPropTypeShort);
  s.WriteProperty(600, "dyn", 3, kPropTypeBytes);
  s.WriteListEnd();

  CPropertyRoot* rebuilt = nullptr;
  ASSERT_EQ(s.RestoreObjectTree(&rebuilt), 0);
  ASSERT_NE(rebuilt, nullptr);
  // A fatal check, because the cast below is valid only if the registered maker built the object.
  ASSERT_EQ(rebuilt->ClassID(), 42);
  CWidget* w = static_cast<CWidget*>(rebuilt);
  EXPECT_EQ(w->props.width, 5);
  EXPECT_EQ(w->props.count, 100000);
  ASSERT_EQ(w->children.size(), 2u);
  EXPECT_EQ(static_cast<CWidget*>(w->children[0])->props.flag, 1);
  EXPECT_EQ(w->children[1]->ClassID(), 1);  // not registered: a plain object
  int32_t length = 0;
  // The property survives although its class is unknown: the plain object holds it as a dynamic
  // one.
  EXPECT_EQ(w->children[1]->GetProperty(600, nullptr, &length, kPropTypeBytes), 0);
  EXPECT_EQ(length, 3);
  rebuilt->Dispose();
}

TEST_F(CPropertyRootTest, UnregisteredRootAndDeepLists) {
  CPropertyStream s;
  const int16_t unknown = 200;
  s.WriteProperty(kPropClass, &unknown, 2, kPropTypeShort);
  // Ten lists opened and none closed exceed the nesting the reader keeps track of. That costs a
  // warning, not the restore, which still returns 0 and a root.
  for (int i = 0; i < 10; ++i) s.WriteListBegin();
  CPropertyRoot* root = nullptr;
  ASSERT_EQ(s.RestoreObjectTree(&root), 0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->ClassID(), 1);
  EXPECT_EQ(gPrinted.back(), "Warning: propListBegin property stack overflow\n");
  root->Dispose();
}

}  // namespace
