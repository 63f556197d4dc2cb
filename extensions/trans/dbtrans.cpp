/*
 * Runs the server's side of its conversations with extensions. Each selector wrapper fills a fresh
 * parameter block, hands it to DBCall and copies answers out only when the result is 0.
 * DBCreateDBTrans turns an open transaction's status into a tDBTrans, which the caller, the
 * extension's persistent list or a slot of StatsOCBs may hold, sometimes two of them at once.
 * DBEndTrans therefore has to clear the slot before a record is freed. DBForEachPersistentTrans
 * polls the listed records, and DBSubscribersStatsEvent feeds those that hold a slot.
 */
#include "extensions/trans/dbtrans.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/format/zqprintf.h"
#include "extensions/host/dbhost.h"
#include "postoffice/report/report.h"
#include "store/record/formdata.h"
#include "task/zqtask.h"
#include "task/zqticks.h"

tDBTrans* StatsOCBs[kDBStatsSlots] = {};
int32_t HighStatsOCBs = 0;

namespace {

uint32_t TaskTicks() { return ZQTaskRoughTickCount(1); }

// What a part points at when the server has no data.
const int16_t kNoData = -1;

// The most bytes of a statistics text.
constexpr uint32_t kStatsTextMax = 1017;

// Only prepares the block, despite its name: the callers set their area fields afterwards and then
// run DBCall themselves.
void Call(tDBExtension* ext, uint32_t transID, int16_t selector, tDBParamBlock* block) {
  DBPrepareBlock(ext, transID, selector, block);
}

}  // namespace

uint32_t (*gDBTickProc)() = TaskTicks;
void (*gDBYieldProc)() = GiveUpCPU;

int32_t GetMaxDBPartSize(const tDBExtension* ext) {
  // The built-in search is recognised by its place in slot 0, before any flag is looked at.
  if (ext == &DBExtensions[0]) return 1046;
  return (ext->flags & kDBFlagAPI2) != 0 ? 1024 : 232;
}

int DBNewTrans(tDBExtension* ext, int16_t formID, uint32_t refTransID, uint32_t access,
               uint16_t flagsAsked, uint32_t* transID) {
  tDBParamBlock block;
  // No transaction exists yet, so the block goes out with id 0 and the extension's answer is read
  // back from block.transID. On an error *transID keeps its old value.
  Call(ext, 0, kDBSelNewTrans, &block);
  block.area.newTrans.formID = formID;
  block.area.newTrans.refTransID = refTransID;
  block.area.newTrans.access = access;
  block.area.newTrans.transFlags = int16_t(flagsAsked);
  DBCall(ext, &block);
  if (block.rc != 0) return block.rc;
  *transID = block.transID;
  return 0;
}

int DBBeginTransCall(tDBExtension* ext, uint32_t transID, int16_t formID) {
  tDBParamBlock block;
  Call(ext, transID, kDBSelBeginTrans, &block);
  block.area.beginTrans.formID = formID;
  DBCall(ext, &block);
  return block.rc;
}

int DBExecuteCall(tDBExtension* ext, uint32_t transID) {
  tDBParamBlock block;
  Call(ext, transID, kDBSelExecute, &block);
  DBCall(ext, &block);
  return block.rc;
}

// The extension's result is dropped, so callers treat the transaction as gone whatever it answers.
void EndTrans(tDBExtension* ext, uint32_t transID) {
  if (DBTrace()) ZQprintf("DB: %lX End Trans\n", (unsigned long)transID);
  tDBParamBlock block;
  Call(ext, transID, kDBSelEndTrans, &block);
  DBCall(ext, &block);
}

int DBHandlePartCall(tDBExtension* ext, uint32_t transID, int16_t partID, const void* data,
                     int32_t length, int16_t last, int32_t index, int32_t offset, int16_t mode) {
  tDBParamBlock block;
  Call(ext, transID, kDBSelHandlePart, &block);
  block.area.part.partID = partID;
  block.area.part.data = data != nullptr ? data : &kNoData;
  block.area.part.length = length;
  block.area.part.last = last;
  block.area.part.index = index;
  block.area.part.offset = offset;
  block.area.part.mode = mode;
  if (DBTrace())
    ZQprintf("DB: < %lX Part %d, Len=%ld Index=%d eof=%d\n", (unsigned long)transID, int(partID),
             long(length), int(index), int(last));
  DBCall(ext, &block);
  return block.rc;
}

