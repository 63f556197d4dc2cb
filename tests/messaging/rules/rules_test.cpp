// Container rules on the delivery tests' post office: rule documents written into Bob's "Rules"
// folder are compiled into his mailbox's condition and action tables with a "Rules Log", and the
// tables decide what becomes of the mail delivered to him (refused, discarded, forwarded) and what
// a rule walk collects (AND and OR rules, stop, errors logged).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../delivery/delivertest.h"
#include "rulesfolder.h"
#include "base/mem/zqbyteorder.h"
#include "messaging/delivery/msglink.h"
#include "messaging/rules/rulecomp.h"
#include "messaging/rules/ruleeval.h"
#include "messaging/rules/ruletables.h"
#include "store/docedit/docedit.h"
#include "store/forms/formproc.h"
#include "store/itemops/itemops.h"
#include "store/io/objio.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/document.h"
#include "store/schema/schema.h"

namespace {

using namespace delivertest;

struct Cond {
  int16_t component;
  int16_t test;
  std::string text;
  int32_t number = 0;
  int16_t event = -1;
  int16_t combination = 0;
  int32_t number2 = 0;
};
struct Act {
  int16_t kind;
  std::string text;
  int32_t value = 0;
};

std::vector<uint8_t> Short(int16_t v) {
  return {0, uint8_t(kFVShort), uint8_t(uint16_t(v) >> 8), uint8_t(v)};
}
std::vector<uint8_t> Long(int32_t v) {
  std::vector<uint8_t> out = {0, uint8_t(kFVLong), 0, 0, 0, 0};
  ZQPutBE32(out.data() + 2, uint32_t(v));
  return out;
}
std::vector<uint8_t> TextValue(const std::string& s) {
  std::vector<uint8_t> out = {0, 0, uint8_t(s.size())};
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

class RulesTest : public DeliverTest {
 protected:
  void SetUp() override {
    DeliverTest::SetUp();
    InstallContainerFormsSaving();
    rulesDir_ = rulestest::MakeRulesFolder(Link(boxB_, "Rules", kObjFolder), true);
    ASSERT_NE(rulesDir_, 0);
    int32_t index = -1;
    // A folder of Bob's mailbox for the move rules.
    tOCB* box = OpenBox();
    tOLink folder = Link(boxB_, "Kept", kObjFolder);
    tOCB* kept = nullptr;
    ASSERT_EQ(ObjCreate(&folder, box, &kept, &index, 0, 0), 0);
    keptDir_ = kept->ofr->link.link.dirID;
    ASSERT_EQ(CloseObj(kept, kCloseListNone), 0);
    Name(box, index, "Kept");
    ASSERT_EQ(CloseObj(box, kCloseListNone), 0);
    tLinkServices services;
    services.applyRules = [](tOCB* container, tOCB* message, const tItemRec& item,
                             const tNameID& recipient, tDeliveryRuleActions* actions) {
      tDeliveryOutcome outcome;
      if (DeliveryRules(container, message, item, recipient, &outcome) == 0) return 0;
      actions->reject = outcome.reject;
      actions->discard = outcome.discard;
      actions->markRead = outcome.markRead;
      actions->move = outcome.move;
      actions->moveTo = outcome.moveTo;
      actions->owner = outcome.owner;
      return 1;
    };
    SetLinkServices(services);
    tRuleSearchServices run;
    run.allowResponse = AllowAutoResponse;
    SetRuleSearchServices(run);
  }
  void TearDown() override {
    SetLinkServices({});
    SetRuleSearchServices({});
    SetRuleCompileServices({});
    DeliverTest::TearDown();
  }
  // The item's name in its container.
  static void Name(tOCB* container, int32_t index, const std::string& name) {
    tItemRec item;
    ASSERT_EQ(ReadItem(*container->ofr, uint32_t(index), &item), 0);
    uint8_t text[32] = {uint8_t(name.size())};
    std::memcpy(text + 1, name.data(), name.size());
    item.SetName(text);
    ASSERT_EQ(WriteItem(*container->ofr, uint32_t(index), &item), 0);
  }
  tOCB* OpenBox() const {
    tOLink link = Link(boxB_, "KRInfo", kObjConf);
    tOCB* box = nullptr;
    EXPECT_EQ(ObjOpen(&link, &box, 3, 0, 0), 0);
    return box;
  }
  tOCB* OpenRules() const {
    tOLink link = Link(rulesDir_, "KRInfo", kObjFolder);
    tOCB* rules = nullptr;
    EXPECT_EQ(ObjOpen(&link, &rules, 3, 0, 0), 0);
    return rules;
  }
  // A rule document of the form in the rules folder.
  void AddRule(const std::string& name, const std::vector<Cond>& conditions,
               const std::vector<Act>& actions, uint16_t form = 20) {
    tOCB* rules = OpenRules();
    ASSERT_NE(rules, nullptr);
    tOLink link = Link(rulesDir_, name, kObjDocument);
    tOCB* doc = nullptr;
    int32_t index = -1;
    ASSERT_EQ(ObjCreate(&link, rules, &doc, &index, 0, 0), 0);
    doc->ofr->Doc()->SetFormID(form);
    auto put = [&](uint16_t field, int32_t i, const std::vector<uint8_t>& v) {
      ASSERT_EQ(PutFormRec(doc, field, i, v.data(), int32_t(v.size())), 0) << field;
    };
    for (size_t i = 0; i < conditions.size(); ++i) {
      const Cond& c = conditions[i];
      const int32_t n = int32_t(i);
      if (c.event >= 0) put(13801, n, Short(c.event));
      put(13807, n, Short(c.combination));
      put(13810, n, Short(c.component));
      put(13806, n, Short(c.test));
      if (!c.text.empty()) put(13822, n, TextValue(c.text));
      put(13821, n, Long(c.number));
      if (c.number2 != 0) put(13826, n, Long(c.number2));
    }
    for (size_t i = 0; i < actions.size(); ++i) {
      const int32_t n = int32_t(i);
      put(13830, n, Short(actions[i].kind));
      if (!actions[i].text.empty()) put(13832, n, TextValue(actions[i].text));
      put(13831, n, Long(actions[i].value));
    }
    doc->ofr->dirty |= 1;
    ASSERT_EQ(CloseObj(doc, kCloseListNone), 0);
    Name(rules, index, name);
    ASSERT_EQ(CloseObj(rules, kCloseListNone), 0);
  }
  int Compile() {
    tOCB* rules = OpenRules();
    const int error = CompileRules(rules);
    EXPECT_EQ(CloseObj(rules, kCloseListNone), 0);
    return error;
  }
  // The rules log's text.
  std::string LogText() {
    tOCB* rules = OpenRules();
    std::string body;
    for (int32_t i = 0; ReadNextItem(rules, i) == 0; ++i) {
      if (IsRulesLog(rules->item, rules) == 0) continue;
      tOLink link;
      MakeOLink(rules->item.Link(), rules->item.ObjType(), &link);
      tOCB* log = nullptr;
      EXPECT_EQ(ObjOpen(&link, &log, 3, 0, 0), 0);
      if (log == nullptr) break;
      body.assign(log->ofr->Doc()->BodySize(), '\0');
      EXPECT_EQ(ReadDoc(log->ofr, log->objType, kPartBody, 0, int32_t(body.size()), body.data()), 0);
      EXPECT_EQ(CloseObj(log, kCloseListNone), 0);
    }
    EXPECT_EQ(CloseObj(rules, kCloseListNone), 0);
    return body;
  }
  struct Tables {
    std::vector<tListRule> conditions;
    std::vector<tRuleAction> actions;
    uint16_t conditionCount = 0, actionCount = 0;
    uint8_t hasRules = 0;
  };
  Tables Read() {
    Tables t;
    tOCB* box = OpenBox();
    EXPECT_EQ(LoadSchemaRules(box), 0);
    if (const tRulesHead* rules = LoadedRules(box->ofr))
      t.conditions.assign(Rules(rules), Rules(rules) + rules->count);
    auto actions = std::make_unique<tActionTable>();
    EXPECT_EQ(ReadActionTable(box, actions.get()), 0);
    t.actions.assign(actions->entries, actions->entries + actions->head.count);
    t.conditionCount = box->ofr->Dir()->RuleCount();
    t.actionCount = box->ofr->Dir()->U16(kDirActionCount);
    t.hasRules = box->ofr->Dir()->bytes[kDirRulesFlag];
    EXPECT_EQ(CloseObj(box, kCloseListNone), 0);
    return t;
  }
  // The rule walk of the event on an item with the subject.
  tCallerActions Walk(int32_t event, const std::string& subject, int32_t* applied,
                      tItemRec* out = nullptr) {
    tItemRec item;
    item.Clear();
    item.SetObjType(kObjMessage);
    uint8_t text[42] = {uint8_t(subject.size())};
    std::memcpy(text + 1, subject.data(), subject.size());
    item.SetSubject(text);
    tOCB* box = OpenBox();
    tCallerActions actions;
    EXPECT_EQ(ApplyRules(event, box, &item, nullptr, applied, &actions), 0);
    EXPECT_EQ(CloseObj(box, kCloseListNone), 0);
    if (out != nullptr) *out = item;
    return actions;
  }
  // The live items of the container that hold the message.
  static int Live(int32_t dirID, const tOLink& message) {
    tOLink link = Link(dirID, "KRInfo", kObjConf);
    tOCB* ocb = nullptr;
    EXPECT_EQ(ObjOpen(&link, &ocb, 3, 0, 0), 0);
    int n = 0;
    for (int32_t i = 0; ocb != nullptr && ReadNextItem(ocb, i) == 0; ++i)
      n += ocb->item.Link() == message.link &&
                   (ocb->item.Flags() & (kItemRemoved | kItemDeleted)) == 0
               ? 1
               : 0;
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    return n;
  }
  int32_t rulesDir_ = 0;
  int32_t keptDir_ = 0;
};

TEST_F(RulesTest, RuleDocumentsCompileIntoTheMailboxsTablesAndTheLog) {
  AddRule("Pay", {{20, 41, "pay"}, {29, 1, "", 23032}}, {{5, "go away"}, {14, "", 1}});
  AddRule("Sent", {{19, 31, ""}}, {{21, ""}}, 22);
  ASSERT_EQ(Compile(), 0);
  const Tables t = Read();
  ASSERT_EQ(t.conditions.size(), 3u);
  EXPECT_EQ(t.conditionCount, 3);
  EXPECT_EQ(t.actionCount, 3);
  EXPECT_EQ(t.hasRules, 1);
  // Rule 0: Delivery, its two conditions; rule 1 of form 22: Send.
  EXPECT_EQ(t.conditions[0].f13852, 0);
  EXPECT_EQ(t.conditions[0].f13801, 0);
  EXPECT_EQ(t.conditions[0].f13810, 20);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.conditions[0].s13822 + 1), 3), "pay");
  EXPECT_EQ(t.conditions[1].f13821, 23032);
  EXPECT_EQ(t.conditions[2].f13852, 1);
  EXPECT_EQ(t.conditions[2].f13801, 1);
  ASSERT_EQ(t.actions.size(), 3u);
  EXPECT_EQ(t.actions[0].kind, 5);
  EXPECT_EQ(t.actions[1].kind, 14);
  EXPECT_EQ(t.actions[1].number, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.actions[1].ruleName + 1), 3), "Pay");
  EXPECT_EQ(t.actions[2].rule, 1);
  const std::string log = LogText();
  EXPECT_NE(log.find("Compiling rules..."), std::string::npos) << log;
  EXPECT_NE(log.find("Compiled 2 rules, 3 conditions (Cost: 2) and 3 actions."), std::string::npos)
      << log;
  // The log's own item is no rule and no resource: a second run says the same.
  ASSERT_EQ(Compile(), 0);
  EXPECT_EQ(Read().conditions.size(), 3u);
}

