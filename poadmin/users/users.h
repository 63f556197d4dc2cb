// Administration of user records: the user information form (a memory form of form 125 filled
// from a directory entry, the user's profile and working fields, edited by the client and applied
// when it is closed), the adding of new users with their folders, directory entry and profile,
// the changing of entries (kind changes by the class matrix), and the deleting of users with
// their files and their item in the deleted-users list.
//
// Adding and deleting a person touch the directory and the user's folders, which no single write
// can change together. Both keep a journal "UserJrnl" in the server folder while they run:
// written whole (a temporary file renamed over it) before anything else is changed, rewritten
// once the user's folders are made, and deleted last. The next start (RecoverUserJournal) finds
// a journal left by a crash: an add is undone (its directory entry and its folders removed), a
// delete is completed (the files removed, the entry deleted, the deleted-users item recorded once).
// Renaming the administrator changes the directory entry and the system profile's administrator
// name; its journal (operation 3, the CID and the new user ID) is written first and deleted
// last, and the next start gives the administrator the name the directory holds for that CID.
//
// Journal "UserJrnl" (little-endian, 60 bytes):
//    0  8  "QVUSRJN1"
//    8  2  operation: 1 add, 2 delete, 3 the administrator renamed
//   10  2  stage: 0 the user's folders are not known yet, 1 they are (volume and folder below)
//   12  4  CID
//   16  2  client kind
//   18  2  home volume (the volume for new users while stage is 0)
//   20  4  home folder ID (0 while stage is 0)
//   24 32  user ID (a length byte and at most 31 characters)
//   56  4  CRC-32 of bytes 0-55
// A journal that is short or fails its check belongs to a change that never began: it is deleted.
//
// Threads: the task thread of the session or system task that calls.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/server/diskdef.h"
#include "store/record/formdata.h"
#include "store/record/objtypes.h"

struct tOCB;

inline constexpr int16_t kUserInfoFormID = 125;

// Close operations of the user information form.
using tCloseOp = int32_t;
inline constexpr tCloseOp kCloseOpChange = 0;
inline constexpr tCloseOp kCloseOpNewUser = 2;

// Statistics code of a user added through the form.
inline constexpr int32_t kStatsUserAdded = 1016;

// Access word of the form: an editor's rights, the administrator-by-user-ID bit, the form mark.
inline constexpr uint32_t kUIFEditAccess = 0x15764;   // bits 2, 5, 6, 8, 9, 10, 12, 14, 16
inline constexpr uint32_t kUIFAdminAccess = 0x40000;  // bit 18
inline constexpr uint32_t kUIFReadAccess = 0x1DF80 & ~kUIFEditAccess;
inline constexpr uint32_t kUIFFormMark = 0x20000;     // bit 17

// Working fields of tClientRec::formFields while a form is edited.
inline constexpr int32_t kWorkFurther = 0;   // 1223
inline constexpr int32_t kWorkKind = 1;      // 1227
inline constexpr int32_t kWorkUnlisted = 2;  // 1247
inline constexpr int32_t kWorkBit10 = 3;     // 1250
inline constexpr int32_t kWorkBit11 = 4;     // 1253
inline constexpr uint16_t kCRFlagBit10 = 0x0400;
inline constexpr uint16_t kCRFlagBit11 = 0x0800;

// Templates of the form. UserDataCRFields maps a tClientRec (field 1252, the aliases text, goes
// into the extension area as plain text while the form is read); UserDataUProfFields maps the
// profile's bytes.
extern const tFieldList UserDataCRFields[];
extern const tFieldList UserDataUProfFields[];
// The read-only view of the computed privileges and two working fields (1327 the kind, 1350 flag
// bit 10), sent with the form and again when an edit changes what they depend on.
struct tUIFPrivsView {
  tPrivileges privs;
  int16_t kind;
  int16_t bit10;
};
extern const tFieldList CurrentPrivsTemplate[];
struct tExtraUserFields {
  uint8_t location[256];  // 1236
};
extern const tFieldList ExtraUserFields[];
struct tRemoteNameFields {
  uint8_t name[32];    // 1400
  uint8_t second[32];  // 1401
  int32_t f1402;
  int32_t f1403;
  int32_t f1404;
};
extern const tFieldList RemoteNameFields[];
struct tRouteFields {
  uint8_t name[32];  // 1400
  int32_t f1401;
  int16_t f1402;
  int32_t f1403;
};
extern const tFieldList RouteFields[];

