/*
 * Opens, checks and applies the user information form, and adds, changes and deletes directory
 * entries with the home folders and profiles behind them. OpenUserData builds a form from an entry
 * and profile and remembers in gForms what it was opened for; ChgUserData later trusts that
 * memory, not the form, for the CID and the right to edit. A new user goes on to AddNewUser, a
 * deletion runs through DelUser and FinishDelete. Work that touches several files is preceded by a
 * journal, and RecoverUserJournal undoes or completes what a journal left behind describes. The
 * field tables map form fields to byte offsets, and counts in SysProfile follow the kinds.
 */
#include "poadmin/users/users.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <vector>

#include "base/crypto/zqcrc.h"
#include "base/format/zqmisc.h"
#include "base/mem/zqbyteorder.h"
#include "base/text/zqstring.h"
#include "poadmin/usercfg/usercfg.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/report.h"
#include "postoffice/stats/statslog.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/servernote.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "postoffice/unique/unique.h"
#include "seams/server/engineseam.h"
#include "store/docs/additem.h"
#include "store/forms/formproc.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/memform/formopen.h"
#include "store/memform/memform.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/profile/userprof.h"
#include "store/record/document.h"
#include "store/record/newids.h"
#include "store/retrieve/dirnames.h"
#include "store/scan/scan.h"
#include "store/treedel/treedel.h"
#include "store/userdirs/userdirs.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/cffile.h"
#include "zqfile/fork/zqwholefile_testing.h"
#include "task/zqticks.h"

#define CR_OFFSET(member) int16_t(offsetof(tClientRec, member))
// Flags and the kind are packed into words of the entry, so the form moves them through 16-bit
// slots in formFields. UnPackFixedCRFields fills the slots before a form is written and
// PackFixedCRFields folds them back after one is read.
#define WORK_FIELD(id, n) \
  {int16_t(id), kFKShort, kFVShort, int16_t(offsetof(tClientRec, formFields) + 2 * (n)), 0, 0}

// Serves both directions. For field 1252 the extension area holds plain alias text, whereas in a
// stored entry it holds a kind-dependent prefix as well; code must convert between the two with
// FormAliases, CRAliases and SetExtCRInfo.
const tFieldList UserDataCRFields[] = {
    {1201, kFKPString, kFVString, CR_OFFSET(userID), 31, 0},
    {1202, kFKPString, kFVString, CR_OFFSET(firstName), 31, 0},
    {1203, kFKPString, kFVString, CR_OFFSET(initials), 3, 0},
    {1204, kFKPString, kFVString, CR_OFFSET(lastName), 31, 0},
    WORK_FIELD(1223, kWorkFurther),
    {1500, kFKLong, kFVLong, CR_OFFSET(cid), 0, 0},
    WORK_FIELD(1227, kWorkKind),
    WORK_FIELD(1247, kWorkUnlisted),
    WORK_FIELD(1250, kWorkBit10),
    WORK_FIELD(1253, kWorkBit11),
    {1252, kFKPString, kFVString, CR_OFFSET(extension), kMaxAliases, 0},
    {0, kFKEnd, 0, 0, 0, 0},
};

#undef WORK_FIELD
#undef CR_OFFSET

namespace {

// Profile offsets the form moves.
constexpr int16_t kUPDiskUsed = 14;
// Byte offsets into the profile. The texts lie back to back with their length byte: 18 plus 80
// bytes ends at 98, where the next begins. Raising a text limit in the table below would overwrite
// its neighbour.
constexpr int16_t kUP1206 = 18;
constexpr int16_t kUP1207 = 98;
constexpr int16_t kUPMailQuota = 196;
// 208 plus 250 bytes ends at 458, and 80 more at 538, so these two texts fill their space up to
// the options word.
constexpr int16_t kUPAddress = 208;
constexpr int16_t kUP1224 = 458;
constexpr int16_t kUPOptions = 538;
constexpr int16_t kUPLastLogin = 626;
constexpr int16_t kUPUsedToday = 634;
constexpr int16_t kUPCreated = 640;
constexpr int16_t kUP1273 = 816;
constexpr int16_t kUPPrivFlags = 852;
constexpr int16_t kUPDailyLimit = 858;
constexpr int16_t kUPDiskQuota = 862;
constexpr int16_t kUPIdle = 866;
constexpr int16_t kUPPrivDeny = 870;
constexpr int16_t kUPDirLimit = 874;
constexpr int16_t kUPPrivFlags2 = 878;
constexpr int16_t kUPPrivDeny2 = 882;
constexpr int16_t kUPTimeZone = 886;

// Packs a three-state field into one number: the high byte is the distance from the flag word to
// its deny word, the low byte the bit. Here the distance is 870 - 852 = 18, so bit 7 gives 18 *
// 256 + 7 = 4615.
constexpr int16_t Tri1(int bit) { return int16_t(((kUPPrivDeny - kUPPrivFlags) << 8) | bit); }
// The second pair of words lies 882 - 878 = 4 bytes apart, so bit 20 gives 4 * 256 + 20 = 1044.
constexpr int16_t Tri2(int bit) { return int16_t(((kUPPrivDeny2 - kUPPrivFlags2) << 8) | bit); }

}  // namespace

#define TRI1(id, bit) {int16_t(id), kFKTriState, kFVCheckBox, kUPPrivFlags, Tri1(bit), 0}
#define TRI2(id, bit) {int16_t(id), kFKTriState, kFVCheckBox, kUPPrivFlags2, Tri2(bit), 0}

// The part of a profile that the form can carry, used for writing and reading alike. The mail
// quota is missing on purpose of the flow: ChgUserData derives it from the computed privileges.
// Bits are listed from high to low within a byte, so 1225 is bit 7 and 1216 is bit 0.
const tFieldList UserDataUProfFields[] = {
    {1205, kFKPString, kFVString, kUPAddress, 249, 0},
    {1206, kFKPString, kFVString, kUP1206, 79, 0},
    {1207, kFKPString, kFVString, kUP1207, 79, 0},
    {1224, kFKPString, kFVString, kUP1224, 79, 0},
    {1217, kFKPString, kFVString, kUPLoginPassword, 12, 0},
    {1256, kFKPString, kFVString, kUPVoicePassword, 12, 0},
    {1273, kFKRaw, kFVBlock, kUP1273, 32, 0},
    {1230, kFKLong, kFVLong, kUPLastLogin, 0, 0},
    {1235, kFKLong, kFVLong, kUPCreated, 0, 0},
    {1258, kFKLong, kFVLong, kUPDiskUsed, 0, 0},
    {1259, kFKLong, kFVLong, kUPUsedToday, 0, 0},
    {1220, kFKLong, kFVLong, kUPDailyLimit, 0, 0},
    {1222, kFKLong, kFVLong, kUPIdle, 0, 0},
    {1219, kFKLong, kFVLong, kUPDirLimit, 0, 0},
    {1257, kFKLong, kFVLong, kUPDiskQuota, 0, 0},
    {8030, kFKLong, kFVLong, kUPTimeZone, 0, 0},
    TRI1(1225, 7), TRI1(1233, 6), TRI1(1214, 5), TRI1(1210, 4),
    TRI1(1211, 3), TRI1(1212, 2), TRI1(1215, 1), TRI1(1216, 0),
    TRI1(1213, 15), TRI1(1229, 14), TRI1(1228, 13), TRI1(1231, 12),
    TRI1(1232, 11), TRI1(1234, 10), TRI1(1237, 9), TRI1(1238, 8),
    TRI1(1239, 23), TRI1(1242, 22), TRI1(1240, 21), TRI1(1243, 20),
    TRI1(1244, 19), TRI1(1245, 18), TRI1(1241, 17), TRI1(1246, 16),
    TRI1(1251, 31), TRI1(1254, 30), TRI1(1260, 29), TRI1(1261, 28),
    TRI1(1262, 27), TRI1(1270, 26), TRI1(1290, 25), TRI1(1288, 24),
    TRI2(1601, 7), TRI2(1602, 6), TRI2(1603, 5), TRI2(1604, 4),
    TRI2(1605, 3), TRI2(1606, 2), TRI2(1607, 1), TRI2(1608, 0),
    TRI2(1609, 15), TRI2(1610, 14), TRI2(1611, 13), TRI2(1612, 12),
    TRI2(1613, 11), TRI2(1614, 10), TRI2(1615, 9), TRI2(1616, 8),
    TRI2(1617, 23), TRI2(1618, 22), TRI2(1619, 21), TRI2(1620, 20),
    {0, kFKEnd, 0, 0, 0, 0},
};

#undef TRI1
#undef TRI2

#define VIEW_OFFSET(member) int16_t(offsetof(tUIFPrivsView, privs) + offsetof(tPrivileges, member))
// The same packing as Tri1, with the distance taken from tPrivileges instead of the profile. It
// has to fit in one byte.
#define SHOWN1(id, bit)                                                                    \
  {int16_t(id), kFKTriState, kFVCheckBox, VIEW_OFFSET(privFlags),                          \
   int16_t(((offsetof(tPrivileges, privDeny) - offsetof(tPrivileges, privFlags)) << 8) | (bit)), 0}
#define SHOWN2(id, bit)                                                                    \
  {int16_t(id), kFKTriState, kFVCheckBox, VIEW_OFFSET(privFlags2),                         \
   int16_t(((offsetof(tPrivileges, privDeny2) - offsetof(tPrivileges, privFlags2)) << 8) | (bit)), 0}

