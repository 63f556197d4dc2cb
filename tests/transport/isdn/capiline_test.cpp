/*
 * Runs CZQCapiLine against FakeCapi, which plays the CAPI controller. A test queues confirmations
 * and indications on the fake, but they take effect only when Idle pumps them, so the usual order
 * is queue, Idle, then check the state. What the line sends in return is recorded by the fake and
 * looked up by command and subcommand. Each test makes the fake before its lines, so it outlives
 * them. Reads and writes report through a status word that the line keeps updating during later
 * Idle calls.
 */
#include "transport/isdn/capiline.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/transport/isdn/fakecapi.h"
#include "tests/transport/porttest.h"

namespace {

// The low byte is the controller, 1, and the next byte numbers the call on it. The tests below
// build other calls in the same way: 0x302 is call 3 on controller 2.
constexpr uint32_t kPLCI = 0x101;
// The same call with the number of its data connection in the upper 16 bits.
constexpr uint32_t kNCCI = 0x10101;

// Gives null when no such message was sent, so a test asserts on the result before it reads the
// fields.
const FakeCapi::Sent* LastOf(const FakeCapi& capi, uint8_t command, uint8_t subcommand) {
  auto found = capi.Find(command, subcommand);
  return found.empty() ? nullptr : found.back();
}

// Drives an incoming call on line to Connected (the caller's number struct given).
void Answer(FakeCapi& capi, CZQCapiLine& line, const std::string& caller = "") {
  // Accepting has to come first, as a line that does not accept refuses the call.
  ASSERT_EQ(line.AcceptCalls(true), 0);
  capi.Confirm(CAPI_LISTEN, 1);
  // The 9 is the message number, which the line has to repeat in its response.
  capi.Indicate(CAPI_CONNECT, kPLCI, [&](_cmsg& m) {
    m.CIPValue = 2;
    // The number is a CAPI struct: a length byte, then that many bytes. An empty string here means
    // that no struct is given.
    m.CallingPartyNumber =
        caller.empty() ? nullptr : reinterpret_cast<unsigned char*>(const_cast<char*>(caller.data()));
  }, 9);
  capi.Indicate(CAPI_CONNECT_ACTIVE, kPLCI);
  capi.Indicate(CAPI_CONNECT_B3, kNCCI);
  capi.Indicate(CAPI_CONNECT_B3_ACTIVE, kNCCI);
  // Five messages are queued above and Idle takes at most six in one step, so a single call
  // reaches Connected. With more than one further message here, a second Idle would be needed.
  ASSERT_EQ(line.Idle(), 0);
  ASSERT_EQ(line.GetState(), kCapiConnected);
}

TEST(CapiLine, IncomingCallAnsweredAndCallerID) {
  FakeCapi capi;
  CZQCapiLine line;
  ASSERT_EQ(line.Init("TESTLINE", 0), 0);  // any case
  // The name is the controller's own spelling, not the one passed to Init.
  EXPECT_STREQ(line.GetName(), "Testline");
  // Length 5, two leading bytes, then the digits. The literal is split because the hex escape
  // would otherwise take the digits 123 as its own.
  const std::string caller("\x05\x21\x83" "123", 6);
  Answer(capi, line, caller);
  const FakeCapi::Sent* listen = LastOf(capi, CAPI_LISTEN, CAPI_REQ);
  ASSERT_NE(listen, nullptr);
  EXPECT_EQ(listen->m.InfoMask, 0x1FFF03FFu);
  // Bit 2 is set, which admits calls with CIP value 2, the value Answer uses.
  EXPECT_EQ(listen->m.CIPmask, 4u);
  const FakeCapi::Sent* resp = LastOf(capi, CAPI_CONNECT, CAPI_RESP);
  ASSERT_NE(resp, nullptr);
  EXPECT_EQ(resp->m.Reject, 0);
  EXPECT_EQ(resp->m.Messagenumber, 9);
  EXPECT_EQ(resp->m.adr.adrPLCI, kPLCI);
  EXPECT_EQ(resp->m.B1protocol, 0);
  EXPECT_NE(LastOf(capi, CAPI_CONNECT_ACTIVE, CAPI_RESP), nullptr);
  EXPECT_EQ(LastOf(capi, CAPI_CONNECT_B3, CAPI_REQ), nullptr);  // the caller asks for B3
  ASSERT_NE(LastOf(capi, CAPI_CONNECT_B3, CAPI_RESP), nullptr);
  EXPECT_EQ(LastOf(capi, CAPI_CONNECT_B3, CAPI_RESP)->m.Reject, 0);
  EXPECT_NE(LastOf(capi, CAPI_CONNECT_B3_ACTIVE, CAPI_RESP), nullptr);
  char id[32];
  EXPECT_EQ(line.GetCallerID(id, sizeof id), 4u);
  // The first byte after the length, 0x21, is kept as the character "!", the second, 0x83, is left
  // out, and the digits follow.
  EXPECT_STREQ(id, "!123");
  // The result is the full length even when the buffer is too small; the text is cut to 2
  // characters and a terminator.
  EXPECT_EQ(line.GetCallerID(id, 3), 4u);
  EXPECT_STREQ(id, "!1");
  EXPECT_EQ(line.GetPLCI(), int32_t(kPLCI));
  EXPECT_EQ(line.GetNCCI(), int32_t(kNCCI));
}

// A calling party number whose length byte claims more than the message holds gives no caller
// id rather than bytes from behind the message.
TEST(CapiLine, OverlongCallerNumberIsCut) {
  FakeCapi capi;
  CZQCapiLine line;
  ASSERT_EQ(line.Init(1), 0);
  ASSERT_EQ(line.AcceptCalls(true), 0);
  _cmsg m;
  // Zeroed so that the number structs are null and are encoded as empty ones.
  std::memset(&m, 0, sizeof m);
  (void)capi_cmsg_header(&m, 7, CAPI_CONNECT, CAPI_IND, 1, kPLCI);
  std::vector<uint8_t> raw(256);
  (void)capi_cmsg2message(&m, raw.data());
  // Cuts the buffer to the length in the message's own header, so bytes past the message do not
  // count as part of it.
  raw.resize(CAPIMSG_LEN(raw.data()));
  // The CIP value (2 bytes) behind the 12-byte header, then the called and the calling number.
  ASSERT_GT(raw.size(), 16u);
  // Bytes 12 and 13 are the CIP value and byte 14 is the empty called number, so byte 15 is the
  // length of the calling number. It now claims 200 bytes that are not there.
  raw[15] = 200;
  capi.QueueRaw(raw);
  ASSERT_EQ(line.Idle(), 0);
  char id[32];
  EXPECT_EQ(line.GetCallerID(id, sizeof id), 0u);
  // Only the caller's number is lost; the call itself is still taken.
  EXPECT_EQ(line.GetState(), kCapiDConnectPending);
}

TEST(CapiLine, ReadSpansBlocksAndWaits) {
  FakeCapi capi;
  CZQCapiLine line;
  ASSERT_EQ(line.Init(1), 0);
  Answer(capi, line);
  capi.Data(kNCCI, "abcd");
  capi.Data(kNCCI, "efghijkl");
  capi.Data(kNCCI, "");
  ASSERT_EQ(line.Idle(), 0);
  EXPECT_EQ(capi.Find(CAPI_DATA_B3, CAPI_RESP).size(), 3u);  // the empty block is answered too
  uint8_t buffer[32] = {};
  // Starts at a value that the line does not use here, so the 0 below must have been written by
  // Read.
  uint16_t done = 9;
  // Ten bytes come from two blocks, all of "abcd" and six of the next eight, which leaves "kl".
  ASSERT_EQ(line.Read(buffer, 10, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 10), "abcdefghij");
  uint32_t available = 0, pending = 7;
  line.GetCount(&available, &pending);
  EXPECT_EQ(available, 2u);
  EXPECT_EQ(pending, 0u);
  // Too little: the read waits with its progress.
  ASSERT_EQ(line.Read(buffer, 5, &done), 0);
  EXPECT_EQ(done, 1);
  uint16_t other = 0;
  // A second read is refused while the first still waits.
  EXPECT_EQ(line.Read(buffer, 1, &other), ceProgramError);
  ASSERT_EQ(line.Idle(), 0);
  EXPECT_EQ(done, 1);
  // Three of these bytes complete "klmno"; "pq" stays for the next read.
  capi.Data(kNCCI, "mnopq");
  ASSERT_EQ(line.Idle(), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "klmno");
  line.GetCount(&available, nullptr);
  EXPECT_EQ(available, 2u);
}

TEST(CapiLine, PumpTakesSixMessagesAStep) {
  FakeCapi capi;
  CZQCapiLine line;
  ASSERT_EQ(line.Init(1), 0);
  Answer(capi, line);
  for (int i = 0; i < 8; ++i) capi.Data(kNCCI, "x");
  ASSERT_EQ(line.Idle(), 0);
  // Eight blocks less the six of one step. Answer has already emptied the queue of its own
  // messages.
  EXPECT_EQ(capi.Waiting(), 2u);
  ASSERT_EQ(line.Idle(), 0);
  EXPECT_EQ(capi.Waiting(), 0u);
}

TEST(CapiLine, OneWriteAtATime) {
  FakeCapi capi;
  CZQCapiLine line;
  ASSERT_EQ(line.Init(1), 0);
  Answer(capi, line);
  static uint8_t data[2049] = {'h', 'i'};
  uint16_t done = 9;
  // One byte more than the 2048 that a block may hold.
  EXPECT_EQ(line.Write(data, 2049, &done), ceParameter);
  ASSERT_EQ(line.Write(data, 2, &done), 0);
  // The status is 1 until the controller confirms the block, and the bytes count as pending for
  // the same time.
  EXPECT_EQ(done, 1);
  uint32_t pending = 0;
  line.GetCount(nullptr, &pending);
  EXPECT_EQ(pending, 2u);
  EXPECT_EQ(capi.Last()->data, "hi");
  EXPECT_EQ(capi.Last()->m.adr.adrNCCI, kNCCI);
  uint16_t second = 0;
  EXPECT_EQ(line.Write(data, 2, &second), ceProgramError);
  capi.Confirm(CAPI_DATA_B3, kNCCI);
  ASSERT_EQ(line.Idle(), 0);
  EXPECT_EQ(done, 0);
  ASSERT_EQ(line.Write(data, 2, &done), 0);
  capi.Confirm(CAPI_DATA_B3, kNCCI, 0x3008);
  ASSERT_EQ(line.Idle(), 0);
  // A confirmation with an error ends the write too, and its code becomes the status.
  EXPECT_EQ(done, 0x3008);
  // Now the sending itself fails. Write returns the error at once and leaves neither a status of 1
  // nor pending bytes, which would block the next write.
  capi.putError = 0x1101;
  EXPECT_EQ(line.Write(data, 2, &done), 0x1101);
  EXPECT_EQ(done, 0);
  line.GetCount(nullptr, &pending);
  EXPECT_EQ(pending, 0u);
}

TEST(CapiLine, RefusedCallsAndRouting) {
  FakeCapi capi;
  capi.controllers = 2;
  {
    // No line on controller 2: the default handler refuses.
    CZQCapiLine line;
    ASSERT_EQ(line.Init(1), 0);
    ASSERT_EQ(line.AcceptCalls(true), 0);
    // Controller 2, on which no line was opened.
    capi.Indicate(CAPI_CONNECT, 0x102);
    capi.Indicate(CAPI_DISCONNECT, 0x302);
    capi.Indicate(CAPI_INFO, 0x302);
    ASSERT_EQ(line.Idle(), 0);
    const FakeCapi::Sent* resp = LastOf(capi, CAPI_CONNECT, CAPI_RESP);
    ASSERT_NE(resp, nullptr);
    // 2 turns the call down, where 0 accepts it.
    EXPECT_EQ(resp->m.Reject, 2);
    EXPECT_EQ(resp->m.adr.adrPLCI, 0x102u);
    EXPECT_NE(LastOf(capi, CAPI_DISCONNECT, CAPI_RESP), nullptr);
    EXPECT_NE(LastOf(capi, CAPI_INFO, CAPI_RESP), nullptr);
    EXPECT_EQ(line.GetState(), kCapiDisconnected);
  }
  {
    // A listed line that does not accept refuses.
    CZQCapiLine line;
    ASSERT_EQ(line.Init(1), 0);
    ASSERT_EQ(line.AcceptCalls(true), 0);
    ASSERT_EQ(line.AcceptCalls(false), 0);
    // Ceasing to accept is itself a listen request, with an empty mask.
    EXPECT_EQ(LastOf(capi, CAPI_LISTEN, CAPI_REQ)->m.InfoMask, 0u);
    capi.Indicate(CAPI_CONNECT, 0x201);
    ASSERT_EQ(line.Idle(), 0);
    EXPECT_EQ(LastOf(capi, CAPI_CONNECT, CAPI_RESP)->m.Reject, 2);
  }
  {
    // Two lines without PLCI on one controller: the one added last gets the call.
    CZQCapiLine first, second;
    ASSERT_EQ(first.Init(1), 0);
    ASSERT_EQ(second.Init(1), 0);
    ASSERT_EQ(first.AcceptCalls(true), 0);
    ASSERT_EQ(second.AcceptCalls(true), 0);
    capi.Indicate(CAPI_CONNECT, 0x301);
    // Pumping through one line serves the others as well: the call goes to second although first
    // is the one that runs.
    ASSERT_EQ(first.Idle(), 0);
    EXPECT_EQ(second.GetPLCI(), 0x301);
    // -1 means that the line has no call.
    EXPECT_EQ(first.GetPLCI(), -1);
  }
}

TEST(CapiLine, PlacedCallAndHangUp) {
  FakeCapi capi;
  CZQCapiLine line;
  ASSERT_EQ(line.Init(1), 0);
  // The protocols travel in the connect request, so they have to be set before the call is placed.
  line.SetBProtocols(0, 1, 0);
  ASSERT_EQ(line.PlaceCall("5551234", nullptr), 0);
  const FakeCapi::Sent* req = LastOf(capi, CAPI_CONNECT, CAPI_REQ);
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->m.CIPValue, 2);
  EXPECT_EQ(req->m.B2protocol, 1);
  // The length 8 covers the byte 0x80 and seven digits, nine bytes with the length itself.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(req->m.CalledPartyNumber), 9),
            std::string("\x08\x80" "5551234", 9));
  EXPECT_TRUE(line.CallPending());
  // The confirmation brings the PLCI, by which the line recognises the later indications.
  capi.Confirm(CAPI_CONNECT, kPLCI);
  capi.Indicate(CAPI_CONNECT_ACTIVE, kPLCI);
  ASSERT_EQ(line.Idle(), 0);
  EXPECT_FALSE(line.CallPending());
  EXPECT_EQ(line.GetState(), kCapiDConnected);
  // The caller's side opens the data connection itself once the call is active; an answering line
  // waits for it.
  const FakeCapi::Sent* b3 = LastOf(capi, CAPI_CONNECT_B3, CAPI_REQ);
  ASSERT_NE(b3, nullptr);
  EXPECT_EQ(b3->m.adr.adrPLCI, kPLCI);
  capi.Confirm(CAPI_CONNECT_B3, kNCCI);
  capi.Indicate(CAPI_CONNECT_B3_ACTIVE, kNCCI);
  ASSERT_EQ(line.Idle(), 0);
  EXPECT_EQ(line.GetState(), kCapiConnected);
  // Hang-up: B3 first, then the call.
  ASSERT_EQ(line.Close(), 0);
  EXPECT_EQ(capi.Last()->m.Command, CAPI_DISCONNECT_B3);
  EXPECT_EQ(line.GetState(), kCapiBDisconnectPending);
  const size_t before = capi.sent.size();
  EXPECT_EQ(line.Close(), 0);  // already closing
  EXPECT_EQ(capi.sent.size(), before);
  capi.Confirm(CAPI_DISCONNECT_B3, kNCCI);
  capi.Indicate(CAPI_DISCONNECT_B3, kNCCI, [](_cmsg& m) { m.Reason_B3 = 0x3301; });
  ASSERT_EQ(line.Idle(), 0);
  // The line ends the call by itself during Idle, once the data connection is reported down.
  EXPECT_EQ(LastOf(capi, CAPI_DISCONNECT, CAPI_REQ)->m.adr.adrPLCI, kPLCI);
  capi.Confirm(CAPI_DISCONNECT, kPLCI);
  capi.Indicate(CAPI_DISCONNECT, kPLCI, [](_cmsg& m) { m.Reason = 0x3490; });
  ASSERT_EQ(line.Idle(), 0);
  EXPECT_EQ(line.GetState(), kCapiDisconnected);
  // The reason is that of the call, not the 0x3301 given for the data connection.
  EXPECT_EQ(line.DisconnectReason(), 0x3490);
  EXPECT_NE(LastOf(capi, CAPI_DISCONNECT, CAPI_RESP), nullptr);
}

