#include "ui/zqconmsgbox.h"

#include <QMessageBox>
#include <deque>

#include "base/console/zqconsole.h"
#include "task/zqtask.h"
#include "ui/zqconwindow.h"

namespace {

struct tBoxRequest {
  const char* text;
  const char* caption;
  tMBStyle style;
  tMBRetCode result = tMBRetCode::kOk;
  bool done = false;
};

std::deque<tBoxRequest*> gPending;
int gOpen = 0;

tMBRetCode TaskBox(const char* text, const char* caption, tMBStyle style) {
  if (ZQTaskIsMainline()) return ZQConRunBox(text, caption, style);
  tBoxRequest request{text, caption, style};
  gPending.push_back(&request);
  while (!request.done) GiveUpCPU();
  return request.result;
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
    tBoxRequest* request = gPending.front();
    gPending.pop_front();
    request->result = ZQConRunBox(request->text, request->caption, request->style);
    request->done = true;
  }
}

void ZQConInstallMessageBox() {
  ZQSetMessageBoxHook(TaskBox);
  ZQTaskSetMainWanted(MainWanted);
  gZQConMainStackService = MainStackService;
}

void ZQConRemoveMessageBox() {
  ZQSetMessageBoxHook(nullptr);
  ZQTaskSetMainWanted(nullptr);
  gZQConMainStackService = nullptr;
}
