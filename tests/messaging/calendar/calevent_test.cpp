// Calendar event records: the item's soft data read from field records laid out by hand, written
// back and read again, the reduction for the time arithmetic, expiry and one attendee's fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "messaging/calendar/calevent.h"
#include "messaging/calendar/recurrence.h"

namespace {

// Short field records: ID, value length (type word included), type, big-endian data.
struct tRecords {
  std::vector<uint8_t> bytes;
  // High byte first whatever the machine: 1001 is stored as 03 E9.
  void Put16(uint16_t v) {
    bytes.push_back(uint8_t(v >> 8));
    bytes.push_back(uint8_t(v));
  }
  // The length 6 counts the type word and four data bytes but not the ID or the length itself, so
  // a whole record takes 10 bytes; a Short takes 8.
  void Long(uint16_t id, uint32_t v) {
    Put16(id);
    Put16(6);
    Put16(14);
    Put16(uint16_t(v >> 16));
    Put16(uint16_t(v));
  }
  void Short(uint16_t id, int16_t v) {
    Put16(id);
    Put16(4);
    Put16(7);
    Put16(uint16_t(v));
  }
  // The 3 covers the type word and the string's own length byte: "Room 4" has length 9 in a record
  // of 13 bytes. No pad byte follows an odd length, and the text may have at most 255 characters
  // to fit its length byte.
  void Text(uint16_t id, const std::string& s) {
    Put16(id);
    Put16(uint16_t(3 + s.size()));
    Put16(0);
    bytes.push_back(uint8_t(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
};

// The server's records follow the client's without a gap, so the client length also marks where
// the server part begins. Both parts together must fit the soft data, as the copies do not check.
// Tests of damage change the length afterwards.
tItemRec Item(const tRecords& client, const tRecords& server) {
  tItemRec item;
  std::memset(item.bytes, 0, sizeof item.bytes);
  std::copy(client.bytes.begin(), client.bytes.end(), item.SoftData());
  std::copy(server.bytes.begin(), server.bytes.end(), item.SoftData() + client.bytes.size());
  item.SetClientLength(uint32_t(client.bytes.size()));
  item.SetServerLength(uint32_t(server.bytes.size()));
  return item;
}

TEST(CalendarEvent, ReadsTheSoftDataAndWritesItBack) {
  tRecords client, server;
  // The records are not in the order of their IDs, so the reader has to go by ID and not by
  // position.
  client.Text(8021, "with the board");
  client.Long(1001, 3800000000u);
  client.Long(1002, 5400);
  client.Short(1007, 2);
  client.Long(1004, 3810000000u);
  client.Short(1008, 1);
  client.Text(1009, "Room 4");
  client.Long(1005, 900);
  client.Short(1010, 1);
  client.Long(8030, 0x00780404);
  // The last alarm time is the one field here that comes from the server part.
  server.Long(1019, 3799999100u);
  const tItemRec item = Item(client, server);
  tCalendarEventRec event;
  ItemRecToCalEvent(item, &event);
  EXPECT_EQ(event.start, 3800000000u);
  EXPECT_EQ(event.duration, 5400u);
  EXPECT_EQ(event.repeatKind, 2);
  EXPECT_EQ(event.repeatUntil, 3810000000u);
  EXPECT_EQ(event.reminderMode, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(event.location + 1), event.location[0]),
            "Room 4");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(event.secondText + 1), event.secondText[0]),
            "with the board");
  EXPECT_EQ(event.lead, 900u);
  EXPECT_EQ(event.busyState, 1);
  EXPECT_EQ(event.timeZone, 0x00780404);
  EXPECT_EQ(event.lastAlarm, 3799999100u);

  tItemRec copy;
  std::memset(copy.bytes, 0, sizeof copy.bytes);
  ASSERT_EQ(CalEventToItemRec(event, &copy), 0);
  EXPECT_LE(copy.ClientLength(), kCalendarItemClientMax);
  tCalendarEventRec again;
  ItemRecToCalEvent(copy, &again);
  // Compares every byte, the unused ends of the texts included. Neither structure was cleared
  // first, so ItemRecToCalEvent has to fill the whole record, and CalEventToItemRec has to write
  // the server part too for lastAlarm to come back.
  EXPECT_EQ(std::memcmp(&again, &event, sizeof event), 0);