TEST(CapiLine, RefusedConnectAndBadInput) {
  FakeCapi capi;
  CZQCapiLine line;
  EXPECT_EQ(line.Close(), ceNoLine);
  ASSERT_EQ(line.Init(1), 0);
  ASSERT_EQ(line.PlaceCall("1", nullptr), 0);
  // A refused call never gets a PLCI, so the confirmation carries only controller 1.
  capi.Confirm(CAPI_CONNECT, 1, 0x2003);
  ASSERT_EQ(line.Idle(), 0);
  EXPECT_TRUE(line.CallRefused());
  EXPECT_FALSE(line.CallPending());
  EXPECT_EQ(line.GetState(), kCapiDisconnected);

  CZQCapiLine other;
  ASSERT_EQ(other.Init(1), 0);
  // Collects printed lines from here on, so it must exist before the call that reports its error.
  porttest::Lines printed;
  EXPECT_EQ(other.PlaceCall(std::string(81, '1').c_str(), nullptr), ceParameter);
  bool closing = false;
  (void)other.GetState(nullptr, &closing);
  // A number that is too long also leaves the line marked as closing.
  EXPECT_TRUE(closing);
  bool reported = false;
  for (const std::string& l : printed.lines) reported |= l.find(" ceParameter") != std::string::npos;
  EXPECT_TRUE(reported);
  CZQCapiLine missing;
  EXPECT_EQ(missing.Init("no such controller", 0), ceNotFound);
}

