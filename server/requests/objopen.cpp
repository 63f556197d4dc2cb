#include "server/requests/objopen.h"

#include <algorithm>
#include <cstring>

#include "base/format/zqprintf.h"
#include "messaging/calendar/calops.h"
#include "poadmin/buttons/buttons.h"
#include "poadmin/usercfg/usercfg.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/report.h"
#include "postoffice/stats/statsfiles.h"
#include "postoffice/stats/statslog.h"
#include "protocol/qvprecord.h"
#include "seams/extensions/extensionseam.h"
#include "seams/server/engineseam.h"
#include "server/requests/changeservices.h"
#include "server/session/findopen.h"
#include "server/login/autoreg.h"
#include "server/login/loginprivs.h"
#include "server/session/reply.h"
#include "server/retrieval/retrctl.h"
#include "server/retrieval/retrstream.h"
#include "server/session/serviceloop.h"
#include "store/access/access.h"
#include "store/access/diskspace.h"
#include "store/access/singlewriter.h"
#include "store/chat/chat.h"
#include "store/io/openobj.h"
#include "store/io/qvmem.h"
#include "store/itemupd/itemupd.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/formdata.h"
#include "store/record/objtypes.h"
#include "store/retrieve/retrieval.h"
#include "store/scan/searchfilter.h"
#include "store/lookup/lookup.h"
#include "store/memform/memform.h"
#include "store/userobj/userobj.h"
#include "zqfile/file/zqfiletypes.h"