// The privileges as computed, for display. These rows are only written to a form or sent to the
// client; nothing here reads them back, so a client cannot gain a privilege by changing them.
const tFieldList CurrentPrivsTemplate[] = {
    SHOWN1(1316, 0), SHOWN1(1315, 1), SHOWN1(1312, 2), SHOWN1(1311, 3), SHOWN1(1310, 4),
    SHOWN1(1314, 5), SHOWN1(1330, 6), SHOWN1(1325, 7), SHOWN1(1338, 8), SHOWN1(1337, 9),
    SHOWN1(1334, 10), SHOWN1(1332, 11), SHOWN1(1331, 12), SHOWN1(1328, 13), SHOWN1(1329, 14),
    SHOWN1(1313, 15), SHOWN1(1346, 16), SHOWN1(1341, 17), SHOWN1(1345, 18), SHOWN1(1344, 19),
    SHOWN1(1343, 20), SHOWN1(1340, 21), SHOWN1(1342, 22), SHOWN1(1339, 23), SHOWN1(1388, 24),
    SHOWN1(1390, 25), SHOWN1(1370, 26), SHOWN1(1362, 27), SHOWN1(1361, 28), SHOWN1(1360, 29),
    SHOWN1(1354, 30), SHOWN1(1351, 31),
    SHOWN2(1508, 0), SHOWN2(1507, 1), SHOWN2(1506, 2), SHOWN2(1505, 3), SHOWN2(1504, 4),
    SHOWN2(1503, 5), SHOWN2(1502, 6), SHOWN2(1501, 7), SHOWN2(1516, 8), SHOWN2(1515, 9),
    SHOWN2(1514, 10), SHOWN2(1513, 11), SHOWN2(1512, 12), SHOWN2(1511, 13), SHOWN2(1510, 14),
    SHOWN2(1509, 15), SHOWN2(1520, 20), SHOWN2(1519, 21), SHOWN2(1518, 22), SHOWN2(1517, 23),
    {1320, kFKLong, kFVLong, VIEW_OFFSET(dailyTimeLimit), 0, 0},
    {1319, kFKLong, kFVLong, VIEW_OFFSET(dirListLimit), 0, 0},
    {1322, kFKLong, kFVLong, VIEW_OFFSET(idleTimeout), 0, 0},
    {1357, kFKLong, kFVLong, VIEW_OFFSET(diskQuota), 0, 0},
    {1327, kFKShort, kFVShort, int16_t(offsetof(tUIFPrivsView, kind)), 0, 0},
    {1350, kFKShort, kFVShort, int16_t(offsetof(tUIFPrivsView, bit10)), 0, 0},
    {0, kFKEnd, 0, 0, 0, 0},
};

#undef SHOWN1
#undef SHOWN2
#undef VIEW_OFFSET

const tFieldList ExtraUserFields[] = {
    {1236, kFKPString, kFVString, int16_t(offsetof(tExtraUserFields, location)), 255, 0},
    {0, kFKEnd, 0, 0, 0, 0},
};

const tFieldList RemoteNameFields[] = {
    {1400, kFKPString, kFVString, int16_t(offsetof(tRemoteNameFields, name)), 31, 0},
    {1401, kFKPString, kFVString, int16_t(offsetof(tRemoteNameFields, second)), 31, 0},
    {1402, kFKLong, kFVLong, int16_t(offsetof(tRemoteNameFields, f1402)), 0, 0},
    {1403, kFKLong, kFVLong, int16_t(offsetof(tRemoteNameFields, f1403)), 0, 0},
    {1404, kFKLong, kFVLong, int16_t(offsetof(tRemoteNameFields, f1404)), 0, 0},
    {0, kFKEnd, 0, 0, 0, 0},
};

// The three numbers come from an entry's extension prefix, where they sit packed at bytes 0, 4 and
// 6. The structure may have padding, so they are copied one at a time and not as a block.
const tFieldList RouteFields[] = {
    {1400, kFKPString, kFVString, int16_t(offsetof(tRouteFields, name)), 31, 0},
    {1401, kFKLong, kFVLong, int16_t(offsetof(tRouteFields, f1401)), 0, 0},
    {1402, kFKShort, kFVShort, int16_t(offsetof(tRouteFields, f1402)), 0, 0},
    {1403, kFKLong, kFVLong, int16_t(offsetof(tRouteFields, f1403)), 0, 0},
    {0, kFKEnd, 0, 0, 0, 0},
};

// Row is the old kind, column the new one. Zero refuses the change; any other value allows it and
// is handed to SetCount as flags. From 1 to 2 is 0 and fails, while 1 to 5 is 6, which carries two
// flags because one count falls and the other rises. KindChangeFlags answers for equal kinds
// before it looks here.
const uint8_t ClassMatrix[8][8] = {
    {16, 1, 16, 16, 16, 2, 16, 16},
    {0, 16, 0, 0, 4, 6, 0, 0},
    {0, 0, 16, 0, 0, 0, 0, 0},
    {0, 0, 0, 16, 0, 0, 0, 16},
    {0, 1, 0, 0, 16, 2, 0, 0},
    {0, 9, 0, 0, 8, 16, 0, 0},
    {0, 1, 16, 16, 16, 2, 16, 16},
    {0, 0, 0, 16, 0, 0, 0, 16},
};

