// Local mail delivery: 10,000 small messages, one sender and one recipient each (four recipients
// in turn: a mailbox takes at most 4,096 messages), written, queued and delivered into the
// recipient's mailbox; beside it Dovecot's LMTP service delivering the same messages into a
// maildir, started by this program with its own configuration in a temporary folder (through
// server/dovecot.h, as the other benchmarks beside Dovecot start it).
//
// Our side runs in this process on a scratch post office: each message is a stored document
// (From, To, subject, body; the sender's folders hold 1,000 each) handed to the mail transfer
// agent, whose queue journal (in the scratch folder) is appended and synced before the record
// is queued, and delivered at once by the delivery pass (the recipient expanded, the local
// link's checks, the item added to the mailbox, the journal's done mark). Every iteration
// delivers into new mailboxes, and afterwards the mailboxes are checked to hold every message
// exactly once.
//
// Dovecot's side is one LMTP connection over loopback TCP: LHLO once, then MAIL FROM, RCPT TO and
// DATA for each message in turn (each waiting for its reply), into the recipients' maildirs,
// whose files are counted afterwards. Its configuration is tuned for speed: indexes in memory, a
// static user database that takes every recipient, the delivery process kept for every
// connection, no quota or detail-mailbox lookups; mail_fsync is left at its default
// ("optimized", a sync per delivered message) so that both sides make each message durable
// before answering.
//
// Figures per iteration: wall time and messages per second, the processor time of the delivery
// ("server_us/msg": for ours this process's own time, for Dovecot the time of the master's
// process tree read from /proc before and after, the LMTP client's not included).
//
// Dovecot refuses to run its processes as root: run as root, it runs them and the mail as
// "nobody" (the temporary folder is then opened to it).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/storescratch.h"
#include "messaging/delivery/deliver.h"
#include "messaging/mta/mtaqueue.h"
#include "proctimes.h"
#include "ratio_reporter.h"
#include "server/dovecot.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/names/stuffname.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/document.h"
#include "tests/server/pofixture.h"

