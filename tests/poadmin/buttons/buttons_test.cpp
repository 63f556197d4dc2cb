// Access-list objects and form buttons on a test post office with one logged-in session whose
// replies are captured: the access list of a conference opens as an object of its own (type 11)
// with its open reply, streams its form and lists, is answered with the first object when opened
// twice, and is refused for other objects and without the permissions right; the buttons of the
// forms act by form and button, or refuse.
#include "poadmin/buttons/buttons.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/server/sysprofile.h"
#include "store/access/access.h"
#include "store/access/aclrec.h"
#include "store/admincfg/admincfg.h"
#include "store/object/objservices.h"
#include "store/retrieve/retrtest.h"
#include "tests/server/retrieval/serverdrive.h"

namespace {

using retrtest::Captured;
using retrtest::Reply;

constexpr int16_t kRequestWord = 0x1234;

class ButtonsTest : public retrtest::RetrTest {
 protected:
  void SetUp() override {
    RetrTest::SetUp();
    std::memset(&privs_, 0, sizeof privs_);
    session_.privs = &privs_;
    session_.nextServerObjID = 40;
    Admin(true);
    // Conferences with settings in their headers: in "Talk" the session's user may only read;
    // "Plain" lists a privilege group that is gone.
    link_ = Link(kFidPostOffice, "Talk", kObjConf);
    plain_ = Link(kFidPostOffice, "Plain", kObjConf);
    for (tOLink* link : {&link_, &plain_}) {
      tOCB* conf = nullptr;
      int32_t index = -1;
      ASSERT_EQ(ObjCreate(link, nullptr, &conf, &index, 0, 0), 0);
      tDirHeader* header = conf->ofr->Dir();
      header->SetU16(548, 0x00C2);
      header->SetU32(534, 86400);
      ASSERT_EQ(ObjWrite(conf->ofr, 0, int32_t(kDirHeaderSize), conf->ofr->header), 0);
      tACLRec entry;
      if (link == &link_) {
        entry.cid = 501;
        entry.rights = 0x200;
      } else {
        entry.flags = kACLGroupEntry | kACLGroupField;
        entry.group = 5;
      }
      int32_t at = 0;
      ASSERT_EQ(StuffACLRec(conf->ofr, &at, &entry, kMungeInsert), 0);
      ASSERT_EQ(CloseObj(conf, kCloseListNone), 0);
    }
    Captured().clear();
    SetButtonServices(tButtonServices{});
  }
  void TearDown() override {
    while (tOCB* queued = session_.ocbQueue) {
      UnlinkQ(queued);
      EXPECT_EQ(CloseObj(queued, kCloseListNone), 0);
    }
    while (tOCB* open = session_.openList) {
      UnlinkOpen(open);
      EXPECT_EQ(CloseObj(open, kCloseListNone), 0);
    }
    SetButtonServices(tButtonServices{});
    SetAccessSessionProc(nullptr);
    RetrTest::TearDown();
  }
  // The session as the access rights see it: user 501, the administrator or not.
  static void Admin(bool on) {
    gAdmin = on;
    SetAccessSessionProc([](tAccessSession* session) {
      static tClientRec entry;
      std::memset(&entry, 0, sizeof entry);
      entry.cid = 501;
      *session = tAccessSession{};
      session->present = true;
      session->admin = gAdmin;
      session->userCID = 501;
      session->entry = &entry;
    });
  }
  const Reply& Last() const { return Captured().back(); }
  int OpenTalk(ConstStringPtr name = nullptr, const tOLink* which = nullptr) {
    tOLink link = which != nullptr ? *which : link_;
    return OpenACL(&link, nullptr, -1, 0, kRequestWord, name, 103, 3);
  }

