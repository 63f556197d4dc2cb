#include "ui/zqconmsgbox.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <deque>
#include <functional>

#include "base/console/zqconsole.h"
#include "base/shell/zqdialogs.h"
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
  ZQTaskSetMainWanted(MainWanted);
  gZQConMainStackService = MainStackService;
}

void ZQConRemoveMessageBox() {
  ZQSetMessageBoxHook(nullptr);
  ZQSetDialogHook(nullptr);
  ZQTaskSetMainWanted(nullptr);
  gZQConMainStackService = nullptr;
}

int ZQConRunDialogForTests(tZQDialogSpec* request) { return RunDialog(request); }
