// The directory's room test, in a file of its own: the engine calls it without taking in the
// administration configuration (and its globals) along with it.
#include "base/format/zqmisc.h"
#include "store/admincfg/admincfg.h"

namespace {

constexpr int kNoMemory = 1002;
// The largest free block a directory operation needs.
constexpr int32_t kDirOpBlock = 30000;

}  // namespace

int OrgDirOp(int32_t* error) {
  if (ZQMaxBlock() >= kDirOpBlock) {
    *error = 0;
    return 1;
  }
  *error = kNoMemory;
  return 0;
}
