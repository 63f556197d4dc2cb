/*
 * Shows the console model in a Qt window and passes keys, mouse actions and menu choices on to the
 * model and the console's command functions. Painting reads the cells straight from the model, so
 * output needs only a repaint request. Many view methods may be called inside a task, where Qt
 * must not be used: they record a pending change, and Pump applies it on the main stack. Opening
 * the window installs the hooks that depend on it, closing removes them before the window is
 * deleted, and a finished program can keep its window in an inactive state.
 */
#include "ui/zqconwindow.h"

#include <QAbstractEventDispatcher>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QIcon>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QMoveEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWheelEvent>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "base/shell/zqmsgbox.h"
#include "base/shell/zqshell.h"
#include "task/zqtask.h"
#include "ui/zqconkeyboard.h"
#include "ui/zqconmsgbox.h"

// Whether the caller runs on the main thread's own stack (not inside a task), where Qt may be used.
static bool OnMain() { return ZQTaskIsMainline(); }

// The client area: the visible cells of the model, the mark block inverted.
class ZQConsoleArea : public QAbstractScrollArea {
 public:
  explicit ZQConsoleArea(ZQConsoleWindow* window) : QAbstractScrollArea(window), window_(window) {
    // The system's fixed-width font is the start; the cell size measured from it is needed before
    // the first resize or paint.
    font_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font_.setStyleHint(QFont::TypeWriter);
    SetFont(font_);
    // Always shown, so that FitToModel can add the bar's width without the client area changing
    // later.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
      // SyncScrollBars moves the bars itself. Without this test its setRange and setValue calls
      // would come back as scroll requests while the bars are only half updated.
      if (syncing_ || ZQConModel() == nullptr) return;
      ZQConModel()->ScrollTo(ZQConModel()->Origin().x, v);
      viewport()->update();
    });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
      if (syncing_ || ZQConModel() == nullptr) return;
      ZQConModel()->ScrollTo(v, ZQConModel()->Origin().y);
      viewport()->update();
    });
  }

  // Measures the cell that painting, mouse positions and window size are computed from. The clamps
  // to 1 keep the later divisions by cell width and height valid. A caller that changes the font
  // of a shown window must refit it, as the window's SetFont and ChooseFont do.
  void SetFont(const QFont& font) {
    font_ = font;
    QFontMetrics metrics(font_);
    cellW_ = std::max(1, metrics.horizontalAdvance(QLatin1Char('M')));
    cellH_ = std::max(1, metrics.height() + metrics.leading());
    ascent_ = metrics.ascent();
  }
  const QFont& Font() const { return font_; }
  int CellWidth() const { return cellW_; }
  int CellHeight() const { return cellH_; }

  // The scroll bars follow the model's range and origin.
  void SyncScrollBars() {
    tConsoleModel* m = ZQConModel();
    if (m == nullptr) return;
    syncing_ = true;
    // The vertical range is at least 0 to 1 even when the model has nothing to scroll. The ranges
    // are set before the values because Qt clips a value to the current range.
    verticalScrollBar()->setRange(0, std::max(1, m->Range().y));
    verticalScrollBar()->setPageStep(m->Geometry().visibleRows);
    verticalScrollBar()->setValue(m->Origin().y);
    horizontalScrollBar()->setRange(0, m->Range().x);
    horizontalScrollBar()->setValue(m->Origin().x);
    syncing_ = false;
  }

  // The cell of a point of the viewport, relative to the view's origin (may lie outside).
  QPoint CellAt(const QPoint& p) const {
    // Rounds down for negative points too. With cells 8 wide, 7 gives 0, -1 gives -1, -8 gives -1
    // and -9 gives -2; plain division would put -1 into column 0 and make a drag just outside the
    // edge look as if it were inside.
    auto div = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    return {div(p.x(), cellW_), div(p.y(), cellH_)};
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(viewport());
    const QRect dirty = event->rect();
    painter.fillRect(dirty, palette().color(QPalette::Base));
    tConsoleModel* m = ZQConModel();
    if (m == nullptr) return;
    painter.setFont(font_);
    painter.setPen(palette().color(QPalette::Text));
    const tConPoint o = m->Origin();
    // One more than the whole cells that fit, to cover a partly visible last row or column: 410
    // pixels at 16 a row give 25 + 1 = 26 rows.
    const int rows = viewport()->height() / cellH_ + 1;
    const int cols = viewport()->width() / cellW_ + 1;
    for (int r = 0; r < rows; ++r) {
      const int y = o.y + r;
      // Rows past the end of the ring have no cells, so the background filled above stays.
      if (y >= m->Geometry().ringLines) break;
      QString line;
      for (int c = 0; c < cols && o.x + c < m->Geometry().ringWidth; ++c) {
        line += QChar::fromLatin1(m->Cell(o.x + c, y));
      }
      painter.drawText(0, r * cellH_ + ascent_, line);
    }
    if (m->MarkMode() && !m->BlockEmpty()) {
      // The block may have been marked in any direction, hence the min and max, and its larger
      // corner is exclusive. With cells of 8 by 16 and origin 0, the corners 2,1 and 5,3 give
      // pixels 16 to 39 across and 16 to 47 down, which are columns 2 to 4 and rows 1 to 2.
      const tConPoint a = m->BlockStart(), b = m->BlockEnd();
      const QRect block(QPoint((std::min(a.x, b.x) - o.x) * cellW_, (std::min(a.y, b.y) - o.y) * cellH_),
                        QPoint((std::max(a.x, b.x) - o.x) * cellW_ - 1,
                               (std::max(a.y, b.y) - o.y) * cellH_ - 1));
      // The difference with white turns each colour channel v into 255 - v, which inverts text and
      // background alike.
      painter.setCompositionMode(QPainter::CompositionMode_Difference);
      painter.fillRect(block.intersected(dirty), Qt::white);
    }
  }

  void resizeEvent(QResizeEvent* event) override {
    QAbstractScrollArea::resizeEvent(event);
    if (tConsoleModel* m = ZQConModel()) {
      // Only whole cells count for the model, unlike the painting, which adds the partial ones.
      m->SetClientCells(viewport()->width() / cellW_, viewport()->height() / cellH_);
      SyncScrollBars();
    }
  }

  void keyPressEvent(QKeyEvent* event) override {
    tConsoleModel* m = ZQConModel();
    if (m == nullptr) return;
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    const bool ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
    const tConKey key = KeyOf(event->key());
    // While the operator marks with the keyboard, each key is used up here and none reaches the
    // program as typed input. Marking with the mouse does not block typing.
    if (m->MarkMode() && !m->MouseMarkMode()) {
      if (key != tConKey::kOther) {
        m->MarkKey(key, shift);
        UpdateCopy();
      } else if (event->key() == Qt::Key_Insert && ctrl) {
        ZQConCommand(kConCmdCopy, 0);
      } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        ZQConCommand(kConCmdCopy, 0);
      } else if (event->key() == Qt::Key_Escape) {
        m->EndMarkMode(false);
        UpdateCopy();
      } else if (!event->text().isEmpty()) {
        QApplication::beep();
      }
      return;
    }
    if (event->key() == Qt::Key_ScrollLock) {
      ZQConSetAutoTracking(!m->AutoTracking());
      // Turning tracking on jumps to the bottom at once, so the view does not stay at an old place
      // until the next output.
      if (m->AutoTracking()) m->WindowScroll(kConBarVert, kConBottom, 0);
    } else if (key == tConKey::kOther || !m->ScrollKey(key, ctrl)) {
      // Typed characters wait for the program to read them.
      for (const QChar c : event->text()) {
        // The program reads single Latin-1 bytes. The letter é, 233, is passed on, while the euro
        // sign, 8364, and zero are dropped.
        if (c.unicode() > 0 && c.unicode() < 256) ZQConKeyTyped(char(c.unicode()));
      }
      QAbstractScrollArea::keyPressEvent(event);
      return;
    }
    SyncScrollBars();
    viewport()->update();
  }

  void mousePressEvent(QMouseEvent* event) override {
    tConsoleModel* m = ZQConModel();
    if (m == nullptr) return;
    if (event->button() == Qt::LeftButton && m->MarkMode()) {
      const QPoint cell = CellAt(event->position().toPoint());
      m->MouseDown(cell.x(), cell.y(), (event->modifiers() & Qt::ShiftModifier) != 0);
      UpdateCopy();
    } else if (event->button() == Qt::RightButton) {
      // In mark mode the right button copies, except while a drag is under way; then, and outside
      // mark mode, it opens the context menu.
      if (m->MarkMode() && !m->MouseCaptured()) {
        ZQConCommand(kConCmdCopy, 0);
      } else {
        UpdateContextMenu();
        window_->ContextMenu()->popup(event->globalPosition().toPoint());
      }
    }
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    tConsoleModel* m = ZQConModel();
    if (m == nullptr || !m->MouseCaptured()) return;
    // During a drag the pointer may be outside the viewport, so the cell can be negative or past
    // the last one. The model may scroll in response, which is why the bars are synchronised
    // afterwards.
    const QPoint cell = CellAt(event->position().toPoint());
    m->MouseMove(cell.x(), cell.y());
    SyncScrollBars();
    UpdateCopy();
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    tConsoleModel* m = ZQConModel();
    if (m == nullptr || event->button() != Qt::LeftButton || !m->MouseCaptured()) return;
    m->MouseUp();
    UpdateCopy();
  }

  void keyReleaseEvent(QKeyEvent* event) override { QAbstractScrollArea::keyReleaseEvent(event); }

  void wheelEvent(QWheelEvent* event) override {
    tConsoleModel* m = ZQConModel();
    if (m == nullptr) return;
    m->Wheel(event->angleDelta().y(),
             event->buttons() != Qt::NoButton || event->modifiers() != Qt::NoModifier);
    SyncScrollBars();
    viewport()->update();
  }

 private:
  static tConKey KeyOf(int key) {
    switch (key) {
      case Qt::Key_Left: return tConKey::kLeft;
      case Qt::Key_Right: return tConKey::kRight;
      case Qt::Key_Up: return tConKey::kUp;
      case Qt::Key_Down: return tConKey::kDown;
      case Qt::Key_PageUp: return tConKey::kPageUp;
      case Qt::Key_PageDown: return tConKey::kPageDown;
      case Qt::Key_Home: return tConKey::kHome;
      case Qt::Key_End: return tConKey::kEnd;
      default: return tConKey::kOther;
    }
  }
  void UpdateCopy() {
    UpdateContextMenu();
    SyncScrollBars();
    viewport()->update();
  }

  ZQConsoleWindow* window_;
  QFont font_;
  int cellW_ = 8, cellH_ = 16, ascent_ = 12;
  bool syncing_ = false;
};

