/*
 * Turns a directory entry, or the open container standing in for one, into a name ID and writes it
 * into one name part of a document. AutoAddress checks its arguments, gets the entry from
 * ContainerToCR or FindCID, and clears a To or Cc part through EmptyPart before storing the name.
 * Nothing in the document changes until the entry has been found.
 */
#include "messaging/delivery/autoaddress.h"

#include <algorithm>
#include <cstring>

#include "messaging/calendar/calevent.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odsearch.h"
#include "postoffice/report/report.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/names/stuffname.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/objtypes.h"

namespace {

constexpr int kNotFound = 1081;
constexpr int kUnsupported = 1017;

// Takes every name out of the document's part.
int EmptyPart(tOCB* document, int32_t part) {
  // The count is read once and index 0 is deleted that many times, so no index has to follow the
  // names as they go.
  for (int32_t count = DocNameCount(*document->ofr->Doc(), int16_t(part)); count > 0; --count) {
    const int error = StuffNameMsg(document, part, 0, nullptr, kNameDelete);
    if (error != 0) return error;
  }
  return 0;
}

}  // namespace

void ContainerToCR(tOCB* container, tClientRec* out) {
  std::memset(out, 0, sizeof *out);
  const uint8_t* name = container->name[0] != 0 ? container->name : container->item.Name();
  // Names are length-prefixed and cut to 31 bytes: a 40-byte name is stored with length 31 and its
  // first 31 bytes.
  out->lastName[0] = std::min<uint8_t>(name[0], 31);
  std::memcpy(out->lastName + 1, name + 1, out->lastName[0]);
  // Without an open file only the name is filled in; the rest stays zero from the memset.
  if (container->ofr == nullptr) return;
  const tDirHeader& header = *container->ofr->Dir();
  uint8_t groups[tDirHeader::kConfGroupsSize];
  header.ConfGroups(groups);
  std::memcpy(out->pgList, groups, size_t(groups[0]) + 1);
  out->kind = uint16_t(ConferenceTypeToUserClass(header.Subtype()));
  out->homeVolume = container->ofr->link.link.volume;
  out->homeFolder = container->ofr->link.link.dirID;
}

int AutoAddress(int32_t clientID, tOCB* document, int32_t part, tOCB* container) {
  if (clientID == 0) return kNotFound;
  if (part != kAutoAddressTo && part != kAutoAddressCc && part != kAutoAddressFrom)
    return kUnsupported;
  if (document == nullptr || document->ofr == nullptr ||
      !ObjHasProp(uint32_t(document->objType), kPropDocument))
    return kUnsupported;
  static tClientRec entry;  // large: kept out of the task's stack
  if (clientID == 1) {
    if (container == nullptr) return kNotFound;
    ContainerToCR(container, &entry);
  } else {
    int32_t match = kMatchNone;
    const int32_t error = FindCID(clientID, &match, &entry, 0);
    if (error != 0) {
      ReportErr("AutoAddressing", int(error));
      return 0;
    }
    if (match != kMatchSingle) {
      ReportErr("AutoAddress: Conference Duplicate/NotFound", 0);
      return 0;
    }
  }
  tNameID name;
  CRtoNameID(entry, &name);
  if (part == kAutoAddressFrom)
    return StuffNameMsg(document, kPartFrom, 0, name.bytes, kNameInsert);
  const int32_t kind = CRKind(entry);
  // The switch comes before EmptyPart, so it is Cc that loses its old names while To is left as it
  // was.
  if (part == kAutoAddressTo && (kind == 18 || kind == 20)) part = kAutoAddressCc;
  if (const int error = EmptyPart(document, part); error != 0) return error;
  return StuffNameMsg(document, part, 0, name.bytes, kNameInsert);
}
