#include "store/io/objjournal.h"

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "zqfile/fid/fidutil.h"
#include "zqfile/file/cffile.h"
#include "zqfile/file/zqpath.h"
#include "zqfile/fork/zqwholefile_testing.h"
#include "base/crypto/zqcrc.h"
#include "base/mem/zqbyteorder.h"
#include "postoffice/report/report.h"
#include "postoffice/server/voltable.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/record/storeerrors.h"

namespace {

constexpr uint8_t kMagic[8] = {'Q', 'V', 'S', 'U', 'N', 'D', 'O', '1'};
// A journal with a condition block after the fixed part (tJournalUnless).
constexpr uint8_t kMagicUnless[8] = {'Q', 'V', 'S', 'U', 'N', 'D', 'O', '2'};
constexpr uint32_t kUnlessSize = 2 + 4 + 32 + 4 + kJournalIdentitySize;
constexpr uint32_t kFixed = 16;     // magic, old size, range count
constexpr uint32_t kRangeHead = 8;  // offset, length
constexpr char kSuffix[] = ".$UN";
// ReadJournal's answer for a journal that is there but empty.
constexpr int kJournalEmpty = -1;

tObjJournalLooks gLooks;

// The volume reference of a link's volume.
int16_t LinkVRef(const tOLink& link) {
  return link.link.volume > 0 ? VolIDtoVRef(link.link.volume) : link.link.volume;
}

// The name of the object's journal: the object's (at most 31 characters) and ".$UN".
void JournalName(const tOLink& link, Str63 name) {
  const uint8_t n = link.link.name[0] < 31 ? link.link.name[0] : 31;
  std::memcpy(name + 1, link.link.name + 1, n);
  std::memcpy(name + 1 + n, kSuffix, 4);
  name[0] = uint8_t(n + 4);
}

// A file reference pointed at the object's journal; released when it goes.
class JournalRef {
 public:
  explicit JournalRef(const tOLink& link) : link_(link) {
    error_ = MakeFileRef(&file_);
    if (error_ != 0) return;
    Str63 name;
    JournalName(link, name);
    error_ = file_->IByFID(LinkVRef(link), link.link.dirID, name);
  }
  JournalRef(const JournalRef&) = delete;
  JournalRef& operator=(const JournalRef&) = delete;
  ~JournalRef() {
    if (file_ != nullptr && file_->IsOpen()) file_->Close(0);
    DestroyFileRef(file_);
  }
  int error() const { return error_; }
  const tOLink& link() const { return link_; }
  CFile* operator->() const { return file_; }
  // Whether the journal is on the disk.
  bool OnDisk() const {
    ++gLooks.asks;
    return file_->Exists() != 0;
  }
  // Whether the journal is on the disk, and whether it holds anything (an emptied journal holds
  // nothing to undo: it is no journal). A size that cannot be told counts as holding something.
  enum class State { kNone, kEmpty, kHolding };
  State OnDiskHolding() const {
    if (!OnDisk()) return State::kNone;
    return file_->Size() == 0 && file_->LastError() == 0 ? State::kEmpty : State::kHolding;
  }