// With a limit of 232, a value of 500 bytes goes as pieces of 232, 232 and 36 at offsets 0, 232
// and 464, with modes 0, 1 and 1 and the last flag on the third only.
int DBPassFormValue(tDBExtension* ext, uint32_t transID, uint16_t fieldID, int32_t index,
                    const uint8_t* value, uint32_t length) {
  const uint32_t limit = uint32_t(GetMaxDBPartSize(ext));
  uint32_t offset = 0;
  // The test stands at the end so that an empty value still sends one piece, of length 0 with the
  // last flag set.
  do {
    const uint32_t piece = std::min(limit, length - offset);
    const bool last = offset + piece == length;
    int rc;
    if (offset == 0 && piece >= 2) {
      // The first piece in host order: the type word, then the data by the type.
      std::vector<uint8_t> host(value, value + piece);
      // Store order has the high byte first: bytes 05 01 give 0x0501. The word is then written
      // back in host order into the copy, which leaves the caller's record unchanged.
      const uint16_t type = uint16_t((host[0] << 8) | host[1]);
      std::memcpy(host.data(), &type, 2);
      QVToLocalFormData(type, host.data() + 2, piece - 2);
      rc = DBHandlePartCall(ext, transID, int16_t(fieldID), host.data(), int32_t(piece),
                            last ? 1 : 0, index, 0, 0);
    } else {
      rc = DBHandlePartCall(ext, transID, int16_t(fieldID), value + offset, int32_t(piece),
                            last ? 1 : 0, index, int32_t(offset), offset == 0 ? 0 : 1);
    }
    if (rc != 0) return rc;
    offset += piece;
  } while (offset < length);
  return 0;
}

int DBPassFormData(tDBExtension* ext, uint32_t transID, const uint8_t* records, int32_t length) {
  int first = 0;
  const int valid = WalkFormFields(records, length, [&](const tFormField& field) {
    // The callback returns nothing and so cannot stop the walk; after the first failure the
    // remaining records are passed over here.
    if (first != 0) return;
    first = DBPassFormValue(ext, transID, field.fieldID, field.index, field.value,
                            field.valueLength);
  });
  // A malformed run outranks a failed call. Records may already have reached the extension by
  // then, so an error does not mean that nothing was sent.
  return valid != 0 ? valid : first;
}

int DBGetStatusCall(tDBExtension* ext, uint32_t transID, int16_t formID, uint16_t flagsAsked,
                    uint32_t replacedID, tDBGetStatus* status) {
  tDBParamBlock block;
  Call(ext, transID, kDBSelGetStatus, &block);
  // The kind field works both ways: it carries the form id in, and DBCreateDBTrans later reads the
  // extension's answer from it.
  block.area.status.kind = formID;
  block.area.status.transFlags = int16_t(flagsAsked);
  block.area.status.transID = replacedID;
  DBCall(ext, &block);
  if (block.rc != 0) return block.rc;
  if (block.area.status.availCode != 1) ZQprintf("DB: Warning - Bad DBGetStatus AvailCode\n");
  *status = block.area.status;
  return 0;
}

int DBObjAvailCall(tDBExtension* ext, uint32_t transID, int32_t* status, uint32_t* followUp,
                   int16_t* busy) {
  tDBParamBlock block;
  Call(ext, transID, kDBSelObjAvail, &block);
  DBCall(ext, &block);
  if (block.rc != 0) return block.rc;
  *status = block.area.avail.status;
  if (followUp != nullptr) *followUp = uint32_t(block.area.avail.followUpID);
  if (busy != nullptr) *busy = block.area.avail.busy;
  return 0;
}

int DBNextPartCall(tDBExtension* ext, uint32_t transID, void* buffer, int32_t room,
                   int16_t* partID, int32_t* length, int16_t* last, int32_t* index, bool* bad) {
  tDBParamBlock block;
  Call(ext, transID, kDBSelNextPart, &block);
  // Preset to 800 so that an extension which returns 0 without touching the block reads as having
  // delivered nothing.
  block.area.next.partID = kDBPartNone;
  block.area.next.buffer = buffer;
  block.area.next.length = room;
  block.area.next.last = 1;
  block.area.next.index = 0;
  DBCall(ext, &block);
  *bad = false;
  if (block.rc != 0) return block.rc;
  *partID = block.area.next.partID;
  *length = block.area.next.length;
  *last = block.area.next.last;
  *index = block.area.next.index;
  // A piece is only read within the room it was given, whatever the last flag says.
  if (*partID != kDBPartNone && (*length < 0 || *length > room)) {
    // The result is still 0 for a bad part, so a caller must test *bad as well before it uses the
    // buffer or the length.
    ZQprintf("DB: Extension %#s returned bad part (%d).\n", ext->name, int(*partID));
    *bad = true;
  }
  if (DBTrace() && !*bad)
    ZQprintf("DB: > %lX Part %d, len=%ld Index=%d eof=%d\n", (unsigned long)transID,
             int(*partID), long(*length), int(*index), int(*last));
  return 0;
}

