// Uploading and downloading a 64 MB file end to end, beside Dovecot IMAP taking and giving the
// same bytes as a 64 MB message (APPEND, then FETCH BODY[]).
//
// Our side is the real program on a demo post office, driven by the client library: the demo
// user uploads the file into a folder of the desktop (request 21, then the data fork in inserts
// of 1 KB, 64 at a time between two turns of the link, as Dovecot's client hands the whole
// message to its socket at once, and an empty resource fork, then a request whose answer says
// every insert was taken), and downloads it again (request 22, the data fork's records up to the
// end mark); between passes that bring nothing the client waits on its socket. Dovecot's side
// is Dovecot started by this program on a loopback port with its own configuration in a temporary
// folder, tuned as a single user runs it for speed (no fsync, maildir syncs trusted); its client
// APPENDs the message to INBOX and FETCHes it. Every download and fetch is compared with the
// bytes sent: a difference stops the benchmark with an error instead of giving a figure.
//
// The bytes are lines of printable text ending in CRLF, so that the message is a valid mail on
// Dovecot's side; the file holds exactly the same bytes.
//
// Two pairings, each run side by side: our link enciphered with CAST (the key exchange, as the
// client logs in by default) beside Dovecot requiring TLS 1.3 (STARTTLS, the client's session
// enciphered as ours is), and our link without a cipher (the client's connection document turns
// the key exchange off and asks for no cipher) beside Dovecot in plain text. The floors below
// show the cipher alone.
//
// Figures per transfer (one iteration): MB/s (wall time; client and server share the machine)
// and the server's processor seconds per MB (utime+stime from /proc, for Dovecot over the
// master's process tree with its reaped children).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto/zqcast128.h"
#include "loopbackfloor.h"
#include "ourserver.h"
#include "server/requests/benchsession.h"
#include "proctimes.h"
#include "ratio_reporter.h"
#include "server/dovecot.h"
#include "server/imaptls.h"
#include "tests/server/pofixture.h"

namespace {

constexpr size_t kFileBytes = 64 * 1024 * 1024;
constexpr int kTransfers = 3;
constexpr double kMB = 1024.0 * 1024.0;
// Request and reply codes, object-data kinds.
constexpr int16_t kReqUpdate = 9, kReqInsert = 10, kReqUpload = 21, kReqDownload = 22;
constexpr int16_t kForkData = 12, kForkRez = 13;
constexpr size_t kBlock = 1024;
constexpr size_t kInsertsPerTurn = 64;
constexpr uint16_t kLastBlock = 0x8000;
constexpr char kFolder[] = "Transfers";
constexpr char kHeader[] = "Subject: Transfer\r\n\r\n";
// Dovecot as a single user runs it for speed.
constexpr char kDovecotTuning[] = "mail_fsync = never\nmaildir_very_dirty_syncs = yes\n";

// The bytes moved: a mail header, then numbered lines of printable text.
const std::string& Bytes() {
  static const std::string bytes = [] {
    std::string made(kHeader);
    made.reserve(kFileBytes);
    uint32_t state = 7;
    for (size_t line = 0; made.size() < kFileBytes; ++line) {
      std::string text = std::to_string(line) + " ";
      while (text.size() < 76) {
        state = state * 1103515245u + 12345u;
        text += char('A' + (state >> 16) % 26);
      }
      made += text + "\r\n";
    }
    made.resize(kFileBytes - 2);
    made += "\r\n";
    return made;
  }();
  return bytes;
}

pofixture::PostOffice& Office() {
  static pofixture::PostOffice* office = [] {
    auto* made = new pofixture::PostOffice();
    made->messages = 1;
    if (made->Make() != 0) made->home.clear();
    return made;
  }();
  return *office;
}

class Session : public benchsession::Session {
 public:
  using benchsession::Session::Session;

