/*
 * Creates, fills and closes objects for the client, and opens or deletes user records by name. A
 * create is gathered into one tCreate, which the container lookup and then the type rules may
 * rewrite (type, name, icon, container, flags) before ItemCreate uses it; the lookup must come
 * first because the form rules examine the container found. User records are reached through a
 * table of functions set from outside, and a missing open or delete function ends in a
 * not-implemented result. The install step registers the handlers and gives the store its
 * callbacks into the session.
 */
#include "server/requests/objcreate.h"

#include <algorithm>
#include <cstring>

#include "extensions/trans/dbhitlist.h"
#include "messaging/gateways/zelstatus.h"
#include "base/format/zqprintf.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/server/sysprofile.h"
#include "protocol/qvprecord.h"
#include "seams/messaging/calendarseam.h"
#include "seams/server/engineseam.h"
#include "server/session/findopen.h"
#include "server/login/loginprivs.h"
#include "server/session/reply.h"
#include "server/session/serviceloop.h"
#include "store/access/diskspace.h"
#include "store/admincfg/admincfg.h"
#include "store/chat/chat.h"
#include "store/docedit/docedit.h"
#include "store/docs/upload.h"
#include "store/io/openobj.h"
#include "store/itemops/itemops.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"
#include "store/retrieve/objdata.h"
#include "store/schema/schema.h"
#include "store/userobj/userobj.h"
#include "store/volumes/volumes.h"