  tMeetingInfo info;
  CalEventToMeetingInfo(event, &info, 0x00780404);
  EXPECT_EQ(info.start, 3800000000u);
  EXPECT_EQ(info.repeatKind, 2);
  EXPECT_EQ(info.busyState, 1);
  // An event without a zone takes the one passed as the last argument.
  event.timeZone = 0;
  CalEventToMeetingInfo(event, &info, 0x00A00101);
  EXPECT_EQ(info.timeZone, 0x00A00101);
}

TEST(CalendarEvent, DamagedOrOverlongSoftDataReadsEmpty) {
  tRecords client, server;
  client.Long(1001, 3800000000u);
  tItemRec item = Item(client, server);
  // The record takes 10 bytes; 7 leaves its ID, length and type and a single byte of the value.
  item.SetClientLength(7);  // cuts the record
  tCalendarEventRec event;
  ItemRecToCalEvent(item, &event);
  EXPECT_EQ(event.start, 0u);
  item.SetClientLength(400);  // beyond the soft data
  ItemRecToCalEvent(item, &event);
  EXPECT_EQ(event.start, 0u);
}

// A calendar view receives start, duration, repeat kind, repeat-until, busy state, to-do flag and
// zone as records in that order (zeros included); a damaged client part gives an empty event.
TEST(CalendarEvent, PackCalendarView) {
  tRecords client;
  client.Text(8021, "with the board");
  client.Long(1001, 3800000000u);
  client.Long(1002, 5400);
  client.Short(1007, 2);
  client.Text(1009, "Room 4");
  client.Short(1010, 1);
  client.Short(1011, 1);
  client.Long(8030, 7);
  // Builds the expected bytes: four longs of 10 and three shorts of 8 make 64. The item above has
  // no 1004 record, yet the view must carry one holding 0.
  const auto view = [](uint32_t start, uint32_t duration, int16_t kind, int16_t busy,
                       int16_t todo, uint32_t zone) {
    tRecords records;
    records.Long(1001, start);
    records.Long(1002, duration);
    records.Short(1007, kind);
    records.Long(1004, 0);
    records.Short(1010, busy);
    records.Short(1011, todo);
    records.Long(8030, zone);
    return records.bytes;
  };
  uint8_t out[512];
  int32_t length = 0;
  int16_t task = 0;
  const uint8_t* end = PackCalendarView(out, Item(client, {}), &length, 512, &task);
  EXPECT_EQ(task, 1);
  EXPECT_EQ(end, out + length);
  // The two texts, 8021 and 1009, are in the item but must not appear in the view.
  EXPECT_EQ(std::vector<uint8_t>(out, out + length), view(3800000000u, 5400, 2, 1, 1, 7));
  // Damaged: the lengths say more than the records hold.
  tItemRec damaged = Item(client, {});
  // Cuts three bytes off the last record, the zone. The records before it are whole, yet zeros are
  // expected throughout: one damaged record empties the whole event, and the to-do flag with it.
  damaged.SetClientLength(uint32_t(client.bytes.size() - 3));
  length = 0;
  (void)PackCalendarView(out, damaged, &length, 512, &task);
  EXPECT_EQ(task, 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + length), view(0, 0, 0, 0, 0, 0));
  // No more than the room given.
  length = 0;
  (void)PackCalendarView(out, Item(client, {}), &length, 20, &task);
  // The first two records fill 20 bytes exactly. The test asks only that what was written is a
  // beginning of the whole view, not how much of it there is.
  EXPECT_LE(length, 20);
  const std::vector<uint8_t> whole = view(3800000000u, 5400, 2, 1, 1, 7);
  EXPECT_EQ(std::vector<uint8_t>(out, out + length),
            std::vector<uint8_t>(whole.begin(), whole.begin() + length));
}

TEST(CalendarEvent, Expiry) {
  tRecords once, weekly, forever, empty;
  once.Long(1001, 3800000000u);
  once.Long(1002, 3600);
  weekly.Long(1001, 3800000000u);
  weekly.Short(1007, 2);
  weekly.Long(1004, 3810000000u);
  forever.Long(1001, 3800000000u);
  forever.Short(1007, 1);
  // A single event expires at its end, 3800000000 + 3600. A repeating one expires at its
  // repeat-until time, and without such a time it never does, which is kNoTime.
  EXPECT_EQ(GetEventExpiry(Item(once, empty)), 3800003600u);
  EXPECT_EQ(GetEventExpiry(Item(weekly, empty)), 3810000000u);
  EXPECT_EQ(GetEventExpiry(Item(forever, empty)), kNoTime);
}

TEST(CalendarEvent, CustomisedFields) {
  const struct {
    int32_t field;
    int expect;
  } kinds[] = {{1005, 1}, {1008, 1}, {1003, 2}, {1010, 2}, {8021, 2}, {1001, 0}, {1048, 0}};
  // The result is a class, not a yes or no: 1 for the lead and the reminder mode, 2 for fields
  // such as busy state and second text, 0 for the rest. The snooze, 1048, gives 0 here although
  // CustomizeCalendarEvent below accepts it.
  for (const auto& k : kinds) EXPECT_EQ(CustomizedCalendarField(k.field), k.expect) << k.field;
  tCalendarEventRec event{};
  tFieldBuf text;
  text.type = kFVString;
  text.data[0] = 40;
  std::memset(text.data + 1, 'x', 40);
  ASSERT_EQ(CustomizeCalendarEvent(&event, 8021, text), 1);
  // The 40 characters are cut to 31 and the length byte must say so.
  EXPECT_EQ(event.secondText[0], 31);
  tFieldBuf busy;
  busy.type = kFVShort;
  // The field buffer holds its value big-endian, so 00 0A is 10.
  busy.data[0] = 0;
  busy.data[1] = 10;
  ASSERT_EQ(CustomizeCalendarEvent(&event, 1010, busy), 1);
  EXPECT_EQ(event.busyState, 10);
  tFieldBuf snooze;
  snooze.type = kFVLong;
  const uint8_t be[] = {0xE2, 0x7D, 0x3A, 0x10};
  std::memcpy(snooze.data, be, 4);
  ASSERT_EQ(CustomizeCalendarEvent(&event, 1048, snooze), 1);
  // The top bit is set, so the four bytes have to be joined as an unsigned value.
  EXPECT_EQ(event.snoozeTime, 0xE27D3A10u);
  // The start belongs to the event and not to one attendee, so the change is refused with 0.
  EXPECT_EQ(CustomizeCalendarEvent(&event, 1001, snooze), 0);
}

}  // namespace