namespace {

constexpr int32_t kBadUserClass = 1047;
constexpr int32_t kNotAdministrator = 1029;
constexpr int32_t kNoEntry = 1003;
constexpr int32_t kLoggedIn = 1021;
constexpr int32_t kInUse = 1030;
constexpr int32_t kNoUserIDOnForm = 1082;
// Sessions of a lower client build get the form read-only, unless the caller forces editing.
constexpr int32_t kClientBuildEditable = 2496;
constexpr uint32_t kUserLookupFilter = 4196;
// The uniqueness checks of an added or changed user: name, user ID and aliases, in the unit.
constexpr uint32_t kUserChecks = kUniqueName | kUniqueUserID | kUniqueAliases | kUniqueWithinUnit;
// These numbers are stored in the journal, so a changed value would make a journal written earlier
// mean something else. ParseUserJournal refuses any number not listed here.
constexpr uint16_t kJournalAdd = 1;
constexpr uint16_t kJournalDelete = 2;
constexpr uint16_t kJournalAdminRename = 3;
constexpr uint8_t kJournalMagic[8] = {'Q', 'V', 'U', 'S', 'R', 'J', 'N', '1'};

// Hooks into the rest of the server. A hook may be null, so test it before each call, as the code
// below does.
tUserAdminServices gServices;
tApplyNewUserModels gApplyModels = nullptr;
tRemodelUser gRemodel = nullptr;

// What OpenUserData keeps of each form it opened, by the form's memory id (never reused).
struct tUIFState {
  tCloseOp op = kCloseOpChange;
  bool editable = false;
  int32_t cid = 0;
};
// Written by OpenUserData and needed until the form is closed: ChgUserData refuses a form without
// an entry here. ForgetUserForm removes one.
std::map<int32_t, tUIFState> gForms;

// Rates the caller: 0 is no administrator, with the reason in error; 1 and 5 count as the
// administrator by user ID; 3 may edit users who are not administrators. Without an installed hook
// a call without a session is the server itself and gets 5, and a session gets 0.
int ViewerAdmin(int* error) {
  *error = 0;
  if (gServices.isAdmin != nullptr) return gServices.isAdmin(error);
  if (sgd == nullptr) return 5;
  *error = kNotAdministrator;
  return 0;
}

bool IsAdminByUserID(int viewer) { return viewer == 1 || viewer == 5; }

// The directory's working memory: 0, or 1002 when the largest free block is below 30000 bytes.
int32_t DirectoryRoom() { return ZQMaxBlock() >= 30000 ? 0 : 1002; }

// The privileges view of the entry and profile as they stand.
void PrivsView(const tClientRec& entry, const tUserProfile* profile, tUIFPrivsView* view) {
  // HasAdmin can answer with more than one nonzero value, and ComputePrivs is given a plain 0 or
  // 1.
  const int32_t admin = HasAdmin(entry.userID, profile) != 0 ? 1 : 0;
  ComputePrivs(&view->privs, profile, entry, 0, admin, 0, nullptr, nullptr, nullptr);
  view->kind = int16_t(CRKind(entry));
  view->bit10 = (entry.flags & kCRFlagBit10) != 0 ? 1 : 0;
}

int32_t EntryInUse(const tClientRec& entry) {
  if (gServices.entryInUse != nullptr) return gServices.entryInUse(entry);
  // Without a hook only groups can be in use, namely while their name still resolves to a
  // privilege group. Number 0 is a valid group, hence the comparison with >= 0.
  if (IsGroupKind(CRKind(entry))) return NameToPGNum(entry.lastName) >= 0 ? 1 : 0;
  return 0;
}

uint32_t GetU32(const tUserProfile& p, int32_t at) {
  uint32_t v = 0;
  // Several offsets, such as 626 and 858, are not multiples of four, so the number is copied and
  // not read through a pointer.
  std::memcpy(&v, p.bytes + at, 4);
  return v;
}
void PutU32(tUserProfile* p, int32_t at, uint32_t v) { std::memcpy(p->bytes + at, &v, 4); }

// The shared profile of a logged-in user of the CID, or null.
tUPShared* SharedProfile(int32_t cid) {
  // The result points at the live profile of a session: writing through it changes what that
  // session works with. The test of Sessions stands in the loop condition, so a missing table
  // simply finds nobody.
  for (int32_t i = 0; Sessions != nullptr && i < MaxSessions; ++i) {
    tSessionRec* s = Sessions[i];
    if (s != nullptr && s->state >= kSessLoggedIn && int32_t(s->clientID) == cid &&
        s->userProfile != nullptr)
      return s->userProfile;
  }
  return nullptr;
}
// Unlike SharedProfile, this also counts a logged-in session that has no profile attached, which
// matters before a deletion.
bool LoggedIn(int32_t cid) {
  for (int32_t i = 0; Sessions != nullptr && i < MaxSessions; ++i) {
    const tSessionRec* s = Sessions[i];
    if (s != nullptr && s->state >= kSessLoggedIn && int32_t(s->clientID) == cid) return true;
  }
  return false;
}

// The entry by CID, or by user ID when there is no CID or it finds nothing.
int32_t FindEntry(int32_t cid, ConstStringPtr userID, uint32_t filter, tClientRec* entry) {
  std::memset(entry, 0, sizeof *entry);
  int32_t match = kMatchNone;
  int32_t error = 0;
  // The filter applies to the user ID search only. A failed CID search is returned as it is; just
  // a clean miss falls through to the user ID. Callers that pass null for it therefore accept the
  // exact CID or nothing.
  if (cid != 0) error = FindCID(cid, &match, entry, 0);
  if (error == 0 && match == kMatchNone && userID != nullptr && userID[0] != 0)
    error = FindUser(userID, &match, entry, filter);
  if (error != 0) return error;
  return match == kMatchNone ? kNoEntry : 0;
}

// The aliases text a read form holds in the extension area (field 1252), at most kMaxAliases
// characters.
void FormAliases(const tClientRec& entry, uint8_t aliases[kMaxAliases + 1]) {
  // Valid only while the extension still holds form text, so it must run before the area is
  // cleared or SetExtCRInfo fills it.
  const uint8_t length = uint8_t(std::min<int32_t>(entry.extension[0], kMaxAliases));
  aliases[0] = length;
  std::memcpy(aliases + 1, entry.extension + 1, length);
}

int32_t ReadProfile(const tClientRec& entry, tUserProfile* profile) {
  // A logged-in user's profile in memory can be ahead of the file, so it is preferred. An edit
  // based on the file would otherwise put old values back.
  if (tUPShared* shared = SharedProfile(entry.cid); shared != nullptr) {
    *profile = shared->profile;
    return 0;
  }
  return RWUserProf(entry.homeVolume, entry.homeFolder, 1, profile, nullptr, kUPIONoTable, nullptr);
}

// One change can carry a fall and a rise together, as from kind 1 to 5. Counts stop at zero. By
// the time this runs the directory has already changed, so a failed write is reported and does not
// fail the caller.
void SetCount(int32_t flags) {
  if ((flags & kKindNetUp) != 0) ++SysProfile.regularUsers;
  if ((flags & kKindNetDown) != 0 && SysProfile.regularUsers > 0) --SysProfile.regularUsers;
  if ((flags & kKindTelUp) != 0) ++SysProfile.remoteUsers;
  if ((flags & kKindTelDown) != 0 && SysProfile.remoteUsers > 0) --SysProfile.remoteUsers;
  if ((flags & (kKindNetUp | kKindNetDown | kKindTelUp | kKindTelDown)) != 0) {
    const int32_t error = RWSysProfile(gServerVRef, gServerDirID, nullptr, &SysProfile, 0);
    if (error != 0) ReportErr("Could not save the user counts", error);
  }
}

// ---- The journal ----

using tJournal = tUserJournal;

int32_t WriteJournal(const tJournal& j) {
  // There is a single journal name, so one operation can be pending at a time, and the second
  // write of an addition takes the place of the first.
  uint8_t bytes[kUserJournalSize];
  PackUserJournal(j, bytes);
  return WriteServerNote(kUserJournalName, bytes, sizeof bytes);
}

// 1 and the journal; 0 when there is none or it is not whole (then it is deleted: written before
// anything else, a journal that is not whole stands for nothing done).
int32_t ReadJournal(tJournal* j, int32_t* error) {
  // The spare byte lets a note that is too long be told from a whole journal, because
  // ParseUserJournal accepts the exact size alone.
  uint8_t bytes[kUserJournalSize + 1] = {0};
  return ReadServerNote(
      kUserJournalName, bytes, int32_t(sizeof bytes),
      [](const uint8_t* b, int32_t size, void* out) {
        return ParseUserJournal(b, size, static_cast<tJournal*>(out));
      },
      j, "Users: incomplete journal removed", error);
}

// The system profile's administrator name becomes the user ID (at most 15 characters), written.
int32_t SetAdminName(const uint8_t* userID) {
  const uint8_t length = std::min<uint8_t>(userID[0], 15);
  SysProfile.adminName[0] = length;
  std::memcpy(SysProfile.adminName + 1, userID + 1, length);
  // The name in memory has changed even when this write fails. Callers then keep the journal, so a
  // later start can repeat the step.
  return RWSysProfile(gServerVRef, gServerDirID, nullptr, &SysProfile, 0);
}

int32_t EndJournal() { return RemoveServerNote(kUserJournalName); }

tOLink HomeLink(int16_t volume, int32_t home, const char* name, uint16_t type) {
  tOLink link;
  link.link.volume = volume;
  link.link.dirID = home;
  CtoPstrcpy(link.link.name, name);
  link.type = type;
  return link;
}

// Declared early because the two removal routines need each other: RemoveUserFolders calls this
// one, which in turn calls RemoveFolders.
void NukeUserFilesAt(int16_t volume, int32_t home, const uint8_t* userID, int32_t report);

// Removes the folders inside the folder (emptied of their objects before), innermost first,
// and with self the folder itself; with files, whatever files are left in them go too (a new
// user's folders, where everything is the user's). 0 or the first error.
int32_t RemoveFolders(int16_t volume, int32_t dirID, int32_t depth, bool self, bool files) {
  // Bounds the recursion. The outermost call has depth 0, so folders down to depth 32 are handled
  // and a deeper one gives 1018.
  if (depth > 32) return 1018;
  CFile* folder = nullptr;
  int32_t error = MakeFileRef(&folder);
  if (error != 0) return error;
  const int16_t vref = VolIDtoVRef(volume);
  error = folder->IByFID(vref, dirID, nullptr);
  // Names are gathered first and deleted after the search is closed, so the folder does not change
  // while it is being listed.
  std::vector<std::vector<uint8_t>> folders;
  std::vector<std::vector<uint8_t>> plain;
  if (error == 0) {
    tFindResults entry{};
    int32_t found = folder->FindFirst(&entry, files ? 0 : kFindFoldersOnly);
    while (found == 0) {
      auto& list = (entry.flags & kFindFolder) != 0 ? folders : plain;
      // Copies the length byte along with the characters, since the calls below expect
      // length-prefixed names.
      list.emplace_back(entry.name, entry.name + entry.name[0] + 1);
      found = folder->FindNext(&entry);
    }
    (void)folder->FindClose();
  }
  for (const auto& name : folders) {
    // The child starts as the parent's ID and counts as found only if it has changed; otherwise
    // the routine could descend into the same folder again. A name that does not resolve is passed
    // over without an error.
    int32_t child = dirID;
    if (error == 0 && GetDirID(volume, &child, name.data(), 0) == 0 && child != dirID)
      error = RemoveFolders(volume, child, depth + 1, true, files);
  }
  for (const auto& name : plain) {
    if (error != 0 || !files) break;
    CFile* file = nullptr;
    error = MakeFileRef(&file);
    if (error != 0) break;
    error = file->IByFID(vref, dirID, name.data());
    if (error == 0) {
      ZQFileWriteStep();
      error = file->Delete();
    }
    DestroyFileRef(file);
  }
  // A folder goes last, when its contents are gone. After any earlier error it is left standing,
  // and the caller receives that error.
  if (error == 0 && self) {
    ZQFileWriteStep();
    error = folder->DeleteDir();
  }
  DestroyFileRef(folder);
  return error;
}

// Removes all of a user's desktop folder: its tree, its files and the folders themselves.
int32_t RemoveUserFolders(int16_t volume, int32_t home) {
  // A missing volume, home or folder counts as success, so an undo may be repeated after it has
  // partly or fully run.
  if (volume <= 0 || home == 0 || FIDExists(VolIDtoVRef(volume), home) == 0) return 0;
  NukeUserFilesAt(volume, home, nullptr, 0);
  const tOLink desk = HomeLink(volume, home, "KRInfo", kObjDeskTop);
  const int error = PhysDelete(desk, 0, kObjDeskTop, 1, 1, nullptr);
  // 4105 is accepted here and in NukeUserFilesAt as there being nothing left to delete. Without
  // that, a second run over the same user would fail.
  if (error != 0 && error != 4105) return error;
  return RemoveFolders(volume, home, 0, true, true);
}

// A desktop folder named by the CID in a bucket of the volume's users folder (a creation cut
// short before its folder was known): its ID, or 0.
int32_t FindDesktopOfCID(int16_t volume, int32_t cid) {
  // Looks two buckets past the current one, in case the bucket number on record lags behind. A
  // userBucket of 3 searches 0 to 5; a negative one searches 0 to 2.
  const int32_t last = std::max<int32_t>(SysProfile.userBucket, 0) + 2;
  for (int32_t bucket = 0; bucket <= last; ++bucket) {
    char path[64];
    const int n = std::snprintf(path, sizeof path, "U:%ld:%ld", long(bucket), long(cid));
    uint8_t text[64];
    text[0] = uint8_t(n);
    std::memcpy(text + 1, path, size_t(n));
    // GetDirID starts from the folder given here and replaces it with the one found, so it must be
    // set anew for each bucket.
    int32_t id = kFidPostOffice;
    if (GetDirID(volume, &id, text, 0) == 0) return id;
  }
  return 0;
}

}  // namespace

// ---- Deleting a user's files (also used by the undo above) ----