namespace {

constexpr int kErrFileMissing = 4105;
constexpr int kErrAccessDenied = 1030;
constexpr int kErrUnknownType = 1014;

// Special object ids of requests 7 and 63.
constexpr int32_t kIdTypedFolder = 1;
constexpr int32_t kIdCurrentUser = 3;
constexpr int32_t kIdConfInfo = 4;
// Request 63: where its keyword text starts (length-prefixed); the thread-scan bit of its scan
// word and the results of a scan that found nothing.
constexpr size_t kKeywordsAt = 14;
constexpr uint16_t kScanThread = 0x20;
constexpr int kErrNoMoreItems = 1020;
constexpr int kErrEndOfThread = 1062;
constexpr int32_t kIdCmdLineInfo = 5;
constexpr int32_t kIdPrivateChat = 7;
constexpr int32_t kIdSysInfo = 8;
constexpr int32_t kIdUserCfg = -8;
constexpr int32_t kIdMemForm = -7;
constexpr int32_t kIdRemGWAdmin = -4;
// The memory forms of object id -7: registration, password, and the last number that is no
// new document.
constexpr int32_t kFormAutoReg = 110;
constexpr int32_t kFormPassword = 139;
constexpr int32_t kMemFormLast = 128;
// Allow-word bits (privFlags) of the user's configuration form and of the password form.
constexpr uint32_t kPrivUserCfg = 1u << 26;
constexpr uint32_t kPrivPasswordForm = 1u << 24;
// Not an error: the lookup answered the client itself, no open reply follows.
constexpr int kOpenAnswered = -1;
// The monitor and statistics event of an open of another user's desktop.
constexpr int32_t kEventOpenUserDesktop = 33;
// The longest user name request 61 carries (the rest of its 36 bytes).
constexpr size_t kUserNameMax = 31;
constexpr int32_t kIdPrefs = 6;
constexpr int32_t kIdSearchForm = 9;
// Not an error: the open goes again from the store open on a new target.
constexpr int kOpenRestart = -2;
// The form of the access lists and rules folders.
constexpr uint16_t kFormAccessList = 103;

// Form numbers.
constexpr uint16_t kFormPrefs = 127;
constexpr uint16_t kFormSearch = 8000;
constexpr uint16_t kFormNew = 105;
// The server-control form, its privilege (allow word at 4), the write access it needs and the
// open's result without that privilege.
constexpr uint16_t kFormServerControl = 58;
constexpr uint32_t kPrivServerControl = 0x80;
constexpr uint32_t kAccessFormWrite = 0x20;
constexpr int kServerControlReadOnly = 1;
constexpr uint16_t kFormOldNew = 97;

constexpr uint32_t kDefaultAccess = 0x15f00;
constexpr uint32_t kAttrAccessMask = 0x1df80;
constexpr uint32_t kAccessItemOfContainer = 0x80000;
constexpr uint32_t kAccessRead = 0x200;
constexpr uint32_t kAccessCalendarRead = 0x200000;
constexpr uint32_t kAccessMessageRead = 0x1000;
constexpr uint32_t kAccessDownload = 0x4000;
constexpr uint32_t kAccessFormDoc = 0x20000;
constexpr uint32_t kAccessWrite = 0x40;
// Chats: the private-chat privilege (allow word at 4), the stored-chat privilege (allow word at
// 30) and the first client build that knows chats.
constexpr uint32_t kPrivPrivateChat = 0x20;
constexpr uint32_t kPriv2StoredChat = 0x40;
constexpr uint32_t kBuildChats = 1560;

// Where the type-dependent figures start in the 36-byte body.
constexpr size_t kInfoAt = 8;

bool IsDocumentKind(int32_t type) {
  switch (type) {
    case kObjConfItem: case kObjMessage: case kObjText: case kObjForm: case kObjFormDoc:
    case kObjMemForm: case kObjDocument: case kObjPermS: case kObjTempS: case kObjDirSync:
    case kObjSiteSync: case kObjChat:
      return true;
    default:
      return false;
  }
}

bool IsFileKind(int32_t type) { return type == kObjFile || type == kObjQVF; }

void Put16(uint8_t* at, uint16_t value) { std::memcpy(at, &value, sizeof value); }
void Put32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

// One open in progress.
struct tOpen {
  int16_t code = 0;
  int16_t clientRef = 0;
  int32_t objID = 0;
  int32_t index = -1;
  uint16_t attrs = 0;
  uint16_t scan = 0;
  const uint8_t* keywords = nullptr;  // request 63: the keyword text of a scan
  int32_t keywordLength = 0;
  tOLink link{};
  tOCB* container = nullptr;
  bool closeContainer = false;
  int32_t kind = 0;  // 0 open, 1 open or create, 2 create
  int32_t accessMode = fsReadWrite;
  int32_t setAccessFlag = 0;
  uint32_t access = kDefaultAccess;
  int32_t openFlags = 0;
  uint16_t subtype = 0;
  uint16_t formNumber = 0;
  int warning = 0;
  tOCB* ocb = nullptr;
  uint8_t body[36] = {};  // the open reply's 36 bytes
  bool button = false;    // the target came from a form button
  Str63 title = {0};      // the title a form button gave
  tOCB* invitation = nullptr;  // the Invite object the chat was reached through
  // Request 68: the query's records (with search terms when queryTerms) and the two retrieval
  // parameters the query carries (fields 1007 and 1012): where the retrieval ends.
  const uint8_t* query = nullptr;
  uint16_t queryLength = 0;
  bool queryTerms = false;
  int16_t endPart = 0;
  int16_t endValue = 0;
};

uint32_t Build() { return sgd != nullptr ? sgd->clientBuild : 0; }

// Request 52 and object id 3: a well-known object of a user (by the directory ID when given, by
// name or user ID, or of the source object's user). Sets *answered when the lookup answered the
// client itself.
int FindByUser(tOpen& open, int32_t objectID, ConstStringPtr name, uint32_t clientID,
               int32_t kind, tOCB* source, bool* answered) {
  tUserObjResult result;
  result.handled = 1;
  result.clientRef = open.clientRef;
  int32_t index = open.index;
  const int error =
      FindUserObject(&open.link, objectID, &index, source, name, clientID, kind, &result);
  if (error != 0) return error;
  if (result.handled != 0) {
    *answered = true;
    return 0;
  }
  open.index = index;
  open.kind = result.mayCreate != 0 ? 1 : 0;
  open.setAccessFlag = result.owner;
  open.openFlags = result.openFlags;
  // A missing resume is reported as such.
  if (kind == kUserObjResume || kind == kUserObjResumeOnly) open.openFlags |= 4;
  if (result.typedKind != 0) open.subtype = uint16_t(result.typedKind);
  if (result.opened != nullptr) {
    open.container = result.opened;
    open.closeContainer = true;
  }
  return 0;
}

// Request 61: the desktop of the user named in the request, for an administrator of that user.
int FindUserDesktopTarget(tOpen& open, ConstStringPtr userName) {
  int error = 0;
  if (AdminOK(&error, userName) == 0) return error;
  error = FindUserDeskTop(userName, &open.link);
  if (error != 0) return error;
  open.index = -1;
  MonitorLog(kEventOpenUserDesktop, userName);
  if (Stats.events[kEventOpenUserDesktop] != 0) StatsLog(kEventOpenUserDesktop, "%#s", userName);
  return 0;
}

// The type-dependent figures of the reply and the type it reports.
void FillInfo(tOpen& open) {
  tOCB* ocb = open.ocb;
  uint8_t* b = open.body + kInfoAt;
  int32_t reported = ocb->objType;
  const uint32_t build = Build();
  uint16_t charset = 0;
  if (IsListingType(ocb->objType)) {
    const tDirHeader& dir = *ocb->ofr->Dir();
    if (ocb->objType == kObjConf && sgd != nullptr && sgd->mailbox != nullptr &&
        sgd->mailbox->ofr == ocb->ofr && build >= 1675)
      reported = kObjMailBox;
    if (ocb->objType == kObjEF && build < 2600) reported = kObjFolder;
    const uint16_t lists = dir.U16(12), docs = dir.U16(14), deadLists = dir.U16(16),
                   deadDocs = dir.U16(18);
    Put16(b + 0, uint16_t(lists - deadLists));
    Put16(b + 2, uint16_t(docs - deadDocs));
    std::memcpy(b + 4, dir.bytes + 550, 8);
    uint16_t view = dir.U16(558);
    if (build < 1550) {
      view &= uint16_t(~0x8800u);
      auto cap = [&](int shift) {
        const uint16_t field = uint16_t((view >> shift) & 7);
        if (field > 2) view = uint16_t((view & ~(7u << shift)) | (2u << shift));
      };
      cap(12);
      cap(8);
    } else if (ocb->objType == kObjConf && (ocb->access & kAccessWrite) == 0 && sgd != nullptr) {
      const uint16_t order = (sgd->userPrefs.listOrder & 1) != 0 ? 0x8800 : 0;
      view = uint16_t((view & ~0x8800u) | order);
    }
    Put16(b + 12, view);
    Put16(b + 14, 0);
    Put16(b + 16, uint16_t(deadLists + deadDocs));
    SetRetrievalDirection(ocb->objType, ocb, ocb->openAttrs);
    if (ocb->objType == kObjConf && open.subtype == 28 && build <= 6080) open.subtype = 21;
    // Who has a conference open: every client open but the user's mailbox and calendar.
    if (ocb->objType == kObjConf && reported != kObjMailBox &&
        !(sgd != nullptr && sgd->mailbox != nullptr && sgd->mailbox->ofr == ocb->ofr) &&
        IsMyCalendar(ocb->ofr->link.link.volume, ocb->ofr->link.link.dirID) == 0)
      (void)AddMeToPresence(ocb);
  } else if (IsDocumentKind(ocb->objType) && ocb->objType != kObjChat) {
    const tDocHeader& doc = *ocb->ofr->Doc();
    if (reported == kObjMemForm || reported == kObjPermS || reported == kObjTempS)
      reported = kObjFormDoc;
    if (reported == kObjDirSync || reported == kObjSiteSync) reported = kObjMessage;
    if (reported == kObjFormDoc && build < 1672) reported = kObjForm;
    if (reported == kObjDocument && build < 1915) reported = kObjText;
    Put16(b + 0, uint16_t(doc.U16(214) + doc.U16(216) + doc.U16(264)));
    uint16_t form = open.formNumber;
    if (((open.openFlags & 4) != 0) && form == 0 && build >= 2495)
      form = build >= 7148 ? kFormNew : kFormOldNew;
    Put16(b + 2, form);
    uint32_t size = doc.U32(220);
    if (build >= 1673) size += doc.U32(230);
    if (build >= 5574)
      size += doc.U32(314);
    else
      size += doc.U16(260);
    Put32(b + 4, size);
    uint16_t count = doc.U16(224);
    if (build >= 5574) count = uint16_t(count - doc.U16(318));
    Put16(b + 8, count);
    std::memcpy(b + 10, doc.bytes + 234, 8);
    b[18] = doc.bytes[242];
    charset = doc.Charset();
    if ((ocb->objType == kObjFormDoc || ocb->objType == kObjPermS || ocb->objType == kObjTempS) &&
        open.formNumber != kFormSearch && open.formNumber != kFormServerControl && form != kFormNew)
      ocb->access |= kAccessFormDoc;
    if (ocb->objType == kObjText) ocb->access &= ~kAccessWrite;
  } else if (IsFileKind(ocb->objType)) {
    reported = kObjFile;
    ocb->engineFlags |= kEngIsFile;
    if (ocb->fileState == 0) ocb->fileState = 43;
  } else if (ocb->objType == kObjDirList || ocb->objType == kObjUL) {
    // nothing further
  } else if (ocb->objType == kObjChat) {
    charset = ocb->ofr->Doc()->Charset();
  } else {
    Report("DoObjOpen: Unknown ObjType");
  }
  if (charset == 0 && sgd != nullptr) charset = sgd->charset;
  open.body[2] = uint8_t(reported);
  open.body[3] = uint8_t(open.subtype);
  Put32(open.body + 30, ocb->access);
  Put16(open.body + 34, charset);
}

// Sends the reply of the open: code 7 (or 62) with the 36-byte body, codes 63 and 68 with the
// 8-byte head first.
int SendOpenReply(tOpen& open, int16_t result, int16_t replyCode) {
  uint8_t reply[kReplyRecordSize] = {};
  Put16(open.body, uint16_t(result));
  if (replyCode == kReqObjOpenSpecial || replyCode == kReqOpenSearch) {
    Put16(reply, uint16_t(result));
    Put16(reply + 2, uint16_t(open.index));
    const int16_t containerID = open.container != nullptr ? int16_t(open.container->clientObjID)
                                                          : int16_t(-1);
    Put16(reply + 4, uint16_t(containerID));
    if (result == 0 || result == open.warning) std::memcpy(reply + 10, open.body + 2, 34);
  } else if (result == 0 || result == open.warning) {
    std::memcpy(reply, open.body, sizeof open.body);
  } else {
    Put16(reply, uint16_t(result));
  }
  return SendReply(sgd != nullptr ? sgd->qvpLink : 0, replyCode, reply);
}

// A press of button open.index of the form open.container (form ID 0: the form's own): the
// target becomes the object the button names. kOpenAnswered when the button answered the client
// itself; 1068 when it did its work and there is nothing to open.
int PressButton(tOpen& open, uint16_t formID) {
  tOCB* form = open.container;
  int32_t index = open.index;
  int32_t flags = open.openFlags;
  tButtonResult result;
  const int error = DoButton(&form, &index, formID, &flags, open.clientRef, &result);
  if (result.answered != 0) {
    if (result.opened != nullptr) (void)CloseObj(result.opened, kCloseListNone);
    return kOpenAnswered;
  }
  if (error != 0) {
    if (result.opened != nullptr) (void)CloseObj(result.opened, kCloseListNone);
    return error;
  }
  open.button = true;
  open.link = result.link;
  open.openFlags = flags;
  open.setAccessFlag = result.owner;
  open.kind = result.mayCreate != 0 ? 1 : 0;
  if (ObjHasProp(uint32_t(result.link.type), kPropContainer))
    open.subtype = uint16_t(result.formClass);
  else
    open.formNumber = uint16_t(result.formClass);
  std::memcpy(open.title, result.title, size_t(result.title[0]) + 1);
  if (result.openAsChild != 0) {
    open.container = form;
    open.index = index;
    open.closeContainer = result.opened != nullptr;
  } else {
    if (result.opened != nullptr) (void)CloseObj(result.opened, kCloseListNone);
    open.container = nullptr;
    open.index = -1;
  }
  return 0;
}

bool IsFormObject(int32_t type) {
  return type == kObjACL || type == kObjForm || type == kObjFormDoc || type == kObjMemForm;
}

// Request 63 with the scan attribute: the item found by scanning the client's open object (or
// the container it shows) with the query and filter flags and the keywords; the end of a thread
// scan is 1062.
int ScanTarget(tOpen& open) {
  tSpecialRequest query;
  query.queryFlags = open.attrs;
  query.filterFlags = open.scan;
  query.keywords = open.keywords;
  query.keywordLength = open.keywordLength;
  int32_t index = open.index, value = 0, flags = 0;
  tOCB* container = nullptr;
  uint32_t access = open.access;
  const int error = FindSpecial(open.objID, &index, &value, kSpecialFilterQuery, query,
                                &open.link, &container, &access, &flags, nullptr);
  if (error == kErrNoMoreItems && (open.scan & kScanThread) != 0) return kErrEndOfThread;
  if (error != 0) return error;
  open.openFlags = flags & kSpecialResume;
  open.closeContainer = (flags & kSpecialOpened) != 0;
  open.container = container;
  open.index = index;
  open.access = access;
  return 0;
}

uint32_t PrivFlags() { return sgd != nullptr && sgd->privs != nullptr ? sgd->privs->privFlags : 0; }

// Object id -7: a memory form whose form number is the item index. The registration form (110)
// only while the session may register, the password form (139) with its privilege; 0 and the
// numbers above 128 are new in-memory documents (a message for 0, a form above 128); the other
// numbers up to 128 are no form of this kind (1017).
int MemFormTarget(tOpen& open) {
  const int32_t number = open.index;
  if (number == kFormAutoReg) {
    int16_t clientClass = 0;
    const int error = OfferAutoReg(sgd, &clientClass);
    if (error != 0) return error;
  } else if (number == kFormPassword) {
    if ((PrivFlags() & kPrivPasswordForm) == 0) return kErrAccessDenied;
  } else if (number >= 1 && number <= kMemFormLast) {
    return kOpenNotImplemented;
  }
  MakeMemFormLink(&open.link);
  open.formNumber = uint16_t(number);
  open.setAccessFlag = 1;
  open.index = -1;
  if (number == 0 || (number > kMemFormLast && number != kFormPassword)) {
    open.link.type = number == 0 ? kObjMessage : kObjForm;
    open.kind = 2;
  }
  return 0;
}

// Step 2: the target of a request 7 or 63.
int FindTarget(tOpen& open) {
  switch (open.objID) {
    case kIdTypedFolder: {
      tOCB* container = nullptr;
      int32_t index = -1;
      const bool bare = sgd->clientKind == 8;
      const int error = FindTypedFolder(&open.link, nullptr, open.index, 1, &open.access,
                                        bare ? nullptr : &container, bare ? nullptr : &index,
                                        bare ? nullptr : &open.openFlags);
      if (error != 0) return error;
      // The calendar found or made is the user's own from now on.
      if (open.index == kTypedCalendar) StampCalendar(sgd->userProfile, &open.link);
      open.container = container;
      open.index = bare ? -1 : index;
      open.closeContainer = (open.openFlags & kOpenFlagCloseContainer) != 0;
      return 0;
    }
    case kIdCurrentUser: {
      tOCB* current = sgd->currentObjID != 0 ? FindOpen(sgd->currentObjID, nullptr) : nullptr;
      if (current == nullptr) return kOpenNoCurrent;
      bool answered = false;
      const int error = FindByUser(open, kIdCurrentUser, nullptr, 0, kUserObjResume, current,
                                   &answered);
      return error == 0 && answered ? kOpenAnswered : error;
    }
    case kIdPrefs:
      if (sgd->noProfile != 0) return kErrAccessDenied;
      open.formNumber = kFormPrefs;
      open.kind = 1;
      return MakeUserPrefsLink(&open.link);
    case kIdSearchForm:
      open.formNumber = kFormSearch;
      open.kind = 1;
      open.setAccessFlag = 1;
      return MakeSearchLink(&open.link);
    case kIdConfInfo:
      // The current conference's information document.
      open.kind = 1;
      open.setAccessFlag = 1;
      return FindConfInfo(&open.link);
    case kIdCmdLineInfo:
      // The command-line information object of the kind the index gives.
      return FindCLUIInfo(&open.link, open.index);
    case kIdPrivateChat:
      open.setAccessFlag = 1;
      MakePrivateChatLink(&open.link);
      return 0;
    case kIdSysInfo: {
      int error = 0;
      if (IsAdmin(&error) == 0) return error;
      MakeSysInfoLink(&open.link);
      // The item index chooses the listing: 1 to 3 the task rows of that kind, else the session
      // rows.
      if (open.index >= 1 && open.index <= 3) open.subtype = uint16_t(open.index);
      return 0;
    }
    case kIdUserCfg:
      if ((PrivFlags() & kPrivUserCfg) == 0 || sgd->userRec == nullptr) return kErrAccessDenied;
      CRtoUserCfgLink(*sgd->userRec, &open.link);
      open.formNumber = kUserCfgFormID;
      open.kind = 1;
      open.setAccessFlag = 1;
      return 0;
    case kIdMemForm:
      return MemFormTarget(open);
    case kIdRemGWAdmin: {
      // The extension answers the client itself; only its refusal is replied here.
      const int error = DBOpenRemGWAdminTrans();
      return error != 0 ? error : kOpenAnswered;
    }
    default:
      break;
  }
  if ((open.attrs & kAttrScan) != 0) return ScanTarget(open);
  uint32_t access = open.access;
  const int error = FindObjID(open.objID, &open.index, &open.link, &open.container, &access);
  // An index inside a form is a press of the form's button of that number.
  if (error == kErrUnknownType && open.container != nullptr &&
      IsFormObject(open.container->objType))
    return PressButton(open, 0);
  // An invitation opens the chat it names.
  if (error == kErrUnknownType && open.container != nullptr &&
      open.container->objType == kObjInvite) {
    tOCB* invitation = open.container;
    open.container = nullptr;
    open.closeContainer = false;
    open.index = -1;
    if (!InvitationTarget(invitation, &open.link, open.title)) return kErrUnknownType;
    open.invitation = invitation;
    return 0;
  }
  if (error != 0) return error;
  if (open.container != nullptr && open.container->objType == kObjSearch) open.access = access;
  return 0;
}

// Whether the records hold a term of a search query (fields 1013 to 1033).
bool HasSearchTerms(const uint8_t* records, int32_t length) {
  bool terms = false;
  (void)WalkFormFields(records, length, [&terms](const tFormField& field) {
    terms = terms || (field.fieldID >= kQueryAnd && field.fieldID <= kQueryName);
  });
  return terms;
}

// The target of an open query (request 68): the form buffer's length at 0, its end-of-data mark
// at 2 and the records from 4.
int OpenQueryTarget(const tReqData& request, tOpen& open) {
  if (request.U16(2) != 1) ZQprintf("OpenQuery: eof not 1\n");
  tSpecialRequest query;
  query.form = request.bytes + 4;
  query.formLength = std::min<int32_t>(request.U16(0), int32_t(kQVPRecordSize) - 4);
  int32_t index = -1, value = 0, flags = 0;
  tOCB* container = nullptr;
  uint32_t access = open.access;
  const int error = FindSpecial(0, &index, &value, kSpecialOpenQuery, query, &open.link,
                                &container, &access, &flags, nullptr);
  if (error != 0) return error;
  // The same records carry the retrieval's end and the search terms of the object's filter.
  tOpenQuery template_;
  if (ReadOpenQuery(query.form, query.formLength, &template_) == 0) {
    open.endPart = template_.field1007;
    open.endValue = template_.field1012;
  }
  open.query = query.form;
  open.queryLength = uint16_t(query.formLength);
  open.queryTerms = HasSearchTerms(query.form, query.formLength);
  open.openFlags = flags & kSpecialResume;
  open.closeContainer = (flags & kSpecialOpened) != 0;
  if (container != nullptr && container->ofr != nullptr && container->ofr->link == open.link) {
    // The query named the container itself: it is opened on its own.
    if (open.closeContainer) (void)CloseObj(container, kCloseListNone);
    open.closeContainer = false;
    container = nullptr;
    index = -1;
  }
  open.container = container;
  open.index = index;
  return 0;
}

int StoreOpen(tOpen& open) {
  while (true) {
    int32_t options = 0;
    const int32_t mode = (open.attrs >> 12) & 7;
    if (open.accessMode == fsReadWrite && Build() >= 1570 && sgd->cmdLineSession == 0 &&
        (open.attrs & kAttrSeparate) == 0 && mode != 5)
      options |= kOpenReturnExisting;
    int error = 0;
    if (open.kind == 0) {
      error = ObjOpen(&open.link, &open.ocb, open.accessMode, 0, options);
    } else if (open.kind == 1) {
      error = ObjOpenOrCreate(&open.link, &open.ocb, open.accessMode, open.formNumber, options);
    } else {
      int32_t index = open.index;
      error = ObjCreate(&open.link, open.container, &open.ocb, &index, 0, open.formNumber);
    }
    if (error == 0 || error == kObjAlreadyOpen) return error;
    open.ocb = nullptr;
    if (error == kErrFileMissing) return (open.openFlags & 4) != 0 ? kOpenNoResume : error;
    if (open.accessMode != fsReadWrite) return error;
    open.accessMode = fsRead;
  }
}

// A chat: clients that know chats; one held in memory needs an invitation to it or the
// private-chat privilege, a stored one the stored-chat privilege. A chat reached through an
// invitation takes the invitation's title.
int CheckChatOpen(const tOpen& open) {
  if (Build() < kBuildChats) return kOpenNotImplemented;
  tOCB* chat = open.ocb;
  const bool inMemory = chat->ofr != nullptr && chat->ofr->link.link.volume == kVolMemory;
  const tPrivileges* privs = sgd != nullptr ? sgd->privs : nullptr;
  const bool allowed =
      inMemory ? open.invitation != nullptr ||
                     (privs != nullptr && (privs->privFlags & kPrivPrivateChat) != 0)
               : privs != nullptr && (privs->privFlags2 & kPriv2StoredChat) != 0;
  if (!allowed) return kErrAccessDenied;
  if (open.invitation != nullptr && open.container == nullptr)
    std::memcpy(chat->name, open.title, size_t(open.title[0]) + 1);
  return 0;
}

// The Open rules of a conference or mailbox with rules, on the message just opened: their
// actions run at once; a failure of them (1110) or a refusing rule (1108) fails the open, and
// a changed item record is shown to the container's viewers.
int OpenRules(tOCB* container, tOCB* object, int32_t index) {
  const tChangeServices& services = ChangeServices();
  if (services.collectRules == nullptr || container->ofr == nullptr ||
      container->ofr->Dir()->RuleCount() == 0)
    return 0;
  tItemRec item;
  if (ReadItem(*container->ofr, uint32_t(index), &item) != 0) return 0;
  tRequestRules rules;
  int error = services.collectRules(kRuleEventOpen, container, object, &item, &rules);
  if (error != 0 || rules.fired == 0) return error;
  if (services.runRules != nullptr)
    error = services.runRules(kRuleEventOpen, container, object, index, &item);
  if (error != 0) return error;
  if (rules.changed != 0 && rules.moved == 0 &&
      ReadItem(*container->ofr, uint32_t(index), &container->item) == 0)
    GlobalItemUpdate(container, index, 0, 0, 0);
  return rules.refuse != 0 ? kRuleRefused : 0;
}

// Steps 5 to 14 on the opened object; 0 or the error (the caller closes the object).
int Prepare(tOpen& open) {
  tOCB* ocb = open.ocb;
  // Step 5: form number and sub-type.
  if (IsDocumentKind(ocb->objType) && ocb->ofr != nullptr) {
    tDocHeader* doc = ocb->ofr->Doc();
    if (ocb->objType == kObjMemForm) {
      doc->SetFormID(open.formNumber);
    } else {
      if (open.formNumber == kFormPrefs && doc->FormID() == 0) doc->SetFormID(kFormPrefs);
      open.formNumber = doc->FormID();
    }
  }
  if (open.container != nullptr) {
    if (open.subtype == 0) open.subtype = GetSubType(open.container->item);
    if (ocb->objType == kObjSysInfo && Build() < 7142) open.subtype = 0;
  }
  ocb->subtype = open.subtype;
  // Step 6: the access word.
  if (open.container != nullptr && open.container->objType == kObjSearch) {
    ocb->access = open.access;
  } else {
    ocb->access = open.access;
    const int error = SetAccess(open.container, ocb, open.setAccessFlag);
    if (error != 0) return error;
  }
  if ((open.attrs & kAttrMaskAccess) != 0) ocb->access &= kAttrAccessMask;
  if (open.accessMode != fsReadWrite) ocb->access &= ~uint32_t(0x70);
  // Step 7: the open mode.
  const int32_t mode = (open.attrs >> 12) & 7;
  if (mode == 1) {
    if (open.container == nullptr) return kErrUnknownType;
    const int error = engine::CheckOpenHistory(ocb->objType, ocb->access);
    if (error != 0) return error;
    ocb->objType = kObjHistory;
    ocb->item = open.container->item;
  } else if (mode == 5) {
    // The item opened through the access-list button 0: its rules folder.
    if (open.container != nullptr) {
      const uint8_t* name = open.container->item.Name();
      const size_t n = std::min<size_t>(name[0], 63);
      ocb->name[0] = uint8_t(n);
      std::memcpy(ocb->name + 1, name + 1, n);
    }
    if (open.closeContainer && open.container != nullptr)
      (void)CloseOCB(open.container, kCloseListNone, 1, 0, 0);
    open.container = ocb;
    open.closeContainer = false;
    open.index = 0;
    const int error = PressButton(open, kFormAccessList);
    // The object itself is done with; the open starts again on the button's target.
    (void)CloseObj(ocb, kCloseListNone);
    open.ocb = nullptr;
    if (open.container == ocb) open.container = nullptr;
    if (error != 0) return error;
    open.attrs = uint16_t(open.attrs & ~0x7000u);
    open.accessMode = fsReadWrite;
    return kOpenRestart;
  } else if (mode != 0 && mode != 4) {
    return kOpenNotImplemented;
  }
  // Step 8: checks.
  if (ocb->objType == kObjChat) {
    const int error = CheckChatOpen(open);
    if (error != 0) return error;
  }
  if (IsFileKind(ocb->objType)) {
    int code = 0;
    if (NoTime(&code) != 0) return code;
    if ((ocb->access & kAccessDownload) == 0) return kErrAccessDenied;
  } else {
    const uint32_t need = IsCalendarFolderKind(open.subtype) ? kAccessCalendarRead : kAccessRead;
    if ((ocb->access & need) == 0) return kErrAccessDenied;
    if (ObjHasProp(uint32_t(ocb->objType), kPropMessage) && (ocb->access & kAccessMessageRead) == 0)
      return kErrAccessDenied;
  }
  // Step 9: writers.
  if (IsDocumentKind(ocb->objType) && ocb->objType != kObjChat) {
    CheckSingleWriter(ocb, &open.warning);
    if (open.warning == 0 && open.formNumber != kFormPrefs) {
      int quota = 0;
      CheckDiskSpaceWriteable(ocb, &quota);
      if (quota != 0 && Build() > 5812) open.warning = quota;
    }
    if (open.container != nullptr) CheckReadOnlyDocument(open.container, ocb, open.container->item);
  }
  // Step 10: the retrieval.
  InitOCBRetrieval(ocb, 1);
  ocb->retrFlags &= ~uint32_t(kRetrDesktopOrder);
  ocb->openAttrs = uint16_t(open.attrs & kAttrSeparate);
  ocb->clientRef = open.clientRef;
  if (open.code == kReqOpenSearch) {
    // The query's retrieval end, and its search terms as the object's filter: a container so
    // opened lists only the items the terms pass.
    if (open.endPart != 0) {
      ocb->endPart = open.endPart;
      ocb->endPos = open.endValue;
    }
    if (open.queryTerms) {
      const int error = SetSearchQuery(ocb, open.query, open.queryLength);
      if (error != 0) return error;
      ocb->openAttrs = uint16_t(ocb->openAttrs | kRetrFiltered);
    }
  }
  if (open.code == kReqObjOpenSpecial) {
    ocb->openAttrs = open.attrs;
    ocb->scanWord = open.scan;
    // A peer's gateway marks its opens: the names it is sent carry the local-recipient mark.
    ocb->openOptions[0] = uint16_t(ocb->openOptions[0] | (open.attrs & kOpenOptGateway));
  }
  if (IsDocumentKind(ocb->objType) && ocb->objType != kObjChat && ocb->objType != kObjMemForm)
    ocb->curPart = kPartForm;
  bool autoRetrieval = (open.attrs & (kAttrNoRetrieval | kAttrNoRetrieval2)) == 0;
  // Step 11: under a container.
  if (sgd != nullptr) sgd->activity = 0;
  if (open.container != nullptr) {
    ocb->access |= kAccessItemOfContainer;
    LinkParent(open.container, ocb, open.index);
    if (open.container->objType == kObjConf && ObjHasProp(uint32_t(ocb->objType), kPropDocument) &&
        open.index >= 0 && !open.button) {
      const int error = OpenRules(open.container, ocb, open.index);
      if (error != 0) return error;
    }
    if ((open.attrs & kAttrNoUnread) == 0 && !open.button)
      ocb->unreadAtOpen = CheckUnRead(open.container, open.index);
  }
  if (sgd != nullptr && (sgd->sessionFlags & 1) != 0) autoRetrieval = false;
  // Step 13: by form number.
  if (open.formNumber == kFormOldNew && Build() >= 7148) open.formNumber = kFormNew;
  if (open.formNumber == kFormServerControl && IsDocumentKind(ocb->objType)) {
    if (gStuffServerControlProc != nullptr) {
      const int error = gStuffServerControlProc(ocb);
      if (error != 0) return error;
    }
    // Without the server-control privilege the form only shows the switches.
    const uint32_t privs = sgd != nullptr && sgd->privs != nullptr ? sgd->privs->privFlags : 0;
    if ((privs & kPrivServerControl) == 0) {
      ocb->access &= ~kAccessFormWrite;
      open.warning = kServerControlReadOnly;
    }
  }
  // Step 14.
  if (!autoRetrieval) {
    if (IsFileKind(ocb->objType))
      ocb->fileState = kRetrIdleState;
    else
      ocb->curPart = kRetrIdleState;
  }
  if (IsFileKind(ocb->objType)) ocb->curPart = 13;
  // A form button's name replaces the title.
  if ((open.openFlags & 2) != 0 && open.button) {
    std::memcpy(ocb->name, open.title, size_t(open.title[0]) + 1);
    ocb->retrFlags |= kRetrTitlePending;
  }
  ocb->clientObjID = sgd->nextServerObjID++;
  // A document of a form with a registered helper starts its helper's transaction.
  if (gCheckDBHelperProc != nullptr && IsDocumentKind(ocb->objType) && ocb->objType != kObjChat)
    gCheckDBHelperProc(ocb, open.formNumber);
  FillInfo(open);
  // The participant joins the chat under the object's new number; the first one gives the
  // chat its form number.
  if (ocb->objType == kObjChat) {
    const int error = AddMeToPresence(ocb);
    if (error != 0) return error;
    if (PresenceCount(ocb) == 1) ocb->ofr->presence->formNumber = int16_t(open.formNumber);
  }
  return 0;
}

}  // namespace

