// What retrievals send, in the real program, on a post office with the mail list "Team" (the
// administrator and the demo user) and the privilege group "Staff":
// - the names of a message to the list: opened by the user's own single-user server replicating
//   as a gateway, with the gateway bit, its To part names each of the list's members once (more
//   than one reply holds: a name that does not fit is given back to the list's walk) and not the
//   list; opened by an ordinary client, the list's own name;
// - the administrator's desktop listing: the privilege groups' folder the configuration loader
//   found is listed with its class.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "seams/server/engineseam.h"
#include "tests/server/clientrun.h"
#include "tests/server/loginclient.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"
#include "tests/transport/porttest.h"

namespace {

constexpr char kListAdmin[] = "boss";
constexpr char kListAdminPassword[] = "boss-pass";
constexpr int kReqRetrieve = 66;
constexpr int kReplyObjData = 8;
constexpr int16_t kOpenMailbox = 1;  // object id 1, index 1: the user's mailbox
constexpr int16_t kPartToNames = 4;
constexpr int16_t kDesktopContainer = 0;  // container 0, index -1: the desktop itself
constexpr int16_t kDesktopItself = -1;
constexpr int kListedClass = 9;         // a listing entry's class byte
constexpr int kListedName = 24;         // its name (length-prefixed)
constexpr uint8_t kClassGroups = 9;
// A client of kind 4, which takes listings as classic entries (class byte, name) and not as
// form records.
constexpr uint16_t kClassicListings = 4;
constexpr uint16_t kAttrGateway = 0x0080;
constexpr uint16_t kAttrNoRetrieval = 0x0008;  // the object's data waits for request 66

// The list's members beside the administrator and the demo user: more than one reply of names.
constexpr int kMoreMembers = 60;
int gToReplies = 0;  // the To replies of the last retrieval read
std::string MemberName(int i) { return "member" + std::string(i < 10 ? "0" : "") + std::to_string(i); }

class RetrievalRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVPBegin(nullptr), 0);
    office_.secondUser = kListAdmin;
    office_.secondPassword = kListAdminPassword;
    office_.mailList = "Team";
    office_.mailListMembers = {kListAdmin, kDemoUserDefault};
    for (int i = 1; i <= kMoreMembers; ++i) {
      office_.moreUsers.emplace_back(MemberName(i), "member-pass");
      office_.mailListMembers.push_back(MemberName(i));
    }
    office_.blockGroup = "Staff";
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(office_.Make(), 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
  }
  void TearDown() override { porttest::Lines quiet; }

  // A connection that is up (a session a client has just left may still be resetting).
  std::unique_ptr<loginclient::Client> Connect() const {
    for (int tries = 0; tries < 40; ++tries) {
      auto client = std::make_unique<loginclient::Client>(port_);
      if (client->Up()) return client;
      client.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return nullptr;
  }

  // Request 63 on the link: item `index` of the open object `container`, with the attributes.
  // The opened object's id, or -1 and the result in *why when the open was refused.
  static int16_t Open(loginclient::Client& client, int16_t container, int16_t index,
                      uint16_t attrs, std::string* why) {
    return client.OpenItem(container, index, attrs, why);
  }

  // The bytes of every To record of the object's retrieval; false when its end did not come.
  static bool ToNames(loginclient::Client& client, int16_t objID, std::string* names) {
    gToReplies = 0;
    for (;;) {
      uint8_t record[kQVPRecordSize] = {};
      const int16_t kind = client.NextObjData(objID, record);
      if (kind < 0) return false;
      if (kind == ObjData::kKindEnd) return true;
      if (kind == kPartToNames)
        ++gToReplies, names->append(reinterpret_cast<const char*>(record + ObjData::kData),
                      kQVPRecordSize - ObjData::kData);
    }
  }

  // Starts the retrieval of the open object again from its beginning (request 66, operation 1):
  // false when it was refused or no answer came.
  static bool Restart(loginclient::Client& client, int16_t objID) {
    uint8_t request[kQVPRecordSize] = {};
    ZQPutLE16(request, uint16_t(objID));
    ZQPutLE16(request + 2, 1);
    uint8_t started[kQVPRecordSize] = {};
    return client.Exchange(kReqRetrieve, request, started) == kReqRetrieve &&
           ZQGetLE16(started) == 0;
  }

  // A session of the administrator: null (and why) when it could not log in.
  std::unique_ptr<loginclient::Client> AdminSession(uint16_t loginFlags, std::string* why) const {
    std::unique_ptr<loginclient::Client> client = Connect();
    if (client == nullptr) return *why = "no session", nullptr;
    tReplyData reply;
    const int login = client->Login(kListAdmin, kListAdminPassword, &reply, loginFlags);
    if (login != 0) return *why = "login " + std::to_string(login), nullptr;
    return client;
  }

  // The To names of the administrator's message at the mailbox index, opened by a login with
  // the login flags and the open attributes; false (and why) when a step failed.
  bool NamesAs(uint16_t loginFlags, uint16_t attrs, const std::string& index, std::string* names,
               std::string* why) const {
    const std::unique_ptr<loginclient::Client> client = AdminSession(loginFlags, why);
    if (client == nullptr) return false;
    const int16_t mailbox = Open(*client, kOpenMailbox, kOpenMailbox, 0, why);
    if (mailbox < 0) return false;
    // Opened without its retrieval, which then starts from the beginning: whatever comes of it
    // follows the answer to the start.
    const int16_t message =
        Open(*client, mailbox, int16_t(std::stoi(index)), attrs | kAttrNoRetrieval, why);
    if (message < 0) return false;
    if (!Restart(*client, message)) return *why = "retrieval not started", false;
    if (!ToNames(*client, message, names)) return *why = "no end of the message", false;
    return true;
  }

  pofixture::PostOffice office_;
  porttest::PortTypes types_;
  uint16_t port_ = 0;
};