TEST_F(RulesTest, ProblemsAreLoggedAndMakeTheRuleDoNothing) {
  struct Case {
    const char* what;
    std::vector<Cond> conditions;
    std::vector<Act> actions;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"unknown group", {{6, 131, "No Such Group"}}, {{3, ""}}, "Group 'No Such Group' not found."},
      {"component not built", {{14, 1, ""}}, {{3, ""}}, "condition 1 not implemented."},
      {"missing folder", {{33, 0, ""}}, {{1, "Nowhere"}}, "could not find folder 'Nowhere'"},
      {"unresolved address", {{33, 0, ""}}, {{6, "Zed"}}, "specifies ambiguous/unknown address 'Zed'."},
      // A script rule made without an administrator's session never runs.
      {"script", {{33, 0, ""}}, {{45, "WRITE x", 0}}, "Reserved action. (1030)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AddRule(c.what, c.conditions, c.actions);
    ASSERT_EQ(Compile(), 0);
    EXPECT_NE(LogText().find(c.line), std::string::npos) << LogText();
    const Tables t = Read();
    for (const tRuleAction& a : t.actions) EXPECT_EQ(a.kind, 0);
    // The next case starts from an empty folder again.
    tOCB* rules = OpenRules();
    for (int32_t i = 0; ReadNextItem(rules, i) == 0; ++i) {
      if (IsRulesLog(rules->item, rules) != 0 ||
          (rules->item.Flags() & (kItemRemoved | kItemDeleted)) != 0)
        continue;
      int32_t linked = 0;
      ASSERT_EQ(DeleteMoveItem(i, rules, kOpDeleteForGood, &linked, 0, 0, nullptr), 0);
    }
    ASSERT_EQ(CloseObj(rules, kCloseListNone), 0);
  }
  // An empty folder compiles to empty tables: a walk finds no condition.
  ASSERT_EQ(Compile(), 0);
  const Tables t = Read();
  EXPECT_EQ(t.conditionCount, 0);
  EXPECT_EQ(t.actionCount, 0);
  EXPECT_TRUE(t.conditions.empty());
}

