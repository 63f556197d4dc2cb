/*
 * Moves values between C structures and the packed records of an object's forms data, guided by
 * tables of tFieldList rows that tie field IDs to structure offsets. Reading runs from FormSpan
 * through ProcessForm and ReadFieldRecord, which fetch one record at a time and hand it to
 * FormDataToField. Editing works on the buffer of the object's _OFR: LoadObjData fills it first,
 * records are changed there, and a document's header then gets the new run length. Other routines
 * pack rows into plain byte buffers for sending, in one go or in resumable pieces, and two
 * decoders unpack such a buffer or a stream arriving in chunks.
 */
#include "store/forms/formproc.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"
#include "base/text/zqtranslate.h"
#include "seams/server/engineseam.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/document.h"
#include "store/record/objtypes.h"
#include "store/record/storeenv.h"
#include "store/record/storeerrors.h"
#include "zqfile/file/zqfiletypes.h"

namespace {

// StructToFormData's answer to a list row in kFormAppend mode, which writes its records with index
// 0 and so could not tell list elements apart.
constexpr int kFormListInAppend = 1017;
// The answer to a mode outside the accepted range, and in kFormAppendValue to a row that is not a
// string, counted or raw field.
constexpr int kFormBadMode = 4125;

// The sign test comes first because ObjHasProp takes an unsigned type, and a negative one would
// become a huge number in the cast.
bool IsDocumentType(int32_t type) { return type >= 0 && ObjHasProp(uint32_t(type), kPropDocument); }

// The buffer that holds the OCB's form data in memory.
tSM* FormBuffer(tOCB* ocb) { return ocb->objType == kObjACL ? &ocb->ofr->acl : &ocb->ofr->data; }

// The value of a row: the type word (stored order) and the data, with its whole length.
struct tPackedValue {
  // A three-character string takes 6 bytes here: the type word, the length byte and the text.
  // Bytes past length are not set.
  uint8_t bytes[kFieldPieceMax];
  uint32_t length = 0;
};
// False means the row yields no value; callers then skip the field and do not treat it as an
// error. valueLength counts the two type bytes too, which is why the data copy takes 2 off.
bool PackRow(const void* structure, const tFieldList& row, tPackedValue* out) {
  // Every value fills the buffer afresh and only its own bytes are read back, so one buffer a
  // thread serves them all (a listing packs tens of thousands; zeroing a new one each time cost
  // a tenth of a directory listing).
  thread_local tFieldBuf value;
  uint32_t valueLength = 0;
  if (FieldtoFormData(structure, row, &value, &valueLength) == 0) return false;
  ZQPutBE16(out->bytes, value.type);
  std::memcpy(out->bytes + 2, value.data, valueLength - 2);
  out->length = valueLength;
  return true;
}

// The elements of a list row: its count word, at most its maximum (or the capacity word after
// the count when the maximum is 0).
int32_t ListCount(const void* structure, const tFieldList& listRow) {
  const uint8_t* at = static_cast<const uint8_t*>(structure) + listRow.offset;
  int32_t count = 0;
  int32_t capacity = 0;
  std::memcpy(&count, at, 4);
  std::memcpy(&capacity, at + 4, 4);
  const int32_t limit = listRow.length != 0 ? listRow.length : capacity;
  // The inner max keeps the upper bound from dropping below 0, since std::clamp needs ordered
  // bounds. A count of 7 with a maximum of 5 gives 5; a negative count gives 0.
  return std::clamp(count, 0, std::max(limit, 0));
}

// Calls visit(structure of the value, row, index) for every value the rows produce: a list row
// makes the next row a list of elements a stride apart; any other row one value at `index`.
// A visit answering non-zero ends the walk with that answer; a list row met while
// `listError` is non-zero ends it with listError.
template <typename Visit>
int WalkRows(const void* structure, const tFieldList* rows, int32_t index, int listError,
             Visit visit) {
  for (const tFieldList* row = rows; row->kind != kFKEnd; ++row) {
    if (row->kind == kFKList) {
      if (listError != 0) return listError;
      // In a list row, offset locates the count and valueType is the distance in bytes between
      // elements. The element row is handed out unchanged with a shifted base, so its offset is
      // that of element 0: with a stride of 20, index 3 gets a base 60 bytes further on.
      const tFieldList& element = row[1];
      if (element.kind == kFKEnd) return 0;
      const int32_t count = ListCount(structure, *row);
      for (int32_t i = 0; i < count; ++i) {
        const void* base = static_cast<const uint8_t*>(structure) + ptrdiff_t(i) * row->valueType;
        const int error = visit(base, element, i);
        if (error != 0) return error;
      }
      // Steps over the element row, which would otherwise be visited once more as a plain row.
      ++row;
      continue;
    }
    const int error = visit(structure, *row, index);
    if (error != 0) return error;
  }
  return 0;
}

// The OCB's form number: a document's form ID, else the OCB's subtype.
int32_t FormNumberOf(tOCB* ocb) {
  if (ocb->ofr != nullptr && IsDocumentType(ocb->objType)) return ocb->ofr->Doc()->FormID();
  return ocb->subtype;
}

}  // namespace

