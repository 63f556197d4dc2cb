// The privilege groups of a name identity and the organisational unit shown with it.
//
// Threads: the task thread (the directory look-up may yield).
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"

struct tNameID;

// The name's privilege-group list into out (room for a whole list, 256 bytes): the list the
// identity carries when its check value still matches the groups (flag 0x200 and the CRC at
// offset 110); else the list of the directory entry of its client ID: the current session's own
// copy for its user, else a logged-in session's copy, else the directory's. Client ID 0 or no
// entry: an empty list. 0, or the look-up's error (with an empty list).
int32_t GetPGListFromNameID(const tNameID& id, StringPtr out);

// The organisational unit of a name without an extended address (the word at offset 52 is 0;
// any other: -1 and nothing done). With a text (length-prefixed): when the name's groups hold a
// labelled unit (ChooseOUPG 1) "," and its number are appended while the text stays within
// maxLen, and bit 15 of *info is set. The unit (ChooseOUPG 0) is answered, its name in nameOut
// when given (empty when none). A failed look-up counts as no groups.
int32_t NameIDOUMunger(const tNameID& id, StringPtr text, uint16_t* info, int32_t maxLen,
                       StringPtr nameOut);
