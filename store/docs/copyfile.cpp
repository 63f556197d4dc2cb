/*
 * Copies a file, both forks and its file information, through a buffer the caller lends. CopyFileA
 * opens the source, creates the target and hands both to CopyContents, which carries over header
 * bytes, runs CopyFork for the forks and sets the sizes last. When the target exists, the copy
 * goes to a neighbouring name, is closed, and is then renamed over the old file by ReplaceTarget.
 */
#include "store/docs/copyfile.h"

#include <algorithm>
#include <cstring>

#include "zqfile/file/cffile.h"
#include "zqfile/fork/zqwholefile.h"
#include "postoffice/server/voltable.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/storeerrors.h"

namespace {

tFileObjHeader* FileHeader(tOCB* ocb) { return reinterpret_cast<tFileObjHeader*>(ocb->ofr->header); }

// The fork's bytes start at its offset in a file object, at 0 of its own stream otherwise.
int64_t ForkStart(tOCB* ocb, int16_t fork) {
  return ocb->ofr->objType == kObjQVF ? QVForkOffset(*FileHeader(ocb), fork) : 0;
}

int CopyFork(tOCB* from, tOCB* to, int16_t fork, uint32_t size, uint8_t* buffer, int32_t bufferSize) {
  if (from->ofr->objType == kObjFile) {
    // A plain file's forks are records of their own.
    int error = SwitchToFork(fork, from, 0);
    if (error == 0) error = SwitchToFork(fork, to, 1);
    if (error != 0) return error;
    // Success from SwitchToFork is not enough: if the two sides ended up on different streams,
    // copying would mix the forks. With no bytes to copy that does not matter.
    if (from->ofr->forkSelector != to->ofr->forkSelector) return size == 0 ? 0 : int(kStoreEndOfData);
  }
  const int64_t source = ForkStart(from, fork);
  const int64_t target = ForkStart(to, fork);
  // ObjRead and ObjWrite take 32-bit positions, so both ends are checked in 64 bits before the
  // loop casts them.
  if (source < 0 || target < 0 || source + size > INT32_MAX || target + size > INT32_MAX)
    return kStoreDamaged;
  for (uint32_t done = 0; done < size;) {
    // With a size of 10000 and a buffer of 4096 the pieces are 4096, 4096 and 1808.
    const int32_t piece = int32_t(std::min<uint32_t>(size - done, uint32_t(bufferSize)));
    int error = ObjRead(from->ofr, int32_t(source + done), piece, buffer);
    if (error == 0) error = ObjWrite(to->ofr, int32_t(target + done), piece, buffer);
    if (error != 0) return error;
    done += uint32_t(piece);
    OpenObjLinkIdle();
  }
  return 0;
}

int CopyContents(tOCB* from, tOCB* to, uint8_t* buffer, int32_t bufferSize) {
  tFileObjHeader* source = FileHeader(from);
  tFileObjHeader* target = FileHeader(to);
  // The current fork, the file information and the fork order (bytes 6-7 and 90-149).
  std::memcpy(target->bytes + 6, source->bytes + 6, 2);
  std::memcpy(target->bytes + 90, source->bytes + 90, 60);
  uint32_t dataSize = source->DataSize();
  uint32_t rezSize = source->RezSize();
  if (from->ofr->objType == kObjFile) {
    // The resource fork's size is known once its stream is open.
    if (SwitchToFork(kPartRF, from, 0) == 0 && from->ofr->forkSelector == kForkSelectResource)
      rezSize = FileHeader(from)->RezSize();
    else
      rezSize = 0;
    (void)SwitchToFork(kPartDF, from, 0);
    dataSize = FileHeader(from)->DataSize();
  }
  const bool rezFirst = source->ForkOrder() != 0 && from->ofr->objType == kObjQVF;
  const int16_t first = rezFirst ? kPartRF : kPartDF;
  const int16_t second = rezFirst ? kPartDF : kPartRF;
  int error = CopyFork(from, to, first, first == kPartDF ? dataSize : rezSize, buffer, bufferSize);
  // An empty resource fork of a plain file is skipped, so the target is not switched to a stream
  // it has no bytes for.
  if (error == 0 && (second == kPartDF || rezSize > 0 || from->ofr->objType == kObjQVF))
    error = CopyFork(from, to, second, second == kPartDF ? dataSize : rezSize, buffer, bufferSize);
  if (error == 0) {
    FileHeader(to)->SetDataSize(dataSize);
    FileHeader(to)->SetRezSize(rezSize);
    to->ofr->dirty |= 1;
  }
  return error;
}

int PointFile(const tOLink& link, CFile** file) {
  int error = MakeFileRef(file);
  if (error != 0) return error;
  const int16_t volume = link.link.volume;
  // A positive number is a volume ID and needs converting; zero or a negative one is passed on as
  // it is.
  error = (*file)->IByFID(volume > 0 ? VolIDtoVRef(volume) : volume, link.link.dirID, link.link.name);
  if (error != 0) {
    DestroyFileRef(*file);
    *file = nullptr;
  }
  return error;
}

// Puts the finished copy in place of the existing target in one rename.
int ReplaceTarget(const tOLink& target, const tOLink& copy) {
  _OFR* open = nullptr;
  // Both selectors are asked, since the forks of a plain file can be open as separate records.
  if (FindOFR(target, &open, kForkSelectData) || FindOFR(target, &open, kForkSelectResource))
    return kStoreNoLock;
  CFile* old = nullptr;
  CFile* made = nullptr;
  int error = PointFile(target, &old);
  if (error == 0) error = PointFile(copy, &made);
  if (error == 0) error = ZQReplaceFileWith(old, made);
  DestroyFileRef(old);
  DestroyFileRef(made);
  return error;
}

}  // namespace