// The base of *start depends on the object. For a document it stays 0, counted from the Form part,
// and code working on the buffer adds DocOffset itself. For a container it is the offset in the
// variable data until the forms are loaded, then 0, because the buffer holds nothing but the
// forms. Both results are 0 on failure.
int FormSpan(tOCB* ocb, int32_t* start, int32_t* length) {
  *start = 0;
  *length = 0;
  if (ocb == nullptr || ocb->ofr == nullptr) return kStoreBadType;
  _OFR* r = ocb->ofr;
  if (IsDocumentType(ocb->objType)) {
    *length = int32_t(std::min<uint32_t>(r->Doc()->FormSize(), INT32_MAX));
    return 0;
  }
  if (ocb->objType >= 0 && ObjHasProp(uint32_t(ocb->objType), kPropContainer)) {
    // The open buffer goes before the header's size because its length follows records added or
    // removed since loading.
    if (smIsOpen(&r->data)) {
      *length = r->data.length;
      return 0;
    }
    const int64_t at = VarDataOffset(*r->Dir(), kVarForms);
    const int64_t size = VarDataSize(*r->Dir(), kVarForms);
    if (at < 0 || at > INT32_MAX || size < 0 || size > INT32_MAX) return kStoreDamaged;
    *start = int32_t(at);
    *length = int32_t(size);
    return 0;
  }
  if (ocb->objType == kObjACL) {
    *length = r->acl.length;
    return 0;
  }
  return kStoreBadType;
}

// Fills the data buffer with a container's forms data, or with a document's whole variable data
// from the end of its header, so buffer offsets leave the header out. A buffer that is already
// open is kept as it is; reading again would overwrite edits made in it.
int LoadObjData(tOCB* ocb) {
  _OFR* r = ocb->ofr;
  if (r == nullptr) return kStoreBadType;
  const bool container = ocb->objType >= 0 && ObjHasProp(uint32_t(ocb->objType), kPropContainer);
  if (!container && !IsDocumentType(ocb->objType)) return kStoreBadType;
  if (smIsOpen(&r->data)) return 0;
  int64_t size = 0;
  int64_t at = 0;
  if (container) {
    // The forms data.
    at = VarDataOffset(*r->Dir(), kVarForms);
    size = VarDataSize(*r->Dir(), kVarForms);
    if (at < 0) return kStoreDamaged;
    at += kDirHeaderSize;
  } else {
    size = DocVarSize(*r->Doc());
    at = kDocHeaderSize;
  }
  // Summed in 64 bits before the numbers are narrowed for smOpen and ObjRead.
  if (size < 0 || at + size > INT32_MAX) return kStoreDamaged;
  int error = smOpen(int32_t(size), int32_t(size), &r->data, 0);
  if (error != 0) return error;
  if (size > 0) error = ObjRead(r, int32_t(at), int32_t(size), smBytes(&r->data));
  if (error != 0) {
    // If the buffer stayed open after a failed read, the smIsOpen test of the next call would take
    // it for loaded data.
    smClose(&r->data);
    return error;
  }
  r->dataEditor = ocb;
  return 0;
}

namespace {

// Reads bytes of the Form part: a container's forms data from its data buffer while they are
// edited there, anything else where ReadDoc finds it.
int ReadForm(tOCB* ocb, int32_t offset, int32_t length, void* buffer) {
  _OFR* r = ocb->ofr;
  if (r != nullptr && ocb->objType >= 0 && ObjHasProp(uint32_t(ocb->objType), kPropContainer) &&
      smIsOpen(&r->data))
    return smRead(&r->data, offset, length, buffer);
  return ReadDoc(r, ocb->objType, kPartForm, offset, length, buffer);
}

}  // namespace

// Reads the record header at offset and one piece of its value. *read counts the value bytes
// delivered so far, type word included: start with 0, then call again with the same offset and the
// count as it was left, until it reaches valueLength. A later piece overwrites value.data from its
// beginning, so the caller must use up a piece before asking for the next.
int ReadFieldRecord(tFieldRecord* record, tOCB* ocb, int32_t offset, uint32_t* read) {
  tURecHeader header;
  int error = ReadForm(ocb, offset, int32_t(kURecShortHeader), header.bytes);
  if (error != 0) return error;
  uint32_t headerLength = kURecShortHeader;
  // A zero first word marks the long header. Its remainder is fetched separately, so that a short
  // record at the end of the data is not read past its end.
  if (ZQGetBE16(header.bytes) == 0) {
    headerLength = kURecLongHeader;
    error = ReadForm(ocb, offset + int32_t(kURecShortHeader),
                    int32_t(kURecLongHeader - kURecShortHeader), header.bytes + kURecShortHeader);
    if (error != 0) return error;
  }
  record->headerLength = headerLength;
  record->fieldID = GetURecID(header);
  record->index = uint32_t(GetUIndex(header));
  record->valueLength = GetURecLen(header);
  // Keeps the 32-bit offset sums below from overflowing; a length that would carry the record's
  // end past INT32_MAX counts as damage.
  if (int64_t(offset) + headerLength + record->valueLength > INT32_MAX) return kStoreDamaged;
  const int32_t valueAt = offset + int32_t(headerLength);
  const uint32_t left = record->valueLength > *read ? record->valueLength - *read : 0;
  uint8_t piece[kFieldPieceMax];
  uint32_t size = 0;
  if (*read == 0) {
    size = std::min(left, kFieldPieceMax);
    if (size > 0) error = ReadForm(ocb, valueAt, int32_t(size), piece);
    if (error != 0) return error;
    record->value.type = size >= 2 ? ZQGetBE16(piece) : 0;
    if (size > 2) std::memcpy(record->value.data, piece + 2, size - 2);
  } else {
    // A later piece: the type again, then the data from where the last piece ended; the data
    // room holds 400 bytes.
    size = std::min(left, kFieldBufData);
    error = ReadForm(ocb, valueAt, 2, piece);
    if (error == 0 && size > 0)
      error = ReadForm(ocb, valueAt + int32_t(*read), int32_t(size),
                      record->value.data);
    if (error != 0) return error;
    record->value.type = ZQGetBE16(piece);
  }
  *read += size;
  return 0;
}

