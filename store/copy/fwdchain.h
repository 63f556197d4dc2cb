// Name records between documents of either record size, and the forwarding chain of a forwarded
// copy with its automatic-forward loop detection.
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

struct tOCB;
struct tNameID;

// Copy flags that concern names and the chain (the full table is in copyobj.h).
inline constexpr uint32_t kCopyForward = 0x0002;
inline constexpr uint32_t kCopyLoopDetect = 0x0004;
inline constexpr uint32_t kCopyAutoForward = 0x0008;
inline constexpr uint32_t kCopyFromIsSource = 0x1000;
inline constexpr uint32_t kCopyMarkNames = 0x2000;

// Name flags: an automatic forward, and the mark copied names may get.
inline constexpr uint16_t kNameAutoForwarded = 1u << 12;
inline constexpr uint16_t kNameCopiedMark = 1u << 15;
// Where a name record keeps its flags word.
inline constexpr uint32_t kNameFlagsAt = 50;

// The longest run of automatic forwards a further automatic forward may extend.
inline constexpr int32_t kMaxAutoForwards = 25;
// "Autoforward loop detected".
inline constexpr int kAutoForwardLoop = 1079;

// Copies one name record of sourceSize bytes into one of destinationSize bytes (each 1..122):
// cut, or extended with zeros; with `mark` the flags word gets bit 15.
void ConvertNameRecord(const uint8_t* source, uint32_t sourceSize, uint8_t* destination,
                       uint32_t destinationSize, bool mark);

// Checks a forwarding chain (count records of recordSize bytes, in order) before an automatic
// forward by `forwarder`: 1079 when a run of consecutive automatic forwards is longer than 25,
// or when an automatic forward in it names the forwarder (same client ID); else 0.
int CheckForwardChain(const uint8_t* records, uint32_t count, uint32_t recordSize,
                      const tNameID* forwarder);

// Extends the forwarding chain of a forwarded copy: the source's From (with kCopyFromIsSource
// becoming the copy's From), every Fwd name of the source, then the source's From as one more Fwd
// name unless the sender is already present (bit 12 set with kCopyAutoForward). With
// kCopyLoopDetect the chain is checked first (1079, nothing copied). 0 or an error.
int CopyForwardChain(tOCB* source, tOCB* destination, uint32_t flags, const tNameID* forwarder);