namespace {

void ReportNuke(int32_t report, const char* text, const uint8_t* userID, int code) {
  if (report != 0 && code != 0) ReportErr(code, text, userID);
}

// Each step runs even when an earlier one failed, so as much as possible is removed; failures are
// reported only when report is set. The routine returns nothing, and callers that need certainty
// must check the folders themselves.
void NukeUserFilesAt(int16_t volume, int32_t home, const uint8_t* userID, int32_t report) {
  // An empty length-prefixed text stands in for a null user ID, because the report texts format it
  // with %#s.
  static const uint8_t kNone[1] = {0};
  if (userID == nullptr) userID = kNone;
  ZQFileWriteStep();
  int error = DeleteTree(volume, home);
  // The emptied folders of the tree go too; the home folder keeps its container for the
  // deleted-users list.
  if (error == 0) error = RemoveFolders(volume, home, 0, false, false);
  ReportNuke(report, "Could not delete user %#s's files", userID, error);
  ZQFileWriteStep();
  error = PhysDelete(HomeLink(volume, home, "KRProf", kObjP), 0, kObjP, 1, 1, nullptr);
  ReportNuke(report, "Could not delete user %#s's profile", userID, error == 4105 ? 0 : error);
  // The previous profile its saves keep beside it.
  (void)DeleteProfileSpare(volume, home);
  struct {
    const char* name;
    const char* text;
  } documents[] = {{"Resume", "Could not delete user %#s's resume"},
                   {"UserPref", "Could not delete user %#s's preferences"},
                   {"USERCFG", "Could not delete user %#s's config form"}};
  for (const auto& d : documents) {
    ZQFileWriteStep();
    error = PhysDelete(HomeLink(volume, home, d.name, kObjDocument), 0, kObjDocument, 0, 1, nullptr);
    ReportNuke(report, d.text, userID, error == 4105 ? 0 : error);
  }
  ZQFileWriteStep();
  error = PhysDelete(HomeLink(volume, home, "Search", kObjSearch), 0, kObjSearch, 1, 1, nullptr);
  ReportNuke(report, "Could not delete user %#s's search form", userID, error == 4105 ? 0 : error);
}

}  // namespace

// ---- Small routines ----

int32_t KindChangeFlags(int32_t oldKind, int32_t newKind, int32_t* flags) {
  *flags = 0;
  // Comes before the table and range tests, so an entry may keep its kind even when that is
  // outside 0 to 7. No count changes then.
  if (oldKind == newKind) return 0;
  if (oldKind >= 0 && oldKind < 8 && newKind >= 0 && newKind < 8) {
    *flags = ClassMatrix[oldKind][newKind];
    return *flags != 0 ? 0 : kBadUserClass;
  }
  // Calendar kinds may turn into one another without touching a count. Any other change that
  // involves a kind outside the table is refused.
  if (IsCalendarKind(oldKind) && IsCalendarKind(newKind)) return 0;
  return kBadUserClass;
}

void UnPackFixedCRFields(tClientRec* r) {
  r->formFields[kWorkKind] = int16_t(CRKind(*r));
  r->formFields[kWorkUnlisted] = (r->flags & kCRUnlisted) != 0 ? 1 : 0;
  r->formFields[kWorkBit10] = (r->flags & kCRFlagBit10) != 0 ? 1 : 0;
  r->formFields[kWorkBit11] = (r->flags & kCRFlagBit11) != 0 ? 1 : 0;
}

void PackFixedCRFields(tClientRec* r) {
  // Replaces the low byte only. A kind word of 0x0105 with 1 in the slot becomes 0x0101, so the
  // mail-account bit in the high byte survives.
  r->kind = uint16_t((r->kind & 0xFF00) | (uint16_t(r->formFields[kWorkKind]) & 0xFF));
  auto bit = [r](uint16_t mask, int16_t on) {
    r->flags = uint16_t(on != 0 ? r->flags | mask : r->flags & ~mask);
  };
  bit(kCRUnlisted, r->formFields[kWorkUnlisted]);
  bit(kCRFlagBit10, r->formFields[kWorkBit10]);
  bit(kCRFlagBit11, r->formFields[kWorkBit11]);
}

int32_t HasAdminPrivs(const tClientRec& entry, const tUserProfile* profile) {
  tPrivileges privs;
  // The administrator argument is 0, so the answer rests on the entry, its groups and the profile,
  // not on the user ID. Callers that care about the user ID ask HasAdmin as well.
  ComputePrivs(&privs, profile, entry, 0, 0, 0, nullptr, nullptr, nullptr);
  return (privs.privFlags & kPrivAdmin) != 0 ? 1 : 0;
}

uint32_t ComputeDiskLimit(const tClientRec& entry, const tUserProfile* profile) {
  tPrivileges privs;
  ComputePrivs(&privs, profile, entry, 0, 0, 0, nullptr, nullptr, nullptr);
  return privs.diskQuota;
}

int32_t CopyStrIfChanged(StringPtr destination, ConstStringPtr source, int32_t maximum,
                         int32_t changed) {
  // Returns the caller's running flag when nothing differs and 1 otherwise, so calls can be
  // chained without losing an earlier change. The source is cut before the comparison: characters
  // past the maximum never count as a difference.
  const uint8_t length = uint8_t(std::min<int32_t>(source[0], maximum));
  if (destination[0] == length && std::memcmp(destination + 1, source + 1, length) == 0)
    return changed;
  destination[0] = length;
  std::memcpy(destination + 1, source + 1, length);
  return 1;
}

// ---- Reading the form ----

int32_t ExtractUIFBuffer(const uint8_t* bytes, int32_t length, tClientRec* entry,
                         tUserProfile* profile) {
  // The bytes are validated as a whole before anything is read, so damaged data leaves the profile
  // untouched and the entry zeroed.
  std::memset(entry, 0, sizeof *entry);
  if (length < 0 || (length > 0 && bytes == nullptr) || ValidateFormData(bytes, length) != 0)
    return 1007;
  if (profile != nullptr) {
    // Fields absent from the form must read as empty or not granted, so the view list and the
    // first pair of privilege words are cleared. The rest of the profile keeps what the caller put
    // there, which is why callers pass a zeroed one.
    std::memset(profile->bytes + kProfileViewListOffset, 0, kProfileViewListSize);
    PutU32(profile, kUPPrivFlags, 0);
    PutU32(profile, kUPPrivDeny, 0);
    FormBufToStruct(bytes, length, profile, UserDataUProfFields);
  }
  FormBufToStruct(bytes, length, entry, UserDataCRFields);
  PackFixedCRFields(entry);
  // The forms data: the records of fields 1255 and 1272 as they stand, while they fit.
  const uint8_t* record = bytes;
  int32_t remaining = length;
  while (record != nullptr && remaining > 0) {
    const uint8_t* at = record;
    const int32_t before = remaining;
    uint16_t id = 0;
    uint32_t valueLength = 0;
    const uint8_t* value = nullptr;
    record = GetNextFormRec(record, &remaining, &id, &valueLength, &value);
    if (record == nullptr) break;
    // The fall in the remaining length is the size of the whole record with its header, so the
    // copy stays a valid run of records. A record that does not fit is skipped, and a smaller one
    // after it may still be taken.
    const int32_t size = before - remaining;
    if ((id == 1255 || id == 1272) && entry->formsLength + size <= kMaxFormsData) {
      std::memcpy(entry->formsData + entry->formsLength, at, size_t(size));
      entry->formsLength = int16_t(entry->formsLength + size);
    }
  }
  return 0;
}

namespace {

// Hands out a pointer into the form's own data, valid only while that data stays loaded and
// unchanged.
int32_t FormBytes(tOCB* form, const uint8_t** bytes, int32_t* length) {
  int error = LoadObjData(form);
  int32_t start = 0;
  if (error == 0) error = FormSpan(form, &start, length);
  if (error != 0) return error;
  int64_t at = start;
  // In a document type the form is one part among several, so its start comes from the document's
  // own offsets.
  if (form->objType >= 0 && ObjHasProp(uint32_t(form->objType), kPropDocument))
    at = DocOffset(*form->ofr->Doc(), kPartForm, 0);
  // The sum is made in 64 bits, so a bad offset cannot wrap round and pass the test.
  if (at < 0 || at + *length > form->ofr->data.length) return 1007;
  *bytes = smBytes(&form->ofr->data) + at;
  return 0;
}

}  // namespace

int32_t ExtractUIFData(tClientRec* entry, tUserProfile* profile, tOCB* form) {
  const uint8_t* bytes = nullptr;
  int32_t length = 0;
  const int32_t error = FormBytes(form, &bytes, &length);
  if (error != 0) {
    std::memset(entry, 0, sizeof *entry);
    return error;
  }
  return ExtractUIFBuffer(bytes, length, entry, profile);
}

// ---- The form ----

