/*
 * Keeps the column descriptions of a message list and supplies the default columns and layouts for
 * each kind of list. GetOrCreateColumn finds or makes the entry that most other methods work on;
 * SetColumn replaces a whole entry, SetColumnData one property of it. CreateSchemaObject picks a
 * class from the short information and returns it empty, and that class's CreateDefaultSchema
 * fills it. Columns that came in through SetColumnData need AllDataIn afterwards, which reads
 * titles and enum resources from resFile_ when set and from the resource chain otherwise.
 * MakeDefaultColLayout works without a schema object and returns only ids and widths.
 */
#include "client/list/schema.h"

#include <algorithm>
#include <cstring>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"
#include "base/props/cpropstream.h"
#include "base/text/cresfile.h"
#include "base/text/zqcharset.h"
#include "base/text/zqreschain.h"
#include "base/text/zqresource.h"
#include "client/list/mlitem.h"

namespace {

// The ids of the base schema's default columns, in order; -1 ends the list.
const int16_t kDefCols[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                            8021, 8022, -1};

// Titles, schema class and default layout all depend on this test, so a subtype added here changes
// all three.
bool IsCalendarSubtype(int16_t subtype) {
  return subtype == 21 || subtype == 22 || subtype == 23 || subtype == 28;
}

// text points at the characters, past any length byte. A length of 50 stores 39 in title[0] and
// copies 39 bytes; a negative one gives an empty title.
void SetTitleText(tStdColSchema* column, const uint8_t* text, int32_t n) {
  n = std::clamp(n, 0, 39);
  column->title[0] = uint8_t(n);
  if (n > 0) std::memcpy(column->title + 1, text, n);
}

}  // namespace

// Swaps the bytes whatever the host order: 0x0102 becomes 0x0201, and a second call restores it.
uint16_t NativeToMotorola(uint16_t value) { return uint16_t((value << 8) | (value >> 8)); }

// Differs from IsFolder in leaving out type 7 and taking in 30. SchemaClassOf relies on 7 being
// absent, so that it reaches the switch that gives it the directory list.
bool IsMLContainer(int32_t objectType) {
  switch (objectType) {
    case 0: case 1: case 2: case 10: case 19:
    case 24: case 25: case 26: case 27: case 28: case 30:
      return true;
    default:
      return false;
  }
}

CSchema::CSchema() : charset_(GetSystemCharset()) {}

CSchema::~CSchema() { Clear(); }

void CSchema::Clear() {
  columns_.clear();
  modified_ = false;
}

// Searches by id when id is 0 or more or is kColNarrow, and only otherwise by position. The
// pointer refers into columns_, so don't hold it across a call that may add columns or clear them.
tStdColSchema* CSchema::GetOrCreateColumn(int16_t id, int32_t position, bool creating) {
  if (id < 0 && position < 0 && id != kColNarrow) return nullptr;
  if (id >= 0 || id == kColNarrow) {
    for (tStdColSchema& column : columns_) {
      if (column.id == id) return &column;
    }
    if (!creating) return nullptr;
    columns_.emplace_back();
    columns_.back().id = id;
    return &columns_.back();
  }
  if (position < int32_t(columns_.size())) return &columns_[position];
  // The limit bounds how far one position can grow the list. With two columns present, position 5
  // resizes to six, and entries 2 to 5 hold default values until they are set.
  if (!creating || position > 0x7FFF) return nullptr;
  columns_.resize(position + 1);
  return &columns_[position];
}

int32_t CSchema::SetColumn(const tStdColSchema* column) {
  if (column == nullptr) return kSchemaErrNoColumn;
  // The id alone picks the slot: an id already present is overwritten and keeps its place in the
  // order, a new one goes to the end. Negative ids other than kColNarrow are refused.
  tStdColSchema* slot = GetOrCreateColumn(column->id, -1, true);
  if (slot == nullptr) return kSchemaErrNoColumn;
  *slot = *column;
  modified_ = true;
  return 0;
}

