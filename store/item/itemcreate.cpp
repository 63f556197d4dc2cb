// ItemCreate: a client's create request with its rules.
#include <cstring>

#include "zqfile/fid/fidutil.h"
#include "base/text/zqstring.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/report/report.h"
#include "postoffice/stats/statslog.h"
#include "postoffice/server/voltable.h"
#include "seams/server/engineseam.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/record/document.h"
#include "store/record/storeerrors.h"
#include "task/zqticks.h"

namespace {

constexpr uint16_t kCalendarKind = 21;

// A document a user creates is his: its From and second name are his directory identity, as a
// new document's header takes it from the session (the object create itself knows no session).
void StampCreator(tOCB* object) {
  if (sgd == nullptr || sgd->userRec == nullptr || object->ofr == nullptr ||
      !ObjHasProp(uint32_t(object->objType), kPropDocument)) {
    return;
  }
  tDocHeader* header = object->ofr->Doc();
  // A document that already has a From keeps it, and its second name is then left alone too.
  if (header->From()[0] != 0) return;
  tNameID name;
  CRtoNameID(*sgd->userRec, &name);
  // The name record is stored in two pieces: the classic part in the header's From field, the
  // remainder in the extension area. GetClassicNameID joins them again, so both copies must use
  // the same split.
  std::memcpy(header->bytes + 10, name.bytes, kClassicNameSize);
  std::memcpy(header->bytes + kDocFromExtensionAt, name.bytes + kClassicNameSize,
              kNameRecordSize - kClassicNameSize);
  std::memcpy(header->bytes + 68, name.bytes, kClassicNameSize);
  // The names were changed in memory only, so the open record is marked dirty.
  object->ofr->dirty |= 1;
}

uint32_t Privileges() {
  // Without the service no privilege bit is set, so the checks that ask for one refuse.
  const tObjServices& services = ObjServices();
  return services.privFlags != nullptr ? services.privFlags() : 0;
}

bool IsOwnMailbox(tOCB* container) {
  tOLink mailbox;
  const tObjServices& services = ObjServices();
  // Only the disk links are compared, not the object types. A missing record, service or mailbox
  // answers false.
  return container->ofr != nullptr && services.mailboxLink != nullptr &&
         services.mailboxLink(&mailbox) != 0 && container->ofr->link.link == mailbox.link;
}

// The rights of a session to create the type in the parent; the parent may become the session's
// mailbox, and the auto-address client ID (with the OCB it came from) may be found.
int CheckRights(uint16_t type, uint32_t* kind, tOCB** parent, int32_t* flags, int32_t* autoCID) {
  // There are three ways through. A conference needs the create-conference right on its parent.
  // Mailable types outside a conference, and messages and forms inside one, move to the session's
  // mailbox. Whatever remains needs the create-items right on the given parent.
  const tObjServices& services = ObjServices();
  tOCB* p = *parent;
  if (type == kObjConf) {
    if (*kind == kCalendarKind && (Privileges() & kPrivCalendar) == 0) return kObjAccessDenied;
    // A first calendar may be made on the desktop without the create-conference right; the
    // calendar privilege tested above is still needed.
    const bool firstCalendar = *kind == kCalendarKind && p->objType == kObjDeskTop &&
                               services.noCalendarYet != nullptr && services.noCalendarYet() != 0;
    if ((p->access & kAccessCreateConf) == 0 && !firstCalendar) return kObjAccessDenied;
    // A model folder refuses new conferences even when the access bits would allow them.
    if (p->ofr != nullptr && services.isModelFolder != nullptr && services.isModelFolder(p->ofr->link) != 0)
      return kObjAccessDenied;
    return 0;
  }
  if (services.newSequenceOption != nullptr && services.newSequenceOption() != 0 &&
      ObjHasProp(type, kPropMessage))
    *flags |= kItemCreateNewSequence;
  // Read from the parent the caller named, because the parent may be exchanged for the mailbox
  // further down.
  if ((*flags & kItemCreateAutoAddress) != 0 && p->ofr != nullptr &&
      ObjHasProp(p->objType, kPropContainer))
    *autoCID = p->ofr->Dir()->S32(542);
  if (p->objType != kObjConf || (*flags & kItemCreateExact) != 0) {
    // kItemCreateExact switches the move to the mailbox off: the item is then made in the given
    // parent, provided its access bits allow it.
    if (ObjHasProp(type, kPropMailable) && (*flags & kItemCreateExact) == 0) {
      tOCB* mailbox = nullptr;
      if (GetMailBoxOCB(&mailbox) == 0) return kObjAccessDenied;
      *parent = mailbox;
      return 0;
    }
    return (p->access & kAccessCreateItems) != 0 ? 0 : kObjAccessDenied;
  }
  // The session's own mailbox is accepted without a look at the access bits, and no address is
  // taken from it.
  if (IsOwnMailbox(p)) return 0;
  if (type == kObjMessage || type == kObjForm) {
    // Asked of the conference itself, before the parent is replaced. The call gets pointers to the
    // client ID and the kind, so both may differ afterwards.
    GetAutoAddress(p, 1, autoCID, kind);
    tOCB* mailbox = nullptr;
    if (GetMailBoxOCB(&mailbox) == 0) return kObjAccessDenied;
    *parent = mailbox;
    return 0;
  }
  return (p->access & kAccessCreateItems) != 0 ? 0 : kObjAccessDenied;
}

int CheckPlace(uint16_t type, const uint8_t* name, tOCB* parent, int32_t index) {
  // The checks below and the later steps of ItemCreate read the parent's open record, so a parent
  // without one is refused here.
  if (parent->ofr == nullptr) {
    Report("Invalid object create request \"%#s\" (type %lu) in \"%#s\" (index %ld, type %lu).",
           name, uint32_t(type), parent->name, index, uint32_t(parent->objType));
    return kStoreBadType;
  }
  const tObjServices& services = ObjServices();
  if (services.noSpace != nullptr) {
    const int error = services.noSpace(parent);
    if (error != 0) return error;
  }
  const tDiskLink& where = parent->ofr->link.link;
  if (where.volume != kVolMemory) {
    int32_t depth = 0;
    const int16_t vref = where.volume > 0 ? VolIDtoVRef(where.volume) : where.volume;
    // A depth that cannot be found does not stop the create, and a folder at exactly
    // kMaxCreateDepth still takes new items.
    if (fidIDtoDepth(vref, where.dirID, &depth) == 0 && depth > kMaxCreateDepth) {
      ReportErr("Create: Max folder depth.", kObjDepthLimit);
      return kObjDepthLimit;
    }
  }
  if (!ObjHasProp(parent->objType, kPropContainer) && !ObjHasProp(parent->objType, kPropDocument))
    return kStoreBadType;
  return 0;
}

void FillItem(uint16_t type, const uint8_t* name, int16_t iconID, tOCB* parent, uint32_t kind,
              const tItemRec* templateItem, int32_t flags, int32_t autoCID, int32_t* statsEvent) {
  // The parent's own item field serves as the staging place for the new entry: ObjCreate gets the
  // parent, and ItemCreate copies the field to the new object afterwards.
  tItemRec& item = parent->item;
  const bool fromTemplate = (flags & kItemCreateTemplate) != 0 && templateItem != nullptr;
  // Only a container has a directory header; a document as parent passes null here.
  const tDirHeader* grid = ObjHasProp(parent->objType, kPropContainer) ? parent->ofr->Dir() : nullptr;
  // Without a template no subject is given: the type's own (an uploaded file's) stays.
  (void)NewItemRec(type, fromTemplate ? templateItem->Name() : name,
                   fromTemplate ? templateItem->Subject() : nullptr, grid, &item, statsEvent, kind,
                   ZQTaskRoughDateTime(nullptr));
  // The position has a flag of its own, so it can be taken from a template whose other values are
  // not used.
  if (templateItem != nullptr && (flags & kItemCreateTemplatePos) != 0)
    item.SetIconPos(templateItem->IconH(), templateItem->IconV());
  if ((flags & kItemCreateProtected) != 0) item.SetFlags(uint16_t(item.Flags() | kItemProtected));
  if (iconID != 0) item.SetIconID(iconID);
  if (fromTemplate) {
    // The new item takes over the template's flags except the linked mark.
    item.SetFlags(uint16_t(templateItem->Flags() & ~kItemLinked));
    item.SetSize(templateItem->Size());
    // The bits in 0xF008 come from the template and the others stay. For example 0x0021 with a
    // template value of 0x9018 gives 0x9029.
    const uint16_t second = uint16_t((item.Flags2() & ~0xF008) | (templateItem->Flags2() & 0xF008));
    item.SetU16(154, second);
    item.SetU16(180, templateItem->ExtFlags());
    // The two lengths are checked first because their sum sets how many bytes are copied. With
    // damaged lengths the template's soft data are left out.
    if (ValidItemData(*templateItem, kMaxItemWidth)) {
      const uint32_t used = templateItem->ClientLength() + templateItem->ServerLength();
      std::memcpy(item.SoftData(), templateItem->SoftData(), used);
      item.SetClientLength(templateItem->ClientLength());
      item.SetServerLength(templateItem->ServerLength());
    }
  } else {
    // The addressed mark is cleared first, so that it stands only when an auto-address client was
    // found.
    const uint16_t f = uint16_t(item.Flags() & ~kItemAddressed);
    item.SetFlags(autoCID != 0 ? uint16_t(f | kItemAddressed) : f);
  }
}

void LogCreate(uint16_t type, tOCB* parent, tOCB* object, int32_t statsEvent) {
  MonitorLog(1021, object->item.Name());
  // The monitor line above is written in any case; the statistics need an event and an open
  // parent.
  if (statsEvent == 0 || parent->ofr == nullptr) return;
  Str255 folder;
  DirIDtoPath(parent->ofr->link.link.volume, parent->ofr->link.link.dirID, nullptr, folder, 255);
  char folderText[256];
  PtoCstrncpy(folderText, folder, 255);
  const uint8_t* newName = parent->item.Name();
  // Events below 1000 are logged under 1021 with the type name in front. From 1000 up the event
  // has its own number and the type is left out.
  if (statsEvent < 1000) {
    Str63 typeName;
    CtoPstrcpy(typeName, ObjBatchName(type));
    StatsLog(1021, "%#s,%#s,%s,%#s", typeName, parent->name, folderText, newName);
  } else {
    StatsLog(statsEvent, "%#s,%s,%#s", parent->name, folderText, newName);
  }
}

}  // namespace

