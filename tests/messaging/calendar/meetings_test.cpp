// Answers to invitations and conflicts on the delivery tests' post office, Alice answering Bob's
// invitation in her own session: the reply state of her To name, the history record and the mail
// back to Bob for every reply kind; her busy state after a decline and a tentative answer; one
// conflict notice for an invitation that runs into two busy events and none for a free one; the
// reminder form's snooze stamped into her item and queued; a repeating event split when one
// occurrence is saved.
#include <gtest/gtest.h>

#include <string>

#include "base/mem/zqbyteorder.h"
#include "base/text/zqtranslate.h"
#include "base/time/zqtime.h"
#include "delivery/delivertest.h"
#include "messaging/calendar/alarmform.h"
#include "messaging/calendar/alarmq.h"
#include "messaging/calendar/calevent.h"
#include "messaging/calendar/calops.h"
#include "messaging/calendar/meetings.h"
#include "store/diag/opendiag.h"
#include "messaging/calendar/recurrence.h"
#include "messaging/delivery/msglink.h"
#include "messaging/gateways/zelautocreate.h"
#include "messaging/unread/citt.h"
#include "messaging/unread/profiles.h"
#include "messaging/unread/usermarks.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/server/sysprofile.h"
#include "seams/server/engineseam.h"
#include "store/forms/formproc.h"
#include "store/io/storereport.h"
#include "store/item/itemrecs.h"
#include "store/memform/memform.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/profile/userprof.h"
#include "store/schema/schema.h"