namespace {

// Privilege bits the handlers test: privFlags bits 0-15 are the first allow word, bits 16-31
// the second; privFlags2 bits 0-15 the third (the bits the group form's fields 1401-1416 set).
constexpr uint32_t kPrivUserAdmin = 1u << 10;
constexpr uint32_t kPrivCreateConf = 1u << 11;
constexpr uint32_t kPrivUserInfo = 1u << 22;
constexpr uint32_t kPriv2CreateChat = 0x1000;
constexpr uint32_t kPriv2CreateConf7 = 0x4000;
constexpr uint32_t kPriv2CreateCalendar = 0x8000;

// Client kind of a gateway account.
constexpr int32_t kClientGateway = 4;

// Special container ids of request 13.
constexpr int16_t kContainerNone = 0;
constexpr int16_t kContainerHidden = 1;
// The hidden folders a create may be moved to.
constexpr int32_t kHiddenCalendar = 21;
constexpr int32_t kHiddenForms = 7;

// Access-word bits.
constexpr uint32_t kAccessCreate = 0x0008;
constexpr uint32_t kAccessCalendarRedirect = 0x0800;

// Create flags of ItemCreate this handler sets.
constexpr int32_t kFlagAlways = 0x01;
constexpr int32_t kFlagNewMark = 0x02;
constexpr int32_t kFlagExact = 0x04;
constexpr int32_t kFlagPosition = 0x10;

// The numeric field a sub-type 22 form gets, and its value type (16-bit).
constexpr uint16_t kFieldPending = 13801;
constexpr int16_t kValueShort = 7;

// Longest name of a new item.
constexpr uint8_t kCreateNameMax = 23;

// Request 8 to a chat, request 10 to a chat.
constexpr int16_t kChatOpData = 103;
constexpr int16_t kChatOpInsert = 101;

// The chat engine's insert, a file's data and fields of containers.
constexpr uint16_t kFirstFieldID = 1000;
// Data start of a file insert; a length past the record is damaged data.
constexpr int32_t kFileDataAt = 8;
constexpr int kCreateDamaged = 1007;

// The uses here test the function pointer for null before calling it, so requests can arrive
// before the table has been set.
tUserRecordServices gUserServices;

// Without a session the build is 0, which the version tests below treat as the oldest client.
uint32_t Build() { return sgd != nullptr ? sgd->clientBuild : 0; }
// With no session or no loaded privileges the word is 0, so the tests of its bits fail and the
// action is refused.
uint32_t PrivFlags() { return sgd != nullptr && sgd->privs != nullptr ? sgd->privs->privFlags : 0; }
uint32_t PrivFlags2() {
  return sgd != nullptr && sgd->privs != nullptr ? sgd->privs->privFlags2 : 0;
}

// Stores the low 16 bits in host order; memcpy lets the target sit at any alignment in the record.
void Put16(uint8_t* at, int32_t value) {
  const int16_t word = int16_t(value);
  std::memcpy(at, &word, sizeof word);
}

int Reply(int16_t code, const uint8_t* record) {
  return SendReply(sgd != nullptr ? sgd->qvpLink : 0, code, record);
}

bool IsDocumentType(int32_t type) {
  switch (type) {
    case kObjConfItem: case kObjMessage: case kObjText: case kObjForm: case kObjFormDoc:
    case kObjMemForm: case kObjDocument: case kObjPermS: case kObjTempS:
      return true;
    default:
      return false;
  }
}

// A list-item kind: placed and counted as a folder-kind item of its container.
bool IsListItemKind(int32_t type) {
  // The range is tested first because the cast would turn a negative type into a huge unsigned
  // one.
  return type >= 0 && type < kObjTypeCount && ObjHasProp(uint32_t(type), kPropFolderKind);
}

// The name a form create gets when the request names none.
void DefaultName(uint8_t* name, const char* text) {
  // A name the client sent is kept. Names carry their length in byte 0 and no terminator: "New
  // Mail List" stores 13 and then its 13 characters.
  if (name[0] != 0) return;
  name[0] = uint8_t(std::min<size_t>(std::strlen(text), kCreateNameMax));
  std::memcpy(name + 1, text, name[0]);
}

int FindGateway(ConstStringPtr name) {
  // Without the service the answer is -1, the same as for an unknown name, so the create is not
  // stopped by the name check.
  return gUserServices.findGateway != nullptr ? gUserServices.findGateway(name) : -1;
}


// One create in progress.
struct tCreate {
  uint16_t type = 0;
  Str31 name = {0};
  // Sent back unchanged in the reply, where the client can match it to its request.
  int16_t clientRef = 0;
  uint16_t subtype = 0;
  int16_t icon = 0;
  // Points into the handler's local copy of the request, so it is valid only while doObjCreate
  // runs.
  const uint8_t* window = nullptr;
  int32_t position = 0;
  int16_t containerID = 0;
  int16_t hiddenKind = 0;
  int32_t flags = kFlagAlways;
  tOCB* container = nullptr;
  // True while the container is the open one the client named; a move to a hidden folder clears
  // it. The form rules use it to decide whether forms 105 and 106 may stay where they are.
  bool explicitContainer = false;
  // Set for form sub-type 22: the numeric field can be written only once the item exists, so
  // doObjCreate does it at the end.
  bool pendingField = false;
};

// Step 2: the container.
int FindContainer(tCreate& create) {
  // Success with a null container, so later steps have to test the pointer before using it.
  if (create.containerID == kContainerNone) return 0;
  if (create.containerID == kContainerHidden) {
    const int error = OpenHiddenOCB(create.hiddenKind, &create.container);
    // Cleared because SendCreateReply reads the container's ID from any pointer that is not null,
    // even after an error.
    if (error != 0) create.container = nullptr;
    return error;
  }
  create.container = FindOpen(create.containerID, nullptr);
  if (create.container == nullptr) return kCreateInvalidObjID;
  create.explicitContainer = true;
  create.flags |= kFlagExact;
  // A calendar the session may not create in can pass the new item on to the hidden calendar
  // folder. Access 0x0008 creates in place, 0x0800 without 0x0008 goes to hidden folder 21, and
  // neither bit is refused.
  if (IsCalendarFolder(create.container->subtype) != 0 &&
      (create.container->access & kAccessCreate) == 0) {
    if ((create.container->access & kAccessCalendarRedirect) == 0) return kCreateAccessDenied;
    create.containerID = kContainerHidden;
    create.hiddenKind = kHiddenCalendar;
    create.explicitContainer = false;
    const int error = OpenHiddenOCB(kHiddenCalendar, &create.container);
    if (error != 0) create.container = nullptr;
    return error;
  }
  return 0;
}

// The administrator's form documents: the icon and the name a new one gets (none: the client's;
// an empty name of form 88 would become string 7088, which the resources do not hold).
struct tAdminFormDoc {
  int16_t subtype;
  int16_t icon;
  const char* name;
};
constexpr tAdminFormDoc kAdminFormDocs[] = {
    {88, 23015, nullptr},           {104, 23007, nullptr},         {117, 23007, nullptr},
    {118, 23005, "New Mail List"}, {124, 23003, "New Priv Group"}, {126, 23001, "New Gateway"},
};

// Step 3 for forms (types 12, 17, 31, 32).
int FormRules(tCreate& create) {
  // Set up front because the switch below adds the flag in its default case only for form
  // documents, which would leave this type without it.
  if (create.type == kObjPermS) create.flags |= kFlagExact;
  int error = 0;
  for (const tAdminFormDoc& doc : kAdminFormDocs) {
    if (doc.subtype != create.subtype) continue;
    // Sub-types in the table need an administrator, whichever form type was requested; the refusal
    // is the code IsAdmin left in error.
    if (IsAdmin(&error) == 0) return error;
    create.type = kObjFormDoc;
    create.icon = doc.icon;
    if (doc.name != nullptr) DefaultName(create.name, doc.name);
    // Runs after the default name is filled in, so an unnamed gateway is checked as "New Gateway"
    // and refused if one of that name exists.
    if (doc.subtype == 126 && int16_t(FindGateway(create.name)) != -1) return kCreateNameInUse;
    create.flags |= kFlagExact;
    return 0;
  }
  bool exact = true;
  switch (create.subtype) {
    case 22:
      create.type = kObjFormDoc;
      create.pendingField = true;
      break;
    case 105: case 106:
      create.type = kObjFormDoc;
      // These forms stay only in a container the client named whose sub-type is 7. In other cases,
      // also when no container was named, they go to the hidden forms folder.
      if (!(create.explicitContainer && create.container != nullptr &&
            create.container->subtype == 7)) {
        create.explicitContainer = false;
        error = OpenHiddenOCB(kHiddenForms, &create.container);
        if (error != 0) {
          create.container = nullptr;
          return error;
        }
      }
      break;
    case 161: case 163:
      create.type = kObjForm;
      break;
    default:
      // No extension's query forms are known to this server: other forms stay as requested.
      exact = create.type == kObjFormDoc;
      break;
  }
  if (exact) create.flags |= kFlagExact;
  return 0;
}

// Step 3: the rules by object type. Answered: the user form answered the client itself.
int TypeRules(tCreate& create, bool* answered) {
  switch (create.type) {
    case kObjConf: {
      // Done before the rights are tested, so for these clients sub-type 28 decides both the
      // privilege needed and the item that is made.
      if (create.subtype == 21 && Build() <= 6080) create.subtype = 28;
      bool allowed = false;
      if (IsCalendarFolder(create.subtype) != 0) {
        allowed = (PrivFlags2() & kPriv2CreateCalendar) != 0;
      } else if (create.subtype == 7) {
        allowed = (PrivFlags2() & kPriv2CreateConf7) != 0;
      } else {
        // The three privileges do not stand in for one another: a session holding both privFlags2
        // bits still needs this one for an ordinary conference.
        allowed = (PrivFlags() & kPrivCreateConf) != 0;
      }
      return allowed ? 0 : kCreateAccessDenied;
    }
    case kObjChat:
      return (PrivFlags2() & kPriv2CreateChat) != 0 ? 0 : kCreateAccessDenied;
    case kObjUser: {
      const int32_t userClass = create.subtype == 107   ? kUserClassKind10
                                : create.subtype == 108 ? kUserClassKind8
                                                        : kUserClassRegular;
      // Creating a user opens a form instead of making an item. On success that form has answered
      // the client, so answered makes doObjCreate leave without a reply; on failure the usual
      // create reply carries the error.
      const int error =
          OpenCreateUser(kCloseOpCreateUser, userClass, 0, create.name, create.clientRef, 0);
      *answered = error == 0;
      return error;
    }
    case kObjForm: case kObjFormDoc: case kObjPermS: case kObjTempS:
      return FormRules(create);
    default:
      return 0;
  }
}

// A new conference of a kind with a directory entry gets it under its name; when the name
// cannot have one (a name another conference's entry holds), the conference goes again.
int NameConference(const tCreate& create, int32_t index) {
  // An unnamed conference, a kind without a directory entry or a create without a container has
  // nothing to enter and counts as success.
  if (create.name[0] == 0 || !ConfNameInDirectory(create.subtype) || create.container == nullptr)
    return 0;
  tItemRec item;
  // The entry is made from the item as stored, which is why the conference must exist before it
  // can be named.
  int error = ReadItem(*create.container->ofr, uint32_t(index), &item);
  if (error != 0) return error;
  // Read without testing sgd: the one caller, doObjCreate, has already returned when there is no
  // session.
  const uint8_t* groups = sgd->userRec != nullptr ? sgd->userRec->pgList : nullptr;
  error = NameNewObject(item, create.name, nullptr, groups);
  if (error != 0) {
    (void)DeleteMoveItem(index, create.container, kOpDeleteForGood, nullptr,
                         kDelMovNoRightsCheck | kDelMovKeepBackLink | kDelMovKeepCalendar, 0,
                         nullptr);
  }
  // The naming error is returned, not the result of the delete, so the client learns why its
  // conference is gone.
  return error;
}

// Serves success and failure alike. The record starts zeroed, so the container ID stays 0 when
// there is no container, and a failed create carries index -1.
int SendCreateReply(const tCreate& create, int result, int32_t index) {
  uint8_t reply[kReplyRecordSize] = {};
  Put16(reply, result);
  Put16(reply + 2, create.container != nullptr ? create.container->clientObjID : 0);
  Put16(reply + 4, create.clientRef);
  Put16(reply + 6, index);
  return Reply(kReqObjCreate, reply);
}

// The store's hooks for the session.
uint32_t SessionPrivFlags() { return PrivFlags(); }

int SessionIsAdmin() {
  int error = 0;
  return sgd != nullptr && IsAdmin(&error) != 0 ? 1 : 0;
}

int SessionMailboxLink(tOLink* link) {
  // Returns 0 and leaves *link untouched until the session has an open mailbox, so callers must
  // test the result before using the link.
  if (sgd == nullptr || sgd->mailbox == nullptr || sgd->mailbox->ofr == nullptr) return 0;
  *link = sgd->mailbox->ofr->link;
  return 1;
}

}  // namespace

