/*
 * Keeps the address book of a session's mailbox as a table in memory and answers look-ups by name,
 * client ID, phone number and Internet address. HasAddrBook loads the table on first need through
 * LoadAddressBook; CurrentAddrBook only returns what is already loaded, so look-ups built on it
 * find nothing before that. SearchAddrBookSubj takes just the folder's link from the table and
 * reads the items themselves. UpdateAddrBook and DelAddrBook patch the loaded table when an item
 * changes, and PurgeAddressBook drops it, after which the next load searches the mailbox again.
 */
#include "messaging/addressing/addrbook.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/text/zqstring.h"
#include "messaging/addressing/univdir.h"
#include "messaging/rules/itemsearch.h"
#include "postoffice/dir/odlang.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odsearch.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "seams/server/engineseam.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/forms/formproc.h"
#include "store/item/itemrecs.h"
#include "store/dispname/dispname.h"
#include "store/qvtree/qvtree.h"
#include "store/schema/schema.h"
#include "store/retrieve/dirnames.h"
#include "store/retrieve/objdata.h"
#include "store/userobj/userobj.h"

namespace {

// privFlags bit 18: address-book look-ups.
constexpr uint32_t kPrivAddressBook = 1u << 18;
// Forms data field of a contact record: its telephone number and its subfolder's name.
constexpr uint16_t kFieldPhone = 1255;
constexpr uint16_t kFieldSubfolder = 5004;
constexpr const char* kBookName = "Address Book";
// A contact's own fields (all texts): its first telephone number, then the others.
constexpr uint16_t kFieldContactPhone = 1007;
// SearchAddrBookSubj returns this for an unsupported kind, a missing book, an empty text or no
// matching item. Other nonzero results are errors from opening or reading the folder.
constexpr int32_t kNoMatch = 1081;
constexpr int32_t kPhoneDigitsCompared = 10;
// The text comparison "contains".
constexpr int32_t kCompareContains = 41;

// Each buffer holds a Pascal string, a length byte and then the text, so it is one byte larger
// than the longest text its template row allows: 24 bytes for 23 characters.
struct tContactFields {
  uint8_t phone[24], f1048[24], f1051[24], f1052[24], f1065[24], f1066[24], f1067[24], f1068[24];
  uint8_t f1014[32], f1006[32];
  uint8_t f8021[100], f1027[100], f1031[100], f1016[100], f1045[100], f1005[100];
};
// The struct takes 8 * 24 + 2 * 32 + 6 * 100 = 856 bytes, so each offset fits in an `int16_t`.
#define CF(field) int16_t(offsetof(tContactFields, field))
// One list serves three uses: reading a contact's form into tContactFields, writing that struct
// out as forms data, and answering InAddressBookSchema. A row's maximum must stay below the size
// of its buffer, and the kFKEnd row must stay last.
const tFieldList kAddressItemTemplate[] = {
    {1007, kFKPString, kFVString, CF(phone), 23, 0},
    {1048, kFKPString, kFVString, CF(f1048), 23, 0},
    {1051, kFKPString, kFVString, CF(f1051), 23, 0},
    {1052, kFKPString, kFVString, CF(f1052), 23, 0},
    {1065, kFKPString, kFVString, CF(f1065), 23, 0},
    {1066, kFKPString, kFVString, CF(f1066), 23, 0},
    {1067, kFKPString, kFVString, CF(f1067), 23, 0},
    {1068, kFKPString, kFVString, CF(f1068), 23, 0},
    {1014, kFKPString, kFVString, CF(f1014), 31, 0},
    {1006, kFKPString, kFVString, CF(f1006), 31, 0},
    {8021, kFKPString, kFVString, CF(f8021), 99, 0},
    {1027, kFKPString, kFVString, CF(f1027), 99, 0},
    {1031, kFKPString, kFVString, CF(f1031), 99, 0},
    {1016, kFKPString, kFVString, CF(f1016), 99, 0},
    {1045, kFKPString, kFVString, CF(f1045), 99, 0},
    {1005, kFKPString, kFVString, CF(f1005), 99, 0},
    {0, kFKEnd, 0, 0, 0, 0},
};
#undef CF

// What the text of a kind-10 search names: the part between its first "<" and the next ">"
// (or its end) when it holds a "<", else the whole, blanks at both ends trimmed.
void AddressPart(const uint8_t* text, uint8_t* out) {
  // "Ann < a1 >" gives "a1", "Ann <a1" also gives "a1", and " a1 " without a bracket is only
  // trimmed. The result is part of the input, so its length fits the length byte.
  const uint8_t* begin = text + 1;
  const uint8_t* end = begin + text[0];
  if (const void* open = std::memchr(begin, '<', size_t(end - begin)); open != nullptr) {
    begin = static_cast<const uint8_t*>(open) + 1;
    if (const void* close = std::memchr(begin, '>', size_t(end - begin)); close != nullptr)
      end = static_cast<const uint8_t*>(close);
  }
  while (begin < end && *begin == ' ') ++begin;
  while (end > begin && end[-1] == ' ') --end;
  out[0] = uint8_t(end - begin);
  std::memcpy(out + 1, begin, out[0]);
}

// Passed to SearchItemStrFields so that stored numbers lose the same punctuation as the wanted one
// before they are compared.
void NormalizeField(StringPtr text) { NormalizeVoiceDN(text); }

// The session's holder: the table, or the note that the mailbox has no address book (so that
// every look-up does not search the mailbox again until something changes).
struct tHolder {
  // At most one of the two flags is set. With neither set, the mailbox has not been searched yet
  // or the last load failed, and the next LoadAddressBook tries again.
  tAddrBookTable table;
  bool loaded = false;
  bool none = false;
};

// The session holds the holder as an untyped pointer, and PurgeAddressBook deletes it. The result
// is null without a session, when there is no holder and `make` is false, or when the allocation
// fails.
tHolder* Holder(tSessionRec* session, bool make) {
  if (session == nullptr) return nullptr;
  if (session->addrBook == nullptr && make) session->addrBook = new (std::nothrow) tHolder();
  return static_cast<tHolder*>(session->addrBook);
}

// `most` does not count the length byte, so `to` needs `most + 1` bytes. With `most` 31, a
// 40-character name is cut to 31 characters and fills 32 bytes.
void CopyText(uint8_t* to, const uint8_t* from, int32_t most) {
  const uint8_t length = uint8_t(std::min<int32_t>(from[0], most));
  to[0] = length;
  std::memcpy(to + 1, from + 1, length);
}

// Client IDs are stored as decimal text in link names. "123" gives 123, while an empty text or one
// with any other character, such as "12a", gives 0, which callers treat as no ID.
int32_t NumberOf(const uint8_t* text) {
  if (text[0] == 0) return 0;
  char digits[40] = {0};
  const size_t length = std::min<size_t>(text[0], sizeof digits - 1);
  for (size_t i = 0; i < length; ++i) {
    const char c = char(text[i + 1]);
    if (c < '0' || c > '9') return 0;
    digits[i] = c;
  }
  return int32_t(std::strtol(digits, nullptr, 10));
}

// The name upper-cased through the post office's collation.
void Upper(const uint8_t* text, uint8_t* out, int32_t most) {
  CopyText(out, text, most);
  pLangUpper(uint16_t(SysProfile.postOfficeCharset), out);
}

// Subfolders come before contacts, and within each group the upper-cased names decide. Equal
// records must compare false both ways, as the sort requires.
bool Less(const tAddressRec& a, const tAddressRec& b) {
  const bool aFolder = (a.flags & kABSubfolder) != 0;
  const bool bFolder = (b.flags & kABSubfolder) != 0;
  if (aFolder != bFolder) return aFolder;
  uint8_t x[256];
  uint8_t y[256];
  Upper(a.name, x, 63);
  Upper(b.name, y, 63);
  // An empty name sorts before a filled one and two empty names are equal, so ZQApproxCompString
  // only sees names with text.
  if (x[0] == 0 || y[0] == 0) return x[0] == 0 && y[0] != 0;
  return ZQApproxCompString(x, y) < 0;
}

// Context of the tree walk. It points at a table on LoadAddressBook's stack, which outlives the
// walk.
struct tLoad {
  tAddrBookTable* table;
};

int FolderStep(int32_t depth, int32_t entering, tOCB* container, tOCB* parent, tItemRec* item,
               void* caller, uint32_t) {
  // A subfolder of the book (not the book itself) is a record of its own.
  if (entering == 0 || depth <= 1 || item == nullptr) return 0;
  // A subfolder of another subtype gets no record, and ItemStep drops the items of such a folder
  // by the same test.
  if (container->subtype != kSubtypeAddressBook) return 1;
  auto* load = static_cast<tLoad*>(caller);
  tAddressRec record;
  // The record's own link is that of the subfolder, while its folder fields describe `parent`, the
  // folder that holds it.
  ItemToAddrRec(*item, &record, parent);
  load->table->records.push_back(record);
  return 0;
}

int ItemStep(int32_t, tOCB* container, tItemRec* item, void* caller, uint32_t) {
  if (container->subtype != kSubtypeAddressBook) return 0;
  auto* load = static_cast<tLoad*>(caller);
  tAddressRec record;
  ItemToAddrRec(*item, &record, container);
  load->table->records.push_back(record);
  return 0;
}

// Finds the book in the mailbox: 0 with its link, 1081 when there is none, or an error.
int FindBook(tOCB* mailbox, tOLink* book) {
  // A mailbox that is not open counts as one without a book.
  if (mailbox == nullptr || mailbox->ofr == nullptr) return 1081;
  const tOLink where = mailbox->ofr->link;
  return FindTypedFolder(book, &where, kTypedAddressBook, 0, nullptr, nullptr, nullptr, nullptr);
}

// Without a session or a privilege record the answer is yes; otherwise the privilege bit decides.
// FindABNext asks this on each call, so a changed privilege takes effect without reloading the
// table.
bool MayUseBook() {
  return sgd == nullptr || sgd->privs == nullptr || (sgd->privs->privFlags & kPrivAddressBook) != 0;
}

}  // namespace

