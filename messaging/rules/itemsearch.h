// Searching one stored item for one word: the text comparisons, the body scan, the form-data,
// name, attachment, history and Internet-header tests, and searches of several words. The
// built-in search, the rules of a container, the address books and the filtered folder listings
// all decide "does this item hold this word" here.
//
// Everything the item record can answer is tested before the item's document is opened; the
// document is opened only when a criterion needs it. Patterns are upper-cased by the caller in
// the post office's character set (SearchKeywords upper-cases its words itself).
//
// Threads: the task thread (documents are opened and read through the object store).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/mem/zqtypes.h"

struct tItemRec;
struct tNameID;
struct tDocHeader;
struct tOCB;
class tDocReader;

// Match kinds: the first member of the options and the last argument of SearchTextString.
inline constexpr int32_t kMatchEquals = 1;
inline constexpr int32_t kMatchNotEqual = 2;
inline constexpr int32_t kMatchEqual3 = 3;
inline constexpr int32_t kMatchNotEqual4 = 4;
inline constexpr int32_t kMatchEquals5 = 5;
inline constexpr int32_t kMatchGreater = 11;
inline constexpr int32_t kMatchSmaller = 12;
inline constexpr int32_t kMatchGreaterUnsigned = 13;
inline constexpr int32_t kMatchSmallerUnsigned = 14;
inline constexpr int32_t kMatchLonger = 15;
inline constexpr int32_t kMatchShorter = 16;
inline constexpr int32_t kMatchValueType = 21;
inline constexpr int32_t kMatchExists = 31;
inline constexpr int32_t kMatchContains = 41;
inline constexpr int32_t kMatchBegins = 51;
inline constexpr int32_t kMatchEnds = 61;

// Where a word was found (tSearchContext::where); a form-data match gives its field ID.
inline constexpr int16_t kFoundInName = 1;
inline constexpr int16_t kFoundInTo = 4;
inline constexpr int16_t kFoundInCc = 5;
inline constexpr int16_t kFoundInBody = 6;
inline constexpr int16_t kFoundInAttachment = 7;
inline constexpr int16_t kFoundInSender = 8;
inline constexpr int16_t kFoundInSubject = 9;
inline constexpr int16_t kFoundInHistory = 21;
inline constexpr int16_t kFoundInHeader = 8014;

// The answers of a search in its found word.
inline constexpr int32_t kSearchNotFound = 0;
inline constexpr int32_t kSearchFound = 1;
inline constexpr int32_t kSearchNoMemory = 2;
inline constexpr int32_t kSearchInUse = 3;
inline constexpr int32_t kSearchError = 4;

// The body is scanned in blocks of this size through a buffer of two blocks.
inline constexpr int32_t kSearchBlock = 5120;
// The longest excerpt a context holds.
inline constexpr int32_t kSearchExcerptMax = 41;

// What to search and how (24 signed 32-bit members, 96 bytes as the search form carries them;
// a member is on when not 0).
struct tSearchOptions {
  int32_t kind = 0;            // match kind
  int32_t subfolders = 0;      // the search extension's walk only
  int32_t searchSet = 0;       // not read here
  int32_t reportErrors = 0;    // report a document's error, count the item as not matching
  int32_t subject = 0;         // the item's and the document's subject
  int32_t content = 0;         // the body and the form data
  int32_t itemText = 0;        // subject, soft text fields, and the name of most types
  int32_t itemName = 0;        // the item's name
  int32_t formData = 0;        // the document's form data
  int32_t attachNames = 0;     // attachment names
  int32_t attachCount = 0;     // not read here
  int32_t sender = 0;          // the sender's name
  int32_t recipients = 0;      // To and Cc names
  int32_t ageFilter = 0;       // the search extension's date cut-off
  int32_t toNames = 0;         // To names
  int32_t ccNames = 0;         // Cc names
  int32_t unused64 = 0;
  int32_t history = 0;         // history entries
  int32_t historyAction = 0;   // 0 any, else entries of action (this value - 1)
  int32_t formDocAttach = 0;   // with attachNames: an attachment that is this system's form document
  int32_t headerTest = 0;      // the Internet-header test
  int32_t headerSelector = 0;  // kept as given; the header's name is passed beside the options
  int32_t formField = 0;       // form data: only this field (0 every field)
  int32_t formValue = 0;       // form data: the number, text length or value type compared
};
static_assert(sizeof(tSearchOptions) == 96);

