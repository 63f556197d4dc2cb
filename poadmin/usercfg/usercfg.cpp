/*
 * Reads the mail accounts of a user from form records into a fixed array and turns them into
 * synchronisation text. The readers clear the array, fill it through UserCfgTemplate and trim its
 * texts, so later code can take a zero length byte as an absent value. FindUserCfgForm and
 * CRtoUserCfgLink lead from a directory entry to the stored document. Closing a form runs the same
 * template over it and then brings the account bit of the directory entry into line.
 */
#include "poadmin/usercfg/usercfg.h"

#include <cstddef>
#include <cstring>

#include "base/format/zqprintf.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/report/report.h"
#include "seams/server/engineseam.h"
#include "store/forms/formproc.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/container.h"
#include "store/record/storeerrors.h"
#include "store/retrieve/dirnames.h"

// Rows of entry n: the field ids step by 10 and the offset is n whole entries plus the member's
// own offset. With an entry of 218 bytes, the account name of entry 2 is field 2021 at 2 * 218 +
// 64 = 500. Text limits are one below the array sizes because the length byte takes the first
// place.
#define ACCOUNT_ROWS(n)                                                                          \
  {int16_t(2000 + 10 * (n)), kFKPString, kFVString,                                              \
   int16_t(sizeof(tMailAccount) * (n) + offsetof(tMailAccount, server)), 63, 0},                 \
  {int16_t(2001 + 10 * (n)), kFKPString, kFVString,                                              \
   int16_t(sizeof(tMailAccount) * (n) + offsetof(tMailAccount, account)), 31, 0},                \
  {int16_t(2002 + 10 * (n)), kFKPString, kFVString,                                              \
   int16_t(sizeof(tMailAccount) * (n) + offsetof(tMailAccount, password)), 19, 0},               \
  {int16_t(2003 + 10 * (n)), kFKPString, kFVString,                                              \
   int16_t(sizeof(tMailAccount) * (n) + offsetof(tMailAccount, address)), 99, 0},                \
  {int16_t(2005 + 10 * (n)), kFKShort, kFVShort,                                                 \
   int16_t(sizeof(tMailAccount) * (n) + offsetof(tMailAccount, options)), 0, 0}

const tFieldList UserCfgTemplate[] = {
    ACCOUNT_ROWS(0), ACCOUNT_ROWS(1), ACCOUNT_ROWS(2), ACCOUNT_ROWS(3), ACCOUNT_ROWS(4),
    {0, kFKEnd, 0, 0, 0, 0},
};

#undef ACCOUNT_ROWS

namespace {

constexpr uint32_t kUserLookupFilter = 4196;

tUserCfgParentCID gParentCID = nullptr;

// Trims a length-prefixed text in place. Length 5 with "  ab " gives first 3 and last 4, so two
// characters move to the front. A text of spaces drives first past last and becomes empty.
void Trim(uint8_t* text) {
  int32_t first = 1;
  int32_t last = text[0];
  while (first <= last && text[first] == ' ') ++first;
  while (last >= first && text[last] == ' ') --last;
  const int32_t n = last >= first ? last - first + 1 : 0;
  std::memmove(text + 1, text + first, size_t(n));
  text[0] = uint8_t(n);
}

void TrimAll(tMailAccounts* accounts) {
  for (tMailAccount& a : accounts->entries) {
    Trim(a.server);
    Trim(a.account);
    Trim(a.password);
    Trim(a.address);
  }
}

}  // namespace

void CRtoUserCfgLink(const tClientRec& record, tOLink* link) {
  *link = tOLink{};
  link->link.volume = record.homeVolume;
  link->link.dirID = record.homeFolder;
  SetLinkName(&link->link, reinterpret_cast<const uint8_t*>("\x07" "USERCFG"));
  link->type = kObjFormDoc;
}

int32_t FindUserCfgForm(ConstStringPtr userID, tOLink* link, int16_t* formID) {
  tClientRec record;
  std::memset(&record, 0, sizeof record);
  int32_t match = kMatchNone;
  const int32_t error = FindUser(userID, &match, &record, kUserLookupFilter);
  if (error != 0) return error;
  // A user ID that is not found comes back as no match with error 0, so it needs its own test. The
  // link and form id are written on success only.
  if (match == kMatchNone) return 1003;
  if (!IsPersonKind(CRKind(record)) || record.homeVolume == 0 || record.homeFolder == 0)
    return kStoreBadType;
  CRtoUserCfgLink(record, link);
  *formID = kUserCfgFormID;
  return 0;
}

