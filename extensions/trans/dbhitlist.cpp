/*
 * Turns extension transactions into hit lists that a client can browse. DBBeginDBTrans starts a
 * transaction from a form: it passes the form data and document parts, executes, and asks for the
 * status, which decides whether an open list is reused or a new list object is made. DBSendHitPart
 * then polls the extension, and each result part is kept in the list's entry table, sent at once,
 * or packed into the list's buffer until a flush. The functions that open, locate or describe a
 * hit read that entry table by index, so they work only for hits already delivered. A list belongs
 * to its object through the transaction pointer, and DBEndHitList undoes that link.
 */
#include "extensions/trans/dbhitlist.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/shell/zqshell.h"
#include "extensions/host/dbform.h"
#include "extensions/host/dbhost.h"
#include "extensions/trans/dbhelper.h"
#include "extensions/trans/dbmessage.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/report.h"
#include "seams/server/engineseam.h"
#include "seams/transport/transportseam.h"
#include "store/docedit/docedit.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/formdata.h"
#include "store/record/objtypes.h"
#include "store/retrieve/objdata.h"

// DBSendHitPart calls this when an extension reports the close status. While it is null that
// status still clears the caller's pointer and returns 0, but nothing closes the object.
void (*gDBCloseObjectProc)(tOCB* ocb) = nullptr;