// Kind changes: row the old client kind, column the new (0-7). 0 refuses; 1 raises the
// network-user count, 4 lowers it; 2 raises the telecom-user count, 8 lowers it; 16 allows the
// change without counting.
extern const uint8_t ClassMatrix[8][8];
inline constexpr int32_t kKindNetUp = 1;
inline constexpr int32_t kKindTelUp = 2;
inline constexpr int32_t kKindNetDown = 4;
inline constexpr int32_t kKindTelDown = 8;
inline constexpr int32_t kKindNoCount = 16;
// 0 with the matrix flags of the change (0 for an unchanged kind and between calendar kinds), or
// 1047 "Bad user class".
[[nodiscard]] int32_t KindChangeFlags(int32_t oldKind, int32_t newKind, int32_t* flags);

// The kind, the unlisted bit and flag bits 10 and 11 into the working fields, and back.
void UnPackFixedCRFields(tClientRec* record);
void PackFixedCRFields(tClientRec* record);

// Bit 7 of privFlags as ComputePrivs computes it with no session, administrator or public flag.
int32_t HasAdminPrivs(const tClientRec& entry, const tUserProfile* profile);
// diskQuota computed the same way.
uint32_t ComputeDiskLimit(const tClientRec& entry, const tUserProfile* profile);
// 1 after copying when the strings differ (source cut to maximum characters), else changed.
int32_t CopyStrIfChanged(StringPtr destination, ConstStringPtr source, int32_t maximum,
                         int32_t changed);

// Reads a form as the client sends it (a run of field records) into a cleared entry and the
// profile (its directory-view list and own privFlags and privDeny cleared first), folds the
// working fields back and copies the records of fields 1255 and 1272 into the entry's forms data
// while they fit. 0, or 1007 for bytes that are not a run of whole records (nothing is read).
[[nodiscard]] int32_t ExtractUIFBuffer(const uint8_t* bytes, int32_t length, tClientRec* entry,
                                       tUserProfile* profile);
// The same from the open form. 0, 1007 or the form's load error.
[[nodiscard]] int32_t ExtractUIFData(tClientRec* entry, tUserProfile* profile, tOCB* form);

// Opens the user information form of the entry found by CID (or user ID with the filter; close
// operation 2: a new user, no entry, of the class in entry's kind when it is given and not 0).
// With formOut the form is returned open (the caller closes it), else it is opened to the client
// with request number `mode`. entry and profile (either may be null) receive what the form was
// filled from. 0, 1003 when there is no such entry, or a store error.
[[nodiscard]] int32_t OpenUserData(int32_t cid, ConstStringPtr userID, tCloseOp op,
                                   tClientRec* entry, tUserProfile* profile, int32_t mode,
                                   tOCB** formOut, int32_t forceEdit, uint32_t filter);
// A field of the open form was edited by the client: field 1201 checks the user ID's uniqueness,
// 1204 the name's, 1252 the aliases' (HandleUpdateUIF with checks 2, 1 and 8); fields 1227, 1250
// and the profile's three-state and number fields send the privileges view again; any other
// field runs the organisational-unit check alone. 0 or the check's error (1031, 1080, 1095).
[[nodiscard]] int32_t UserInfoFieldUpdate(tOCB* form, uint16_t fieldID);
// Only with a session: reads the form; with recompute sends the privileges view again (as form
// data of the form object; a failed send is reported and ignored); answers CheckCRUniqueness of
// its entry with the checks and the organisational-unit restriction (0 without a session).
[[nodiscard]] int32_t HandleUpdateUIF(tOCB* form, int32_t recompute, uint32_t checks);
// Applies the closed form. 0 or an error: 1002, 1003, 1029 (the viewer may not make the change,
// or may not store the profile edits the form holds), 1047, the uniqueness errors, store and
// directory errors. A form not opened by OpenUserData, or opened read-only, is refused with 1029.
[[nodiscard]] int32_t ChgUserData(tOCB* form);
// Forgets what OpenUserData kept of the form (its close operation and the viewer's rights).
void ForgetUserForm(tOCB* form);
// The user ID the form shows (length-prefixed, at most 31 characters) and the CID the form was
// opened for (0 for a new user or a form OpenUserData did not open). 0, 1082 when the form
// holds no user ID, or the form's load error.
[[nodiscard]] int32_t UserFormUserID(tOCB* form, StringPtr userID, uint32_t* clientID);
// ChgUserData as the close action of the user forms (94, 107, 108, 114, 115, 125).
void InstallUserForms();

