/*
 * Walks folder trees and deletes the containers found, with their documents and attachments.
 * DeleteTree starts TreeWalk, whose recursive ScanDir calls a folder routine, by default
 * DeleteDirProc, before it looks inside each folder. DeleteDirProc reads the whole container file
 * into memory and hands the container, its recycled links and its message items to PhysDelete.
 * PhysDelete either lowers a document's reference count or removes its file, after
 * DeleteAttachments has removed the attachments. The walks share FoldersInfo, gScanPath and the
 * installed gServices.
 */
#include "store/treedel/treedel.h"

#include <cstring>
#include <vector>

#include "base/format/zqprintf.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/report/events.h"
#include "postoffice/report/report.h"
#include "postoffice/server/voltable.h"
#include "store/io/objio.h"
#include "store/io/objjournal.h"
#include "store/io/openobj.h"
#include "store/io/storereport.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "task/zqtask.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/cffile.h"
#include "zqfile/fork/zqwholefile_testing.h"

// Indexed by walk level. ScanDir passes levels 1 to kMaxTreeDepth, so each level has its own slot.
tFolderInfo FoldersInfo[kMaxTreeDepth + 2];

namespace {

tTreeDelServices gServices;

// The one path buffer of the walk's diagnostics.
char gScanPath[256];

int DefaultOpenForCount(tOLink* link, tOCB** ocb) { return ObjOpen(link, ocb, fsReadWrite, 0, 0); }

// A stored volume word as the file layer's volume reference: positive values are post-office
// volume IDs, others already references.
int16_t LinkVRef(int16_t volume) { return volume > 0 ? VolIDtoVRef(volume) : volume; }

// The volume word of links made from a volume reference met by a walk.
int16_t LinkVolume(int16_t vref) {
  // A volume without an ID keeps its reference as the volume word; LinkVRef passes zero and
  // negative words through unchanged, so such a link still resolves.
  const int16_t id = VReftoVolID(vref);
  return id != 0 ? id : vref;
}

// Codes of a document that cannot be read as one: only these make PhysDelete remove the files
// without the reference count. Anything else (a full table, no memory, a type conflict, a full
// disk) is passing trouble: the document and its count stay.
bool IsDamage(int code) { return code == 1007; }

void PrintPath(CFile* file, const char* format) {
  if (file != nullptr && file->GetPath(gScanPath, int16_t(sizeof gScanPath - 1)) == 0) {
    Report(format, gScanPath);
  }
}

}  // namespace

void SetTreeDelServices(const tTreeDelServices& services) { gServices = services; }
const tTreeDelServices& TreeDelServices() { return gServices; }

// Depth first: the folder routine is called on entering (1), then the entries are visited, each
// subfolder by recursion, then the folder routine is called on leaving (0). depth is shared by the
// whole recursion and is back at its old value on return. The result covers this folder's own
// listing only. At the depth limit it returns -1 without calling either routine.
int ScanDir(int32_t* depth, CFile* folder, ConstStringPtr name, tFolderProc folderProc,
            tEntryProc entryProc, void* user, uint32_t word) {
  static const uint8_t kEmpty[1] = {0};
  // The start folder of TreeWalk comes without a name; an empty length-prefixed string lets the
  // messages print it with %#s.
  if (name == nullptr) name = kEmpty;
  if (*depth >= kMaxTreeDepth) {
    char text[300];
    int n = ZQsnprintf(text, sizeof text, "Audit: Max folder tree depth (%lu) exceeded",
                       static_cast<unsigned long>(*depth + 1));
    if (n < 0) n = 0;
    if (folder->GetPath(gScanPath, int16_t(sizeof gScanPath - 1)) == 0) {
      ZQsnprintf(text + n, sizeof text - size_t(n), ".\n       Path is %s\n", gScanPath);
    } else {
      ZQsnprintf(text + n, sizeof text - size_t(n), " for [%#s]\n", name);
    }
    Report("%s", text);
    return -1;
  }
  ++*depth;
  const int32_t level = *depth;
  tFileTreeInfo info;
  int result = folder->GetFID(&info.vref, &info.dirID, nullptr);
  if (result == 0) {
    tDirCode code = kDirCodeScan;
    if (folderProc != nullptr) code = folderProc(level, 1, info.vref, info.dirID, name, user, word);
    // Bit 0 of the code skips the folder's contents, subfolders included, but the leaving call
    // below is still made.
    if ((code & 1) == 0) {
      // Without an entry routine only subfolders matter, so the search is limited to them.
      const uint32_t flags = entryProc == nullptr ? kFindFoldersOnly : 0;
      int found = folder->FindFirst(&info.entry, flags);
      while (found == 0) {
        if (entryProc != nullptr) entryProc(level, info, user, word);
        if ((info.entry.flags & kFindFolder) != 0) {
          CFile* sub = nullptr;
          int rc = MakeFileRef(&sub);
          if (rc == 0) rc = sub->IByFile(folder);
          if (rc == 0) rc = sub->IRelative(info.entry.name, 1);
          if (rc == 0) rc = ScanDir(depth, sub, info.entry.name, folderProc, entryProc, user, word);
          // A subfolder that fails is reported and the walk goes on with its siblings; rc does not
          // reach the caller.
          if (rc != 0) {
            Report("Audit: SubScan failed [%#s] rc = %d\n", info.entry.name, rc);
            PrintPath(folder, "       Parent path is %s\n");
          }
          DestroyFileRef(sub);
        }
        found = folder->FindNext(&info.entry);
      }
      (void)folder->FindClose();
      // 4107 is how the search says there are no more entries, so it counts as success.
      result = found == 4107 ? 0 : found;
    }
    if (folderProc != nullptr) (void)folderProc(level, 0, info.vref, info.dirID, name, user, word);
  }
  --*depth;
  return result;
}