void ItemToAddrRec(const tItemRec& item, tAddressRec* out, tOCB* folder) {
  *out = tAddressRec{};
  CopyText(out->name, item.Name(), 63);
  const tDiskLink link = item.Link();
  out->volume = link.volume;
  out->dirID = link.dirID;
  const uint16_t type = item.ObjType();
  // The range test comes first so that ObjHasProp is asked only about known types. A container
  // keeps client ID 0 and no phone, which is how name look-ups pass over it.
  if (type < kObjTypeCount && ObjHasProp(type, kPropContainer)) {
    out->flags = kABSubfolder;
  } else {
    out->clientID = NumberOf(link.name);
    // The flag records only that the subject is not empty. FindABNext skips contacts without it.
    if (item.Subject()[0] != 0) out->flags |= kABHasAddress;
    (void)GetItemDataStr(item, kFieldContactPhone, out->phone, 23);
  }
  // Without an open folder these fields keep the zeros from the reset above.
  if (folder != nullptr && folder->ofr != nullptr) {
    out->folderVolume = folder->ofr->link.link.volume;
    out->folderDirID = folder->ofr->link.link.dirID;
    out->folderAccess = folder->access;
  }
}

void LoadAddressBook(tOCB* mailbox) {
  if (mailbox == nullptr && sgd != nullptr) mailbox = sgd->mailbox;
  if (mailbox == nullptr) return;
  // The holder is that of the current session, even when the caller passes a mailbox of its own.
  tHolder* holder = Holder(sgd, true);
  if (holder == nullptr || holder->loaded || holder->none) return;
  tOLink book;
  int error = FindBook(mailbox, &book);
  // Only a missing book is remembered. Other errors are reported and set neither flag, so a later
  // call tries again.
  if (error == 1081) {
    holder->none = true;
    return;
  }
  tOCB* folder = nullptr;
  if (error == 0) error = ObjOpen(&book, &folder, fsReadWrite, 0, 0);
  if (error != 0) {
    ReportErr(error, "Loading addr book");
    return;
  }
  // Must be set before the walk, because FolderStep and ItemStep keep only what lies in containers
  // of this subtype. If the opened folder carried another one, its items would be left out.
  folder->subtype = kSubtypeAddressBook;
  // The table is filled and sorted apart from the holder and moved in at the end, so `loaded`
  // never goes with a half-built table.
  tAddrBookTable table;
  table.folder = book;
  tLoad load{&table};
  tTreeStack stack;
  // An error while walking keeps what was read so far.
  (void)QVTreeWalk(&stack, folder, nullptr, nullptr, FolderStep, ItemStep, &load, 0);
  (void)CloseObj(folder, kCloseListNone);
  std::stable_sort(table.records.begin(), table.records.end(), Less);
  holder->table = std::move(table);
  holder->loaded = true;
}