// Values are read in host order. The column at position is created before the value is looked at,
// so a value of the wrong type or too few bytes still leaves a column behind, sets modified_ and
// answers 0; only the field stays unchanged. Properties 3 and 4 are accepted and ignored.
int32_t CSchema::SetColumnData(int32_t property, int32_t position, int16_t valueType,
                               const void* value, int32_t length) {
  if (property > 11 || property < 0) return kSchemaErrRange;
  tStdColSchema* column = GetOrCreateColumn(-1, position, true);
  if (column == nullptr) return kSchemaErrNoColumn;
  modified_ = true;
  const uint8_t* bytes = static_cast<const uint8_t*>(value);
  int16_t s = 0;
  int32_t l = 0;
  // Only value type 7 counts as a short here; type 6 matches neither test and sets nothing.
  bool isShort = valueType == kVTShort2 && length >= 2;
  bool isLong = valueType == kVTLong && length >= 4;
  if (isShort) std::memcpy(&s, bytes, 2);
  if (isLong) std::memcpy(&l, bytes, 4);
  // A short is widened with its sign, so a 16-bit -1 given for property 8 sets all 32 bits of
  // flags.
  int32_t number = isLong ? l : s;
  switch (property) {
    case 0: if (isShort) column->id = s; break;
    case 1: if (isShort) column->format = s; break;
    case 2:
      if (valueType == kVTText && length >= 1) {
        // The length byte is not relied on alone: if it says 10 but the value has 5 bytes, the 4
        // that follow it are copied.
        SetTitleText(column, bytes + 1, std::min<int32_t>(bytes[0], length - 1));
      } else if (valueType == kVTRawText) {
        SetTitleText(column, bytes, length);
      }
      break;
    case 5: if (isShort) column->enumRes = s; break;
    case 6: if (isShort) column->iconBase = s; break;
    case 7: if (isShort) column->width = s; break;
    case 8: if (isShort || isLong) column->flags = uint32_t(number); break;
    case 9: if (isShort || isLong) column->extra = number; break;
    case 10:
      // The value's first 16 bits, as the record holds them.
      if (isShort || isLong) std::memcpy(&column->titleList, bytes, 2);
      break;
    case 11:
      if (isShort || isLong) std::memcpy(&column->titleIndex, bytes, 2);
      break;
    default: break;
  }
  return 0;
}

// With a null out this is a plain test for the column's existence.
int32_t CSchema::GetColumn(int16_t id, tStdColSchema* out) const {
  for (const tStdColSchema& column : columns_) {
    if (column.id == id) {
      if (out) *out = column;
      return 0;
    }
  }
  return kSchemaErrNoColumn;
}

int32_t CSchema::GetNthColumn(int32_t position, tStdColSchema* out) const {
  if (position < 0 || position >= int32_t(columns_.size())) return kSchemaErrRange;
  if (out) *out = columns_[position];
  return 0;
}

namespace {

// Item 0 stands for "no title" and gives an empty text and 0 without touching a resource. A null
// file means the resource chain.
int ReadIndString(CResFile* file, StringPtr buffer, int16_t list, int16_t item, int16_t room,
                  uint16_t charset) {
  buffer[0] = 0;
  if (item == 0) return 0;
  if (file != nullptr) return file->GetIndString(buffer, list, item, room, charset);
  return ZQGetIndString(buffer, list, item, room, charset);
}

}  // namespace

// Reads the title afresh from the resource in the caller's character set and does not use the
// stored title. A column whose title came as text, with titleIndex 0, therefore answers 0 and an
// empty buffer.
int CSchema::GetColumnTitle(int16_t id, StringPtr buffer, int16_t room, CResFile* file,
                            uint16_t charset) {
  buffer[0] = 0;
  tStdColSchema* column = GetOrCreateColumn(id, -1, false);
  if (column == nullptr) return 0;
  return ReadIndString(file, buffer, column->titleList, column->titleIndex, room, charset);
}

int CSchema::GetNthColumnTitle(int32_t position, StringPtr buffer, int16_t room, CResFile* file,
                               uint16_t charset) {
  buffer[0] = 0;
  if (position < 0 || position >= int32_t(columns_.size())) return 0;
  const tStdColSchema& column = columns_[position];
  return ReadIndString(file, buffer, column.titleList, column.titleIndex, room, charset);
}

// Keeps the last id with its answer, so repeated calls for one column skip the search. Id -1 is
// looked up each time and is not found.
int CSchema::GetColumnFormat(int16_t id, int16_t* format) {
  if (id != formatCacheId_ || formatCacheId_ == -1) {
    tStdColSchema* column = GetOrCreateColumn(id, -1, false);
    formatCacheId_ = id;
    formatCacheFound_ = column != nullptr;
    formatCache_ = column != nullptr ? column->format : 0;
  }
  if (formatCacheFound_ && format) *format = formatCache_;
  return formatCacheFound_;
}

