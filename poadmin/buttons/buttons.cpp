/*
 * Carries out the buttons of administrative and user forms. DoButton picks a handler by form ID,
 * and the handler either fills the result with the link of an object for the caller to open, or
 * does the work itself and says so by `answered` or kButtonDone. The handlers share a tPress,
 * whose pointers lead to the caller's form, button and open flags, so they change these in place.
 * OpenACL opens a conference's access list and sends the reply to the client itself. Services from
 * elsewhere come through one table, which InstallAdminForms fills and which has to be set before
 * the buttons that depend on it work.
 */
#include "poadmin/buttons/buttons.h"

#include <algorithm>
#include <cstring>

#include "base/text/zqstring.h"
#include "poadmin/models/models.h"
#include "poadmin/permforms/permforms.h"
#include "poadmin/usercfg/usercfg.h"
#include "poadmin/users/users.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/stats/statsfiles.h"
#include "postoffice/stats/statslog.h"
#include "seams/server/engineseam.h"
#include "store/access/access.h"
#include "store/access/singlewriter.h"
#include "store/admincfg/admincfg.h"
#include "store/forms/formproc.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/storeenv.h"
#include "store/record/storeerrors.h"
#include "store/retrieve/objdata.h"
#include "store/retrieve/retrieval.h"
#include "store/scan/scan.h"
#include "store/userobj/userobj.h"
#include "zqfile/file/zqfiletypes.h"

namespace {

constexpr int kUnknownType = 1014;
constexpr int kNotImplemented = 1017;
constexpr int kNoRight = 1030;
constexpr int kNotAdmin = 1029;
constexpr int kNoSuchUser = 1003;
constexpr int kNoConference = 1060;
constexpr int kNoUserID = 1082;
// The directory lookup filter of the user forms.
constexpr uint32_t kUserFormLookup = 4196;

constexpr uint32_t kAccessA = 0x0001;
constexpr uint32_t kAccessWrite = 0x0020;
constexpr uint32_t kAccessDelete = 0x0040;
// Write and delete together: 0x20 | 0x40 = 0x60. ParentButton is content with either of the two.
constexpr uint32_t kAccessOwnerWrite = 0x0060;
constexpr uint32_t kAccessPermissions = 0x8000;
constexpr uint32_t kPrivEditPermissions = 1u << 11;
constexpr uint32_t kPrivUserCfg = 1u << 26;
constexpr int32_t kEventOpenACL = 21;
constexpr int32_t kEventOpenUserDesktop = 33;

constexpr uint16_t kFormServerControl = 58;
constexpr uint16_t kFormACL = 103;
constexpr uint16_t kFormPrefs = 127;

// Button labels (entry label + 1 of the label list).
const char* const kLabels[] = {"Desktop", "R\x8Esum\x8E", "Prefs", "Model", "Permissions",
                               "Mail Import", "Rules"};
// These are positions in kLabels; a change in the order there has to be followed here, or titles
// get the wrong word.
constexpr int32_t kLabelDesktop = 0;
constexpr int32_t kLabelResume = 1;
constexpr int32_t kLabelPrefs = 2;
constexpr int32_t kLabelModel = 3;
constexpr int32_t kLabelMailImport = 5;

// Shared by all presses. A service may be null, so the button code tests it before the call.
tButtonServices gServices;

// Copies bytes instead of storing through a cast pointer, so the offset in the reply needs no
// alignment; the byte order is the machine's.
void Put16(uint8_t* at, uint16_t value) { std::memcpy(at, &value, sizeof value); }
void Put32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

// `out` needs room for most + 1 bytes, the first being the length. A null text gives an empty
// name, and a longer one is cut.
void CopyName(uint8_t* out, const uint8_t* text, size_t most) {
  const size_t n = std::min<size_t>(text != nullptr ? text[0] : 0, most);
  out[0] = uint8_t(n);
  if (n != 0) std::memcpy(out + 1, text + 1, n);
}

// Turns a C string into a length byte and text without a closing zero: "UserPref" becomes 8 and
// its eight letters. `room` includes the length byte.
void SetText(uint8_t* out, size_t room, const char* text) {
  const size_t n = std::min(std::strlen(text), room - 1);
  out[0] = uint8_t(n);
  std::memcpy(out + 1, text, n);
}

uint32_t SessionLink() { return sgd != nullptr ? sgd->qvpLink : 0; }

// Returns the error it was given, not the result of sending, so callers can report and return in
// one statement.
int SendErrorReply(int error) {
  uint8_t reply[kReplyRecordSize] = {};
  Put16(reply, uint16_t(error));
  (void)SendReply(SessionLink(), kReplyOpenACL, reply);
  return error;
}

// The session's access-list object on the record, other than `except`; null when none.
tOCB* SessionACL(_OFR* record, const tOCB* except) {
  if (sgd == nullptr) return nullptr;
  // An open object may be in either of the session's two lists, so both are searched; hidden
  // objects are passed over.
  for (tOCB* list : {sgd->openList, sgd->ocbQueue}) {
    for (tOCB* o = list; o != nullptr; o = o->next) {
      if (o != except && o->ofr == record && o->objType == kObjACL && o->hidden == 0) return o;
    }
  }
  return nullptr;
}

// The folder text of the statistics lines.
void FolderText(tOCB* ocb, char* out, size_t room) {
  // Set first, so that an object without an open record gives an empty text rather than leftover
  // bytes.
  out[0] = 0;
  if (ocb->ofr == nullptr) return;
  Str255 folder;
  DirIDtoPath(ocb->ofr->link.link.volume, ocb->ofr->link.link.dirID, nullptr, folder, 255);
  PtoCstrncpy(out, folder, int32_t(room - 1));
}

}  // namespace

