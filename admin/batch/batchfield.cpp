// Field access: PUT, DELFLD, GET and COPYFLD read and change single fields of a store object:
// the fields of its forms data, those of its item record in the parent container, and the
// special numbers that stand for parts of the object (names, body, subject, window, header
// values). GET prints fields as PUT takes them ("number[.index] type value"), so that its output
// fed to PUT stores the same values.
#include <strings.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "admin/batch/batch.h"
#include "admin/cli/cli.h"
#include "admin/cli/cliparse.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "seams/server/engineseam.h"
#include "base/text/zqkeyword.h"
#include "base/text/zqstring.h"
#include "base/text/zqtranslate.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/report/errortext.h"
#include "postoffice/report/report.h"
#include "store/dispname/dispname.h"
#include "store/access/aclrec.h"
#include "store/docedit/docedit.h"
#include "store/forms/formproc.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/names/stuffname.h"
#include "store/object/objclose.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/formdata.h"
#include "store/record/objtypes.h"
#include "store/record/storeenv.h"
#include "store/schema/schema.h"

namespace {

constexpr int32_t kNotFound = 1081;
constexpr int32_t kBadIndex = 1020;
constexpr int32_t kUnresolved = 1003;
constexpr int32_t kNoScript = 1007;
constexpr int32_t kWrongType = 1011;
constexpr int32_t kNotContainer = 1014;
constexpr int32_t kWrongKind = 1017;
constexpr int32_t kNotEmpty = 1022;
constexpr int32_t kDescFlags = kDescLinked | kDescProperties;
constexpr int32_t kValueMax = 300;

// Option letters (bit n for letter 'A' + n).
constexpr uint32_t Letter(char c) { return 1u << (c - 'A'); }

bool IsDoc(const tOCB* ocb) {
  return ocb->objType >= 0 && ocb->objType < kObjTypeCount &&
         ObjHasProp(uint32_t(ocb->objType), kPropDocument);
}
bool IsContainerObj(const tOCB* ocb) {
  return ocb->objType >= 0 && ocb->objType < kObjTypeCount &&
         ObjHasProp(uint32_t(ocb->objType), kPropContainer);
}

void MarkChanged(tOCB* ocb) {
  if (ocb->objType == kObjACL) {
    ocb->ofr->aclDirty |= 1;
  } else {
    ocb->ofr->dirty |= 1;
  }
}

// Fields 1217 and 1256 of a user-information form (form word 125) are passwords.
bool Restricted(const tOCB* ocb, int32_t field) {
  return (field == 1217 || field == 1256) && ocb->ofr != nullptr && IsDoc(ocb) &&
         ocb->ofr->Doc()->U16(228) == 125;
}

// A text value as PUT reads it back: quoted, with backslashes, quotes and line breaks escaped.
std::string QuoteText(const uint8_t* bytes, size_t length) {
  std::string out = "\"";
  for (size_t i = 0; i < length; ++i) {
    const char c = char(bytes[i]);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += ' '; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// Translates stored text (the object's character set) for the script's output.
std::string ForOutput(tRemAdminCB* cb, const tOCB* ocb, const uint8_t* bytes, size_t length) {
  uint16_t source = StoreCharset();
  if (ocb != nullptr && IsDoc(ocb) && ocb->ofr->Doc()->Charset() != 0)
    source = ocb->ofr->Doc()->Charset();
  const uint16_t target = cb->scriptCharset != 0 ? cb->scriptCharset : source;
  if (length > 255) length = 255;
  if (source == target) return std::string(reinterpret_cast<const char*>(bytes), length);
  uint8_t in[256], out[256];
  in[0] = uint8_t(length);
  std::memcpy(in + 1, bytes, length);
  (void)ZQTranslate(out, target, 255, in, source);
  return std::string(reinterpret_cast<const char*>(out + 1), out[0]);
}

// A field value (type word and data) as GET prints it; false for a type it does not print.
bool ValueText(tRemAdminCB* cb, const tOCB* ocb, const std::vector<uint8_t>& value,
               int32_t* type, std::string* text, int32_t dateMode = 0) {
  if (value.size() < 2) return false;
  *type = int32_t(ZQGetBE16(value.data()));
  const uint8_t* data = value.data() + 2;
  const size_t size = value.size() - 2;
  char number[32];
  switch (*type) {
    case kFVString: {
      size_t n = size > 0 ? data[0] : 0;
      if (n + 1 > size) n = size > 0 ? size - 1 : 0;
      const std::string shown = ForOutput(cb, ocb, data + 1, n);
      *text = QuoteText(reinterpret_cast<const uint8_t*>(shown.data()), shown.size());
      return true;
    }
    case kFVCheckBox:
    case kFVShort:
      if (size < 2) return false;
      std::snprintf(number, sizeof number, "%d", int(int16_t(ZQGetBE16(data))));
      *text = number;
      return true;
    case kFVLong:
      if (size < 4) return false;
      if (dateMode != 0) {
        *text = FieldBufDataToStr(kFVLong, data, uint32_t(size), dateMode);
        return true;
      }
      std::snprintf(number, sizeof number, "%ld", long(int32_t(ZQGetBE32(data))));
      *text = number;
      return true;
    case kFVTextBlock:
    case kFVText107:
    case kFVRaw: {
      const std::string shown = ForOutput(cb, ocb, data, size < kValueMax ? size : kValueMax);
      *text = QuoteText(reinterpret_cast<const uint8_t*>(shown.data()), shown.size());
      return true;
    }
    default:
      return false;
  }
}

// The bytes of a document part in memory.
const uint8_t* PartBytes(tOCB* ocb, int16_t part, int32_t* length) {
  *length = 0;
  if (LoadObjData(ocb) != 0) return nullptr;
  const tDocHeader* header = ocb->ofr->Doc();
  const int64_t at = DocOffset(*header, part, 0);
  const int64_t size = DocPartLength(*header, part);
  const uint8_t* bytes = smBytes(&ocb->ofr->data);
  if (bytes == nullptr || at < 0 || size < 0 || at + size > ocb->ofr->data.length) return nullptr;
  *length = int32_t(size);
  return bytes + at;
}

}  // namespace

// Replaces a byte part (or appends to it) in pieces an update request carries.
int32_t WriteDocPart(tOCB* ocb, int16_t part, const uint8_t* text, int32_t length, bool append) {
  if (!IsDoc(ocb)) return kWrongKind;
  int32_t error = LoadObjData(ocb);
  if (error == 0 && !append) error = DeleteObjData(ocb, part);
  int32_t size = 0;
  if (error == 0 && PartBytes(ocb, part, &size) == nullptr) error = kWrongKind;
  constexpr int32_t kPiece = 512;
  for (int32_t done = 0; error == 0 && done < length; done += kPiece) {
    const int32_t n = length - done < kPiece ? length - done : kPiece;
    uint8_t request[kReplyRecordSize] = {0};
    ZQPutLE16(request + 2, uint16_t(part));
    ZQPutLE32(request + 6, uint32_t(size + done));
    ZQPutLE16(request + 10, uint16_t(n));
    std::memcpy(request + 12, text + done, size_t(n));
    error = InsertDoc(request, ocb);
  }
  return error;
}

namespace {

int32_t WriteSubject(tOCB* ocb, const uint8_t* subject) {
  if (!IsDoc(ocb)) return kWrongKind;
  uint8_t request[kReplyRecordSize] = {0};
  ZQPutLE16(request + 2, 9);
  const uint8_t n = subject[0] > 81 ? 81 : subject[0];
  request[12] = n;
  std::memcpy(request + 13, subject + 1, n);
  return UpdateDoc(request, ocb);
}

// Resolves a name for a name part: the directory's single match, or with "-V" the name as written.
int32_t ResolveName(const uint8_t* text, bool asWritten, uint16_t nameClass, tNameID* name) {
  tClientRec entry{};
  tODRCB cursor;
  InitODRCB(&cursor);
  int32_t match = kMatchNone;
  const int32_t error = FindName(text, &match, &entry, &cursor, kODStandard);
  ODAbort(&cursor);
  if (error == 0 && match == kMatchSingle) {
    CRtoNameID(entry, name);
    return 0;
  }
  if (!asWritten) return kUnresolved;
  char plain[256];
  PtoCstrcpy(plain, text);
  MakeNameID(plain, nameClass, name);
  return 0;
}

int32_t NameCount(tOCB* ocb, int32_t part) {
  const tDocHeader* header = ocb->ofr->Doc();
  switch (part) {
    case kPartTo: return int32_t(header->ToCount());
    case kPartCc: return int32_t(header->CcCount());
    case kPartBcc: return int32_t(header->BccCount());
    default: break;
  }
  int32_t count = 0;
  tNameID name;
  while (count < 32767 && StuffName(ocb, part, count, &name, kNameRead, nullptr) == 0) ++count;
  return count;
}

// A header value of the special numbers 900-904 and 8120-8301 (value already read).
int32_t HeaderValue(tOCB* ocb, int32_t field, int32_t type, int32_t value) {
  const bool doc = IsDoc(ocb);
  const bool container = IsContainerObj(ocb);
  if (field >= 8300) {
    if (!container) return kNotContainer;
    tDirHeader* header = ocb->ofr->Dir();
    if (field == 8300) {
      if (type != kFVShort || value < -1 || value > 1) return kWrongType;
      header->SetS16(0, int16_t(value));
    } else {
      if (type != kFVShort && type != kFVLong) return kWrongType;
      for (int32_t at = 12; at <= 20; at += 2)
        if (header->U16(size_t(at)) != 0) return kNotEmpty;
      header->SetU32(678, uint32_t(value < 0 ? 0 : value > 328 ? 328 : value));
    }
    MarkChanged(ocb);
    return 0;
  }
  if (field >= 900 && field <= 904) {
    if (!doc && !container) return kWrongKind;
    const size_t rect = doc ? 234 : 550;
    uint8_t* bytes = doc ? ocb->ofr->Doc()->bytes : ocb->ofr->Dir()->bytes;
    if (field == 900) {
      bytes[rect + 8] = uint8_t(value);  // the low byte of the word after the rectangle
    } else {
      ZQPutLE16(bytes + rect + size_t(2 * (field - 901)), uint16_t(value));
    }
    MarkChanged(ocb);
    return 0;
  }
  if (!doc) return kWrongKind;
  tDocHeader* header = ocb->ofr->Doc();
  switch (field) {
    case 8120:
      if (type != kFVShort) return kWrongKind;
      header->SetCharset(uint16_t(value));
      break;
    case 8126: header->SetU32(6, uint32_t(value)); break;
    case 8140: header->SetU16(262, uint16_t((header->U16(262) & ~0x00E0u) | ((value & 7) << 5))); break;
    case 8141: header->SetU16(262, uint16_t((header->U16(262) & ~0x001Cu) | ((value & 7) << 2))); break;
    default: break;  // 8124, 8135: only marked changed
  }
  MarkChanged(ocb);
  return 0;
}

bool IsHeaderNumber(int32_t field) {
  return (field >= 900 && field <= 904) || field == 8120 || field == 8124 || field == 8126 ||
         field == 8135 || field == 8140 || field == 8141 || field == 8300 || field == 8301;
}

// The administrator's client ID, 0 when unknown.
int32_t AdminClientID() {
  const uint8_t* id =
      BatchServices().adminUserID != nullptr ? BatchServices().adminUserID() : nullptr;
  if (id == nullptr || id[0] == 0) return 0;
  tClientRec admin{};
  int32_t match = kMatchNone;
  if (FindUser(id, &match, &admin, 0) != 0 || match != kMatchSingle) return 0;
  return admin.cid;
}

struct tPutLine {
  tRemAdminCB* cb;
  tOCB* ocb;
  bool remove;
  uint32_t plus = 0, minus = 0;
  bool adminObject = false;  // the descriptor named the administrator's own entry
};

// Field 29 of a permissions form, its access list: PUT "29 index name rights" gives the named
// client the rights (its entry wherever it is, else a new entry at the index, so that EXPORT's
// member lines make the list again); DELFLD "29 index" removes that entry, index -1 every entry.
int32_t PutAccessEntry(tPutLine* line, char** cursor) {
  tRemAdminCB* cb = line->cb;
  tOCB* ocb = line->ocb;
  int32_t index = RemParseInt(cb, cursor, 0, -32767, 32767);
  uint8_t text[256] = {0};
  uint32_t rights = 0;
  if (!line->remove) {
    RemParseEscapedPStr(cb, cursor, text, 200);
    rights = uint32_t(RemParseLong(cb, cursor, 0, 0, 0));
  }
  if (CliParamError(cb->cli) != 0) return 0;
  if (ocb->objType != kObjACL || ocb->ofr == nullptr) return kWrongKind;
  _OFR* record = ocb->ofr;
  if (line->remove) {
    if (index < -1) return kBadIndex;
    if (index != -1) return StuffACLRec(record, &index, nullptr, kMungeDelete);
    for (int32_t n = record->Dir()->ACLCount(); n > 0; --n) {
      int32_t at = n - 1;
      const int32_t error = StuffACLRec(record, &at, nullptr, kMungeDelete);
      if (error != 0) return error;
    }
    return 0;
  }
  const std::string name(reinterpret_cast<const char*>(text + 1), text[0]);
  tClientRec client{};
  int32_t match = kMatchNone;
  const int32_t error = ResolveBatchName(name.c_str(), &client, &match);
  if (error != 0) return error;
  if (match != kMatchSingle) return kUnresolved;
  for (int32_t at = 0; at < int32_t(record->Dir()->ACLCount()); ++at) {
    int32_t found = at;
    tACLRec entry;
    const int32_t read = StuffACLRec(record, &found, &entry, kMungeRead);
    if (read != 0) return read;
    if (entry.IsGroup() || entry.cid != client.cid) continue;
    entry.rights = rights;
    return StuffACLRec(record, &found, &entry, kMungeOverwrite);
  }
  tACLRec entry;
  entry.cid = client.cid;
  entry.rights = rights;
  return StuffACLRec(record, &index, &entry, kMungeInsert);
}

// The special numbers of PUT and DELFLD: 0, an error, or -1 when the number is no special one.
int32_t PutSpecial(tPutLine* line, int32_t field, int32_t index, char** cursor) {
  tRemAdminCB* cb = line->cb;
  tOCB* ocb = line->ocb;
  if (field == 29) return PutAccessEntry(line, cursor);
  if (field == kPartTo || field == kPartCc || field == kPartBcc || field == 34) {
    // The entry's index is a word of its own: "4 0 name" as GET prints it.
    index = RemParseInt(cb, cursor, 0, -32767, 32767);
    uint8_t text[256] = {0};
    if (!line->remove) RemParseEscapedPStr(cb, cursor, text, 200);
    if (CliParamError(cb->cli) != 0) return 0;
    if (!IsDoc(ocb)) return kWrongKind;
    tNameID name;
    if (line->remove) {
      if (index != -1) return StuffName(ocb, field, index, &name, kNameDelete, nullptr);
      if (field == 34) return 0;  // no entry count is kept for it
      for (int32_t n = NameCount(ocb, field); n > 0; --n) {
        const int32_t error = StuffName(ocb, field, n - 1, &name, kNameDelete, nullptr);
        if (error != 0) return error;
      }
      return 0;
    }
    const int32_t error =
        ResolveName(text, RequestedOptions("-V", line->plus, line->minus) != 0, 1, &name);
    if (error != 0) return error;
    return StuffName(ocb, field, index, &name, kNameInsert, nullptr);
  }
  if (field == kPartBody) {
    uint8_t text[256];
    RemParseEscapedPStr(cb, cursor, text, 255, ocb);
    uint32_t plus = 0, minus = 0;
    (void)RemParseOptions(cursor, &plus, &minus, 0);
    line->plus |= plus;
    line->minus |= minus;
    const bool append = (line->plus & Letter('A')) != 0;
    if ((line->plus & (Letter('F') | Letter('B') | Letter('S'))) != 0) {
      const std::string name(reinterpret_cast<const char*>(text + 1), text[0]);
      return PutSourceFile(cb, ocb, kPartBody, name.c_str(), (line->plus & Letter('B')) != 0,
                           (line->plus & Letter('S')) != 0, append);
    }
    if (text[0] == 0) {
      text[0] = 1;
      text[1] = '\r';
    }
    return WriteDocPart(ocb, kPartBody, text + 1, text[0], append);
  }
  if (field == 9) {
    uint8_t text[256];
    RemParseEscapedPStr(cb, cursor, text, 81, ocb);
    return WriteSubject(ocb, text);
  }
  if (field == 8) {
    // The sender: a name of the directory, or with "-V" the name as written.
    if (line->remove) return 0;
    uint8_t text[256];
    RemParseEscapedPStr(cb, cursor, text, 200);
    if (CliParamError(cb->cli) != 0) return 0;
    if (!IsDoc(ocb)) return kWrongKind;
    tNameID name;
    const int32_t error =
        ResolveName(text, RequestedOptions("-V", line->plus, line->minus) != 0, 13, &name);
    if (error != 0) return error;
    uint8_t* header = ocb->ofr->Doc()->bytes;
    std::memcpy(header + 10, name.bytes, kClassicNameSize);
    std::memcpy(header + kDocFromExtensionAt, name.bytes + kClassicNameSize,
                kNameRecordSize - kClassicNameSize);
    MarkChanged(ocb);
    return 0;
  }
  if (field == kPartHis) {
    // History records come only from a source file.
    if (line->remove) return 0;
    uint8_t name[256];
    RemParsePStr(cb, cursor, name, 200);
    uint32_t plus = 0, minus = 0;
    (void)RemParseOptions(cursor, &plus, &minus, 0);
    line->plus |= plus;
    line->minus |= minus;
    if (CliParamError(cb->cli) != 0) return 0;
    const std::string text(reinterpret_cast<const char*>(name + 1), name[0]);
    return PutSourceFile(cb, ocb, kPartHis, text.c_str(), (line->plus & Letter('B')) != 0, true,
                         false);
  }
  if (IsHeaderNumber(field)) {
    int32_t type = kFVShort;
    if (field == 8120 || field >= 8300) type = RemParseLong(cb, cursor, 0, 0, 32767);
    const int32_t value = RemParseLong(cb, cursor, 0, 0, 0);
    if (CliParamError(cb->cli) != 0) return 0;
    if (field == 8120 && type != kFVShort) return kWrongKind;
    return HeaderValue(ocb, field, type, value);
  }
  return -1;
}

// Reads a "-S" list of four-digit hexadecimal groups: a count n and 2n values, 2n + 1 16-bit
// big-endian words. False when the text does not hold that many groups.
bool HexShorts(const uint8_t* text, std::vector<uint8_t>* out) {
  std::vector<uint16_t> words;
  int32_t digits = 0;
  uint16_t word = 0;
  for (int32_t i = 1; i <= text[0]; ++i) {
    const char c = char(text[i]);
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) continue;
    word = uint16_t(word << 4 | v);
    if (++digits == 4) {
      words.push_back(word);
      digits = 0;
      word = 0;
    }
  }
  if (words.empty()) return false;
  const size_t wanted = size_t(words[0]) * 2 + 1;
  if (words.size() < wanted) return false;
  out->clear();
  for (size_t i = 0; i < wanted; ++i) {
    out->push_back(uint8_t(words[i] >> 8));
    out->push_back(uint8_t(words[i] & 0xFF));
  }
  return true;
}

// A type-14 value: a signed 32-bit number, or an unsigned one up to 4294967295 (EXPORT and GET
// write dates, seconds since 1904, that way).
uint32_t ParseValue32(tRemAdminCB* cb, char** cursor) {
  if (!TokensRemain(*cursor)) {
    CliSetParamError(cb->cli, kCliParamBad);
    return 0;
  }
  char token[32] = {0};
  ParseStr(cb->cli, nullptr, cursor, token, "", 31);
  char* end = nullptr;
  const long long number = std::strtoll(token, &end, 10);
  if (end == token || *end != '\0' || number < INT32_MIN || number > (long long)UINT32_MAX) {
    CliSetParamError(cb->cli, kCliParamBad);
    return 0;
  }
  return uint32_t(number);
}

// One ordinary field of PUT: its type and value read and stored. 0, an error, or 1 for the
// "Bad type" line (the PUT ends without an error code).
int32_t PutField(tPutLine* line, int32_t field, int32_t index, char** cursor) {
  tRemAdminCB* cb = line->cb;
  tOCB* ocb = line->ocb;
  const int32_t type = RemParseLong(cb, cursor, 0, 0, 32767);
  std::vector<uint8_t> value = {uint8_t(type >> 8), uint8_t(type & 0xFF)};
  bool appendable = false;
  switch (type) {
    case kFVString:
    case kFVTextBlock:
    case kFVText107:
    case kFVRaw: {
      uint8_t text[256];
      RemParseEscapedPStr(cb, cursor, text, 255, type == kFVRaw ? nullptr : ocb);
      uint32_t plus = 0, minus = 0;
      (void)RemParseOptions(cursor, &plus, &minus, 0);
      line->plus |= plus;
      line->minus |= minus;
      appendable = true;
      if (type == kFVString) {
        value.insert(value.end(), text, text + text[0] + 1);
      } else if (type == kFVRaw && (line->minus & Letter('S')) != 0) {
        std::vector<uint8_t> words;
        if (!HexShorts(text, &words)) return kWrongType;
        value.insert(value.end(), words.begin(), words.end());
      } else {
        value.insert(value.end(), text + 1, text + 1 + text[0]);
        if (type == kFVRaw && (line->plus & Letter('N')) != 0) value.push_back(0);
      }
      break;
    }
    case kFVCheckBox:
    case kFVShort: {
      const int32_t number = RemParseLong(cb, cursor, 0, -32767, 32767);
      value.push_back(uint8_t(uint16_t(number) >> 8));
      value.push_back(uint8_t(number & 0xFF));
      break;
    }
    case kFVLong: {
      uint32_t number = 0;
      if ((line->plus & Letter('D')) != 0) {
        // A date as GET +D prints it: "year/month/day  hour:minute:second".
        uint8_t date[256];
        RemParsePStr(cb, cursor, date, 255);
        char text[256];
        PtoCstrcpy(text, date);
        number = RemStringToZQTime(text);
      } else {
        number = ParseValue32(cb, cursor);
      }
      for (int shift = 24; shift >= 0; shift -= 8) value.push_back(uint8_t(number >> shift));
      break;
    }
    default:
      BatchPrintf(cb, "Put: Field %d, Bad type\r", int(field));
      return 1;
  }
  if (CliParamError(cb->cli) != 0) return 0;
  if (Restricted(ocb, field) && cb->level < kLevelFull && line->adminObject) return 0;
  const bool append = appendable && (line->plus & Letter('A')) != 0;
  if (append) {
    std::vector<uint8_t> old;
    const int32_t error = GetFormRec(ocb, uint16_t(field), 0, &old);
    if (error != 0) return error;
    if (old.size() < 2 || ZQGetBE16(old.data()) != uint16_t(type)) return kWrongType;
    if (type != kFVString || index != 0) {
      if (index != 0 && GetFormRec(ocb, uint16_t(field), index, &old) != 0) old.resize(2);
    }
    if (type == kFVString) {
      const size_t room = 255 - (old.size() > 2 ? old[2] : 0);
      const size_t n = value[2] < room ? value[2] : room;
      if (old.size() < 3) old.push_back(0);
      old.insert(old.end(), value.begin() + 3, value.begin() + 3 + long(n));
      old[2] = uint8_t(old[2] + n);
    } else {
      old.insert(old.end(), value.begin() + 2, value.end());
    }
    value.swap(old);
  }
  // A column of the parent's list goes into the item record.
  tOCB* parent = ocb->parent;
  if (parent != nullptr && ocb->itemIndex >= 0 && parent->ofr != nullptr &&
      InListSchema(parent, uint16_t(field), kSchemaListColumn) != 0 &&
      (type == kFVString || type == kFVShort || type == kFVLong)) {
    tItemRec item;
    int32_t error = ReadItem(*parent->ofr, uint32_t(ocb->itemIndex), &item);
    if (error == 0) {
      if (type == kFVString) {
        error = SetItemField(&item, uint16_t(field), value.data() + 2, int16_t(type));
      } else if (type == kFVShort) {
        const int16_t number = int16_t(ZQGetBE16(value.data() + 2));
        error = SetItemField(&item, uint16_t(field), &number, int16_t(type));
      } else {
        const int32_t number = int32_t(ZQGetBE32(value.data() + 2));
        error = SetItemField(&item, uint16_t(field), &number, int16_t(type));
      }
    }
    if (error == 0) error = WriteItem(*parent->ofr, uint32_t(ocb->itemIndex), &item);
    return error;
  }
  return PutFormRec(ocb, uint16_t(field), index, value.data(), int32_t(value.size()));
}

// Closes the object: 0, or what its close failed with (a form's close action applying it).
int32_t CloseThisObject(tRemAdminCB* cb, tOCB** ocb) {
  const int32_t error = *ocb != nullptr ? CloseObj(*ocb, kCloseListNone) : 0;
  *ocb = nullptr;
  cb->rules = 0;
  return error;
}

void ReportError(tRemAdminCB* cb, const char* command, const char* args, int32_t error) {
  Str255 text = {0};
  QVSErrorToString(int(error), text);
  BatchPrintf(cb, "%s %s\r   Error: %d (%#s)\r\r", command, args, int(error), text);
}

int32_t PutDel(tCliCB* cli, char* args, bool remove) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  char shown[32];
  std::snprintf(shown, sizeof shown, "%s", args);
  SetLastActivity(remove ? 10 : 8, shown);
  const std::string original = args;
  char* cursor = args;
  tPutLine line{cb, nullptr, remove};
  (void)RemParseOptions(&cursor, &line.plus, &line.minus, 1);
  const bool local = (line.plus & Letter('L')) != 0;
  int32_t error = 0;
  if (local) {
    if (cb->script == nullptr) error = kNoScript;
    line.ocb = cb->script;
  } else {
    int32_t clientID = 0;
    error = OpenObjDesc(cb, &cursor, &line.ocb, kDescFlags, &clientID);
    line.adminObject = clientID != 0 && clientID == AdminClientID();
  }
  bool changed = false;
  while (error == 0 && TokensRemain(cursor)) {
    int32_t index = 0;
    const int32_t field = RemParseFieldID(cb, &cursor, &index, 0);
    int32_t special = PutSpecial(&line, field, index, &cursor);
    if (special >= 0) {
      error = special;
      changed = true;
      continue;
    }
    if (remove) {
      if (Restricted(line.ocb, field) && cb->level < kLevelFull) continue;
      error = DelFormRec(line.ocb, uint16_t(field), index);
      if (error == kNotFound) error = 0;
      changed = true;
      continue;
    }
    const int32_t put = PutField(&line, field, index, &cursor);
    if (put == 1) break;
    error = put;
    changed = true;
  }
  if (error == 0 && changed && line.ocb != nullptr) MarkChanged(line.ocb);
  if (!local) {
    // A form applied at its close (a user's, the system profile) reports what it refused.
    const int32_t closed = CloseThisObject(cb, &line.ocb);
    if (error == 0) error = closed;
  }
  if (error != 0) ReportError(cb, remove ? "DELFLD" : "PUT", original.c_str(), error);
  return error;
}

// Prints a special part for GET: 0, or -1 when the number is no special one.
// An access-list entry's client as GET prints it: 0, or the directory's error (1081 for a group
// entry or a client no longer in the directory).
int32_t AccessEntryName(tOCB* ocb, int32_t at, uint8_t* text) {
  tACLRec entry;
  int32_t error = StuffACLRec(ocb->ofr, &at, &entry, kMungeRead);
  if (error != 0) return error;
  if (entry.IsGroup()) return kNotFound;
  tClientRec client{};
  int32_t match = kMatchNone;
  error = FindCID(entry.cid, &match, &client, 0);
  if (error != 0) return error;
  if (match != kMatchSingle) return kNotFound;
  if (text != nullptr) FormatName(client, text, 200);
  return 0;
}

int32_t GetSpecial(tRemAdminCB* cb, tOCB* ocb, int32_t field, int32_t index, bool single) {
  if (field == kPartTo || field == kPartCc || field == kPartBcc || field == 29) {
    const bool access = field == 29;
    if (access && (ocb->objType != kObjACL || ocb->ofr == nullptr)) return 0;
    const int32_t count = access ? int32_t(ocb->ofr->Dir()->ACLCount()) : NameCount(ocb, field);
    const auto print = [&](int32_t at) {
      uint8_t text[256] = {0};
      if (access) {
        const int32_t error = AccessEntryName(ocb, at, text);
        if (error != 0) return error;
      } else {
        tNameID name;
        const int32_t error = StuffName(ocb, field, at, &name, kNameRead, nullptr);
        if (error != 0) return error;
        MakeExtName(ocb, name, text, 200, 0);
      }
      const std::string shown = ForOutput(cb, nullptr, text + 1, text[0]);
      BatchPrintf(cb, "%d %d %s ", int(field), int(at),
                  QuoteText(reinterpret_cast<const uint8_t*>(shown.data()), shown.size()).c_str());
      return int32_t(0);
    };
    if (index == -1 && !single) {
      for (int32_t at = 0; at < count; ++at) {
        // Group entries name no client: the list goes on after them.
        if (access && AccessEntryName(ocb, at, nullptr) != 0) continue;
        BatchPrintf(cb, "\r");
        if (print(at) != 0) break;
      }
      return 0;
    }
    if (index < 0 || index >= count) {
      if (cb->repeatFormField == 0)
        BatchPrintf(cb, "\rError: Index %d out of range (0-%d) for field %d\r", int(index),
                    int(count - 1), int(field));
      return 0;
    }
    const int32_t error = print(index);
    if (error != 0) BatchPrintf(cb, "\rError %d retrieving %d %d\r", int(error), int(field), int(index));
    return 0;
  }
  if (field == kPartBody) {
    int32_t length = 0;
    const uint8_t* body = IsDoc(ocb) ? PartBytes(ocb, kPartBody, &length) : nullptr;
    for (int32_t at = 0; body != nullptr && at < length;) {
      int32_t end = at;
      while (end < length && end - at < 99 && body[end] != '\r' && body[end] != '\n') ++end;
      if (end < length && end - at < 99) ++end;  // the line end belongs to the line
      const std::string piece = ForOutput(cb, ocb, body + at, size_t(end - at));
      char escaped[200];
      CopyWithEscapes(escaped, piece.c_str(), int(sizeof escaped - 1));
      BatchPrintf(cb, " %d %s\r", int(field), escaped);
      at = end;
    }
    return 0;
  }
  if (field == 9) {
    if (!IsDoc(ocb)) return 0;
    const uint8_t* subject = ocb->ofr->Doc()->Subject();
    const std::string shown = ForOutput(cb, ocb, subject + 1, subject[0]);
    BatchPrintf(cb, "%d %s ", int(field),
                QuoteText(reinterpret_cast<const uint8_t*>(shown.data()), shown.size()).c_str());
    return 0;
  }
  return -1;
}

}  // namespace

