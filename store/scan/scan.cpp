/*
 * Walks the entries of an open object one record at a time until one meets a criterion of the flag
 * word. ScanFileList reads each record into the OCB through ReadNextItem and tries the criteria in
 * turn; they are alternatives, so the first one met ends the scan. The next-unread and kind
 * criteria are worked out in NextUnread and KindFilter, which ask the installed services and the
 * OCB's search filter. The record found stays in ocb->item, and IsDeleted relies on that too.
 */
#include "store/scan/scan.h"

#include "base/format/zqprintf.h"
#include "base/text/zqstring.h"
#include "seams/server/engineseam.h"
#include "store/io/openobj.h"
#include "store/io/storereport.h"
#include "store/item/itemrecs.h"
#include "store/object/objservices.h"
#include "store/profile/userprof.h"
#include "store/record/document.h"
#include "store/record/storeerrors.h"
#include "store/retrieve/objdata.h"
#include "store/retrieve/retrservices.h"
#include "store/scan/searchfilter.h"

namespace {

// Replaced as a whole by SetScanServices; a null member counts as nothing to clear.
tScanServices gScanServices;

constexpr int kNoRight = 1030;

bool Message(const tItemRec& item) { return ObjHasProp(item.ObjType(), kPropMessage); }

tUPShared* SessionProfile() { return sgd != nullptr ? sgd->userProfile : nullptr; }

bool SameText(const tItemRec& a, const tItemRec& b, uint16_t field) {
  uint8_t x[256];
  uint8_t y[256];
  GetItemDataStr(a, field, x, 255);
  GetItemDataStr(b, field, y, 255);
  return ZQApproxCompString(x, y) == 0;
}

// Volume, folder and name must all agree.
bool SameLink(const tItemRec& a, const tItemRec& b) {
  const tDiskLink x = a.Link();
  const tDiskLink y = b.Link();
  return x.volume == y.volume && x.dirID == y.dirID && pstreq(x.name, y.name) != 0;
}

// The number of entries the scan walks, or -1 for a type it does not walk.
int32_t EntryCount(tOCB* ocb) {
  // A search is counted by its OCB's retrPos and is answered before the open-file record is looked
  // at.
  if (ocb->objType == kObjSearch) return ocb->retrPos;
  _OFR* r = ocb->ofr;
  if (r == nullptr) return -1;
  if (ObjHasProp(r->objType, kPropContainer))
    return int32_t(r->Dir()->FolderCount()) + r->Dir()->DocCount();
  if (ObjHasProp(r->objType, kPropDocument)) return r->Doc()->AttachCount();
  return -1;
}

int ClearUnread(tUPShared* profile, const tOCB* ocb, const tItemRec& item) {
  if (gScanServices.confClrUnRead == nullptr || profile == nullptr) return 0;
  // The unread table is addressed by the link of the container being scanned, not by the item's
  // own link; sequence and message number then pick the item.
  const tDiskLink& home = ocb->ofr->link.link;
  return gScanServices.confClrUnRead(profile, home.volume, home.dirID, item.Sequence(),
                                     item.MsgNumber());
}

int ItemUnread(tUPShared* profile, const tOCB* ocb, const tItemRec& item) {
  const tRetrServices& services = RetrServices();
  if (services.itemUnread == nullptr || profile == nullptr) return 0;
  const tDiskLink& home = ocb->ofr->link.link;
  return services.itemUnread(profile, home.volume, home.dirID, item.Sequence(), item.MsgNumber());
}

// The next-unread criterion: 1 found, 0 not; *clearError keeps the last clearing error.
int NextUnread(tOCB* ocb, const tItemRec& item, const tItemRec& templ, uint32_t flags,
               int* clearError) {
  tUPShared* profile = SessionProfile();
  if (profile == nullptr) return 0;
  if (Message(item) && HasUnread(item)) {
    int cleared = 0;
    // An item flagged as having a foreign creator is never offered: its mark is cleared and the
    // scan moves on.
    if ((item.Flags() & kItemForeignCreator) != 0) {
      cleared = ClearUnread(profile, ocb, item);
    } else {
      // An item that is unapproved or over the size limit is passed over with its unread mark left
      // in place, so a later scan can still find it.
      if (ItemUnread(profile, ocb, item) != 1) return 0;
      if ((item.Flags() & kItemUnapproved) != 0) return 0;
      // A template size of 0 means no limit. Both sizes go through ItemSizeToLong before they are
      // compared.
      if ((flags & kScanSizeLimit) != 0 && templ.Size() != 0 &&
          ItemSizeToLong(item.Size()) > ItemSizeToLong(templ.Size()))
        return 0;
      const uint16_t type = item.ObjType();
      const uint32_t build = sgd != nullptr ? sgd->clientBuild : 0;
      // Files and kObjQVF items are offered from client build 3501 on: build 3500 falls through to
      // the clearing below, and so does a missing session, whose build counts as 0.
      if (ObjHasProp(type, kPropMailable) || type == kObjDocument || type == kObjDirSync ||
          type == kObjSiteSync || ((type == kObjFile || type == kObjQVF) && build >= 3501))
        return 1;
      cleared = ClearUnread(profile, ocb, item);
    }
    if (cleared != 0) {
      ZQprintf("CCU: %d\n", cleared);
      *clearError = cleared;
    }
    return 0;
  }
  // Reached only by items that are not unread-tracked messages. The conference is looked up by the
  // link of the item itself, since it is the folder that holds the messages.
  if (item.ObjType() == kObjConf && (flags & kScanNoConfUnread) == 0) {
    const tRetrServices& services = RetrServices();
    const tDiskLink link = item.Link();
    return services.confHasUnread != nullptr &&
                   services.confHasUnread(profile, link.volume, link.dirID) == 1
               ? 1
               : 0;
  }
  return 0;
}

// The kind filter: 1 found, 0 not.
int KindFilter(tOCB* ocb, const tItemRec& item, uint32_t flags) {
  bool candidate;
  // Asking for deleted items admits only those the session may undelete. Otherwise a filtered scan
  // lets deleted records through as well, so that the query's status term can judge them, and an
  // unfiltered one takes live records only.
  if ((flags & kScanDeleted) != 0) {
    candidate = IsDeleted(ocb, &item, sgd != nullptr ? sgd->clientID : 0) == 1;
  } else {
    candidate = (flags & kScanFiltered) != 0 || LiveItem(item);
  }
  bool accepted = false;
  if (candidate) {
    const uint16_t type = item.ObjType();
    // With none of the three kind bits set each candidate is accepted; otherwise meeting one of
    // the chosen kinds is enough.
    accepted = (flags & (kScanNotMessage | kScanMessage | kScanLooseAttach)) == 0 ||
               ((flags & kScanNotMessage) != 0 && !Message(item)) ||
               ((flags & kScanMessage) != 0 && Message(item)) ||
               ((flags & kScanFileDocs) != 0 &&
                (ObjHasProp(type, kPropFileData) || type == kObjText || type == kObjDocument)) ||
               ((flags & kScanLooseAttach) != 0 && (item.Flags() & kItemLooseAttach) != 0);
  }
  if (accepted && (flags & kScanFiltered) != 0) {
    int32_t passes = 0;
    const int error = SearchFilter(ocb, item, &passes);
    // A filter error is reported against the item's link and only rejects this record; the scan
    // goes on.
    if (error != 0) {
      tOLink link;
      link.link = item.Link();
      link.type = item.ObjType();
      ReportFile(link, error, "SearchFilter");
      accepted = false;
    } else {
      accepted = passes != 0;
    }
  }
  if (accepted) return 1;
  // Keeps the OCB's lowest-unread mark and unread CRC up to date.
  tListInfo info;
  ItemToListInfo(item, &info, true, false);
  (void)GetComputedFlags(ocb, &info);
  return 0;
}

}  // namespace

