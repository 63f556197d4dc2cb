/*
 * Applies a client's edits to an open object: UpdateDoc, InsertDoc and DeleteDoc read a part or
 * field number from byte 2 of the request and change the header or the object's memory buffer.
 * Numbers from 1000 up are form fields, stored as records; they go through LoadFormsData,
 * smWriteRec and SetFormsDataLength, so the buffer and the length in the header stay in step. An
 * updated field is first offered to CheckFormField, which may refuse or consume it, and once
 * stored to PostFormField for its side effects. A container's forms data has one editor at a time
 * and is written back by ReplaceFormsData, which InstallContainerFormsSaving must have registered.
 * Work belonging to other modules is reached through hooks in gDocEdit, each tested for null
 * before it is called.
 */
#include "store/docedit/docedit.h"

#include "base/mem/zqbyteorder.h"
#include "seams/server/engineseam.h"
#include <algorithm>
#include <cstring>
#include <vector>

#include "postoffice/privs/privileges.h"
#include "postoffice/server/sysprofile.h"
#include "store/access/access.h"
#include "store/access/singlewriter.h"
#include "store/area/vardata.h"
#include "store/itemops/itemops.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objservices.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/formdata.h"
#include "store/record/storeenv.h"
#include "store/record/objtypes.h"
#include "store/record/storeerrors.h"
#include "store/retrieve/objdata.h"
#include "store/retrieve/retrieval.h"
#include "store/schema/schema.h"