void SetButtonServices(const tButtonServices& services) { gServices = services; }
const tButtonServices& ButtonServices() { return gServices; }

namespace {

// The model of the group the parent item names.
int ModelOfGroupItem(const tItemRec& parentItem, tOLink* link) {
  return GetModelLink(parentItem.Name(), -1, link);
}

int UserIDOfForm(tOCB* form, StringPtr userID, uint32_t* clientID) {
  return UserFormUserID(form, userID, clientID);
}

// The directory record of the client, opened for editing as an existing user.
int OpenUserDataOf(uint32_t clientID, int16_t requestWord) {
  return OpenUserData(int32_t(clientID), nullptr, kCloseOpChange, nullptr, nullptr, requestWord,
                      nullptr, 0, kUserFormLookup);
}

}  // namespace

// Starts from a fresh table and replaces the old one whole. Services set earlier and not named
// here are lost, so whoever adds others must do it afterwards, beginning with the table
// ButtonServices returns.
void InstallAdminForms(int (*adminOK)(int* error, ConstStringPtr target)) {
  tButtonServices services;
  services.adminOK = adminOK;
  services.modelLink = ModelOfGroupItem;
  services.userFormUserID = UserIDOfForm;
  services.openUserData = OpenUserDataOf;
  SetButtonServices(services);
}

