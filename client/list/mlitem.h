// tMLItem: one row of a client's message list: an item of a container, a name, a user, a history
// entry or a session-monitor row.
//
// An item holds the store's 16-byte list-information header (its short information) and, in its
// fat form, a small area of self-describing field records, so that a list can show and sort
// columns taken from the item's form data. A non-fat item keeps the name and subject slots of a
// list-information record instead.
//
// Field records, laid end to end from the start of the area, every number big-endian:
//   0  field id (16-bit)
//   2  record length: the value length + 2 (16-bit)
//   4  value type (16-bit, the form-data value types)
//   6  the value (record length - 2 bytes)
// A field occurs at most once; the used length is the total of all records (4 + record length
// each). Values stay big-endian until read through the getters.
//
// The item is a plain in-memory value: rows of a list copy its first GetObjectSize() bytes, so
// the layout below is fixed (kMLItemHeaderSize bytes before the area).
//
// Threads: a value type, one user at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/mem/zqtypes.h"

// Bytes before the field-record area; a row's width is its form-data room plus this.
constexpr int32_t kMLItemHeaderSize = 64;
// Room of the field-record area after Init.
constexpr int32_t kMLItemAreaSize = 1036;
// The whole item.
constexpr int32_t kMLItemSize = kMLItemHeaderSize + kMLItemAreaSize;

// Item flags.
constexpr uint32_t kMLFat = 0x01;          // the field-record form
constexpr uint32_t kMLName = 0x02;         // a name row
constexpr uint32_t kMLCleared10 = 0x10;    // cleared by every initialiser
constexpr uint32_t kMLCleared20 = 0x20;    // cleared by the list-information initialisers
constexpr uint32_t kMLActive = 0x40;       // the meeting is active at the list's sort time
constexpr uint32_t kMLNotUnread = 0x80;    // not counted as unread
constexpr uint32_t kMLFlagIcon = 0x100;    // column 24 shows 5

// List flags of the short information that the list reads.
constexpr uint16_t kLFNoSummary = 0x0001;
constexpr uint16_t kLF0004 = 0x0004;
constexpr uint16_t kLF0008 = 0x0008;
constexpr uint16_t kLF0010 = 0x0010;
constexpr uint16_t kLF0020 = 0x0020;
constexpr uint16_t kLFUnread = 0x0080;
constexpr uint16_t kLF0200 = 0x0200;
constexpr uint16_t kLF0400 = 0x0400;
constexpr uint16_t kLF1000 = 0x1000;
constexpr uint16_t kLF2000 = 0x2000;
constexpr uint16_t kLF4000 = 0x4000;
constexpr uint16_t kLFAutoOpen = 0x8000;

// Field ids with a meaning to the item.
constexpr int16_t kFldSubject = 9;
constexpr int16_t kFldThread = 38;    // 32-bit site id, 32-bit thread id
constexpr int16_t kFldMessage = 39;   // 32-bit site id, 32-bit message id
constexpr int16_t kFldObjName = 8010;
constexpr int16_t kFldPath = 8018;
constexpr int16_t kFldPathOld = 1003;

// Form-data value types the item writes and reads.
constexpr int16_t kVTText = 0;       // length-prefixed text
constexpr int16_t kVTShort = 6;
constexpr int16_t kVTShort2 = 7;
constexpr int16_t kVTLong = 14;
constexpr int16_t kVTRawText = 100;  // text without length byte
constexpr int16_t kVTFloat = 119;
constexpr int16_t kVTDouble = 120;
constexpr int16_t kVTBytes = 122;

// The store's list-information header, host order. The list flags word travels in host order.
struct tMLShortInfo {
  uint8_t type = 0;     // the store's object type
  int8_t subtype = 0;
  uint16_t flags = 0;   // list flags
  uint32_t date = 0;    // seconds since 1904
  int16_t h = 0;        // the two coordinates
  int16_t v = 0;
  int16_t icon = 0;
  int16_t size = 0;     // ItemSizeToLong form
};
static_assert(sizeof(tMLShortInfo) == 16);