  static inline bool gAdmin = true;
  tOLink link_;
  tOLink plain_;
  tPrivileges privs_;
};

TEST_F(ButtonsTest, AccessListOpensAsItsOwnObjectAndStreams) {
  const uint8_t title[] = "\x0bTalk rights";
  const uint32_t opens = Statistics.remote.opens;
  ASSERT_EQ(OpenTalk(title, &plain_), 0);
  EXPECT_EQ(Statistics.remote.opens, opens + 1) << "counted as an open of the session";
  ASSERT_EQ(Captured().size(), 1u);
  const Reply& reply = Last();
  EXPECT_EQ(reply.code, kReplyOpen);
  EXPECT_EQ(reply.U16(0), 0);
  EXPECT_EQ(reply.bytes[2], kObjACL);
  EXPECT_EQ(reply.U16(4), 40);
  EXPECT_EQ(reply.U16(6), uint16_t(kRequestWord));
  EXPECT_EQ(reply.U16(8), 0x00C2);
  EXPECT_EQ(reply.U16(10), 1);
  uint32_t expiry = 0, access = 0;
  std::memcpy(&expiry, reply.bytes.data() + 14, 4);
  std::memcpy(&access, reply.bytes.data() + 30, 4);
  EXPECT_EQ(expiry, 86400u);
  EXPECT_EQ(reply.U16(18), 103);
  EXPECT_NE(access & kRightPerm, 0u);
  EXPECT_EQ(access & 0x40u, 0u) << "the insert right is cleared";
  for (size_t at = 20; at < 30; ++at) EXPECT_EQ(reply.bytes[at], 0) << at;
  // The object waits at the head of the retrieval queue, starting with its form.
  tOCB* acl = session_.ocbQueue;
  ASSERT_NE(acl, nullptr);
  EXPECT_EQ(acl->objType, kObjACL);
  EXPECT_EQ(acl->clientObjID, 40);
  EXPECT_EQ(acl->clientRef, kRequestWord);
  EXPECT_EQ(acl->subtype, 3);
  EXPECT_EQ(Text(acl->name), "Talk rights");
  EXPECT_NE(acl->retrFlags & kRetrTitlePending, 0u);
  EXPECT_EQ(acl->ofr->aclEditor, acl) << "the first opener writes the list";
  EXPECT_EQ(session_.nextServerObjID, 41);
  // The listing streams to its end and the object moves to the open list.
  Captured().clear();
  retrtest::DriveServer(session_);
  EXPECT_EQ(session_.ocbQueue, nullptr);
  EXPECT_EQ(session_.openList, acl);
  // The form, the one access-list entry (its group is gone: it goes out as dropped), the end.
  std::vector<int16_t> types;
  for (const Reply& r : Captured()) {
    EXPECT_EQ(r.ObjID(), 40);
    types.push_back(r.DataType());
  }
  EXPECT_EQ(types, (std::vector<int16_t>{20, 29, 24}));
  EXPECT_EQ(Captured()[1].bytes[8], 1);

  // Opened again by the session: the first object, reply 62, nothing new.
  Captured().clear();
  ASSERT_EQ(OpenTalk(nullptr, &plain_), 0);
  ASSERT_EQ(Captured().size(), 1u);
  EXPECT_EQ(Last().code, kReplyAlreadyOpen);
  EXPECT_EQ(Last().U16(0), 0);
  EXPECT_EQ(Last().bytes[2], kObjACL);
  EXPECT_EQ(Last().U16(4), 40);
  EXPECT_EQ(Last().U16(6), uint16_t(kRequestWord));
  EXPECT_EQ(session_.ocbQueue, nullptr);
  EXPECT_EQ(acl->ofr->refCount, 1);
}

TEST_F(ButtonsTest, AccessListRefusals) {
  struct Case {
    const char* what;
    uint16_t type;
    bool admin;
    int error;
  } cases[] = {
      {"a folder is no conference", kObjFolder, true, 1014},
      {"without the permissions right", kObjConf, false, 1030},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Admin(c.admin);
    Captured().clear();
    tOLink link = link_;
    link.type = c.type;
    EXPECT_EQ(OpenACL(&link, nullptr, -1, 0, kRequestWord, nullptr, 103, 0), c.error);
    ASSERT_EQ(Captured().size(), 1u);
    EXPECT_EQ(Last().code, kReplyOpenACL);
    EXPECT_EQ(Last().U16(0), uint16_t(c.error));
    EXPECT_EQ(session_.ocbQueue, nullptr);
  }
  // A missing conference: the open's error.
  Admin(true);
  Captured().clear();
  tOLink missing = Link(kFidPostOffice, "Nowhere", kObjConf);
  EXPECT_NE(OpenACL(&missing, nullptr, -1, 0, kRequestWord, nullptr, 103, 0), 0);
  EXPECT_EQ(Last().code, kReplyOpenACL);
}

// Another session writes the list: the open goes on read-only with the warning 1084.
TEST_F(ButtonsTest, AnotherWriterLeavesTheListReadOnly) {
  ASSERT_EQ(OpenTalk(), 0);
  tOCB* first = session_.ocbQueue;
  ASSERT_NE(first, nullptr);
  // The first object now belongs to another session.
  UnlinkQ(first);
  Captured().clear();
  ASSERT_EQ(OpenTalk(), 0);
  EXPECT_EQ(Last().code, kReplyOpen);
  EXPECT_EQ(Last().U16(0), 1084);
  tOCB* second = session_.ocbQueue;
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->access & kRightA, 0u);
  EXPECT_EQ(second->ofr->aclEditor, first);
  EXPECT_EQ(CloseObj(first, kCloseListNone), 0);
}