TEST_F(RulesTest, TooManyConditionsKeepTheFirstHundredAndCostsWarn) {
  std::vector<Cond> many(101, Cond{1, 21, "", 0});
  AddRule("Many", many, {{3, ""}});
  ASSERT_EQ(Compile(), 0);
  EXPECT_EQ(Read().conditions.size(), 100u);
  const std::string log = LogText();
  EXPECT_NE(log.find("Rule 'Many': Too many conditions."), std::string::npos) << log;
  EXPECT_NE(log.find("** Warning: Selected rules may cause slow performance"), std::string::npos);
}

TEST_F(RulesTest, OpenEventConditionsCostNothing) {
  std::vector<Cond> many(10, Cond{1, 21, "", 0, kRuleOpen});
  AddRule("Open", many, {{3, ""}});
  ASSERT_EQ(Compile(), 0);
  EXPECT_EQ(LogText().find("** Warning"), std::string::npos);
}

TEST_F(RulesTest, TheWalkCollectsTheActionsOfTheRulesThatHold) {
  // AND: the second condition fails, so the third (an error if reached) is never evaluated.
  AddRule("And", {{20, 41, "ZZ"}, {20, 41, "nothing"}, {7, 7, "x"}}, {{3, ""}});
  // OR: the first condition holds; the actions are collected once.
  AddRule("Or", {{20, 41, "zz", 0, -1, 1}, {20, 41, "z", 0, -1, 1}}, {{15, "", 2031}, {44, ""}});
  AddRule("Late", {{33, 0, ""}}, {{12, "", 0}});
  ASSERT_EQ(Compile(), 0);
  int32_t applied = 0;
  tItemRec item;
  const tCallerActions a = Walk(kRuleDelivery, "about zz top", &applied, &item);
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(a.deleteItem, 0u);
  EXPECT_EQ(item.IconID(), 2031);
  EXPECT_EQ(a.writeItem, 1u);
  EXPECT_EQ(a.stop, 1u);
  // The stop of the second rule ends the walk before the third.
  EXPECT_EQ(a.readState, 0);
  EXPECT_EQ(LogText().find("Rules: component"), std::string::npos) << LogText();
  // Without the stop rule's match the third rule runs.
  const tCallerActions b = Walk(kRuleDelivery, "other", &applied);
  EXPECT_EQ(b.readState, -1);
  // No rule of another event.
  Walk(kRuleSend, "zz", &applied);
  EXPECT_EQ(applied, 0);
}