void SetScanServices(const tScanServices& services) { gScanServices = services; }
const tScanServices& ScanServices() { return gScanServices; }

bool LiveItem(const tItemRec& item) { return (item.Flags() & (kItemDeleted | kItemRemoved)) == 0; }

int CheckDeleteMove(const tOCB* ocb, const tItemRec& item, uint32_t cid) {
  // With creator 25, client 25 needs the delete-own right. If the item is flagged as having a
  // foreign creator the owner becomes 0, and the same client needs delete-any.
  const uint32_t owner = (item.Flags() & kItemForeignCreator) != 0 ? 0 : item.Creator();
  if ((item.Flags() & kItemProtected) != 0) return kNoRight;
  const uint32_t right = owner == cid ? kAccessDeleteOwn : kAccessDeleteAny;
  return ocb != nullptr && (ocb->access & right) != 0 ? 0 : kNoRight;
}

int IsDeleted(tOCB* ocb, const tItemRec* /*item*/, uint32_t cid) {
  // Judges the OCB's current item, so the caller must have read the record into the OCB first.
  const tItemRec& current = ocb->item;
  if ((current.Flags() & kItemDeleted) == 0 || (current.Flags() & kItemRemoved) != 0) return 0;
  if ((current.Flags2() & kFlags2Undoable) == 0) return 0;
  return CheckDeleteMove(ocb, current, cid) == 0 ? 1 : 0;
}

