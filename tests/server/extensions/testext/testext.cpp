// A database extension for the run tests, built as a shared library in eight kinds
// (TESTEXT_KIND): 1 answers (it reads data from the server, runs a batch line, yields and reports
// at init and at shutdown), 2 faults in its init, 3 takes 150 ms over its init, 4 authenticates
// logins: it answers part 8019 by what the login's parts hold ("accept" 0 as a 32-bit value,
// "refuse" 1035 as a 16-bit value, "high" 65536, "word" a text value, "never" no answer), 5 asks
// for a persistent transaction at init, which reports itself done at its third poll, 6 serves a
// directory and asks for session transactions (below), 7 is a form document's helper: it names
// itself at its transaction's start and reports itself done at its first poll, 8 is a rule's
// helper: it tells of each transaction it is asked for, the parts it is handed and its end;
// 20 answers query forms by the text of their field 1000 (below), and follows up or reopens a
// hit by its unique id.
#include <time.h>

#include <cstring>

#include "extensions/host/dbapi.h"

namespace {

const tQVServerHooks* gHooks = nullptr;
// Where the faulting kind writes: an address the compiler cannot see is unmapped.
volatile uintptr_t gNowhere = 0x30;

// The answers the transaction kinds share: a status with the transaction flags, and the end
// told on the console.
[[maybe_unused]] void Status(tDBParamBlock* block, int16_t transFlags) {
  block->area.status.availCode = 1;
  block->area.status.transFlags = transFlags;
}
[[maybe_unused]] void Ended(const tDBParamBlock* block) {
  gHooks->printf("TestExt: transaction %lu ended\n", (unsigned long)block->transID);
}

void Answer(tDBParamBlock* block) {
  char site[64] = {0};
  const int siteRC = gHooks->getData(DBCode("dbSi"), nullptr, site, int32_t(sizeof site));
  // Without a session the session's codes are refused.
  int32_t cid = 0;
  const int cidRC = gHooks->getData(DBCode("dbCi"), nullptr, &cid, int32_t(sizeof cid));
  // A name record needs its whole room.
  tDBNameID name{};
  const int32_t one = 1;
  const int smallRC = gHooks->getData(DBCode("dbCN"), &one, &name, int32_t(sizeof name) - 1);
  char reply[256] = {0};
  const int batchRC =
      gHooks->getData(DBCode("dbBA"), "WRITE +C +T TestExt batch line", reply, int32_t(sizeof reply));
  gHooks->giveUpCPU();
  gHooks->report("TestExt: init %#s site rc=%d cid rc=%d small rc=%d batch rc=%d", block->area.init.name,
                 siteRC, cidRC, smallRC, batchRC);
  // A name resolved as a recipient is: a known user, one byte short, one nobody has.
  const uint8_t demo[] = "\x04" "demo";
  const uint8_t nobody[] = "\x0b" "nobody-here";
  tDBNameID found{};
  const int nvRC = gHooks->getData(DBCode("dbNV"), demo, &found, int32_t(sizeof found));
  const int nvSmallRC = gHooks->getData(DBCode("dbNV"), demo, &name, int32_t(sizeof name) - 1);
  const int nvNoneRC = gHooks->getData(DBCode("dbNV"), nobody, &name, int32_t(sizeof name));
  gHooks->printf("TestExt: name rc=%d %#s small rc=%d none rc=%d\n", nvRC, found.name, nvSmallRC,
                 nvNoneRC);
  gHooks->printf("TestExt: version offered %d\n", int(block->area.init.version));
  block->extensionID = 0x4242;
  block->area.init.version = 2600;
  block->area.init.flags = kDBFlagAPI2;
}

#if TESTEXT_KIND == 4
// Everything the login's parts carried, one transaction at a time.
char gSeen[4096];
size_t gSeenLength = 0;
int gPolls = 0;

bool Seen(const char* word) {
  const size_t n = std::strlen(word);
  for (size_t i = 0; i + n <= gSeenLength; ++i)
    if (std::memcmp(gSeen + i, word, n) == 0) return true;
  return false;
}

void Authenticate(tDBParamBlock* block) {
  switch (block->selector) {
    case kDBSelNewTrans:
      block->transID = 77;
      gSeenLength = 0;
      gPolls = 0;
      return;
    case kDBSelHandlePart: {
      const tDBHandlePart& part = block->area.part;
      if (part.length > 0 && size_t(part.length) <= sizeof gSeen - gSeenLength) {
        std::memcpy(gSeen + gSeenLength, part.data, size_t(part.length));
        gSeenLength += size_t(part.length);
      }
      return;
    }
    case kDBSelGetStatus:
      Status(block, 0x88);
      return;
    case kDBSelObjAvail:
      // Nothing the first time, then the answer; "never" answers nothing at all.
      block->area.avail.status = ++gPolls < 2 || Seen("never") ? 0 : 2;
      return;
    case kDBSelNextPart: {
      tDBObjectGetNextPart& next = block->area.next;
      uint8_t* out = static_cast<uint8_t*>(next.buffer);
      next.partID = 8019;
      next.last = 1;
      if (Seen("word")) {
        const int16_t type = 0;
        std::memcpy(out, &type, 2);
        out[2] = 0;
        next.length = 3;
      } else if (Seen("refuse")) {
        const int16_t type = 7, value = 1035;
        std::memcpy(out, &type, 2);
        std::memcpy(out + 2, &value, 2);
        next.length = 4;
      } else {
        const int16_t type = 14;
        const uint32_t value = Seen("high") ? 65536u : Seen("accept") ? 0u : 1043u;
        std::memcpy(out, &type, 2);
        std::memcpy(out + 2, &value, 4);
        next.length = 6;
      }
      gHooks->printf("TestExt: login answered\n");
      return;
    }
    default:
      return;
  }
}
#endif

#if TESTEXT_KIND == 5
int gPolls = 0;

void Persist(tDBParamBlock* block) {
  switch (block->selector) {
    case kDBSelNewTrans:
      block->transID = 9;
      gHooks->printf("TestExt: transaction for form %d\n", int(block->area.newTrans.formID));
      return;
    case kDBSelGetStatus:
      Status(block, 0x20);
      return;
    case kDBSelObjAvail:
      block->area.avail.status = ++gPolls >= 3 ? 3 : 0;
      if (gPolls == 3) gHooks->printf("TestExt: persistent done after %d polls\n", gPolls);
      return;
    case kDBSelEndTrans:
      Ended(block);
      return;
    default:
      return;
  }
}
#endif

#if TESTEXT_KIND == 6
// A directory: the query "north" finds two people, "solo" one, anything else nobody; each
// record is a name record (part 8007) ended by part 24. Every login gets a session transaction
// (form -8001) that subscribes to the statistics events and delivers one part, field 1300 with
// the text "greetings from the directory", then reports itself done.
constexpr uint32_t kSessionTrans = 31;
constexpr uint32_t kDirectoryTrans = 41;
constexpr int16_t kSessionField = 1300;
constexpr char kSessionText[] = "greetings from the directory";
bool gSessionPart = false;
struct tPart {
  int16_t id;
  tDBNameID name;
};
tPart gParts[4];
int gCount = 0, gNext = 0;

void Record(const char* name) {
  tPart& part = gParts[gCount++];
  part.id = 8007;
  part.name = tDBNameID{};
  part.name.name[0] = uint8_t(std::strlen(name));
  std::memcpy(part.name.name + 1, name, part.name.name[0]);
  part.name.nameClass = 8;
  part.name.siteID = 4711;  // a site this post office does not know
  gParts[gCount++].id = 24;
}

bool Is(const tDBHandlePart& part, const char* query) {
  const uint8_t* value = static_cast<const uint8_t*>(part.data);
  const size_t n = std::strlen(query);
  return part.length == int32_t(n + 3) && value[2] == n && std::memcmp(value + 3, query, n) == 0;
}

void Directory(tDBParamBlock* block) {
  switch (block->selector) {
    case kDBSelNewTrans:
      block->transID = block->area.newTrans.formID == -8001 ? kSessionTrans : kDirectoryTrans;
      if (block->transID == kSessionTrans) gSessionPart = true;
      gHooks->printf("TestExt: transaction for form %d\n", int(block->area.newTrans.formID));
      return;
    case kDBSelGetStatus:
      Status(block, 0x10);
      return;
    case kDBSelHandlePart: {
      const tDBHandlePart& part = block->area.part;
      if (block->transID == kSessionTrans && part.partID == 8015) {
        gHooks->printf("TestExt: statistics event %d\n",
                       int(*reinterpret_cast<const int16_t*>(static_cast<const uint8_t*>(part.data) + 4)));
      } else if (part.partID == 8050) {
        gCount = gNext = 0;
        if (Is(part, "north")) {
          Record("North One");
          Record("North Two");
        } else if (Is(part, "solo")) {
          Record("Solo Walker");
        }
      }
      return;
    }
    case kDBSelObjAvail:
      if (block->transID == kSessionTrans)
        block->area.avail.status = gSessionPart ? 2 : 3;
      else
        block->area.avail.status = gNext < gCount ? 2 : 3;
      return;
    case kDBSelNextPart: {
      tDBObjectGetNextPart& next = block->area.next;
      if (block->transID == kSessionTrans) {
        // A text value: the type word 0, then the length-prefixed text.
        gSessionPart = false;
        next.partID = kSessionField;
        next.last = 1;
        auto* value = static_cast<uint8_t*>(next.buffer);
        const uint8_t n = uint8_t(sizeof kSessionText - 1);
        std::memset(value, 0, 2);
        value[2] = n;
        std::memcpy(value + 3, kSessionText, n);
        next.length = 3 + n;
        return;
      }
      const tPart& part = gParts[gNext++];
      next.partID = part.id;
      next.last = 1;
      next.length = part.id == 8007 ? int32_t(sizeof part.name) : 0;
      if (next.length != 0) std::memcpy(next.buffer, &part.name, sizeof part.name);
      return;
    }
    case kDBSelEndTrans:
      Ended(block);
      return;
    default:
      return;
  }
}
#endif

#if TESTEXT_KIND == 7
uint8_t gName[32];

void Helper(tDBParamBlock* block) {
  switch (block->selector) {
    case kDBSelNewTrans:
      block->transID = 51;
      gHooks->printf("TestExt: helper %#s for form %d\n", gName, int(block->area.newTrans.formID));
      return;
    case kDBSelGetStatus:
      Status(block, 0);
      return;
    case kDBSelObjAvail:
      block->area.avail.status = 3;
      return;
    case kDBSelEndTrans:
      Ended(block);
      return;
    default:
      return;
  }
}
#endif

#if TESTEXT_KIND == 8
void Help(tDBParamBlock* block) {
  switch (block->selector) {
    case kDBSelNewTrans:
      block->transID = 6;
      gHooks->printf("TestExt: helper transaction for form %d flags 0x%x\n",
                     int(block->area.newTrans.formID), unsigned(block->area.newTrans.transFlags));
      return;
    case kDBSelHandlePart:
      gHooks->printf("TestExt: helper handed part %d\n", int(block->area.part.partID));
      return;
    case kDBSelGetStatus:
      Status(block, 0);
      return;
    case kDBSelObjAvail:
      block->area.avail.status = 3;  // done at once
      return;
    case kDBSelEndTrans:
      gHooks->printf("TestExt: helper transaction %lu ended\n", (unsigned long)block->transID);
      return;
    default:
      return;
  }
}
#endif


#if TESTEXT_KIND == 20
// Each query form's transaction answers by the text of the form's field 1000: "file" a file
// result, "mail" a mail result to carol (naming carol as its sender too), "faceless" a faceless
// transaction's parts, "close" a part and then the close of its hit list, "mute" a mail result
// that never gets to its body, "follow" a list with one part and then a follow-up transaction
// ("second") with a list of its own, "uid" a hit given by its unique id "uid-0042"; the
// transaction that reopens a unique id ("reopen") lists the id it was handed.
struct tAnswerPart {
  int16_t id;
  const char* bytes;
  int32_t length;  // -1: the text's length
};
struct tQuery {
  uint32_t id = 0;
  char mode[16] = {0};
  const tAnswerPart* parts = nullptr;
  int count = 0, next = 0;
  bool closes = false;
  bool followed = false;
  char reopened[48] = {0};  // the unique id handed, as a text value
  tAnswerPart own[2] = {};
};
tQuery gQueries[8];
uint32_t gNextQuery = 100;

// The file's information: type, creator, flags, then four 32-bit values (sizes and times).
const char kFileInfo[26] = {'T', 'E', 'X', 'T', 't', 't', 'x', 't', 0, 0, 27, 0, 0, 0};
const tAnswerPart kFileParts[] = {{8005, "\x0aresult.txt", 11}, {8006, kFileInfo, 26},
                                  {12, "the file the extension made", -1}, {8001, "", 0}};
const tAnswerPart kMailParts[] = {{4, "carol", -1}, {8, "carol", -1},
                                  {9, "Extension result", -1},
                                  {6, "The extension's answer, ", -1}, {6, "in two pieces.", -1}};
const tAnswerPart kMuteParts[] = {{4, "carol", -1}, {9, "Never sent", -1}, {4, "carol", -1}};
// Parts of 1000 and above are form values: a text is its type word, its length and its bytes.
const tAnswerPart kFacelessParts[] = {{8016, "\0\0\x0d" "faceless part", 16}, {8001, "", 0}};
const tAnswerPart kCloseParts[] = {{8016, "\0\0\x10" "before the close", 19}};
const tAnswerPart kFollowParts[] = {{8016, "\0\0\x0e" "the first list", 17}, {8001, "", 0}};
const tAnswerPart kSecondParts[] = {{8016, "\0\0\x12" "the follow-up list", 21}, {8001, "", 0}};
const tAnswerPart kUIDParts[] = {{8016, "\0\0\x14" "hit with a unique id", 23},
                                 {802, "uid-0042", -1}, {24, "", 0}, {8001, "", 0}};

tQuery* Query(uint32_t id) {
  for (tQuery& query : gQueries)
    if (query.id == id) return &query;
  return nullptr;
}

void Choose(tQuery* query, int16_t* flags) {
  const auto use = [&](const tAnswerPart* parts, int count, int16_t transFlags) {
    query->parts = parts;
    query->count = count;
    *flags = transFlags;
  };
  const auto is = [&](const char* mode) { return std::strcmp(query->mode, mode) == 0; };
  if (is("file")) use(kFileParts, 4, 0x2);
  else if (is("mail")) use(kMailParts, 5, 0x4);
  else if (is("mute")) use(kMuteParts, 3, 0x4);
  else if (is("faceless")) use(kFacelessParts, 2, 0x8);
  else if (is("close")) use(kCloseParts, 1, 0), query->closes = true;
  else if (is("follow")) use(kFollowParts, 1, 0);
  else if (is("second")) use(kSecondParts, 2, 0);
  else if (is("uid")) use(kUIDParts, 4, 0);
  else if (is("reopen")) {
    query->own[0] = {8016, query->reopened, 3 + query->reopened[2]};
    query->own[1] = {8001, "", 0};
    use(query->own, 2, 0);
  }
}

// A new transaction of the mode: null when every slot is taken.
tQuery* NewQuery(const char* mode) {
  tQuery* free = Query(0);
  if (free == nullptr) return nullptr;
  *free = tQuery{};
  free->id = ++gNextQuery;
  std::strncpy(free->mode, mode, sizeof free->mode - 1);
  return free;
}

void Queries(tDBParamBlock* block) {
  tQuery* query = Query(block->transID);
  switch (block->selector) {
    case kDBSelNewTrans: {
      tQuery* free = NewQuery("");
      if (free == nullptr) {
        block->rc = 1018;
        return;
      }
      block->transID = free->id;
      gHooks->printf("TestExt: query transaction %lu for form %d\n", (unsigned long)free->id,
                     int(block->area.newTrans.formID));
      return;
    }
    case kDBSelHandlePart: {
      const tDBHandlePart& part = block->area.part;
      const uint8_t* value = static_cast<const uint8_t*>(part.data);
      // The mode: a text value (type word, length, text).
      if (query != nullptr && part.partID == 1000 && part.length >= 3 && value[2] < 16 &&
          value[2] + 3 <= part.length) {
        std::memcpy(query->mode, value + 3, value[2]);
        query->mode[value[2]] = 0;
      }
      // A unique id to reopen: its length word and its bytes.
      int16_t size = 0;
      if (query != nullptr && part.partID == 802 && part.length >= 2)
        std::memcpy(&size, value, 2);
      if (size > 0 && size <= 40 && size + 2 <= part.length) {
        std::strcpy(query->mode, "reopen");
        std::memcpy(query->reopened, "\0\0", 2);
        query->reopened[2] = char(9 + size);
        std::memcpy(query->reopened + 3, "reopened ", 9);
        std::memcpy(query->reopened + 12, value + 2, size_t(size));
        gHooks->printf("TestExt: query %lu reopens a unique id\n", (unsigned long)query->id);
      }
      return;
    }
    case kDBSelGetStatus: {
      int16_t flags = 0;
      if (query != nullptr) Choose(query, &flags);
      Status(block, flags);
      gHooks->printf("TestExt: query %s answers with flags 0x%x\n",
                     query != nullptr ? query->mode : "?", unsigned(flags));
      return;
    }
    case kDBSelObjAvail:
      // After its own part the follow kind hands the server a follow-up transaction, once.
      if (query != nullptr && query->next >= query->count && !query->followed &&
          std::strcmp(query->mode, "follow") == 0) {
        query->followed = true;
        tQuery* second = NewQuery("second");
        if (second != nullptr) {
          gHooks->printf("TestExt: follow-up transaction %lu\n", (unsigned long)second->id);
          block->area.avail.status = 4;
          block->area.avail.followUpID = int32_t(second->id);
          return;
        }
      }
      block->area.avail.status = query == nullptr           ? 3
                                 : query->next < query->count ? 2
                                 : query->closes              ? 5
                                                              : 3;
      return;
    case kDBSelNextPart: {
      tDBObjectGetNextPart& next = block->area.next;
      if (query == nullptr || query->next >= query->count) return;  // part 800: nothing
      const tAnswerPart& part = query->parts[query->next++];
      const int32_t length = part.length >= 0 ? part.length : int32_t(std::strlen(part.bytes));
      if (length > next.length) return;
      next.partID = part.id;
      next.length = length;
      next.last = part.id == 6 && query->next < query->count ? 0 : 1;
      std::memcpy(next.buffer, part.bytes, size_t(length));
      return;
    }
    case kDBSelEndTrans:
      Ended(block);
      if (query != nullptr) *query = tQuery{};
      return;
    default:
      return;
  }
}
#endif

}  // namespace

