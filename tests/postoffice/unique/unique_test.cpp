// Name uniqueness of directory entries against a small directory: display names, user IDs,
// aliases by the flags, and the names the server keeps for itself.
#include "postoffice/unique/unique.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "odstoretest.h"
#include "odtest.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odmake.h"
#include "postoffice/server/sysprofile.h"

namespace {

using odtest::P;
using odtest::Person;

// Stores two entries, person 31 and list 33, in a fresh directory and asks the uniqueness checks
// about names that might join them. The candidate records are never added, so every check in a
// test meets the same two entries. A result of 0 lets the name through; 1080 refuses a display
// name, 1031 a user ID and 1095 an alias. The entry number decides what counts as one's own: 31
// may keep its names, while 32 is a newcomer. The checks also depend on the global SysProfile and
// on the special name finder, so both are put back after each test.
class UniqueTest : public odstoretest::ODStoreTest {
 protected:
  void SetUp() override {
    ODStoreTest::SetUp();
    saved_ = SysProfile;
    SysProfile.loginFlags = 0;
    ASSERT_EQ(odstoretest::MakeAndOpenOrgDir(kODCacheFiles | kODCachePages | kODCacheWrites), 0);
    tClientRec anne = Person(31, "Smith", "Anne", "asmith", "ace,spade");
    ASSERT_EQ(AddCR(&anne, 31, 0), 0);
    tClientRec list = Person(33, "Friends", "", "friends", "pals");
    // The kind is set before AddCR, so the stored entry already has it.
    list.kind = 12;
    ASSERT_EQ(AddCR(&list, 33, 0), 0);
  }
  void TearDown() override {
    // The finder outlives a test, so one set by a test would go on refusing names in the tests
    // after it.
    SetSpecialNameFinder(nullptr);
    SysProfile = saved_;
    ODStoreTest::TearDown();
  }
  tSysProfile saved_;
};

TEST_F(UniqueTest, EachFlagTestsItsPart) {
  struct Case {
    const char* what;
    tClientRec record;
    int32_t kind;
    // As the rows show, 0x01 tests the display name, 0x02 the user ID and 0x04 the record's
    // aliases. With 0x01 alone another person's name is refused only if the profile asks for
    // unique names; adding 0x10 tests it regardless. Names the server keeps for itself are refused
    // with 0x01 alone.
    uint32_t flags;
    uint16_t profileFlags;
    int32_t expected;
  } cases[] = {
      {"own name, always tested", Person(31, "Smith", "Anne", "asmith"), 1, 0x11, 0, 0},
      {"another's name, always tested", Person(32, "Smith", "Anne", "anne2"), 1, 0x11, 0, 1080},
      {"another's name, unique names not required", Person(32, "Smith", "Anne", "anne2"), 1, 0x01,
       0, 0},
      {"another's name, unique names required", Person(32, "Smith", "Anne", "anne2"), 1, 0x01,
       kSysUniqueNames, 1080},
      {"a free name", Person(32, "Jones", "Bob", "bob"), 1, 0x11, kSysUniqueNames, 0},
      {"the receipt office in lower case", Person(32, "receipt office", "", "ro"), 1, 0x01, 0, 1080},
      {"the system's own name", Person(32, "Selvo", "ORVANTA", "os"), 1, 0x01, 0, 1080},
      {"another's user ID", Person(32, "Jones", "Bob", "asmith"), 1, 0x02, 0, 1031},
      {"own user ID", Person(31, "Smith", "Anne", "asmith"), 1, 0x02, 0, 0},
      {"another's alias", Person(32, "Jones", "Bob", "bob", "spade"), 1, 0x04, 0, 1095},
      {"own aliases", Person(31, "Smith", "Anne", "asmith", "ace"), 1, 0x04, 0, 0},
      {"a mail list's aliases pass", Person(32, "Jones", "Bob", "bob", "ace"), 12, 0x04, 0, 0},
      {"a conference's aliases count", Person(32, "Talk", "", "talk", "ace"), 2, 0x04, 0, 1095},
      {"aliases not asked for", Person(32, "Jones", "Bob", "bob", "ace"), 1, 0x01, 0, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row writes its own profile flags, so a row that requires unique names does not affect
    // the next one.
    SysProfile.loginFlags = c.profileFlags;
    // The row's kind replaces the one in the record, and it matters: the taken alias "ace" passes
    // for kind 12 but gives 1095 for kind 2.
    c.record.kind = uint16_t(c.kind);
    EXPECT_EQ(CheckCRUniqueness(&c.record, c.flags, nullptr), c.expected);
  }
}

TEST_F(UniqueTest, TheAliasTextAsTheFormGivesIt) {
  tClientRec r = Person(32, "Jones", "Bob", "bob");
  // One taken alias is enough to refuse the whole text: "hearts" is free, "ace" belongs to entry
  // 31.
  const auto text = P("hearts,ace");
  std::memcpy(r.extension, text.data(), text.size());
  EXPECT_EQ(CheckCRUniqueness(&r, 0x08, nullptr), 1095);
  // 0x08 wins over 0x04 (the area holds no aliases then).
  EXPECT_EQ(CheckCRUniqueness(&r, 0x0C, nullptr), 1095);
}

TEST_F(UniqueTest, SpecialNamesAreRefused) {
  SetSpecialNameFinder([](ConstStringPtr name) {
    return odtest::S(name) == "Postmaster" ? 4 : -1;
  });
  tClientRec r = Person(32, "Postmaster", "", "pm");
  EXPECT_EQ(CheckCRUniqueness(&r, 0x01, nullptr), 1080);
  EXPECT_EQ(CheckNameUniqueness(P("Postmaster").data(), 0x01, nullptr), 1080);
  EXPECT_EQ(CheckNameUniqueness(P("Postmistress").data(), 0x01, nullptr), 0);
}

TEST_F(UniqueTest, NameChecksByName) {
  EXPECT_EQ(CheckNameUniqueness(P("RECEIPT OFFICE").data(), 0x01, nullptr), 1080);
  EXPECT_EQ(CheckNameUniqueness(P("asmith").data(), 0x02, nullptr), 1031);
  // The last name alone does not collide with the stored "Anne Smith", even under 0x11, because
  // the whole display name is compared.
  EXPECT_EQ(CheckNameUniqueness(P("Smith").data(), 0x11, nullptr), 0);
  // The number names the entry that is asking: 32 is refused the name that 31 holds, and 31 may
  // keep it.
  EXPECT_EQ(CheckNameOrgDir(32, P("Anne Smith").data(), nullptr), 1080);
  EXPECT_EQ(CheckNameOrgDir(31, P("anne smith").data(), nullptr), 0);
  // Letter case is ignored, but the whole name must match: the next list has a part of one
  // reserved name, a longer form of the other and the empty name, and none of them is reserved.
  for (const char* name : {"Orvanta Selvo", "orvanta selvo", "Receipt Office", "rECEIPT oFFICE"})
    EXPECT_EQ(IsReservedName(P(name).data()), 1) << name;
  for (const char* name : {"Orvanta", "Receipt Offices", ""})
    EXPECT_EQ(IsReservedName(P(name).data()), 0) << name;
}

}  // namespace
