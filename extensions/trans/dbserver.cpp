/*
 * Runs the transactions the server itself starts with extensions: login checks, session
 * transactions, directory look-ups and recipient changes. A login opens a transaction, sends the
 * form data, user, password and end mark, executes it and then polls for a verdict within a time
 * limit. A directory look-up keeps its extension and transaction id in the caller's control block
 * from DBBeginDirTrans through repeated DBGetNextDirRec calls to DBEndDirTrans. Recipient changes
 * use the transaction already attached to the document.
 */
#include "extensions/trans/dbserver.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/format/zqprintf.h"
#include "extensions/host/dbcallbacks.h"
#include "extensions/host/dbhost.h"
#include "extensions/trans/dbhitlist.h"
#include "extensions/trans/dbtrans.h"
#include "messaging/gateways/siteroutes.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/report/report.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"

namespace {

constexpr int16_t kValueButton = 110;
constexpr int32_t kDirPollLimit = 10000;

// The first match in table order decides the login; authenticators further down are not asked.
tDBExtension* FirstAuthenticator() {
  for (int32_t i = 0; i < NDBExtensions; ++i)
    if ((DBExtensions[i].flags & kDBFlagAuthenticator) != 0) return &DBExtensions[i];
  return nullptr;
}

// The answer of part 8019: the whole number of a 16- or 32-bit value; *known false for any other
// value type or a piece too short to hold its number.
uint32_t AuthValue(const uint8_t* piece, int32_t length, bool* known) {
  *known = false;
  if (length < 2) return 0;
  int16_t type = 0;
  std::memcpy(&type, piece, 2);
  // The value follows the 2-byte type word, so a 16-bit number needs 4 bytes in all and a 32-bit
  // one 6. A type 6 piece holding 1030 answers 1030.
  if ((type == 6 || type == 7) && length >= 4) {
    uint16_t value = 0;
    std::memcpy(&value, piece + 2, 2);
    *known = true;
    return value;
  }
  if (type == 14 && length >= 6) {
    uint32_t value = 0;
    std::memcpy(&value, piece + 2, 4);
    *known = true;
    return value;
  }
  return 0;
}

// A refusal is reported and goes no further, since the hook has no result to hand back.
void FacelessAtInit(tDBExtension* ext) {
  const int rc = DBOpenFacelessTrans(ext, kDBTransPersistent | kDBTransFaceless,
                                     kDBFormPersistent, 0, nullptr);
  if (rc != 0) ReportErr(rc, "DB Extension: '%#s' faceless transaction refused (%d)", ext->name, rc);
}

void EndPersistent() {
  (void)DBForEachPersistentTrans(2, nullptr);
  DBEndStatsSubscribers();
}

}  // namespace

int DBSendLoginPart(tDBExtension* ext, uint32_t transID, int16_t partID, ConstStringPtr text,
                    int16_t last) {
  // Room for the type word, the length byte and 255 characters, the longest text a length byte
  // allows.
  uint8_t value[2 + 256] = {};
  int32_t length = 0;
  if (partID == kDBPartLoginUser || partID == kDBPartLoginPassword) {
    // A text value: the type word 0, then the length-prefixed text.
    const uint8_t n = text != nullptr ? text[0] : 0;
    value[2] = n;
    if (n != 0) std::memcpy(value + 3, text + 1, n);
    // The 3 covers the type word and the length byte: "bob" goes out as 6 bytes. A null text is
    // sent as an empty one, 3 bytes long.
    length = n + 3;
  } else if (partID == kDBPartLoginEnd) {
    // The end mark is a bare type word with no value behind it.
    std::memcpy(value, &kValueButton, 2);
    length = 2;
  } else {
    return kDBOutputTooSmall;
  }
  const int rc = DBHandlePartCall(ext, transID, partID, value, length, last, 0, 0, 0);
  std::memset(value, 0, sizeof value);
  return rc;
}

// Polls until the extension gives a verdict, fails or the time runs out. Yielding at the top of
// the loop lets other work run before each poll, including after a part that was skipped.
int DBGetAuthenticateParts(tDBExtension* ext, uint32_t transID) {
  const uint32_t start = gDBTickProc();
  uint8_t piece[kDBPartRoom];
  while (gDBTickProc() - start < kDBAuthWaitTicks) {
    gDBYieldProc();
    int32_t status = 0;
    int rc = DBObjAvailCall(ext, transID, &status, nullptr, nullptr);
    if (rc != 0) return rc;
    if (status == kDBStatusNothing) continue;
    // With neither a part to fetch nor a reason to wait, no verdict can be expected, so the login
    // is refused.
    if (status != kDBStatusPart) return kDBErrLoginRefused;
    int16_t partID = kDBPartNone, last = 0;
    int32_t length = 0, index = 0;
    bool bad = false;
    rc = DBNextPartCall(ext, transID, piece, int32_t(sizeof piece), &partID, &length, &last,
                        &index, &bad);
    if (rc != 0) return rc;
    // A malformed or unexpected part is logged and skipped; it neither accepts nor refuses the
    // login, and the time limit keeps running.
    if (partID == kDBPartNone || bad) {
      ZQprintf("Bad auth part from %#s\n", ext->name);
      continue;
    }
    if (partID != kDBPartAuthResult) {
      ZQprintf("Unexpected auth part %u\n", unsigned(uint16_t(partID)));
      continue;
    }
    bool known = false;
    const uint32_t value = AuthValue(piece, length, &known);
    // An answer of unknown type or too short counts as a refusal, never as the 0 that would accept
    // the login.
    if (!known) return kDBErrLoginRefused;
    // Accepted only when the whole number is 0: a refusal whose low half is 0 stays a refusal.
    if (value == 0) return 0;
    // The low 16 bits become the error code: 0x10405 answers 1029, while 0x10000 would give 0,
    // which means success, and so becomes kDBErrLoginRefused.
    return (value & 0xFFFF) != 0 ? int(value & 0xFFFF) : kDBErrLoginRefused;
  }
  Report("Timeout waiting for login authentication result from %#s", ext->name);
  return kDBErrLoginRefused;
}

