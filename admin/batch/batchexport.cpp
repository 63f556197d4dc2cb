// EXPORT: a container tree (or one document) written out as an import script of the batch
// language that builds it again elsewhere (SETBASE, SETRELATIVE, NEW, PUT, UPLOAD and COMPILE
// lines), with attachments that carry the documents' bodies, histories and files. The script goes
// out as a message of its own to the run's sender or to a named target.
//
// Every stored value the script repeats is written escaped inside its quotes (line ends as
// backslash r and n, quotes and backslashes with a backslash in front), so that a value never
// ends its line or becomes a command when the script runs.
#include <cstdio>
#include <cstring>
#include <string>

#include "admin/batch/batch.h"
#include "admin/cli/cli.h"
#include "admin/cli/cliparse.h"
#include "base/crypto/zqcrc.h"
#include "base/text/zqstring.h"
#include "base/time/zqtime.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/dir/odstore.h"
#include "poadmin/permforms/permforms.h"
#include "store/access/aclrec.h"
#include "store/copy/copydoc.h"
#include "store/dispname/dispname.h"
#include "store/docs/attach.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/names/stuffname.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/qvtree/qvtree.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/formdata.h"
#include "store/record/objtypes.h"
#include "task/zqtask.h"

namespace {

// One bit for each option letter, set in doExport: +N, -V, -C, +P, +E and +H in this order. The
// two "No" bits switch off what is otherwise written.
constexpr uint32_t kOptNew = 1, kOptNoSnapshot = 2, kOptNoDocuments = 4, kOptMembers = 8,
                   kOptRules = 16, kOptHistory = 32;
// A "Put Previous" line is sent off before an item that would take the collected items over this
// length. An item longer than this still goes out, on a line of its own.
constexpr int32_t kLinePieces = 200;
// Longest path that BuildRelPath accepts. Four names of 63 characters with their colons make 255
// and fit; five make 319 and do not.
constexpr int32_t kPathRoom = 300;
constexpr uint16_t kRulesKind = 29;
// Texts of more than 195 bytes (this less 60) are split into pieces by ExportFormData.
constexpr int32_t kTextPiece = 255;

// The state of one export, handed through the tree walk as the caller pointer, so that the folder
// and file callbacks see the same options and folder names.
struct tExport {
  tRemAdminCB* cb = nullptr;
  uint32_t options = 0;
  int32_t maxDepth = 1;
  // Filled in by ExpFolderProc on entering a folder; a sibling overwrites the name at its level.
  // The extra element makes kTreeStackSize itself a valid index.
  std::string names[kTreeStackSize + 1];  // the folder name of each level
};


// Turns a string with a leading length byte into a std::string; the length byte is not part of the
// result.
std::string PText(const uint8_t* text) {
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

std::string Escaped(const std::string& text) { return ScriptEscaped(text.data(), text.size()); }
std::string Quote(const std::string& text) { return "\"" + Escaped(text) + "\""; }

// The text goes through "%s" because stored names may hold percent signs, which must not be read
// as formats. It lands wherever cb->output points, which is the export message while ExportObject
// runs.
void Out(tExport* e, const std::string& text) { BatchPrintf(e->cb, "%s", text.c_str()); }

// Leaves a mark in the script at the place of the error and counts it. One counted error is enough
// for doExport to withhold the script from the named target.
void ExportErrorProc(tExport* e) {
  Out(e, "\rERROR encountered during script creation. Verify correctness.\r");
  ++e->cb->exportErrors;
}

// The names of the levels below the exported object down to `depth`, joined with ":", and the
// item's name after them when given; false when it does not fit.
bool BuildRelPath(const tExport* e, int32_t depth, const std::string* item, std::string* out,
                  size_t room = kPathRoom) {
  // With names[2] "Sales" and names[3] "East", depth 3 gives "Sales:East" and depth 1 gives an
  // empty path. Each name is cut to 63 characters before it is joined.
  out->clear();
  // Level 1 is the exported object itself: paths start below it.
  for (int32_t level = 2; level <= depth && level <= kTreeStackSize; ++level) {
    if (!out->empty()) *out += ':';
    *out += e->names[level].substr(0, 63);
  }
  // The item comes last and is cut in the same way; with an empty folder path it stands alone,
  // without a colon in front.
  if (item != nullptr) {
    if (!out->empty()) *out += ':';
    *out += item->substr(0, 63);
  }
  return out->size() <= room;
}

// The buffer has room for the length byte and the 63 characters asked for.
std::string ItemName(const tItemRec& item) {
  uint8_t name[64] = {0};
  return PText(GetItemDataStr(item, 8010, name, 63));
}
std::string ItemSubject(const tItemRec& item) {
  uint8_t subject[82] = {0};
  return PText(GetItemDataStr(item, 9, subject, 81));
}

// Stored numbers have their high byte first and are put together byte by byte, so the machine's
// byte order and alignment do not matter.
uint16_t Big16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Big32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The bytes of a document part (loaded into memory), or empty.
std::string Part(tOCB* document, int16_t part) {
  // The part can only be read once the document is in memory. A failure looks the same to the
  // caller as an empty part.
  if (GetIntoSM(document) != 0) return {};
  const tDocHeader* header = document->ofr->Doc();
  if (header == nullptr) return {};
  const int64_t at = DocOffset(*header, part, 0);
  const int64_t size = DocPartLength(*header, part);
  // Offset and length come from the stored header, so both are checked against the loaded size
  // before anything is copied. An offset of 100 with a length of 50 in 140 loaded bytes gives an
  // empty result.
  const uint8_t* bytes = smBytes(&document->ofr->data);
  if (bytes == nullptr || at < 0 || size <= 0 || at + size > int64_t(document->ofr->data.length))
    return {};
  return std::string(reinterpret_cast<const char*>(bytes + at), size_t(size));
}

// A new attachment of the export message holding the bytes, named by the base name and the
// run's counter; its name, or empty on failure (counted).
std::string StreamAttachment(tExport* e, const std::string& bytes) {
  tRemAdminCB* cb = e->cb;
  char name[32];
  // Twenty characters of the base name, up to ten digits and the end byte fit into the 32 bytes.
  // The counter moves on even when attaching fails, so a number is not used twice within one
  // export.
  std::snprintf(name, sizeof name, "%.20s%u", cb->attachBase, unsigned(cb->attachCounter++));
  tOCB* message = cb->exportMsg.message;
  const int32_t error = message == nullptr ? 1007 : AttachBytes(message, name, bytes, nullptr);
  // The caller tests for the empty name and then leaves out the script line that would refer to
  // the attachment.
  if (error != 0) {
    ExportErrorProc(e);
    return {};
  }
  return name;
}

}  // namespace

// One form-data value as script text: texts quoted and escaped, numbers in decimal (dates in the
// date mode), anything else "?".
std::string FieldBufDataToStr(uint16_t type, const uint8_t* data, uint32_t length,
                              int32_t dateMode) {
  char text[64];
  switch (type) {
    case 0: {
      // The length byte is held to the bytes really present: with length 5 and a length byte of 9,
      // four characters are taken. An empty value gives an empty quoted text.
      const uint32_t n = length > 0 ? std::min<uint32_t>(data[0], length - 1) : 0;
      return Quote(std::string(reinterpret_cast<const char*>(data + 1), n));
    }
    case 107:
      return Escaped(std::string(reinterpret_cast<const char*>(data), length)) + "\"";
    case 6:
    case 7:
      // A value too short for its type is written as 0, so that the line keeps its field, type and
      // value.
      if (length < 2) return "0";
      std::snprintf(text, sizeof text, "%d", int(int16_t(Big16(data))));
      return text;
    case 14: {
      if (length < 4) return "0";
      const uint32_t value = Big32(data);
      // Both calls in this file pass mode 0, so exported dates appear as plain seconds and not in
      // this form.
      if (dateMode == 1 || dateMode == 2) {
        ZQDateTimeRec date{};
        ZQSecondsToDate(value, &date);
        std::snprintf(text, sizeof text, "\"%04u/%02u/%02u  %02u:%02u:%02u\"", unsigned(date.year),
                      unsigned(date.month), unsigned(date.day), unsigned(date.hour),
                      unsigned(date.minute), unsigned(date.second));
        return text;
      }
      // Only the small negative values are written with a sign: 0xFFFFFFFF becomes -1 and
      // 0xFFFFFFE0 becomes -32, while 0xFFFFFFDF is written as 4294967263.
      const int32_t signedValue = int32_t(value);
      if (signedValue >= -32 && signedValue <= -1) {
        std::snprintf(text, sizeof text, "%d", int(signedValue));
      } else {
        std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value));
      }
      return text;
    }
    default:
      return "?";
  }
}