// Replaces the whole table at once; a caller that wants to change one function must start from
// UserRecordServices().
void SetUserRecordServices(const tUserRecordServices& services) { gUserServices = services; }
const tUserRecordServices& UserRecordServices() { return gUserServices; }

int doObjCreate(const uint8_t* requestBytes, int16_t code) {
  (void)code;
  tReqData request;
  std::memcpy(request.bytes, requestBytes, kQVPRecordSize);
  tCreate create;
  create.type = request.bytes[0];
  // The cap keeps the name inside its field: 23 characters from byte 3 end at byte 25, just before
  // the client reference at 26.
  create.name[0] = std::min(request.bytes[2], kCreateNameMax);
  std::memcpy(create.name + 1, request.bytes + 3, create.name[0]);
  create.clientRef = request.S16(26);
  create.subtype = request.U16(28);
  create.icon = request.S16(30);
  create.position = request.S32(42);
  create.containerID = request.S16(46);
  create.hiddenKind = request.S16(48);
  // Without a session there is nobody to answer, so this returns without a reply.
  if (sgd == nullptr) return kCreateInvalidObjID;
  // Step 1: gateway accounts create nothing.
  int error = 0;
  if (sgd->userRec != nullptr && CRKind(*sgd->userRec) == kClientGateway)
    error = kCreateAccessDenied;
  // The type comes from one unsigned byte, so the upper bound is the only one to test.
  if (error == 0 && create.type >= kObjTypeCount) error = kCreateUnknownType;
  if (error == 0) error = FindContainer(create);
  if (error == 0) {
    bool answered = false;
    error = TypeRules(create, &answered);
    // The error is 0 whenever answered is set, and a second reply here would answer the same
    // request twice.
    if (answered) return 0;
  }
  const bool form = create.type == kObjForm || create.type == kObjFormDoc ||
                    create.type == kObjPermS || create.type == kObjTempS;
  int32_t index = -1;
  if (error == 0) {
    create.flags |= kFlagAlways;
    if (!IsListItemKind(create.type)) create.flags |= kFlagNewMark;
    tItemRec placed;
    placed.Clear();
    const tItemRec* templateItem = nullptr;
    if (create.position != 0) {
      create.flags |= kFlagPosition;
      // The low half is the first coordinate and the high half the second: 0x00300050 gives 80 and
      // 48. Zero means no position was sent, so the item goes in without a template.
      placed.SetIconPos(int16_t(create.position & 0xFFFF), int16_t(create.position >> 16));
      templateItem = &placed;
    }
    if (form) create.window = request.bytes + 32;
    // The container goes in by address, so the steps below use the pointer as ItemCreate leaves
    // it.
    error = ItemCreate(create.type, create.name, create.icon, &create.container, &index, nullptr,
                       nullptr, create.subtype, create.window, templateItem, create.flags);
  }
  if (error == 0 && create.type == kObjConf) error = NameConference(create, index);
  // Also covers a conference that was made and then deleted because it could not be named, whose
  // index is no longer valid.
  if (error != 0) index = -1;
  if (error == 0) ++UsageOf(sgd).creates;
  // The reply, then the new item's entry in the listing.
  int sent = SendCreateReply(create, error, index);
  // The listing entry is sent only if the reply went out, since it refers to the index the reply
  // announced.
  if (error == 0 && sent == 0 && create.container != nullptr) {
    const int32_t options =
        IsListItemKind(create.type) && create.subtype == 0 ? kSendItemNoComputed : 0;
    sent = SendItemData(create.container->clientObjID, index, create.container, options);
  }
  // Step 6: the pending numeric field through the container's current item.
  if (error == 0 && create.pendingField && create.container != nullptr) {
    // Written even when a send above failed, because the item exists by then. The link is built
    // from the container's current item, so that must still be the new one at this point.
    tOLink link;
    MakeOLink(create.container->item.Link(), create.container->item.ObjType(), &link);
    (void)WriteNumericField(create.container, index, link, kFieldPending, 1, kValueShort);
  }
  return sent;
}

