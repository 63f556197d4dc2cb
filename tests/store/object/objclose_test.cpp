// Saving and closing: who writes a record with a data editor, the form actions and the special
// processing after a close, a window-information change, the change event of a saved object,
// and the session's memory bill of shared opens.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "postoffice/report/events.h"
#include "postoffice/report/sessreq.h"
#include "pstrings.h"
#include "store/object/objclose.h"
#include "store/io/objio.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/io/openobj.h"
#include "store/io/qvmem.h"
#include "store/record/storeerrors.h"
#include "formrecs.h"
#include "storepo.h"

namespace {

class ObjCloseTest : public storepo::StorePOTest {
 protected:
  void TearDown() override {
    SetStoreMemoryHooks(tStoreMemoryHooks{});
    StorePOTest::TearDown();
  }
  // A new object of the type in the container, open and linked to it as its item.
  tOCB* Child(tOCB* parent, const std::string& name, uint16_t type, uint32_t kind = 0) {
    tOLink link = Link(parent->ofr->link.link.dirID, name, type);
    tOCB* ocb = nullptr;
    int32_t index = -1;
    parent->item.Clear();
    parent->item.SetName(PStr(name).b);
    EXPECT_EQ(ObjCreate(&link, parent, &ocb, &index, 0, kind), 0);
    if (ocb != nullptr) {
      LinkOCB(ocb, parent);
      ocb->itemIndex = index;
      ocb->ofr->itemStale = 1;  // as a create request leaves it: the item follows the object
    }
    return ocb;
  }
};

TEST_F(ObjCloseTest, OnlyTheDataEditorWrites) {
  tOCB* box = Container("Box");
  tOCB* editor = Child(box, "Msg", kObjMessage);
  ASSERT_NE(editor, nullptr);
  ASSERT_EQ(FlushData(editor, nullptr, nullptr), 0);
  tOLink link = editor->ofr->link;
  tOCB* reader = nullptr;
  ASSERT_EQ(ObjOpen(&link, &reader, fsRead, 0, 0), 0);
  _OFR* r = editor->ofr;
  r->dataEditor = editor;
  r->Doc()->SetSubject(PStr("changed").b);
  r->dirty = 1;
  EXPECT_EQ(CloseObj(reader, kCloseListNone), 0);
  EXPECT_EQ(r->dirty, 1);  // not the editor: nothing written
  // The editor holding the save back (its body waits for its style) does not write either.
  r->saveHeldBack = 1;
  tOCB* again = nullptr;
  link = r->link;
  ASSERT_EQ(ObjOpen(&link, &again, fsRead, 0, 0), 0);
  EXPECT_EQ(CloseOCB(editor, kCloseListNone, 1, kCloseSave, 0), 0);
  EXPECT_EQ(again->ofr->dirty, 1);
  again->ofr->saveHeldBack = 0;
  again->ofr->dataEditor = nullptr;
  EXPECT_EQ(CloseObj(again, kCloseListNone), 0);  // now written
  link = Link(box->ofr->link.link.dirID, "Msg", kObjMessage);
  ASSERT_EQ(ObjOpen(&link, &again, fsRead, 0, 0), 0);
  EXPECT_EQ(P(again->ofr->Doc()->Subject()), "changed");
  EXPECT_EQ(CloseObj(again, kCloseListNone), 0);
  EXPECT_EQ(CloseObj(box, kCloseListNone), 0);
}

int gActionCalls = 0;
int gActionSaving = -1;
int gSpecialCalls = 0;

// A container or message closed without its data read into memory is an ordinary close: no
// buffer-integrity report, even at the debug level that reports damaged buffers.
TEST_F(ObjCloseTest, ClosingWithoutDataInMemoryReportsNothing) {
  const int32_t savedDbg = dbg;
  dbg = 2;
  formrecs::ConsoleCapture console;
  tOCB* folder = Container("Quiet");
  ASSERT_NE(folder, nullptr);
  tOCB* message = Child(folder, "Note", kObjDocument);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(CloseOCB(message, kCloseListNone, 1, kCloseSave, 0), 0);
  EXPECT_EQ(CloseOCB(folder, kCloseListNone, 1, kCloseSave, 0), 0);
  dbg = savedDbg;
  EXPECT_EQ(console.text.find("SM integrity error"), std::string::npos) << console.text;
}

TEST_F(ObjCloseTest, FormActionsAndSpecialProcessing) {
  gActionCalls = gSpecialCalls = 0;
  RegisterCloseFormAction(2000, [](tOCB*, int32_t saving, int32_t, int32_t extra) {
    ++gActionCalls;
    gActionSaving = saving;
    return extra;  // the action's result is the close's answer
  });
  RegisterSpecialForm(65, [](uint16_t, const tItemRec&) {
    ++gSpecialCalls;
    return 1234;
  });
  RegisterSpecialForm(118, [](uint16_t, const tItemRec&) {
    ++gSpecialCalls;
    return 99;  // not the answer of form 118
  });
  tOCB* box = Container("Box");
  tOCB* plain = Child(box, "Plain", kObjDocument, 2000);
  plain->ofr->dirty = 1;
  EXPECT_EQ(CloseOCB(plain, kCloseListNone, 1, kCloseSave, 77), 77);
  EXPECT_EQ(gActionCalls, 1);
  EXPECT_EQ(gActionSaving, 1);

  // Form 65 needs the administrator: refused, though the save stands.
  tOCB* group = Child(box, "Group", kObjDocument, 65);
  group->ofr->Doc()->SetSubject(PStr("members").b);
  group->ofr->dirty = 1;
  EXPECT_EQ(CloseObj(group, kCloseListNone), kObjNotAdmin);
  EXPECT_EQ(gSpecialCalls, 0);
  tOLink link = Link(box->ofr->link.link.dirID, "Group", kObjDocument);
  tOCB* check = nullptr;
  ASSERT_EQ(ObjOpen(&link, &check, fsRead, 0, 0), 0);
  EXPECT_EQ(P(check->ofr->Doc()->Subject()), "members");
  EXPECT_EQ(CloseObj(check, kCloseListNone), 0);
  tObjServices services;
  services.isAdmin = [] { return 1; };
  SetObjServices(services);
  group = Child(box, "Group2", kObjDocument, 65);
  group->ofr->dirty = 1;
  EXPECT_EQ(CloseObj(group, kCloseListNone), 1234);
  EXPECT_EQ(gSpecialCalls, 1);
  // Form 118 is anybody's, and its result is not the close's.
  tOCB* list = Child(box, "List", kObjDocument, 118);
  list->ofr->dirty = 1;
  EXPECT_EQ(CloseObj(list, kCloseListNone), 0);
  EXPECT_EQ(gSpecialCalls, 2);
  // An unchanged form that is not new: nothing runs.
  link = Link(box->ofr->link.link.dirID, "List", kObjDocument);
  ASSERT_EQ(ObjOpen(&link, &list, fsRead, 0, 0), 0);
  EXPECT_EQ(CloseObj(list, kCloseListNone), 0);
  EXPECT_EQ(gSpecialCalls, 2);
  // Changed but opened by its link alone, without its container: saved, not processed.
  ASSERT_EQ(ObjOpen(&link, &list, fsReadWrite, 0, 0), 0);
  list->ofr->Doc()->SetSubject(PStr("edited").b);
  list->ofr->dirty = 1;
  EXPECT_EQ(CloseObj(list, kCloseListNone), 0);
  EXPECT_EQ(gSpecialCalls, 2);
  ASSERT_EQ(ObjOpen(&link, &check, fsRead, 0, 0), 0);
  EXPECT_EQ(P(check->ofr->Doc()->Subject()), "edited");
  EXPECT_EQ(CloseObj(check, kCloseListNone), 0);
  EXPECT_EQ(CloseObj(box, kCloseListNone), 0);
}

int gHistories = 0;

// Window information alone (dirty mark 2): written and its item rebuilt, but no history record
// and, in a conference, no new sequence number; a change of contents draws one.
TEST_F(ObjCloseTest, WindowInformationAloneDrawsNoSequence) {
  gHistories = 0;
  tObjServices services;
  services.appendHistory = [](tOCB*, int16_t action) {
    if (action == 11) ++gHistories;
    return 0;
  };
  SetObjServices(services);
  tSessionRec session;
  sgd = &session;
  tOCB* conference = Container("Conf", kObjConf);
  tOCB* document = Child(conference, "Doc", kObjDocument);
  ASSERT_NE(document, nullptr);
  document->state |= kOCBHistory;
  ASSERT_EQ(FlushData(document, nullptr, nullptr), 0);
  tItemRec item;
  ASSERT_EQ(ReadItem(*conference->ofr, 0, &item), 0);
  const uint32_t sequence = item.Sequence();
  gHistories = 0;  // the first save was a change of contents

  document->ofr->dirty = 2;
  document->ofr->itemStale = 1;
  ASSERT_EQ(FlushData(document, nullptr, &item), 0);
  EXPECT_EQ(item.Sequence(), sequence);
  EXPECT_EQ(gHistories, 0);
  document->ofr->dirty = 1;
  document->ofr->itemStale = 1;
  ASSERT_EQ(FlushData(document, nullptr, &item), 0);
  EXPECT_NE(item.Sequence(), sequence);
  EXPECT_EQ(gHistories, 1);
  tItemRec stored;
  ASSERT_EQ(GetParentItemRec(document, &stored), 0);
  EXPECT_EQ(stored.Sequence(), item.Sequence());
  EXPECT_EQ(CloseObj(document, kCloseListNone), 0);
  EXPECT_EQ(CloseObj(conference, kCloseListNone), 0);
  sgd = nullptr;
}

// A saved object's change event reaches the sessions registered for its change-notice key.
TEST_F(ObjCloseTest, SavingRaisesTheChangeEvent) {
  ASSERT_EQ(esInit(8), 0);
  tSessionRec watcher;
  tSessReqKernel kernel;
  kernel.wake = [](uint32_t, uint32_t) {};
  SessReqSetKernel(kernel);
  tOCB* box = Container("Box");
  tOCB* message = Child(box, "Msg", kObjMessage);
  uint8_t key[4];
  ZQPutLE32(key, CalcLinkCRC(message->ofr->link.link));
  ASSERT_EQ(esRegisterEvent(&watcher, kEventFileChanged, key, 4), 0);
  message->ofr->dirty = 1;
  EXPECT_EQ(CloseObj(message, kCloseListNone), 0);
  tTaskMsg* notice = TakeTaskMsg(&watcher);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->code, kSessReqFileChanged);
  DisposeTaskMsg(notice);
  EXPECT_EQ(TakeTaskMsg(&watcher), nullptr);
  esSessionCancel(&watcher);
  SessReqSetKernel(tSessReqKernel{});
  EXPECT_EQ(CloseObj(box, kCloseListNone), 0);
}

