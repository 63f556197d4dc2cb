#include "store/profile/userprof.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "zqfile/file/cffile.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/fork/zqwholefile.h"
#include "base/format/zqmisc.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"
#include "base/text/zqstring.h"
#include "base/time/zqtime.h"
#include "postoffice/report/events.h"  // dbg
#include "postoffice/server/pohelpers.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "seams/server/engineseam.h"
#include "store/record/container.h"
#include "store/object/objclose.h"
#include "store/io/objio.h"
#include "store/object/objopen.h"
#include "store/io/openobj.h"
#include "task/zqtask.h"

int32_t MemUID = 10000;

namespace {

constexpr char kProfileName[] = "KRProf";
constexpr int32_t kOldDirListLimit = 854;
constexpr int32_t kDirListLimit = 874;
constexpr int32_t kPrivFlags2 = 878;
constexpr int32_t kPrivDeny2 = 882;
constexpr int32_t kOldPrivBlock = 816;
constexpr int32_t kNewRecordWords = 56;

uint16_t Flags(const tUserProfile& p) { return ZQGetLE16(p.bytes + kUPFlags); }
void SetFlags(tUserProfile* p, uint16_t v) { ZQPutLE16(p->bytes + kUPFlags, v); }
int16_t Word(const tUserProfile& p, int32_t at) { return int16_t(ZQGetLE16(p.bytes + at)); }
void SetWord(tUserProfile* p, int32_t at, int16_t v) { ZQPutLE16(p->bytes + at, uint16_t(v)); }

tOLink ProfileLink(int16_t volume, int32_t dirID) {
  tOLink link;
  link.link.volume = volume;
  link.link.dirID = dirID;
  link.link.name[0] = uint8_t(sizeof kProfileName - 1);
  std::memcpy(link.link.name + 1, kProfileName, sizeof kProfileName - 1);
  link.type = kObjP;
  return link;
}

// The table bytes (header and records) of a handle, copied out; empty for none.
std::vector<uint8_t> TableBytes(ZQHandle table) {
  std::vector<uint8_t> bytes;
  if (table == 0) return bytes;
  const uint32_t size = ZQGetHandleSize(table);
  const uint8_t* block = static_cast<const uint8_t*>(ZQLock(table, nullptr));
  if (block != nullptr) bytes.assign(block, block + size);
  ZQUnLock(table, 0);
  return bytes;
}

bool SetTableBytes(ZQHandle table, const uint8_t* bytes, uint32_t size) {
  return ZQPtrToXHandle(bytes, table, size) == 0;
}

void EmptyHeader(uint8_t* header) {
  std::memset(header, 0, kUnreadHeaderSize);
  ZQPutLE32(header + 8, 0xFFFFFFFFu);
}

// The length of the well-formed record at the start of [at, end), or 0 when it is damaged: too
// short for its head, a wrong tag, a length past the end, or bitmap words that do not fit it.
uint32_t RecordLength(const uint8_t* at, const uint8_t* end) {
  const size_t available = size_t(end - at);
  if (available < size_t(kCITTBitmapOffset)) return 0;
  const uint32_t length = ZQGetLE32(at);
  const uint32_t words = ZQGetLE32(at + 22);
  if (ZQGetLE32(at + 4) != kCITTTag || length < uint32_t(kCITTBitmapOffset) || length > available)
    return 0;
  if (words > (length - kCITTBitmapOffset) / 4) return 0;
  return length;
}

// Keeps the well-formed records in front of bytes (header and records); answers the bytes
// dropped. The header's count and byte count are set to what is kept.
uint32_t KeepWholeRecords(std::vector<uint8_t>* table) {
  if (table->size() < size_t(kUnreadHeaderSize)) {
    table->assign(kUnreadHeaderSize, 0);
    EmptyHeader(table->data());
    return 0;
  }
  const uint8_t* start = table->data() + kUnreadHeaderSize;
  const uint8_t* end = table->data() + table->size();
  const uint8_t* at = start;
  uint32_t count = 0;
  // Each step advances by at least 72 bytes, so the walk always ends.
  for (uint32_t length; (length = RecordLength(at, end)) != 0; at += length) ++count;
  const uint32_t kept = uint32_t(at - start);
  const uint32_t dropped = uint32_t(end - at);
  table->resize(size_t(kUnreadHeaderSize) + kept);
  ZQPutLE32(table->data(), kept);
  ZQPutLE32(table->data() + 4, count);
  return dropped;
}

// What a profile is read from: the file through its open record, or the image of a save still on
// its way to the disk.
class ProfileBytes {
 public:
  explicit ProfileBytes(_OFR* record) : record_(record) {}
  explicit ProfileBytes(const std::vector<uint8_t>* image) : image_(image) {}
  int32_t Size() const {
    if (image_ != nullptr) return int32_t(image_->size());
    int32_t size = 0;
    (void)ObjEOF(record_, &size);
    return size;
  }
  int Read(int32_t offset, int32_t length, uint8_t* out) const {
    if (image_ == nullptr) return ObjRead(record_, offset, length, out);
    if (offset < 0 || length < 0 || size_t(offset) + size_t(length) > image_->size()) return 4107;
    if (length > 0) std::memcpy(out, image_->data() + offset, size_t(length));
    return 0;
  }

