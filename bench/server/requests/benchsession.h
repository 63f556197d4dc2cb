// The client library's session of the request benchmarks: logged in once as the demo user, the
// desktop opened, a folder of the given name made on it and opened; requests sent one at a time,
// each waited for, and the data of a downloaded file kept. The floor is the same loop of bare
// requests (the sanity request, answered at once): what a request costs the server and the
// connection before any work.
#pragma once

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/conn/connobj.h"
#include "client/conn/servobj.h"
#include "task/zqtask_internal.h"
#include "transport/port/portapi.h"
#include "transport/link/qvpcipher.h"

namespace benchsession {

// Replies and records taken so far: a pass that brought any is progress.
inline int64_t gEvents = 0;

inline constexpr int16_t kReqCreate = 13, kEndOfData = 24, kForkData = 12;
inline constexpr int kWaitSeconds = 60;
inline constexpr int64_t kInputWaitMs = 50;  // the longest wait for input before the next pass

// The connection: keeps the answers of the change requests (update, insert, create, move, copy,
// upload, download) and of the directory requests (name validation, user listing), the data fork
// of the file being downloaded (its object id taken from the download's answer, whose records
// may follow in the same pass), and counts the rows of the listing being read.
class Conn : public CQVConnObject {
 public:
  bool CanIgnoreChangedPubKey(const std::string&, const std::string&) override { return true; }
  int16_t HandleReply(int16_t code, tReplyData* reply) override {
    switch (code) {
      case 9: case 10: case kReqCreate: case 15: case 16: case 21: case kReqDownload:
      case kReqNameVal: case kReqListUsers: case kReqSanity:
        break;
      default:
        return CQVConnObject::HandleReply(code, reply);
    }
    ++gEvents;
    if (code == kReqDownload && reply->S16(0) == 0) downloading = reply->S16(2);
    // A listing's rows may come in the same pass as its answer.
    if (code == kReqListUsers && reply->S16(0) == 0) listing = reply->S16(2);
    answers.emplace_back(code, *reply);
    return 0;
  }
  void HandleUnsolicitedObjData(const tReplyData& record) override {
    ++gEvents;
    if (listing != 0 && record.S16(0) == listing) {
      if (record.S16(2) == kEndOfData)
        listed = true;
      else
        ++rows;
      return;
    }
    if (record.S16(0) != downloading) return;
    const int16_t kind = record.S16(2);
    if (kind == kForkData)
      downloaded.append(reinterpret_cast<const char*>(record.bytes + 10), record.U16(8) & 0x7FFF);
    if (kind == kEndOfData) ended = true;
  }
  static constexpr int16_t kReqDownload = 22, kReqNameVal = 30, kReqListUsers = 41,
                           kReqSanity = 48;
  std::vector<std::pair<int16_t, tReplyData>> answers;
  int16_t downloading = 0;
  std::string downloaded;
  bool ended = false;
  int16_t listing = 0;  // the list whose rows are counted
  int64_t rows = 0;
  bool listed = false;  // its end of data came
};

struct Seen {
  int16_t replyCode = 0, result = -1, objID = -1;
  bool eof = false;
  std::vector<int16_t> entries;
};

class Probe : public CQVServObject {
 public:
  Probe(CQVConnObject* conn, Seen* seen) : CQVServObject(conn), seen_(seen) {}
  void HandleReply(int16_t code, tReplyData* reply) override {
    ++gEvents;
    seen_->replyCode = code;
    seen_->result = reply->S16(0);
    CQVServObject::HandleReply(code, reply);
    if (code == 7) seen_->objID = ObjID();
  }
  void RequestFail(int16_t, tReplyData*) override {}
  void HandleObjData(const tReplyData& record) override {
    ++gEvents;
    const int16_t type = record.S16(2);
    if (type == 1 || type == 44) seen_->entries.push_back(record.S16(4));
    if (type == kEndOfData) seen_->eof = true;
    CQVServObject::HandleObjData(record);
  }

