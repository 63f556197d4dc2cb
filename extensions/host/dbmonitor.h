// The built-in monitor extension: transactions for the administrators' monitor forms (the server
// monitor, the monitors of service sessions, the telephony monitor, the remote console, the relay
// of remote administration) and the service session's own side, which takes what a service sends
// back (the directory service's login answers, its log lines, monitor data, relay packets). Its
// entry point answers the selectors of the extension interface like a loaded extension's; the
// server puts it into the extension table's slot 1, where the monitor forms are routed.
//
// Only an administrator opens a monitor form's transaction; the telephony monitor is any
// session's own; the service side belongs to a session that logged in as a service.
//
// Threads: the task thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extensions/host/dbapi.h"

struct tSessionRec;
struct tGatewayRec;

// Form ids the classes serve.
constexpr int16_t kMonServer = 7900;
constexpr int16_t kMonVoice = 7901;
constexpr int16_t kMonRelay = 7902;
constexpr int16_t kMonTelephony = 7903;
constexpr int16_t kMonES = 7904;
constexpr int16_t kMonDS = 7905;
constexpr int16_t kMonConsole = 7906;
constexpr int16_t kMonInternet = 8900;
constexpr int16_t kMonServiceSide = -8002;
// Parts.
constexpr int16_t kMonPartData = 20;
constexpr int16_t kMonPartTitle = 8000;
constexpr int16_t kMonPartEnd = 8001;
constexpr int16_t kMonPartRelay = 8058;
constexpr int16_t kMonPartService = 1302;
constexpr int16_t kMonPartText = 4000;
constexpr int16_t kMonPartStatus = 4001;
// Indicator values.
constexpr int16_t kLEDOff = 2025;
constexpr int16_t kLEDGreen = 2026;
constexpr int16_t kLEDAmber = 2027;
constexpr int16_t kLEDRed = 2028;
// The most a monitor-data piece holds, and the pieces kept.
constexpr size_t kMonPieceSize = 1056;
constexpr size_t kMonPiecesKept = 2;

// The server monitor's form data: its fields.
constexpr uint16_t kMonFieldRunning = 1000;       // how the server runs (text)
constexpr uint16_t kMonFieldSessions = 1001;      // sessions in use
constexpr uint16_t kMonFieldLogins = 1002;
constexpr uint16_t kMonFieldSwitches = 1003;      // task switches (-1 past 2,147,483,647)
constexpr uint16_t kMonFieldLongestLoop = 1004;   // milliseconds, this period
constexpr uint16_t kMonFieldLastError = 1005;
constexpr uint16_t kMonFieldLastErrorText = 1006;
constexpr uint16_t kMonFieldLastReport = 1007;
constexpr uint16_t kMonFieldMemory = 1008;        // a session's memory budget, kilobytes
constexpr uint16_t kMonFieldMemoryLED = 1009;     // red while memory is short
constexpr uint16_t kMonFieldMailQueues = 1010;    // 1010-1014: mail waiting in each queue
constexpr uint16_t kMonFieldBatchProgress = 1015; // percent of the running batch script done
constexpr uint16_t kMonFieldVolumes = 1100;       // 1100-1131: one line a volume
constexpr uint16_t kMonFieldVolumeLEDs = 1200;    // 1200-1231: its indicator by its use
constexpr int32_t kMonVolumesMost = 32;
// The most the monitor data takes.
constexpr size_t kMonRecordSize = 8192;
// The server monitor's form data into out (room bytes): the bytes used.
int32_t UpdateQVKOMonData(uint8_t* out, int32_t room);

// The answer of a selector the class does not serve.
constexpr int16_t kMonNotServed = 1017;

class CDBTrans {
 public:
  explicit CDBTrans(int16_t formID) : formID_(formID) {}
  virtual ~CDBTrans() = default;
  virtual int16_t DBObjAvail(tDBParamBlock* block);
  virtual int16_t DBNextPart(tDBParamBlock* block);
  virtual int16_t DBHandlePart(tDBParamBlock* block);
  virtual int16_t DBGetStatus(tDBParamBlock* block);
  int16_t FormID() const { return formID_; }

 protected:
  // Status of a class that serves its form: available, its form id as the kind.
  int16_t ServedStatus(tDBParamBlock* block, int16_t flags) const;
  int16_t formID_;
};

// Hands out the parts queued in order (part id, bytes), then nothing.
class CDBQueuedTrans : public CDBTrans {
 public:
  using CDBTrans::CDBTrans;
  int16_t DBObjAvail(tDBParamBlock* block) override;
  int16_t DBNextPart(tDBParamBlock* block) override;
  int16_t DBGetStatus(tDBParamBlock* block) override { return ServedStatus(block, 0); }

 protected:
  void Queue(int16_t part, const void* data, size_t length);
  void QueueText(int16_t part, const std::string& text);
  void QueueShort(int16_t part, int16_t value);
  struct tPart {
    int16_t id;
    std::vector<uint8_t> bytes;
  };
  std::vector<tPart> queued_;
};

