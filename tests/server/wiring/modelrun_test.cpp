// A privilege group's model applied from a client, in the real program on a demo post office
// with the administrator "boss" and the group "Staff" (every user its member): the group's model
// folder is made at start-up beside the group's form; the administrator opens it through the
// form's model button, adds a folder to it and closes it; the server opens the progress form
// unasked, whose retrieval applies the model member by member (showing each) to its end
// ("Completed."), and the members' desktops then hold the folder (the administrator's not).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "tests/server/loginclient.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"
#include "tests/transport/porttest.h"

namespace {

constexpr char kModelAdmin[] = "boss";
constexpr char kModelAdminPassword[] = "boss-pass";
constexpr int kModelReqCreate = 13;
constexpr int kModelReqClose = 12;
constexpr int kModelReplyObjData = 8;
constexpr int kModelReplyUnasked = 60;  // an open the client did not ask for
constexpr int kModelListedName = 24;    // a classic listing entry's name (length-prefixed)
constexpr uint16_t kModelClassicListings = 4;  // a client of kind 4 takes classic entries
constexpr uint8_t kModelFolderType = 2;
constexpr int16_t kModelButton = 1;
// A second member, after the administrator in the directory: the model reaches it in a step of
// the progress form's retrieval, not at the close.
constexpr char kModelMember[] = "member";
constexpr char kModelMemberPassword[] = "member-pass";  // the group form's button that opens the group's model

class ModelRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVPBegin(nullptr), 0);
    office_.secondUser = kModelAdmin;
    office_.secondPassword = kModelAdminPassword;
    office_.blockGroup = "Staff";
    office_.moreUsers = {{kModelMember, kModelMemberPassword}};
    office_.everyoneInGroup = true;
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(office_.Make(), 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
  }
  void TearDown() override { porttest::Lines quiet; }

  // A logged-in session of the user (a session a client has just left may still be resetting):
  // null, and why, when none could be had.
  std::unique_ptr<loginclient::Client> Session(const char* user, const char* password,
                                               std::string* why) const {
    for (int tries = 0; tries < 40; ++tries) {
      auto client = std::make_unique<loginclient::Client>(port_);
      tReplyData reply;
      if (client->Up()) {
        const int login = client->Login(user, password, &reply, kModelClassicListings);
        if (login == 0) return client;
        *why = "login " + std::to_string(login);
      } else {
        *why = "no session";
      }
      client.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return nullptr;
  }

  static int16_t Open(loginclient::Client& client, int16_t container, int16_t index,
                      std::string* why) {
    return client.OpenItem(container, index, 0, why);
  }

  // The listing of the open object up to its end mark: entry name -> index. False when the end
  // did not come.
  static bool Listing(loginclient::Client& client, int16_t objID,
                      std::map<std::string, int16_t>* entries) {
    for (;;) {
      uint8_t record[kQVPRecordSize] = {};
      const int16_t kind = client.NextObjData(objID, record);
      if (kind < 0) return false;
      if (kind == ObjData::kKindEnd) return true;
      if (kind != ObjData::kKindListing) continue;
      const uint8_t* name = record + kModelListedName;
      (*entries)[std::string(reinterpret_cast<const char*>(name + 1), std::min<size_t>(name[0], 31))] =
          int16_t(ZQGetLE16(record + ObjData::kIndex));
    }
  }

  // Opens the named entry of the open container, its listing or data read to the end: the id,
  // or -1 and why.
  static int16_t OpenNamed(loginclient::Client& client, int16_t container,
                           const std::map<std::string, int16_t>& entries, const std::string& name,
                           std::string* why) {
    const auto found = entries.find(name);
    if (found == entries.end()) return *why = "no entry " + name, -1;
    return Open(client, container, found->second, why);
  }

  pofixture::PostOffice office_;
  porttest::PortTypes types_;
  uint16_t port_ = 0;
};

