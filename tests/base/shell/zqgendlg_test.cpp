// The generic dialog: its templates, the callback's fill and read-back, the commands that close
// it, the nesting of ghLastDLog, the control operations and the headless answer.
#include "base/shell/zqgendlg.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/mem/croot.h"
#include "base/text/zqstring.h"
#include "fakeresfile.h"
#include "pstrings.h"
#include "printcapture.h"

namespace {

using printcapture::Capture;
using printcapture::gPrinted;

// A template with check boxes, radio buttons and a number field, as a program adds its own.
constexpr int kOptions = 40;
tZQDialog OptionsTemplate() {
  tZQDialog d;
  d.templateId = kOptions;
  d.name = "Options";
  d.width = 200;
  d.height = 80;
  d.controls = {
      {3, tZQCtlKind::kEdit, 10, 10, 100, 12, ""},
      {10, tZQCtlKind::kCheckBox, 10, 26, 80, 10, "&Log"},
      {20, tZQCtlKind::kRadio, 10, 40, 60, 10, "High"},
      {21, tZQCtlKind::kRadio, 70, 40, 60, 10, "Medium"},
      {22, tZQCtlKind::kRadio, 130, 40, 60, 10, "Low"},
      {30, tZQCtlKind::kEdit, 10, 54, 40, 12, ""},
      {1001, tZQCtlKind::kDefButton, 140, 62, 50, 12, "OK"},
      {1002, tZQCtlKind::kButton, 80, 62, 50, 12, "Cancel"},
  };
  return d;
}

class GenericDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    res_ = new FakeResFile;
    res_->AddList(800, {"Title", "Copy ^0 & more"});
    gpResMem = res_;
    gPrinted.clear();
    gPrintfHook = &Capture;
    ZQAddDialogTemplate(OptionsTemplate());
  }
  void TearDown() override {
    ZQSetGenericDialogHook(nullptr);
    gPrintfHook = nullptr;
    CRoot::DisposeObject(res_);
  }
  ChainSlots slots_;
  FakeResFile* res_ = nullptr;
};

TEST_F(GenericDialog, TemplatesHoldTheirControls) {
  tZQDialog d;
  ASSERT_TRUE(ZQGetDialogTemplate(1, &d));
  EXPECT_EQ(d.name, "4 Button Generic Dialog");
  EXPECT_EQ(d.width, 273);
  std::vector<int> ids;
  for (const tZQDlgControl& c : d.controls) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<int>{1005, 1006, 1004, 1003, 1002, 1001}));
  EXPECT_EQ(d.Find(1001)->kind, tZQCtlKind::kDefButton);
  EXPECT_EQ(d.Find(1001)->x, 213);
  ASSERT_TRUE(ZQGetDialogTemplate(2, &d));
  EXPECT_EQ(d.name, "3 Button Generic Dialog");
  EXPECT_EQ(d.height, 63);
  EXPECT_EQ(d.Find(1007)->kind, tZQCtlKind::kEdit);
  EXPECT_EQ(d.Find(1007)->width, 155);
  EXPECT_EQ(d.Find(1005)->text, "Give Alias To User");
  EXPECT_FALSE(ZQGetDialogTemplate(3, &d));
  EXPECT_EQ(DoGenericDialog(3, nullptr, nullptr, 2), -1);
}

// Which commands close the dialog, and which read the controls back first.
TEST_F(GenericDialog, CommandsThatCloseAndReadBack) {
  static int readBacks;
  struct Row {
    int command;
    bool closes;
    int readBack;
  } rows[] = {
      {1001, true, 1},   // default push button
      {1002, true, 0},   // push button, no read-back
      {2, true, 0},      // Cancel always closes
      {1, false, 1},     // OK reads back, but the dialog has no control 1
      {10, false, 0},    // a check box does not close
      {30, false, 0},    // nor does an edit field
      {77, false, 0},    // nor an unknown id
  };
  static tZQDialog* opened;
  ZQSetGenericDialogHook([](tZQDialog* d) {
    opened = d;
    return 0;
  });
  ASSERT_EQ(DoGenericDialog(kOptions, [](tZQDialog*, void*, int set) { readBacks += set == 0; },
                            nullptr, 2),
            0);
  tZQDialog d;
  ASSERT_TRUE(ZQGetDialogTemplate(kOptions, &d));
  tZQGenDlgRec record{nullptr, 2, [](tZQDialog*, void*, int set) { readBacks += set == 0; }, &d};
  d.record = &record;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.command);
    readBacks = 0;
    EXPECT_EQ(ZQGenDlgCommand(&d, r.command), r.closes);
    EXPECT_EQ(readBacks, r.readBack);
  }
}