// The server monitor (7900): the refresh period (minutes), a refresh now or a snapshot, a display
// option and the number of worker threads; answers the monitor data (part 20, in pieces) and the
// end part, again each refresh period.
class CServerMonTrans : public CDBQueuedTrans {
 public:
  CServerMonTrans() : CDBQueuedTrans(kMonServer) {}
  int16_t DBObjAvail(tDBParamBlock* block) override;
  int16_t DBHandlePart(tDBParamBlock* block) override;
  int32_t RefreshSeconds() const { return refreshSeconds_; }
  int32_t DisplayOption() const { return displayOption_; }

 private:
  void Update();
  int32_t refreshSeconds_ = 0;
  int32_t displayOption_ = 0;
  uint32_t lastUpdate_ = 0;
};

// The service session's own side (-8002): what a service sends back.
class CDBServGWTrans : public CDBTrans {
 public:
  explicit CDBServGWTrans(tSessionRec* session);
  // Nothing to deliver: the side only takes what the service sends (its hit list waits in the
  // session's queue without being an error each pass).
  int16_t DBObjAvail(tDBParamBlock* block) override;
  int16_t DBHandlePart(tDBParamBlock* block) override;
  int16_t DBGetStatus(tDBParamBlock* block) override { return ServedStatus(block, 0x8); }
  // The relay transactions this service serves.
  void AddRelayTrans(uint32_t transID);
  void RemRelayTrans(uint32_t transID);
  void EmptyRelayTrans() { relays_.clear(); }
  bool IsARelayTrans(uint32_t transID) const;
  const std::vector<std::vector<uint8_t>>& MonitorData() const { return pieces_; }
  tSessionRec* Session() const { return session_; }
  int32_t Kind() const { return kind_; }
  // The gateway record of the service's account (null when it has none).
  const tGatewayRec* Gateway() const;

 private:
  tSessionRec* session_;
  int32_t kind_;
  std::vector<uint32_t> relays_;
  std::vector<std::vector<uint8_t>> pieces_;
};

// The monitor of one service session (7901, 7904, 7905, 8900 and any other id): part 1302 names
// the session by its user ID; then the title, the service's monitor data and the end part.
class CDBServMonTrans : public CDBQueuedTrans {
 public:
  explicit CDBServMonTrans(int16_t formID) : CDBQueuedTrans(formID) {}
  int16_t DBHandlePart(tDBParamBlock* block) override;
  int32_t ServiceKind() const;
};

// The telephony monitor (7903): digits and signs collected into the number shown, cleared by
// 3002; the text of a call (4000, 4007) and a voice service's call progress (41) shown with its
// state; 3000 and 3004 send the number to the voice services. Answers the text, the status and
// the end part.
class CDBCTIMonTrans : public CDBQueuedTrans {
 public:
  CDBCTIMonTrans() : CDBQueuedTrans(kMonTelephony) {}
  int16_t DBHandlePart(tDBParamBlock* block) override;
  const std::string& Number() const { return number_; }
  const std::string& Text() const { return text_; }
  int16_t Status() const { return status_; }
  void SetTransID(uint32_t transID) { transID_ = transID; }

 private:
  std::string number_;
  std::string text_;
  int16_t status_ = kLEDOff;
  uint32_t transID_ = 0;
};

// The remote console (7906): a title, then the console's lines not yet sent.
class CDBConsoleTrans : public CDBQueuedTrans {
 public:
  CDBConsoleTrans() : CDBQueuedTrans(kMonConsole) {}
  int16_t DBGetStatus(tDBParamBlock* block) override;
  // Lines of the console to send.
  void AddLines(const std::vector<std::string>& lines);
};

// The relay of remote administration to the service session of client kind 21 (7902).
class CDBRelayTrans : public CDBTrans {
 public:
  CDBRelayTrans() : CDBTrans(kMonRelay) {}
  int16_t DBGetStatus(tDBParamBlock* block) override { return ServedStatus(block, 0); }
};

// The class object for a form id (the service side for -8002, with the current session).
std::unique_ptr<CDBTrans> DBNewServMonTrans(int16_t formID);
// The entry point: selector 0 version 2500 and flag 0x2; 2 makes the form's transaction (its
// number in block->transID; 1030 for a session that may not open it); 3 ends it; 4, 12, 13 and 17 go to the transaction. Other selectors
// and unknown transactions answer 1017.
int16_t DBServMonitorMain(tDBParamBlock* block);
// The same as the extension table calls it: the result in block->rc.
void DBServMonitorEntry(tDBParamBlock* block);
// A voice service's call progress part (the call block as the service's transaction got it):
// handed to the session it names, when that is in the session table, as task message 21 holding
// the call block, addressed to the transaction the token names, and at most 1017 bytes of the
// part's data (what the task message has room for after the block).
void DispatchVSCallProgress(const tDBParamBlock& block);
// The transaction of a number (null: none).
CDBTrans* DBMonitorTrans(uint32_t transID);

// An indicator for a use in percent: red at 100 or more, amber from 90, green otherwise when
// forced, else off.
int16_t UpdateLED(int32_t percent, bool force);
// A size as a number and a unit: bytes below 10,240 bytes, kilobytes below 10 MB, megabytes below
// 10 GB, else gigabytes.
std::string SizeWithUnit(uint64_t bytes);
// A ratio in percent; -1 when a value passes 2,147,483,647.
int32_t RatioPercent(uint64_t part, uint64_t whole);