int32_t doGetFlds(tRemAdminCB* cb, char** cursor, bool single) {
  int32_t dateMode = 0;
  if (!single) {
    char* last = LastArg(*cursor);
    if (last != nullptr && (std::strncmp(last, "+D", 2) == 0 || std::strncmp(last, "+d", 2) == 0)) {
      dateMode = last[1] == 'D' ? 2 : 1;
      *last = '\0';
    }
  }
  tOCB* ocb = nullptr;
  int32_t error = OpenObjDesc(cb, cursor, &ocb, kDescFlags, nullptr);
  while (error == 0 && TokensRemain(*cursor)) {
    int32_t index = 0;
    const int32_t field = RemParseFieldID(cb, cursor, &index, 0);
    if (single && (index == -1 || cb->repeatFormField != 0)) index = cb->repeatCount;
    if (GetSpecial(cb, ocb, field, index, single) >= 0) {
      if (single) break;
      continue;
    }
    if (Restricted(ocb, field) && cb->level < kLevelFull) {
      if (single) break;
      continue;
    }
    std::vector<uint8_t> value;
    error = GetFormRec(ocb, uint16_t(field), index, &value);
    if (error == kNotFound) {
      error = 0;
      if (single) break;
      continue;
    }
    if (error != 0) break;
    int32_t type = 0;
    std::string text;
    if (ValueText(cb, ocb, value, &type, &text, dateMode)) {
      if (index != 0) {
        BatchPrintf(cb, "%d.%d %d %s ", int(field), int(index), int(type), text.c_str());
      } else {
        BatchPrintf(cb, "%d %d %s ", int(field), int(type), text.c_str());
      }
    }
    if (single) break;
  }
  BatchPrintf(cb, "\r");
  (void)CloseThisObject(cb, &ocb);
  return error;
}

