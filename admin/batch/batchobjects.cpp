// Object and folder commands: removing, renaming, copying a container tree, listing a container,
// an object's fields written out as PUT lines, copies of stored files into the export folder,
// and the common error report of the commands.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "admin/batch/batch.h"
#include "admin/cli/cli.h"
#include "admin/cli/cliparse.h"
#include "base/text/zqstring.h"
#include "base/time/zqtime.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/report/errortext.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/voltable.h"
#include "seams/server/engineseam.h"
#include "store/admincfg/admincfg.h"
#include "store/forms/formproc.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/itemops/itemops.h"
#include "store/itemupd/itemupd.h"
#include "store/object/objclose.h"
#include "store/qvtree/qvtree.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/objtypes.h"
#include "store/retrieve/dirnames.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/cffile.h"

namespace {

constexpr int32_t kRefused = 1030;
constexpr uint32_t kBatchAccess = 0x25FFED;
constexpr int32_t kPrefixMax = 255;
// A threshold, not a maximum: doSnapshot compares it with what is already written before it adds
// the next field, so a line can become longer by one field.
constexpr int32_t kLineBreakAt = 200;

// The PUT prefix SNAPSHOT writes before its fields; kept from call to call.
char gPutPrefix[kPrefixMax + 1] = "Put \"\"";


// The length comes from the first byte and not from a terminator, so a zero byte inside the text
// is kept.
std::string PText(const uint8_t* text) {
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}


// Opens the container of the item the descriptor names, the item's number in *index (-1 when
// the descriptor names no item of a container).
int32_t OpenItemOf(tRemAdminCB* cb, char** cursor, tOCB** container, int32_t* index) {
  // OpenObjDesc reports the chosen item through this field. Without the reset, a number left by an
  // earlier command could be taken for the item of this one, and REMOVE would delete it.
  cb->selectedItem = -1;
  const int32_t error =
      OpenObjDesc(cb, cursor, container, kDescContainer | kDescNoDirectory, nullptr);
  *index = cb->selectedItem;
  return error;
}

void AppendDate(std::string* out, uint32_t seconds) {
  ZQDateTimeRec date{};
  ZQSecondsToDate(seconds, &date);
  char text[40];
  // The parts are padded with zeros and two spaces separate date and time, as in "2004/03/09
  // 07:05:00".
  std::snprintf(text, sizeof text, "%04u/%02u/%02u  %02u:%02u:%02u", unsigned(date.year),
                unsigned(date.month), unsigned(date.day), unsigned(date.hour),
                unsigned(date.minute), unsigned(date.second));
  *out += text;
}

// The PUT prefix of a descriptor's words (a copy of the line is read).
void PrefixData(tRemAdminCB* cb, const char* args) {
  // doSnapshot parses the same arguments again to open the object, so the tokens are cut out of a
  // copy.
  char copy[kCliWorkSize];
  std::snprintf(copy, sizeof copy, "%s", args);
  char* cursor = copy;
  char word[256];
  // The result is the position of the word in this list, counted from zero, and the cases below
  // depend on that order. A word that is not listed is kept in word and treated as a path.
  const int32_t kind =
      RemParseComboEnum(cb, &cursor, "Path Desktop Conference Relative ByFID", word, 255);
  char next[256] = {0}, after[256] = {0};
  switch (kind) {
    case 0:
      ParseStr(cb->cli, nullptr, &cursor, next, "", 255);
      std::snprintf(gPutPrefix, sizeof gPutPrefix, "Put \"%s\"", next);
      break;
    case 1:
    case 2:
      ParseStr(cb->cli, nullptr, &cursor, next, "", 255);
      // The path after the name is optional and becomes an empty pair of quotes when absent.
      // "Conference Sales Notes" gives the prefix: Put Conference Sales "Notes".
      if (TokensRemain(cursor)) ParseStr(cb->cli, nullptr, &cursor, after, "", 255);
      std::snprintf(gPutPrefix, sizeof gPutPrefix, "Put %s %s \"%s\"",
                    kind == 1 ? "Desktop" : "Conference", next, after);
      break;
    case 3:
      // Without a valid relative mark nothing is assigned, and the prefix of the previous call
      // stays in force.
      if (ValidBookMarkedObject(cb->relativeMark) == 0)
        std::snprintf(gPutPrefix, sizeof gPutPrefix, "Put Relative \"\"");
      break;
    case 4:
      std::snprintf(gPutPrefix, sizeof gPutPrefix, "Put \"\"");
      break;
    default:
      std::snprintf(gPutPrefix, sizeof gPutPrefix, "Put \"%s\"", word);
      break;
  }
}

// One field of a SNAPSHOT; the characters written.
int32_t OutputFieldData(tRemAdminCB* cb, int error, bool* newLine, const tFieldRecord& field) {
  // A field that was not found is no error for the listing: it prints nothing and adds nothing to
  // the line length.
  if (error == 1081) return 0;
  // The message starts with // on a line of its own. The next field that can be printed must then
  // begin with the PUT prefix again, hence the newLine flag.
  if (error != 0) {
    BatchPrintf(cb, "\r\r//\tERROR: Could not retrieve %d\r\r", int(field.fieldID));
    *newLine = true;
    return 0;
  }
  const uint16_t type = field.value.type;
  const uint8_t* data = field.value.data;
  // valueLength counts two bytes more than the data. A record with a valueLength of 6 has four
  // data bytes, the size of a type 14 number.
  const uint32_t length = field.valueLength >= 2 ? field.valueLength - 2 : 0;
  std::string text;
  // The prefix is started only for the four types printed below, so an unsupported type does not
  // leave a lone PUT in the output.
  if (*newLine && (type == 0 || type == 7 || type == 14 || type == 122)) {
    text = "\r" + std::string(gPutPrefix) + " ";
    *newLine = false;
  }
  char head[48];
  std::snprintf(head, sizeof head, " %d.%u %d ", int(field.fieldID), unsigned(field.index),
                int(type));
  char value[32];
  switch (type) {
    case 0:
      // Escaped, so that a stored quote or line end stays data when the line runs as PUT.
      text += head;
      // The stored text has its length in the first byte. That length is limited to the bytes
      // really present after it, so a wrong length byte cannot make the loop read past the field.
      text += '"';
      text += ScriptEscaped(reinterpret_cast<const char*>(data + 1),
                            length > 0 ? std::min<uint32_t>(data[0], length - 1) : 0);
      text += '"';
      break;
    case 7:
      // The number is stored with its high byte first and has a sign: the bytes FF FE are printed
      // as -2.
      std::snprintf(value, sizeof value, "%d", int(int16_t(data[0] << 8 | data[1])));
      text += head;
      text += value;
      break;
    case 14:
      std::snprintf(value, sizeof value, "%ld",
                    long(int32_t(uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 |
                                 uint32_t(data[2]) << 8 | data[3])));
      text += head;
      text += value;
      break;
    case 122: {
      // The first two bytes hold the number of four-byte entries that follow. An empty list is not
      // written.
      const int32_t count = length >= 2 ? int16_t(data[0] << 8 | data[1]) : 0;
      if (count < 1) break;
      text += head;
      // The count itself is part of the hex text. Three entries give 2 + 4 * 3 = 14 bytes or 28
      // digits, and the field's real length is the upper limit.
      const uint32_t bytes = std::min<uint32_t>(2 + 4 * uint32_t(count), length);
      for (uint32_t i = 0; i < bytes; ++i) {
        std::snprintf(value, sizeof value, "%02X", unsigned(data[i]));
        text += value;
      }
      // The list ends its line with -S and a carriage return, so whatever field follows must begin
      // a new PUT.
      text += " -S\r";
      *newLine = true;
      break;
    }
    default:
      BatchPrintf(cb, "\r\r//\tERROR: %d unsupported type (%d)\r\r", int(field.fieldID),
                  int(type));
      *newLine = true;
      return 0;
  }
  BatchPrintf(cb, "%s", text.c_str());
  // doSnapshot adds up these lengths, prefix included, to decide when to break the line.
  return int32_t(text.size());
}

// The rules range of the form data (the compiled rules), never written by SNAPSHOT.
bool RulesField(uint16_t field) { return field >= 13800 && field < 13900; }

}  // namespace

