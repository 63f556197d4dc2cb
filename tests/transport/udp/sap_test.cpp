// The service advertising datagrams: answers written byte by byte from the entry layout (type,
// 48-byte name, network, node, socket number, hops, most significant byte first), the query, and
// the network numbers and address texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "transport/datagram/sap.h"

namespace {

// One 64-byte entry, laid out by hand.
std::vector<uint8_t> Entry(const std::string& name, uint32_t network, uint8_t nodeLast,
                           uint16_t socket, uint16_t type = 0x9422) {
  // The zero fill pads short names and leaves byte 62, the high byte of the hop count, at 0.
  std::vector<uint8_t> e(64, 0);
  e[0] = uint8_t(type >> 8);
  e[1] = uint8_t(type);
  // A name of 48 characters fills the field and leaves no terminating zero; the limit keeps a
  // longer one out of the network bytes that follow.
  std::memcpy(e.data() + 2, name.data(), std::min<size_t>(name.size(), 48));
  // Shifts of 24, 16, 8 and 0 put the high byte first: 0xABCD becomes 00 00 AB CD at bytes 50 to
  // 53.
  for (int i = 0; i < 4; ++i) e[50 + i] = uint8_t(network >> (24 - 8 * i));
  const uint8_t node[6] = {0x7F, 0, 0, 1, 0x12, nodeLast};
  std::memcpy(e.data() + 54, node, 6);
  e[60] = uint8_t(socket >> 8);
  e[61] = uint8_t(socket);
  e[63] = 1;  // one hop
  return e;
}

std::vector<uint8_t> Answer(const std::vector<std::vector<uint8_t>>& entries,
                            uint16_t answerType = 2) {
  // The two type bytes come first and the entries follow without gaps, so entry i starts at 2 + 64
  // * i.
  std::vector<uint8_t> a{uint8_t(answerType >> 8), uint8_t(answerType)};
  for (const auto& e : entries) a.insert(a.end(), e.begin(), e.end());
  return a;
}

TEST(SapAnswer, FindsTheServerByNameInAnyLetterCase) {
  // The match is the last of three entries, so the search must step over two whole entries. The
  // distinct networks, nodes and sockets would show fields taken from the wrong one.
  const auto answer = Answer({Entry("ALPHA", 1, 1, 0x4001), Entry("beta", 2, 2, 0x4002),
                              Entry("QVSERVER-ONE", 0xABCD, 3, 0x4003)});
  tSAPEntry found;
  ASSERT_TRUE(FindSAPServer(answer.data(), answer.size(), "QVServer-One", &found));
  // The name comes back as the answer spells it, not as the caller asked for it.
  EXPECT_STREQ(found.name, "QVSERVER-ONE");
  EXPECT_EQ(found.network, 0xABCDu);
  const uint8_t node[6] = {0x7F, 0, 0, 1, 0x12, 3};
  EXPECT_EQ(std::memcmp(found.node, node, 6), 0);
  EXPECT_EQ(found.socket, 0x4003);
  EXPECT_EQ(found.hops, 1);
  EXPECT_EQ(found.serverType, 0x9422);
  // With a null result pointer the search just tells whether the name is there.
  EXPECT_FALSE(FindSAPServer(answer.data(), answer.size(), "gamma", nullptr));
}

// The count is (length - 2) / 64 rounded down: 129 gives 127 / 64 = 1 and 130 gives 2. Lengths
// below 2 must give 0, where an unsigned subtraction would wrap to a huge count.
TEST(SapAnswer, EntriesAreCountedFromTheLengthAndShortAnswersHoldNone) {
  struct Case {
    size_t length;
    size_t entries;
  } cases[] = {{0, 0}, {1, 0}, {2, 0}, {65, 0}, {66, 1}, {129, 1}, {130, 2}, {2 + 64 * 7, 7}};
  for (const Case& c : cases) EXPECT_EQ(SAPEntryCount(c.length), c.entries) << c.length;
  // A one-byte answer and an answer cut inside its only entry match nothing.
  const auto answer = Answer({Entry("alpha", 1, 1, 1)});
  EXPECT_FALSE(FindSAPServer(answer.data(), 1, "alpha", nullptr));
  EXPECT_FALSE(FindSAPServer(answer.data(), answer.size() - 1, "alpha", nullptr));
  EXPECT_TRUE(FindSAPServer(answer.data(), answer.size(), "alpha", nullptr));
}

TEST(SapAnswer, OnlyGeneralServiceResponsesAreRead) {
  // 0x0200 is the accepted type 2 with its bytes swapped, so a reader taking the low byte first
  // would fail here.
  for (uint16_t type : {0x0001, 0x0003, 0x0004, 0x0200}) {
    const auto answer = Answer({Entry("alpha", 1, 1, 1)}, type);
    EXPECT_FALSE(FindSAPServer(answer.data(), answer.size(), "alpha", nullptr)) << type;
  }
}

TEST(SapAnswer, ANameFieldWithoutItsEndCountsItsFortyEightBytes) {
  // With all 48 bytes used, the byte after the name belongs to the network number. ReadSAPEntry
  // must therefore end the name itself.
  const std::string full(48, 'N');
  const auto answer = Answer({Entry(full, 1, 1, 1)});
  const tSAPEntry entry = ReadSAPEntry(answer.data(), 0);
  EXPECT_EQ(std::string(entry.name), full);
  EXPECT_TRUE(FindSAPServer(answer.data(), answer.size(), full.c_str(), nullptr));
  // A longer name is not this one, nor is its first 48 characters alone.
  EXPECT_FALSE(FindSAPServer(answer.data(), answer.size(), (full + "X").c_str(), nullptr));
  // The 47-character prefix guards against a comparison that stops at the end of the shorter name.
  EXPECT_FALSE(FindSAPServer(answer.data(), answer.size(), full.substr(0, 47).c_str(), nullptr));
}

TEST(SapAnswer, AnAnswerWrittenForOneServerReadsBack) {
  tSAPEntry entry;
  entry.serverType = kSAPServerType;
  std::strcpy(entry.name, "Post Office");
  entry.network = 0x0000ABCD;
  const uint8_t node[6] = {0x7F, 0, 0, 1, 0x12, 0};
  std::memcpy(entry.node, node, 6);
  entry.socket = 0x8001;
  entry.hops = 1;
  uint8_t out[66];
  // An answer needs 2 + 64 = 66 bytes. With room for 65 the builder returns 0 rather than writing
  // part of an entry.
  EXPECT_EQ(BuildSAPAnswer(entry, out, sizeof out - 1), 0u);
  ASSERT_EQ(BuildSAPAnswer(entry, out, sizeof out), 66u);
  const auto expected = Answer({Entry("Post Office", 0xABCD, 0, 0x8001)});
  const std::vector<uint8_t> got(out, out + 66);
  // Comparing all the bytes also checks the zero padding: "Post Office" takes 11 of the 48 name
  // bytes and the other 37 must be 0.
  EXPECT_EQ(got, expected);
}

TEST(SapQuery, IsAGeneralQueryForTheServerType) {
  uint8_t query[4];
  BuildSAPQuery(kSAPServerType, query);
  const uint8_t expected[4] = {0x00, 0x01, 0x94, 0x22};
  EXPECT_EQ(std::memcmp(query, expected, 4), 0);
  uint16_t type = 0;
  EXPECT_TRUE(ReadSAPQuery(query, 4, &type));
  EXPECT_EQ(type, 0x9422);
  // Three bytes cut the server type in half. The second refusal has the right length and server
  // type but carries type 2, a response.
  EXPECT_FALSE(ReadSAPQuery(query, 3, &type));
  const uint8_t answerType[4] = {0x00, 0x02, 0x94, 0x22};
  EXPECT_FALSE(ReadSAPQuery(answerType, 4, &type));
}

// One character that is not a hexadecimal digit makes the whole text 0: "12 34" does not give
// 0x12. "-1" is listed because strtoul alone would accept the sign and wrap the value.
TEST(IpxNetwork, HexadecimalTextsAndAnythingElse) {
  struct Case {
    const char* text;
    uint32_t network;
  } cases[] = {{"0000ABCD", 0xABCD}, {"abcd", 0xABCD}, {"12345678", 0x12345678},
               {"0000ABCG", 0},      {"12 34", 0},     {"", 0},
               {"-1", 0},            {"FFFFFFFF", 0xFFFFFFFF}};
  for (const Case& c : cases) EXPECT_EQ(StrToNetwork(c.text), c.network) << c.text;
}

TEST(IpxAddressText, PartsInOrderAndThoseNotGivenLeftOut) {
  const uint32_t network = 0xABCD;
  const uint8_t node[6] = {0x7F, 0, 0, 1, 0xFF, 0x0A};
  const uint16_t socket = 0x452;
  char text[64];
  FormatIPXAddr(text, sizeof text, &network, node, &socket);
  EXPECT_STREQ(text, "0000ABCD.7F-00-00-01-FF-0A.0452");
  FormatIPXAddr(text, sizeof text, nullptr, node, nullptr);
  EXPECT_STREQ(text, "7F-00-00-01-FF-0A");
  // Leaving out the node keeps both dots, so the socket still reads as the third part; a missing
  // network or socket takes its dot along.
  FormatIPXAddr(text, sizeof text, &network, nullptr, &socket);
  EXPECT_STREQ(text, "0000ABCD..0452");
  // Six bytes hold five characters and the terminating zero, so the text is cut but still ended.
  FormatIPXAddr(text, 6, &network, node, &socket);
  EXPECT_STREQ(text, "0000A");
}

}  // namespace