  // One upload of the bytes as a new file of the folder: empty, or the problem.
  std::string Upload() {
    const std::string& bytes = Bytes();
    tReqData request = {};
    request.SetS16(2, folder_.objID);
    request.SetS16(4, -1);
    const std::string name = "transfer.txt";
    request.bytes[16] = uint8_t(name.size());
    std::memcpy(request.bytes + 17, name.data(), name.size());
    request.SetU32(48, uint32_t(bytes.size()));
    const size_t listed = folder_.entries.size();
    const tReplyData* reply = Ask(kReqUpload, request);
    if (reply == nullptr || reply->S16(0) != 0)
      return "the upload was refused (" + std::to_string(reply ? reply->S16(0) : -1) + ")";
    const int16_t file = reply->S16(2);
    conn_.answers.clear();
    for (size_t at = 0; at < bytes.size(); at += kBlock) {
      const size_t length = std::min(kBlock, bytes.size() - at);
      tReqData insert = {};
      insert.SetS16(0, file);
      insert.SetS16(2, kForkData);
      insert.SetU16(6, uint16_t(length | (at + length == bytes.size() ? kLastBlock : 0)));
      std::memcpy(insert.bytes + 8, bytes.data() + at, length);
      if (conn_.SendQVP(kReqInsert, insert.bytes) != 0) return "an insert was not sent";
      // The link's turn after every window of inserts: they leave together.
      if ((at / kBlock) % kInsertsPerTurn == kInsertsPerTurn - 1) (void)conn_.ConnIdle(3);
    }
    tReqData rez = {};
    rez.SetS16(0, file);
    rez.SetS16(2, kForkRez);
    rez.SetU16(6, kLastBlock);
    if (conn_.SendQVP(kReqInsert, rez.bytes) != 0) return "an insert was not sent";
    // A request served after the inserts: its answer says they were all taken.
    tReqData probe = {};
    probe.SetS16(0, folder_.objID);
    probe.SetS16(2, 17);
    probe.SetS16(4, -1);
    const std::vector<std::pair<int16_t, tReplyData>> inserts = conn_.answers;
    if (Ask(kReqUpdate, probe) == nullptr) return "the inserts were not answered";
    for (const auto& [code, answer] : inserts)
      if (code == kReqInsert && answer.S16(0) != 0)
        return "an insert was refused (" + std::to_string(answer.S16(0)) + ")";
    if (!Drive([&] { return folder_.entries.size() > listed; }))
      return "the new file was not listed";
    last_ = folder_.entries.back();
    return "";
  }

  // One download of the last file uploaded, compared with the bytes: empty, or the problem.
  std::string Download() {
    if (last_ < 0) return "nothing uploaded";
    tReqData request = {};
    request.SetS16(0, folder_.objID);
    request.SetS16(2, last_);
    request.SetS16(4, 1);
    conn_.downloaded.clear();
    conn_.downloaded.reserve(kFileBytes);
    conn_.ended = false;
    conn_.downloading = -1;
    const tReplyData* reply = Ask(kReqDownload, request);
    if (reply == nullptr || reply->S16(0) != 0) return "the download was refused";
    if (!Drive([&] { return conn_.ended; })) return "the download stalled";
    tReqData close = {};
    close.SetS16(0, conn_.downloading);
    (void)conn_.SendQVP(12, close.bytes);
    if (conn_.downloaded != Bytes()) {
      const std::string& sent = Bytes();
      const auto differs = std::mismatch(sent.begin(), sent.end(), conn_.downloaded.begin(),
                                         conn_.downloaded.end());
      return "the downloaded bytes differ: " + std::to_string(conn_.downloaded.size()) +
             " bytes, the first difference at " +
             std::to_string(differs.first - sent.begin());
    }
    return "";
  }

 private:
  int16_t last_ = -1;
};

void Figures(benchmark::State& state, double serverSeconds) {
  const double megabytes = double(kFileBytes) * double(state.iterations()) / kMB;
  state.counters["MB/s"] = benchmark::Counter(megabytes, benchmark::Counter::kIsRate);
  state.counters["server_ms/MB"] = serverSeconds * 1e3 / megabytes;
}

// cast: the link enciphered with CAST (the built-in TCP document); otherwise without a cipher.
void OurServer(benchmark::State& state, bool upload, bool cast) {
  OurServerRun run(Office());
  Session session(cast ? run.Settings() : run.PlainSettings(), run.Port(), !cast);
  (void)Bytes();
  bool started = false;
  const double serverSeconds = run.Time(state, [&] {
    if (!started) {
      started = true;
      std::string problem = session.Start(kFolder);
      if (problem.empty()) problem = session.Upload();
      return problem;
    }
    return upload ? session.Upload() : session.Download();
  });
  if (serverSeconds >= 0 && run.Stop(state)) Figures(state, serverSeconds);
}

// The floors, in the same loop: the bytes over a bare loopback socket; the link's cipher alone
// (CAST-128 over the bytes a 1 KB packet at a time, as the receiving and the sending side each
// run it); the file write alone (the bytes written to a new file 64 KB at a time, no sync).
// Processor time per MB: the writer's for the socket, this process's for the others.
void BM_LoopbackSixtyFourMB(benchmark::State& state) {
  loopbackfloor::Run(state, Bytes());
  if (state.counters.count("server_s/read") != 0)
    state.counters["server_ms/MB"] = state.counters["server_s/read"].value * 1e3 * kMB / kFileBytes;
}
BENCHMARK(BM_LoopbackSixtyFourMB)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kTransfers);

double ProcessSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void Cipher(benchmark::State& state, bool decrypt) {
  uint32_t schedule[kCast128ScheduleWords];
  const uint8_t key[kCast128KeyBytes] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  GetSubKeysFromMasterKey(CCast128Key(key), schedule);
  std::string bytes = Bytes();
  const double before = ProcessSeconds();
  for (auto _ : state) {
    for (size_t at = 0; at < bytes.size(); at += kBlock) {
      uint8_t* packet = reinterpret_cast<uint8_t*>(bytes.data()) + at;
      if (decrypt) CAST128DecryptInPlace(packet, kBlock, schedule);
      else CAST128EncryptInPlace(packet, kBlock, schedule);
    }
    benchmark::DoNotOptimize(bytes.data());
  }
  Figures(state, ProcessSeconds() - before);
}
void BM_CipherDecryptSixtyFourMB(benchmark::State& state) { Cipher(state, true); }
BENCHMARK(BM_CipherDecryptSixtyFourMB)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kTransfers);
void BM_CipherEncryptSixtyFourMB(benchmark::State& state) { Cipher(state, false); }
BENCHMARK(BM_CipherEncryptSixtyFourMB)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kTransfers);

void BM_FileWriteSixtyFourMB(benchmark::State& state) {
  constexpr size_t kWrite = 64 * 1024;
  const std::string path = Office().File("floor.bin");
  const std::string& bytes = Bytes();
  bool written = true;
  const double before = ProcessSeconds();
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    written = written && fd >= 0;
    for (size_t at = 0; written && at < bytes.size(); at += kWrite) {
      const size_t n = std::min(kWrite, bytes.size() - at);
      written = pwrite(fd, bytes.data() + at, n, off_t(at)) == ssize_t(n);
    }
    if (fd >= 0) close(fd);
    unlink(path.c_str());
  }
  if (!written) {
    state.SkipWithError("the file was not written");
    return;
  }
  Figures(state, ProcessSeconds() - before);
}
BENCHMARK(BM_FileWriteSixtyFourMB)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kTransfers);

// Dovecot's side: one IMAP session, logged in and INBOX selected; APPEND or FETCH of the bytes.
std::string DovecotAppend(dovecotbench::ImapClient* client, int* tag) {
  const std::string& bytes = Bytes();
  const std::string name = "t" + std::to_string(++*tag);
  if (!client->Send(name + " APPEND INBOX {" + std::to_string(bytes.size()) + "}\r\n"))
    return "APPEND was not sent";
  std::string line;
  if (!client->Line(&line) || line.empty() || line[0] != '+') return "no APPEND continuation";
  if (!client->Send(bytes + "\r\n")) return "the message was not sent";
  while (client->Line(&line))
    if (line.compare(0, name.size() + 1, name + " ") == 0)
      return dovecotbench::Ok(line, name) ? "" : "APPEND failed: " + line;
  return "APPEND was not answered";
}

std::string DovecotFetch(dovecotbench::ImapClient* client, int* tag) {
  const std::string name = "t" + std::to_string(++*tag);
  std::string fetched;
  const std::string answer = client->Command(name, "FETCH 1 BODY[]", [&](const std::string& got) {
    fetched = got;
  });
  if (!dovecotbench::Ok(answer, name)) return "FETCH failed";
  return fetched == Bytes() ? "" : "the fetched bytes differ";
}

