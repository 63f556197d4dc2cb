/*
 * Converts the system profile and the statistics between structures and their stored bytes, reads
 * and writes their files, and scrambles stored secrets under the post office's key. Two
 * disk-definition tables drive the conversion in both directions. A profile save loads or makes
 * the key, packs, sets the CRC, scrambles, replaces the file and last drops an outdated key; a
 * read loads the key, unscrambles and unpacks, and leaves the validity check to SPVC. The loaded
 * key is shared state in gKey, so ScrambleBytes works only after LoadScramblerKey has succeeded.
 * Statistics take the same file path without key, CRC or scrambling.
 */
#include "postoffice/server/sysprofile.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

#include "zqfile/file/cffile.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/zqfileerrors.h"
#include "zqfile/fork/zqwholefile.h"
#include "base/crypto/zqcrc.h"
#include "base/format/zqprintf.h"
#include "base/text/zqstring.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/voltable.h"
#include "seams/server/engineseam.h"
#include "task/zqticks.h"

tSysProfile SysProfile;
tStatistics Statistics;

// Builds one table row: the stored offset and width are given by hand, while the place and size in
// memory come from the compiler. Members can therefore move within the structure without changing
// the stored record, but a wrong offset or width here changes the file format.
#define SP_ROW(offset, width, member, kind) \
  {offset, width, int32_t(offsetof(tSysProfile, member)), int32_t(sizeof(tSysProfile::member)), kind}
// A raw row takes its stored width from the member itself, so resizing such an array also resizes
// its stored field. For example adminName, 16 bytes at 82, ends exactly where formText starts at
// 98.
#define SP_RAW(offset, member) SP_ROW(offset, int32_t(sizeof(tSysProfile::member)), member, kDiskDefRaw)
#define SP_S(offset, width, member) SP_ROW(offset, width, member, kDiskDefSigned)
#define SP_U(offset, width, member) SP_ROW(offset, width, member, kDiskDefUnsigned)

// Every byte of the stored profile, in order.
const tDiskDef SysProfileTemplate[] = {
    SP_RAW(0, versionStamp),      SP_U(4, 4, mailboxExpiry),     SP_RAW(8, reserved8),
    SP_RAW(24, timeZone),         SP_S(28, 4, reserved28),       SP_S(32, 4, auditResumeCID),
    SP_S(36, 2, auditResumePos),  SP_S(38, 2, auditEndHour),     SP_S(40, 4, reserved40),
    SP_S(44, 4, voiceUsers),      SP_S(48, 4, reserved48),       SP_S(52, 4, formCount),
    SP_RAW(56, reserved56),       SP_RAW(82, adminName),         SP_RAW(98, formText),
    SP_RAW(298, reserved298),
    SP_RAW(300, loginSubstName),  SP_S(316, 2, zelSetting1),     SP_S(318, 2, zelSetting2),
    SP_S(320, 4, adminCID),       SP_S(324, 4, ownerCID),     SP_S(328, 2, passwordPolicy),
    SP_U(330, 2, loginFlags),     SP_S(332, 2, cmdLineDropDown), SP_S(334, 2, auditStartHour),
    SP_S(336, 2, setting336),     SP_S(338, 4, nextClientID),    SP_U(342, 4, lastAuditTime),
    SP_U(346, 4, nextUserID),     SP_S(350, 2, running),         SP_RAW(352, reserved352),
    SP_S(992, 2, networkSessions), SP_S(994, 2, privDefault),    SP_S(996, 2, logoffWarningLead),
    SP_S(998, 4, minFreeSpace),   SP_RAW(1002, siteName),        SP_RAW(1026, networkName),
    SP_S(1050, 2, noResponseTimeout), SP_S(1052, 4, remoteUsers), SP_S(1056, 4, regularUsers),
    SP_S(1060, 4, reserved1060),  SP_S(1064, 4, reserved1064),   SP_S(1068, 4, mustBeZero),
    SP_S(1072, 2, crc),           SP_S(1074, 2, cmdLineDropDown2), SP_S(1076, 2, reserved1076),
    SP_S(1078, 4, siteID),        SP_U(1082, 4, privDefaultSecs), SP_S(1086, 2, notifyTableSize),
    SP_S(1088, 4, reserved1088),  SP_S(1092, 2, reserved1092),   SP_S(1094, 2, reserved1094),
    SP_S(1096, 2, formatLevel),   SP_U(1098, 2, featureWord),    SP_U(1100, 2, stateFlags),
    SP_S(1102, 4, setting1102),   SP_S(1106, 2, newUserVolume),  SP_S(1108, 4, conferenceCount),
    SP_U(1112, 2, accountExpiryDays), SP_S(1114, 2, userBucket), SP_U(1116, 4, secondExpiry),
    SP_S(1120, 2, firstNetSession), SP_U(1122, 2, serverPriority), SP_U(1124, 2, diagFlags),
    SP_RAW(1126, consoleFont),    SP_U(1158, 2, consoleFontSize), SP_U(1160, 4, reserved1160),
    SP_U(1164, 4, reserved1164),  SP_U(1168, 2, word1168),       SP_S(1170, 2, maxLogins),
    SP_S(1172, 2, messageCharset), SP_S(1174, 2, postOfficeCharset), SP_U(1176, 2, reserved1176),
    SP_S(1178, 4, nextDirSync),   SP_U(1182, 2, serverOptions),  SP_RAW(1184, reserved1184),
    kDiskDefEndRow,
};

