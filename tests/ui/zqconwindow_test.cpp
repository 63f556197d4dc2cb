// The console window, off-screen: commands from its menus, a close of its frame, mark and copy,
// and a message box of one task while the others run.
#include "ui/zqconwindow.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QClipboard>
#include <QFontDatabase>
#include <QMessageBox>
#include <QMouseEvent>
#include <QMenuBar>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "task/zqtask.h"
#include "base/shell/zqdialogs.h"
#include "base/shell/zqdlglayout.h"
#include "base/shell/zqgendlg.h"
#include "base/text/zqstring.h"
#include "base/shell/zqshell.h"
#include "base/fakeresfile.h"
#include "base/mem/croot.h"
#include "pstrings.h"
#include "testfolder.h"
#include "printcapture.h"
#include "ui/zqconmsgbox.h"

// Caches the font library allocates once per process and never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

std::vector<std::pair<int32_t, int32_t>> gCommands;
using printcapture::Capture;
using printcapture::gPrinted;

int Command(int32_t id, int32_t value, void*) {
  gCommands.emplace_back(id, value);
  return 7;
}

void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ZQConWindowVPrintf(format, args);
  va_end(args);
}

uint32_t gFakeTicks = 1000;

class ConsoleWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    gCommands.clear();
    gPrinted.clear();
    gPrintfHook = &Capture;
    gZQConsoleHooks = {Command, nullptr};
    gZQConTicks = [] { return gFakeTicks; };
    gZQConOpenView = [] () -> tConsoleView* {
      return ZQConOpenWindow(0, nullptr) ? ZQConWindow() : nullptr;
    };
    ZQConInit(0, 0, "Console test", 0);
    window_ = ZQConWindow();
    ASSERT_NE(window_, nullptr);
    area_ = reinterpret_cast<QAbstractScrollArea*>(window_->centralWidget());
  }
  void TearDown() override {
    ZQConCloseWindow();
    ZQConExit();
    gZQConOpenView = nullptr;
    gZQConsoleHooks = {};
    gPrintfHook = nullptr;
  }
  ZQConsoleWindow* window_ = nullptr;
  QAbstractScrollArea* area_ = nullptr;
};

TEST_F(ConsoleWindow, MenuCommandsReachTheHandler) {
  // The menu bar's popups and a server command from the third one.
  const QList<QAction*> tops = window_->menuBar()->actions();
  ASSERT_EQ(tops.size(), 3);
  EXPECT_EQ(tops[0]->text(), "&File");
  EXPECT_EQ(tops[2]->text(), "&Selvo");
  window_->MenuBarAction(kConCmdAuditNow)->trigger();
  // The context menu opens on a right click; its mnemonic key picks "Audi&t Now".
  QTest::mouseClick(area_->viewport(), Qt::RightButton);
  ASSERT_TRUE(window_->ContextMenu()->isVisible());
  QTest::keyClick(window_->ContextMenu(), Qt::Key_O);  // Trace C&onnection Activity
  ASSERT_EQ(gCommands.size(), 2u);
  EXPECT_EQ(gCommands[0].first, kConCmdAuditNow);
  EXPECT_EQ(gCommands[1].first, kConCmdTraceConnections);
  // Window commands stay in the window.
  window_->MenuBarAction(kConCmdMark)->trigger();
  EXPECT_TRUE(ZQConModel()->MarkMode());
  EXPECT_EQ(gCommands.size(), 2u);
  // "&Copy" is grey outside mark mode and while the block is empty.
  EXPECT_FALSE(window_->MenuBarAction(kConCmdCopy)->isEnabled());
  EXPECT_FALSE(window_->ContextAction(kConCmdRestore)->isEnabled());
}

TEST_F(ConsoleWindow, CloseOfTheFramePrintsTheTwoReportLines) {
  window_->show();
  EXPECT_FALSE(window_->close());
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(gPrinted,
            "Window close operation ignored.\nPlease use the menu to terminate this program.\n");
}