namespace {

using namespace delivertest;

uint32_t At(int y, int mo, int d, int h = 0, int mi = 0) {
  return uint32_t(ZQSecondsFrom1904(y, mo, d, h, mi, 0));
}

uint32_t gNow = 0;
constexpr int32_t kZoneUTC = int32_t(0xFFFF0100u);

class MeetingsTest : public DeliverTest {
 protected:
  void SetUp() override {
    DeliverTest::SetUp();
    AlarmQueueResetForTests();
    InstallItemWidening();
    gAlarmClock = [] { return gNow; };
    gNow = At(2030, 4, 30, 12);
    gLastAlarmTime = gNow;
    ZQPutLE32(SysProfile.timeZone, uint32_t(kZoneUTC));
    calendar_ = NewContainer("Cal", kObjConf);
    link_ = Link(calendar_, "KRInfo", kObjConf);
    // A user's calendar.
    tOCB* cal = nullptr;
    ASSERT_EQ(ObjOpen(&link_, &cal, 3, 0, 0), 0);
    cal->ofr->Dir()->SetU16(540, 21);
    ASSERT_EQ(ObjWrite(cal->ofr, 0, int32_t(kDirHeaderSize), cal->ofr->header), 0);
    ASSERT_EQ(CloseObj(cal, kCloseListNone), 0);
    // Alice's profile names her calendar; her session is the current one.
    profile_ = NewUserProfile(1);
    ASSERT_NE(profile_, nullptr);
    ZQPutLE16(profile_->profile.bytes + 4, 1);
    ZQPutLE32(profile_->profile.bytes + 6, uint32_t(boxA_));
    tOLink calendar = link_;
    calendar.link.volume = 1;
    StampCalendar(profile_, &calendar);
    ASSERT_EQ(RWUserProf(1, boxA_, 0, &profile_->profile, profile_, kUPIOAll, nullptr), 0);
    int32_t match = 0;
    ASSERT_EQ(FindCID(101, &match, &alice_, 0), 0);
    session_.clientID = 101;
    session_.userRec = &alice_;
    session_.userProfile = profile_;
    sgd = &session_;
  }
  void TearDown() override {
    sgd = nullptr;
    UnlinkUserProfile(&profile_);
    AlarmQueueResetForTests();
    SetStoreWidenItems(nullptr);
    DeliverTest::TearDown();
  }
  // An event item in Alice's calendar, 09:00 for an hour on 1 May 2030 (busy state as given).
  void AddEvent(const char* subject, uint32_t uid, int16_t busy = 0) {
    // Made by the store itself, outside the session.
    sgd = nullptr;
    struct Back {
      tSessionRec* session;
      ~Back() { sgd = session; }
    } back{&session_};
    tOCB* cal = nullptr;
    ASSERT_EQ(ObjOpen(&link_, &cal, 3, 0, 0), 0);
    const int32_t before = ItemCountOf(cal);
    ASSERT_EQ(storepo::CreateMessage(cal, subject), 0);
    ASSERT_EQ(ReadNextItem(cal, before), 0);
    tItemRec item = cal->item;
    tCalendarEventRec event{};
    event.start = At(2030, 5, 1, 9);
    event.duration = 3600;
    event.busyState = busy;
    event.reminderMode = 2;
    event.lead = 900;
    ASSERT_EQ(CalEventToItemRec(event, &item), 0);
    uint8_t text[42] = {uint8_t(std::strlen(subject))};
    std::memcpy(text + 1, subject, text[0]);
    item.SetSubject(text);
    item.SetSiteID(77);
    item.SetUID(uid);
    ASSERT_EQ(WriteItem(*cal->ofr, uint32_t(before), &item), 0);
    ASSERT_EQ(CloseObj(cal, kCloseListNone), 0);
  }
  static int32_t ItemCountOf(tOCB* ocb) {
    int32_t n = 0;
    while (ReadNextItem(ocb, n) == 0) ++n;
    return n;
  }
  // Bob's event document of form 161 to Alice.
  tOLink EventDocument(const std::string& name, const char* subject,
                       const tCalendarEventRec& event) {
    const tOLink doc = Document(name, B(), {A()}, {}, {}, subject);
    EXPECT_EQ(UpdateFormData(doc, &event, kCalendarItemTemplate), 0);
    EXPECT_EQ(storepo::ChangeObject(doc, [](tOCB* ocb) {
                ocb->ofr->Doc()->SetFormID(kFormCalendarEvent);
                ocb->ofr->dirty |= 1;
                return 0;
              }),
              0);
    return doc;
  }
  // Bob's invitation to Alice: "Planning", 09:30 for an hour on 1 May 2030.
  tOLink Invitation(const char* name, int16_t busy = 0) {
    tCalendarEventRec event{};
    event.start = At(2030, 5, 1, 9, 30);
    event.duration = 3600;
    event.busyState = busy;
    return EventDocument(name, "Planning", event);
  }
  tCalendarEventRec CalendarEvent(int32_t index) {
    tOCB* cal = nullptr;
    tCalendarEventRec event{};
    EXPECT_EQ(ObjOpen(&link_, &cal, 3, 0, 0), 0);
    if (cal == nullptr) return event;
    EXPECT_EQ(ReadNextItem(cal, index), 0);
    ItemRecToCalEvent(cal->item, &event);
    EXPECT_EQ(CloseObj(cal, kCloseListNone), 0);
    return event;
  }
  std::vector<std::pair<uint32_t, uint32_t>> Split(int32_t option, uint32_t occurrence);
  const uint32_t kFirstMonday = At(2030, 5, 6, 9);
  int32_t calendar_ = 0;
  tOLink link_;
  tUPShared* profile_ = nullptr;
  tClientRec alice_{};
  tSessionRec session_;
};

TEST_F(MeetingsTest, EveryReplyKindRecordsTheAnswerAndMailsTheMailingOnes) {
  struct Case {
    int16_t kind;
    int16_t prefix;
    int32_t messageKind;
    int16_t outKind;
    uint16_t state;
    uint16_t history;
    const char* subject;  // of the mail to Bob; null: none
    const char* body;
  };
  const Case cases[] = {
      {7, 20, 23037, 0, 1, 16, "Accepted: Planning", "Accepted."},
      {8, 19, 23038, 0, 2, 17, "Declined: Planning", "Declined."},
      {9, 20, 23037, 2, 1, 16, nullptr, nullptr},
      {10, 19, 23038, 2, 2, 17, nullptr, nullptr},
      {11, 20, 23051, 0, 3, 21, "Accepted: Planning", "Accepted."},
      {12, 20, 23051, 2, 3, 21, nullptr, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    tOLink doc = Invitation(("Inv" + std::to_string(n++)).c_str());
    const size_t mailBefore = Notices(boxB_, doc).size();
    tOCB* ocb = nullptr;
    ASSERT_EQ(ObjOpen(&doc, &ocb, 3, 0, 0), 0);
    const uint16_t histories = ocb->ofr->Doc()->HistCount();
    int16_t prefix = 0, outKind = 0;
    int32_t messageKind = 0;
    ASSERT_EQ(HandleReplyOptions(ocb, c.kind, &prefix, &messageKind, &outKind), 0);
    EXPECT_EQ(prefix, c.prefix);
    EXPECT_EQ(messageKind, c.messageKind);
    EXPECT_EQ(outKind, c.outKind);
    EXPECT_EQ(ocb->state & kOCBHistory, 0u);  // the answer is no change of the event
    ASSERT_EQ(CloseObj(ocb, kCloseListNone), 0);
    DeliverMail(kMTAHintAll);
    // Alice's To name carries the answer; the history the matching record.
    ASSERT_EQ(ObjOpen(&doc, &ocb, 3, 0, 0), 0);
    tNameID to;
    ASSERT_EQ(StuffNameMsg(ocb, kPartTo, 0, to.bytes, kNameRead), 0);
    EXPECT_EQ(to.ClientID(), 101u);
    EXPECT_EQ((to.NameFlags() & kReplyStateMask) >> kReplyStateShift, c.state);
    ASSERT_EQ(ocb->ofr->Doc()->HistCount(), histories + 1);
    uint8_t record[kHistorySize];
    ASSERT_EQ(ReadDoc(ocb->ofr, ocb->objType, kPartHis, int32_t(histories * kHistorySize),
                      int32_t(kHistorySize), record),
              0);
    EXPECT_EQ(ZQGetLE16(record), c.history);
    ASSERT_EQ(CloseObj(ocb, kCloseListNone), 0);
    const std::vector<Notice> mail = Notices(boxB_, doc);
    if (c.subject == nullptr) {
      EXPECT_EQ(mail.size(), mailBefore);
      continue;
    }
    ASSERT_EQ(mail.size(), mailBefore + 1);
    bool found = false;
    for (const Notice& m : mail) found |= m.subject == c.subject && m.body == c.body;
    EXPECT_TRUE(found) << mail.back().subject << " / " << mail.back().body;
  }
}

TEST_F(MeetingsTest, AnInvalidActionIsRefused) {
  tOLink doc = Invitation("Bad");
  tOCB* ocb = nullptr;
  ASSERT_EQ(ObjOpen(&doc, &ocb, 3, 0, 0), 0);
  EXPECT_EQ(MeetingUpdate(ocb, kMeetingConflict), 1017);
  EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
}

TEST_F(MeetingsTest, OneConflictNoticeForTwoBusyEventsNoneForAFreeInvitation) {
  AddEvent("Standup", 5);
  AddEvent("Review", 6);
  AddEvent("Lunch", 7, 10);  // free: no conflict
  const tOLink busy = Invitation("Busy");
  Deliver(busy);
  std::vector<Notice> mail = Notices(boxB_, busy);
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail[0].subject, "Conflict: Planning");
  EXPECT_EQ(mail[0].body.rfind("Event Planning conflicts with an already scheduled event ", 0), 0u)
      << mail[0].body;
  EXPECT_NE(mail[0].body.find("Alice's calendar at "), std::string::npos) << mail[0].body;
  EXPECT_LE(mail[0].body.size(), 99u);
  // The invitation made it into the calendar all the same.
  EXPECT_EQ(Count(calendar_, busy), 1);
  const tOLink free = Invitation("Free", 10);
  Deliver(free);
  EXPECT_EQ(Notices(boxB_, busy).size(), 1u);
}

TEST_F(MeetingsTest, DeclineFreesTheTimeAndATentativeAnswerKeepsItFree) {
  AddEvent("Standup", 5);
  tOLink doc = Invitation("Dec");
  tOCB* ocb = nullptr;
  ASSERT_EQ(ObjOpen(&doc, &ocb, 3, 0, 0), 0);
  tOCB* cal = nullptr;
  ASSERT_EQ(ObjOpen(&link_, &cal, 3, 0, 0), 0);
  AcknowledgeCalendarEvent(ocb, cal, 0, kReplyKindDecline);
  EXPECT_EQ(CalendarEvent(0).busyState, 10);
  AcknowledgeCalendarEvent(ocb, cal, 0, kReplyKindTentative);
  EXPECT_EQ(CalendarEvent(0).busyState, 10);
  AcknowledgeCalendarEvent(ocb, cal, 0, kReplyKindAccept);
  EXPECT_EQ(CalendarEvent(0).busyState, 10);
  // A busy event answered tentatively becomes tentative.
  tFieldBuf busy;
  busy.type = kFVShort;
  ASSERT_EQ(CustomizeCalendarEventItemRec(cal, 0, 1010, busy, nullptr), 0);
  AcknowledgeCalendarEvent(ocb, cal, 0, kReplyKindTentativeQuiet);
  EXPECT_EQ(CalendarEvent(0).busyState, 1);
  // A second text of 40 characters keeps its first 31.
  tFieldBuf text;
  text.type = kFVString;
  text.data[0] = 40;
  std::memset(text.data + 1, 'x', 40);
  ASSERT_EQ(CustomizeCalendarEventItemRec(cal, 0, 8021, text, nullptr), 0);
  EXPECT_EQ(CalendarEvent(0).secondText[0], 31);
  // A field that is not the attendee's own changes nothing.
  EXPECT_EQ(CustomizeCalendarEventItemRec(cal, 0, 1001, busy, nullptr), 0);
  EXPECT_EQ(CalendarEvent(0).start, At(2030, 5, 1, 9));
  EXPECT_EQ(CloseObj(cal, kCloseListNone), 0);
  EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
}

TEST_F(MeetingsTest, ClosingTheReminderFormStampsTheSnoozeAndQueuesIt) {
  AddEvent("Standup", 5);
  tOCB* form = nullptr;
  ASSERT_EQ(CreateMemoryForm(kFormReminder, &form), 0);
  form->ofr->Doc()->SetSiteID(77);
  form->ofr->Doc()->SetUID(5);
  struct Case {
    uint16_t type;
    int32_t value;
    uint32_t expected;
  };
  // 600 seconds after the close; 15 minutes before the occurrence, but never before the close.
  const Case cases[] = {
      {kFVShort, 600, At(2030, 5, 1, 8, 10)},
      {kFVLong, -900, At(2030, 5, 1, 8, 45)},
      {kFVLong, -7200, At(2030, 5, 1, 8, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    gNow = At(2030, 5, 1, 8);
    uint8_t update[32] = {0};
    ZQPutLE16(update + 2, 1);
    ZQPutLE16(update + 8, c.type == kFVShort ? 4 : 6);
    ZQPutBE16(update + 10, c.type);
    if (c.type == kFVShort) ZQPutBE16(update + 12, uint16_t(c.value));
    else ZQPutBE32(update + 12, uint32_t(c.value));
    EXPECT_EQ(AlarmFormUpdate(form, update), 0);
    EXPECT_EQ(AlarmFormSnooze(form), c.value);
    AlarmQueueResetForTests();
    gLastAlarmTime = gNow;
    StampSnooze(form);
    EXPECT_EQ(CalendarEvent(0).snoozeTime, c.expected);
    ASSERT_EQ(AlarmQueue.size(), 1u);
    EXPECT_EQ(AlarmQueue[0].time, std::min(c.expected, At(2030, 5, 1, 8, 45)));
  }
  EXPECT_EQ(CloseObj(form, kCloseListNone), 0);
}

// Outside a calendar an event shows its subject, start and location.
TEST_F(MeetingsTest, ExternalEventSubject) {
  tCalendarEventRec event{};
  event.start = At(2030, 5, 1, 9, 30);
  event.duration = 3600;
  event.location[0] = 6;
  std::memcpy(event.location + 1, "Room 4", 6);
  tOLink doc = EventDocument("Ext", "Planning", event);
  tOCB* ocb = nullptr;
  ASSERT_EQ(ObjOpen(&doc, &ocb, 3, 0, 0), 0);
  uint8_t text[82] = {0};
  char when[256];
  ASSERT_EQ(GetExternalEventSubject(ocb, text), text);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text + 1), text[0]),
            std::string("Planning, ") + SecsToStr(when, event.start) + " Room 4");
  EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
}

