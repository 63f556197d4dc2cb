// The server-control form in the real program, driven by the command-line client: each user's
// desktop holds a stored server-control document; the administrator opens it and sees the
// console's switches as check boxes, sets the replication log's switch by its menu command
// (on, then off whatever its state), and presses the broadcast button with a text, which reaches
// a logged-in user; a user without the right sees the form read-only and changes nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/text/zqstring.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/objtypes.h"
#include "tests/server/clientrun.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

using clientrun::ClientRun;

constexpr char kAdmin[] = "boss";
constexpr char kAdminPassword[] = "boss-pass";
constexpr char kUser[] = "demo";
constexpr char kUserPassword[] = "demo-pass";
constexpr uint16_t kServerControlForm = 58;

// Runs in the making of the post office, on each user's new desktop: the stored form document
// "Server Control" (made as the administrator would make it).
int32_t AddServerControl(tOCB* desktop, int16_t /*volume*/) {
  const tObjServices saved = ObjServices();
  tObjServices objects = saved;
  objects.isAdmin = [] { return 1; };
  SetObjServices(objects);
  uint8_t name[32];
  CtoPstrncpy(name, "Server Control", 31);
  tOCB* parent = desktop;
  tOCB* form = nullptr;
  int32_t index = -1;
  int error = ItemCreate(kObjFormDoc, name, 0, &parent, &index, &form, nullptr,
                         kServerControlForm, nullptr, nullptr, 0);
  SetObjServices(saved);
  if (error == 0) error = CloseObj(form, kCloseListNone);
  return error;
}

class ControlFormRun : public testing::Test {
 protected:
  void SetUp() override {
    office_.secondUser = kAdmin;
    office_.secondPassword = kAdminPassword;
    office_.desktopStep = AddServerControl;
    ASSERT_EQ(office_.Make(), 0);
    port_ = office_.Listen();
    ASSERT_NE(port_, 0);
  }
  ClientRun Form(const std::string& user, const std::string& password,
                 const std::string& changes) const {
    return clientrun::Retried(office_, port_, user, password,
                              "form 'Server Control'" + (changes.empty() ? "" : " " + changes));
  }
  ClientRun AdminForm(const std::string& changes) const {
    return Form(kAdmin, kAdminPassword, changes);
  }

  pofixture::PostOffice office_;
  uint16_t port_ = 0;
};

TEST_F(ControlFormRun, SwitchesAndTheBroadcastButton) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("Next scheduled audit: ", 60)) << server.text();
  // The form shows the switches; the replication log's box (10242) follows its command (10221),
  // set from the form with the value given: on, then off twice (no toggle).
  ClientRun run = AdminForm("");
  ASSERT_EQ(run.status, 0) << run.output << server.text();
  EXPECT_NE(run.output.find("Field 10223: "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Field 10242: 0\n"), std::string::npos) << run.output;
  for (const char* value : {"1", "0", "0"}) {
    SCOPED_TRACE(value);
    run = AdminForm(std::string("10221=") + value);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Changed 10221\n"), std::string::npos) << run.output;
    run = AdminForm("");
    EXPECT_NE(run.output.find(std::string("Field 10242: ") + value + "\n"), std::string::npos)
        << run.output;
  }

  // The broadcast button sends the text of field 1104 to the logged-in user. The administrator
  // presses it until the listener, which leaves at the first broadcast it shows, has left: it may
  // log in late.
  std::atomic<bool> left{false};
  ClientRun listener;
  std::thread listening([&] {
    listener = clientrun::Retried(office_, port_, kUser, kUserPassword, "listen 60");
    left = true;
  });
  for (int tries = 0; tries < 100 && !left; ++tries) {
    const ClientRun pressed = AdminForm("'1104:Fire drill at three' press:10103");
    EXPECT_EQ(pressed.status, 0) << pressed.output;
    EXPECT_NE(pressed.output.find("Pressed 10103\n"), std::string::npos) << pressed.output;
    for (int wait = 0; wait < 5 && !left; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  listening.join();
  EXPECT_EQ(listener.status, 0) << listener.output;
  EXPECT_NE(listener.output.find("Broadcast: Fire drill at three\n"), std::string::npos)
      << listener.output;

  // A user without the server-control right opens the form read-only: he changes nothing
  // (1008) and presses nothing; the console command itself answers him 1029.
  for (const char* change : {"press:10103", "10221=1"}) {
    SCOPED_TRACE(change);
    run = Form(kUser, kUserPassword, change);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("Read-only\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("error 1008"), std::string::npos) << run.output;
  }
  run = clientrun::Retried(office_, port_, kUser, kUserPassword, "control command 10221 1");
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find("error 1029"), std::string::npos) << run.output;
  run = AdminForm("");
  EXPECT_NE(run.output.find("Field 10242: 0\n"), std::string::npos) << run.output;
}

}  // namespace