// The conditions on the names, the document's date and size, an Internet header, the form data
// and the container, each on a delivered message from Alice to Bob and the conference Talk
// (Cc Alice), dated, with a form field and an Internet header.
TEST_F(RulesTest, ConditionsOnNamesDatesSizesHeadersFormDataAndTheContainer) {
  tRuleSearchServices run = RuleSearchServices();
  run.searchObject = SearchRulePart;
  SetRuleSearchServices(run);
  const tOLink message = Document("c1", A(), {B(), Talk()}, {A()}, {}, "Quarterly numbers");
  {
    tOLink link = message;
    tOCB* doc = nullptr;
    ASSERT_EQ(ObjOpen(&link, &doc, 3, 0, 0), 0);
    const std::vector<uint8_t> number = Long(42);
    ASSERT_EQ(PutFormRec(doc, 9001, 0, number.data(), int32_t(number.size())), 0);
    const std::vector<uint8_t> header = TextValue("X-Spam-Score: 7\rX-Mailer: Test");
    ASSERT_EQ(PutFormRec(doc, 8014, 0, header.data(), int32_t(header.size())), 0);
    doc->ofr->Doc()->SetU32(6, 3000000000u);
    doc->ofr->dirty |= 1;
    ASSERT_EQ(CloseObj(doc, kCloseListNone), 0);
  }
  Deliver(message);
  tOCB* box = OpenBox();
  ASSERT_NE(box, nullptr);
  tItemRec item;
  for (int32_t i = 0; ReadNextItem(box, i) == 0; ++i)
    if (box->item.Link() == message.link) item = box->item;
  ASSERT_EQ(item.Link(), message.link);
  struct Case {
    int16_t component;
    int16_t test;
    const char* text;
    int32_t number;
    const char* second;
    int32_t third;
    bool holds;
  };
  const Case cases[] = {
      // Every To / Cc / To-or-Cc name: counts, and a name test on each.
      {1, 21, "", 0, "", 0, false},   // Talk is no person
      {1, 22, "", 0, "", 0, true},    // some To name is no person
      {1, 1, "", 2, "", 0, true},     // two To names
      {1, 0, "", 1, "", 0, true},     // more than one
      {2, 21, "", 0, "", 0, true},    // the Cc names are persons
      {5, 1, "", 3, "", 0, true},
      {5, 12, "", 3, "", 0, false},
      {1, 41, "BOB", 0, "", 0, false},  // no name test: never passes for a name
      {2, 41, "BOB", 0, "", 0, false},
      {2, 108, "", 0, "", 0, false},
      // Any To / Cc / To-or-Cc name.
      {7, 21, "", 2, "", 0, true},    // a conference among the To names
      {8, 21, "", 2, "", 0, false},
      {11, 22, "", 0, "", 0, true},   // some recipient is no person
      {7, 41, "BOB", 0, "", 0, true}, // a text test on the names
      {8, 41, "BOB", 0, "", 0, false},
      {7, 109, "", 0, "", 0, false},  // no right bit asked: none held
      {7, 11, "", 1, "", 0, false},   // no such test: an error
      // The sender.
      {6, 21, "", 0, "", 0, true},
      {6, 22, "", 0, "", 0, false},
      {6, 107, "", 0, "", 0, false},
      {6, 108, "", 0, "", 0, true},
      {6, 131, "", 12345, "", 0, false},
      {6, 132, "", 12345, "", 0, true},
      {6, 41, "ALI", 0, "", 0, true},
      // The document's date and size.
      {13, 11, "", 100, "", 0, true},
      {13, 12, "", 100, "", 0, false},
      {13, 14, "", 2000000000, "", 0, true},   // younger than 63 years
      {13, 13, "", 2000000000, "", 0, false},
      {21, 1, "", 0, "", 0, true},
      {21, 11, "", 0, "", 0, false},
      {21, 14, "", 1, "", 0, true},
      // An Internet header.
      {24, 41, "7", 0, "X-Spam-Score", 0, true},
      {24, 42, "7", 0, "X-Spam-Score", 0, false},
      {24, 11, "", 5, "X-Spam-Score", 0, true},
      {24, 12, "", 5, "X-Spam-Score", 0, false},
      {24, 31, "", 0, "X-Mailer", 0, true},
      {24, 32, "", 0, "X-Other", 0, true},
      {24, 13, "", 0, "X-Mailer", 0, false},  // no such test
      // The form data: any field, or the third number's.
      {31, 11, "", 40, "", 0, true},
      {31, 12, "", 40, "", 0, false},
      {32, 0, "", 0, "", 9001, true},
      {32, 32, "", 0, "", 9001, false},
      {32, 0, "", 0, "", 9002, false},
      // The container's count of documents.
      {37, 1, "", 1, "", 0, true},
      {37, 11, "", 1, "", 0, false},
      {37, 41, "", 1, "", 0, false},  // no such test
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.component) + "/" + std::to_string(c.test));
    tListRule rule{};
    rule.f13810 = c.component;
    rule.f13806 = c.test;
    rule.s13822[0] = uint8_t(std::strlen(c.text));
    std::memcpy(rule.s13822 + 1, c.text, rule.s13822[0]);
    rule.s13812[0] = uint8_t(std::strlen(c.second));
    std::memcpy(rule.s13812 + 1, c.second, rule.s13812[0]);
    rule.f13821 = c.number;
    rule.f13811 = c.third;
    // The open message and, without one, the item's object opened by the test itself.
    EXPECT_EQ(RuleApplies(rule, box, item, nullptr), c.holds ? 1 : 0);
  }
  ASSERT_EQ(CloseObj(box, kCloseListNone), 0);
}