void BatchError(tRemAdminCB* cb, const char* line, int32_t code) {
  // Nothing is printed while feedback is off. The commands still return the error code to their
  // caller.
  if (!RemAdminLogFeedback) return;
  uint8_t text[256] = {0};
  QVSErrorToString(int(code), text);
  BatchPrintf(cb, ">>%s<<\r", line);
  BatchPrintf(cb, "   Error: %d (%#s)\r\r", int(code), text);
}

// REMOVE descriptor [+Q] [-P]: the item is deleted from its container; a protected item only
// with -P.
int32_t doBatchRemove(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  SetLastActivity(14, "REMOVE");
  char line[kCliWorkSize];
  // Parsing cuts the arguments into words, so the line is copied first to be shown whole in the
  // failure message.
  std::snprintf(line, sizeof line, "%s", args);
  char* cursor = args;
  uint32_t plus = 0, minus = 0;
  (void)RemParseOptions(&cursor, &plus, &minus, 1);
  tOCB* container = nullptr;
  int32_t index = -1;
  int32_t error = OpenItemOf(cb, &cursor, &container, &index);
  // A descriptor can open a container without choosing an item in it. There is then nothing to
  // delete, and the container itself is not removed.
  if (error == 0 && index < 0) error = kRefused;
  tItemRec item;
  if (error == 0) error = ReadItem(*container->ofr, uint32_t(index), &item);
  if (error == 0 && (item.Flags() & kItemProtected) != 0 && !RequestedOptions("-P", plus, minus))
    error = kRefused;
  if (error == 0 && (item.Flags() & kItemProtected) != 0) {
    // -P given: the item's protection is taken off first, which the delete itself checks.
    item.SetFlags(uint16_t(item.Flags() & ~kItemProtected));
    // The cleared flag must be written to the container before the delete, which works from the
    // item number and not from this local record. If the write fails, the delete is not tried.
    error = WriteItem(*container->ofr, uint32_t(index), &item);
    container->ofr->dirty |= 1;
  }
  if (error == 0) {
    // The access is replaced only here, after the refusals above, and applies to this opened
    // container.
    container->access = kBatchAccess;
    int32_t linked = 0;
    error = DeleteMoveItem(index, container, kOpDelete, &linked, 0, 0, nullptr);
  }
  BatchClose(&container);
  if (error != 0 && !RequestedOptions("+Q", plus, minus))
    BatchPrintf(cb, "Remove '%s' failed. Error = %d\r", line, int(error));
  return error;
}