#define ST_ROW(offset, width, member, kind) \
  {offset, width, int32_t(offsetof(tStatistics, member)), int32_t(sizeof(tStatistics::member)), kind}
// Expands to the twelve rows of one usage block: eleven 4-byte counters fill base + 0 to base + 43
// and the 32 reserved bytes end the block at base + 76.
#define ST_USAGE(base, part)                                                                    \
  ST_ROW(base + 0, 4, part.logins, kDiskDefUnsigned),                                           \
      ST_ROW(base + 4, 4, part.opens, kDiskDefUnsigned),                                        \
      ST_ROW(base + 8, 4, part.closes, kDiskDefUnsigned),                                       \
      ST_ROW(base + 12, 4, part.creates, kDiskDefUnsigned),                                     \
      ST_ROW(base + 16, 4, part.bytesUp, kDiskDefUnsigned),                                     \
      ST_ROW(base + 20, 4, part.bytesDown, kDiskDefUnsigned),                                   \
      ST_ROW(base + 24, 4, part.submits, kDiskDefUnsigned),                                     \
      ST_ROW(base + 28, 4, part.searches, kDiskDefUnsigned),                                    \
      ST_ROW(base + 32, 4, part.timeouts, kDiskDefUnsigned),                                    \
      ST_ROW(base + 36, 4, part.connectSeconds, kDiskDefUnsigned),                              \
      ST_ROW(base + 40, 4, part.failedUIs, kDiskDefUnsigned),                                   \
      ST_ROW(base + 44, 32, part.reserved, kDiskDefRaw)

// The usage blocks follow each other without a gap: 6 + 76 = 82, 82 + 76 = 158, and 158 + 76 =
// 234, where recoveries starts. The last field, 2 bytes at 266, ends the record at 268.
const tDiskDef StatisticsTemplate[] = {
    ST_ROW(0, 4, startTime, kDiskDefUnsigned),
    ST_ROW(4, 2, format, kDiskDefSigned),
    ST_USAGE(6, remote),
    ST_USAGE(82, network),
    ST_USAGE(158, cmdLine),
    ST_ROW(234, 2, recoveries, kDiskDefSigned),
    ST_ROW(236, 4, opens, kDiskDefUnsigned),
    ST_ROW(240, 4, closes, kDiskDefUnsigned),
    ST_ROW(244, 4, creates, kDiskDefUnsigned),
    ST_ROW(248, 4, deliveries, kDiskDefUnsigned),
    ST_ROW(252, 4, usersAdded, kDiskDefUnsigned),
    ST_ROW(256, 4, autoRegistrations, kDiskDefUnsigned),
    ST_ROW(260, 4, usersDeleted, kDiskDefUnsigned),
    ST_ROW(264, 2, rejectedSessions, kDiskDefSigned),
    ST_ROW(266, 2, writeProtects, kDiskDefSigned),
    kDiskDefEndRow,
};

void PackSysProfile(const tSysProfile& profile, uint8_t out[kSysProfileSize]) {
  // Clearing first keeps earlier contents of the output buffer from reaching the CRC or the disk
  // through a byte that no row writes.
  std::memset(out, 0, kSysProfileSize);
  (void)StructToDiskDef(sizeof profile, &profile, kSysProfileSize, out, SysProfileTemplate, gFlipPO);
}

