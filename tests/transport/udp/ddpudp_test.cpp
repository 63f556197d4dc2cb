// AppleTalk carried in UDP: the extended DDP header written and read byte by byte from its
// layout, addresses standing for endpoints of the AppleTalk subnet, the 99-byte name record, the
// name registry, the AppleTalk link's error table and its address text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/transport/porttest.h"
#include "transport/datagram/ddpudp.h"
#include "transport/tcp/wsock.h"

namespace {

// Tests the building blocks of AppleTalk over UDP by calling them directly, without opening a
// link. Expected bytes and codes are written out by hand, so a writer and a reader that share the
// same mistake do not confirm each other. The registry test works on its own CDDPNames object, but
// the subnet and the last WinSock error are shared by the whole process; the tests that change
// them set them again before they end. The bad socket message is also remembered between calls,
// which its test allows for.
TEST(DdpDatagram, HeaderIsLaidOutAsTheExtendedThirteenByteLayout) {
  const uint8_t data[] = {'h', 'i'};
  uint8_t out[32] = {};
  // The destination is passed before the source. The 13 header bytes and 2 data bytes make 15, the
  // 0x0F in the second expected byte, and network numbers are stored high byte first.
  const size_t n = WriteDDPDatagram({0x1234, 0x56, 0x80}, {0xABCD, 0x01, 0x81}, 22, data,
                                    sizeof data, out, sizeof out);
  // Hop count and length (10 bits), checksum 0, destination and source network, destination and
  // source node, destination and source socket, type, data.
  const std::vector<uint8_t> expected = {0x00, 0x0F, 0x00, 0x00, 0x12, 0x34, 0xAB, 0xCD,
                                         0x56, 0x01, 0x80, 0x81, 22,   'h',  'i'};
  ASSERT_EQ(n, expected.size());
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), expected);
}

TEST(DdpDatagram, ReaderTakesTheHopCountAndRefusesBrokenLengths) {
  // Hop count 5 in bits 2-5 of the first byte, a length of 15 and one byte of padding.
  const std::vector<uint8_t> datagram = {0x14, 0x0F, 0xFF, 0xFF, 0x12, 0x34, 0xAB, 0xCD,
                                         0x56, 0x01, 0x80, 0x81, 22,   'h',  'i',  0x99};
  tDDPHeader header;
  const uint8_t* data = nullptr;
  size_t length = 0;
  // 0x14 shifted right by 2 gives hop count 5, and its two low bits, the top of the length, are 0.
  // The length of 15 leaves 2 data bytes, so the padding byte is not handed out. The nonzero
  // checksum does not make the reader refuse.
  ASSERT_TRUE(ReadDDPDatagram(datagram.data(), datagram.size(), &header, &data, &length));
  EXPECT_EQ(header.hops, 5);
  EXPECT_EQ(header.length, 15);
  EXPECT_EQ(header.type, 22);
  EXPECT_TRUE((header.dest == tDDPAddr{0x1234, 0x56, 0x80}));
  EXPECT_TRUE((header.source == tDDPAddr{0xABCD, 0x01, 0x81}));
  ASSERT_EQ(length, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 2), "hi");

  // The first two bytes replace those of the valid datagram above, and arrived is the size the
  // reader is told. In the third case 0x01 and 0x0F make a length of 256 + 15 = 271, far more than
  // the 16 bytes there.
  struct Case {
    uint8_t first, second;
    size_t arrived;
  } refused[] = {
      {0x00, 0x0C, 16},  // length below the header
      {0x00, 0x11, 16},  // length beyond what arrived
      {0x01, 0x0F, 16},  // the length's high bits count
      {0x00, 0x0D, 12},  // shorter than the header
  };
  for (const Case& c : refused) {
    std::vector<uint8_t> d = datagram;
    d[0] = c.first;
    d[1] = c.second;
    EXPECT_FALSE(ReadDDPDatagram(d.data(), c.arrived, nullptr, nullptr, nullptr))
        << int(c.first) << " " << int(c.second);
  }
}