int ScanFileList(tOCB* ocb, int32_t forward, int32_t* position, const tItemRec& templ,
                 uint32_t flags) {
  const int32_t n = ocb != nullptr ? EntryCount(ocb) : -1;
  if (n < 0) return kStoreBadType;
  // A start outside the entries is no error but "none found": with 5 entries, position 5 gives -1
  // and 0. A caller may therefore resume one past its last hit without checking the end.
  if (*position < 0 || *position >= n || n == 0) {
    *position = -1;
    return 0;
  }
  // The origin is taken once per scan and kept across records.
  bool originFixed = false;
  uint32_t originSite = 0;
  uint32_t originKind = 0;
  int result = 0;
  for (;;) {
    // Tested again for each record, because other tasks may run between the reads.
    if (ocb->ofr == nullptr) return kStoreBadType;
    const int error = ReadNextItem(ocb, *position);
    if (error != 0) return error;
    const tItemRec& item = ocb->item;
    const bool live = LiveItem(item);
    bool found = false;
    if ((flags & kScanUnreadTracked) != 0 && live && HasUnread(item) && item.Sequence() != 0)
      found = true;
    if (!found && (flags & kScanNotAbove) != 0 && live && Message(item)) {
      // With a template sequence of 40, a message numbered 40 stops the scan and 41 does not.
      if (item.Sequence() <= templ.Sequence()) {
        found = true;
      } else if (HasUnread(item)) {
        // Brings the user's unread table up to date for the record.
        (void)ItemUnread(SessionProfile(), ocb, item);
      }
    }
    if (!found && (flags & kScanNextUnread) != 0 && live)
      found = NextUnread(ocb, item, templ, flags, &result) != 0;
    if (!found && (flags & kScanName) != 0 && live && SameText(item, templ, 8010) &&
        (templ.Subject()[0] == 0 || SameText(item, templ, 9)))
      found = true;
    if (!found && (flags & kScanLink) != 0 && live && SameLink(item, templ)) {
      // kScanLinkedOnly takes precedence: when it is set, kScanNotUnsent is not looked at.
      if ((flags & kScanLinkedOnly) != 0) {
        found = (item.Flags() & kItemLinked) != 0;
      } else {
        found = (flags & kScanNotUnsent) == 0 || (item.Flags() & kItemUnsent) == 0;
      }
    }
    if (!found && (flags & kScanSameOrigin) != 0 && live) {
      // The first live record only supplies the site and kind to look for and is not itself a
      // match here. If its kind word is 0 there is nothing to compare with, and the scan ends as
      // not found.
      if (!originFixed) {
        originFixed = true;
        originSite = item.OriginSiteID();
        originKind = item.KindWord();
        if (originKind == 0) {
          *position = -1;
          return result;
        }
      } else if (Message(item) && item.OriginSiteID() == originSite &&
                 item.KindWord() == originKind) {
        found = true;
      }
    }
    if (!found && (flags & kScanContainerKind) != 0 && live &&
        ObjHasProp(item.ObjType(), kPropContainer) && item.KindWord() == templ.KindWord())
      found = (flags & kScanNotLinked) == 0 || (item.Flags() & kItemLinked) == 0;
    if (!found && (flags & kScanSequence) != 0 && live && item.Sequence() == templ.Sequence())
      found = true;
    if (!found &&
        (flags & (kScanNotMessage | kScanMessage | kScanLooseAttach | kScanDeleted |
                  kScanFiltered)) != 0)
      found = KindFilter(ocb, item, flags) != 0;
    if (!found && (flags & kScanSiteUID) != 0 && live && item.SiteID() == templ.SiteID() &&
        item.UID() == templ.UID())
      found = (flags & kScanNotUnsent) == 0 || (item.Flags() & kItemUnsent) == 0;
    if (!found && (flags & kScanIdentity) != 0 && live) {
      uint32_t first = 0;
      uint32_t second = 0;
      // The identity is computed from the record as two words, which the template carries in its
      // site ID and UID.
      EncodeMsgID(item, &first, &second);
      found = first == templ.SiteID() && second == templ.UID();
    }
    // A hit answers 0 even if clearing an earlier mark failed; that error is returned only when
    // the scan ends without a hit.
    if (found) return 0;
    if (forward != 0) {
      // The end is tested before the step, so *position never leaves 0 to n - 1 while records are
      // read.
      if (*position == n - 1) break;
      ++*position;
    } else {
      if (*position == 0) break;
      --*position;
    }
  }
  *position = -1;
  return result;
}

int FindByName(tOCB* ocb, const uint8_t* name) {
  tItemRec templ;
  int error = SetItemDataStr(&templ, 8010, name);
  if (error != 0) return error;
  int32_t position = 0;
  error = ScanFileList(ocb, 1, &position, templ, kScanName);
  if (error != 0) return error;
  // The scan reports no match as position -1 with error 0; here that becomes kStoreNotFound, for
  // an empty container too.
  return position < 0 ? kStoreNotFound : 0;
}
