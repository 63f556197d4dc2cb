/*
 * Decides whether a file may be transferred by running its name, type and creator against the
 * block lists held in privilege group records. CheckBlockedDownload walks the groups,
 * CheckGroupDownloadList fetches one record and unpacks its text, and BlockListBlocks builds a
 * filter from that text and queries it. The filter is rebuilt for each call, so nothing is cached
 * here between checks.
 */
#include "messaging/rules/dlblock.h"

#include <cstring>
#include <string>

#include "messaging/rules/patlist.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/report/report.h"

namespace {

constexpr size_t kLineMost = 80;
constexpr uint8_t kCR = 0x0D;

// The filter of a block list text; false when it holds no line.
bool BuildFilter(const uint8_t* text, size_t length, CAttachFilterList* filter) {
  bool any = false;
  size_t at = 0;
  while (at < length) {
    size_t end = at;
    while (end < length && text[end] != kCR) ++end;
    std::string line(reinterpret_cast<const char*>(text + at), end - at);
    at = end + 1;
    if (line.size() > kLineMost) line.resize(kLineMost);
    // A NUL in the text ends the line as the patterns read it.
    line.resize(std::strlen(line.c_str()));
    if (line.empty()) continue;
    any = true;
    const uint8_t* l = reinterpret_cast<const uint8_t*>(line.c_str());
    if (line.size() > 5 && line[4] == ':') (void)filter->AddMacTypeAndCreator(l);
    else (void)filter->AddWildcard(l);
  }
  return any;
}

}  // namespace

int BlockListBlocks(const uint8_t* text, size_t length, const uint8_t* name, uint32_t type,
                    uint32_t creator) {
  CAttachFilterList filter;
  if (text == nullptr || !BuildFilter(text, length, &filter)) return 0;
  // The whole name, whatever its length: a name cut short could slip past a "*.exe".
  const std::string whole(reinterpret_cast<const char*>(name + 1), name[0]);
  return filter.MatchesMacTypeAndCreator(type, creator) != 0 ||
                 filter.MatchesName(reinterpret_cast<const uint8_t*>(whole.c_str())) != 0
             ? 1
             : 0;
}

int CheckGroupDownloadList(const uint8_t* name, uint32_t type, uint32_t creator, int16_t group) {
  tGroupPrivs record;
  if (GetGroupRec(group, &record) != 0 || record.state != kPGLive) return 0;
  if (record.longText == nullptr) return 0;
  int32_t count = 0;
  // longText starts with a 4-byte count in host order, then the characters; memcpy reads it
  // whatever the alignment.
  std::memcpy(&count, record.longText, 4);
  if (count <= 0) return 0;
  if (count > kPGLongTextMax) count = kPGLongTextMax;
  if (BlockListBlocks(record.longText + 4, size_t(count), name, type, creator) == 0) return 0;
  QVSReport(kReportInformation, 0, 0, "Download of file '%#s' blocked by Group '%#s", name,
            record.name);
  return 1;
}

int CheckBlockedDownload(const uint8_t* name, uint32_t type, uint32_t creator,
                         const uint8_t* groupList) {
  if (name == nullptr) return 0;
  if (prAllUsers >= 0 && CheckGroupDownloadList(name, type, creator, int16_t(prAllUsers)) != 0)
    return 1;
  if (groupList == nullptr) return 0;
  // Byte 0 of the list is its length, so reading starts at 1; NextPG has to move position on for
  // the loop to end.
  int32_t position = 1;
  while (position <= groupList[0]) {
    const int32_t group = NextPG(groupList, &position);
    // The All Users group was tested above, so a second appearance would only repeat the work.
    if (group < 0 || group == prAllUsers) continue;
    if (CheckGroupDownloadList(name, type, creator, int16_t(group)) != 0) return 1;
  }
  return 0;
}
