/*
 * Locates the parts of a stored document and the forks of a file object, and checks, fills and
 * converts their headers. One table in file order drives the document side: a part starts where
 * the lengths of the rows before it end, so header counts and variable data have to change
 * together. File objects have a 1024-byte header whose fork order decides which fork comes first.
 * The header checks compare 64-bit sums with the file size, so large sizes in a header cannot wrap
 * past them.
 */
#include "store/record/document.h"

#include <cstring>
#include <iterator>

#include "postoffice/report/report.h"
#include "store/record/container.h"
#include "store/record/storeenv.h"
#include "store/record/storeerrors.h"

const tRecordField kDocHeaderFields[] = {
    {"refCount", 0, 2, kShapeS16},          {"formatStamp", 2, 4, kShapeF32},
    {"from", 10, 58, kShapeBytes},          {"secondName", 68, 58, kShapeBytes},
    {"subject", 126, 82, kShapePString},    {"uid", 210, 4, kShapeU32},
    {"toCount", 214, 2, kShapeU16},         {"ccCount", 216, 2, kShapeU16},
    {"bccCount", 218, 2, kShapeU16},        {"bodySize", 220, 4, kShapeU32},
    {"attachCount", 224, 2, kShapeU16},     {"histCount", 226, 2, kShapeU16},
    {"formID", 228, 2, kShapeU16},          {"formSize", 230, 4, kShapeU32},
    {"windowRect", 234, 8, kShapeBytes},    {"viewWord", 242, 2, kShapeU16},
    {"siteID", 244, 4, kShapeU32},          {"originUID", 248, 4, kShapeU32},
    {"originSiteID", 252, 4, kShapeU32},    {"attachFilesSize", 256, 2, kShapeS16},
    {"extNameCount", 258, 2, kShapeU16},    {"styleSize", 260, 2, kShapeU16},
    {"docFlags", 262, 2, kShapeU16},        {"fwdCount", 264, 2, kShapeU16},
    {"clientDocAttach", 266, 2, kShapeU16}, {"thSize", 268, 4, kShapeU32},
    {"charset", 272, 2, kShapeU16},         {"isdSize", 306, 4, kShapeU32},
    {"formsFlags", 310, 2, kShapeU16},      {"pendingIcon", 312, 2, kShapeU16},
    {"docEdSize", 314, 4, kShapeU32},       {"editorAttach", 318, 2, kShapeU16},
    {"nameRecSize", 320, 2, kShapeS16},     {"fromExtension", 322, 64, kShapeBytes},
    {"word386", 386, 2, kShapeU16},         {"chatFlags", 392, 2, kShapeU16},
};
const size_t kDocHeaderFieldCount = std::size(kDocHeaderFields);

const tRecordField kAttachmentFields[] = {
    {"type", 0, 2, kShapeU16},         {"created", 2, 4, kShapeU32},
    {"modified", 6, 4, kShapeU32},     {"flags", 14, 2, kShapeU16},
    {"icon", 20, 2, kShapeS16},        {"size", 22, 2, kShapeS16},
    {"name", 24, 32, kShapePString},   {"subject", 56, 42, kShapePString},
    {"link", 98, 38, kShapeLink},      {"clientLength", 168, 4, kShapeU32},
    {"serverLength", 172, 4, kShapeU32}, {"attachFlags", 184, 2, kShapeU16},
    {"fileType", 186, 4, kShapeBytes}, {"fileCreator", 190, 4, kShapeBytes},
    {"softData", 206, 268, kShapeBytes},
};
const size_t kAttachmentFieldCount = std::size(kAttachmentFields);

const tRecordField kHistoryFields[] = {
    {"action", 0, 2, kShapeU16},      {"time", 2, 4, kShapeU32},
    {"user", 6, 24, kShapePString},   {"clientID", 30, 4, kShapeU32},
};
const size_t kHistoryFieldCount = std::size(kHistoryFields);