namespace {

ZQConsoleWindow* gWindow = nullptr;
// The application object lives until the process ends (destroying it after main() has returned
// runs into the window system's own exit handlers).
QApplication* gOwnApp = nullptr;
// Static, because QApplication needs its argument count and vector to stay valid for as long as it
// exists.
int gArgc = 1;
char gArgv0[] = "qvszel";
char* gArgv[] = {gArgv0, nullptr};

}  // namespace

namespace {

ZQConsoleWindow* ConsoleOf(const tZQWindow* window) { return static_cast<ZQConsoleWindow*>(window->view); }

const tZQWindowOps kConsoleOps{
    [](tZQWindow* window, bool enabled) { ConsoleOf(window)->setEnabled(enabled); },
    [](const tZQWindow* window, tZQRect* rect) {
      // The normal geometry is the restored place even while the window is minimised; the current
      // geometry stands in when there is none. Right and bottom are computed from the width and
      // height because QRect::right() is the last pixel: left 10 and width 100 give 109 there, but
      // the exclusive edge is 110.
      QRect r = ConsoleOf(window)->normalGeometry();
      if (r.isEmpty()) r = ConsoleOf(window)->geometry();
      *rect = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
      return true;
    },
    [](tZQWindow* window) {
      ConsoleOf(window)->raise();
      ConsoleOf(window)->activateWindow();
    },
};

}  // namespace