namespace {

constexpr int kErrNoSuchHit = 1020;
// The search privilege (allow word at 4).
constexpr uint32_t kPrivSearch = 0x8000;
// Access of a new hit list, and what an extension of the second interface adds.
constexpr uint32_t kHitListAccess = 0x1200;
// The same bit makes DBBeginQueryForm leave a form alone, since it starts nothing for a form whose
// access has 0x20. A list of a second-interface extension begins with 0x1200 | 0x20 = 0x1220.
constexpr uint32_t kHitListAPI2Access = 0x20;
// Clients from this build take small parts packed into part-20 replies.
constexpr uint32_t kPackedPartsBuild = 2520;
// Clients up to this build get the transaction run at the open of a query form.
constexpr uint32_t kOldQueryClientBuild = 7130;
// The reply of an open and of a file result.
constexpr int16_t kReplyOpen = 7;
constexpr int16_t kReplyServerOpen = 60;
constexpr int16_t kReplyFile = 22;
constexpr int16_t kFileResultType = 35;
// A part the client sends on a hit list that an extension never takes.
constexpr int16_t kClientParts[] = {3, 6, 9, 17, 20, 32, 36, 41, 42, kDBPartStatsEvent,
                                    kDBPartRetrieval};
// The largest form value a client may pass to a document that is not a hit list.
constexpr int32_t kMaxDocumentValue = 402;
// The document parts passed after the form data, in order.
constexpr int16_t kDocumentParts[] = {6, 42, 36, 35};
constexpr int32_t kMaxLocation = 200;
constexpr int16_t kFileNameMax = 31;

// Gives the number of status polls DBSendHitPart may make in one call. The setting is read at the
// first call and kept for the life of the process, so a later change takes effect after a restart.
// Zero or a negative setting counts as 8, which keeps the poll loop from running no rounds at all.
int32_t BurstDB() {
  static const int32_t burst = [] {
    const int32_t value = int32_t(ZQGetPrivateProfileInt("QVSetup", "BurstDB", 8));
    return value > 0 ? value : 8;
  }();
  return burst;
}

// Without a session the build is 0, so such a caller is treated like the oldest client: its parts
// are not packed and a query form's transaction runs at the open.
uint32_t ClientBuild() { return sgd != nullptr ? sgd->clientBuild : 0; }

// The flag also decides who numbers the hits. With it the extension gives an index with each part
// and DBSendHitPart stores it in curIndex; without it curIndex is advanced by one at each
// kDBPartEndHit.
bool IsAPI2(const tDBExtension* ext) { return (ext->flags & kDBFlagAPI2) != 0; }

int16_t ClientObjID(const tDBHitList* list) {
  if ((list->transFlags & kDBTransFaceless) != 0 || list->object == nullptr) return -3;
  return int16_t(list->object->clientObjID);
}

// A form value from host order to store order, in place: the type word, then its data.
void ValueToStore(uint8_t* value, int32_t length) {
  // A value shorter than its type word has nothing to convert and is left as it is.
  if (length < 2) return;
  uint16_t type = 0;
  std::memcpy(&type, value, 2);
  LocalToQVFormData(type, value + 2, uint32_t(length - 2));
  // The type word is written last because the data conversion needs the type in host order. The
  // high byte goes first whatever the host, so type 0x0102 becomes the bytes 01 02.
  value[0] = uint8_t(type >> 8);
  value[1] = uint8_t(type);
}

// One object-data reply of the hit list: the part, its index, its bytes (at most the reply's
// room) and the last mark.
int SendRawDBPart(tDBHitList* list, int16_t partID, int32_t index, const uint8_t* data,
                  int32_t length, bool last) {
  tObjDataReply reply;
  reply.SetHeader(ClientObjID(list), partID, index);
  // Bytes beyond the reply's room are dropped, not carried over to a second reply, and a negative
  // length counts as zero.
  const int32_t n = std::clamp<int32_t>(length, 0, DBReplyRoom());
  if (n > 0) std::memcpy(reply.Payload(), data, size_t(n));
  // Part ids from 1000 up are form values. The conversion works on the copy in the reply, so the
  // caller's bytes stay in host order.
  if (partID >= 1000) ValueToStore(reply.Payload(), n);
  reply.SetPayloadLength(n, last);
  return SendObjData(reply);
}

tDBHitList* NewHitList(tDBExtension* ext, uint32_t transID, const tDBGetStatus& status,
                       uint32_t flags) {
  auto* list = new tDBHitList;
  list->ext = ext;
  list->extensionID = ext->id;
  list->transID = transID;
  list->startTransID = transID;
  list->kind = status.kind;
  list->transFlags = flags;
  list->access = kHitListAccess | (IsAPI2(ext) ? kHitListAPI2Access : 0);
  // Extensions above version 2400 may adjust the access. Removal comes after addition, so a bit
  // named in both ends up clear: 0x1200 with 0x20 added and 0x200 removed gives 0x1020.
  if (ext->version > 2400) list->access = (list->access | status.addAccess) & ~status.removeAccess;
  list->objectType = status.objectType != 0 ? status.objectType : 17;
  list->charset = status.charset != 0 ? status.charset
                                      : int16_t(sgd != nullptr ? sgd->charset : 0);
  list->entries.reserve(4096);
  return list;
}

// The open reply of a new hit list: its announced type, the kind as the form id of a form, its
// object id, its access and character set.
int SendHitListOpen(tDBHitList* list, uint16_t openOptions) {
  uint8_t reply[kReplyRecordSize] = {};
  reply[2] = uint8_t(list->objectType);
  reply[3] = list->replyByte;
  // An announced open gives the object's real id even for a faceless list, for which ClientObjID
  // would answer -3.
  const int16_t objID = (openOptions & kDBOpenAnnounced) != 0 && list->object != nullptr
                            ? int16_t(list->object->clientObjID)
                            : ClientObjID(list);
  std::memcpy(reply + 4, &objID, 2);
  // Type 17 is what NewHitList assumes when the status names no object type. For other types these
  // two bytes stay zero.
  if (list->objectType == 17) {
    const int16_t form = list->kind;
    std::memcpy(reply + 10, &form, 2);
  }
  std::memcpy(reply + 30, &list->access, 4);
  std::memcpy(reply + 34, &list->charset, 2);
  return SendReply(sgd != nullptr ? sgd->qvpLink : 0,
                   (openOptions & kDBOpenReply7) != 0 ? kReplyOpen : kReplyServerOpen, reply);
}

// The parts of a file result: its name and its information.
int DBGetFileInfo(tDBHitList* list, uint8_t name[32], uint8_t info[26]) {
  // Two rounds take the name and the information in either order. Any other part ends the loop
  // with 0, and the fields not received stay as the caller set them; SendFileResult clears both
  // first, so they go out as zeros.
  for (int round = 0; round < 2; ++round) {
    uint8_t piece[kDBPartRoom];
    int16_t partID = kDBPartNone, last = 0;
    int32_t length = 0, index = 0;
    bool bad = false;
    const int rc = DBNextPartCall(list->ext, list->transID, piece, kDBPartRoom, &partID, &length,
                                  &last, &index, &bad);
    if (rc != 0) return rc;
    if (!bad && partID == kDBPartFileName && length >= 1) {
      // The name starts with its length byte, which may claim more than was delivered. The copy is
      // bound by the claim, the bytes present and 31: a claim of 40 in a 20-byte piece copies 19.
      const int32_t n = std::min<int32_t>({piece[0], length - 1, kFileNameMax});
      name[0] = uint8_t(n);
      std::memcpy(name + 1, piece + 1, size_t(n));
    } else if (!bad && partID == kDBPartFileInfo && length >= 26) {
      std::memcpy(info, piece, 26);
    } else {
      ZQprintf("DB: Bad file parts\n");
      return 0;
    }
  }
  return 0;
}

// The file reply of a file result: the object id and type 35, the name and the information.
int SendFileResult(tDBHitList* list) {
  uint8_t name[32] = {0};
  uint8_t info[26] = {0};
  const int rc = DBGetFileInfo(list, name, info);
  if (rc != 0) return rc;
  uint8_t reply[kReplyRecordSize] = {};
  const int16_t objID = ClientObjID(list);
  std::memcpy(reply + 2, &objID, 2);
  const int16_t type = kFileResultType;
  std::memcpy(reply + 4, &type, 2);
  std::memcpy(reply + 6, name, 32);
  std::memcpy(reply + 38, info, 26);
  return SendReply(sgd != nullptr ? sgd->qvpLink : 0, kReplyFile, reply);
}

// The end of the results, under the object id the client knows the list by (-3 when faceless).
int SendHitListEOF(tDBHitList* list) {
  tObjDataReply reply;
  reply.SetHeader(ClientObjID(list), kDTEOF, 0);
  return SendObjData(reply);
}

// Creates the hit list of a described transaction and answers the client.
int BeginOpenDBForm(tDBExtension* ext, uint32_t transID, const tDBGetStatus& status,
                    uint32_t flags, tOCB* parent, uint16_t openOptions, uint8_t replyByte,
                    tOCB** out) {
  TraceNewTrans(flags, transID);
  // A mail result is collected and sent; no hit list is made.
  if ((flags & kDBTransMessage) != 0) return DBGetMessageParts(ext, transID);
  tOCB* ocb = NewOCB();
  if (ocb == nullptr) return kDBErrNoMemory;
  ocb->objType = kDBHitListType;
  tDBHitList* list = NewHitList(ext, transID, status, flags);
  list->object = ocb;
  list->ownedByObject = true;
  list->replyByte = replyByte;
  ocb->transaction = list;
  if (parent != nullptr) LinkOCB(ocb, parent);
  ocb->itemIndex = -1;
  ocb->access = list->access;
  ocb->curPart = kDBPartFormData;
  // Faceless wins over quiet. The list then gets a client object id and is queued below, which
  // DBBeginQueryForm relies on when it hands no list back for a faceless transaction.
  if ((flags & kDBTransFaceless) != 0) openOptions &= uint16_t(~kDBOpenQuiet);
  const bool quiet = (openOptions & kDBOpenQuiet) != 0;
  // A quiet list gets no client object id, no open reply and no place in the queue. It reaches its
  // caller through *out, and linking it is left to that caller.
  if (sgd != nullptr && !quiet) ocb->clientObjID = sgd->nextServerObjID++;
  int rc = 0;
  if ((flags & kDBTransStats) != 0) rc = TakeStatsSlot(list);
  // A faceless list is announced when the open options ask for it. A faceless list without that
  // option is still made and queued, but no open or file reply is sent for it.
  const bool announced = (flags & kDBTransFaceless) == 0 || (openOptions & kDBOpenAnnounced) != 0;
  if (rc == 0 && announced && !quiet) {
    rc = (flags & kDBTransFile) != 0 ? SendFileResult(list) : SendHitListOpen(list, openOptions);
  }
  if (rc != 0) {
    // The caller ends the transaction; the list goes with its object.
    ocb->transaction = nullptr;
    // The slot is emptied before the object is closed, so that the table does not keep a pointer
    // to an object that is gone. A negative slot means the list holds none.
    if (list->statsSlot >= 0) StatsOCBs[list->statsSlot] = nullptr;
    delete list;
    (void)CloseObj(ocb, kCloseListNone);
    return rc;
  }
  // Persistent hit lists stay with the session like any other: its passes poll them.
  if (!quiet) LinkQ(ocb);
  *out = ocb;
  return 0;
}

// The transaction id the hit list must answer (re-use): the session's open list first, then
// its retrieval queue.
tOCB* FindHitList(uint32_t transID) {
  if (sgd == nullptr) return nullptr;
  // Both lists are walked through the same next link, so an object can stand in just one of them
  // at a time. StartDBHitList depends on this when it moves a reused list.
  for (tOCB* first : {sgd->openList, sgd->ocbQueue})
    for (tOCB* ocb = first; ocb != nullptr; ocb = ocb->next) {
      const tDBHitList* list = DBHitListOf(ocb);
      if (list != nullptr && list->transID == transID) return ocb;
    }
  return nullptr;
}

int StartDBHitList(tDBExtension* ext, uint32_t transID, const tDBGetStatus& status,
                   uint32_t extraFlags, tOCB* parent, uint16_t openOptions, uint8_t replyByte,
                   tOCB** out) {
  // Going through 16 unsigned bits prevents sign extension: a status value of -32768 becomes
  // 0x8000 and not 0xFFFF8000, which would switch on every higher flag.
  uint32_t flags = uint32_t(uint16_t(status.transFlags)) | extraFlags;
  // A persistent transaction does not take over an open list, so it gets a new one even when the
  // status asks for re-use.
  if ((flags & kDBTransPersistent) != 0) flags &= ~kDBTransReuse;
  if ((flags & kDBTransReuse) != 0) {
    // The status names the earlier transaction whose list should be taken over. When no open or
    // queued list answers to that id, control falls through and a new list is made.
    tOCB* ocb = FindHitList(status.transID);
    if (ocb != nullptr) {
      tDBHitList* list = DBHitListOf(ocb);
      if (DBTrace())
        ZQprintf("DB: Re-using Trans %lX -> %lX\n", (unsigned long)list->transID,
                 (unsigned long)transID);
      // The old transaction is ended while the list still holds its id. Once transID is
      // overwritten, the same call would apply to the transaction that was just started.
      DBEndTrans(list);
      list->transID = transID;
      list->startTransID = transID;
      // Bytes packed for the old transaction are discarded, not sent, and hit numbering starts
      // again at 0 for the new results.
      list->buffer = tDBPartBuffer{};
      list->curIndex = 0;
      bool queued = false;
      for (tOCB* at = sgd->ocbQueue; at != nullptr; at = at->next) queued = queued || at == ocb;
      if (!queued) {
        // The object leaves the open list before it joins the queue because both use its next
        // link. One that is already queued keeps its position.
        UnlinkOpen(ocb);
        LinkQ(ocb);
      }
      ocb->curPart = kDBPartFormData;
      *out = ocb;
      return 0;
    }
  }
  return BeginOpenDBForm(ext, transID, status, flags & ~kDBTransReuse, parent, openOptions,
                         replyByte, out);
}

// The document's parts after its form data: each in pieces of at most the part size.
int PassDocumentParts(tDBExtension* ext, uint32_t transID, tOCB* form) {
  const tDocHeader& doc = *form->ofr->Doc();
  const uint32_t limit = uint32_t(GetMaxDBPartSize(ext));
  for (const int16_t part : kDocumentParts) {
    const uint32_t size = DocPartSize(doc, part);
    if (size == 0) continue;
    std::string bytes(size, '\0');
    int rc = ReadDoc(form->ofr, form->objType, part, 0, int32_t(size), bytes.data());
    if (rc != 0) return rc;
    // Each piece carries its offset, and the pieces after the first are passed with mode 1. With a
    // limit of 1000, a part of 2500 bytes goes out as 1000, 1000 and 500 at offsets 0, 1000 and
    // 2000, and the third piece has the last mark.
    for (uint32_t offset = 0; offset < size;) {
      const uint32_t piece = std::min(limit, size - offset);
      const bool last = offset + piece == size;
      rc = DBHandlePartCall(ext, transID, part, bytes.data() + offset, int32_t(piece),
                            last ? 1 : 0, 0, int32_t(offset), offset == 0 ? 0 : 1);
      if (rc != 0) return rc;
      offset += piece;
    }
  }
  return 0;
}

// The searched container: its object link and type, then the opened object's name field.
int PassSearchContext(tDBExtension* ext, uint32_t transID, tOCB* form, uint8_t* replyByte) {
  tOCB* parent = form->parent;
  // A form that was not opened from a container has no search context. That is not an error:
  // nothing is passed and the transaction goes on.
  if (parent == nullptr || parent->ofr == nullptr ||
      !ObjHasProp(uint32_t(parent->objType), kPropContainer))
    return 0;
  // The layout is the encoded link from byte 0, the link's type at 38 and the parent's object type
  // at 40, which makes 42 bytes in all.
  uint8_t context[42] = {0};
  const tOLink& link = parent->ofr->link;
  link.link.Encode(context);
  std::memcpy(context + 38, &link.type, 2);
  const int16_t type = int16_t(parent->objType);
  std::memcpy(context + 40, &type, 2);
  // This value travels through BeginOpenDBForm into the list's replyByte and ends up in byte 3 of
  // the open reply.
  if (type == 7) *replyByte = 7;
  int rc = DBHandlePartCall(ext, transID, kDBPartContext, context, int32_t(sizeof context), 1, 0,
                            0, 0);
  if (rc == 0)
    rc = DBHandlePartCall(ext, transID, kDBPartContextName, form->name, 64, 1, 0, 0, 0);
  return rc;
}

// The session's search privilege.
bool MaySearch() {
  return sgd != nullptr && sgd->privs != nullptr && (sgd->privs->privFlags & kPrivSearch) != 0;
}

tDBExtension* FirstAuthenticator() {
  // Table order decides when several extensions authenticate: the first that has both the flag and
  // an entry point is taken.
  for (int32_t i = 0; i < NDBExtensions; ++i)
    if ((DBExtensions[i].flags & kDBFlagAuthenticator) != 0 && DBExtensions[i].entry != nullptr)
      return &DBExtensions[i];
  return nullptr;
}

// The hit entry of the index, or null.
uint8_t* HitEntry(tDBHitList* list, int32_t index) {
  if (index < 0) return nullptr;
  // The stride depends on what the table holds: the size of the unique ids for kind 3, the fixed
  // entry size for links. With 16-byte ids, index 2 occupies bytes 32 to 47, so the table must
  // hold at least 48 bytes or the result is null.
  const int32_t size = list->entryKind == 3 ? list->uidSize : kDBHitEntrySize;
  if (list->entryKind == 0 || size <= 0) return nullptr;
  const size_t at = size_t(index) * size_t(size);
  if (at + size_t(size) > list->entries.size()) return nullptr;
  return list->entries.data() + at;
}

// Room for the entry of the index (zero-filled when new).
uint8_t* MakeHitEntry(tDBHitList* list, int32_t index, int32_t size) {
  // Capping the index at 0xFFFF bounds how far a single part can make the table grow. The returned
  // pointer holds until the table is next resized or cleared, so it must be used before another
  // entry is made.
  if (index < 0 || index > 0xFFFF) return nullptr;
  const size_t end = (size_t(index) + 1) * size_t(size);
  if (list->entries.size() < end) list->entries.resize(end, 0);
  return list->entries.data() + size_t(index) * size_t(size);
}

// A hit entry from an object link, rights and the hit key.
void PutHitEntry(uint8_t* entry, const tOLink& link, uint32_t rights, uint32_t key) {
  // These offsets are a contract with the readers: DBGetHitItem takes the type at 38,
  // DBGetObjRights the rights at 40, and DBAppendWhereStr and DBGetPathComp the key at 44.
  // Everything after the link is in host order, so change all of them together.
  link.link.Encode(entry);
  std::memcpy(entry + 38, &link.type, 2);
  std::memcpy(entry + 40, &rights, 4);
  std::memcpy(entry + 44, &key, 4);
}

// Part 811: the item record (512 bytes), its rights and its hit key.
int TakeHitItem(tDBHitList* list, const uint8_t* piece, int32_t length) {
  if (list->object == nullptr) return kDBErrNoTrans;
  // A piece too short for the item, its rights and its key is skipped with 0, which lets the
  // retrieval continue with the next part.
  if (length < int32_t(kItemBufferSize) + 8) return 0;
  if (StoreCheckSessionMem(kDBHitEntrySize) == 0) return kDBErrNoMemory;
  uint8_t* entry = MakeHitEntry(list, list->curIndex, kDBHitEntrySize);
  if (entry == nullptr) return 0;
  // The list's object has one item record, overwritten by each delivered hit. It must be filled
  // before SendItemData is called with that object; the entry table keeps just the link, rights
  // and key.
  tItemRec& item = list->object->item;
  std::memcpy(item.bytes, piece, kItemBufferSize);
  uint32_t rights = 0, key = 0;
  std::memcpy(&rights, piece + kItemBufferSize, 4);
  std::memcpy(&key, piece + kItemBufferSize + 4, 4);
  tOLink link;
  MakeOLink(item.Link(), item.ObjType(), &link);
  PutHitEntry(entry, link, rights, key);
  list->entryKind = 2;
  return SendItemData(list->object->clientObjID, list->curIndex, list->object, 0);
}

// Part 801: a file specifier.
void TakeFileSpec(tDBHitList* list, const uint8_t* piece, int32_t length) {
  if (length < int32_t(sizeof(tDBFSSpec))) return;
  tDBFSSpec spec;
  std::memcpy(&spec, piece, sizeof spec);
  uint8_t* entry = MakeHitEntry(list, list->curIndex, kDBHitEntrySize);
  if (entry == nullptr) return;
  tOLink link;
  link.link.volume = spec.vRefNum;
  link.link.dirID = spec.dirID;
  // The name's length byte is cut to 31 before the name goes into the link.
  spec.name[0] = std::min<uint8_t>(spec.name[0], 31);
  SetLinkName(&link.link, spec.name);
  link.type = uint16_t(spec.objectType);
  // A file specifier brings no hit key, so 0 is stored, and later location and path requests for
  // this hit send 0 as the key.
  PutHitEntry(entry, link, spec.rights, 0);
  list->entryKind = 1;
}

// Part 802: a unique id.
void TakeUID(tDBHitList* list, const uint8_t* piece, int32_t length) {
  if (length > kDBMaxUIDSize) {
    ZQprintf("DB: dbUID too large\n");
    length = kDBMaxUIDSize;
  }
  if (length <= 0) return;
  // All ids in the table share one size, so an id of another size, or the first after link
  // entries, discards what was there. If 16-byte ids are held and an 8-byte id arrives for index
  // 3, the table restarts at 32 bytes with entries 0 to 2 zero.
  if (list->entryKind != 3 || list->uidSize != length) list->entries.clear();
  list->entryKind = 3;
  list->uidSize = int16_t(length);
  uint8_t* entry = MakeHitEntry(list, list->curIndex, length);
  if (entry != nullptr) std::memcpy(entry, piece, size_t(length));
}

// One delivered part. *finished when the results ended.
int HandleResultPart(tDBHitList* list, int16_t partID, uint8_t* piece, int32_t length,
                     int16_t last, int32_t index, bool* finished) {
  switch (partID) {
    case kDBPartItem:
      return TakeHitItem(list, piece, length);
    case kDBPartFileSpec:
      TakeFileSpec(list, piece, length);
      return 0;
    case kDBPartUID:
      TakeUID(list, piece, length);
      return 0;
    case kDBPartEndHit: {
      // The packed values of the finished hit are sent before the index moves on, without the last
      // mark because more hits may follow.
      const int rc = FlushDBBuffer(list, false);
      if (!IsAPI2(list->ext)) ++list->curIndex;
      return rc;
    }
    case 6: case 12: case 13: case 20: case 32: case 42: case kDBPartRaw:
      return SendRawDBPart(list, partID, index, piece, length, last != 0);
    case kDBPartFlushThen: {
      // Packed values go out first so that the client receives them ahead of this part, in the
      // order the extension delivered them.
      const int rc = FlushDBBuffer(list, false);
      if (rc != 0) return rc;
      return SendRawDBPart(list, partID, 0, piece, length, true);
    }
    case kDBPartFolderName: case kDBPartQuery:
      return SendRawDBPart(list, partID, 0, piece, length, true);
    case kDBPartEndResults: {
      *finished = true;
      // The flush with the last mark sends a reply even when nothing is packed, so the client gets
      // a closing form-data reply before the end-of-results reply.
      const int rc = FlushDBBuffer(list, true);
      return rc != 0 ? rc : SendHitListEOF(list);
    }
    case kDBPartSetIndex:
      list->curIndex = list->object != nullptr ? list->object->clientObjID : 0;
      [[fallthrough]];
    default:
      // Packing needs a client of build 2520 or later and a session that is not a gateway's.
      // Everyone else gets one reply per part, each marked as last.
      if (ClientBuild() >= kPackedPartsBuild && sgd != nullptr && sgd->gatewaySession == 0)
        return StuffDBPart(list, partID, piece, length, last, list->curIndex);
      if (length > kDBPartBufferSize) {
        ZQprintf("DB: Part too large\n");
        return 0;
      }
      return SendRawDBPart(list, partID, list->curIndex, piece, length, true);
  }
}

int NewTransForForm(tDBExtension* ext, tOCB* form, int16_t formID, uint32_t flagsAsked,
                    uint32_t* transID) {
  tDBParamBlock block;
  // The transaction id is 0 in this call because none exists yet; the extension returns the new
  // one in the block.
  DBPrepareBlock(ext, 0, kDBSelNewTrans, &block);
  block.area.newTrans.formID = formID;
  block.area.newTrans.access = form->access;
  block.area.newTrans.transFlags = int16_t(flagsAsked);
  const tDocHeader& doc = *form->ofr->Doc();
  std::memcpy(&block.area.newTrans.itemFlags, doc.bytes + 234, 4);
  std::memcpy(&block.area.newTrans.itemWord, doc.bytes + 238, 4);
  block.area.newTrans.objectType = int16_t(form->objType);
  block.area.newTrans.charset = int16_t(doc.Charset());
  DBCall(ext, &block);
  if (block.rc != 0) return block.rc;
  *transID = block.transID;
  return 0;
}

}  // namespace

