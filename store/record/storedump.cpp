#include "store/record/storedump.h"

#include <cstdio>
#include <cstring>

#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/formdata.h"

namespace {

std::string Hex(const uint8_t* data, size_t size) {
  if (memzero(data, size)) return "zeros(" + std::to_string(size) + ")";
  std::string text;
  char pair[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", data[i]);
    text += pair;
  }
  return text;
}

std::string Quoted(const uint8_t* text, size_t length) {
  std::string out = "\"";
  char escape[5];
  for (size_t i = 0; i < length; ++i) {
    if (text[i] >= 0x20 && text[i] < 0x7F && text[i] != '"' && text[i] != '\\') {
      out += char(text[i]);
    } else {
      std::snprintf(escape, sizeof escape, "\\x%02x", text[i]);
      out += escape;
    }
  }
  return out + "\"";
}

// A length-prefixed text in a field of `size` bytes; the length byte is cut to the field.
std::string PString(const uint8_t* field, size_t size) {
  const size_t length = field[0] < size - 1 ? field[0] : size - 1;
  return Quoted(field + 1, length);
}

void Line(std::string* out, const std::string& name, const std::string& value) {
  *out += name + " = " + value + "\n";
}

void Note(std::string* out, const std::string& text) { *out += "! " + text + "\n"; }

std::string Value(const uint8_t* at, const tRecordField& field) {
  char text[64];
  switch (field.shape) {
    case kShapeS16:
      return std::to_string(int16_t(ZQGetLE16(at)));
    case kShapeU16:
      return std::to_string(ZQGetLE16(at));
    case kShapeS32:
      return std::to_string(int32_t(ZQGetLE32(at)));
    case kShapeU32:
      return std::to_string(ZQGetLE32(at));
    case kShapeF32: {
      const uint32_t raw = ZQGetLE32(at);
      float value;
      std::memcpy(&value, &raw, 4);
      std::snprintf(text, sizeof text, "%.3f", double(value));
      return text;
    }
    case kShapePString:
      return PString(at, field.size);
    case kShapeLink: {
      const tDiskLink link = tDiskLink::Decode(at);
      return std::to_string(link.volume) + "/" + std::to_string(link.dirID) + "/" +
             PString(link.name, sizeof link.name);
    }
    case kShapeBytes:
    default:
      return Hex(at, field.size);
  }
}

// The slice [offset, offset + length) of the file, or null when it does not lie inside.
const uint8_t* Slice(const uint8_t* data, size_t size, int64_t offset, int64_t length) {
  if (offset < 0 || length < 0 || uint64_t(offset) > size || uint64_t(length) > size - uint64_t(offset))
    return nullptr;
  return data + offset;
}

void DumpBlock(std::string* out, const std::string& name, const uint8_t* data, size_t size,
               int64_t offset, int64_t length) {
  const uint8_t* at = Slice(data, size, offset, length);
  if (at == nullptr) {
    Note(out, name + ": " + std::to_string(length) + " bytes at " + std::to_string(offset) +
                  " pass the end of the file");
    return;
  }
  Line(out, name, Hex(at, size_t(length)));
}

void DumpRecords(std::string* out, const std::string& name, const uint8_t* data, size_t size,
                 int64_t offset, int64_t count, int64_t recordSize, const tRecordField* fields,
                 size_t fieldCount) {
  if (Slice(data, size, offset, count * recordSize) == nullptr) {
    Note(out, name + ": " + std::to_string(count) + " records of " + std::to_string(recordSize) +
                  " bytes at " + std::to_string(offset) + " pass the end of the file");
    return;
  }
  for (int64_t i = 0; i < count; ++i) {
    const std::string prefix = name + "[" + std::to_string(i) + "]";
    const uint8_t* record = data + offset + i * recordSize;
    if (fields == nullptr)
      Line(out, prefix, Hex(record, size_t(recordSize)));
    else
      DumpFields(out, prefix, record, size_t(recordSize), fields, fieldCount);
  }
}

}  // namespace

void DumpFields(std::string* out, const std::string& prefix, const uint8_t* record, size_t size,
                const tRecordField* fields, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const tRecordField& field = fields[i];
    if (size_t(field.offset) + field.size > size) {
      Note(out, prefix + "." + field.name + ": past the record");
      continue;
    }
    Line(out, prefix + "." + field.name, Value(record + field.offset, field));
  }
}

void DumpFormData(std::string* out, const std::string& prefix, const uint8_t* data, size_t size) {
  if (size > size_t(INT32_MAX)) {
    Note(out, prefix + ": too long");
    return;
  }
  if (ValidateFormData(data, int32_t(size)) != 0) Note(out, prefix + ": not a run of whole records");
  int32_t remaining = int32_t(size);
  const uint8_t* record = data;
  for (int i = 0; record != nullptr && remaining > 0; ++i) {
    tURecHeader header;
    if (CopyURecHeader(record, size_t(remaining), &header) == 0) break;
    uint16_t id;
    uint32_t length;
    const uint8_t* value;
    const uint8_t* next = GetNextFormRec(record, &remaining, &id, &length, &value);
    if (next == nullptr) break;
    std::string text = "id=" + std::to_string(id) + " index=" + std::to_string(GetUIndex(header));
    if (length >= 2)
      text += " type=" + std::to_string(ZQGetBE16(value)) + " data=" + Hex(value + 2, length - 2);
    else
      text += " short value=" + Hex(value, length);
    *out += prefix + "[" + std::to_string(i) + "] " + text + "\n";
    record = next;
  }
}