ZQConsoleWindow::ZQConsoleWindow() {
  // The client area has a fixed size taken from the model, so a maximised window would have
  // nothing to fill it.
  setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
  // The view and the operations are set before registering, since the operations use the view
  // without testing it for null.
  libraryWindow_.view = this;
  libraryWindow_.ops = &kConsoleOps;
  ZQRegisterWindow(&libraryWindow_);
  // Must exist before FitToModel below, which takes the cell size and frame width from it.
  area_ = new ZQConsoleArea(this);
  setCentralWidget(area_);
  BuildMenus();
  // Timer 666: keeps the tasks running while a menu, dialog or message box runs its own loop.
  timer_ = new QTimer(this);
  timer_->setInterval(int(ZQGetPrivateProfileInt("QVSetup", "Slice", 25)));
  connect(timer_, &QTimer::timeout, this, [] {
    if (QApplication::activeModalWidget() == nullptr && QApplication::activePopupWidget() == nullptr) {
      return;  // no modal loop: the program's own loop runs the tasks
    }
    ZQConModalIdle(gZQConTicks != nullptr ? gZQConTicks() : 0);
    ZQConServePendingBoxes();  // boxes tasks asked for meanwhile open over this one
  });
  timer_->start();
  FitToModel();
}

// The registered record is a member of this object, so its registration has to end with it.
ZQConsoleWindow::~ZQConsoleWindow() { ZQUnregisterWindow(&libraryWindow_); }