namespace {

// Called by PostFormField after a field is stored in an object the client opened as
// kKeyExchangeForm; while it is null such fields are stored with no further action.
tEncryptionUpdateProc gEncryptionUpdate = nullptr;
tDocEditServices gDocEdit;

// kFormChallenge is compared both with the client's object ID and with the form ID in the document
// header; kKeyExchangeForm is compared with the client's object ID alone.
constexpr int32_t kFormChallenge = -6;
constexpr uint16_t kFieldChallenge = 1006;
constexpr int32_t kKeyExchangeForm = -9;
constexpr int kNotAllowed = 1030;
constexpr int kNotAdministrator = 1029;
constexpr int kRefused = 1001;
constexpr int kReadOnly = 1008;
constexpr int16_t kFormServerControl = 58;
constexpr int16_t kFormReminder = 66;
constexpr int16_t kFormGetInfo = 111;
constexpr int16_t kFormUserInfo = 115;
constexpr int16_t kFormUserRecord = 124;
constexpr int16_t kFormUserInfo2 = 125;
constexpr int16_t kFormGatewayConfig = 126;
constexpr int16_t kFormCalendarEvent = 161;
constexpr int16_t kFormCalendarTask = 163;
// The OCB of a document created by this open.
constexpr uint32_t kOCBNewDocument = 0x0004;
// The session works for a service of the server (sessionFlags bit 0).
constexpr int16_t kServicesSession = 1;
// The typed-folder kind of a conference's rules folder.
constexpr int32_t kRulesFolder = 29;

// The range test must come first: objType is cast to unsigned for ObjHasProp, so a negative type
// would turn into a huge index.
bool IsMessageLike(const tOCB* ocb) {
  return ocb->objType >= 0 && ocb->objType < kObjTypeCount &&
         ObjHasProp(uint32_t(ocb->objType), kPropMessage);
}

int16_t Word(const uint8_t* request, int at) { return int16_t(ZQGetLE16(request + at)); }

bool HasDocumentParts(const tOCB* ocb) {
  return ocb->objType >= 0 && ocb->objType < kObjTypeCount &&
         ObjHasProp(uint32_t(ocb->objType), kPropDocument);
}

// An access list is edited in its own buffer (acl, not data), so it has its own dirty word;
// marking the other one would not record the change to the list.
void MarkChanged(tOCB* ocb) {
  if (ocb->objType == kObjACL)
    ocb->ofr->aclDirty |= 1;
  else
    ocb->ofr->dirty |= 1;
}

bool IsContainer(const tOCB* ocb) {
  return ocb->objType >= 0 && ocb->objType < kObjTypeCount &&
         ObjHasProp(uint32_t(ocb->objType), kPropContainer);
}

// The header field that sizes a byte part and its width (2 or 4), from the part table.
const tDocPartRow* BytePartRow(int16_t part) {
  // Only rows with record size 0 match. A part made of fixed-size records gives null, which
  // InsertDoc and DeleteDoc answer with kStoreBadOperation.
  for (const tDocPartRow& row : kDocParts)
    if (row.part == part && row.recordSize == 0) return &row;
  return nullptr;
}

// A 2-byte field keeps the low 16 bits of the size, so a caller that grows a part checks
// MaxPartSize first; DeleteDoc only shrinks and needs no check.
void SetPartSize(tDocHeader* header, const tDocPartRow& row, uint32_t size) {
  if (row.fieldSize == 2)
    header->SetU16(row.fieldOffset, uint16_t(size));
  else
    header->SetU32(row.fieldOffset, size);
}

uint32_t MaxPartSize(const tDocPartRow& row) { return row.fieldSize == 2 ? 0xFFFFu : INT32_MAX; }

// Loads the document and finds the part: 0 with *at (its first byte in the buffer) and *size.
int LocatePart(tOCB* ocb, int16_t part, int64_t* at, int64_t* size) {
  // GetIntoSM must succeed before the buffer's length means anything. Offset and size come from
  // the stored header, so they are compared with the bytes really loaded; callers can then add a
  // checked offset to *at without leaving the buffer.
  if (!HasDocumentParts(ocb)) return kStoreBadOperation;
  const int error = GetIntoSM(ocb);
  if (error != 0) return error;
  const tDocHeader& header = *ocb->ofr->Doc();
  *at = DocOffset(header, part, 0);
  *size = DocPartSize(header, part);
  if (*at < 0 || *at + *size > ocb->ofr->data.length) return kStoreDamaged;
  return 0;
}

// Replaces bytes of a byte part (body, internal data, editor data) in the loaded document.
int UpdateBytePart(const uint8_t* request, tOCB* ocb, int16_t part) {
  // Overwrites in place and never changes the part's size, so the header needs no update. In a
  // part of 100 bytes, offset 90 with length 10 is accepted and length 11 gives kStoreBadIndex.
  // The sum is made in 64 bits because a large offset plus the length could overflow 32.
  int64_t at = 0, size = 0;
  int error = LocatePart(ocb, part, &at, &size);
  if (error != 0) return error;
  const int32_t offset = int32_t(ZQGetLE32(request + 6));
  const int32_t length = uint16_t(Word(request, 10));
  if (offset < 0 || length > kReplyRecordSize - kUpdateBytesAt ||
      int64_t(offset) + length > size)
    return kStoreBadIndex;
  // smWrite takes the new length and then the length it replaces; equal values leave the bytes
  // after the range where they are.
  error = smWrite(&ocb->ofr->data, int32_t(at + offset), length, length, request + kUpdateBytesAt);
  if (error == 0) MarkChanged(ocb);
  return error;
}

// With no session the server itself is at work and holds every privilege. Otherwise the session's
// loaded privileges count, then the service's answer, and with neither there are none.
uint32_t SessionPrivFlags() {
  if (sgd == nullptr) return ~0u;
  if (sgd->privs != nullptr) return sgd->privs->privFlags;
  return ObjServices().privFlags != nullptr ? ObjServices().privFlags() : 0;
}

// No session counts as the administrator, but a session whose rights cannot be tested, because no
// isAdmin service is set, does not.
bool SessionIsAdmin() {
  if (sgd == nullptr) return true;
  return ObjServices().isAdmin != nullptr && ObjServices().isAdmin() != 0;
}

// A length-prefixed text of the request (at the byte data) cut to `room` characters.
void RequestText(const uint8_t* request, uint32_t room, uint8_t* out) {
  // The length byte comes from the client and can be up to 255, so it is cut before the copy: 200
  // with a room of 39 copies 39 characters. `out` needs room + 1 bytes, one of them for the
  // length.
  uint32_t length = request[kUpdateBytesAt];
  if (length > room) length = room;
  out[0] = uint8_t(length);
  std::memcpy(out + 1, request + kUpdateBytesAt + 1, length);
}

// The form IDs whose fields the server itself acts on with administrator rights: the server
// control form, privilege groups, gateway configuration, the user information forms.
bool FormDecidesRights(int16_t formID) {
  // Negative form IDs count as well, so MayChangeFormID covers them together with the listed
  // forms.
  switch (formID) {
    case 58: case 65: case 88: case 115: case 124: case 125: case 126:
      return true;
    default:
      return formID < 0;  // memory forms of the server
  }
}

// Flag bits the session has no privilege for are dropped silently and the rest is stored. With
// neither bit 23 nor bit 20, a request for 0x0021 first loses 0x0020, because the three bits under
// 0x00E0 hold exactly that value, and then loses 0x0001 through the mask 0x8003, so 0 is stored.
int UpdateHeaderFlags(const uint8_t* request, tOCB* ocb) {
  if (!HasDocumentParts(ocb)) return kStoreBadOperation;
  uint16_t flags = uint16_t(Word(request, 6));
  const uint32_t privs = SessionPrivFlags();
  if ((privs & (1u << 23)) == 0 && (flags & 0x00E0) == 0x0020) flags &= uint16_t(~0x00E0);
  if ((privs & (1u << 20)) == 0) flags &= uint16_t(~0x8003);
  tDocHeader* header = ocb->ofr->Doc();
  header->SetU16(262, flags);
  // The word at 8 is taken as a character set from clients above build 5304; for an older client,
  // or with no session, the document keeps the one it has.
  if (sgd != nullptr && sgd->clientBuild > 5304) header->SetCharset(uint16_t(Word(request, 8)));
  MarkChanged(ocb);
  return 0;
}

// Both texts are cut to fit their header fields, length byte included: 39 characters for the
// sender's 40 bytes and 81 for the subject.
int UpdateHeaderText(const uint8_t* request, tOCB* ocb, int16_t part) {
  if (!HasDocumentParts(ocb)) return kStoreBadOperation;
  tDocHeader* header = ocb->ofr->Doc();
  if (part == kPartFrom) {
    // The sender's name shows who wrote the document: only its author (or the administrator)
    // names it; a document without an author yet takes the name of whoever writes it.
    const uint32_t author = ZQGetLE32(header->From() + 40);
    if (sgd != nullptr && author != 0 && author != sgd->clientID && !SessionIsAdmin())
      return kNotAllowed;
    uint8_t text[40] = {};
    RequestText(request, 39, text);
    header->SetPString(10, 40, text);
  } else {
    uint8_t text[82] = {};
    RequestText(request, 81, text);
    header->SetSubject(text);
  }
  MarkChanged(ocb);
  return 0;
}

// Without access bit 0x40 the request is ignored and still answered with 0, so the client sees no
// error. The rectangle is four words from the start of the data and the view is the word after
// them.
int UpdateWindow(const uint8_t* request, tOCB* ocb) {
  if ((ocb->access & 0x40) == 0) return 0;
  tWindowInfo info;
  for (int i = 0; i < 4; ++i) info.rect[i] = int16_t(ZQGetLE16(request + kUpdateBytesAt + 2 * i));
  info.view = ZQGetLE16(request + kUpdateBytesAt + 8);
  UpdateWInfo(ocb, info);
  return 0;
}

// A value that is not a number, or lies outside 16 bits, changes nothing and returns 0. The new ID
// is compared with the one still in the header, so the right to change it is checked before
// anything is written.
int UpdateFormID(const uint8_t* request, tOCB* ocb) {
  if (!HasDocumentParts(ocb)) return kStoreBadOperation;
  tDocHeader* header = ocb->ofr->Doc();
  uint16_t formID = header->FormID();
  if (UpdateShortField(request + kUpdateValueAt, uint16_t(Word(request, 8)), &formID) == 0)
    return 0;
  if (!MayChangeFormID(int16_t(header->FormID()), int16_t(formID))) return kNotAllowed;
  header->SetFormID(formID);
  MarkChanged(ocb);
  return 0;
}

// Renaming needs right 0x20 on the parent the object was opened from; without a parent only a chat
// can be renamed. In the other cases the request is ignored and returns 0. kOCBNameFollows records
// in the OCB's state that its name was changed.
int UpdateTitle(const uint8_t* request, tOCB* ocb) {
  const bool chat = ocb->objType == kObjChat;
  if (ocb->parent != nullptr ? (ocb->parent->access & 0x20) == 0 : !chat) return 0;
  RequestText(request, 63, ocb->name);
  ocb->state |= kOCBNameFollows;
  MarkChanged(ocb);
  return 0;
}

// Stores one field value, replacing the record with this field ID and index. CheckFormField runs
// before the data is loaded, so a refused or consumed field leaves the buffer untouched.
int UpdateFormField(const uint8_t* request, tOCB* ocb, uint16_t fieldID) {
  int handled = 0;
  int error = CheckFormField(ocb, request, &handled);
  if (error != 0 || handled != 0) return error;
  const int32_t index = Word(request, 4);
  const int32_t option = Word(request, 6);
  // Read as unsigned so that a length above 32767 does not turn negative and pass the limit test
  // that follows.
  const int32_t valueLength = uint16_t(Word(request, 8));
  if (valueLength > kReplyRecordSize - kUpdateValueAt) return kStoreBadIndex;
  int32_t base = 0, length = 0;
  tSM* data = nullptr;
  error = LoadFormsData(ocb, &base, &length, nullptr, &data);
  if (error != 0) return error;
  // A gateway form's secret is stored as the gateway code seals it, never as it came.
  const uint8_t* value = request + kUpdateValueAt;
  // If the hook replaces the value, both the pointer and the length switch to the sealed copy;
  // otherwise the request's own bytes are stored. `sealed` has to keep its contents until
  // smWriteRec has read them.
  int32_t storedLength = valueLength;
  uint8_t sealed[64];
  if (HasDocumentParts(ocb) && ocb->ofr != nullptr &&
      int16_t(ocb->ofr->Doc()->FormID()) == kFormGatewayConfig &&
      gDocEdit.gatewayConfigValue != nullptr) {
    bool replaced = false;
    int32_t sealedLength = 0;
    error = gDocEdit.gatewayConfigValue(fieldID, value, valueLength, sealed, &sealedLength,
                                        &replaced);
    if (error != 0) return error;
    if (replaced) value = sealed, storedLength = sealedLength;
  }
  error = smWriteRec(data, base, &length, fieldID, index, storedLength, option, kRecReplace,
                     value);
  std::memset(sealed, 0, sizeof sealed);
  if (error != 0) return error;
  // smWriteRec has updated `length` to the size after the write; the header must take it before
  // PostFormField runs, since that may work on the same form data.
  SetFormsDataLength(ocb, length);
  error = PostFormField(ocb, request);
  if (error == 0) MarkChanged(ocb);
  return error;
}

}  // namespace

