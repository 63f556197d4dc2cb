#include "store/docedit/docedit.h"

#include "base/mem/zqbyteorder.h"
#include "seams/server/engineseam.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/record/document.h"
#include "store/record/objtypes.h"
#include "store/record/storeerrors.h"

namespace {

tEncryptionUpdateProc gEncryptionUpdate = nullptr;

constexpr int32_t kFormChallenge = -6;
constexpr uint16_t kFieldChallenge = 1006;
constexpr int32_t kKeyExchangeForm = -9;
constexpr int kNotAllowed = 1030;

int16_t Word(const uint8_t* request, int at) { return int16_t(ZQGetLE16(request + at)); }

bool HasDocumentParts(const tOCB* ocb) {
  return ocb->objType >= 0 && ocb->objType < kObjTypeCount &&
         ObjHasProp(uint32_t(ocb->objType), kPropDocument);
}

void MarkChanged(tOCB* ocb) { ocb->ofr->dirty |= 1; }

// Replaces bytes of a byte part (internal data, editor data) in the loaded document.
int UpdateBytePart(const uint8_t* request, tOCB* ocb, int16_t part) {
  if (!HasDocumentParts(ocb)) return kStoreBadOperation;
  int error = GetIntoSM(ocb);
  if (error != 0) return error;
  const int32_t offset = int32_t(ZQGetLE32(request + 6));
  const int32_t length = uint16_t(Word(request, 10));
  const tDocHeader& header = *ocb->ofr->Doc();
  if (offset < 0 || length > kReplyRecordSize - kUpdateBytesAt ||
      int64_t(offset) + length > int64_t(DocPartSize(header, part)))
    return kStoreBadIndex;
  const int64_t at = DocOffset(header, part, 0);
  if (at < 0 || at + offset > INT32_MAX) return kStoreDamaged;
  error = smWrite(&ocb->ofr->data, int32_t(at + offset), length, length, request + kUpdateBytesAt);
  if (error == 0) MarkChanged(ocb);
  return error;
}

int UpdateFormField(const uint8_t* request, tOCB* ocb, uint16_t fieldID) {
  int handled = 0;
  int error = CheckFormField(ocb, request, &handled);
  if (error != 0 || handled != 0) return error;
  const int32_t index = Word(request, 4);
  const int32_t option = Word(request, 6);
  const int32_t valueLength = uint16_t(Word(request, 8));
  if (valueLength > kReplyRecordSize - kUpdateValueAt) return kStoreBadIndex;
  int32_t base = 0, length = 0;
  tSM* data = nullptr;
  error = LoadFormsData(ocb, &base, &length, nullptr, &data);
  if (error != 0) return error;
  error = smWriteRec(data, base, &length, fieldID, index, valueLength, option, kRecReplace,
                     request + kUpdateValueAt);
  if (error != 0) return error;
  SetFormsDataLength(ocb, length);
  error = PostFormField(ocb, request);
  if (error == 0) MarkChanged(ocb);
  return error;
}

}  // namespace

void SetEncryptionUpdateProc(tEncryptionUpdateProc proc) { gEncryptionUpdate = proc; }

int LoadFormsData(tOCB* ocb, int32_t* base, int32_t* length, int32_t* secondLength, tSM** data) {
  if (secondLength != nullptr) *secondLength = 0;
  if (ocb == nullptr || ocb->ofr == nullptr) return kStoreBadRecord;
  if (!HasDocumentParts(ocb)) return kStoreBadOperation;
  const int error = GetIntoSM(ocb);
  if (error != 0) return error;
  _OFR* r = ocb->ofr;
  const int64_t at = DocOffset(*r->Doc(), kPartForm, 0);
  const int64_t size = r->Doc()->FormSize();
  if (at < 0 || at + size > r->data.length) return kStoreDamaged;
  *base = int32_t(at);
  *length = int32_t(size);
  *data = &r->data;
  return 0;
}

void SetFormsDataLength(tOCB* ocb, int32_t length) {
  if (ocb != nullptr && ocb->ofr != nullptr && HasDocumentParts(ocb))
    ocb->ofr->Doc()->SetU32(230, uint32_t(length));
}

int CheckFormField(tOCB* ocb, const uint8_t* update, int* handled) {
  *handled = 0;
  const uint16_t fieldID = uint16_t(Word(update, 2));
  const uint16_t valueType = uint16_t(Word(update, 8)) >= 2 ? ZQGetBE16(update + kUpdateValueAt)
                                                            : 0;
  switch (valueType) {
    case 110: case 112: case 113: case 115: case 117:
      // Buttons and extension values: only an extension helper takes them.
      if (ocb->transaction == nullptr) return kStoreBadType;
      *handled = 1;
      return 0;
    default:
      break;
  }
  if (HasDocumentParts(ocb) && ocb->ofr != nullptr &&
      int16_t(ocb->ofr->Doc()->FormID()) == kFormChallenge && fieldID == kFieldChallenge)
    return kNotAllowed;
  return 0;
}

int PostFormField(tOCB* ocb, const uint8_t* update) {
  if (ocb->clientObjID == kKeyExchangeForm)
    return gEncryptionUpdate != nullptr ? gEncryptionUpdate(ocb, update) : 0;
  return 0;
}

int UpdateDoc(const uint8_t* request, tOCB* ocb) {
  if (ocb == nullptr || ocb->ofr == nullptr) return kStoreBadRecord;
  if (ocb->objType >= 0 && ocb->objType < kObjTypeCount &&
      ObjHasProp(uint32_t(ocb->objType), kPropFileData))
    return kStoreBadType;
  const int16_t part = Word(request, 2);
  if (uint16_t(part) >= 1000 && uint16_t(part) != 8008 && uint16_t(part) != 8010 &&
      uint16_t(part) != 8018)
    return UpdateFormField(request, ocb, uint16_t(part));
  switch (part) {
    case kPartISD:
    case kPartDocEd:
      return UpdateBytePart(request, ocb, part);
    default:
      // The header parts (3, 8, 9, 17, 8008, 8010, 8018) and the body come with the rest of the
      // document service.
      return kStoreBadOperation;
  }
}
