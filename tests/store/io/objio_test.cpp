// Object I/O on open-file records, object files by link, volume flushing, data buffers and the
// field-record editors.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "zqfile/file/cdfile.h"
#include "zqfile/file/zqfileerrors.h"
#include "base/mem/zqbyteorder.h"
#include "postoffice/server/voltable.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/record/storeerrors.h"
#include "storefiletest.h"
#include "task/zqtask_testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An empty vector stands for a buffer whose bytes cannot be reached, so comparing two results does
// not distinguish a closed buffer from one of length 0.
Bytes Contents(const tSM& sm) {
  const uint8_t* p = smBytes(&sm);
  return p == nullptr ? Bytes() : Bytes(p, p + sm.length);
}

// A field record in stored form: the short header when it fits, else the long one.
Bytes Rec(uint16_t id, int32_t index, const std::string& value) {
  // MakeURecHeader chooses the form and returns its size: Rec(3, 0, "x") takes 4 + 1 bytes, while
  // Rec(9, 1, "e1") takes 12 + 2, because an element number other than 0 needs the long header.
  // The offsets used in the tests below rest on these two sizes.
  tURecHeader h;
  const uint32_t n = MakeURecHeader(id, index, uint32_t(value.size()), &h);
  Bytes out(h.bytes, h.bytes + n);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Gives each test an open, empty, unbilled buffer. The field-record fixture further down builds on
// it and runs this SetUp first.
class SMTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(smOpen(0, 0, &sm_, 0), 0); }
  void TearDown() override {
    // A test may leave the buffer closed, and closing a bad buffer answers kStoreBadBuffer, so it
    // is checked first. The default hooks are put back afterwards because they are global and
    // would otherwise carry one test's counters into the next.
    if (smBad(&sm_) == 0) smClose(&sm_);
    SetStoreMemoryHooks(tStoreMemoryHooks{});
  }
  void Fill(const Bytes& bytes) {
    // Passing the present length as the replaced count makes this overwrite everything, so a test
    // can call Fill again to start over with a different content.
    ASSERT_EQ(smWrite(&sm_, 0, int32_t(bytes.size()), sm_.length, bytes.data()), 0);
  }
  tSM sm_;
};

TEST_F(SMTest, WritesReplaceInsertAndDeleteRanges) {
  Fill(Bytes{'a', 'b', 'c', 'd'});
  struct Row {
    int32_t position, size, replaced;
    const char* source;
    int result;
    const char* after;
  };
  // The rows run in order on one buffer, each starting from the text the row before it left. A
  // refused row repeats the previous text, which shows that a failed write changes nothing. In the
  // last row position 8 lies beyond the 7 bytes then held, so even a plain insert is refused.
  const Row rows[] = {
      {4, 2, 0, "ef", 0, "abcdef"},      // at the length with nothing replaced: append
      {6, 1, 1, "g", 1020, "abcdef"},    // replacing past the end
      {0, 1, 0, "_", 0, "_abcdef"},      // insert
      {1, 0, 2, "", 0, "_cdef"},         // delete
      {1, 3, 1, "XYZ", 0, "_XYZdef"},    // replace one by three
      {-1, 1, 0, "x", 1016, "_XYZdef"},
      {0, -1, 0, "", 1016, "_XYZdef"},
      {8, 1, 0, "x", 1020, "_XYZdef"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const Row& r = rows[i];
    EXPECT_EQ(smWrite(&sm_, r.position, r.size, r.replaced, r.source), r.result);
    const Bytes after = Contents(sm_);
    EXPECT_EQ(std::string(after.begin(), after.end()), r.after);
  }
}

TEST_F(SMTest, CapacityGrowsInStepsOf4096AndIsBilled) {
  // Static storage lets the lambdas below use the counter without capturing it. It outlives the
  // test, hence the separate reset to 0 for repeated runs.
  static int32_t billed = 0;
  billed = 0;
  tStoreMemoryHooks hooks;
  hooks.bill = [](int32_t n) { billed += n; };
  hooks.credit = [](int32_t n) { billed -= n; };
  SetStoreMemoryHooks(hooks);
  tSM sm;
  // Opens with length 10 and capacity 100. The whole capacity is billed, not just the bytes in
  // use, and the last argument asks for the billing.
  ASSERT_EQ(smOpen(10, 100, &sm, 1), 0);
  EXPECT_EQ(billed, 100);
  const Bytes more(91, 'x');
  ASSERT_EQ(smWrite(&sm, 10, 90, 0, more.data()), 0);  // exactly the capacity
  EXPECT_EQ(sm.capacity, 100);
  ASSERT_EQ(smWrite(&sm, 100, 1, 0, more.data()), 0);  // one byte more: one step
  EXPECT_EQ(sm.capacity, 4196);
  EXPECT_EQ(billed, 4196);
  const Bytes big(9000, 'y');
  // Inserting 9000 bytes before the 101 present needs 9101. The capacity of 4196 is 4905 short,
  // which one step of 4096 does not cover, so two are added and the capacity becomes 12388.
  ASSERT_EQ(smWrite(&sm, 0, 9000, 0, big.data()), 0);
  EXPECT_EQ(sm.capacity, 4196 + 2 * 4096);
  EXPECT_EQ(sm.length, 9101);
  tSM copy;
  ASSERT_EQ(smCopy(&sm, &copy, 0), 0);
  EXPECT_EQ(Contents(copy), Contents(sm));
  EXPECT_EQ(billed, 4196 + 2 * 4096);  // the copy is not billed
  EXPECT_EQ(smClose(&copy), 0);
  EXPECT_EQ(smClose(&sm), 0);
  // Closing credits the full capacity, the growth included, so the balance returns to exactly 0.
  EXPECT_EQ(billed, 0);
  // A closed buffer is recognisably bad: a second close is answered with an error and credits
  // nothing more.
  EXPECT_EQ(smClose(&sm), kStoreBadBuffer);
  EXPECT_EQ(smBad(&sm), 1);
}

TEST_F(SMTest, ReadsStayInsideTheLength) {
  Fill(Bytes{1, 2, 3});
  uint8_t out[4] = {};
  // Position 3 is the length itself, and reading nothing there is allowed; asking for a single
  // byte from the same position is not.
  EXPECT_EQ(smRead(&sm_, 3, 0, out), 0);
  EXPECT_EQ(smRead(&sm_, 3, 1, out), kStoreBadBuffer);
  EXPECT_EQ(smRead(&sm_, -1, 1, out), kStoreBadBuffer);
  EXPECT_EQ(smRead(&sm_, 1, 2, out), 0);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 3);
  // A buffer that was never opened is refused even for a size of 0, so the state of the buffer
  // counts before the range does.
  tSM closed;
  EXPECT_EQ(smRead(&closed, 0, 0, out), kStoreBadBuffer);
  EXPECT_EQ(smWrite(&closed, 0, 0, 0, out), kStoreBadBuffer);
}

