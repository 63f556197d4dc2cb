/*
 * Keeps the table of post-office volumes that other code addresses by volume id, where an id is an
 * entry's position plus one. RWVolTable loads the table from disk or stores it, and FindVolumes
 * then passes each volume of the current source to VisitVolume, which updates the matching entry
 * or fills a free one. The lookups work on the global VolTable and rely on the mounted mark the
 * refresh renews, so an id leads to a volume reference only while its volume is mounted. Positions
 * must not shift, since ids held elsewhere would then name other volumes.
 */
#include "postoffice/server/voltable.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "zqfile/file/cffile.h"
#include "zqfile/fid/cfidfile.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/fid/fidvolumes.h"
#include "zqfile/file/zqdrive.h"
#include "zqfile/file/zqfileerrors.h"
#include "zqfile/fork/zqwholefile.h"
#include "base/mem/zqtaskreport.h"
#include "base/text/zqresource.h"
#include "base/text/zqstring.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "task/zqtask.h"
#include "task/zqticks.h"

tVolTable VolTable;
int32_t AlarmQLock = 0;
int32_t ModemLock = 0;

// Each row gives the stored offset and length, the place and length in tVolRec, and the kind of
// conversion. The rows add up to kVolRecStoredSize (36 + 4 = 40), and a tVolRec field without a
// row is not stored.
const tDiskDef VolRecTemplate[] = {
    {0, 32, int32_t(offsetof(tVolRec, name)), 32, kDiskDefRaw},
    {32, 2, int32_t(offsetof(tVolRec, vref)), 2, kDiskDefSigned},
    {34, 2, int32_t(offsetof(tVolRec, state)), 2, kDiskDefUnsigned},
    {36, 4, int32_t(offsetof(tVolRec, reserved)), 4, kDiskDefRaw},
    kDiskDefEndRow,
};

// ---- The file layer's volumes (the default source) ----

namespace {

// Read-only bits of the volume information (the drive layer's for a CD-ROM, the registry's for a
// write-protected volume).
constexpr uint32_t kVolInfoReadOnly = 0x4 | 0x8;
constexpr uint32_t kVolInfoMounted = 0x2;

// The memset leaves mirrorFailed at 0, so this source does not report a failed mirror.
void FillFromVolInfo(const tEnumVolInfo& info, tMountedVolume* out) {
  std::memset(out, 0, sizeof *out);
  out->vref = info.volumeID;
  PtoCstrncpy(out->name, info.label, int(sizeof out->name) - 1);
  out->readOnly = (info.flags & kVolInfoReadOnly) != 0 ? 1 : 0;
  out->size = info.totalSpace;
  out->freeKB = info.freeSpace;
  PtoCstrncpy(out->description, info.mapping, int(sizeof out->description) - 1);
}

// The volumes the registry has on the drives; drives without a volume are passed over.
int32_t FileLayerEnumerate(int32_t (*visit)(const tMountedVolume&, void*), void* context) {
  // Once started, the enumeration is ended whether it ran out, failed or was stopped by the
  // visitor. Running out (fsErrEOF) and a visitor's stop both count as success; an error from
  // EnumVolEnd is answered only when nothing failed earlier.
  tEnumVolHandle* handle = EnumVolStart(kVolInfoAll);
  if (handle == nullptr) return 1002;
  tEnumVolInfo info;
  int32_t error = 0;
  while ((error = EnumVol(handle, &info)) == 0) {
    if (info.volumeID == 0 || (info.flags & kVolInfoMounted) == 0) continue;
    tMountedVolume volume;
    FillFromVolInfo(info, &volume);
    if (visit(volume, context) != 0) break;
  }
  if (error == fsErrEOF) error = 0;
  const int32_t endError = EnumVolEnd(handle);
  return error != 0 ? error : endError;
}

int32_t FileLayerInfo(int16_t vref, tMountedVolume* volume) {
  tEnumVolInfo info;
  const int32_t error = GetVolInfo(vref, &info);
  if (error == 0) FillFromVolInfo(info, volume);
  return error;
}

const tVolumeSource kFileLayerSource = {FileLayerEnumerate, FileLayerInfo};
// Never null, because SetVolumeSource puts the default in place of null; callers use it unchecked.
const tVolumeSource* gSource = &kFileLayerSource;

// Maps id 1 to entries[0] and answers null for an id outside the table. The pointer goes stale
// when VolTable is freed or loaded again.
tVolRec* Entry(int32_t id) { return ValidVolID(id) ? &VolTable.entries[id - 1] : nullptr; }

// Writes a length byte and then the text, without a terminator. The caller provides max + 1 bytes,
// and max may not exceed 255 or the length byte would wrap.
void PCopy(uint8_t* out, const char* text, size_t max) {
  const size_t n = std::min(std::strlen(text), max);
  out[0] = uint8_t(n);
  std::memcpy(out + 1, text, n);
}

}  // namespace