TEST_F(RulesTest, ATestThatIsNotInTheListsIsLoggedAndDoesNotHold) {
  AddRule("Odd", {{20, 7, "x"}}, {{3, ""}});
  ASSERT_EQ(Compile(), 0);
  int32_t applied = 0;
  Walk(kRuleDelivery, "x", &applied);
  EXPECT_EQ(applied, 0);
  EXPECT_NE(LogText().find("Rules: component 20 condition 7 Error 1017"), std::string::npos)
      << LogText();
}

TEST_F(RulesTest, DeliveriesAreRefusedDiscardedOrKeptByTheRules) {
  AddRule("Refuse", {{20, 41, "invoice"}}, {{5, ""}});
  AddRule("Drop", {{20, 51, "spam"}}, {{21, ""}});
  AddRule("Gone", {{20, 1, "delete me"}}, {{3, ""}});
  ASSERT_EQ(Compile(), 0);
  struct Case {
    const char* subject;
    int inBox;
    size_t noticesToAlice;
  };
  for (const Case& c : {Case{"Your INVOICE", 0, 1}, Case{"Spam and eggs", 0, 0},
                        Case{"Delete Me", 0, 0}, Case{"Hello", 1, 0}}) {
    SCOPED_TRACE(c.subject);
    const size_t before = Notices(boxA_, tOLink{}).size();
    const tOLink message = Document(std::string("m") + c.subject, A(), {B()}, {}, {}, c.subject);
    Deliver(message);
    EXPECT_EQ(Count(boxB_, message), c.inBox);
    EXPECT_EQ(Notices(boxA_, tOLink{}).size() - before, c.noticesToAlice);
  }
}

