#include "server/retrieval/readahead.h"

#include <algorithm>
#include <map>
#include <memory>
#include <new>

#include "store/io/openobj.h"
#include "store/record/objtypes.h"
#include "zqfile/file/zqnativewrite.h"

namespace engine {
namespace {

struct tReadAhead {
  const _OFR* record = nullptr;
  tOLink link{};
  int32_t forkSelector = 0;
  int32_t part = 0;
  int64_t start = 0;
  int32_t length = 0;  // 0: nothing kept
  uint64_t changes = 0;
  uint8_t bytes[kReadAheadBytes];
};

std::map<const void*, std::unique_ptr<tReadAhead>> gReadAheads;

uint64_t FileChanges() { return gZQNativeFileChanges.load(std::memory_order_acquire); }

}  // namespace

const uint8_t* ReadAheadBytes(const void* session, const _OFR* record, int32_t part, int64_t at,
                              int32_t n, int64_t length, tReadAheadRead read, void* context) {
  if (record == nullptr || n <= 0 || n > kReadAheadBytes || at < 0 || at + n > length)
    return nullptr;
  std::unique_ptr<tReadAhead>& held = gReadAheads[session];
  if (held == nullptr) {
    held.reset(new (std::nothrow) tReadAhead());
    if (held == nullptr) {
      gReadAheads.erase(session);
      return nullptr;
    }
  }
  tReadAhead& kept = *held;
  if (kept.length > 0 && kept.record == record && kept.link == record->link &&
      kept.forkSelector == record->forkSelector && kept.part == part && at >= kept.start &&
      at + n <= kept.start + kept.length && kept.changes == FileChanges())
    return kept.bytes + (at - kept.start);
  kept.length = 0;
  // Counted before the read: a change made while it runs leaves the bytes stale at once.
  const uint64_t changes = FileChanges();
  // Whole requests of this size: a stream's next passes ask for as many bytes each, and a part
  // of one left over would be read again with the next.
  const int32_t want = int32_t(std::min<int64_t>(kReadAheadBytes / n * n, length - at));
  if (int64_t(at) + want > INT32_MAX || read(context, part, int32_t(at), want, kept.bytes) != 0)
    return nullptr;
  kept.record = record;
  kept.link = record->link;
  kept.forkSelector = record->forkSelector;
  kept.part = part;
  kept.start = at;
  kept.length = want;
  kept.changes = changes;
  return kept.bytes;
}

void DropReadAhead(const void* session) { gReadAheads.erase(session); }

size_t ReadAheadsHeld() { return gReadAheads.size(); }

}  // namespace engine