// The callback fills the controls; the window's command reads them back; ghLastDLog names the
// innermost dialog and the outer one again after it.
struct tOptions {
  Str255 name;
  int log;
  int priority;
  int32_t count;
};

void OptionsProc(tZQDialog* d, void* data, int set) {
  auto* o = static_cast<tOptions*>(data);
  tStrAndLen str{o->name, 15};
  GetSetStrAndLen(d, &str, set);
  o->log = GetSetCheck(d, 10, o->log, set);
  const int radio = GetSetRadio(d, 20, 22, o->priority, set);
  if (set == 0) o->priority = radio;
  o->count = GetSetDItemNum(d, 30, o->count, set);
}

TEST_F(GenericDialog, FillAndReadBackThroughTheWindow) {
  static std::vector<tZQDialog*> seen;
  static tZQDialog* outerSeen;
  seen.clear();
  ZQSetGenericDialogHook([](tZQDialog* d) {
    seen.push_back(ghLastDLog);
    if (d->templateId != kOptions) return 2;  // the inner dialog is cancelled
    EXPECT_EQ(ghLastDLog, d);
    EXPECT_EQ(d->Find(3)->text, "alpha");
    EXPECT_EQ(d->Find(10)->checked, true);
    EXPECT_EQ(GetSetRadio(d, 20, 22, 0, 0), 1);
    EXPECT_EQ(d->Find(30)->text, "-42");
    // A dialog opened from inside this one.
    EXPECT_EQ(Warning(1), 2);
    EXPECT_NE(seen.back(), d);
    outerSeen = ghLastDLog;
    // The operator's changes, then OK.
    d->Find(3)->text = "a much longer name than fifteen";
    d->Find(10)->checked = false;
    d->Find(22)->checked = true;
    d->Find(21)->checked = false;
    d->Find(30)->text = " 17";
    EXPECT_TRUE(ZQGenDlgCommand(d, 1001));
    return 1001;
  });
  tOptions o{};
  CtoPstrcpy(o.name, "alpha");
  o.log = 1;
  o.priority = 1;
  o.count = -42;
  EXPECT_EQ(DoGenericDialog(kOptions, OptionsProc, &o, 2), 1001);
  EXPECT_EQ(P(o.name), "a much longer n");
  EXPECT_EQ(o.log, 0);
  EXPECT_EQ(o.priority, 2);
  EXPECT_EQ(o.count, 17);
  EXPECT_EQ(outerSeen, seen[0]);
  EXPECT_EQ(ghLastDLog, nullptr);
}

