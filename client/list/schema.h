// Column schemas of message lists: for each column a container kind offers, its id, format,
// title, width, display flags and, for enumerations, the enumeration text and a default value.
// Each container kind builds its default columns itself; MakeDefaultColLayout builds the default
// visible layout of a container kind as a compact big-endian array.
//
// Titles come from the program's string lists (resources/client.res) or a resource file the
// schema is given; enumerations from the property-stream resources 'QVuf', 'QVfs' and 'QVft'.
//
// Threads: one task at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/mem/zqtypes.h"

class CResFile;
struct tMLShortInfo;

// Errors.
constexpr int32_t kSchemaErrNoColumn = 6001;
constexpr int32_t kSchemaErrRange = 7123;

// Standard column ids (the list data source makes their cells).
enum : int16_t {
  kColObjType = 0, kColSubtype = 1, kColDate = 2, kColListFlags = 3, kColPosition = 4,
  kColIcon = 5, kColSize = 6, kColObjName = 7, kColSubject = 8, kColStatus = 9,
  kColStatus2 = 10, kColThread = 11, kColMessage = 12, kColField40 = 13, kColNameSubject = 14,
  kColFolder = 15, kColDate46 = 16, kColField37 = 17, kColEnd = 18, kColCharset = 19,
  kColMessageID = 20, kColNameAttrs = 21, kColODName = 22, kColIconText = 23, kColFlagIcon = 24,
  kColItemWord = 25, kColSubtypeText = 26, kColType = 27, kColField26 = 28,
  kColNarrow = -3,
};

// Column formats.
enum : int16_t {
  kFmtText = 0, kFmtIconNumber = 1, kFmtStrList = 2, kFmtNumber8 = 8, kFmtDate = 16,
  kFmtNumber32 = 32, kFmtEnum = 64,
};

// One column.
struct tStdColSchema {
  int16_t id = 0;
  int16_t format = 0;
  uint8_t title[40] = {};   // length-prefixed, at most 39 characters
  int16_t titleList = 0;
  int16_t titleIndex = 0;   // 0: no title from a list
  int16_t enumRes = 0;      // enumeration resource (format 64) or string list (format 2)
  int16_t iconBase = 0;
  int16_t width = 0;
  uint32_t flags = 0;
  int32_t extra = 0;        // column property 9
  int16_t shortValue = 0;   // property 38 of the enumeration resource
  std::string enumText;     // "name=value;" pairs (zqenum.h), owned by the column
  int32_t defaultValue = 0; // used when a row has no value
};

class CSchema {
 public:
  CSchema();
  virtual ~CSchema();
  CSchema(const CSchema&) = delete;
  CSchema& operator=(const CSchema&) = delete;

  // Builds the default columns of the container kind. 0, or the first failure.
  virtual int32_t CreateDefaultSchema(int16_t objectType, int16_t subtype);

  void Clear();
  // Stores a copy at the column of the same id, appending one when there is none. 0 or 6001.
  int32_t SetColumn(const tStdColSchema* column);
  // Sets property (0-11) of the column at position (columns up to it are made) from a form-field
  // value: value type, then the value in host order. 0; 6001 when the column cannot be made;
  // 7123 for a property above 11. A value of an unexpected type leaves the property unchanged.
  int32_t SetColumnData(int32_t property, int32_t position, int16_t valueType, const void* value,
                        int32_t length);
  // Copies the column with that id: 0 or 6001.
  int32_t GetColumn(int16_t id, tStdColSchema* out) const;
  // Copies the column at a position: 0 or 7123.
  int32_t GetNthColumn(int32_t position, tStdColSchema* out) const;
  // The column's title from the resource file's string list (null: the program's resources):
  // 1, or 0 when the column or the list item is missing.
  int GetColumnTitle(int16_t id, StringPtr buffer, int16_t room, CResFile* file, uint16_t charset);
  int GetNthColumnTitle(int32_t position, StringPtr buffer, int16_t room, CResFile* file,
                        uint16_t charset);
  // 1 and the format when the column exists.
  int GetColumnFormat(int16_t id, int16_t* format);
  // 1 and the cell kind of the column's format (1 text, 2 number, 3 date, 0 other).
  int GetColumnDataKind(int16_t id, int32_t* kind);
  // Calls callback with each column until it answers 1; 6001 without columns.
  int32_t EnumSchema(int (*callback)(const tStdColSchema* column, void* data), void* data);
  // Titles, enumerations and defaults of every column.
  void AllDataIn();
  // The default column of an id: 0, or 7123 for an id without a default. Nothing changes when
  // the id exists already.
  int32_t CreateDefaultColumn(int16_t id, int16_t objectType, int16_t subtype,
                              tStdColSchema* out);

