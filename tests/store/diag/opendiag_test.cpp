// Open-object diagnostics: the OCB, session and open-file table listings, the table check that
// reports a lasting problem once, the store's alert and the date-and-time text.
#include "store/diag/opendiag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/format/zqmisc.h"
#include "base/time/zqdatetext.h"
#include "postoffice/server/sysprofile.h"
#include "seams/server/engineseam.h"
#include "store/io/openobj.h"
#include "store/io/qvmem.h"
#include "storefiletest.h"

namespace {

using filetest::gPrinted;

// A global, because the beep hook is a plain function that cannot carry a counter of its own.
int gBeeps = 0;
void CountBeep() { ++gBeeps; }

// Gives the listings a session table with a single entry, session_, and lets tests build open
// objects in it. The fixture owns the OCBs that Open makes and frees them at the end, so tests
// must not free them.
class OpenDiagTest : public StoreFileTest {
 protected:
  void SetUp() override {
    StoreFileTest::SetUp();
    // A global setting that is put back to 1 in TearDown too, so that a test cannot change what
    // the next one reports.
    ReportCBErrs = 1;
    session_.sessNum = 4;
    table_[0] = &session_;
    Sessions = table_;
    MaxSessions = 1;
  }
  void TearDown() override {
    // The OCBs go first, while the session and the file table they refer to still exist.
    for (tOCB* o : made_) FreeOCB(o);
    // The table is a member of the fixture, so the global pointer must not outlive it.
    Sessions = nullptr;
    MaxSessions = 0;
    ReportCBErrs = 1;
    StoreFileTest::TearDown();
  }
  // Everything printed or reported so far, one line each.
  static std::vector<std::string> Lines() {
    std::vector<std::string> all(gPrinted.begin(), gPrinted.end());
    all.insert(all.end(), filetest::gReports.begin(), filetest::gReports.end());
    // Text whose line has not ended yet is kept apart from the finished lines; it counts as a line
    // here, so no output is missed.
    if (!filetest::gPending.empty()) all.push_back(filetest::gPending);
    return all;
  }
  // Counts lines that contain the text, not occurrences: a line holding it twice counts once, and
  // a text both printed and reported counts twice.
  static int Count(const std::string& text) {
    const auto lines = Lines();
    return int(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }
  static void Clear() {
    gPrinted.clear();
    filetest::gReports.clear();
    filetest::gPending.clear();
  }
  _OFR* Made(const std::string& name) {
    _OFR* r = nullptr;
    EXPECT_EQ(NewOFR(&r, Link(name), kForkSelectData), 0);
    // The new record is released from its exclusive lock here, which is why the file table listing
    // can expect ex=0 for it.
    if (r != nullptr) WaitUnlockExclusive(r);
    return r;
  }
  // A new OCB in the session's open list (at its head).
  tOCB* Open(int32_t id, _OFR* record, tOCB* parent = nullptr) {
    tOCB* o = NewOCB();
    made_.push_back(o);
    o->clientObjID = id;
    o->objType = kObjFolder;
    // Only the pointer is stored; the record's own refCount is not raised, so it stays at 1
    // however many OCBs refer to it.
    o->ofr = record;
    if (parent != nullptr) LinkOCB(o, parent);
    // LinkOpen works on the current session, so session_ is made current just for this call and
    // the former one is put back.
    tSessionRec* saved = sgd;
    sgd = &session_;
    LinkOpen(o);
    sgd = saved;
    return o;
  }
  tSessionRec session_;
  tSessionRec* table_[1] = {nullptr};
  std::vector<tOCB*> made_;
};

TEST_F(OpenDiagTest, OCBListingShowsWrongRefCountsAndTheReverseList) {
  _OFR* r = Made("KRInfo");
  tOCB* parent = Open(1, r);
  tOCB* child = Open(2, r, parent);  // parent now holds 2: itself and the child
  tOCB* lone = Open(3, r);
  lone->refCount = 2;  // only its own list entry refers to it
  (void)child;
  DumpOCBs(session_.openList, &session_);
  EXPECT_EQ(Count(" OCB has refCount=2, should be 1"), 1);
  EXPECT_EQ(Count("refCount="), 1);  // the parent's 2 is right
  EXPECT_EQ(Count(" Reverse list: 1 2 3 "), 1);  // the list runs 3 2 1
  EXPECT_EQ(Count(",53251,KRInfo"), 3);
  // A broken previous link shows as a shorter reverse list.
  Clear();
  // The reverse list is walked from the last object, 1, along the previous links. With that link
  // gone the walk ends at once and lists only 1.
  parent->prev = nullptr;
  DumpOCBs(session_.openList, &session_);
  // The whole line is compared, because Count would also find " Reverse list: 1 " at the start of
  // the full " Reverse list: 1 2 3 ".
  EXPECT_NE(std::find(gPrinted.begin(), gPrinted.end(), " Reverse list: 1 "), gPrinted.end());
}

TEST_F(OpenDiagTest, TableCheckReportsALastingProblemOnceAndItsEndOnce) {
  _OFR* r = Made("a");
  r->refCount = 0;
  // The answer is 1 at each check while the problem lasts; only the report is held back after the
  // first time.
  EXPECT_EQ(CheckCBs(), 1);
  EXPECT_EQ(CheckCBs(), 1);
  EXPECT_EQ(Count("OFT[0] has refcount=0"), 1);
  r->refCount = 1;
  EXPECT_EQ(CheckCBs(), 0);
  EXPECT_EQ(CheckCBs(), 0);
  EXPECT_EQ(Count("CBs now OK"), 1);
  // A wrong self-index is a problem too; a busy record is skipped.
  Clear();
  // The record sits at index 0 of the table, so 5 is wrong.
  r->slot = 5;
  EXPECT_EQ(CheckCBs(), 1);
  EXPECT_EQ(Count("OFT[0] has bad self-ref=5"), 1);
  r->busy = 1;
  // The wrong index is still there: the answer is 0 only because the busy record is not examined.
  EXPECT_EQ(CheckCBs(), 0);
  r->busy = 0;
  r->slot = 0;
}

TEST_F(OpenDiagTest, FileTableListingCountsEverySessionsReferences) {
  _OFR* a = Made("alpha");
  _OFR* b = Made("beta");
  tOCB* folder = Open(1, a);
  Open(2, b, folder);
  tOCB* stray = Open(3, b, folder);
  stray->parentOFR = b;  // its parent's record is a
  Statistics.opens = 12;
  Statistics.closes = 9;
  DumpOFT();
  // The first number is the record's own count, which Open leaves at 1; the one in parentheses is
  // counted from the sessions' open lists: one OCB for alpha, two for beta.
  EXPECT_EQ(Count("Sess 4 ObjID 3 has bad ParentOFR"), 2);  // once per record counted
  EXPECT_EQ(Count("  0 53251   1 refs (  1) sh=0, ex=0() alpha"), 1);
  EXPECT_EQ(Count("  1 53251   1 refs (  2) sh=0, ex=0() beta"), 1);
  EXPECT_EQ(Count("Number of open files: 2"), 1);
  EXPECT_EQ(Count("Total Opens  = 12"), 1);
  EXPECT_EQ(Count("Total Closes = 9"), 1);
}

TEST_F(OpenDiagTest, SessionListingByLineKind) {
  struct Row {
    int16_t lineKind, portType;
    uint32_t direct;
    int16_t resets;
    const char* text;
  };
  // The line kind decides first. Within kind 0 a direct line is "Direct", otherwise port type 18
  // is ISDN and 5 a modem; within kind 2 port type 15 is "Local" and 3 is "LAN". The resets of 3
  // on the direct line must not be listed, the 2 on the modem line must.
  const Row rows[] = {
      {0, 0, 1, 3, "4  : Direct [tty1]"},
      {0, 18, 0, 0, "4  : ISDN [tty1]"},
      {0, 5, 0, 2, "4  : Modem [tty1]"},
      {2, 15, 1, 0, "4  : Local"},
      {2, 3, 1, 0, "4  : LAN"},
      {3, 0, 0, 0, "4  : Communications Toolbox"},
      {4, 0, 0, 0, "4  : Modem (Comm Toolbox)"},
  };
  // Names in the session record begin with a length byte, here 4, and have no terminator that the
  // listing could rely on.
  session_.lineName[0] = 4;
  std::memcpy(session_.lineName + 1, "tty1", 4);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Clear();
    session_.lineKind = row.lineKind;
    session_.portType = row.portType;
    session_.direct = row.direct;
    session_.lineResets = row.resets;
    session_.state = 2;
    ShowLogged(0);
    EXPECT_EQ(Count("1 Sessions:"), 1);
    EXPECT_EQ(Count(row.text), 1);
    EXPECT_EQ(Count("Connected"), 1);
    // Only a serial line that is not direct tells its reset attempts.
    EXPECT_EQ(Count("No Reset (2 tries)"), row.resets == 2 ? 1 : 0);
    EXPECT_EQ(Count("No Reset (3"), 0);
  }
}

TEST_F(OpenDiagTest, LoggedInSessionShowsItsUserTimeAndLockWait) {
  session_.lineKind = 2;
  session_.portType = 3;
  session_.state = kSessLoggedIn;
  session_.cmdLineSession = 1;
  session_.userID[0] = 5;
  std::memcpy(session_.userID + 1, "alice", 5);
  // The largest possible end time: the listing shows no more than 31536000 seconds for it, which
  // is 365 days of 86400 seconds.
  session_.allowanceEnd = 0xFFFFFFFF;
  session_.lockWait = 3;
  session_.lockWaitType = kObjFolder;
  session_.lockWaitVolume = 1;
  // Shown as eight hex digits, 0000D003, after the volume as four, 0001.
  session_.lockWaitDirID = 0xD003;
  session_.lockWaitName[0] = 6;
  std::memcpy(session_.lockWaitName + 1, "KRInfo", 6);
  // A figure of its own, unrelated to the one session in the table. It is printed only when
  // network sessions alone are asked for.
  SysProfile.networkSessions = 7;
  ShowLogged(0);
  EXPECT_EQ(Count("CLUI LoggedIn   'alice' [31536000s]"), 1);
  EXPECT_EQ(Count("     Waiting for exclusive lock on file: [2,0001,0000D003,'KRInfo']"), 1);
  EXPECT_EQ(Count("Network sessions"), 0);
  // Network only: the LAN session is skipped and the count closes the listing.
  Clear();
  ShowLogged(1);
  EXPECT_EQ(Count("alice"), 0);
  EXPECT_EQ(Count("7 Network sessions"), 1);
}

TEST_F(OpenDiagTest, AlertLogsBeepsAndTracesBack) {
  gBeeps = 0;
  ZQSetBeepHook(&CountBeep);
  AlertError("QVS: Bad block %d at %s", 7, "front");
  // The hook is removed right after the alert, so that no later alert calls this test's counter.
  ZQSetBeepHook(nullptr);
  EXPECT_EQ(Count("QVS: Bad block 7 at front"), 1);
  EXPECT_EQ(gBeeps, 1);
  EXPECT_EQ(filetest::gTracebacks, 1);
}

TEST_F(OpenDiagTest, SecondsAsText) {
  char text[256];
  // Zero stands for no time at all and is not shown as the first day of the count.
  EXPECT_STREQ(SecsToStr(text, 0), "Never");
  // Seconds are counted from 1904-01-01: 120 years with 30 leap days are 43830 days, times 86400.
  // The value is above the signed 32-bit range, so it has to stay unsigned.
  const uint32_t moment = 3786912000u;  // 2024-01-01 00:00:00
  char date[256], time[256];
  ZQDateString(moment, kZQShortDate, date);
  ZQTimeString(moment, 1, time);
  // The expected text is built with the same date and time routines, so the test holds the choice
  // of formats and the space between them, not the wording of the date.
  EXPECT_EQ(std::string(SecsToStr(text, moment)), std::string(date) + " " + time);
}

}  // namespace