 private:
  _OFR* record_ = nullptr;
  const std::vector<uint8_t>* image_ = nullptr;
};

// Reads bytes [offset, offset + length) of the profile; *got receives what it held.
int ReadSome(const ProfileBytes& bytes, int32_t offset, int32_t length, uint8_t* out,
             int32_t* got) {
  const int32_t size = bytes.Size();
  *got = std::clamp(size - offset, 0, length);
  if (*got == 0) return length == 0 ? 0 : 4107;
  const int error = bytes.Read(offset, *got, out);
  if (error != 0) return error;
  return *got < length ? 4107 : 0;
}

// Loads the unread table into the shared profile's handle by the profile's format word.
void LoadTable(const ProfileBytes& bytes, tUserProfile* profile, tUPShared* shared) {
  std::vector<uint8_t> table(kUnreadHeaderSize, 0);
  const int16_t format = Word(*profile, kUPFormat);
  const int16_t word = Word(*profile, kUPUnreadWord);
  int error = 0;
  bool loaded = false;
  if (format == 2 && word != 0) {
    int32_t got = 0;
    error = ReadSome(bytes, kUnreadTableOffset, kUnreadHeaderSize, table.data(), &got);
    if (error == 0) {
      const int32_t fileSize = bytes.Size();
      const uint32_t available = uint32_t(std::max(fileSize - kUnreadRecordsOffset, 0));
      uint32_t byteCount = ZQGetLE32(table.data());
      if (byteCount > available) {
        ReportLog("Repairing user profile: truncated.");
        byteCount = available;
      }
      table.resize(size_t(kUnreadHeaderSize) + byteCount);
      if (byteCount > 0) {
        error = bytes.Read(kUnreadRecordsOffset, int32_t(byteCount), table.data() + kUnreadHeaderSize);
      }
      if (error == 0) {
        if (KeepWholeRecords(&table) != 0) ReportLog("Repairing user profile: truncated.");
        loaded = true;
      }
    }
  } else if (format == 1) {
    const int32_t count = std::max<int32_t>(word, 0);
    const int32_t fileSize = bytes.Size();
    const int32_t available = std::max(fileSize - kUnreadTableOffset, 0) / kOldURRecordSize;
    const int32_t present = std::min(count, available);
    if (present < count) ReportLog("Repairing URTT: truncated.");
    std::vector<uint8_t> old(size_t(present) * kOldURRecordSize);
    if (present > 0) error = bytes.Read(kUnreadTableOffset, int32_t(old.size()), old.data());
    if (error == 0) {
      const uint32_t recordSize = kCITTBitmapOffset + 4 * kOldURWords;
      table.assign(size_t(kUnreadHeaderSize) + size_t(present) * recordSize, 0);
      for (int32_t i = 0; i < present; ++i) {
        const uint8_t* in = old.data() + size_t(i) * kOldURRecordSize;
        uint8_t* out = table.data() + kUnreadHeaderSize + size_t(i) * recordSize;
        ZQPutLE32(out, recordSize);
        ZQPutLE32(out + 4, kCITTTag);
        std::memcpy(out + 8, in, 10);  // volume, directory ID, base item number
        ZQPutLE32(out + 22, kOldURWords);
        std::memcpy(out + kCITTBitmapOffset, in + 10, 4 * kOldURWords);
      }
      ZQPutLE32(table.data(), uint32_t(present) * recordSize);
      ZQPutLE32(table.data() + 4, uint32_t(present));
      SetWord(profile, kUPFormat, 2);
      SetWord(profile, kUPUnreadWord, 1);
      loaded = true;
    }
  } else if (format != 0 && format != 2) {
    Report("Reparing invalid profile format (%d).", int(format));
  }
  if (!loaded) {
    if (error != 0) ReportErr("Repairing user profile: cleared.", error);
    table.assign(kUnreadHeaderSize, 0);
    SetWord(profile, kUPFormat, 2);
    SetWord(profile, kUPUnreadWord, 1);
  }
  ZQPutLE32(table.data() + 8, 0xFFFFFFFFu);
  if (shared->table == 0) shared->table = ZQNewHandle(0);
  if (shared->table == 0 || !SetTableBytes(shared->table, table.data(), uint32_t(table.size()))) {
    ReportErr("Repairing user profile: cleared.", 1002);
  }
}

void UpgradeLayout(tUserProfile* profile) {
  uint16_t flags = Flags(*profile);
  if ((flags & kUPFlagLayout1) == 0) {
    std::memcpy(profile->bytes + kDirListLimit, profile->bytes + kOldDirListLimit, 4);
    std::memset(profile->bytes + kOldDirListLimit, 0, 4);
    flags |= kUPFlagLayout1;
  }
  if ((flags & kUPFlagLayout2) == 0) {
    std::memset(profile->bytes + kPrivFlags2, 0, 4);
    std::memset(profile->bytes + kPrivDeny2, 0, 4);
    flags |= kUPFlagLayout2;
    SetFlags(profile, flags);
    tPrivileges own{};
    ProfilePrivs(*profile, &own);
    CopyQV8Privs(&own);
    SetProfilePrivs(profile, own);
    std::memset(profile->bytes + kOldPrivBlock, 0, 32);
  }
  SetFlags(profile, flags);
}

void ScramblePasswords(tUserProfile* copy) {
  FillSensitiveStr(copy->bytes + kUPLoginPassword, kUPPasswordField - 1);
  FillSensitiveStr(copy->bytes + kUPVoicePassword, kUPPasswordField - 1);
  (void)ScrambleBytes(copy->bytes + kUPLoginPassword, kUPPasswordField,
                      kScrambleUserProfile, kUPLoginPassword);
  (void)ScrambleBytes(copy->bytes + kUPVoicePassword, kUPPasswordField,
                      kScrambleUserProfile, kUPVoicePassword);
  SetFlags(copy, uint16_t(Flags(*copy) | kUPFlagLoginScrambled | kUPFlagVoiceScrambled));
}

// The file object of the profile.
CFile* ProfileFile(int16_t volume, int32_t dirID, int* error) {
  CFile* file = AllocFile();
  if (file == nullptr) {
    *error = 1002;
    return nullptr;
  }
  uint8_t leaf[8];
  CtoPstrcpy(leaf, kProfileName);
  *error = IByFolderID(file, volume > 0 ? VolIDtoVRef(volume) : volume, dirID, leaf);
  if (*error != 0) {
    file->Dispose();
    return nullptr;
  }
  return file;
}

// The whole current file, or empty when there is none.
int ReadWholeFile(int16_t volume, int32_t dirID, std::vector<uint8_t>* out) {
  out->clear();
  tOLink link = ProfileLink(volume, dirID);
  tOCB* ocb = nullptr;
  int error = ObjOpen(&link, &ocb, fsRead, 1, 0);
  if (error == 4105) return 0;
  if (error != 0) return error;
  int32_t size = 0;
  (void)ObjEOF(ocb->ofr, &size);
  out->resize(size_t(std::max(size, 0)));
  if (size > 0) error = ObjRead(ocb->ofr, 0, size, out->data());
  const int closeError = CloseObj(ocb, kCloseListNone);
  return error != 0 ? error : closeError;
}

// Puts the image in place: whole-file replacement, or in place through a record that another
// holder keeps open.
int WriteImage(int16_t volume, int32_t dirID, const std::vector<uint8_t>& image) {
  const tOLink link = ProfileLink(volume, dirID);
  _OFR* open = nullptr;
  if (FindOFR(link, &open, kForkSelectData) != 0 && open != nullptr) {
    int error = ObjWrite(open, 0, int32_t(image.size()), image.data());
    if (error == 0) error = ObjSetEOF(open, int32_t(image.size()));
    return error;
  }
  int error = 0;
  CFile* file = ProfileFile(volume, dirID, &error);
  if (file == nullptr) return error;
  if (!file->Exists()) error = file->Create();
  // The flushes leave the task thread: a logout's save no longer stops every session while the
  // disk takes them (gBeingSaved tells the profile's other readers and writers meanwhile).
  // Rewritten at every delivery to the user: the temporary file is kept for the next rewrite.
  if (error == 0) {
    error = ZQReplaceFileContentsKeepingSpare(file, image.data(), uint32_t(image.size()), true);
  }
  file->Dispose();
  return error;
}

// The profiles being saved. A save writes a new file and waits for its flush while the other
// tasks run. A save its caller waits for (RWUserProf) holds up every other read and save of the
// profile until it ends, so that they find the new profile (and a second save cannot take the
// first one's temporary file). A save behind its caller (SaveUserProfBehind) is written by a task
// of its own: until it is on the disk the profile's reads are served its image, a further save
// behind starts from that image and replaces it (the newest is written next), and a save that
// waits or a read that keeps the profile open waits for it. A save whose task was ended holds no
// one up (the file keeps the profile it had).
struct SavedProfile {
  int16_t volume;
  int32_t dirID;
  uint32_t task;
  // A save behind: the profile as it is to be on the disk, and whether it is newer than what the
  // writing task took last.
  std::shared_ptr<const std::vector<uint8_t>> image;
  bool newer = false;
  // Whether the writing task waits before it writes, gathering the saves made meanwhile, and
  // whether someone waits for the save (the task then writes at once).
  bool gather = false;
  bool hurry = false;
};
std::vector<SavedProfile> gBeingSaved;

std::vector<SavedProfile>::iterator FindSave(int16_t volume, int32_t dirID) {
  return std::find_if(gBeingSaved.begin(), gBeingSaved.end(), [&](const SavedProfile& saved) {
    return saved.volume == volume && saved.dirID == dirID;
  });
}

// The profile's save, once the saves whose task has ended are dropped; end() for none.
std::vector<SavedProfile>::iterator LiveSave(int16_t volume, int32_t dirID) {
  for (auto saving = FindSave(volume, dirID); saving != gBeingSaved.end();
       saving = FindSave(volume, dirID)) {
    tZQTaskState state = tZQTaskState::Dead;
    if (ZQTaskGetState(saving->task, &state) != 0 && state != tZQTaskState::Dead) return saving;
    gBeingSaved.erase(saving);
  }
  return gBeingSaved.end();
}

// Waits while a save the caller waits for runs on the profile, or with behindToo any save.
void WaitForSave(int16_t volume, int32_t dirID, bool behindToo) {
  // Only a task can wait (and a save outside the tasks never lets another caller in).
  if (ZQTaskGetID() == 0) return;
  for (auto saving = LiveSave(volume, dirID);
       saving != gBeingSaved.end() && (behindToo || saving->image == nullptr);
       saving = LiveSave(volume, dirID)) {
    saving->hurry = true;
    ZQTaskYieldMs(1, 0);
  }
}

// The image of the profile's save behind, still on its way to the disk; null for none.
std::shared_ptr<const std::vector<uint8_t>> ImageOnItsWay(int16_t volume, int32_t dirID) {
  const auto saving = LiveSave(volume, dirID);
  return saving != gBeingSaved.end() ? saving->image : nullptr;
}

// The profile (and with shared its unread table) from its bytes.
int DecodeProfile(const ProfileBytes& bytes, tUserProfile* profile, tUPShared* shared,
                  int32_t size) {
  uint8_t stored[kUserProfileSize] = {};
  int32_t got = 0;
  int error = ReadSome(bytes, 0, size, stored, &got);
  // A record of an older version, written without its last word, still reads.
  if (error == 4107 && got >= std::min(size, kUPUnreadWord)) error = 0;
  if (error != 0) return error;
  (void)DiskDefToStruct(got, stored, kUserProfileSize, profile, UserProfileTemplate, gFlipPO);
  if (got >= kUPUnreadWord) {
    const uint16_t flags = Flags(*profile);
    if ((flags & kUPFlagLoginScrambled) != 0)
      (void)ScrambleBytes(profile->bytes + kUPLoginPassword, kUPPasswordField,
                          kScrambleUserProfile, kUPLoginPassword);
    if ((flags & kUPFlagVoiceScrambled) != 0)
      (void)ScrambleBytes(profile->bytes + kUPVoicePassword, kUPPasswordField,
                          kScrambleUserProfile, kUPVoicePassword);
    UpgradeLayout(profile);
  }
  if (shared != nullptr) LoadTable(bytes, profile, shared);
  return 0;
}

int ReadProfile(int16_t volume, int32_t dirID, tUserProfile* profile, tUPShared* shared,
                tUserProfIO mode, int32_t size, tOCB** ocbOut) {
  if (shared != nullptr && mode != kUPIOAll) {
    Report("Cannot read unread flag table.");
    return 1019;
  }
  if (ocbOut == nullptr) {
    if (const auto image = ImageOnItsWay(volume, dirID); image != nullptr) {
      return DecodeProfile(ProfileBytes(image.get()), profile, shared, size);
    }
  }
  tOLink link = ProfileLink(volume, dirID);
  tOCB* ocb = nullptr;
  int error = ObjOpen(&link, &ocb, ocbOut != nullptr ? fsReadWrite : fsRead, 1, 0);
  if (error != 0) return error;
  error = DecodeProfile(ProfileBytes(ocb->ofr), profile, shared, size);
  if (error == 0 && ocbOut != nullptr) {
    *ocbOut = ocb;
    return 0;
  }
  (void)CloseObj(ocb, kCloseListNone);
  return error;
}

// The profile's new file: what it holds (or will hold, once a save behind is on the disk) with
// the transfer written over it.
int BuildImage(int16_t volume, int32_t dirID, tUserProfile* profile, tUPShared* shared,
               tUserProfIO mode, int32_t size, std::vector<uint8_t>* out) {
  if (shared != nullptr) {
    SetWord(profile, kUPUnreadWord, 1);
    // The table is written in the current format; the word must say so, or the next read would
    // pass over it.
    if (mode == kUPIOAll) SetWord(profile, kUPFormat, 2);
  } else if (mode == kUPIOAll && Word(*profile, kUPUnreadWord) != 0) {
    Report("Attempt to save profile without unread flags");
    size = kUPUnreadWord;
  }
  std::vector<uint8_t>& image = *out;
  if (const auto onItsWay = ImageOnItsWay(volume, dirID); onItsWay != nullptr) {
    image = *onItsWay;
  } else if (const int error = ReadWholeFile(volume, dirID, &image); error != 0) {
    return error;
  }
  tUserProfile copy = *profile;
  const bool coversPasswords = size >= kUPLoginPassword + kUPPasswordField;
  if (coversPasswords) {
    ScramblePasswords(&copy);
    // A transfer that stops short of the flags still stores scrambled passwords: the file's
    // flags must say so, so the record is completed up to them.
    if (size <= kUPFlags + 1) {
      if (image.size() < size_t(kUserProfileSize)) image.resize(kUserProfileSize, 0);
      ZQPutLE16(image.data() + kUPFlags, uint16_t(ZQGetLE16(image.data() + kUPFlags) |
                                                   kUPFlagLoginScrambled | kUPFlagVoiceScrambled));
    }
  }
  uint8_t stored[kUserProfileSize] = {};
  (void)StructToDiskDef(kUserProfileSize, &copy, size, stored, UserProfileTemplate, gFlipPO);
  if (image.size() < size_t(size)) image.resize(size_t(size), 0);
  std::memcpy(image.data(), stored, size_t(size));
  if (shared != nullptr && mode == kUPIOAll) {
    if (shared->table == 0) shared->table = NewCITTTable();
    CompressCITT(shared->table);
    (void)RepairCITT(shared->table);
    std::vector<uint8_t> table = TableBytes(shared->table);
    if (table.size() < size_t(kUnreadHeaderSize)) {
      table.assign(kUnreadHeaderSize, 0);
      EmptyHeader(table.data());
    }
    image.resize(kUnreadTableOffset);
    image.insert(image.end(), table.begin(), table.end());
  } else if (shared != nullptr) {
    Report("Cannot save unread flag table.");
  }
  return 0;
}

int WriteProfile(int16_t volume, int32_t dirID, tUserProfile* profile, tUPShared* shared,
                 tUserProfIO mode, int32_t size, tOCB** ocbOut) {
  std::vector<uint8_t> image;
  int error = BuildImage(volume, dirID, profile, shared, mode, size, &image);
  if (error == 0) error = WriteImage(volume, dirID, image);
  if (error == 0 && ocbOut != nullptr) {
    tOLink link = ProfileLink(volume, dirID);
    error = ObjOpen(&link, ocbOut, fsReadWrite, 1, 0);
  }
  return error;
}

// Marks the running task's save, which its caller waits for, while it lives.
class WaitedSave {
 public:
  WaitedSave(int16_t volume, int32_t dirID) : task_(ZQTaskGetID()) {
    try {
      gBeingSaved.push_back(SavedProfile{volume, dirID, task_, nullptr, false, false, false});
      marked_ = true;
    } catch (const std::bad_alloc&) {
    }
  }
  ~WaitedSave() {
    const auto own = std::find_if(gBeingSaved.begin(), gBeingSaved.end(),
                                  [&](const SavedProfile& saved) { return saved.task == task_; });
    if (marked_ && own != gBeingSaved.end()) gBeingSaved.erase(own);
  }
  WaitedSave(const WaitedSave&) = delete;
  WaitedSave& operator=(const WaitedSave&) = delete;
  bool marked() const { return marked_; }

