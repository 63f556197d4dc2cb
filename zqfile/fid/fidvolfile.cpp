// A volume's folder file: opening and checking it, loading its records into the volume's tree,
// rewriting it sorted and without deleted records (preprocessing, through a ".NEW" copy and an
// ".OLD" backup), and writing marked changes back in place.
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "zqfile/file/cdfile.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/zqfiledebug.h"
#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "base/text/zqstring.h"
#include "base/mem/zqtaskreport.h"

void (*gFidPreprocessStepHook)(int32_t step) = nullptr;
void (*gFidSaveWriteHook)() = nullptr;

namespace {

constexpr const char* kSource = "fidutil";
constexpr uint32_t kWriteChunk = 16384;  // records per write while preprocessing (1 MB)
constexpr uint32_t kReadChunk = 256;     // records per read while loading

uint32_t gNullRecords = 0;

void Step(int32_t step) {
  if (gFidPreprocessStepHook != nullptr) gFidPreprocessStepHook(step);
}

bool ValidOffset(int32_t offset) {
  return offset >= int32_t(kVHdrSize) && (offset - int32_t(kVHdrSize)) % int32_t(kVDirSize) == 0;
}

// Where a record is appended: the end of the file, or, when the file ends in a record cut short
// (a save that died mid-write), the start of that torn record, so the new one replaces it whole
// and the next start reads it back.
int32_t AppendOffset(int32_t end) {
  if (end <= int32_t(kVHdrSize)) return int32_t(kVHdrSize);
  return end - (end - int32_t(kVHdrSize)) % int32_t(kVDirSize);
}

// Renames the file an object names to a leaf in the same folder.
int32_t RenameTo(CFile* file, const char* leaf) {
  unsigned char name[256];
  CtoPstrcpy(name, leaf);
  return file->Rename(name);
}

void ReportOrphan(const tDirInfo* node, int32_t parentID) {
  ZQTaskReport("FID Error: folder [%04hX:%08lX] \"%s\" has no parent folder (%08lX): left out",
               node->vol->vid, uint32_t(node->id), node->name, uint32_t(parentID));
}

void FreeLoaded(tVolInfo* vol) {
  fidNewGeneration();
  vol->nodes.clear();
  vol->nodes.shrink_to_fit();
  vol->index.clear();
  vol->index.shrink_to_fit();
}

}  // namespace

// ---- Records ----

int32_t CheckVDir(uint8_t record[kVDirSize], int32_t repair) {
  if (!IsNullVDir(record)) return 1;
  if (repair) {
    tVDir deleted;
    deleted.flags = kVDirDeleted;
    EncodeVDir(deleted, record);
    ++gNullRecords;
  }
  return 0;
}

int32_t CompareVDir(const uint8_t* a, const uint8_t* b) {
  const bool deadA = FidGet32(a + 48) & kVDirDeleted;
  const bool deadB = FidGet32(b + 48) & kVDirDeleted;
  if (deadA != deadB) return deadA ? 1 : -1;
  const int32_t idA = int32_t(FidGet32(a + 4));
  const int32_t idB = int32_t(FidGet32(b + 4));
  return idA < idB ? -1 : (idA > idB ? 1 : 0);
}

void ChangeExt(char* path, const char* ext) {
  char* dot = std::strrchr(path, '.');
  if (dot != nullptr) *dot = '\0';
  if (ext[0] != '.') cstrncat(path, ".", 255);
  cstrncat(path, ext, 255);
}

void ConvertVHdr(tVHdr* header) {
  header->headerSize = kVHdrSize;
  header->flags = 0;
}

// ---- Opening ----