// Adds the items of one menu level and calls itself for submenus. All levels share one map, and it
// is a multimap because the same command may appear in more than one place.
void ZQConsoleWindow::AddItems(QMenu* menu, const tConMenuItem& parent,
                               std::multimap<int32_t, QAction*>* map) {
  for (const tConMenuItem& item : parent.items) {
    if (item.separator) {
      menu->addSeparator();
    } else if (item.popup) {
      AddItems(menu->addMenu(QString::fromUtf8(item.label)), item, map);
    } else {
      QAction* action = menu->addAction(QString::fromUtf8(item.label));
      if (item.ownerDraw) {
        // A colour item shows its colour (the item data, 0xRRGGBB).
        QPixmap swatch(32, 12);
        // The item colour 0xFF8000 gives red 255, green 128 and blue 0.
        swatch.fill(QColor(int(item.colour >> 16 & 0xFF), int(item.colour >> 8 & 0xFF),
                           int(item.colour & 0xFF)));
        action->setIcon(QIcon(swatch));
        action->setIconVisibleInMenu(true);
      }
      // Only the number is captured, because the item belongs to the model's menu, which can
      // change while the action still exists.
      const int32_t command = item.command;
      connect(action, &QAction::triggered, this, [command] { ZQConCommand(command, 0); });
      map->emplace(command, action);
    }
  }
}