 private:
  uint32_t task_;
  bool marked_ = false;
};

// The task of a profile's save behind: writes the newest image until none is newer; a gathering
// save first waits (in steps of a millisecond, until someone waits for it).
int WriteBehindTask(uint32_t self) {
  int32_t waited = 0;
  for (;;) {
    const auto saving = std::find_if(gBeingSaved.begin(), gBeingSaved.end(),
                                     [&](const SavedProfile& saved) { return saved.task == self; });
    if (saving == gBeingSaved.end()) return 0;
    if (!saving->newer) {
      gBeingSaved.erase(saving);
      return 0;
    }
    if (saving->gather && !saving->hurry && waited < gUPGatherMs) {
      ZQTaskYieldMs(1, 0);
      ++waited;
      continue;
    }
    waited = 0;
    saving->newer = false;
    const int16_t volume = saving->volume;
    const int32_t dirID = saving->dirID;
    const std::shared_ptr<const std::vector<uint8_t>> image = saving->image;
    if (const int error = WriteImage(volume, dirID, *image); error != 0) {
      ReportErr("Unable to save user profile", error);
    }
  }
}

constexpr uint32_t kWriteBehindStack = 61440;

}  // namespace

int32_t gUPGatherMs = 20;

int SaveUserProfBehind(int16_t volume, int32_t dirID, tUserProfile* profile, tUPShared* shared,
                       tUserProfIO mode, bool gather) {
  const int32_t size = UserProfTransferSize(mode);
  // Outside the tasks no one could write it later: it is saved at once.
  if (size < 0 || ZQTaskGetID() == 0) {
    return RWUserProf(volume, dirID, 0, profile, shared, mode, nullptr);
  }
  std::shared_ptr<std::vector<uint8_t>> image;
  for (;;) {
    WaitForSave(volume, dirID, false);
    try {
      image = std::make_shared<std::vector<uint8_t>>();
    } catch (const std::bad_alloc&) {
      return 1002;
    }
    if (const int error = BuildImage(volume, dirID, profile, shared, mode, size, image.get());
        error != 0) {
      return error;
    }
    const auto saving = LiveSave(volume, dirID);
    if (saving == gBeingSaved.end()) break;
    if (saving->image != nullptr) {
      saving->image = std::move(image);
      saving->newer = true;
      // A save that does not gather is written without the wait, with the ones before it.
      if (!gather) saving->gather = false;
      return 0;
    }
    // A save the caller waits for began meanwhile: the image is made again on what it writes.
  }
  try {
    gBeingSaved.reserve(gBeingSaved.size() + 1);
  } catch (const std::bad_alloc&) {
    return 1002;
  }
  const uint32_t task = ZQTaskCreate(kWriteBehindStack, WriteBehindTask, nullptr, 0);
  if (task == 0) {
    const WaitedSave mark(volume, dirID);
    return mark.marked() ? WriteImage(volume, dirID, *image) : 1002;
  }
  gBeingSaved.push_back(SavedProfile{volume, dirID, task, std::move(image), true, gather, false});
  return 0;
}