int32_t vfOpen(CFile* f, const char* path, tVHdr* vhdr, int32_t* converted) {
  if (vhdr == nullptr) return ZQFileAssertFailed("vhdr != 0", kSource, __LINE__);
  if (converted == nullptr) return ZQFileAssertFailed("pConverted != 0", kSource, __LINE__);
  if (f->IsOpen()) return ZQFileAssertFailed("!f->IsOpen()", kSource, __LINE__);
  *converted = 0;
  if (!f->Exists()) return fsErrNotFound;
  f->SetAsync(0);
  int32_t error = f->Open(fsRead, fsShareRead);
  if (error != fsNoErr) {
    ZQprintf("ERROR: Could not open %s\n", path);
    ZQprintf("       %s\n", fsErrStr(error));
    return error;
  }
  uint8_t bytes[kVHdrSize];
  int32_t length = int32_t(kVHdrSize);
  error = f->Read(bytes, &length);
  if (error == fsNoErr) {
    error = DecodeVHdr(bytes, vhdr, converted);
  } else {
    error = fsErrBadData;
  }
  if (error != fsNoErr) {
    f->Close(0);
    ZQprintf("ERROR: Invalid or corrupted FID file: %s\n", path);
    ZQprintf("       %s\n", fsErrStr(error));
  }
  return error;
}

namespace {

// A file beside another one: the same folder, its leaf with another extension.
int32_t Beside(CFile* file, const char* ext, CFile* out, char* leafOut = nullptr) {
  char leaf[256] = "";
  int32_t error = file->GetFileName(leaf);
  if (error == fsNoErr && leaf[0] == '\0') error = fsErrBadArgs;
  if (error != fsNoErr) return error;
  ChangeExt(leaf, ext);
  if (leafOut != nullptr) cstrncpy(leafOut, leaf, 255);
  error = out->IByFile(file);
  if (error == fsNoErr) error = out->ILastComponent(leaf, 0);
  return error;
}

// The volume and reference id in the header of a folder file, or false.
bool HeaderOf(CFile* file, tVHdr* header) {
  if (!file->Exists()) return false;
  file->SetAsync(0);
  if (file->Open(fsRead, fsShareRead) != fsNoErr) return false;
  uint8_t bytes[kVHdrSize];
  int32_t length = int32_t(kVHdrSize);
  int32_t converted = 0;
  const bool read = file->Read(bytes, &length) == fsNoErr &&
                    DecodeVHdr(bytes, header, &converted) == fsNoErr;
  file->Close(0);
  return read;
}

}  // namespace

int32_t vfRecover(CFile* file) {
  if (file->Exists()) return fsNoErr;
  char leaf[256] = "";
  int32_t error = file->GetFileName(leaf);
  if (error != fsNoErr || leaf[0] == '\0') return error;
  CFile* old = NewDiskFile();
  CFile* copy = NewDiskFile();
  if (old == nullptr || copy == nullptr) {
    CRoot::DisposeObject(old);
    CRoot::DisposeObject(copy);
    return fsErrNoMemory;
  }
  error = Beside(file, ".OLD", old);
  if (error == fsNoErr) error = Beside(file, ".NEW", copy);
  // A rewrite stopped between its two renames leaves the previous file whole under ".OLD" and its
  // finished copy under ".NEW", both of one volume; only that pair is taken back. An ".OLD" alone
  // is what an earlier rewrite left behind, older than whatever the volume holds now (it may live
  // on another drive since), and is never taken for the file.
  tVHdr before;
  tVHdr after;
  if (error == fsNoErr && HeaderOf(old, &before) && HeaderOf(copy, &after) &&
      before.vid == after.vid && before.refID == after.refID) {
    error = RenameTo(old, leaf);
    char path[256] = "";
    file->GetPath(path, 256);
    if (error == fsNoErr) {
      ZQprintf("Recovered %s from its .OLD copy.\n", path);
      copy->Delete();
    } else {
      ZQprintf("ERROR: Could not restore/rename %s from .OLD file.\n", path);
    }
  }
  old->Dispose();
  copy->Dispose();
  return error;
}

void vfDeleteLeftovers(CFile* file) {
  for (const char* ext : {".OLD", ".NEW"}) {
    CFile* leftover = NewDiskFile();
    if (leftover == nullptr) return;
    if (Beside(file, ext, leftover) == fsNoErr && leftover->Exists()) leftover->Delete();
    leftover->Dispose();
  }
}

// ---- Preprocessing ----

