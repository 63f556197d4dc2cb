/*
 * Keeps an item record, the entry for an object in its parent, in step with the object itself.
 * ObjToItem takes size, flags and identity from the header, then branches by type to helpers that
 * bring over subject, names and form fields. Texts pass through SetItemDataStr, which splits a
 * long name or subject between a fixed field and an overflow record, and GetItemDataStr joins them
 * again. Soft data are one area with the client part first and the server part directly behind, so
 * a change to the client length moves where the server part is looked for. The access checks
 * compare the session with the item's creator.
 */
#include "store/item/itemrecs.h"

#include <algorithm>
#include <cstring>

#include "base/mem/zqbyteorder.h"
#include "base/text/zqcharset.h"
#include "base/text/zqtranslate.h"
#include "postoffice/report/report.h"
#include "zqfile/file/cffile.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/server/sysprofile.h"
#include "seams/messaging/calendarseam.h"
#include "seams/server/engineseam.h"
#include "store/forms/formproc.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objservices.h"
#include "store/record/formtemplates.h"
#include "store/record/storeenv.h"
#include "store/record/storeerrors.h"
#include "store/schema/schema.h"
#include "task/zqticks.h"

namespace {

constexpr int kSoftDataDamaged = 1009;
constexpr uint16_t kExtNameContinues = 0x0001;
constexpr uint16_t kExtSubjectContinues = 0x0002;

int FileLength(_OFR* record, int64_t* length) {
  if (record == nullptr || record->file == nullptr) return kStoreEndOfData;
  const int32_t size = record->file->Size();
  // Size has no error result of its own, so the file's last error is asked after it. `length` is
  // set only on success.
  if (record->file->LastError() != 0) return record->file->LastError();
  *length = size;
  return 0;
}

// The sign is tested before the cast, which would turn a negative type into a large valid-looking
// number.
bool IsDoc(int32_t type) { return type >= 0 && ObjHasProp(uint32_t(type), kPropDocument); }

// The character set a document's texts are in: its own, or the stored-text default.
uint16_t DocCharset(const tDocHeader& header) {
  return header.Charset() != 0 ? header.Charset() : uint16_t(SysProfile.messageCharset);
}

// Copies a length-prefixed text translated between character sets, at most `maximum`
// characters.
void TranslateText(const uint8_t* text, uint16_t from, uint16_t to, uint8_t* out, uint32_t maximum) {
  uint8_t source[256];
  // The cut is made on source characters, before translation. The local copy also allows `out` to
  // overlap `text`.
  source[0] = uint8_t(std::min<uint32_t>(text[0], maximum));
  std::memcpy(source + 1, text + 1, source[0]);
  if (from == to) {
    std::memcpy(out, source, size_t(source[0]) + 1);
    return;
  }
  (void)ZQTranslate(out, to, uint16_t(maximum), source, from);
}

void SetFlag(tItemRec* item, uint16_t flag, bool on) {
  item->SetFlags(on ? uint16_t(item->Flags() | flag) : uint16_t(item->Flags() & ~flag));
}

// The list form of a name: its display name, at most `maximum` characters.
void MakeExtName(const tNameID& name, uint8_t* out, uint32_t maximum) {
  const uint8_t* display = name.DisplayName();
  // The cap of 39 holds even when the caller allows more: a display name of 60 with a maximum of
  // 63 gives 39, so `out` needs at most 40 bytes.
  out[0] = uint8_t(std::min<uint32_t>({display[0], 39, maximum}));
  std::memcpy(out + 1, display + 1, out[0]);
}

// Record 0 of a name part of the document: 0 and the name, or an error.
int FirstName(tOCB* ocb, int16_t part, tNameID* name) {
  const tDocHeader& header = *ocb->ofr->Doc();
  const uint32_t size = header.NameRecSize();
  // Cleared first because the record size comes from the document's header and may be smaller than
  // the buffer.
  std::memset(name->bytes, 0, sizeof name->bytes);
  return ReadDoc(ocb->ofr, ocb->objType, part, 0, int32_t(size), name->bytes);
}

// The first recipient: To, else Cc, else Bcc; 0 when there is none.
bool FirstRecipient(tOCB* ocb, bool withBcc, tNameID* name) {
  const tDocHeader& header = *ocb->ofr->Doc();
  int16_t part = 0;
  if (header.ToCount() > 0) {
    part = kPartTo;
  } else if (header.CcCount() > 0) {
    part = kPartCc;
  } else if (withBcc && header.BccCount() > 0) {
    part = kPartBcc;
  } else {
    return false;
  }
  const int error = FirstName(ocb, part, name);
  if (error != 0) {
    // An unreadable name is reported and then treated like a missing recipient, so building the
    // item goes on.
    ReportErr(error, "Getting To name");
    return false;
  }
  return true;
}

// The message path of ObjToItem.
void MessageToItem(tOCB* ocb, tItemRec* item, tOCB* parent) {
  const tDocHeader& header = *ocb->ofr->Doc();
  item->SetKindWord(header.OriginUID());
  item->SetOriginSiteID(header.OriginSiteID());
  const uint16_t flags2 = item->Flags2();
  item->SetU16(154, CompleteHeader(*item, ocb) != 0 ? uint16_t(flags2 | 0x20) : uint16_t(flags2 & ~0x20));
  tNameID name;
  std::memset(name.bytes, 0, sizeof name.bytes);
  // An unsent item shows whom it goes to, any other shows its sender. When no recipient can be
  // had, the cleared name is used.
  if ((item->Flags() & kItemUnsent) != 0) {
    SetFlag(item, kItemAddressed, NRecipients(header) > 0);
    (void)FirstRecipient(ocb, true, &name);
  } else {
    GetClassicNameID(header, &name);
  }
  uint8_t shown[64];
  MakeExtName(name, shown, 63);
  if (parent != nullptr && LoadedSchema(parent->ofr) != nullptr)
    (void)PropagateParentData(ocb, item, parent);
  (void)SetItemDataStr(item, 8010, shown);
  // An empty subject, or one starting with a zero character, leaves the item's present subject in
  // place.
  if (header.Subject()[0] != 0 && header.Subject()[1] != 0) TranslateItemSubj(item, header);
}

}  // namespace

