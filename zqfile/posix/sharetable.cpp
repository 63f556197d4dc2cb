// The in-process share table: every open file of this process with its access and sharing, so
// that opens follow the share modes of the original platform and open files are not deleted,
// renamed or moved from under their users. Keyed by device and inode; guarded by one lock
// because worker threads open and close files too.
#include <algorithm>
#include <mutex>

#include "zqfile/posix/nativeinternal.h"
#include "zqfile/file/zqnative.h"

namespace zqposix {

namespace {

struct Open {
  uint64_t ticket;
  dev_t device;
  ino_t inode;
  uint32_t access;
  uint32_t share;
  std::string path;
};

std::mutex gLock;
std::vector<Open> gOpens;
uint64_t gNextTicket = 1;

// Two opens of one file agree when each one's access is allowed by the other's sharing.
bool Compatible(uint32_t access, uint32_t share, const Open& other) {
  if ((access & kNativeAccessRead) && !(other.share & kNativeShareRead)) return false;
  if ((access & kNativeAccessWrite) && !(other.share & kNativeShareWrite)) return false;
  if ((other.access & kNativeAccessRead) && !(share & kNativeShareRead)) return false;
  if ((other.access & kNativeAccessWrite) && !(share & kNativeShareWrite)) return false;
  return true;
}

}  // namespace

int32_t ShareAcquire(dev_t device, ino_t inode, uint32_t access, uint32_t share,
                     const std::string& posixPath, uint64_t* ticket) {
  std::lock_guard<std::mutex> hold(gLock);
  for (const Open& other : gOpens) {
    if (other.device == device && other.inode == inode && !Compatible(access, share, other)) {
      return kNativeErrSharing;
    }
  }
  *ticket = gNextTicket++;
  gOpens.push_back(Open{*ticket, device, inode, access, share, posixPath});
  return 0;
}

void ShareRelease(uint64_t ticket) {
  std::lock_guard<std::mutex> hold(gLock);
  gOpens.erase(std::remove_if(gOpens.begin(), gOpens.end(),
                              [ticket](const Open& open) { return open.ticket == ticket; }),
               gOpens.end());
}

bool ShareIsOpen(dev_t device, ino_t inode) {
  std::lock_guard<std::mutex> hold(gLock);
  return std::any_of(gOpens.begin(), gOpens.end(), [&](const Open& open) {
    return open.device == device && open.inode == inode;
  });
}

bool ShareAnyOpenUnder(const std::string& folder) {
  const std::string prefix = folder == "/" ? folder : folder + "/";
  std::lock_guard<std::mutex> hold(gLock);
  return std::any_of(gOpens.begin(), gOpens.end(), [&](const Open& open) {
    return open.path.compare(0, prefix.size(), prefix) == 0;
  });
}

}  // namespace zqposix
