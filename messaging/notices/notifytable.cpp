/*
 * Keeps a table of network listeners waiting for news of a mailbox and sends them notices.
 * RegisterListener takes an entry from free (key 0) to pending (key set, volume 0) by sending a
 * challenge, and CompleteRegistration makes it registered (volume set) once the proof holds. The
 * challenge is not stored: it is rebuilt from the entry's time and key. CheckNotify and
 * SetNotifyState find entries by volume and folder, and the session count decides whether a new
 * item is announced. AgeNotifyTable frees entries that were not renewed. CreateNotifyTable must
 * run before registrations, and notices leave only through the send function in gServices.
 */
#include "messaging/notices/notifytable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <openssl/crypto.h>

#include "base/crypto/zqcrc.h"
#include "base/crypto/zqdigest.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/text/zqtranslate.h"
#include "base/time/zqtime.h"
#include "messaging/unread/citt.h"
#include "messaging/unread/usermarks.h"
#include "messaging/unread/profiles.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odsearch.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "seams/server/engineseam.h"
#include "store/record/container.h"
#include "store/retrieve/objdata.h"

namespace {

// A function left null here has a fallback in the helpers below (the system clock, a byte
// comparison) or its step is left out, as with sending.
tNotifyServices gServices;
std::vector<tNotifyEntry> gTable;
size_t gHigh = 0;  // one past the highest entry ever used

// The directory filter of the registration's look-up.
constexpr uint32_t kNotifyFindFilter = 4196;
// Where the profile names the user's mailbox.
constexpr size_t kProfileMailboxVolume = 4;
constexpr size_t kProfileMailboxDirID = 6;
constexpr size_t kPasswordMost = 12;
constexpr int16_t kLoggedInState = 6;
// The list entry within an object-data listing record.
constexpr size_t kListEntryAt = 8;
constexpr size_t kListEntrySize = 70;

// OPENSSL_cleanse is used because a plain memset of a buffer that is not read again may be
// optimized away.
void Wipe(void* bytes, size_t size) { OPENSSL_cleanse(bytes, size); }

uint32_t NowSeconds() {
  if (gServices.now != nullptr) return gServices.now();
  uint32_t now = 0;
  ZQGetDateTime(&now);
  return now;
}

bool SameAddress(const uint8_t* a, const uint8_t* b) {
  if (gServices.sameAddress != nullptr) return gServices.sameAddress(a, b);
  return std::memcmp(a, b, kNotifyAddrSize) == 0;
}

uint16_t Family(const uint8_t* address) {
  uint16_t family = 0;
  std::memcpy(&family, address, sizeof family);
  return family;
}

// Notice records go out in host order (the sender converts them).
void PutWord(uint8_t* at, uint16_t value) { std::memcpy(at, &value, sizeof value); }

uint16_t OfficeCharset() {
  const uint16_t set = uint16_t(SysProfile.postOfficeCharset);
  return set != 0 ? set : 10000;
}

// The sender's result is dropped: a lost notice changes nothing in the table.
void Send(const tNotifyEntry& entry, int16_t code, const uint8_t* record) {
  if (gServices.send != nullptr)
    (void)gServices.send(entry.address, code, record, kNotifyRecordSize);
}

// A notice of the first word with the post office's character set at 98 (reply 54).
void SendNotice(const tNotifyEntry& entry, int16_t word, uint8_t* record) {
  PutWord(record, uint16_t(word));
  PutWord(record + kNoticeCharsetAt, OfficeCharset());
  Send(entry, kNotifyReplyNew, record);
}

// The text sits in the record as a length byte and its characters. It must come from the same time
// and key the entry holds, or ProofHolds would later compute another one.
void SendChallenge(const tNotifyEntry& entry) {
  uint8_t record[kNotifyRecordSize] = {};
  char text[24];
  NotifyChallengeText(entry.time, entry.key, text);
  const size_t length = std::strlen(text);
  record[kNoticeChallengeAt] = uint8_t(length);
  std::memcpy(record + kNoticeChallengeAt + 1, text, length);
  SendNotice(entry, kNoticeChallenge, record);
}

// The password as the listener knows it: the stored one (at most 12 characters) in the
// listener's character set, ASCII letters upper-cased.
size_t ListenerPassword(const tUPShared& profile, uint16_t charset, uint8_t out[256]) {
  const uint8_t* stored = profile.profile.bytes + kUPLoginPassword;
  uint8_t clipped[kPasswordMost + 1] = {0};
  clipped[0] = uint8_t(std::min<size_t>(stored[0], kPasswordMost));
  std::memcpy(clipped + 1, stored + 1, clipped[0]);
  out[0] = 0;
  // The stored bytes are taken unchanged when both character sets agree or when the translation
  // gives 0. Upper-casing comes after this, on the translated text.
  if (charset == OfficeCharset() || ZQTranslate(out, charset, 255, clipped, OfficeCharset()) == 0)
    std::memcpy(out, clipped, size_t(clipped[0]) + 1);
  Wipe(clipped, sizeof clipped);
  for (size_t i = 1; i <= out[0]; ++i)
    if (out[i] >= 'a' && out[i] <= 'z') out[i] = uint8_t(out[i] - 'a' + 'A');
  return out[0];
}

bool ProofHolds(const tNotifyEntry& entry, const uint8_t* name, const uint8_t* proof,
                const tUPShared& profile, uint16_t charset) {
  // A proof shorter than the digest part compared is refused before its bytes are read; bytes
  // beyond that part are ignored.
  if (proof[0] < kNotifyProofSize) return false;
  uint8_t password[256];
  const size_t length = ListenerPassword(profile, charset, password);
  char challenge[24];
  NotifyChallengeText(entry.time, entry.key, challenge);
  uint8_t expected[16];
  NotifyProof(challenge, name + 1, name[0], password + 1, length, expected);
  Wipe(password, sizeof password);
  uint8_t diff = 0;
  // Differences are gathered over all compared bytes and not cut off at the first one, so the time
  // taken does not tell where a wrong proof departs.
  for (size_t i = 0; i < kNotifyProofSize; ++i) diff |= uint8_t(expected[i] ^ proof[1 + i]);
  Wipe(expected, sizeof expected);
  return diff == 0;
}

// Counts sessions and not users: a user logged in twice gives 2. Without a session table the count
// is 0.
int16_t LoggedInSessions(uint32_t clientID) {
  int16_t count = 0;
  for (int32_t i = 0; Sessions != nullptr && i < MaxSessions; ++i) {
    const tSessionRec* session = Sessions[i];
    if (session != nullptr && session->state >= kLoggedInState && session->clientID == clientID)
      ++count;
  }
  return count;
}

void Raise(size_t index) { gHigh = std::max(gHigh, index + 1); }

// Steps 5 to 8 of a registration: the user (userID, in the post office's character set) looked
// up and the proof checked over the name as the listener sent it (received).
int CompleteRegistration(size_t index, const uint8_t* address, const uint8_t* userID,
                         const uint8_t* received, const uint8_t* proof, const char* addressText, uint16_t charset,
                         uint32_t key) {
  tNotifyEntry& entry = gTable[index];
  tClientRec record{};
  int32_t match = kMatchNone;
  // Until the user is found as a single match the entry stays as the challenge left it.
  if (const int32_t error = FindUser(userID, &match, &record, kNotifyFindFilter)) return int(error);
  if (match != kMatchSingle) return kNotifyNoSuchUser;
  std::memcpy(entry.address, address, kNotifyAddrSize);
  entry.key = key;
  entry.sessions = 0;
  const int32_t kind = CRKind(record);
  if (kind != 1 && kind != 4 && kind != 5) {
    // A refusal here, like a wrong proof below, is only reported: the result is 0 as for a
    // success, and the entry stays pending with volume 0.
    Report("Notify registration on %#s from %s failed - not allowed", record.userID, addressText);
    return 0;
  }
  // Once GetUserProf succeeds, each way out has to unlink the profile, the refusal as well as the
  // normal end.
  tUPShared* profile = nullptr;
  if (const int error = GetUserProf(record.homeVolume, record.homeFolder, record.cid, kUPIOAll,
                                    &profile, 1, nullptr)) {
    ReportErr("Opening user profile", error);
    return error;
  }
  // The entry's time must still be that of the challenge at this point, since the expected proof
  // is computed from it; it is renewed only at the end.
  if (!ProofHolds(entry, received, proof, *profile, charset)) {
    Report("Notify registration on %#s from %s failed - bad password", record.userID,
           addressText);
    UnlinkUserProfile(&profile);
    return 0;
  }
  entry.volume = int16_t(ZQGetLE16(profile->profile.bytes + kProfileMailboxVolume));
  entry.folder = int32_t(ZQGetLE32(profile->profile.bytes + kProfileMailboxDirID));
  entry.sessions = LoggedInSessions(uint32_t(record.cid));
  // Waiting unread items are announced only to a user with no logged-in session, the same
  // condition CheckNotify applies to new items.
  if (entry.sessions == 0 &&
      ConfHasUnread(profile, entry.volume, entry.folder) == 1) {
    uint8_t notice[kNotifyRecordSize] = {};
    SendNotice(entry, kNoticeUnreadWaiting, notice);
  }
  UnlinkUserProfile(&profile);
  Raise(index);
  // From here the time no longer belongs to a challenge but marks the last sign of life, from
  // which AgeNotifyTable counts.
  entry.time = NowSeconds();
  return 0;
}

}  // namespace

