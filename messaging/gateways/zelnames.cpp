#include "messaging/gateways/zelnames.h"

#include <cstddef>
#include <cstring>

#include "base/mem/zqbyteorder.h"
#include "base/text/zqstring.h"
#include "base/text/zqtranslate.h"
#include "messaging/gateways/gwservice.h"
#include "messaging/gateways/gwtable.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odsearch.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "protocol/qvprecord.h"
#include "store/forms/formproc.h"
#include "store/record/formdata.h"
#include "store/record/storeenv.h"
#include "store/retrieve/dirnames.h"

namespace {

constexpr int16_t kSessionDataObjID = -3;
constexpr int16_t kDataTypeForm = 20;
constexpr int kNoSuchUser = 1003;
constexpr int kFirstNameMost = 23;
constexpr int kLastNameMost = 23;
constexpr int kInitialsMost = 3;
constexpr uint16_t kKindGateway = 4;
constexpr uint16_t kKindRoute = 10;
// The directory operation a changed entry is announced with.
constexpr int32_t kUpdatedChanged = 3;

// The names of the session form (the other fields are the session's own).
const tFieldList kSessionNames[] = {
    {7001, kFKPString, kFVString, int16_t(offsetof(tZELSessionNames, firstName)), 31, 0},
    {7002, kFKPString, kFVString, int16_t(offsetof(tZELSessionNames, initials)), 3, 0},
    {7003, kFKPString, kFVString, int16_t(offsetof(tZELSessionNames, lastName)), 31, 0},
    {0, kFKEnd, 0, 0, 0, 0}};

// The peer's text in this post office's character set, cut to `most`. A pair of character sets
// without a conversion keeps the bytes as they came.
void Translated(uint8_t* out, const uint8_t* text, int most, uint16_t charset) {
  out[0] = 0;
  if (text[0] == 0) return;
  const uint16_t from = charset != 0 ? charset : StoreCharset();
  (void)ZQTranslate(out, StoreCharset(), uint16_t(most), text, from);
  if (out[0] == 0) pstrncpy(out, text, most);
}

bool SameText(const uint8_t* a, const uint8_t* b) {
  return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0;
}

// The home-server gateway's own entry, as the gateway table knows it (its name, its mailbox and
// its account's client ID); false without a home-server gateway or one without an account.
bool GatewayEntry(tClientRec* entry) {
  const tGatewayRec* gateway = GetZELGatewayRec();
  if (gateway == nullptr || gateway->account.ClientID() == 0) return false;
  *entry = tClientRec{};
  pstrncpy(entry->lastName, gateway->name, 31);
  entry->kind = kKindGateway;
  entry->homeVolume = gateway->account.HomeVolume();
  entry->homeFolder = gateway->account.HomeDirID();
  entry->cid = int32_t(gateway->account.ClientID());
  return true;
}

}  // namespace

bool ZELSessionNames(const uint8_t* reply, tZELSessionNames* names) {
  *names = tZELSessionNames{};
  if (reply == nullptr || int16_t(ZQGetLE16(reply + ObjData::kObjID)) != kSessionDataObjID ||
      int16_t(ZQGetLE16(reply + ObjData::kDataType)) != kDataTypeForm)
    return false;
  // The form data never reach past the record, whatever its count says.
  const int32_t length = ZQGetLE16(reply + ObjData::kDataSize) & ObjData::kCountMask;
  const int32_t room = kQVPRecordSize - ObjData::kData;
  FormBufToStruct(reply + ObjData::kData, length < room ? length : room, names, kSessionNames);
  return true;
}

void ZELHandleSessionData(const uint8_t* reply, uint16_t charset) {
  if (SysProfile.ownerCID == 0) return;
  tZELSessionNames sent;
  if (!ZELSessionNames(reply, &sent)) return;
  // An entry is never left without its last name.
  if (sent.lastName[0] == 0) return;
  tClientRec owner{};
  int32_t match = kMatchNone;
  int error = int(FindCID(SysProfile.ownerCID, &match, &owner, 0));
  if (error == 0 && match == kMatchNone) error = kNoSuchUser;
  if (error != 0) {
    ReportErr("ZEL: Verify user name", error);
    return;
  }
  tClientRec changed = owner;
  Translated(changed.firstName, sent.firstName, kFirstNameMost, charset);
  Translated(changed.lastName, sent.lastName, kLastNameMost, charset);
  Translated(changed.initials, sent.initials, kInitialsMost, charset);
  if (SameText(changed.firstName, owner.firstName) && SameText(changed.lastName, owner.lastName) &&
      SameText(changed.initials, owner.initials))
    return;
  // The entry is changed in one step: a failure leaves the owner's entry as it was.
  error = int(UpdateDirectoryEntry(owner, changed, false));
  if (error != 0) {
    ReportErr("ZEL: Update user name", error);
    return;
  }
  (void)UpdatedCR(changed, 0, kUpdatedChanged);
}

int ZELValidateName(int32_t* hadAddress, uint8_t* address, uint8_t* name, int32_t* match,
                    tClientRec* entry) {
  tClientRec gateway{};
  if (!GatewayEntry(&gateway)) return 0;
  if (*hadAddress != 0) {
    if (SysProfile.zelSetting2 == 0 && !IsInternetServicesName(name)) return 0;
    pstrncpy(gateway.lastName, name, kZELNameMost);
    gateway.kind = kKindRoute;
  } else {
    if (SysProfile.zelSetting1 == 0) return 0;
    pstrncpy(address, name, kZELAddressMost);
    pstrncpy(name, gateway.lastName, kZELNameMost);
  }
  *entry = gateway;
  *hadAddress = 1;
  *match = kMatchSingle;
  return 0;
}
