#include "transport/tapi/linelayer.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/shell/zqshell.h"

namespace {

struct Device {
  uint32_t id = 0;
  std::string path;
  int32_t speed = 57600;
  std::string init = "ATZ";
};

enum class Phase { kInit, kReady, kAnswering, kDialling, kConnected, kDropped };

struct Line {
  bool used = false;
  uint32_t app = 0;
  uint16_t generation = 0;
  uint32_t device = 0;
  void* instance = nullptr;
  uint32_t privilege = 0;
  int fd = -1;
  Phase phase = Phase::kInit;
  bool hasCall = false;
  std::string dial;   // waiting for the initialisation's answer
  std::string text;   // the modem's answer line so far
  int64_t deadline = 0;
};

struct Message {
  uint32_t device, message;
  void* instance;
  uint32_t p1, p2, p3;
};

constexpr size_t kMostLines = 32;
constexpr int64_t kInitMs = 3000;    // an initialisation not answered in time is taken as done
constexpr int64_t kDialMs = 90000;   // a dial with no result by then was not answered

std::vector<Device> gAdded;
std::vector<Device> gDevices;
std::vector<uint32_t> gApps;  // the applications initialised and not shut down
uint32_t gNextApp = 0;
tLineCallback gCallback = nullptr;
Line gLines[kMostLines];
std::deque<Message> gQueue;
uint32_t gRequest = 0;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

speed_t SpeedBits(int32_t speed) {
  switch (speed) {
    case 300: return B300;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 115200: return B115200;
    default: return B57600;
  }
}

// "ID,DEVICE[,SPEED[,INIT]]" into a device; false when malformed.
bool ParseDevice(const char* text, Device* device) {
  char* end = nullptr;
  const unsigned long id = std::strtoul(text, &end, 16);
  if (end == text || *end != ',') return false;
  const std::string rest = end + 1;
  const size_t comma = rest.find(',');
  device->id = uint32_t(id);
  device->path = rest.substr(0, comma);
  if (device->path.empty()) return false;
  if (comma != std::string::npos) {
    const std::string more = rest.substr(comma + 1);
    const size_t second = more.find(',');
    const long speed = std::strtol(more.c_str(), nullptr, 10);
    if (speed > 0) device->speed = int32_t(speed);
    if (second != std::string::npos) device->init = more.substr(second + 1);
  }
  return true;
}

// The devices: the INI file's, then those added.
void LoadDevices() {
  gDevices.clear();
  if (gpInifile != nullptr && gpInifile[0] != 0) {
    for (int i = 0; i < int(kMostLines); ++i) {
      char key[16], value[256];
      std::snprintf(key, sizeof key, "Line%d", i);
      if (ZQGetPrivateProfileString("TAPI", key, "", value, sizeof value) <= 0) continue;
      Device device;
      if (ParseDevice(value, &device)) gDevices.push_back(device);
    }
  }
  for (const Device& device : gAdded) gDevices.push_back(device);
}

bool Known(uint32_t app) { return std::find(gApps.begin(), gApps.end(), app) != gApps.end(); }

uint32_t LineHandle(size_t index) { return uint32_t(index + 1) | (uint32_t(gLines[index].generation) << 8); }
uint32_t CallHandle(size_t index) { return LineHandle(index) | 0x01000000; }

Line* ByLine(uint32_t handle) {
  const size_t index = (handle & 0xFF) - 1;
  if ((handle & 0xFF) == 0 || index >= kMostLines || (handle & 0xFF000000) != 0) return nullptr;
  Line& line = gLines[index];
  return line.used && LineHandle(index) == handle ? &line : nullptr;
}

Line* ByCall(uint32_t handle, size_t* indexOut = nullptr) {
  if ((handle & 0xFF000000) != 0x01000000) return nullptr;
  Line* line = ByLine(handle & 0x00FFFFFF);
  if (line == nullptr || !line->hasCall) return nullptr;
  if (indexOut != nullptr) *indexOut = size_t(line - gLines);
  return line;
}

void Post(uint32_t device, uint32_t message, const Line& line, uint32_t p1, uint32_t p2, uint32_t p3) {
  gQueue.push_back(Message{device, message, line.instance, p1, p2, p3});
}

void PostCallState(size_t index, uint32_t state, uint32_t detail) {
  const Line& line = gLines[index];
  Post(CallHandle(index), LINE_CALLSTATE, line, state, detail, line.privilege);
}

// A request done at once: its id (positive), its successful LINE_REPLY queued.
tLineResult Reply(uint32_t device, const Line& line) {
  gRequest = gRequest % 0x7FFFFFFF + 1;
  Post(device, LINE_REPLY, line, gRequest, 0, 0);
  return tLineResult(gRequest);
}

void Send(Line& line, const std::string& command) {
  const std::string text = command + "\r";
  // A modem takes a command line at once; what it cannot take now is lost as on a real line.
  (void)!write(line.fd, text.data(), text.size());
}

void CloseDevice(Line& line) {
  if (line.fd >= 0) close(line.fd);
  line.fd = -1;
}

// The disconnect mode of a modem result that ends a call (0: not such a result).
uint32_t EndingMode(const std::string& result) {
  if (result == "BUSY") return LINEDISCONNECTMODE_BUSY;
  if (result == "NO ANSWER") return LINEDISCONNECTMODE_NOANSWER;
  if (result == "NO CARRIER") return LINEDISCONNECTMODE_UNAVAIL;
  if (result == "NO DIALTONE") return LINEDISCONNECTMODE_UNREACHABLE;
  if (result == "ERROR") return LINEDISCONNECTMODE_INCOMPATIBLE;
  return 0;
}

void StartDial(size_t index) {
  Line& line = gLines[index];
  Send(line, "ATD" + line.dial);
  line.dial.clear();
  line.phase = Phase::kDialling;
  line.deadline = NowMs() + kDialMs;
  PostCallState(index, LINECALLSTATE_DIALING, 0);
}

void EndCall(size_t index, uint32_t mode) {
  Line& line = gLines[index];
  line.phase = Phase::kReady;
  PostCallState(index, LINECALLSTATE_DISCONNECTED, mode);
}

// One answer line of the modem.
void OnResult(size_t index, const std::string& result) {
  Line& line = gLines[index];
  switch (line.phase) {
    case Phase::kInit:
      if (result == "OK" || result == "ERROR") {
        if (line.hasCall && !line.dial.empty()) StartDial(index);
        else line.phase = Phase::kReady;
      }
      return;
    case Phase::kReady:
      if (result == "RING" && line.privilege == LINECALLPRIVILEGE_OWNER && !line.hasCall) {
        line.hasCall = true;
        PostCallState(index, LINECALLSTATE_OFFERING, 0);
      }
      return;
    case Phase::kAnswering:
    case Phase::kDialling:
      if (result.rfind("CONNECT", 0) == 0) {
        line.phase = Phase::kConnected;
        PostCallState(index, LINECALLSTATE_CONNECTED, 0);
      } else if (const uint32_t mode = EndingMode(result)) {
        EndCall(index, mode);
      }
      return;
    default: return;
  }
}

// Reads the modem's answers byte by byte, so that nothing after a CONNECT is taken from the
// call's data.
void Advance(size_t index) {
  Line& line = gLines[index];
  while (line.fd >= 0 && line.phase != Phase::kConnected && line.phase != Phase::kDropped) {
    char c = 0;
    const ssize_t n = read(line.fd, &c, 1);
    if (n != 1) break;
    // A result line is "\r\nTEXT\r\n": it ends with its LF, so that no byte of it is left
    // before the data of a call it connects.
    if (c == '\r') continue;
    if (c == '\n') {
      if (!line.text.empty()) {
        const std::string result = line.text;
        line.text.clear();
        OnResult(index, result);
      }
    } else if (line.text.size() < 200) {
      line.text += c;
    }
  }
  if (NowMs() - line.deadline < 0) return;
  if (line.phase == Phase::kInit) OnResult(index, "OK");
  else if (line.phase == Phase::kDialling) EndCall(index, LINEDISCONNECTMODE_NOANSWER);
  else if (line.phase == Phase::kAnswering) EndCall(index, LINEDISCONNECTMODE_UNAVAIL);
}

}  // namespace