void SetVolumeSource(const tVolumeSource* source) {
  gSource = source != nullptr ? source : &kFileLayerSource;
}

// ---- Reading and writing ----

void FreeVolTable(tVolTable* table) {
  std::free(table->entries);
  table->entries = nullptr;
  table->count = 0;
}

int32_t RWVolTable(int16_t volume, int32_t dirID, int32_t read, tVolTable* table,
                   int32_t freeAfter, CFile* file) {
  // With nothing to store, an existing file is left as it is rather than replaced by an empty
  // table.
  if (read == 0 && (table->entries == nullptr || table->count <= 0)) return 0;
  CFile* target = file;
  bool made = false;
  if (file != nullptr) {
    char leaf[64] = {0};
    if (file->GetFileName(leaf) != 0 || std::strcmp(leaf, "VTMap") != 0 || !file->Exists())
      return fsErrNotFound;
  } else {
    target = AllocFile();
    if (target == nullptr) return 1002;
    made = true;
    Str63 name;
    CtoPstrcpy(name, "VTMap");
    // A positive id is resolved through the global VolTable, not through the table argument, so it
    // works only when that table is loaded and marks the volume as mounted. Otherwise kNoVRef is
    // passed on.
    const int32_t error =
        IByFolderID(target, volume > 0 ? VolIDtoVRef(volume) : volume, dirID, name);
    if (error != 0) {
      target->Dispose();
      return error;
    }
  }
  int32_t error = target->Exists() ? 0 : target->Create();
  if (error == 0 && read != 0) error = target->Open(fsReadWrite, fsShareNone);
  if (error == 0 && read != 0) {
    uint8_t head[2] = {0, 0};
    int32_t length = 2;
    error = target->Read(head, &length);
    // A file just created has no count; stored then stays 0 and the read yields a table of free
    // entries only.
    int32_t stored = 0;
    if (error == 0 && length == 2) stored = int16_t(head[0] | (head[1] << 8));
    if (error == fsErrEOF) error = 0;
    // A count the table cannot hold, or beyond the entries the file has (a last entry cut short
    // is allowed), is a damaged file, not a size to allocate.
    const int32_t fileSize = target->Size();
    // Rounds up so that a last record cut short still counts: a 100-byte file gives (98 + 39) / 40
    // = 3, two whole records and one partial.
    const int32_t present = fileSize > 2 ? (fileSize - 2 + kVolRecStoredSize - 1) / kVolRecStoredSize : 0;
    if (error == 0 && (stored < 0 || stored > 32767 - kVolExtraEntries || stored > present))
      error = fsErrBadData;
    tVolRec* entries = nullptr;
    if (error == 0) {
      entries = static_cast<tVolRec*>(std::calloc(size_t(stored + kVolExtraEntries), sizeof(tVolRec)));
      if (entries == nullptr) error = 1002;
    }
    for (int32_t i = 0; error == 0 && i < stored; ++i) {
      uint8_t record[kVolRecStoredSize];
      int32_t got = kVolRecStoredSize;
      const int32_t readError = target->Read(record, &got);
      // A short record ends the loop without an error. The entries after it stay zeroed by calloc,
      // which makes them free.
      if (readError == fsErrEOF || (readError == 0 && got < kVolRecStoredSize)) break;
      if (readError != 0) {
        error = readError;
        break;
      }
      tVolRec& entry = entries[i];
      (void)DiskDefToStruct(kVolRecStoredSize, record, sizeof entry, &entry, VolRecTemplate, gFlipPO);
      // The lookups copy name[0] + 1 bytes, so a larger length from the file would run past the
      // 32-byte field.
      if (entry.name[0] > 31) entry.name[0] = 31;
      // The post-office flags are not stored, so every named entry read from the file is taken as
      // belonging to the post office, including one that was saved only for its approval.
      if (entry.name[0] != 0) entry.poFlags |= kVolPostOffice;
      // Low-space protection is worked out afresh by the next refresh; a volume that is still low
      // is then reported again.
      entry.state &= uint16_t(~kVolWriteProt);
    }
    if (error == 0) {
      // The old entries go only after the whole read has succeeded, so a failed read leaves the
      // caller's table as it was.
      FreeVolTable(table);
      table->entries = entries;
      table->count = int16_t(stored + kVolExtraEntries);
    } else {
      std::free(entries);
    }
  } else if (error == 0) {
    int32_t stored = 0;
    for (int32_t i = 0; i < table->count; ++i) {
      tVolRec& entry = table->entries[i];
      const bool keep = entry.name[0] != 0 &&
                        ((entry.poFlags & kVolPostOffice) != 0 ||
                         (entry.state & (kVolApprovedFull | kVolApprovedLimited)) != 0);
      if (keep) {
        // Ends up as the position of the last kept entry, not the number kept. With entries 1 and
        // 3 kept, three records are written, the second with an empty name, and id 3 is still id 3
        // after loading. Dropped entries are freed in the caller's table too.
        stored = i + 1;
      } else {
        entry.name[0] = 0;
      }
    }
    // The whole file is replaced, so that a crash leaves the old or the new table.
    const size_t size = size_t(stored) * kVolRecStoredSize + 2;
    auto* bytes = static_cast<uint8_t*>(std::calloc(size, 1));
    if (bytes == nullptr) error = 1002;
    if (error == 0) {
      bytes[0] = uint8_t(stored);
      bytes[1] = uint8_t(stored >> 8);
      for (int32_t i = 0; i < stored; ++i) {
        (void)StructToDiskDef(sizeof(tVolRec), &table->entries[i], kVolRecStoredSize,
                              bytes + 2 + size_t(i) * kVolRecStoredSize, VolRecTemplate, gFlipPO);
      }
      error = ZQReplaceFileContents(target, bytes, uint32_t(size));
    }
    std::free(bytes);
    if (freeAfter != 0) FreeVolTable(table);
  }
  // A file passed in by the caller is closed here as well if it is open, but only an object made
  // here is disposed of.
  if (target->IsOpen()) target->Close(0);
  if (made) target->Dispose();
  return error;
}

