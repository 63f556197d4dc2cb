// A session's read-ahead of a file it streams (a download, or a document's body read from its
// file): a retrieval sends a few blocks a pass, and the blocks of its next passes are read with
// the current pass's in one read of up to kReadAheadBytes (whole passes' worth), so that the file
// is read 128 KB at a time rather than a pass's blocks at a time.
// Kept bytes answer a later read only when it asks for the same record's file (its link and
// fork), the same part, bytes inside those kept, and no file has changed through the file layer
// since they were read (gZQNativeFileChanges: any write or cut, by any session); anything else
// reads again. One read-ahead per session, dropped when its part's last block has been read.
//
// Threads: the task thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct _OFR;

namespace engine {

inline constexpr int32_t kReadAheadBytes = 128 * 1024;

// Reads n bytes of the part at `at` into out: 0 or an error.
using tReadAheadRead = int (*)(void* context, int32_t part, int32_t at, int32_t n, uint8_t* out);

// The n bytes at `at` of the record's part (length bytes long) for the session: a pointer to them
// in the session's read-ahead (valid until its next call), reading up to kReadAheadBytes from
// `at` with read(context, ...) when the kept bytes do not hold them; null when they cannot be had
// that way (no memory, a failed read, n larger than the read-ahead): the caller reads them itself.
const uint8_t* ReadAheadBytes(const void* session, const _OFR* record, int32_t part, int64_t at,
                              int32_t n, int64_t length, tReadAheadRead read, void* context);
// Lets the session's read-ahead go.
void DropReadAhead(const void* session);
// Sessions holding a read-ahead (for tests).
size_t ReadAheadsHeld();

}  // namespace engine
