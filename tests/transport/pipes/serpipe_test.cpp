// The pipe driver over one shared block mapped twice (as two processes map it), the block's
// header laid out here from the layout table (offsets 0 signature, 4 flags, 8 reason, 12 size,
// 16 read, 20 write, 24 stamp; rings of 65,536 bytes after 36 header bytes; area 0 the server's
// transmit area at 0, area 1 at 65,572): the free space less one goes in at once, transfers wrap
// at the ring's end, pending reads and writes complete in idle steps, closes deliver what waits
// and then the reason, a second client is refused, a silent peer is found, and wild indexes from
// the other side never make the driver copy outside the ring. With wake-up descriptors: a side
// that can do nothing until the other moves bytes asks to be woken (the window field, offset
// 28), and is woken once by the move that helps it, whichever side gets there first (a seam
// runs the other side between the check that found the side stuck and its request).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "memlink.h"
#include "task/zqtask_internal.h"
#include "transport/link/dlserial.h"
#include "transport/link/qvpclock.h"
#include "transport/pipes/serpipe.h"

namespace {

constexpr uint32_t kRing = 65536;
constexpr uint32_t kArea1 = 65572;
constexpr size_t kBlock = 131144;

uint32_t gNow = 1000;
uint32_t FakeNow() { return gNow; }

uint32_t Get(const uint8_t* area, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, area + offset, 4);
  return v;
}
void Put(uint8_t* area, uint32_t offset, uint32_t v) { std::memcpy(area + offset, &v, 4); }

