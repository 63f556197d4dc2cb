/*
 * Makes names presentable and decides what the current session may learn about other users. Names
 * with an address keep it in a numbered record of the document's kPartX part; MakeExtName joins
 * that record to the name for display, and CopyName carries it into another document. The presence
 * functions look up a user's session and apply that user's own visibility choice, and SetDirAttrs
 * turns the result into directory attribute bits. The schema queries tell whether a field is a
 * list column. Calls into other services go through a table of function pointers that may be
 * unset.
 */
#include "store/dispname/dispname.h"

#include <cstring>

#include "base/mem/zqbyteorder.h"
#include "base/text/zqmbstring.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/events.h"
#include "seams/server/engineseam.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/names/stuffname.h"
#include "store/record/formdata.h"
#include "store/record/objtypes.h"
#include "store/record/storeenv.h"
#include "store/record/storeerrors.h"
#include "store/schema/schema.h"

namespace {

// Zero-initialized, so its pointers are null until SetDispNameServices is called; the uses below
// test for null and fall back to "no".
tDispNameServices gServices;

constexpr int32_t kStateLoggedIn = 5;  // states above this are logged in
constexpr uint32_t kPrivSeesEveryone = 1u << 7;
constexpr uint32_t kPrivDirAttrs = 1u << 7;  // second mask
constexpr int kNotImplemented = 1017;

// Record numbers start at 1. The signed reading makes values from 0x8000 up negative, and callers
// treat zero and negative alike as having no record.
int32_t ExtNumber(const tNameID& name) { return int16_t(name.U16(kNameExtNumberAt)); }

bool InternetName(const tNameID& name) {
  // The low byte of the name flags holds the kind; the service is asked only for kinds 4 and 10.
  const int kind = name.NameFlags() & 0xFF;
  if (kind != 4 && kind != 10) return false;
  return gServices.isInternetName != nullptr && gServices.isInternetName(name) != 0;
}

bool GraphicalOrWebClient() {
  if (sgd == nullptr) return false;
  if (sgd->clientKind == 14) return true;
  return gServices.isGraphicalClient != nullptr && gServices.isGraphicalClient(*sgd) != 0;
}

uint32_t Mask1(const tSessionRec& session) {
  return session.privs != nullptr ? session.privs->privFlags : 0;
}
uint32_t Mask2(const tSessionRec& session) {
  return session.privs != nullptr ? session.privs->privFlags2 : 0;
}

}  // namespace

void SetDispNameServices(const tDispNameServices& services) { gServices = services; }
const tDispNameServices& DispNameServices() { return gServices; }

void ReformatName(ConstStringPtr name, StringPtr out, int32_t maximum) {
  tODRCB cursor{};
  ODProcessName(nullptr, name, &cursor, 0);
  FormatName(cursor.templ, out, maximum);
}

// Writes "address,name" when both fit in maximum, else the address alone. An address of 12 and a
// name of 5 need 12+1+5 = 18: a maximum of 20 shows both, 17 drops the name. If the record cannot
// be read, out stays empty.
void MakeExtName(tOCB* document, const tNameID& name, StringPtr out, int32_t maximum,
                 tSuppressOptions suppress) {
  out[0] = 0;
  if (maximum < 0) maximum = 0;
  if (maximum > 255) maximum = 255;
  const uint8_t* display = name.DisplayName();
  Str255 shown;
  // The display name is cut to 39 characters whatever its length byte says.
  const uint8_t length = display[0] > 39 ? 39 : display[0];
  shown[0] = length;
  std::memcpy(shown + 1, display + 1, length);
  const int32_t number = ExtNumber(name);
  if (number <= 0 || document == nullptr || document->ofr == nullptr) {
    if (shown[0] > maximum)
      ReformatName(shown, out, maximum);
    else
      std::memcpy(out, shown, size_t(shown[0]) + 1);
    return;
  }
  uint8_t record[kExtNameRecordSize] = {};
  if (ReadDoc(document->ofr, document->objType, kPartX, (number - 1) * int32_t(kExtNameRecordSize),
              int32_t(kExtNameRecordSize), record) != 0)
    return;
  // The stored length byte is limited before it is used as a copy length.
  if (record[0] > kExtAddressMax) record[0] = uint8_t(kExtAddressMax);
  MBpstrncpy(out, record, maximum, StoreCharset());
  const bool addressAlone =
      suppress == kShowAddressOnly ||
      (suppress == kShowAddressForInternet && InternetName(name)) ||
      (suppress == kShowAddressForInternetGUI && GraphicalOrWebClient() && InternetName(name));
  if (addressAlone) return;
  if (int32_t(out[0]) + 1 + shown[0] > maximum) return;
  // The comma is written only behind an address, so an empty record gives the bare name.
  if (out[0] != 0) out[++out[0]] = ',';
  std::memcpy(out + 1 + out[0], shown + 1, shown[0]);
  out[0] = uint8_t(out[0] + shown[0]);
}