 private:
  const tOLink link_;
  CFile* file_ = nullptr;
  int error_ = 0;
};

// ---- What this process knows of the journals on the disk ----
//
// Every open of a container or document asks whether a journal lies beside it, and asking the
// disk costs a search of the folder each time. Instead a folder is searched for journals once,
// at the first question about it, and afterwards the answer comes from what that search found
// together with what this process created and deleted since. That is the whole truth because
// journals are made only by BeginObjChangeUnless, and while a server runs no other process
// writes its post office: the lock file keeps a second server standing by until the first is
// gone, and the tools that write a post office run without a server. A journal that a process
// killed part-way left behind is found by the search of the next start: what is known here is
// dropped whenever the folder registry is loaded afresh (fidGeneration: every start) and when
// ForgetKnownObjJournals is called.
//
// Knowledge only ever answers "none": a name known here is looked for on the disk, and a disk
// that answers "none" takes the name out again (unless a journal was made meanwhile by another
// task: the answer may be older than the journal). A folder whose search fails is asked about
// on the disk every time.
//
// A container's journal is not deleted when its change is complete but emptied, and kept for the
// container's next change (see KeepsJournal): what is known of a folder also lists the journals
// known to lie there empty, so that the next change writes over the file instead of making one.
// An empty journal means exactly what no journal means.
struct tFolderJournals {
  bool searched = false;
  std::vector<std::string> names;  // the journals that may be there, upper-cased (ZQNameUpper)
  std::vector<std::string> empty;  // journals on the disk known to be empty (never in names)
};

struct tJournalKnowledge {
  uint32_t generation = 0;  // fidGeneration() the knowledge belongs to
  std::unordered_map<uint64_t, tFolderJournals> folders;
  uint64_t made = 0;  // journals this process has set out to make
};

tJournalKnowledge gKnown;

tJournalKnowledge& Known() {
  if (gKnown.generation != fidGeneration()) {
    gKnown.folders.clear();
    gKnown.generation = fidGeneration();
  }
  return gKnown;
}

std::string Upper(const char* text, size_t length) {
  std::string out(text, length);
  for (char& c : out) c = char(ZQNameUpper(static_cast<unsigned char>(c)));
  return out;
}

std::string UpperJournalName(const tOLink& link) {
  Str63 name;
  JournalName(link, name);
  return Upper(reinterpret_cast<const char*>(name + 1), name[0]);
}

// The folder's key: the registry's volume and folder id (so that the post-office folder's 252
// and its own id come to one key). False when the registry does not know the folder.
bool FolderKey(const tOLink& link, uint64_t* key) {
  tDirInfo* node = nullptr;
  if (fidID2Dir(&node, LinkVRef(link), link.link.dirID) != fsNoErr || node == nullptr ||
      node->vol == nullptr) {
    return false;
  }
  *key = uint64_t(uint16_t(node->vol->vid)) << 32 | uint32_t(node->id);
  return true;
}

void AddName(tFolderJournals* folder, const std::string& name) {
  for (const std::string& known : folder->names) {
    if (known == name) return;
  }
  folder->names.push_back(name);
}

void DropName(std::vector<std::string>* names, const std::string& name) {
  for (size_t i = 0; i < names->size(); ++i) {
    if ((*names)[i] == name) {
      names->erase(names->begin() + std::ptrdiff_t(i));
      return;
    }
  }
}

bool HasName(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& known : names) {
    if (known == name) return true;
  }
  return false;
}

// The journals in the link's folder ("*.$UN", as the platform matches names): those that hold
// bytes in *found, the empty ones in *empty. False when the folder could not be searched (a
// missing folder included).
bool SearchFolder(const tOLink& link, std::vector<std::string>* found,
                  std::vector<std::string>* empty) {
  CFile* file = nullptr;
  if (MakeFileRef(&file) != 0) return false;
  int32_t error = file->IByFID(LinkVRef(link), link.link.dirID, nullptr);
  if (error == 0) error = file->ILastComponent("*.$UN", 0);
  tFindResultsC entry;
  if (error == 0) error = file->FindFirst(&entry, 0);
  const bool searching = error == 0;
  while (error == 0) {
    (entry.dataSize == 0 && entry.resourceSize == 0 ? empty : found)
        ->push_back(Upper(entry.name, std::strlen(entry.name)));
    error = file->FindNext(&entry);
  }
  if (searching) (void)file->FindClose();
  bool searched = error == fsErrEOF;
  if (error == fsErrNotFound) {
    // Nothing matched, or there is no folder: only the first is an answer.
    searched = file->ILastComponent(static_cast<const char*>(nullptr), 0) == 0 &&
               file->IsDirectory() != 0;
  }
  DestroyFileRef(file);
  ++gLooks.searches;
  return searched;
}

// Whether the object's journal is kept, emptied, once it holds nothing to undo: a container's
// is (a container changes again and again, and making and freeing a file costs the file system
// many times what emptying one does); any other object's is deleted.
bool KeepsJournal(const tOLink& link) { return ObjHasProp(link.type, kPropContainer); }