void NormalizeVoiceDN(uint8_t* text) {
  uint8_t kept = 0;
  // Works in place: `kept` never passes `i`, so no character is overwritten before it is read. The
  // length byte changes only after the loop, which it bounds. "+1 (212) 555-0100" becomes
  // "12125550100".
  for (int32_t i = 1; i <= text[0]; ++i) {
    const uint8_t c = text[i];
    if (c == '+' || c == '-' || c == '(' || c == ')' || c == '.' || c == ' ') continue;
    text[++kept] = c;
  }
  text[0] = kept;
}

int SearchAddrBookSubj(int32_t kind, const uint8_t* text, tOLink* found, int32_t formID) {
  if (kind != kABByInternetAddress && kind != kABByPhone) return kNoMatch;
  // HasAddrBook loads the book if need be, so CurrentAddrBook cannot return null on the next line.
  if (HasAddrBook() == 0) return kNoMatch;
  const tAddrBookTable* table = CurrentAddrBook();
  const uint16_t charset = uint16_t(SysProfile.postOfficeCharset);
  uint8_t wanted[256] = {0};
  char pattern[256] = {0};
  if (kind == kABByInternetAddress) {
    AddressPart(text, wanted);
    pLangUpper(charset, wanted);
  } else {
    CopyText(wanted, text, 255);
    NormalizeVoiceDN(wanted);
    // Keeps the last ten characters, so that a country code in front does not matter:
    // "12125550100" has 11, one is dropped and "2125550100" remains. The ranges overlap, hence
    // `memmove`.
    const int32_t drop = std::max<int32_t>(0, wanted[0] - kPhoneDigitsCompared);
    std::memmove(wanted + 1, wanted + 1 + drop, size_t(wanted[0] - drop));
    wanted[0] = uint8_t(wanted[0] - drop);
    pLangUpper(charset, wanted);
    // `pattern` starts out zeroed and is longer than any Pascal text, so the copy stays
    // zero-terminated.
    std::memcpy(pattern, wanted + 1, wanted[0]);
  }
  // An empty text would match every subject, since comparing zero bytes finds them equal. A phone
  // text made only of punctuation ends up here too.
  if (wanted[0] == 0) return kNoMatch;
  tOLink link = table->folder;
  tOCB* folder = nullptr;
  int error = ObjOpen(&link, &folder, fsRead, 0, 0);
  if (error != 0) return error;
  int32_t count = 0;
  error = ItemCount(folder->ofr, &count);
  int result = kNoMatch;
  // Stops at the first match or read error. The `continue` after an error leads back to this
  // condition, which ends the loop.
  for (int32_t i = 0; error == 0 && result == kNoMatch && i < count; ++i) {
    tItemRec item;
    error = ReadItem(*folder->ofr, uint32_t(i), &item);
    if (error != 0 || (item.Flags() & kItemRemoved) != 0) continue;
    // A `formID` of 0 accepts items of any form.
    if (formID != 0 && GetFormDocFormID(item) != formID) continue;
    bool match = false;
    if (kind == kABByPhone) {
      int32_t position = 0;
      // The stored number must contain the wanted digits, so one saved with a country code still
      // matches a ten-digit pattern.
      match = SearchItemStrFields(item, pattern, charset, kCompareContains, &position,
                                  NormalizeField) != 0;
    } else {
      uint8_t subject[256];
      GetItemDataStr(item, 9, subject, 81);
      pLangUpper(charset, subject);
      // The subject only has to begin with the wanted text: "AB" finds "ABC" but not "A". The
      // length test comes first so that the comparison stays within the subject's own text.
      match = subject[0] >= wanted[0] &&
              std::memcmp(subject + 1, wanted + 1, wanted[0]) == 0;
    }
    if (match) {
      // `found` is written only on a match; with any other result the caller's link stays as it
      // was.
      MakeOLink(item.Link(), item.ObjType(), found);
      result = 0;
    }
  }
  (void)CloseObj(folder, kCloseListNone);
  return error != 0 ? error : result;
}