int32_t vfPreprocess(tVolInfo* vol, CFile* file, const char* path) {
  GetExclusiveFIDAccess();
  int32_t result = fsErrBadData;
  CFile* copy = AllocFile();
  const int32_t size = file->Size();
  uint8_t* block = nullptr;
  bool copyOpen = false;
  bool skipped = false;
  if (size >= int32_t(kVHdrSize) && (size - int32_t(kVHdrSize)) % int32_t(kVDirSize) == 0) {
    const uint32_t n = uint32_t(size - int32_t(kVHdrSize)) / kVDirSize;
    const uint32_t clean = ZQGetPrivateProfileInt("QVSetup", "CleanFIDS", 8000);
    if ((vol->state & kVolSorted) && n - vol->count < clean) {
      skipped = true;
      result = fsNoErr;
    } else {
      ZQprintf("Performing routine optimization (may take some time)...\n    Loading %s ...\n",
               path);
      result = copy == nullptr ? fsErrNoMemory : fsNoErr;
      char leaf[256] = "";
      if (result == fsNoErr) result = file->GetFileName(leaf);
      char newLeaf[256];
      cstrncpy(newLeaf, leaf, 255);
      ChangeExt(newLeaf, ".NEW");
      if (result == fsNoErr) result = copy->IByFile(file);
      if (result == fsNoErr) result = copy->ILastComponent(newLeaf, 0);
      if (result == fsNoErr && copy->Exists()) result = copy->Delete();
      if (result == fsNoErr) result = copy->Create();
      if (result == fsNoErr) {
        copy->SetAsync(0);
        file->SetAsync(0);
        result = copy->Open(fsReadWrite, fsShareRead);
        copyOpen = result == fsNoErr;
      }
      // The header: the current form with the preprocessed flag.
      if (result == fsNoErr) {
        uint8_t bytes[kVHdrSize];
        int32_t length = int32_t(kVHdrSize);
        tVHdr header;
        int32_t converted = 0;
        if (file->Seek(0, fsFromStart) < 0) result = fsErrSeek;
        if (result == fsNoErr) result = file->Read(bytes, &length);
        if (result == fsNoErr) result = DecodeVHdr(bytes, &header, &converted);
        if (result == fsNoErr) {
          header.flags |= kVHdrSorted;
          EncodeVHdr(header, bytes);
          result = copy->Write(bytes, int32_t(kVHdrSize));
        }
      }
      if (result == fsNoErr) {
        block = new (std::nothrow) uint8_t[size_t(n) * kVDirSize + 1];
        if (block == nullptr) result = fsErrNoMemory;
      }
      if (result == fsNoErr && file->Seek(int32_t(kVHdrSize), fsFromStart) < 0) result = fsErrSeek;
      if (result == fsNoErr && n > 0) {
        int32_t length = int32_t(n * kVDirSize);
        result = file->Read(block, &length);
      }
      uint32_t kept = n;
      if (result == fsNoErr) {
        ZQprintf("    Sorting %s ...\n", path);
        gNullRecords = 0;
        for (uint32_t i = 0; i < n; ++i) CheckVDir(block + size_t(i) * kVDirSize, 1);
        // Sort the record positions, then gather: the records themselves are 64-byte blocks.
        std::vector<uint32_t> order(n);
        for (uint32_t i = 0; i < n; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
          return CompareVDir(block + size_t(a) * kVDirSize, block + size_t(b) * kVDirSize) < 0;
        });
        std::vector<uint8_t> sorted(size_t(n) * kVDirSize);
        for (uint32_t i = 0; i < n; ++i) {
          std::memcpy(&sorted[size_t(i) * kVDirSize], block + size_t(order[i]) * kVDirSize,
                      kVDirSize);
        }
        if (n > 0) std::memcpy(block, sorted.data(), sorted.size());
        while (kept > 0 && (FidGet32(block + size_t(kept - 1) * kVDirSize + 48) & kVDirDeleted)) {
          --kept;
        }
        if (gNullRecords != 0) {
          ZQprintf("    Null records found (%lu) and repaired: %s\n", gNullRecords, path);
        }
        ZQprintf("    Saving (cleaning deletions) %s ...\n", path);
        for (uint32_t done = 0; result == fsNoErr && done < kept; done += kWriteChunk) {
          const uint32_t count = std::min(kWriteChunk, kept - done);
          result = copy->Write(block + size_t(done) * kVDirSize, int32_t(count * kVDirSize));
        }
        if (result == fsNoErr) result = copy->SetEOF(int32_t(kVHdrSize + kept * kVDirSize));
        if (result == fsNoErr) result = copy->Flush();
      }
      if (result == fsNoErr) {
        // From here on the old file is closed; it keeps the name until the copy is complete.
        result = copy->Close(0);
        copyOpen = false;
        file->Close(0);
        Step(1);
        char oldLeaf[256];
        cstrncpy(oldLeaf, leaf, 255);
        ChangeExt(oldLeaf, ".OLD");
        CFile* stale = NewDiskFile();
        if (stale == nullptr) result = fsErrNoMemory;
        if (result == fsNoErr) result = stale->IByFile(file);
        if (result == fsNoErr) result = stale->ILastComponent(oldLeaf, 0);
        if (result == fsNoErr && stale->Exists()) result = stale->Delete();
        CRoot::DisposeObject(stale);
        Step(2);
        if (result == fsNoErr) result = RenameTo(file, oldLeaf);
        Step(3);
        if (result == fsNoErr) {
          char fidLeaf[256];
          cstrncpy(fidLeaf, leaf, 255);
          ChangeExt(fidLeaf, ".FID");
          result = RenameTo(copy, fidLeaf);
          if (result != fsNoErr) {
            const int32_t restored = RenameTo(file, fidLeaf);
            if (restored != fsNoErr) {
              ZQprintf("ERROR: Could not restore/rename %s from .OLD file.\n", fidLeaf);
            } else if (file->Open(fsRead, fsShareRead) == fsNoErr) {
              // The old file has its name again: loading goes on with it.
              result = fsErrOperation;
            }
            if (restored != fsNoErr) result = restored;
          } else {
            // The rewrite is complete. The previous file stays as the ".OLD" copy to restore
            // from by hand; a start takes it back only beside the ".NEW" of the same rewrite,
            // and the next rewrite deletes it before it moves the file aside.
            Step(4);
            result = file->IByFile(copy);
            if (result == fsNoErr) {
              file->SetAsync(0);
              result = file->Open(fsReadWrite, fsShareRead);
            }
            if (result == fsNoErr) vol->state |= kVolSorted;
          }
        } else if (!file->IsOpen()) {
          // The old file could not be moved aside: it still has its name; read on from it.
          file->Open(fsRead, fsShareRead);
        }
      }
    }
  }
  if (copyOpen) copy->Close(0);
  delete[] block;
  CRoot::DisposeObject(copy);
  if (result != fsNoErr && !skipped) {
    ZQprintf("Warning: preprocessing skipped (%lu: %s): %s\n", uint32_t(result), fsErrStr(result),
             path);
  }
  AllowFIDAccess();
  return result;
}