int32_t UserProfTransferSize(tUserProfIO mode) {
  switch (mode) {
    case kUPIOHeader: return 18;
    case kUPIOPart12: return 626;
    case kUPIONoTable: return 938;
    case kUPIOAll: return 940;
    default: return -1;
  }
}

int RWUserProf(int16_t volume, int32_t dirID, int32_t read, tUserProfile* profile,
               tUPShared* shared, tUserProfIO mode, tOCB** ocbOut) {
  const int32_t size = UserProfTransferSize(mode);
  if (size < 0) {
    ZQprintf("RWUserProf: Invalid transfer size.\n");
    return 1019;
  }
  // A read is served the image of a save behind, unless it keeps the profile open.
  WaitForSave(volume, dirID, read == 0 || ocbOut != nullptr);
  if (read != 0) return ReadProfile(volume, dirID, profile, shared, mode, size, ocbOut);
  const WaitedSave mark(volume, dirID);
  return mark.marked() ? WriteProfile(volume, dirID, profile, shared, mode, size, ocbOut) : 1002;
}

int DeleteProfileSpare(int16_t volume, int32_t dirID) {
  WaitForSave(volume, dirID, true);
  int error = 0;
  CFile* file = ProfileFile(volume, dirID, &error);
  if (file == nullptr) return error;
  error = ZQDeleteReplaceSpare(file);
  file->Dispose();
  return error;
}

