/*
 * Tests the request layer over CAPI: registration, request messages, queries, the connection table
 * and the data queue. Where a FakeCapi is built, it comes first, since its constructor puts its
 * own calls in place; a request then ends up in its list of sent messages, where the test reads
 * the decoded form back. The registration count and the connection table outlive a test, so the
 * tests give back what they take.
 */
#include "transport/isdn/capireq.h"

#include <capi20.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/transport/isdn/fakecapi.h"

namespace {

// The layer counts its users: the second call gets the same ID without reaching the fake's
// Register, and the first release merely lowers the count. The last release gives the application
// up, and the ID reads 0.
TEST(CapiRegister, TwoRegistrationsShareOneApplication) {
  FakeCapi capi;
  capi.controllers = 2;
  uint16_t id1 = 0, id2 = 0, n1 = 0, n2 = 0;
  ASSERT_EQ(ZQCapiRegister(&id1, &n1), 0);
  ASSERT_EQ(ZQCapiRegister(&id2, &n2), 0);
  EXPECT_EQ(id1, 7);
  EXPECT_EQ(id2, id1);
  EXPECT_EQ(n1, 2);
  EXPECT_EQ(n2, 2);
  EXPECT_EQ(capi.registrations, 1);
  EXPECT_EQ(ZQCapiRelease(), 0);
  EXPECT_EQ(capi.releases, 0);
  EXPECT_EQ(ZQCapiAppID(), 7);
  EXPECT_EQ(ZQCapiRelease(), 0);
  EXPECT_EQ(capi.releases, 1);
  EXPECT_EQ(ZQCapiAppID(), 0);
  EXPECT_EQ(ZQCapiRefs(), 0u);
}

TEST(CapiRegister, Failures) {
  FakeCapi capi;
  // n starts at 9, so the 0 expected after the first failure proves that the count is written even
  // then.
  uint16_t id = 0, n = 9;
  capi.installed = false;
  EXPECT_EQ(ZQCapiRegister(&id, &n), 0x1009);
  EXPECT_EQ(n, 0);
  capi.installed = true;
  capi.controllers = 0;
  EXPECT_EQ(ZQCapiRegister(&id, &n), ceNoController);
  capi.controllers = 1;
  capi.registerError = 0x1004;
  EXPECT_EQ(ZQCapiRegister(&id, &n), 0x1004);
  // A failed call must not leave a reference behind: the next test would then share that
  // registration and not reach the Register of its own fake.
  EXPECT_EQ(ZQCapiRefs(), 0u);
}

// Without a controller on this machine libcapi20 itself answers: CAPI is not installed, or it
// is and has no controller.
TEST(CapiRegister, LibCapiWithoutController) {
  ZQCapiSetCalls(nullptr);
  capi20ext_set_tracelevel(0);
  uint16_t id = 0, n = 0;
  const int result = ZQCapiRegister(&id, &n);
  EXPECT_EQ(result, capi20_isinstalled() != 0 ? 0x1009 : ceNoController);
  EXPECT_EQ(ZQCapiRefs(), 0u);
}

TEST(CapiRequests, ConnectCarriesTheCIPValueOfTheLowestBit) {
  FakeCapi capi;
  uint16_t id = 0;
  ASSERT_EQ(ZQCapiRegister(&id, nullptr), 0);
  uint8_t called[8];
  ZQCapiCalledNumber("123", called);
  // The expected value is the number of the lowest set bit: 4 is bit 2 and gives 2, 0x30 has bits
  // 4 and 5 and gives 4. No bit at all gives 0, the same as bit 0.
  struct Case {
    uint32_t bits;
    uint16_t cip;
  } cases[] = {{4, 2}, {0, 0}, {1, 0}, {0x80000000u, 31}, {0x30, 4}};
  for (const Case& c : cases) {
    ASSERT_EQ(ZQCapiConnect(1, called, nullptr, c.bits, 0, 1, 0), 0);
    const FakeCapi::Sent* s = capi.Last();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m.Command, CAPI_CONNECT);
    EXPECT_EQ(s->m.Subcommand, CAPI_REQ);
    EXPECT_EQ(s->m.Messagenumber, 1);
    EXPECT_EQ(s->m.ApplId, 7);
    EXPECT_EQ(s->m.CIPValue, c.cip) << c.bits;
    EXPECT_EQ(s->m.B2protocol, 1);
    ASSERT_NE(s->m.CalledPartyNumber, nullptr);
    // The length byte 4 counts the type byte 0x80 and three digits. The literal is split because
    // the hex escape would otherwise swallow the digits after it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->m.CalledPartyNumber), 5),
              std::string("\x04\x80" "123", 5));
    EXPECT_EQ(s->m.CallingPartyNumber[0], 0);
  }
  const size_t before = capi.sent.size();
  EXPECT_EQ(ZQCapiConnect(-1, called, nullptr, 4, 0, 0, 0), ceNoLine);
  EXPECT_EQ(capi.sent.size(), before);
  EXPECT_EQ(ZQCapiRelease(), 0);
}

