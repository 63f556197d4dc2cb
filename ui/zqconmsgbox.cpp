/*
 * Shows message boxes and generic dialogs in Qt on behalf of tasks, which must not run Qt on their
 * own stacks. A task's call arrives through an installed hook, is queued as a request and waits by
 * yielding; the main stack takes requests from the queue, runs each one's modal loop and marks it
 * done. A generic dialog is built from its model, and each command copies the control states back
 * into the model before the model decides whether to close. Installing and removing the hooks
 * brackets all of this.
 */
#include "ui/zqconmsgbox.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QWindow>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <deque>
#include <functional>

#include "base/console/zqconsole.h"
#include "base/shell/zqdialogs.h"
#include "base/shell/zqdlglayout.h"
#include "base/shell/zqgendlg.h"
#include "task/zqtask.h"
#include "ui/zqconwindow.h"

namespace {

// Work a task asked the main stack to do; the task waits by yielding until it is done.
struct tMainRequest {
  std::function<void()> work;
  bool done = false;
};

// Holds addresses only. Each request belongs to the waiting call in OnMainStack.
std::deque<tMainRequest*> gPending;
int gOpen = 0;

// Runs work on the main thread's own stack: at once when called there, else posted while the
// calling task yields.
void OnMainStack(std::function<void()> work) {
  if (ZQTaskIsMainline()) {
    work();
    return;
  }
  // The request sits on the calling task's stack and its work may capture that stack by reference,
  // so this function must not return before done is set.
  tMainRequest request{std::move(work)};
  gPending.push_back(&request);
  while (!request.done) GiveUpCPU();
}

tMBRetCode TaskBox(const char* text, const char* caption, tMBStyle style) {
  tMBRetCode result = tMBRetCode::kOk;
  OnMainStack([&] { result = ZQConRunBox(text, caption, style); });
  return result;
}

// The dialog font: the system's default GUI font, or the template's.
QFont DialogFont(bool systemFont) {
  if (systemFont) return QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPointSize(8);
  return font;
}

int QtTextWidth(const std::string& text, bool systemFont) {
  return QFontMetrics(DialogFont(systemFont)).horizontalAdvance(QString::fromLatin1(text.c_str()));
}

int QtWrappedHeight(const std::string& text, int width, bool systemFont) {
  if (text.empty()) return 0;
  // The rectangle is 1 << 20 pixels high, so the width alone decides the wrapping. A width of zero
  // or less is raised to 1 to keep the rectangle valid.
  return QFontMetrics(DialogFont(systemFont))
      .boundingRect(QRect(0, 0, std::max(1, width), 1 << 20), Qt::TextWordWrap,
                    QString::fromLatin1(text.c_str()))
      .height();
}

void InstallQtMetrics() {
  // The base units are measured from the system font, and the clamps keep both at 1 or more even
  // if a font reports no size.
  const QFontMetrics metrics(DialogFont(true));
  tZQDlgMetrics m;
  m.baseX = std::max(1, metrics.averageCharWidth());
  m.baseY = std::max(1, metrics.height());
  m.textWidth = QtTextWidth;
  m.wrappedHeight = QtWrappedHeight;
  ZQSetDialogMetrics(&m);
}

// Null once the dialog view is destroyed, which is why the operations below test the result.
QWidget* ViewOf(tZQWindow* window) { return static_cast<QWidget*>(window->view); }

void ViewEnable(tZQWindow* window, bool enabled) {
  if (QWidget* w = ViewOf(window)) w->setEnabled(enabled);
}

void ViewToTop(tZQWindow* window) {
  if (QWidget* w = ViewOf(window)) {
    w->raise();
    w->activateWindow();
  }
}

// The middle entry, which the console window fills with a rectangle query, stays null for dialogs.
const tZQWindowOps kDialogOps{ViewEnable, nullptr, ViewToTop};

// An owner-drawn control: the background with the program's bitmap of its number combined in.
class OwnerDrawn : public QWidget {
 public:
  OwnerDrawn(int16_t id, QWidget* parent) : QWidget(parent), id_(id) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QImage image(size(), QImage::Format_ARGB32);
    image.fill(palette().color(QPalette::Window));
    tZQDrawItem item;
    item.id = id_;
    item.rect = {0, 0, image.width(), image.height()};
    item.pixels = reinterpret_cast<uint32_t*>(image.bits());
    // A 32-bit format needs no padding at the end of a row, so this equals the width: 40 pixels
    // take 160 bytes, and 160 / 4 is 40.
    item.surfaceWidth = int(image.bytesPerLine() / 4);
    item.surfaceHeight = image.height();
    (void)DrawDlgBmp(&item);
    QPainter(this).drawImage(0, 0, image);
  }