// RENAME descriptor new-name [+Q].
int32_t doBatchRename(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  SetLastActivity(14, "RENAME");
  char* cursor = args;
  uint32_t plus = 0, minus = 0;
  (void)RemParseOptions(&cursor, &plus, &minus, 1);
  char line[kCliWorkSize];
  std::snprintf(line, sizeof line, "%s", args);
  tOCB* container = nullptr;
  int32_t index = -1;
  int32_t error = OpenItemOf(cb, &cursor, &container, &index);
  uint8_t name[256] = {0};
  // The new name is read after the descriptor, because OpenItemOf moves the cursor past its words.
  // It is limited to 63 characters, as in NEW.
  if (error == 0) RemParsePStr(cb, &cursor, name, 63);
  if (error == 0 && index < 0) error = kRefused;
  if (error == 0) {
    container->access = kBatchAccess;
    // The name is handed over twice: at byte 12 of a request record that is otherwise zero, and as
    // the value for field 8010.
    uint8_t request[kReplyRecordSize] = {0};
    std::memcpy(request + 12, name, size_t(name[0]) + 1);
    error = ChangeItem(index, request, container, kChangeFieldUpdate, 8010, name, nullptr, -1,
                       nullptr, 0, nullptr);
  }
  BatchClose(&container);
  if (error != 0 && !RequestedOptions("+Q", plus, minus) && RemAdminLogFeedback)
    BatchPrintf(cb, "Rename '%s' failed. Error = %d\r", line, int(error));
  return error;
}