TEST(CapiRequests, ListenSendDisconnect) {
  FakeCapi capi;
  ASSERT_EQ(ZQCapiRegister(nullptr, nullptr), 0);
  ASSERT_EQ(ZQCapiListen(1, 0x1FFF03FF, 4), 0);
  EXPECT_EQ(capi.Last()->m.Command, CAPI_LISTEN);
  EXPECT_EQ(capi.Last()->m.adr.adrController, 1u);
  EXPECT_EQ(capi.Last()->m.InfoMask, 0x1FFF03FFu);
  EXPECT_EQ(capi.Last()->m.CIPmask, 4u);
  const uint8_t data[] = "abcdef";
  ASSERT_EQ(ZQCapiSendData(0x10101, data, 6, 0), 0);
  EXPECT_EQ(capi.Last()->m.Command, CAPI_DATA_B3);
  EXPECT_EQ(capi.Last()->m.adr.adrNCCI, 0x10101u);
  EXPECT_EQ(capi.Last()->data, "abcdef");
  ASSERT_EQ(ZQCapiDisconnectB3(0x10101), 0);
  EXPECT_EQ(capi.Last()->m.Command, CAPI_DISCONNECT_B3);
  ASSERT_EQ(ZQCapiDisconnect(0, 0x101), 0);
  EXPECT_EQ(capi.Last()->m.Command, CAPI_DISCONNECT);
  EXPECT_EQ(capi.Last()->m.adr.adrPLCI, 0x101u);
  ASSERT_EQ(ZQCapiAnswerCall(0, 0x101, 3, 0, 0, 0), 0);
  EXPECT_EQ(capi.Last()->m.Subcommand, CAPI_RESP);
  EXPECT_EQ(capi.Last()->m.Reject, 3);
  // The fake now refuses a message without recording it, and the layer hands the code on
  // unchanged. The release still works, as it does not go through Put.
  capi.putError = 0x1101;
  EXPECT_EQ(ZQCapiDisconnect(0, 0x101), 0x1101);
  EXPECT_EQ(ZQCapiRelease(), 0);
}

TEST(CapiQueries, ProfileWordsAndFreeController) {
  FakeCapi capi;
  capi.controllers = 2;
  // With one B channel per controller, one connection fills it. The controller is in the low bits
  // of the PLCI, so 0x101 takes up controller 1 and 0x102 controller 2, and then none is free.
  capi.bChannels = 1;
  EXPECT_EQ(GetNumController(), 2);
  EXPECT_EQ(GetNumOfSupportedBChannels(1), 1);
  InitConnectionIDHandling();
  EXPECT_EQ(GetFreeController(), 1);
  const int slot = AllocConnection();
  SetConnectionPLCI(slot, 0x101);
  EXPECT_EQ(GetController(slot), 1);
  EXPECT_EQ(GetFreeController(), 2);
  const int other = AllocConnection();
  SetConnectionPLCI(other, 0x102);
  EXPECT_EQ(GetFreeController(), -1);
  FreeConnection(slot);
  FreeConnection(other);
}

