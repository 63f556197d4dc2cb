// IPX datagrams in UDP: headers laid out by hand from the 30-byte layout (checksum FFFFh,
// length, transport control, packet type, destination and source network, node and socket
// number, most significant byte first), nodes standing for loopback endpoints, and the name
// registry answering service queries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "transport/datagram/ipxudp.h"
#include "transport/datagram/sap.h"

namespace {

tIPXAddr Addr(uint32_t network, uint16_t port, uint16_t socket) {
  tIPXAddr a;
  a.network = network;
  IPXNodeFromEndpoint(0x7F000001, port, a.node);
  a.socket = socket;
  return a;
}

// The node of six FFh bytes stands for no endpoint: EndpointFromIPXNode refuses it. The socket is
// the service socket, which AnswerQuery requires before it answers.
tIPXAddr Broadcast(uint32_t network) {
  tIPXAddr a;
  a.network = network;
  std::memset(a.node, 0xFF, sizeof a.node);
  a.socket = kSAPSocket;
  return a;
}

std::vector<uint8_t> Datagram(const tIPXAddr& dest, const tIPXAddr& source,
                              const std::vector<uint8_t>& data) {
  // Starts at the largest size so the writer has room, then shrinks to the length it returns. A
  // refused write returns 0 and so gives an empty vector.
  std::vector<uint8_t> out(kIPXMaxDatagram);
  out.resize(WriteIPXDatagram(dest, source, kIPXPacketSAP, data.data(), data.size(), out.data(),
                              out.size()));
  return out;
}

// The type is a parameter so that a test can ask for a server type the registry does not serve.
std::vector<uint8_t> Query(uint16_t type = kSAPServerType) {
  std::vector<uint8_t> q(kSAPQueryBytes);
  BuildSAPQuery(type, q.data());
  return q;
}

TEST(IpxDatagram, HeaderIsLaidOutAsTheThirtyByteLayout) {
  const std::vector<uint8_t> data{0xAA, 0xBB, 0xCC};
  const auto d = Datagram(Addr(0x0000ABCD, 0x1234, 0x0452), Addr(0x01020304, 0x4321, 0x4005),
                          data);
  // The length field counts the header as well: 30 + 3 data bytes = 33, written here in decimal
  // among the hexadecimal bytes.
  const std::vector<uint8_t> expected{
      0xFF, 0xFF, 0x00, 33, 0x00, 0x04,                                    // check, length, tc, type
      0x00, 0x00, 0xAB, 0xCD, 0x7F, 0x00, 0x00, 0x01, 0x12, 0x34, 0x04, 0x52,  // destination
      0x01, 0x02, 0x03, 0x04, 0x7F, 0x00, 0x00, 0x01, 0x43, 0x21, 0x40, 0x05,  // source
      0xAA, 0xBB, 0xCC};
  EXPECT_EQ(d, expected);

  // Reading the same bytes back shows that reader and writer agree on the layout, and that the
  // data pointer and length leave the header out.
  tIPXHeader header;
  const uint8_t* read = nullptr;
  size_t readLength = 0;
  ASSERT_TRUE(ReadIPXDatagram(d.data(), d.size(), &header, &read, &readLength));
  EXPECT_EQ(header.length, 33);
  EXPECT_EQ(header.packetType, 4);
  EXPECT_TRUE(header.dest == Addr(0x0000ABCD, 0x1234, 0x0452));
  EXPECT_TRUE(header.source == Addr(0x01020304, 0x4321, 0x4005));
  EXPECT_EQ(std::vector<uint8_t>(read, read + readLength), data);
}

TEST(IpxDatagram, ReaderRefusesBrokenHeadersAndIgnoresPadding) {
  // 30 header bytes and 4 of data make 34, so byte 3, the low byte of the length, holds 34. The
  // cases below change that byte or the number of bytes that arrive.
  const auto good = Datagram(Addr(1, 2, 3), Addr(4, 5, 6), {1, 2, 3, 4});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool accepted;
    size_t dataLength;
  };
  std::vector<Case> cases{{"whole", good, true, 4}};
  auto shortOne = good;
  shortOne.resize(29);
  cases.push_back({"shorter than the header", shortOne, false, 0});
  auto checksum = good;
  checksum[1] = 0xFE;
  cases.push_back({"checksum not FFFFh", checksum, false, 0});
  // 35 is one more than the 34 bytes present; accepting it would let a caller read past the end of
  // the buffer.
  auto tooLong = good;
  tooLong[3] = 35;
  cases.push_back({"length beyond what arrived", tooLong, false, 0});
  // 29 is one less than the header; subtracting the header size from it would wrap around in an
  // unsigned data length.
  auto belowHeader = good;
  belowHeader[3] = 29;
  cases.push_back({"length below the header", belowHeader, false, 0});
  // 35 bytes arrive but the header still says 34, so the data length stays 4: it comes from the
  // header and not from the size received.
  auto padded = good;
  padded.push_back(0);
  cases.push_back({"one byte of padding", padded, true, 4});
  // The four data bytes are still there, but a length of 30 turns them into padding and the data
  // length becomes 0.
  auto headerOnly = good;
  headerOnly[3] = 30;
  cases.push_back({"header only", headerOnly, true, 0});
  for (const Case& c : cases) {
    // 99 matches no expected length, so an accepted datagram must really have set it. The header
    // and data pointers are null here: a caller may leave out the results it does not need.
    size_t dataLength = 99;
    EXPECT_EQ(ReadIPXDatagram(c.bytes.data(), c.bytes.size(), nullptr, nullptr, &dataLength),
              c.accepted)
        << c.what;
    if (c.accepted) {
      EXPECT_EQ(dataLength, c.dataLength) << c.what;
    }
  }
}

