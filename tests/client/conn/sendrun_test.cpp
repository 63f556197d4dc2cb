// Mail between two users of the real program, driven by the command-line client: "send"
// creates a message in the sender's mailbox, validates the recipient's name into its To part,
// gives it its subject and text and sends it; the recipient then finds it in the mailbox with
// that subject and text, replies to it and forwards it; the sender keeps a readable copy. Names
// the directory does not know are refused before anything is sent.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/client/conn/runfixture.h"
#include "tests/server/clientrun.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"
#include "tests/pstrings.h"
#include "zqfile/file/zqfiletypes.h"
#include "postoffice/dir/odclient.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/names/stuffname.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/container.h"
#include "store/record/newids.h"

namespace {

using clientrun::ClientRun;
constexpr auto RunLine = clientrun::Run;

using runfixture::IndexOf;

// Whether the listing's line that shows the text is marked unread (a "*" after its index).
bool MarkedUnread(const std::string& listing, const std::string& text) {
  const size_t at = listing.find(text);
  if (at == std::string::npos) return false;
  const size_t newline = listing.rfind('\n', at);
  const size_t line = newline == std::string::npos ? 0 : newline + 1;
  const size_t start = listing.find_first_not_of(' ', line);
  const size_t mark = listing.find_first_not_of("0123456789", start);
  return mark < at && listing[mark] == '*';
}

constexpr const char* kAdmin = "postmaster";
constexpr const char* kAdminPassword = "post-pass";

class SendRun : public ::testing::Test {
 protected:
  // What the post office holds besides the two users; called before it is made, and after.
  virtual void Shape(pofixture::PostOffice*) {}
  virtual void Shaped(const pofixture::PostOffice&) {}

  void SetUp() override {
    office_.messages = 1;
    office_.secondUser = kAdmin;
    office_.secondPassword = kAdminPassword;
    Shape(&office_);
    ASSERT_EQ(office_.Make(), 0);
    Shaped(office_);
    ASSERT_TRUE(runfixture::Serve(office_, &port_, &server_));
  }

  // The client as the user with the password, trusting the server's key on first sight.
  ClientRun As(const std::string& user, const std::string& password,
               const std::string& command) {
    const std::string line = "env QVCLIENT_PASSWORD=" + password + " XDG_CONFIG_HOME=" +
                             office_.File("config") + " " + QVCLIENT_BINARY + " --user " + user +
                             " --port " + std::to_string(port_) + " --accept-new-key " + command;
    return RunLine(line);
  }