// Handles two request codes: plain object data, which a chat alone accepts, and inserts, whose
// treatment depends on the type of the open object.
int doObjInsert(const uint8_t* requestBytes, int16_t code) {
  tReqData request;
  std::memcpy(request.bytes, requestBytes, kQVPRecordSize);
  const int16_t objID = request.S16(0);
  const uint16_t dataType = request.U16(2);
  const int16_t index = request.S16(4);
  if (dbg >= 4) ZQprintf("Insert obj %d data %d\n", int(objID), int(dataType));
  uint8_t reply[kReplyRecordSize] = {};
  // Filled in before the lookup so that the error replies below also name the object and index.
  Put16(reply + 2, objID);
  Put16(reply + 4, index);
  int32_t where = kFoundInOpenList;
  tOCB* ocb = FindOpen(objID, &where);
  if (ocb == nullptr) {
    Put16(reply, kCreateInvalidObjID);
    return Reply(kReqObjInsert, reply);
  }
  if (code == kReqObjInsertData) {
    // Object data: only a chat takes it, without a reply.
    if (ocb->objType != kObjChat) return kCreateUnknownRequest;
    (void)SendChatOp(ocb, kChatOpData, requestBytes);
    return 0;
  }
  if (Build() < 2400) {
    // The old length word: the count in wire byte 6, the last-block mark in wire byte 7, which
    // the unpacking left in the host-order word as its high and low byte.
    const uint16_t old = request.U16(6);
    // Count 120 with the last mark 1 arrives as 0x7801 and becomes 0x8078: the length in the low
    // 15 bits and the last-block mark in the top bit, the form the code below reads.
    const uint8_t count = uint8_t(old >> 8), last = uint8_t(old & 0xFF);
    request.SetU16(6, uint16_t(count | (last != 0 ? 0x8000 : 0)));
  }
  int error = 0;
  switch (ocb->objType) {
    case kObjDeskTop: case kObjConf: case kObjFolder:
      // In a container, numbers below 1000 are not fields and are refused; the rest go to
      // InsertDoc.
      error = dataType < kFirstFieldID ? kCreateNotImplemented : InsertDoc(request.bytes, ocb);
      break;
    case kObjFile: case kObjQVF: {
      if (sgd != nullptr) sgd->receiveAgain = 1;
      const uint16_t word = request.U16(6);
      const int32_t length = word & 0x7FFF;
      // Fifteen bits can claim up to 32767 bytes, so the length must be tested before the data is
      // read, or the insert would run past the end of the record.
      if (length > kQVPRecordSize - kFileDataAt) {
        error = kCreateDamaged;  // more bytes than the record carries
        break;
      }
      // Tells the insert which list the object was found in; it gets the OCB by address along with
      // it.
      const int32_t list = where == kFoundInOpenList ? kCloseListOpen : kCloseListQueue;
      error = InsertFileGathered(request.bytes + kFileDataAt, length,
                                 (word & 0x8000) != 0 ? 1 : 0, int16_t(dataType), &ocb, list);
      // An accepted block is not answered; only a failure gets a reply.
      if (error == 0) return 0;
      break;
    }
    case kObjChat:
      error = SendChatOp(ocb, kChatOpInsert, requestBytes);
      break;
    case kObjSearch: {
      // The data goes to the hit list's extension as an insert.
      const uint16_t word = request.U16(6);
      // A length that is too long is cut to what the record holds, where the file case above
      // refuses it.
      const int32_t length = std::min<int32_t>(word & 0x7FFF, kQVPRecordSize - kFileDataAt);
      error = DBPassPartToExtension(ocb, 1, int16_t(dataType), request.bytes + kFileDataAt, length,
                                    index, 0);
      break;
    }
    default:
      error = IsDocumentType(ocb->objType) ? InsertDoc(request.bytes, ocb) : kCreateNotWritable;
      break;
  }
  Put16(reply, error);
  return Reply(kReqObjInsert, reply);
}