TEST_F(MeetingsTest, TheDoneFlagAndTheDoneTimeFollowEachOther) {
  tOLink doc = Invitation("Todo");
  tOCB* ocb = nullptr;
  ASSERT_EQ(ObjOpen(&doc, &ocb, 3, 0, 0), 0);
  const auto post = [&](uint16_t field, uint16_t type, int32_t value) {
    uint8_t update[32] = {0};
    ZQPutLE16(update + 2, field);
    ZQPutLE16(update + 8, type == kFVShort ? 4 : 6);
    ZQPutBE16(update + 10, type);
    if (type == kFVShort) ZQPutBE16(update + 12, uint16_t(value));
    else ZQPutBE32(update + 12, uint32_t(value));
    ASSERT_EQ(StampNumericField(ocb, field, 0, value, int16_t(type)), 0);
    EXPECT_EQ(CalendarUpdate(ocb, update), 0);
  };
  post(1012, kFVShort, 1);
  EXPECT_NE(FormGetNumber(ocb, 1018), 0);
  post(1018, kFVLong, 0);
  EXPECT_EQ(FormGetNumber(ocb, 1012), 0);
  post(1018, kFVLong, 1234);
  EXPECT_EQ(FormGetNumber(ocb, 1012), 1);
  post(1012, kFVShort, 0);
  EXPECT_EQ(FormGetNumber(ocb, 1018), 0);
  EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
}

