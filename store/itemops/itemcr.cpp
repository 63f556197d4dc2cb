/*
 * Looks up the single directory entry behind a name or an item; both entry points prepare a
 * cursor, and FindOne runs the search and turns the match count into an error code.
 */
#include "store/itemops/itemcr.h"

#include "postoffice/dir/odlookup.h"
#include "store/item/itemrecs.h"
#include "store/record/container.h"

namespace {

constexpr int kNoEntry = 1081;
constexpr int kSeveral = 1050;
// Every kind of entry, unlisted ones and whole words, at the template's home only.
constexpr uint32_t kItemSearch = 0x1F36FC;

int FindOne(const uint8_t* name, uint32_t flags, tODRCB* cursor, tClientRec* record) {
  int32_t match = kMatchNone;
  const int32_t error = FindName(name, &match, record, cursor, flags | kODUnlisted);
  // The search is ended before any result is looked at, so no return path leaves the cursor open.
  ODAbort(cursor);
  if (error != 0) return int(error);
  if (match == kMatchNone) return kNoEntry;
  return match == kMatchMultiple ? kSeveral : 0;
}

}  // namespace

int FindNamedCR(const uint8_t* name, uint32_t searchFlags, tClientRec* record) {
  tODRCB cursor;
  InitODRCB(&cursor);
  return FindOne(name, searchFlags, &cursor, record);
}

int FindItemCR(const tItemRec& item, tClientRec* record) {
  uint8_t name[256];
  GetItemDataStr(item, 8010, name, 63);
  tODRCB cursor;
  InitODRCB(&cursor);
  // Home volume and folder tell apart entries that share a name but live in different folders.
  cursor.templ.homeVolume = item.Link().volume;
  cursor.templ.homeFolder = item.Link().dirID;
  return FindOne(name, kItemSearch, &cursor, record);
}