void SetNotifyServices(const tNotifyServices& services) { gServices = services; }
const tNotifyServices& NotifyServices() { return gServices; }

// An earlier table is dropped with all its listeners. A count of 0 or less leaves no table, and
// registrations then end with the table-full code; 1002 means the memory was not to be had.
int CreateNotifyTable(int32_t count) {
  DisposeNotifyTable();
  if (count <= 0) return 0;
  try {
    gTable.assign(size_t(count), tNotifyEntry{});
  } catch (...) {
    return 1002;
  }
  return 0;
}

void DisposeNotifyTable() {
  gTable.clear();
  gTable.shrink_to_fit();
  gHigh = 0;
}

// Both numbers are written in upper-case hexadecimal without leading zeros: time 4096 and key 255
// give "1000.FF". The longest text, two values of eight digits and the dot, takes 17 characters
// and fits the 24 bytes.
void NotifyChallengeText(uint32_t time, uint32_t key, char out[24]) {
  std::snprintf(out, 24, "%lX.%lX", static_cast<unsigned long>(time),
                static_cast<unsigned long>(key));
}

// The inner digest covers name and password, the outer one the challenge and the inner digest. The
// listener has to hash the very same bytes, which is why the caller passes the name as received
// and not as translated.
void NotifyProof(const char* challenge, const uint8_t* name, size_t nameLength,
                 const uint8_t* password, size_t passwordLength, uint8_t out[16]) {
  MD5 inner;
  inner.Update(name, nameLength);
  inner.Update(password, passwordLength);
  (void)inner.Final();
  uint8_t innerDigest[16];
  std::memcpy(innerDigest, inner.Digest(), sizeof innerDigest);
  MD5 outer;
  outer.Update(challenge, std::strlen(challenge));
  outer.Update(innerDigest, sizeof innerDigest);
  (void)outer.Final();
  std::memcpy(out, outer.Digest(), 16);
  Wipe(innerDigest, sizeof innerDigest);
}

