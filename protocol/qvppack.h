// The wire form of request and reply records: every number of the record's layout big-endian
// (qvpconvert.h), the record cut to its packed length, and for a few codes and kinds the texts
// moved together so that no empty slot space is sent (compacted: each text's length byte right
// after the previous text's last byte, from the first text's offset).
//
// Peer versions: replies are packed for the link's client version (below 2400 object-data
// blocks carry a one-byte count and a one-byte last-block flag) and unpacked for its server
// version (2440 or lower: blocks arrive in the old form; 10178 or higher: session information,
// kind 26, may come in its extended form). Requests, and object data sent as a request, are
// always packed and unpacked as for version 2500.
//
// The packers run in the task that sends or receives; they keep no state and allocate nothing.
#pragma once

#include <cstdint>

#include "protocol/qvpconvert.h"
#include "protocol/qvprecord.h"

// Packs the request `record` of `code` into `destination` (kQVPRecordSize bytes) and sets
// *length to the packed length. Object data (code 8) is packed as a reply for version 2500; the
// login (4) and auto-registration (50) requests announce protocol version 13. A packed length
// above kQVPRecordSize (or below 0) prints "QVP: PACKET TOO LARGE [code,length]" and gives 0:
// the packet goes out empty. A code outside 0-68 gives 0. `record` is left as it is.
void PackReq(int code, const tReqData& record, uint8_t* destination, int32_t* length);

// Packs the reply `record` of `code` into `destination` (kQVPRecordSize bytes) for a client of
// `clientVersion`. A givenLength of 0 or more is taken as the packed length (for replies that
// the caller packed itself, such as the envelope); a negative one asks for the computed length.
// Too long: as PackReq. `record` is left as it is.
void PackReply(int code, const tReplyData& record, uint8_t* destination, int32_t givenLength,
               int32_t* length, int32_t clientVersion);

// Unpacks `received` bytes of a request of `code` from `source` into *record (host order; the
// bytes after the received ones are zero). Every count, length and compacted text is checked
// against the received bytes first: answers 0, or 1007 when the record announces more bytes than
// were received (a control-14 entry count above 64, a negative count, or more than
// kQVPRecordSize bytes) and then leaves *record untouched. A code-51 record of 22 bytes (a
// connect reply met in the request direction) is copied in wire order. `clientVersion` is the
// link's client version: below 2400 the file-data inserts (code 10, kinds 12 and 13) announce
// their count in the old one-byte form, which their handler rewrites. Codes outside 0-68 are
// copied without conversion (their dispatch refuses them).
[[nodiscard]] int UnpackReq(int code, const uint8_t* source, int32_t received, tReqData* record,
                            int32_t clientVersion = kQVPCurrentVersion);

// Unpacks `received` bytes of a reply of `code` from a server of `serverVersion`, as
// UnpackReq: 0, or 1007 and *record untouched.
[[nodiscard]] int UnpackReply(int code, const uint8_t* source, int32_t received,
                              int32_t serverVersion, tReplyData* record);

// The fixed packed header of a record kind: 8 for object data (code 8); for any other code
// prints "GetFixedSize error" and answers 0.
int32_t GetFixedSize(int code);

// Field packers, for building pre-packed object data. Each copies at a moving position and
// returns the position after the field; numbers are copied in host order (the converters swap
// them). REQUIRES: the destination has room and the source holds the field.
uint8_t* PackStr(const uint8_t* text, uint8_t* destination);  // runs QVPStrToQV on the copy
const uint8_t* UnpackStr(uint8_t* destination, const uint8_t* source);  // runs QVPStrFromQV
const uint8_t* UnpackRawStr(uint8_t* destination, const uint8_t* source);
uint8_t* PackShort(int16_t value, uint8_t* destination);
uint8_t* PackLong(int32_t value, uint8_t* destination);
const uint8_t* UnpackShort(int16_t* destination, const uint8_t* source);
const uint8_t* UnpackLong(int32_t* destination, const uint8_t* source);
uint8_t* PackData(const void* source, int32_t length, uint8_t* destination);
const uint8_t* UnpackData(void* destination, int32_t length, const uint8_t* source);
