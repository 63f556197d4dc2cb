/*
 * Checks how CWinResFile finds resources in a store built in memory, caches them and enumerates
 * them. A four-character code and an id or name lead to a store entry, whose bytes are handed out
 * in a handle. Handles from the plain lookups stay in the object's cache and go with it, while
 * detached ones belong to the caller. The fixture compares gAllocationCount before and after each
 * test, so a detached handle that is not disposed of fails the test. String lookups are answered
 * from the program's own strings and not from the store.
 */
#include "base/text/cwinresfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem/zqmem.h"
#include "base/mem/zqmem_testing.h"
#include "base/text/zqresstore.h"

#include "pstrings.h"

namespace {

// Makes a length-prefixed string without a terminating zero. The length byte keeps only the low
// eight bits, so s must not be longer than 255; the longest one used here has 86 characters.
std::vector<unsigned char> Pstr(const std::string& s) {
  std::vector<unsigned char> p(s.size() + 1);
  p[0] = uint8_t(s.size());
  std::memcpy(p.data() + 1, s.data(), s.size());
  return p;
}

// As long as the part of a name that a lookup uses, so that a longer name cut to 79 characters
// still matches it.
const std::string kLongName(79, 'L');

// A store as the resource compiler would lay it out: named types by name, then integer types;
// in a type, names before ids.
class TestStore {
 public:
  // The order of these calls is the order in which the enumeration test expects the entries, so a
  // new entry here needs its place in that list too.
  TestStore() {
    Add("CMAP", 0, nullptr, 129, "cmap");
    Add("LONG", 0, kLongName.c_str(), 0, "long name");
    Add("NAMD", 0, "FOO", 0, "foo-data");
    // Resources with negative ids are kept under the type name with "NEG" in front and the id made
    // positive: "STR#" -5 is stored as "NEGSTR#" 5.
    Add("NEGSTR#", 0, nullptr, 5, "neg5");
    Add("STR", 0, nullptr, 7, "\x05hello");
    for (int id = 1; id <= 40; ++id) {
      char data[8];
      std::snprintf(data, sizeof data, "T%02d", id);
      Add("TEST", 0, nullptr, uint16_t(id), data);
    }
    Add(nullptr, 4, "MENUBAR", 0, "m");
    // Strings in blocks 1 (ids 0-15) and 2 (16-31), for the enumeration of the string table.
    AddString(5, "x");
    AddString(20, "y");
    AddString(21, "z");
    // Built last because it holds raw pointers into blob_, strings_ and entries_, and a later
    // append could move their memory. A copy of a TestStore would still point into the original.
    store_ = tZQResStore{reinterpret_cast<const unsigned char*>(blob_.data()), uint32_t(blob_.size()),
                         strings_.data(), uint32_t(strings_.size()), entries_.data(),
                         uint32_t(entries_.size())};
  }
  const tZQResStore* store() const { return &store_; }

 private:
  // An entry has either a type name or, with type null, an integer type; likewise a name or an id.
  void Add(const char* type, uint16_t intType, const char* name, uint16_t id, const std::string& data) {
    // The offset is the blob's size before the data is appended: "cmap" lies at 0 with size 4, so
    // "long name" starts at 4 and "foo-data" at 13.
    entries_.push_back({type, intType, name, id, uint32_t(blob_.size()), uint32_t(data.size())});
    blob_ += data;
  }
  void AddString(int32_t id, const std::string& text) {
    strings_.push_back({id, uint32_t(blob_.size()), uint32_t(text.size())});
    blob_ += text;
  }
  std::string blob_;
  std::vector<tZQResStoreEntry> entries_;
  std::vector<tZQResStoreString> strings_;
  tZQResStore store_;
};

class ZQResWinFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The baseline for leak checks. The object itself does not add to this count: the
    // out-of-memory test finds it unchanged while the object is alive.
    live_ = gAllocationCount;
    file_ = new CWinResFile;
    ASSERT_NE(file_, nullptr);
    file_->IByStore(store_.store());
  }
  void TearDown() override {
    // Must come before the count is compared, since cached handles are released only with the
    // object.
    CRoot::DisposeObject(file_);
    EXPECT_EQ(gAllocationCount, live_);  // every cached handle went with the object
  }
  // As a member it outlives file_, which TearDown disposes of before the members are destroyed.
  TestStore store_;
  CWinResFile* file_ = nullptr;
  int32_t live_ = 0;
};

