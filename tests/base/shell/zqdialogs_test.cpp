// The message box with parameters, the string-entry box and the error dialog, headless and
// through a dialog hook.
#include "base/shell/zqdialogs.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/mem/croot.h"
#include "base/shell/zqgendlg.h"
#include "base/shell/zqmsgbox.h"
#include "fakeresfile.h"
#include "pstrings.h"
#include "printcapture.h"

namespace {

using printcapture::Capture;
using printcapture::gPrinted;

// Builds a length-prefixed string: P("mail") is the byte 4 followed by the four letters. One byte
// holds the length, so the text may have at most 255 characters.
std::string P(const std::string& s) { return std::string(1, char(s.size())) + s; }
// The result points into the buffer of s, so s must outlive each use of the pointer. The tests
// therefore keep their strings in named variables.
ConstStringPtr U(const std::string& s) { return reinterpret_cast<ConstStringPtr>(s.c_str()); }

// Substitution works in place, and max limits the result, not the input: three times "mail" is 12
// characters, cut to 10 as "mailmailma". A null parameter inserts nothing, and a caret before a
// digit without a parameter is dropped while the digit stays.
TEST(ParamString, Substitution) {
  struct Row {
    const char* text;
    int16_t max;
    const char* expect;
  } rows[] = {
      {"Delete ^0 from ^1?", 255, "Delete mail from OrgDir?"},
      {"two ^^ carets", 255, "two ^ carets"},
      {"a ^5", 255, "a 5"},
      {"null ^2 gone", 255, "null  gone"},
      {"end ^", 255, "end "},
      {"^0^0^0", 10, "mailmailma"},
      {"abcdef", 3, "abc"},
  };
  const std::string p0 = P("mail"), p1 = P("OrgDir");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // One length byte and up to 255 characters. in.size() already counts the length byte, so the
    // copy takes prefix and text together.
    unsigned char text[256];
    const std::string in = P(r.text);
    memcpy(text, in.data(), in.size());
    ParamString(text, r.max, U(p0), U(p1), nullptr, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), r.expect);
  }
}

// What the window would show of a dialog: its title, the shown texts and labels.
struct Seen {
  std::string title, text, prompt, fieldLabel, field;
  std::string buttons[4];
  int16_t maxLength = 0;
};
Seen gSeen;
// The command the hook sends. SetUp does not reset it, so a test sets it before it opens a hooked
// dialog.
int gAnswer = 2;

// A missing control and a hidden one both give "", which is how the tests see that a button is not
// offered.
std::string Shown(tZQDialog* dialog, int id) {
  const tZQDlgControl* c = dialog->Find(id);
  return c != nullptr && c->visible ? ZQDlgShownText(*c) : std::string();
}

// The operator edits the field (when there is one) and answers gAnswer.
int Hook(tZQDialog* dialog) {
  // Cleared first, because the field values are filled only for the string box and would otherwise
  // survive from an earlier dialog.
  gSeen = Seen{};
  gSeen.title = dialog->title;
  // Template 2 is the string box, with its prompt in 1005, the field's label in 1006 and the field
  // in 1007. In the message box 1006 is the text itself.
  const bool stringBox = dialog->templateId == 2;
  gSeen.text = Shown(dialog, stringBox ? 1005 : 1006);
  if (stringBox) {
    gSeen.fieldLabel = Shown(dialog, 1006);
    gSeen.field = dialog->Find(1007)->text;
    gSeen.maxLength = dialog->Find(1007)->maxLength;
    // These 31 characters go straight into the control, past its maxLength, so the cut to 15 has
    // to happen when the field is read back.
    dialog->Find(1007)->text = "a much longer text than fifteen";
  }
  for (int b = 0; b < 4; ++b) gSeen.buttons[b] = Shown(dialog, 1001 + b);
  // The edit above must come before this command, since 1001 reads the controls back while it is
  // handled.
  EXPECT_TRUE(ZQGenDlgCommand(dialog, gAnswer));
  return gAnswer;
}

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    res_ = new FakeResFile;
    // Item 1 is the title, item 2 the text and the rest are button labels. In the string box's
    // list 702, item 3 is the field's label and the buttons follow it.
    res_->AddList(700, {"Question", "Delete ^0 from ^1?", "Yes", "No"});
    res_->AddList(701, {"Title only"});
    res_->AddList(702, {"Alias", "Give an alias", "UserID:", "OK", "Cancel"});
    res_->AddList(161, {"Orvanta Selvo"});
    gpResMem = res_;
    gPrinted.clear();
    gPrintfHook = &Capture;
  }
  void TearDown() override {
    // The hooks are global and would otherwise stay in force for later tests.
    ZQSetGenericDialogHook(nullptr);
    ZQSetMessageBoxHook(nullptr);
    gPrintfHook = nullptr;
    CRoot::DisposeObject(res_);
  }
  ChainSlots slots_;
  FakeResFile* res_ = nullptr;
};