int IsDBQueryForm(int32_t formID) {
  return formID >= kDBFirstQueryForm && formID <= kDBLastQueryForm ? 1 : 0;
}

tDBHitList* DBHitListOf(tOCB* ocb) {
  // The type check must come before the cast: other objects can hold transactions too, as
  // DBPassPartToExtension allows, and those need not be hit lists.
  if (ocb == nullptr || ocb->objType != kDBHitListType || ocb->transaction == nullptr) return nullptr;
  return static_cast<tDBHitList*>(static_cast<tDBTrans*>(ocb->transaction));
}

int32_t DBReplyRoom() {
  const uint32_t size = sgd != nullptr ? SessionPacketSize(sgd->qvpLink) : 0;
  const int32_t most = int32_t(kReplyRecordSize - tObjDataReply::kPayload);
  // A packet size that leaves no room after the reply header is treated as no limit, and the full
  // reply record applies.
  if (size <= tObjDataReply::kPayload) return most;
  return std::min<int32_t>(most, int32_t(size - tObjDataReply::kPayload));
}

int DBBeginDBTrans(tOCB* form, uint32_t flagsAsked, ConstStringPtr extensionName,
                   uint16_t openOptions, tOCB** hitList) {
  if (hitList != nullptr) *hitList = nullptr;
  if (form == nullptr || form->ofr == nullptr) return kDBErrNoTrans;
  const uint16_t formID = form->ofr->Doc()->FormID();
  tDBExtension* ext = nullptr;
  int16_t search = 0;
  // The login flag takes precedence over a given name, and a name over the form's own extension.
  // The search privilege is checked just on the last route, where DBGetExtPtr tells whether the
  // form is a search.
  if ((flagsAsked & kDBTransLogin) != 0) {
    ext = FirstAuthenticator();
  } else if (extensionName != nullptr) {
    ext = FindDBExtension(extensionName);
  } else {
    const int rc = DBGetExtPtr(form, &ext, &search);
    if (rc != 0) return rc;
    if (search != 0 && !MaySearch()) return kDBErrAccess;
  }
  if (ext == nullptr) return kDBNoExtension;
  uint32_t transID = 0;
  int rc = NewTransForForm(ext, form, int16_t(formID), flagsAsked, &transID);
  // No transaction exists if this fails, so nothing is ended. From here on each failure must end
  // transID before returning.
  if (rc != 0) return rc;
  uint8_t replyByte = 0;
  rc = DBBeginTransCall(ext, transID, int16_t(formID));
  if (rc == 0) {
    const std::string records = DBDocumentFormRecords(form);
    if (!records.empty())
      rc = DBPassFormData(ext, transID, reinterpret_cast<const uint8_t*>(records.data()),
                          int32_t(records.size()));
  }
  if (rc == 0) rc = PassDocumentParts(ext, transID, form);
  if (rc == 0 && search != 0) rc = PassSearchContext(ext, transID, form, &replyByte);
  if (rc == 0) rc = DBExecuteCall(ext, transID);
  tDBGetStatus status{};
  if (rc == 0)
    rc = DBGetStatusCall(ext, transID, int16_t(formID), uint16_t(flagsAsked), form->dbLastTrans,
                         &status);
  if (rc != 0) {
    EndTrans(ext, transID);
    ReportErr(rc, "DBBeginDBTrans");
    return rc;
  }
  // The form remembers its latest transaction, and the next run passes it to the status call,
  // where an extension can name it for re-use. It is set after that call so that this run still
  // reports the previous one.
  form->dbLastTrans = transID;
  if (search != 0) status.objectType = kDBHitListType;
  tOCB* made = nullptr;
  // A search makes a new list under the searched container and skips the re-use check. Other forms
  // go through StartDBHitList, without a parent, and may take over an open list.
  rc = search != 0 ? BeginOpenDBForm(ext, transID, status, uint32_t(uint16_t(status.transFlags)),
                                     form->parent, openOptions, replyByte, &made)
                   : StartDBHitList(ext, transID, status, 0, nullptr, openOptions, replyByte, &made);
  if (rc != 0) {
    EndTrans(ext, transID);
    ReportErr(rc, "DBBeginDBTrans");
    return rc;
  }
  if (hitList != nullptr) *hitList = made;
  return 0;
}

