// The new-mail notify table: small notifier programs that are not logged in ask, by one UDP
// datagram (request 56), to be told of a user's new mail. The server answers the first request
// with a challenge; the next one carries a 12-byte proof that the notifier knows the user's
// password, and registers it. Registered listeners get datagram notices: unread mail waiting
// (reply 54, word -1), a new item in the watched mailbox with its list data (54, -2; only while
// the user has no logged-in session) and nothing unread left (reply 67, word -3). An entry lives
// 60 seconds while its challenge is open and 30 minutes between refreshes once registered.
// Listeners of the other datagram families name themselves without proof and are not taken.
//
// The table is memory only. Threads: the server tasks (dispatcher, delivery, logins, SysJobs);
// nothing here yields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/item/itemrecs.h"

// The listener's network address as the transports keep it (26 bytes; the first 16-bit word is
// the family: 5 UDP).
constexpr size_t kNotifyAddrSize = 26;
constexpr uint16_t kNotifyFamilyUDP = 5;

// Replies sent to listeners and their record size.
constexpr int16_t kNotifyReplyNew = 54;
constexpr int16_t kNotifyReplyNoneUnread = 67;
constexpr uint32_t kNotifyRecordSize = 100;
// The first words of the notices.
constexpr int16_t kNoticeChallenge = -4;
constexpr int16_t kNoticeUnreadWaiting = -1;
constexpr int16_t kNoticeNewItem = -2;
constexpr int16_t kNoticeNothingUnread = -3;
// Offsets within a notice record.
constexpr size_t kNoticeTitleAt = 4;
constexpr size_t kNoticeTitleMax = 23;
constexpr size_t kNoticeListAt = 28;
constexpr size_t kNoticeChallengeAt = 68;
constexpr size_t kNoticeCharsetAt = 98;

// Ages of entries, seconds.
constexpr uint32_t kNotifyPendingLife = 60;
constexpr uint32_t kNotifyRegisteredLife = 1800;

// Answers of RegisterListener beyond 0 and the directory's and profile's errors.
constexpr int kNotifyTableFull = 1018;
constexpr int kNotifyNoSuchUser = 1003;
constexpr int kNotifyNotOffered = 1017;
// Proof bytes compared.
constexpr size_t kNotifyProofSize = 12;

struct tNotifyEntry {
  uint8_t address[kNotifyAddrSize] = {0};
  uint32_t time = 0;     // seconds since 1904: the challenge, registration or last refresh
  int16_t volume = 0;    // the watched folder's volume; 0 = challenge pending
  int32_t folder = 0;    // the watched folder
  uint32_t key = 0;      // CRC-32 of the user name as received; 0 = free
  int16_t sessions = 0;  // the user's logged-in sessions; new-item notices only at 0
};

// What the table takes from the server; tests install their own.
struct tNotifyServices {
  // Sends a notice (reply code, record of length bytes in host order) to the address. Null: none
  // is sent.
  int (*send)(const uint8_t* address, int16_t code, const uint8_t* record,
              uint32_t length) = nullptr;
  // Seconds since 1904. Null: the system clock.
  uint32_t (*now)() = nullptr;
  // Whether two addresses are the same listener (ports compared). Null: all 26 bytes equal.
  bool (*sameAddress)(const uint8_t* a, const uint8_t* b) = nullptr;
  // The address as text. Null: empty.
  void (*addressText)(const uint8_t* address, char* out, size_t room) = nullptr;
  // The folder's path for the console listing. Null: none.
  void (*folderPath)(int16_t volume, int32_t folder, char* out, size_t room) = nullptr;
};
void SetNotifyServices(const tNotifyServices& services);
const tNotifyServices& NotifyServices();

// The table of `count` entries (anything already there is dropped): 0, or 1002 without memory.
int CreateNotifyTable(int32_t count);
// Drops the table (shutdown, tests).
void DisposeNotifyTable();

// A registration datagram: the sender's address, the user name (length-prefixed, as received),
// the proof (length-prefixed; empty asks for the challenge), the address as text and the
// listener's character set. 0 (also for a refused proof: the entry stays pending), 1018 with the
// table full, 1003 for no such user, 1017 for a family other than UDP, or the directory's or
// profile's error.
int RegisterListener(const uint8_t* address, const uint8_t* name, const uint8_t* proof,
                     const char* addressText, uint16_t charset);
// Clears pending entries older than 60 s and registered ones older than 30 minutes.
void AgeNotifyTable();
// A new item in the folder: every entry watching it whose user has no logged-in session gets
// reply 54 with -2, the display name (at most 23 characters) and the item's list data.
void CheckNotify(int16_t volume, int32_t folder, const uint8_t* displayName,
                 const tItemRec& item);
// The entries watching the folder: change 1 one more logged-in session, 2 one less (not below
// 0), other none; with send each gets reply 67 with -3.
void SetNotifyState(int16_t volume, int32_t folder, int32_t change, int32_t send);
// The console listing of the used entries.
void ShowNotify();

// The challenge text of a time and key: "%lX.%lX".
void NotifyChallengeText(uint32_t time, uint32_t key, char out[24]);
// The proof a listener sends: MD5 of the challenge text followed by MD5(name bytes followed by
// the password bytes), its first 12 bytes of 16 written to out.
void NotifyProof(const char* challenge, const uint8_t* name, size_t nameLength,
                 const uint8_t* password, size_t passwordLength, uint8_t out[16]);

// The table as it stands (tests, the console).
const std::vector<tNotifyEntry>& NotifyEntries();
size_t NotifyHighWater();