// ---- Kept transactions ----

int TakeStatsSlot(tDBTrans* trans) {
  // Searching for a null pointer yields the lowest free slot.
  const int32_t slot = FindStatsOCB(nullptr, kDBStatsSlots);
  if (slot < 0) return kDBErrBusy;
  StatsOCBs[slot] = trans;
  trans->statsSlot = slot;
  // A high-water mark: taking slot 4 raises it to 5. Ending a subscriber does not lower it, so
  // loops up to it must expect null slots.
  HighStatsOCBs = std::max(HighStatsOCBs, slot + 1);
  return 0;
}

void TraceNewTrans(uint32_t flags, uint32_t transID) {
  if (!DBTrace()) return;
  // The first matching kind wins, in the order message, file, faceless, helper. Flags 0x28 print
  // "persistent faceless".
  ZQprintf("DB: New %s%s transaction %lX\n", (flags & kDBTransPersistent) != 0 ? "persistent " : "",
           (flags & kDBTransMessage) != 0    ? "message"
           : (flags & kDBTransFile) != 0     ? "file"
           : (flags & kDBTransFaceless) != 0 ? "faceless"
           : (flags & kDBTransHelper) != 0   ? "helper"
                                             : "",
           (unsigned long)transID);
}

int32_t FindStatsOCB(const tDBTrans* trans, int32_t count) {
  for (int32_t i = 0; i < count && i < kDBStatsSlots; ++i)
    if (StatsOCBs[i] == trans) return i;
  return -1;
}

void DBClearStats() {
  std::fill(std::begin(StatsOCBs), std::end(StatsOCBs), nullptr);
  HighStatsOCBs = 0;
}

// Takes over the open transaction: on every error path it is ended here, so the caller must not
// end it again, and *out is not set.
int DBCreateDBTrans(tDBExtension* ext, int16_t formID, uint32_t replacedID, uint32_t transID,
                    uint32_t extraFlags, tDBTrans** out) {
  tDBGetStatus status{};
  int rc = DBGetStatusCall(ext, transID, formID, 0, replacedID, &status);
  if (rc != 0) {
    EndTrans(ext, transID);
    return rc;
  }
  // The cast to uint16_t keeps a set top bit of the signed flags from spreading into the upper
  // half. A status of 0x21 with extra flags 0x8 gives 0x29, and 0x28 once the reuse bit is
  // cleared.
  uint32_t flags = (uint32_t(uint16_t(status.transFlags)) | extraFlags) & ~kDBTransReuse;
  // A record the caller keeps (a helper's document holds it) is never also on the persistent
  // list, whatever the extension answers: the caller frees it.
  if (out != nullptr) flags &= ~kDBTransPersistent;
  TraceNewTrans(flags, transID);
  auto* trans = new tDBTrans;
  trans->ext = ext;
  trans->extensionID = ext->id;
  trans->transID = transID;
  trans->startTransID = transID;
  trans->kind = status.kind;
  trans->transFlags = flags;
  // The slot is taken before the record joins the persistent list, so a refusal can free it
  // without unlinking anything.
  if ((flags & kDBTransStats) != 0 && TakeStatsSlot(trans) != 0) {
    EndTrans(ext, transID);
    delete trans;
    return kDBErrBusy;
  }
  if ((flags & kDBTransPersistent) != 0) {
    trans->nextPersistent = ext->persistent;
    ext->persistent = trans;
  }
  if (out != nullptr) {
    *out = trans;
  } else if ((flags & (kDBTransPersistent | kDBTransStats)) == 0) {
    // Kept nowhere: the extension keeps its transaction, the server no record of it.
    delete trans;
  }
  return 0;
}

int DBOpenFacelessTrans(tDBExtension* ext, uint32_t extraFlags, int16_t formID,
                        uint32_t refTransID, uint32_t* transID) {
  uint32_t id = 0;
  // A failure here leaves nothing to end, while DBCreateDBTrans ends the transaction itself when
  // it fails.
  int rc = DBNewTrans(ext, formID, refTransID, 0, 0, &id);
  if (rc != 0) return rc;
  rc = DBCreateDBTrans(ext, formID, 0, id, extraFlags | kDBTransFaceless, nullptr);
  if (rc != 0) return rc;
  if (transID != nullptr) *transID = id;
  return 0;
}