int DBBeginQueryForm(tOCB* form, tOCB** hitList) {
  *hitList = nullptr;
  // A result of 0 from this function means that no transaction was started here. It covers forms
  // outside the query range, access with 0x20, a missing extension and extensions of the first
  // interface.
  if (form == nullptr || form->ofr == nullptr || (form->access & 0x20) != 0 ||
      IsDBQueryForm(form->ofr->Doc()->FormID()) == 0)
    return 0;
  tDBExtension* ext = nullptr;
  int16_t search = 0;
  int rc = DBGetExtPtr(form, &ext, &search);
  if (rc == kDBNoExtension) return 0;
  if (rc != 0) return rc;
  // An extension of the first interface starts when the form is sent.
  if (!IsAPI2(ext)) return 0;
  // For these clients the list is opened and announced at once, and *hitList stays null. Success
  // is still returned as kDBErrNewListing, so callers must not treat that code as a failure.
  if (ClientBuild() <= kOldQueryClientBuild) {
    rc = DBBeginDBTrans(form, 0, nullptr, 0, nullptr);
    return rc == kDBNoExtension ? 0 : rc != 0 ? rc : kDBErrNewListing;
  }
  tOCB* made = nullptr;
  // Quiet holds back the open reply and the queueing, so the caller can present the list itself
  // through *hitList.
  rc = DBBeginDBTrans(form, 0, nullptr, kDBOpenQuiet, &made);
  if (rc == kDBNoExtension) return 0;
  if (rc != 0) return rc;
  // A faceless transaction's list is already queued; it opens nothing for the client.
  if (made == nullptr || (DBHitListOf(made)->transFlags & kDBTransFaceless) != 0)
    return kDBErrNewListing;
  *hitList = made;
  return kDBErrNewListing;
}