// Walks the run and offers each record to template1, then to template2 if the first placed
// nothing. Without an ocb the item is opened for reading and its own span replaces formLength. A
// formNumber of -1 accepts any form; another number that does not match leaves the structures
// untouched and still returns 0. Fields stored before a damaged record stay stored.
int ProcessForm(const tItemRec* item, int32_t formNumber, tOCB* ocb, void* structure1,
                const tFieldList* template1, void* structure2, const tFieldList* template2,
                int32_t formLength, int32_t start) {
  tOCB* opened = nullptr;
  int error = 0;
  if (ocb == nullptr) {
    if (item == nullptr) return kStoreBadType;
    tOLink link;
    MakeOLink(item->Link(), item->ObjType(), &link);
    error = ObjOpen(&link, &opened, fsRead, 0, 0);
    if (error != 0) return error;
    ocb = opened;
    int32_t spanStart = 0;
    error = FormSpan(ocb, &spanStart, &formLength);
    if (error == 0 && start == 0) start = spanStart;
  }
  if (error == 0 && (formNumber == -1 || formNumber == FormNumberOf(ocb))) {
    int32_t offset = start;
    int32_t remaining = formLength;
    while (remaining > 0) {
      tFieldRecord record;
      // Starts at 0 for each record, so a value longer than one piece contributes its first piece
      // alone, while FormDataToField still receives the full length.
      uint32_t read = 0;
      error = ReadFieldRecord(&record, ocb, offset, &read);
      if (error != 0) break;
      const int64_t recordLength = int64_t(record.headerLength) + record.valueLength;
      // With 20 bytes left, a record of 24 stops the walk, because its tail would lie outside the
      // run.
      if (recordLength > remaining) {
        error = kStoreDamaged;
        break;
      }
      const int32_t index = int32_t(record.index);
      if (FormDataToField(structure1, template1, record.value, record.fieldID, index,
                          record.valueLength) == 0 &&
          structure2 != nullptr && template2 != nullptr) {
        (void)FormDataToField(structure2, template2, record.value, record.fieldID, index,
                              record.valueLength);
      }
      offset += int32_t(recordLength);
      remaining -= int32_t(recordLength);
    }
  }
  // Closes just the OCB opened here; one passed in stays open for its owner. Nothing was changed,
  // so the close discards, and its result does not replace the walk's error.
  if (opened != nullptr) (void)CloseOCB(opened, kCloseListNone, 1, kCloseDiscard, 0);
  return error;
}

