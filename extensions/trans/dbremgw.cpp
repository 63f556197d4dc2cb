/*
 * Connects a gateway or service session with the extension that administers it.
 * DBOpenRemGWAdminHitList picks the extension from the kind of session and opens a transaction
 * shown as a hit list; DBPassGWPart later finds that hit list again through the session's own
 * object lists and hands it the downloaded records. Nothing is remembered here between the two
 * calls.
 */
#include "extensions/trans/dbremgw.h"

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "extensions/host/dbhost.h"
#include "extensions/trans/dbhitlist.h"
#include "extensions/trans/dbtrans.h"
#include "messaging/gateways/gwtable.h"
#include "messaging/gateways/services.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "store/io/openobj.h"

namespace {

bool ServiceSession(const tSessionRec& session) {
  const int16_t kind = session.clientKind;
  return IsInternetService(kind) || kind == 11 || kind == 21 || kind == 23 || kind == 24;
}

// The extension of the session's transaction: 0 with it, or 1081 / 1069.
int SessionExtension(const tSessionRec& session, tDBExtension** ext) {
  *ext = nullptr;
  if (ServiceSession(session)) {
    // The slot is used only if the table reaches that far; otherwise the session gets
    // kDBNoExtension.
    if (NDBExtensions > kDBMonitorSlot) *ext = &DBExtensions[kDBMonitorSlot];
    return *ext != nullptr ? 0 : kDBNoExtension;
  }
  if (session.gatewayIndex < 0 || session.gatewayIndex >= NGateways) return kDBErrNoGateway;
  *ext = FindDBExtension(Gateways[session.gatewayIndex].name);
  return *ext != nullptr ? 0 : kDBNoExtension;
}

// Objects without a hit list, hit lists whose transaction id is 0 and those of other forms are
// passed over.
tOCB* HitListIn(tOCB* list) {
  for (tOCB* at = list; at != nullptr; at = at->next) {
    const tDBHitList* hits = DBHitListOf(at);
    if (hits != nullptr && hits->transID != 0 && hits->kind == kDBFormRemGWAdmin) return at;
  }
  return nullptr;
}

}  // namespace

int DBOpenRemGWAdminHitList() {
  if (sgd == nullptr) return kDBErrNoGateway;
  tDBExtension* ext = nullptr;
  int rc = SessionExtension(*sgd, &ext);
  if (rc != 0) return rc;
  uint32_t transID = 0;
  // Only a failure up to here leaves nothing to end; from the next call on, DBStartHitListFor ends
  // the transaction itself if it fails.
  rc = DBNewTrans(ext, kDBFormRemGWAdmin, 0, 0, 0, &transID);
  if (rc != 0) return rc;
  // The service's side is faceless, yet the service must know the object it sends its parts to.
  return DBStartHitListFor(ext, kDBFormRemGWAdmin, 0, transID, kDBOpenReply7 | kDBOpenAnnounced,
                           nullptr, nullptr);
}

tOCB* DBRemGWAdminHitList() {
  if (sgd == nullptr) return nullptr;
  // The open list is searched before the queue, so a hit list found there wins over a queued one.
  tOCB* found = HitListIn(sgd->openList);
  return found != nullptr ? found : HitListIn(sgd->ocbQueue);
}

void DBPassGWPart(const uint8_t* record, uint32_t length) {
  tOCB* hits = DBRemGWAdminHitList();
  if (hits == nullptr) {
    ZQprintf("DB/GW: No transaction\n");
    return;
  }
  // The fixed header must be complete before its fields are read, which also keeps the room
  // computed below from going negative.
  if (record == nullptr || length < uint32_t(ObjData::kData)) return;
  const int16_t partID = int16_t(ZQGetLE16(record + ObjData::kDataType));
  const int32_t index = int32_t(ZQGetLE16(record + ObjData::kIndex));
  const uint16_t size = ZQGetLE16(record + ObjData::kDataSize);
  // One word carries both count and last mark: 0x8010 means 16 bytes and the last block.
  int32_t count = int32_t(size & ObjData::kCountMask);
  // Never past the record handed over.
  if (count > int32_t(length) - ObjData::kData) count = int32_t(length) - ObjData::kData;
  const int16_t last = (size & ObjData::kLastBlock) != 0 ? 1 : 0;
  const int rc = DBPassPartToExtension(hits, 0, partID, record + ObjData::kData, count, index, last);
  if (rc != 0) ZQprintf("DB/GW: Part error %d\n", rc);
}