// ---- The refresh ----

namespace {

// Travels through the source's untyped context pointer. The added field is a yes-or-no answer for
// FindVolumes, not a tally.
struct FindContext {
  tVolTable* table;
  int32_t added;
  bool full;
};

// Matches by volume reference rather than name, so a renamed volume keeps its entry and id. A
// non-zero answer stops the enumeration.
int32_t VisitVolume(const tMountedVolume& volume, void* raw) {
  auto* context = static_cast<FindContext*>(raw);
  tVolTable* table = context->table;
  tVolRec* entry = nullptr;
  for (int32_t i = 0; i < table->count; ++i) {
    tVolRec& e = table->entries[i];
    if (e.name[0] != 0 && e.vref == volume.vref) {
      entry = &e;
      // The new mark lasts until the next refresh that meets the volume again, unless VolClrNew
      // removes it earlier.
      entry->state &= uint16_t(~kVolNew);
      break;
    }
  }
  if (entry == nullptr) {
    for (int32_t i = 0; i < table->count && entry == nullptr; ++i) {
      if (table->entries[i].name[0] == 0) entry = &table->entries[i];
    }
    if (entry == nullptr) {
      ReportErr("Volume table full. Restart server.", 0);
      context->full = true;
      return 1;
    }
    std::memset(entry, 0, sizeof *entry);
    entry->state = kVolNew;
    entry->poFlags = 0;
    context->added = 1;
  }
  entry->vref = volume.vref;
  // An empty name would mark the entry as free, so a volume without a label is stored as "?".
  PCopy(entry->name, volume.name[0] != '\0' ? volume.name : "?", 31);
  entry->state = uint16_t((entry->state & ~kVolLocked) | (volume.readOnly != 0 ? kVolLocked : 0));
  entry->state |= kVolSeen;
  entry->size = volume.size;
  entry->freeKB = volume.freeKB;
  // Mirror and low-space handling apply only to fully approved or post-office volumes; limited
  // approval alone does not bring a volume under them.
  if ((entry->state & kVolApprovedFull) == 0 && (entry->poFlags & kVolPostOffice) == 0) return 0;
  // The administrator is not mailed about a failed mirror here: mirroring is off (the flag is
  // kept so that the mail can be sent once when it is not).
  if (volume.mirrorFailed != 0) {
    entry->poFlags |= kVolMirrorFailed;
  } else {
    entry->poFlags &= uint16_t(~kVolMirrorFailed);
  }
  // The limit is in bytes and the free space in kilobytes: 10485760 gives 10240, so 10239 KB is
  // low and 10240 KB is not. A negative setting becomes 0, and then no volume is low.
  const bool low = volume.freeKB < uint32_t(SysProfile.minFreeSpace < 0 ? 0 : SysProfile.minFreeSpace) / 1024u;
  if (low) {
    // Reports and counts only the change to protected, not every refresh while space stays low,
    // and stays silent for a volume that is read-only anyway.
    if ((entry->state & (kVolLocked | kVolWriteProt)) == 0) {
      QVSReport(kReportByCode, 0, 0, "Disk space low on '%#s'. Volume write-protected.", entry->name);
      ++Statistics.writeProtects;
    }
    entry->state |= kVolWriteProt;
  } else if ((entry->state & kVolWriteProt) != 0) {
    QVSReport(kReportByCode, 0, 0, "Volume '%#s' writeable.", entry->name);
    entry->state &= uint16_t(~kVolWriteProt);
  }
  return 0;
}

}  // namespace