// Writes the fields into the form run in memory, which must be loaded beforehand, and keeps
// *formLength up to date. kFormAppend adds records at the end without looking for existing ones,
// kFormPut replaces or adds, and kFormAppendValue lengthens a value already there. Rows written
// before an error remain in the buffer, so *formLength can have changed even when the call fails.
int StructToFormData(tOCB* ocb, const void* structure, const tFieldList* rows,
                     int32_t* formLength, int32_t mode, int32_t index, int32_t baseOffset) {
  if (mode < kFormAppend || mode > kFormAppendValue) return kFormBadMode;
  if (ocb == nullptr || ocb->ofr == nullptr) return kStoreBadBuffer;
  tSM* sm = FormBuffer(ocb);
  if (smBad(sm) != 0) return kStoreBadBuffer;
  int64_t base = baseOffset;
  if (IsDocumentType(ocb->objType)) {
    const int64_t part = DocOffset(*ocb->ofr->Doc(), kPartForm, 0);
    if (part < 0) return kStoreDamaged;
    // A document's buffer holds more than its forms, so the run begins at the Form part. Container
    // and ACL buffers get no such addition.
    base += part;
  }
  if (base < 0 || base > INT32_MAX) return kStoreBadBuffer;
  const int32_t runStart = int32_t(base);
  return WalkRows(
      structure, rows, index, mode == kFormAppend ? kFormListInAppend : 0,
      [&](const void* element, const tFieldList& row, int32_t at) -> int {
        // Lengthening joins bytes to the end of a value, which suits runs of bytes but would spoil
        // a number.
        if (mode == kFormAppendValue && row.kind != kFKPString && row.kind != kFKCounted &&
            row.kind != kFKRaw) {
          return kFormBadMode;
        }
        tPackedValue value;
        if (!PackRow(element, row, &value)) return 0;
        const uint16_t fieldID = uint16_t(row.fieldID);
        switch (mode) {
          case kFormAppend: {
            tURecHeader header;
            const uint32_t headerLength = MakeURecHeader(fieldID, 0, value.length, &header);
            if (int64_t(runStart) + *formLength > INT32_MAX) return kStoreBadBuffer;
            const int32_t end = runStart + *formLength;
            int error = smWrite(sm, end, int32_t(headerLength), 0, header.bytes);
            if (error != 0) return error;
            error = smWrite(sm, end + int32_t(headerLength), int32_t(value.length), 0, value.bytes);
            // Takes the header out again, since a header without its value would make a reader
            // treat the following bytes as that value. *formLength has not been raised yet, so it
            // still matches the run.
            if (error != 0) {
              (void)smWrite(sm, end, 0, int32_t(headerLength), nullptr);
              return error;
            }
            *formLength += int32_t(headerLength + value.length);
            return 0;
          }
          case kFormPut:
            return smWriteRec(sm, runStart, formLength, fieldID, at, int32_t(value.length), 0,
                              kRecReplace, value.bytes);
          default: {
            // The bytes after the type word (and after a string's length byte).
            const uint32_t skip = row.kind == kFKPString ? 3 : 2;
            // For "abc" the packed value is 6 bytes, skip is 3 and n is 3, the text alone. The min
            // stops the unsigned subtraction from wrapping when a value is shorter than skip.
            const int32_t n = int32_t(value.length - std::min(value.length, skip));
            tURecHeader header;
            int32_t headerLength = 0;
            const uint8_t* recordStart = nullptr;
            const uint8_t* bytes = smBytes(sm);
            // FindRec gets a raw pointer and a length, so the run has to lie inside the buffer
            // first.
            if (int64_t(runStart) + *formLength > sm->length) return kStoreBadBuffer;
            const int found = FindRec(bytes + runStart, fieldID, at, *formLength, &header,
                                      &headerLength, &recordStart);
            // With no value to lengthen, the whole packed value, type word included, becomes a new
            // record.
            if (found == kStoreNotFound)
              return smWriteRec(sm, runStart, formLength, fieldID, at, int32_t(value.length), 0,
                                kRecReplace, value.bytes);
            if (found != 0) return found;
            return smWriteRec(sm, runStart, formLength, fieldID, at, n, kRecPosEnd, kRecWriteAt,
                              value.bytes + skip);
          }
        }
      });
}

// Opens the object, puts the fields and closes it again. It expects a document, as the form length
// is read from and stored in the document header.
int UpdateFormData(const tOLink& link, const void* structure, const tFieldList* rows) {
  tOLink target = link;
  tOCB* ocb = nullptr;
  int error = ObjOpen(&target, &ocb, fsReadWrite, 0, 0);
  if (error != 0) return error;
  error = LoadObjData(ocb);
  if (error == 0) {
    tDocHeader* header = ocb->ofr->Doc();
    int32_t formLength = int32_t(std::min<uint32_t>(header->FormSize(), INT32_MAX));
    error = StructToFormData(ocb, structure, rows, &formLength, kFormPut, 0, 0);
    if (error == 0) {
      // The new length and the dirty bit are set after a successful put; a failed one leaves both
      // alone.
      header->SetU32(230, uint32_t(formLength));
      ocb->ofr->dirty |= 1;
    }
  }
  const int closed = CloseObj(ocb, kCloseListNone);
  // The earlier error wins. With none, the close result is passed on, so a failed close is not
  // reported as success.
  return error != 0 ? error : closed;
}

namespace {

// With no sender installed this answers 0, so callers carry on as if the data had gone out.
int SendObjData(int32_t objectID, int32_t partCode, int32_t index, int32_t last,
                const uint8_t* bytes, int32_t length) {
  const tObjServices& services = ObjServices();
  if (services.sendObjectData == nullptr) return 0;
  return services.sendObjectData(objectID, partCode, index, last, bytes, length);
}

}  // namespace

// Sends one message per row, using the row's field ID as the part code and the packed value
// without a record header. The second row goes out only when percent is not negative, and the
// first send that fails ends the call.
int SendProgress(tOCB* ocb, const tProgressFields& progress, const tFieldList* rows) {
  if (ocb == nullptr || rows[0].kind == kFKEnd) return 0;
  for (int i = 0; i < 2; ++i) {
    if (i == 1 && (progress.percent < 0 || rows[1].kind == kFKEnd)) break;
    tPackedValue value;
    if (!PackRow(&progress, rows[i], &value)) continue;
    const int error = SendObjData(ocb->clientObjID, rows[i].fieldID, 0, 1, value.bytes,
                                  int32_t(value.length));
    if (error != 0) return error;
  }
  return 0;
}