TEST_F(Dialogs, MessageBoxWithParameters) {
  const std::string mail = P("mail"), dir = P("OrgDir");
  // Headless: the texts are printed and the cancel choice (the number of buttons) answered.
  EXPECT_EQ(ZQMessageBoxWithParameters(700, U(mail), U(dir), nullptr, nullptr), 2);
  EXPECT_EQ(gPrinted, "Question: Delete mail from OrgDir?\n");
  EXPECT_EQ(ZQMessageBoxWithParameters(799, nullptr, nullptr, nullptr, nullptr), 2);
  ZQSetGenericDialogHook(Hook);
  struct Row {
    // Buttons answer their position, 1001 giving 1. Command 2 is cancel and gives the number of
    // buttons, here also 2.
    int command, result;
  } rows[] = {{1001, 1}, {1002, 2}, {2, 2}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.command);
    gAnswer = r.command;
    EXPECT_EQ(ZQMessageBoxWithParameters(700, U(mail), U(dir), nullptr, nullptr), r.result);
    EXPECT_EQ(gSeen.title, "Question");
    EXPECT_EQ(gSeen.text, "Delete mail from OrgDir?");
    EXPECT_EQ(gSeen.buttons[0], "Yes");
    EXPECT_EQ(gSeen.buttons[1], "No");
    EXPECT_EQ(gSeen.buttons[2], "");
  }
  gAnswer = 2;
  // List 701 has no button labels, so the cancel choice, the number of buttons, is 0.
  EXPECT_EQ(ZQMessageBoxWithParameters(701, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Dialogs, StringBoxTakesTheTextOnlyFromButtonOne) {
  ZQSetGenericDialogHook(Hook);
  unsigned char buffer[256];
  const std::string start = P("start");
  memcpy(buffer, start.data(), start.size());
  // Button two closes the dialog without a read-back, so the buffer keeps "start" although the
  // hook has changed the field.
  gAnswer = 1002;
  EXPECT_EQ(ZQGetStringBox(702, buffer, 15), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 1), buffer[0]), "start");
  EXPECT_EQ(gSeen.fieldLabel, "UserID:");
  EXPECT_EQ(gSeen.maxLength, 15);
  EXPECT_EQ(gSeen.field, "start");
  gAnswer = 1001;
  EXPECT_EQ(ZQGetStringBox(702, buffer, 15), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 1), buffer[0]), "a much longer t");
  gAnswer = 2;
  EXPECT_EQ(ZQGetStringBox(702, buffer, 15), 2);  // cancelled: the number of buttons
}

TEST_F(Dialogs, ConsecutiveItemsAndVariableParameters) {
  std::vector<std::string> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back("item " + std::to_string(i));
  res_->AddList(720, twelve);
  struct Row {
    int16_t list;
    // Counting stops at 10 even though list 720 has twelve items, and a list that does not exist
    // counts 0.
    int count;
  } rows[] = {{700, 4}, {701, 1}, {702, 5}, {720, 10}, {799, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.list);
    EXPECT_EQ(FindLastStrIDIndex(r.list), r.count);
  }
  unsigned char text[256];
  const std::string in = P("Move ^0 to ^1"), p0 = P("mail"), p1 = P("OrgDir");
  memcpy(text, in.data(), in.size());
  SubstituteVariableParameters(text, nullptr);  // no vector: left as it is
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "Move ^0 to ^1");
  const ConstStringPtr params[4] = {U(p0), U(p1), nullptr, nullptr};
  SubstituteVariableParameters(text, params);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "Move mail to OrgDir");
}

int gBoxes = 0;
tMBRetCode NestingBox(const char*, const char*, tMBStyle) {
  // Counted before the nested call, so gBoxes is the number of boxes really opened. Nothing here
  // ends the recursion: it stops only because SuperErrorDialog opens no further box at the fourth
  // level.
  ++gBoxes;
  // Each box opens another error dialog from inside (as a task could while it is up).
  const std::string again = P("again");
  SuperErrorDialog(0, 0, U(again));
  return tMBRetCode::kOk;
}

TEST_F(Dialogs, ErrorDialogsNestThreeDeep) {
  gBoxes = 0;
  ZQSetMessageBoxHook(NestingBox);
  const std::string text = P("Disk full");
  SuperErrorDialog(0, 0, U(text));
  EXPECT_EQ(gBoxes, 3);
  // The count of open dialogs must return to 0 once the nested calls unwind, or later errors would
  // find the levels used up.
  EXPECT_EQ(ZQErrorDialogsOpen(), 0);
  // Every call printed its console line, the fourth only that.
  EXPECT_EQ(gPrinted, "Msg: Disk full\nMsg: again\nMsg: again\nMsg: again\n");
  SuperReportError(3, 4, "kept");
  EXPECT_EQ(GlobErrReported, 1);
  EXPECT_EQ(GlobErrCode, 4);
  // The text is passed as a C string but kept length-prefixed, hence the read from GlobErrStr + 1.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(GlobErrStr + 1), GlobErrStr[0]), "kept");
}

}  // namespace