namespace {

constexpr int32_t kMessages = 10000;
constexpr int32_t kRecipients = 4;
// The sender writes the messages into folders of 1,000 each.
constexpr int32_t kOutFolders = kMessages / 1000;
constexpr int kIterations = 1;
using dovecotchild::kDovecot;
constexpr int32_t kPostOffice = 0xD001;

std::string Subject(int32_t i) { return "Note " + std::to_string(i); }
std::string Body(int32_t i) {
  return "Hello,\r\nthis is note " + std::to_string(i) +
         " of the delivery benchmark: a few lines of plain text.\r\nRegards\r\n";
}

double ProcessSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// ---------------------------------------------------------------------------------------------
// Our side

tNameID Name(const std::string& shown, uint32_t cid, int32_t dirID) {
  tNameID name;
  std::memset(name.bytes, 0, sizeof name.bytes);
  name.bytes[0] = uint8_t(shown.size());
  std::memcpy(name.bytes + 1, shown.data(), shown.size());
  name.SetU32(40, cid);
  name.SetS16(44, int16_t(dirID != 0 ? 1 : 0));
  name.SetS32(46, dirID);
  name.SetNameFlags(1);
  return name;
}

tOLink Link(int32_t dirID, const std::string& name, uint16_t type) {
  tOLink link;
  link.link.volume = 1;
  link.link.dirID = dirID;
  link.link.name[0] = uint8_t(name.size());
  std::memcpy(link.link.name + 1, name.data(), name.size());
  link.type = type;
  return link;
}

// A new mailbox of the post office: its folder ID, 0 on failure.
int32_t NewMailbox(const std::string& name) {
  tOLink link = Link(kPostOffice, name, kObjConf);
  tOCB* box = nullptr;
  int32_t index = -1;
  if (ObjCreate(&link, nullptr, &box, &index, 0, 0) != 0) return 0;
  const int32_t dirID = box->ofr->link.link.dirID;
  return CloseObj(box, kCloseListNone) == 0 ? dirID : 0;
}

// The message as the sender's client leaves it: From, To, subject and body, not yet linked.
int WriteMessage(const tOLink& where, const tNameID& from, const tNameID& to, int32_t i) {
  tOLink link = where;
  tOCB* doc = nullptr;
  int32_t index = -1;
  int error = ObjCreate(&link, nullptr, &doc, &index, 0, 0);
  if (error != 0) return error;
  tNameID sender = from;
  tNameID recipient = to;
  error = StuffNameMsg(doc, kPartFrom, 0, sender.bytes, kNameInsert);
  if (error == 0) error = StuffNameMsg(doc, kPartTo, 0, recipient.bytes, kNameInsert);
  if (error == 0) error = GetIntoSM(doc);
  tDocHeader* header = doc->ofr->Doc();
  const std::string subject = Subject(i);
  uint8_t text[82] = {uint8_t(subject.size())};
  std::memcpy(text + 1, subject.data(), subject.size());
  header->SetSubject(text);
  const std::string body = Body(i);
  if (error == 0) {
    error = smWrite(&doc->ofr->data, int32_t(DocOffset(*header, kPartBody, 0)),
                    int32_t(body.size()), 0, body.data());
  }
  header->SetU32(220, uint32_t(body.size()));
  header->SetRefCount(0);
  doc->ofr->dirty |= 1;
  const int closed = CloseObj(doc, kCloseListNone);
  return error != 0 ? error : closed;
}

// The number of items of the mailbox.
int32_t LiveItems(int32_t dirID) {
  tOLink link = Link(dirID, "KRInfo", kObjConf);
  tOCB* box = nullptr;
  if (ObjOpen(&link, &box, 3, 0, 0) != 0) return -1;
  int32_t count = 0;
  while (ReadNextItem(box, count) == 0) ++count;
  (void)CloseObj(box, kCloseListNone);
  return count;
}

void BM_OurLocalDelivery(benchmark::State& state) {
  static auto* office = new storescratch::PostOffice();
  if (!office->ready) {
    state.SkipWithError("the scratch post office could not be made");
    return;
  }
  InstallItemRecords();
  MTAResetForTests();
  if (InitMTA(200, 2000) != 0) {
    state.SkipWithError("no queues");
    return;
  }
  InstallMessaging();
  const std::string journal = office->scratch.drive + "/ZUZU/MTAJOURN";
  if (MTAOpenJournal(journal.c_str()) != 0) {
    state.SkipWithError("the queue journal could not be opened");
    return;
  }
  const tNameID sender = Name("demo", 0, kPostOffice);
  static int run = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string tag = std::to_string(++run);
    int32_t boxes[kRecipients] = {};
    tNameID recipients[kRecipients];
    for (int32_t r = 0; r < kRecipients; ++r) {
      boxes[r] = NewMailbox("Box" + tag + "." + std::to_string(r));
      recipients[r] = Name("user" + std::to_string(r), 0, boxes[r]);
    }
    int32_t outs[kOutFolders] = {};
    for (int32_t o = 0; o < kOutFolders; ++o) outs[o] = NewMailbox("Out" + tag + "." +
                                                                   std::to_string(o));
    state.ResumeTiming();
    const double before = ProcessSeconds();
    for (int32_t i = 0; i < kMessages; ++i) {
      const tOLink message =
          Link(outs[i % kOutFolders], "M" + tag + "." + std::to_string(i), kObjMessage);
      int error = WriteMessage(message, sender, recipients[i % kRecipients], i);
      if (error == 0) {
        error = SubmitToMTA(&message, 0, 3000000000u, 0, nullptr, kMTASend, 0, 1, 0, 0, 0,
                            kMTANormalQ);
      }
      if (error != 0) {
        state.SkipWithError(("message " + std::to_string(i) + ": error " +
                             std::to_string(error)).c_str());
        return;
      }
      DeliverMail(kMTAHintAll);
    }
    seconds += ProcessSeconds() - before;
    state.PauseTiming();
    int32_t held = 0;
    for (const int32_t box : boxes) held += LiveItems(box);
    if (held != kMessages) {
      state.SkipWithError(("the mailbox holds " + std::to_string(held) + " messages").c_str());
      return;
    }
    state.ResumeTiming();
  }
  const double messages = double(kMessages) * double(state.iterations());
  state.counters["msgs/s"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
  state.counters["server_us/msg"] = seconds * 1e6 / messages;
}
BENCHMARK(BM_OurLocalDelivery)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations);

// ---------------------------------------------------------------------------------------------
// Dovecot's side