void UnpackSysProfile(const uint8_t* in, int32_t length, tSysProfile* profile) {
  (void)DiskDefToStruct(length, in, sizeof *profile, profile, SysProfileTemplate, gFlipPO);
}

void PackStatistics(const tStatistics& stats, uint8_t out[kStatisticsSize]) {
  std::memset(out, 0, kStatisticsSize);
  (void)StructToDiskDef(sizeof stats, &stats, kStatisticsSize, out, StatisticsTemplate, gFlipPO);
}

void UnpackStatistics(const uint8_t* in, int32_t length, tStatistics* stats) {
  (void)DiskDefToStruct(length, in, sizeof *stats, stats, StatisticsTemplate, gFlipPO);
}

// ---- The scrambler and its key ----

namespace {

constexpr char kKeyFile[] = "ConfKey";
constexpr char kKeyMagic[] = "SKeyAES2";
constexpr int32_t kMagicSize = 8;
// The three forms of the key file are told apart by length as well as by marker: 8 + 32 = 40 bytes
// for the key alone, 44 with the old key behind it, and 8 for an old key file. A new form needs a
// length of its own or another marker.
constexpr int32_t kKeyFileSize = kMagicSize + kScrambleKeySize;  // the key alone
constexpr int32_t kUpgradeKeyFileSize = kKeyFileSize + 4;        // with the old key beside it
constexpr int32_t kLegacyKeyFileSize = 8;                        // "SKey" and the old key

// The loaded key.
struct ScrambleKey {
  uint8_t key[kScrambleKeySize];
  uint32_t legacy;
  bool haveKey;     // the 256-bit key
  bool haveLegacy;  // an old 32-bit key (alone, or beside the new one during the upgrade)
};
// Replaced only as a whole by a successful LoadScramblerKey, and afterwards changed only by
// DropLegacyKey and ForgetScramblerKey. When both flags are set, a key upgrade has begun and the
// profile may still be stored under the old key.
ScrambleKey gKey = {};

// OPENSSL_cleanse is used because a compiler may drop a plain memset on a buffer that is not read
// again, which would leave key bytes in memory.
void Wipe(void* bytes, size_t size) { OPENSSL_cleanse(bytes, size); }

int32_t OpenSSLKey(uint8_t key[kScrambleKeySize]) {
  // RAND_priv_bytes answers 1 on success only; any other answer becomes an error, so the buffer is
  // never taken as a key after a failure.
  return RAND_priv_bytes(key, kScrambleKeySize) == 1 ? 0 : fsErrBadArgs;
}
// A key source fills all 32 bytes and answers 0, or answers an error code, which LoadScramblerKey
// passes on without storing or loading the key.
int32_t (*gKeySource)(uint8_t*) = OpenSSLKey;

// A file object on the named file in the folder of file; null when none can be made.
CFile* Sibling(CFile* file, const char* name) {
  CFile* other = AllocFile();
  if (other == nullptr) return nullptr;
  // Starts from the location of the given file and then swaps the last path component, so the key
  // file is looked for in the folder of the profile. The caller disposes of the object returned.
  if (other->IByFile(file) != 0 || other->ILastComponent(name, 0) != 0) {
    other->Dispose();
    return nullptr;
  }
  return other;
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Reads "ConfKey" in any of its three forms.
int32_t ReadKey(CFile* keyFile, ScrambleKey* key) {
  *key = {};
  if (!keyFile->Exists()) return fsErrNotFound;
  int32_t error = keyFile->Open(fsRead, fsShareReadWrite);
  if (error != 0) return error;
  // One byte more than the longest valid form: a file longer than 44 bytes then reads as 45 and is
  // refused, where a 44-byte buffer would accept its beginning.
  uint8_t bytes[kUpgradeKeyFileSize + 1];
  int32_t length = sizeof bytes;
  error = keyFile->Read(bytes, &length);
  keyFile->Close(0);
  // fsErrEOF is no failure here, since every valid form is shorter than the buffer; the length
  // that was read decides below.
  if (error != 0 && error != fsErrEOF) {
    Wipe(bytes, sizeof bytes);
    return error;
  }
  if (length == kLegacyKeyFileSize && std::memcmp(bytes, "SKey", 4) == 0) {
    key->legacy = Le32(bytes + 4);
    key->haveLegacy = true;
  } else if ((length == kKeyFileSize || length == kUpgradeKeyFileSize) &&
             std::memcmp(bytes, kKeyMagic, kMagicSize) == 0) {
    std::memcpy(key->key, bytes + kMagicSize, kScrambleKeySize);
    key->haveKey = true;
    if (length == kUpgradeKeyFileSize) {
      key->legacy = Le32(bytes + kKeyFileSize);
      key->haveLegacy = true;
    }
  } else {
    error = fsErrBadData;
  }
  Wipe(bytes, sizeof bytes);
  return error == fsErrEOF ? 0 : error;
}

// Replaces "ConfKey" whole with the key (and the old key when keepLegacy): created empty (0600)
// first, then filled by writing beside it and renaming over it, so a crash leaves the old
// contents or the new.
int32_t WriteKey(CFile* keyFile, const ScrambleKey& key, bool keepLegacy) {
  uint8_t bytes[kUpgradeKeyFileSize];
  std::memcpy(bytes, kKeyMagic, kMagicSize);
  std::memcpy(bytes + kMagicSize, key.key, kScrambleKeySize);
  // Low byte first, the order in which Le32 reads it back. The old key is always placed in the
  // buffer, but the length passed below decides whether it reaches the file.
  for (int i = 0; i < 4; ++i) bytes[kKeyFileSize + i] = uint8_t(key.legacy >> (8 * i));
  int32_t error = 0;
  if (!keyFile->Exists()) error = keyFile->Create();
  if (error == 0) {
    error = ZQReplaceFileContents(keyFile, bytes, keepLegacy ? kUpgradeKeyFileSize : kKeyFileSize);
  }
  Wipe(bytes, sizeof bytes);
  return error;
}

// XORs the AES-256-CTR keystream of (kind, label) into the bytes.
int32_t AesCtr(const uint8_t key[kScrambleKeySize], uint8_t* bytes, int32_t length,
               uint16_t kind, uint64_t label) {
  // The counter block for kind 0x5A31 and label 1 is 5A 31, seven zero bytes, 01, then six zero
  // bytes. Those last six are left to the cipher's block count, so streams of different kinds or
  // labels do not run into each other. Changing this layout makes everything already stored
  // unreadable.
  uint8_t counter[16] = {};
  counter[0] = uint8_t(kind >> 8);
  counter[1] = uint8_t(kind);
  for (int i = 0; i < 8; ++i) counter[2 + i] = uint8_t(label >> (56 - 8 * i));
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int ok = context != nullptr &&
           EVP_EncryptInit_ex(context, EVP_aes_256_ctr(), nullptr, key, counter) == 1;
  int written = 0;
  // Input and output are the same buffer, which a stream mode allows. A failure can leave the
  // bytes in any state, so ScrambleBytes clears them on an error.
  ok = ok && EVP_EncryptUpdate(context, bytes, &written, bytes, length) == 1 &&
       written == length;
  EVP_CIPHER_CTX_free(context);
  return ok ? 0 : fsErrBadData;
}

// Whether the clear profile's CRC word matches its bytes.
bool CrcMatches(const uint8_t* clear) {
  uint8_t copy[kSysProfileSize];
  std::memcpy(copy, clear, kSysProfileSize);
  // The CRC was computed with its own two bytes at zero, so they must be zero here as well. The
  // work is done on a copy to leave the caller's bytes intact.
  copy[1072] = copy[1073] = 0;
  const uint16_t crc = CalcCRC(copy, kSysProfileSize, 0);
  Wipe(copy, sizeof copy);
  return clear[1072] == uint8_t(crc) && clear[1073] == uint8_t(crc >> 8);
}

}  // namespace

void SetScramblerKeySource(int32_t (*source)(uint8_t key[kScrambleKeySize])) {
  gKeySource = source != nullptr ? source : OpenSSLKey;
}

bool ScramblerKeyLoaded() { return gKey.haveKey || gKey.haveLegacy; }

// Wiping also resets both flags, so until the next load ScrambleBytes clears its buffer and
// answers fsErrBadData.
void ForgetScramblerKey() { Wipe(&gKey, sizeof gKey); }

void LegacyScramble(void* buffer, int32_t length, uint16_t seed, uint32_t legacyKey) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  // Multiplying by 0x10001 puts the seed in both halves: 0x5A31 becomes 0x5A315A31.
  uint32_t state = legacyKey ^ (uint32_t(seed) * 0x10001u);
  for (int32_t i = 0; i < length; ++i) {
    // The state steps before its first use. With key 0 and seed 0 the first state is 1013904223,
    // so the first byte is XORed with 0x5F and the second with 0x32. The unsigned arithmetic wraps
    // at 32 bits, and stored data depends on that.
    state = state * 1664525u + 1013904223u;
    bytes[i] ^= uint8_t(state);
  }
}

