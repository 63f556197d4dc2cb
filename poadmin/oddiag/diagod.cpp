/*
 * Checks directory entries one at a time and writes what it finds into a message, while keeping
 * problem counts per entry and in total. Initialize supplies the message, then Diagnose runs once
 * per entry: it copies the record, checks the record's own fields, and for persons goes on to the
 * user profile and the desktop. Findings pass through Report, which writes the entry's heading
 * before its first line, so an entry with no findings leaves no text.
 */
#include "poadmin/oddiag/diagod.h"

#include <cstdarg>
#include <cstring>

#include "base/format/zqprintf.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "seams/messaging/messagingseam.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/profile/userprof.h"
#include "store/record/container.h"
#include "store/record/formdata.h"
#include "store/record/objtypes.h"
#include "store/treedel/treedel.h"
#include "zqfile/fid/fidutil.h"

namespace {

// Profile fields the diagnosis reads (little-endian in the file, host order once read).
constexpr int32_t kUPMailboxVolume = 4;
// Each volume is a 16-bit value with its 32-bit directory ID right behind it, so 4 pairs with 6,
// 180 with 182 and 186 with 188.
constexpr int32_t kUPMailboxDirID = 6;
constexpr int32_t kUPAddressBookVolume = 180;
constexpr int32_t kUPAddressBookDirID = 182;
constexpr int32_t kUPCalendarVolume = 186;
constexpr int32_t kUPCalendarDirID = 188;

int16_t ProfS16(const tUserProfile& p, int32_t at) {
  int16_t v;
  std::memcpy(&v, p.bytes + at, sizeof v);
  return v;
}
// The bytes are copied out because an offset such as 6 or 182 is not a multiple of 4, so a direct
// 32-bit read could be misaligned.
int32_t ProfS32(const tUserProfile& p, int32_t at) {
  int32_t v;
  std::memcpy(&v, p.bytes + at, sizeof v);
  return v;
}

int PLen(const uint8_t* pascal) { return pascal[0]; }

}  // namespace

// The pointer is kept for the later writes, so the message must outlive the Diagnose calls. With
// null, problems are still counted but no text is written.
int CDiagOD::Initialize(tQVMsgCB* message) {
  message_ = message;
  return 0;
}

// The volume must resolve to a reference and the directory ID must be at least 0xD000. The signed
// test is needed too: -1 becomes 0xFFFFFFFF as unsigned and would pass the first comparison.
bool CDiagOD::ValidFID(int32_t volume, int32_t dirID) {
  return VolIDtoVRef(volume) != kNoVRef && uint32_t(dirID) > 0xCFFF && dirID > 0;
}

void CDiagOD::Write(const char* text) {
  if (message_ != nullptr) (void)QVMsgWriteText(message_, text, int32_t(std::strlen(text)));
}

// Detail lines belong to the problem reported before them, so they are indented and not counted.
// Counting stands outside the message test, which keeps the totals right when there is no message.
void CDiagOD::Report(int32_t level, const char* format, ...) {
  if (message_ != nullptr) {
    if (!headingWritten_) {
      Write(heading_);
      Write("\r");
      headingWritten_ = true;
    }
    char text[300];
    va_list args;
    va_start(args, format);
    ZQvsnprintf(text, int32_t(sizeof text) - 1, format, args);
    va_end(args);
    Write(level == kDetail ? "\t" : "   * ");
    Write(text);
    Write("\r");
  }
  if (level != kDetail) ++entryProblems_;
}

// The record is copied first because the heading is built from the copy. Clearing the flag and the
// count here keeps one entry's state from leaking into the next.
void CDiagOD::InitEntryDiagnostics(const tClientRec& record) {
  record_ = record;
  ZQsnprintf(heading_, int32_t(sizeof heading_) - 1, "[%d] (%ld) \"%#s\" %#s %#s %#s",
             int(CRKind(record_)), long(record_.cid), record_.userID, record_.firstName,
             record_.initials, record_.lastName);
  headingWritten_ = false;
  entryProblems_ = 0;
}

