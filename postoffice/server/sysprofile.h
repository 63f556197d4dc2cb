// The system profile ("ConfMap"), the statistics record ("Stats"), the product text and the
// stored-record scrambler.
//
// Both records are stored byte by byte, little-endian, through their disk-definition tables
// (postoffice/server/diskdef.h): the structures below are the in-memory form, the tables say where each
// field lies in the stored record. The system profile is 1194 bytes guarded by a CRC word and
// scrambled; "Stats" holds the 268-byte statistics record as it is.
//
// The scrambler's key belongs to the post office: 256 random bits made with its first system
// profile and kept in "ConfKey" (mode 0600) beside "ConfMap". Every scrambled field of the post
// office uses it, with the kind of the record and a label (below).
//
// Threads: the task thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "postoffice/server/diskdef.h"

class CFile;

constexpr int32_t kSysProfileSize = 1194;
constexpr int32_t kStatisticsSize = 268;
constexpr float gStampVersion = 10.231f;

// Login and registration flags (loginFlags).
constexpr uint16_t kLoginRemoteOffer = 0x8000;
// Post-office state flags (stateFlags).
constexpr uint16_t kPOHasVolumeTable = 0x4000;
constexpr uint16_t kPOUpgraded = 0x2000;

struct tSysProfile {
  float versionStamp;           // 0
  uint32_t mailboxExpiry;       // 4, seconds
  uint8_t reserved8[16];        // 8
  uint8_t timeZone[4];          // 24
  int32_t reserved28;           // 28
  int32_t auditResumeCID;       // 32
  int16_t auditResumePos;       // 36
  int16_t auditEndHour;         // 38, end hour + 1; 0 = the start hour alone
  int32_t reserved40;           // 40
  int32_t voiceUsers;           // 44
  int32_t reserved48;           // 48
  int32_t formCount;            // 52
  uint8_t reserved56[26];       // 56
  uint8_t adminName[16];        // 82, length-prefixed
  uint8_t formText[200];        // 98
  uint8_t reserved298[2];       // 298
  uint8_t loginSubstName[16];   // 300, length-prefixed
  int16_t zelSetting1;          // 316
  int16_t zelSetting2;          // 318
  int32_t adminCID;             // 320
  int32_t ownerCID;             // 324, the home-server owner's client ID (0 none)
  int16_t passwordPolicy;       // 328
  uint16_t loginFlags;          // 330
  int16_t cmdLineDropDown;      // 332
  int16_t auditStartHour;       // 334
  int16_t setting336;           // 336
  int32_t nextClientID;         // 338
  uint32_t lastAuditTime;       // 342
  uint32_t nextUserID;          // 346
  int16_t running;              // 350
  uint8_t reserved352[640];     // 352
  int16_t networkSessions;      // 992
  int16_t privDefault;          // 994
  int16_t logoffWarningLead;    // 996, seconds
  int32_t minFreeSpace;         // 998, bytes
  uint8_t siteName[24];         // 1002, length-prefixed
  uint8_t networkName[24];      // 1026, length-prefixed
  int16_t noResponseTimeout;    // 1050
  int32_t remoteUsers;          // 1052
  int32_t regularUsers;         // 1056
  int32_t reserved1060;         // 1060
  int32_t reserved1064;         // 1064
  int32_t mustBeZero;           // 1068
  int16_t crc;                  // 1072
  int16_t cmdLineDropDown2;     // 1074
  int16_t reserved1076;         // 1076
  int32_t siteID;               // 1078
  uint32_t privDefaultSecs;     // 1082
  int16_t notifyTableSize;      // 1086
  int32_t reserved1088;         // 1088
  int16_t reserved1092;         // 1092
  int16_t reserved1094;         // 1094
  int16_t formatLevel;          // 1096
  uint16_t featureWord;         // 1098
  uint16_t stateFlags;          // 1100
  int32_t setting1102;          // 1102
  int16_t newUserVolume;        // 1106
  int32_t conferenceCount;      // 1108
  uint16_t accountExpiryDays;   // 1112
  int16_t userBucket;           // 1114
  uint32_t secondExpiry;        // 1116
  int16_t firstNetSession;      // 1120
  uint16_t serverPriority;      // 1122
  uint16_t diagFlags;           // 1124
  uint8_t consoleFont[32];      // 1126, length-prefixed
  uint16_t consoleFontSize;     // 1158
  uint32_t reserved1160;        // 1160
  uint32_t reserved1164;        // 1164
  uint16_t word1168;            // 1168
  int16_t maxLogins;            // 1170
  int16_t messageCharset;       // 1172
  int16_t postOfficeCharset;    // 1174
  uint16_t reserved1176;        // 1176
  int32_t nextDirSync;          // 1178
  uint16_t serverOptions;       // 1182
  uint8_t reserved1184[10];     // 1184
};
extern const tDiskDef SysProfileTemplate[];
extern tSysProfile SysProfile;

// 76 bytes stored: eleven 32-bit counters and 32 reserved bytes.
struct tUsageStats {
  uint32_t logins, opens, closes, creates, bytesUp, bytesDown, submits, searches, timeouts,
      connectSeconds, failedUIs;
  uint8_t reserved[32];
};
struct tStatistics {
  uint32_t startTime;  // 0, seconds since 1904
  int16_t format;      // 4, 1
  tUsageStats remote;  // 6
  tUsageStats network; // 82
  tUsageStats cmdLine; // 158
  int16_t recoveries;  // 234
  uint32_t opens, closes, creates, deliveries, usersAdded, autoRegistrations, usersDeleted;
  int16_t rejectedSessions;  // 264
  int16_t writeProtects;     // 266
};
extern const tDiskDef StatisticsTemplate[];
extern tStatistics Statistics;

