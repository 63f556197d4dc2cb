// Searching one item: the item record first, its document only when a criterion needs it.
#include "messaging/rules/itemsearch.h"

#include <algorithm>
#include <cstring>

#include "base/mem/zqbyteorder.h"
#include "base/text/zqtranslate.h"
#include "messaging/rules/headertest.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlang.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odsearch.h"
#include "postoffice/server/sysprofile.h"
#include "seams/extensions/extensionseam.h"
#include "seams/server/engineseam.h"
#include "store/io/docread.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/io/storereport.h"
#include "store/item/itemrecs.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/formdata.h"
#include "store/record/objtypes.h"
#include "store/record/storeenv.h"
#include "store/record/storeerrors.h"
#include "zqfile/file/cffile.h"

namespace {

constexpr uint16_t kItemSentByUser = 0x0008;     // item flag: outgoing, sent by the user
constexpr uint16_t kItemHasAttachments = 0x2000;
constexpr uint16_t kItemSingleRecipient = 0x0020;  // second flag word: the name is the recipient
constexpr uint16_t kItemLongName = 0x0001;       // the name continues in the soft data
constexpr uint16_t kItemLongSubject = 0x0002;    // the subject continues in the soft data
// A name this long fills the record's fixed field and may have been cut there. A name of 30
// characters is taken as complete, while one of 31 without kItemLongName sends the sender test on
// to the document.
constexpr uint8_t kItemNameRoom = 31;
// Works like kItemNameRoom: a subject of 41 or more characters without kItemLongSubject cannot be
// ruled out from the record alone.
constexpr uint8_t kItemSubjectRoom = 41;
// These two store errors get their own treatment in MapError: the first has its own answer in the
// found word, the second is kept out of the log.
constexpr int kFileInUse = 4115;
constexpr int kAccessDenied = 4117;

// The character set of a document's texts: its header's, else the messages' (a text without
// header: the post office's).
uint16_t DocCharset(const tDocHeader* header) {
  if (header != nullptr && header->Charset() != 0) return header->Charset();
  return header != nullptr ? uint16_t(SysProfile.messageCharset) : StoreCharset();
}

// A document open through the store.
class tOCBSearchDoc : public tSearchDoc {
 public:
  explicit tOCBSearchDoc(tOCB* ocb) : ocb_(ocb) {}
  uint16_t ObjType() const override { return uint16_t(ocb_->objType); }
  const tDocHeader* Header() const override {
    // Types without the document property give null, and SearchDocument uses that null to skip the
    // subject, name, attachment, form, history and Internet-header tests. A text therefore mainly
    // gets the body scan.
    return ObjHasProp(ObjType(), kPropDocument) ? ocb_->ofr->Doc() : nullptr;
  }
  uint16_t Charset() const override { return DocCharset(Header()); }
  int64_t PartLength(int16_t part) const override {
    const tDocHeader* header = Header();
    if (header != nullptr) return DocPartLength(*header, part);
    // A text's whole file is its body.
    if (part != kPartBody || ocb_->ofr->file == nullptr) return 0;
    return ocb_->ofr->file->Size();
  }
  int ReadPart(int16_t part, int64_t offset, int32_t length, void* out) override {
    // The sum is formed in 64 bits, so a large offset plus length cannot wrap around and pass the
    // check.
    if (offset < 0 || offset + length > PartLength(part)) return kStoreEndOfData;
    if (Header() == nullptr) {
      // The store's read calls take 32-bit offsets, so a larger one is refused here instead of
      // being truncated by the cast.
      if (offset > INT32_MAX) return kStoreBadOffset;
      return ObjRead(ocb_->ofr, int32_t(offset), length, out);
    }
    if (offset > INT32_MAX) return kStoreBadOffset;
    return ReadDoc(ocb_->ofr, ocb_->objType, part, int32_t(offset), length, out);
  }
  uint32_t SenderID() const override {
    const tDocHeader* header = Header();
    // The sender's client ID is read as four little-endian bytes at offset 40 of the header's From
    // record.
    return header != nullptr ? ZQGetLE32(header->From() + 40) : 0;
  }