// Refuses inserts into an open memory form and passes the rest on unchanged. An unknown object ID
// also goes on, so doObjInsert gives its usual error reply.
int doPreLoginObjInsert(const uint8_t* requestBytes, int16_t code) {
  tReqData request;
  std::memcpy(request.bytes, requestBytes, kQVPRecordSize);
  const int16_t objID = request.S16(0);
  tOCB* ocb = FindOpen(objID, nullptr);
  if (ocb == nullptr || ocb->objType != kObjMemForm) return doObjInsert(requestBytes, code);
  uint8_t reply[kReplyRecordSize] = {};
  Put16(reply, kCreateAccessDenied);
  Put16(reply + 2, objID);
  Put16(reply + 4, request.S16(4));
  return Reply(kReqObjInsert, reply);
}

int doObjClose(const uint8_t* requestBytes, int16_t code) {
  (void)code;
  tReqData request;
  std::memcpy(request.bytes, requestBytes, kQVPRecordSize);
  const int16_t objID = request.S16(0);
  int32_t option = request.bytes[2];
  if (dbg >= 4) ZQprintf("Close object %d\n", int(objID));
  uint8_t reply[kReplyRecordSize] = {};
  int32_t where = kFoundInOpenList;
  tOCB* ocb = FindOpen(objID, &where);
  // An ID that is not among the open objects is tried as a ZEL object, and that call's result is
  // the reply; the object ID field stays 0 here.
  if (ocb == nullptr) {
    Put16(reply, CloseZELObject(objID));
    return Reply(kReqObjClose, reply);
  }
  // For clients below build 1700 the option byte is ignored and the close saves.
  if (Build() < 1700) option = kCloseSave;
  const int32_t list = where == kFoundInOpenList ? kCloseListOpen : kCloseListQueue;
  // The OCB must not be used after this call, so the reply takes the ID from the request.
  const int result = CloseOCB(ocb, list, 1, option, 0);
  // Counts close attempts on objects that were found, including those whose close returned an
  // error.
  if (sgd != nullptr) ++UsageOf(sgd).closes;
  Put16(reply, result);
  Put16(reply + 2, objID);
  return Reply(kReqObjClose, reply);
}