int InAddressBookSchema(uint16_t fieldID, int16_t attribute) {
  return InTemplateSchema(kAddressItemTemplate, fieldID, attribute);
}

int AddressEntryToItemRec(tOCB* document, tItemRec* item, tOCB* folder) {
  // For other folders or documents the item stays untouched and the result is 0, so a caller
  // cannot tell this case from success.
  if (folder == nullptr || folder->subtype != kSubtypeAddressBook || document == nullptr ||
      !ObjHasProp(uint32_t(document->objType), kPropDocument))
    return 0;
  tContactFields fields;
  // Zeroed so that a field the form lacks reads as an empty string.
  std::memset(&fields, 0, sizeof fields);
  int error = ReadOpenForm(document, &fields, kAddressItemTemplate);
  if (error != 0) return error;
  tItemSDataSaveBuf server;
  // The server part must be saved first, because the client data is written from the start of the
  // same soft data. It is put back once the new client length is set and the server length
  // cleared.
  SaveItemSData(*item, &server);
  uint8_t client[kSoftDataRoom];
  int32_t length = 0;
  (void)StructToFormBuf(client, &fields, kAddressItemTemplate, &length, int32_t(kSoftDataRoom));
  std::memcpy(item->SoftData(), client, size_t(length));
  item->SetClientLength(uint32_t(length));
  item->SetServerLength(0);
  RestoreItemSData(item, server);
  return 0;
}