// Saving one occurrence of Bob's weekly Monday meeting in Alice's calendar (from 6 May 2030):
// the edited occurrence becomes an event of its own an hour later; the stored series ends the
// day before it; this-occurrence-only continues the series from the next Monday, by a copy, or by
// the series itself when the edited occurrence was its first. The live events' starts and
// repeat-until times come back in calendar order.
std::vector<std::pair<uint32_t, uint32_t>> MeetingsTest::Split(int32_t option,
                                                               uint32_t occurrence) {
  std::vector<std::pair<uint32_t, uint32_t>> events;
  tCalendarEventRec event{};
  event.start = kFirstMonday;
  event.duration = 3600;
  event.repeatKind = kRepeatWeekly;
  tOLink doc = EventDocument("Weekly", "Weekly", event);
  sgd = nullptr;
  Deliver(doc);
  EXPECT_EQ(Count(calendar_, doc), 1);
  tOCB* cal = nullptr;
  EXPECT_EQ(ObjOpen(&link_, &cal, 3, 0, 0), 0);
  tOCB* ocb = nullptr;
  EXPECT_EQ(ObjOpen(&doc, &ocb, 3, 0, 0), 0);
  if (cal == nullptr || ocb == nullptr) return events;
  LinkOCB(ocb, cal);
  ocb->itemIndex = 0;
  EXPECT_EQ(StampNumericField(ocb, 1001, 0, int32_t(occurrence + 3600), kFVLong), 0);
  EXPECT_EQ(StampNumericField(ocb, 1047, 0, int32_t(occurrence), kFVLong), 0);
  EXPECT_EQ(StampNumericField(ocb, 1007, 0, 0, kFVShort), 0);
  EXPECT_EQ(CloseOCB(ocb, kCloseListNone, 1, option, 0), 0);
  for (int32_t i = 0; ReadNextItem(cal, i) == 0; ++i) {
    if ((cal->item.Flags() & (kItemRemoved | kItemDeleted)) != 0) continue;
    tCalendarEventRec e;
    ItemRecToCalEvent(cal->item, &e);
    events.emplace_back(e.start, e.repeatKind != 0 ? e.repeatUntil : 0);
  }
  EXPECT_EQ(CloseObj(cal, kCloseListNone), 0);
  sgd = &session_;
  return events;
}

