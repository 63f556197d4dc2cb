/*
 * Turns a message's name parts into one stream of recipients, replacing nested mail lists by their
 * members on a small stack of open objects. InitNameCB puts the message at level 0. GetNextName
 * then reads from the deepest level, pushes a level when the name is a list it can open, and pops
 * it when that list runs out. CheckDupMailList keeps a list from being walked again, and CheckDup
 * does the same for recipient containers. A caller that stops before the end must call
 * CloseNameCB, or the opened lists stay open.
 */
#include "messaging/delivery/namecb.h"

#include <cstring>

#include "base/format/zqprintf.h"
#include "base/text/zqstring.h"
#include "messaging/mta/mtaqueue.h"
#include "messaging/notices/msgcb.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/names/stuffname.h"
#include "store/record/document.h"

namespace {

// A missing object counts as 0 names, so the cursor passes over the part without an error.
int32_t CountOf(tOCB* object, int32_t part) {
  if (object == nullptr || object->ofr == nullptr) return 0;
  return DocNameCount(*object->ofr->Doc(), int16_t(part));
}

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t'; }

void Trimmed(const uint8_t* from, int32_t length, uint8_t* out) {
  while (length > 0 && IsBlank(from[0])) ++from, --length;
  while (length > 0 && IsBlank(from[length - 1])) --length;
  // The length has to fit the one byte in front of the text, so out needs room for up to 256
  // bytes.
  if (length > 255) length = 255;
  out[0] = uint8_t(length);
  std::memcpy(out + 1, from, size_t(length));
}

}  // namespace

void InitNameCB(tMTNameCB* cursor, tOCB* message, int32_t report, int32_t infoOnly,
                tQVMsgCB* notice) {
  *cursor = tMTNameCB{};
  cursor->entries[0].object = message;
  cursor->entries[0].part = kPartTo;
  cursor->entries[0].count = CountOf(message, kPartTo);
  cursor->entries[0].infoOnly = infoOnly;
  cursor->report = report;
  cursor->notice = notice;
}

void CloseNameCB(tMTNameCB* cursor) {
  // Deepest level first, down to 1. Level 0 is the message, which the cursor did not open, so it
  // is left to the caller.
  for (int32_t d = cursor->depth; d >= 1; --d) {
    if (cursor->entries[d].object != nullptr) {
      (void)CloseObj(cursor->entries[d].object, kCloseListNone);
    }
    cursor->entries[d] = tMTNameEntry{};
  }
  cursor->depth = 0;
}

int GetNextName(tMTNameCB* cursor, tNameID* name, int16_t* end, int32_t action,
                int32_t keepLists, tOLink* listTable, int32_t listTableSize) {
  *end = 0;
  for (;;) {
    tMTNameEntry* entry = &cursor->entries[cursor->depth];
    // 1. The next part, or back to the parent when this level is done.
    while (entry->index >= entry->count) {
      // With 2 To, 0 Cc and 1 Bcc names, index 2 reaches the count, the loop test passes over the
      // empty Cc part, and the Bcc name comes next. Lists go through the same three parts before
      // they are closed.
      if (entry->part == kPartTo) {
        entry->part = kPartCc;
      } else if (entry->part == kPartCc) {
        entry->part = kPartBcc;
      } else if (cursor->depth == 0) {
        *end = 1;
        return 0;
      } else {
        (void)CloseObj(entry->object, kCloseListNone);
        *entry = tMTNameEntry{};
        --cursor->depth;
        // The parent's index moved on before the list was opened, so it resumes behind the list's
        // name. The loop test runs again because that name may have been the parent's last.
        entry = &cursor->entries[cursor->depth];
        continue;
      }
      entry->index = 0;
      entry->count = CountOf(entry->object, entry->part);
    }
    // 2. The name record.
    *name = tNameID{};
    const int error =
        StuffNameMsg(entry->object, entry->part, entry->index, name->bytes, kNameRead);
    if (error != 0) {
      CloseNameCB(cursor);
      return error;
    }
    ++entry->index;
    uint16_t word = name->NameFlags();
    if (entry->infoOnly) word |= kNameInfoOnly;
    name->SetNameFlags(word);
    // 3. Mail lists are walked in place of the list name.
    const int32_t kind = word & 0xFF;
    // With keepLists set, a list flagged kNameKeepList is handed out as it stands: neither opened
    // nor marked info-only here.
    if (IsMailList(kind) && !((word & kNameKeepList) && keepLists)) {
      // The levels are 0 to 9, so a push at depth 9 would run past the array. The list is refused
      // and the walk goes on with the next name.
      if (cursor->depth >= kMaxListDepth) {
        if (cursor->report && cursor->notice != nullptr) {
          AddNDNName(cursor->notice, *name, entry->object, nullptr, kListsTooDeep, action);
        }
      } else {
        tOLink list;
        MakeMailListLink(*name, &list);
        // A full table (2) skips the list just as a duplicate (1) does. Without a table nothing is
        // remembered, and only the depth limit ends a list that contains itself.
        if (CheckDupMailList(listTable, listTableSize, list) != 0) {
          if (MTALog) ZQprintf("MTA: Duplicate mail list (%#s) ignored.\n", name->bytes);
        } else {
          tOCB* opened = nullptr;
          const int open = ObjOpen(&list, &opened, 3, 0, 0);
          if (open != 0) {
            if (cursor->report && cursor->notice != nullptr) {
              AddNDNName(cursor->notice, *name, entry->object, nullptr, open, action);
            }
          } else {
            const int32_t parentInfo = entry->infoOnly;
            ++cursor->depth;
            tMTNameEntry& child = cursor->entries[cursor->depth];
            child = tMTNameEntry{};
            child.object = opened;
            child.part = kPartTo;
            child.count = CountOf(opened, kPartTo);
            // Info-only passes down: once a list is reached that way, the names read from it and
            // from lists inside it carry the flag too.
            child.infoOnly = (word & kNameInfoOnly) || parentInfo ? 1 : 0;
          }
        }
      }
      // The list itself is not delivered to.
      name->SetNameFlags(uint16_t(word | kNameInfoOnly));
    }
    return 0;
  }
}