// Adds the entry (and, for persons, the user's folders and profile). 0 or an error; on an error
// nothing of the user is left (no entry, no folders).
[[nodiscard]] int32_t AddNewUser(tClientRec* entry, tUserProfile* profile, int32_t statsCode);
// Deletes the entry found by CID (or by user ID when cid is 0 or finds nothing) and a person's
// files. 0 or an error: 1002, 1003, 1021 (logged in), 1029, 1030 (in use), directory errors.
[[nodiscard]] int32_t DelUser(int32_t cid, ConstStringPtr userID);
// Removes the files of the user's home folder and records the user in the deleted-users list.
void NukeUserFiles(tClientRec entry, int32_t report);
// Adds the user's item to the deleted-users list of the link's volume numbered CID / 10000
// (none when an item with the link is there already). 0 or the store's error.
[[nodiscard]] int32_t AddToDUL(const tOLink& link, tClientRec entry);

// ---- What the engine and the other administration areas lend ----
struct tUserAdminServices {
  // IsAdmin: 5 without a session, 1 administrator by user ID, 3 by privileges, else 0 with
  // *error 1029. Default: 5 without a session, else 0 and 1029.
  int (*isAdmin)(int* error) = nullptr;
  // The session's administered groups hold the entry. Default false.
  bool (*canEditThisUser)(const tClientRec& entry) = nullptr;
  // The administrator's user ID changed (the system profile is updated here). Default nothing.
  void (*adminRenamed)(ConstStringPtr userID) = nullptr;
  // 1 when what the entry stands for still exists (a gateway, a mail list's file, a privilege
  // group). Default: a group entry whose privilege group is known, else 0.
  int32_t (*entryInUse)(const tClientRec& entry) = nullptr;
  // An entry was added (operation 1), changed (3) or deleted (2) by the routines below, after
  // the change is made. Default nothing.
  void (*directoryChanged)(const tClientRec& entry, int32_t operation) = nullptr;
};
void SetUserAdminServices(const tUserAdminServices& services);
const tUserAdminServices& UserAdminServices();

// Applies the models of the groups to a new or changed user (op 0 apply, 1 remove; append 1).
// Default: nothing, 0.
using tApplyNewUserModels = int32_t (*)(const tClientRec& entry, ConstStringPtr groups,
                                        int32_t op, int32_t append);
void SetApplyNewUserModels(tApplyNewUserModels proc);
// True once a routine is installed (the default answers otherwise).
bool ApplyNewUserModelsInstalled();
// Remodels a user for a changed group list. Default: nothing, 0.
using tRemodelUser = int32_t (*)(const tClientRec& oldEntry, ConstStringPtr newGroups);
void SetRemodelUser(tRemodelUser proc);
// True once a routine is installed (the default answers otherwise).
bool RemodelUserInstalled();

// ---- The journal ----
inline constexpr char kUserJournalName[] = "UserJrnl";
inline constexpr int32_t kUserJournalSize = 60;
// The add (1), delete (2) or administrator's renaming (3) under way.
struct tUserJournal {
  uint16_t op = 0;
  uint16_t stage = 0;
  int32_t cid = 0;
  uint16_t kind = 0;
  int16_t volume = 0;
  int32_t home = 0;
  uint8_t userID[32] = {0};
};
// The journal's bytes of the record (kUserJournalSize of them, with their CRC).
void PackUserJournal(const tUserJournal& journal, uint8_t* bytes);
// Reads the journal's bytes: true for exactly kUserJournalSize bytes with the magic, a matching
// CRC and a known operation (the user ID cut to 31 characters); false stands for nothing begun.
[[nodiscard]] bool ParseUserJournal(const uint8_t* bytes, int32_t length, tUserJournal* journal);
// Completes or undoes the add, delete or renaming a crash interrupted. 0 (also without a
// journal) or the first error (the journal then stays for the next start).
[[nodiscard]] int32_t RecoverUserJournal();

// Installs the area's services at start-up (the parent CID of configuration forms).
void InstallUserAdmin();