int32_t OpenUserData(int32_t cid, ConstStringPtr userID, tCloseOp op, tClientRec* entryOut,
                     tUserProfile* profileOut, int32_t mode, tOCB** formOut, int32_t forceEdit,
                     uint32_t filter) {
  // Cleared first, so the caller sees null on every early return.
  if (formOut != nullptr) *formOut = nullptr;
  tClientRec entry;
  std::memset(&entry, 0, sizeof entry);
  tUserProfile profile{};
  bool person = false;
  tExtraUserFields extra{};
  int32_t error = 0;
  if (op == kCloseOpNewUser) {
    // The class the caller prepared (a remote name or a route, say), a person by default.
    entry.kind = entryOut != nullptr && entryOut->kind != 0 ? entryOut->kind : 1;
    person = IsPersonKind(CRKind(entry));
    (void)GetVolDescription(SysProfile.newUserVolume > 0 ? SysProfile.newUserVolume : 1,
                            extra.location, 255);
  } else {
    error = FindEntry(cid, userID, filter, &entry);
    if (error != 0) return error;
    person = IsPersonKind(CRKind(entry));
    if (person) {
      error = ReadProfile(entry, &profile);
      if (error != 0) return error;
    }
    if (IsConfOrCalendarKind(CRKind(entry)))
      DirIDtoPath(entry.homeVolume, entry.homeFolder, nullptr, extra.location, 255);
    else
      (void)GetVolDescription(entry.homeVolume, extra.location, 255);
  }
  // Entries other than persons have no profile, and the privilege routines are given null for
  // them.
  const tUserProfile* own = person ? &profile : nullptr;
  const bool targetAdmin = HasAdmin(entry.userID, own) != 0 || HasAdminPrivs(entry, own) != 0;
  int ignored = 0;
  const int viewer = ViewerAdmin(&ignored);
  const bool self = sgd != nullptr && int32_t(sgd->clientID) == entry.cid && entry.cid != 0;
  // An administrator's entry is closed to lesser editors, except for the user's own.
  const bool mayTouch = sgd == nullptr || !targetAdmin || self;
  const bool subordinate = gServices.canEditThisUser != nullptr && gServices.canEditThisUser(entry);
  // Forced editing and the server itself pass at once. A session needs a rank and a recent enough
  // client: viewer 3 can edit an ordinary user, but gets an administrator's form read-only unless
  // it is his own.
  const bool editable =
      forceEdit != 0 || sgd == nullptr ||
      ((viewer == 1 || (viewer == 3 && mayTouch) || (subordinate && mayTouch)) &&
       sgd->clientBuild >= uint32_t(kClientBuildEditable));

  tOCB* form = nullptr;
  error = CreateMemoryForm(kUserInfoFormID, &form);
  if (error != 0) return error;
  // Works on a copy because the extension is about to be replaced by plain alias text. The
  // original prefix is still needed further down and goes back to the caller in entryOut.
  tClientRec shown = entry;
  UnPackFixedCRFields(&shown);
  // The aliases go out as the plain text of field 1252.
  std::memset(shown.extension, 0, sizeof shown.extension);
  const uint8_t* aliases = CRAliases(entry);
  std::memcpy(shown.extension, aliases, size_t(aliases[0]) + 1);
  error = PutFormStruct(form, &shown, UserDataCRFields, 0);
  if (error == 0 && person) {
    // Stored passwords never leave the server; field 1273 goes only to editors.
    tUserProfile view = profile;
    std::memset(view.bytes + kUPLoginPassword, 0, kUPPasswordField);
    std::memset(view.bytes + kUPVoicePassword, 0, kUPPasswordField);
    if (!editable) std::memset(view.bytes + kUP1273, 0, 32);
    error = PutFormStruct(form, &view, UserDataUProfFields, 0);
    tUIFPrivsView privs{};
    PrivsView(entry, &profile, &privs);
    if (error == 0) error = PutFormStruct(form, &privs, CurrentPrivsTemplate, 0);
  }
  if (error == 0) error = PutFormStruct(form, &extra, ExtraUserFields, 0);
  if (error == 0 && (CRKind(entry) == 8 || CRKind(entry) == 10)) {
    uint8_t prefix[14] = {0};
    GetExtCRInfo(entry, prefix, nullptr);
    if (CRKind(entry) == 8) {
      tRemoteNameFields remote{};
      // The prefix is the packed form of these three numbers, at bytes 0, 4 and 8. ChgUserData
      // builds it again, so both sides have to agree on the layout.
      std::memcpy(&remote.f1402, prefix, 4);
      std::memcpy(&remote.f1403, prefix + 4, 4);
      std::memcpy(&remote.f1404, prefix + 8, 4);
      error = PutFormStruct(form, &remote, RemoteNameFields, 0);
    } else {
      tRouteFields route{};
      std::memcpy(&route.f1401, prefix, 4);
      std::memcpy(&route.f1402, prefix + 4, 2);
      std::memcpy(&route.f1403, prefix + 6, 4);
      error = PutFormStruct(form, &route, RouteFields, 0);
    }
  }
  if (error == 0 && entry.formsLength > 0) {
    const int32_t length = std::min<int32_t>(entry.formsLength, kMaxFormsData);
    // Stored records are checked again before use. Bad ones are reported and left out, so the form
    // still opens and the entry can be repaired or changed.
    if (ValidateFormData(entry.formsData, length) != 0) {
      Report("Invalid data in user %#s's UIF ignored.", entry.userID);
    } else {
      const uint8_t* record = entry.formsData;
      int32_t remaining = length;
      while (error == 0 && record != nullptr && remaining > 0) {
        uint16_t id = 0;
        uint32_t valueLength = 0;
        const uint8_t* value = nullptr;
        record = GetNextFormRec(record, &remaining, &id, &valueLength, &value);
        if (record != nullptr) error = PutFormRec(form, id, 0, value, int32_t(valueLength));
      }
    }
  }
  if (error != 0) {
    (void)CloseObj(form, kCloseListNone);
    return error;
  }
  // Editing sets the whole access word, with the administrator's bit for viewer 1 only. Otherwise
  // the word is masked, which can take rights away but never add any.
  if (editable) {
    form->access = kUIFEditAccess | (viewer == 1 ? kUIFAdminAccess : 0);
  } else {
    form->access &= kUIFReadAccess;
  }
  form->access |= kUIFFormMark;
  if (entry.userID[0] != 0) {
    std::memcpy(form->name, entry.userID, size_t(entry.userID[0]) + 1);
  } else {
    FormatName(entry, form->name, 63);
  }
  // Kept before the form goes to the client, since any update or close that follows looks it up. A
  // failed open takes it out again.
  gForms[form->ofr->link.link.dirID] = tUIFState{op, editable, entry.cid};
  if (entryOut != nullptr) *entryOut = entry;
  if (profileOut != nullptr) *profileOut = profile;
  // The form now belongs to the caller, who has to open or close it.
  if (formOut != nullptr) {
    *formOut = form;
    return 0;
  }
  error = BeginMemoryFormOpen(form, int16_t(mode));
  if (error != 0) {
    ForgetUserForm(form);
    (void)CloseObj(form, kCloseListNone);
  }
  return error;
}

int32_t HandleUpdateUIF(tOCB* form, int32_t recompute, uint32_t checks) {
  // Privileges are sent to a client as a reply, so without a session there is nothing to do.
  if (sgd == nullptr || form == nullptr || form->ofr == nullptr) return 0;
  tClientRec entry;
  tUserProfile profile{};
  const int32_t error = ExtractUIFData(&entry, &profile, form);
  if (error != 0) return error;
  // The view is computed from what the form holds now, not from the stored user, so the client
  // sees the effect of an edit before saving. A failed reply is reported and the checks still run.
  if (recompute != 0) {
    tUIFPrivsView view{};
    PrivsView(entry, IsPersonKind(CRKind(entry)) ? &profile : nullptr, &view);
    const int sent = StructToObjDataReply(form->clientObjID, 0, 1, &view, CurrentPrivsTemplate);
    if (sent != 0) ReportErr("SpitPrivs", sent);
  }
  const auto kept = gForms.find(form->ofr->link.link.dirID);
  // The CID comes from gForms, whatever field 1500 says, so the uniqueness check is made for the
  // entry the form was opened for. For a new user it is 0.
  if (kept != gForms.end()) entry.cid = kept->second.cid;
  uint8_t aliases[kMaxAliases + 1];
  // The cleaned aliases go back into the extension area because the check reads them from the
  // entry.
  FormAliases(entry, aliases);
  CleanupAlias(aliases, false);
  std::memcpy(entry.extension, aliases, size_t(aliases[0]) + 1);
  CleanupCR(&entry);
  return CheckCRUniqueness(&entry, checks | kUniqueWithinUnit, nullptr);
}

int32_t UserInfoFieldUpdate(tOCB* form, uint16_t fieldID) {
  switch (fieldID) {
    case 1201: return HandleUpdateUIF(form, 0, kUniqueUserID);
    case 1204: return HandleUpdateUIF(form, 0, kUniqueName);
    case 1252: return HandleUpdateUIF(form, 0, kUniqueAliasText);
    // The kind and flag bit 10 feed into the computed privileges, so both refresh the view.
    case 1227:
    case 1250: return HandleUpdateUIF(form, 1, 0);
    default: break;
  }
  // The profile's three-state and 32-bit fields change the privileges the view shows.
  for (const tFieldList* row = UserDataUProfFields; row->kind != kFKEnd; ++row) {
    // Field 1220 is a 32-bit number and refreshes the view; 1206 is a text and drops through to
    // the plain check below.
    if (row->fieldID == int16_t(fieldID) && (row->kind == kFKTriState || row->kind == kFKLong))
      return HandleUpdateUIF(form, 1, 0);
  }
  return HandleUpdateUIF(form, 0, 0);
}

void ForgetUserForm(tOCB* form) {
  if (form != nullptr && form->ofr != nullptr) gForms.erase(form->ofr->link.link.dirID);
}

// Gives the user ID as typed on the form, which may differ from the directory's. The client ID
// comes from gForms and stays 0 for a new user, who has none yet. An empty user ID is an error.
int32_t UserFormUserID(tOCB* form, StringPtr userID, uint32_t* clientID) {
  userID[0] = 0;
  *clientID = 0;
  if (form == nullptr || form->ofr == nullptr) return kNoUserIDOnForm;
  tClientRec entry;
  const int32_t error = ExtractUIFData(&entry, nullptr, form);
  if (error != 0) return error;
  const uint8_t length = std::min<uint8_t>(entry.userID[0], 31);
  userID[0] = length;
  std::memcpy(userID + 1, entry.userID + 1, length);
  const auto kept = gForms.find(form->ofr->link.link.dirID);
  if (kept != gForms.end() && kept->second.op != kCloseOpNewUser)
    *clientID = uint32_t(kept->second.cid);
  return length == 0 ? kNoUserIDOnForm : 0;
}

namespace {

int ChgUserDataAtClose(tOCB* form, int32_t saving, int32_t changed, int32_t) {
  // Closing without saving, or without a change, succeeds and touches nothing.
  return saving != 0 && changed != 0 ? ChgUserData(form) : 0;
}

}  // namespace

void InstallUserForms() {
  for (const uint16_t formID : {94, 107, 108, 114, 115, 125})
    RegisterMemFormAction(formID, ChgUserDataAtClose);
}

namespace {

// Copies a number of the profile when it differs.
int32_t CopyU32IfChanged(tUserProfile* to, const tUserProfile& from, int32_t at, int32_t changed) {
  // Works like CopyStrIfChanged: an earlier change is passed through when this number is equal.
  if (GetU32(*to, at) == GetU32(from, at)) return changed;
  PutU32(to, at, GetU32(from, at));
  return 1;
}

}  // namespace