std::string DumpContainerFile(const uint8_t* data, size_t size) {
  std::string out;
  if (size < kDirHeaderSize) {
    Note(&out, "shorter than a container header");
    return out;
  }
  tDirHeader header;
  std::memcpy(header.bytes, data, kDirHeaderSize);
  DumpFields(&out, "header", header.bytes, kDirHeaderSize, kDirHeaderFields, kDirHeaderFieldCount);
  if (CheckDirHeader(header, int64_t(size)) != 0) {
    Note(&out, "damaged container header");
    return out;
  }
  const int64_t base = kDirHeaderSize;
  const int64_t formsLength = int64_t(header.Area0Size()) + header.Area1Size();
  if (const uint8_t* forms = Slice(data, size, base, formsLength))
    DumpFormData(&out, "forms", forms, size_t(formsLength));
  DumpRecords(&out, "acl", data, size, base + VarDataOffset(header, kVarACL), header.ACLCount(),
              kACLRecordSize, nullptr, 0);
  DumpRecords(&out, "recycle", data, size, base + VarDataOffset(header, kVarRecycle),
              header.RecycleCount(), kRecycleEntrySize, nullptr, 0);
  const int64_t items = int64_t(header.FolderCount()) + header.DocCount();
  const uint32_t recordSize = header.RecordSize();
  for (int64_t i = 0; i < items; ++i) {
    const std::string prefix = "item[" + std::to_string(i) + "]";
    const uint8_t* record = data + header.ItemsStart() + i * recordSize;
    DumpFields(&out, prefix, record, recordSize, kItemRecFields, kItemRecFieldCount);
    const uint64_t client = ZQGetLE32(record + 168);
    const uint64_t server = ZQGetLE32(record + 172);
    if (client + server > header.ItemWidth()) {
      Note(&out, prefix + ": soft data longer than the container's width");
      continue;
    }
    DumpFormData(&out, prefix + ".client", record + kItemFixedSize, size_t(client));
    DumpFormData(&out, prefix + ".server", record + kItemFixedSize + client, size_t(server));
  }
  return out;
}

std::string DumpDocumentFile(const uint8_t* data, size_t size) {
  std::string out;
  if (size < kDocHeaderSize) {
    Note(&out, "shorter than a document header");
    return out;
  }
  tDocHeader header;
  std::memcpy(header.bytes, data, kDocHeaderSize);
  DumpFields(&out, "header", header.bytes, kDocHeaderSize, kDocHeaderFields, kDocHeaderFieldCount);
  if (CheckDocHeader(header, int64_t(size)) != 0) {
    Note(&out, "damaged document header");
    return out;
  }
  const int64_t nameSize = header.NameRecSize();
  const struct {
    int16_t part;
    const char* name;
  } kNames[] = {{kPartTo, "to"}, {kPartCc, "cc"}, {kPartFwd, "fwd"}, {kPartBcc, "bcc"}};
  for (const auto& names : kNames)
    DumpRecords(&out, names.name, data, size, DocOffset(header, names.part, 1),
                DocNameCount(header, names.part), nameSize, nullptr, 0);
  DumpRecords(&out, "x", data, size, DocOffset(header, kPartX, 1), header.ExtNameCount(),
              kExtNameSize, nullptr, 0);
  const struct {
    int16_t part;
    const char* name;
  } kBlocks[] = {{kPartStyle, "style"}, {kPartDocEd, "doced"}, {kPartBody, "body"}};
  for (const auto& block : kBlocks)
    DumpBlock(&out, block.name, data, size, DocOffset(header, block.part, 1),
              DocPartSize(header, block.part));
  DumpRecords(&out, "att", data, size, DocOffset(header, kPartAtt, 1), header.AttachCount(),
              kAttachmentSize, kAttachmentFields, kAttachmentFieldCount);
  const int64_t formAt = DocOffset(header, kPartForm, 1);
  if (const uint8_t* form = Slice(data, size, formAt, header.FormSize()))
    DumpFormData(&out, "form", form, header.FormSize());
  DumpBlock(&out, "th", data, size, DocOffset(header, kPartTh, 1), header.ThSize());
  DumpBlock(&out, "isd", data, size, DocOffset(header, kPartISD, 1), header.ISDSize());
  DumpRecords(&out, "his", data, size, DocOffset(header, kPartHis, 1), header.HistCount(),
              kHistorySize, kHistoryFields, kHistoryFieldCount);
  return out;
}

std::string DumpFileObject(const uint8_t* data, size_t size) {
  std::string out;
  if (size < kFileObjHeaderSize) {
    Note(&out, "shorter than a file-object header");
    return out;
  }
  tFileObjHeader header;
  std::memcpy(header.bytes, data, kFileObjHeaderSize);
  DumpFields(&out, "header", header.bytes, kFileObjHeaderSize, kFileObjHeaderFields,
             kFileObjHeaderFieldCount);
  if (CheckFileObjHeader(header, int64_t(size)) != 0) {
    Note(&out, "damaged file-object header");
    return out;
  }
  DumpBlock(&out, "dataFork", data, size, QVForkOffset(header, kPartDF), header.DataSize());
  DumpBlock(&out, "rezFork", data, size, QVForkOffset(header, kPartRF), header.RezSize());
  return out;
}

std::string DumpStoreFile(const uint8_t* data, size_t size) {
  if (size >= kFileObjHeaderSize && ZQGetLE32(data + 2) == kFileObjMagic)
    return DumpFileObject(data, size);
  if (size >= kDirHeaderSize && ZQGetLE16(data + 10) <= kObjFolder) {
    float stamp;
    const uint32_t raw = ZQGetLE32(data + 6);
    std::memcpy(&stamp, &raw, 4);
    if (stamp == kStoreFormatStamp) return DumpContainerFile(data, size);
  }
  return DumpDocumentFile(data, size);
}