// Packs whole records up to the first that does not fit, and leaves out everything after it
// without an error: with room for 100 bytes, records of 60, 50 and 10 leave just the 60 in the
// buffer. List elements carry their position as index. *total is added to, not set, so several
// structures can share one count.
uint8_t* StructToFormBuf(uint8_t* buffer, const void* structure, const tFieldList* rows,
                         int32_t* total, int32_t room) {
  uint8_t* at = buffer;
  int32_t left = std::max(room, 0);
  constexpr int kFull = 1;
  (void)WalkRows(structure, rows, 0, 0,
                 [&](const void* element, const tFieldList& row, int32_t index) -> int {
                   tPackedValue value;
                   if (!PackRow(element, row, &value)) return 0;
                   tURecHeader header;
                   const uint32_t headerLength =
                       MakeURecHeader(uint16_t(row.fieldID), index, value.length, &header);
                   const int64_t size = int64_t(headerLength) + value.length;
                   if (size > left) return kFull;
                   std::memcpy(at, header.bytes, headerLength);
                   std::memcpy(at + headerLength, value.bytes, value.length);
                   at += size;
                   left -= int32_t(size);
                   return 0;
                 });
  *total += int32_t(at - buffer);
  return at;
}

// The resumable packer. False means the buffer is full, with *row left at the field to start the
// next buffer with; true means the rows are finished. *buffer and *written move on with each
// record, and *written should enter as 0 because the test for an oversized field relies on it.
bool StructToFormBufWrite(uint8_t** buffer, int32_t room, const void* structure,
                          const tFieldList** row, int32_t* written) {
  int32_t left = std::max(room, 0);
  for (; (*row)->kind != kFKEnd; ++*row) {
    const tFieldList& current = **row;
    if (current.kind == kFKList) continue;
    tPackedValue value;
    if (!PackRow(structure, current, &value)) continue;
    tURecHeader header;
    const uint32_t headerLength = MakeURecHeader(uint16_t(current.fieldID), 0, value.length, &header);
    const int32_t size = int32_t(headerLength + value.length);
    if (size > left) {
      // Waits for a fresh buffer if the field could fit one or if this one already holds
      // something; otherwise drops the field, or the caller would loop forever. With room 100 and
      // records of 60, 150 and 30, the first call writes 60 and stops; the second drops the 150
      // and writes the 30.
      if (size <= room || *written != 0) return false;
      ZQprintf("StructToFormBuf: field %d (%ld bytes) does not fit in %ld - dropped\n",
               int(current.fieldID), size, room);
      continue;
    }
    std::memcpy(*buffer, header.bytes, headerLength);
    std::memcpy(*buffer + headerLength, value.bytes, value.length);
    *buffer += size;
    *written += size;
    left -= size;
  }
  return true;
}

void StructToFormBufFirst(tFBCB* block, const void* structure, const tFieldList* rows) {
  // Pointers are kept, not copies, so the structure and its rows must stay in place until
  // StructToFormBufNext answers null.
  block->structure = structure;
  block->row = rows;
}

// Null marks the last piece, not an empty one: *written can be above 0 with it, and those bytes
// still have to be sent. Further calls then answer null with *written at 0.
uint8_t* StructToFormBufNext(tFBCB* block, uint8_t* buffer, int32_t room, int32_t* written) {
  *written = 0;
  if (block->row == nullptr) return nullptr;
  uint8_t* at = buffer;
  if (StructToFormBufWrite(&at, room, block->structure, &block->row, written)) {
    block->row = nullptr;
    return nullptr;
  }
  return at;
}

// Makes a single pass and discards the resume position, so fields left over when the buffer fills
// are not packed.
uint8_t* NewStructToFormBuf(uint8_t* buffer, const void* structure, const tFieldList* rows,
                            int32_t* total, int32_t room) {
  uint8_t* at = buffer;
  int32_t written = 0;
  const tFieldList* row = rows;
  (void)StructToFormBufWrite(&at, room, structure, &row, &written);
  *total += written;
  return at;
}

// Without sgd nothing is packed or sent and the answer is 0. Otherwise the message goes out even
// when no field was packed, and fields beyond kObjDataReplyRoom are left out.
int StructToObjDataReply(int32_t objectID, int32_t index, int32_t lastPiece,
                         const void* structure, const tFieldList* rows) {
  if (sgd == nullptr) return 0;
  uint8_t buffer[kObjDataReplyRoom];
  int32_t total = 0;
  (void)StructToFormBuf(buffer, structure, rows, &total, kObjDataReplyRoom);
  return SendObjData(objectID, kPartCodeFormData, index, lastPiece, buffer, total);
}

void DumpHex(const void* bytes, int32_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (int32_t line = 0; line < count; line += 16) {
    const int32_t n = std::min<int32_t>(16, count - line);
    // Room for 48 hex characters, 16 text characters, the newline and the closing zero, 66 in all.
    char text[16 * 3 + 16 + 2];
    int32_t used = 0;
    for (int32_t i = 0; i < 16; ++i) {
      if (i < n) {
        static const char kHex[] = "0123456789abcdef";
        text[used++] = kHex[p[line + i] >> 4];
        text[used++] = kHex[p[line + i] & 15];
        text[used++] = ' ';
      } else {
        // Blanks stand in for absent bytes so that the text column lines up: a last line of 5
        // bytes gets 33 spaces.
        text[used++] = ' ';
        text[used++] = ' ';
        text[used++] = ' ';
      }
    }
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t c = p[line + i];
      text[used++] = c < 32 ? '.' : char(c);
    }
    text[used++] = '\n';
    text[used] = 0;
    // The text goes through "%s" because dumped bytes may contain percent signs.
    ZQprintf("%s", text);
  }
}

