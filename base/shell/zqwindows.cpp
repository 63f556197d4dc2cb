/*
 * Keeps the list of windows the program has open and applies enabling, raising and placement to
 * them. The list stores plain pointers and owns nothing, so a window must be unregistered before
 * it is destroyed. State is kept in the window itself, and the optional ops callbacks carry it to
 * a real display.
 */
#include "base/shell/zqwindows.h"

#include <unistd.h>

#include <algorithm>

namespace {

std::vector<tZQWindow*>& Windows() {
  static std::vector<tZQWindow*> windows;
  return windows;
}

}  // namespace

void ZQRegisterWindow(tZQWindow* window) {
  if (window == nullptr) return;
  // A process id set beforehand is kept; ThisProcessesWindow then rejects the window if it belongs
  // to another process.
  if (window->process == 0) window->process = getpid();
  std::vector<tZQWindow*>& windows = Windows();
  if (std::find(windows.begin(), windows.end(), window) == windows.end()) windows.push_back(window);
}

void ZQUnregisterWindow(tZQWindow* window) {
  std::vector<tZQWindow*>& windows = Windows();
  windows.erase(std::remove(windows.begin(), windows.end(), window), windows.end());
}

const std::vector<tZQWindow*>& ZQRegisteredWindows() { return Windows(); }

bool ThisProcessesWindow(const tZQWindow* window) {
  if (window == nullptr || window->process != getpid()) return false;
  const std::vector<tZQWindow*>& windows = Windows();
  return std::find(windows.begin(), windows.end(), window) != windows.end();
}

void ZQEnableWindow(tZQWindow* window, bool enabled) {
  if (window == nullptr) return;
  window->enabled = enabled;
  if (window->ops != nullptr && window->ops->enable != nullptr) window->ops->enable(window, enabled);
}

void ZQBringWindowToTop(tZQWindow* window) {
  if (window != nullptr && window->ops != nullptr && window->ops->bringToTop != nullptr) {
    window->ops->bringToTop(window);
  }
}

void EnableAllButThis(tZQWindow* window, int enable) {
  // A child stands for its top-level ancestor, so naming a control's window keeps the whole dialog
  // around it enabled. With null and enable 0 every top-level window of this process is disabled.
  tZQWindow* top = window;
  while (top != nullptr && top->child && top->parent != nullptr) top = top->parent;
  // A copy: showing a state may open or close nothing, but keep the walk safe all the same.
  const std::vector<tZQWindow*> windows = Windows();
  for (tZQWindow* w : windows) {
    if (w->child || !ThisProcessesWindow(w)) continue;
    ZQEnableWindow(w, w == top || enable != 0);
  }
}

void MyGetWinRect(const tZQWindow* window, tZQRect* rect) {
  if (rect == nullptr) return;
  *rect = tZQRect{};
  if (window == nullptr) return;
  // The callback may decline by returning false; the stored rectangle is used then.
  if (window->ops != nullptr && window->ops->placement != nullptr &&
      window->ops->placement(window, rect)) {
    return;
  }
  *rect = window->normal;
}

void ZQSetWinRect(tZQWindow* window, const tZQRect& rect) {
  if (window != nullptr) window->normal = rect;
}