 private:
  tOCB* ocb_;
};

// A document's file read whole (tDocReader), with its header first: what the store's open of it
// would read, part by part.
class tBytesSearchDoc : public tSearchDoc {
 public:
  tBytesSearchDoc(uint16_t type, const uint8_t* bytes, uint32_t length)
      : type_(type), bytes_(bytes), length_(length) {}
  // Whether the store's open would take the file's header as it is: a document type whose
  // header the open reads unchanged, the whole header there and sound.
  static bool Takes(uint16_t type, const uint8_t* bytes, uint32_t length) {
    if (type != kObjConfItem && type != kObjMessage && type != kObjForm && type != kObjFormDoc &&
        type != kObjDocument)
      return false;
    // Must come before the cast below: the name record size may be read only once a full header is
    // known to be there.
    if (length < kDocHeaderSize) return false;
    const auto* header = reinterpret_cast<const tDocHeader*>(bytes);
    // The size is compared as an unsigned value, so a field with its top bit set counts as large,
    // not as negative.
    return uint16_t(header->NameRecSizeField()) <= kNameRecordSize;
  }
  uint16_t ObjType() const override { return type_; }
  const tDocHeader* Header() const override {
    return reinterpret_cast<const tDocHeader*>(bytes_);
  }
  uint16_t Charset() const override { return DocCharset(Header()); }
  int64_t PartLength(int16_t part) const override { return DocPartLength(*Header(), part); }
  int ReadPart(int16_t part, int64_t offset, int32_t length, void* out) override {
    if (offset < 0 || length < 0 || offset + length > PartLength(part)) return kStoreEndOfData;
    // The part's place comes from the header, not from the file's real size, so it has to be
    // checked again below. With a part at 1000 that claims 500 bytes in a file of 1200, a read of
    // 300 bytes from offset 0 passes the part check but ends at 1300 and answers kStoreEndOfData.
    const int64_t at = DocOffset(*Header(), part, 1);
    if (at < 0) return kStoreDamaged;
    if (at + offset > INT32_MAX) return kStoreBadOffset;
    if (at + offset + length > int64_t(length_)) return kStoreEndOfData;
    std::memcpy(out, bytes_ + at + offset, size_t(length));
    return 0;
  }
  uint32_t SenderID() const override { return ZQGetLE32(Header()->From() + 40); }

