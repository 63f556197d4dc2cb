/*
 * Holds the one console and ties its screen model, menus and view to the server. ZQConInit builds
 * them and routes printing to ZQConWindowVPrintf, which writes to the model in the console's
 * character set and passes the untranslated text to the view; lines leaving the model go to the
 * output file. ZQConPump carries the other direction: wake-ups, window events and socket records,
 * counted against a budget that ZQConIdle resets. A non-null gModel marks the console as open.
 * Other threads may post wake-ups, which are atomic; the rest of the state is unlocked.
 */
#include "base/console/zqconsole.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>

#include "base/console/zqconsocket.h"
#include "base/format/zqconout.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqtaskreport.h"
#include "base/shell/zqmsgbox.h"
#include "base/shell/zqshell.h"
#include "base/text/zqcharset.h"
#include "base/text/zqtranslate.h"

tZQConsoleHooks gZQConsoleHooks = {};
int gZQConMsgsHandled = 0;
int gInsideAssert = 0;
uint32_t gZQConTimerStart = 0;
uint32_t (*gZQConTicks)() = nullptr;
void (*gZQConMainStackService)() = nullptr;
void (*gZQConOutputFileStep)(int step) = nullptr;
bool (*gZQConScrollLockOn)() = nullptr;
tConsoleView* (*gZQConOpenView)() = nullptr;
std::atomic<uint32_t>* gZQConEventCount = nullptr;
std::atomic<void (*)()> gZQConWakeMain{nullptr};
std::atomic<void (*)()> gZQConViewWake{nullptr};