TEST(DdpDatagram, WriterRefusesDataBeyondTheLengthFieldOrTheRoom) {
  // One byte more than fits beside the header in the largest datagram. The output buffer is kept
  // larger than that, so the first refusal comes from the length limit and not from the room.
  std::vector<uint8_t> data(kDDPMaxDatagram - kDDPHeaderBytes + 1, 7);
  std::vector<uint8_t> out(2048);
  EXPECT_EQ(WriteDDPDatagram({}, {}, 22, data.data(), data.size(), out.data(), out.size()), 0u);
  // One byte less fills the datagram exactly, which is still accepted; the result is the total
  // size with the header.
  EXPECT_EQ(WriteDDPDatagram({}, {}, 22, data.data(), data.size() - 1, out.data(), out.size()),
            kDDPMaxDatagram);
  // 10 data bytes need 10 + 13 = 23 bytes, one more than the room given.
  EXPECT_EQ(WriteDDPDatagram({}, {}, 22, data.data(), 10, out.data(), 22), 0u);
}

TEST(DdpDatagram, AddressesStandForEndpointsOfTheSubnet) {
  tDDPAddr a;
  ASSERT_TRUE(DDPAddrFromEndpoint(0x7F000001, 40001, &a));
  EXPECT_TRUE((a == tDDPAddr{40001, 1, kDDPSocket}));
  uint32_t ipv4 = 0;
  uint16_t port = 0;
  // The way back uses network and node alone: socket 0x90 has no effect on the endpoint.
  ASSERT_TRUE(EndpointFromDDPAddr({40001, 9, 0x90}, &ipv4, &port));
  EXPECT_EQ(ipv4, 0x7F000009u);
  EXPECT_EQ(port, 40001);
  // Outside the subnet, port 0, and the nodes that stand for no host.
  EXPECT_FALSE(DDPAddrFromEndpoint(0x7F000101, 40001, nullptr));
  EXPECT_FALSE(DDPAddrFromEndpoint(0x7F000001, 0, nullptr));
  EXPECT_FALSE(DDPAddrFromEndpoint(0x7F0000FF, 40001, nullptr));
  EXPECT_FALSE(EndpointFromDDPAddr({0, 1, 0x80}, nullptr, nullptr));
  EXPECT_FALSE(EndpointFromDDPAddr({40001, 0, 0x80}, nullptr, nullptr));
  EXPECT_FALSE(EndpointFromDDPAddr({40001, 255, 0x80}, nullptr, nullptr));
  DDPSetSubnet(0x0A000107);
  EXPECT_TRUE(DDPAddrFromEndpoint(0x0A000105, 40001, &a));
  EXPECT_FALSE(DDPAddrFromEndpoint(0x7F000001, 40001, nullptr));
  ASSERT_TRUE(EndpointFromDDPAddr(a, &ipv4, &port));
  EXPECT_EQ(ipv4, 0x0A000105u);
  // The subnet holds for the whole process, so loopback is set again for whatever runs next.
  DDPSetSubnet(0x7F000000);
}