 private:
  uint16_t type_;
  const uint8_t* bytes_;
  uint32_t length_;
};

// The item-level tests and what they leave to the document.
struct tItemPass {
  bool needDocument = false;
  int32_t found = kSearchNotFound;
};

// The record's texts are compared in the post office's character set. The context is written only
// on a match, so a failed test leaves it as it was.
bool TestText(ConstStringPtr text, const char* pattern, int32_t kind, int16_t where,
              tSearchContext* context) {
  int32_t position = 0;
  if (SearchTextString(text, pattern, StoreCharset(), kind, &position) != 1) return false;
  if (context != nullptr) {
    context->where = where;
    context->position = position;
  }
  return true;
}

bool TestItemField(const tItemRec& item, uint16_t field, const char* pattern, int32_t kind,
                   int16_t where, tSearchContext* context) {
  uint8_t text[256];
  // The limit of 255 leaves room for the length byte in the 256-byte buffer.
  GetItemDataStr(item, field, text, 255);
  return TestText(text, pattern, kind, where, context);
}

// The session user's formatted name (at most 39 characters); empty without a session.
void SessionUserName(uint8_t name[256]) {
  // Set first, so that each early way out, and a lookup that does not give a single match, leaves
  // an empty name.
  name[0] = 0;
  if (sgd == nullptr || sgd->clientID == 0) return;
  tClientRec user{};
  int32_t match = 0;
  if (FindCID(int32_t(sgd->clientID), &match, &user, 0) == 0 && match == kMatchSingle)
    FormatName(user, name, 39);
  if (name[0] > 39) name[0] = 39;
}

// Everything the item record answers, and whether the document is needed for the rest.
tItemPass SearchItemRecord(const tItemRec& item, const tSearchOptions& o, const char* pattern,
                           tSearchContext* context) {
  tItemPass pass;
  const int32_t kind = o.kind;
  // Attachment names ask for the document only when the item is flagged as having attachments. If
  // another criterion opens the document anyway, SearchDocument still walks the attachment list.
  pass.needDocument = o.content != 0 || o.formData != 0 || o.history != 0 ||
                      o.headerTest != 0 || o.toNames != 0 || o.ccNames != 0 ||
                      (o.attachNames != 0 && (item.Flags() & kItemHasAttachments) != 0);
  auto hit = [&](bool matched) {
    if (matched) pass.found = kSearchFound;
    return matched;
  };
  const uint16_t type = item.ObjType();
  bool checkSubject = false;
  const bool nameAsked = o.itemText != 0 || o.itemName != 0;
  switch (type) {
    case kObjConfItem:
    case kObjMessage:
    case kObjForm: {
      checkSubject = o.subject != 0 || o.itemText != 0;
      const bool sent = (item.Flags() & kItemSentByUser) != 0;
      if (o.sender != 0) {
        if (sent) {
          // For a sent item the name field is not tested as the sender. If the session user
          // created it, the name comes from the user's client record and the document stays
          // closed; for another creator, or without a session, the document has to answer.
          if (sgd != nullptr && sgd->clientID != 0 && item.Creator() == sgd->clientID) {
            uint8_t name[256];
            SessionUserName(name);
            if (hit(TestText(name, pattern, kind, kFoundInSender, context))) return pass;
          } else {
            pass.needDocument = true;
          }
        } else {
          if (hit(TestItemField(item, 8010, pattern, kind, kFoundInSender, context))) return pass;
          // Reached only when the stored name did not match. A full field without the long-name
          // flag may hide the matching part, so the document's sender is tried as well.
          if (item.Name()[0] >= kItemNameRoom && (item.ExtFlags() & kItemLongName) == 0)
            pass.needDocument = true;
        }
      }
      // The record can settle this only for a sent item with a single recipient, whose name field
      // is then that recipient. Other items need the document's name records.
      if (o.recipients != 0 || o.toNames != 0) {
        if (sent && (item.Flags2() & kItemSingleRecipient) != 0) {
          if (hit(TestItemField(item, 8010, pattern, kind, kFoundInTo, context))) return pass;
        } else {
          pass.needDocument = true;
        }
      }
      break;
    }
    case kObjText:
    case kObjFormDoc:
      if ((o.subject != 0 || o.itemText != 0) &&
          hit(TestItemField(item, 9, pattern, kind, kFoundInSubject, context)))
        return pass;
      if (nameAsked && hit(TestItemField(item, 8010, pattern, kind, kFoundInName, context)))
        return pass;
      break;
    case kObjDocument:
      checkSubject = o.subject != 0 || o.itemText != 0;
      if (nameAsked && hit(TestItemField(item, 8010, pattern, kind, kFoundInName, context)))
        return pass;
      break;
    // The remaining types are answered by the name here and the soft text fields below. Clearing
    // needDocument means that asking for content, for example, does not open an object of such a
    // type.
    default:
      if (nameAsked && hit(TestItemField(item, 8010, pattern, kind, kFoundInName, context)))
        return pass;
      pass.needDocument = false;
      break;
  }
  if (checkSubject) {
    // Decided before the comparison, because a match in the stored part returns at once and makes
    // the flag irrelevant; only a failed comparison goes on to the document's full subject.
    if (item.Subject()[0] >= kItemSubjectRoom && (item.ExtFlags() & kItemLongSubject) == 0)
      pass.needDocument = true;
    if (hit(TestItemField(item, 9, pattern, kind, kFoundInSubject, context))) return pass;
  }
  // The soft fields are searched for items of each type, but only when the record carries some
  // soft data. A hit is reported as kFoundInName whichever field matched.
  if (o.itemText != 0 && item.ClientLength() + item.ServerLength() > 0) {
    int32_t position = 0;
    if (hit(SearchItemStrFields(item, pattern, StoreCharset(), kind, &position) == 1)) {
      if (context != nullptr) {
        context->where = kFoundInName;
        context->position = position;
      }
      return pass;
    }
  }
  // Texts are the exception: they lack the document property, yet their file can still be scanned
  // as a body.
  if (!ObjHasProp(type, kPropDocument) && type != kObjText) pass.needDocument = false;
  return pass;
}

// The open document: subject, sender, recipients, attachments, form data, body, history and
// the Internet header, in that order; the first match ends the search.
int SearchDocument(tSearchDoc& doc, const tSearchOptions& o, const char* pattern,
                   ConstStringPtr headerName, int32_t* found, tSearchContext* context,
                   int32_t excerptLength) {
  // Two forms of the word are used below. The caller's pattern goes to the sender, name and
  // history tests, which work in the post office's character set; the translated copy goes to the
  // subject, attachment, form, body and Internet-header tests.
  const int32_t kind = o.kind;
  // The pattern in the document's character set, for the document's own texts.
  uint8_t translated[256];
  // One byte holds the length, so a pattern is cut to 255 characters. "INVOICE" becomes the byte 7
  // followed by its letters here, and a NUL-terminated copy in docPattern below.
  translated[0] = uint8_t(std::min<size_t>(std::strlen(pattern), 255));
  std::memcpy(translated + 1, pattern, translated[0]);
  if (doc.Charset() != StoreCharset() && translated[0] != 0) {
    uint8_t source[256];
    // The translation writes into translated, so its input needs a copy of its own, which also
    // serves to restore the pattern if the translation is not accepted.
    std::memcpy(source, translated, size_t(translated[0]) + 1);
    // A pattern the sets cannot translate is searched as it is: an empty one would match all.
    if (ZQTranslate(translated, doc.Charset(), 255, source, StoreCharset()) != source[0] ||
        translated[0] == 0)
      std::memcpy(translated, source, size_t(source[0]) + 1);
  }
  char docPattern[257];
  std::memcpy(docPattern, translated + 1, translated[0]);
  docPattern[translated[0]] = 0;
  const tDocHeader* header = doc.Header();
  const uint16_t type = doc.ObjType();
  int error = 0;
  *found = kSearchNotFound;
  if (header != nullptr && (o.subject != 0 || o.itemText != 0)) {
    int32_t position = 0;
    if (SearchTextString(header->Subject(), docPattern, doc.Charset(), kind, &position) == 1) {
      if (context != nullptr) {
        context->where = kFoundInSubject;
        context->position = position;
      }
      *found = kSearchFound;
      return 0;
    }
  }
  if (o.sender != 0 && ObjHasProp(type, kPropMailable)) {
    // Each helper reports a read error through its result and a match through *found. Both must be
    // checked after each call, since a result of 0 alone does not mean that the word was found.
    error = SearchSenderRecord(doc, pattern, kind, found, context);
    if (error != 0 || *found == kSearchFound) return error;
  }
  if (header != nullptr && (o.toNames != 0 || o.recipients != 0)) {
    error = SearchNames(doc, kPartTo, header->ToCount(), pattern, kind, kFoundInTo, found,
                        context);
    if (error != 0 || *found == kSearchFound) return error;
  }
  if (header != nullptr && (o.ccNames != 0 || o.recipients != 0)) {
    error = SearchNames(doc, kPartCc, header->CcCount(), pattern, kind, kFoundInCc, found,
                        context);
    if (error != 0 || *found == kSearchFound) return error;
  }
  if (header != nullptr && o.attachNames != 0) {
    // Records are read one at a time, so a match on an early attachment saves reading the rest.
    // Record 2, for example, starts at 2 * kAttachmentSize within the part.
    for (uint16_t i = 0; i < header->AttachCount(); ++i) {
      tAttachment record;
      error = doc.ReadPart(kPartAtt, int64_t(i) * kAttachmentSize, int32_t(kAttachmentSize),
                           record.bytes);
      if (error != 0) return error;
      bool matched = false;
      int32_t position = 0;
      // In this mode the pattern is not used: an attachment matches when both four-byte tags at
      // offsets 186 and 190 are present, and the position stays 0.
      if (o.formDocAttach != 0) {
        matched = std::memcmp(record.bytes + 186, "QVff", 4) == 0 &&
                  std::memcmp(record.bytes + 190, "QVvs", 4) == 0;
      } else {
        uint8_t name[32];
        // The stored length is capped at 31 to fit the 32-byte buffer together with its length
        // byte.
        name[0] = std::min<uint8_t>(record.Name()[0], 31);
        std::memcpy(name + 1, record.Name() + 1, name[0]);
        matched = SearchTextString(name, docPattern, doc.Charset(), kind, &position) == 1;
      }
      if (matched) {
        if (context != nullptr) {
          context->where = kFoundInAttachment;
          context->position = position;
        }
        *found = kSearchFound;
        return 0;
      }
    }
  }
  // Asking for content also searches the form data, and this happens before the body, so a word
  // present in both is reported with its form field.
  if (header != nullptr && (o.content != 0 || o.formData != 0) && header->FormSize() > 0) {
    error = SearchFormsData(doc, docPattern, o, found, context);
    if (error != 0 || *found == kSearchFound) return error;
  }
  if (o.content != 0) {
    error = SearchContent(doc, translated, 0, doc.PartLength(kPartBody), found, context,
                          excerptLength);
    if (error != 0 || *found == kSearchFound) return error;
  }
  if (header != nullptr && o.history != 0) {
    error = SearchHistory(doc, pattern, o.historyAction, kind, found, context);
    if (error != 0 || *found == kSearchFound) return error;
  }
  if (header != nullptr && o.headerTest != 0) {
    static const uint8_t kNoName[1] = {0};
    uint8_t test[kHeaderTestSize];
    // A test that does not compile, or a document without an Internet header, counts as not found
    // and not as an error. A missing header name is passed as an empty string in place of null.
    if (CompileHeaderTest(kind, headerName != nullptr ? headerName : kNoName, translated, test,
                          sizeof test)) {
      std::vector<uint8_t> text;
      error = ReadInternetHeader(doc, &text);
      if (error != 0) return error;
      if (!text.empty() && FindInInternetHeader(text.data(), text.size(), test)) {
        if (context != nullptr) {
          context->where = kFoundInHeader;
          context->position = 0;
        }
        *found = kSearchFound;
      }
    }
  }
  return 0;
}

// Turns an error into the found word and decides whether the caller sees it. With reportErrors 0,
// error 4115 sets *found to kSearchInUse and is returned; with reportErrors on, it sets the same
// answer, is logged, and the function returns 0. Error 4117 becomes kSearchError and, when
// reporting is on, is dropped without a log entry.
int MapError(const tItemRec& item, const tSearchOptions& options, int error, int32_t* found) {
  if (error == kStoreNoMemory || error == kStoreSessionMemory) {
    *found = kSearchNoMemory;
  } else if (error == kFileInUse) {
    *found = kSearchInUse;
  } else {
    *found = kSearchError;
  }
  if (options.reportErrors == 0) return error;
  if (error != kAccessDenied) {
    tOLink link;
    MakeOLink(item.Link(), item.ObjType(), &link);
    ReportFile(link, error, "Searching");
  }
  return 0;
}

}  // namespace