TEST(CapiLine, StateNamesAndEnumeration) {
  EXPECT_STREQ(CZQCapiLine::GetStateName(4), "Connected");
  EXPECT_STREQ(CZQCapiLine::GetStateName(6), "D_DisconnectPending");
  EXPECT_STREQ(CZQCapiLine::GetStateName(9), "unknown state 9");
  FakeCapi capi;
  capi.controllers = 3;
  CZQCapiSystem system;
  EXPECT_EQ(system.EnumLines(nullptr, nullptr), ceParameter);
  std::vector<int32_t> calls;
  // Returning 0 asks for the next line. The end is announced by one more call with a null line,
  // recorded here as -100.
  auto proc = [](CZQCapiLine* line, int32_t count, void* user) {
    static_cast<std::vector<int32_t>*>(user)->push_back(line != nullptr ? count : -100);
    return 0;
  };
  // The callback accepted none of the three lines, so the search ends with not found.
  EXPECT_EQ(system.EnumLines(proc, &calls), ceNotFound);
  EXPECT_EQ(calls, (std::vector<int32_t>{0, 1, 2, -100}));
  CZQCapiLine line;
  ASSERT_EQ(line.Init(2), 0);
  uint16_t channels = 0;
  EXPECT_EQ(line.GetChannels(&channels), 0);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(line.GetChannels(nullptr), ceParameter);
}

}  // namespace