int DBStartHitListFor(tDBExtension* ext, int16_t formID, uint32_t replacedID, uint32_t transID,
                      uint16_t openOptions, tOCB* parent, tOCB** hitList, uint32_t extraFlags) {
  tDBGetStatus status{};
  int rc = DBGetStatusCall(ext, transID, formID, 0, replacedID, &status);
  if (rc == 0) {
    tOCB* made = nullptr;
    rc = StartDBHitList(ext, transID, status, extraFlags, parent, openOptions, 0, &made);
    if (rc == 0 && hitList != nullptr) *hitList = made;
  }
  // The function takes over the transaction it is given: on failure it is ended here, so a caller
  // must not end it again. *hitList is written on success alone.
  if (rc != 0) EndTrans(ext, transID);
  return rc;
}

int StuffDBPart(tDBHitList* list, int16_t partID, const uint8_t* data, int32_t length,
                int16_t last, int32_t index) {
  tDBPartBuffer& buffer = list->buffer;
  if (length < 0) return 0;
  // A reply header has room for one index, so values of different hits cannot share a buffer. A
  // change of index sends what is packed first.
  if (buffer.used > 0 && buffer.index != index) {
    const int rc = FlushDBBuffer(list, false);
    if (rc != 0) return rc;
  }
  const int32_t room = DBReplyRoom();
  uint8_t header[kURecLongHeader] = {0};
  int32_t headerLength = 0;
  // The conversion to store order works in place, so it needs a copy of the caller's constant
  // bytes.
  std::string piece(reinterpret_cast<const char*>(data), size_t(length));
  uint8_t* bytes = reinterpret_cast<uint8_t*>(piece.data());
  if (buffer.atRecordStart != 0) {
    // A value whole in this piece goes in store order with its own length; the first piece of
    // a longer one carries the type word alone, its data following.
    uint32_t valueLength = uint32_t(length);
    if (last != 0) {
      ValueToStore(bytes, length);
    } else if (length >= 2) {
      valueLength = uint32_t(length) + 2;
      std::swap(bytes[0], bytes[1]);
    }
    // Lengths from 0xFFFE up do not use the 16-bit length field. A value of 65533 bytes gets the
    // short header; one of 65534 gets the long one, which starts with a zero word where the part
    // id would be and adds the index and a 32-bit length.
    if (valueLength >= 0xFFFE) {
      ZQPutBE16(header, 0);
      ZQPutBE16(header + 2, uint16_t(partID));
      ZQPutBE32(header + 4, uint32_t(index));
      ZQPutBE32(header + 8, valueLength);
      headerLength = int32_t(kURecLongHeader);
    } else {
      ZQPutBE16(header, uint16_t(partID));
      ZQPutBE16(header + 2, uint16_t(valueLength));
      headerLength = int32_t(kURecShortHeader);
    }
    buffer.fieldID = partID;
    buffer.valueBytes = 0;
  }
  // Header and data are measured together so that a record's header is never parted from its first
  // bytes. With room for 500, 450 used, a 4-byte header and 60 bytes of data, the total of 514
  // forces a flush first.
  if (buffer.used > 0 && buffer.used + headerLength + length > room) {
    const int rc = FlushDBBuffer(list, false);
    if (rc != 0) return rc;
  }
  if (headerLength + length > room) {
    ZQprintf("DB: Part too large\n");
    return 0;
  }
  std::memcpy(buffer.data + buffer.used, header, size_t(headerLength));
  buffer.used += headerLength;
  std::memcpy(buffer.data + buffer.used, bytes, size_t(length));
  buffer.used += length;
  buffer.valueBytes += length;
  // Remembers whether the value is complete. After an unfinished piece the next one is appended
  // without a header, as a continuation of the same record.
  buffer.atRecordStart = last != 0 ? 1 : 0;
  buffer.index = index;
  return 0;
}