// tls: Dovecot requiring TLS 1.3 (STARTTLS), the client's session enciphered as ours is.
void Dovecot(benchmark::State& state, bool append, bool tls) {
  if (access(dovecotbench::kDovecotProgram, X_OK) != 0) {
    state.SkipWithError("dovecot is not installed (scripts/install-deps)");
    return;
  }
  const uint16_t port = pofixture::FreePort();
  dovecotbench::Dovecot dovecot(
      port, tls ? dovecotbench::Service::kImapTls : dovecotbench::Service::kImap,
      [](const std::string&) {}, kDovecotTuning);
  if (port == 0 || !dovecot.WaitReady()) {
    state.SkipWithError(("dovecot did not start: " + dovecot.Log()).c_str());
    return;
  }
  // Without STARTTLS the TLS client is the plain one.
  dovecotbench::TlsImapClient client(port);
  std::string line;
  int tag = 0;
  if (!(tls ? client.StartTls() : client.Up() && client.Line(&line)) ||
      !dovecotbench::Ok(client.Command("a", std::string("LOGIN ") + kDemoUserDefault + " " +
                                                kDemoPasswordDefault,
                                       [](const std::string&) {}),
                        "a") ||
      !dovecotbench::Ok(client.Command("b", "SELECT INBOX", [](const std::string&) {}), "b")) {
    state.SkipWithError(("no IMAP session: " + dovecot.Log()).c_str());
    return;
  }
  // One APPEND before the timing (the message the fetches read).
  std::string problem = DovecotAppend(&client, &tag);
  const double before = proctimes::TreeSeconds(dovecot.pid());
  for (auto _ : state) {
    if (problem.empty())
      problem = append ? DovecotAppend(&client, &tag) : DovecotFetch(&client, &tag);
    if (!problem.empty()) break;
  }
  if (!problem.empty()) {
    state.SkipWithError((problem + "\n" + dovecot.Log()).c_str());
    return;
  }
  Figures(state, proctimes::TreeSeconds(dovecot.pid()) - before);
}

// The pairings, each side by side: enciphered (CAST / TLS 1.3), then in plain text.
void BM_OurServerUploadCast(benchmark::State& state) { OurServer(state, true, true); }
BENCHMARK(BM_OurServerUploadCast)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kTransfers);
void BM_DovecotTlsAppend(benchmark::State& state) { Dovecot(state, true, true); }
BENCHMARK(BM_DovecotTlsAppend)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kTransfers);
void BM_OurServerDownloadCast(benchmark::State& state) { OurServer(state, false, true); }
BENCHMARK(BM_OurServerDownloadCast)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kTransfers);
void BM_DovecotTlsFetch(benchmark::State& state) { Dovecot(state, false, true); }
BENCHMARK(BM_DovecotTlsFetch)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kTransfers);
void BM_OurServerUploadPlain(benchmark::State& state) { OurServer(state, true, false); }
BENCHMARK(BM_OurServerUploadPlain)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kTransfers);
void BM_DovecotAppend(benchmark::State& state) { Dovecot(state, true, false); }
BENCHMARK(BM_DovecotAppend)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kTransfers);
void BM_OurServerDownloadPlain(benchmark::State& state) { OurServer(state, false, false); }
BENCHMARK(BM_OurServerDownloadPlain)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kTransfers);
void BM_DovecotFetch(benchmark::State& state) { Dovecot(state, false, false); }
BENCHMARK(BM_DovecotFetch)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kTransfers);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string suffix = "/iterations:" + std::to_string(kTransfers) + "/real_time";
  for (const auto& [ours, theirs] :
       {std::pair<const char*, const char*>{"BM_OurServerUploadCast", "BM_DovecotTlsAppend"},
        {"BM_OurServerDownloadCast", "BM_DovecotTlsFetch"},
        {"BM_OurServerUploadPlain", "BM_DovecotAppend"},
        {"BM_OurServerDownloadPlain", "BM_DovecotFetch"}}) {
    const std::string label = std::string(ours).substr(3) + " / " + std::string(theirs).substr(3);
    reporter.PrintCounterRatio("MB/s " + label + " (goal >= 1)", ours + suffix, theirs + suffix,
                               "MB/s");
    reporter.PrintCounterRatio("server_ms/MB " + label, ours + suffix, theirs + suffix,
                               "server_ms/MB");
  }
  // What the cipher alone costs the receiving (upload) and the sending (download) side, beside
  // Dovecot's whole transfer.
  for (const auto& [cipher, theirs] : {std::pair<const char*, const char*>{
                                           "BM_CipherDecryptSixtyFourMB", "BM_DovecotAppend"},
                                       {"BM_CipherEncryptSixtyFourMB", "BM_DovecotFetch"}}) {
    reporter.PrintCounterRatio("server_ms/MB " + std::string(cipher).substr(3) + " / " +
                                   std::string(theirs).substr(3),
                               cipher + suffix, theirs + suffix, "server_ms/MB");
  }
  benchmark::Shutdown();
  delete &Office();
  return 0;
}