void CRtoNameID(const tClientRec& entry, tNameID* out) {
  std::memset(out->bytes, 0, sizeof out->bytes);
  uint8_t display[256];
  FormatName(entry, display, 39);
  // Length byte and text together fill at most 40 bytes, because the client ID starts at offset
  // 40.
  display[0] = std::min<uint8_t>(display[0], 39);
  std::memcpy(out->bytes, display, size_t(display[0]) + 1);
  out->SetU32(40, uint32_t(entry.cid));
  out->SetS16(44, entry.homeVolume);
  out->SetS32(46, entry.homeFolder);
  uint16_t flags = uint16_t(CRKind(entry));
  if ((entry.flags & (1u << 10)) != 0) flags |= kNameOption10;
  // The privilege-group list with its CRC, when it fits.
  const uint32_t listLength = uint32_t(entry.pgList[0]) + 1;
  // A list that does not fit is left out whole, with its flag and CRC, instead of being cut.
  // `listLength` includes the length byte.
  if (entry.pgList[0] != 0 && listLength <= kNamePGListMax) {
    std::memcpy(out->bytes + kClassicNameSize, entry.pgList, listLength);
    out->SetU16(kNamePGListCRCAt, CalcPGListCRC(entry.pgList));
    flags |= kNameHasPGList;
  }
  out->SetNameFlags(flags);
}

void GetClassicNameID(const tDocHeader& header, tNameID* out) {
  std::memcpy(out->bytes, header.From(), kClassicNameSize);
  std::memcpy(out->bytes + kClassicNameSize, header.bytes + kDocFromExtensionAt,
              kNameRecordSize - kClassicNameSize);
  // With nothing but zeros in the extension there is no privilege-group list, so the flag that
  // announces one is taken off.
  if (memzero(out->bytes + kClassicNameSize, kNameRecordSize - kClassicNameSize))
    out->SetNameFlags(uint16_t(out->NameFlags() & ~kNameHasPGList));
}

int32_t NRecipients(const tDocHeader& header) {
  return int32_t(header.ToCount()) + header.CcCount() + header.BccCount();
}

