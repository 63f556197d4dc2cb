/*
 * Copies pieces of an open document into another open object: a whole part, one attachment, or one
 * name. CopyDoc swaps a part's bytes inside the destination's in-memory data and keeps the
 * header's size field in step. CopyAttachment copies a file attachment under a new name, or hands
 * anything else to CopyDocument as a new item. CopyComponent picks the route for a single name or
 * attachment and supplies the attachment buffer. The list of documents being copied is shared by
 * the tasks, so its entries carry a task number and are searched by it.
 */
#include "store/copy/copydoc.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "postoffice/server/pohelpers.h"
#include "postoffice/server/sysprofile.h"
#include "seams/server/engineseam.h"
#include "store/copy/copyobj.h"
#include "store/copy/fwdchain.h"
#include "store/docs/attach.h"
#include "store/docs/copyfile.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/memform/formopen.h"
#include "store/names/stuffname.h"
#include "store/object/objservices.h"
#include "store/record/document.h"
#include "store/record/storeenv.h"
#include "store/record/storeerrors.h"
#include "task/zqtask.h"

namespace {

// The parts CopyDoc copies.
const tDocPartRow* CopiedPart(int16_t part) {
  // Parts outside this list give null, which CopyDoc reports as kStoreBadOperation; so does a
  // listed part that has no row in kDocParts.
  switch (part) {
    case kPartTo:
    case kPartCc:
    case kPartBcc:
    case kPartFwd:
    case kPartX:
    case kPartBody:
    case kPartStyle:
    case kPartDocEd:
    case kPartForm:
    case kPartTh:
      break;
    default:
      return nullptr;
  }
  for (const tDocPartRow& row : kDocParts) {
    if (row.part == part) return &row;
  }
  return nullptr;
}

// The row says where the part's size field lies and how wide it is. CopyDoc calls this twice, with
// 0 once the old bytes are gone and with the real size after the new ones are in.
void SetField(tDocHeader* header, const tDocPartRow& row, uint32_t value) {
  if (row.fieldSize == 2) {
    header->SetU16(row.fieldOffset, uint16_t(value));
  } else {
    header->SetU32(row.fieldOffset, value);
  }
}

// Moves `length` bytes of the source's part from `from` into the buffer at `at`, in pieces.
int MoveBytes(tOCB* source, int16_t part, int64_t from, int64_t length, tSM* into, int64_t at,
              uint8_t* buffer, int32_t bufferSize) {
  // Each piece is inserted (0 bytes replaced) right behind the one before, so whatever followed
  // the part moves back piece by piece. A length of 0 does nothing and succeeds.
  for (int64_t done = 0; done < length;) {
    const int32_t piece = int32_t(std::min<int64_t>(bufferSize, length - done));
    int error = ReadDoc(source->ofr, source->objType, part, int32_t(from + done), piece, buffer);
    if (error == 0) error = smWrite(into, int32_t(at + done), piece, 0, buffer);
    if (error != 0) return error;
    done += piece;
  }
  return 0;
}

// The character set of a document's text: its own, or the post office's default for documents.
uint16_t DocCharset(const tOCB* document) {
  // A charset of 0 in the header means the document names none.
  const uint16_t charset = document->ofr->Doc()->Charset();
  return charset != 0 ? charset : uint16_t(SysProfile.messageCharset);
}

// Translates the record's name (32 bytes at 24) and subject (42 at 56) between character sets.
void TranslateNames(tAttachment* record, uint16_t from, uint16_t to) {
  for (const uint32_t at : {24u, 56u}) {
    const uint32_t room = at == 24 ? 32 : 42;
    uint8_t text[256] = {0};
    // One byte of the room holds the length, so at most 31 characters of the name and 41 of the
    // subject are taken, even when a damaged length byte says 200.
    const uint8_t length = std::min<uint8_t>(record->bytes[at], uint8_t(room - 1));
    text[0] = length;
    std::memcpy(text + 1, record->bytes + at + 1, length);
    (void)ZQTranslatePStr(text, from, to);
    // Translation can lengthen the text, so the limit is applied again before the text goes back
    // into its fixed field.
    if (text[0] >= room) text[0] = uint8_t(room - 1);
    record->SetPString(at, room, text);
  }
}

// The documents whose attachments are being copied, outermost first, each with the task that
// copies it: an attached document that is one of its own task's (damaged attachment records, a
// document attached within itself) would copy itself without end. A copy can wait for a lock
// and let another session's task run, whose documents are not this task's chain.
struct tCopying {
  uint32_t task;
  tDiskLink document;
};
std::vector<tCopying> gCopying;

bool BeingCopied(uint32_t task, const tDiskLink& document) {
  return std::any_of(gCopying.begin(), gCopying.end(), [&](const tCopying& entry) {
    return entry.task == task && entry.document == document;
  });
}

// Takes the task's innermost entry out (other tasks' entries may have come after it).
void CopyingDone(uint32_t task) {
  // Searching from the back finds the task's innermost copy. With entries A1, B1, A2, B2,
  // finishing in task A removes A2 and leaves A1, B1, B2.
  const auto last = std::find_if(gCopying.rbegin(), gCopying.rend(),
                                 [&](const tCopying& entry) { return entry.task == task; });
  // The base of a reverse iterator points one past its element, hence the extra step before
  // converting it for erase.
  if (last != gCopying.rend()) gCopying.erase(std::next(last).base());
}

}  // namespace