namespace {

// GET of one field with its output captured (at most room characters) instead of printed.
int32_t CaptureSingleGet(tRemAdminCB* cb, char** cursor, std::string* text, int32_t room) {
  tQVMsgCB capture;
  capture.suppressed = 1;
  std::vector<char> captured(size_t(room) + 1, '\0');
  MsgCapture(&capture, 1, captured.data(), room + 1);
  tQVMsgCB* output = cb->output;
  cb->output = &capture;
  const int32_t error = doGetFlds(cb, cursor, true);
  cb->output = output;
  *text = captured.data();
  return error;
}

}  // namespace

int32_t GetSingleFormFieldData(tRemAdminCB* cb, char** cursor, char* out, int32_t max) {
  out[0] = '\0';
  std::string text;
  const int32_t error = CaptureSingleGet(cb, cursor, &text, 400);
  if (error != 0) return error;
  if (text.size() <= 1) return kBatchNotFound;
  text.resize(text.size() - 2);
  // "number[.index] [type] value": the value is what follows the number (and the type of a
  // form field).
  std::vector<char> work(text.begin(), text.end());
  work.push_back('\0');
  char* at = work.data();
  const char* number = nexttoken(&at, 0);
  if (std::strtol(number, nullptr, 10) >= 1000) (void)nexttoken(&at, 0);
  while (*at == ' ') ++at;
  std::string value = at;
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    const std::string inner = value.substr(1, value.size() - 2);
    std::vector<char> plain(inner.size() + 1);
    SubstituteEscapes(plain.data(), inner.c_str(), int(plain.size() - 1));
    value = plain.data();
  }
  std::snprintf(out, size_t(max) + 1, "%s", value.c_str());
  return 0;
}