TEST(FindRec, DamagedAndEmptyRuns) {
  // Three bytes cannot hold even the short header of 4. The same bytes with a length of 0 form an
  // empty run, which is merely "not found" and not damaged.
  const Bytes shortRun{0, 1, 0};
  const Bytes longCut{0, 0, 0, 5, 0, 0, 0, 0, 0, 0};  // a long header needs 12 bytes
  const Bytes valuePast = Rec(5, 0, "abc");
  // The records start at 0, 4 + 3 = 7 and 7 + 12 + 2 = 21. Element 2 of field 6 comes before
  // element 0, so the search has to match field and index together and cannot rely on the order of
  // elements.
  const Bytes good = Cat({Rec(5, 0, "abc"), Rec(6, 2, "de"), Rec(6, 0, "f")});
  struct Row {
    Bytes run;
    int32_t length;
    uint16_t id;
    int32_t index;
    int result;
    int32_t headerLength;
    int32_t start;
  };
  const Row rows[] = {
      {shortRun, 3, 5, 0, kStoreDamaged, 0, 0},
      {shortRun, 0, 5, 0, kStoreNotFound, 0, 0},
      {longCut, 10, 5, 0, kStoreDamaged, 0, 0},
      {valuePast, 6, 5, 0, kStoreDamaged, 0, 0},  // the value runs past the run
      {good, int32_t(good.size()), 5, 0, 0, 4, 0},
      {good, int32_t(good.size()), 6, 2, 0, 12, 7},
      {good, int32_t(good.size()), 6, 0, 0, 4, 21},
      {good, int32_t(good.size()), 5, 1, kStoreNotFound, 0, 0},
      {good, int32_t(good.size()), 7, 0, kStoreNotFound, 0, 0},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const Row& r = rows[i];
    tURecHeader h;
    int32_t hl = 0;
    const uint8_t* start = nullptr;
    // The start handed back is that of the record's header, not of its value; the value begins
    // headerLength bytes later.
    EXPECT_EQ(FindRec(r.run.data(), r.id, r.index, r.length, &h, &hl, &start), r.result);
    if (r.result == 0) {
      EXPECT_EQ(hl, r.headerLength);
      EXPECT_EQ(start - r.run.data(), r.start);
      EXPECT_EQ(GetURecID(h), r.id);
    }
  }
}

