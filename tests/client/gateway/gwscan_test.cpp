// The gateway client's scan against a scripted peer on an in-process pipe pair, with a builder
// that records what it is handed: the order of the typed folders, the open-next requests with
// their indexes and flags, the parts as the builder sees them (envelope first, one part per
// name, bodies in pieces of at most 232 bytes), attachments downloaded one after the other, the
// confirmation (delete in the mailbox, mark read elsewhere or under the read option), and the
// faults: a lying byte count or name count, a peer closing an item, a refused folder, a failed
// attachment, the link dropped mid-download (nothing confirmed) and the object list the session
// monitor shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "base/time/zqtimezone.h"
#include "client/gateway/gwclient.h"
#include "client/gateway/gwscan.h"
#include "tests/client/gateway/gwpeer.h"
#include "protocol/qvpname.h"
#include "protocol/qvprecord.h"
#include "tests/transport/porttest.h"
#include "transport/port/portapi.h"
#include "transport/port/portglue.h"

namespace {

using namespace gwpeer;

// What the builder was handed.
struct Part {
  int16_t objID;
  int16_t type;
  uint16_t index;
  Record bytes;
};
struct Item {
  int16_t objID;
  std::vector<Part> parts;
  int result = -100;  // the end's result; -100 while open
};
std::vector<Item> gItems;
int gTakeIn = 0;  // what the builder's end answers

int Construct(tGCB*, const uint8_t* openReply, void** builder) {
  gItems.push_back(Item{int16_t(ZQGetLE16(openReply + 4)), {}, -100});
  *builder = reinterpret_cast<void*>(gItems.size());
  return 0;
}
void HandlePart(void* builder, const uint8_t* part) {
  Item& item = gItems[reinterpret_cast<size_t>(builder) - 1];
  item.parts.push_back(Part{int16_t(ZQGetLE16(part)), int16_t(ZQGetLE16(part + 2)),
                            ZQGetLE16(part + 4), Record(part, part + kQVPRecordSize)});
}
int Destruct(void* builder, int result) {
  if (builder == nullptr) return -1;
  gItems[reinterpret_cast<size_t>(builder) - 1].result = result;
  return result == 0 ? gTakeIn : result;
}

class GatewayScan : public ::testing::Test, public gwpeer::Peer {
 protected:
  void SetUp() override {
    gGWClientTicks = Ticks;
    gItems.clear();
    gTakeIn = 0;
    InstallGatewayScan();
    tGWBuilderServices builder;
    builder.objConstructor = Construct;
    builder.objHandlePart = HandlePart;
    builder.objDestructor = Destruct;
    SetGWBuilderServices(builder);
  }
  void TearDown() override {
    ClosePeer();
    SetGWScanServices(tGWScanServices{});
    SetGWBuilderServices(tGWBuilderServices{});
    gGWClientTicks = nullptr;
  }
  // The mailbox's first item (object 40) with one attachment whose download was asked for.
  void FirstItemDownloading() {
    Start(kGWOptMailbox);
    TypedOpen(1, kMailbox);
    ExpectOpenNext(kMailbox, 0);
    Send(63, OpenReply(0, 0, 4, 40));
    Send(8, AttachRecord(40, 0, "a.txt"));
    Expect(22, 40, 0, 40);
  }
};

// A builder that flushes what it took in: the flushes asked for, with how many items had ended
// by then, and what they answer.
std::vector<size_t> gFlushes;
int gFlushAnswer = 0;
int FlushTaken(tGCB*) {
  gFlushes.push_back(gItems.size());
  return gFlushAnswer;
}

class GatewayScanFlushed : public GatewayScan {
 protected:
  void SetUp() override {
    GatewayScan::SetUp();
    gFlushes.clear();
    gFlushAnswer = 0;
    tGWBuilderServices builder;
    builder.objConstructor = Construct;
    builder.objHandlePart = HandlePart;
    builder.objDestructor = Destruct;
    builder.flushTaken = FlushTaken;
    SetGWBuilderServices(builder);
    gGWConfirmBatch = kBatch;
  }
  void TearDown() override {
    gGWConfirmBatch = kGWConfirmBatch;
    GatewayScan::TearDown();
  }
  // Fewer than the pipe's transmit slots: the scan sends a batch before the peer answers.
  static constexpr int kBatch = 3;
  // The mailbox's items 0 .. count-1, each taken in and closed, the scan asking for the next.
  void Items(int count) {
    Start(kGWOptMailbox);
    TypedOpen(1, kMailbox);
    for (int i = 0; i < count; ++i) {
      ExpectOpenNext(kMailbox, i);
      SimpleItem(i, 40 + i);
      Expect(12, 40 + i);
    }
    ExpectOpenNext(kMailbox, count);
  }
};

std::vector<int16_t> Types(const Item& item) {
  std::vector<int16_t> out;
  for (const Part& p : item.parts) out.push_back(p.type);
  return out;
}

// The mailbox alone: the desktop, typed folder 1, its items from index 0; a taken-in item is
// deleted on the peer and closed; after the last the mailbox and the desktop are closed and the
// run logs out. The builder sees subject, sender and envelope before the first name.
TEST_F(GatewayScan, TheMailboxItemsAreTakenInAndDeleted) {
  Start(kGWOptMailbox);
  TypedOpen(1, kMailbox);
  ExpectOpenNext(kMailbox, 0);
  SimpleItem(0, 40);
  Expect(11, kMailbox, 1, 0);  // delete item 0
  Expect(12, 40);
  ExpectOpenNext(kMailbox, 1);
  SimpleItem(3, 41);
  Expect(11, kMailbox, 1, 3);
  Expect(12, 41);
  ExpectEnd(4);
  ASSERT_EQ(gItems.size(), 2u);
  const Item& item = gItems[0];
  EXPECT_EQ(item.result, 0);
  ASSERT_EQ(Types(item), (std::vector<int16_t>{9, 8, 3, 4, 6}));
  EXPECT_EQ(PText(item.parts[0].bytes.data() + 8), "Greetings");
  EXPECT_EQ(PText(item.parts[1].bytes.data() + 8 + 14), "Ann Peer");
  EXPECT_EQ(ZQGetLE16(item.parts[1].bytes.data() + 8), 0x0002);
  const uint8_t* envelope = item.parts[2].bytes.data() + 8;
  EXPECT_EQ(ZQGetLE32(envelope), uint32_t(1000 + ZQGetTimeZone()));  // the peer's zone 0
  EXPECT_EQ(ZQGetLE32(envelope + 32), 0x01020304u);
  EXPECT_EQ(envelope[36], 0xAA);
  EXPECT_EQ(envelope[37], 0xBB);
  EXPECT_EQ(ZQGetLE16(envelope + 38), 0x0506);
  EXPECT_EQ(PText(item.parts[3].bytes.data() + 8 + 14), "Bob");
  EXPECT_EQ(ZQGetLE16(item.parts[4].bytes.data() + 8), 0x8000 | 5);
  int result = -1;
  EXPECT_EQ(GatewayStatus(gcb_, &result), kGWCLogoutSent);
  Send(5, Blank());
  EXPECT_EQ(GatewayStatus(gcb_, &result), kGWCOver);
  EXPECT_EQ(result, 0);
}

// Under the read option a mailbox item is marked read (update of state 15), not deleted; an
// item the builder refuses is neither, and is closed all the same.
TEST_F(GatewayScan, ConfirmationByOptionAndRefusal) {
  Start(kGWOptMailbox | kGWOptConfirmRead);
  // The size limit (bytes) goes out in kilobytes with every open-next request.
  GatewaySetFilters(gcb_, 10 * 1024 + 5);
  TypedOpen(1, kMailbox);
  Packet open = Next();
  ASSERT_EQ(open.code, 63);
  EXPECT_EQ(open.W(8), 0x40 | 0x10 | 0x08);
  EXPECT_EQ(PText(open.record.data() + 14), "SZ 10");
  sent_.insert(sent_.begin(), open);
  ExpectOpenNext(kMailbox, 0);
  SimpleItem(0, 40);
  Expect(9, kMailbox, 15, 0);
  Expect(12, 40);
  ExpectOpenNext(kMailbox, 1);
  gTakeIn = 2008;
  SimpleItem(1, 41);
  Expect(12, 41);  // no confirmation
  ExpectEnd(2);
}

// Bodies reach the builder in pieces of at most 232 bytes, the last-piece bit only on the last;
// under the whole-parts option whole. Names parts become one part per name, the index word
// counting up from the part's own.
TEST_F(GatewayScan, PiecesAndNames) {
  const struct {
    uint32_t option;
    std::vector<int> pieces;
  } cases[] = {{0, {232, 232, 36}}, {kGWOptWholeParts, {500}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    gItems.clear();
    Start(kGWOptMailbox | c.option);
    TypedOpen(1, kMailbox);
    ExpectOpenNext(kMailbox, 0);
    std::string body;
    for (int i = 0; i < 500; ++i) body += char('a' + i % 26);
    Send(63, OpenReply(0, 0, 4, 40));
    Send(8, Names(40, 5, {"One", "Two", "Three"}));
    Send(8, Block(40, 6, body, true));
    Send(8, Data(40, 24));
    ASSERT_EQ(gItems.size(), 1u);
    std::vector<int> sizes;
    std::string joined;
    std::vector<std::string> names;
    std::vector<int> indexes;
    for (const Part& p : gItems[0].parts) {
      if (p.type == 5) {
        names.push_back(PText(p.bytes.data() + 22));
        indexes.push_back(p.index);
      }
      if (p.type != 6) continue;
      const uint16_t word = ZQGetLE16(p.bytes.data() + 8);
      sizes.push_back(word & 0x7FFF);
      EXPECT_EQ((word & 0x8000) != 0, sizes.size() == c.pieces.size());
      joined.append(reinterpret_cast<const char*>(p.bytes.data() + 10), word & 0x7FFF);
    }
    EXPECT_EQ(sizes, c.pieces);
    EXPECT_EQ(joined, body);
    EXPECT_EQ(names, (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_EQ(indexes, (std::vector<int>{5, 6, 7}));
    ClosePeer();
  }
}

// Two attachment records and the end: the first download starts at once, the end only marks
// the item complete; each download's reply becomes an attachment part (record, zero word, the
// reply's 58 bytes at 82), its forks follow, and the end of the second's resource fork ends the
// item. The object list shows the open containers, the item and the attachment downloading.
TEST_F(GatewayScan, AttachmentsOneAfterTheOther) {
  Start(kGWOptMailbox);
  TypedOpen(1, kMailbox);
  ExpectOpenNext(kMailbox, 0);
  Send(63, OpenReply(0, 0, 4, 40));
  Send(8, Names(40, 4, {"Bob"}));
  Send(8, AttachRecord(40, 0, "a.txt"));
  Expect(22, 40, 0, 40);
  Send(8, AttachRecord(40, 1, "b.bin"));
  Send(8, Data(40, 24));
  EXPECT_TRUE(sent_.empty());
  Send(22, DownloadReply(0, 50, 35));
  uint8_t list[32] = {0};
  GetGWObjectList(gcb_, list);
  EXPECT_EQ(std::vector<uint8_t>(list, list + 5), (std::vector<uint8_t>{4, 0x80, 0x80 | 24, 4, 35}));
  Send(8, Block(50, 12, "data-a", true));
  Send(8, Block(50, 13, "", true));
  Expect(22, 40, 1, 40);
  Send(22, DownloadReply(0, 51, 35));
  Send(8, Block(51, 12, "data-b", true));
  EXPECT_EQ(gItems[0].result, -100);
  Send(8, Block(51, 13, "rsrc", true));
  EXPECT_EQ(gItems[0].result, 0);
  Expect(11, kMailbox, 1, 0);
  Expect(12, 40);
  ExpectEnd(1);
  const Item& item = gItems[0];
  std::vector<std::string> attached;
  std::string forks;
  for (const Part& p : item.parts) {
    if (p.type == 7) {
      attached.push_back(PText(p.bytes.data() + 24));
      EXPECT_EQ(ZQGetLE32(p.bytes.data() + 78), 0u);
      EXPECT_EQ(p.bytes[82], 100);
      EXPECT_EQ(p.bytes[82 + 57], 157);
    }
    if (p.type == 12 || p.type == 13) {
      forks += std::to_string(p.objID) + ":" +
               std::string(reinterpret_cast<const char*>(p.bytes.data() + 10),
                           ZQGetLE16(p.bytes.data() + 8) & 0x7FFF) + ";";
    }
  }
  EXPECT_EQ(attached, (std::vector<std::string>{"a.txt", "b.bin"}));
  EXPECT_EQ(forks, "50:data-a;50:;51:data-b;51:rsrc;");
}

// An attachment-delete part for record 0 while the index is 1 lowers it to 0 and removes the
// record (the builder gets the delete part); a failed download skips that attachment.
TEST_F(GatewayScan, AttachmentDeleteAndFailedDownload) {
  FirstItemDownloading();
  Send(8, AttachRecord(40, 1, "b.bin"));
  Send(22, DownloadReply(1030, 0, 0));  // skipped
  Expect(22, 40, 1, 40);
  Send(8, AttachRecord(40, 0, "", true));
  Send(22, DownloadReply(0, 51, 35));
  // The remaining record (b.bin) is now number 0.
  ASSERT_FALSE(gItems[0].parts.empty());
  const Part& last = gItems[0].parts.back();
  EXPECT_EQ(last.type, 7);
  EXPECT_EQ(PText(last.bytes.data() + 24), "b.bin");
  bool deleted = false;
  for (const Part& p : gItems[0].parts) {
    deleted |= p.type == 7 && (ZQGetLE16(p.bytes.data() + 14) & 0x10) != 0 &&
               PText(p.bytes.data() + 24) == "a.txt";
  }
  EXPECT_TRUE(deleted);
  Send(8, Data(40, 24));
  Send(8, Block(51, 13, "", true));
  // Both forks end the attachment, in either order.
  EXPECT_EQ(gItems[0].result, -100);
  Send(8, Block(51, 12, "", true));
  EXPECT_EQ(gItems[0].result, 0);
}

// The peer's lies end the item as malformed (1007): nothing confirmed, the item closed, the scan
// goes on with the next index; a close from the peer ends the item as incomplete (3006) and the
// scan goes on too. Sent over the link, a byte count past the record does not unpack: the link
// hands it over zeroed, and that ends the item being received the same way.
TEST_F(GatewayScan, LiesAndClosesEndTheItemNotTheRun) {
  const struct {
    const char* what;
    Record part;
    int result;
    bool closes;
    bool overTheLink;
  } cases[] = {
      {"byte count", Block(40, 6, "short", true, 2000), 1007, true, false},
      {"fork count", Block(40, 20, "x", false, 0x7FFF), 1007, true, false},
      {"name count", Names(40, 4, {"Bob"}, 300), 1007, true, false},
      {"peer closes", [] {
         Record r = Blank();
         ZQPutLE16(r.data() + 2, 40);
         return r;
       }(), 3006, false, false},
      {"byte count over the link", Block(40, 6, "short", true, 2000), 1007, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gItems.clear();
    Start(kGWOptMailbox);
    TypedOpen(1, kMailbox);
    ExpectOpenNext(kMailbox, 0);
    Send(63, OpenReply(0, 0, 4, 40));
    Send(8, Subject(40, "s"));
    if (c.overTheLink) {
      Send(8, c.part);
    } else {
      Deliver(c.closes ? 8 : 12, c.part);
    }
    ASSERT_EQ(gItems.size(), 1u);
    EXPECT_EQ(gItems[0].result, c.result);
    if (c.closes) Expect(12, 40);
    ExpectOpenNext(kMailbox, 1);
    EXPECT_TRUE(sent_.empty());
    ClosePeer();
  }
}

// The link dropped while an attachment downloads: the close ends the item as incomplete, nothing
// is confirmed, and no request but the logout goes out.
TEST_F(GatewayScan, DroppedMidDownloadConfirmsNothing) {
  FirstItemDownloading();
  Send(22, DownloadReply(0, 50, 35));
  Send(8, Block(50, 12, "half", false));
  GatewayClose(gcb_);
  gcb_ = nullptr;
  ASSERT_EQ(gItems.size(), 1u);
  EXPECT_EQ(gItems[0].result, 3006);
  Pump();
  for (const Packet& p : sent_) EXPECT_EQ(p.code, 5);
}

// A refused typed folder is reported and the next folder is scanned: the mailbox refused, the
// calendar still replicates; a conference item is marked read; the offline conferences go three
// levels deep with the leaf flag at the depth limit.
TEST_F(GatewayScan, RefusedFolderAndTheOtherScans) {
  Start(kGWOptMailbox | kGWOptCalendar | kGWOptOfflineConfs);
  Packet p = Next();
  ASSERT_EQ(p.code, 63);
  EXPECT_EQ(p.W(2), 1);
  Send(63, OpenReply(1030, 0, 0, 0));
  TypedOpen(21, 60, 1);
  ExpectOpenNext(60, 0);
  Send(63, OpenReply(0, 2, 3, 61));
  Send(8, Names(61, 4, {"Cal"}));
  Send(8, Data(61, 24));
  Expect(9, 60, 15, 2);
  Expect(12, 61);
  ExpectOpenNext(60, 3);
  Send(63, OpenReply(1020, 0, 0, 0));
  Expect(12, 60);
  TypedOpen(2, 70, 2);  // "Offline Conferences"
  ExpectOpenNext(70, 0);
  Send(63, OpenReply(0, 0, 1, 71));  // a conference: its name first
  EXPECT_TRUE(sent_.empty());
  Record name = Data(71, 27);
  name[24] = 5;
  std::memcpy(name.data() + 25, "Sales", 5);
  Send(8, name);
  Packet next = Next();
  ASSERT_EQ(next.code, 63);
  EXPECT_EQ(next.W(0), 71);
  EXPECT_EQ(next.W(8) & 0x10, 0x10);  // depth 3: leaves only
  Send(63, OpenReply(1020, 0, 0, 0));
  Expect(12, 71);
  ExpectOpenNext(70, 1);
  Send(63, OpenReply(1020, 0, 0, 0));
  Expect(12, 70);
  Expect(12, kDesktop);
  Expect(5, 0);
  ASSERT_EQ(gItems.size(), 1u);
  EXPECT_EQ(gItems[0].result, 0);
}

// A peer below version 5350 sends the subject in pieces that are appended; from 5350 on a
// subject part replaces the one kept. The file information's name becomes the subject.
TEST_F(GatewayScan, SubjectsByVersion) {
  const struct {
    int version;
    const char* subject;
  } cases[] = {{5349, "Hello World"}, {5350, " World"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    gItems.clear();
    Start(kGWOptMailbox, c.version);
    TypedOpen(1, kMailbox);
    ExpectOpenNext(kMailbox, 0);
    Send(63, OpenReply(0, 0, 4, 40));
    Send(8, Subject(40, "Hello"));
    Send(8, Subject(40, " World"));
    Send(8, Names(40, 4, {"Bob"}));
    ASSERT_EQ(gItems.size(), 1u);
    EXPECT_EQ(PText(gItems[0].parts[0].bytes.data() + 8), c.subject);
    ClosePeer();
  }
}

// The object list never holds more than 25 entries, whatever is already in it.
TEST_F(GatewayScan, ObjectListIsBounded) {
  Start(kGWOptMailbox);
  TypedOpen(1, kMailbox);
  uint8_t list[64] = {0};
  list[0] = 24;
  GetGWObjectList(gcb_, list);
  EXPECT_EQ(list[0], 25);
  EXPECT_EQ(list[25], 0x80);
  EXPECT_EQ(list[26], 0);
  GetGWObjectList(nullptr, list);
  EXPECT_EQ(list[0], 25);
}

}  // namespace

namespace {

// Nothing is opened four levels deep: an item there is closed at once and the next index tried.
TEST_F(GatewayScan, NothingIsScannedFourLevelsDeep) {
  Start(kGWOptOfflineConfs);
  TypedOpen(2, 70, 2);
  ExpectOpenNext(70, 0);
  auto named = [](int objID, const char* name) {
    Record r = Data(objID, 27);
    r[24] = uint8_t(std::strlen(name));
    std::memcpy(r.data() + 25, name, r[24]);
    return r;
  };
  Send(63, OpenReply(0, 0, 1, 71));
  Send(8, named(71, "Sales"));
  ExpectOpenNext(71, 0);
  Send(63, OpenReply(0, 0, 2, 72));  // a folder in the conference: level 4
  Send(8, named(72, "Old"));
  ExpectOpenNext(72, 0);
  Send(63, OpenReply(0, 5, 4, 73));
  Expect(12, 73);
  ExpectOpenNext(72, 6);
  EXPECT_TRUE(gItems.empty());
  uint8_t list[32] = {0};
  GetGWObjectList(gcb_, list);
  EXPECT_EQ(std::vector<uint8_t>(list, list + 5), (std::vector<uint8_t>{4, 0x80, 0x82, 0x81, 0x82}));
}

// Items taken in are confirmed only once the builder has flushed what they wrote: a batch at a
// time while the scan goes on, and the rest when their folder ends, before it is closed.
TEST_F(GatewayScanFlushed, ItemsAreConfirmedInBatchesAfterTheirFlush) {
  const int count = kBatch + 2;
  Start(kGWOptMailbox);
  TypedOpen(1, kMailbox);
  for (int i = 0; i < count; ++i) {
    ExpectOpenNext(kMailbox, i);
    if (i == kBatch) {
      // The full batch was flushed after the request for the next item, and went out behind it.
      ASSERT_EQ(gFlushes, std::vector<size_t>{size_t(kBatch)});
      for (int k = 0; k < kBatch; ++k) Expect(11, kMailbox, 1, k);
    }
    SimpleItem(i, 40 + i);
    Expect(12, 40 + i);
  }
  ExpectOpenNext(kMailbox, count);
  Send(63, OpenReply(1020, 0, 0, 0));
  EXPECT_EQ(gFlushes, (std::vector<size_t>{size_t(kBatch), size_t(count)}));
  Expect(11, kMailbox, 1, count - 2);
  Expect(11, kMailbox, 1, count - 1);
  Expect(12, kMailbox);
  Expect(12, kDesktop);
  Expect(5, 0);
}

// The next item is asked for before the builder writes the one that ended, so that the peer
// reads and sends it meanwhile; the requests keep their order (the item's close, then the next).
gwpeer::Peer* gScanPeerLooking = nullptr;
std::vector<bool> gAskedBeforeWritten;
int DestructAfterLooking(void* builder, int result) {
  gScanPeerLooking->Pump();
  gAskedBeforeWritten.push_back(!gScanPeerLooking->sent_.empty() && gScanPeerLooking->sent_.back().code == 63);
  return Destruct(builder, result);
}

TEST_F(GatewayScanFlushed, TheNextItemIsAskedForBeforeTheEndedOneIsWritten) {
  tGWBuilderServices builder;
  builder.objConstructor = Construct;
  builder.objHandlePart = HandlePart;
  builder.objDestructor = DestructAfterLooking;
  builder.flushTaken = FlushTaken;
  SetGWBuilderServices(builder);
  gScanPeerLooking = this;
  gAskedBeforeWritten.clear();
  Items(2);
  EXPECT_EQ(gAskedBeforeWritten, (std::vector<bool>{true, true}));
  ASSERT_EQ(gItems.size(), 2u);
  for (const Item& item : gItems) EXPECT_EQ(item.result, 0);
  Send(63, OpenReply(1020, 0, 0, 0));
  EXPECT_EQ(gFlushes, std::vector<size_t>{2u});
  Expect(11, kMailbox, 1, 0);
  Expect(11, kMailbox, 1, 1);
  Expect(12, kMailbox);
}

// A flush that fails confirms nothing: the items stay on the peer for the next run.
TEST_F(GatewayScanFlushed, AFailedFlushLeavesTheItemsOnThePeer) {
  gFlushAnswer = 5;
  Items(2);
  Send(63, OpenReply(1020, 0, 0, 0));
  EXPECT_EQ(gFlushes, std::vector<size_t>{2u});
  Expect(12, kMailbox);
  Expect(12, kDesktop);
  Expect(5, 0);
}

// A run closed mid-folder still confirms what it took in and flushed, before its logout.
TEST_F(GatewayScanFlushed, ARunClosedMidFolderConfirmsWhatItTookIn) {
  Items(1);
  GatewayClose(gcb_);
  gcb_ = nullptr;
  EXPECT_EQ(gFlushes, std::vector<size_t>{1u});
  Expect(11, kMailbox, 1, 0);
  Expect(5, 0);
}

// A builder that flushes in two steps: the events in their order ("start N" with the items
// ended by then, "ended" when a flush's end is seen, "waited" when the scan waited for it), a
// flush that runs until the test lets it end, and what the steps answer.
std::vector<std::string> gBehindEvents;
bool gBehindRunning = false;
int gBehindStartAnswer = 0;
int gBehindEndAnswer = 0;
int StartFlush(tGCB*) {
  gBehindEvents.push_back("start " + std::to_string(gItems.size()));
  return gBehindStartAnswer;
}
int FlushEnded(tGCB*, bool wait) {
  if (gBehindRunning && !wait) return kGWCFlushRunning;
  gBehindEvents.push_back(wait && gBehindRunning ? "waited" : "ended");
  gBehindRunning = false;
  return gBehindEndAnswer;
}

class GatewayScanBehind : public GatewayScanFlushed {
 protected:
  void SetUp() override {
    GatewayScanFlushed::SetUp();
    gBehindEvents.clear();
    gBehindRunning = false;
    gBehindStartAnswer = 0;
    gBehindEndAnswer = 0;
    tGWBuilderServices builder;
    builder.objConstructor = Construct;
    builder.objHandlePart = HandlePart;
    builder.objDestructor = Destruct;
    builder.startFlush = StartFlush;
    builder.flushEnded = FlushEnded;
    SetGWBuilderServices(builder);
  }
  // The item at the index taken in: its close and the request for the next come first, then
  // the confirmations of the items listed (a flushed batch's).
  void Item(int index, const std::vector<int>& confirmed = {}) {
    SimpleItem(index, 40 + index);
    Expect(12, 40 + index);
    ExpectOpenNext(kMailbox, index + 1);
    for (const int k : confirmed) Expect(11, kMailbox, 1, k);
    EXPECT_TRUE(sent_.empty()) << "after item " << index;
  }
};

// While a full batch's flush runs the scan goes on receiving items; the batch is confirmed (in
// its order) at the first item end after its flush has ended, and nothing of it before.
TEST_F(GatewayScanBehind, ItemsComeWhileABatchFlushesAndItIsConfirmedOnceTheFlushHasEnded) {
  Start(kGWOptMailbox);
  TypedOpen(1, kMailbox);
  ExpectOpenNext(kMailbox, 0);
  for (int i = 0; i < kBatch; ++i) Item(i);
  EXPECT_EQ(gBehindEvents, std::vector<std::string>{"start 3"});
  gBehindRunning = true;
  Item(3);
  Item(4);
  gBehindRunning = false;
  Item(5, {0, 1, 2});
  Send(63, OpenReply(1020, 0, 0, 0));
  // The folder's end: the batch of items 3-5 started at item 5 is flushed and confirmed before
  // the folder closes.
  EXPECT_EQ(gBehindEvents,
            (std::vector<std::string>{"start 3", "ended", "start 6", "ended"}));
  for (int k = 3; k < 6; ++k) Expect(11, kMailbox, 1, k);
  Expect(12, kMailbox);
  Expect(12, kDesktop);
  Expect(5, 0);
}

// One flush at a time: when the next batch is full while the first one's flush still runs, the
// scan waits for it and confirms its batch before it starts the next flush; the items of the
// folder's end are flushed and confirmed before the folder closes.
TEST_F(GatewayScanBehind, AFullBatchWaitsForTheFlushBeforeIt) {
  Start(kGWOptMailbox);
  TypedOpen(1, kMailbox);
  ExpectOpenNext(kMailbox, 0);
  for (int i = 0; i < kBatch; ++i) Item(i);
  gBehindRunning = true;
  Item(3);
  Item(4);
  Item(5, {0, 1, 2});
  EXPECT_EQ(gBehindEvents, (std::vector<std::string>{"start 3", "waited", "start 6"}));
  gBehindRunning = true;
  Item(6);
  Send(63, OpenReply(1020, 0, 0, 0));
  EXPECT_EQ(gBehindEvents, (std::vector<std::string>{"start 3", "waited", "start 6", "waited",
                                                     "start 7", "ended"}));
  for (int k = 3; k < 7; ++k) Expect(11, kMailbox, 1, k);
  Expect(12, kMailbox);
  Expect(12, kDesktop);
  Expect(5, 0);
}

// A flush that fails, or cannot start, confirms nothing of its batch (the items stay on the
// peer); the batches after it are confirmed as usual.
TEST_F(GatewayScanBehind, AFailedFlushLeavesItsBatchOnThePeer) {
  struct Case {
    const char* what;
    int start, end;
  };
  for (const Case& c : {Case{"its end fails", 0, 5}, Case{"it cannot start", 5, 0}}) {
    SCOPED_TRACE(c.what);
    gBehindEvents.clear();
    gItems.clear();
    gBehindStartAnswer = c.start;
    gBehindEndAnswer = c.end;
    Start(kGWOptMailbox);
    TypedOpen(1, kMailbox);
    ExpectOpenNext(kMailbox, 0);
    for (int i = 0; i < kBatch; ++i) Item(i);
    gBehindStartAnswer = 0;
    Item(3);
    gBehindEndAnswer = 0;
    Send(63, OpenReply(1020, 0, 0, 0));
    Expect(11, kMailbox, 1, 3);
    Expect(12, kMailbox);
    Expect(12, kDesktop);
    Expect(5, 0);
    ClosePeer();
  }
}

// A run closed while a batch's flush runs waits for it and confirms the batch before its logout.
TEST_F(GatewayScanBehind, ARunClosedWhileABatchFlushesConfirmsItFirst) {
  Start(kGWOptMailbox);
  TypedOpen(1, kMailbox);
  ExpectOpenNext(kMailbox, 0);
  for (int i = 0; i < kBatch; ++i) Item(i);
  gBehindRunning = true;
  Item(3);
  GatewayClose(gcb_);
  gcb_ = nullptr;
  EXPECT_EQ(gBehindEvents,
            (std::vector<std::string>{"start 3", "waited", "start 4", "ended"}));
  for (int k = 0; k < 4; ++k) Expect(11, kMailbox, 1, k);
  Expect(5, 0);
}

}  // namespace