extern "C" __attribute__((visibility("default"))) void DBEntry(tDBParamBlock* block) {
  block->rc = 0;
  switch (block->selector) {
    case kDBSelInit:
      gHooks = static_cast<const tQVServerHooks*>(block->area.init.hooks);
#if TESTEXT_KIND == 2
      // A fault inside the extension: a write through a null pointer.
      *reinterpret_cast<volatile int*>(gNowhere) = 1;
#elif TESTEXT_KIND == 3
      {
        const timespec pause{0, 150 * 1000 * 1000};
        nanosleep(&pause, nullptr);
      }
#endif
      Answer(block);
#if TESTEXT_KIND == 4
      block->area.init.flags = kDBFlagAuthenticator;
#elif TESTEXT_KIND == 5
      block->area.init.flags = kDBFlagFacelessAtInit;
#elif TESTEXT_KIND == 6
      block->area.init.flags = kDBFlagAPI2 | kDBFlagSessionTrans;
#elif TESTEXT_KIND == 7
      std::memcpy(gName, block->area.init.name, sizeof gName);
#endif
      return;
    case kDBSelShutdown:
      gHooks->report("TestExt: shutdown of extension %lu", block->extensionID);
      return;
    default:
#if TESTEXT_KIND == 4
      Authenticate(block);
#elif TESTEXT_KIND == 5
      Persist(block);
#elif TESTEXT_KIND == 6
      Directory(block);
#elif TESTEXT_KIND == 7
      Helper(block);
#elif TESTEXT_KIND == 8
      Help(block);
#elif TESTEXT_KIND == 20
      Queries(block);
#else
      block->rc = 7005;
#endif
      return;
  }
}
