// The ground of the engine tests that drive the server's side of a session in this process: a
// client link and a server link joined by an in-process pipe pair, a session record on the server
// end made the current session, and the reply path installed. A fixture derives from it and calls
// OpenPipeSession() in its SetUp (under ASSERT_NO_FATAL_FAILURE) and ClosePipeSession() in its
// TearDown, after restoring its own state.
#pragma once

#include <gtest/gtest.h>

#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "server/session/reply.h"
#include "tests/transport/porttest.h"
#include "transport/link/connreq.h"
#include "transport/port/portapi.h"
#include "transport/port/portglue.h"
#include "transport/link/qvpevents.h"

namespace pipesession {

class PipeSessionTest : public ::testing::Test {
 protected:
  // Opens both links and joins them; the server end speaks two-way to a current client.
  void OpenPipeSession() {
    ASSERT_EQ(QVPBegin(nullptr), 0);
    ASSERT_EQ(QVPOpen(&client_, 0, "", nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
    ASSERT_EQ(QVPOpen(&server_, 0, "", nullptr, nullptr, nullptr, nullptr, nullptr, 1), 0);
    ASSERT_EQ(QVPConnectPipes(client_, server_, gProtocolVersion), 0);
    QVPSetClientVersion(server_, kQVPCurrentVersion);
    QVPTwoWay(server_, 1);
    session_.qvpLink = server_;
    savedSession_ = sgd;
    sgd = &session_;
    InstallReplyPath();
  }
  // Undoes OpenPipeSession (a client link a test closed itself is set to 0).
  void ClosePipeSession() {
    EngineSetReplyProc(nullptr);
    sgd = savedSession_;
    porttest::Lines quiet;
    if (client_ != 0) (void)QVPDispose(client_);
    (void)QVPDispose(server_);
    // Opening a link reads the event switch (off here); other suites expect the default.
    QVPSetEventGeneration(true);
  }

  porttest::PortTypes types_;
  tLinkCB client_ = 0, server_ = 0;
  tSessionRec session_;
  tSessionRec* savedSession_ = nullptr;
};

}  // namespace pipesession
