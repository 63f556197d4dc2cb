// The queue journal: records accepted before a stop come back at the next start, in the order
// they were accepted, without those delivered; a torn or damaged end is passed over; the file is
// emptied when nothing is outstanding and rewritten when long; a kill at any step between the
// acceptance and the delivery of a hundred messages leaves every accepted one delivered exactly
// once after the restarts.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "messaging/mta/mtajournal.h"
#include "messaging/mta/mtaqueue.h"
#include "seams/messaging/messagingseam.h"
#include "testfolder.h"

namespace {

std::vector<std::string> gDelivered;

void Record(const tMTARec& record) {
  gDelivered.emplace_back(reinterpret_cast<const char*>(record.link.link.name + 1),
                          record.link.link.name[0]);
}

tOLink Link(const std::string& name) {
  tOLink link;
  link.link.volume = 1;
  link.link.dirID = 33;
  link.link.name[0] = uint8_t(name.size());
  std::memcpy(link.link.name + 1, name.data(), name.size());
  link.type = 4;
  return link;
}

int Submit(const std::string& name, uint32_t release = 0, int32_t hold = 0,
           tMTAQIndex queue = kMTANormalQ, bool syncLater = false) {
  const tOLink link = Link(name);
  const uint8_t gw[] = "\x03GW9";
  return SubmitToMTA(&link, 2031, 12345, 77, gw, kMTASend, release, 9, hold, 1, 5, queue,
                     syncLater);
}

int gJournalSteps = 0;
void CountJournalStep() { ++gJournalSteps; }

class MTAJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tMTAServices services;
    services.deliver = Record;
    services.now = [] { return 5000u; };
    SetMTAServices(services);
    gDelivered.clear();
    path_ = folder_.File("MTAQueue");
  }
  void TearDown() override {
    MTAResetForTests();
    SetMTAServices({});
    gMTAJournalStepHook = nullptr;
    gMTAJournalCompactAt = 4096;
  }
  // A new start: the queues made afresh and the journal read back.
  void Restart() {
    ASSERT_EQ(InitMTA(100, 2000), 0);
    ASSERT_EQ(MTAOpenJournal(path_.c_str()), 0);
  }
  off_t Size() const {
    struct stat info{};
    return stat(path_.c_str(), &info) == 0 ? info.st_size : -1;
  }
  TestFolder folder_;
  std::string path_;
};

TEST_F(MTAJournalTest, AcceptedRecordsComeBackWholeAndInOrder) {
  Restart();
  struct stat info{};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(Submit("a"), 0);
  ASSERT_EQ(Submit("b", 0, 0, kMTAUrgentQ), 0);
  ASSERT_EQ(Submit("c", 9000), 0);  // delayed
  ASSERT_EQ(Submit("d", 0, 4), 0);  // held
  EXPECT_EQ(Size(), off_t(4 * kMTAJournalEntry));
  Restart();
  EXPECT_EQ(MTAQSize, 4u);
  EXPECT_EQ(MTADelayedSize, 1u);
  // The held record's gateway run ended with the process: it waits for nobody now.
  EXPECT_EQ(MTAHoldSize, 0u);
  ASSERT_NE(MTADelayedQ.head, nullptr);
  const tMTARec& c = *MTADelayedQ.head;
  EXPECT_EQ(c.releaseTime, 9000u);
  EXPECT_EQ(c.icon, 2031);
  EXPECT_EQ(c.sendTime, 12345u);
  EXPECT_EQ(c.originID, 77);
  EXPECT_EQ(c.itemValue, 9u);
  EXPECT_EQ(c.submitterCID, 5);
  EXPECT_EQ(c.flags, kMTADelayed | kMTASenderCopy);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.name + 1), c.name[0]), "GW9");
  EXPECT_EQ(c.link, Link("c"));
  DeliverMail(kMTAHintAll);
  EXPECT_EQ(gDelivered, (std::vector<std::string>{"b", "a", "d"}));
  // What was delivered stays delivered.
  Restart();
  EXPECT_EQ(MTAQSize, 1u);
  TickleMTA(1);
  DeliverMail(kMTAHintAll);
  EXPECT_EQ(gDelivered.back(), "c");
  EXPECT_EQ(Size(), 0);
  Restart();
  EXPECT_EQ(MTAQSize, 0u);
}