// Filled on a match.
struct tSearchContext {
  uint8_t excerpt[42] = {0};  // length-prefixed body text at the match; tabs and line ends as blanks
  int16_t where = 0;          // kFoundIn..., or the matching form record's field ID
  int32_t position = 0;       // offset of the match; in the body, of its last byte in its block
};
static_assert(sizeof(tSearchContext) == 48);

// ---- Texts ----

// 1 when the length-prefixed text (its first 255 characters, upper-cased through the set's
// collation) matches the NUL-terminated upper-cased pattern by kind 1, 5, 41, 51 or 61 (the
// first occurrence decides); the occurrence's offset goes to *position. Other kinds: 0.
int SearchTextString(ConstStringPtr text, const char* pattern, uint16_t charset, int32_t kind,
                     int32_t* position);

// Applied to each text field before it is tested (a telephone number normalised, say).
using tSearchTextProc = void (*)(StringPtr text);
// 1 when one text field (value type 0) of the item's soft form data matches.
int SearchItemStrFields(const tItemRec& item, const char* pattern, uint16_t charset,
                        int32_t kind, int32_t* position, tSearchTextProc each = nullptr);

// ---- Documents ----

// What the searches read of an open document. Parts are addressed by their part numbers (the
// body is part 6 also for a text, whose whole file is its body).
class tSearchDoc {
 public:
  virtual ~tSearchDoc() = default;
  virtual uint16_t ObjType() const = 0;
  // The document header (a text has none: null).
  virtual const tDocHeader* Header() const = 0;
  // The character set of the document's texts.
  virtual uint16_t Charset() const = 0;
  // The byte length of a part (0 when the document has none).
  virtual int64_t PartLength(int16_t part) const = 0;
  // 0 and length bytes of the part from offset, or an error (4107 past the end).
  virtual int ReadPart(int16_t part, int64_t offset, int32_t length, void* out) = 0;
  // The client ID of the document's sender (0 for none).
  virtual uint32_t SenderID() const = 0;
};

// The body, [start, start + length) of part 6, for the length-prefixed pattern compared through
// the match table: *found 1 on a match (the context filled when given), else 0. An empty pattern
// matches at once. 0, 1092 without memory for the scan, or a read error.
int SearchContent(tSearchDoc& doc, ConstStringPtr pattern, int64_t start, int64_t length,
                  int32_t* found, tSearchContext* context, int32_t excerptLength);
// The form part by the options' kind, field filter and comparison value; the pattern as for
// SearchTextString, in the document's character set. 0 or a read error.
int SearchFormsData(tSearchDoc& doc, const char* pattern, const tSearchOptions& options,
                    int32_t* found, tSearchContext* context);
// Extended name `index` (0-based) of the document, in the post office's character set.
int SearchExtended(tSearchDoc& doc, int32_t index, const char* pattern, int32_t kind,
                   int32_t* found, tSearchContext* context);
// The history records' user names; a private record only for its user or the sender; with
// action not 0 only records of action kind (action - 1).
int SearchHistory(tSearchDoc& doc, const char* pattern, int32_t action, int32_t kind,
                  int32_t* found, tSearchContext* context);
// The name records of a name part (count records; where 4 for To, 5 for Cc), each name and then
// its extended name, in the post office's character set.
int SearchNames(tSearchDoc& doc, int16_t part, uint16_t count, const char* pattern,
                int32_t kind, int16_t where, int32_t* found, tSearchContext* context);