void SetEncryptionUpdateProc(tEncryptionUpdateProc proc) { gEncryptionUpdate = proc; }
// Lets a caller find out whether the hook is set, since PostFormField passes over a missing one
// without an error.
bool EncryptionUpdateProcInstalled() { return gEncryptionUpdate != nullptr; }

// Both ends are tested: an ordinary user may change form 10 to 11, but neither 10 to 58 nor 58 to
// 10. Leaving the ID as it is passes for everyone.
bool MayChangeFormID(int16_t from, int16_t to) {
  // The form decides what the server does with the document's fields: only the administrator
  // moves a document to or from a form the server acts on.
  return from == to || SessionIsAdmin() || (!FormDecidesRights(from) && !FormDecidesRights(to));
}

// Gives smWriteRec the buffer, the offset where the form records begin and their length, for three
// layouts. In a container or an access list the records fill a buffer of their own, so the base is
// 0; in a document they are one part among others in the buffer, so the base is that part's
// offset. After an edit the caller hands the new length to SetFormsDataLength.
int LoadFormsData(tOCB* ocb, int32_t* base, int32_t* length, int32_t* secondLength, tSM** data) {
  if (secondLength != nullptr) *secondLength = 0;
  if (ocb == nullptr || ocb->ofr == nullptr) return kStoreBadRecord;
  if (IsContainer(ocb)) {
    const int error = LoadLockConfFormsDataIntoSM(ocb);
    if (error != 0) return error;
    _OFR* r = ocb->ofr;
    *base = 0;
    *length = r->data.length;
    *data = &r->data;
    smEnableLocking(&r->data, r);
    return 0;
  }
  if (ocb->objType == kObjACL) {
    // An access-list object edits its own buffer, all of it form records.
    _OFR* r = ocb->ofr;
    if (!smIsOpen(&r->acl)) return kStoreBadBuffer;
    // A list with no editor, or one this OCB already edits, can be used; another OCB's edit in
    // progress is kept apart from this one.
    if (r->aclEditor != nullptr && r->aclEditor != ocb) return kAlreadyInUse;
    *base = 0;
    *length = r->acl.length;
    *data = &r->acl;
    smEnableLocking(&r->acl, r);
    return 0;
  }
  if (!HasDocumentParts(ocb)) return kStoreBadOperation;
  const int error = GetIntoSM(ocb);
  if (error != 0) return error;
  _OFR* r = ocb->ofr;
  const int64_t at = DocOffset(*r->Doc(), kPartForm, 0);
  const int64_t size = r->Doc()->FormSize();
  // Offset and size come from the stored header, so a part reaching past the loaded bytes is
  // reported as damage before a record is read or written.
  if (at < 0 || at + size > r->data.length) return kStoreDamaged;
  *base = int32_t(at);
  *length = int32_t(size);
  *data = &r->data;
  return 0;
}