using dovecotbench::Dovecot;

// The messages Dovecot delivered: the files of the recipients' maildirs' new and cur folders.
int32_t Delivered(const Dovecot& dovecot) {
  int32_t count = 0;
  std::error_code ignored;
  for (int32_t r = 0; r < kRecipients; ++r) {
    for (const char* sub : {"/new", "/cur"}) {
      const std::string maildir = dovecot.Folder() + "/mail/user" + std::to_string(r) + sub;
      for (const auto& entry : std::filesystem::directory_iterator(maildir, ignored)) {
        (void)entry;
        ++count;
      }
    }
  }
  return count;
}

// An LMTP client on a blocking socket.
class LmtpClient {
 public:
  explicit LmtpClient(int fd) : fd_(fd) {}
  ~LmtpClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool Send(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = write(fd_, text.data() + sent, text.size() - sent);
      if (n <= 0) return false;
      sent += size_t(n);
    }
    return true;
  }
  // Reads one reply (its continuation lines included): true when its code starts with `want`.
  bool Reply(char want) {
    for (;;) {
      std::string line;
      if (!Line(&line) || line.size() < 4) return false;
      if (line[3] == ' ') return line[0] == want;
    }
  }

 private:
  bool Line(std::string* line) {
    for (;;) {
      const size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        *line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return true;
      }
      char chunk[4096];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, size_t(n));
    }
  }
  int fd_;
  std::string buffer_;
};

void BM_DovecotLmtpDelivery(benchmark::State& state) {
  if (access(kDovecot, X_OK) != 0 || access("/usr/lib/dovecot/lmtp", X_OK) != 0) {
    state.SkipWithError("dovecot's LMTP service is not installed (scripts/install-deps)");
    return;
  }
  double serverSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Dovecot dovecot(pofixture::FreePort(), dovecotbench::Service::kLmtp);
    LmtpClient client(dovecot.Connect());
    if (!client.Reply('2') || !client.Send("LHLO bench.localhost\r\n") || !client.Reply('2')) {
      state.SkipWithError(("dovecot did not start: " + dovecot.Log()).c_str());
      return;
    }
    const double before = proctimes::TreeSeconds(dovecot.pid());
    state.ResumeTiming();
    for (int32_t i = 0; i < kMessages; ++i) {
      const std::string to = "user" + std::to_string(i % kRecipients) + "@localhost";
      const std::string data = "From: demo@localhost\r\nTo: " + to + "\r\nSubject: " +
                               Subject(i) + "\r\n\r\n" + Body(i) + ".\r\n";
      const bool ok = client.Send("MAIL FROM:<demo@localhost>\r\n") && client.Reply('2') &&
                      client.Send("RCPT TO:<" + to + ">\r\n") && client.Reply('2') &&
                      client.Send("DATA\r\n") && client.Reply('3') && client.Send(data) &&
                      client.Reply('2');
      if (!ok) {
        state.SkipWithError(("message " + std::to_string(i) + " refused: " + dovecot.Log())
                                .c_str());
        return;
      }
    }
    state.PauseTiming();
    serverSeconds += proctimes::TreeSeconds(dovecot.pid()) - before;
    (void)client.Send("QUIT\r\n");
    const int32_t delivered = Delivered(dovecot);
    if (delivered != kMessages) {
      state.SkipWithError(("the maildir holds " + std::to_string(delivered) + " messages")
                              .c_str());
      return;
    }
    state.ResumeTiming();
  }
  const double messages = double(kMessages) * double(state.iterations());
  state.counters["msgs/s"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
  state.counters["server_us/msg"] = serverSeconds * 1e6 / messages;
}
BENCHMARK(BM_DovecotLmtpDelivery)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string suffix = "/iterations:" + std::to_string(kIterations) + "/real_time";
  reporter.PrintCounterRatio("msgs/s ours / DovecotLmtpDelivery (goal >= 2)",
                             "BM_OurLocalDelivery" + suffix, "BM_DovecotLmtpDelivery" + suffix,
                             "msgs/s");
  reporter.PrintCounterRatio("server_us/msg ours / DovecotLmtpDelivery",
                             "BM_OurLocalDelivery" + suffix, "BM_DovecotLmtpDelivery" + suffix,
                             "server_us/msg");
  benchmark::Shutdown();
  return 0;
}