 private:
  int16_t id_;
};

// A generic dialog as the model laid it out: each control at its place in pixels. The operator's
// commands go to the model, which reads the controls back and says whether the dialog closes. It
// has no Qt parent, so that disabling the console window (while it is open) leaves it working; it
// stays in front of the console as its transient window.
class GenericDialogView : public QDialog {
 public:
  explicit GenericDialogView(tZQDialog* model) : model_(model) {
    setWindowTitle(QString::fromLatin1(model->title.c_str()));
    setFont(DialogFont(model->systemFont));
    // The model points at this view from here until the destructor clears both fields, so the
    // model must outlive the view.
    model->window.view = this;
    model->window.ops = &kDialogOps;
    QWidget* focus = nullptr;
    for (const tZQDlgControl& c : model->controls) {
      QWidget* w = nullptr;
      const QString text = QString::fromLatin1(c.text.c_str());
      switch (c.kind) {
        case tZQCtlKind::kIcon:
          w = new QLabel(this);
          break;
        case tZQCtlKind::kStatic: {
          auto* label = new QLabel(QString::fromLatin1(ZQDlgShownText(c).c_str()), this);
          label->setTextFormat(Qt::PlainText);
          label->setWordWrap(true);
          w = label;
          break;
        }
        case tZQCtlKind::kEdit: {
          auto* edit = new QLineEdit(text, this);
          // A control without a limit of its own accepts 255 characters.
          edit->setMaxLength(c.maxLength > 0 ? c.maxLength : 255);
          if (c.id == model->focusId) focus = edit;
          w = edit;
          break;
        }
        case tZQCtlKind::kButton:
        case tZQCtlKind::kDefButton: {
          auto* button = new QPushButton(text, this);
          // With auto-default on, Qt would make whichever button has the focus the default one,
          // and Enter would no longer go to the model's default button.
          button->setAutoDefault(false);
          button->setDefault(c.kind == tZQCtlKind::kDefButton);
          // The id is copied into the handler because c ends with this pass of the loop.
          connect(button, &QPushButton::clicked, this, [this, id = c.id] { Command(id); });
          w = button;
          break;
        }
        case tZQCtlKind::kCheckBox:
        case tZQCtlKind::kRadio: {
          QAbstractButton* box = c.kind == tZQCtlKind::kCheckBox
                                     ? static_cast<QAbstractButton*>(new QCheckBox(text, this))
                                     : new QRadioButton(text, this);
          box->setChecked(c.checked);
          connect(box, &QAbstractButton::clicked, this, [this, id = c.id] { Command(id); });
          w = box;
          break;
        }
        case tZQCtlKind::kOwnerDraw:
          w = new OwnerDrawn(c.id, this);
          break;
      }
      // The focus code below gets back from the widget to its model control through this name.
      w->setObjectName(QString::number(c.id));
      w->setFont(DialogFont(c.systemFont));
      w->setGeometry(c.rect.left, c.rect.top, c.rect.Width(), c.rect.Height());
      w->setVisible(c.visible);
      widgets_.emplace_back(c.id, w);
    }
    tZQRect r;
    MyGetWinRect(&model->window, &r);
    setFixedSize(std::max(1, r.Width()), std::max(1, r.Height()));
    setEnabled(model->window.enabled);
    if (QWidget* console = ZQConWindow()) {
      // Asking for winId makes Qt create the native window. Before that windowHandle() is null and
      // there is nothing to set the transient parent on.
      winId();
      console->winId();
      windowHandle()->setTransientParent(console->windowHandle());
      move(console->geometry().center() - rect().center());
    }
    if (auto* edit = qobject_cast<QLineEdit*>(focus)) {
      edit->setFocus();
      if (model->Find(edit->objectName().toInt())->selectAll) edit->selectAll();
    }
    BringUpWhenActivated();
  }
  // The program activated while this is the innermost dialog: it comes to the top.
  void BringUpWhenActivated() {
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      // With dialogs nested, each open view receives the signal, and the comparison lets only the
      // innermost one raise itself.
      if (state == Qt::ApplicationActive && ghLastDLog == model_) ZQBringWindowToTop(&model_->window);
    });
  }
  ~GenericDialogView() override {
    model_->window.view = nullptr;
    model_->window.ops = nullptr;
  }

  // The answer if the loop ends without a command that closed the dialog; 2 is also what reject()
  // sends.
  int command = 2;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Handled before QDialog sees the key, because the base class would call reject() and so
    // always send 2 instead of the command the model picks for Escape.
    if (event->key() == Qt::Key_Escape) {
      Command(ZQGenDlgEscapeCommand(model_));
      return;
    }
    QDialog::keyPressEvent(event);
  }
  // The close item, and a dismissal of a dialog left open too long: Cancel.
  void reject() override { Command(2); }

 private:
  // The operator's state of the controls goes to the model before it reads them.
  void ReadWidgets() {
    // Labels, push buttons and owner-drawn controls match none of the casts and leave the model as
    // it is.
    for (const auto& [id, w] : widgets_) {
      tZQDlgControl* c = model_->Find(id);
      if (c == nullptr) continue;
      if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        c->text = edit->text().toLatin1().toStdString();
      } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
        c->checked = box->isChecked();
      } else if (auto* radio = qobject_cast<QRadioButton*>(w)) {
        c->checked = radio->isChecked();
      }
    }
  }
  void Command(int id) {
    ReadWidgets();
    // A false answer keeps the dialog open, and this holds for Escape and reject() too, since both
    // come through here.
    if (!ZQGenDlgCommand(model_, id)) return;
    command = id;
    // Calls done() directly: going through reject() would lead back into this function.
    QDialog::done(id);
  }

  tZQDialog* model_;
  std::vector<std::pair<int, QWidget*>> widgets_;
};