// ---- Loading ----

int32_t vfAllocRec(tVolInfo* vol, uint32_t i, int32_t offset, const tVDir& record,
                   tDirInfo** out) {
  if (vol->index.size() != vol->count) return fsErrBadArgs;
  if (vol->nodes.empty() && vol->count > 0) vol->nodes.assign(vol->count, tDirInfo{});
  if (i >= vol->count || i >= vol->nodes.size()) return fsErrNoMemory;
  GetExclusiveFIDAccess();
  tDirInfo* node = &vol->nodes[i];
  *node = tDirInfo{};
  node->flags = kDirInArray;
  node->parentID = record.parentID == 0 ? kFidRoot : record.parentID;
  node->id = record.id;
  node->vol = vol;
  cstrncpy(node->name, record.name, kFidNameMax);
  node->offset = offset;
  if (record.flags & kVDirPostOffice) {
    node->flags |= kDirPostOffice;
    vol->poNode = node;
  } else if (vol->poNode == nullptr && node->parentID == kFidRoot &&
             strcasecmp(node->name, fsGetQVPOName()) == 0) {
    MarkDir(node, 0);
    node->flags |= kDirPostOffice;
    vol->poNode = node;
  }
  vol->index[i] = tDTT{node->id, node};
  AllowFIDAccess();
  if (out != nullptr) *out = node;
  return fsNoErr;
}