ZQHandle NewCITTTable() {
  ZQHandle table = ZQNewHandleClr(kUnreadHeaderSize);
  if (table == 0) return 0;
  uint8_t* header = static_cast<uint8_t*>(ZQLock(table, nullptr));
  if (header != nullptr) EmptyHeader(header);
  ZQUnLock(table, 0);
  return table;
}

int32_t RepairCITT(ZQHandle table) {
  if (table == 0) return 0;
  std::vector<uint8_t> bytes = TableBytes(table);
  const uint32_t before = uint32_t(bytes.size());
  const uint32_t dropped = KeepWholeRecords(&bytes);
  if (bytes.size() != before || dropped != 0) {
    (void)SetTableBytes(table, bytes.data(), uint32_t(bytes.size()));
  }
  return int32_t(dropped);
}

void CompressCITT(ZQHandle table) {
  if (table == 0) return;
  std::vector<uint8_t> bytes = TableBytes(table);
  if (bytes.size() < size_t(kUnreadHeaderSize)) return;
  uint32_t removed = 0;
  size_t at = kUnreadHeaderSize;
  for (;;) {
    const uint32_t length = RecordLength(bytes.data() + at, bytes.data() + bytes.size());
    if (length == 0) break;
    uint8_t* record = bytes.data() + at;
    const uint32_t words = ZQGetLE32(record + 22);
    int64_t last = -1;
    for (uint32_t w = 0; w < words; ++w) {
      if (ZQGetLE32(record + kCITTBitmapOffset + 4 * w) != 0) last = w;
    }
    const uint32_t keep = uint32_t(last + 1) + 6;
    uint32_t newLength = length;
    if (words > keep) {
      const uint32_t cut = (words - keep) * 4;
      if (dbg >= 5) {
        ZQprintf("CITT: [%ld] compress %ld bytes DelBytes\n", int32_t(ZQGetLE32(record + 10)),
                 int32_t(cut));
      }
      const size_t from = at + kCITTBitmapOffset + size_t(keep) * 4;
      bytes.erase(bytes.begin() + ptrdiff_t(from), bytes.begin() + ptrdiff_t(from + cut));
      record = bytes.data() + at;
      newLength = length - cut;
      ZQPutLE32(record, newLength);
      ZQPutLE32(record + 22, keep);
      ZQPutLE32(bytes.data(), ZQGetLE32(bytes.data()) - std::min(cut, ZQGetLE32(bytes.data())));
      removed += cut;
    }
    at += newLength;
  }
  if (removed != 0) (void)SetTableBytes(table, bytes.data(), uint32_t(bytes.size()));
}