// COPY source target [model] [-C]: a container tree copied into another container.
int32_t doCopy(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  SetLastActivity(14, "Copy");
  char* cursor = args;
  uint32_t plus = 0, minus = 0;
  (void)RemParseOptions(&cursor, &plus, &minus, 1);
  tOCB* source = nullptr;
  int32_t error = OpenObjDesc(cb, &cursor, &source, kDescLinked | kDescNoDirectory, nullptr);
  // A source that cannot be opened and one that is not a container end the same way, with one
  // message and the result 0.
  if (error != 0 || !ObjHasProp(uint32_t(source->objType), kPropContainer)) {
    BatchClose(&source);
    BatchPrintf(cb, "COPY is only supported for containers.\r");
    return 0;
  }
  tItemRec item;
  // CopyTree needs an item that describes the source. One opened through a parent has it there;
  // for one without a parent a minimal item is built from its type and link.
  if (source->parent != nullptr) {
    item = source->parent->item;
  } else {
    item.SetObjType(uint16_t(source->objType));
    item.SetLink(source->ofr->link.link);
  }
  tOCB* target = nullptr;
  error = OpenObjDesc(cb, &cursor, &target, kDescLinked | kDescNoDirectory, nullptr);
  tOCB* model = nullptr;
  // The model is optional, and one that cannot be opened or loaded does not stop the copy: it is
  // closed and the run's script object is passed instead.
  if (error == 0 && TokensRemain(cursor)) {
    if (OpenObjDesc(cb, &cursor, &model, kDescLinked | kDescNoDirectory, nullptr) != 0 ||
        GetIntoSM(model) != 0)
      BatchClose(&model);
  }
  if (error == 0) {
    const uint32_t options = RequestedOptions("-C", plus, minus) ? kCopyFoldersOnly : 0u;
    error = CopyTree(source, target, model != nullptr ? model : cb->script, &item, options,
                     nullptr);
  }
  // A target that cannot be opened is a failed copy too, never a silent one.
  if (error != 0) BatchPrintf(cb, "Copy failed. Error = %d\r", int(error));
  BatchClose(&model);
  BatchClose(&target);
  BatchClose(&source);
  // The result is 0 even when the copy failed, so the printed message is the only sign of the
  // failure.
  return 0;
}