// The index of the listed message whose line holds the text ("    3* Sender - Subject").
std::string ListedIndex(const std::string& listing, const std::string& text) {
  const size_t at = listing.find(text);
  if (at == std::string::npos) return "";
  const size_t newline = listing.rfind('\n', at);
  const size_t start = listing.find_first_not_of(' ', newline == std::string::npos ? 0 : newline + 1);
  return listing.substr(start, listing.find_first_of(" *", start) - start);
}

bool Holds(const std::string& bytes, const std::string& text) {
  return bytes.find(text) != std::string::npos;
}

int Occurrences(const std::string& bytes, const std::string& text) {
  int count = 0;
  for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1))
    ++count;
  return count;
}

TEST_F(RetrievalRun, AGatewaysRetrievalNamesTheListsMembersInPlaceOfTheList) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  const clientrun::ClientRun sent =
      clientrun::Retried(office_, port_, kDemoUserDefault, kDemoPasswordDefault,
                         "send --to Team --subject Listed-names");
  ASSERT_EQ(sent.status, 0) << sent.output << server.text();
  std::string index;
  for (int tries = 0; tries < 100 && index.empty(); ++tries) {
    const clientrun::ClientRun listed =
        clientrun::Retried(office_, port_, kListAdmin, kListAdminPassword, "list");
    index = ListedIndex(listed.output, "Listed-names");
    if (index.empty()) server.Pump(100);
  }
  ASSERT_FALSE(index.empty()) << server.text();

  // The user's single-user server replicating with this one, as a gateway: the members, not the
  // list.
  std::string expanded, why;
  ASSERT_TRUE(NamesAs(uint16_t(kClientKindHomeReplica) | kLoginFlagRemoteGateway, kAttrGateway, index,
                      &expanded, &why))
      << why << server.text();
  EXPECT_EQ(Occurrences(expanded, kListAdmin), 1) << expanded << server.text();
  EXPECT_EQ(Occurrences(expanded, kDemoUserDefault), 1) << expanded;
  for (int i = 1; i <= kMoreMembers; ++i)
    EXPECT_EQ(Occurrences(expanded, MemberName(i)), 1) << MemberName(i);
  EXPECT_FALSE(Holds(expanded, "Team")) << expanded;
  EXPECT_GT(gToReplies, 1) << "the names fit one reply";
  // An ordinary client: the list as it was addressed.
  std::string plain;
  ASSERT_TRUE(NamesAs(kLoginFlagWindows, 0, index, &plain, &why)) << why << server.text();
  EXPECT_TRUE(Holds(plain, "Team")) << plain;
  EXPECT_FALSE(Holds(plain, kListAdmin)) << plain;
  // Both sessions ended; the list opened for the first was closed with its message (the server
  // ends without a report of an object left open).
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(20), 0) << server.text();
}

// The desktop's listing names the privilege groups' folder with the class of the server's
// groups folder, and no other entry with it.
TEST_F(RetrievalRun, TheAdministratorsDesktopListsTheGroupsFolderWithItsClass) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  std::string why;
  const std::unique_ptr<loginclient::Client> client = AdminSession(kClassicListings, &why);
  ASSERT_NE(client, nullptr) << why << server.text();
  const int16_t desktop = Open(*client, kDesktopContainer, kDesktopItself, 0, &why);
  ASSERT_GE(desktop, 0) << why << server.text();
  std::map<std::string, int> classes;
  for (;;) {
    uint8_t record[kQVPRecordSize] = {};
    const int code = client->Next(record);
    ASSERT_NE(code, 0) << "the listing did not end";
    if (code != kReplyObjData || int16_t(ZQGetLE16(record + ObjData::kObjID)) != desktop) continue;
    const int16_t kind = int16_t(ZQGetLE16(record + ObjData::kDataType));
    if (kind == ObjData::kKindEnd) break;
    if (kind != ObjData::kKindListing) continue;
    const uint8_t* name = record + kListedName;
    classes[std::string(reinterpret_cast<const char*>(name + 1), std::min<size_t>(name[0], 23))] =
        record[kListedClass];
  }
  ASSERT_EQ(classes.count("Privilege Groups"), 1u) << classes.size() << " entries";
  EXPECT_EQ(classes["Privilege Groups"], kClassGroups);
  for (const auto& [name, listed] : classes)
    if (name != "Privilege Groups") EXPECT_NE(listed, kClassGroups) << name;
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(20), 0) << server.text();
}

}  // namespace