// Called again and again by the same listener: first without an entry, which brings a challenge,
// then with the proof, and later just to renew. What happens depends on the state of the entry
// found for its address and key.
int RegisterListener(const uint8_t* address, const uint8_t* name, const uint8_t* proof,
                     const char* addressText, uint16_t charset) {
  // Only UDP listeners prove who they are; the other families would be taken as they name
  // themselves, and are not offered.
  if (Family(address) != kNotifyFamilyUDP) return kNotifyNotOffered;
  const uint32_t now = NowSeconds();
  uint8_t received[16] = {0};
  received[0] = uint8_t(std::min<size_t>(name[0], 15));
  std::memcpy(received + 1, name + 1, received[0]);
  // The user ID in the post office's character set for the look-up.
  uint8_t userID[32] = {0};
  // The name is used as received when the sets agree, when the listener gives set 0, or when the
  // translation gives 0.
  if (charset == OfficeCharset() || charset == 0 ||
      ZQTranslate(userID, OfficeCharset(), 15, received, charset) == 0)
    std::memcpy(userID, received, size_t(received[0]) + 1);
  // The key is computed from the name as received, so the same name in another character set can
  // be a different entry. Key 0 marks a free entry, so a checksum of 0 is changed to 1.
  uint32_t key = CalcCRC32(received + 1, int16_t(received[0]));
  if (key == 0) key = 1;
  // The table's size stands for "not found", here and in the search for a free entry.
  size_t index = gTable.size();
  for (size_t i = 0; i < gHigh; ++i) {
    if (gTable[i].key == key && SameAddress(gTable[i].address, address)) {
      index = i;
      break;
    }
  }
  // A registered listener only renews its time; no proof is looked at.
  if (index < gTable.size() && gTable[index].volume != 0) {
    gTable[index].time = now;
    return 0;
  }
  // Starts the entry afresh, so an older challenge for it stops being valid when the time differs.
  // The time is set before SendChallenge, which builds the text from it.
  const auto challenge = [&](size_t at) {
    tNotifyEntry& entry = gTable[at];
    entry = tNotifyEntry{};
    std::memcpy(entry.address, address, kNotifyAddrSize);
    entry.key = key;
    entry.time = now;
    Raise(at);
    SendChallenge(entry);
    return 0;
  };
  if (index == gTable.size()) {
    // The search runs over the whole table and not just to the high-water mark, as entries beyond
    // the mark are free too. Entries freed by ageing are used again first when they lie lower.
    for (size_t i = 0; i < gTable.size(); ++i) {
      if (gTable[i].key == 0) {
        index = i;
        break;
      }
    }
    if (index == gTable.size()) {
      Report("Notify table is full");
      return kNotifyTableFull;
    }
    return challenge(index);
  }
  // A pending entry: an empty proof asks for a new challenge.
  if (proof == nullptr || proof[0] == 0) return challenge(index);
  return CompleteRegistration(index, address, userID, received, proof, addressText, charset, key);
}

