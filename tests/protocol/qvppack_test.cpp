// The wire form of every request and reply code and object-data kind, against the bytes the
// record tables give (tests/protocol/wirecases.h), for every peer version the packers tell apart.
#include "protocol/qvppack.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "wirecases.h"
#include "printcapture.h"

namespace {

using wirecases::Case;

const int kVersions[] = {2399, 2400, 2440, 2441, 10177, 10178};

std::string Hex(const uint8_t* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
    if (i % 16 == 15) text += '\n';
  }
  return text;
}
std::string Hex(const std::vector<uint8_t>& bytes) { return Hex(bytes.data(), bytes.size()); }

// What goes out for a client of `version`: blocks to clients below 2400 carry the count in byte
// 8 and the last-block flag (0 or 1) in byte 9.
std::vector<uint8_t> OutboundWire(const Case& c, int version) {
  std::vector<uint8_t> wire = wirecases::WireBytes(c);
  if (c.blockSize >= 0 && !c.formField && !c.request && version < 2400) {
    tReplyData host;
    wirecases::HostRecord(c, host.bytes, kQVPRecordSize);
    const uint16_t dataSize = host.U16(8);
    wire[8] = uint8_t(dataSize);
    wire[9] = (dataSize & 0x8000) ? 1 : 0;
  }
  return wire;
}

// What arrives from a server of `version`: blocks from servers of 2440 or older carry the
// last-block flag in byte 8 and the count in byte 9.
std::vector<uint8_t> InboundWire(const Case& c, int version) {
  std::vector<uint8_t> wire = wirecases::WireBytes(c);
  if (c.blockSize >= 0 && !c.request && version <= 2440) {
    tReplyData host;
    wirecases::HostRecord(c, host.bytes, kQVPRecordSize);
    const uint16_t dataSize = host.U16(8);
    wire[8] = (dataSize & 0x8000) ? 1 : 0;
    wire[9] = uint8_t(dataSize);
  }
  return wire;
}

bool IsExtendedSession(const Case& c) { return c.code == 8 && c.movedFrom >= 0; }

TEST(QVPPack, EveryCodeAndKindMatchesItsWireBytesForEveryPeerVersion) {
  const std::vector<Case> cases = wirecases::AllCases();
  for (const Case& c : cases) {
    for (int version : kVersions) {
      SCOPED_TRACE(c.name + ", peer version " + std::to_string(version));
      tReqData host;
      wirecases::HostRecord(c, host.bytes, kQVPRecordSize);
      const tReqData before = host;
      uint8_t packed[kQVPRecordSize];
      int32_t length = -1;
      if (c.request) {
        PackReq(c.code, host, packed, &length);
      } else {
        PackReply(c.code, host, packed, -1, &length, version);
      }
      EXPECT_EQ(0, std::memcmp(before.bytes, host.bytes, kQVPRecordSize)) << "record changed";
      const std::vector<uint8_t> expected = OutboundWire(c, version);
      ASSERT_EQ(int(expected.size()), length);
      if (std::memcmp(expected.data(), packed, expected.size()) != 0) {
        EXPECT_EQ(Hex(expected), Hex(packed, size_t(length)));
      }

      // Kind 26's extended form is taken only from servers of 10178 on (tested below); object
      // data sent as a request is read as for version 2500, so never in that form.
      if (IsExtendedSession(c) && (c.request || version < 10178)) continue;
      const std::vector<uint8_t> inbound = InboundWire(c, version);
      tReplyData unpacked;
      std::memset(unpacked.bytes, 0xEE, kQVPRecordSize);
      const int error = c.request
                            ? UnpackReq(c.code, inbound.data(), int32_t(inbound.size()), &unpacked)
                            : UnpackReply(c.code, inbound.data(), int32_t(inbound.size()), version,
                                          &unpacked);
      ASSERT_EQ(0, error);
      const std::vector<uint8_t> record = wirecases::UnpackedRecord(c);
      if (std::memcmp(record.data(), unpacked.bytes, kQVPRecordSize) != 0) {
        EXPECT_EQ(Hex(record), Hex(unpacked.bytes, kQVPRecordSize));
      }
    }
  }
}

// Object data of kind 12 with dataSize 0x8000 + 200 packs to 210 bytes: to a client of 2399
// bytes 8 and 9 are the count and the flag, to one of 2400 the big-endian word.
TEST(QVPPack, FileBlockToOldAndNewClients) {
  tReplyData record;
  record.SetS16(2, 12);
  record.SetU16(8, 0x8000 + 200);
  uint8_t wire[kQVPRecordSize];
  int32_t length = 0;
  PackReply(8, record, wire, -1, &length, 2399);
  EXPECT_EQ(210, length);
  EXPECT_EQ(0xC8, wire[8]);
  EXPECT_EQ(0x01, wire[9]);
  PackReply(8, record, wire, -1, &length, 2400);
  EXPECT_EQ(210, length);
  EXPECT_EQ(0x80, wire[8]);
  EXPECT_EQ(0xC8, wire[9]);
}