// Each open bills the session for its OCB and its share of the record; the closes credit it all.
TEST_F(ObjCloseTest, SharedOpensAreBilledAndCredited) {
  InstallSessionMemoryBilling();
  tOCB* box = Container("Box");
  const tOLink link = box->ofr->link;
  ASSERT_EQ(CloseObj(box, kCloseListNone), 0);
  tSessionRec session;
  session.memLimit = 1 << 20;
  sgd = &session;
  tOLink l1 = link, l2 = link;
  tOCB* first = nullptr;
  tOCB* second = nullptr;
  ASSERT_EQ(ObjOpen(&l1, &first, fsRead, 0, 0), 0);
  const int32_t one = session.memBilled;
  EXPECT_GT(one, 0);
  ASSERT_EQ(ObjOpen(&l2, &second, fsRead, 0, 0), 0);
  EXPECT_EQ(session.memBilled, 2 * one);
  EXPECT_EQ(CloseObj(second, kCloseListNone), 0);
  EXPECT_EQ(session.memBilled, one);
  EXPECT_EQ(CloseObj(first, kCloseListNone), 0);
  EXPECT_EQ(session.memBilled, 0);
  // A session at its limit opens nothing, and nothing stays billed.
  session.memLimit = one;
  tOCB* refused = nullptr;
  EXPECT_EQ(ObjOpen(&l1, &refused, fsRead, 0, 0), kStoreSessionMemory);
  EXPECT_EQ(session.memBilled, 0);
  EXPECT_EQ(NumOFR, 0u);
  sgd = nullptr;
}

}  // namespace
