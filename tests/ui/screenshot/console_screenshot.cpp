// Takes a picture of the console window on a real X server (run under xvfb-run): printed lines,
// the menu bar and the open context menu. Checks the menus and that the picture holds drawing, and
// writes it as PNG to the path given. Exit code 0 on success.
#include <QApplication>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <cstdarg>
#include <cstdio>
#include <set>

#include "base/format/zqconout.h"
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
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(),
                                                                    frame.width(), frame.height());
  const QImage image = shot.toImage();
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  }
  if (colours.size() < 3) return Fail("the picture is blank");
  if (!shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) return Fail("the picture cannot be written");
  window->ContextMenu()->close();
  ZQConCloseWindow();
  ZQConExit();
  return 0;
}