void ZQConsoleWindow::BuildMenus() {
  menuBar()->clear();
  // Emptied together with the menus, since the maps point at actions of the menus being replaced.
  barActions_.clear();
  contextActions_.clear();
  if (CMenuBar* bar = ZQConMenuBar()) {
    // The recorded shape is what MenusChanged compares with to find out whether items were added
    // or removed.
    barShape_ = bar->Shape();
    for (const tConMenuItem& top : bar->Root().items) {
      if (top.popup) AddItems(menuBar()->addMenu(QString::fromUtf8(top.label)), top, &barActions_);
    }
  }
  // The menu object is created once and only refilled later, because the tray icon keeps using the
  // same one.
  if (context_ == nullptr) context_ = new QMenu(this);
  context_->clear();
  if (CMenuBar* ctx = ZQConContextMenu()) {
    contextShape_ = ctx->Shape();
    AddItems(context_, ctx->Root(), &contextActions_);
  }
  // The new actions get their enabled and checked states here. Both shapes have just been
  // recorded, so this call does not ask for another rebuild.
  MenusChanged();
}

void ZQConsoleWindow::SyncActions(const CMenuBar* menu, std::multimap<int32_t, QAction*>* map) {
  if (menu == nullptr) return;
  for (auto& [command, action] : *map) {
    const tConMenuItem* item = const_cast<CMenuBar*>(menu)->Locate(command);
    // An item may already be gone from the model while its action waits for the rebuild.
    if (item == nullptr) continue;
    action->setEnabled(item->enabled);
    // A colour item is checked when its colour is the bar's chosen one.
    const bool checked = item->checked ||
                         (item->ownerDraw && item->colour << 8 == menu->GetSelectedColour());
    // Qt ignores setChecked on an action that is not checkable, so this comes first. The tray
    // command is checkable even while off; other items are so only while checked.
    action->setCheckable(checked || command == kConCmdUseTray);
    action->setChecked(checked);
    action->setText(QString::fromUtf8(item->label));
  }
}

void ZQConsoleWindow::MenusChanged() {
  if (!OnMain()) {
    pendingMenus_ = true;
    return;
  }
  // Items added or removed: the Qt menus are built again once the running command has returned
  // (a menu may be emitting it).
  const bool reshaped = (ZQConMenuBar() != nullptr && ZQConMenuBar()->Shape() != barShape_) ||
                        (ZQConContextMenu() != nullptr && ZQConContextMenu()->Shape() != contextShape_);
  // The flag joins several changes made before the timer fires into one rebuild.
  if (reshaped && !rebuildPending_) {
    rebuildPending_ = true;
    QTimer::singleShot(0, this, [this] {
      rebuildPending_ = false;
      BuildMenus();
    });
  }
  SyncActions(ZQConMenuBar(), &barActions_);
  SyncActions(ZQConContextMenu(), &contextActions_);
}

// Answers one action of the command, or null if the bar has none. The pointer is good only until
// the next BuildMenus.
QAction* ZQConsoleWindow::MenuBarAction(int32_t command) {
  auto found = barActions_.find(command);
  return found != barActions_.end() ? found->second : nullptr;
}

QAction* ZQConsoleWindow::ContextAction(int32_t command) {
  auto found = contextActions_.find(command);
  return found != contextActions_.end() ? found->second : nullptr;
}

void ZQConsoleWindow::FitToModel() {
  tConsoleModel* m = ZQConModel();
  if (m == nullptr) return;
  const tConGeometry& g = m->Geometry();
  const int frame = area_->frameWidth() * 2;
  // One column more than the model shows is reserved: 80 columns of 8 pixels take 648, plus the
  // scroll bar and the frame on both sides.
  const int w = (g.visibleCols + 1) * area_->CellWidth() + area_->verticalScrollBar()->sizeHint().width() + frame;
  const int h = g.visibleRows * area_->CellHeight() + frame;
  area_->setFixedSize(w, h);
  adjustSize();
  // A position too close to the screen's right or bottom edge is moved to 10, 10.
  int x = g.windowOrg.x, y = g.windowOrg.y;
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect room = screen->geometry();
    // The window needs 128 pixels of room. On a screen 1920 wide, x = 1792 just fits, while x =
    // 1800 would need 1928 and becomes 10.
    if (room.width() < x + 128) x = 10;
    if (room.height() < y + 128) x = y = 10;
  }
  move(x, y);
}

void ZQConsoleWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  // Where the operator put the window is where it opens next time.
  if (!isVisible() || event->pos().x() < 0 || event->pos().y() < 0) return;
  // Without an INI file name there is nowhere to keep the position.
  if (gpInifile == nullptr || gpInifile[0] == 0) return;
  ZQWritePrivateProfileString("Console", "PosX", std::to_string(event->pos().x()).c_str());
  ZQWritePrivateProfileString("Console", "PosY", std::to_string(event->pos().y()).c_str());
}

// Nothing to do for each write, because paintEvent reads the text from the model's cells.
void ZQConsoleWindow::Written(const char*, size_t) {}

void ZQConsoleWindow::Repaint() {
  if (!OnMain()) {
    pendingRepaint_ = true;
    return;
  }
  area_->SyncScrollBars();
  area_->viewport()->update();
}

void ZQConsoleWindow::SetTitle(const std::string& title) {
  // Stored before the stack is tested, so that ApplyPending finds the text when a task set it. Of
  // several titles set in between, the last one wins.
  title_ = title;
  if (!OnMain()) {
    pendingTitle_ = true;
    return;
  }
  setWindowTitle(QString::fromUtf8(title));
  if (tray_ != nullptr) tray_->setToolTip(QString::fromUtf8(title.substr(0, 63)));
}

void ZQConsoleWindow::Show(bool visible) {
  if (!OnMain()) {
    // Three states: -1 nothing asked, 0 hide, 1 show. A later request replaces an earlier one.
    pendingShow_ = visible ? 1 : 0;
    return;
  }
  if (visible) {
    showNormal();
  } else if (tray_ != nullptr && tray_->isVisible()) {
    hide();
  } else if (!isMinimized()) {
    showMinimized();
  }
}

bool ZQConsoleWindow::SetTrayIcon(bool present) {
  // Unlike most requests here this one is not deferred, because the caller needs to know at once
  // whether the icon is there.
  if (!OnMain()) return false;
  if (!present) {
    if (tray_ != nullptr) tray_->hide();
    return false;
  }
  // Without a tray on the desktop the window is minimised instead.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  if (tray_ == nullptr) {
    tray_ = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_ComputerIcon), this);
    tray_->setContextMenu(context_);
    connect(tray_, &QSystemTrayIcon::activated, this, [](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger) ZQShowConsole();
    });
  }
  tray_->setToolTip(QString::fromUtf8(ZQConTitle().substr(0, 63)));
  tray_->show();
  return true;
}

void ZQConsoleWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // The frame's minimise hides the console (to the tray when it is used).
  if (event->type() == QEvent::WindowStateChange && isMinimized() && !ZQConTrayIconPresent() &&
      ZQConModel() != nullptr && ZQConModel()->Geometry().useTray) {
    // Run from the event loop, so that the window is not hidden while its own state change is
    // still being handled.
    QTimer::singleShot(0, this, [] { ZQHideConsole(); });
  }
}

bool ZQConsoleWindow::SetClipboard(const std::string& text) {
  if (!OnMain()) {
    clipboardText_ = text;
    pendingClipboard_ = true;
    // Called from a task, true means only that the text is noted. A second text before the next
    // Pump replaces the first.
    return true;
  }
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  clipboard->setText(QString::fromLatin1(text.data(), qsizetype(text.size())));
  return true;
}

int ZQConsoleWindow::Pump(int maxMessages, bool wait) {
  if (!OnMain()) return 0;
  // Comes before the test of maxMessages, so a call with 0 still applies what tasks have asked
  // for.
  ApplyPending();
  if (maxMessages <= 0) return 0;
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (dispatcher == nullptr) return 0;
  // One pass of the window system's queue counts as one message (it has no single-event step).
  const bool ran =
      dispatcher->processEvents(wait ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents);
  return ran ? 1 : 0;
}