// The length is kept at offset 230 of a document header and at 566 of a container header. An
// access list needs no such step: LoadFormsData takes its length from the buffer itself.
void SetFormsDataLength(tOCB* ocb, int32_t length) {
  if (ocb == nullptr || ocb->ofr == nullptr) return;
  if (HasDocumentParts(ocb))
    ocb->ofr->Doc()->SetU32(230, uint32_t(length));
  else if (IsContainer(ocb))
    ocb->ofr->Dir()->SetU32(566, uint32_t(length));
}

// Claims the container's forms data for this OCB and loads it from the file. The claim is kept on
// success, so a second call by the same OCB returns 0 at once with its unsaved edits still in the
// buffer, while another OCB gets kAlreadyInUse.
int LoadLockConfFormsDataIntoSM(tOCB* ocb) {
  if (ocb == nullptr || ocb->ofr == nullptr || ocb->ofr->file == nullptr ||
      (ocb->access & kRightI) == 0)
    return kReadOnly;
  _OFR* r = ocb->ofr;
  if (r->dataEditor == ocb) return 0;
  if (r->dataEditor != nullptr) return kAlreadyInUse;
  int error = 0;
  // Saved so that a failed claim leaves the OCB with the access it came with.
  const uint32_t access = ocb->access;
  CheckSingleWriter(ocb, &error);
  if (error != 0 || r->dataEditor != ocb) {
    ocb->access = access;
    return kAlreadyInUse;
  }
  // An open buffer with no editor was loaded by someone else; the claim is given back and the
  // buffer left alone.
  if (smIsOpen(&r->data)) {
    ReleaseSingleWriter(ocb);
    return kStoreNoLock;
  }
  const tDirHeader& header = *r->Dir();
  // The area must fit between the directory header and the first item. With items starting 4096
  // bytes after the header, a stored size of 5000 is reported as damaged before anything is
  // allocated or read.
  const int64_t size = header.Area0Size();
  const int64_t region = int64_t(header.ItemsStart()) - kDirHeaderSize;
  if (header.ItemsStart() < kDirHeaderSize || size > region ||
      size + kVarDataBlock > INT32_MAX)
    error = kStoreDamaged;
  // The buffer gets kVarDataBlock bytes of spare capacity for growth; the range test above makes
  // sure that this sum fits 32 bits.
  if (error == 0) error = smOpen(int32_t(size), int32_t(size) + kVarDataBlock, &r->data, 1);
  if (error == 0 && size > 0)
    error = ObjRead(r, int32_t(kDirHeaderSize), int32_t(size), smBytes(&r->data));
  // On failure the buffer, the claim and the editor are all given up, so a later call starts
  // afresh and does not take a half-loaded buffer for a finished one.
  if (error != 0) {
    if (smIsOpen(&r->data)) smClose(&r->data);
    ReleaseSingleWriter(ocb);
    r->dataEditor = nullptr;
    return error;
  }
  return 0;
}

// Empties the loaded buffer and sets both length words in the header to 0. The buffer must be open
// already; if removing the bytes fails, the header keeps its old lengths.
int ClearContainerData(tOCB* ocb) {
  if (ocb == nullptr || ocb->ofr == nullptr || !IsContainer(ocb)) return kStoreBadType;
  _OFR* r = ocb->ofr;
  if (!smIsOpen(&r->data)) return kStoreBadBuffer;
  const int error = smWrite(&r->data, 0, 0, r->data.length, nullptr);
  if (error != 0) return error;
  r->Dir()->SetU32(566, 0);
  r->Dir()->SetU32(684, 0);
  return 0;
}

namespace {

// The forms data of a container: the form fields removed, or (everything) both areas.
int ClearConfFields(tOCB* ocb, bool everything) {
  // Fields 13200 to 13299 are left out of the general clearing because they hold the container's
  // schema and rules. A rules folder loses them too, and the makeRulesSchema hook then builds its
  // schema anew.
  _OFR* r = ocb->ofr;
  if (everything) {
    const int error = ClearContainerData(ocb);
    if (error != 0) return error;
  }
  int32_t length = r->data.length;
  int error = ClearFieldDataRange(&r->data, 1000, 13199, &length, 0);
  if (error == 0) error = ClearFieldDataRange(&r->data, 13300, 13399, &length, 0);
  if (error == 0 && ocb->subtype == kRulesFolder) {
    error = ClearFieldDataRange(&r->data, 13200, 13299, &length, 0);
    // The header takes the new length before the hook runs, so the hook finds a header that agrees
    // with the buffer. It is written after an error as well, as some fields may already be gone.
    r->Dir()->SetU32(566, uint32_t(length));
    if (error == 0 && gDocEdit.makeRulesSchema != nullptr) error = gDocEdit.makeRulesSchema(ocb);
    return error;
  }
  r->Dir()->SetU32(566, uint32_t(length));
  return error;
}

// Saves a container's forms data (the buffer) into its variable-data area 2, the second area
// (kept on the disk, not loaded) after them.
int ReplaceFormsData(_OFR* record, const uint8_t* bytes, int32_t length, uint32_t flags) {
  tDirHeader* header = record->Dir();
  if (length < 0) return kStoreDamaged;
  // The old length of the first area is read from the file because the header in memory already
  // carries the edited one, and the second area still lies on the disk behind the old first area.
  uint8_t stored[4];
  int error = ObjRead(record, 566, 4, stored);
  if (error != 0) return error;
  const int64_t storedFirst = ZQGetLE32(stored);
  const int64_t second = header->Area1Size();
  if (storedFirst + second > header->Area2Size() || int64_t(length) + second > INT32_MAX / 2)
    return kStoreDamaged;
  // Both areas are joined in one block. With 100 bytes stored first, 40 second and a new length of
  // 130, the 40 bytes are read from 100 past the header and placed at 130, giving a block of 170.
  std::vector<uint8_t> area(size_t(length + second));
  if (length > 0) std::memcpy(area.data(), bytes, size_t(length));
  if (second > 0) {
    error = ObjRead(record, int32_t(kDirHeaderSize + storedFirst), int32_t(second),
                    area.data() + length);
    if (error != 0) return error;
  }
  // The whole header is kept so that a failed AccommodateVarData can be undone; the length at 566
  // has to be set before that call.
  const tDirHeader before = *header;
  header->SetU32(566, uint32_t(length));
  tVarData change;
  change.kind = kVarFormsRoom;
  change.offset = 0;
  change.delta = int32_t(int64_t(area.size()) - int64_t(header->Area2Size()));
  change.length = int32_t(area.size());
  change.flags = int32_t(flags & 0xFFFF);
  change.data = area.data();
  error = AccommodateVarData(record, change);
  if (error != 0) *header = before;
  return error;
}

}  // namespace