// Each step runs only if the ones before it succeeded, so rc keeps the first error. Once
// DBNewTrans has succeeded, all paths reach EndTrans at the bottom.
int DBGetAuthentication(int16_t formID, const uint8_t* records, int32_t length,
                        ConstStringPtr userID, ConstStringPtr password) {
  tDBExtension* ext = FirstAuthenticator();
  if (ext == nullptr) return kDBNoExtension;
  uint32_t transID = 0;
  int rc = DBNewTrans(ext, formID, 0, 0, kDBTransLogin | kDBTransFaceless, &transID);
  if (rc != 0) return rc;
  rc = DBBeginTransCall(ext, transID, formID);
  if (rc == 0 && records != nullptr && length > 0) rc = DBPassFormData(ext, transID, records, length);
  if (rc == 0) rc = DBSendLoginPart(ext, transID, kDBPartLoginUser, userID, 1);
  if (rc == 0) rc = DBSendLoginPart(ext, transID, kDBPartLoginPassword, password, 1);
  if (rc == 0) rc = DBSendLoginPart(ext, transID, kDBPartLoginEnd, nullptr, 1);
  if (rc == 0) rc = DBExecuteCall(ext, transID);
  tDBGetStatus status{};
  if (rc == 0)
    rc = DBGetStatusCall(ext, transID, formID, kDBTransLogin | kDBTransFaceless, 0, &status);
  // The extension must keep the login flag in its status; if it drops it, the login is refused
  // without waiting for a verdict.
  if (rc == 0 && (uint16_t(status.transFlags) & kDBTransLogin) == 0) rc = kDBErrLoginRefused;
  if (rc == 0) rc = DBGetAuthenticateParts(ext, transID);
  // Refused logins and a missing extension are ordinary outcomes and are not reported; other
  // errors are, while tracing is on.
  if (rc != 0 && rc != kDBErrLoginRefused && rc != kDBNoExtension && DBTrace())
    ReportErr(rc, "DBBeginDBTrans");
  EndTrans(ext, transID);
  return rc;
}

// Both functions are local to this file, so they are reached from outside through these hooks.
void InstallDBTransHooks() {
  gDBFacelessAtInitProc = FacelessAtInit;
  gDBEndPersistentProc = EndPersistent;
}

// ---- Session transactions ----

int32_t DBCreateSessionTrans() {
  int32_t opened = 0;
  for (int32_t i = 0; i < NDBExtensions; ++i) {
    tDBExtension* ext = &DBExtensions[i];
    // An authenticator gets no session transaction even if it also carries the session flag.
    if ((ext->flags & kDBFlagSessionTrans) == 0 || (ext->flags & kDBFlagAuthenticator) != 0)
      continue;
    uint32_t transID = 0;
    int rc = DBNewTrans(ext, kDBFormSession, 0, 0, 0, &transID);
    if (rc == 0)
      rc = DBStartHitListFor(ext, kDBFormSession, 0, transID, 0, nullptr, nullptr,
                             kDBTransFaceless);
    // One extension's refusal does not stop the rest. There is nothing to end here, because
    // DBStartHitListFor ends the transaction when it fails.
    if (rc != 0) {
      ReportErr(rc, "DB Extension: '%#s' session transaction refused", ext->name);
      continue;
    }
    ++opened;
  }
  return opened;
}

// ---- Directory look-up ----

void DBNameIDToDirRec(const tDBNameID& name, tClientRec* record) {
  // A known site's entry (its gateway or route) gives the record its home; the rest is the
  // extension's.
  uint8_t site[32] = {0};
  // The site must have both a name and an entry; if either look-up fails the record is cleared, so
  // nothing the caller had in it survives.
  if (SiteIDtoName(name.siteID, site) == 0 || FindSiteCR(site, record) == 0)
    std::memset(record, 0, sizeof *record);
  // The last name takes at most 31 characters and the alias at most 200: a 50-character name is
  // cut to 31 in lastName but stays whole in the alias.
  const uint8_t full = std::min<uint8_t>(name.name[0], 200);
  const uint8_t shortName = std::min<uint8_t>(full, 31);
  record->lastName[0] = shortName;
  std::memcpy(record->lastName + 1, name.name + 1, shortName);
  record->kind = 8;
  // The remote-address layout the route table reads: the site id, and the alias flags word
  // saying the aliases are the address.
  uint8_t prefix[kRemoteExtSize] = {};
  PutExtS32(prefix, kExtSite, name.siteID);
  PutExtS16(prefix, kRemoteExtFlags, int16_t(kDBDirRecFlag));
  uint8_t alias[201] = {};
  alias[0] = full;
  std::memcpy(alias + 1, name.name + 1, full);
  SetExtCRInfo(record, prefix, alias);
}

