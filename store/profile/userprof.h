// The user profile file "KRProf" and its unread table.
//
// The file holds the 940-byte user profile (converted field by field by UserProfileTemplate,
// postoffice/server/diskdef.h), then, from byte 940, the unread table: a 108-byte header and the
// records, all little-endian:
//   header   0 byte count of the records   4 number of records   8 position of the record last
//            found (-1 after loading)       12..107 zero
//   record   0 record length   4 tag 0xE56AD39C   8 conference volume (16 bits)   10 directory ID
//            14 base item number   18 four bytes   22 number of 32-bit bitmap words
//            26..71 zero   72.. the bitmap words (a record is 72 + 4 x words bytes)
// Old tables (format 1) hold 256-byte records: volume (16 bits), directory ID, base item number,
// 224 bitmap bytes, padding; they become 296-byte records of 56 words.
//
// The two passwords (login at 608, voice at 578; a length byte and at most 12 characters in 13
// bytes) are stored scrambled by the post office's keyed scrambler (ScrambleBytes with
// kScrambleUserProfile and the field's offset as its label, postoffice/server/sysprofile.h): every write whose transfer covers them scrambles
// them and sets profile flags 4 and 8. The bytes after each password's characters are filled with
// values that change from save to save, so the stored form does too.
//
// A save replaces the whole file (a temporary file "KRProf.$RZ" swapped with it in one rename,
// mode 0600), so that a crash leaves the old or the new profile; the temporary file stays beside
// it, holding the previous profile, to be written over by the next save (a profile is saved at
// every delivery: no file is made or freed for it). Only when another holder keeps the profile
// object open is it written in place through that open object. DeleteProfileSpare removes the
// kept file (the profile is being deleted), once a save still running has ended.
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "postoffice/server/diskdef.h"
#include "store/record/objtypes.h"

struct tOCB;
struct _OFR;
struct tItemRec;

// A shared user profile: the record and its unread table, with a reference count.
struct tUPShared {
  int32_t refCount = 1;
  int32_t loaded = 0;
  tUserProfile profile{};
  ZQHandle table = 0;  // header and records, as in the file
};

// tUserProfIO: transfer sizes 18, 626, 938 and 940 bytes (the last with the unread table).
using tUserProfIO = int32_t;
constexpr tUserProfIO kUPIOHeader = 0;
constexpr tUserProfIO kUPIOPart12 = 1;
constexpr tUserProfIO kUPIONoTable = 2;
constexpr tUserProfIO kUPIOAll = 3;

constexpr int32_t kUnreadHeaderSize = 108;
constexpr int32_t kUnreadTableOffset = 940;   // the header
constexpr int32_t kUnreadRecordsOffset = 1048;
constexpr uint32_t kCITTTag = 0xE56AD39C;
constexpr int32_t kCITTBitmapOffset = 72;
constexpr int32_t kOldURRecordSize = 256;
constexpr int32_t kOldURWords = 56;

// Offsets and flags of the profile the module itself uses.
constexpr int32_t kUPLoginPassword = 608;
constexpr int32_t kUPVoicePassword = 578;
constexpr int32_t kUPPasswordField = 13;
constexpr int32_t kUPFormat = 644;
constexpr int32_t kUPFlags = 892;
constexpr int32_t kUPUnreadWord = 938;
constexpr uint16_t kUPFlagMailbox = 1;
constexpr uint16_t kUPFlagLayout1 = 2;
constexpr uint16_t kUPFlagLoginScrambled = 4;
constexpr uint16_t kUPFlagVoiceScrambled = 8;
constexpr uint16_t kUPFlagLayout2 = 16;

// Bytes of a transfer mode; -1 for any other mode.
int32_t UserProfTransferSize(tUserProfIO mode);

// Reads (read non-zero) or writes the profile of the desktop folder (volume, dirID) and, with a
// shared profile, its unread table (mode 3 only). With ocbOut the profile object stays open and
// is returned. 0; 1019 for a wrong mode (or the table with a shorter mode when reading); an open
// or file error (4105 when there is no profile); 4107 when the file ends before the transfer
// size (a record of 938 bytes is whole). A
// damaged or truncated unread table never fails a read: it is repaired (whole records kept) or
// cleared, and reported.
// Deletes the file a save keeps beside the profile (for the profile's deletion). 0 or the error.
int DeleteProfileSpare(int16_t volume, int32_t dirID);

[[nodiscard]] int RWUserProf(int16_t volume, int32_t dirID, int32_t read, tUserProfile* profile,
                             tUPShared* shared, tUserProfIO mode, tOCB** ocbOut);
