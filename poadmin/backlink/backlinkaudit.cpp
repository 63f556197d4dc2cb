/*
 * Checks a container's subscriber list and writes it back when entries or header do not hold up.
 * AuditBackLink opens and locks the list, reads it whole and lets RebuildBackLinks pack the
 * entries that stand to the front of the same buffer, with EntryStands and LinksToContainer as the
 * tests. The file is written only when the count or the length differs from what the rebuild
 * gives. The lock is held from before the read until after the repair, so the list cannot change
 * in between under another holder of the lock.
 */
#include "poadmin/backlink/backlinkaudit.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "postoffice/dir/odlookup.h"
#include "store/audit/auditreport.h"
#include "store/io/objio.h"
#include "store/io/objjournal.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/profile/userprof.h"
#include "store/record/container.h"
#include "store/scan/scan.h"
#include "store/treedel/treedel.h"
#include "zqfile/fork/zqwholefile_testing.h"

namespace {

constexpr int kNotFound = 1081;
constexpr int kNoFile = 4105;

struct tAuditContext {
  tOLink container;  // the audited container ("KRInfo")
};

bool EntryStands(const tBackLink& entry, void* /*context*/) {
  // The folder is tested first: an entry without one is refused whatever its key says.
  if (FIDExists(entry.volume, entry.dirID) == 0) return false;
  // Key 0 stands for a subscriber the list does not know; it is no fault of the entry.
  if (entry.key == 0) return true;
  int32_t matches = 0;
  tClientRec record;
  // A key that several directory entries share is refused like one that none has.
  return FindCID(entry.key, &matches, &record, 0) == 0 && matches == 1;
}

// The links from the subscriber's container to the audited one; -1 when it cannot be opened.
int32_t LinksToContainer(const tBackLink& entry, void* context) {
  const tAuditContext& audit = *static_cast<tAuditContext*>(context);
  tOLink link;
  link.link.volume = entry.volume;
  link.link.dirID = entry.dirID;
  SetLinkName(&link.link, reinterpret_cast<const uint8_t*>("\x06KRInfo"));
  link.type = kObjFolder;
  tOCB* ocb = nullptr;
  if (ObjOpen(&link, &ocb, fsRead, 0, 0) != 0) return -1;
  tItemRec templ;
  // The template holds the audited container's link, so items pointing elsewhere are not counted.
  templ.SetLink(audit.container.link);
  int32_t count = 0;
  int32_t position = 0;
  while (ScanFileList(ocb, 1, &position, templ, kScanLink | kScanLinkedOnly) == 0 &&
         position >= 0) {
    ++count;
    // Steps past the item just found; without this the scan would find the same one again and
    // never end.
    ++position;
  }
  (void)CloseObj(ocb, kCloseListNone);
  return count;
}

}  // namespace

// `read` moves over the old bytes while `kept` counts the entries packed from offset 64. An entry
// that stands moves `read` by 12, one that fails by 1. If a stray byte lies before the second
// entry and the bytes at 76 do not pass as an entry, the one at 77 is tried and stored at 76.
int32_t RebuildBackLinks(uint8_t* bytes, int32_t size, bool (*valid)(const tBackLink&, void*),
                         int32_t (*limit)(const tBackLink&, void*), void* context) {
  int32_t kept = 0;
  int32_t read = kBackLinkHeaderSize;
  std::vector<tBackLink> taken;
  while (read >= 0 && read + kBackLinkEntrySize <= size) {
    const tBackLink entry = DecodeBackLink(bytes + read);
    if (!valid(entry, context)) {
      ++read;
      continue;
    }
    read += kBackLinkEntrySize;
    const int32_t most = limit(entry, context);
    // The entry is well formed, so its full length has been skipped already, but its container
    // does not open and it is left out.
    if (most < 0) continue;
    int32_t already = 0;
    for (const tBackLink& t : taken)
      already += t.dirID == entry.dirID && t.volume == entry.volume ? 1 : 0;
    // With a limit of 2, a third entry for the same container is dropped and the two earlier ones
    // stay. A limit of 0 keeps the entry without comparing.
    if (most > 0 && already >= most) continue;
    taken.push_back(entry);
    // The write position never passes the read position: the rebuild happens in place.
    EncodeBackLink(entry, bytes + kBackLinkHeaderSize + kept * kBackLinkEntrySize);
    ++kept;
  }
  return kept;
}