int OpenCreateUser(int32_t closeOp, int32_t userClass, int32_t dirID, ConstStringPtr name,
                   int16_t clientRef, int32_t skipPrivCheck) {
  // Either privilege bit is enough. Skipping this check does not skip the administrator test
  // below, which a create still has to pass.
  if (skipPrivCheck == 0 && (PrivFlags() & (kPrivUserAdmin | kPrivUserInfo)) == 0)
    return kCreateAccessDenied;
  int32_t error = 0;
  if (OrgDirOp(&error) == 0) return error;
  // Static, so one pair of buffers serves every call. They are cleared first to keep the last
  // user's data out, and a second call overwrites what the first one passed on.
  static uint8_t profile[kNewUserProfileSize];
  static tClientRec client;
  std::memset(profile, 0, sizeof profile);
  std::memset(&client, 0, sizeof client);
  if (closeOp == kCloseOpCreateUser) {
    int code = 0;
    if (IsAdmin(&code) == 0) return code;
    // Space matters only for a create, which adds a record; opening an existing user skips this
    // test and the administrator test.
    if (NoSpace(GetUserVol(nullptr, 0), &code) != 0) return code;
    client.kind = uint16_t(userClass & 0xFF);
  }
  // Tested after the rights, so a session without them gets its refusal whether or not the service
  // is there.
  if (gUserServices.openUserData == nullptr) return kCreateNotImplemented;
  return gUserServices.openUserData(dirID, name, closeOp, &client, profile, clientRef,
                                    kUserFormFilter);
}