int CSchema::GetColumnDataKind(int16_t id, int32_t* kind) {
  if (id != kindCacheId_ || kindCacheId_ == -1) {
    tStdColSchema* column = GetOrCreateColumn(id, -1, false);
    kindCacheId_ = id;
    kindCacheFound_ = column != nullptr;
    int32_t k = 0;
    if (column != nullptr) {
      // Formats fall into groups: 1 for text, 2 for numbers, 3 for dates, 0 for the rest. Icon
      // numbers and enums count as numbers, string lists as text.
      switch (column->format) {
        case kFmtText: case kFmtStrList: k = 1; break;
        case kFmtIconNumber: case kFmtNumber8: case kFmtNumber32: case kFmtEnum: k = 2; break;
        case kFmtDate: k = 3; break;
        default: k = 0; break;
      }
    }
    kindCache_ = k;
  }
  if (kindCacheFound_ && kind) *kind = kindCache_;
  return kindCacheFound_;
}

// A callback answer of 1 ends the walk early, and the result is still 0; an empty schema answers
// kSchemaErrNoColumn. The callback must not add or remove columns, because the loop is iterating
// over columns_.
int32_t CSchema::EnumSchema(int (*callback)(const tStdColSchema*, void*), void* data) {
  if (columns_.empty()) return kSchemaErrNoColumn;
  for (const tStdColSchema& column : columns_) {
    if (callback(&column, data) == 1) break;
  }
  return 0;
}

// Overwrites the stored title, and an index of 0 would blank it, so callers check titleIndex
// first.
void CSchema::ReadTitle(tStdColSchema* column) {
  uint8_t text[256];
  ReadIndString(resFile_, text, column->titleList, column->titleIndex, 39, charset_);
  SetTitleText(column, text + 1, text[0]);
}

void CSchema::AllDataIn() {
  for (tStdColSchema& column : columns_) BuildEnumsAndResStrs(&column);
}

void CSchema::BuildEnumsAndResStrs(tStdColSchema* column) {
  // The order matters. The title from the string list comes first, because the enum resource
  // supplies one only while the title is blank; the built-in title below is the last resort.
  if (column->titleIndex != 0) ReadTitle(column);
  if (column->format == kFmtEnum) {
    LoadEnumHandleAndOrDefaultValue(column, true);
  } else if (column->enumRes != 0) {
    // A column of another format still takes its default value, short value and, if blank, its
    // title from the resource, but no enum text.
    LoadEnumHandleAndOrDefaultValue(column, false);
  }
  // Id 7 gets item 9 of list 210 and id 8021 item 2 of list 168. Id 0 and ids 29 to 8020 match
  // neither range and stay untitled.
  if (column->title[0] == 0 && column->titleIndex == 0) {
    if (column->id > 8020) {
      column->titleList = 168;
      column->titleIndex = int16_t(column->id - 8019);
    } else if (column->id >= 1 && column->id <= 28) {
      column->titleList = 210;
      column->titleIndex = int16_t(column->id + 2);
    }
    if (column->titleIndex != 0) ReadTitle(column);
  }
}

