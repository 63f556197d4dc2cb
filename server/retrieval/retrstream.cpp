#include "server/retrieval/retrstream.h"

#include <algorithm>
#include <cstring>

#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "extensions/trans/dbhitlist.h"
#include "postoffice/report/report.h"
#include "seams/server/engineseam.h"
#include "server/retrieval/monitorrows.h"
#include "server/retrieval/readahead.h"
#include "server/session/serviceloop.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/server/sysprofile.h"
#include "store/chat/chat.h"
#include "store/docs/attach.h"
#include "store/memform/formopen.h"
#include "store/retrieve/dirnames.h"
#include "store/schema/schema.h"
#include "store/forms/formproc.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objservices.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/objtypes.h"
#include "store/record/storeerrors.h"
#include "store/retrieve/objdata.h"
#include "store/retrieve/retrieval.h"
#include "store/retrieve/retrservices.h"
#include "store/scan/searchfilter.h"
#include "transport/port/portapi.h"
#include "zqfile/file/cffile.h"
#include "transport/link/qvpconst.h"

namespace engine {
namespace {

constexpr int kNotImplemented = 1017;
constexpr int kGeneratedPart = 1019;
constexpr int kAccessDenied = 1030;
constexpr int kUnknownType = 1014;
// Clients above this build have their lists of logged-on users refreshed.
constexpr uint32_t kWhosOnTimerBuild = 3729;
// The volume of in-memory chats.
constexpr int16_t kChatVolume = 32002;
// History kinds.
constexpr int16_t kHistRead = 2;
constexpr int16_t kHistRemoteRead = 9;
constexpr int16_t kHistDownload = 7;
constexpr int16_t kHistDownloadVs = 15;
constexpr uint32_t kTypeQVvs = 0x51567673;  // 'QVvs'
constexpr int32_t kPartDataFork = 12;
constexpr int32_t kPartRezFork = 13;
constexpr int32_t kPartInternetSource = 36;
// A finished desktop listing is sent again after this many ticks.
constexpr uint32_t kDesktopRefreshTicks = 3600;
// The profile's server flag: read entries only for documents of mailboxes.
constexpr uint16_t kReadHistoryOnlyInMailboxes = 0x1000;
// The chat flag that keeps a chat from hearing of its readers, and the chat's read operation.
constexpr uint16_t kChatNoReadMark = 0x0010;
constexpr int16_t kChatOpRead = 1;

bool IsDocumentKind(int32_t type) {
  switch (type) {
    case kObjConfItem: case kObjMessage: case kObjText: case kObjForm: case kObjChat:
    case kObjFormDoc: case kObjDocument: case kObjPermS: case kObjTempS: case kObjDirSync:
    case kObjSiteSync:
      return true;
    default:
      return false;
  }
}

// A synchronisation document: its body is made block by block as it is read.
bool Generated(const tOCB* ocb) {
  return (ocb->objType == kObjDirSync || ocb->objType == kObjSiteSync) &&
         gGeneratedDocProcs.part != nullptr;
}

bool CmdLine() { return sgd != nullptr && sgd->cmdLineSession != 0; }
bool ReplicatingGateway() { return sgd != nullptr && (sgd->sessionFlags & 2) != 0; }
bool InternetService() { return sgd != nullptr && (sgd->sessionFlags & 1) != 0; }
bool Extended(const tOCB* ocb) { return (ocb->openAttrs & kRetrExtended) != 0; }
bool AttachFirst(const tOCB* ocb) { return (ocb->engineFlags & kEngAttachFirst) != 0; }

int32_t FormSizeOf(tOCB* ocb) {
  int32_t start = 0, length = 0;
  return FormSpan(ocb, &start, &length) == 0 ? length : 0;
}

void MovePart(tOCB* ocb, int32_t part) {
  ocb->curPart = part;
  ocb->retrPos = 0;
  ocb->retrSent = 0;
}

void MoveToOpenList(tOCB* ocb) {
  ocb->curPart = 0;
  UnlinkQ(ocb);
  LinkOpen(ocb);
}

// The byte extent of a part of the object: the length and the offset it starts at (within the
// part for documents, within the file for files). 0 or 1017 / 1019.
int PartExtent(tOCB* ocb, int32_t part, int64_t* length) {
  const int32_t type = ocb->ofr->link.type != 0 ? ocb->ofr->link.type : ocb->objType;
  if (type == kObjFile || type == kObjQVF || ocb->objType == kObjFile || ocb->objType == kObjQVF) {
    if (part != kPartDataFork && part != kPartRezFork) return kNotImplemented;
    if (ocb->objType == kObjQVF) {
      const auto* header = reinterpret_cast<const tFileObjHeader*>(ocb->ofr->header);
      *length = part == kPartDataFork ? header->DataSize() : header->RezSize();
    } else {
      *length = ocb->ofr->file != nullptr && ocb->ofr->forkSelector ==
                    (part == kPartDataFork ? kForkSelectData : kForkSelectResource)
                    ? ocb->ofr->file->Size() : 0;
      if (*length < 0) *length = 0;
    }
    return 0;
  }
  if (ocb->objType == kObjDirSync || ocb->objType == kObjSiteSync)
    return part == kPartBody ? kNotImplemented : kGeneratedPart;
  const tDocHeader& doc = *ocb->ofr->Doc();
  switch (part) {
    case kPartBody: case kPartStyledBody: case kPartTh: case kPartInternetSource:
    case kPartDocEdBody:
      *length = ocb->objType == kObjText && part == kPartBody ? ocb->ofr->file != nullptr
                    ? std::max<int64_t>(0, ocb->ofr->file->Size()) : 0
                    : int64_t(DocPartLength(doc, int16_t(part)));
      return 0;
    default:
      return kNotImplemented;
  }
}

int ReadBlock(tOCB* ocb, int32_t part, int32_t at, int32_t n, uint8_t* out) {
  if (ocb->objType == kObjQVF) {
    const auto* header = reinterpret_cast<const tFileObjHeader*>(ocb->ofr->header);
    const int64_t base = QVForkOffset(*header, int16_t(part));
    if (base < 0) return kNotImplemented;
    return ocb->ofr->ReadAt(uint64_t(base + at), out, uint32_t(n));
  }
  if (ocb->objType == kObjFile || (ocb->objType == kObjText && part == kPartBody))
    return ocb->ofr->ReadAt(uint64_t(at), out, uint32_t(n));
  return ReadDoc(ocb->ofr, ocb->objType, part, at, n, out);
}

// Whether the object's streamed bytes are its file's as it stands: a file's, or a document's
// whose parts are not being edited in memory and that has no change waiting to be written (what
// the read-ahead may keep).
bool ReadsItsFile(const tOCB* ocb) {
  const _OFR* record = ocb->ofr;
  if (record == nullptr || (record->dirty & 1) != 0) return false;
  if (ocb->objType == kObjFile || ocb->objType == kObjQVF) return true;
  return IsDocumentKind(ocb->objType) && record->data.tag != kSMTag;
}

// ReadBlock for the read-ahead (the context the OCB).
int ReadBlockOf(void* ocb, int32_t part, int32_t at, int32_t n, uint8_t* out) {
  return ReadBlock(static_cast<tOCB*>(ocb), part, at, n, out);
}

bool LinkBusy() {
  if (sgd == nullptr || sgd->gatewaySession == 0) return false;
  uint32_t flags = 0;
  (void)QVPStatus(tLinkCB(sgd->qvpLink), &flags, nullptr);
  return (flags & 2) == 0;
}

// Whether the document was opened from the session user's mailbox.
bool InMailbox(const tOCB* ocb) {
  const _OFR* container = ocb->parent != nullptr ? ocb->parent->ofr : nullptr;
  return container != nullptr && IsMailBox(container->link.link.volume,
                                            container->link.link.dirID) != 0;
}

// The read entry of the document's history, with the user's record (its name replaced by the
// given one, when there is one).
void StampAndReceipt(tOCB* ocb, ConstStringPtr name) {
  if (sgd == nullptr) return;
  const bool remote = sgd->remoteGateway != 0;
  if ((SysProfile.loginFlags & kReadHistoryOnlyInMailboxes) != 0 && !remote && !InMailbox(ocb))
    return;
  const int16_t kind = remote ? kHistRemoteRead : kHistRead;
  if (name == nullptr || name[0] == 0 || sgd->userRec == nullptr) {
    (void)AppendHistRec(ocb, kind, sgd->userRec, 0, sgd->clientKind);
    return;
  }
  tClientRec reader = *sgd->userRec;
  const uint8_t length = std::min<uint8_t>(name[0], 31);
  std::memset(reader.lastName, 0, sizeof reader.lastName);
  reader.lastName[0] = std::min<uint8_t>(length, uint8_t(sizeof reader.lastName - 1));
  std::memcpy(reader.lastName + 1, name + 1, reader.lastName[0]);
  (void)AppendHistRec(ocb, kind, &reader, 0, sgd->clientKind);
}

// Adds the download history entry to the file's folder after its second fork.
void DownloadHistory(tOCB* ocb) {
  if (ocb->parent == nullptr || sgd == nullptr) return;
  if (!ObjHasProp(uint32_t(ocb->parent->objType), kPropDocument)) return;
  if ((ocb->engineFlags & kEngNoDownloadHist) != 0 || sgd->clientKind == 11 ||
      sgd->gatewaySession != 0)
    return;
  uint32_t fileType = 0;
  if (ocb->objType == kObjQVF)
    fileType = reinterpret_cast<const tFileObjHeader*>(ocb->ofr->header)->MacType();
  (void)AppendHistRec(ocb->parent, fileType == kTypeQVvs ? kHistDownloadVs : kHistDownload,
                      sgd->userRec, 0, sgd->clientKind);
}

// [QVSetup] DesktopTinkle, read once.
int debugAllowTinkle = -1;
bool DesktopTinkle() {
  if (debugAllowTinkle < 0)
    debugAllowTinkle = int(ZQGetPrivateProfileInt("QVSetup", "DesktopTinkle", 1));
  return debugAllowTinkle != 0;
}

int ListingStep(tOCB* ocb, bool* ended) {
  const int32_t burst =
      (CmdLine() || (sgd != nullptr && (sgd->gatewaySession != 0 || sgd->gatewayFlag != 0)))
          ? 1 : MaxItemBurst;
  for (int32_t n = 0; n < burst; ++n) {
    if ((ocb->engineFlags & kEngTitleOnly) == kEngTitleOnly) {
      SendTitleName(ocb);
      break;
    }
    int32_t total = 0;
    int error = ItemCount(ocb->ofr, &total);
    if (error != 0) return error;
    if (ocb->retrPos >= total) {
      // A finished desktop listing is sent again a minute later, so that the desktop shows
      // what changed meanwhile.
      if (ocb->objType == kObjDeskTop && sgd != nullptr &&
          ((!CmdLine() && sgd->remoteGateway == 0) || ReplicatingGateway()) && DesktopTinkle())
        SetTimedUpdate(ocb, kDesktopRefreshTicks);
      ocb->engineFlags &= ~kEngBackground;
      *ended = true;
      return 0;
    }
    int32_t index = ocb->descending != 0 ? total - ocb->retrPos - 1 : ocb->retrPos;
    if ((ocb->openAttrs & kRetrFiltered) != 0) {
      // A client-started listing: the next entry its filter lets through.
      error = NextPassingEntry(ocb, &index);
      if (error != 0) return error;
      if (index < 0) {
        ocb->retrPos = total;
        continue;
      }
      ocb->retrPos = ocb->descending != 0 ? total - index - 1 : index;
    }
    error = ReadNextItem(ocb, index);
    if (error != 0) return error;
    error = SendItemData(ocb->clientObjID, index, ocb, kSendItemListing);
    ++ocb->retrPos;
    ++ocb->retrSent;
    if (error != 0) return error;
  }
  return 0;
}

int ContainerStep(tOCB* ocb, bool* ended) {
  int32_t done = 0;
  switch (ocb->curPart) {
    case kRetrListing:
      return ListingStep(ocb, ended);
    case kPartForm: {
      const int error = SendFormRec(ocb, &done, FormSizeOf(ocb));
      if (error == 0 && done != 0) MovePart(ocb, kRetrListing);
      return error;
    }
    case kRetrPresence: {
      const int error = SendPresenceInfo(ocb);
      MovePart(ocb, FormSizeOf(ocb) > 0 ? int32_t(kPartForm) : kRetrListing);
      return error;
    }
    case kRetrFileInfo: {
      const int error = SendFileInfo(ocb, 0);
      if (error != 0) return error;
      if (InternetService()) {
        MovePart(ocb, sgd->clientKind == 14 ? kRetrPresence : kRetrListing);
      } else if (Extended(ocb)) {
        MoveToOpenList(ocb);
      } else {
        InitOCBRetrieval(ocb, 0);
      }
      return 0;
    }
    default:
      return 0;
  }
}

int DocumentStep(tOCB* ocb, bool* ended) {
  const tDocHeader& doc = *ocb->ofr->Doc();
  int32_t done = 0;
  int error = 0;
  const int32_t part = ocb->curPart;
  switch (part) {
    case kPartForm:
      if (ocb->objType == kObjChat && ocb->ofr->link.link.volume == kChatVolume) {
        done = 1;
      } else {
        error = SendFormRec(ocb, &done, FormSizeOf(ocb));
      }
      if (error == 0 && done != 0) {
        if (AttachFirst(ocb)) {
          BodyNext(ocb);
        } else {
          MovePart(ocb, kRetrEnvelope);
        }
      }
      return error;
    case kRetrEnvelope:
      if ((ocb->engineFlags & kEngTitleOnly) == kEngTitleOnly) {
        SendTitleName(ocb);
      } else {
        error = SendEnv(ocb);
      }
      ocb->curPart = kRetrSubject;  // position and count kept
      return error;
    case kRetrSubject:
      error = SendSubject(ocb);
      MovePart(ocb, doc.ISDSize() != 0 && ReplicatingGateway() ? kPartInternetSource : kPartTo);
      return error;
    case kPartInternetSource:
      error = ReadSendBlock(ocb, 0, &done);
      if (error == 0 && done != 0) MovePart(ocb, kPartTo);
      return error;
    case kPartTo: case kPartCc: case kPartBcc: case kPartFwd:
      error = SendNames(ocb, int16_t(part), &ocb->retrPos, &done);
      if (error != 0 || done == 0) return error;
      if (part == kPartTo) {
        MovePart(ocb, kPartCc);
      } else if (part == kPartCc) {
        MovePart(ocb, kPartBcc);
      } else if (part == kPartBcc) {
        MovePart(ocb, kPartFwd);
      } else if (AttachFirst(ocb)) {
        MovePart(ocb, kPartAtt);
      } else if (Extended(ocb) && doc.ThSize() != 0) {
        MovePart(ocb, kPartTh);
      } else {
        BodyNext(ocb);
      }
      return 0;
    case kPartTh:
      error = ReadSendBlock(ocb, 0, &done);
      if (error == 0 && done != 0) BodyNext(ocb);
      return error;
    case kPartDocEdBody:
      error = ReadSendBlock(ocb, 0, &done);
      if (error == 0 && done != 0)
        MovePart(ocb, Extended(ocb) && doc.StyleSize() != 0 ? kPartStyledBody : kPartBody);
      return error;
    case kPartStyledBody:
      error = ReadSendBlock(ocb, 0, &done);
      if (error == 0 && done != 0) MovePart(ocb, kPartBody);
      return error;
    case kPartBody: {
      int64_t length = 0;
      if (Generated(ocb) || (PartExtent(ocb, kPartBody, &length) == 0 && length > 0)) {
        error = ReadSendBlock(ocb, 0, &done);
      } else {
        done = 1;
      }
      if (error != 0 || done == 0) return error;
      if (AttachFirst(ocb)) {
        if (MsgTransferred(ocb) != 0) *ended = true;
      } else {
        MovePart(ocb, kPartAtt);
      }
      return 0;
    }
    case kPartAtt:
      error = SendAttach(ocb, &ocb->retrPos, &done, 0);
      if (error != 0 || done == 0) return error;
      if (AttachFirst(ocb)) {
        MovePart(ocb, kPartForm);
      } else if (MsgTransferred(ocb) != 0) {
        *ended = true;
      }
      return 0;
    case kPartHis:
      error = SendHistRec(ocb, &done, Extended(ocb) ? 1 : 0);
      if (error == 0 && done != 0) *ended = true;
      return error;
    case kRetrPresence:
      error = SendChatName(ocb, &done);
      if (error == 0 && done != 0) {
        InitOCBRetrieval(ocb, 0);
        MovePart(ocb, kRetrEnvelope);
        ocb->engineFlags |= kEngAttachFirst;
      }
      return error;
    case kRetrFileInfo:
      error = SendFileInfo(ocb, 0);
      if (error != 0) return error;
      if (ocb->objType == kObjChat) {
        MovePart(ocb, kRetrPresence);
      } else {
        InitOCBRetrieval(ocb, 0);
        MovePart(ocb, kPartForm);
      }
      return 0;
    case kPartCalRow8:
    case kPartCalRow4:
    case kPartCalRow5: {
      // An event form's schedule: the viewer's own row, then one row per To and Cc name.
      const auto calendarRow = RetrServices().calendarRow;
      if (calendarRow != nullptr)
        error = calendarRow(ocb, &ocb->retrPos, ocb->curPart - 400, &done);
      if (error != 0) return error;
      if (calendarRow != nullptr && done == 0 && ocb->curPart != kPartCalRow8) return 0;
      if (ocb->curPart == kPartCalRow8) MovePart(ocb, kPartCalRow4);
      else if (ocb->curPart == kPartCalRow4) MovePart(ocb, kPartCalRow5);
      else if (MsgTransferred(ocb) != 0) *ended = true;
      return 0;
    }
    default:
      *ended = true;
      return 0;
  }
}

int FileStep(tOCB* ocb, bool* ended, bool* closed) {
  int32_t done = 0;
  int error = 0;
  switch (ocb->fileState) {
    case 4:
      error = SendNames(ocb, kPartTo, &ocb->retrPos, &done);
      if (error == 0 && done != 0) {
        ocb->fileState = 0;
        ocb->retrPos = 0;
      }
      return error;
    case kRetrFileInfo:
      error = SendFileInfo(ocb, 0);
      if (error == 0) ocb->fileState = (ocb->engineFlags & kEngFileInfo2) != 0 ? 43 : 0;
      return error;
    case 43:
      error = SendFileInfo(ocb, 1);
      if (error == 0) ocb->fileState = Extended(ocb) ? 4 : 0;
      return error;
    default:
      break;
  }
  error = ReadSendBlock(ocb, 0, &done);
  if (error != 0 || done == 0) return error;
  const bool reversed = ReplicatingGateway() || InternetService();
  const int32_t first = reversed ? kPartDataFork : kPartRezFork;
  const int32_t second = reversed ? kPartRezFork : kPartDataFork;
  if (ocb->curPart == first) {
    error = SwitchToFork(int16_t(second), ocb, 1);
    ocb->curPart = second;
    ocb->retrPos = 0;
    ocb->retrSent = 0;
    return error;
  }
  DownloadHistory(ocb);
  if ((ocb->engineFlags & kEngCloseAfter) != 0) {
    *closed = true;
    (void)SendEOF(ocb);
    UnlinkQ(ocb);
    return CloseObj(ocb, kCloseListNone);
  }
  *ended = true;
  return 0;
}

int OtherStep(tOCB* ocb, bool* ended) {
  int32_t done = 0;
  int error = 0;
  switch (ocb->objType) {
    case kObjACL:
      switch (ocb->curPart) {
        case kPartForm:
          if ((ocb->engineFlags & kEngTitleOnly) == kEngTitleOnly) {
            SendTitleName(ocb);
            done = 1;
          } else {
            error = SendFormRec(ocb, &done, FormSizeOf(ocb));
          }
          if (error == 0 && done != 0) MovePart(ocb, kRetrConfGroups);
          return error;
        case kRetrConfGroups:
          error = SendACLConfGroup(ocb, &ocb->retrPos, &done);
          if (error == 0 && done != 0) MovePart(ocb, kRetrACLEntries);
          return error;
        case kRetrACLEntries:
          error = SendACLRec(ocb, &ocb->retrPos, &done);
          if (error == 0 && done != 0) MovePart(ocb, kRetrBackLinks);
          return error;
        default:
          error = SendBackLinkRec(ocb, &ocb->retrPos, &done);
          if (error == 0 && done != 0) *ended = true;
          return error;
      }
    case kObjHistory:
      error = SendHistRec(ocb, &done, Extended(ocb) ? 1 : 0);
      if (error == 0 && done != 0) *ended = true;
      return error;
    case kObjMemForm:
      switch (ocb->curPart) {
        case kRetrSubject:
          error = SendSubject(ocb);
          MovePart(ocb, kPartTo);
          return error;
        case kPartTo: case kPartCc:
          if ((ocb->engineFlags & kEngTitleOnly) == kEngTitleOnly && ocb->curPart == kPartTo) {
            SendTitleName(ocb);
            done = 1;
          } else {
            error = SendNames(ocb, int16_t(ocb->curPart), &ocb->retrPos, &done);
          }
          if (error == 0 && done != 0) MovePart(ocb, ocb->curPart == kPartTo ? kPartCc : kPartAtt);
          return error;
        case kPartAtt:
          error = SendAttach(ocb, &ocb->retrPos, &done, 0);
          if (error == 0 && done != 0) MovePart(ocb, kPartForm);
          return error;
        default:
          error = SendFormRec(ocb, &done, FormSizeOf(ocb));
          if (error == 0 && done != 0) *ended = true;
          return error;
      }
    case kObjDirList:
      if (ocb->retrPos == 1 && (ocb->retrFlags & kRetrColumnsPending) != 0) {
        // The column block first (the session's directory-list columns); the rows are then
        // numbered from 0, as a selection names them.
        ocb->retrFlags &= ~kRetrColumnsPending;
        ocb->retrPos = 0;
        error = SendDirSchema(ocb->clientObjID, sgd->dirFields);
        if (error != 0) return error;
      }
      error = SendDirName(ocb, &done);
      if (error == 0 && done != 0) {
        if (dbg >= 5) ZQprintf("OD Retrieval done (%d)\n", int(ocb->clientObjID));
        *ended = true;
        if (sgd->clientBuild > kWhosOnTimerBuild && RetrServices().whosOnTimer != nullptr)
          RetrServices().whosOnTimer(ocb);
      }
      return error;
    case kObjUL:
      error = SendUser(ocb, nullptr, &done, 0);
      if (error == 0 && done != 0) {
        if (dbg >= 5) ZQprintf("OD Retrieval done (%d)\n", int(ocb->clientObjID));
        *ended = true;
      }
      return error;
    case kObjInvite:
      error = SendInviteRec(ocb);
      MoveToOpenList(ocb);
      return error;
    case kObjSysInfo:
      // One monitor row a pass; after the round the rows are listed again.
      error = ocb->subtype >= kTaskListAll && ocb->subtype <= kTaskListActive
                  ? SendTaskInfo(ocb, ocb->subtype, &done)
                  : SendSessInfo(ocb, &done);
      if (error == 0 && done != 0) {
        SetTimedUpdate(ocb, kMonitorRefreshTicks);
        *ended = true;
      }
      return error;
    case kObjWorkForm:
      // A work form the server drives moves or closes itself.
      if (gWorkFormStepProc != nullptr && gWorkFormStepProc(ocb)) return 0;
      *ended = true;
      return 0;
    default:
      // Searches and models stream through their own services; until
      // those are served the object ends at once.
      *ended = true;
      return 0;
  }
}

// A hit list: the extension's results, at most a burst of them a pass. A hit list still
// waiting for its extension lets the next queued object have the following pass.
int SearchStep(tOCB* ocb, bool* ended, bool* closed) {
  if (ocb->curPart == kRetrSearchSummary) ocb->curPart = kDBPartFormData;
  tOCB* at = ocb;
  bool done = false, idle = false, quiet = false;
  const int error = DBSendHitPart(&at, &done, &idle, &quiet);
  if (at == nullptr) {
    *closed = true;
    return error;
  }
  if (error != 0) {
    *ended = true;
    return error;
  }
  // The end of the results was sent with them.
  if (done) {
    MoveToOpenList(ocb);
    return 0;
  }
  if (!idle && (ocb->engineFlags & kEngBackground) == 0) sgd->idlePass = 0;
  if (sgd->ocbQueue == ocb && ocb->next != nullptr) CycleOCBQ();
  return 0;
}

}  // namespace

int NextPassingEntry(tOCB* ocb, int32_t* index) {
  if (ocb->filterWord == 0 && ocb->searchQuery == nullptr) return 0;
  int32_t moved = 0;
  return FilterScanItem(ocb, index, &moved);
}

int CheckOpenHistory(int32_t objType, uint32_t access) {
  if (objType < 0 || objType >= kObjTypeCount || (ObjProps[objType] & kPropDocument) == 0)
    return kUnknownType;
  return (access & 0x10000) != 0 ? 0 : kAccessDenied;
}

namespace {

// The parts a step above streams for the object.
bool StreamsPart(const tOCB* ocb, int32_t part) {
  const int32_t type = ocb->objType;
  if ((ocb->engineFlags & kEngIsFile) != 0 || type == kObjFile || type == kObjQVF)
    return part == kPartDataFork || part == kPartRezFork;
  if (IsListingType(type))
    return part == kRetrListing || part == kPartForm || part == kRetrPresence ||
           part == kRetrFileInfo;
  if (IsDocumentKind(type)) {
    switch (part) {
      case kPartForm: case kRetrEnvelope: case kRetrSubject: case kPartTo: case kPartCc:
      case kPartBcc: case kPartFwd: case kPartDocEdBody: case kPartStyledBody: case kPartBody:
      case kPartAtt: case kPartHis: case kRetrFileInfo:
        return true;
      case kPartInternetSource:
        return ReplicatingGateway();
      case kPartTh:
        return Extended(ocb);
      case kRetrPresence:
        return type == kObjChat;
      default:
        return false;
    }
  }
  switch (type) {
    case kObjHistory:
      return part == kPartHis;
    case kObjACL:
      return part == kPartForm || part == kRetrConfGroups || part == kRetrACLEntries ||
             part == kRetrBackLinks;
    case kObjMemForm:
      return part == kRetrSubject || part == kPartTo || part == kPartCc || part == kPartAtt ||
             part == kPartForm;
    default:
      return false;
  }
}

// The entries a counted part holds (-1: the part's reader bounds its own position).
int32_t PartEntries(const tOCB* ocb, int32_t part) {
  if (ocb->ofr == nullptr) return -1;
  if (ocb->objType == kObjACL) {
    return part == kRetrACLEntries ? int32_t(ocb->ofr->Dir()->ACLCount()) : -1;
  }
  if (!IsDocumentKind(ocb->objType) && ocb->objType != kObjMemForm) return -1;
  switch (part) {
    case kPartTo: case kPartCc: case kPartBcc: case kPartFwd:
      return DocNameCount(*ocb->ofr->Doc(), int16_t(part));
    case kPartAtt:
      return ocb->ofr->Doc()->AttachCount();
    default:
      return -1;
  }
}

}  // namespace

int CheckRestart(const tOCB* ocb, int32_t part, int32_t start) {
  if (!StreamsPart(ocb, part)) return kNotImplemented;
  if (part == kPartHis && ocb->objType != kObjHistory) {
    if (const int refused = CheckOpenHistory(ocb->objType, ocb->access)) return refused;
  }
  if (start < 0) return kStoreBadIndex;
  const int32_t entries = PartEntries(ocb, part);
  if (entries >= 0 && start > entries) return kStoreBadIndex;
  return 0;
}

void BodyNext(tOCB* ocb) {
  const tDocHeader& doc = *ocb->ofr->Doc();
  const uint32_t build = sgd != nullptr ? sgd->clientBuild : 0;
  int32_t part = kPartBody;
  if (build > 1671) {
    if (doc.DocEdSize() != 0) {
      if (build >= 5574)
        part = InternetService() && build < 5730 ? kPartStyledBody : kPartDocEdBody;
      else
        part = kPartStyledBody;
    } else if (doc.StyleSize() != 0) {
      part = kPartStyledBody;
    }
  }
  MovePart(ocb, part);
}

namespace {

// Up to `blocks` generated body blocks of at most room bytes, the last with the last-block mark.
int SendGeneratedBlocks(tOCB* ocb, int32_t blocks, int32_t room, int32_t* endOfPart) {
  for (int32_t b = 0; b < blocks; ++b) {
    tObjDataReply reply;
    reply.SetHeader(ocb->clientObjID, kPartBody, ocb->retrPos);
    int32_t n = 0;
    int32_t last = 0;
    int error = gGeneratedDocProcs.part(ocb, room, reply.Payload(), &n, &last);
    if (error != 0) return error;
    reply.SetPayloadLength(n, last != 0);
    ocb->retrSent += n;
    error = SendObjData(reply);
    ++ocb->retrPos;
    if (error != 0) return error;
    if (last != 0) {
      *endOfPart = 1;
      return 0;
    }
    if (LinkBusy()) return 0;
  }
  return 0;
}

}  // namespace

bool (*gStreamInputQuietForTests)(uint32_t link) = nullptr;

namespace {

bool InputQuiet(tLinkCB link) {
  return gStreamInputQuietForTests != nullptr ? gStreamInputQuietForTests(link)
                                              : QVPInputQuiet(link);
}

}  // namespace

// Blocks a pass sends at most, so that a long retrieval leaves room for its client's requests.
constexpr int32_t kMaxBlocksPerPass = 4;
// While no request is known to wait on the session's link, a pass of a file's blocks goes on
// with further groups of kMaxBlocksPerPass, up to this many blocks: it stops after the group in
// which input is reported. (The pass's own costs, the look for a request and the turn of the
// other tasks, then come once for 16 KB rather than for 4.)
constexpr int32_t kMaxBlocksQuietPass = 16;

int ReadSendBlock(tOCB* ocb, int32_t ignored, int32_t* endOfPart) {
  (void)ignored;
  *endOfPart = 0;
  if (ocb->ofr == nullptr) return kNotImplemented;
  const tLinkCB link = sgd != nullptr ? tLinkCB(sgd->qvpLink) : tLinkCB(0);
  const bool quiet = !CmdLine() && link != 0 && InputQuiet(link);
  int32_t blocks = CmdLine() ? 1 : kMaxBlocksPerPass;
  const uint32_t packet = link != 0 ? QVPPacketSize(link) : 0;
  // A block fills one reply: the packet's room, less the 10 header bytes of object data.
  const int32_t room = int32_t(std::clamp<uint32_t>(packet, 64, uint32_t(kReplyRecordSize))) -
                       int32_t(tObjDataReply::kPayload);
  const int32_t part = ocb->curPart;
  if (part == kPartBody && Generated(ocb)) return SendGeneratedBlocks(ocb, blocks, room, endOfPart);
  int64_t length = 0;
  int error = PartExtent(ocb, part, &length);
  if (error != 0) return error;
  if ((ocb->engineFlags & kEngLimitToEnd) != 0 && ocb->endPos > 0)
    length = std::min<int64_t>(length, ocb->endPos);
  // The bytes of the pass's blocks are read in one go (one system call rather than one a block):
  // a file's through the session's read-ahead, with those of the next passes; when that read
  // fails, each block reads its own bytes, so that the blocks before a fault still go out as they
  // would.
  uint8_t own[kMaxBlocksPerPass * kReplyRecordSize];
  const int64_t aheadStart = ocb->retrSent;
  int64_t aheadBytes = std::min<int64_t>(int64_t(blocks) * room, length - aheadStart);
  const uint8_t* ahead = nullptr;
  if (aheadBytes > room && ReadsItsFile(ocb)) {
    // A quiet link's longer pass takes its bytes from the read-ahead too, or keeps to the usual
    // blocks.
    const int64_t quietBytes =
        std::min<int64_t>(int64_t(kMaxBlocksQuietPass) * room, length - aheadStart);
    if (quiet && quietBytes > aheadBytes &&
        (ahead = ReadAheadBytes(sgd, ocb->ofr, part, aheadStart, int32_t(quietBytes), length,
                                &ReadBlockOf, ocb)) != nullptr) {
      blocks = kMaxBlocksQuietPass;
      aheadBytes = quietBytes;
    } else {
      ahead = ReadAheadBytes(sgd, ocb->ofr, part, aheadStart, int32_t(aheadBytes), length,
                             &ReadBlockOf, ocb);
    }
  }
  if (ahead == nullptr && aheadBytes > room &&
      ReadBlock(ocb, part, int32_t(aheadStart), int32_t(aheadBytes), own) == 0)
    ahead = own;
  if (ahead == nullptr) aheadBytes = 0;
  tObjDataReply reply;  // (cleared by each block's header)
  for (int32_t b = 0; b < blocks; ++b) {
    const bool last = int64_t(ocb->retrSent) + room >= length;
    if (last && ocb->endPos != 0) ocb->endPos = int32_t(length);
    const int32_t n = last ? int32_t(std::max<int64_t>(0, length - ocb->retrSent)) : room;
    reply.SetHeader(ocb->clientObjID, part, ocb->retrPos);
    if (n > 0) {
      if (dbg >= 5)
        ZQprintf("Reading %ld bytes of %d from offset %ld%s\n", long(n), int(part),
                 long(ocb->retrSent), last ? " eof" : "");
      const int64_t inAhead = ocb->retrSent - aheadStart;
      if (inAhead >= 0 && inAhead + n <= aheadBytes) {
        std::memcpy(reply.Payload(), ahead + inAhead, size_t(n));
      } else {
        error = ReadBlock(ocb, part, ocb->retrSent, n, reply.Payload());
        if (error != 0) return error;
      }
    }
    reply.SetPayloadLength(n, last);
    ocb->retrSent += n;
    if (last) DropReadAhead(sgd);
    error = SendObjData(reply);
    ++ocb->retrPos;
    if (error != 0) return error;
    if (last) {
      *endOfPart = 1;
      return 0;
    }
    if (LinkBusy()) return 0;
    if ((b + 1) % kMaxBlocksPerPass == 0 && b + 1 < blocks && !InputQuiet(link)) return 0;
  }
  return 0;
}

int MsgTransferred(tOCB* ocb) {
  if (ocb->unreadAtOpen != 0) {
    if (!ReplicatingGateway()) StampAndReceipt(ocb, nullptr);
    ocb->unreadAtOpen = 0;
  }
  // A parent that keeps read histories records the reading.
  if (ocb->parent != nullptr && sgd != nullptr &&
      ObjHasProp(uint32_t(ocb->parent->objType), kPropMessage))
    (void)AppendHistRec(ocb->parent, kHistRead, sgd->userRec, 0, sgd->clientKind);
  // A chat that counts its readers hears of this one.
  if (ocb->objType == kObjChat && ocb->ofr != nullptr &&
      (ocb->ofr->Doc()->ChatFlags() & kChatNoReadMark) == 0)
    (void)SendChatOp(ocb, kChatOpRead, nullptr);
  if ((ocb->engineFlags & kEngCalendarRows) != 0) {
    ocb->engineFlags &= ~kEngCalendarRows;
    MovePart(ocb, kPartCalRow8);
    return 0;
  }
  if (Extended(ocb)) {
    MovePart(ocb, kPartHis);
    ocb->retrPos = 2;
    return 0;
  }
  return 1;
}

int EndRtrv(tOCB* ocb) {
  DropReadAhead(sgd);
  const int error = SendEOF(ocb);
  ocb->openAttrs &= uint16_t(~(kRetrStopAfterPass | kRetrFiltered));
  ocb->curPart = 0;
  if (IsListingType(ocb->objType) && ocb->ofr != nullptr) {
    int32_t count = 0;
    if (ItemCount(ocb->ofr, &count) == 0) ocb->nextInsert = count;
  }
  UnlinkQ(ocb);
  LinkOpen(ocb);
  return error;
}

void CheckListChanged(tOCB* ocb, int32_t flag) {
  if (flag != 0 || Extended(ocb) || ReplicatingGateway()) return;
  if (!IsListingType(ocb->objType) || ocb->ofr == nullptr || ocb->curPart != 0) return;
  int32_t count = 0;
  if (ItemCount(ocb->ofr, &count) != 0 || ocb->nextInsert >= count) return;
  ocb->retrPos = ocb->nextInsert;
  ocb->descending = 0;
  ocb->curPart = kRetrListing;
  ocb->retrSent = 0;
  UnlinkOpen(ocb);
  LinkQ(ocb);
  if (dbg >= 5) ZQprintf("List changed\n");
}

int DriveRetrievals() {
  if (sgd == nullptr) return 0;
  sgd->idlePass = 1;
  tOCB* ocb = sgd->ocbQueue;
  if (ocb == nullptr) return 0;
  if (sgd->gatewaySession != 0) {
    sgd->idlePass = 0;
    if (LinkBusy()) return 0;
  }
  if (ocb->objType != kObjSearch && (ocb->engineFlags & kEngBackground) == 0) sgd->idlePass = 0;
  const int32_t part = ocb->curPart;
  const int32_t position = ocb->retrPos;
  bool ended = false;
  bool closed = false;
  int error = 0;
  const int32_t type = ocb->objType;
  if (type == kObjSearch) {
    error = SearchStep(ocb, &ended, &closed);
  } else if (ocb->ofr == nullptr && type != kObjSysInfo && type != kObjDirList && type != kObjUL &&
             type != kObjWorkForm) {
    // Objects without a stored record end at once, but for the in-memory kinds and the work
    // forms the server drives.
    ended = true;
  } else if (IsListingType(type)) {
    error = ContainerStep(ocb, &ended);
  } else if ((ocb->engineFlags & kEngIsFile) != 0 || type == kObjFile || type == kObjQVF) {
    error = FileStep(ocb, &ended, &closed);
  } else if (IsDocumentKind(type)) {
    error = DocumentStep(ocb, &ended);
  } else if (type == kObjACL || type == kObjHistory || type == kObjMemForm || type == kObjDirList ||
             type == kObjUL || type == kObjInvite || type == kObjSysInfo ||
             type == kObjSearch || type == kObjWorkForm) {
    error = OtherStep(ocb, &ended);
  } else {
    ZQprintf("DriveRet: Unknown ObjType\n");
    (void)EndRtrv(ocb);
    return 0;
  }
  if (closed) return error;
  if (error != 0) {
    if (dbg >= 5)
      ZQprintf("Error sending data item Obj%d[%d,%d]\n", int(ocb->clientObjID), int(part),
               int(position));
    if (ocb->curPart != 0 || ocb == sgd->ocbQueue) (void)EndRtrv(ocb);
    return error;
  }
  if (sgd->cycleQueue != 0) CycleOCBQ();
  // Still queued (not moved to the open list by its step)?
  bool queued = false;
  for (tOCB* at = sgd->ocbQueue; at != nullptr; at = at->next) queued = queued || at == ocb;
  if (!queued) return 0;
  if (!ended && ((ocb->openAttrs & kRetrStopAfterPass) != 0 ||
                 (ocb->endPart != 0 && ocb->endPart == ocb->curPart &&
                  (ocb->endPos == 0 || ocb->retrSent >= ocb->endPos)))) {
    if (dbg >= 5) ZQprintf("QVS: end retrieval\n");
    ended = true;
  }
  if (ended) return EndRtrv(ocb);
  return 0;
}

}  // namespace engine
