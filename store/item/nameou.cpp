/*
 * Finds the privilege groups behind a name identity and picks the organisational unit to show with
 * the name. GetPGListFromNameID tries the carried list, then a session's entry, and goes to the
 * directory last; NameIDOUMunger feeds the list it gets to ChooseOUPG twice, once for the number
 * appended to the text and once for the unit it answers.
 */
#include "store/item/nameou.h"

#include <cstdio>
#include <cstring>

#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/privs/privgroups.h"
#include "seams/server/engineseam.h"
#include "store/item/itemrecs.h"
#include "store/record/document.h"

namespace {

constexpr uint16_t kInfoOUAppended = 0x8000;

// The user's directory entry as a logged-in session keeps it: the current session first.
const tClientRec* SessionEntry(uint32_t clientID) {
  if (sgd != nullptr && sgd->clientID == clientID && sgd->userRec != nullptr) return sgd->userRec;
  for (int32_t i = 0; Sessions != nullptr && i < MaxSessions; ++i) {
    const tSessionRec* session = Sessions[i];
    if (session != nullptr && session->state >= kSessLoggedIn && session->clientID == clientID &&
        session->userRec != nullptr)
      return session->userRec;
  }
  return nullptr;
}

}  // namespace

int32_t GetPGListFromNameID(const tNameID& id, StringPtr out) {
  out[0] = 0;
  const uint8_t* carried = id.bytes + kClassicNameSize;
  // The length is tested before the CRC is computed, so a damaged length byte cannot send the
  // check past the 51 bytes a list may fill.
  if ((id.NameFlags() & kNameHasPGList) != 0 && uint32_t(carried[0]) + 1 <= kNamePGListMax &&
      CalcPGListCRC(carried) == id.U16(kNamePGListCRCAt)) {
    std::memcpy(out, carried, size_t(carried[0]) + 1);
    return 0;
  }
  const uint32_t clientID = id.ClientID();
  if (clientID == 0) return 0;
  if (const tClientRec* entry = SessionEntry(clientID)) {
    std::memcpy(out, entry->pgList, size_t(entry->pgList[0]) + 1);
    return 0;
  }
  tClientRec found{};
  int32_t match = 0;
  const int32_t error = FindCID(int32_t(clientID), &match, &found, 0);
  if (error != 0) return error;
  // When several entries match, or none, out keeps the empty list set at the top.
  if (match == kMatchSingle) std::memcpy(out, found.pgList, size_t(found.pgList[0]) + 1);
  return 0;
}

int32_t NameIDOUMunger(const tNameID& id, StringPtr text, uint16_t* info, int32_t maxLen,
                       StringPtr nameOut) {
  if (id.U16(kNameExtNumberAt) != 0) return -1;
  if (nameOut != nullptr) nameOut[0] = 0;
  uint8_t list[256];
  if (GetPGListFromNameID(id, list) != 0) list[0] = 0;
  if (text != nullptr) {
    const int32_t labelled = ChooseOUPG(list, 1);
    char number[16];
    const int n = labelled >= 0 ? std::snprintf(number, sizeof number, ",%d", int(labelled)) : 0;
    // The number goes in whole or not at all: with 29 characters, maxLen 31 and ",12", 32 exceeds
    // 31 and the text stays unchanged.
    if (n > 0 && int32_t(text[0]) + n <= maxLen && int32_t(text[0]) + n <= 255) {
      std::memcpy(text + 1 + text[0], number, size_t(n));
      text[0] = uint8_t(text[0] + n);
      if (info != nullptr) *info |= kInfoOUAppended;
    }
  }
  const int32_t unit = ChooseOUPG(list, 0);
  if (unit >= 0 && nameOut != nullptr) (void)CopyPGName(nameOut, int16_t(unit));
  return unit;
}