// Saves the profile as RWUserProf does, but behind the caller: the new file is made now and
// written, flushed and swapped in by a task of its own while the caller goes on (outside the
// tasks, or without a task, at once). Until it is on the disk the profile's reads are served
// it and a later save starts from it; a crash before then leaves the profile as it was. 0, or the
// error of making it (a later failure to write it is reported).
// With gather (a delivery's save) the task waits gUPGatherMs before it writes, so that the saves
// of a run of deliveries made meanwhile go to the disk in one write; a save that waits, or a read
// that keeps the profile open, cuts the wait short.
[[nodiscard]] int SaveUserProfBehind(int16_t volume, int32_t dirID, tUserProfile* profile,
                                     tUPShared* shared, tUserProfIO mode, bool gather = false);
// How long a gathering save behind waits before it writes (milliseconds; default 20).
extern int32_t gUPGatherMs;

// Cuts every bitmap of the table to its last set word plus 6 zero words and shrinks the handle.
// A damaged record ends the walk (the table is cut before it).
void CompressCITT(ZQHandle table);
// Checks a table's records against its header: keeps the whole, well-formed records in front
// (count and byte count set to them) and answers how many bytes were dropped.
int32_t RepairCITT(ZQHandle table);
// A new table handle holding an empty header; 0 without memory.
ZQHandle NewCITTTable();

// The size of the object's file; 0.
int ObjEOF(_OFR* record, int32_t* end);
// Fills the bytes after the string's characters, up to index last, with values that change with
// the tick counter.
void FillSensitiveStr(uint8_t* field, int32_t last);
// The number as 8 upper-case hexadecimal digits (length-prefixed).
void ULongToHexStr(uint32_t number, StringPtr text);
// A new file name for an object of the type: empty for desktops, conferences, folders and type
// 24; else "%lX.%c%02.2lX" of the current date-time (secondsAhead later), the type's letter and
// the low byte of MemUID, which then grows by one.
void UniqueName(uint16_t type, int32_t formNumber, StringPtr name, uint32_t secondsAhead = 0);
// A UniqueName that taken (a file of the folder holds it, say) does not answer 1 for: the 256
// names of the current second first, then those of each second after it, up to 64 seconds ahead;
// seconds whose 256 names this program has handed out already (to any folder) are tried after
// the others. 0 with the name; 4106 when every one tried is taken (the last one tried in name);
// an error taken answers (anything but 0 and 1) ends the search as the answer.
int UniqueFreeName(uint16_t type, int32_t formNumber, StringPtr name,
                   int (*taken)(ConstStringPtr name, void* context), void* context);
// A UniqueFreeName that no file of the folder (volume, dirID) holds: 0 with the name, or the
// error of looking (4106 when every name tried is taken).
int FolderFreeName(uint16_t type, int32_t formNumber, int16_t volume, int32_t dirID,
                   StringPtr name);
// The in-memory identifier counter (10000 at start), shared with memory forms and chats.
extern int32_t MemUID;
// Whether the item's type keeps unread marks.
bool HasUnread(const tItemRec& item);

// Whether the time (seconds since 1904) is past the current session's allowance end less the
// system profile's logoff-warning lead; false outside a session.
bool DailyWarning(uint32_t time);
// Stamps the current session's last-activity tick and answers it (0 outside a session).
uint32_t SessionActivity();
// Stamps the current session's last-activity date and tick, sets its next check 15 seconds
// later, and takes a session in the logout-warning state back to logged in once DailyWarning no
// longer holds.
void UserActivity();

// ---- What item creation and moves read of the profile ----
// Box kinds of ProfileBoxHighest: the mailbox and the calendar folder.
inline constexpr int32_t kProfileBoxMailbox = 1;
inline constexpr int32_t kProfileBoxCalendar = 21;
// 1 when the profile names no calendar folder yet (its volume and folder ID are 0), else 0.
int ProfileNoCalendar(const tUPShared& profile);
// The user's own calendar named in the profile ("KRInfo" in its folder): 0, or 1097 when the
// profile names none.
int ProfileCalendarLink(const tUPShared& profile, tOLink* calendar);
// 1 when the profile's option word has bit 0x100 (items created or moved into the mailbox take
// new sequence numbers and are marked new), else 0.
int ProfileOption100(const tUPShared& profile);
// The highest sequence number the profile records for the box (the mailbox or the calendar):
// answered, or with set 1 first replaced by the value. 0 (nothing kept) for another kind.
uint32_t ProfileBoxHighest(tUPShared* profile, int32_t kind, int32_t set, uint32_t value);
