// Documents of a folder read whole, for a scan that changes nothing (the built-in search): each
// document's file is opened by its name through the folder, held open for the scan, read in one
// platform read into a buffer the reader keeps, and closed at once, without the open-file record,
// the share table, the path walk and the bookkeeping of the store's open and close.
//
// The reader answers only what the store's open would answer the same way; everything else is
// left to that open (ObjOpen), which the caller then makes: a document some task has open in the
// store (its bytes may be changing, or waiting in memory), one that may have an interrupted
// change to undo, a name or bytes the system would have to fetch from the disk (the task thread
// never waits for it here), anything but a plain file, a file larger than the reader takes. The
// read is made without letting another task run between the checks and the close.
//
// Threads: the task thread.
#pragma once

#include <cstdint>
#include <memory>

#include "store/record/objtypes.h"

class tDocReader {
 public:
  // The largest file read whole; a larger one is read through the store's open, in parts.
  static constexpr uint32_t kLargest = 1u << 20;

  tDocReader() = default;
  tDocReader(const tDocReader&) = delete;
  tDocReader& operator=(const tDocReader&) = delete;
  ~tDocReader();

  // The object's file whole: true with *bytes and *length (the reader's buffer, valid until the
  // next Read or Close); false when the store's open must read it.
  bool Read(const tOLink& link, const uint8_t** bytes, uint32_t* length);
  // Lets the folder held open go.
  void Close();

 private:
  bool HoldFolder(int16_t volume, int32_t dirID);

  int16_t volume_ = 0;
  int32_t dirID_ = 0;
  uint32_t generation_ = 0;
  int32_t tries_ = 0;    // times the folder (volume_, dirID_) was asked for
  int32_t folder_ = -1;  // its descriptor, or -1 when it could not be held
  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t room_ = 0;
};
