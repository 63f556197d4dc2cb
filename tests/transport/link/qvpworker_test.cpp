// The transports' worker callback before the transports exist: every kind answers 0 and the
// request is left as it was, inline and through the dispatcher.
#include <gtest/gtest.h>

#include "task/zqworker.h"
#include "transport/link/qvpworker.h"

namespace {

TEST(QVPWorker, EveryKindAnswersZeroAndChangesNothing) {
  const uint32_t kinds[] = {kQVPWorkLookup, kQVPWorkConnected, kQVPWorkDial, kQVPWorkHangUp, 0,
                            77};
  static const char kHost[] = "mail.example.org";
  for (size_t i = 0; i < std::size(kinds); ++i) {
    SCOPED_TRACE(i);
    tZQWorkerReq r;
    oswInitReq(&r);
    r.command = kinds[i];
    r.params[0] = reinterpret_cast<uintptr_t>(kHost);
    r.params[1] = 0x12345678u;
    EXPECT_EQ(qvpWorker(&r), 0u);
    EXPECT_EQ(oswDispatchIO(&r, qvpWorker, 1), 0u);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.params[0], reinterpret_cast<uintptr_t>(kHost));
    EXPECT_EQ(r.params[1], 0x12345678u);
  }
}

}  // namespace