// A form that is only an OCB: the buttons that need no stored object.
struct FakeForm {
  tOCB ocb;
  FakeForm(uint32_t access, const char* title) {
    ocb.access = access;
    ocb.objType = kObjFormDoc;
    ocb.name[0] = uint8_t(std::strlen(title));
    std::memcpy(ocb.name + 1, title, ocb.name[0]);
  }
};

int gControlButton = -1;

TEST_F(ButtonsTest, ButtonsByFormWithoutTheirServices) {
  struct Case {
    const char* what;
    uint16_t formID;
    int32_t button;
    uint32_t access;
    int error;
  } cases[] = {
      {"an unknown form", 4000, 0, 0xFFFF, 1017},
      {"server control without its service", 58, 3, 0xFFFF, 1017},
      {"a model form's other button", 65, 0, 0xFFFF, 1017},
      {"the model form without a parent item", 88, 1, 0xFFFF, 1081},
      {"form 124 without write access", 124, 1, 0x0000, 1030},
      {"a reminder without the calendar service", 66, 0, 0xFFFF, 1017},
      {"form 80 without write access", 80, 1, 0x0000, 1030},
      {"form 80 on an object without a form", 80, 1, 0xFFFF, 1014},
      {"form 80's other button", 80, 0, 0xFFFF, 1017},
      {"gateway status without its service", 89, 1, 0xFFFF, 1017},
      {"form 92 without a parent", 92, 0, 0xFFFF, 1014},
      {"a user form without a user ID", 94, 0, 0xFFFF, 1082},
      {"gateway configuration without write access", 126, 0, 0x0000, 1030},
      {"gateway configuration: no gateway is known", 126, 2, 0xFFFF, 1082},
      {"gateway configuration's button 5", 126, 5, 0xFFFF, 1017},
      {"preferences without the privilege", 127, 0, 0xFFFF, 1030},
      {"preferences' rules without a mailbox", 127, 1, 0xFFFF, 1030},
      {"preferences' other button", 127, 2, 0xFFFF, 1017},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeForm form(c.access, "Form");
    tOCB* ocb = &form.ocb;
    int32_t button = c.button;
    int32_t flags = 0;
    tButtonResult result;
    EXPECT_EQ(DoButton(&ocb, &button, c.formID, &flags, kRequestWord, &result), c.error);
    EXPECT_EQ(flags & 2, 2) << "open flag 2 is always set";
    EXPECT_EQ(Text(result.title), "Form");
    EXPECT_EQ(result.answered, 0);
    EXPECT_EQ(result.opened, nullptr);
  }
  EXPECT_TRUE(Captured().empty());
}

TEST_F(ButtonsTest, ButtonsThatReachTheirServices) {
  tButtonServices services;
  services.serverControlButton = [](tOCB*, int32_t button) {
    gControlButton = button;
    return 0;
  };
  services.zelButton = [](tOCB*, int32_t button) { return button == 2 ? 1081 : 0; };
  services.calendarItem = [](tOCB*, tOLink* link) {
    link->link.dirID = 77;
    link->type = kObjMessage;
    return 0;
  };
  services.gatewayButton = [](tOCB*, int32_t button, int16_t, tOLink*, int32_t*) {
    return button == 1 ? 1068 : 1082;
  };
  SetButtonServices(services);
  FakeForm form(0xFFFF, "Status");
  tOCB* ocb = &form.ocb;
  int32_t flags = 0;
  tButtonResult result;
  int32_t button = 4;
  EXPECT_EQ(DoButton(&ocb, &button, 58, &flags, 0, &result), 0);
  EXPECT_EQ(gControlButton, 4);
  // Gateway status: the work done is 1068; the service's refusal stands.
  button = 1;
  EXPECT_EQ(DoButton(&ocb, &button, 89, &flags, 0, &result), kButtonDone);
  button = 2;
  EXPECT_EQ(DoButton(&ocb, &button, 89, &flags, 0, &result), 1081);
  button = 4;
  EXPECT_EQ(DoButton(&ocb, &button, 89, &flags, 0, &result), 1017);
  // The reminder's calendar item opens as a child: flag 2 cleared, 0x28 set.
  button = 0;
  flags = 0x40;
  EXPECT_EQ(DoButton(&ocb, &button, 66, &flags, 0, &result), 0);
  EXPECT_EQ(flags, 0x68);
  EXPECT_EQ(result.link.link.dirID, 77);
  EXPECT_EQ(result.openAsChild, 1);
  button = 1;
  EXPECT_EQ(DoButton(&ocb, &button, 126, &flags, 0, &result), kButtonDone);
}