  int32_t Count() const { return int32_t(columns_.size()); }
  bool Modified() const { return modified_; }
  void SetResFile(CResFile* file) { resFile_ = file; }
  uint16_t Charset() const { return charset_; }
  void SetCharset(uint16_t charset) { charset_ = charset; }

  // Adds a described column, its title read from (titleList, titleIndex); 0 or 6001.
  int32_t AddColumn(int16_t id, int16_t format, int16_t width, uint32_t flags, int16_t iconBase,
                    int16_t titleList, int16_t titleIndex, int16_t enumRes = 0);
  // Loads the column's enumeration text (withEnum) and default value, and a missing title, from
  // the enumeration resource. Answers whether the resource was read.
  bool LoadEnumHandleAndOrDefaultValue(tStdColSchema* column, bool withEnum);

 protected:
  // The column of an id (0 or more, or -3) or at a position; made when creating. Null when
  // neither is given or the column is missing.
  tStdColSchema* GetOrCreateColumn(int16_t id, int32_t position, bool creating);
  void BuildEnumsAndResStrs(tStdColSchema* column);
  void ReadTitle(tStdColSchema* column);

 private:
  uint16_t charset_;
  std::vector<tStdColSchema> columns_;
  bool modified_ = false;
  CResFile* resFile_ = nullptr;
  int16_t formatCacheId_ = -1;
  int16_t formatCache_ = 0;
  int formatCacheFound_ = 0;
  int16_t kindCacheId_ = -1;
  int32_t kindCache_ = 0;
  int kindCacheFound_ = 0;
};

class CCalendarSchema : public CSchema {
 public:
  int32_t CreateDefaultSchema(int16_t objectType, int16_t subtype) override;
};
class CVoiceGreetingsSchema : public CSchema {
 public:
  int32_t CreateDefaultSchema(int16_t objectType, int16_t subtype) override;
};
class CAddressBookSchema : public CSchema {
 public:
  int32_t CreateDefaultSchema(int16_t objectType, int16_t subtype) override;
};
class CDirListSchema : public CSchema {
 public:
  int32_t CreateDefaultSchema(int16_t objectType, int16_t subtype) override;
};
class CUserListSchema : public CSchema {
 public:
  int32_t CreateDefaultSchema(int16_t objectType, int16_t subtype) override;
};
class CHistorySchema : public CSchema {
 public:
  int32_t CreateDefaultSchema(int16_t objectType, int16_t subtype) override;
};
class CSessMonSchema : public CSchema {
 public:
  int32_t CreateDefaultSchema(int16_t objectType, int16_t subtype) override;
};

// Types 0, 1, 2, 10, 19, 24 to 28 and 30.
bool IsMLContainer(int32_t objectType);
// A new, empty schema of the right class for the container kind of the short information (its
// CreateDefaultSchema makes the columns), owned by the caller; null when there is none.
CSchema* CreateSchemaObject(const tMLShortInfo& info);
bool CanCreateSchemaObject(const tMLShortInfo& info);
// The default layout: big-endian 16-bit numbers, the count, then id and width of each column; a
// new ZQNewPtr block the caller frees (ZQDisposPtr), *length its bytes. Null when no schema
// exists for the container or no memory.
uint8_t* MakeDefaultColLayout(int32_t* length, const tMLShortInfo& info);
// The value with its two bytes swapped.
uint16_t NativeToMotorola(uint16_t value);