TEST_F(ZQResWinFile, SameHandleTwiceDetachedNewEachTime) {
  ZQHandle a = file_->GetResource(ZQFourCC("CMAP"), 129);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(file_->GetResource(ZQFourCC("CMAP"), 129), a);
  EXPECT_EQ(file_->cacheCount(), 1);

  ZQHandle d1 = file_->GetDetachedResource(ZQFourCC("CMAP"), 129);
  ZQHandle d2 = file_->GetDetachedResource(ZQFourCC("CMAP"), 129);
  ASSERT_NE(d1, 0u);
  ASSERT_NE(d2, 0u);
  EXPECT_NE(d1, a);
  EXPECT_NE(d1, d2);
  EXPECT_EQ(Bytes(d1), "cmap");
  EXPECT_EQ(Bytes(d2), "cmap");
  EXPECT_EQ(file_->cacheCount(), 1);  // detached copies are not cached
  ZQDispose(&d1);
  ZQDispose(&d2);
  // Disposing of the detached copies leaves the cached handle and its bytes untouched.
  EXPECT_EQ(Bytes(a), "cmap");
}

struct LookupRow {
  const char* code;
  int16_t id;
  const char* bytes;  // null: not found
};

const LookupRow kLookupRows[] = {
    {"STR ", 7, "\x05hello"},  // looked up under "STR"
    {"STR#", -5, "neg5"},      // looked up as "NEGSTR#" 5
    {"STR#", 5, nullptr},
    {"CMap", 129, "cmap"},  // the case of a code does not matter
    {"CMAP", 129, "cmap"},
    {"cmap", 129, "cmap"},
    {"TEST", 1, "T01"},
    {"test", 40, "T40"},
    {"TEST", 41, nullptr},
    {"TEST", -1, nullptr},  // "NEGTEST" does not exist
    {"TEST", 0, nullptr},
    {"NAMD", 0, nullptr},  // a named resource is not found by id
    {"ZZZZ", 1, nullptr},
};

TEST_F(ZQResWinFile, TypeNamesOfCodesAndIds) {
  for (size_t i = 0; i < std::size(kLookupRows); ++i) {
    SCOPED_TRACE(i);
    const LookupRow& r = kLookupRows[i];
    // The first character goes into the highest byte, so "STR " becomes 0x53545220. The casts
    // through uint8_t keep a negative char from spreading its sign into the other bytes.
    ResType type = (ResType(uint8_t(r.code[0])) << 24) | (ResType(uint8_t(r.code[1])) << 16) |
                   (ResType(uint8_t(r.code[2])) << 8) | ResType(uint8_t(r.code[3]));
    ZQHandle h = file_->GetResource(type, r.id);
    ZQHandle d = file_->GetDetachedResource(type, r.id);
    if (r.bytes == nullptr) {
      EXPECT_EQ(h, 0u);
      EXPECT_EQ(d, 0u);
      // A missing resource has size -1, which cannot be mistaken for an empty one.
      EXPECT_EQ(file_->GetResourceSize(type, r.id), -1);
      continue;
    }
    ASSERT_NE(h, 0u);
    ASSERT_NE(d, 0u);
    EXPECT_EQ(Bytes(h), r.bytes);
    EXPECT_EQ(Bytes(d), r.bytes);
    // strlen serves here because none of the expected bytes is zero; "\x05hello" counts 6 with its
    // length byte.
    EXPECT_EQ(file_->GetResourceSize(type, r.id), int32_t(std::strlen(r.bytes)));
    // Only d is disposed of; h belongs to the cache and is freed in TearDown.
    ZQDispose(&d);
  }
}

TEST_F(ZQResWinFile, NamedLookups) {
  auto foo = Pstr("foo");  // names compare ignoring case in the store
  ZQHandle h = file_->GetNamedResource(ZQFourCC("NAMD"), foo.data());
  ASSERT_NE(h, 0u);
  EXPECT_EQ(Bytes(h), "foo-data");
  EXPECT_EQ(file_->GetNamedResource(ZQFourCC("NAMD"), foo.data()), h);
  // The cache compares codes exactly: another spelling of the code caches a second copy.
  ZQHandle other = file_->GetNamedResource(ZQFourCC("namd"), foo.data());
  ASSERT_NE(other, 0u);
  EXPECT_NE(other, h);
  EXPECT_EQ(Bytes(other), "foo-data");
  EXPECT_EQ(file_->GetResource(ZQFourCC("NAMD"), 0), 0u);  // an id lookup never answers a name

  auto bar = Pstr("BAR");
  EXPECT_EQ(file_->GetNamedResource(ZQFourCC("NAMD"), bar.data()), 0u);
  EXPECT_EQ(file_->GetDetachedNamedResource(ZQFourCC("NAMD"), bar.data()), 0u);
  ZQHandle d = file_->GetDetachedNamedResource(ZQFourCC("NAMD"), foo.data());
  ASSERT_NE(d, 0u);
  EXPECT_NE(d, h);
  EXPECT_EQ(Bytes(d), "foo-data");
  ZQDispose(&d);

  // Only the first 79 characters of a name are used.
  auto longer = Pstr(kLongName + "IGNORED");
  ZQHandle l = file_->GetNamedResource(ZQFourCC("LONG"), longer.data());
  ASSERT_NE(l, 0u);
  EXPECT_EQ(Bytes(l), "long name");
}

