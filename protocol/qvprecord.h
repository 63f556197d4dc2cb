// Request and reply records of the client/server protocol.
//
// Every exchange is one record: a request from the client or a reply from the server, each a
// block of kQVPRecordSize bytes in host order (little-endian), laid out by its request code
// (0-68; the code itself travels in the packet header, not in the record). The layouts are byte
// offsets: 16- and 32-bit fields may sit at any offset, even or odd, so a record is read and
// written at its offsets (tRecordBytes' little-endian accessors), never through a struct laid
// over the bytes. qvpconvert.h lists which fields are numbers; qvppack.h makes the wire form.
//
// Conventions of every code: in every reply but code 39 the first field (offset 0, 16 bits) is
// the result (0 or an error code); in object data (code 8, both directions) offset 0 is the
// object id instead. `ObjID` is a 16-bit id of an object the session has open (negative for the
// server's memory forms), `Index` an item's position in its container's listing, `DataType` the
// 16-bit kind word at offset 2 of codes 8, 9, 10 and 11 (values from 1000 up name a form field).
// Item sizes in listings are read through ItemSizeToLong (store/record/container.h).
#pragma once

#include <cstdint>

#include "store/record/recordbytes.h"

// Bytes of every record in memory; also the largest packed record that may be sent.
inline constexpr int32_t kQVPRecordSize = 1056;
// Request codes 0 to 68.
inline constexpr int kQVPCodeCount = 69;
// The version requests (and object data sent as a request) are always packed for.
inline constexpr int32_t kQVPCurrentVersion = 2500;
// The protocol version the login (code 4) and auto-registration (code 50) requests announce.
inline constexpr uint16_t kQVPProtocolVersion = 13;

using tReqData = tRecordBytes<kQVPRecordSize>;
using tReplyData = tRecordBytes<kQVPRecordSize>;

// The fixed size of a code's request and reply: a code whose packing is not variable is sent
// with exactly this many bytes. REQUIRES: 0 <= code < kQVPCodeCount.
struct tQVPSize {
  uint16_t request;
  uint16_t reply;
};
extern const tQVPSize QVPSizes[kQVPCodeCount];

// 1 for a form-field number (1000 to 32767) in a DataType word, else 0.
inline bool QVPIsFormField(int16_t dataType) { return dataType >= 1000; }

// Object data (code 8, tObjDataReply), both directions: the header, then a body by DataType.
namespace ObjData {
inline constexpr int kObjID = 0;     // w16, the object the data belong to
inline constexpr int kDataType = 2;  // w16, the kind (tObjData) or a form-field number
inline constexpr int kIndex = 4;     // w16, per kind (the entry's index in listings)
inline constexpr int kHeader = 8;    // the packed header's length (GetFixedSize)
// Data blocks (kinds 6, 12, 13, 20, 32, 35, 36, 41, 42, 44, 47, 67 and form fields).
inline constexpr int kDataSize = 8;  // w16, low 15 bits the byte count, bit 15 the last block
inline constexpr int kData = 10;
inline constexpr uint16_t kLastBlock = 0x8000;
inline constexpr uint16_t kCountMask = 0x7FFF;
// Kind 1 (listing entry): the item's list information from offset 8.
inline constexpr int kListInfo = 8;
// Kind 26 (session information): byte 15 non-zero marks the extended form.
inline constexpr int kSessionFormMarker = 15;
// Kinds beside the document parts (tDataLoc): the listing entry, the envelope, the subject, the
// end of an object, the file or container information and the extended file information.
inline constexpr int16_t kKindListing = 1;
inline constexpr int16_t kKindEnvelope = 3;
inline constexpr int16_t kKindSubject = 9;
inline constexpr int16_t kKindEnd = 24;
inline constexpr int16_t kKindFileInfo = 27;
inline constexpr int16_t kKindExtFileInfo = 43;
}  // namespace ObjData

// Kinds of object data that carry data blocks announced by a dataSize word (form fields too).
bool QVPIsBlockKind(int16_t dataType);

// tLoginReply (code 4).
namespace LoginReply {
inline constexpr int kResult = 0;
inline constexpr int kServerBuild = 22;
inline constexpr int kFlags1 = 24;  // bytes, not swapped
inline constexpr int kFlags2 = 25;
inline constexpr int kCharSet = 32;
inline constexpr int kServerText = 46;  // Str; the reply is packed to its end
}  // namespace LoginReply

// tObjOpenReply (codes 7, 60, 62); tObjOpenSpecial's reply (codes 63, 68) holds the same 36
// bytes moved up by kSpecialShift behind its own 8-byte head.
namespace ObjOpenReply {
inline constexpr int kResult = 0;
inline constexpr int kObjType = 2;  // byte
inline constexpr int kSubType = 3;  // byte
inline constexpr int kObjID = 4;
inline constexpr int kClientRef = 6;
inline constexpr int kObjInfo = 8;  // 22 bytes of object information by object type
inline constexpr int kAccess = 30;  // w32
inline constexpr int kCharSet = 34;
inline constexpr int kSpecialShift = 8;
}  // namespace ObjOpenReply

// Create (code 13) reply: the container's ObjID (0 when none) at 2, not the new object's.
namespace CreateReply {
inline constexpr int kResult = 0;
inline constexpr int kContainerObjID = 2;
inline constexpr int kClientRef = 4;
inline constexpr int kIndex = 6;
}  // namespace CreateReply

// tNameValidate (request 30, 59) and tNameValidateReply.
namespace NameValidateRecord {
inline constexpr int kClientRef = 8;  // two bytes, not swapped
inline constexpr int kName = 10;
inline constexpr int kReplyForm = 6;  // bit 7: the long form
inline constexpr int kReplyDataLength = 20;
inline constexpr int kReplyLongText = 24;
inline constexpr int kReplyShortText = 9;
}  // namespace NameValidateRecord

// tControlStats of server control 14 (request 53 from offset 2, reply from offset 4): a 6-byte
// head kept by the requester, a signed 16-bit entry count, then up to kMaxEntries entries of a
// 16-bit counter id and an 8-byte value (64-bit big-endian on the wire).
namespace ControlStats {
inline constexpr int kControlStatistics = 14;
inline constexpr int kRequestCount = 8;
inline constexpr int kReplyCount = 10;
inline constexpr int kEntrySize = 10;
inline constexpr int kMaxEntries = 64;
}  // namespace ControlStats
