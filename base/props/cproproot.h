// CPropertyRoot: the base of objects whose values are addressed by numeric property ids, so that
// they can be saved into a property stream (cpropstream.h) and a whole tree of them rebuilt from
// one. A class describes its fixed properties in a static table (id, data type, position of the
// member); any other id set on an object is kept as a dynamic property in a list. A registry maps
// class ids (0-258) to factories so that a stream's class records create the right objects.
//
// Fixed property members live in one plain record of the class, whose address PropertyMembers
// answers; a row's position is offsetof() of the member in that record. Members by type: 1 an
// 8-bit value, 2 int16_t, 3 and 11 int32_t, 9 and 13 a ZQHandle the object owns, 12 four int32_t
// (left, top, right, bottom), 7 a length-prefixed string, 8 a NUL-terminated text.
//
// Results: 0; 4801 unknown property; 4802 out of memory; 4803 data type conversion not supported;
// 4804 sub-objects not accepted; 6001 no memory for a copy buffer.
//
// Threads: one task at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/props/cpropstream.h"
#include "base/mem/zqtypes.h"

constexpr int16_t kPropErrUnknown = 4801;
constexpr int16_t kPropErrNoMemory = 4802;
constexpr int16_t kPropErrConversion = 4803;
constexpr int16_t kPropErrNoSubObjects = 4804;
constexpr int16_t kPropErrNoCopyBuffer = 6001;

// One row of a class's property table; row 0 holds the class name and class id, a row with id 0
// ends the table.
struct tPropListItem {
  const char* name;
  int16_t type;      // tPropDataKind
  int16_t position;  // offsetof() in the class's property record
  int16_t unused;
  int32_t id;
};

enum tPropAllInReason : int32_t { kPropAllIn = 0, kPropListBegins = 1 };
enum tPropsCBRCs : int32_t { kPropsContinue = 0, kPropsStop = 1 };

class CDynamicProperty {
 public:
  CDynamicProperty(int32_t id, CDynamicProperty* next) : id(id), next(next) {}
  ~CDynamicProperty();
  // Stores type and length and copies the data into the node's handle. 0 or 4802.
  int32_t SetPropertyData(const void* data, int32_t length, int16_t type);
  // Writes the node as one record when it has data; 4802 when its data cannot be locked.
  int32_t SaveToStream(CPropertyStream* stream);
  // Calls callback with the node's data when its length is not 0; answers the callback's result.
  int32_t WriteToCallBack(tpsForEachCallback callback, void* user);

  int32_t id;
  CDynamicProperty* next;
  ZQHandle data = 0;
  int32_t length = 0;
  int16_t type = 0;
};

class CPropertyRoot {
 public:
  CPropertyRoot() = default;
  CPropertyRoot(const CPropertyRoot&) = delete;
  CPropertyRoot& operator=(const CPropertyRoot&) = delete;
  // Frees the dynamic properties and the handles of fixed members of types 9 and 13.
  virtual ~CPropertyRoot();
  virtual void Dispose();
  virtual void IdleUpdate() {}
  virtual int32_t SetProperty(int32_t id, const void* data, int32_t length, int16_t type);
  // *length: in the room at destination (0: only ask the size), out the bytes delivered.
  virtual int32_t GetProperty(int32_t id, void* destination, int32_t* length, int16_t type);
  virtual int32_t SaveProperties(CPropertyStream* stream);
  virtual int32_t PropertiesAllIn(CPropertyRoot* parent, tPropAllInReason reason);
  virtual const tPropListItem* GetPropertyTablePtr();
  virtual int IsA(int32_t classId);
  // The base accepts no sub-objects: 4804 (the caller then disposes child).
  virtual int32_t AppendSubObject(CPropertyRoot* child);
  // The class's record of fixed property members; null when it has none.
  virtual void* PropertyMembers() { return nullptr; }

  // Zero-filled allocation; null when out of memory.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // 0 when row `row` of the table has a non-zero id, else 4801 (no value is delivered).
  int32_t GetIndexedProperty(int32_t row);
  int32_t GetPropertyInfo(int32_t id, int32_t* size, int16_t* type);
  void EnumProperties(tpsForEachCallback callback, void* user);
  const tPropListItem* PropertyIDtoItem(int32_t id);
  const char* ClassName();
  int32_t ClassID();
  CDynamicProperty* FindDynamicProperty(int32_t id);
  // A new node at the head of the list; null when no memory.
  CDynamicProperty* NewDynamicProperty(int32_t id);
  void DeleteDynamicProperty(int32_t id);
  int32_t CopyPropertyFrom(int32_t fromId, int32_t toId, CPropertyRoot* source);
  void ResetProperties() {}
  bool PropertiesComplete() const { return complete_; }

 protected:
  CDynamicProperty* dynamic_ = nullptr;
  bool complete_ = false;
};

using tNewClassProc = CPropertyRoot* (*)();
constexpr int32_t kRegClassSlots = 259;
extern tNewClassProc gRegClassProcs[kRegClassSlots];
// The registration result of CPropertyRoot itself (class id 1), made at start-up.
extern int32_t gNewCPropertyRoot;

// 0; -1 for a class id outside 0-258 (above 258 also reported through ZQDebugStr).
int32_t RegisterClassA(int32_t classId, tNewClassProc factory);
// A new object of the class, or null (id outside 0-258, no factory, no memory).
CPropertyRoot* NewRegisteredClass(int32_t classId);
// 1 when the object's class id is classId, else the object's IsA.
int IsInstanceOf(CPropertyRoot* object, int32_t classId);
