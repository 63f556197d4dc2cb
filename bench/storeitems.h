// For the benchmarks that fill a post office through the store: items made in an open container
// (folders, documents with a body), and the processor time of this process or of its children.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/document.h"

namespace storeitems {

// Processor seconds (user and system) of this process (RUSAGE_SELF) or its waited-for children.
inline double ProcessSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// A new item of the type and name in the open container, open; null when it could not be made.
inline tOCB* NewItem(tOCB* parent, uint16_t type, const std::string& name) {
  tOCB* made = nullptr;
  int32_t index = -1;
  uint8_t text[64] = {uint8_t(name.size())};
  std::memcpy(text + 1, name.data(), name.size());
  return ItemCreate(type, text, 0, &parent, &index, &made, nullptr, 0, nullptr, nullptr, 0) == 0
             ? made
             : nullptr;
}

// A new document of the type (a message, a document) holding the body, saved and closed.
inline bool NewDocument(tOCB* parent, uint16_t type, const std::string& name,
                        const std::string& body) {
  tOCB* document = NewItem(parent, type, name);
  if (document == nullptr) return false;
  _OFR* r = document->ofr;
  const int32_t length = int32_t(body.size());
  r->Doc()->SetU32(220, uint32_t(length));
  if (smOpen(length, length, &r->data, 0) != 0) return false;
  std::memcpy(smBytes(&r->data), body.data(), body.size());
  r->dataEditor = document;
  r->dirty = 1;
  return CloseObj(document, kCloseListNone) == 0;
}

}  // namespace storeitems