  // The recipient's listing once it shows the text; the last listing when it never does.
  ClientRun ListUntil(const std::string& user, const std::string& password,
                      const std::string& text) {
    ClientRun listed;
    for (int tries = 0; tries < 30; ++tries) {
      server_->Pump(50);
      listed = As(user, password, "list");
      if (listed.output.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return listed;
  }

  pofixture::PostOffice office_;
  uint16_t port_ = 0;
  std::unique_ptr<Server> server_;
};

TEST_F(SendRun, AMessageSentByOneUserArrivesInTheOthersMailbox) {
  const std::string body = office_.File("body.txt");
  std::ofstream(body) << "First line of the note\nSecond line\n";
  const ClientRun sent = As(kDemoUserDefault, kDemoPasswordDefault,
                            std::string("send --to ") + kAdmin +
                                " --subject Greetings-from-demo --body " + body);
  ASSERT_EQ(0, sent.status) << sent.output << server_->text();
  EXPECT_NE(std::string::npos, sent.output.find(std::string("To: ") + kAdmin)) << sent.output;
  EXPECT_NE(std::string::npos, sent.output.find("Sent MailBox:")) << sent.output;

  const ClientRun arrived = ListUntil(kAdmin, kAdminPassword, "Greetings-from-demo");
  ASSERT_NE(std::string::npos, arrived.output.find("Greetings-from-demo"))
      << arrived.output << server_->text();
  EXPECT_NE(std::string::npos, arrived.output.find("1 message(s)")) << arrived.output;
  EXPECT_TRUE(MarkedUnread(arrived.output, "Greetings-from-demo")) << arrived.output;
  const ClientRun shown = As(kAdmin, kAdminPassword, "show " + IndexOf(arrived.output,
                                                                      "Greetings-from-demo"));
  server_->Pump(100);
  EXPECT_EQ(0, shown.status) << shown.output << server_->text();
  EXPECT_NE(std::string::npos, shown.output.find("Subject: Greetings-from-demo")) << shown.output;
  EXPECT_NE(std::string::npos, shown.output.find("First line of the note\nSecond line"))
      << shown.output;

  // The recipient replies and forwards: a new message "Re: ..." and a copy, both in the
  // mailbox beside the message.
  const std::string index = IndexOf(arrived.output, "Greetings-from-demo");
  const ClientRun replied = As(kAdmin, kAdminPassword, "reply " + index);
  EXPECT_EQ(0, replied.status) << replied.output << server_->text();
  const ClientRun forwarded = As(kAdmin, kAdminPassword, "forward " + index);
  EXPECT_EQ(0, forwarded.status) << forwarded.output;
  const ClientRun after = As(kAdmin, kAdminPassword, "list");
  EXPECT_NE(std::string::npos, after.output.find("3 message(s)")) << after.output;
  EXPECT_NE(std::string::npos, after.output.find("Re: Greetings-from-demo")) << after.output;

  // The sender keeps the message in the mailbox beside the one that was there.
  const ClientRun own = As(kDemoUserDefault, kDemoPasswordDefault, "list");
  EXPECT_NE(std::string::npos, own.output.find("2 message(s)")) << own.output;
  EXPECT_NE(std::string::npos, own.output.find("Greetings-from-demo")) << own.output;
  const ClientRun ownShown = As(kDemoUserDefault, kDemoPasswordDefault,
                                "show " + IndexOf(own.output, "Greetings-from-demo"));
  server_->Pump(100);
  EXPECT_EQ(0, ownShown.status) << ownShown.output << own.output << server_->text();
}

// Unread marks across logins: two messages arrive unread; reading the newer one first leaves the
// older one unread (its mark was set when it was listed), and once both are read no listing
// marks them again.
TEST_F(SendRun, ReadingAMessageClearsItsUnreadMarkForTheNextLogin) {
  for (const char* subject : {"Older-note", "Newer-note"}) {
    const ClientRun sent = As(kDemoUserDefault, kDemoPasswordDefault,
                              std::string("send --to ") + kAdmin + " --subject " + subject);
    ASSERT_EQ(0, sent.status) << sent.output << server_->text();
  }
  const ClientRun arrived = ListUntil(kAdmin, kAdminPassword, "Newer-note");
  ASSERT_NE(std::string::npos, arrived.output.find("Older-note")) << arrived.output;
  EXPECT_TRUE(MarkedUnread(arrived.output, "Older-note")) << arrived.output;
  EXPECT_TRUE(MarkedUnread(arrived.output, "Newer-note")) << arrived.output;

  const ClientRun newer = As(kAdmin, kAdminPassword,
                             "show " + IndexOf(arrived.output, "Newer-note"));
  ASSERT_EQ(0, newer.status) << newer.output << server_->text();
  const ClientRun once = As(kAdmin, kAdminPassword, "list");
  EXPECT_TRUE(MarkedUnread(once.output, "Older-note")) << once.output;
  EXPECT_FALSE(MarkedUnread(once.output, "Newer-note")) << once.output;

  const ClientRun older = As(kAdmin, kAdminPassword,
                             "show " + IndexOf(once.output, "Older-note"));
  ASSERT_EQ(0, older.status) << older.output << server_->text();
  const ClientRun twice = As(kAdmin, kAdminPassword, "list");
  EXPECT_FALSE(MarkedUnread(twice.output, "Older-note")) << twice.output;
  EXPECT_FALSE(MarkedUnread(twice.output, "Newer-note")) << twice.output;
}

// Names the directory does not know are refused with nothing sent and no draft left behind; a
// send without --subject is a usage error; server control is the administrator's.
TEST_F(SendRun, UnknownNamesAndMissingSubjectSendNothing) {
  const ClientRun unknown = As(kDemoUserDefault, kDemoPasswordDefault,
                               "send --to zz-nobody --subject Lost");
  EXPECT_EQ(2, unknown.status) << unknown.output;
  EXPECT_NE(std::string::npos, unknown.output.find("zz-nobody: no such name")) << unknown.output;
  const ClientRun usage = As(kDemoUserDefault, kDemoPasswordDefault, "send --to demo");
  EXPECT_EQ(1, usage.status) << usage.output;
  const ClientRun listed = As(kAdmin, kAdminPassword, "list");
  EXPECT_EQ(0, listed.status) << listed.output;
  // Server control is the administrator's: new logins enabled (7) answers 0 to him, 1029
  // ("User Not Administrator") to anyone else.
  const ClientRun control = As(kAdmin, kAdminPassword, "control 7");
  EXPECT_EQ(0, control.status) << control.output;
  const ClientRun refused = As(kDemoUserDefault, kDemoPasswordDefault, "control 7");
  EXPECT_EQ(2, refused.status) << refused.output;
  EXPECT_NE(std::string::npos, refused.output.find("error 1029")) << refused.output;
  EXPECT_NE(std::string::npos, listed.output.find("0 message(s)")) << listed.output;
  const ClientRun own = As(kDemoUserDefault, kDemoPasswordDefault, "list");
  EXPECT_NE(std::string::npos, own.output.find("1 message(s)")) << own.output;
}

}  // namespace

namespace {

constexpr const char* kLeaver = "leaver";

// Occurrences of the text in the listing.
int Count(const std::string& listing, const std::string& text) {
  int count = 0;
  for (size_t at = listing.find(text); at != std::string::npos; at = listing.find(text, at + 1))
    ++count;
  return count;
}

// A third user, "leaver", whose mailbox has been deleted from the disk while the directory still
// names him, and the mail list "Team" that holds the other two.
class SendToListRun : public SendRun {
 protected:
  void Shape(pofixture::PostOffice* office) override {
    office->moreUsers = {{kLeaver, "leave-pass"}};
    office->mailList = "Team";
    office->mailListMembers = {kAdmin, kDemoUserDefault};
  }
  // The users' folders are named by their client IDs, the leaver's (made last) the highest.
  void Shaped(const pofixture::PostOffice& office) override {
    namespace fs = std::filesystem;
    const fs::path bucket = office.File("ZUZU/U/0");
    long highest = -1;
    for (const auto& entry : fs::directory_iterator(bucket)) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") == std::string::npos)
        highest = std::max(highest, std::stol(name));
    }
    ASSERT_GE(highest, 0);
    std::error_code ignored;
    fs::remove_all(bucket / std::to_string(highest), ignored);
    fs::remove(bucket / ("._" + std::to_string(highest)), ignored);
  }
};

// One message to the other user, a mail list that holds him and the sender, and a name whose
// mailbox is gone: the other user gets one copy, the sender none through the list, and the
// sender one non-delivery notice that lists the name with the refusal's text.
TEST_F(SendToListRun, OneCopyForTheRecipientAndOneNoticeForTheNameWithoutAMailbox) {
  const ClientRun sent =
      As(kDemoUserDefault, kDemoPasswordDefault,
         std::string("send --to ") + kAdmin + " Team " + kLeaver + " --subject Three-ways");
  ASSERT_EQ(0, sent.status) << sent.output << server_->text();
  EXPECT_NE(std::string::npos, sent.output.find("To: Team")) << sent.output;

  const ClientRun arrived = ListUntil(kAdmin, kAdminPassword, "Three-ways");
  EXPECT_EQ(1, Count(arrived.output, "Three-ways")) << arrived.output << server_->text();
  EXPECT_NE(std::string::npos, arrived.output.find("1 message(s)")) << arrived.output;

  // The sender: the demo message, the message itself and the notice.
  const ClientRun own = ListUntil(kDemoUserDefault, kDemoPasswordDefault, "NDN: Three-ways");
  EXPECT_EQ(1, Count(own.output, "NDN: Three-ways")) << own.output << server_->text();
  EXPECT_EQ(2, Count(own.output, "Three-ways")) << own.output;
  EXPECT_NE(std::string::npos, own.output.find("3 message(s)")) << own.output;
  const ClientRun notice = As(kDemoUserDefault, kDemoPasswordDefault,
                              "show " + IndexOf(own.output, "NDN: Three-ways"));
  ASSERT_EQ(0, notice.status) << notice.output;
  EXPECT_NE(std::string::npos, notice.output.find("Sorry. Your message could not be delivered to:"))
      << notice.output;
  EXPECT_NE(std::string::npos,
            notice.output.find(std::string(kLeaver) +
                               " (Mailbox has been deleted. Try re-entering the address.)"))
      << notice.output;
  EXPECT_EQ(std::string::npos, notice.output.find(std::string(kAdmin) + " (")) << notice.output;
}

}  // namespace

namespace {

// The administrator's address book: a folder "Address Book" (subtype 7) in his mailbox with one
// contact, the personal list "Demo Friends", a message named by its own client ID whose To part
// names the demo user. Made on each user's new desktop in turn: the demo user's comes first and
// leaves his name for the list.
tNameID gListMember;
bool gHaveMember = false;

int32_t MakeAddressBook(tOCB* desktop, int16_t volume) {
  if (!gHaveMember) {
    tClientRec demo{};
    demo.kind = 1;
    demo.cid = NextCID - 1;  // the user's, taken just before his folders were made
    demo.homeVolume = volume;
    demo.homeFolder = desktop->ofr->link.link.dirID;
    demo.lastName[0] = demo.userID[0] = uint8_t(std::strlen(kDemoUserDefault));
    std::memcpy(demo.lastName + 1, kDemoUserDefault, demo.lastName[0]);
    std::memcpy(demo.userID + 1, kDemoUserDefault, demo.userID[0]);
    CRtoNameID(demo, &gListMember);
    gHaveMember = true;
    return 0;
  }
  tItemRec boxItem;
  int32_t error = ReadItem(*desktop->ofr, 0, &boxItem);
  if (error != 0) return error;
  tOLink boxLink;
  MakeOLink(boxItem.Link(), kObjConf, &boxLink);
  tOCB* mailbox = nullptr;
  error = ObjOpen(&boxLink, &mailbox, fsReadWrite, 0, 0);
  if (error != 0) return error;
  tOCB* parent = mailbox;
  tOCB* book = nullptr;
  int32_t index = -1;
  error = ItemCreate(kObjFolder, reinterpret_cast<const uint8_t*>("\x0c" "Address Book"), 0,
                     &parent, &index, &book, nullptr, 7, nullptr, nullptr, 5);
  if (error == 0) {
    int32_t cid = 0;
    error = NewCID(&cid);
    tOLink link{};
    link.link = book->ofr->link.link;
    const std::string digits = std::to_string(cid);
    SetLinkName(&link.link, PStr(digits).b);
    link.type = kObjMessage;
    int32_t statsEvent = 0;
    if (error == 0)
      error = NewItemRec(kObjMessage, PStr("Demo Friends").b, PStr(kDemoUserDefault).b,
                         book->ofr->Dir(), &book->item, &statsEvent, 106, 0);
    tOCB* contact = nullptr;
    if (error == 0) error = ObjCreate(&link, book, &contact, &index, 0, 0);
    if (error == 0) {
      error = StuffNameMsg(contact, kPartTo, 0, gListMember.bytes, kNameInsert);
      contact->ofr->dirty |= 1;
      const int32_t closed = CloseObj(contact, kCloseListNone);
      if (error == 0) error = closed;
    }
    const int32_t closed = CloseObj(book, kCloseListNone);
    if (error == 0) error = closed;
  }
  const int32_t closed = CloseObj(mailbox, kCloseListNone);
  gHaveMember = false;
  return error != 0 ? error : closed;
}

class AddressBookRun : public SendRun {
 protected:
  void Shape(pofixture::PostOffice* office) override { office->desktopStep = MakeAddressBook; }
};

// The administrator's name for the list is one of his contacts: the validation offers it (class
// 22) beside the directory, and a message to it reaches the member the list document names.
TEST_F(AddressBookRun, AContactListFromTheAddressBookIsExpandedAtDelivery) {
  const ClientRun found = As(kAdmin, kAdminPassword, "lookup Demo");
  EXPECT_EQ(0, found.status) << found.output;
  EXPECT_NE(std::string::npos, found.output.find("Demo: several")) << found.output;
  EXPECT_NE(std::string::npos, found.output.find("Demo Friends")) << found.output
                                                                   << server_->text();
  const ClientRun exact = As(kAdmin, kAdminPassword, "lookup \"Demo Friends\"");
  EXPECT_NE(std::string::npos, exact.output.find("Demo Friends: Demo Friends (kind 22)"))
      << exact.output << server_->text();
  const ClientRun sent = As(kAdmin, kAdminPassword,
                            "send --to \"Demo Friends\" --subject Through-the-book");
  ASSERT_EQ(0, sent.status) << sent.output << server_->text();
  const ClientRun arrived = ListUntil(kDemoUserDefault, kDemoPasswordDefault, "Through-the-book");
  EXPECT_EQ(1, Count(arrived.output, "Through-the-book")) << arrived.output << server_->text();
}

}  // namespace