TEST_F(RulesTest, ForwardsGoToTheResolvedRecipient) {
  tRuleCompileServices compile;
  compile.resolveAddress = [](const uint8_t* address, tNameID* name, int16_t* outside) {
    if (std::string(reinterpret_cast<const char*>(address + 1), address[0]) != "Alice") return 0;
    *name = storepo::NameRecord("Alice", 101, 1);
    *outside = 0;
    return 1;
  };
  SetRuleCompileServices(compile);
  static std::vector<std::string> forwarded;
  forwarded.clear();
  tRuleSearchServices search = RuleSearchServices();
  search.forward = [](tOCB*, const tNameID&, const tNameID& target, const uint8_t*, int32_t variant,
                      const tItemRec*) {
    forwarded.push_back(std::string(reinterpret_cast<const char*>(target.bytes + 1), target.bytes[0]) +
                        "/" + std::to_string(variant));
    return 0;
  };
  SetRuleSearchServices(search);
  AddRule("Fwd", {{20, 41, "report"}}, {{7, "Alice"}});
  ASSERT_EQ(Compile(), 0);
  const tOLink message = Document("r1", A(), {B()}, {}, {}, "Weekly report");
  Deliver(message);
  EXPECT_EQ(Count(boxB_, message), 1);
  EXPECT_EQ(forwarded, std::vector<std::string>{"Alice/7"});
}