const tRecordField kFileObjHeaderFields[] = {
    {"one", 0, 2, kShapeU16},              {"magic", 2, 4, kShapeU32},
    {"currentFork", 6, 2, kShapeU16},      {"description", 8, 82, kShapePString},
    {"macType", 90, 4, kShapeBytes},       {"macCreator", 94, 4, kShapeBytes},
    {"finderFlags", 98, 2, kShapeU16},     {"fileName", 100, 32, kShapePString},
    {"dataSize", 132, 4, kShapeU32},       {"rezSize", 136, 4, kShapeU32},
    {"created", 140, 4, kShapeU32},        {"modified", 144, 4, kShapeU32},
    {"forkOrder", 148, 2, kShapeU16},
};
const size_t kFileObjHeaderFieldCount = std::size(kFileObjHeaderFields);

// DocOffset adds up rows from the top, so moving a row shifts the parts it passes. The order is
// not that of the header offsets: Fwd, counted at 264, comes before Bcc, counted at 218.
const tDocPartRow kDocParts[13] = {
    {kPartTo, 214, 2, -1},    {kPartCc, 216, 2, -1},     {kPartFwd, 264, 2, -1},
    {kPartBcc, 218, 2, -1},   {kPartX, 258, 2, 228},     {kPartStyle, 260, 2, 0},
    {kPartDocEd, 314, 4, 0},  {kPartBody, 220, 4, 0},    {kPartAtt, 224, 2, 474},
    {kPartForm, 230, 4, 0},   {kPartTh, 268, 4, 0},      {kPartISD, 306, 4, 0},
    {kPartHis, 226, 2, 74},
};

namespace {

// With record size 0 the field already counts bytes; otherwise it counts records, so 3 To names of
// 122 bytes give 366. The product is 64 bits wide because a count times a size taken from the
// header may pass 32 bits.
int64_t RowLength(const tDocHeader& header, const tDocPartRow& row) {
  const int64_t field = row.fieldSize == 2 ? int64_t(header.U16(row.fieldOffset))
                                           : int64_t(header.U32(row.fieldOffset));
  if (row.recordSize == 0) return field;
  const int64_t recordSize = row.recordSize < 0 ? int64_t(header.NameRecSize()) : row.recordSize;
  return field * recordSize;
}

const tDocPartRow* FindPart(int16_t part) {
  for (const tDocPartRow& row : kDocParts)
    if (row.part == part) return &row;
  return nullptr;
}

}  // namespace

// With 2 To names and 1 Cc name of 122 bytes, Fwd starts at 366 in the variable data and at 1034
// in the file. The result follows the header as it stands, so take offsets before changing a count
// or size.
int64_t DocOffset(const tDocHeader& header, int16_t part, int fromFileStart) {
  if (FindPart(part) == nullptr) {
    Report("Bad data type");
    return -1;
  }
  int64_t offset = fromFileStart ? kDocHeaderSize : 0;
  for (const tDocPartRow& row : kDocParts) {
    if (row.part == part) break;
    offset += RowLength(header, row);
  }
  return offset;
}

// Counted parts give 0 here even when they hold records; DocPartLength gives their bytes.
uint32_t DocPartSize(const tDocHeader& header, int16_t part) {
  const tDocPartRow* row = FindPart(part);
  if (row == nullptr || row->recordSize != 0) return 0;
  return uint32_t(RowLength(header, *row));
}

int64_t DocPartLength(const tDocHeader& header, int16_t part) {
  const tDocPartRow* row = FindPart(part);
  return row == nullptr ? 0 : RowLength(header, *row);
}

uint16_t DocNameCount(const tDocHeader& header, int16_t part) {
  switch (part) {
    case kPartTo:
      return header.ToCount();
    case kPartCc:
      return header.CcCount();
    case kPartBcc:
      return header.BccCount();
    case kPartFwd:
      return header.FwdCount();
    default:
      return 0;
  }
}

int64_t DocVarSize(const tDocHeader& header) {
  int64_t size = 0;
  for (const tDocPartRow& row : kDocParts) size += RowLength(header, row);
  return size;
}

// A name record size of 0 passes, because NameRecSize reads it as 58. A negative fileSize leaves
// only the name size test.
int CheckDocHeader(const tDocHeader& header, int64_t fileSize) {
  const int16_t nameSize = header.NameRecSizeField();
  if (nameSize < 0 || nameSize > int16_t(kNameRecordSize)) return kStoreDamaged;
  if (fileSize >= 0 && DocVarSize(header) > fileSize - int64_t(kDocHeaderSize)) return kStoreDamaged;
  return 0;
}

