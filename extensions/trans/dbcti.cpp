/*
 * Keeps a telephony transaction for a session and feeds it from two sides: the text of each call,
 * and parts that arrive in task messages. The map gSessions is the shared state: DBOpenCTITrans
 * fills it, DBPassTelephonyTaskPart only looks in it, and DBEndCTITransactions empties it. An
 * entry counts only while its session number still matches the record it is keyed by.
 */
#include "extensions/trans/dbcti.h"

#include <cstring>
#include <map>

#include "extensions/host/dbhost.h"
#include "extensions/trans/dbtrans.h"
#include "seams/server/engineseam.h"

namespace {

// The transaction of each session (its number tells a reused session record apart).
struct tSessionCTI {
  int32_t sessNum = 0;
  uint32_t transID = 0;
};
std::map<const tSessionRec*, tSessionCTI> gSessions;

// Null unless NDBExtensions reaches past the slot, so callers test the result.
tDBExtension* TelephonySlot() {
  return NDBExtensions > kDBMonitorSlot ? &DBExtensions[kDBMonitorSlot] : nullptr;
}

}  // namespace

int DBOpenCTITrans(ConstStringPtr text, uint32_t* transID) {
  tDBExtension* ext = TelephonySlot();
  if (ext == nullptr) return kDBNoExtension;
  const tSessionRec* session = sgd;
  uint32_t id = 0;
  const auto found = gSessions.find(session);
  if (found != gSessions.end() && session != nullptr && found->second.sessNum == session->sessNum) {
    id = found->second.transID;
  } else {
    // The record now belongs to another session: the old transaction is ended and its entry erased
    // first, so that a failed open below leaves no stale id.
    if (found != gSessions.end()) {
      EndTrans(ext, found->second.transID);
      gSessions.erase(found);
    }
    const int rc = DBOpenFacelessTrans(ext, 0, kDBFormTelephony, 0, &id);
    if (rc != 0) return rc;
    if (session != nullptr) gSessions[session] = tSessionCTI{session->sessNum, id};
  }
  // The text as a form value: type 0, then the text with its length byte.
  uint8_t value[2 + 256] = {0};
  // A text of 5 characters makes 2 + 1 + 5 = 8 bytes; a null text goes as an empty one, 3 bytes.
  const uint8_t n = text != nullptr ? text[0] : 0;
  value[2] = n;
  if (n != 0) std::memcpy(value + 3, text + 1, n);
  const int rc = DBHandlePartCall(ext, id, kDBPartTelephonyText, value, int32_t(n) + 3, 1, 0, 0, 0);
  if (session == nullptr) EndTrans(ext, id);
  if (rc != 0) return rc;
  *transID = id;
  return 0;
}

void DBPassTelephonyTaskPart(const uint8_t* payload, uint32_t length) {
  tDBParamBlock block;
  tDBExtension* ext = TelephonySlot();
  const tSessionRec* session = sgd;
  if (payload == nullptr || length < sizeof block || ext == nullptr || session == nullptr) return;
  std::memcpy(&block, payload, sizeof block);
  const auto found = gSessions.find(session);
  if (found == gSessions.end() || found->second.sessNum != session->sessNum ||
      found->second.transID != block.transID)
    return;
  // The block is packed: its fields are copied out before use; the length is what the message
  // holds at most.
  const int16_t partID = block.area.part.partID;
  const int16_t last = block.area.part.last;
  const int32_t index = block.area.part.index;
  // Cannot wrap below zero, since a payload shorter than the block was turned away above.
  const int32_t room = int32_t(length - sizeof block);
  int32_t n = block.area.part.length;
  if (n < 0) n = 0;
  if (n > room) n = room;
  (void)DBHandlePartCall(ext, block.transID, partID, payload + sizeof block, n, last, index, 0, 0);
}

void DBEndCTITransactions() {
  tDBExtension* ext = TelephonySlot();
  for (const auto& [session, cti] : gSessions)
    if (ext != nullptr) EndTrans(ext, cti.transID);
  gSessions.clear();
}