// Clears a container's form data as a whole; ranges are refused. The offset must be 0 and the
// length is a code: -1 removes the form fields and keeps the schema fields, except in a rules
// folder, and -2 empties both areas first.
int DeleteConfData(const uint8_t* request, tOCB* ocb) {
  if (ocb == nullptr || ocb->ofr == nullptr || !IsContainer(ocb)) return kStoreBadType;
  const int16_t part = Word(request, 2);
  const int32_t offset = int32_t(ZQGetLE32(request + 6));
  const int32_t length = int32_t(ZQGetLE32(request + 10));
  if (part != kPartForm || offset != 0 || (length != -1 && length != -2))
    return kStoreBadOperation;
  int error = LoadLockConfFormsDataIntoSM(ocb);
  if (error != 0) return error;
  _OFR* r = ocb->ofr;
  error = ClearConfFields(ocb, length == -2);
  // After a failure the data may be partly cleared, so all of it is emptied and marked for saving,
  // and the caller gets the first error.
  if (error != 0) {
    (void)ClearContainerData(ocb);
    r->dirty |= 1;
    return error;
  }
  // If no schema is loaded it is read now from the fields that remain, so a schema that cannot be
  // read shows up here and not at a later use.
  if (r->schema == nullptr) {
    error = LoadSchemaRules(ocb);
    if (error != 0) {
      (void)ClearContainerData(ocb);
      r->dirty |= 1;
      return error;
    }
  }
  r->dirty |= 1;
  return 0;
}

// Copies the current service table, sets one entry and puts the table back, so services registered
// earlier stay. A table set later without this entry would remove it again.
void InstallContainerFormsSaving() {
  tObjServices services = ObjServices();
  services.replaceFormsData = ReplaceFormsData;
  SetObjServices(services);
}

// Decides whether a field may be stored. A non-zero result refuses it; 0 with *handled set means
// it was dealt with and must not be stored; 0 without it lets UpdateFormField go on. The order
// matters: the server control form and calendar events are asked before the general rule for
// buttons, so their buttons reach their own hooks.
int CheckFormField(tOCB* ocb, const uint8_t* update, int* handled) {
  *handled = 0;
  const uint16_t fieldID = uint16_t(Word(update, 2));
  // The type is the big-endian word at the start of the value, unlike the little-endian request
  // words; a value shorter than 2 bytes has type 0 and matches none of the button types.
  const uint16_t valueType = uint16_t(Word(update, 8)) >= 2 ? ZQGetBE16(update + kUpdateValueAt)
                                                            : 0;
  const bool withParts = HasDocumentParts(ocb) && ocb->ofr != nullptr;
  const int16_t formID = withParts ? int16_t(ocb->ofr->Doc()->FormID()) : 0;
  if (withParts && formID == kFormServerControl) {
    if (valueType == 110) {
      *handled = 1;
      return gDocEdit.serverControlButton != nullptr ? gDocEdit.serverControlButton(ocb, update)
                                                     : 0;
    }
    // Other fields of this form are stored when the hook returns 0, since *handled stays clear.
    return gDocEdit.serverControlField != nullptr ? gDocEdit.serverControlField(ocb, update) : 0;
  }
  if (withParts && formID == kFormCalendarEvent && gDocEdit.calEventField != nullptr &&
      gDocEdit.calEventField(ocb, update) != 0) {
    // The scheduler's buttons and clicks are acted on, not stored.
    *handled = 1;
    return 0;
  }
  switch (valueType) {
    case 110: case 112: case 113: case 115: case 117:
      // Buttons and extension values: only an extension helper takes them.
      if (ocb->transaction == nullptr) return kStoreBadType;
      *handled = 1;
      return 0;
    default:
      if (fieldID != 8009) break;
      if (ocb->transaction == nullptr) return kStoreBadType;
      *handled = 1;
      return 0;
  }
  // A chat's fields are settled by its hook alone; the challenge, form and container rules below
  // do not apply to it.
  if (ocb->objType == kObjChat)
    return gDocEdit.chatField != nullptr ? gDocEdit.chatField(ocb, update, handled) : 0;
  // The challenge is the server's own: no client writes it into the challenge form, whatever
  // form ID the client gave that form.
  if (fieldID == kFieldChallenge && ocb->clientObjID == kFormChallenge) return kNotAllowed;
  if (withParts) {
    switch (formID) {
      case kFormUserRecord:
        if (fieldID == 1202 && !SessionIsAdmin()) return kNotAdministrator;
        // Fields 1300 to 1399 are refused to everyone, the administrator included, while 1202 is
        // open to the administrator.
        if (fieldID >= 1300 && fieldID <= 1399) return kRefused;
        break;
      case kFormGatewayConfig:
        if (gDocEdit.gatewayConfigField != nullptr) {
          const int error = gDocEdit.gatewayConfigField(ocb, update);
          if (error != 0) return error;
        }
        break;
      case kFormChallenge:
        if (fieldID == kFieldChallenge) return kNotAllowed;
        break;
      default:
        break;
    }
  }
  if (ocb->objType >= 0 && ocb->objType < kObjTypeCount &&
      ObjHasProp(uint32_t(ocb->objType), kPropContainer))
    return ContainerFieldUpdate(ocb, fieldID, update + kUpdateValueAt, handled);
  return 0;
}

