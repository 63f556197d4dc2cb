// UPLOAD and UPDATE: a source file (an attachment of the message that carried the script, or
// with +B a file of the export folder) put into a store object: its data into a file object or
// as a new attachment of a document (UPLOAD), or its resources merged into the resources a file
// object's data keep (UPDATE). PUT takes a document's body and history from such a file too.
#include <cstring>
#include <string>
#include <vector>

#include "admin/batch/batch.h"
#include "admin/cli/cli.h"
#include "admin/cli/cliparse.h"
#include "base/crypto/zqcrc.h"
#include "base/mem/zqmem.h"
#include "base/text/zqstring.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/voltable.h"
#include "store/copy/copydoc.h"
#include "store/docs/attach.h"
#include "store/docs/upload.h"
#include "store/forms/formproc.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/record/document.h"
#include "store/record/objtypes.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/cffile.h"
#include "zqfile/fork/crezfmt.h"

namespace {

constexpr int32_t kWrongKind = 1014;
constexpr int32_t kBadSource = 4118;
constexpr size_t kStreamHeadSize = 8;


// The source file: a file of the export folder (+B), or an attachment of the script's message
// found from the run's attachment counter on. Its file object points at it; *base is where its
// data start (1024 for a file object), *length their length (-1: to the end).
struct tSource {
  CFile* file = nullptr;
  int32_t base = 0;
  int32_t length = -1;
  int32_t attachment = -1;  // the attachment's number in the script's message
  ~tSource() {
    if (file != nullptr) file->Dispose();
  }
};

int32_t FindSourceFile(tRemAdminCB* cb, const char* name, bool batchFolder, tSource* source) {
  source->file = AllocFile();
  if (source->file == nullptr) return kBatchNoMemory;
  if (batchFolder) return PointAtExportFile(name, source->file);
  tOCB* script = cb->script;
  if (script == nullptr || script->ofr == nullptr) return kWrongKind;
  const tOLink& own = script->ofr->link;
  if (own.type == kObjText) {
    if (!ExportFileNameAllowed(name)) return kBatchRefused;
    uint8_t leaf[64];
    CtoPstrcpy(leaf, name);
    return IByFolderID(source->file, VolIDtoVRef(own.link.volume), own.link.dirID, leaf);
  }
  if (own.type != kObjMessage && own.type != kObjForm) return kWrongKind;
  uint8_t wanted[64];
  CtoPstrcpy(wanted, name);
  int32_t number = int32_t(cb->attachCounter > 0 ? cb->attachCounter - 1 : 0);
  tAttachFound found;
  int32_t error = GetAttachFID(script, &number, wanted, &found, nullptr);
  if (error != 0) return error;
  cb->attachCounter = uint32_t(number + 2);
  source->attachment = number;
  error = IByFolderID(source->file, VolIDtoVRef(found.link.link.volume), found.link.link.dirID,
                      found.link.link.name);
  if (error != 0) return error;
  // The data of a file object follow its header.
  std::string head(kFileObjHeaderSize, '\0');
  error = source->file->Open(fsRead, fsShareReadWrite);
  if (error == 0) {
    int32_t n = int32_t(kFileObjHeaderSize);
    error = source->file->Read(head.data(), &n);
    (void)source->file->Close(0);
    if (error == 0 && n == int32_t(kFileObjHeaderSize)) {
      tFileObjHeader header;
      std::memcpy(header.bytes, head.data(), kFileObjHeaderSize);
      source->base = int32_t(QVForkOffset(header, kPartDF));
      source->length = int32_t(header.DataSize());
    } else if (error == 0) {
      error = 1007;
    }
  }
  return error;
}

struct tMerge {
  CRezFmt* source;
  CRezFmt* target;
  bool refused = false;
};

tEnumRezReturnCode EnumRezCallback(ResType type, int16_t id, ConstStringPtr name, uint16_t,
                                   void* context) {
  tMerge* merge = static_cast<tMerge*>(context);
  if (id == 0 && name != nullptr && name[0] != 0) (void)merge->source->GetRezID(type, name, &id);
  ZQHandle handle = merge->source->GetDetachedResource(type, id);
  if (handle == 0) return kEnumRezContinue;
  (void)merge->target->RemoveResource(type, id);
  uint8_t rezName[256] = {0};
  (void)merge->source->GetRezName(type, id, rezName);
  if (merge->target->AddResource(handle, type, id, rezName) != 0) {
    ZQDispose(&handle);
    merge->refused = true;
    return kEnumRezStop;
  }
  return kEnumRezContinue;
}

tEnumRezReturnCode EnumTypesCallback(ResType type, void* context) {
  tMerge* merge = static_cast<tMerge*>(context);
  (void)merge->source->EnumResources(type, EnumRezCallback, context);
  return merge->refused ? kEnumRezStop : kEnumRezContinue;
}

// The source's resources merged into those the target's data fork keeps.
int32_t Update(tOCB* target, tSource* source) {
  if (!ObjHasProp(uint32_t(target->objType), kPropFileData) || target->ofr->file == nullptr)
    return kWrongKind;
  int32_t error = source->file->Open(fsRead, fsShareReadWrite);
  if (error != 0) return error;
  CRezFmt from;
  from.SetRezBaseOffset(source->base, source->length);
  error = from.IByOpenFile(source->file);
  _OFR* record = target->ofr;
  auto* header = reinterpret_cast<tFileObjHeader*>(record->header);
  const int32_t base = int32_t(QVForkOffset(*header, kPartDF));
  CRezFmt to;
  to.SetRezBaseOffset(base, int32_t(header->DataSize()));
  if (error == 0) error = to.IByOpenFile(record->file);
  tMerge merge{&from, &to};
  if (error == 0) error = from.EnumTypes(EnumTypesCallback, &merge);
  if (error == 0 && merge.refused) error = kWrongKind;
  if (error == 0) error = to.Commit();
  if (error == 0) {
    const int32_t size = record->file->Size();
    header->SetDataSize(uint32_t(size > base ? size - base : 0));
    record->dirty |= 1;
  }
  (void)source->file->Close(0);
  return error;
}

// The source's data (a file object's data fork only).
int32_t SourceData(tSource* source, std::string* data) {
  const int32_t error = ReadWholeFile(source->file, data);
  if (error != 0) return error;
  if (source->base > 0) {
    const size_t from = std::min(data->size(), size_t(source->base));
    const size_t n = source->length >= 0 ? std::min(data->size() - from, size_t(source->length))
                                         : data->size() - from;
    *data = data->substr(from, n);
  }
  return 0;
}

// The source's data into a file object's data fork, or as a new attachment of a document.
int32_t Upload(tRemAdminCB* cb, tOCB* target, tSource* source, const char* name, bool embedded) {
  std::string data;
  int32_t error = SourceData(source, &data);
  if (error != 0) return error;
  if (ObjHasProp(uint32_t(target->objType), kPropFileData)) {
    tOCB* file = target;
    error = UploadForkBytes(&file, data, kPartDF, 10240);
    if (file != nullptr) file->ofr->dirty |= 1;
    return error;
  }
  if (!ObjHasProp(uint32_t(target->objType), kPropMessage)) return kBatchRefused;
  int32_t position = -1;
  if (source->attachment >= 0) {
    error = CopyComponent(cb->script, target, kPartAtt, source->attachment, kPartAtt, &position);
  } else {
    error = AttachBytes(target, name, data, &position);
  }
  if (error == 0 && embedded && position >= 0) {
    tAttachment record;
    error = StuffAttach(target, &position, &record, kAttRead);
    if (error == 0) {
      record.SetAttachFlags(uint16_t(record.AttachFlags() | 1));
      error = StuffAttach(target, &position, &record, kAttReplace);
    }
  }
  return error;
}

// UPLOAD (mode 2) and UPDATE (mode 1).
int32_t Fill(tCliCB* cli, char* args, int32_t mode) {
  tRemAdminCB* cb = RemCB(cli);
  char line[kCliWorkSize];
  std::snprintf(line, sizeof line, "%s", args);
  char* cursor = args;
  uint32_t plus = 0, minus = 0;
  (void)RemParseOptions(&cursor, &plus, &minus, 1);
  if (!BatchCommandStart(cb)) return 0;
  SetLastActivity(7, line);
  tOCB* target = nullptr;
  int32_t error = OpenObjDesc(cb, &cursor, &target, kDescLinked | kDescNoDirectory, nullptr);
  if (error == 0 && target->objType == kObjEF) error = 1008;
  char name[64] = {0};
  ParseStr(cli, nullptr, &cursor, name, "", 63);
  tSource source;
  if (error == 0) error = FindSourceFile(cb, name, RequestedOptions("+B", plus, minus) != 0, &source);
  if (error == 0) {
    error = mode == 1 ? Update(target, &source)
                      : Upload(cb, target, &source, name, RequestedOptions("+E", plus, minus) != 0);
  }
  BatchClose(&target);
  if (error != 0) BatchError(cb, line, error);
  return error;
}

uint32_t Big32(const std::string& data, size_t at) {
  return uint32_t(uint8_t(data[at])) << 24 | uint32_t(uint8_t(data[at + 1])) << 16 |
         uint32_t(uint8_t(data[at + 2])) << 8 | uint8_t(data[at + 3]);
}

// A body stream: records of a 16-bit part number (big-endian), two ignored bytes, a 32-bit
// length (big-endian) and the part's bytes, for the body, style and editor data. Every record is
// checked before any part is replaced.
int32_t LoadBodyStreams(tOCB* target, const std::string& data) {
  struct tPiece {
    int16_t part;
    size_t at, length;
  };
  std::vector<tPiece> pieces;
  for (size_t at = 0; at < data.size();) {
    if (data.size() - at < kStreamHeadSize) return kBadSource;
    const int16_t part = int16_t(uint8_t(data[at]) << 8 | uint8_t(data[at + 1]));
    const uint32_t length = Big32(data, at + 4);
    at += kStreamHeadSize;
    if ((part != kPartBody && part != kPartStyle && part != kPartDocEd) || length == 0 ||
        length > data.size() - at)
      return kBadSource;
    pieces.push_back({part, at, length});
    at += length;
  }
  for (const tPiece& piece : pieces) {
    const int32_t error =
        WriteDocPart(target, piece.part, reinterpret_cast<const uint8_t*>(data.data()) + piece.at,
                     int32_t(piece.length), false);
    if (error != 0) return error;
  }
  return 0;
}

// A history stream: 76-byte records of a check value (the record's CRC, low byte first) and the
// 74-byte record.
// A record whose check value is wrong is left out: it would take a slot of the history without
// its bytes.
int32_t LoadHistory(tOCB* target, const std::string& data) {
  constexpr size_t kRecord = 2 + kHistorySize;
  if (data.size() % kRecord != 0) return kBadSource;
  int32_t error = LoadObjData(target);
  for (size_t at = 0; error == 0 && at < data.size(); at += kRecord) {
    const uint16_t check = uint16_t(uint8_t(data[at]) << 8 | uint8_t(data[at + 1]));
    if (CalcCRC(data.data() + at + 2, kHistorySize, 0) != check) continue;
    tHistory record;
    std::memcpy(record.bytes, data.data() + at + 2, kHistorySize);
    error = AppendHistBytes(target, record);
  }
  return error;
}

}  // namespace

int32_t PutSourceFile(tRemAdminCB* cb, tOCB* target, int16_t part, const char* name,
                      bool exportFolder, bool streams, bool append) {
  if (target->objType < 0 || target->objType >= kObjTypeCount ||
      !ObjHasProp(uint32_t(target->objType), kPropDocument))
    return kBatchRefused;
  tSource source;
  int32_t error = FindSourceFile(cb, name, exportFolder, &source);
  std::string data;
  if (error == 0) error = SourceData(&source, &data);
  if (error != 0) return error;
  return PutSourceBytes(target, part, data, streams, append);
}

int32_t PutSourceBytes(tOCB* target, int16_t part, const std::string& data, bool streams,
                       bool append) {
  if (part == kPartHis) return LoadHistory(target, data);
  if (streams) return LoadBodyStreams(target, data);
  return WriteDocPart(target, kPartBody, reinterpret_cast<const uint8_t*>(data.data()),
                      int32_t(data.size()), append);
}

int32_t doUpload(tCliCB* cli, char* args, char*) { return Fill(cli, args, 2); }
int32_t doUpdate(tCliCB* cli, char* args, char*) { return Fill(cli, args, 1); }