// Unpacks a buffer of records like those StructToFormBuf makes. It stops at the first record that
// is cut short, logging a dump of the data, and the fields before it stay stored; the caller gets
// no error. A tail of three bytes or fewer is ignored.
void FormBufToStruct(const uint8_t* buffer, int32_t length, void* structure,
                     const tFieldList* rows) {
  int32_t at = 0;
  while (length - at > 3) {
    tURecHeader header;
    const int32_t left = length - at;
    const uint32_t headerLength = CopyURecHeader(buffer + at, size_t(left), &header);
    const uint32_t valueLength = headerLength != 0 ? GetURecLen(header) : 0;
    if (headerLength == 0 || int64_t(headerLength) + valueLength > left) {
      ZQprintf("FormBufToStruct: bad forms data FormSize=%ld\n", length);
      DumpHex(buffer, std::min<int32_t>(length, 1024));
      ZQprintf("Bad rec hdr:");
      DumpHex(buffer + at, std::min<int32_t>(left, int32_t(kURecLongHeader)));
      return;
    }
    const uint8_t* value = buffer + at + headerLength;
    tFieldBuf field;
    // The copy is capped at one piece, but the full length is still passed on and still moves the
    // position to the next record.
    const uint32_t copied = std::min(valueLength, kFieldPieceMax);
    if (copied >= 2) {
      field.type = ZQGetBE16(value);
      std::memcpy(field.data, value + 2, copied - 2);
    }
    (void)FormDataToField(structure, rows, field, GetURecID(header), GetUIndex(header),
                          valueLength);
    at += int32_t(headerLength + valueLength);
  }
}

// The string itself serves as the structure, through a one-row table at offset 0. It is emptied
// first, so a missing field gives 0 and an empty string. FormSpan runs before FormNumberOf because
// it rejects a null ocb.
int FormGetString(tOCB* ocb, uint16_t fieldID, uint8_t* string, int16_t maxChars) {
  string[0] = 0;
  const tFieldList rows[] = {{int16_t(fieldID), kFKPString, kFVString, 0, maxChars, 0},
                             {0, kFKEnd, 0, 0, 0, 0}};
  int32_t start = 0;
  int32_t length = 0;
  const int error = FormSpan(ocb, &start, &length);
  if (error != 0) return error;
  return ProcessForm(nullptr, FormNumberOf(ocb), ocb, string, rows, nullptr, nullptr, length, start);
}

// A missing field, a read error and a stored zero all give 0, so callers cannot tell them apart.
int32_t FormGetNumber(tOCB* ocb, uint16_t fieldID) {
  int32_t number = 0;
  const tFieldList rows[] = {{int16_t(fieldID), kFKLong, kFVLong, 0, 0, 0}, {0, kFKEnd, 0, 0, 0, 0}};
  int32_t start = 0;
  int32_t length = 0;
  if (FormSpan(ocb, &start, &length) != 0) return 0;
  if (ProcessForm(nullptr, FormNumberOf(ocb), ocb, &number, rows, nullptr, nullptr, length,
                  start) != 0)
    return 0;
  return number;
}

namespace {

// The Form part in memory: the run's start in the buffer and its length.
int FormRun(tOCB* ocb, tSM** sm, int32_t* runStart, int32_t* runLength) {
  int error = 0;
  // An ACL's records sit in ofr->acl, which LoadObjData does not fill, so that buffer must already
  // be open.
  if (ocb->objType != kObjACL) error = LoadObjData(ocb);
  if (error != 0) return error;
  *sm = FormBuffer(ocb);
  if (smBad(*sm) != 0) return kStoreBadBuffer;
  int32_t start = 0;
  // Comes after loading, so that a container reports the length of its buffer. The start found
  // here is dropped, as it is not counted from the beginning of the buffer.
  error = FormSpan(ocb, &start, runLength);
  if (error != 0) return error;
  *runStart = 0;
  if (IsDocumentType(ocb->objType)) {
    const int64_t part = DocOffset(*ocb->ofr->Doc(), kPartForm, 0);
    if (part < 0 || part > INT32_MAX) return kStoreDamaged;
    *runStart = int32_t(part);
  }
  // Callers add *runStart to the buffer's address and search *runLength bytes, so the run must end
  // inside the buffer.
  if (int64_t(*runStart) + *runLength > (*sm)->length) return kStoreDamaged;
  return 0;
}

// Keeps the form length the object's header counts.
void SetFormLength(tOCB* ocb, int32_t length) {
  // Containers and ACLs need no update, since FormSpan takes their length from the open buffer.
  if (IsDocumentType(ocb->objType)) ocb->ofr->Doc()->SetU32(230, uint32_t(length));
}

}  // namespace

// Replaces the record with this field ID and index, or adds it. The value must begin with its type
// word in stored order, as PackRow makes it, because GetFormRec and the readers expect one there.
int PutFormRec(tOCB* ocb, uint16_t fieldID, int32_t index, const void* value, int32_t length) {
  tSM* sm = nullptr;
  int32_t runStart = 0;
  int32_t runLength = 0;
  int error = FormRun(ocb, &sm, &runStart, &runLength);
  if (error != 0) return error;
  error = smWriteRec(sm, runStart, &runLength, fieldID, index, length, 0, kRecReplace, value);
  if (error == 0) SetFormLength(ocb, runLength);
  return error;
}

