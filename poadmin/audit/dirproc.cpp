/*
 * Checks the container file of one folder in memory, writes a repaired copy when the bytes differ,
 * and then deletes the files of purged documents. DirProc gathers the file and the inherited
 * settings, CheckBytes rebuilds header, variable areas and records into a tCheck, Differs
 * compares, and WriteContainer replaces the file. The folder stack carries mailbox or conference
 * kind and expiry from parent to child, so entering and leaving calls of a full audit must pair
 * up. Purged files go only after the container that no longer names them is in place.
 * CheckContainerBytes runs the same check on bytes alone, and AuditSingleContainer runs it on one
 * folder without touching the stack.
 */
#include "poadmin/audit/dirproc.h"

#include <algorithm>
#include <cstring>

#include "base/format/zqprintf.h"
#include "base/time/zqtime.h"
#include "poadmin/backlink/backlinkaudit.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/report/events.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "seams/messaging/messagingseam.h"
#include "store/access/aclrec.h"
#include "store/access/confsettings.h"
#include "store/audit/auditreport.h"
#include "store/audit/itemaudit.h"
#include "store/audit/salvage.h"
#include "store/expiry/expiry.h"
#include "store/io/objjournal.h"
#include "store/io/storereport.h"
#include "store/lookup/lookup.h"
#include "store/profile/userprof.h"
#include "store/record/container.h"
#include "store/record/formdata.h"
#include "zqfile/file/cffile.h"
#include "zqfile/fork/zqwholefile.h"

// Index of the current entry of FoldersInfo. It may run past the end of the array in very deep
// trees, so entries are reached through StackTop, which clamps it.
int32_t FolderInfoSP = 0;
int32_t CurrentCID = 0;
uint32_t AuditTime = 0;
uint32_t AuditUserMsgExpiryTime = 0;
// Set to 1 here together with each kDirCodeSkip answer, and also when some containers cannot be
// opened even for reading.
int32_t SuppressVolumeAudit = 0;
// A point in time to stop at, not a duration; 0 means no limit.
uint32_t AllocatedAuditTime = 0;
int32_t gAuditExitLevel = 0;
int32_t TCDbg = 0;
// The read buffer of full audits. It grows to the largest container met and is reused, so bytes of
// an earlier folder remain in it until they are cleared after the read.
std::vector<uint8_t> gAuditBuffer;

