// A database extension for the run tests, built as a shared library in three kinds
// (TESTEXT_KIND): 1 answers (it reads data from the server, runs a batch line, yields and reports
// at init and at shutdown), 2 faults in its init, 3 takes 150 ms over its init.
#include <time.h>

#include <cstring>

#include "extensions/host/dbapi.h"

namespace {

const tQVServerHooks* gHooks = nullptr;
// Where the faulting kind writes: an address the compiler cannot see is unmapped.
volatile uintptr_t gNowhere = 0x30;

void Answer(tDBParamBlock* block) {
  char site[64] = {0};
  const int siteRC = gHooks->getData(DBCode("dbSi"), nullptr, site, int32_t(sizeof site));
  // Without a session the session's codes are refused.
  int32_t cid = 0;
  const int cidRC = gHooks->getData(DBCode("dbCi"), nullptr, &cid, int32_t(sizeof cid));
  // A name record needs its whole room.
  tDBNameID name{};
  const int32_t one = 1;
  const int smallRC = gHooks->getData(DBCode("dbCN"), &one, &name, int32_t(sizeof name) - 1);
  char reply[256] = {0};
  const int batchRC =
      gHooks->getData(DBCode("dbBA"), "WRITE +C +T TestExt batch line", reply, int32_t(sizeof reply));
  gHooks->giveUpCPU();
  gHooks->report("TestExt: init %#s site rc=%d cid rc=%d small rc=%d batch rc=%d", block->area.init.name,
                 siteRC, cidRC, smallRC, batchRC);
  gHooks->printf("TestExt: version offered %d\n", int(block->area.init.version));
  block->extensionID = 0x4242;
  block->area.init.version = 2600;
  block->area.init.flags = kDBFlagAPI2;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void DBEntry(tDBParamBlock* block) {
  block->rc = 0;
  switch (block->selector) {
    case kDBSelInit:
      gHooks = static_cast<const tQVServerHooks*>(block->area.init.hooks);
#if TESTEXT_KIND == 2
      // A fault inside the extension: a write through a null pointer.
      *reinterpret_cast<volatile int*>(gNowhere) = 1;
#elif TESTEXT_KIND == 3
      {
        const timespec pause{0, 150 * 1000 * 1000};
        nanosleep(&pause, nullptr);
      }
#endif
      Answer(block);
      return;
    case kDBSelShutdown:
      gHooks->report("TestExt: shutdown of extension %lu", block->extensionID);
      return;
    default:
      block->rc = 7005;
      return;
  }
}
