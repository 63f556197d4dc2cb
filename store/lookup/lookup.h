// Special objects and path walks: open queries that name an object by something other than its
// client object ID (a user's home page, an item's SysID or file ID in a container, a path of item
// names, an attachment of a message, a resource of a file object), and the readable path of any
// stored object for reports and the Get Info form.
//
// A path walk never leaves the post office: it only follows the items of the containers it
// opens, each opened under the rights of the one before it.
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"

struct tOCB;
struct tPrivileges;

// Field IDs of an open query.
inline constexpr uint16_t kQueryObjID = 1000;
inline constexpr uint16_t kQueryIndex = 1001;
inline constexpr uint16_t kQueryValue = 1002;
inline constexpr uint16_t kQueryPath = 1003;
inline constexpr uint16_t kQueryRezType = 1004;
inline constexpr uint16_t kQueryRezID = 1005;
inline constexpr uint16_t kQueryRezName = 1006;
inline constexpr uint16_t kQuery1007 = 1007;
inline constexpr uint16_t kQueryHomePage = 1008;
inline constexpr uint16_t kQueryAttach = 1009;
inline constexpr uint16_t kQueryFlags = 1010;
inline constexpr uint16_t kQueryFilterFlags = 1011;
inline constexpr uint16_t kQuery1012 = 1012;
inline constexpr uint16_t kQuerySysID = 40;
inline constexpr uint16_t kQueryFileID = 39;

// Query flags (field 1010).
inline constexpr uint16_t kQueryFlagFilter = 0x40;
inline constexpr uint16_t kQueryFlagBackwards = 0x20;
inline constexpr uint16_t kQuerySelectMask = 0x7000;  // bits 12-14
inline constexpr uint16_t kQuerySelectRules = 0x4000;  // = 4: the "Rules" subfolder

// Open flags handed back to the caller.
inline constexpr int32_t kSpecialResume = 0x04;     // a resume stands for a missing home page
inline constexpr int32_t kSpecialOpened = 0x08;     // the OCB was opened here; the caller closes it
inline constexpr int32_t kSpecialResource = 0x10;   // a resource is to be retrieved
inline constexpr int32_t kSpecialAttachFile = 0x40; // the attachment is a file object

// An open query as read from its form buffer.
struct tOpenQuery {
  int16_t objID = 0;
  int16_t index = 0;
  int16_t value = 0;
  uint32_t rezType = 0;
  int16_t rezID = 0;
  uint8_t rezName[32]{};
  int16_t field1007 = 0;
  uint8_t homePage[42]{};
  int16_t attachIndex = -1;
  uint8_t attachName[32]{};
  uint16_t queryFlags = 0;
  uint16_t filterFlags = 0;
  int16_t field1012 = 0;
  int32_t pathElements = 0;  // field-1003 records
  uint32_t sysID = 0;
  bool fileID = false;
  tItemRec templ;            // UID (SysID), site ID and UID (file ID), size of the filter
};

// Reads an open query's form buffer into the record (cleared first). 0, or 1007 for a buffer that
// is not a run of whole records.
int ReadOpenQuery(const uint8_t* form, int32_t length, tOpenQuery* query);

// Turns the filter flags (and the keyword text of a filter request, "SZ" and a number) into scan
// match flags; the size goes into the template.
uint32_t FilterMatchFlags(uint16_t filterFlags, const uint8_t* keywords, int32_t keywordLength,
                          tItemRec* templ);

// What FindSpecial takes from the server engine and the services built later. Defaults: no open
// objects are known (1005), an object ID resolves to nothing (1005), downloads are never blocked.
struct tSpecialServices {
  // The session's open object with the client object ID, or null.
  tOCB* (*findOpen)(int32_t clientObjID) = nullptr;
  // Resolves an object ID and index to a link and its container (FindObjID of the engine).
  int (*findObjID)(int32_t objID, int32_t* index, tOLink* link, tOCB** container,
                   uint32_t* access) = nullptr;
  // 0, or 1107 when the attachment rules block the download of the item.
  int (*checkBlockedDownload)(const tItemRec& item) = nullptr;
  // The session's rights on a hit of the search object (from the search extension); default:
  // the rights of the container holding the hit.
  void (*searchItemRights)(tOCB* search, const tItemRec& item, uint32_t* access) = nullptr;
  // Appends the location of hit `index` of a hit list to the length-prefixed text (at most 200
  // characters in all); default: nothing.
  void (*hitLocation)(tOCB* hitList, int32_t index, uint8_t* text) = nullptr;
};
void SetSpecialServices(const tSpecialServices& services);
const tSpecialServices& SpecialServices();

// The parts of a request FindSpecial reads: an open query's form buffer (code 68), or the flags
// and keyword text of a filter query (code 63).
struct tSpecialRequest {
  const uint8_t* form = nullptr;
  int32_t formLength = 0;
  uint16_t queryFlags = 0;
  uint16_t filterFlags = 0;
  const uint8_t* keywords = nullptr;
  int32_t keywordLength = 0;
};

inline constexpr int16_t kSpecialOpenQuery = 68;
inline constexpr int16_t kSpecialFilterQuery = 63;

// Resolves an open query (code 68) or a filter query on an open object (code 63) into *link and,
// where needed, an open container positioned on the found item (*ocb; open flag 8 when the caller
// must close it). Results besides 0: 1005, 1014, 1017 (another code), 1020, 1030, 1081, 1107.
// The query's item template goes to *templ when it is not null.
int FindSpecial(int32_t objectID, int32_t* index, int32_t* value, int16_t code,
                const tSpecialRequest& request, tOLink* link, tOCB** ocb, uint32_t* access,
                int32_t* openFlags, tItemRec* templ);

// Walks the path of field-1003 records of the form data down from *ocb. With keepLastOpen the
// last element is opened too. The OCB reached (open flag 8 when opened here) and the index of
// the last item. 0, 1030 (no right to walk or to open a message), 1081 (a name not found).
int WalkQVObjPath(const uint8_t* form, int32_t length, tOCB** ocb, int32_t* index,
                  int32_t* openFlags, int32_t keepLastOpen);

// The desktop folder container ("KRInfo") of the user with the name and the user's privileges
// (may be null). 0, 1003 (no match), 1014 (an entry without a folder) or the lookup's error.
int FindNameDeskTop(ConstStringPtr name, tOLink* link, tPrivileges* privileges);

// Finds the item of the container that links to the object. 0 (*found 1 and the item, or 0), or
// the container's open error.
int FIDtoItemRec(const tOLink& container, const tOLink& object, tItemRec* item, int32_t* found);

// The readable path of the object: its owner (the user's formatted name, or in administrator
// form the user ID and the volume in brackets), the folders and a closing "/". Empty when
// nothing resolves; never longer than maxLength characters (a Pascal text in out, which holds
// maxLength + 1 bytes).
void FIDtoQVPath(const tOLink& object, uint8_t* out, int32_t maxLength, int32_t documentLink,
                 int32_t nameFirst, int32_t adminForm);

// The displayed path of what the OCB shows (at most 200 characters) into out (201 bytes).
void MakePathName(tOCB* ocb, int32_t index, uint8_t* out);

// Prepares the OCB of a file object to stream one resource of its resource fork: by type and ID
// (or name), trying the alternate ID once when the first is missing. 0, 1014 (no file object),
// 4705 (no such resource) or the reader's error.
int InitRezRetrieval(tOCB* ocb, uint32_t rezType, int16_t rezID, int16_t altRezID,
                     ConstStringPtr rezName);