// Twenty counters of a list summary (counter 19 is the total).
struct tMLSummary {
  int32_t counters[20] = {};
};

// A name as the item builds it from a name record: information flags, the 32-bit directory
// identity (as on the wire), the 32-bit name id, and a length-prefixed name.
struct tQVName;

// Callback of EnumerateFieldData: one record's id, value type, value bytes and value length;
// answers non-zero to go on.
using tMLFieldProc = int (*)(int16_t id, int16_t type, const uint8_t* value, int32_t length,
                             void* data);

class tMLItem {
 public:
  tMLItem() { Init(); }

  void Init();

  // ---- Header ----
  int16_t parentID;
  int16_t row;
  int16_t objID;
  int16_t icon;          // 0: the short information's icon word
  int16_t words[3];      // cleared by Init, otherwise unused
  int16_t columnWord;    // cleared by Init; column 25 shows it
  uint8_t nameAttrs[2];  // the information flags word of a name record, as received
  uint8_t odNameFld[4];  // the 32-bit directory identity of a name, as received
  uint16_t reserved0;
  uint32_t messageID;    // cached message id; the name id of names and users
  uint32_t itemFlags;
  uint16_t origCharset;  // character set of the item's texts
  uint8_t reserved1[10];
  tMLShortInfo info;
  union {
    struct {
      uint8_t name[24];     // length-prefixed, at most 23 characters
      uint8_t subject[30];  // length-prefixed, at most 29 characters
    } slim;
    struct {
      int16_t used;
      int16_t capacity;
      uint8_t area[kMLItemAreaSize];
    } fat;
  };

  bool IsFat() const { return (itemFlags & kMLFat) != 0; }

  // ---- Field values ----
  // 1 and *type when the field exists.
  int GetFieldType(int16_t id, int16_t* type) const;
  // Into out (256 bytes): the value as a length-prefixed text (type 0 as stored; other types
  // their first 255 value bytes); empty when absent. Non-fat: the name or subject slot (8010, 9),
  // else empty.
  void GetMLStr(int16_t id, StringPtr out) const;
  // Types 6 and 7: the signed 16-bit value; 14: the signed 32-bit value; otherwise 0.
  int32_t GetMLLong(int16_t id) const;
  float GetMLFloat(int16_t id) const;
  double GetMLDouble(int16_t id) const;
  // 0 when absent; else *type; 0 when the record is shorter than 2; else copies at most room
  // value bytes to buffer and answers 1.
  int GetMLBytes(int16_t id, int16_t* type, void* buffer, int32_t room) const;
  // The value length, 0 when absent or empty.
  int32_t GetFieldLen(int16_t id) const;
  bool IsFieldPresent(int16_t id) const;
  // The value bytes and length of a field in place; null when absent or non-fat.
  const uint8_t* FieldValue(int16_t id, int32_t* length, int16_t* type) const;

  // Setters: 1 when stored, 0 when the item is not fat or the value does not fit (the item is
  // then unchanged).
  int SetMLLong(int16_t id, int32_t value);
  int SetMLFloat(int16_t id, float value);
  int SetMLDouble(int16_t id, double value);
  int SetMLStr(int16_t id, const void* text, int32_t length);  // at most 255 characters
  int SetMLBytes(int16_t id, const void* bytes, int32_t length);
  // Writes any record: 1 or 0 as above.
  int MungeFieldData(int16_t id, const void* value, int32_t length, int16_t type);

  int SetObjName(const void* text, int32_t length) { return SetMLStr(kFldObjName, text, length); }
  int SetSubject(const void* text, int32_t length) { return SetMLStr(kFldSubject, text, length); }
  void GetObjName(StringPtr out) const { GetMLStr(kFldObjName, out); }
  void GetSubject(StringPtr out) const { GetMLStr(kFldSubject, out); }