namespace {

// State of one walk through a property stream. Each "taken" flag marks a value as settled, so the
// first occurrence wins, and once the column is found and all four are set the walk can stop.
struct EnumWalk {
  tStdColSchema* column;
  bool found = false;
  bool enumTaken = false;
  bool defaultTaken = false;
  bool titleTaken = false;
  bool shortTaken = false;
  bool listBegun = false;
};

// Shorts are widened with their sign. Another type, or fewer bytes than the type needs, counts as
// 0, so a default value stored as text becomes 0.
int32_t NumberOf(const void* data, int32_t length, int16_t type) {
  if (type == kPropTypeShort && length >= 2) {
    int16_t v;
    std::memcpy(&v, data, 2);
    return v;
  }
  if (type == kPropTypeLong && length >= 4) {
    int32_t v;
    std::memcpy(&v, data, 4);
    return v;
  }
  return 0;
}

// Property 1 starts a record, and the ones after it belong to that record until the next property
// 1. For column 1007 and records 1001, 1007, 1008, the first is passed over because found is still
// false, the second is read, and the walk stops at the third.
tpsForEachCallbackRetcodes EnumPropertyCallback(int32_t id, const void* data, int32_t length,
                                                int16_t type, void* user) {
  EnumWalk* walk = static_cast<EnumWalk*>(user);
  tStdColSchema* column = walk->column;
  switch (id) {
    case 1: {
      int32_t n = NumberOf(data, length, type);
      // Once found, any further property 1 ends the walk, even one that repeats the same id.
      if (!walk->found && n == column->id) {
        walk->found = true;
      } else if (walk->found) {
        return kpsStop;  // the next record begins
      }
      break;
    }
    case 10:
      if (walk->found && !walk->enumTaken) {
        column->enumText.assign(static_cast<const char*>(data), std::max(length, 0));
        walk->enumTaken = true;
      }
      break;
    case 9:
      if (walk->found && !walk->titleTaken) {
        if (column->title[0] == 0) SetTitleText(column, static_cast<const uint8_t*>(data), length);
        walk->titleTaken = true;
      }
      break;
    // Either id supplies the default value; whichever comes first in the record is kept.
    case 85:
    case 11:
      if (walk->found && !walk->defaultTaken) {
        column->defaultValue = NumberOf(data, length, type);
        walk->defaultTaken = true;
      }
      break;
    case kPropCharset:
      // Belongs to the stream as a whole, so it is taken without waiting for found, but only ahead
      // of the first list.
      if (!walk->listBegun && !walk->shortTaken && length >= 2) {
        std::memcpy(&column->shortValue, data, 2);
        walk->shortTaken = true;
      }
      break;
    case kPropListBegin:
      walk->listBegun = true;
      // A list that begins with no character set seen settles shortValue at 0; otherwise the stop
      // test below could not succeed for such a stream.
      if (!walk->shortTaken) {
        column->shortValue = 0;
        walk->shortTaken = true;
      }
      break;
    default:
      break;
  }
  if (walk->found && walk->enumTaken && walk->defaultTaken && walk->titleTaken && walk->shortTaken)
    return kpsStop;
  return kpsContinue;
}

}  // namespace

bool CSchema::LoadEnumHandleAndOrDefaultValue(tStdColSchema* column, bool withEnum) {
  // Cleared before anything can fail, so a column whose resource is missing ends with an empty
  // enum text, not an old one.
  column->enumText.clear();
  const ResType types[] = {ZQFourCC("QVuf"), ZQFourCC("QVfs"), ZQFourCC("QVft")};
  ZQHandle resource = 0;
  // The first type that has a resource numbered enumRes wins. When resFile_ is set, a miss there
  // is not followed by a try through ZQGetResource.
  for (ResType type : types) {
    resource = resFile_ != nullptr ? resFile_->GetResource(type, column->enumRes)
                                   : ZQGetResource(type, column->enumRes);
    if (resource != 0) break;
  }
  if (resource == 0) return false;
  CPropertyStream stream;
  if (stream.LoadFromHandle(resource) != 0) return false;
  if (charset_ == 20000) {
    stream.SetStreamCharset(20000);
  } else {
    stream.SetCallerCharset(charset_);
  }
  EnumWalk walk;
  walk.column = column;
  // Setting a flag beforehand means the value is not wanted: the callback leaves it alone and does
  // not hold up the early stop for it. An existing title is kept this way.
  walk.enumTaken = !withEnum;
  walk.titleTaken = column->title[0] != 0;
  return stream.EnumProperties(EnumPropertyCallback, &walk) == 0;
}

