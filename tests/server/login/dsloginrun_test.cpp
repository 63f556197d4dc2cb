// The directory service's login over loopback TCP with the real program and tools/qvclient: the
// service account (a gateway's account) holds the directory service's configuration document in
// its "DS Services" folder (typed folder 30) with the authentication mode Remote, so the server
// takes the sealed-password login (method 7, the command-line client's --sealed-password). With no
// directory service logged in, the user's stored password decides: the right one logs in, a
// wrong one does not.
#include <gtest/gtest.h>

#include <string>

#include "clientrun.h"
#include "gatewayfixture.h"
#include "pofixture.h"
#include "serverprocess.h"
#include "store/io/objio.h"
#include "store/object/objservices.h"

namespace {

constexpr char kAccount[] = "dsacct";

// The configuration document of the directory service: its account and the mode Remote (2).
formrecs::Bytes DirectoryServiceForm() {
  using formrecs::Rec;
  return formrecs::Cat({Rec(1003, 0, formrecs::Str(kAccount)), Rec(1503, 0, formrecs::Short(2))});
}

// On each new desktop: the gateway of the service account (the administrator's "Gateways"
// folder), and the "DS Services" folder with the configuration document.
int32_t AddDirectoryService(tOCB* desktop, int16_t volume) {
  int error = gatewayfixture::AddGateway(desktop, volume);
  if (error != 0) return error;
  const tObjServices saved = ObjServices();
  tObjServices objects = saved;
  objects.isAdmin = [] { return 1; };
  SetObjServices(objects);
  struct Restore {
    tObjServices services;
    ~Restore() { SetObjServices(services); }
  } restore{saved};
  uint8_t name[32];
  tOCB* parent = desktop;
  tOCB* folder = nullptr;
  int32_t index = -1;
  CtoPstrncpy(name, "DS Services", 31);
  error = ItemCreate(kObjFolder, name, 0, &parent, &index, &folder, nullptr, 0, nullptr, nullptr,
                     0);
  if (error != 0) return error;
  tItemRec item;
  error = ReadItem(*desktop->ofr, uint32_t(index), &item);
  if (error == 0) {
    item.SetKindWord(30);
    error = WriteItem(*desktop->ofr, uint32_t(index), &item);
  }
  if (error == 0)
    error = gatewayfixture::AddFormDocument(folder, "Directory", 7905, DirectoryServiceForm());
  const int closed = CloseObj(folder, kCloseListNone);
  return error != 0 ? error : closed;
}

class DSLoginRun : public ::testing::Test {
 protected:
  void SetUp() override {
    gatewayfixture::gAdmin = kAccount;
    gatewayfixture::gName = kAccount;
    gatewayfixture::gAccount = kAccount;
    office_.secondUser = kAccount;
    office_.secondPassword = "ds-pass";
    office_.secondKind = 4;
    office_.desktopStep = AddDirectoryService;
    ASSERT_EQ(office_.Make(), 0);
    port_ = office_.Listen();
    ASSERT_NE(port_, 0);
  }

  pofixture::PostOffice office_;
  uint16_t port_ = 0;
};

TEST_F(DSLoginRun, TheSealedPasswordLoginFallsBackToTheStoredPassword) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  EXPECT_NE(server.text().find("QVS-DS: Server configured for Remote authentication."),
            std::string::npos)
      << server.text();
  const clientrun::ClientRun in =
      clientrun::Client(office_, port_, kDemoUserDefault, kDemoPasswordDefault,
                        "--sealed-password login");
  EXPECT_EQ(in.status, 0) << in.output << server.text();
  EXPECT_NE(in.output.find("Logged in as demo"), std::string::npos) << in.output;
  ASSERT_TRUE(server.WaitFor("QVS-DS: No Directory Services to authenticate logins.", 10))
      << server.text();
  EXPECT_TRUE(server.WaitFor("QVS-DS: Using cached authentication.", 10)) << server.text();
  const clientrun::ClientRun wrong =
      clientrun::Client(office_, port_, kDemoUserDefault, "not-the-one",
                        "--sealed-password login");
  EXPECT_NE(wrong.status, 0) << wrong.output;
  EXPECT_EQ(wrong.output.find("Logged in"), std::string::npos) << wrong.output;
  ASSERT_TRUE(server.WaitFor("Login by user demo (1035)", 10)) << server.text();
  EXPECT_EQ(server.Count("QVS-DS: No Directory Services to authenticate logins."), 2u)
      << server.text();
}

}  // namespace