// A submitter that syncs later (a gateway's batch of pulled items) writes each entry without its
// sync; its own sync then makes them all last at once, and syncs nothing when nothing is left
// unsynced, as after an ordinary submission, whose sync took the earlier entries along.
TEST_F(MTAJournalTest, EntriesWrittenToSyncLaterAreSyncedByOneSyncOfTheirSubmitter) {
  Restart();
  gMTAJournalStepHook = CountJournalStep;
  const auto steps = [](const std::function<void()>& what) {
    gJournalSteps = 0;
    what();
    return gJournalSteps;
  };
  EXPECT_EQ(steps([] { EXPECT_EQ(MTAJournalSync(), 0); }), 0) << "nothing written yet";
  EXPECT_EQ(steps([] {
              for (const char* name : {"a", "b", "c"}) {
                EXPECT_EQ(Submit(name, 0, 0, kMTANormalQ, true), 0);
              }
            }),
            3)
      << "three writes, no sync";
  EXPECT_EQ(steps([] { EXPECT_EQ(MTAJournalSync(), 0); }), 1) << "one sync for the three";
  EXPECT_EQ(steps([] { EXPECT_EQ(MTAJournalSync(), 0); }), 0) << "nothing left to sync";
  EXPECT_EQ(steps([] { EXPECT_EQ(Submit("d", 0, 0, kMTANormalQ, true), 0); }), 1);
  EXPECT_EQ(steps([] { EXPECT_EQ(Submit("e"), 0); }), 2) << "a write and its sync";
  EXPECT_EQ(steps([] { EXPECT_EQ(MTAJournalSync(), 0); }), 0) << "e's sync took d along";
  EXPECT_EQ(steps([] { EXPECT_EQ(Submit("f", 0, 0, kMTANormalQ, true), 0); }), 1);
  gMTAJournalStepHook = nullptr;
  // An entry not synced yet is in the file all the same (only a power loss could take it), and
  // everything comes back at the next start, in order.
  Restart();
  EXPECT_EQ(MTAQSize, 6u);
  DeliverMail(kMTAHintAll);
  EXPECT_EQ(gDelivered, (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
}

// A submitter that flushes the journal along with files of its own takes the descriptor while
// entries wait for their sync, and a mark of how far they go: once its flush has ended the
// entries up to the mark count as synced, those written after it do not, and a mark taken before
// the journal was opened again counts for nothing.
TEST_F(MTAJournalTest, AFlushMadeByTheSubmitterCountsTheEntriesUpToItsMark) {
  Restart();
  gMTAJournalStepHook = CountJournalStep;
  const auto syncSteps = [] {
    gJournalSteps = 0;
    EXPECT_EQ(MTAJournalSync(), 0);
    return gJournalSteps;
  };
  tMTAJournalMark mark;
  EXPECT_EQ(MTAJournalUnsynced(&mark), -1) << "nothing waits";
  EXPECT_EQ(Submit("a", 0, 0, kMTANormalQ, true), 0);
  const int fd = MTAJournalUnsynced(&mark);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fdatasync(fd), 0);
  EXPECT_EQ(Submit("b", 0, 0, kMTANormalQ, true), 0);
  MTAJournalSyncedUpTo(mark);
  tMTAJournalMark later;
  EXPECT_GE(MTAJournalUnsynced(&later), 0) << "b still waits";
  EXPECT_EQ(syncSteps(), 1);
  EXPECT_EQ(MTAJournalUnsynced(&later), -1);
  // A mark of an earlier opening.
  EXPECT_EQ(Submit("c", 0, 0, kMTANormalQ, true), 0);
  ASSERT_GE(MTAJournalUnsynced(&mark), 0);
  gMTAJournalStepHook = nullptr;
  Restart();
  gMTAJournalStepHook = CountJournalStep;
  EXPECT_EQ(Submit("d", 0, 0, kMTANormalQ, true), 0);
  MTAJournalSyncedUpTo(mark);
  EXPECT_GE(MTAJournalUnsynced(&later), 0) << "d still waits";
  EXPECT_EQ(syncSteps(), 1);
  gMTAJournalStepHook = nullptr;
}

TEST_F(MTAJournalTest, ARefusedSubmissionLeavesNothingBehind) {
  Restart();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Submit("M" + std::to_string(i)), 0);
  EXPECT_EQ(Submit("over"), kMTAQueueFull);
  EXPECT_EQ(Size(), off_t(100 * kMTAJournalEntry));
  Restart();
  EXPECT_EQ(MTAQSize, 100u);
}