int32_t FindVolumes(tVolTable* table) {
  if (table == nullptr) return -1;
  // Clearing the seen marks first lets the last loop tell which volumes this enumeration met. The
  // mounted marks keep their earlier values until then, and an entry the enumeration did not reach
  // loses its mark.
  for (int32_t i = 0; i < table->count; ++i) table->entries[i].state &= uint16_t(~kVolSeen);
  FindContext context{table, 0, false};
  const int32_t error = gSource->enumerate(VisitVolume, &context);
  if (error != 0 && error != fsErrEOF) ReportErr("FindVolumes", error);
  for (int32_t i = 0; i < table->count; ++i) {
    tVolRec& e = table->entries[i];
    e.state = uint16_t((e.state & ~kVolMountedFlag) | ((e.state & kVolSeen) != 0 ? kVolMountedFlag : 0));
  }
  return context.added;
}

// ---- Lookups ----

bool ValidVolID(int32_t id) {
  return VolTable.entries != nullptr && id >= 1 && id <= VolTable.count;
}

int16_t VolIDtoVRef(int32_t id) {
  const tVolRec* e = Entry(id);
  return e != nullptr && (e->state & kVolMountedFlag) != 0 ? e->vref : kNoVRef;
}

int16_t VReftoVolID(int16_t vref) {
  // Ids start at 1, so 0 can stand for no volume.
  if (vref == 0 || VolTable.entries == nullptr) return 0;
  for (int32_t i = 0; i < VolTable.count; ++i) {
    const tVolRec& e = VolTable.entries[i];
    if ((e.state & kVolMountedFlag) != 0 && e.vref == vref) return int16_t(i + 1);
  }
  return 0;
}

// An unknown id counts as locked, whereas VolWriteProtected answers 0 for it.
int32_t VolLocked(int32_t id) {
  const tVolRec* e = Entry(id);
  return e == nullptr ? 1 : (e->state & kVolLocked) != 0 ? 1 : 0;
}

int32_t VolWriteProtected(int32_t id) {
  const tVolRec* e = Entry(id);
  return e != nullptr && (e->state & kVolWriteProt) != 0 ? 1 : 0;
}

void VolClrNew(int32_t id) {
  if (tVolRec* e = Entry(id)) e->state &= uint16_t(~kVolNew);
}

void VolChanged(int32_t id) {
  if (tVolRec* e = Entry(id)) e->state |= kVolChanged;
}