// An answer of 0 does not prove that out was filled: a column already present and id 18 both
// return before out is written. Callers that need the data should use GetColumn afterwards.
int32_t CSchema::CreateDefaultColumn(int16_t id, int16_t objectType, int16_t subtype,
                                     tStdColSchema* out) {
  if (GetOrCreateColumn(id, -1, false) != nullptr) return 0;
  tStdColSchema column;
  column.id = id;
  if (id == kColNarrow) {
    column.format = kFmtIconNumber;
    column.width = 14;
  } else {
    column.format = kFmtText;
    // The general title rule, which cases 7 and 8 replace for some subtypes: id 2 gets item 4 of
    // list 210, id 8022 item 3 of list 168.
    if (id < 8021) {
      column.titleList = 210;
      column.titleIndex = int16_t(id + 2);
    } else {
      column.titleList = 168;
      column.titleIndex = int16_t(id - 8019);
    }
    column.width = 60;
    column.flags = 0;
    auto set = [&](int16_t format, int16_t width, uint32_t flags) {
      column.format = format;
      column.width = width;
      column.flags = flags;
    };
    switch (id) {
      case 0: set(kFmtStrList, 80, 0); break;
      case 1: set(kFmtNumber8, 60, 3); break;
      case 2: set(kFmtDate, 120, 1); break;
      case 3: set(kFmtNumber8, 40, 3); break;
      case 4: set(kFmtText, 60, 0); break;
      case 5:
        set(kFmtIconNumber, 16, 4);
        // Subtype outranks object type: subtype 20 in a type 10 object takes 1054, not 26093.
        if (subtype == 7) column.iconBase = 23005;
        else if (subtype == 20) column.iconBase = 1054;
        else if (subtype == 24 || subtype == 25) column.iconBase = 2011;
        else if (objectType == 7 || objectType == 9) column.iconBase = 9201;
        else if (objectType == 10) column.iconBase = 26093;
        else column.iconBase = 23032;
        break;
      case 6: set(kFmtText, 40, 3); break;
      case 7:
        set(kFmtText, 130, 0);
        if (subtype == 24 || subtype == 25) column.titleList = 241, column.titleIndex = 5;
        break;
      case 8:
        set(kFmtText, 220, 0);
        if (subtype == 7) column.titleList = 241, column.titleIndex = 3;
        else if (subtype == 20) column.titleList = 241, column.titleIndex = 2;
        else if (IsCalendarSubtype(subtype)) column.titleList = 241, column.titleIndex = 4;
        else if (subtype == 24 || subtype == 25) column.titleList = 210, column.titleIndex = 5;
        break;
      case 9: set(kFmtIconNumber, 12, 5); column.iconBase = 7016; break;
      case 10: set(kFmtIconNumber, 12, 5); column.iconBase = 7021; break;
      case 11: case 12: set(kFmtText, 60, 3); break;
      case 13: set(kFmtNumber8, 40, 3); break;
      case 14: set(kFmtText, 60, 0); break;
      case 15: set(kFmtText, 200, 0); break;
      case 16: set(kFmtDate, 100, 3); break;
      case 17: set(kFmtNumber8, 60, 3); break;
      // Adds nothing, yet answers 0 so that CreateDefaultSchema goes on to the ids behind it.
      case 18: return 0;
      case 8021: case 8022: set(kFmtText, 60, 0); break;
      default:
        ZQprintf("Unknown Column in CSchema::CreateDefaultColumn\n");
        return kSchemaErrRange;
    }
    uint8_t text[256];
    // Has to follow the switch, since cases may change titleList and titleIndex. Unlike ReadTitle,
    // it reads from the resource chain even when resFile_ is set.
    ZQGetIndString(text, column.titleList, column.titleIndex, 39, charset_);
    SetTitleText(&column, text + 1, text[0]);
  }
  if (out) *out = column;
  return SetColumn(&column);
}

// Unlike CreateDefaultColumn, this replaces a column that already has the id. The enum resource is
// only recorded here and is loaded when BuildEnumsAndResStrs runs; a titleIndex of 0 leaves the
// title blank.
int32_t CSchema::AddColumn(int16_t id, int16_t format, int16_t width, uint32_t flags,
                           int16_t iconBase, int16_t titleList, int16_t titleIndex,
                           int16_t enumRes) {
  tStdColSchema column;
  column.id = id;
  column.format = format;
  column.width = width;
  column.flags = flags;
  column.iconBase = iconBase;
  column.titleList = titleList;
  column.titleIndex = titleIndex;
  column.enumRes = enumRes;
  if (titleIndex != 0) {
    uint8_t text[256];
    ZQGetIndString(text, titleList, titleIndex, 39, charset_);
    SetTitleText(&column, text + 1, text[0]);
  }
  return SetColumn(&column);
}