int32_t ChgUserData(tOCB* form) {
  if (form == nullptr || form->ofr == nullptr) return 1014;
  // A form that OpenUserData did not register, or opened read-only, is refused here, whatever
  // access the client claims.
  const auto kept = gForms.find(form->ofr->link.link.dirID);
  if (kept == gForms.end() || !kept->second.editable) return kNotAdministrator;
  // A copy, because ForgetUserForm erases the map entry on the way to a new user.
  const tUIFState state = kept->second;
  int32_t error = DirectoryRoom();
  if (error != 0) return error;
  tClientRec entry;
  tUserProfile edited{};
  error = ExtractUIFData(&entry, &edited, form);
  if (error != 0) return error;
  // Step 1: the kind's extension prefix and the aliases.
  uint8_t aliases[kMaxAliases + 1];
  // Has to come before the extension is cleared, which would lose the aliases.
  FormAliases(entry, aliases);
  CleanupAlias(aliases, true);
  std::memset(entry.extension, 0, sizeof entry.extension);
  uint8_t prefix[14] = {0};
  const int32_t kind = CRKind(entry);
  if (kind == 8) {
    tRemoteNameFields remote{};
    const uint8_t* bytes = nullptr;
    int32_t length = 0;
    if (FormBytes(form, &bytes, &length) == 0) FormBufToStruct(bytes, length, &remote, RemoteNameFields);
    // Builds the prefix in the layout OpenUserData reads: two numbers at bytes 0 and 4. The word
    // at 12 carries flag bit 11.
    std::memcpy(prefix, &remote.f1402, 4);
    std::memcpy(prefix + 4, &remote.f1403, 4);
    const uint16_t word = entry.formFields[kWorkBit11] != 0 ? 1 : 0;
    std::memcpy(prefix + 12, &word, 2);
  } else if (kind == 10) {
    tRouteFields route{};
    const uint8_t* bytes = nullptr;
    int32_t length = 0;
    if (FormBytes(form, &bytes, &length) == 0) FormBufToStruct(bytes, length, &route, RouteFields);
    // Any nonzero value from the form is replaced by the present time, so the client's number only
    // says whether a time is wanted. Zero stays zero.
    if (route.f1403 != 0) route.f1403 = int32_t(ZQTaskRoughDateTime(nullptr));
    std::memcpy(prefix, &route.f1401, 4);
    std::memcpy(prefix + 4, &route.f1402, 2);
    std::memcpy(prefix + 6, &route.f1403, 4);
  } else if (kind == 1 || kind == 2 || kind == 4 || kind == 5 || kind == 12 || kind == 17 ||
             kind == 18 || kind == 20) {
    prefix[0] = entry.formFields[kWorkBit11] != 0 ? 1 : 0;
  }
  SetExtCRInfo(&entry, prefix, aliases);
  CleanupCR(&entry);
  error = PreAddCheck(entry);
  if (error != 0) return error;
  // Step 2.
  if (state.op == kCloseOpNewUser) {
    // The CID is left for AddNewUser to assign. The form is forgotten before the attempt, so a
    // second save of it is refused even if adding fails.
    entry.cid = 0;
    ForgetUserForm(form);
    return AddNewUser(&entry, IsPersonKind(kind) ? &edited : nullptr,
                      kStatsUserAdded);
  }
  // Step 3: the entry as it is now (the form's CID is the one it was opened for).
  tClientRec old;
  error = FindEntry(state.cid, nullptr, 0, &old);
  if (error != 0) return error;
  int adminError = 0;
  const int viewer = ViewerAdmin(&adminError);
  const int32_t oldKind = CRKind(old);
  tUserProfile oldProfile{};
  const bool oldPerson = IsPersonKind(oldKind);
  if (oldPerson) {
    error = ReadProfile(old, &oldProfile);
    if (error != 0) return error;
  }
  {
    // Lays the form's privilege block over the stored profile to see whether the edit would give
    // or take administrator rights. Either direction needs the administrator by user ID, and the
    // test comes before any write.
    tUserProfile merged = oldProfile;
    std::memcpy(merged.bytes + kProfilePrivsOffset, edited.bytes + kProfilePrivsOffset,
                kProfilePrivsSize);
    if (HasAdminPrivs(old, oldPerson ? &oldProfile : nullptr) !=
            HasAdminPrivs(entry, IsPersonKind(kind) ? &merged : nullptr) &&
        !IsAdminByUserID(viewer))
      return kNotAdministrator;
  }
  // Step 4.
  int32_t flags = 0;
  error = KindChangeFlags(oldKind, kind, &flags);
  if (error != 0) return error;
  // Step 5.
  if (IsGroupKind(oldKind)) return 0;
  if (IsUserKind(oldKind)) {
    // The check gets a copy with the stored CID, so the entry is compared as the existing user and
    // the form's own entry stays as read.
    tClientRec test = entry;
    test.cid = old.cid;
    error = CheckCRUniqueness(&test, kUserChecks, nullptr);
    if (error != 0) return error;
  }
  // Step 6: the new entry from the old one.
  tClientRec updated = old;
  if (oldKind == 1 || oldKind == 5 || oldKind == 8 || oldKind == 10) {
    std::memcpy(updated.firstName, entry.firstName, sizeof updated.firstName);
    std::memcpy(updated.lastName, entry.lastName, sizeof updated.lastName);
    std::memcpy(updated.initials, entry.initials, sizeof updated.initials);
  }
  if (IsUserKind(oldKind)) std::memcpy(updated.userID, entry.userID, sizeof updated.userID);
  std::memcpy(updated.pgList, old.pgList, sizeof updated.pgList);
  std::memcpy(updated.extension, entry.extension, sizeof updated.extension);
  // An old word of 0x0101 with new kind 5 gives 0x0105: the high byte, with the mail-account bit,
  // comes from the directory and not from the form.
  updated.kind = uint16_t((old.kind & 0xFF00) | uint16_t(kind));
  // Flag bits outside the mask keep their stored value. Bit 11 joins the mask for the
  // administrator alone, so another editor's form cannot alter it.
  const uint16_t mask = uint16_t(kCRUnlisted | kCRFlagBit10 |
                                 (IsAdminByUserID(viewer) ? kCRFlagBit11 : 0));
  updated.flags = uint16_t((old.flags & ~mask) | (entry.flags & mask));
  std::memcpy(updated.formsData, entry.formsData, sizeof updated.formsData);
  updated.formsLength = entry.formsLength;
  if ((IsPersonKind(oldKind) || IsGatewayKind(oldKind)) && gRemodel != nullptr) {
    // May change the group list of the new entry, so it has to run before the directory is
    // written. A failure is reported and the change goes on.
    const int32_t remodel = gRemodel(old, updated.pgList);
    if (remodel != 0) ReportErr(remodel, "Remodelling user %#s", old.userID);
  }
  // The administrator renamed: the directory entry and the system profile's administrator name
  // change together, under the journal; a start after a crash between them takes the name the
  // directory holds.
  const bool sameID = old.userID[0] == updated.userID[0] &&
                      std::memcmp(old.userID, updated.userID, size_t(old.userID[0]) + 1) == 0;
  const bool adminRenamed = HasAdmin(old.userID, nullptr) == 1 && !sameID;
  if (adminRenamed) {
    tJournal journal;
    journal.op = kJournalAdminRename;
    journal.cid = old.cid;
    journal.kind = old.kind;
    std::memcpy(journal.userID, updated.userID, sizeof journal.userID);
    error = WriteJournal(journal);
    if (error != 0) return error;
  }
  error = UpdateDirectoryEntry(old, updated, false);
  if (error != 0) {
    ReportErr(error, "Error adding CID. User: %#s", old.userID);
    // The directory was not changed, so there is no rename to complete and the journal must not
    // remain.
    if (adminRenamed) (void)EndJournal();
    return error;
  }
  // Waits for the directory update, so a failed change never alters the counts.
  SetCount(flags);
  if (adminRenamed) {
    error = SetAdminName(updated.userID);
    if (error != 0) return error;  // the journal stays: the next start completes the rename
    (void)EndJournal();
    if (gServices.adminRenamed != nullptr) gServices.adminRenamed(SysProfile.adminName);
  }
  // Step 7: a person's profile.
  int32_t result = 0;
  if (IsPersonKind(kind) && oldPerson) {
    tUserProfile profile = oldProfile;
    int32_t changed = 0;
    // An empty password means unchanged, because the form is sent out with the passwords blanked.
    // A form therefore cannot clear one.
    if (edited.bytes[kUPLoginPassword] != 0)
      changed = CopyStrIfChanged(profile.bytes + kUPLoginPassword, edited.bytes + kUPLoginPassword, 12, changed);
    if (edited.bytes[kUPVoicePassword] != 0)
      changed = CopyStrIfChanged(profile.bytes + kUPVoicePassword, edited.bytes + kUPVoicePassword, 12, changed);
    changed = CopyStrIfChanged(profile.bytes + kUP1206, edited.bytes + kUP1206, 79, changed);
    changed = CopyStrIfChanged(profile.bytes + kUP1207, edited.bytes + kUP1207, 79, changed);
    changed = CopyStrIfChanged(profile.bytes + kUPAddress, edited.bytes + kUPAddress, 249, changed);
    changed = CopyStrIfChanged(profile.bytes + kUP1224, edited.bytes + kUP1224, 79, changed);
    // An edited view list is taken only when its first byte is set; an empty one leaves the stored
    // list alone.
    if (std::memcmp(profile.bytes + kProfileViewListOffset, edited.bytes + kProfileViewListOffset,
                    kProfileViewListSize) != 0 && edited.bytes[kProfileViewListOffset] != 0) {
      std::memcpy(profile.bytes + kProfileViewListOffset, edited.bytes + kProfileViewListOffset,
                  kProfileViewListSize);
      changed = 1;
    }
    if (std::memcmp(profile.bytes + kUP1273, edited.bytes + kUP1273, 32) != 0) {
      std::memcpy(profile.bytes + kUP1273, edited.bytes + kUP1273, 32);
      changed = 1;
    }
    for (int16_t at : {kUPDailyLimit, kUPIdle, kUPDirLimit, kUPDiskQuota, kUPTimeZone})
      changed = CopyU32IfChanged(&profile, edited, at, changed);
    // Recorded before the derived quota below, so a recomputed quota alone does not count as an
    // edit by the viewer.
    const bool viewerEdits = changed != 0;
    const uint32_t quota = ComputeDiskLimit(updated, &profile);
    if (GetU32(profile, kUPMailQuota) != quota) {
      PutU32(&profile, kUPMailQuota, quota);
      changed = 1;
    }
    const bool privsChanged = GetU32(profile, kUPPrivFlags) != GetU32(edited, kUPPrivFlags);
    if (privsChanged) {
      PutU32(&profile, kUPPrivFlags, GetU32(edited, kUPPrivFlags));
      changed = 1;
    }
    bool denyChanged = false;
    // The deny words and the second flag word are only compared at this point. They are copied
    // further down, for the administrator by user ID.
    for (int16_t at : {kUPPrivDeny, kUPPrivFlags2, kUPPrivDeny2})
      denyChanged = denyChanged || GetU32(profile, at) != GetU32(edited, at);
    if (!IsAdminByUserID(viewer)) {
      // Only the administrator by user ID stores a profile from this form. Edits the form holds
      // are then not stored, and the caller hears so.
      if (viewerEdits || privsChanged || denyChanged) result = kNotAdministrator;
    } else {
      for (int16_t at : {kUPPrivDeny, kUPPrivFlags2, kUPPrivDeny2})
        changed = CopyU32IfChanged(&profile, edited, at, changed);
      if (changed != 0) {
        // A logged-in user's session holds the working copy, so the change goes there. The file is
        // written here only when no session shares the profile.
        if (tUPShared* shared = SharedProfile(old.cid); shared != nullptr) {
          shared->profile = profile;
        } else {
          error = RWUserProf(updated.homeVolume, updated.homeFolder, 0, &profile, nullptr,
                             kUPIONoTable, nullptr);
          if (error != 0) return error;
        }
      }
    }
  }
  if (result != 0) return result;
  // Step 8.
  (void)UpdatedCR(updated, 1, 3);
  if (UserAdminServices().directoryChanged != nullptr)
    UserAdminServices().directoryChanged(updated, 3);
  MonitorLog(1018, updated.userID);
  StatsLog(1018, "%#s", updated.userID);
  return 0;
}

