// A compilation of the rules killed at each step of its writes (the mailbox's forms data and
// header, the rules log): the next start reads the old tables and log or the new ones, never a
// mixture of the two.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "../delivery/delivertest.h"
#include "rulesfolder.h"
#include "base/mem/zqbyteorder.h"
#include "foldersnapshot.h"
#include "messaging/rules/rulecomp.h"
#include "messaging/rules/ruletables.h"
#include "store/docedit/docedit.h"
#include "store/forms/formproc.h"
#include "store/io/objio.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/document.h"
#include "store/schema/schema.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/killsteps.h"

namespace {

using namespace delivertest;

// Compares the rules seen before a compile, after it, and after a compile cut short, each
// flattened by State() into one string. The test compiles one rule, adds a second, snapshots the
// folder on disk, then replays the second compile from that snapshot for each kill. Compile() and
// State() open what they need by link and close it again, so no open object is carried from one
// replay into the next.
class RulesCrashTest : public DeliverTest {
 protected:
  void SetUp() override {
    DeliverTest::SetUp();
    InstallContainerFormsSaving();
    rulesDir_ = rulestest::MakeRulesFolder(Link(boxB_, "Rules", kObjFolder), false);
    ASSERT_NE(rulesDir_, 0);
  }
  void TearDown() override {
    base_.Drop();
    DeliverTest::TearDown();
  }
  tOLink RulesLink() const { return Link(rulesDir_, "KRInfo", kObjFolder); }
  // A rule document: subject contains the text, then the action kind.
  void AddRule(const std::string& name, const std::string& text, int16_t kind) {
    tOLink folderLink = RulesLink();
    tOCB* rules = nullptr;
    ASSERT_EQ(ObjOpen(&folderLink, &rules, 3, 0, 0), 0);
    tOLink link = Link(rulesDir_, name, kObjDocument);
    tOCB* doc = nullptr;
    int32_t index = -1;
    ASSERT_EQ(ObjCreate(&link, rules, &doc, &index, 0, 0), 0);
    // Form 20 with no event record compiles to event 0, Delivery.
    doc->ofr->Doc()->SetFormID(20);
    // A short is a two-byte head and the number, high byte first: kind 21 is stored as 0, 7, 0,
    // 21.
    const uint8_t component[4] = {0, 7, 0, 20};
    const uint8_t test[4] = {0, 7, 0, 41};
    const uint8_t action[4] = {0, 7, uint8_t(kind >> 8), uint8_t(kind)};
    // Text has two zero bytes, one length byte and the characters, so "beta" starts 0, 0, 4; one
    // length byte allows at most 255 characters.
    std::vector<uint8_t> value = {0, 0, uint8_t(text.size())};
    value.insert(value.end(), text.begin(), text.end());
    ASSERT_EQ(PutFormRec(doc, 13810, 0, component, 4), 0);
    ASSERT_EQ(PutFormRec(doc, 13806, 0, test, 4), 0);
    ASSERT_EQ(PutFormRec(doc, 13822, 0, value.data(), int32_t(value.size())), 0);
    ASSERT_EQ(PutFormRec(doc, 13830, 0, action, 4), 0);
    doc->ofr->dirty |= 1;
    ASSERT_EQ(CloseObj(doc, kCloseListNone), 0);
    ASSERT_EQ(CloseObj(rules, kCloseListNone), 0);
  }
  int Compile() const {
    tOLink link = RulesLink();
    tOCB* rules = nullptr;
    int error = ObjOpen(&link, &rules, 3, 0, 0);
    if (error != 0) return error;
    error = CompileRules(rules);
    // The folder is closed even when the compile failed, and the compile's error wins over the
    // close's.
    const int closed = CloseObj(rules, kCloseListNone);
    return error != 0 ? error : closed;
  }
  // What the next start reads: the conditions' texts and action kinds, and the log's text.
  std::string State() const {
    std::string state;
    tOLink box = Link(boxB_, "KRInfo", kObjConf);
    tOCB* ocb = nullptr;
    // ASSERT_* works only in void functions, so a failed open is recorded here and the null
    // pointer handled by hand.
    EXPECT_EQ(ObjOpen(&box, &ocb, 3, 0, 0), 0);
    if (ocb == nullptr) return "unreadable";
    EXPECT_EQ(LoadSchemaRules(ocb), 0);
    if (const tRulesHead* rules = LoadedRules(ocb->ofr)) {
      for (int32_t i = 0; i < rules->count; ++i)
        state += "if " + Text(Rules(rules)[i].s13822) + ";";
    }
    auto actions = std::make_unique<tActionTable>();
    EXPECT_EQ(ReadActionTable(ocb, actions.get()), 0);
    for (int32_t i = 0; i < actions->head.count; ++i)
      state += "do " + std::to_string(actions->entries[i].kind) + ";";
    // The header's counts join the string so that tables and counts from different compiles match
    // neither state. With only "alpha" compiled this part reads "if alpha;do 3;counts 1/1;".
    state += "counts " + std::to_string(ocb->ofr->Dir()->RuleCount()) + "/" +
             std::to_string(ocb->ofr->Dir()->U16(kDirActionCount)) + ";";
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    tOLink folderLink = RulesLink();
    tOCB* rules = nullptr;
    EXPECT_EQ(ObjOpen(&folderLink, &rules, 3, 0, 0), 0);
    for (int32_t i = 0; rules != nullptr && ReadNextItem(rules, i) == 0; ++i) {
      if (IsRulesLog(rules->item, rules) == 0) continue;
      tOLink link;
      MakeOLink(rules->item.Link(), rules->item.ObjType(), &link);
      tOCB* log = nullptr;
      EXPECT_EQ(ObjOpen(&link, &log, 3, 0, 0), 0);
      if (log == nullptr) break;
      std::string body(log->ofr->Doc()->BodySize(), '\0');
      EXPECT_EQ(ReadDoc(log->ofr, log->objType, kPartBody, 0, int32_t(body.size()), body.data()), 0);
      // The lines' times differ from run to run: only the texts count.
      for (size_t at = 0; (at = body.find('[', at)) != std::string::npos;) {
        const size_t end = body.find(']', at);
        if (end == std::string::npos) break;
        // The text behind the bracket moves up to the same position, so the search resumes there:
        // "[10:15] Compiling" leaves " Compiling".
        body.erase(at, end - at + 1);
      }
      // The test splits the state at the first "log ", so no rule text may contain it.
      state += "log " + body;
      EXPECT_EQ(CloseObj(log, kCloseListNone), 0);
    }
    if (rules != nullptr) {
      EXPECT_EQ(CloseObj(rules, kCloseListNone), 0);
    }
    return state;
  }
  void Restore() {
    // What the file layer remembers of the last run must go before the files are replaced, and it
    // starts again only once they are back.
    fidForgetForTests();
    base_.PutBack();
    ASSERT_EQ(fidInit(0), 0);
  }
  int32_t rulesDir_ = 0;
  foldersnapshot::Snapshot base_;
};

TEST_F(RulesCrashTest, ACompilationKilledAtEachStepLeavesTheOldOrTheNewRules) {
  AddRule("First", "alpha", 3);
  ASSERT_EQ(Compile(), 0);
  // Left uncompiled, so the snapshot holds both documents but tables that know only the first.
  AddRule("Second", "beta", 21);
  FlushVolumes();
  base_.Take(folder_.path());
  const std::string before = State();
  ASSERT_EQ(Compile(), 0);
  const std::string after = State();
  // If both states were equal, the checks below could not tell old from new.
  ASSERT_NE(before, after);
  ASSERT_NE(after.find("if beta;"), std::string::npos) << after;
  int runs = 0;
  killsteps::KillAtEachWriteStep(
      [&] { Restore(); },
      [&] { return Compile(); },
      [&](bool finished) {
        ++runs;
        // Stands for the restart: State() must read what reached the disk, not what the killed run
        // left in memory.
        fidForgetForTests();
        ASSERT_EQ(fidInit(0), 0);
        const std::string now = State();
        // The tables and their counts go together, and the log's lines too (the log is
        // written after the tables: new tables may meet the old log, never the reverse).
        const auto split = [](const std::string& s) {
          const size_t at = s.find("log ");
          // Without a log, the whole string counts as tables and the log part is empty.
          return std::make_pair(s.substr(0, at), at == std::string::npos ? "" : s.substr(at));
        };
        const auto [tables, log] = split(now);
        const auto [oldTables, oldLog] = split(before);
        const auto [newTables, newLog] = split(after);
        if (finished) {
          EXPECT_EQ(now, after);
        } else {
          EXPECT_TRUE(tables == oldTables || tables == newTables) << now;
          EXPECT_TRUE(log == oldLog || log == newLog) << now;
          // Of the four pairings of tables and log, this rules out the one where the log reports
          // rules the tables lack.
          EXPECT_FALSE(tables == oldTables && log == newLog) << now;
        }
      },
      200);
  // Guards against a pass in which hardly any write step was interrupted.
  EXPECT_GT(runs, 2);
}

}  // namespace