// A given length is taken as it is; the numbers are still converted.
TEST(QVPPack, GivenLengthIsTaken) {
  tReplyData record;
  record.SetS16(2, 3);
  record.SetU32(8, 0x01020304);
  uint8_t wire[kQVPRecordSize];
  int32_t length = 0;
  PackReply(8, record, wire, 57, &length, 2500);
  EXPECT_EQ(57, length);
  EXPECT_EQ(0x01, wire[8]);
  EXPECT_EQ(0x04, wire[11]);
}

using printcapture::Capture;
using printcapture::gPrinted;

// Lengths beyond the record (or below nothing) are refused: the message, and an empty packet.
TEST(QVPPack, TooLargeIsSentEmpty) {
  gPrintfHook = Capture;
  gPrinted.clear();
  tReqData record;
  record.SetS16(0, 1100);
  uint8_t wire[kQVPRecordSize];
  int32_t length = -1;
  PackReq(68, record, wire, &length);
  EXPECT_EQ(0, length);
  EXPECT_NE(std::string::npos, gPrinted.find("QVP: PACKET TOO LARGE [68,1104]\n")) << gPrinted;

  gPrinted.clear();
  tReplyData reply;
  reply.SetS16(2, 6);
  reply.SetU16(8, 0x7FFF);
  PackReply(8, reply, wire, -1, &length, 2500);
  EXPECT_EQ(0, length);
  EXPECT_NE(std::string::npos, gPrinted.find("QVP: PACKET TOO LARGE [8,32777]\n")) << gPrinted;

  // Session texts claiming more than their slots: the zero fill after them would run past
  // the record (the bytes after it in a larger buffer stay as they were).
  gPrinted.clear();
  tReplyData session;
  session.SetS16(2, 26);
  for (int slot : {18, 42, 58, 90}) session.bytes[slot] = 255;
  uint8_t guarded[kQVPRecordSize + 100];
  std::memset(guarded, 0xA5, sizeof guarded);
  PackReply(8, session, guarded, -1, &length, 2500);
  EXPECT_EQ(0, length);
  EXPECT_NE(std::string::npos, gPrinted.find("QVP: PACKET TOO LARGE [8,1118]\n")) << gPrinted;
  for (size_t i = kQVPRecordSize; i < sizeof guarded; ++i) ASSERT_EQ(0xA5, guarded[i]) << i;

  gPrinted.clear();
  record.SetS16(0, -100);
  PackReq(68, record, wire, &length);
  EXPECT_EQ(0, length);
  EXPECT_NE(std::string::npos, gPrinted.find("QVP: PACKET TOO LARGE [68,-96]\n")) << gPrinted;

  gPrinted.clear();
  EXPECT_EQ(8, GetFixedSize(8));
  EXPECT_EQ(0, GetFixedSize(9));
  EXPECT_EQ("GetFixedSize error\n", gPrinted);
  gPrintfHook = nullptr;
}

// Session information in the extended form from a server of 10177 is read as the short form:
// its texts at 18, 42, 58 and 90 of the wire bytes, and the marker byte cleared; from 10178 on
// it is the extended form.
TEST(QVPPack, ExtendedSessionFromOlderServerIsReadAsShortForm) {
  uint8_t wire[98] = {};
  wire[3] = 26;  // DataType
  wire[10] = 0x01;
  wire[11] = 0x02;
  wire[15] = 1;  // the extended form, two empty texts at 16 and 17, then 80 bytes
  for (int i = 18; i < 98; ++i) wire[i] = 2;
  tReplyData record;
  ASSERT_EQ(0, UnpackReply(8, wire, sizeof wire, 10177, &record));
  EXPECT_EQ(0, record.U8(15));
  EXPECT_EQ(0x0102, record.U16(10));
  for (int slot : {18, 42, 58, 90}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(2, record.U8(slot));
    EXPECT_EQ(2, record.U8(slot + 1));
    EXPECT_EQ(2, record.U8(slot + 2));
    EXPECT_EQ(0, record.U8(slot + 3));
  }
  ASSERT_EQ(0, UnpackReply(8, wire, sizeof wire, 10178, &record));
  EXPECT_EQ(1, record.U8(15));
  EXPECT_EQ(0, record.U8(16));
  EXPECT_EQ(0, record.U8(48));
  for (int i = 112; i < 192; ++i) ASSERT_EQ(2, record.U8(i)) << i;

  // Read as the short form, texts that run past the received bytes are refused.
  for (const Case& c : wirecases::AllCases()) {
    if (!IsExtendedSession(c) || c.request) continue;
    const std::vector<uint8_t> bytes = wirecases::WireBytes(c);
    EXPECT_EQ(1007, UnpackReply(8, bytes.data(), int32_t(bytes.size()), 10177, &record));
  }
}