TEST(IpxDatagram, WriterRefusesDataBeyondTheLargestDatagramOrTheRoom) {
  // One data byte more than the largest datagram holds. The buffer of 1000 bytes has room to
  // spare, so the refusal comes from the datagram limit and not from the room.
  std::vector<uint8_t> data(kIPXMaxDatagram - kIPXHeaderBytes + 1, 7);
  std::vector<uint8_t> out(1000);
  EXPECT_EQ(WriteIPXDatagram({}, {}, 0, data.data(), data.size(), out.data(), out.size()), 0u);
  data.pop_back();
  EXPECT_EQ(WriteIPXDatagram({}, {}, 0, data.data(), data.size(), out.data(), out.size()),
            kIPXMaxDatagram);
  // The data now fits the largest datagram, but 575 bytes of room do not hold it. The writer
  // answers 0 instead of cutting the datagram short.
  EXPECT_EQ(WriteIPXDatagram({}, {}, 0, data.data(), data.size(), out.data(), 575), 0u);
}

TEST(IpxDatagram, NodesStandForEndpoints) {
  uint8_t node[6];
  IPXNodeFromEndpoint(0x7F010203, 0xC350, node);
  // Four address bytes, then the port, high byte first: port 50000 is C350h and ends the node as
  // C3 50.
  const uint8_t expected[6] = {0x7F, 0x01, 0x02, 0x03, 0xC3, 0x50};
  EXPECT_EQ(std::memcmp(node, expected, 6), 0);
  uint32_t ipv4 = 0;
  uint16_t port = 0;
  ASSERT_TRUE(EndpointFromIPXNode(node, &ipv4, &port));
  EXPECT_EQ(ipv4, 0x7F010203u);
  EXPECT_EQ(port, 0xC350);
  // Two nodes name no endpoint to send to: the broadcast node, and one whose port is 0.
  EXPECT_FALSE(EndpointFromIPXNode(Broadcast(0).node, &ipv4, &port));
  IPXNodeFromEndpoint(0x7F000001, 0, node);
  EXPECT_FALSE(EndpointFromIPXNode(node, &ipv4, &port));
}

TEST(IpxNames, RegistryKeepsOneAddressPerNameIgnoringLetterCase) {
  CIPXNames names;
  const tIPXAddr one = Addr(0, 40001, 0x4001), two = Addr(0, 40002, 0x4002);
  // Registering is repeatable at the same address, but another address cannot take a name that is
  // held, whatever its letter case.
  EXPECT_EQ(names.Register("QVServer", one), 0);
  EXPECT_EQ(names.Register("QVServer", one), 0);  // again at the same address
  EXPECT_EQ(names.Register("qvserver", two), 1074);
  EXPECT_TRUE(names.IsRegistered("QVSERVER"));
  EXPECT_EQ(names.Register("", one), 1074);
  // 48 characters is the width of the name field in a service entry, so 49 are refused rather than
  // cut.
  EXPECT_EQ(names.Register(std::string(49, 'N'), one), 1074);
  EXPECT_EQ(names.Register(std::string(48, 'N'), one), 0);
  // A name can be given up by the address that holds it; a mismatched address gets 1074 and the
  // registration stays.
  EXPECT_EQ(names.Deregister("qvSERVER", two), 1074);
  EXPECT_EQ(names.Deregister("qvSERVER", one), 0);
  EXPECT_FALSE(names.IsRegistered("QVServer"));
  EXPECT_EQ(names.Deregister("QVServer", one), 1074);
  // Once deregistered the name is free, so the address refused above now gets it.
  EXPECT_EQ(names.Register("qvserver", two), 0);
}

