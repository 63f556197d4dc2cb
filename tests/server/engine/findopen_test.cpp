// FindOpen: the open list is searched before the retrieval queue, the first match wins, and an
// id that is open nowhere (or no session) finds nothing with the flag reading 1.
#include "server/engine/findopen.h"

#include <gtest/gtest.h>

#include "seams/server/engineseam.h"
#include "store/io/openobj.h"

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

}  // namespace