namespace {

// A message the controller never sends is dropped without decoding; one that is neither
// confirmation nor indication ends the pump's pass.
TEST(CapiLine, PumpDropsForeignMessages) {
  FakeCapi capi;
  CZQCapiLine line;
  ASSERT_EQ(line.Init(1), 0);
  ASSERT_EQ(line.AcceptCalls(true), 0);
  // A bare 12-byte header, low bytes first: length 12, application 7, command, subcommand, message
  // number 0 and controller 1.
  std::vector<uint8_t> listenInd = {12, 0, 7, 0, CAPI_LISTEN, CAPI_IND, 0, 0, 1, 0, 0, 0};
  std::vector<uint8_t> unknown = {12, 0, 7, 0, 0x77, CAPI_IND, 0, 0, 1, 0, 0, 0};
  std::vector<uint8_t> request = {12, 0, 7, 0, CAPI_CONNECT, CAPI_REQ, 0, 0, 1, 0, 0, 0};
  capi.QueueRaw(listenInd);
  capi.QueueRaw(unknown);
  capi.Indicate(CAPI_CONNECT, kPLCI);
  capi.QueueRaw(request);
  capi.Indicate(CAPI_CONNECT_ACTIVE, kPLCI);
  // The two foreign messages are dropped, the call is taken, and the request ends the pass. That
  // makes four messages, under the limit of six, so it is the request that leaves the last one
  // waiting.
  ASSERT_EQ(line.Idle(), 0);
  EXPECT_EQ(line.GetState(), kCapiDConnectPending);
  EXPECT_EQ(capi.Waiting(), 1u);
  // The stop holds for that pass only; the next one goes on with the message behind the request.
  ASSERT_EQ(line.Idle(), 0);
  EXPECT_EQ(line.GetState(), kCapiDConnected);
}

}  // namespace