int SearchItem(const tItemRec& item, const tSearchDocOpener& open, const tSearchOptions& options,
               const char* pattern, int32_t* found, tSearchContext* context,
               int32_t excerptLength, ConstStringPtr headerName) {
  *found = kSearchNotFound;
  tSearchContext local;
  // A caller without interest in the context gets a scratch one, so the tests below run with a
  // valid pointer.
  if (context == nullptr) context = &local;
  const tItemPass pass = SearchItemRecord(item, options, pattern, context);
  if (pass.found == kSearchFound) {
    *found = kSearchFound;
    return 0;
  }
  // The record had no match and no criterion is left for the document: *found is still
  // kSearchNotFound and the opener is never called.
  if (!pass.needDocument) return 0;
  std::unique_ptr<tSearchDoc> doc;
  int error = open(&doc);
  // An opener that reports success without handing over a document is treated as a bad record, so
  // the call below never dereferences null.
  if (error == 0 && doc == nullptr) error = kStoreBadRecord;
  if (error == 0)
    error = SearchDocument(*doc, options, pattern, headerName, found, context, excerptLength);
  doc.reset();
  if (error != 0) return MapError(item, options, error, found);
  return 0;
}

// The result only refers to the object. The caller keeps it open while the document is in use and
// closes it afterwards.
std::unique_ptr<tSearchDoc> SearchDocOf(tOCB* object) {
  return std::make_unique<tOCBSearchDoc>(object);
}

