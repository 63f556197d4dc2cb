// Creating items in containers (request 13), adding data to open objects (requests 8 and 10),
// closing open objects (request 12), and opening or deleting users' records named by directory
// id or name (requests 64 and 65), with the shared entry to the user-information form
// (OpenCreateUser, OpenUser).
//
// The user-information form and the deletion of a user belong to the post office's user
// administration; the engine reaches them through the services below, which start-up installs
// (unset, they answer 1017, "Not implemented").
//
// Threads: the task thread only, in the session's own task (works on sgd).
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"

struct tClientRec;

// Request codes.
constexpr int16_t kReqObjInsertData = 8;
constexpr int16_t kReqObjInsert = 10;
constexpr int16_t kReqObjClose = 12;
constexpr int16_t kReqObjCreate = 13;
constexpr int16_t kReqOpenBySpec = 64;
constexpr int16_t kReqDelBySpec = 65;

// What closing a user form does (tCloseOp).
constexpr int32_t kCloseOpCreateUser = 2;
constexpr int32_t kCloseOpOpenUser = 3;
// User classes of a new user (tUserClass).
constexpr int32_t kUserClassRegular = 1;
constexpr int32_t kUserClassKind8 = 8;
constexpr int32_t kUserClassKind10 = 10;
// The directory lookup filter of the user form.
constexpr uint32_t kUserFormFilter = 4196;
// Bytes of the empty user profile a new user starts from.
constexpr int32_t kNewUserProfileSize = 940;

// Results of these handlers besides the store's.
constexpr int kCreateInvalidObjID = 1005;
constexpr int kCreateNotWritable = 1008;
constexpr int kCreateUnknownRequest = 1011;
constexpr int kCreateUnknownType = 1014;
constexpr int kCreateNotImplemented = 1017;
constexpr int kCreateAccessDenied = 1030;
constexpr int kCreateNameInUse = 1080;

// The user administration's services. openUserData opens the user-information form of the user
// named by directory id or name (or, for close operation 2, of a new user prepared from the
// records) and answers the client itself: 0, or an error the caller replies. delUser deletes the
// user. Null members answer 1017.
struct tUserRecordServices {
  int (*openUserData)(int32_t dirID, ConstStringPtr name, int32_t closeOp,
                      const tClientRec* client, const uint8_t* profile, int16_t clientRef,
                      uint32_t filter) = nullptr;
  int (*delUser)(int32_t dirID, ConstStringPtr name) = nullptr;
  // The index of the configured gateway of that name, or -1 (none is configured: -1).
  int (*findGateway)(ConstStringPtr name) = nullptr;
};
// Installs the services; a default-constructed record restores the defaults.
void SetUserRecordServices(const tUserRecordServices& services);
const tUserRecordServices& UserRecordServices();

// The handlers: the request record (host order) and the request's code. Each sends its reply
// (none where the request is answered otherwise) and returns the send's result; request 8 on a
// non-chat object returns 1011 without a reply.
int doObjCreate(const uint8_t* request, int16_t code);
int doObjInsert(const uint8_t* request, int16_t code);
int doObjClose(const uint8_t* request, int16_t code);
int doObjOpenBySpec(const uint8_t* request, int16_t code);
int doObjDelBySpec(const uint8_t* request, int16_t code);

// Opens the user-information form: close operation (2 create, 3 open), user class, directory id,
// name, client reference; skipPrivCheck leaves out the user-administration or user-information
// privilege test. 0 (the form answered the client) or an error: 1030, the directory's, the
// administrator test's, the space test's or the form's.
int OpenCreateUser(int32_t closeOp, int32_t userClass, int32_t dirID, ConstStringPtr name,
                   int16_t clientRef, int32_t skipPrivCheck);
// OpenCreateUser with user class 1.
int OpenUser(int32_t closeOp, int32_t dirID, ConstStringPtr name, int16_t clientRef,
             int32_t skipPrivCheck);

// Installs the handlers of requests 8, 10, 12, 13, 64 and 65, and the store's hooks for the
// session's privileges, the administrator test and the session's mailbox.
void InstallObjCreate();