int32_t ScrambleBytes(void* buffer, int32_t length, uint16_t kind, uint64_t label) {
  // Nothing to scramble counts as success, even when no key is loaded.
  if (buffer == nullptr || length <= 0) return 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  int32_t error = fsErrBadData;
  // The 256-bit key comes first when both are loaded, so everything written during an upgrade is
  // already under the new key. The old scrambler runs only when there is no other key.
  if (gKey.haveKey) {
    error = AesCtr(gKey.key, bytes, length, kind, label);
  } else if (gKey.haveLegacy) {
    LegacyScramble(bytes, length, kind, gKey.legacy);
    error = 0;
  }
  // Callers may go on to store or unpack the buffer, so on failure it holds zeros and neither
  // clear text nor half-processed bytes.
  if (error != 0) std::memset(bytes, 0, size_t(length));
  return error;
}

// The result is dropped, so a caller sees a failure only as a zeroed buffer; use ScrambleBytes
// where the error matters.
void FileIOCheck(void* buffer, int32_t length, uint16_t seed) {
  (void)ScrambleBytes(buffer, length, seed, 0);
}

int32_t UnscrambleSysProfile(uint8_t* bytes, int32_t length) {
  // Only a whole profile can be tried under both keys, because the CRC covers all 1194 bytes. A
  // shorter read is taken under the key that ScrambleBytes prefers.
  if (length == kSysProfileSize && gKey.haveKey && gKey.haveLegacy) {
    uint8_t old[kSysProfileSize];
    // The copy must be taken before ScrambleBytes runs, since that works in place and would
    // destroy the stored bytes needed for the try with the old key.
    std::memcpy(old, bytes, kSysProfileSize);
    LegacyScramble(old, kSysProfileSize, kScrambleSysProfile, gKey.legacy);
    const int32_t error = ScrambleBytes(bytes, length, kScrambleSysProfile, 0);
    // The old result is taken only on clear evidence. When neither CRC matches, the result under
    // the new key stays, and SPVC is left to reject it.
    if (error == 0 && !CrcMatches(bytes) && CrcMatches(old)) {
      std::memcpy(bytes, old, kSysProfileSize);
    }
    Wipe(old, sizeof old);
    return error;
  }
  return ScrambleBytes(bytes, length, kScrambleSysProfile, 0);
}