int ObjEOF(_OFR* record, int32_t* end) {
  *end = 0;
  if (record == nullptr || record->file == nullptr) return 0;
  const int32_t size = record->file->Size();
  *end = record->file->LastError() == 0 ? size : 0;
  return 0;
}

void FillSensitiveStr(uint8_t* field, int32_t last) {
  // The tick counter, and a count of the fills so that two saves within one tick differ too.
  static uint32_t fills = 0;
  uint32_t seed = ZQTickCount() * 2654435761u + (++fills) * 0x9E3779B9u;
  for (int32_t i = field[0] + 1; i <= last; ++i) {
    seed = seed * 1103515245u + 12345u;
    field[i] = uint8_t(seed >> 16);
  }
}

void ULongToHexStr(uint32_t number, StringPtr text) {
  char digits[9];
  ZQsnprintf(digits, sizeof digits, "%08lX", number);
  CtoPstrcpy(text, digits);
}

void UniqueName(uint16_t type, int32_t formNumber, StringPtr name, uint32_t secondsAhead) {
  (void)formNumber;
  name[0] = 0;
  if (type <= kObjFolder || type == kObjMailBox) return;
  char letter = 'O';
  switch (type) {
    case 3: case 4: letter = 'M'; break;
    case 5: letter = 'T'; break;
    case 6: letter = 'U'; break;
    case 12: case 17: case 22: case 31: case 32: letter = 'F'; break;
    case 14: letter = 'H'; break;
    case 35: letter = 'D'; break;
    default: break;
  }
  uint32_t now = 0;
  ZQGetDateTime(&now);
  now += secondsAhead;
  char text[64];
  ZQsnprintf(text, sizeof text, "%lX.%c%02.2lX", now, letter, uint32_t(MemUID) & 0xFF);
  CtoPstrcpy(name, text);
  ++MemUID;
}

