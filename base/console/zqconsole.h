// The program's one console: the screen model, its menus, the view that shows it and the hooks
// to the server. The view is the Qt window (ui/) when a display is there, else the headless view,
// which writes every printed text to standard output. All of it belongs to the main thread; only
// the main thread's own stack calls the view.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "base/console/zqconmodel.h"
#include "base/console/zqmenubar.h"

// What a view does for the console.
class tConsoleView {
 public:
  virtual ~tConsoleView() = default;
  // Text was written to the model (the headless view prints it).
  virtual void Written(const char* text, size_t length) = 0;
  // The model's cells, origin, block or geometry changed: repaint.
  virtual void Repaint() {}
  // The menus' state changed.
  virtual void MenusChanged() {}
  virtual void SetTitle(const std::string& /*title*/) {}
  virtual void Show(bool /*visible*/) {}
  // Puts text on the clipboard; false when it cannot.
  virtual bool SetClipboard(const std::string& /*text*/) { return false; }
  // Runs at most maxMessages pending window events; answers how many ran. wait: block until one.
  virtual int Pump(int /*maxMessages*/, bool /*wait*/) { return 0; }
  // Opens the font chooser; true with face and height when one was chosen.
  virtual bool ChooseFont(std::string* /*face*/, int16_t* /*height*/) { return false; }
  virtual void Beep() {}
  // Uses the fixed-pitch font of that face and height (a LOGFONT height: negative pixels of the
  // character, positive of the cell); false when there is no such font (the old one stays).
  virtual bool SetFont(const std::string& /*face*/, int16_t /*height*/) { return false; }
  // The console timer's period in milliseconds.
  virtual void SetTimerPeriod(uint32_t /*ms*/) {}
  // Adds (true) or removes (false) the tray icon; answers whether the icon is present after.
  virtual bool SetTrayIcon(bool /*present*/) { return false; }
  // Closes every dialog and message box left open (the console's own window stays).
  virtual void DismissModal() {}
};

// The server's side of the console (each may be null).
struct tZQConsoleHooks {
  int (*command)(int32_t id, int32_t value, void* data);  // ZQCommand
  void (*appIdle)();                                      // ZQAppIdle
};
extern tZQConsoleHooks gZQConsoleHooks;

// Messages handled in the current idle pass; the pump handles at most kZQConMsgsPerPass.
extern int gZQConMsgsHandled;
constexpr int kZQConMsgsPerPass = 16;
// Set while a crash or assertion report is shown: nothing is dismissed, no idle call is made.
extern int gInsideAssert;

// Creates the console with the INI's geometry (once) and sets its title; starts hidden when
// startHidden is non-zero. Printing goes to the console from then on.
void ZQConInit(int, int, const char* title, int startHidden);
// Destroys the console; printing goes back to the plain standard output.
void ZQConExit();
// One idle pass: resets the message count and runs the pump.
void ZQConIdle();
// The pump: runs pending window events (16 per idle pass at most); answers whether typed keys
// are waiting.
bool ZQConPump();
void ZQConFriendly(int on);

// The output file of the console's lines (a path of this system; empty: none, as at start). Set
// before the console opens: ZQConInit creates it anew (0600), or, when it cannot, shows the box
// "OpenFile returned error code <errno>.  Output file will not be used." titled "ZQConsole" and
// drops the name. Each line that leaves the full ring, and at ZQConExit every line still held,
// is written with its trailing blanks removed and CR LF, each line in one write; ZQConExit then
// closes the file.
void ZQConSetOutputFile(const char* path);
const std::string& ZQConOutputFile();
// For tests: called before each step of the output file (0 its creation, then each line, and
// last its closing) with the step's number.
extern void (*gZQConOutputFileStep)(int step);

// The wake-up message (9912): any thread may post it (the transports' first event does, through
// the server). The pump dispatches each posted one as one message of its pass, which runs the
// server's idle hook; it also ends a friendly pump's wait. Posting wakes the view's and the main
// loop's waits (gZQConViewWake, gZQConWakeMain).
void ZQConPostWakeUp();
int32_t ZQConWakeUpsPending();
// The transports' count of events not yet served (QVPEventCount), set by the server; null: none.
// A friendly pump that finds it above 0 sets it to 0 and posts one wake-up instead of waiting.
extern std::atomic<uint32_t>* gZQConEventCount;
// Wakes the main loop's idle wait (the task kernel's ZQTaskWakeIdle); set by the server.
extern std::atomic<void (*)()> gZQConWakeMain;
// Wakes the window system's wait on the main thread; set by the window.
extern std::atomic<void (*)()> gZQConViewWake;
// Headless: whether the pump has work now (a wake-up, a command record), so that the
// main loop gives it a turn. The command socket is asked at most once a millisecond.
bool ZQConPumpWanted();
// The millisecond count by which ZQConPumpWanted spaces its looks at the command socket (the
// server installs the task kernel's rough count, which its scheduler keeps without reading the
// clock); null: the system's steady clock.
void ZQConSetPumpClock(uint32_t (*milliseconds)());