int32_t LoadScramblerKey(CFile* confMap, int32_t create) {
  CFile* keyFile = Sibling(confMap, kKeyFile);
  if (keyFile == nullptr) return fsErrNoMemory;
  ScrambleKey key;
  int32_t error = ReadKey(keyFile, &key);
  // A new key only for a post office without one, or whose key file a crash left unfinished
  // while it had no profile yet (nothing was scrambled with it).
  const bool noProfile = !confMap->Exists() || confMap->Size() <= 0;
  // A damaged key file beside a profile with content stays an error: a fresh key could not read
  // that profile, and writing one would destroy what is left of the old. An empty profile counts
  // as none, because a save creates the file before filling it.
  if (create != 0 && (error == fsErrNotFound || (error == fsErrBadData && noProfile))) {
    key = {};
    error = gKeySource(key.key);
    key.haveKey = true;
    // The key reaches the disk before it reaches gKey, so nothing is ever scrambled under a key
    // that was not stored.
    if (error == 0) error = WriteKey(keyFile, key, false);
  } else if (create != 0 && error == 0 && !key.haveKey) {
    // An old key: the new one is stored beside it, so the profile reads whichever key it was
    // last written under until the save that follows rewrites it under the new key.
    error = gKeySource(key.key);
    key.haveKey = true;
    if (error == 0) error = WriteKey(keyFile, key, true);
  }
  // On any error the key loaded earlier stays in use. A 44-byte file found here needs no new key:
  // both its keys are loaded and the interrupted upgrade continues with the next save.
  if (error == 0) {
    gKey = key;
  }
  keyFile->Dispose();
  Wipe(&key, sizeof key);
  return error;
}