int RunGenericDialog(tZQDialog* model) {
  GenericDialogView dialog(model);
  ++gOpen;
  dialog.exec();
  --gOpen;
  return dialog.command;
}

int TaskGenericDialog(tZQDialog* model) {
  int command = -1;
  OnMainStack([&] { command = RunGenericDialog(model); });
  return command;
}

// Turns of the main stack are wanted for as long as the console window exists, since queued boxes
// can be served only there.
bool MainWanted() { return ZQConWindow() != nullptr; }

void MainStackService() {
  ZQConIdle();
  ZQConServePendingBoxes();
}

}  // namespace

int ZQConBoxesOpen() { return gOpen; }

tMBRetCode ZQConRunBox(const char* text, const char* caption, tMBStyle style) {
  QMessageBox::StandardButtons buttons;
  tMBRetCode cancel = tMBRetCode::kOk;
  switch (style) {
    case tMBStyle::kOk: buttons = QMessageBox::Ok; break;
    case tMBStyle::kOkCancel: buttons = QMessageBox::Ok | QMessageBox::Cancel; cancel = tMBRetCode::kCancel; break;
    case tMBStyle::kYesNo: buttons = QMessageBox::Yes | QMessageBox::No; cancel = tMBRetCode::kNo; break;
    case tMBStyle::kYesNoCancel:
      buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
      cancel = tMBRetCode::kCancel;
      break;
    // An unknown style answers OK at once without showing a box.
    default: return tMBRetCode::kOk;
  }
  // Without a Qt parent: a box a task shows while a generic dialog has disabled the console works.
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(caption), QString::fromUtf8(text), buttons);
  if (QWidget* console = ZQConWindow()) {
    box.winId();
    console->winId();
    box.windowHandle()->setTransientParent(console->windowHandle());
  }
  ++gOpen;
  box.exec();
  --gOpen;
  QAbstractButton* clicked = box.clickedButton();
  // A box ended by reject() has no clicked button. A Yes/No box dismissed that way answers kNo,
  // and a plain OK box answers kOk.
  if (clicked == nullptr) return cancel;
  switch (box.standardButton(clicked)) {
    case QMessageBox::Ok: return tMBRetCode::kOk;
    case QMessageBox::Yes: return tMBRetCode::kYes;
    case QMessageBox::No: return tMBRetCode::kNo;
    // A click on Cancel lands here; both styles that show that button have set cancel to kCancel.
    default: return cancel;
  }
}

void ZQConServePendingBoxes() {
  while (!gPending.empty()) {
    tMainRequest* request = gPending.front();
    // Taken off before the work runs. The work may open a modal loop whose timer calls this
    // function again, and a request still at the front would then be run a second time.
    gPending.pop_front();
    request->work();
    // Set last, because the waiting task may now return and its request cease to exist. Nothing
    // here may touch the request afterwards.
    request->done = true;
  }
}

void ZQConInstallMessageBox() {
  ZQSetMessageBoxHook(TaskBox);
  InstallQtMetrics();
  ZQSetGenericDialogHook(TaskGenericDialog);
  ZQTaskSetMainWanted(MainWanted);
  gZQConMainStackService = MainStackService;
}

// Undoes each setting of the install function, so no hook leads to the window's code once the
// window is gone.
void ZQConRemoveMessageBox() {
  ZQSetMessageBoxHook(nullptr);
  ZQSetDialogMetrics(nullptr);
  ZQSetGenericDialogHook(nullptr);
  ZQTaskSetMainWanted(nullptr);
  gZQConMainStackService = nullptr;
}

