// The mail accounts of the user configuration form: read from field records (stored and in a
// buffer), trimmed, and their synchronisation lines, which leave the password out.
#include "poadmin/usercfg/usercfg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "store/formrecs.h"
#include "store/forms/formproc.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/storepo.h"

namespace {

using formrecs::Bytes;
using formrecs::Cat;
using formrecs::Rec;
using formrecs::Short;
using formrecs::Str;

// The texts are length-prefixed: the first byte is the count and the characters follow without a
// terminator.
std::string Txt(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Entry 0: a full account with blanks around its texts; entry 1: texts but no account name;
// entry 3: a second account.
std::vector<std::pair<uint16_t, Bytes>> Fields() {
  // Each entry takes a block of ten field numbers from 2000 on: server at +0, account at +1,
  // password at +2, address at +3 and options at +5. So 2031 is the account of entry 3, and entry
  // 1 has 2010 and 2013 but no 2011.
  return {{2000, Str("  mail.example.org ")}, {2001, Str(" anne ")}, {2002, Str(" s3cret ")},
          {2003, Str("anne@example.org")},    {2005, Short(110)},     {2010, Str("pop.example.net")},
          {2013, Str("x@example.net")},       {2030, Str("imap.example.com")},
          {2031, Str("bob")},                 {2032, Str("pw2")},     {2035, Short(-1)}};
}
// The records are joined in the order of Fields, so the buffer and the stored form are built from
// the same values.
Bytes Form() {
  Bytes out;
  for (const auto& [id, value] : Fields()) {
    const Bytes r = Rec(id, 0, value);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// The column after the account stays empty even though both accounts have a password. The second
// line has an empty address too, because entry 3 has no field 2033.
constexpr const char* kLine0 = "M\tmail.example.org\tanne\t\tanne@example.org\t0\t110\t\r";
constexpr const char* kLine3 = "M\timap.example.com\tbob\t\t\t0\t-1\t\r";

TEST(UserCfg, AccountsAreReadTrimmedAndSyncedWithoutPasswords) {
  const Bytes form = Form();
  tMailAccounts accounts;
  MailAccountsFromBuffer(form.data(), int32_t(form.size()), &accounts);
  EXPECT_EQ(Txt(accounts.entries[0].server), "mail.example.org");
  EXPECT_EQ(Txt(accounts.entries[0].account), "anne");
  EXPECT_EQ(Txt(accounts.entries[0].password), "s3cret");
  EXPECT_EQ(accounts.entries[0].options, 110);
  EXPECT_EQ(Txt(accounts.entries[1].account), "");
  EXPECT_EQ(Txt(accounts.entries[3].account), "bob");
  EXPECT_EQ(HasMailAccounts(accounts), 1);
  // The text is not empty beforehand, which shows that the lines are appended and that what was
  // there stays.
  std::string text = "A\tprefix\r";
  MailAcctToSyncStr(accounts, &text, 1000);
  EXPECT_EQ(text, std::string("A\tprefix\r") + kLine0 + kLine3);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(text.find("pw2"), std::string::npos);
}

TEST(UserCfg, TheMaximumEndsTheLines) {
  const Bytes form = Form();
  tMailAccounts accounts;
  MailAccountsFromBuffer(form.data(), int32_t(form.size()), &accounts);
  // A line is added only while the text stays shorter than the maximum. The lines are 49 and 31
  // characters long, so 49 gives nothing, 50 the first line, 80 still only the first and 81 both.
  // A line that does not fit is left out whole.
  const int32_t first = int32_t(std::strlen(kLine0));
  struct Case {
    int32_t maximum;
    std::string expected;
  } cases[] = {
      {first - 1, ""},
      {first, ""},
      {first + 1, kLine0},
      {first + int32_t(std::strlen(kLine3)), kLine0},
      {first + int32_t(std::strlen(kLine3)) + 1, std::string(kLine0) + kLine3},
  };
  for (const Case& c : cases) {
    std::string text;
    MailAcctToSyncStr(accounts, &text, c.maximum);
    EXPECT_EQ(text, c.expected) << c.maximum;
  }
}

// Entry 0 has a server and a password, entry 4 an address and options, yet neither counts without
// an account name.
TEST(UserCfg, NoAccountNameMeansNoAccount) {
  const Bytes form = Cat({Rec(2000, 0, Str("mail.example.org")), Rec(2002, 0, Str("pw")),
                          Rec(2043, 0, Str("a@b")), Rec(2045, 0, Short(3))});
  tMailAccounts accounts;
  MailAccountsFromBuffer(form.data(), int32_t(form.size()), &accounts);
  EXPECT_EQ(HasMailAccounts(accounts), 0);
  std::string text;
  MailAcctToSyncStr(accounts, &text, 1000);
  EXPECT_EQ(text, "");
}

TEST(UserCfg, TheFormLink) {
  tClientRec r;
  // With everything else zero, the link's volume and folder can only come from the two home fields
  // set below.
  std::memset(&r, 0, sizeof r);
  r.homeVolume = 2;
  r.homeFolder = 0x1234;
  tOLink link;
  CRtoUserCfgLink(r, &link);
  EXPECT_EQ(link.link.volume, 2);
  EXPECT_EQ(link.link.dirID, 0x1234);
  EXPECT_EQ(Txt(link.link.name), "USERCFG");
  EXPECT_EQ(link.type, kObjFormDoc);
}

class UserCfgStoreTest : public storepo::StorePOTest {};

TEST_F(UserCfgStoreTest, AccountsOfAStoredForm) {
  tOLink link = Link(0xD003, "USERCFG", kObjFormDoc);
  tOCB* doc = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ObjCreate(&link, nullptr, &doc, &index, 0, 0), 0);
  for (const auto& [id, value] : Fields())
    ASSERT_EQ(PutFormRec(doc, id, 0, value.data(), int32_t(value.size())), 0);
  // The form is closed before it is read, as GetUserCfgMailAccounts is given only the link and has
  // to find the stored form by it.
  ASSERT_EQ(CloseObj(doc, kCloseListNone), 0);
  tMailAccounts accounts;
  ASSERT_EQ(GetUserCfgMailAccounts(link, &accounts), 0);
  EXPECT_EQ(Txt(accounts.entries[0].account), "anne");
  EXPECT_EQ(Txt(accounts.entries[3].server), "imap.example.com");
  EXPECT_EQ(accounts.entries[3].options, -1);
  std::string text;
  MailAcctToSyncStr(accounts, &text, 1000);
  EXPECT_EQ(text, std::string(kLine0) + kLine3);
  // No such form.
  tOLink missing = link;
  // Only the folder differs while name and type stay right, so the failure comes from the place.
  missing.link.dirID = 0x7777;
  EXPECT_NE(GetUserCfgMailAccounts(missing, &accounts), 0);
}

}  // namespace