// Runs after the value is in the buffer, so the hooks can read the new state of the form. The key
// exchange is recognised by the client's object ID and comes first, before the test for a message;
// the other cases go by the form ID in the header.
int PostFormField(tOCB* ocb, const uint8_t* update) {
  if (ocb->clientObjID == kKeyExchangeForm)
    return gEncryptionUpdate != nullptr ? gEncryptionUpdate(ocb, update) : 0;
  if (!IsMessageLike(ocb) || ocb->ofr == nullptr) return 0;
  const uint16_t fieldID = uint16_t(Word(update, 2));
  switch (int16_t(ocb->ofr->Doc()->FormID())) {
    case kFormReminder:
      return gDocEdit.alarmForm != nullptr ? gDocEdit.alarmForm(ocb, update) : 0;
    case kFormGetInfo:
      return GetInfoUpdate(ocb, fieldID);
    case kFormUserInfo:
    case kFormUserInfo2:
      return gDocEdit.userInfoField != nullptr ? gDocEdit.userInfoField(ocb, update) : 0;
    case kFormCalendarEvent:
    case kFormCalendarTask:
      return gDocEdit.calendarField != nullptr ? gDocEdit.calendarField(ocb, update) : 0;
    default:
      return 0;
  }
}

void SetDocEditServices(const tDocEditServices& services) { gDocEdit = services; }
const tDocEditServices& DocEditServices() { return gDocEdit; }

// The two fields are a pair: a write to 1031 stamps 1035 and a write to 1035 stamps 1031. Other
// fields need nothing more.
int GetInfoUpdate(tOCB* ocb, uint16_t fieldID) {
  if (fieldID == 1031) return StampNumericField(ocb, 1035, 0, 0, 7);
  if (fieldID == 1035) return StampNumericField(ocb, 1031, 0, -1, 7);
  return 0;
}

// Sets kOCBHistory for a document created in this open, a calendar event or task, or an object of
// type kObjDocument. Work with no session or in a service session is left out. The edit functions
// call it before their change, so it goes by the type and form ID from before the edit.
void MarkModifiedMessage(tOCB* ocb) {
  if (ocb == nullptr || ocb->ofr == nullptr || !IsMessageLike(ocb)) return;
  if (sgd == nullptr || (sgd->sessionFlags & kServicesSession) != 0) return;
  const int16_t formID = HasDocumentParts(ocb) ? int16_t(ocb->ofr->Doc()->FormID()) : 0;
  if ((ocb->state & kOCBNewDocument) != 0 || formID == kFormCalendarEvent ||
      formID == kFormCalendarTask || ocb->objType == kObjDocument)
    ocb->state |= kOCBHistory;
}

namespace {

// A numeric field value: its type word big-endian at value, then the data.
bool NumericValue(const uint8_t* value, uint32_t valueLength, int32_t lowest, int32_t highest,
                  int32_t* number) {
  if (valueLength < 2) return false;
  tFieldBuf buffer;
  buffer.type = ZQGetBE16(value);
  // The copy is cut to the buffer's data size, so a long value cannot run past it. A value shorter
  // than its 2-byte type word is turned away above, before the subtraction could wrap.
  const uint32_t data = std::min<uint32_t>(valueLength - 2, kFieldBufData);
  std::memcpy(buffer.data, value + 2, data);
  bool error = false;
  *number = GetNumericValue(buffer, valueLength, lowest, highest, &error);
  return !error;
}

// The parts DeleteDoc can cut bytes from. It lets the form part through separately, and kPartTh is
// on this list although InsertDoc does not take it.
bool IsBytePart(int16_t part) {
  return part == kPartBody || part == kPartStyle || part == kPartISD || part == kPartDocEd ||
         part == kPartTh;
}


// An insert carries, like a part's bytes, a 32-bit position at 6 (into the record's value; -1
// inserts a new element at the index, -2 appends), the byte count at 10 and the bytes from 12.
int InsertFormField(const uint8_t* request, tOCB* ocb, uint16_t fieldID) {
  // Unlike an update, an insert can write into the middle of a value: position 4 with 3 bytes
  // writes those bytes from byte 4 of the record's value on.
  const int32_t index = Word(request, 4);
  const int32_t option = int32_t(ZQGetLE32(request + 6));
  const int32_t valueLength = uint16_t(Word(request, 10));
  if (valueLength > kReplyRecordSize - kUpdateBytesAt) return kStoreBadIndex;
  int32_t base = 0, length = 0;
  tSM* data = nullptr;
  int error = LoadFormsData(ocb, &base, &length, nullptr, &data);
  if (error != 0) return error;
  error = smWriteRec(data, base, &length, fieldID, index, valueLength, option, kRecWriteAt,
                     request + kUpdateBytesAt);
  if (error != 0) return error;
  SetFormsDataLength(ocb, length);
  MarkChanged(ocb);
  return 0;
}

int DeleteFormField(const uint8_t* request, tOCB* ocb, uint16_t fieldID) {
  int32_t base = 0, length = 0;
  tSM* data = nullptr;
  int error = LoadFormsData(ocb, &base, &length, nullptr, &data);
  if (error != 0) return error;
  // The index at 4 selects which record of the field goes; smWriteRec lowers `length` to match,
  // and the header then takes it.
  error = smWriteRec(data, base, &length, fieldID, Word(request, 4), 0, 0, kRecDelete, nullptr);
  if (error != 0) return error;
  SetFormsDataLength(ocb, length);
  MarkChanged(ocb);
  return 0;
}

}  // namespace