// The view (null: the headless view). The console does not own it.
void ZQConSetView(tConsoleView* view);
tConsoleView* ZQConGetView();

// The model and menus (null before ZQConInit).
tConsoleModel* ZQConModel();
CMenuBar* ZQConContextMenu();
CMenuBar* ZQConMenuBar();

void ZQConUpdateTitle(const char* title);
const std::string& ZQConTitle();
// Shows the window (removing the tray icon); hides it to the tray when "Use Task Tray" is on and
// the desktop has a tray, else minimises it.
void ZQShowConsole();
void ZQHideConsole();
// Whether the tray icon is present.
bool ZQConTrayIconPresent();

// A console command: 19 copy and leave mark mode, 23 select all, 136 mark, 70 font chooser, 137
// tray toggle (these answer 1); 138 and 139 also minimise and restore; every other id goes to
// the server's command hook, whose result is answered.
int ZQConCommand(int32_t id, intptr_t data);
// A close of the window's frame: reported, and the window stays.
void ZQConCloseRequested();
// The menu state: "&Copy", "&Mark", "Select &All", "&Restore", "Mi&nimize", "&Use Task Tray".
void UpdateContextMenu();

// The console's formatted write: at most 511 characters to the model; a text of 300 characters or
// more is followed by a warning line. Answers the formatted length.
int ZQConWindowVPrintf(const char* format, va_list args);

// Idle while a modal loop (menu, dialog, message box) runs, at every console timer tick: during
// a crash or assertion report only the start time is set. Otherwise, when the last completed
// pump is more than 3600 ticks (60 seconds) old, the view dismisses its open dialogs and boxes;
// then the server's idle hook runs so the tasks keep running. nowTicks is the rough tick count.
void ZQConModalIdle(uint32_t nowTicks);
// The rough tick of the last completed pump (0 while a pump runs).
extern uint32_t gZQConTimerStart;
// The view's tick source (the task kernel's rough tick count once the program installs it).
extern uint32_t (*gZQConTicks)();

// The work of the main thread's own stack between runs of the tasks (the window's events and
// the message boxes tasks asked for), installed by the window; null when headless.
extern void (*gZQConMainStackService)();
// Opens the console's window when the program has one (called by ZQConInit once the model and
// menus exist); answers the view, or null to stay headless.
extern tConsoleView* (*gZQConOpenView)();

// Whether Scroll Lock is on now (the window reads the keyboard's state; null: off). ZQConInit
// turns automatic scrolling off while it is on and prints a note.
extern bool (*gZQConScrollLockOn)();

// Typed characters outside mark mode: kept (at most 64) until read.
void ZQConKeyTyped(char c);
// The next typed character, or -1 when none is waiting.
int ZQConReadKey();
// The characters waiting.
int ZQConKeyCount();
// The console's font: face (length-prefixed) and LOGFONT height; the window applies it.
void ZQConSetFont(const unsigned char* face, int16_t height);
// Changes the console timer's period (-1 means 25); nothing when it equals the previous one.
void ZQConTimer(unsigned long ms);
// The character set in which the console shows text (1252 at first); printed text is translated
// into it from the system character set.
void ZQConSetCharset(uint16_t charset);
uint16_t ZQConGetCharset();
// Automatic scrolling to the write position: on or off, with a hook called (when set) each time
// it is set, also by the Scroll Lock key.
void ZQConSetScrolling(int on, void (*hook)());
int ZQConGetScrolling();
// Sets automatic scrolling (Scroll Lock) and calls the scrolling hook.
void ZQConSetAutoTracking(bool on);

// Terminal facilities: the 1-based write position relative to the view's origin, clearing.
void gotoxy(int x, int y);
int wherex();
int wherey();
void clrscr();
void clreol();
// The console's window (its view; null when headless or before ZQConInit).
void* ZQConGetWindow();
// Opens the console and hides it at once.
void ZQOpenConsoleHidden();
// The tray was recreated: the icon, when present, is added again.
void ZQReshowConsole();
