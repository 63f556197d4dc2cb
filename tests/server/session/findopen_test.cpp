// FindOpen: the open list is searched before the retrieval queue, the first match wins, and an
// id that is open nowhere (or no session) finds nothing with the flag reading 1. FindOpenFID:
// the queue before the open list, by volume, folder, exact name and type. FindObjID: the desktop
// for id 0, and the refusals that need no item read.
#include "server/session/findopen.h"

#include <gtest/gtest.h>

#include "seams/server/engineseam.h"
#include "store/io/openobj.h"
#include "store/record/objtypes.h"
#include "base/text/zqstring.h"

namespace {

TEST(FindOpen, OpenListBeforeTheRetrievalQueue) {
  tOCB open[3], queued[2];
  const int32_t openIDs[] = {4, 7, 4};
  const int32_t queuedIDs[] = {7, 9};
  for (int i = 0; i < 3; ++i) {
    open[i].clientObjID = openIDs[i];
    open[i].next = i + 1 < 3 ? &open[i + 1] : nullptr;
  }
  for (int i = 0; i < 2; ++i) {
    queued[i].clientObjID = queuedIDs[i];
    queued[i].next = i + 1 < 2 ? &queued[i + 1] : nullptr;
  }
  tSessionRec session;
  session.openList = &open[0];
  session.ocbQueue = &queued[0];
  tSessionRec* saved = sgd;
  sgd = &session;
  struct Case {
    int32_t id;
    tOCB* found;
    int32_t where;
  } cases[] = {{4, &open[0], 0}, {7, &open[1], 0}, {9, &queued[1], 1}, {-9, nullptr, 1},
               {0, nullptr, 1}};
  for (const Case& c : cases) {
    int32_t where = -1;
    EXPECT_EQ(FindOpen(c.id, &where), c.found) << c.id;
    EXPECT_EQ(where, c.where) << c.id;
  }
  EXPECT_EQ(FindOpen(9, nullptr), &queued[1]);
  sgd = nullptr;
  int32_t where = -1;
  EXPECT_EQ(FindOpen(4, &where), nullptr);
  EXPECT_EQ(where, 1);
  sgd = saved;
}

TEST(FindOpenFID, QueueBeforeOpenListByExactLinkAndType) {
  auto link = [](int16_t volume, int32_t dirID, const char* name, uint16_t type) {
    tOLink l{};
    l.link.volume = volume;
    l.link.dirID = dirID;
    CtoPstrcpy(l.link.name, name);
    l.type = type;
    return l;
  };
  _OFR a, b, c;
  a.link = link(1, 50, "M1", kObjMessage);
  b.link = link(1, 50, "M1", kObjMessage);
  c.link = link(1, 50, "m1", kObjMessage);
  tOCB open[3], queued[2];
  open[0].ofr = &a;
  open[1].ofr = &c;
  open[2].ofr = nullptr;
  queued[0].ofr = nullptr;
  queued[1].ofr = &b;
  for (int i = 0; i < 2; ++i) open[i].next = &open[i + 1];
  queued[0].next = &queued[1];
  tSessionRec session;
  session.openList = &open[0];
  session.ocbQueue = &queued[0];
  tSessionRec* saved = sgd;
  sgd = &session;
  struct Case {
    tOLink wanted;
    tOCB* found;
    int32_t where;
  } cases[] = {
      {link(1, 50, "M1", kObjMessage), &queued[1], 1},  // the queue first
      {link(1, 50, "m1", kObjMessage), &open[1], 0},    // names compare exactly
      {link(1, 50, "M1", kObjText), nullptr, 0},        // the type must match
      {link(2, 50, "M1", kObjMessage), nullptr, 0},
      {link(1, 51, "M1", kObjMessage), nullptr, 0},
  };
  for (const Case& k : cases) {
    int32_t where = -1;
    EXPECT_EQ(FindOpenFID(k.wanted, &where), k.found);
    EXPECT_EQ(where, k.where);
  }
  sgd = saved;
}

TEST(FindObjID, DesktopAndRefusals) {
  tOCB dir, form, loose, orphan, search, child;
  dir.objType = kObjDirList;
  dir.clientObjID = 11;
  form.objType = kObjForm;
  form.clientObjID = 12;
  loose.objType = kObjMessage;
  loose.clientObjID = 13;  // no parent
  search.objType = kObjSearch;
  search.clientObjID = 14;
  search.access = 0x1234;
  child.objType = kObjMessage;
  child.clientObjID = 15;
  child.parent = &search;
  child.itemIndex = 3;
  orphan.objType = kObjMessage;
  orphan.clientObjID = 16;
  orphan.parent = &search;
  orphan.itemIndex = -1;
  tOCB* all[] = {&dir, &form, &loose, &search, &child, &orphan};
  for (int i = 0; i + 1 < 6; ++i) all[i]->next = all[i + 1];
  tSessionRec session;
  session.openList = all[0];
  session.userVolume = 1;
  session.userDirID = 77;
  tSessionRec* saved = sgd;
  sgd = &session;
  struct Case {
    int32_t id;
    int32_t index;
    int result;
    tOCB* container;
    int32_t indexAfter;
  } cases[] = {
      {99, -1, 1005, nullptr, -1},   // nothing open with the id
      {11, -1, 1014, &dir, -1},      // a Directory object itself
      {12, 3, 1014, &form, 3},       // a press on a form's button
      {13, -1, 1005, nullptr, -1},   // the object itself, without a parent
      {16, -1, 1005, nullptr, -1},   // a negative index in the parent
      {14, 2, 1030, nullptr, 2},     // a search without a hit source
      {15, -1, 1030, nullptr, 3},    // the object itself: its index in its parent
  };
  for (const Case& k : cases) {
    int32_t index = k.index;
    tOLink link{};
    tOCB* container = nullptr;
    uint32_t access = 0;
    EXPECT_EQ(FindObjID(k.id, &index, &link, &container, &access), k.result) << k.id;
    EXPECT_EQ(container, k.container) << k.id;
    EXPECT_EQ(index, k.indexAfter) << k.id;
  }
  // Id 0: the user's desktop, no container, index and access word left as they were.
  int32_t index = 5;
  tOLink link{};
  tOCB* container = &dir;
  uint32_t access = 0x77;
  EXPECT_EQ(FindObjID(0, &index, &link, &container, &access), 0);
  EXPECT_EQ(container, nullptr);
  EXPECT_EQ(index, 5);
  EXPECT_EQ(access, 0x77u);
  EXPECT_EQ(link.link.volume, 1);
  EXPECT_EQ(link.link.dirID, 77);
  EXPECT_EQ(link.type, kObjDeskTop);
  sgd = saved;
}

}  // namespace