// Returns 1 when the value was stored; on 0 the destination is untouched, so the caller's old
// value stands. Negative numbers keep their 16-bit pattern: -1 is stored as 0xFFFF.
int UpdateShortField(const uint8_t* value, uint32_t valueLength, uint16_t* destination) {
  int32_t number = 0;
  if (!NumericValue(value, valueLength, -32768, 32767, &number)) return 0;
  *destination = uint16_t(int16_t(number));
  return 1;
}

// The 32-bit form of UpdateShortField, with the same result codes; -1 is stored as 0xFFFFFFFF.
int UpdateLongField(const uint8_t* value, uint32_t valueLength, uint32_t* destination) {
  int32_t number = 0;
  if (!NumericValue(value, valueLength, INT32_MIN, INT32_MAX, &number)) return 0;
  *destination = uint32_t(number);
  return 1;
}

// Takes the document's own character set, then the server's message setting when the document
// names none (0). An object with no file or no document parts gets the store's.
uint16_t GetOCBCharSet(tOCB* ocb) {
  if (ocb == nullptr || ocb->ofr == nullptr || ocb->ofr->file == nullptr ||
      !HasDocumentParts(ocb))
    return StoreCharset();
  const uint16_t charset = ocb->ofr->Doc()->Charset();
  return charset != 0 ? charset : uint16_t(SysProfile.messageCharset);
}

// Entry for changes that keep a part's size or replace a field. Objects with file data are refused
// before anything is marked.
int UpdateDoc(const uint8_t* request, tOCB* ocb) {
  if (ocb == nullptr || ocb->ofr == nullptr) return kStoreBadRecord;
  if (ocb->objType >= 0 && ocb->objType < kObjTypeCount &&
      ObjHasProp(uint32_t(ocb->objType), kPropFileData))
    return kStoreBadType;
  const int16_t part = Word(request, 2);
  MarkModifiedMessage(ocb);
  // Some numbers from 1000 up, such as 8008 and 8010, are header or name changes, so this switch
  // must come before the test that sends the rest to UpdateFormField. The unsigned cast matters
  // there too: field 40000 is negative as a 16-bit signed number and would miss that test.
  switch (uint16_t(part)) {
    case 3:
      return UpdateHeaderFlags(request, ocb);
    case kPartFrom:
    case 9:
      return UpdateHeaderText(request, ocb, part);
    case 17:
      return UpdateWindow(request, ocb);
    case 8008:
      return UpdateFormID(request, ocb);
    case 8010:
      return UpdateTitle(request, ocb);
    case 8018:
      // The header word this field names is not kept by this store.
      return kStoreBadOperation;
    default:
      break;
  }
  if (uint16_t(part) >= 1000) return UpdateFormField(request, ocb, uint16_t(part));
  switch (part) {
    case kPartBody:
    case kPartISD:
    case kPartDocEd:
      return UpdateBytePart(request, ocb, part);
    default:
      return kStoreBadOperation;
  }
}

// Adds bytes to a part or to a form field's record. Unlike an update it can change the part's
// size, so the size field in the header has to follow the buffer.
int InsertDoc(const uint8_t* request, tOCB* ocb) {
  if (ocb == nullptr || ocb->ofr == nullptr) return kStoreBadRecord;
  const int16_t part = Word(request, 2);
  MarkModifiedMessage(ocb);
  if (uint16_t(part) >= 1000) return InsertFormField(request, ocb, uint16_t(part));
  if (part != kPartBody && part != kPartStyle && part != kPartISD && part != kPartDocEd)
    return kStoreBadOperation;
  // The type is kept in the OCB, the open file record and its link, and all three change together.
  // This comes before LocatePart, which goes by the OCB's type to decide whether the object has
  // document parts.
  if (ocb->objType == kObjText) {
    if (part != kPartStyle && part != kPartDocEd) return kStoreBadOperation;
    // A text object with style or editor data becomes a document.
    ocb->objType = kObjDocument;
    ocb->ofr->objType = kObjDocument;
    ocb->ofr->link.type = kObjDocument;
    ocb->ofr->Doc()->SetRefCount(1);
  }
  int64_t at = 0, size = 0;
  int error = LocatePart(ocb, part, &at, &size);
  if (error != 0) return error;
  const tDocPartRow* row = BytePartRow(part);
  if (row == nullptr) return kStoreBadOperation;
  const int32_t offset = int32_t(ZQGetLE32(request + 6));
  // Read as signed here, so a count above 32767 turns negative and is refused below. An offset
  // equal to the size is allowed and appends.
  const int32_t length = Word(request, 10);
  if (offset < 0 || length < 0 || length > kReplyRecordSize - kUpdateBytesAt || offset > size)
    return kStoreBadIndex;
  // Style and editor data inserted at 0 replace the whole part.
  const bool replaces = offset == 0 && (part == kPartStyle || part == kPartDocEd);
  // For 30 bytes at offset 0 of a 100-byte part, editor data replaces all 100 and ends at 30
  // bytes, while a body keeps them and grows to 130.
  const int64_t replaced = replaces ? size : 0;
  const int64_t newSize = size - replaced + length;
  // A part sized by a 2-byte field can hold 65535 bytes, so 10 bytes added to 65530 are refused
  // before the buffer changes.
  if (newSize > MaxPartSize(*row) || at + newSize - size > INT32_MAX - int64_t(ocb->ofr->data.length))
    return kStoreBadIndex;
  error = smWrite(&ocb->ofr->data, int32_t(at + offset), length, int32_t(replaced),
                  request + kUpdateBytesAt);
  if (error != 0) return error;
  // Set once the bytes are in place. DocOffset and DocPartSize work from the header, so an
  // outdated size would make later calls find the wrong bytes.
  SetPartSize(ocb->ofr->Doc(), *row, uint32_t(newSize));
  MarkChanged(ocb);
  return 0;
}