namespace {

// The document filter of SETEXPORTFILTERS: true when the item is left out.
bool FilterItemOut(const tRemAdminCB* cb, const tItemRec& item) {
  // A limit of 0 is not tested, and the limits themselves are inside the range: an item modified
  // exactly at modifiedFrom or modifiedTo stays in.
  if (cb->modifiedFrom != 0 && item.Modified() < cb->modifiedFrom) return true;
  if (cb->modifiedTo != 0 && item.Modified() > cb->modifiedTo) return true;
  if (cb->threadFirst != 0 && int32_t(item.OriginSiteID()) != cb->threadFirst) return true;
  if (cb->threadSecond != 0 && int32_t(item.KindWord()) != cb->threadSecond) return true;
  return false;
}

// The form data of the document as PUT items on "Put Previous" lines of about 200 characters.
void ExportFormData(tExport* e, tOCB* document) {
  // Works on a copy of the part, so the pointers into it stay valid while the script is being
  // written.
  const std::string form = Part(document, kPartForm);
  const uint8_t* at = reinterpret_cast<const uint8_t*>(form.data());
  size_t left = form.size();
  std::string line;
  const auto flush = [&] {
    if (!line.empty()) Out(e, "\rPut Previous" + line);
    line.clear();
  };
  // Collects items for one line. An item marked "own" gets a line to itself, with a flush before
  // and after it; the pieces with +A or +N are written that way, so the option shares its line
  // with no other item.
  const auto item = [&](const std::string& text, bool own) {
    if (own || (!line.empty() && line.size() + text.size() > size_t(kLinePieces))) flush();
    line += text;
    if (own) flush();
  };
  while (left > 0) {
    tURecHeader header;
    const uint32_t headerLength = CopyURecHeader(at, left, &header);
    // A header that cannot be read ends the walk; the fields read up to then are still written by
    // the last flush.
    if (headerLength == 0) break;
    const uint32_t length = GetURecLen(header);
    // The value must hold its 2-byte type and lie within what is left. This keeps the type read
    // and the subtraction from left at the end of the loop within bounds.
    if (length < 2 || headerLength + length > left) break;
    const uint16_t field = GetURecID(header);
    const int32_t index = GetUIndex(header);
    const uint8_t* value = at + headerLength;
    const uint16_t type = Big16(value);
    const uint8_t* data = value + 2;
    const uint32_t size = length - 2;
    char head[48];
    // Gives for instance " 1000.0 7 " for field 1000, index 0 and type 7; the value follows
    // directly.
    std::snprintf(head, sizeof head, " %u.%ld %u ", unsigned(field), long(index), unsigned(type));
    // A text of 250 bytes goes out as pieces of 120, 120 and 10, the second and third with +A. The
    // split is made before escaping, so an escape sequence is never cut in two.
    if (type == 0 && size > 0 && data[0] > kTextPiece - 60) {
      // A long text in pieces, each quoted by itself; the later ones appended.
      const std::string text(reinterpret_cast<const char*>(data + 1),
                             std::min<uint32_t>(data[0], size - 1));
      for (size_t piece = 0; piece < text.size(); piece += 120)
        item(head + Quote(text.substr(piece, 120)) + (piece > 0 ? " +A" : ""), true);
    } else if (type == 122) {
      // Raw bytes up to the first NUL, written as an escaped text.
      const size_t n = strnlen(reinterpret_cast<const char*>(data), size);
      const std::string bytes(reinterpret_cast<const char*>(data), n);
      // Fields whose number ends in 12 or 13 get +N, and only on the last piece.
      const bool nul = field % 100 == 12 || field % 100 == 13;
      // The test for piece 0 makes empty data still write one empty text. With 240 bytes the piece
      // at 120 is already the last, so no empty third piece follows.
      for (size_t piece = 0; piece < bytes.size() || piece == 0; piece += 120) {
        const bool last = piece + 120 >= bytes.size();
        item(head + Quote(bytes.substr(piece, 120)) + (piece > 0 ? " +A" : "") +
                 (last && nul ? " +N" : ""),
             true);
        if (last) break;
      }
    } else {
      item(head + FieldBufDataToStr(type, data, size, 0), false);
    }
    at += headerLength + length;
    left -= headerLength + length;
  }
  // Writes the short items still waiting; without it the last line would be lost.
  flush();
}

// The names of a part as PUT lines.
void ExportNames(tExport* e, tOCB* document, int16_t part) {
  // The caller must have opened the document and checked its header, which is used here without a
  // test.
  const tDocHeader* header = document->ofr->Doc();
  const int32_t count = DocNameCount(*header, part);
  for (int32_t i = 0; i < count; ++i) {
    tNameID name;
    // A name that cannot be read is left out, and the others keep their own index in the script.
    if (StuffNameMsg(document, part, i, name.bytes, kNameRead) != 0) continue;
    uint8_t text[256] = {0};
    MakeExtName(document, name, text, 200, 0);
    char head[32];
    std::snprintf(head, sizeof head, " %d %ld ", int(part), long(i));
    Out(e, "\rPut Previous" + std::string(head) + Quote(PText(text)) + " -V");
  }
}

// The body stream: each non-empty part of body, style and editor data with its 8-byte head.
std::string BodyStream(tOCB* document) {
  std::string stream;
  for (const int16_t part : {int16_t(kPartBody), int16_t(kPartStyle), int16_t(kPartDocEd)}) {
    const std::string bytes = Part(document, part);
    if (bytes.empty()) continue;  // the reader refuses a part of length 0
    const uint32_t n = uint32_t(bytes.size());
    // The head holds the part number in two bytes, two zero bytes and the length in four, high
    // byte first. A part of 300 bytes has the length bytes 00 00 01 2C.
    const char head[8] = {char(part >> 8), char(part), 0, 0, char(n >> 24), char(n >> 16),
                          char(n >> 8), char(n)};
    stream.append(head, 8);
    stream += bytes;
  }
  return stream;
}

// The history stream: each 74-byte record after its check value (big-endian, as the reader takes
// it).
std::string HistoryStream(tOCB* document) {
  const std::string records = Part(document, kPartHis);
  std::string stream;
  // Only whole records are taken. From 200 bytes come two records of 74, each with 2 bytes of
  // check value in front, so the stream has 152 bytes and the remaining 52 are dropped.
  for (size_t at = 0; at + kHistorySize <= records.size(); at += kHistorySize) {
    const uint16_t crc = CalcCRC(records.data() + at, kHistorySize, 0);
    stream += char(crc >> 8);
    stream += char(crc);
    stream.append(records, at, kHistorySize);
  }
  return stream;
}

// Writes one item: its NEW line first, then content and properties. Those later lines say
// "Previous" and so mean the item just created, which is why NEW must come before them. The result
// is 0 even after an error, which is counted and reported at the end instead.
int ExpFileProc(int32_t depth, tOCB* container, tItemRec* item, void* caller, uint32_t) {
  tExport* e = static_cast<tExport*>(caller);
  tRemAdminCB* cb = e->cb;
  const bool rules = container->ofr->Dir() != nullptr &&
                     container->ofr->Dir()->Subtype() == kRulesKind;
  // Items in a rules container follow their own conditions: they need +E, and the depth, -C and
  // the export filters do not apply to them.
  if (rules) {
    if ((e->options & kOptRules) == 0 || item->SiteID() == 3) return 0;
  } else if ((e->options & kOptNoDocuments) != 0 || depth > e->maxDepth ||
             FilterItemOut(cb, *item)) {
    return 0;
  }
  if ((item->Flags() & 0x0011) != 0) return 0;
  const uint16_t type = item->ObjType();
  char text[160];
  std::snprintf(text, sizeof text, "\r// Reference: %ld:%ld", long(item->UID()),
                long(item->SiteID()));
  Out(e, text);
  static const struct {
    uint16_t type;
    const char* word;
  } kWords[] = {{kObjConfItem, "ConfItem "}, {kObjMessage, "Message "}, {kObjForm, "Form "},
                {kObjFormDoc, "FormDoc "},   {kObjDocument, "Document "}, {kObjPermS, "PermS "},
                {kObjTempS, "TempS "}};
  const char* word = nullptr;
  for (const auto& w : kWords)
    if (w.type == type) word = w.word;
  // QVF items have no word in the table because they are written by their own branch below; other
  // types without a word are not created.
  if (word == nullptr && type != kObjQVF) return 0;
  const std::string name = ItemName(*item);
  Out(e, "\rNew Relative \"\" " + Quote(name) + " " + Quote(ItemSubject(*item)) + " ");
  int32_t error = 0;
  if (type == kObjQVF) {
    std::snprintf(text, sizeof text, "QVF %d %d %d%s%s", int(item->IconID()), int(item->IconH()),
                  int(item->IconV()), (item->Flags() & 0x0004) != 0 ? " +P-U" : " -U",
                  rules ? "+X" : "");
    Out(e, text);
    tOLink link;
    MakeOLink(item->Link(), kObjQVF, &link);
    std::string data;
    error = ReadStoredFile(link, &data);
    // Only what follows the stored file's own header is uploaded. A file shorter than the header
    // is left as it is.
    if (error == 0 && data.size() >= kFileObjHeaderSize) data.erase(0, kFileObjHeaderSize);
    // A read error attaches nothing and is reported at the end of the function; a failure to
    // attach has already been counted by StreamAttachment.
    const std::string stream = error == 0 ? StreamAttachment(e, data) : std::string();
    if (!stream.empty()) Out(e, "\rUpload Previous " + Quote(stream));
  } else {
    tOLink link;
    MakeOLink(item->Link(), type, &link);
    // Starts as null so that the close at the end of this branch can tell whether there is
    // anything to close.
    tOCB* document = nullptr;
    error = ObjOpen(&link, &document, 3, 0, 0);
    if (error == 0) error = GetIntoSM(document);
    const tDocHeader* header = error == 0 ? document->ofr->Doc() : nullptr;
    if (error == 0 && header == nullptr) error = 1017;
    if (error == 0) {
      const uint16_t flags = item->Flags(), flags2 = item->Flags2();
      std::string option = (flags & 0x0004) != 0 ? " +P-U" : " -U";
      if ((flags2 & 0x0008) != 0) option += "+M";
      if ((flags & 0x8000) != 0) option += "+O";
      static const char* const kTop[] = {"", "-L", "+L", "+T"};
      // The top four bits of the second flag word choose the option: 0x2000 gives 2 and so "+L".
      // Values other than 1 to 3 add nothing.
      if ((flags2 >> 12) >= 1 && (flags2 >> 12) <= 3) option += kTop[flags2 >> 12];
      // For messages only: +R when bit 0x0008 is clear, +S when it and 0x0020 are both set, and
      // nothing when it alone is set.
      if (type == kObjMessage) option += (flags & 0x0008) == 0 ? "+R" : (flags & 0x0020) ? "+S" : "";
      if (rules) option += "+X";
      std::snprintf(text, sizeof text, "%s%d %d %d %d %ld", word, int(item->IconID()),
                    int(item->IconH()), int(item->IconV()), int(header->FormID()),
                    long(int32_t(item->KindWord())));
      Out(e, text + option);
      // Two 3-bit numbers are taken out of the document flags. Flags of 0x4C give 2 for field 8140
      // (bits 5 to 7) and 3 for field 8141 (bits 2 to 4).
      const uint16_t docFlags = item->DocFlags();
      std::snprintf(text, sizeof text, "\rPut Previous %d %d %d %d %d %d %d", 8120, 7,
                    int(header->Charset()), 8140, int((docFlags >> 5) & 7), 8141,
                    int((docFlags >> 2) & 7));
      std::string line = text;
      if (header->U32(6) != 0) {
        std::snprintf(text, sizeof text, " %d %lu", 8126, static_cast<unsigned long>(header->U32(6)));
        line += text;
      }
      Out(e, line + " 9 " + Quote(PText(header->Subject())));
      if (type == kObjMessage || type == kObjConfItem || type == kObjForm) {
        tNameID sender;
        // A sender that cannot be read leaves the line out and does not count as an error.
        if (StuffNameMsg(document, kPartFrom, 0, sender.bytes, kNameRead) == 0) {
          uint8_t from[256] = {0};
          MakeExtName(document, sender, from, 200, 0);
          Out(e, "\rPut Previous 8 " + Quote(PText(from)) + " -V");
        }
      }
      for (const int16_t part : {int16_t(kPartFwd), int16_t(kPartTo), int16_t(kPartCc),
                                 int16_t(kPartBcc)})
        ExportNames(e, document, part);
      ExportFormData(e, document);
      const std::string body = BodyStream(document);
      // The line names the attachment holding the stream, so it is written only when the stream
      // has content and the attachment was really made.
      if (!body.empty()) {
        const std::string stream = StreamAttachment(e, body);
        if (!stream.empty()) Out(e, "\rPut Previous 6 " + stream + " +FS");
      }
      if ((e->options & kOptHistory) != 0) {
        const std::string history = HistoryStream(document);
        if (!history.empty()) {
          const std::string stream = StreamAttachment(e, history);
          if (!stream.empty()) Out(e, "\rPut Previous 21 " + stream + " +FS");
        }
      }
      for (int32_t i = 0; error == 0 && i < int32_t(header->AttachCount()); ++i) {
        int32_t number = i;
        tAttachFound found;
        // An attachment that cannot be looked up is passed over, while one of an unsuitable type
        // just below ends the loop with an error.
        if (GetAttachFID(document, &number, nullptr, &found, nullptr) != 0) continue;
        if (!ObjHasProp(found.link.type, kPropFileData) && found.link.type != kObjText) {
          error = 1017;
          break;
        }
        int32_t position = -1;
        // The attachment is copied into the export message itself, so that the file travels with
        // the script and the UPLOAD line can refer to it by name.
        error = CopyComponent(document, cb->exportMsg.message, kPartAtt, i, kPartAtt, &position);
        bool embedded = false;
        if (error == 0 && found.editorData != 0) {
          // The copy loses the embedded mark; UPLOAD +E sets it again.
          tAttachment record;
          if (StuffAttach(cb->exportMsg.message, &position, &record, kAttRead) == 0) {
            record.SetAttachFlags(uint16_t(record.AttachFlags() & ~1u));
            (void)StuffAttach(cb->exportMsg.message, &position, &record, kAttReplace);
          }
          embedded = true;
        }
        if (error == 0)
          Out(e, "\rUpload Previous " + Quote(PText(found.displayName)) + (embedded ? " +E" : ""));
      }
    }
    if (document != nullptr) (void)CloseObj(document, kCloseListNone);
  }
  // The item's own soft fields, and its modification date.
  const uint8_t* soft = item->SoftData();
  int32_t remaining = int32_t(item->ClientLength() + item->ServerLength());
  // Lengths adding up to more than the item's buffer can hold are not followed; the item is then
  // written without its soft fields.
  if (remaining > int32_t(kItemBufferSize - kItemFixedSize)) remaining = 0;
  while (remaining > 0) {
    uint16_t field = 0;
    uint32_t length = 0;
    const uint8_t* value = nullptr;
    const uint8_t* next = GetNextFormRec(soft, &remaining, &field, &length, &value);
    if (next == nullptr) break;
    // A value shorter than its 2-byte type cannot be written and is skipped, but the walk goes on
    // with the next field.
    if (length >= 2) {
      std::snprintf(text, sizeof text, "\rPut Properties Previous %u %u ", unsigned(field),
                    unsigned(Big16(value)));
      Out(e, text + FieldBufDataToStr(Big16(value), value + 2, length - 2, 0));
    }
    soft = next;
  }
  // Written even when the document could not be opened, because the date comes from the
  // container's item and not from the document.
  std::snprintf(text, sizeof text, "\rPut Properties Previous 1018 14 %lu\r",
                static_cast<unsigned long>(item->Modified()));
  Out(e, text);
  if (error != 0) {
    ExportErrorProc(e);
    std::string path;
    // The error text belongs in the reply and not in the script, so the output is switched for
    // these lines and then put back.
    const tQVMsgCB* saved = cb->output;
    cb->output = &cb->reply;
    if (BuildRelPath(e, depth, &name, &path)) {
      BatchPrintf(cb, "Export: Error %d accessing \"%s\"\r", int(error), path.c_str());
    } else {
      BatchPrintf(cb, "Export: Error %d \r", int(error));
    }
    cb->output = const_cast<tQVMsgCB*>(saved);
  }
  return 0;
}

// A conference's permission settings, and with +P the members of its access list.
void ExportPermissions(tExport* e, tOCB* conference, const std::string& name) {
  tACLFormFields f;
  // The settings are read from the conference's header and written as groups of field, type and
  // value, all on one line.
  ACLFieldsFromHeader(*conference->ofr->Dir(), &f);
  char text[256];
  std::snprintf(text, sizeof text,
                " %d %d %d %d %d %ld %d %d %ld %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d",
                1012, 7, int(f.word564), 1006, 14, long(f.sizeLimit), 1004, 14, long(f.expiry),
                2008, 7, int(f.openSetting), 1000, 6, int(f.bit7), 1002, 6, int(f.bit6), 1001, 6,
                int(f.bit1), 1007, 7, int(f.overSize), 2009, 7, int(f.replySetting));
  Out(e, "\rPut Permissions Relative " + Quote(name) + text + "\r");
  if ((e->options & kOptMembers) == 0) return;
  const int32_t count = conference->ofr->Dir()->ACLCount();
  for (int32_t i = 0; i < count; ++i) {
    int32_t index = i;
    tACLRec entry;
    // Groups and entries that cannot be read are left out.
    if (StuffACLRec(conference->ofr, &index, &entry, kMungeRead) != 0 || entry.IsGroup()) continue;
    tClientRec member{};
    int32_t match = kMatchNone;
    // The access record gives a client ID only, and the script needs a name, so a member is
    // written only when the directory has exactly one entry for the ID.
    if (FindCID(entry.cid, &match, &member, 0) != 0 || match != kMatchSingle) continue;
    uint8_t shown[256] = {0};
    FormatName(member, shown, 200);
    std::snprintf(text, sizeof text, " 29 %ld ", long(i));
    Out(e, "Put Permissions Relative " + Quote(name) + text + Quote(PText(shown)) + " " +
               std::to_string(static_cast<unsigned long>(entry.rights)) + "\r");
  }
}

// A SNAPSHOT of the folder into the script; an error is counted.
void Snapshot(tExport* e, tOCB* folder) {
  // The folder is named by its volume and directory ID, so no path has to be built or quoted. The
  // line is a local array because the command takes its arguments as writable text.
  char line[128];
  std::snprintf(line, sizeof line, "Relative ByFID %d %ld ", int(folder->ofr->link.link.volume),
                long(folder->ofr->link.link.dirID));
  char result[kCliResultSize] = {0};
  if (doSnapshot(e->cb->cli, line, result) != 0) ExportErrorProc(e);
}

// Called on entering and on leaving a container. On entering it creates the container, stores its
// name for the paths of the levels below and moves the script into it; on leaving it moves the
// script back to the parent.
int ExpFolderProc(int32_t depth, int32_t entering, tOCB* container, tOCB*, tItemRec* item,
                  void* caller, uint32_t) {
  tExport* e = static_cast<tExport*>(caller);
  tRemAdminCB* cb = e->cb;
  const tDirHeader* dir = container->ofr->Dir();
  // A rules container gets no NEW line of its own, only a COMPILE once its items have been
  // written. It returns before the depth test and before its name is stored.
  if (dir != nullptr && dir->Subtype() == kRulesKind) {
    if (!entering) Out(e, "\rCompile Relative \"\"\r");
    return 0;
  }
  // Without +R the limit is 1, so entering a folder at depth 2 already counts as an error and
  // leaves a note in the script.
  if (entering && depth > e->maxDepth) {
    char text[64];
    std::snprintf(text, sizeof text, "Max depth (%d) exceeded.\r", int(e->maxDepth));
    Out(e, text);
    ExportErrorProc(e);
    return 1;
  }
  if (BatchServices().holdForBackup != nullptr) BatchServices().holdForBackup(" BA-Export");
  std::string path;
  // Leaving depth 3 sets the path back to names[2]; leaving depth 1 sets it to the empty path, the
  // base itself.
  if (!entering) {
    if (depth >= 1 && BuildRelPath(e, depth - 1, nullptr, &path))
      Out(e, "\r\rSetRelative FromBase Path " + Quote(path) + "\r");
    return 0;
  }
  GiveUpCPU();
  const std::string name = item != nullptr ? ItemName(*item) : std::string();
  // The exported container itself is created only with +N; otherwise its contents go straight into
  // the import base. Containers below it get their own NEW line either way.
  if (item != nullptr && (depth > 1 || (e->options & kOptNew) != 0)) {
    const uint16_t type = item->ObjType();
    if (type == kObjEF) return 1;
    if (type != 0 && BuildRelPath(e, depth - 1, nullptr, &path)) {
      const char* word = type == kObjConf ? "Conference " : type == kObjFolder ? "Folder "
                         : type == kObjChat ? "Chat " : "UNKNOWN ";
      char numbers[96];
      std::snprintf(numbers, sizeof numbers, "%d %d %d", int(item->IconID()), int(item->IconH()),
                    int(item->IconV()));
      // The path first moves to the parent, since NEW creates relative to it. The lines that
      // follow with "Previous" rely on this container being the last thing created.
      std::string line = "\r\rSetRelative FromBase Path " + Quote(path) + "\rNew Relative \"\" " +
                         Quote(name) + " " + Quote(ItemSubject(*item)) + " " + word + numbers;
      if (item->KindWord() != 0) line += " " + std::to_string(long(int32_t(item->KindWord())));
      line += (item->Flags() & 0x0004) != 0 ? " +P" : " ";
      if ((item->Flags() & 0x8000) != 0) line += "+O";
      Out(e, line);
      if (dir != nullptr && int32_t(dir->ItemWidth()) > 0)
        Out(e, "\rPut Previous 8301 14 " + std::to_string(long(dir->ItemWidth())));
      if (type == kObjConf && dir != nullptr) ExportPermissions(e, container, name);
      // Paths leave out level 1, so once the top container has been created the base must move
      // into it, or its contents would land beside it.
      if (depth == 1) Out(e, "\rSetBase FromBase Path " + Quote(name));
    }
  }
  // Must come before the next BuildRelPath, whose path ends with this name, and before any child
  // is visited.
  if (depth >= 0 && depth <= kTreeStackSize) e->names[depth] = name;
  // Moving into the container is needed only if a snapshot or documents may follow. One of the two
  // options alone still writes the line; both together leave it out.
  const uint32_t skipBoth = kOptNoSnapshot | kOptNoDocuments;
  if ((e->options & skipBoth) != skipBoth && BuildRelPath(e, depth, nullptr, &path))
    Out(e, "\rSetRelative FromBase Path " + Quote(path) + "\r");
  if ((e->options & kOptNoSnapshot) == 0 && dir != nullptr) Snapshot(e, container);
  Out(e, "\r");
  (void)cb;
  return 0;
}

// The script head and the walk.
int32_t ExportObject(tExport* e, tOCB* object, const char* importDescriptor) {
  Out(e, std::string("// This script was generated by ") + GetProductText(nullptr) + "\r");
  Out(e, "\r// Prior to submitting this script to Batch Admin, please do the following:"
         "\r// - Replace <ObjDesc> in the first statement of the \"Import Script\""
         "\r//   with the location to which you want to import."
         "\r// - Verify the names used in the creation of new conferences, calendars,"
         "\r//   gateways, groups, and mail lists are unique to your system."
         "\r// - Ensure the version of the server that will be executing this script"
         "\r//   is 8.0 or higher.\rExit 8000\r"
         "\r// * * * * * * * * * *  Import Script * * * * * * * * * *");
  // Without +B this is the <ObjDesc> mark that the text above asks the user to replace; with +B it
  // is the import descriptor from the command line.
  Out(e, std::string("\r\rSetBase ") + importDescriptor + "\r");
  // Containers are walked with both callbacks, a document is written by calling the file callback
  // directly, and anything else is refused.
  if (ObjHasProp(uint32_t(object->objType), kPropContainer)) {
    // Without a parent only the container's link is known: its item keeps type 0, so that +N
    // writes no nameless NEW line (nor a SetBase into it) and the tree goes into the base itself.
    tItemRec item;
    if (object->parent != nullptr) {
      item = object->parent->item;
    } else {
      item.SetLink(object->ofr->link.link);
    }
    tTreeStack stack;
    return QVTreeWalk(&stack, object, object->parent, &item, ExpFolderProc, ExpFileProc, e,
                      e->options);
  }
  if (object->parent != nullptr && ObjHasProp(uint32_t(object->objType), kPropDocument)) {
    Out(e, "\r\rSetRelative FromBase Path \"\"\r\r");
    tItemRec item = object->parent->item;
    // Depth 1 is within the smallest maxDepth, so the depth test lets the document through; -C and
    // the export filters still apply to it.
    return ExpFileProc(1, object->parent, &item, e, e->options);
  }
  uint8_t name[64] = {0};
  std::memcpy(name, object->ofr->link.link.name, size_t(object->ofr->link.link.name[0]) + 1);
  // The reason goes to the reply. The output is put back before ExportErrorProc, so that its mark
  // still goes into the script.
  tQVMsgCB* saved = e->cb->output;
  e->cb->output = &e->cb->reply;
  BatchPrintf(e->cb, "Export: %#s can not be exported.\r", name);
  e->cb->output = saved;
  ExportErrorProc(e);
  return -1;
}

// The line as given, with the password after "+B" lines' target masked.
std::string MaskedLine(const char* args, const char* password) {
  std::string line = args;
  // An empty password is left alone: an empty search text is found at every position, and the loop
  // would not end.
  if (password != nullptr && password[0] != '\0') {
    for (size_t at = line.find(password); at != std::string::npos; at = line.find(password, at))
      line.replace(at, std::strlen(password), std::string(std::strlen(password), '*'));
  }
  return line;
}

// Resolves the target as the only addressee of the export message; 0 when it is done.
int32_t AddressTarget(tRemAdminCB* cb, const char* target) {
  // Only a single match is accepted. In the other cases the reason is printed and -1 returned,
  // which doExport tells apart from the positive error of a failed readdressing.
  int32_t match = kMatchNone;
  tClientRec entry{};
  const int32_t error = ResolveBatchName(target, &entry, &match);
  if (error != 0) {
    BatchPrintf(cb, "EXPORT target validation error %d for \"%s\".\r", int(error), target);
  } else if (match == kMatchNone) {
    BatchPrintf(cb, "EXPORT target \"%s\" not found.\r", target);
  } else if (match != kMatchSingle) {
    BatchPrintf(cb, "EXPORT target \"%s\" not unique.\r", target);
  } else {
    tNameID addressee;
    CRtoNameID(entry, &addressee);
    return RedirectMessage(&cb->exportMsg, addressee);
  }
  BatchPrintf(cb, "The script generated by Export was NOT sent to \"%s\".\r", target);
  return -1;
}

}  // namespace