void VolIDtoName(int32_t id, StringPtr out) {
  out[0] = 0;
  // Copies the length byte with the characters, so out needs room for 32 bytes.
  if (const tVolRec* e = Entry(id)) std::memcpy(out, e->name, size_t(std::min<int>(e->name[0], 31)) + 1);
}

void VolReference(int32_t id, int32_t cause, int32_t value, const void* item, int32_t itemLength,
                  int16_t containerVRef, int32_t dirValue) {
  tVolRec* e = Entry(id);
  if (e == nullptr) return;
  e->poFlags |= kVolReferenced;
  // The cause decides which detail fields are meaningful. Fields the new cause does not set keep
  // the values of an earlier call, so read noPurgeCause before them.
  e->noPurgeCause = cause;
  if (cause == 1) {
    e->causeVolID = VReftoVolID(containerVRef);
    e->causeValue = dirValue;
    PCopy(e->causeLabel, "Referenced by item", 31);
    // Limits the copy to the 512-byte field: a 600-byte item is cut to 512, and a null item or
    // negative length copies nothing.
    const int32_t n = item == nullptr || itemLength < 0 ? 0
                      : std::min<int32_t>(itemLength, int32_t(sizeof e->causeItem));
    if (n > 0) std::memcpy(e->causeItem, item, size_t(n));
    e->causeItemLength = n;
  } else if (cause == 2) {
    e->causeValue = value;
  }
}

// Writes a text even on failure, with the offline mark in place of the description, so a caller
// can show it whatever the code. The longest online text is 31 + 1 + 63 characters, well within
// the buffer.
int32_t GetVolDescription(int32_t id, StringPtr out, int16_t maxLength) {
  char text[300];
  int32_t error = 0;
  if (const tVolRec* e = Entry(id)) {
    PtoCstrncpy(text, e->name, 31);
    tMountedVolume info{};
    error = gSource->info(e->vref, &info);
    if (error == 0) {
      std::strcat(text, " ");
      std::strncat(text, info.description, sizeof info.description - 1);
    } else {
      std::strcat(text, " <Offline>");
    }
  } else {
    std::strcpy(text, "<Unknown> <Offline>");
    error = fsErrNoVolume;
  }
  PCopy(out, text, size_t(std::max<int16_t>(0, std::min<int16_t>(maxLength, 255))));
  return error;
}

int32_t GetQVPOLink(int32_t volume, int32_t* dirID) {
  *dirID = 0;
  const int16_t vref = volume > 0 ? VolIDtoVRef(volume) : int16_t(volume);
  tDirInfo* node = nullptr;
  fidStartOp();
  int32_t error = fidID2Dir(&node, vref, kFidPostOffice);
  fidEndOp();
  if (error == 0 && node != nullptr) *dirID = node->id;
  // Only the not-found code is translated; other errors pass through, and *dirID stays 0 on
  // failure.
  return error == fsErrNotFound ? 1081 : error;
}

// ---- Global lock flags ----

int32_t WaitGlobLock(int32_t* flag, uint32_t ticks) {
  ZQTimer timer(ticks, 1);
  while (*flag != 0) {
    if (timer.IsExpired()) {
      ReportErr("WaitGlobLock has timed out", 1019);
      ZQTaskTraceback();
      return 0;
    }
    // Other tasks run only here. Nothing yields between seeing the flag at 0 and setting it, so
    // two tasks cannot both take it.
    GiveUpCPU();
  }
  *flag = 1;
  return 1;
}

void UnlockGlob(int32_t* flag) {
  // The flag records no owner. Releasing a free flag is reported but otherwise harmless, as it is
  // simply set to 0 again.
  if (*flag == 0) Report("UnlockGlob: Not locked");
  *flag = 0;
}

// ---- File references ----

int32_t MakeFileRef(CFile** file) {
  *file = NewFIDFile();
  return *file != nullptr ? 0 : 1002;
}

void DestroyFileRef(CFile* file) { CRoot::DisposeObject(file); }

void CopyResStr(StringPtr out, int16_t id, int16_t maxLength) {
  char text[256];
  // Emptied first, so a string that cannot be fetched leaves an empty text.
  out[0] = 0;
  if (ZQGetSingleString(text, id, int32_t(sizeof text), 10000) == 0) return;
  PCopy(out, text, size_t(std::max<int16_t>(0, std::min<int16_t>(maxLength, 255))));
}