// Stored form <-> structure.
void PackSysProfile(const tSysProfile& profile, uint8_t out[kSysProfileSize]);
// Fields beyond length keep their values.
void UnpackSysProfile(const uint8_t* in, int32_t length, tSysProfile* profile);
void PackStatistics(const tStatistics& stats, uint8_t out[kStatisticsSize]);
void UnpackStatistics(const uint8_t* in, int32_t length, tStatistics* stats);

// With a non-zero volume the file "ConfMap" in that folder; with volume 0 the given file object,
// taken only when it is named "ConfMap" and exists (else 0 and nothing done). Read: up to 1194
// bytes, unscrambled (a short file answers 4107 with the bytes it had); 4118 when the post
// office's key cannot be read. Write: the CRC word set, scrambled, and the whole file replaced so
// that a crash leaves the old or the new profile; the key is made first when the post office
// has none.
int32_t RWSysProfile(int16_t volume, int32_t dirID, CFile* file, tSysProfile* profile,
                     int32_t read);
// 1 when the CRC word matches, the word at 1068 is 0 and the version stamp lies in [1.0, 100.0).
// Leaves the profile's CRC word at 0.
int32_t SPVC(tSysProfile* profile);
int32_t NewSysProfile(tSysProfile* profile);
// The settings of this version for a profile whose site ID is 1; 1 when it applied.
int32_t InitSysProfile(tSysProfile* profile);
// The file "Stats", chosen as for RWSysProfile. Read starts from a fresh record (now, format 1)
// and answers 4105 for a missing file; write creates the file when missing.
int32_t RWStats(int16_t volume, int32_t dirID, tStatistics* stats, int32_t read, CFile* file);

// "Orvanta Selvo 8.0 (Build 231)"; null buffer: a static buffer.
const char* GetProductText(char* buffer);
const char* GetProductVersion(char* buffer);

// ---- The stored-record scrambler ----
//
// The post office's key: 256 random bits (OpenSSL's generator), made with its first system
// profile and kept in "ConfKey" (mode 0600) beside "ConfMap": "SKeyAES2" then the 32 key bytes
// (40 bytes). A post office made by an earlier version holds an 8-byte "ConfKey" ("SKey" and a
// 32-bit key for the old scrambler): it is still read, and the next save of the system profile
// makes a 256-bit key, first stored beside the old one ("SKeyAES2", the 32 bytes, then the old
// 4 bytes: 44 bytes) until "ConfMap" has been rewritten under the new key, then alone.
//
// ScrambleBytes is the one scrambler of stored secrets. It XORs the bytes with the AES-256-CTR
// keystream under the post office's key; the 16-byte initial counter block is the record kind
// (2 bytes, big-endian), the label (8 bytes, big-endian) and 6 zero bytes (the block counter
// counts up from there). It is symmetric: applied twice with the same kind and label it restores
// the bytes. The label tells apart the uses of one kind so that no two stored fields share a
// keystream (a user's ID with the field's offset, for example); the layout of the stored record
// does not change. Answers 0; without a loaded key 4118, and the bytes are cleared (nothing is
// ever left in the clear). With only an old 32-bit key loaded (a post office not yet upgraded),
// the old scrambler runs under it.
int32_t ScrambleBytes(void* buffer, int32_t length, uint16_t kind, uint64_t label);

// Kinds (seeds) of the stored records.
constexpr uint16_t kScrambleSysProfile = 0x5A31;
constexpr uint16_t kScrambleUserProfile = 0x3C17;
constexpr uint16_t kScrambleNotifyNames = 0x6B29;
// ScrambleBytes(buffer, length, seed, 0).
void FileIOCheck(void* buffer, int32_t length, uint16_t seed);
// The old scrambler, kept to read post offices of earlier versions: a 32-bit state starts at the
// old key XOR the seed (in both halves); for each byte the state steps state * 1664525 +
// 1013904223 (mod 2^32) and the byte is XORed with the low 8 bits of the new state.
void LegacyScramble(void* buffer, int32_t length, uint16_t seed, uint32_t legacyKey);

constexpr int32_t kScrambleKeySize = 32;
// Loads the key of the post office whose "ConfMap" file names (its folder); with create, makes
// one when the folder has none, and upgrades an old 8-byte key (a write is coming). 0, 4105
// (none), 4118 (damaged) or a file error.
int32_t LoadScramblerKey(CFile* confMap, int32_t create);
// Whether a key is loaded; ForgetScramblerKey unloads it (and clears it from memory).
bool ScramblerKeyLoaded();
void ForgetScramblerKey();
// Unscrambles the bytes of a "ConfMap" read (length up to 1194) with the loaded key. A post office
// in the middle of its key upgrade (old and new key kept) holds a profile scrambled under either:
// a whole profile whose CRC word matches only under the old key is taken under the old key.
// Answers ScrambleBytes' result.
int32_t UnscrambleSysProfile(uint8_t* bytes, int32_t length);

// Test seam: the key maker; null restores OpenSSL's generator.
void SetScramblerKeySource(int32_t (*source)(uint8_t key[kScrambleKeySize]));