// Replaces the destination's part with the source's. The order matters: old bytes out, size field
// to 0, new bytes in, size field set last, so that the header never claims bytes that failed to
// arrive.
int CopyDoc(tOCB* source, tOCB* destination, int16_t part, uint8_t* buffer, int32_t bufferSize,
            uint32_t flags) {
  if (source == nullptr || source->ofr == nullptr || destination == nullptr ||
      destination->ofr == nullptr) {
    return kStoreBadRecord;
  }
  if (buffer == nullptr || bufferSize <= 0) return kStoreNoMemory;
  if (!ObjHasProp(uint16_t(source->objType), kPropDocument) ||
      !ObjHasProp(uint16_t(destination->objType), kPropDocument)) {
    return kStoreBadType;
  }
  const tDocPartRow* row = CopiedPart(part);
  if (row == nullptr) return kStoreBadOperation;
  // The edits below are made in the destination's r->data, so this has to succeed first.
  int error = GetIntoSM(destination);
  if (error != 0) return error;
  _OFR* r = destination->ofr;
  tDocHeader* to = r->Doc();
  const tDocHeader& from = *source->ofr->Doc();
  // Taken while the header still describes the old contents; the new bytes go in at this same
  // offset.
  const int64_t at = DocOffset(*to, part, 0);
  if (at < 0) return kStoreDamaged;
  const int64_t old = DocPartLength(*to, part);
  if (old > 0) {
    error = smWrite(&r->data, int32_t(at), 0, int32_t(old), nullptr);
    if (error != 0) return error;
  }
  SetField(to, *row, 0);
  r->dirty |= 1;
  // The length without the part is the baseline for undoing a failed copy: if it is 1000 and the
  // data has grown to 1300, 300 bytes are taken out again.
  const int32_t emptied = r->data.length;

  uint32_t value = 0;
  // A record size of -1 marks a part made of name records, whose size depends on the document and
  // may differ between source and destination.
  if (row->recordSize == -1) {
    const uint32_t count = DocNameCount(from, part);
    const uint32_t fromSize = from.NameRecSize();
    const uint32_t toSize = to->NameRecSize();
    const bool mark = (flags & kCopyMarkNames) != 0;
    // Raw bytes will do only when both documents use the same record size and no name needs
    // marking; otherwise each record goes through ConvertNameRecord.
    if (fromSize == toSize && !mark) {
      error = MoveBytes(source, part, 0, int64_t(count) * fromSize, &r->data, at, buffer,
                        bufferSize);
    } else {
      for (uint32_t i = 0; i < count && error == 0; ++i) {
        uint8_t record[kNameRecordSize] = {0};
        uint8_t converted[kNameRecordSize] = {0};
        // Source records are fromSize apart, but no more than the local buffer holds is read; a
        // shorter record leaves the rest zero.
        error = ReadDoc(source->ofr, source->objType, part, int32_t(i * fromSize),
                        int32_t(std::min<uint32_t>(fromSize, kNameRecordSize)), record);
        if (error != 0) break;
        ConvertNameRecord(record, fromSize, converted, toSize, mark);
        error = smWrite(&r->data, int32_t(at + int64_t(i) * toSize), int32_t(toSize), 0,
                        converted);
      }
    }
    value = count;
  } else {
    const int64_t length = DocPartLength(from, part);
    error = MoveBytes(source, part, 0, length, &r->data, at, buffer, bufferSize);
    // The size field counts records when the row gives a record size and bytes otherwise: 60 bytes
    // of 6-byte records are stored as 10.
    value = row->recordSize > 0 ? uint32_t(length / row->recordSize) : uint32_t(length);
  }
  if (error != 0) {
    // A part copied in part is taken out again: the part stays empty, as its size says.
    const int32_t extra = r->data.length - emptied;
    if (extra > 0) (void)smWrite(&r->data, int32_t(at), 0, extra, nullptr);
    return error;
  }
  SetField(to, *row, value);
  // The body's bytes were copied untranslated, so their character set must come along or the text
  // would be read in the wrong one.
  if (part == kPartBody) to->SetCharset(from.Charset());
  return 0;
}