int FlushDBBuffer(tDBHitList* list, bool lastMark) {
  tDBPartBuffer& buffer = list->buffer;
  if (buffer.used == 0 && !lastMark) return 0;
  tObjDataReply reply;
  // An empty buffer has index -1, which goes out as 0. This happens when the closing reply follows
  // an earlier flush.
  reply.SetHeader(ClientObjID(list), kDBPartFormData, buffer.index < 0 ? 0 : buffer.index);
  const int32_t n = std::clamp<int32_t>(buffer.used, 0,
                                        int32_t(kReplyRecordSize - tObjDataReply::kPayload));
  std::memcpy(reply.Payload(), buffer.data, size_t(n));
  reply.SetPayloadLength(n, lastMark);
  // The record state is left alone on purpose of continuity: a value split across pieces goes on
  // in the next reply without a new header.
  buffer.used = 0;
  buffer.index = -1;
  return SendObjData(reply);
}

int DBSendHitPart(tOCB** ocbp, bool* done, bool* idle, bool* quiet) {
  *done = *idle = *quiet = false;
  tOCB* ocb = *ocbp;
  tDBHitList* list = DBHitListOf(ocb);
  // A list whose transaction id is 0 has nothing left to fetch and counts as done without an
  // error, while an object that is no hit list is done with one.
  if (list == nullptr || list->transID == 0) {
    *done = true;
    return list == nullptr ? kDBErrNoTrans : 0;
  }
  tDBExtension* ext = list->ext;
  const int32_t burst = BurstDB();
  // Each round asks for the status and handles at most one part. The limit hands control back
  // after a burst even if the extension has more, with done and idle both false.
  for (int32_t sent = 0; sent < burst; ++sent) {
    int32_t status = 0;
    uint32_t followUp = 0;
    int16_t busy = 0;
    int rc = DBObjAvailCall(ext, list->transID, &status, &followUp, &busy);
    if (rc != 0) return rc;
    switch (status) {
      case kDBStatusNothing:
        *idle = true;
        *quiet = busy == 0;
        return 0;
      case kDBStatusPart: {
        uint8_t piece[kDBPartBufferSize];
        const int32_t room = std::min<int32_t>(GetMaxDBPartSize(ext), kDBPartBufferSize);
        int16_t partID = kDBPartNone, last = 0;
        int32_t length = 0, index = 0;
        bool bad = false;
        rc = DBNextPartCall(ext, list->transID, piece, room, &partID, &length, &last, &index, &bad);
        if (rc != 0) return rc;
        // A bad part ends this call without an error and without marking the list done or idle, so
        // polling can continue.
        if (bad) return 0;
        if (partID == kDBPartNone) {
          *idle = true;
          *quiet = busy == 0;
          return 0;
        }
        if (IsAPI2(ext)) list->curIndex = index;
        bool finished = false;
        rc = HandleResultPart(list, partID, piece, length, last, index, &finished);
        if (rc != 0) return rc;
        if (finished) {
          *done = true;
          return 0;
        }
        break;
      }
      case kDBStatusDone:
        if (DBTrace()) ZQprintf("DB: %lX Retrieval done\n", (unsigned long)list->transID);
        // The remaining packed values must precede the end of results. The list is reported done
        // even if one of these sends fails, and the failure is returned with it.
        rc = FlushDBBuffer(list, true);
        if (rc == 0) rc = SendHitListEOF(list);
        *done = true;
        return rc;
      case kDBStatusFollowUp:
        // The follow-up transaction is already running in the extension, so just its status is
        // asked, with this list's transaction as the one it replaces. A list made for it shares
        // this one's parent.
        return DBStartHitListFor(ext, list->kind, list->transID, followUp, 0, ocb->parent,
                                 nullptr);
      case kDBStatusClose:
        *ocbp = nullptr;
        // The caller's pointer is cleared before the close because the object may be gone
        // afterwards. Neither the object nor its list may be touched after this call.
        if (gDBCloseObjectProc != nullptr) gDBCloseObjectProc(ocb);
        return 0;
      default:
        return 0;
    }
  }
  return 0;
}