int CopyName(tOCB* source, const tNameID& name, tOCB* target, int32_t part, int32_t index) {
  tNameID copy = name;
  // 0xA000 covers bits 13 and 15, which do not carry over to the copy. Bit 12, the
  // automatic-forward flag, survives, and CopyForwardChain depends on that.
  copy.SetNameFlags(uint16_t(copy.NameFlags() & ~0xA000u));
  const int32_t number = ExtNumber(name);
  if (number <= 0) {
    copy.SetU16(kNameExtNumberAt, 0);
    return StuffExtNameMsg(target, part, index, &copy, kNameInsert, nullptr);
  }
  // The number refers to the source document's records, so the record itself has to be read and
  // handed over along with the name.
  uint8_t record[kExtNameRecordSize] = {};
  if (source == nullptr || source->ofr == nullptr) return kStoreBadRecord;
  const int error = ReadDoc(source->ofr, source->objType, kPartX,
                            (number - 1) * int32_t(kExtNameRecordSize),
                            int32_t(kExtNameRecordSize), record);
  if (error != 0) return error;
  if (record[0] > kExtAddressMax) record[0] = uint8_t(kExtAddressMax);
  return StuffExtNameMsg(target, part, index, &copy, kNameInsert, record);
}

int IsLoggedOn(uint32_t clientID) {
  uint8_t key[4];
  ZQPutLE32(key, clientID);
  const tSessionRec* session = esFindSession(kEventUserLogon, key, 4);
  // Finding a session is not enough: its state must be above 5, so one still on its way through
  // login counts as not logged on.
  return session != nullptr && session->state > kStateLoggedIn ? 1 : 0;
}

// Applies the other user's option: 5 hides from everyone, 3 and 4 show the user to members of
// certain groups, other values to all. The privilege bit overrides the option. If the group list
// cannot be built the answer is 0, so errors hide rather than reveal.
int PresenceVisible(const tSessionRec& other) {
  if (sgd == nullptr) return 1;
  if ((Mask1(*sgd) & kPrivSeesEveryone) != 0) return 1;
  Str255 list;
  list[0] = 0;
  switch (other.userPrefs.option1160) {
    case 5:
      return 0;
    case 3:
      if (other.userRec == nullptr) return 0;
      if (GetOUPGList(other.userRec->pgList, list, 4) != 0) return 0;
      break;
    case 4:
      ClearPGList(list);
      if (other.ouGroup < 0 || AddPGtoPGList(list, other.ouGroup, 255) != 0) return 0;
      break;
    default:
      return 1;
  }
  return sgd->userRec != nullptr && CRHasPGs(*sgd->userRec, list) ? 1 : 0;
}

void SetDirAttrs(tDirNameAttrs* info, int32_t userClass) {
  auto setClass = [info](uint8_t value) {
    // The class goes into the high byte and the low byte is kept: 0x0012 with class 5 becomes
    // 0x0512.
    info->classWord = uint16_t((info->classWord & 0x00FFu) | uint16_t(value) << 8);
  };
  setClass(uint8_t(userClass));
  if (sgd == nullptr) return;
  // Clients with a build below 7149 get classes 22 and 23 as 12, in both the class word and the
  // low byte of flags.
  if (sgd->clientBuild < 7149 && (userClass == 12 || userClass == 22 || userClass == 23)) {
    setClass(12);
    info->flags = uint16_t((info->flags & 0xFF00u) | 12u);
  }
  // Presence is looked up only for classes 1 and 5, and only when the current session has the
  // privilege.
  if ((Mask2(*sgd) & kPrivDirAttrs) == 0 || (userClass != 1 && userClass != 5)) return;
  uint8_t key[4];
  ZQPutLE32(key, info->clientID);
  const tSessionRec* session = esFindSession(kEventUserLogon, key, 4);
  if (session == nullptr || session->state <= kStateLoggedIn || PresenceVisible(*session) == 0)
    return;
  // 0x80 marks a user who is logged in and visible to this session; 0x40 is added only on top of
  // it.
  info->attributes |= 0x80;
  if (session->userPrefs.hidePresence != 0) info->attributes |= 0x40;
}
int InTemplateSchema(const tFieldList* rows, uint16_t fieldID, int16_t attribute) {
  // This answer is nonzero without meaning yes, so callers must compare with 1 rather than test
  // for nonzero.
  if (attribute != kSchemaListColumn) return kNotImplemented;
  for (const tFieldList* row = rows; row != nullptr && row->kind != 0; ++row)
    if (uint16_t(row->fieldID) == fieldID) return 1;
  return 0;
}

int InListSchema(tOCB* container, uint16_t fieldID, int16_t attribute) {
  // These three fields count as columns of any container, even a null one, so they are tested
  // first.
  if (fieldID == 8021 || fieldID == 8022 || fieldID == 8044) return 1;
  if (container == nullptr || container->ofr == nullptr) return 0;
  switch (container->subtype) {
    case 21: case 22: case 23: case 28: case 20: case 7:
      // The calendar, voice-greeting and address-book columns belong to their services.
      return gServices.inServiceSchema != nullptr
                 ? gServices.inServiceSchema(container->subtype, fieldID, attribute)
                 : 0;
    default:
      break;
  }
  const tTableHead* schema = LoadedSchema(container->ofr);
  // A container without a loaded schema has no further columns.
  return schema != nullptr ? InSoftListSchema(schema, fieldID, attribute) : 0;
}