class FieldRecTest : public SMTest {
 protected:
  // Elements 0, 1 and 2 of field 9 ("e0", "e1", "e2") after an unindexed field 3.
  void SetUp() override {
    SMTest::SetUp();
    // The two bytes "HD" stand in front of the run, so every call must honour a run that does not
    // begin at offset 0. The records take 5, 6, 14 and 14 bytes, which makes run_ 39 in a buffer
    // of 41.
    Fill(Cat({Bytes{'H', 'D'}, Rec(3, 0, "x"), Rec(9, 0, "e0"), Rec(9, 1, "e1"),
              Rec(9, 2, "e2")}));
    run_ = sm_.length - 2;
  }
  // The run as (field, index, value) text, in order.
  std::vector<std::string> Run() {
    std::vector<std::string> out;
    const Bytes all = Contents(sm_);
    // Each edit must change run_ by as much as the buffer. Checking both here, along with the form
    // of the run, lets every test that calls Run() notice a length that has drifted.
    EXPECT_EQ(int32_t(all.size()), 2 + run_);
    EXPECT_EQ(ValidateFormData(all.data() + 2, run_), 0);
    int32_t at = 2;
    while (at < 2 + run_) {
      tURecHeader h;
      const uint32_t hl = CopyURecHeader(all.data() + at, all.size() - at, &h);
      const uint32_t n = GetURecLen(h);
      const auto* value = reinterpret_cast<const char*>(all.data() + at + hl);
      out.push_back(std::to_string(GetURecID(h)) + "." + std::to_string(GetUIndex(h)) + "=" +
                    std::string(value, std::min<uint32_t>(n, 8)));
      // Values are cut to 8 characters for the text only; the step to the next record uses the
      // full length.
      at += int32_t(hl + n);
    }
    return out;
  }
  // Hands smWriteRec the address of run_, so the run's length follows each edit and the next call
  // starts from the right value.
  int Write(uint16_t id, int32_t index, const std::string& data, int32_t position, int32_t mode) {
    return smWriteRec(&sm_, 2, &run_, id, index, int32_t(data.size()), position, mode,
                      data.data());
  }
  int32_t run_ = 0;
};

TEST_F(FieldRecTest, InsertingAnElementRenumbersTheOnesFromItsIndex) {
  // e1 and e2 move up to 2 and 3 to free number 1, and the new record goes to the end of the run.
  // Elements are therefore found by their number, not by their place.
  ASSERT_EQ(Write(9, 1, "new", kRecPosInsertElement, kRecWriteAt), 0);
  EXPECT_EQ(Run(), (std::vector<std::string>{"3.0=x", "9.0=e0", "9.2=e1", "9.3=e2", "9.1=new"}));
}

TEST_F(FieldRecTest, DeletingAnElementRenumbersTheOnesAbove) {
  ASSERT_EQ(Write(9, 1, "", 0, kRecDelete), 0);
  EXPECT_EQ(Run(), (std::vector<std::string>{"3.0=x", "9.0=e0", "9.1=e2"}));
  // An element that is not there: the ones above still move down.
  ASSERT_EQ(Write(9, 0, "", 0, kRecDelete), 0);
  EXPECT_EQ(Run(), (std::vector<std::string>{"3.0=x", "9.0=e2"}));
  // No element stands above 5, so nothing moves, and deleting a missing element still answers 0.
  ASSERT_EQ(Write(9, 5, "", 0, kRecDelete), 0);
  EXPECT_EQ(Run(), (std::vector<std::string>{"3.0=x", "9.0=e2"}));
}

// Element numbers are 32-bit: an insert that would push an element past the highest number is
// refused before any header is rewritten, and deleting the highest element moves nothing.
TEST_F(FieldRecTest, ElementNumbersNeverLeaveTheirRange) {
  Fill(Cat({Bytes{'H', 'D'}, Rec(9, 3, "e3"), Rec(9, INT32_MAX, "top")}));
  run_ = sm_.length - 2;
  const Bytes before = Contents(sm_);
  // Freeing number 5 would take "top" from INT32_MAX to one more, which an int32_t cannot hold.
  EXPECT_EQ(Write(9, 5, "new", kRecPosInsertElement, kRecWriteAt), kStoreBadIndex);
  EXPECT_EQ(Contents(sm_), before);
  EXPECT_EQ(run_, int32_t(before.size()) - 2);
  int32_t length = run_;
  // Here e3 could move to 4 and comes first in the run, yet it stays 3 as well: the whole range is
  // checked before the first header is written, so a refusal never leaves the run half renumbered.
  EXPECT_EQ(FixIndexedRecs(&sm_, 9, 0, 1, 2, &length), kStoreBadIndex);
  EXPECT_EQ(Contents(sm_), before);
  // While the top element is there no element can be inserted below it; once it is gone, can.
  ASSERT_EQ(Write(9, 3, "ins", kRecPosInsertElement, kRecWriteAt), kStoreBadIndex);
  ASSERT_EQ(Write(9, INT32_MAX, "", 0, kRecDelete), 0);
  EXPECT_EQ(Run(), (std::vector<std::string>{"9.3=e3"}));
  // A missing top element: still nothing moves.
  ASSERT_EQ(Write(9, INT32_MAX, "", 0, kRecDelete), 0);
  EXPECT_EQ(Run(), (std::vector<std::string>{"9.3=e3"}));
  // With the top element gone the same insert succeeds: e3 moves to 4 and "ins" takes number 3.
  ASSERT_EQ(Write(9, 3, "ins", kRecPosInsertElement, kRecWriteAt), 0);
  EXPECT_EQ(Run(), (std::vector<std::string>{"9.4=e3", "9.3=ins"}));
  // The lowest number cannot move down either.
  Fill(Cat({Bytes{'H', 'D'}, Rec(9, INT32_MIN, "low")}));
  run_ = sm_.length - 2;
  const Bytes low = Contents(sm_);
  length = run_;
  // The same check holds for a negative step, where INT32_MIN - 1 would overflow at the other end.
  EXPECT_EQ(FixIndexedRecs(&sm_, 9, INT32_MIN, -1, 2, &length), kStoreBadIndex);
  EXPECT_EQ(Contents(sm_), low);
}

