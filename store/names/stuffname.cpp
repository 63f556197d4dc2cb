/*
 * Edits the numbered name lists of open objects. StuffName picks the route by object type: access
 * lists go to StuffNameACL, chat invitations to a hook, and the rest to StuffExtNameMsg, which
 * stores an extended address first and then has StuffNameMsg change the document's records, or
 * turns the name into text for a form field. After a successful change StuffName runs the
 * follow-up work for certain forms. The hooks sit in the one table gNames; a null edit hook gives
 * 1017 and a null notice hook is skipped.
 */
#include "store/names/stuffname.h"

#include <algorithm>
#include <cstring>

#include "base/format/zqprintf.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/report/events.h"
#include "postoffice/report/report.h"
#include "store/access/aclrec.h"
#include "store/item/itemrecs.h"
#include "store/itemops/itemops.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objopen.h"
#include "store/record/document.h"
#include "store/record/storeerrors.h"
#include "store/retrieve/dirnames.h"

namespace {

tNameServices gNames;

constexpr int kNoObject = 1015;
constexpr int kUnsupported = 1017;
constexpr int kBadList = 1023;
constexpr int kNoRight = 1030;
constexpr uint32_t kAccessEditACL = 0x0001;
constexpr uint16_t kPGListAt = 574;
constexpr int32_t kPGListMax = 100;
constexpr int16_t kMemoryVolume = 32002;

// The header word counting the list, or 0 for a list that is not a name part.
uint16_t CountAt(int32_t list) {
  switch (list) {
    case kPartTo: return 214;
    case kPartCc: return 216;
    case kPartBcc: return 218;
    case kPartX: return 258;
    case kPartFwd: return 264;
    default: return 0;
  }
}

// The kind is the low byte of the flags: 0x010B gives kind 11.
int32_t Kind(const tNameID& name) { return name.NameFlags() & 0x00FF; }

bool InTransaction(const tOCB* ocb) { return ocb->transaction != nullptr; }

}  // namespace

void SetNameServices(const tNameServices& services) { gNames = services; }
const tNameServices& NameServices() { return gNames; }

int StuffNameMsg(tOCB* ocb, int32_t list, int32_t position, uint8_t* record, int32_t op) {
  _OFR* r = ocb->ofr;
  // The sign is tested first because the type is cast to unsigned for ObjHasProp, where a negative
  // one would become a huge number.
  if (r == nullptr || ocb->objType < 0 || !ObjHasProp(uint32_t(ocb->objType), kPropDocument))
    return kBadList;
  tDocHeader* header = r->Doc();
  // From is a single name kept in the header, so position is not used, no count changes and the
  // data buffer is not opened.
  if (list == kPartFrom) {
    if (op == kNameRead) {
      tNameID from;
      GetClassicNameID(*header, &from);
      std::memcpy(record, from.bytes, kNameRecordSize);
    } else {
      SetClassicNameID(record, header->bytes + 10, header->bytes + kDocFromExtensionAt);
      r->dirty |= 1;
    }
    return 0;
  }
  const uint16_t countAt = CountAt(list);
  if (countAt == 0) return kBadList;
  const uint32_t size = list == kPartX ? kExtNameRecordSize : header->NameRecSize();
  const int32_t count = header->U16(countAt);
  // A position past the end means the end: with 3 names, an insert at 9 appends at 3. Replace and
  // delete test for position >= count afterwards and so still refuse it.
  position = std::clamp(position, 0, count);
  if (op == kNameRead) {
    return ReadDoc(r, ocb->objType, int16_t(list), position * int32_t(size), int32_t(size), record);
  }
  if (dbg >= 4) ZQprintf("Stuffing name into Obj %u at pos %d\n", unsigned(ocb->clientObjID), position);
  // The edits below write to r->data, so the buffer has to be open before them; a read has
  // returned already.
  int error = GetIntoSM(ocb);
  if (error != 0) return error;
  const int64_t part = DocOffset(*header, int16_t(list), 0);
  if (part < 0) return kStoreDamaged;
  const int32_t at = int32_t(part + int64_t(position) * size);
  // smWrite takes the bytes to put in and then the bytes to take out at the offset: size and 0
  // insert, size and size replace, 0 and size delete. With 122-byte records, position 2 lies 244
  // bytes into the part.
  switch (op) {
    case kNameInsert:
      // The count is a 16-bit header word, and one more name would wrap it to 0.
      if (count == 0xFFFF) return kStoreBadIndex;
      error = smWrite(&r->data, at, int32_t(size), 0, record);
      // The count follows only a successful write, so that it keeps matching the records in the
      // buffer.
      if (error == 0) header->SetU16(countAt, uint16_t(count + 1));
      break;
    case kNameReplace:
      if (position >= count) return kNoRight;
      error = smWrite(&r->data, at, int32_t(size), int32_t(size), record);
      break;
    case kNameDelete:
      if (position >= count) {
        Report("Attempt to delete non-existent name");
        return kNoRight;
      }
      error = smWrite(&r->data, at, 0, int32_t(size), nullptr);
      if (error == 0) header->SetU16(countAt, uint16_t(count - 1));
      break;
    default:
      return kUnsupported;
  }
  if (error != 0) return error;
  if (gNames.markModifiedMessage != nullptr) gNames.markModifiedMessage(ocb);
  r->dirty |= 1;
  return 0;
}