// Removes a range of a part's bytes, or one record of a form field. For parts the length at 10 is
// 32 bits wide, and -1 means up to the end.
int DeleteDoc(const uint8_t* request, tOCB* ocb) {
  if (ocb == nullptr || ocb->ofr == nullptr) return kStoreBadRecord;
  const int16_t part = Word(request, 2);
  MarkModifiedMessage(ocb);
  if (uint16_t(part) >= 1000) return DeleteFormField(request, ocb, uint16_t(part));
  if (part != kPartForm && !IsBytePart(part)) return kStoreBadOperation;
  int64_t at = 0, size = 0;
  int error = LocatePart(ocb, part, &at, &size);
  if (error != 0) return error;
  const tDocPartRow* row = BytePartRow(part);
  if (row == nullptr) return kStoreBadOperation;
  const int32_t offset = int32_t(ZQGetLE32(request + 6));
  int64_t length = int32_t(ZQGetLE32(request + 10));
  // With 100 bytes and offset 40, a length of -1 becomes 60 and the part ends at 40 bytes. A
  // negative offset counts as 0 in this sum and is refused on the next line.
  if (length == -1) length = size - (offset > 0 ? offset : 0);
  if (offset < 0 || length < 0 || int64_t(offset) + length > size) return kStoreBadIndex;
  error = smWrite(&ocb->ofr->data, int32_t(at + offset), 0, int32_t(length), nullptr);
  if (error != 0) return error;
  SetPartSize(ocb->ofr->Doc(), *row, uint32_t(size - length));
  MarkChanged(ocb);
  return 0;
}

// Empties a whole part by building the request a client would send: offset 0 and length -1. For a
// number from 1000 up the same zeroed request deletes the field's record at index 0.
int DeleteObjData(tOCB* ocb, int16_t part) {
  uint8_t request[kReplyRecordSize] = {};
  ZQPutLE16(request + 2, uint16_t(part));
  ZQPutLE32(request + 10, 0xFFFFFFFFu);
  return DeleteDoc(request, ocb);
}

// Called for containers before a field is stored. Fields 13400 to 13898 and 13900 to 13999 are
// refused, which leaves 13899 writable between them.
int ContainerFieldUpdate(tOCB* ocb, uint16_t fieldID, const uint8_t* value, int* handled) {
  (void)value;
  *handled = 0;
  if ((fieldID >= 13400 && fieldID <= 13898) || (fieldID > 13899 && fieldID < 14000))
    return kStoreBadType;
  if (fieldID >= 13200 && fieldID <= 13298 && ocb->ofr != nullptr) {
    // The schema or rules change: the tables are read again from the forms data when next used.
    FreeSchemaRules(ocb->ofr);
    ocb->ofr->Dir()->bytes[kDirRulesFlag] = 1;
  }
  // In a rules folder these two fields are accepted but not stored: UpdateFormField stops when
  // *handled is set and returns 0.
  if (ocb->subtype == kRulesFolder && (fieldID == 13065 || fieldID == 13165)) *handled = 1;
  return 0;
}

// Takes the place of a normal update when the event is open read-only: the change goes to the
// event's item in the parent calendar and the event document is not touched. Fields outside the
// short list below give kReadOnly, apart from 4102, which succeeds if the calendar hook acts on
// it.
int FieldUpdateOnReadOnlyObject(tOCB* ocb, const uint8_t* update) {
  // Only a calendar event admits changes on a read-only open: its own reminder and display
  // settings, kept in its item in the calendar.
  if (ocb == nullptr || ocb->ofr == nullptr || !IsMessageLike(ocb) || !HasDocumentParts(ocb) ||
      int16_t(ocb->ofr->Doc()->FormID()) != kFormCalendarEvent)
    return kReadOnly;
  const uint16_t fieldID = uint16_t(Word(update, 2));
  if (fieldID == 4102)
    return gDocEdit.calEventField != nullptr && gDocEdit.calEventField(ocb, update) != 0
               ? 0
               : kReadOnly;
  switch (fieldID) {
    case 1003: case 1005: case 1008: case 1010: case 8021:
      break;
    default:
      return kReadOnly;
  }
  // The item is found through the calendar the event was opened from, so an event opened on its
  // own, without a parent or an item index, cannot be changed this way.
  if (gDocEdit.customizeEventItem == nullptr || ocb->parent == nullptr || ocb->itemIndex < 0)
    return kReadOnly;
  tOCB* calendar = ocb->parent;
  const int error = gDocEdit.customizeEventItem(calendar, ocb->itemIndex, update);
  if (error != 0) return error;
  // The client's listing of the calendar and the reminder queue follow the changed item.
  if (calendar->ofr == nullptr ||
      ReadItem(*calendar->ofr, uint32_t(ocb->itemIndex), &calendar->item) != 0)
    return 0;
  // The item is sent if the client itself has the calendar open and visible and is receiving the
  // listing or nothing; during the transfer of another part it is left out.
  if (calendar->clientObjID > 0 && calendar->hidden == 0 &&
      (calendar->curPart == kRetrListing || calendar->curPart == kRetrNone))
    (void)SendItemData(calendar->clientObjID, ocb->itemIndex, calendar, 0);
  if ((fieldID == 1005 || fieldID == 1008) && gDocEdit.updateAlarmQueue != nullptr && sgd != nullptr)
    gDocEdit.updateAlarmQueue(sgd->clientID, calendar->ofr->link, calendar->item);
  return 0;
}