// The name records of the To part and then of the Cc part (each when asked) as identities (the
// bytes a shorter record lacks are zero). 0 or a read error.
int ReadNameRecords(tSearchDoc& doc, bool to, bool cc, std::vector<tNameID>* names);
// The document's Internet header (form field 8014, its first kInternetHeaderMax characters);
// empty when the field is missing. 0 or a read error.
inline constexpr size_t kInternetHeaderMax = 32000;
int ReadInternetHeader(tSearchDoc& doc, std::vector<uint8_t>* text);
// The document header's sender name and its extended name (where 8).
int SearchSenderRecord(tSearchDoc& doc, const char* pattern, int32_t kind, int32_t* found,
                       tSearchContext* context);

// ---- Items ----

// Opens the item's document when a search needs it: 0 and the document, or the open's error.
using tSearchDocOpener = std::function<int(std::unique_ptr<tSearchDoc>* doc)>;

// One item, one pattern: *found 0 not found, 1 found, 2 out of memory, 3 the document in use,
// 4 another error. Answers 0, or the error when the options do not say to report it (a reported
// error is logged as "Searching" with the object's path; 4117 is never logged). headerName
// (length-prefixed) names the header of the Internet-header test.
int SearchItem(const tItemRec& item, const tSearchDocOpener& open, const tSearchOptions& options,
               const char* pattern, int32_t* found, tSearchContext* context,
               int32_t excerptLength, ConstStringPtr headerName = nullptr);
// SearchItem on the open object, or (null) on the item's object opened here for reading.
int SearchObject(const tItemRec& item, tOCB* object, const tSearchOptions& options,
                 const char* pattern, int32_t* found, tSearchContext* context,
                 int32_t excerptLength, ConstStringPtr headerName = nullptr);
// The document of an open object as the searches read it.
std::unique_ptr<tSearchDoc> SearchDocOf(tOCB* object);
// The document of an object's file read whole (its header first, length bytes) as the searches
// read it, or null when the store's open would not take the bytes as they are (a type whose
// header the open changes, a header cut short or unsound): that document is opened through
// the store. The bytes stay the caller's and must outlive the document.
std::unique_ptr<tSearchDoc> SearchDocOfBytes(uint16_t type, const uint8_t* bytes,
                                             uint32_t length);

// One word of a search text: "-" words must not occur.
struct tSearchWord {
  bool exclude = false;
  std::string text;  // at most 40 characters
};
// The words of a search text (its first 255 characters): separated by blanks, "+" (the default)
// or "-" before a word, a word opened by a double or single quote running to the same quote.
std::vector<tSearchWord> SearchWords(ConstStringPtr text);
// A word of a search text ready to be compared: upper-cased in the post office's character set.
struct tSearchPattern {
  bool exclude = false;
  char text[257] = {0};  // NUL-terminated
};
// The words of a search text as patterns, upper-cased once for every item searched with them.
std::vector<tSearchPattern> SearchPatterns(ConstStringPtr text);
// Found when every "+" word occurs and no "-" word does; the first word alone fills the context.
int SearchPatternsWith(const tItemRec& item, const tSearchDocOpener& open,
                       const tSearchOptions& options, const std::vector<tSearchPattern>& words,
                       int32_t* found, tSearchContext* context, int32_t excerptLength);
// The same, the item's object opened here for reading when a word needs its document; with a
// reader, a document it can read whole is read through it (its folder held open for the next
// items) and searched in memory, with the same answers.
int SearchPatternsOf(const tItemRec& item, const tSearchOptions& options,
                     const std::vector<tSearchPattern>& words, int32_t* found,
                     tSearchContext* context, int32_t excerptLength,
                     tDocReader* reader = nullptr);
// SearchPatternsWith / SearchPatternsOf on the words of the text.
int SearchKeywordsWith(const tItemRec& item, const tSearchDocOpener& open,
                       const tSearchOptions& options, ConstStringPtr text, int32_t* found,
                       tSearchContext* context, int32_t excerptLength);
int SearchKeywords(const tItemRec& item, const tSearchOptions& options, ConstStringPtr text,
                   int32_t* found, tSearchContext* context, int32_t excerptLength);

// Installs SearchObject as the engine of the store's filtered listings.
void InstallItemSearch();