int TreeWalk(int16_t vref, int32_t dirID, tFolderProc folderProc, tEntryProc entryProc,
             void* user, uint32_t word) {
  CFile* folder = nullptr;
  if (MakeFileRef(&folder) != 0) return 1002;
  int result = folder->IByFID(vref, dirID, nullptr);
  if (result == 0) {
    // Starting from 0 makes the start folder level 1.
    int32_t depth = 0;
    result = ScanDir(&depth, folder, nullptr, folderProc, entryProc, user, word);
  }
  DestroyFileRef(folder);
  return result;
}

void FileProc(int32_t depth, const tFileTreeInfo& /*info*/, void* /*user*/, uint32_t /*word*/) {
  if (depth >= 0 && depth < int32_t(sizeof FoldersInfo / sizeof FoldersInfo[0])) {
    ++FoldersInfo[depth].entries;
  }
}

int FIDExists(int32_t volID, int32_t dirID) {
  // A post-office volume id names its mounted volume; zero or a negative value is already one.
  const int16_t vref = volID > 0 ? VolIDtoVRef(volID) : int16_t(volID);
  // Any error of fidExist, not only a missing file, is answered as 0.
  const int exists = fidExist(vref, dirID) == 0 ? 1 : 0;
  if (dbg >= 5) ZQprintf("File (%d,%ld) Exists: %d\n", int(volID), long(dirID), exists);
  return exists;
}

int DeleteTree(int32_t volID, int32_t dirID) {
  // 4105 is the code callers here accept as already gone. The kAuditDelete word passed below is
  // what lets DeleteDirProc delete; without it that routine only lets the walk continue.
  if (volID == 0 || dirID == 0) return 4105;
  const tFolderProc proc = gServices.dirProc != nullptr ? gServices.dirProc : DeleteDirProc;
  return TreeWalk(VolIDtoVRef(volID), dirID, proc, FileProc, nullptr, kAuditDelete);
}

// ---- Deleting one container of a tree ----