// Replaces one record in the client or server part. The work is done on a copy of both parts and
// written back only when the result fits, so an error leaves the item unchanged.
int MungeItemRec(tItemRec* item, int32_t clientPart, uint16_t fieldID, int32_t index,
                 const uint8_t* value, int32_t length) {
  const uint32_t client = item->ClientLength();
  const uint32_t server = item->ServerLength();
  // Each length is tested by itself before the sum, so that a damaged value cannot wrap round to a
  // small total.
  if (client > kSoftDataRoom || server > kSoftDataRoom || client + server > kSoftDataRoom)
    return kSoftDataDamaged;
  // With 40 client and 25 server bytes, the server run starts at 40 and is 25 long.
  const uint32_t partAt = clientPart != 0 ? 0 : client;
  const uint32_t partLength = clientPart != 0 ? client : server;
  const uint32_t other = clientPart != 0 ? server : client;
  tSM sm;
  int error = smOpen(int32_t(client + server), int32_t(kSoftDataRoom), &sm, 0);
  if (error != 0) return error;
  std::memcpy(smBytes(&sm), item->SoftData(), client + server);
  int32_t runLength = int32_t(partLength);
  error = smWriteRec(&sm, int32_t(partAt), &runLength, fieldID, index, length, 0, kRecReplace, value);
  // `runLength` now holds the new length of the edited part; together with the untouched part it
  // must still fit the item.
  if (error == 0 && uint32_t(runLength) + other > kSoftDataRoom) error = kStoreTooSmall;
  if (error == 0) {
    // Both parts are copied back, since a client part that grows or shrinks shifts the server part
    // behind it.
    std::memcpy(item->SoftData(), smBytes(&sm), size_t(sm.length));
    if (clientPart != 0) {
      item->SetClientLength(uint32_t(runLength));
    } else {
      item->SetServerLength(uint32_t(runLength));
    }
  }
  smClose(&sm);
  return error;
}

int SetItemDataStr(tItemRec* item, uint16_t fieldID, const uint8_t* text) {
  // Field 8010, the name, has 31 fixed characters and field 9, the subject, has 41; the rest goes
  // to an overflow record in the server part. A subject of 50 characters puts 41 in the item and 9
  // in the record. Other fields go whole into a soft-data record.
  uint32_t fits = 0;
  uint16_t bit = 0;
  if (fieldID == 8010) {
    fits = 31;
    bit = kExtNameContinues;
  } else if (fieldID == 9) {
    fits = 41;
    bit = kExtSubjectContinues;
  }
  uint8_t value[2 + 256];
  ZQPutBE16(value, kFVString);
  if (bit != 0) {
    uint8_t head[64];
    head[0] = uint8_t(std::min<uint32_t>(text[0], fits));
    std::memcpy(head + 1, text + 1, head[0]);
    if (fieldID == 8010) {
      item->SetName(head);
    } else {
      item->SetSubject(head);
    }
    if (text[0] <= fits) {
      // Clearing the bit is enough to end an earlier overflow, because GetItemDataStr does not
      // look for the record without it.
      item->SetU16(180, uint16_t(item->ExtFlags() & ~bit));
      return 0;
    }
    item->SetU16(180, uint16_t(item->ExtFlags() | bit));
    // The overflow record holds the characters as they are, without a value type.
    return MungeItemRec(item, 0, fieldID, 0, text + 1 + fits, int32_t(text[0] - fits));
  }
  // The value is two type bytes, the length byte and the characters, so a text of 5 makes 8 bytes.
  std::memcpy(value + 2, text, size_t(text[0]) + 1);
  return MungeItemRec(item, 0, fieldID, 0, value, 3 + text[0]);
}