using Events = std::vector<std::pair<uint32_t, uint32_t>>;

TEST_F(MeetingsTest, ThisOccurrenceOnlyCutsAndContinuesTheSeries) {
  const uint32_t third = At(2030, 5, 20, 9);
  EXPECT_EQ(Split(kCloseSplitCommit, third),
            (Events{{kFirstMonday, At(2030, 5, 19)}, {third + 3600, 0}, {At(2030, 5, 27, 9), 0}}));
}

TEST_F(MeetingsTest, ThisAndTheFollowingOccurrencesCutTheSeries) {
  const uint32_t third = At(2030, 5, 20, 9);
  EXPECT_EQ(Split(kCloseSplitCommit2, third),
            (Events{{kFirstMonday, At(2030, 5, 19)}, {third + 3600, 0}}));
}

TEST_F(MeetingsTest, TheFirstOccurrenceOnlyMovesTheSeriesOn) {
  EXPECT_EQ(Split(kCloseSplitCommit, kFirstMonday),
            (Events{{At(2030, 5, 13, 9), 0}, {kFirstMonday + 3600, 0}}));
}

}  // namespace

namespace {

// Alice's calendar item of the message: its record, or false when none is live.
bool HeldItem(const tOLink& calendar, const tOLink& message, tItemRec* out, int32_t* records) {
  tOLink link = calendar;
  tOCB* cal = nullptr;
  EXPECT_EQ(ObjOpen(&link, &cal, 3, 0, 0), 0);
  bool found = false;
  *records = 0;
  for (int32_t i = 0; cal != nullptr && ReadNextItem(cal, i) == 0; ++i) {
    ++*records;
    if ((cal->item.Flags() & (kItemRemoved | kItemDeleted)) == 0 &&
        cal->item.Link() == message.link) {
      *out = cal->item;
      found = true;
    }
  }
  if (cal != nullptr) EXPECT_EQ(CloseObj(cal, kCloseListNone), 0);
  return found;
}

// A second delivery of the very event Alice already holds refreshes her item in place: the same
// record with the message's new fields, unread again; nothing removed and nothing added.
TEST_F(MeetingsTest, TheSameEventDeliveredAgainRefreshesTheHeldItemAndMarksItUnread) {
  sgd = nullptr;
  tCalendarEventRec event{};
  event.start = At(2030, 5, 1, 9, 30);
  event.duration = 3600;
  const tOLink doc = EventDocument("Again", "Planning", event);
  Deliver(doc);
  tItemRec first;
  int32_t records = 0;
  ASSERT_TRUE(HeldItem(link_, doc, &first, &records));
  ASSERT_EQ(records, 1);
  const tUID uid{first.Sequence(), int16_t(first.MsgNumber())};
  ASSERT_EQ(ManipUsersConfFlags(kURAllRead, 1, boxA_, 101, 1, calendar_, tUID{}), 0);
  tUPShared* profile = nullptr;
  ASSERT_EQ(GetUserProf(1, boxA_, 0, kUPIOAll, &profile, 1, nullptr), 0);
  EXPECT_EQ(ConfUnRead(profile, 1, calendar_, uid, 0, 0), 0);
  UnlinkUserProfile(&profile);

  event.start = At(2030, 5, 1, 10);
  event.location[0] = 6;
  std::memcpy(event.location + 1, "Room 7", 6);
  ASSERT_EQ(UpdateFormData(doc, &event, kCalendarItemTemplate), 0);
  Deliver(doc);
  tItemRec again;
  ASSERT_TRUE(HeldItem(link_, doc, &again, &records));
  EXPECT_EQ(records, 1);
  EXPECT_EQ(again.Sequence(), first.Sequence());
  EXPECT_EQ(again.MsgNumber(), first.MsgNumber());
  EXPECT_EQ(again.ObjType(), first.ObjType());
  tCalendarEventRec held;
  ItemRecToCalEvent(again, &held);
  EXPECT_EQ(held.start, At(2030, 5, 1, 10));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(held.location + 1), held.location[0]),
            "Room 7");
  ASSERT_EQ(GetUserProf(1, boxA_, 0, kUPIOAll, &profile, 1, nullptr), 0);
  EXPECT_EQ(ConfUnRead(profile, 1, calendar_, uid, 0, 0), 1);
  UnlinkUserProfile(&profile);
  // The quiet refresh sends Bob nothing.
  EXPECT_TRUE(Notices(boxB_, doc).empty());
  sgd = &session_;
}