TEST_F(ConsoleWindow, MarkAndCopyPutTheBlockOnTheClipboard) {
  QGuiApplication::clipboard()->setText("before");
  Print("Hello there   \nWorld wide\nthird\n");
  window_->MenuBarAction(kConCmdMark)->trigger();
  area_->setFocus();
  for (int i = 0; i < 5; ++i) QTest::keyClick(area_, Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(area_, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_TRUE(window_->MenuBarAction(kConCmdCopy)->isEnabled());
  QTest::keyClick(area_, Qt::Key_Return);
  EXPECT_FALSE(ZQConModel()->MarkMode());
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Hello\r\nWorld\r\n");
  // Escape leaves without touching the clipboard.
  window_->MenuBarAction(kConCmdSelectAll)->trigger();
  QTest::keyClick(area_, Qt::Key_Escape);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Hello\r\nWorld\r\n");
  // Select all and copy: every complete line, trailing blanks trimmed.
  window_->ContextAction(kConCmdSelectAll)->trigger();
  window_->ContextAction(kConCmdCopy)->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            "Hello there\r\nWorld wide\r\nthird\r\n");
  // A mouse drag over the first two columns of the second line; a right click copies.
  window_->MenuBarAction(kConCmdMark)->trigger();
  // Cells are measured on the area: press in the cell of column 0, line 1, drag into column 1.
  QWidget* viewport = area_->viewport();
  const QFontMetrics metrics(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  const int cw = std::max(1, metrics.horizontalAdvance(QLatin1Char('M')));
  const int ch = std::max(1, metrics.height() + metrics.leading());
  auto send = [viewport](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(at), viewport->mapToGlobal(QPointF(at)), button, held,
                      Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
  };
  send(QEvent::MouseButtonPress, {cw / 2, ch + ch / 2}, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, {cw + cw / 2, ch + ch / 2}, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, {cw + cw / 2, ch + ch / 2}, Qt::LeftButton, Qt::NoButton);
  EXPECT_TRUE(window_->MenuBarAction(kConCmdCopy)->isEnabled());
  QTest::mouseClick(viewport, Qt::RightButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Wo\r\n");
}

// ---- A message box of one task while another runs ----

int gBeats = 0;
int gBeatsWhileOpen = 0;
tMBRetCode gAnswer = tMBRetCode::kOk;
bool gAnswered = false;

int AskTask(uint32_t) {
  gAnswer = ZQMessageBox("Delete everything?", "Question", tMBStyle::kOkCancel);
  gAnswered = true;
  return 0;
}

int BeatTask(uint32_t) {
  while (!gAnswered) {
    ++gBeats;
    if (ZQConBoxesOpen() > 0) {
      // The box is up and this task still runs: let a minute and more pass.
      if (++gBeatsWhileOpen == 3) gFakeTicks += 3700;
    }
    GiveUpCPU();
  }
  return 0;
}

void ResumeTasks() {
  if (ZQTaskIsMainline()) {
    (void)ZQTaskResumeFromMain();
  } else {
    GiveUpCPU();
  }
}

int MainLoop(void*) {
  ZQTaskCreate(65536, AskTask, nullptr, 0);
  ZQTaskCreate(65536, BeatTask, nullptr, 0);
  ZQTaskStartTasking();
  GiveUpCPU();
  while (ZQTaskAnyAlive()) {
    if (gZQConMainStackService != nullptr) gZQConMainStackService();
    ZQTaskResumeFromMain();
  }
  ZQTaskStopTasking();
  return 0;
}

TEST_F(ConsoleWindow, TaskMessageBoxLeavesTasksRunningAndIsDismissedAfterItsTimeOut) {
  gZQConsoleHooks.appIdle = ResumeTasks;
  gFakeTicks = 1000;
  gBeats = gBeatsWhileOpen = 0;
  gAnswered = false;
  gAnswer = tMBRetCode::kOk;
  ASSERT_EQ(ZQTaskMain(0, nullptr, 0, MainLoop, nullptr), 0);
  EXPECT_TRUE(gAnswered);
  EXPECT_EQ(gAnswer, tMBRetCode::kCancel);  // dismissed: the cancel choice
  EXPECT_GE(gBeatsWhileOpen, 3);
  EXPECT_EQ(ZQConBoxesOpen(), 0);
}

}  // namespace

namespace {

// The string-entry box in the window: laid out by the model, the field limited to its maximum,
// the console window disabled while it is open; a box a task shows meanwhile still works.
TEST_F(ConsoleWindow, StringBoxInTheWindow) {
  ChainSlots chain;
  auto* res = new FakeResFile;
  res->AddList(702, {"Alias", "Give an alias", "UserID:", "OK", "Cancel"});
  gpResMem = res;
  unsigned char buffer[256] = {3, 'o', 'l', 'd'};
  QTimer::singleShot(0, [this] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(window_->isEnabled());
    EXPECT_TRUE(dialog->isEnabled());
    auto* field = dialog->findChild<QLineEdit*>("1007");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "old");
    EXPECT_TRUE(field->hasSelectedText());
    // Buttons where the model put them: 1001 right of 1002, both inside the dialog.
    auto* ok = dialog->findChild<QPushButton*>("1001");
    auto* cancel = dialog->findChild<QPushButton*>("1002");
    EXPECT_GT(ok->x(), cancel->x() + cancel->width());
    EXPECT_LE(ok->x() + ok->width(), dialog->width());
    EXPECT_FALSE(dialog->findChild<QPushButton*>("1003")->isVisibleTo(dialog));
    // A task's box opened meanwhile (served from this dialog's loop) takes its click.
    QTimer::singleShot(0, [] {
      QWidget* box = QApplication::activeModalWidget();
      ASSERT_NE(box, nullptr);
      EXPECT_TRUE(box->isEnabled());
      auto* yes = box->findChildren<QPushButton*>().value(0);
      ASSERT_NE(yes, nullptr);
      QTest::mouseClick(yes, Qt::LeftButton);
    });
    EXPECT_NE(ZQConRunBox("Still there?", "Task", tMBStyle::kOk), tMBRetCode::kCancel);
    EXPECT_FALSE(window_->isEnabled());
    EXPECT_TRUE(dialog->isEnabled());
    field->selectAll();
    QTest::keyClicks(field, "abcdefghijklmnopqrstuvwxyz");
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  EXPECT_EQ(ZQGetStringBox(702, buffer, 15), 1);
  EXPECT_EQ(P(buffer), "abcdefghijklmno");
  EXPECT_TRUE(window_->isEnabled());
  QTimer::singleShot(0, [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape); });
  EXPECT_EQ(ZQGetStringBox(702, buffer, 15), 2);
  EXPECT_EQ(P(buffer), "abcdefghijklmno");
  CRoot::DisposeObject(res);
}

// An owner-drawn control shows the program's bitmap of its number combined with the background.
const uint32_t kBlack[4] = {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000};
bool BlackBitmap(int id, tZQBitmap* out) {
  if (id != 77) return false;
  *out = {2, 2, kBlack};
  return true;
}

TEST_F(ConsoleWindow, OwnerDrawnControlShowsItsBitmap) {
  tZQDialog t;
  t.templateId = 42;
  t.title = "Picture";
  t.width = 100;
  t.height = 40;
  t.controls = {
      {77, tZQCtlKind::kOwnerDraw, 4, 4, 20, 20, ""},
      {1001, tZQCtlKind::kDefButton, 40, 20, 50, 12, "OK"},
  };
  ZQAddDialogTemplate(t);
  ZQSetBitmapSource(BlackBitmap);
  QTimer::singleShot(0, [] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    QWidget* picture = dialog->findChild<QWidget*>("77");
    ASSERT_NE(picture, nullptr);
    const QImage image = picture->grab().toImage();
    EXPECT_EQ(QColor(image.pixel(1, 1)), QColor(Qt::black));  // the bitmap
    EXPECT_EQ(QColor(image.pixel(5, 5)), dialog->palette().color(QPalette::Window));  // beyond it
    QTest::mouseClick(dialog->findChild<QPushButton*>("1001"), Qt::LeftButton);
  });
  EXPECT_EQ(DoGenericDialog(42, nullptr, nullptr, 2), 1001);
  ZQSetBitmapSource(nullptr);
}

// A task shows a box while the main stack has a generic dialog open (and the console disabled):
// the box opens over the dialog, takes its click, and the task goes on.
bool gTaskBoxDone = false;
bool gTaskBoxWasEnabled = false;

int TaskWithBox(uint32_t) {
  (void)ZQMessageBox("Still there?", "Task", tMBStyle::kOk);
  gTaskBoxDone = true;
  return 0;
}

int DialogThenTasks(void*) {
  ZQTaskCreate(65536, TaskWithBox, nullptr, 0);
  ZQTaskStartTasking();
  GiveUpCPU();
  // The operator's side: click the task's box when it shows, then close the dialog.
  QTimer operatorTimer;
  QObject::connect(&operatorTimer, &QTimer::timeout, [] {
    QWidget* top = QApplication::activeModalWidget();
    if (top == nullptr) return;
    if (auto* box = qobject_cast<QMessageBox*>(top)) {
      gTaskBoxWasEnabled = box->isEnabled() && ZQConWindow() != nullptr && !ZQConWindow()->isEnabled();
      QTest::mouseClick(box->findChildren<QPushButton*>().value(0), Qt::LeftButton);
    } else if (gTaskBoxDone) {
      QTest::mouseClick(top->findChild<QPushButton*>("1001"), Qt::LeftButton);
    }
  });
  operatorTimer.start(1);
  EXPECT_EQ(DoGenericDialog(2, nullptr, nullptr, 2), 1001);
  operatorTimer.stop();
  while (ZQTaskAnyAlive()) {
    if (gZQConMainStackService != nullptr) gZQConMainStackService();
    ZQTaskResumeFromMain();
  }
  ZQTaskStopTasking();
  return 0;
}

TEST_F(ConsoleWindow, TaskBoxOpenedOverAGenericDialogWorks) {
  gZQConsoleHooks.appIdle = ResumeTasks;
  gFakeTicks = 1000;
  gTaskBoxDone = gTaskBoxWasEnabled = false;
  ASSERT_EQ(ZQTaskMain(0, nullptr, 0, DialogThenTasks, nullptr), 0);
  EXPECT_TRUE(gTaskBoxDone);
  EXPECT_TRUE(gTaskBoxWasEnabled);
  EXPECT_TRUE(window_->isEnabled());
  EXPECT_EQ(ZQConBoxesOpen(), 0);
}

// Four long labels: the message box widens so that every button shows, 8 pixels from the edge.
TEST_F(ConsoleWindow, MessageBoxWidensForLongLabels) {
  ChainSlots chain;
  auto* res = new FakeResFile;
  const std::string label(40, 'W');
  res->AddList(703, {"Labels", "Pick one", label, label, label, label});
  gpResMem = res;
  QTimer::singleShot(0, [] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    int right = dialog->width() - 8;
    for (int id = 1001; id <= 1004; ++id) {
      SCOPED_TRACE(id);
      auto* button = dialog->findChild<QPushButton*>(QString::number(id));
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->x() + button->width(), right);
      EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()) + 20);
      right = button->x() - 12;
    }
    EXPECT_EQ(right + 12, 8);
    QTest::mouseClick(dialog->findChild<QPushButton*>("1003"), Qt::LeftButton);
  });
  EXPECT_EQ(ZQMessageBoxWithParameters(703, nullptr, nullptr, nullptr, nullptr), 3);
  CRoot::DisposeObject(res);
}

}  // namespace