// `destination` must hold `maximum` + 1 bytes and is returned in every case. Missing or damaged
// soft data shorten the text and give no error.
uint8_t* GetItemDataStr(const tItemRec& item, uint16_t fieldID, uint8_t* destination,
                        int32_t maximum, const uint8_t* softData) {
  if (maximum > 255) maximum = 255;
  if (maximum < 0) maximum = 0;
  destination[0] = 0;
  // Cuts each piece to the room left, so the length byte stays within `maximum` however many
  // pieces are added.
  auto append = [&](const uint8_t* bytes, uint32_t count) {
    const uint32_t room = uint32_t(maximum) - destination[0];
    if (count > room) count = room;
    std::memcpy(destination + 1 + destination[0], bytes, count);
    destination[0] = uint8_t(destination[0] + count);
  };
  uint16_t bit = 0;
  if (fieldID == 8010 || fieldID == 9) {
    const uint8_t* fixed = fieldID == 8010 ? item.Name() : item.Subject();
    const uint32_t fits = fieldID == 8010 ? 31 : 41;
    append(fixed + 1, std::min<uint32_t>(fixed[0], fits));
    bit = fieldID == 8010 ? kExtNameContinues : kExtSubjectContinues;
    if ((item.ExtFlags() & bit) == 0) return destination;
  }
  const uint32_t client = item.ClientLength();
  const uint32_t server = item.ServerLength();
  // Damaged lengths give the fixed part only.
  if (client > kSoftDataRoom || server > kSoftDataRoom || client + server > kSoftDataRoom)
    return destination;
  // A caller may supply soft data kept elsewhere; the two lengths are still the item's, so they
  // must describe that copy too.
  const uint8_t* soft = softData != nullptr ? softData : item.SoftData();
  // The overflow records sit in the server part; other fields are looked for in both.
  const uint8_t* run = bit != 0 ? soft + client : soft;
  const int32_t runLength = int32_t(bit != 0 ? server : client + server);
  tURecHeader header;
  int32_t headerLength = 0;
  const uint8_t* start = nullptr;
  if (FindRec(run, fieldID, 0, runLength, &header, &headerLength, &start) != 0) return destination;
  const uint32_t valueLength = GetURecLen(header);
  const uint8_t* value = start + headerLength;
  // A record whose stated length runs past the end of its part is ignored, which keeps the read
  // inside the soft data.
  if (value + valueLength > run + runLength) return destination;
  if (bit != 0) {
    append(value, valueLength);
  } else if (valueLength >= 3 && ZQGetBE16(value) == kFVString) {
    // The inner length is held to the bytes present: a value of 8 bytes that claims 200 characters
    // yields 5.
    append(value + 3, std::min<uint32_t>(value[2], valueLength - 3));
  }
  return destination;
}

void TranslateItemSubj(tItemRec* item, const tDocHeader& header) {
  uint8_t subject[256];
  // Up to 81 characters are taken, which SetItemDataStr splits into 41 fixed and at most 40 in the
  // overflow record.
  TranslateText(header.Subject(), DocCharset(header), StoreCharset(), subject, 81);
  (void)SetItemDataStr(item, 9, subject);
}

// Answers 1 when the item can stand for the header: at most one recipient, at most one attachment,
// and a matching subject. The subject test compares lengths only, and an item whose subject
// overflows passes it.
int CompleteHeader(const tItemRec& item, tOCB* ocb) {
  const tDocHeader& header = *ocb->ofr->Doc();
  if (NRecipients(header) > 1 || header.AttachCount() > 1) return 0;
  return (item.Subject()[0] == header.Subject()[0] || (item.ExtFlags() & kExtSubjectContinues) != 0) ? 1 : 0;
}

namespace {

// The document's form read through the template into the fields, the texts translated by
// `translate`, and the fields written as the item's client soft data (its server soft data kept).
template <typename Fields, typename Translate>
int FormFieldsToItem(tOCB* ocb, tItemRec* item, const tFieldList* fieldTemplate,
                     Translate translate) {
  Fields fields;
  int32_t start = 0;
  int32_t length = 0;
  int error = FormSpan(ocb, &start, &length);
  if (error == 0)
    error = ProcessForm(nullptr, -1, ocb, &fields, fieldTemplate, nullptr, nullptr, length, start);
  // The form is read before the item is touched, so a failed read leaves the item as it was.
  if (error != 0) return error;
  tItemSDataSaveBuf saved;
  // Saved first, because the new client data are written from the start of the area and may run
  // over the server part.
  SaveItemSData(*item, &saved);
  item->SetClientLength(0);
  item->SetServerLength(0);
  // Starts as a full copy, so fields that `translate` does not handle are carried over as they
  // are.
  Fields translated = fields;
  translate(fields, DocCharset(*ocb->ofr->Doc()), &translated);
  int32_t total = 0;
  (void)StructToFormBuf(item->SoftData(), &translated, fieldTemplate, &total,
                        int32_t(kSoftDataRoom));
  item->SetClientLength(uint32_t(total));
  // Must come after the new client length is set, as the server part lies directly behind the
  // client part.
  RestoreItemSData(item, saved);
  return 0;
}

}  // namespace