int StuffExtNameMsg(tOCB* ocb, int32_t list, int32_t position, tNameID* name, int32_t op,
                    const uint8_t* extended) {
  // Lists up to 1000 are parts of the document; higher numbers are form fields, handled below as
  // text.
  if (list <= 1000) {
    if (extended != nullptr) {
      if (op == kNameInsert) {
        _OFR* r = ocb->ofr;
        if (r == nullptr || !ObjHasProp(uint32_t(ocb->objType), kPropDocument)) return kBadList;
        // The new extended record is appended, and its number has to be in the name before the
        // name itself is written. With 4 records present it goes to position 4 and the name gets
        // number 5, since numbers count from 1.
        const uint16_t count = r->Doc()->ExtNameCount();
        uint8_t record[kExtNameRecordSize] = {0};
        const uint8_t length = std::min<uint8_t>(extended[0], uint8_t(kExtAddressMax));
        record[0] = length;
        std::memcpy(record + 1, extended + 1, length);
        const int error = StuffNameMsg(ocb, kPartX, count, record, kNameInsert);
        if (error != 0) return error;
        name->SetU16(kNameExtNumberAt, uint16_t(count + 1));
      } else if (op != kNameDelete) {
        return kUnsupported;
      }
    }
    return StuffNameMsg(ocb, list, position, name->bytes, op);
  }
  // A form field holding names.
  uint8_t text[256];
  text[0] = 0;
  if (op != kNameDelete) {
    // The text is the address alone when the name has no display name, both combined when there
    // are two, and otherwise the display name. A delete passes empty text.
    if (extended != nullptr && extended[0] != 0 && name->DisplayName()[0] == 0) {
      text[0] = std::min<uint8_t>(extended[0], uint8_t(kExtAddressMax));
      std::memcpy(text + 1, extended + 1, text[0]);
    } else if (extended != nullptr && extended[0] != 0) {
      uint8_t address[256];
      address[0] = std::min<uint8_t>(extended[0], uint8_t(kExtAddressMax));
      std::memcpy(address + 1, extended + 1, address[0]);
      std::memcpy(text, name->DisplayName(), size_t(name->DisplayName()[0]) + 1);
      FormatExtendedName(address, text, 0);
    } else {
      std::memcpy(text, name->DisplayName(), size_t(name->DisplayName()[0]) + 1);
    }
  }
  return gNames.stuffFormName != nullptr ? gNames.stuffFormName(ocb, list, position, text, op)
                                          : kUnsupported;
}