// ---- Adding ----

void SetUserAdminServices(const tUserAdminServices& services) { gServices = services; }
const tUserAdminServices& UserAdminServices() { return gServices; }
void SetApplyNewUserModels(tApplyNewUserModels proc) { gApplyModels = proc; }
bool ApplyNewUserModelsInstalled() { return gApplyModels != nullptr; }
void SetRemodelUser(tRemodelUser proc) { gRemodel = proc; }
bool RemodelUserInstalled() { return gRemodel != nullptr; }

int32_t AddNewUser(tClientRec* entry, tUserProfile* profile, int32_t statsCode) {
  CleanupCR(entry);
  const int32_t kind = CRKind(*entry);
  const bool person = IsPersonKind(kind);
  // The profile is filled in and stored below, so a person cannot be added without one.
  if (person && profile == nullptr) return 1019;
  if (profile != nullptr) {
    uint16_t options = 0;
    std::memcpy(&options, profile->bytes + kUPOptions, 2);
    // Sets bits 0 and 2 for every new profile and keeps the others: 0x0000 becomes 0x0005.
    options = uint16_t(options | 0x0001 | 0x0004);
    std::memcpy(profile->bytes + kUPOptions, &options, 2);
  }
  int adminError = 0;
  const int viewer = ViewerAdmin(&adminError);
  // Only the administrator by user ID can create a user with administrator rights. The test
  // precedes every write.
  if (HasAdminPrivs(*entry, profile) != 0 && !IsAdminByUserID(viewer)) return kNotAdministrator;
  int32_t error = PreAddCheck(*entry);
  if (error != 0) return error;
  if (!person) {
    // An entry without a home may come with a CID chosen by the caller. A person always gets a new
    // one, because the folder is named after it.
    if (entry->cid == 0) {
      error = NewCID(&entry->cid);
      if (error != 0) return error;
    }
    uint8_t prefix[14] = {0};
    uint8_t aliases[kMaxAliases + 1];
    GetExtCRInfo(*entry, prefix, aliases);
    // For kind 8 a zero at byte 4 is replaced by the tick count, so the number is never left
    // unset. The prefix and aliases share the extension, so both are written back.
    if (kind == 8 && ZQGetLE32(prefix + 4) == 0) {
      const uint32_t now = ZQTaskRoughTickCount(1);
      std::memcpy(prefix + 4, &now, 4);
      SetExtCRInfo(entry, prefix, aliases);
    }
    // Kinds 8 and 10 keep what the caller put in the home fields. For the others they are cleared.
    if (kind != 8 && kind != 10) {
      entry->homeVolume = 0;
      entry->homeFolder = 0;
    }
    error = AddDirectoryEntry(*entry);
  } else {
    error = CheckCRUniqueness(entry, kUserChecks, nullptr);
    if (error != 0) return error;
    const float stamp = gStampVersion;
    std::memcpy(profile->bytes, &stamp, 4);
    const int16_t format = 2;
    std::memcpy(profile->bytes + kUPFormat, &format, 2);
    error = NewCID(&entry->cid);
    if (error != 0) return error;
    const int16_t volume = SysProfile.newUserVolume > 0 ? SysProfile.newUserVolume : 1;
    tJournal journal;
    journal.op = kJournalAdd;
    journal.cid = entry->cid;
    journal.kind = uint16_t(kind);
    journal.volume = volume;
    std::memcpy(journal.userID, entry->userID, sizeof journal.userID);
    // Written before the folder exists, with stage 0 and no home. Recovery can then find the
    // folder by CID alone.
    error = WriteJournal(journal);
    if (error != 0) return error;
    uint8_t name[16];
    // The folder's name is the CID in decimal, the same name FindDesktopOfCID searches for. Both
    // must change together.
    const int n = std::snprintf(reinterpret_cast<char*>(name) + 1, sizeof name - 1, "%ld",
                                long(entry->cid));
    name[0] = uint8_t(n);
    int16_t homeVolume = 0;
    int32_t bucket = 0;
    tOCB* desktop = nullptr;
    ZQFileWriteStep();
    error = CreateUser(volume, name, &homeVolume, &bucket, profile, &desktop);
    if (error == 0) {
      entry->homeVolume = homeVolume;
      entry->homeFolder = desktop->ofr->link.link.dirID;
      error = CloseObj(desktop, kCloseListNone);
      // Set in memory even if closing the desktop failed, because the undo below takes the volume
      // and home from this journal.
      journal.stage = 1;
      journal.volume = entry->homeVolume;
      journal.home = entry->homeFolder;
      if (error == 0) error = WriteJournal(journal);
    }
    bool added = false;
    if (error == 0) {
      ZQFileWriteStep();
      error = AddDirectoryEntry(*entry);
      added = error == 0;
    }
    if (error == 0) {
      // Only now is the creation time set, so the profile is stored a second time, after
      // CreateUser has used it.
      PutU32(profile, kUPCreated, ZQTaskRoughDateTime(nullptr));
      ZQFileWriteStep();
      error = RWUserProf(entry->homeVolume, entry->homeFolder, 0, profile, nullptr, kUPIOAll,
                         nullptr);
    }
    if (error == 0) {
      // Removing the journal is what makes the addition final. If that fails, the user is taken
      // back, or the next start would delete a user reported as added.
      error = EndJournal();
    }
    if (error != 0) {
      // Nothing of the user stays: the entry, then the folders, then the journal.
      if (added) (void)DelDirectoryEntry(*entry);
      int16_t undoVolume = journal.volume;
      int32_t undoHome = journal.home;
      if (undoHome == 0) {
        undoVolume = volume;
        undoHome = FindDesktopOfCID(volume, entry->cid);
      }
      // The journal goes only when the folders are gone. If they cannot be removed it stays, and
      // RecoverUserJournal tries again.
      if (RemoveUserFolders(undoVolume, undoHome) == 0) (void)EndJournal();
      return error;
    }
    // The user is whole: the counts and the models.
    SetCount(kind == 1 ? kKindNetUp : kind == 5 ? kKindTelUp : 0);
    if (gApplyModels != nullptr) {
      uint8_t groups[256] = {0};
      if (kind == 1 || kind == 5) {
        // Group numbers below zero mean the group does not exist; 0 is valid. A person of kind 1
        // gets the all-users and network groups, kind 5 all-users and telecom. Model failures are
        // reported, as the user is already complete.
        if (prAllUsers >= 0) (void)AddPGtoPGList(groups, prAllUsers, 255);
        const int32_t byKind = kind == 1 ? prNetwork : prTelecom;
        if (byKind >= 0) (void)AddPGtoPGList(groups, byKind, 255);
      }
      (void)MergePGLists(entry->pgList, groups, 255);
      const int32_t models = gApplyModels(*entry, groups, 0, 1);
      if (models != 0) ReportErr(models, "Applying models to user %#s", entry->userID);
    }
  }
  if (error != 0) return error;
  (void)UpdatedCR(*entry, 0, 1);
  if (UserAdminServices().directoryChanged != nullptr)
    UserAdminServices().directoryChanged(*entry, 1);
  if (statsCode != 0) {
    MonitorLog(statsCode, entry->userID);
    StatsLog(statsCode, "%#s,%#s,%#s,%#s,%lu", entry->userID, entry->lastName, entry->firstName,
             entry->initials, static_cast<unsigned long>(entry->cid));
  }
  VolChanged(gServerVRef);
  if (entry->homeVolume != 0) VolChanged(entry->homeVolume);
  return 0;
}

// ---- Deleting ----