// SNAPSHOT descriptor: the object's window settings and form data as PUT lines.
int32_t doSnapshot(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  char line[kCliWorkSize];
  std::snprintf(line, sizeof line, "%s", args);
  // This has to come before OpenObjDesc, which consumes the words of the descriptor the prefix is
  // built from.
  PrefixData(cb, args);
  char* cursor = args;
  tOCB* object = nullptr;
  int32_t error = OpenObjDesc(cb, &cursor, &object, kDescLinked | kDescProperties, nullptr);
  // The object is loaded before its document or directory header is asked for. Everything below
  // reads from that loaded record.
  if (error == 0) error = GetIntoSM(object);
  if (error == 0) {
    _OFR* record = object->ofr;
    BatchPrintf(cb, "\r%s ", gPutPrefix);
    const tDocHeader* doc = record->Doc();
    const tDirHeader* dir = record->Dir();
    int16_t rect[4] = {0, 0, 0, 0};
    uint8_t view = 0;
    bool hasWindow = false;
    if (doc != nullptr) {
      // Four 16-bit numbers lie in a row, at 234 to 240 in a document and at 550 to 556 in a
      // directory. The view is the low byte of the word right after them.
      for (int i = 0; i < 4; ++i) rect[i] = doc->S16(234 + 2 * i);
      view = uint8_t(doc->U16(242) & 0xFF);
      hasWindow = true;
    } else if (dir != nullptr) {
      for (int i = 0; i < 4; ++i) rect[i] = dir->S16(550 + 2 * i);
      view = uint8_t(dir->U16(558) & 0xFF);
      hasWindow = true;
    }
    // The settings are written as pairs of field number and value. They continue the line begun
    // with the prefix above, so no new prefix is needed.
    BatchPrintf(cb, " %d %d", 900, int(view));
    if (hasWindow)
      BatchPrintf(cb, " %d %d %d %d %d %d %d %d", 901, int(rect[0]), 902, int(rect[1]), 903,
                  int(rect[2]), 904, int(rect[3]));
    // Only documents have a form part. For a directory the offset is -1 and the field loop below
    // does not run.
    const int64_t formAt = doc != nullptr ? DocOffset(*doc, kPartForm, 0) : -1;
    const int64_t formLength = doc != nullptr ? DocPartLength(*doc, kPartForm) : 0;
    int32_t written = 0;
    bool newLine = false;
    for (int64_t at = 0; formAt >= 0 && at < formLength;) {
      tFieldRecord field;
      uint32_t read = 0;
      const int fieldError = ReadFieldRecord(&field, object, int32_t(at), &read);
      // After a real read error the length of the record cannot be relied on to find the next one,
      // so the error is written out and the walk ends. With 1081 the walk goes on to the next
      // record.
      if (fieldError != 0 && fieldError != 1081) {
        (void)OutputFieldData(cb, fieldError, &newLine, field);
        break;
      }
      const uint32_t step = field.headerLength + field.valueLength;
      // A record of length zero would keep the position where it is and the loop would never end.
      if (step == 0) break;
      // The position moves on before the filters below, so that a skipped field is passed over and
      // not read again.
      at += step;
      if (RulesField(field.fieldID)) continue;
      // Of the list type only fields 13000 and 13100 are written, each on a PUT line of its own.
      if (field.value.type == 122 && field.fieldID != 13000 && field.fieldID != 13100) continue;
      if (field.value.type == 122) newLine = true;
      // With 190 characters written, a field of 30 still joins the line and makes it 220; the
      // field after that starts a new PUT and the count begins again at zero.
      if (written > kLineBreakAt) {
        newLine = true;
        written = 0;
      }
      written += OutputFieldData(cb, fieldError, &newLine, field);
    }
    BatchPrintf(cb, "\r");
  }
  BatchClose(&object);
  if (error != 0) BatchError(cb, line, error);
  return error;
}