TEST_F(MTAJournalTest, ATornOrDamagedEndIsPassedOverAndWrittenOver) {
  Restart();
  ASSERT_EQ(Submit("a"), 0);
  ASSERT_EQ(Submit("b"), 0);
  MTAJournalClose();
  struct Case {
    const char* what;
    off_t cut;          // the file cut to this size (-1: not cut)
    off_t flip;         // a byte changed (-1: none)
    uint32_t expected;  // records read back
  };
  const Case cases[] = {
      {"a half entry", off_t(kMTAJournalEntry + 70), -1, 1},
      {"the check of the second", -1, off_t(2 * kMTAJournalEntry - 1), 1},
      {"a byte in the first", -1, 20, 0},
      {"nothing cut", -1, -1, 2},
  };
  const std::string whole = folder_.Read("MTAQueue");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = whole;
    if (c.cut >= 0) bytes.resize(size_t(c.cut));
    if (c.flip >= 0) bytes[size_t(c.flip)] ^= 0x10;
    folder_.Write("MTAQueue", bytes);
    chmod(path_.c_str(), 0600);
    Restart();
    EXPECT_EQ(MTAQSize, c.expected);
    // The next record is written over what was passed over and read back after it.
    ASSERT_EQ(Submit("z"), 0);
    Restart();
    EXPECT_EQ(MTAQSize, c.expected + 1);
    MTAJournalClose();
  }
}

TEST_F(MTAJournalTest, ALongJournalIsRewrittenWithWhatIsOutstanding) {
  gMTAJournalCompactAt = 20;
  Restart();
  ASSERT_EQ(Submit("keep"), 0);
  for (int round = 0; round < 30; ++round) {
    ASSERT_EQ(Submit("M" + std::to_string(round)), 0);
    tMTARec record;
    // Deliver everything but the first.
    DeliverMail(kMTAHintNoIdle);
    (void)record;
    if (round == 0) {
      ASSERT_EQ(gDelivered.size(), 2u);
      ASSERT_EQ(Submit("keep2", 99999), 0);
    }
    EXPECT_LE(Size(), off_t(20 * kMTAJournalEntry));
  }
  EXPECT_FALSE(folder_.Exists("MTAQueue.$NW"));
  Restart();
  EXPECT_EQ(MTAQSize, 1u);
  EXPECT_EQ(MTADelayedSize, 1u);
}

TEST_F(MTAJournalTest, AnEntryRoundTripsAndRejectsItsDamage) {
  tMTARec record;
  record.action = kMTAUpdate;
  record.link = Link("Event");
  record.queue = kMTAJunkQ;
  record.recipientLimit = 12;
  uint8_t entry[kMTAJournalEntry];
  MTAJournalEncode(record, kMTAJournalQueued, 0x100000002ull, entry);
  uint8_t kind = 0;
  uint64_t seq = 0;
  tMTARec back;
  ASSERT_TRUE(MTAJournalDecode(entry, &kind, &seq, &back));
  EXPECT_EQ(kind, kMTAJournalQueued);
  EXPECT_EQ(seq, 0x100000002ull);
  EXPECT_EQ(back.action, kMTAUpdate);
  EXPECT_EQ(back.link, record.link);
  EXPECT_EQ(back.queue, kMTAJunkQ);
  EXPECT_EQ(back.recipientLimit, 12);
  for (size_t i = 0; i < kMTAJournalEntry; i += 7) {
    uint8_t bad[kMTAJournalEntry];
    std::memcpy(bad, entry, sizeof bad);
    bad[i] ^= 0x01;
    EXPECT_FALSE(MTAJournalDecode(bad, &kind, &seq, &back)) << i;
  }
  // Sequence numbers 0 and those so high that the next would wrap are damage, whatever the check.
  for (const uint64_t wrong : {uint64_t(0), (uint64_t(1) << 62) + 1, ~uint64_t(0)}) {
    MTAJournalEncode(record, kMTAJournalQueued, wrong, entry);
    EXPECT_FALSE(MTAJournalDecode(entry, &kind, &seq, &back)) << wrong;
  }
}

// ---- Kills between acceptance and delivery ----

// The store of the crash test: a file with one line per delivered message. Delivery recognises
// a message it has delivered already (a second attempt adds nothing), as the real delivery pass
// recognises a recipient that already holds the message.
std::string gStorePath;
std::string gAttemptsPath;
std::string gStepPath;
int gStep = 0;
int gKillAt = 0;
const char* gStepName = "";