// The first loop keeps handles taken while the cache was still small. The second checks that they
// still hold their bytes and that a repeated lookup gives the same handle and no new entry.
TEST_F(ZQResWinFile, HandlesStayValidWhenTheCacheGrows) {
  std::vector<ZQHandle> handles;
  for (int16_t id = 1; id <= 40; ++id) {
    handles.push_back(file_->GetResource(ZQFourCC("TEST"), id));
    ASSERT_NE(handles.back(), 0u);
  }
  EXPECT_EQ(file_->cacheCount(), 40);  // past 32: the cache grew
  for (int16_t id = 1; id <= 40; ++id) {
    SCOPED_TRACE(id);
    char data[8];
    std::snprintf(data, sizeof data, "T%02d", id);
    EXPECT_EQ(Bytes(handles[size_t(id - 1)]), data);
    EXPECT_EQ(file_->GetResource(ZQFourCC("TEST"), id), handles[size_t(id - 1)]);
    // Asking for a size adds nothing to the cache, as the count after the loop shows.
    EXPECT_EQ(file_->GetResourceSize(ZQFourCC("TEST"), id), 3);
  }
  EXPECT_EQ(file_->cacheCount(), 40);
}

TEST_F(ZQResWinFile, OutOfMemoryFindsNothingAndKeepsNothing) {
  ZQMemFailNextAllocations(1);
  EXPECT_EQ(file_->GetResource(ZQFourCC("CMAP"), 129), 0u);
  // The failed lookup leaves no entry behind, so the last lookup of this test can succeed once
  // memory is available again.
  EXPECT_EQ(file_->cacheCount(), 0);
  EXPECT_EQ(gAllocationCount, live_);
  ZQMemFailNextAllocations(1);
  EXPECT_EQ(file_->GetDetachedResource(ZQFourCC("CMAP"), 129), 0u);
  EXPECT_EQ(gAllocationCount, live_);
  // Clears any failure still pending before the retry.
  ZQMemFailNextAllocations(0);
  EXPECT_NE(file_->GetResource(ZQFourCC("CMAP"), 129), 0u);
}

// Handles obtained before a rebind are freed with the cache and must not be used afterwards.
TEST_F(ZQResWinFile, RebindingFreesTheCache) {
  ASSERT_NE(file_->GetResource(ZQFourCC("CMAP"), 129), 0u);
  ASSERT_NE(file_->GetResource(ZQFourCC("TEST"), 3), 0u);
  EXPECT_GT(gAllocationCount, live_);
  // Only its address matters, as a distinct non-null instance value.
  static char instance;
  EXPECT_EQ(file_->IByInstance(&instance), 0);
  EXPECT_EQ(file_->cacheCount(), 0);
  EXPECT_EQ(gAllocationCount, live_);
  EXPECT_EQ(file_->GetInstance(), &instance);
  EXPECT_EQ(file_->GetInstanceHandle(), nullptr);
  // Bound to the program's own resources now: the test store's types are gone.
  EXPECT_EQ(file_->GetResource(ZQFourCC("CMAP"), 129), 0u);
}

struct EnumCall {
  ResType type;
  int16_t id;
  std::string name;
};

struct EnumLog {
  std::vector<EnumCall> calls;
  // The default is never reached, so the walk runs to its end.
  size_t stopAfter = SIZE_MAX;
};

// The call that reaches stopAfter is still recorded before the stop is returned, so a limit of 2
// leaves exactly two calls.
tEnumRezReturnCode Record(ResType type, int16_t id, ConstStringPtr name, uint16_t charset,
                          void* context) {
  EnumLog* log = static_cast<EnumLog*>(context);
  EXPECT_EQ(charset, 1252);  // the system character set
  log->calls.push_back({type, id, P(name)});
  return log->calls.size() >= log->stopAfter ? kEnumRezStop : kEnumRezContinue;
}