// False when this process knows that the object has no journal; true when it may have one.
bool JournalMayExist(const tOLink& link) {
  const std::string name = UpperJournalName(link);
  // A name with "~" may be another file's short alias, which only the disk can tell.
  if (name.find('~') != std::string::npos) return true;
  uint64_t key = 0;
  if (!FolderKey(link, &key)) return true;
  const uint32_t generation = Known().generation;
  if (!gKnown.folders[key].searched) {
    std::vector<std::string> found, empty;
    if (!SearchFolder(link, &found, &empty)) return true;
    if (gObjJournalSearchedHook != nullptr) gObjJournalSearchedHook();
    // The search may have let other tasks run: knowledge dropped meanwhile is not rebuilt, and
    // journals made meanwhile were noted and stay.
    if (fidGeneration() != generation) return true;
    tFolderJournals& folder = Known().folders[key];
    for (const std::string& one : found) AddName(&folder, one);
    // A journal made meanwhile may have been empty when the search read the folder.
    for (const std::string& one : empty) {
      if (!HasName(folder.names, one) && !HasName(folder.empty, one)) folder.empty.push_back(one);
    }
    folder.searched = true;
  }
  const tFolderJournals& folder = gKnown.folders[key];
  // An empty journal is only kept beside a container: beside anything else it is deleted at the
  // object's next open, as one a change killed before writing its journal leaves.
  return HasName(folder.names, name) || (!KeepsJournal(link) && HasName(folder.empty, name));
}

// True when this process knows that the object's journal lies on the disk empty.
bool JournalKnownEmpty(const tOLink& link) {
  const std::string name = UpperJournalName(link);
  uint64_t key = 0;
  if (name.find('~') != std::string::npos || !FolderKey(link, &key)) return false;
  const auto folder = Known().folders.find(key);
  return folder != gKnown.folders.end() && folder->second.searched &&
         HasName(folder->second.empty, name);
}

// A journal of the object is about to be made.
void NoteJournalMade(const tOLink& link) {
  ++Known().made;
  uint64_t key = 0;
  if (!FolderKey(link, &key)) return;
  tFolderJournals& folder = gKnown.folders[key];
  const std::string name = UpperJournalName(link);
  DropName(&folder.empty, name);
  AddName(&folder, name);
}

// The disk answered that the object has no journal (now deleted, or not found), in an exchange
// that began when `made` journals had been made.
void NoteJournalGone(const tOLink& link, uint64_t made) {
  uint64_t key = 0;
  if (!FolderKey(link, &key)) return;
  const auto folder = Known().folders.find(key);
  if (folder == gKnown.folders.end()) return;
  const std::string name = UpperJournalName(link);
  // A journal made meanwhile left the empty ones when it was noted.
  DropName(&folder->second.empty, name);
  if (gKnown.made == made) DropName(&folder->second.names, name);
}

// The disk answered that the object's journal is there and empty (in an exchange that began
// when `made` journals had been made): it is kept for the next change.
void NoteJournalEmpty(const tOLink& link, uint64_t made) {
  uint64_t key = 0;
  if (Known().made != made || !FolderKey(link, &key)) return;
  const auto folder = gKnown.folders.find(key);
  if (folder == gKnown.folders.end() || !folder->second.searched) return;
  const std::string name = UpperJournalName(link);
  DropName(&folder->second.names, name);
  if (!HasName(folder->second.empty, name)) folder->second.empty.push_back(name);
}

// The saved ranges of a journal's bytes, checked: false when it is cut short or damaged.
struct tParsed {
  bool hasUnless = false;
  tJournalUnless unless;
  uint32_t oldSize = 0;
  uint32_t rangesEnd = 0;  // where the last saved byte ends
  struct Range {
    uint32_t offset;
    uint32_t length;
    const uint8_t* bytes;
  };
  std::vector<Range> ranges;
};

bool Parse(const std::vector<uint8_t>& journal, tParsed* out) {
  const size_t size = journal.size();
  if (size < kFixed + 4) return false;
  out->hasUnless = std::memcmp(journal.data(), kMagicUnless, sizeof kMagicUnless) == 0;
  if (!out->hasUnless && std::memcmp(journal.data(), kMagic, sizeof kMagic) != 0) return false;
  if (ZQGetLE32(journal.data() + size - 4) != CalcCRC32Long(journal.data(), uint32_t(size - 4)))
    return false;
  out->oldSize = ZQGetLE32(journal.data() + 8);
  const uint32_t count = ZQGetLE32(journal.data() + 12);
  size_t at = kFixed;
  if (out->hasUnless) {
    if (size - 4 - at < kUnlessSize) return false;
    const uint8_t* u = journal.data() + at;
    out->unless.other.link.volume = int16_t(ZQGetLE16(u));
    out->unless.other.link.dirID = int32_t(ZQGetLE32(u + 2));
    std::memcpy(out->unless.other.link.name, u + 6, 32);
    if (out->unless.other.link.name[0] > 31) return false;
    out->unless.index = ZQGetLE32(u + 38);
    std::memcpy(out->unless.identity, u + 42, kJournalIdentitySize);
    at += kUnlessSize;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (size - 4 - at < kRangeHead) return false;
    const uint32_t offset = ZQGetLE32(journal.data() + at);
    const uint32_t length = ZQGetLE32(journal.data() + at + 4);
    at += kRangeHead;
    if (size - 4 - at < length || uint64_t(offset) + length > out->oldSize ||
        out->oldSize > uint32_t(INT32_MAX))
      return false;
    out->ranges.push_back({offset, length, journal.data() + at});
    if (offset + length > out->rangesEnd) out->rangesEnd = offset + length;
    at += length;
  }
  return at == size - 4;
}