int32_t AddToDUL(const tOLink& link, tClientRec entry) {
  tOCB* dul = nullptr;
  // Deleted users are listed in blocks of 10000 CIDs: CID 123456 goes to list 12.
  int error = OpenDUL(link.link.volume, entry.cid / 10000, &dul, 1);
  if (error != 0) return error;
  tItemRec item;
  item.SetObjType(link.type);
  item.SetLink(link.link);
  int32_t position = 0;
  // Recorded once: a delete completed after a crash finds its item there already.
  if (ScanFileList(dul, 1, &position, item, kScanLink) == 0 && position >= 0) {
    return CloseObj(dul, kCloseListNone);
  }
  item.SetName(entry.userID);
  item.SetCreated(ZQTaskRoughDateTime(nullptr));
  int32_t number = -1;
  ZQFileWriteStep();
  error = AddItem(dul, &number, &item, 0);
  // The list is closed whether or not the item was added. The error of adding takes precedence
  // over that of closing.
  const int closed = CloseObj(dul, kCloseListNone);
  return error != 0 ? error : closed;
}

void NukeUserFiles(tClientRec entry, int32_t report) {
  // Files go first and the list entry second. The home folder must outlast this step, because the
  // item links to its desktop.
  NukeUserFilesAt(entry.homeVolume, entry.homeFolder, entry.userID, report);
  const tOLink desk = HomeLink(entry.homeVolume, entry.homeFolder, "KRInfo", kObjDeskTop);
  const int32_t error = AddToDUL(desk, entry);
  if (report != 0 && error != 0) ReportErr(error, "Failed to move userid %#s to DUL", entry.userID);
}

namespace {

// The steps of a delete after the journal: the files, the entry, the journal. A completion
// after a crash runs them again; each finds what is already done.
int32_t FinishDelete(const tClientRec& entry, int32_t report) {
  if (IsPersonKind(CRKind(entry))) NukeUserFiles(entry, report);
  tClientRec current;
  // The entry is read again by CID: the caller's copy may be rebuilt from a journal and lack most
  // fields. A missing entry means the directory step was already done, and only the journal is
  // left to remove.
  int32_t error = FindEntry(entry.cid, nullptr, 0, &current);
  if (error == 0) {
    ZQFileWriteStep();
    error = DelDirectoryEntry(current);
    if (error != 0) {
      ReportErr(error, "Error deleting '%#s' from OrgDir", entry.userID);
      // Returning here keeps the journal, so the next start can finish the deletion.
      return error;
    }
  } else if (error != kNoEntry) {
    return error;
  }
  return EndJournal();
}

}  // namespace

int32_t DelUser(int32_t cid, ConstStringPtr userID) {
  int error = 0;
  const int viewer = ViewerAdmin(&error);
  // Any rank above 0 may try. The tests that follow all come before the journal, so a refusal
  // leaves nothing behind.
  if (viewer == 0) return error != 0 ? error : kNotAdministrator;
  int32_t odError = DirectoryRoom();
  if (odError != 0) return odError;
  tClientRec entry;
  odError = FindEntry(cid, userID, kUserLookupFilter, &entry);
  if (odError != 0) return odError;
  if (LoggedIn(entry.cid)) return kLoggedIn;
  // The administrator's own entry cannot be deleted, even by the administrator.
  if (HasAdmin(entry.userID, nullptr) == 1) return kInUse;
  const int32_t kind = CRKind(entry);
  if ((IsGatewayKind(kind) || IsMailListKind(kind) || IsGroupKind(kind)) && EntryInUse(entry) != 0)
    return kInUse;
  const bool person = IsPersonKind(kind);
  if (person) {
    // Persons need a journal because files and directory change in several steps. Other kinds are
    // a single directory deletion. Stage 1 says the home is known.
    tJournal journal;
    journal.op = kJournalDelete;
    journal.stage = 1;
    journal.cid = entry.cid;
    journal.kind = uint16_t(kind);
    journal.volume = entry.homeVolume;
    journal.home = entry.homeFolder;
    std::memcpy(journal.userID, entry.userID, sizeof journal.userID);
    odError = WriteJournal(journal);
    if (odError != 0) return odError;
    odError = FinishDelete(entry, 1);
    if (odError != 0) return odError;
    // Runs after the deletion is complete. If FinishDelete fails, the count is left for
    // RecoverUserJournal to lower, so it falls once.
    SetCount(kind == 1 ? kKindNetDown : kind == 5 ? kKindTelDown : 0);
  } else {
    odError = DelDirectoryEntry(entry);
    if (odError != 0) {
      ReportErr(odError, "Error deleting '%#s' from OrgDir", entry.userID);
      return odError;
    }
  }
  MonitorLog(1017, entry.userID);
  StatsLog(1017, "%#s", entry.userID);
  (void)UpdatedCR(entry, 0, 2);
  if (UserAdminServices().directoryChanged != nullptr)
    UserAdminServices().directoryChanged(entry, 2);
  return 0;
}

// ---- Recovery ----

int32_t RecoverUserJournal() {
  tJournal journal;
  int32_t error = 0;
  // No journal is the usual case at a start, and error is then 0 unless reading failed.
  if (ReadJournal(&journal, &error) == 0) return error;
  if (journal.op == kJournalAdd) {
    Report("Users: undoing the interrupted addition of %#s", journal.userID);
    tClientRec entry;
    error = FindEntry(journal.cid, nullptr, 0, &entry);
    if (error == 0) {
      // An interrupted addition is undone, not completed. A missing entry only means the stop came
      // before the directory step. The entry goes before the folders, so none is left pointing at
      // a removed home.
      error = DelDirectoryEntry(entry);
    } else if (error == kNoEntry) {
      error = 0;
    }
    if (error != 0) return error;
    int32_t home = journal.home;
    // At stage 0 the home was not yet known, so the folder is looked up by CID. If none was
    // created the result is 0, which RemoveUserFolders takes as done.
    if (journal.stage == 0 || home == 0) home = FindDesktopOfCID(journal.volume, journal.cid);
    error = RemoveUserFolders(journal.volume, home);
    if (error != 0) return error;
    return EndJournal();
  }
  if (journal.op == kJournalAdminRename) {
    // Whichever name the directory holds for the administrator's entry is the administrator's.
    tClientRec entry;
    error = FindEntry(journal.cid, nullptr, 0, &entry);
    if (error == 0) {
      Report("Users: completing the interrupted renaming of the administrator to %#s",
             entry.userID);
      // Uses the name in the directory, not the one in the journal. It is right on both sides of
      // the stop: the old name if the entry was never updated, the new one if it was.
      error = SetAdminName(entry.userID);
    } else if (error == kNoEntry) {
      error = 0;
    }
    if (error != 0) return error;
    return EndJournal();
  }
  Report("Users: completing the interrupted deletion of %#s", journal.userID);
  tClientRec entry;
  // The directory entry may be gone already, so the fields FinishDelete needs are rebuilt from the
  // journal.
  std::memset(&entry, 0, sizeof entry);
  entry.cid = journal.cid;
  entry.kind = journal.kind;
  entry.homeVolume = journal.volume;
  entry.homeFolder = journal.home;
  std::memcpy(entry.userID, journal.userID, sizeof entry.userID);
  error = FinishDelete(entry, 0);
  // Counts once, and only when the deletion has been completed. On an error the journal remains
  // and the count waits with it.
  if (error == 0) SetCount(CRKind(entry) == 1 ? kKindNetDown : CRKind(entry) == 5 ? kKindTelDown : 0);
  return error;
}

namespace {

// The configuration form hangs below a user form, and that parent is looked up in gForms. The
// answer 0 makes CloseUserCfgForm fall back to the session's own user.
int32_t ParentCIDOfForm(tOCB* form) {
  if (form == nullptr || form->parent == nullptr || form->parent->ofr == nullptr) return 0;
  const auto kept = gForms.find(form->parent->ofr->link.link.dirID);
  return kept != gForms.end() ? kept->second.cid : 0;
}

}  // namespace

void InstallUserAdmin() { SetUserCfgParentCID(ParentCIDOfForm); }

void PackUserJournal(const tUserJournal& j, uint8_t* bytes) {
  // Fixed little-endian layout, independent of how the structure is laid out in memory. Clearing
  // first gives unused bytes a known value, so equal journals yield equal checksums. The user ID
  // occupies bytes 24 to 55 and the checksum at 56 covers all before it.
  std::memset(bytes, 0, kUserJournalSize);
  std::memcpy(bytes, kJournalMagic, 8);
  ZQPutLE16(bytes + 8, j.op);
  ZQPutLE16(bytes + 10, j.stage);
  ZQPutLE32(bytes + 12, uint32_t(j.cid));
  ZQPutLE16(bytes + 16, j.kind);
  ZQPutLE16(bytes + 18, uint16_t(j.volume));
  ZQPutLE32(bytes + 20, uint32_t(j.home));
  std::memcpy(bytes + 24, j.userID, size_t(std::min<uint8_t>(j.userID[0], 31)) + 1);
  ZQPutLE32(bytes + 56, CalcCRC32Long(bytes, 56));
}

bool ParseUserJournal(const uint8_t* bytes, int32_t length, tUserJournal* j) {
  // The length is tested first, so a short buffer is never read at byte 56. A torn or altered
  // journal fails on the checksum.
  if (length != kUserJournalSize || std::memcmp(bytes, kJournalMagic, 8) != 0 ||
      ZQGetLE32(bytes + 56) != CalcCRC32Long(bytes, 56)) {
    return false;
  }
  j->op = ZQGetLE16(bytes + 8);
  j->stage = ZQGetLE16(bytes + 10);
  j->cid = int32_t(ZQGetLE32(bytes + 12));
  j->kind = ZQGetLE16(bytes + 16);
  j->volume = int16_t(ZQGetLE16(bytes + 18));
  j->home = int32_t(ZQGetLE32(bytes + 20));
  std::memcpy(j->userID, bytes + 24, 32);
  // Keeps the length byte within the 32-byte field, since later code copies by it.
  if (j->userID[0] > 31) j->userID[0] = 31;
  return j->op == kJournalAdd || j->op == kJournalDelete || j->op == kJournalAdminRename;
}
