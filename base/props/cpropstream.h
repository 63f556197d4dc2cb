// CPropertyStream: a self-describing byte sequence of tagged records kept in one relocatable
// handle. Each record holds a property id, a data type and big-endian data, so that structured
// values can be stored in a resource or a file and read back on either byte order and in
// another character set.
//
// Record layout (numbers big-endian):
//   length  1 byte, or 0 and a 32-bit value when 256 or more: the bytes after this field
//   id      1 byte, or 0 and a 32-bit value for ids of 256 or more (ids are above 0)
//   type    1 byte (absent in untyped streams: those whose first bytes are 3, 250)
//   data    the rest, encoded by type (kPropType* below)
// Every stream this system writes starts with the header record 4, 253, 2, 0, 2 and ends its
// readable part at the end record (id 255).
//
// Threads: one task at a time.
#pragma once

#include <cstdint>

#include "base/mem/croot.h"
#include "base/mem/zqtypes.h"

class CFile;
class CPropertyRoot;

// Data types of records.
enum tPropDataKind : int16_t {
  kPropTypeNone = 0,     // no data (markers)
  kPropTypeByte = 1,     // the caller's bytes unchanged (property objects: an 8-bit value)
  kPropTypeShort = 2,    // 16-bit value
  kPropTypeLong = 3,     // 32-bit value, stored as type 2 when it fits 16 bits
  kPropTypeShortPair = 4,  // the caller's bytes; read back as their first 16-bit value
  kPropTypeShort2 = 5,   // 16-bit value
  kPropTypeLongFixed = 6,  // 32-bit value, never shortened
  kPropTypePString = 7,  // length byte and text (text translated)
  kPropTypeText = 8,     // text without terminator (translated)
  kPropTypeBytes = 9,    // the caller's bytes unchanged
  kPropTypeStringClass = 10,
  kPropTypeLong2 = 11,   // 32-bit value, as type 3
  kPropTypeRect = 12,    // four 32-bit values left, top, right, bottom; stored as 16-bit top,
                         // left, bottom, right
  kPropTypeText2 = 13,   // text, as type 8
};

// Property ids with a fixed meaning.
constexpr int32_t kPropCharset = 38;     // a non-zero value becomes the stream's character set
constexpr int32_t kPropCheck = 249;      // check record: CalculateCRC covers what follows it
constexpr int32_t kPropClass = 250;      // class id of the object whose properties follow
constexpr int32_t kPropListBegin = 251;
constexpr int32_t kPropListEnd = 252;
constexpr int32_t kPropHeader = 253;     // type 2, value 2: first record of every stream
constexpr int32_t kPropEnd = 255;        // reading stops here

enum tpsForEachCallbackRetcodes : int32_t { kpsContinue = 0, kpsStop = 1 };

// A walk's callback: the record's id, its decoded data (numbers in host order in a local value,
// text in the caller's character set, rectangles widened to four 32-bit values, length 16),
// the data's length and type.
using tpsForEachCallback = tpsForEachCallbackRetcodes (*)(int32_t id, const void* data,
                                                          int32_t length, int16_t type,
                                                          void* user);

class CPropertyStream : public CRoot {
 public:
  // An empty stream holding only the header record; caller's set = the system set; stream's
  // set = the system set, or 10000 when that is 1252.
  CPropertyStream();
  ~CPropertyStream() override;

  // Called for every record by RestoreObjectTree (cproproot.cpp); user is its context.
  virtual tpsForEachCallbackRetcodes EnumerateOneProperty(int32_t id, const void* data,
                                                          int32_t length, int16_t type,
                                                          void* user);

  void SetStreamCharset(uint16_t charset) { streamCharset_ = charset; }
  void SetCallerCharset(uint16_t charset) { callerCharset_ = charset; }
  uint16_t StreamCharset() const { return streamCharset_; }
  // Back to the header record alone.
  void WriteClear();
  // 1 when nothing follows the header record.
  int IsClear() const { return used_ < 6 ? 1 : 0; }
  // Appends a record. 0; -1 for an id of 0 or less or a stream without a handle; the memory
  // error when the stream cannot grow (the stream then unchanged); 4802 when it cannot be
  // locked.
  int32_t WriteProperty(int32_t id, const void* data, int32_t length, int16_t type);
  int32_t WriteListBegin() { return WriteProperty(kPropListBegin, nullptr, 0, kPropTypeNone); }
  int32_t WriteListEnd() { return WriteProperty(kPropListEnd, nullptr, 0, kPropTypeNone); }
  int32_t WriteEnd() { return WriteProperty(kPropEnd, nullptr, 0, kPropTypeNone); }
  // Walks the records in order until the end record, a callback answering kpsStop, or a record
  // that claims more bytes than remain (not passed on). 0; -1 when the bytes cannot be locked;
  // 4802 when no scratch memory.
  int32_t EnumProperties(tpsForEachCallback callback, void* user);
  // Where the last walk stopped: the start of the data of the record a callback stopped at,
  // just after the end record, or the end of the bytes.
  uint32_t StopPosition() const { return stop_; }
  // The stream's bytes become a copy of the handle's (a purged handle is reloaded through the
  // resource chain first). 0 or the copy's error; -1 when the handle cannot be locked.
  int32_t LoadFromHandle(ZQHandle handle);
  // The stream's bytes become the file's (opened for reading, all sharing, closed again). 0, a
  // file or memory error, 4107 for a short read, 4802 when the stream cannot be locked.
  // (Defined with the file layer: callers link it.)
  int32_t LoadFromFile(CFile* file);
  // Copies the used bytes into the handle (resized). 0 or the copy's error; 4802.
  int32_t WriteToHandle(ZQHandle handle);
  // Replaces the file's contents with the used bytes (the file must exist and be closed; see
  // ZQReplaceFileContents). 0 or the file error; 4802. (Defined with the file layer.)
  int32_t WriteToFile(CFile* file);
  // 1 when both streams hold the same used bytes.
  int Equal(const CPropertyStream& other) const;
  // Writes nothing; -1.
  int32_t WriteCRCNum() { return -1; }
  // CalcCRC over the bytes from 2 after the start of the check record's data to just after the
  // end record, its two bytes exchanged, exclusive-or kPropCRCMask; 0 without a check record
  // or an end record.
  uint16_t CalculateCRC();
  // Rebuilds the tree of property objects the stream describes (cproproot.h).
  int32_t RestoreObjectTree(CPropertyRoot** root);

  // The used bytes (for tests and the file layer); the handle itself stays the stream's.
  ZQHandle Handle() const { return handle_; }
  uint32_t UsedLength() const { return used_; }
  // REQUIRES: used <= the handle's size. Sets the used length after the bytes were filled.
  void SetUsedLength(uint32_t used) { used_ = used; allocated_ = used; }

 private:
  ZQHandle handle_ = 0;
  uint32_t allocated_ = 0;
  uint32_t used_ = 0;
  uint32_t stop_ = 0;
  bool endReached_ = false;  // the last walk ended at the end record
  uint16_t streamCharset_ = 0;
  uint16_t callerCharset_ = 0;
};

// The mask CalculateCRC combines its result with.
constexpr uint16_t kPropCRCMask = 0x5A3C;

// A signed value of 1, 2 or 4 bytes in host order; any other length prints "FormLong invalid
// datalength %ld\n" and yields 0.
int32_t FormLong(const void* data, int32_t length);
