// A retrieval test's queue run through the server's own idle pass.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "server/retrieval/retrstream.h"
#include "tests/store/retrieve/retrtest.h"

namespace retrtest {

// Runs the server's idle passes until the session's retrieval queue is empty; the number of
// replies of each pass.
inline std::vector<size_t> DriveServer(const tSessionRec& session, int32_t maxPasses = 100) {
  std::vector<size_t> perPass;
  for (int32_t pass = 0; pass < maxPasses && session.ocbQueue != nullptr; ++pass) {
    const size_t before = Captured().size();
    EXPECT_EQ(engine::DriveRetrievals(), 0);
    perPass.push_back(Captured().size() - before);
  }
  return perPass;
}

}  // namespace retrtest
