// The process's top-level windows as the library sees them: their parent or owner, their enabled
// state and their normal-position rectangle. A window system (the console's Qt view) registers its
// windows and shows what the library decides through the window's operations; without one the
// library keeps the same state for its own dialogs.
#pragma once

#include <sys/types.h>

#include <vector>

struct tZQRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

struct tZQWindow;
// What the window system does for a window (each may be null).
struct tZQWindowOps {
  void (*enable)(tZQWindow* window, bool enabled) = nullptr;
  // The window's normal-position rectangle as the window system knows it now.
  bool (*placement)(const tZQWindow* window, tZQRect* rect) = nullptr;
  void (*bringToTop)(tZQWindow* window) = nullptr;
};

struct tZQWindow {
  tZQWindow* parent = nullptr;  // the parent of a child window, the owner of a top-level one
  bool child = false;           // a control inside its parent, not a window of its own
  bool enabled = true;
  tZQRect normal;               // kept while the window is minimised or hidden
  bool minimized = false;
  bool visible = true;
  pid_t process = 0;            // set when registered
  const tZQWindowOps* ops = nullptr;
  void* view = nullptr;         // the window system's object
};

// Registers the window as one of this process's (its process is set when 0); unregistering a
// window that is not registered does nothing.
void ZQRegisterWindow(tZQWindow* window);
void ZQUnregisterWindow(tZQWindow* window);
// The registered windows, oldest first.
const std::vector<tZQWindow*>& ZQRegisteredWindows();

// Whether the window is a registered window of this process.
bool ThisProcessesWindow(const tZQWindow* window);
// Sets the enabled state and shows it.
void ZQEnableWindow(tZQWindow* window, bool enabled);
void ZQBringWindowToTop(tZQWindow* window);
// From the window up to its top-level ancestor (through parents while the window is a child):
// every top-level window of this process is enabled when it is that ancestor, otherwise enabled
// or disabled by the flag. A null window leaves none out.
void EnableAllButThis(tZQWindow* window, int enable);
// The window's normal-position rectangle, so that a minimised or hidden window still reports its
// real size (an empty rectangle for a null window).
void MyGetWinRect(const tZQWindow* window, tZQRect* rect);
// Moves or sizes the window: its normal rectangle.
void ZQSetWinRect(tZQWindow* window, const tZQRect& rect);
