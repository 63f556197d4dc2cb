// How names and presence are shown in listings: a recipient's display name together with its
// Internet address (MakeExtName, ReformatName), a name copied into another document (CopyName),
// whether a user is online and may be shown so (IsLoggedOn, PresenceVisible, SetDirAttrs), and
// whether a field is a column of a container's list (InListSchema, InTemplateSchema).
//
// Threads: the task thread only, in the session's own task or a system task.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"

struct tOCB;
struct tNameID;
struct tSessionRec;
struct tFieldList;

// What a name's extended address shows (MakeExtName).
using tSuppressOptions = int32_t;
inline constexpr tSuppressOptions kShowAddressOnly = 1;
inline constexpr tSuppressOptions kShowAddressForInternet = 2;
inline constexpr tSuppressOptions kShowAddressForInternetGUI = 3;

// Tests taken from the gateway, client, calendar, voice and address-book services built later.
// Defaults: no name is an Internet name; no client kind is graphical; the list columns of
// calendars (kinds 21, 22, 23, 28), voice greetings (20) and address books (7) are none.
struct tDispNameServices {
  int (*isInternetName)(const tNameID& name) = nullptr;
  int (*isGraphicalClient)(const tSessionRec& session) = nullptr;
  int (*inServiceSchema)(uint16_t kind, uint16_t fieldID, int16_t attribute) = nullptr;
};
void SetDispNameServices(const tDispNameServices& services);
const tDispNameServices& DispNameServices();

// The name's display text of at most `maximum` characters: the display name (reformatted when it
// is longer), or with an extended-name record in the document the address alone or the address,
// a comma and the name when both fit.
void MakeExtName(tOCB* document, const tNameID& name, StringPtr out, int32_t maximum,
                 tSuppressOptions suppress);
// The name split into directory words and formatted to fit `maximum` characters.
void ReformatName(ConstStringPtr name, StringPtr out, int32_t maximum);
// Copies a name record (flags 0x8000 and 0x2000 cleared) with its extended-name record, when it
// has one, into name part `part` of the target at `index`. 0, the read error or StuffExtNameMsg's.
int CopyName(tOCB* source, const tNameID& name, tOCB* target, int32_t part, int32_t index);

// Non-zero when the user has a logged-in session.
int IsLoggedOn(uint32_t clientID);
// Non-zero when the current session's user may see the other session's user as online.
int PresenceVisible(const tSessionRec& other);
// The words of a directory name header (the wire record's header words 0, 2 and 4 and its
// client ID) that say the user class and the online state.
struct tDirNameAttrs {
  uint16_t flags = 0;       // low byte: the class again, for clients before build 7149
  uint16_t classWord = 0;   // high byte: the user class
  uint16_t attributes = 0;  // 0x80 online, 0x40 online and hiding presence (preference 1102)
  uint32_t clientID = 0;
};
// The user class into the name header, as the current session's client understands it, with the
// online attributes the session may see.
void SetDirAttrs(tDirNameAttrs* info, int32_t userClass);

// Attribute asked of a schema: a list column.
inline constexpr int16_t kSchemaListColumn = 2;
// Non-zero when the field is a column of the container's list.
int InListSchema(tOCB* container, uint16_t fieldID, int16_t attribute);
// 1 when a row of the template names the field, 0 when none does, 1017 for an attribute other
// than a list column.
int InTemplateSchema(const tFieldList* rows, uint16_t fieldID, int16_t attribute);
