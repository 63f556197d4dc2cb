// Back-link files of conferences: their entries as an independent reader sees the bytes, the
// look-ups, subscriptions recorded once, moved and removed link items, and every subscription of
// a conference removed.
#include "poadmin/backlink/backlink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "postoffice/privs/privileges.h"
#include "postoffice/report/sessreq.h"
#include "postoffice/server/voltable.h"
#include "sourcedir.h"
#include "store/io/openobj.h"
#include "store/itemops/itemops.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/container.h"
#include "store/record/storeerrors.h"
#include "store/scan/scan.h"
#include "store/treedel/treedel.h"
#include "store/userobj/userobj.h"
#include "backlinktest.h"

namespace {

using backlinktest::BackLinkTest;

// UpdateBackLink takes the desktop, its key, a remove flag, the position to insert at (-1 puts the
// entry at the end) and, last, the unique flag. D goes in at position 0, so the stored order
// becomes D, A, B, C although D was added last.
TEST_F(BackLinkTest, EntriesAreStoredInTheFileLayout) {
  const tOLink a = MakeDesk("A"), b = MakeDesk("B"), c = MakeDesk("C"), d = MakeDesk("D");
  ASSERT_EQ(UpdateBackLink(conf_, a, nullptr, 11, 0, -1, 0, 0), 0);
  ASSERT_EQ(UpdateBackLink(conf_, b, nullptr, 12, 0, -1, 0, 0), 0);
  ASSERT_EQ(UpdateBackLink(conf_, c, nullptr, 0, 0, -1, 1, 0), 0);
  // Inserted in front.
  ASSERT_EQ(UpdateBackLink(conf_, d, nullptr, 14, 0, 0, 0, 0), 0);
  std::map<std::string, std::string> read = Reader();
  ASSERT_EQ(read["count"], "4") << read["error"];
  EXPECT_EQ(read["entry.0"], Entry(d, 14));
  EXPECT_EQ(read["entry.1"], Entry(a, 11));
  EXPECT_EQ(read["entry.2"], Entry(b, 12));
  EXPECT_EQ(read["entry.3"], Entry(c, 0));
  // The file is a 64-byte header followed by 12 bytes an entry, so four entries make 64 + 48 = 112
  // bytes.
  EXPECT_EQ(FileBytes().size(), 64u + 4 * 12);
  // An existing entry gets a later key in place.
  ASSERT_EQ(UpdateBackLink(conf_, c, nullptr, 15, 0, -1, 0, 0), 0);
  // The map is a snapshot of one run of the reader, so it has to be fetched again after a change.
  // The count staying at 4 shows that C's entry was found by its location and its key went from 0
  // to 15, with no fifth entry added.
  read = Reader();
  EXPECT_EQ(read["count"], "4");
  EXPECT_EQ(read["entry.3"], Entry(c, 15));
}

// FindBL searches in two ways. A nonzero key is matched against the stored keys and the location
// is filled in; key 0 matches the location in the entry passed in and fills in the key. A and B
// share key 7 here, so the search for 7 has to stop at index 0.
TEST_F(BackLinkTest, FindBLFindsTheFirstMatchInIndexOrder) {
  const tOLink a = MakeDesk("A"), b = MakeDesk("B"), c = MakeDesk("C");
  ASSERT_EQ(UpdateBackLink(conf_, a, nullptr, 7, 0, -1, 0, 0), 0);
  ASSERT_EQ(UpdateBackLink(conf_, b, nullptr, 7, 0, -1, 0, 0), 0);
  ASSERT_EQ(UpdateBackLink(conf_, c, nullptr, 9, 0, -1, 0, 0), 0);
  tOCB* file = OpenFile();
  ASSERT_NE(file, nullptr);
  struct Case {
    int32_t key;
    tOLink where;  // the location looked for with key 0
    int expected;
    // On a miss the index comes back as the number of entries, 3 here.
    int32_t index;
    int32_t outKey;     // with key 0
    tOLink outWhere;    // with a key
  } cases[] = {
      {7, {}, 0, 0, 0, a},
      {9, {}, 0, 2, 0, c},
      {0, b, 0, 1, 7, {}},
      {0, c, 0, 2, 9, {}},
      {8, {}, kStoreBadIndex, 3, 0, {}},
      {0, conf_, kStoreBadIndex, 3, 0, {}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.key);
    tBackLink entry;
    entry.dirID = t.where.link.dirID;
    entry.volume = t.where.link.volume;
    // No case expects -5, so the comparison below also proves that FindBL sets the index when it
    // finds nothing.
    int32_t index = -5;
    EXPECT_EQ(FindBL(file->ofr, &entry, &index, t.key), t.expected);
    EXPECT_EQ(index, t.index);
    if (t.expected != 0) continue;
    // Only the half of the entry that the search fills in is compared; the other half was the
    // caller's input.
    if (t.key != 0) {
      EXPECT_EQ(entry.dirID, t.outWhere.link.dirID);
      EXPECT_EQ(entry.volume, t.outWhere.link.volume);
    } else {
      EXPECT_EQ(entry.key, t.outKey);
    }
  }
  EXPECT_EQ(CloseObj(file, kCloseListNone), 0);
}

// BackLinkMunger takes the index by pointer and writes back the position it really used, so a
// caller must read the index again after the call.
TEST_F(BackLinkTest, MungerIndexesAndOperations) {
  const tOLink a = MakeDesk("A"), b = MakeDesk("B");
  ASSERT_EQ(UpdateBackLink(conf_, a, nullptr, 1, 0, -1, 0, 0), 0);
  tOCB* file = OpenFile();
  ASSERT_NE(file, nullptr);
  _OFR* r = file->ofr;
  tBackLink entry;
  // Past the end: reads and deletes give 1020, an insert goes to the end.
  int32_t index = 5;
  EXPECT_EQ(BackLinkMunger(r, &index, &entry, kMungeRead), kStoreBadIndex);
  // With one entry stored, index 1 is the first position past the end.
  index = 1;
  EXPECT_EQ(BackLinkMunger(r, &index, &entry, kMungeDelete), kStoreBadIndex);
  entry = {b.link.dirID, b.link.volume, 2};
  // Only one entry exists, so an insert at 9 is pulled back to 1, which the index then reports.
  index = 9;
  ASSERT_EQ(BackLinkMunger(r, &index, &entry, kMungeInsert), 0);
  EXPECT_EQ(index, 1);
  // A negative index is the first entry.
  index = -3;
  tBackLink first;
  ASSERT_EQ(BackLinkMunger(r, &index, &first, kMungeRead), 0);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(first.key, 1);
  // The entry was read first, so overwriting it changes the key from 1 to 44 and keeps A's
  // location.
  first.key = 44;
  ASSERT_EQ(BackLinkMunger(r, &index, &first, kMungeOverwrite), 0);
  index = 0;
  EXPECT_EQ(BackLinkMunger(r, &index, &entry, tMungeOp(7)), kStoreBadOperation);
  EXPECT_EQ(CloseObj(file, kCloseListNone), 0);
  std::map<std::string, std::string> read = Reader();
  EXPECT_EQ(read["count"], "2") << read["error"];
  EXPECT_EQ(read["entry.0"], Entry(a, 44));
  EXPECT_EQ(read["entry.1"], Entry(b, 2));
}

// With the unique flag set, a second entry for the same desktop is refused and the stored key
// stays 5. Without the flag, the same kind of call updates the existing entry.
TEST_F(BackLinkTest, TheUniqueFlagRefusesASecondEntry) {
  const tOLink a = MakeDesk("A");
  ASSERT_EQ(UpdateBackLink(conf_, a, nullptr, 5, 0, -1, 0, 1), 0);
  EXPECT_EQ(UpdateBackLink(conf_, a, nullptr, 6, 0, -1, 0, 1), kBackLinkPresent);
  std::map<std::string, std::string> read = Reader();
  EXPECT_EQ(read["count"], "1");
  EXPECT_EQ(read["entry.0"], Entry(a, 5));
}

TEST_F(BackLinkTest, RemovingAnAbsentLinkChangesNothingAndTheLastLeavesTheHeader) {
  const tOLink a = MakeDesk("A"), b = MakeDesk("B");
  // No file yet: the remove cannot open it.
  EXPECT_EQ(UpdateBackLink(conf_, a, nullptr, 0, 1, -1, 0, 0), fsErrNotFound);
  ASSERT_EQ(UpdateBackLink(conf_, a, nullptr, 5, 0, -1, 0, 0), 0);
  const std::vector<uint8_t> before = FileBytes();
  // Once the file exists, removing a link that is not in it counts as success, unlike the remove
  // above that found no file.
  EXPECT_EQ(UpdateBackLink(conf_, b, nullptr, 0, 1, -1, 0, 0), 0);
  EXPECT_EQ(FileBytes(), before);
  ASSERT_EQ(UpdateBackLink(conf_, a, nullptr, 0, 1, -1, 0, 0), 0);
  // Removing the last entry cuts the file back to its 64-byte header and does not delete it.
  EXPECT_EQ(FileBytes(), std::vector<uint8_t>(64, 0));
  EXPECT_EQ(Reader()["count"], "0");
}

TEST_F(BackLinkTest, SubscribingRecordsTheDesktopOnce) {
  const tOLink a = MakeDesk("A");
  ASSERT_TRUE(Subscribe(a, 500));
  // The repeated call must succeed as well, since the helper expects error 0 both times.
  ASSERT_TRUE(Subscribe(a, 500));
  EXPECT_EQ(LinkItems(a), 1);
  std::map<std::string, std::string> read = Reader();
  EXPECT_EQ(read["count"], "1") << read["error"];
  EXPECT_EQ(read["entry.0"], Entry(a, 500));
}

// No back link is updated directly here: MoveItem alone has to change the entry's location from A
// to B while the user's key 500 stays.
TEST_F(BackLinkTest, AMovedLinkItemTakesItsEntryAlong) {
  const tOLink a = MakeDesk("A"), b = MakeDesk("B");
  ASSERT_TRUE(Subscribe(a, 500));
  // ObjOpen takes a pointer to a link it may change, so it gets copies of the constant ones.
  tOLink from = a, to = b;
  tOCB* source = nullptr;
  tOCB* destination = nullptr;
  ASSERT_EQ(ObjOpen(&from, &source, fsReadWrite, 0, 0), 0);
  ASSERT_EQ(ObjOpen(&to, &destination, fsReadWrite, 0, 0), 0);
  tItemRec templ;
  templ.SetLink(conf_.link);
  int32_t position = 0;
  ASSERT_EQ(ScanFileList(source, 1, &position, templ, kScanLink), 0);
  // A scan that finds nothing can still return 0 and reports the end by a negative position, so
  // both have to be checked before the position is used.
  ASSERT_GE(position, 0);
  tItemRec item = source->item;
  int32_t number = -1;
  ASSERT_EQ(MoveItem(source, position, destination, &item, &number, nullptr), 0);
  EXPECT_EQ(CloseObj(source, kCloseListNone), 0);
  EXPECT_EQ(CloseObj(destination, kCloseListNone), 0);
  EXPECT_EQ(LinkItems(a), 0);
  EXPECT_EQ(LinkItems(b), 1);
  std::map<std::string, std::string> read = Reader();
  EXPECT_EQ(read["count"], "1") << read["error"];
  EXPECT_EQ(read["entry.0"], Entry(b, 500));
}

// RemoveSubscription takes an index or, when that is -1, looks the entry up by key. Key 501
// belongs to B at index 1, so A's link item and entry must survive the first call.
TEST_F(BackLinkTest, RemoveSubscriptionByKeyDeletesTheLinkAndItsEntry) {
  const tOLink a = MakeDesk("A"), b = MakeDesk("B");
  ASSERT_TRUE(Subscribe(a, 500));
  ASSERT_TRUE(Subscribe(b, 501));
  EXPECT_EQ(RemoveSubscription(conf_, -1, 501, 0, nullptr), 0);
  EXPECT_EQ(LinkItems(a), 1);
  EXPECT_EQ(LinkItems(b), 0);
  std::map<std::string, std::string> read = Reader();
  EXPECT_EQ(read["count"], "1") << read["error"];
  EXPECT_EQ(read["entry.0"], Entry(a, 500));
  // By index.
  EXPECT_EQ(RemoveSubscription(conf_, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(LinkItems(a), 0);
  EXPECT_EQ(Reader()["count"], "0");
  // Neither an entry nor a container.
  EXPECT_EQ(RemoveSubscription(conf_, -1, 777, 0, nullptr), kStoreNotFound);
}

TEST_F(BackLinkTest, StaleAndDeadEntriesAreRemoved) {
  const tOLink a = MakeDesk("A");
  tOLink gone = a;
  gone.link.dirID = 0x7777;  // no such folder
  // UpdateBackLink records the location without checking that a link item, or even the folder, is
  // there. That is how the test makes both kinds of leftover entry.
  ASSERT_EQ(UpdateBackLink(conf_, a, nullptr, 3, 0, -1, 0, 0), 0);     // no link item there
  ASSERT_EQ(UpdateBackLink(conf_, gone, nullptr, 4, 0, -1, 0, 0), 0);  // no container
  EXPECT_EQ(RemoveSubscription(conf_, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(Reader()["count"], "1");
  // The first removal moved the second entry down to index 0. Its container cannot be opened, so
  // the call reports an error, yet the entry is dropped all the same: a nonzero result does not
  // mean that the list is unchanged.
  EXPECT_NE(RemoveSubscription(conf_, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(Reader()["count"], "0");
}

// Stale entries between live ones: removing one moves the later entries down, and a walk from the
// first entry would pass over the live entry that moved into its place.
TEST_F(BackLinkTest, RemoveAllSubscriptionsLeavesNoLinkItem) {
  const tOLink s1 = MakeDesk("S1"), l1 = MakeDesk("L1"), s2 = MakeDesk("S2"),
               l2 = MakeDesk("L2"), l3 = MakeDesk("L3");
  // A bare UpdateBackLink makes an entry with no link item behind it, which is a stale one;
  // Subscribe makes both.
  ASSERT_EQ(UpdateBackLink(conf_, s1, nullptr, 1, 0, -1, 0, 0), 0);
  ASSERT_TRUE(Subscribe(l1, 2));
  ASSERT_EQ(UpdateBackLink(conf_, s2, nullptr, 3, 0, -1, 0, 0), 0);
  ASSERT_TRUE(Subscribe(l2, 4));
  ASSERT_TRUE(Subscribe(l3, 5));
  ASSERT_EQ(Reader()["count"], "5");
  // The list is S1, L1, S2, L2, L3. A walk upwards would remove S1 at 0, which moves L1 to 0, and
  // go on at 1 with S2; removing that moves L2 to 1, and the walk goes on at 2 with L3. L1 and L2
  // would keep their link items.
  RemoveAllSubscriptions(conf_);
  for (const tOLink& desk : {l1, l2, l3}) EXPECT_EQ(LinkItems(desk), 0);
  // The stale entries are gone; the live ones stay for the conference's deletion to take.
  std::map<std::string, std::string> read = Reader();
  EXPECT_EQ(read["count"], "3") << read["error"];
  EXPECT_EQ(read["entry.0"], Entry(l1, 2));
  EXPECT_EQ(read["entry.1"], Entry(l2, 4));
  EXPECT_EQ(read["entry.2"], Entry(l3, 5));
  // A conference without a back-link file has nothing to remove.
  tOLink other = conf_;
  other.link.dirID = 0x7777;
  // The call returns nothing, so this only shows that it comes back normally when there is no list
  // to open.
  RemoveAllSubscriptions(other);
}

TEST_F(BackLinkTest, DeletingTheConferenceForGoodTakesEverySubscription) {
  const tOLink l1 = MakeDesk("L1"), l2 = MakeDesk("L2");
  ASSERT_TRUE(Subscribe(l1, 2));
  ASSERT_TRUE(Subscribe(l2, 4));
  ASSERT_EQ(LinkItems(l1), 1);
  ASSERT_EQ(PhysDelete(conf_, 1, conf_.type, 0, 1, nullptr), 0);
  // LinkItems gives -1 when a desktop cannot be opened, so 0 also shows that the desktop itself
  // outlived the conference.
  EXPECT_EQ(LinkItems(l1), 0);
  EXPECT_EQ(LinkItems(l2), 0);
}

TEST_F(BackLinkTest, CheckBackLinkFileTakesOnlyWholeFiles) {
  std::vector<uint8_t> file(64 + 24, 0);
  // The count is a little-endian 32-bit number at the start of the header; two entries need 64 +
  // 24 = 88 bytes, exactly the size of the buffer.
  file[0] = 2;
  int32_t count = -1;
  EXPECT_EQ(CheckBackLinkFile(file.data(), file.size(), &count), 0);
  EXPECT_EQ(count, 2);
  // Three entries would need 64 + 36 = 100 bytes, more than the 88 present.
  file[0] = 3;
  EXPECT_EQ(CheckBackLinkFile(file.data(), file.size(), &count), kStoreDamaged);
  // Setting the top byte turns the count negative as a signed 32-bit number, which must not pass
  // as a small size.
  file[3] = 0x80;
  EXPECT_EQ(CheckBackLinkFile(file.data(), file.size(), &count), kStoreDamaged);
  EXPECT_EQ(CheckBackLinkFile(file.data(), 63, &count), kStoreDamaged);
  uint8_t bytes[12];
  const tBackLink entry{0x01020304, -2, 0x0A0B0C0D};
  EncodeBackLink(entry, bytes);
  // The folder ID takes four bytes, the volume two and the key four, each with its low byte first,
  // so volume -2 becomes FE FF. The last two bytes are written as zero; the buffer starts
  // uninitialized, so the encoder has to set them itself.
  const uint8_t expected[12] = {4, 3, 2, 1, 0xFE, 0xFF, 0x0D, 0x0C, 0x0B, 0x0A, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 12), std::vector<uint8_t>(expected, expected + 12));
  EXPECT_EQ(DecodeBackLink(bytes), entry);
}

}  // namespace