int (*gStuffServerControlProc)(tOCB* form) = nullptr;
void (*gCheckDBHelperProc)(tOCB* document, int32_t formID) = nullptr;

int doObjOpen(const uint8_t* requestBytes, int16_t clientRef, int32_t byUser,
              ConstStringPtr userName, int16_t code) {
  tReqData request;
  std::memcpy(request.bytes, requestBytes, kQVPRecordSize);
  tOpen open;
  open.code = code;
  open.clientRef = clientRef;
  const int16_t replyCode = code == kReqObjOpenSpecial || code == kReqOpenSearch ? code
                                                                                 : kReqObjOpen;
  if (CheckSessionMem(int32_t(sizeof(tOCB))) == 0) return SendOpenReply(open, kOpenMemoryLimit, replyCode);
  int error = 0;
  if (byUser != 0) {
    // The name is length-prefixed within its 42 bytes.
    Str63 name = {0};
    name[0] = std::min<uint8_t>(request.bytes[0], 41);
    std::memcpy(name + 1, request.bytes + 1, name[0]);
    open.objID = request.S16(42);
    open.index = request.S16(44);
    bool answered = false;
    error = FindByUser(open, open.objID, name, request.U32(52), request.S16(48), nullptr,
                       &answered);
    if (error == 0 && answered) return 0;
  } else if (code == kReqOpenUserDesktop) {
    Str63 name = {0};
    name[0] = uint8_t(std::min<size_t>(userName != nullptr ? userName[0] : 0, kUserNameMax));
    if (userName != nullptr) std::memcpy(name + 1, userName + 1, name[0]);
    error = FindUserDesktopTarget(open, name);
  } else if (code == kReqOpenSearch) {
    error = OpenQueryTarget(request, open);
  } else {
    open.objID = request.S16(0);
    open.index = request.S16(2);
    if (code == kReqObjOpenSpecial) {
      open.attrs = request.U16(6);
      open.scan = request.U16(8);
      open.keywords = request.bytes + kKeywordsAt + 1;
      open.keywordLength =
          std::min<int32_t>(request.bytes[kKeywordsAt], int32_t(kQVPRecordSize - kKeywordsAt - 1));
    }
    error = FindTarget(open);
    if (error == kOpenAnswered) return 0;
  }
  if (error == 0) error = StoreOpen(open);
  if (error == 0) {
    error = Prepare(open);
    // An item opened through a form button: the open goes again on the button's target.
    if (error == kOpenRestart) {
      error = StoreOpen(open);
      if (error == 0) error = Prepare(open);
    }
  }
  if (error == kOpenAnswered) return 0;
  if (error == kObjAlreadyOpen) {
    tOCB* existing = open.ocb;
    if (open.container != nullptr && open.index >= 0) (void)CheckUnRead(open.container, open.index);
    uint8_t reply[kReplyRecordSize] = {};
    reply[2] = uint8_t(existing->objType);
    Put16(reply + 4, uint16_t(existing->clientObjID));
    Put16(reply + 6, uint16_t(clientRef));
    if (open.closeContainer && open.container != nullptr) (void)CloseOCB(open.container, kCloseListNone, 1, 0, 0);
    return SendReply(sgd->qvpLink, kReqAlreadyOpen, reply);
  }
  if (open.closeContainer && open.container != nullptr) {
    (void)CloseOCB(open.container, kCloseListNone, 1, 0, 0);
    open.container = nullptr;
  }
  if (error != 0 && error != open.warning) {
    if (open.ocb != nullptr) (void)CloseObj(open.ocb, kCloseListNone);
    return SendOpenReply(open, int16_t(error), replyCode);
  }
  tOCB* ocb = open.ocb;
  sgd->currentObjID = ocb->clientObjID;
  Put16(open.body + 4, uint16_t(ocb->clientObjID));
  Put16(open.body + 6, uint16_t(clientRef));
  LinkQ(ocb);
  if (sgd != nullptr) sgd->activity = 0;
  return SendOpenReply(open, int16_t(open.warning), replyCode);
}