// Copies the attachment at the zero-based index. On success position holds the place of the new
// record or item; editor, when given, tells whether the attachment is flagged as editor data.
int CopyAttachment(tOCB* source, tOCB* destination, int32_t index, int32_t* position,
                   uint8_t* buffer, int32_t bufferSize, int32_t* editor) {
  if (editor != nullptr) *editor = 0;
  if (source == nullptr || source->ofr == nullptr || destination == nullptr ||
      destination->ofr == nullptr || position == nullptr) {
    return kStoreBadRecord;
  }
  if (!ObjHasProp(uint16_t(source->objType), kPropDocument)) return kStoreBadType;
  const uint16_t count = source->ofr->Doc()->AttachCount();
  if (count == 0) return kStoreBadType;
  if (index < 0 || index >= count) return kStoreBadIndex;
  tAttachment record;
  int32_t number = index;
  int error = StuffAttach(source, &number, &record, kAttRead);
  if (error != 0) return error;
  if (editor != nullptr) *editor = (record.AttachFlags() & kAttachEditorData) != 0 ? 1 : 0;
  const uint16_t type = record.ObjType();
  tOLink from;
  MakeOLink(tDiskLink::Decode(record.bytes + 98), type, &from);

  const bool toDocument = ObjHasProp(uint16_t(destination->objType), kPropDocument);
  if (toDocument && (ObjHasProp(type, kPropFileData) || type == kObjText)) {
    // A file of its own in the destination's folder.
    TranslateNames(&record, DocCharset(source), DocCharset(destination));
    if (type == kObjText) from.type = kObjFile;  // a text is a plain file
    tOLink to;
    // Volume and folder come from the destination; only the name is still to be chosen.
    to.link.volume = destination->ofr->link.link.volume;
    to.link.dirID = destination->ofr->link.link.dirID;
    to.type = from.type;
    const tObjServices& services = ObjServices();
    error = (services.uniqueName != nullptr ? services.uniqueName : DefaultUniqueName)(
        type, 0, to.link.volume, to.link.dirID, to.link.name);
    if (error == 0) error = CopyFileA(from, &to, buffer, bufferSize, 0, nullptr);
    if (error != 0) return error;
    // The record must name the new file before it is inserted, or the destination would point at
    // the source's file.
    to.link.Encode(record.bytes + 98);
    int32_t at = *position;
    error = StuffAttach(destination, &at, &record, kAttInsert);
    // Without its record nothing would refer to the new file, so it is deleted again. The caller's
    // position is still untouched here.
    if (error != 0) {
      (void)DeleteFID(to);
      return error;
    }
    *position = at;
    return 0;
  }
  // An attached document, or anything copied into a container: a new item copied as a document.
  TranslateNames(&record, DocCharset(source), StoreCharset());
  tItemRec item;
  AttachRecToItem(record, &item);
  // The lengths taken from the source's record are not carried into the new item.
  item.SetClientLength(0);
  item.SetServerLength(0);
  if (!toDocument) *position = -1;
  const tDiskLink& own = source->ofr->link.link;
  const uint32_t task = ZQTaskGetID();
  // The source itself is not on the list yet, so it is compared separately. If A holds B and B
  // holds A, copying B out of A puts A on the list, and the A found inside B is then refused as
  // damaged.
  if (from.link == own || BeingCopied(task, from.link)) return kStoreDamaged;
  destination->item = item;
  // Nothing may return between this and CopyingDone: a leftover entry would make later copies in
  // this task fail as damaged.
  gCopying.push_back({task, own});
  error = CopyDocument(from, destination, &item, position);
  CopyingDone(task);
  return error;
}

