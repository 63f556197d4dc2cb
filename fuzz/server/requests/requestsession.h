// The logged-in session the request fuzz targets serve their records on: every privilege, client
// build 7200, replies swallowed, printing and reports quiet, and the session's objects made by
// type (client ids from 10) and put on its open list; their files are not open, and no post
// office is loaded. The records come from the input as [selector][length][length bytes], and
// object ids are picked by a following byte.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "base/format/zqconout.h"
#include "base/mem/zqtaskreport.h"
#include "postoffice/privs/privileges.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"

namespace requestsession {

inline int Quiet(const char*, va_list) { return 0; }
inline void QuietReport(int, int, const char*, va_list) {}
inline int Swallow(uint32_t, int16_t, const uint8_t*, int32_t) { return 0; }

class Session {
 public:
  // The objects of the types, not yet open: the caller links children to parents, then Open().
  Session(const int32_t* types, int count) {
    gPrintfHook = &Quiet;
    ZQTaskSetReporter(&QuietReport);
    static const bool ready = InitOFT(2) == 0;
    if (!ready) abort();
    EngineSetReplyProc(Swallow);
    session_.qvpLink = 1;
    session_.state = kSessLoggedIn;
    session_.clientBuild = 7200;
    session_.nextServerObjID = 20;
    privileges_.privFlags = 0xFFFFFFFFu;
    privileges_.privFlags2 = 0xFFFFFFFFu;
    session_.privs = &privileges_;
    saved_ = sgd;
    sgd = &session_;
    for (int i = 0; i < count; ++i) {
      tOCB* object = NewOCB();
      if (object == nullptr) abort();
      object->clientObjID = 10 + i;
      object->objType = types[i];
      object->access = 0xFFFFFFFFu;
      objects.push_back(object);
    }
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Nothing was opened on the way (what the session holds it started with, each once, or the
  // run aborts); closed from the leaves up, as the session's end closes them.
  ~Session() {
    std::set<tOCB*> held;
    for (tOCB* list : {session_.openList, session_.ocbQueue}) {
      for (tOCB* ocb = list; ocb != nullptr; ocb = ocb->next) {
        if (started_.count(ocb) == 0 || !held.insert(ocb).second) abort();
      }
    }
    while (session_.openList != nullptr)
      (void)CloseOCB(session_.openList, kCloseListOpen, 1, 1, 0);
    while (session_.ocbQueue != nullptr)
      (void)CloseOCB(session_.ocbQueue, kCloseListQueue, 1, 1, 0);
    sgd = saved_;
    EngineSetReplyProc(nullptr);
  }

  // Object `child` becomes item `index` of object `parent`.
  void Link(int child, int parent, int32_t index) {
    LinkOCB(objects[size_t(child)], objects[size_t(parent)]);
    objects[size_t(child)]->itemIndex = index;
  }
  void Open() {
    for (tOCB* object : objects) LinkOpen(object);
    started_.insert(objects.begin(), objects.end());
  }

  std::vector<tOCB*> objects;

 private:
  tSessionRec session_;
  tPrivileges privileges_{};
  tSessionRec* saved_ = nullptr;
  std::set<tOCB*> started_;
};

// The input's next record: its selector, and its bytes from the record's start (the rest zero).
// False at the input's end.
inline bool NextRecord(const uint8_t* data, size_t size, size_t* at, uint8_t* selector,
                       uint8_t* record) {
  if (*at + 2 > size) return false;
  *selector = data[*at];
  const size_t length = data[*at + 1];
  *at += 2;
  std::memset(record, 0, kQVPRecordSize);
  const size_t take = length < size - *at ? length : size - *at;
  std::memcpy(record, data + *at, take);
  *at += take;
  return true;
}

// Points the 16-bit object id at `offset` of the record at one of the session's objects (or the
// id past them) by the input's next byte, when there is one.
inline void PickObject(const uint8_t* data, size_t size, size_t* at, int objects,
                       uint8_t* record, size_t offset) {
  if (*at >= size) return;
  const int16_t id = int16_t(10 + data[(*at)++] % (objects + 1));
  std::memcpy(record + offset, &id, sizeof id);
}

}  // namespace requestsession