namespace {

// What the deletion needs of a container file, read in one go: its header, recycle list and
// items.
struct tContainerContents {
  tDirHeader header;
  std::vector<tOLink> recycled;
  std::vector<tItemRec> items;
};

int ReadExact(CFile* file, int64_t offset, void* buffer, int32_t length) {
  // Seek takes a 32-bit position, so an offset outside 0 to INT32_MAX is treated as damage (1007),
  // like a short read below. This also catches a negative offset computed from a bad header.
  if (offset < 0 || offset > INT32_MAX || file->Seek(int32_t(offset), fsFromStart) < 0) return 1007;
  int32_t got = length;
  const int error = file->Read(buffer, &got);
  if (error != 0) return error;
  return got == length ? 0 : 1007;
}

int ReadContainer(CFile* file, tContainerContents* out) {
  int error = file->Open(fsReadWrite, fsShareNone);
  // When exclusive access is refused, a shared read-only open is enough, as nothing is written
  // here.
  if (error != 0) error = file->Open(fsRead, fsShareReadWrite);
  if (error != 0) return error;
  const int32_t size = file->Size();
  error = ReadExact(file, 0, out->header.bytes, int32_t(kDirHeaderSize));
  // The header must pass this check before its offsets, counts and record size steer the reads
  // below.
  if (error == 0) error = CheckDirHeader(out->header, size);
  // With a state above 1 the lists stay empty and the result is still 0; DeleteDirProc then
  // refuses the container by its state.
  if (error == 0 && out->header.State() <= 1) {
    const int64_t recycleAt = VarDataOffset(out->header, kVarRecycle);
    for (uint32_t i = 0; error == 0 && recycleAt >= 0 && i < out->header.RecycleCount(); ++i) {
      uint8_t record[kRecycleEntrySize];
      error = ReadExact(file, kDirHeaderSize + recycleAt + int64_t(i) * kRecycleEntrySize, record,
                        int32_t(sizeof record));
      if (error != 0) break;
      tOLink link;
      link.link = tDiskLink::Decode(record);
      // Low byte first: bytes 13 00 (hex) give type 19.
      link.type = uint16_t(record[38] | record[39] << 8);
      out->recycled.push_back(link);
    }
    const uint32_t count = uint32_t(out->header.FolderCount()) + out->header.DocCount();
    const uint32_t recordSize = out->header.RecordSize();
    for (uint32_t i = 0; error == 0 && i < count; ++i) {
      tItemRec item;
      error = ReadExact(file, int64_t(out->header.ItemsStart()) + int64_t(i) * recordSize,
                        item.bytes, int32_t(recordSize));
      if (error == 0) out->items.push_back(item);
    }
  }
  const int closed = file->Close(0);
  // The contents are already in memory, so a failed close is reported but does not fail the read.
  if (error == 0 && closed != 0) {
    ReportErr(closed, "Audit: Close");
  }
  return error;
}

}  // namespace

tDirCode DeleteDirProc(int32_t /*depth*/, int32_t entering, int16_t vref, int32_t dirID,
                       ConstStringPtr name, void* /*user*/, uint32_t word) {
  // Acts on the entering call only, so the container is handled before ScanDir lists the folder.
  if (entering == 0 || (word & kAuditDelete) == 0) return kDirCodeScan;
  CFile* file = nullptr;
  if (MakeFileRef(&file) != 0) return kDirCodeScan;
  tOLink container;
  container.link.volume = LinkVolume(vref);
  container.link.dirID = dirID;
  SetLinkName(&container.link, reinterpret_cast<const uint8_t*>("\x06" "KRInfo"));
  // Holds everything needed later, because the container file is deleted before the items and
  // recycled links are worked through.
  tContainerContents contents;
  int error = file->IByFID(vref, dirID, container.link.name);
  if (error == 0) error = ReadContainer(file, &contents);
  DestroyFileRef(file);
  if (error != 0) return kDirCodeScan;  // no container here (or none readable): only the sub-folders
  if (contents.header.State() > 1) {
    // Skipping keeps the walk out of the subfolders as well, so nothing below a container that
    // stays is deleted. A container that cannot be deleted is handled the same way further down.
    Report("Audit: Bad Refcount on %#s", name);
    return kDirCodeSkip;
  }
  container.type = contents.header.ObjType();
  // The container file goes first, its documents after: a crash in between leaves documents
  // with one reference too many (a later audit finds them), never a shared document whose count
  // was lowered twice.
  error = PhysDelete(container, 0, container.type, 0, 0, nullptr);
  if (error != 0) {
    ReportFile(container, error, "Deleting KRINFO");
    return kDirCodeSkip;
  }
  for (const tOLink& recycled : contents.recycled) {
    // skipCount 1 removes the file without looking at its reference count, and quiet 1 drops some
    // of the reports.
    error = PhysDelete(recycled, 0, recycled.type, 1, 1, nullptr);
    if (error != 0 && error != 4105) ReportFile(recycled, error, "Delete: Could not delete recycled file");
  }
  for (const tItemRec& item : contents.items) {
    if ((item.Flags() & 0x0001) != 0) continue;
    tOLink link;
    MakeOLink(item.Link(), item.ObjType(), &link);
    // Here skipCount is 0, so a document also listed elsewhere only loses one reference. Items of
    // types without the message property are not deleted here.
    if (ObjHasProp(item.ObjType(), kPropMessage)) {
      error = PhysDelete(link, 0, link.type, 0, 0, nullptr);
      if (error != 0 && error != 4105) ReportFile(link, error, "Delete: Could not delete file");
    }
    // Both bits must fit: flags 0x1000 lead to the call, 0x1010 do not.
    if (item.ObjType() == kObjConf && (item.Flags() & 0x0010) == 0 && (item.Flags() & 0x1000) != 0 &&
        gServices.updateBackLink != nullptr) {
      (void)gServices.updateBackLink(link, container);
    }
  }
  return kDirCodeScan;
}

// ---- PhysDelete ----