namespace {

int doOpenRequest(const uint8_t* request, int16_t code) {
  int16_t ref = 0;
  std::memcpy(&ref, request + 4, sizeof ref);
  return doObjOpen(request, ref, 0, nullptr, code);
}

int doOpenByUser(const uint8_t* request, int16_t code) {
  int16_t ref = 0;
  std::memcpy(&ref, request + 46, sizeof ref);
  return doObjOpen(request, ref, 1, nullptr, code);
}

int doOpenUserDesktop(const uint8_t* request, int16_t code) {
  int16_t ref = 0;
  std::memcpy(&ref, request, sizeof ref);
  return doObjOpen(request, ref, 0, request + 4, code);
}

int doOpenSearch(const uint8_t* request, int16_t code) {
  return doObjOpen(request, 0, 0, nullptr, code);
}

// Access-list form numbers.
constexpr int16_t kACLFormCalendar = 63;
constexpr int16_t kACLFormMailbox = 54;
constexpr int16_t kACLFormSubtype7 = 55;
constexpr int16_t kACLFormOther = 103;
// privFlags2: the session may share its mailbox (edit the mailbox's access list).
constexpr uint32_t kPriv2MailboxSharing = 0x4;

int SendACLRefusal(int error) {
  uint8_t reply[kReplyRecordSize] = {};
  Put16(reply, uint16_t(error));
  (void)SendReply(sgd != nullptr ? sgd->qvpLink : 0, kReqOpenACL, reply);
  return error;
}

}  // namespace

