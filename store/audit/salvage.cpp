/*
 * Searches a damaged run of bytes for disk links at each offset and turns those whose file still
 * exists into a repair notice. SalvageItemRecs drives the work: SalvageCandidate tests the bytes,
 * FileExists then asks the file layer, and the item record around a hit gives the name and
 * subject. The owner printed in the notice comes from the shared CurrentTCCR, which has to hold
 * the right user before the scan starts.
 */
#include "store/audit/salvage.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "base/format/zqprintf.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/voltable.h"
#include "seams/messaging/messagingseam.h"
#include "store/lookup/lookup.h"
#include "store/record/container.h"
#include "store/treedel/treedel.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/cffile.h"

tClientRec CurrentTCCR{};

namespace {

constexpr int32_t kLowestStoredFolder = 0xD000;
constexpr int16_t kNoticeSender = 2705;  // "Orvanta Selvo"
constexpr int16_t kNoticeNameClass = 9;
constexpr int32_t kNoticeKind = 2036;

void Add(std::string* body, const char* format, ...) {
  // A length-prefixed string has at most 255 characters, so even the owner line with its three
  // strings and fixed words fits in 1200 bytes.
  char text[1200];
  va_list args;
  va_start(args, format);
  const int length = ZQvsnprintf(text, int32_t(sizeof text) - 1, format, args);
  va_end(args);
  if (length > 0) body->append(text, size_t(length));
}

// Whether the link's file exists.
bool FileExists(const tDiskLink& link) {
  CFile* file = AllocFile();
  if (file == nullptr) return false;
  const bool exists = IByFolderID(file, VolIDtoVRef(link.volume), link.dirID, link.name) == 0 &&
                      file->Exists() != 0;
  file->Dispose();
  return exists;
}

// A length-prefixed text of the record cut to at most `most` characters.
void CutText(const uint8_t* source, int most, uint8_t* out) {
  // `out` needs most + 1 bytes: a source of 50 characters with `most` 31 gives length 31 and 32
  // bytes written.
  const int length = std::min<int>(source[0], most);
  out[0] = uint8_t(length);
  std::memcpy(out + 1, source + 1, size_t(length));
}

}  // namespace

int SalvageCandidate(const uint8_t* at, tDiskLink* link) {
  // Decoding reads 38 bytes from `at`, so the caller must have that many left. `*link` is written
  // only once the tests have passed.
  const tDiskLink found = tDiskLink::Decode(at);
  if (!ValidVolID(found.volume)) return 0;
  if (found.dirID < kLowestStoredFolder) return 0;
  if (found.name[0] < 1 || found.name[0] > 31) return 0;
  if (FIDExists(found.volume, found.dirID) == 0) return 0;
  *link = found;
  return 1;
}

int32_t SalvageItemRecs(int32_t readOnly, const tOLink& container, const uint8_t* start,
                        const uint8_t* end, int32_t wanted) {
  if (start == nullptr || end == nullptr || end <= start) return 0;
  std::string body;
  body +=
      "This message is to notify you that the audit has detected and repaired a damaged file.\r"
      "The repair has already been completed and requires no further action.\r\r"
      "As a side effect to the repair, some items may be missing from the Orvanta container.\r"
      "At your earliest convenience, use the information provided to navigate to the Orvanta "
      "container and determine if it is missing links.\r"
      "If it is determined that a link needs to be restored, keep this message and contact your "
      "reseller or Orvanta Technical Support.\r"
      "\r---------- Repair information ----------\r\r";
  uint8_t path[256] = {0};
  FIDtoQVPath(container, path, 255, 0, 0, 0);
  Add(&body, "Repaired Orvanta container: %#s\r", path);
  if (wanted > 0) {
    body += "   - Adjusted the header.\r   - Inspected the attached block of data for more items.\r";
  } else {
    body += "   - Removed the attached block of data.\r";
  }
  Add(&body, "\rContainer owner: %#s %#s\rOwner's UserID: %#s\r", CurrentTCCR.firstName,
      CurrentTCCR.lastName, CurrentTCCR.userID);
  body += "\r---------- Possible missing links ----------\r\r";

  const int64_t size = end - start;
  int32_t found = 0;
  int64_t examined = 0;  // the last position looked at
  // Steps by one byte because damaged data need not keep its alignment. A run of 40 bytes gives
  // the positions 0, 1 and 2; a run under 38 gives none.
  for (int64_t p = 0; p + kSalvageLinkSize <= size; ++p) {
    examined = p;
    tDiskLink link;
    // The tests on the bytes come first, so a file object is allocated only for plausible links.
    if (SalvageCandidate(start + p, &link) == 0 || !FileExists(link)) continue;
    // The enclosing item record, as far as the damaged bytes hold it (the rest reads as zeros).
    tItemRec item;
    item.Clear();
    const int64_t from = p - kSalvageLinkAt;
    // With p = 10 the record would start at -88, so copying begins at i = 88 with start[0].
    for (int64_t i = std::max<int64_t>(0, -from); i < int64_t(sizeof item.bytes) && from + i < size;
         ++i)
      item.bytes[i] = start[from + i];
    uint8_t name[32], subject[42];
    CutText(item.Name(), 31, name);
    CutText(item.Subject(), 41, subject);
    uint8_t restore[256] = {0};
    DirIDtoPath(link.volume, link.dirID, link.name, restore, 255);
    Add(&body, "Name: %#s\rSubject: %#s\r", name, subject);
    const bool isContainer =
        link.name[0] == 6 && std::memcmp(link.name + 1, kContainerFileName, 6) == 0;
    Add(&body, "Link classification: %s\rRestore path: %#s\r\r",
        isContainer ? "Container" : "Item", restore);
    ++found;
    // Leaves `examined` at this hit, so the attachment still includes the link: a hit at 500 ends
    // it at 538.
    if (wanted > 0 && found >= wanted) break;
  }
  if (found == 0 || readOnly != 0) return found;

  // When fewer than `wanted` links turn up, `examined` stops at size - 38 and the sum is the whole
  // run.
  const int64_t blockEnd = wanted > 0 ? std::min<int64_t>(examined + kSalvageLinkSize, size) : size;
  tServerNotice notice;
  notice.subject = "Audit Repair Notification";
  notice.body = body.data();
  notice.bodyLength = int32_t(body.size());
  notice.senderStringID = kNoticeSender;
  notice.senderNameClass = kNoticeNameClass;
  notice.kindCode = kNoticeKind;
  notice.attachmentName = wanted > 0 ? "Inspected Data Block" : "Removed Data Block";
  notice.attachment = start;
  notice.attachmentLength = int32_t(blockEnd);
  (void)SendServerNotice(notice);
  return found;
}