void Append(const std::string& path, const std::string& line) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadAll(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void Step(const char* name) {
  gStepName = name;
  if (++gStep == gKillAt) {
    Append(gStepPath, std::string(name) + "\n");
    raise(SIGKILL);
  }
}

void JournalStep() { Step("journal"); }

void StoreDeliver(const tMTARec& record) {
  const std::string name(reinterpret_cast<const char*>(record.link.link.name + 1),
                         record.link.link.name[0]);
  Step("before delivery");
  Append(gAttemptsPath, name + "\n");
  for (const std::string& line : Lines(gStorePath)) {
    if (line == name) return;
  }
  Append(gStorePath, name + "\n");
  Step("delivered");
}

// Each life of the server is killed at its next step: 1, 2, 3, ... steps into its life, so that
// over the lives every kind of step is cut, each life going on from what the last left. With
// syncLater the submitter writes its entries unsynced and hears they are accepted only after its
// sync of every fifth (as a gateway's batch is confirmed only after its flush).
void KillJournalAtEachStep(const std::string& folder, const std::string& journal, bool syncLater) {
  gStorePath = folder + "/store";
  gAttemptsPath = folder + "/attempts";
  gStepPath = folder + "/steps";
  const std::string acceptedPath = folder + "/accepted";
  constexpr int kMessages = 100;
  int lives = 0;
  bool finished = false;
  for (int killAt = 1; !finished && lives < 2000; killAt = killAt % 23 + 1) {
    ++lives;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      gStep = 0;
      gKillAt = killAt;
      tMTAServices services;
      services.deliver = StoreDeliver;
      SetMTAServices(services);
      gMTAJournalStepHook = JournalStep;
      if (InitMTA(100, 2000) != 0 || MTAOpenJournal(journal.c_str()) != 0) _exit(3);
      std::set<std::string> accepted;
      for (const std::string& line : Lines(acceptedPath)) accepted.insert(line);
      // The submitter sends what it has not been told is accepted (a record accepted just before a
      // kill comes twice); the agent delivers a batch after every seventh acceptance.
      int sinceBatch = 0;
      std::vector<std::string> unsynced;
      const auto tell = [&] {
        if (MTAJournalSync() != 0) _exit(6);
        for (const std::string& name : unsynced) {
          Step("accepted");
          Append(acceptedPath, name + "\n");
        }
        unsynced.clear();
      };
      for (int i = 1; i <= kMessages; ++i) {
        const std::string name = "M" + std::to_string(i);
        if (accepted.count(name) != 0) continue;
        int result = Submit(name, 0, 0, kMTANormalQ, syncLater);
        if (result == kMTAQueueFull) {
          // A full queue (repeats of records accepted unbeknown): deliver, then try again.
          DeliverMail(kMTAHintNoIdle);
          result = Submit(name, 0, 0, kMTANormalQ, syncLater);
        }
        if (result != 0) _exit(4);
        unsynced.push_back(name);
        if (!syncLater || unsynced.size() == 5) tell();
        if (++sinceBatch == 7) {
          sinceBatch = 0;
          DeliverMail(kMTAHintNoIdle);
        }
      }
      tell();
      DeliverMail(kMTAHintAll);
      _exit(MTAJournalOutstanding() == 0 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      finished = true;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status));
      ASSERT_EQ(WTERMSIG(status), SIGKILL);
    }
  }
  ASSERT_TRUE(finished);
  EXPECT_GT(lives, 50);
  std::map<std::string, int> delivered;
  for (const std::string& line : Lines(gStorePath)) ++delivered[line];
  EXPECT_EQ(delivered.size(), size_t(kMessages));
  for (const auto& [name, count] : delivered) EXPECT_EQ(count, 1) << name;
  // A record is attempted again only when a kill came between its attempt and its done mark, or
  // (syncing later) before its submitter heard it was accepted: a batch at most a life.
  const size_t attempts = Lines(gAttemptsPath).size();
  EXPECT_LT(attempts, size_t(kMessages + (syncLater ? 5 : 1) * lives));
  std::set<std::string> kinds;
  for (const std::string& line : Lines(gStepPath)) kinds.insert(line);
  EXPECT_EQ(kinds, (std::set<std::string>{"journal", "accepted", "before delivery", "delivered"}));
}

TEST_F(MTAJournalTest, KilledAtEachStepEveryAcceptedMessageIsDeliveredExactlyOnce) {
  for (const bool syncLater : {false, true}) {
    SCOPED_TRACE(syncLater ? "entries synced a batch at a time" : "each entry synced");
    const std::string folder = folder_.File(syncLater ? "later" : "each");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string journal = folder + "/MTAQueue";
    ASSERT_NO_FATAL_FAILURE(KillJournalAtEachStep(folder, journal, syncLater));
    // Nothing is left for the next start.
    ASSERT_EQ(InitMTA(100, 2000), 0);
    ASSERT_EQ(MTAOpenJournal(journal.c_str()), 0);
    EXPECT_EQ(MTAQSize, 0u);
    MTAResetForTests();
  }
}

}  // namespace