TEST_F(ModelRun, AModelFolderClosedAfterAnItemWasAddedAppliesTheModelThroughItsProgressForm) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  EXPECT_EQ(server.text().find("Unable to create model"), std::string::npos) << server.text();
  std::string why;
  std::unique_ptr<loginclient::Client> admin = Session(kModelAdmin, kModelAdminPassword, &why);
  ASSERT_NE(admin, nullptr) << why << server.text();
  // The desktop, the groups' folder, the group's form, and through its button the model.
  const int16_t desktop = Open(*admin, 0, -1, &why);
  ASSERT_GE(desktop, 0) << why << server.text();
  std::map<std::string, int16_t> entries;
  ASSERT_TRUE(Listing(*admin, desktop, &entries));
  const int16_t groups = OpenNamed(*admin, desktop, entries, "Privilege Groups", &why);
  ASSERT_GE(groups, 0) << why << server.text();
  entries.clear();
  ASSERT_TRUE(Listing(*admin, groups, &entries));
  const int16_t form = OpenNamed(*admin, groups, entries, "Staff", &why);
  ASSERT_GE(form, 0) << why << server.text();
  const int16_t model = Open(*admin, form, kModelButton, &why);
  ASSERT_GE(model, 0) << why << server.text();
  entries.clear();
  ASSERT_TRUE(Listing(*admin, model, &entries));
  EXPECT_TRUE(entries.empty()) << entries.size() << " entries in a new model";
  // A folder added to the model.
  uint8_t create[kQVPRecordSize] = {};
  create[0] = kModelFolderType;
  const char kFolder[] = "Projects";
  create[2] = uint8_t(std::strlen(kFolder));
  std::memcpy(create + 3, kFolder, std::strlen(kFolder));
  ZQPutLE16(create + 26, 77);
  ZQPutLE16(create + 46, uint16_t(model));
  uint8_t created[kQVPRecordSize] = {};
  ASSERT_EQ(admin->Exchange(kModelReqCreate, create, created), kModelReqCreate);
  ASSERT_EQ(ZQGetLE16(created + CreateReply::kResult), 0) << server.text();
  // Closed: the progress form comes unasked (before the close's answer), and its retrieval runs
  // the model to its end.
  uint8_t close[kQVPRecordSize] = {};
  ZQPutLE16(close, uint16_t(model));
  ASSERT_TRUE(admin->Send(kModelReqClose, close));
  int16_t progress = -1;
  std::string fields;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (bool ended = false; !ended;) {
    uint8_t record[kQVPRecordSize] = {};
    const int code = admin->Next(record);
    ASSERT_TRUE(code != 0 && std::chrono::steady_clock::now() < deadline)
        << "no end of the progress form" << server.text();
    if (code == kModelReplyUnasked && progress < 0) {
      ASSERT_EQ(ZQGetLE16(record + ObjOpenReply::kResult), 0);
      progress = int16_t(ZQGetLE16(record + ObjOpenReply::kObjID));
      continue;
    }
    if (code != kModelReplyObjData || progress < 0 ||
        int16_t(ZQGetLE16(record + ObjData::kObjID)) != progress)
      continue;
    ended = int16_t(ZQGetLE16(record + ObjData::kDataType)) == ObjData::kKindEnd;
    fields.append(reinterpret_cast<const char*>(record), kQVPRecordSize);
  }
  // The form showed the member the step applied the model to, then the end.
  const size_t shown = fields.find(kModelMember);
  EXPECT_NE(shown, std::string::npos) << server.text();
  EXPECT_GT(fields.find("Completed."), shown) << server.text();
  admin->Logout();
  // Both members' desktops hold the model's folder; the administrator's does not.
  const std::pair<const char*, const char*> people[] = {
      {kDemoUserDefault, kDemoPasswordDefault}, {kModelMember, kModelMemberPassword},
      {kModelAdmin, kModelAdminPassword}};
  for (const auto& [user, password] : people) {
    std::unique_ptr<loginclient::Client> member = Session(user, password, &why);
    ASSERT_NE(member, nullptr) << user << ": " << why << server.text();
    const int16_t memberDesktop = Open(*member, 0, -1, &why);
    ASSERT_GE(memberDesktop, 0) << why << server.text();
    entries.clear();
    ASSERT_TRUE(Listing(*member, memberDesktop, &entries));
    EXPECT_EQ(entries.count(kFolder), user == kModelAdmin ? 0u : 1u) << user << server.text();
    member->Logout();
  }
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(20), 0) << server.text();
}

}  // namespace
