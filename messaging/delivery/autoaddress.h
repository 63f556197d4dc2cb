// Addressing a new item to the directory entry of the container it is made in: a message made in
// a conference goes to that conference, a form made from a folder's template names it as sender.
//
// Threads: the task thread.
#pragma once

#include <cstdint>

struct tOCB;
struct tClientRec;

// The name parts AutoAddress fills.
inline constexpr int32_t kAutoAddressTo = 4;
inline constexpr int32_t kAutoAddressCc = 5;
inline constexpr int32_t kAutoAddressFrom = 8;

// The directory entry a container stands for: its name, its privilege-group list, the user class
// of its conference kind, its volume and folder.
void ContainerToCR(tOCB* container, tClientRec* out);

// Addresses the new document to the entry of client ID `clientID` (1: the container itself, made
// from it by ContainerToCR): part 4 (To) or 5 (Cc) gets it as its only name (a To name of the
// calendar classes 18 and 20 goes to Cc), part 8 makes it the document's sender. 0, 1081 for
// client ID 0, 1017 for another part, or the error of writing the name. An entry the directory
// does not hold once is reported and leaves the document unaddressed (0).
int AutoAddress(int32_t clientID, tOCB* document, int32_t part, tOCB* container);