int StuffNameACL(tOCB* ocb, int32_t list, int32_t position, tNameID* name, int32_t op) {
  _OFR* r = ocb->ofr;
  if (r == nullptr) return kNoObject;
  switch (list) {
    case 19: {
      uint8_t* groups = r->header + kPGListAt;
      if (op == kNameInsert) {
        const int32_t kind = Kind(*name);
        // Only these kinds may enter the group list; the group's number, not the name, is what
        // gets stored.
        if (kind != 11 && kind != 16 && kind != 19) return kBadList;
        const int32_t error = InsertPG(groups, position, name->S16(kNameExtNumberAt), kPGListMax);
        if (error != 0) return int(error);
      } else if (op == kNameDelete) {
        DelPGFromList(groups, position);
      } else {
        return kUnsupported;
      }
      r->aclDirty = 1;
      r->dirty |= 1;
      return 0;
    }
    case 29: {
      tACLRec entry;
      entry.cid = int32_t(name->ClientID());
      entry.rights = 0;
      // Kind 11 makes a group entry identified by its number; any other name is identified by its
      // client id. Either starts with no rights.
      if (Kind(*name) == 11) {
        entry.flags = kACLGroupEntry | kACLGroupField;
        entry.group = name->S16(kNameExtNumberAt);
      }
      // StuffACLRec takes the index by pointer, so it works on a copy and the caller's position
      // stays as it was.
      int32_t index = position;
      return StuffACLRec(r, &index, &entry, tMungeOp(op));
    }
    case 30:
      if (op == kNameInsert)
        return gNames.subscribe != nullptr ? gNames.subscribe(ocb, *name, position) : kUnsupported;
      if (op == kNameDelete)
        return gNames.removeSubscription != nullptr ? gNames.removeSubscription(ocb, position)
                                                    : kUnsupported;
      return kUnsupported;
    default:
      return kUnsupported;
  }
}

int StuffName(tOCB* ocb, int32_t list, int32_t position, tNameID* name, int32_t op,
              const uint8_t* extra) {
  // 1.
  if (ocb == nullptr) return kNoObject;
  // 2. An access list needs the right to edit it.
  if (ocb->objType == kObjACL) {
    if ((ocb->access & kAccessEditACL) == 0) return kNoRight;
    return StuffNameACL(ocb, list, position, name, op);
  }
  // 3. A chat's invitations.
  if (ocb->objType == kObjChat && (list == 23 || list == 57))
    return gNames.inviteChat != nullptr ? gNames.inviteChat(ocb, *name) : kUnsupported;
  // 4.
  if (ocb->objType == kObjSearch) return 0;
  // 5.
  tNameID deleted;
  const tNameID* passed = name;
  _OFR* r = ocb->ofr;
  const uint16_t form = r != nullptr && ObjHasProp(uint32_t(ocb->objType), kPropDocument)
                            ? r->Doc()->FormID()
                            : 0;
  if (op == kNameDelete) {
    // The name is read before the delete, while its record still exists, so that the extension
    // learns which name went. If the read fails, the caller's name is passed instead.
    if (InTransaction(ocb) &&
        StuffExtNameMsg(ocb, list, position, &deleted, kNameRead, nullptr) == 0)
      passed = &deleted;
    // This hook runs while the participant is still in the list; the schedules hook below runs
    // after the change.
    if ((form == 161 || form == 163) && gNames.deleteParticipant != nullptr)
      gNames.deleteParticipant(ocb, list, position);
  }
  int error = StuffExtNameMsg(ocb, list, position, name, op, extra);
  if (error != 0) return error;
  if (op != kNameRead && r != nullptr) {
    // A new document without a file becomes permanent in its first addressee's mailbox.
    if (r->file == nullptr && r->link.link.volume == kMemoryVolume && list == kPartTo &&
        IsPerson(Kind(*name))) {
      // The quota is checked before ObjMakePermanent, so a full mailbox gets no new document.
      error = CheckMailboxFull(name->HomeVolume(), name->HomeDirID(), name->ClientID());
      if (error != 0) return error;
      tOLink made;
      error = ObjMakePermanent(r, name->HomeVolume(), name->HomeDirID(), uint16_t(ocb->objType),
                               form, &made);
      if (error != 0) return error;
    }
    if (form == 125 && list == kPartTo && gNames.handleUpdateUIF != nullptr)
      gNames.handleUpdateUIF(ocb, *name);
    if ((form == 161 || form == 163) && gNames.spitCalendarSchedules != nullptr)
      gNames.spitCalendarSchedules(ocb);
  }
  // 6.
  if (InTransaction(ocb) && gNames.passNameToExtension != nullptr)
    gNames.passNameToExtension(ocb, list, position, *passed, op, extra);
  return 0;
}