namespace {

// How many names of each second this program has handed out (to any folder), for the seconds
// about now: a ring of the last ones, each slot keeping its second.
struct tIssuedSecond {
  uint32_t second = 0;
  int32_t count = 0;
};
tIssuedSecond gIssued[128];

int32_t IssuedIn(uint32_t second) {
  const tIssuedSecond& slot = gIssued[second % std::size(gIssued)];
  return slot.second == second ? slot.count : 0;
}

void NoteIssued(uint32_t second) {
  tIssuedSecond& slot = gIssued[second % std::size(gIssued)];
  if (slot.second != second) slot = tIssuedSecond{second, 0};
  ++slot.count;
}

}  // namespace

int UniqueFreeName(uint16_t type, int32_t formNumber, StringPtr name,
                   int (*taken)(ConstStringPtr name, void* context), void* context) {
  constexpr int32_t kNamesASecond = 256;
  constexpr uint32_t kSecondsTried = 64;
  constexpr int kNameTaken = 4106;
  // A second whose 256 names have all been handed out already (their suffixes came round) is
  // tried last: its names are most likely taken in this folder too, and each try costs a look at
  // the disk. The seconds are tried from the first one with names left, then the others.
  uint32_t now = 0;
  ZQGetDateTime(&now);
  uint32_t first = 0;
  while (first < kSecondsTried && IssuedIn(now + first) >= kNamesASecond) ++first;
  if (first == kSecondsTried) first = 0;
  for (uint32_t step = 0; step < kSecondsTried; ++step) {
    const uint32_t ahead = (first + step) % kSecondsTried;
    for (int32_t i = 0; i < kNamesASecond; ++i) {
      UniqueName(type, formNumber, name, ahead);
      if (name[0] == 0) return 0;
      const int answer = taken(name, context);
      if (answer == 0) {
        NoteIssued(now + ahead);
        return 0;
      }
      if (answer != 1) return answer;
    }
  }
  return kNameTaken;
}