// The fuzzer's input on the field-record target: its run holds element 2147483647 of field 1
// (a long header), which the closing renumbering would have turned into -2147483648.
TEST_F(FieldRecTest, FuzzedTopElementIsNotRenumbered) {
  const Bytes input = {0x19, 0x00, 0x00, 0x01, 0x3a, 0x00, 0x00, 0x00, 0x00, 0x00,
                       0x00, 0x01, 0x7f, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00};
  // The first 8 bytes are left out of the run. The remaining 12 are a single long header with an
  // empty value, and no prefix precedes it, so the run's offset passed below is 0.
  const Bytes run(input.begin() + 8, input.end());
  Fill(run);
  int32_t length = int32_t(run.size());
  EXPECT_EQ(FixIndexedRecs(&sm_, 1, 0, 1, 0, &length), kStoreBadIndex);
  EXPECT_EQ(Contents(sm_), run);
  EXPECT_EQ(length, int32_t(run.size()));
}

TEST_F(FieldRecTest, WritesIntoReplaceAndAppend) {
  struct Row {
    uint16_t id;
    int32_t index;
    const char* data;
    int32_t position;
    int32_t mode;
    int result;
    const char* changed;  // the record after the write
  };
  // The rows build on each other. Position 0 with kRecWriteAt inserts in front of the value and
  // overwrites nothing: "_" before "xyz" gives "_xyz". That value is 4 bytes long, so position 5
  // in the next row is beyond it and is refused.
  const Row rows[] = {
      {3, 0, "yz", kRecPosEnd, kRecWriteAt, 0, "3.0=xyz"},
      {3, 0, "_", 0, kRecWriteAt, 0, "3.0=_xyz"},
      {3, 0, "?", 5, kRecWriteAt, 1020, "3.0=_xyz"},  // past the value
      {3, 0, "R", 0, kRecReplace, 0, "3.0=R"},
      {3, 0, "no", 0, 7, 0, "3.0=R"},                 // another mode leaves it
      {4, 0, "new", 0, 7, 0, "4.0=new"},              // a missing record is still appended
      {9, 4, "e4", 0, kRecReplace, 0, "9.4=e4"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const Row& r = rows[i];
    EXPECT_EQ(Write(r.id, r.index, r.data, r.position, r.mode), r.result);
    const std::vector<std::string> now = Run();
    EXPECT_NE(std::find(now.begin(), now.end(), r.changed), now.end());
  }
  // Field number 0 is refused before anything is stored; smGetRec gives the same answer for it.
  EXPECT_EQ(smWriteRec(&sm_, 2, &run_, 0, 0, 1, 0, kRecReplace, "x"), kStoreBadBuffer);
}

TEST_F(FieldRecTest, GrowingPast65535BytesTakesTheLongHeader) {
  // The flag is still clear although elements 1 and 2 of field 9 already have long headers,
  // because SetUp put them in as plain bytes with smWrite and not through the record writer.
  EXPECT_EQ(sm_.flags & kSMLongRecords, 0u);
  const std::string big(65536, 'b');
  // The field already holds one byte, so its value becomes 65537 bytes, too many for a 16-bit
  // length. The header has to grow from 4 to 12 bytes in place, ahead of the value and of the
  // records that follow.
  ASSERT_EQ(Write(3, 0, big, kRecPosEnd, kRecWriteAt), 0);
  const Bytes all = Contents(sm_);
  // The long header starts after the two-byte prefix: a zero word that marks the form, then the
  // field number, the index and the length, all big-endian.
  EXPECT_EQ(ZQGetBE16(all.data() + 2), 0);  // long form
  EXPECT_EQ(ZQGetBE16(all.data() + 4), 3);
  EXPECT_EQ(ZQGetBE32(all.data() + 6), 0u);
  EXPECT_EQ(ZQGetBE32(all.data() + 10), 65537u);
  EXPECT_NE(sm_.flags & kSMLongRecords, 0u);
  EXPECT_EQ(Run().front(), "3.0=xbbbbbbb");
}

TEST_F(FieldRecTest, GetRecCopiesTheValueOrTheWholeRecord) {
  char out[16] = {};
  EXPECT_EQ(smGetRec(&sm_, 2, run_, 9, 1, 100, 0, out, sizeof out, 0), 0);
  EXPECT_EQ(std::string(out, 2), "e1");
  // A maximum below the value's 2 bytes is not an error. An output buffer too small for the whole
  // record is one: 12 + 2 bytes do not fit in 13.
  EXPECT_EQ(smGetRec(&sm_, 2, run_, 9, 1, 1, 0, out, sizeof out, 0), 0);  // the maximum
  EXPECT_EQ(smGetRec(&sm_, 2, run_, 9, 1, 100, 0, out, sizeof out, 1), 0);
  EXPECT_EQ(Bytes(out, out + 14), Rec(9, 1, "e1"));
  EXPECT_EQ(smGetRec(&sm_, 2, run_, 9, 1, 100, 0, out, 13, 1), kStoreTooSmall);
  EXPECT_EQ(smGetRec(&sm_, 2, run_, 9, 7, 100, 0, out, sizeof out, 0), kStoreNotFound);
  EXPECT_EQ(smGetRec(&sm_, 2, run_, 0, 0, 100, 0, out, sizeof out, 0), kStoreBadBuffer);
  tURecHeader h;
  int32_t hl = 0;
  ASSERT_EQ(smReadURecHeader(&sm_, 2 + 5, &h, &hl), 0);
  EXPECT_EQ(hl, 4);
  EXPECT_EQ(GetURecID(h), 9);
  ASSERT_EQ(smReadURecHeader(&sm_, 2 + 11, &h, &hl), 0);
  EXPECT_EQ(hl, 12);
  EXPECT_EQ(GetUIndex(h), 1);
  // Only the two value bytes of the last record are left at this position, too few for a header of
  // either form.
  EXPECT_EQ(smReadURecHeader(&sm_, sm_.length - 2, &h, &hl), kStoreDamaged);
}

// A clock that moves one second at each reading, so a lock wait times out at once.
uint32_t gFastNow = 0;
uint32_t FastClock() { return gFastNow += 1000; }

TEST_F(FieldRecTest, LockedEditsNeedTheOwnersExclusiveLock) {
  ASSERT_EQ(InitOFT(2), 0);
  tOLink link;
  link.type = kObjFolder;
  _OFR* r = nullptr;
  ASSERT_EQ(NewOFR(&r, link, kForkSelectData), 0);
  // Lets go of the exclusive lock first, so that the count of 0 checked after the edit shows the
  // edit left no hold of its own behind.
  WaitUnlockExclusive(r);
  smEnableLocking(&sm_, r);
  ASSERT_EQ(Write(3, 0, "y", kRecPosEnd, kRecWriteAt), 0);
  EXPECT_EQ(r->exclCount, 0);  // released again
  // Held by another task: the edit gives up after the lock's time-out.
  r->exclCount = 1;
  r->exclOwner = 0x7777;
  // Without the fast clock the edit would wait out the real time-out. The normal clock is restored
  // straight after the call, before anything else depends on it.
  ZQTaskSetRawClock(&FastClock);
  const Bytes before = Contents(sm_);
  EXPECT_EQ(Write(3, 0, "z", kRecPosEnd, kRecWriteAt), kStoreNoLock);
  ZQTaskSetRawClock(nullptr);
  EXPECT_EQ(Contents(sm_), before);
  // The faked hold is cleared by hand, as nothing in this test would ever release it, and the
  // record is then dropped unlocked.
  r->exclCount = 0;
  EXPECT_EQ(DropOFR(&r, 0, nullptr), 0);
  FreeOFT();
}

// ---- On files ----

class ObjIOTest : public StoreFileTest {};

TEST_F(ObjIOTest, ArgumentsAreCheckedBeforeTheFile) {
  _OFR none;
  uint8_t buffer[8];
  // The offset is judged before the record, so -1 gives kStoreBadOffset although there is no file.
  // With a valid offset, a record without a file and a null record give the same answer.
  EXPECT_EQ(ObjRead(&none, -1, 1, buffer), kStoreBadOffset);
  EXPECT_EQ(ObjRead(&none, 0, 1, buffer), kStoreEndOfData);
  EXPECT_EQ(ObjRead(nullptr, 0, 1, buffer), kStoreEndOfData);
  int32_t value = 0;
  const tDiskDef table[] = {{0, 4, 0, 4, kDiskDefSigned}, kDiskDefEndRow};
  EXPECT_EQ(ObjReadDiskDef(&none, 0, 4, &value, 4, buffer, table, 0), kStoreEndOfData);
  // A missing file is reported differently by the two directions: reading finds no data, while
  // writing finds no usable record.
  EXPECT_EQ(ObjWriteDiskDef(&none, 0, 4, &value, 4, buffer, table, 0), kStoreBadRecord);
  EXPECT_EQ(ObjReadDiskDef(&none, -1, 4, &value, 4, buffer, table, 0), kStoreBadOffset);
}

TEST_F(ObjIOTest, ReadWriteAppendAndEndOfFile) {
  WriteFile(Alice("Data"), "0123456789");
  _OFR* r = OpenRecord(Link("Data"));
  ASSERT_NE(r, nullptr);
  char out[16] = {};
  ASSERT_EQ(ObjRead(r, 2, 3, out), 0);
  EXPECT_EQ(std::string(out, 3), "234");
  EXPECT_EQ(ObjRead(r, 8, 3, out), kStoreEndOfData);  // ends early
  // Unlike smWrite, this overwrites in place and inserts nothing: "12" becomes "ab" and the file
  // keeps its length.
  ASSERT_EQ(ObjWrite(r, 1, 2, "ab"), 0);
  ASSERT_EQ(ObjAppend(r, 3, "XYZ"), 0);
  EXPECT_EQ(ReadFile(Alice("Data")), "0ab3456789XYZ");
  ASSERT_EQ(ObjSetEOF(r, 4), 0);
  EXPECT_EQ(ReadFile(Alice("Data")), "0ab3");
  // Disk-definition records, a row of two.
  const tDiskDef table[] = {{0, 2, 0, 4, kDiskDefSigned}, kDiskDefEndRow};
  const int32_t values[2] = {-2, 513};
  // Room for one disk record, although each call below transfers two.
  uint8_t buffer[2];
  ASSERT_EQ(ObjWriteDiskDefArray(r, 4, 2, 4, values, 2, buffer, table, 0), 0);
  EXPECT_EQ(ReadFile(Alice("Data")), std::string("0ab3\xFE\xFF\x01\x02", 8));
  int32_t back[2] = {};
  ASSERT_EQ(ObjReadDiskDefArray(r, 4, 2, 4, back, 2, buffer, table, 0), 0);
  EXPECT_EQ(back[0], -2);
  EXPECT_EQ(back[1], 513);
}

// A disk file whose positioned writes fail, as on a full disk.
class FullDiskFile : public CDiskFile {
 public:
  int32_t WriteAt(const void*, int32_t, int32_t, tSeekOptions) override { return fsErrWrite; }
};

// An append whose write fails answers the error and leaves the file as it was: no zero-filled
// tail for the next append to follow.
TEST_F(ObjIOTest, AFailedAppendLeavesTheFileAsItWas) {
  WriteFile(Alice("Data"), "0123");
  _OFR* r = OpenRecord(Link("Data"));
  ASSERT_NE(r, nullptr);
  char path[256];
  // The path is fetched while the original file object still exists, since the replacement must
  // open the same file once the original is closed and disposed of.
  ASSERT_EQ(r->file->GetPath(path, 255), 0);
  ASSERT_EQ(r->file->Close(1), 0);
  CRoot::DisposeObject(r->file);
  auto* full = new FullDiskFile;
  // From here the record works through the failing object. Only WriteAt is overridden, so opening,
  // sizing and closing still act on the real file.
  r->file = full;
  ASSERT_EQ(full->IByPath(path), 0);
  ASSERT_EQ(full->Open(fsReadWrite, fsShareReadWrite), 0);
  EXPECT_EQ(ObjAppend(r, 3, "XYZ"), fsErrWrite);
  // The size is asked of the open file first, then the contents are read after closing, so both
  // the length and the bytes are shown to be unchanged.
  EXPECT_EQ(full->Size(), 4);
  ASSERT_EQ(full->Close(1), 0);
  EXPECT_EQ(ReadFile(Alice("Data")), "0123");
  // Opened again so that the record is left with an open file, as OpenRecord delivered it.
  ASSERT_EQ(full->Open(fsReadWrite, fsShareReadWrite), 0);
}

TEST_F(ObjIOTest, EndOfDataIsReportedWithThePathWhenAsked) {
  WriteFile(Alice("Data"), "0123");
  _OFR* r = OpenRecord(Link("Data"));
  ASSERT_NE(r, nullptr);
  char out[8];
  // The INI file is written behind the file layer's back: resetting it would forget the registry.
  const std::string drives = "[Drives]\r\nT=" + folder_.path() + "\r\n";
  folder_.Write("QVSZEL.INI", drives + "[Debug]\r\nEOFs=1\r\n");
  // The switch is remembered once read, so it has to be forgotten after each rewrite of the INI
  // file for the new setting to take effect.
  ObjIOForgetSwitches();
  filetest::gPrinted.clear();
  // Five bytes from offset 2 would end at 7 in a file of 4. The answer is the same with the switch
  // on or off; only the printed line differs.
  EXPECT_EQ(ObjRead(r, 2, 5, out), kStoreEndOfData);
  const std::string expected = "ObjRead: 4107 error reading 5 bytes at 2 from T:\\Users\\alice\\Data";
  EXPECT_TRUE(std::any_of(filetest::gPrinted.begin(), filetest::gPrinted.end(),
                          [&](const std::string& l) { return l.find(expected) != std::string::npos; }));
  folder_.Write("QVSZEL.INI", drives);
  ObjIOForgetSwitches();
  filetest::gPrinted.clear();
  EXPECT_EQ(ObjRead(r, 2, 5, out), kStoreEndOfData);
  EXPECT_TRUE(filetest::gPrinted.empty());
}

// Field-record headers of an open document's Form part, in the file or in memory.
TEST_F(ObjIOTest, ReadURecHeaderReadsShortAndLongHeadersInsideTheFormPart) {
  // The records take 4 + 2 and 12 + 1 bytes, so the second starts at 6 and the part is 19 bytes
  // long.
  const Bytes form = Cat({Rec(5, 0, "ab"), Rec(6, 3, "c")});
  tDocHeader doc;
  // Positions given to ReadURecHeader count from the start of the Form part. The non-empty Body
  // makes sure its length is added on the way to the file or buffer position.
  doc.SetU32(220, 2);  // a Body before the Form
  doc.SetU32(230, uint32_t(form.size()));
  std::string file(reinterpret_cast<const char*>(doc.bytes), kDocHeaderSize);
  file += "BB" + std::string(form.begin(), form.end());
  WriteFile(Alice("Form"), file);
  tOCB* ocb = NewOCB();
  ocb->ofr = OpenRecord(Link("Form", kObjFormDoc));
  ASSERT_NE(ocb->ofr, nullptr);
  ocb->objType = kObjFormDoc;
  ocb->ofr->objType = kObjFormDoc;
  // The part lengths come from the record's copy of the header, so it must be filled in by hand
  // before any part can be located.
  std::memcpy(ocb->ofr->header, doc.bytes, kDocHeaderSize);
  for (int inMemory = 0; inMemory < 2; ++inMemory) {
    SCOPED_TRACE(inMemory);
    if (inMemory) {
      // The second pass opens the record's buffer, and from then on the same calls read from
      // memory. The buffer holds what follows the document header, so positions in it are smaller
      // by kDocHeaderSize.
      ASSERT_EQ(smOpen(0, 0, &ocb->ofr->data, 0), 0);
      ASSERT_EQ(smWrite(&ocb->ofr->data, 0, int32_t(file.size() - kDocHeaderSize), 0,
                        file.data() + kDocHeaderSize),
                0);
    }
    tURecHeader h;
    int32_t hl = 0;
    ASSERT_EQ(ReadURecHeader(ocb, 0, &h, &hl), 0);
    EXPECT_EQ(hl, 4);
    EXPECT_EQ(GetURecID(h), 5);
    ASSERT_EQ(ReadURecHeader(ocb, 6, &h, &hl), 0);
    EXPECT_EQ(hl, 12);
    EXPECT_EQ(GetUIndex(h), 3);
    // Position 18 leaves just the last byte of the 19-byte part, so no header fits there.
    EXPECT_EQ(ReadURecHeader(ocb, 6 + 12, &h, &hl), kStoreDamaged);  // past the part
    EXPECT_EQ(ReadURecHeader(ocb, -1, &h, &hl), kStoreDamaged);
  }
  ASSERT_EQ(DropOFR(&ocb->ofr, 1, ocb), 0);
  FreeOCB(ocb);
}

TEST_F(ObjIOTest, ReadDocReadsAPartWhereItIs) {
  // A document with a 5-byte Body and a 3-byte Form, no names.
  tDocHeader doc;
  doc.SetU32(220, 5);
  doc.SetU32(230, 3);
  std::string file(reinterpret_cast<const char*>(doc.bytes), kDocHeaderSize);
  file += "BODY!FRM";
  WriteFile(Alice("Msg"), file);
  _OFR* r = OpenRecord(Link("Msg", kObjMessage));
  ASSERT_NE(r, nullptr);
  r->objType = kObjMessage;
  std::memcpy(r->header, doc.bytes, kDocHeaderSize);
  char out[8] = {};
  // Offset 1 in the Form skips the header, the 5-byte Body and "F", which leaves "RM".
  ASSERT_EQ(ReadDoc(r, kObjMessage, kPartForm, 1, 2, out), 0);
  EXPECT_EQ(std::string(out, 2), "RM");
  // While the data are in memory they are read from there (without the header).
  ASSERT_EQ(smOpen(0, 0, &r->data, 0), 0);
  // Lower case tells the two sources apart: the file still holds "BODY!FRM", so "frm" can only
  // have come from memory.
  ASSERT_EQ(smWrite(&r->data, 0, 8, 0, "body!frm"), 0);
  ASSERT_EQ(ReadDoc(r, kObjMessage, kPartForm, 0, 3, out), 0);
  EXPECT_EQ(std::string(out, 3), "frm");
  // 5 + 1 + 3 = 9 passes the 8 bytes held in memory, and the answer is the buffer's range error.
  EXPECT_EQ(ReadDoc(r, kObjMessage, kPartForm, 1, 3, out), kStoreBadBuffer);
  // A container's variable data follow its 966-byte header.
  WriteFile(Alice("KRInfo"), std::string(kDirHeaderSize, '\0') + "forms");
  _OFR* c = OpenRecord(Link("KRInfo", kObjFolder));
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(ReadDoc(c, kObjFolder, 0, 1, 3, out), 0);
  EXPECT_EQ(std::string(out, 3), "orm");
  // An access-list object reads its record's buffer.
  ASSERT_EQ(smOpen(0, 0, &c->acl, 0), 0);
  ASSERT_EQ(smWrite(&c->acl, 0, 4, 0, "ACL!"), 0);
  ASSERT_EQ(ReadDoc(c, kObjACL, 0, 3, 1, out), 0);
  EXPECT_EQ(out[0], '!');
  smClose(&c->acl);
}

TEST_F(ObjIOTest, ObjectFilesMoveRenameAndDeleteByLink) {
  WriteFile(Alice("a"), "A");
  WriteFile(Alice("b"), "B");
  int32_t count = -1;
  // Folder 0xD003 is the one Alice() writes to, so it counts the two files just made; 0xD004 below
  // proves to be bob's.
  ASSERT_EQ(GetFolderCount(kFidPrimaryVolume, 0xD003, &count), 0);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(ObjRename(kFidPrimaryVolume, 0xD003, Link("a").link.name, Link("c").link.name), 0);
  EXPECT_TRUE(std::filesystem::exists(Alice("c")));
  EXPECT_FALSE(std::filesystem::exists(Alice("a")));
  ASSERT_EQ(ObjMove(Link("c"), kFidPrimaryVolume, 0xD004), 0);
  EXPECT_EQ(ReadFile(folder_.File("Users/bob/c")), "A");
  ASSERT_EQ(DeleteFID(Link("b")), 0);
  EXPECT_FALSE(std::filesystem::exists(Alice("b")));
  // Deleting a file that is already gone is reported as an error, unlike deleting a missing field
  // record.
  EXPECT_NE(DeleteFID(Link("b")), 0);
  ASSERT_EQ(GetFolderCount(kFidPrimaryVolume, 0xD003, &count), 0);
  // Both files have left the folder, one by the move and one by deletion, and the count follows.
  EXPECT_EQ(count, 0);
}

TEST_F(ObjIOTest, FlushVolumesFlushesTheChangedMountedOnes) {
  // Both entries have the same vref, so only their state flags can decide which one is flushed.
  tVolRec entries[2]{};
  entries[0].vref = kFidPrimaryVolume;
  entries[0].state = kVolMountedFlag;
  entries[1].vref = kFidPrimaryVolume;
  entries[1].state = kVolChanged;  // not mounted: left alone
  // The table is global and is about to point at entries on this function's stack, so the saved
  // one must be back before the function returns. The checks from here on use EXPECT, which does
  // not leave the function early.
  const tVolTable saved = VolTable;
  VolTable.count = 2;
  VolTable.entries = entries;
  WriteFile(Alice("a"), "A");
  _OFR* r = OpenRecord(Link("a"));
  r->link.link.volume = 1;
  // ObjFlush marks the record's volume as changed, here entries[0] for volume number 1. The mark
  // stays until FlushVolumes deals with the volume and clears it.
  ObjFlush(r);
  EXPECT_NE(entries[0].state & kVolChanged, 0);
  filetest::gPrinted.clear();
  FlushVolumes();
  EXPECT_EQ(entries[0].state & kVolChanged, 0);
  EXPECT_NE(entries[1].state & kVolChanged, 0);
  for (const std::string& l : filetest::gPrinted) EXPECT_EQ(l.find("Flushing volume"), std::string::npos) << l;
  VolTable = saved;
}

}  // namespace