void AuditBackLink(int16_t volume, int32_t dirID) {
  tAuditContext context;
  context.container.link.volume = volume;
  context.container.link.dirID = dirID;
  SetLinkName(&context.container.link, reinterpret_cast<const uint8_t*>("\x06KRInfo"));
  context.container.type = kObjFolder;
  tOLink link = BackLinkFileLink(context.container);
  tOCB* ocb = nullptr;
  int error = ObjOpen(&link, &ocb, fsReadWrite, 0, 0);
  // Having no list is normal for a container, so these two errors end the audit without a report.
  if (error == kNotFound || error == kNoFile) return;
  if (error != 0) {
    AuditReportFile(link, kAuditError, "Error when retrieving subscriber list.", error);
    return;
  }
  _OFR* record = ocb->ofr;
  if (WaitLockExclusive(record, kExclusiveLockTicks) == 0) {
    AuditReportFile(link, kAuditError, "Error when locking subscriber list.", 1021);
    (void)CloseObj(ocb, kCloseListNone);
    return;
  }
  int32_t size = 0;
  error = ObjEOF(record, &size);
  std::unique_ptr<uint8_t[]> block;
  // An empty file leaves the block null and is passed over without a repair.
  if (error == 0 && size > 0) {
    // Room for a whole header even when the file is shorter.
    block.reset(new (std::nothrow) uint8_t[size_t(std::max(size, kBackLinkHeaderSize))]());
    if (!block) {
      AuditReportFile(link, kAuditError, "Error when allocating memory for subscriber list.",
                      1002);
    } else {
      error = ObjRead(record, 0, size, block.get());
    }
  }
  if (error != 0) {
    // An unreadable list is left as it is.
    AuditReportFile(link, kAuditError, "Error when retrieving subscriber list.", error);
  } else if (block) {
    // A file too short for a count gets -1, which no rebuild can answer, so it is always
    // rewritten.
    const int32_t stored = size >= 4 ? int32_t(ZQGetLE32(record->header)) : -1;
    const int32_t count =
        RebuildBackLinks(block.get(), size, EntryStands, LinksToContainer, &context);
    const int32_t wanted = kBackLinkHeaderSize + count * kBackLinkEntrySize;
    // If both agree, no byte was skipped and no entry dropped, so nothing needs writing. A list of
    // 3 entries in 105 bytes has the right count but should be 100 long, and is rewritten and cut.
    if (count != stored || size != wanted) {
      std::memset(block.get() + 4, 0, kBackLinkHeaderSize - 4);
      ZQPutLE32(block.get(), uint32_t(count));
      // The journal takes in the whole old length, because the rewrite starts at 0 and the cut
      // removes bytes at the end.
      error = BeginObjChange(record, {{0, int64_t(size)}});
      if (error == 0) {
        ZQFileWriteStep();
        error = ObjWrite(record, 0, wanted, block.get());
      }
      if (error == 0) {
        ZQFileWriteStep();
        // The length is set after the write, so it drops the old tail beyond the packed entries.
        error = ObjSetEOF(record, wanted);
      }
      // The open record takes the new header only once the change stands: a journal left
      // behind would put the old bytes back at the next open.
      if (error == 0) error = EndObjChange(record);
      if (error == 0) {
        std::memcpy(record->header, block.get(), kBackLinkHeaderSize);
      } else {
        (void)UndoObjChange(record);
      }
      if (error == 0) {
        AuditReportFile(link, kAuditRepaired, "Corrected subscriber list's entries and header.",
                        0);
      } else {
        AuditReportFile(link, kAuditError, "Error repairing subscriber list.", error);
      }
    }
  }
  WaitUnlockExclusive(record);
  (void)CloseObj(ocb, kCloseListNone);
}
