// The console window: a Qt main window that draws the console's model, mirrors its menu bar and
// context menu onto Qt menus and feeds keys, mouse and commands back to the console. Created,
// used and destroyed on the main thread's own stack only.
#pragma once

#include <QMainWindow>
#include <QMenu>
#include <map>
#include <string>
#include <vector>

#include "base/console/zqconsole.h"
#include "base/shell/zqwindows.h"

class QAbstractScrollArea;
class QAction;
class QSystemTrayIcon;
class QTimer;
class ZQConsoleArea;

class ZQConsoleWindow : public QMainWindow, public tConsoleView {
 public:
  ZQConsoleWindow();
  ~ZQConsoleWindow() override;

  // tConsoleView
  void Written(const char* text, size_t length) override;
  void Repaint() override;
  void MenusChanged() override;
  void SetTitle(const std::string& title) override;
  void Show(bool visible) override;
  bool SetClipboard(const std::string& text) override;
  int Pump(int maxMessages, bool wait) override;
  bool ChooseFont(std::string* face, int16_t* height) override;
  void Beep() override;
  void DismissModal() override;
  bool SetTrayIcon(bool present) override;
  bool SetFont(const std::string& face, int16_t height) override;
  void SetTimerPeriod(uint32_t ms) override;

  // The context menu (built from the console's context menu) and the area drawing the cells.
  QMenu* ContextMenu() { return context_; }
  ZQConsoleArea* Area() { return area_; }
  // The action of command in the menu bar (first) or the context menu; null when none.
  QAction* MenuBarAction(int32_t command);
  QAction* ContextAction(int32_t command);
  // Sizes the window to show exactly the model's visible cells.
  void FitToModel();
  // After the program's end: the frame's close item closes the window.
  void AllowClose() { allowClose_ = true; }
  // The window as the library's dialogs see it (disabled while one of them is open).
  tZQWindow* LibraryWindow() { return &libraryWindow_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void BuildMenus();
  void AddItems(QMenu* menu, const tConMenuItem& parent, std::multimap<int32_t, QAction*>* map);
  void SyncActions(const CMenuBar* menu, std::multimap<int32_t, QAction*>* map);

  ZQConsoleArea* area_ = nullptr;
  QMenu* context_ = nullptr;
  QTimer* timer_ = nullptr;
  std::multimap<int32_t, QAction*> barActions_;
  std::multimap<int32_t, QAction*> contextActions_;
  bool allowClose_ = false;
  uint32_t barShape_ = 0;
  uint32_t contextShape_ = 0;
  bool rebuildPending_ = false;
  // What tasks asked of the window: done at the next turn of the main stack (Qt runs only there).
  void ApplyPending();
  bool pendingRepaint_ = false;
  bool pendingMenus_ = false;
  bool pendingTitle_ = false;
  int pendingShow_ = -1;
  bool pendingBeep_ = false;
  bool pendingClipboard_ = false;
  std::string clipboardText_;
  bool pendingFont_ = false;
  std::string fontFace_;
  int16_t fontHeight_ = 0;
  int pendingTimer_ = -1;
  std::string title_;
  QSystemTrayIcon* tray_ = nullptr;
  tZQWindow libraryWindow_{};
};

// Shows the console in a window when a display is there: creates the application object (when
// none exists), the window, installs it as the console's view, the message box that shows boxes
// of tasks on the main stack, and the main-stack service. Answers false (headless) without a
// display.
bool ZQConOpenWindow(int argc, char** argv);
// Closes the window and goes back to the headless console.
void ZQConCloseWindow();
ZQConsoleWindow* ZQConWindow();
// After the program's work has ended, with a window: the window is retitled "(Inactive <title>)",
// its close item works again and the window system runs until the window is closed.
void ZQConRunInactive();
