// Gateway configuration documents: the form's field records (built here byte by byte in the
// stored layout: big-endian short headers, a value type word, then the data) read into the
// configuration block and the two schedules; the schedule indexes converted; damaged form data
// refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "messaging/gateways/gwconfig.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The four bytes before each value: field number, then value length, both high byte first. The
// length counts the type word and the data but not these four bytes, so callers pass 4 for a
// short, 6 for a long and 3 plus the text size for a text.
void Header(Bytes* out, uint16_t field, uint16_t valueLength) {
  out->push_back(uint8_t(field >> 8));
  out->push_back(uint8_t(field));
  out->push_back(uint8_t(valueLength >> 8));
  out->push_back(uint8_t(valueLength));
}
// The type word is a parameter because the reader has to take some fields under type 6 as well as
// the usual 7.
void Short(Bytes* out, uint16_t field, int16_t value, uint16_t type = 7) {
  Header(out, field, 4);
  out->insert(out->end(), {uint8_t(type >> 8), uint8_t(type), uint8_t(uint16_t(value) >> 8),
                           uint8_t(value)});
}
void Long(Bytes* out, uint16_t field, int32_t value) {
  Header(out, field, 6);
  // Shifting an unsigned copy keeps the byte split well defined for negative values too.
  const uint32_t v = uint32_t(value);
  out->insert(out->end(), {0, 14, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8),
                           uint8_t(v)});
}
// Type word 0, one length byte, then the characters: "7" gives the value 0, 0, 1, '7' with length
// 4. The length byte limits a text to 255 characters; a longer one would disagree with its header.
void Text(Bytes* out, uint16_t field, const std::string& text) {
  Header(out, field, uint16_t(3 + text.size()));
  out->insert(out->end(), {0, 0, uint8_t(text.size())});
  out->insert(out->end(), text.begin(), text.end());
}
// Turns a length-prefixed field into a string: the first byte is the count, the text starts after
// it.
std::string P(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Starts from the defaults, so a field the form lacks, or one the reader leaves out, can be
// checked against its default value.
struct Read {
  tGWConfig block = DefaultGWConfig();
  tGWFormTexts texts;
  tGWSched schedules[2];
  Read() {
    InitGWS(&schedules[0]);
    InitGWS(&schedules[1]);
  }
  int From(const Bytes& bytes) {
    return ReadGWFormData(bytes.data(), int32_t(bytes.size()), &block, &texts, schedules);
  }
};

TEST(GatewayConfig, TheDefaultsBeforeAForm) {
  const tGWConfig block = DefaultGWConfig();
  EXPECT_EQ(block.connKind, kGWConnTCP);
  EXPECT_EQ(block.retryDelay, 300);
  EXPECT_EQ(block.cost, 50);
  EXPECT_EQ(block.baImport, kGWImportRefuse);
  tGWSched s;
  InitGWS(&s);
  EXPECT_EQ(s.kind, 0);
  EXPECT_EQ(s.firstDay, 1);
  // -1 stands for no last day chosen; FixGWS later puts the first day in its place.
  EXPECT_EQ(s.lastDay, -1);
  EXPECT_EQ(s.startHour, 4);
  EXPECT_EQ(s.endHour, 5);
  EXPECT_EQ(s.runsPerWindow, 0);
  EXPECT_EQ(s.interval, 0);
}

TEST(GatewayConfig, FieldsFillTheBlockAndBothSchedules) {
  Bytes form;
  Text(&form, 1196, "peeruser");
  Text(&form, 1103, "s3cret");
  Text(&form, 1102, "gwacct");
  Short(&form, 1153, 3);
  Short(&form, 1101, 4);
  Text(&form, 1105, "peer.example:9510");
  Short(&form, 1140, 10);
  Short(&form, 1141, 2);
  // These three switches carry type 6 and end up as single bits of inboundOptions and flags.
  Short(&form, 1190, 1, 6);
  Short(&form, 1199, 1, 6);
  Short(&form, 1166, 1, 6);
  Short(&form, 1198, 0);
  Short(&form, 1185, 2);
  Short(&form, 1197, 70);
  Long(&form, 1186, 120);
  Text(&form, 1205, "first.set");
  Text(&form, 1206, "retry.set");
  Short(&form, 1200, 2);
  Short(&form, 1203, 3);
  Long(&form, 1204, 600);
  Short(&form, 1210, 1);
  Long(&form, 1208, 4711);
  Long(&form, 1211, 1 << 20);
  Long(&form, 1164, 2048);
  // The first schedule's fields, from 1109 to 1115; those from 1159 on fill the second, which gets
  // no last day here.
  Short(&form, 1109, 2);
  Short(&form, 1110, 1);
  Short(&form, 1111, 5);
  Short(&form, 1112, 8);
  Short(&form, 1113, 12);
  Short(&form, 1115, 3);
  Short(&form, 1159, 1);
  Short(&form, 1160, 0);
  Short(&form, 1162, 22);
  Short(&form, 1163, 2);
  Short(&form, 1165, 10003);
  Read read;
  ASSERT_EQ(read.From(form), 0);
  const tGWConfig& b = read.block;
  EXPECT_EQ(P(b.peerUserID), "peeruser");
  EXPECT_EQ(P(b.peerPassword), "s3cret");
  EXPECT_EQ(P(b.accountUserID), "gwacct");
  EXPECT_EQ(b.sessionNumber, 3);
  EXPECT_EQ(P(b.connAddress), "peer.example:9510");
  EXPECT_EQ(b.queueThreshold, 10);
  EXPECT_EQ(b.urgentThreshold, 2);
  EXPECT_EQ(b.inboundOptions, (1u << 5) | (1u << 7));
  EXPECT_EQ(b.flags, 1u << 1);
  EXPECT_EQ(b.baImport, kGWImportAccept);
  EXPECT_EQ(b.retries, 2);
  EXPECT_EQ(b.cost, 70);
  EXPECT_EQ(b.retryDelay, 120);
  EXPECT_EQ(P(b.firstSettings), "first.set");
  EXPECT_EQ(P(b.retrySettings), "retry.set");
  EXPECT_EQ(b.sync, 2);
  EXPECT_EQ(b.periodicCount, 3);
  EXPECT_EQ(b.periodicUnit, 600);
  EXPECT_EQ(b.pullMailbox, 1);
  EXPECT_EQ(b.configuredPeerSite, 4711);
  EXPECT_EQ(b.sizeLimit, 1 << 20);
  EXPECT_EQ(b.inboundBodyLimit, 2048);
  // FixGWS converts in place, so it works on copies and the schedules stay as they were read. Days
  // move from a count from 0 to a count from 1: index 5 becomes 6.
  tGWSched s0 = read.schedules[0];
  tGWSched s1 = read.schedules[1];
  FixGWS(&s0);
  FixGWS(&s1);
  // Monday (index 1) to Friday (index 5), 08:00-12:00, four runs.
  EXPECT_EQ(s0.kind, 2);
  EXPECT_EQ(s0.firstDay, 2);
  EXPECT_EQ(s0.lastDay, 6);
  EXPECT_EQ(s0.startHour, 8);
  EXPECT_EQ(s0.endHour, 12);
  EXPECT_EQ(s0.runsPerWindow, 4);
  // Every day from Sunday (index 0), the last day left at -1: one day; every 15 minutes.
  EXPECT_EQ(s1.kind, 1);
  EXPECT_EQ(s1.firstDay, 1);
  EXPECT_EQ(s1.lastDay, 1);
  EXPECT_EQ(s1.startHour, 22);
  // An end hour below the start hour is kept as given, neither swapped nor refused.
  EXPECT_EQ(s1.endHour, 2);
  // With a fixed interval the run count only holds this marker and the seconds stand in interval:
  // index 10003 gives 900.
  EXPECT_EQ(s1.runsPerWindow, kGWFixedInterval);
  EXPECT_EQ(s1.interval, 900);
}

// Each form holds all three address texts and the connection kind picks one. Field 1105 comes
// before the other two, so TCP and LAN would fail if the last text read simply won.
TEST(GatewayConfig, TheDialAndCTBTextsAddressModemISDNAndCTBPeers) {
  const struct {
    int16_t kind;
    const char* address;
  } cases[] = {{kGWConnModem, "555-0100"}, {kGWConnISDN, "555-0100"}, {kGWConnCTB, "ctb:peer"},
               {kGWConnTCP, "tcp.peer"},   {kGWConnLAN, "tcp.peer"}};
  for (const auto& c : cases) {
    Bytes form;
    Short(&form, 1101, c.kind);
    Text(&form, 1105, "tcp.peer");
    Text(&form, 1104, "555-0100");
    Text(&form, 1158, "ctb:peer");
    Read read;
    ASSERT_EQ(read.From(form), 0);
    EXPECT_EQ(P(read.block.connAddress), c.address) << c.kind;
  }
}

// Too long a text is cut, not refused: 23, 40 and 60 characters become 12, 15 and 31, and the
// length byte shrinks with them.
TEST(GatewayConfig, TextsAreCutToTheirFields) {
  Bytes form;
  Text(&form, 1103, "a-password-far-too-long");
  Text(&form, 1102, std::string(40, 'u'));
  Text(&form, 1105, std::string(60, 'h'));
  Read read;
  ASSERT_EQ(read.From(form), 0);
  EXPECT_EQ(P(read.block.peerPassword), "a-password-f");
  EXPECT_EQ(P(read.block.accountUserID), std::string(15, 'u'));
  EXPECT_EQ(P(read.block.connAddress), std::string(31, 'h'));
}

// The index has several ranges: 0 and 9 give one run more than the index, 10 to 14 stand for
// listed counts up to 1440, 15 and 9999 are taken as the count itself, and from 10000 on the index
// picks an interval in seconds.
TEST(GatewayConfig, FrequencyIndexesBecomeRunsOrIntervals) {
  const struct {
    int16_t index;
    int16_t runs;
    int32_t interval;
  } cases[] = {{0, 1, 0},         {9, 10, 0},        {10, 25, 0},       {11, 50, 0},
               {12, 100, 0},      {13, 720, 0},      {14, 1440, 0},     {15, 15, 0},
               {9999, 9999, 0},   {10000, 10000, 60}, {10001, 10000, 300},
               {10002, 10000, 600}, {10003, 10000, 900}, {10004, 10000, 1200},
               {10005, 10000, 1800}, {10006, 10000, 3600}};
  for (const auto& c : cases) {
    tGWSched s;
    InitGWS(&s);
    s.runsPerWindow = c.index;
    FixGWS(&s);
    EXPECT_EQ(s.runsPerWindow, c.runs) << c.index;
    EXPECT_EQ(s.interval, c.interval) << c.index;
    // Untouched days: first day index 1 becomes 2, and the last day, still -1, follows it.
    EXPECT_EQ(s.firstDay, 2);
    EXPECT_EQ(s.lastDay, 2);
  }
}

TEST(GatewayConfig, DamagedFormDataIsRefused) {
  Bytes form;
  Short(&form, 1101, 4);
  // The header promises four value bytes and only three are left.
  Bytes cut(form.begin(), form.end() - 1);
  Read read;
  EXPECT_EQ(read.From(cut), 1007);
  // One byte after the last record is too short to be another header, so the whole form is
  // refused.
  Bytes longer = form;
  longer.push_back(0);
  EXPECT_EQ(read.From(longer), 1007);
  // No form data at all is valid and not damage.
  EXPECT_EQ(read.From({}), 0);
  // A value of the wrong type is left out, the rest read.
  Bytes mixed;
  Text(&mixed, 1101, "7");
  Short(&mixed, 1197, 9);
  // A fresh block, so the connection kind checked below can only be the default or come from this
  // form.
  Read other;
  ASSERT_EQ(other.From(mixed), 0);
  EXPECT_EQ(other.block.connKind, kGWConnTCP);
  // 9 instead of the default 50 shows that reading went on past the rejected record.
  EXPECT_EQ(other.block.cost, 9);
}

}  // namespace