// Opens the conference, settles the session's rights, fills the access-list fields, replies and
// only then queues the object. An error before the reply goes to the client through
// SendErrorReply. The item, when given, supplies the parent, the position, the name and the
// subtype; without it `name` and `subtype` serve.
int OpenACL(tOLink* link, tOCB* item, int32_t position, uint32_t access, int16_t requestWord,
            ConstStringPtr name, int16_t passThrough, uint16_t subtype) {
  (void)access;
  if (link->type != kObjConf) return SendErrorReply(kUnknownType);
  tOCB* ocb = nullptr;
  int error = ObjOpen(link, &ocb, fsReadWrite, 0, 0);
  if (error != 0) return SendErrorReply(error);
  // A session keeps one access list per record: the new object is closed again and the client is
  // told the ID of the one it has. The new object is left out of the search, so closing it does
  // not touch the one found.
  if (tOCB* existing = SessionACL(ocb->ofr, ocb)) {
    (void)CloseObj(ocb, kCloseListNone);
    uint8_t reply[kReplyRecordSize] = {};
    reply[2] = uint8_t(kObjACL);
    Put16(reply + 4, uint16_t(existing->clientObjID));
    Put16(reply + 6, uint16_t(requestWord));
    return SendReply(SessionLink(), kReplyAlreadyOpen, reply);
  }
  if (item != nullptr) {
    LinkOCB(ocb, item);
    ocb->itemIndex = position;
  }
  error = SetAccess(item, ocb, 0);
  if (error == 0 && item != nullptr) {
    const uint32_t privs = sgd != nullptr && sgd->privs != nullptr ? sgd->privs->privFlags : 0;
    // The creator of the item gets the owner's rights on top of those from SetAccess, provided his
    // privileges include editing permissions.
    if ((privs & kPrivEditPermissions) != 0 && sgd != nullptr &&
        item->item.Creator() == sgd->clientID)
      ocb->access |= kItemOwnerRights;
    ocb->subtype = GetSubType(item->item);
    CopyName(ocb->name, item->item.Name(), 31);
  } else {
    ocb->subtype = subtype;
  }
  // Tested after the rights above have been added, so that they count too.
  if (error == 0 && (ocb->access & kAccessPermissions) == 0) error = kNoRight;
  int warning = 0;
  if (error == 0) {
    ocb->objType = kObjACL;
    InitOCBRetrieval(ocb, 1);
    ocb->clientRef = requestWord;
    // A single-writer conflict does not stop the opening; it travels as a warning in the first
    // word of the reply.
    CheckSingleWriter(ocb, &warning);
    // Taken away even from those who hold it, so the access sent to the client never includes
    // deleting.
    ocb->access &= ~kAccessDelete;
    // A name given by the caller wins over the item's and marks the title as pending.
    if (name != nullptr) {
      CopyName(ocb->name, name, 31);
      ocb->retrFlags |= kRetrTitlePending;
    }
    error = StuffACLFields(ocb);
  }
  if (error != 0) {
    (void)CloseObj(ocb, kCloseListNone);
    return SendErrorReply(error);
  }
  // The number is drawn only once everything before has succeeded, so a failed opening uses none
  // up. Without a session it is 0.
  ocb->clientObjID = sgd != nullptr ? sgd->nextServerObjID++ : 0;
  const tDirHeader& header = *ocb->ofr->Dir();
  // Cleared at the start because not all offsets are filled: bytes 12, 13 and 20 to 29, for
  // example, go out as zero.
  uint8_t reply[kReplyRecordSize] = {};
  Put16(reply, uint16_t(warning));
  reply[2] = uint8_t(kObjACL);
  Put16(reply + 4, uint16_t(ocb->clientObjID));
  Put16(reply + 6, uint16_t(requestWord));
  Put16(reply + 8, header.U16(548));
  Put16(reply + 10, header.U16(20));
  Put32(reply + 14, header.U32(534));
  Put16(reply + 18, uint16_t(passThrough));
  Put32(reply + 30, ocb->access);
  Put16(reply + 34, StoreCharset());
  error = SendReply(SessionLink(), kReplyOpen, reply);
  // The reply itself failed, so no error reply is tried; the object is simply closed.
  if (error != 0) {
    (void)CloseObj(ocb, kCloseListNone);
    return error;
  }
  // Comes after the reply, so a failed send leaves no object in the session's queue.
  LinkQ(ocb);
  const uint8_t* shown = item != nullptr ? item->item.Name() : name;
  MonitorLog(kEventOpenACL, shown);
  // The folder path is worked out only when this event is being logged.
  if (Stats.events[kEventOpenACL] != 0) {
    char folder[256];
    FolderText(ocb, folder, sizeof folder);
    static const uint8_t kEmpty[1] = {0};
    StatsLog(kEventOpenACL, "%#s,%s", shown != nullptr ? shown : kEmpty, folder);
  }
  if (sgd != nullptr) {
    // The session's usage: command-line, network (line kind 2) or remote.
    tUsageStats& usage = sgd->cmdLineSession != 0 ? Statistics.cmdLine
                         : sgd->lineKind == 2    ? Statistics.network
                                                 : Statistics.remote;
    ++usage.opens;
  }
  return 0;
}