int CopyFileA(const tOLink& source, tOLink* target, uint8_t* buffer, int32_t bufferSize,
              int32_t targetExists, tOCB* parent) {
  // A size of 0 would keep CopyFork's loop from advancing, and a negative one would turn into a
  // huge unsigned piece.
  if (buffer == nullptr || bufferSize <= 0) return kStoreNoMemory;
  tOLink from = source;
  tOCB* in = nullptr;
  int error = ObjOpen(&from, &in, fsRead, 0, 0);
  if (error != 0) return error;
  if (in->ofr->objType != kObjQVF && in->ofr->objType != kObjFile) {
    (void)CloseObj(in, kCloseListNone);
    return kStoreBadType;
  }
  // An existing target is written under a name of its own beside it first.
  tOLink made = *target;
  if (targetExists != 0) {
    // The name starts with its length byte. "Report" (6) becomes "Report.$CP" (10); a name of 31
    // is cut to 27, so the result stays within 31.
    const uint8_t keep = std::min<uint8_t>(target->link.name[0], 27);
    made.link.name[0] = uint8_t(keep + 4);
    std::memcpy(made.link.name + 1 + keep, ".$CP", 4);
    (void)DeleteFID(made);  // left by a copy a crash cut short
  }
  made.type = in->ofr->objType;
  tOCB* out = nullptr;
  int32_t index = -1;
  // With an existing target the parent is left out, so the temporary name gets no record there.
  error = ObjCreate(&made, targetExists != 0 ? nullptr : parent, &out, &index, 0, 0);
  if (error == 0) error = CopyContents(in, out, buffer, bufferSize);
  if (out != nullptr) {
    if (error != 0) out->ofr->dirty = 0;
    const int closed = CloseObj(out, kCloseListNone);
    // A failed close counts as a failed copy, so ReplaceTarget never runs on it.
    if (error == 0) error = closed;
  }
  (void)CloseObj(in, kCloseListNone);
  if (error == 0 && targetExists != 0) error = ReplaceTarget(*target, made);
  if (error != 0) {
    // If a new target could not be created, whatever bears that name was not made here and is left
    // alone.
    if (out != nullptr || targetExists != 0) (void)DeleteFID(made);
    return error;
  }
  if (targetExists == 0) *target = made;
  return 0;
}
