// The disk file's usual write as inline code: a write of a few bytes is mostly its platform call,
// and the calls, branches and counts around it cost it more than their work.
#pragma once

#include <cstdint>

#include "zqfile/file/zqfile.h"
#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqfilestats.h"
#include "zqfile/file/zqnativewrite.h"
#include "task/zqticks.h"

// A write (command 5) as ZQFileTransferInline makes it, through the handle's write target
// (ZQNativeWriteTarget) kept by its owner, so that no handle is looked up: count > 0 bytes of a
// buffer that is not null at offset >= 0, timed and counted as the command. Offsets refused and
// the tests' faults take the handle's way (ZQFileTransferInline), as does the rest of a write
// whose platform call did not write every byte (ZQFileWriteAtRest).
inline uint32_t ZQFileWriteAt(uint32_t handle, int32_t target, const void* buffer, uint32_t count,
                              int64_t offset, uint32_t* done) {
  if (__builtin_expect(gAllowOffsetOnWrite == 0 || gZQFileRefuseOffsets != 0 ||
                           gZQFaultEveryForTests > 0,
                       0)) {
    return ZQFileTransferInline(true, handle, const_cast<void*>(buffer), count, offset, done);
  }
  const ZQHighResTimer timer;
  uint32_t error = 0;
  const int64_t first = ZQNativeWriteTargetOnce(target, buffer, count, offset);
  if (__builtin_expect(first == int64_t(count), 1)) {
    *done = count;
    gZQFileStats.workerWrites += 1;
  } else {
    error = ZQFileWriteAtRest(handle, target, buffer, count, offset, first, done);
  }
  ZQFileRecordCommand(fswWrite, timer.ElapsedRaw());
  return error;
}