TEST(CapiConnections, TableAndNumbers) {
  InitConnectionIDHandling();
  int slots[kCapiConnections];
  for (int& s : slots) {
    s = AllocConnection();
    ASSERT_GE(s, 0);
    EXPECT_EQ(GetConnectionPLCI(s), -1);
    EXPECT_EQ(GetConnectionNCCI(s), -1);
    EXPECT_EQ(GetController(s), -1);
    EXPECT_EQ(GetState(s), 0);
  }
  EXPECT_EQ(AllocConnection(), -1);
  EXPECT_EQ(GetState(-1), -1);
  SetCalledPartyNumber(slots[3], "123");
  const uint8_t* called = GetCalledPartyNumberStruct(slots[3]);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(called), 6),
            std::string("\x04\x80" "123\0", 6));
  EXPECT_STREQ(GetCalledPartyNumber(slots[3]), "123");
  SetCallingPartyNumber(slots[3], "");
  EXPECT_EQ(GetCallingPartyNumberStruct(slots[3])[0], 0);
  EXPECT_STREQ(GetCallingPartyNumber(slots[3]), "");
  SetCallingPartyNumber(slots[3], "42");
  // A calling number has two bytes before its digits, 0x00 and 0x80, so the length is 4 for two
  // digits; a called number has one.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(GetCallingPartyNumberStruct(slots[3])), 5),
            std::string("\x04\x00\x80" "42", 5));
  EXPECT_STREQ(GetCallingPartyNumber(slots[3]), "42");
  const uint8_t given[] = {3, 0x80, '9', '8'};
  SetCalledPartyNumberStruct(slots[4], given);
  EXPECT_STREQ(GetCalledPartyNumber(slots[4]), "98");
  SetConnectionPLCI(slots[5], 0x203);
  SetConnectionNCCI(slots[5], 0x10203);
  EXPECT_EQ(GetConnectionByPLCI(0x203), slots[5]);
  EXPECT_EQ(GetConnectionByNCCI(0x10203), slots[5]);
  EXPECT_EQ(GetNumberOfConnections(3), 1);
  for (int s : slots) FreeConnection(s);
  EXPECT_EQ(GetConnectionByPLCI(0x203), -1);
  EXPECT_GE(AllocConnection(), 0);
  InitConnectionIDHandling();
}

TEST(CapiDataQueue, CountsAndForms) {
  CDataQ q;
  uint8_t ten[10];
  for (int i = 0; i < 10; ++i) ten[i] = uint8_t('a' + i);
  const uint8_t five[] = {'v', 'w', 'x', 'y', 'z'};
  ASSERT_EQ(q.Put(ten, 10, CDataQ::kCopy), 1);
  // Without kCopy the queue keeps the pointer, so five has to live until its block is gone.
  ASSERT_EQ(q.Put(five, 5, 0), 1);
  ten[0] = 'X';  // the first block is a copy
  EXPECT_EQ(q.GetBytes(), 15u);
  EXPECT_EQ(q.GetCount(), 2u);
  const uint8_t* data = nullptr;
  uint32_t length = 0, flags = 0;
  ASSERT_EQ(q.Peek(&data, &length, &flags), 1);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(flags, CDataQ::kCopy);
  EXPECT_EQ(data[0], 'a');
  ASSERT_EQ(q.Get(), 1);
  EXPECT_EQ(q.GetBytes(), 5u);
  ASSERT_EQ(q.Peek(&data, &length, &flags), 1);
  EXPECT_EQ(data, five);  // not copied
  uint8_t out[3] = {};
  // The length goes in as the room in out and comes back as the size of the block. Three bytes are
  // copied, 5 is reported, and the block leaves the queue whole, so its last two bytes are lost.
  length = 3;
  ASSERT_EQ(q.GetCopy(out, &length, nullptr), 1);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "vwx");
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_EQ(q.Peek(&data, nullptr, nullptr), 0);
  EXPECT_EQ(data, nullptr);
  (void)q.Put(five, 5, CDataQ::kCopy);
  q.DiscardAll();
  EXPECT_EQ(q.GetCount(), 0u);
  EXPECT_EQ(q.GetBytes(), 0u);
}

}  // namespace