int PhysDelete(const tOLink& link, int32_t asTree, uint16_t type, int32_t skipCount,
               int32_t quiet, uint32_t* recycle) {
  // A first assumption from the type alone. It is replaced by the real attachment count once the
  // document opens, and stands when counting is skipped or the document is damaged.
  int32_t hasAttachments = ObjHasProp(type, kPropDocument) ? 1 : 0;
  uint32_t savedRecycle = 0;
  // recycle works both ways: nonzero on entry asks to keep the file of a message that would be
  // deleted. It is cleared at once, so a nonzero value on return means the file was kept and the
  // caller now has to deal with it.
  if (recycle != nullptr) {
    savedRecycle = *recycle;
    *recycle = 0;
  }
  if (link.link.volume == kVolMemory) return 0;
  // A stored name is at most 31 characters: a longer length byte (a damaged record) names no file,
  // and reading that many characters would leave the name's bytes.
  if (link.link.name[0] > sizeof link.link.name - 1) return fsErrNotFound;
  // Types outside this test go straight to the removal of their files, whatever count they may
  // hold.
  const bool counted = type != kObjFile && type != kObjText && type != kObjChat &&
                       !ObjHasProp(type, kPropContainer) && skipCount != 1;
  if (counted) {
    tOLink opened = link;
    opened.type = type;
    tOCB* ocb = nullptr;
    const auto open = gServices.openForCount != nullptr ? gServices.openForCount : DefaultOpenForCount;
    const int error = open(&opened, &ocb);
    if (error == 4105) return 4105;
    if (error != 0) {
      // A failed open may still leave an OCB; it is closed without saving, so a damaged document
      // is not written back.
      if (ocb != nullptr) (void)CloseOCB(ocb, kCloseListNone, 1, kCloseDiscard, 0);
      if (!IsDamage(error)) {
        // Passing trouble: the document keeps its files and its count.
        ReportFile(link, error, "Delete: Could not open file");
        return error;
      }
      if (quiet == 0) ReportFile(link, error, "Deleting damaged file.");
    } else {
      _OFR* record = ocb->ofr;
      tDocHeader* header = record->Doc();
      // A count of 3 becomes 2, is saved, and the files stay. A count of 1 becomes 0 and the
      // deletion goes on; a stored 0 gives -1 and is deleted as well. The lowered value is put in
      // the header only when it is at least 1, and the OCB is closed before the files are touched.
      const int16_t count = int16_t(header->RefCount() - 1);
      if (ObjHasProp(type, kPropDocument)) hasAttachments = header->AttachCount();
      if (count >= 1) {
        if (dbg >= 5) {
          ZQprintf("Dec RefCount to %d (%d,%ld,%#s)\n", int(count), int(link.link.volume),
                   long(link.link.dirID), link.link.name);
        }
        header->SetRefCount(count);
        record->dirty |= 1;
        const int closed = CloseOCB(ocb, kCloseListNone, 1, kCloseSave, 0);
        if (closed == 0) return 0;
        // The count could not be written: the document stays as it was on disk.
        ReportFile(link, closed, "Delete: Could not write reference count");
        return closed;
      }
      (void)CloseOCB(ocb, kCloseListNone, 1, kCloseDiscard, 0);
    }
  }
  if (dbg >= 5) {
    ZQprintf("Physdelete (%d,%ld,%#s)\n", int(link.link.volume), long(link.link.dirID), link.link.name);
  }
  // The folder of the link is walked instead of deleting the single file; failures inside the tree
  // do not reach the caller.
  if (asTree != 0) {
    (void)DeleteTree(link.link.volume, link.link.dirID);
    return 0;
  }
  CFile* file = nullptr;
  int error = MakeFileRef(&file);
  if (error != 0) return error;
  const int16_t vref = LinkVRef(link.link.volume);
  error = file->IByFID(vref, link.link.dirID, link.link.name);
  if (error != 0) {
    DestroyFileRef(file);
    return error;
  }
  // Attachments go first, since the document's file is the only list of them used here. A failure
  // does not stop the deletion of the document.
  if (hasAttachments != 0) {
    const int attached = DeleteAttachments(file, 0);
    if (attached != 0 && quiet == 0) ReportFile(link, attached, "Deleting attachments");
  }
  if (ObjHasProp(type, kPropContainer)) {
    // Must come before the file is deleted, because the directory entry's number is read from the
    // container's header.
    DeleteConfCID(file);
    tOLink resume = link;
    SetLinkName(&resume.link, reinterpret_cast<const uint8_t*>("\x06" "Resume"));
    resume.type = kObjDocument;
    // Resume lies in the container's folder under its own name. It is deleted as an uncounted
    // document, and 4105 only means there was none.
    int rc = PhysDelete(resume, 0, kObjDocument, 1, 1, nullptr);
    if (rc != 0 && rc != 4105) ReportFile(resume, rc, "Deleting resume");
    if (gServices.removeAllSubscriptions != nullptr) (void)gServices.removeAllSubscriptions(link);
    tOLink backLink = link;
    // The literal is split because B, a and c are hexadecimal digits; in one piece they would
    // become part of the \x08 escape.
    SetLinkName(&backLink.link, reinterpret_cast<const uint8_t*>("\x08" "BackLink"));
    backLink.type = kObjBL;
    ZQFileWriteStep();
    rc = DeleteFID(backLink);
    if (rc != 0 && rc != 4105) ReportFile(backLink, rc, "Deleting backlinks");
  }
  // Only kObjMessage can be kept. Its attachments are already deleted at this point, while its
  // journal and file stay.
  if (savedRecycle != 0 && type == kObjMessage) {
    *recycle = savedRecycle;
    error = 0;
  } else {
    DeleteObjJournal(link);
    ZQFileWriteStep();
    error = file->Delete();
  }
  DestroyFileRef(file);
  return error;
}