int OpenUser(int32_t closeOp, int32_t dirID, ConstStringPtr name, int16_t clientRef,
             int32_t skipPrivCheck) {
  return OpenCreateUser(closeOp, kUserClassRegular, dirID, name, clientRef, skipPrivCheck);
}

namespace {

// The user a user-record request names: the directory id at 8 and the name at 12.
void RequestedUserName(const tReqData& request, uint8_t* name) {
  // At most 31 characters, which with the length byte fill the 32 bytes of a Str31.
  name[0] = std::min<uint8_t>(request.bytes[12], 31);
  std::memcpy(name + 1, request.bytes + 13, name[0]);
}

}  // namespace

int doObjOpenBySpec(const uint8_t* requestBytes, int16_t code) {
  (void)code;
  tReqData request;
  std::memcpy(request.bytes, requestBytes, kQVPRecordSize);
  const int16_t clientRef = request.S16(6);
  Str31 name = {0};
  RequestedUserName(request, name);
  int error = kCreateNotImplemented;
  // The low byte of the first word is the object type. Users are the one type handled; others keep
  // the not-implemented result.
  if ((request.U16(0) & 0xFF) == kObjUser) {
    error = OpenUser(kCloseOpOpenUser, request.S32(8), name, clientRef, 0);
    // The opened user form answers the client itself, so only a failure reaches the reply below.
    if (error == 0) return 0;
  }
  uint8_t reply[kReplyRecordSize] = {};
  Put16(reply, error);
  Put16(reply + 6, clientRef);
  return Reply(kReqOpenBySpec, reply);
}

int doObjDelBySpec(const uint8_t* requestBytes, int16_t code) {
  (void)code;
  tReqData request;
  std::memcpy(request.bytes, requestBytes, kQVPRecordSize);
  const int16_t clientRef = request.S16(6);
  Str31 name = {0};
  RequestedUserName(request, name);
  int error = kCreateNotImplemented;
  // Unlike the open request, a delete is answered on success too, and its reply carries the client
  // reference at 2 instead of 6.
  if ((request.U16(0) & 0xFF) == kObjUser)
    error = gUserServices.delUser != nullptr ? gUserServices.delUser(request.S32(8), name)
                                             : kCreateNotImplemented;
  uint8_t reply[kReplyRecordSize] = {};
  Put16(reply, error);
  Put16(reply + 2, clientRef);
  return Reply(kReqDelBySpec, reply);
}

void InstallObjCreate() {
  // Starts from the table in force and changes three hooks, so services installed earlier by
  // others are kept.
  tObjServices services = ObjServices();
  services.privFlags = SessionPrivFlags;
  services.isAdmin = SessionIsAdmin;
  services.mailboxLink = SessionMailboxLink;
  SetObjServices(services);
  (void)SetRequestHandler(kReqObjCreate, doObjCreate);
  (void)SetRequestHandler(kReqObjInsert, doObjInsert);
  (void)SetRequestHandler(kReqObjInsertData, doObjInsert);
  (void)SetRequestHandler(kReqObjClose, doObjClose);
  (void)SetRequestHandler(kReqOpenBySpec, doObjOpenBySpec);
  (void)SetRequestHandler(kReqDelBySpec, doObjDelBySpec);
}