namespace {

// After a profile was written under the new key: the old key beside it is no longer needed.
int32_t DropLegacyKey(CFile* confMap) {
  // Does nothing outside an upgrade, so a save may call it every time. It must run only after the
  // profile has been replaced; earlier, a crash would leave a profile under the old key with that
  // key gone.
  if (!gKey.haveKey || !gKey.haveLegacy) return 0;
  CFile* keyFile = Sibling(confMap, kKeyFile);
  if (keyFile == nullptr) return fsErrNoMemory;
  const int32_t error = WriteKey(keyFile, gKey, false);
  keyFile->Dispose();
  // Memory follows the file: if the write fails, both keys stay loaded and the next save tries
  // again.
  if (error == 0) {
    gKey.haveLegacy = false;
    gKey.legacy = 0;
  }
  return error;
}

}  // namespace

// ---- Reading and writing ----

namespace {

// The file object of a record: "name" in the folder, or the given object when it is that file
// and exists. *made tells whether the caller disposes of it; null with *error 0 means "nothing
// to do".
CFile* RecordFile(int16_t volume, int32_t dirID, CFile* file, const char* name, bool* made,
                  int32_t* error) {
  *made = false;
  *error = 0;
  // Without a volume the given object is only borrowed, so *made stays false. A null object,
  // another name or a missing file gives null with *error 0, which the callers return as success
  // without touching any file.
  if (volume == 0) {
    char leaf[64] = {0};
    if (file == nullptr || file->GetFileName(leaf) != 0 || std::strcmp(leaf, name) != 0 ||
        !file->Exists())
      return nullptr;
    return file;
  }
  // From here the object belongs to this function until it is returned with *made set. Positive
  // volume numbers are turned into references first; negative ones are passed on as they are.
  CFile* own = AllocFile();
  if (own == nullptr) {
    *error = fsErrNoMemory;
    return nullptr;
  }
  Str63 leaf;
  CtoPstrcpy(leaf, name);
  *error = IByFolderID(own, volume > 0 ? VolIDtoVRef(volume) : volume, dirID, leaf);
  if (*error != 0) {
    own->Dispose();
    return nullptr;
  }
  *made = true;
  return own;
}

}  // namespace

int32_t RWSysProfile(int16_t volume, int32_t dirID, CFile* file, tSysProfile* profile,
                     int32_t read) {
  bool made = false;
  int32_t error = 0;
  CFile* target = RecordFile(volume, dirID, file, "ConfMap", &made, &error);
  if (target == nullptr) return error;
  uint8_t bytes[kSysProfileSize] = {};
  if (read != 0) {
    if (!target->Exists()) {
      error = fsErrNotFound;
    } else {
      // A profile whose key is missing or damaged cannot be read.
      error = LoadScramblerKey(target, 0);
      // A missing key beside an existing profile is reported as damage, so fsErrNotFound from this
      // step cannot be mistaken for a missing profile, which a caller might answer by making a new
      // one.
      if (error == fsErrNotFound) error = fsErrBadData;
    }
    if (error == 0) error = target->Open(fsReadWrite, fsShareNone);
    if (error == 0) {
      int32_t length = kSysProfileSize;
      error = target->Read(bytes, &length);
      target->Close(0);
      // A short profile is still unpacked, and fsErrEOF stays in error so that the caller learns
      // of it. A failure to unscramble replaces that code.
      if ((error == 0 || error == fsErrEOF) && length >= 0 && length <= kSysProfileSize) {
        const int32_t scrambled = UnscrambleSysProfile(bytes, length);
        UnpackSysProfile(bytes, length, profile);
        if (scrambled != 0) error = scrambled;
      }
    }
  } else {
    error = LoadScramblerKey(target, 1);
    if (error == 0) {
      PackSysProfile(*profile, bytes);
      // The CRC is taken over the clear packed bytes with its own word at zero, and scrambling
      // follows; CrcMatches and SPVC rely on this order. Only the stored copy gets the new CRC,
      // while profile->crc keeps its value.
      bytes[1072] = bytes[1073] = 0;
      const uint16_t crc = CalcCRC(bytes, kSysProfileSize, 0);
      bytes[1072] = uint8_t(crc);
      bytes[1073] = uint8_t(crc >> 8);
      error = ScrambleBytes(bytes, kSysProfileSize, kScrambleSysProfile, 0);
      if (error == 0 && !target->Exists()) error = target->Create();
      if (error == 0) error = ZQReplaceFileContents(target, bytes, kSysProfileSize);
      // Written under the new key: an old key kept beside it for the upgrade goes.
      if (error == 0) error = DropLegacyKey(target);
    }
  }
  if (made) target->Dispose();
  return error;
}