int32_t vfConvertUnion(tDirInfo* node) {
  tVolInfo* vol = node->vol;
  tDirInfo* parent =
      node->parentID == kFidRoot ? vol->root : ID2Ptr(vol, node->parentID);
  if (parent == nullptr || parent == node) return fsErrBadData;
  node->parent = parent;
  node->child = nullptr;
  node->sibling = nullptr;
  if (parent == vol->root) parent->child = node;
  return fsNoErr;
}

namespace {

// Links a node behind its parent's last child; tails remembers each parent's last child so a
// load of many siblings is not quadratic.
int32_t LinkSibling(tDirInfo* node, std::unordered_map<tDirInfo*, tDirInfo*>* tails) {
  tDirInfo* parent = node->parent;
  if (parent == nullptr) return fsErrBadData;
  if (parent->child == node) {
    (*tails)[parent] = node;
    return fsNoErr;
  }
  auto it = tails->find(parent);
  tDirInfo* last = it != tails->end() ? it->second : FindLastChild(parent);
  if (last == nullptr) {
    parent->child = node;
  } else {
    last->sibling = node;
  }
  (*tails)[parent] = node;
  return fsNoErr;
}

}  // namespace

int32_t vfUpdateSiblings(tDirInfo* node) {
  std::unordered_map<tDirInfo*, tDirInfo*> tails;
  return LinkSibling(node, &tails);
}

int32_t vfCheckDir(tDirInfo* node) {
  if (node->name[0] != '\0') return fsNoErr;
  ZQprintf("Warning: Repairing invalid FID record: #%lX.\n", uint32_t(node->id));
  return _DelFID(node);
}