// Steps back within the current level only. Right after a list was opened, its level is at index 0
// and nothing changes.
void UnGetName(tMTNameCB* cursor) {
  tMTNameEntry& entry = cursor->entries[cursor->depth];
  if (entry.index > 0) --entry.index;
}

// Reads level 0, so a member of a list named in Bcc is reported as Bcc, whatever part of the list
// it came from.
int32_t GetLastNameWhere(const tMTNameCB& cursor) { return cursor.entries[0].part; }

// Once GetNextName has opened a list, this is already that list, although the name just returned
// came from its parent.
void GetMLOCB(const tMTNameCB& cursor, tOCB** object) {
  *object = cursor.entries[cursor.depth].object;
}

int16_t CheckDupMailList(tOLink* table, int32_t size, const tOLink& list) {
  if (table == nullptr) return 0;
  for (int32_t i = 0; i < size; ++i) {
    tOLink& entry = table[i];
    // A zero folder or volume marks the end of the used entries. Clearing the following entry
    // moves that mark along, so the caller only has to clear the first one.
    if (entry.link.dirID == 0 || entry.link.volume == 0) {
      entry = list;
      if (i + 1 < size) table[i + 1] = tOLink{};
      return 0;
    }
    if (entry.link.volume == list.link.volume && entry.link.dirID == list.link.dirID &&
        ZQApproxCompString(entry.link.name, list.link.name) == 0) {
      return 1;
    }
  }
  return 2;
}

int16_t CheckDup(tDupRec* table, int32_t size, const tNameID& name, int32_t* count) {
  // A name without a container (one no look-up resolved) is nobody's duplicate: each such name
  // gets its own refusal.
  if (name.HomeVolume() == 0 || name.HomeDirID() == 0) return 0;
  for (int32_t i = 0; i < *count; ++i) {
    // The search comes before the size test, so a known container is still answered with 1 when
    // the table is full.
    if (table[i].dirID == name.HomeDirID() && table[i].volume == name.HomeVolume()) return 1;
  }
  if (*count >= size) return 2;
  table[*count].dirID = name.HomeDirID();
  table[*count].volume = name.HomeVolume();
  ++*count;
  return 0;
}

// Client ID 1234 gives the document name "1234" in the list's folder.
void MakeMailListLink(const tNameID& name, tOLink* link) {
  *link = tOLink{};
  link->link.volume = name.HomeVolume();
  link->link.dirID = name.HomeDirID();
  char digits[16];
  ZQsnprintf(digits, sizeof digits, "%lu", static_cast<unsigned long>(name.ClientID()));
  CtoPstrcpy(link->link.name, digits);
  link->type = kObjMessage;
}

int FindSpecialName(const uint8_t* name) {
  uint8_t remote[32];
  CtoPstrcpy(remote, "Remote Admin");
  return ZQApproxCompString(name, remote) == 0 || ZQApproxCompString(name, BatchAdminName) == 0
             ? 1
             : 0;
}

int FindSpecialName(const uint8_t* name, tClientRec* record) {
  if (!FindSpecialName(name)) return 0;
  if (record != nullptr) {
    std::memset(record, 0, sizeof *record);
    record->kind = 15;
    const uint8_t length = name[0] < 31 ? name[0] : 31;
    record->lastName[0] = length;
    std::memcpy(record->lastName + 1, name + 1, length);
  }
  return 1;
}

int32_t SplitAddressComponents(const uint8_t* text, uint8_t* first, uint8_t* second,
                               int32_t maximum) {
  // "Smith, Ann" has its comma at 6 and gives "Smith" and "Ann". Without a comma the text goes to
  // second and first is empty.
  const int32_t length = text[0] < maximum ? text[0] : maximum;
  int32_t comma = 0;
  for (int32_t i = 1; i <= length; ++i) {
    if (text[i] == ',') comma = i;
  }
  if (comma == 0) {
    first[0] = 0;
    Trimmed(text + 1, length, second);
    return 0;
  }
  Trimmed(text + 1, comma - 1, first);
  Trimmed(text + comma + 1, text[0] - comma, second);
  return comma;
}