// The null argument makes LoadAddressBook take the session's own mailbox. The result is 0 both
// when there is no book and when loading failed.
int HasAddrBook() {
  if (sgd == nullptr) return 0;
  LoadAddressBook(nullptr);
  const tHolder* holder = Holder(sgd, false);
  return holder != nullptr && holder->loaded ? 1 : 0;
}

// The pointer leads into the holder and is good only until PurgeAddressBook. References to single
// records can already go stale when UpdateAddrBook or DelAddrBook changes the list.
const tAddrBookTable* CurrentAddrBook() {
  const tHolder* holder = Holder(sgd, false);
  return holder != nullptr && holder->loaded ? &holder->table : nullptr;
}

void PurgeAddressBook(tSessionRec* session) {
  if (session == nullptr || session->addrBook == nullptr) return;
  // Both flags go with the holder, so a remembered missing book is forgotten too. The pointer must
  // be cleared for Holder to make a new one.
  delete static_cast<tHolder*>(session->addrBook);
  session->addrBook = nullptr;
}

void ClearAddrBookFID() { PurgeAddressBook(sgd); }

// Returns an index into the table, or -1. The index holds only until records are added or erased.
// Volume, directory and client ID must all agree, and subfolder records never match.
int32_t FindAddrBookByFID(int16_t volume, int32_t dirID, const uint8_t* clientIDText) {
  const tAddrBookTable* table = CurrentAddrBook();
  if (table == nullptr) return -1;
  const int32_t cid = NumberOf(clientIDText);
  for (size_t i = 0; i < table->records.size(); ++i) {
    const tAddressRec& r = table->records[i];
    if ((r.flags & kABSubfolder) == 0 && r.volume == volume && r.dirID == dirID &&
        r.clientID == cid)
      return int32_t(i);
  }
  return -1;
}

int UpdateAddrBook(const tItemRec& item, tOCB* folder) {
  if (folder == nullptr || folder->ofr == nullptr) return 0;
  tHolder* holder = Holder(sgd, false);
  // Without a holder nothing has been looked up yet, and a later load will read the changed item
  // from the mailbox itself.
  if (holder == nullptr) return 0;
  // A new book in the mailbox: the next look-up searches again.
  holder->none = false;
  if (!holder->loaded) return 0;
  uint32_t access = 0;
  tOLink held;
  // The item counts only if its folder is the book or one of its subfolders; the last argument
  // lets folders match.
  if (IsInMyAddrBook(folder->ofr->link, &access, &held, 1) == 0) return 0;
  tAddressRec record;
  ItemToAddrRec(item, &record, folder);
  const tDiskLink link = item.Link();
  const int32_t at = FindAddrBookByFID(link.volume, link.dirID, link.name);
  // A known contact is replaced where it stands and a new one goes to the end. Nothing is sorted
  // again, so after a change the table need not be in the order of Less.
  if (at >= 0) holder->table.records[size_t(at)] = record;
  else holder->table.records.push_back(record);
  return 0;
}