// Reads the whole journal; fsErrNotFound when there is none, kJournalEmpty when it is empty.
int ReadJournal(JournalRef& ref, std::vector<uint8_t>* bytes) {
  const uint64_t made = Known().made;
  if (!ref.OnDisk()) {
    NoteJournalGone(ref.link(), made);
    return fsErrNotFound;
  }
  int error = ref->Open(fsRead, fsShareReadWrite);
  if (error != 0) return error;
  const int32_t size = ref->Size();
  error = ref->LastError();
  if (error == 0 && size < 0) error = kStoreDamaged;
  if (error == 0) {
    try {
      bytes->assign(size_t(size), 0);
    } catch (const std::bad_alloc&) {
      error = kStoreNoMemory;
    }
  }
  if (error == 0 && size == 0) {
    ref->Close(0);
    NoteJournalEmpty(ref.link(), made);
    return kJournalEmpty;
  }
  if (error == 0 && size > 0) {
    int32_t got = size;
    error = ref->ReadAt(bytes->data(), &got, 0, fsAtOffset);
    if (error == fsErrEOF) error = 0;
    if (error == 0) bytes->resize(size_t(got));
  }
  ref->Close(0);
  return error;
}

// Puts the saved bytes back into the open file and gives it its old size. A file never grows
// past its present size or the saved bytes: every change saves the file up to its old end.
int PutBack(CFile* file, const tParsed& parsed) {
  const int32_t size = file->Size();
  if (file->LastError() != 0) return file->LastError();
  if (parsed.oldSize > uint32_t(size) && parsed.oldSize > parsed.rangesEnd) return kStoreDamaged;
  for (const tParsed::Range& range : parsed.ranges) {
    ZQFileWriteStep();
    const int error = file->WriteAt(range.bytes, int32_t(range.length), int32_t(range.offset), fsAtOffset);
    if (error != 0) return error;
  }
  ZQFileWriteStep();
  return file->SetEOF(int32_t(parsed.oldSize));
}

int DeleteJournal(JournalRef& ref) {
  ZQFileWriteStep();
  const uint64_t made = Known().made;
  const int error = ref->Delete();
  if (error == 0 || error == fsErrNotFound) NoteJournalGone(ref.link(), made);
  return error;
}

// The journal is empty: a container's is kept as it is, any other object's deleted. 0 or the
// error.
int EmptyJournalFound(JournalRef& ref) {
  return KeepsJournal(ref.link()) ? 0 : DeleteJournal(ref);
}

// The journal holds nothing to undo any more: a container's is emptied in one step and kept, any
// other object's deleted. 0 or the error.
int RetireJournal(JournalRef& ref) {
  if (!KeepsJournal(ref.link())) return DeleteJournal(ref);
  ZQFileWriteStep();
  const uint64_t made = Known().made;
  int error = ref->Open(fsReadWrite, fsShareNone);
  if (error == fsErrNotFound) {
    NoteJournalGone(ref.link(), made);
    return 0;
  }
  if (error != 0) return error;
  error = ref->SetEOF(0);
  const int closed = ref->Close(0);
  if (error == 0) error = closed;
  if (error == 0) NoteJournalEmpty(ref.link(), made);
  return error;
}

// Deletes the journal when it is there; 0 when it is gone (or never was).
int DeleteJournalIfThere(JournalRef& ref) {
  const uint64_t made = Known().made;
  const int error = ref.OnDisk() ? ref->Delete() : 0;
  if (error == 0) NoteJournalGone(ref.link(), made);
  return error;
}

}  // namespace

namespace {

// An earlier change of the object could not be undone: its journal is the only way back.
int StillToUndo(const tOLink& link) {
  ReportErr(kStoreDamaged, "%#s: An unfinished change is still to be undone.", link.link.name);
  return kStoreDamaged;
}

}  // namespace