// Each header length is compared with the bytes needed before a field is read. On an error neither
// *size nor *offset is written.
int ObjVarSizeOf(uint16_t type, const uint8_t* header, uint32_t headerLength, uint32_t fileSize,
                 int64_t* size, int64_t* offset) {
  // For a directory the size covers the bytes between the header and the first item, then one item
  // of fixed size plus item width for each folder and document.
  if (ObjHasProp(type, kPropContainer) && type <= kObjFolder) {
    if (headerLength < kDirHeaderSize) return kStoreDamaged;
    tDirHeader dir;
    std::memcpy(dir.bytes, header, kDirHeaderSize);
    *offset = kDirHeaderSize;
    *size = int64_t(dir.ItemsStart()) - kDirHeaderSize +
            int64_t(dir.FolderCount() + dir.DocCount()) * (kItemFixedSize + dir.ItemWidth());
    return 0;
  }
  switch (type) {
    case kObjConfItem:
    case kObjMessage:
    case kObjForm:
    case kObjChat:
    case kObjFormDoc:
    case kObjDocument:
    case kObjPermS:
    case kObjTempS: {
      if (headerLength < kDocHeaderSize) return kStoreDamaged;
      tDocHeader doc;
      std::memcpy(doc.bytes, header, kDocHeaderSize);
      *offset = kDocHeaderSize;
      *size = DocVarSize(doc);
      return 0;
    }
    case kObjText:
      *offset = 0;
      *size = fileSize;
      return 0;
    case kObjFile:
    case kObjQVF:
      if (headerLength < 140) return kStoreDamaged;
      *offset = type == kObjQVF ? kFileObjHeaderSize : 0;
      *size = int64_t(ZQGetLE32(header + 132)) + ZQGetLE32(header + 136);
      return 0;
    case kObjBL:
      if (headerLength < 4) return kStoreDamaged;
      *offset = 64;
      *size = 12 * int64_t(ZQGetLE32(header));
      return 0;
    default:
      return kStoreNoVarData;
  }
}

// When StoreNewUID fails, only the reference count and format stamp have been set. A caller that
// passes 0 in *uid gets the new UID back through it.
int InitDocHeader(tDocHeader* header, uint32_t* uid, uint16_t formID, uint16_t flags,
                  int systemForm, const tDocSession* session) {
  header->SetRefCount(1);
  header->SetFormatStamp(kStoreFormatStamp);
  if (*uid == 0) {
    const int error = StoreNewUID(uid);
    if (error != 0) return error;
  }
  header->SetUID(*uid);
  header->SetOriginUID(*uid);
  header->SetSiteID(StoreSiteID());
  header->SetOriginSiteID(StoreSiteID());
  header->SetFormID(formID);
  header->SetNameRecSizeField(int16_t(kNameRecordSize));
  header->SetU16(386, 0);
  // Without a session the names and character set keep what the header held, even for a system
  // form.
  if (session == nullptr) return 0;
  // Bit 0 of flags asks for the session's name. Its 122 bytes are split into 58 at offset 10 and
  // 64 at 322; the second name takes the first 58 alone.
  if ((flags & 1) != 0 && session->nameID != nullptr) {
    std::memcpy(header->bytes + 10, session->nameID, kClassicNameSize);
    std::memcpy(header->bytes + 322, session->nameID + kClassicNameSize,
                kNameRecordSize - kClassicNameSize);
    std::memcpy(header->bytes + 68, session->nameID, kClassicNameSize);
  }
  header->SetCharset(systemForm ? StoreCharset() : session->charset);
  return 0;
}

void InitFileObjHeader(tFileObjHeader* header) {
  header->Clear();
  header->SetU16(0, 1);
  header->SetU32(2, kFileObjMagic);
  static const uint8_t kUploaded[] = "\x0dUploaded File";
  header->SetPString(8, 82, kUploaded);
}

uint32_t GetQVForkSizeOffset(int16_t fork) {
  return fork == kPartDF ? 132 : fork == kPartRF ? 136 : 0;
}

