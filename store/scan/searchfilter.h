// The search filter of a container opened with a query: the query is a run of form-data field
// records, stored in the OCB with its values in local byte order and its texts upper-cased and
// NUL-terminated; each item is tested against it strictly from left to right (AND, OR and NOT
// have no precedence and nothing is cut short). Content terms go to the extension host's search
// engine (seams/extensions/extensionseam.h).
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

#include "store/record/container.h"

struct tOCB;

// Query fields.
enum tQueryField : uint16_t {
  kQueryAnd = 1013,
  kQueryOr = 1014,
  kQueryNot = 1015,
  kQueryContentFirst = 1016,   // 1016-1019 and 1021: content terms
  kQuerySubject = 1020,
  kQueryContent1021 = 1021,
  kQueryBefore = 1022,
  kQueryDay = 1023,
  kQueryAfter = 1024,
  kQueryStatus = 1028,
  kQuerySizeAbove = 1029,
  kQuerySizeBelow = 1030,
  kQueryMsgNumber = 1031,
  kQueryUID = 1032,
  kQueryName = 1033,
};

// The OCB's stored query: the length of the normalised run, then the run.
struct tSearchQuery {
  uint16_t length = 0;
  uint8_t* run = nullptr;
};

// Stores the query (length bytes of field records, as the client sent them) in the OCB: 0, 1019
// when the OCB already holds one, 1002 when the session's memory refuses the copy, or 1007 when
// the records are malformed (nothing stored).
int SetSearchQuery(tOCB* ocb, const uint8_t* query, uint16_t length);
// Releases the OCB's query (nothing when there is none).
void FreeSearchQuery(tOCB* ocb);
// Tests the item against the OCB's query: 0 and *passes 1 or 0. No query passes every item.
int SearchFilter(tOCB* ocb, const tItemRec& item, int32_t* passes);
// Steps the OCB's listing from *index to the next item that passes its filter word and query
// (backward when the OCB lists in reverse order): the scan's result; *index is the item found
// or -1, and *count grows by the positions moved when one was found.
int FilterScanItem(tOCB* ocb, int32_t* index, int32_t* count);

// The OCB's filter word (the bits FilterScanItem reads).
inline constexpr uint16_t kFilterNotMessages = 0x0001;
inline constexpr uint16_t kFilterLooseAttach = 0x0002;
inline constexpr uint16_t kFilterDeleted = 0x0004;
inline constexpr uint16_t kFilterMessages = 0x0010;
