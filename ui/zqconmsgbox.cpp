#include "ui/zqconmsgbox.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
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
#include "base/shell/zqgendlg.h"
#include "task/zqtask.h"
#include "ui/zqconwindow.h"

namespace {

// Work a task asked the main stack to do; the task waits by yielding until it is done.
struct tMainRequest {
  std::function<void()> work;
  bool done = false;
};

std::deque<tMainRequest*> gPending;
int gOpen = 0;

// Runs work on the main thread's own stack: at once when called there, else posted while the
// calling task yields.
void OnMainStack(std::function<void()> work) {
  if (ZQTaskIsMainline()) {
    work();
    return;
  }
  tMainRequest request{std::move(work)};
  gPending.push_back(&request);
  while (!request.done) GiveUpCPU();
}

tMBRetCode TaskBox(const char* text, const char* caption, tMBStyle style) {
  tMBRetCode result = tMBRetCode::kOk;
  OnMainStack([&] { result = ZQConRunBox(text, caption, style); });
  return result;
}

// The generic dialog: title, text, an optional labelled edit field, and the buttons right-aligned
// with 1001 rightmost (the default); Escape and the close item answer 2.
int RunDialog(tZQDialogSpec* request) {
  QDialog dialog(ZQConWindow());
  dialog.setWindowTitle(QString::fromUtf8(request->title));
  auto* layout = new QVBoxLayout(&dialog);
  if (!request->text.empty()) {
    auto* text = new QLabel(QString::fromUtf8(request->text), &dialog);
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
  }
  QLineEdit* field = nullptr;
  if (request->hasField) {
    auto* row = new QHBoxLayout();
    if (!request->fieldLabel.empty()) {
      auto* label = new QLabel(QString::fromUtf8(request->fieldLabel), &dialog);
      label->setTextFormat(Qt::PlainText);
      row->addWidget(label);
    }
    field = new QLineEdit(QString::fromUtf8(request->field), &dialog);
    field->setMaxLength(request->maxLength);
    field->selectAll();
    row->addWidget(field);
    layout->addLayout(row);
  }
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  int command = 2;
  for (int b = 3; b >= 0; --b) {
    if (request->buttons[b].empty()) continue;
    auto* button = new QPushButton(QString::fromUtf8(request->buttons[b]), &dialog);
    button->setObjectName(QString::number(1001 + b));
    if (b == 0) button->setDefault(true);
    QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &command, b] {
      command = 1001 + b;
      dialog.accept();
    });
    buttons->addWidget(button);
  }
  layout->addLayout(buttons);
  ++gOpen;
  dialog.exec();
  --gOpen;
  if (field != nullptr) request->field = field->text().toStdString();
  return command;
}

// A generic dialog from its template: each control at its place (dialog units: a quarter of the
// font's average character width across, an eighth of its height down). The operator's commands
// go to the model, which reads the controls back and says whether the dialog closes.
class GenericDialogView : public QDialog {
 public:
  GenericDialogView(tZQDialog* model, QWidget* parent) : QDialog(parent), model_(model) {
    setWindowTitle(QString::fromLatin1(model->title.c_str()));
    const QFontMetrics metrics(font());
    const int baseX = std::max(1, metrics.averageCharWidth());
    const int baseY = std::max(1, metrics.height());
    auto px = [&](int units, int base, int per) { return units * base / per; };
    QWidget* focus = nullptr;
    int tabStops = 0;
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
          edit->setMaxLength(c.maxLength > 0 ? c.maxLength : 255);
          if (focus == nullptr && tabStops < 5) focus = edit;
          ++tabStops;
          w = edit;
          break;
        }
        case tZQCtlKind::kButton:
        case tZQCtlKind::kDefButton: {
          auto* button = new QPushButton(text, this);
          button->setAutoDefault(false);
          button->setDefault(c.kind == tZQCtlKind::kDefButton);
          connect(button, &QPushButton::clicked, this, [this, id = c.id] { Command(id); });
          ++tabStops;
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
          ++tabStops;
          w = box;
          break;
        }
      }
      w->setObjectName(QString::number(c.id));
      w->setGeometry(px(c.x, baseX, 4), px(c.y, baseY, 8), px(c.width, baseX, 4),
                     px(c.height, baseY, 8));
      w->setVisible(c.visible);
      widgets_.emplace_back(c.id, w);
    }
    setFixedSize(px(model->width, baseX, 4), px(model->height, baseY, 8));
    if (auto* edit = qobject_cast<QLineEdit*>(focus)) {
      edit->setFocus();
      edit->selectAll();
    }
  }

  int command = 2;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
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
    if (!ZQGenDlgCommand(model_, id)) return;
    command = id;
    QDialog::done(id);
  }

  tZQDialog* model_;
  std::vector<std::pair<int, QWidget*>> widgets_;
};

int RunGenericDialog(tZQDialog* model) {
  GenericDialogView dialog(model, ZQConWindow());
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

int TaskDialog(tZQDialogSpec* request) {
  int command = 2;
  OnMainStack([&] { command = RunDialog(request); });
  return command;
}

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
    default: return tMBRetCode::kOk;
  }
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(caption), QString::fromUtf8(text), buttons,
                  ZQConWindow());
  ++gOpen;
  box.exec();
  --gOpen;
  QAbstractButton* clicked = box.clickedButton();
  if (clicked == nullptr) return cancel;
  switch (box.standardButton(clicked)) {
    case QMessageBox::Ok: return tMBRetCode::kOk;
    case QMessageBox::Yes: return tMBRetCode::kYes;
    case QMessageBox::No: return tMBRetCode::kNo;
    default: return cancel;
  }
}

void ZQConServePendingBoxes() {
  while (!gPending.empty()) {
    tMainRequest* request = gPending.front();
    gPending.pop_front();
    request->work();
    request->done = true;
  }
}

void ZQConInstallMessageBox() {
  ZQSetMessageBoxHook(TaskBox);
  ZQSetDialogHook(TaskDialog);
  ZQSetGenericDialogHook(TaskGenericDialog);
  ZQTaskSetMainWanted(MainWanted);
  gZQConMainStackService = MainStackService;
}

void ZQConRemoveMessageBox() {
  ZQSetMessageBoxHook(nullptr);
  ZQSetDialogHook(nullptr);
  ZQSetGenericDialogHook(nullptr);
  ZQTaskSetMainWanted(nullptr);
  gZQConMainStackService = nullptr;
}

int ZQConRunDialogForTests(tZQDialogSpec* request) { return RunDialog(request); }