namespace {

// "Use Task Tray" on a desktop without a tray: hiding minimises and no icon appears; showing
// brings the window back.
TEST_F(ConsoleWindow, HidingWithoutATrayMinimises) {
  window_->show();
  window_->MenuBarAction(kConCmdUseTray)->trigger();
  EXPECT_TRUE(window_->MenuBarAction(kConCmdUseTray)->isChecked());
  ZQHideConsole();
  EXPECT_FALSE(ZQConTrayIconPresent());
  EXPECT_TRUE(window_->isMinimized());
  EXPECT_TRUE(window_->ContextAction(kConCmdMinimize)->isEnabled());
  ZQShowConsole();
  EXPECT_FALSE(window_->isMinimized());
  window_->MenuBarAction(kConCmdUseTray)->trigger();
}

}  // namespace

namespace {

TEST_F(ConsoleWindow, MenusFollowItemsAddedToTheTree) {
  ZQConMenuBar()->AppendMenuItem("Extra", 777, kConCmdExit);
  QCoreApplication::processEvents();
  ASSERT_NE(window_->MenuBarAction(777), nullptr);
  EXPECT_EQ(window_->MenuBarAction(777)->text(), "Extra");
  window_->MenuBarAction(777)->trigger();
  ASSERT_EQ(gCommands.size(), 1u);
  EXPECT_EQ(gCommands[0].first, 777);
}

// Colour items (commands 451 to 459) are drawn in their colour; the bar's chosen colour is checked.
TEST_F(ConsoleWindow, ColourItemsShowTheirColour) {
  CMenuBar* bar = ZQConMenuBar();
  bar->BuildBegin(1);
  bar->BuildBeginSubMenu("&Colour", 0);
  bar->BuildAppendNewItem("Red", 0, 0xFF0000, 0, 451);
  bar->BuildAppendNewItem("Teal", 0, 0x008080, 0, 452);
  bar->BuildEndSubMenu();
  bar->BuildEnd();
  bar->SetSelectedColour(0x00808000);
  QCoreApplication::processEvents();
  struct Row {
    int32_t command;
    QColor colour;
    bool checked;
  } rows[] = {{451, QColor(255, 0, 0), false}, {452, QColor(0, 128, 128), true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.command);
    QAction* action = window_->MenuBarAction(r.command);
    ASSERT_NE(action, nullptr);
    const QImage image = action->icon().pixmap(32, 12).toImage();
    EXPECT_EQ(image.pixelColor(16, 6), r.colour);
    EXPECT_EQ(action->isChecked(), r.checked);
  }
}

}  // namespace