TEST(DdpNames, RecordHoldsThreeCountedPartsOfThirtyTwoBytes) {
  // Left uninitialized on purpose of the comparison below: the unused bytes match the expected
  // zeros only if the builder clears them.
  uint8_t record[kDDPNameRecordBytes];
  ASSERT_TRUE(BuildDDPNameRecord({"Main", "QVServer", "*"}, record));
  // A part takes one count byte and 32 bytes of text, so the parts start at 0, 33 and 66 and the
  // record ends at 99.
  std::vector<uint8_t> expected(99, 0);
  expected[0] = 4;
  std::memcpy(&expected[1], "Main", 4);
  expected[33] = 8;
  std::memcpy(&expected[34], "QVServer", 8);
  expected[66] = 1;
  expected[67] = '*';
  EXPECT_EQ(std::vector<uint8_t>(record, record + 99), expected);
  tDDPName back;
  ASSERT_TRUE(ReadDDPNameRecord(record, sizeof record, &back));
  EXPECT_EQ(back.object, "Main");
  EXPECT_EQ(back.type, "QVServer");
  EXPECT_EQ(back.zone, "*");
  EXPECT_FALSE(ReadDDPNameRecord(record, 98, &back));
  // A part may hold 1 to 32 characters. 33 and none are refused, while exactly 32 pass below,
  // since the count byte makes a terminator unnecessary.
  EXPECT_FALSE(BuildDDPNameRecord({std::string(33, 'x'), "QVServer", "*"}, record));
  EXPECT_FALSE(BuildDDPNameRecord({"", "QVServer", "*"}, record));
  // Builds a valid record again, so that the count byte changed next, that of the type part, is
  // the sole reason for the refusal.
  ASSERT_TRUE(BuildDDPNameRecord({std::string(32, 'x'), "QVServer", "*"}, record));
  record[33] = 33;  // a part longer than its 32 bytes
  EXPECT_FALSE(ReadDDPNameRecord(record, sizeof record, &back));
}

TEST(DdpNames, RegistryRefusesDuplicatesInAnyLetterCaseAndClearsOnlyTheHoldersName) {
  CDDPNames names;
  uint8_t main[kDDPNameRecordBytes], upper[kDDPNameRecordBytes], zoned[kDDPNameRecordBytes],
      other[kDDPNameRecordBytes];
  ASSERT_TRUE(BuildDDPNameRecord({"Main", "QVServer", "*"}, main));
  ASSERT_TRUE(BuildDDPNameRecord({"MAIN", "qvserver", "*"}, upper));
  ASSERT_TRUE(BuildDDPNameRecord({"Other", "QVServer", "Zone"}, zoned));
  ASSERT_TRUE(BuildDDPNameRecord({"Main", "Printer", "*"}, other));
  // Two holders on the same node that differ in network number, which is enough to tell them
  // apart.
  const tDDPAddr a{40001, 1, kDDPSocket}, b{40002, 1, kDDPSocket};
  EXPECT_EQ(names.Option(kDDPRegisterName, main, 99, a), 0);
  EXPECT_TRUE(names.IsRegistered("main", "QVSERVER"));
  // Object and type both differ from the first record in letter case alone, and together they
  // still count as the same name.
  EXPECT_EQ(names.Option(kDDPRegisterName, upper, 99, b), 10022);
  EXPECT_EQ(names.Option(kDDPRegisterName, main, 99, a), 10022);  // even for its holder
  EXPECT_EQ(names.Option(kDDPRegisterName, other, 99, b), 0);      // another type
  EXPECT_EQ(names.Option(kDDPRegisterName, zoned, 99, b), 10022);  // only the local zone
  EXPECT_EQ(names.Option(kDDPRegisterName, main, 98, b), 10022);
  EXPECT_EQ(names.Option(0x1234, main, 99, a), 10022);
  EXPECT_EQ(names.Option(kDDPDeregisterName, main, 99, b), 10022);  // not b's
  // The refused deregistration must leave a's entry in place.
  EXPECT_TRUE(names.IsRegistered("Main", "QVServer"));
  // Deregistering ignores letter case too: the upper-case record removes the name that was
  // registered as Main.
  EXPECT_EQ(names.Option(kDDPDeregisterName, upper, 99, a), 0);
  EXPECT_FALSE(names.IsRegistered("Main", "QVServer"));
  EXPECT_EQ(names.Option(kDDPDeregisterName, main, 99, a), 10022);
  // Once its holder has given the name up, another address can take it.
  EXPECT_EQ(names.Option(kDDPRegisterName, main, 99, b), 0);
}