int BeginObjChange(_OFR* record, std::initializer_list<tSavedRange> ranges) {
  return BeginObjChangeUnless(record, ranges, nullptr);
}

int BeginObjChangeUnless(_OFR* record, std::initializer_list<tSavedRange> ranges,
                         const tJournalUnless* unless) {
  if (record == nullptr || record->file == nullptr) return kStoreBadRecord;
  const int32_t oldSize = record->file->Size();
  int error = record->file->LastError();
  if (error != 0) return error;
  JournalRef ref(record->link);
  if (ref.error() != 0) return ref.error();
  const uint64_t made = Known().made;
  // A kept journal is written over; otherwise the journal is made.
  bool kept = false;
  if (JournalMayExist(record->link)) {
    const JournalRef::State state = ref.OnDiskHolding();
    if (state == JournalRef::State::kHolding) return StillToUndo(record->link);
    kept = state == JournalRef::State::kEmpty;
    if (kept) {
      NoteJournalEmpty(record->link, made);
    } else {
      NoteJournalGone(record->link, made);
    }
  } else {
    kept = JournalKnownEmpty(record->link);
  }
  std::vector<uint8_t> journal(kFixed + (unless != nullptr ? kUnlessSize : 0), 0);
  std::memcpy(journal.data(), unless != nullptr ? kMagicUnless : kMagic, sizeof kMagic);
  ZQPutLE32(journal.data() + 8, uint32_t(oldSize));
  if (unless != nullptr) {
    uint8_t* u = journal.data() + kFixed;
    ZQPutLE16(u, uint16_t(unless->other.link.volume));
    ZQPutLE32(u + 2, uint32_t(unless->other.link.dirID));
    std::memcpy(u + 6, unless->other.link.name, 32);
    ZQPutLE32(u + 38, unless->index);
    std::memcpy(u + 42, unless->identity, kJournalIdentitySize);
  }
  uint32_t count = 0;
  for (const tSavedRange& range : ranges) {
    if (range.offset < 0 || range.offset >= oldSize || range.length <= 0) continue;
    const int64_t length = range.length < oldSize - range.offset ? range.length : oldSize - range.offset;
    const size_t at = journal.size();
    try {
      journal.resize(at + kRangeHead + size_t(length));
    } catch (const std::bad_alloc&) {
      return kStoreNoMemory;
    }
    ZQPutLE32(journal.data() + at, uint32_t(range.offset));
    ZQPutLE32(journal.data() + at + 4, uint32_t(length));
    error = ObjRead(record, int32_t(range.offset), int32_t(length), journal.data() + at + kRangeHead);
    if (error != 0) return error;
    ++count;
  }
  ZQPutLE32(journal.data() + 12, count);
  uint8_t crc[4];
  ZQPutLE32(crc, CalcCRC32Long(journal.data(), uint32_t(journal.size())));
  journal.insert(journal.end(), crc, crc + 4);
  NoteJournalMade(record->link);
  ZQFileWriteStep();
  error = kept ? ref->Open(fsReadWrite, fsShareNone) : fsErrNotFound;
  if (error == fsErrNotFound) {
    error = ref->Create();
    if (error == 0) error = ref->Open(fsReadWrite, fsShareNone);
  }
  if (error == 0 && kept && ref->Size() != 0) {
    // Not empty after all: nothing may write over it.
    (void)ref->Close(0);
    return StillToUndo(record->link);
  }
  if (error == 0) {
    ZQFileWriteStep();
    error = ref->WriteAt(journal.data(), int32_t(journal.size()), 0, fsAtOffset);
    const int closed = ref->Close(0);
    if (error == 0) error = closed;
  }
  if (error != 0) (void)DeleteJournalIfThere(ref);
  return error;
}

int EndObjChange(_OFR* record) {
  JournalRef ref(record->link);
  if (ref.error() != 0) return ref.error();
  const int error = RetireJournal(ref);
  if (error != 0) ReportErr(error, "%#s: Cannot remove the undo journal.", record->link.link.name);
  return error;
}

