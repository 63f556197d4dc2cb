/*
 * Opens or closes a gap inside an object's file by shifting everything behind a position.
 * MungeFileTail moves the bytes block by block without any protection of its own; FileMunger wraps
 * it in a journaled change, so that a failure halfway is undone.
 */
#include "store/area/filemunger.h"

#include <memory>
#include <new>

#include "zqfile/file/cffile.h"
#include "zqfile/fork/zqwholefile_testing.h"
#include "store/io/objio.h"
#include "store/io/objjournal.h"
#include "store/io/openobj.h"
#include "store/io/storereport.h"
#include "store/record/storeerrors.h"

namespace {

int FileSize(_OFR* record, int64_t* size) {
  if (record == nullptr || record->file == nullptr) return kStoreBadRecord;
  // Size() has no error result, so LastError must be asked before the length is used.
  const int32_t length = record->file->Size();
  const int32_t error = record->file->LastError();
  if (error != 0) return error;
  *size = length;
  return 0;
}

void ReportMove(_OFR* record, int error, bool reading, int32_t position, int32_t delta,
                int64_t piece, int64_t length) {
  ReportFile(record->link, error, "MakeHole %s (%ld,%ld,%ld,%ld)", reading ? "read" : "write",
             long(position), long(delta), long(piece), long(length));
}

}  // namespace

// A positive delta inserts that many bytes at the position, a negative one removes them. With size
// 100 and position 40, delta 10 moves bytes 40-99 to 50-109, and delta -10 moves bytes 50-99 to
// 40-89 and cuts the file to 90. The inserted gap is not cleared. After an error the file may be
// partly moved, so the caller must be able to undo it.
int MungeFileTail(_OFR* record, int32_t position, int32_t delta) {
  int64_t size = 0;
  int error = FileSize(record, &size);
  if (error != 0) return error;
  if (position < 0 || position > size) return kStoreBadIndex;
  if (delta == 0) return 0;
  // The removed range must lie within the file: size 100, position 90 and delta -20 would end at
  // 110 and is refused.
  if (delta < 0 && int64_t(position) - delta > size) return kStoreBadIndex;
  // File positions are 32-bit, so the new length has to fit too.
  if (size + delta > INT32_MAX) return kStoreBadIndex;
  // Allocated before the first write, so running out of memory leaves the file untouched.
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kMungeBlockSize]);
  if (!block) return kStoreNoMemory;
  if (delta > 0) {
    // Lengthen first, then copy the tail up from its last piece down, so that no piece
    // overwrites bytes not yet copied; the lowest piece starts exactly at the position.
    ZQFileWriteStep();
    error = ObjSetEOF(record, int32_t(size + delta));
    if (error != 0) {
      ReportMove(record, error, false, position, delta, size, delta);
      return error;
    }
    for (int64_t end = size; end > position;) {
      const int64_t length = end - position < kMungeBlockSize ? end - position : kMungeBlockSize;
      const int64_t piece = end - length;
      error = ObjRead(record, int32_t(piece), int32_t(length), block.get());
      if (error != 0) {
        ReportMove(record, error, true, position, delta, piece, length);
        return error;
      }
      ZQFileWriteStep();
      error = ObjWrite(record, int32_t(piece + delta), int32_t(length), block.get());
      if (error != 0) {
        ReportMove(record, error, false, position, delta, piece, length);
        return error;
      }
      end = piece;
    }
    return 0;
  }
  // Closing: the bytes from position - delta move down onto the position, lowest piece first,
  // then the file loses its last -delta bytes.
  for (int64_t from = int64_t(position) - delta; from < size;) {
    const int64_t length = size - from < kMungeBlockSize ? size - from : kMungeBlockSize;
    error = ObjRead(record, int32_t(from), int32_t(length), block.get());
    if (error != 0) {
      ReportMove(record, error, true, position, delta, from, length);
      return error;
    }
    ZQFileWriteStep();
    error = ObjWrite(record, int32_t(from + delta), int32_t(length), block.get());
    if (error != 0) {
      ReportMove(record, error, false, position, delta, from, length);
      return error;
    }
    from += length;
  }
  // Shortening comes last, since the bytes cut off are the source of the final piece.
  ZQFileWriteStep();
  error = ObjSetEOF(record, int32_t(size + delta));
  if (error != 0) ReportMove(record, error, false, position, delta, size + delta, -delta);
  return error;
}

int FileMunger(_OFR* record, int32_t position, int32_t delta) {
  int64_t size = 0;
  int error = FileSize(record, &size);
  if (error != 0) return error;
  if (position < 0 || position > size) return kStoreBadIndex;
  if (delta == 0) return 0;
  // The range runs from the position to the end, because every byte behind the position may
  // change.
  error = BeginObjChange(record, {{position, INT64_MAX}});
  if (error != 0) return error;
  error = MungeFileTail(record, position, delta);
  // The caller gets the error of the move, not the outcome of the undo.
  if (error != 0) {
    (void)UndoObjChange(record);
    return error;
  }
  return EndObjChange(record);
}