int doOpenACL(const uint8_t* requestBytes, int16_t code) {
  (void)code;
  tReqData request;
  std::memcpy(request.bytes, requestBytes, kQVPRecordSize);
  const int32_t objID = request.S16(0);
  int32_t index = request.S16(2);
  const int16_t clientRef = request.S16(4);
  tOLink link;
  tOCB* container = nullptr;
  uint32_t access = 0;
  uint16_t subtype = 0;
  int error = FindObjID(objID, &index, &link, &container, &access);
  if (error == 0) {
    // Id 0 names the desktop, which has no container (and so no item's sub-type).
    if (container != nullptr) subtype = GetSubType(container->item);
  } else if (error == kLookupInvalidObjID) {
    // A container opened by itself, without a parent.
    tOCB* self = FindOpen(objID, nullptr);
    if (self != nullptr && self->ofr != nullptr) {
      subtype = self->subtype;
      link = self->ofr->link;
      access = self->access;
      container = nullptr;
      index = -1;
      error = 0;
    }
  }
  if (error != 0) return SendACLRefusal(error);
  int16_t form = kACLFormOther;
  if (IsMyCalendar(link.link.volume, link.link.dirID) != 0 || IsCalendarFolderKind(subtype)) {
    form = kACLFormCalendar;
  } else if (IsMailBox(link.link.volume, link.link.dirID) != 0) {
    const uint32_t privs2 = sgd != nullptr && sgd->privs != nullptr ? sgd->privs->privFlags2 : 0;
    if ((privs2 & kPriv2MailboxSharing) == 0) return SendACLRefusal(kErrAccessDenied);
    form = kACLFormMailbox;
  } else if (subtype == 7) {
    form = kACLFormSubtype7;
  }
  return OpenACL(&link, container, index, access, clientRef, nullptr, form, subtype);
}

void InstallObjOpen() {
  tSpecialServices special;
  special.findOpen = [](int32_t clientObjID) { return FindOpen(clientObjID, nullptr); };
  special.findObjID = FindObjID;
  SetSpecialServices(special);
  (void)SetRequestHandler(kReqObjOpen, doOpenRequest);
  (void)SetRequestHandler(kReqObjOpenSpecial, doOpenRequest);
  (void)SetRequestHandler(kReqObjOpenByUser, doOpenByUser);
  (void)SetRequestHandler(kReqOpenUserDesktop, doOpenUserDesktop);
  (void)SetRequestHandler(kReqOpenSearch, doOpenSearch);
  (void)SetRequestHandler(kReqOpenACL, doOpenACL);
  InstallRetrievalControl();
}