int32_t vfLoadRecords(tVolInfo* vol, CFile* file, const char* path) {
  vfPreprocess(vol, file, path);
  // The header's count is outside data: never allocate beyond the records the file can hold.
  const int32_t size = file->Size();
  const uint32_t room = size > int32_t(kVHdrSize) ? uint32_t(size - int32_t(kVHdrSize)) / kVDirSize : 0;
  uint32_t headerCount = vol->count;
  if (vol->count > room) vol->count = room;
  int32_t error = fsNoErr;
  uint32_t live = 0;
  // The highest folder id of any record, deleted ones included. Ids are the signed values the
  // records sort by: a negative id sorts first and is never the highest. Only a volume whose own
  // last id has already run past the signed limit counts the ids above it as unsigned numbers.
  const uint32_t headerLast = uint32_t(vol->lastDID);
  const bool pastSigned = headerLast > uint32_t(INT32_MAX);
  uint32_t maxID = 0;
  for (;;) {
    if (debugFIDS >= 2 && vol->count != 0) {
      ZQprintf("Loading %lu FID records from %s...\n", vol->count, path);
    }
    FreeLoaded(vol);
    vol->poNode = nullptr;
    vol->index.assign(vol->count, tDTT{0, nullptr});
    if (file->Seek(int32_t(kVHdrSize), fsFromStart) < 0) {
      ZQprintf("Error: %s %s\n", fsErrStr(fsErrSeek), path);
      error = fsErrSeek;
      break;
    }
    uint32_t nulls = 0;
    uint32_t read = 0;
    live = 0;
    int32_t offset = int32_t(kVHdrSize);
    std::vector<uint8_t> chunk(size_t(kReadChunk) * kVDirSize);
    bool end = false;
    while (!end && error == fsNoErr) {
      int32_t length = int32_t(chunk.size());
      const int32_t rc = file->Read(chunk.data(), &length);
      if (rc == fsErrEOF) {
        end = true;
      } else if (rc != fsNoErr) {
        error = rc;
        break;
      }
      const uint32_t records = uint32_t(length) / kVDirSize;
      for (uint32_t r = 0; r < records && error == fsNoErr; ++r, offset += int32_t(kVDirSize)) {
        const uint8_t* bytes = &chunk[size_t(r) * kVDirSize];
        ++read;
        if (debugFIDS >= 2 && read % 1000 == 0) {
          ZQprintf("Records processed (used/total): %lu / %lu\n", live + 1, read);
        }
        if (IsNullVDir(bytes)) {
          ++nulls;
          continue;
        }
        tVDir record;
        if (DecodeVDir(bytes, &record) != fsNoErr) {
          error = fsErrBadData;
          break;
        }
        const bool counts =
            record.id > kFidRoot || (pastSigned && uint32_t(record.id) > headerLast);
        if (counts && uint32_t(record.id) > maxID) maxID = uint32_t(record.id);
        if (record.flags & kVDirDeleted) continue;
        if (live < vol->count) {
          error = vfAllocRec(vol, live, offset, record, nullptr);
          if (error == fsErrNotFound) error = fsErrBadData;
        }
        ++live;
      }
    }
    if (error != fsNoErr) break;
    if (nulls != 0) ZQprintf("Null records found (%lu) and repaired: %s\n", nulls, path);
    if (vol->poNode != nullptr) cstrncpy(vol->poNode->name, fsGetQVPOName(), kFidNameMax);
    if (live == headerCount) break;
    GetExclusiveFIDAccess();
    ZQprintf("*** Error: invalid volume file: %s\n", path);
    ZQprintf("*** Mismatch in header count (%lu).\n", headerCount);
    ZQprintf("*** Auto-repairing file header to match actual count of %lu.\n", live);
    vol->count = live;
    headerCount = live;
    ++opcount;  // the queue is rebuilt by the next pass; nothing is written from here
    MarkVol(vol, nullptr);
    --opcount;
    // Nodes queued by the pass just made are gone with the array.
    vol->changedHead = vol->changedTail = nullptr;
    AllowFIDAccess();
  }

  if (error == fsNoErr) {
    // Lookups while linking are binary searches: the index must be in id order even for a file
    // that was appended to out of order.
    std::stable_sort(vol->index.begin(), vol->index.end(),
                     [](const tDTT& a, const tDTT& b) { return a.id < b.id; });
    // Two records of one folder: the one written later (further on in the file) counts.
    for (size_t i = 0; i + 1 < vol->index.size(); ++i) {
      if (vol->index[i].id != vol->index[i + 1].id) continue;
      tDirInfo* stale = vol->index[i].node;
      ZQTaskReport("FID Error: folder [%04hX:%08lX] \"%s\" stored twice: older record left out",
                   vol->vid, uint32_t(stale->id), stale->name);
      stale->flags |= kDirOrphan;
      if (vol->poNode == stale) vol->poNode = nullptr;
    }
    // A record whose parent is missing (left by an older program) is reported and left out of
    // the tree, with everything under it; the rest of the volume stays usable.
    for (tDTT& e : vol->index) {
      if (e.node->flags & kDirOrphan) continue;
      if (vfConvertUnion(e.node) != fsNoErr) {
        ReportOrphan(e.node, e.node->parentID);
        e.node->flags |= kDirOrphan;
        e.node->parent = nullptr;
      }
    }
    std::unordered_map<tDirInfo*, tDirInfo*> tails;
    for (tDTT& e : vol->index) {
      if ((e.node->flags & kDirOrphan) == 0) LinkSibling(e.node, &tails);
    }
    // Whatever the root does not reach (a chain of parents that loops) is left out too.
    std::vector<tDirInfo*> stack{vol->root};
    std::vector<char> reached(vol->nodes.size(), 0);
    while (!stack.empty()) {
      tDirInfo* at = stack.back();
      stack.pop_back();
      for (tDirInfo* c = at->child; c != nullptr; c = c->sibling) {
        const size_t i = size_t(c - vol->nodes.data());
        if (i >= reached.size() || reached[i]) continue;
        reached[i] = 1;
        stack.push_back(c);
      }
    }
    for (size_t i = 0; i < vol->nodes.size(); ++i) {
      tDirInfo* node = &vol->nodes[i];
      if (reached[i] || (node->flags & kDirOrphan)) continue;
      if (node->parent != nullptr && (node->parent->flags & kDirOrphan) == 0 &&
          node->parent != vol->root) {
        ReportOrphan(node, node->parentID);
      }
      node->flags |= kDirOrphan;
    }
    if (vol->poNode != nullptr && (vol->poNode->flags & kDirOrphan)) vol->poNode = nullptr;
    for (tDTT& e : vol->index) {
      if ((e.node->flags & (kDirOrphan | kDirDeleted)) == 0) {
        error = vfCheckDir(e.node);
        if (error != fsNoErr) break;
      }
    }
  }

  if (error == fsNoErr) {
    // Ids handed out after the last header write reach the file in their records even when that
    // run ended before writing the header again: the next id lies beyond every stored one too.
    // (Ids are handed out upwards as unsigned numbers from the root's; maxID holds only the
    // ids that count, above.)
    const uint32_t floor = uint32_t(FidLoadedLastID(maxID));
    if (maxID > uint32_t(kFidRoot) && floor > uint32_t(vol->lastDID)) vol->lastDID = int32_t(floor);
  }
  GetExclusiveFIDAccess();
  if (error != fsNoErr) {
    if (error != fsErrNotFound) {
      ZQprintf("Error #%u: %s\n", uint32_t(error), fsErrStr(error));
      ZQprintf("ERROR: Could not read volume file: %s\n", path);
    }
    FreeLoaded(vol);
    vol->count = 0;
    vol->poNode = nullptr;
    vol->changedHead = vol->changedTail = nullptr;
    vol->root->child = nullptr;
    vol->root->sibling = nullptr;
    vol->state |= kVolUnusable;
  } else {
    if (debugFIDS != 0) ZQprintf("Recognized %s\n", path);
    fiddata.masterChanged = true;
  }
  AllowFIDAccess();
  return error;
}