void MailAccountsFromBuffer(const uint8_t* buffer, int32_t length, tMailAccounts* accounts) {
  std::memset(accounts, 0, sizeof *accounts);
  FormBufToStruct(buffer, length, accounts, UserCfgTemplate);
  TrimAll(accounts);
}

int32_t GetUserCfgMailAccounts(const tOLink& link, tMailAccounts* accounts) {
  std::memset(accounts, 0, sizeof *accounts);
  tItemRec item;
  item.SetLink(link.link);
  item.SetObjType(link.type);
  const int error = ProcessForm(&item, -1, nullptr, accounts, UserCfgTemplate, nullptr, nullptr, 0, 0);
  TrimAll(accounts);
  return error;
}

int32_t HasMailAccounts(const tMailAccounts& accounts) {
  for (const tMailAccount& a : accounts.entries) {
    if (a.account[0] != 0) return 1;
  }
  return 0;
}

void MailAcctToSyncStr(const tMailAccounts& accounts, std::string* text, int32_t maximum) {
  int32_t total = 0;
  for (const tMailAccount& a : accounts.entries) {
    if (a.account[0] == 0) continue;
    // The password stays at home: its place in the line is left empty.
    char line[400];
    // The longest line is 63 + 31 + 99 characters of text, 6 for the options and 10 fixed ones,
    // 209 in all, so the buffer never cuts one.
    ZQsnprintf(line, sizeof line, "M\t%#s\t%#s\t\t%#s\t0\t%d\t\r", a.server, a.account, a.address,
               int(a.options));
    const int32_t length = int32_t(std::strlen(line));
    // The limit counts the lines of this call, not what the text held before. With a maximum of
    // 100, lines of 60 and 40 give only the first, since the sum must stay below it. The first
    // line that does not fit ends the list.
    if (total + length >= maximum) return;
    total += length;
    text->append(line);
  }
}

void AppendMailAcctSyncStr(const tClientRec& record, std::string* text, int32_t maximum) {
  tOLink link;
  CRtoUserCfgLink(record, &link);
  tMailAccounts accounts;
  const int32_t error = GetUserCfgMailAccounts(link, &accounts);
  if (error != 0) {
    ReportErr("MS: Getting mail accts", error);
    return;
  }
  MailAcctToSyncStr(accounts, text, maximum);
}

void SetUserCfgParentCID(tUserCfgParentCID proc) { gParentCID = proc; }
bool UserCfgParentCIDInstalled() { return gParentCID != nullptr; }

int32_t CloseUserCfgForm(tOCB* form) {
  // The user whose form is the parent comes first, because an administrator may be editing someone
  // else; otherwise the session's own user is meant. With neither there is nobody to update.
  int32_t cid = gParentCID != nullptr ? gParentCID(form) : 0;
  if (cid == 0) {
    if (sgd == nullptr) return 0;
    cid = int32_t(sgd->clientID);
  }
  tMailAccounts accounts;
  std::memset(&accounts, 0, sizeof accounts);
  int32_t start = 0;
  int32_t length = 0;
  int error = FormSpan(form, &start, &length);
  if (error == 0)
    error = ProcessForm(nullptr, -1, form, &accounts, UserCfgTemplate, nullptr, nullptr, length, start);
  if (error != 0) return error;
  TrimAll(&accounts);
  tClientRec record;
  std::memset(&record, 0, sizeof record);
  int32_t match = kMatchNone;
  error = FindCID(cid, &match, &record, 0);
  if (error != 0) return error;
  if (match == kMatchNone) return 1003;
  const bool has = HasMailAccounts(accounts) != 0;
  // The directory is written only when the bit and the form disagree. The untouched record is
  // passed along as the old state, hence the separate copy.
  if (((record.kind & kCRHasMailAccounts) != 0) != has) {
    tClientRec changed = record;
    changed.kind = uint16_t(has ? record.kind | kCRHasMailAccounts : record.kind & ~kCRHasMailAccounts);
    error = UpdateDirectoryEntry(record, changed, false);
    if (error != 0) return error;
    // The announcement below sends record, so it must carry the new kind word by then.
    record = changed;
  }
  // The sessions (and the directory synchronisation) hear of the entry.
  (void)UpdatedCR(record, 1, 3);
  return 0;
}
