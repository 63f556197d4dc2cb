// A scripted peer for the gateway client's tests: the peer's replies (login, challenge, open,
// object data, download, close) built from their fields, the steps of a script over whatever
// carries them (Steps), and a pipe pair with the client's end and the peer's, a login as a return
// run and the requests the client sent in order (Peer, mixed into a test's fixture). The same
// steps run over loopback TCP against a real server's gateway (gwtcppeer.h).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "client/gateway/gwclient.h"
#include "protocol/qvpname.h"
#include "protocol/qvprecord.h"
#include "tests/transport/porttest.h"
#include "transport/port/portapi.h"
#include "transport/port/portglue.h"

namespace gwpeer {

inline uint32_t gTicks = 5000;
inline uint32_t Ticks() { return gTicks; }

using Record = std::vector<uint8_t>;

struct Packet {
  int code = 0;
  Record record;
  int16_t W(int at) const { return int16_t(ZQGetLE16(record.data() + at)); }
};

inline Record Blank() { return Record(kQVPRecordSize, 0); }

// A code-63 reply: result, the item's index, and the open reply behind the 8-byte head.
inline Record OpenReply(int result, int index, int type, int objID) {
  Record r = Blank();
  ZQPutLE16(r.data(), uint16_t(result));
  ZQPutLE16(r.data() + 2, uint16_t(index));
  r[8 + 2] = uint8_t(type);
  ZQPutLE16(r.data() + 8 + 4, uint16_t(objID));
  return r;
}
inline Record Data(int objID, int type, int index = 0) {
  Record r = Blank();
  ZQPutLE16(r.data(), uint16_t(objID));
  ZQPutLE16(r.data() + 2, uint16_t(type));
  ZQPutLE16(r.data() + 4, uint16_t(index));
  return r;
}
inline Record Block(int objID, int type, const std::string& bytes, bool last, int lie = -1) {
  Record r = Data(objID, type);
  const int n = lie >= 0 ? lie : int(bytes.size());
  ZQPutLE16(r.data() + 8, uint16_t(n | (last ? 0x8000 : 0)));
  std::memcpy(r.data() + 10, bytes.data(), bytes.size());
  return r;
}
inline Record Subject(int objID, const std::string& text) {
  Record r = Data(objID, 9);
  r[8] = uint8_t(text.size());
  std::memcpy(r.data() + 9, text.data(), text.size());
  return r;
}
inline std::string PText(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
inline std::vector<uint8_t> PStr(const std::string& s) {
  std::vector<uint8_t> p(s.size() + 1, uint8_t(s.size()));
  std::copy(s.begin(), s.end(), p.begin() + 1);
  return p;
}
// Names part: packed records from offset 10; the count says how many (lie: another count).
inline Record Names(int objID, int type, const std::vector<std::string>& names, int lie = -1) {
  Record r = Data(objID, type, 5);
  uint8_t* at = r.data() + 10;
  for (const std::string& n : names) {
    tQVNameInfo info;
    info.flags = 0x4001;
    at = PackName(info, PStr(n).data(), nullptr, at);
  }
  ZQPutLE16(r.data() + 8, uint16_t(lie >= 0 ? lie : int(names.size())));
  return r;
}
// The envelope: the time and the sender, and (marked) the words behind the sender filled with
// marks a test can find again (else zero: no receipts or options asked for).
inline Record Envelope(int objID, uint32_t time, const std::string& sender, bool marked = true) {
  Record r = Data(objID, 3);
  ZQPutLE32(r.data() + 8, time);
  tQVNameInfo info;
  info.flags = 0x0002;
  uint8_t* after = PackName(info, PStr(sender).data(), nullptr, r.data() + 16);
  if (!marked) return r;
  ZQPutBE32(after, 0x01020304);
  after[4] = 0xAA;
  after[5] = 0xBB;
  ZQPutBE16(after + 6, 0x0506);
  return r;
}
inline Record AttachRecord(int objID, int number, const std::string& name, bool remove = false) {
  Record r = Data(objID, 7, number);
  if (remove) ZQPutLE16(r.data() + 14, 0x10);
  r[24] = uint8_t(name.size());
  std::memcpy(r.data() + 25, name.data(), name.size());
  return r;
}
inline Record DownloadReply(int result, int objID, int type) {
  Record r = Blank();
  ZQPutLE16(r.data(), uint16_t(result));
  ZQPutLE16(r.data() + 2, uint16_t(objID));
  r[6] = uint8_t(type);
  for (int i = 0; i < 58; ++i) r[8 + i] = uint8_t(100 + i);
  return r;
}

// The peer's login challenge: the text as field 1006 of the login form (object -6).
inline Record Challenge(const std::string& text) {
  Record r = Blank();
  ZQPutLE16(r.data(), uint16_t(int16_t(kGWLoginFormID)));
  ZQPutLE16(r.data() + 2, kGWChallengeField);
  ZQPutLE16(r.data() + 8, uint16_t(0x8000 | (text.size() + 2)));
  ZQPutBE16(r.data() + 10, 122);
  std::memcpy(r.data() + 12, text.data(), text.size());
  return r;
}
// A login reply: the result, the desktop's object, the peer's version, zone (quarter hours),
// site ID and name.
inline Record LoginReply(int result, int desktop, int version, int8_t zone, uint32_t site,
                         const std::string& name) {
  Record r = Blank();
  ZQPutLE16(r.data(), uint16_t(result));
  ZQPutLE16(r.data() + 2, uint16_t(desktop));
  ZQPutLE16(r.data() + 22, uint16_t(version));
  r[26] = uint8_t(zone);
  ZQPutLE32(r.data() + 42, site);
  r[46] = uint8_t(name.size());
  std::memcpy(r.data() + 47, name.data(), name.size());
  return r;
}

// A mail item's texts: the body, the sender, the one recipient; a marked envelope.
struct Mail {
  std::string body = "hello";
  std::string sender = "Ann Peer";
  std::string to = "Bob";
  bool marked = true;
};

inline constexpr int kDesktop = 17;
inline constexpr int kMailbox = 30;

// A peer's script steps over the carrier a subclass gives: the next request the client sent,
// and a reply sent to it.
class Steps {
 public:
  virtual ~Steps() = default;
  virtual Packet Next() = 0;
  virtual void Send(int code, const Record& record) = 0;
  // Expects a typed-folder open of the kind and answers it with the container.
  void TypedOpen(int kind, int objID, int type = 24) {
    Packet p = Next();
    ASSERT_EQ(p.code, 63);
    EXPECT_EQ(p.W(0), 1);
    EXPECT_EQ(p.W(2), kind);
    Send(63, OpenReply(0, 0, type, objID));
  }
  // Expects an open-next of the container at the index.
  void ExpectOpenNext(int container, int index) {
    Packet p = Next();
    ASSERT_EQ(p.code, 63) << "open-next of " << container << " at " << index;
    EXPECT_EQ(p.W(0), container);
    EXPECT_EQ(p.W(2), index);
    EXPECT_EQ(p.W(6), 0xC0);
    EXPECT_EQ(p.W(8) & 0x40, 0x40);
  }
  void Expect(int code, int w0, int w2 = -1, int w4 = -1) {
    Packet p = Next();
    ASSERT_EQ(p.code, code);
    EXPECT_EQ(p.W(0), w0);
    if (w2 >= 0) {
      EXPECT_EQ(p.W(2), w2);
    }
    if (w4 >= 0) {
      EXPECT_EQ(p.W(4), w4);
    }
  }
  // The mailbox's item at the index: subject, envelope, a To part, a body, the end.
  void SimpleItem(int index, int objID, const Mail& mail = Mail()) {
    Send(63, OpenReply(0, index, 4, objID));
    Send(8, Subject(objID, "Greetings"));
    Send(8, Envelope(objID, 1000, mail.sender, mail.marked));
    Send(8, Names(objID, 4, {mail.to}));
    Send(8, Block(objID, 6, mail.body, true));
    Send(8, Data(objID, 24));
  }
  // After the mailbox's last item: it and the desktop are closed and the run logs out.
  void ExpectEnd(int lastIndex) {
    ExpectOpenNext(kMailbox, lastIndex);
    Send(63, OpenReply(1020, 0, 0, 0));
    Expect(12, kMailbox);
    Expect(12, kDesktop);
    Expect(5, 0);
  }
};

class Peer : public Steps {
 public:
  // Closes what is left of the run and the pipe pair.
  void ClosePeer() {
    if (gcb_ != nullptr) GatewayClose(gcb_);
    gcb_ = nullptr;
    if (client_ != 0) (void)QVPDispose(client_);
    if (peer_ != 0) (void)QVPDispose(peer_);
    client_ = peer_ = 0;
    sent_.clear();
  }
  void Connect() {
    ASSERT_EQ(QVPBegin(nullptr), 0);
    ASSERT_EQ(QVPOpen(&client_, 0, "", nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
    ASSERT_EQ(QVPOpen(&peer_, 0, "", nullptr, nullptr, nullptr, nullptr, nullptr, 1), 0);
    ASSERT_EQ(QVPConnectPipes(client_, peer_, 8100), 0);
    QVPSetServerVersion(client_, 8100);
    QVPSetClientVersion(peer_, kQVPCurrentVersion);
    QVPTwoWay(peer_, 1);
  }
  // Logged in as a return run (no challenge) with the options; the peer's login reply names its
  // version and site ID.
  void LogIn(uint32_t options, int version, uint32_t site) {
    Connect();
    const uint8_t user[] = "\x06gwpeer";
    const uint8_t pw[] = "\x04pass";
    ASSERT_EQ(GatewayOpen(client_, user, pw, 0, &gcb_, nullptr, options | kGWOptReturnRun), 0);
    ASSERT_EQ(Next().code, 4);
    Send(4, LoginReply(0, kDesktop, version, 0, site, "Peer"));
  }
  void Start(uint32_t options, int version = 8100) {
    LogIn(options, version, 0);
    Packet open = Next();
    ASSERT_EQ(open.code, 63);
    EXPECT_EQ(open.W(0), kDesktop);
    EXPECT_EQ(open.W(6), 0x80);
    Send(63, OpenReply(0, 0, 0, kDesktop));
  }
  void Pump() {
    for (int turn = 0; turn < 20; ++turn) {
      (void)QVPIdle(client_);
      (void)QVPIdle(peer_);
      for (;;) {
        Packet p;
        p.record = Blank();
        int reply = 0;
        if (QVPReceive(peer_, &p.code, p.record.data(), &reply) != 0 || p.code == 0) break;
        sent_.push_back(p);
      }
    }
  }
  // The next request the client sent.
  Packet Next() override {
    if (sent_.empty()) Pump();
    if (sent_.empty()) return Packet{};
    Packet p = sent_.front();
    sent_.erase(sent_.begin());
    return p;
  }
  // A record handed to the client as received, past the link's own checks.
  void Deliver(int code, const Record& record) {
    GatewayHandlePacket(gcb_, int16_t(code), record.data(), 0);
    Pump();
  }
  void Send(int code, const Record& record) override {
    ASSERT_EQ(QVPSend(peer_, code, record.data(), 1), 0);
    for (int turn = 0; turn < 20; ++turn) {
      (void)QVPIdle(peer_);
      (void)QVPIdle(client_);
      for (;;) {
        Record got = Blank();
        int code_ = 0;
        int reply = 0;
        if (QVPReceive(client_, &code_, got.data(), &reply) != 0 || code_ == 0) break;
        GatewayHandlePacket(gcb_, int16_t(code_), got.data(), 0);
      }
    }
    Pump();
  }
  int32_t State() { return GatewayStatus(gcb_, nullptr); }

  porttest::PortTypes types_;
  tLinkCB client_ = 0, peer_ = 0;
  tGCB* gcb_ = nullptr;
  std::vector<Packet> sent_;
};

}  // namespace gwpeer