// DIR descriptor [+L +B +D +S +R]: the items of a container and a summary.
int32_t doDirectory(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  char* cursor = args;
  uint32_t plus = 0, minus = 0;
  (void)RemParseOptions(&cursor, &plus, &minus, 1);
  char line[kCliWorkSize];
  std::snprintf(line, sizeof line, "%s", args);
  // The heading is printed before the container is opened, so it also appears above the error
  // report when opening fails.
  BatchPrintf(cb, "Contents of: %s", line);
  tOCB* container = nullptr;
  int32_t error = OpenObjDesc(cb, &cursor, &container, kDescLinked | kDescProperties, nullptr);
  if (error == 0 && container->ofr->Dir() == nullptr) error = kDescWrongKind;
  if (error != 0) {
    BatchClose(&container);
    BatchError(cb, line, error);
    return error;
  }
  const bool docs = RequestedOptions("+L", plus, minus) != 0;
  const bool others = RequestedOptions("+B", plus, minus) != 0;
  // The counts are taken from a copy of the header, so the loop limit and the summary rest on the
  // same values.
  const tDirHeader header = *container->ofr->Dir();
  const uint32_t count = uint32_t(header.FolderCount()) + header.DocCount();
  uint32_t latestDoc = 0, latestFolder = 0;
  uint64_t totalKB = 0;
  std::string out;
  // Without +L and +B no item is read and only the summary is printed. The size and dates in it
  // cover just the items listed, while the numbers of files and folders come from the header.
  for (uint32_t i = 0; (docs || others) && i < count; ++i) {
    tItemRec item;
    error = ReadNextItem(*container->ofr, i, &item);
    if (error != 0) break;
    // Items with either of the bits 0x0010 and 0x0001 set are neither listed nor added to the
    // totals.
    if ((item.Flags() & 0x0011) != 0) continue;
    const bool isDoc = ObjHasProp(item.ObjType(), kPropMessage);
    if (isDoc ? !docs : !others) continue;
    const uint32_t modified = item.Modified();
    const int64_t kb = ItemSizeToLong(item.Size());
    if (isDoc) {
      latestDoc = std::max(latestDoc, modified);
      totalKB += uint64_t(kb > 0 ? kb : 0);
    } else {
      latestFolder = std::max(latestFolder, modified);
    }
    uint8_t name[256] = {0}, subject[256] = {0};
    (void)GetItemDataStr(item, 8010, name, 63);
    (void)GetItemDataStr(item, 9, subject, 81);
    // The length bytes are limited once more before use, which keeps name and subject together at
    // 144 characters at most and lets the line fit into the 400 bytes below.
    if (name[0] > 63) name[0] = 63;
    if (subject[0] > 81) subject[0] = 81;
    char text[400];
    // The number in brackets is the position in the container and also counts the items left out,
    // so the listing can have gaps, such as [L:3] followed by [L:7].
    std::snprintf(text, sizeof text, "\r\t[%c:%u] \"%s\" \"%s\"", isDoc ? 'L' : 'B', unsigned(i),
                  PText(name).c_str(), PText(subject).c_str());
    out += text;
    if (RequestedOptions("+D", plus, minus)) {
      out += " \t";
      AppendDate(&out, modified);
    }
    if (RequestedOptions("+S", plus, minus)) {
      std::snprintf(text, sizeof text, " \t%lu kb", static_cast<unsigned long>(kb > 0 ? kb : 0));
      out += text;
    }
    if (RequestedOptions("+R", plus, minus) && isDoc) {
      std::snprintf(text, sizeof text, " \t%ld:%ld", long(item.UID()), long(item.SiteID()));
      out += text;
    }
  }
  // The lines collected so far are dropped when an item cannot be read; the caller gets the error
  // report and no partial listing.
  if (error != 0) {
    BatchClose(&container);
    BatchError(cb, line, error);
    return error;
  }
  char text[200];
  // The header's counts include removed entries, so these are subtracted: 12 documents of which 2
  // are removed are shown as 10 files.
  const long files = long(header.DocCount()) - long(header.RemovedDocs());
  const long folders = long(header.FolderCount()) - long(header.RemovedFolders());
  std::snprintf(text, sizeof text, "\rSummary:\r\tFiles: %ld \tSize: %lu kb \tLast file modified on: ",
                files, static_cast<unsigned long>(totalKB));
  out += text;
  if (files > 0 && latestDoc != 0) AppendDate(&out, latestDoc);
  std::snprintf(text, sizeof text, "\r\tFolders: %ld \tLast folder modified on: ", folders);
  out += text;
  if (folders > 0 && latestFolder != 0) AppendDate(&out, latestFolder);
  out += "\r\r";
  BatchPrintf(cb, "%s", out.c_str());
  BatchClose(&container);
  return 0;
}

// PEEK path file-name: a copy of the object's stored file in the export folder.
int32_t doPeek(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  SetLastActivity(7, args);
  char* cursor = args;
  char path[256];
  ParseStr(cli, nullptr, &cursor, path, "", 255);
  tOCB* object = nullptr;
  int32_t error = OpenAdminDesktop(&object, nullptr);
  tOCB* found = nullptr;
  if (error == 0) error = OpenObjByPath(cb, object, path, &found, 0);
  object = found;
  char leaf[32];
  ParseStr(cli, nullptr, &cursor, leaf, "", 31);
  uint8_t objectName[64] = {0};
  std::string data;
  if (error == 0) {
    const tOLink& link = object->ofr->link;
    // The name is copied out because the failure message is printed after the object has been
    // closed.
    std::memcpy(objectName, link.link.name, size_t(link.link.name[0]) + 1);
    CFile* file = AllocFile();
    if (file == nullptr) error = kBatchNoMemory;
    // The stored file is found by volume, directory number and name, and read whole into memory
    // before the export file is written, so a failed read writes no export file.
    if (error == 0) error = IByFolderID(file, VolIDtoVRef(link.link.volume), link.link.dirID,
                                        link.link.name);
    if (error == 0) error = ReadWholeFile(file, &data);
    if (file != nullptr) file->Dispose();
  }
  if (error == 0) error = WriteExportFile(leaf, data.data(), int32_t(data.size()));
  BatchClose(&object);
  if (error != 0) {
    uint8_t text[256] = {0};
    QVSErrorToString(int(error), text);
    BatchPrintf(cb, "Peek '%s:%#s' failed. Error = %d (%#s)\r", path, objectName, int(error),
                text);
  }
  return error;
}

