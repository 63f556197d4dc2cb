// Takes a picture of the console window on a real X server (run under xvfb-run): printed lines,
// the menu bar and the open context menu. Checks the menus and that the picture holds drawing, and
// writes it as PNG to the path given. Then a person's choice of Low in the Priority menu goes
// through the server's own command handling: the menu shows the check mark on Low alone, and a
// second picture of the open Priority menu (the path with "-priority" before ".png") shows it.
// Exit code 0 on success.
#include <QApplication>
#include <QMenuBar>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <cstdarg>
#include <cstdio>
#include <set>

#include "base/console/zqconsole.h"
#include "base/console/zqmenubar.h"
#include "base/format/zqconout.h"
#include "server/base/serverseams.h"
#include "server/session/engine.h"
#include "server/system/commands.h"
#include "server/system/priority.h"
#include "ui/zqconkeyboard.h"
#include "ui/zqconwindow.h"

namespace {

void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ZQConWindowVPrintf(format, args);
  va_end(args);
}

int Fail(const char* what) {
  fprintf(stderr, "console_screenshot: %s\n", what);
  return 1;
}

// The process class the server asked for (-1: none); the class itself is left as it is.
int gAskedClass = -1;

// The action of the menu titled title (ampersands ignored) among actions; null when none.
QAction* Named(const QList<QAction*>& actions, const QString& title) {
  for (QAction* action : actions) {
    if (action->text().remove('&') == title) return action;
  }
  return nullptr;
}

// Whether the picture of the area has drawing (three colours or more) and was written to path.
bool Picture(const QRect& area, const QString& path) {
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(),
                                                                    area.width(), area.height());
  const QImage image = shot.toImage();
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  }
  return colours.size() >= 3 && shot.save(path, "PNG");
}

// Low chosen in the Priority menu as a person would: the server's command handling sets the
// class and the check marks; the open menu is pictured.
int ChoosePriorityLow(ZQConsoleWindow* window, const QString& path) {
  gZQConsoleHooks = {ZQCommand, nullptr};
  gServerHooks.command = HandleZQCommand;
  gSetProcessClass = [](int processClass) {
    gAskedClass = processClass;
    return true;
  };
  ServerReady = 1;
  QAction* selvo = Named(window->menuBar()->actions(), "Selvo");
  QAction* priority = selvo != nullptr ? Named(selvo->menu()->actions(), "Priority") : nullptr;
  QMenu* menu = priority != nullptr ? priority->menu() : nullptr;
  if (menu == nullptr) return Fail("no Priority menu");
  QAction* low = Named(menu->actions(), "Low (Background)");
  QAction* medium = Named(menu->actions(), "Medium (Shared)");
  QAction* high = Named(menu->actions(), "High (Dedicated)");
  if (low == nullptr || medium == nullptr || high == nullptr) return Fail("the Priority menu is incomplete");
  low->trigger();
  QTest::qWait(50);
  // The window rebuilds its menus when the check marks change: the actions are asked again.
  selvo = Named(window->menuBar()->actions(), "Selvo");
  priority = Named(selvo->menu()->actions(), "Priority");
  menu = priority->menu();
  low = Named(menu->actions(), "Low (Background)");
  medium = Named(menu->actions(), "Medium (Shared)");
  high = Named(menu->actions(), "High (Dedicated)");
  if (gAskedClass != kClassIdle) return Fail("choosing Low asked for no idle class");
  if (!low->isChecked() || medium->isChecked() || high->isChecked())
    return Fail("the check mark is not on Low alone");
  if (CMenuBar* bar = ZQConMenuBar(); bar == nullptr || !bar->Locate(kConCmdPriorityLow)->checked)
    return Fail("the console's menu has no check mark on Low");
  menu->popup(window->mapToGlobal(QPoint(window->width() / 3, window->height() / 3)));
  if (!QTest::qWaitForWindowExposed(menu)) return Fail("no Priority menu shown");
  QTest::qWait(300);
  if (!Picture(menu->geometry().adjusted(-4, -4, 4, 4), path)) return Fail("no picture of the Priority menu");
  menu->close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Fail("usage: console_screenshot <picture.png>");
  gZQConOpenView = []() -> tConsoleView* { return ZQConOpenWindow(0, nullptr) ? ZQConWindow() : nullptr; };
  ZQConInit(0, 0, "Orvanta Selvo 8.0 (Build 231)", 0);
  ZQConsoleWindow* window = ZQConWindow();
  if (window == nullptr) return Fail("no display");
  // A new X server starts with Scroll Lock off: asked of it, and automatic scrolling stays on.
  if (ZQConScrollLockFromDisplay() || ZQConGetScrolling() != 1) {
    return Fail("Scroll Lock reads as on at the start of a new X server");
  }
  Print("Orvanta Selvo 8.0 (Build 231)\n");
  Print("Home folder: /srv/qvszel\n");
  Print("Opening the post office...\n");
  Print("Post office ready: 3 users, 12 folders.\n");
  Print("Listening for commands on the private command socket.\n");
  Print("Audit started.\n");
  Print("Audit finished: no problems found.\n");
  window->show();
  if (!QTest::qWaitForWindowExposed(window)) return Fail("the window was never shown");
  // The menu bar of the window and its context menu.
  const QList<QAction*> tops = window->menuBar()->actions();
  if (tops.size() != 3 || tops[0]->text() != "&File" || tops[1]->text() != "&Edit" ||
      tops[2]->text() != "&Selvo") {
    return Fail("the menu bar is not File, Edit, Selvo");
  }
  if (window->ContextMenu()->actions().size() != 15) return Fail("the context menu is incomplete");
  const QPoint at = window->mapToGlobal(QPoint(window->width() / 2, window->height() / 3));
  window->ContextMenu()->popup(at);
  if (!QTest::qWaitForWindowExposed(window->ContextMenu())) return Fail("no context menu");
  QTest::qWait(300);  // lets the window manager-less server finish drawing both
  const QRect frame = window->frameGeometry().united(window->ContextMenu()->geometry()).adjusted(-4, -4, 4, 4);
  const QString path = QString::fromLocal8Bit(argv[1]);
  if (!Picture(frame, path)) return Fail("the picture is blank or cannot be written");
  window->ContextMenu()->close();
  QString priorityPath = path;
  priorityPath.replace(QRegularExpression("\\.png$"), "");
  if (const int failed = ChoosePriorityLow(window, priorityPath + "-priority.png")) return failed;
  ZQConCloseWindow();
  ZQConExit();
  return 0;
}
