#include "messaging/gateways/gwform.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/mem/zqbyteorder.h"
#include "messaging/gateways/gwconfig.h"
#include "messaging/gateways/gwtable.h"
#include "postoffice/report/report.h"
#include "store/access/singlewriter.h"
#include "store/docedit/docedit.h"
#include "store/io/openobj.h"
#include "store/memform/formopen.h"
#include "store/memform/memform.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/document.h"
#include "store/record/storeenv.h"
#include "store/retrieve/objdata.h"
#include "zqfile/file/zqfiletypes.h"

namespace {

// The most text one insert request carries.
constexpr int32_t kTextPiece = 1000;

// A new in-memory document of the title and text, sent to the client unasked.
int SendTextDocument(const std::string& text, const uint8_t* title) {
  tOLink link;
  MakeMemFormLink(&link);
  link.type = kObjDocument;
  tOCB* doc = nullptr;
  int error = ObjOpen(&link, &doc, fsReadWrite, 1, 0);
  if (error != 0) return error;
  tDocHeader* header = doc->ofr->Doc();
  std::memset(doc->ofr->header, 0, kDocHeaderSize);
  uint32_t uid = 0;
  error = InitDocHeader(header, &uid, 0, 0, 1, nullptr);
  if (error == 0) {
    uint8_t subject[64];
    const uint8_t n = title[0] < 63 ? title[0] : 63;
    subject[0] = n;
    std::memcpy(subject + 1, title + 1, n);
    header->SetSubject(subject);
    header->SetCharset(StoreCharset());
    CheckSingleWriter(doc, &error);
  }
  if (error == 0) error = GetIntoSM(doc);
  for (size_t at = 0; error == 0 && at < text.size(); at += kTextPiece) {
    const int32_t piece = int32_t(std::min<size_t>(kTextPiece, text.size() - at));
    uint8_t request[kReplyRecordSize] = {};
    ZQPutLE16(request + 2, uint16_t(kPartBody));
    ZQPutLE32(request + 6, uint32_t(at));
    ZQPutLE16(request + 10, uint16_t(piece));
    std::memcpy(request + kUpdateBytesAt, text.data() + at, size_t(piece));
    error = InsertDoc(request, doc);
  }
  if (error == 0) error = BeginUnsolMemDocOpen(doc);
  if (error != 0) (void)CloseOCB(doc, kCloseListNone, 1, kCloseDiscard, 0);
  return error;
}

}  // namespace

int16_t GWAddressGroup(int32_t kind) {
  switch (kind) {
    case kGWConnLAN:
    case kGWConnTCP:
    case kGWConnIPX:
      return 0;
    case kGWConnModem:
    case kGWConnSerial:
    case kGWConnISDN:
      return 1;
    case kGWConnCTB:
      return 3;
    default:
      return -1;
  }
}

int GWCfgFieldUpdate(tOCB* form, uint16_t fieldID, const tFieldBuf& value, uint32_t length) {
  if (fieldID != kGWConnKindField || form == nullptr) return 0;
  bool bad = false;
  const int32_t kind = GetNumericValue(value, length, kGWConnLAN, kGWConnISDN, &bad);
  if (bad) return 0;
  const int16_t group = GWAddressGroup(kind);
  if (group < 0) return 0;
  tObjDataReply reply;
  reply.SetHeader(form->clientObjID, kGWAddressGroupField, 0);
  ZQPutBE16(reply.Payload(), kFVShort);
  ZQPutBE16(reply.Payload() + 2, uint16_t(group));
  reply.SetPayloadLength(4, true);
  return SendObjData(reply);
}

int GWCfgFieldUpdateRequest(tOCB* form, const uint8_t* update) {
  const uint16_t fieldID = ZQGetLE16(update + 2);
  const uint32_t length = ZQGetLE16(update + 8);
  tFieldBuf value;
  const uint32_t room = uint32_t(kReplyRecordSize - kUpdateValueAt);
  const uint32_t taken = std::min<uint32_t>({length, room, uint32_t(sizeof value.data) + 2});
  if (taken >= 2) {
    value.type = ZQGetBE16(update + kUpdateValueAt);
    std::memcpy(value.data, update + kUpdateValueAt + 2, taken - 2);
  }
  // The live reaction never refuses the field: the field is stored whatever it answered.
  (void)GWCfgFieldUpdate(form, fieldID, value, taken);
  return 0;
}

int OpenGWSchedule(tOCB* document, const uint8_t* title) {
  tGWConfig block = DefaultGWConfig();
  tGWSchedList schedules;
  int error = ExtractGWSettings(document, &block, &schedules);
  // The block held the peer's password.
  std::memset(block.peerPassword, 0, sizeof block.peerPassword);
  if (error == 0) {
    const std::string listing =
        ShowGWSchedule(schedules, block.periodicCount, block.periodicUnit, GWNow());
    error = SendTextDocument(listing, title);
  }
  if (error != 0) ReportErr("GW: Open schedule", error);
  return error;
}
