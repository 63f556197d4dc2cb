// The full store audit (KRSAudit) over a post office of 1,000 users and 100,000 items: each user a
// directory entry, a profile and a home folder whose container holds 100 message records, all
// written directly through the store's own record and directory routines. One audit runs before
// the measurement (it brings every container to whole blocks once); the measured audits find
// nothing to repair. Reported: real and processor time per audit and per item.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/time/zqtime.h"
#include "fuzz/storescratch.h"
#include "poadmin/audit/dirproc.h"
#include "poadmin/audit/storeaudit.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odmake.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/server/pohelpers.h"
#include "store/audit/auditreport.h"
#include "store/profile/userprof.h"
#include "store/record/container.h"

namespace {

constexpr int kUsers = 1000;
constexpr int kItemsPerUser = 100;
constexpr int kItems = kUsers * kItemsPerUser;

struct Bench {
  storescratch::PostOffice office{"U"};
  bool ready = false;
  std::string failed = "the scratch post office";
  Bench() {
    if (!office.ready) return;
    int32_t orgDir = 0;
    failed = "the directory";
    if (MakeOrgDir(kFidPrimaryVolume, kFidPostOffice, "OrgDir", 1252, kODLayoutFixed, 0, 0, &orgDir) != 0) return;
    ODForgetForTests();
    if (OpenOD(kFidPrimaryVolume, orgDir, 0, kODCacheFiles | kODCachePages) != 0) return;
    uint32_t now = 0;
    ZQGetDateTime(&now);
    // One container's records, the same for every user: messages that never expire, stored in
    // the post office's folder.
    tDirHeader header;
    InitDirHeader(&header, kObjDeskTop, 0);
    header.SetDocCount(kItemsPerUser);
    std::vector<uint8_t> container(header.bytes, header.bytes + kDirHeaderSize);
    for (int i = 0; i < kItemsPerUser; ++i) {
      tItemRec item;
      int32_t stats = 0;
      char name[16];
      std::snprintf(name + 1, sizeof name - 1, "Note %d", i);
      name[0] = char(std::strlen(name + 1));
      if (NewItemRec(kObjMessage, reinterpret_cast<uint8_t*>(name), nullptr, &header, &item, &stats, 0, now) != 0)
        return;
      item.SetExpiry(0);
      tDiskLink link;
      link.volume = 1;
      link.dirID = kFidPostOffice;
      char file[16];
      std::snprintf(file + 1, sizeof file - 1, "%07X.M01", i);
      file[0] = char(std::strlen(file + 1));
      SetLinkName(&link, reinterpret_cast<uint8_t*>(file));
      item.SetLink(link);
      container.insert(container.end(), item.bytes, item.bytes + kItemFixedSize);
    }
    container.resize((container.size() + kAuditBlock - 1) / kAuditBlock * kAuditBlock, 0);
    failed = "the users";
    for (int u = 0; u < kUsers; ++u) {
      char user[16];
      std::snprintf(user + 1, sizeof user - 1, "u%04d", u);
      user[0] = char(std::strlen(user + 1));
      int32_t home = 0;
      failed = "a home folder";
      home = kFidPostOffice;
      if (GetDirID(1, &home, reinterpret_cast<const uint8_t*>("\x01" "U"), 0) != 0) return;
      if (GetDirID(1, &home, reinterpret_cast<uint8_t*>(user), 1) != 0) return;
      failed = "a profile";
      std::string native = office.scratch.drive + "/ZUZU/U/" + std::string(user + 1, size_t(user[0])) + "/KRInfo";
      std::ofstream(native, std::ios::binary)
          .write(reinterpret_cast<const char*>(container.data()), std::streamsize(container.size()));
      tUserProfile profile{};
      profile.bytes[kUPFormat] = 1;
      std::memcpy(profile.bytes + 640, &now, 4);
      std::memcpy(profile.bytes + 626, &now, 4);
      if (RWUserProf(1, home, 0, &profile, nullptr, kUPIONoTable, nullptr) != 0) return;
      tClientRec r;
      std::memset(&r, 0, sizeof r);
      r.kind = 1;
      r.flags = kCRHasExtension;
      r.cid = u + 10;
      std::memcpy(r.userID, user, size_t(user[0]) + 1);
      std::memcpy(r.lastName, user, size_t(user[0]) + 1);
      r.homeVolume = 1;
      r.homeFolder = home;
      failed = "a directory entry";
      if (AddDirectoryEntry(r) != 0) return;
    }
    SysProfile.nextClientID = kUsers + 10;
    SysProfile.auditEndHour = 0;
    SysProfile.accountExpiryDays = 0;
    failed = "the first audit";
    ready = Run() == 0;
  }
  static int Run() {
    return KRSAudit(1, kFidPostOffice, 0, 0, kFidPostOffice, reinterpret_cast<const uint8_t*>("\x0B" "DiskUse.txt"));
  }
};

void BM_StoreAudit(benchmark::State& state) {
  static Bench* bench = new Bench;
  if (!bench->ready) {
    state.SkipWithError(("the post office could not be made: " + bench->failed).c_str());
    return;
  }
  for (auto _ : state) {
    if (Bench::Run() != 0) state.SkipWithError("the audit failed");
  }
  state.counters["items"] = kItems;
  state.counters["time_per_item"] =
      benchmark::Counter(double(kItems), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StoreAudit)->Iterations(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