// Fork order 0 puts the data fork first, any other value the resource fork. With a data fork of
// 1500 bytes in front, the resource fork starts at 1024 + 2048 = 3072.
int64_t QVForkOffset(const tFileObjHeader& header, int16_t fork) {
  if (fork != kPartDF && fork != kPartRF) return -1;
  const int16_t first = header.ForkOrder() == 0 ? kPartDF : kPartRF;
  if (fork == first) return kFileObjHeaderSize;
  const int64_t firstSize = first == kPartDF ? header.DataSize() : header.RezSize();
  return kFileObjHeaderSize + (firstSize + 1023) / 1024 * 1024;
}

// The first fork is held to its unrounded end, so a file whose second fork is empty may stop there
// without padding. The second fork is tested at its rounded offset.
int CheckFileObjHeader(const tFileObjHeader& header, int64_t fileSize) {
  if (header.Magic() != kFileObjMagic) return kStoreDamaged;
  if (fileSize < 0) return 0;
  const int16_t second = header.ForkOrder() == 0 ? kPartRF : kPartDF;
  const int64_t secondSize = second == kPartDF ? header.DataSize() : header.RezSize();
  const int64_t firstEnd =
      kFileObjHeaderSize + (second == kPartDF ? header.RezSize() : header.DataSize());
  if (firstEnd > fileSize) return kStoreDamaged;
  if (secondSize > 0 && QVForkOffset(header, second) + secondSize > fileSize) return kStoreDamaged;
  return 0;
}

// Both offsets must be taken while the header still gives the old DocEd size, since the
// attachments lie behind the editor data. That size is therefore cleared last.
int ConvertDocFormat(const tDocClient* client, tDocHeader* header, uint8_t* varData,
                     uint32_t* varSize) {
  if (client == nullptr) return 0;
  if (header->DocEdSize() == 0 && header->EditorAttachments() == 0) return 0;
  const bool older = client->build < 5574 || (client->sessionKind == 14 && client->build < 7900);
  if (!older) return 0;
  // With all parts inside *varSize, the record writes stay in the buffer and the length given to
  // memmove cannot go below 0.
  if (DocVarSize(*header) > *varSize) {
    ReportErr(kStoreDamaged, "ConvertDocFormat");
    return kStoreDamaged;
  }
  const int64_t attAt = DocOffset(*header, kPartAtt, 0);
  for (uint32_t i = 0; i < header->AttachCount(); ++i) {
    uint8_t* record = varData + attAt + int64_t(i) * kAttachmentSize;
    ZQPutLE16(record + 184, uint16_t(ZQGetLE16(record + 184) & ~1u));
  }
  const int64_t edAt = DocOffset(*header, kPartDocEd, 0);
  const uint32_t edSize = header->DocEdSize();
  // With DocEd at 500 and 200 bytes long in 1000 bytes of data, the last 300 bytes move from 700
  // to 500 and *varSize becomes 800. The ranges may overlap, hence memmove.
  std::memmove(varData + edAt, varData + edAt + edSize, *varSize - uint32_t(edAt) - edSize);
  *varSize -= edSize;
  header->SetU32(314, 0);
  return 0;
}

void GetMacFileInfo(const tFileObjHeader& header, tMacFileInfo* info) {
  info->type = header.U32(90);
  info->creator = header.U32(94);
  info->finderFlags = header.U16(98);
  std::memcpy(info->name, header.bytes + 100, 32);
  // A stored length byte above 31 would lead a reader of the name past its 32 bytes.
  if (info->name[0] > 31) info->name[0] = 31;
  info->dataSize = header.U32(132);
  info->rezSize = header.U32(136);
  info->created = header.U32(140);
  info->modified = header.U32(144);
}

// The description and fork order stay as they were. New fork sizes can move the second fork's
// offset.
void SetMacFileInfo(tFileObjHeader* header, const tMacFileInfo& info) {
  header->SetU32(90, info.type);
  header->SetU32(94, info.creator);
  header->SetU16(98, info.finderFlags);
  header->SetPString(100, 32, info.name);
  header->SetU32(132, info.dataSize);
  header->SetU32(136, info.rezSize);
  header->SetU32(140, info.created);
  header->SetU32(144, info.modified);
}
