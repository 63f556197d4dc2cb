// The user configuration form "USERCFG" (a form document of form 68 in a person's home folder)
// and the outside mail accounts it describes: up to five, each of
//   field 2000 + 10n  the incoming mail server, at most 63 characters
//   field 2001 + 10n  the account name, at most 31 (an entry is an account when this is set)
//   field 2002 + 10n  the account's password, at most 19
//   field 2003 + 10n  the mail address the account collects for, at most 99
//   field 2005 + 10n  a 16-bit number (the account's options)
// The directory entry's kind word carries bit 8 when the user has any account; the multi-site
// directory synchronisation sends the accounts as text lines, which never hold the password.
//
// Threads: the task thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/mem/zqtypes.h"
#include "postoffice/dir/odclient.h"
#include "store/record/formdata.h"
#include "store/record/objtypes.h"

struct tOCB;

inline constexpr int32_t kMailAccounts = 5;
inline constexpr int16_t kUserCfgFormID = 68;
// The kind word's bit: the entry has mail accounts.
inline constexpr uint16_t kCRHasMailAccounts = 0x0100;

struct tMailAccount {
  uint8_t server[64];
  uint8_t account[32];
  uint8_t password[20];
  uint8_t address[100];
  int16_t options;
};
struct tMailAccounts {
  tMailAccount entries[kMailAccounts];
};

// The template of the five entries.
extern const tFieldList UserCfgTemplate[];

// The form's link: the entry's home volume and folder, "USERCFG", object type 17.
void CRtoUserCfgLink(const tClientRec& record, tOLink* link);
// 0 with the link and form id 68; 1003 when no entry has the user ID; 1014 when the entry is not
// a person or has no home; or a directory error.
[[nodiscard]] int32_t FindUserCfgForm(ConstStringPtr userID, tOLink* link, int16_t* formID);
// Clears the accounts and reads them from the form document at the link, trimming the texts:
// 0 or the open or read error.
[[nodiscard]] int32_t GetUserCfgMailAccounts(const tOLink& link, tMailAccounts* accounts);
// The same from a buffer of field records (damaged records end the reading).
void MailAccountsFromBuffer(const uint8_t* buffer, int32_t length, tMailAccounts* accounts);
// 1 when any entry has an account name.
int32_t HasMailAccounts(const tMailAccounts& accounts);
// Appends one synchronisation line per account, in entry order, while the lines' total length
// stays below the maximum: "M\t<server>\t<account>\t\t<address>\t0\t<options>\t\r" (the
// password's place left empty).
void MailAcctToSyncStr(const tMailAccounts& accounts, std::string* text, int32_t maximum);
// Reads the entry's accounts and appends their lines; a read failure is reported ("MS: Getting
// mail accts") and nothing appended.
void AppendMailAcctSyncStr(const tClientRec& record, std::string* text, int32_t maximum);

// The CID of the user whose user-information form the configuration form was opened from (0:
// none). Installed by the user-record administration; default none.
using tUserCfgParentCID = int32_t (*)(tOCB* form);
void SetUserCfgParentCID(tUserCfgParentCID proc);
// True once a routine is installed (the default answers otherwise).
bool UserCfgParentCIDInstalled();
// A configuration form is closed: keeps the user's mail-account flag in step with the form and
// pushes a changed entry to the sessions. 0 or the first error (1003: no entry of the user).
[[nodiscard]] int32_t CloseUserCfgForm(tOCB* form);