int FolderFreeName(uint16_t type, int32_t formNumber, int16_t volume, int32_t dirID,
                   StringPtr name) {
  struct Folder {
    CFile* file;
    int16_t vref;
    int32_t dirID;
  } folder{nullptr, int16_t(volume > 0 ? VolIDtoVRef(volume) : volume), dirID};
  const int made = MakeFileRef(&folder.file);
  if (made != 0) return made;
  const int error = UniqueFreeName(type, formNumber, name, [](ConstStringPtr taken, void* at) {
    const Folder& in = *static_cast<Folder*>(at);
    const int looked = in.file->IByFID(in.vref, in.dirID, taken);
    return looked != 0 ? looked : in.file->Exists() ? 1 : 0;
  }, &folder);
  DestroyFileRef(folder.file);
  return error;
}

bool HasUnread(const tItemRec& item) {
  if ((item.Flags() & 8) != 0) return ObjHasProp(item.ObjType(), kPropFileData);
  return ObjHasProp(item.ObjType(), kPropUnread);
}

bool DailyWarning(uint32_t time) {
  if (sgd == nullptr) return false;
  // The lead is a signed word, subtracted as it stands (a negative lead moves the warning past
  // the end); the arithmetic wraps as the stored times do.
  return time > sgd->allowanceEnd - uint32_t(int32_t(SysProfile.logoffWarningLead));
}

uint32_t SessionActivity() {
  if (sgd == nullptr) return 0;
  sgd->lastActivityTick = ZQTickCount();
  return sgd->lastActivityTick;
}

void UserActivity() {
  if (sgd == nullptr) return;
  uint32_t now = 0;
  ZQGetDateTime(&now);
  sgd->lastActivityDate = now;
  sgd->lastActivityTick = ZQTickCount();
  sgd->nextActivityCheck = now + 15;
  if (sgd->state == kSessLogoutWarning && !DailyWarning(now)) sgd->state = kSessLoggedIn;
}

namespace {

// Where the profile keeps them (stored order, little-endian).
constexpr size_t kProfMailboxHighest = 10;
constexpr size_t kProfCalendarVolume = 186;
constexpr size_t kProfCalendarFolder = 188;
constexpr size_t kProfCalendarHighest = 192;
constexpr size_t kProfOptions = 538;
constexpr uint16_t kOptionNewSequence = 0x100;

}  // namespace

int ProfileNoCalendar(const tUPShared& profile) {
  const uint8_t* bytes = profile.profile.bytes;
  return ZQGetLE16(bytes + kProfCalendarVolume) == 0 && ZQGetLE32(bytes + kProfCalendarFolder) == 0
             ? 1
             : 0;
}

int ProfileCalendarLink(const tUPShared& profile, tOLink* calendar) {
  constexpr int kNoCalendar = 1097;
  const uint8_t* bytes = profile.profile.bytes;
  const int16_t volume = int16_t(ZQGetLE16(bytes + kProfCalendarVolume));
  const int32_t dirID = int32_t(ZQGetLE32(bytes + kProfCalendarFolder));
  if (volume == 0 || dirID == 0) return kNoCalendar;
  *calendar = tOLink{};
  calendar->link.volume = volume;
  calendar->link.dirID = dirID;
  SetLinkName(&calendar->link, reinterpret_cast<const uint8_t*>("\x06KRInfo"));
  calendar->type = kObjConf;
  return 0;
}

int ProfileOption100(const tUPShared& profile) {
  return (ZQGetLE16(profile.profile.bytes + kProfOptions) & kOptionNewSequence) != 0 ? 1 : 0;
}

uint32_t ProfileBoxHighest(tUPShared* profile, int32_t kind, int32_t set, uint32_t value) {
  if (profile == nullptr) return 0;
  size_t at = 0;
  if (kind == kProfileBoxMailbox) at = kProfMailboxHighest;
  if (kind == kProfileBoxCalendar) at = kProfCalendarHighest;
  if (at == 0) return 0;
  if (set != 0) ZQPutLE32(profile->profile.bytes + at, value);
  return ZQGetLE32(profile->profile.bytes + at);
}