int32_t CDiagOD::Diagnose(const tClientRec& record) {
  InitEntryDiagnostics(record);
  DiagnoseClientRec();
  if (IsPerson(CRKind(record_))) DiagnoseKRProf();
  if (headingWritten_) Write("\r");
  if (entryProblems_ > 0) {
    ++problemEntries_;
    totalProblems_ += entryProblems_;
  }
  return entryProblems_;
}

void CDiagOD::DiagnoseClientRec() {
  const tClientRec& r = record_;
  const int32_t kind = CRKind(r);
  // An ID equal to the next one passes; only a greater one is reported.
  if (r.cid > SysProfile.nextClientID)
    Report(kProblem, "CID (%ld) exceeds next CID (%ld).", long(r.cid),
           long(SysProfile.nextClientID));
  if (!IsGroupKind(kind)) {
    if (!ValidFID(r.homeVolume, r.homeFolder))
      Report(kProblem, "Invalid home FID [%d:%04X].", int(r.homeVolume), unsigned(r.homeFolder));
    else if (FIDExists(r.homeVolume, r.homeFolder) == 0)
      Report(kProblem, "Home FID [%d:%04X] does not exist.", int(r.homeVolume),
             unsigned(r.homeFolder));
  }
  const long maxUserID = IsUserKind(kind) ? 15 : 31;
  const int userIDLength = PLen(r.userID);
  if (userIDLength > maxUserID) {
    Report(kProblem, "UserID (%#s) length (%d) exceeds maximum (%ld).", r.userID, userIDLength,
           maxUserID);
  } else {
    // Text starts at index 1, after the length byte. Each control character other than tab counts
    // as its own problem, so two of them add 2. An overlong ID is not scanned, as its length byte
    // can't bound the loop.
    for (int i = 1; i <= userIDLength; ++i)
      if (r.userID[i] < 32 && r.userID[i] != '\t')
        Report(kProblem, "UserID contains invalid characters.");
  }
  if (PLen(r.firstName) > 31)
    Report(kProblem, "FirstName length (%d) exceeds maximum (%ld).", PLen(r.firstName), 31L);
  if (PLen(r.initials) > 3)
    Report(kProblem, "Initials length (%d) exceeds maximum (%ld).", PLen(r.initials), 3L);
  if (PLen(r.lastName) > 31)
    Report(kProblem, "LastName length (%d) exceeds maximum (%ld).", PLen(r.lastName), 31L);
  const int aliases = PLen(CRAliases(r));
  if (aliases > kMaxAliases)
    Report(kProblem, "Aliases length (%d) exceeds maximum (%ld).", aliases, long(kMaxAliases));
  // A length out of range becomes -1, and the test below then stops before ValidateFormData can be
  // handed it.
  const int32_t formsLength =
      r.formsLength < 0 || r.formsLength > kMaxFormsData ? -1 : r.formsLength;
  if (formsLength < 0 || ValidateFormData(r.formsData, formsLength) != 0)
    Report(kProblem, "Invalid forms data data.");
}