int UndoObjChange(_OFR* record) {
  JournalRef ref(record->link);
  if (ref.error() != 0) return ref.error();
  std::vector<uint8_t> bytes;
  int error = ReadJournal(ref, &bytes);
  if (error == fsErrNotFound) return 0;
  if (error == kJournalEmpty) return EmptyJournalFound(ref);
  tParsed parsed;
  if (error == 0 && !Parse(bytes, &parsed)) error = kStoreDamaged;
  if (error == 0 && record->file != nullptr) error = PutBack(record->file, parsed);
  if (error == 0) error = RetireJournal(ref);
  if (error != 0) ReportErr(error, "%#s: A failed change could not be undone.", record->link.link.name);
  return error;
}

namespace {

// Whether the other container's item record holds the condition: the container has no change
// of its own waiting to be undone, counts the record, and the record is marked removed by a move
// and carries the identity.
bool UnlessHolds(const tJournalUnless& unless) {
  if (JournalMayExist(unless.other)) {
    JournalRef other(unless.other);
    if (other.error() != 0 || other.OnDiskHolding() == JournalRef::State::kHolding) return false;
  }
  CFile* file = nullptr;
  if (MakeFileRef(&file) != 0) return false;
  const tOLink& link = unless.other;
  const int16_t vref = link.link.volume > 0 ? VolIDtoVRef(link.link.volume) : link.link.volume;
  bool holds = false;
  if (file->IByFID(vref, link.link.dirID, link.link.name) == 0 &&
      file->Open(fsRead, fsShareReadWrite) == 0) {
    uint8_t header[966];
    int32_t got = int32_t(sizeof header);
    if (file->ReadAt(header, &got, 0, fsAtOffset) == 0 && got == int32_t(sizeof header)) {
      const uint32_t count = uint32_t(ZQGetLE16(header + 12)) + ZQGetLE16(header + 14);
      const uint64_t at = ZQGetLE32(header + 2) +
                          uint64_t(unless.index) * (184 + uint64_t(ZQGetLE32(header + 678)));
      uint8_t record[184];
      got = int32_t(sizeof record);
      if (unless.index < count && at <= uint64_t(INT32_MAX) &&
          file->ReadAt(record, &got, int32_t(at), fsAtOffset) == 0 && got == int32_t(sizeof record)) {
        holds = (ZQGetLE16(record + 14) & 0x0001) != 0 &&
                std::memcmp(record + kJournalIdentityAt, unless.identity, kJournalIdentitySize) == 0;
      }
    }
    file->Close(0);
  }
  DestroyFileRef(file);
  return holds;
}

}  // namespace

int RecoverObjChange(const tOLink& link) {
  if (!JournalMayExist(link)) return 0;
  JournalRef ref(link);
  if (ref.error() != 0) return ref.error() == fsErrNotFound ? 0 : ref.error();
  std::vector<uint8_t> bytes;
  int error = ReadJournal(ref, &bytes);
  if (error == fsErrNotFound) return 0;
  if (error == kJournalEmpty) return EmptyJournalFound(ref);
  if (error != 0) return error;
  tParsed parsed;
  if (!Parse(bytes, &parsed)) return RetireJournal(ref);  // the change never began
  if (parsed.hasUnless && UnlessHolds(parsed.unless)) {
    // The change was complete: only its journal was left.
    return RetireJournal(ref);
  }
  CFile* file = nullptr;
  error = MakeFileRef(&file);
  if (error != 0) return error;
  const int16_t vref = link.link.volume > 0 ? VolIDtoVRef(link.link.volume) : link.link.volume;
  error = file->IByFID(vref, link.link.dirID, link.link.name);
  if (error == 0) error = file->Open(fsReadWrite, fsShareReadWrite);
  if (error == 0) {
    error = PutBack(file, parsed);
    const int closed = file->Close(0);
    if (error == 0) error = closed;
  }
  DestroyFileRef(file);
  if (error == 0) error = RetireJournal(ref);
  if (error == 0) {
    Report("%#s: An interrupted change was undone.", link.link.name);
  } else {
    ReportErr(error, "%#s: An interrupted change could not be undone.", link.link.name);
  }
  return error;
}

bool ObjChangeMayNeedUndo(const tOLink& link) { return JournalMayExist(link); }

void DeleteObjJournal(const tOLink& link) {
  if (!JournalMayExist(link) && !JournalKnownEmpty(link)) return;
  JournalRef ref(link);
  if (ref.error() == 0) (void)DeleteJournalIfThere(ref);
}

void (*gObjJournalSearchedHook)() = nullptr;

tObjJournalLooks ObjJournalLooksForTests() { return gLooks; }

void ForgetKnownObjJournals() {
  gKnown.folders.clear();
  gKnown.generation = 0;
}