int DBPassPartToExtension(tOCB* ocb, int16_t mode, int16_t partID, const void* data,
                          int32_t length, int32_t index, int16_t last) {
  auto* trans = ocb != nullptr ? static_cast<tDBTrans*>(ocb->transaction) : nullptr;
  if (trans == nullptr || trans->transID == 0) return kDBErrNoTrans;
  if (length < 0) return kDBErrRefused;
  std::string copy;
  if (partID == kDBPartEndHit) {
    data = nullptr;
    length = 0;
    last = 1;
  } else if (partID < 1000) {
    // Below 1000 a part must be in the accepted table; anything else is refused before the
    // extension sees it. Form values, from 1000 up, skip this check.
    if (std::find(std::begin(kClientParts), std::end(kClientParts), partID) ==
        std::end(kClientParts))
      return kDBErrRefused;
  } else if (mode == 0 && last != 0 && data != nullptr && length >= 2) {
    // The whole value of an update, from store order to host order.
    if (ocb->objType != kDBHitListType && length > kMaxDocumentValue) return kDBErrRefused;
    // The caller's bytes are constant, so the conversion needs a copy, which lives until the call
    // below has returned. Values in several pieces and other modes are passed on unconverted.
    copy.assign(static_cast<const char*>(data), size_t(length));
    auto* bytes = reinterpret_cast<uint8_t*>(copy.data());
    // The stored type has its high byte first: 00 05 is read as 5 and then written back in the
    // host's own order.
    const uint16_t type = uint16_t((bytes[0] << 8) | bytes[1]);
    std::memcpy(bytes, &type, 2);
    QVToLocalFormData(type, bytes + 2, uint32_t(length - 2));
    data = bytes;
  }
  return DBHandlePartCall(trans->ext, trans->transID, partID, length == 0 ? nullptr : data,
                          length, last, index, 0, mode);
}

