// Byte-order converters of the request and reply records: each swaps, in place, the 16-, 32- and
// 64-bit numbers of a record's layout between host order and the big-endian wire order. Swapping
// is its own inverse, so one converter serves both directions.
//
// The words that steer a layout or a packed length (DataType, operation and control words, the
// object-data dataSize, the control-14 entry count, length words) are left to the two steps,
// which know the direction: outbound they read the steering words and then swap them, inbound
// they swap them first. The converters read the steering words in host order, so they run after
// the inbound step and before the outbound one. Records whose layout has no steering word (the
// connect records of code 51) need the converter alone.
//
// REQUIRES for all: `record` holds the code's record (kQVPRecordSize bytes; a code-51 record
// may be just its 20 or 22 bytes). Codes outside 0-68 have no layout: nothing is swapped. The
// control-14 entries swapped are at most 64, whatever the count says. No function checks a
// count against received bytes: the unpackers (qvppack.h) do that before converting.
#pragma once

#include <cstdint>

enum class tQVPDirection { kOutbound, kInbound };

// The protocol's character-set hooks, run over the texts of every record packed and unpacked.
// This system's protocol character set is its own: both leave the text unchanged.
void QVPStrToQV(uint8_t* text);
void QVPStrFromQV(uint8_t* text);

void QVConvertRequest(uint8_t* record, int code);
void QVConvertReply(uint8_t* record, int code);

// The steering words of a reply (object data, server control, name validation): outbound (the
// record in host order) they are read and swapped; inbound (the record in wire order) swapped,
// then read. The object-data dataSize is swapped inbound only from peers above version 2440.
void QVPreConvertReply(uint8_t* record, int code, tQVPDirection direction, int32_t version);
// The steering words of a request, in the same way (object data as for version 2500).
void QVPostConvertRequest(uint8_t* record, int code, tQVPDirection direction);