// The responses of a delivery's rules: the automatic reply with the rule document's text, the
// notify of the resolved user and the helper by its name, each through its service.
TEST_F(RulesTest, RepliesNotifyAndHelperGoOutWithTheRulesValues) {
  tRuleCompileServices compile;
  compile.resolveAddress = [](const uint8_t* address, tNameID* name, int16_t* outside) {
    if (std::string(reinterpret_cast<const char*>(address + 1), address[0]) != "Alice") return 0;
    *name = storepo::NameRecord("Alice", 101, 1);
    *outside = 0;
    return 1;
  };
  compile.notifyValues = [](tNameID*) { return 1; };
  SetRuleCompileServices(compile);
  static std::vector<std::string> seen;
  seen.clear();
  tRuleSearchServices search = RuleSearchServices();
  search.reply = [](tOCB*, const tNameID& from, const tNameID* to, const uint8_t*,
                    const tCallerActions& a) {
    seen.push_back("reply " + std::string(reinterpret_cast<const char*>(from.bytes + 1), from.bytes[0]) +
                   (to != nullptr ? " to " + std::string(reinterpret_cast<const char*>(to->bytes + 1), to->bytes[0]) : "") +
                   " source " + std::to_string(a.replySource) + " #" + std::to_string(a.actionNumber));
    return 0;
  };
  search.notify = [](const tNameID& user, tOCB*, const tItemRec&) {
    seen.push_back("notify " + std::string(reinterpret_cast<const char*>(user.bytes + 1), user.bytes[0]));
  };
  search.helper = [](const uint8_t* name, tOCB*) {
    seen.push_back("helper " + std::string(reinterpret_cast<const char*>(name + 1), name[0]));
    return 0;
  };
  SetRuleSearchServices(search);
  AddRule("Answer", {{20, 41, "answer"}}, {{4, "I am away"}, {9, "Alice"}, {46, "Pager"}});
  ASSERT_EQ(Compile(), 0);
  const tOLink message = Document("a1", A(), {B()}, {}, {}, "please answer");
  Deliver(message);
  EXPECT_EQ(Count(boxB_, message), 1);
  // The reply's text is the rule document's (source 2) at the action's number, on Bob's behalf.
  EXPECT_EQ(seen, (std::vector<std::string>{"reply Bob source 2 #0", "notify Alice", "helper Pager"}));
  // A message the server made itself gets no automatic reply.
  seen.clear();
  const tOLink notice = Document("a2", A(), {B()}, {}, {}, "answer this notice", 0x400);
  Deliver(notice);
  EXPECT_EQ(seen, (std::vector<std::string>{"notify Alice", "helper Pager"}));
}