// Packs the profile again and computes the CRC over the stored form, so padding in the structure
// has no influence. The field is zeroed first because it was zero when the CRC was made; a second
// call on the same structure therefore compares with 0. A version stamp that is not a number fails
// both comparisons.
int32_t SPVC(tSysProfile* profile) {
  const uint16_t stored = uint16_t(profile->crc);
  profile->crc = 0;
  uint8_t bytes[kSysProfileSize];
  PackSysProfile(*profile, bytes);
  return CalcCRC(bytes, kSysProfileSize, 0) == stored && profile->mustBeZero == 0 &&
                 profile->versionStamp >= 1.0f && profile->versionStamp < 100.0f
             ? 1
             : 0;
}

// Fields not set here are zero, among them siteID, so InitSysProfile does nothing until the caller
// sets it to 1. The mailbox expiry of 1209600 seconds is 14 days.
int32_t NewSysProfile(tSysProfile* profile) {
  std::memset(profile, 0, sizeof *profile);
  profile->versionStamp = gStampVersion;
  profile->mailboxExpiry = 1209600;
  profile->loginFlags = kLoginRemoteOffer;
  profile->auditStartHour = 3;
  profile->setting336 = 7;
  profile->nextClientID = 1;
  profile->nextUserID = 1;
  profile->privDefault = 300;
  profile->logoffWarningLead = 30;
  profile->minFreeSpace = 100000;
  return 0;
}

int32_t InitSysProfile(tSysProfile* profile) {
  if (profile->siteID != 1) return 0;
  profile->formatLevel = 11;
  profile->word1168 = 6;
  // Keeps the low ten bits, sets 0x8000, 0x4000, 0x2000 and 0x0400, and clears 0x1000 and 0x0800:
  // 0x1801 becomes 0xE401.
  profile->stateFlags = uint16_t((profile->stateFlags & 0x03FF) | 0x8000 | 0x4000 | 0x2000 | 0x400);
  profile->featureWord = 0xFFFF;
  profile->serverOptions = 0;
  profile->reserved1092 = 0;
  profile->reserved1094 = 0;
  return 1;
}

int32_t RWStats(int16_t volume, int32_t dirID, tStatistics* stats, int32_t read, CFile* file) {
  // The fresh record is filled in before the file is looked for, so the caller has usable
  // statistics even when the file is missing, cannot be opened or is not the one named.
  if (read != 0) {
    std::memset(stats, 0, sizeof *stats);
    stats->startTime = ZQTaskRoughDateTime(nullptr);
    stats->format = 1;
  }
  bool made = false;
  int32_t error = 0;
  CFile* target = RecordFile(volume, dirID, file, "Stats", &made, &error);
  if (target == nullptr) return error;
  uint8_t bytes[kStatisticsSize] = {};
  if (read != 0) {
    error = target->Open(fsReadWrite, fsShareNone);
    if (error == 0) {
      int32_t length = kStatisticsSize;
      error = target->Read(bytes, &length);
      target->Close(0);
      // Unpacking goes over the fresh record, so fields that a short file does not reach keep
      // their starting values; fsErrEOF is still returned.
      if ((error == 0 || error == fsErrEOF) && length >= 0 && length <= kStatisticsSize)
        UnpackStatistics(bytes, length, stats);
    }
  } else {
    PackStatistics(*stats, bytes);
    if (!target->Exists()) error = target->Create();
    if (error == 0) error = ZQReplaceFileContents(target, bytes, kStatisticsSize);
  }
  if (made) target->Dispose();
  return error;
}

const char* GetProductText(char* buffer) {
  // Every call with a null buffer shares this text, so a later one writes over it. A caller's own
  // buffer must have room for the whole text, as no size is passed.
  static char text[128];
  char* out = buffer != nullptr ? buffer : text;
  ZQsprintf(out, "%s Selvo 8.0%s (Build %u)", KRSName(), "", unsigned(gBuildNumber));
  return out;
}

const char* GetProductVersion(char* buffer) {
  // Separate from the buffer in GetProductText, so the two default results can be used side by
  // side.
  static char text[64];
  char* out = buffer != nullptr ? buffer : text;
  ZQsprintf(out, "8.0%s (Build %u)", "", unsigned(gBuildNumber));
  return out;
}