namespace {

TEST_F(ConsoleWindow, TypedCharactersFontAndTimer) {
  while (ZQConReadKey() >= 0) {
  }
  area_->setFocus();
  QTest::keyClicks(area_, "ok");
  EXPECT_EQ(ZQConKeyCount(), 2);
  EXPECT_EQ(ZQConReadKey(), 'o');
  EXPECT_EQ(ZQConReadKey(), 'k');
  EXPECT_EQ(ZQConReadKey(), -1);
  for (int i = 0; i < 70; ++i) ZQConKeyTyped('x');
  EXPECT_EQ(ZQConKeyCount(), 64);  // further ones are dropped
  while (ZQConReadKey() >= 0) {
  }
  const unsigned char face[] = "\x10" "DejaVu Sans Mono";
  const int before = area_->height();
  ZQConSetFont(face, -24);
  EXPECT_GT(area_->height(), before);
  ZQConTimer(50);
  ZQConTimer(static_cast<unsigned long>(-1));
}

}  // namespace

namespace {

// Printing and menu changes from a task touch no Qt object there: the window catches up at the
// next turn of the main stack.
bool gTitleSeenInTask = false;
int PrintingTask(uint32_t) {
  Print("from a task\n");
  ZQConUpdateTitle("task title");
  ZQConMenuBar()->DisableCmd(kConCmdAuditNow);
  gTitleSeenInTask = ZQConWindow()->windowTitle() == "task title";  // read only, for the test
  return 0;
}

int PrintingMain(void*) {
  ZQTaskCreate(65536, PrintingTask, nullptr, 0);
  ZQTaskStartTasking();
  GiveUpCPU();
  while (ZQTaskAnyAlive()) {
    if (gZQConMainStackService != nullptr) gZQConMainStackService();
    ZQTaskResumeFromMain();
  }
  ZQTaskStopTasking();
  return 0;
}

TEST_F(ConsoleWindow, TasksLeaveQtToTheMainStack) {
  ASSERT_EQ(ZQTaskMain(0, nullptr, 0, PrintingMain, nullptr), 0);
  EXPECT_FALSE(gTitleSeenInTask);
  EXPECT_TRUE(window_->MenuBarAction(kConCmdAuditNow)->isEnabled());  // not yet applied
  ZQConIdle();
  EXPECT_EQ(window_->windowTitle(), "task title");
  EXPECT_FALSE(window_->MenuBarAction(kConCmdAuditNow)->isEnabled());
  EXPECT_EQ(ZQConModel()->LineText(0), "from a task");
}

}  // namespace