void CDiagOD::DiagnoseKRProf() {
  const tClientRec& r = record_;
  tUserProfile profile{};
  const int error = RWUserProf(r.homeVolume, r.homeFolder, 1, &profile, nullptr, kUPIONoTable,
                               nullptr);
  // Without a profile there is no mailbox address to compare, so the desktop check further down is
  // skipped as well.
  if (error != 0) {
    Report(kProblem, "Error (%d) when retrieving user profile.", error);
    return;
  }
  if (profile.bytes[kUPLoginPassword] == 0) Report(kProblem, "Missing password.");

  const int16_t boxVolume = ProfS16(profile, kUPMailboxVolume);
  const int32_t boxDirID = ProfS32(profile, kUPMailboxDirID);
  if (ValidFID(boxVolume, boxDirID)) {
    const int16_t homeVRef = VolIDtoVRef(r.homeVolume);
    tDirInfo* home = nullptr;
    tDirInfo* box = nullptr;
    const bool found = fidID2Dir(&home, homeVRef, r.homeFolder) == 0 &&
                       fidGetChild(&box, home, "MailBox") == 0 && box != nullptr;
    // The cached mailbox must be the folder "MailBox" directly under the home folder. Testing
    // found first matters, since box may be null otherwise.
    if (!found || homeVRef != VolIDtoVRef(boxVolume) || box->id != boxDirID) {
      Report(kProblem, "Mailbox cache does not refer to the desktop but to:");
      char path[1024] = {};
      // When no path can be made, the buffer is emptied so the detail line doesn't show a partial
      // result.
      if (fidIDtoPath(path, VolIDtoVRef(boxVolume), boxDirID, "") != 0) path[0] = 0;
      Report(kDetail, "%s", path);
    }
  } else {
    Report(kProblem, "Bad FID [%d:%lX] for Mailbox cache.", int(boxVolume),
           static_cast<unsigned long>(uint32_t(boxDirID)));
  }
  const struct {
    int32_t volumeAt, dirIDAt;
    const char* text;
  } caches[] = {{kUPAddressBookVolume, kUPAddressBookDirID,
                 "Bad FID [%d:%lX] for Address Book cache.\r"},
                {kUPCalendarVolume, kUPCalendarDirID, "Bad FID [%d:%lX] for Calendar cache.\r"}};
  for (const auto& cache : caches) {
    const int16_t volume = ProfS16(profile, cache.volumeAt);
    const int32_t dirID = ProfS32(profile, cache.dirIDAt);
    // Unlike the mailbox, these caches are passed over when either half is zero. With volume 3,
    // directory ID 0x1000 is reported, while 0 is not.
    if (volume != 0 && dirID != 0 && !ValidFID(volume, dirID))
      Report(kProblem, cache.text, int(volume), static_cast<unsigned long>(uint32_t(dirID)));
  }

  tOLink link;
  link.link.volume = r.homeVolume;
  link.link.dirID = r.homeFolder;
  SetLinkName(&link.link, reinterpret_cast<const uint8_t*>("\x06KRInfo"));
  link.type = kObjDeskTop;
  tOCB* desk = nullptr;
  const int opened = ObjOpen(&link, &desk, fsRead, 0, 0);
  if (opened != 0) {
    Report(kProblem, "Error (%d) when openning desktop.\r", opened);
    return;
  }
  // Removed folders and documents are included in the total so that the walk also reaches deleted
  // items, which are reported below. A missing header gives 0 items and so ends in the report of 0
  // references.
  const tDirHeader* header = desk->ofr->DirHeader();
  const uint32_t items = header == nullptr ? 0
                                           : uint32_t(header->FolderCount()) + header->DocCount() +
                                                 header->RemovedFolders() + header->RemovedDocs();
  int32_t references = 0;
  for (uint32_t i = 0; i < items; ++i) {
    tItemRec item;
    if (ReadItem(*desk->ofr, i, &item) != 0) break;
    if (!ObjHasProp(item.ObjType(), kPropContainer)) continue;
    const tDiskLink itemLink = item.Link();
    if (itemLink.volume != boxVolume || itemLink.dirID != boxDirID) continue;
    // Linked items pointing at the mailbox don't count as references. Deleted ones do, so a single
    // deleted reference gives one problem and not a second one about the count.
    if ((item.Flags() & kItemLinked) != 0) continue;
    ++references;
    if ((item.Flags() & kItemDeleted) != 0) Report(kProblem, "Mailbox reference has been deleted.");
  }
  // Exactly one reference is expected: one live and one deleted item give "2 references" besides
  // the deletion report. The walk leaves its loop by break, not return, so the desktop is still
  // closed after this.
  if (references != 1)
    Report(kProblem, "User's \"Mailbox\" was found to have %ld references.", long(references));
  (void)CloseObj(desk, kCloseListNone);
}