tLineResult lineAddDevice(uint32_t permanentId, const char* device, int32_t speed,
                          const char* init) {
  if (device == nullptr || device[0] == 0) return LINEERR_OPERATIONFAILED;
  if (gAdded.size() >= kMostLines) return LINEERR_NOMEM;
  Device added;
  added.id = permanentId;
  added.path = device;
  if (speed > 0) added.speed = speed;
  if (init != nullptr) added.init = init;
  gAdded.push_back(added);
  return 0;
}

void lineResetDevices() {
  for (size_t i = 0; i < kMostLines; ++i) {
    CloseDevice(gLines[i]);
    gLines[i].used = false;
  }
  gAdded.clear();
  gDevices.clear();
  gQueue.clear();
  gApps.clear();
}

tLineResult lineInitialize(uint32_t* app, tLineCallback callback, const char*, uint32_t* devices) {
  LoadDevices();
  // Without a configured device there is no telephony here.
  if (gDevices.empty()) return LINEERR_OPERATIONUNAVAIL;
  gCallback = callback;
  gNextApp = (gNextApp + 1) & 0x7FFFFFFF;
  if (gNextApp == 0) gNextApp = 1;
  gApps.push_back(gNextApp);
  if (app != nullptr) *app = gNextApp;
  if (devices != nullptr) *devices = uint32_t(gDevices.size());
  return 0;
}

