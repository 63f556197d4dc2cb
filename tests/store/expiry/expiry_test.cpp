// Item expiry: the period chain, the moment and the test, calendars and the "never" period, the
// audit's decision with the excess-document rule, and which files may be recycled.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "postoffice/dir/odclient.h"
#include "postoffice/server/sysprofile.h"
#include "store/expiry/expiry.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"

namespace {

// Checks the expiry rules on items and directory headers built in memory, with the system profile
// and the event lookup replaced by known values. A period comes from the call or, when that is 0,
// from a chain of settings; ShowExpiry turns it into a moment, 0 meaning none, and HasExpired
// compares that moment with the current time. AuditItemExpiry applies the same rules to an item,
// changes its flags and uses up the pass's excess count, so the order of its calls matters. The
// fixture saves the global profile and puts it back, as the tests overwrite it freely.
constexpr uint32_t kDay = 86400;
constexpr uint32_t kTwoWeeks = 14 * kDay;
// 2026-01-01 in seconds since 1904 (an independent count: 122 years, 30 of them leap years).
constexpr uint32_t kJan2026 = uint32_t((122ull * 365 + 30) * kDay);

// The expiry word selects the rule: 0 never expires, 1 expires by period, and a larger value is
// itself the moment.
tItemRec Item(uint16_t type, uint32_t modified, uint32_t expiry) {
  tItemRec item;
  item.SetObjType(type);
  item.SetModified(modified);
  item.SetExpiry(expiry);
  return item;
}

// Writes by raw offset, so 534 and 540 must follow the header's layout. Period 0 leaves the choice
// to the later links of the chain.
tDirHeader Header(uint32_t period, uint16_t subtype = 0) {
  tDirHeader header;
  header.SetU32(534, period);
  header.SetU16(540, subtype);
  return header;
}

// FakeEvent ignores its item and returns this value, so a test sets the event moment here before
// it calls the expiry functions.
uint32_t gEvent = 0;
uint32_t FakeEvent(const tItemRec&) { return gEvent; }

class ExpiryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = SysProfile;
    // Two different periods, 14 and 30 days, so that a result shows which setting it came from.
    SysProfile.mailboxExpiry = kTwoWeeks;
    SysProfile.secondExpiry = 30 * kDay;
    savedConfs_ = prAllConfs;
    savedCalendars_ = prAllCalendars;
    prAllConfs = -1;
    prAllCalendars = -1;
    tExpiryServices services;
    services.eventExpiry = FakeEvent;
    SetExpiryServices(services);
    gEvent = 0;
  }
  void TearDown() override {
    SysProfile = saved_;
    prAllConfs = savedConfs_;
    prAllCalendars = savedCalendars_;
    SetExpiryServices(tExpiryServices{});
    // The recycling test sets these; left over, they would make a later test see a user's store
    // being checked.
    CurrentMailVolID = CurrentMailDirID = CurrentHomeDirID = 0;
    CurrentHomeVRef = 0;
  }
  tSysProfile saved_{};
  int32_t savedConfs_ = 0, savedCalendars_ = 0;
};

TEST_F(ExpiryTest, PeriodChain) {
  const tItemRec item = Item(kObjMessage, kJan2026, 1);
  struct Row {
    // Nonzero lets the header's period and then the user's count. With 0 both are skipped, so the
    // fourth row gives 30 days despite the header's 9.
    int32_t mailbox;
    uint32_t header, user, profileMail, profileConf, want;
  } rows[] = {
      {1, 7 * kDay, kTwoWeeks, kTwoWeeks, 0, 7 * kDay},  // the mailbox's own period
      {1, 0, 3 * kDay, kTwoWeeks, 0, 3 * kDay},          // the user's mailbox period
      {1, 0, 0, 0, 0, kTwoWeeks},                        // nothing set: two weeks
      {0, 9 * kDay, kTwoWeeks, kTwoWeeks, 30 * kDay, 30 * kDay},  // conferences: no model folder
      {0, 0, 0, 5 * kDay, 0, 5 * kDay},
      {0, 0, 0, 0, 0, kTwoWeeks},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    SysProfile.mailboxExpiry = row.profileMail;
    SysProfile.secondExpiry = row.profileConf;
    EXPECT_EQ(CalcExpiryPeriod(item, row.mailbox, Header(row.header), row.user), row.want);
  }
}