int DeleteAttachments(CFile* file, int32_t depth) {
  // PhysDelete starts at depth 0 and each nested document adds 1, so depths 0 to kMaxAttachNesting
  // are worked through. The limit also ends a chain of attachments that leads back to itself.
  if (depth > kMaxAttachNesting) {
    ReportErr(1018, "DeleteAttachments: Nested too deep");
    return 1018;
  }
  ++depth;
  // One file reference serves every attachment in turn; IByFID points it at the next file.
  CFile* target = nullptr;
  int error = MakeFileRef(&target);
  if (error != 0) return error;
  error = file->Open(fsRead, fsShareReadWrite);
  if (error != 0) {
    DestroyFileRef(target);
    return error;
  }
  tDocHeader header;
  error = ReadExact(file, 0, header.bytes, int32_t(kDocHeaderSize));
  const int64_t attachAt = error == 0 ? DocOffset(header, kPartAtt, 1) : -1;
  if (error == 0 && attachAt < 0) error = 1007;
  const uint32_t count = error == 0 ? header.AttachCount() : 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Lets other tasks run between attachments, as a long list means many file operations.
    GiveUpCPU();
    tAttachment record;
    error = ReadExact(file, attachAt + int64_t(i) * kAttachmentSize, record.bytes, int32_t(kAttachmentSize));
    if (error != 0) break;
    tOLink link;
    MakeOLink(tDiskLink::Decode(record.bytes + 98), kObjFile, &link);
    if (dbg >= 5) {
      ZQprintf("Delete attachment %#s (%d,%ld,%#s)\n", record.Name(), int(link.link.volume),
               long(link.link.dirID), link.link.name);
    }
    int rc = target->IByFID(LinkVRef(link.link.volume), link.link.dirID, link.link.name);
    // The attachment's own attachments are removed first. The nested call opens and closes target
    // itself, so the file is closed again when it is deleted below.
    if (rc == 0 && ObjHasProp(record.ObjType(), kPropDocument)) {
      const int sub = DeleteAttachments(target, depth);
      if (sub != 0) ReportFile(link, sub, "Deleting sub attachments");
    }
    if (rc == 0) {
      DeleteObjJournal(link);
      ZQFileWriteStep();
      rc = target->Delete();
    }
    // A failed attachment is reported and the loop goes on. Only errors in opening or reading the
    // document that lists them are returned.
    if (rc != 0) ReportFile(link, rc, "Attachment not deleted");
  }
  (void)file->Close(0);
  DestroyFileRef(target);
  return error;
}

// Gives no result: PhysDelete calls it for each container it removes, and a failure here must not
// hold up that deletion.
void DeleteConfCID(CFile* file) {
  if (file->Open(fsRead, fsShareReadWrite) != 0) return;
  tDirHeader header;
  const int error = ReadExact(file, 0, header.bytes, int32_t(kDirHeaderSize));
  (void)file->Close(0);
  if (error != 0) return;
  const int32_t cid = int32_t(header.U32(542));
  // Zero means the container has no directory entry to remove.
  if (cid == 0) return;
  int32_t match = 0;
  tClientRec record{};
  // The entry is deleted only when the lookup succeeds and also sets match to 1; otherwise the
  // directory is left as it is.
  if (FindCID(cid, &match, &record, 0) == 0 && match == 1) (void)DelDirectoryEntry(record);
}
