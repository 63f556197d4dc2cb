// Opening and closing a gap in an open file: everything from a position to the end of the file
// moves up (a gap opens, still holding the old bytes) or down (the bytes below the position
// are overwritten and the file is cut), through one 8192-byte block.
//
// A move that is cut short would leave the file half moved, so FileMunger first saves the tail
// it moves in the object's undo journal (store/io/objjournal.h): a failure puts it back at once,
// a crash at the next open. MungeFileTail does the moving alone, for callers that journal a
// larger change themselves.
//
// Threads: the task thread; the caller holds the record's exclusive lock.
#pragma once

#include <cstdint>

struct _OFR;

// The size of the moving block.
inline constexpr int32_t kMungeBlockSize = 8192;

// Moves everything from `position` to the end of the file by `delta` bytes (see above), under
// the undo journal. 0, or the error: 1002 without a work block, 1020 for a position outside the
// file or a removal passing its end, the journal's or the file's error (the file is then as it
// was). A failed read or write is reported as "MakeHole read|write (position,delta,piece
// position,piece length)".
[[nodiscard]] int FileMunger(_OFR* record, int32_t position, int32_t delta);

// The same move without a journal of its own (the caller's covers the tail). A failure part-way
// leaves the tail partly moved.
[[nodiscard]] int MungeFileTail(_OFR* record, int32_t position, int32_t delta);