// EXPORT descriptor [target] [options]; EXPORT descriptor target password descriptor +B...
int32_t doExport(tCliCB* cli, char* args, char*) {
  // Prepares the export message, opens the object, writes the script into the message and then
  // sends or destroys it. Failures are told in the reply and counted in exportErrors; the returned
  // value is 0 throughout.
  tRemAdminCB* cb = RemCB(cli);
  if (cb->script == nullptr) {
    BatchPrintf(cb, "EXPORT is only supported from a message format.\r");
    return 0;
  }
  if (!BatchCommandStart(cb)) return 0;
  SetLastActivity(14, "EXPORT");
  // Kept before parsing starts, because the parsers work on args itself and the messages below
  // show the line as it was given.
  const std::string given = args;
  char* cursor = args;
  uint32_t plus = 0, minus = 0;
  (void)RemParseOptions(&cursor, &plus, &minus, 1);
  // Both counters belong to one command: attachment names start again at 1, and errors of an
  // earlier EXPORT do not hold back this one.
  cb->exportErrors = 0;
  cb->attachCounter = 1;
  PrepareExportMessage(cb);
  // Shared way out once the message has been prepared. It does not close the exported object, so a
  // caller that has opened it must do that itself.
  const auto fail = [&] {
    BatchPrintf(cb, "EXPORT failed ! (See previous %ld errors)\r", long(cb->exportErrors));
    DestroyMsg(&cb->exportMsg);
    cb->output = &cb->reply;
    return 0;
  };
  // The new message is saved once and opened again, so that its attachments have a document on
  // disk to be recorded in.
  bool made = ChkMakeMsg(&cb->exportMsg) && cb->exportMsg.message != nullptr &&
              FlushMsgBody(&cb->exportMsg) == 0;
  if (made) {
    // The link is copied first, because the message object can no longer be asked for it after the
    // close.
    tOLink link = cb->exportMsg.link;
    made = CloseObj(cb->exportMsg.message, kCloseListNone) == 0;
    // Cleared at once, so that a failed close or open leaves no pointer to a closed object for
    // DestroyMsg to find.
    cb->exportMsg.message = nullptr;
    if (made) made = ObjOpen(&link, &cb->exportMsg.message, 3, 0, 0) == 0;
  }
  if (!made) {
    ++cb->exportErrors;
    BatchPrintf(cb, "EXPORT message creation error.\r");
    return fail();
  }
  tOCB* object = nullptr;
  // Reads the descriptor and leaves the cursor behind it, where the target is parsed later.
  int32_t error = OpenObjDesc(cb, &cursor, &object, kDescLinked | kDescNoDirectory, nullptr);
  if (error != 0) {
    BatchPrintf(cb, "Export: %s can not be exported.\r", given.c_str());
    DestroyMsg(&cb->exportMsg);
    return 0;
  }
  // Both marks of the run now stand on the exported object, and they are not put back when the
  // command ends.
  BookMarkThisObject(&cb->baseMark, object);
  cb->relativeMark = cb->baseMark;
  tExport e;
  e.cb = cb;
  e.options = (RequestedOptions("+N", plus, minus) ? kOptNew : 0) |
              (RequestedOptions("-V", plus, minus) ? kOptNoSnapshot : 0) |
              (RequestedOptions("-C", plus, minus) ? kOptNoDocuments : 0) |
              (RequestedOptions("+P", plus, minus) ? kOptMembers : 0) |
              (RequestedOptions("+E", plus, minus) ? kOptRules : 0) |
              (RequestedOptions("+H", plus, minus) ? kOptHistory : 0);
  // With +R up to 40 levels are exported, otherwise only the object's own level.
  e.maxDepth = RequestedOptions("+R", plus, minus) ? 40 : 1;
  std::string importDescriptor = "<ObjDesc>";
  char target[256] = {0};
  char password[301] = {0};
  if (TokensRemain(cursor)) ParseStr(cli, nullptr, &cursor, target, "", 255);
  std::string head;
  if (RequestedOptions("+B", plus, minus) && target[0] != '\0') {
    ParseStr(cli, nullptr, &cursor, password, "", 300);
    while (*cursor == ' ' || *cursor == '\t') ++cursor;
    // All that is left of the line is the import descriptor, taken as it stands because it may
    // consist of several words.
    const std::string rest = cursor;
    // An empty password is refused only when nothing follows it. With a descriptor behind it the
    // export goes on, and no PW line is written.
    if (password[0] == '\0' && rest.empty()) {
      ++cb->exportErrors;
      BatchPrintf(cb, "Import password not specified.\r");
    } else if (rest.empty()) {
      ++cb->exportErrors;
      BatchPrintf(cb, "Import target not specified.\r");
    } else if (rest.size() > 300) {
      ++cb->exportErrors;
      BatchPrintf(cb, "Import target too long (Max 300).\r");
    }
    // The object is already open at this point and must be closed before fail, which handles the
    // message only.
    if (cb->exportErrors > 0) {
      (void)CloseObj(object, kCloseListNone);
      return fail();
    }
    importDescriptor = rest;
    // The echoed EXPORT line never shows the import password.
    const std::string shown = MaskedLine(given.c_str(), password);
    if (password[0] != '\0') head += std::string("PW ") + password + "\r";
    // The reply text is part of the script, so whoever gets the answer sees which command made it
    // and which import target to check if errors follow.
    head += "REPLY\rWRITE This auto reply was created by the following command:\rWRITE EXPORT " + shown +
            "\rWRITE \rWRITE If anything follows this line, check the target ( " +
            importDescriptor + " ) for correctness.\rWRITE \r";
  }
  // From here to the switch back, Out writes into the message. The report that follows must go to
  // the reply again, or it would become part of the script.
  cb->output = &cb->exportMsg;
  // Written as it is: the import password is never echoed to the console.
  if (!head.empty()) (void)MsgWriteText(&cb->exportMsg, head.data(), int32_t(head.size()));
  (void)ExportObject(&e, object, importDescriptor.c_str());
  cb->output = &cb->reply;
  const std::string shownArgs = MaskedLine(given.c_str(), password);
  bool send = true;
  if (cb->exportErrors > 0) {
    BatchPrintf(cb, "EXPORT \"%s\" has %ld errors.\r", shownArgs.c_str(), long(cb->exportErrors));
    if (target[0] != '\0')
      BatchPrintf(cb, "The script generated by Export was NOT sent to \"%s\".\r", target);
    // Clearing the target skips the addressing below. The message is still sent, but to the
    // recipient it already had.
    target[0] = '\0';
    BatchPrintf(cb, "The script generated by Export should be verified for correctness.\r");
  }
  // Only a positive result stops the sending. After -1 the user has been told why the target was
  // refused, and the script goes to the message's existing recipient.
  if (target[0] != '\0' && AddressTarget(cb, target) > 0) {
    BatchPrintf(cb, "EXPORT addressing error.\r");
    send = false;
  }
  if (send) {
    BatchPrintf(cb, "EXPORT message sent to \"%#s\"\r", cb->exportMsg.recipient.DisplayName());
    SendViaMTA(&cb->exportMsg);
  } else {
    (void)fail();
  }
  // The message has been sent or destroyed by now, so the run gets an empty one and no later
  // command can use the old pointers.
  cb->exportMsg = tQVMsgCB{};
  cb->exportMsg.suppressed = 1;
  cb->output = &cb->reply;
  (void)CloseObj(object, kCloseListNone);
  return 0;
}
