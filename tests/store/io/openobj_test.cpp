// The open-file table, open-file records and their locks within one task, the session's OCB
// lists, and the forks of plain files.
#include <gtest/gtest.h>

#include <algorithm>

#include "store/io/faultclose.h"
#include "store/io/openobj.h"
#include "store/record/storeerrors.h"
#include "storefiletest.h"
#include "task/zqtask.h"

namespace {

using filetest::gPrinted;

class OpenObjTest : public StoreFileTest {
 protected:
  // FullTableAndRefusedMemory installs a hook that refuses memory and leaves it in place, so the
  // default hooks go back here, before the base class cleans up and before another test asks for
  // memory.
  void TearDown() override {
    SetStoreMemoryHooks(tStoreMemoryHooks{});
    StoreFileTest::TearDown();
  }
  // A new record, its open finished (not busy, not held).
  _OFR* Made(const tOLink& link, int32_t selector = kForkSelectData) {
    _OFR* r = nullptr;
    EXPECT_EQ(NewOFR(&r, link, selector), 0);
    // NewOFR hands the record over exclusively locked by this task and busy. Letting go here ends
    // that, so the lock tests count from zero. EXPECT does not leave the helper, hence the check
    // for null, which is then what the caller gets.
    if (r != nullptr) WaitUnlockExclusive(r);
    return r;
  }
  // Looks for the text inside the printed lines gathered since gPrinted was last cleared. A test
  // that expects a text to be absent must clear the list first if an earlier step could have
  // printed it.
  static bool PrintedContaining(const std::string& text) {
    return std::any_of(gPrinted.begin(), gPrinted.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
};

TEST_F(OpenObjTest, TableHasAHundredSlotsPerPortAndAtLeastFourHundred) {
  // Pairs of port count and expected slots: 4 ports give 4 * 100 = 400, which is also the floor
  // that 0 and 2 ports fall back on; 5 ports are the first to rise above it, with 500.
  const std::pair<int32_t, uint32_t> rows[] = {{0, 400}, {2, 400}, {4, 400}, {5, 500}, {9, 900}};
  for (const auto& [ports, slots] : rows) {
    SCOPED_TRACE(ports);
    ASSERT_EQ(InitOFT(ports), 0);
    EXPECT_EQ(MaxOFR, slots);
    EXPECT_EQ(NumOFR, 0u);
  }
}

TEST_F(OpenObjTest, SlotsAreHandedOutLowestFirstAndTheTopShrinksAtDrops) {
  _OFR* a = Made(Link("a"));
  _OFR* b = Made(Link("b"));
  _OFR* c = Made(Link("c"));
  EXPECT_EQ(a->slot, 0);
  EXPECT_EQ(c->slot, 2);
  EXPECT_EQ(NumOFR, 3u);
  ASSERT_EQ(DropOFR(&b, 0, nullptr), 0);
  EXPECT_EQ(b, nullptr);
  // NumOFR is one past the highest slot in use, not the number of records: with slot 1 free and c
  // still in slot 2 it stays 3.
  EXPECT_EQ(NumOFR, 3u);
  _OFR* d = Made(Link("d"));
  EXPECT_EQ(d->slot, 1);  // the freed slot first
  ASSERT_EQ(DropOFR(&d, 0, nullptr), 0);
  ASSERT_EQ(DropOFR(&c, 0, nullptr), 0);
  // Slot 1 was freed before slot 2, so dropping c has to step down over both: the top goes from 3
  // to 1, just above a.
  EXPECT_EQ(NumOFR, 1u);  // past the free slots at the top
  ASSERT_EQ(DropOFR(&a, 0, nullptr), 0);
  EXPECT_EQ(NumOFR, 0u);
}

TEST_F(OpenObjTest, NewRecordIsBornBusyAndHeldByItsCreator) {
  _OFR* r = nullptr;
  ASSERT_EQ(NewOFR(&r, Link("KRInfo", kObjFolder), kForkSelectData), 0);
  EXPECT_EQ(r->refCount, 1);
  EXPECT_EQ(r->busy, 1);
  EXPECT_EQ(r->exclCount, 1);
  EXPECT_EQ(r->exclOwner, ZQTaskGetID());
  EXPECT_EQ(r->objType, kObjFolder);
  // The creator's lock stands for the open in progress: giving back its one count also clears
  // busy.
  WaitUnlockExclusive(r);  // the open finishes
  EXPECT_EQ(r->busy, 0);
  EXPECT_EQ(r->exclCount, 0);
}

TEST_F(OpenObjTest, FullTableAndRefusedMemory) {
  ASSERT_EQ(InitOFT(0), 0);
  // No ports give the minimum of 400 slots, so this fills the table with f0 to f399.
  for (uint32_t i = 0; i < MaxOFR; ++i) ASSERT_NE(Made(Link("f" + std::to_string(i))), nullptr);
  // A pointer that is not null going in shows that a failed NewOFR sets it to null itself.
  _OFR* r = reinterpret_cast<_OFR*>(1);
  EXPECT_EQ(NewOFR(&r, Link("one more"), kForkSelectData), kStoreTableFull);
  EXPECT_EQ(r, nullptr);

  // The table must be empty again, or the next refusal would come from the full table and not from
  // the memory hook.
  DropAll();
  tStoreMemoryHooks refuse;
  refuse.check = [](int32_t) { return 0; };
  SetStoreMemoryHooks(refuse);
  EXPECT_EQ(NewOFR(&r, Link("x"), kForkSelectData), kStoreSessionMemory);
  // The refusal must not leave a slot taken.
  EXPECT_EQ(NumOFR, 0u);
}

TEST_F(OpenObjTest, FindOFRMatchesVolumeFolderExactNameAndFork) {
  // Both records have the same link and are in the table together; only the fork selector tells
  // them apart.
  _OFR* data = Made(Link("Report"));
  _OFR* rez = Made(Link("Report"), kForkSelectResource);
  struct Row {
    tOLink link;
    int32_t selector;
    _OFR* expected;
  };
  const Row rows[] = {
      {Link("Report"), kForkSelectData, data},
      {Link("Report"), kForkSelectResource, rez},
      {Link("report"), kForkSelectData, nullptr},  // letter case counts
      {Link("Report", kObjFile, 0xD004), kForkSelectData, nullptr},
      {Link("Repor"), kForkSelectData, nullptr},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    _OFR* found = nullptr;
    EXPECT_EQ(FindOFR(rows[i].link, &found, rows[i].selector), rows[i].expected != nullptr);
    // The pointer is compared only after a hit; a miss is judged by the return value alone.
    if (rows[i].expected != nullptr) EXPECT_EQ(found, rows[i].expected);
  }
}

TEST_F(OpenObjTest, ExclusiveLockIsRecursiveAndItsOwnerMayShare) {
  _OFR* r = Made(Link("a"));
  EXPECT_EQ(WaitLockExclusive(r, 0), 1);
  EXPECT_EQ(WaitLockExclusive(r, 0), 1);
  // The lock counts its nesting, so two takes need two releases.
  EXPECT_EQ(r->exclCount, 2);
  EXPECT_EQ(WaitLockShared(r, 0), 1);
  EXPECT_EQ(r->sharedCount, 1);
  // sharedHighest keeps the peak of sharedCount: 1 here, and 2 once two shared locks are held
  // together further down.
  EXPECT_EQ(r->sharedHighest, 1);
  WaitUnlockShared(r);
  WaitUnlockExclusive(r);
  // One of the two exclusive counts is still held, so the owner stays; the release that brings the
  // count to 0 also sets the owner to 0.
  EXPECT_EQ(r->exclOwner, ZQTaskGetID());
  WaitUnlockExclusive(r);
  EXPECT_EQ(r->exclCount, 0);
  EXPECT_EQ(r->exclOwner, 0u);
  EXPECT_FALSE(PrintedContaining("Invalid unlock attempt"));
  // An exclusive request without waiting against a shared holder gives up.
  ASSERT_EQ(WaitLockShared(r, 0), 1);
  ASSERT_EQ(WaitLockShared(r, 0), 1);
  EXPECT_EQ(r->sharedHighest, 2);
  // The two shared locks are this task's own and still refuse it: an exclusive holder may add a
  // shared lock, but a shared holder cannot move up to an exclusive one.
  EXPECT_EQ(WaitLockExclusive(r, 0), 0);
  EXPECT_EQ(r->exclCount, 0);
  WaitUnlockShared(r);
  WaitUnlockShared(r);
}

TEST_F(OpenObjTest, UnlockingWhatIsNotHeldIsReportedAndIgnored) {
  _OFR* r = Made(Link("a"));
  WaitUnlockExclusive(r);
  WaitUnlockShared(r);
  EXPECT_TRUE(PrintedContaining("WaitUnlockExclusive: Invalid unlock attempt."));
  EXPECT_TRUE(PrintedContaining("WaitUnlockShared: Invalid unlock attempt."));
  // The counts stay at 0 and do not go negative, which would upset the next lock taken.
  EXPECT_EQ(r->exclCount, 0);
  EXPECT_EQ(r->sharedCount, 0);
}

TEST_F(OpenObjTest, DropTakesReferencesAwayAndRefusesRecordsNotInTheTable) {
  _OFR* r = Made(Link("a"));
  // With a second reference the drop below goes from 2 to 1, so the record survives and its fields
  // can still be examined.
  ++r->refCount;
  tOCB editor;
  r->dataEditor = &editor;
  ASSERT_EQ(smOpen(10, 10, &r->data, 0), 0);
  _OFR* keep = r;
  // Naming the OCB that is the record's dataEditor ends its editing too: the field is cleared and
  // the data buffer released, though another reference remains.
  ASSERT_EQ(DropOFR(&keep, 1, &editor), 0);
  EXPECT_EQ(keep, r);  // still referenced
  EXPECT_EQ(r->refCount, 1);
  EXPECT_EQ(r->dataEditor, nullptr);
  EXPECT_EQ(smBad(&r->data), 1);  // the editor's buffer went with it

  _OFR stray;
  _OFR* strayPtr = &stray;
  EXPECT_EQ(DropOFR(&strayPtr, 0, nullptr), kStoreBadRecord);
  // A slot number within the table is not enough: the entry in that slot must be this very record.
  stray.slot = r->slot;  // the slot holds another record
  EXPECT_EQ(DropOFR(&strayPtr, 0, nullptr), kStoreBadRecord);
  _OFR* none = nullptr;
  EXPECT_EQ(DropOFR(&none, 0, nullptr), kStoreBadRecord);
}

TEST_F(OpenObjTest, CloseAllOpenFilesSkipsBusyRecords) {
  WriteFile(Alice("one"), "1");
  WriteFile(Alice("two"), "2");
  _OFR* one = OpenRecord(Link("one"));
  _OFR* two = OpenRecord(Link("two"));
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  // Set by hand, this makes the record look like one whose open has not finished.
  two->busy = 1;
  gPrinted.clear();
  CloseAllOpenFiles(0);
  // Only the file is closed; the record stays in the table and can still be read.
  EXPECT_EQ(one->file, nullptr);
  EXPECT_NE(two->file, nullptr);
  EXPECT_TRUE(PrintedContaining("File left open"));
  // The path reported is that of the file being closed, not of the busy record that was skipped.
  EXPECT_TRUE(PrintedContaining("Path: (T:\\Users\\alice\\one)"));
  EXPECT_TRUE(PrintedContaining("  refs=1 w=0 obj=6 t="));
  two->busy = 0;
  gPrinted.clear();
  // With 1 the file is closed just the same, but nothing is reported.
  CloseAllOpenFiles(1);
  EXPECT_EQ(two->file, nullptr);
  EXPECT_FALSE(PrintedContaining("File left open"));
}

// After a fault inside task 7 what it holds locked, exclusively or shared, stays as it is,
// unwritten; what others hold, or what it held once and let go, is closed.
TEST_F(OpenObjTest, CloseAfterFaultLeavesWhatTheFaultedTaskHolds) {
  const char* names[] = {"excl", "shared", "other", "released"};
  _OFR* records[4];
  for (int i = 0; i < 4; ++i) {
    WriteFile(Alice(names[i]), "x");
    records[i] = OpenRecord(Link(names[i]));
    ASSERT_NE(records[i], nullptr);
  }
  // The test runs in one task, so the lock fields are written directly to stand for tasks 7 and 8.
  records[0]->exclCount = 1;
  records[0]->exclOwner = 7;
  records[1]->sharedCount = 2;
  records[1]->sharedOwner = 7;
  records[2]->exclCount = 1;
  records[2]->exclOwner = 8;
  // An owner without a count holds nothing, so this record has to be closed although it still
  // names task 7.
  records[3]->exclOwner = 7;  // the lock is no longer held
  CloseAllOpenFilesAfterFault(1, 7);
  EXPECT_NE(records[0]->file, nullptr);
  EXPECT_NE(records[1]->file, nullptr);
  EXPECT_EQ(records[2]->file, nullptr);
  EXPECT_EQ(records[3]->file, nullptr);
  // Without a faulted task everything is closed, held or not.
  CloseAllOpenFilesAfterFault(1, 0);
  // The counts and the owner 7 are still set on these two; with 0 for the faulted task they no
  // longer protect the files.
  EXPECT_EQ(records[0]->file, nullptr);
  EXPECT_EQ(records[1]->file, nullptr);
}

// Three OCBs with client ids 10, 11 and 12 and types 0, 1 and 2, in a session made current through
// sgd, whose queue and open list the link functions change.
class OCBListTest : public OpenObjTest {
 protected:
  void SetUp() override {
    OpenObjTest::SetUp();
    session_.sessNum = 2;
    sgd = &session_;
    for (int i = 0; i < 3; ++i) {
      ocbs_[i] = NewOCB();
      ocbs_[i]->clientObjID = 10 + i;
      ocbs_[i]->objType = i;
    }
  }
  void TearDown() override {
    for (tOCB* o : ocbs_) FreeOCB(o);
    // sgd points into this fixture, so it is cleared before the session goes away, but only after
    // the OCBs are freed.
    sgd = nullptr;
    OpenObjTest::TearDown();
  }
  static std::vector<int32_t> Ids(const tOCB* head) {
    std::vector<int32_t> ids;
    for (const tOCB* o = head; o != nullptr; o = o->next) {
      // Checks the back links on the way, so a wrong prev fails the test even when the ids come
      // out in the right order.
      if (o->next != nullptr) EXPECT_EQ(o->next->prev, o);
      ids.push_back(o->clientObjID);
    }
    return ids;
  }
  tSessionRec session_;
  tOCB* ocbs_[3]{};
};

TEST_F(OCBListTest, NewOCBIsInitialised) {
  const tOCB* o = ocbs_[0];
  EXPECT_EQ(o->refCount, 1);
  EXPECT_EQ(o->access, 0u);
  // An index of -1 means none, since 0 is already the first item.
  EXPECT_EQ(o->itemIndex, -1);
  EXPECT_EQ(o->presenceIndex, -1);
  EXPECT_EQ(o->participant, -1);
  EXPECT_EQ(o->parent, nullptr);
}

TEST_F(OCBListTest, ListsLinkAtTheHeadAndTheQueueCycles) {
  for (tOCB* o : ocbs_) LinkQ(o);
  EXPECT_EQ(Ids(session_.ocbQueue), (std::vector<int32_t>{12, 11, 10}));
  // The head moves to the tail: 12, 11, 10 becomes 11, 10, 12.
  CycleOCBQ();
  EXPECT_EQ(Ids(session_.ocbQueue), (std::vector<int32_t>{11, 10, 12}));
  UnlinkQ(ocbs_[1]);  // the head
  EXPECT_EQ(Ids(session_.ocbQueue), (std::vector<int32_t>{10, 12}));
  UnlinkQ(ocbs_[0]);
  UnlinkQ(ocbs_[2]);
  LinkQ(ocbs_[0]);
  CycleOCBQ();  // a queue of one stays as it is
  EXPECT_EQ(Ids(session_.ocbQueue), (std::vector<int32_t>{10}));

  // The open list is separate from the queue: ocbs_[0] stays queued while these two are linked
  // here.
  LinkOpen(ocbs_[1]);
  LinkOpen(ocbs_[2]);
  EXPECT_EQ(Ids(session_.openList), (std::vector<int32_t>{12, 11}));
  EXPECT_EQ(FindOCBbyType(1), ocbs_[1]);  // the open list first
  EXPECT_EQ(FindOCBbyType(0), ocbs_[0]);  // then the queue
  EXPECT_EQ(FindOCBbyType(7), nullptr);
  UnlinkOpen(ocbs_[2]);
  UnlinkOpen(ocbs_[1]);
  UnlinkQ(ocbs_[0]);
  EXPECT_EQ(session_.openList, nullptr);
  EXPECT_EQ(session_.ocbQueue, nullptr);
}

TEST_F(OCBListTest, HiddenMailboxAtTheTopOfTheQueueIsWarnedOf) {
  ocbs_[0]->clientObjID = 2;
  LinkQ(ocbs_[0]);
  EXPECT_TRUE(PrintedContaining("Warning: Linking hidden mailbox at top of Queue"));
  // It is only a warning; the OCB is linked all the same.
  EXPECT_EQ(session_.ocbQueue, ocbs_[0]);
  UnlinkQ(ocbs_[0]);
}

TEST_F(OCBListTest, ChildHoldsAReferenceOnItsParent) {
  _OFR* r = Made(Link("KRInfo", kObjFolder));
  // The parent's record has to be set before LinkOCB, which copies it into the child's parentOFR.
  ocbs_[0]->ofr = r;
  LinkOCB(ocbs_[1], ocbs_[0]);
  EXPECT_EQ(ocbs_[1]->parent, ocbs_[0]);
  EXPECT_EQ(ocbs_[1]->parentOFR, r);
  EXPECT_EQ(ocbs_[0]->refCount, 2);
  EXPECT_FALSE(PrintedContaining("ParentOCB not NULL"));
  LinkOCB(ocbs_[1], ocbs_[2]);
  EXPECT_TRUE(PrintedContaining("QVS: ParentOCB not NULL"));
  // A child that already has a parent is reported, yet the new parent replaces the old one.
  EXPECT_EQ(ocbs_[1]->parent, ocbs_[2]);
}

// ---- Forks ----

TEST_F(OpenObjTest, OpenForkSharesTheRecordOfTheSameFork) {
  WriteFile(Alice("Picture"), "0123456789");
  _OFR* first = nullptr;
  ASSERT_EQ(OpenFork(kPartDF, &first, Link("Picture"), fsRead), 0);
  EXPECT_EQ(first->objType, kObjFile);
  EXPECT_EQ(first->busy, 0);
  EXPECT_EQ(first->exclCount, 0);
  const auto* header = reinterpret_cast<const tFileObjHeader*>(first->header);
  // The open fills in a file object header for a plain file, with the length of its ten bytes as
  // the data size.
  EXPECT_EQ(header->DataSize(), 10u);
  EXPECT_EQ(header->ForkOrder(), 0);
  _OFR* second = nullptr;
  ASSERT_EQ(OpenFork(kPartDF, &second, Link("Picture"), fsRead), 0);
  EXPECT_EQ(second, first);
  // The second open finds the record by link and fork and adds a reference, taking no new slot.
  EXPECT_EQ(first->refCount, 2);
  _OFR* missing = nullptr;
  EXPECT_EQ(OpenFork(kPartDF, &missing, Link("Nothing"), fsRead), 4105);
  EXPECT_EQ(missing, nullptr);
  // Two opens share one slot, and the failed one has given back whatever it took.
  EXPECT_EQ(NumOFR, 1u);
}

TEST_F(OpenObjTest, SwitchToForkOfAPlainFileWithoutThatForkKeepsTheRecord) {
  WriteFile(Alice("Picture"), "0123456789");
  tOCB* ocb = NewOCB();
  ASSERT_EQ(OpenFork(kPartDF, &ocb->ofr, Link("Picture"), fsRead), 0);
  _OFR* data = ocb->ofr;
  ocb->curPart = kPartDF;
  // Positions other than 0, so that the switch is seen to reset them.
  ocb->retrPos = 7;
  ocb->retrStep = 3;
  // The file has no resource fork, yet the switch succeeds: curPart changes while the OCB keeps
  // the data fork's record.
  ASSERT_EQ(SwitchToFork(kPartRF, ocb, 0), 0);
  EXPECT_EQ(ocb->ofr, data);
  EXPECT_EQ(ocb->curPart, kPartRF);
  EXPECT_EQ(ocb->retrPos, 0);
  EXPECT_EQ(ocb->retrStep, 0);
  // Back to the fork it has: only the positions change.
  ocb->retrPos = 5;
  ASSERT_EQ(SwitchToFork(kPartDF, ocb, 0), 0);
  EXPECT_EQ(ocb->ofr, data);
  EXPECT_EQ(ocb->retrPos, 0);
  ASSERT_EQ(DropOFR(&ocb->ofr, 1, ocb), 0);
  FreeOCB(ocb);
}

TEST_F(OpenObjTest, SwitchToForkOfAFileObjectSetsItsCurrentForkWhenKept) {
  tOCB* ocb = NewOCB();
  _OFR* r = Made(Link("Upload", kObjQVF));
  ocb->ofr = r;
  ASSERT_EQ(SwitchToFork(kPartRF, ocb, 1), 0);
  // For this type the chosen fork is noted in the record's own header, and no other record is
  // opened.
  EXPECT_EQ(reinterpret_cast<tFileObjHeader*>(r->header)->CurrentFork(), kPartRF);
  EXPECT_EQ(ocb->ofr, r);
  EXPECT_EQ(ocb->curPart, kPartRF);
  FreeOCB(ocb);
}

TEST_F(OpenObjTest, VariableDataAndNameCountsOfAnOpenDocument) {
  _OFR* r = Made(Link("Msg", kObjMessage));
  tDocHeader* doc = r->Doc();
  doc->SetU16(214, 2);  // To
  doc->SetU16(216, 1);  // Cc
  doc->SetU16(264, 4);  // Fwd
  // The size of one name entry, by which the name counts are multiplied below.
  doc->SetU16(320, 122);
  doc->SetU32(220, 10);  // Body
  EXPECT_EQ(GetNNames(r, kPartTo), 2);
  EXPECT_EQ(GetNNames(r, kPartCc), 1);
  EXPECT_EQ(GetNNames(r, kPartBcc), 0);
  EXPECT_EQ(GetNNames(r, kPartFwd), 4);
  // The body is a part without names, so its size of 10 is not taken for a count.
  EXPECT_EQ(GetNNames(r, kPartBody), 0);
  int64_t size = 0;
  int64_t offset = 0;
  ASSERT_EQ(ObjVarSize(r, &size, &offset), 0);
  EXPECT_EQ(offset, 668);
  // 2 + 1 + 4 = 7 names of 122 bytes and 10 bytes of body make 864, starting at offset 668.
  EXPECT_EQ(size, 7 * 122 + 10);
  _OFR* folder = Made(Link("KRInfo", kObjFolder));
  EXPECT_EQ(GetNNames(folder, kPartTo), 0);  // not a document
}

}  // namespace