int DocumentToItemRec(tOCB* ocb, tItemRec* item, tOCB* parent) {
  // Without a parent nothing is read or changed, and the answer is still 0.
  if (parent == nullptr) return 0;
  return FormFieldsToItem<tDocumentItemFields>(
      ocb, item, DOCUMENTITEMTEMPLATE,
      [](const tDocumentItemFields& from, uint16_t charset, tDocumentItemFields* to) {
        TranslateText(from.text8022, charset, StoreCharset(), to->text8022, 200);
        TranslateText(from.text8021, charset, StoreCharset(), to->text8021, 100);
      });
}

int VoiceGreetingToItemRec(tOCB* ocb, tItemRec* item, tOCB* parent) {
  // Only a greeting inside a voice-greetings folder gets these fields; elsewhere the item is left
  // alone.
  if (parent == nullptr || parent->subtype != kVoiceGreetingsFolder) return 0;
  return FormFieldsToItem<tVoiceGreetingFields>(
      ocb, item, VOICEGREETINGITEMTEMPLATE,
      [](const tVoiceGreetingFields& from, uint16_t charset, tVoiceGreetingFields* to) {
        TranslateText(from.text8210, charset, StoreCharset(), to->text8210, 79);
        TranslateText(from.text8211, charset, StoreCharset(), to->text8211, 79);
      });
}

// Brings the item up to date from an open object. Objects that are not messages, or have no open
// record, return 0 with the item unchanged. Most helper results are dropped on purpose with a
// cast, so a text that cannot be stored does not fail the update; errors come only from the
// address and calendar services.
int ObjToItem(tOCB* ocb, tItemRec* item, tOCB* parent) {
  _OFR* r = ocb != nullptr ? ocb->ofr : nullptr;
  if (r == nullptr || ocb->objType < 0 || !ObjHasProp(uint32_t(ocb->objType), kPropMessage))
    return 0;
  // 1. Modification time and size.
  item->SetModified(ZQTaskRoughDateTime(nullptr));
  int64_t size = 0;
  int64_t offset = 0;
  int64_t kilobytes = 0;
  int64_t fileLength = 0;
  // If either length cannot be found, the size stays at 0 kilobytes and the update continues.
  if (FileLength(r, &fileLength) == 0 &&
      ObjVarSizeOf(uint16_t(ocb->objType), r->header, kOFRHeaderRoom, uint32_t(fileLength), &size,
                   &offset) == 0)
    kilobytes = (size + offset + 1023) / 1024;
  const bool document = IsDoc(ocb->objType);
  const tDocHeader& header = *r->Doc();
  // 2. What a document's header says.
  if (document) {
    // Attachment files are added in kilobytes, and a negative stored size counts as none.
    kilobytes += std::max<int16_t>(header.AttachFilesSize(), 0);
    SetFlag(item, kItemClientDoc, int16_t(header.ClientDocAttachments()) > 0);
    // Set when the document has more attachments than its editor accounts for.
    SetFlag(item, kItemLooseAttach, header.AttachCount() > header.EditorAttachments());
    item->SetSiteID(header.SiteID());
    item->SetUID(header.UID());
    // The priority is the three-bit value in bits 5 to 7, and only 1 counts as high: 0x20 sets the
    // flag, 0x40 does not.
    SetFlag(item, kItemHighPriority, ((header.DocFlags() >> 5) & 7) == 1);
    item->SetU16(158, header.DocFlags());
  }
  item->SetSize(LongToItemSize(int32_t(std::min<int64_t>(kilobytes, INT32_MAX))));
  // 3. By type.
  const int32_t type = ocb->objType;
  // A chat with this flag takes the message path below; any other chat is handled like a document.
  const bool transcript = type == kObjChat && (header.ChatFlags() & 0x10) != 0;
  bool tail = false;
  if (type == kObjFile || type == kObjQVF) {
    // A file has no subject of its own, so its length-prefixed description, cut to 63 characters,
    // is shown as one.
    const uint8_t* description = r->header + 8;
    uint8_t text[64];
    text[0] = std::min<uint8_t>(description[0], 63);
    std::memcpy(text + 1, description + 1, text[0]);
    (void)SetItemDataStr(item, 9, text);
  } else if (type == kObjConfItem || type == kObjMessage || type == kObjForm || transcript) {
    MessageToItem(ocb, item, parent);
  } else if (type == kObjFormDoc || type == kObjPermS || type == kObjTempS) {
    item->SetKindWord(header.FormID());
    item->SetOriginSiteID(0);
    TranslateItemSubj(item, header);
    switch (header.FormID()) {
      case 69:
        SetFlag(item, kItemForm69, true);
        (void)DocumentToItemRec(ocb, item, parent);
        break;
      case kVoiceGreetingForm:
        (void)VoiceGreetingToItemRec(ocb, item, parent);
        break;
      case 105:
      case 106: {
        tNameID name;
        uint8_t shown[82];
        shown[0] = 0;
        // Here the subject set above is replaced by the first To or Cc name. Bcc is not consulted,
        // and without a recipient the subject becomes empty.
        if (FirstRecipient(ocb, false, &name)) MakeExtName(name, shown, 81);
        (void)SetItemDataStr(item, 9, shown);
        break;
      }
      default:
        break;
    }
    tail = true;
  } else if (type == kObjDocument || type == kObjChat) {
    if (type == kObjDocument) item->SetObjType(kObjDocument);
    if (header.Subject()[0] != 0 && header.Subject()[1] != 0) TranslateItemSubj(item, header);
    (void)DocumentToItemRec(ocb, item, parent);
    tail = true;
  }
  if (tail) {
    const uint16_t form = header.FormID();
    // These two forms are shown like messages, with a person's name, so they skip the renaming
    // below.
    if (form == 161 || form == 163) {
      MessageToItem(ocb, item, parent);
    } else {
      if (parent != nullptr && LoadedSchema(parent->ofr) != nullptr)
        (void)PropagateParentData(ocb, item, parent);
      // The item takes the object's name only when the object asks for it and the item is not
      // protected.
      if ((ocb->state & kOCBNameFollows) != 0 && (item->Flags() & kItemProtected) == 0) {
        uint8_t name[64];
        TranslateText(ocb->name, DocCharset(header), GetSystemCharset(), name, 63);
        (void)SetItemDataStr(item, 8010, name);
      }
    }
  }
  const tObjServices& services = ObjServices();
  if (services.addressItem != nullptr && parent != nullptr &&
      ObjHasProp(uint32_t(parent->objType), kPropContainer)) {
    // An error here ends the update before the calendar step; what was already set in the item
    // stays.
    if (const int error = services.addressItem(ocb, item, parent)) return error;
  }
  // An event placed in a calendar carries its fields in the item.
  if (services.calendarItem != nullptr && parent != nullptr && parent->ofr != nullptr &&
      ObjHasProp(uint32_t(parent->objType), kPropContainer) &&
      IsCalendarFolder(parent->ofr->Dir()->Subtype()) != 0 &&
      (header.FormID() == 161 || header.FormID() == 163))
    return services.calendarItem(ocb, item);
  return 0;
}

