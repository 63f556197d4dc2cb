// The open request: every object a client shows is opened here. The handler resolves what the
// client names (an open container and an item index, a special object number, a well-known
// object of a user, or another user's desktop for an administrator), opens the
// object in the store (read-write, then read-only), checks the session's access, prepares the
// object's retrieval, answers at once with the object's identity and summary figures and leaves
// the new open object at the head of the session's retrieval queue, from which the idle passes
// stream its contents (server/retrieval/retrstream.h).
//
// Threads: the task thread only, in the session's own task; the store may yield inside.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"

struct tOCB;

// Request codes of the opens.
constexpr int16_t kReqObjOpen = 7;
constexpr int16_t kReqObjOpenByUser = 52;
constexpr int16_t kReqOpenUserDesktop = 61;
constexpr int16_t kReqAlreadyOpen = 62;
constexpr int16_t kReqObjOpenSpecial = 63;
constexpr int16_t kReqOpenSearch = 68;
constexpr int16_t kReqOpenACL = 55;

// Open attribute bits (request 63).
constexpr uint16_t kAttrChangeEvent = 0x0001;
constexpr uint16_t kAttrDirection = 0x0002;
constexpr uint16_t kAttrSeparate = 0x0004;
constexpr uint16_t kAttrNoRetrieval = 0x0008;
constexpr uint16_t kAttrReverse = 0x0020;
constexpr uint16_t kAttrScan = 0x0040;
constexpr uint16_t kAttrNoRetrieval2 = 0x0080;
constexpr uint16_t kAttrMaskAccess = 0x0800;
constexpr uint16_t kAttrNoUnread = 0x8000;

// Results of the open.
constexpr int kOpenNoResume = 1043;
constexpr int kOpenNoCurrent = 1015;
constexpr int kOpenNotImplemented = 1017;
constexpr int kOpenMemoryLimit = 1092;

// The open: the request record (host order), the client's reference, the by-user flag, a user
// name (request 61) and the request code. Answers the result of sending the reply (0 when none
// is sent).
int doObjOpen(const uint8_t* request, int16_t clientRef, int32_t byUser, ConstStringPtr userName,
              int16_t code);
// Request 55: the access list of a container item (0 ObjID, 2 Index, 4 the client reference),
// or of a container opened by itself, opened as its own object. Mailboxes need the
// mailbox-sharing privilege (else 1030). Refusals here are answered with reply 55; the open
// answers 7, 62 or 55 itself. Answers the open's result.
int doOpenACL(const uint8_t* request, int16_t code);
// Fills the server-control form (58) as it opens, installed by the console's commands (null:
// the form opens as stored). 0 or the error the open answers.
extern int (*gStuffServerControlProc)(tOCB* form);
// Starts the helper extension registered for an opened document's form (the extension host's);
// null: none.
extern void (*gCheckDBHelperProc)(tOCB* document, int32_t formID);
// Installs the open handlers of requests 7, 52, 55, 61, 63 and 68.
void InstallObjOpen();