// A code-51 payload of 22 bytes met as a request (a connect reply) stays in wire order.
TEST(QVPPack, ConnectReplyInTheRequestDirectionStaysAsItIs) {
  uint8_t wire[22];
  for (int i = 0; i < 22; ++i) wire[i] = uint8_t(i + 1);
  tReqData record;
  ASSERT_EQ(0, UnpackReq(51, wire, 22, &record));
  EXPECT_EQ(0, std::memcmp(record.bytes, wire, 22));
  EXPECT_EQ(0, record.U8(22));
}

// An old client's file-data insert announces its count in byte 6 (the flag in byte 7); the
// check follows the client's version.
TEST(QVPPack, OldClientFileInsertIsCheckedInItsOwnForm) {
  uint8_t wire[8 + 200] = {};
  wire[3] = 12;   // DataType 12
  wire[6] = 200;  // the count
  wire[7] = 1;    // last block
  tReqData record;
  EXPECT_EQ(0, UnpackReq(10, wire, sizeof wire, &record, 2399));
  EXPECT_EQ(0xC801, record.U16(6));  // the handler rewrites it for old clients
  // Read in the current form the same bytes announce 0x4801 bytes.
  EXPECT_EQ(1007, UnpackReq(10, wire, sizeof wire, &record, 2400));
  EXPECT_EQ(1007, UnpackReq(10, wire, 8 + 199, &record, 2399));
}

// Unpack after pack gives back the record, for every code and kind, with random numbers and
// random texts that fit their slots (the seed is printed on failure).
TEST(QVPPack, UnpackAfterPackIsTheIdentity) {
  const std::vector<Case> cases = wirecases::AllCases();
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 random(seed);
    for (Case c : cases) {
      if (IsExtendedSession(c) && c.request) continue;  // read as for 2500: the short form
      SCOPED_TRACE(c.name + ", seed " + std::to_string(seed));
      std::vector<std::string> texts;
      wirecases::RandomizeFields(&c, &random, &texts, 1, 255);
      tReqData host;
      wirecases::HostRecord(c, host.bytes, kQVPRecordSize);
      // Random bytes wherever no field is named, too.
      std::vector<bool> named(kQVPRecordSize, false);
      for (const wirecases::Op& op : c.ops) {
        const int width = op.kind == wirecases::kWord   ? 2
                          : op.kind == wirecases::kLong ? 4
                          : op.kind == wirecases::kQuad ? 8
                          : op.kind == wirecases::kByte ? 1
                                                        : int(op.value) + 1;
        for (int i = 0; i < width; ++i) named[size_t(op.offset + i)] = true;
      }
      for (int i = 0; i < kQVPRecordSize; ++i) {
        if (!named[size_t(i)]) host.bytes[i] = uint8_t(random());
      }
      int version = kVersions[random() % 6];
      uint8_t wire[kQVPRecordSize];
      int32_t length = 0;
      if (c.request) {
        PackReq(c.code, host, wire, &length);
        version = kQVPCurrentVersion;
      } else {
        if (version < 2441) version = 2441;  // the old block forms carry one byte of count
        if (IsExtendedSession(c)) version = 10178;
        PackReply(c.code, host, wire, -1, &length, version);
      }
      ASSERT_TRUE(length > 0 || c.length == 0);
      tReqData unpacked;
      const int error = c.request ? UnpackReq(c.code, wire, length, &unpacked)
                                  : UnpackReply(c.code, wire, length, version, &unpacked);
      ASSERT_EQ(0, error);
      // Expected: the record up to the packed length; where texts are moved together, only the
      // texts and the moved bytes from the first slot on.
      tReqData expected;
      const int keep = c.compactFrom >= 0 ? c.compactFrom : length;
      std::memcpy(expected.bytes, host.bytes, size_t(keep));
      for (int slot : c.slots) {
        std::memcpy(expected.bytes + slot, host.bytes + slot, size_t(host.bytes[slot]) + 1);
      }
      if (c.movedFrom >= 0) {
        std::memcpy(expected.bytes + c.movedFrom, host.bytes + c.movedFrom, size_t(c.movedCount));
      }
      if (c.compactFrom == 18 && c.code == 8) expected.bytes[15] = 0;
      if (std::memcmp(expected.bytes, unpacked.bytes, kQVPRecordSize) != 0) {
        ASSERT_EQ(Hex(expected.bytes, kQVPRecordSize), Hex(unpacked.bytes, kQVPRecordSize));
      }
    }
  }
}

}  // namespace