bool ZQConsoleWindow::ChooseFont(std::string* face, int16_t* height) {
  if (!OnMain()) return false;
  bool ok = false;
  const QFont font = QFontDialog::getFont(&ok, area_->Font(), this, QString(),
                                          QFontDialog::MonospacedFonts);
  // Cancelling leaves the font and both of the caller's values as they were.
  if (!ok) return false;
  area_->SetFont(font);
  FitToModel();
  *face = font.family().toStdString();
  *height = int16_t(-font.pixelSize() > 0 ? -font.pixelSize() : -font.pointSize());
  return true;
}

void ZQConsoleWindow::Beep() {
  if (!OnMain()) {
    pendingBeep_ = true;
    return;
  }
  QApplication::beep();
}

bool ZQConsoleWindow::SetFont(const std::string& face, int16_t height) {
  if (!OnMain()) {
    fontFace_ = face;
    fontHeight_ = height;
    pendingFont_ = true;
    // From a task this means accepted; whether the font turns out to be usable is decided later,
    // in ApplyPending, and the result is dropped there.
    return true;
  }
  QFont font(QString::fromUtf8(face));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  // Both signs give a size in pixels: -12 and 12 both ask for 12. Zero leaves Qt's default size.
  if (height < 0) {
    font.setPixelSize(-height);
  } else if (height > 0) {
    font.setPixelSize(height);
  }
  // Qt substitutes another font when the face is missing. QFontInfo describes the font really
  // found, so a proportional substitute is refused before the area changes.
  if (!QFontInfo(font).fixedPitch()) return false;
  area_->SetFont(font);
  FitToModel();
  Repaint();
  return true;
}

void ZQConsoleWindow::SetTimerPeriod(uint32_t ms) {
  if (!OnMain()) {
    pendingTimer_ = int(ms);
    return;
  }
  timer_->setInterval(int(ms));
}

// Pump calls this on the main stack, so the methods used here take their direct path and do not
// set their flags again. Each kind of change is held once: ten repaints asked for by tasks become
// a single one.
void ZQConsoleWindow::ApplyPending() {
  if (pendingFont_) {
    pendingFont_ = false;
    (void)SetFont(fontFace_, fontHeight_);
  }
  if (pendingTimer_ >= 0) {
    SetTimerPeriod(uint32_t(pendingTimer_));
    pendingTimer_ = -1;
  }
  if (pendingTitle_) {
    pendingTitle_ = false;
    SetTitle(title_);
  }
  if (pendingShow_ >= 0) {
    const bool visible = pendingShow_ == 1;
    pendingShow_ = -1;
    Show(visible);
  }
  if (pendingMenus_) {
    pendingMenus_ = false;
    MenusChanged();
  }
  if (pendingRepaint_) {
    pendingRepaint_ = false;
    Repaint();
  }
  if (pendingClipboard_) {
    pendingClipboard_ = false;
    (void)SetClipboard(clipboardText_);
  }
  if (pendingBeep_) {
    pendingBeep_ = false;
    QApplication::beep();
  }
}

// Ends the open dialogs and menus as a cancel would. For a generic dialog, reject() is only a
// Cancel command to its model, which can refuse, so the dialog may still be open afterwards.
void ZQConsoleWindow::DismissModal() {
  if (!OnMain()) return;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget == this || !widget->isVisible()) continue;
    if (auto* dialog = qobject_cast<QDialog*>(widget)) {
      dialog->reject();
    } else if (auto* menu = qobject_cast<QMenu*>(widget)) {
      menu->close();
    }
  }
}

void ZQConsoleWindow::closeEvent(QCloseEvent* event) {
  // False until ZQConRunInactive allows closing. Before that a click on the close button is only a
  // request to the console, and the window stays.
  if (allowClose_) {
    event->accept();
    return;
  }
  event->ignore();
  ZQConCloseRequested();
}

ZQConsoleWindow* ZQConWindow() { return gWindow; }