TEST_F(GenericDialog, ControlOperations) {
  tZQDialog d;
  ASSERT_TRUE(ZQGetDialogTemplate(kOptions, &d));
  // Check boxes and radio buttons only; other controls answer 0.
  EXPECT_EQ(GetSetCheck(&d, 10, 1, 1), 1);
  EXPECT_EQ(GetSetCheck(&d, 10, 0, 0), 1);
  EXPECT_EQ(GetSetCheck(&d, 1001, 1, 1), 0);
  EXPECT_EQ(GetSetCheck(&d, 99, 1, 1), 0);
  // Radio buttons: none checked, then one, and an index outside the range.
  EXPECT_EQ(GetSetRadio(&d, 20, 22, 0, 0), -1);
  EXPECT_EQ(GetSetRadio(&d, 20, 22, 2, 1), 2);
  EXPECT_EQ(GetSetRadio(&d, 20, 22, 0, 1), 0);
  EXPECT_FALSE(d.Find(22)->checked);
  EXPECT_EQ(GetSetRadio(&d, 20, 22, 3, 1), -1);
  EXPECT_EQ(GetSetRadio(&d, 20, 22, 0, 0), 0);
  // Numbers.
  struct NumRow {
    const char* text;
    int32_t value;
  } nums[] = {{"12", 12}, {"-7", -7}, {"  3", 3}, {"x", 0}, {"4x", 0}, {"", 0},
              {"2147483647", 2147483647}, {"2147483648", 0}};
  for (const NumRow& r : nums) {
    SCOPED_TRACE(r.text);
    d.Find(30)->text = r.text;
    EXPECT_EQ(GetSetDItemNum(&d, 30, 0, 0), r.value);
  }
  EXPECT_EQ(GetSetDItemNum(&d, 30, -5, 1), -5);
  // Texts: an ampersand inside a button's or label's text is doubled, a first one kept; an edit
  // field takes the text as it is; read back is cut at the maximum.
  struct TextRow {
    int id;
    const char* given;
    const char* stored;
    const char* shown;
  } texts[] = {
      {10, "Save & quit", "Save && quit", "Save & quit"},
      {10, "&Log", "&Log", "Log"},
      {1001, "A&B&", "A&&B&&", "A&B&"},
      {3, "a&b", "a&b", "a&b"},
  };
  for (const TextRow& r : texts) {
    SCOPED_TRACE(r.given);
    Str255 text;
    CtoPstrcpy(text, r.given);
    GetSetDItemStr(&d, r.id, text, 255, 1);
    EXPECT_EQ(d.Find(r.id)->text, r.stored);
    EXPECT_EQ(ZQDlgShownText(*d.Find(r.id)), r.shown);
  }
  Str255 back;
  GetSetDItemStr(&d, 10, back, 3, 0);  // read back as stored, cut at 3
  EXPECT_EQ(P(back), "&Lo");
  // The set-text callback sets only when filling; the login record fills and reads two texts.
  Str255 t1, t2;
  CtoPstrcpy(t1, "user");
  tZQDlgText set{3, t1, 31};
  GenDlgSetTextCallBack(&d, &set, 0);
  EXPECT_EQ(d.Find(3)->text, "a&b");
  GenDlgSetTextCallBack(&d, &set, 1);
  EXPECT_EQ(d.Find(3)->text, "user");
  CtoPstrcpy(t2, "secret");
  tZQLogin login{{3, t1, 31}, {30, t2, 3}};
  GetSetLogin(&d, &login, 1);
  EXPECT_EQ(d.Find(30)->text, "secret");
  GetSetLogin(&d, &login, 0);
  EXPECT_EQ(P(t2), "sec");
  // Layout: hiding, the title cut at 255, a text from a string list or the control hidden.
  ZQHideDlgItem(&d, 1002);
  EXPECT_FALSE(d.Find(1002)->visible);
  const std::string longTitle(300, 't');
  Str255 title;
  CtoPstrncpy(title, longTitle.c_str(), 255);
  ZQSetDlgTitle(&d, title);
  EXPECT_EQ(d.title.size(), 255u);
  Str255 p0;
  CtoPstrcpy(p0, "mail");
  const ConstStringPtr params[4] = {p0, nullptr, nullptr, nullptr};
  EXPECT_TRUE(SetOrHideFromDlgItemFromResource(&d, 800, 2, 1001, params));
  EXPECT_EQ(d.Find(1001)->text, "Copy mail && more");
  EXPECT_FALSE(SetOrHideFromDlgItemFromResource(&d, 800, 3, 10, params));
  EXPECT_FALSE(d.Find(10)->visible);
}

// Headless: the title and texts are printed and Escape answered; an escape command that does not
// close the dialog gives 2. GetStr and LoginDialog read nothing back then.
TEST_F(GenericDialog, HeadlessAnswersEscape) {
  static int readBacks;
  readBacks = 0;
  auto proc = [](tZQDialog* d, void*, int set) {
    if (set != 0) {
      Str255 title;
      CtoPstrcpy(title, "Alias");
      ZQSetDlgTitle(d, title);
    } else {
      ++readBacks;
    }
  };
  EXPECT_EQ(DoGenericDialog(2, proc, nullptr, 1001), 1001);  // Escape stands for button 1
  EXPECT_EQ(readBacks, 1);
  EXPECT_EQ(gPrinted, "Alias: Give Alias To User UserID:\n");
  EXPECT_EQ(DoGenericDialog(2, proc, nullptr, 30), 2);
  EXPECT_EQ(DoGenericDialog(2, proc, nullptr, 2), 2);
  EXPECT_EQ(readBacks, 1);
  Str255 text;
  CtoPstrcpy(text, "kept");
  EXPECT_EQ(GetStr(kOptions, text, 15), 2);
  EXPECT_EQ(P(text), "kept");
  EXPECT_EQ(Warning(1), 2);
  EXPECT_EQ(LoginDialog(kOptions, 3, text, 15, 30, text, 15), 2);
  EXPECT_EQ(ghLastDLog, nullptr);
}

}  // namespace