TEST_F(RulesTest, ADeliveryMovedByARuleLandsInTheRulesFolderTarget) {
  AddRule("Keep", {{20, 41, "keep"}}, {{1, "Kept"}});
  ASSERT_EQ(Compile(), 0);
  const tOLink message = Document("k0", A(), {B()}, {}, {}, "keep this");
  Deliver(message);
  EXPECT_EQ(Live(boxB_, message), 0);
  EXPECT_EQ(Live(keptDir_, message), 1);
}

TEST_F(RulesTest, ExecutedActionsMoveAnItemIntoTheRulesFolderTarget) {
  // A rule of the Create event, which only an explicit run raises: the delivery leaves it.
  Cond created{20, 41, "keep"};
  created.event = kRuleCreate;
  AddRule("Keep", {created}, {{1, "Kept"}});
  ASSERT_EQ(Compile(), 0);
  const tOLink message = Document("k1", A(), {B()}, {}, {}, "keep this");
  Deliver(message);
  ASSERT_EQ(Count(boxB_, message), 1);
  tOCB* box = OpenBox();
  int32_t index = -1;
  for (int32_t i = 0; ReadNextItem(box, i) == 0; ++i)
    if (box->item.Link() == message.link && (box->item.Flags() & kItemRemoved) == 0) index = i;
  ASSERT_GE(index, 0);
  ASSERT_EQ(ReadNextItem(box, index), 0);
  tItemRec item = box->item;
  int32_t applied = 0;
  tCallerActions actions;
  ASSERT_EQ(ApplyRules(kRuleCreate, box, &item, nullptr, &applied, &actions), 0);
  ASSERT_EQ(applied, 1);
  EXPECT_EQ(actions.move, 1u);
  EXPECT_EQ(ExecuteStandardUserActions(kRuleManual, applied, &actions, box, nullptr, index, &item,
                                       actions.owner),
            0);
  ASSERT_EQ(CloseObj(box, kCloseListNone), 0);
  EXPECT_EQ(Live(boxB_, message), 0);
  EXPECT_EQ(Live(keptDir_, message), 1);
}

}  // namespace

namespace {

// The delete request's two slots: a Delete rule's do-not-deliver refuses the delete (1108), its
// move takes care of the item (moved, not deleted), and a rule of another event lets it go on.
TEST_F(RulesTest, DeleteRulesRefuseOrMoveTheDeletedItem) {
  struct Case {
    const char* subject;
    int result;
    int inBox, kept;
  };
  AddRule("Keep", {{20, 41, "precious", 0, kRuleDelete}}, {{21, ""}});
  AddRule("Save", {{20, 41, "archive", 0, kRuleDelete}}, {{1, "Kept"}});
  ASSERT_EQ(Compile(), 0);
  for (const Case& c : {Case{"precious stone", kDeleteRefused, 1, 0},
                        Case{"archive this", kDeleteHandled, 0, 1},
                        Case{"anything", kDeleteGoesOn, 1, 0}}) {
    SCOPED_TRACE(c.subject);
    const tOLink message = Document(std::string("d") + c.subject, A(), {B()}, {}, {}, c.subject);
    Deliver(message);
    tOCB* box = OpenBox();
    tItemRec item;
    for (int32_t i = 0; ReadNextItem(box, i) == 0; ++i)
      if (box->item.Link() == message.link) item = box->item;
    int32_t fired = 0;
    ASSERT_EQ(DeleteApplyRules(box, item, kRuleDelete, &fired), 0);
    EXPECT_EQ(fired, c.result == kDeleteGoesOn ? 0 : 1);
    EXPECT_EQ(DeleteExecuteRuleActions(box, item), c.result);
    ASSERT_EQ(CloseObj(box, kCloseListNone), 0);
    EXPECT_EQ(Live(boxB_, message), c.inBox);
    EXPECT_EQ(Live(keptDir_, message), c.kept);
  }
}

}  // namespace