// Does not clear first: ids already present keep their data, and a failure leaves the columns
// added before it in place.
int32_t CSchema::CreateDefaultSchema(int16_t objectType, int16_t subtype) {
  for (const int16_t* id = kDefCols; *id != -1; ++id) {
    int32_t rc = CreateDefaultColumn(*id, objectType, subtype, nullptr);
    if (rc != 0) return rc;
  }
  return 0;
}

namespace {

// The arguments of one AddColumn call. The tables below initialise it by position, so changing the
// field order would shift their values.
struct ColumnSpec {
  int16_t id, format, width;
  uint32_t flags;
  int16_t iconBase, titleList, titleIndex, enumRes;
};

// Adds the columns in order while each succeeds.
template <size_t N>
int32_t AddColumns(CSchema* schema, const ColumnSpec (&specs)[N]) {
  for (const ColumnSpec& s : specs) {
    int32_t rc = schema->AddColumn(s.id, s.format, s.width, s.flags, s.iconBase, s.titleList,
                                   s.titleIndex, s.enumRes);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

// The base columns go in first, so these ids follow them in position order.
int32_t CCalendarSchema::CreateDefaultSchema(int16_t objectType, int16_t subtype) {
  int32_t rc = CSchema::CreateDefaultSchema(objectType, subtype);
  if (rc != 0) return rc;
  static const ColumnSpec specs[] = {
      {8010, kFmtText, 130, 0, 0, 214, 1, 0},    {1009, kFmtText, 130, 0, 0, 214, 7, 0},
      {1001, kFmtDate, 100, 1, 0, 214, 2, 0},    {1004, kFmtDate, 100, 1, 0, 214, 5, 0},
      {1002, kFmtNumber8, 80, 1, 0, 214, 3, 0},  {1007, kFmtStrList, 80, 1, 0, 214, 4, 216},
      {1008, kFmtIconNumber, 12, 5, 1055, 214, 6, 0},
  };
  return AddColumns(this, specs);
}

// Column 18 is added here because the base schema passes over it without creating it.
int32_t CVoiceGreetingsSchema::CreateDefaultSchema(int16_t objectType, int16_t subtype) {
  int32_t rc = CSchema::CreateDefaultSchema(objectType, subtype);
  if (rc != 0) return rc;
  static const ColumnSpec specs[] = {
      {8200, kFmtNumber8, 16, 4, 2025, 231, 1, 0}, {8210, kFmtText, 130, 0, 0, 231, 3, 0},
      {8211, kFmtText, 130, 0, 0, 231, 4, 0},      {1001, kFmtDate, 100, 1, 0, 214, 2, 0},
      {1004, kFmtDate, 100, 1, 0, 214, 5, 0},      {18, kFmtDate, 80, 1, 0, 214, 8, 0},
      {1007, kFmtStrList, 80, 1, 0, 214, 4, 216},
  };
  return AddColumns(this, specs);
}

int32_t CAddressBookSchema::CreateDefaultSchema(int16_t objectType, int16_t subtype) {
  int32_t rc = CSchema::CreateDefaultSchema(objectType, subtype);
  if (rc != 0) return rc;
  static const int16_t ids[] = {1007, 1048, 1051, 1052, 1065, 1066, 1067,
                                1068, 1027, 1031, 1005, 1006, 1014};
  // Titles run parallel to ids: 1007 takes item 1 of list 243 and 1014 item 13. Inserting an id
  // shifts the titles of those after it, and the loop bound must match the table.
  for (int i = 0; i < 13; ++i) {
    rc = AddColumn(ids[i], kFmtText, 100, 0, 0, 243, int16_t(i + 1));
    if (rc != 0) return rc;
  }
  return 0;
}

// Does not call the base schema, so columns 5 and 7 are defined here with their own widths.
int32_t CDirListSchema::CreateDefaultSchema(int16_t, int16_t) {
  int32_t rc = AddColumn(5, kFmtIconNumber, 20, 4, 9201, 210, 7);
  if (rc == 0) rc = AddColumn(7, kFmtText, 200, 0, 0, 210, 9);
  if (rc != 0) return rc;
  // The three name columns are added in any case; the answer is the last one's.
  AddColumn(5004, kFmtText, 200, 0, 0, 213, 1);
  AddColumn(1252, kFmtText, 200, 0, 0, 213, 6);
  return AddColumn(1255, kFmtText, 200, 0, 0, 213, 10);
}

// The base defaults are left out here too. This table and those of the history and session-monitor
// schemas have the same ids, order and widths as their tables in MakeDefaultColLayout; change both
// together.
int32_t CUserListSchema::CreateDefaultSchema(int16_t, int16_t) {
  static const ColumnSpec specs[] = {
      {24, kFmtIconNumber, 20, 4, 5, 213, 11, 0},    {5, kFmtIconNumber, 20, 4, 9201, 210, 7, 0},
      {7, kFmtText, 200, 0, 0, 210, 9, 0},           {1029, kFmtText, 100, 0, 0, 213, 5, 0},
      {5004, kFmtText, 100, 0, 0, 213, 1, 0},        {1252, kFmtText, 200, 0, 0, 213, 6, 0},
      {20, kFmtNumber8, 50, 2, 0, 210, 22, 0},       {5001, kFmtText, 100, 0, 0, 213, 7, 0},
      {5002, kFmtText, 100, 0, 0, 213, 8, 0},        {5003, kFmtNumber8, 50, 2, 0, 213, 9, 0},
  };
  return AddColumns(this, specs);
}

int32_t CHistorySchema::CreateDefaultSchema(int16_t, int16_t) {
  static const ColumnSpec specs[] = {
      {5, kFmtIconNumber, 20, 4, 0, 210, 7, 0}, {26, kFmtText, 120, 0, 0, 270, 3, 0},
      {2, kFmtDate, 120, 0, 0, 270, 4, 0},      {7, kFmtText, 130, 0, 0, 270, 5, 0},
  };
  return AddColumns(this, specs);
}

// Ids have meaning only within a schema: 1001 is a string list here but a date in the calendar
// schema, and 1002 an icon here but a number there.
int32_t CSessMonSchema::CreateDefaultSchema(int16_t, int16_t) {
  static const ColumnSpec specs[] = {
      {1002, kFmtIconNumber, 20, 4, 9310, 235, 2, 0}, {20, kFmtNumber8, 42, 2, 9310, 235, 3, 0},
      {5, kFmtIconNumber, 20, 4, 9424, 235, 4, 0},    {1003, kFmtIconNumber, 20, 4, 9332, 235, 5, 0},
      {7, kFmtText, 120, 0, 0, 235, 6, 0},            {1000, kFmtText, 120, 0, 0, 235, 7, 0},
      {1001, kFmtStrList, 60, 0, 0, 235, 8, 137},     {8, kFmtText, 120, 0, 0, 235, 9, 0},
      {28, kFmtIconNumber, 200, 0, 0, 235, 10, 0},
  };
  return AddColumns(this, specs);
}

namespace {

// 0 none, 1 base, 2 address book, 3 voice greetings, 4 calendar, 5 directory list, 6 user list,
// 7 history, 8 session monitor.
int SchemaClassOf(const tMLShortInfo& info) {
  int16_t subtype = info.subtype;
  // Subtype counts only for containers: type 1 with subtype 7 gives 2, while type 7 with subtype 7
  // gives 5.
  if (IsMLContainer(info.type)) {
    if (subtype == 7) return 2;
    if (subtype == 20) return 3;
    if (IsCalendarSubtype(subtype)) return 4;
    return 1;
  }
  switch (info.type) {
    case 7: return 5;
    case 9: return 6;
    case 13: return 7;
    case 16: return 8;
    default: return 0;
  }
}

}  // namespace

// The caller owns the object, which has no columns yet. Null means either that the type has no
// schema or that memory ran out; CanCreateSchemaObject tells the two apart.
CSchema* CreateSchemaObject(const tMLShortInfo& info) {
  switch (SchemaClassOf(info)) {
    case 1: return new (std::nothrow) CSchema;
    case 2: return new (std::nothrow) CAddressBookSchema;
    case 3: return new (std::nothrow) CVoiceGreetingsSchema;
    case 4: return new (std::nothrow) CCalendarSchema;
    case 5: return new (std::nothrow) CDirListSchema;
    case 6: return new (std::nothrow) CUserListSchema;
    case 7: return new (std::nothrow) CHistorySchema;
    case 8: return new (std::nothrow) CSessMonSchema;
    default: return nullptr;
  }
}

bool CanCreateSchemaObject(const tMLShortInfo& info) { return SchemaClassOf(info) != 0; }

// The block is a 16-bit count followed by an id and a width of 16 bits each, all big-endian. Type
// 10 with subtype 0 has 4 columns, so 4 * 4 + 2 = 18 bytes. The block passes to the caller; on
// null, *length is not written.
uint8_t* MakeDefaultColLayout(int32_t* length, const tMLShortInfo& info) {
  if (!CanCreateSchemaObject(info)) return nullptr;
  struct Col {
    int16_t id, width;
  };
  static const Col calendar[] = {{5, 16},   {9, 12},    {1008, 16}, {7, 100},
                                 {-3, 14},  {8, 100},   {1009, 100}, {1001, 80},
                                 {1002, 80}, {1007, 80}, {1004, 80}};
  static const Col sub24[] = {{5, 16}, {7, 130}, {8, 220}};
  static const Col addressBook[] = {{5, 16},     {7, 130},    {8, 220},    {1007, 100},
                                    {1067, 100}, {1065, 100}, {1051, 100}, {1027, 100},
                                    {1031, 100}, {1005, 100}};
  static const Col voice[] = {{5, 16},    {8200, 16}, {7, 130},  {8, 220},   {8210, 130},
                              {8211, 130}, {1001, 80}, {18, 80}, {1007, 80}, {1004, 80}};
  static const Col conference[] = {{5, 16}, {9, 12}, {10, 12}, {-3, 14},
                                   {8, 320}, {7, 110}, {6, 40}, {2, 120}};
  static const Col dirList[] = {{5, 20}, {7, 200}, {5004, 200}};
  static const Col userList[] = {{24, 20},   {5, 20},    {7, 200},    {1029, 100}, {5004, 100},
                                 {1252, 200}, {20, 50},  {5001, 100}, {5002, 100}, {5003, 50}};
  static const Col type10[] = {{5, 16}, {7, 130}, {6, 40}, {2, 120}};
  static const Col history[] = {{5, 20}, {26, 120}, {2, 120}, {7, 130}};
  static const Col sessMon[] = {{1002, 20}, {20, 42}, {5, 20},   {1003, 20}, {7, 120},
                                {1000, 120}, {1001, 60}, {8, 120}, {28, 200}};
  static const Col other[] = {{5, 16}, {9, 12}, {10, 12}, {7, 250},
                              {-3, 14}, {8, 220}, {6, 40}, {2, 120}};
  const Col* cols;
  int32_t count;
  // Takes the table by reference to keep its array type; passed as a pointer it would lose the
  // length that std::size reads.
  auto pick = [&](const auto& table) {
    cols = table;
    count = int32_t(std::size(table));
  };
  int16_t subtype = info.subtype;
  // Subtype tests come before type tests, so type 1 with subtype 20 gets the voice layout, not the
  // conference one.
  if (IsCalendarSubtype(subtype)) pick(calendar);
  else if (subtype == 24 || subtype == 25) pick(sub24);
  else if (subtype == 7) pick(addressBook);
  else if (subtype == 20) pick(voice);
  else if (info.type == 1) pick(conference);
  else if (info.type == 7) pick(dirList);
  else if (info.type == 9) pick(userList);
  else if (info.type == 10) pick(type10);
  else if (info.type == 13) pick(history);
  else if (info.type == 16) pick(sessMon);
  else pick(other);
  // Type 19 gets column 15, 200 wide, behind whichever table was picked. After the 8 columns of
  // "other" it lies at offset 2 + 4 * 8 = 34, and the block is 38 bytes long.
  bool search = info.type == 19;
  int32_t total = count + (search ? 1 : 0);
  int32_t bytes = 4 * total + 2;
  uint8_t* block = static_cast<uint8_t*>(ZQNewPtr(uint32_t(bytes)));
  if (block == nullptr) return nullptr;
  ZQPutBE16(block, uint16_t(total));
  for (int32_t i = 0; i < count; ++i) {
    // The cast keeps the bits of a negative id, so -3 is written as FF FD and reads back as -3
    // when taken as signed.
    ZQPutBE16(block + 2 + 4 * i, uint16_t(cols[i].id));
    ZQPutBE16(block + 4 + 4 * i, uint16_t(cols[i].width));
  }
  if (search) {
    ZQPutBE16(block + 2 + 4 * count, 15);
    ZQPutBE16(block + 4 + 4 * count, 200);
  }
  if (length) *length = bytes;
  return block;
}