// A second call does no harm: the id is already 0 and the slot -1, so neither the extension nor
// the table is touched again.
void DBEndTrans(tDBTrans* trans) {
  if (trans->transID != 0) EndTrans(trans->ext, trans->transID);
  trans->transID = 0;
  if (trans->statsSlot >= 0 && trans->statsSlot < kDBStatsSlots &&
      StatsOCBs[trans->statsSlot] == trans)
    StatsOCBs[trans->statsSlot] = nullptr;
  trans->statsSlot = -1;
}

void DBKillPersistentTrans(tDBExtension* ext, tDBTrans* trans) {
  // Walks the links rather than the records, so removing the head needs no special case. Unlinking
  // comes before DBEndTrans because the extension may yield in that call, and another walk must
  // not meet a record about to be freed.
  for (tDBTrans** at = &ext->persistent; *at != nullptr; at = &(*at)->nextPersistent) {
    if (*at == trans) {
      *at = trans->nextPersistent;
      break;
    }
  }
  DBEndTrans(trans);
  delete trans;
}

// A follow-up is put at the head of the list, behind the walk, and is first polled on the next
// pass. The result counts records seen, so it is 1 even when this pass ended the last one.
int DBForEachPersistentTrans(int action, void*) {
  int any = 0;
  for (int32_t i = 0; i < NDBExtensions; ++i) {
    tDBExtension* ext = &DBExtensions[i];
    tDBTrans* trans = ext->persistent;
    while (trans != nullptr) {
      any = 1;
      // Read before the kill, which frees the record.
      tDBTrans* next = trans->nextPersistent;
      if (action == 2) {
        // The server ends: the extension hears the end; nothing else is left to close.
        DBKillPersistentTrans(ext, trans);
      } else if (action == 0) {
        int32_t status = 0;
        uint32_t followUp = 0;
        const int rc = DBObjAvailCall(ext, trans->transID, &status, &followUp, nullptr);
        // A poll that fails (an extension that faulted is called no more) ends it too: it
        // would otherwise keep the console task from ever sleeping.
        if (rc != 0 || status == kDBStatusDone || status == kDBStatusClose) {
          DBKillPersistentTrans(ext, trans);
        } else if (rc == 0 && status == kDBStatusFollowUp) {
          (void)DBCreateDBTrans(ext, trans->kind, trans->transID, followUp,
                                kDBTransFaceless | kDBTransPersistent, nullptr);
        }
      }
      trans = next;
    }
  }
  return any;
}

// ---- Statistics ----

void DBEndStatsSubscribers() {
  for (int32_t i = 0; i < kDBStatsSlots; ++i) {
    tDBTrans* trans = StatsOCBs[i];
    // Persistent subscribers stay, since their extension's list still holds them and
    // DBKillPersistentTrans frees them.
    if (trans == nullptr || (trans->transFlags & kDBTransPersistent) != 0) continue;
    DBEndTrans(trans);
    // DBEndTrans has already emptied the slot, so the table keeps no pointer to the freed record.
    if (!trans->ownedByObject) delete trans;
  }
}

void DBSubscribersStatsEvent(int32_t code, const char* text, uint32_t length, uint32_t value) {
  // Value, code, then the text terminated: built once for every subscriber.
  const uint32_t n = std::min(length, kStatsTextMax);
  // Sized for the longest text: 4 + 2 + 1017 + 1 = 1024 bytes. A text of 4 characters is sent as
  // 11 bytes, the terminator included.
  uint8_t part[4 + 2 + kStatsTextMax + 1] = {};
  std::memcpy(part, &value, 4);
  const int16_t code16 = int16_t(code);
  std::memcpy(part + 4, &code16, 2);
  if (n != 0) std::memcpy(part + 6, text, n);
  part[6 + n] = 0;
  // The mark and the slot are read afresh on each round because a subscriber may yield inside its
  // call. A subscriber's error is ignored so that the others still get the event.
  for (int32_t i = 0; i < HighStatsOCBs && i < kDBStatsSlots; ++i) {
    tDBTrans* trans = StatsOCBs[i];
    if (trans == nullptr || trans->transID == 0) continue;
    (void)DBHandlePartCall(trans->ext, trans->transID, kDBPartStatsEvent, part, int32_t(n + 7), 1,
                           0, 0, 0);
  }
}