  uint32_t GetThreadID() const;
  uint32_t GetThreadSiteID() const;
  // The cached message id when not 0; otherwise field 39's, which is then cached.
  uint32_t GetMessageID();
  uint32_t GetMessageSiteID() const;
  int SetThreadID(uint32_t id);
  int SetThreadSiteID(uint32_t id);
  int SetMessageID(uint32_t id);
  int SetMessageSiteID(uint32_t id);

  uint16_t GetOriginalCharset() const { return origCharset; }
  // Nothing when unchanged; with translate the texts are first translated into the new set.
  void SetOriginalCharset(uint16_t charset, bool translate);
  // Translates every type-0 and type-100 value from the original character set.
  void TranslateFormsDataToACharacterSet(uint16_t charset);
  void TranslateFormsDataToNativeCharacterSet();

  // Capacity = room (at most the area), a longer used length cut to it.
  void SetMaxFormsData(int32_t room);
  int32_t GetObjectSize() const;
  // Copies the source's header and field records (see the definition); this item's capacity is
  // kept.
  void CopyFrom(const tMLItem& source);
  // 0 when equal.
  int Compare(const tMLItem& other) const;
  // "/component" for every non-empty text record of 8018 (or 1003 when no 8018 record exists),
  // cut to room - 1 characters; out is NUL-terminated. Answers whether anything was appended.
  int GetInFolder(char* out, int32_t room) const;
  void EnumerateFieldData(tMLFieldProc callback, void* data) const;
  void Summarize(tMLSummary* summary, bool countFlag, bool fieldFlag) const;

  // ---- Initialisers from object-data records ----
  // record: the object-data record as unpacked (host order), length: its bytes. Each answers 1
  // when the item was made, 0 when the record is too short or the texts do not fit.
  int InitFromListInfo(const uint8_t* listInfo, int32_t length, int16_t row, uint16_t charset,
                       bool init);
  int InitFromFatListInfo(const uint8_t* record, int32_t length, uint16_t charset, bool init,
                          bool translate);
  int InitFromAttachRec(const uint8_t* record, int32_t length, uint16_t charset, bool init,
                        bool translate);
  int InitFromHistoryRec(const uint8_t* record, int32_t length, uint16_t charset, bool init,
                         bool translate);
  int InitFromSessInfoRec(const uint8_t* record, int32_t length, uint16_t charset, bool init,
                          bool translate);
  int InitFromODNameRec(const uint8_t* record, int32_t length, uint16_t charset, bool init,
                        bool translate);
  int InitFromQVName(const tQVName& name, int16_t parent, int16_t rowIndex, int16_t kind,
                     const uint8_t* extra, int32_t extraLength, uint16_t charset, bool translate);
  // user: the body of a user record (object data from offset 8).
  int InitFromUserRec(const uint8_t* user, int32_t length, int16_t parent, int16_t rowIndex,
                      int16_t kind, uint16_t charset, bool translate);

 private:
  // Offset of the record of id in the area, -1 when absent (fat items only).
  int32_t FindField(int16_t id) const;
  int SetHalf(int16_t id, bool second, uint32_t value);
  uint32_t GetHalf(int16_t id, bool second) const;
  // The start of every fat initialiser: the parent and row from the record, an empty area, the
  // flags in cleared taken off and the texts' character set.
  void StartFat(const uint8_t* record, bool init, uint16_t charset, uint32_t cleared);
  // The same for a record whose name is the length-prefixed text at offset, clearing
  // kMLCleared10: the name's length, or -1 (the item untouched) when the text lies past the end.
  int32_t StartFatNamed(const uint8_t* record, int32_t length, int32_t offset, bool init,
                        uint16_t charset);
};

static_assert(offsetof(tMLItem, info) == 44);
static_assert(offsetof(tMLItem, fat) == 60);
static_assert(sizeof(tMLItem) == kMLItemSize);

// The big-endian 16-bit number at bytes; writes one.
int16_t GetMotShort(const void* bytes);
void PutMotShort(void* bytes, int16_t value);
// Types 0, 1, 2, 7, 10, 19 and 24 to 28.
bool IsFolder(int32_t objectType);