namespace {

// One press of a button, while it runs.
struct tPress {
  // Handlers that open a folder or go to a parent put it here in place of the form, and the item's
  // position into *button, so the caller goes on from there.
  tOCB** form;
  int32_t* button;
  int32_t* openFlags;
  int16_t requestWord;
  tButtonResult* out;
  // Position in kLabels of the word DoButton adds to the title; -1 leaves the title as the form's
  // name.
  int32_t label = -1;
};

// Without a check installed, code running outside a session is allowed and a session is refused
// with 1029. With one, its answer decides and it supplies the error.
bool AdminAllowed(ConstStringPtr target, int* error) {
  if (gServices.adminOK == nullptr) {
    if (sgd == nullptr) return true;
    *error = kNotAdmin;
    return false;
  }
  return gServices.adminOK(error, target) != 0;
}

// Forms 65, 88 and 124: the model named by the form's parent item.
int ModelButton(tPress& p, uint16_t formID) {
  // The model forms answer to button 1 alone.
  if (*p.button != 1) return kNotImplemented;
  tOCB* form = *p.form;
  if (formID == 124 && (form->access & kAccessWrite) == 0) return kNoRight;
  tItemRec parent;
  int error = GetParentItemRec(form, &parent);
  if (error != 0) return error;
  if (gServices.modelLink == nullptr) return kNotImplemented;
  error = gServices.modelLink(parent, &p.out->link);
  if (error != 0) return error;
  // Form 124 hands the link back for the caller to open. Forms 65 and 88 go on to open the model's
  // access list here.
  if (formID == 124) {
    *p.openFlags |= 1;
    p.out->openAsChild = 1;
    p.label = kLabelModel;
    return 0;
  }
  // Set before the call because OpenACL replies to the client in failure as well as success; a
  // second answer would be one too many.
  p.out->answered = 1;
  return OpenACL(&p.out->link, nullptr, -1, form->access, p.requestWord, nullptr,
                 formID == 65 ? 64 : 100, 0);
}

// Form 80 button 1: the gateway named in field 1003, in the gateways folder.
int GatewayByName(tPress& p) {
  if (*p.button != 1) return kNotImplemented;
  tOCB* form = *p.form;
  if ((form->access & kAccessWrite) == 0) return kNoRight;
  uint8_t name[32] = {0};
  int error = FormGetString(form, 1003, name, 31);
  if (error != 0) return error;
  // An empty field or a server without a gateways folder is answered at once, with no scan.
  if (name[0] == 0 || ServerDir.gateways == 0) return kStoreNotFound;
  tOLink folderLink;
  folderLink.link.volume = 1;
  folderLink.link.dirID = ServerDir.gateways;
  SetText(folderLink.link.name, sizeof folderLink.link.name, "KRInfo");
  folderLink.type = kObjFolder;
  tOCB* folder = nullptr;
  error = ObjOpen(&folderLink, &folder, fsRead, 0, 0);
  if (error != 0) return error;
  tItemRec templ;
  templ.SetName(name);
  int32_t position = 0;
  error = ScanFileList(folder, 1, &position, templ, kScanName);
  // The scan reports no match by a negative position and not by an error, so it is turned into one
  // here.
  if (error == 0 && position < 0) error = kStoreNotFound;
  if (error == 0) {
    // The scan leaves the item it found in folder->item, from which the link and the type are
    // taken.
    MakeOLink(folder->item.Link(), folder->item.ObjType(), &p.out->link);
    // The folder stays open and passes to the caller with the result; it is closed here only when
    // the search failed.
    p.out->opened = folder;
    *p.form = folder;
    *p.button = position;
    p.out->openAsChild = 1;
    p.out->owner = 1;
    return 0;
  }
  (void)CloseObj(folder, kCloseListNone);
  return error;
}

// Form 92 buttons 0 and 1: the form's parent container, or the item of it the form was opened
// from.
int ParentButton(tPress& p) {
  if (*p.button != 0 && *p.button != 1) return kNotImplemented;
  tOCB* form = *p.form;
  tOCB* parent = form->parent;
  if (parent == nullptr || parent->ofr == nullptr) return kUnknownType;
  // The two buttons lead to the same object and differ only in the form it is shown with: 51 for
  // button 0, 50 for button 1.
  p.out->formClass = *p.button == 0 ? 51 : 50;
  // Index -1 means the form was not opened from an item, so the container itself is the target.
  // Otherwise the item is read afresh and also becomes the parent's current item.
  if (form->itemIndex == -1) {
    p.out->link = parent->ofr->link;
  } else {
    tItemRec item;
    const int error = ReadItem(*parent->ofr, uint32_t(form->itemIndex), &item);
    if (error != 0) return error;
    parent->item = item;
    MakeOLink(item.Link(), item.ObjType(), &p.out->link);
  }
  *p.openFlags |= 0x80;
  p.out->openAsChild = 1;
  if ((parent->access & kAccessOwnerWrite) != 0) p.out->owner = 1;
  *p.button = form->itemIndex;
  *p.form = parent;
  return 0;
}

// Forms 94, 114, 115 and 125: the buttons of a user's information form.
int UserFormButton(tPress& p) {
  // Every button here concerns the user the form is about, so his ID is fetched first; a form
  // without one gives 1082 whichever button was pressed.
  tOCB* form = *p.form;
  Str31 userID = {0};
  uint32_t clientID = 0;
  int error = gServices.userFormUserID != nullptr
                  ? gServices.userFormUserID(form, userID, &clientID)
                  : kNoUserID;
  if (error != 0) return error;
  if (userID[0] == 0) return kNoUserID;
  switch (*p.button) {
    // The résumé is the one button of these forms that asks for no administrator check.
    case 0: {
      tUserObjResult found;
      int32_t index = -1;
      error = FindUserObject(&p.out->link, -1, &index, nullptr, userID, clientID,
                             kUserObjResume, &found);
      if (error != 0) return error;
      // The search may leave the object open. Only its link is wanted, so it is closed at once.
      if (found.opened != nullptr) (void)CloseObj(found.opened, kCloseListNone);
      p.label = kLabelResume;
      *p.openFlags |= 4;
      return 0;
    }
    case 1:
      if (!AdminAllowed(userID, &error)) return error;
      error = FindUserDeskTop(userID, &p.out->link);
      if (error != 0) return error;
      p.label = kLabelDesktop;
      MonitorLog(kEventOpenUserDesktop, userID);
      if (Stats.events[kEventOpenUserDesktop] != 0)
        StatsLog(kEventOpenUserDesktop, "%#s", userID);
      return 0;
    case 2: {
      if (!AdminAllowed(userID, &error)) return error;
      tClientRec entry{};
      int32_t match = 0;
      error = FindUser(userID, &match, &entry, 0);
      if (error != 0) return error;
      // The ID has to fit exactly one directory entry: none and several both give 1003.
      if (match != 1) return kNoSuchUser;
      // The link is put together from the user's home volume and folder without looking whether
      // the file exists, which is why the result allows creating it.
      p.out->link = tOLink{};
      p.out->link.link.volume = entry.homeVolume;
      p.out->link.link.dirID = entry.homeFolder;
      SetText(p.out->link.link.name, sizeof p.out->link.link.name, "UserPref");
      p.out->link.type = kObjForm;
      p.out->formClass = kFormPrefs;
      p.label = kLabelPrefs;
      p.out->mayCreate = 1;
      p.out->owner = 1;
      *p.openFlags |= 0x20;
      return 0;
    }
    case 3: {
      if (!AdminAllowed(userID, &error)) return error;
      int16_t formID = 0;
      // The lookup supplies both the link and the form to show it with, so the form ID is not
      // fixed here as it is for the preferences.
      error = FindUserCfgForm(userID, &p.out->link, &formID);
      if (error != 0) return error;
      p.out->formClass = formID;
      p.label = kLabelMailImport;
      p.out->mayCreate = 1;
      *p.openFlags |= 0x20;
      return 0;
    }
    default:
      return kNotImplemented;
  }
}

// A button that opens the rules folder of the container (made on the way when the session may).
int PressRulesFolder(tPress& p, tOCB* container) {
  // The folder's parent takes the place of the form and is also handed over as opened; the index
  // of the rules folder in it becomes the button value.
  tRulesFolder rules;
  const int error = OpenRulesFolder(container, &p.out->link, p.openFlags, &rules);
  if (error != 0) return error;
  p.out->opened = rules.parent;
  *p.form = rules.parent;
  *p.button = rules.index;
  p.out->openAsChild = rules.openAsChild;
  p.out->formClass = rules.typedKind;
  p.label = rules.label;
  return 0;
}

// Form 103: the buttons of an access list (or a rules form).
int ACLButton(tPress& p) {
  tOCB* form = *p.form;
  switch (*p.button) {
    case 0:
      return PressRulesFolder(p, form);
    case 1: {
      if ((form->access & kAccessA) == 0) return kNoRight;
      // ItemCreate gets the address of this variable and may set it, so a copy is passed and the
      // caller's form pointer stays as it was.
      tOCB* parent = form;
      tOCB* message = nullptr;
      int32_t index = -1;
      static const uint8_t kNoName[1] = {0};
      int error = ItemCreate(kObjMessage, kNoName, 0, &parent, &index, &message, nullptr, 0,
                             nullptr, nullptr, kItemCreateKeepAsked | kItemCreateAutoAddress);
      if (error != 0) return error;
      // The new message is closed before its line is sent to the client. kButtonDone then tells
      // the caller that nothing is left to open.
      error = CloseObj(message, kCloseListNone);
      if (error == 0) error = SendItemData(form->clientObjID, index, parent, kSendItemNewBit);
      return error != 0 ? error : kButtonDone;
    }
    case 2: {
      if ((form->access & kAccessA) == 0) return kNoRight;
      // An owner of 0 means the conference has none. An owner whose directory entry is gone gives
      // the same 1060 further down, so the client sees one error for both.
      const uint32_t owner = form->ofr != nullptr ? form->ofr->Dir()->U32(542) : 0;
      if (owner == 0) return kNoConference;
      if (gServices.openUserData == nullptr) return kNotImplemented;
      const int error = gServices.openUserData(owner, p.requestWord);
      if (error == kNoSuchUser) return kNoConference;
      // Set on success only; after an error the reply is still owed, and the caller can see that.
      if (error == 0) p.out->answered = 1;
      return error;
    }
    case 3: {
      tUserObjResult found;
      int32_t index = -1;
      const int error = FindUserObject(&p.out->link, form->clientObjID, &index, form, nullptr, 0,
                                       kUserObjResume, &found);
      if (error != 0) return error;
      if (found.opened != nullptr) (void)CloseObj(found.opened, kCloseListNone);
      // The form's own access decides whether the résumé is opened as its owner.
      if ((form->access & kAccessA) != 0) p.out->owner = 1;
      p.label = kLabelResume;
      *p.openFlags |= 4;
      return 0;
    }
    default:
      return kNotImplemented;
  }
}

// Form 127: the session user's preferences.
int PrefsButton(tPress& p) {
  switch (*p.button) {
    case 0: {
      const uint32_t privs = sgd != nullptr && sgd->privs != nullptr ? sgd->privs->privFlags : 0;
      // Without a session privs is 0 and the first test already ends the line, so sgd is not
      // followed when it is null.
      if ((privs & kPrivUserCfg) == 0 || sgd->userRec == nullptr) return kNoRight;
      CRtoUserCfgLink(*sgd->userRec, &p.out->link);
      p.out->formClass = kUserCfgFormID;
      p.label = kLabelMailImport;
      p.out->openAsChild = 1;
      p.out->owner = 1;
      p.out->mayCreate = 1;
      *p.openFlags &= ~2;
      return 0;
    }
    case 1:
      // The session user's rules belong to his mailbox, so that takes the place of the form as
      // container.
      if (sgd == nullptr || sgd->mailbox == nullptr) return kNoRight;
      return PressRulesFolder(p, sgd->mailbox);
    default:
      return kNotImplemented;
  }
}

}  // namespace