TEST(IpxNames, ListenerAnswersAQueryWithItsOwnNamesToTheQuerier) {
  CIPXNames names;
  const tIPXAddr listener = Addr(0x0000ABCD, 40001, 0x4001);
  const tIPXAddr other = Addr(0x0000ABCD, 40002, 0x4002);
  ASSERT_EQ(names.Register("Main-Server", listener), 0);
  // A second name at another address in the same registry: the answer must leave it out, because a
  // listener speaks for the names at its own address.
  ASSERT_EQ(names.Register("Elsewhere", other), 0);
  const tIPXAddr client = Addr(0, 50000, 0x4444);
  const auto query = Datagram(Broadcast(0x0000ABCD), client, Query());

  std::vector<std::vector<uint8_t>> replies;
  ASSERT_EQ(names.AnswerQuery(query.data(), query.size(), listener, &replies), 1u);
  tIPXHeader header;
  const uint8_t* answer = nullptr;
  size_t answerLength = 0;
  ASSERT_TRUE(ReadIPXDatagram(replies[0].data(), replies[0].size(), &header, &answer,
                              &answerLength));
  // The reply goes to the source address in the query's header. It comes from the service socket,
  // while the socket on which the server takes clients, 4001h, travels inside the entry.
  EXPECT_TRUE(header.dest == client);
  EXPECT_EQ(header.source.socket, kSAPSocket);
  // Two bytes of answer type and one 64-byte entry: 66 bytes, so no second entry came along.
  ASSERT_EQ(answerLength, 2 + kSAPEntryBytes);
  EXPECT_EQ(answer[0], 0x00);
  EXPECT_EQ(answer[1], 0x02);  // general-service response
  tSAPEntry found;
  ASSERT_TRUE(FindSAPServer(answer, answerLength, "MAIN-server", &found));
  EXPECT_EQ(found.serverType, 0x9422);
  EXPECT_EQ(found.network, 0x0000ABCDu);
  EXPECT_EQ(std::memcmp(found.node, listener.node, 6), 0);
  EXPECT_EQ(found.socket, 0x4001);
  EXPECT_FALSE(FindSAPServer(answer, answerLength, "Elsewhere", nullptr));
}

TEST(IpxNames, OnlyGeneralQueriesForTheServerTypeAtTheServiceSocketGetAnswers) {
  CIPXNames names;
  const tIPXAddr listener = Addr(0, 40001, 0x4001);
  ASSERT_EQ(names.Register("QVServer", listener), 0);
  const tIPXAddr client = Addr(0, 50000, 0x4444);
  // 4001h is the listener's own socket, yet a query sent there gets no answer: queries count at
  // the service socket.
  tIPXAddr wrongSocket = Broadcast(0);
  wrongSocket.socket = 0x4001;
  std::vector<uint8_t> nearest = Query();
  // Byte 1 is the low byte of the query type; changing it from 1 to 3 leaves the rest of the query
  // valid.
  nearest[1] = 0x03;  // nearest-service query
  struct Case {
    const char* what;
    std::vector<uint8_t> datagram;
    size_t answers;
  };
  const auto good = Datagram(Broadcast(0), client, Query());
  // Four bytes are fewer than the 30 of an IPX header, so this fails as a datagram before its
  // query is looked at.
  auto bare = Query();
  const std::vector<Case> cases{
      {"general query", good, 1},
      {"another server type", Datagram(Broadcast(0), client, Query(0x0004)), 0},
      {"another socket", Datagram(wrongSocket, client, Query()), 0},
      {"nearest-service query", Datagram(Broadcast(0), client, nearest), 0},
      {"query without the IPX header", bare, 0},
      {"query with a byte too many", Datagram(Broadcast(0), client, {0, 1, 0x94, 0x22, 0}), 0},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<uint8_t>> replies;
    EXPECT_EQ(names.AnswerQuery(c.datagram.data(), c.datagram.size(), listener, &replies),
              c.answers)
        << c.what;
    EXPECT_EQ(replies.size(), c.answers) << c.what;
  }
  // The query that got one answer above gets none once the name is gone, so answers follow the
  // registry's current state.
  ASSERT_EQ(names.Deregister("QVServer", listener), 0);
  std::vector<std::vector<uint8_t>> replies;
  EXPECT_EQ(names.AnswerQuery(good.data(), good.size(), listener, &replies), 0u);
}

}  // namespace