void AgeNotifyTable() {
  const uint32_t now = NowSeconds();
  for (size_t i = 0; i < gHigh; ++i) {
    tNotifyEntry& entry = gTable[i];
    if (entry.key == 0) continue;
    const uint32_t life = entry.volume != 0 ? kNotifyRegisteredLife : kNotifyPendingLife;
    // An entry exactly as old as its life is kept. Clearing sets the key to 0, which frees the
    // place; the high-water mark stays, and the loops skip the gap.
    if (now - entry.time > life) entry = tNotifyEntry{};
  }
}

void CheckNotify(int16_t volume, int32_t folder, const uint8_t* displayName,
                 const tItemRec& item) {
  bool built = false;
  uint8_t record[kNotifyRecordSize] = {};
  for (size_t i = 0; i < gHigh; ++i) {
    const tNotifyEntry& entry = gTable[i];
    if (entry.key == 0 || entry.volume != volume || entry.folder != folder || entry.sessions != 0)
      continue;
    // The record is built for the first matching listener only, so an item nobody waits for costs
    // no listing work, and several listeners share one result.
    if (!built) {
      const size_t length =
          displayName != nullptr ? std::min<size_t>(displayName[0], kNoticeTitleMax) : 0;
      record[kNoticeTitleAt] = uint8_t(length);
      if (length != 0) std::memcpy(record + kNoticeTitleAt + 1, displayName + 1, length);
      tListInfo info;
      ItemToListInfo(item, &info, false, false);
      tObjDataReply listing;
      PutListEntry(info, &listing);
      std::memcpy(record + kNoticeListAt, listing.bytes + kListEntryAt, kListEntrySize);
      built = true;
    }
    // Each listener gets its own copy because SendNotice writes the notice word and the character
    // set into the record it is given.
    uint8_t notice[kNotifyRecordSize];
    std::memcpy(notice, record, sizeof notice);
    SendNotice(entry, kNoticeNewItem, notice);
  }
}

// Works on all entries of the mailbox, as one user may listen from several addresses. Change 1
// adds a session and 2 takes one away, not below 0: from 1 down to 0 makes CheckNotify announce
// new items again. Sending is independent of the change.
void SetNotifyState(int16_t volume, int32_t folder, int32_t change, int32_t send) {
  for (size_t i = 0; i < gHigh; ++i) {
    tNotifyEntry& entry = gTable[i];
    if (entry.key == 0 || entry.volume == 0 || entry.volume != volume || entry.folder != folder)
      continue;
    if (change == 1) ++entry.sessions;
    if (change == 2 && entry.sessions > 0) --entry.sessions;
    if (send != 0) {
      uint8_t notice[kNotifyRecordSize] = {};
      PutWord(notice, uint16_t(kNoticeNothingUnread));
      Send(entry, kNotifyReplyNoneUnread, notice);
    }
  }
}

void ShowNotify() {
  const uint32_t now = NowSeconds();
  for (size_t i = 0; i < gHigh; ++i) {
    const tNotifyEntry& entry = gTable[i];
    if (entry.key == 0) continue;
    char address[96] = {0};
    if (gServices.addressText != nullptr) gServices.addressText(entry.address, address, sizeof address);
    char path[256] = {0};
    // A pending entry has no mailbox yet, so its path stays empty.
    if (gServices.folderPath != nullptr && entry.volume != 0)
      gServices.folderPath(entry.volume, entry.folder, path, sizeof path);
    ZQprintf("%-2d%s %d,%ld t=%lu l=%d %s\n", int(i + 1), address, int(entry.volume),
             long(entry.folder), static_cast<unsigned long>(now - entry.time),
             int(entry.sessions), path);
  }
}

const std::vector<tNotifyEntry>& NotifyEntries() { return gTable; }
size_t NotifyHighWater() { return gHigh; }