namespace {

TEST_F(ConsoleWindow, MovingTheWindowIsRemembered) {
  TestFolder folder;
  const std::string ini = folder.File("QVSZEL.INI");
  folder.Write("QVSZEL.INI", "[Console]\n");
  const char* saved = gpInifile;
  gpInifile = ini.c_str();
  window_->show();
  window_->move(120, 90);
  QCoreApplication::processEvents();
  EXPECT_EQ(ZQGetPrivateProfileInt("Console", "PosX", -1), 120u);
  EXPECT_EQ(ZQGetPrivateProfileInt("Console", "PosY", -1), 90u);
  gpInifile = saved;
}

}  // namespace

namespace {

// A generic dialog of the program's own template in the window: the callback fills the controls,
// the operator types and ticks, button 1001 reads them back and closes; Escape stands for the
// escape command, and a check box does not close the dialog.
struct tAccount {
  Str255 name;
  int remember;
};

void AccountProc(tZQDialog* d, void* data, int set) {
  auto* a = static_cast<tAccount*>(data);
  tStrAndLen str{a->name, 15};
  GetSetStrAndLen(d, &str, set);
  a->remember = GetSetCheck(d, 10, a->remember, set);
}

TEST_F(ConsoleWindow, GenericDialogFromItsTemplate) {
  tZQDialog t;
  t.templateId = 41;
  t.title = "Account";
  t.width = 200;
  t.height = 60;
  t.controls = {
      {3, tZQCtlKind::kEdit, 10, 10, 100, 12, ""},
      {10, tZQCtlKind::kCheckBox, 10, 26, 80, 10, "&Remember"},
      {1006, tZQCtlKind::kStatic, 120, 10, 70, 8, "Name && more"},
      {1001, tZQCtlKind::kDefButton, 140, 44, 50, 12, "OK"},
  };
  ZQAddDialogTemplate(t);
  tAccount account{};
  CtoPstrcpy(account.name, "old");
  QTimer::singleShot(0, [] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("1006")->text(), "Name & more");
    auto* field = dialog->findChild<QLineEdit*>("3");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "old");
    EXPECT_TRUE(field->hasSelectedText());  // the first edit field has the focus, all selected
    QTest::keyClicks(field, "abcdefghijklmnopqrstuvwxyz");
    QTest::mouseClick(dialog->findChild<QCheckBox*>("10"), Qt::LeftButton);
    EXPECT_TRUE(dialog->isVisible());  // a check box does not close it
    QTest::mouseClick(dialog->findChild<QPushButton*>("1001"), Qt::LeftButton);
  });
  EXPECT_EQ(DoGenericDialog(41, AccountProc, &account, 2), 1001);
  EXPECT_EQ(P(account.name), "abcdefghijklmno");
  EXPECT_EQ(account.remember, 1);
  EXPECT_EQ(ghLastDLog, nullptr);
  // Escape stands for the escape command: 1001 reads back and closes.
  QTimer::singleShot(0, [] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(ghLastDLog, nullptr);
    dialog->findChild<QLineEdit*>("3")->setText("by escape");
    QTest::keyClick(dialog, Qt::Key_Escape);
  });
  EXPECT_EQ(DoGenericDialog(41, AccountProc, &account, 1001), 1001);
  EXPECT_EQ(P(account.name), "by escape");
  // Dismissed (a box left open too long): Cancel, nothing read back.
  QTimer::singleShot(0, [this] {
    QApplication::activeModalWidget()->findChild<QLineEdit*>("3")->setText("dropped");
    window_->DismissModal();
  });
  EXPECT_EQ(DoGenericDialog(41, AccountProc, &account, 2), 2);
  EXPECT_EQ(P(account.name), "by escape");
}

}  // namespace