bool ZQConOpenWindow(int argc, char** argv) {
  if (gWindow != nullptr) return true;
  if (QApplication::instance() == nullptr) {
    // Checked beforehand because QApplication ends the whole process when it cannot reach a
    // display. Answering false lets the caller go on without a window.
    const bool display = !qEnvironmentVariableIsEmpty("DISPLAY") ||
                         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                         !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (!display) return false;
    // The window system keeps a reference to the argument count: the program's own name only.
    if (argc > 0 && argv != nullptr && argv[0] != nullptr) gArgv[0] = argv[0];
    gOwnApp = new QApplication(gArgc, gArgv);
  }
  gWindow = new ZQConsoleWindow();
  gWindow->SetTitle(ZQConTitle());
  ZQConSetView(gWindow);
  ZQConInstallMessageBox();
  gZQConScrollLockOn = ZQConScrollLockFromDisplay;
  // A wake-up posted by any thread ends the window system's wait.
  gZQConViewWake.store([] {
    // May run on any thread. The dispatcher is looked up by the application's thread, since the
    // plain instance() would give that of the calling thread, and wakeUp() may be called across
    // threads.
    QCoreApplication* app = QCoreApplication::instance();
    QAbstractEventDispatcher* d = app != nullptr ? QAbstractEventDispatcher::instance(app->thread())
                                                 : nullptr;
    if (d != nullptr) d->wakeUp();
  });
  return true;
}

void ZQConCloseWindow() {
  if (gWindow == nullptr) return;
  // The hooks and the view pointer are cleared before the window is deleted, so the console keeps
  // no pointer to a dead object. The application object stays and is used again if a window is
  // opened later.
  gZQConViewWake.store(nullptr);
  gZQConScrollLockOn = nullptr;
  ZQConRemoveMessageBox();
  ZQConSetView(nullptr);
  delete gWindow;
  gWindow = nullptr;
}

namespace {

// SIGTERM and SIGINT while the inactive window stays: the handler writes a byte that makes the
// window system's loop end (the process then exits as a stop would).
int gInactiveStopPipe[2] = {-1, -1};

void OnInactiveStop(int /*signal*/) {
  // The signal may interrupt code that is about to read errno, so the write must not leave its own
  // value there. A failed write is ignored.
  const int saved = errno;
  if (gInactiveStopPipe[1] >= 0) (void)!write(gInactiveStopPipe[1], "x", 1);
  errno = saved;
}

}  // namespace

void ZQConRunInactive() {
  if (gWindow == nullptr) return;
  // From here on there is no service for boxes asked for by tasks, so their hooks go before the
  // loop starts.
  ZQConRemoveMessageBox();
  gWindow->SetTitle("(Inactive " + ZQConTitle() + ")");
  // Lets closeEvent accept, so the operator can really close the window; by default Qt leaves
  // exec() when the last window closes.
  gWindow->AllowClose();
  gWindow->Repaint();
  if (!gWindow->isVisible()) gWindow->showNormal();
  std::unique_ptr<QSocketNotifier> stop;
  // The pipe is made once and kept for a later call. It is non-blocking, so the signal handler
  // cannot hang on a full pipe. If it cannot be made, the handlers are not installed and the
  // signals keep their former effect.
  if (gInactiveStopPipe[0] >= 0 || pipe2(gInactiveStopPipe, O_NONBLOCK | O_CLOEXEC) == 0) {
    stop = std::make_unique<QSocketNotifier>(gInactiveStopPipe[0], QSocketNotifier::Read);
    QObject::connect(stop.get(), &QSocketNotifier::activated, [] { QApplication::quit(); });
    struct sigaction action{};
    action.sa_handler = OnInactiveStop;
    sigemptyset(&action.sa_mask);
    (void)sigaction(SIGTERM, &action, nullptr);
    (void)sigaction(SIGINT, &action, nullptr);
  }
  QApplication::exec();
  stop.reset();
  ZQConCloseWindow();
}