int DBGetHitItem(tOCB* ocb, int32_t index, tItemRec* item) {
  tDBHitList* list = DBHitListOf(ocb);
  if (list == nullptr) return kDBErrNoTrans;
  // Just the two link kinds can be turned into an item; unique ids carry no link or type.
  if (list->entryKind != 1 && list->entryKind != 2) return kErrNoSuchHit;
  const uint8_t* entry = HitEntry(list, index);
  if (entry == nullptr) return kErrNoSuchHit;
  item->Clear();
  const tDiskLink link = tDiskLink::Decode(entry);
  uint16_t type = 0;
  std::memcpy(&type, entry + 38, 2);
  uint8_t name[32] = {0};
  name[0] = std::min<uint8_t>(link.name[0], 31);
  std::memcpy(name + 1, link.name + 1, name[0]);
  item->SetName(name);
  item->SetObjType(type);
  item->SetLink(link);
  return 0;
}

int DBGetObjRights(tOCB* ocb, int32_t index, uint32_t* rights) {
  tDBHitList* list = DBHitListOf(ocb);
  if (list == nullptr) return kDBErrNoTrans;
  // Entries of unique ids have no rights field, so offset 40 would fall inside id bytes or past
  // the entry.
  const uint8_t* entry = list->entryKind == 3 ? nullptr : HitEntry(list, index);
  if (entry == nullptr) return kErrNoSuchHit;
  std::memcpy(rights, entry + 40, 4);
  return 0;
}

void DBAppendWhereStr(tOCB* ocb, int32_t index, uint8_t* text) {
  tDBHitList* list = DBHitListOf(ocb);
  if (list == nullptr || list->transID == 0 || list->entryKind == 3) return;
  const uint8_t* entry = HitEntry(list, index);
  if (entry == nullptr) return;
  tDBParamBlock block;
  DBPrepareBlock(list->ext, list->transID, kDBSelHitInfo, &block);
  std::memcpy(&block.area.hitInfo.hitKey, entry + 44, 4);
  DBCall(list->ext, &block);
  if (block.rc != 0) return;
  const uint8_t* where = block.area.hitInfo.text;
  // The text is length-prefixed and is kept to 200 characters, so its buffer needs 201 bytes. With
  // 190 characters present and a location of 30, 10 are added; with 200 present nothing is.
  const int32_t n = std::min<int32_t>({where[0], kMaxLocation, kMaxLocation - text[0]});
  if (n <= 0) return;
  std::memcpy(text + 1 + text[0], where + 1, size_t(n));
  text[0] = uint8_t(text[0] + n);
}

int32_t DBGetPathComp(tOCB* ocb, int32_t index, uint8_t* out, int32_t room) {
  tDBHitList* list = DBHitListOf(ocb);
  if (list == nullptr || list->transID == 0 || list->entryKind == 3 || room <= 0) return 0;
  const uint8_t* entry = HitEntry(list, index);
  if (entry == nullptr) return 0;
  uint32_t key = 0;
  std::memcpy(&key, entry + 44, 4);
  tDBParamBlock block;
  DBPrepareBlock(list->ext, list->transID, kDBSelPathComp, &block);
  block.area.pathComp.hitKey = int16_t(key);
  // The extension writes straight into the caller's buffer, so its contents may have changed even
  // when the result is 0.
  block.area.pathComp.buffer = out;
  block.area.pathComp.length = room;
  DBCall(list->ext, &block);
  // What the extension says it wrote counts only within the room it had.
  if (block.rc != 0 || block.area.pathComp.length < 0 || block.area.pathComp.length > room)
    return 0;
  return block.area.pathComp.length;
}

int DBOpenUID(tOCB* ocb, int32_t index) {
  tDBHitList* list = DBHitListOf(ocb);
  if (list == nullptr || list->transID == 0) return kDBErrNoTrans;
  if (list->entryKind != 3) return kErrNoSuchHit;
  const uint8_t* uid = HitEntry(list, index);
  if (uid == nullptr) return kErrNoSuchHit;
  tDBExtension* ext = list->ext;
  uint32_t transID = 0;
  int rc = DBNewTrans(ext, list->kind, list->transID, list->access, 0, &transID);
  if (rc != 0) return rc;
  rc = DBBeginTransCall(ext, transID, list->kind);
  // The unique id as a length word and its bytes.
  std::string part(2 + size_t(list->uidSize), '\0');
  const int16_t size = list->uidSize;
  // The part is the id's size in host order followed by the id, so a 16-byte id makes 18 bytes.
  std::memcpy(part.data(), &size, 2);
  std::memcpy(part.data() + 2, uid, size_t(size));
  if (rc == 0)
    rc = DBHandlePartCall(ext, transID, kDBPartUID, part.data(), int32_t(part.size()), 1, 0, 0, 0);
  if (rc == 0) rc = DBExecuteCall(ext, transID);
  tDBGetStatus status{};
  // The first id opened from this list names the list's own transaction as the one replaced. Later
  // ones name the transaction of the id opened before, which allows the extension to show
  // successive hits in one list.
  if (rc == 0) rc = DBGetStatusCall(ext, transID, list->kind, 0, list->startTransID, &status);
  if (rc != 0) {
    EndTrans(ext, transID);
    return rc;
  }
  list->startTransID = transID;
  tOCB* made = nullptr;
  rc = StartDBHitList(ext, transID, status, 0, ocb->parent, 0, 0, &made);
  if (rc != 0) EndTrans(ext, transID);
  return rc;
}

void DBEndHitList(tOCB* ocb) {
  tDBHitList* list = DBHitListOf(ocb);
  if (list == nullptr) return;
  // The object is detached before the transaction ends, so DBHitListOf no longer finds the list
  // while it is being torn down, and a second call does nothing.
  ocb->transaction = nullptr;
  DBEndTrans(list);
  delete list;
}
