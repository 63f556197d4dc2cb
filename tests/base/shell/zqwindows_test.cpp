// Process-wide modality: while a generic dialog is open every other top-level window of the
// process is disabled; a nested dialog hands it back to the outer one when it closes; and the
// placement of a minimised window.
#include "base/shell/zqwindows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/shell/zqgendlg.h"

namespace {

// The window system's side: every enabled state it was told to show.
std::vector<std::pair<const tZQWindow*, bool>> gShownStates;
std::vector<const tZQWindow*> gRaised;
const tZQWindowOps kOps{
    [](tZQWindow* w, bool enabled) { gShownStates.emplace_back(w, enabled); },
    nullptr,
    [](tZQWindow* w) { gRaised.push_back(w); },
};

class Modality : public ::testing::Test {
 protected:
  void SetUp() override {
    gPrintfHook = [](const char*, va_list) { return 0; };
    console_.ops = &kOps;
    other_.ops = &kOps;
    control_.parent = &console_;
    control_.child = true;
    foreign_.process = 1;  // not this process (pid 1 is never a test)
    for (tZQWindow* w : {&console_, &other_, &control_, &foreign_}) ZQRegisterWindow(w);
    gShownStates.clear();
    gRaised.clear();
  }
  void TearDown() override {
    for (tZQWindow* w : {&console_, &other_, &control_, &foreign_}) ZQUnregisterWindow(w);
    ZQSetGenericDialogHook(nullptr);
    gPrintfHook = nullptr;
  }

 public:
  tZQWindow console_, other_, control_, foreign_;
};

TEST_F(Modality, WindowsOfThisProcess) {
  EXPECT_TRUE(ThisProcessesWindow(&console_));
  EXPECT_TRUE(ThisProcessesWindow(&control_));
  EXPECT_FALSE(ThisProcessesWindow(&foreign_));
  tZQWindow unregistered;
  EXPECT_FALSE(ThisProcessesWindow(&unregistered));
  EXPECT_FALSE(ThisProcessesWindow(nullptr));
}

TEST_F(Modality, EnableAllButThisKeepsTheTopLevelAncestor) {
  // From a control of the console: the console stays enabled, the other window is disabled; the
  // control (a child) and the foreign window are left alone.
  EnableAllButThis(&control_, 0);
  EXPECT_TRUE(console_.enabled);
  EXPECT_FALSE(other_.enabled);
  EXPECT_TRUE(control_.enabled);
  EXPECT_TRUE(foreign_.enabled);
  ASSERT_EQ(gShownStates.size(), 2u);
  EXPECT_EQ(gShownStates[1], std::make_pair(static_cast<const tZQWindow*>(&other_), false));
  EnableAllButThis(&other_, 1);
  EXPECT_TRUE(console_.enabled);
  EXPECT_TRUE(other_.enabled);
}

TEST_F(Modality, MinimisedWindowReportsItsNormalRectangle) {
  ZQSetWinRect(&console_, {10, 20, 650, 500});
  console_.minimized = true;
  console_.visible = false;
  tZQRect r;
  MyGetWinRect(&console_, &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.Width(), 640);
  EXPECT_EQ(r.Height(), 480);
  MyGetWinRect(nullptr, &r);
  EXPECT_EQ(r.Width(), 0);
}

Modality* gTest = nullptr;
std::vector<std::string> gSteps;
tZQDialog* gOuter = nullptr;

std::string States(const std::vector<const tZQWindow*>& windows) {
  std::string s;
  for (const tZQWindow* w : windows) s += w->enabled ? 'E' : 'd';
  return s;
}

int Inner(tZQDialog* dialog);

int Outer(tZQDialog* dialog) {
  gOuter = dialog;
  gSteps.push_back("outer " + States({&gTest->console_, &gTest->other_, &dialog->window}));
  // A task opens a nested dialog while this one is up.
  ZQSetGenericDialogHook(Inner);
  EXPECT_EQ(DoGenericDialog(1, nullptr, nullptr, 2), 2);
  ZQSetGenericDialogHook(Outer);
  EXPECT_EQ(ghLastDLog, dialog);
  gSteps.push_back("back " + States({&gTest->console_, &gTest->other_, &dialog->window}));
  (void)ZQGenDlgCommand(dialog, 1001);
  return 1001;
}

int Inner(tZQDialog* dialog) {
  EXPECT_TRUE(ThisProcessesWindow(&dialog->window));
  gSteps.push_back("inner " + States({&gTest->console_, &gTest->other_, &gOuter->window,
                                      &dialog->window}));
  return 2;
}

TEST_F(Modality, DialogsDisableTheOtherWindowsAndHandBackToTheOuterOne) {
  gTest = this;
  gSteps.clear();
  ZQSetGenericDialogHook(Outer);
  EXPECT_EQ(DoGenericDialog(1, nullptr, nullptr, 2), 1001);
  const std::vector<std::string> expect = {
      "outer ddE",    // console and the other window disabled, the dialog enabled
      "inner dddE",   // the nested dialog alone enabled
      "back ddE",     // closed: only the outer one again
  };
  EXPECT_EQ(gSteps, expect);
  EXPECT_EQ(gRaised.size(), 0u);  // the outer dialog's window has no window-system side here
  EXPECT_EQ(ghLastDLog, nullptr);
  // All closed: every window enabled again; the dialogs' windows are gone.
  EXPECT_TRUE(console_.enabled);
  EXPECT_TRUE(other_.enabled);
  EXPECT_EQ(ZQRegisteredWindows().size(), 4u);
  // A dialog that cannot be created restores the modality all the same.
  EnableAllButThis(&other_, 0);
  EXPECT_EQ(DoGenericDialog(999, nullptr, nullptr, 2), -1);
  EXPECT_TRUE(console_.enabled);
}

}  // namespace
