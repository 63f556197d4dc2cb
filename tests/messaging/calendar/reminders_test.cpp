// Reminders on the delivery tests' post office: a daily event in Alice's calendar queues her
// earliest reminder, the pass at the due minute mails it to her (she is not logged in) with the
// subject "<subject> at <when> (<zone>)", stamps the item and queues the next day's reminder once
// a quiet pass has gone by, and gives it once even from a queue older than the stamp; the rebuild
// finds the calendar through her profile.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/mem/zqbyteorder.h"
#include "base/time/zqtime.h"
#include "delivery/delivertest.h"
#include "messaging/calendar/alarmq.h"
#include "messaging/calendar/calevent.h"
#include "messaging/calendar/recurrence.h"
#include "messaging/calendar/reminders.h"
#include "messaging/unread/profiles.h"
#include "postoffice/server/sysprofile.h"
#include "store/diag/opendiag.h"
#include "store/forms/formproc.h"
#include "messaging/delivery/msglink.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/io/storereport.h"
#include "store/profile/userprof.h"
#include "store/schema/schema.h"

namespace {

using namespace delivertest;

uint32_t At(int y, int mo, int d, int h = 0, int mi = 0) {
  return uint32_t(ZQSecondsFrom1904(y, mo, d, h, mi, 0));
}

uint32_t gNow = 0;

class RemindersTest : public DeliverTest {
 protected:
  void SetUp() override {
    DeliverTest::SetUp();
    AlarmQueueResetForTests();
    InstallItemWidening();  // the events' soft data widen the calendar's items
    gAlarmClock = [] { return gNow; };
    ZQPutLE32(SysProfile.timeZone, uint32_t(kZQUTC));
    calendar_ = NewContainer("Cal", kObjConf);
    link_ = Link(calendar_, "KRInfo", kObjConf);
  }
  void TearDown() override {
    AlarmQueueResetForTests();
    SetStoreWidenItems(nullptr);
    DeliverTest::TearDown();
  }
  static constexpr int32_t kZQUTC = int32_t(0xFFFF0100u);
  // A daily 09:00 event from 1 May 2030 with a reminder 15 minutes before, for every holder.
  void AddEvent(const char* subject) {
    tOCB* cal = nullptr;
    ASSERT_EQ(ObjOpen(&link_, &cal, 3, 0, 0), 0);
    ASSERT_EQ(storepo::CreateMessage(cal, "Ev"), 0);
    ASSERT_EQ(ReadNextItem(cal, 0), 0);
    tItemRec item = cal->item;
    tCalendarEventRec event{};
    event.start = At(2030, 5, 1, 9);
    event.duration = 3600;
    event.repeatKind = kRepeatDaily;
    event.reminderMode = 2;
    event.lead = 900;
    event.location[0] = 4;
    std::memcpy(event.location + 1, "Hall", 4);
    ASSERT_EQ(CalEventToItemRec(event, &item), 0);
    uint8_t text[42] = {uint8_t(std::strlen(subject))};
    std::memcpy(text + 1, subject, text[0]);
    item.SetSubject(text);
    item.SetSiteID(77);
    item.SetUID(5);
    ASSERT_EQ(WriteItem(*cal->ofr, 0, &item), 0);
    ASSERT_EQ(CloseObj(cal, kCloseListNone), 0);
  }
  tCalendarEventRec StoredEvent() {
    tOCB* cal = nullptr;
    tCalendarEventRec event{};
    EXPECT_EQ(ObjOpen(&link_, &cal, 3, 0, 0), 0);
    if (cal == nullptr) return event;
    EXPECT_EQ(ReadNextItem(cal, 0), 0);
    ItemRecToCalEvent(cal->item, &event);
    EXPECT_EQ(CloseObj(cal, kCloseListNone), 0);
    return event;
  }
  void AlicesCalendarInProfile() {
    tUPShared* profile = NewUserProfile(1);
    ASSERT_NE(profile, nullptr);
    ZQPutLE16(profile->profile.bytes + 4, 1);
    ZQPutLE32(profile->profile.bytes + 6, uint32_t(boxA_));
    ZQPutLE16(profile->profile.bytes + 186, 1);
    ZQPutLE32(profile->profile.bytes + 188, uint32_t(calendar_));
    ASSERT_EQ(RWUserProf(1, boxA_, 0, &profile->profile, profile, kUPIOAll, nullptr), 0);
    UnlinkUserProfile(&profile);
  }
  // An event document of form 161 from Bob to Alice: a daily 09:00 meeting with a reminder.
  tOLink Invitation(const char* name) {
    const tOLink doc = Document(name, {"Bob", 102, 1, boxB_}, {{"Alice", 101, 1, boxA_}}, {},
                                {}, "Planning");
    tCalendarEventRec event{};
    event.start = At(2030, 5, 1, 9);
    event.duration = 3600;
    event.repeatKind = kRepeatDaily;
    event.reminderMode = 2;
    event.lead = 600;
    EXPECT_EQ(UpdateFormData(doc, &event, kCalendarItemTemplate), 0);
    EXPECT_EQ(storepo::ChangeObject(doc, [](tOCB* ocb) {
                ocb->ofr->Doc()->SetFormID(kFormCalendarEvent);
                ocb->ofr->dirty |= 1;
                return 0;
              }),
              0);
    return doc;
  }
  // The live items of the container that link to the document.
  static int LiveCount(int32_t dirID, const tOLink& doc) {
    tOLink box = Link(dirID, "KRInfo", kObjConf);
    tOCB* ocb = nullptr;
    EXPECT_EQ(ObjOpen(&box, &ocb, 3, 0, 0), 0);
    if (ocb == nullptr) return -1;
    int n = 0;
    for (int32_t i = 0; ReadNextItem(ocb, i) == 0; ++i) {
      const tItemRec& item = ocb->item;
      if (item.Link() == doc.link && (item.Flags() & (kItemRemoved | kItemDeleted)) == 0) ++n;
    }
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    return n;
  }
  int32_t calendar_ = 0;
  tOLink link_;
};

TEST_F(RemindersTest, QueuedMailedStampedAndQueuedAgain) {
  AddEvent("Standup");
  gNow = At(2030, 5, 1, 8);
  gLastAlarmTime = gNow;
  ASSERT_EQ(ScanCalendar(101, link_, nullptr, 0), 0);
  ASSERT_EQ(AlarmQueue.size(), 1u);
  EXPECT_EQ(AlarmQueue[0].time, At(2030, 5, 1, 8, 45));
  EXPECT_EQ(AlarmQueue[0].user, 101);
  // Not due at 08:45 itself; due the minute after.
  gNow = At(2030, 5, 1, 8, 45);
  CheckAlarmQueue();
  EXPECT_EQ(AlarmQueue.size(), 1u);
  gNow = At(2030, 5, 1, 8, 46);
  CheckAlarmQueue();
  EXPECT_TRUE(AlarmQueue.empty());  // just dispatched: the rescan queues nothing yet
  EXPECT_EQ(StoredEvent().lastAlarm, At(2030, 5, 1, 8, 45));
  DeliverMail(kMTAHintAll);
  const std::vector<Notice> mail = Notices(boxA_, tOLink{});
  ASSERT_EQ(mail.size(), 1u);
  char when[256];
  SecsToStr(when, At(2030, 5, 1, 9));
  EXPECT_EQ(mail[0].subject, "Standup at " + std::string(when) + " (+0000)");
  EXPECT_NE(mail[0].body.find("Reminder: Standup"), std::string::npos) << mail[0].body;
  EXPECT_NE(mail[0].body.find("Location: Hall."), std::string::npos) << mail[0].body;
  // A quiet pass moves the last reminder time on; the next day's reminder is queued.
  tAlarmRec none;
  EXPECT_FALSE(TakeDueAlarm(At(2030, 5, 1, 8, 47), &none));
  ASSERT_EQ(ScanCalendar(101, link_, nullptr, 0), 0);
  ASSERT_EQ(AlarmQueue.size(), 1u);
  EXPECT_EQ(AlarmQueue[0].time, At(2030, 5, 2, 8, 45));
}

TEST_F(RemindersTest, AStaleQueueAfterAnUncleanStopGivesNoReminderTwice) {
  AddEvent("Standup");
  gNow = At(2030, 5, 1, 8);
  gLastAlarmTime = gNow;
  ASSERT_EQ(ScanCalendar(101, link_, nullptr, 0), 0);
  const std::vector<tAlarmRec> saved = AlarmQueue;  // the file as the last clean stop left it
  gNow = At(2030, 5, 1, 8, 46);
  CheckAlarmQueue();
  DeliverMail(kMTAHintAll);
  ASSERT_EQ(Notices(boxA_, tOLink{}).size(), 1u);
  // The queue and its last reminder time come back from the old file: the rebuild's scan finds
  // the reminder given by the item's stamp and queues the next day's.
  AlarmQueue = saved;
  gLastAlarmTime = At(2030, 5, 1, 8);
  gNow = At(2030, 5, 1, 8, 50);
  ASSERT_EQ(ScanCalendar(101, link_, nullptr, 0), 0);
  ASSERT_EQ(AlarmQueue.size(), 1u);
  EXPECT_EQ(AlarmQueue[0].time, At(2030, 5, 2, 8, 45));
  // Without the rebuild the old entry comes due: it is not given again.
  AlarmQueue = saved;
  gLastAlarmTime = At(2030, 5, 1, 8);
  CheckAlarmQueue();
  DeliverMail(kMTAHintAll);
  EXPECT_EQ(Notices(boxA_, tOLink{}).size(), 1u);
  EXPECT_EQ(StoredEvent().lastAlarm, At(2030, 5, 1, 8, 45));
}

TEST_F(RemindersTest, ASnoozeSetRightAfterTheReminderStands) {
  AddEvent("Standup");
  gNow = At(2030, 5, 1, 8);
  gLastAlarmTime = gNow;
  ASSERT_EQ(ScanCalendar(101, link_, nullptr, 0), 0);
  gNow = At(2030, 5, 1, 8, 46);
  CheckAlarmQueue();  // given at 08:45; no quiet pass yet
  tOCB* cal = nullptr;
  ASSERT_EQ(ObjOpen(&link_, &cal, 3, 0, 0), 0);
  ASSERT_EQ(ReadNextItem(cal, 0), 0);
  tItemRec item = cal->item;
  ASSERT_EQ(CloseObj(cal, kCloseListNone), 0);
  tCalendarEventRec event{};
  ItemRecToCalEvent(item, &event);
  // Snoozed to 08:51: then; a snooze already given (the stamp's time) is not given again.
  for (const auto& [snooze, expected] :
       {std::pair{At(2030, 5, 1, 8, 51), At(2030, 5, 1, 8, 51)},
        std::pair{At(2030, 5, 1, 8, 45), uint32_t(0xFFFFFFFFu)}}) {
    event.snoozeTime = snooze;
    ASSERT_EQ(CalEventToItemRec(event, &item), 0);
    EXPECT_EQ(GetCalendarItemAlarmTime(101, item), expected) << snooze;
  }
}

TEST_F(RemindersTest, RebuildFindsTheCalendarThroughTheProfile) {
  AddEvent("Review");
  AlicesCalendarInProfile();
  gNow = At(2030, 5, 3, 12);
  gLastAlarmTime = gNow;
  RebuildAlarmQueue(1, 0, nullptr);
  EXPECT_EQ(AlarmQueueOK, 1);
  ASSERT_EQ(AlarmQueue.size(), 1u);
  EXPECT_EQ(AlarmQueue[0].user, 101);
  EXPECT_EQ(AlarmQueue[0].time, At(2030, 5, 4, 8, 45));
  EXPECT_EQ(AlarmQueue[0].calendar, link_);
}

TEST_F(RemindersTest, AnEventGoesToTheCalendarAndQueuesItsReminder) {
  AlicesCalendarInProfile();
  gNow = At(2030, 5, 1, 8);
  gLastAlarmTime = gNow;
  const tOLink doc = Invitation("Inv");
  Deliver(doc);
  EXPECT_EQ(LiveCount(calendar_, doc), 1);
  EXPECT_EQ(LiveCount(boxA_, doc), 0);
  const tCalendarEventRec event = StoredEvent();
  EXPECT_EQ(event.start, At(2030, 5, 1, 9));
  EXPECT_EQ(event.lead, 600u);
  ASSERT_EQ(AlarmQueue.size(), 1u);
  EXPECT_EQ(AlarmQueue[0].user, 101);
  EXPECT_EQ(AlarmQueue[0].time, At(2030, 5, 1, 8, 50));
  // The same event delivered again replaces the copy; withdrawn, it leaves the calendar, and a
  // second withdrawal that finds nothing is quiet.
  Deliver(doc);
  EXPECT_EQ(LiveCount(calendar_, doc), 1);
  Deliver(doc, kMTAUnsend);
  EXPECT_EQ(LiveCount(calendar_, doc), 0);
  tOCB* message = nullptr;
  tOLink l = doc;
  ASSERT_EQ(ObjOpen(&l, &message, 3, 0, 0), 0);
  tItemRec templ;
  std::memset(templ.bytes, 0, sizeof templ.bytes);
  templ.SetLink(doc.link);
  int32_t linked = 0;
  EXPECT_EQ(LocalMsgLink(message, Id({"Bob", 102, 1, boxB_}), Id({"Alice", 101, 1, boxA_}), 0,
                         &templ, kObjMessage, kMTAUnsend, &linked, 0),
            kRefusedQuietly);
  EXPECT_EQ(CloseObj(message, kCloseListNone), 0);
}

TEST_F(RemindersTest, WithoutACalendarTheEventStaysInTheMailbox) {
  const tOLink doc = Invitation("Inv2");
  Deliver(doc);
  EXPECT_EQ(LiveCount(boxA_, doc), 1);
  EXPECT_EQ(LiveCount(calendar_, doc), 0);
  EXPECT_TRUE(AlarmQueue.empty());
}

}  // namespace
