/*
 * Gives objects properties that are reached by numeric id, and rebuilds trees of such objects from
 * a stream. An id in the class's property table refers to a member inside the object; other ids go
 * to a linked list of dynamic properties. SaveProperties writes the class id and then the
 * properties. RestoreObjectTree reads such records back: a class record creates an object through
 * the registry, list records move one level down or up, and other records set a property on the
 * current object. Classes must be registered before a tree is restored, or plain CPropertyRoot
 * objects take their place.
 */
#include "base/props/cproproot.h"

#include <cstring>
#include <new>

#include "base/mem/zqmem.h"
#include "base/format/zqmisc.h"
#include "base/format/zqprintf.h"

// Constant-initialized, so the table is already empty when static initializers such as
// gNewCPropertyRoot call RegisterClassA, and entries made that early are not cleared later.
tNewClassProc gRegClassProcs[kRegClassSlots] = {};

namespace {

// Row 0 describes the class itself and is read by ClassName and ClassID. Property rows start at 1
// and end at the first id of 0; the root class has none, so its end row follows at once.
const tPropListItem kRootTable[] = {
    {"CPropertyRoot", 0, 0, 0, 1},
    {nullptr, 0, 0, 0, 0},
};

CPropertyRoot* NewRoot() { return new CPropertyRoot; }

bool IsNumber(int16_t type) {
  return type == kPropTypeByte || type == kPropTypeShort || type == kPropTypeLong ||
         type == kPropTypeLong2;
}

int32_t NumberSize(int16_t type) {
  return type == kPropTypeByte ? 1 : type == kPropTypeShort ? 2 : 4;
}

// A byte is read as unsigned, 0 to 255, while shorts and longs keep their sign. memcpy allows any
// alignment, since p may point into a caller's data.
int32_t ReadNumber(const uint8_t* p, int16_t type) {
  switch (type) {
    case kPropTypeByte:
      return p[0];
    case kPropTypeShort: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    default: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

// A value too large for the type loses its high bits: 300 written as a byte becomes 44.
void WriteNumber(uint8_t* p, int16_t type, int32_t value) {
  switch (type) {
    case kPropTypeByte:
      p[0] = uint8_t(value);
      break;
    case kPropTypeShort: {
      const int16_t v = int16_t(value);
      std::memcpy(p, &v, 2);
      break;
    }
    default:
      std::memcpy(p, &value, 4);
      break;
  }
}

}  // namespace

// Runs during static initialization and makes class id 1 available to NewRegisteredClass.
int32_t gNewCPropertyRoot = RegisterClassA(1, NewRoot);

// The class id is the table index itself, so it must lie from 0 to kRegClassSlots - 1. Registering
// an id again replaces the earlier factory.
int32_t RegisterClassA(int32_t classId, tNewClassProc factory) {
  if (classId >= kRegClassSlots) {
    ZQDebugStr("Classid > sizeof(gRegClassProcs). Change the size of the gRegClassProcs[] array.");
    return -1;
  }
  if (classId < 0) return -1;
  gRegClassProcs[classId] = factory;
  return 0;
}

// Null stands both for an id without a factory and for a factory that could not allocate its
// object.
CPropertyRoot* NewRegisteredClass(int32_t classId) {
  if (classId < 0 || classId >= kRegClassSlots || gRegClassProcs[classId] == nullptr) {
    return nullptr;
  }
  return gRegClassProcs[classId]();
}

int IsInstanceOf(CPropertyRoot* object, int32_t classId) {
  if (object == nullptr) return 0;
  return object->ClassID() == classId ? 1 : object->IsA(classId);
}

// ---- Dynamic properties ----

CDynamicProperty::~CDynamicProperty() {
  if (data != 0) ZQDispose(&data);
}

// The first call makes a handle and later calls refill that same handle. The type and length are
// updated only after success, so they are not changed by a failed call.
int32_t CDynamicProperty::SetPropertyData(const void* bytes, int32_t size, int16_t kind) {
  if (size < 0) size = 0;
  int16_t error;
  if (data == 0) {
    error = ZQPtrToHandle(bytes, &data, uint32_t(size));
  } else {
    error = ZQPtrToXHandle(bytes, data, uint32_t(size));
  }
  if (error != 0) return kPropErrNoMemory;
  type = kind;
  length = size;
  return 0;
}

int32_t CDynamicProperty::SaveToStream(CPropertyStream* stream) {
  // An empty property leaves no record in the stream, so a restored object will not have it.
  if (length == 0 || data == 0) return 0;
  const void* p = ZQLock(data, nullptr);
  if (p == nullptr) return kPropErrNoMemory;
  const int32_t error = stream->WriteProperty(id, p, length, type);
  ZQUnLock(data, 0);
  return error;
}

int32_t CDynamicProperty::WriteToCallBack(tpsForEachCallback callback, void* user) {
  // An empty property, or one that cannot be locked, returns 0, which EnumProperties takes as a
  // sign to go on.
  if (length == 0) return 0;
  const void* p = ZQLock(data, nullptr);
  if (p == nullptr) return 0;
  const int32_t result = callback(id, p, length, type, user);
  ZQUnLock(data, 0);
  return result;
}

// ---- CPropertyRoot ----

void* CPropertyRoot::operator new(size_t size) noexcept {
  // The block is cleared before the constructor runs. As this operator is noexcept and may return
  // null, a new expression then yields null without calling the constructor, so code that creates
  // objects has to test the pointer.
  void* block = ::operator new(size, std::nothrow);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void CPropertyRoot::operator delete(void* block) noexcept { ::operator delete(block); }

CPropertyRoot::~CPropertyRoot() {
  while (dynamic_ != nullptr) {
    // The link is read before the node goes away; the node's destructor disposes its data handle.
    CDynamicProperty* next = dynamic_->next;
    delete dynamic_;
    dynamic_ = next;
  }
  // Handles of fixed members belong to the object.
  const tPropListItem* table = GetPropertyTablePtr();
  uint8_t* members = static_cast<uint8_t*>(PropertyMembers());
  if (table == nullptr || members == nullptr) return;
  for (const tPropListItem* row = table + 1; row->id != 0; ++row) {
    if (row->type == kPropTypeBytes || row->type == kPropTypeText2) {
      ZQHandle h;
      std::memcpy(&h, members + row->position, sizeof h);
      if (h != 0) ZQDispose(&h);
    }
  }
}

// The object must have come from new, and no pointer to it may be used after this call.
void CPropertyRoot::Dispose() { delete this; }

const tPropListItem* CPropertyRoot::GetPropertyTablePtr() { return kRootTable; }

const char* CPropertyRoot::ClassName() { return GetPropertyTablePtr()[0].name; }

int32_t CPropertyRoot::ClassID() { return GetPropertyTablePtr()[0].id; }

int CPropertyRoot::IsA(int32_t classId) { return classId == ClassID() ? 1 : 0; }

// The base class takes no children. EnumerateOneProperty disposes a child when this result is not
// 0, so a class that keeps the child must return 0.
int32_t CPropertyRoot::AppendSubObject(CPropertyRoot*) { return kPropErrNoSubObjects; }

int32_t CPropertyRoot::PropertiesAllIn(CPropertyRoot*, tPropAllInReason reason) {
  // The notice that a child list begins leaves complete_ unchanged.
  if (reason == kPropAllIn) complete_ = true;
  return 0;
}

const tPropListItem* CPropertyRoot::PropertyIDtoItem(int32_t id) {
  const tPropListItem* table = GetPropertyTablePtr();
  // An id of 0 ends the table, so it cannot name a fixed property.
  if (table == nullptr || id == 0) return nullptr;
  for (const tPropListItem* row = table + 1; row->id != 0; ++row) {
    if (row->id == id) return row;
  }
  return nullptr;
}

int32_t CPropertyRoot::GetIndexedProperty(int32_t row) {
  const tPropListItem* table = GetPropertyTablePtr();
  if (table == nullptr || row < 1) return kPropErrUnknown;
  for (int32_t i = 1; table[i].id != 0; ++i) {
    if (i == row) return 0;
  }
  return kPropErrUnknown;
}

CDynamicProperty* CPropertyRoot::FindDynamicProperty(int32_t id) {
  for (CDynamicProperty* p = dynamic_; p != nullptr; p = p->next) {
    if (p->id == id) return p;
  }
  return nullptr;
}

CDynamicProperty* CPropertyRoot::NewDynamicProperty(int32_t id) {
  CDynamicProperty* node = new (std::nothrow) CDynamicProperty(id, dynamic_);
  // New nodes go to the front, so dynamic properties are saved and enumerated newest first.
  // Duplicate ids are not checked here; SetProperty searches before it calls this.
  if (node != nullptr) dynamic_ = node;
  return node;
}

void CPropertyRoot::DeleteDynamicProperty(int32_t id) {
  // link is the address of the pointer that leads to the node, so removing the first node needs no
  // case of its own. An absent id changes nothing.
  for (CDynamicProperty** link = &dynamic_; *link != nullptr; link = &(*link)->next) {
    if ((*link)->id == id) {
      CDynamicProperty* gone = *link;
      *link = gone->next;
      delete gone;
      return;
    }
  }
}

int32_t CPropertyRoot::SetProperty(int32_t id, const void* data, int32_t length, int16_t type) {
  const tPropListItem* row = PropertyIDtoItem(id);
  uint8_t* members = static_cast<uint8_t*>(PropertyMembers());
  // Without a table row or a member block, the value is stored as a dynamic property with the
  // given type, and its bytes are not converted.
  if (row == nullptr || members == nullptr) {
    CDynamicProperty* node = FindDynamicProperty(id);
    if (node == nullptr) node = NewDynamicProperty(id);
    if (node == nullptr) return kPropErrNoMemory;
    return node->SetPropertyData(data, length, type);
  }
  int16_t source = type;
  // Data without a type is taken to have the row's own type, except that length-prefixed string
  // rows and handle rows expect plain text bytes. A length of 0 then means a NUL-terminated string
  // whose length is measured below.
  if (source == kPropTypeNone) {
    source = row->type;
    if (source == kPropTypePString || source == kPropTypeBytes || source == kPropTypeText2) {
      source = kPropTypeText;
    }
  }
  const uint8_t* in = static_cast<const uint8_t*>(data);
  int32_t number = 0;
  const uint8_t* bytes = nullptr;
  int32_t size = 0;
  bool isNumber = false;
  switch (source) {
    case kPropTypeByte:
    case kPropTypeShort:
    case kPropTypeLong:
    case kPropTypeLong2:
      // Null or short input leaves the number at 0 instead of reading past the data: two bytes
      // passed as a long give 0.
      if (in != nullptr && length >= NumberSize(source)) number = ReadNumber(in, source);
      isNumber = true;
      break;
    case kPropTypePString:
      if (in != nullptr && length > 0) {
        bytes = in + 1;
        // The length byte is limited to what was passed in: a prefix of 10 in 5 bytes of data
        // gives a text of 4.
        size = in[0] < length ? in[0] : length - 1;
      }
      break;
    case kPropTypeText:
      bytes = in;
      size = in == nullptr ? 0 : length == 0 ? int32_t(std::strlen(reinterpret_cast<const char*>(in))) : length;
      break;
    case kPropTypeBytes:
    case kPropTypeText2:
      bytes = in;
      size = in == nullptr || length < 0 ? 0 : length;
      break;
    case kPropTypeRect:
      if (row->type == kPropTypeRect && in != nullptr && length >= 16) {
        std::memcpy(members + row->position, in, 16);
      }
      return 0;
    default:
      ZQprintf("CPropertyRoot::SetProperty src datatype not handled\n");
      return kPropErrConversion;
  }
  uint8_t* member = members + row->position;
  switch (row->type) {
    case kPropTypeByte:
    case kPropTypeShort:
    case kPropTypeLong:
    case kPropTypeLong2:
      WriteNumber(member, row->type, isNumber ? number : 0);
      return 0;
    case kPropTypeBytes:
    case kPropTypeText2: {
      if (isNumber) return kPropErrConversion;
      ZQHandle h;
      // The member holds a handle, not the data. An empty member receives a new handle, which is
      // why h is copied back; an existing one is passed by value and refilled, so the member keeps
      // the same handle.
      std::memcpy(&h, member, sizeof h);
      const int16_t error = h == 0 ? ZQPtrToHandle(bytes, &h, uint32_t(size))
                                   : ZQPtrToXHandle(bytes, h, uint32_t(size));
      std::memcpy(member, &h, sizeof h);
      return error;
    }
    case kPropTypePString:
      ZQprintf("CPropertyRoot::SetProperty PString dest not yet handled\n");
      return kPropErrConversion;
    case kPropTypeText:
      ZQprintf("CPropertyRoot::SetProperty CString dest not yet handled\n");
      return kPropErrConversion;
    default:
      ZQprintf("CPropertyRoot::SetProperty dest dada type not yet handled\n");
      return kPropErrConversion;
  }
}

int32_t CPropertyRoot::GetProperty(int32_t id, void* destination, int32_t* length, int16_t type) {
  if (length == nullptr) return kPropErrConversion;
  const tPropListItem* row = PropertyIDtoItem(id);
  uint8_t* members = static_cast<uint8_t*>(PropertyMembers());
  if (row == nullptr || members == nullptr) {
    CDynamicProperty* node = FindDynamicProperty(id);
    if (node == nullptr) return kPropErrUnknown;
    // This is the one conversion dynamic properties get: a stored short asked for as a long is
    // sign-extended, so -2 stays -2. Any other difference in type returns kPropErrConversion.
    if (node->type == kPropTypeShort && type == kPropTypeLong) {
      int16_t v = 0;
      uint32_t n = 2;
      if (node->length >= 2) (void)ZQHandleToPtr(node->data, &v, &n);
      const int32_t wide = v;
      if (destination != nullptr) std::memcpy(destination, &wide, 4);
      *length = 4;
      return 0;
    }
    if (node->type != type) return kPropErrConversion;
    if (*length == 0) {
      *length = node->length;
      return 0;
    }
    // The smaller of the caller's room and the stored length is requested. A 100-byte property
    // read with a length of 20 asks for 20 bytes, and the result does not tell that more remains.
    uint32_t n = uint32_t(*length < node->length ? *length : node->length);
    if (destination == nullptr || ZQHandleToPtr(node->data, destination, &n) != 0) n = 0;
    *length = int32_t(n);
    return 0;
  }
  const uint8_t* member = members + row->position;
  int32_t number = 0;
  const uint8_t* bytes = nullptr;
  int32_t size = 0;
  bool isNumber = false;
  ZQHandle h = 0;
  switch (row->type) {
    case kPropTypeByte:
    case kPropTypeShort:
    case kPropTypeLong:
    case kPropTypeLong2:
      number = ReadNumber(member, row->type);
      size = NumberSize(row->type);
      isNumber = true;
      break;
    case kPropTypeBytes:
    case kPropTypeText2:
      std::memcpy(&h, member, sizeof h);
      // A handle that was never set counts as an empty value, not as an error.
      if (h == 0) {
        *length = 0;
        return 0;
      }
      size = int32_t(ZQGetHandleSize(h));
      break;
    case kPropTypePString:
      ZQprintf("CPropertyRoot::GetProperty PString source not yet handled\n");
      *length = 0;
      return kPropErrConversion;
    case kPropTypeText:
      ZQprintf("CPropertyRoot::GetProperty CString source not yet handled\n");
      *length = 0;
      return kPropErrConversion;
    default:
      ZQprintf("CPropertyRoot::GetProperty source data type not yet handled\n");
      return kPropErrConversion;
  }
  // A length of 0 asks for the size and copies nothing. For a number this is the stored size, even
  // when another number type was asked for.
  if (*length == 0) {
    *length = size;
    return 0;
  }
  const int16_t asked = type == kPropTypeNone ? row->type : type;
  switch (asked) {
    case kPropTypeByte:
    case kPropTypeShort:
    case kPropTypeLong:
    case kPropTypeLong2:
      // Numbers convert between widths, with the room checked against the type asked for: a stored
      // long of 70000 read as a short gives 4464. Numbers and handle data do not convert into each
      // other.
      if (!isNumber || *length < NumberSize(asked) || destination == nullptr) {
        return kPropErrConversion;
      }
      WriteNumber(static_cast<uint8_t*>(destination), asked, number);
      *length = NumberSize(asked);
      return 0;
    case kPropTypeBytes:
    case kPropTypeText2: {
      if (isNumber || destination == nullptr) return kPropErrConversion;
      uint32_t n = uint32_t(*length < size ? *length : size);
      (void)bytes;
      if (ZQHandleToPtr(h, destination, &n) != 0) n = 0;
      *length = int32_t(n);
      return 0;
    }
    case kPropTypePString:
      return kPropErrConversion;
    case kPropTypeText:
      ZQprintf("CPropertyRoot::GetProperty CString dest not yet handled\n");
      return kPropErrConversion;
    case kPropTypeRect:
      ZQprintf("CPropertyRoot::GetProperty Rect dest not yet handled\n");
      return kPropErrConversion;
    default:
      ZQprintf("CPropertyRoot::SetProperty src datatype not handled\n");
      return kPropErrConversion;
  }
}

// Either output may be null. For a handle row the size comes from the handle itself, so it follows
// the present contents.
int32_t CPropertyRoot::GetPropertyInfo(int32_t id, int32_t* size, int16_t* type) {
  const tPropListItem* row = PropertyIDtoItem(id);
  uint8_t* members = static_cast<uint8_t*>(PropertyMembers());
  if (row == nullptr || members == nullptr) {
    CDynamicProperty* node = FindDynamicProperty(id);
    if (node == nullptr) return kPropErrUnknown;
    if (size != nullptr) *size = node->length;
    if (type != nullptr) *type = node->type;
    return 0;
  }
  if (type != nullptr) *type = row->type;
  int32_t n = 0;
  int32_t error = 0;
  if (IsNumber(row->type)) {
    n = NumberSize(row->type);
  } else if (row->type == kPropTypeBytes || row->type == kPropTypeText2) {
    ZQHandle h;
    std::memcpy(&h, members + row->position, sizeof h);
    n = h != 0 ? int32_t(ZQGetHandleSize(h)) : 0;
  } else {
    ZQprintf("CPropertyRoot::GetPropertyInfo source data type not yet handled\n");
    error = kPropErrConversion;
  }
  if (size != nullptr) *size = n;
  return error;
}

int32_t CPropertyRoot::SaveProperties(CPropertyStream* stream) {
  const int16_t classId = int16_t(ClassID());
  // The class record has to come first: on reading, it creates the object that the properties
  // after it are set on.
  stream->WriteProperty(kPropClass, &classId, 2, kPropTypeShort);
  const tPropListItem* table = GetPropertyTablePtr();
  uint8_t* members = static_cast<uint8_t*>(PropertyMembers());
  if (table != nullptr && members != nullptr) {
    for (const tPropListItem* row = table + 1; row->id != 0; ++row) {
      const uint8_t* member = members + row->position;
      switch (row->type) {
        case kPropTypeByte:
        case kPropTypeShort:
        case kPropTypeLong:
        case kPropTypeLong2:
          // Zero numbers are left out, as are empty texts and all-zero rectangles below. A new
          // object starts in cleared memory, so such a member reads back as zero unless its
          // constructor sets something else.
          if (ReadNumber(member, row->type) != 0) {
            stream->WriteProperty(row->id, member, NumberSize(row->type), row->type);
          }
          break;
        case kPropTypePString:
          // The length byte is written along with the text, so a string of 5 letters takes 6
          // bytes.
          if (member[0] != 0) stream->WriteProperty(row->id, member, member[0] + 1, row->type);
          break;
        case kPropTypeText: {
          const int32_t n = int32_t(std::strlen(reinterpret_cast<const char*>(member)));
          if (n > 0) stream->WriteProperty(row->id, member, n, row->type);
          break;
        }
        case kPropTypeBytes:
        case kPropTypeText2: {
          ZQHandle h;
          std::memcpy(&h, member, sizeof h);
          const uint32_t n = h != 0 ? ZQGetHandleSize(h) : 0;
          const void* p = n > 0 ? ZQLock(h, nullptr) : nullptr;
          if (p != nullptr) {
            stream->WriteProperty(row->id, p, int32_t(n), row->type);
            ZQUnLock(h, 0);
          }
          break;
        }
        case kPropTypeRect: {
          int32_t r[4];
          std::memcpy(r, member, sizeof r);
          if (r[0] != 0 || r[1] != 0 || r[2] != 0 || r[3] != 0) {
            stream->WriteProperty(row->id, r, 16, row->type);
          }
          break;
        }
        case kPropTypeStringClass:
          ZQprintf("StringClass ");
          break;
        default:
          ZQprintf("UnknownDataType\n");
          break;
      }
    }
  }
  for (CDynamicProperty* node = dynamic_; node != nullptr; node = node->next) {
    node->SaveToStream(stream);
  }
  return 0;
}

// Fixed properties come first, in table order, then the dynamic ones. Unlike SaveProperties, this
// also reports fixed members that are zero or empty.
void CPropertyRoot::EnumProperties(tpsForEachCallback callback, void* user) {
  const tPropListItem* table = GetPropertyTablePtr();
  uint8_t* members = static_cast<uint8_t*>(PropertyMembers());
  if (table != nullptr && members != nullptr) {
    for (const tPropListItem* row = table + 1; row->id != 0; ++row) {
      uint8_t* member = members + row->position;
      int32_t result;
      if (row->type == kPropTypeShort) {
        int16_t v;
        std::memcpy(&v, member, 2);
        result = callback(row->id, &v, 2, row->type, user);
      } else if (row->type == kPropTypeLong) {
        int32_t v;
        std::memcpy(&v, member, 4);
        result = callback(row->id, &v, 4, row->type, user);
      } else if (row->type == kPropTypeBytes || row->type == kPropTypeText2) {
        ZQHandle h;
        std::memcpy(&h, member, sizeof h);
        // The handle is locked only around the callback, so the callback must not keep the pointer
        // after it returns.
        const void* p = h != 0 ? ZQLock(h, nullptr) : nullptr;
        result = callback(row->id, p, p != nullptr ? int32_t(ZQGetHandleSize(h)) : 0, row->type,
                          user);
        if (p != nullptr) ZQUnLock(h, 0);
      } else {
        result = callback(row->id, member, 0, row->type, user);
      }
      if (result == kpsStop) return;
    }
  }
  for (CDynamicProperty* node = dynamic_; node != nullptr; node = node->next) {
    if (node->WriteToCallBack(callback, user) != 0) return;
  }
}

int32_t CPropertyRoot::CopyPropertyFrom(int32_t fromId, int32_t toId, CPropertyRoot* source) {
  int32_t size = 0;
  int16_t type = 0;
  // This call learns the size and type. Passing that type on makes GetProperty deliver the value
  // in its stored form and leaves any conversion to SetProperty on the receiving object.
  int32_t error = source->GetPropertyInfo(fromId, &size, &type);
  if (error != 0) return error;
  uint8_t local[512];
  uint8_t* buffer = local;
  // Up to 511 bytes use the stack buffer. From 512 on a block is allocated, and it is released
  // below whether or not the copy worked.
  if (size > 511) {
    buffer = static_cast<uint8_t*>(ZQNewPtr(uint32_t(size)));
    if (buffer == nullptr) return kPropErrNoCopyBuffer;
  }
  int32_t length = size;
  if (length == 0) length = 1;  // a length of 0 would only ask the size again
  error = source->GetProperty(fromId, buffer, &length, type);
  if (error == 0) error = SetProperty(toId, buffer, size == 0 ? 0 : length, type);
  if (buffer != local) ZQDisposPtr(buffer);
  return error;
}

// ---- Rebuilding a tree from a stream ----

namespace {

// Levels run from 0 to 9: the root and up to nine lists nested below it.
constexpr int32_t kTreeLevels = 10;

struct TreeContext {
  int32_t error;
  int32_t level;
  CPropertyStream* stream;
  // The entry at level is the object now receiving properties, and the entry before it is the
  // parent. While an entry is null, properties read at that level are dropped.
  CPropertyRoot* stack[kTreeLevels];
};

// The callback is a plain function, so user carries the context, whose stream member leads back to
// the method that does the work.
tpsForEachCallbackRetcodes ToStream(int32_t id, const void* data, int32_t length, int16_t type,
                                    void* user) {
  TreeContext* context = static_cast<TreeContext*>(user);
  return context->stream->EnumerateOneProperty(id, data, length, type, user);
}

}  // namespace

tpsForEachCallbackRetcodes CPropertyStream::EnumerateOneProperty(int32_t id, const void* data,
                                                                 int32_t length, int16_t type,
                                                                 void* user) {
  // user must be the TreeContext that RestoreObjectTree set up.
  TreeContext* context = static_cast<TreeContext*>(user);
  // This refers to the stack entry itself and is bound before level changes, so assigning to
  // current updates the stack.
  CPropertyRoot*& current = context->stack[context->level];
  CPropertyRoot* parent = context->level > 0 ? context->stack[context->level - 1] : nullptr;
  switch (id) {
    case kPropClass: {
      // Siblings in a list follow one another directly, so the next class record is what completes
      // the previous child.
      if (current != nullptr) current->PropertiesAllIn(parent, kPropAllIn);
      const int32_t classId = FormLong(data, length);
      if (context->level == 0 && current != nullptr) break;  // the root is reused
      // A missing parent means the object above was refused or never made. The child is skipped,
      // and with its entry left null, so is all that is nested below it.
      if (context->level > 0 && parent == nullptr) break;
      CPropertyRoot* made = NewRegisteredClass(classId);
      // An unregistered class becomes a plain CPropertyRoot. Its table has no property rows, so
      // the values read for it are kept as dynamic properties.
      if (made == nullptr) made = new CPropertyRoot;
      if (made == nullptr) {
        context->error = kPropErrNoMemory;
        break;
      }
      if (context->level == 0) {
        current = made;
      } else if (parent->AppendSubObject(made) != 0) {
        // The parent did not take the child, so it is still owned here. Clearing current makes the
        // properties that follow for it be dropped.
        made->Dispose();
        current = nullptr;
      } else {
        current = made;
      }
      break;
    }
    case kPropListBegin:
      if (current != nullptr) current->PropertiesAllIn(parent, kPropListBegins);
      if (context->level < kTreeLevels - 1) {
        ++context->level;
        // The entry may still point to a child from an earlier list at this depth; clearing it
        // keeps the new records away from that object.
        context->stack[context->level] = nullptr;
      } else {
        ZQprintf("Warning: propListBegin property stack overflow\n");
      }
      break;
    case kPropListEnd:
      if (current != nullptr) current->PropertiesAllIn(parent, kPropAllIn);
      if (context->level > 0) {
        --context->level;
        // Back at the root, the walk is told to stop, so records after the first finished
        // top-level list are not used.
        if (context->level == 0) return kpsStop;
      }
      break;
    default:
      if (current != nullptr) current->SetProperty(id, data, length, type);
      break;
  }
  // Only a recorded allocation failure stops the walk here; a refused child merely has its data
  // skipped.
  return context->error != 0 ? kpsStop : kpsContinue;
}

// A non-null *root is filled in place and is neither replaced nor disposed. Otherwise *root
// receives a new object that the caller must dispose, or null when no class record was read.
int32_t CPropertyStream::RestoreObjectTree(CPropertyRoot** root) {
  TreeContext context{};
  context.stream = this;
  CPropertyRoot* given = root != nullptr ? *root : nullptr;
  context.stack[0] = given;
  const int32_t walk = EnumProperties(ToStream, &context);
  // An error from the walk itself takes precedence over one recorded in the context.
  const int32_t error = walk != 0 ? walk : context.error;
  if (error == 0) {
    if (root != nullptr) *root = context.stack[0];
    else if (context.stack[0] != nullptr && given == nullptr) context.stack[0]->Dispose();
  } else if (given == nullptr && context.stack[0] != nullptr) {
    // After an error only a root created here is disposed. A root passed in stays with the caller,
    // along with the properties already set on it.
    context.stack[0]->Dispose();
  }
  return error;
}