// The item holds the event's location and second text in the post office's character set,
// whatever set the event's document was written in.
TEST_F(MeetingsTest, TheItemTakesLocationAndSecondTextInThePostOfficesCharacterSet) {
  const int16_t saved = SysProfile.postOfficeCharset;
  ZQInitTranslators();  // as the server's start installs them
  // E-acute is 0xE9 in Windows Latin 1 and 0x8E in Mac Roman.
  const auto eAcute = [](int32_t charset) { return uint8_t(charset == 10000 ? 0x8E : 0xE9); };
  struct Case {
    uint16_t docCharset;
    int16_t poCharset;
  } cases[] = {{1252, 10000}, {10000, 1252}, {1252, 1252}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.docCharset) + " -> " + std::to_string(c.poCharset));
    SysProfile.postOfficeCharset = c.poCharset;
    tCalendarEventRec event{};
    event.start = At(2030, 5, 1, 9, 30);
    event.duration = 3600;
    const uint8_t text[] = {4, 'C', 'a', 'f', eAcute(c.docCharset)};
    std::memcpy(event.location, text, sizeof text);
    std::memcpy(event.secondText, text, sizeof text);
    const tOLink doc = EventDocument(
        "Cs" + std::to_string(c.docCharset) + "_" + std::to_string(c.poCharset), "Planning", event);
    ASSERT_EQ(storepo::ChangeObject(doc, [&](tOCB* ocb) {
                ocb->ofr->Doc()->SetCharset(c.docCharset);
                ocb->ofr->dirty |= 1;
                return 0;
              }),
              0);
    tOLink link = doc;
    tOCB* ocb = nullptr;
    ASSERT_EQ(ObjOpen(&link, &ocb, 3, 0, 0), 0);
    tItemRec item;
    (void)ObjToItem(ocb, &item, nullptr);
    ASSERT_EQ(CalendarToItemRec(ocb, &item), 0);
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    tCalendarEventRec held;
    ItemRecToCalEvent(item, &held);
    for (const uint8_t* got : {held.location, held.secondText}) {
      ASSERT_EQ(got[0], 4);
      EXPECT_EQ(std::memcmp(got + 1, "Caf", 3), 0);
      EXPECT_EQ(got[4], eAcute(c.poCharset));
    }
  }
  SysProfile.postOfficeCharset = saved;
  ZQDestroyTranslators();
}