// Hands out a copy, type word included, so the result does not depend on the buffer, which later
// writes may change. A missing record gives kStoreNotFound and an empty vector.
int GetFormRec(tOCB* ocb, uint16_t fieldID, int32_t index, std::vector<uint8_t>* value) {
  value->clear();
  tSM* sm = nullptr;
  int32_t runStart = 0;
  int32_t runLength = 0;
  int error = FormRun(ocb, &sm, &runStart, &runLength);
  if (error != 0) return error;
  tURecHeader header;
  int32_t headerLength = 0;
  const uint8_t* start = nullptr;
  error = FindRec(smBytes(sm) + runStart, fieldID, index, runLength, &header, &headerLength, &start);
  if (error != 0) return error;
  const uint8_t* bytes = start + headerLength;
  value->assign(bytes, bytes + GetURecLen(header));
  return 0;
}

// The form length goes into a document's header after the removal, or later reads would run past
// the last record by the bytes removed.
int DelFormRec(tOCB* ocb, uint16_t fieldID, int32_t index) {
  tSM* sm = nullptr;
  int32_t runStart = 0;
  int32_t runLength = 0;
  int error = FormRun(ocb, &sm, &runStart, &runLength);
  if (error != 0) return error;
  error = smWriteRec(sm, runStart, &runLength, fieldID, index, 0, 0, kRecDelete, nullptr);
  if (error == 0) SetFormLength(ocb, runLength);
  return error;
}

int PutFormStruct(tOCB* ocb, const void* structure, const tFieldList* rows, int32_t index) {
  tSM* sm = nullptr;
  int32_t runStart = 0;
  int32_t runLength = 0;
  int error = FormRun(ocb, &sm, &runStart, &runLength);
  if (error != 0) return error;
  // StructToFormData adds the Form part's offset of a document itself.
  error = StructToFormData(ocb, structure, rows, &runLength, kFormPut, index, 0);
  // Stored even after an error: rows put before the failing one are already in the buffer, and the
  // header has to count them.
  SetFormLength(ocb, runLength);
  return error;
}

// Returns a new ZQNewPtr block that the caller has to free: a 4-byte count in machine order, then
// the text. The count comes from the record's length, not from the string's length byte, so text
// longer than 255 bytes comes back whole.
int FormGetText(tOCB* ocb, uint16_t fieldID, int32_t index, tFTITextPtr* text) {
  *text = nullptr;
  std::vector<uint8_t> value;
  const int error = GetFormRec(ocb, fieldID, index, &value);
  if (error != 0) return error;
  const uint32_t valueLength = uint32_t(value.size());
  // A string value holds at least its type word and its length byte.
  if (valueLength < 3) return kStoreDamaged;
  // A value of 13 bytes holds 10 characters; the block is 18 bytes, 14 of them filled.
  uint8_t* block = static_cast<uint8_t*>(ZQNewPtr(valueLength + 5));
  if (block == nullptr) return kStoreNoMemory;
  const uint32_t count = valueLength - 3;
  std::memcpy(block, &count, 4);
  std::memcpy(block + 4, value.data() + 3, count);
  *text = block;
  return 0;
}

// Appends the field's record with index 0 to the buffer at *used, optionally dropping an empty
// string, translating it or shortening it. Values that are not strings pass through unchanged up
// to one piece. On kStoreTooSmall neither the buffer nor *used has changed.
int CopyFormRec(uint16_t fieldID, tOCB* ocb, uint8_t* buffer, int32_t* used, int32_t size,
                int32_t maxChars, int32_t flags) {
  if (*used >= size) return kStoreTooSmall;
  tSM* sm = nullptr;
  int32_t runStart = 0;
  int32_t runLength = 0;
  int error = FormRun(ocb, &sm, &runStart, &runLength);
  if (error != 0) return error;
  tURecHeader header;
  int32_t headerLength = 0;
  const uint8_t* start = nullptr;
  error = FindRec(smBytes(sm) + runStart, fieldID, 0, runLength, &header, &headerLength, &start);
  if (error == kStoreNotFound) return (flags & kCopyAbsentOK) != 0 ? 0 : error;
  if (error != 0) return error;
  const uint8_t* value = start + headerLength;
  uint32_t valueLength = std::min(GetURecLen(header), kFieldPieceMax);
  // The extra 256 bytes leave room for a translated string, which can be longer than the stored
  // one.
  uint8_t copy[kFieldPieceMax + 256];
  std::memcpy(copy, value, valueLength);
  if ((flags & (kCopyDropEmpty | kCopyTranslate)) != 0 || maxChars > 0) {
    if (valueLength >= 3 && ZQGetBE16(copy) == kFVString) {
      uint8_t* string = copy + 2;
      // Limits the length byte to the text really present: 20 in a value of 13 bytes becomes 10.
      string[0] = uint8_t(std::min<uint32_t>(string[0], valueLength - 3));
      if ((flags & kCopyDropEmpty) != 0 && string[0] == 0) return 0;
      if ((flags & kCopyTranslate) != 0 && IsDocumentType(ocb->objType)) {
        const uint16_t from = ocb->ofr->Doc()->Charset();
        const uint16_t to = StoreCharset();
        if (from != to) {
          uint8_t translated[256];
          (void)ZQTranslate(translated, to, 255, string, from);
          std::memcpy(string, translated, size_t(translated[0]) + 1);
        }
      }
      // Applied after translation, so the limit counts characters of the result.
      if (maxChars > 0 && string[0] > maxChars) string[0] = uint8_t(maxChars);
      valueLength = 3 + string[0];
    }
  }
  // The header is built anew because the value may have become shorter or longer than the stored
  // one.
  headerLength = int32_t(MakeURecHeader(fieldID, 0, valueLength, &header));
  if (int64_t(*used) + headerLength + valueLength > size) return kStoreTooSmall;
  std::memcpy(buffer + *used, header.bytes, size_t(headerLength));
  std::memcpy(buffer + *used + headerLength, copy, valueLength);
  *used += headerLength + int32_t(valueLength);
  return 0;
}