std::unique_ptr<tSearchDoc> SearchDocOfBytes(uint16_t type, const uint8_t* bytes,
                                             uint32_t length) {
  if (!tBytesSearchDoc::Takes(type, bytes, length)) return nullptr;
  return std::make_unique<tBytesSearchDoc>(type, bytes, length);
}

namespace {

// The item's document read whole through a reader: its bytes, once read for the item.
struct tReadWhole {
  tDocReader* reader = nullptr;
  bool asked = false;
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
};

// Opens the item's object for reading on first need, or hands out the given open object; the
// caller closes *opened. With a reader, a document it reads whole is searched in memory.
tSearchDocOpener DocumentOf(const tItemRec& item, tOCB* object, tOCB** opened,
                            tReadWhole* whole = nullptr) {
  // The opener keeps a reference to the item and the pointers to opened and whole, so it must not
  // outlive them. SearchObject and SearchPatternsOf use it only while their locals exist.
  return [&item, object, opened, whole](std::unique_ptr<tSearchDoc>* doc) {
    if (object == nullptr && *opened == nullptr && whole != nullptr) {
      const uint16_t type = item.ObjType();
      if (!whole->asked) {
        // Set before the read, so a refused document is not read again for the next word. With
        // three words that all need such a document, the first tries the reader and then opens the
        // object, and the other two reuse *opened.
        whole->asked = true;
        tOLink link;
        MakeOLink(item.Link(), type, &link);
        if (!whole->reader->Read(link, &whole->bytes, &whole->length) ||
            !tBytesSearchDoc::Takes(type, whole->bytes, whole->length))
          whole->bytes = nullptr;
      }
      if (whole->bytes != nullptr) {
        *doc = SearchDocOfBytes(type, whole->bytes, whole->length);
        return 0;
      }
    }
    // The object stays open in *opened after the search of one word, so that later words of the
    // same item find it there.
    if (object == nullptr && *opened == nullptr) {
      tOLink link;
      MakeOLink(item.Link(), item.ObjType(), &link);
      const int error = ObjOpen(&link, opened, fsRead, 0, 0);
      if (error != 0) return error;
    }
    *doc = SearchDocOf(object != nullptr ? object : *opened);
    return 0;
  };
}

}  // namespace