// Returns 0 with the result filled, kButtonDone when the press is finished, or an error. *form,
// *button and *openFlags are both input and output and may differ afterwards.
int DoButton(tOCB** form, int32_t* button, uint16_t formID, int32_t* openFlags,
             int16_t requestWord, tButtonResult* result) {
  *result = tButtonResult{};
  tOCB* ocb = *form;
  *openFlags |= 2;
  CopyName(result->title, ocb->name, 31);
  // A caller that does not know the form passes 0: an access list counts as form 103, and a
  // document names its own. Anything else stays 0 and ends as not implemented.
  if (formID == 0) {
    if (ocb->objType == kObjACL)
      formID = kFormACL;
    else if (ocb->ofr != nullptr && ObjHasProp(uint32_t(ocb->objType), kPropDocument))
      formID = ocb->ofr->Doc()->FormID();
  }
  tPress press{form, button, openFlags, requestWord, result};
  // Preset so that a case can simply break when the button number does not fit or its service is
  // not installed.
  int error = kNotImplemented;
  switch (formID) {
    case kFormServerControl:
      error = gServices.serverControlButton != nullptr
                  ? gServices.serverControlButton(ocb, *button)
                  : kNotImplemented;
      break;
    case 65: case 88: case 124:
      error = ModelButton(press, formID);
      break;
    case 66:
      if (*button != 0) break;
      if (gServices.calendarItem == nullptr) break;
      error = gServices.calendarItem(ocb, &result->link);
      if (error == 0) {
        // Replaces bit 2, set above for every press, by 0x28: flags of 2 become 0x28.
        result->openAsChild = 1;
        *openFlags = (*openFlags & ~2) | 0x28;
      }
      break;
    case 80:
      error = GatewayByName(press);
      break;
    case 89:
      if (*button < 1 || *button > 3 || gServices.zelButton == nullptr) break;
      error = gServices.zelButton(ocb, *button);
      // Success is turned into kButtonDone, because the service has done all there is and no link
      // was set.
      if (error == 0) error = kButtonDone;
      break;
    case 92:
      error = ParentButton(press);
      break;
    case 94: case 114: case 115: case 125:
      error = UserFormButton(press);
      break;
    case kFormACL:
      error = ACLButton(press);
      break;
    case 126: {
      if ((ocb->access & kAccessWrite) == 0) {
        error = kNoRight;
        break;
      }
      if (*button < 0 || *button > 4) break;
      if (gServices.gatewayButton == nullptr) {
        error = kNoUserID;  // no gateway is known
        break;
      }
      // This service sets the link or `answered` itself, depending on the button, so nothing is
      // added here.
      error = gServices.gatewayButton(ocb, *button, requestWord, &result->link, &result->answered);
      break;
    }
    case kFormPrefs:
      error = PrefsButton(press);
      break;
    default:
      break;
  }
  // Handlers set a label only when the opened object should show it. "Sales" with the label
  // "Prefs" becomes "Sales Prefs", length 11; a 28-character name has room just for the blank and
  // "Pr", and one of 31 stays unchanged.
  if (error == 0 && press.label >= 0) {
    // The title: the form's, a blank and the label, at most 31 characters in all.
    const char* label = kLabels[press.label];
    uint8_t* title = result->title;
    size_t n = title[0];
    if (n < 31) title[++n] = ' ';
    for (const char* c = label; *c != 0 && n < 31; ++c) title[++n] = uint8_t(*c);
    title[0] = uint8_t(n);
  }
  return error;
}