namespace {

tAuditServices gServices;

constexpr uint32_t kDay = 86400;
constexpr uint32_t kRecycleLimit = 25;
constexpr uint16_t kLayoutOrderField = 13065;
// A layout order of this value keeps the records as they stand; any other value lets the check put
// documents before containers.
constexpr uint32_t kLayoutKeepOrder = 0x7FFFFFFF;

uint32_t DefaultNow() {
  uint32_t now = 0;
  ZQGetDateTime(&now);
  return now;
}

// An empty container still takes one block. A size too large for 32 bits is capped at UINT32_MAX
// instead of wrapping to a small length; WriteContainer takes the larger of this and the real
// size.
uint32_t RoundBlocks(uint64_t size) {
  if (size == 0) return kAuditBlock;
  const uint64_t rounded = (size + kAuditBlock - 1) / kAuditBlock * kAuditBlock;
  return rounded > UINT32_MAX ? UINT32_MAX : uint32_t(rounded);
}

// Only positive volume numbers are looked up; zero and negative ones are taken to be volume
// references already. This undoes the fallback of LinkVolume: a reference of -3 without a volume
// ID is stored as -3 and comes back as -3.
int16_t LinkVRef(int16_t volume) { return volume > 0 ? VolIDtoVRef(volume) : volume; }
int16_t LinkVolume(int16_t vref) {
  const int16_t id = VReftoVolID(vref);
  return id != 0 ? id : vref;
}

// A finding of the container: the read-only text at level 2 or the repair text at level 3.
void Finding(const tOLink& link, int32_t readOnly, const char* found, const char* repaired) {
  if (readOnly != 0) {
    AuditReportFile(link, kAuditFound, found, 0);
  } else {
    AuditReportFile(link, kAuditRepaired, repaired, 0);
  }
}

bool FileExists(const tOLink& link) {
  CFile* file = nullptr;
  if (MakeFileRef(&file) != 0) return true;  // cannot tell: keep the reference
  // A reference that cannot be resolved counts as missing, just as one whose file is gone.
  bool exists = file->IByFID(LinkVRef(link.link.volume), link.link.dirID, link.link.name) == 0 &&
                file->Exists() != 0;
  DestroyFileRef(file);
  return exists;
}

// The 32-bit value of a field of form data, or `otherwise`.
uint32_t FormLong(const uint8_t* data, int32_t length, uint16_t field, uint32_t otherwise) {
  // The first record with the right field number and a length of exactly 4 wins; its bytes are
  // read high byte first, so 00 00 01 02 gives 258. GetNextFormRec lowers remaining as it goes,
  // and a null answer ends the walk with the default.
  int32_t remaining = length;
  const uint8_t* at = data;
  while (at != nullptr && remaining > 0) {
    uint16_t id = 0;
    uint32_t valueLength = 0;
    const uint8_t* value = nullptr;
    const uint8_t* next = GetNextFormRec(at, &remaining, &id, &valueLength, &value);
    if (next == nullptr) break;
    if (id == field && valueLength == 4 && value != nullptr) {
      return uint32_t(value[0]) << 24 | uint32_t(value[1]) << 16 | uint32_t(value[2]) << 8 | value[3];
    }
    at = next;
  }
  return otherwise;
}

// The native path of the folder into path (256 bytes); left as it is when it cannot be had.
void FolderPath(int16_t vref, int32_t dirID, char (&path)[256]) {
  CFile* folder = nullptr;
  if (MakeFileRef(&folder) != 0) return;
  if (folder->IByFID(vref, dirID, nullptr) == 0) folder->GetPath(path, int16_t(sizeof path - 1));
  DestroyFileRef(folder);
}

// One container's check: what it is, and what the check found and made of it.
struct tCheck {
  // The fields down to pass are inputs, set before CheckBytes runs; the rest are its results.
  // DirProc needs them after the file is closed, for the purge, the report and the system ID.
  tOLink link;
  int32_t readOnly = 0;
  int32_t single = 0;
  int32_t userMailbox = 0;  // the audited user's mailbox folder (recycling)
  int32_t expiryOn = 0;
  tExpiryPass pass;
  // Results.
  std::vector<uint8_t> out;     // the repaired container (without the padding to finalLength)
  // May exceed out.size(); the difference is zero bytes that are added only when the container is
  // written or handed out.
  uint32_t finalLength = 0;     // the length the file gets when it is written
  int32_t untouched = 0;        // the container cannot be made sense of: leave it as it is
  std::vector<tItemRec> purged; // deleted documents whose files go after the write
  // The number of recycle entries the container has room for, at most 25. DirProc stops adding
  // entries at this count.
  uint32_t recycleLimit = 0;
  uint32_t highestSeq = 0;
  int32_t liveDocs = 0;
  int32_t liveLists = 0;
  int32_t addedKB = 0;
  uint16_t type = 0;
  uint16_t subtype = 0;
};

void ReportDamagedRun(tCheck* c, const uint8_t* start, const uint8_t* end, int32_t index,
                      int32_t total, int32_t* removed) {
  // Items salvaged from the run belong to the number the header promised. Adding them to *removed
  // lets the first pass stop at the right total instead of searching on for records that were
  // already accounted for.
  const int32_t links = SalvageItemRecs(c->readOnly, c->link, start, end, 0);
  const long bytes = long(end - start);
  char text[160];
  if (links > 0) {
    *removed += links;
    if (c->readOnly != 0) {
      ZQsnprintf(text, sizeof text, "Block of damaged data [%ld bytes, %ld of %ld items].", bytes,
                 long(index), long(total));
      AuditReportFile(c->link, kAuditFound, text, 0);
    } else {
      AuditReportFile(c->link, kAuditRepaired, "Removed block of damaged data.", 0);
    }
    return;
  }
  // Reached when nothing could be salvaged: the run is then described by whether it holds any
  // nonzero byte.
  const char* kind = MemoryContainsData(start, end) != 0 ? "invalid" : "zero";
  if (c->readOnly != 0) {
    ZQsnprintf(text, sizeof text, "Block of %s data [%ld bytes, %ld of %ld items].", kind, bytes,
               long(index), long(total));
    AuditReportFile(c->link, kAuditFound, text, 0);
  } else {
    ZQsnprintf(text, sizeof text, "Removed block of %s data.", kind);
    AuditReportFile(c->link, kAuditRepaired, text, 0);
  }
}

// The check proper, on the bytes read (`length` of them, of a file of `fileSize` bytes).
void CheckBytes(tCheck* c, const uint8_t* data, uint32_t length, uint32_t fileSize) {
  // The input bytes are never changed: the result is built in c->out. Every path ends with either
  // out and finalLength set, or untouched set and out empty.
  c->out.clear();
  if (length < kDirHeaderSize) {
    // A header cut short: a fresh folder header that keeps the state word.
    AuditReportFile(c->link, kAuditRepaired, "Replaced damaged file with new one.", 0);
    tDirHeader fresh;
    InitDirHeader(&fresh, kObjFolder, 0);
    fresh.SetF32(6, gStampVersion);
    // The state is the first two bytes, low byte first: 03 00 gives 3. A file with fewer than two
    // bytes, or a state below 1 such as FF FF (-1), gets 1.
    int16_t state = length >= 2 ? int16_t(data[0] | data[1] << 8) : 1;
    fresh.SetState(state < 1 ? 1 : state);
    c->out.assign(fresh.bytes, fresh.bytes + kDirHeaderSize);
    c->finalLength = kAuditBlock;
    c->type = kObjFolder;
    return;
  }
  tDirHeader old;
  std::memcpy(old.bytes, data, kDirHeaderSize);
  c->type = old.ObjType();
  c->subtype = old.Subtype();
  // The span between header and items holds, in this order, the layout areas, the access records,
  // the recycle entries and free room. The sums are made in 64 bits so that damaged sizes cannot
  // wrap and pass the test below; all pointer arithmetic further down relies on that test.
  const int64_t varSize = int64_t(old.ItemsStart()) - kDirHeaderSize;
  const int64_t areasEnd = int64_t(old.Area2Size()) + int64_t(old.ACLCount()) * kACLRecordSize +
                           int64_t(old.RecycleCount()) * kRecycleEntrySize;
  if (varSize < 0 || old.ItemsStart() > length || areasEnd > varSize) {
    // Where the areas and the items are cannot be told: nothing is changed.
    AuditReportFile(c->link, kAuditError, "Damaged header.", 1007);
    c->untouched = 1;
    return;
  }
  const uint32_t count = uint32_t(old.FolderCount()) + old.DocCount();
  const uint64_t oldRecord = uint64_t(kItemFixedSize) + old.ItemWidth();
  // Only a report: the first pass stops at the end of the data by itself, so the sound records are
  // still recovered.
  if (uint64_t(old.ItemsStart()) + count * oldRecord > fileSize) {
    AuditReportFile(c->link, kAuditFound, "Header indicates more data than on disk.", 0);
  }
  // Fields that the check does not recompute survive through this copy. The sizes at 566, 684 and
  // 570 (areas 0, 1 and 2), the item counts and the removed counts at 16 and 18 start at zero and
  // are filled again from what proves sound.
  tDirHeader hdr = old;
  for (size_t at : {size_t(566), size_t(684), size_t(570)}) hdr.SetU32(at, 0);
  hdr.SetACLCount(0);
  hdr.SetFolderCount(0);
  hdr.SetDocCount(0);
  hdr.SetU16(16, 0);
  hdr.SetU16(18, 0);
  hdr.SetRecycleCount(0);
  // 1. The soft-data width.
  uint32_t width = old.ItemWidth();
  // A smaller width shortens each record: from here on records are read at the old stride
  // (oldRecord) and written at the new one (newRecord), and the soft data beyond the maximum is
  // cut.
  if (width > kMaxItemWidth) {
    Finding(c->link, c->readOnly, "Damaged header.", "Adjusted soft data size.");
    width = kMaxItemWidth;
    hdr.SetItemWidth(width);
  }
  const uint32_t newRecord = kItemFixedSize + width;
  // 2. Deleted privilege groups.
  uint8_t groups[256] = {0};
  old.ConfGroups(groups);
  // The list starts with its length byte. With groups[0] = 3, bytes 0 to 3 are copied and the rest
  // of the header field is cleared, so no remains of deleted groups stay behind.
  if (AuditPGList(groups) != 0) {
    for (size_t i = 0; i < tDirHeader::kConfGroupsSize; ++i) {
      hdr.bytes[tDirHeader::kConfGroupsAt + i] = i <= groups[0] ? groups[i] : 0;
    }
  }
  // 3. The expiry period.
  const uint32_t period = old.ExpiryPeriod();
  // Expiry must be whole days. 90000 seconds is one day and 3600 seconds, reported as "1.3600":
  // the figure after the point is seconds, not a fraction. Only this pass is switched to never;
  // the header keeps its stored value.
  if (period != 0 && period != kPeriodNever && period % kDay != 0) {
    char text[96];
    ZQsnprintf(text, sizeof text, "Questionable expiry (%ld.%ld days) ignored.", long(period / kDay),
               long(period % kDay));
    AuditReportFile(c->link, kAuditFound, text, 0);
    c->pass.period = kPeriodNever;
  }
  // 4. The forms data (the layout).
  const uint8_t* areas = data + kDirHeaderSize;
  uint32_t room = old.Area2Size();
  uint32_t layoutOrder = 0;
  if (room != 0) {
    const uint64_t used = uint64_t(old.Area0Size()) + old.Area1Size();
    // The size test comes first because it keeps both ValidateFormData calls inside the area. When
    // any part fails, the whole area is dropped and its three sizes stay zero.
    const bool valid = used <= room &&
                       ValidateFormData(areas, int32_t(old.Area0Size())) == 0 &&
                       ValidateFormData(areas + old.Area0Size(), int32_t(old.Area1Size())) == 0;
    if (valid) {
      hdr.SetU32(566, old.Area0Size());
      hdr.SetU32(684, old.Area1Size());
      hdr.SetU32(570, room);
      // Both areas are searched as one run of used bytes, area 0 first; without the field the
      // order is 0.
      layoutOrder = FormLong(areas, int32_t(used), kLayoutOrderField, 0);
    } else {
      Finding(c->link, c->readOnly, "Layout data/size was incorrect.", "Removed layout data.");
      room = 0;
    }
  }
  std::vector<uint8_t> vars(areas, areas + room);
  // 5. The access list.
  const uint8_t* acl = areas + old.Area2Size();
  uint16_t aclKept = 0;
  bool invalid = false;
  for (uint32_t i = 0; i < old.ACLCount(); ++i) {
    const uint8_t* entry = acl + i * kACLRecordSize;
    // There are more outcomes than keep and invalid: an entry with another verdict is dropped too,
    // but without a finding.
    const int32_t verdict = InspectACLRec(DecodeACLRec(entry));
    if (verdict == kACLKeep) {
      vars.insert(vars.end(), entry, entry + kACLRecordSize);
      ++aclKept;
    } else if (verdict == kACLInvalid) {
      invalid = true;
    }
  }
  if (invalid) {
    Finding(c->link, c->readOnly, "Invalid permissions entries.", "Removed invalid permission entries.");
  }
  hdr.SetACLCount(aclKept);
  // 6. The recycle list: references to files that are gone are dropped.
  const uint8_t* recycle = acl + int64_t(old.ACLCount()) * kACLRecordSize;
  uint16_t recycleKept = 0;
  for (uint32_t i = 0; i < old.RecycleCount(); ++i) {
    const uint8_t* record = recycle + i * kRecycleEntrySize;
    tOLink file;
    // An entry is an encoded link followed by the object type at bytes 38 and 39, low byte first.
    // DirProc writes new entries in the same layout.
    file.link = tDiskLink::Decode(record);
    file.type = uint16_t(record[38] | record[39] << 8);
    if (FileExists(file)) {
      vars.insert(vars.end(), record, record + kRecycleEntrySize);
      ++recycleKept;
    }
  }
  if (recycleKept != old.RecycleCount()) {
    Finding(c->link, c->readOnly, "Could not find files marked for recycling.",
            "Removed recycle references to missing files.");
  }
  hdr.SetRecycleCount(recycleKept);
  // The old free room is kept, but the space of dropped areas and entries is not added to it; the
  // items simply move forward.
  uint64_t freeRoom = uint64_t(varSize - areasEnd);
  // The user's mailbox gets room for a full list of 25 entries. With 5 entries kept and no free
  // room, space for 20 more is added.
  if (c->userMailbox != 0 && recycleKept * kRecycleEntrySize + freeRoom < kRecycleLimit * kRecycleEntrySize) {
    freeRoom += uint64_t(kRecycleLimit - std::min<uint32_t>(recycleKept, kRecycleLimit)) * kRecycleEntrySize;
  }
  // For the user's mailbox this always comes to 25, because the step above has made the room.
  // DirProc relies on it when it copies new entries into the free room without another bounds
  // check.
  c->recycleLimit = uint32_t(std::min<uint64_t>(kRecycleLimit, (recycleKept * kRecycleEntrySize + freeRoom) / kRecycleEntrySize));
  vars.resize(vars.size() + size_t(freeRoom), 0);
  // Set from the real size of the areas, so that the items follow them without a gap.
  hdr.SetItemsStart(uint32_t(kDirHeaderSize + vars.size()));

  // First pass: every sound record, damaged runs between them found and reported.
  std::vector<tItemRec> records;
  int32_t removedInRuns = 0;
  uint64_t pos = old.ItemsStart();
  int64_t runStart = -1;
  // Walks from record to record. When one fails, the scan moves on byte by byte until a record
  // validates again. With 200-byte records from 1000, a bad one at 1200 and a sound one at 1400,
  // the run 1200 to 1400 is reported and reading goes on from 1400. Sound and salvaged items
  // together stop at the header's count.
  while (records.size() + uint32_t(removedInRuns) < count) {
    if (pos + oldRecord > length) break;
    tItemRec item;
    std::memcpy(item.bytes, data + pos, size_t(std::min<uint64_t>(newRecord, oldRecord)));
    int32_t changed = 0;
    // The item is a copy that the validation may correct in place. The changed flag is not needed
    // afterwards, because a correction shows up when Differs compares the bytes.
    if (ValidateItemRec(c->link, &item, &changed, c->readOnly) == 0) {
      if (runStart >= 0) {
        ReportDamagedRun(c, data + runStart, data + pos, int32_t(records.size()), int32_t(count),
                         &removedInRuns);
        runStart = -1;
      }
      // Clears the part of the record buffer beyond this container's own width.
      if (width < kMaxItemWidth) std::memset(item.bytes + newRecord, 0, kItemBufferSize - newRecord);
      records.push_back(item);
      pos += oldRecord;
    } else {
      if (runStart < 0) runStart = int64_t(pos);
      pos += 1;
    }
  }
  if (records.size() + uint32_t(removedInRuns) < count && runStart >= 0) {
    // The data ends inside a damaged run: what is left is inspected for the missing items.
    const int32_t missing = int32_t(count - records.size()) - removedInRuns;
    if (SalvageItemRecs(c->readOnly, c->link, data + runStart, data + length, missing) > 0) {
      Finding(c->link, c->readOnly, "Insufficient record data.", "Next block inspected.");
    }
  } else if (runStart >= 0) {
    ReportDamagedRun(c, data + runStart, data + pos, int32_t(records.size()), int32_t(count),
                     &removedInRuns);
  }

  // Second pass: purge, expiry and accounting, with a fresh message-number bitmap.
  uint32_t bitmap[128] = {0};
  std::vector<tItemRec> kept;
  kept.reserve(records.size());
  int32_t index = 0;
  for (tItemRec& item : records) {
    const uint16_t type = item.ObjType();
    const tDiskLink link = item.Link();
    if (dbg >= 5) {
      ZQprintf("%*s%d '%#s' %d", 2, "", int(index), item.Name(), int((item.Flags() & kItemDeleted) != 0));
      if (!ObjHasProp(type, kPropMessage)) ZQprintf(" (%d,%ld)", int(link.volume), long(link.dirID));
      ZQprintf("\n");
    }
    ++index;
    // Volume references are gathered only in a full audit; a check of one container would give an
    // incomplete picture.
    if (c->single == 0 && link.volume > 0) {
      VolReference(link.volume, 1, 0, item.bytes, int32_t(newRecord), LinkVRef(c->link.link.volume),
                   c->link.link.dirID);
    }
    const uint16_t flags = item.Flags();
    const bool removed = (flags & kItemRemoved) != 0;
    const bool deleted = (flags & kItemDeleted) != 0;
    // A removed record is dropped at once, a deleted one only when its word at 176 is zero;
    // otherwise it stays as a counted but removed item.
    if (removed || (deleted && item.U32(176) == 0)) {
      const bool linkedContainer = ObjHasProp(type, kPropContainer) && (flags & kItemLinked) != 0;
      // The file is queued only for a deleted record in a writable container. A linked container
      // loses just its record here, and so does an item whose removed flag is set.
      if (deleted && !removed && c->readOnly == 0 && !linkedContainer && type != 10) {
        c->purged.push_back(item);
      }
      continue;
    }
    const bool folderKind = ObjHasProp(type, kPropFolderKind);
    // Both header counts have 16 bits; one more after 65535 would wrap to 0 and make the header
    // disown its records.
    if ((folderKind ? hdr.FolderCount() : hdr.DocCount()) == 0xFFFF) continue;  // no count for more
    bool expired = false;
    if (c->expiryOn != 0) {
      const int result = AuditItemExpiry(&item, &hdr, &c->pass);
      expired = result == kExpiryExpired;
    }
    // The flags are read again because the expiry step gets the item itself and may have changed
    // them; the copy in flags is from before.
    const bool nowDeleted = (item.Flags() & (kItemDeleted | kItemRemoved)) != 0;
    if (folderKind) {
      hdr.SetFolderCount(uint16_t(hdr.FolderCount() + 1));
      if (nowDeleted) hdr.SetU16(16, uint16_t(hdr.RemovedFolders() + 1));
      else ++c->liveLists;
    } else {
      hdr.SetDocCount(uint16_t(hdr.DocCount() + 1));
      if (nowDeleted) hdr.SetU16(18, uint16_t(hdr.RemovedDocs() + 1));
      else ++c->liveDocs;
    }
    // An expired message keeps its record, but adds nothing to the space and file totals and sets
    // no unread bit.
    if (!expired && ObjHasProp(type, kPropMessage)) {
      if (HasUnread(item) && item.MsgNumber() < 4096) {
        bitmap[item.MsgNumber() / 32] |= 1u << (item.MsgNumber() % 32);
        c->highestSeq = std::max(c->highestSeq, item.Sequence());
      }
      const int64_t kb = ItemSizeToLong(item.Size());
      CurrentUserSpace += int32_t(kb);
      c->addedKB += int32_t(kb);
      ++CurrentFileCount;
    }
    kept.push_back(item);
  }
  // The ordering: documents first, then the containers, each in its order.
  if (layoutOrder != kLayoutKeepOrder && c->readOnly == 0 && hdr.FolderCount() != 0 &&
      hdr.DocCount() != 0) {
    // The partition is stable, so each group keeps its inner order: F1 D1 F2 D2 becomes D1 D2 F1
    // F2. A read-only check does not reorder, as it could not store the result.
    std::stable_partition(kept.begin(), kept.end(),
                          [](const tItemRec& item) { return !ObjHasProp(item.ObjType(), kPropContainer); });
  }
  // The bitmap, word by word.
  for (uint32_t word = 0; word < 128; ++word) {
    // The 128 words lie from offset 22 on, four bytes each. A word that becomes zero is stored
    // without a report.
    const uint32_t was = hdr.U32(22 + word * 4);
    if (was == bitmap[word]) continue;
    if (bitmap[word] != 0 && (SysProfile.diagFlags & 0x400) != 0) {
      Report("Conference (%d,%ld) needed minor repairs. %d:[%lx=>%lx]", int(c->link.link.volume),
             long(c->link.link.dirID), int(word), (unsigned long)was, (unsigned long)bitmap[word]);
    }
    hdr.SetU32(22 + word * 4, bitmap[word]);
  }
  // The header is copied last because the second pass was still raising its counts and changing
  // its bitmap.
  c->out.assign(hdr.bytes, hdr.bytes + kDirHeaderSize);
  c->out.insert(c->out.end(), vars.begin(), vars.end());
  for (const tItemRec& item : kept) c->out.insert(c->out.end(), item.bytes, item.bytes + newRecord);
  // A length that is a whole number of blocks and large enough is kept, so a container that shrank
  // does not shorten its file. With one and a half blocks of content, a file of four blocks stays
  // at four, while one of a single block grows to two.
  const bool sizeOK = fileSize != 0 && fileSize % kAuditBlock == 0 && fileSize >= c->out.size();
  c->finalLength = sizeOK ? fileSize : RoundBlocks(c->out.size());
}

// Whether the repaired container differs from what the file holds.
bool Differs(const tCheck& c, const uint8_t* data, uint32_t fileSize) {
  // The length tests come first because they keep the comparison inside the file's bytes. Nonzero
  // bytes after the last record also count as a difference, so the rewrite clears them. The
  // caller's buffer must hold fileSize readable bytes.
  if (c.finalLength != fileSize) return true;
  if (c.out.size() > fileSize) return true;
  if (std::memcmp(c.out.data(), data, c.out.size()) != 0) return true;
  return MemoryContainsData(data + c.out.size(), data + fileSize) != 0;
}

// Writes the container beside the old file, which this check holds open until then, and renames
// it over: 0 or the file layer's code. The file is closed either way.
int WriteContainer(CFile* file, const tCheck& c) {
  std::vector<uint8_t> whole(c.out);
  // The padding is zeros, which is what Differs expects after the last record: the next check of
  // an unchanged container finds nothing to write.
  whole.resize(std::max<size_t>(c.finalLength, whole.size()), 0);
  const int error = ZQReplaceHeldFileContents(file, whole.data(), uint32_t(whole.size()));
  if (file->IsOpen()) file->Close(0);
  return error;
}

// Opens the container again, exclusively, for a second replacement: true when it holds just
// what the check wrote (the file then stays open), false when it cannot be had or another
// session changed it in between (it is then closed).
bool HoldAsWritten(CFile* file, const tCheck& c) {
  if (file->Open(fsReadWrite, fsShareNone) != 0) return false;
  std::vector<uint8_t> expected(c.out);
  expected.resize(std::max<size_t>(c.finalLength, expected.size()), 0);
  // One byte more than expected is asked for, so that a file that has grown shows itself by its
  // length. For an unchanged file the read then runs into the end, which is why fsErrEOF is
  // accepted.
  std::vector<uint8_t> found(expected.size() + 1);
  int32_t got = int32_t(found.size());
  const int error = file->ReadAt(found.data(), &got, 0, fsFromStart);
  const bool same = (error == 0 || error == fsErrEOF) && size_t(got) == expected.size() &&
                    std::memcmp(found.data(), expected.data(), expected.size()) == 0;
  if (!same) file->Close(0);
  return same;
}

void PushFolderStack() {
  // With the array full only the index rises, so that the pops in Leaving still match the pushes.
  if (FolderInfoSP + 1 >= int32_t(sizeof FoldersInfo / sizeof FoldersInfo[0])) {
    ++FolderInfoSP;
    return;
  }
  // A folder starts with its parent's kind and expiry and keeps them unless it is a mailbox or a
  // conference itself.
  FoldersInfo[FolderInfoSP + 1] = FoldersInfo[FolderInfoSP];
  ++FolderInfoSP;
}

tFolderInfo& StackTop() {
  const int32_t top = std::clamp<int32_t>(FolderInfoSP, 0, kMaxTreeDepth + 1);
  return FoldersInfo[top];
}

bool SameText(ConstStringPtr a, const char* b) {
  // The first string carries a length byte and the second ends in a zero. Case is ignored for A to
  // Z only: 07 "MAILBOX" equals "MailBox". Null matches nothing.
  if (a == nullptr) return false;
  const size_t n = std::strlen(b);
  if (a[0] != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = char(a[1 + i]);
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

tDirCode Leaving(int32_t depth, int16_t vref, int32_t dirID, uint32_t options) {
  // A single check never pushed an entry, so it must not pop one. In a full audit a stop comes
  // before the removal of empty folders.
  if ((options & kAuditSingleMode) == 0) {
    if (FolderInfoSP > 0) --FolderInfoSP;
    if (AuditMustStop()) {
      SuppressVolumeAudit = 1;
      return kDirCodeSkip;
    }
  }
  // The entry count is looked up by depth, not by the stack index, which was lowered just above.
  // DirProc set it to zero on entering; anything counted since keeps the folder.
  if ((options & kAuditDeleteEmpty) != 0 && depth >= 0 && depth <= kMaxTreeDepth + 1 &&
      FoldersInfo[depth].entries == 0) {
    CFile* folder = nullptr;
    if (MakeFileRef(&folder) != 0) return kDirCodeScan;
    tFindResults entry{};
    int error = folder->IByFID(vref, dirID, nullptr);
    // The disk has the last word: only when the search itself answers 4107 is the folder deleted.
    // An entry found, or another error, leaves it in place.
    if (error == 0 && folder->FindFirst(&entry, 0) == 4107) {
      if (dbg >= 5) ZQprintf("Delete empty dir\n");
      error = folder->DeleteDir();
      DestroyFileRef(folder);
      if (error != 0) {
        tOLink link;
        link.link.volume = LinkVolume(vref);
        link.link.dirID = dirID;
        ReportFile(link, error, "Delete: Could not delete dir");
        return kDirCodeScan;
      }
      return kDirCodeDeleted;
    }
    folder->FindClose();
    DestroyFileRef(folder);
  }
  return kDirCodeScan;
}

}  // namespace

// Copies the table. The callbacks used here are tested before each call, so any of them may be
// left null.
void SetAuditServices(const tAuditServices& services) { gServices = services; }
const tAuditServices& AuditServices() { return gServices; }

// Polled on entering and leaving each folder of a full audit. An exit level of 1 lets the audit go
// on; 2 or more ends it.
bool AuditMustStop() {
  if (gServices.sessionsAlive != nullptr && !gServices.sessionsAlive()) return true;
  if (gServices.serverActive != nullptr && !gServices.serverActive()) return true;
  if (AllocatedAuditTime != 0) {
    const uint32_t now = gServices.now != nullptr ? gServices.now() : DefaultNow();
    if (now >= AllocatedAuditTime) return true;
  }
  return gAuditExitLevel > 1;
}

// Entry 0 is what the first push copies, so the folders below count as conference content until a
// mailbox or conference sets its own kind.
void ResetFolderStack() {
  FolderInfoSP = 0;
  FoldersInfo[0].entries = 0;
  FoldersInfo[0].kind = kStackConference;
}

int CheckFolderStack() {
  // Anything but 0 after a walk means that pushes and pops did not pair. It is reported only; the
  // answer is 0 in either case.
  if (FolderInfoSP != 0) Report("Folder stack inconsistent. FolderSP = %d", int(FolderInfoSP));
  return 0;
}

int CheckContainerBytes(const tOLink& container, const uint8_t* bytes, uint32_t size,
                        int32_t readOnly, std::vector<uint8_t>* out, int32_t* changed) {
  // No file is written and no purged document is deleted, and expiry and volume references are
  // off. The totals CurrentUserSpace and CurrentFileCount still rise. An empty input yields a
  // fresh one-block container with *changed = 1; a header that cannot be made sense of answers
  // 1007 with out empty.
  tCheck c;
  c.link = container;
  c.readOnly = readOnly;
  c.single = 1;
  CheckBytes(&c, bytes, size, size);
  *changed = 0;
  out->clear();
  if (c.untouched != 0) return 1007;
  *changed = Differs(c, bytes, size) ? 1 : 0;
  *out = c.out;
  out->resize(std::max<size_t>(c.finalLength, out->size()), 0);
  return 0;
}

tDirCode DirProc(int32_t depth, int32_t entering, int16_t vref, int32_t dirID,
                 ConstStringPtr name, void* user, uint32_t options) {
  // The walk calls this twice for each folder: with entering nonzero for the check, and with zero
  // for the way out. Most failures answer kDirCodeScan, so one bad container does not end the
  // walk; kDirCodeSkip is for a stop or a lack of memory.
  if ((options & kAuditDelete) != 0) return DeleteDirProc(depth, entering, vref, dirID, name, user, options);
  if (entering == 0) return Leaving(depth, vref, dirID, options);
  const bool single = (options & kAuditSingleMode) != 0;
  if (gServices.holdForBackup != nullptr) gServices.holdForBackup(" Audit");
  tCheck c;
  c.link.link.volume = LinkVolume(vref);
  c.link.link.dirID = dirID;
  // The name is a length-prefixed string: 6, then the six letters.
  SetLinkName(&c.link.link, reinterpret_cast<const uint8_t*>("\x06" "KRInfo"));
  c.link.type = kObjFolder;
  if (dbg >= 4) {
    char path[256] = "";
    FolderPath(vref, dirID, path);
    ZQprintf("%*s%s: (%d,%ld)\n", int(2 * std::min<int32_t>(depth, 10)), "", path, int(c.link.link.volume),
             long(dirID));
  }
  if ((options & kAuditReportMode) != 0) AuditBackLink(c.link.link.volume, dirID);
  if (!single) {
    if (TCDbg != 0) {
      printfTime();
      ZQprintf("Audit:  %#s,%lu\n", name != nullptr ? name : reinterpret_cast<const uint8_t*>(""), 0ul);
    }
    PushFolderStack();
    if (gServices.deliverMail != nullptr) {
      gServices.deliverMail(1);
      gServices.deliverMail(2);
    }
    // Asked after the mail deliveries, which may have used up the time allowed.
    if (AuditMustStop()) {
      SuppressVolumeAudit = 1;
      return kDirCodeSkip;
    }
  }
  // Depth can exceed the array in a deep tree, hence the range test, which Leaving repeats.
  if (depth >= 0 && depth <= kMaxTreeDepth + 1) FoldersInfo[depth].entries = 0;
  c.userMailbox = c.link.link.volume == CurrentMailVolID && dirID == CurrentMailDirID ? 1 : 0;
  c.single = single ? 1 : 0;
  c.expiryOn = single ? 0 : 1;

  CFile* file = nullptr;
  if (MakeFileRef(&file) != 0) return kDirCodeScan;
  int error = file->IByFID(vref, dirID, c.link.link.name);
  if (error == 0) error = file->Open(fsReadWrite, fsShareNone);
  if (error == 0) {
    // Nobody holds it: a change a crash interrupted is put back first, so that the check
    // starts from a whole container and no old journal is ever replayed over the repair.
    file->Close(0);
    error = RecoverObjChange(c.link);
    if (error == 0) error = file->Open(fsReadWrite, fsShareNone);
    if (error != 0) {
      AuditReportFile(c.link, kAuditError, "Could not audit", error);
      // The messages of this container will be missing from the space total, so the total is
      // flagged as unreliable.
      SpaceOK = 0;
      DestroyFileRef(file);
      return kDirCodeScan;
    }
  } else if (error == 4115 || error == 4117) {
    // These two codes are treated as the container being in use. A single check gives up, while a
    // full audit goes on with a shared read and reports what it finds without changing anything.
    if (single) {
      Report("Mailbox already open during gateway audit (skipped)");
      DestroyFileRef(file);
      return kDirCodeScan;
    }
    c.readOnly = 1;
    error = file->Open(fsRead, fsShareReadWrite);
    if (error != 0) {
      AuditReportFile(c.link, kAuditError, "Could not audit", error);
      if (ModelLinkToPGNum(c.link.link.volume, dirID) == -1) {
        SpaceOK = 0;
        SuppressVolumeAudit = 1;
      }
      DestroyFileRef(file);
      return kDirCodeScan;
    }
  } else {
    DestroyFileRef(file);
    return kDirCodeScan;  // no container in this folder
  }
  if (c.readOnly != 0 && ModelLinkToPGNum(c.link.link.volume, dirID) == -1) {
    uint8_t path[256] = {0};
    FIDtoQVPath(c.link, path, 200, 0, 0, 1);
    char text[300];
    ZQsnprintf(text, sizeof text, "Read-only: %#s", path);
    AuditReport(kAuditNote, text, 0);
  }
  // The whole file, in one buffer.
  const int32_t size = file->Size();
  const uint32_t fileSize = size > 0 ? uint32_t(size) : 0;
  std::vector<uint8_t> privateBuffer;
  // A single check reads into its own buffer, so it cannot overwrite bytes that a full audit still
  // has in the shared one.
  std::vector<uint8_t>& buffer = single ? privateBuffer : gAuditBuffer;
  const uint32_t bufferSize = RoundBlocks(fileSize);
  if (buffer.size() < bufferSize) {
    try {
      buffer.resize(bufferSize);
    } catch (...) {
      AuditReportFile(c.link, kAuditError, "Audit: Failed to initialize AuditBuffer.", 1002);
      file->Close(0);
      DestroyFileRef(file);
      SuppressVolumeAudit = 1;
      return kDirCodeSkip;
    }
  }
  int32_t got = int32_t(fileSize);
  error = fileSize == 0 ? 0 : file->ReadAt(buffer.data(), &got, 0, fsFromStart);
  if (error != 0 && got <= 0 && fileSize > 0) {
    // Unreadable: reported, never rewritten.
    AuditReportFile(c.link, kAuditError, got >= 0 && fileSize < kDirHeaderSize ? "Error reading file header." : "Missing/damaged KRInfo file", error);
    file->Close(0);
    DestroyFileRef(file);
    SpaceOK = 0;
    return kDirCodeScan;
  }
  if (error != 0 || uint32_t(got) != fileSize) {
    // Only part of it could be read: inspected, never rewritten from the part.
    AuditReportFile(c.link, kAuditError, "Damaged KRInfo file", error != 0 ? error : 1007);
    if (got < 0) got = 0;
    c.readOnly = 1;
  }
  const uint32_t length = uint32_t(got);
  // Clears what an earlier, larger container left in the shared buffer. After 8000 bytes for one
  // folder and 3000 for the next, the old bytes from 3000 on would otherwise still be there, and
  // Differs would read any that lie within fileSize.
  std::fill(buffer.begin() + length, buffer.end(), 0);

  // The folder stack's kind and expiry (full audit).
  tDirHeader header;
  if (length >= kDirHeaderSize) std::memcpy(header.bytes, buffer.data(), kDirHeaderSize);
  if (!single && length >= kDirHeaderSize) {
    const bool mailbox = (vref == CurrentHomeVRef && dirID == CurrentHomeDirID) || SameText(name, "MailBox");
    tConfSettings settings;
    const uint16_t type = header.ObjType();
    if (type == kObjDeskTop || type == kObjConf) {
      ComputeConfSettings(header, &settings, mailbox ? 1 : header.Subtype());
    } else {
      ConfHdrToSettings(header, &settings);
    }
    // Other folder types leave the entry alone and so go by the settings inherited from above.
    if (mailbox || type == kObjConf) {
      StackTop().kind = mailbox ? kStackMailbox : kStackConference;
      StackTop().expiry = settings.expiry;
    }
    if (TCDbg != 0 || CurrentCID == 1) {
      ReportFile(c.link, 0, "");
      ZQprintf("%*sFS[%d]: (%d) %#s Exp=%ld in=%s %#s\n", int(std::min<int32_t>(2 * depth, 20)), "",
               int(FolderInfoSP), int(type), name != nullptr ? name : reinterpret_cast<const uint8_t*>(""),
               long(StackTop().expiry / kDay), StackTop().kind == kStackMailbox ? "Mail" : "Conf",
               reinterpret_cast<const uint8_t*>(""));
    }
  }
  c.pass.auditTime = AuditTime;
  // Read only after the stack entry was updated above, so a mailbox or conference is checked
  // against its own expiry. CheckBytes may still turn the period into never.
  c.pass.period = StackTop().expiry;
  c.pass.mailbox = StackTop().kind == kStackMailbox ? 1 : 0;
  c.pass.userMailExpiry = AuditUserMsgExpiryTime;
  c.pass.excess = 0;
  CheckBytes(&c, buffer.data(), length, fileSize);
  const bool differs = c.untouched == 0 && Differs(c, buffer.data(), fileSize);
  // A repair keeps the container held until its replacement is in: a session that opened it in
  // between would add to the file the replacement then overwrites.
  const bool rewrite = c.untouched == 0 && c.readOnly == 0 && differs;
  // Without a repair to write, the container is given up at once; otherwise WriteContainer closes
  // it.
  if (!rewrite) file->Close(0);
  if (c.untouched != 0) {
    SpaceOK = 0;
  } else if (rewrite) {
    error = WriteContainer(file, c);
    if (error != 0) {
      AuditReportFile(c.link, kAuditError, "Missing/damaged KRInfo file", error);
      c.purged.clear();  // the container still names them
    }
  }
  // The purged documents' files, now that the container no longer names them; a message whose
  // last reference went may stay for the mailbox's recycle list.
  if (!c.purged.empty()) {
    tDirHeader written;
    std::memcpy(written.bytes, c.out.data(), kDirHeaderSize);
    uint32_t recycled = written.RecycleCount();
    std::vector<uint8_t> records;
    for (const tItemRec& item : c.purged) {
      tOLink link;
      MakeOLink(item.Link(), item.ObjType(), &link);
      uint32_t recycle = 0;
      // Recycling is asked for only in the user's own mailbox and while the list has room.
      // PhysDelete gets the wish by address, and what it leaves there decides below whether the
      // file was kept.
      if (c.userMailbox != 0 && recycled < c.recycleLimit) recycle = uint32_t(RecylableItem(item));
      const uint32_t asked = recycle;
      error = PhysDelete(link, ObjHasProp(item.ObjType(), kPropContainer) ? 1 : 0, item.ObjType(), 0, 0,
                         &recycle);
      // Code 4105 passes without a report, but the item gets no recycle entry either, as that
      // needs an error of 0.
      if (error != 0 && error != 4105) {
        char text[80];
        ZQsnprintf(text, sizeof text, "Audit: Could not delete file [%d]", int(asked));
        AuditReportFile(link, kAuditError, text, error);
        continue;
      }
      if (error == 0 && recycle != 0) {
        uint8_t record[kRecycleEntrySize] = {0};
        link.link.Encode(record);
        record[38] = uint8_t(link.type);
        record[39] = uint8_t(link.type >> 8);
        records.insert(records.end(), record, record + kRecycleEntrySize);
        ++recycled;
      }
    }
    if (!records.empty() && !HoldAsWritten(file, c)) {
      // Changed since (or held by a session): the kept files stay out of the recycle list.
      AuditReportFile(c.link, kAuditError, "Audit: Recycle list not written", 1021);
    } else if (!records.empty()) {
      // The kept files go into the free room before the items: one more replacement.
      const size_t at = kDirHeaderSize + VarDataOffset(written, kVarFree);
      std::copy(records.begin(), records.end(), c.out.begin() + ptrdiff_t(at));
      written.SetRecycleCount(uint16_t(recycled));
      std::memcpy(c.out.data(), written.bytes, kDirHeaderSize);
      error = WriteContainer(file, c);
      if (error != 0) AuditReportFile(c.link, kAuditError, "Missing/damaged KRInfo file", error);
    }
  }
  DestroyFileRef(file);
  if (c.readOnly == 0 && c.untouched == 0 && c.type == kObjConf && !c.out.empty()) {
    tDirHeader written;
    std::memcpy(written.bytes, c.out.data(), kDirHeaderSize);
    // Also true for a conference without documents (0 equals 0); the highest sequence passed on is
    // then 0.
    const bool allDeleted = written.DocCount() == written.RemovedDocs();
    const int rc = UpdateSysID(int16_t(c.link.link.volume), dirID,
                               allDeleted ? 0 : int32_t(c.highestSeq), written.U32(542) != 0 ? 1 : 0);
    if (rc != 0) AuditReportFile(c.link, kAuditError, "Updating SysID", rc);
  }
  if ((options & kAuditReportMode) != 0) {
    uint8_t path[256] = {0};
    FIDtoQVPath(c.link, path, 200, 0, 0, 1);
    char text[320];
    ZQsnprintf(text, sizeof text, "%15ld kb   %#s", long(c.addedKB), path);
    AuditReport(kAuditNote, text, 0);
    ZQsnprintf(text, sizeof text, "Attributes: Type %d,%d   Rules %d,%d   Files %ld   Folders %ld", int(c.type),
               int(c.subtype), int(header.U16(690)), int(header.U16(692)), long(c.liveDocs), long(c.liveLists));
    AuditReport(kAuditNote, text, 0);
    char native[256] = "";
    FolderPath(vref, dirID, native);
    ZQsnprintf(text, sizeof text, "Path: %s\r", native);
    AuditReport(kAuditNote, text, 0);
  }
  return kDirCodeScan;
}

int AuditSingleContainer(int32_t cid, int32_t volID, int32_t dirID, uint32_t options) {
  const int32_t savedCID = CurrentCID;
  CurrentCID = cid;
  // Only the report bit of the caller's options is let through, so the delete options have no
  // effect here. No leaving call is needed, because single mode pushes nothing.
  const uint32_t word = (options & kAuditReportMode) | kAuditSingleMode;
  (void)DirProc(0, 1, VolIDtoVRef(volID), dirID, reinterpret_cast<const uint8_t*>(""), nullptr, word);
  // Restored so that a call made in the middle of another audit does not change that audit's ID.
  // The answer is always 0; results show only in the reports.
  CurrentCID = savedCID;
  return 0;
}