TEST_F(ExpiryTest, MomentAndTestTable) {
  struct Row {
    const char* what;
    uint32_t modified, period, subtype, event, now;
    // 0 means no moment. The row dated 0 cannot overflow, so its 0 must come from the never period
    // itself. In the overflow row 0xF0000000 + 0x20000000 would wrap to 0x10000000, a moment long
    // past, and expire the item wrongly.
    uint32_t shown;
    // The comparison is strict: at exactly two weeks the item stays, a second later it goes. In
    // "calendar changed after" the shown moment is 2 January and now is 10 January, yet the item,
    // modified on 6 January after its event, is kept.
    int expired;
  } rows[] = {
      {"two weeks less a second", kJan2026, kTwoWeeks, 0, 0, kJan2026 + kTwoWeeks - 1, kJan2026 + kTwoWeeks, 0},
      {"exactly two weeks", kJan2026, kTwoWeeks, 0, 0, kJan2026 + kTwoWeeks, kJan2026 + kTwoWeeks, 0},
      {"a second past", kJan2026, kTwoWeeks, 0, 0, kJan2026 + kTwoWeeks + 1, kJan2026 + kTwoWeeks, 1},
      {"never, 2026", kJan2026, kPeriodNever, 0, 0, 0xFFFFFFF0u, 0, 0},
      {"never, dated 1970", 66 * 365 * kDay, kPeriodNever, 0, 0, kJan2026, 0, 0},
      {"never, dated at time 0", 0, kPeriodNever, 0, 0, kJan2026, 0, 0},
      {"sum past 32 bits", 0xF0000000u, 0x20000000u, 0, 0, 0xFFFFFFFFu, 0, 0},
      {"calendar, endless repeat", kJan2026, kDay, 21, 0xFFFFFFFFu, 0xFFFFFFF0u, 0, 0},
      {"calendar, single event", kJan2026 - 10 * kDay, kDay, 22, kJan2026, kJan2026 + kDay + 1, kJan2026 + kDay, 1},
      {"calendar, before its end", kJan2026 - 10 * kDay, kDay, 23, kJan2026, kJan2026 + kDay - 1, kJan2026 + kDay, 0},
      {"calendar changed after", kJan2026 + 5 * kDay, kDay, 28, kJan2026, kJan2026 + 9 * kDay, kJan2026 + kDay, 0},
      {"calendar, no event known", kJan2026, kDay, 21, 0, kJan2026 + 2 * kDay, kJan2026 + kDay, 1},
      {"calendar never period", kJan2026, kPeriodNever, 21, 100, 0xFFFFFFF0u, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    gEvent = row.event;
    const tItemRec item = Item(kObjMessage, row.modified, 1);
    const tDirHeader header = Header(0, uint16_t(row.subtype));
    EXPECT_EQ(ShowExpiry(item, row.period, 0, header, 0), row.shown);
    EXPECT_EQ(HasExpired(item, row.period, row.now, 0, header, 0), row.expired);
  }
}

TEST_F(ExpiryTest, ShowAndTestAgreeOutsideCalendars) {
  const tDirHeader header = Header(0);
  // No period is 0, since 0 would select the chain instead of being added to the time.
  const uint32_t periods[] = {1, kDay, kTwoWeeks, 0x7FFFFFFE, kPeriodNever, 0x80000000u, 0xFFFFFFFFu};
  const uint32_t times[] = {0, 1, 0x7FFFFFFF, kJan2026, 0xFFFF0000u, 0xFFFFFFFFu};
  for (uint32_t period : periods) {
    for (uint32_t time : times) {
      for (uint32_t now : times) {
        const tItemRec item = Item(kObjMessage, time, 1);
        const uint32_t shown = ShowExpiry(item, period, 1, header, kTwoWeeks);
        // This equality fails for a calendar item changed after its event, so the header here has
        // subtype 0.
        const int want = shown != 0 && shown < now ? 1 : 0;
        EXPECT_EQ(HasExpired(item, period, now, 1, header, kTwoWeeks), want)
            << period << " " << time << " " << now;
        // The reference sum in 64 bits.
        const uint64_t sum = uint64_t(time) + period;
        // Time 0 with period 0xFFFFFFFF still fits and is shown; time 0xFFFFFFFF with period 1
        // does not and gives 0.
        const uint32_t ref = period == kPeriodNever || sum > 0xFFFFFFFFull ? 0 : uint32_t(sum);
        EXPECT_EQ(shown, ref);
      }
    }
  }
}

TEST_F(ExpiryTest, ZeroPeriodTakesTheChain) {
  const tItemRec item = Item(kObjMessage, kJan2026, 1);
  EXPECT_EQ(ShowExpiry(item, 0, 1, Header(0), kTwoWeeks), kJan2026 + kTwoWeeks);
  // The header's never period wins over the user's two weeks passed in the same call.
  EXPECT_EQ(ShowExpiry(item, 0, 1, Header(kPeriodNever), kTwoWeeks), 0u);
  // With mailbox 0 the user's two weeks are ignored and the profile's 30 days from SetUp apply.
  EXPECT_EQ(ShowExpiry(item, 0, 0, Header(0), kTwoWeeks), kJan2026 + 30 * kDay);
}

TEST_F(ExpiryTest, AuditDecisionAndExcess) {
  tDirHeader header = Header(0);
  tExpiryPass pass;
  pass.auditTime = kJan2026;
  pass.period = kTwoWeeks;
  pass.mailbox = 1;
  pass.excess = ExpiryExcess(8, 2, 4);  // six live documents for a limit of four
  ASSERT_EQ(pass.excess, 2u);
  // Item order: never-expiring (0), a fresh one by period, a fixed future moment, a fresh one,
  // an old one by period.
  tItemRec items[] = {
      Item(kObjMessage, kJan2026, 0),
      Item(kObjMessage, kJan2026 - kDay, 1),
      Item(kObjMessage, kJan2026, kJan2026 + kDay),
      Item(kObjMessage, kJan2026 - kDay, 1),
      Item(kObjMessage, kJan2026 - kTwoWeeks - 1, 1),
      Item(kObjMessage, kJan2026, kJan2026 - 1),
  };
  // The excess of 2 is spent in item order, not by age: item 1 takes one and item 2 the other
  // despite its future moment. Item 3, as fresh as item 1, then stays. Items 4 and 5 expire on
  // their own dates, and item 0 is passed over without using any excess.
  const int want[] = {kExpiryUnchanged, kExpiryExpired, kExpiryExpired, kExpiryUnchanged,
                      kExpiryExpired, kExpiryExpired};
  for (size_t i = 0; i < std::size(items); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(AuditItemExpiry(&items[i], &header, &pass), want[i]);
    const bool deleted = want[i] == kExpiryExpired;
    EXPECT_EQ((items[i].Flags() & 0x10) != 0, deleted);
    EXPECT_EQ((items[i].Flags2() & 0x40) != 0, deleted);
  }
  EXPECT_EQ(pass.excess, 0u);
  // A limit of 0 means no limit, not that all three are too many.
  EXPECT_EQ(ExpiryExcess(3, 0, 0), 0u);
  // More deleted than present: an unsigned 3 - 5 would wrap to a huge excess.
  EXPECT_EQ(ExpiryExcess(3, 5, 1), 0u);
}

TEST_F(ExpiryTest, AuditRetentionAndTypes) {
  tDirHeader header = Header(0);
  tExpiryPass pass;
  pass.auditTime = kJan2026;
  pass.period = kDay;
  // A deleted item kept by retention with expiry word 0 now expires by period.
  tItemRec kept = Item(kObjMessage, 0, 0);
  kept.SetFlags(0x10);
  kept.SetU32(176, 7);
  EXPECT_EQ(AuditItemExpiry(&kept, &header, &pass), kExpiryMarked);
  EXPECT_EQ(kept.Expiry(), 1u);
  // The second audit leaves the item alone, although time 0 plus one day is long past.
  EXPECT_EQ(AuditItemExpiry(&kept, &header, &pass), kExpiryUnchanged);
  // A container item has no document of its own: never expired.
  tItemRec folder = Item(kObjFolder, 0, 5);
  EXPECT_EQ(AuditItemExpiry(&folder, &header, &pass), kExpiryUnchanged);
  // An expired message clears its retention word and its number in the bitmap.
  tItemRec message = Item(kObjMessage, 0, 5);
  message.SetU32(176, 9);
  message.SetU16(140, 77);
  // Set beforehand, so that clearing it can be seen below.
  header.SetMsgBit(77, true);
  EXPECT_EQ(AuditItemExpiry(&message, &header, &pass), kExpiryExpired);
  EXPECT_EQ(message.U32(176), 0u);
  // The bit is cleared just when the message type has the unread property; otherwise it must stay
  // set.
  EXPECT_EQ(header.MsgBit(77), !ObjHasProp(kObjMessage, kPropUnread));
}

TEST_F(ExpiryTest, RecyclableOnlyInTheUsersFolders) {
  tItemRec item = Item(kObjMessage, 0, 0);
  tDiskLink link;
  link.volume = 1;
  link.dirID = 500;
  item.SetLink(link);
  EXPECT_EQ(RecylableItem(item), 0);  // no user's store being checked
  CurrentMailVolID = 1;
  CurrentMailDirID = 500;
  EXPECT_EQ(RecylableItem(item), 2);
  // The volume still matches, but the directory must match too.
  CurrentMailDirID = 501;
  EXPECT_EQ(RecylableItem(item), 0);
  // The mail directory stays at 501, so the 2 below can come only from the home folder.
  CurrentHomeVRef = 1;
  CurrentHomeDirID = 500;
  EXPECT_EQ(RecylableItem(item), 2);
  // The place still matches; the type alone now rules the item out.
  item.SetObjType(kObjFolder);
  EXPECT_EQ(RecylableItem(item), 0);
}

}  // namespace