// Adds ready-made records to the end of the run. The bytes are not parsed here, so they must be
// whole records, or the next walk over the form will report damage.
int CopyFormData(const uint8_t* bytes, int32_t size, tOCB* ocb) {
  tSM* sm = nullptr;
  int32_t runStart = 0;
  int32_t runLength = 0;
  int error = FormRun(ocb, &sm, &runStart, &runLength);
  if (error != 0) return error;
  if (size < 0 || int64_t(runLength) + size > INT32_MAX) return kStoreBadBuffer;
  error = smWrite(sm, runStart + runLength, size, 0, bytes);
  if (error != 0) return error;
  SetFormLength(ocb, runLength + size);
  return 0;
}

// Cuts a chunked stream into records; header and *pending must be kept between calls. *pending is
// 0 between records, the number of header bytes gathered while a header is incomplete, and inside
// a value the header length plus the bytes still due. If a value of 100 bytes gets 30 in this
// chunk, header length + 70 is kept, and the next 70 bytes bring it back to 0.
int DecodeRecStream(const uint8_t* bytes, int32_t count, int32_t lastChunk, tURecHeader* header,
                    uint64_t* pending, tRecStreamProc proc, void* user) {
  int32_t at = 0;
  count = std::max(count, 0);
  // The header's full length once its first word is there.
  const auto headerLengthOf = [&]() -> uint64_t {
    return ZQGetBE16(header->bytes) == 0 ? kURecLongHeader : kURecShortHeader;
  };
  while (at < count) {
    uint64_t state = *pending;
    // The order of the tests matters: headerLengthOf reads the header's first word, which is there
    // only once the short header is complete.
    if (state < kURecShortHeader || state < headerLengthOf()) {
      // Gathering a header.
      while (at < count) {
        const uint64_t need = state < kURecShortHeader ? kURecShortHeader : headerLengthOf();
        if (state >= need) break;
        const uint32_t n = uint32_t(std::min<uint64_t>(need - state, uint64_t(count - at)));
        std::memcpy(header->bytes + state, bytes + at, n);
        state += n;
        at += int32_t(n);
      }
      // While even the short header is incomplete its kind is unknown, so the long length stands
      // in and the test below keeps the partial state.
      const uint64_t headerLength = state >= kURecShortHeader ? headerLengthOf() : kURecLongHeader;
      if (state < headerLength) {
        *pending = state;
        break;
      }
      const uint64_t valueLength = GetURecLen(*header);
      const uint32_t n = uint32_t(std::min<uint64_t>(valueLength, uint64_t(count - at)));
      // Called as soon as the header is complete, even with 0 bytes at hand, so an empty value is
      // reported too. That also keeps *pending from resting at exactly the header length.
      proc(kRecPieceFirst, *header, bytes + at, int32_t(n), 0, user);
      at += int32_t(n);
      *pending = valueLength == n ? 0 : headerLength + (valueLength - n);
      continue;
    }
    // Inside a value.
    const uint64_t headerLength = headerLengthOf();
    const uint64_t due = state - headerLength;
    const uint32_t n = uint32_t(std::min<uint64_t>(due, uint64_t(count - at)));
    proc(kRecPieceMore, *header, bytes + at, int32_t(n), -2, user);
    at += int32_t(n);
    *pending = due == n ? 0 : headerLength + (due - n);
  }
  if (lastChunk != 0 && *pending != 0) {
    // The state is below 2^32 + 12; the count printed is its low 32 bits when it is larger.
    ZQprintf("DecodeRec: %ld RecBytes left over - ignored\n", uint32_t(*pending));
    *pending = 0;
  }
  return 0;
}

// Passes -1 so that the form is read whatever its number is. The object's data stays loaded in the
// buffer afterwards.
int ReadOpenForm(tOCB* ocb, void* structure, const tFieldList* rows) {
  int32_t start = 0, length = 0;
  int error = FormSpan(ocb, &start, &length);
  if (error == 0) error = LoadObjData(ocb);
  if (error == 0)
    error = ProcessForm(nullptr, -1, ocb, structure, rows, nullptr, nullptr, length, start);
  return error;
}