int32_t doPut(tCliCB* cli, char* args, char*) { return PutDel(cli, args, false); }
int32_t doDelete(tCliCB* cli, char* args, char*) { return PutDel(cli, args, true); }

int32_t doGet(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  char shown[32];
  std::snprintf(shown, sizeof shown, "%s", args);
  SetLastActivity(9, shown);
  const std::string original = args;
  char* cursor = args;
  const int32_t error = doGetFlds(cb, &cursor, false);
  if (error != 0) ReportError(cb, "GET", original.c_str(), error);
  return error;
}

// ASSIGN source Field number type | ASSIGN source FormField descriptor number type: the value of
// the source (Repeat or a variable) written as PUT writes it, into the script's own document or
// the object the descriptor names.
int32_t doPutOfLocalData(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  SetLastActivity(14, "ASSIGN");
  char* cursor = args;
  char source[kVarNameMax + 1];
  ParseStr(cli, nullptr, &cursor, source, "", kVarNameMax);
  char value[kVarTextMax + 1];
  if (strcasecmp(source, "Repeat") == 0) {
    std::snprintf(value, sizeof value, "%ld", long(cb->repeatCount + 1));
  } else if (GetLocalVariable(cb, source, value, kVarTextMax) != 0) {
    BatchPrintf(cb, "Assign:Error accessing variable '%s'\r", source);
    return kWrongType;
  }
  char target[32];
  ParseStr(cli, nullptr, &cursor, target, "", 31);
  const bool local = strcasecmp(target, "Field") == 0;
  if (!local && strcasecmp(target, "FormField") != 0) {
    BatchPrintf(cb, "Assign:Error accessing target '%s'\r", target);
    return kWrongType;
  }
  std::string line = cursor;
  line += " " + QuoteText(reinterpret_cast<const uint8_t*>(value), std::strlen(value));
  if (local) line += " +L";
  std::vector<char> put(line.begin(), line.end());
  put.push_back('\0');
  return PutDel(cli, put.data(), false);
}

// COPYFLD source field target | COPYFLD source field +L: GET of the one field captured, then run
// as PUT on the target.
int32_t doCopyField(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  SetLastActivity(11, "COPYFLD");
  const std::string original = args;
  char* cursor = args;
  uint32_t plus = 0, minus = 0;
  (void)RemParseOptions(&cursor, &plus, &minus, 1);
  // GET reads the source descriptor and field; what follows is the target.
  std::string text;
  const int32_t error = CaptureSingleGet(cb, &cursor, &text, 255);
  if (error != 0) {
    ReportError(cb, "COPYFLD", original.c_str(), error);
    return error;
  }
  if (text.size() <= 1) return 0;
  text.resize(text.size() - 2);  // the blank and the line end
  std::string put = std::string(cursor) + " " + text;
  if ((plus & Letter('L')) != 0) put += " +L";
  std::vector<char> putLine(put.begin(), put.end());
  putLine.push_back('\0');
  return PutDel(cli, putLine.data(), false);
}