 private:
  Seen* seen_;
};

class Session {
 public:
  // plain: settings whose connection document names the server and asks for no cipher
  // (OurServerRun::PlainSettings); otherwise the link is the built-in TCP one, enciphered with
  // CAST, to the port given.
  Session(const std::string& settings, uint16_t port, bool plain = false) : plain_(plain) {
    ok_ = conn_.UseSettingsFile(settings) == 0 && (plain || conn_.UseTCP("127.0.0.1", port) == 0);
    conn_.IQVConnObject(7500, 10000, 0x80);
  }
  ~Session() { conn_.Disconnect(false); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Logs in, opens the desktop, makes the folder and opens it: empty, or the problem.
  std::string Start(const char* folder) {
    if (!ok_) return "the client settings were refused";
    bool in = false;
    for (int tries = 0; tries < 100 && !in; ++tries) {
      if (conn_.Connect() != 0) return "no connection";
      in = Drive([&] {
        const int16_t state = conn_.GetSessionState();
        return state == kConnLoggedIn || state == kConnNone || state == kConnFailed;
      }) && conn_.GetSessionState() == kConnLoggedIn;
      if (!in && conn_.GetLCB() != 0) conn_.Disconnect(true);
      if (!in) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!in) return "the login failed";
    if (conn_.GetQVPEncryptType() != (plain_ ? kQVPCipherNone : kQVPCipherCAST))
      return plain_ ? "the link has a cipher" : "the link is not enciphered with CAST";
    std::string problem = Open(0, -1, &desktop_, nullptr);
    if (!problem.empty()) return problem;
    tReqData create = {};
    create.bytes[0] = 2;  // a folder
    create.bytes[2] = uint8_t(std::strlen(folder));
    std::memcpy(create.bytes + 3, folder, std::strlen(folder));
    create.SetS16(26, 1);
    create.SetS16(46, desktop_.objID);
    const tReplyData* made = Ask(kReqCreate, create);
    if (made == nullptr || made->S16(0) != 0) return "the folder was not made";
    return Open(desktop_.objID, made->S16(6), &folder_, nullptr);
  }

  // count bare requests, each waited for: empty, or the problem.
  std::string Floor(int32_t count) {
    const tReqData request = {};
    for (int32_t i = 0; i < count; ++i) {
      const tReplyData* reply = Ask(Conn::kReqSanity, request);
      if (reply == nullptr || reply->S16(0) != 0) return "a sanity request was not answered";
    }
    return "";
  }

 protected:
  template <typename Condition>
  bool Drive(Condition done) {
    auto last = std::chrono::steady_clock::now();
    int idle = 0;
    while (!done()) {
      const int64_t before = gEvents;
      if (conn_.ConnIdle(3) != 0 && conn_.GetLCB() == 0) return false;
      const auto now = std::chrono::steady_clock::now();
      if (gEvents != before || done()) {
        last = now;
        idle = 0;
        continue;
      }
      if (now - last > std::chrono::seconds(kWaitSeconds)) return false;
      // Nothing buffered or left to send, the socket armed for input: wait until bytes arrive
      // (the idle wait fires the arming); otherwise a short wait after three empty passes.
      if (conn_.GetLCB() != 0 && QVPWaitsForInput(conn_.GetLCB())) {
        idle = 0;
        ZQTaskIdleWait(kInputWaitMs);
      } else if (++idle >= 3) {
        ZQTaskIdleWait(1);
      }
    }
    return true;
  }

  const tReplyData* Ask(int16_t code, const tReqData& request) {
    conn_.answers.clear();
    if (conn_.SendQVP(code, request.bytes) != 0) return nullptr;
    const tReplyData* found = nullptr;
    Drive([&] {
      for (const auto& [got, answer] : conn_.answers)
        if (got == code) found = &answer;
      return found != nullptr;
    });
    return found;
  }

  std::string Open(int16_t container, int16_t index, Seen* seen, Probe** kept) {
    auto* probe = new Probe(&conn_, seen);
    if (kept != nullptr) *kept = probe;
    if (probe->SendObjOpen(container, index, 0) != 0) return "an open was not sent";
    if (!Drive([&] { return seen->replyCode != 0 && (seen->result != 0 || seen->eof); }) ||
        seen->result != 0)
      return "an open failed";
    return "";
  }

  Conn conn_;
  bool plain_;
  bool ok_ = false;
  Seen desktop_, folder_;
};

}  // namespace benchsession