int SearchObject(const tItemRec& item, tOCB* object, const tSearchOptions& options,
                 const char* pattern, int32_t* found, tSearchContext* context,
                 int32_t excerptLength, ConstStringPtr headerName) {
  tOCB* opened = nullptr;
  const int result = SearchItem(item, DocumentOf(item, object, &opened), options, pattern, found,
                                context, excerptLength, headerName);
  // Only an object opened by this call is closed: when the caller passes one, opened stays null.
  // SearchItem has released its document by then, so nothing refers to the object any more.
  if (opened != nullptr) (void)CloseObj(opened, kCloseListNone);
  return result;
}

std::vector<tSearchPattern> SearchPatterns(ConstStringPtr text) {
  std::vector<tSearchPattern> patterns;
  for (const tSearchWord& word : SearchWords(text)) {
    uint8_t upper[256];
    // The word is given its length byte because pLangUpper works on length-prefixed text; the
    // result is then stored NUL-terminated, as SearchItem expects.
    upper[0] = uint8_t(word.text.size());
    std::memcpy(upper + 1, word.text.data(), upper[0]);
    pLangUpper(StoreCharset(), upper);
    tSearchPattern& pattern = patterns.emplace_back();
    pattern.exclude = word.exclude;
    std::memcpy(pattern.text, upper + 1, upper[0]);
    pattern.text[upper[0]] = 0;
  }
  return patterns;
}