// Whether a wake-up descriptor has been written (without taking it).
bool Woken(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

// What the seam runs the next time a side is found stuck (once).
std::function<void()> gSeamAction;
void RunSeam() {
  std::function<void()> action = std::move(gSeamAction);
  gSeamAction = nullptr;
  if (action) action();
}

// One block mapped twice: the server's view and the client's view.
class PipeDriverTest : public testing::Test {
 protected:
  void SetUp() override {
    QVPSetPipeClock(&FakeNow);
    gNow = 1000;
    fd_ = memfd_create("pipe-test", MFD_CLOEXEC);
    ASSERT_GE(fd_, 0);
    ASSERT_EQ(ftruncate(fd_, kBlock), 0);
    serverView_ = Map();
    clientView_ = Map();
    // As the server's table leaves a new pipe.
    Put(serverView_ + kArea1, 0, Sig("PipS"));
    Put(serverView_ + kArea1, 4, 1);
    Put(serverView_ + kArea1, 12, kRing);
    Put(serverView_, 0, Sig("PipC"));
    Put(serverView_, 12, kRing);
    if (wakes_) {
      serverEvent_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      clientEvent_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      ASSERT_GE(serverEvent_, 0);
      ASSERT_GE(clientEvent_, 0);
    }
    ASSERT_EQ(server_.AttachAreas(serverView_ + kArea1, serverView_, true, serverEvent_,
                                  clientEvent_),
              0);
    ASSERT_EQ(client_.AttachAreas(clientView_, clientView_ + kArea1, false, clientEvent_,
                                  serverEvent_),
              0);
  }
  void TearDown() override {
    QVPSetPipeWaitSeam(nullptr);
    gSeamAction = nullptr;
    // The drivers let go of the descriptors before they are closed.
    server_.Close(false);
    client_.Close(false);
    for (int fd : {serverEvent_, clientEvent_}) {
      if (fd >= 0) close(fd);
    }
    QVPSetPipeClock(nullptr);
    close(fd_);
  }
  uint8_t* Map() {
    void* at = mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    EXPECT_NE(at, MAP_FAILED);
    maps_.push_back(std::shared_ptr<void>(at, [](void* p) { munmap(p, kBlock); }));
    return static_cast<uint8_t*>(at);
  }
  static uint32_t Sig(const char* text) {
    uint32_t v;
    std::memcpy(&v, text, 4);
    return v;
  }
  // Writes length bytes of a pattern from the server: the status word.
  uint16_t ServerWrite(uint32_t length, uint8_t seed, std::vector<uint8_t>* keep) {
    keep->resize(length);
    for (uint32_t i = 0; i < length; ++i) (*keep)[i] = uint8_t(seed + i * 13);
    uint16_t* status = nullptr;
    EXPECT_EQ(server_.WriteMulti(keep->data(), &length, &status), 0);
    return *status;
  }
  std::vector<uint8_t> ClientRead(uint32_t length) {
    std::vector<uint8_t> got(length);
    EXPECT_EQ(client_.Read(got.data(), &length), 0);
    EXPECT_EQ(*client_.readStatus, 0);
    return got;
  }

  bool wakes_ = false;
  int serverEvent_ = -1, clientEvent_ = -1;
  int fd_ = -1;
  std::vector<std::shared_ptr<void>> maps_;
  uint8_t* serverView_ = nullptr;
  uint8_t* clientView_ = nullptr;
  CSerPipe server_;
  CSerPipe client_;
};

TEST_F(PipeDriverTest, FreeSpaceLessOneGoesInAtOnceOneMoreWaits) {
  std::vector<uint8_t> first, second;
  EXPECT_EQ(ServerWrite(kRing - 1, 1, &first), 0);
  EXPECT_EQ(Get(serverView_, 20), kRing - 1);
  EXPECT_EQ(ServerWrite(1, 9, &second), 1);  // pending: the ring is never completely full
  EXPECT_EQ(Get(serverView_, 20), kRing - 1);
  uint32_t flags = kSerOutput, extra = 0;
  EXPECT_EQ(server_.Status(&flags, &extra), 0);
  EXPECT_EQ(extra, 1u);
  EXPECT_EQ(ClientRead(100), std::vector<uint8_t>(first.begin(), first.begin() + 100));
  EXPECT_EQ(server_.Idle(), 0);
  EXPECT_EQ(*server_.writeStatus, 0);
  // The index at the ring's end after the pending byte.
  EXPECT_EQ(Get(serverView_, 20), kRing);
  std::vector<uint8_t> rest = ClientRead(kRing - 100);
  std::vector<uint8_t> want(first.begin() + 100, first.end());
  want.push_back(second[0]);
  EXPECT_EQ(rest, want);
}

TEST_F(PipeDriverTest, TransferEndingAtTheRingsEndContinuesAtItsStart) {
  std::vector<uint8_t> a, b, c;
  EXPECT_EQ(ServerWrite(65000, 3, &a), 0);
  EXPECT_EQ(ClientRead(65000), a);
  EXPECT_EQ(ServerWrite(kRing - 65000, 4, &b), 0);
  EXPECT_EQ(Get(serverView_, 20), kRing);  // left at the ring size
  EXPECT_EQ(ServerWrite(10, 5, &c), 0);
  EXPECT_EQ(Get(serverView_, 20), 10u);  // continued at the start
  std::vector<uint8_t> want = b;
  want.insert(want.end(), c.begin(), c.end());
  EXPECT_EQ(ClientRead(uint32_t(want.size())), want);
  EXPECT_EQ(Get(clientView_, 16), 10u);
}

TEST_F(PipeDriverTest, ReadOfMoreThanWaitsCompletesInALaterIdleStep) {
  std::vector<uint8_t> a, b;
  EXPECT_EQ(ServerWrite(60, 1, &a), 0);
  uint8_t got[100] = {};
  uint32_t length = 100;
  EXPECT_EQ(client_.Read(got, &length), 0);
  EXPECT_EQ(*client_.readStatus, 1);
  EXPECT_EQ(client_.Idle(), 0);
  EXPECT_EQ(*client_.readStatus, 1);
  EXPECT_EQ(ServerWrite(40, 61, &b), 0);
  EXPECT_EQ(client_.Idle(), 0);
  EXPECT_EQ(*client_.readStatus, 0);
  a.insert(a.end(), b.begin(), b.end());
  EXPECT_EQ(std::vector<uint8_t>(got, got + 100), a);
}

TEST_F(PipeDriverTest, OrderlyCloseDeliversWhatWaitsThenTheReason) {
  std::vector<uint8_t> a;
  EXPECT_EQ(ServerWrite(50, 7, &a), 0);
  server_.Close(true);
  EXPECT_EQ(client_.PipeStatus(3), 0);  // fresh, closed
  EXPECT_EQ(client_.PipeStatus(2), 0);  // bytes still wait
  EXPECT_EQ(ClientRead(50), a);
  EXPECT_EQ(client_.PipeStatus(2), 1027);  // reason 0
  // A write to the side that closed fails (the bytes would reach nobody).
  uint32_t length = 1;
  EXPECT_EQ(client_.Write(a.data(), &length), 1012);  // this side closed itself on the check
}

TEST_F(PipeDriverTest, WritesToASideThatClosedFailWithItsReason) {
  struct Case {
    uint32_t flags, reason;
    int write;
  } cases[] = {
      {3, 0, 1027},     // closed in order without a reason
      {3, 1018, 1018},  // closed with a reason
      {2, 1, 1027},     // released, with a reason that would read as "pending"
  };
  for (const Case& c : cases) {
    // The client's state, in the server's transmit area.
    Put(serverView_, 4, c.flags);
    Put(serverView_, 8, c.reason);
    uint32_t length = 4;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(server_.Write(bytes, &length), c.write) << c.reason;
  }
  // The server released the pipe (open bit clear) with an abort's code: the code at once.
  Put(serverView_ + kArea1, 4, 2);
  Put(serverView_ + kArea1, 8, 1018);
  EXPECT_EQ(client_.PipeStatus(2), 1018);
  uint32_t length = 1;
  const uint8_t byte = 0;
  EXPECT_EQ(client_.Write(&byte, &length), 1018);
}

TEST_F(PipeDriverTest, SecondClientIsRefusedAndTheFirstKeepsThePipe) {
  uint8_t* third = Map();
  CSerPipe second;
  EXPECT_EQ(second.AttachAreas(third, third + kArea1, false), 1057);
  EXPECT_EQ(Get(clientView_, 4) & 3, 1u);  // the first client's state untouched
  std::vector<uint8_t> a;
  EXPECT_EQ(ServerWrite(5, 1, &a), 0);
  EXPECT_EQ(ClientRead(5), a);
}

TEST_F(PipeDriverTest, SilentPeerIsFoundAfter3600Ticks) {
  EXPECT_EQ(client_.Idle(), 0);  // stamps at 1000
  gNow = 1000 + 3600;
  EXPECT_EQ(server_.PipeStatus(2), 0);
  EXPECT_EQ(server_.PipeStatus(3), 1);
  gNow = 1000 + 3601;
  EXPECT_EQ(server_.PipeStatus(3), 1027);
  EXPECT_EQ(server_.PipeStatus(2), 1027);
  // The server let go: the client finds the pipe dead.
  EXPECT_EQ(client_.PipeStatus(2), 1027);
  EXPECT_EQ(server_.PipeStatus(7), 1027);  // no live area left at all
}

TEST_F(PipeDriverTest, KindsAddressAndClientChecks) {
  EXPECT_EQ(client_.PipeStatus(0), 0);
  EXPECT_EQ(client_.PipeStatus(1), 0);
  EXPECT_EQ(client_.PipeStatus(9), 1017);
  char text[16];
  client_.NetAddrToStr(nullptr, text, sizeof text);
  EXPECT_STREQ(text, "Local");
  // A client whose receive area lacks its signature, or whose server side is not open.
  uint8_t* view = Map();
  Put(view, 4, 0);  // this view's client state is the first client's: clear it for the checks
  Put(view, 0, 0);
  CSerPipe bad;
  EXPECT_EQ(bad.AttachAreas(view, view + kArea1, false), 1001);
}

TEST_F(PipeDriverTest, WildIndexesAndSizesNeverCopyOutsideTheRing) {
  struct Case {
    uint32_t offset, value;
  } cases[] = {
      {16, 70000}, {20, 70000}, {16, 0xFFFFFFFF}, {20, kRing + 1}, {12, 65535}, {12, 0},
      {12, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    const uint32_t saved = Get(clientView_, c.offset);
    Put(clientView_, c.offset, c.value);
    EXPECT_EQ(CSerPipe::GetCount(clientView_), -1) << c.offset << " " << c.value;
    uint8_t got[8];
    uint32_t length = sizeof got;
    EXPECT_EQ(client_.Read(got, &length), 1012) << c.offset;
    uint32_t one = 1;
    EXPECT_EQ(server_.Write(got, &one), 1012) << c.offset;
    Put(clientView_, c.offset, saved);
  }
  // An index exactly at the ring's end is its start.
  Put(clientView_, 16, kRing);
  Put(clientView_, 20, 3);
  EXPECT_EQ(CSerPipe::GetCount(clientView_), 3);
}

TEST_F(PipeDriverTest, WriteLargerThanTheRingGoesInByParts) {
  std::vector<uint8_t> big(200000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i % 251);
  uint32_t length = uint32_t(big.size());
  uint16_t* status = nullptr;
  EXPECT_EQ(server_.WriteMulti(big.data(), &length, &status), 0);
  std::vector<uint8_t> got;
  for (int steps = 0; steps < 100 && got.size() < big.size(); ++steps) {
    EXPECT_EQ(server_.Idle(), 0);
    const int64_t waiting = CSerPipe::GetCount(clientView_);
    if (waiting > 0) {
      std::vector<uint8_t> part = ClientRead(uint32_t(waiting));
      got.insert(got.end(), part.begin(), part.end());
    }
  }
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(got == big);
}

// The same block, each side with its wake-up descriptor.
class PipeWakeTest : public PipeDriverTest {
 protected:
  PipeWakeTest() { wakes_ = true; }
  // The server's window field: its request to be woken.
  uint32_t ServerAsks() const { return Get(serverView_ + kArea1, 28); }
  uint32_t ClientAsks() const { return Get(clientView_, 28); }
  // Fills the client's ring to the free space less one and leaves a write of 232 pending.
  void FillAndWait(std::vector<uint8_t>* first, std::vector<uint8_t>* second) {
    ASSERT_EQ(ServerWrite(kRing - 1, 1, first), 0);
    ASSERT_EQ(ServerWrite(232, 9, second), 1);
  }
};

TEST_F(PipeWakeTest, WriterOnAFullRingSleepsUntilTheReaderHasTakenHalfOfIt) {
  std::vector<uint8_t> first, second;
  FillAndWait(&first, &second);
  EXPECT_EQ(server_.Idle(), 0);
  EXPECT_EQ(*server_.writeStatus, 1);
  EXPECT_NE(ServerAsks(), 0u);
  EXPECT_TRUE(server_.WaitsForInput());
  // Reads that leave the ring at least half full make room, but the sleeping writer is left
  // alone until there is more.
  std::vector<uint8_t> got = ClientRead(1024);
  got.resize(kRing / 2 - 1);
  uint32_t length = kRing / 2 - 1 - 1024;
  ASSERT_EQ(client_.Read(got.data() + 1024, &length), 0);
  EXPECT_EQ(CSerPipe::GetCount(clientView_), int64_t(kRing / 2));
  EXPECT_FALSE(Woken(serverEvent_));
  EXPECT_NE(ServerAsks(), 0u);
  // The read that leaves it less than half full wakes the writer, once.
  got.resize(kRing / 2);
  uint32_t one = 1;
  ASSERT_EQ(client_.Read(got.data() + kRing / 2 - 1, &one), 0);
  EXPECT_TRUE(Woken(serverEvent_));
  EXPECT_EQ(ServerAsks(), 0u);
  EXPECT_FALSE(server_.WaitsForInput());  // a wake-up is on its way
  // The idle wait sees the wake-up; the writer's next step takes it and finishes the write.
  ZQTaskIdleWait(1000);
  EXPECT_EQ(server_.Idle(), 0);
  EXPECT_EQ(*server_.writeStatus, 0);
  EXPECT_FALSE(Woken(serverEvent_));
  EXPECT_EQ(got, std::vector<uint8_t>(first.begin(), first.begin() + kRing / 2));
  std::vector<uint8_t> rest = ClientRead(kRing - 1 - kRing / 2 + 232);
  std::vector<uint8_t> want(first.begin() + kRing / 2, first.end());
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(rest, want);
}

// The other side moves its bytes between the check that finds this side stuck and the request to
// be woken: it sees no request and wakes no one, and this side, looking again after its request,
// does not sleep.
TEST_F(PipeWakeTest, AMoveJustBeforeTheRequestKeepsTheSideAwake) {
  struct Case {
    const char* name;
    bool writer;  // the server's write waits for room (else the client's read for bytes)
  } cases[] = {{"writer on a full ring", true}, {"reader of more than waits", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    std::vector<uint8_t> first, second, drained(kRing - 1);
    uint8_t got[100] = {};
    if (c.writer) {
      FillAndWait(&first, &second);
      gSeamAction = [&] {
        uint32_t length = kRing - 1;
        ASSERT_EQ(client_.Read(drained.data(), &length), 0);
      };
    } else {
      ASSERT_EQ(ServerWrite(60, 1, &first), 0);
      uint32_t length = 100;
      ASSERT_EQ(client_.Read(got, &length), 0);
      ASSERT_EQ(*client_.readStatus, 1);
      gSeamAction = [&] { ASSERT_EQ(ServerWrite(40, 61, &second), 0); };
    }
    QVPSetPipeWaitSeam(&RunSeam);
    CSerPipe& stuck = c.writer ? server_ : client_;
    const int stuckEvent = c.writer ? serverEvent_ : clientEvent_;
    EXPECT_EQ(stuck.Idle(), 0);
    EXPECT_FALSE(gSeamAction);  // the seam ran
    EXPECT_FALSE(Woken(stuckEvent));
    EXPECT_FALSE(stuck.WaitsForInput());
    EXPECT_EQ(stuck.Idle(), 0);
    if (c.writer) {
      EXPECT_EQ(*server_.writeStatus, 0);
      EXPECT_EQ(drained, first);
      EXPECT_EQ(ClientRead(232), second);
    } else {
      EXPECT_EQ(*client_.readStatus, 0);
      first.insert(first.end(), second.begin(), second.end());
      EXPECT_EQ(std::vector<uint8_t>(got, got + 100), first);
    }
  }
}

TEST_F(PipeWakeTest, ReaderIsWokenByBytesOnlyWhileItAsks) {
  // A reader with bytes still waiting asks for nothing: writes to it post no wake-up.
  std::vector<uint8_t> a, b, c;
  ASSERT_EQ(ServerWrite(10, 1, &a), 0);
  EXPECT_EQ(client_.Idle(), 0);
  EXPECT_EQ(ClientAsks(), 0u);
  EXPECT_FALSE(client_.WaitsForInput());
  ASSERT_EQ(ServerWrite(10, 2, &b), 0);
  EXPECT_FALSE(Woken(clientEvent_));
  // Once it has taken everything, it asks; the next write wakes it.
  ClientRead(20);
  EXPECT_EQ(client_.Idle(), 0);
  EXPECT_NE(ClientAsks(), 0u);
  EXPECT_TRUE(client_.WaitsForInput());
  ASSERT_EQ(ServerWrite(5, 3, &c), 0);
  EXPECT_TRUE(Woken(clientEvent_));
  EXPECT_EQ(ClientAsks(), 0u);
  EXPECT_FALSE(client_.WaitsForInput());
  EXPECT_EQ(ClientRead(5), c);
}

// Two stream links over the pipe: the sender's link, whose write waits for room on a full ring,
// sleeps (it waits for input) instead of stepping on, and is woken once the receiver has taken
// half of the ring; every record arrives, in order.
TEST_F(PipeWakeTest, StreamLinkWaitsWhileItsWriteWaitsForRoom) {
  memlink::gNow = 5000;
  const tQVPTickSource previous = QVPSetTickSource(&memlink::Now);
  {
    CDLStrm sender, receiver;
    ASSERT_EQ(memlink::Configure(sender, "QVPWINSZ 32 QVP2 1 QVPENCRYPT 0"), 0);
    ASSERT_EQ(memlink::Configure(receiver, "QVPWINSZ 32 QVP2 1 QVPENCRYPT 0"), 0);
    sender.AttachDriver(&server_, true);
    receiver.AttachDriver(&client_, true);
    const int code = memlink::CarrierCode();
    uint8_t record[kQVPRecordSize] = {};
    uint32_t sent = 0;
    // Records until the ring is full and a write waits, then a few behind it.
    for (int behind = 0; behind < 8 && sent < 100000; ++sent) {
      std::memcpy(record, &sent, 4);
      ASSERT_EQ(sender.XmitPacket(code, -1, record, nullptr, 0, 0, 0), 0);
      if (*server_.writeStatus == 1) ++behind;
    }
    ASSERT_EQ(*server_.writeStatus, 1);
    EXPECT_GT(CSerPipe::GetCount(clientView_), int64_t(kRing - 300));
    EXPECT_TRUE(sender.WaitsForInput());
    uint32_t expected = 0;
    bool woken = false;
    for (int steps = 0; steps < 1000000 && expected < sent; ++steps) {
      int got = 0, reply = 0;
      ASSERT_EQ(receiver.RcvPacket(&got, record, &reply), 0);
      if (got == code) {
        uint32_t value = 0;
        std::memcpy(&value, record, 4);
        ASSERT_EQ(value, expected);
        ++expected;
      }
      if (!woken) {
        // Left asleep until the ring is less than half full.
        woken = Woken(serverEvent_);
        if (!woken) ASSERT_GE(CSerPipe::GetCount(clientView_), int64_t(kRing / 2));
        continue;
      }
      ASSERT_EQ(sender.Idle(), 0);
    }
    EXPECT_TRUE(woken);
    EXPECT_EQ(expected, sent);
    EXPECT_EQ(*server_.writeStatus, 0);
    sender.AttachDriver(nullptr, false);
    receiver.AttachDriver(nullptr, false);
  }
  QVPSetTickSource(previous);
}

}  // namespace