// An event for a user without a calendar: when the post office creates calendars, his calendar is
// made in his mailbox, his profile names it and the event goes there; otherwise the event goes to
// his mailbox.
TEST_F(MeetingsTest, AnEventForAUserWithoutACalendarMakesOneWhenThePostOfficeCreatesThem) {
  sgd = nullptr;
  InstallZELAutoCreate();
  const uint16_t saved = SysProfile.serverOptions;
  for (const bool create : {false, true}) {
    SCOPED_TRACE(create);
    tUPShared* bob = NewUserProfile(1);
    ASSERT_NE(bob, nullptr);
    ZQPutLE16(bob->profile.bytes + 4, 1);
    ZQPutLE32(bob->profile.bytes + 6, uint32_t(boxB_));
    ASSERT_EQ(RWUserProf(1, boxB_, 0, &bob->profile, bob, kUPIOAll, nullptr), 0);
    UnlinkUserProfile(&bob);
    SysProfile.serverOptions = uint16_t(create ? saved | 2 : saved & ~2);
    const tOLink doc = Document(create ? "ToBob1" : "ToBob0", A(), {B()}, {}, {}, "Planning");
    tCalendarEventRec event{};
    event.start = At(2030, 5, 1, 9, 30);
    event.duration = 3600;
    ASSERT_EQ(UpdateFormData(doc, &event, kCalendarItemTemplate), 0);
    ASSERT_EQ(storepo::ChangeObject(doc, [](tOCB* ocb) {
                ocb->ofr->Doc()->SetFormID(kFormCalendarEvent);
                ocb->ofr->dirty |= 1;
                return 0;
              }),
              0);
    Deliver(doc);
    ASSERT_EQ(GetUserProf(1, boxB_, 0, kUPIOAll, &bob, 1, nullptr), 0);
    const int16_t volume = int16_t(ZQGetLE16(bob->profile.bytes + 186));
    const int32_t dirID = int32_t(ZQGetLE32(bob->profile.bytes + 188));
    UnlinkUserProfile(&bob);
    if (!create) {
      EXPECT_EQ(dirID, 0);
      EXPECT_EQ(Count(boxB_, doc), 1);
      continue;
    }
    ASSERT_NE(volume, 0);
    ASSERT_NE(dirID, 0);
    EXPECT_NE(dirID, boxB_);
    EXPECT_EQ(Count(dirID, doc), 1);
    EXPECT_EQ(Count(boxB_, doc), 0);
  }
  SysProfile.serverOptions = saved;
  SetLinkServices({});
  sgd = &session_;
}

}  // namespace