int DBBeginDirTrans(tDBDirRCB* rcb, ConstStringPtr query, ConstStringPtr extensionName) {
  tDBExtension* ext = FindDBExtension(extensionName);
  if (ext == nullptr) return kDBNoExtension;
  uint32_t transID = 0;
  const int rc = DBNewTrans(ext, kDBFormDirectory, 0, 0, 0, &transID);
  if (rc != 0) return rc;
  // The query as a text value: the type word 0, then the length-prefixed text.
  uint8_t value[2 + 256] = {};
  // The query must not be null. At 255 characters it fills the buffer exactly: 2 + 1 + 255 bytes.
  value[2] = query[0];
  std::memcpy(value + 3, query + 1, query[0]);
  (void)DBHandlePartCall(ext, transID, kDBPartDirQuery, value, int32_t(query[0]) + 3, 1, 0, 0, 0);
  // Filled in only now, so after an error the control block is as the caller left it.
  rcb->ext = ext;
  rcb->transID = transID;
  return 0;
}

// Reads parts until the extension ends the record or says it is done. Both answer 0, and *match is
// set only when a name record came, so the caller must preset it to tell a record from the end.
int DBGetNextDirRec(tDBDirRCB* rcb, int16_t* match, tClientRec* record) {
  if (rcb->ext == nullptr || rcb->transID == 0) return kDBErrNoTrans;
  uint8_t piece[kDBPartRoom];
  // Failures past this point end the transaction, so a further call with the same control block
  // answers kDBErrNoTrans.
  const auto fail = [&](int rc) {
    DBEndDirTrans(rcb);
    return rc;
  };
  // An extension that never ends its record is not polled for ever.
  for (int32_t polls = 0; polls < kDirPollLimit; ++polls) {
    int32_t status = 0;
    int rc = DBObjAvailCall(rcb->ext, rcb->transID, &status, nullptr, nullptr);
    if (rc != 0) return fail(rc);
    if (status == kDBStatusDone) return 0;
    // Unlike the login poll, this one does not wait: a status other than part or done ends the
    // look-up.
    if (status != kDBStatusPart) return fail(kDBErrRefused);
    int16_t partID = kDBPartNone, last = 0;
    int32_t length = 0, index = 0;
    bool bad = false;
    rc = DBNextPartCall(rcb->ext, rcb->transID, piece, int32_t(sizeof piece), &partID, &length,
                        &last, &index, &bad);
    if (rc != 0) return fail(rc);
    if (bad) continue;
    // The length test ensures a whole structure can be copied; a shorter name record is ignored,
    // as are other part ids.
    if (partID == kDBPartNameRec && length >= int32_t(sizeof(tDBNameID))) {
      tDBNameID name;
      std::memcpy(&name, piece, sizeof name);
      DBNameIDToDirRec(name, record);
      *match = 2;
    } else if (partID == kDBPartEndHit) {
      return 0;
    }
  }
  return fail(kDBErrRefused);
}

void DBEndDirTrans(tDBDirRCB* rcb) {
  if (rcb->ext != nullptr && rcb->transID != 0) EndTrans(rcb->ext, rcb->transID);
  // Clearing the id makes a second call harmless, for instance the caller's own after a failed
  // read has already ended the transaction.
  rcb->transID = 0;
}

// ---- Recipient changes ----

int DBPassNameToExtension(tOCB* document, int32_t index, const tNameID& name, int32_t operation,
                          ConstStringPtr extended) {
  auto* trans = static_cast<tDBTrans*>(document != nullptr ? document->transaction : nullptr);
  if (trans == nullptr || trans->ext == nullptr || trans->transID == 0) return kDBErrNoTrans;
  int16_t mode = 0;
  // Operations 0 and 1 swap numbers as modes: 0 is sent as 1 and 1 as 0. Operation 2 keeps its
  // number and goes without the extended name; others are refused before the extension is called.
  switch (operation) {
    case 0: mode = 1; break;
    case 1: mode = 0; break;
    case 2:
      mode = 2;
      extended = nullptr;
      break;
    default:
      return kDBErrRefused;
  }
  tDBNameID record;
  NameIDtoDBNameID(name, &record, extended);
  if (DBTrace())
    ZQprintf("DB: < %lX Name '%#s' Index=%d CID=%ld\n", (unsigned long)trans->transID,
             record.name, int(index), long(record.clientID));
  return DBHandlePartCall(trans->ext, trans->transID, kDBPartNameRec, &record,
                          int32_t(sizeof record), 1, index, 0, mode);
}