TEST_F(ZQResWinFile, EnumeratesTypesInStoreOrder) {
  EnumLog log;
  // The result is kResErrNotImplemented although the walk takes place, so only the recorded calls
  // tell what was enumerated.
  EXPECT_EQ(file_->EnumResources(0, Record, &log), kResErrNotImplemented);
  std::vector<EnumCall> expected = {
      {ZQFourCC("CMAP"), 129, ""},
      {ZQFourCC("LONG"), 0, kLongName},
      {ZQFourCC("NAMD"), 0, "FOO"},
      {ZQFourCC("NEGS"), 5, ""},       // the first four bytes of "NEGSTR#"
      {ResType(0x53545200), 7, ""},  // "STR" and a NUL
  };
  for (int16_t id = 1; id <= 40; ++id) expected.push_back({ZQFourCC("TEST"), id, ""});
  expected.push_back({ZQFourCC("MENU"), 0, "MENUBAR"});  // integer type 4
  // A block holds 16 ids and is numbered from 1: id 5 gives 5 / 16 + 1 = 1, while 20 and 21 both
  // give 2. Three strings therefore make two calls.
  expected.push_back({ZQFourCC("STRS"), 1, ""});         // the string table's blocks
  expected.push_back({ZQFourCC("STRS"), 2, ""});
  // An ASSERT, because the loop below indexes both lists by the expected size.
  ASSERT_EQ(log.calls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log.calls[i].type, expected[i].type);
    EXPECT_EQ(log.calls[i].id, expected[i].id);
    EXPECT_EQ(log.calls[i].name, expected[i].name);
  }

  EnumLog one;
  EXPECT_EQ(file_->EnumResources(ZQFourCC("cmap"), Record, &one), kResErrNotImplemented);
  ASSERT_EQ(one.calls.size(), 1u);
  // The filter matches without regard to case, but the code reported is the store's spelling.
  EXPECT_EQ(one.calls[0].type, ZQFourCC("CMAP"));

  EnumLog stopped;
  stopped.stopAfter = 2;  // a stop ends the whole walk
  file_->EnumResources(0, Record, &stopped);
  EXPECT_EQ(stopped.calls.size(), 2u);
}

TEST_F(ZQResWinFile, ModuleOperationsThatDoNothing) {
  ZQHandle h = file_->GetResource(ZQFourCC("CMAP"), 129);
  ZQHandle keep = h;
  Str255 name;
  int16_t id = 0;
  auto n = Pstr("N");
  // Braced initialisers run in order, so LoadAResource gets h after ReleaseAResource has had its
  // address; h is compared with keep below to show that it was not cleared.
  const int16_t results[] = {
      file_->CreateFileA(nullptr, 0, 0),
      file_->EnumTypes(nullptr, nullptr),
      file_->GetRezName(ZQFourCC("CMAP"), 129, name),
      file_->GetRezID(ZQFourCC("CMAP"), n.data(), &id),
      file_->SetRezName(ZQFourCC("CMAP"), 129, n.data()),
      file_->RemoveResource(ZQFourCC("CMAP"), 129),
      file_->ChangedResource(ZQFourCC("CMAP"), 129),
      file_->AddResource(0, ZQFourCC("CMAP"), 1, n.data()),
      file_->Commit(),
      file_->ReleaseAResource(&h),
      file_->LoadAResource(h),
      int16_t(file_->IsChanged()),
  };
  for (size_t i = 0; i < std::size(results); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i], kResErrNotImplemented);
  }
  file_->PurgeAllResources();
  EXPECT_EQ(h, keep);  // the cached handle is kept
  EXPECT_EQ(Bytes(h), "cmap");
}

TEST_F(ZQResWinFile, NoModuleIsLoadedFromAFile) {
  CFile* none = nullptr;
  // A null file and a null pointer to a file both count as not found; a non-null file gives
  // kResErrCannotOpen instead.
  EXPECT_EQ(file_->IByFile(&none, 1), kResErrFileNotFound);
  EXPECT_EQ(file_->IByFile(nullptr, 1), kResErrFileNotFound);
  int placeholder = 0;
  CFile* some = reinterpret_cast<CFile*>(&placeholder);  // never used through the pointer
  EXPECT_EQ(file_->IByFile(&some, 1), kResErrCannotOpen);
  EXPECT_EQ(some, reinterpret_cast<CFile*>(&placeholder));  // the caller keeps its file
}

TEST_F(ZQResWinFile, StringsComeFromTheProgramWhateverTheStore) {
  Str255 p;
  EXPECT_EQ(file_->GetIndString(p, 161, 3, 255, 1252), 1);
  EXPECT_EQ(P(p), "QVSZEL.INI");
  // The index counts from one, so list 0, index 6 means id 5, which the test store holds as "x".
  // The program has no such string, and the result is 0 with an empty text.
  EXPECT_EQ(file_->GetIndString(p, 0, 6, 255, 1252), 0);  // the store's own string 5 is not used
  EXPECT_EQ(p[0], 0);
  char c[64];
  EXPECT_EQ(file_->GetSingleString(c, 2579, sizeof c, 20000), 1);
  EXPECT_STREQ(c, "QVSZEL.LOG");
  EXPECT_EQ(file_->srcCharset(), 1252);
}

}  // namespace