// The preferences form's button 0: the session user's configuration form, a child of the form.
TEST_F(ButtonsTest, PreferencesOpenTheUserConfigurationForm) {
  tClientRec user;
  std::memset(&user, 0, sizeof user);
  user.homeVolume = 1;
  user.homeFolder = 0x4321;
  session_.userRec = &user;
  privs_.privFlags = 1u << 26;
  FakeForm form(0, "Preferences");
  tOCB* ocb = &form.ocb;
  int32_t button = 0;
  int32_t flags = 0x10;
  tButtonResult result;
  ASSERT_EQ(DoButton(&ocb, &button, 127, &flags, 0, &result), 0);
  EXPECT_EQ(flags, 0x10) << "flag 2 is cleared again";
  EXPECT_EQ(result.link.link.dirID, 0x4321);
  EXPECT_EQ(Text(result.link.link.name), "USERCFG");
  EXPECT_EQ(result.formClass, 68);
  EXPECT_EQ(result.openAsChild, 1);
  EXPECT_EQ(result.owner, 1);
  EXPECT_EQ(result.mayCreate, 1);
  EXPECT_EQ(ocb, &form.ocb);
  EXPECT_EQ(Text(result.title), "Preferences Mail Import");
  // The title keeps to 31 characters.
  FakeForm longer(0, "A preferences form of long name");
  ocb = &longer.ocb;
  ASSERT_EQ(DoButton(&ocb, &button, 127, &flags, 0, &result), 0);
  EXPECT_EQ(Text(result.title), "A preferences form of long name");
  session_.userRec = nullptr;
}

// The access list's buttons: 2 needs the list right and an owner, 9 is no button; a conference
// opened through button 0 gets its rules folder, made when missing and the list may be written.
TEST_F(ButtonsTest, AccessListButtons) {
  ASSERT_EQ(OpenTalk(), 0);
  tOCB* acl = session_.ocbQueue;
  ASSERT_NE(acl, nullptr);
  struct Case {
    int32_t button;
    uint32_t access;
    int error;
  } cases[] = {{9, 0xFFFF, 1017}, {2, 0xFFFE, 1030}, {2, 0xFFFF, 1060}, {1, 0xFFFE, 1030}};
  const uint32_t saved = acl->access;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    acl->access = c.access;
    tOCB* form = acl;
    int32_t button = c.button;
    int32_t flags = 0;
    tButtonResult result;
    EXPECT_EQ(DoButton(&form, &button, 0, &flags, 0, &result), c.error);
  }
  acl->access = saved;
  // Button 0 on the conference itself (the open through the access-list button).
  privs_.privFlags2 = 1u << 3;
  tOLink link = link_;
  tOCB* conf = nullptr;
  ASSERT_EQ(ObjOpen(&link, &conf, fsReadWrite, 0, 0), 0);
  conf->access = kRightPerm | kRightA;
  std::memcpy(conf->name, "\x04Talk", 5);
  tOCB* form = conf;
  int32_t button = 0;
  int32_t flags = 0;
  tButtonResult result;
  ASSERT_EQ(DoButton(&form, &button, 103, &flags, 0, &result), 0);
  EXPECT_EQ(flags, 0x2A);
  ASSERT_NE(result.opened, nullptr);
  EXPECT_EQ(form, result.opened);
  EXPECT_EQ(button, -1);
  EXPECT_EQ(result.formClass, 29);
  EXPECT_EQ(result.openAsChild, 1);
  EXPECT_EQ(Text(result.title), "Talk Rules");
  EXPECT_EQ(result.link.type, kObjFolder);
  EXPECT_EQ(Text(result.link.link.name), "KRInfo");
  EXPECT_NE(result.link.link.dirID, 0);
  EXPECT_EQ(CloseObj(result.opened, kCloseListNone), 0);
  EXPECT_EQ(CloseObj(conf, kCloseListNone), 0);
}

}  // namespace