// PURGE: the batch folder emptied (no command start).
int32_t doPurge(tCliCB*, char*, char*) {
  (void)PurgeBatchFolder();
  return 0;
}

// CHGALIAS name aliases [flag]: a directory entry's aliases replaced.
int32_t doChangeAlias(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  SetLastActivity(14, "CHGALIAS");
  char* cursor = args;
  char nameText[42];
  ParseStr(cli, nullptr, &cursor, nameText, "", 41);
  char aliasText[201];
  ParseStr(cli, nullptr, &cursor, aliasText, "", 200);
  // The flag may be left out and is then 0; the range given to the parser is 0 to 1.
  const int32_t flag = TokensRemain(cursor) ? ParseInt(cli, nullptr, &cursor, 0, 0, 1) : 0;
  uint8_t aliases[256];
  CtoPstrcpy(aliases, aliasText);
  CleanupAlias(aliases, false);
  uint8_t name[64];
  CtoPstrcpy(name, nameText);
  tODRCB cursorOD{};
  InitODRCB(&cursorOD);
  tClientRec entry{};
  int32_t match = kMatchNone;
  int32_t error = FindName(name, &match, &entry, &cursorOD, 0x166D);
  // The directory cursor is released right after the search, whatever its result. What follows
  // works on the copy in entry.
  ODAbort(&cursorOD);
  // The search can succeed without a match. That is turned into the not-found code, so that the
  // update is skipped and the failure message printed.
  if (error == 0 && match == kMatchNone) error = 1081;
  if (error == 0) {
    // The entry is kept as it was before the change, because the update takes both the old and the
    // new record.
    const tClientRec old = entry;
    const bool had = CRAliases(old)[0] != 0;
    uint8_t prefix[16] = {0};
    GetExtCRInfo(entry, prefix, nullptr);
    const int32_t kind = CRKind(entry);
    const int32_t prefixLength = ExtPrefixLength(kind);
    bool change = true;
    // For these kinds the flag is the first 16-bit number of the prefix, high byte first: a flag
    // of 1 is stored as 00 01.
    if (kind == 1 || kind == 2 || kind == 4 || kind == 5 || kind == 12 || kind == 17 ||
        kind == 18 || kind == 20) {
      prefix[0] = uint8_t(flag >> 8);
      prefix[1] = uint8_t(flag);
    } else if (kind == 8 || kind == 10) {
      // The last 16-bit field of the prefix: the flag for remote names, 0 for routes.
      const int32_t value = kind == 8 ? flag : 0;
      // With a prefix of 6 bytes these are bytes 4 and 5. The bytes before them keep the values
      // read from the entry.
      prefix[prefixLength - 2] = uint8_t(value >> 8);
      prefix[prefixLength - 1] = uint8_t(value);
    } else {
      // Entries of other kinds are left as they are, and the command still returns 0 for them.
      change = false;
    }
    if (change) {
      SetExtCRInfo(&entry, prefix, aliases);
      error = UpdateDirectoryEntry(old, entry, false);
      // This call is made only after the directory has accepted the change, and it is told whether
      // the entry had aliases before. Its own result does not affect the command.
      if (error == 0) (void)UpdatedCR(entry, had ? 1 : 0, 3);
    }
  }
  if (error != 0) BatchPrintf(cb, "Chgalias '%s' failed. Error = %d\r", nameText, int(error));
  return error;
}