int DelAddrBook(const tItemRec& item) {
  tHolder* holder = Holder(sgd, false);
  if (holder == nullptr || !holder->loaded) return 0;
  const tDiskLink link = item.Link();
  const int32_t at = FindAddrBookByFID(link.volume, link.dirID, link.name);
  // Later records move down by one: after record 3 is erased, the former record 4 is at index 3.
  if (at >= 0) holder->table.records.erase(holder->table.records.begin() + at);
  return 0;
}

int IsInMyAddrBook(const tOLink& object, uint32_t* access, tOLink* folder, int32_t folderFlag) {
  const tAddrBookTable* table = CurrentAddrBook();
  if (table == nullptr) return 0;
  const int32_t cid = NumberOf(object.link.name);
  for (const tAddressRec& r : table->records) {
    const bool isFolder = (r.flags & kABSubfolder) != 0;
    // A subfolder matches by volume and directory, and only when `folderFlag` asks for folders. A
    // contact must also agree in client ID, and 0 is refused because it stands for a link name
    // that is no number.
    const bool hit = isFolder ? folderFlag != 0 && r.volume == object.link.volume &&
                                    r.dirID == object.link.dirID
                              : r.volume == object.link.volume && r.dirID == object.link.dirID &&
                                    r.clientID == cid && cid != 0;
    if (!hit) continue;
    if (access != nullptr) *access = r.folderAccess;
    if (folder != nullptr) {
      *folder = tOLink{};
      // The link handed back is that of the folder holding the record, not of the record itself.
      folder->link.volume = int16_t(r.folderVolume);
      folder->link.dirID = r.folderDirID;
      // `\x06` is the length byte of the six-character name. The escape ends there because K is
      // not a hexadecimal digit.
      SetLinkName(&folder->link, reinterpret_cast<const uint8_t*>("\x06KRInfo"));
      // The book itself is a kObjFolder and its subfolders are kObjConf, the same split that
      // IsAddressBook makes.
      const bool top = r.folderVolume == table->folder.link.volume &&
                       r.folderDirID == table->folder.link.dirID;
      folder->type = top ? kObjFolder : kObjConf;
    }
    return 1;
  }
  // The book has no record of its own in the table, so its link is compared separately.
  if (folderFlag != 0 && object.link.volume == table->folder.link.volume &&
      object.link.dirID == table->folder.link.dirID) {
    if (folder != nullptr) *folder = table->folder;
    return 1;
  }
  return 0;
}

void AddrRectoCR(const tAddressRec& record, tClientRec* out) {
  *out = tClientRec{};
  out->kind = kClassContact;
  out->cid = record.clientID;
  CopyText(out->lastName, record.name, 31);
  out->homeVolume = int16_t(record.volume);
  out->homeFolder = record.dirID;
  // The forms data: the telephone number and, for a contact in a subfolder, its name.
  tFormPayload payload(out->formsData, kMaxFormsData);
  if (record.phone[0] != 0) (void)payload.AddString(kFieldPhone, record.phone, 23);
  const tAddrBookTable* table = CurrentAddrBook();
  if (table != nullptr && (record.folderVolume != table->folder.link.volume ||
                           record.folderDirID != table->folder.link.dirID)) {
    // The contact stores only its folder's link. The name comes from the subfolder record whose
    // own link is the same; if none is found, the field is left out.
    for (const tAddressRec& r : table->records) {
      if ((r.flags & kABSubfolder) != 0 && r.volume == record.folderVolume &&
          r.dirID == record.folderDirID) {
        (void)payload.AddString(kFieldSubfolder, r.name, 31);
        break;
      }
    }
  }
  // Taken after the last AddString, so that it covers every field added.
  out->formsLength = int16_t(payload.Used());
}

int AddressBookName(const uint8_t* name) {
  uint8_t book[32];
  CtoPstrcpy(book, kBookName);
  uint8_t cut[32];
  // Both texts must fit 32 bytes, so a longer name is judged by its first 31 characters.
  CopyText(cut, name, 31);
  return ZQApproxCompString(cut, book) == 0 ? 1 : 0;
}