int SearchPatternsWith(const tItemRec& item, const tSearchDocOpener& open,
                       const tSearchOptions& options, const std::vector<tSearchPattern>& words,
                       int32_t* found, tSearchContext* context, int32_t excerptLength) {
  *found = kSearchFound;
  bool first = true;
  // Stops at the first word that rules the item out. For "red -blue", an item with both words
  // gives found for "red", then the hit on "blue" is turned into kSearchNotFound and the loop
  // ends. An item with only "red" stays found.
  for (const tSearchPattern& word : words) {
    int32_t one = kSearchNotFound;
    const int error = SearchItem(item, open, options, word.text, &one,
                                 first ? context : nullptr, excerptLength);
    first = false;
    if (error != 0) {
      *found = one;
      return error;
    }
    if (word.exclude) {
      *found = one == kSearchFound ? kSearchNotFound : kSearchFound;
    } else {
      *found = one;
    }
    if (*found != kSearchFound) break;
  }
  return 0;
}

int SearchPatternsOf(const tItemRec& item, const tSearchOptions& options,
                     const std::vector<tSearchPattern>& words, int32_t* found,
                     tSearchContext* context, int32_t excerptLength, tDocReader* reader) {
  // One opener serves all words, and the object it opens is closed only after the last of them,
  // which spares an open and close for each word.
  tOCB* opened = nullptr;
  tReadWhole whole;
  whole.reader = reader;
  const int result =
      SearchPatternsWith(item, DocumentOf(item, nullptr, &opened, reader != nullptr ? &whole : nullptr),
                         options, words, found, context, excerptLength);
  if (opened != nullptr) (void)CloseObj(opened, kCloseListNone);
  return result;
}

int SearchKeywordsWith(const tItemRec& item, const tSearchDocOpener& open,
                       const tSearchOptions& options, ConstStringPtr text, int32_t* found,
                       tSearchContext* context, int32_t excerptLength) {
  return SearchPatternsWith(item, open, options, SearchPatterns(text), found, context,
                            excerptLength);
}

int SearchKeywords(const tItemRec& item, const tSearchOptions& options, ConstStringPtr text,
                   int32_t* found, tSearchContext* context, int32_t excerptLength) {
  // No reader is passed, so a document that is needed is opened through the store.
  return SearchPatternsOf(item, options, SearchPatterns(text), found, context, excerptLength);
}

void InstallItemSearch() {
  // The store's filter passes its switches as 16-bit members in the places of the options.
  ExtensionsSetSearchObjectProc([](const uint8_t* record, const int16_t* switches,
                                   const char* text) {
    tItemRec item;
    // Copies the full size of the item record, so the filter must pass at least that many bytes.
    std::memcpy(item.bytes, record, sizeof item.bytes);
    // Starting from zeros leaves any option beyond the passed switches off. Each 16-bit switch is
    // widened with its sign, and the array is copied over the options as a block, so the order of
    // the members of tSearchOptions must match the order of the switches.
    int32_t members[sizeof(tSearchOptions) / sizeof(int32_t)] = {0};
    for (int i = 0; i < kSearchOptionMembers; ++i) members[i] = switches[i];
    tSearchOptions options;
    std::memcpy(&options, members, sizeof options);
    int32_t found = kSearchNotFound;
    const int error = SearchObject(item, nullptr, options, text, &found, nullptr, 0);
    // One return value carries both outcomes: a store error if there is one, else the found word.
    return error != 0 ? error : found;
  });
}