int CopyComponent(tOCB* source, tOCB* destination, int16_t part, int32_t index,
                  int16_t destinationPart, int32_t* position) {
  // A directory list keeps its names in its own buffers, without a file record.
  if (source == nullptr || (source->ofr == nullptr && source->objType != kObjDirList) ||
      destination == nullptr || position == nullptr) {
    return kStoreBadRecord;
  }
  if (index < 0) return kStoreBadIndex;
  switch (part) {
    case kPartTo:
    case kPartCc:
    case kPartFrom:
    case kPartFwd: {
      tNameID name;
      int error = 0;
      // Tested before the other cases because a directory list may have no file record, which the
      // sender's case reads.
      if (source->objType == kObjDirList) {
        // A directory list holds one list of names whatever the part.
        tDirListName listed;
        error = ReadDirListName(source, index, &listed);
        if (error != 0) return error;
        std::memcpy(name.bytes, listed.bytes, kNameRecordSize);
      } else if (part == kPartFrom) {
        if (!ObjHasProp(uint16_t(source->objType), kPropDocument)) return kStoreBadType;
        // A document has a single sender, read from its header, so only index 0 exists.
        if (index != 0) return kStoreBadIndex;
        GetClassicNameID(*source->ofr->Doc(), &name);
      } else {
        error = StuffNameMsg(source, part, index, name.bytes, kNameRead);
      }
      if (error != 0) return error;
      return StuffName(destination, destinationPart, *position, &name, kNameInsert, nullptr);
    }
    case kPartAtt: {
      // An attachment can only land among attachments; 0 leaves the destination part unspecified.
      if (destinationPart != 0 && destinationPart != kPartAtt) return kStoreBadOperation;
      int32_t at = *position == -1 ? 32000 : *position;
      int32_t size = kCopyBufferSize;
      std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size_t(size)]);
      if (!buffer) {
        size = kStoreNoMemory;
        buffer.reset(new (std::nothrow) uint8_t[size_t(size)]);
        if (!buffer) return kStoreNoMemory;
      }
      int32_t editor = 0;
      const int error = CopyAttachment(source, destination, index, &at, buffer.get(), size, &editor);
      if (error != 0) return error;
      *position = at;
      // History is written to the source, and only within a session and for attachments not
      // flagged as editor data. Its result is ignored, so a failed entry does not undo a finished
      // copy.
      if (sgd != nullptr && editor == 0) {
        (void)AppendHistRec(source, kHistAttachCopied, sgd->userRec, 0, sgd->clientKind);
      }
      return 0;
    }
    default:
      return kStoreBadOperation;
  }
}