tLineResult lineShutdown(uint32_t app) {
  const auto it = std::find(gApps.begin(), gApps.end(), app);
  if (it == gApps.end()) return LINEERR_OPERATIONFAILED;
  gApps.erase(it);
  // Only this application's lines: every driver has an application of its own.
  for (size_t i = 0; i < kMostLines; ++i) {
    if (gLines[i].used && gLines[i].app == app) (void)lineClose(LineHandle(i));
  }
  return 0;
}

tLineResult lineGetDevCaps(uint32_t app, uint32_t device, tLineDevCaps* caps) {
  if (!Known(app)) return LINEERR_OPERATIONFAILED;
  if (device >= gDevices.size()) return LINEERR_BADDEVICEID;
  *caps = tLineDevCaps{};
  caps->permanentLineId = gDevices[device].id;
  std::snprintf(caps->lineName, sizeof caps->lineName, "%s", gDevices[device].path.c_str());
  return 0;
}

tLineResult lineGetAddressFeatures(uint32_t handle, uint32_t* features) {
  Line* line = ByLine(handle);
  if (line == nullptr) return LINEERR_INVALLINEHANDLE;
  *features = line->hasCall ? 0 : LINEADDRFEATURE_MAKECALL;
  return 0;
}

tLineResult lineOpen(uint32_t app, uint32_t device, uint32_t* handle, void* instance,
                     uint32_t privilege, uint32_t) {
  if (!Known(app)) return LINEERR_OPERATIONFAILED;
  if (device >= gDevices.size()) return LINEERR_BADDEVICEID;
  size_t index = 0;
  while (index < kMostLines && gLines[index].used) ++index;
  if (index == kMostLines) return LINEERR_RESOURCEUNAVAIL;
  const Device& dev = gDevices[device];
  const int fd = open(dev.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return LINEERR_RESOURCEUNAVAIL;
  termios tio{};
  if (isatty(fd) && tcgetattr(fd, &tio) == 0) {
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD | HUPCL;
    cfsetispeed(&tio, SpeedBits(dev.speed));
    cfsetospeed(&tio, SpeedBits(dev.speed));
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    (void)tcsetattr(fd, TCSANOW, &tio);
    (void)tcflush(fd, TCIFLUSH);
  }
  Line& line = gLines[index];
  const uint16_t generation = uint16_t((line.generation + 1) & 0xFFFF);
  line = Line{};
  line.used = true;
  line.app = app;
  line.generation = generation == 0 ? 1 : generation;
  line.device = device;
  line.instance = instance;
  line.privilege = privilege;
  line.fd = fd;
  line.phase = Phase::kInit;
  line.deadline = NowMs() + kInitMs;
  Send(line, dev.init);
  *handle = LineHandle(index);
  return 0;
}

tLineResult lineClose(uint32_t handle) {
  Line* line = ByLine(handle);
  if (line == nullptr) return LINEERR_INVALLINEHANDLE;
  CloseDevice(*line);
  // Messages still queued for the line are not delivered: its owner may be gone.
  for (auto it = gQueue.begin(); it != gQueue.end();) {
    it = it->instance == line->instance ? gQueue.erase(it) : it + 1;
  }
  line->used = false;
  return 0;
}

tLineResult lineMakeCall(uint32_t handle, uint32_t* call, const char* dialString) {
  Line* line = ByLine(handle);
  if (line == nullptr) return LINEERR_INVALLINEHANDLE;
  if (line->hasCall || line->fd < 0) return LINEERR_INVALCALLSTATE;
  const size_t index = size_t(line - gLines);
  line->hasCall = true;
  line->dial = dialString != nullptr && dialString[0] != 0 ? dialString : "";
  line->privilege = LINECALLPRIVILEGE_OWNER;
  *call = CallHandle(index);
  if (line->dial.empty()) line->dial = " ";
  if (line->phase == Phase::kReady) StartDial(index);
  return Reply(handle, *line);
}

tLineResult lineAnswer(uint32_t handle) {
  size_t index = 0;
  Line* line = ByCall(handle, &index);
  if (line == nullptr) return LINEERR_INVALCALLHANDLE;
  if (line->phase != Phase::kReady) return LINEERR_INVALCALLSTATE;
  Send(*line, "ATA");
  line->phase = Phase::kAnswering;
  line->deadline = NowMs() + kDialMs;
  PostCallState(index, LINECALLSTATE_ACCEPTED, 0);
  return Reply(handle, *line);
}

tLineResult lineDrop(uint32_t handle) {
  size_t index = 0;
  Line* line = ByCall(handle, &index);
  if (line == nullptr) return LINEERR_INVALCALLHANDLE;
  // Closing the device drops DTR: the modem hangs up (once every duplicate is closed too).
  CloseDevice(*line);
  line->phase = Phase::kDropped;
  PostCallState(index, LINECALLSTATE_IDLE, 0);
  return Reply(handle, *line);
}

tLineResult lineDeallocateCall(uint32_t handle) {
  Line* line = ByCall(handle);
  if (line == nullptr) return LINEERR_INVALCALLHANDLE;
  line->hasCall = false;
  return 0;
}

tLineResult lineGetID(uint32_t handle, uint32_t call, uint32_t select, const char* deviceClass,
                      int* descriptor) {
  *descriptor = -1;
  Line* line = select == LINECALLSELECT_CALL ? ByCall(call) : ByLine(handle);
  if (line == nullptr) {
    return select == LINECALLSELECT_CALL ? LINEERR_INVALCALLHANDLE : LINEERR_INVALLINEHANDLE;
  }
  if (deviceClass == nullptr || std::strcmp(deviceClass, "comm/datamodem") != 0)
    return LINEERR_OPERATIONUNAVAIL;
  if (line->fd < 0) return LINEERR_OPERATIONFAILED;
  *descriptor = fcntl(line->fd, F_DUPFD_CLOEXEC, 0);
  return *descriptor < 0 ? LINEERR_RESOURCEUNAVAIL : 0;
}

void linePump() {
  for (size_t i = 0; i < kMostLines; ++i) {
    if (gLines[i].used) Advance(i);
  }
  // Messages posted while delivering wait for the next pump; one taken at a time, since a
  // callback may close a line and so withdraw its messages.
  for (size_t due = gQueue.size(); due > 0 && !gQueue.empty(); --due) {
    const Message m = gQueue.front();
    gQueue.pop_front();
    if (gCallback != nullptr) gCallback(m.device, m.message, m.instance, m.p1, m.p2, m.p3);
  }
}