namespace {

// The headless view: every text to standard output.
class tHeadlessView : public tConsoleView {
 public:
  void Written(const char* text, size_t length) override {
    fwrite(text, 1, length, stdout);
    fflush(stdout);
  }
};

tHeadlessView gHeadless;
tConsoleView* gView = nullptr;
std::unique_ptr<tConsoleModel> gModel;
std::unique_ptr<CMenuBar> gBar;
std::unique_ptr<CMenuBar> gContext;
std::string gTitle;
bool gFriendly = false;
bool gVisible = false;
bool gTrayIcon = false;  // the tray icon is present
char gKeys[64];
int gKeyCount = 0;
unsigned long gTimerPeriod = 0;  // none set yet
uint16_t gConCharset = 1252;
void (*gScrollingHook)() = nullptr;
char gTranslated[4096];
// Wake-up messages posted and not yet dispatched (any thread posts them).
std::atomic<int32_t> gWakeUps{0};

// Takes one wake-up if there is one. The exchange retries with the fresh count when another thread
// changed it, so the count is not taken below 0.
bool TakeWakeUp() {
  int32_t n = gWakeUps.load();
  while (n > 0) {
    if (gWakeUps.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

// The output file of the lines that leave the ring: its name (empty: none) and descriptor.
std::string gOutputName;
int gOutput = -1;
int gOutputStep = 0;

// With three lines written, the hook sees 0 for the creation, 1 to 3 for the lines and 4 for the
// closing.
void OutputStep() {
  if (gZQConOutputFileStep != nullptr) gZQConOutputFileStep(gOutputStep);
  ++gOutputStep;
}

void OpenOutputFile() {
  if (gOutputName.empty() || gOutput >= 0) return;
  gOutputStep = 0;
  OutputStep();
  gOutput = open(gOutputName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // A file that was already there keeps its rights through the open: it is made private too
  // (a plain file only; a device named as the output keeps its own).
  struct stat st{};
  if (gOutput >= 0 && fstat(gOutput, &st) == 0 && S_ISREG(st.st_mode)) (void)fchmod(gOutput, 0600);
  if (gOutput < 0) {
    char text[96];
    // errno is still the one of open, as fstat and fchmod run only after a successful open.
    snprintf(text, sizeof text, "OpenFile returned error code %d.  Output file will not be used.",
             errno);
    gOutputName.clear();
    (void)ZQMessageBox(text, "ZQConsole", tMBStyle::kOk);
  }
}

// One line, trailing blanks removed, with CR LF, in one write so that a line is there whole or
// not at all.
void WriteOutputLine(const std::string& line) {
  if (gOutput < 0) return;
  OutputStep();
  const std::string text = line + "\r\n";
  size_t done = 0;
  // A short write goes on with the rest and an interrupted one is repeated; another failure gives
  // up the rest of this line, and the next line is tried anew.
  while (done < text.size()) {
    const ssize_t n = write(gOutput, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

// At the console's end: every line still held, then the file is closed.
void CloseOutputFile() {
  if (gOutput < 0) return;
  if (gModel) {
    const int32_t last = gModel->LastLine();
    for (int32_t y = 0; y <= last; ++y) {
      // The line being started holds nothing yet.
      if (y == last && gModel->Cursor().x == 0 && gModel->LineText(y).empty()) break;
      WriteOutputLine(gModel->LineText(y));
    }
  }
  OutputStep();
  close(gOutput);
  gOutput = -1;
}

// Dispatches the wake-up message: the server's idle hook runs the tasks.
void DispatchWakeUp() {
  if (gZQConsoleHooks.appIdle != nullptr) gZQConsoleHooks.appIdle();
}

tConsoleView* View() { return gView != nullptr ? gView : &gHeadless; }

// Without a tick source the start time is stamped 0, which ZQConModalIdle reads as nothing to
// measure.
uint32_t Now() { return gZQConTicks != nullptr ? gZQConTicks() : 0; }

constexpr size_t kWriteMax = 511;
constexpr int kLongLine = 300;
char gText[4096];

int ConsoleVPrintf(const char* format, va_list args) { return ZQConWindowVPrintf(format, args); }

void Set(CMenuBar* menu, int32_t command, bool enabled) {
  if (tConMenuItem* item = menu->Locate(command)) item->enabled = enabled;
}

void SetCheck(CMenuBar* menu, int32_t command, bool checked) {
  if (tConMenuItem* item = menu->Locate(command)) item->checked = checked;
}

}  // namespace

void ZQConSetView(tConsoleView* view) { gView = view; }
tConsoleView* ZQConGetView() { return gView; }
tConsoleModel* ZQConModel() { return gModel.get(); }
CMenuBar* ZQConContextMenu() { return gContext.get(); }
CMenuBar* ZQConMenuBar() { return gBar.get(); }

// A second call keeps the model, menus and view and repeats the rest: slice note, title,
// visibility, scrolling and one pump. The two unnamed arguments are ignored.
void ZQConInit(int, int, const char* title, int startHidden) {
  if (!gModel) {
    tConGeometry geometry;
    ZQConLoadGeometry(&geometry, 1 << 15, 1 << 15);
    gModel = std::make_unique<tConsoleModel>(geometry);
    gModel->beep = [] { View()->Beep(); };
    gModel->dropped = WriteOutputLine;
    gModel->SetCharset(gConCharset);
    gBar = std::make_unique<CMenuBar>();
    BuildConsoleMenuBar(gBar.get());
    gContext = std::make_unique<CMenuBar>();
    BuildConsoleContextMenu(gContext.get());
    // The server's changes of the menus reach the view.
    gBar->changed = [] { View()->MenusChanged(); };
    gContext->changed = [] { View()->MenusChanged(); };
    gModel->SetClientCells(geometry.visibleCols, geometry.visibleRows);
    ZQConSetConsoleOutput(ConsoleVPrintf);
    if (gView == nullptr && gZQConOpenView != nullptr) gView = gZQConOpenView();
    OpenOutputFile();
    UpdateContextMenu();
  }
  const uint32_t slice = ZQGetPrivateProfileInt("QVSetup", "Slice", 25);
  if (slice != 25) ZQprintf("Time slice set to %lu (where used).\n", (unsigned long)slice);
  if (title != nullptr) ZQConUpdateTitle(title);
  if (startHidden != 0 || gModel->Geometry().windowState == 0) {
    ZQHideConsole();
  } else {
    ZQShowConsole();
  }
  // Automatic scrolling follows the Scroll Lock key's state at start.
  const bool scrollLock = gZQConScrollLockOn != nullptr && gZQConScrollLockOn();
  ZQConSetAutoTracking(!scrollLock);
  if (scrollLock) ZQprintf("Note: Scroll Lock is currently ON.  Automatic console scrolling disabled.\n");
  ZQConPump();
}

// CloseOutputFile reads the held lines from the model, so it must come before the reset. The
// wake-ups are cleared so that a console opened later does not dispatch old ones; the view
// pointer, title and typed keys survive.
void ZQConExit() {
  gWakeUps.store(0);
  CloseOutputFile();
  ZQConSetConsoleOutput(nullptr);
  gModel.reset();
  gBar.reset();
  gContext.reset();
  gVisible = false;
}

void ZQConSetOutputFile(const char* path) { gOutputName.assign(path != nullptr ? path : ""); }

const std::string& ZQConOutputFile() { return gOutputName; }

void ZQConFriendly(int on) { gFriendly = on != 0; }

// Wake-ups go first, then window events, then socket records, all counted in gZQConMsgsHandled.
// After 3 wake-ups the view may run 16 - 3 = 13 events. Records served are counted but not limited
// by that room, so the count can pass 16; these steps are then skipped until ZQConIdle resets it.
bool ZQConPump() {
  if (!gModel) return false;
  bool wait = gFriendly;
  gZQConTimerStart = 0;
  // Posted wake-ups, window events and command records, each one message of the pass.
  while (gZQConMsgsHandled < kZQConMsgsPerPass && TakeWakeUp()) {
    ++gZQConMsgsHandled;
    wait = false;
    DispatchWakeUp();
  }
  const int room = kZQConMsgsPerPass - gZQConMsgsHandled;
  if (room > 0) {
    const int handled = View()->Pump(room, false);
    gZQConMsgsHandled += handled;
    const int served = ZQConServeCommandSocket();
    gZQConMsgsHandled += served;
    if (handled + served > 0) wait = false;
  }
  // Friendly: events of the transports become one wake-up; otherwise, with nothing handled, the
  // pump waits for the next window event.
  if (gFriendly && gZQConEventCount != nullptr && gZQConEventCount->load() > 0) {
    // However many events were counted, 5 or 1, one wake-up is posted; a later pass dispatches it,
    // as this one is past that step.
    gZQConEventCount->store(0);
    ZQConPostWakeUp();
  } else if (wait) {
    gZQConMsgsHandled += View()->Pump(1, true);
  }
  gZQConTimerStart = Now();
  return gKeyCount > 0;
}

// The count is raised before anyone is woken, since a woken loop that finds it 0 could go back to
// waiting. Each hook is loaded once, so the pointer tested is the pointer called even if another
// thread replaces it.
void ZQConPostWakeUp() {
  gWakeUps.fetch_add(1);
  if (void (*wake)() = gZQConViewWake.load()) wake();
  if (void (*wake)() = gZQConWakeMain.load()) wake();
}

int32_t ZQConWakeUpsPending() { return gWakeUps.load(); }

namespace {
uint32_t (*gPumpClock)() = nullptr;
}  // namespace

void ZQConSetPumpClock(uint32_t (*milliseconds)()) { gPumpClock = milliseconds; }

bool ZQConPumpWanted() {
  if (!gModel) return false;
  if (gWakeUps.load() > 0) return true;
  // Asked at the end of every task loop, so a busy server would ask the command socket
  // thousands of times a second: it is asked at most once a millisecond. (An idle server waits
  // on the socket itself in the task kernel's idle wait.)
  if (uint32_t (*clock)() = gPumpClock) {
    static bool looked = false;
    static uint32_t lookedAt = 0;
    const uint32_t now = clock();
    // False here means not asked, not that nothing waits: the input stays in the socket for a look
    // in a later millisecond. The flag lets the first call through even when the clock reads 0.
    if (looked && now == lookedAt) return false;
    looked = true;
    lookedAt = now;
    return ZQConCommandSocketPending();
  }
  static std::chrono::steady_clock::time_point asked;
  const auto now = std::chrono::steady_clock::now();
  if (now - asked < std::chrono::milliseconds(1)) return false;
  asked = now;
  return ZQConCommandSocketPending();
}

void ZQConKeyTyped(char c) {
  // A full buffer drops the new character and keeps the older 64.
  if (gKeyCount < int(sizeof gKeys)) gKeys[gKeyCount++] = c;
}

int ZQConReadKey() {
  if (gKeyCount == 0) return -1;
  // Through unsigned char, byte 0xE9 answers 233 and 0xFF answers 255, which cannot be mistaken
  // for -1.
  const int c = static_cast<unsigned char>(gKeys[0]);
  std::copy(gKeys + 1, gKeys + gKeyCount, gKeys);
  --gKeyCount;
  return c;
}

int ZQConKeyCount() { return gKeyCount; }

void ZQConSetFont(const unsigned char* face, int16_t height) {
  if (face == nullptr) return;
  const std::string name(reinterpret_cast<const char*>(face + 1), face[0]);
  (void)View()->SetFont(name, height);
}

void ZQConSetCharset(uint16_t charset) {
  gConCharset = charset;
  if (gModel) gModel->SetCharset(charset);
  UpdateContextMenu();
}

uint16_t ZQConGetCharset() { return gConCharset; }

void ZQConTimer(unsigned long ms) {
  // Turned into 25 before the comparison, so -1 after 25 changes nothing. As the stored period
  // starts at 0, a first call with 0 does nothing either.
  if (ms == static_cast<unsigned long>(-1)) ms = 25;
  if (ms == gTimerPeriod) return;
  gTimerPeriod = ms;
  View()->SetTimerPeriod(uint32_t(ms));
}

void ZQConIdle() {
  gZQConMsgsHandled = 0;
  ZQConPump();
}

// The unsigned difference also holds when the tick count wraps. With a start of 1000, tick 4600 is
// 3600 old and leaves dialogs open; tick 4601 dismisses them. The start is then renewed, so the
// next dismissal needs more than another 3600 ticks. A start of 0 is not measured.
void ZQConModalIdle(uint32_t nowTicks) {
  if (gInsideAssert != 0) {
    gZQConTimerStart = nowTicks;
    return;
  }
  if (gZQConTimerStart != 0 && nowTicks - gZQConTimerStart > 3600) {
    View()->DismissModal();
    gZQConTimerStart = nowTicks;
  }
  if (gZQConsoleHooks.appIdle != nullptr) gZQConsoleHooks.appIdle();
}

void ZQConUpdateTitle(const char* title) {
  gTitle.assign(title != nullptr ? title : "");
  if (gTitle.size() > 511) gTitle.resize(511);
  View()->SetTitle(gTitle);
}

const std::string& ZQConTitle() { return gTitle; }

void ZQShowConsole() {
  if (!gModel) return;
  gVisible = true;
  // Comes before UpdateContextMenu, which enables items by gTrayIcon. The flag takes the view's
  // answer, not the wish.
  if (gTrayIcon) gTrayIcon = View()->SetTrayIcon(false);
  UpdateContextMenu();
  View()->Show(true);
  if (gpInifile != nullptr && gpInifile[0] != 0) ZQWritePrivateProfileString("Console", "State", "2");
}

void ZQHideConsole() {
  if (!gModel) return;
  gVisible = false;
  if (gpInifile != nullptr && gpInifile[0] != 0) ZQWritePrivateProfileString("Console", "State", "0");
  if (gModel->Geometry().useTray && !gTrayIcon) gTrayIcon = View()->SetTrayIcon(true);
  View()->Show(false);
  UpdateContextMenu();
}

bool ZQConTrayIconPresent() { return gTrayIcon; }

// Derives the state of both menus from the model and gTrayIcon, so it must run after either
// changes. With the icon present, Restore is enabled and Minimize, Mark, Select All and Copy are
// not. Once the console is open, a call also stores the tray choice in the INI when one is named.
void UpdateContextMenu() {
  if (!gModel) return;
  const bool tray = gModel->Geometry().useTray;
  const bool copy = gModel->CopyEnabled() && !gTrayIcon;
  CMenuBar* bar = gBar.get();
  Set(bar, kConCmdUseTray, true);
  SetCheck(bar, kConCmdUseTray, tray);
  Set(bar, kConCmdMark, !gTrayIcon);
  Set(bar, kConCmdSelectAll, !gTrayIcon);
  Set(bar, kConCmdCopy, copy);
  CMenuBar* ctx = gContext.get();
  Set(ctx, kConCmdRestore, gTrayIcon);
  Set(ctx, kConCmdMinimize, !gTrayIcon);
  Set(ctx, kConCmdMark, !gTrayIcon);
  Set(ctx, kConCmdSelectAll, !gTrayIcon);
  Set(ctx, kConCmdCopy, copy);
  Set(ctx, kConCmdUseTray, true);
  SetCheck(ctx, kConCmdUseTray, tray);
  if (gpInifile != nullptr && gpInifile[0] != 0) {
    ZQWritePrivateProfileString("Console", "Tray", tray ? "1" : "0");
  }
  View()->MenusChanged();
}

int ZQConCommand(int32_t id, intptr_t data) {
  if (!gModel) return 0;
  switch (id) {
    case kConCmdCopy: {
      const std::string text = gModel->EndMarkMode(true);
      if (!text.empty()) (void)View()->SetClipboard(text);
      UpdateContextMenu();
      View()->Repaint();
      return 1;
    }
    case kConCmdSelectAll:
      gModel->SelectAll();
      UpdateContextMenu();
      View()->Repaint();
      return 1;
    case kConCmdMark:
      gModel->EnterMarkMode();
      UpdateContextMenu();
      View()->Repaint();
      return 1;
    case kConCmdFont: {
      std::string face;
      int16_t height = 0;
      if (View()->ChooseFont(&face, &height)) {
        unsigned char name[32];
        // The array holds a length byte and up to 31 characters, the form ZQConSetFont reads; a
        // longer face is cut. The choice goes to the server's hook and is not applied here.
        const size_t n = std::min<size_t>(face.size(), 31);
        name[0] = static_cast<unsigned char>(n);
        std::copy_n(face.data(), n, name + 1);
        if (gZQConsoleHooks.command != nullptr) gZQConsoleHooks.command(kConCmdFont, height, name);
        View()->Repaint();
      }
      return 1;
    }
    case kConCmdUseTray: {
      // Changes the setting and the menus; the icon itself follows at the next ZQHideConsole or
      // ZQShowConsole.
      gModel->SetUseTray(!gModel->Geometry().useTray);
      UpdateContextMenu();
      return 1;
    }
    case kConCmdMinimize:
      ZQHideConsole();
      // Leaves the switch so that the server's hook gets the command too.
      break;
    case kConCmdRestore:
      ZQShowConsole();
      break;
    default:
      break;
  }
  // A pump in progress has set the start to 0. It is stamped before the hook runs so that a dialog
  // opened there can be aged and dismissed by ZQConModalIdle.
  gZQConTimerStart = Now();
  if (gZQConsoleHooks.command == nullptr) return 0;
  return gZQConsoleHooks.command(id & 0xFFFF, 0, reinterpret_cast<void*>(data));
}

void ZQConCloseRequested() {
  ZQTaskReport("Window close operation ignored.");
  ZQTaskReport("Please use the menu to terminate this program.");
}

// For an untranslated text of 600 characters the model gets the first 511 and then the warning
// naming 600, while the view's Written gets all 600. A result of 0 or less is returned with
// nothing shown. The static buffers are reused by each call, so calls must not overlap.
int ZQConWindowVPrintf(const char* format, va_list args) {
  const int n = ZQvsnprintf(gText, int32_t(sizeof gText - 1), format, args);
  if (n <= 0) return n;
  const size_t length = std::min<size_t>(size_t(n), sizeof gText - 1);
  if (gModel) {
    // The window shows the console's character set; when the translation gives nothing the text
    // goes as it is.
    const char* shown = gText;
    size_t shownLength = length;
    if (gConCharset != GetSystemCharset()) {
      const uint32_t t = ZQTranslate(gText, GetSystemCharset(), gTranslated, sizeof gTranslated,
                                     gConCharset, kEOLUntouched);
      if (t > 0) {
        shown = gTranslated;
        shownLength = t;
      }
    }
    gModel->Write(shown, std::min(shownLength, kWriteMax));
    if (n >= kLongLine) {
      char warning[160];
      const int w = snprintf(warning, sizeof warning,
                             "\nZQConsole: Previous line length (%lu) exceeded maximum length limit "
                             "of 300 characters.\n\n",
                             (unsigned long)n);
      gModel->Write(warning, size_t(w));
    }
    View()->Repaint();
  }
  View()->Written(gText, length);
  return n;
}

void ZQConSetAutoTracking(bool on) {
  if (gModel) gModel->SetAutoTracking(on);
  if (gScrollingHook != nullptr) gScrollingHook();
}

void ZQConSetScrolling(int on, void (*hook)()) {
  // Stored first, so that the new hook is the one called for this setting; null removes it.
  gScrollingHook = hook;
  ZQConSetAutoTracking(on != 0);
}

int ZQConGetScrolling() { return gModel && gModel->AutoTracking() ? 1 : 0; }

void gotoxy(int x, int y) {
  if (!gModel) return;
  gModel->GotoXY(x, y);
  View()->Repaint();
}

// Cursor 12 with origin 10 gives 3; 0 means there is no console.
int wherex() { return gModel ? gModel->Cursor().x - gModel->Origin().x + 1 : 0; }
int wherey() { return gModel ? gModel->Cursor().y - gModel->Origin().y + 1 : 0; }

void clrscr() {
  if (!gModel) return;
  gModel->Clear();
  View()->Repaint();
}

void clreol() {
  if (!gModel) return;
  gModel->ClearToEndOfLine();
  View()->Repaint();
}

void* ZQConGetWindow() { return gModel ? static_cast<void*>(gView) : nullptr; }

void ZQOpenConsoleHidden() {
  ZQOpenConsole();
  ZQConInit(0, 0, nullptr, 1);
}

// The icon is removed before it is added, and the flag takes the second answer, so a tray that
// refuses the icon clears gTrayIcon.
void ZQReshowConsole() {
  if (!gModel || !gTrayIcon) return;
  View()->SetTrayIcon(false);
  gTrayIcon = View()->SetTrayIcon(true);
}