TEST(DdpErrors, TheAppleTalkTableAndItsPrintedLines) {
  struct Case {
    int winsock;
    int code;
    const char* printed;  // with the print flag
  } cases[] = {
      {10035, 1012, "QV/AppleTalk: Error 1012 (10035)\n"},
      {10048, 1045, "QV/AppleTalk: Error 1045 (10048)\n"},
      {10050, 1027, "QV/AppleTalk: Error 1027 (10050)\n"},
      {10052, 1027, "QV/AppleTalk: Error 1027 (10052)\n"},
      {10053, 1027, "QV/AppleTalk: Error 1027 (10053)\n"},
      {10054, 1027, "QV/AppleTalk: Error 1027 (10054)\n"},
      {10057, 1027, "QV/AppleTalk: Error 1027 (10057)\n"},
      {10058, 1027, "QV/AppleTalk: Error 1027 (10058)\n"},
      {10051, 1044, "QV/AppleTalk: Error 1044 (10051)\n"},
      {10060, 1044, "QV/AppleTalk: Error 1044 (10060)\n"},
      {10022, 1075, "QVP/AppleTalk: Untranslated WinSock error 10022\n"},
      {10055, 1075, "QVP/AppleTalk: Untranslated WinSock error 10055\n"},
  };
  for (const Case& c : cases) {
    {
      // This block ends the first collection before the second call, so the lines of the two calls
      // are counted apart.
      porttest::Lines lines;
      EXPECT_EQ(TranslateDDPError(c.winsock, 1), c.code) << c.winsock;
      EXPECT_EQ(lines.lines, std::vector<std::string>{c.printed}) << c.winsock;
    }
    porttest::Lines lines;
    EXPECT_EQ(TranslateDDPError(c.winsock, 0), c.code) << c.winsock;
    // Without the print flag only the untranslated errors are shown.
    EXPECT_EQ(lines.lines.size(), c.code == 1075 ? 1u : 0u) << c.winsock;
  }
  // -1 stands for the last error.
  QVPSetLastWinSockError(10060);
  {
    porttest::Lines lines;
    EXPECT_EQ(TranslateDDPError(-1, 1), 1044);
    EXPECT_EQ(lines.lines, std::vector<std::string>{"QV/AppleTalk: Error 1044 (4294967295)\n"});
  }
  QVPSetLastWinSockError(0);
  // A bad socket is 1075, shown only the first time.
  std::vector<std::string> shown;
  // The first round prints nothing if the message was already shown earlier in the process, for
  // example when the tests are repeated. So one line or none is accepted there, and none in the
  // second round.
  for (int i = 0; i < 2; ++i) {
    porttest::Lines lines;
    EXPECT_EQ(TranslateDDPError(10038, 1), 1075);
    shown.insert(shown.end(), lines.lines.begin(), lines.lines.end());
    if (i == 1) EXPECT_TRUE(lines.lines.empty());
  }
  EXPECT_LE(shown.size(), 1u);
  if (!shown.empty()) EXPECT_EQ(shown[0], "QVP/AppleTalk: Session failed -- BAD SOCKET (10038)\n");
}

TEST(DdpAddressText, PartsThatAreNotGivenAreLeftOut) {
  const uint32_t network = 65280, node = 12, socket = 253;
  struct Case {
    // Null marks a part as not given, which leaves 0 usable as a number.
    const uint32_t *network, *node, *socket;
    const char* text;
  } cases[] = {
      {&network, &node, &socket, "65280.12.253"},
      {&network, &node, nullptr, "65280.12"},
      {nullptr, &node, &socket, "12.253"},
      {&network, nullptr, nullptr, "65280."},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    // Filled beforehand so that the case without any parts shows that an empty text is really
    // written.
    char text[32] = "junk";
    FormatDDPAddr(text, sizeof text, c.network, c.node, c.socket);
    EXPECT_STREQ(text, c.text);
  }
  // Room for five characters and the terminator: 65280.12.253 is cut to 65280 and still ends
  // properly.
  char small[6];
  FormatDDPAddr(small, sizeof small, &network, &node, &socket);
  EXPECT_STREQ(small, "65280");
}

}  // namespace
