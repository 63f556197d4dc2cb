/*
 * Builds one tConfSettings in layers: ComputeConfSettings zeroes it, loads the class group
 * folder's header, merges the listed group folders, then applies the container's own header last
 * so that its replacing values win. ConfHdrToSettings copies a header as the base, while
 * AddConfSettings merges one on top.
 */
#include "store/access/confsettings.h"

#include <cstring>

#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privgroups.h"
#include "store/access/access.h"
#include "store/io/openobj.h"

namespace {

constexpr uint16_t kReplyMask = 0x38;  // bits 3-5 of the option word
constexpr uint16_t kReplyNotSet = 6 << 3;
constexpr uint16_t kOverLimitMask = 0x7;
constexpr uint16_t kMergedFlags = (1u << 1) | (1u << 6) | (1u << 7);

const tDirHeader* GroupHeader(int32_t group) {
  _OFR* folder = AccessGroupFolder(group);
  return folder != nullptr ? folder->Dir() : nullptr;
}

}  // namespace

void ConfHdrToSettings(const tDirHeader& header, tConfSettings* s) {
  s->flagWord = header.U16(548);
  s->optionWord = header.U16(562);
  // With option word 0x35 the reply bits are 0x30 (6, not set), so the word becomes 0x05.
  if ((s->optionWord & kReplyMask) == kReplyNotSet) s->optionWord &= uint16_t(~kReplyMask);
  s->sizeLimit = header.S16(560);
  s->setting564 = header.U16(564);
  s->openSetting = header.S16(538);
  s->expiry = header.U32(534);
}

void AddConfSettings(const tDirHeader& header, tConfSettings* s, tPrivOp op) {
  s->flagWord |= uint16_t(header.U16(548) & kMergedFlags);
  const uint16_t option = header.U16(562);
  if ((option & kReplyMask) != kReplyNotSet)
    s->optionWord = uint16_t((s->optionWord & ~kReplyMask) | (option & kReplyMask));
  s->expiry = uint32_t(PickNum(int32_t(s->expiry), int32_t(header.U32(534)), kPrivOpOverride));
  s->openSetting = int16_t(PickNum(s->openSetting, header.S16(538), kPrivOpOverride));
  // The cast makes a stored 0xFFFF reach PickNum as -1, not 65535.
  s->setting564 = uint16_t(PickNum(int16_t(s->setting564), int16_t(header.U16(564)), op));
  s->sizeLimit = int16_t(PickNum(s->sizeLimit, header.S16(560), op));
  // A header with a zero limit leaves the over-the-limit bits gathered so far.
  if (header.S16(560) != 0)
    s->optionWord = uint16_t((s->optionWord & ~kOverLimitMask) | (option & kOverLimitMask));
}

void ComputeConfSettings(const tDirHeader& header, tConfSettings* s, uint16_t kind) {
  const int32_t classGroup =
      IsCalendarFolderKind(kind) ? prAllCalendars : kind == 1 ? prAllMailboxes : prAllConfs;
  *s = tConfSettings{};
  if (const tDirHeader* folder = GroupHeader(classGroup)) ConfHdrToSettings(*folder, s);
  uint8_t groups[kPGListSize];
  std::memcpy(groups, header.bytes + 574, sizeof groups);
  // Byte 0 is the list's length; clamping it keeps the walk inside the copied bytes.
  if (groups[0] > kPGListSize - 1) groups[0] = kPGListSize - 1;
  // NextPG advances position, so the loop has no step of its own.
  for (int32_t position = 1; position <= groups[0];) {
    if (const tDirHeader* folder = GroupHeader(NextPG(groups, &position)))
      AddConfSettings(*folder, s, kPrivOpMax);
  }
  AddConfSettings(header, s, kPrivOpOverride);
}