int IsAddressBook(tOCB* folder, const tItemRec& item, int32_t folderFlag) {
  // An open folder takes precedence, and the item is consulted only without one. A nonzero
  // `folderFlag` asks for the book itself, recognized by subtype or by name; zero asks for a
  // subfolder, where only the subtype counts.
  const uint16_t type = folder != nullptr ? uint16_t(folder->objType) : item.ObjType();
  const uint16_t subtype = folder != nullptr ? folder->subtype : GetSubType(item);
  if (folderFlag != 0) {
    if (type != kObjFolder) return 0;
    const uint8_t* name = folder != nullptr ? folder->name : item.Name();
    return subtype == kSubtypeAddressBook || AddressBookName(name) != 0 ? 1 : 0;
  }
  return type == kObjConf && subtype == kSubtypeAddressBook ? 1 : 0;
}

int FindInAddrBook(const uint8_t* name, int32_t* match, tClientRec* record, tABCursor* cursor,
                   int32_t* exact) {
  *cursor = tABCursor{};
  // The query is upper-cased once and kept in the cursor. FindABNext can then continue the search
  // with the same cursor and needs no name.
  Upper(name, cursor->query, kABQueryMost);
  return FindABNext(exact, cursor, record, match, 0);
}

int FindABNext(int32_t* exact, tABCursor* cursor, tClientRec* record, int32_t* match,
               int32_t stopAtFirst) {
  *match = kMatchNone;
  *exact = 0;
  const tAddrBookTable* table = CurrentAddrBook();
  if (table == nullptr || !MayUseBook()) return 0;
  const uint16_t charset = uint16_t(SysProfile.postOfficeCharset);
  const int32_t count = int32_t(table->records.size());
  while (cursor->index < count) {
    // The index moves on before any test, so the next call resumes behind the last record
    // examined.
    const tAddressRec& r = table->records[size_t(cursor->index++)];
    if (r.clientID == 0 || (r.flags & kABHasAddress) == 0) continue;
    // An empty query accepts every contact that has an ID and an address.
    if (cursor->query[0] != 0) {
      uint8_t upper[256];
      Upper(r.name, upper, 63);
      // An exact name ends the search at once and overwrites a word match already placed in
      // `record`.
      if (ZQApproxCompString(upper, cursor->query) == 0) {
        AddrRectoCR(r, record);
        *match = kMatchSingle;
        *exact = 1;
        return 0;
      }
      const int32_t words = WordMatch(charset, cursor->query, upper, -1, ' ');
      // Both 0 and -2 count as a match here; any other result passes the record over.
      if (words != 0 && words != -2) continue;
    }
    // The first match goes to `record` and the scan runs on to see whether it is the only one.
    // With `stopAtFirst` it ends here, and the result says single even if more would follow.
    if (*match == kMatchNone) {
      AddrRectoCR(r, record);
      *match = kMatchSingle;
      if (stopAtFirst != 0) return 0;
      continue;
    }
    // The index has already passed this second match, so it is kept in `spare` with `pending` set;
    // otherwise the next call would miss it.
    AddrRectoCR(r, &cursor->spare);
    cursor->pending = 1;
    *match = kMatchMultiple;
    return 0;
  }
  return 0;
}

int UpdateMailList(const tItemRec& item) {
  const tDiskLink link = item.Link();
  const uint8_t length = std::min<uint8_t>(link.name[0], 10);
  if (length == 0) return 0;
  // Ten digits can reach 9999999999, which 32 bits cannot hold, so the sum is built in 64 bits and
  // checked afterwards. "2147483647" passes and "2147483648" is refused.
  uint64_t cid = 0;
  for (uint8_t i = 1; i <= length; ++i) {
    if (link.name[i] < '0' || link.name[i] > '9') return 0;
    cid = cid * 10 + uint64_t(link.name[i] - '0');
  }
  // A name of more than ten characters was only read in part, so it is refused rather than taken
  // as a shorter ID.
  if (link.name[0] > length || cid == 0 || cid > uint64_t(INT32_MAX)) return 0;
  tClientRec entry;
  int32_t match = 0;
  // A change is announced only for an ID that FindCID knows, and with the entry it filled in, not
  // with data from the item.
  if (FindCID(int32_t(cid), &match, &entry, 0) != 0 || match == 0) return 0;
  constexpr tUDOp kEntryChanged = 3;
  (void)UpdatedCR(entry, 0, kEntryChanged);
  return 0;
}