// ---- Saving ----

int32_t vfSave(tVolInfo* vol) {
  if (vol->state & (kVolUnusable | kVolUnregistered)) return fsNoErr;
  if ((vol->state & kVolMounted) == 0) return fsErrNotFound;
  GetExclusiveFIDAccess();
  CFile* f = vol->file;
  char path[256] = "";
  int32_t error = fsNoErr;
  int32_t skippedError = fsNoErr;
  bool opened = false;
  if (vol->changedHead != nullptr) {
    error = OpenFIDFile(vol, path);
    opened = error == fsNoErr;
  }
  // Nodes that cannot be written stay queued, in order; the others behind them are still saved.
  // The queue's links are left alone until the whole save succeeded.
  std::vector<tDirInfo*> queue;
  for (tDirInfo* n = vol->changedHead; n != nullptr; n = n->nextChanged) queue.push_back(n);
  std::vector<tDirInfo*> kept;
  for (size_t q = 0; error == fsNoErr && q < queue.size(); ++q) {
    tDirInfo* node = queue[q];
    bool keep = false;
    const bool deleted = (node->flags & kDirDeleted) != 0;
    if (std::strlen(node->name) > size_t(kFidNameMax)) {
      ZQprintf("%s: Multi-chunk filename not supported yet - limited to %lu characters\n",
               node->name, uint32_t(kFidNameMax));
      keep = true;
      if (skippedError == fsNoErr) skippedError = fsErrOverflow;
    } else if (deleted && node->child != nullptr) {
      bool liveChild = false;
      for (tDirInfo* c = node->child; c != nullptr; c = c->sibling) {
        if ((c->flags & (kDirDeleted | kDirOrphan)) == 0) liveChild = true;
      }
      if (liveChild) {
        // Writing it deleted would leave its live sub-folders with a missing parent.
        for (tDirInfo* c = node->child; c != nullptr; c = c->sibling) {
          if ((c->flags & (kDirDeleted | kDirOrphan)) == 0) {
            ZQTaskReport("FID Error: removing folder with sub-folders [%04hX:%08lX] \"%s\"",
                         vol->vid, uint32_t(node->id), node->name);
          }
        }
        keep = true;
        if (skippedError == fsNoErr) skippedError = fsErrAccess;
      }
    }
    if (!keep) {
      tVDir record;
      record.id = node->id;
      record.parentID = node->parent != nullptr ? node->parent->id : 0;
      record.flags = node->flags & (kDirDeleted | kDirPostOffice);
      cstrncpy(record.name, node == vol->poNode ? fsGetQVPOName() : node->name, kFidNameMax);
      int32_t offset = node->offset;
      if (offset != 0 && !ValidOffset(offset)) {
        // A bad stored offset is never rounded onto a record boundary: that slot may hold another
        // folder's record. The record goes to the end of the file instead.
        ZQprintf("*** ERROR: Invalid file offset for FID record: %lu\n", uint32_t(offset));
        offset = 0;
        const int32_t end = f->Seek(0, fsFromEnd);
        if (end < 0) {
          error = fsErrSeek;
          break;
        }
        offset = AppendOffset(end);
        ZQprintf("           Updating to offset %lu for [%04hX:%08lX,\"%s\"]\n", uint32_t(offset),
                 vol->vid, uint32_t(node->id), node->name);
      } else if (offset == 0) {
        const int32_t end = f->Seek(0, fsFromEnd);
        if (end < 0) {
          error = fsErrSeek;
          break;
        }
        offset = AppendOffset(end);
        if (end > int32_t(kVHdrSize) && offset != end) {
          ZQprintf("*** ERROR: Invalid EOF offset for FID record: %lu\n", uint32_t(end));
          ZQprintf("           Updating to offset %lu for [%04hX:%08lX,\"%s\"]\n",
                   uint32_t(offset), vol->vid, uint32_t(node->id), node->name);
        }
      }
      if (f->Seek(offset, fsFromStart) != offset) {
        error = fsErrSeek;
        break;
      }
      if (debugFIDS >= 2) {
        ZQprintf("Saving [%04hX:%08lX] \"%s\" (%s)\n", vol->vid, uint32_t(node->id), node->name,
                 deleted ? "deleted" : "new/changed");
      }
      uint8_t bytes[kVDirSize];
      EncodeVDir(record, bytes);
      error = f->Write(bytes, int32_t(kVDirSize));
      if (gFidSaveWriteHook != nullptr) gFidSaveWriteHook();
      if (error != fsNoErr) break;
      node->offset = offset;
      if (deleted) {
        ++opcount;
        MarkVol(vol, nullptr);
        _ID2Ptr(vol, node->id, 1);
        --opcount;
      } else {
        node->flags &= ~(kDirChanged | kDirDeleted);
      }
    }
    if (keep) kept.push_back(node);
  }

  if (error == fsNoErr && (vol->state & kVolHeaderChanged)) {
    if (!opened) {
      error = OpenFIDFile(vol, path);
      opened = error == fsNoErr;
    }
    if (error == fsNoErr && f->Seek(0, fsFromStart) != 0) error = fsErrSeek;
    if (error == fsNoErr) {
      if (debugFIDS >= 2) ZQprintf("Saving header for volume %04hX...\n", vol->vid);
      tVHdr header;
      header.vid = vol->vid;
      header.flags = (vol->state & kVolSorted) ? kVHdrSorted : 0;
      header.refID = vol->refID;
      header.lastDID = vol->lastDID;
      header.count = FidFolderCount(vol);
      uint8_t bytes[kVHdrSize];
      EncodeVHdr(header, bytes);
      error = f->Write(bytes, int32_t(kVHdrSize));
      if (gFidSaveWriteHook != nullptr) gFidSaveWriteHook();
    }
  }
  if (opened) {
    const int32_t closed = f->Close(0);
    if (error == fsNoErr) error = closed;
    if (error == fsNoErr && debugFIDS >= 2) {
      ZQprintf("Changes saved for volume #%04hX: %s\n", vol->vid, vol->mapping);
    }
  }
  if (error == fsNoErr) {
    // Everything written leaves the queue; what could not be written stays, still marked once.
    for (tDirInfo* n : queue) {
      n->nextChanged = nullptr;
      n->queued = false;
    }
    vol->changedHead = vol->changedTail = nullptr;
    for (tDirInfo* n : kept) {
      n->queued = true;
      if (vol->changedTail != nullptr) {
        vol->changedTail->nextChanged = n;
      } else {
        vol->changedHead = n;
      }
      vol->changedTail = n;
    }
    vol->state &= ~(kVolHeaderChanged | kVolReported);
    error = skippedError;
  }
  AllowFIDAccess();
  return error;
}
