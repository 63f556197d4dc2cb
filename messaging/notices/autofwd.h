// Automatic forwards of a delivered message to a named target: a copy of the message, addressed
// To the target, with the forwarding user added to its forwarding chain as an automatic
// forwarder, queued for delivery. The chain stops loops: a copy whose chain already holds the
// forwarder as an automatic forwarder, or more than 25 automatic forwards in a row, is not made
// (1079), and the forwarder is told once in a notice.
//
// Threads: the task thread.
#pragma once

#include <cstdint>

#include "store/item/itemrecs.h"

struct tOCB;

// "Autoforward loop detected".
constexpr int kAutoForwardLoopCode = 1079;

// Forwards (or, with redirect, passes on keeping the first sender) the open message of the
// recipient to the target, with the icon of the items delivery makes. 0, 1079 for a loop, 1014
// for a page or a forward without a target (the preference addresses come later), or the copy's
// or the queue's error (reported with "AutoForward: (%#s)").
int SendAutoForward(tOCB* message, const tNameID& recipient, const tNameID* target,
                    const uint8_t* extended, int32_t icon, int32_t page, int32_t redirect,
                    const tItemRec* item);