namespace {

// The item's creator: 0 for an item marked as made by another.
uint32_t CreatorOf(tOCB* ocb) {
  return (ocb->item.Flags() & kItemForeignCreator) != 0 ? 0 : ocb->item.Creator();
}

}  // namespace

int FormAcessAllowed(tOCB* ocb) {
  if (sgd == nullptr) return 1;
  // Either of these access bits is enough for anyone. The bits on the next line count only for the
  // item's creator, so a session with just 0x0008 is refused on another's item.
  if ((ocb->access & (0x0001 | 0x0004)) != 0) return 1;
  return sgd->clientID == CreatorOf(ocb) && (ocb->access & (0x0008 | 0x0100)) != 0 ? 1 : 0;
}

int ProtectedAccessAllowed(tOCB* ocb) {
  if (sgd == nullptr) return 1;
  // A conference follows the form rule with its access bits; for other objects only being the
  // creator counts.
  if (ocb->objType == kObjConf) return FormAcessAllowed(ocb);
  return sgd->clientID == CreatorOf(ocb) ? 1 : 0;
}

int32_t SpecialFieldDataRange(int32_t fieldID) {
  // Gives the first ID of the range a field lies in, or 0 outside both: 13250 gives 13200, while
  // 13299 gives 0.
  if (fieldID >= 13200 && fieldID <= 13298) return 13200;
  if (fieldID >= 13800 && fieldID <= 13898) return 13800;
  return 0;
}

void InstallItemRecords() {
  // The whole table is copied, one entry changed and the table put back, so services installed
  // earlier are kept.
  tObjServices services = ObjServices();
  services.objToItem = &ObjToItem;
  SetObjServices(services);
}