// Works in stages that run only while `error` is 0: rights, place, filling the item, privileges,
// link and name, ObjCreate, and tying the new object to its parent. The parent handed back may be
// the mailbox instead of the one passed in. A caller that gives no `newOCB` has the object closed
// before the return.
int ItemCreate(uint16_t type, const uint8_t* name, int16_t iconID, tOCB** parentIO, int32_t* index,
               tOCB** newOCB, int32_t* autoAddress, uint32_t kind, const void* /*windowInfo*/,
               const tItemRec* templateItem, int32_t flags) {
  tOCB* parent = *parentIO;
  tOCB* object = nullptr;
  int32_t autoCID = 0;
  tOCB* autoOCB = nullptr;
  int32_t statsEvent = 0;
  int error = parent == nullptr ? kObjNoParent : 0;
  // Without a session or a user profile the rights are not checked, and the parent stays the one
  // given.
  if (error == 0 && sgd != nullptr && sgd->userProfile != nullptr) {
    tOCB* before = parent;
    error = CheckRights(type, &kind, &parent, &flags, &autoCID);
    // Remembers the original parent after a move to the mailbox, since the auto-address service
    // needs the place the address came from.
    if (parent != before) autoOCB = before;
  }
  if (error == 0) error = CheckPlace(type, name, parent, *index);
  if (error == 0) {
    FillItem(type, name, iconID, parent, kind, templateItem, flags, autoCID, &statsEvent);
    if (sgd != nullptr) {
      const uint32_t needed = autoCID == 0 ? kPrivCreate : kPrivCreateAddressed;
      // One bit of the needed mask is enough. An addressed item asks for a different mask from a
      // plain one.
      if ((Privileges() & needed) == 0) error = kObjAccessDenied;
      parent->item.SetU32(146, sgd->clientID);
    }
  }
  if (error == 0) {
    const tObjServices& services = ObjServices();
    tOLink link;
    link.type = type;
    int32_t createFlags = 0;
    if ((flags & kItemCreateNewSequence) != 0) createFlags |= kCreateNewSequence;
    if ((flags & kItemCreateCopyParent) != 0) createFlags |= kCreateCopyParent;
    // A recycled item is tried first. If the service answers nonzero, the create falls back to a
    // new unique name in the parent's folder.
    if (services.recycleItem != nullptr && parent->ofr->Dir()->RecycleCount() != 0 &&
        ObjHasProp(parent->objType, kPropContainer) && services.recycleItem(parent, &link) == 0) {
      // The service was given the whole link to fill, so the requested type is set again.
      link.type = type;
      createFlags |= kCreateRecycled;
    } else {
      link.link.volume = parent->ofr->link.link.volume;
      link.link.dirID = parent->ofr->link.link.dirID;
      error = (services.uniqueName != nullptr ? services.uniqueName : DefaultUniqueName)(
          type, kind, link.link.volume, link.link.dirID, link.link.name);
    }
    if (error == 0) error = ObjCreate(&link, parent, &object, index, createFlags, kind);
    if (error == 0) {
      object->ofr->newItem = (flags & kItemCreateNewMark) != 0 ? 1 : 0;
      object->ofr->itemStale = 1;
      StampCreator(object);
      // Takes over the entry staged by FillItem, before the object is linked to its parent.
      object->item = parent->item;
      LinkOCB(object, parent);
      object->itemIndex = *index;
      // When the object landed on the parent's insertion point, the point moves on so that the
      // next one follows it: 5 becomes 6.
      if (*index == parent->nextInsert) ++parent->nextInsert;
      if ((parent->state & kOCBNoDiskBill) == 0)
        BillDiskSpace(nullptr, int32_t(ItemSizeToLong(parent->item.Size())));
      int32_t out = 0;
      // The two cases exclude each other. An address the caller asked for uses the parent and
      // reports 0; one found through a conference uses that conference and reports 1.
      if ((flags & kItemCreateAutoAddress) != 0) {
        if (services.autoAddress != nullptr) (void)services.autoAddress(object, parent, autoCID, 8);
      } else if (autoCID != 0) {
        if (services.autoAddress != nullptr) (void)services.autoAddress(object, autoOCB, autoCID, 4);
        out = 1;
      }
      if (autoAddress != nullptr) *autoAddress = out;
      LogCreate(type, parent, object, statsEvent);
    }
  }
  *parentIO = parent;
  if (newOCB != nullptr) {
    *newOCB = object;
    // Runs on success only when asked, but after every failure, as a half-made object may have to
    // go. Without the service, a failed object is closed and discarded, and a good one stays with
    // the caller.
    if ((flags & kItemCreateKeepAsked) != 0 || error != 0) {
      const tObjServices& services = ObjServices();
      int kept = 0;
      if (services.keepOrDestroy != nullptr) {
        kept = services.keepOrDestroy(*index, parent, newOCB, error == 0 ? 1 : 0);
      } else if (error != 0 && *newOCB != nullptr) {
        (void)CloseOCB(*newOCB, kCloseListNone, 1, kCloseDiscard, 0);
        *newOCB = nullptr;
      }
      // The first error wins; the service's answer counts only when all went well before.
      if (error == 0) error = kept;
    }
  } else if (object != nullptr) {
    (void)CloseObj(object, kCloseListNone);
  }
  return error;
}
